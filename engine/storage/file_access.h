#pragma once
// The seam between the engine's file objects and the shared files of the process: what an engine
// file (engine_file.h) asks of the registry that hands out shared files, and of one shared file.
// Both follow the result convention of the file layer: success is a handle number > 0, 0, a count
// or true; failure a negative engine code (-1 when no code is known). They never raise.
//
// The engine's registry implements ISharedFileRegistry; tests use an in-memory one.

#include <cstdint>
#include <span>
#include <string>

namespace deziva {

class TEngineHooks;

class ISharedFile {
 public:
  virtual ~ISharedFile() = default;
  // Transfers at the handle's own position and advances it. An empty Write truncates (or extends)
  // the file to the position.
  virtual int64_t Read(int32_t handle, std::span<uint8_t> target) = 0;
  virtual int64_t Write(int32_t handle, std::span<const uint8_t> source) = 0;
  // origin 0/1/2 = start/current/end; the new position, or a negative code.
  virtual int64_t Seek(int32_t handle, int64_t distance, int32_t origin) = 0;
  // Read and Write at `offset`, neither using nor moving the handle's position (an empty WriteAt
  // ends the file at offset). A file with positioned transfers of its own answers in one step; this
  // form seeks and transfers under the operation section and puts the position back.
  virtual int64_t ReadAt(int32_t handle, int64_t offset, std::span<uint8_t> target) {
    BeginAccess();
    const int64_t result = AtOffset(handle, offset, [&] { return Read(handle, target); });
    EndAccess();
    return result;
  }
  virtual int64_t WriteAt(int32_t handle, int64_t offset, std::span<const uint8_t> source) {
    BeginAccess();
    const int64_t result = AtOffset(handle, offset, [&] { return Write(handle, source); });
    EndAccess();
    return result;
  }
  virtual int64_t GetSize(int32_t handle) = 0;
  // Asks the system to write the file's buffers to the device: 0, or a negative code.
  virtual int32_t Flush(int32_t handle) = 0;
  // The shared file's operation section, held around every seek-then-transfer pair.
  virtual void BeginAccess() = 0;
  virtual void EndAccess() = 0;
  virtual bool LockRange(int32_t handle, int64_t offset, int64_t length) = 0;
  virtual bool UnlockRange(int32_t handle, int64_t offset, int64_t length) = 0;
  // UnlockRange of the first range, then of the second (which lies above it), in one step where
  // the file can: how many of the two went (0, 1: the first only, 2).
  virtual int UnlockRanges(int32_t handle, int64_t offset, int64_t length, int64_t secondOffset,
                           int64_t secondLength) {
    if (!UnlockRange(handle, offset, length)) return 0;
    return UnlockRange(handle, secondOffset, secondLength) ? 2 : 1;
  }
  // UnlockRange of each one-byte lock offset .. offset + count - 1, lowest first, up to the first
  // that fails, in one step where the file can: how many went.
  virtual int64_t UnlockRun(int32_t handle, int64_t offset, int64_t count) {
    int64_t released = 0;
    while (released < count && UnlockRange(handle, offset + released, 1)) ++released;
    return released;
  }

 private:
  // The transfer at offset, with the position put back after it; a failed seek answers its code.
  template <typename TTransfer>
  int64_t AtOffset(int32_t handle, int64_t offset, TTransfer transfer) {
    const int64_t position = Seek(handle, 0, 1);
    if (position < 0) return position;
    const int64_t at = Seek(handle, offset, 0);
    const int64_t result = at == offset ? transfer() : (at < 0 ? at : -1);
    Seek(handle, position, 0);
    return result;
  }
};

// What an engine file asks the registry for when it opens or creates a file.
struct TSharedFileRequest {
  std::string Name;
  bool InMemory = false;
  bool Hidden = false;
  bool Temporary = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  // Create only: the name must be free (O_EXCL, so neither a file nor a symbolic link there is
  // ever written through).
  bool MustBeNew = false;
  // Create only: a query result's disk file, which the registry may keep in memory until it
  // outgrows the engine's result-memory budget (a registry without such files ignores it).
  bool Spill = false;
};

// What the registry answers: the shared file, the handle number and how the file was opened.
struct TSharedFileGrant {
  ISharedFile* File = nullptr;
  int32_t Handle = 0;
  bool ReadOnly = false;
  bool ReadOnlyByAttribute = false;
};

class ISharedFileRegistry {
 public:
  virtual ~ISharedFileRegistry() = default;
  virtual bool FileExists(const std::string& name, bool inMemory) = 0;
  // A handle number > 0 with `grant` filled, or a negative code.
  virtual int32_t OpenFile(const TSharedFileRequest& request, TSharedFileGrant& grant) = 0;
  // Creates (replacing a disk file of that name) and opens.
  virtual int32_t CreateFile(const TSharedFileRequest& request, TSharedFileGrant& grant) = 0;
  // Releases the handle; the last handle of a temporary file deletes it.
  virtual int32_t CloseFile(ISharedFile* file, int32_t handle) = 0;
  virtual int32_t DeleteFile(const std::string& name, bool inMemory) = 0;
  // Deletes the file `name` that `handle` holds open as its only, exclusive handle, and releases
  // the handle, also when the delete fails. A registry that cannot delete through the handle
  // closes it and deletes by name.
  virtual int32_t DeleteOpenFile(ISharedFile* file, int32_t handle, const std::string& name, bool inMemory) {
    CloseFile(file, handle);
    return DeleteFile(name, inMemory);
  }
  virtual int32_t RenameFile(const std::string& oldName, const std::string& newName, bool inMemory) = 0;
  // The engine's hooks (compression of file copies).
  virtual const TEngineHooks& Hooks() const = 0;
};

}  // namespace deziva
