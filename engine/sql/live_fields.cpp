// A live result's field list: the select list laid over the table's own cursor. A plain column
// is a copy of its table field (same record offset, so what is written through it is written to
// the table) under its result name; an expression is a computed field behind the stored record,
// evaluated by the cursor from the record's own fields each time it reads one. The statement
// owns the expressions; the cursor goes with the statement's tables, so it never outlives them.

#include <algorithm>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/name_compare.h"
#include "engine/sql/query_run.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/field_types.h"

namespace deziva {

void TQueryStatement::DefineLiveFields(TSourceTable& table) {
  TDataQuery& query = Query();
  FLiveFields = false;
  if (query.SelectStar) return;
  TDataCursor& cursor = *table.Cursor;
  struct TItem {
    std::string Name;
    int32_t TableField = 0;         // a plain column: its position in the table
    TExpToken* Computed = nullptr;  // else its expression
  };
  std::vector<TItem> items;
  for (const auto& field : query.ResultFields) {
    TExpToken& node = *field->Expression;
    if (node.Kind == nkColumn && node.ColumnName == "*") {
      for (int32_t i = 1; i <= cursor.FieldCount(); ++i)
        items.push_back({cursor.FieldDefByNumber(i).Name, i});
      continue;
    }
    std::string name = field->ResultName.empty() ? "Expression" : field->ResultName;
    if (node.Kind == nkColumn)
      items.push_back({std::move(name), node.FieldNumber});
    else
      items.push_back({std::move(name), 0, &node});
  }
  // Names repeated in the result get a number, as the result's columns do.
  TDataQuery::TUniqueNames names;
  for (auto& column : items) column.Name = names.Unique(std::move(column.Name));

  std::vector<TFieldDesc> fields;
  fields.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const TItem& item = items[i];
    TFieldDesc field;
    if (item.Computed == nullptr) {
      // The origin (table, column, database) comes with the table field's copy.
      field = cursor.FieldDefByNumber(item.TableField);
    } else {
      const TExpToken& node = *item.Computed;
      TypeFieldFromExpression(node, field);
      field.Computed = true;
    }
    field.FieldNumber = int32_t(i + 1);
    field.Name = item.Name.substr(0, 60);
    fields.push_back(std::move(field));
  }
  cursor.SetFieldDefinitions(fields);
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].Computed != nullptr) cursor.SetComputedExpression(int32_t(i + 1), items[i].Computed);
  table.Record.assign(cursor.RecordSize(), 0);
  FLiveFields = true;
}

}  // namespace deziva
