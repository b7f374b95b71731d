#pragma once
// TFormRecycle ("Recycle Bin"): the rows sent to the recycle bin, one per item of every table
// (the data module's sqlRecycle_), to be restored or deleted for good. Neither filter nor date
// range nor reports: the bin lists deleted rows, so the deleted-rows rule of the other screens
// never applies here.
//
// - A row is selected by a click in its "Selected" column (the view's first column item,
//   wherever the user moved it), a double click or Enter: its Tagged value is inverted in the
//   query's result only, never in the tables.
// - The four actions (delete for good, restore, select all, select none) are the data module's,
//   with its question and its refreshes.
// - The bin is read afresh on every activation and closed when the screen is left, so that no
//   selection outlives a visit.
//
// The data module must outlive the screen. GUI thread only.

#include <string>

#include "ui/screens/form_base_grid.h"

namespace tvui {

class TFormMain;

class TFormRecycle : public TFormBaseGrid {
 public:
  explicit TFormRecycle(TGridScreenServices services, QWidget* parent = nullptr);
  ~TFormRecycle() override;

  // ---- the base's operations
  void ActivateScreen() override;
  void DeactivateScreen() override;
  void ApplyToolbarOptions() override;
  void RestoreLayouts() override;
  void EditMasterRecord() override;
  int RecordType() override { return 6; }

  // ---- handlers
  void tvMasterCellClick(tvwidgets::TGridTableView& view, int row, tvwidgets::TGridColumn& column);

  // ---- components
  tvwidgets::TGridColumn* tvMasterTagged = nullptr;
  tvwidgets::TPopupMenu* MenuSelect = nullptr;

 private:
  void MakeColumns();
  void MakeToolbarAndMenu();
  QAction* Find(const std::string& name) const;

  TGridScreenServices FServices;
};

// The recycle bin screen over the program's modules, its actions found in the main window.
TFormBaseEmbedded* MakeRecycleScreen(tvdata::TDataModuleData& data, TFormMain& window);

}  // namespace tvui
