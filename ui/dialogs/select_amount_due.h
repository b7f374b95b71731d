#pragma once
// TdlgSelectAmountDue ("Select Amount Paid"): splits a tenant's payment over the tenant's open
// charges. It lists the charges with more than 0.005 outstanding (oldest period first), lets the
// user tick charges and set the part of each that the payment covers, and answers the total, the
// first allocated charge's period and the allocations in list order.
//
// - The list is a result read once from the primary database, not live: the ticks and amounts
//   are edited in the result only; nothing is written to the database here (the payment's
//   allocations are stored when the caller saves the payment).
// - What the tenant paid that no allocation gives to a charge pays the oldest charges first, as
//   read: the outstanding amounts then add up to what the tenant owes, and a charge paid that
//   way is not listed.
// - "Limit to total" (CheckLimit, ticked when the present amount is above 0): the allocations
//   must add up to "Total Paid" within a cent before OK is enabled; a tick pays what is left of
//   the total, up to the charge's outstanding amount. Unticked, OK needs something allocated and
//   a total above the ticked amounts is paid as it is (the surplus allocated to no charge).
// - A posted row is ticked exactly when its Paid amount is not 0. Paid stays within 0 and the
//   charge's outstanding amount: a negative amount becomes 0 (the row unticked), a larger one the
//   outstanding amount, so no charge is allocated more than it owes.
// - Cancel, or closing the window, answers Chosen false and leaves the rest of the answer as it
//   was. A total that is no amount is refused with its message when the box is left and by OK;
//   meanwhile the remaining amount reads "--" and the limit keeps OK disabled.
//
// The data module must outlive the dialog. GUI thread only.

#include <QDialog>
#include <cstdint>
#include <optional>

#include "data/data_module.h"
#include "data/shell_services.h"
#include "dbaccess/query.h"
#include "platform/dataset/data_link.h"

class QAction;
class QCheckBox;
class QLabel;
class QToolButton;

namespace tvwidgets {
class TDBMoneyEdit;
class TGridColumn;
class TGridTableView;
}  // namespace tvwidgets

namespace tvui {

class TqrwBitBtn;

class TdlgSelectAmountDue : public QDialog {
 public:
  explicit TdlgSelectAmountDue(tvdata::TDataModuleData& module);
  ~TdlgSelectAmountDue() override;

  // The shell service's answer: a dialog of its own for the call. The payment's id changes
  // nothing.
  static void SelectAmountPaid(tvdata::TDataModuleData& module, int32_t tenantId, int32_t paymentId,
                               tvdata::TAmountDue& amountDue, int64_t currentAmount);

  // Lists the tenant's open charges, shows the dialog modally and fills `amountDue` on OK.
  void Run(int32_t tenantId, tvdata::TAmountDue& amountDue, int64_t currentAmount);
  void UpdateRemaining();
  // What is left of the total to allocate while the limit is ticked; 0 without it.
  int64_t Unallocated() const;
  // Every row ticked and paid in full (also beyond the limit), or every row cleared.
  void TagAll(bool tagged);
  // The sum of Paid over the rows.
  int64_t Allocated() const { return FAllocated; }

  dezivadb::TDEZIVAQuery sqlTenantDue_;
  tvds::TDataSource dscDue;
  tvwidgets::TDBMoneyEdit* MoneyEditPaid;
  QCheckBox* CheckLimit;
  QLabel* LabelRemaining;
  tvwidgets::TGridTableView* tvCategory;
  QAction* ActionClearSelection;
  QAction* ActionSelectAll;
  QToolButton* SpeedButtonClear;
  QToolButton* SpeedButtonSelectAll;
  TqrwBitBtn* BtnOk;
  TqrwBitBtn* BitBtn2;

 private:
  void tvCategoryTaggedPropertiesChange();
  void sqlTenantDue_BeforeEdit(tvds::TDataSet& dataSet);
  void sqlTenantDue_BeforePost(tvds::TDataSet& dataSet);
  // The total typed; nullopt while its text is no amount.
  std::optional<int64_t> TotalEntered() const;
  // `credit` (ten-thousandths) off the rows' outstanding amounts, first row first.
  void ApplyUnallocatedPaid(int64_t credit);

  tvdata::TDataModuleData& FModule;
  int64_t FAllocated = 0;
  // The row's Paid when its edit began (null: none).
  tvds::TVariant FPaidBeforeEdit;
};

}  // namespace tvui
