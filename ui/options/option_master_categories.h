#pragma once
// The master category pages of the options dialog, on TBaseCategoryOptionForm: a list of
// MasterCategory rows of the page's type above the list of their items, edited through the
// dialog's database inside its transaction.
//
// - TOptionAssetCategory (type 1): the MasterAsset rows of the selected category; a new asset is
//   depreciable and in the selected category.
// - TOptionDimensionCategory (type 2): every dimension item (MasterCheckItem, CheckListCategory 10)
//   whatever the category.
// - TOptionInspectionCategory (type 0): each category names a room type (the "CLIST" rows, chosen
//   in the column "Type", required); the items are the check items of the selected category's room
//   type. Code 10 is never offered as a room type, since that number holds the dimension items.
// - New categories: type of the page, not deleted, ChecklistCategory -1 (asset and dimension).
// - Delete: a new row not yet posted is dropped without a question; a saved one goes to the
//   recycle bin after the bin's question (IsDeleted set; the filter hides it).
// - The item group's caption is its own caption, a blank, the category's (room type's) name and
//   two blanks.
//
// GUI thread only.

#include <string>

#include "dbaccess/table.h"
#include "platform/dataset/data_link.h"
#include "ui/options/base_option.h"

class QLabel;
class QPushButton;

namespace tvwidgets {
class TGridTableView;
}  // namespace tvwidgets

namespace tvui {

class TBaseCategoryOptionForm : public TfrmBaseOption {
 public:
  struct TSpec {
    const char* ObjectName;
    const char* Caption;
    int CategoryType;
    const char* Heading;
    const char* CategoryCaption;
    const char* ChildCaption;
    const char* ChildTable;
    const char* ChildIndex;
  };
  TBaseCategoryOptionForm(TOptionContext context, const TSpec& spec);
  ~TBaseCategoryOptionForm() override;

  void LoadOptions() override;
  void SaveOptions() override;
  void RevertOptions() override;

  void DeleteRecord(tvds::TDataSet& table);
  void UpdateChildCaption();

  QLabel* LabelHeading = nullptr;
  QPushButton* SpeedButton1 = nullptr;  // add category
  QPushButton* SpeedButton2 = nullptr;  // delete category
  QPushButton* SpeedButton3 = nullptr;  // add item
  QPushButton* SpeedButton4 = nullptr;  // delete item
  tvwidgets::TGridTableView* tvCategory = nullptr;
  tvwidgets::TGridTableView* tvItems = nullptr;
  QGroupBox* GroupBoxChild = nullptr;
  dezivadb::TDEZIVATable tblCategory_;
  dezivadb::TDEZIVATable tblDataChild_;
  tvds::TDataSource DataSourceCategory;
  tvds::TDataSource DataSourceDataChild;
  std::string ChildCaption;

 protected:
  // Before the tables open: persistent fields, links.
  virtual void PrepareTables() {}
  virtual void CategoryScrolled() {}
  // The text the item group's caption names.
  virtual std::string DisplayText();
  virtual void NewItem(tvds::TDataSet& item) { (void)item; }
  int CategoryType() const { return FCategoryType; }

 private:
  int FCategoryType;
};

class TOptionAssetCategory : public TBaseCategoryOptionForm {
 public:
  explicit TOptionAssetCategory(TOptionContext context);

 protected:
  void NewItem(tvds::TDataSet& item) override;
};

class TOptionDimensionCategory : public TBaseCategoryOptionForm {
 public:
  explicit TOptionDimensionCategory(TOptionContext context);

 protected:
  void NewItem(tvds::TDataSet& item) override;
};

class TOptionInspectionCategory : public TBaseCategoryOptionForm {
 public:
  explicit TOptionInspectionCategory(TOptionContext context);
  ~TOptionInspectionCategory() override;

  dezivadb::TDEZIVATable tblTcdRoomType_;
  tvds::TDataSource DataSourceType;

 protected:
  void PrepareTables() override;
  void CategoryScrolled() override;
  std::string DisplayText() override;
};

}  // namespace tvui
