/*
 * Turns report expression text into a tree, evaluates that tree against a context, and renders the
 * resulting values as text. The parser works by recursive descent, with one method for each
 * precedence level, so the loosest operators end up nearest the root. Evaluate then walks the
 * finished tree and asks the context for whatever lies outside it: variables, fields, page
 * numbers, the date, aggregates and functions. Text with bracketed expressions is split first and
 * each bracket parsed on its own. Aggregates take a separate route: their nodes are collected, fed
 * row by row into a TAggregateState, and read back through the context.
 */
#include "platform/report/expression.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/dataset/dates.h"
#include "platform/dataset/formats.h"
#include "platform/dataset/text.h"
#include "platform/os/code_page.h"

namespace tvreport {

namespace {

std::string Upper(std::string_view text) {
  return tvds::UpperCase1252(text);
}

// Whole numbers below 1e15 print without exponent or decimals. Others take the shortest form that
// reads back to the same double, so 12.5 gives "12.5" and 1e15 gives "1e+15".
std::string NumberText(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", v);
    // Negative zero prints as "-0" and would otherwise show its sign.
    return buffer[0] == '-' && buffer[1] == '0' && buffer[2] == 0 ? "0" : buffer;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

// Counts guarded calls, not parentheses. Each parenthesis passes through ParseOr, ParseNot and
// ParseUnary and so costs three: 65 of them reach depth 198, and a 66th would reach 201 and is
// refused.
constexpr int KMaxExpressionNesting = 200;

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

// Recursive descent over the grammar of the header; positions are offsets into the text.
class TParser {
 public:
  explicit TParser(std::string_view text) : FText(text) {}

  std::unique_ptr<TExprNode> ParseAll() {
    auto node = ParseOr();
    SkipBlanks();
    if (FPos < FText.size()) Fail("Unexpected \"" + std::string(1, FText[FPos]) + "\"");
    return node;
  }

 private:
  // The offset reported is FPos at the moment of the call, so a caller that wants to point
  // elsewhere must move FPos first, as ParseNumber does.
  [[noreturn]] void Fail(const std::string& message) {
    throw EReportExpressionError(message + " in the expression \"" + std::string(FText) + "\"", FPos);
  }
  // Control characters count as blanks too. The unsigned cast keeps 1252 letters above 127 from
  // turning negative and being skipped.
  void SkipBlanks() {
    while (FPos < FText.size() && static_cast<unsigned char>(FText[FPos]) <= ' ') ++FPos;
  }
  // Skips blanks even when the token does not match. Near the end substr gives a shorter piece,
  // which simply compares unequal.
  bool Peek(std::string_view token) {
    SkipBlanks();
    return FText.substr(FPos, token.size()) == token;
  }
  bool Take(std::string_view token) {
    if (!Peek(token)) return false;
    FPos += token.size();
    return true;
  }
  // A keyword: a whole name, ignoring case.
  bool TakeWord(std::string_view word) {
    // The whole name is read before comparing, so "ORDER" is not taken as OR followed by "DER".
    // The word passed in must be upper case, and on a mismatch nothing but blanks has been
    // consumed.
    SkipBlanks();
    size_t end = FPos;
    while (end < FText.size() && IsNameChar(FText[end])) ++end;
    if (Upper(FText.substr(FPos, end - FPos)) != word) return false;
    FPos = end;
    return true;
  }
  void Expect(std::string_view token) {
    if (!Take(token)) Fail("Expected \"" + std::string(token) + "\"");
  }
  // The left operand goes to Args[0] and the right one to Args[1]; Evaluate depends on that order
  // for subtraction, division and comparisons.
  static std::unique_ptr<TExprNode> Binary(TExprOp op, std::unique_ptr<TExprNode> a, std::unique_ptr<TExprNode> b) {
    auto node = std::make_unique<TExprNode>();
    node->Op = op;
    node->Args.push_back(std::move(a));
    node->Args.push_back(std::move(b));
    return node;
  }

  // Expressions come from template files: a limit on nesting keeps parsing and evaluating them
  // off the end of the stack.
  struct TDepthGuard {
    TParser& Parser;
    // The increment is paired with the destructor, so the depth falls again as each guarded call
    // returns and measures nesting, not length.
    explicit TDepthGuard(TParser& parser) : Parser(parser) {
      if (++Parser.FDepth > KMaxExpressionNesting) Parser.Fail("The expression is nested too deeply");
    }
    ~TDepthGuard() { --Parser.FDepth; }
  };

  // The entry for a whole expression, for a parenthesis and for each call argument. It holds a
  // guard because those recurse through here; ParseAnd is reached from here alone and needs none.
  std::unique_ptr<TExprNode> ParseOr() {
    TDepthGuard guard(*this);
    auto node = ParseAnd();
    while (TakeWord("OR")) node = Binary(TExprOp::Or, std::move(node), ParseAnd());
    return node;
  }
  std::unique_ptr<TExprNode> ParseAnd() {
    auto node = ParseNot();
    while (TakeWord("AND")) node = Binary(TExprOp::And, std::move(node), ParseNot());
    return node;
  }
  // NOT binds looser than a comparison: "not a = b" is read as not (a = b). Recursing into itself
  // allows "not not a".
  std::unique_ptr<TExprNode> ParseNot() {
    TDepthGuard guard(*this);
    if (TakeWord("NOT")) {
      auto node = std::make_unique<TExprNode>();
      node->Op = TExprOp::Not;
      node->Args.push_back(ParseNot());
      return node;
    }
    return ParseCompare();
  }
  std::unique_ptr<TExprNode> ParseCompare() {
    auto node = ParseSum();
    // The two-character operators must be tried first. With "<" ahead of "<=", the text "a <= b"
    // would leave "=" where an operand is expected.
    static const std::pair<std::string_view, TExprOp> ops[] = {
        {"<>", TExprOp::Ne}, {"<=", TExprOp::Le}, {">=", TExprOp::Ge},
        {"=", TExprOp::Eq},  {"<", TExprOp::Lt},  {">", TExprOp::Gt}};
    // At most one comparison is taken, so in "1 < 2 < 3" the second "<" is left over and ParseAll
    // reports it as unexpected.
    for (const auto& [token, op] : ops)
      if (Take(token)) return Binary(op, std::move(node), ParseSum());
    return node;
  }
  // Each new node takes the tree so far as its left side, which makes the operators left
  // associative: 10 - 4 - 3 is (10 - 4) - 3 = 3.
  std::unique_ptr<TExprNode> ParseSum() {
    auto node = ParseTerm();
    for (;;) {
      if (Take("+")) node = Binary(TExprOp::Add, std::move(node), ParseTerm());
      else if (Take("-")) node = Binary(TExprOp::Sub, std::move(node), ParseTerm());
      else return node;
    }
  }
  std::unique_ptr<TExprNode> ParseTerm() {
    auto node = ParseUnary();
    for (;;) {
      if (Take("*")) node = Binary(TExprOp::Mul, std::move(node), ParseUnary());
      else if (Take("/")) node = Binary(TExprOp::Div, std::move(node), ParseUnary());
      else return node;
    }
  }
  // The minus binds tighter than "*", so -2 * 3 is (-2) * 3. It recurses into itself, which is why
  // it carries its own depth guard.
  std::unique_ptr<TExprNode> ParseUnary() {
    TDepthGuard guard(*this);
    if (Take("-")) {
      auto node = std::make_unique<TExprNode>();
      node->Op = TExprOp::Neg;
      node->Args.push_back(ParseUnary());
      return node;
    }
    return ParsePrimary();
  }

  // Names hold ASCII letters, digits and underscores. A field name with blanks or accented letters
  // has to use the quoted form handled in ParseReference.
  std::string ParseName() {
    SkipBlanks();
    const size_t start = FPos;
    if (FPos >= FText.size() || !IsNameStart(FText[FPos])) Fail("Expected a name");
    while (FPos < FText.size() && IsNameChar(FText[FPos])) ++FPos;
    return std::string(FText.substr(start, FPos - start));
  }

  // name [ "." field ] | Page# | TotalPages# | Date; `name` is already read.
  std::unique_ptr<TExprNode> ParseReference(const std::string& name) {
    auto node = std::make_unique<TExprNode>();
    const std::string upper = Upper(name);
    if (FPos < FText.size() && FText[FPos] == '#') {
      ++FPos;
      if (upper == "PAGE") node->Op = TExprOp::Page;
      else if (upper == "TOTALPAGES") node->Op = TExprOp::TotalPages;
      else Fail("Unknown name \"" + name + "#\"");
      return node;
    }
    // The dot is tested before the word Date, so an object called Date can still supply fields,
    // whereas a bare Date means today and hides a variable of that name.
    if (Take(".")) {
      node->Op = TExprOp::Field;
      node->Name = name;
      SkipBlanks();
      if (FPos < FText.size() && FText[FPos] == '"') {
        // The next double quote ends the field name; there is no way to escape one inside it.
        const size_t close = FText.find('"', FPos + 1);
        if (close == std::string_view::npos) Fail("Unclosed field name");
        node->Field = std::string(FText.substr(FPos + 1, close - FPos - 1));
        FPos = close + 1;
      } else {
        node->Field = ParseName();
      }
      // Reached by the quoted form "" alone, since ParseName fails rather than return an empty
      // name.
      if (node->Field.empty()) Fail("Empty field name");
      return node;
    }
    if (upper == "DATE") {
      node->Op = TExprOp::Today;
      return node;
    }
    node->Op = TExprOp::Variable;
    node->Name = name;
    return node;
  }

  std::unique_ptr<TExprNode> ParsePrimary() {
    SkipBlanks();
    if (FPos >= FText.size()) Fail("Unexpected end");
    const char c = FText[FPos];
    if (c == '(') {
      ++FPos;
      auto node = ParseOr();
      Expect(")");
      return node;
    }
    // Where an operand is expected, "<" opens a bracketed reference. Between two operands
    // ParseCompare has already taken it as an operator, so "a < <b>" reads correctly.
    if (c == '<') {
      ++FPos;
      SkipBlanks();
      auto node = ParseReference(ParseName());
      Expect(">");
      return node;
    }
    if (c == '\'') return ParseText();
    if ((c >= '0' && c <= '9') || c == '.') return ParseNumber();
    if (!IsNameStart(c)) Fail("Unexpected \"" + std::string(1, c) + "\"");
    const std::string name = ParseName();
    const std::string upper = Upper(name);
    // The node keeps its default Op, Literal. Testing these words before looking for "(" means
    // that neither can name a function or a bare variable.
    if (upper == "TRUE" || upper == "FALSE") {
      auto node = std::make_unique<TExprNode>();
      node->Value = TReportValue::FromBool(upper == "TRUE");
      return node;
    }
    if (!Take("(")) return ParseReference(name);
    auto node = std::make_unique<TExprNode>();
    node->Op = TExprOp::Call;
    node->Name = name;
    if (!Take(")")) {
      do node->Args.push_back(ParseOr());
      while (Take(","));
      Expect(")");
    }
    static const std::pair<std::string_view, TAggregateKind> aggregates[] = {
        {"SUM", TAggregateKind::Sum}, {"COUNT", TAggregateKind::Count}, {"MIN", TAggregateKind::Min},
        {"MAX", TAggregateKind::Max}, {"AVG", TAggregateKind::Avg}};
    for (const auto& [word, kind] : aggregates) {
      if (upper != word) continue;
      // COUNT may stand without an argument and then counts rows; the empty Args list is how the
      // layout later recognises that form.
      if (node->Args.size() != 1 && !(kind == TAggregateKind::Count && node->Args.empty()))
        Fail(name + " takes one argument");
      node->Op = TExprOp::Aggregate;
      node->Aggregate = kind;
    }
    // IIF gets an operator of its own because an ordinary call evaluates all its arguments, while
    // IIF must evaluate just the branch it picks.
    if (upper == "IIF") {
      if (node->Args.size() != 3) Fail("IIF takes three arguments");
      node->Op = TExprOp::Iif;
    }
    // Any other name stays a Call and is checked against the registry when evaluated, so a
    // misspelt function passes parsing.
    return node;
  }

  std::unique_ptr<TExprNode> ParseText() {
    ++FPos;
    std::string text;
    for (;;) {
      if (FPos >= FText.size()) Fail("Unclosed text");
      const char c = FText[FPos++];
      if (c == '\'') {
        // A doubled quote stands for one quote and the text goes on: 'it''s' gives it's.
        if (FPos < FText.size() && FText[FPos] == '\'') {
          text.push_back('\'');
          ++FPos;
          continue;
        }
        break;
      }
      text.push_back(c);
    }
    auto node = std::make_unique<TExprNode>();
    node->Value = TReportValue::FromText(std::move(text));
    return node;
  }

  std::unique_ptr<TExprNode> ParseNumber() {
    // Digits and dots alone are gathered, so exponents are not part of a number here: "1e5" stops
    // after the 1 and fails on the "e".
    const size_t start = FPos;
    while (FPos < FText.size() && ((FText[FPos] >= '0' && FText[FPos] <= '9') || FText[FPos] == '.')) ++FPos;
    double value = 0;
    const auto result = std::from_chars(FText.data() + start, FText.data() + FPos, value);
    // from_chars stops at the first character that does not fit, so "1.2.3" ends after "1.2" and
    // is refused by the pointer check. FPos goes back so that the error points at the start of the
    // number.
    if (result.ec != std::errc() || result.ptr != FText.data() + FPos) {
      FPos = start;
      Fail("Invalid number");
    }
    auto node = std::make_unique<TExprNode>();
    node->Value = TReportValue::FromNumber(value);
    return node;
  }

  // A view, not a copy: the text must outlive the parser. ParseExpression stores its own string
  // for the result.
  std::string_view FText;
  size_t FPos = 0;
  int FDepth = 0;
};

// A null beside a number, date or boolean counts as numeric and compares as 0; two nulls are left
// to the text comparison, where both are "" and equal.
bool BothNumeric(const TReportValue& a, const TReportValue& b) {
  auto numeric = [](const TReportValue& v) {
    return v.Kind == TReportValue::TKind::Number || v.Kind == TReportValue::TKind::Date ||
           v.Kind == TReportValue::TKind::Boolean || v.IsNull();
  };
  return numeric(a) && numeric(b) && !(a.IsNull() && b.IsNull());
}

// Gives -1, 0 or 1. One text operand is enough to switch to text order: the text '10' against the
// number 9 compares "10" with "9" and comes out smaller.
int Compare(const TReportValue& a, const TReportValue& b) {
  if (BothNumeric(a, b)) {
    const double x = a.AsNumber(), y = b.AsNumber();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const int c = a.AsText().compare(b.AsText());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

std::string TReportValue::AsText() const {
  switch (Kind) {
    case TKind::Null:
      return "";
    case TKind::Boolean:
      return Number != 0 ? "True" : "False";
    case TKind::Number:
      return NumberText(Number);
    case TKind::Text:
      return Text;
    case TKind::Date:
      // The explicit format matters: FormatValue with an empty one would give the short display
      // form. Year first also makes dates sort correctly when they are compared as texts.
      return FormatValue(*this, TDisplayFormat::Date, "yyyy-mm-dd", {});
  }
  return "";
}

// Null and blank text give 0. Just the blank character is trimmed, and the whole remainder must be
// a number, so "12,5" is refused.
double TReportValue::AsNumber() const {
  if (Kind != TKind::Text) return Number;
  size_t start = Text.find_first_not_of(' ');
  if (start == std::string::npos) return 0;
  size_t end = Text.find_last_not_of(' ') + 1;
  double value = 0;
  const char* first = Text.data() + start;
  // from_chars accepts a leading minus but no plus.
  if (*first == '+') ++first;
  const auto result = std::from_chars(first, Text.data() + end, value);
  if (result.ec != std::errc() || result.ptr != Text.data() + end)
    throw EReportExpressionError("'" + Text + "' is not a number");
  return value;
}

// Text is true for TRUE in any case or for a nonzero number, and false for FALSE or an empty text.
// Other words reach AsNumber and raise its error. Null is false because its Number is 0.
bool TReportValue::AsBoolean() const {
  if (Kind == TKind::Text) {
    const std::string upper = Upper(Text);
    return upper == "TRUE" || (upper != "FALSE" && !upper.empty() && AsNumber() != 0);
  }
  return Number != 0;
}

TExpression ParseExpression(std::string_view text) {
  TParser parser(text);
  return {std::string(text), std::shared_ptr<const TExprNode>(parser.ParseAll())};
}

// The pointers found lead into the tree itself and serve as keys for the running totals, so the
// tree must stay alive as long as they are used.
void CollectAggregates(const TExprNode& node, std::vector<const TExprNode*>& found) {
  if (node.Op == TExprOp::Aggregate) {
    found.push_back(&node);
    return;
  }
  for (const auto& arg : node.Args) CollectAggregates(*arg, found);
}

// Registering a name again, in whatever case, replaces the earlier entry. The spelling given here
// is kept for error messages.
void TReportFunctionRegistry::Register(const std::string& name, int argCount, TFunction function) {
  FEntries[Upper(name)] = {name, argCount, std::move(function)};
}

const TReportFunctionRegistry::TEntry* TReportFunctionRegistry::Find(const std::string& name) const {
  const auto it = FEntries.find(Upper(name));
  return it == FEntries.end() ? nullptr : &it->second;
}

TReportValue TReportEvalContext::AggregateValue(const TExprNode&) {
  throw EReportExpressionError("Aggregates can only be used in group footers and the report summary");
}

TReportValue Evaluate(const TExprNode& node, TReportEvalContext& context) {
  // Arguments are evaluated on demand, not up front; IIF, AND and OR rely on this to skip a side.
  // The indexes used below are covered by what the parser puts into Args.
  auto arg = [&](size_t i) { return Evaluate(*node.Args[i], context); };
  using K = TReportValue::TKind;
  switch (node.Op) {
    case TExprOp::Literal:
      return node.Value;
    case TExprOp::Variable:
      return context.Variable(node.Name);
    case TExprOp::Field:
      return context.Field(node.Name, node.Field);
    case TExprOp::Page:
      return context.PageNumber();
    case TExprOp::TotalPages:
      return context.TotalPages();
    case TExprOp::Today:
      return context.Today();
    case TExprOp::Aggregate:
      return context.AggregateValue(node);
    case TExprOp::Iif:
      return arg(0).AsBoolean() ? arg(1) : arg(2);
    case TExprOp::Call: {
      // A context may offer no registry at all, in which case each called name is reported as
      // unknown.
      const TReportFunctionRegistry* functions = context.Functions();
      const TReportFunctionRegistry::TEntry* entry = functions ? functions->Find(node.Name) : nullptr;
      if (!entry) throw EReportExpressionError("Unknown function \"" + node.Name + "\"");
      if (entry->ArgCount >= 0 && static_cast<size_t>(entry->ArgCount) != node.Args.size())
        throw EReportExpressionError("The function \"" + entry->Name + "\" takes " +
                                     std::to_string(entry->ArgCount) + " arguments");
      std::vector<TReportValue> values;
      for (size_t i = 0; i < node.Args.size(); ++i) values.push_back(arg(i));
      return entry->Function(values);
    }
    case TExprOp::Neg:
      return TReportValue::FromNumber(-arg(0).AsNumber());
    case TExprOp::Not:
      return TReportValue::FromBool(!arg(0).AsBoolean());
    case TExprOp::And:
      // A false left side leaves the right one unevaluated, so "n <> 0 and 10 / n > 1" does not
      // divide when n is 0.
      return TReportValue::FromBool(arg(0).AsBoolean() && arg(1).AsBoolean());
    case TExprOp::Or:
      return TReportValue::FromBool(arg(0).AsBoolean() || arg(1).AsBoolean());
    case TExprOp::Add: {
      const TReportValue a = arg(0), b = arg(1);
      // Text wins over numbers step by step from the left: 1 + 2 + 'a' gives "3a", but 'a' + 1 + 2
      // gives "a12".
      if (a.Kind == K::Text || b.Kind == K::Text) return TReportValue::FromText(a.AsText() + b.AsText());
      // A date plus days stays a date.
      if (a.Kind == K::Date || b.Kind == K::Date) return TReportValue::FromDate(a.AsNumber() + b.AsNumber());
      return TReportValue::FromNumber(a.AsNumber() + b.AsNumber());
    }
    case TExprOp::Sub: {
      const TReportValue a = arg(0), b = arg(1);
      // A date less a number of days is a date; a date less a date falls through to a plain
      // number, the days between them.
      if (a.Kind == K::Date && b.Kind != K::Date) return TReportValue::FromDate(a.Number - b.AsNumber());
      return TReportValue::FromNumber(a.AsNumber() - b.AsNumber());
    }
    case TExprOp::Mul:
      return TReportValue::FromNumber(arg(0).AsNumber() * arg(1).AsNumber());
    case TExprOp::Div: {
      const double a = arg(0).AsNumber(), b = arg(1).AsNumber();
      // A null or blank divisor also converts to 0 and ends here.
      if (b == 0) throw EReportExpressionError("Division by zero");
      return TReportValue::FromNumber(a / b);
    }
    case TExprOp::Eq:
      return TReportValue::FromBool(Compare(arg(0), arg(1)) == 0);
    case TExprOp::Ne:
      return TReportValue::FromBool(Compare(arg(0), arg(1)) != 0);
    case TExprOp::Lt:
      return TReportValue::FromBool(Compare(arg(0), arg(1)) < 0);
    case TExprOp::Gt:
      return TReportValue::FromBool(Compare(arg(0), arg(1)) > 0);
    case TExprOp::Le:
      return TReportValue::FromBool(Compare(arg(0), arg(1)) <= 0);
    case TExprOp::Ge:
      return TReportValue::FromBool(Compare(arg(0), arg(1)) >= 0);
  }
  return {};
}

// An opening bracket always starts an expression; to print one, write it as quoted text inside an
// expression: ['['].
std::vector<TTextPart> ParseTextWithExpressions(std::string_view text) {
  std::vector<TTextPart> parts;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('[', pos);
    if (open == std::string_view::npos) {
      parts.push_back({false, std::string(text.substr(pos)), {}});
      break;
    }
    if (open > pos) parts.push_back({false, std::string(text.substr(pos, open - pos)), {}});
    // The closing bracket is the first one outside quotes.
    size_t close = open + 1;
    // Holds the quote character that is open, or 0. This keeps a "]" inside '...' or "..." from
    // ending the expression; a doubled quote closes and at once reopens.
    char quote = 0;
    for (; close < text.size(); ++close) {
      const char c = text[close];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == ']') {
        break;
      }
    }
    if (close >= text.size()) throw EReportExpressionError("Unclosed \"[\" in the text \"" + std::string(text) + "\"", open);
    try {
      parts.push_back({true, {}, ParseExpression(text.substr(open + 1, close - open - 1))});
    } catch (const EReportExpressionError& e) {
      // Shifts the offset from the expression to the full text. In "Total: [1 +]" the bracket is
      // at 7 and the parser fails at 3, so the error is reported at 7 + 1 + 3 = 11.
      throw EReportExpressionError(e.what(), open + 1 + e.Offset());
    }
    pos = close + 1;
  }
  return parts;
}

void TAggregateState::Add(const TReportValue& value) {
  // Nulls leave the state untouched and so do not weigh on the average: 4, null and 8 give Count
  // 2, Sum 12 and an average of 6.
  if (value.IsNull()) return;
  ++Count;
  if (value.Kind != TReportValue::TKind::Text) Sum += value.Number;
  else Sum += value.AsNumber();
  if (Min.IsNull() || Compare(value, Min) < 0) Min = value;
  if (Max.IsNull() || Compare(value, Max) > 0) Max = value;
}

// With no values added, the sum and count are 0 while the minimum, maximum and average are null.
// Minimum and maximum keep the kind of the value, so a date stays a date.
TReportValue TAggregateState::Result(TAggregateKind kind) const {
  switch (kind) {
    case TAggregateKind::Sum:
      return TReportValue::FromNumber(Sum);
    case TAggregateKind::Count:
      return TReportValue::FromNumber(static_cast<double>(Count));
    case TAggregateKind::Min:
      return Min;
    case TAggregateKind::Max:
      return Max;
    case TAggregateKind::Avg:
      return Count ? TReportValue::FromNumber(Sum / static_cast<double>(Count)) : TReportValue{};
  }
  return {};
}

namespace {

std::string GroupThousands(std::string digits, char separator) {
  if (!separator) return digits;
  // Works from the right so that the positions still to come do not shift: "1234567" becomes
  // "1234,567", then "1,234,567". The digits must come without a sign.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), 1, separator);
  return digits;
}

std::string FixedText(double v, int decimals, char thousand, char decimal) {
  // Halves round away from zero, as amounts are rounded everywhere else in the program.
  const double scaled = std::round(std::fabs(v) * std::pow(10.0, decimals));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", scaled);
  std::string digits = buffer;
  // Pads with zeros so that at least one digit stands before the decimals: 0.05 with two decimals
  // scales to "5", becomes "005" and splits into "0" and "05".
  if (digits.size() <= static_cast<size_t>(decimals)) digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
  const size_t wholeLength = digits.size() - static_cast<size_t>(decimals);
  std::string result = GroupThousands(digits.substr(0, wholeLength), thousand);
  if (decimals > 0) result += decimal + digits.substr(wholeLength);
  // The sign is added last, and not when the amount rounded to zero: -0.004 with two decimals
  // shows "0.00".
  return (v < 0 && scaled != 0 ? "-" : "") + result;
}

}  // namespace

std::string FormatValue(const TReportValue& value, TDisplayFormat format, const std::string& formatText,
                        const TCurrencyFormat& currency) {
  if (value.IsNull()) return "";
  const bool numeric = value.Kind != TReportValue::TKind::Text;
  switch (format) {
    case TDisplayFormat::None:
      // A date shown without a format takes the program's one short form.
      if (value.Kind == TReportValue::TKind::Date) return tvds::ShortDateText(value.Number);
      return value.AsText();
    case TDisplayFormat::Number: {
      if (!numeric) return value.AsText();
      const size_t dot = formatText.find('.');
      // Counts the run of 0 and # after the dot, so "0.00 kg" means two decimals. Of the rest of
      // the format just the presence of a comma matters; the "kg" is not printed.
      const int decimals =
          dot == std::string::npos ? 0 : static_cast<int>(formatText.find_first_not_of("0#", dot + 1) == std::string::npos
                                                              ? formatText.size() - dot - 1
                                                              : formatText.find_first_not_of("0#", dot + 1) - dot - 1);
      return FixedText(value.Number, decimals, formatText.find(',') != std::string::npos ? ',' : 0, '.');
    }
    case TDisplayFormat::Money: {
      if (!numeric) return value.AsText();
      // Formatted without its sign so that the minus can go in front of the symbol: -5 shows as
      // "-$5.00" with the default currency.
      std::string amount =
          FixedText(std::fabs(value.Number), currency.Decimals, currency.ThousandSeparator, currency.DecimalSeparator);
      // An amount that rounded to zero holds nothing but zeros and separators and gets no minus.
      const bool negative = value.Number < 0 && amount.find_first_not_of("0.,") != std::string::npos;
      amount = currency.SymbolAfter ? amount + currency.Symbol : currency.Symbol + amount;
      return negative ? "-" + amount : amount;
    }
    case TDisplayFormat::Date: {
      if (value.Kind != TReportValue::TKind::Date) return value.AsText();
      if (formatText.empty()) return tvds::ShortDateText(value.Number);
      int year = 0, month = 0, day = 0;
      tvds::DecodeDate(value.Number, year, month, day);
      std::string result;
      for (size_t i = 0; i < formatText.size();) {
        const char c = static_cast<char>(tvos::CP1252Lower(static_cast<uint8_t>(formatText[i])));
        size_t run = 1;
        // Measures how often the letter repeats, ignoring case, since the length of the run
        // selects the form: "dd/mm/yyyy" for 5 March 2024 gives "05/03/2024".
        while (i + run < formatText.size() &&
               tvos::CP1252Lower(static_cast<uint8_t>(formatText[i + run])) == static_cast<uint8_t>(c))
          ++run;
        char buffer[16];
        if (c == 'd' && run <= 2) {
          std::snprintf(buffer, sizeof buffer, run == 2 ? "%02d" : "%d", day);
          result += buffer;
        } else if (c == 'm' && run <= 2) {
          std::snprintf(buffer, sizeof buffer, run == 2 ? "%02d" : "%d", month);
          result += buffer;
        } else if (c == 'y' && (run == 2 || run == 4)) {
          std::snprintf(buffer, sizeof buffer, run == 2 ? "%02d" : "%04d", run == 2 ? year % 100 : year);
          result += buffer;
        } else {
          // Runs with no meaning here, such as "mmm" or "/", are copied in their original case.
          result.append(formatText, i, run);
        }
        i += run;
      }
      return result;
    }
  }
  return value.AsText();
}

}  // namespace tvreport
