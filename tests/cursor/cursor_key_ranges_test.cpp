/*
 * Builds small tables holding nulls, duplicates, extreme integers and texts that differ only in
 * case, then checks what a cursor answers from index keys against a plain loop over the same
 * records. The loop's verdict comes from one evaluator, shared by the tests that compare counts.
 * The range tests first select an index, then ask for counts, key ranges or filtered views, so the
 * current index is state that each step depends on. The later tests pin the key bytes themselves:
 * range ends, prefix fills, the choice of an index, and how field values, blobs included, reach
 * the expression evaluator.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/field_types.h"
#include "engine/storage/keys.h"
#include "platform/os/collation.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/cursor_sides.h"

using namespace deziva;

namespace {

constexpr uint32_t EnglishLocale = 0x0409;

// R(I integer, S string 6) with each field indexed ascending and descending (non-unique).
tvtest::TTableSpec RangesSpec(uint32_t locale) {
  // The last list in an index entry marks descending fields, so "ID" and "SD" hold the same keys
  // as "IA" and "SA" in reverse order. The first letter of each name is the column it covers, and
  // the tests read it back from there.
  tvtest::TTableSpec spec;
  spec.Fields = {{"I", ftInteger}, {"S", ftString, 6}};
  spec.Secondary = {
      {"IA", {"I"}}, {"ID", {"I"}, false, false, {true}}, {"SA", {"S"}}, {"SD", {"S"}, false, false, {true}}};
  spec.LocaleID = locale;
  return spec;
}

// There are 9 integers and 13 strings, and the fixtures wrap the integers around. The 13 records
// therefore hold three nulls, two each of INT_MIN, -5, 0 and 7, and one each of 100 and INT_MAX.
// Changing either list shifts these counts.
const std::vector<std::optional<int32_t>> Integers = {std::nullopt, INT_MIN, -5,          0, 7, 7,
                                                      100,          INT_MAX, std::nullopt};
// The list mixes case pairs (a/A, b/B), texts that are prefixes of one another (a, ab, abc), a
// byte above 127 and a text that fills the field's 6 characters. Each of these can fall on the
// wrong side of a range end if keys and comparisons disagree.
const std::vector<std::optional<std::string>> Strings = {
    std::nullopt, "a", "A", "ab", "abc", "b", "B", "e", "\xE9", "m", "zz", "zzzzzz", std::nullopt};
const std::vector<uint8_t> Operators = {opEqual, opNotEqual,       opGreater,
                                        opLess,  opGreaterOrEqual, opLessOrEqual};

// The evaluator's rules: = and <> treat two nulls as equal; > and < on non-strings are false with a
// null, >= and <= true only for two nulls; strings order a null as the empty text.
bool Holds(uint8_t op, int compared, bool leftNull, bool rightNull, bool text) {
  // Ordering operators on text skip the null rules and go to the switch, where the caller has
  // already compared a null as "". So a null text < 'a' holds, while a null integer < 5 does not.
  if (op == opEqual || op == opNotEqual || !text) {
    if (leftNull || rightNull) {
      const bool both = leftNull && rightNull;
      if (op == opEqual || op == opGreaterOrEqual || op == opLessOrEqual) return both;
      // Reached by <>, > and < only. A null against 7 satisfies <> because just one side is null;
      // > and < fail whether one side is null or both.
      return op == opNotEqual ? !both : false;
    }
  }
  switch (op) {
    case opEqual:
      return compared == 0;
    case opNotEqual:
      return compared != 0;
    case opGreater:
      return compared > 0;
    case opLess:
      return compared < 0;
    case opGreaterOrEqual:
      return compared >= 0;
    default:
      return compared <= 0;
  }
}

// The parameter is the locale of the table and of the expected comparisons alike; 0 means byte
// order. Both must use the same value, or the brute force would sort texts differently from the
// index.
class KeyRangesTest : public tvtest::TCursorTest, public testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    Db.CreateTable("R", RangesSpec(GetParam()));
    Cursor = Db.OpenCursor("R");
    for (size_t i = 0; i < Strings.size(); ++i) {
      // A field that is not written stays zeroed, which is how a nullopt becomes a null in the
      // stored record.
      std::vector<uint8_t> record(Cursor->RecordSize(), 0);
      if (const auto& v = Integers[i % Integers.size()]) tvtest::PutInteger(*Cursor, record, "I", *v);
      if (const auto& s = Strings[i]) tvtest::PutString(*Cursor, record, "S", *s);
      // The kept copies are what the brute force reads, so expected counts never pass through an
      // index or a filter.
      Records.push_back(record);
      tvtest::RawAppend(*Cursor, record);
    }
  }

  int CompareStrings(const std::string& a, const std::string& b, size_t count = 0) const {
    return tvos::LocaleStrCompare(GetParam(), a, b, count, false);
  }

  // Whether, under a locale, a record's text differs from the constant in case only.
  bool HasCaseVariant(const TExpToken& constant) {
    // Byte order has no case level, so no text can be equal to the constant in one comparison and
    // different in the other. Under English, "B" is a variant of "b": equal when case is ignored,
    // unequal when it counts.
    if (GetParam() == 0) return false;
    for (const auto& record : Records) {
      const std::optional<std::string> v = tvtest::GetString(*Cursor, record, "S");
      const std::string c = constant.StringValue();
      if (v && tvos::LocaleStrCompare(GetParam(), *v, c, 0, true) == 0 && CompareStrings(*v, c) != 0)
        return true;
    }
    return false;
  }

  // Brute force over the records: how many satisfy `field op constant`.
  int32_t BruteCount(bool text, uint8_t op, const TExpToken& constant, int32_t partial) {
    // For example, I < 0 counts 4 (two INT_MIN, two -5) and leaves the three nulls out, while I <>
    // 7 counts 11, nulls included.
    int32_t count = 0;
    for (const auto& record : Records) {
      bool holds = false;
      if (text) {
        const std::optional<std::string> v = tvtest::GetString(*Cursor, record, "S");
        const std::string c = constant.IsNull ? std::string() : constant.StringValue();
        // A partial of 0 compares whole texts; above 0, only that many leading characters take
        // part.
        const int compared = CompareStrings(v.value_or(""), c, size_t(partial));
        holds = Holds(op, compared, !v, constant.IsNull, true);
      } else {
        const std::optional<int32_t> v = tvtest::GetInteger(*Cursor, record, "I");
        int32_t c = 0;
        if (!constant.IsNull) std::memcpy(&c, constant.Value(), 4);
        // The order is found by comparing, not by subtracting, since INT_MIN - 7 would overflow.
        // The 0 given for a null is never looked at: for integers, Holds settles nulls before it
        // reads the comparison.
        const int compared = v && !constant.IsNull ? (*v < c ? -1 : *v > c ? 1 : 0) : 0;
        holds = Holds(op, compared, !v, constant.IsNull, false);
      }
      count += holds ? 1 : 0;
    }
    return count;
  }

  // Records whose key in the current index lies between the condition's start and end keys.
  int32_t KeysInRange(uint8_t op, const TExpToken& constant, int32_t partial) {
    // Works on the leading field of the current index, so the caller must have selected an index
    // on the column that the constant belongs to.
    const TFieldDesc& field = Cursor->KeyFieldDefs().front();
    std::vector<uint8_t> start(TDataCursor::KeyBufferSize, 0), end(TDataCursor::KeyBufferSize, 0);
    if (!constant.IsNull) {
      std::vector<uint8_t> value(field.PhysicalSize, 0);
      std::memcpy(value.data(), constant.Value(),
                  std::min<size_t>(value.size() - (field.FieldType == ftString), 8));
      // The raw copy above stops at 8 bytes, so a text is cleared and laid down again at its full
      // length with zeros behind it. That copy has no bound of its own: a constant must fit the
      // field's physical size.
      if (field.FieldType == ftString) {
        const std::string text = constant.StringValue();
        std::fill(value.begin(), value.end(), 0);
        std::memcpy(value.data(), text.data(), text.size());
      }
      // Byte 0 of a key field tells a value (1) from a null. For a null constant the buffer is
      // left zeroed, and the flag passed below carries the fact.
      start[0] = 1;
      FieldValueToKey(field, value, start, false, GetParam());
    }
    // The start buffer is both input and output: it goes in as the constant's key and comes back
    // as the lower end of the range. Note that the end buffer is passed before it.
    Cursor->BuildConditionKeys(op, field.FieldType, false, constant.IsNull, end, start, size_t(partial),
                               FieldKeySize(field));
    int32_t count = 0;
    for (const auto& record : Records) {
      const std::vector<uint8_t> key = Cursor->BuildKey(record);
      // Both ends are inclusive. The comparison goes through the index tree because on a
      // descending index the start key has the larger value bytes, so comparing raw bytes would
      // find nothing in range.
      count += Cursor->Tree().CompareKeys(key.data(), start.data(), Cursor->KeySize()) >= 0 &&
               Cursor->Tree().CompareKeys(key.data(), end.data(), Cursor->KeySize()) <= 0;
    }
    return count;
  }

  std::unique_ptr<TDataCursor> Cursor;
  std::vector<std::vector<uint8_t>> Records;
};

// A null constant still carries the value 0 under its flag, so readers must test IsNull before
// they use the value, as BruteCount and KeysInRange do.
std::unique_ptr<TExpToken> IntegerConstant(std::optional<int32_t> v) {
  auto token = std::make_unique<TExpToken>();
  token->SetIntegerValue(v.value_or(0));
  token->IsNull = !v;
  return token;
}

// Works like IntegerConstant, with an empty text under the null flag.
std::unique_ptr<TExpToken> StringConstant(std::optional<std::string> v) {
  auto token = std::make_unique<TExpToken>();
  token->SetStringValue(v.value_or(""));
  token->IsNull = !v;
  return token;
}

TEST_P(KeyRangesTest, CountsAndRangesEqualABruteForceCount) {
  const std::vector<std::optional<int32_t>> integerConstants = {std::nullopt, INT_MIN, -6,     -5, 0, 7,
                                                                50,           100,     INT_MAX};
  const std::vector<std::optional<std::string>> stringConstants = {
      std::nullopt, "a", "A", "ab", "b", "e", "\xE9", "m", "zz", "zzzzzz", "0"};
  TExpToken column;
  for (const std::string index : {"IA", "ID", "SA", "SD"}) {
    Cursor->SetIndexName(index);
    const bool text = index[0] == 'S';
    std::vector<std::unique_ptr<TExpToken>> constants;
    if (text) {
      for (const auto& c : stringConstants) constants.push_back(StringConstant(c));
    } else {
      for (const auto& c : integerConstants) constants.push_back(IntegerConstant(c));
    }
    for (const auto& constant : constants) {
      for (const uint8_t op : Operators) {
        SCOPED_TRACE(index + " op " + std::to_string(op) + " " +
                     (constant->IsNull ? "NULL"
                      : text           ? constant->StringValue()
                                       : std::to_string(*reinterpret_cast<int32_t*>(constant->Value()))));
        const int32_t expected = BruteCount(text, op, *constant, 0);
        EXPECT_EQ(Cursor->CountConditionMatches(op, column, 0, constant.get()), expected);
        // > and < with NULL are answered without a range; under a locale's case level a strict range
        // cannot leave out a text differing only in case (the count subtracts the equal keys).
        const bool strict = op == opGreater || op == opLess;
        // A <> condition is left out because its matches lie on both sides of the constant and
        // form no single range. Its count is still checked above.
        if (op != opNotEqual && !(strict && (constant->IsNull || (text && HasCaseVariant(*constant))))) {
          EXPECT_EQ(KeysInRange(op, *constant, 0), expected);
        }
      }
      // Partial comparisons (LIKE 'x%' and its negation) over the first p characters; in byte order
      // only, as a locale's case level sorts "A" between "a" and "ab".
      if (!text || constant->IsNull || GetParam() != 0) continue;
      // With the constant "ab", one character matches a, ab and abc, three records; two characters
      // leave ab and abc.
      for (const int32_t partial : {1, 2}) {
        for (const uint8_t op : {opEqual, opNotEqual}) {
          SCOPED_TRACE(index + " partial " + std::to_string(partial) + " op " + std::to_string(op) + " " +
                       constant->StringValue());
          const int32_t expected = BruteCount(true, op, *constant, partial);
          EXPECT_EQ(Cursor->CountConditionMatches(op, column, partial, constant.get()), expected);
          if (op == opEqual) {
            EXPECT_EQ(KeysInRange(op, *constant, partial), expected);
          }
        }
      }
    }
  }
  // A null pointer means no constant at all, unlike a token whose IsNull is set; the expected
  // count is 0.
  EXPECT_EQ(Cursor->CountConditionMatches(opLess, column, 0, nullptr), 0);
}

// Filters that bound one integer column, counted from the keys of its index before any bitmap is
// built, and then put on together: the count is the view's, and the cursor stands before the view's
// first record in its own index's order (S here, which the count leaves current).
TEST_P(KeyRangesTest, BoundsOfOneColumnCountAsTheirViewAndGoOnTogether) {
  const std::pair<uint8_t, const char*> operators[] = {
      {opEqual, "="}, {opGreater, ">"}, {opLess, "<"}, {opGreaterOrEqual, ">="}, {opLessOrEqual, "<="}};
  const std::vector<int32_t> constants = {INT_MIN, -5, 0, 7, 8, INT_MAX};
  std::vector<std::pair<uint8_t, int32_t>> bounds;
  // Five operators times six constants give 30 bounds. The constant 8 is in no record, so its
  // bounds fall between stored keys.
  for (const auto& [op, symbol] : operators)
    for (const int32_t c : constants) bounds.emplace_back(op, c);
  const auto text = [&](const std::pair<uint8_t, int32_t>& bound) {
    for (const auto& [op, symbol] : operators)
      if (op == bound.first) return std::string("I ") + symbol + " " + std::to_string(bound.second);
    return std::string();
  };
  // Uses the integer rules of Holds, so a record with a null never satisfies a bound.
  const auto holds = [&](const std::vector<uint8_t>& record, const std::pair<uint8_t, int32_t>& bound) {
    const std::optional<int32_t> v = tvtest::GetInteger(*Cursor, record, "I");
    const int32_t c = bound.second;
    return Holds(bound.first, v ? (*v < c ? -1 : *v > c ? 1 : 0) : 0, !v, false, false);
  };
  Cursor->SetIndexName("SA");
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  // The strides 2 and 3 sample 150 pairs instead of 900. They still include a bound paired with
  // itself (I = 8 twice) and pairs nothing can satisfy, such as I = INT_MIN with I = -5, where the
  // view is empty.
  for (size_t a = 0; a < bounds.size(); a += 2) {
    for (size_t b = 1; b < bounds.size(); b += 3) {
      SCOPED_TRACE(text(bounds[a]) + " AND " + text(bounds[b]));
      TFilter* filters[] = {Cursor->AddExpressionFilter(text(bounds[a])),
                            Cursor->AddExpressionFilter(text(bounds[b]))};
      int32_t expected = 0;
      // For I >= 0 AND I < 8 this gives 4: two records of 0 and two of 7. Alone, the first bound
      // holds for 6 records and the second for 8, the numbers checked further down.
      for (const auto& r : Records) expected += holds(r, bounds[a]) && holds(r, bounds[b]) ? 1 : 0;
      EXPECT_EQ(Cursor->CountRangeFilterRecords(filters), expected);
      // The walk of the view one filter after the other gives, in the same order.
      Cursor->ActivateFilter(filters[0]);
      Cursor->ActivateFilter(filters[1]);
      std::vector<std::vector<uint8_t>> walked;
      Cursor->SetToBegin();
      while (Cursor->GetNextRecord(record) == 0) walked.push_back(record);
      Cursor->DeactivateFilter(nullptr);
      // The walk below makes no SetToBegin call, so this call itself must leave the cursor before
      // the first record; otherwise the two walks would differ.
      Cursor->ActivateFiltersAtBeginning(filters);
      EXPECT_EQ(Cursor->GetRecordCount(), expected);
      // An empty view has no first record to stand before, so the position is checked only when
      // the walk found something.
      EXPECT_TRUE(walked.empty() || Cursor->AtBeginning());
      std::vector<std::vector<uint8_t>> together;
      while (Cursor->GetNextRecord(record) == 0) together.push_back(record);
      EXPECT_EQ(together, walked);
      EXPECT_EQ(int32_t(walked.size()), expected);
      // Put on together they may share one bitmap: each still stands alone as its own condition.
      int32_t first = 0, second = 0;
      for (const auto& r : Records) {
        first += holds(r, bounds[a]) ? 1 : 0;
        second += holds(r, bounds[b]) ? 1 : 0;
      }
      // If the two share a bitmap, taking one filter off must not leave its condition in the
      // other's view, and putting it back must restore the joint count.
      Cursor->DeactivateFilter(filters[0]);
      EXPECT_EQ(Cursor->GetRecordCount(), second);
      Cursor->ActivateFilter(filters[0]);
      EXPECT_EQ(Cursor->GetRecordCount(), expected);
      Cursor->DropFilter(filters[0]);
      EXPECT_EQ(Cursor->GetRecordCount(), second);
      // The dropped filter's pointer is finished with, so the array gets a new filter for the same
      // text before both go on again.
      filters[0] = Cursor->AddExpressionFilter(text(bounds[a]));
      Cursor->ActivateFiltersAtBeginning(filters);
      // The span covers only the second filter, so the drop must leave the first one active with
      // its own count.
      const std::span<TFilter* const> last(&filters[1], 1);
      Cursor->DropFilters(last);
      EXPECT_EQ(Cursor->GetRecordCount(), first);
      Cursor->DropFilter(nullptr);
    }
  }
  // Not such bounds: a text column, two columns, "<>", a NULL constant, an active filter beside.
  for (const std::vector<std::string>& texts : std::vector<std::vector<std::string>>{
           {"S >= 'b'"}, {"I > 0", "S < 'm'"}, {"I <> 7"}, {"I > NULL"}, {"I > 0 AND I < 9"}}) {
    SCOPED_TRACE(texts.front());
    std::vector<TFilter*> filters;
    for (const std::string& t : texts) filters.push_back(Cursor->AddExpressionFilter(t));
    // -1 means the count cannot be given from keys and must not be taken for 0. The last text
    // shows that two bounds written in one expression are refused, although separate filters on
    // one column are counted.
    EXPECT_EQ(Cursor->CountRangeFilterRecords(filters), -1);
    Cursor->DropFilter(nullptr);
  }
  TFilter* active = Cursor->AddExpressionFilter("S >= 'b'");
  Cursor->ActivateFilter(active);
  // This bound would be counted if it stood alone; the active filter on S is what turns the answer
  // into -1.
  TFilter* bound[] = {Cursor->AddExpressionFilter("I > 0")};
  EXPECT_EQ(Cursor->CountRangeFilterRecords(bound), -1);
  Cursor->DropFilter(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Locales, KeyRangesTest, testing::Values(0u, EnglishLocale),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           // The test framework accepts only letters, digits and underscores in
                           // these suffixes, and they must be unique, so each locale gets a word.
                           return info.param == 0 ? std::string("ByteOrder") : std::string("English");
                         });

// On either side: a condition over an indexed field gives the records it holds for, whichever
// way the index runs and whatever the locale (the server draws the ranges of a remote cursor).
class KeyRangeSidesTest : public tvtest::TCursorSidesTest {};
INSTANTIATE_TEST_SUITE_P(Sides, KeyRangeSidesTest, tvtest::BothSides, tvtest::SideName);

TEST_P(KeyRangeSidesTest, ConditionsOverEachIndexGiveTheRecordsTheyHoldFor) {
  // Null is missing from both constant lists because constants are written into the condition as
  // text here.
  const std::vector<int32_t> integerConstants = {-6, -5, 0, 7, 50, 100};
  const std::vector<std::string> stringConstants = {"a",    "A", "ab", "b",      "e",
                                                    "\xE9", "m", "zz", "zzzzzz", "0"};
  const std::pair<uint8_t, const char*> operators[] = {{opEqual, "="},           {opNotEqual, "<>"},
                                                       {opGreater, ">"},         {opLess, "<"},
                                                       {opGreaterOrEqual, ">="}, {opLessOrEqual, "<="}};
  for (const uint32_t locale : {0u, EnglishLocale}) {
    // The locale is part of the name, giving R0 and R1033, so the second round does not collide
    // with the first round's table.
    const std::string table = "R" + std::to_string(locale);
    Sides.CreateTable(table, RangesSpec(locale));
    std::unique_ptr<TDataCursor> cursor = Sides.OpenCursor(table);
    std::vector<std::vector<uint8_t>> records;
    for (size_t i = 0; i < Strings.size(); ++i) {
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      cursor->InitRecord(record);
      if (const auto& v = Integers[i % Integers.size()]) tvtest::PutInteger(*cursor, record, "I", *v);
      if (const auto& v = Strings[i]) tvtest::PutString(*cursor, record, "S", *v);
      // The copy is taken before the append receives the buffer, so the expected counts rest on
      // the record as it was filled.
      records.push_back(record);
      cursor->AppendRecord(record);
    }
    for (const std::string index : {"IA", "ID", "SA", "SD"}) {
      cursor->SetIndexName(index);
      const bool text = index[0] == 'S';
      const size_t count = text ? stringConstants.size() : integerConstants.size();
      for (size_t k = 0; k < count; ++k) {
        for (const auto& [op, symbol] : operators) {
          // Texts are put between single quotes without escaping, so a constant added to the list
          // must not contain a quote.
          const std::string constant =
              text ? "'" + stringConstants[k] + "'" : std::to_string(integerConstants[k]);
          const std::string condition = std::string(text ? "S " : "I ") + symbol + " " + constant;
          SCOPED_TRACE(table + " " + index + ": " + condition);
          int32_t expected = 0;
          for (const auto& record : records) {
            if (text) {
              const std::optional<std::string> v = tvtest::GetString(*cursor, record, "S");
              const int compared =
                  tvos::LocaleStrCompare(locale, v.value_or(""), stringConstants[k], 0, false);
              expected += Holds(op, compared, !v, false, true);
            } else {
              const std::optional<int32_t> v = tvtest::GetInteger(*cursor, record, "I");
              const int32_t c = integerConstants[k];
              expected += Holds(op, v ? (*v < c ? -1 : *v > c ? 1 : 0) : 0, !v, false, false);
            }
          }
          TFilter* filter = cursor->AddExpressionFilter(condition);
          cursor->ActivateFilter(filter);
          EXPECT_EQ(cursor->GetRecordCount(), expected);
          // The count and the walk are checked separately, since a view could report the right
          // number and still deliver other records.
          int32_t walked = 0;
          std::vector<uint8_t> record(cursor->RecordSize(), 0);
          cursor->SetToBegin();
          while (cursor->GetNextRecord(record) == 0) ++walked;
          EXPECT_EQ(walked, expected);
          // Active filters narrow the view together, so one left on would falsify the counts of
          // the next condition.
          cursor->DropFilter(filter);
        }
      }
    }
  }
}

}  // namespace

namespace {

class KeyStepsTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    tvtest::TTableSpec spec;
    spec.Fields = {{"I", ftInteger}, {"S", ftString, 6}};
    // "IS" has the longer key: 5 bytes for I (a null flag and 4 value bytes), then 7 for S (a flag
    // and 6 characters), 12 in all. The offsets in the tests below follow from this layout.
    spec.Secondary = {{"IS", {"I", "S"}}, {"IA", {"I"}, true}, {"ID", {"I"}, true, false, {true}}};
    Db.CreateTable("K", spec);
    Cursor = Db.OpenCursor("K");
  }
  // Lays out the flag byte 1 and then the value from byte 1 on, so the meaningful part is 5 bytes,
  // the length the tests compare.
  std::vector<uint8_t> IntegerKey(int32_t value) {
    std::vector<uint8_t> key(TDataCursor::KeyBufferSize, 0);
    key[0] = 1;
    IntegerToKey(value, key.data() + 1);
    return key;
  }
  std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(KeyStepsTest, GreaterStartsOneAboveTheConstantAndCarries) {
  Cursor->SetIndexName("IA");
  std::vector<uint8_t> start = IntegerKey(100), end(TDataCursor::KeyBufferSize, 0);
  // The start buffer is rewritten in place, from the key of 100 to that of 101, which makes a
  // strict bound inclusive. This is why it is built anew before each call.
  Cursor->BuildConditionKeys(opGreater, ftInteger, false, false, end, start, 0, 4);
  std::vector<uint8_t> expected = IntegerKey(101);
  EXPECT_TRUE(std::equal(start.begin(), start.begin() + 5, expected.begin()));
  EXPECT_EQ(end[0], 1);  // the highest key, nulls kept out
  EXPECT_EQ(end[4], 255);

  // A last byte of 255 carries into the byte before.
  start = IntegerKey(255);
  // The last byte is the least significant: 255 ends in 0, 255 and becomes 1, 0 in its last two
  // bytes. Raising only the last byte would wrap to 0 and start the range too low.
  Cursor->BuildConditionKeys(opGreater, ftInteger, false, false, end, start, 0, 4);
  expected = IntegerKey(256);
  EXPECT_TRUE(std::equal(start.begin(), start.begin() + 5, expected.begin()));

  // "< 100" on a descending index is built as "> 100" on an ascending one.
  Cursor->SetIndexName("ID");
  start = IntegerKey(100);
  std::vector<uint8_t> descendingEnd(TDataCursor::KeyBufferSize, 0);
  // A descending index runs from high to low, so "< 100" starts at 99 and ends at the lowest value
  // bytes, still with flag 1.
  Cursor->BuildConditionKeys(opLess, ftInteger, false, false, descendingEnd, start, 0, 4);
  // One step in descending key order lowers the value bytes.
  expected = IntegerKey(99);
  EXPECT_TRUE(std::equal(start.begin(), start.begin() + 5, expected.begin()));
  EXPECT_EQ(descendingEnd[0], 1);
  EXPECT_EQ(descendingEnd[4], 0);
}

TEST_F(KeyStepsTest, APrefixRangeFillsBehindTheCharactersGiven) {
  Cursor->SetIndexName("IS");
  // I = 7 and S LIKE 'ab%': the range starts and ends behind the integer, then "ab".
  std::vector<uint8_t> start(TDataCursor::KeyBufferSize, 0), end(TDataCursor::KeyBufferSize, 0);
  start[0] = 1;
  IntegerToKey(7, start.data() + 1);
  Cursor->FillKeyLow(start, 8);
  EXPECT_EQ(start[5], 0);
  Cursor->FillKeyHigh(end, 8);
  EXPECT_EQ(end[7], 0);
  EXPECT_EQ(end[8], 255);
  // Byte 5 is the flag of S and already counts as part of that field, while byte 4 is the last of
  // I. An offset past the key's end has no field and gives 0.
  EXPECT_EQ(Cursor->KeyByteFieldType(5), ftString);
  EXPECT_EQ(Cursor->KeyByteFieldType(4), ftInteger);
  EXPECT_EQ(Cursor->KeyByteFieldType(200), 0);
}

TEST_F(KeyStepsTest, TheFieldsIndexWithTheShortestKeyIsChosen) {
  ASSERT_TRUE(Cursor->SelectIndexForField(1, false));
  EXPECT_EQ(Cursor->IndexName(), "IA");  // 5 bytes against "IS" with 12 and "ID"'s tie at a higher number
  // S stands only second in "IS", and an index serves a field only when the field leads it. The
  // failed search must leave the current index as it was.
  EXPECT_FALSE(Cursor->SelectIndexForField(2, false));
  EXPECT_EQ(Cursor->IndexName(), "IA");
}

}  // namespace

namespace {

// Uses its own table and a local cursor; the fixture's Cursor stays on table "K" and plays no
// part.
TEST_F(KeyStepsTest, FieldValuesForTheEvaluatorReadBlobsWhole) {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Id", ftInteger}, {"Notes", ftBlob, 0, fstMemo}, {"Name", ftString, 10}};
  Db.CreateTable("M", spec);
  std::unique_ptr<TDataCursor> cursor = Db.OpenCursor("M");
  std::vector<uint8_t> record(cursor->RecordSize(), 0);
  tvtest::PutInteger(*cursor, record, "Id", 1);
  tvtest::PutString(*cursor, record, "Name", "abc");
  const std::string text = "hello, world";
  // The blob is opened on the record buffer and written before the append, so the record is stored
  // with its text already attached.
  cursor->OpenBlob(2, record, true, false, false, BlobModeReadWrite);
  cursor->PutBlob(2, record, false, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  cursor->AppendRecord(record);
  // Only Id is set, which leaves Notes and Name null for the second half of the test.
  std::vector<uint8_t> empty(cursor->RecordSize(), 0);
  tvtest::PutInteger(*cursor, empty, "Id", 2);
  cursor->AppendRecord(empty);

  cursor->GoFirst();
  cursor->ReadCurrentRecord();
  std::vector<uint8_t> stored = cursor->CurrentRecord();
  TExpToken notes, name, id;
  notes.FieldNumber = 2;
  name.FieldNumber = 3;
  id.FieldNumber = 1;
  // Reading a memo for an expression has to open its blob; the count taken here shows afterwards
  // that it was closed again.
  const size_t openBefore = cursor->OpenBlobCount();
  cursor->GetFieldForExpression(stored, notes);
  EXPECT_FALSE(notes.IsNull);
  ASSERT_EQ(notes.Size, int32_t(text.size() + 1));  // a memo ends in a zero byte
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(notes.Value())), text);
  EXPECT_EQ(notes.Source, cursor.get());
  EXPECT_EQ(cursor->OpenBlobCount(), openBefore);
  cursor->GetFieldForExpression(stored, name);
  // Three characters and the closing zero byte, the same rule that makes the 12-character memo 13
  // bytes.
  EXPECT_EQ(name.Size, 4);
  EXPECT_EQ(name.StringValue(), "abc");
  cursor->GetFieldForExpression(stored, id);
  EXPECT_EQ(id.Size, 4);

  cursor->MoveBy(1);
  cursor->ReadCurrentRecord();
  stored = cursor->CurrentRecord();
  // The tokens still hold the first record's values, so a null must overwrite both the flag and
  // the size. The size of 1, not 0, is what a reader of a null memo must expect.
  cursor->GetFieldForExpression(stored, notes);
  EXPECT_TRUE(notes.IsNull);
  EXPECT_EQ(notes.Size, 1);
  cursor->GetFieldForExpression(stored, name);
  EXPECT_TRUE(name.IsNull);
}

}  // namespace
