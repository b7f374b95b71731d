#pragma once
// Datasets over tables made through the engine: a test table component (a TDEZIVADBDataSet that
// opens a cursor on a named table of its database), the database "DB" of the default session, and
// a "Charges" table filled through a plain cursor.
//
// The fixture takes where the database lives as its parameter: kLocal, a folder of the local
// engine; kRemote, the loopback server's database (the tables are made in the server's folder).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/database_component.h"
#include "dbaccess/dataset.h"
#include "dbaccess/session_component.h"
#include "engine/cursor/cursor.h"
#include "engine/storage/field_types.h"
#include "tests/dbaccess/dbaccess_fixture.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/loopback_server.h"

namespace tvtest {

// A table component for tests: the cursor opens TableName of the dataset's database, with the
// index named IndexName current.
class TTestTable : public dezivadb::TDEZIVADBDataSet {
 public:
  using dezivadb::TDEZIVADBDataSet::TDEZIVADBDataSet;
  ~TTestTable() override { DestroyDataSet(); }
  std::string TableName;
  std::string IndexName;
  bool ReadOnlyOpen = false;
  using dezivadb::TDEZIVADataSet::Cursor;

 protected:
  dezivadb::TCursorHandle CreateHandle() override {
    auto cursor = std::make_unique<deziva::TDataCursor>(*Database()->Handle());
    cursor->SetTableName(TableName);
    cursor->ReadOnly = ReadOnlyOpen;
    cursor->Open();
    if (!IndexName.empty()) cursor->SetIndexName(IndexName);
    return dezivadb::TCursorHandle::Owned(std::move(cursor));
  }
};

enum class TDatabasePlace { kLocal, kRemote };

inline std::string PlaceName(const testing::TestParamInfo<TDatabasePlace>& info) {
  return info.param == TDatabasePlace::kLocal ? "Local" : "Remote";
}

// One charge row: Id (primary key), Name (index "ByName", case-insensitive), Category (index
// "ByCategory"), Amount (float), Notes (memo).
struct TChargeRow {
  int32_t Id;
  std::string Name;
  std::string Category;
  double Amount;
  std::string Notes;
};

class TDataSetTest : public TComponentTest, public testing::WithParamInterface<TDatabasePlace> {
 protected:
  void SetUp() override {
    // Canned results and restructured tables are built in the private folder: keep it in the
    // test's own folder, not the current one.
    Default().SetPrivateDir(Dir.Path());
    if (GetParam() == TDatabasePlace::kRemote) {
      FServer = std::make_unique<TLoopbackServer>();
      dezivadb::TDEZIVASession& session = Default();
      session.SetSessionType(dezivadb::TSessionType::stRemote);
      session.SetRemotePort(FServer->Port());
      session.SetRemoteUser("abc");
      session.SetRemotePassword("hello");
      Database.SetRemoteDatabase("DB");
    } else {
      Database.SetDirectory(Dir.Path());
    }
    Database.SetDatabaseName("DB");
    Database.Open();
  }

  // Where the tables are made: the local database, or the server's.
  deziva::TDataDirectory& TableDirectory() {
    return FServer ? FServer->Local().Database() : *Database.Handle();
  }

  // The folder holding the tables (the server's folder for the remote form; the server runs on
  // this machine).
  std::string TableFolder() const { return FServer ? FServer->Local().Path() : Dir.Path(); }

  void CreateCharges(const std::vector<TChargeRow>& rows, const std::string& name = "Charges") {
    TTableSpec spec;
    spec.Fields = {{"Id", deziva::ftInteger},
                   {"Name", deziva::ftString, 30},
                   {"Category", deziva::ftString, 10},
                   {"Amount", deziva::ftFloat},
                   {"Notes", deziva::ftBlob, 0, deziva::fstMemo}};
    spec.Primary = {"", {"Id"}, true};
    spec.Secondary = {{"ByName", {"Name"}, false, true}, {"ByCategory", {"Category", "Amount"}}};
    CreateTableIn(TableDirectory(), name, spec);
    for (const TChargeRow& row : rows) AppendCharge(row, name);
  }

  void AppendCharge(const TChargeRow& row, const std::string& name = "Charges") {
    deziva::TDataCursor cursor(TableDirectory());
    cursor.SetTableName(name);
    cursor.Open();
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitRecord(record);
    PutInteger(cursor, record, "Id", row.Id);
    PutString(cursor, record, "Name", row.Name);
    if (!row.Category.empty()) PutString(cursor, record, "Category", row.Category);
    uint8_t amount[8];
    std::memcpy(amount, &row.Amount, 8);
    cursor.PutField(4, record, amount);
    if (!row.Notes.empty()) {
      cursor.OpenBlob(5, record, true, false, false, deziva::BlobModeReadWrite);
      cursor.PutBlob(5, record, false, {reinterpret_cast<const uint8_t*>(row.Notes.data()), row.Notes.size()},
                     0);
    }
    cursor.AppendRecord(record);
  }

  // The stored name of row `id` ("" when there is none), read through a plain cursor.
  std::string StoredName(int32_t id, const std::string& name = "Charges") {
    deziva::TDataCursor cursor(TableDirectory());
    cursor.SetTableName(name);
    cursor.Open();
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0)
      if (GetInteger(cursor, record, "Id") == id) return GetString(cursor, record, "Name").value_or("");
    return "";
  }

  std::unique_ptr<TTestTable> NewTable(const std::string& name = "Charges", const std::string& index = "") {
    auto table = std::make_unique<TTestTable>(nullptr);
    table->SetDatabaseName("DB");
    table->TableName = name;
    table->IndexName = index;
    return table;
  }

  // The Id values the dataset shows from its position to the end (forward) or the start.
  static std::vector<int32_t> Walk(tvds::TDataSet& ds, bool forward) {
    std::vector<int32_t> ids;
    if (forward) {
      for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("Id").AsInteger());
    } else {
      for (ds.Last(); !ds.Bof(); ds.Prior()) ids.push_back(ds.FieldByName("Id").AsInteger());
    }
    return ids;
  }

  // A database "DB" on the same folder, bound to another session (for two-session tests).
  void OpenDatabaseIn(dezivadb::TDEZIVASession& session) {
    FOther = std::make_unique<dezivadb::TDEZIVADatabase>(nullptr);
    FOther->SetSessionName(session.SessionName());
    FOther->SetDatabaseName("DB");
    FOther->SetDirectory(Dir.Path());
    FOther->Open();
  }

  dezivadb::TDEZIVADatabase Database{nullptr};

 private:
  std::unique_ptr<TLoopbackServer> FServer;
  std::unique_ptr<dezivadb::TDEZIVADatabase> FOther;
};

// Ten charges: ids 1..10, every third one "Rent", amounts 50, 100, ... 500.
inline std::vector<TChargeRow> TenCharges() {
  static const char* names[] = {"Smith", "Jones",  "Brown",   "Taylor", "Wilson",
                                "Evans", "Thomas", "Roberts", "Walker", "Wright"};
  std::vector<TChargeRow> rows;
  for (int32_t i = 1; i <= 10; ++i)
    rows.push_back({i, names[i - 1], i % 3 == 0 ? "Rent" : "Fee", 50.0 * i, i == 1 ? "first note" : ""});
  return rows;
}

}  // namespace tvtest
