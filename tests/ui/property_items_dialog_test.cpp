// The property items dialogs reached from the property screen's "Assets" and "Dimensions" and
// through the shell service: the lists shown, the first filling from the master lists inside the
// dialog's transaction (Cancel drops it, OK keeps it, a filled property is never filled again),
// new rows, the layouts kept, and screenshots.

#include "ui/dialogs/property_items_dialog.h"

#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "tests/support/ui/screen_fixture.h"
#include "tests/ui/screen_window.h"
#include "ui/shell/shared_images.h"

namespace {

using tvtest::Dialogs;
using tvui::TBasePiDlg;

class PropertyItemsDialogTest : public tvtest::TScreenTest {
 protected:
  PropertyItemsDialogTest() {
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
  }
  ~PropertyItemsDialogTest() override { tvdata::SetDataModuleData(nullptr); }

  static TBasePiDlg& Form(QWidget& dialog) { return dynamic_cast<TBasePiDlg&>(dialog); }
  int Count(const std::string& sql) { return Module->QueryInteger(sql); }
  bool Edit(tvdata::TPropertyItems items, int32_t propertyId) {
    return Shell.EditPropertyItems(items, propertyId);
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
};

// Sample property 9 has its 17 rooms: the dimension dialog lists them and their items, copies
// nothing, and keeps its layouts.
TEST_F(PropertyItemsDialogTest, TheDimensionsOfProperty9FromThePropertyScreen) {
  tvtest::TScreenWindow window(*Module, Shell, tvui::TScreenId::Property, 9);
  const int dimensions = Count("select count(*) from Dimension");
  const int categories = Count("select count(*) from PropertyItemCategory");
  Dialogs().Expect("dlgEditDimensions", [](QWidget& dialog) {
    TBasePiDlg& form = Form(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Edit Dimensions");
    std::vector<std::string> ids = Values(form.sqlCategory_, "PiCategoryId");
    EXPECT_EQ(ids.size(), 17u);
    EXPECT_EQ(ids.front(), "45");
    ASSERT_TRUE(form.sqlCategory_.Locate("CategoryName", tvds::TVariant("Bathroom 1"), 0));
    std::vector<std::string> items = Values(form.sqlItems_, "AssetName");
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"Floor", "Rugs", "Walls", "Windows"}));
    EXPECT_EQ(form.tvItem->ColumnByField("AssetName")->Caption(), "Name");
    form.tvItem->ColumnByField("Notes")->SetWidth(333);
    dialog.resize(1280, 800);
    tvtest::SaveScreenshot(dialog, "EditDimensions");
    tvtest::Click(dialog, "qrwBitBtn1");
  });
  window.Trigger("ActionPropertyDimensions");
  EXPECT_EQ(Count("select count(*) from Dimension"), dimensions);
  EXPECT_EQ(Count("select count(*) from PropertyItemCategory"), categories);
  EXPECT_TRUE(Dialogs().Shown().contains("dlgEditDimensions"));
  EXPECT_FALSE(tvdata::AppIniFile().ReadSections().empty());
  bool stored = false;
  for (const std::string& section : tvdata::AppIniFile().ReadSections())
    stored = stored || section.rfind("TdlgEditDimensions_Item2", 0) == 0;
  EXPECT_TRUE(stored);
}

// Property 9 has no assets: the first opening copies the live master asset categories in name
// order with their live master assets; Cancel drops the copy, the next opening copies again, OK
// keeps it, and a filled property is not filled again. A new asset is not depreciable.
TEST_F(PropertyItemsDialogTest, TheFirstOpeningFillsTheAssetsFromTheMasterLists) {
  ExecSql("update MasterAsset set IsDeleted = true where AssetName = 'Refrigerator'");
  const std::vector<std::string> masters = SqlValues(
      "select CategoryName from MasterCategory where IsDeleted = false and CategoryType = 1 "
      "order by CategoryName");
  ASSERT_FALSE(masters.empty());
  const int liveAssets = Count(
      "select count(*) from MasterAsset, MasterCategory where MasterAsset.MasterCategoryId = "
      "MasterCategory.MasterCategoryId and MasterCategory.IsDeleted = false and MasterCategory.CategoryType "
      "= 1 "
      "and MasterAsset.IsDeleted = false");
  const auto expectCopy = [&](QWidget& dialog) {
    TBasePiDlg& form = Form(dialog);
    EXPECT_EQ(Values(form.sqlCategory_, "CategoryName"), masters);
    int assets = 0;
    for (form.sqlCategory_.First(); !form.sqlCategory_.Eof(); form.sqlCategory_.Next()) {
      for (form.sqlItems_.First(); !form.sqlItems_.Eof(); form.sqlItems_.Next()) {
        ++assets;
        EXPECT_NE(form.sqlItems_.FieldByName("AssetName").AsString(), "Refrigerator");
      }
    }
    EXPECT_EQ(assets, liveAssets);
  };
  for (const char* end : {"qrwBitBtn2", "qrwBitBtn1"}) {
    SCOPED_TRACE(end);
    Dialogs().Expect("dlgEditAssetList", [&](QWidget& dialog) {
      expectCopy(dialog);
      tvtest::Click(dialog, end);
    });
    EXPECT_EQ(Edit(tvdata::TPropertyItems::Assets, 9), std::string(end) == "qrwBitBtn1");
  }
  EXPECT_EQ(Count("select count(*) from PropertyItemCategory where PropertyId = 9 and CategoryType = 1"),
            static_cast<int>(masters.size()));
  EXPECT_EQ(Count("select count(*) from Asset where PropertyId = 9"), liveAssets);
  // Each copied asset keeps its master's Depreciable.
  EXPECT_EQ(Count("select count(*) from Asset, MasterAsset where Asset.PropertyId = 9 and Asset.AssetName = "
                  "MasterAsset.AssetName and Asset.Depreciable <> MasterAsset.Depreciable"),
            0);

  // Filled now: a new master category is not copied; a new asset is stored not depreciable.
  ExecSql("insert into MasterCategory (CategoryType, CategoryName) values (1, 'Garden')");
  Dialogs().Expect("dlgEditAssetList", [](QWidget& dialog) {
    TBasePiDlg& form = Form(dialog);
    Dialogs().Expect("rvItem", [](QWidget& item) {
      EXPECT_EQ(item.windowTitle(), "Asset Details");
      auto& name = tvtest::Find<QLineEdit>(item, "EditAssetName");
      name.setFocus();
      QTest::keyClicks(&name, "Lawn mower");
      tvtest::SaveScreenshot(item, "AssetDetails");
      tvtest::Click(item, "ButtonOK");
    });
    form.sqlCategory_.First();
    tvtest::Find<QAction>(dialog, "ActionAddItem").trigger();
    dialog.resize(1280, 800);
    tvtest::SaveScreenshot(dialog, "EditAssets");
    tvtest::Click(dialog, "qrwBitBtn1");
  });
  EXPECT_TRUE(Edit(tvdata::TPropertyItems::Assets, 9));
  EXPECT_EQ(
      Count("select count(*) from PropertyItemCategory where PropertyId = 9 and CategoryName = 'Garden'"), 0);
  EXPECT_EQ(Count("select count(*) from Asset where PropertyId = 9 and AssetName = 'Lawn mower' and "
                  "Depreciable = false"),
            1);
}

// A property with one live item, and one with live categories whose items are all deleted, are not
// filled again; one with neither gets the check-list-10 items in every dimension category.
TEST_F(PropertyItemsDialogTest, OnlyAnEmptyPropertyIsFilled) {
  const int checkList10 =
      Count("select count(*) from MasterCheckItem where CheckListCategory = 10 and IsDeleted = false");
  const int dimensionMasters =
      Count("select count(*) from MasterCategory where CategoryType = 2 and IsDeleted = false");
  ASSERT_GT(checkList10, 0);
  ExecSql("update Dimension set IsDeleted = true where PropertyId = 3");
  ExecSql("delete from Dimension where PropertyId = 1");
  ExecSql("delete from PropertyItemCategory where PropertyId = 1 and CategoryType = 2");
  const struct {
    int32_t Property;
    bool Filled;
  } cases[] = {{9, false}, {3, false}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Property);
    const std::string of = " where PropertyId = " + std::to_string(c.Property);
    const int categories = Count("select count(*) from PropertyItemCategory" + of);
    const int items = Count("select count(*) from Dimension" + of);
    Dialogs().Expect("dlgEditDimensions", [](QWidget& dialog) { tvtest::Click(dialog, "qrwBitBtn1"); });
    EXPECT_TRUE(Edit(tvdata::TPropertyItems::Dimensions, c.Property));
    if (!c.Filled) {
      EXPECT_EQ(Count("select count(*) from PropertyItemCategory" + of), categories);
      EXPECT_EQ(Count("select count(*) from Dimension" + of), items);
      continue;
    }
    EXPECT_EQ(Count("select count(*) from PropertyItemCategory" + of + " and CategoryType = 2"),
              dimensionMasters);
    EXPECT_EQ(Count("select count(*) from Dimension" + of), dimensionMasters * checkList10);
  }
}

}  // namespace
