/*
 * Turns a table reference into database, table and correlation names, and answers the last
 * auto-increment value from the table's open cursor, raising an error when there is none.
 */
#include "engine/sql/source_table.h"

#include "engine/cursor/cursor.h"
#include "engine/sql/data_query.h"
#include "engine/storage/names.h"

namespace deziva {

TSourceTable::TSourceTable(TDataQuery& query) : Query(query) {}
// Defined here because the header only declares TDataCursor, and destroying its unique_ptr needs
// the complete type.
TSourceTable::~TSourceTable() = default;

std::string TableNameOfReference(std::string_view reference) {
  return TableNameFromFileName(SlashesToBackslashes(reference), SourceTableFileExtension);
}

void TSourceTable::SetTableName(std::string_view reference) {
  const std::string path = SlashesToBackslashes(reference);
  if (path == Reference) return;
  Reference = path;
  TableName = TableNameOfReference(path);
  // A reference without a directory must not keep the database of an earlier one.
  DatabaseName.clear();
  const size_t separator = path.find_last_of(EngineSeparator);
  if (separator != std::string::npos) {
    const std::string directory = path.substr(0, separator);
    if (IsMemoryDatabaseName(directory))
      DatabaseName.assign(MemoryDatabaseName);
    else if (directory.empty())
      DatabaseName.assign(1, EngineSeparator);  // "/t" names a table of the root folder
    else
      DatabaseName = TrimTrailingBackslashes(directory);
  }
  // A name already set stays, even when a later call changes the table.
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void RaiseIllegalAutoIncUse(const TDataQuery& query) {
  query.RaiseExecutionError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
}

int32_t TSourceTable::LastAutoIncValue() {
  if (!Cursor) RaiseIllegalAutoIncUse(Query);
  return Cursor->GetLastAutoIncValue();
}

}  // namespace deziva
