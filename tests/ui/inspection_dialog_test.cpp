// The inspection edit dialog reached through the data module's inspection actions and the shell
// service: a new inspection's check list copied from the master lists, everything inside the
// dialog's transaction (OK keeps it, Cancel drops it), the property required, the photographs of
// the inspection, deletes through the recycle bin, a missing id, and screenshots.

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/exceptions.h"
#include "data/flows/contacts_and_logs.h"
#include "data/services/alarm_monitor.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/image/image.h"
#include "platform/widgets/grid/grid_card_view.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/record_view/record_view.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/ui/screen_fixture.h"
#include "tests/ui/screen_window.h"
#include "ui/dialogs/inspection_edit_dialog.h"
#include "ui/shell/shared_images.h"

namespace {

using tvtest::Dialogs;
using tvui::TdlgEditInspection;

// TableCounts returns its numbers in this order, and the first test reads index 0 as the
// Inspection count, so Inspection has to stay first.
constexpr const char* KTables[] = {"Inspection", "InspectionCategory", "InspectionCheckItem",
                                   "InspectionPhotograph"};

// Each test queues a handler under a dialog's object name with Dialogs().Expect, then makes the
// call that opens that dialog. The handler runs while the dialog is open and ends by clicking OK
// or Cancel. The opening call returns only after that, so checks inside a handler see the dialog's
// uncommitted state, and those after the call see what was kept or dropped. Nested dialogs work
// the same way: their handler is queued inside the outer one, just before the click or trigger
// that opens them.
class InspectionDialogTest : public tvtest::TScreenTest {
 protected:
  InspectionDialogTest() {
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    // Set last, because Module has the opened module to give only after OpenModule.
    tvdata::SetDataModuleData(Module.get());
  }
  // A derived destructor runs before the base's, so the global pointer is cleared before the base
  // fixture's members go.
  ~InspectionDialogTest() override { tvdata::SetDataModuleData(nullptr); }

  // The cast to a reference throws std::bad_cast if some other dialog came up, so a handler never
  // goes on with a wrong form.
  static TdlgEditInspection& Form(QWidget& dialog) { return dynamic_cast<TdlgEditInspection&>(dialog); }
  int Count(const std::string& sql) { return Module->QueryInteger(sql); }
  // There is no IsDeleted condition here: rows in the recycle bin count too, so equal counts
  // before and after mean that no flagged leftovers were added either.
  std::vector<int> TableCounts() {
    std::vector<int> counts;
    for (const char* table : KTables) counts.push_back(Count(std::string("select count(*) from ") + table));
    return counts;
  }
  // Answers a single question with Yes. Call it before each delete is triggered, since the
  // question comes up inside the trigger.
  static void Confirm() {
    Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
  }
  // The path is captured by value because the handler runs after this function has returned.
  static void ExpectFile(const std::string& path) {
    Dialogs().Expect("OpenDialog", [path](QWidget& files) {
      static_cast<QFileDialog&>(files).selectFile(QFile::decodeName(path.c_str()));
      // QFileDialog declares accept as protected, so it is called through QDialog, where it is
      // public. The call is virtual and still runs the file dialog's own version.
      static_cast<QDialog&>(files).accept();
    });
  }
  std::string JpegFile() {
    const std::string path = Dir.File("garden.jpg");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path is handed on. Binary mode keeps the JPEG bytes from newline translation.
    std::ofstream(path, std::ios::binary) << tvimage::EncodeJpeg(tvtest::Gradient(320, 180), 90);
    return path;
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
};

// A new inspection copies the live type-0 master categories in name order with their live master
// check items; OK without a property is refused and commits nothing, then with one keeps the
// inspection, a check item added by hand with its condition, and a photograph.
TEST_F(InspectionDialogTest, ANewInspectionGetsItsCheckListAndOkKeepsIt) {
  // Flagged before the dialog opens, so the copy has one deleted master item to leave out; the
  // loop over the categories checks that it did.
  ExecSql("update MasterCheckItem set IsDeleted = true where ItemName = 'Walls'");
  const std::vector<std::string> masters = SqlValues(
      "select CategoryName from MasterCategory where IsDeleted = false and CategoryType = 0 order by "
      "CategoryName");
  // With no live master category, the comparison of the lists would pass on two empty ones.
  ASSERT_FALSE(masters.empty());
  const std::vector<int> before = TableCounts();
  const std::string jpeg = JpegFile();
  // Filled in by the handler. If the handler never ran it stays at -1, and the check for a
  // positive id after the dialog fails.
  int32_t id = -1;
  Dialogs().Expect("dlgEditInspection", [&](QWidget& dialog) {
    TdlgEditInspection& form = Form(dialog);
    // The new inspection has its id while the dialog is still open, before anything is committed.
    id = form.InspectionId();
    EXPECT_EQ(dialog.windowTitle(), "Inspection Details");
    EXPECT_EQ(form.tblInspection_.RecordCount(), 1);
    EXPECT_EQ(Values(form.sqlInspectionCategory_, "CategoryName"), masters);
    // Guards the loop below: if no category had items, the check against "Walls" would never run
    // and would prove nothing.
    bool anyItems = false;
    // The check items follow the current category, so stepping through the categories and reading
    // the items at each one covers the whole list.
    for (form.sqlInspectionCategory_.First(); !form.sqlInspectionCategory_.Eof();
         form.sqlInspectionCategory_.Next())
      for (const std::string& item : Values(form.sqlInspectionCheckItem_, "ItemName")) {
        anyItems = true;
        EXPECT_NE(item, "Walls");
      }
    EXPECT_TRUE(anyItems);
    EXPECT_EQ(form.tvItems->ColumnByField("ItemName")->Caption(), "Item");

    // No property yet: refused, the dialog stays open, nothing committed.
    Dialogs().Expect("MessageError", [](QWidget& box) {
      EXPECT_EQ(static_cast<QMessageBox&>(box).text(), "Property required");
      tvtest::Click(box, "ButtonOK");
    });
    tvtest::Click(dialog, "BitBtnOK");
    EXPECT_TRUE(dialog.isVisible());

    form.tblInspection_.Edit();
    form.tblInspection_.FieldByName("PropertyId").SetAsInteger(1);
    form.tblInspection_.FieldByName("InspectedBy").SetAsString("Sam");
    form.tblInspection_.Post();
    // The loop above left the categories at their end. The test does not set the new item's
    // category itself, so a category row must be current when the item is appended; the closing
    // join finds the item through it.
    form.sqlInspectionCategory_.First();
    form.sqlInspectionCheckItem_.Append();
    form.sqlInspectionCheckItem_.FieldByName("ItemName").SetAsString("Skylight");
    form.sqlInspectionCheckItem_.Post();
    // "Fair" chosen in the condition's radio group in place.
    tvwidgets::TGridTableView& items = *form.tvItems;
    tvwidgets::TGridColumn& condition = *items.ColumnByField("Condition");
    const int nameAt = items.ColumnPosition(*items.ColumnByField("ItemName"));
    int row = 0;
    // The row count is tested first, so a missing item ends the loop at rowCount and the assertion
    // below reports it, instead of an invalid index being read.
    while (row < items.Model().rowCount() && items.Model().index(row, nameAt).data().toString() != "Skylight")
      ++row;
    ASSERT_LT(row, items.Model().rowCount());
    items.SetFocusedRow(row);
    items.SetFocusedColumn(condition);
    const QModelIndex cell = items.Model().index(row, items.ColumnPosition(condition));
    items.Table().edit(cell);
    // The editor that edit() opened for this cell comes back here; null means the cell did not go
    // into editing.
    QWidget* radio = items.Table().indexWidget(cell);
    ASSERT_NE(radio, nullptr);
    QRadioButton* fair = radio->findChild<QRadioButton*>("Radio1");
    ASSERT_NE(fair, nullptr);
    EXPECT_EQ(fair->text(), "Fair");
    fair->click();
    // The order matters: commitData carries the chosen button into the model, closeEditor then
    // ends the editing, and PostRow posts the row. Closing first would lose the choice.
    emit items.Table().itemDelegate()->commitData(radio);
    emit items.Table().itemDelegate()->closeEditor(radio);
    EXPECT_TRUE(items.PostRow());

    form.PageControl1->setCurrentWidget(form.TabSheetPhotographs);
    // Adding a photograph opens the file dialog and then the photo dialog, so both answers are
    // queued before the trigger.
    ExpectFile(jpeg);
    Dialogs().Expect("dlgEditPhotos", [](QWidget& photos) { tvtest::Click(photos, "BitBtnOK"); });
    form.ActionAddPhoto->trigger();
    EXPECT_EQ(form.cvPhotos->CardCount(), 1);
    form.PageControl1->setCurrentWidget(form.TabSheetCheckList);
    dialog.resize(1280, 800);
    tvtest::SaveScreenshot(dialog, "EditInspectionCheckList");
    tvtest::Click(dialog, "BitBtnOK");
  });
  // The id -1 asks for a new inspection.
  Module->ContactsAndLogs().EditInspectionRecord(-1);
  ASSERT_GT(id, 0);
  const std::string of = std::to_string(id);
  // TenantId is -1 because the handler chose a property but no tenant.
  EXPECT_EQ(Count("select count(*) from Inspection where PropertyId = 1 and TenantId = -1 and InspectedBy = "
                  "'Sam' and InspectionId = " +
                  of),
            1);
  // Copied categories carry the id of their master and ones added by hand carry -1, so this counts
  // the copied ones alone.
  EXPECT_EQ(
      Count("select count(*) from InspectionCategory where MasterCategoryId <> -1 and InspectionId = " + of),
      static_cast<int>(masters.size()));
  // A check item has no inspection id of its own here, so it is reached through its category. The
  // button named Radio1, "Fair", is stored as 5: the number in the button's name is not the stored
  // value.
  EXPECT_EQ(Count("select count(*) from InspectionCheckItem, InspectionCategory where "
                  "InspectionCheckItem.InspectionCategoryId = InspectionCategory.InspectionCategoryId and "
                  "ItemName = 'Skylight' and Condition = 5 and InspectionId = " +
                  of),
            1);
  // The test never sets ShowInReport, so a photograph accepted as it comes must already have it
  // true.
  EXPECT_EQ(
      Count("select count(*) from InspectionPhotograph where ShowInReport = true and InspectionId = " + of),
      1);
  // Exactly one more row: the refused OK must not have left a second inspection behind.
  EXPECT_EQ(TableCounts()[0], before[0] + 1);
}

// Cancel drops the new inspection with its copied list and photographs; with no type-0 master
// category the list is empty and a category added by hand is the user's own (-1).
TEST_F(InspectionDialogTest, CancelLeavesNoTraceAndAnEmptyMasterListGivesAnEmptyCheckList) {
  ExecSql("update MasterCategory set IsDeleted = true where CategoryType = 0");
  const std::vector<int> before = TableCounts();
  const std::string jpeg = JpegFile();
  Dialogs().Expect("dlgEditInspection", [&](QWidget& dialog) {
    TdlgEditInspection& form = Form(dialog);
    EXPECT_TRUE(form.sqlInspectionCategory_.IsEmpty());
    // The photographs belong to the inspection: listed while it has no category.
    form.PageControl1->setCurrentWidget(form.TabSheetPhotographs);
    ExpectFile(jpeg);
    Dialogs().Expect("dlgEditPhotos", [](QWidget& photos) { tvtest::Click(photos, "BitBtnOK"); });
    form.ActionAddPhoto->trigger();
    EXPECT_EQ(form.cvPhotos->CardCount(), 1);
    Dialogs().Expect("rvInspectionCategory", [](QWidget& view) {
      EXPECT_EQ(view.windowTitle(), "Inspection Category");
      auto& name = tvtest::Find<QLineEdit>(view, "EditCategoryName");
      name.setFocus();
      // Typed as keys into the focused field, so the name passes through the editor as a user's
      // input would.
      QTest::keyClicks(&name, "Garage");
      tvtest::Click(view, "ButtonOK");
    });
    form.ActionAddCategory->trigger();
    EXPECT_EQ(form.sqlInspectionCategory_.FieldByName("MasterCategoryId").AsInteger(), -1);
    tvtest::Click(dialog, "BitBtnCancel");
  });
  EXPECT_FALSE(Shell.EditInspection(-1, -1, -1));
  // Compares all four tables at once, so a leftover category or photograph fails as surely as a
  // leftover inspection.
  EXPECT_EQ(TableCounts(), before);
}

// The sample inspection (2): its live categories only; a category and a photograph sent to the recycle
// bin vanish at once, inside the transaction (Cancel brings them back), and the photos of the
// screen's record stay untouched. An id the table lacks fails to the caller.
TEST_F(InspectionDialogTest, TheSampleInspectionAndItsDeletes) {
  {
    dezivadb::TDEZIVAQuery photos;
    OpenLive(photos, "select * from InspectionPhotograph where InspectionId = 2");
    const struct {
      const char* Caption;
      int Width, Height;
    } pictures[] = {{"Porch", 400, 300}, {"Roof", 300, 200}};
    // These rows are stored before the dialog opens, outside its transaction, so its Cancel must
    // leave them in place.
    for (const auto& picture : pictures) {
      photos.Append();
      photos.FieldByName("InspectionId").SetAsInteger(2);
      photos.FieldByName("Caption").SetAsString(picture.Caption);
      photos.FieldByName("Photo").SetAsString(
          tvimage::EncodeJpeg(tvtest::Gradient(picture.Width, picture.Height), 90));
      photos.FieldByName("ShowInReport").SetAsBoolean(true);
      photos.FieldByName("IsDeleted").SetAsBoolean(false);
      photos.Post();
    }
    photos.Close();
  }
  const int liveCategories =
      Count("select count(*) from InspectionCategory where InspectionId = 2 and IsDeleted = false");
  const int photographs =
      Count("select count(*) from InspectionPhotograph where InspectionId = 2 and IsDeleted = false");
  ASSERT_GT(photographs, 0);
  // Photos is a different table from InspectionPhotograph; its count must be the same after the
  // delete in the dialog.
  const int photos = Count("select count(*) from Photos");
  // Makes sure a live category of this inspection has a "Floor" item before it is flagged;
  // otherwise its absence in the dialog would prove nothing.
  ASSERT_GT(Count("select count(*) from InspectionCheckItem, InspectionCategory where "
                  "InspectionCheckItem.InspectionCategoryId = InspectionCategory.InspectionCategoryId and "
                  "InspectionCategory.IsDeleted = false and InspectionId = 2 and ItemName = 'Floor'"),
            0);
  ExecSql("update InspectionCheckItem set IsDeleted = true where ItemName = 'Floor'");
  Dialogs().Expect("dlgEditInspection", [&](QWidget& dialog) {
    TdlgEditInspection& form = Form(dialog);
    EXPECT_EQ(form.sqlInspectionCategory_.RecordCount(), liveCategories);
    for (form.sqlInspectionCategory_.First(); !form.sqlInspectionCategory_.Eof();
         form.sqlInspectionCategory_.Next())
      for (const std::string& item : Values(form.sqlInspectionCheckItem_, "ItemName"))
        EXPECT_NE(item, "Floor");
    // The tenant list holds the live tenants of the inspection's property.
    const int32_t property = form.tblInspection_.FieldByName("PropertyId").AsInteger();
    EXPECT_EQ(static_cast<int>(Values(form.tblPropertyTenant_, "TenantId").size()),
              Count("select count(*) from Tenant where IsDeleted = false and PropertyId = " +
                    std::to_string(property)));
    // The loop below passes on an empty list, so the list must be shown to have rows.
    EXPECT_FALSE(form.tblPropertyTenant_.IsEmpty());
    for (const std::string& owner : Values(form.tblPropertyTenant_, "PropertyId"))
      EXPECT_EQ(owner, std::to_string(property));
    Confirm();
    form.ActionDeleteCategory->trigger();
    EXPECT_EQ(form.sqlInspectionCategory_.RecordCount(), liveCategories - 1);

    form.PageControl1->setCurrentWidget(form.TabSheetPhotographs);
    EXPECT_EQ(form.cvPhotos->CardCount(), photographs);
    dialog.resize(1280, 800);
    tvtest::SaveScreenshot(dialog, "EditInspectionPhotographs");
    ASSERT_EQ(form.cvPhotos->PopupMenu(), form.PopupMenuPhotos);
    Confirm();
    // The delete action is taken by its place, third in the menu (index 2). An action put in
    // before it would make this trigger something else.
    form.PopupMenuPhotos->actions().at(2)->trigger();
    EXPECT_EQ(form.cvPhotos->CardCount(), photographs - 1);
    tvtest::Click(dialog, "BitBtnCancel");
  });
  EXPECT_FALSE(Shell.EditInspection(2, -1, -1));
  EXPECT_EQ(Count("select count(*) from InspectionCategory where InspectionId = 2 and IsDeleted = false"),
            liveCategories);
  EXPECT_EQ(Count("select count(*) from InspectionPhotograph where InspectionId = 2 and IsDeleted = false"),
            photographs);
  EXPECT_EQ(Count("select count(*) from Photos"), photos);

  try {
    Shell.EditInspection(987654, -1, -1);
    // Reached only if the call returned normally. An exception of another type is not caught here
    // and fails the test by itself.
    ADD_FAILURE() << "no failure";
  } catch (const tvdata::ENonLoggedException& failure) {
    EXPECT_STREQ(failure.what(), "Missing inspection info");
  }
  // The failed opening must not leave an operation marked as running.
  EXPECT_FALSE(Module->Alarms().OperationRunning());
}

// The notes of a check item through the memo service, kept by OK; the custom fields' tab only
// with one of them on, showing just those; the grid layouts and the geometry kept. While the
// dialog is open the primary connection reads and delayed calls wait.
TEST_F(InspectionDialogTest, ItemNotesCustomFieldsAndLayouts) {
  int32_t item = -1;
  bool ran = false;
  Dialogs().Expect("dlgEditInspection", [&](QWidget& dialog) {
    TdlgEditInspection& form = Form(dialog);
    EXPECT_FALSE(form.PageControl1->isTabVisible(form.PageControl1->indexOf(form.TabSheetCustom)));
    form.sqlInspectionCategory_.First();
    form.sqlInspectionCheckItem_.First();
    // Remembered so that the SQL after the dialog looks at the very item whose notes were written.
    item = form.sqlInspectionCheckItem_.FieldByName("InspectionCheckItemId").AsInteger();
    Dialogs().Expect("MemoDialog", [](QWidget& memo) {
      EXPECT_EQ(memo.windowTitle(), "Inspection Item Notes");
      QTest::keyClicks(&tvtest::Find<QPlainTextEdit>(memo, "Memo"), "Cracked tile");
      tvtest::Click(memo, "ButtonOK");
    });
    form.ActionNotesCheckItem->trigger();
    // The primary connection still reads; a delayed call falling due waits for the dialog.
    tvds::TDataSet& properties = Module->QueryByName("sqlPropertyList_");
    Module->RefreshDataSet(properties);
    EXPECT_FALSE(properties.IsEmpty());
    Timer.DelayedNotifyEx(10, nullptr, 0, "later", [&](void*) { ran = true; });
    // The call was due after 10 and the clock moves on by 100, so only the open dialog can be
    // holding it back.
    Scheduler.Advance(100);
    EXPECT_FALSE(ran);
    form.tvItems->ColumnByField("ConditionNotes")->SetWidth(321);
    tvtest::Click(dialog, "BitBtnOK");
  });
  EXPECT_TRUE(Shell.EditInspection(2, -1, -1));
  // With the dialog closed, moving the clock again lets the waiting call run.
  Scheduler.Advance(100);
  EXPECT_TRUE(ran);
  EXPECT_EQ(Count("select count(*) from InspectionCheckItem where ConditionNotes = 'Cracked tile' and "
                  "InspectionCheckItemId = " +
                  std::to_string(item)),
            1);
  const std::vector<std::string> sections = tvdata::AppIniFile().ReadSections();
  for (const char* key : {"TdlgEditInspection_Master", "TdlgEditInspection_Child", "dlgEditInspection"})
    EXPECT_TRUE(std::any_of(sections.begin(), sections.end(), [key](const std::string& section) {
      // True when the section name starts with the key, so a section with something after the key
      // counts as well.
      return section.rfind(key, 0) == 0;
    })) << key;

  // Switched on before the dialog is opened again. With only this field on, the tab appears with a
  // row for CustomString1 and none for CustomString2.
  User->SetShowCustomField(151, true);
  Dialogs().Expect("dlgEditInspection", [&](QWidget& dialog) {
    TdlgEditInspection& form = Form(dialog);
    ASSERT_TRUE(form.PageControl1->isTabVisible(form.PageControl1->indexOf(form.TabSheetCustom)));
    ASSERT_NE(form.rvpCustom, nullptr);
    EXPECT_NE(form.rvpCustom->Row("CustomString1"), nullptr);
    EXPECT_EQ(form.rvpCustom->Row("CustomString2"), nullptr);
    tvtest::Click(dialog, "BitBtnCancel");
  });
  EXPECT_FALSE(Shell.EditInspection(2, -1, -1));
}

}  // namespace
