// The dataset core over engine cursors: opening, navigation, record counts, bookmarks, editing
// with record locks, calculated fields and copies of rows.
#include <gtest/gtest.h>

#include "dbaccess/base_dataset.h"
#include "dbaccess/engine_component.h"
#include "engine/storage/error_codes.h"
#include "tests/dbaccess/dataset_fixture.h"
#include "tests/support/error_of.h"

namespace tvtest {
namespace {

using dezivadb::TDEZIVASession;
using tvds::TDataSetState;
using tvds::TFieldType;

// Checks the dataset layer from two sides: a plain test feeds descriptors straight to the type
// mapping, and the parameterized tests drive whole datasets against a table on disk. The latter
// mostly fill a Charges table with ten rows, open one or two datasets over it, change or move
// something, and compare what the dataset shows with what StoredName returns for the same row.
// Locking tests add a second session, so that two datasets compete for one row. Operations run in
// a strict order, since later expectations build on the row and state left by earlier ones.
TEST(DescriptorMappingTest, EngineDescriptorsBecomeFieldTypesAndSizes) {
  struct TCase {
    uint8_t Type, SubType;
    uint16_t Size;
    uint8_t Decimals;
    TFieldType Expected;
    int ExpectedSize;
  };
  // The subtype picks the result within a base type, and an unlisted memo-like subtype such as 33
  // still gives a memo. For BCD the size comes from Decimals: Size 0 with Decimals 2 yields 2.
  // Type numbers the mapping has no field type for must give ftUnknown instead of raising an
  // error.
  const TCase cases[] = {
      {deziva::ftBlob, deziva::fstGraphic, 0, 0, TFieldType::ftGraphic, 0},
      {deziva::ftBlob, deziva::fstMemo, 0, 0, TFieldType::ftMemo, 0},
      {deziva::ftBlob, 33, 0, 0, TFieldType::ftMemo, 0},
      {deziva::ftBcd, 0, 0, 2, TFieldType::ftBCD, 2},
      {deziva::ftString, deziva::fstGuid, 38, 0, TFieldType::ftGuid, 38},
      {deziva::ftString, deziva::fstFixedChar, 5, 0, TFieldType::ftFixedChar, 5},
      {deziva::ftString, 0, 30, 0, TFieldType::ftString, 30},
      {deziva::ftInteger, deziva::fstAutoInc, 0, 0, TFieldType::ftAutoInc, 0},
      {deziva::ftFloat, deziva::fstMoney, 0, 0, TFieldType::ftCurrency, 0},
      {deziva::ftTimeStamp, 0, 0, 0, TFieldType::ftDateTime, 0},
      {deziva::ftVarBytes, 0, 12, 0, TFieldType::ftVarBytes, 12},
      {19, 0, 0, 0, TFieldType::ftLargeint, 0},
      {14, 0, 0, 0, TFieldType::ftUnknown, 0},
      {24, 0, 0, 0, TFieldType::ftUnknown, 0},
  };
  for (const TCase& c : cases) {
    deziva::TFieldDesc desc;
    desc.FieldType = c.Type;
    desc.SubType = c.SubType;
    desc.Size = c.Size;
    desc.Decimals = c.Decimals;
    dezivadb::TFieldDefAttributes a = dezivadb::DescriptorToFieldDef(desc);
    // The casts matter for the failure text: a uint8_t streams as a character, so 19 would print
    // as a control code.
    EXPECT_EQ(a.DataType, c.Expected) << int(c.Type) << "/" << int(c.SubType);
    EXPECT_EQ(a.Size, c.ExpectedSize) << int(c.Type) << "/" << int(c.SubType);
  }
}

// Gives these tests a suite name of their own, which the instantiation at the end binds to the
// places.
class DataSetCoreTest : public TDataSetTest {};

TEST_P(DataSetCoreTest, OpensWithFieldsFromTheTableAndWalksBothWays) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->Open();
  ASSERT_EQ(ds->Fields().Count(), 5);
  EXPECT_EQ(ds->FieldByName("Notes").DataType(), TFieldType::ftMemo);
  EXPECT_EQ(ds->FieldByName("Name").Size(), 30);
  EXPECT_EQ(ds->FieldByName("Notes").AsString(), "first note");
  EXPECT_EQ(Walk(*ds, true), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(Walk(*ds, false), (std::vector<int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));

  ds->Last();
  ds->Next();  // past the last row: no exception
  // Running off an end sets Eof or Bof but keeps the last valid row current, so RecNo stays 10
  // here and 1 at the other end.
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecNo(), 10);
  ds->First();
  ds->Prior();
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecNo(), 1);
  ds->SetRecNo(7);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Thomas");
  EXPECT_EQ(ds->RecordCount(), 10);

  auto byName = NewTable("Charges", "ByName");
  byName->Open();
  EXPECT_EQ(byName->FieldByName("Name").AsString(), "Brown");
  EXPECT_TRUE(byName->GetIsIndexField(byName->FieldByName("Name")));
  // Only the active index counts: Id is a unique key of this table, yet it is no part of ByName.
  EXPECT_FALSE(byName->GetIsIndexField(byName->FieldByName("Id")));
  ds->Close();
  EXPECT_EQ(ds->Database(), nullptr) << "closing releases the database";
}

TEST_P(DataSetCoreTest, EditInsertAndDeleteReachTheTable) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->Open();
  ds->SetRecNo(2);
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Jonas");
  ds->Post();
  EXPECT_EQ(StoredName(2), "Jonas");
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Jonas");
  EXPECT_EQ(ds->RecNo(), 2) << "the posted row stays current";

  ds->Append();
  ds->FieldByName("Id").SetAsInteger(11);
  ds->FieldByName("Name").SetAsString("New");
  ds->Post();
  EXPECT_EQ(StoredName(11), "New");
  EXPECT_EQ(ds->RecordCount(), 11);

  ds->Append();
  ds->FieldByName("Id").SetAsInteger(3);  // taken
  // A refused Post leaves the dataset in insert state with its values, so the Cancel below is
  // needed before the test can move on.
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), deziva::DEZIVA_KEYVIOL);
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  ds->Cancel();

  ASSERT_TRUE(ds->Locate("Id", 5, 0));
  ds->Delete();
  EXPECT_EQ(StoredName(5), "");
  // Ten rows plus the appended one, less the deleted row 5; the refused duplicate added nothing.
  EXPECT_EQ(ds->RecordCount(), 10);
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 6) << "the next row becomes current";

  ds->Edit();
  ds->FieldByName("Name").SetAsString("Changed");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Evans");
  // Charges has a memo column, so edits, posts and cancels must all give back the blobs they
  // opened on the cursor.
  EXPECT_EQ(ds->Cursor().OpenBlobCount(), 0u);
}

TEST_P(DataSetCoreTest, RecordCountsFollowTheEngineSetting) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->SetFilterText("Category = 'Rent'");
  ds->SetFiltered(true);
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 3);
  // Takes effect on a dataset that is already open: RecordCount goes from the 3 matching rows to
  // all 10, while the exact count still honours the filter.
  Engine().SetFilterRecordCounts(false);
  EXPECT_EQ(ds->RecordCount(), 10);
  EXPECT_EQ(ds->GetExactRecordCount(), 3);
}

TEST_P(DataSetCoreTest, BookmarksCompareAndGoStale) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->Open();
  tvds::TBookmark first = ds->GetBookmark();
  ds->Next();
  tvds::TBookmark second = ds->GetBookmark();
  const tvds::TBookmark none;
  // An empty bookmark sorts after any set one, and two empty ones are equal.
  EXPECT_EQ(ds->CompareBookmarks(none, second), 1);
  EXPECT_EQ(ds->CompareBookmarks(first, none), -1);
  EXPECT_EQ(ds->CompareBookmarks(none, none), 0);
  EXPECT_EQ(ds->CompareBookmarks(first, second), -1);
  EXPECT_TRUE(ds->BookmarkValid(second));
  ds->GotoBookmark(first);
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 1);
  // Back on row 2, the row that second marks, so the delete makes exactly that bookmark stale.
  ds->Next();
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(second));
}

TEST_P(DataSetCoreTest, CalculatedFieldsAreWrittenOnlyWhileCalculating) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->FieldDefs().Update();
  // The stored columns get their fields by hand because the calculated one joins them before Open,
  // and the handler looks up Amount by name.
  for (int i = 0; i < ds->FieldDefs().Count(); ++i) ds->FieldDefs().Items(i)->CreateField(ds.get());
  tvds::TField* twice = tvds::CreateFieldOfType(ds.get(), TFieldType::ftFloat, 0);
  twice->SetFieldName("Twice");
  twice->SetFieldKind(tvds::TFieldKind::fkCalculated);
  twice->SetDataSet(ds.get());
  // Writing Twice is allowed here because the dataset is calculating; the same write from browse
  // state is refused further down.
  ds->OnCalcFields = [&](tvds::TDataSet& d) {
    d.FieldByName("Twice").SetAsFloat(d.FieldByName("Amount").AsFloat() * 2);
  };
  ds->Open();
  // Row 1 has Amount 50, hence 100; the 200 after Next shows that the handler ran again for the
  // new row.
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 100.0);
  ds->Next();
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 200.0);
  EXPECT_EQ(DbErrorOf([&] { twice->SetAsFloat(1); }), "Table is not in edit or insert mode");
  ds->Close();
  ds->OnCalcFields = nullptr;
}

TEST_P(DataSetCoreTest, CopyOnAppendStartsFromTheCurrentRowWithItsMemo) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->SetCopyOnAppend(true);
  ds->Open();  // row 1, with its note
  // CopyOnAppend applies to Insert as well as Append, and the memo must come along with the plain
  // values.
  ds->Insert();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Smith");
  EXPECT_EQ(ds->FieldByName("Notes").AsString(), "first note");
  // The copy needs a free key, since a second row with an Id in use would fail at Post with a key
  // violation.
  ds->FieldByName("Id").SetAsInteger(20);
  ds->Post();
  ASSERT_TRUE(ds->Locate("Id", 20, 0));
  // Read again after Locate, so the memo comes from the posted row and not from the insert buffer.
  EXPECT_EQ(ds->FieldByName("Notes").AsString(), "first note");
  EXPECT_EQ(ds->FieldByName("Amount").AsFloat(), 50.0);
  EXPECT_EQ(StoredName(20), "Smith");
}

TEST_P(DataSetCoreTest, PessimisticLockingRefusesASecondEditUntilTheFirstEnds) {
  CreateCharges(TenCharges());
  TDEZIVASession other(nullptr);
  other.SetSessionName("Other");
  // With no retries, the refused lock is reported without further attempts.
  other.SetLockRetryCount(0);
  auto a = NewTable();
  auto b = NewTable();
  b->SetSessionName("Other");
  if (GetParam() == TDatabasePlace::kRemote) GTEST_SKIP() << "needs a second remote login";
  OpenDatabaseIn(other);
  // No lock protocol is set in this test, so it depends on pessimistic locking being the sessions'
  // default.
  a->Open();
  b->Open();
  a->SetRecNo(5);
  b->SetRecNo(5);
  a->Edit();
  EXPECT_EQ(ErrorOf([&] { b->Edit(); }), deziva::DEZIVA_RECLOCKFAILED);
  // The failed Edit changes no state, which lets B simply try again once A lets go.
  EXPECT_EQ(b->State(), TDataSetState::dsBrowse);
  a->Cancel();
  b->Edit();  // the lock went with A's cancel
  b->Cancel();

  a->Edit();
  a->FieldByName("Name").SetAsString("Locked");
  a->Post();
  // The lock is free after A's Post, so the error is a different one: B's copy of the row no
  // longer matches the stored one, and only a Refresh makes it editable.
  EXPECT_EQ(ErrorOf([&] { b->Edit(); }), deziva::DEZIVA_KEYORRECDELETED) << "B still shows the old row";
  b->Refresh();
  EXPECT_EQ(b->FieldByName("Name").AsString(), "Locked");
  EXPECT_EQ(b->RecNo(), 5) << "a refresh keeps the position";
  b->Edit();
  b->Cancel();
}

TEST_P(DataSetCoreTest, OptimisticLockingRefusesTheSecondPost) {
  CreateCharges(TenCharges());
  if (GetParam() == TDatabasePlace::kRemote) GTEST_SKIP() << "needs a second remote login";
  TDEZIVASession other(nullptr);
  other.SetSessionName("Other");
  other.SetLockProtocol(dezivadb::TLockProtocol::lpOptimistic);
  // Both sessions need the protocol, because A works in the default session and B in the other.
  Default().SetLockProtocol(dezivadb::TLockProtocol::lpOptimistic);
  OpenDatabaseIn(other);
  auto a = NewTable();
  auto b = NewTable();
  b->SetSessionName("Other");
  a->Open();
  b->Open();
  a->SetRecNo(5);
  b->SetRecNo(5);
  a->Edit();
  // Succeeds although A is already editing the same row; under this protocol the conflict surfaces
  // only at Post.
  b->Edit();
  a->FieldByName("Name").SetAsString("First");
  a->Post();
  b->FieldByName("Name").SetAsString("Second");
  EXPECT_EQ(ErrorOf([&] { b->Post(); }), deziva::DEZIVA_KEYORRECDELETED);
  b->Cancel();
  EXPECT_EQ(StoredName(5), "First");
}

TEST_P(DataSetCoreTest, DisplayLabelsAndOriginsComeFromTheDescriptors) {
  {
    // The cursor holds the table exclusively, so it lives in its own block and is gone before the
    // dataset opens the table.
    deziva::TDataCursor cursor(TableDirectory());
    cursor.SetTableName("Described");
    cursor.Exclusive = true;
    deziva::TTableCreateRequest request;
    deziva::TFieldDesc id;
    id.FieldNumber = 1;
    id.Name = "Id";
    id.FieldType = deziva::ftInteger;
    id.Required = true;
    deziva::TFieldDesc counter;
    counter.FieldNumber = 2;
    counter.Name = "Counter";
    counter.FieldType = deziva::ftInteger;
    counter.SubType = deziva::fstAutoInc;
    counter.Required = true;
    counter.Description = "Running number";
    request.Definition.Fields = {id, counter};
    request.Definition.Indexes[0].SetFlag(deziva::index_desc_offset::Unique, 1);
    // The first index, unique, has field number 1 as its first part, which is Id.
    request.Definition.Indexes[0].SetFieldNumber(0, 1);
    cursor.CreateTable(request);
  }
  auto ds = NewTable("Described");
  ds->Open();
  EXPECT_EQ(ds->FieldByName("Counter").DisplayLabel(), "Counter");
  EXPECT_TRUE(ds->FieldByName("Id").Required());
  // The descriptor above says Required for both fields; only the auto-increment one has it
  // dropped, or every append without a counter value would be refused.
  EXPECT_FALSE(ds->FieldByName("Counter").Required()) << "an auto-increment field is never required";
  EXPECT_EQ(ds->FieldByName("Counter").DataType(), TFieldType::ftAutoInc);
  EXPECT_EQ(ds->FieldByName("Counter").Origin(), "Described.Counter");
  // Labels change on the open dataset at once; until then the field's name served as its label.
  ds->SetAutoDisplayLabels(true);
  EXPECT_EQ(ds->FieldByName("Counter").DisplayLabel(), "Running number");
  EXPECT_EQ(ds->FieldByName("Id").DisplayLabel(), "ID") << "no description: the name in words";

  ds->Append();
  ds->FieldByName("Id").SetAsInteger(1);
  ds->Post();  // the engine numbers the counter
  // Counter was never assigned, so a value here means the dataset shows what the engine filled in
  // during Post.
  EXPECT_FALSE(ds->FieldByName("Counter").IsNull());
}

// Each TEST_P above runs once for either place; the plain mapping test runs just once.
INSTANTIATE_TEST_SUITE_P(Places, DataSetCoreTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
