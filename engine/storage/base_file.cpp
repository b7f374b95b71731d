/*
 * Keeps the open handle numbers of one file, each with its own position, and carries out
 * transfers, seeks, truncation and byte-range locks for them. The base class only does the
 * arithmetic of positions and of an in-memory size. The memory variant adds chunked storage to
 * that arithmetic, while the physical variant sends transfers to one shared OS handle. A transfer
 * by handle finds the entry, checks or clips the range, moves the bytes and then advances the
 * position by the count moved. Overrides hold the operation section while calling base methods
 * that take it again, so that mutex has to stay recursive.
 */
#include "engine/storage/base_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "engine/storage/engine.h"
#include "engine/storage/error_codes.h"
#include "platform/os/byte_locks.h"
#include "platform/os/os_error.h"

namespace deziva {

// ---- TBaseFile ------------------------------------------------------------------------------

TBaseFile::TBaseFile(TDataEngine& engine, std::string name) : FEngine(engine), FName(std::move(name)) {
  // The range table takes its room at the first lock: most files (a journal at every shared write)
  // never lock a range.
  FHandles.reserve(64);
}

TBaseFile::~TBaseFile() = default;

int64_t TBaseFile::GetSize() {
  TGuard guard(FOperationSection);
  return FSize;
}

int32_t TBaseFile::OpenFile() {
  TGuard guard(FOperationSection);
  ++FOpenCount;
  // Numbers count up from 1 and a closed one is not issued again, so a number kept after its close
  // finds no entry.
  FHandles.push_back({++FLastHandle, 0});
  return FLastHandle;
}

int32_t TBaseFile::CreateFile() {
  TGuard guard(FOperationSection);
  FSize = 0;
  // The qualified call bypasses virtual dispatch: a derived CreateFile that has already opened its
  // storage gets only the new handle entry from here.
  return TBaseFile::OpenFile();
}

void TBaseFile::CloseFile(int32_t handle) {
  TGuard guard(FOperationSection);
  const int index = IndexOfHandle(handle);
  // Returning before the decrement keeps FOpenCount equal to the number of entries when the same
  // handle is closed twice.
  if (index < 0) return;
  FHandles.erase(FHandles.begin() + index);
  --FOpenCount;
}

int32_t TBaseFile::Rename(const std::string& newName) {
  TGuard guard(FOperationSection);
  FName = newName;
  return 0;
}

int32_t TBaseFile::Delete() {
  return 0;
}

int32_t TBaseFile::DeleteOpen(int32_t handle) {
  // Removes no storage; the result only tells whether the handle is open.
  return FindHandle(handle) < 0 ? -1 : 0;
}

bool TBaseFile::Flush() {
  return true;
}

int TBaseFile::FindHandle(int32_t handle) const {
  // The section is released on return, and a later CloseFile moves the entries behind the erased
  // one down. A caller that goes on to use the index holds BeginAccess across both steps.
  TGuard guard(FOperationSection);
  return IndexOfHandle(handle);
}

int TBaseFile::IndexOfHandle(int32_t handle) const {
  for (std::size_t i = 0; i < FHandles.size(); ++i)
    if (FHandles[i].Handle == handle) return static_cast<int>(i);
  return -1;
}

// Its callers hold the operation section.
TBaseFile::THandleEntry* TBaseFile::HandleEntry(int32_t handle) {
  // The pointer leads into the FHandles vector and is good only until an entry is added or erased,
  // hence only while the section stays held.
  const int index = IndexOfHandle(handle);
  return index < 0 ? nullptr : &FHandles[index];
}

int64_t TBaseFile::Position(int32_t handle) const {
  TGuard guard(FOperationSection);
  const int index = IndexOfHandle(handle);
  return index < 0 ? -1 : FHandles[index].Position;
}

int32_t TBaseFile::OSFailure() {
  return -static_cast<int32_t>(FEngine.NoteOSError());
}

int64_t TBaseFile::ReadableAt(int64_t p, int64_t count) const {
  // With FSize 100, a request for 20 bytes at 90 gives 10, and one at 100 gives 0. Refusing p
  // above FSize first keeps the subtraction below from going negative.
  if (count < 0 || p < 0 || p > FSize) return 0;
  return std::min(count, FSize - p);
}

int64_t TBaseFile::PlaceWrite(int64_t p, int64_t count) {
  // The limit is tested by subtraction because p + count could itself overflow.
  if (p < 0 || count < 0 || p > std::numeric_limits<int64_t>::max() - count) return -1;
  if (count == 0) {
    // This can lengthen the file as well as cut it: with FSize 100, a zero count at 300 makes the
    // size 300.
    FSize = p;
    return 0;
  }
  // A write inside the file leaves the size alone: with FSize 100, 20 bytes at 10 keep 100, while
  // 20 bytes at 90 give 110.
  FSize = std::max(FSize, p + count);
  return count;
}

int64_t TBaseFile::Read(int32_t handle, void*, int64_t count) {
  TGuard guard(FOperationSection);
  THandleEntry* entry = HandleEntry(handle);
  if (entry == nullptr) return 0;
  // There are no contents at this level, so the buffer stays untouched and only the count and the
  // position are worked out.
  const int64_t c = ReadableAt(entry->Position, count);
  entry->Position += c;
  return c;
}

int64_t TBaseFile::Write(int32_t handle, const void*, int64_t count) {
  TGuard guard(FOperationSection);
  THandleEntry* entry = HandleEntry(handle);
  if (entry == nullptr) return -1;
  const int64_t c = PlaceWrite(entry->Position, count);
  if (c > 0) entry->Position += c;
  return c;
}

int64_t TBaseFile::ReadAt(int32_t handle, int64_t offset, void*, int64_t count) {
  TGuard guard(FOperationSection);
  return IndexOfHandle(handle) < 0 ? 0 : ReadableAt(offset, count);
}

int64_t TBaseFile::WriteAt(int32_t handle, int64_t offset, const void*, int64_t count) {
  TGuard guard(FOperationSection);
  return IndexOfHandle(handle) < 0 ? -1 : PlaceWrite(offset, count);
}

int64_t TBaseFile::Seek(int32_t handle, int origin, int64_t distance) {
  TGuard guard(FOperationSection);
  THandleEntry* entry = HandleEntry(handle);
  if (entry == nullptr) return 0;
  int64_t base = 0;
  switch (origin) {
    case tvos::kSeekFromStart:
      break;
    case tvos::kSeekFromCurrent:
      base = entry->Position;
      break;
    case tvos::kSeekFromEnd:
      // GetSize is virtual, so a physical file asks the OS here and may answer -1. The call takes
      // the operation section a second time.
      base = GetSize();
      if (base < 0) return -1;
      break;
    default:
      return entry->Position;
  }
  // A position past the signed 64-bit range is a failed seek, not a wrapped one.
  int64_t position = 0;
  if (__builtin_add_overflow(base, distance, &position)) return -1;
  // Negative results are stored too: a distance of -5 from the start leaves the position at -5,
  // after which a read gives 0 and a write gives -1.
  entry->Position = position;
  return position;
}

bool TBaseFile::FindRange(int64_t start, std::size_t& index) const {
  // The binary search relies on FRanges being sorted by Start. With locks starting at 10, 20 and
  // 30, a search for 20 gives index 1 and true, and one for 25 gives index 2 and false. No section
  // is taken here, so an outside caller holds LockRangeList while it calls and uses the index.
  auto it = std::lower_bound(FRanges.begin(), FRanges.end(), start,
                             [](const TRangeEntry& r, int64_t s) { return r.Start < s; });
  index = static_cast<std::size_t>(it - FRanges.begin());
  return it != FRanges.end() && it->Start == start;
}

bool TBaseFile::LockRange(int64_t offset, int64_t length) {
  // Testing against length - 1 keeps the last byte within the signed range and still allows a
  // one-byte lock at the highest offset.
  if (length < 1 || offset > std::numeric_limits<int64_t>::max() - (length - 1)) return false;
  std::lock_guard<std::recursive_mutex> guard(FRangeSection);
  const int64_t last = offset + (length - 1);
  std::size_t i = 0;
  // The stored ranges are sorted and do not overlap, so only the neighbours of the insertion point
  // can collide. With 10-19 and 30-39 locked, 15-24 fails on the lower neighbour, 25-30 on the
  // upper one, and 20-29 fits. No owner is recorded, so a range locked earlier by the same caller
  // is refused as well.
  if (FindRange(offset, i)) return false;
  if (i > 0 && FRanges[i - 1].End >= offset) return false;
  if (i < FRanges.size() && FRanges[i].Start <= last) return false;
  // The first lock reserves 8192 entries and a full table then grows by 1024, to 9216 and so on,
  // in place of the vector's own growth steps.
  if (FRanges.size() == FRanges.capacity())
    FRanges.reserve(FRanges.capacity() == 0 ? 8192 : FRanges.capacity() + 1024);
  // Inserting at the index from FindRange keeps the order that its search depends on.
  FRanges.insert(FRanges.begin() + static_cast<std::ptrdiff_t>(i), {offset, last, length});
  return true;
}

bool TBaseFile::UnlockRange(int64_t offset, int64_t) {
  std::lock_guard<std::recursive_mutex> guard(FRangeSection);
  std::size_t i = 0;
  // Only an exact start matches: with 10-19 locked, unlocking at 12 returns false and the lock
  // stays.
  if (!FindRange(offset, i)) return false;
  FRanges.erase(FRanges.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

// ---- TMemoryFile ----------------------------------------------------------------------------

TMemoryFile::TMemoryFile(TDataEngine& engine, std::string name) : TBaseFile(engine, std::move(name)) {}

bool TMemoryFile::SetCapacity(int64_t n) {
  TGuard guard(FOperationSection);
  if (n <= 0) {
    FChunks.clear();
    // Clearing destroys the chunks but keeps the vector's own array of pointers; this asks for
    // that array to be given back too.
    FChunks.shrink_to_fit();
    return true;
  }
  // Rounds up to whole chunks: 1 and 65,528 bytes need one chunk, 65,529 bytes need two.
  const int64_t chunks = (n + MemoryFileChunkSize - 1) / MemoryFileChunkSize;
  if (chunks <= static_cast<int64_t>(FChunks.size())) return true;
  try {
    // New chunks are collected apart from FChunks, so running out of memory halfway frees them
    // again and leaves the file as it was.
    std::vector<TChunk> added;
    added.reserve(static_cast<std::size_t>(chunks) - FChunks.size());
    while (static_cast<int64_t>(FChunks.size() + added.size()) < chunks)
      added.push_back(std::make_unique<uint8_t[]>(MemoryFileChunkSize));  // zero-filled
    // With the room reserved beforehand, the moves below cannot reallocate and so cannot fail
    // midway.
    FChunks.reserve(static_cast<std::size_t>(chunks));
    for (TChunk& c : added) FChunks.push_back(std::move(c));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int32_t TMemoryFile::CreateFile() {
  TGuard guard(FOperationSection);
  // Old chunks go before the base class sets the size to 0. Other open handles keep their
  // positions, and reads through them give 0 until data reaches that far.
  SetCapacity(0);
  return TBaseFile::CreateFile();
}

void TMemoryFile::CopyOut(int64_t from, void* buffer, int64_t count) const {
  auto* out = static_cast<uint8_t*>(buffer);
  // Each pass stops at a chunk boundary. For 100 bytes from 65,500, the first pass takes 28 bytes
  // at the end of chunk 0 and the second takes 72 from the start of chunk 1.
  for (int64_t left = count; left > 0;) {
    const int64_t offset = from % MemoryFileChunkSize;
    const int64_t n = std::min(left, MemoryFileChunkSize - offset);
    std::memcpy(out, FChunks[static_cast<std::size_t>(from / MemoryFileChunkSize)].get() + offset,
                static_cast<std::size_t>(n));
    out += n;
    from += n;
    left -= n;
  }
}

void TMemoryFile::CopyIn(int64_t to, const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Splits at chunk boundaries as CopyOut does. Nothing is allocated here, so WriteChunks has to
  // grow the file before it calls this.
  for (int64_t left = count; left > 0;) {
    const int64_t offset = to % MemoryFileChunkSize;
    const int64_t n = std::min(left, MemoryFileChunkSize - offset);
    std::memcpy(FChunks[static_cast<std::size_t>(to / MemoryFileChunkSize)].get() + offset, in,
                static_cast<std::size_t>(n));
    in += n;
    to += n;
    left -= n;
  }
}

int64_t TMemoryFile::Read(int32_t handle, void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  THandleEntry* entry = HandleEntry(handle);
  if (entry == nullptr) return 0;
  const int64_t c = ReadableAt(entry->Position, count);
  if (c > 0) {
    CopyOut(entry->Position, buffer, c);
    entry->Position += c;
  }
  return c;
}

int64_t TMemoryFile::ReadAt(int32_t handle, int64_t offset, void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  if (IndexOfHandle(handle) < 0) return 0;
  const int64_t c = ReadableAt(offset, count);
  if (c > 0) CopyOut(offset, buffer, c);
  return c;
}

int64_t TMemoryFile::Write(int32_t handle, const void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  THandleEntry* entry = HandleEntry(handle);
  if (entry == nullptr) return -1;
  const int64_t c = WriteChunks(entry->Position, buffer, count);
  if (c > 0) entry->Position += c;
  return c;
}

int64_t TMemoryFile::WriteAt(int32_t handle, int64_t offset, const void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  if (IndexOfHandle(handle) < 0) return -1;
  return WriteChunks(offset, buffer, count);
}

int64_t TMemoryFile::WriteChunks(int64_t p, const void* buffer, int64_t count) {
  if (p < 0 || count < 0) return -1;
  // Count is taken from the limit rather than added to p, which could overflow. The highest end
  // allowed is 2,147,483,647: at 2,147,483,640 a write of 7 bytes passes and one of 8 is refused.
  if (p > MaxMemoryFileSize - 1 - count) {
    tvos::SetLastOSError(ENOMEM);
    return -1;
  }
  const int64_t end = p + count;
  // Room is made before PlaceWrite moves FSize, so a failed allocation leaves the size unchanged
  // and FSize does not run ahead of the chunks.
  if (end > Capacity() && !SetCapacity(end)) {
    tvos::SetLastOSError(ENOMEM);
    return -1;
  }
  const int64_t c = PlaceWrite(p, count);
  if (c == 0) {
    SetCapacity(p);  // truncating to 0 frees the memory; to more keeps the chunks
    return 0;
  }
  if (c > 0) CopyIn(p, buffer, c);
  return c;
}

// ---- TPhysicalFile --------------------------------------------------------------------------

TPhysicalFile::TPhysicalFile(TDataEngine& engine, std::string name) : TBaseFile(engine, std::move(name)) {}

TPhysicalFile::~TPhysicalFile() {
  // Covers an object destroyed while handle numbers are still open; after the last CloseFile there
  // is nothing left to close.
  if (IsOpen()) tvos::CloseOSFile(FOSFile);
}

int64_t TPhysicalFile::GetSize() {
  TGuard guard(FOperationSection);
  if (!IsOpen()) return -1;
  // Physical writes do not maintain FSize, so the size is asked from the OS at each call.
  return tvos::OSFileSize(FOSFile);
}

int32_t TPhysicalFile::CreateFile() {
  TGuard guard(FOperationSection);
  // Creating would empty the file under the handles already using it. No OS call has failed at
  // this point, so the code is returned directly and not through OSFailure.
  if (IsOpen()) return -static_cast<int32_t>(DEZIVA_OSEACCES);
  const tvos::TOSFile file = FMustBeNew ? tvos::CreateNewOSFile(FName, FTemporary, FHidden)
                                        : tvos::CreateOSFile(FName, FTemporary, FHidden);
  if (file == tvos::kNoOSFile) return OSFailure();
  // The handle and the flags change only after the OS call has succeeded, so a failed create
  // leaves the object closed.
  FOSFile = file;
  FReadOnly = false;
  FReadOnlyByAttribute = false;
  return TBaseFile::CreateFile();
}

int32_t TPhysicalFile::OpenFile() {
  TGuard guard(FOperationSection);
  // Only the first open reaches the OS. Later ones add a handle number and share the OS handle
  // with whatever access the first one obtained.
  if (!IsOpen()) {
    FReadOnlyByAttribute = false;
    const uint8_t state = tvos::FileReadOnlyState(FName);
    if (state == tvos::kFileMissing) return OSFailure();
    if (state == tvos::kFileReadOnly) {
      FReadOnly = true;
      // Kept apart from FReadOnly, which is also set by request or by the fallback below.
      FReadOnlyByAttribute = true;
    }
    tvos::TOSFile file = tvos::OpenOSFile(FName, FReadOnly, FExclusive, FTemporary, FHidden);
    if (file == tvos::kNoOSFile) {
      // The failed attempt was already read-only, so there is no lesser access left to try.
      if (FReadOnly) return OSFailure();
      // A file that cannot be opened for writing is opened read-only when it can be.
      file = tvos::OpenOSFile(FName, true, FExclusive, FTemporary, FHidden);
      if (file == tvos::kNoOSFile) return OSFailure();
      FReadOnly = true;
    }
    FOSFile = file;
  }
  return TBaseFile::OpenFile();
}

void TPhysicalFile::CloseFile(int32_t handle) {
  TGuard guard(FOperationSection);
  // The base class goes first because it lowers FOpenCount, which decides whether this was the
  // last user of the OS handle.
  TBaseFile::CloseFile(handle);
  if (FOpenCount == 0 && IsOpen()) {
    tvos::CloseOSFile(FOSFile);
    // Makes IsOpen false, so the destructor does not close the handle again and the next OpenFile
    // goes back to the OS.
    FOSFile = tvos::kNoOSFile;
  }
}

int32_t TPhysicalFile::Rename(const std::string& newName) {
  TGuard guard(FOperationSection);
  // The OS rename comes first so that a failure leaves FName matching the name on disk.
  if (!tvos::RenameOSFile(FName, newName)) return OSFailure();
  return TBaseFile::Rename(newName);
}

int32_t TPhysicalFile::Delete() {
  TGuard guard(FOperationSection);
  return tvos::DeleteOSFile(FName) ? 0 : OSFailure();
}

int32_t TPhysicalFile::DeleteOpen(int32_t handle) {
  TGuard guard(FOperationSection);
  if (IndexOfHandle(handle) < 0 || !IsOpen()) return -1;
  return tvos::DeleteOpenOSFile(FOSFile, FName) ? 0 : OSFailure();
}

int64_t TPhysicalFile::Read(int32_t handle, void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  THandleEntry* entry = HandleEntry(handle);
  if (entry == nullptr || !IsOpen() || count < 0) return -1;
  if (entry->Position < 0) return 0;
  const int64_t n = tvos::ReadOSFileAt(FOSFile, entry->Position, buffer, count);
  // The OS may deliver fewer bytes than asked for; the position moves by what arrived and stays
  // put on failure.
  if (n > 0) entry->Position += n;
  return n;
}

int64_t TPhysicalFile::ReadAt(int32_t handle, int64_t offset, void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  if (IndexOfHandle(handle) < 0 || !IsOpen() || count < 0) return -1;
  if (offset < 0) return 0;
  return tvos::ReadOSFileAt(FOSFile, offset, buffer, count);
}

int64_t TPhysicalFile::WriteOS(int64_t p, const void* buffer, int64_t count) {
  // Callers have checked that the file is open and that p and count are not negative. A failed
  // truncation gives a plain -1, not a negated engine code.
  if (count == 0) return tvos::TruncateOSFileAt(FOSFile, p) ? 0 : -1;
  return tvos::WriteOSFileAt(FOSFile, p, buffer, count);
}

int64_t TPhysicalFile::Write(int32_t handle, const void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  THandleEntry* entry = HandleEntry(handle);
  if (entry == nullptr || !IsOpen() || count < 0 || entry->Position < 0) return -1;
  const int64_t n = WriteOS(entry->Position, buffer, count);
  if (n > 0) entry->Position += n;
  return n;
}

int64_t TPhysicalFile::WriteAt(int32_t handle, int64_t offset, const void* buffer, int64_t count) {
  TGuard guard(FOperationSection);
  if (IndexOfHandle(handle) < 0 || !IsOpen() || count < 0 || offset < 0) return -1;
  return WriteOS(offset, buffer, count);
}

bool TPhysicalFile::Flush() {
  TGuard guard(FOperationSection);
  // A closed file has nothing to flush and counts as success.
  return !IsOpen() || tvos::FlushOSFile(FOSFile);
}

bool TPhysicalFile::LockRange(int64_t offset, int64_t length) {
  TGuard guard(FOperationSection);
  // These locks live in the OS and are not entered in FRanges, so FindRange knows nothing of them.
  // The operation section guards the call in place of the range-list section.
  return IsOpen() && tvos::LockOSFileRange(FOSFile, offset, length);
}

bool TPhysicalFile::UnlockRange(int64_t offset, int64_t length) {
  TGuard guard(FOperationSection);
  return IsOpen() && tvos::UnlockOSFileRange(FOSFile, offset, length);
}

int TPhysicalFile::UnlockRanges(int64_t offset, int64_t length, int64_t secondOffset, int64_t secondLength) {
  TGuard guard(FOperationSection);
  // Both ranges go to the OS layer in one call, where the base class would make two separate
  // UnlockRange calls.
  return IsOpen() ? tvos::UnlockOSFileRanges(FOSFile, offset, length, secondOffset, secondLength) : 0;
}

int64_t TPhysicalFile::UnlockRun(int64_t offset, int64_t count) {
  TGuard guard(FOperationSection);
  return IsOpen() ? tvos::UnlockOSFileRun(FOSFile, offset, count) : 0;
}

}  // namespace deziva
