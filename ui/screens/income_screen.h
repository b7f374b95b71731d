#pragma once
// TFormIncome: the income screen. One banded grid of the charges and payments of tblIncome_
// (through DataSourceIncome), narrowed by the filter list sqlFilter_ForIncome_ (a tenant, a
// property or the recurring items), by the IncomeDate range and by the "Hide Payments" box.
//
// - Cells: a charge (Payment empty or false) is bold, the Amount Left column is red in every row
//   and in its footer, a cancelled payment (Status 1) is red in every cell.
// - Footer, shown while the list holds at most 1000 rows: the sums, the due, paid and balance
//   texts of the data module's IncomeSummaryText for the chosen filter row and the date range,
//   and under CustomNumber1 due minus paid.
// - "Balance Due": each tenant's running balance from TenantBalanceBefore at the From date over
//   the contiguous block of that tenant's rows above and including the row.
// - "Hide Payments" is the user setting ShowPaymentsInIncome (true: payments hidden). Each state
//   keeps its own column layouts ("_1" shown, "_Hidden_1" hidden).
// - Above 1000 rows the grid reads the rows a block at a time (grid mode), the column filters go
//   to the dataset, and the footer and the payments level are off.
// - The payments level lvPayments (tvPayments over dscIncomePayments) lists the allocations under
//   each charge while partial payments are switched on; the data module's PaymentDetailFocused
//   follows which level has the focus.
// - RefreshFromDataModule is the data module's OnIncomeScreenRefresh while the screen lives.
//
// The data module must outlive the screen. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/screens/form_base_grid.h"

class QCheckBox;

namespace tvwidgets {
class TGridDetailLevel;
}

namespace tvui {

class TFormIncome : public TFormBaseGrid {
 public:
  // The footer items of tvMaster, in order.
  enum TFooter : int {
    FooterAmountDue,
    FooterAmountPaid,
    FooterDueLessPaid,  // under CustomNumber1
    FooterCustomNumber2,
    FooterCustomNumber3,
    FooterPartialPayment,
    FooterAmountLeft,
    FooterAmount,
    FooterReference,
    FooterBalanceDue,
  };
  // Above this many rows: grid mode, no footer, no payments level.
  static constexpr int LargeListRows = 1000;

  explicit TFormIncome(TGridScreenServices services, QWidget* parent = nullptr);
  ~TFormIncome() override;

  // ---- the base's operations
  void ActivateScreen() override;
  std::string SelectionFilter() override;
  void FilterChanged() override;
  void FilterChanging() override;
  std::string BuildFilterText() override;
  void DataSetAfterOpen(tvds::TDataSet& dataSet) override;
  void DataSetAfterClose(tvds::TDataSet& dataSet) override;
  std::string LayoutNameSuffix() override;
  std::string DateFilterField() override { return "IncomeDate"; }
  void EditMasterRecord() override;
  int RecordType() override { return 2; }

  // ---- its own
  void RestoreViewLayouts();
  void StoreViewLayouts();
  void ApplyHidePayments();
  // The data module's notice after a rent calculation.
  virtual void RefreshFromDataModule();
  bool PaymentsHidden() const { return FPaymentsHidden; }
  // The payments level shows (partial payments on and at most 1000 rows).
  bool PaymentsLevelVisible() const { return FPaymentsLevelVisible; }

  // ---- handlers
  void HidePaymentsClick();
  void MenuReportDummyClick(tvwidgets::TMenuItem& item);
  void MenuMoniesDuePopup();
  void tvMasterCustomDrawCell(tvwidgets::TGridTableView& view, int row, tvwidgets::TGridColumn& column,
                              tvwidgets::TGridCellStyle& style);
  void tvMasterDataControllerSummaryAfterSummary(tvwidgets::TGridTableView& view);
  void FooterGetText(int item, QString& text);

  // ---- components (beyond the base's)
  QCheckBox* HidePayments = nullptr;
  tvwidgets::TGridTableView* tvPayments = nullptr;
  std::unique_ptr<tvwidgets::TGridDetailLevel> lvPayments;
  tvwidgets::TPopupMenu* MenuAddIncome = nullptr;
  tvwidgets::TPopupMenu* MenuMoniesDue = nullptr;
  tvwidgets::TMenuItem* SeparatorMoniesDue = nullptr;
  tvwidgets::TToolBarButton* ButtonMoniesDue = nullptr;
  tvwidgets::TGridColumn* tvMasterRunningBalance = nullptr;
  tvwidgets::TGridColumn* tvMasterBalance = nullptr;
  // The running-total id of "Balance Due".
  int RunningBalanceTotal() const { return FRunningBalance; }

 protected:
  void DestroyScreen() override;

 private:
  void MakeColumns();
  void MakePaymentsLevel();
  void MakeToolbarsAndMenus();
  QAction* Find(const std::string& name) const;
  int32_t FocusedIncomeId() const;
  // The filter-list row's own expression (not the built filter).
  std::string ChosenFilterExpression();

  std::function<QAction*(const std::string& name)> FFind;
  tvdata::TDataModuleReports* FReports = nullptr;
  bool FPaymentsHidden = false;
  bool FPaymentsLevelVisible = false;
  int FRunningBalance = -1;
};

// The program's income screen over the main window's data module and actions (nullptr without
// a main window).
TFormBaseEmbedded* MakeIncomeScreen();

}  // namespace tvui
