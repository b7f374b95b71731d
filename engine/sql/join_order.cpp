// The join order of the canned path. The walk's tables form a tree: each table joins the walk
// from one table before it (its parent) as a cartesian, inner or left outer join, with the
// conditions between them; an outer join's table and everything joined below it are one outer
// group. Each execution starts from the declared tree and may re-root it at a smaller table
// along its inner joins (the outer groups move with the tables they hang from), so that the
// smallest table drives and every further table is reached through a condition on the tables
// before it, never by a cartesian product of tables that a condition links. A new order is kept
// only when its joins stay as well optimised as the declared ones.

#include <algorithm>
#include <set>

#include "engine/cursor/cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_prepare.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/operators.h"
#include "engine/sql/join_key_map.h"
#include "engine/sql/query_run.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/session.h"

namespace deziva {

namespace {

constexpr const char* JoinOptimizationError = "Internal error: join optimization error";

size_t LevelOf(const std::vector<TQueryLevel>& levels, const TSourceTable* table) {
  for (size_t i = 0; i < levels.size(); ++i)
    if (levels[i].Table == table) return i;
  return levels.size();
}

// Whether the group that starts at level g (an outer start) holds level j.
bool GroupHolds(const std::vector<TQueryLevel>& levels, size_t g, size_t j) {
  return levels[g].OuterStart && g <= j && j <= levels[g].GroupEnd;
}

// Whether level j may join the walk from level i: i comes first, and the two stand in the same
// outer groups (the group j starts aside), so that every group stays one subtree.
bool MayJoinFrom(const std::vector<TQueryLevel>& levels, size_t i, size_t j) {
  if (i >= j) return false;
  for (size_t g = 0; g < j; ++g)
    if (levels[g].OuterStart && GroupHolds(levels, g, i) != GroupHolds(levels, g, j)) return false;
  return true;
}

// An ON part that a table must check itself: it reads several tables and is not a comparison
// whose every operand reads one table at most.
bool IsOwnJoinCondition(const TExpToken& node) {
  std::set<TSourceTable*> tables;
  bool subSelect = false;
  TablesOf(&node, tables, subSelect);
  if (tables.size() < 2) return false;
  if (node.Kind != nkBinary || node.Code < opEqual || node.Code > opLessOrEqual || !node.Left || !node.Right)
    return true;
  for (const TExpToken* side : {node.Left.get(), node.Right.get()}) {
    std::set<TSourceTable*> read;
    TablesOf(side, read, subSelect);
    if (read.size() > 1) return true;
  }
  return false;
}

// "column op constant" over a column of `table` compared with an expression of tables that
// `earlier` accepts, the constant taken from that expression (Outer) before each walk of the
// table; nullptr when the condition is no such comparison. Only numbers, dates and times: their
// comparisons are the same in filters and in expressions.
template <typename TEarlier>
std::unique_ptr<TExpToken> NewJoinFilterNode(const TExpToken& condition, TSourceTable& table,
                                             TEarlier&& earlier, const TExpToken*& outerOut,
                                             int32_t* positionOut = nullptr) {
  if (condition.Kind != nkBinary || condition.Code < opEqual || condition.Code > opLessOrEqual ||
      !condition.Left || !condition.Right)
    return nullptr;
  for (const bool columnLeft : {true, false}) {
    const TExpToken& column = columnLeft ? *condition.Left : *condition.Right;
    const TExpToken& outer = columnLeft ? *condition.Right : *condition.Left;
    if (column.Kind != nkColumn || column.Source != &table) continue;
    if (!IsNumericType(column.DataType) && column.DataType != ftDate && column.DataType != ftTime &&
        column.DataType != ftTimeStamp)
      continue;
    std::set<TSourceTable*> tables;
    bool subSelect = false;
    TablesOf(&outer, tables, subSelect);
    bool before = !tables.empty() && !subSelect;
    for (TSourceTable* t : tables) before = before && earlier(t);
    if (!before) continue;
    TDataCursor& cursor = *table.Cursor;
    auto node = std::make_unique<TExpToken>();
    node->Kind = nkBinary;
    node->Code = condition.Code;
    node->DataType = ftBoolean;
    node->Text = condition.Text;
    std::unique_ptr<TExpToken> columnCopy = CopyExpression(&column);
    columnCopy->FieldNumber = int16_t(cursor.FieldDef(column.FieldNumber).FieldNumber);
    columnCopy->Source = &cursor;
    auto constant = std::make_unique<TExpToken>();
    constant->Kind = nkConstant;
    constant->DataType = column.DataType;
    constant->SubType = column.SubType;
    constant->Scale = column.Scale;
    constant->SetValueSize(column.Size);
    constant->IsNull = true;
    constant->Origin = &outer;
    node->Left = std::move(columnCopy);
    node->Right = std::move(constant);
    if (!columnLeft) MirrorOperator(*node);
    outerOut = &outer;
    if (positionOut != nullptr) *positionOut = column.FieldNumber;
    return node;
  }
  return nullptr;
}

// Whether the tree holds `table` below `top` (or is it).
bool IsBelow(const TJoinTree& joins, const TSourceTable* table, const TSourceTable* top) {
  for (size_t steps = 0; table != nullptr && steps <= joins.size(); ++steps) {
    if (table == top) return true;
    const auto link = joins.find(table);
    table = link == joins.end() ? nullptr : link->second.Parent;
  }
  return false;
}

}  // namespace

void TQueryStatement::BuildJoinTree(TQueryRun& run) {
  const std::vector<TQueryLevel>& levels = run.DeclaredLevels;
  TJoinTree& joins = run.DeclaredJoins;
  joins.clear();
  run.OwnJoinConditions = false;
  if (levels.empty()) return;
  joins[levels.front().Table].Order = 0;
  for (size_t j = 1; j < levels.size(); ++j) {
    TSourceTable* table = levels[j].Table;
    TJoinLink link;
    link.Order = j;
    // Its ON parts, and the WHERE's comparisons of its columns with an inner table's before it.
    std::vector<TExpToken*> parts;
    for (const TQueryRun::TConjunct& conjunct : run.Conjuncts) {
      if (conjunct.JoinTable == table) {
        parts.push_back(conjunct.Node);
        run.OwnJoinConditions = run.OwnJoinConditions || IsOwnJoinCondition(*conjunct.Node);
        continue;
      }
      if (conjunct.JoinTable != nullptr || levels[j].Outer || !IsJoinExpression(*conjunct.Node)) continue;
      const auto* left = static_cast<const TSourceTable*>(conjunct.Node->Left->Source);
      const auto* right = static_cast<const TSourceTable*>(conjunct.Node->Right->Source);
      if (left != table && right != table) continue;
      const size_t other = LevelOf(levels, left == table ? right : left);
      if (other < j && !levels[other].Outer) parts.push_back(conjunct.Node);
    }
    // The parent: the latest table before it that the parts read and that it may join from.
    size_t parent = levels.size();
    for (TExpToken* part : parts) {
      std::set<TSourceTable*> tables;
      bool subSelect = false;
      TablesOf(part, tables, subSelect);
      for (TSourceTable* read : tables) {
        const size_t i = LevelOf(levels, read);
        if (i < levels.size() && MayJoinFrom(levels, i, j) && (parent == levels.size() || i > parent))
          parent = i;
      }
    }
    if (parent == levels.size()) {
      // A cartesian join from the latest table it may join from.
      for (size_t i = j; i-- > 0 && parent == levels.size();)
        if (MayJoinFrom(levels, i, j)) parent = i;
      if (!levels[j].OuterStart) parts.clear();
    }
    if (parent == levels.size()) RaiseExecutionError(JoinOptimizationError);
    link.Parent = levels[parent].Table;
    // WHERE comparisons with another table than the parent stay conditions of the walk.
    if (!levels[j].OuterStart)
      std::erase_if(parts, [&](TExpToken* part) {
        if (IsOwnJoinCondition(*part)) return false;
        std::set<TSourceTable*> tables;
        bool subSelect = false;
        TablesOf(part, tables, subSelect);
        for (TSourceTable* read : tables)
          if (read != table && read != link.Parent) return true;
        return false;
      });
    link.Kind = levels[j].OuterStart ? TJoinKind::Left
                : parts.empty()      ? TJoinKind::Cartesian
                                     : TJoinKind::Inner;
    link.Parts = std::move(parts);
    joins[table] = std::move(link);
  }
  // A WHERE comparison that would join an outer join's table to a second table.
  for (const TQueryRun::TConjunct& conjunct : run.Conjuncts) {
    if (conjunct.JoinTable != nullptr || !IsJoinExpression(*conjunct.Node)) continue;
    const auto* a = static_cast<const TSourceTable*>(conjunct.Node->Left->Source);
    const auto* b = static_cast<const TSourceTable*>(conjunct.Node->Right->Source);
    const size_t ia = LevelOf(levels, a), ib = LevelOf(levels, b);
    if (ia == levels.size() || ib == levels.size()) continue;
    const TSourceTable* lower = ia > ib ? a : b;
    const TSourceTable* upper = ia > ib ? b : a;
    const size_t at = std::max(ia, ib);
    if (!levels[at].OuterStart || joins[lower].Parent == upper || GroupHolds(levels, at, std::min(ia, ib)))
      continue;
    Verifier().RaiseErrorAtToken(*conjunct.Node, "Table correlation name " + lower->CorrelationName +
                                                     " is the target of multiple join conditions in the "
                                                     "WHERE or JOIN clause");
  }
}

uint8_t TQueryStatement::JoinOptimizationLevel(TQueryRun& run) {
  bool any = false, allOptimized = true, noneOptimized = true;
  for (size_t j = 1; j < run.Levels.size(); ++j) {
    TSourceTable& table = *run.Levels[j].Table;
    const auto link = run.Joins.find(&table);
    if (link == run.Joins.end()) RaiseExecutionError(JoinOptimizationError);
    for (const TExpToken* part : link->second.Parts) {
      const TExpToken* outer = nullptr;
      std::unique_ptr<TExpToken> node = NewJoinFilterNode(
          *part, table, [&](const TSourceTable* t) { return LevelOf(run.Levels, t) < j; }, outer);
      const uint8_t level = node ? table.Cursor->FilterOptimizeLevel(*node, false) : FilterUnoptimized;
      any = true;
      allOptimized = allOptimized && level == FilterOptimized;
      noneOptimized = noneOptimized && level == FilterUnoptimized;
    }
  }
  if (!any || allOptimized) return FilterOptimized;
  return noneOptimized ? FilterUnoptimized : FilterPartiallyOptimized;
}

bool TQueryStatement::JoinConditionsValid(const TQueryRun& run) const {
  for (size_t j = 1; j < run.Levels.size(); ++j) {
    const TSourceTable* table = run.Levels[j].Table;
    const auto link = run.Joins.find(table);
    if (link == run.Joins.end()) return false;
    for (const TExpToken* part : link->second.Parts) {
      std::set<TSourceTable*> tables;
      bool subSelect = false;
      TablesOf(part, tables, subSelect);
      for (const TSourceTable* read : tables)
        if (LevelOf(run.Levels, read) > j && !IsBelow(run.Joins, read, table)) return false;
    }
  }
  return true;
}

bool TQueryStatement::HasDriverCandidate(TQueryRun& run, TSourceTable*& candidate) {
  TDataQuery& query = run.Query;
  candidate = nullptr;
  if (query.NoJoinOptimize || run.OwnJoinConditions || run.Levels.size() < 2) return false;
  TSourceTable* driver = run.Levels.front().Table;
  int64_t fewest = 0;
  for (size_t j = 1; j < run.Levels.size(); ++j) {
    TSourceTable* table = run.Levels[j].Table;
    const TJoinLink& link = run.Joins[table];
    if (link.Kind != TJoinKind::Inner || run.Levels[j].Outer) continue;
    if (std::find(query.TriedDrivers.begin(), query.TriedDrivers.end(), table) != query.TriedDrivers.end())
      continue;
    if (query.Kind != TStatementKind::Select) {
      // UPDATE and DELETE keep their target as the driver.
      const TSourceTable* root = table;
      for (size_t steps = 0; steps <= run.Joins.size(); ++steps) {
        const TJoinLink& up = run.Joins[root];
        if (up.Parent == nullptr || up.Kind == TJoinKind::Cartesian) break;
        root = up.Parent;
      }
      if (root == driver) continue;
    }
    const int64_t count = ViewRecordCount(run, *table);
    if (candidate == nullptr || count < fewest) {
      candidate = table;
      fewest = count;
    }
  }
  return candidate != nullptr && fewest < ViewRecordCount(run, *driver);
}

int64_t TQueryStatement::ViewRecordCount(const TQueryRun& run, const TSourceTable& table) const {
  for (const TQueryRun::TTableFilters& placed : run.TableFilters)
    if (placed.Table == &table && placed.Ranged) return placed.Records;
  return table.Cursor->GetRecordCount();
}

void TQueryStatement::RerootJoinTree(TQueryRun& run, TJoinKind kind, TSourceTable& table) {
  const auto found = run.Joins.find(&table);
  if (found == run.Joins.end()) RaiseExecutionError(JoinOptimizationError);
  if (found->second.Parent == nullptr || found->second.Kind != kind) return;
  TSourceTable& parent = *found->second.Parent;
  if (IsBelow(run.Joins, &parent, &table)) RaiseExecutionError(JoinOptimizationError);
  RerootJoinTree(run, kind, parent);
  const auto above = run.Joins.find(&parent);
  if (above == run.Joins.end()) RaiseExecutionError(JoinOptimizationError);
  TJoinLink& own = run.Joins[&table];
  TJoinLink& former = above->second;
  const TJoinLink outside = former;
  // The join turns round: the former parent joins from the table, its comparisons mirrored, as
  // the first of the table's joins; the table takes the former parent's place.
  former.Parent = &table;
  former.Kind = own.Kind;
  former.Parts = own.Parts;
  former.Mirrored = own.Mirrored;
  former.MirrorConditions();
  former.Order = own.Order;
  own.Parent = outside.Parent;
  own.Kind = outside.Kind;
  own.Parts = outside.Parts;
  own.Mirrored = outside.Mirrored;
  own.Order = outside.Order;
}

void TQueryStatement::MakeSmallestDriver(TQueryRun& run, TSourceTable& candidate) {
  run.SavedJoins = run.Joins;
  run.SavedLevels = run.Levels;
  run.Query.TriedDrivers.push_back(&candidate);
  RerootJoinTree(run, TJoinKind::Inner, candidate);
  // The walk in tree order: each table after its parent, the tables joined to one parent in
  // their order; every outer join's group is the subtree of its table.
  std::map<const TSourceTable*, std::vector<TSourceTable*>> below;
  TSourceTable* root = nullptr;
  for (const TQueryLevel& level : run.Levels) {
    const TJoinLink& link = run.Joins[level.Table];
    if (link.Parent == nullptr) {
      if (root != nullptr) RaiseExecutionError(JoinOptimizationError);
      root = level.Table;
    } else {
      below[link.Parent].push_back(level.Table);
    }
  }
  if (root == nullptr) RaiseExecutionError(JoinOptimizationError);
  for (auto& [parent, tables] : below)
    std::sort(tables.begin(), tables.end(), [&](const TSourceTable* a, const TSourceTable* b) {
      return run.Joins[a].Order < run.Joins[b].Order;
    });
  std::vector<TQueryLevel> levels;
  std::vector<size_t> outerStarts;
  const auto visit = [&](auto&& self, TSourceTable* table, bool outer) -> void {
    if (levels.size() >= run.Levels.size()) RaiseExecutionError(JoinOptimizationError);
    TQueryLevel level;
    level.Table = table;
    const size_t at = levels.size();
    level.OuterStart = run.Joins[table].Kind == TJoinKind::Left;
    level.Outer = outer || level.OuterStart;
    levels.push_back(std::move(level));
    for (TSourceTable* next : below[table]) self(self, next, levels[at].Outer);
    levels[at].GroupEnd = levels[at].OuterStart ? levels.size() - 1 : 0;
  };
  visit(visit, root, false);
  if (levels.size() != run.Levels.size()) RaiseExecutionError(JoinOptimizationError);
  run.Levels = std::move(levels);
}

void TQueryStatement::RestoreDriver(TQueryRun& run) {
  run.Joins = run.SavedJoins;
  run.Levels = run.SavedLevels;
}

std::string TQueryStatement::JoinTreeText(const TQueryRun& run) const {
  const std::vector<TQueryLevel>& levels = run.Levels;
  std::string text = "The driver table is " + TableText(*levels.front().Table);
  const auto partText = [](const TExpToken* part, bool mirrored) {
    if (!mirrored || part->Kind != nkBinary || part->Code < opEqual || part->Code > opLessOrEqual)
      return ExpressionToText(part);
    std::unique_ptr<TExpToken> copy = CopyExpression(part);
    MirrorComparison(*copy);
    return ExpressionToText(copy.get());
  };
  for (const TQueryLevel& from : levels) {
    for (const TQueryLevel& to : levels) {
      const auto link = run.Joins.find(to.Table);
      if (link == run.Joins.end() || link->second.Parent != from.Table) continue;
      const TJoinLink& join = link->second;
      std::string condition;
      for (const TExpToken* part : join.Parts)
        condition += (condition.empty() ? "" : " AND ") + partText(part, join.Mirrored);
      if (join.Kind != TJoinKind::Cartesian && condition.empty()) continue;
      text += "\r\n\r\nThe " + from.Table->TableName + " table (" + from.Table->CorrelationName +
              ") is joined to " + TableText(*to.Table) + " with ";
      if (join.Kind == TJoinKind::Cartesian)
        text += "a CARTESIAN JOIN";
      else
        text += std::string("the ") + (join.Kind == TJoinKind::Left ? "LEFT OUTER JOIN" : "INNER JOIN") +
                " expression:\r\n\r\n" + condition;
    }
  }
  return text;
}

void TQueryStatement::OrderJoins(TQueryRun& run) {
  TDataQuery& query = run.Query;
  run.Joins = run.DeclaredJoins;
  if (run.Levels.size() < 2) return;
  const uint8_t before = JoinOptimizationLevel(run);
  // A heading, its underline and the tree of the walk's order.
  const auto planTree = [&](const std::string& heading) {
    Plan(heading);
    Plan(std::string(heading.size(), '-'));
    Plan("");
    Plan(JoinTreeText(run));
    Plan("");
  };
  if (FPlanWanted) {
    planTree("Join Ordering");
    if (!query.NoJoinOptimize) {
      Plan("Optimizer will attempt to re-order the joins to a more optimal order");
      Plan(
          "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave the "
          "joins in their declared order");
      Plan("");
    }
  }
  query.TriedDrivers.clear();
  bool kept = false;
  for (size_t round = 0; round < run.Levels.size() && !kept; ++round) {
    TSourceTable* candidate = nullptr;
    if (!HasDriverCandidate(run, candidate)) continue;
    MakeSmallestDriver(run, *candidate);
    const uint8_t after = JoinOptimizationLevel(run);
    const bool fell = (before == FilterOptimized && after != FilterOptimized) ||
                      (before == FilterPartiallyOptimized && after == FilterUnoptimized);
    if (!fell && JoinConditionsValid(run))
      kept = true;
    else
      RestoreDriver(run);
  }
  if (!FPlanWanted) return;
  if (kept) {
    planTree("Optimized Join Ordering");
  } else if (query.TriedDrivers.empty() && query.NoJoinOptimize) {
    Plan(
        "The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE "
        "clause");
    Plan("");
  } else {
    Plan("The joins are already in optimal order and cannot be optimized any further");
    Plan("");
  }
}

// A comparison of a column of a level's table with an expression over earlier levels becomes a
// filter of that table's cursor, refreshed for every row of the earlier levels, when an index
// answers it.
void TQueryStatement::PlaceJoinFilters(TQueryRun& run) {
  const bool costs = run.Query.JoinOptimizeCosts;
  if (FPlanWanted && run.Levels.size() > 1 && run.Query.Kind == TStatementKind::Select) {
    Plan("Join Execution");
    Plan("--------------");
    Plan("");
    if (costs) {
      Plan("Costs ARE being taken into account when executing this join");
      Plan(
          "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
          "stop "
          "considering costs when optimizing this join");
    } else {
      Plan("Costs ARE NOT being taken into account when executing this join");
      Plan(
          "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
          "consider "
          "costs when optimizing this join");
    }
    Plan("");
  }
  // The driver's walk, which runs once (an inner table's runs for every earlier row, where a lock
  // for each walk would cost more than the misses it saves). An INSERT's source fills its result
  // table before any row goes in, as a SELECT does.
  const bool selecting = FKind == TStatementKind::Select || FKind == TStatementKind::Insert;
  if (!run.Levels.empty())
    run.Levels.front().BatchScan = selecting && !run.Levels.front().Table->Cursor->IsRemote();
  for (size_t at = 1; at < run.Levels.size(); ++at) {
    TQueryLevel& level = run.Levels[at];
    TSourceTable& table = *level.Table;
    TDataCursor& cursor = *table.Cursor;
    for (TExpToken* condition : level.Conditions) {
      const TExpToken* outer = nullptr;
      int32_t position = 0;
      std::unique_ptr<TExpToken> node = NewJoinFilterNode(
          *condition, table, [&](const TSourceTable* t) { return LevelOf(run.Levels, t) < at; }, outer,
          &position);
      if (!node) continue;
      const uint8_t optimizeLevel = cursor.FilterOptimizeLevel(*node, costs);
      if (optimizeLevel == FilterUnoptimized) continue;
      const auto planCondition = [&](int64_t cost) {
        if (!FPlanWanted) return;
        Plan("The expression:");
        Plan("");
        Plan(ExpressionToText(condition));
        Plan("");
        std::string outcome = "is " + std::string(OptimizationLevelName(optimizeLevel));
        if (costs)
          outcome += " and is estimated to cost " + std::to_string(cost) + " bytes per candidate row";
        Plan(outcome);
        Plan("");
      };
      // An equality on the leading field of an index: each walk reads that key's records through
      // the index, with no bitmap to build for every row of the tables before it.
      const int16_t number = node->Left->FieldNumber;
      const int index = condition->Code == opEqual && !level.Probe
                            ? cursor.FindIndexForFields(std::span<const int16_t>(&number, 1), false, false)
                            : -1;
      if (index >= 0) {
        level.Probe = true;
        level.ProbeIndex = uint8_t(index);
        level.ProbeField = position;
        level.ProbeValue = CopyExpression(outer);
        level.ProbeRecord.assign(cursor.RecordSize(), 0);
        PlaceKeyIndex(&cursor, index);
        PlaceProbeRange(run, at);
        planCondition(node->EstimatedCost);
        continue;
      }
      if (cursor.FilterCount() + 1 >= MaxCursorFilters) continue;
      TFilterOptions options;
      options.EstimateCosts = costs;
      TFilter* filter = cursor.AddFilter(std::nullopt, node.release(), true, nullptr, options);
      FFilters.emplace_back(&cursor, filter);
      level.JoinFilters.push_back({filter, outer, CopyExpression(outer)});
      planCondition(filter->Expression()->EstimatedCost);
    }
    if (!level.Probe && level.JoinFilters.empty()) PlaceKeyMap(run, at);
    // A SELECT's (or an INSERT source's) probes of a local table whose view no join filter
    // changes: what a key found stays the same within the execution.
    if (level.Probe && level.JoinFilters.empty() && selecting && !cursor.IsRemote() &&
        !cursor.HasActiveCallbackFilter())
      level.ProbeCache = std::make_shared<TProbeCache>(FWalkMemory);
    // Such probes go a batch of the level before at a time where that level reads in batches: a
    // driver that scans or reads a range in batches, or a probe (whose walks read their keys'
    // records in batches).
    const TQueryLevel& before = run.Levels[at - 1];
    level.BatchProbe = level.ProbeCache && (at == 1 ? before.BatchScan : before.Probe);
    // The table's own join conditions are checked on each of its records as it is read.
    if (FPlanWanted)
      for (const TExpToken* condition : level.Conditions) {
        if (!IsOwnJoinCondition(*condition)) continue;
        Plan("The expression:");
        Plan("");
        Plan(ExpressionToText(condition));
        Plan("");
        Plan("is UN-OPTIMIZED");
        Plan("");
      }
  }
}

// A level that no index or join filter narrows reads the records of each earlier row's value from
// a key map of its view, when an equality of one of its columns with the earlier levels orders
// alike on both sides. Its view is the same for every walk: no join filter refreshes it.
void TQueryStatement::PlaceKeyMap(TQueryRun& run, size_t at) {
  TQueryLevel& level = run.Levels[at];
  TSourceTable& table = *level.Table;
  for (const TExpToken* condition : level.Conditions) {
    if (condition->Kind != nkBinary || condition->Code != opEqual || !condition->Left || !condition->Right ||
        condition->CaseInsensitive)
      continue;
    for (const bool columnLeft : {true, false}) {
      const TExpToken& column = columnLeft ? *condition->Left : *condition->Right;
      const TExpToken& value = columnLeft ? *condition->Right : *condition->Left;
      if (column.Kind != nkColumn || column.Source != &table || !TJoinKeyMap::Answers(column, value))
        continue;
      std::set<TSourceTable*> tables;
      bool subSelect = false;
      TablesOf(&value, tables, subSelect);
      bool before = !tables.empty() && !subSelect;
      for (TSourceTable* t : tables) before = before && LevelOf(run.Levels, t) < at;
      if (!before) continue;
      level.KeyMap = std::make_shared<TJoinKeyMap>(table, column, value, FWalkMemory);
      return;
    }
  }
}

// A probe's walk ends where the WHERE bounds the index's second field: a part of this table that
// compares that field with a value of no table ("field >= value", "field < value", "field =
// value") keeps the walk between the key's records of the lower and the upper bound. The walk
// still reads them in the index's order, and the conditions still check each, so only records
// that no row could take are left out. Not inside an outer group, whose WHERE parts are checked
// on the joined row after the group's match is known.
void TQueryStatement::PlaceProbeRange(TQueryRun& run, size_t at) {
  TQueryLevel& level = run.Levels[at];
  if (level.Outer) return;
  TSourceTable& table = *level.Table;
  TDataCursor& cursor = *table.Cursor;
  if (cursor.IsRemote()) return;
  const TIndexDescriptor& desc = cursor.IndexDescAt(level.ProbeIndex);
  const uint16_t number = desc.GetFieldNumber(1);
  if (number == 0 || desc.GetFlag(index_desc_offset::FieldDescending + 1) != 0 ||
      desc.GetFlag(index_desc_offset::Descending) != 0)
    return;
  TEvalContext context;
  context.Columns = this;
  context.LocaleId = cursor.LocaleID();
  context.Hooks = &FDatabase.Session().Hooks();
  for (const TQueryRun::TConjunct& conjunct : run.Conjuncts) {
    TExpToken* node = conjunct.Node;
    if (conjunct.OuterTable >= 0 || node->Kind != nkBinary || node->Code < opEqual ||
        node->Code > opLessOrEqual || node->Code == opNotEqual || !node->Left || !node->Right)
      continue;
    for (const bool columnLeft : {true, false}) {
      const TExpToken& column = columnLeft ? *node->Left : *node->Right;
      TExpToken* value = columnLeft ? node->Right.get() : node->Left.get();
      if (column.Kind != nkColumn || column.Source != &table ||
          cursor.TableFieldDef(column.FieldNumber).FieldNumber != number)
        continue;
      std::set<TSourceTable*> tables;
      bool subSelect = false;
      TablesOf(value, tables, subSelect);
      if (!tables.empty() || subSelect) continue;
      // The operator as read with the column on the left.
      uint8_t op = node->Code;
      if (!columnLeft) {
        if (op == opGreater)
          op = opLess;
        else if (op == opLess)
          op = opGreater;
        else if (op == opGreaterOrEqual)
          op = opLessOrEqual;
        else if (op == opLessOrEqual)
          op = opGreaterOrEqual;
      }
      const bool low = op == opEqual || op == opGreater || op == opGreaterOrEqual;
      const bool high = op == opEqual || op == opLess || op == opLessOrEqual;
      if ((!low || level.ProbeHasLow) && (!high || level.ProbeHasHigh)) break;
      EvaluateExpression(*value, context);
      std::vector<uint8_t> bound(cursor.RecordSize(), 0);
      if (!PutKeyValue(cursor, column.FieldNumber, *value, bound)) break;
      level.ProbeRangeField = column.FieldNumber;
      if ((!low || !level.ProbeHasLow) && (!high || !level.ProbeHasHigh))
        level.ProbeRangeParts.push_back(node);
      if (low && !level.ProbeHasLow) {
        level.ProbeHasLow = true;
        level.ProbeLow = bound;
      }
      if (high && !level.ProbeHasHigh) {
        level.ProbeHasHigh = true;
        level.ProbeHigh = std::move(bound);
      }
      break;
    }
  }
}

}  // namespace deziva
