#pragma once
// The expressions of report templates: the [expressions] of text objects, the values of variables
// and of query parameters. No general scripting: an expression can only read values and call the
// functions registered in a TReportFunctionRegistry.
//
// Grammar (keywords and names ignore case):
//   expr     := or
//   or       := and { "or" and }          and := not { "and" not }      not := [ "not" ] compare
//   compare  := sum [ ("=" | "<>" | "<" | ">" | "<=" | ">=") sum ]
//   sum      := term { ("+" | "-") term }  term := unary { ("*" | "/") unary }   unary := [ "-" ] primary
//   primary  := number | 'text' ('' inside is one quote) | true | false | "(" expr ")"
//             | "<" reference ">" | reference | name "(" [ expr { "," expr } ] ")"
//   reference:= name "." ( "\"" field "\"" | name )   a data field of a data object
//             | "Page#" | "TotalPages#" | "Date"        the layout's page numbers, today
//             | name                                   a variable (its own expression is evaluated)
// Functions: IIF(c, a, b); the aggregates SUM, COUNT, MIN, MAX, AVG over the rows of the band that
// shows them (group footers and the summary; the layout accumulates them); every other name is looked
// up in the registry when evaluated.
//
// Values: null, boolean, number (double), text (1252) and date (days since 1899-12-30). "+" joins
// texts when either side is text, else adds; a null counts as 0 in arithmetic and "" in texts.
// Comparisons of two numbers or dates are numeric, any other pair compares the texts byte by byte.
//
// Errors: EReportExpressionError, with the offset in the expression text for a parse error; an
// expression nested deeper than a fixed limit (about 60 parentheses) is refused as one.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tvreport {

class EReportExpressionError : public std::runtime_error {
 public:
  EReportExpressionError(const std::string& message, size_t offset = 0)
      : std::runtime_error(message), FOffset(offset) {}
  size_t Offset() const { return FOffset; }

 private:
  size_t FOffset;
};

struct TReportValue {
  enum class TKind : uint8_t { Null, Boolean, Number, Text, Date };
  TKind Kind = TKind::Null;
  double Number = 0;  // booleans 0/1, numbers, dates
  std::string Text;

  static TReportValue FromBool(bool v) { return {TKind::Boolean, v ? 1.0 : 0.0, {}}; }
  static TReportValue FromNumber(double v) { return {TKind::Number, v, {}}; }
  static TReportValue FromText(std::string v) { return {TKind::Text, 0, std::move(v)}; }
  static TReportValue FromDate(double v) { return {TKind::Date, v, {}}; }
  bool IsNull() const { return Kind == TKind::Null; }
  // Numbers in the engine's locale-free form ("7", "12.5"); dates as yyyy-mm-dd; booleans True/False.
  std::string AsText() const;
  // A text that is not a number raises EReportExpressionError.
  double AsNumber() const;
  bool AsBoolean() const;
};

enum class TExprOp : uint8_t {
  Literal, Variable, Field, Page, TotalPages, Today, Call, Aggregate, Iif,
  Neg, Not, And, Or, Add, Sub, Mul, Div, Eq, Ne, Lt, Gt, Le, Ge
};

enum class TAggregateKind : uint8_t { Sum, Count, Min, Max, Avg };

struct TExprNode {
  TExprOp Op = TExprOp::Literal;
  TReportValue Value;          // Literal
  std::string Name;            // Variable, Call: the name; Field: the data object
  std::string Field;           // Field: the field name
  TAggregateKind Aggregate = TAggregateKind::Sum;
  std::vector<std::unique_ptr<TExprNode>> Args;
};

// A parsed expression; cheap to copy (the tree is shared and never changed after parsing).
struct TExpression {
  std::string Text;
  std::shared_ptr<const TExprNode> Root;
};

TExpression ParseExpression(std::string_view text);

// The aggregate nodes of an expression, outermost first (their arguments are not searched).
void CollectAggregates(const TExprNode& node, std::vector<const TExprNode*>& found);

// Named functions, names compared ignoring case. ArgCount -1 takes any number of arguments.
class TReportFunctionRegistry {
 public:
  using TFunction = std::function<TReportValue(const std::vector<TReportValue>& args)>;
  void Register(const std::string& name, int argCount, TFunction function);
  struct TEntry {
    std::string Name;
    int ArgCount = -1;
    TFunction Function;
  };
  const TEntry* Find(const std::string& name) const;

 private:
  std::unordered_map<std::string, TEntry> FEntries;  // by upper-cased name
};

// What an expression reads while it is evaluated; the layout engine and the adapter provide it.
class TReportEvalContext {
 public:
  virtual ~TReportEvalContext() = default;
  virtual TReportValue Variable(const std::string& name) = 0;
  virtual TReportValue Field(const std::string& dataObject, const std::string& field) = 0;
  virtual TReportValue PageNumber() { return TReportValue::FromNumber(1); }
  virtual TReportValue TotalPages() { return TReportValue::FromNumber(1); }
  virtual TReportValue Today() = 0;
  // The accumulated value of an aggregate node; outside a band with rows, an error.
  virtual TReportValue AggregateValue(const TExprNode& node);
  virtual const TReportFunctionRegistry* Functions() { return nullptr; }
};

TReportValue Evaluate(const TExprNode& node, TReportEvalContext& context);
inline TReportValue Evaluate(const TExpression& e, TReportEvalContext& context) {
  return Evaluate(*e.Root, context);
}

// A text with [expressions] in it: literal runs and expressions in order. An unclosed "[" or an
// expression that does not parse raises EReportExpressionError with the offset in the text.
struct TTextPart {
  bool IsExpression = false;
  std::string Literal;
  TExpression Expression;
};
std::vector<TTextPart> ParseTextWithExpressions(std::string_view text);

// Running totals of one aggregate over rows.
struct TAggregateState {
  double Sum = 0;
  int64_t Count = 0;
  TReportValue Min, Max;
  void Add(const TReportValue& value);
  TReportValue Result(TAggregateKind kind) const;
};

// ---- display formats
enum class TDisplayFormat : uint8_t { None, Number, Money, Date };

// The program's currency format, given by the caller.
struct TCurrencyFormat {
  std::string Symbol = "$";
  bool SymbolAfter = false;
  int Decimals = 2;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
};

// Number: the format text's decimals ("0.00" two, "#,##0.00" with a thousand separator).
// Money: the currency format. Date: d dd m mm yy yyyy and any other characters as they are.
// Null gives "". A value that is not of the kind gives its plain text.
std::string FormatValue(const TReportValue& value, TDisplayFormat format, const std::string& formatText,
                        const TCurrencyFormat& currency);

}  // namespace tvreport
