/*
 * Serves one file from either of two stores, and FDisk tells which: while it is null, transfers go
 * to FMemory, afterwards to the disk file. Callers' handles and positions are kept by the base
 * class and each store sees one inner handle, so the switch leaves them untouched. The four
 * transfer methods check the caller's handle and meet in ReadPlace and WritePlace, and WritePlace
 * alone calls Spill. FReserved holds the room taken from the budget until ReleaseMemory gives it
 * back.
 */
#include "engine/storage/spill_file.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "engine/storage/engine.h"
#include "platform/os/os_error.h"
#include "platform/os/os_file.h"

namespace deziva {

namespace {

// The piece of the contents copied at a time when they move to the disk.
constexpr int64_t SpillCopySize = MemoryFileChunkSize;

}  // namespace

TSpillFile::TSpillFile(TDataEngine& engine, std::string name)
    : TBaseFile(engine, name), FMemory(std::make_unique<TMemoryFile>(engine, std::move(name))) {
  FMemoryHandle = FMemory->CreateFile();
}

TSpillFile::~TSpillFile() {
  // The budget is the engine's, so room not handed back here would stay lost to the other files.
  ReleaseMemory();
  // A result nobody deleted (the engine shutting down) is of no use to anyone after it.
  if (FDisk) RemoveFromDisk();
}

bool TSpillFile::Spilled() const {
  TGuard guard(FOperationSection);
  return FDisk != nullptr;
}

int64_t TSpillFile::MemoryBytes() const {
  TGuard guard(FOperationSection);
  return FReserved;
}

int64_t TSpillFile::GetSize() {
  TGuard guard(FOperationSection);
  // A spill empties the memory file, so its size counts only while FDisk is null.
  return FDisk ? FDisk->GetSize() : FMemory->GetSize();
}

int32_t TSpillFile::CreateFile() {
  TGuard guard(FOperationSection);
  // Made afresh in memory: a disk file left by an earlier life of the name goes.
  if (FDisk) RemoveFromDisk();
  // Must come before the handle is closed, as it empties the memory file by a write through that
  // handle.
  ReleaseMemory();
  FMemory->CloseFile(FMemoryHandle);
  FMemoryHandle = FMemory->CreateFile();
  return TBaseFile::CreateFile();
}

int32_t TSpillFile::OpenFile() {
  TGuard guard(FOperationSection);
  return TBaseFile::OpenFile();
}

int32_t TSpillFile::Rename(const std::string& newName) {
  TGuard guard(FOperationSection);
  if (FDisk) {
    // The disk file goes first: if it refuses, returning here leaves the other names unchanged.
    const int32_t result = FDisk->Rename(newName);
    if (result < 0) return result;
  } else if (tvos::FileIsPresent(FName) && !tvos::RenameOSFile(FName, newName)) {
    return OSFailure();
  }
  FMemory->Rename(newName);
  return TBaseFile::Rename(newName);
}

int32_t TSpillFile::Delete() {
  TGuard guard(FOperationSection);
  ReleaseMemory();
  return RemoveFromDisk();
}

int32_t TSpillFile::DeleteOpen(int32_t handle) {
  TGuard guard(FOperationSection);
  if (IndexOfHandle(handle) < 0) return -1;
  // Delete enters the section again, so the section must let its own thread in twice.
  return Delete();
}

int64_t TSpillFile::Read(int32_t handle, void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  THandleEntry* entry = HandleEntry(handle);
  if (entry == nullptr || count < 0) return -1;
  const int64_t n = ReadPlace(entry->Position, buffer, count);
  if (n > 0) entry->Position += n;
  return n;
}

int64_t TSpillFile::ReadAt(int32_t handle, int64_t offset, void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  // The stores are given their own handles, not the caller's, so one that is not open has to be
  // caught here.
  if (IndexOfHandle(handle) < 0 || count < 0) return -1;
  return ReadPlace(offset, buffer, count);
}

int64_t TSpillFile::Write(int32_t handle, const void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  THandleEntry* entry = HandleEntry(handle);
  if (entry == nullptr) return -1;
  const int64_t n = WritePlace(entry->Position, buffer, count);
  if (n > 0) entry->Position += n;
  return n;
}

int64_t TSpillFile::WriteAt(int32_t handle, int64_t offset, const void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  if (IndexOfHandle(handle) < 0) return -1;
  return WritePlace(offset, buffer, count);
}

int64_t TSpillFile::ReadPlace(int64_t p, void* buffer, int64_t count) {
  if (p < 0) return 0;
  if (FDisk) return FDisk->ReadAt(FDiskHandle, p, buffer, count);
  return FMemory->ReadAt(FMemoryHandle, p, buffer, count);
}

int64_t TSpillFile::WritePlace(int64_t p, const void* buffer, int64_t count) {
  // Compared by subtraction because p + count could overflow. The furthest end a memory file is
  // given is MaxMemoryFileSize - 1.
  if (p < 0 || count < 0 || p > MaxMemoryFileSize - 1 - count) {
    if (FDisk) return FDisk->WriteAt(FDiskHandle, p, buffer, count);
    if (p < 0 || count < 0) return -1;
    // Past what memory files hold: only the disk takes it.
    if (!Spill()) return -1;
    return FDisk->WriteAt(FDiskHandle, p, buffer, count);
  }
  if (FDisk) return FDisk->WriteAt(FDiskHandle, p, buffer, count);
  const int64_t end = p + count;
  const int64_t capacity = FMemory->Capacity();
  // A cut beyond the end grows the file too.
  if (end > capacity) {
    // Rounds the end up to whole chunks. If a chunk were 100 bytes, a capacity of 200 and an end
    // of 201 would give 3 chunks and 100 more bytes to reserve.
    const int64_t chunks = (end + MemoryFileChunkSize - 1) / MemoryFileChunkSize;
    const int64_t more = chunks * MemoryFileChunkSize - capacity;
    if (!FEngine.ReserveResultMemory(more)) {
      if (!Spill()) return -1;
      return FDisk->WriteAt(FDiskHandle, p, buffer, count);
    }
    FReserved += more;
  }
  const int64_t n = FMemory->WriteAt(FMemoryHandle, p, buffer, count);
  // Memory files give their chunks back only when emptied.
  if (FMemory->Capacity() < FReserved) {
    FEngine.ReleaseResultMemory(FReserved - FMemory->Capacity());
    FReserved = FMemory->Capacity();
  }
  return n;
}

// Builds the disk file in a local and sets FDisk only after the last piece is copied, so a step
// that fails before that leaves the memory file in use.
bool TSpillFile::Spill() {
  auto disk = std::make_unique<TPhysicalFile>(FEngine, FName);
  // The name may hold the claim of a temporary name, or anything another user planted there.
  if (tvos::FileIsPresent(FName) && !tvos::DeleteOSFile(FName)) {
    OSFailure();
    return false;
  }
  disk->SetExclusive(true);
  disk->SetTemporary(true);
  disk->SetHidden(FHidden);
  disk->SetMustBeNew(true);
  const int32_t handle = disk->CreateFile();
  if (handle <= 0) {
    // A handle of 0 counts as a failure too, and EIO gives OSFailure an error to note for it.
    if (handle == 0) tvos::SetLastOSError(EIO);
    OSFailure();
    return false;
  }
  const int64_t size = FMemory->GetSize();
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(size, SpillCopySize)));
  for (int64_t at = 0; at < size;) {
    const int64_t n = std::min<int64_t>(SpillCopySize, size - at);
    const bool copied = FMemory->ReadAt(FMemoryHandle, at, piece.data(), n) == n &&
                        disk->WriteAt(handle, at, piece.data(), n) == n;
    if (!copied) {
      // Saved first, since closing and deleting may change the last OS error.
      const int error = tvos::LastOSError();
      disk->CloseFile(handle);
      disk->Delete();
      tvos::SetLastOSError(error != 0 ? error : EIO);
      OSFailure();
      return false;
    }
    at += n;
  }
  FDisk = std::move(disk);
  FDiskHandle = handle;
  ReleaseMemory();
  return true;
}

void TSpillFile::ReleaseMemory() {
  FMemory->SetCapacity(0);
  // An emptied memory file: its size is 0 again, as the disk file now holds the bytes.
  FMemory->WriteAt(FMemoryHandle, 0, nullptr, 0);
  // Zeroing FReserved afterwards makes a second call give back nothing.
  if (FReserved > 0) FEngine.ReleaseResultMemory(FReserved);
  FReserved = 0;
}

int32_t TSpillFile::RemoveFromDisk() {
  if (FDisk) {
    FDisk->CloseFile(FDiskHandle);
    FDiskHandle = 0;
    const int32_t result = FDisk->Delete();
    FDisk.reset();
    // A failed delete matters only if the file is still there. FDisk is gone either way, so later
    // transfers would go to memory.
    if (result < 0 && tvos::FileIsPresent(FName)) return result;
    return 0;
  }
  if (tvos::FileIsPresent(FName) && !tvos::DeleteOSFile(FName)) return OSFailure();
  return 0;
}

}  // namespace deziva
