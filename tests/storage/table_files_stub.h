#pragma once
// A small stand-in for the data, index and BLOB file layers: real files through the engine file
// handles, a 512-byte data header with the change counter at 0, the record count at 41 and the
// password check at 173, and "records" that are only a count kept in memory until a flush writes
// the header. Enough to drive tables, locks and transactions across processes.

#include <array>
#include <span>

#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/table.h"

namespace tvtest {

class TStubTableFiles : public deziva::ITableFiles {
 public:
  TStubTableFiles(deziva::TDataTable& table, deziva::ISharedFileRegistry& files)
      : FTable(table), FData(files), FIndex(files) {}

  bool Open(bool exclusive, bool readOnly) override {
    Prepare(exclusive, readOnly);
    FData.Open();
    ReadHeader();
    if (FHeader[deziva::data_header_offset::Encrypted] != 0)
      FTable.CheckPassword(
          std::span<const uint8_t, 16>(FHeader.data() + deziva::data_header_offset::PasswordCheck, 16));
    bool recreated = false;
    try {
      FIndex.Open();
    } catch (const deziva::EDEZIVAEngineError& e) {
      if (e.ErrorCode() != deziva::DEZIVA_OSENOENT) throw;
      FIndex.CreateFile();
      recreated = true;
    }
    return recreated;
  }
  void Close() override {
    FIndex.Close();
    FData.Close();
  }
  void Create(const deziva::TTableCreateOptions& options) override {
    Prepare(true, false);
    FHeader.fill(0);
    FHeader[deziva::data_header_offset::Encrypted] = options.Encrypted ? 1 : 0;
    std::copy(options.PasswordCheck.begin(), options.PasswordCheck.end(),
              FHeader.begin() + deziva::data_header_offset::PasswordCheck);
    FData.CreateFile();
    WriteHeader();
    FIndex.CreateFile();
  }
  bool IsReadOnly() const override { return FData.GetReadOnly(); }
  bool IsMediaReadOnly() const override { return false; }
  void ReadHeaders(bool) override { ReadHeader(); }
  bool CheckHeadersChanged() override {
    std::array<uint8_t, 4> counter{};
    {
      deziva::TAccessGuard access(FData);
      FData.SeekTo(0, deziva::DEZIVA_READERR);
      FData.Read(counter);
    }
    if (deziva::GetLE<uint32_t>(counter, 0) == ChangeCount()) return false;
    ReadHeader();
    FPending = 0;
    return true;
  }
  void FlushFiles(const deziva::TFlushRequest& request) override {
    if (request.InTransaction || FPending == 0) return;
    deziva::PutLE<int32_t>(FHeader, deziva::data_header_offset::RecordCount, RecordCount());
    FPending = 0;
    deziva::PutLE<uint32_t>(FHeader, 0, ChangeCount() + 1);
    WriteHeader();
  }
  void DiscardBuffers() override {
    FPending = 0;
    ReadHeader();
  }
  bool LockDataRange(bool lock, int64_t offset, int64_t length) override {
    return FData.LockRange(lock, offset, length);
  }

  // The "records": a count in the header plus appends not yet written.
  void Append() { ++FPending; }
  int32_t RecordCount() const {
    return deziva::GetLE<int32_t>(FHeader, deziva::data_header_offset::RecordCount) + FPending;
  }
  uint32_t ChangeCount() const { return deziva::GetLE<uint32_t>(FHeader, 0); }

 private:
  void Prepare(bool exclusive, bool readOnly) {
    FData.SetName(FTable.DataFileName());
    FIndex.SetName(FTable.IndexFileName());
    for (deziva::TEngineFile* file : {&FData, &FIndex}) {
      file->SetInMemory(FTable.Database().IsMemory());
      file->SetExclusive(exclusive);
      file->SetReadOnly(readOnly);
    }
  }
  void ReadHeader() {
    deziva::TAccessGuard access(FData);
    FData.SeekTo(0, deziva::DEZIVA_READERR);
    FData.Read(FHeader);
  }
  void WriteHeader() {
    deziva::TAccessGuard access(FData);
    FData.SeekTo(0, deziva::DEZIVA_WRITEERR);
    FData.Write(FHeader);
  }

  deziva::TDataTable& FTable;
  deziva::TEngineFile FData;
  deziva::TEngineFile FIndex;
  std::array<uint8_t, deziva::DataHeaderSize> FHeader{};
  int32_t FPending = 0;
};

}  // namespace tvtest
