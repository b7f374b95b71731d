// Plan lines shared by the live and the canned paths: the header of the WHERE block with its
// notes, the outcome of a condition applied as a filter or left to each row, and the result set
// block of a live result. The wording is the one users compare between runs: change none of it.

#include <memory>
#include <string>
#include <string_view>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/operators.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/source_table.h"

namespace deziva {

namespace {

bool HoldsNode(const TExpToken* node, bool (*wanted)(const TExpToken&)) {
  if (node == nullptr) return false;
  if (wanted(*node)) return true;
  if (HoldsNode(node->Left.get(), wanted) || HoldsNode(node->Right.get(), wanted)) return true;
  for (const auto& argument : node->Arguments)
    if (HoldsNode(argument.get(), wanted)) return true;
  return false;
}

bool IsTextSearch(const TExpToken& node) {
  return node.Kind == nkFunction && node.Code == fnTextSearch;
}

bool IsNot(const TExpToken& node) {
  return node.Kind == nkUnary && OperatorOf(node.Code) == opNot;
}

std::string TableOf(const TSourceTable& table) {
  return table.TableName + " table (" + table.CorrelationName + ")";
}

}  // namespace

std::string WrapPlanLine(std::string_view line, size_t width) {
  if (line.size() <= width) return std::string(line);
  std::string wrapped;
  size_t start = 0;                      // the first character of the piece being made
  size_t lastBreak = std::string::npos;  // its last blank, comma or hyphen
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\r' || c == '\n') {
      wrapped.append(line.substr(start, i + 1 - start));
      start = i + 1;
      lastBreak = std::string::npos;
      continue;
    }
    if (i - start >= width && lastBreak != std::string::npos) {
      wrapped.append(line.substr(start, lastBreak + 1 - start));
      wrapped += "\r\n";
      start = lastBreak + 1;
      lastBreak = std::string::npos;
    }
    if (c == ' ' || c == ',' || c == '-') lastBreak = i;
  }
  wrapped.append(line.substr(start));
  return wrapped;
}

void TQueryStatement::Plan(std::string_view line) {
  FPlan.push_back(WrapPlanLine(line));
}

void TQueryStatement::PlanWhereHeader(const TExpToken* condition) {
  Plan("WHERE Clause Execution");
  Plan("----------------------");
  Plan("");
  PlanConditionNotes(condition);
}

void TQueryStatement::PlanConditionNotes(const TExpToken* condition) {
  if (HoldsNode(condition, IsTextSearch)) {
    Plan(
        "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
        "costs");
    Plan("");
  }
  if (HoldsNode(condition, IsNot)) {
    Plan(
        "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
        "need "
        "for an additional record scan to remove deleted records");
    Plan("");
  }
}

void TQueryStatement::PlanFilterApplied(const TSourceTable& table, bool rewritten, uint8_t level,
                                        const TExpToken& filter) {
  // The estimate is made on a copy: the filter itself keeps the levels it was placed with.
  const std::unique_ptr<TExpToken> estimate = CopyExpression(&filter);
  table.Cursor->FilterOptimizeLevel(*estimate, true);
  Plan(std::string(rewritten ? "has been rewritten and is " : "is ") + OptimizationLevelName(level) +
       ", covers " + std::to_string(estimate->EstimatedCount) + " rows or index keys, costs " +
       std::to_string(estimate->EstimatedCost) + " bytes, and will be applied to the " + TableOf(table) +
       " before any joins");
  Plan("");
}

void TQueryStatement::PlanFilterDeferred(const TSourceTable& table, uint8_t level) {
  Plan("is " + std::string(OptimizationLevelName(level)) +
       " and will be applied to each candidate row in the " + TableOf(table) +
       " as the result set is generated");
  Plan("");
}

void TQueryStatement::PlanLiveResultSet(const TSourceTable& table) {
  const TDataCursor& cursor = *table.Cursor;
  Plan("Result Set Generation");
  Plan("---------------------");
  Plan("");
  Plan("Result set will be live");
  Plan("");
  Plan("Result set will consist of one or more rows");
  Plan("");
  if (cursor.IsPhysicalOrder())
    Plan("Result set will be in physical record order for the table " + table.TableName);
  else if (cursor.IndexNumber() > 0)
    Plan("Result set will be ordered by the secondary index " + cursor.IndexName() + " for the table " +
         table.TableName);
  else
    Plan("Result set will be ordered by the primary index for the table " + table.TableName);
  Plan("");
}

}  // namespace deziva
