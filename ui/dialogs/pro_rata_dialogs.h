#pragma once
// The pro-rata dialogs: shared building costs apportioned among properties by floor area.
//
// TFormProRataExpense ("Pro Rata Expenses") edits the groups (name, invoice description), each
// group's expenses (expected and actual cost) and which properties belong to the group shown,
// with each member's share: round(Area x total / group area) of the expected and the actual
// costs, 0 unless the member has an area above 0 and so has the group. Ticking "Pro Rate" puts a
// property into the group shown, unticking takes it out of any group. Deleting a group (after the
// question) also deletes its expenses and clears its members, so no rent keeps charging a share
// of it. "View" previews the report "Pro Rata Expenses"; "Calculate" opens the calculator.
// Everything runs in one transaction of the dialog's own database component (TDialogTransaction):
// OK commits it, every other way out rolls it back.
//
// TfrmProRataCalculator ("Pro Rata Final Payment Calculator") lists, per tenant and property,
// the pro-rata charges invoiced in a date range (from the start to the end of the end day) and
// what the actual costs give; OK books the difference as a "Pro Rata" charge for each ticked row,
// dated today when today lies in the range and at the end date otherwise. A row without a tenant
// cannot be ticked. It runs on the expense dialog's database component, so its charges join that
// dialog's transaction.
//
// The data module must outlive the dialogs. GUI thread only.

#include <QDialog>
#include <memory>

#include "data/data_module.h"
#include "dbaccess/database_component.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/dataset/data_link.h"

class QAction;
class QBoxLayout;
class QToolBar;

namespace tvwidgets {
class TDBDateEdit;
class TDBEdit;
class TDBLookupCombo;
class TGridTableView;
}  // namespace tvwidgets

namespace tvui {

class TDialogTransaction;
class TqrwBitBtn;

// What the two dialogs build alike: a dataset's columns as persistent fields; a read-only field
// derived from others (calculated or looked up); the OK, Cancel and hidden Help buttons in a
// button box at the end of `layout`, answering the OK button.
void AddTableFields(dezivadb::TDEZIVADBDataSet& dataSet);
tvds::TField& AddDerivedField(tvds::TDataSet& dataSet, const char* name, tvds::TFieldType type,
                              const char* label, tvds::TFieldKind kind);
TqrwBitBtn* AddDialogButtons(QDialog& dialog, QBoxLayout& layout);

class TFormProRataExpense : public QDialog {
 public:
  explicit TFormProRataExpense(tvdata::TDataModuleData& module);
  ~TFormProRataExpense() override;

  // The shell service's answer: true when the calculator booked charges and OK was pressed.
  static bool EditProRataExpenses(tvdata::TDataModuleData& module);
  bool Run();
  bool InTransaction() const;
  tvdata::TDataModuleData& Module() { return FModule; }
  // The alias the calculator's datasets name.
  static const char* DatabaseAlias();

  void ShowGroupProperties();

  dezivadb::TDEZIVADatabase Database;
  dezivadb::TDEZIVATable tblGroups_;
  dezivadb::TDEZIVATable tblExpenses;
  dezivadb::TDEZIVATable tblProperty_;
  dezivadb::TDEZIVAQuery sqlTotalArea_;
  dezivadb::TDEZIVAQuery sqlExpenses_;
  tvds::TDataSource dscGroups;
  tvds::TDataSource dscExpenses;
  tvds::TDataSource dscProperty;

  QToolBar* ToolBar = nullptr;
  tvwidgets::TDBLookupCombo* wwDBLookupCombo1 = nullptr;
  QAction* ActionAddGroup = nullptr;
  QAction* ActionDeleteGroup = nullptr;
  QAction* ActionViewReport = nullptr;
  QAction* ActionCalculate = nullptr;
  tvwidgets::TDBEdit* DBEdit1 = nullptr;
  tvwidgets::TDBEdit* DBEdit2 = nullptr;
  tvwidgets::TGridTableView* tvExpenses = nullptr;
  tvwidgets::TGridTableView* tvProperty = nullptr;
  TqrwBitBtn* btnOk = nullptr;
  TqrwBitBtn* qrwBitBtn2 = nullptr;  // Cancel
  TqrwBitBtn* qrwBitBtn3 = nullptr;  // Help

 private:
  void MakeFields();
  void BuildControls();
  void OpenData();
  void RunTotals();
  void btnOkClick();
  void ActionDeleteGroupExecute();
  void tblProperty_CalcFields(tvds::TDataSet& dataSet);
  void tvPropertyProRataIdChange(int row);
  int32_t GroupId();

  tvdata::TDataModuleData& FModule;
  std::unique_ptr<TDialogTransaction> FTransaction;
  bool FCalculated = false;
  bool FShowing = false;
};

class TfrmProRataCalculator : public QDialog {
 public:
  explicit TfrmProRataCalculator(TFormProRataExpense& owner);
  ~TfrmProRataCalculator() override;

  // Runs the calculator over the owner's database; true when a charge was booked and OK pressed.
  static bool ProRataFinalPayment(TFormProRataExpense& owner);
  bool Run();
  void ApplyDateRange();

  dezivadb::TDEZIVAQuery sqlTenants_;
  dezivadb::TDEZIVAQuery sqlTotalExpenses_;
  dezivadb::TDEZIVAQuery sqlTotalArea_;
  dezivadb::TDEZIVATable tblIncome_;
  tvds::TDataSource dscExpenses;

  tvwidgets::TDBDateEdit* StartDateTimePicker = nullptr;
  tvwidgets::TDBDateEdit* EndDateTimePicker = nullptr;
  tvwidgets::TGridTableView* tvTenants = nullptr;
  TqrwBitBtn* btnOk = nullptr;
  TqrwBitBtn* qrwBitBtn2 = nullptr;  // Cancel
  TqrwBitBtn* qrwBitBtn3 = nullptr;  // Help

 private:
  void MakeFields();
  void BuildControls();
  void btnOkClick();
  void StartDateTimePickerChange();
  void sqlTenants_CalcFields(tvds::TDataSet& dataSet);

  TFormProRataExpense& FOwner;
  bool FChargesAdded = false;
  bool FChanging = false;
};

}  // namespace tvui
