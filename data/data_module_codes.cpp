// TDataModuleData: the category and tenant combos of the record-view dialogs.

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/delayed_calls.h"
#include "data/shell_services.h"

namespace tvdata {

// ---- combos

void TDataModuleData::luComboIncomeCategoryBeforeDropDown() {
  Catalogue().sqlCategory_().Open();
}

// A code of -1 stands for no existing category: the options page is shown and the result is false.
// Any other code returns true at once and leaves the query alone.
bool TDataModuleData::NewCategoryCloseUp(int chosenCode, const std::string& optionsPage,
                                         std::function<void()> dropDownAgain) {
  if (chosenCode != -1) return true;
  FServices.Shell.ExecuteOptions(optionsPage);
  dezivadb::TDEZIVAQuery& categories = Catalogue().sqlCategory_();
  // Closed and opened again so that the list is read afresh after the options page.
  categories.Close();
  categories.Open();
  // The callback is copied into the delayed call, because this method has returned by the time it
  // runs. An empty callback queues nothing.
  if (dropDownAgain)
    FServices.Timer.DelayedNotifyEx(200, this, doReplaceQueued, "CategoryDropDown",
                                    [dropDownAgain](void*) { dropDownAgain(); });
  return false;
}

bool TDataModuleData::luComboIncomeCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain) {
  return NewCategoryCloseUp(chosenCode, "IncomeExpense", std::move(dropDownAgain));
}

bool TDataModuleData::luComboContactCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain) {
  return NewCategoryCloseUp(chosenCode, "OtherCategories", std::move(dropDownAgain));
}

void TDataModuleData::luComboIncomeCategoryExit(tvds::TDataSet& bound, const std::string& comboText) {
  // The text is written only while the bound dataset is being edited.
  if (Editing(bound)) bound.FieldByName("Category").SetAsString(comboText);
}

void TDataModuleData::luComboIncomeTenantCloseUp(tvds::TDataSet& bound) {
  // FindField lets datasets without this column pass quietly. Only a record with LateFeeFor filled
  // in goes on.
  tvds::TField* lateFeeFor = bound.FindField("LateFeeFor");
  if (!Editing(bound) || !lateFeeFor || lateFeeFor->IsNull()) return;
  // The chosen tenant's property is stored before the late fee is calculated.
  bound.FieldByName("PropertyId").SetAsInteger(PropertyOfTenant(bound.FieldByName("TenantId").AsInteger()));
  CalculateLateFee();
}

}  // namespace tvdata
