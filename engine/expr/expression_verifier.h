#pragma once
// TExpressionVerifier: checks a parsed expression tree before use and fixes the type, subtype,
// size and scale of every node. It binds columns through an IColumnBinder, checks the operands of
// operators (the rules of operators.h) and the arguments of every function, retypes date and
// time string constants against the other side, works out result types, and in condition
// contexts turns bare boolean or integer operands into comparisons with TRUE. The size it gives a
// string result holds the longest text the node can compute (REPLACE with every occurrence
// replaced, a CAST without a length with the longest text of its source type); where no bound is
// known before evaluation (REPEAT over a run-time count) it is the longest plain string, and the
// evaluator refuses a longer result. A memo among the alternatives of COALESCE, IF, IFNULL, NULLIF
// or CASE makes the common type a memo.
//
// One verifier belongs to a cursor (filters: DEZIVA_INVALIDFILTER, "filter expression") or to a
// statement (DEZIVA_SQLPARSE, "SQL statement"). The binder and the custom-function lookup must
// outlive it. Not thread-safe; the tree is changed in place.
//
// Errors: every rejection raises ErrorCode through RaiseEngineError with the message, the line and
// column of the node, TableName and DatabaseName; messages end in " in " + ContextText.
// Verification stops at the first error. A tree deeper than MaxExpressionDepth is refused with
// "Expression too complex".

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace deziva {

class TExpToken;
class IColumnBinder;
struct TCustomFunction;

// Kind flags of RaiseExpectedKind, in the order of the message.
inline constexpr uint8_t kfUnary = 1;
inline constexpr uint8_t kfBinary = 2;
inline constexpr uint8_t kfCompare = 4;
inline constexpr uint8_t kfExtended = 8;
inline constexpr uint8_t kfColumn = 16;
inline constexpr uint8_t kfConstant = 32;
inline constexpr uint8_t kfFunction = 64;

// Largest length of a CAST to a string or byte type.
inline constexpr int32_t MaxCastLength = 512;

class TExpressionVerifier {
 public:
  TExpressionVerifier(uint16_t errorCode, std::string contextText);
  TExpressionVerifier(const TExpressionVerifier&) = delete;
  TExpressionVerifier& operator=(const TExpressionVerifier&) = delete;

  uint16_t ErrorCode;
  std::string ContextText;
  std::string DatabaseName;
  std::string TableName;
  // Finds a registered custom function by name (any case); nullptr when unknown.
  std::function<const TCustomFunction*(std::string_view)> FindCustomFunction;

  void SetColumnResolver(IColumnBinder* binder) { FBinder = binder; }

  // Verifies the whole tree. nullAllowed lets NULL-typed operands pass every type check;
  // conditionContext wraps bare boolean and integer conditions as "x = TRUE". The root node may be
  // transformed in place.
  void Verify(TExpToken& root, bool nullAllowed, bool conditionContext);
  // Verifies a WHERE, ON or HAVING condition (NULL allowed, condition context); a root that is
  // then not boolean (nor NULL) raises the expected-type error naming NULL and Boolean.
  void VerifyCondition(TExpToken& root);
  // Checks a verified value against the column it is assigned to (the column node carries the
  // field's type, subtype, size and scale): a date or time text constant must be a valid value of
  // the column's type and is retyped to it, and the two must be comparable. NULL fits every column.
  void CheckAssignment(const TExpToken& column, TExpToken& value);

  [[noreturn]] void RaiseExpectedKind(const TExpToken& node, uint8_t kinds) const;
  [[noreturn]] void RaiseExpected(const TExpToken& node, const std::string& what) const;
  [[noreturn]] void RaiseError(int32_t line, int32_t column, const std::string& message) const;
  // At the node of the sub-expression that stands last in the text.
  [[noreturn]] void RaiseErrorAtToken(const TExpToken& node, const std::string& message) const;

 private:
  struct TTypeFilter;
  void VerifyNode(TExpToken& node, TExpToken* parent);
  void VerifyFunction(TExpToken& node);
  void VerifyPredicate(TExpToken& node);
  void CheckFilter(const TExpToken& node, const TTypeFilter& filter) const;
  [[noreturn]] void RaiseExpectedType(const TExpToken& node, const TTypeFilter& filter) const;
  void CheckUnaryOperand(const TExpToken& node, const TExpToken& operand) const;
  void CheckBinaryOperands(uint8_t code, const TExpToken& left, const TExpToken& right) const;
  void CheckComparable(const TExpToken& left, const TExpToken& right) const;
  void CheckCastable(const TExpToken& source, const TExpToken& cast) const;
  void CheckText(const TExpToken& node) const;
  void CheckNumeric(const TExpToken& node) const;
  void CheckInteger(const TExpToken& node) const;
  void CheckCondition(const TExpToken& node) const;
  void ConvertDateTimeConstant(const TExpToken& model, TExpToken& other) const;
  void ConvertBothWays(TExpToken& a, TExpToken& b) const;
  void SetTypeSize(TExpToken& cast) const;
  void UnifyAlternatives(TExpToken& node, const char* name, size_t first);
  void WrapBareCondition(TExpToken& node);
  bool IsNullType(const TExpToken& node) const;

  IColumnBinder* FBinder = nullptr;
  bool FNullAllowed = false;
  bool FConditionContext = false;
  int32_t FDepth = 0;
};

}  // namespace deziva
