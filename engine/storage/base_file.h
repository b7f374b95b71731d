#pragma once
// The file layer: one object per file of the process, shared by every table, lock file or backup
// that opens the path (the engine's shared-file registry keeps at most one per path). Each user gets
// a handle number of its own with its own position.
//
//   TBaseFile     name, open flags, handle entries with positions, the size of in-memory files, and
//                 the in-process byte-range locks.
//   TMemoryFile   contents in 65,528-byte chunks (the in-memory database).
//   TPhysicalFile one OS file handle (platform/os) shared by all handle numbers; every transfer is
//                 positioned at its own handle's position, so handles never disturb each other.
//
// Results: a handle number (> 0), 0, a count or true on success; a negative engine code (the OS
// error mapped through TDataEngine::NoteOSError, which also keeps it for the next raised error) or
// a count of -1 on failure. Nothing here raises.
//
// Faults refused here: a write at a negative position (-1, nothing written); an in-memory file that
// would reach MaxMemoryFileSize or more (-1 with the OS error ENOMEM, so the raised error is 11016);
// a read or write through a handle number that is not open (-1; an in-memory read gives 0, nothing
// being readable through it).
//
// Thread-safety: every operation takes the file's operation section (re-entrant; callers that seek
// and then transfer may hold it across both with BeginAccess/EndAccess; ReadAt and WriteAt take it
// once and need no such hold); the range locks take the range-list section. The registry section
// may be held while these are taken, never the reverse.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/os_file.h"

namespace deziva {

class TDataEngine;

// Chunk size of in-memory files.
inline constexpr int64_t MemoryFileChunkSize = 65528;
// In-memory files stay below 2 GiB.
inline constexpr int64_t MaxMemoryFileSize = int64_t{1} << 31;

class TBaseFile {
 public:
  TBaseFile(TDataEngine& engine, std::string name);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  virtual int64_t GetSize();
  // Both issue the next handle number (position 0); CreateFile also empties the file.
  virtual int32_t CreateFile();
  virtual int32_t OpenFile();
  // A handle number that is not open is ignored.
  virtual void CloseFile(int32_t handle);
  virtual int32_t Rename(const std::string& newName);
  virtual int32_t Delete();
  // Deletes the file through `handle`, its only and exclusive handle, which stays open (the caller
  // closes it): no second open is needed to make sure nobody else holds it.
  virtual int32_t DeleteOpen(int32_t handle);
  // Reads at the handle's position and advances it: the count read, 0 at or beyond the end.
  virtual int64_t Read(int32_t handle, void* buffer, int64_t count);
  // Writes at the handle's position and advances it; count 0 ends the file at the position.
  virtual int64_t Write(int32_t handle, const void* buffer, int64_t count);
  // As Read and Write, at `offset`, without using or moving the handle's position: one section
  // held once, and no shared position to keep for a later call.
  virtual int64_t ReadAt(int32_t handle, int64_t offset, void* buffer, int64_t count);
  virtual int64_t WriteAt(int32_t handle, int64_t offset, const void* buffer, int64_t count);
  virtual bool Flush();
  // A disk file that holds its contents in the object (TSpillFile): the registry keeps it while no
  // handle is open, as it keeps in-memory files.
  virtual bool KeepsContents() const { return false; }
  // origin 0 start, 1 current, 2 end; any other origin leaves the position. The new position,
  // 0 for a handle that is not open, -1 (position kept) when the size cannot be read or the result
  // would pass the signed 64-bit range.
  virtual int64_t Seek(int32_t handle, int origin, int64_t distance);
  // Non-waiting byte-range locks [offset, offset + length - 1]; true on success.
  virtual bool LockRange(int64_t offset, int64_t length);
  // Removes the lock that starts at offset (its length is not compared).
  virtual bool UnlockRange(int64_t offset, int64_t length);
  // UnlockRange of the first range, then of the second (which lies above it): how many went.
  virtual int UnlockRanges(int64_t offset, int64_t length, int64_t secondOffset, int64_t secondLength) {
    if (!UnlockRange(offset, length)) return 0;
    return UnlockRange(secondOffset, secondLength) ? 2 : 1;
  }
  // UnlockRange of each one-byte lock offset .. offset + count - 1, lowest first, up to the first
  // that fails: how many went.
  virtual int64_t UnlockRun(int64_t offset, int64_t count) {
    int64_t released = 0;
    while (released < count && UnlockRange(offset + released, 1)) ++released;
    return released;
  }

  void BeginAccess() { FOperationSection.lock(); }
  void EndAccess() { FOperationSection.unlock(); }
  void LockRangeList() { FRangeSection.lock(); }
  void UnlockRangeList() { FRangeSection.unlock(); }

  // Index of the handle in the handle list, -1 when it is not open.
  int FindHandle(int32_t handle) const;
  // True and the index when a lock starts at `start`, else false and the insertion index.
  bool FindRange(int64_t start, std::size_t& index) const;

  const std::string& Name() const { return FName; }
  uint16_t OpenCount() const { return FOpenCount; }
  bool Exclusive() const { return FExclusive; }
  bool ReadOnly() const { return FReadOnly; }
  bool ReadOnlyByAttribute() const { return FReadOnlyByAttribute; }
  bool Temporary() const { return FTemporary; }
  bool Hidden() const { return FHidden; }
  void SetExclusive(bool value) { FExclusive = value; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  void SetTemporary(bool value) { FTemporary = value; }
  void SetHidden(bool value) { FHidden = value; }
  // The next CreateFile refuses a name that is taken (O_EXCL: a symbolic link is never followed).
  void SetMustBeNew(bool value) { FMustBeNew = value; }
  // The handle's position, -1 when it is not open.
  int64_t Position(int32_t handle) const;

 protected:
  struct THandleEntry {
    int32_t Handle;
    int64_t Position;
  };
  struct TRangeEntry {
    int64_t Start;
    int64_t End;
    int64_t Length;
  };
  using TGuard = std::lock_guard<std::recursive_mutex>;

  THandleEntry* HandleEntry(int32_t handle);
  // FindHandle for a caller that holds the operation section.
  int IndexOfHandle(int32_t handle) const;
  // Read's count of `count` bytes at p within FSize (0 outside it), and Write's size change for
  // `count` bytes at p (count 0: the file ends at p): the count, or -1 for a place no file has.
  // REQUIRES: the operation section held.
  int64_t ReadableAt(int64_t p, int64_t count) const;
  int64_t PlaceWrite(int64_t p, int64_t count);
  // Negated engine code of the calling thread's last OS error, noted for the next raise.
  int32_t OSFailure();

  TDataEngine& FEngine;
  std::recursive_mutex FRangeSection;
  mutable std::recursive_mutex FOperationSection;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FReadOnlyByAttribute = false;
  bool FTemporary = false;
  bool FHidden = false;
  bool FMustBeNew = false;
  std::string FName;
  int64_t FSize = 0;
  std::vector<TRangeEntry> FRanges;
  uint16_t FOpenCount = 0;
  std::vector<THandleEntry> FHandles;
  int32_t FLastHandle = 0;
};

class TMemoryFile : public TBaseFile {
 public:
  TMemoryFile(TDataEngine& engine, std::string name);

  int32_t CreateFile() override;
  int64_t Read(int32_t handle, void* buffer, int64_t count) override;
  int64_t Write(int32_t handle, const void* buffer, int64_t count) override;
  int64_t ReadAt(int32_t handle, int64_t offset, void* buffer, int64_t count) override;
  int64_t WriteAt(int32_t handle, int64_t offset, const void* buffer, int64_t count) override;

  // n <= 0 frees every chunk; otherwise grows to n rounded up to whole chunks (never shrinks).
  // False when memory runs out (nothing changed).
  bool SetCapacity(int64_t n);
  int64_t Capacity() const { return static_cast<int64_t>(FChunks.size()) * MemoryFileChunkSize; }
  std::size_t ChunkCount() const { return FChunks.size(); }

 private:
  using TChunk = std::unique_ptr<uint8_t[]>;
  // Copies between the chunks at `from` and the buffer. REQUIRES: the section held, the chunks there.
  void CopyOut(int64_t from, void* buffer, int64_t count) const;
  void CopyIn(int64_t to, const void* buffer, int64_t count);
  // Write at p for a handle known to be open: checks the size limit and makes room first.
  int64_t WriteChunks(int64_t p, const void* buffer, int64_t count);
  std::vector<TChunk> FChunks;
};

class TPhysicalFile : public TBaseFile {
 public:
  TPhysicalFile(TDataEngine& engine, std::string name);
  ~TPhysicalFile() override;

  int64_t GetSize() override;
  int32_t CreateFile() override;
  int32_t OpenFile() override;
  void CloseFile(int32_t handle) override;
  int32_t Rename(const std::string& newName) override;
  int32_t Delete() override;
  int32_t DeleteOpen(int32_t handle) override;
  int64_t Read(int32_t handle, void* buffer, int64_t count) override;
  int64_t Write(int32_t handle, const void* buffer, int64_t count) override;
  int64_t ReadAt(int32_t handle, int64_t offset, void* buffer, int64_t count) override;
  int64_t WriteAt(int32_t handle, int64_t offset, const void* buffer, int64_t count) override;
  bool Flush() override;
  bool LockRange(int64_t offset, int64_t length) override;
  bool UnlockRange(int64_t offset, int64_t length) override;
  int UnlockRanges(int64_t offset, int64_t length, int64_t secondOffset, int64_t secondLength) override;
  int64_t UnlockRun(int64_t offset, int64_t count) override;

  bool IsOpen() const { return FOSFile != tvos::kNoOSFile; }

 private:
  // Write at p for a handle known to be open. REQUIRES: the section held.
  int64_t WriteOS(int64_t p, const void* buffer, int64_t count);
  tvos::TOSFile FOSFile = tvos::kNoOSFile;
};

}  // namespace deziva
