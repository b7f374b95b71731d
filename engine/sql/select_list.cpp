// The checks of a verified select list that hold for live and canned results alike: "*" takes no
// alias, at most 1024 columns, no column wider than 512, no bare NULL column, and an IN sub-select
// gives one column.

#include <string>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/name_compare.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/field_types.h"

namespace deziva {

namespace {

constexpr size_t MaxSelectColumns = 1024;
// The widest string, bytes or varbytes a select column holds; an empty string takes all of it.
constexpr int32_t MaxSelectFieldSize = 512;

bool IsStar(const TExpToken& node) {
  return node.Kind == nkColumn && node.ColumnName == "*";
}

// The columns a "*" stands for: the fields of every source table, or of the one it names.
size_t StarWidth(const TDataQuery& query, const TExpToken& star) {
  size_t width = 0;
  for (const auto& table : query.SourceTables) {
    if (!table->Cursor) continue;
    if (!star.TableName.empty() && !SameNameNoCase(star.TableName, table->CorrelationName)) continue;
    width += size_t(table->Cursor->FieldCount());
  }
  return width;
}

}  // namespace

void TQueryStatement::CheckSelectList(const TDataQuery& query) {
  const TExpressionVerifier& verifier = Verifier();
  size_t count = 0;
  for (const auto& field : query.ResultFields) {
    const TExpToken& node = *field->Expression;
    if (IsStar(node)) {
      if (field->Alias)
        verifier.RaiseError(field->Alias->Line, field->Alias->Column,
                            "Invalid use of column correlation name " + field->Alias->ColumnName);
      count += StarWidth(query, node);
    } else {
      ++count;
    }
    if (count > MaxSelectColumns)
      verifier.RaiseError(node.Line, node.Column,
                          "Maximum number of columns (" + std::to_string(MaxSelectColumns) + ") exceeded");
    // An IN compares its operand with one column: a second would be ignored.
    if (query.SubQueryKind == sqInSelect && query.SetOperation == 0 && count > 1)
      verifier.RaiseError(node.Line, node.Column,
                          "The number of columns in an IN sub-query cannot be more than 1");
    if (IsStar(node)) continue;
    if (node.Kind == nkConstant && node.DataType == ftNull)
      verifier.RaiseError(node.Line, node.Column, "Invalid column expression");
    const bool text = node.DataType == ftString;
    const bool bytes = node.DataType == ftBytes || node.DataType == ftVarBytes;
    if ((text && node.Size - 1 > MaxSelectFieldSize) || (bytes && node.Size > MaxSelectFieldSize))
      verifier.RaiseError(node.Line, node.Column,
                          "Maximum field size (" + std::to_string(MaxSelectFieldSize) +
                              ") exceeded for column expression " + field->SourceText);
  }
}

}  // namespace deziva
