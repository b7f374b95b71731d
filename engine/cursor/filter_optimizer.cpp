// The filter optimizer: how far the table's indexes answer each node of a condition (its level),
// with estimation the records a node matches and the bytes it reads, and the order of the terms of
// AND chains (the preferred term first, so that the others read only what it accepted).

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/cursor/cursor.h"
#include "engine/cursor/filter_terms.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

// The range test relies on the comparison codes being contiguous from opEqual to opLessOrEqual. A
// code placed between them would count as a comparison.
bool IsComparisonOp(uint8_t code) {
  return code >= opEqual && code <= opLessOrEqual;
}

}  // namespace

// A plain column qualifies for any condition, a case function around a column only for a
// case-insensitive one. The result is the column itself, so callers detect the function by
// comparing it with the node they passed in, and then ask for a case-insensitive index.
const TExpToken* FilterColumnSide(const TExpToken* node, bool caseInsensitive) {
  if (node == nullptr) return nullptr;
  if (node->Kind == nkColumn) return node;
  if (caseInsensitive && IsCaseFunctionOfColumn(node)) return node->GetArgument(0);
  return nullptr;
}

// The type must match exactly, since ComparisonBitmap copies the constant's bytes as a value of
// the column: a text constant against a Boolean column is refused and the records are tested
// instead. Null passes whatever its type, as it becomes the null key.
bool IsKeyConstant(const TExpToken* constant, const TExpToken& column) {
  if (constant == nullptr || constant->Kind != nkConstant) return false;
  return constant->IsNull || constant->DataType == ftNull || constant->DataType == column.DataType;
}

// Besides the bare search call, only "= True" and "<> False" mean the same as the search. "=
// False" and "<> True" ask for the complement, which the full-text index does not answer directly,
// so they give null and end in a record scan.
const TExpToken* IndexedTextSearch(const TExpToken& node) {
  if (IsTextSearchFunction(&node)) return &node;
  if (node.Kind != nkBinary || (node.Code != opEqual && node.Code != opNotEqual)) return nullptr;
  if (!IsTextSearchFunction(node.Left.get())) return nullptr;
  const TExpToken* constant = node.Right.get();
  if (constant == nullptr || constant->Kind != nkConstant || constant->IsNull ||
      constant->DataType != ftBoolean)
    return nullptr;
  const bool truth = NodeValueAs<uint16_t>(*constant) != 0;
  return truth == (node.Code == opEqual) ? node.Left.get() : nullptr;
}

// Partial on either side, or one side optimized and the other not, gives partial: the index side
// still narrows what the other has to read.
uint8_t TDataCursor::CombineAndLevels(uint8_t a, uint8_t b) {
  if (a == FilterOptimized && b == FilterOptimized) return FilterOptimized;
  if (a == FilterUnoptimized && b == FilterUnoptimized) return FilterUnoptimized;
  return FilterPartiallyOptimized;
}

// An OR is only as good as its worse side, because records that only that side accepts have to be
// found too. The minimum needs the level constants to ascend from unoptimized to optimized.
uint8_t TDataCursor::CombineOrLevels(uint8_t a, uint8_t b) {
  return std::min(a, b);
}

// Works bottom-up and stores the level, and with estimation the count and cost, in each node it
// visits; EvaluateFilterNode later chooses between index and scan by that level. Without
// estimation the count and cost fields are left untouched, so they must not be read then.
uint8_t TDataCursor::FilterOptimizeLevel(TExpToken& node, bool estimate) {
  const int64_t records = std::max(GetPhysicalRecordCount(), 0);
  const int64_t recordSize = FTable != nullptr ? int64_t(DataFile().Header().RecordSize) : 0;
  if (!ExpressionHasColumn(&node)) {
    node.OptimizeLevel = FilterOptimized;
    if (estimate) {
      node.EstimatedCount = int32_t(records);
      node.EstimatedCost = records * recordSize;
    }
    return node.OptimizeLevel;
  }
  // The index choices below change the cursor's current index. Each recursion level restores it on
  // return, so estimating leaves the cursor's order as it was.
  TKeepIndexScope keeper(*this);
  // The starting point is a full read of the table. Each early break below keeps these values, so
  // a shape that is not recognised counts as unindexed.
  node.OptimizeLevel = FilterUnoptimized;
  if (estimate) {
    node.EstimatedCount = int32_t(records);
    node.EstimatedCost = records * recordSize;
  }
  // The cost of reading `count` keys of the index just made current.
  const auto keyCost = [&](int32_t count) {
    const double factor = IndexCompression() != 0 ? 0.3 : 0.4;
    // For 1000 keys of 20 bytes: 20000 bytes plus 6000 with compression makes 26000, without it
    // 28000. KeySize is that of the current index, so the index has to be selected first.
    const int64_t bytes = int64_t(count) * int64_t(KeySize());
    return bytes + int64_t(std::trunc(double(bytes) * factor));
  };
  const auto selectFor = [&](const TExpToken& column, bool caseInsensitive) {
    return SelectIndexForField(column.FieldNumber, caseInsensitive);
  };

  // Has to come before the switch: "search = True" is also a binary comparison, and would be left
  // unoptimized there because its left side is no column.
  if (const TExpToken* search = IndexedTextSearch(node)) {
    const TExpToken* column = search->GetArgument(1);
    const TExpToken* words = search->GetArgument(0);
    if (column != nullptr && column->Kind == nkColumn && words != nullptr && words->Kind == nkConstant &&
        IsTextIndexFieldNumber(column->FieldNumber)) {
      node.OptimizeLevel = FilterOptimized;
      if (estimate) {
        // The full-text index keeps no counts: such a condition is taken as the cheapest.
        SelectIndex(uint8_t(FullTextIndexSlot));
        // In an AND this demotes the other side whenever that side costs more than zero, so it is
        // tested only on the records the search leaves.
        node.EstimatedCount = 0;
        node.EstimatedCost = 0;
      }
    }
    return node.OptimizeLevel;
  }

  switch (node.Kind) {
    case nkUnary: {
      if (!node.Left) break;
      const uint8_t operand = FilterOptimizeLevel(*node.Left, estimate);
      if (node.Code == opNot) {
        // NOT reaches partial at best, even over a fully optimized operand. An OR containing it is
        // therefore scanned, as EvaluateFilterNode joins two index results only for a fully
        // optimized OR.
        node.OptimizeLevel =
            operand >= FilterPartiallyOptimized ? FilterPartiallyOptimized : FilterUnoptimized;
        if (estimate && node.OptimizeLevel != FilterUnoptimized) {
          node.EstimatedCount = node.Left->EstimatedCount;
          node.EstimatedCost = node.Left->EstimatedCost + int64_t(node.Left->EstimatedCount) * recordSize;
        }
      } else if (node.Code == opNegate || node.Code == opPlusSign) {
        node.OptimizeLevel = operand;
        if (estimate) {
          node.EstimatedCount = node.Left->EstimatedCount;
          node.EstimatedCost = node.Left->EstimatedCost;
        }
      }
      break;
    }
    case nkBinary: {
      if (!node.Left || !node.Right) break;
      if (IsComparisonOp(node.Code)) {
        const TExpToken* column = FilterColumnSide(node.Left.get(), node.CaseInsensitive);
        if (column == nullptr || !IsKeyConstant(node.Right.get(), *column)) break;
        const bool caseFunction = column != node.Left.get();
        if (!selectFor(*column, caseFunction || node.CaseInsensitive)) break;
        node.OptimizeLevel = FilterOptimized;
        if (estimate) {
          node.EstimatedCount = CountConditionMatches(node.Code, *column, 0, node.Right.get());
          node.EstimatedCost = keyCost(node.EstimatedCount);
        }
        break;
      }
      if (node.Code != opAnd && node.Code != opOr) break;
      TExpToken& a = *node.Left;
      TExpToken& b = *node.Right;
      FilterOptimizeLevel(a, estimate);
      FilterOptimizeLevel(b, estimate);
      // Without costs there is nothing to weigh, so no side is demoted and the levels are just
      // combined.
      if (!estimate) {
        node.OptimizeLevel = node.Code == opAnd ? CombineAndLevels(a.OptimizeLevel, b.OptimizeLevel)
                                                : CombineOrLevels(a.OptimizeLevel, b.OptimizeLevel);
        break;
      }
      if (node.Code == opOr) {
        node.OptimizeLevel = CombineOrLevels(a.OptimizeLevel, b.OptimizeLevel);
        if (node.OptimizeLevel != FilterUnoptimized) {
          // Records matching both sides count twice: 300 and 200 give 500 even if 100 overlap. The
          // sum is made in 64 bits and capped, so it cannot wrap.
          node.EstimatedCount =
              int32_t(std::min<int64_t>(int64_t(a.EstimatedCount) + b.EstimatedCount, INT32_MAX));
          node.EstimatedCost = a.EstimatedCost + b.EstimatedCost;
        }
        break;
      }
      // Index work dearer than reading the records the other side leaves is not done.
      const auto demote = [&](TExpToken& dear, const TExpToken& cheap) {
        // Example with 100-byte records: a matches 50 at cost 1400, b costs 28000. Reading a's 50
        // records takes 5000, less than b's index work, so b becomes a scan with count 50 and cost
        // 5000, and the AND costs 6400.
        dear.OptimizeLevel = FilterUnoptimized;
        dear.EstimatedCount = cheap.EstimatedCount;
        dear.EstimatedCost = int64_t(cheap.EstimatedCount) * recordSize;
      };
      // Equal costs are charged once: two unindexed terms over 1000 records of 100 bytes cost
      // 100000 together, as one pass over the records serves both.
      if (a.EstimatedCost == b.EstimatedCost) {
        node.EstimatedCount = std::min(a.EstimatedCount, b.EstimatedCount);
        node.EstimatedCost = a.EstimatedCost;
      } else {
        if (a.EstimatedCost < b.EstimatedCost && int64_t(a.EstimatedCount) * recordSize < b.EstimatedCost) {
          demote(b, a);
        } else if (b.EstimatedCost < a.EstimatedCost &&
                   int64_t(b.EstimatedCount) * recordSize < a.EstimatedCost) {
          demote(a, b);
        }
        node.EstimatedCount = std::min(a.EstimatedCount, b.EstimatedCount);
        node.EstimatedCost = a.EstimatedCost + b.EstimatedCost;
      }
      // Read from the nodes again rather than from the recursive calls' results, since demote may
      // have lowered one side.
      node.OptimizeLevel = CombineAndLevels(a.OptimizeLevel, b.OptimizeLevel);
      break;
    }
    case nkCompare: {
      if (!node.Left || !node.Right) break;
      const TExpToken* column = FilterColumnSide(node.Left.get(), node.CaseInsensitive);
      if (column == nullptr || !IsKeyConstant(node.Right.get(), *column)) break;
      const bool caseFunction = column != node.Left.get();
      if (!selectFor(*column, caseFunction || node.CaseInsensitive)) break;
      // A negated prefix comparison is answered by inverting a key range, so it ranks as partial
      // like NOT, and reading the matched records is added to its cost.
      node.OptimizeLevel =
          node.Code == opNotEqual && node.PartialLength != 0 ? FilterPartiallyOptimized : FilterOptimized;
      if (estimate) {
        node.EstimatedCount = CountConditionMatches(node.Code, *column, node.PartialLength, node.Right.get());
        node.EstimatedCost = keyCost(node.EstimatedCount);
        if (node.OptimizeLevel == FilterPartiallyOptimized)
          node.EstimatedCost += int64_t(node.EstimatedCount) * recordSize;
      }
      break;
    }
    case nkExtended: {
      const bool list = node.Code == opInList || node.Code == opNotInList;
      const bool between = node.Code == opBetween || node.Code == opNotBetween;
      if (!list && !between) break;
      if (between && node.ArgumentCount() != 3) break;
      if (list && node.ArgumentCount() < 2) break;
      const TExpToken* column = FilterColumnSide(node.GetArgument(0), node.CaseInsensitive);
      if (column == nullptr) break;
      // A single value that is no constant, such as another column, yields no key and leaves the
      // whole node to the record test.
      bool constants = true;
      for (size_t i = 1; i < node.ArgumentCount(); ++i)
        constants = constants && IsKeyConstant(node.GetArgument(i), *column);
      if (!constants) break;
      const bool caseFunction = column != node.GetArgument(0);
      if (!selectFor(*column, caseFunction || node.CaseInsensitive)) break;
      node.OptimizeLevel = FilterOptimized;
      if (!estimate) break;
      if (list) {
        int64_t count = 0;
        const uint8_t op = node.Code == opInList ? opEqual : opNotEqual;
        // The counts of the values are added up, so a value listed twice counts twice: 10, 20 and
        // 10 matches give 40.
        for (size_t i = 1; i < node.ArgumentCount(); ++i)
          count += CountConditionMatches(op, *column, 0, node.GetArgument(i));
        node.EstimatedCount = int32_t(std::min<int64_t>(count, INT32_MAX));
      } else {
        // The smaller of the two open ranges stands for the node. With values 1 to 1000, BETWEEN
        // 900 AND 950 compares 101 with 950 and takes 101, though 51 match.
        node.EstimatedCount =
            std::min(CountConditionMatches(opGreaterOrEqual, *column, 0, node.GetArgument(1)),
                     CountConditionMatches(opLessOrEqual, *column, 0, node.GetArgument(2)));
      }
      node.EstimatedCost = keyCost(node.EstimatedCount);
      break;
    }
    default:
      break;
  }
  return node.OptimizeLevel;
}

// ---- conjunction order ----

TExpToken* TDataCursor::PreferredTerm(TExpToken* x, TExpToken* y, bool estimate) {
  if (estimate && x->EstimatedCost != y->EstimatedCost) {
    // A cheaper y without an index does not displace an indexed x. A demoted term's low cost holds
    // only after the other has run: 50 keys of 100 bytes cost 7000, while the demoted side over
    // 80-byte records shows 4000.
    if (y->EstimatedCost < x->EstimatedCost &&
        (y->OptimizeLevel != FilterUnoptimized || x->OptimizeLevel == FilterUnoptimized))
      return y;
    return x;
  }
  // Without differing costs the level decides, and a tie keeps x, so equal terms stay in their
  // written order.
  if (x->OptimizeLevel == FilterUnoptimized && y->OptimizeLevel != FilterUnoptimized) return y;
  if (x->OptimizeLevel == FilterPartiallyOptimized && y->OptimizeLevel == FilterOptimized) return y;
  return x;
}

// Descends through nested ANDs only; an OR or a comparison competes as one term. On the way down
// it sets the parent links and depths, each operand one deeper than its AND, which
// ReorderConjunction compares to decide how to move the winner.
TExpToken* TDataCursor::ConjunctionBestTerm(TExpToken* parent, TExpToken& node, bool estimate) {
  if (node.Kind == nkBinary && node.Code == opAnd && node.Left && node.Right) {
    node.Left->Parent = &node;
    node.Right->Parent = &node;
    node.Left->AndDepth = node.AndDepth + 1;
    node.Right->AndDepth = node.AndDepth + 1;
    TExpToken* left = ConjunctionBestTerm(&node, *node.Left, estimate);
    TExpToken* right = ConjunctionBestTerm(&node, *node.Right, estimate);
    return PreferredTerm(left, right, estimate);
  }
  node.Parent = parent;
  return &node;
}

// Brings the best term to the left, because EvaluateFilterNode runs the left side first and passes
// its records on as candidates. ANDs beneath an OR are not reached, as any node other than an AND
// returns at once.
bool TDataCursor::ReorderConjunction(TExpToken& node, bool estimate) {
  // Iterative over the chain's spine would save stack on very long ANDs; the parser's depth limit
  // bounds the recursion.
  node.AndDepth = 1;
  if (node.Kind != nkBinary || node.Code != opAnd || !node.Left || !node.Right) return false;
  TExpToken* best = nullptr;
  TExpToken* left = ConjunctionBestTerm(&node, *node.Left, estimate);
  TExpToken* right = ConjunctionBestTerm(&node, *node.Right, estimate);
  best = PreferredTerm(left, right, estimate);
  bool moved = false;
  if (best == left) {
    // In (A AND B) AND C with B best, B and C change places and then the operands do, giving B AND
    // (A AND C). If the winner is no deeper than the other side's best, nothing moves here: the
    // recursion into the left side brings it forward.
    if (left->AndDepth > right->AndDepth) {
      SwapExpressionNodes(*left, *right);
      SwapOperands(node);
      moved = true;
    }
  } else {
    moved = true;
    // In A AND (B AND C) with C best, exchanging A and C is enough: C AND (B AND A). Otherwise the
    // whole right side moves to the left, and the recursion orders it within.
    if (right->AndDepth > left->AndDepth) {
      SwapExpressionNodes(*left, *right);
    } else {
      SwapOperands(node);
    }
  }
  // Runs after the exchange, on the operands as they now stand. Both results are stored first,
  // because joining the calls directly with || would skip the right side once the left had moved.
  const bool leftMoved = ReorderConjunction(*node.Left, estimate);
  const bool rightMoved = ReorderConjunction(*node.Right, estimate);
  return moved || leftMoved || rightMoved;
}

}  // namespace deziva
