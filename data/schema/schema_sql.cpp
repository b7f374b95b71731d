/*
 * Turns the table descriptions of the schema into the engine's CREATE TABLE and CREATE INDEX
 * statements. The helpers at the top map types, split the ";"-separated field lists and quote
 * names, and the two statement builders join their results into one line of SQL. The primary key
 * is written inside the table statement, while the other indexes become statements of their own
 * that have to run after it. Nothing is executed here and no state is kept between calls; the
 * functions only return text.
 */
#include "data/schema/schema_sql.h"

#include <cctype>

namespace tvschema {

namespace {

std::string Upper(const std::string& text) {
  std::string result = text;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII letters.
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

std::vector<std::string> SplitFields(const std::string& fields) {
  std::vector<std::string> result;
  std::string current;
  for (char c : fields) {
    if (c == ';') {
      result.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // An empty list gives no entries and a trailing ";" adds none, but an empty part between two
  // separators is kept: "A;;B" gives "A", "" and "B".
  if (!current.empty()) result.push_back(current);
  return result;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (Upper(n) == Upper(name)) return true;
  return false;
}

const char* SqlTypeName(TSchemaType type) {
  switch (type) {
    case TSchemaType::String: return "VARCHAR";
    case TSchemaType::Integer: return "INTEGER";
    case TSchemaType::Boolean: return "BOOLEAN";
    case TSchemaType::Float: return "FLOAT";
    case TSchemaType::Currency: return "MONEY";
    case TSchemaType::Date: return "DATE";
    case TSchemaType::DateTime: return "TIMESTAMP";
    case TSchemaType::AutoInc: return "AUTOINC";
    case TSchemaType::Blob: return "BLOB";
    case TSchemaType::Memo: return "MEMO";
  }
  // Reached only by a value outside the enumeration, as the switch covers each type.
  return "";
}

// The default texts of booleans are written in capitals, as SQL keywords.
std::string SqlDefault(const TSchemaField& field) {
  return field.Type == TSchemaType::Boolean ? Upper(field.Default) : field.Default;
}

// Keeps the order of Fields and matches DescFields without regard to case: Fields "Name;Start
// Time" with DescFields "start time" gives Name, "Start Time" DESC.
std::string IndexFieldList(const TSchemaIndex& index) {
  const std::vector<std::string> desc = SplitFields(index.DescFields);
  std::string text;
  for (const std::string& field : SplitFields(index.Fields)) {
    if (!text.empty()) text += ", ";
    text += SqlIndexName(field);
    if (Contains(desc, field)) text += " DESC";
  }
  return text;
}

}  // namespace

std::string SqlColumnName(const std::string& name) {
  // Words that open a table option in a column list, and the name of a function.
  static const char* const keywords[] = {"DESCRIPTION", "LOG", "TEXT", "BLOB", "LOCALE", "ENCRYPTED", "USER"};
  bool quote = name.find(' ') != std::string::npos;
  // The comparison ignores case, so a field called Text is quoted too.
  for (const char* keyword : keywords) quote = quote || Upper(name) == keyword;
  return quote ? "\"" + name + "\"" : name;
}

std::string SqlIndexName(const std::string& name) {
  return name.find(' ') != std::string::npos ? "\"" + name + "\"" : name;
}

std::string SqlText(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    result += c;
    // A quote inside the text is doubled so that it does not end the literal: it's becomes
    // 'it''s'.
    if (c == '\'') result += '\'';
  }
  return result + "'";
}

std::string CreateTableSql(const TSchemaTable& table, const TCreateTableText& options) {
  std::string sql = "CREATE TABLE ";
  if (options.IfNotExists) sql += "IF NOT EXISTS ";
  // New tables take their files' lower-case names.
  sql += table.FileName() + " (";
  bool first = true;
  for (const TSchemaField& field : table.Fields) {
    // Skipped before the comma is written, so leaving out a field, even the first, leaves no stray
    // separator.
    if (options.AtCreation && field.AddedByAlignment) continue;
    if (!first) sql += ", ";
    first = false;
    sql += SqlColumnName(field.Name) + " " + SqlTypeName(field.Type);
    if (field.Type == TSchemaType::String) {
      int size = options.AtCreation ? field.SizeAtCreation() : field.Size;
      // A size given by the caller for this field wins over both sizes of the description.
      if (auto it = options.Sizes.find(field.Name); it != options.Sizes.end()) size = it->second;
      sql += "(" + std::to_string(size) + ")";
    }
    if (field.Required) sql += " NOT NULL";
    // The default goes in unquoted, so a string default must bring its own quotes in the
    // description.
    if (!field.Default.empty()) sql += " DEFAULT " + SqlDefault(field);
  }
  const TSchemaIndex* primary = nullptr;
  for (const TSchemaIndex& index : table.Indexes)
    if (index.Primary && !index.OnRecordId()) primary = &index;
  if (primary != nullptr) {
    sql += std::string(", ") + (primary->NoCase ? "NOCASE " : "") + "PRIMARY KEY (" + IndexFieldList(*primary) + ") ";
  } else {
    // The comma is still needed without a key, to part the last column from the table options that
    // follow.
    sql += ", ";
  }
  if (!table.Description.empty()) sql += "DESCRIPTION " + SqlText(table.Description) + " ";
  sql += "USER MAJOR VERSION 1";
  if (table.UserMinorVersion != 0) sql += " USER MINOR VERSION " + std::to_string(table.UserMinorVersion);
  // Written whenever a value is set, even 0, whereas a minor version of 0 is left out above.
  if (options.LastAutoIncValue) sql += " LAST AUTOINC " + std::to_string(*options.LastAutoIncValue);
  return sql + ")";
}

std::string CreateIndexSql(const TSchemaTable& table, const TSchemaIndex& index, bool ifNotExists) {
  std::string sql = "CREATE ";
  if (index.Unique) sql += "UNIQUE ";
  if (index.NoCase) sql += "NOCASE ";
  sql += "INDEX ";
  if (ifNotExists) sql += "IF NOT EXISTS ";
  sql += SqlIndexName(index.Name) + " ON " + table.Name + " (" + IndexFieldList(index) + ")";
  if (index.CompressFull) sql += " COMPRESS FULL";
  return sql;
}

std::vector<std::string> CreateTableAndIndexesSql(const TSchemaTable& table, const TCreateTableText& options) {
  std::vector<std::string> statements{CreateTableSql(table, options)};
  // The primary index is passed over because the table statement already deals with it.
  for (const TSchemaIndex& index : table.Indexes)
    if (!index.Primary) statements.push_back(CreateIndexSql(table, index, options.IfNotExists));
  return statements;
}

}  // namespace tvschema
