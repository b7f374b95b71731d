/*
 * Keeps files as byte vectors in memory and answers the engine's shared-file calls on them.
 * Opening a name fills a grant with the file and a new handle; each handle has its own position,
 * while bytes, logs, locks and fault switches belong to the file. File errors come back as
 * negative codes, whereas a wrong password raises an engine error.
 */
#include "tests/support/fake_shared_files.h"

#include <algorithm>

#include "engine/storage/digest.h"
#include "engine/storage/error_codes.h"

namespace tvtest {

int64_t TFakeSharedFile::Read(int32_t handle, std::span<uint8_t> target) {
  if (!Positions.count(handle)) return -1;
  if (AccessDepth == 0) ++TransfersOutsideAccess;
  int64_t& p = Positions[handle];
  // Logs the count asked for, not the count delivered: reading 8 bytes at 6 in a 10-byte file logs
  // (6, 8) and returns 4.
  ReadLog.emplace_back(p, static_cast<int64_t>(target.size()));
  int64_t size = static_cast<int64_t>(Bytes.size());
  if (p < 0 || p >= size) return 0;
  int64_t n = std::min<int64_t>(static_cast<int64_t>(target.size()), size - p);
  std::copy_n(Bytes.begin() + p, n, target.begin());
  p += n;
  return n;
}

int64_t TFakeSharedFile::Write(int32_t handle, std::span<const uint8_t> source) {
  if (!Positions.count(handle)) return -1;
  if (AccessDepth == 0) ++TransfersOutsideAccess;
  int64_t& p = Positions[handle];
  WriteLog.emplace_back(p, static_cast<int64_t>(source.size()));
  // The failed attempt is already in the log, but bytes and position stay as they were, and the
  // switch clears itself so a retry can succeed.
  if (FailNextWrite) {
    FailNextWrite = false;
    return -11014;
  }
  if (p < 0) return -1;
  // An empty write sets the file size to the position: at 4 in a 10-byte file it leaves 4 bytes;
  // beyond the end it adds zeros.
  if (source.empty()) {
    Bytes.resize(static_cast<size_t>(p));
    return 0;
  }
  if (Bytes.size() < static_cast<size_t>(p) + source.size()) Bytes.resize(static_cast<size_t>(p) + source.size());
  std::copy(source.begin(), source.end(), Bytes.begin() + p);
  p += static_cast<int64_t>(source.size());
  return static_cast<int64_t>(source.size());
}

// Origin 0 counts from the start, 1 from the current position, 2 from the end. A negative result
// is stored; Read then returns 0 and Write returns -1.
int64_t TFakeSharedFile::Seek(int32_t handle, int64_t distance, int32_t origin) {
  if (!Positions.count(handle)) return 0;
  if (FailNextSeek) {
    FailNextSeek = false;
    return -11014;
  }
  int64_t& p = Positions[handle];
  if (origin == 0) p = distance;
  else if (origin == 1) p += distance;
  else if (origin == 2) p = static_cast<int64_t>(Bytes.size()) + distance;
  return p;
}

int32_t TFakeSharedFile::Flush(int32_t) {
  ++Flushes;
  if (FailNextFlush) {
    FailNextFlush = false;
    return -11014;
  }
  return 0;
}

bool TFakeSharedFile::LockRange(int32_t handle, int64_t offset, int64_t length) {
  // Ranges are half-open and conflict only between different handles: a lock on 100 with length 10
  // blocks another at 109 but not at 110.
  for (const auto& [key, len] : Locks)
    if (key.first != handle && key.second < offset + length && offset < key.second + len) return false;
  Locks[{handle, offset}] = length;
  return true;
}

// The offset must be the start of a held lock; the length is not compared.
bool TFakeSharedFile::UnlockRange(int32_t handle, int64_t offset, int64_t) { return Locks.erase({handle, offset}) > 0; }

TFakeSharedFile& TFakeFileSystem::File(const std::string& name) {
  std::unique_ptr<TFakeSharedFile>& file = FFiles[name];
  if (!file) file = std::make_unique<TFakeSharedFile>();
  return *file;
}

int32_t TFakeFileSystem::OpenFile(const deziva::TSharedFileRequest& request, deziva::TSharedFileGrant& grant) {
  if (!FFiles.count(request.Name)) return -11010;
  TFakeSharedFile& file = File(request.Name);
  // Numbering starts at 1 in each file, so a handle identifies an opening only together with its
  // file.
  int32_t handle = file.NextHandle++;
  file.Positions[handle] = 0;
  grant = {.File = &file, .Handle = handle, .ReadOnly = request.ReadOnly};
  return handle;
}

int32_t TFakeFileSystem::CreateFile(const deziva::TSharedFileRequest& request, deziva::TSharedFileGrant& grant) {
  File(request.Name).Bytes.clear();
  return OpenFile(request, grant);
}

int32_t TFakeFileSystem::CloseFile(deziva::ISharedFile* file, int32_t handle) {
  auto* fake = static_cast<TFakeSharedFile*>(file);
  fake->Positions.erase(handle);
  for (auto it = fake->Locks.begin(); it != fake->Locks.end();)
    it = it->first.first == handle ? fake->Locks.erase(it) : std::next(it);
  return 0;
}

int32_t TFakeFileSystem::DeleteFile(const std::string& name, bool) {
  auto it = FFiles.find(name);
  if (it == FFiles.end()) return -11010;
  if (!it->second->Positions.empty()) return -11013;
  FFiles.erase(it);
  return 0;
}

int32_t TFakeFileSystem::RenameFile(const std::string& oldName, const std::string& newName, bool) {
  auto it = FFiles.find(oldName);
  if (it == FFiles.end()) return -11010;
  if (!it->second->Positions.empty() || FFiles.count(newName)) return -11013;
  // Only the pointer moves, so references obtained from File stay valid after the rename.
  FFiles[newName] = std::move(it->second);
  FFiles.erase(oldName);
  return 0;
}

// XOR undoes itself, which lets DecryptBuffer call this too. Of 20 bytes the first 16 change and
// the last 4 stay.
void TFakeCacheOwner::EncryptBuffer(std::span<uint8_t> buffer) {
  for (size_t i = 0; i < buffer.size() / 8 * 8; ++i) buffer[i] ^= 0x5C;
}

std::array<uint8_t, 16> TFakeCacheOwner::EngineSignatureDigest() const { return deziva::MD5String(Signature); }

void TFakeCacheOwner::CheckPassword(const std::array<uint8_t, 16>& checkValue) {
  if (checkValue != PasswordCheck) deziva::RaiseEngineError(deziva::DEZIVA_INVALIDPASSWORD, ErrorNames());
  Encrypted = true;
}

}  // namespace tvtest
