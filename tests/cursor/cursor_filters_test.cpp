/*
 * Checks that a cursor's filters show the same records however those records are found. The table
 * stores each value twice, in an indexed and an unindexed column, so a condition answered from
 * indexes can be compared with the same condition tested record by record. A fixture creates the
 * table, opens the cursor and appends, finds and deletes rows; tests then add a filter, activate
 * it, compare record count, bitmap and walk, and drop it. Expected sets rest on physical record
 * numbers, which run from 1 in the order of appending. Tests with the sides parameter run on a
 * local and a remote cursor, the others on a local one alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/cursor_sides.h"
#include "tests/support/error_of.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

// T: Num and Raw hold the same integers, Name and Plain the same texts; Num and Name are indexed
// (Name also case-insensitively), Raw and Plain are not, so one condition over either pair takes
// the indexes or the record-by-record scan.
tvtest::TTableSpec FilterTableSpec(uint32_t locale = 0, bool descending = false) {
  tvtest::TTableSpec spec;
  spec.LocaleID = locale;
  spec.Fields = {{"Num", ftInteger},          {"Raw", ftInteger},  {"Name", ftString, 12},
                 {"Plain", ftString, 12},     {"Flag", ftBoolean}, {"Note", ftString, 60},
                 {"Memo", ftBlob, 0, fstMemo}};
  // The requested direction goes to ByNum and ByName only; ByNameCI gets none, so a descending run
  // still has one index built with the default direction.
  spec.Secondary = {{"ByNum", {"Num"}, false, false, {descending}},
                    {"ByName", {"Name"}, false, false, {descending}},
                    {"ByNameCI", {"Name"}, false, true}};
  // Note is listed here and Plain is not, which is why LevelsOfConditions expects a TEXTSEARCH on
  // Note to be optimized and the same search on Plain to be unoptimized.
  spec.TextFields = {"Note", "Memo"};
  return spec;
}

// Owns one cursor on table T and writes rows so that the paired columns stay equal. Helpers that
// look for a record move the cursor and see only what the active filters and range let through. It
// keeps a reference to the sides object, which therefore has to outlive it.
class FilterFixture {
 public:
  explicit FilterFixture(tvtest::TCursorSides& sides, uint32_t locale = 0, bool descending = false)
      : Sides(sides) {
    Sides.CreateTable("T", FilterTableSpec(locale, descending));
    Cursor = Sides.OpenCursor("T");
    Cursor->RemoteReadSize = 100;
  }

  // Zero-filled and sized by the open cursor. Columns that a caller does not set keep these zero
  // bytes, so the test rows and search keys start from the same state.
  std::vector<uint8_t> NewRecord() { return std::vector<uint8_t>(Cursor->RecordSize(), 0); }
  void SetInt(std::vector<uint8_t>& record, const std::string& field, std::optional<int32_t> value) {
    if (value) {
      tvtest::PutInteger(*Cursor, record, field, *value);
    } else {
      tvtest::PutNull(*Cursor, record, field);
    }
  }
  void SetText(std::vector<uint8_t>& record, const std::string& field, std::optional<std::string> value) {
    if (value) {
      tvtest::PutString(*Cursor, record, field, *value);
    } else {
      tvtest::PutNull(*Cursor, record, field);
    }
  }
  // Writes the column's bytes directly: a leading 1 at the field's offset, then the value as 16
  // bits behind it. For true that is 1 followed by a 16-bit 1, for false 1 followed by a 16-bit 0,
  // so false differs from the untouched zero bytes of a new record.
  void SetFlag(std::vector<uint8_t>& record, bool value) {
    const TFieldDesc& desc = Cursor->FieldDefByName("Flag");
    record[desc.RecordOffset] = 1;
    const uint16_t v = value ? 1 : 0;
    std::memcpy(record.data() + desc.RecordOffset + 1, &v, 2);
  }
  void SetMemo(std::vector<uint8_t>& record, const std::string& text) {
    // The place of Memo among the columns of FilterTableSpec, counted from 1. Adding or moving a
    // column before it means changing this number too.
    const int32_t field = 7;
    Cursor->OpenBlob(field, record, true, false, false, BlobModeReadWrite);
    // The blob is cut to length 0 before the text goes in at offset 0, so that its contents are
    // exactly the given text.
    Cursor->TruncateBlob(field, record, false, 0);
    Cursor->PutBlob(field, record, false,
                    std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  }
  // Writes num to both Num and Raw and name to both Name and Plain; the comparisons between
  // indexed and unindexed columns depend on this. A missing value becomes NULL in both columns of
  // a pair. Answers the physical number of the new record, which the append leaves in the buffer.
  int32_t Append(std::optional<int32_t> num, std::optional<std::string> name, bool flag,
                 const std::string& note = "", const std::string& memo = "") {
    std::vector<uint8_t> record = NewRecord();
    SetInt(record, "Num", num);
    SetInt(record, "Raw", num);
    SetText(record, "Name", name);
    SetText(record, "Plain", name);
    SetFlag(record, flag);
    // An empty note or memo means the column is not written at all, rather than written with an
    // empty text.
    if (!note.empty()) SetText(record, "Note", note);
    if (!memo.empty()) SetMemo(record, memo);
    Cursor->AppendRecord(record);
    return int32_t(TDataCursor::GetRecordResult(record));
  }
  // Stands on physical record n (a record of the view; bytes 1-4 of a record read hold its
  // number) and answers it.
  std::vector<uint8_t> StandOn(int32_t n) {
    std::vector<uint8_t> record = NewRecord();
    // The search is a plain walk in the cursor's current order, so it finds the record only while
    // it is inside the active filter and range. A record outside them is reported as a test
    // failure, and the caller gets the buffer as the walk left it.
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record) == 0)
      if (int32_t(TDataCursor::GetRecordResult(record)) == n) return record;
    ADD_FAILURE() << "no record " << n;
    return record;
  }
  // Stands on physical record n and deletes it.
  void Delete(int32_t n) {
    // The record has to be in the current view, because StandOn finds it by walking. Tests that
    // delete a row their filter hides drop the filter first.
    std::vector<uint8_t> record = StandOn(n);
    Cursor->DeleteRecord(record);
  }
  // The records of the filter's view, from its combined bitmap and from walking it. A remote
  // cursor's bitmap is the server's: its view is walked.
  std::set<int32_t> BitmapRecords() {
    if (Cursor->IsRemote()) return WalkedRecords();
    std::set<int32_t> records;
    // Serves as both input and output of FindNext: the search starts at 0, and each hit is left in
    // it as the starting point for the next one. The loop ends when no further bit is found.
    int32_t n = 0;
    while (Cursor->FilterBitmap.FindNext(n, 1)) records.insert(n);
    return records;
  }
  // Reads the view from its beginning to its end and leaves the cursor there. Collecting into a
  // set removes the order, so views walked along different indexes can be compared; a test that
  // cares about the order gathers the values itself.
  std::set<int32_t> WalkedRecords() {
    std::set<int32_t> records;
    Cursor->SetToBegin();
    std::vector<uint8_t> record = NewRecord();
    while (Cursor->GetNextRecord(record) == 0) records.insert(int32_t(TDataCursor::GetRecordResult(record)));
    return records;
  }

  tvtest::TCursorSides& Sides;
  std::unique_ptr<TDataCursor> Cursor;
};

// On both sides: a local cursor and a remote one through the loopback server.
class CursorFiltersTest : public tvtest::TCursorSidesTest {
 protected:
  void SetUp() override { F.emplace(Sides); }
  TDataCursor& Cursor() { return *F->Cursor; }
  std::optional<FilterFixture> F;
};
INSTANTIATE_TEST_SUITE_P(Sides, CursorFiltersTest, tvtest::BothSides, tvtest::SideName);

// What only a local cursor shows: its own bitmaps, trees and physical order.
class CursorFiltersLocalTest : public testing::Test {
 protected:
  void SetUp() override { F.emplace(Sides); }
  TDataCursor& Cursor() { return *F->Cursor; }
  // Declared before F so that it is destroyed after it: the fixture's cursor belongs to a table
  // that these sides created.
  tvtest::TCursorSides Sides{tvtest::TCursorSide::Local};
  std::optional<FilterFixture> F;
};

// 60 rows of integers 0..12 (NULL every ninth) and texts differing in case, every fifth row
// deleted again.
void FillGrid(FilterFixture& f) {
  // Nine names against thirteen numbers, so the pairs of number and name shift from round to
  // round. The NULL name falls on i % 9 == 8 and the NULL number on i % 9 == 4, so no row has
  // both.
  const std::vector<std::optional<std::string>> names = {"abc", "ABC", "abd", "b",         "bb",
                                                         "Bc",  "c",   "",    std::nullopt};
  for (int i = 0; i < 60; ++i) {
    std::optional<int32_t> num;
    // Since 7 and 13 share no factor, 13 rows in a row meet every value from 0 to 12. Row i = 1
    // gets 7, row 2 gets 14 % 13 = 1, and row 4 gets NULL.
    if (i % 9 != 4) num = (i * 7) % 13;
    f.Append(num, names[size_t(i) % names.size()], i % 3 == 0);
  }
  // Runs after the last append, so row i is record i + 1 throughout. It removes records 5, 10 and
  // so on up to 60, twelve in all, and leaves 48.
  for (int32_t n = 5; n <= 60; n += 5) f.Delete(n);
}

// Replaces every occurrence from left to right. The search goes on behind the inserted text, so a
// replacement that contains the searched text is not expanded again; the searched text must not be
// empty.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// For a grid of conditions, the bitmap from the indexes, the record-by-record scan and the walk of
// the view agree, whatever the optimization level and the estimates make of them.
void ExpectIndexesAgreeWithTheScan(FilterFixture& f) {
  FillGrid(f);
  TDataCursor& cursor = *f.Cursor;
  const std::vector<std::string> conditions = {"{N} = 5",
                                               "{N} <> 5",
                                               "{N} > 5",
                                               "{N} < 5",
                                               "{N} >= 5",
                                               "{N} <= 5",
                                               "{N} > NULL",
                                               "{N} < NULL",
                                               "{N} <> NULL",
                                               "{N} BETWEEN 3 AND 8",
                                               "{N} NOT BETWEEN 3 AND 8",
                                               "{N} BETWEEN 1 AND NULL",
                                               "{N} IN (1, 5, 9)",
                                               "{N} NOT IN (1, 5)",
                                               "NOT ({N} = 5)",
                                               "{N} = 5 OR {N} = 7",
                                               "{N} > 2 AND {N} < 9",
                                               "{N} > 2 AND {S} = 'abc'",
                                               "({N} = 1 OR {S} = 'b') AND Flag",
                                               "{S} = 'ab*'",
                                               "{S} <> 'ab*'",
                                               "{S} = 'abc'",
                                               "{S} <> 'abc'",
                                               "{S} > 'b'",
                                               "{S} < 'b'",
                                               "{S} < NULL",
                                               "{S} >= 'abd'",
                                               "{S} <= 'b'",
                                               "{S} IN ('b', 'c')",
                                               "{S} BETWEEN 'abc' AND 'b'",
                                               "{S} NOT BETWEEN 'abc' AND 'b'",
                                               "{S} LIKE 'a%'",
                                               "UPPER({S}) = 'ABC'",
                                               "Flag",
                                               "NOT Flag",
                                               "1 = 1",
                                               "1 = 0",
                                               "NOT ({S} = 'b*') AND {N} > 3",
                                               "{N} = 5 OR {S} = 'c'"};
  // The unindexed pair comes first because the first result of each condition becomes the
  // reference. The mixed pairs give conditions over both columns one indexed and one scanned side.
  const std::vector<std::pair<std::string, std::string>> columns = {
      {"Raw", "Plain"}, {"Num", "Name"}, {"Num", "Plain"}, {"Raw", "Name"}};
  for (const bool caseInsensitive : {false, true}) {
    for (const std::string& condition : conditions) {
      // Starts empty for each condition and case setting, because the case setting changes the
      // right answer: {S} = 'abc' accepts only 'abc' when case counts, and 'ABC' as well when it
      // does not.
      std::optional<std::set<int32_t>> expected;
      for (const auto& [n, s] : columns) {
        for (const bool estimate : {false, true}) {
          const std::string text = Replace(Replace(condition, "{N}", n), "{S}", s);
          SCOPED_TRACE(text + (estimate ? " estimated" : "") + (caseInsensitive ? " case-insensitive" : ""));
          TFilterOptions options;
          options.EstimateCosts = estimate;
          options.CaseInsensitive = caseInsensitive;
          TFilter* filter = cursor.AddExpressionFilter(text, options);
          // The reference pair has no index: a condition over columns is scanned record by record.
          if (n == "Raw" && s == "Plain" &&
              (text.find("Raw") != std::string::npos || text.find("Plain") != std::string::npos)) {
            // Conditions that name neither column, such as Flag or 1 = 1, are left out of this
            // check by the test on the text above.
            EXPECT_EQ(filter->OptimizationLevel, FilterUnoptimized);
          }
          cursor.ActivateFilter(filter);
          // Three views of one filter have to match: the bitmap, the count the cursor reports and
          // the records met by walking. For a remote cursor the first set is itself a walk, so
          // there the count is the independent check.
          const std::set<int32_t> records = f.BitmapRecords();
          EXPECT_EQ(cursor.GetRecordCount(), int32_t(records.size()));
          EXPECT_EQ(f.WalkedRecords(), records);
          if (!expected) {
            expected = records;
          } else {
            EXPECT_EQ(records, *expected);
          }
          // Leaves no filter behind, so the next combination is measured alone and the cursor's
          // limit on filters is not reached over the many rounds.
          cursor.DropFilter(filter);
        }
      }
    }
  }
}

TEST_P(CursorFiltersTest, IndexBitmapsEqualTheRecordByRecordScanAtEveryLevel) {
  ExpectIndexesAgreeWithTheScan(*F);
}

TEST(CursorFiltersDescendingTest, IndexBitmapsEqualTheScanOverDescendingIndexes) {
  tvtest::TCursorSides sides(tvtest::TCursorSide::Local);
  // Locale 0 as in the plain run, but ByNum and ByName are built descending, so the ranges drawn
  // for <, > and BETWEEN run through the keys the other way round.
  FilterFixture f(sides, 0, true);
  ExpectIndexesAgreeWithTheScan(f);
}

// Under an installed locale, strict text ranges are drawn wide and the records decide.
TEST(CursorFiltersLocaleTest, IndexBitmapsEqualTheScanUnderAnInstalledLocale) {
  tvtest::TCursorSides sides(tvtest::TCursorSide::Local);
  FilterFixture f(sides, 1033);
  ExpectIndexesAgreeWithTheScan(f);
}

// Conjunctions whose operands the indexes answer, nested under NOT, OR and further ANDs, alone
// and beside another active filter (unchained and chained): the view over the indexed columns
// equals the one over the unindexed copies, deleted records never in it.
TEST_P(CursorFiltersTest, NestedConjunctionsAgreeWithTheScan) {
  FillGrid(*F);
  const std::vector<std::string> conditions = {"{N} > 2 AND {N} < 9 AND {S} <> 'b'",
                                               "NOT ({N} > 2 AND {S} = 'abc')",
                                               "({N} > 2 AND {N} < 9) OR {N} = 0",
                                               "{N} IN (1, 5) AND NOT Flag",
                                               "{N} = 5 AND 1 = 1",
                                               "1 = 1 AND {N} = 5",
                                               "1 = 0 AND {N} = 5",
                                               "{N} BETWEEN 3 AND 8 AND ({S} = 'b' OR {S} = 'c')",
                                               "{N} = 5 AND {S} LIKE 'a%'",
                                               "{S} = 'ab*' AND {N} <> 5"};
  // Answers the records of one condition, alone or together with a second filter that is activated
  // before it. It checks count and walk on the way, then drops its own filter and only deactivates
  // the other one, so that the caller can use that again.
  const auto view = [&](const std::string& text, TFilter* beside, const TFilterOptions& options) {
    TFilter* filter = Cursor().AddExpressionFilter(text, options);
    if (beside != nullptr) Cursor().ActivateFilter(beside);
    Cursor().ActivateFilter(filter);
    const std::set<int32_t> records = F->BitmapRecords();
    EXPECT_EQ(Cursor().GetRecordCount(), int32_t(records.size()));
    EXPECT_EQ(F->WalkedRecords(), records);
    Cursor().DropFilter(filter);
    if (beside != nullptr) Cursor().DeactivateFilter(beside);
    return records;
  };
  // Added once and left inactive between the calls of view, so it limits only the views that are
  // given it.
  TFilter* other = Cursor().AddExpressionFilter("Num <> 7");
  for (const bool chained : {false, true}) {
    TFilterOptions options;
    options.Chained = chained;
    for (const std::string& condition : conditions) {
      const std::string indexed = Replace(Replace(condition, "{N}", "Num"), "{S}", "Name");
      const std::string scanned = Replace(Replace(condition, "{N}", "Raw"), "{S}", "Plain");
      SCOPED_TRACE(indexed + (chained ? " chained" : ""));
      const std::set<int32_t> expected = view(scanned, nullptr, options);
      // FillGrid deleted every record whose number divides by 5, so one of those in the reference
      // would mean that the scan itself accepts deleted records.
      for (const int32_t n : expected) EXPECT_NE(n % 5, 0) << n;
      EXPECT_EQ(view(indexed, nullptr, options), expected);
      // Works out the effect of the second filter from the formula of FillGrid, without asking the
      // cursor. Record 2 is row 1 with number 7 and drops out. Record 41 is row 40, where the
      // formula also gives 280 % 13 = 7, but 40 % 9 = 4 means it was stored as NULL, so it stays
      // if the condition accepted it.
      std::set<int32_t> narrowed;
      for (const int32_t n : expected)
        if (((n - 1) * 7) % 13 != 7 || (n - 1) % 9 == 4) narrowed.insert(n);  // Num <> 7 keeps nulls
      EXPECT_EQ(view(scanned, other, options), narrowed);
      EXPECT_EQ(view(indexed, other, options), narrowed);
    }
  }
}

TEST_P(CursorFiltersTest, LevelsOfConditions) {
  F->Append(1, "a", true);
  struct TCase {
    const char* Text;
    bool Estimate;
    uint8_t Level;
  };
  // An AND with one indexed side is partially optimized, since the index narrows the records and
  // the rest are tested. An OR with one unindexed side gains nothing, because a record that
  // matches only through Raw is in no index, so the whole condition is unoptimized.
  const std::vector<TCase> cases = {
      {"1 = 1", false, FilterOptimized},
      {"NOT (Num = 5)", false, FilterPartiallyOptimized},
      {"NOT (Raw = 5)", false, FilterUnoptimized},
      {"Name = 'ab*'", false, FilterOptimized},
      {"Name <> 'ab*'", false, FilterPartiallyOptimized},
      {"Num = 5 AND Raw = 1", false, FilterPartiallyOptimized},
      {"Num = 5 AND Name = 'a'", false, FilterOptimized},
      {"Num = 5 OR Raw = 1", false, FilterUnoptimized},
      {"Num = 5 OR Name = 'a'", false, FilterOptimized},
      {"Name LIKE '%a'", false, FilterUnoptimized},
      // A constant that keeps its own type is no key of the column.
      {"Num = 2.5", false, FilterUnoptimized},
      {"TEXTSEARCH('alpha' IN Note)", false, FilterOptimized},
      {"TEXTSEARCH('alpha' IN Note) = TRUE", false, FilterOptimized},
      {"TEXTSEARCH('alpha' IN Note) = FALSE", false, FilterUnoptimized},
      {"TEXTSEARCH('alpha' IN Plain)", false, FilterUnoptimized},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TFilterOptions options;
    options.EstimateCosts = c.Estimate;
    TFilter* filter = Cursor().AddExpressionFilter(c.Text, options);
    EXPECT_EQ(filter->OptimizationLevel, c.Level);
    Cursor().DropFilter(filter);
  }
  EXPECT_STREQ(OptimizationLevelName(FilterPartiallyOptimized), "PARTIALLY-OPTIMIZED");
  // Adding and dropping filters must leave the cursor in the order it had; no index was selected
  // in this test.
  EXPECT_EQ(Cursor().IndexNumber(), 0);
}

TEST_F(CursorFiltersLocalTest, EstimationBringsTheIndexedTermOfAConjunctionToTheFront) {
  for (int i = 0; i < 20; ++i) F->Append(i, "n", false);
  TFilterOptions options;
  options.EstimateCosts = true;
  TFilter* filter = Cursor().AddExpressionFilter("Raw = 1 AND Num = 5", options);
  EXPECT_TRUE(filter->Reordered);
  ASSERT_NE(filter->Expression()->Left, nullptr);
  // The root is the AND, its left operand is the comparison that is tested first, and the left
  // operand of that is the column. Num there shows that the two terms changed places.
  EXPECT_EQ(filter->Expression()->Left->Left->ColumnName, "Num");
  Cursor().ActivateFilter(filter);
  // Num and Raw hold the same integer in each row, so no row can have 5 in one and 1 in the other.
  // The new order of the terms must not change this answer.
  EXPECT_EQ(Cursor().GetRecordCount(), 0);
  // Without estimates the better level leads; an indexed term already in front stays there.
  EXPECT_TRUE(Cursor().AddExpressionFilter("Raw = 1 AND Num = 5")->Reordered);
  EXPECT_FALSE(Cursor().AddExpressionFilter("Num = 5 AND Raw = 1")->Reordered);
}

// Filters put on together end with the records that all of them accept once the narrowest (an
// indexed equality goes first, whatever its place) leaves few: the others test those records only.
// Dropped, at once or after another cursor wrote to the table, the ones kept show what their own
// conditions accept of the table as it is now.
TEST_F(CursorFiltersLocalTest, FiltersPutOnTogetherThenDroppedShowTheTableAsItIsNow) {
  for (int i = 0; i < 300; ++i) F->Append(i, i % 2 ? "odd" : "even", false);
  auto writer = Sides.OpenCursor("T");
  // The reference count: a new cursor activates the conditions one after another on the table as
  // it is at this moment. The cursor under test activates its filters in one call and has lived
  // through the writes, so the two reach their numbers by different ways. With no conditions it
  // counts the whole table.
  const auto count = [&](const std::vector<std::string>& conditions) {
    auto fresh = Sides.OpenCursor("T");
    for (const std::string& condition : conditions)
      fresh->ActivateFilter(fresh->AddExpressionFilter(condition));
    return fresh->GetRecordCount();
  };
  // On the first 300 rows these accept 3, 150, 1 and 200 records in turn, so the filters put on
  // together differ widely in how many records they leave to the others.
  const std::string narrow = "Num < 3";
  const std::string wide = "Name = 'even'";
  const std::string point = "Num = 2";
  const std::string scanned = "Raw < 200";
  struct TCase {
    std::vector<std::string> Filters;  // in the order they are added
    std::vector<int> Dropped;          // by place
    bool Written;
  };
  const std::vector<TCase> cases = {{{narrow, wide}, {0}, true},          {{narrow, wide}, {1}, true},
                                    {{narrow, wide}, {0, 1}, true},       {{narrow, wide}, {}, true},
                                    {{narrow, wide}, {0}, false},         {{narrow, wide}, {1}, false},
                                    {{scanned, wide, point}, {2}, true},  {{scanned, wide, point}, {}, true},
                                    {{wide, scanned, point}, {0}, false}, {{scanned, point}, {1}, false}};
  // Grows by one with each case and varies the values written. The remainder by 3 stays below the
  // narrow limit of 3, while 1000 + num lies above it. Rows written by earlier cases stay in the
  // table, which is why the expected counts are taken anew each time.
  int32_t num = 0;
  for (const TCase& c : cases) {
    std::vector<std::string> kept;
    for (size_t at = 0; at < c.Filters.size(); ++at)
      if (std::find(c.Dropped.begin(), c.Dropped.end(), int(at)) == c.Dropped.end())
        kept.push_back(c.Filters[at]);
    SCOPED_TRACE(c.Filters.front() + " ... kept " + std::to_string(kept.size()));
    std::vector<TFilter*> filters;
    for (const std::string& condition : c.Filters) filters.push_back(Cursor().AddExpressionFilter(condition));
    // In the first case two records, numbers 0 and 2, pass both filters. After the write and the
    // drop of the narrow one, the view has to show the wide one's 150 first rows and two new ones,
    // 152 in all, although most of these were outside the combined view before.
    Cursor().ActivateFiltersAtBeginning(filters);
    EXPECT_EQ(Cursor().GetRecordCount(), count(c.Filters));
    // One record that the narrow and the wide one accept, one that only the wide one does, one that
    // only the narrow one does.
    for (const auto& [value, name] : std::vector<std::pair<int32_t, std::string>>{
             {num % 3, "even"}, {1000 + num, "even"}, {num % 3, "odd"}}) {
      if (!c.Written) break;
      std::vector<uint8_t> record(writer->RecordSize(), 0);
      tvtest::PutInteger(*writer, record, "Num", value);
      tvtest::PutInteger(*writer, record, "Raw", value);
      tvtest::PutString(*writer, record, "Name", name);
      writer->AppendRecord(record);
    }
    ++num;
    std::vector<TFilter*> dropped;
    for (const int at : c.Dropped) dropped.push_back(filters[size_t(at)]);
    // An empty list drops nothing, so cases without dropped filters check that the whole set still
    // matches a table that has been written to.
    Cursor().DropFilters(dropped);
    EXPECT_EQ(Cursor().GetRecordCount(), count(kept));
    EXPECT_EQ(F->WalkedRecords().size(), size_t(count(kept)));
    // A null filter stands for all filters, so the ones that were kept do not reach into the next
    // case.
    Cursor().DropFilter(nullptr);
  }
}

TEST_P(CursorFiltersTest, ErrorsNameTheTableLineAndColumn) {
  std::string text;
  EXPECT_EQ(ErrorOf([&] { Cursor().AddExpressionFilter("Num >"); }, &text), DEZIVA_INVALIDFILTER);
  EXPECT_NE(text.find("Filter error for the table 'T' - "), std::string::npos) << text;
  EXPECT_NE(text.find(" at line 1, column "), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { Cursor().AddExpressionFilter("Num + 1"); }, &text), DEZIVA_INVALIDFILTER);
  EXPECT_NE(text.find("Filter error for the table 'T' - filter expression must be a boolean expression at "
                      "line 1, column "),
            std::string::npos)
      << text;
  EXPECT_EQ(ErrorOf([&] { Cursor().AddExpressionFilter("\n  Nothing = 1"); }, &text), DEZIVA_INVALIDFILTER);
  EXPECT_NE(text.find("at line 2, column 3"), std::string::npos) << text;
  // Placeholders and sub-selects have no statement to serve them here.
  for (const char* bad :
       {"Num = ?", "Num IN (SELECT Num FROM T)", "TEXTSEARCH('a' IN 'b')", "((Num = 1)", "Num = 1 2"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorOf([&] { Cursor().AddExpressionFilter(bad); }, &text), DEZIVA_INVALIDFILTER);
    EXPECT_NE(text.find(" at line 1, column "), std::string::npos) << text;
  }
  // Neither an expression nor a callback is given, so there is nothing to filter by. The count of
  // 0 below shows that none of the refused filters stayed registered.
  EXPECT_EQ(ErrorOf([&] { Cursor().AddFilter(std::nullopt, nullptr, false, nullptr); }, &text),
            DEZIVA_INVALIDFILTER);
  EXPECT_NE(text.find("invalid filter specified"), std::string::npos) << text;
  EXPECT_EQ(Cursor().FilterCount(), 0u);

  // Identical conditions count separately, so the same text fills the cursor up to its limit. The
  // next one is refused and the number of filters stays as it was.
  for (size_t i = 0; i < MaxCursorFilters; ++i) Cursor().AddExpressionFilter("Num = 1");
  EXPECT_EQ(ErrorOf([&] { Cursor().AddExpressionFilter("Num = 1"); }), DEZIVA_INTERNALLIMIT);
  EXPECT_EQ(Cursor().FilterCount(), MaxCursorFilters);
  TFilter* other = nullptr;
  {
    // The second cursor lives in its own block so that its filter still exists while the first
    // cursor is asked to drop and activate it. A filter belongs to the cursor that added it, even
    // when both cursors are on the same table.
    auto second = Sides.OpenCursor("T");
    other = second->AddExpressionFilter("Num = 1");
    EXPECT_EQ(ErrorOf([&] { Cursor().DropFilter(other); }), DEZIVA_NOSUCHFILTER);
    EXPECT_EQ(ErrorOf([&] { Cursor().ActivateFilter(other); }), DEZIVA_NOSUCHFILTER);
  }
  EXPECT_EQ(Cursor().FilterCount(), MaxCursorFilters);
  Cursor().DropFilter(nullptr);
  EXPECT_EQ(Cursor().FilterCount(), 0u);
}

TEST_P(CursorFiltersTest, ActivatingDeactivatingAndChainingCombineTheViews) {
  // An empty table: nothing to count, no error.
  TFilter* empty = Cursor().AddExpressionFilter("Num > 1");
  Cursor().ActivateFilter(empty);
  EXPECT_EQ(Cursor().GetRecordCount(), 0);
  Cursor().DropFilter(empty);

  for (int i = 0; i < 10; ++i) F->Append(i, i % 2 == 0 ? "even" : "odd", i < 5);
  TFilter* low = Cursor().AddExpressionFilter("Num < 6");
  TFilter* even = Cursor().AddExpressionFilter("Plain = 'even'");
  // A null filter activates all that were added. Num < 6 accepts the rows 0 to 5, and of these 0,
  // 2 and 4 are even, which gives 3; without the even filter 6 remain, and without either all 10.
  Cursor().ActivateFilter(nullptr);
  EXPECT_EQ(Cursor().GetRecordCount(), 3);
  Cursor().ActivateFilter(low);  // twice: still one bitmap
  EXPECT_EQ(Cursor().GetRecordCount(), 3);
  Cursor().DeactivateFilter(even);
  EXPECT_EQ(Cursor().GetRecordCount(), 6);
  Cursor().DeactivateFilter(nullptr);
  EXPECT_EQ(Cursor().GetRecordCount(), 10);

  // A chained filter that needs the records reads only those the earlier ones accept.
  std::set<int32_t> seen;
  TFilterOptions chained;
  chained.Chained = true;
  TFilter* counted = Cursor().AddCallbackFilter(
      [&](std::span<const uint8_t>, int32_t n) {
        seen.insert(n);
        return true;
      },
      chained);
  EXPECT_EQ(Cursor().GetFilter(Cursor().FilterCount() - 1), counted);
  Cursor().ActivateFilter(low);
  // Forgets the calls made so far, so that the set holds only the records that activating the
  // callback filter itself reads.
  seen.clear();
  Cursor().ActivateFilter(counted);
  EXPECT_EQ(seen, (std::set<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Cursor().GetRecordCount(), 6);
  // An unchained filter added later goes in front of the chained one.
  TFilter* late = Cursor().AddExpressionFilter("Num > 0");
  // The list was low, even, counted. The late filter takes place 2 and moves the chained one to
  // place 3, so the chained filter still runs after all the unchained ones.
  EXPECT_EQ(Cursor().GetFilter(2), late);
  EXPECT_EQ(Cursor().GetFilter(3), counted);
}

TEST_P(CursorFiltersTest, ABooleanColumnAloneShowsOnlyItsTrueRows) {
  for (int i = 0; i < 6; ++i) F->Append(i, "n", i % 2 == 0);
  TFilter* filter = Cursor().AddExpressionFilter("Flag");
  Cursor().ActivateFilter(filter);
  EXPECT_EQ(Cursor().GetRecordCount(), 3);
  EXPECT_EQ(F->WalkedRecords(), (std::set<int32_t>{1, 3, 5}));
}

TEST_P(CursorFiltersTest, NullsAndDeletedRecordsThroughTheIndex) {
  // Record 1 holds 5, record 2 NULL, record 3 holds 7 and record 4 is deleted. Record 2 passes Num
  // <> 5 and NOT (Num = 5), so NULL counts as different from a value here, while ordering
  // comparisons with NULL accept nothing.
  F->Append(5, "a", false);
  F->Append(std::nullopt, std::nullopt, false);
  F->Append(7, "b", false);
  F->Append(3, "c", false);
  F->Delete(4);
  struct TCase {
    const char* Text;
    std::set<int32_t> Records;
  };
  const std::vector<TCase> cases = {
      {"Num <> 5", {2, 3}},      {"Num < NULL", {}},
      {"Num > NULL", {}},        {"Name < NULL", {}},
      {"NOT (Num = 5)", {2, 3}}, {"Num BETWEEN 1 AND NULL", {}},
      {"1 = 1", {1, 2, 3}},      {"1 = 0", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TFilter* filter = Cursor().AddExpressionFilter(c.Text);
    Cursor().ActivateFilter(filter);
    EXPECT_EQ(F->BitmapRecords(), c.Records);
    Cursor().DropFilter(filter);
  }
}

TEST_P(CursorFiltersTest, RecordChangesKeepTheViewExact) {
  // The numbers run from 0 to 18 in steps of 2, so 12, 14, 16 and 18 pass, which are the records 7
  // to 10. Both filters are active during the changes below, one kept up through an index and one
  // through the record alone.
  for (int i = 0; i < 10; ++i) F->Append(i * 2, "n", false);
  TFilter* indexed = Cursor().AddExpressionFilter("Num > 10");
  TFilter* scanned = Cursor().AddExpressionFilter("Raw > 10");
  Cursor().ActivateFilter(indexed);
  EXPECT_EQ(Cursor().GetRecordCount(), 4);
  Cursor().DeactivateFilter(indexed);
  Cursor().ActivateFilter(scanned);
  EXPECT_EQ(Cursor().GetRecordCount(), 4);
  Cursor().ActivateFilter(indexed);

  // Builds the expected count from nothing, with a new cursor and the unindexed column, so an
  // error in keeping the old view up to date cannot hide in both numbers.
  const auto recount = [&] {
    auto fresh = Sides.OpenCursor("T");
    TFilter* filter = fresh->AddExpressionFilter("Raw > 10");
    fresh->ActivateFilter(filter);
    return fresh->GetRecordCount();
  };
  const int32_t added = F->Append(30, "n", false);
  EXPECT_EQ(Cursor().GetRecordCount(), recount());
  EXPECT_EQ(Cursor().GetRecordCount(), 5);
  // Modify the new record below the limit.
  std::vector<uint8_t> record = F->StandOn(added);
  ASSERT_EQ(Cursor().GetCurrentRecord(record, false), 0);
  ASSERT_EQ(Cursor().GetCurrentRecord(record, true), 0);
  // Both columns change together; otherwise the indexed and the scanned filter would disagree
  // about the record.
  F->SetInt(record, "Num", 1);
  F->SetInt(record, "Raw", 1);
  Cursor().ModifyRecord(record);
  EXPECT_EQ(Cursor().GetRecordCount(), recount());
  EXPECT_EQ(Cursor().GetRecordCount(), 4);
  F->Delete(10);  // Num 18
  EXPECT_EQ(Cursor().GetRecordCount(), 3);
  EXPECT_EQ(Cursor().GetRecordCount(), recount());
  EXPECT_EQ(F->WalkedRecords(), (std::set<int32_t>{7, 8, 9}));
}

class CursorKeyListTest : public testing::TestWithParam<int> {
 protected:
  // Builds the engine settings for one threshold. The tests use 0, where the key list stays empty
  // and the view is served without it, and 100, where the list holds every accepted record.
  static TEngineSettings Settings(int threshold) {
    TEngineSettings settings;
    settings.TableFilterIndexThreshhold = uint8_t(threshold);
    return settings;
  }
};

TEST_P(CursorKeyListTest, TheKeyListGivesTheSameViewAsTheBitmap) {
  tvtest::TCursorSides sides(tvtest::TCursorSide::Local, {.Engine = Settings(GetParam())});
  FilterFixture f(sides);
  TDataCursor& cursor = *f.Cursor;
  // Thirty rows over the values 0 to 6 give 0 and 1 five times and the others four times, so Raw >
  // 4 accepts four fives and four sixes. The filter uses the unindexed column while the walk
  // follows ByNum, so the order has to come from the index.
  for (int i = 0; i < 30; ++i) f.Append(i % 7, "n", false);
  cursor.SetIndexName("ByNum");
  TFilter* filter = cursor.AddExpressionFilter("Raw > 4");
  cursor.ActivateFilter(filter);
  EXPECT_EQ(cursor.GetRecordCount(), 8);
  EXPECT_EQ(cursor.KeyList().size(), GetParam() == 100 ? 8u : 0u);
  std::vector<int32_t> order;
  cursor.SetToBegin();
  std::vector<uint8_t> record = f.NewRecord();
  while (cursor.GetNextRecord(record) == 0) order.push_back(*tvtest::GetInteger(cursor, record, "Num"));
  EXPECT_EQ(order, (std::vector<int32_t>{5, 5, 5, 5, 6, 6, 6, 6}));
  // Upkeep: a new accepted record joins the list, a deleted one leaves it.
  f.Append(9, "n", false);
  EXPECT_EQ(cursor.GetRecordCount(), 9);
  EXPECT_EQ(cursor.KeyList().size(), GetParam() == 100 ? 9u : 0u);
  // 9 is the highest number in the table, so the new record has to be the last one in the order of
  // ByNum. Finding it from the end shows that it was put in its place and not merely counted.
  cursor.SetToEnd();
  ASSERT_EQ(cursor.GetPriorRecord(record), 0);
  EXPECT_EQ(tvtest::GetInteger(cursor, record, "Num"), 9);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, CursorKeyListTest, testing::Values(0, 100));

// A view that holds no record, in an index's order with and without a range: both ends are
// empty, a record that comes to pass the filter shows from both, and one that leaves empties it.
TEST_F(CursorFiltersLocalTest, AViewWithoutRecordsIsEmptyFromBothEndsUntilARecordJoins) {
  for (int i = 0; i < 40; ++i) F->Append(i % 8, i % 2 == 0 ? "Even" : "Odd", false);
  struct TCase {
    const char* Index;
    const char* Filter;
    bool Ranged;
  } cases[] = {{"ByNum", "Num = 500", false}, {"ByNum", "Raw = 500", false},  {"ByName", "1 = 0", false},
               {"ByNum", "Raw = 500", true},  {"ByName", "Num > 50", false}, {"ByName", "Raw > 50", true}};
  std::vector<uint8_t> record = F->NewRecord();
  // Reads one record from each end of the view and answers their Raw values, or an empty value
  // where that end has no record. With a single record in the view both ends give the same one.
  const auto ends = [&] {
    std::vector<std::optional<int32_t>> seen;
    Cursor().SetToBegin();
    seen.push_back(Cursor().GetNextRecord(record) == 0 ? tvtest::GetInteger(Cursor(), record, "Raw")
                                                       : std::nullopt);
    Cursor().SetToEnd();
    seen.push_back(Cursor().GetPriorRecord(record) == 0 ? tvtest::GetInteger(Cursor(), record, "Raw")
                                                        : std::nullopt);
    return seen;
  };
  const std::vector<std::optional<int32_t>> none = {std::nullopt, std::nullopt};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Index) + " " + c.Filter + (c.Ranged ? " ranged" : ""));
    Cursor().SetIndexName(c.Index);
    // The bounds include the record that is added later: 500 lies between 0 and 1000, and 'Odd'
    // between 'A' and 'zzz'. The range therefore never hides it, and only the filter decides.
    if (c.Ranged) {
      // Every record of the index: the range keeps the walk inside it.
      std::vector<uint8_t> low = F->NewRecord(), high = F->NewRecord();
      if (std::string(c.Index) == "ByNum") {
        F->SetInt(low, "Num", 0);
        F->SetInt(high, "Num", 1000);
      } else {
        F->SetText(low, "Name", "A");
        F->SetText(high, "Name", "zzz");
      }
      Cursor().SetRange(false, low, 1, high, 1);
    }
    TFilter* filter = Cursor().AddExpressionFilter(c.Filter);
    Cursor().ActivateFilter(filter);
    EXPECT_EQ(Cursor().GetRecordCount(), 0);
    EXPECT_EQ(ends(), none);
    // 1 = 0 accepts no record whatever is added, so that case checks that the view stays empty.
    // The value 500 satisfies every other condition of the table.
    const bool joins = std::string(c.Filter) != "1 = 0";
    const int32_t added = F->Append(joins ? 500 : 3, "Odd", false);
    EXPECT_EQ(Cursor().GetRecordCount(), joins ? 1 : 0);
    EXPECT_EQ(ends(), joins ? (std::vector<std::optional<int32_t>>{500, 500}) : none);
    if (joins) F->Delete(added);
    EXPECT_EQ(Cursor().GetRecordCount(), 0);
    EXPECT_EQ(ends(), none);
    Cursor().DropFilter(filter);
    if (c.Ranged) Cursor().ResetRange();
    // The record never entered this view, so it can be found for deletion only after the filter is
    // dropped. The records that joined are deleted earlier, under the filter, to see the view
    // become empty again.
    if (!joins) F->Delete(added);
  }
}

TEST_F(CursorFiltersLocalTest, LocateThroughAFilterFindsTheRecordOrStaysPut) {
  for (int i = 0; i < 8; ++i) F->Append(i, i % 2 == 0 ? "Even" : "Odd", i == 5);
  Cursor().SetIndexName("ByNum");
  const int16_t raw = int16_t(Cursor().FieldDefByName("Raw").FieldNumber);
  const int16_t plain = int16_t(Cursor().FieldDefByName("Plain").FieldNumber);
  std::vector<uint8_t> values = F->NewRecord();
  F->SetInt(values, "Raw", 5);
  F->SetText(values, "Plain", "odd");
  std::vector<uint8_t> out = F->NewRecord();
  const std::vector<int16_t> fields = {raw, plain};
  // Case matters unless asked otherwise.
  EXPECT_FALSE(Cursor().Locate(fields, out, 0, false, values));
  // The stored text is 'Odd' and the wanted one 'odd', so only the search that ignores case finds
  // the row with 5. A hit fills the output buffer and also moves the cursor onto the record.
  EXPECT_TRUE(Cursor().Locate(fields, out, 0, true, values));
  EXPECT_EQ(tvtest::GetInteger(Cursor(), out, "Num"), 5);
  EXPECT_EQ(tvtest::GetInteger(Cursor(), Cursor().CurrentRecord(), "Num"), 5);
  // Whatever the search uses internally, no filter of its own may remain on the cursor.
  EXPECT_EQ(Cursor().FilterCount(), 0u);
  // A partial last field.
  F->SetText(values, "Plain", "Oxx");
  // With a partial length of 1 only the first letter of the last field is compared, so 'Oxx'
  // matches 'Odd' even though case counts.
  EXPECT_TRUE(Cursor().Locate(fields, out, 1, false, values));
  // Nothing found: the cursor stays on its record.
  F->SetInt(values, "Raw", 42);
  EXPECT_FALSE(Cursor().Locate(fields, out, 0, true, values));
  EXPECT_EQ(tvtest::GetInteger(Cursor(), Cursor().CurrentRecord(), "Num"), 5);
  std::vector<uint8_t> record = F->NewRecord();
  // A failed search must also keep the place in the index: the next record after 5 is 6.
  ASSERT_EQ(Cursor().GetNextRecord(record), 0);
  EXPECT_EQ(tvtest::GetInteger(Cursor(), record, "Num"), 6);
  // In physical order too.
  Cursor().SetIndexNumber(PhysicalOrderIndex);
  F->SetInt(values, "Raw", 3);
  F->SetText(values, "Plain", "odd");
  EXPECT_TRUE(Cursor().Locate(fields, out, 0, true, values));
  // Rows were appended from 0, so the row with 3 is physical record 4.
  EXPECT_EQ(Cursor().PhysicalPosition(), 4);
  // A range on another index keeps limiting the search.
  const int16_t num = int16_t(Cursor().FieldDefByName("Num").FieldNumber);
  Cursor().SetIndexName("ByName");
  std::vector<uint8_t> bound = F->NewRecord();
  F->SetText(bound, "Name", "Even");
  // Both bounds are 'Even', so the range holds the even numbers only. Number 3 exists in the table
  // but lies outside and is not found, while 4 is. The search is on Num although the range belongs
  // to ByName.
  Cursor().SetRange(false, bound, 1, bound, 1);
  std::vector<uint8_t> wanted = F->NewRecord();
  F->SetInt(wanted, "Num", 3);
  EXPECT_FALSE(Cursor().Locate(std::vector<int16_t>{num}, out, 0, false, wanted));
  F->SetInt(wanted, "Num", 4);
  EXPECT_TRUE(Cursor().Locate(std::vector<int16_t>{num}, out, 0, false, wanted));
}

}  // namespace

namespace {

TEST_P(CursorFiltersTest, ARecordChangedByAnotherDuringAScanIsOnlyRejected) {
  for (int i = 0; i < 5; ++i) F->Append(i, "n", false);
  // Captured by reference, so the same filter can raise a different error on its second
  // activation. A record changed or deleted meanwhile is left out and the scan goes on; another
  // error ends the activation and reaches the caller.
  bool otherError = false;
  TFilter* filter = Cursor().AddCallbackFilter([&](std::span<const uint8_t>, int32_t n) {
    if (n == 3)
      RaiseEngineError(otherError ? DEZIVA_FILECORRUPT : DEZIVA_KEYORRECDELETED, {.TableName = "T"});
    return true;
  });
  Cursor().ActivateFilter(filter);
  EXPECT_EQ(F->BitmapRecords(), (std::set<int32_t>{1, 2, 4, 5}));
  // Deactivated first so that the next activation has to scan again and call the callback with the
  // other error.
  Cursor().DeactivateFilter(filter);
  otherError = true;
  EXPECT_EQ(ErrorOf([&] { Cursor().ActivateFilter(filter); }), DEZIVA_FILECORRUPT);
  // The scan gave the index back.
  EXPECT_EQ(Cursor().IndexNumber(), 0);
}

TEST_P(CursorFiltersTest, AnExactFindOfARecordACallbackRejectsAnswersFalse) {
  for (int i = 0; i < 5; ++i) F->Append(i, "n", false);
  Cursor().SetIndexName("ByNum");
  // Decides from the record's contents, with the cursor used only to decode the column. It rejects
  // just the row with 3, which stays in the index.
  TFilter* filter = Cursor().AddCallbackFilter([&](std::span<const uint8_t> record, int32_t) {
    return tvtest::GetInteger(Cursor(), record, "Num") != 3;
  });
  Cursor().ActivateFilter(filter);
  std::vector<uint8_t> key = F->NewRecord();
  F->SetInt(key, "Num", 3);
  // The key 3 is present in ByNum, so the index alone would report a hit; the answer has to take
  // the filter into account. The key 4 passes the callback and is found as usual.
  EXPECT_FALSE(Cursor().FindKey(false, key, {}, 0, false, 1));
  F->SetInt(key, "Num", 4);
  EXPECT_TRUE(Cursor().FindKey(false, key, {}, 0, false, 1));
}

}  // namespace
