#pragma once
// The one description of a program database: every table with its fields in file order, its
// indexes, its table options and the rows a new database starts with. Creating a database, aligning
// an older one, the CREATE statements of the upgrade steps and the sample builder all read it, so
// that they cannot drift apart.
//
// The description is constant data built on first use; references into it stay valid for the whole
// run. Thread-safe to read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvschema {

enum class TSchemaType { String, Integer, Boolean, Float, Currency, Date, DateTime, AutoInc, Blob, Memo };

struct TSchemaField {
  std::string Name;
  TSchemaType Type = TSchemaType::Integer;
  int Size = 0;  // String only
  bool Required = false;
  std::string Default;  // the engine's default-value text, "" for none
  // Not made with the table: the check and upgrade appends it (new databases included).
  bool AddedByAlignment = false;
  // The String size the table is made with when it differs from Size (alignment widens it).
  int CreatedSize = 0;

  int SizeAtCreation() const { return CreatedSize > 0 ? CreatedSize : Size; }
};

struct TSchemaIndex {
  std::string Name;  // "" for the primary index
  std::string Fields;  // ";"-separated
  bool Primary = false;
  bool Unique = false;
  bool NoCase = false;
  std::string DescFields;  // ";"-separated, the descending fields
  bool CompressFull = false;

  // The engine's own record identifier as primary key: every table has it without being told.
  bool OnRecordId() const { return Primary && Fields == "RecordID"; }
};

// One default row: a value text per field of the row's field list, nullopt for null. Dates are
// written day/month/year, booleans "True"/"False", numbers with "." as decimal separator.
using TSchemaRow = std::vector<std::optional<std::string>>;

enum class TTableGroup { Main, Lookup, Upgrade };

struct TSchemaTable {
  std::string Name;  // as in SQL and in the program; files take the lower-case form
  std::string Description;  // the table description stored in its header
  TTableGroup Group = TTableGroup::Main;
  uint16_t UserMinorVersion = 0;
  int32_t LastAutoIncValue = 0;  // after the default rows
  std::vector<TSchemaField> Fields;
  std::vector<TSchemaIndex> Indexes;  // the primary first, when there is one
  std::vector<std::string> RowFields;  // the fields the default rows give, in order
  std::vector<TSchemaRow> Rows;

  std::string FileName() const;
  const TSchemaField* FindField(const std::string& name) const;  // case-insensitive
  // The fields a table is made with (those alignment adds left out).
  std::vector<TSchemaField> FieldsAtCreation() const;
};

// Every table, in the order of creation: the main tables, then the lookup tables, then Units.
const std::vector<TSchemaTable>& Tables();
// Case-insensitive; nullptr when there is none.
const TSchemaTable* FindTable(const std::string& name);
const TSchemaTable& Table(const std::string& name);  // raises std::out_of_range

// The tables of each creation routine, in their order.
std::vector<const TSchemaTable*> MainTables();
std::vector<const TSchemaTable*> LookupTables();

// The day/month/year text of a default row as the engine's date text "yyyy-mm-dd", by our own
// fixed rule (never the process locale). Raises std::invalid_argument for a malformed text.
std::string DayMonthYearToIsoDate(const std::string& text);
// The days since 1899-12-30 of a day/month/year text.
double DayMonthYearToDateValue(const std::string& text);

}  // namespace tvschema
