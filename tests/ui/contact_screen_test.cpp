// The contact screen in the main window over a copy of the sample database: every contact that
// is not deleted whatever screen linked the shared query last, the filter by a category whose
// name holds quotes, and the focused contact's photos and logs below it.

#include "ui/screens/contact_screen.h"

#include <QApplication>

#include "data/data_module.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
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
