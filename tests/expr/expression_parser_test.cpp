/*
 * Feeds texts to TExpressionParser and compares the resulting tree, dumped in a compact notation,
 * or the exact error with its line and column. Most tests go through ParseText; the rest drive the
 * parser directly, where SetExpression comes first, NextToken must load a token, and only then may
 * a parse method run. The flags passed in switch parts of the grammar on or off, so the same text
 * can be valid in a statement and refused in a filter. Further tests cover the flat form of a
 * tree, copying and freeing it, nesting limits and recovering source text.
 */
#include "engine/expr/expression_parser.h"

#include <gtest/gtest.h>

#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "tests/support/expr_parse_fixture.h"

namespace deziva {
namespace {

using tvtest::Dump;
using tvtest::ParseText;

constexpr uint32_t AllFlags =
    efAggregates | efStar | efPredicates | efParameters | efSubSelects | efQualified;
// Filters admit predicates such as LIKE but no aggregates, parameters, qualified names or
// sub-selects; the error cases below rely on those being refused.
constexpr uint32_t Filter = efPredicates;

// Alternative spellings must end in one tree: LCASE and LOWER share a code, and keyword forms such
// as LEFT(a FOR 2) give the same shape as those with commas. Later stages then see only the code
// and the arguments.
TEST(ExpressionParser, EveryFunctionToItsCodeAndArguments) {
  struct {
    const char* Text;
    // In this notation f is a function, b a two-sided operator, u a sign or NOT and x a predicate
    // with a list of arguments. The number after the letter is the node's code, so f71(a,2) is
    // function 71 with two arguments.
    const char* Tree;
    // A type of 0 means the parser leaves it open because it depends on the arguments, as with ABS
    // or MAX. A string type with size 0 is settled only in part: its length is not yet known.
    uint8_t Type;
    int32_t Size;
  } cases[] = {
      {"SUM(a)", "f21(a)", 0, 0},
      {"RUNSUM(a)", "f22(a)", 0, 0},
      {"AVG(a)", "f26(a)", 0, 0},
      {"STDDEV(a)", "f27(a)", 0, 0},
      {"MIN(a)", "f24(a)", 0, 0},
      {"MAX(a)", "f25(a)", 0, 0},
      {"COUNT(*)", "f23(*)", 0, 0},
      {"count(a)", "f23(a)", 0, 0},
      {"LOWER(a)", "f32(a)", ftString, 0},
      {"LCASE(a)", "f32(a)", ftString, 0},
      {"UPPER(a)", "f31(a)", ftString, 0},
      {"UCASE(a)", "f31(a)", ftString, 0},
      {"LEFT(a FOR 2)", "f46(a,2)", ftString, 0},
      {"RIGHT(a, 2)", "f47(a,2)", ftString, 0},
      {"REPEAT(a, 3)", "f48(a,3)", ftString, 0},
      {"CONCAT(a WITH b)", "f49(a,b)", ftString, 0},
      {"LENGTH(a)", "f45(a)", ftInteger, 4},
      {"SUBSTRING(a FROM 2 FOR 3)", "f38(a,2,3)", ftString, 0},
      {"SUBSTRING(a, 2)", "f38(a,2)", ftString, 0},
      {"REPLACE(a WITH b IN c)", "f39(a,b,c)", ftString, 0},
      {"POS(a IN b)", "f40(a,b)", ftInteger, 4},
      {"POSITION(a, b)", "f40(a,b)", ftInteger, 4},
      {"OCCURS(a IN b)", "f41(a,b)", ftInteger, 4},
      {"CAST(a AS CHAR(10))", "f50(a,10)", ftString, 0},
      {"CAST(a, DECIMAL(10, 2))", "f50(a,10,2)", ftBcd, 0},
      {"TRIM(LEADING '0' FROM a)", "f42('0',a)", ftString, 0},
      {"TRIM(TRAILING ' ', a)", "f43(' ',a)", ftString, 0},
      {"TRIM(BOTH 'x' FROM a)", "f44('x',a)", ftString, 0},
      {"ALLTRIM(a)", "f44(' ',a)", ftString, 0},
      {"LTRIM(a)", "f42(' ',a)", ftString, 0},
      {"RTRIM(a)", "f43(' ',a)", ftString, 0},
      {"EXTRACT(YEAR FROM d)", "f51(d)", ftInteger, 4},
      {"EXTRACT(YEAR, d)", "f51(d)", ftInteger, 4},
      {"EXTRACT(MONTH FROM d)", "f52(d)", ftInteger, 4},
      {"EXTRACT(WEEK FROM d)", "f53(d)", ftInteger, 4},
      {"EXTRACT(DAY FROM d)", "f54(d)", ftInteger, 4},
      {"EXTRACT(DAYOFWEEK FROM d)", "f55(d)", ftInteger, 4},
      {"EXTRACT(DAYOFYEAR FROM d)", "f56(d)", ftInteger, 4},
      {"EXTRACT(HOUR FROM d)", "f57(d)", ftInteger, 4},
      {"EXTRACT(MINUTE FROM d)", "f58(d)", ftInteger, 4},
      {"EXTRACT(SECOND FROM d)", "f59(d)", ftInteger, 4},
      {"EXTRACT(MSECOND FROM d)", "f60(d)", ftInteger, 4},
      {"YEARSFROMMSECS(a)", "f61(a)", ftInteger, 4},
      {"DAYSFROMMSECS(a)", "f62(a)", ftInteger, 4},
      {"HOURSFROMMSECS(a)", "f63(a)", ftInteger, 4},
      {"MINSFROMMSECS(a)", "f64(a)", ftInteger, 4},
      {"SECSFROMMSECS(a)", "f65(a)", ftInteger, 4},
      {"MSECSFROMMSECS(a)", "f66(a)", ftInteger, 4},
      {"ABS(a)", "f70(a)", 0, 0},
      {"ROUND(a)", "f71(a)", 0, 0},
      {"ROUND(a TO 2)", "f71(a,2)", 0, 0},
      {"MOD(a, 2)", "f72(a,2)", 0, 0},
      {"ACOS(a)", "f73(a)", ftFloat, 8},
      {"ASIN(a)", "f74(a)", ftFloat, 8},
      {"ATAN(a)", "f75(a)", ftFloat, 8},
      {"ATAN2(a, b)", "f76(a,b)", ftFloat, 8},
      {"CEILING(a)", "f77(a)", ftLargeInt, 8},
      {"CEIL(a)", "f77(a)", ftLargeInt, 8},
      {"COS(a)", "f78(a)", ftFloat, 8},
      {"COT(a)", "f79(a)", ftFloat, 8},
      {"DEGREES(a)", "f80(a)", ftFloat, 8},
      {"EXP(a)", "f81(a)", ftFloat, 8},
      {"FLOOR(a)", "f82(a)", ftLargeInt, 8},
      {"LOG(a)", "f83(a)", ftFloat, 8},
      {"LOG10(a)", "f84(a)", ftFloat, 8},
      {"PI", "f85()", ftFloat, 8},
      {"PI()", "f85()", ftFloat, 8},
      {"POWER(a TO 2)", "f86(a,2)", ftFloat, 8},
      {"RADIANS(a)", "f87(a)", ftFloat, 8},
      {"RAND", "f88()", ftFloat, 8},
      {"RAND()", "f88()", ftFloat, 8},
      {"RAND(10)", "f88(10)", ftFloat, 8},
      {"RAND(RANGE 10)", "f88(10)", ftFloat, 8},
      {"SIGN(a)", "f89(a)", ftInteger, 4},
      {"SIN(a)", "f90(a)", ftFloat, 8},
      {"SQRT(a)", "f91(a)", ftFloat, 8},
      {"TAN(a)", "f92(a)", ftFloat, 8},
      {"TRUNCATE(a, 1)", "f93(a,1)", 0, 0},
      {"TRUNC(a)", "f93(a)", 0, 0},
      {"IF(a > 1 THEN 'x' ELSE 'y')", "f67(b5(a,1),'x','y')", 0, 0},
      {"IFNULL(a THEN b ELSE c)", "f69(a,b,c)", 0, 0},
      {"NULLIF(a, b)", "f105(a,b)", 0, 0},
      {"CASE x WHEN 1 THEN 'a' END", "f106(f107(b3(x,1)),f108('a',NULL))", 0, 0},
      {"CASE WHEN a = 1 THEN 1 WHEN b THEN 2 ELSE 3 END", "f106(f107(b3(a,1),b),f108(1,2,3))", 0, 0},
      {"COALESCE(a, b, c)", "f68(a,b,c)", 0, 0},
      {"TEXTSEARCH('x' IN a)", "f94('x',a)", ftBoolean, 0},
      {"TEXTOCCURS('x', a)", "f95('x',a)", ftWord, 0},
      {"LASTAUTOINC(t)", "f96(t)", ftInteger, 4},
      {"IDENT_CURRENT('t')", "f97('t')", ftInteger, 4},
      {"CURRENT_DATE", "f99()", ftDate, 4},
      {"CURRENT_DATE()", "f99()", ftDate, 4},
      {"CURRENT_TIME", "f100()", ftTime, 4},
      {"CURRENT_TIMESTAMP()", "f101()", ftTimeStamp, 8},
      {"CURRENT_GUID", "f102()", ftString, 39},
      {"MYFUNC(a, b + 1)", "f98(a,b17(b,1))", ftInteger, 4},
      {"TRUE", "TRUE", ftBoolean, 2},
      {"FALSE", "FALSE", ftBoolean, 2},
      {"NULL", "NULL", ftNull, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Neither predicates nor qualified names are enabled, so these functions must parse without
    // them.
    auto tree = ParseText(c.Text, efAggregates | efStar);
    EXPECT_EQ(Dump(tree.get()), c.Tree);
    EXPECT_EQ(tree->DataType, c.Type);
    EXPECT_EQ(tree->Size, c.Size);
    // Every tree travels through the flat form unchanged.
    std::vector<uint8_t> flat;
    WriteExpression(tree.get(), flat);
    // Starts empty and is filled from the bytes alone, so whatever the flat form leaves out would
    // show up in the comparison.
    std::unique_ptr<TExpToken> back;
    ReadExpression(flat, back);
    EXPECT_TRUE(SameExpression(tree.get(), back.get()));
  }
  // IF admits predicates even where the expression does not.
  EXPECT_EQ(Dump(ParseText("IF(a LIKE 'x%', 1, 2)", 0).get()), "f67(x28(a,'x%'),1,2)");
  // A CASE operand is copied into each condition; the copies carry no position.
  auto simple = ParseText("CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", 0);
  // The simple form becomes the searched one: function 107 lists the conditions x = 1 and x = 2,
  // and function 108 lists the results. With no ELSE a NULL is appended, so there is one more
  // result than there are conditions.
  EXPECT_EQ(Dump(simple.get()), "f106(f107(b3(x,1),b3(x,2)),f108('a','b',NULL))");
  EXPECT_EQ(simple->Arguments[0]->Arguments[1]->Left->Line, 0);
  // The third result is the NULL supplied for the absent ELSE; it has token text even though
  // nobody wrote it.
  EXPECT_EQ(simple->Arguments[1]->Arguments[2]->Text, "NULL");
}

// Synonyms must give the same type and subtype: INT IDENTITY equals AUTOINC, and MEMO equals
// LONGVARCHAR. The subtype is what separates CHAR from VARCHAR and MONEY from FLOAT, whose base
// types are alike.
TEST(ExpressionParser, EveryDataTypeName) {
  struct {
    const char* Name;
    uint8_t Type;
    uint8_t SubType;
    const char* Arguments;  // arguments 1 and 2 of the node
  } cases[] = {
      {"SMALLINT", ftSmallInt, 0, ""},
      {"WORD", ftWord, 0, ""},
      {"INTEGER", ftInteger, 0, ""},
      {"INT", ftInteger, 0, ""},
      {"INT IDENTITY", ftInteger, 29, ""},
      {"integer identity", ftInteger, 29, ""},
      {"LARGEINT", ftLargeInt, 0, ""},
      {"AUTOINC", ftInteger, 29, ""},
      {"DECIMAL", ftBcd, 0, ""},
      {"DECIMAL(10, 2)", ftBcd, 0, "10,2"},
      {"NUMERIC(8,4)", ftBcd, 0, "8,4"},
      {"FLOAT", ftFloat, 0, ""},
      {"FLOAT(15, 2)", ftFloat, 0, "15,2"},
      {"MONEY", ftFloat, 21, ""},
      {"CHARACTER(5)", ftString, 31, "5"},
      {"CHAR(10)", ftString, 31, "10"},
      {"VARCHAR(40)", ftString, 0, "40"},
      {"WIDECHAR(20)", ftString, 32, "20"},
      {"GUID", ftString, 50, ""},
      {"BYTES(16)", ftBytes, 0, "16"},
      {"BINARY(8)", ftBytes, 0, "8"},
      {"VARBYTES(100)", ftVarBytes, 0, "100"},
      {"VARBINARY(7)", ftVarBytes, 0, "7"},
      {"DATE", ftDate, 0, ""},
      {"TIME", ftTime, 0, ""},
      {"TIMESTAMP", ftTimeStamp, 0, ""},
      {"BOOLEAN", ftBoolean, 0, ""},
      {"BOOL", ftBoolean, 0, ""},
      {"BIT", ftBoolean, 0, ""},
      {"BLOB", ftBlob, 0, ""},
      {"LONGVARBINARY", ftBlob, 0, ""},
      {"LONGVARCHAR", ftBlob, 22, ""},
      {"MEMO", ftBlob, 22, ""},
      {"GRAPHIC", ftBlob, 26, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TExpressionParser parser;
    parser.SetExpression(c.Name);
    // ParseDataType looks at the current token, so the first one has to be read beforehand.
    parser.NextToken();
    TExpToken node;
    ASSERT_TRUE(parser.ParseDataType(node, 0, false));
    // The closing parenthesis and a second word such as IDENTITY must be consumed too, leaving
    // nothing for the caller to trip over.
    EXPECT_TRUE(parser.IsTokenType(ttEnd));
    EXPECT_EQ(node.DataType, c.Type);
    EXPECT_EQ(node.SubType, c.SubType);
    std::string arguments;
    // Counting starts at 1 because argument 0 is the place of the value in a CAST, as in
    // f50(a,10,2). Length and scale therefore sit at 1 and 2 even here, where there is no value.
    for (size_t i = 1; i < node.ArgumentCount(); ++i)
      arguments += (i > 1 ? "," : "") + Dump(node.GetArgument(i));
    EXPECT_EQ(arguments, c.Arguments);
  }
  // Optional: no type name reads nothing.
  TExpressionParser parser;
  parser.SetExpression("NOT NULL");
  parser.NextToken();
  TExpToken node;
  EXPECT_FALSE(parser.ParseDataType(node, 0, true));
  // A refused optional type must leave NOT as the current token, so that the caller can go on to
  // parse it.
  EXPECT_TRUE(parser.IsKeyword("NOT"));
}

// From loosest to tightest the levels are OR, AND, NOT, comparison, sum, product and sign, with
// equal levels grouping to the left: 1 - 2 - 3 is (1 - 2) - 3. The || operator shares both code
// and level with +. In NOT BETWEEN 1 AND 2 AND b the first AND belongs to the range.
TEST(ExpressionParser, PrecedenceAndShapes) {
  struct {
    const char* Text;
    const char* Tree;
    uint32_t Flags = AllFlags;
  } cases[] = {
      {"a OR b AND NOT c = d", "b11(a,b10(b,u9(b3(c,d))))"},
      {"a AND b OR c AND d", "b11(b10(a,b),b10(c,d))"},
      {"1 + 2 * 3", "b17(1,b19(2,3))"},
      {"1 - 2 - 3", "b18(b18(1,2),3)"},
      {"(1 - 2) * 3 / 4 MOD 5", "b72(b20(b19(b18(1,2),3),4),5)"},
      {"-(a + b)", "u15(b17(a,b))"},
      {"+a * -b", "b19(u16(a),u15(b))"},
      {"5 - -3", "b18(5,u15(3))"},
      {"5--3", "5"},
      {"a || b + c", "b17(b17(a,b),c)"},
      {"a < > b", "b4(a,b)"},
      {"a >< b", "b4(a,b)"},
      {"a<=b", "b8(a,b)"},
      {"a > = b", "b7(a,b)"},
      {"a < b", "b6(a,b)"},
      {"a > b + 1", "b5(a,b17(b,1))"},
      {"NOT a LIKE 'x%' ESCAPE '!'", "u9(x28(a,'x%','!'))"},
      {"a NOT LIKE b", "x35(a,b)"},
      {"a NOT BETWEEN 1 AND 2 AND b", "b10(x34(a,1,2),b)"},
      {"a BETWEEN 1 + 1 AND 3", "x33(a,b17(1,1),3)"},
      {"a IN (1, 2, 3)", "x29(a,1,2,3)"},
      {"a NOT IN ('x')", "x36(a,'x')"},
      {"a IS NULL", "b3(a,NULL)"},
      {"a IS NOT NULL OR b", "b11(b4(a,NULL),b)"},
      {"[Order Date] = 'It''s'", "b3(Order Date,'It's')"},
      {"[SELECT] = \"Two Words\"", "b3(SELECT,Two Words)"},
      {"t.Name = 1", "b3(t.Name,1)"},
      {"\"data/Cust.DAT\".Name", "Cust.Name"},
      {"t.*", "t.*"},
      {"*", "*"},
      {"COUNT(*) + 1", "b17(f23(*),1)"},
      {"#65 = ''", "b3('A',NULL)"},
      {"2147483647 + 2147483648 + 9223372036854775808",
       "b17(b17(2147483647,2147483648L),9.22337203685478E18F)"},
      {".5 + 1.5e3 + 2E-2", "b17(b17(0.5F,1500F),0.02F)"},
      {"NOT NOT", "u9(NOT)"},
      {"Name LIKE 'A%'", "x28(Name,'A%')", Filter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Dump(ParseText(c.Text, c.Flags).get()), c.Tree);
  }

  // Operators keep their text as written and their position.
  auto tree = ParseText("a < > b", 0);
  // The spaced form has the same code as <> but keeps its blank in the text. Columns count from 1,
  // so the operator after "a " stands at 3.
  EXPECT_EQ(tree->Text, "< >");
  EXPECT_EQ(tree->Column, 3);
  EXPECT_EQ(ParseText("-x", 0)->Text, "-x");
  EXPECT_EQ(ParseText("a IS NOT NULL", efPredicates)->Text, "IS NOT NULL");
  EXPECT_EQ(ParseText("a NOT LIKE b", efPredicates)->Text, "NOT LIKE");
  EXPECT_EQ(ParseText("t.Name", efQualified)->Text, "t.Name");
  auto literal = ParseText("'x'", 0);
  // The size of a string literal includes the terminator, so one character gives 2, whereas its
  // text keeps the quotes.
  EXPECT_EQ(literal->Size, 2);
  EXPECT_EQ(literal->Text, "'x'");
  // In a filter, CURRENT_DATE is a date function with or without parentheses.
  for (const char* text : {"CURRENT_DATE", "CURRENT_DATE()"}) {
    auto date = ParseText(text, Filter);
    EXPECT_EQ(date->Code, fnCurrentDate);
    EXPECT_EQ(date->DataType, ftDate);
    EXPECT_EQ(date->Size, 4);
  }
}

// Parameters and sub-selects are handed to an owner object. The first text places a question mark
// on each side of a sub-select, so finding both parameters also shows that parsing resumed
// properly afterwards.
TEST(ExpressionParser, ParametersAndSubSelects) {
  tvtest::TTestOwner owner;
  int outer = 0;
  TExpressionParser parser(&owner);
  parser.CurrentQuery = &outer;
  parser.SetExpression("a = ? AND b IN (SELECT x FROM t WHERE y IN (1, 2)) OR c = ?");
  parser.NextToken();
  auto tree = parser.ParseExpression(AllFlags);
  ASSERT_EQ(owner.Parameters.size(), 2u);
  // A new parameter is a constant that is NULL until it is given a value.
  EXPECT_TRUE(owner.Parameters[0]->IsNull);
  EXPECT_EQ(owner.Parameters[0]->Kind, nkConstant);
  // OR is the root, its left side is the AND, and the right side of that is the IN predicate. Its
  // argument 0 is b and argument 1 the sub-select.
  const TExpToken* in = tree->Left->Right.get();
  ASSERT_EQ(in->Code, opInSelect);
  const TExpToken* sub = in->GetArgument(1);
  EXPECT_EQ(sub->Kind, nkColumn);
  EXPECT_EQ(sub->Query, &owner.SubQuery);
  // The text is rebuilt from tokens with single blanks between them, hence "( 1 , 2 )". The inner
  // parentheses of the IN list must not be mistaken for the end of the sub-select.
  EXPECT_EQ(sub->Text, "SELECT x FROM t WHERE y IN ( 1 , 2 )");
  // The current query is switched for the duration of the sub-select and switched back after it,
  // so the nodes of the outer expression belong to the outer query.
  EXPECT_EQ(owner.QueryDuringSubSelect, &owner.SubQuery);
  EXPECT_EQ(parser.CurrentQuery, &outer);
  EXPECT_EQ(tree->Query, &outer);

  // A failing sub-select still gives the outer query back.
  parser.SetExpression("b IN (SELECT x");
  parser.NextToken();
  EXPECT_THROW(parser.ParseExpression(AllFlags), EDEZIVAEngineError);
  EXPECT_EQ(parser.CurrentQuery, &outer);
}

// Line and Column count from 1 and name the offending token; when the text simply ends, the column
// is one past its last character, as with 3 for "(a".
struct TBadCase {
  const char* Text;
  const char* Message;
  int32_t Line;
  int32_t Column;
  uint32_t Flags = AllFlags;
  bool IsFilter = false;
  // The column at which the expression starts inside a longer text. It shifts positions on the
  // first line only: the second = of "a = = 1" is fifth, so 10 + 4 = 14, but after a line break
  // the count starts at 1 again.
  int32_t FirstColumn = 1;
};

// Compares complete messages, so changing a wording or the list of expected keywords means
// changing these cases. A token that does not fit is reported as "Expected ... but instead found",
// and text that runs out mostly as "Missing". A carriage return with its line feed counts as one
// line break.
TEST(ExpressionParser, ErrorMessagesWithLineAndColumn) {
  const TBadCase cases[] = {
      {"t.Name = 1", "Invalid expression . found  in filter expression", 1, 2, Filter, true},
      {"a = ?", "Invalid expression ? found  in filter expression", 1, 5, Filter, true},
      {"Name LIKE 'A%'", "Invalid expression LIKE found  in SQL statement", 1, 6, 0},
      {"a NOT IN (1)", "Invalid expression NOT found  in SQL statement", 1, 3, 0},
      {"a IS NOT NULL", "Invalid expression IS NOT NULL found  in SQL statement", 1, 3, 0},
      {"a IN (SELECT b)", "Invalid expression SELECT found  in SQL statement", 1, 7, efPredicates},
      {"a = 1 /* open", "Missing / in SQL statement", 1, 14},
      {"'abc", "Expected ' but instead found 'ab in SQL statement", 1, 1},
      {"[abc", "Expected ] but instead found [abc in SQL statement", 1, 1},
      {"a = 1 AND\nb = 2 AND\r\n  c = )", "Expected expression but instead found ) in SQL statement", 3, 7},
      {"a = = 1", "Expected expression but instead found = in SQL statement", 1, 14, AllFlags, false, 10},
      {"x\n= = 1", "Expected expression but instead found = in SQL statement", 2, 3, AllFlags, false, 10},
      {"#300", "Expected character constant but instead found #300 in SQL statement", 1, 1},
      {"# 1", "Expected character constant but instead found # in SQL statement", 1, 1},
      {"1e", "Expected numeric expression but instead found 1e in SQL statement", 1, 1},
      {"1.2.3", "Expected numeric expression but instead found 1.2.3 in SQL statement", 1, 1},
      {"SUM(*)", "Invalid expression * found  in SQL statement", 1, 5, efAggregates},
      {"SUM(a) > 1", "Invalid expression SUM found  in SQL statement", 1, 1, efPredicates},
      {"* + 1", "Invalid expression * + found  in SQL statement", 1, 1, efStar},
      {"t.* OR b", "Invalid expression t.* OR found  in SQL statement", 1, 1},
      {"a.*", "Invalid expression * found  in SQL statement", 1, 3, efQualified},
      {"a.'x'", "Expected identifier but instead found 'x' in SQL statement", 1, 3},
      {"PI(1)", "Expected ) but instead found 1 in SQL statement", 1, 4},
      {"MYFUNC(1)", "Expected , but instead found ) in SQL statement", 1, 9},
      {"MYFUNC", "Missing ( in SQL statement", 1, 7},
      {"CAST(a AS VARCHAR2(10))", "Expected SQL data type but instead found VARCHAR2 in SQL statement", 1,
       11},
      {"CAST(a AS CHAR)", "Expected ( but instead found ) in SQL statement", 1, 15},
      {"- -3", "Expected expression but instead found - in SQL statement", 1, 3},
      {"a IS b", "Expected NULL or NOT but instead found b in SQL statement", 1, 6},
      {"a IS NOT 1", "Expected NULL but instead found 1 in SQL statement", 1, 10},
      {"a NOT b", "Expected expression but instead found b in SQL statement", 1, 7},
      {"a BETWEEN 1 OR 2", "Expected AND but instead found OR in SQL statement", 1, 13},
      {"a IN (1, 2", "Missing ) in SQL statement", 1, 11},
      {"a | b", "Expected | but instead found b in SQL statement", 1, 5},
      {"CASE WHEN a THEN 1", "Missing END in SQL statement", 1, 19},
      {"CASE a THEN 1 END", "Expected WHEN but instead found THEN in SQL statement", 1, 8},
      {"CASE WHEN a 1 END", "Expected THEN but instead found 1 in SQL statement", 1, 13},
      {"TRIM(a FROM b)", "Expected LEADING, TRAILING, or BOTH but instead found a in SQL statement", 1, 6},
      {"EXTRACT(CENTURY FROM d)",
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead "
       "found "
       "CENTURY in SQL statement",
       1, 9},
      {"NULLIF(a b)", "Expected , but instead found b in SQL statement", 1, 10},
      {"LEFT(a; 2)", "Expected FOR or , but instead found ; in SQL statement", 1, 7},
      {"IF(a, b)", "Expected ELSE or , but instead found ) in SQL statement", 1, 8},
      {"MOD(a TO 2)", "Expected , but instead found TO in SQL statement", 1, 7},
      {"(a", "Missing ) in SQL statement", 1, 3},
      {"", "Missing expression in SQL statement", 1, 1},
  };
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(c.Text);
    tvtest::TParseSetup setup;
    if (c.IsFilter) setup = {10051, "filter expression"};
    // Has to come after the filter assignment, which replaces the whole setup and would put the
    // first column back to its default.
    setup.FirstColumn = c.FirstColumn;
    try {
      ParseText(c.Text, c.Flags, setup);
      // Reached only if parsing succeeds; without it a text that is wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), setup.ErrorCode);
      EXPECT_EQ(e.ErrorText(), c.Message);
      EXPECT_EQ(e.Line(), c.Line);
      EXPECT_EQ(e.Column(), c.Column);
    }
  }
  // The engine's texts around the message.
  try {
    ParseText("t.Name", Filter, {10051, "filter expression"});
    ADD_FAILURE() << "no error";
  } catch (const EDEZIVAEngineError& e) {
    // ErrorText holds just the inner message, whereas what() surrounds it with the error number,
    // the context text and the position.
    EXPECT_STREQ(
        e.what(),
        "DEZIVA Engine Error # 10051 Filter error for the table 'Customer' - Invalid expression . found  in "
        "filter expression at line 1, column 2");
  }
  try {
    ParseText("a +", 0);
    ADD_FAILURE() << "no error";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_STREQ(e.what(),
                 "DEZIVA Engine Error # 11949 SQL parsing error - Missing expression in SQL statement at "
                 "line 1, column 4");
  }
}

// Separates two kinds of size: a long chain of operators has to be accepted, while deep nesting
// has to be refused with an error before it can exhaust the call stack.
TEST(ExpressionParser, LongChainsParseAndDeepNestingIsRefused) {
  std::string chain = "a=1";
  for (int k = 2; k <= 10000; ++k) chain += " OR a=" + std::to_string(k);
  // 10,000 comparisons are joined by 9,999 ORs, and neither needs a flag. Copying, comparing and
  // freeing are run on this tree as well, since recursion over it could go thousands of calls
  // deep.
  auto tree = ParseText(chain, 0);
  EXPECT_EQ(tree->Code, opOr);
  auto copy = CopyExpression(tree.get());
  EXPECT_TRUE(SameExpression(tree.get(), copy.get()));
  FreeExpression(copy);
  // FreeExpression also resets the pointer it is given, so no dangling one remains.
  EXPECT_EQ(copy, nullptr);

  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  try {
    ParseText(deep, 0);
    ADD_FAILURE() << "no error";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorText(), "Expression too complex in SQL statement");
    // The error points just past the limit, far from the end of the 100,000 parentheses, so the
    // parser gives up there and does not read on.
    EXPECT_EQ(e.Column(), MaxParseDepth + 1);
  }
  // Nesting close to the limit must still parse. Parentheses leave no node behind, so the dump is
  // a plain 1.
  const std::string fits = std::string(MaxParseDepth - 1, '(') + "1" + std::string(MaxParseDepth - 1, ')');
  EXPECT_EQ(Dump(ParseText(fits, 0).get()), "1");
}

// Each token has two forms: the text as written, and the string with brackets or quotes removed
// and doubled quotes made single. A code such as #65 is the same in both, since it becomes a
// character only when an expression is parsed. The comment yields no token.
TEST(ExpressionParser, TokensAndSources) {
  TExpressionParser parser;
  parser.SetExpression("  [Order Date] 'It''s' \"A\"\"B\" #65 12 1.5 -- note\n  x");
  struct {
    int Type;
    const char* Text;
    const char* String;
  } tokens[] = {{ttBracketName, "[Order Date]", "Order Date"},
                {ttString, "'It''s'", "It's"},
                {ttQuotedName, "\"A\"\"B\"", "A\"B"},
                {ttCharCode, "#65", "#65"},
                {ttInteger, "12", "12"},
                {ttNumber, "1.5", "1.5"},
                {ttIdentifier, "x", "x"},
                {ttEnd, "", ""}};
  for (const auto& t : tokens) {
    EXPECT_EQ(parser.NextToken(), t.Type);
    EXPECT_EQ(parser.GetTokenText(), t.Text);
    EXPECT_EQ(parser.GetTokenString(), t.String);
  }
  // The x after the comment stands on the second line, and reaching the end does not change the
  // count.
  EXPECT_EQ(parser.GetLine(), 2);

  parser.SetExpression("a + \r\n b -- rest\n, c");
  // A token must be current before the marks are set, because they record where the expression
  // begins.
  parser.NextToken();
  parser.MarkExpressionStart();
  parser.MarkSubExpressionStart();
  auto sum = parser.ParseSum(0);
  // The source ends with the last token of the sum, so the comment and the comma stay out. This
  // form keeps the line break, whereas the sub-expression form below drops it and leaves the two
  // blanks around it side by side.
  EXPECT_EQ(parser.GetExpressionSource(), "a + \r\n b");
  EXPECT_EQ(parser.GetSubExpressionSource(), "a +  b");
  EXPECT_EQ(RightmostToken(sum.get())->ColumnName, "b");
}

TEST(ExpressionParserTest, SourceFromAPositionEndsAtTheLastTokenRead) {
  TExpressionParser parser;
  parser.SetExpression("x, SUM( a ) /* note */ AS s");
  parser.NextToken();
  parser.NextToken();
  parser.NextToken();
  // Three reads pass x and the comma and make SUM the current token, so start is the position of
  // SUM.
  const size_t start = parser.GetTokenPosition();
  parser.MarkExpressionStart();
  auto sum = parser.ParseSum(efAggregates);
  // By now the parser has already read AS to find the end of the sum, yet the source stops at the
  // closing parenthesis and leaves out the note.
  EXPECT_EQ(parser.GetSourceFrom(start), "SUM( a )");
  EXPECT_EQ(parser.GetExpressionSource(), "SUM( a )");  // the marks are left alone
  // Starting at the current token, AS, nothing has been consumed yet, so the source is empty and
  // not the token itself.
  EXPECT_EQ(parser.GetSourceFrom(parser.GetTokenPosition()), "");
}

}  // namespace
}  // namespace deziva
