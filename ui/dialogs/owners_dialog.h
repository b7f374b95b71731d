#pragma once
// TdlgOwners ("Property Owners"): the property owners edited in place in a grid over the live
// query sqlOwners_ on the primary database (every owner but the reserved -1): name, address,
// active, three phones. "Add Owner" appends a row (active at first); a row without a name is
// refused ("Name must be entered") and stays in edit. Close, the window's close and Escape post
// a pending row first: a refused post keeps the dialog open. The reports button lists the
// owner reports, built once a showing, each run for the focused owner.
//
// The geometry is kept under "dlgOwners", centred and maximised when nothing is stored. The
// data module must outlive the dialog. GUI thread only.

#include <QDialog>

#include "data/data_module.h"
#include "dbaccess/query.h"
#include "platform/dataset/data_link.h"

class QAction;

namespace tvwidgets {
class TGridTableView;
class TMenuItem;
class TPopupMenu;
class TToolBar;
class TToolBarButton;
}  // namespace tvwidgets

namespace tvui {

class TqrwBitBtn;
class TqrwFormSize;

class TdlgOwners : public QDialog {
 public:
  explicit TdlgOwners(tvdata::TDataModuleData& module);
  ~TdlgOwners() override;

  // The shell service's answer: one showing of a dialog of its own.
  static void ShowOwners(tvdata::TDataModuleData& module);
  void Run();

  void ActionAddOwnerExecute();
  void MenuReportsPopup();
  void MenuReportDummyClick(tvwidgets::TMenuItem& item);
  // Posts a pending row; raises the refusal.
  void PostPending();

  void reject() override;

  dezivadb::TDEZIVAQuery sqlOwners_;
  tvds::TDataSource dscOwners;
  tvwidgets::TToolBar* AdvToolBar1 = nullptr;
  QAction* ActionAddOwner = nullptr;
  QAction* ActionEdit = nullptr;
  QAction* ActionDelete = nullptr;
  tvwidgets::TToolBarButton* ButtonAddOwner = nullptr;
  tvwidgets::TToolBarButton* ButtonReports = nullptr;
  tvwidgets::TPopupMenu* MenuReports = nullptr;
  tvwidgets::TMenuItem* Dummy = nullptr;
  tvwidgets::TGridTableView* tvItem = nullptr;
  TqrwBitBtn* BitBtnClose = nullptr;
  TqrwFormSize* qrwFormSize1 = nullptr;

 private:
  void sqlOwners_BeforePost(tvds::TDataSet& dataSet);

  tvdata::TDataModuleData& FModule;
};

}  // namespace tvui
