#pragma once
// TfrmUnits ("Units"): the units of the property open in the property dialog, edited in place in a
// grid over the data module's tblPropertyUnits_ (already limited to that property): name,
// description, rent and rent period (the periods other than code 0). "Add" appends a unit,
// "Delete" removes the focused one at once (no question, no recycle bin; tenants keep their unit
// text and id). Close posts a pending edit first. A name that another unit of the property has
// (ignoring case) is refused with a message naming it, the row left in edit as typed.
//
// The changes lie inside the property dialog's transaction, which its Cancel rolls back. The
// geometry is kept under "frmUnits", maximised when nothing is stored. The data module must
// outlive the dialog. GUI thread only.

#include <QDialog>

#include "data/data_module.h"
#include "dbaccess/query.h"
#include "platform/dataset/data_link.h"

class QAction;

namespace tvwidgets {
class TGridTableView;
class TToolBar;
}  // namespace tvwidgets

namespace tvui {

class TqrwBitBtn;
class TqrwFormSize;

class TfrmUnits : public QDialog {
 public:
  explicit TfrmUnits(tvdata::TDataModuleData& module);
  ~TfrmUnits() override;

  // The shell service's answer: one showing of a dialog of its own; answers the modal result.
  static int EditUnits(tvdata::TDataModuleData& module);
  int Run();

  void ActionAddUnitExecute();
  void ActionDeleteUnitExecute();
  // Posts a pending edit; raises the refusal.
  void qrwBitBtn3Click();
  void reject() override;

  dezivadb::TDEZIVAQuery sqlRentPeriod_;
  tvds::TDataSource dscRentPeriod;
  tvds::TDataSource dscUnits;
  tvwidgets::TToolBar* ToolBar1 = nullptr;
  QAction* ActionAddUnit = nullptr;
  QAction* ActionEditUnit = nullptr;
  QAction* ActionDeleteUnit = nullptr;
  tvwidgets::TGridTableView* tvItem = nullptr;
  TqrwBitBtn* qrwBitBtn3 = nullptr;
  TqrwFormSize* qrwFormSize1 = nullptr;

 private:
  // Refuses a name another unit of the property has, ignoring case.
  void CheckUniqueName(tvds::TDataSet& units);

  tvdata::TDataModuleData& FModule;
  dezivadb::TDEZIVATable& FUnits;
  tvds::TDataSetNotifyEvent FModuleBeforePost;
};

}  // namespace tvui
