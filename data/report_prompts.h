#pragma once
// The prompts a report run asks (the period, categories, units) and the report selection screen,
// as rules over plain state: the shell shows them (TShellServices::SelectDates, SelectRows,
// ShowReportSelection) and calls back the handlers below as the user acts, and the tests' stub
// does the same. No widget here.
//
// The row prompts run over their own queries on the data module's DbPrimary; their `Selected`
// column is a column of the canned result, so ticking a row writes to the result only.
//
// Sound behaviour kept on purpose: deselecting every row answers a selection of nothing
// (NothingSelected), and the run then filters to no row rather than to every row.
//
// GUI thread only; each dialog object lives for one prompt.

#include <memory>
#include <string>
#include <vector>

#include "dbaccess/query.h"
#include "platform/dataset/dates.h"

namespace tvdata {

class TDataModuleData;
class TDataModuleReports;
class TShellServices;
class TUserSettings;

// "Select Financial Year", or "Select period" with the end picker enabled.
class TSelectYearDialog {
 public:
  std::string Caption = "Select Financial Year";
  tvds::TDateTime Start = 0;
  tvds::TDateTime End = 0;
  bool EndEnabled = false;
  // The start picker's change: the end follows the start.
  void StartDateTimePickerChange();
  // What the user does: the picker's value, then its change.
  void ChangeStart(tvds::TDateTime value) {
    Start = value;
    StartDateTimePickerChange();
  }
};

// True on OK; `start` then holds the chosen start.
bool SelectFinancialYear(TShellServices& shell, tvds::TDateTime& start);
bool SelectPeriod(TShellServices& shell, tvds::TDateTime& start, tvds::TDateTime& end);

// "Select Categories" and "Select Units": a check grid over a query with a boolean `Selected`.
class TSelectRowsDialog {
 public:
  TSelectRowsDialog(std::string caption, std::unique_ptr<dezivadb::TDEZIVAQuery> rows);
  ~TSelectRowsDialog();
  const std::string& Caption() const { return FCaption; }
  dezivadb::TDEZIVAQuery& Rows() { return *FRows; }
  // The check column's change on the current row.
  void ToggleCurrent();
  void SelectAll() { SetAll(true); }
  void ClearSelection() { SetAll(false); }
  // The current row to the first whose `field` shows `text`; false when none does.
  bool Locate(const std::string& field, const std::string& text);
  // "Income" (CTGY2), "Expense" (CTGY3), "Log" (CTGY8), else "".
  static std::string CategoryTypeName(const std::string& type);

 private:
  void SetAll(bool selected);
  std::string FCaption;
  std::unique_ptr<dezivadb::TDEZIVAQuery> FRows;
};

// The answer of a row prompt.
struct TRowSelection {
  bool Ok = false;
  std::string Result;            // the selected rows' values joined by ","; "" also for every unit
  bool NothingSelected = false;  // OK with every row deselected
};

// Categories of the types "CTGY<type>" and "CTGY<altType>": their Codes, or their Descriptions
// each quoted.
TRowSelection SelectCategories(TDataModuleData& data, int type, int altType, bool codes);
// The TenantIds of the tenants of the selected units; "" when every unit stayed selected.
TRowSelection SelectUnits(TDataModuleData& data);

// The report selection screen: the list of reports, the run actions and the hidden reports.
class TReportSelection {
 public:
  TReportSelection(TDataModuleReports& reports, TDataModuleData& data);

  // The names shown, sorted; hidden ones only while ShowHidden.
  const std::vector<std::string>& Items() const { return FItems; }
  int ItemIndex = -1;
  bool ShowHidden() const { return FShowHidden; }
  // Refills the list (FormCreate and after each change).
  void Fill();
  bool CanRun() const { return ItemIndex >= 0 && ItemIndex < static_cast<int>(FItems.size()); }
  // Preview, Print, Edit, Time and Email (destinations 0, 1, 2, 4, 5) on the selected report.
  void Run(int destination);
  void ToggleShowHidden();
  void HideReport();
  void ShowReport();
  // The owner-drawn look: while hidden ones are shown, a hidden item not selected is silver.
  bool ItemShownHidden(int index);
  struct TPopupState {
    bool HideEnabled = false;
    bool HideVisible = true;
    bool ShowVisible = false;
  };
  TPopupState PopupState();

 private:
  std::string SelectedName() const { return CanRun() ? FItems[static_cast<size_t>(ItemIndex)] : ""; }
  TDataModuleReports& FReports;
  TDataModuleData& FData;
  std::vector<std::string> FItems;
  bool FShowHidden = false;
};

}  // namespace tvdata
