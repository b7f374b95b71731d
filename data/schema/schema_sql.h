#pragma once
// The SQL texts generated from the database description: CREATE TABLE and CREATE INDEX statements
// in the engine's dialect. The upgrade steps and the index rebuild run these, so their tables and
// indexes are the description's by construction.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/schema/schema.h"

namespace tvschema {

struct TCreateTableText {
  bool IfNotExists = true;
  // Leave out the fields that alignment adds and take the sizes tables are made with.
  bool AtCreation = false;
  // The LAST AUTOINC clause (none when nullopt).
  std::optional<int32_t> LastAutoIncValue;
  // String sizes that differ from the description, by field name.
  std::map<std::string, int> Sizes;
};

// One CREATE TABLE statement with the primary key and the table options; secondary indexes are
// separate statements (CreateIndexSql).
std::string CreateTableSql(const TSchemaTable& table, const TCreateTableText& options = {});
// CREATE [UNIQUE] [NOCASE] INDEX [IF NOT EXISTS] of one secondary index.
std::string CreateIndexSql(const TSchemaTable& table, const TSchemaIndex& index, bool ifNotExists = true);
// CREATE TABLE followed by the CREATE INDEX statements of its secondary indexes.
std::vector<std::string> CreateTableAndIndexesSql(const TSchemaTable& table, const TCreateTableText& options = {});

// A name as SQL text: quoted where the engine would read it as a keyword or it holds a blank.
std::string SqlColumnName(const std::string& name);
std::string SqlIndexName(const std::string& name);
// A text literal with its single quotes doubled.
std::string SqlText(const std::string& text);

}  // namespace tvschema
