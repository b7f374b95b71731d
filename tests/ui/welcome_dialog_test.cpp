// The welcome dialog on copies of the sample database: the panels enabled by the counts, the
// buttons running the actions the menus run, the rent summary, the start-up box and the Help
// buttons.

#include "ui/shell/welcome_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <cstdio>
#include <map>

#include "data/data_module.h"
#include "dbaccess/query.h"
#include "platform/widgets/application.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/components/bit_btn.h"
#include "ui/dialogs/tenant_edit_dialog.h"
#include "ui/screens/property_screen.h"
#include "ui/screens/tenant_screen.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"
#include "ui/shell/shared_images.h"

namespace {

using tvui::TFormWelcome;

// StepsEnabled walks this array, so the booleans it returns match the Enabled lists below by
// position: tenant, expense, rent, income. Changing the order here means changing each expected
// list with it.
const char* const KSteps[] = {"btnAddTenant", "btnAddExpense", "btnCalcRents", "btnAddIncome"};

// Drives the dialog in two ways. Most tests take it from MakeDialog, which wires it to recording
// actions kept in this fixture, while the last two open it through a real TFormMain and so reach
// the window's own actions. Help requests never open anything here: the constructor diverts them
// into Contexts.
class WelcomeDialogTest : public tvtest::TScreenTest {
 protected:
  WelcomeDialogTest() {
    OpenModule();
    // The opener is held outside the fixture and captures this, so the destructor has to take it
    // away again; otherwise a later help request would write to a fixture that no longer exists.
    tvui::SetHelpOpener([this](const tvui::THelpRequest& request) { Contexts.push_back(request.Context); });
  }
  ~WelcomeDialogTest() override { tvui::SetHelpOpener(nullptr); }

  // A dialog whose actions are the test's: each records its name and runs what the test put in Doing.
  std::unique_ptr<TFormWelcome> MakeDialog() {
    // The dialog asks for its actions by name. An action is made at the first request and the same
    // one is returned from then on, so a name has one recorder however often it is asked for. The
    // map keeps ownership and the dialog gets a bare pointer, so a dialog must go before the
    // fixture does, as the locals in the tests do.
    return std::make_unique<TFormWelcome>(*Module, [this](const std::string& name) -> QAction* {
      auto& action = Actions[name];
      if (!action) {
        action = std::make_unique<QAction>();
        QObject::connect(action.get(), &QAction::triggered, [this, name] {
          // The name is recorded before the test's own code runs, so Ran keeps the order in which
          // the buttons fired. The count() check matters: Doing[name] alone would insert an empty
          // function, and calling that throws.
          Ran.push_back(name);
          if (Doing.count(name)) Doing[name]();
        });
      }
      return action.get();
    });
  }
  // Reads the buttons themselves rather than their panels, since a button inside a disabled panel
  // also reports itself disabled.
  std::vector<bool> StepsEnabled(TFormWelcome& dialog) {
    std::vector<bool> enabled;
    for (const char* name : KSteps) enabled.push_back(tvtest::Find<QPushButton>(dialog, name).isEnabled());
    return enabled;
  }

  // As a member it is built before the constructor body runs, so it already exists when OpenModule
  // is called.
  tvui::TDataModuleShared Shared;
  std::map<std::string, std::unique_ptr<QAction>> Actions;
  std::map<std::string, std::function<void()>> Doing;
  std::vector<std::string> Ran;
  std::vector<int> Contexts;
};

TEST_F(WelcomeDialogTest, StepsNeedingEarlierDataAreDisabledUntilItExists) {
  struct TCase {
    const char* Name;
    const char* Sql;
    std::vector<bool> Enabled;  // tenant, expense, rent, income
  };
  // The cases build on each other, because all run on one database: the third starts with the
  // tenants already marked deleted and removes the properties as well. Their order therefore
  // cannot change without new expectations.
  const TCase cases[] = {
      {"the sample", nullptr, {true, true, true, true}},
      {"no tenant", "update tenant set IsDeleted = true", {true, true, false, false}},
      {"no property either", "update property set IsDeleted = true", {false, false, false, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Sql) ExecSql(c.Sql);
    // A new dialog for each case, so that what is enabled is worked out from the data as the SQL
    // just left it.
    auto dialog = MakeDialog();
    EXPECT_EQ(StepsEnabled(*dialog), c.Enabled);
    EXPECT_EQ(dialog->PanelTenant->isEnabled(), c.Enabled[0]);
    EXPECT_EQ(dialog->PanelIncome->isEnabled(), c.Enabled[3]);
  }

  // Adding the first property through the dialog enables the tenant and expense panels at once.
  auto dialog = MakeDialog();
  // Takes the place of the real Add Property: one deleted property comes back, while the tenants
  // stay deleted from the cases above. That is why the expected result is true, true, false, false
  // and not four times true.
  Doing["ActionPropertyAdd"] = [&] { ExecSql("update property set IsDeleted = false where PropertyId = 9"); };
  dialog->show();
  tvtest::Click(*dialog, "btnAddProperty");
  EXPECT_EQ(Ran, std::vector<std::string>{"ActionPropertyAdd"});
  // The same dialog is still open, so this shows that it looks at the counts again after the
  // action has run.
  EXPECT_EQ(StepsEnabled(*dialog), (std::vector<bool>{true, true, false, false}));
  // The panels' other controls follow them; the headings and the information stay enabled.
  EXPECT_TRUE(tvtest::Find<QPushButton>(*dialog, "PanelExpenseHelp").isEnabled());
  EXPECT_TRUE(dialog->PanelHeading->isEnabled() && dialog->Panel1->isEnabled());
}

TEST_F(WelcomeDialogTest, ButtonsRunTheirActionsAndCalculateShowsTheRentSummary) {
  auto dialog = MakeDialog();
  dialog->show();
  for (const char* name : {"btnAddProperty", "btnAddTenant", "btnAddExpense", "btnAddIncome"})
    tvtest::Click(*dialog, name);
  // The whole list is compared, so a button that ran its action twice, or ran another one, would
  // fail here too.
  EXPECT_EQ(Ran, (std::vector<std::string>{"ActionPropertyAdd", "ActionTenantAdd", "ActionExpenseAdd24",
                                           "ActionIncomeAdd"}));

  // The sums as the SQL gives them, with "." whatever the locale; no income gives three zeros.
  const double owing = Module->QueryFloat("select sum(amountdue) from income where isdeleted = false");
  const double paid = Module->QueryFloat("select sum(amountpaid) from income where isdeleted = false");
  // Without this the first pass of the loop could expect the same zeros as the second and would
  // prove nothing about the sums.
  ASSERT_GT(owing, 0);
  char expected[200];
  // Each amount is right-aligned in eight characters with two decimals, so 1234.5 becomes one
  // space and 1234.50. The differing blanks after the labels are part of the text compared.
  std::snprintf(expected, sizeof expected,
                "Rent Calculated.\r\n\r\nRent Owing  %8.2f\r\nRent Paid     %8.2f\r\nOutstanding %8.2f",
                owing, paid, owing - paid);
  // The first pass expects the sample's sums; the delete at its end empties the table, which sets
  // up the zeros of the second.
  for (const std::string& text :
       {std::string(expected), std::string("Rent Calculated.\r\n\r\nRent Owing      0.00\r\nRent Paid        "
                                           " 0.00\r\nOutstanding     0.00")}) {
    // Registered before the click, because the message box opens while the click is still being
    // handled and has to find its expectation waiting.
    tvtest::Dialogs().ExpectMessage("MessageInformation", QString::fromStdString(text));
    tvtest::Click(*dialog, "btnCalcRents");
    // Settles this pass's box before the next one is expected, so a message missing from one pass
    // cannot be made up for by the other.
    tvtest::Dialogs().VerifyAndClear();
    ExecSql("delete from income");
  }
  EXPECT_EQ(Ran.back(), "ActionCalculateRents");
  // Shows the rounding: 0.126 prints as 0.13, and 1234.5 - 0.126 = 1234.374 prints as 1234.37.
  EXPECT_EQ(TFormWelcome::RentSummaryText(1234.5, 0.126),
            "Rent Calculated.\r\n\r\nRent Owing   1234.50\r\nRent Paid         0.13\r\nOutstanding  1234.37");
}

TEST_F(WelcomeDialogTest, HelpButtonsAskForTheirPanelsContextsAndTheBoxWritesTheSetting) {
  auto dialog = MakeDialog();
  dialog->show();
  for (const char* panel :
       {"PanelProperty", "PanelTenant", "PanelExpense", "PanelCalcRent", "PanelIncome", "Panel1"})
    tvtest::Click(*dialog, QString(panel) + "Help");
  // The contexts come in click order, so 2 belongs to PanelProperty and 28 to Panel1.
  EXPECT_EQ(Contexts, (std::vector<int>{2, 4, 13, 6, 10, 28}));

  User->SetShowWelcomeForm(true);
  dialog->CheckBoxShowOnStartUp->click();
  // The stored value runs against the name of its key: with "1" in the file, GetShowWelcomeForm
  // answers false. Code that reads the file directly must not take "1" to mean that the dialog is
  // shown.
  EXPECT_EQ(Ini->ReadString("User Settings", "ShowWelcomeForm", "<none>"), "1");
  EXPECT_FALSE(User->GetShowWelcomeForm());
  dialog->CheckBoxShowOnStartUp->click();
  EXPECT_TRUE(User->GetShowWelcomeForm());
}

// Through the main window: the buttons reach the same actions as the menus, with their messages.
TEST_F(WelcomeDialogTest, ShowWelcomeRunsTheMainWindowsActionsAndLooksFinished) {
  tvui::TFormMain window(*Module, Shell);
  window.show();
  // Adding a tenant is offered once the properties are open.
  Module->TableByName("tblProperty_").Open();
  // The idle pass is run by hand after the table opens, so that the window's actions can take up
  // the new state before one of them is triggered.
  tvwidgets::TApplication::Instance().RunIdlePass();
  // Switched off so that the check box has a definite state to show; the menu action still opens
  // the dialog.
  User->SetShowWelcomeForm(false);
  Shell.Slots().EditTenant = nullptr;  // the program fills it
  const QString missing =
      "An unexpected error occurred.\n\nThe dialog TdlgEditTenant is not available in this version";
  tvtest::Dialogs().Expect("FormWelcome", [&](QWidget& d) {
    // An unchecked cast: it relies on the dialog expected under the name FormWelcome being a
    // TFormWelcome.
    auto& welcome = static_cast<TFormWelcome&>(d);
    EXPECT_EQ(d.windowTitle(), "Welcome");
    EXPECT_FALSE(welcome.CheckBoxShowOnStartUp->isChecked());
    EXPECT_EQ(welcome.ElPageControl1->tabText(0), "Getting Started");
    EXPECT_EQ(welcome.ElPageControl1->tabText(1), "Feature Summary");
    tvtest::SaveScreenshot(d, "welcome_getting_started");
    welcome.ElPageControl1->setCurrentIndex(1);
    EXPECT_TRUE(welcome.ExtRichview1->toPlainText().contains("Automatic rent calculation"));
    tvtest::SaveScreenshot(d, "welcome_feature_summary");
    // Expected from inside the handler, since the error appears on top of the open welcome dialog.
    // BitBtn2 afterwards closes the dialog, which lets the trigger() that opened it return.
    tvtest::Dialogs().ExpectError(missing);
    tvtest::Click(d, "btnAddTenant");
    tvtest::Click(d, "BitBtn2");
  });
  window.Actions().Find("ActionShowWelcomeScreen")->trigger();
  tvtest::Dialogs().VerifyAndClear();
  // Add > Tenant answers the same.
  tvtest::Dialogs().ExpectError(missing);
  window.Actions().Find("ActionTenantAdd")->trigger();

  // With the slot filled both reach it with the same arguments.
  std::vector<int32_t> asked;
  // Returns false and leaves the second argument alone, so no tenant is added; only the property
  // id passed in is kept.
  Shell.Slots().EditTenant = [&](int32_t propertyId, int32_t&) {
    asked.push_back(propertyId);
    return false;
  };
  window.Actions().Find("ActionTenantAdd")->trigger();
  tvtest::Dialogs().Expect("FormWelcome", [&](QWidget& d) {
    tvtest::Click(d, "btnAddTenant");
    tvtest::Click(d, "BitBtn2");
  });
  window.Actions().Find("ActionShowWelcomeScreen")->trigger();
  // Fatal on purpose, as the next line indexes both entries.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], asked[1]);
}

// With the program's own dialogs: a property added through "Add Property" and a tenant under it
// through "Add Tenant" are stored and listed on their screens.
TEST_F(WelcomeDialogTest, ThePropertyAndTheTenantAddedThroughItAreStoredAndListed) {
  tvtest::ClearScreenSettings("FormProperty", "TFormProperty");
  tvtest::ClearScreenSettings("FormTenant", "TFormTenant");
  tvdata::SetDataModuleData(Module.get());
  // Undone however the test ends, once the window has gone.
  struct TUndo {
    // The screen makers set below capture the window by reference, so they must not stay
    // registered after it. A destructor does this even when an ASSERT leaves the test early.
    ~TUndo() {
      tvui::SetScreenMaker(tvui::TScreenId::Tenant, {});
      tvui::SetScreenMaker(tvui::TScreenId::Property, {});
      tvdata::SetDataModuleData(nullptr);
    }
  };
  TUndo undo;
  {
    tvui::TFormMain window(*Module, Shell);
    tvui::SetScreenMaker(tvui::TScreenId::Tenant,
                         [&] { return tvui::MakeTenantScreen(*Module, nullptr, window); });
    tvui::SetScreenMaker(tvui::TScreenId::Property,
                         [&] { return tvui::MakePropertyScreen(*Module, nullptr, window); });
    tvtest::ShowAtPictureSize(window);
    Module->TableByName("tblProperty_").Open();
    tvwidgets::TApplication::Instance().RunIdlePass();
    // Sends key events to the focused editor instead of setting its text, so the entry takes the
    // same way as a user's typing.
    const auto type = [](QWidget& dialog, const char* editor, const char* text) {
      auto& edit = tvtest::Find<QLineEdit>(dialog, editor);
      edit.setFocus();
      QTest::keyClicks(&edit, text);
    };
    int32_t propertyId = -1;
    tvtest::Dialogs().Expect("FormWelcome", [&](QWidget& welcome) {
      tvtest::Dialogs().Expect("rvProperty", [&](QWidget& dialog) {
        type(dialog, "EditPropertyName", "Hill Farm");
        tvtest::Click(dialog, "ButtonOK");
      });
      tvtest::Click(welcome, "btnAddProperty");
      // Read between the two dialogs, because the tenant's handler needs the id of the property
      // just stored.
      propertyId = Module->QueryInteger("select PropertyId from Property where PropertyName = 'Hill Farm'");
      tvtest::Dialogs().Expect("dlgEditTenant", [&](QWidget& dialog) {
        // The property, start date and rent period are set through the dialog's dataset; the names
        // and the rent are typed into their editors.
        tvds::TDataSet& tenant = dynamic_cast<tvui::TdlgEditTenant&>(dialog).sqlTenant_;
        tenant.FieldByName("PropertyId").SetAsInteger(propertyId);
        type(dialog, "EditLastName", "Baker");
        type(dialog, "EditFirstName", "Anne");
        tenant.FieldByName("TenancyStart").SetAsDateTime(tvds::EncodeDate(2015, 2, 1));
        tenant.FieldByName("RentPeriod").SetAsInteger(-1);
        type(dialog, "DBMoneyEditCurrentRent", "450");
        tvtest::Click(dialog, "BitBtn2");
      });
      tvtest::Click(welcome, "btnAddTenant");
      tvtest::Click(welcome, "BitBtn2");
    });
    window.Actions().Find("ActionShowWelcomeScreen")->trigger();
    tvtest::Dialogs().VerifyAndClear();

    ASSERT_GT(propertyId, 0);
    const std::string id = std::to_string(propertyId);
    // The two names typed are stored joined as "Baker, Anne", so the query also checks how
    // TenantName is put together.
    const int32_t tenantId = Module->QueryInteger("select TenantId from Tenant where PropertyId = " + id +
                                                  " and TenantName = 'Baker, Anne' and Active = true");
    ASSERT_GT(tenantId, 0);
    // The sum equals the rent once: a second charge of 450 would make it 900.
    EXPECT_DOUBLE_EQ(
        Module->QueryFloat("select sum(AmountDue) from Income where TenantId = " + std::to_string(tenantId)),
        450);

    // Each screen lists its new row.
    const auto listed = [&](const char* view, const char* field, int32_t wanted) {
      window.Actions().Find(view)->trigger();
      QApplication::processEvents();
      // A reference cast, so a screen of another kind throws here instead of being searched as a
      // grid.
      auto& screen = dynamic_cast<tvui::TFormBaseGrid&>(*window.CurrentScreenForm());
      tvwidgets::TGridTableView& grid = *screen.tvMaster;
      // Rows that are not data rows are passed over before a field value is asked for.
      for (int row = 0; row < grid.RowCount(); ++row)
        if (grid.IsDataRow(row) && grid.Value(row, field).toInt() == wanted) return true;
      return false;
    };
    EXPECT_TRUE(listed("ActionViewProperties", "PropertyId", propertyId));
    EXPECT_TRUE(listed("ActionViewTenants", "TenantId", tenantId));
  }
}

}  // namespace
