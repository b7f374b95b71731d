// The contact screen in the main window over a copy of the sample database: every contact that
// is not deleted whatever screen linked the shared query last, the filter by a category whose
// name holds quotes, and the focused contact's photos and logs below it.

#include "ui/screens/contact_screen.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "data/flows/mail_sender.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/mail/program_runner.h"
#include "platform/widgets/grid/grid_card_view.h"
#include "platform/widgets/grid/grid_group_box.h"
#include "platform/widgets/record_view/record_view.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/screens/tenant_screen.h"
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
    tvui::SetScreenMaker(tvui::TScreenId::Tenant, {});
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
  // Focuses the contact's row of the grid.
  void Focus(int contactId) {
    for (int row = 0; row < Grid().RowCount(); ++row)
      if (Grid().IsDataRow(row) && Grid().Value(row, "ContactId").toInt() == contactId)
        Grid().SetFocusedRow(row);
    QApplication::processEvents();
    ASSERT_EQ(Module->QueryByName("sqlChildContact_").FieldByName("ContactId").AsInteger(), contactId);
  }
  // Runs the action as a click does after the idle pass that enables it.
  void Trigger(const char* action) {
    Window->Actions().UpdateAll();
    ASSERT_TRUE(Window->Actions().Find(action)->isEnabled()) << action;
    Window->Actions().Find(action)->trigger();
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

// "Add contacts" stores the typed contact and lists it; the Photos tab shows the focused
// contact's photos; "Add photo" and "Add log" start a row of the focused contact (record type 4),
// the log's before its tab was ever shown.
TEST_F(ContactScreenTest, AddingAContactAPhotoOrALogCarriesTheFocusedContact) {
  Show();
  Choose("(All)");
  const int contacts = Module->QueryInteger("select count(*) from Contact");
  tvtest::Dialogs().Expect("rvContact", [&](QWidget& widget) {
    auto& dialog = dynamic_cast<tvwidgets::TRecordViewDialog&>(widget);
    for (const auto& [field, text] : {std::pair{"LastName", "Quayle"}, {"FirstName", "Ida"}}) {
      QWidget* editor = dialog.Panel().Row(field)->Editor;
      editor->setFocus();
      QTest::keyClicks(editor, text);
    }
    tvtest::Click(dialog, "ButtonOK");
  });
  Trigger("ActionContactAdd");
  EXPECT_EQ(Module->QueryInteger("select count(*) from Contact"), contacts + 1);
  const int added = Module->QueryInteger("select max(ContactId) from Contact");
  EXPECT_EQ(SqlValues("select IndexName from Contact where ContactId = " + std::to_string(added)),
            (std::vector<std::string>{"Quayle, Ida"}));
  EXPECT_EQ(Contacts(), ContactsWhere("true"));

  const int withPhoto = Module->QueryInteger("select min(ParentId) from Photos where ParentType = 4");
  ASSERT_GT(withPhoto, 0);
  Focus(withPhoto);
  Screen().GridChild->SetActiveLevel(*Screen().lvPhotos);
  QApplication::processEvents();
  EXPECT_EQ(Screen().cvPhotos->CardCount(),
            Module->QueryInteger("select count(*) from Photos where ParentType = 4 and ParentId = " +
                                 std::to_string(withPhoto)));
  EXPECT_GT(Screen().cvPhotos->CardCount(), 0);

  struct TSeen {
    int ParentType = -1, ParentId = -1;
  } photo;
  Shell.Slots().EditPhotos = [&](tvds::TDataSet& photos, bool) {
    photo = {photos.FieldByName("ParentType").AsInteger(), photos.FieldByName("ParentId").AsInteger()};
    return false;
  };
  Focus(added);
  Trigger("ActionPhotoAdd");
  EXPECT_EQ(photo.ParentType, 4);
  EXPECT_EQ(photo.ParentId, added);

  // A fresh screen whose Logs tab has not been shown yet.
  Window.reset();
  Show();
  Choose("(All)");
  Focus(added);
  ASSERT_NE(Screen().GridChild->ActiveLevel(), Screen().lvLogs);
  TSeen log;
  tvtest::Dialogs().Expect("rvLogs", [&](QWidget& dialog) {
    tvds::TDataSet& logs = Module->QueryByName("sqlLogs_");
    log = {logs.FieldByName("ParentType").AsInteger(), logs.FieldByName("ParentId").AsInteger()};
    tvtest::Done(dialog, QDialog::Rejected);
  });
  Trigger("ActionLogsAddDialog");
  EXPECT_EQ(log.ParentType, 4);
  EXPECT_EQ(log.ParentId, added);
}

// "Email Contact" hands the mail program a link to the address alone, with no subject typed in;
// a mail program that cannot be started is reported with the address.
TEST_F(ContactScreenTest, EmailContactOpensALinkToTheAddressAndNamesItWhenNoMailProgramStarts) {
  struct TRecorder : tvmail::TProgramRunner {
    int Run(const std::vector<std::string>& arguments) override {
      Runs.push_back(arguments);
      return Status;
    }
    std::vector<std::vector<std::string>> Runs;
    int Status = 0;
  } runner;
  Module->Mail().SetMailRunner(&runner);
  const int contact = Module->QueryInteger("select min(ContactId) from Contact where IsDeleted = false");
  ExecSql("update Contact set Email = 'ida@example.com' where ContactId = " + std::to_string(contact));
  Show();
  Choose("(All)");
  Focus(contact);
  Trigger("ActionContactEmail");
  ASSERT_EQ(runner.Runs.size(), 1u);
  EXPECT_EQ(runner.Runs[0].back(), "mailto:ida@example.com");

  runner.Status = 3;
  tvtest::Dialogs().ExpectError("No mail program could be started to write to ida@example.com.");
  Trigger("ActionContactEmail");
  EXPECT_EQ(tvtest::Dialogs().Pending(), 0u);
  EXPECT_EQ(runner.Runs.size(), 2u);
  Module->Mail().SetMailRunner(nullptr);
}

// After the tenant screen showed one tenant's contacts, each row of the filter list (every
// property, active tenant and contact category, read from "CTGY4") lists the contacts SQL finds
// for its filter; "Personal" is contact 13's category.
TEST_F(ContactScreenTest, EachFilterRowListsTheContactsOfItsPropertyTenantOrCategory) {
  Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
  tvui::SetScreenMaker(tvui::TScreenId::Tenant,
                       [this] { return tvui::MakeTenantScreen(*Module, nullptr, *Window); });
  tvui::SetScreenMaker(tvui::TScreenId::Contacts,
                       [this] { return tvui::MakeContactScreen(*Module, nullptr, *Window); });
  tvtest::ShowAtPictureSize(*Window);
  Window->ShowPage(Window->Sheet("TabSheetTenant"), true);
  QApplication::processEvents();
  auto& tenants = dynamic_cast<tvui::TFormTenant&>(*Window->Sheet("TabSheetTenant").Screen());
  for (int row = 0; row < tenants.tvMaster->RowCount(); ++row)
    if (tenants.tvMaster->Value(row, "TenantId").toInt() == 7) tenants.tvMaster->SetFocusedRow(row);
  tenants.GridChild->SetActiveLevel(*tenants.lvContacts);
  QApplication::processEvents();
  // Linked to tenant 7, the shared query holds none of the sample's contacts (none has a tenant).
  ASSERT_TRUE(Module->QueryByName("sqlChildContact_").Active());
  ASSERT_TRUE(Module->QueryByName("sqlChildContact_").IsEmpty());
  Window->ShowPage(Window->Sheet("TabSheetContacts"), true);
  QApplication::processEvents();

  Choose("(All)");
  EXPECT_EQ(Contacts(), ContactsWhere("true"));
  EXPECT_EQ(Contacts().size(), 3u);
  struct TKind {
    const char* Suffix;
    std::string Sql;
  };
  const TKind kinds[] = {
      {" (Property)", "select count(*) from Property where IsDeleted = false and PropertyId > 0"},
      {" (Tenant)", "select count(*) from Tenant where Active and IsDeleted = false"},
      {" (Category)", "select count(*) from TypeCodeDescription where Type = 'CTGY4' and Code > -1"},
  };
  std::vector<std::pair<std::string, std::string>> rows;  // display name, filter
  tvds::TDataSet& list = *Module->Query("sqlFilterPropertyTenantCategory_");
  for (list.First(); !list.Eof(); list.Next())
    rows.emplace_back(list.FieldByName("DisplayName").AsString(), list.FieldByName("Filter").AsString());
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Suffix);
    const auto count = std::count_if(rows.begin(), rows.end(), [&](const auto& row) {
      return row.first.size() > strlen(kind.Suffix) &&
             row.first.compare(row.first.size() - strlen(kind.Suffix), std::string::npos, kind.Suffix) == 0;
    });
    EXPECT_EQ(count, Module->QueryInteger(kind.Sql));
    EXPECT_GT(count, 0);
  }
  for (const auto& [name, filter] : rows) {
    if (filter.empty()) continue;
    SCOPED_TRACE(name);
    Choose(name);
    EXPECT_EQ(Contacts(), ContactsWhere("(" + filter + ")"));
  }
  Choose("Personal (Category)");
  EXPECT_EQ(Contacts(), (std::vector<int>{13}));
}

}  // namespace
