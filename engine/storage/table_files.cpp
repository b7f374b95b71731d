#include "engine/storage/table_files.h"

#include <ctime>

#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_file_registry.h"

namespace deziva {

TTableFilesFactory EngineTableFiles(const TDataEngine& engine, ISharedFileRegistry& registry) {
  return [&engine, &registry](TDataTable& table) -> std::unique_ptr<ITableFiles> {
    return std::make_unique<TTableFiles>(table, registry, TableFileSettingsOf(engine),
                                         engine.EngineSignatureDigest(),
                                         [&engine](uint32_t id) { return engine.IsValidLocaleId(id); });
  };
}

TTableFiles::TTableFiles(TDataTable& table, ISharedFileRegistry& registry, const TTableFileSettings& settings,
                         const TMD5Digest& engineSignatureDigest,
                         std::function<bool(uint32_t)> isInstalledLocale)
    : FTable(table),
      FSettings(settings),
      FSignature(engineSignatureDigest),
      FIsInstalledLocale(std::move(isInstalledLocale)),
      FData(registry, *this) {}

TTableFiles::~TTableFiles() {
  Close();
}

void TTableFiles::Prepare(bool exclusive, bool readOnly) {
  FData.SetName(FTable.DataFileName());
  FData.SetInMemory(FTable.Database().IsMemory());
  FData.SetExclusive(exclusive);
  FData.SetReadOnly(readOnly);
  FData.SetTemporary(FTable.Temporary());
}

bool TTableFiles::Open(bool exclusive, bool readOnly) {
  Prepare(exclusive, readOnly);
  FWritten = false;
  FData.Open();
  return false;
}

void TTableFiles::Close() {
  if (FData.IsOpen()) FData.Close();
}

void TTableFiles::Create(const TTableCreateOptions& options) {
  Prepare(true, false);
  FData.CreateFile();
  try {
    TDataFile::THeaderInfo info;
    info.LocaleID = options.LocaleID;
    info.UserMajorVersion = options.UserMajorVersion;
    info.UserMinorVersion = options.UserMinorVersion;
    info.Encrypted = options.Encrypted;
    info.PasswordCheck = options.PasswordCheck;
    info.Description = options.Description;
    info.IndexPageSize = options.IndexPageSize;
    info.BlobBlockSize = options.BlobBlockSize;
    FData.SetHeaderInfo(info);
    FData.DefineFields(options.Fields);
    FData.WriteHeader(true);
    FData.WriteDescriptors();
    FData.Flush();
  } catch (...) {
    FData.Close();
    throw;
  }
}

void TTableFiles::ReadHeaders(bool verify) {
  FData.ReadHeader();
  if (verify) FData.VerifyHeader();
}

bool TTableFiles::CheckHeadersChanged() {
  if (!FData.IsOpen() || !FData.HeaderChanged()) return false;
  FData.FreeAllBuffers();
  return true;
}

void TTableFiles::FlushBuffers(bool osFlush, bool trim, bool inTransaction) {
  // Inside a transaction nothing reaches the disk: the cache keeps the dirty buffers.
  if (inTransaction || !FData.IsOpen() || FData.GetReadOnly()) return;
  const bool buffers = FData.FlushBuffers(false);
  const bool header = FData.WriteHeader(buffers);
  const bool descriptors = FData.WriteDescriptors();
  if ((buffers || header || descriptors) && osFlush) FData.Flush();
  if (trim) FData.TrimCache();
}

void TTableFiles::DiscardBuffers() {
  if (!FData.IsOpen()) return;
  FData.FreeAllBuffers();
  FData.ReadHeader();
}

TErrorNames TTableFiles::ErrorNames() const {
  return {.DatabaseName = FTable.GetDatabaseName(), .TableName = FTable.DisplayName()};
}

bool TTableFiles::ForceBufferFlush() const {
  return FTable.Database().Session().GetForceBufferFlush();
}

bool TTableFiles::StrictChangeDetection() const {
  return FTable.Database().Session().GetStrictChangeDetection();
}

void TTableFiles::EncryptBuffer(std::span<uint8_t> buffer) {
  const TDataPassword* password = FTable.Password();
  if (password != nullptr && password->Key()) password->Hooks().EncryptBuffer(*password->Key(), buffer);
}

void TTableFiles::DecryptBuffer(std::span<uint8_t> buffer) {
  const TDataPassword* password = FTable.Password();
  if (password != nullptr && password->Key()) password->Hooks().DecryptBuffer(*password->Key(), buffer);
}

void TTableFiles::CheckPassword(const std::array<uint8_t, DigestSize>& checkValue) {
  FTable.CheckPassword(std::span<const uint8_t, 16>(checkValue));
}

bool TTableFiles::IsInstalledLocale(uint32_t localeId) const {
  return FIsInstalledLocale ? FIsInstalledLocale(localeId) : localeId == 0;
}

double TTableFiles::Now() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days since 30 December 1899 (the Unix epoch is day 25,569), in local time.
  return 25569.0 + static_cast<double>(now + local.tm_gmtoff) / 86400.0;
}

}  // namespace deziva
