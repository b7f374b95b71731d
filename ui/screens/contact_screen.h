#pragma once
// TFormContact ("Contacts"): every contact that is not deleted (the data module's shared query
// sqlChildContact_, released here from any property or tenant it was linked to), in bands by
// what it belongs to, the contact itself, its phones, its addresses and the custom fields,
// sorted by last and first name and narrowed by the filter list sqlFilterPropertyTenantCategory_
// (a property, a tenant or a contact category).
//
// - The group-by box is shown: a column header dropped on it groups the contacts by it.
// - The child grid shows the focused contact's photos and logs (record type 4).
// - Add, edit, delete, e-mail and notes are the data module's actions; a double click or Enter
//   edits the focused contact.
//
// The data module (and the reports module, when given) must outlive the screen. GUI thread only.

#include <string>

#include "ui/screens/form_base_grid.h"

namespace tvui {

class TFormMain;

class TFormContact : public TFormBaseGrid {
 public:
  explicit TFormContact(TGridScreenServices services, QWidget* parent = nullptr);
  ~TFormContact() override;

  // ---- the base's operations
  void ActivateScreen() override;
  void RestoreLayouts() override;
  void EditMasterRecord() override;
  int RecordType() override { return 4; }

  // ---- components
  tvwidgets::TPopupMenu* MenuAdd = nullptr;

 private:
  void MakeColumns();
  void MakeToolbarAndMenus();
};

// The contact screen over the program's modules, its actions found in the main window.
TFormBaseEmbedded* MakeContactScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                     TFormMain& window);

}  // namespace tvui
