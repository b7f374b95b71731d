// Alter table on its three paths (descriptive update, index rebuild, full rebuild), the data-lost
// reports and their answers, the backups, a move of the new files from another file system, and a
// failing swap; with them the create request whose field numbers are not 1..n and the record
// buffers of an open cursor whose field list changes.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table.h"
#include "platform/os/os_seam.h"
#include "tests/cursor/table_check.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/fault_files.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::ErrorOf;
namespace fs = std::filesystem;

namespace {

// Counts from 1, as field numbers do. It holds for the structure SetUp creates; Rows looks the
// number up by name instead, because some tests remove the field before Memo.
constexpr int32_t MemoPosition = 3;

// One record as the tests compare it. Only Amount tells null from a value: Rows reads a null Name
// as "" and a record without a memo as an empty Memo.
struct TRow {
  std::string Name;
  std::optional<int32_t> Amount;
  std::string Memo;
  bool operator==(const TRow&) const = default;
};

// One call of the data-lost callback; Reports keeps them in the order they came.
struct TReport {
  TDataLossCause Cause;
  std::string Context;
  bool operator==(const TReport&) const = default;
};

// A test takes Request(), changes it and hands it to Alter, which adds each data-lost call to
// Reports and answers from Continue and StopAskingAt. The outcome is then compared through Rows
// for the contents, or through TableFiles and Folder where the bytes or the set of files must stay
// the same.
class TableAlterTest : public tvtest::TCursorTest {
 protected:
  tvtest::TTempDir Private;
  std::vector<TReport> Reports;
  // The answer to each report: continue, and stop asking from this report on (0: never).
  bool Continue = true;
  size_t StopAskingAt = 0;

  void SetUp() override {
    // Set before any alter runs, since the full rebuild tests expect to find this folder empty
    // again afterwards.
    Db.Session().SetPrivateDir(Private.Path());
    // T(Name string 20, Amount integer, Memo): RecordID primary, "ByAmount" non-unique.
    tvtest::TTableSpec spec;
    spec.Fields = {{"Name", ftString, 20}, {"Amount", ftInteger}, {"Memo", ftBlob, 0, fstMemo}};
    spec.Secondary = {{"ByAmount", {"Amount"}, false}};
    Db.CreateTable("T", spec);
    auto cursor = Db.OpenCursor("T", true);
    // Appended to an empty table, so the rows become records 1 to 4 in this order; the full-text
    // searches rely on these numbers.
    for (const TRow& row : InitialRows()) {
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      cursor->InitRecord(record);
      tvtest::PutString(*cursor, record, "Name", row.Name);
      // A null Amount is not put at all, so the field stays as InitRecord left it and reads back
      // as null.
      if (row.Amount) tvtest::PutInteger(*cursor, record, "Amount", *row.Amount);
      if (!row.Memo.empty()) {
        cursor->OpenBlob(MemoPosition, record, true, false, false, BlobModeReadWrite);
        cursor->PutBlob(
            MemoPosition, record, false,
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(row.Memo.data()), row.Memo.size()), 0);
      }
      cursor->AppendRecord(record);
    }
  }

  // Chosen for the alters: "Abcdefgh" is longer than five characters, B and C share Amount 2 and
  // so break a unique index, and D has a null for the auto-increment to number.
  static std::vector<TRow> InitialRows() {
    return {
        {"Abcdefgh", 1, "memo one"}, {"B", 2, ""}, {"C", 2, std::string(2000, 'c')}, {"D", std::nullopt, ""}};
  }

  // The table's structure as a request, to be changed by the test.
  TTableCreateRequest Request() {
    // Lives only within this call, so it is gone before Alter opens T exclusively.
    auto cursor = Db.OpenCursor("T", true);
    TDataTable& table = *cursor->Table();
    TTableCreateRequest request;
    TTableDefinition& d = request.Definition;
    // The descriptors keep their field numbers, so a test that erases Amount asks for fields
    // numbered 1 and 3.
    for (int32_t i = 1; i <= table.GetFieldCount(); ++i) d.Fields.push_back(*table.GetFieldDesc(i));
    d.SecondaryCount = cursor->SecondaryIndexCount();
    // Slot 0 is the primary index, hence the inclusive bound: with ByAmount alone, slots 0 and 1
    // are copied and slot 2 is the next free one.
    for (int slot = 0; slot <= d.SecondaryCount; ++slot) d.Indexes[size_t(slot)] = table.GetIndexDesc(slot);
    // Lies outside the slots of the loop, so it needs its own copy; without it the request would
    // not carry the full-text fields.
    d.Indexes[FullTextIndexSlot] = table.GetIndexDesc(FullTextIndexSlot);
    const TDataHeader& header = table.GetDataHeader();
    // These settings are carried over unchanged, so that the request differs from T only in what
    // the test changes.
    d.LocaleID = header.LocaleID;
    d.IndexPageSize = uint32_t(header.IndexPageSize);
    d.BlobBlockSize = uint32_t(header.BlobBlockSize);
    request.Description = header.Description;
    return request;
  }

  // Returns the error code, 0 when nothing was thrown. An alter stopped by Continue = false also
  // gives 0, so such tests must look at the files or rows as well. The request is a copy, so the
  // caller can go on changing its own.
  uint16_t Alter(TTableCreateRequest request, bool noBackup = true) {
    TDataCursor cursor(Db.Database());
    cursor.SetTableName("T");
    cursor.Exclusive = true;
    cursor.SetDataLostCallback(
        [&](TDataLossCause cause, const std::string& context, bool& stopAsking, bool& continueWork) {
          Reports.push_back({cause, context});
          continueWork = Continue;
          // The report is already counted here: with StopAskingAt = 2 the first call sees size 1
          // and asks on, the second sees 2 and ends the asking.
          if (StopAskingAt != 0 && Reports.size() >= StopAskingAt) stopAsking = true;
        });
    return ErrorOf([&] { cursor.AlterTable(request, noBackup); });
  }

  // Reads the live records back, and checks the table and its index keys on the way, so a test
  // comparing rows also covers the indexes.
  std::vector<TRow> Rows() {
    auto cursor = Db.OpenCursor("T", true);
    EXPECT_EQ(tvtest::CheckTable(*cursor), "");
    EXPECT_EQ(tvtest::CheckIndexKeys(*cursor), "");
    std::vector<TRow> rows;
    const bool hasAmount = cursor->FieldExists("Amount");
    const int32_t memo = cursor->FieldExists("Memo") ? cursor->FieldDefByName("Memo").FieldNumber : 0;
    // Title is the name the field gets in the renaming test.
    const std::string name = cursor->FieldExists("Name") ? "Name" : "Title";
    for (int32_t n : tvtest::LiveRecords(*cursor)) {
      cursor->ReadPhysicalRecord(n);
      // A copy, so opening and freeing the blob below works on this buffer and not on the cursor's
      // current record.
      std::vector<uint8_t> record = cursor->CurrentRecord();
      TRow row;
      row.Name = tvtest::GetString(*cursor, record, name).value_or("");
      if (hasAmount) row.Amount = tvtest::GetInteger(*cursor, record, "Amount");
      if (memo != 0) {
        // OpenBlob returns the length, which must size the string before GetBlob fills it; a
        // record without a memo gives 0.
        row.Memo.resize(cursor->OpenBlob(memo, record));
        cursor->GetBlob(memo, record, false,
                        std::span<uint8_t>(reinterpret_cast<uint8_t*>(row.Memo.data()), row.Memo.size()), 0);
        cursor->FreeBlob(memo, record);
      }
      rows.push_back(row);
    }
    return rows;
  }

  bool Verifies() { return tvtest::VerifiesClean(Db.Database(), "T"); }

  // Whole contents in the order data, index, blob; tests address them as 0, 1 and 2.
  std::vector<std::vector<uint8_t>> TableFiles() const {
    std::vector<std::vector<uint8_t>> files;
    for (const char* extension : {".dat", ".idx", ".blb"})
      files.push_back(tvtest::ReadFileBytes(Db.Path() + "/T" + extension));
    return files;
  }

  std::set<std::string> Folder(const std::string& path) const {
    std::set<std::string> names;
    // The database lock file stays in a folder once a database was opened there.
    for (const auto& entry : fs::directory_iterator(path))
      if (entry.path().filename() != "deziva.lck") names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(TableAlterTest, RenamingAFieldRewritesNoRecordAndNoIndex) {
  const auto before = TableFiles();
  const auto folder = Folder(Db.Path());
  TTableCreateRequest request = Request();
  request.Definition.Fields[0].Name = "Title";
  request.Description = "renamed";
  ASSERT_EQ(Alter(request), 0);
  const auto after = TableFiles();
  // The field name is stored ahead of the records, so the data file is compared only from the
  // first record of a three-field table on.
  const uint64_t records = DataFirstRecordOffset(3);
  EXPECT_EQ(std::vector<uint8_t>(after[0].begin() + int64_t(records), after[0].end()),
            std::vector<uint8_t>(before[0].begin() + int64_t(records), before[0].end()));
  // Only the pages are compared; what precedes the first one may change. The blob file must match
  // in full.
  EXPECT_EQ(std::vector<uint8_t>(after[1].begin() + int64_t(FirstIndexPageOffset), after[1].end()),
            std::vector<uint8_t>(before[1].begin() + int64_t(FirstIndexPageOffset), before[1].end()));
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(Folder(Db.Path()), folder);
  EXPECT_TRUE(Reports.empty());
  auto cursor = Db.OpenCursor("T", true);
  EXPECT_TRUE(cursor->FieldExists("Title"));
  EXPECT_EQ(cursor->GetTableDescription(), "renamed");
}

TEST_F(TableAlterTest, UniqueIndexOverDuplicatesReportsEachLaterDuplicate) {
  TTableCreateRequest request = Request();
  TIndexDescriptor unique;
  unique.SetName("UAmount");
  unique.SetFlag(index_desc_offset::Unique, 1);
  unique.SetFieldNumber(0, 2);
  // The new descriptor and the raised count belong together: slot 2 is used only if SecondaryCount
  // reaches it. Its single key field is number 2, Amount.
  request.Definition.Indexes[2] = unique;
  request.Definition.SecondaryCount = 2;
  const auto data = TableFiles()[0];
  ASSERT_EQ(Alter(request), 0);
  // The Amounts are 1, 2, 2 and null. Only the second 2 collides, so there is one report and C, at
  // position 2 of the rows, is dropped.
  EXPECT_EQ(Reports, (std::vector<TReport>{{dlKeyViolation, "UAmount"}}));
  std::vector<TRow> expected = InitialRows();
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(Rows(), expected);
  EXPECT_TRUE(Verifies());
  EXPECT_FALSE(fs::exists(Db.Path() + "/T.ibk"));
}

TEST_F(TableAlterTest, StoppedIndexRebuildLeavesTheTableAsItWas) {
  TTableCreateRequest request = Request();
  TIndexDescriptor unique;
  unique.SetName("UAmount");
  unique.SetFlag(index_desc_offset::Unique, 1);
  unique.SetFieldNumber(0, 2);
  request.Definition.Indexes[2] = unique;
  request.Definition.SecondaryCount = 2;
  const auto before = TableFiles();
  const auto folder = Folder(Db.Path());
  // The first report is answered with stop, so exactly one arrives and the three files must stay
  // equal byte for byte.
  Continue = false;
  ASSERT_EQ(Alter(request), 0);
  EXPECT_EQ(Reports.size(), 1u);
  EXPECT_EQ(TableFiles(), before);
  EXPECT_EQ(Folder(Db.Path()), folder);
  EXPECT_EQ(Rows(), InitialRows());
}

TEST_F(TableAlterTest, RemovingAFieldReportsEachRecordUntilStopAsking) {
  TTableCreateRequest request = Request();
  request.Definition.Fields.erase(request.Definition.Fields.begin() + 1);
  // ByAmount has Amount as its only key field, so it has to leave the request together with the
  // field.
  request.Definition.SecondaryCount = 0;
  StopAskingAt = 2;
  ASSERT_EQ(Alter(request), 0);
  // Four records lose the field but only two reports come: after stopAsking the remaining records
  // are converted without a question, and the alter still completes.
  EXPECT_EQ(Reports, (std::vector<TReport>{{dlFieldDeletion, "Amount"}, {dlFieldDeletion, "Amount"}}));
  std::vector<TRow> expected = InitialRows();
  for (TRow& row : expected) row.Amount.reset();
  EXPECT_EQ(Rows(), expected);
  EXPECT_TRUE(Verifies());
}

TEST_F(TableAlterTest, ShorterStringsAreCutWithoutAReport) {
  TTableCreateRequest request = Request();
  request.Definition.Fields[0].Size = 5;
  ASSERT_EQ(Alter(request), 0);
  EXPECT_TRUE(Reports.empty());
  std::vector<TRow> expected = InitialRows();
  // Only "Abcdefgh" exceeds the new size of 5; the other names fit and stay as they are.
  expected[0].Name = "Abcde";
  EXPECT_EQ(Rows(), expected);
  EXPECT_TRUE(Verifies());
}

TEST_F(TableAlterTest, IntegerBecomingAutoIncrementKeepsValuesAndNumbersNulls) {
  TTableCreateRequest request = Request();
  request.Definition.Fields[1].SubType = fstAutoInc;
  ASSERT_EQ(Alter(request), 0);
  std::vector<TRow> expected = InitialRows();
  // The existing values 1, 2 and 2 are kept, and the null gets the number after the highest, 3.
  expected[3].Amount = 3;
  EXPECT_EQ(Rows(), expected);
  EXPECT_TRUE(Verifies());
}

TEST_F(TableAlterTest, FullRebuildKeepsBackupsUnlessNoBackup) {
  // The order matters: the second round starts with the backups of the first in the folder and
  // expects them gone.
  for (const bool noBackup : {false, true}) {
    SCOPED_TRACE(noBackup ? "no backup" : "backup");
    const auto before = TableFiles();
    TTableCreateRequest request = Request();
    // Each round needs a size that differs from the current one to cause a rebuild: 20 to 25, then
    // 25 to 30.
    request.Definition.Fields[0].Size = uint16_t(noBackup ? 30 : 25);
    ASSERT_EQ(Alter(request, noBackup), 0);
    for (const char* backup : {"/T.dbk", "/T.ibk", "/T.bbk"})
      EXPECT_EQ(fs::exists(Db.Path() + backup), !noBackup);
    if (!noBackup) {
      EXPECT_EQ(tvtest::ReadFileBytes(Db.Path() + "/T.dbk"), before[0]);
    }
    EXPECT_EQ(Rows(), InitialRows());
    EXPECT_TRUE(Folder(Private.Path()).empty());
  }
}

TEST_F(TableAlterTest, StoppedFullRebuildLeavesTheTableAndNoTemporaryTable) {
  const auto before = TableFiles();
  const auto folder = Folder(Db.Path());
  TTableCreateRequest request = Request();
  request.Definition.Fields.erase(request.Definition.Fields.begin() + 1);
  request.Definition.SecondaryCount = 0;
  Continue = false;
  // Backups are requested here, so the unchanged folder listing also shows that a stopped alter
  // leaves none behind.
  ASSERT_EQ(Alter(request, false), 0);
  EXPECT_EQ(Reports.size(), 1u);
  EXPECT_EQ(TableFiles(), before);
  EXPECT_EQ(Folder(Db.Path()), folder);
  // The message is built only when the expectation fails, that is when the set has a first element
  // to dereference.
  EXPECT_TRUE(Folder(Private.Path()).empty()) << *Folder(Private.Path()).begin();
}

// Renames out of the private folder fail as they do across file systems.
class TOtherFileSystem final : public tvos::IOSSeam {
 public:
  // Installing returns the seam that was active, which the destructor puts back; instances must
  // therefore be destroyed in reverse order of creation.
  explicit TOtherFileSystem(std::string folder) : FFolder(std::move(folder)) {
    FOld = tvos::InstallOSSeam(this);
  }
  ~TOtherFileSystem() override { tvos::InstallOSSeam(FOld); }
  int BeforeRename(const std::string& oldName, const std::string&) override {
    // A non-zero result is the errno the rename fails with. Only the old name is tested, so
    // renames that start in the database folder go through.
    return oldName.rfind(FFolder, 0) == 0 ? EXDEV : 0;
  }

 private:
  std::string FFolder;
  tvos::IOSSeam* FOld = nullptr;
};

TEST_F(TableAlterTest, NewFilesOnAnotherFileSystemAreCopiedIn) {
  TTableCreateRequest request = Request();
  request.Definition.Fields[0].Size = 30;
  {
    // The scope ends the simulated failure before the rows are read and the folders listed.
    const TOtherFileSystem otherFileSystem(Private.Path());
    ASSERT_EQ(Alter(request), 0);
  }
  EXPECT_EQ(Rows(), InitialRows());
  EXPECT_TRUE(Verifies());
  EXPECT_TRUE(Folder(Private.Path()).empty());
  for (const std::string& name : Folder(Db.Path())) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_F(TableAlterTest, FailedSwapLeavesTheOldTable) {
  const auto before = TableFiles();
  // Fails the first rename, then the second, and so on, until an alter needs fewer than n renames.
  // In that round nothing was made to fail, so it must succeed, and the loop ends.
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE("delete or rename " + std::to_string(n));
    TTableCreateRequest request = Request();
    request.Definition.Fields[0].Size = 30;
    uint16_t error = 0;
    int64_t renames = 0;
    {
      tvtest::TFaultFiles faults;
      faults.FailCall(tvtest::TFileCall::Rename, n, false, EACCES);
      error = Alter(request);
      // Read inside the scope, as the counter goes away with the fault object; the checks below
      // then run without faults.
      renames = faults.Calls(tvtest::TFileCall::Rename);
    }
    if (renames < n) {
      EXPECT_EQ(error, 0);
      break;
    }
    // A failed rename does not have to fail the alter; the old files are required only when an
    // error was reported.
    if (error != 0) {
      EXPECT_EQ(TableFiles(), before);
      EXPECT_EQ(Rows(), InitialRows());
    }
    // Bounds the loop in case the number of renames keeps up with n.
    ASSERT_LT(n, 30);
  }
  EXPECT_EQ(Rows(), InitialRows());
  auto cursor = Db.OpenCursor("T", true);
  EXPECT_EQ(cursor->FieldDefByName("Name").Size, 30);
}

TEST_F(TableAlterTest, CreateRequestWithFieldNumbersNotOneToN) {
  TDataCursor cursor(Db.Database());
  cursor.SetTableName("N");
  cursor.Exclusive = true;
  TTableCreateRequest request;
  TFieldDesc a;
  a.FieldNumber = 5;
  a.Name = "A";
  a.FieldType = ftInteger;
  // Copied from A, so B is an integer too and only number and name differ.
  TFieldDesc b = a;
  b.FieldNumber = 9;
  b.Name = "B";
  request.Definition.Fields = {a, b};
  request.Definition.SecondaryCount = 1;
  request.Definition.Indexes[1].SetName("ByB");
  // The key refers to the field by its number in the request, 9, not by its position. Creation
  // renumbers 5 and 9 to 1 and 2, and the index must follow to 2.
  request.Definition.Indexes[1].SetFieldNumber(0, 9);
  ASSERT_EQ(ErrorOf([&] { cursor.CreateTable(request); }), 0);
  auto open = Db.OpenCursor("N", true);
  EXPECT_EQ(open->FieldDefByName("B").FieldNumber, 2);
  EXPECT_EQ(open->Table()->GetIndexDesc(1).GetFieldNumber(0), 2);
  std::vector<uint8_t> record(open->RecordSize(), 0);
  open->InitRecord(record);
  // A stays unset; the key check below would show an index built over the wrong field.
  tvtest::PutInteger(*open, record, "B", 7);
  open->AppendRecord(record);
  EXPECT_EQ(tvtest::CheckIndexKeys(*open), "");
}

TEST_F(TableAlterTest, RecordBuffersFollowANewFieldListOfAnOpenCursor) {
  auto cursor = Db.OpenCursor("T", true);
  std::vector<TFieldDesc> list;
  for (int32_t i = 1; i <= cursor->FieldCount(); ++i) list.push_back(cursor->FieldDefByNumber(i));
  TFieldDesc computed;
  // Follows the three stored fields, keeping the numbers of the list 1 to 4.
  computed.FieldNumber = 4;
  computed.Name = "Twice";
  computed.FieldType = ftInteger;
  computed.Computed = true;
  list.push_back(computed);
  const size_t before = cursor->RecordSize();
  cursor->SetFieldDefinitions(list);
  EXPECT_GT(cursor->RecordSize(), before);
  // All four buffers must take the new size, since record data is addressed by the new field list
  // as soon as it is set.
  for (std::vector<uint8_t>* buffer :
       {&cursor->CurrentRecord(), &cursor->OldRecord(), &cursor->NewRecord(), &cursor->ScratchRecord()})
    EXPECT_EQ(buffer->size(), cursor->RecordSize());
}

}  // namespace

namespace {

// The full-text descriptor of a request, holding these fields.
void SetTextFields(TTableCreateRequest& request, std::initializer_list<uint16_t> fields) {
  TIndexDescriptor& text = request.Definition.Indexes[FullTextIndexSlot];
  int k = 0;
  for (uint16_t field : fields) text.SetFieldNumber(k++, field);
  // Clears what an earlier call left: going from {1, 3} to {3} must give 3, 0 and so on, not 3, 3.
  for (; k < MaxIndexFields; ++k) text.SetFieldNumber(k, 0);
  text.SetFlag(index_desc_offset::FieldCount, uint8_t(fields.size()));
}

}  // namespace

TEST_F(TableAlterTest, FullTextFieldsAddedAndRemovedKeepTextSearchExact) {
  // The records each search finds in the initial rows; through the index when the field is in it.
  struct TSearch {
    const char* Condition;
    std::set<int32_t> Records;
  };
  // The expected records are the same after every step, so a search on Name must still find them
  // once Name has left the index. Record 3 holds 2000 times 'c', which only the prefix form 'c*'
  // is used to find.
  const std::vector<TSearch> searches = {{"TEXTSEARCH('abcdefgh' IN Name)", {1}},
                                         {"TEXTSEARCH('b' IN Name)", {2}},
                                         {"TEXTSEARCH('memo one' IN Memo)", {1}},
                                         {"TEXTSEARCH('c*' IN Memo)", {3}},
                                         {"TEXTSEARCH('zzz' IN Memo)", {}}};
  const auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_TRUE(Verifies());
    auto cursor = Db.OpenCursor("T", true);
    for (const TSearch& search : searches) {
      SCOPED_TRACE(search.Condition);
      TFilter* filter = cursor->AddExpressionFilter(search.Condition);
      cursor->ActivateFilter(filter);
      std::set<int32_t> records;
      int32_t n = 0;
      while (cursor->FilterBitmap.FindNext(n, 1)) records.insert(n);
      // Dropped before the next search, so that each bitmap reflects a single condition.
      cursor->DropFilter(filter);
      EXPECT_EQ(records, search.Records);
    }
  };
  const auto indexFileSize = [&] { return fs::file_size(Db.Path() + "/T.idx"); };

  // One request serves all steps; each step changes only its full-text fields until the last one
  // lengthens Name.
  TTableCreateRequest request = Request();
  SetTextFields(request, {1, 3});
  ASSERT_EQ(Alter(request), 0);
  check("both fields added");
  SetTextFields(request, {3});
  ASSERT_EQ(Alter(request), 0);
  check("the string field removed");
  // Removed and added again: the freed pages are taken again, the file does not grow.
  SetTextFields(request, {});
  ASSERT_EQ(Alter(request), 0);
  SetTextFields(request, {1, 3});
  ASSERT_EQ(Alter(request), 0);
  // Taken after one removal and re-adding, so the pages these need are already part of the file;
  // three more rounds must then fit in the same size.
  const uintmax_t size = indexFileSize();
  for (int round = 0; round < 3; ++round) {
    SetTextFields(request, {});
    ASSERT_EQ(Alter(request), 0);
    SetTextFields(request, {1, 3});
    ASSERT_EQ(Alter(request), 0);
  }
  EXPECT_EQ(indexFileSize(), size);
  check("removed and added again");
  // A full rebuild (a longer Name) builds the keys in the new table.
  request.Definition.Fields[0].Size = 30;
  ASSERT_EQ(Alter(request), 0);
  check("full rebuild");
  EXPECT_EQ(Rows(), InitialRows());
}
