/*
 * Puts expression texts through parsing, verification and evaluation, and compares the value left
 * in the root node, rendered as a short string, with the expected one. Evaluated runs the three
 * stages on one tree, and Shown renders the outcome with its type marked. Table cases get a fresh
 * TSetup holding the sample row, fixed clock and hooks, so one case cannot influence the next. The
 * custom function tests instead install C-style handlers, read the raw parameter buffers and check
 * how failures come back. Engine errors are caught and compared by code and exact text.
 */
#include "engine/expr/expression_evaluator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/bcd_value.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/text_format.h"
#include "tests/expr/test_rows.h"
#include "tests/support/expr_parse_fixture.h"

namespace deziva {
namespace {

using deziva::testing::TTestRows;

// The texts here contain no star and no sub-select, so those two grammar switches stay off.
// Aggregates are needed for MAX(A), and qualified names for T.Qty.
constexpr uint32_t AllFlags = efAggregates | efPredicates | efParameters | efQualified;

// Uses EXPECT because a fatal ASSERT returns without a value and so compiles only in a void
// function. A date that cannot be encoded is therefore reported, and the caller carries on with
// whatever is in day.
int32_t Day(int y, int m, int d) {
  int32_t day = 0;
  EXPECT_TRUE(TryEncodeEngineDate(y, m, d, day));
  return day;
}

// 2024-06-02 (a Sunday) 10:20:30.040.
class TFixedClock : public IExpressionClock {
 public:
  // The time is milliseconds since midnight: 10:20:30.040 is 37,230 seconds, so msecs becomes
  // 37230040. Both values are constants, which lets the CURRENT_DATE and CURRENT_TIME cases expect
  // literal text.
  void Now(int32_t& dayNumber, uint32_t& msecs) const override {
    dayNumber = Day(2024, 6, 2);
    msecs = ((10 * 60 + 20) * 60 + 30) * 1000 + 40;
  }
};

// Builds the single row that the tables read. Nul and NullName are declared but deliberately not
// set below, since many cases rely on them being NULL. Changing a value here changes expected
// results across several tests.
TTestRows SampleRows() {
  TTestRows rows({{"Qty", ftInteger},
                  {"Nul", ftInteger},
                  {"Name", ftString, fstNone, 31},
                  {"NullName", ftString, fstNone, 31},
                  {"Day", ftDate},
                  {"Stamp", ftTimeStamp},
                  {"Amt", ftFloat, fstMoney},
                  {"Price", ftBcd, fstNone, 34, 2},
                  {"Big", ftInteger}});
  rows.Set<int32_t>("Qty", 7);
  rows.SetText("Name", "Smith");
  rows.Set<int32_t>("Day", Day(2024, 6, 2));
  // A timestamp is a double counting milliseconds, with the day number scaled by 86,400,000. The
  // remainder is 3600000 + 120000 + 3000 + 4 = 3723004, which is also the expected result of Stamp
  // - Day.
  rows.Set<double>("Stamp", Day(2024, 6, 2) * 86400000.0 + 3723004);  // 01:02:03.004
  rows.Set<double>("Amt", 2.5);
  std::vector<uint8_t> bcd(BcdRecordSize);
  // The integer carries four implied decimals, so 12500 stands for 1.25, while the 2 is the scale
  // kept with the value. Hence Price * 2 shows as 2.5/2.
  WriteBcdValue(bcd, 12500, 2);
  rows.Row[rows.IndexOf("Price")] = bcd;
  // Fits a 32-bit integer, but its double does not: Big + Big is 4000000000, which wraps to
  // 4000000000 - 4294967296 = -294967296. The oversized REPEAT case depends on this large value as
  // well.
  rows.Set<int32_t>("Big", 2000000000);
  return rows;
}

// The value of an evaluated node in a compact text form.
std::string Shown(const TExpToken& node) {
  // Tested before the type, so a NULL of whatever type reads the same. Strings are shown in
  // quotes, which keeps NULL distinct from the empty text ''.
  if (node.IsNull) return "NULL";
  // The argument serves only to choose the type and the number of bytes; its value is overwritten.
  // Copying with memcpy avoids reading the node's byte buffer through a pointer of another type or
  // alignment.
  auto get = [&](auto v) {
    std::memcpy(&v, node.Value(), sizeof v);
    return v;
  };
  switch (node.DataType) {
    case ftString:
    case ftBlob:
      return "'" + node.StringValue() + "'";
    case ftBoolean:
      // A boolean occupies two bytes, and a nonzero value of either byte counts as TRUE.
      return get(uint16_t{}) ? "TRUE" : "FALSE";
    case ftSmallInt:
      return std::to_string(get(int16_t{}));
    case ftWord:
      return std::to_string(get(uint16_t{}));
    case ftInteger:
      return std::to_string(get(int32_t{}));
    case ftLargeInt:
      // The L here and the F on floats put the result type into the expected text: 3, 3L and 3F
      // are different outcomes. The three narrower integer types have no suffix, so a table cannot
      // tell them apart.
      return std::to_string(get(int64_t{})) + "L";
    case ftFloat:
      return EngineFloatToStr(get(double{})) + "F";
    case ftDate:
      return EngineDateToStr(get(int32_t{}));
    case ftTime:
      return EngineTimeToStr(true, get(uint32_t{}));
    case ftTimeStamp:
      return EngineDateTimeToStr(true, get(double{}));
    case ftBcd: {
      int64_t c = 0;
      // Reads the value back with four implied decimals. The scale follows the slash because it
      // can differ from the digits shown: ROUND(Price TO 1) gives 1.3/2, a value rounded to one
      // decimal in a type that still has scale 2.
      ReadBcdValue(node.ValueBuffer(), c);
      return EngineCurrToStr(c) + "/" + std::to_string(node.Scale);
    }
    default:
      return "?";
  }
}

// Owns what the verifier and the evaluation context refer to by pointer, so it has to outlive the
// call to Evaluated. Clearing WithColumns withholds the row from evaluation only; verification
// still resolves the column names against Rows.
struct TSetup {
  TTestRows Rows = SampleRows();
  TFixedClock Clock;
  TEngineHooks Hooks;
  bool WithColumns = true;
};

// The order is fixed: verification settles types on the parsed tree, and evaluation then writes
// the value into that same tree. An error from one of the stages passes straight to the caller,
// which the tests with try blocks depend on.
std::unique_ptr<TExpToken> Evaluated(const std::string& text, TSetup& setup) {
  auto tree = tvtest::ParseText(text, AllFlags);
  TExpressionVerifier verifier(DEZIVA_SQLPARSE, "SQL statement");
  verifier.SetColumnResolver(&setup.Rows);
  // Looks names up in the setup's own hooks, so a custom function has to be loaded there before
  // the text is verified. The captured reference is used only while this local verifier exists.
  verifier.FindCustomFunction = [&](std::string_view name) { return setup.Hooks.FindCustomFunction(name); };
  verifier.Verify(*tree, true, false);
  TEvalContext context;
  // A null source makes reading a column an error, which is how the short-circuit test notices a
  // branch that should have been skipped.
  context.Columns = setup.WithColumns ? &setup.Rows : nullptr;
  context.Clock = &setup.Clock;
  context.Hooks = &setup.Hooks;
  EvaluateExpression(*tree, context);
  return tree;
}

struct TCase {
  const char* Text;
  const char* Expected;
};

// Builds a new setup per case and adds the expression text to a failure, since otherwise the
// report would show only the two values. The temporary tree lives until the whole comparison
// statement ends, so Shown reads a live node.
void ExpectTable(std::initializer_list<TCase> cases) {
  for (const auto& c : cases) {
    TSetup setup;
    EXPECT_EQ(Shown(*Evaluated(c.Text, setup)), c.Expected) << c.Text;
  }
}

// Functions that cut text give NULL when nothing is left, as in SUBSTRING('abc' FROM 5), but
// CONCAT of two NULLs gives an empty text that is not NULL. The parser turns the literal '' into
// NULL, so the cases write CONCAT(NullName WITH NullName) when they need a truly empty argument.
TEST(ExpressionEvaluator, StringFunctions) {
  // Matches are taken left to right without overlap, so 'aa' occurs twice in 'aaaa', and REPLACE
  // does not search its own output: 'banana' becomes bb for each a, 'bbbnbbnbb'. The LOWER literal
  // is split in two because the B after \xC0 would otherwise be read as another hex digit.
  ExpectTable({
      {"SUBSTRING('abcdef' FROM 3 FOR 2)", "'cd'"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING('abc' FROM 0 FOR 2)", "'ab'"},
      {"SUBSTRING('abc' FROM 2 FOR -1)", "NULL"},
      {"SUBSTRING(NullName FROM 1)", "NULL"},
      {"LENGTH(NullName)", "0"},
      {"LENGTH(Name)", "5"},
      {"TRIM(BOTH 'x' FROM 'xxaxx')", "'a'"},
      {"TRIM(LEADING 'x' FROM 'xxaxx')", "'axx'"},
      {"RTRIM('ab  ')", "'ab'"},
      {"ALLTRIM('   ')", "NULL"},
      {"REPEAT('ab' FOR 3)", "'ababab'"},
      {"REPEAT('ab' FOR 0)", "NULL"},
      {"REPEAT('ab' FOR Qty)", "'ababababababab'"},
      {"REPLACE('a' WITH 'bb' IN 'banana')", "'bbbnbbnbb'"},
      {"REPLACE('an' WITH '' IN 'anan')", "NULL"},
      {"REPLACE(CONCAT(NullName WITH NullName) WITH 'x' IN 'abc')", "'abc'"},
      {"POS('c' IN 'abc')", "3"},
      {"POS(CONCAT(NullName WITH NullName) IN 'abc')", "0"},
      {"POS(NullName IN 'abc')", "0"},
      {"OCCURS('aa' IN 'aaaa')", "2"},
      {"OCCURS(CONCAT(NullName WITH NullName) IN 'abc')", "0"},
      {"CONCAT(NullName WITH NullName)", "''"},
      {"CONCAT(Name WITH 'son')", "'Smithson'"},
      {"Name + NullName", "'Smith'"},
      {"'abc' + NULL", "'abc'"},
      {"UPPER(Name)", "'SMITH'"},
      {"LOWER('\xC0"
       "B')",
       "'\xE0"
       "b'"},
      {"LEFT(Name FOR 2)", "'Sm'"},
      {"LEFT(Name FOR -1)", "NULL"},
      {"RIGHT(Name FOR 3)", "'ith'"},
      {"CAST(Qty AS VARCHAR(5))", "'7'"},
      {"CAST('12' AS INTEGER) + 1", "13"},
      {"CAST(NULL AS INTEGER)", "NULL"},
  });
}

// An explicit cast to a narrower integer keeps the low bits: 70000 - 65536 = 4464, and -32769 +
// 65536 = 32767. Fractions are cut toward zero, so -2.9 becomes -2. A value beyond 64 bits, such
// as 1e19, and text that is no number give NULL instead.
TEST(ExpressionEvaluator, CastNarrowsOnPurpose) {
  ExpectTable({
      {"CAST(70000 AS SMALLINT)", "4464"},
      {"CAST(-32769 AS SMALLINT)", "32767"},
      {"CAST('70000' AS SMALLINT)", "4464"},
      {"CAST(-1 AS WORD)", "65535"},
      {"CAST(3000000000 AS INTEGER)", "-1294967296"},
      {"CAST(-2.9 AS INTEGER)", "-2"},
      {"CAST(12345 AS VARCHAR(3))", "'123'"},
      {"CAST(1e19 AS LARGEINT)", "NULL"},
      {"CAST('abc' AS INTEGER)", "NULL"},
      // An alternative that does not fit the common type is refused, not narrowed.
      {"IF(Qty > 0 THEN CAST(-1 AS SMALLINT) ELSE CAST(1 AS WORD))", "-1"},
      {"IF(Qty > 0 THEN CAST(1 AS WORD) ELSE CAST(-1 AS SMALLINT))", "1"},
      {"IF(Qty < 0 THEN CAST(1 AS WORD) ELSE CAST(-1 AS SMALLINT))", "NULL"},
  });
}

// Strings at their longest, for the largest results of the string functions.
TTestRows LongestTexts() {
  // Each string column is declared one larger than its text, for example 11 for the ten characters
  // of A, leaving room for the terminator. NoText is not set and stays NULL. The memo holds 600
  // characters despite its declared 8, as that number does not limit its text.
  TTestRows rows({{"A", ftString, fstNone, 11},
                  {"B3", ftString, fstNone, 4},
                  {"One", ftString, fstNone, 2},
                  {"NoText", ftString, fstNone, 11},
                  {"Memo", ftBlob, fstMemo, 8},
                  {"I", ftInteger},
                  {"N", ftInteger}});
  rows.SetText("A", "aaaaaaaaaa");
  rows.SetText("B3", "xyz");
  rows.SetText("One", "a");
  rows.SetText("Memo", std::string(600, 'm'));
  // The smallest 32-bit integer has the longest decimal form, eleven characters with its sign, so
  // it just fills VARCHAR(11).
  rows.Set<int32_t>("I", INT32_MIN);
  // 51 repeats of the ten-character A make 510 characters, the last multiple of ten under the
  // limit of 512.
  rows.Set<int32_t>("N", 51);
  return rows;
}

std::string Times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The verifier fixes the size of a string result before its value is known, so each text is chosen
// to produce a long result for its operands. The value must come out whole, and its length must
// fit the size settled beforehand.
TEST(ExpressionEvaluator, StringResultsFitTheirVerifiedSize) {
  const std::string a = Times("a", 10);
  const struct {
    const char* Text;
    std::string Largest;
  } cases[] = {
      {"REPLACE('a' WITH 'bb' IN 'banana')", "bbbnbbnbb"},
      {"REPLACE(One WITH B3 IN A)", Times("xyz", 10)},
      {"REPLACE('aa' WITH B3 IN A)", Times("xyz", 5)},
      {"REPEAT(A FOR 3)", Times(a, 3)},
      {"REPEAT(A FOR N)", Times(a, 51)},
      {"CONCAT(A WITH B3)", a + "xyz"},
      {"CONCAT(A WITH NULL)", a},
      {"A + B3", a + "xyz"},
      {"UPPER(A)", Times("A", 10)},
      {"LOWER(A)", a},
      {"SUBSTRING(A FROM 1)", a},
      {"TRIM(BOTH 'x' FROM A)", a},
      {"LEFT(A FOR 100)", a},
      {"RIGHT(A FOR 100)", a},
      {"CAST(I AS VARCHAR(11))", "-2147483648"},
      {"CAST(I AS VARCHAR(3))", "-21"},  // the cast's own length, written on purpose
      {"CAST(A AS CHAR(3))", "aaa"},
      {"COALESCE(NoText, A)", a},
      {"COALESCE(B3, A)", "xyz"},
      {"IF(N < 0 THEN B3 ELSE A)", a},
      {"IFNULL(NoText THEN A ELSE B3)", a},
      {"NULLIF(B3, A)", "xyz"},
      {"CASE WHEN N < 0 THEN B3 ELSE A END", a},
      {"MAX(A)", a},
      // A memo among the alternatives makes a memo, which no size cuts.
      {"COALESCE(NoText, Memo)", std::string(600, 'm')},
      {"CASE WHEN N > 0 THEN Memo ELSE A END", std::string(600, 'm')},
  };
  for (const auto& c : cases) {
    TSetup setup;
    setup.Rows = LongestTexts();
    auto tree = tvtest::ParseText(c.Text, AllFlags);
    TExpressionVerifier verifier(DEZIVA_SQLPARSE, "SQL statement");
    verifier.SetColumnResolver(&setup.Rows);
    verifier.Verify(*tree, true, false);
    // Type and size are taken between verification and evaluation, so the check is against the
    // verifier's decision whatever evaluation does to the node. That is why this loop repeats the
    // stages instead of calling Evaluated.
    const uint8_t type = tree->DataType;
    const int32_t verifiedSize = tree->Size;
    TEvalContext context{.Columns = &setup.Rows, .Clock = &setup.Clock};
    EvaluateExpression(*tree, context);
    EXPECT_EQ(Shown(*tree), "'" + c.Largest + "'") << c.Text;
    // The added one is for the terminator: thirty characters of xyz need a size of at least 31. A
    // memo has no such bound, so only its type is checked.
    if (type == ftString)
      EXPECT_LE(static_cast<int64_t>(c.Largest.size()) + 1, verifiedSize) << c.Text;
    else
      EXPECT_EQ(type, ftBlob) << c.Text;
  }
  // Past the longest string a variable count is refused, never cut.
  TSetup setup;
  setup.Rows = LongestTexts();
  // The same text passed above with N at 51. One more repeat makes 520 characters, and the error
  // has to appear during evaluation, because the count comes from a column.
  setup.Rows.Set<int32_t>("N", 52);
  try {
    Evaluated("REPEAT(A FOR N)", setup);
    ADD_FAILURE() << "no error";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_SQLEXEC);
    EXPECT_EQ(e.ErrorText(), "The result of REPEAT is longer than 512 characters");
  }
}

// Predicates here have two outcomes, with no unknown: NULL equals NULL inside IN and BETWEEN, and
// 'x' NOT LIKE NULL is TRUE. NULLIF(Nul, Nul) is NULL and a CASE without a match or ELSE is too.
// In 'a!%%' the escaped percent is literal and the second one is the wildcard, so 'a%b' matches.
TEST(ExpressionEvaluator, ConditionalsAndPredicates) {
  ExpectTable({
      {"NULLIF(1, 2)", "1"},
      {"NULLIF(2, 2)", "NULL"},
      {"NULLIF(Nul, Nul)", "NULL"},
      {"COALESCE(Nul, NULL, 3)", "3"},
      {"COALESCE(Nul, Nul)", "NULL"},
      {"COALESCE(Nul, 2.5)", "2.5F"},
      {"IFNULL(Nul THEN 'none' ELSE 'some')", "'none'"},
      {"IF(Qty > 5 THEN 'big' ELSE 'small')", "'big'"},
      {"CASE WHEN Qty = 1 THEN 'one' END", "NULL"},
      {"CASE Qty WHEN 1 THEN 'one' WHEN 7 THEN 'seven' ELSE 'many' END", "'seven'"},
      {"'x' NOT LIKE NULL", "TRUE"},
      {"NullName LIKE '%'", "FALSE"},
      {"Name LIKE 'Sm%'", "TRUE"},
      {"'a%b' LIKE 'a!%%' ESCAPE '!'", "TRUE"},
      {"NULL IN (NULL, 1)", "TRUE"},
      // Ordering a text against a bare NULL compares with the empty text.
      {"'a' > NULL", "TRUE"},
      {"'a' <= NULL", "FALSE"},
      {"NullName >= NULL", "TRUE"},
      {"Qty IN (1, 7)", "TRUE"},
      {"Qty NOT IN (1, 2)", "TRUE"},
      {"5 BETWEEN 1 AND 5", "TRUE"},
      {"Nul BETWEEN NULL AND NULL", "TRUE"},
      {"Qty NOT BETWEEN 1 AND 5", "TRUE"},
      {"Qty > 1 AND Name = 'Smith'", "TRUE"},
      {"Qty > 9 OR Nul = 1", "FALSE"},
      {"Qty * 2 + Amt", "16.5F"},
      {"Price * 2", "2.5/2"},
      {"Big + Big", "-294967296"},
      {"Qty MOD 0", "NULL"},
      {"MOD(Big, 3)", "2"},
  });
}

TEST(ExpressionEvaluator, ShortCircuitSkipsTheOtherSide) {
  // Without a column source a column raises, so these pass only when the branch is not evaluated.
  for (const TCase& c : {TCase{"IF(0 THEN Qty ELSE 2)", "2"}, TCase{"IFNULL(NULL THEN 2 ELSE Qty)", "2"},
                         TCase{"1 = 2 AND Qty = 1", "FALSE"}, TCase{"1 = 1 OR Qty = 1", "TRUE"},
                         TCase{"CASE WHEN 1 = 1 THEN 2 ELSE Qty END", "2"}, TCase{"COALESCE(2, Qty)", "2"}}) {
    TSetup setup;
    setup.WithColumns = false;
    EXPECT_EQ(Shown(*Evaluated(c.Text, setup)), c.Expected) << c.Text;
  }
  // The counterpart of the loop: with the same setup, an expression that does need the column must
  // raise. Without this check the cases above would prove nothing if a missing source were quietly
  // read as NULL.
  TSetup setup;
  setup.WithColumns = false;
  try {
    Evaluated("Qty + 1", setup);
    ADD_FAILURE() << "no error";
  } catch (const EDEZIVAEngineError& e) {
    // This failure carries the parse error code, unlike the DEZIVA_SQLEXEC expected for the other
    // evaluation failures in these tests.
    EXPECT_EQ(e.ErrorCode(), DEZIVA_SQLPARSE);
    EXPECT_EQ(e.ErrorText(), "Internal error: Column \"Qty\" specified illegally");
  }
}

// Two policies have to be kept apart: LOG, ACOS, ASIN, EXP and COT answer NULL outside their
// domain or range, while SQRT, POWER and an overflowing CEILING raise. Halves round away from
// zero, so 2.5 gives 3 and -2.5 gives -3. CEILING and FLOOR return 64-bit integers, which is why
// 3000000001L is possible.
TEST(ExpressionEvaluator, MathFunctionsNullOrRaiseOnError) {
  ExpectTable({
      {"LOG(0)", "NULL"},
      {"LOG10(-1)", "NULL"},
      {"ACOS(2)", "NULL"},
      {"ASIN(-1.5)", "NULL"},
      {"EXP(1000)", "NULL"},
      {"COT(0)", "NULL"},
      {"EXP(0)", "1F"},
      {"CEILING(2.1)", "3L"},
      {"FLOOR(-2.1)", "-3L"},
      {"CEILING(3000000000.5)", "3000000001L"},
      {"FLOOR(Price)", "1L"},
      {"ROUND(2.5)", "3F"},
      {"ROUND(-2.5)", "-3F"},
      {"ROUND(1.2345 TO 2)", "1.23F"},
      {"ROUND(Price TO 1)", "1.3/2"},
      {"TRUNC(-1.99)", "-1F"},
      {"TRUNC(Price TO 1)", "1.2/2"},
      {"ROUND(Qty)", "7"},
      {"ABS(-4)", "4"},
      {"ABS(Price * -1)", "1.25/2"},
      {"SIGN(-4)", "-1"},
      {"SIGN(0)", "0"},
      {"SQRT(16)", "4F"},
      {"POWER(2 TO 10)", "1024F"},
      {"POWER(Nul TO 2)", "NULL"},
      {"ATAN2(1, 1) * 4", "3.14159265358979F"},
      {"PI()", "3.14159265358979F"},
      {"DEGREES(PI())", "180F"},
      {"SIN(NULL)", "NULL"},
  });
  // The REPEAT case asks for two characters times 2,000,000,000, about 4 GB, and must be refused
  // by its byte limit. The other cases are arithmetic errors sharing one message.
  struct TRaise {
    const char* Text;
    const char* Message;
  } raising[] = {
      {"SQRT(-1)", "Invalid floating point operation"},
      {"POWER(-8 TO 0.5)", "Invalid floating point operation"},
      {"POWER(10 TO 400)", "Invalid floating point operation"},
      {"CEILING(1e300)", "Invalid floating point operation"},
      {"REPEAT('ab' FOR Big)", "The result of REPEAT is larger than 16777216 bytes"},
  };
  for (const auto& r : raising) {
    TSetup setup;
    try {
      Evaluated(r.Text, setup);
      ADD_FAILURE() << r.Text << " did not raise";
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), DEZIVA_SQLEXEC) << r.Text;
      EXPECT_EQ(e.ErrorText(), r.Message) << r.Text;
    }
  }
  TSetup setup;
  // The draws are random, so only the range can be checked, and repeating them gives a wrong bound
  // more chances to show. RANGE 3 must give a whole number below 3, still stored as an 8-byte
  // float.
  for (int i = 0; i < 50; ++i) {
    double v = 0;
    std::memcpy(&v, Evaluated("RAND()", setup)->Value(), 8);
    EXPECT_TRUE(v >= 0 && v < 1);
    std::memcpy(&v, Evaluated("RAND(RANGE 3)", setup)->Value(), 8);
    EXPECT_TRUE(v == 0 || v == 1 || v == 2);
  }
}

// Weekdays count from Monday as 1 to Sunday as 7, and 2021-01-03 still belongs to week 53 of the
// year before. Text arguments are converted; a bare time has year 0. The FROMMSECS functions split
// a duration into parts: 31622400000 ms is 366 days, giving 1 year of 365 days and 1 day over.
TEST(ExpressionEvaluator, DatePartsUnderAFixedClock) {
  ExpectTable({
      {"EXTRACT(DAYOFWEEK FROM Day)", "7"},
      {"EXTRACT(DAYOFWEEK FROM '2024-06-03')", "1"},
      {"EXTRACT(WEEK FROM '2021-01-03')", "53"},
      {"EXTRACT(DAYOFYEAR FROM '2024-12-31')", "366"},
      {"EXTRACT(YEAR FROM Day)", "2024"},
      {"EXTRACT(MONTH FROM Stamp)", "6"},
      {"EXTRACT(DAY FROM Stamp)", "2"},
      {"EXTRACT(HOUR FROM Day)", "0"},
      {"EXTRACT(HOUR FROM Stamp)", "1"},
      {"EXTRACT(MINUTE FROM Stamp)", "2"},
      {"EXTRACT(SECOND FROM Stamp)", "3"},
      {"EXTRACT(MSECOND FROM Stamp)", "4"},
      {"EXTRACT(YEAR FROM '10:30')", "0"},
      {"EXTRACT(MINUTE FROM '10:30')", "30"},
      {"EXTRACT(YEAR FROM NULL)", "NULL"},
      {"YEARSFROMMSECS(31622400000)", "1"},
      {"DAYSFROMMSECS(31622400000)", "1"},
      {"HOURSFROMMSECS(3723004)", "1"},
      {"MSECSFROMMSECS(3723004)", "4"},
      {"CURRENT_DATE", "2024-06-02"},
      {"CURRENT_TIME", "10:20:30.040"},
      {"CURRENT_TIMESTAMP", "2024-06-02 10:20:30.040"},
      {"CURRENT_DATE - Day", "0"},
      {"Day + 1", "2024-06-03"},
      {"Day = '2024-06-02'", "TRUE"},
      {"Stamp - Day", "3723004F"},
  });
  // A new identifier differs on each run, so only its shape is checked: 36 characters plus the two
  // braces make 38.
  TSetup setup;
  const std::string guid = Evaluated("CURRENT_GUID", setup)->StringValue();
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
}

// The custom function receives its descriptors and parameter buffer as laid out for the hook.
struct TCallRecord {
  std::string Name;
  int32_t Count = 0;
  std::vector<std::string> Names;
  std::vector<uint8_t> Indicators;
  std::string Text;
  // Both switches are set by the test before the call to choose a way of failing; the fields above
  // them are filled in by CallFunction for the test to inspect.
  bool Throw = false;
  bool WrongSize = false;
};

// Fills the slots supplied by the caller and reports how many it used through count. The parameter
// types given here decide how the arguments are laid out in the buffer that CallFunction reads.
void ListFunctions(void*, uint16_t& count, std::span<TCustomFunction> slots) {
  slots[0].Name = "MYFUNC";
  slots[0].ResultType = ftInteger;
  slots[0].ParamCount = 2;
  slots[0].Params[0] = {ftInteger, 0};
  slots[0].Params[1] = {ftString, 0};
  count = 1;
}

// Decodes the two raw buffers by byte position, so the numbers below are the layout being tested.
// It returns the sum of the integer parameters and keeps the string one, which shows that values
// and not merely names arrive.
void CallFunction(void* userData, const std::string& name, int32_t count, const void* descriptors,
                  const void* record, uint8_t, std::optional<std::vector<uint8_t>>& result) {
  auto& call = *static_cast<TCallRecord*>(userData);
  // Thrown before anything is recorded. The test expects this plain exception to come back as an
  // engine error that carries its text unchanged.
  if (call.Throw) throw std::runtime_error("MYFUNC: no such tenant");
  call.Name = name;
  call.Count = count;
  const auto* d = static_cast<const uint8_t*>(descriptors);
  const auto* r = static_cast<const uint8_t*>(record);
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Descriptors lie 768 bytes apart. Inside one, the name's length is at byte 2 with its
    // characters from byte 3, the type at byte 164 and the 16-bit record offset at byte 172.
    const uint8_t* desc = d + 768 * i;
    call.Names.emplace_back(reinterpret_cast<const char*>(desc + 3), desc[2]);
    uint16_t offset = 0;
    std::memcpy(&offset, desc + 172, 2);
    // At its offset each parameter has one indicator byte, 1 for a value and 0 for blank, followed
    // directly by the value. That is why the reads below start at offset + 1.
    call.Indicators.push_back(r[offset]);
    if (desc[164] == ftInteger) {
      int32_t v = 0;
      std::memcpy(&v, r + offset + 1, 4);
      sum += v;
    } else {
      // Reads up to a zero byte, so this relies on the string in the record being terminated.
      call.Text = reinterpret_cast<const char*>(r + offset + 1);
    }
  }
  // An ftInteger result takes four bytes; two are returned on purpose to provoke the size error.
  result = std::vector<uint8_t>(call.WrongSize ? 2 : 4);
  if (!call.WrongSize) std::memcpy(result->data(), &sum, 4);
}

// The order matters: the list handler is installed first, LoadCustomFunctions then reads it, and
// only after that can the verifier find MYFUNC. The call handler may be replaced later without
// loading again, as the following blocks do.
TEST(ExpressionEvaluator, CustomFunctionCalls) {
  TSetup setup;
  TCallRecord call;
  setup.Hooks.SetFunctionListHandler(nullptr, ListFunctions);
  setup.Hooks.LoadCustomFunctions();
  setup.Hooks.SetCustomFunctionHandler(&call, CallFunction);
  // Qty is 7 and the string adds nothing to the sum, so the function returns 7 and the expression
  // 8. The trailing spaces of 'ab  ' must be gone when the function sees the text.
  EXPECT_EQ(Shown(*Evaluated("MYFUNC(T.Qty, 'ab  ') + 1", setup)), "8");
  EXPECT_EQ(call.Name, "MYFUNC");
  EXPECT_EQ(call.Count, 2);
  // A column parameter is named after its qualified name, with the dot turned into an underscore
  // and its position appended. A literal has no name, so it is called Param plus its position.
  EXPECT_EQ(call.Names, (std::vector<std::string>{"T_Qty_1", "Param_2"}));
  EXPECT_EQ(call.Indicators, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(call.Text, "ab");

  TCallRecord blank;
  setup.Hooks.SetCustomFunctionHandler(&blank, CallFunction);
  // A string of nothing but spaces counts as blank, just like a NULL integer, so both indicators
  // are 0.
  Evaluated("MYFUNC(Nul, '   ')", setup);
  EXPECT_EQ(blank.Indicators, (std::vector<uint8_t>{0, 0}));

  // A failing function is an error, never a silent NULL.
  for (bool wrongSize : {false, true}) {
    TCallRecord failing;
    failing.Throw = !wrongSize;
    failing.WrongSize = wrongSize;
    setup.Hooks.SetCustomFunctionHandler(&failing, CallFunction);
    try {
      Evaluated("MYFUNC(1, 'x')", setup);
      ADD_FAILURE() << "no error";
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), DEZIVA_SQLEXEC);
      EXPECT_EQ(e.ErrorText(), wrongSize ? "The custom function MYFUNC returned a value of the wrong size"
                                       : "MYFUNC: no such tenant");
    }
  }
}

void ListTextFunction(void*, uint16_t& count, std::span<TCustomFunction> slots) {
  slots[0].Name = "MYTEXT";
  slots[0].ResultType = ftString;
  slots[0].ParamCount = 0;
  count = 1;
}

// Returns exactly the characters of the string behind userData, with no terminator and no limit of
// its own, leaving the length check to the caller.
void CallTextFunction(void* userData, const std::string&, int32_t, const void*, const void*, uint8_t,
                      std::optional<std::vector<uint8_t>>& result) {
  const auto& text = *static_cast<const std::string*>(userData);
  result = std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ExpressionEvaluator, CustomStringResultsFitTheirDeclaredSize) {
  TEngineHooks hooks;
  // The handler receives this object's address, so appending one character later changes the next
  // result without registering again: 512 characters must pass and 513 must fail.
  std::string text(512, 'x');
  hooks.SetFunctionListHandler(nullptr, ListTextFunction);
  hooks.LoadCustomFunctions();
  hooks.SetCustomFunctionHandler(&text, CallTextFunction);
  TExpToken call;  // MYTEXT() as the parser types it: a string of the longest plain size
  call.Kind = nkFunction;
  call.Code = fnCustom;
  call.Text = "MYTEXT";
  call.DataType = ftString;
  // The node is built by hand and goes through neither parser nor verifier, so its size has to be
  // set here before the call stores a result in it.
  call.SetValueSize(FieldTypeValueSize(ftString, fstNone));
  const TEvalContext context{.Hooks = &hooks};
  CallCustomFunction(call, context);
  EXPECT_EQ(call.StringValue(), text);
  text += 'x';
  try {
    CallCustomFunction(call, context);
    ADD_FAILURE() << "no error";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_SQLEXEC);
    EXPECT_EQ(e.ErrorText(), "The custom function MYTEXT returned a value of the wrong size");
  }
}

// Names match in upper, lower or mixed case, and a name that is no aggregate gives 0.
TEST(ExpressionEvaluator, AggregateNames) {
  EXPECT_EQ(AggregateCode("sum"), fnSum);
  EXPECT_EQ(AggregateCode("RunSum"), fnRunSum);
  EXPECT_EQ(AggregateCode("STDDEV"), fnStdDev);
  EXPECT_EQ(AggregateCode("MEDIAN"), 0);
}

}  // namespace
}  // namespace deziva
