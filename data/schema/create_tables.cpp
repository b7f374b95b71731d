/*
 * Turns the database description into real tables. CreateMainTables and CreateLookupTables each
 * hand a list of descriptions to CreateTables, which drives one table component through the
 * sequence: name the table, test for it, define it, create it, fill it. The fields and indexes
 * come from DefineTable, and default rows travel as optional text that SetValue converts by field
 * type.
 */
#include "data/schema/create_tables.h"

#include <charconv>
#include <stdexcept>

namespace tvschema {

using tvds::TFieldType;

tvds::TFieldType FrameworkType(TSchemaType type) {
  switch (type) {
    case TSchemaType::String: return TFieldType::ftString;
    case TSchemaType::Integer: return TFieldType::ftInteger;
    case TSchemaType::Boolean: return TFieldType::ftBoolean;
    case TSchemaType::Float: return TFieldType::ftFloat;
    case TSchemaType::Currency: return TFieldType::ftCurrency;
    case TSchemaType::Date: return TFieldType::ftDate;
    case TSchemaType::DateTime: return TFieldType::ftDateTime;
    case TSchemaType::AutoInc: return TFieldType::ftAutoInc;
    case TSchemaType::Blob: return TFieldType::ftBlob;
    case TSchemaType::Memo: return TFieldType::ftMemo;
  }
  return TFieldType::ftUnknown;
}

// Clearing both lists first lets one component serve table after table. With atCreation the fields
// added later by alignment are left out, yet every index not on the record id is still defined.
void DefineTable(dezivadb::TDEZIVATable& component, const TSchemaTable& table, bool atCreation) {
  dezivadb::TDEZIVAFieldDefs& fields = component.TableFieldDefs();
  fields.Clear();
  for (const TSchemaField& field : atCreation ? table.FieldsAtCreation() : table.Fields)
    fields.Add(field.Name, FrameworkType(field.Type), field.Type == TSchemaType::String ? field.Size : 0,
               field.Required, field.Default);
  dezivadb::TDEZIVAIndexDefs& indexes = component.IndexDefs();
  indexes.Clear();
  for (const TSchemaIndex& index : table.Indexes) {
    // The component's IndexDefs can therefore be shorter than table.Indexes, so positions in the
    // two lists need not match.
    if (index.OnRecordId()) continue;
    tvds::TIndexOptions options = 0;
    if (index.Primary) options |= tvds::ixPrimary;
    if (index.Unique) options |= tvds::ixUnique;
    if (index.NoCase) options |= tvds::ixCaseInsensitive;
    indexes.Add(index.Name, index.Fields, options, index.DescFields,
                index.CompressFull ? dezivadb::TIndexCompression::icFull : dezivadb::TIndexCompression::icNone);
  }
}

dezivadb::TTableOptions CreateOptions(const TSchemaTable& table) {
  dezivadb::TTableOptions options;
  options.Description = table.Description;
  options.UserMinorVersion = table.UserMinorVersion;
  options.LastAutoIncValue = table.LastAutoIncValue;
  return options;
}

namespace {

// A number of a default row, read without the process locale.
template <typename TNumber>
TNumber ParseNumber(const std::string& text) {
  TNumber value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "25" gives 25, while "25 ", "+25", an empty text or an
  // out-of-range value raises.
  if (error != std::errc() || end != text.data() + text.size())
    throw std::invalid_argument("Invalid number '" + text + "' in a default row");
  return value;
}

// A missing value becomes null, which differs from an empty string. Any Boolean text other than
// "True" or "true" is stored as false.
void SetValue(tvds::TField& field, TSchemaType type, const std::optional<std::string>& value) {
  if (!value) {
    field.Clear();
    return;
  }
  switch (type) {
    case TSchemaType::String:
    case TSchemaType::Memo: field.SetAsString(*value); return;
    case TSchemaType::Integer:
    case TSchemaType::AutoInc: field.SetAsInteger(ParseNumber<int32_t>(*value)); return;
    case TSchemaType::Boolean: field.SetAsBoolean(*value == "True" || *value == "true"); return;
    case TSchemaType::Float:
    case TSchemaType::Currency: field.SetAsFloat(ParseNumber<double>(*value)); return;
    case TSchemaType::Date:
    case TSchemaType::DateTime: field.SetAsDateTime(DayMonthYearToDateValue(*value)); return;
    case TSchemaType::Blob: throw std::invalid_argument("No default rows for BLOB fields");
  }
}

// Runs after CreateTable, since it opens the new table. A row shorter than RowFields leaves its
// remaining fields null, and the closing Close frees the component for the next table.
void AppendDefaultRows(dezivadb::TDEZIVATable& component, const TSchemaTable& table) {
  if (table.Rows.empty()) return;
  component.Open();
  for (const TSchemaRow& row : table.Rows) {
    component.Append();
    for (size_t i = 0; i < table.RowFields.size(); ++i) {
      const TSchemaField* field = table.FindField(table.RowFields[i]);
      if (field == nullptr) throw std::invalid_argument("No field " + table.RowFields[i] + " in " + table.Name);
      SetValue(component.FieldByName(field->Name), field->Type, i < row.size() ? row[i] : std::nullopt);
    }
    component.Post();
  }
  component.Close();
}

void CreateTables(const std::vector<const TSchemaTable*>& tables, const std::string& database,
                  const std::string& sessionName) {
  dezivadb::TDEZIVATable component;
  component.SetSessionName(sessionName);
  component.SetDatabaseName(database);
  component.SetExclusive(true);
  for (const TSchemaTable* table : tables) {
    component.SetTableName(table->FileName());
    // Skipping here also skips the default rows, so rows deleted from an existing lookup table are
    // not put back.
    if (component.Exists()) continue;
    DefineTable(component, *table, true);
    component.CreateTable(CreateOptions(*table));
    AppendDefaultRows(component, *table);
  }
}

}  // namespace

// The Units table belongs to neither this list nor the lookup one, so these two routines do not
// create it.
void CreateMainTables(const std::string& database, const std::string& sessionName) {
  CreateTables(MainTables(), database, sessionName);
}

void CreateLookupTables(const std::string& database, const std::string& sessionName) {
  CreateTables(LookupTables(), database, sessionName);
}

}  // namespace tvschema
