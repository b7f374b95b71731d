#pragma once
// The property items dialogs: a property's assets ("Edit Assets", TdlgEditAssetList) and its
// dimensions ("Edit Dimensions", TdlgEditDimensions), each a list of categories on the left and the
// items of the focused category on the right, edited in place or through their record views, on
// the dialog's own database component inside one transaction (TDialogTransaction): OK commits,
// every other way out rolls back.
//
// - The first opening for a property fills its lists from the master lists: the live master
//   categories of the dialog's type in name order, then their live master assets (each with its
//   Depreciable), or into every dimension category the live master check items of check list 10.
//   A property counts as filled once it has a live item or a live category of the type, so one
//   whose items were all deleted is not filled a second time. The copy lies in the transaction:
//   Cancel drops it, and the next opening copies again.
// - Cancel, Escape and the window's close roll back.
// - Deletes send the row to the recycle bin after the question; a new item belongs to the focused
//   category, a new asset is not depreciable unless set.
// - Layouts under the class name followed by "_Category2" and "_Item2"; geometry under
//   "dlgEditAssetList" or "dlgEditDimensions".
//
// The data module must outlive the dialog. GUI thread only.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "data/data_module.h"
#include "dbaccess/database_component.h"
#include "dbaccess/query.h"
#include "platform/dataset/data_link.h"

class QAction;
class QSplitter;

namespace tvwidgets {
class TGridTableView;
class TToolBar;
}  // namespace tvwidgets

namespace tvui {

class TDialogTransaction;
class TqrwBitBtn;
class TqrwFormSize;

// What tells the two dialogs apart.
struct TPropertyItemsKind {
  const char* ClassName;   // "TdlgEditAssetList"
  const char* ObjectName;  // "dlgEditAssetList", also the geometry's key
  const char* Caption;     // "Edit Assets"
  int HelpContext;
  int CategoryType;         // 1 assets, 2 dimensions
  const char* ItemTable;    // "Asset"
  const char* ItemCaption;  // the item's record view: "Asset Details"
  const char* ItemNoun;     // in the hints: "asset"
  const char* AddItemsSql;  // sqlAddItems
};

class TBasePiDlg : public QDialog {
 public:
  TBasePiDlg(tvdata::TDataModuleData& module, const TPropertyItemsKind& kind);
  ~TBasePiDlg() override;

  // Shows the dialog of that kind for the property; true when it closed with OK.
  template <class TDialog>
  static bool EditPropertyItems(tvdata::TDataModuleData& module, int32_t propertyId) {
    TDialog dialog(module);
    return dialog.Run(propertyId);
  }
  bool Run(int32_t propertyId);
  // Whether the property's lists count as filled (no copy from the master lists).
  virtual bool HasItems();
  int32_t PropertyId() const { return FPropertyId; }

  void ActionAddCategoryExecute();
  void ActionEditCategoryExecute();
  void ActionDeleteCategoryExecute();
  void ActionAddItemExecute();
  void ActionEditItemExecute();
  void ActionDeleteItemExecute();
  void ActionNotesExecute();
  void qrwBitBtn1Click();

  dezivadb::TDEZIVADatabase DEZIVADatabaseAssets;
  dezivadb::TDEZIVAQuery sqlCategory_;
  dezivadb::TDEZIVAQuery sqlItems_;
  dezivadb::TDEZIVAQuery sqlCreateCategories;
  dezivadb::TDEZIVAQuery sqlAddItems;
  tvds::TDataSource DataSourceAssetCategory;
  tvds::TDataSource DataSourceAsset;
  tvwidgets::TToolBar* ToolBar = nullptr;
  QAction* ActionAddCategory = nullptr;
  QAction* ActionEditCategory = nullptr;
  QAction* ActionDeleteCategory = nullptr;
  QAction* ActionAddItem = nullptr;
  QAction* ActionEditItem = nullptr;
  QAction* ActionDeleteItem = nullptr;
  QAction* ActionNotes = nullptr;
  tvwidgets::TGridTableView* tvCategory = nullptr;
  tvwidgets::TGridTableView* tvItem = nullptr;
  QSplitter* Splitter = nullptr;
  TqrwBitBtn* qrwBitBtn1 = nullptr;  // OK
  TqrwBitBtn* qrwBitBtn2 = nullptr;  // Cancel
  TqrwBitBtn* qrwBitBtn3 = nullptr;  // Help
  TqrwFormSize* qrwFormSize1 = nullptr;

 protected:
  // Item columns: (field, caption, band) in order; band empty for an unbanded view.
  struct TItemColumn {
    const char* Field;
    const char* Caption;
    const char* Band;
  };
  void AddItemColumns(std::initializer_list<TItemColumn> columns);
  tvdata::TDataModuleData& Module() { return FModule; }
  // The count of the statement's first column is above 0.
  bool CountAboveZero(const std::string& sql);
  // The property has a live item (`itemDeleted` names the item table's IsDeleted as the count
  // writes it) or a live category of the dialog's type.
  bool LiveItemOrCategory(const char* itemDeleted);

 private:
  void BuildControls();
  void LoadPropertyItems(int32_t propertyId);
  bool ShowItemRecordView(bool category);
  std::string LayoutKey(const char* suffix) const;

  tvdata::TDataModuleData& FModule;
  const TPropertyItemsKind& FKind;
  std::unique_ptr<TDialogTransaction> FTransaction;
  int32_t FPropertyId = -1;
};

class TdlgEditAssetList : public TBasePiDlg {
 public:
  explicit TdlgEditAssetList(tvdata::TDataModuleData& module);
  bool HasItems() override;
};

class TdlgEditDimensions : public TBasePiDlg {
 public:
  explicit TdlgEditDimensions(tvdata::TDataModuleData& module);
  bool HasItems() override;
};

}  // namespace tvui
