/*
 * Tests the report expression language from source text to displayed value: parsing, evaluation
 * against a context, splitting texts at bracketed expressions, formatting and aggregates. Most
 * cases go through Eval, which parses, evaluates over a context backed by maps and compares the
 * result as text. Parse errors are also checked for the offset they carry, evaluation errors only
 * for their type.
 */
#include "platform/report/expression.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/dataset/dates.h"

namespace {

using namespace tvreport;

// Answers the evaluator from maps and constants. The page numbers and the date are fixed, so
// results do not depend on a layout or on the clock.
class TMapContext : public TReportEvalContext {
 public:
  std::map<std::string, TReportValue> Variables;
  std::map<std::string, TReportValue> Fields;  // "Object.Field"
  TReportFunctionRegistry Registry;
  TReportValue Variable(const std::string& name) override {
    auto it = Variables.find(name);
    if (it == Variables.end()) throw EReportExpressionError("Unknown variable \"" + name + "\"");
    return it->second;
  }
  TReportValue Field(const std::string& object, const std::string& field) override {
    // Unlike Variable, a missing key raises std::out_of_range from at(), so a test must fill in
    // each field that it reads.
    return Fields.at(object + "." + field);
  }
  TReportValue PageNumber() override { return TReportValue::FromNumber(3); }
  TReportValue TotalPages() override { return TReportValue::FromNumber(9); }
  TReportValue Today() override { return TReportValue::FromDate(tvds::EncodeDate(2026, 12, 17)); }
  const TReportFunctionRegistry* Functions() override { return &Registry; }
};

// Comparing as text lets one table cover numbers, texts, booleans and dates.
std::string Eval(const std::string& text, TMapContext& context) {
  return Evaluate(ParseExpression(text), context).AsText();
}

TEST(ReportExpressionTest, EvaluatesTheGrammar) {
  TMapContext context;
  context.Variables["CurrentId"] = TReportValue::FromNumber(7);
  context.Variables["Filter"] = TReportValue::FromText("IncomeId = 5");
  context.Fields["qryMain.Amount Due"] = TReportValue::FromNumber(12.5);
  context.Fields["qryMain.Name"] = TReportValue::FromText("Flat 2");
  // Wraps a text that is not empty in a prefix and a suffix: "Flat 2" becomes "(Flat 2)", an empty
  // text stays empty. The cases call it in lower and upper case, so lookup must ignore case.
  context.Registry.Register("PadNonNull", 3, [](const std::vector<TReportValue>& a) {
    return TReportValue::FromText(a[0].AsText().empty() ? "" : a[1].AsText() + a[0].AsText() + a[2].AsText());
  });
  // Division keeps fractions, "+" joins as soon as one side is text, a doubled quote stands for
  // one quote, and adding 1 to a date moves it by a day.
  const std::pair<const char*, const char*> cases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"-7 / 2", "-3.5"},
      {"'it''s' + ' ' + 3", "it's 3"},
      {"<CurrentId>", "7"},
      {"CurrentId + 1", "8"},
      {"qryMain.\"Amount Due\" * 2", "25"},
      {"<qryMain.\"Name\">", "Flat 2"},
      {"qryMain.Name = 'Flat 2' and not (1 > 2)", "True"},
      {"1 = 2 or 2 <> 2", "False"},
      {"'abc' < 'abd'", "True"},
      {"10 >= 9", "True"},
      {"IIF(CurrentId > 5, 'big', 'small')", "big"},
      {"iif(false, 1, 2)", "2"},
      {"Page# + ' of ' + TotalPages#", "3 of 9"},
      {"Date", "2026-12-17"},
      {"Date + 1", "2026-12-18"},
      {"padnonnull(qryMain.Name, '(', ')')", "(Flat 2)"},
      {"PADNONNULL('', '(', ')')", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Eval(text, context), expected) << text;
  }
}

TEST(ReportExpressionTest, ErrorsAreReportedNotCrashed) {
  TMapContext context;
  // Offsets count from 0. A missing piece is reported at the end of the text, as "1 +" at 3; a
  // surplus token at its start, as the second number of "1 2" at 2; an unclosed quoted name at its
  // opening quote, as a."b at 2.
  const std::pair<const char*, size_t> parseErrors[] = {
      {"1 +", 3}, {"(1", 2}, {"'open", 5}, {"1 2", 2}, {"IIF(1, 2)", 9}, {"SUM(1, 2)", 9}, {"X#", 2}, {"a.\"b", 2},
      {"[Page#]", 0}};  // brackets belong to texts, not to expressions
  for (const auto& [text, offset] : parseErrors) {
    try {
      ParseExpression(text);
      ADD_FAILURE() << "parsed " << text;
    } catch (const EReportExpressionError& e) {
      EXPECT_EQ(e.Offset(), offset) << text << ": " << e.what();
    }
  }
  // Deep nesting from a hostile template is refused, not a stack overflow.
  for (const std::string& deep : {std::string(100000, '(') + "1", std::string(100000, '-') + "1",
                                  [] { std::string t; for (int i = 0; i < 50000; ++i) t += "not "; return t + "1"; }()})
    EXPECT_THROW(ParseExpression(deep), EReportExpressionError);
  // The depth limit must still let ordinary nesting through: 60 levels are accepted.
  EXPECT_EQ(Eval(std::string(60, '(') + "1" + std::string(60, ')'), context), "1");
  const char* evalErrors[] = {"1 / 0", "Nowhere(1)", "Unknown + 1", "'x' * 2", "SUM(1)"};
  for (const char* text : evalErrors) EXPECT_THROW(Eval(text, context), EReportExpressionError) << text;
  // Registered for one argument, so a call with two must be refused by the count instead of
  // dropping the second.
  context.Registry.Register("One", 1, [](const std::vector<TReportValue>& a) { return a[0]; });
  EXPECT_THROW(Eval("One(1, 2)", context), EReportExpressionError);
}

TEST(ReportExpressionTest, TextWithExpressionsSplitsAtBrackets) {
  const std::vector<TTextPart> parts = ParseTextWithExpressions("Page [Page#] of [TotalPages#] for [q.\"a]b\"]!");
  // Literals and expressions alternate, four of the first and three of the second. The "]" inside
  // the quoted name does not close its bracket.
  ASSERT_EQ(parts.size(), 7u);
  EXPECT_EQ(parts[0].Literal, "Page ");
  EXPECT_EQ(parts[1].Expression.Text, "Page#");
  EXPECT_EQ(parts[5].Expression.Root->Field, "a]b");
  EXPECT_EQ(parts[6].Literal, "!");
  try {
    ParseTextWithExpressions("Total [1 +]");
    ADD_FAILURE();
  } catch (const EReportExpressionError& e) {
    // The offset counts from the start of the whole text: 7 characters up to and including "[",
    // plus 3 within "1 +".
    EXPECT_EQ(e.Offset(), 10u);
  }
  EXPECT_THROW(ParseTextWithExpressions("Total [1"), EReportExpressionError);
}

TEST(ReportExpressionTest, DisplayFormats) {
  TCurrencyFormat euro{"\x80", true, 2, '.', ','};
  struct Case {
    TReportValue Value;
    TDisplayFormat Format;
    std::string FormatText;
    std::string Expected;
  };
  const double date = tvds::EncodeDate(2026, 3, 5);
  // Rounding takes halves away from zero, so 2.5 gives 3, and -0.004 rounds to zero and loses its
  // minus sign. A null value formats as empty, and text passes through a number format unchanged.
  const Case cases[] = {
      {TReportValue::FromNumber(1234567.891), TDisplayFormat::Number, "#,##0.00", "1,234,567.89"},
      {TReportValue::FromNumber(-0.004), TDisplayFormat::Number, "0.00", "0.00"},
      {TReportValue::FromNumber(2.5), TDisplayFormat::Number, "0", "3"},
      {TReportValue::FromNumber(-1234.5), TDisplayFormat::Money, "", "-1.234,50\x80"},
      {TReportValue::FromDate(date), TDisplayFormat::Date, "dd/mm/yyyy", "05/03/2026"},
      {TReportValue::FromDate(date), TDisplayFormat::Date, "d.m.yy", "5.3.26"},
      {TReportValue{}, TDisplayFormat::Money, "", ""},
      {TReportValue::FromText("n/a"), TDisplayFormat::Number, "0.00", "n/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatValue(c.Value, c.Format, c.FormatText, euro), c.Expected) << c.Expected;
  EXPECT_EQ(FormatValue(TReportValue::FromNumber(1234.5), TDisplayFormat::Money, "", {}), "$1,234.50");
}

TEST(ReportExpressionTest, AggregatesAccumulateAndSkipNulls) {
  TAggregateState state;
  for (double v : {4.0, 1.0, 7.0}) state.Add(TReportValue::FromNumber(v));
  // A null must not count: 12 over 3 values averages 4, whereas counting it would give 3.
  state.Add({});
  EXPECT_EQ(state.Result(TAggregateKind::Sum).Number, 12);
  EXPECT_EQ(state.Result(TAggregateKind::Count).Number, 3);
  EXPECT_EQ(state.Result(TAggregateKind::Min).Number, 1);
  EXPECT_EQ(state.Result(TAggregateKind::Max).Number, 7);
  EXPECT_EQ(state.Result(TAggregateKind::Avg).Number, 4);
  // With nothing added the average is null, not a division by zero.
  EXPECT_TRUE(TAggregateState{}.Result(TAggregateKind::Avg).IsNull());
  std::vector<const TExprNode*> found;
  // Both aggregates are found although they sit below a division and an addition.
  CollectAggregates(*ParseExpression("SUM(a.b) / COUNT(a.b) + 1").Root, found);
  EXPECT_EQ(found.size(), 2u);
}

}  // namespace
