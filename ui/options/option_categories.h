#pragma once
// The category pages of the options dialog: TOptionSectionCategories (the shared base: a section
// chosen in wwDBLookupCombo1 over the "TBCAT" rows of sqlTables_, whose Code names the list
// "CTGY<code>" and whose Further text captions the list's flag column, hidden when empty), with
// TOptionIncomeExpense ("Income and Expense": sections 2 and 3, the tax rate column and the sales
// tax and rent settings) and TOptionOtherCategories ("Other Categories": the other sections).
//
// - Choosing a section posts a pending edit and reads that section's list.
// - "Set" gives every income and expense category the rate typed (a negative one does nothing),
//   inside the dialog's transaction, and reads the list again.
// - The Income and Expense page's SaveOptions then writes "Sales Tax Used", "Sales Tax Name" and
//   "Sales Tax Default" into the database's marker file (at once, outside the transaction; a
//   database reached through a server refuses them with its message) and the two user settings.
//
// GUI thread only.

#include "ui/options/option_code_lists.h"

class QCheckBox;
class QLineEdit;

namespace tvwidgets {
class TDBLookupCombo;
class TFloatEdit;
}  // namespace tvwidgets

namespace tvui {

class TOptionSectionCategories : public TOptionCodeList {
 public:
  TOptionSectionCategories(TOptionContext context, const TSpec& spec, const char* sectionsSql);
  ~TOptionSectionCategories() override;

  void LoadOptions() override;
  void ApplyFollowUps() override;
  void ReloadCategories();

  dezivadb::TDEZIVAQuery sqlTables_;
  tvwidgets::TDBLookupCombo* wwDBLookupCombo1 = nullptr;
};

class TOptionIncomeExpense : public TOptionSectionCategories {
 public:
  explicit TOptionIncomeExpense(TOptionContext context);

  void LoadOptions() override;
  void SaveOptions() override;
  void SetTaxRateForAll();

  QCheckBox* CheckBoxUseSalesTax = nullptr;
  QLineEdit* EditSalesTaxName = nullptr;
  tvwidgets::TFloatEdit* EditDefaultTaxRate = nullptr;
  QPushButton* ButtonSetTaxRate = nullptr;
  QCheckBox* CheckBoxShowTenantIncome = nullptr;
  QCheckBox* CheckBoxRecalculateRent = nullptr;

 protected:
  void ListOpened() override;
};

class TOptionOtherCategories : public TOptionSectionCategories {
 public:
  explicit TOptionOtherCategories(TOptionContext context);
};

}  // namespace tvui
