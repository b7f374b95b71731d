// Dataset filters, find, locate, lookup and key ranges over engine cursors, and a model-based walk
// of filtered and ranged datasets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "engine/storage/error_codes.h"
#include "platform/dataset/data_link.h"
#include "tests/dbaccess/dataset_fixture.h"
#include "tests/support/error_of.h"

namespace tvtest {
namespace {

using tvds::TVariant;

// Runs dataset filters, searches and key ranges against a Charges table, each test once on a local
// database and once through the loopback server. A test fills the table through plain engine
// cursors, opens a TTestTable on it, changes the filter, range or position, and compares the Ids
// the dataset shows with those worked out from the sample rows. Walk repositions to the first or
// last record itself, so the position before it does not matter. Tests that watch for side effects
// share the fixture's table, data source and counters, which WatchedTableWithTwice sets up.
class DataSetFilterTest : public TDataSetTest {
 protected:
  // Ten charges with their table's fields and a calculated "Twice" (the amount doubled, counted in
  // `calculations` when given), open on the fourth record and watched for scroll and data events.
  TTestTable* WatchedTableWithTwice(int* calculations = nullptr) {
    CreateCharges(TenCharges());
    FTable = NewTable();
    TTestTable* ds = FTable.get();
    // The stored fields get field objects from the table's definitions here, next to the handmade
    // "Twice", and all of them are in place before Open. Tests can then hold on to field pointers
    // and read stored and calculated values side by side.
    ds->FieldDefs().Update();
    for (int i = 0; i < ds->FieldDefs().Count(); ++i) ds->FieldDefs().Items(i)->CreateField(ds);
    tvds::TField* twice = tvds::CreateFieldOfType(ds, tvds::TFieldType::ftFloat, 0);
    twice->SetFieldName("Twice");
    twice->SetFieldKind(tvds::TFieldKind::fkCalculated);
    twice->SetDataSet(ds);
    // The pointer is captured by value, but the counter it points to belongs to the calling test.
    // The table is a fixture member and outlives the test body, so a test that passes a counter
    // has to clear OnCalcFields before it returns.
    ds->OnCalcFields = [calculations](tvds::TDataSet& d) {
      if (calculations) ++*calculations;
      d.FieldByName("Twice").SetAsFloat(d.FieldByName("Amount").AsFloat() * 2);
    };
    ds->Open();
    // Positioning comes before the event hooks are attached, so Scrolls and Changes still stand at
    // zero when the test gets the dataset. Any later count therefore comes from the test's own
    // calls.
    ds->SetRecNo(4);
    Source.SetDataSet(ds);
    ds->AfterScroll = [this](tvds::TDataSet&) { ++Scrolls; };
    Source.OnDataChange = [this](tvds::TDataSource&, tvds::TField*) { ++Changes; };
    return ds;
  }

  // The source goes first, then the table it watches.
  std::unique_ptr<TTestTable> FTable;
  // Declared after FTable because members are destroyed in reverse order. Both also go before the
  // base class's Database, on which the table's cursor is open.
  tvds::TDataSource Source;
  int Scrolls = 0, Changes = 0;
};

TEST_P(DataSetFilterTest, AnExpressionFilterShowsMatchingRowsAndARefusedTextKeepsTheOld) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->Open();
  // Setting the text alone hides nothing; it takes effect once Filtered is on. The comparison is
  // strict: row 6 has exactly 300 and stays out, so rows 7 to 10 (350 to 500) remain.
  ds->SetFilterText("Amount > 300");
  EXPECT_EQ(Walk(*ds, true).size(), 10u) << "not filtered yet";
  ds->SetFiltered(true);
  EXPECT_EQ(Walk(*ds, true), (std::vector<int32_t>{7, 8, 9, 10}));
  EXPECT_EQ(Walk(*ds, false), (std::vector<int32_t>{10, 9, 8, 7}));
  EXPECT_EQ(ds->RecordCount(), 4);

  // The incomplete expression is rejected while the filter is active. Both the stored text and the
  // rows shown must remain those of the previous filter, so a bad input never leaves the dataset
  // half changed.
  EXPECT_EQ(ErrorOf([&] { ds->SetFilterText("Amount >"); }), deziva::DEZIVA_INVALIDFILTER);
  EXPECT_EQ(ds->Filter(), "Amount > 300");
  EXPECT_EQ(Walk(*ds, true), (std::vector<int32_t>{7, 8, 9, 10}));

  // Filtered is still on, so a new text or option applies at once. The stored name is "Smith": the
  // lower-case text matches nothing until case is ignored, and then finds row 1.
  ds->SetFilterText("Name = 'smith'");
  EXPECT_TRUE(ds->IsEmpty());
  ds->SetFilterOptions(tvds::foCaseInsensitive);
  EXPECT_EQ(Walk(*ds, true), (std::vector<int32_t>{1}));

  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 10);
}

TEST_P(DataSetFilterTest, SettingFilteredAgainGoesToTheFirstRecordAndOpenAppliesIt) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  // Text and flag are set on a closed dataset, so Open itself has to put the filter into force.
  ds->SetFilterText("Category = 'Rent'");
  ds->SetFiltered(true);
  ds->Open();
  EXPECT_EQ(Walk(*ds, true), (std::vector<int32_t>{3, 6, 9}));
  ds->Last();
  // The flag is already true, yet setting it again is not a no-op: the position goes from the last
  // match, Id 9, back to the first, Id 3.
  ds->SetFiltered(true);
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 3);
}

TEST_P(DataSetFilterTest, ACallbackFilterRunsTheEventAndSurvivesItsExceptions) {
  CreateCharges(TenCharges());
  std::vector<std::string> handled;
  // The handler is set for the whole application, not for this dataset, and it captures the local
  // list by reference. That is why the test resets it to null at the end.
  tvds::SetApplicationExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      handled.push_back(x.what());
    }
  });
  auto ds = NewTable();
  ds->SetOnFilterRecord([](tvds::TDataSet& d, bool& accept) {
    const int32_t id = d.FieldByName("Id").AsInteger();
    // Throwing before `accept` is assigned leaves the value the row came in with. Row 4 would pass
    // the even test anyway, so what this shows is that the walk goes on past the exception and the
    // error reaches the application handler.
    if (id == 4) throw std::runtime_error("bad row");
    accept = id % 2 == 0;
  });
  ds->SetFiltered(true);
  ds->Open();
  // Row 4's handler failed: it keeps the answer it started with (accepted).
  EXPECT_EQ(Walk(*ds, true), (std::vector<int32_t>{2, 4, 6, 8, 10}));
  EXPECT_FALSE(handled.empty());
  EXPECT_EQ(handled.front(), "bad row");
  // Replacing the handler while the filter is on takes effect without setting Filtered again: the
  // next walk already shows the new answer, Ids 9 and 10.
  ds->SetOnFilterRecord(
      [](tvds::TDataSet& d, bool& accept) { accept = d.FieldByName("Id").AsInteger() > 8; });
  EXPECT_EQ(Walk(*ds, true), (std::vector<int32_t>{9, 10}));
  tvds::SetApplicationExceptionHandler(nullptr);
}

TEST_P(DataSetFilterTest, FindUsesTheFilterTextOnAnUnfilteredDataset) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->Open();
  // Filtered stays off throughout. The text serves as the search condition of the Find calls and
  // hides no rows; the matches are 3, 6 and 9.
  ds->SetFilterText("Category = 'Rent'");
  int scrolls = 0;
  ds->AfterScroll = [&](tvds::TDataSet&) { ++scrolls; };
  ASSERT_TRUE(ds->FindFirst());
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 3);
  ASSERT_TRUE(ds->FindNext());
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 6);
  ASSERT_TRUE(ds->FindLast());
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 9);
  EXPECT_FALSE(ds->FindNext());
  ASSERT_TRUE(ds->FindPrior());
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 6);
  // Five Find calls were made after the hook was set, but FindNext from Id 9 found nothing and did
  // not move, so four scrolls are counted.
  EXPECT_EQ(scrolls, 4);
  EXPECT_EQ(ds->RecordCount(), 10) << "the dataset itself stays unfiltered";
  // An ordinary move ignores the filter text: from Id 6 it reaches Id 7, a "Fee" row that the Find
  // calls would have skipped.
  ds->Next();
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 7);
  // `scrolls` is declared after `ds` and so goes out of scope first. Detaching the hook keeps the
  // table's destruction from reaching a dead variable.
  ds->AfterScroll = nullptr;
}

TEST_P(DataSetFilterTest, LocateMatchesPartialAndCaseInsensitiveKeys) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->Open();
  // "smi" needs both options to find "Smith": one to accept a prefix, the other to ignore the
  // capital. The next check drops the second option and fails.
  EXPECT_TRUE(ds->Locate("Name", "smi", tvds::loPartialKey | tvds::loCaseInsensitive));
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 1);
  EXPECT_FALSE(ds->Locate("Name", "smi", tvds::loPartialKey)) << "case counts without the option";
  EXPECT_TRUE(ds->Locate("Name", "WRIGHT", tvds::loCaseInsensitive));
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 10);
  // A partial key on an integer compares the whole value: 1 never matches 10.
  ds->Last();
  EXPECT_TRUE(ds->Locate("Id", 1, tvds::loPartialKey));
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 1);
  EXPECT_FALSE(ds->Locate("Id", 0, tvds::loPartialKey));
  // Several key fields are separated by semicolons and take an array with one value per field. Row
  // 9 is the "Rent" row with 9 * 50 = 450; asking for 451 must fail, which shows that the second
  // value counts too.
  EXPECT_TRUE(ds->Locate("Category;Amount", TVariant(std::vector<TVariant>{"Rent", 450.0}), 0));
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 9);
  EXPECT_FALSE(ds->Locate("Category;Amount", TVariant(std::vector<TVariant>{"Rent", 451.0}), 0));
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 9) << "a failed locate does not move";

  // A key that cannot be searched at all raises an error with a message, unlike a valid key
  // without a match, which just returns false.
  EXPECT_EQ(DbErrorOf([&] { ds->Locate("Notes", "x", 0); }),
            "Blob field 'Notes' not allowed in locate or lookup");
  EXPECT_EQ(DbErrorOf([&] { ds->Locate("", 1, 0); }), "No fields specified for locate");
  EXPECT_EQ(DbErrorOf([&] { ds->Locate("Nope", 1, 0); }), "Field 'Nope' not found");
}

TEST_P(DataSetFilterTest, LookupReadsAnotherRowWithoutMoving) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->Open();
  ds->SetRecNo(4);
  int scrolls = 0;
  ds->AfterScroll = [&](tvds::TDataSet&) { ++scrolls; };
  EXPECT_EQ(ds->Lookup("Id", 7, "Name").AsString(), "Thomas");
  // Two result fields come back as an array in the order they were named, where a single field
  // gives a plain value. A memo may be read as a result, though it is refused as a key.
  TVariant both = ds->Lookup("Id", 1, "Name;Notes");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.AsArray()[1].AsString(), "first note");
  // No matching row gives Null and raises no error.
  EXPECT_TRUE(ds->Lookup("Id", 99, "Name").IsNull());
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Taylor");
  EXPECT_EQ(scrolls, 0);
  ds->Next();
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 5) << "the cursor comes back to the shown row";
  ds->AfterScroll = nullptr;
}

// Locate and Lookup find a field's record through an index the field leads (while a range is on,
// the current index only); a blob or a missing field has none, and a remote cursor's server
// chooses for itself.
TEST_P(DataSetFilterTest, LocatesByIndexTellsTheFieldsAnIndexLeads) {
  CreateCharges(TenCharges());
  auto ds = NewTable("Charges", "ByCategory");
  EXPECT_FALSE(ds->LocatesByIndex("Id")) << "closed";
  ds->Open();
  const bool local = GetParam() == TDatabasePlace::kLocal;
  // ByCategory covers Category and Amount, so Amount is in an index without leading it and does
  // not qualify. Id leads the primary index, which counts until a range ties the search to the
  // current index; Category leads that one and stays usable.
  const struct {
    const char* Field;
    bool Indexed, InRange;
  } cases[] = {{"Id", true, false},
               {"Category", true, true},
               {"Amount", false, false},
               {"Notes", false, false},
               {"Nope", false, false}};
  // The unranged pass has to come first, because the range set in the second pass is not
  // cancelled. It is still on for the Lookup after the loop, which returns Id 3, the "Rent" row
  // with the lowest amount.
  for (const bool ranged : {false, true}) {
    if (ranged) {
      ds->SetLinkRanges({TVariant("Rent")});
      ASSERT_TRUE(ds->ApplyRange());
    }
    for (const auto& c : cases)
      EXPECT_EQ(ds->LocatesByIndex(c.Field), local && (ranged ? c.InRange : c.Indexed)) << c.Field << ranged;
  }
  EXPECT_EQ(ds->Lookup("Category", TVariant("Rent"), "Id").AsInteger(), 3);
}

// A grid model reads any row lazily: the shown row, the buffers and the controls stay.
TEST_P(DataSetFilterTest, ReadRowReadsRowNWithoutScrollOrDataEvents) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->Open();
  ds->SetRecNo(4);
  tvds::TDataSource source;
  source.SetDataSet(ds.get());
  int scrolls = 0, changes = 0;
  ds->AfterScroll = [&](tvds::TDataSet&) { ++scrolls; };
  source.OnDataChange = [&](tvds::TDataSource&, tvds::TField*) { ++changes; };
  // The rows are read out of order and away from the shown record. Without an index name the rows
  // come in Id order, and the Ids run from 1 without gaps, so row number and Id are the same.
  for (const int row : {10, 1, 7}) {
    const TVariant values = ds->ReadRow(row, "Id;Name");
    ASSERT_TRUE(values.IsArray()) << row;
    EXPECT_EQ(values.AsArray()[0].AsInteger(), row);
    EXPECT_EQ(values.AsArray()[1].AsString(), TenCharges()[size_t(row - 1)].Name);
  }
  EXPECT_EQ(ds->ReadRow(1, "Notes").AsString(), "first note");
  // Row numbers start at 1. With ten rows, both 11 and 0 lie outside and give Null instead of an
  // error.
  EXPECT_TRUE(ds->ReadRow(11, "Id").IsNull());
  EXPECT_TRUE(ds->ReadRow(0, "Id").IsNull());
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Taylor");
  EXPECT_EQ(Scrolls, 0);
  EXPECT_EQ(Changes, 0);
  ds->Next();
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 5) << "the cursor comes back to the shown row";
  // This is the total since the hook was attached. The one scroll belongs to Next, so the row
  // reads before it added none.
  EXPECT_EQ(scrolls, 1);
  EXPECT_GT(changes, 0);
  ds->AfterScroll = nullptr;
  source.OnDataChange = nullptr;
}

// A table model pages through the rows by bookmark: the walk and the reads leave the shown row,
// the links and the scroll events alone, and compute the calculated fields for the row read.
TEST_P(DataSetFilterTest, BookmarkReadsFillTheTemporaryBufferWithCalculatedFields) {
  TTestTable* ds = WatchedTableWithTwice();
  tvds::TField* twice = &ds->FieldByName("Twice");

  // An empty bookmark means from the first row, and -1 means no limit.
  const std::vector<tvds::TBookmark> all = ds->ReadBookmarks({}, -1);
  ASSERT_EQ(all.size(), 10u);
  // Reading starts after the given bookmark, not at it: all[2] is Id 3, so a block of three holds
  // Ids 4, 5 and 6. After the last row nothing is left, and a limit of 0 gives an empty list.
  const std::vector<tvds::TBookmark> block = ds->ReadBookmarks(all[2], 3);
  ASSERT_EQ(block.size(), 3u);
  EXPECT_EQ(block[0], all[3]);
  EXPECT_EQ(block[2], all[5]);
  EXPECT_TRUE(ds->ReadBookmarks(all[9], 5).empty());
  EXPECT_TRUE(ds->ReadBookmarks({}, 0).empty());

  const struct {
    size_t Row;
    int32_t Id;
    double Twice;
  } cases[] = {{9, 10, 1000.0}, {0, 1, 100.0}, {6, 7, 700.0}};
  for (const auto& c : cases) {
    int32_t id = 0;
    double doubled = 0;
    // The row read is visible through the ordinary field objects while the callback runs, so its
    // values have to be copied out there. Afterwards the same fields show record 4 again, with
    // "Twice" at 2 * 200 = 400.
    ASSERT_TRUE(ds->ReadRecord(all[c.Row], [&] {
      id = ds->FieldByName("Id").AsInteger();
      doubled = twice->AsFloat();
    })) << c.Row;
    EXPECT_EQ(id, c.Id);
    EXPECT_DOUBLE_EQ(doubled, c.Twice);
  }
  EXPECT_FALSE(ds->ReadRecord({}, [] { FAIL() << "no record to read"; }));
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Taylor");
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 400.0);
  EXPECT_EQ(Scrolls, 0);
  EXPECT_EQ(Changes, 0);

  // A record being edited stays the one the post writes, whatever was read meanwhile.
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Tailor");
  ASSERT_EQ(ds->ReadBookmarks({}, -1).size(), 10u);
  std::string other;
  ASSERT_TRUE(ds->ReadRecord(all[8], [&] { other = ds->FieldByName("Name").AsString(); }));
  EXPECT_EQ(other, "Walker");
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Tailor");
  ds->Post();
  EXPECT_EQ(StoredName(4), "Tailor");
  EXPECT_EQ(StoredName(9), "Walker");

  // A deleted record's bookmark reads nothing.
  ds->Last();
  ds->Delete();
  EXPECT_FALSE(ds->ReadRecord(all[9], [] { FAIL() << "the record is gone"; }));
  ds->AfterScroll = nullptr;
  ds->OnCalcFields = nullptr;
}

// Sums and sort keys read a few fields of many rows: stored fields come without the calculated
// ones being computed, a calculated field asked for is computed, and a row gone is skipped.
TEST_P(DataSetFilterTest, FieldReadsByBookmarkComputeCalculatedFieldsOnlyWhenAskedFor) {
  int calculations = 0;
  TTestTable* ds = WatchedTableWithTwice(&calculations);
  tvds::TField* twice = &ds->FieldByName("Twice");
  std::vector<tvds::TBookmark> all = ds->ReadBookmarks({}, -1);
  ASSERT_EQ(all.size(), 10u);
  // The last one gets deleted below; the empty one is no record.
  const std::vector<tvds::TBookmark> wanted = {all[7], {}, all[0], all[9], all[7]};
  tvds::TField& id = ds->FieldByName("Id");
  tvds::TField& amount = ds->FieldByName("Amount");

  // Asking for "Twice" costs one calculation per row delivered, the repeated row included: four in
  // all. Asking for stored fields alone costs none.
  const struct {
    std::vector<tvds::TField*> Fields;
    int Calculations;
    std::vector<std::pair<size_t, std::vector<double>>> Read;
  } cases[] = {
      {{&id, &amount}, 0, {{0, {8, 400}}, {2, {1, 50}}, {3, {10, 500}}, {4, {8, 400}}}},
      {{&id, twice}, 4, {{0, {8, 800}}, {2, {1, 100}}, {3, {10, 1000}}, {4, {8, 800}}}},
  };
  for (const auto& c : cases) {
    calculations = 0;
    std::vector<std::pair<size_t, std::vector<double>>> read;
    ds->ReadFields(wanted, c.Fields, [&](size_t i) {
      std::vector<double> values;
      for (tvds::TField* field : c.Fields) values.push_back(field->AsFloat());
      read.emplace_back(i, values);
    });
    EXPECT_EQ(read, c.Read);
    EXPECT_EQ(calculations, c.Calculations);
  }
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(id.AsInteger(), 4);
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 400.0);
  EXPECT_EQ(Scrolls, 0);
  EXPECT_EQ(Changes, 0);

  // Deleting the last record, Id 10, invalidates all[9], which stands at position 3 of the wanted
  // list. Positions 0, 2 and 4 keep their numbers.
  ds->Last();
  ds->Delete();
  std::vector<size_t> found;
  ds->ReadFields(wanted, {&id}, [&](size_t i) { found.push_back(i); });
  EXPECT_EQ(found, (std::vector<size_t>{0, 2, 4}));
  ds->AfterScroll = nullptr;
  // The handler writes through a pointer to the local `calculations`, while the table lives on in
  // the fixture after this body ends, so it has to be detached here.
  ds->OnCalcFields = nullptr;
}

// A row walk gives ReadBookmarks' bookmarks and each row's fields, the calculated ones only when
// asked for, across the batches it reads under one lock each.
TEST_P(DataSetFilterTest, RowReadsGiveTheBookmarksAndFieldsOfOneWalk) {
  // The amount equals the Id, so a row's expected "Twice" is simply 2 * Id and a value taken from
  // a neighbouring row would be noticed.
  std::vector<TChargeRow> rows;
  for (int32_t i = 1; i <= 600; ++i) rows.push_back({i, "N" + std::to_string(i), "Fee", 1.0 * i, ""});
  CreateCharges(rows);
  int calculations = 0;
  auto ds = NewTable();
  ds->FieldDefs().Update();
  for (int i = 0; i < ds->FieldDefs().Count(); ++i) ds->FieldDefs().Items(i)->CreateField(ds.get());
  tvds::TField* twice = tvds::CreateFieldOfType(ds.get(), tvds::TFieldType::ftFloat, 0);
  twice->SetFieldName("Twice");
  twice->SetFieldKind(tvds::TFieldKind::fkCalculated);
  twice->SetDataSet(ds.get());
  ds->OnCalcFields = [&](tvds::TDataSet& d) {
    ++calculations;
    d.FieldByName("Twice").SetAsFloat(d.FieldByName("Amount").AsFloat() * 2);
  };
  ds->Open();
  ds->SetRecNo(4);
  const std::vector<tvds::TBookmark> all = ds->ReadBookmarks({}, -1);
  ASSERT_EQ(all.size(), 600u);
  tvds::TField& id = ds->FieldByName("Id");
  const struct {
    size_t After;  // 0: from the first row, else after row After - 1
    int Max;
    bool Calculated;
  } cases[] = {{0, -1, false}, {0, -1, true}, {300, 5, true}, {599, -1, false}, {0, 0, false}};
  for (const auto& c : cases) {
    calculations = 0;
    std::vector<tvds::TField*> fields = {&id};
    if (c.Calculated) fields.push_back(twice);
    std::vector<std::pair<int32_t, double>> read;
    const std::vector<tvds::TBookmark> got =
        ds->ReadRows(c.After ? all[c.After - 1] : tvds::TBookmark{}, c.Max, fields, [&](size_t i) {
          // The index must count up from 0 without gaps, across batches too, and its callback
          // comes before the row is added to `read`.
          EXPECT_EQ(i, read.size());
          read.emplace_back(id.AsInteger(), c.Calculated ? twice->AsFloat() : 0);
        });
    const std::string what = std::to_string(c.After) + "/" + std::to_string(c.Max);
    // This second walk also runs before the calculations are checked, so that count covers it as
    // well: collecting bookmarks must not compute any calculated field.
    EXPECT_EQ(got, ds->ReadBookmarks(c.After ? all[c.After - 1] : tvds::TBookmark{}, c.Max)) << what;
    ASSERT_EQ(read.size(), got.size()) << what;
    for (size_t i = 0; i < read.size(); ++i) {
      // Ids follow the row order, so the first row after `After` has Id After + 1. For {300, 5}
      // the rows are 301 to 305; for {599, -1} just row 600 is left.
      const int32_t expected = static_cast<int32_t>(c.After + i + 1);
      EXPECT_EQ(read[i].first, expected) << what << " row " << i;
      if (c.Calculated) {
        EXPECT_DOUBLE_EQ(read[i].second, 2.0 * expected) << what << " row " << i;
      }
    }
    EXPECT_EQ(calculations, c.Calculated ? static_cast<int>(got.size()) : 0) << what;
  }
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(id.AsInteger(), 4);
  ds->OnCalcFields = nullptr;
}

TEST_P(DataSetFilterTest, FindKeyAndFindNearestSearchTheCurrentIndex) {
  CreateCharges(TenCharges());
  auto byName = NewTable("Charges", "ByName");
  byName->Open();
  EXPECT_TRUE(byName->FindKey({TVariant("jones")})) << "the index ignores case";
  EXPECT_EQ(byName->FieldByName("Id").AsInteger(), 2);
  EXPECT_FALSE(byName->FindKey({TVariant("Nobody")}));
  EXPECT_EQ(byName->FieldByName("Id").AsInteger(), 2) << "a failed search does not move";
  // Moving on from the failed search shows that the cursor itself stayed on Jones and not just the
  // displayed fields: the next name in the index is Roberts.
  byName->Next();
  EXPECT_EQ(byName->FieldByName("Name").AsString(), "Roberts");
  // The search stops at the first key not below the given one: no name starts with K, so it is
  // Roberts. "Zz" lies past the last key and ends on the last record, Wright.
  byName->FindNearest({TVariant("K")});
  EXPECT_EQ(byName->FieldByName("Name").AsString(), "Roberts");
  byName->FindNearest({TVariant("Zz")});
  EXPECT_EQ(byName->FieldByName("Name").AsString(), "Wright");

  auto byCategory = NewTable("Charges", "ByCategory");
  byCategory->Open();
  EXPECT_TRUE(byCategory->FindKey({TVariant("Rent")})) << "one of the two index fields";
  EXPECT_EQ(byCategory->FieldByName("Id").AsInteger(), 3);
  // SetKey makes the field assignments fill a search key instead of changing a record. With both
  // index fields given, GotoKey finds the "Rent" row of 300, Id 6, not the first "Rent" row that
  // the shorter key found.
  byCategory->SetKey();
  byCategory->FieldByName("Category").SetAsString("Rent");
  byCategory->FieldByName("Amount").SetAsFloat(300);
  EXPECT_TRUE(byCategory->GotoKey());
  EXPECT_EQ(byCategory->FieldByName("Id").AsInteger(), 6);
  // Three values are too many for an index of two fields. The error must not leave the dataset in
  // key editing, hence the state check after it.
  EXPECT_EQ(DbErrorOf([&] {
              byCategory->FindKey({TVariant("Fee"), TVariant(1.0), TVariant(2)});
            }),
            "Field index out of range");
  EXPECT_EQ(byCategory->State(), tvds::TDataSetState::dsBrowse);

  auto byId = NewTable();
  byId->Open();
  EXPECT_TRUE(byId->FindKey({TVariant(int32_t{7})}));
  EXPECT_EQ(byId->FieldByName("Name").AsString(), "Thomas");
}

TEST_P(DataSetFilterTest, RangesLimitTheIndexAndAreAppliedOnlyWhenChanged) {
  CreateCharges(TenCharges());
  auto ds = NewTable("Charges", "ByCategory");
  ds->Open();
  ASSERT_EQ(ds->IndexFieldCount(), 2);
  EXPECT_EQ(ds->IndexField(0).FieldName(), "Category");
  EXPECT_EQ(DbErrorOf([&] { ds->IndexField(2); }), "Field index out of range");

  ds->SetLinkRanges({TVariant("Rent")});
  EXPECT_TRUE(ds->ApplyRange());
  ds->First();
  EXPECT_EQ(Walk(*ds, true), (std::vector<int32_t>{3, 6, 9}));
  EXPECT_EQ(Walk(*ds, false), (std::vector<int32_t>{9, 6, 3}));
  EXPECT_EQ(ds->RecordCount(), 3);
  // Equal values do not count as a change: ApplyRange returns false and the number of applications
  // stays at 1.
  ds->SetLinkRanges({TVariant("Rent")});
  EXPECT_FALSE(ds->ApplyRange());
  EXPECT_EQ(ds->RangeApplyCount(), 1);

  // Start and end through key editing: Fee rows from 200 up.
  ds->SetRangeStart();
  ds->FieldByName("Category").SetAsString("Fee");
  ds->FieldByName("Amount").SetAsFloat(200);
  EXPECT_EQ(DbErrorOf([&] { ds->FieldByName("Name").SetAsString("x"); }),
            "Field 'Name' is not in the current index");
  ds->Post();
  ds->SetRangeEnd();
  ds->FieldByName("Category").SetAsString("Fee");
  ds->Post();
  EXPECT_TRUE(ds->ApplyRange());
  ds->First();
  EXPECT_EQ(Walk(*ds, true), (std::vector<int32_t>{4, 5, 7, 8, 10}));

  // The result tells whether there was a range to cancel, so the second call returns false.
  EXPECT_TRUE(ds->CancelRange());
  EXPECT_FALSE(ds->CancelRange());
  ds->First();
  EXPECT_EQ(Walk(*ds, true).size(), 10u);
}

TEST_P(DataSetFilterTest, CancelledKeyEditingKeepsTheRangeAsItWas) {
  CreateCharges(TenCharges());
  auto ds = NewTable("Charges", "ByCategory");
  ds->Open();
  ds->SetLinkRanges({TVariant("Rent")});
  ds->ApplyRange();
  // Editing changes the pending start key. Cancel has to put the earlier key back, otherwise the
  // next ApplyRange would see a difference and move the range to "Fee".
  ds->EditRangeStart();
  ds->FieldByName("Category").SetAsString("Fee");
  ds->Cancel();
  EXPECT_EQ(ds->State(), tvds::TDataSetState::dsBrowse);
  EXPECT_FALSE(ds->ApplyRange()) << "the edited buffer went back to the applied range";
}

TEST_P(DataSetFilterTest, SavedFilterStateComesBackAfterTheFiltersWereCleared) {
  CreateCharges(TenCharges());
  auto ds = NewTable("Charges", "ByCategory");
  ds->Open();
  // Filter and range act together: the range leaves 3, 6 and 9, and the strict comparison drops
  // row 3 with exactly 150.
  ds->SetFilterText("Amount > 150");
  ds->SetFiltered(true);
  ds->SetLinkRanges({TVariant("Rent")});
  ds->ApplyRange();
  ds->First();
  const std::vector<int32_t> shown = Walk(*ds, true);
  EXPECT_EQ(shown, (std::vector<int32_t>{6, 9}));

  // Saving also switches the filter off and empties its text. ClearFilters comes after it, so the
  // restore has to bring back filter and range from the saved state.
  ds->SaveFilterState();
  EXPECT_FALSE(ds->Filtered());
  EXPECT_EQ(ds->Filter(), "");
  ds->ClearFilters();
  ds->First();
  EXPECT_EQ(Walk(*ds, true).size(), 10u) << "neither the saved filter nor the range applies";

  ds->RestoreFilterState();
  EXPECT_TRUE(ds->Filtered());
  EXPECT_EQ(ds->Filter(), "Amount > 150");
  ds->First();
  EXPECT_EQ(Walk(*ds, true), shown);
}

// A model of the table: the rows a filter and a range let through, in the order of the index.
TEST_P(DataSetFilterTest, WalksWithFiltersAndRangesVisitExactlyTheModelsRows) {
  std::mt19937 random(20261215);  // fixed: the same cases every run
  const char* categories[] = {"Fee", "Rent", "Tax", "Water"};
  std::vector<TChargeRow> rows;
  // A braced list is evaluated from left to right, so each row draws its name, category and amount
  // in that order. Adding or moving a draw changes the data of all later rows and rounds.
  for (int32_t id = 1; id <= 60; ++id)
    rows.push_back({id, "N" + std::to_string(random() % 1000), categories[random() % 4],
                    static_cast<double>(random() % 50) * 10.0, ""});
  CreateCharges(rows);
  auto ds = NewTable("Charges", "ByCategory");
  ds->Open();

  // Rows are appended in Id order, so the Id can stand in for the RecordID when category and
  // amount are equal.
  auto byIndex = [](const TChargeRow& a, const TChargeRow& b) {
    if (a.Category != b.Category) return a.Category < b.Category;
    if (a.Amount != b.Amount) return a.Amount < b.Amount;
    return a.Id < b.Id;  // the non-unique index ends in the RecordID
  };
  std::vector<TChargeRow> ordered = rows;
  std::stable_sort(ordered.begin(), ordered.end(), byIndex);

  // The conditions repeat after 12 rounds, so the loop goes through each combination: round 3 has
  // neither filter nor range, round 1 a filter, round 6 a one-category range, and round 4 a filter
  // with a range over several categories.
  for (int round = 0; round < 12; ++round) {
    const int threshold = static_cast<int>(random() % 50) * 10;
    const bool useFilter = round % 3 != 0;
    const bool useRange = round % 2 == 0;
    const std::string category = categories[random() % 4];
    const bool twoEnds = round % 4 == 0;
    // "Water" sorts last among the categories, so the end of the range is never below its start.
    const std::string lastCategory = twoEnds ? categories[3] : category;

    std::vector<int32_t> expected;
    for (const TChargeRow& row : ordered) {
      if (useFilter && !(row.Amount >= threshold)) continue;
      if (useRange && (row.Category < category || row.Category > lastCategory)) continue;
      expected.push_back(row.Id);
    }
    std::vector<int32_t> backward(expected.rbegin(), expected.rend());

    ds->SetFilterText("Amount >= " + std::to_string(threshold));
    ds->SetFiltered(useFilter);
    // The dataset is reused from round to round, and odd rounds set no range, so the previous one
    // has to be removed first.
    ds->CancelRange();
    if (useRange) {
      ds->SetRangeStart();
      ds->FieldByName("Category").SetAsString(category);
      ds->Post();
      ds->SetRangeEnd();
      ds->FieldByName("Category").SetAsString(lastCategory);
      ds->Post();
      ds->ApplyRange();
    }
    const std::string what = "round " + std::to_string(round) + (useFilter ? " filter" : "") +
                             (useRange ? " range " + category + ".." + lastCategory : "");
    EXPECT_EQ(Walk(*ds, true), expected) << what;
    EXPECT_EQ(Walk(*ds, false), backward) << what;
    EXPECT_EQ(ds->RecordCount(), static_cast<int>(expected.size())) << what;

    // A walk that turns around midway visits the same neighbours.
    if (expected.size() >= 3) {
      ds->First();
      ds->MoveBy(2);
      EXPECT_EQ(ds->FieldByName("Id").AsInteger(), expected[2]) << what;
      ds->Prior();
      EXPECT_EQ(ds->FieldByName("Id").AsInteger(), expected[1]) << what;
      // Record numbers count the index positions: they run 1, 2, ... without a filter.
      if (!useFilter) {
        EXPECT_EQ(ds->RecNo(), 2) << what;
      }
    }
  }
}

// A view keeps its row list while the records stamp stands: it stands over every move to a record
// and moves with everything that may give other records, a write through another cursor included.
TEST_P(DataSetFilterTest, TheRecordsStampStandsOverMovesAndMovesWithChanges) {
  CreateCharges(TenCharges());
  auto ds = NewTable("Charges", "ByName");
  ds->Open();
  if (GetParam() == TDatabasePlace::kRemote) {
    EXPECT_FALSE(ds->RecordsStamp().Known) << "a remote cursor's writers are not counted here";
    return;
  }
  // The first Id after the ten sample rows; the primary key needs a new one for each appended row.
  int nextId = 11;
  // The cases share one dataset and build on each other, so their order matters. The text set for
  // FindFirst is harmless while the dataset is unfiltered; the "Filtered" case then puts it into
  // force, and changing the text after that does alter the rows shown.
  const struct {
    const char* What;
    std::function<void(TTestTable&)> Act;
    bool Stands;
  } cases[] = {
      {"Next", [](TTestTable& t) { t.Next(); }, true},
      {"GotoBookmark",
       [](TTestTable& t) {
         const tvds::TBookmark mark = t.GetBookmark();
         t.MoveBy(3);
         t.GotoBookmark(mark);
       },
       true},
      {"RecNo", [](TTestTable& t) { t.SetRecNo(3); }, true},
      {"Locate", [](TTestTable& t) { t.Locate("Name", "Wilson", 0); }, true},
      {"FindFirst with a filter text",
       [](TTestTable& t) {
         t.SetFilterText("Category = 'Rent'");
         t.FindFirst();
       },
       true},
      {"Refresh", [](TTestTable& t) { t.Refresh(); }, false},
      {"Filtered", [](TTestTable& t) { t.SetFiltered(true); }, false},
      {"another filter text", [](TTestTable& t) { t.SetFilterText("Category = 'Fee'"); }, false},
      {"a post",
       [](TTestTable& t) {
         t.Edit();
         t.FieldByName("Amount").SetAsFloat(t.FieldByName("Amount").AsFloat() + 1);
         t.Post();
       },
       false},
      {"a write through another cursor",
       [&](TTestTable&) {
         // The row is appended through a separate engine cursor and the dataset is not touched, so
         // the stamp has to notice a change to the table that its own methods did not make.
         AppendCharge({nextId++, "Young", "Fee", 5, ""});
       },
       false},
      {"a reopen", [](TTestTable& t) { t.Close(), t.Open(); }, false},
  };
  for (const auto& c : cases) {
    // The stamp is taken anew before each action, so a change made by an earlier case does not
    // count against the next one.
    const tvds::TRecordsStamp before = ds->RecordsStamp();
    ASSERT_TRUE(before.Known) << c.What;
    c.Act(*ds);
    EXPECT_EQ(ds->RecordsStamp().Same(before), c.Stands) << c.What;
  }
  ds->SetFiltered(true);
  ds->SetOnFilterRecord([](tvds::TDataSet&, bool& accept) { accept = true; });
  EXPECT_FALSE(ds->RecordsStamp().Known) << "a handler's answers may change with the table standing";
}

// Each test above is run for both places, with "Local" or "Remote" in its name.
INSTANTIATE_TEST_SUITE_P(Places, DataSetFilterTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
