// The dataset helpers and the SQL texts.

#include "data/dataset_helpers.h"

#include <stdexcept>

#include "data/clock.h"
#include "dbaccess/table.h"

namespace tvdata {

// Reopens, refreshes and recalculates datasets, and builds date conditions and names from record
// type numbers. The helpers keep no state of their own: a stale mark lives in the dataset's Tag
// until OpenFresh uses it up. RefreshIfActive goes through RefreshDataSet, and both filter
// builders take their date text from SqlDateText. For a dataset that is not a table, the bookmark
// has to be taken before Close, since it is the only record of the row to return to.
void RefreshDataSet(tvds::TDataSet& dataSet, bool openIfClosed) {
  if (dataSet.Active() && dynamic_cast<dezivadb::TDEZIVATable*>(&dataSet)) {
    dataSet.Refresh();
    return;
  }
  const bool wasOpen = dataSet.Active();
  tvds::TBookmark bookmark;
  if (wasOpen) {
    bookmark = dataSet.GetBookmark();
    dataSet.Close();
  }
  if (!wasOpen && !openIfClosed) return;
  dataSet.Open();
  if (!wasOpen || bookmark.empty()) return;
  try {
    dataSet.GotoBookmark(bookmark);
  } catch (...) {
    // The row went away meanwhile: the dataset stays on its first row.
  }
}

bool HasRecords(const tvds::TDataSet& dataSet) {
  // Bof and Eof hold together only when there is no row, so a cursor at either end of a filled
  // dataset still counts as having records.
  return dataSet.Active() && !(dataSet.Bof() && dataSet.Eof());
}

void RefreshIfActive(tvds::TDataSet& dataSet) {
  if (dataSet.Active()) RefreshDataSet(dataSet, false);
}

void OpenFresh(tvds::TDataSet& dataSet) {
  if (dataSet.Tag() == 1) {
    // The mark is cleared as it is used, so one MarkStale causes one Close; an unmarked dataset
    // goes straight to Open.
    dataSet.SetTag(0);
    dataSet.Close();
  }
  dataSet.Open();
}

void OpenWithParam(dezivadb::TDEZIVAQuery& query, const tvds::TVariant& value, bool force) {
  dezivadb::TDEZIVAParam* first = query.Params().Count() > 0 ? query.Params().Items(0) : nullptr;
  if (!first) throw std::invalid_argument("Query " + query.Name() + " has no parameter");
  // With 7 set and 7 passed without force, Close is skipped and only Open is called. A null
  // parameter counts as different from any value.
  if (force || first->IsNull() || !(first->Value() == value)) {
    query.Close();
    first->SetValue(value);
  }
  query.Open();
}

void CheckBrowseModeIfActive(tvds::TDataSet& dataSet) {
  if (dataSet.Active()) dataSet.CheckBrowseMode();
}

// A buffered row's calculated fields are computed when the row is read; reading the rows again
// recomputes them.
void RecalcAllRecords(tvds::TDataSet& dataSet) {
  // A closed dataset, or one with an edit or insert under way, is left untouched.
  if (dataSet.State() != tvds::TDataSetState::dsBrowse) return;
  dataSet.DisableControls();
  try {
    dataSet.Refresh();
  } catch (...) {
    // DisableControls needs its EnableControls on the failing path too, or the bound controls
    // would stay frozen.
    dataSet.EnableControls();
    throw;
  }
  dataSet.EnableControls();
}

void RecalcCurrentRecord(tvds::TDataSet& dataSet) {
  if (dataSet.State() != tvds::TDataSetState::dsBrowse) return;
  try {
    dataSet.Resync(0);
  } catch (...) {
    // A row that cannot be read again keeps the values it shows.
  }
}

std::string SqlDateText(bool quoted, TDateTime date) {
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(date, year, month, day);
  std::string text = std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
  return quoted ? "'" + text + "'" : text;
}

std::string DateRangeFilter(const std::string& field, TDateTime start, TDateTime end) {
  // From 1 March to 1 April 2024 the upper test is < '2024-4-1', which leaves 1 April out. With
  // equal ends, < would match nothing, hence <=.
  const char* upper = start == end ? "<=" : "<";
  return "(([" + field + "] >= " + SqlDateText(true, start) + ") and ([" + field + "] " + upper + " " +
         SqlDateText(true, end) + "))";
}

std::string YearFilter(const std::string& field, TDateTime start) {
  // The field goes in as given, without the brackets DateRangeFilter adds. A start of 6 April 2024
  // gives >= '2024-4-6' and < '2025-4-6'.
  return "((" + field + " >= " + SqlDateText(true, start) + ") and (" + field + " < " +
         SqlDateText(true, IncYear(start, 1)) + "))";
}

std::string RecordTypeName(int recordType) {
  switch (recordType) {
    case 0:
      return "Property";
    case 1:
      return "Tenant";
    case 2:
      return "Income";
    case 3:
      return "Expense";
    case 4:
      return "Contact";
    case 5:
      return "Inspection";
    case 8:
      return "Note";
    case 9:
      return "Account";
    default:
      // Numbers without a case, such as 6 and 7, end here.
      return "?";
  }
}

std::string ReportCategory(int recordType) {
  switch (recordType) {
    case 0:
      return "FilterProperty";
    case 1:
      return "FilterTenant";
    case 2:
      return "FilterIncome";
    case 3:
      return "FilterExpense";
    case 10:
      return "FilterOwner";
    default:
      return "";
  }
}

}  // namespace tvdata
