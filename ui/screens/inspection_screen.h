#pragma once
// TFormInspection ("Inspections"): the property inspections that are not deleted (the data
// module's tblInspection_), each with its property, tenant, date, inspector and condition, and
// the custom fields hidden, narrowed by the filter list sqlFilterProperty_ (a property).
//
// - Add, edit and delete are the data module's inspection actions; the edit opens the inspection
//   dialog, and a double click or Enter edits the focused inspection.
// - The reports menu offers the inspection with or without photos and the blank inspection
//   above the base's items.
//
// The data module (and the reports module, when given) must outlive the screen. GUI thread only.

#include "ui/screens/form_base_grid.h"

namespace tvui {

class TFormMain;

class TFormInspection : public TFormBaseGrid {
 public:
  explicit TFormInspection(TGridScreenServices services, QWidget* parent = nullptr);
  ~TFormInspection() override;

  // ---- the base's operations
  void ActivateScreen() override;
  void RestoreLayouts() override;
  void EditMasterRecord() override;
  int RecordType() override { return 5; }

 private:
  void MakeColumns();
  void MakeToolbarAndMenus();
};

// The inspection screen over the program's modules, its actions found in the main window.
TFormBaseEmbedded* MakeInspectionScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                        TFormMain& window);

}  // namespace tvui
