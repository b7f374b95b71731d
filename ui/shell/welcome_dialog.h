#pragma once
// TFormWelcome ("Welcome"): leads a new user through entering properties, tenants, expenses, the
// rent calculation and income, one panel per step on the page "Getting Started", and shows what
// the program does on the page "Feature Summary".
//
// - The step panels run the actions the menus run (found by name through the finder given, the
//   main window's), so a dialog not available answers a panel's button exactly as it answers the
//   menu entry. After the first three RefreshPanels; after "Calculate Rent" the rent summary.
// - RefreshPanels: the property and tenant counts are kept while above 0 and read again only
//   while 0; the tenant and expense panels are enabled with properties, the rent and income
//   panels with tenants (EnablePanel: the panel and the controls placed directly on it).
// - CheckBoxShowOnStartUp writes the user setting ShowWelcomeForm at once.
// - The Help buttons ask the help bridge for their panel's context.
//
// The data module must outlive the dialog. GUI thread only.

#include <QDialog>
#include <functional>
#include <string>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QScrollArea;
class QTabWidget;
class QTextBrowser;

namespace tvdata {
class TDataModuleData;
}  // namespace tvdata

namespace tvui {

class TqrwBitBtn;

class TFormWelcome : public QDialog {
 public:
  using TActionFinder = std::function<QAction*(const std::string& name)>;

  TFormWelcome(tvdata::TDataModuleData& data, TActionFinder findAction);

  void RefreshPanels();
  static void EnablePanel(QWidget& panel, bool on);
  // The text of the rent summary for the sums owing and paid.
  static std::string RentSummaryText(double owing, double paid);

  QLabel* labelWelcome = nullptr;
  QLabel* Image1 = nullptr;
  QFrame* Panel2 = nullptr;
  TqrwBitBtn* BitBtn2 = nullptr;
  QCheckBox* CheckBoxShowOnStartUp = nullptr;
  QTabWidget* ElPageControl1 = nullptr;
  QWidget* ElTabSheet1 = nullptr;
  QWidget* ElTabSheet2 = nullptr;
  QScrollArea* ScrollBox1 = nullptr;
  QTextBrowser* ExtRichview1 = nullptr;
  QFrame* PanelHeading = nullptr;
  QFrame* PanelProperty = nullptr;
  QFrame* PanelTenant = nullptr;
  QFrame* PanelExpense = nullptr;
  QFrame* PanelCalcRent = nullptr;
  QFrame* PanelIncome = nullptr;
  QFrame* Panel1 = nullptr;
  TqrwBitBtn* btnAddProperty = nullptr;
  TqrwBitBtn* btnAddTenant = nullptr;
  TqrwBitBtn* btnAddExpense = nullptr;
  TqrwBitBtn* btnCalcRents = nullptr;
  TqrwBitBtn* btnAddIncome = nullptr;

 private:
  struct TPanelSpec;
  QFrame* AddPanel(QWidget& box, const TPanelSpec& spec);
  void FormCreate();
  void RunAction(const std::string& name);
  void btnCalcRentsClick();
  void CheckBoxShowOnStartUpClick();

  tvdata::TDataModuleData& FData;
  TActionFinder FFindAction;
  // The counts kept while above 0 (the panels' tags in the design).
  int32_t FPropertyCount = 0;
  int32_t FTenantCount = 0;
};

// The welcome dialog over the main window, modal, its check box set from ShowWelcomeForm.
// REQUIRES: the main window lives.
void ShowWelcome();

}  // namespace tvui
