#pragma once
// In-memory stand-ins for the shared-file registry and the owning table, with a spy on every
// system transfer and switches that make the next read, write, seek or flush fail.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/cache_owner.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/file_access.h"

namespace tvtest {

class TFakeSharedFile : public deziva::ISharedFile {
 public:
  int64_t Read(int32_t handle, std::span<uint8_t> target) override;
  int64_t Write(int32_t handle, std::span<const uint8_t> source) override;
  int64_t Seek(int32_t handle, int64_t distance, int32_t origin) override;
  int64_t GetSize(int32_t) override { return static_cast<int64_t>(Bytes.size()); }
  int32_t Flush(int32_t) override;
  void BeginAccess() override { ++AccessDepth; }
  void EndAccess() override { --AccessDepth; }
  bool LockRange(int32_t handle, int64_t offset, int64_t length) override;
  bool UnlockRange(int32_t handle, int64_t offset, int64_t length) override;

  std::vector<uint8_t> Bytes;
  std::map<int32_t, int64_t> Positions;
  int32_t NextHandle = 1;
  // Spy: system transfers, each as (offset, count).
  std::vector<std::pair<int64_t, int64_t>> ReadLog, WriteLog;
  int32_t Flushes = 0;
  int32_t AccessDepth = 0;
  int32_t TransfersOutsideAccess = 0;
  // Faults: the next operation of the kind fails.
  bool FailNextWrite = false, FailNextFlush = false, FailNextSeek = false;
  // Held byte locks: (handle, offset) -> length.
  std::map<std::pair<int32_t, int64_t>, int64_t> Locks;
};

class TFakeFileSystem : public deziva::ISharedFileRegistry {
 public:
  bool FileExists(const std::string& name, bool) override { return FFiles.count(name) > 0; }
  int32_t OpenFile(const deziva::TSharedFileRequest& request, deziva::TSharedFileGrant& grant) override;
  int32_t CreateFile(const deziva::TSharedFileRequest& request, deziva::TSharedFileGrant& grant) override;
  int32_t CloseFile(deziva::ISharedFile* file, int32_t handle) override;
  int32_t DeleteFile(const std::string& name, bool) override;
  int32_t RenameFile(const std::string& oldName, const std::string& newName, bool) override;

  const deziva::TEngineHooks& Hooks() const override { return FHooks; }

  // The file of that name, created empty when missing.
  TFakeSharedFile& File(const std::string& name);

 private:
  deziva::TEngineHooks FHooks;
  std::map<std::string, std::unique_ptr<TFakeSharedFile>> FFiles;
};

// The table side of the cache and the data file. The engine signature is Signature; passwords
// fit when PasswordCheck equals the header's value.
class TFakeCacheOwner : public deziva::IDataFileOwner {
 public:
  deziva::TErrorNames ErrorNames() const override { return {.DatabaseName = "Db", .TableName = "T"}; }
  bool InTransaction() const override { return Transaction; }
  bool HasWritten() const override { return Written; }
  void SetWritten() override { Written = true; }
  bool ForceBufferFlush() const override { return ForceFlush; }
  bool StrictChangeDetection() const override { return Strict; }
  deziva::TTableFileSettings Settings() const override { return FileSettings; }
  bool IsEncrypted() const override { return Encrypted; }
  // A toy cipher with the real one's shape: whole 8-byte blocks, a tail left as it is.
  void EncryptBuffer(std::span<uint8_t> buffer) override;
  void DecryptBuffer(std::span<uint8_t> buffer) override { EncryptBuffer(buffer); }

  std::array<uint8_t, 16> EngineSignatureDigest() const override;
  void CheckPassword(const std::array<uint8_t, 16>& checkValue) override;
  bool IsInstalledLocale(uint32_t localeId) const override { return localeId == 0 || localeId == 1033; }
  double Now() const override { return Clock; }

  bool Transaction = false, Written = false, ForceFlush = false, Strict = false, Encrypted = false;
  deziva::TTableFileSettings FileSettings;
  std::string Signature = "HGODMU_VJN";
  std::array<uint8_t, 16> PasswordCheck{};
  double Clock = 46000.5;
};

}  // namespace tvtest
