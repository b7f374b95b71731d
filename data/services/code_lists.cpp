// TCodeLists: the category lists and the typed code lists.

#include "data/services/code_lists.h"

#include <algorithm>

#include "data/data_catalogue.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"
#include "platform/dataset/text.h"

namespace tvdata {

namespace {

// Opens the query on the code type, closing it first only for another type.
void OpenOnType(dezivadb::TDEZIVAQuery& query, const std::string& type) {
  dezivadb::TDEZIVAParam* param = query.ParamByName("Type");
  // The parameter is null before the first use. The comparison is exact, so the same type in
  // another case would count as a new one and close the query.
  if (param->IsNull() || param->AsString() != type) {
    query.Close();
    param->SetAsString(type);
  }
  query.Open();
}

}  // namespace

// ---- categories

void TCodeLists::OpenCategories(int listNumber) {
  // List 2 is stored under the type "CTGY2".
  OpenOnType(FContext.Catalogue.sqlCategory_(), "CTGY" + std::to_string(listNumber));
}

// Leaves the shared category query standing on the row found, which is the row TakeCategoryText
// reads.
std::string TCodeLists::CategoryDescription(int listNumber, int code) {
  OpenCategories(listNumber);
  dezivadb::TDEZIVAQuery& categories = FContext.Catalogue.sqlCategory_();
  if (!categories.Locate("Code", tvds::TVariant(code), tvds::loCaseInsensitive)) return "";
  return categories.FieldByName("Description").AsString();
}

int TCodeLists::CategoryCode(int listNumber, const std::string& description) {
  OpenCategories(listNumber);
  dezivadb::TDEZIVAQuery& categories = FContext.Catalogue.sqlCategory_();
  // Case does not matter in the search, and 0 stands for no match.
  if (!categories.Locate("Description", tvds::TVariant(description), tvds::loCaseInsensitive)) return 0;
  return categories.FieldByName("Code").AsInteger();
}

void TCodeLists::ResetCategoryLookup() {
  // The next OpenCategories then reads the list again, even for the same list number.
  FContext.Catalogue.sqlCategory_().Close();
}

void TCodeLists::TakeCategoryText(tvds::TDataSet& row) {
  tvds::TField& category = row.FieldByName("Category");
  tvds::TField& categoryId = row.FieldByName("CategoryId");
  dezivadb::TDEZIVAQuery& categories = FContext.Catalogue.sqlCategory_();
  // Does no search of its own: the text is taken only if the category query already stands on the
  // row's id. With CategoryId 7 and the query on code 7 the description is copied; on code 8
  // nothing changes. A text already present is kept.
  if (category.IsNull() && !categoryId.IsNull() && HasRecords(categories) &&
      categories.FieldByName("Code").AsInteger() == categoryId.AsInteger())
    category.SetAsString(categories.FieldByName("Description").AsString());
}

// ---- code lists

void TCodeLists::OpenCodeList(const std::string& type) {
  OpenOnType(FContext.Catalogue.sqlTCD_(), tvds::UpperCase1252(type));
}

void TCodeLists::ListCodeDescriptions(const std::string& type, tvds::TStringList& list) {
  OpenCodeList(type);
  dezivadb::TDEZIVAQuery& codes = FContext.Catalogue.sqlTCD_();
  list.BeginUpdate();
  // The old entries are replaced, not added to, and the query is left at its end.
  list.Clear();
  for (codes.First(); !codes.Eof(); codes.Next()) list.Add(codes.FieldByName("Description").AsString());
  list.EndUpdate();
}

bool TCodeLists::AddCodeDescription(const std::string& type, const std::string& description) {
  OpenCodeList(type);
  dezivadb::TDEZIVAQuery& codes = FContext.Catalogue.sqlTCD_();
  // The list is read afresh: rows added since it opened (by an earlier call, or by another
  // program) must count, or the same description would be added twice under two codes.
  RefreshDataSet(codes);
  // Cut to the field's size before comparing. Otherwise, with a size of 30, a text of 35
  // characters would never match its own stored form and would be added again at each call.
  const std::string stored =
      description.substr(0, static_cast<size_t>(codes.FieldByName("Description").Size()));
  int highest = 0;
  for (codes.First(); !codes.Eof(); codes.Next()) {
    if (tvds::SameText(codes.FieldByName("Description").AsString(), stored)) return false;
    // The new code is one above the highest, so gaps are not filled: 1, 2 and 5 lead to 6, and an
    // empty list starts at 1.
    highest = std::max(highest, codes.FieldByName("Code").AsInteger());
  }
  SetCodeDescription(type, highest + 1, stored);
  return true;
}

// Updates the row of the type and code, or inserts it when the update changed none. The type is
// put in upper case, as OpenCodeList does, so that the list finds the row.
void TCodeLists::SetCodeDescription(const std::string& type, int code, const std::string& description) {
  const std::string upper = tvds::UpperCase1252(type);
  // Runs one statement and tells whether it changed a row. The flag is needed because the delete
  // has no Description parameter to fill.
  const auto run = [&](const std::string& sql, bool withDescription) {
    auto statement = FContext.Sql.ValueQuery(sql);
    statement->ParamByName("Type")->SetAsString(upper);
    statement->ParamByName("Code")->SetAsInteger(code);
    if (withDescription) statement->ParamByName("Description")->SetAsString(description);
    statement->ExecSQL();
    return statement->RowsAffected() > 0;
  };
  if (!run("update TypeCodeDescription set Description = :Description where Type = :Type and Code = :Code",
           true)) {
    // Makes sure no row with this type and code is left to stand beside the inserted one.
    run("delete from TypeCodeDescription where Type = :Type and Code = :Code", false);
    run("insert into TypeCodeDescription (Type, Code, Description) values(:Type, :Code, :Description)", true);
  }
  FContext.Notices.Wrote({"TypeCodeDescription"});
}

}  // namespace tvdata
