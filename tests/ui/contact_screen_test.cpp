// The contact screen in the main window over a copy of the sample database: every contact that
// is not deleted whatever screen linked the shared query last, the filter by a category whose
// name holds quotes, and the focused contact's photos and logs below it.

#include "ui/screens/contact_screen.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>

#include "data/data_module.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/widgets/grid/grid_group_box.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"

namespace {

using tvui::TFormContact;
using tvwidgets::TGridTableView;

class ContactScreenTest : public tvtest::TScreenTest {
 protected:
  ContactScreenTest() {
    tvtest::ClearScreenSettings("FormContact", "TFormContact");
    OpenModule();
  }
  void TearDown() override {
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Contacts, {});
    tvtest::TScreenTest::TearDown();
  }

  TFormContact& Show() {
    Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
    tvui::SetScreenMaker(tvui::TScreenId::Contacts,
                         [this] { return tvui::MakeContactScreen(*Module, nullptr, *Window); });
    tvtest::ShowAtPictureSize(*Window);
    Window->ShowPage(Window->Sheet("TabSheetContacts"), true);
    QApplication::processEvents();
    Scheduler.Advance(200);
    return Screen();
  }
  TFormContact& Screen() {
    auto* screen = dynamic_cast<TFormContact*>(Window->Sheet("TabSheetContacts").Screen());
    if (!screen) throw tvtest::EMissingWidget("TFormContact");
    return *screen;
  }
  TGridTableView& Grid() { return *Screen().tvMaster; }
  void Choose(const std::string& name) {
    tvds::TDataSet& list = *Module->Query("sqlFilterPropertyTenantCategory_");
    ASSERT_TRUE(list.Locate("DisplayName", tvds::TVariant(name), 0)) << name;
    Screen().DBLookupFilter->SetText(name);
    Screen().DBLookupFilterCloseUp();
  }
  std::vector<int> Contacts() {
    std::vector<int> ids;
    for (int row = 0; row < Grid().RowCount(); ++row)
      if (Grid().IsDataRow(row)) ids.push_back(Grid().Value(row, "ContactId").toInt());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<int> ContactsWhere(const std::string& where) {
    dezivadb::TDEZIVAQuery query;
    OpenLive(query, "select ContactId from Contact where IsDeleted = false and " + where + " order by 1");
    std::vector<int> ids;
    for (; !query.Eof(); query.Next()) ids.push_back(query.Fields()[0]->AsInteger());
    return ids;
  }

  std::unique_ptr<tvui::TFormMain> Window;
};

// The group-by box is shown over the contacts; a header dropped on it groups them, each group
// counting the contacts SQL finds for its property, and the grouping outlives a new screen.
TEST_F(ContactScreenTest, TheGroupByBoxGroupsTheContactsByTheColumnDroppedOnIt) {
  Show();
  auto* box = Grid().findChild<tvwidgets::TGridGroupByBox*>("tvMasterGroupByBox");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(Grid().GroupedColumns().empty());
  tvwidgets::TGridColumn& property = *Grid().ColumnByField("Property");
  std::unique_ptr<QMimeData> data(tvwidgets::TGridGroupByBox::ColumnMimeData(Grid(), property));
  QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box, &drop);
  ASSERT_EQ(Grid().GroupedColumns(), (std::vector<tvwidgets::TGridColumn*>{&property}));
  int contacts = 0;
  for (int row = 0; row < Grid().RowCount(); ++row) {
    if (Grid().IsDataRow(row)) {
      ++contacts;
      continue;
    }
    const std::string name = Grid().GroupValue(row).toStdString();
    const std::string where =
        name.empty() ? "PropertyId not in (select PropertyId from Property)"
                     : "PropertyId in (select PropertyId from Property where PropertyName = '" + name + "')";
    EXPECT_EQ(Grid().GroupRowCount(row), static_cast<int>(ContactsWhere(where).size())) << name;
  }
  EXPECT_EQ(contacts, static_cast<int>(ContactsWhere("true").size()));
  tvtest::SaveScreenshot(*Window, "ContactScreenGrouped");

  // Stored with the layouts, the grouping comes back on the next screen.
  Screen().SaveLayouts();
  Window.reset();
  tvui::SetScreenMaker(tvui::TScreenId::Contacts, {});
  Show();
  ASSERT_EQ(Grid().GroupedColumns().size(), 1u);
  EXPECT_EQ(Grid().GroupedColumns()[0]->FieldName(), "Property");
  EXPECT_NE(Grid().findChild<QWidget*>("tvMasterProperty"), nullptr) << "the box's button";
}

TEST_F(ContactScreenTest, AllListsEveryContactAndACategoryWithQuotesFiltersItsOwn) {
  // The shared query last linked to one property, as the property screen leaves it.
  dezivadb::TDEZIVATable& properties = Module->TableByName("tblProperty_");
  properties.Open();
  Module->LinkChildContacts(&properties);
  const int contact = Module->QueryInteger("select min(ContactId) from Contact where IsDeleted = false");
  ExecSql("insert into TypeCodeDescription (Type, Code, Description) values ('CTGY4', 77, 'O''Brien''s')");
  ExecSql("update Contact set Category = 'O''Brien''s' where ContactId = " + std::to_string(contact));
  Show();
  Choose("(All)");
  EXPECT_EQ(Contacts(), ContactsWhere("true"));
  EXPECT_GT(Contacts().size(), 1u);
  Choose("O'Brien's (Category)");
  EXPECT_EQ(Contacts(), (std::vector<int>{contact}));
  Choose("(All)");
  EXPECT_TRUE(Screen().GridChild->isVisible());
  tvtest::SaveScreenshot(*Window, "ContactScreen");
}

}  // namespace
