#pragma once
// TFormExpense ("Expenses"): the expenses' list screen. The banded grid lists tblExpense_ (no
// deleted rows) by the property it is for, the expense itself, its details and the custom
// fields, narrowed by the filter list sqlFilter_ForExpense_ (a property or the recurring items)
// and by the ExpenseDate range. The footer sums the amounts and the custom numbers.
//
// - Add (with its menu: add, add recurring, copy), edit, delete, "Pro Rata" and notes are the
//   data module's actions; editing a row from a recurring item asks whether to edit the series.
// - The reports menu offers "Income & Expense" and "Expenses" above the base's items.
//
// The data module (and the reports module, when given) must outlive the screen. GUI thread only.

#include <string>

#include "ui/screens/form_base_grid.h"

namespace tvui {

class TFormMain;

class TFormExpense : public TFormBaseGrid {
 public:
  explicit TFormExpense(TGridScreenServices services, QWidget* parent = nullptr);
  ~TFormExpense() override;

  // ---- the base's operations
  void ActivateScreen() override;
  std::string DateFilterField() override { return "ExpenseDate"; }
  void RestoreLayouts() override;
  void EditMasterRecord() override;
  int RecordType() override { return 3; }

  // ---- components
  tvwidgets::TPopupMenu* MenuAddExpense = nullptr;

 private:
  void FormCreate();
  void MakeColumns();
  void MakeToolbarAndMenus();
};

// The expense screen over the program's modules, its actions found in the main window.
TFormBaseEmbedded* MakeExpenseScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                     TFormMain& window);

}  // namespace tvui
