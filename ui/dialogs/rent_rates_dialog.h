#pragma once
// TFormRentRates ("Rent Rates"): the rent rates of a tenant, each a rent and period applying from
// a date, edited inside one transaction of the dialog's own database component
// (TDialogTransaction): OK commits it, every other way out rolls it back.
//
// - "Show" chooses the tenant among the active ones (and the one given); the grid lists its rates
//   oldest first. "Add Rent", "Edit Rent" and a double click open the rate dialog "Rent Rate"
//   (with or without "Review Date" by RentRates_howReview); "Delete Rent" asks first and is
//   enabled only for a rate that does not start the tenancy.
// - A new rate starts at the tenant's working next due date, its review six months later (clamped
//   to the month's end). A rate posted or deleted examines the earlier of its old (today for a new
//   one) and new FromDate: when the tenant's first charge from that date on lies before its working
//   next due date, the tenant is marked changed and its working date moves back to that charge.
// - OK posts a pending rate; with tenants changed and "Recalculate Existing Rents" ticked it asks
//   first (No keeps the dialog open, the transaction running), commits, then resets the changed
//   tenants' rents from their working dates and runs one rent calculation on the primary database.
// - EditRentRates answers whether OK was pressed after a rate was posted or deleted.
// - The grid's layout is kept under "TFormRentRates_RentRates", the geometry under
//   "FormRentRates" (centred when none is stored).
//
// The data module must outlive the dialog. GUI thread only.

#include <QDialog>
#include <cstdint>
#include <memory>

#include "data/data_module.h"
#include "dbaccess/database_component.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/dataset/data_link.h"
#include "platform/widgets/editors/editor_factory.h"

class QAction;
class QCheckBox;
class QToolBar;

namespace tvwidgets {
class TDBLookupCombo;
class TDBMoneyEdit;
class TGridTableView;
}  // namespace tvwidgets

namespace tvui {

class TDialogTransaction;
class TqrwBitBtn;
class TqrwFormSize;

class TFormRentRates : public QDialog {
 public:
  explicit TFormRentRates(tvdata::TDataModuleData& module);
  ~TFormRentRates() override;

  // The shell service's answer: a dialog of its own for the call.
  static bool EditRentRates(tvdata::TDataModuleData& module, int32_t tenantId);
  bool Run(int32_t tenantId);

  void OpenData(int32_t tenantId);
  // The rate dialog on the focused rate; true when it was confirmed (the rate posted).
  bool ShowRateDialog();
  void RentRateChanged(tvds::TDateTime date);
  void RecalculateChangedTenants();
  bool CanDeleteRate();
  bool Modified() const { return FModified; }
  bool RentsChanged() const { return FRentsChanged; }
  bool InTransaction() const;

  dezivadb::TDEZIVADatabase DEZIVADatabaseRentRates;
  dezivadb::TDEZIVAQuery sqlTenant_;
  dezivadb::TDEZIVAQuery sqlRentPeriod_;
  dezivadb::TDEZIVATable tbRentRates_;
  tvds::TDataSource DataSourceTenant;
  tvds::TDataSource DataSourceRentRates;

  QToolBar* AdvToolBar1 = nullptr;
  tvwidgets::TDBLookupCombo* wwDBLookupCombo1 = nullptr;
  QAction* ActionAddRent = nullptr;
  QAction* ActionEditRent = nullptr;
  QAction* ActionDeleteRent = nullptr;
  tvwidgets::TGridTableView* tvRentRates = nullptr;
  QCheckBox* CheckBoxRecalculateRents = nullptr;
  TqrwBitBtn* btnOk = nullptr;
  TqrwBitBtn* qrwBitBtn2 = nullptr;  // Cancel
  TqrwBitBtn* qrwBitBtn3 = nullptr;  // Help
  TqrwFormSize* qrwFormSize1 = nullptr;

 private:
  class TRatesLink;
  void MakeFields();
  void BuildControls();
  void btnOkClick();
  void ActionDeleteRentExecute();
  void tbRentRates_NewRecord(tvds::TDataSet& dataSet);
  void tbRentRates_BeforePost(tvds::TDataSet& dataSet);
  void tbRentRates_AfterPost(tvds::TDataSet& dataSet);
  void UpdateActions();

  tvdata::TDataModuleData& FModule;
  tvwidgets::TEditorContext FContext;
  std::unique_ptr<TDialogTransaction> FTransaction;
  std::unique_ptr<TRatesLink> FRatesLink;
  bool FModified = false;
  bool FRentsChanged = false;
  tvds::TDateTime FOldFromDate = 0;
  // The money edit of the rate dialog while it is up (its amount is the rent posted).
  tvwidgets::TDBMoneyEdit* FRentEdit = nullptr;
};

}  // namespace tvui
