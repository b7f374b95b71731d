/*
 * Passes one user's file calls to the registry and to the shared file it granted, and turns failed
 * or short results into engine errors. Open and CreateFile both end in TakeGrant, which stores the
 * file pointer and handle that transfers, locks and copies use afterwards. A positioned write
 * keeps a fixed order: new mark, journal, notice that the area changes, the transfer, then the new
 * bytes for NoteStored. The copy routines wrap open files in TStream, whose writes and cuts pass
 * the journal as well.
 */
#include "engine/storage/engine_file.h"

#include <atomic>

#include "engine/storage/error_codes.h"

namespace deziva {

namespace {
// The engine code carried by a negative registry result.
uint16_t CodeOf(int64_t result) {
  // The bounds keep the cast from wrapping: -11013 gives 11013, while -1, which carries no code,
  // and anything below -65535 give DEZIVA_OSUNKNOWN.
  return result < -1 && result >= -0xFFFF ? static_cast<uint16_t>(-result) : DEZIVA_OSUNKNOWN;
}
}  // namespace

TEngineFile::TEngineFile(ISharedFileRegistry& registry) : FRegistry(registry) {}

TEngineFile::~TEngineFile() {
  // Goes to the registry directly, because a virtual Close called here would not reach a derived
  // class's override. After Close or DeleteOpen the handle is 0, so nothing is closed twice.
  if (FHandle != 0) FRegistry.CloseFile(FFile, FHandle);
}

TSharedFileRequest TEngineFile::Request() const {
  return {.Name = FName,
          .InMemory = FInMemory,
          .Hidden = FHidden,
          .Temporary = FTemporary,
          .Exclusive = FExclusive,
          .ReadOnly = FReadOnly,
          .MustBeNew = FMustBeNew,
          .Spill = FSpill};
}

bool TEngineFile::Exists() {
  return FRegistry.FileExists(FName, FInMemory);
}

void TEngineFile::TakeGrant(int32_t result, const TSharedFileGrant& grant) {
  // Raises before a field is touched, so a refused grant changes none of them. On success
  // FReadOnly holds what was granted, and a later Request asks with that value.
  if (result < 0) Raise(CodeOf(result));
  FFile = grant.File;
  FHandle = grant.Handle;
  FReadOnly = grant.ReadOnly;
  FReadOnlyByAttribute = grant.ReadOnlyByAttribute;
  FOpen = true;
}

void TEngineFile::Open() {
  if (!Exists()) Raise(DEZIVA_OSENOENT);
  FReadOnlyByAttribute = false;
  TSharedFileGrant grant;
  TakeGrant(FRegistry.OpenFile(Request(), grant), grant);
}

void TEngineFile::Close() {
  if (FHandle != 0) {
    ISharedFile* file = FFile;
    int32_t handle = FHandle;
    // The fields are cleared before the registry is called, so the destructor finds no handle left
    // even if that call throws.
    FFile = nullptr;
    FHandle = 0;
    FRegistry.CloseFile(file, handle);
  }
  FOpen = false;
}

void TEngineFile::CreateFile() {
  TSharedFileGrant grant;
  TakeGrant(FRegistry.CreateFile(Request(), grant), grant);
}

void TEngineFile::ReplaceWithNewFile() {
  if (FRegistry.FileExists(FName, FInMemory)) Delete();
  FMustBeNew = true;
  CreateFile();
}

void TEngineFile::Delete() {
  int32_t result = FRegistry.DeleteFile(FName, FInMemory);
  if (result < 0) Raise(CodeOf(result));
}

void TEngineFile::DeleteOpen() {
  // Close still runs without a handle, as it resets FOpen and reaches an override.
  if (FHandle == 0) {
    Close();
    Delete();
    return;
  }
  ISharedFile* file = FFile;
  const int32_t handle = FHandle;
  FFile = nullptr;
  FHandle = 0;
  FOpen = false;
  const int32_t result = FRegistry.DeleteOpenFile(file, handle, FName, FInMemory);
  if (result < 0) Raise(CodeOf(result));
}

void TEngineFile::Rename(const std::string& newName) {
  int32_t result = FRegistry.RenameFile(FName, newName, FInMemory);
  if (result < 0) Raise(CodeOf(result));
  // Changed only after success, so after a failure the object still goes by the old name.
  FName = newName;
}

int64_t TEngineFile::Read(std::span<uint8_t> target, bool acceptShort) {
  if (FFile == nullptr) Raise(DEZIVA_READERR);
  // Asked before the transfer, since reading moves the position; distance 0 from origin 1 gives
  // the current one. It stays -1 when nobody listens, which skips the notice below.
  const int64_t position = FNoteTransfers ? FFile->Seek(FHandle, 0, 1) : -1;
  int64_t result = FFile->Read(FHandle, target);
  if (result < 0 || (result != static_cast<int64_t>(target.size()) && !acceptShort)) Raise(DEZIVA_READERR);
  // Passes the count read, not the size asked for: 100 bytes wanted and 40 got makes only 40
  // known.
  if (position >= 0 && result > 0) NoteStored(position, result, target.data(), true);
  return result;
}

namespace {
std::atomic<uint64_t> gWrites{0};
}  // namespace

int64_t TEngineFile::NoteWrite(int64_t length) {
  if (FJournal == nullptr && !FNoteTransfers) {
    // fetch_add returns the old value, so the first mark is 1 and 0 stays free for "no write yet".
    // Relaxed order is enough, as only uniqueness matters.
    FLastWrite = gWrites.fetch_add(1, std::memory_order_relaxed) + 1;
    return -1;
  }
  const int64_t position = FFile->Seek(FHandle, 0, 1);
  NoteWriteAt(position, length);
  return position;
}

void TEngineFile::NoteWriteAt(int64_t offset, int64_t length) {
  FLastWrite = gWrites.fetch_add(1, std::memory_order_relaxed) + 1;
  if (FJournal == nullptr && !FNoteTransfers) return;
  // A failed Seek in NoteWrite arrives here as a negative offset and stops the write before the
  // journal or NoteStored hears of it.
  if (offset < 0) Raise(DEZIVA_WRITEERR);
  // The journal first: its before-image may come from what NoteStored still knows of the area.
  if (FJournal != nullptr) FJournal->BeforeWrite(*this, offset, length);
  // An empty write cuts the file, so length 0 becomes -1: everything from the offset on is about
  // to change.
  if (FNoteTransfers) NoteStored(offset, length == 0 ? -1 : length, nullptr, false);
}

void TEngineFile::Write(std::span<const uint8_t> source) {
  if (FFile == nullptr) Raise(DEZIVA_WRITEERR);
  const int64_t position = NoteWrite(static_cast<int64_t>(source.size()));
  // If this raises, NoteStored has heard only that the area changes and has not been given bytes
  // that may not be there.
  if (FFile->Write(FHandle, source) != static_cast<int64_t>(source.size())) Raise(DEZIVA_WRITEERR);
  if (FNoteTransfers && position >= 0 && !source.empty())
    NoteStored(position, static_cast<int64_t>(source.size()), source.data(), false);
}

int64_t TEngineFile::ReadAtUnnoted(int64_t offset, std::span<uint8_t> target, bool acceptShort) {
  if (FFile == nullptr) Raise(DEZIVA_READERR);
  const int64_t result = FFile->ReadAt(FHandle, offset, target);
  if (result < 0 || (result != static_cast<int64_t>(target.size()) && !acceptShort)) Raise(DEZIVA_READERR);
  return result;
}

int64_t TEngineFile::ReadAt(int64_t offset, std::span<uint8_t> target, bool acceptShort) {
  const int64_t result = ReadAtUnnoted(offset, target, acceptShort);
  if (FNoteTransfers && offset >= 0 && result > 0) NoteStored(offset, result, target.data(), true);
  return result;
}

void TEngineFile::WriteAt(int64_t offset, std::span<const uint8_t> source) {
  if (FFile == nullptr) Raise(DEZIVA_WRITEERR);
  const auto length = static_cast<int64_t>(source.size());
  NoteWriteAt(offset, length);
  if (FFile->WriteAt(FHandle, offset, source) != length) Raise(DEZIVA_WRITEERR);
  if (FNoteTransfers && length > 0) NoteStored(offset, length, source.data(), false);
}

void TEngineFile::Flush() {
  // A failed flush means written data may never reach the device: report it, never succeed.
  if (FFile == nullptr || FFile->Flush(FHandle) < 0) Raise(DEZIVA_WRITEERR);
}

int64_t TEngineFile::Seek(int32_t origin, int64_t distance) {
  if (FFile == nullptr) return 0;
  return FFile->Seek(FHandle, distance, origin);
}

void TEngineFile::SeekTo(int64_t offset, uint16_t failureCode) {
  if (FFile == nullptr || FFile->Seek(FHandle, offset, 0) != offset) Raise(failureCode);
}

int64_t TEngineFile::GetSize() {
  if (FFile == nullptr) return 0;
  int64_t size = FFile->GetSize(FHandle);
  if (size < 0) Raise(CodeOf(size));
  return size;
}

void TEngineFile::LockAccess() {
  // A closed file is passed over, so a TAccessGuard can be made on one. The file must not be
  // opened or closed between LockAccess and UnlockAccess, or the two would not pair up.
  if (FFile != nullptr) FFile->BeginAccess();
}

void TEngineFile::UnlockAccess() {
  if (FFile != nullptr) FFile->EndAccess();
}

// A copy's view of an open engine file: transfers at the handle's position that answer their count
// instead of raising (the copy routines raise with the right name and code).
class TEngineFile::TStream : public TCopyStream {
 public:
  explicit TStream(TEngineFile& file) : FFile(file) {
    // Checked once here; the methods below use the file pointer without a test, so the file must
    // stay open while the stream is in use.
    if (file.FFile == nullptr) file.Raise(DEZIVA_READERR);
  }
  std::string Name() const override { return FFile.GetDisplayName(); }
  size_t Read(void* buffer, size_t count) override {
    int64_t n = FFile.FFile->Read(FFile.FHandle, {static_cast<uint8_t*>(buffer), count});
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  size_t Write(const void* buffer, size_t count) override {
    if (count == 0) return 0;  // an empty write would cut the file
    FFile.NoteWrite(static_cast<int64_t>(count));
    int64_t n = FFile.FFile->Write(FFile.FHandle, {static_cast<const uint8_t*>(buffer), count});
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  int64_t Position() const override { return FFile.FFile->Seek(FFile.FHandle, 0, 1); }
  void Seek(int64_t position) override { FFile.SeekTo(position, DEZIVA_READERR); }
  int64_t Size() const override { return FFile.FFile->GetSize(FFile.FHandle); }
  // WriteAt announces the cut to the journal.
  void Truncate(int64_t size) override { FFile.WriteAt(size, {}); }

 private:
  TEngineFile& FFile;
};

void TEngineFile::CopyToFile(const std::string& targetName, int32_t level, const TCopyProgress& progress) {
  TEngineFile target(FRegistry);
  target.SetName(targetName);
  // The target has default settings, so it is a disk file whatever this one is. If the copy
  // raises, the target's destructor closes it.
  target.CreateFile();
  CopyToEngineFile(target, level, progress);
  target.Close();
}

void TEngineFile::CopyFromFile(const std::string& sourceName, const TCopyProgress& progress) {
  TEngineFile source(FRegistry);
  source.SetName(sourceName);
  source.SetReadOnly(true);
  source.Open();
  TStream from(source), to(*this);
  CopyFromCompressedData(FRegistry.Hooks(), from, to, progress);
}

void TEngineFile::CopyToEngineFile(TEngineFile& target, int32_t level, const TCopyProgress& progress) {
  TStream from(*this), to(target);
  // Rewinds only the source; the target is not moved here, so the stretch starts where the target
  // stands.
  from.Seek(0);
  WriteCompressedData(FRegistry.Hooks(), from, to, level, progress);
}

void TEngineFile::CopyFromEngineFile(TEngineFile& source, int64_t length, const TCopyProgress& progress) {
  TStream from(source), to(*this);
  ReadCompressedData(FRegistry.Hooks(), from, to, length, progress);
}

void TEngineFile::SkipCopy(TEngineFile& source, int64_t length) {
  TStream from(source);
  SkipCompressedData(FRegistry.Hooks(), from, length);
}

bool TEngineFile::LockRange(bool lock, int64_t offset, int64_t length) {
  if (FFile == nullptr) return false;
  return lock ? FFile->LockRange(FHandle, offset, length) : FFile->UnlockRange(FHandle, offset, length);
}

int TEngineFile::UnlockRanges(int64_t offset, int64_t length, int64_t secondOffset, int64_t secondLength) {
  if (FFile == nullptr) return 0;
  return FFile->UnlockRanges(FHandle, offset, length, secondOffset, secondLength);
}

int64_t TEngineFile::UnlockRun(int64_t offset, int64_t count) {
  if (FFile == nullptr) return 0;
  return FFile->UnlockRun(FHandle, offset, count);
}

}  // namespace deziva
