// TDataModuleData: the category lists, the typed code lists of TypeCodeDescription, and the
// category and tenant combos of the record-view dialogs.

#include <algorithm>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/delayed_calls.h"
#include "data/shell_services.h"
#include "platform/dataset/text.h"

namespace tvdata {

namespace {

// Opens the query on the code type, closing it first only for another type.
void OpenOnType(dezivadb::TDEZIVAQuery& query, const std::string& type) {
  dezivadb::TDEZIVAParam* param = query.ParamByName("Type");
  if (param->IsNull() || param->AsString() != type) {
    query.Close();
    param->SetAsString(type);
  }
  query.Open();
}

}  // namespace

// ---- categories

void TDataModuleData::OpenCategories(int listNumber) {
  OpenOnType(Catalogue().sqlCategory_(), "CTGY" + std::to_string(listNumber));
}

std::string TDataModuleData::CategoryDescription(int listNumber, int code) {
  OpenCategories(listNumber);
  dezivadb::TDEZIVAQuery& categories = Catalogue().sqlCategory_();
  if (!categories.Locate("Code", tvds::TVariant(code), tvds::loCaseInsensitive)) return "";
  return categories.FieldByName("Description").AsString();
}

int TDataModuleData::CategoryCode(int listNumber, const std::string& description) {
  OpenCategories(listNumber);
  dezivadb::TDEZIVAQuery& categories = Catalogue().sqlCategory_();
  if (!categories.Locate("Description", tvds::TVariant(description), tvds::loCaseInsensitive)) return 0;
  return categories.FieldByName("Code").AsInteger();
}

void TDataModuleData::ResetCategoryLookup() {
  Catalogue().sqlCategory_().Close();
}

void TDataModuleData::TakeCategoryText(tvds::TDataSet& row) {
  tvds::TField& category = row.FieldByName("Category");
  tvds::TField& categoryId = row.FieldByName("CategoryId");
  dezivadb::TDEZIVAQuery& categories = Catalogue().sqlCategory_();
  if (category.IsNull() && !categoryId.IsNull() && HasRecords(categories) &&
      categories.FieldByName("Code").AsInteger() == categoryId.AsInteger())
    category.SetAsString(categories.FieldByName("Description").AsString());
}

// ---- code lists

// The stored types are upper case, as SetCodeDescription writes them.
void TDataModuleData::OpenCodeList(const std::string& type) {
  OpenOnType(Catalogue().sqlTCD_(), tvds::UpperCase1252(type));
}

void TDataModuleData::ListCodeDescriptions(const std::string& type, tvds::TStringList& list) {
  OpenCodeList(type);
  dezivadb::TDEZIVAQuery& codes = Catalogue().sqlTCD_();
  list.BeginUpdate();
  list.Clear();
  for (codes.First(); !codes.Eof(); codes.Next()) list.Add(codes.FieldByName("Description").AsString());
  list.EndUpdate();
}

bool TDataModuleData::AddCodeDescription(const std::string& type, const std::string& description) {
  OpenCodeList(type);
  dezivadb::TDEZIVAQuery& codes = Catalogue().sqlTCD_();
  // The list is read afresh: rows added since it opened (by an earlier call, or by another
  // program) must count, or the same description would be added twice under two codes.
  RefreshDataSet(codes);
  // A description longer than the column is stored cut to it, and compares so.
  const std::string stored =
      description.substr(0, static_cast<size_t>(codes.FieldByName("Description").Size()));
  int highest = 0;
  for (codes.First(); !codes.Eof(); codes.Next()) {
    if (tvds::SameText(codes.FieldByName("Description").AsString(), stored)) return false;
    highest = std::max(highest, codes.FieldByName("Code").AsInteger());
  }
  SetCodeDescription(type, highest + 1, stored);
  return true;
}

void TDataModuleData::SetCodeDescription(const std::string& type, int code, const std::string& description) {
  const std::string upper = tvds::UpperCase1252(type);
  const auto run = [&](const std::string& sql, bool withDescription) {
    auto statement = ValueQuery(sql);
    statement->ParamByName("Type")->SetAsString(upper);
    statement->ParamByName("Code")->SetAsInteger(code);
    if (withDescription) statement->ParamByName("Description")->SetAsString(description);
    statement->ExecSQL();
    return statement->RowsAffected() > 0;
  };
  if (run("update TypeCodeDescription set Description = :Description where Type = :Type and Code = :Code",
          true))
    return;
  run("delete from TypeCodeDescription where Type = :Type and Code = :Code", false);
  run("insert into TypeCodeDescription (Type, Code, Description) values(:Type, :Code, :Description)", true);
}

// ---- combos

void TDataModuleData::luComboIncomeCategoryBeforeDropDown() {
  Catalogue().sqlCategory_().Open();
}

bool TDataModuleData::NewCategoryCloseUp(int chosenCode, const std::string& optionsPage,
                                         std::function<void()> dropDownAgain) {
  if (chosenCode != -1) return true;
  FServices.Shell.ExecuteOptions(optionsPage);
  dezivadb::TDEZIVAQuery& categories = Catalogue().sqlCategory_();
  categories.Close();
  categories.Open();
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
  if (Editing(bound)) bound.FieldByName("Category").SetAsString(comboText);
}

void TDataModuleData::luComboIncomeTenantCloseUp(tvds::TDataSet& bound) {
  tvds::TField* lateFeeFor = bound.FindField("LateFeeFor");
  if (!Editing(bound) || !lateFeeFor || lateFeeFor->IsNull()) return;
  bound.FieldByName("PropertyId").SetAsInteger(PropertyOfTenant(bound.FieldByName("TenantId").AsInteger()));
  CalculateLateFee();
}

}  // namespace tvdata
