#include "sampledata/sample_builder.h"

#include <cctype>
#include <map>
#include <stdexcept>

#include "data/schema/create_tables.h"
#include "data/schema/schema.h"
#include "dbaccess/table.h"
#include "sampledata/sample_rows.h"

namespace tvsample {

namespace {

using tvds::TVariant;
using tvschema::TSchemaType;

[[noreturn]] void BadDateText(const std::string& text) {
  throw std::invalid_argument("Invalid sample date '" + text + "'");
}

// Reads minDigits to maxDigits digits at position; returns the number.
int ReadNumber(const std::string& text, size_t& position, size_t minDigits, size_t maxDigits) {
  const size_t start = position;
  int value = 0;
  while (position < text.size() && position - start < maxDigits &&
         std::isdigit(static_cast<unsigned char>(text[position])))
    value = value * 10 + (text[position++] - '0');
  if (position - start < minDigits) BadDateText(text);
  return value;
}

void Expect(const std::string& text, size_t& position, const std::string& what) {
  if (text.compare(position, what.size(), what) != 0) BadDateText(text);
  position += what.size();
}

std::map<std::string, const TSampleTable*> ByName(const std::vector<TSampleTable>& tables) {
  std::map<std::string, const TSampleTable*> result;
  for (const TSampleTable& table : tables) result[table.Name] = &table;
  return result;
}

// The value a field is given for a sample value: date texts become dates, the rest goes as it is.
TVariant FieldValue(const tvschema::TSchemaField& field, const TVariant& value) {
  const bool dateField = field.Type == TSchemaType::Date || field.Type == TSchemaType::DateTime;
  if (!dateField || value.Type() != tvds::TVarType::varString) return value;
  return TVariant::FromDate(SampleDateTimeValue(value.AsString()));
}

// One row's values in the table's field order; a column the table does not have is our mistake.
std::vector<std::vector<TVariant>> RecordsOf(const tvschema::TSchemaTable& schema,
                                             const TSampleTable& sample) {
  const std::vector<tvschema::TSchemaField> fields = schema.FieldsAtCreation();
  std::vector<size_t> columnOf(fields.size(), SIZE_MAX);
  for (size_t c = 0; c < sample.Columns.size(); ++c) {
    size_t i = 0;
    while (i < fields.size() && fields[i].Name != sample.Columns[c]) ++i;
    if (i == fields.size()) throw std::logic_error("No field " + sample.Columns[c] + " in " + schema.Name);
    columnOf[i] = c;
  }
  std::vector<std::vector<TVariant>> records;
  records.reserve(sample.Rows.size());
  for (const std::vector<TVariant>& row : sample.Rows) {
    if (row.size() != sample.Columns.size())
      throw std::logic_error("A sample row of " + sample.Name + " is short");
    std::vector<TVariant> record(fields.size(), Null);
    for (size_t i = 0; i < fields.size(); ++i)
      if (columnOf[i] != SIZE_MAX) record[i] = FieldValue(fields[i], row[columnOf[i]]);
    records.push_back(std::move(record));
  }
  return records;
}

void FillTable(dezivadb::TDEZIVATable& component, const std::vector<std::vector<TVariant>>& records) {
  if (records.empty()) return;
  component.Open();
  try {
    for (const std::vector<TVariant>& record : records) component.AppendRecord(record);
  } catch (...) {
    // The append's error is the one to report, not a close that fails after it.
    try {
      component.Close();
    } catch (...) {
    }
    throw;
  }
  component.Close();
}

// Creates and fills the missing tables; each name goes into created before its creation starts,
// since a creation that fails half way leaves files of ours.
void BuildTables(const std::string& folder, const std::string& sessionName,
                 std::vector<std::string>& created) {
  std::vector<TSampleTable> samples = PortfolioTables();
  for (auto* more : {InspectionTables, LedgerTables})
    for (TSampleTable& table : more()) samples.push_back(std::move(table));
  const std::map<std::string, const TSampleTable*> sampleOf = ByName(samples);

  dezivadb::TDEZIVATable component;
  component.SetSessionName(sessionName);
  for (const tvschema::TSchemaTable* schema : tvschema::MainTables()) {
    const auto sample = sampleOf.find(schema->FileName());
    if (sample == sampleOf.end()) throw std::logic_error("No sample rows for " + schema->Name);
    component.SetDatabaseName(folder);
    component.SetTableName(schema->FileName());
    component.SetExclusive(true);
    if (component.Exists()) continue;
    const std::vector<std::vector<TVariant>> records = RecordsOf(*schema, *sample->second);
    tvschema::DefineTable(component, *schema, true);
    dezivadb::TTableOptions options = tvschema::CreateOptions(*schema);
    options.LastAutoIncValue = sample->second->LastAutoIncValue;
    created.push_back(schema->FileName());
    component.CreateTable(options);
    FillTable(component, records);
  }
}

// Runs after the building component is gone, so that nothing of ours holds the tables. The build's
// error is the one to report: a table that cannot be deleted now stays, as it would after a crash.
void DeleteTables(const std::string& folder, const std::string& sessionName,
                  const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    try {
      dezivadb::TDEZIVATable component;
      component.SetSessionName(sessionName);
      component.SetDatabaseName(folder);
      component.SetTableName(name);
      if (component.Exists()) component.DeleteTable();
    } catch (...) {
    }
  }
}

}  // namespace

tvds::TDateTime SampleDateTimeValue(const std::string& text) {
  size_t position = 0;
  const int day = ReadNumber(text, position, 1, 2);
  Expect(text, position, "/");
  const int month = ReadNumber(text, position, 1, 2);
  Expect(text, position, "/");
  const int year = ReadNumber(text, position, 4, 4);
  tvds::TDateTime date = 0;
  if (!tvds::TryEncodeDate(year, month, day, date)) BadDateText(text);
  if (position == text.size()) return date;
  Expect(text, position, " ");
  int hour = ReadNumber(text, position, 1, 2);
  Expect(text, position, ":");
  const int minute = ReadNumber(text, position, 2, 2);
  Expect(text, position, ":");
  const int second = ReadNumber(text, position, 2, 2);
  Expect(text, position, " ");
  const std::string marker = text.substr(position);
  if (hour < 1 || hour > 12 || (marker != "a.m." && marker != "p.m.")) BadDateText(text);
  hour = hour % 12 + (marker == "p.m." ? 12 : 0);
  tvds::TDateTime time = 0;
  if (!tvds::TryEncodeTime(hour, minute, second, 0, time)) BadDateText(text);
  return date + time;
}

void CreateSampleTables(const std::string& folder, const std::string& sessionName) {
  std::vector<std::string> created;
  try {
    BuildTables(folder, sessionName, created);
  } catch (...) {
    DeleteTables(folder, sessionName, created);
    throw;
  }
}

}  // namespace tvsample
