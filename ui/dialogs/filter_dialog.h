#pragma once
// TwwFilterDialog (wwFilterDialog1): the filter dialog over a query's fields, opened from a
// report preview's Filter button (TDataModuleReports::FilterPreviewedReport), modal over it.
//
// - The fields are listed by their display labels; the chosen field takes a condition: text a
//   value matched as the whole value, its start or anywhere in it, ignoring case; numbers, money,
//   dates and times a From and a To (either may stay empty); booleans true or false. "Clear"
//   removes every condition, OK applies, Cancel leaves the query's filter as it was.
// - The result is the filter the query was first shown with (its base: a report run for one
//   property stays for that property) and the conditions joined with "and", joined by
//   TDataModuleReports::AndFilters. Values are written as values and never as filter syntax:
//   text quoted with inner quotes doubled (and LIKE's own characters escaped), numbers in the
//   engine's locale-independent form, dates through the caller's date text inside quotes, field
//   names in brackets.
// - A query not shown before becomes the base with no conditions; the same query again shows
//   the conditions given last. A filter the engine refuses shows its message and the dialog stays.
//
// GUI thread only; the query must outlive the call.

#include <string>

namespace tvds {
class TDataSet;
}  // namespace tvds

namespace tvdata {
struct TFilterDialogParams;
}  // namespace tvdata

namespace tvui {

// The modal dialog over the query; true on OK with params.Filter the new filter.
bool ExecuteFilterDialog(tvds::TDataSet& query, tvdata::TFilterDialogParams& params);

// A text condition as the dialog writes it (match 0 whole value, 1 start, 2 anywhere).
std::string TextCondition(const std::string& field, const std::string& value, int match);

}  // namespace tvui
