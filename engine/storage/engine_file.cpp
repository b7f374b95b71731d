#include "engine/storage/engine_file.h"

#include "engine/storage/error_codes.h"

namespace deziva {

namespace {
// The engine code carried by a negative registry result.
uint16_t CodeOf(int64_t result) {
  return result < -1 && result >= -0xFFFF ? static_cast<uint16_t>(-result) : DEZIVA_OSUNKNOWN;
}
}  // namespace

TEngineFile::TEngineFile(ISharedFileRegistry& registry) : FRegistry(registry) {}

TEngineFile::~TEngineFile() {
  if (FHandle != 0) FRegistry.CloseFile(FFile, FHandle);
}

TSharedFileRequest TEngineFile::Request() const {
  return {.Name = FName,
          .InMemory = FInMemory,
          .Hidden = FHidden,
          .Temporary = FTemporary,
          .Exclusive = FExclusive,
          .ReadOnly = FReadOnly};
}

bool TEngineFile::Exists() { return FRegistry.FileExists(FName, FInMemory); }

void TEngineFile::TakeGrant(int32_t result, const TSharedFileGrant& grant) {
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

void TEngineFile::Delete() {
  int32_t result = FRegistry.DeleteFile(FName, FInMemory);
  if (result < 0) Raise(CodeOf(result));
}

void TEngineFile::Rename(const std::string& newName) {
  int32_t result = FRegistry.RenameFile(FName, newName, FInMemory);
  if (result < 0) Raise(CodeOf(result));
  FName = newName;
}

int64_t TEngineFile::Read(std::span<uint8_t> target, bool acceptShort) {
  if (FFile == nullptr) Raise(DEZIVA_READERR);
  int64_t result = FFile->Read(FHandle, target);
  if (result < 0 || (result != static_cast<int64_t>(target.size()) && !acceptShort)) Raise(DEZIVA_READERR);
  return result;
}

void TEngineFile::Write(std::span<const uint8_t> source) {
  if (FFile == nullptr) Raise(DEZIVA_WRITEERR);
  if (FFile->Write(FHandle, source) != static_cast<int64_t>(source.size())) Raise(DEZIVA_WRITEERR);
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
  if (FFile != nullptr) FFile->BeginAccess();
}

void TEngineFile::UnlockAccess() {
  if (FFile != nullptr) FFile->EndAccess();
}

bool TEngineFile::LockRange(bool lock, int64_t offset, int64_t length) {
  if (FFile == nullptr) return false;
  return lock ? FFile->LockRange(FHandle, offset, length) : FFile->UnlockRange(FHandle, offset, length);
}

}  // namespace deziva
