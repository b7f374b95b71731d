/*
 * Lets storage tests run against the real disk through the engine's registry interface. A
 * successful disk open wraps the descriptor in a file object that the registry owns, and the grant
 * hands the caller a raw pointer to it. That pointer stays valid until CloseFile or the registry's
 * destruction, either of which also closes the descriptor. Failures of the file calls come back as
 * negated engine error codes, those of the range locks as false.
 */
#pragma once
// A shared-file registry over the OS layer for tests that need real files and real byte locks
// between processes: every open is a descriptor of its own (as two sessions' handles are), so the
// OS layer's process range table and its OFD locks decide every conflict. In-memory names go to
// the fake file system.

#include <map>
#include <memory>
#include <mutex>

#include "engine/storage/file_access.h"
#include "platform/os/byte_locks.h"
#include "platform/os/os_error.h"
#include "platform/os/os_file.h"
#include "tests/support/fake_shared_files.h"

namespace tvtest {

// Takes over the descriptor and closes it on destruction. The handle arguments are ignored because
// one object stands for exactly one open.
class TOSSharedFile : public deziva::ISharedFile {
 public:
  explicit TOSSharedFile(tvos::TOSFile file) : FFile(file) {}
  ~TOSSharedFile() override { tvos::CloseOSFile(FFile); }
  int64_t Read(int32_t, std::span<uint8_t> target) override {
    return Result(tvos::ReadOSFile(FFile, target.data(), static_cast<int64_t>(target.size())));
  }
  int64_t Write(int32_t, std::span<const uint8_t> source) override {
    // An empty source means truncate, not "write nothing".
    if (source.empty()) return tvos::TruncateOSFile(FFile) ? 0 : Code();
    return Result(tvos::WriteOSFile(FFile, source.data(), static_cast<int64_t>(source.size())));
  }
  int64_t Seek(int32_t, int64_t distance, int32_t origin) override {
    return Result(tvos::SeekOSFile(FFile, origin, distance));
  }
  int64_t GetSize(int32_t) override { return Result(tvos::OSFileSize(FFile)); }
  int32_t Flush(int32_t) override { return tvos::FlushOSFile(FFile) ? 0 : static_cast<int32_t>(Code()); }
  // The mutex is recursive, so a thread may nest its accesses, but it has to call EndAccess once
  // per BeginAccess. Holding it over a seek and the following read keeps other threads from moving
  // the shared file position in between.
  void BeginAccess() override { FAccess.lock(); }
  void EndAccess() override { FAccess.unlock(); }
  bool LockRange(int32_t, int64_t offset, int64_t length) override {
    return tvos::LockOSFileRange(FFile, offset, length);
  }
  bool UnlockRange(int32_t, int64_t offset, int64_t length) override {
    return tvos::UnlockOSFileRange(FFile, offset, length);
  }

 private:
  // The error is not passed in, so this must run right after the failing call, before another OS
  // call can replace it.
  static int64_t Code() { return -static_cast<int64_t>(tvos::OSErrorToEngineError()); }
  static int64_t Result(int64_t r) { return r < 0 ? Code() : r; }
  tvos::TOSFile FFile;
  std::recursive_mutex FAccess;
};

class TOSFileSystem : public deziva::ISharedFileRegistry {
 public:
  bool FileExists(const std::string& name, bool inMemory) override {
    return inMemory ? FMemory.FileExists(name, true) : tvos::FileIsPresent(name);
  }
  int32_t OpenFile(const deziva::TSharedFileRequest& request, deziva::TSharedFileGrant& grant) override {
    if (request.InMemory) return FMemory.OpenFile(request, grant);
    bool readOnly = request.ReadOnly;
    tvos::TOSFile file = tvos::OpenOSFile(request.Name, readOnly, request.Exclusive);
    // A read-write open that fails on a file marked read-only is tried again for reading, and the
    // grant then tells the caller that it got less than it asked for.
    if (file == tvos::kNoOSFile && !readOnly &&
        tvos::FileReadOnlyState(request.Name) == tvos::kFileReadOnly) {
      readOnly = true;
      file = tvos::OpenOSFile(request.Name, true, request.Exclusive);
    }
    return Grant(file, readOnly, grant);
  }
  int32_t CreateFile(const deziva::TSharedFileRequest& request, deziva::TSharedFileGrant& grant) override {
    if (request.InMemory) return FMemory.CreateFile(request, grant);
    return Grant(tvos::CreateOSFile(request.Name), false, grant);
  }
  int32_t CloseFile(deziva::ISharedFile* file, int32_t handle) override {
    std::lock_guard<std::mutex> guard(FSection);
    // Erasing the entry destroys the file object and so closes the descriptor. A pointer not found
    // here belongs to the in-memory file system.
    if (FOpen.erase(file) == 0) return FMemory.CloseFile(file, handle);
    return 0;
  }
  int32_t DeleteFile(const std::string& name, bool inMemory) override {
    if (inMemory) return FMemory.DeleteFile(name, true);
    return tvos::DeleteOSFile(name) ? 0 : -tvos::OSErrorToEngineError();
  }
  int32_t RenameFile(const std::string& oldName, const std::string& newName, bool inMemory) override {
    if (inMemory) return FMemory.RenameFile(oldName, newName, true);
    return tvos::RenameOSFile(oldName, newName) ? 0 : -tvos::OSErrorToEngineError();
  }
  const deziva::TEngineHooks& Hooks() const override { return FMemory.Hooks(); }

 private:
  int32_t Grant(tvos::TOSFile file, bool readOnly, deziva::TSharedFileGrant& grant) {
    if (file == tvos::kNoOSFile) return -tvos::OSErrorToEngineError();
    auto shared = std::make_unique<TOSSharedFile>(file);
    // The raw pointer is taken before ownership moves into the map, after which the local pointer
    // is null.
    grant = {.File = shared.get(), .Handle = 1, .ReadOnly = readOnly, .ReadOnlyByAttribute = readOnly};
    std::lock_guard<std::mutex> guard(FSection);
    FOpen[shared.get()] = std::move(shared);
    return 1;
  }
  // Guards FOpen, which is changed by opens and closes from several threads.
  std::mutex FSection;
  std::map<deziva::ISharedFile*, std::unique_ptr<TOSSharedFile>> FOpen;
  TFakeFileSystem FMemory;
};

}  // namespace tvtest
