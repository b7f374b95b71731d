#pragma once
// TSourceTable: one table that a statement reads or writes (FROM, JOIN, INSERT INTO, UPDATE,
// DELETE FROM), as the parser records it: its reference split into database and table name, its
// correlation name, EXCLUSIVE, its number in the statement and the position of its name.
//
// Owned by its TDataQuery (SourceTables); holds a plain reference to that query. Opening, record
// buffers and joins are added by the preparation. Only LastAutoIncValue raises.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/value_resolver.h"

namespace deziva {

class TDataCursor;
class TDataQuery;

// The name of the in-memory database as a reference writes it ("Memory/t", "/Memory/t").
inline constexpr std::string_view MemoryDatabaseName = "Memory";
// The data file's extension, which a reference may carry.
inline constexpr std::string_view SourceTableFileExtension = ".dat";

class TSourceTable final : public IAutoIncSource {
 public:
  explicit TSourceTable(TDataQuery& query);
  ~TSourceTable() override;
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  TDataQuery& Query;
  uint16_t Level = 0;
  uint16_t Number = 0;
  // The reference as written, with "\" read as "/".
  std::string Reference;
  // The database the reference names: its directory, "Memory", or empty for the statement's own.
  std::string DatabaseName;
  std::string TableName;
  std::string CorrelationName;
  bool Exclusive = false;
  int32_t Line = 0;
  int32_t Column = 0;
  // Opened by the preparation: the table's cursor and the record buffer rows are read into.
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<uint8_t> Record;

  // Splits the reference: the table name is the file name without directory and data-file
  // extension; a reference with a directory names that database ("Memory" for the in-memory
  // one). The correlation name, while still empty, becomes the table name.
  void SetTableName(std::string_view reference);
  void SetCorrelationName(std::string_view name) { CorrelationName = name; }

  // A table named by LASTAUTOINC or IDENT_CURRENT: its cursor's last auto-increment value.
  // Raises 11950 when the table has no open cursor.
  int32_t LastAutoIncValue() override;
};

// The two orders of source-table lists (for std::sort; equal keys keep no particular order): by
// position in the statement text, and by level in the join order.
inline bool ByStatementPosition(const TSourceTable* a, const TSourceTable* b) {
  return a->Number < b->Number;
}
inline bool ByJoinLevel(const TSourceTable* a, const TSourceTable* b) {
  return a->Level < b->Level;
}

// 11950 for a LASTAUTOINC or IDENT_CURRENT whose table has no open cursor.
[[noreturn]] void RaiseIllegalAutoIncUse(const TDataQuery& query);

// The table name of a reference: "\" read as "/", without directory and data-file extension.
std::string TableNameOfReference(std::string_view reference);

}  // namespace deziva
