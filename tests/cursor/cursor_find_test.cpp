#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/field_types.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/cursor_sides.h"

using namespace deziva;

namespace {

// T(A string 10, B integer, C string 10): "AB" unique (A, B), "ABC" non-unique (A, B, C), "CI" on A
// case-insensitive. On a local cursor, or (CursorFindSidesTest) on both sides, remote through the
// loopback server.
template <typename Base>
class FindFixture : public Base {
 protected:
  void SetUp() override {
    tvtest::TTableSpec spec;
    spec.Fields = {{"A", ftString, 10}, {"B", ftInteger}, {"C", ftString, 10}};
    spec.Secondary = {{"AB", {"A", "B"}, true}, {"ABC", {"A", "B", "C"}}, {"CI", {"A"}, false, true}};
    this->Sides.CreateTable("T", spec);
    Cursor = this->Sides.OpenCursor("T");
    Add("x", 2, "p");
    Add("x", 1, "q");
    Add("y", 5, "r");
    Add("abcdef", 3, "s");
    Add("ABCxyz", 4, "t");
    Add("b", 7, "u");
  }
  std::vector<uint8_t> Record(const std::string& a, std::optional<int32_t> b = std::nullopt,
                              const std::string& c = "") {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    tvtest::PutString(*Cursor, record, "A", a);
    if (b) tvtest::PutInteger(*Cursor, record, "B", *b);
    if (!c.empty()) tvtest::PutString(*Cursor, record, "C", c);
    return record;
  }
  void Add(const std::string& a, int32_t b, const std::string& c) {
    if (Cursor->IsRemote()) {
      std::vector<uint8_t> record = Record(a, b, c);
      Cursor->AppendRecord(record, {.Reposition = false});
    } else {
      tvtest::RawAppend(*Cursor, Record(a, b, c));
    }
  }
  std::string Current() {
    if (!Cursor->IsRemote()) return tvtest::GetString(*Cursor, Cursor->CurrentRecord(), "C").value_or("-");
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    Cursor->GetCurrentRecord(record, false);
    return tvtest::GetString(*Cursor, record, "C").value_or("-");
  }
  std::unique_ptr<TDataCursor> Cursor;
};

class LocalSides : public testing::Test {
 protected:
  tvtest::TCursorSides Sides{tvtest::TCursorSide::Local};
};
using CursorFindTest = FindFixture<LocalSides>;
using CursorFindSidesTest = FindFixture<tvtest::TCursorSidesTest>;
INSTANTIATE_TEST_SUITE_P(Sides, CursorFindSidesTest, tvtest::BothSides, tvtest::SideName);

TEST_P(CursorFindSidesTest, FindByLeadingFieldsPartialValuesAndNearest) {
  Cursor->SetIndexName("AB");
  // One field of two: the first key with A = "x", the lowest B.
  EXPECT_TRUE(Cursor->FindKey(false, Record("x"), {}, 0, false, 1));
  EXPECT_EQ(Current(), "q");
  // The whole key of a unique index: exact.
  EXPECT_TRUE(Cursor->FindKey(false, Record("x", 2), {}, 0, false, 0));
  EXPECT_EQ(Current(), "p");
  EXPECT_FALSE(Cursor->FindKey(false, Record("x", 3), {}, 0, false, 0));
  // Nearest: the key at or after it; above every key the last record.
  EXPECT_FALSE(Cursor->FindKey(false, Record("x", 3), {}, 0, true, 0));
  EXPECT_EQ(Current(), "r");
  std::vector<uint8_t> out(Cursor->RecordSize(), 0);
  EXPECT_FALSE(Cursor->FindKey(false, Record("zzz"), out, 0, true, 1));
  EXPECT_EQ(Current(), "r");
  EXPECT_EQ(tvtest::GetString(*Cursor, out, "C"), "r");
  EXPECT_FALSE(Cursor->AtEnd());

  // Three characters of A on a case-insensitive index match either case.
  Cursor->SetIndexName("CI");
  EXPECT_TRUE(Cursor->FindKey(false, Record("abc"), {}, 3, false, 0));
  EXPECT_TRUE(Current() == "s" || Current() == "t");
  EXPECT_FALSE(Cursor->FindKey(false, Record("abd"), {}, 3, false, 0));
  // A key given as a key: "Y" upper-cased as the index holds it.
  std::vector<uint8_t> key = Cursor->BuildKey(Record("Y"));
  EXPECT_TRUE(Cursor->FindKey(true, key, {}, 0, false, 0));
  EXPECT_EQ(Current(), "r");
}

TEST_P(CursorFindSidesTest, RangesAreInclusivePrefixesAndAMissingEndStopsAtTheNullKeys) {
  Cursor->SetIndexName("AB");
  Cursor->SetRange(false, Record("x"), 1, Record("x"), 1);
  EXPECT_EQ(Cursor->GetRecordCount(), 2);
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  Cursor->SetToBegin();
  Cursor->GetNextRecord(record);
  Cursor->GetNextRecord(record);
  EXPECT_EQ(Current(), "p");
  // The cursor stays on its record when that lies inside a new range.
  Cursor->SetRange(false, Record("b"), 1, Record("y"), 1);
  EXPECT_EQ(Cursor->GetRecordCount(), 4);
  EXPECT_EQ(Current(), "p");
  EXPECT_EQ(Cursor->GetRecordNumber(), 3);  // "b", "x" 1, "x" 2

  Cursor->SetRange(false, Record("y"), 1, Record("b"), 1);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
  // No end key: all zeros, the null keys, so nothing above "b" is in the range.
  Cursor->SetRange(false, Record("b"), 1, {}, 0);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
  // No start key: from the first key.
  Cursor->SetRange(false, {}, 0, Record("b"), 1);
  EXPECT_EQ(Cursor->GetRecordCount(), 3);  // "ABCxyz", "abcdef", "b"
  Cursor->ResetRange();
  EXPECT_FALSE(Cursor->RangeActive);
  EXPECT_EQ(Cursor->GetRecordCount(), 6);
}

TEST_F(CursorFindTest, LocateThroughLeadingFieldsOfAnIndex) {
  const std::vector<int16_t> ab = {1, 2}, abc = {1, 2, 3}, b = {2}, a = {1};
  EXPECT_EQ(Cursor->FindIndexForFields(ab, false, false), 1);
  EXPECT_EQ(Cursor->FindIndexForFields(abc, false, false), 2);
  EXPECT_EQ(Cursor->FindIndexForFields(b, false, false), -1);
  EXPECT_EQ(Cursor->FindIndexForFields(a, false, true), 3);

  // The cursor's own index (the primary) stays current.
  std::vector<uint8_t> out(Cursor->RecordSize(), 0);
  ASSERT_TRUE(Cursor->LocateByIndex(ab, out, 0, false, Record("x", 2)));
  EXPECT_EQ(Current(), "p");
  EXPECT_EQ(tvtest::GetString(*Cursor, out, "C"), "p");
  EXPECT_EQ(Cursor->IndexNumber(), 0);
  EXPECT_EQ(Cursor->GetRecordNumber(), 1);

  // Case-insensitive with three characters of the last field.
  ASSERT_TRUE(Cursor->LocateByIndex(a, {}, 3, true, Record("aBc")));
  EXPECT_TRUE(Current() == "s" || Current() == "t");
  const std::string before = Current();

  // Nothing found: the cursor stays where it was.
  EXPECT_FALSE(Cursor->LocateByIndex(ab, {}, 0, false, Record("x", 9)));
  EXPECT_EQ(Current(), before);
  EXPECT_FALSE(Cursor->LocateByIndex(b, {}, 0, false, Record("", 5)));
  EXPECT_EQ(Current(), before);

  // A range on another index is left to a filter.
  Cursor->SetIndexName("AB");
  Cursor->SetRange(false, Record("x"), 1, Record("x"), 1);
  EXPECT_FALSE(Cursor->LocateByIndex(abc, {}, 0, false, Record("x", 2, "p")));
  // On the range's own index it searches inside the range.
  EXPECT_TRUE(Cursor->LocateByIndex(ab, {}, 0, false, Record("x", 1)));
  EXPECT_EQ(Current(), "q");
  EXPECT_FALSE(Cursor->LocateByIndex(ab, {}, 0, false, Record("y", 5)));
}

TEST_F(CursorFindTest, RecordBasedSearches) {
  Cursor->SetIndexName("ABC");
  Cursor->SetToBegin();
  std::vector<uint8_t> out(Cursor->RecordSize(), 0);
  EXPECT_TRUE(Cursor->FindKeyFromRecord(Record("y", 5, "r"), out));
  EXPECT_EQ(tvtest::GetString(*Cursor, out, "C"), "r");
  EXPECT_EQ(Cursor->GetRecordNumber(), 6);
  EXPECT_FALSE(Cursor->FindKeyFromRecord(Record("y", 6, "r"), out));
  EXPECT_TRUE(Cursor->SeekKeyFromRecord(Record("x", 0), 1));
  EXPECT_EQ(Current(), "q");
  EXPECT_TRUE(Cursor->CurrentRecordMatchesKey(Cursor->BuildKey(Record("x")).data(), 11));
}

}  // namespace

namespace {

TEST_F(CursorFindTest, AnExactFindOfARecordTheFilterRejectsAnswersFalse) {
  Cursor->SetIndexName("AB");
  // Records 1-6 as added; the filter keeps all but record 3 ("y", 5).
  Cursor->FilterBitmap.SetSize(6);
  for (int32_t n : {1, 2, 4, 5, 6}) Cursor->FilterBitmap.SetBit(n);
  Cursor->FilteredCount = 5;
  Cursor->FilterActive = true;
  EXPECT_FALSE(Cursor->FindKey(false, Record("y", 5), {}, 0, false, 0));
  EXPECT_FALSE(Cursor->FindKey(false, Record("y"), {}, 0, false, 1));
  EXPECT_TRUE(Cursor->FindKey(false, Record("x", 1), {}, 0, false, 0));
  EXPECT_EQ(Current(), "q");
  // Nearest: on to the next accepted key, here none after "y", so the last accepted record.
  EXPECT_FALSE(Cursor->FindKey(false, Record("y"), {}, 0, true, 1));
  EXPECT_EQ(Current(), "p");
}

}  // namespace
