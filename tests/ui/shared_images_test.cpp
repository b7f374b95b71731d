// The shared images and styles: the indexes the forms name, an image for every action by name, the
// grid styles under the UI font rule, and the style sheet of toolbars and menus.

#include "ui/shell/shared_images.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include "data/catalogue.h"
#include "data/data_module_reports.h"
#include "tests/support/data/fake_report_platform.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/action_binding.h"

namespace {

using tvui::TDataModuleShared;
using tvui::TImageList;

// Checks that the image lists, action icons, grid styles and application style sheet are in place
// while a TDataModuleShared lives and gone after it. Most tests use the fixture's instance; the
// lifetime test makes its own, since two cannot exist at once. Image checks go by list index or
// action name, and InkPixels counts the pixels that are not fully transparent, which tells a drawn
// picture from an empty square of the right size. The last test saves pictures of the lists and a
// menu to look at.
int InkPixels(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).alpha() > 0;
  return count;
}

class SharedImagesTest : public tvtest::TScreenTest {
 protected:
  // Held by value, so it is built before the test body and destroyed after it; the style sheet and
  // the icon hook are therefore active throughout each fixture test.
  TDataModuleShared Shared;
};

TEST_F(SharedImagesTest, EveryIndexTheFormsNameResolvesToAnImageOfItsListsSize) {
  struct TCase {
    // A reference into the fixture's Shared, which outlives the table of cases.
    const TImageList& List;
    std::vector<int> Indexes;
  };
  const TCase cases[] = {
      // Planner 55, 54, 56, 23; rent rates 51, 49, 52; recurring items 15, 14, 16, 11, 13, 12;
      // the amount selection 43, 44.
      {Shared.ImageList24Actions, {55, 54, 56, 23, 51, 49, 52, 15, 14, 16, 11, 13, 12, 43, 44}},
      // The bitmap-button kinds 1..10 at kind - 1 (the options dialog's OK, Cancel, Help among them).
      {Shared.imgXILButtons, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // Event types 0..5.
      {Shared.ImageList16Alarms, {0, 1, 2, 3, 4, 5}},
      {Shared.ImageList24Alarms, {0, 1, 2, 3, 4, 5}},
  };
  for (const TCase& c : cases)
    for (int index : c.Indexes) {
      const QPixmap image = c.List.Pixmap(index);
      ASSERT_FALSE(image.isNull()) << c.List.Name().toStdString() << " " << index;
      EXPECT_EQ(image.size(), c.List.ImageSize()) << c.List.Name().toStdString() << " " << index;
      // A picture, not an empty square.
      EXPECT_GE(InkPixels(image), 2 * c.List.Width()) << c.List.Name().toStdString() << " " << index;
    }
  EXPECT_EQ(Shared.ImageList24Actions.Count(), TDataModuleShared::KActionImageCount);
  // Equal counts let one action index serve both the 16 and the 24 pixel list.
  EXPECT_EQ(Shared.ImageList16Normal.Count(), Shared.ImageList24Actions.Count());
  EXPECT_EQ(Shared.ImageList24Normal.Count(), TDataModuleShared::KMenuImageCount);
  // Past the end: no image, no failure.
  EXPECT_TRUE(Shared.imgXILButtons.Icon(10).isNull());
  EXPECT_TRUE(Shared.imgXILButtons.Icon(-1).isNull());
  EXPECT_EQ(Shared.objectName(), "DataModuleShared");
  EXPECT_EQ(TDataModuleShared::Instance(), &Shared);
}

TEST_F(SharedImagesTest, EveryActionOfTheDataModuleTheReportsModuleAndTheMainWindowHasBothSizes) {
  // Gathers names from three sources, the catalogue, the reports module and the main window's own
  // actions, so that one loop can check them all.
  std::vector<std::string> names;
  for (const tvdata::TActionSpec& spec : tvdata::ActionCatalogue()) names.push_back(spec.Name);
  tvdata::TDataModuleData& data = OpenModule();
  tvtest::TFakeReportPlatform platform;
  tvdata::TDataModuleReports reports(data, platform, {Dir.File("system"), Dir.File("custom")}, *Ini);
  // Without this, a reports module with no actions would add no names and the loop would pass
  // without having checked any.
  ASSERT_FALSE(reports.Actions().empty());
  for (const auto& action : reports.Actions()) names.push_back(action->Name());
  for (const char* name :
       {"EditCut1", "EditCopy1", "EditPaste1", "FileExit1", "HelpContents1", "ActionHelpAbout",
        "ActionShowWelcomeScreen", "ActionOptions", "ActionViewProperties", "ActionViewTenants",
        "ActionViewInspections", "ActionViewIncome", "ActionViewExpenditure", "ActionViewRecycle",
        "ActionViewPlanner", "ActionViewContacts", "ActionViewAccounts", "ActionViewOwners"})
    names.push_back(name);
  for (const std::string& name : names) {
    const QIcon icon = TDataModuleShared::ActionImage(name);
    ASSERT_FALSE(icon.isNull()) << name;
    // Both sizes must be present in the icon itself; one size alone would have to be scaled for
    // the other use.
    EXPECT_TRUE(icon.availableSizes().contains(QSize(24, 24))) << name;
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16))) << name;
  }
  EXPECT_TRUE(TDataModuleShared::ActionImage("ActionNobodyHas").isNull());

  // The binder takes them through its hook while the module lives.
  tvdata::TDataAction action(tvdata::TActionSpec{"ActionPropertyAdd", "Add property", "", "Property", "", 1});
  // The binder is not given Shared, so an icon here shows that it came through the hook.
  tvui::TActionBinder binder;
  EXPECT_FALSE(binder.Bind(action).icon().isNull());
}

TEST_F(SharedImagesTest, TheAlternateAndTotalStylesFollowTheUiFontWhileTheNormalRowKeepsTahoma) {
  const QString uiFamily = QApplication::font().family();
  // Settles that the fixture's font is the application font before the styles are compared with
  // it.
  ASSERT_EQ(uiFamily, tvtest::ScreenFontFamily);
  EXPECT_EQ(*Shared.cxStyleAlternateRow.FontFamily, uiFamily);
  EXPECT_EQ(*Shared.cxStyleTotalColumn.FontFamily, uiFamily);
  EXPECT_EQ(*Shared.cxStyleNormalRow.FontFamily, "Tahoma");
  for (const tvwidgets::TGridStyle* style :
       {&Shared.cxStyleAlternateRow, &Shared.cxStyleTotalColumn, &Shared.cxStyleNormalRow})
    EXPECT_EQ(style->FontPixelSize, 12);
  EXPECT_EQ(*Shared.cxStyleAlternateRow.Color, QColor(192, 220, 192));
  // An unset value is not the same as false or a colour: the style states nothing about it. The
  // alternate row sets a colour but no weight, and the normal row sets no colour.
  EXPECT_FALSE(Shared.cxStyleAlternateRow.Bold.has_value());
  EXPECT_EQ(Shared.cxStyleTotalColumn.Bold, true);
  EXPECT_FALSE(Shared.cxStyleNormalRow.Color.has_value());
  EXPECT_EQ(Shared.MenuFont.family(), uiFamily);
  EXPECT_EQ(Shared.MenuFont.pixelSize(), 12);
  EXPECT_EQ(Shared.ToolbarFont.family(), uiFamily);
  EXPECT_EQ(qApp->styleSheet(), Shared.StyleSheet());
  EXPECT_TRUE(Shared.StyleSheet().contains("QMenu {"));
  EXPECT_TRUE(Shared.StyleSheet().contains(QString("font-family: \"%1\"; font-size: 12px;").arg(uiFamily)));
}

TEST_F(SharedImagesTest, TheApplicationsStyleSheetComesBackWhenTheModuleGoes) {
  const QString sheet = qApp->styleSheet();
  {
    // One module at a time.
    EXPECT_THROW(TDataModuleShared second, std::logic_error);
  }
  EXPECT_EQ(qApp->styleSheet(), sheet);
  EXPECT_EQ(TDataModuleShared::Instance(), &Shared);
}

// Uses TEST and not the fixture, whose Shared would already be alive: the sheet read first has to
// be the one from before any module.
TEST(SharedImagesLifetime, TheStyleSheetAndTheIconHookGoWithTheModule) {
  const QString before = qApp->styleSheet();
  { TDataModuleShared shared; }
  EXPECT_EQ(qApp->styleSheet(), before);
  EXPECT_EQ(TDataModuleShared::Instance(), nullptr);
  tvdata::TDataAction action(tvdata::TActionSpec{"ActionPropertyAdd", "Add property", "", "Property", "", 1});
  tvui::TActionBinder binder;
  // The same action gets an icon while a module lives; a null icon here shows that the hook went
  // with it.
  EXPECT_TRUE(binder.Bind(action).icon().isNull());
}

TEST_F(SharedImagesTest, Screenshot) {
  QWidget sheet;
  sheet.setObjectName("SharedImages");
  auto* grid = new QGridLayout(&sheet);
  const TImageList* lists[] = {&Shared.ImageList24Actions, &Shared.ImageList16Normal,
                               &Shared.ImageList24Normal, &Shared.ImageList24Alarms, &Shared.imgXILButtons};
  int row = 0;
  for (const TImageList* list : lists) {
    grid->addWidget(new QLabel(list->Name()), row, 0, 1, 20);
    ++row;
    // Lays the images out 20 to a row below the list's name: image 45 goes to the third row,
    // column 5.
    for (int i = 0; i < list->Count(); ++i) {
      auto* label = new QLabel;
      label->setPixmap(list->Pixmap(i));
      label->setToolTip(QString::number(i));
      grid->addWidget(label, row + i / 20, i % 20);
    }
    // Rounds up to whole rows so that the next list starts below this one: 40 images take (40 +
    // 19) / 20 = 2 rows, 41 take 3.
    row += (list->Count() + 19) / 20;
  }
  sheet.setStyleSheet("background: white;");
  tvtest::SaveScreenshot(sheet, "shared_images");

  // A menu under the style sheet, with the main menu's 24-pixel images and a disabled item.
  QMenu menu;
  menu.setObjectName("MenuFile");
  menu.addAction(Shared.ImageList24Normal.Icon(TDataModuleShared::KMenuNewFile), "New file");
  menu.addAction(Shared.ImageList24Normal.Icon(TDataModuleShared::KMenuOpen), "Open");
  menu.addSeparator();
  menu.addAction(Shared.ImageList24Normal.Icon(TDataModuleShared::KMenuBackup), "Backup")->setEnabled(false);
  menu.addAction(Shared.ImageList24Normal.Icon(TDataModuleShared::KMenuExit), "E&xit");
  // Highlights "Open", so the picture also shows the style sheet's selected state.
  menu.setActiveAction(menu.actions().at(1));
  menu.setStyle(nullptr);
  // The menu is never shown, so the style sheet has to be applied here, before sizeHint measures
  // the items with its fonts and spacing.
  menu.ensurePolished();
  menu.resize(menu.sizeHint());
  tvtest::SaveScreenshot(menu, "shared_menu");
}

}  // namespace
