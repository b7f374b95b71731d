#pragma once
// TfrmBaseOption: the base of the options dialog's pages.
//
// - Made with the mark cleared, the program's UI font at size 9, a panel "pnlLayout" with an
//   8-pixel border filling it and the group box "GroupBox1" in that panel.
// - The mark (Changed) is set each time the page becomes visible and by the page's own change
//   handlers; SaveIfChanged and CancelIfChanged act only on a marked page and clear the mark.
//   SaveIfChanged answers whether SaveOptions ran, so that the dialog runs ApplyFollowUps of
//   exactly the pages saved, once the dialog's transaction is committed.
// - LoadOptions fills the controls (their change handlers may mark the page; the dialog clears
//   the mark afterwards); SaveOptions is safe when nothing changed; RevertOptions undoes what the
//   page wrote before OK.
// - PageNames: comma-separated names by which the dialog selects the page ("" none).
// - SetSpinValue leaves the box as it was for a value outside its range.
//
// The context's module and database must outlive the page. GUI thread only.

#include <QWidget>
#include <cstdint>
#include <string>

#include "data/data_module.h"
#include "dbaccess/database_component.h"

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QSpinBox;

namespace tvui {

// What a page works on: the data module (settings, follow-ups) and the dialog's database.
struct TOptionContext {
  tvdata::TDataModuleData& Module;
  dezivadb::TDEZIVADatabase& Database;
};

class TfrmBaseOption : public QWidget {
 public:
  TfrmBaseOption(TOptionContext context, const QString& caption);

  virtual void SaveOptions() {}
  virtual void RevertOptions() {}
  virtual void CancelIfChanged();
  virtual void LoadOptions() {}
  // Raises, naming the control, when a control holds what cannot be saved (OK then keeps the
  // dialog open with everything typed).
  virtual void CheckOptions() {}
  // What a saved page sets off on the primary connection after the commit.
  virtual void ApplyFollowUps() {}

  bool SaveIfChanged();
  void MarkChanged() { Changed = true; }
  void ClearChanged() { Changed = false; }
  void SetPageNames(const std::string& names) { PageNames = names; }
  static void SetSpinValue(QSpinBox& spin, int value);
  // Makes the first row whose integer `field` holds `value` current, walking the rows; false
  // (left on the first row) when none does.
  static bool MoveToRow(tvds::TDataSet& dataSet, const std::string& field, int32_t value);

  bool Changed = false;
  std::string PageNames;
  QWidget* TabSheet = nullptr;
  QWidget* pnlLayout = nullptr;
  QGroupBox* GroupBox1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  tvdata::TDataModuleData& Module() { return FContext.Module; }
  dezivadb::TDEZIVADatabase& Database() { return FContext.Database; }
  tvdata::TUserSettings& Settings() { return FContext.Module.Services().Settings; }
  // A further group box under the last one in pnlLayout.
  QGroupBox* AddGroup(const char* name, const QString& caption);
  // Ends pnlLayout with the free space.
  void EndGroups();
  // A check box `name` without text at (row, column) of the grid, captioned to its right by a label
  // that toggles it (named "Label" + name, spanning `span` columns). Its toggling marks the page
  // changed.
  QCheckBox* CaptionedBox(QGridLayout& grid, int row, int column, const char* name, const QString& caption,
                          int span = 1);
  // A spin box `name` of that range marking the page changed when it moves.
  QSpinBox* Spin(QWidget* parent, const char* name, int least, int most);

 private:
  TOptionContext FContext;
};

}  // namespace tvui
