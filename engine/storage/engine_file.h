#pragma once
// TEngineFile: one user's handle on a shared file of the process. It opens, creates, renames and
// deletes the file through the shared-file registry, keeps its own handle number, and turns every
// failure into an engine error naming the file by GetDisplayName.
//
// Owns nothing but its handle; the registry (and the shared file it grants) must outlive it.
// Not thread-safe: one user's handle is used by one thread at a time; the shared file guards its
// own operations.
//
// Raises: the registry's codes (11010 missing, 11013 in use or access denied, OS error codes);
// 9217 on a short or failed read or seek for reading, 9218 on a short or failed write, seek for
// writing or flush.

#include <cstdint>
#include <span>
#include <string>

#include "engine/storage/compression.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_access.h"

namespace deziva {

class TEngineFile;

// What sees every write of a file before it happens (the rollback journal of a table's files).
class IWriteJournal {
 public:
  virtual ~IWriteJournal() = default;
  // Called before `length` bytes are written at `offset`; length 0 announces a cut at offset.
  // Raising stops the write.
  virtual void BeforeWrite(TEngineFile& file, int64_t offset, int64_t length) = 0;
};

class TEngineFile {
 public:
  explicit TEngineFile(ISharedFileRegistry& registry);
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // The name used in messages; here the path.
  virtual std::string GetDisplayName() const { return FName; }
  // The context of every error raised for this file.
  virtual TErrorNames ErrorNames() const { return {.TableName = GetDisplayName()}; }

  bool Exists();
  virtual void Open();
  virtual void Close();
  virtual void CreateFile();
  void Delete();
  // Deletes the file this handle holds exclusively, through the handle, and closes it (also when
  // the delete raises). A closed handle closes nothing and deletes by name.
  void DeleteOpen();
  void Rename(const std::string& newName);

  // Reads `count` bytes at the current position. A different result raises 9217 unless
  // acceptShort, in which case the count read is returned.
  int64_t Read(std::span<uint8_t> target, bool acceptShort = false);
  // Writes all of source; an empty source truncates the file at the current position. The write
  // journal, when one is set, hears of it first.
  void Write(std::span<const uint8_t> source);
  // Reads `target.size()` bytes at `offset`, neither using nor moving the position: a different
  // result raises 9217 unless acceptShort, in which case the count read is returned.
  int64_t ReadAt(int64_t offset, std::span<uint8_t> target, bool acceptShort = false);
  // Writes all of source at `offset`, neither using nor moving the position; an empty source
  // truncates the file at offset. The write journal, when one is set, hears of it first.
  void WriteAt(int64_t offset, std::span<const uint8_t> source);
  // The bytes the file holds at `offset` now, for the before-images of a journal: here read from
  // the file; a file that remembers what it read and wrote answers from memory where it can.
  virtual void ReadStored(int64_t offset, std::span<uint8_t> target) { ReadAt(offset, target); }
  // The file's size now, for a journal's old sizes: here asked of the system; a file that
  // remembers its reads and writes answers from memory where it can.
  virtual int64_t StoredSize() { return GetSize(); }
  // Asks the system to write the file's buffers; a failure raises 9218 (the data may be lost).
  void Flush();
  // The new position (0 while closed); a failed seek gives its negative code.
  int64_t Seek(int32_t origin, int64_t distance);
  // Seeks to `offset` from the start; anything else raises `failureCode` (9217 or 9218).
  void SeekTo(int64_t offset, uint16_t failureCode);
  int64_t GetSize();
  void LockAccess();
  void UnlockAccess();
  bool LockRange(bool lock, int64_t offset, int64_t length);
  // Releases two ranges, the first below the second, as two LockRange(false) calls would: how
  // many of the two went (0, 1: the first only, 2).
  int UnlockRanges(int64_t offset, int64_t length, int64_t secondOffset, int64_t secondLength);
  // Releases the one-byte locks offset .. offset + count - 1, lowest first, as LockRange(false) of
  // each would, up to the first that fails: how many went.
  int64_t UnlockRun(int64_t offset, int64_t count);

  // Copies in the compressed copy format (compression.h); level 0 copies the bytes as they are.
  // The whole file into a new disk file of that name (replacing one that exists).
  void CopyToFile(const std::string& targetName, int32_t level, const TCopyProgress& progress = {});
  // The contents held in such a copy over this file from its start.
  void CopyFromFile(const std::string& sourceName, const TCopyProgress& progress = {});
  // The whole file as one copy stretch at the target's position.
  void CopyToEngineFile(TEngineFile& target, int32_t level, const TCopyProgress& progress = {});
  // The stretch at the source's position, holding `length` bytes of contents, over this file.
  void CopyFromEngineFile(TEngineFile& source, int64_t length, const TCopyProgress& progress = {});
  // Reads past such a stretch without writing anything.
  void SkipCopy(TEngineFile& source, int64_t length);

  [[noreturn]] void Raise(uint16_t code) const { RaiseEngineError(code, ErrorNames()); }

  const std::string& GetName() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetReadOnlyByAttribute() const { return FReadOnlyByAttribute; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool GetHidden() const { return FHidden; }
  void SetHidden(bool value) { FHidden = value; }
  // CreateFile refuses a name that is taken (a file or a symbolic link).
  bool GetMustBeNew() const { return FMustBeNew; }
  void SetMustBeNew(bool value) { FMustBeNew = value; }
  // CreateFile asks for a query result's file, kept in memory while the budget allows
  // (TSharedFileRequest::Spill).
  bool GetSpill() const { return FSpill; }
  void SetSpill(bool value) { FSpill = value; }
  // For the engine's temporary and backup files, whose names others could plant: whatever the
  // name holds is deleted (a symbolic link itself, never what it points to), then the file is
  // created new (O_EXCL), so nothing is ever written through a link out of the folder.
  void ReplaceWithNewFile();
  bool IsOpen() const { return FOpen; }
  int32_t GetHandle() const { return FHandle; }
  // Every write and cut of this handle, the copy routines' included, passes the journal first.
  void SetWriteJournal(IWriteJournal* journal) { FJournal = journal; }
  IWriteJournal* GetWriteJournal() const { return FJournal; }
  // The mark of this handle's last write or cut: unique among the process's handles, 0 before the
  // first. Equal marks mean that nothing was written through the handle in between.
  uint64_t LastWrite() const { return FLastWrite; }

 protected:
  // While set, NoteStored hears of every read and write of this handle.
  void SetNoteTransfers(bool value) { FNoteTransfers = value; }
  // `length` bytes at `offset` are now known to be `bytes` (read: just read, else just written);
  // with bytes null the area is about to change (a write, or a cut: length -1, everything from
  // offset on).
  virtual void NoteStored(int64_t /*offset*/, int64_t /*length*/, const uint8_t* /*bytes*/, bool /*read*/) {}
  // ReadAt without NoteStored: for a reader that keeps what it read itself and tells NoteStored of
  // what it does not keep.
  int64_t ReadAtUnnoted(int64_t offset, std::span<uint8_t> target, bool acceptShort);

 private:
  class TStream;
  void TakeGrant(int32_t result, const TSharedFileGrant& grant);
  TSharedFileRequest Request() const;
  // Tells the journal and NoteStored of a write about to happen; the position written at (-1 when
  // neither listens).
  int64_t NoteWrite(int64_t length);
  // The same for a write at `offset`.
  void NoteWriteAt(int64_t offset, int64_t length);

  ISharedFileRegistry& FRegistry;
  bool FInMemory = false;
  ISharedFile* FFile = nullptr;
  std::string FName;
  int32_t FHandle = 0;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FReadOnlyByAttribute = false;
  bool FOpen = false;
  bool FTemporary = false;
  bool FHidden = false;
  bool FMustBeNew = false;
  bool FSpill = false;
  IWriteJournal* FJournal = nullptr;
  bool FNoteTransfers = false;
  uint64_t FLastWrite = 0;
};

// Holds a file's operation section for one seek-then-transfer pair (ReadAt and WriteAt need none).
class TAccessGuard {
 public:
  explicit TAccessGuard(TEngineFile& file) : FFile(file) { FFile.LockAccess(); }
  ~TAccessGuard() { FFile.UnlockAccess(); }
  TAccessGuard(const TAccessGuard&) = delete;
  TAccessGuard& operator=(const TAccessGuard&) = delete;

 private:
  TEngineFile& FFile;
};

}  // namespace deziva
