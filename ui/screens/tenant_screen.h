#pragma once
// TFormTenant: the tenants' list screen and the program's usual start page. The master grid lists
// the tenants of sqlTenantList_ in bands (Tenant, Rent, Tenancy, and the hidden Phone, Details and
// Custom ones), several rows selectable; the child grid shows the focused tenant's details card,
// income rows with a running balance, contacts, photos and logs.
//
// - Colours: TenantCellColour decides a cell's background from the row, the user settings and
//   today (overdue rent on the whole row; tenancy end, rent end and review dates in their columns).
//   A selected row keeps the selection colours.
// - Actions of its own (ActionList1): mark the selected tenants as paid, e-mail them, add one
//   charge for several, and three reports shown as the reports' visibility says.
// - The Owing link pays the tenant's balance through the payment dialog 200 ms after the click;
//   the Review link opens the tenant's rent rates.
//
// The data module (and the reports module, when given) must outlive the screen. GUI thread only.

#include <QColor>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "ui/action_binding.h"
#include "ui/screens/form_base_grid.h"

namespace tvui {

class TFormMain;

// What the colour rules read of a tenant row. Dates are whole days (no time); a missing value is
// empty.
struct TTenantColourRow {
  std::optional<int64_t> Owing;  // ten-thousandths
  std::optional<int32_t> Due;
  int64_t CurrentRate = 0;  // ten-thousandths
  bool Active = false;
  std::optional<int32_t> TenancyEnd;
  std::optional<int32_t> RentEnd;
  std::optional<int32_t> Review;
};

struct TTenantColourSettings {
  bool FlagWhenOverdue = true;
  int AlarmDays = 0;
  int WarningDays = 28;
};

enum class TTenantColourColumn { Other, Expiry, RentEnd, Review };

inline const QColor TenantOverdueColour{255, 128, 128};
inline const QColor TenantAlarmColour{255, 0, 255};
inline const QColor TenantWarningColour{255, 255, 0};

// The background of a cell of an unselected row in that column; none: the row's normal one.
std::optional<QColor> TenantCellColour(const TTenantColourRow& row, TTenantColourColumn column,
                                       const TTenantColourSettings& settings, int32_t today);

class TFormTenant : public TFormBaseGrid {
 public:
  explicit TFormTenant(TGridScreenServices services, QWidget* parent = nullptr);
  ~TFormTenant() override;

  // ---- the base's operations
  void ActivateScreen() override;
  std::string SelectionFilter() override;
  std::string SelectionCaption() override;
  void RestoreLayouts() override;
  void EditMasterRecord() override;
  void EditDetailRecord() override;
  int RecordType() override { return 1; }

  // ---- handlers
  void tvMasterCustomDrawCell(tvwidgets::TGridTableView& view, int row, tvwidgets::TGridColumn& column,
                              bool selected, tvwidgets::TGridCellStyle& style);
  void tvMasterFocusedRecordChanged(tvwidgets::TGridTableView& view, int previous, int row);
  void tvMasterMouseWheel(tvwidgets::TGridTableView& view, int delta, bool& handled);
  void tvDetailDataControllerSummaryAfterSummary(tvwidgets::TGridTableView& view);
  void ActionList1Update();
  void ActionPayAllExecute();
  void ActionAddMoniesSelectedExecute();
  void ActionEmailAllExecute();
  void ActionDetailsExecute();
  void ActionTenantPaymentsExecute();
  void ActionMonthlyInvoiceExecute();
  void MenuReportDummyClick(tvwidgets::TMenuItem& item);
  void MenuMoniesDuePopup();
  void MenuIncomePopup();
  void OwingStartClick();
  void ReviewStartClick();

  // The colour inputs of a row of the master view.
  TTenantColourRow ColourRow(int row) const;
  TTenantColourSettings ColourSettings() const;
  // The TenantIds of the selected rows, from the top of the grid down.
  std::vector<int32_t> SelectedTenantIds() const;
  // The screen's own action (nullptr: none of that name).
  tvdata::TDataAction* ScreenAction(const std::string& name) const;
  QAction* ScreenQAction(const std::string& name) const { return FBinder.Find(name); }

  // ---- components
  tvwidgets::TGridLevel* lvDetails = nullptr;
  tvwidgets::TGridCardView* cvDetails = nullptr;
  tvwidgets::TGridLevel* lvIncome = nullptr;
  tvwidgets::TGridTableView* tvIncome1 = nullptr;
  tvwidgets::TPopupMenu* MenuMoniesDue = nullptr;
  tvwidgets::TMenuItem* SeparatorMoniesDue = nullptr;
  tvwidgets::TPopupMenu* MenuMarkPaid = nullptr;
  tvwidgets::TPopupMenu* MenuIncome = nullptr;
  tvwidgets::TMenuItem* Addlatefee2 = nullptr;
  tvwidgets::TToolBarButton* ButtonMoniesDue = nullptr;
  int BalanceTotal = -1;

 private:
  void FormCreate();
  void MakeActions();
  void MakeMasterView();
  void MakeChildViews();
  void MakeMenusAndToolbars();
  QAction* Find(const std::string& name) const;
  void FillFees(tvwidgets::TPopupMenu& menu, QAction* anchor,
                std::vector<tvdata::TDataModuleData::TFeeMenuItem>& fees);
  tvds::TDataSet& TenantList() const;
  void RunTenantReport(const std::string& name, const std::string& title);

  TGridScreenServices FServices;
  std::vector<std::unique_ptr<tvdata::TDataAction>> FActions;
  TActionBinder FBinder;
  std::vector<tvdata::TDataModuleData::TFeeMenuItem> FMoniesDueFees;
  std::vector<tvdata::TDataModuleData::TFeeMenuItem> FIncomeFees;
};

// The tenant screen over the program's modules, its actions found in the main window.
TFormBaseEmbedded* MakeTenantScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                    TFormMain& window);

}  // namespace tvui
