#pragma once
// TTableFiles: the files of one TDataTable over the engine's file layers. It owns the table's data
// file (TDataFile) and answers the data file's questions about its table (owner interface): error
// names, transaction state, session settings, the password check and the table's cipher.
//
// The index and BLOB files join here as their layers land; until then a table has its data file
// only, Open reports no index recreation and flushing covers the data file.
//
// Thread-safety: used by its table's session thread only. Raises what the data file raises.

#include <functional>
#include <memory>

#include "engine/storage/data_file.h"
#include "engine/storage/table.h"

namespace deziva {

class TTableFiles : public ITableFiles, public IDataFileOwner {
 public:
  // REQUIRES: table and registry outlive this object.
  TTableFiles(TDataTable& table, ISharedFileRegistry& registry, const TTableFileSettings& settings,
              const TMD5Digest& engineSignatureDigest,
              std::function<bool(uint32_t)> isInstalledLocale = nullptr);
  ~TTableFiles() override;

  // ---- ITableFiles
  bool Open(bool exclusive, bool readOnly) override;
  void Close() override;
  void Create(const TTableCreateOptions& options) override;
  bool IsReadOnly() const override { return FData.GetReadOnly(); }
  bool IsMediaReadOnly() const override { return FData.GetReadOnlyByAttribute(); }
  void ReadHeaders(bool verify) override;
  bool CheckHeadersChanged() override;
  void FlushBuffers(bool osFlush, bool trim, bool inTransaction) override;
  void DiscardBuffers() override;
  bool LockDataRange(bool lock, int64_t offset, int64_t length) override {
    return FData.LockRange(lock, offset, length);
  }

  // ---- IDataFileOwner
  TErrorNames ErrorNames() const override;
  bool InTransaction() const override { return FTable.InTransaction(); }
  bool HasWritten() const override { return FWritten; }
  void SetWritten() override { FWritten = true; }
  bool ForceBufferFlush() const override;
  bool StrictChangeDetection() const override;
  TTableFileSettings Settings() const override { return FSettings; }
  bool IsEncrypted() const override { return FData.IsEncrypted(); }
  void EncryptBuffer(std::span<uint8_t> buffer) override;
  void DecryptBuffer(std::span<uint8_t> buffer) override;
  std::array<uint8_t, DigestSize> EngineSignatureDigest() const override { return FSignature; }
  void CheckPassword(const std::array<uint8_t, DigestSize>& checkValue) override;
  bool IsInstalledLocale(uint32_t localeId) const override;
  double Now() const override;

  TDataFile& DataFile() { return FData; }

 private:
  void Prepare(bool exclusive, bool readOnly);

  TDataTable& FTable;
  TTableFileSettings FSettings;
  TMD5Digest FSignature;
  std::function<bool(uint32_t)> FIsInstalledLocale;
  TDataFile FData;
  bool FWritten = false;
};

class TDataEngine;

// The table files of the engine's tables: its buffer settings and geometry, its signature and
// its locales. REQUIRES: the engine has started and outlives the tables.
TTableFilesFactory EngineTableFiles(const TDataEngine& engine, ISharedFileRegistry& registry);

}  // namespace deziva
