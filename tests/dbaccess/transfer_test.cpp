// Delimited text and table streams through the components.
#include <gtest/gtest.h>

#include <fstream>

#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "engine/storage/engine_error.h"
#include "platform/dataset/streams.h"
#include "tests/dbaccess/dataset_fixture.h"

namespace tvtest {
namespace {

using dezivadb::TDEZIVATable;
using dezivadb::TTextTransferOptions;

// Every test starts with ten rows in Charges and none in Copy, so a row found in Copy has come
// through the transfer under test.
class TransferTest : public TDataSetTest {
 protected:
  void SetUp() override {
    TDataSetTest::SetUp();
    CreateCharges(TenCharges());
    CreateCharges({}, "Copy");
  }
  std::unique_ptr<TDEZIVATable> Table(const std::string& name) {
    auto table = std::make_unique<TDEZIVATable>(nullptr);
    table->SetDatabaseName("DB");
    table->SetTableName(name);
    return table;
  }
  std::string File(const std::string& name) { return Dir.Path() + "/" + name; }
  // A remote import or export is done by the server, which tells no count.
  int32_t Counted(int32_t local) const { return GetParam() == TDatabasePlace::kRemote ? 0 : local; }
  // Binary mode keeps "\r\n" as written on every platform. The stream is a temporary that closes
  // at the end of the statement, so the file is complete before an import reads it.
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
};

TEST_P(TransferTest, ExportedTextImportsBackIntoAnotherTable) {
  auto charges = Table("Charges");
  charges->Open();
  // Moves to the second record first: the export must still write all ten and then return to Id 2,
  // not to the first row.
  charges->Next();
  TTextTransferOptions options;
  options.FieldNamesFirst = true;
  EXPECT_EQ(charges->ExportTable(File("charges.txt"), options), Counted(10));
  EXPECT_EQ(charges->FieldByName("Id").AsInteger(), 2) << "the position stays";

  // Into a closed table: the component opens a cursor for it.
  auto copy = Table("Copy");
  options.Fields = {"Nope", "Id"};  // ignored: the first line names the fields
  EXPECT_EQ(copy->ImportTable(File("charges.txt"), options), Counted(10));
  EXPECT_FALSE(copy->Active());
  for (int32_t id : {1, 5, 10}) EXPECT_EQ(StoredName(id, "Copy"), StoredName(id)) << id;

  // An export refuses a listed field the table lacks, while an import only skips that column, as
  // the next test shows.
  TTextTransferOptions unknown;
  unknown.Fields = {"Id", "Nope"};
  EXPECT_NE(DbErrorOf([&] { charges->ExportTable(File("bad.txt"), unknown); }), "");
}

TEST_P(TransferTest, AListedFieldTheTableLacksSkipsItsColumn) {
  // The columns match Fields by position: "skip me" falls to Missing and is dropped, 21 goes to Id
  // and "Zed" to Name.
  Write(File("in.txt"), "\"skip me\",21,\"Zed\"\r\n\"and me\",22,\"Yan\"\r\n");
  auto copy = Table("Copy");
  copy->Open();
  TTextTransferOptions options;
  options.Fields = {"Missing", "Id", "Name"};
  EXPECT_EQ(copy->ImportTable(File("in.txt"), options), Counted(2));
  EXPECT_EQ(copy->RecordCount(), 2) << "an open dataset shows the imported rows";
  EXPECT_EQ(StoredName(21, "Copy"), "Zed");
  EXPECT_EQ(StoredName(22, "Copy"), "Yan");
}

TEST_P(TransferTest, AStreamCarriesOnlyTheRecordsThroughTheFilter) {
  auto charges = Table("Charges");
  charges->SetFilterText("Category = 'Rent'");
  charges->SetFiltered(true);
  charges->Open();
  tvds::TMemoryStream stream;
  // Saving has to replace this text, since the load below must find a table stream.
  stream.WriteText("old content that goes");
  charges->SaveToStream(stream);

  auto copy = Table("Copy");
  copy->Open();
  copy->LoadFromStream(stream);
  EXPECT_EQ(Walk(*copy, true), (std::vector<int32_t>{3, 6, 9}));

  // A refused load must leave the open table as it was, so the walk still gives 3, 6 and 9.
  tvds::TMemoryStream junk;
  junk.WriteText("not a table stream");
  EXPECT_NE(DbErrorOf([&] { copy->LoadFromStream(junk); }), "");
  EXPECT_EQ(Walk(*copy, true), (std::vector<int32_t>{3, 6, 9}));
}

// A query transfers its result through its own cursor, and only while it is open.
TEST_P(TransferTest, AQueryTransfersItsOpenResult) {
  dezivadb::TDEZIVAQuery query(nullptr);
  query.SetDatabaseName("DB");
  query.SetSQL("SELECT Id, Name FROM Charges WHERE Category = 'Rent'");
  EXPECT_EQ(DbErrorOf([&] { query.ExportTable(File("rent.txt")); }),
            "Cannot perform this operation on a closed dataset");
  query.Open();
  std::vector<int32_t> progress;
  // The percentages are collected during the export; at least one call must come and the last must
  // say 100, in both places.
  query.OnExportProgress = [&](int32_t percent) { progress.push_back(percent); };
  EXPECT_EQ(query.ExportTable(File("rent.txt")), Counted(3));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);

  auto copy = Table("Copy");
  TTextTransferOptions options;
  // The export ran without options, so the import names the two columns itself, in the order of
  // the SELECT.
  options.Fields = {"Id", "Name"};
  EXPECT_EQ(copy->ImportTable(File("rent.txt"), options), Counted(3));
  EXPECT_EQ(StoredName(6, "Copy"), StoredName(6));
}

INSTANTIATE_TEST_SUITE_P(Places, TransferTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
