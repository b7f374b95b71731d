#pragma once
// TFormProperty ("Properties"): the properties' list screen. The master grid lists tblProperty_
// (no deleted rows, no property 0) in bands: the property, this financial year's income, expense
// and result, the purchase, the sale, the custom fields and the owner; the band "Total to date"
// has no source and is never shown (FormShow hides it whatever a stored layout says). Several
// rows may be selected: the reports get their ids in grid order and their names.
//
// - The child grid shows the focused property's active tenants with their rent situation
//   (Tenants, the first tab on every activation), its contacts, photos and logs.
// - Creation registers the screen's refresh with the data module (the property totals shown
//   again, the focused property kept) and reads this year's totals; activation opens the
//   property table, the filter list and the tenants of the focused property whatever the
//   database (local or reached through a server).
// - "Email Tenant Contact list" sends the report "Tenant Contact List" of the selection by e-mail;
//   the reports menu's "Property Dimensions" is the report of that name (not the dimensions
//   dialog the data module names the same).
//
// The data module (and the reports module, when given) must outlive the screen. GUI thread only.

#include <string>
#include <vector>

#include "data/data_module.h"
#include "ui/screens/form_base_grid.h"

namespace tvui {

class TFormMain;

class TFormProperty : public TFormBaseGrid {
 public:
  explicit TFormProperty(TGridScreenServices services, QWidget* parent = nullptr);
  ~TFormProperty() override;

  // ---- the base's operations
  void ActivateScreen() override;
  std::string SelectionFilter() override;
  std::string SelectionCaption() override;
  void RestoreLayouts() override;
  void EditMasterRecord() override;
  void EditDetailRecord() override;
  void ChildLevelChanged(tvwidgets::TGridLevel* level) override;
  int RecordType() override { return 0; }

  // ---- handlers
  void FormShow();
  void tvTenantFocusedRecordChanged(tvwidgets::TGridTableView& view, int previous, int row);
  void MenuReportDummyClick(tvwidgets::TMenuItem& item);
  void EmailContactlist1Click();
  // The property totals read again, the focused property kept.
  void RefreshFromDataModule();

  // The PropertyIds of the selected rows, from the top of the grid down.
  std::vector<int32_t> SelectedPropertyIds() const;

  // ---- components
  tvwidgets::TGridLevel* lvTenant = nullptr;
  tvwidgets::TGridTableView* tvTenant = nullptr;
  tvwidgets::TGridLevel* lvContacts = nullptr;
  tvwidgets::TGridTableView* tvContacts = nullptr;
  tvwidgets::TPopupMenu* MenuTenants = nullptr;
  tvwidgets::TPopupMenu* MenuContactsAdv = nullptr;
  tvwidgets::TMenuItem* EmailContactlist1 = nullptr;

 protected:
  void DestroyScreen() override;
  void showEvent(QShowEvent* event) override;

 private:
  void MakeMasterView();
  void MakeChildViews();
  void MakeMenusAndToolbars();
  void HideTotalToDate();
  QAction* Find(const std::string& name) const;
  tvds::TDataSet& Properties() const;

  TGridScreenServices FServices;
};

// The property screen over the program's modules, its actions found in the main window.
TFormBaseEmbedded* MakePropertyScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                      TFormMain& window);

}  // namespace tvui
