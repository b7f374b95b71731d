/*
 * Turns a parsed expression tree into one ready for repeated evaluation over rows, and supplies
 * helpers that inspect, rewrite and print such trees. PrepareExpression leaves its input
 * untouched: TPreparer builds a new tree, folding column-free operands through ConstantForOperand,
 * and SetParents then links the finished result. Comparisons and LIKE predicates get a second step
 * once their operands are folded, because wildcard patterns can be recognised only in constants.
 * FoldConstantLogic and AppendAndCondition instead change the tree they are given and replace the
 * caller's owning pointer.
 */
#include "engine/expr/expression_prepare.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/operators.h"
#include "engine/expr/value_convert.h"
#include "engine/storage/bcd_value.h"
#include "engine/storage/engine_utils.h"
#include "engine/storage/field_types.h"
#include "engine/storage/text_format.h"

namespace deziva {

namespace {

using TNodePtr = std::unique_ptr<TExpToken>;

// Indexed by code - fnExtractYear in ExpressionToText, so the order must follow the function
// codes: fnExtractYear + 2 prints WEEK.
constexpr const char* ExtractPartNames[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                            "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

// Relies on the aggregate codes forming one unbroken range from fnSum to fnStdDev; a new aggregate
// has to be numbered inside it to be recognised.
bool IsAggregateCode(uint8_t code) {
  return code >= fnSum && code <= fnStdDev;
}
bool IsStringConstant(const TExpToken& node) {
  return node.Kind == nkConstant && node.DataType == ftString;
}

// Copies one node for use in a new tree. Parent is cleared because the old link points into the
// source tree, and SetParents fills it in later. Arguments starts empty because the callers append
// prepared arguments one by one; a list already filled would end up with each of them twice.
TNodePtr CopyNode(const TExpToken& node) {
  auto copy = std::make_unique<TExpToken>();
  copy->Assign(node);
  copy->Line = node.Line;
  copy->Column = node.Column;
  copy->Parent = nullptr;
  copy->Arguments.clear();
  return copy;
}

// Points every node's Parent at its place in this tree.
void SetParents(TExpToken& root) {
  root.Parent = nullptr;
  // An explicit stack takes the place of recursion, so a deep tree does not use up the call stack.
  // The order of visits does not matter, since each node sets only its direct children.
  std::vector<TExpToken*> pending{&root};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    auto adopt = [&](TExpToken* child) {
      if (!child) return;
      child->Parent = node;
      pending.push_back(child);
    };
    adopt(node->Left.get());
    adopt(node->Right.get());
    for (auto& argument : node->Arguments) adopt(argument.get());
  }
}

// Doubles embedded quotes so the result reads as one SQL literal: O'Brien becomes 'O''Brien'.
std::string QuotedText(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The literal text of a computed constant.
std::string ConstantText(const TExpToken& node) {
  if (node.IsNull) return "NULL";
  // The argument serves only to select the type; its value is overwritten. The bytes are copied
  // with memcpy because the value buffer need not be aligned for that type.
  auto get = [&](auto v) {
    std::memcpy(&v, node.Value(), sizeof v);
    return v;
  };
  switch (node.DataType) {
    case ftString:
    case ftBlob:
      return QuotedText(node.StringValue());
    case ftBoolean:
      return get(uint16_t{}) ? "TRUE" : "FALSE";
    case ftSmallInt:
      return std::to_string(get(int16_t{}));
    case ftWord:
      return std::to_string(get(uint16_t{}));
    case ftInteger:
      return std::to_string(get(int32_t{}));
    case ftLargeInt:
      return std::to_string(get(int64_t{}));
    case ftFloat:
      return EngineFloatToStr(get(double{}));
    case ftBcd: {
      int64_t c = 0;
      return ReadBcdValue(node.ValueBuffer(), c) ? EngineCurrToStr(c) : "0";
    }
    case ftDate:
      return QuotedText(EngineDateToStr(get(int32_t{})));
    case ftTime:
      return QuotedText(EngineTimeToStr(true, get(uint32_t{})));
    case ftTimeStamp:
      return QuotedText(EngineDateTimeToStr(true, get(double{})));
    default:
      return node.Text;
  }
}

// Builds a new node on each call, since a node has a single owner and MakeTrueComparison needs one
// for each side.
TNodePtr TrueConstant() {
  auto node = std::make_unique<TExpToken>();
  node->Kind = nkConstant;
  node->Text = "TRUE";
  node->SetBooleanValue(true);
  return node;
}

// The node becomes "TRUE <op> TRUE": = always holds, <> never.
void MakeTrueComparison(TExpToken& node, uint8_t op) {
  node.Kind = nkBinary;
  node.Code = op;
  node.Text = op == opEqual ? "=" : "<>";
  node.PartialLength = 0;
  node.Arguments.clear();
  // Assigning Left and Right destroys the operands prepared before, so the column is no longer
  // read and the outcome is the same for a row whose column is NULL.
  node.Left = TrueConstant();
  node.Right = TrueConstant();
}

// Compares through the engine's own operator rather than byte by byte, so the operands may differ
// in type. The result node is set up as a two-byte boolean first, because the operator writes its
// answer there.
bool Holds(uint8_t op, const TExpToken& a, const TExpToken& b) {
  TExpToken result;
  result.DataType = ftBoolean;
  result.SetValueSize(2);
  result.ClearValue();
  ApplyBinaryOperator(op, a, b, 0, result);
  uint16_t word = 0;
  std::memcpy(&word, result.Value(), 2);
  return word != 0;
}

// Cuts a string constant to its first `length` characters.
void SetConstantText(TExpToken& node, const std::string& text) {
  // Size is read before the new text is stored and never shrinks afterwards. With Size 21 and the
  // text "Sm", three bytes including the terminator would do, but Size stays 21; a longer text
  // raises it to its length plus one.
  const int32_t size = node.Size;
  node.SetStringValue(text);
  node.SetValueSize(std::max(size, static_cast<int32_t>(text.size()) + 1));
}

// The truth of a boolean constant; none for another node, NULL or another type.
std::optional<bool> ConstantTruth(const TExpToken* node) {
  // The size test protects the two-byte copy below. "None" differs from false: FoldConstantLogic
  // leaves an operand alone when its truth is not known.
  if (node == nullptr || node->Kind != nkConstant || node->IsNull || node->DataType != ftBoolean ||
      node->Size < 2)
    return std::nullopt;
  uint16_t word = 0;
  std::memcpy(&word, node->Value(), 2);
  return word != 0;
}

// Builds the prepared copy from the top down, one method for each shape of node. Context and
// options are held by reference, so both must outlive the object. Parent links stay unset here,
// because nodes are still moved and replaced until the whole tree is done.
class TPreparer {
 public:
  TPreparer(const TEvalContext& context, const TPrepareOptions& options)
      : FContext(context), FOptions(options) {}

  // Prepares the node itself without folding it as a whole; callers that want a column-free
  // subtree reduced to a constant go through PrepareOrFold. A kind not listed gives null, which
  // can reach a child pointer of the copy, so callers test before they dereference.
  TNodePtr Prepare(const TExpToken& node) {
    switch (node.Kind) {
      case nkUnary:
        return PrepareUnary(node);
      case nkBinary:
      case nkCompare:
        if (IsComparisonOperator(node.Code)) return PrepareComparison(node);
        return PrepareOperands(node);
      case nkExtended:
        return PreparePredicate(node);
      case nkColumn:
      case nkConstant:
        return CopyNode(node);
      case nkFunction:
        return PrepareFunction(node);
      default:
        return nullptr;
    }
  }

 private:
  // Prepared when it depends on a column, else folded into a constant of the model's type.
  TNodePtr PrepareOrFold(const TExpToken& node, const TExpToken& model) {
    if (ExpressionHasColumn(&node)) return Prepare(node);
    return ConstantForOperand(model, node, FContext);
  }

  // A sign or NOT over a column-free operand is evaluated together with that operand, so -(2 + 3)
  // becomes the single constant -5. With a column below, the operator stays and just its operand
  // is prepared.
  TNodePtr PrepareUnary(const TExpToken& node) {
    if (!node.Left) return CopyNode(node);
    if (!ExpressionHasColumn(node.Left.get())) return ConstantForOperand(node, node, FContext);
    TNodePtr copy = CopyNode(node);
    copy->Left = Prepare(*node.Left);
    return copy;
  }

  // Handles AND, OR and arithmetic. Each side is its own model, so a folded side is not converted
  // to the type of the other. A side such as 1 = 1 turns into a boolean constant, which
  // FoldConstantLogic can then remove.
  TNodePtr PrepareOperands(const TExpToken& node) {
    TNodePtr copy = CopyNode(node);
    if (node.Left) copy->Left = PrepareOrFold(*node.Left, *node.Left);
    if (node.Right) copy->Right = PrepareOrFold(*node.Right, *node.Right);
    return copy;
  }

  // True for pairs such as UPPER(Name) and UPPER('smith'), where the same function stands on both
  // sides. The test is not symmetric: the function over the column must be the first argument. A
  // null second argument gives false.
  static bool SameCaseFunctions(const TExpToken* columnSide, const TExpToken* other) {
    return IsCaseFunctionOfColumn(columnSide) && IsCaseFunction(other) && columnSide->Code == other->Code;
  }

  // The left operand sets the type and the right one is folded to it, so a constant is converted
  // only when it stands on the right. With 5 = Qty, the 5 is copied as it is and Qty is prepared.
  TNodePtr PrepareComparison(const TExpToken& node) {
    TNodePtr copy = CopyNode(node);
    if (!node.Left || !node.Right) return copy;
    // Decided on the source operands, because folding turns UPPER('smith') into a plain constant
    // in which the function can no longer be seen.
    if (SameCaseFunctions(node.Left.get(), node.Right.get())) copy->CaseInsensitive = true;
    copy->Left = Prepare(*node.Left);
    copy->Right = PrepareOrFold(*node.Right, *node.Left);
    const uint8_t op = OperatorOf(node.Code);
    // Runs after folding, so a pattern put together from constants is recognised too. Ordering
    // operators are left out: in Name > 'Sm*' the asterisk is an ordinary character.
    if ((op == opEqual || op == opNotEqual) && copy->Right && IsStringConstant(*copy->Right))
      ApplyPattern(*copy, op);
    return copy;
  }

  // Filter patterns: "Sm*" compares the first two characters; "*" alone holds for every row.
  void ApplyPattern(TExpToken& node, uint8_t op) {
    const std::string pattern = node.Right->StringValue();
    // No escape character exists here, and the asterisks count only as one run at the end: "S*m"
    // and "a*b*" are compared literally.
    const bool wildcard = PatternEndsInWildcard(pattern, '*', '\0');
    if (!FOptions.CaseInsensitive && !wildcard) return;
    node.Kind = nkCompare;
    node.CaseInsensitive = FOptions.CaseInsensitive;
    node.PartialLength = 0;
    // With NoPartialCompare the asterisk stays in the constant as ordinary text, while the case
    // option set above still applies.
    if (!wildcard || FOptions.NoPartialCompare) return;
    // Drops the whole run of trailing asterisks: "Sm**" gives "Sm" and a PartialLength of 2. If
    // nothing but asterisks is found, there is no text to compare and the node becomes a constant
    // comparison.
    const size_t end = pattern.find_last_not_of('*');
    if (end == std::string::npos) return MakeTrueComparison(node, op);
    const std::string rest = pattern.substr(0, end + 1);
    node.PartialLength = static_cast<int32_t>(rest.size());
    SetConstantText(*node.Right, rest);
  }

  // The copy starts without arguments, so each case appends them again in their original order,
  // which GetArgument relies on: tested value first, then pattern and escape, list items or
  // bounds. The first argument also gives the type to which the pattern, items and bounds are
  // folded.
  TNodePtr PreparePredicate(const TExpToken& node) {
    const uint8_t code = OperatorOf(node.Code);
    const TExpToken* first = node.GetArgument(0);
    TNodePtr copy = CopyNode(node);
    if (!first) return copy;
    switch (code) {
      case opLike:
      case opNotLike: {
        const TExpToken* pattern = node.GetArgument(1);
        if (SameCaseFunctions(first, pattern)) copy->CaseInsensitive = true;
        copy->Arguments.push_back(Prepare(*first));
        if (pattern) copy->Arguments.push_back(PrepareOrFold(*pattern, *first));
        if (const TExpToken* escape = node.GetArgument(2)) copy->Arguments.push_back(Prepare(*escape));
        // Must follow the appends above, since it looks at the folded pattern in the copy, not at
        // the source node. It changes nothing when the pattern does not qualify.
        RewriteLikePrefix(*copy, code == opLike ? opEqual : opNotEqual);
        return copy;
      }
      case opInList:
      case opNotInList:
      case opBetween:
      case opNotBetween: {
        // The flag describes the whole predicate, so every item must use the same function as the
        // tested value: UPPER(Name) IN (UPPER('a'), 'B') does not qualify. The count test keeps a
        // predicate without items from passing merely because the loop never runs.
        bool caseInsensitive = IsCaseFunctionOfColumn(first) && node.ArgumentCount() > 1;
        for (size_t i = 1; i < node.ArgumentCount(); ++i)
          caseInsensitive = caseInsensitive && IsCaseFunction(node.GetArgument(i)) &&
                            node.GetArgument(i)->Code == first->Code;
        copy->CaseInsensitive = caseInsensitive;
        copy->Arguments.push_back(Prepare(*first));
        for (size_t i = 1; i < node.ArgumentCount(); ++i)
          copy->Arguments.push_back(PrepareOrFold(*node.GetArgument(i), *first));
        return copy;
      }
      case opInSelect:
      case opNotInSelect:
        for (const auto& argument : node.Arguments)
          copy->Arguments.push_back(argument ? Prepare(*argument) : nullptr);
        return copy;
      default:
        return copy;
    }
  }

  // LIKE 'abc%' becomes a partial compare of the first three characters. The rewrite is made only
  // when every escape in the pattern stands before a '%' (so the literal text is exact), there is
  // no '_', and some text remains: LIKE '%' is false for a NULL text, which TRUE = TRUE is not.
  static void RewriteLikePrefix(TExpToken& node, uint8_t op) {
    TExpToken* text = node.GetArgument(0);
    TExpToken* pattern = node.GetArgument(1);
    if (!text || !pattern || !IsStringConstant(*pattern) || pattern->IsNull) return;
    char escape = '\0';
    if (TExpToken* e = node.GetArgument(2)) {
      // An escape known only at evaluation time leaves the literal part of the pattern undecided,
      // so the LIKE stays.
      if (e->Kind != nkConstant) return;
      const std::string escapeText = e->StringValue();
      if (!escapeText.empty()) escape = escapeText[0];
    }
    const std::string value = pattern->StringValue();
    // An underscore anywhere prevents the rewrite, even an escaped one. The wildcard test
    // guarantees that nothing but '%' follows the first unescaped '%', so the loop below may stop
    // there without losing text.
    if (value.find('_') != std::string::npos || !PatternEndsInWildcard(value, '%', escape)) return;
    std::string literal;
    size_t i = 0;
    for (; i < value.size(); ++i) {
      const char c = value[i];
      if (escape && c == escape) {
        // With '\' as the escape, "50\%%" yields the literal "50%" and a PartialLength of 3. An
        // escape before another character, or at the very end, abandons the rewrite before the
        // node has been changed.
        if (i + 1 >= value.size() || value[i + 1] != '%') return;
        literal += '%';
        ++i;
      } else if (c == '%') {
        break;
      } else {
        literal += c;
      }
    }
    if (literal.empty()) return;
    // Both operands are taken out before the list is cleared, because clearing destroys whatever
    // it still owns, including the escape argument, which is no longer needed.
    TNodePtr left = std::move(node.Arguments[0]);
    TNodePtr right = std::move(node.Arguments[1]);
    node.Arguments.clear();
    node.Kind = nkCompare;
    node.Code = op;
    node.Text = op == opEqual ? "=" : "<>";
    node.PartialLength = static_cast<int32_t>(literal.size());
    SetConstantText(*right, literal);
    node.Left = std::move(left);
    node.Right = std::move(right);
  }

  // Folds the arguments and keeps the function itself. Each argument is its own model, so it is
  // not converted to the type of another. Null entries are kept so that later arguments hold their
  // positions.
  TNodePtr PrepareFunction(const TExpToken& node) {
    TNodePtr copy = CopyNode(node);
    for (const auto& argument : node.Arguments) {
      if (!argument) {
        copy->Arguments.push_back(nullptr);
      } else if (argument->Kind == nkFunction &&
                 (argument->Code == fnCaseConditions || argument->Code == fnCaseResults)) {
        // The lists of a CASE stay lists: their elements are folded one by one.
        copy->Arguments.push_back(PrepareFunction(*argument));
      } else {
        copy->Arguments.push_back(PrepareOrFold(*argument, *argument));
      }
    }
    return copy;
  }

  const TEvalContext& FContext;
  const TPrepareOptions& FOptions;
};

// Depth-first search that tests a node before its children and stops at the first match. The
// visitor can clear searchChildren to skip what lies below a node; its own answer for that node
// still counts, because it is looked at first.
template <typename Visit>
bool AnyNode(const TExpToken* node, Visit&& visit) {
  if (!node) return false;
  bool searchChildren = true;
  if (visit(*node, searchChildren)) return true;
  if (!searchChildren) return false;
  if (AnyNode(node->Left.get(), visit) || AnyNode(node->Right.get(), visit)) return true;
  for (const auto& argument : node->Arguments)
    if (AnyNode(argument.get(), visit)) return true;
  return false;
}

}  // namespace

// The caller owns the result, which has a null Parent at its root, and must allow for null when
// the root's kind cannot be prepared. Parents are set last, in one pass, because the copies carry
// none and pattern rewrites move operands to new places.
std::unique_ptr<TExpToken> PrepareExpression(const TExpToken& node, const TEvalContext& context,
                                             const TPrepareOptions& options) {
  TPreparer preparer(context, options);
  TNodePtr prepared = preparer.Prepare(node);
  if (prepared) SetParents(*prepared);
  return prepared;
}

// Evaluates the subtree once and returns a constant, in the model's type where that loses nothing.
// Evaluation works on a copy, so the source keeps its state. The subtree should not depend on a
// column, as its value is fixed here for every later row.
std::unique_ptr<TExpToken> ConstantForOperand(const TExpToken& model, const TExpToken& subtree,
                                              const TEvalContext& context) {
  TNodePtr work = CopyExpression(&subtree);
  EvaluateExpression(*work, context);
  auto constant = std::make_unique<TExpToken>();
  constant->Kind = nkConstant;
  constant->Line = subtree.Line;
  constant->Column = subtree.Column;
  constant->Query = subtree.Query;
  constant->AssignValue(*work);
  constant->Precomputed = false;
  constant->Text = subtree.Kind == nkConstant ? subtree.Text : ConstantText(*work);
  // Strings are never converted, whatever the model. Nor is there anything to do when the types
  // already agree, the model has no type, or its type has no fixed value size.
  if (constant->DataType == ftString || constant->DataType == model.DataType || model.DataType == ftNull ||
      FieldTypeValueSize(model.DataType, model.SubType) == 0)
    return constant;
  // A boolean compares by its truth (TRUE equals every non-zero number, FALSE orders below every
  // TRUE), which no number stands in for: beside a number it keeps its own type.
  if (constant->DataType == ftBoolean) {
    constant->Precomputed = true;
    return constant;
  }
  auto retyped = std::make_unique<TExpToken>();
  retyped->Assign(*constant);
  retyped->Line = constant->Line;
  retyped->Column = constant->Column;
  retyped->DataType = model.DataType;
  retyped->SubType = model.SubType;
  retyped->Scale = model.Scale;
  retyped->SetValueSize(model.Size);
  retyped->ClearValue();
  // A NULL has no value to convert or compare, so it just takes on the model's type.
  if (constant->IsNull) return retyped;
  bool clamped = false;
  // At least one byte, so the buffer is never empty; the copy below is limited by the node's
  // capacity as well as by this size.
  std::vector<uint8_t> result(static_cast<size_t>(std::max(FieldTypeValueSize(model.DataType, fstNone), 1)),
                              0);
  ConvertOperandValue(constant->DataType, constant->ValueBuffer(), model.DataType, clamped, result,
                      model.Scale);
  std::memcpy(retyped->Value(), result.data(),
              std::min(result.size(), static_cast<size_t>(retyped->ValueCapacity())));
  // Only an exact conversion may stand in for the value; otherwise the value keeps its own type.
  if (!clamped && Holds(opEqual, *retyped, *constant)) {
    retyped->Text = ConstantText(*retyped);
    return retyped;
  }
  constant->Precomputed = true;
  return constant;
}

// True when the unescaped wildcards form a single run at the end: "abc%%" passes, while "a%b%"
// fails at its second '%' because the 'b' ended the run. An escape of '\0' means there is none. An
// escape as the last character has nothing to protect and is read as an ordinary character.
bool PatternEndsInWildcard(std::string_view pattern, char wildcard, char escape) {
  if (pattern.empty()) return false;
  // The positions of the unescaped wildcards must be one run reaching the end.
  bool inRun = false;
  bool runEnded = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (escape && c == escape && i + 1 < pattern.size()) {
      if (inRun) runEnded = true;
      ++i;
      continue;
    }
    if (c == wildcard) {
      if (runEnded) return false;
      inRun = true;
    } else if (inRun) {
      runEnded = true;
    }
  }
  return inRun && !runEnded;
}

// Adjusts the operator for exchanged operands, as when 5 < Qty is turned into Qty > 5. The caller
// has to exchange the operands itself. Equality and inequality read the same both ways and are
// left alone.
void MirrorOperator(TExpToken& node) {
  switch (OperatorOf(node.Code)) {
    case opGreater:
      node.Code = opLess;
      node.Text = "<";
      break;
    case opLess:
      node.Code = opGreater;
      node.Text = ">";
      break;
    case opGreaterOrEqual:
      node.Code = opLessOrEqual;
      node.Text = "<=";
      break;
    case opLessOrEqual:
      node.Code = opGreaterOrEqual;
      node.Text = ">=";
      break;
    default:
      break;
  }
}

// Takes ownership of the condition and extends the caller's tree in place. The first condition
// becomes the tree itself; later ones nest to the left, so a, b, c give (a AND b) AND c. A null
// condition changes nothing.
void AppendAndCondition(std::unique_ptr<TExpToken>& variable, std::unique_ptr<TExpToken> condition) {
  if (!condition) return;
  if (!variable) {
    variable = std::move(condition);
    return;
  }
  auto node = std::make_unique<TExpToken>();
  node->Kind = nkBinary;
  node->Code = opAnd;
  node->Text = "AND";
  node->DataType = ftBoolean;
  node->SetValueSize(2);
  // The old root's Parent has to be read before the next line redirects it to the new node.
  node->Parent = variable->Parent;
  variable->Parent = node.get();
  condition->Parent = node.get();
  node->Left = std::move(variable);
  node->Right = std::move(condition);
  variable = std::move(node);
}

// A unary node ends the search in its branch: NOT answers true at once, while a sign hides
// whatever lies under it.
bool ExpressionHasNot(const TExpToken* node) {
  return AnyNode(node, [](const TExpToken& n, bool& searchChildren) {
    if (n.Kind != nkUnary) return false;
    searchChildren = false;
    return OperatorOf(n.Code) == opNot;
  });
}

// Finds columns outside aggregate functions: SUM(Qty) + Price is true because of Price, SUM(Qty)
// alone is false.
bool ExpressionHasBareColumn(const TExpToken* node) {
  return AnyNode(node, [](const TExpToken& n, bool& searchChildren) {
    if (n.Kind == nkFunction && IsAggregateCode(n.Code)) searchChildren = false;
    return n.Kind == nkColumn;
  });
}

bool ExpressionHasConstant(const TExpToken* node) {
  return AnyNode(node, [](const TExpToken& n, bool&) { return n.Kind == nkConstant; });
}

bool ExpressionHasTextSearch(const TExpToken* node) {
  return AnyNode(node, [](const TExpToken& n, bool&) { return IsTextSearchFunction(&n); });
}

// Does not look below nkCompare nodes, so an aggregate there goes unnoticed; a comparison still of
// kind nkBinary is searched.
bool ExpressionHasAggregate(const TExpToken* node) {
  return AnyNode(node, [](const TExpToken& n, bool& searchChildren) {
    if (n.Kind == nkCompare) searchChildren = false;
    return n.Kind == nkFunction && IsAggregateCode(n.Code);
  });
}

bool IsCaseFunction(const TExpToken* node) {
  return node && node->Kind == nkFunction && (node->Code == fnUpper || node->Code == fnLower);
}

// Rebuilds text from the tree rather than from the source, so a prepared tree prints its folded
// constants. A null node gives an empty string, which lets callers pass operands without testing
// them.
std::string ExpressionToText(const TExpToken* node) {
  if (!node) return {};
  auto arg = [&](size_t i) { return ExpressionToText(node->GetArgument(i)); };
  switch (node->Kind) {
    case nkUnary:
      if (OperatorOf(node->Code) == opNot) return node->Text + " " + ExpressionToText(node->Left.get());
      // A sign's own text already holds its operand's (a column name reads "-1"), so the sign alone
      // goes before the operand.
      return std::string(OperatorOf(node->Code) == opNegate ? "-" : "+") + ExpressionToText(node->Left.get());
    case nkBinary:
    case nkCompare:
      return ExpressionToText(node->Left.get()) + " " + node->Text + " " +
             ExpressionToText(node->Right.get());
    case nkExtended: {
      const uint8_t code = OperatorOf(node->Code);
      std::string text = arg(0) + " " + node->Text;
      if (code == opInList || code == opNotInList) {
        text += " (";
        for (size_t i = 1; i < node->ArgumentCount(); ++i) text += (i > 1 ? " , " : "") + arg(i);
        return text + ")";
      }
      if (code == opBetween || code == opNotBetween) return text + " " + arg(1) + " AND " + arg(2);
      for (size_t i = 1; i < node->ArgumentCount(); ++i) text += " " + arg(i);
      return text;
    }
    case nkFunction: {
      std::string inner;
      const uint8_t code = node->Code;
      if (code == fnTrimLeading || code == fnTrimTrailing || code == fnTrimBoth) {
        inner = std::string(code == fnTrimLeading    ? "LEADING"
                            : code == fnTrimTrailing ? "TRAILING"
                                                     : "BOTH") +
                " " + arg(0) + "," + arg(1);
      } else if (code == fnCast) {
        // The target type is not an argument; it is held in the node's own type fields and has to
        // be written out from there.
        inner = arg(0) + "," + SqlTypeName(node->DataType, node->SubType, node->Size, node->Scale);
      } else if (code >= fnExtractYear && code <= fnExtractMSecond) {
        inner = std::string(ExtractPartNames[code - fnExtractYear]) + "," + arg(0);
      } else {
        for (size_t i = 0; i < node->ArgumentCount(); ++i) inner += (i ? "," : "") + arg(i);
      }
      return node->Text + "(" + inner + ")";
    }
    default:
      return node->Text;
  }
}

// Works from the bottom up, so one pass is enough for nested cases: in (TRUE OR a) AND b the left
// side becomes TRUE, and then the whole becomes b, provided b is boolean. It follows Left and
// Right but does not enter Arguments.
void FoldConstantLogic(std::unique_ptr<TExpToken>& node) {
  if (!node) return;
  FoldConstantLogic(node->Left);
  FoldConstantLogic(node->Right);
  if (node->Kind != nkBinary || (node->Code != opAnd && node->Code != opOr) || !node->Left || !node->Right)
    return;
  const bool isOr = node->Code == opOr;
  for (const bool constantLeft : {true, false}) {
    std::unique_ptr<TExpToken>& constant = constantLeft ? node->Left : node->Right;
    std::unique_ptr<TExpToken>& other = constantLeft ? node->Right : node->Left;
    const std::optional<bool> truth = ConstantTruth(constant.get());
    if (!truth) continue;
    // TRUE OR x and FALSE AND x whatever x is; else the other operand, when it is a truth value.
    std::unique_ptr<TExpToken>& kept = *truth == isOr ? constant : other;
    // An operand that is not boolean cannot replace the AND or OR, whose result is a truth value,
    // so the node stays.
    if (kept->DataType != ftBoolean) continue;
    TExpToken* parent = node->Parent;
    // The kept operand belongs to the node about to be replaced, so it is moved out first;
    // assigning to node destroys the old operator together with the dropped operand. The parent
    // was read earlier for the same reason.
    std::unique_ptr<TExpToken> taken = std::move(kept);
    taken->Parent = parent;
    node = std::move(taken);
    return;
  }
}

}  // namespace deziva
