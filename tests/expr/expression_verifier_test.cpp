/*
 * Checks what verification makes of a parsed expression: the type, subtype, size and scale of the
 * result, the nodes it inserts, the constants it converts and the errors it raises. Verified
 * parses and verifies one text against a fixed set of columns and returns the tree, while Failure
 * runs the same path and turns the expected engine error into a plain record. Nothing is
 * evaluated, so the columns need no row values. Whether a text is taken as a condition or as a
 * value is chosen per call and changes both the tree and what is refused.
 */
#include "engine/expr/expression_verifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "tests/expr/test_rows.h"
#include "tests/support/expr_parse_fixture.h"

namespace deziva {
namespace {

using deziva::testing::TTestRows;

constexpr uint32_t AllFlags = efAggregates | efPredicates | efParameters | efQualified;

// The order matters, because a column's FieldNumber is its position counted from one: Qty is 2.
// String sizes include the terminating byte, so Name with 31 holds 30 characters, Code 10 and V5
// five. The sizes expected below are worked out from these numbers.
TTestRows TenantColumns() {
  return TTestRows({{"Active", ftBoolean},
                    {"Qty", ftInteger},
                    {"Small", ftSmallInt},
                    {"W", ftWord},
                    {"Big", ftLargeInt},
                    {"Amt", ftFloat, fstMoney},
                    {"Price", ftBcd, fstNone, 34, 2},
                    {"Name", ftString, fstNone, 31},
                    {"Code", ftString, fstFixedChar, 11},
                    {"V5", ftString, fstNone, 6},
                    {"Notes", ftBlob, fstMemo, 8},
                    {"Pic", ftBlob, fstGraphic, 8},
                    {"DueDate", ftDate},
                    {"At", ftTime},
                    {"Stamp", ftTimeStamp},
                    {"Raw", ftBytes, fstNone, 8}});
}

struct TVerified {
  std::unique_ptr<TExpToken> Tree;
  TTestRows Rows = TenantColumns();
};

// Parameters are listed in call order, an integer and then a string. The rejection of MYFUNC('x',
// 'y') depends on the first one being numeric.
TCustomFunction MyFunc() {
  TCustomFunction f;
  f.Name = "MYFUNC";
  f.ResultType = ftInteger;
  f.ParamCount = 2;
  f.Params[0] = {ftInteger, 0};
  f.Params[1] = {ftString, 0};
  return f;
}

// By default the text is verified as a value, so the root keeps its own type. With the filter flag
// the parser gets the same error code and wording as the verifier, so a failure reads alike
// whichever of them raises it.
std::unique_ptr<TExpToken> Verified(const std::string& text, bool condition = false, bool filter = false,
                                    TTestRows* rows = nullptr) {
  static TTestRows defaultRows = TenantColumns();
  static const TCustomFunction myFunc = MyFunc();
  auto tree = tvtest::ParseText(
      text, AllFlags,
      filter ? tvtest::TParseSetup{DEZIVA_INVALIDFILTER, "filter expression"} : tvtest::TParseSetup{});
  TExpressionVerifier verifier(filter ? DEZIVA_INVALIDFILTER : DEZIVA_SQLPARSE,
                               filter ? "filter expression" : "SQL statement");
  // Filter errors name the table, so it has to be set before Verify runs.
  if (filter) verifier.TableName = "Tenant";
  verifier.SetColumnResolver(rows ? rows : &defaultRows);
  // The lambda captures nothing; it can reach myFunc because that is a static. A null result tells
  // the verifier that the name is no custom function.
  verifier.FindCustomFunction = [](std::string_view name) -> const TCustomFunction* {
    return name == "MYFUNC" ? &myFunc : nullptr;
  };
  verifier.Verify(*tree, true, condition);
  return tree;
}

struct TFailure {
  uint16_t Code = 0;
  std::string Message, What;
  int32_t Line = 0, Column = 0;
};

// The fields are copied out because the exception ends with its handler. Since Verified also
// parses, a parse error is recorded in the same way as a verification error.
TFailure Failure(const std::string& text, bool condition = false, bool filter = false) {
  try {
    Verified(text, condition, filter);
  } catch (const EDEZIVAEngineError& e) {
    return {e.ErrorCode(), e.ErrorText(), e.what(), e.Line(), e.Column()};
  }
  // An unexpected success is recorded as a failure and an empty record is returned, so the
  // remaining cases still run.
  ADD_FAILURE() << text << " verified";
  return {};
}

TEST(ExpressionVerifier, ResultTypeOfEveryFunction) {
  // String sizes follow the longest possible result plus one byte. Replacing 'a' by 'bb' in 30
  // characters can give 60, so 61; replacing with Name can turn each of 30 characters into 30, so
  // 901. CONCAT of 10 and 5 characters gives 16, and three repeats of 30 give 91. Sums widen:
  // SmallInt and Word add up to an Integer, an Integer to a LargeInt.
  struct TCase {
    const char* Text;
    uint8_t Type, SubType;
    int32_t Size;
    // Zero unless a case names it, which only the BCD results do.
    uint8_t Scale = 0;
  } cases[] = {
      {"COUNT(Qty)", ftInteger, 0, 4},
      {"COUNT(*)", ftInteger, 0, 4},
      {"SUM(Small)", ftInteger, 0, 4},
      {"SUM(W)", ftInteger, 0, 4},
      {"SUM(Qty)", ftLargeInt, 0, 8},
      {"RUNSUM(Amt)", ftFloat, fstMoney, 8},
      {"SUM(NULL)", ftFloat, 0, 8},
      {"AVG(Qty)", ftLargeInt, 0, 8},
      {"AVG(DueDate)", ftDate, 0, 4},
      {"MIN(Name)", ftString, 0, 31},
      {"MAX(NULL)", ftFloat, 0, 8},
      {"STDDEV(Small)", ftFloat, 0, 8},
      {"UPPER(Name)", ftString, 0, 31},
      {"LOWER(Code)", ftString, fstFixedChar, 11},
      {"SUBSTRING(Name FROM 2 FOR 3)", ftString, 0, 31},
      {"REPLACE('a' WITH 'b' IN Name)", ftString, 0, 31},
      {"REPLACE('a' WITH 'bb' IN Name)", ftString, 0, 61},
      {"REPLACE(Code WITH Name IN Name)", ftString, 0, 901},
      {"POS('a' IN Name)", ftInteger, 0, 4},
      {"OCCURS('a' IN Notes)", ftInteger, 0, 4},
      {"TRIM(BOTH 'x' FROM Code)", ftString, fstFixedChar, 11},
      {"LTRIM(Name)", ftString, 0, 31},
      {"LENGTH(Name)", ftInteger, 0, 4},
      {"LEFT(Name FOR 2)", ftString, 0, 31},
      {"RIGHT(Notes FOR 2)", ftBlob, fstMemo, 8},
      {"REPEAT(Name FOR 3)", ftString, 0, 91},
      {"REPEAT(Name FOR Qty)", ftString, 0, 513},  // a count known at run time: as long as a string goes
      {"REPEAT(Name FOR 0)", ftString, 0, 1},
      {"CAST(Name AS WIDECHAR(256))", ftString, fstWideChar, 257},
      {"CONCAT(Code WITH V5)", ftString, 0, 16},
      {"CONCAT(Name WITH Notes)", ftBlob, fstMemo, 38},
      {"CAST(Qty AS VARCHAR(10))", ftString, 0, 11},
      {"CAST(Qty AS CHAR(10))", ftString, fstFixedChar, 11},
      {"CAST(Name AS GUID)", ftString, fstGuid, 39},
      {"CAST(Qty AS DECIMAL(10,2))", ftBcd, 0, 34, 2},
      {"CAST(NULL AS INTEGER)", ftInteger, 0, 4},
      {"CAST(Name AS DATE)", ftDate, 0, 4},
      {"CAST(Raw AS VARBYTES(4))", ftVarBytes, 0, 4},
      {"EXTRACT(YEAR FROM DueDate)", ftInteger, 0, 4},
      {"EXTRACT(HOUR FROM '10:30')", ftInteger, 0, 4},
      {"YEARSFROMMSECS(Big)", ftInteger, 0, 4},
      {"MSECSFROMMSECS(Amt)", ftInteger, 0, 4},
      {"IF(Active THEN Qty ELSE Big)", ftLargeInt, 0, 8},
      {"COALESCE(Qty, 2.5)", ftFloat, 0, 8},
      {"COALESCE(NULL, Small)", ftSmallInt, 0, 2},
      {"COALESCE(Name, Notes)", ftBlob, fstMemo, 31},
      {"IFNULL(Qty THEN 1 ELSE Small)", ftInteger, 0, 4},
      {"ABS(Price)", ftBcd, 0, 34, 2},
      {"ROUND(Amt TO 2)", ftFloat, fstMoney, 8},
      {"TRUNC(Price TO 1)", ftBcd, 0, 34, 2},
      {"MOD(Big, Qty)", ftLargeInt, 0, 8},
      {"MOD(Qty, 3)", ftInteger, 0, 4},
      {"ACOS(Qty)", ftFloat, 0, 8},
      {"ASIN(Amt)", ftFloat, 0, 8},
      {"ATAN(Price)", ftFloat, 0, 8},
      {"ATAN2(Qty, 2)", ftFloat, 0, 8},
      {"CEILING(Amt)", ftLargeInt, 0, 8},
      {"COS(1)", ftFloat, 0, 8},
      {"COT(1)", ftFloat, 0, 8},
      {"DEGREES(1)", ftFloat, 0, 8},
      {"EXP(1)", ftFloat, 0, 8},
      {"FLOOR(Price)", ftLargeInt, 0, 8},
      {"LOG(1)", ftFloat, 0, 8},
      {"LOG10(1)", ftFloat, 0, 8},
      {"PI()", ftFloat, 0, 8},
      {"POWER(Qty TO 2)", ftFloat, 0, 8},
      {"RADIANS(1)", ftFloat, 0, 8},
      {"RAND()", ftFloat, 0, 8},
      {"RAND(RANGE 10)", ftFloat, 0, 8},
      {"SIGN(Amt)", ftInteger, 0, 4},
      {"SIN(1)", ftFloat, 0, 8},
      {"SQRT(1)", ftFloat, 0, 8},
      {"TAN(1)", ftFloat, 0, 8},
      {"TEXTSEARCH('a' IN Notes)", ftBoolean, 0, 2},
      {"TEXTOCCURS('a' IN Notes)", ftInteger, 0, 4},
      {"LASTAUTOINC('Tenant')", ftInteger, 0, 4},
      {"IDENT_CURRENT('Tenant')", ftInteger, 0, 4},
      {"MYFUNC(Qty, 'x')", ftInteger, 0, 4},
      {"CURRENT_DATE", ftDate, 0, 4},
      {"CURRENT_TIME", ftTime, 0, 4},
      {"CURRENT_TIMESTAMP", ftTimeStamp, 0, 8},
      {"CURRENT_GUID", ftString, fstGuid, 39},
      {"NULLIF(Qty, 2)", ftInteger, 0, 4},
      {"CASE WHEN Active THEN Small ELSE Qty END", ftInteger, 0, 4},
      {"CASE Qty WHEN 1 THEN 'one' END", ftString, 0, 4},
      {"Small + Small", ftInteger, 0, 4},
      {"Price + 0.5", ftFloat, 0, 8},
      {"Name + Code", ftString, 0, 41},
      {"DueDate - DueDate", ftInteger, 0, 4},
      {"-Price", ftBcd, 0, 34, 2},
      {"Qty BETWEEN 1 AND 3", ftBoolean, 0, 2},
  };
  for (const auto& c : cases) {
    // The checks below print bare numbers, so the trace adds the text of the failing case.
    SCOPED_TRACE(c.Text);
    const auto tree = Verified(c.Text);
    EXPECT_EQ(tree->DataType, c.Type);
    EXPECT_EQ(tree->SubType, c.SubType);
    EXPECT_EQ(tree->Size, c.Size);
    EXPECT_EQ(tree->Scale, c.Scale);
  }
  // NULLIF carries a hidden boolean argument for its equality.
  const auto nullIf = Verified("NULLIF(Qty, 2)");
  // Two arguments are written and a third is added. The assertion stops the test before the third
  // is read if it is absent.
  ASSERT_EQ(nullIf->ArgumentCount(), 3u);
  EXPECT_EQ(nullIf->GetArgument(2)->DataType, ftBoolean);
}

TEST(ExpressionVerifier, CastToAStringWithoutLengthHoldsEveryText) {
  // The text form has no CAST to a string without a length, but a tree from elsewhere may.
  TTestRows rows = TenantColumns();
  // The sizes leave room for the longest text of each type and its terminator: -2147483648 has 11
  // characters, so 12, and -9223372036854775808 has 20, so 21. Name keeps its own 31, and the
  // eight bytes of Raw need 9.
  for (const auto& [column, size] : std::initializer_list<std::pair<const char*, int32_t>>{
           {"Qty", 12}, {"Big", 21}, {"Amt", 23}, {"Price", 22}, {"Stamp", 28}, {"Name", 31}, {"Raw", 9}}) {
    auto tree = tvtest::ParseText(std::string("CAST(") + column + " AS VARCHAR(1))", AllFlags);
    // Only the operand remains, so the length of 1, written to satisfy the grammar, is gone before
    // the size is worked out. Left in place, it would give a size of 2.
    tree->Arguments.resize(1);
    TExpressionVerifier verifier(DEZIVA_SQLPARSE, "SQL statement");
    verifier.SetColumnResolver(&rows);
    verifier.Verify(*tree, true, false);
    EXPECT_EQ(tree->Size, size) << column;
  }
}

TEST(ExpressionVerifier, BareConditionsBecomeComparisonsWithTrue) {
  // Each operand of AND, OR and NOT that is not yet a comparison gets = TRUE, and so does a bare
  // root when the text is a condition. A boolean column is wrapped as well. Arguments of a
  // function are not, which is why Qty inside IF stays as it is.
  struct TCase {
    const char* Text;
    bool Condition;
    const char* Dump;
  } cases[] = {
      {"Active", true, "b3(Active,TRUE)"},
      {"Active AND Qty", true, "b10(b3(Active,TRUE),b3(Qty,TRUE))"},
      {"Qty + 1 > 2", true, "b5(b17(Qty,1),2)"},
      {"NOT 5", true, "u9(b3(5,TRUE))"},
      {"IF(Qty THEN 1 ELSE 2) = 1", true, "b3(f67(Qty,1,2),1)"},
      {"Active", false, "Active"},
  };
  for (const auto& c : cases) {
    const auto tree = Verified(c.Text, c.Condition, true);
    EXPECT_EQ(tvtest::Dump(tree.get()), c.Dump) << c.Text;
  }
  // The wrapped column keeps its binding and position; every Parent points into the tree.
  const auto tree = Verified("Qty OR Active", true, true);
  // Two steps down on the left, because the inserted comparison now stands between the OR and the
  // column.
  const TExpToken& qty = *tree->Left->Left;
  EXPECT_EQ(qty.FieldNumber, 2);
  EXPECT_EQ(qty.Column, 1);
  // The column now belongs to the inserted node and its Parent must say so. A link still pointing
  // at the OR would mislead code that walks upwards.
  EXPECT_EQ(qty.Parent, tree->Left.get());
  EXPECT_EQ(tree->Left->Right->Parent, tree->Left.get());
  EXPECT_EQ(tree->Left->Parent, tree.get());
}

// A quoted text beside a date, time or timestamp is converted during verification, so the constant
// changes from a string to a four-byte day number here. The cases below show that this also works
// with the text on the left, for elements of a list and for arguments of COALESCE.
TEST(ExpressionVerifier, DateTimeTextsTakeTheTypeOfTheOtherSide) {
  const auto tree = Verified("DueDate = '2024-01-31'");
  const TExpToken& constant = *tree->Right;
  EXPECT_EQ(constant.DataType, ftDate);
  EXPECT_EQ(constant.Size, 4);
  int32_t day = 0;
  // Value gives raw bytes, and copying them makes no assumption about their alignment.
  std::memcpy(&day, constant.Value(), 4);
  EXPECT_EQ(day, 738916);
  EXPECT_EQ(Verified("'10:30' < At")->Left->DataType, ftTime);
  EXPECT_EQ(Verified("Qty IN (1, 2)")->DataType, ftBoolean);
  // Argument 0 is the tested column, so argument 2 is the second text in the list; conversion must
  // not end with the first.
  EXPECT_EQ(Verified("DueDate IN ('2024-01-31', '2024-02-01')")->GetArgument(2)->DataType, ftDate);
  EXPECT_EQ(Verified("COALESCE(Stamp, '2024-01-31 10:00')")->GetArgument(1)->DataType, ftTimeStamp);
}

TEST(ExpressionVerifier, RejectionsWithTheEngineMessages) {
  // The expected types depend on the operator and on the other side. Equality admits Bytes and
  // Boolean, while < does not, so Raw < Raw is refused. After a number, + asks for a number or a
  // date, but as a first operand it also takes strings, which it joins. REPEAT must reckon with
  // 4000000000 bytes, which would wrap to a negative number in 32 bits and slip under the limit.
  struct TCase {
    const char* Text;
    const char* Message;
    // Left false in the cases below. It matters for NOT 5, which is accepted as a condition
    // because the 5 then becomes 5 = TRUE.
    bool Condition = false;
  } cases[] = {
      {"NOT 5", "Expected NULL, or Boolean expression but instead found 5 in SQL statement"},
      {"UPPER(Qty)",
       "Expected NULL, FixedChar, GUID, String, or Memo expression but instead found Qty in SQL statement"},
      {"Qty + 'a'",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, or "
       "Timestamp "
       "expression but instead found 'a' in SQL statement"},
      {"Active + 1",
       "Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, "
       "BCD, "
       "Date, Time, Timestamp, or Memo expression but instead found Active in SQL statement"},
      {"Pic = 'a'",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, or Memo expression but instead "
       "found Pic in SQL statement"},
      {"DueDate = 'tomorrow'",
       "Expected NULL, Date, Time, or Timestamp expression but instead found 'tomorrow' in SQL statement"},
      {"EXTRACT(DAY FROM 'soon')",
       "Expected NULL, Date, Time, or Timestamp expression but instead found 'soon' in SQL statement"},
      {"COALESCE(NULL, NULL)",
       "At least one of the COALESCE expression arguments must be a non-NULL value in SQL statement"},
      {"CASE WHEN Active THEN NULL END",
       "At least one of the CASE..THEN expression arguments must be a non-NULL value in SQL statement"},
      {"CAST(Qty AS VARCHAR(0))",
       "Length argument must be greater than 0 and less than or equal to 512 in SQL statement"},
      {"CAST(Qty AS WIDECHAR(300))",
       "Length argument must be greater than 0 and less than or equal to 512 in SQL statement"},
      {"CAST(Qty AS BYTES(513))",
       "Length argument must be greater than 0 and less than or equal to 512 in SQL statement"},
      {"CAST(Qty AS DECIMAL(10,5))",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in SQL "
       "statement"},
      {"CAST(At AS DATE)",
       "Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression but instead found "
       "At in SQL statement"},
      {"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b' in SQL statement"},
      {"LASTAUTOINC(Name)", "Expected constant value but instead found Name in SQL statement"},
      {"MYFUNC('x', 'y')",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
       "expression but instead found 'x' in SQL statement"},
      {"IF(Name THEN 1 ELSE 2)",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found "
       "Name in SQL statement"},
      {"REPEAT('ab' FOR 2000000000)", "The result of REPEAT is larger than 16777216 bytes in SQL statement"},
      {"Raw < Raw",
       "Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
       "Float, BCD, Date, Time, Timestamp, or Memo expression but instead found Raw in SQL statement"},
  };
  for (const auto& c : cases) {
    // The message is compared without its position; FilterErrorsNameTheTableAndPosition covers
    // that.
    const TFailure f = Failure(c.Text, c.Condition);
    EXPECT_EQ(f.Code, DEZIVA_SQLPARSE) << c.Text;
    EXPECT_EQ(f.Message, c.Message) << c.Text;
  }
}

TEST(ExpressionVerifier, FilterErrorsNameTheTableAndPosition) {
  // The complete text is checked once: error number, table name, message and position, which
  // counts lines and columns from one.
  const TFailure unknown = Failure("Foo = 1", true, true);
  EXPECT_EQ(unknown.What,
            "DEZIVA Engine Error # 10051 Filter error for the table 'Tenant' - Expected column name but "
            "instead found "
            "Foo in filter expression at line 1, column 1");
  // Errors at a whole sub-expression stand at its last token.
  const TFailure scale = Failure("Qty = 1 AND CAST(Qty AS DECIMAL(10,  7)) > 0", true, true);
  // Column 38 is where the scale 7 stands. The two blanks before it are counted, so the position
  // comes from the source text and not from a rebuilt form.
  EXPECT_EQ(scale.Column, 38);
  const TFailure nulls = Failure("COALESCE(NULL, NULL) = 1", false, true);
  // Column 10 is the first NULL inside the brackets, not the function name at column 1.
  EXPECT_EQ(nulls.Column, 10);
}

TEST(ExpressionVerifier, DeepChainsAreRefusedBeforeTheyExhaustTheStack) {
  // Joins the given number of comparisons with OR, from Qty = 0 to Qty = terms - 1. The depth of
  // the tree grows with the number of terms.
  auto chain = [](int terms) {
    std::string text = "Qty = 0";
    for (int i = 1; i < terms; ++i) text += " OR Qty = " + std::to_string(i);
    return text;
  };
  // A long but bearable chain must still be accepted, so the limit cannot be lowered below 2000
  // terms without failing here.
  EXPECT_EQ(Verified(chain(2000), true)->DataType, ftBoolean);
  // The refusal arrives as an ordinary engine error that Failure can catch. Running out of stack
  // would end the whole test program instead.
  EXPECT_EQ(Failure(chain(6000), true).Message, "Expression too complex in SQL statement");
}

}  // namespace
}  // namespace deziva
