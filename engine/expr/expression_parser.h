#pragma once
// TExpressionParser: the tokenizer and the recursive-descent grammar that turn filter and SQL
// expression text into TExpToken trees, with positioned error messages.
//
// Owns a private copy of the text being parsed; uses its owner (parameters, sub-selects) and the
// engine hooks' custom-function table, which must outlive it. One parser serves one cursor or statement and
// is used by one thread at a time.
//
// Errors: every syntax error raises RaiseEngineError(ErrorCode, ...) with the message, line and
// column of the offending token and the configured database and table names. ErrorCode is
// DEZIVA_SQLPARSE (11949) for statements and DEZIVA_INVALIDFILTER (10051) for filters. The
// messages are "Expected <what> but instead found <token> in <context>", "Missing <what> in
// <context>" and "Invalid expression <token> found  in <context>", cut to 255 characters.
// Nesting deeper than MaxParseDepth primaries raises "Expression too complex in <context>".
// No partial tree survives an error (nodes are owned by std::unique_ptr).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"

namespace deziva {

class TExpressionParser;
using TExpTokenPtr = std::unique_ptr<TExpToken>;

// Token types of the tokenizer; any other type is the code of a one-character token.
inline constexpr int ttEnd = 0;
inline constexpr int ttIdentifier = 1;
inline constexpr int ttBracketName = 2;
inline constexpr int ttString = 3;
inline constexpr int ttQuotedName = 4;
inline constexpr int ttCharCode = 5;
inline constexpr int ttInteger = 6;
inline constexpr int ttNumber = 7;

// Expression flags: what an expression may contain.
inline constexpr uint32_t efAggregates = 1;
inline constexpr uint32_t efStar = 2;
inline constexpr uint32_t efPredicates = 4;
inline constexpr uint32_t efParameters = 8;
inline constexpr uint32_t efSubSelects = 16;
inline constexpr uint32_t efQualified = 32;

// Deepest nesting of primaries (parentheses, function arguments) a parse accepts.
inline constexpr int MaxParseDepth = 200;

// What the parser asks of the statement or cursor that owns it.
class IExpressionParserOwner {
 public:
  virtual ~IExpressionParserOwner() = default;
  // A "?" placeholder, in order of appearance.
  virtual void AddParameter(TExpToken& placeholder) = 0;
  // A new sub-query of `parentQuery` for IN (SELECT ...); nullptr when sub-selects are not served.
  virtual void* CreateSubQuery(void* parentQuery) = 0;
  // Reads the SELECT at the parser's current token up to the closing parenthesis (not consumed),
  // while the parser's CurrentQuery is `subQuery`; returns the sub-query's statement text.
  virtual std::string ParseSubSelect(TExpressionParser& parser, void* subQuery) = 0;
};

class TExpressionParser {
 public:
  explicit TExpressionParser(IExpressionParserOwner* owner = nullptr) : Owner(owner) {}
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  IExpressionParserOwner* Owner;
  uint16_t ErrorCode = DEZIVA_SQLPARSE;
  std::string DatabaseName;
  std::string TableName;
  std::string ContextName = "SQL statement";
  void* CurrentQuery = nullptr;
  // The engine's custom-function table (nullptr: no custom functions).
  const TEngineHooks* CustomFunctions = nullptr;

  // Setup and scanning.
  void SetExpression(std::string_view text, int32_t firstLine = 1, int32_t firstColumn = 1);
  int NextToken();
  int TokenType() const { return FTokenType; }
  std::string GetTokenText() const;
  std::string GetTokenString() const;
  bool IsNameToken() const;
  bool IsStringToken() const { return FTokenType == ttString; }
  bool IsTokenType(int type) const { return FTokenType == type; }
  bool IsKeyword(std::string_view word) const;
  void ExpectKeyword(std::string_view word);
  bool SkipOptional(int type);
  void ExpectChar(int type);
  void Skip(int type);
  void MarkToken();
  TExpTokenPtr NewToken() const;
  int32_t GetLine() const { return FLine; }
  int32_t GetColumn() const;
  int32_t GetMarkedColumn() const;
  std::string GetMarkedText() const;
  void MarkExpressionStart() { FExpressionStart = FTokenStart; }
  void MarkSubExpressionStart() { FSubExpressionStart = FTokenStart; }
  std::string GetExpressionSource() const;
  std::string GetSubExpressionSource() const;
  const std::string& GetExpressionText() const { return FText; }
  // Where the current token begins, and the text from such a position to the end of the last
  // token read: the source of a statement element, kept without disturbing the two marks above.
  size_t GetTokenPosition() const { return FTokenStart; }
  std::string GetSourceFrom(size_t position) const;

  // Grammar; each returns a new tree owned by the caller, or raises.
  TExpTokenPtr ParseExpression(uint32_t flags);
  TExpTokenPtr ParseConjunction(uint32_t flags);
  TExpTokenPtr ParseNegation(uint32_t flags);
  TExpTokenPtr ParsePredicate(uint32_t flags);
  TExpTokenPtr ParseSum(uint32_t flags);
  TExpTokenPtr ParseTerm(uint32_t flags);
  TExpTokenPtr ParseUnary(uint32_t flags);
  TExpTokenPtr ParsePrimary(uint32_t flags);
  // Reads an SQL data type into node.DataType/SubType (length or precision as argument 1, scale
  // as argument 2). With `optional`, answers false without reading when no type name stands here.
  bool ParseDataType(TExpToken& node, uint32_t flags, bool optional);
  // Raises the invalid-expression error when `node` is the column "*".
  void CheckNotStar(const TExpToken& node);

  // Errors (never return).
  [[noreturn]] void RaiseExpected(std::string_view what, bool atMarked = false);
  [[noreturn]] void RaiseExpectedChar(char c);
  [[noreturn]] void RaiseInvalidExpression(bool atMarked = false);

 private:
  struct TMark {
    size_t Start = 0;
    int32_t Line = 1;
    size_t LineStart = 0;
    int32_t ColumnBase = 1;
  };
  char At(size_t position) const { return position < FText.size() ? FText[position] : '\0'; }
  void SkipBlanksAndComments();
  void CountLineEnd();
  void ScanQuoted(char quote);
  [[noreturn]] void RaiseAt(const std::string& message, const TMark& mark);
  TMark CurrentMark() const { return {FTokenStart, FLine, FLineStart, FColumnBase}; }
  TExpTokenPtr ParseExtended(TExpTokenPtr tested, bool negated, uint32_t flags);
  TExpTokenPtr ParseSubSelect(uint32_t flags);
  TExpTokenPtr ParseColumn(uint32_t flags);
  TExpTokenPtr ParseFunction(int entry, uint32_t flags);
  TExpTokenPtr ParseCase(TExpTokenPtr node, uint32_t flags);
  TExpTokenPtr NewNode(uint8_t kind, uint8_t code) const;
  void SkipSeparator(std::string_view keyword);

  std::string FText;
  size_t FPos = 0;
  size_t FTokenStart = 0;
  size_t FTokenEnd = 0;
  int FTokenType = ttEnd;
  size_t FPreviousEnd = 0;
  size_t FExpressionStart = 0;
  size_t FSubExpressionStart = 0;
  int32_t FLine = 1;
  size_t FLineStart = 0;
  int32_t FColumnBase = 1;
  TMark FMark;
  TMark FStarMark;  // where the last "*" column began (for CheckNotStar)
  int FDepth = 0;
};

}  // namespace deziva
