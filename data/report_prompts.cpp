// The report prompts (period, categories, units) and the report selection screen's rules.

#include "data/report_prompts.h"

#include "data/clock.h"
#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/dataset_helpers.h"
#include "data/shell_services.h"
#include "data/sql_runner.h"
#include "data/user_settings.h"
#include "dbaccess/database_component.h"
#include "platform/dataset/formats.h"
#include "platform/dataset/text.h"

namespace tvdata {

namespace {

// Selected is a constant false column, so each row starts unticked until the dialog selects it.
// Type sorts descending: with types 2 and 3, the CTGY3 rows come before the CTGY2 rows, each group
// by description.
const char* KCategorySQL =
    "select Type, Code, Description, false as Selected from TypeCodeDescription where Type = :Type or Type = "
    ":AltType order by Type desc, Description";
// The grouping gives one row per property and unit, however many tenants share the unit. The
// conditions and the order must stay in step with KTenantsSQL, because SelectUnits walks both
// results side by side.
const char* KUnitsSQL =
    "select Property.PropertyId, PropertyName, tenant.Unit, false as Selected, cast(Property.PropertyId as "
    "char(10))+ '|' + coalesce(tenant.Unit, '') as UnitFilter from tenant, property where tenant.PropertyId "
    "= "
    "Property.PropertyId and Property.IsDeleted = false and Tenant.IsDeleted = false and Tenant.TenantId <> "
    "0 "
    "group by Property.PropertyId, tenant.Unit order by PropertyName, Unit";
const char* KTenantsSQL =
    "select Property.PropertyId, PropertyName, tenant.Unit, TenantId from tenant, property where "
    "tenant.PropertyId = Property.PropertyId and Property.IsDeleted = false and Tenant.IsDeleted = false and "
    "Tenant.TenantId <> 0 order by PropertyName, Unit";

// The query is returned closed, so the caller can still set parameters before it is opened.
std::unique_ptr<dezivadb::TDEZIVAQuery> QueryOn(TDataModuleData& data, const char* sql) {
  auto query = std::make_unique<dezivadb::TDEZIVAQuery>();
  query->SetSessionName(data.DbPrimary().SessionName());
  query->SetDatabaseName(data.DbPrimary().DatabaseName());
  query->SetSQL(sql);
  return query;
}

bool Selected(dezivadb::TDEZIVAQuery& rows) {
  return rows.FieldByName("Selected").AsBoolean();
}

// Shows the dialog over its rows, every row selected first.
bool RunRowsDialog(TDataModuleData& data, TSelectRowsDialog& dialog) {
  // The rows must be open before SelectAll can walk them. That walk ends past the last row, so
  // First brings the cursor back before the dialog shows.
  dialog.Rows().Open();
  dialog.SelectAll();
  dialog.Rows().First();
  return data.Services().Shell.SelectRows(dialog);
}

}  // namespace

// ---- dates

void TSelectYearDialog::StartDateTimePickerChange() {
  // With its own end picker, the end moves only when the start has passed it. Otherwise it is the
  // last day of the year that begins at the start: 1 July 2023 gives 30 June 2024.
  if (EndEnabled) {
    if (Start > End) End = Start;
  } else {
    End = IncYear(Start, 1) - 1;
  }
}

bool SelectFinancialYear(TShellServices& shell, tvds::TDateTime& start) {
  TSelectYearDialog dialog;
  dialog.Start = start;
  // End is still 0 here; the handler fills it in before the dialog shows. On Cancel the caller's
  // start is left as it was.
  dialog.StartDateTimePickerChange();
  if (!shell.SelectDates(dialog)) return false;
  start = dialog.Start;
  return true;
}

bool SelectPeriod(TShellServices& shell, tvds::TDateTime& start, tvds::TDateTime& end) {
  TSelectYearDialog dialog;
  // EndEnabled must be set before the handler runs, or the caller's end would be overwritten by a
  // year's end. An end earlier than the start is raised to the start.
  dialog.End = end;
  dialog.EndEnabled = true;
  dialog.Start = start;
  dialog.StartDateTimePickerChange();
  dialog.Caption = "Select period";
  if (!shell.SelectDates(dialog)) return false;
  start = dialog.Start;
  end = dialog.End;
  return true;
}

// ---- rows

TSelectRowsDialog::TSelectRowsDialog(std::string caption, std::unique_ptr<dezivadb::TDEZIVAQuery> rows)
    : FCaption(std::move(caption)), FRows(std::move(rows)) {}

TSelectRowsDialog::~TSelectRowsDialog() = default;

void TSelectRowsDialog::ToggleCurrent() {
  // An empty result has no current row to edit.
  if (FRows->IsEmpty()) return;
  FRows->Edit();
  FRows->FieldByName("Selected").SetAsBoolean(!Selected(*FRows));
  FRows->Post();
}

// Writes row by row and leaves the cursor past the last row, so a caller that needs a current row
// must move it afterwards.
void TSelectRowsDialog::SetAll(bool selected) {
  for (FRows->First(); !FRows->Eof(); FRows->Next()) {
    FRows->Edit();
    FRows->FieldByName("Selected").SetAsBoolean(selected);
    FRows->Post();
  }
}

// Compares the whole text, case included. When nothing matches, the cursor stays past the last
// row.
bool TSelectRowsDialog::Locate(const std::string& field, const std::string& text) {
  for (FRows->First(); !FRows->Eof(); FRows->Next())
    if (FRows->FieldByName(field).AsString() == text) return true;
  return false;
}

std::string TSelectRowsDialog::CategoryTypeName(const std::string& type) {
  if (type == "CTGY2") return "Income";
  if (type == "CTGY3") return "Expense";
  if (type == "CTGY8") return "Log";
  return "";
}

TRowSelection SelectCategories(TDataModuleData& data, int type, int altType, bool codes) {
  TSelectRowsDialog dialog("Select Categories", QueryOn(data, KCategorySQL));
  dezivadb::TDEZIVAQuery& rows = dialog.Rows();
  rows.ParamByName("Type")->SetAsString("CTGY" + std::to_string(type));
  rows.ParamByName("AltType")->SetAsString("CTGY" + std::to_string(altType));
  TRowSelection selection;
  if (!RunRowsDialog(data, dialog)) return selection;
  selection.Ok = true;
  bool any = false;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    if (!Selected(rows)) continue;
    // The separator depends on whether a row was taken before, not on Result being empty, so a
    // first value that is empty still counts: "" then "7" gives ",7".
    const std::string separator = any ? "," : "";
    any = true;
    if (codes)
      selection.Result += separator + rows.FieldByName("Code").AsString();
    else
      selection.Result += separator + SqlQuoted(rows.FieldByName("Description").AsString());
  }
  // A list without rows does not count as deselected, since there was nothing to untick.
  selection.NothingSelected = !any && !rows.IsEmpty();
  return selection;
}

TRowSelection SelectUnits(TDataModuleData& data) {
  TSelectRowsDialog dialog("Select Units", QueryOn(data, KUnitsSQL));
  dezivadb::TDEZIVAQuery& units = dialog.Rows();
  TRowSelection selection;
  if (!RunRowsDialog(data, dialog)) return selection;
  selection.Ok = true;
  // Both lists are in property-name and unit order, so one walk pairs each tenant with its unit.
  auto tenants = QueryOn(data, KTenantsSQL);
  tenants->Open();
  units.First();
  bool allSelected = true;
  bool anySelected = false;
  // On a match only the tenant advances, because the next one may share the unit; otherwise the
  // unit advances. With unit A ticked, B not, and tenants 1 and 2 in A and 3 in B: 1 and 2 are
  // added, the walk steps to B, and 3 clears allSelected. The result is "1,2".
  while (!tenants->Eof()) {
    const bool sameUnit =
        !units.Eof() &&
        tenants->FieldByName("PropertyId").AsInteger() == units.FieldByName("PropertyId").AsInteger() &&
        tenants->FieldByName("Unit").AsString() == units.FieldByName("Unit").AsString();
    if (sameUnit) {
      const bool selected = Selected(units);
      allSelected = allSelected && selected;
      if (selected) {
        selection.Result += (anySelected ? "," : "") + tenants->FieldByName("TenantId").AsString();
        anySelected = true;
      }
      tenants->Next();
    } else {
      if (!units.Eof()) units.Next();
      // Once the units run out, the remaining tenants are stepped over so that the loop ends.
      if (units.Eof()) tenants->Next();
    }
  }
  // An empty list means no unit filter, so a full selection needs no ids. Without any tenants
  // allSelected is still true, and NothingSelected stays false.
  if (allSelected) selection.Result.clear();
  // Every unit deselected: no tenant, where the list would otherwise read as "no unit filter".
  selection.NothingSelected = !allSelected && !anySelected;
  return selection;
}

// ---- the selection screen

TReportSelection::TReportSelection(TDataModuleReports& reports, TDataModuleData& data)
    : FReports(reports), FData(data) {}

void TReportSelection::Fill() {
  // The selection is carried over by name, since positions shift when hidden reports come or go.
  // It must be read before FItems is replaced; a name no longer listed leaves ItemIndex at -1.
  const std::string selected = SelectedName();
  FItems = FReports.GetReportNames("", FShowHidden);
  std::sort(FItems.begin(), FItems.end(), [](const std::string& a, const std::string& b) {
    return tvds::UpperCase1252(a) < tvds::UpperCase1252(b);
  });
  const auto at = std::find(FItems.begin(), FItems.end(), selected);
  ItemIndex = at == FItems.end() ? -1 : static_cast<int>(at - FItems.begin());
}

void TReportSelection::Run(int destination) {
  if (!CanRun()) return;
  const std::string name = SelectedName();
  std::string title = name;
  std::string filter;
  // Only a report with "financial year" in its name, in any case, asks for a year, and never when
  // it is opened for design. Cancel leaves before anything is run or stored.
  if (tvds::UpperCase1252(name).find("FINANCIAL YEAR") != std::string::npos && destination != ReportDesign) {
    TUserSettings& settings = FData.Services().Settings;
    tvds::TDateTime start = settings.GetFinancialYear();
    if (!SelectFinancialYear(FData.Services().Shell, start)) return;
    filter = tvdata::YearFilter("PiDate", start);
    title = name + " for the year starting " + tvds::ShortDateText(start);
    // The chosen year is stored before the run, so the next prompt offers it even if the report
    // raises.
    settings.SetFinancialYear(start);
  }
  FReports.RunReport(name, title, filter, destination, 0, 0, "");
  if (destination == ReportDesign) {
    // The list is rebuilt first, because Fill takes its names from the reports module.
    FReports.BuildReportList(true);
    Fill();
  }
}

void TReportSelection::ToggleShowHidden() {
  FShowHidden = !FShowHidden;
  Fill();
}

void TReportSelection::HideReport() {
  FReports.SetReportVisible(SelectedName(), false);
  // While hidden reports are shown the item stays in the list, so no refill is needed.
  if (!FShowHidden) Fill();
}

void TReportSelection::ShowReport() {
  FReports.SetReportVisible(SelectedName(), true);
}

bool TReportSelection::ItemShownHidden(int index) {
  if (!FShowHidden || index < 0 || index >= static_cast<int>(FItems.size()) || index == ItemIndex)
    return false;
  return !FReports.IsReportVisible(FItems[static_cast<size_t>(index)]);
}

TReportSelection::TPopupState TReportSelection::PopupState() {
  TPopupState state;
  // Without a selection the defaults stand: Hide is visible but disabled. With one, exactly one of
  // Hide and Show is visible.
  state.HideEnabled = CanRun();
  if (CanRun()) {
    const bool visible = FReports.IsReportVisible(SelectedName());
    state.HideVisible = visible;
    state.ShowVisible = !visible;
  }
  return state;
}

}  // namespace tvdata
