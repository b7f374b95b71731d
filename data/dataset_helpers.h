#pragma once
// The data layer's small helpers over datasets and SQL texts, free of any data-module state.

#include <string>

#include "dbaccess/query.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/variant.h"

namespace tvdata {

using tvds::TDateTime;

// An open table is refreshed in place; an open query is closed and opened again on the row it
// was on (its first row when that row went away). A closed one opens only with openIfClosed.
void RefreshDataSet(tvds::TDataSet& dataSet, bool openIfClosed = false);
bool HasRecords(const tvds::TDataSet& dataSet);
void RefreshIfActive(tvds::TDataSet& dataSet);
// A stale dataset (tag 1) is read afresh by the next OpenFresh.
inline void MarkStale(tvds::TDataSet& dataSet) {
  dataSet.SetTag(1);
}
void OpenFresh(tvds::TDataSet& dataSet);
// Opens the query with its first parameter set to the value, closing it first when the value
// differs (or always with force). REQUIRES: the query has a parameter (std::invalid_argument).
void OpenWithParam(dezivadb::TDEZIVAQuery& query, const tvds::TVariant& value, bool force);
void CheckBrowseModeIfActive(tvds::TDataSet& dataSet);
// Calculated fields computed again, for every buffered row or the current one (quietly).
void RecalcAllRecords(tvds::TDataSet& dataSet);
void RecalcCurrentRecord(tvds::TDataSet& dataSet);

// "yyyy-m-d", between single quotes when quoted.
std::string SqlDateText(bool quoted, TDateTime date);
// The field from start up to before end (up to and with end when the two are one day).
std::string DateRangeFilter(const std::string& field, TDateTime start, TDateTime end);
// The field in the year from start.
std::string YearFilter(const std::string& field, TDateTime start);
std::string RecordTypeName(int recordType);
std::string ReportCategory(int recordType);

}  // namespace tvdata
