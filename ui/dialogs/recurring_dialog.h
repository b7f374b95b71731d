#pragma once
// TdlgRecurring ("Recurring Income" or "Recurring Expense"): the recurring items of one type
// (Recurring rows of ParentType 2, income, or 3, expense) in a read-only banded grid, with add,
// edit and delete through the data module.
//
// - Columns per type: income hides Property, Description and Payee; expense hides Tenant and
//   Mark Paid. The grid's layout is kept under "TdlgRecurring_Grid2" and the type (read at Setup,
//   stored when the dialog goes).
// - Only the type's three actions are visible; Edit and Delete are enabled while the list has rows.
// - The list is read again after an add, edit or delete the data module reports as done; a
//   declined question or a cancelled editor changes nothing and reads nothing again. A deleted
//   series stays listed with Active cleared.
//
// The data module must outlive the dialog. GUI thread only.

#include <QDialog>
#include <string>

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

class TdlgRecurring : public QDialog {
 public:
  explicit TdlgRecurring(tvdata::TDataModuleData& module, QWidget* parent = nullptr);
  ~TdlgRecurring() override;

  // The shell service: a dialog of its own for the call, shown modally.
  static void ShowRecurringItems(tvdata::TDataModuleData& module, int type);
  void Setup(int type);
  void RefreshItems();
  int ParentType() const { return FParentType; }
  std::string LayoutName() const { return "TdlgRecurring_Grid2" + std::to_string(FParentType); }

  // ---- handlers
  void ActionsUpdate();
  void ActionAddExecute();
  void ActionEditExecute();
  void ActionDeleteExecute();

  dezivadb::TDEZIVAQuery sqlRecurringItems_;
  tvds::TDataSource dscRecurring;
  tvwidgets::TToolBar* ToolBar1 = nullptr;
  tvwidgets::TGridTableView* tvItem = nullptr;
  QAction* ActionAddIncome = nullptr;
  QAction* ActionEditIncome = nullptr;
  QAction* ActionDeleteIncome = nullptr;
  QAction* ActionAddExpense = nullptr;
  QAction* ActionEditExpense = nullptr;
  QAction* ActionDeleteExpense = nullptr;
  TqrwBitBtn* qrwBitBtn1 = nullptr;
  TqrwBitBtn* qrwBitBtn3 = nullptr;
  TqrwFormSize* qrwFormSize1 = nullptr;

 private:
  void MakeQuery();
  void MakeGrid();
  void MakeActions();
  int32_t FocusedRecurId() const;

  tvdata::TDataModuleData& FModule;
  int FParentType = 3;
};

}  // namespace tvui
