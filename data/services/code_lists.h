#pragma once
// TCodeLists: the typed code lists of TypeCodeDescription and the category lists among them.
//
// A category list is the code list "CTGY" + n (2 income, 3 expense, 4 contacts, 8 logs) shown in
// sqlCategory_, with the row "<New Category>" of code -1; any other code list is shown in sqlTCD_.
// Each opens its query on the type asked for and reopens it only for another type. A write is
// reported to the change notices as one on TypeCodeDescription. Errors of the engine pass to the
// caller. GUI thread only; not copyable.

#include <string>

#include "data/services/service_context.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/string_list.h"

namespace tvdata {

class TCodeLists {
 public:
  explicit TCodeLists(TServiceContext& context) : FContext(context) {}
  TCodeLists(const TCodeLists&) = delete;
  TCodeLists& operator=(const TCodeLists&) = delete;

  void OpenCategories(int listNumber);
  // Empty when the code is not in the list.
  std::string CategoryDescription(int listNumber, int code);
  // 0 when the description is not in the list (compared without regard to case).
  int CategoryCode(int listNumber, const std::string& description);
  void ResetCategoryLookup();
  // A row without a category text takes the description of the category list's current row
  // when that row is the row's CategoryId.
  void TakeCategoryText(tvds::TDataSet& row);

  // sqlTCD_ on the code type (stored upper case, as SetCodeDescription writes it).
  void OpenCodeList(const std::string& type);
  void ListCodeDescriptions(const std::string& type, tvds::TStringList& list);
  // Adds the description with the next code unless the list holds it in any letter case; a
  // description longer than the column is stored cut to it, and compares so.
  bool AddCodeDescription(const std::string& type, const std::string& description);
  // Updates the row, or writes it when there is none.
  void SetCodeDescription(const std::string& type, int code, const std::string& description);

 private:
  TServiceContext& FContext;
};

}  // namespace tvdata
