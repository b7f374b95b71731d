/*
 * Lets engine files reach the engine's file objects through views, one for each file object in
 * use. OpenFile and CreateFile have the engine make the handle and then call Acquire, which finds
 * or makes the view and counts the handle. CloseFile and DeleteOpenFile call Release first and
 * then give the base file and handle back to the engine. FSection guards the view map, the spare
 * view and the handle counts, and is not held while the engine is called.
 */
#include "engine/storage/engine_file_registry.h"

#include <algorithm>

#include "platform/os/os_file.h"

namespace deziva {

// Adapts one TBaseFile to ISharedFile. The handle goes through to reads, writes and seeks, while
// size, flush and range locks drop it because the base file's calls do not take one.
class TEngineFileRegistry::TView : public ISharedFile {
 public:
  TView(TBaseFile& file, bool inMemory) : File(&file), InMemory(inMemory) {}
  int64_t Read(int32_t handle, std::span<uint8_t> target) override {
    return File->Read(handle, target.data(), static_cast<int64_t>(target.size()));
  }
  int64_t Write(int32_t handle, std::span<const uint8_t> source) override {
    return File->Write(handle, source.data(), static_cast<int64_t>(source.size()));
  }
  int64_t ReadAt(int32_t handle, int64_t offset, std::span<uint8_t> target) override {
    return File->ReadAt(handle, offset, target.data(), static_cast<int64_t>(target.size()));
  }
  int64_t WriteAt(int32_t handle, int64_t offset, std::span<const uint8_t> source) override {
    return File->WriteAt(handle, offset, source.data(), static_cast<int64_t>(source.size()));
  }
  int64_t Seek(int32_t handle, int64_t distance, int32_t origin) override {
    // The base file takes the origin before the distance, the reverse of the interface; both are
    // integers, so a mix-up would still compile.
    return File->Seek(handle, origin, distance);
  }
  int64_t GetSize(int32_t) override { return File->GetSize(); }
  int32_t Flush(int32_t) override { return File->Flush() ? 0 : -1; }
  void BeginAccess() override { File->BeginAccess(); }
  void EndAccess() override { File->EndAccess(); }
  bool LockRange(int32_t, int64_t offset, int64_t length) override { return File->LockRange(offset, length); }
  bool UnlockRange(int32_t, int64_t offset, int64_t length) override {
    return File->UnlockRange(offset, length);
  }
  int UnlockRanges(int32_t, int64_t offset, int64_t length, int64_t secondOffset,
                   int64_t secondLength) override {
    return File->UnlockRanges(offset, length, secondOffset, secondLength);
  }
  int64_t UnlockRun(int32_t, int64_t offset, int64_t count) override {
    return File->UnlockRun(offset, count);
  }

  // A view given up serves the next file (a journal at every shared write): it is set anew then.
  TBaseFile* File;
  bool InMemory;
  int32_t Handles = 0;
};

TEngineFileRegistry::TEngineFileRegistry(TDataEngine& engine) : FEngine(engine) {}

TEngineFileRegistry::~TEngineFileRegistry() = default;

ISharedFile* TEngineFileRegistry::Acquire(TBaseFile* file, bool inMemory) {
  std::lock_guard<std::mutex> guard(FSection);
  auto found = FViews.find(file);
  if (found == FViews.end()) {
    if (FSpareView.empty()) {
      found = FViews.emplace(file, std::make_unique<TView>(*file, inMemory)).first;
    } else {
      TViews::node_type node = std::move(FSpareView);
      // A key can be changed only while its node is outside the map; reusing the node saves
      // allocating an entry and a view.
      node.key() = file;
      node.mapped()->File = file;
      node.mapped()->InMemory = inMemory;
      node.mapped()->Handles = 0;
      found = FViews.insert(std::move(node)).position;
    }
  }
  ++found->second->Handles;
  return found->second.get();
}

bool TEngineFileRegistry::FileExists(const std::string& name, bool inMemory) {
  if (FEngine.SharedFileExists(name, inMemory)) return true;
  if (inMemory) return false;
  // The engine asked the disk already for the name without surrounding blanks; only a name that
  // has some is worth a second look (a missing journal is asked about at every shared write).
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  // For example, "a.dat " ends in a blank and gets the second look, while "a.dat" and an empty
  // name do not.
  const bool trimmed = name.empty() || (!blank(name.front()) && !blank(name.back()));
  return !trimmed && tvos::FileIsPresent(name);
}

int32_t TEngineFileRegistry::OpenFile(const TSharedFileRequest& request, TSharedFileGrant& grant) {
  bool readOnly = request.ReadOnly;
  bool readOnlyByAttribute = false;
  TBaseFile* file = nullptr;
  int32_t handle =
      FEngine.OpenSharedFile(request.Name, request.InMemory, request.Exclusive, request.Temporary,
                             request.Hidden, readOnly, file, readOnlyByAttribute);
  // A handle of 0 or a missing file object has no code of its own and becomes -1, which the engine
  // file raises as DEZIVA_OSUNKNOWN.
  if (handle <= 0 || file == nullptr) return handle < 0 ? handle : -1;
  grant = {.File = Acquire(file, request.InMemory),
           .Handle = handle,
           .ReadOnly = readOnly,
           .ReadOnlyByAttribute = readOnlyByAttribute};
  return handle;
}

int32_t TEngineFileRegistry::CreateFile(const TSharedFileRequest& request, TSharedFileGrant& grant) {
  TBaseFile* file = nullptr;
  int32_t handle = FEngine.CreateSharedFile(request.Name, request.InMemory, request.Temporary, request.Hidden,
                                            file, request.MustBeNew, request.Spill);
  if (handle <= 0 || file == nullptr) return handle < 0 ? handle : -1;
  grant = {.File = Acquire(file, request.InMemory), .Handle = handle, .ReadOnly = false};
  return handle;
}

bool TEngineFileRegistry::Release(ISharedFile* file, TBaseFile*& base, bool& inMemory) {
  std::lock_guard<std::mutex> guard(FSection);
  auto* view = static_cast<TView*>(file);
  auto it = FViews.find(view->File);
  // The spare view is refused here, since its file has no entry in the map; the caller then
  // answers -1 without calling the engine.
  if (it == FViews.end() || it->second.get() != view) return false;
  // Copied out first, as the view may be destroyed or given to another file once the section is
  // left.
  base = view->File;
  inMemory = view->InMemory;
  if (--view->Handles > 0) return true;
  // At most one emptied view is kept: with no spare yet, two files closed in a row leave the first
  // as the spare and destroy the second.
  if (FSpareView.empty()) {
    FSpareView = FViews.extract(it);
  } else {
    FViews.erase(it);
  }
  return true;
}

int32_t TEngineFileRegistry::CloseFile(ISharedFile* file, int32_t handle) {
  TBaseFile* base = nullptr;
  bool inMemory = false;
  if (!Release(file, base, inMemory)) return -1;
  // The view is released before this call, so the map does not keep a key for a file object that
  // the engine may drop on close.
  return FEngine.CloseSharedFile(base, inMemory, handle);
}

int32_t TEngineFileRegistry::DeleteOpenFile(ISharedFile* file, int32_t handle, const std::string&, bool) {
  // The view knows its file: the name and the store are those the handle was opened with.
  TBaseFile* base = nullptr;
  bool inMemory = false;
  if (!Release(file, base, inMemory)) return -1;
  return FEngine.DeleteOpenSharedFile(base, inMemory, handle);
}

int32_t TEngineFileRegistry::DeleteFile(const std::string& name, bool inMemory) {
  return FEngine.DeleteSharedFile(name, inMemory);
}

int32_t TEngineFileRegistry::RenameFile(const std::string& oldName, const std::string& newName,
                                        bool inMemory) {
  return FEngine.RenameSharedFile(oldName, inMemory, newName);
}

TTableFileSettings TableFileSettingsOf(const TDataEngine& engine) {
  const TEngineSettings& s = engine.Settings();
  // Settings of 0 or less count as 1, so -5 gives 1 and 8 gives 8; a plain cast would turn a
  // negative value into a huge unsigned one.
  auto count = [](int32_t v) { return static_cast<uint32_t>(v > 0 ? v : 1); };
  return {.MaxTableDataBufferSize = count(s.MaxTableDataBufferSize),
          .MaxTableDataBufferCount = count(s.MaxTableDataBufferCount),
          .MaxTableIndexBufferSize = count(s.MaxTableIndexBufferSize),
          .MaxTableIndexBufferCount = count(s.MaxTableIndexBufferCount),
          .MaxTableBlobBufferSize = count(s.MaxTableBlobBufferSize),
          .MaxTableBlobBufferCount = count(s.MaxTableBlobBufferCount),
          .MaxTransactionBufferSize = static_cast<uint64_t>(std::max<int64_t>(s.MaxTransactionBufferSize, 0)),
          .MaxRecordCount = engine.MaxRecordCount(),
          .MaxFileSize = engine.MaxFileSize(),
          .TableLockTop = engine.Geometry().TableLockTop,
          .RecordLockSize = engine.Geometry().RecordLockSize};
}

}  // namespace deziva
