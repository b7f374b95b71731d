#pragma once
// Preparing verified expression trees for execution, and the tree helpers of the index
// optimisers and query plans.
//
// PrepareExpression copies a verified tree into an execution tree in which every column-free
// sub-expression has been computed once and replaced by a constant of the type of the operand it
// is compared with; filter patterns ("Sm*") and LIKE prefix patterns ('Sm%') become partial
// compares (kind nkCompare with PartialLength); comparisons of UPPER (or LOWER) on both sides
// become case-insensitive. A folded constant never changes what a comparison answers: when a
// value is not exactly a value of the other operand's type (a fraction against an integer column,
// a number outside its range, a timestamp against a date), the constant keeps its own type, which
// the operators compare by value, and is marked Precomputed. So does a boolean beside a number:
// it compares by its truth (TRUE equals 2 and -1), which no number stands in for. A constant whose
// type differs from its column's is therefore no index key.
//
// Every node of a prepared tree has its Parent inside the prepared tree, so the verified tree may
// be freed at once. Not thread-safe (one tree, one thread). Errors are those of evaluation
// (expression_evaluator.h) raised while folding.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/expression_evaluator.h"

namespace deziva {

class TExpToken;

struct TPrepareOptions {
  bool NoPartialCompare = true;  // SQL statements: on
  bool CaseInsensitive = false;  // SQL statements: off
};

// A new execution tree (the caller owns it); nullptr for a node kind that prepares to nothing.
// `node` is left unchanged.
std::unique_ptr<TExpToken> PrepareExpression(const TExpToken& node, const TEvalContext& context,
                                             const TPrepareOptions& options);
// A constant holding the value of the column-free `subtree`, converted to the type of `model`
// where that conversion is exact (see above).
std::unique_ptr<TExpToken> ConstantForOperand(const TExpToken& model, const TExpToken& subtree,
                                              const TEvalContext& context);
// True when the unescaped wildcard characters of the pattern form one run at its end, or the
// pattern is wildcards only; false for an empty pattern. escape 0: none.
bool PatternEndsInWildcard(std::string_view pattern, char wildcard, char escape);

// > and < exchange, >= and <= exchange; other operators stay. (SwapOperands, MirrorComparison and
// SwapExpressionNodes are the tree's own, exp_token.h.)
void MirrorOperator(TExpToken& node);
// Stores `condition` in an empty variable, else makes the variable an AND of its old content and
// the condition.
void AppendAndCondition(std::unique_ptr<TExpToken>& variable, std::unique_ptr<TExpToken> condition);

bool ExpressionHasNot(const TExpToken* node);
bool ExpressionHasBareColumn(const TExpToken* node);
bool ExpressionHasConstant(const TExpToken* node);
bool ExpressionHasTextSearch(const TExpToken* node);
bool ExpressionHasAggregate(const TExpToken* node);
// An UPPER or LOWER call (IsCaseFunctionOfColumn and IsTextSearchFunction: exp_token.h).
bool IsCaseFunction(const TExpToken* node);

// Folds the AND and OR nodes of a prepared condition that have a TRUE or FALSE constant operand:
// "x OR FALSE" and "x AND TRUE" become x, "x OR TRUE" becomes TRUE, "x AND FALSE" FALSE, as
// three-valued logic answers them (a NULL constant folds nothing). So a condition on a parameter
// that stands for "any" ("(Id = :p) or (-1 = :q)" with :q not -1) leaves the filter optimizer the
// plain comparison. Only an operand of boolean type takes the node's place. `node` may become
// another node; Parent links stay inside the tree.
void FoldConstantLogic(std::unique_ptr<TExpToken>& node);

// The text of the subtree as plans and messages show it; empty for no node.
std::string ExpressionToText(const TExpToken* node);

}  // namespace deziva
