/*
 * Checks that a tree rebuilt by PrepareExpression answers as the verified tree it came from, and
 * that folding, prefix compares and case marks take the expected shape. A text is parsed, verified
 * against in-memory columns, prepared, then evaluated, in that order. TFixture runs this path for
 * hand-written cases and frees the verified tree, while TGrid keeps both trees and evaluates them
 * side by side over a product of columns, constants and operators. Both hand the evaluator a row
 * and a fixed clock through pointers, so setting a cell changes what the next evaluation sees.
 */
#include "engine/expr/expression_prepare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/bcd_value.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/text_format.h"
#include "tests/expr/test_rows.h"
#include "tests/support/expr_parse_fixture.h"

namespace deziva {
namespace {

using deziva::testing::TTestColumn;
using deziva::testing::TTestRows;

constexpr uint32_t AllFlags = efAggregates | efPredicates | efParameters | efQualified;
// With both switches off, an equality ending in an asterisk may become a prefix compare. Under the
// defaults of SqlOptions the asterisk stays an ordinary character.
constexpr TPrepareOptions FilterOptions{.NoPartialCompare = false, .CaseInsensitive = false};
constexpr TPrepareOptions SqlOptions{};

// Gives the same moment at each call, so results that depend on CURRENT_DATE or CURRENT_TIMESTAMP
// can be written into the cases.
class TTodayClock : public IExpressionClock {
 public:
  void Now(int32_t& dayNumber, uint32_t& msecs) const override {
    dayNumber = 738921;  // 2024-02-05
    // Noon, so that a date and a timestamp of the same day differ: day 738921 counts as its
    // midnight and is less than CURRENT_TIMESTAMP.
    msecs = 12 * 3600000;
  }
};

// Context holds the addresses of Rows and Clock, so a copied fixture would still point into the
// old one. A test may assign new columns to Rows, because the member's address does not change.
struct TFixture {
  TTestRows Rows{{{"Qty", ftInteger},
                  {"Small", ftSmallInt},
                  {"W", ftWord},
                  {"Name", ftString, fstNone, 31},
                  {"Day", ftDate}}};
  TTodayClock Clock;
  TEvalContext Context{.Columns = &Rows, .Clock = &Clock};

  // Verifies the text as a condition, so a bare number gains a comparison with TRUE before it is
  // prepared. The filter flag changes only the verifier's error code and wording; the treatment of
  // patterns depends on options.
  std::unique_ptr<TExpToken> Prepared(const std::string& text, const TPrepareOptions& options = SqlOptions,
                                      bool filter = false) {
    auto tree = tvtest::ParseText(text, AllFlags);
    TExpressionVerifier verifier(filter ? DEZIVA_INVALIDFILTER : DEZIVA_SQLPARSE,
                                 filter ? "filter expression" : "SQL statement");
    verifier.SetColumnResolver(&Rows);
    verifier.Verify(*tree, true, true);
    auto prepared = PrepareExpression(*tree, Context, options);
    tree.reset();  // the execution tree stands alone
    return prepared;
  }

  // NULL counts as not holding, as a WHERE clause drops such a row. This cannot tell NULL from
  // FALSE; where the difference matters, TGrid::Answer is used.
  bool Holds(TExpToken& tree) {
    EvaluateExpression(tree, Context);
    return !tree.IsNull && tree.Value()[0] != 0;
  }
};

// Every child's Parent is the node that owns it.
void ExpectParentsInside(const TExpToken& node) {
  // The walk starts at the children, so the root's own Parent is left for the caller to check.
  // Missing Left and Right links are skipped, which ends the recursion at the leaves.
  auto check = [&](const TExpToken* child) {
    if (!child) return;
    EXPECT_EQ(child->Parent, &node);
    ExpectParentsInside(*child);
  };
  check(node.Left.get());
  check(node.Right.get());
  for (const auto& argument : node.Arguments) check(argument.get());
}

// A constant forced into the column's type would change these answers. Rounding 2.5 to 2 would
// make Qty = 2.5 select a row, 3000000000 cut to 32 bits becomes -1294967296 and Qty < it would
// select none, and -1 cut to an unsigned 16-bit word becomes 65535 and would match W.
TEST(ExpressionPrepare, FoldedConstantsKeepExactResults) {
  struct TCase {
    const char* Text;
    const char* Column;
    std::vector<int32_t> Values;
    // The rows that must pass, in the order of Values, since the two vectors are compared element
    // by element.
    std::vector<int32_t> Selected;
  } cases[] = {
      {"Qty = 2.5", "Qty", {1, 2, 3}, {}},
      {"Qty <> 2.5", "Qty", {1, 2, 3}, {1, 2, 3}},
      {"Qty < 2.5", "Qty", {1, 2, 3}, {1, 2}},
      {"Qty > 2.5", "Qty", {1, 2, 3}, {3}},
      {"Qty >= 1 + 1.5", "Qty", {1, 2, 3}, {3}},
      {"Qty = 2.0", "Qty", {1, 2, 3}, {2}},
      {"Qty BETWEEN 1.5 AND 3", "Qty", {1, 2, 3}, {2, 3}},
      {"Qty IN (2.0, 3.5)", "Qty", {1, 2, 3}, {2}},
      {"Qty < 3000000000", "Qty", {1, 2147483647}, {1, 2147483647}},
      {"Small < 100000", "Small", {32767}, {32767}},
      {"Small > -100000", "Small", {-32768}, {-32768}},
      {"W = -1", "W", {65535}, {}},
      {"Day < CURRENT_TIMESTAMP", "Day", {738920, 738921, 738922}, {738920, 738921}},
      {"Day = CURRENT_DATE", "Day", {738920, 738921}, {738921}},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps cells set by an earlier case out of this one.
    TFixture f;
    auto tree = f.Prepared(c.Text);
    std::vector<int32_t> selected;
    for (int32_t v : c.Values) {
      // Cells hold raw bytes, so the value is written in the width of the column's type. Integer
      // and date columns share the last branch because both store a 32-bit number.
      const uint8_t type = f.Rows.Columns[f.Rows.IndexOf(c.Column)].Type;
      if (type == ftSmallInt)
        f.Rows.Set<int16_t>(c.Column, static_cast<int16_t>(v));
      else if (type == ftWord)
        f.Rows.Set<uint16_t>(c.Column, static_cast<uint16_t>(v));
      else
        f.Rows.Set<int32_t>(c.Column, v);
      if (f.Holds(*tree)) selected.push_back(v);
    }
    EXPECT_EQ(selected, c.Selected) << c.Text;
  }
  // Exact values take the column's type; inexact ones keep their own.
  TFixture f;
  // 5 fits 16 bits and 2.0 is a whole number, so both can be converted without loss. 2.5 has a
  // fraction and 100000 exceeds 32767, so converting either would alter the comparison.
  EXPECT_EQ(f.Prepared("Small < 5")->Right->DataType, ftSmallInt);
  EXPECT_EQ(f.Prepared("Qty = 2.0")->Right->DataType, ftInteger);
  EXPECT_EQ(f.Prepared("Qty = 2.5")->Right->DataType, ftFloat);
  EXPECT_EQ(f.Prepared("Small < 100000")->Right->DataType, ftInteger);
}

// ---- prepared trees against the verified trees they come from ----

using TCell = std::optional<std::vector<uint8_t>>;

// Packs a value as the bytes a row stores, so T must match the column's width: Cell(0) makes four
// bytes, Cell<int16_t>(0) two. An empty TCell, without a byte vector, is the SQL NULL.
template <typename T>
TCell Cell(T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}
// The closing zero byte makes even an empty text a cell of one byte, which keeps it distinct from
// NULL.
TCell TextCell(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}
// The amount is given in ten-thousandths, so 12500 stands for 1.25. The scale of 2 matches the one
// declared for the grid's D column.
TCell BcdCell(int64_t currency) {
  std::vector<uint8_t> bytes(BcdRecordSize);
  WriteBcdValue(bytes, currency, 2);
  return bytes;
}

constexpr int32_t GridDay = 738921;  // 2024-02-05, the fixed clock's today
// Timestamps are doubles counting milliseconds. Day 738921 gives about 6.4e13, far below 2^53, so
// whole milliseconds are held exactly and equality tests on them are meaningful.
constexpr double GridMidnight = GridDay * static_cast<double>(MSecsPerDay);

// Values are tried in order and a mismatch reports the index. NULL stands first in each list, so
// "value 0" in a report means the NULL row.
struct TGridColumn {
  TTestColumn Column;
  std::vector<TCell> Values;
};

// One column of each type family, with values at the edges the constants below meet.
std::vector<TGridColumn> GridColumns() {
  const TCell null;
  return {
      {{"S", ftSmallInt},
       {null, Cell<int16_t>(0), Cell<int16_t>(1), Cell<int16_t>(2), Cell<int16_t>(-1), Cell<int16_t>(32767),
        Cell<int16_t>(-32768)}},
      {{"I", ftInteger}, {null, Cell(0), Cell(1), Cell(2), Cell(-1), Cell(70000), Cell(2147483647)}},
      {{"W", ftWord}, {null, Cell<uint16_t>(0), Cell<uint16_t>(1), Cell<uint16_t>(2), Cell<uint16_t>(65535)}},
      {{"L", ftLargeInt},
       {null, Cell<int64_t>(0), Cell<int64_t>(1), Cell<int64_t>(2), Cell<int64_t>(-1),
        Cell<int64_t>(3000000000)}},
      {{"F", ftFloat}, {null, Cell(0.0), Cell(1.0), Cell(2.0), Cell(2.5), Cell(-1.0), Cell(1e20)}},
      {{"M", ftFloat, fstMoney}, {null, Cell(0.0), Cell(2.0), Cell(2.5), Cell(-1.0)}},
      {{"D", ftBcd, fstNone, 34, 2}, {null, BcdCell(0), BcdCell(12500), BcdCell(20000), BcdCell(-10000)}},
      {{"B", ftBoolean}, {null, Cell<uint16_t>(0), Cell<uint16_t>(1)}},
      {{"Dt", ftDate}, {null, Cell(GridDay - 1), Cell(GridDay), Cell(GridDay + 1)}},
      {{"Tm", ftTime}, {null, Cell<uint32_t>(0), Cell<uint32_t>(45000000), Cell<uint32_t>(45000001)}},
      {{"Ts", ftTimeStamp},
       {null, Cell(GridMidnight - MSecsPerDay), Cell(GridMidnight), Cell(GridMidnight + 43200000)}},
      {{"N", ftString, fstNone, 11}, {null, TextCell(""), TextCell("ab"), TextCell("abc"), TextCell("abd")}},
  };
}

// Column-free operands of every family, literal and computed.
constexpr const char* GridConstants[] = {
    "0",
    "1",
    "2",
    "-1",
    "2.5",
    "2.0",
    "70000",
    "-40000",
    "3000000000",
    "1e20",
    "TRUE",
    "FALSE",
    "(NOT FALSE)",
    "NULL",
    "1 + 1",
    "CAST(2 AS SMALLINT)",
    "CAST(65535 AS WORD)",
    "CAST(1.25 AS DECIMAL(10,2))",
    "CAST(2.5 AS MONEY)",
    "'2024-02-05'",
    "CURRENT_DATE",
    "'2024-02-05 12:00'",
    "CAST('2024-02-05' AS TIMESTAMP)",
    "'12:30'",
    "'abc'",
    "'ab'",
};
constexpr const char* GridOperators[] = {"=", "<>", ">", "<", ">=", "<="};

// Columns must be declared before Rows, because the lambda that builds Rows reads it during
// construction. Context comes last for the same reason: it takes the addresses of Rows and Clock.
struct TGrid {
  std::vector<TGridColumn> Columns = GridColumns();
  TTestRows Rows{[&] {
    std::vector<TTestColumn> columns;
    for (const auto& c : Columns) columns.push_back(c.Column);
    return columns;
  }()};
  TTodayClock Clock;
  TEvalContext Context{.Columns = &Rows, .Clock = &Clock};
  // Texts the verifier took. The test looks some up afterwards to prove that they were compared
  // and not skipped.
  std::vector<std::string> Accepted;
  std::vector<std::string> Mismatches;

  // Keeps NULL apart from FALSE, so a fold that turns one into the other is caught even though
  // neither would select a row.
  static std::string Answer(const TExpToken& node) {
    if (node.IsNull) return "NULL";
    return NodeValueAs<uint16_t>(node) != 0 ? "TRUE" : "FALSE";
  }

  // Verifies the text as a condition; when the verifier takes it, the prepared tree must answer
  // as the verified one for every value of `column` beside every value of B.
  void Compare(const std::string& text, const TGridColumn* column) {
    auto tree = tvtest::ParseText(text, AllFlags);
    TExpressionVerifier verifier(DEZIVA_SQLPARSE, "SQL statement");
    verifier.SetColumnResolver(&Rows);
    // Many generated pairs make no sense, such as a date beside a boolean, and a refusal by the
    // verifier drops them quietly. Parsing and preparing stand outside the try, so an error there
    // fails the test.
    try {
      verifier.Verify(*tree, true, true);
    } catch (const EDEZIVAEngineError&) {
      return;
    }
    Accepted.push_back(text);
    // The verified tree stays alive here, unlike in TFixture, because it supplies the reference
    // answer for each row.
    auto prepared = PrepareExpression(*tree, Context, SqlOptions);
    // One placeholder entry lets a text without a column run through the row loop once, still
    // beside each value of B.
    const std::vector<TCell> noColumn{TCell{}};
    const std::vector<TCell>& values = column ? column->Values : noColumn;
    const bool ofB = column && column->Column.Name == "B";
    for (size_t row = 0; row < values.size(); ++row) {
      if (column) Rows.Row[Rows.IndexOf(column->Column.Name)] = values[row];
      for (const TCell& flag : Columns[Rows.IndexOf("B")].Values) {
        // When B is the column under test, its cell was set by the outer loop and must not be
        // overwritten.
        if (!ofB) Rows.Row[Rows.IndexOf("B")] = flag;
        EvaluateExpression(*tree, Context);
        EvaluateExpression(*prepared, Context);
        if (Answer(*tree) != Answer(*prepared))
          Mismatches.push_back(text + " (value " + std::to_string(row) + "): verified " + Answer(*tree) +
                               ", prepared " + Answer(*prepared));
      }
    }
  }
};

// Each column meets 26 constants in 30 texts apiece, 18 comparisons and 12 lists or ranges, which
// makes 780 texts besides the bare forms. Mismatches are gathered and at most 40 are printed, so
// one broken rule does not flood the output.
TEST(ExpressionPrepare, FoldingNeverChangesAnAnswer) {
  TGrid grid;
  for (const TGridColumn& column : grid.Columns) {
    const std::string c = column.Column.Name;
    // A column standing as a condition by itself is read for its truth, so these forms check that
    // the truth survives beside AND, OR and NOT.
    for (const std::string& bare :
         {c, "NOT " + c, "B AND " + c, "B OR " + c, c + " OR B", "NOT (B AND " + c + ")"})
      grid.Compare(bare, &column);
    for (const char* k : GridConstants) {
      const std::string constant = k;
      // The constant stands on either side, and the column also appears inside a sum, where the
      // operand is computed and is no plain column.
      for (const char* op : GridOperators) {
        grid.Compare(c + " " + op + " " + constant, &column);
        grid.Compare(constant + " " + op + " " + c, &column);
        grid.Compare(c + " + 1 " + op + " " + constant, &column);
      }
      // The negated forms list the operands in reverse, so the constant is tried as first and last
      // element and as lower and upper bound. TRUE as the partner mixes booleans with numbers in
      // one list.
      for (const std::string& other : {constant, std::string("2"), std::string("TRUE")}) {
        grid.Compare(c + " IN (" + constant + ", " + other + ")", &column);
        grid.Compare(c + " NOT IN (" + other + ", " + constant + ")", &column);
        grid.Compare(c + " BETWEEN " + constant + " AND " + other, &column);
        grid.Compare(c + " NOT BETWEEN " + other + " AND " + constant, &column);
      }
    }
  }
  // Column-free comparisons, as select lists hold them.
  for (const char* a : GridConstants)
    for (const char* b : GridConstants)
      for (const char* op : GridOperators) grid.Compare(std::string(a) + " " + op + " " + b, nullptr);

  // Without this check the test would also pass if the verifier refused everything. The strings
  // must match the generated texts character for character.
  for (const char* taken : {"I", "B AND I", "I = TRUE", "W <> TRUE", "I + 1 = TRUE", "2 = TRUE", "2 <> TRUE",
                            "I BETWEEN FALSE AND TRUE", "Dt < CAST('2024-02-05' AS TIMESTAMP)", "N > NULL"})
    EXPECT_NE(std::find(grid.Accepted.begin(), grid.Accepted.end(), taken), grid.Accepted.end()) << taken;
  // The first mismatches in full, then how many there were.
  for (size_t i = 0; i < std::min<size_t>(grid.Mismatches.size(), 40); ++i)
    ADD_FAILURE() << grid.Mismatches[i];
  EXPECT_EQ(grid.Mismatches.size(), 0u);
}

// Beside a boolean constant a number counts by its truth, so 2 and -1 equal TRUE. N BETWEEN FALSE
// AND TRUE therefore takes 0, 1, 2 and -1, four rows, where a numeric range from 0 to 1 would take
// two. N <> TRUE takes the rows with 0 and NULL: a comparison with a NULL operand yields a plain
// truth value here.
TEST(ExpressionPrepare, BooleanConstantsKeepTheirTruthBesideNumbers) {
  TFixture f;
  // Only the contents of Rows are replaced, so the pointer in Context now leads to the new
  // columns.
  f.Rows = TTestRows({{"N", ftInteger}, {"B", ftBoolean}});
  struct TRow {
    std::optional<int32_t> N;
    std::optional<uint16_t> B;
  };
  const TRow rows[] = {{0, 1}, {1, 0}, {2, 1}, {-1, std::nullopt}, {std::nullopt, 1}};
  struct TCase {
    const char* Text;
    int Selected;
  } cases[] = {{"N", 3},           {"B AND N", 1},
               {"B OR N", 5},      {"NOT N", 2},
               {"N = TRUE", 3},    {"N <> TRUE", 2},
               {"N = FALSE", 1},   {"N + 1 = TRUE", 3},
               {"N IN (TRUE)", 3}, {"N BETWEEN FALSE AND TRUE", 4}};
  for (const auto& c : cases) {
    auto tree = f.Prepared(c.Text);
    int selected = 0;
    for (const TRow& row : rows) {
      // A missing value must be set to NULL explicitly, or the cell would keep the value of the
      // previous row.
      if (row.N)
        f.Rows.Set<int32_t>("N", *row.N);
      else
        f.Rows.SetNull("N");
      if (row.B)
        f.Rows.Set<uint16_t>("B", *row.B);
      else
        f.Rows.SetNull("B");
      selected += f.Holds(*tree) ? 1 : 0;
    }
    EXPECT_EQ(selected, c.Selected) << c.Text;
  }
  // Column-free, as a select list holds them.
  EXPECT_TRUE(f.Holds(*f.Prepared("5 = TRUE")));
  EXPECT_FALSE(f.Holds(*f.Prepared("2 <> TRUE")));
  EXPECT_TRUE(f.Holds(*f.Prepared("-1 = TRUE")));
  EXPECT_TRUE(f.Holds(*f.Prepared("0 = FALSE")));
}

// In a dump the number is the operator code, 3 for = and 4 for <>. A prefix compare drops the
// trailing asterisk and keeps the number of characters to match in PartialLength, here 2 for 'Sm'.
TEST(ExpressionPrepare, FilterPatternsBecomePartialCompares) {
  TFixture f;
  auto partial = f.Prepared("Name = 'Sm*'", FilterOptions, true);
  EXPECT_EQ(tvtest::Dump(partial.get()), "c3(Name,'Sm')");
  EXPECT_EQ(partial->PartialLength, 2);
  auto whole = f.Prepared("Name = 'Sm*'", SqlOptions, true);
  EXPECT_EQ(tvtest::Dump(whole.get()), "c3(Name,'Sm*')");
  EXPECT_EQ(whole->PartialLength, 0);
  // An asterisk inside the text is no prefix pattern, so the plain comparison stays.
  EXPECT_EQ(tvtest::Dump(f.Prepared("Name = 'S*m'", FilterOptions, true).get()), "b3(Name,'S*m')");
  // An equality without an asterisk still becomes a compare node when case is ignored, as that
  // node carries the flag.
  auto ci = f.Prepared("Name = 'smith'", {.NoPartialCompare = false, .CaseInsensitive = true}, true);
  EXPECT_EQ(ci->Kind, nkCompare);
  EXPECT_TRUE(ci->CaseInsensitive);

  // A pattern of asterisks alone matches any name, NULL included, so = holds on both rows below
  // and <> on neither.
  auto all = f.Prepared("Name = '**'", FilterOptions, true);
  auto none = f.Prepared("Name <> '*'", FilterOptions, true);
  for (bool nullName : {false, true}) {
    if (nullName)
      f.Rows.SetNull("Name");
    else
      f.Rows.SetText("Name", "Smith");
    EXPECT_TRUE(f.Holds(*all));
    EXPECT_FALSE(f.Holds(*none));
  }
  f.Rows.SetText("Name", "Smith");
  EXPECT_TRUE(f.Holds(*partial));
  f.Rows.SetText("Name", "Sn");
  EXPECT_FALSE(f.Holds(*partial));
}

// Only a pattern whose wildcards are all trailing percent signs can become a prefix compare. In
// 'a!%%' the first percent sign is escaped and belongs to the prefix, giving 'a%' with length 2.
// An underscore, an inner percent sign, an empty prefix or no wildcard at all leaves the LIKE in
// place.
TEST(ExpressionPrepare, LikePrefixRewrites) {
  struct TCase {
    const char* Text;
    const char* Dump;
    int32_t Length;
  } cases[] = {
      {"Name LIKE 'abc%'", "c3(Name,'abc')", 3},
      {"Name LIKE 'abc%%'", "c3(Name,'abc')", 3},
      {"Name NOT LIKE 'abc%'", "c4(Name,'abc')", 3},
      {"Name LIKE 'a!%%' ESCAPE '!'", "c3(Name,'a%')", 2},
      {"Name LIKE 'a%c'", "x28(Name,'a%c')", 0},
      {"Name LIKE 'ab_%'", "x28(Name,'ab_%')", 0},
      {"Name LIKE 'a!!%' ESCAPE '!'", "x28(Name,'a!!%','!')", 0},
      {"Name LIKE '%'", "x28(Name,'%')", 0},
      {"Name LIKE 'abc'", "x28(Name,'abc')", 0},
  };
  for (const auto& c : cases) {
    TFixture f;
    auto tree = f.Prepared(c.Text);
    EXPECT_EQ(tvtest::Dump(tree.get()), c.Dump) << c.Text;
    EXPECT_EQ(tree->PartialLength, c.Length) << c.Text;
  }
  // The rewrite answers as LIKE does, NULL texts included.
  for (const char* text : {"Name LIKE 'Sm%'", "Name NOT LIKE 'Sm%'", "Name LIKE '%'"}) {
    TFixture f;
    auto tree = f.Prepared(text);
    // "S" is shorter than the prefix and must not match it. The empty entry stands for a NULL
    // name.
    for (const char* name : {"Smith", "Sn", "S", ""}) {
      if (*name)
        f.Rows.SetText("Name", name);
      else
        f.Rows.SetNull("Name");
      // This tree is verified but not prepared, so it evaluates the real LIKE and serves as the
      // reference.
      auto reference = tvtest::ParseText(text, AllFlags);
      TExpressionVerifier verifier(DEZIVA_SQLPARSE, "SQL statement");
      verifier.SetColumnResolver(&f.Rows);
      verifier.Verify(*reference, true, true);
      EXPECT_EQ(f.Holds(*tree), f.Holds(*reference)) << text << " on '" << name << "'";
    }
  }
}

// The mark is set only when both sides pass through the same case function. UPPER(Name) =
// LOWER('x') can never hold for a name 'X', but a compare that ignores case would accept it. In a
// list, one element without the function is enough to prevent the mark.
TEST(ExpressionPrepare, CaseInsensitiveMarksAndFolding) {
  TFixture f;
  EXPECT_TRUE(f.Prepared("UPPER(Name) = UPPER('abc')")->CaseInsensitive);
  EXPECT_FALSE(f.Prepared("UPPER(Name) = LOWER('x')")->CaseInsensitive);
  EXPECT_TRUE(f.Prepared("LOWER(Name) IN (LOWER('a'), LOWER('b'))")->CaseInsensitive);
  EXPECT_FALSE(f.Prepared("LOWER(Name) IN (LOWER('a'), 'b')")->CaseInsensitive);
  EXPECT_TRUE(f.Prepared("UPPER(Name) LIKE UPPER('ab%')")->CaseInsensitive);
  auto notFalse = f.Prepared("NOT (1 = 2)");
  EXPECT_EQ(tvtest::Dump(notFalse.get()), "TRUE");
  // Only the parts without a column fold: 2 * 3 becomes 6 and the length becomes 4, while the sum
  // with Qty is left for each row.
  auto folded = f.Prepared("Qty + (2 * 3) > LENGTH('abcd')");
  EXPECT_EQ(tvtest::Dump(folded.get()), "b5(b17(Qty,6),4)");
  // A CASE keeps its lists while their constant elements fold.
  auto caseTree = f.Prepared("CASE WHEN Qty > 1 THEN 'big' ELSE 'small' END = 'big'");
  f.Rows.Set<int32_t>("Qty", 5);
  EXPECT_TRUE(f.Holds(*caseTree));
  f.Rows.Set<int32_t>("Qty", 0);
  EXPECT_FALSE(f.Holds(*caseTree));
}

// The text is that of the prepared tree, so 1 + 1 prints as 2. Function arguments are joined with
// commas in place of keywords such as FROM, while a date constant still prints as the quoted text
// it was written as.
TEST(ExpressionPrepare, TextFormsAndParents) {
  struct TCase {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"Qty IN (1, 2, 3)", "Qty IN (1 , 2 , 3)"},
      {"Qty BETWEEN 1 AND 5", "Qty BETWEEN 1 AND 5"},
      {"Name LIKE 'a%c'", "Name LIKE 'a%c'"},
      {"TRIM(LEADING 'x' FROM Name) = 'a'", "TRIM(LEADING 'x',Name) = 'a'"},
      {"CAST(Qty AS VARCHAR(10)) = '1'", "CAST(Qty,VARCHAR(10)) = '1'"},
      {"EXTRACT(YEAR FROM Day) = 2024", "EXTRACT(YEAR,Day) = 2024"},
      {"SUBSTRING(Name FROM Qty FOR 2) = 'ab'", "SUBSTRING(Name,Qty,2) = 'ab'"},
      {"NOT Qty > 1 + 1", "NOT Qty > 2"},
      {"Day = '2024-02-05'", "Day = '2024-02-05'"},
      {"Qty = 2.5", "Qty = 2.5"},
  };
  for (const auto& c : cases) {
    TFixture f;
    auto tree = f.Prepared(c.Text);
    EXPECT_EQ(ExpressionToText(tree.get()), c.Expected) << c.Text;
    // ExpectParentsInside begins below the root, so the root is checked here.
    EXPECT_EQ(tree->Parent, nullptr);
    ExpectParentsInside(*tree);
  }
  EXPECT_EQ(ExpressionToText(nullptr), "");
}

// The chain has 4990 terms, Qty = 0 up to Qty = 4989, and must pass verification, preparation and
// evaluation. The value 4990 matches none of them, so the answer is false only after the last term
// has been tried.
TEST(ExpressionPrepare, DeepestVerifiedChainsPrepareAndEvaluate) {
  std::string text = "Qty = 0";
  for (int i = 1; i < 4990; ++i) text += " OR Qty = " + std::to_string(i);
  TFixture f;
  auto tree = f.Prepared(text);
  f.Rows.Set<int32_t>("Qty", 4989);
  EXPECT_TRUE(f.Holds(*tree));
  f.Rows.Set<int32_t>("Qty", 4990);
  EXPECT_FALSE(f.Holds(*tree));
}

TEST(ExpressionPrepare, TreeHelpers) {
  std::unique_ptr<TExpToken> conditions;
  auto first = tvtest::ParseText("a = 1", AllFlags);
  TExpToken* firstNode = first.get();
  // An empty target takes the condition itself, with no AND around it. The second call then makes
  // the existing tree the left side of a new AND node. Nodes are moved and not copied, which keeps
  // firstNode valid throughout.
  AppendAndCondition(conditions, std::move(first));
  EXPECT_EQ(conditions.get(), firstNode);
  AppendAndCondition(conditions, tvtest::ParseText("b < 2", AllFlags));
  EXPECT_EQ(conditions->Kind, nkBinary);
  EXPECT_EQ(conditions->Code, opAnd);
  EXPECT_EQ(conditions->Text, "AND");
  EXPECT_EQ(conditions->Left.get(), firstNode);
  EXPECT_EQ(firstNode->Parent, conditions.get());

  auto comparison = tvtest::ParseText("1 < a", AllFlags);
  // Swapping the sides must also turn the operator round: 1 < a becomes a > 1, and 5 is the code
  // of >.
  MirrorComparison(*comparison);
  EXPECT_EQ(tvtest::Dump(comparison.get()), "b5(a,1)");

  TFixture f;
  auto tree = f.Prepared("Qty = 1 AND Small = 2");
  // The nodes lie under different comparisons, so the swap has to correct the Parent links on both
  // sides of the AND.
  TExpToken& one = *tree->Left->Right;
  TExpToken& small = *tree->Right->Left;
  EXPECT_TRUE(SwapExpressionNodes(one, small));
  EXPECT_EQ(tvtest::Dump(tree.get()), "b10(b3(Qty,Small),b3(1,?))");
  ExpectParentsInside(*tree);
  // A node cannot change places with its own descendant, as the tree would then contain itself.
  // The call refuses and returns false.
  EXPECT_FALSE(SwapExpressionNodes(*tree, *tree->Left));

  // One expression gives each search something to find: an aggregate, the column b outside it, a
  // NOT, constants and a text search. The cases after it hold what must not count, such as a
  // column that appears only inside SUM.
  auto sum = tvtest::ParseText("SUM(a) + b > 0 AND NOT TEXTSEARCH('x' IN c)", AllFlags);
  EXPECT_TRUE(ExpressionHasAggregate(sum.get()));
  EXPECT_TRUE(ExpressionHasBareColumn(sum.get()));
  EXPECT_TRUE(ExpressionHasNot(sum.get()));
  EXPECT_TRUE(ExpressionHasConstant(sum.get()));
  EXPECT_TRUE(ExpressionHasTextSearch(sum.get()));
  EXPECT_FALSE(ExpressionHasNot(tvtest::ParseText("-(NOT a) > 1", AllFlags).get()));  // a unary's operand
  EXPECT_FALSE(ExpressionHasBareColumn(tvtest::ParseText("SUM(a) > 0", AllFlags).get()));
  EXPECT_TRUE(ExpressionHasTextSearch(tvtest::ParseText("TEXTSEARCH('x' IN c) AND 1 = 1", AllFlags).get()));
  EXPECT_TRUE(IsCaseFunctionOfColumn(tvtest::ParseText("UPPER(a)", AllFlags).get()));
  // The function's argument has to be a column; a case function of a constant can simply be
  // folded.
  EXPECT_FALSE(IsCaseFunctionOfColumn(tvtest::ParseText("UPPER('a')", AllFlags).get()));
}

}  // namespace
}  // namespace deziva
