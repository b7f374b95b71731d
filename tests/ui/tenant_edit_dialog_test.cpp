// The tenant dialog reached as the program reaches it (the shell's EditTenant, the module's
// EditTenantRecord) on the sample database: a new tenant with its first charge, the rules of its
// fields and of OK, the units it matches or adds, and an existing tenant with rent rates.

#include "ui/dialogs/tenant_edit_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/exceptions.h"
#include "data/flows/property_editor.h"
#include "data/sql_runner.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/record_view/record_view.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/components/bit_btn.h"
#include "ui/shell/shared_images.h"

namespace {

using tvtest::Dialogs;
using tvui::TdlgEditTenant;

// Fixture for the tenant dialog on an open data module. It publishes the module through
// SetDataModuleData and notes the tips asked for in Tips. Its helpers drive the dialog both
// through its editors, as a user does, and directly through the fields of its dataset.
class TenantEditDialogTest : public tvtest::TScreenTest {
 protected:
  TenantEditDialogTest() {
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
    // Tips are collected as numbers, so no tip window opens and a test can check which ones were
    // asked for.
    Shell.Slots().ShowTip = [this](int tip, bool) { Tips.push_back(tip); };
  }
  // This body runs before the members and the base class are destroyed, so the published pointer
  // is withdrawn while the module still exists.
  ~TenantEditDialogTest() override { tvdata::SetDataModuleData(nullptr); }

  // The cast to a reference throws if another dialog was opened, so a wrong dialog cannot go
  // unnoticed.
  static TdlgEditTenant& Form(QWidget& dialog) { return dynamic_cast<TdlgEditTenant&>(dialog); }
  // Gives the field of the dialog's own dataset, with values not yet posted. What is stored has to
  // be read through the module.
  static tvds::TField& Field(QWidget& dialog, const char* name) {
    return Form(dialog).sqlTenant_.FieldByName(name);
  }
  static void Type(QWidget& dialog, const QString& editor, const QString& text) {
    // Key presses go to the editor as they would from a user, so the window must be active and the
    // editor focused first.
    dialog.activateWindow();
    tvtest::WaitFor([&] { return dialog.isActiveWindow(); });
    auto& edit = tvtest::Find<QLineEdit>(dialog, editor);
    edit.setFocus();
    // Selecting the old content makes the typed text replace it and not extend it.
    edit.selectAll();
    QTest::keyClicks(&edit, text);
  }
  // The names typed, a tenancy from 1 February 2015, monthly.
  static void FillNewTenant(QWidget& dialog, const char* rent = "500") {
    Type(dialog, "EditLastName", "Baker");
    Type(dialog, "EditFirstName", "Anne");
    // The date and the period go straight into the dataset, which still sets off the dialog's
    // rules for them: the rent start, for one, follows the tenancy start.
    Field(dialog, "TenancyStart").SetAsDateTime(tvds::EncodeDate(2015, 2, 1));
    Field(dialog, "RentPeriod").SetAsInteger(-1);
    // The amount is typed in whole units while the currency field counts ten-thousandths, so "500"
    // reads back as 5000000.
    Type(dialog, "DBMoneyEditCurrentRent", rent);
  }
  // Runs a query that yields one integer. Besides counts, the tests use it to read ids and account
  // numbers.
  int32_t Count(const std::string& sql) { return Module->QueryInteger(sql); }
  // Rent and period are put into the statement as SQL text, so the default "null" stores a real
  // null and not a word.
  int32_t AddUnit(int32_t property, const char* name, const char* rent = "null",
                  const char* period = "null") {
    ExecSql("insert into Units (PropertyId, Name, Rent, RentPeriod) values (" + std::to_string(property) +
            ", '" + name + "', " + rent + ", " + period + ")");
    // The new row is taken to be the one with the highest id.
    return Count(std::string("select max(UnitId) from Units"));
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
  std::vector<int> Tips;
};

// A new tenant: one row with its composed name, the id of that row handed back even when another
// tenant is stored between the post and the read, and one full rent charge for it.
TEST_F(TenantEditDialogTest, ANewTenantIsStoredWithItsFirstRentCharge) {
  // The custom fields are switched on and applied before the dialog opens, as the test types into
  // one of them.
  User->SetShowCustomField(111, true);
  User->SetShowCustomField(112, true);
  Module->ApplyCustomFieldSettings();
  Dialogs().Expect("dlgEditTenant", [&](QWidget& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Tenant Details");
    EXPECT_FALSE(tvtest::Find<tvui::TqrwBitBtn>(dialog, "btnRentRates").isVisible());
    EXPECT_FALSE(tvtest::Find<tvwidgets::TDBDateEdit>(dialog, "DatePickerFirstFullPeriod").isEnabled());
    // -2 is the "(From Property)" choice: the tenant has no account of its own and uses the
    // property's.
    EXPECT_EQ(Field(dialog, "BankAccountId").AsInteger(), -2);
    EXPECT_TRUE(Field(dialog, "Active").AsBoolean());
    EXPECT_EQ(Field(dialog, "AdvancePayments").AsInteger(), 1);
    FillNewTenant(dialog);
    Type(dialog, "EditCustomString1", "Blue door");
    Field(dialog, "Title").SetAsString("Mrs");
    // Another session stores a tenant between the post and the reading of the new id.
    Form(dialog).sqlTenant_.AfterPost = [this](tvds::TDataSet&) {
      // The row stored here gets a higher id than the new tenant's. A dialog that took the highest
      // id as its own would hand back this one and charge the wrong tenant.
      ExecSql(
          "insert into Tenant (PropertyId, TenantName, LastName, IsDeleted, Active, TenancyStart, "
          "RentPeriod, "
          "CurrentRent) values (3, 'Other', 'Other', false, true, '2015-01-01', -1, 0)");
    };
    // The rent start was not set by this test. It was filled from the tenancy start entered in
    // FillNewTenant.
    EXPECT_EQ(Field(dialog, "RentStartDate").AsDateTime(), tvds::EncodeDate(2015, 2, 1));
    tvtest::SaveScreenshot(dialog, "TenantEdit_new");
    // BitBtn2 is OK, BitBtn1 is Cancel.
    tvtest::Click(dialog, "BitBtn2");
  });
  int32_t id = -1;
  ASSERT_TRUE(Shell.EditTenant(3, id));
  EXPECT_EQ(Count("select TenantId from Tenant where LastName = 'Baker'"), id);
  dezivadb::TDEZIVAQuery& tenant = Module->OpenTempQuery(
      "select TenantName, PropertyId, CustomString1, NextRentDue from Tenant where TenantId = " +
      std::to_string(id));
  // The name is composed as last name, first name and title, with a comma after the last name
  // only.
  EXPECT_EQ(tenant.FieldByName("TenantName").AsString(), "Baker, Anne Mrs");
  EXPECT_EQ(tenant.FieldByName("PropertyId").AsInteger(), 3);
  EXPECT_EQ(tenant.FieldByName("CustomString1").AsString(), "Blue door");
  EXPECT_EQ(tenant.FieldByName("NextRentDue").AsDateTime(), tvds::EncodeDate(2015, 2, 1));
  dezivadb::TDEZIVAQuery& charge = Module->OpenTempQuery(
      "select AmountDue, IncomeDate, Reference, Category from Income where TenantId = " + std::to_string(id));
  ASSERT_EQ(charge.RecordCount(), 1);
  // The full rent of 500, as the pro-rata box was not ticked.
  EXPECT_EQ(charge.FieldByName("AmountDue").AsCurrency(), 5000000);
  EXPECT_EQ(charge.FieldByName("IncomeDate").AsDateTime(), tvds::EncodeDate(2015, 2, 1));
  EXPECT_EQ(charge.FieldByName("Reference").AsString(), "Rent Due");
  EXPECT_EQ(charge.FieldByName("Category").AsString(), "Rent");
  const int32_t other = Count("select TenantId from Tenant where LastName = 'Other'");
  // Confirms that the other tenant really came later. Without that the check of the returned id
  // would prove nothing.
  EXPECT_GT(other, id);
  EXPECT_EQ(Count("select count(*) from Income where TenantId = " + std::to_string(other)), 0);
}

// The first charge: pro-rated through the income dialog, 0 without a note for equal dates, and
// nothing for a full rent of 0.
TEST_F(TenantEditDialogTest, TheFirstChargeFollowsTheProRataTickAndTheRent) {
  // From 15 February to 1 March are 14 days, and the whole period from 1 February has 28.
  const tvds::TDateTime feb1 = tvds::EncodeDate(2015, 2, 1), feb15 = tvds::EncodeDate(2015, 2, 15),
                        mar1 = tvds::EncodeDate(2015, 3, 1);
  const struct {
    const char* Name;
    bool ProRata;
    // FirstFull is used only when ProRata is set, so 0 in the last row is just a filler.
    tvds::TDateTime RentStart, FirstFull;
    const char* Rent;
    bool IncomeDialog;
    // In the first row 560 * 14 / 28 = 280, held as 2800000. Equal dates leave 0 days to charge,
    // so the amount is 0.
    int64_t Amount;  // of the charge the income dialog shows
    // The start of the note. An empty string means that the note itself must be empty.
    const char* Note;
  } cases[] = {
      // 14 of the 28 days of the period that ends on 1 March.
      {"pro-rated", true, feb15, mar1, "560", true, 2800000, "Pro rated rent: 14 / 28 days @ "},
      {"equal dates", true, feb1, feb1, "560", true, 0, ""},
      {"no rent", false, feb1, 0, "0", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Counted again for each row, as the rows work on the same database and charges from earlier
    // rows may still be in it.
    const int before = Count("select count(*) from Income");
    Dialogs().Expect("dlgEditTenant", [&](QWidget& dialog) {
      FillNewTenant(dialog, c.Rent);
      // Set after FillNewTenant, because entering the tenancy start there also fills the rent
      // start and would overwrite this date.
      Field(dialog, "RentStartDate").SetAsDateTime(c.RentStart);
      if (c.ProRata) {
        QTest::mouseClick(&tvtest::Find<QCheckBox>(dialog, "CheckProRata"), Qt::LeftButton);
        EXPECT_TRUE(tvtest::Find<tvwidgets::TDBDateEdit>(dialog, "DatePickerFirstFullPeriod").isEnabled());
        // Once the box is ticked the first full period starts out as the rent start. The row's own
        // date is entered afterwards.
        EXPECT_EQ(Field(dialog, "NextRentDue").AsDateTime(), c.RentStart);
        Field(dialog, "NextRentDue").SetAsDateTime(c.FirstFull);
      }
      tvtest::Click(dialog, "BitBtn2");
    });
    // The income dialog opens within the same EditTenant call, after OK in the tenant dialog, so
    // it has to be announced before that call.
    if (c.IncomeDialog)
      Dialogs().Expect("rvIncome", [&](QWidget& dialog) {
        auto& form = dynamic_cast<tvwidgets::TRecordViewDialog&>(dialog);
        tvds::TDataSet& income = *form.Panel().Source().DataSet();
        EXPECT_EQ(income.FieldByName("AmountDue").AsCurrency(), c.Amount);
        EXPECT_EQ(income.FieldByName("Notes").AsString().substr(0, std::string(c.Note).size()), c.Note);
        // With an empty Note the comparison above sets two empty strings against each other and
        // cannot fail, so emptiness is checked separately.
        if (!*c.Note) {
          EXPECT_TRUE(income.FieldByName("Notes").AsString().empty());
        }
        tvtest::Click(dialog, "ButtonOK");
      });
    int32_t id = -1;
    ASSERT_TRUE(Shell.EditTenant(3, id));
    EXPECT_GT(id, 0);
    // The row without rent must add no charge at all, not one of 0. The row with equal dates does
    // store its charge of 0.
    EXPECT_EQ(Count("select count(*) from Income"), before + (c.IncomeDialog ? 1 : 0));
    if (c.IncomeDialog) {
      dezivadb::TDEZIVAQuery& charge = Module->OpenTempQuery(
          "select AmountDue, IncomeDate, Reference from Income where TenantId = " + std::to_string(id));
      EXPECT_EQ(charge.FieldByName("AmountDue").AsCurrency(), c.Amount);
      EXPECT_EQ(charge.FieldByName("IncomeDate").AsDateTime(), c.RentStart);
      // Written "Rent due" when it comes through the income dialog, and "Rent Due" when the tenant
      // dialog stores the charge by itself. The comparison is case-sensitive, so it tells the two
      // ways apart.
      EXPECT_EQ(charge.FieldByName("Reference").AsString(), "Rent due");
    }
    // Removes the tenant so that the next row can store the same name again.
    ExecSql("delete from Tenant where TenantId = " + std::to_string(id));
  }
}

// OK's required walk, the 1950 limit, the first full period against the rent start and the name
// without a title: each refusal keeps the dialog open with what was typed.
TEST_F(TenantEditDialogTest, RefusalsKeepTheDialogOpenWithWhatWasTyped) {
  const int tenants = Count("select count(*) from Tenant");
  // All refusals happen in one showing of the dialog, so each step also shows that the one before
  // it left the dialog usable. The last click is the one that succeeds.
  Dialogs().Expect("dlgEditTenant", [&](QWidget& dialog) {
    TdlgEditTenant& form = Form(dialog);
    Type(dialog, "EditLastName", "Baker");
    Type(dialog, "EditFirstName", "Anne");
    // Announced before the click, because the click does not return until the message has been
    // closed.
    Dialogs().ExpectMessage("MessageWarning", "Property is required.");
    tvtest::Click(dialog, "BitBtn2");
    EXPECT_TRUE(dialog.isVisible());
    // A refusal moves the focus to the editor of the missing value.
    EXPECT_EQ(dialog.focusWidget(), form.luComboTenantProperty);

    Field(dialog, "PropertyId").SetAsInteger(3);
    Dialogs().ExpectMessage("MessageWarning", "Tenancy Start Date is required.");
    tvtest::Click(dialog, "BitBtn2");
    // The date editor contains other widgets and the focus sits on one inside it, so the check
    // asks for an ancestor and not for the editor itself.
    EXPECT_TRUE(form.wwRecordViewPanel2->Row("TenancyStart")->Editor->isAncestorOf(dialog.focusWidget()));

    try {
      // Set from code, the refusal comes back as an exception to the caller and no message box is
      // expected.
      Field(dialog, "TenancyStart").SetAsDateTime(tvds::EncodeDate(1949, 12, 31));
      ADD_FAILURE() << "a date before 1950 was taken";
    } catch (const tvdata::ENonLoggedException& error) {
      EXPECT_STREQ(error.what(), "Tenancy Start Date is before 1950.");
    }
    // The refused date must not stay in the field.
    EXPECT_TRUE(Field(dialog, "TenancyStart").IsNull());
    Field(dialog, "TenancyStart").SetAsDateTime(tvds::EncodeDate(2015, 2, 1));
    // One day before the rent start, which followed the tenancy start to 1 February.
    Field(dialog, "NextRentDue").SetAsDateTime(tvds::EncodeDate(2015, 1, 31));
    Dialogs().ExpectError("\"First full rent period\" must be after \"Rent Start\"");
    tvtest::Click(dialog, "BitBtn2");
    EXPECT_TRUE(dialog.isVisible());
    // Still inserting, so the refused OK posted nothing.
    EXPECT_EQ(form.sqlTenant_.State(), tvds::TDataSetState::dsInsert);
    EXPECT_EQ(Field(dialog, "LastName").AsString(), "Baker");

    // The same day as the rent start is accepted, so only an earlier date is refused.
    Field(dialog, "NextRentDue").SetAsDateTime(tvds::EncodeDate(2015, 2, 1));
    tvtest::Click(dialog, "BitBtn2");
  });
  int32_t id = -1;
  // Opened with -1 in place of a property, which is why the first OK stops at "Property is
  // required.".
  ASSERT_TRUE(Shell.EditTenant(-1, id));
  EXPECT_EQ(Count("select count(*) from Tenant"), tenants + 1);
  dezivadb::TDEZIVAQuery& tenant = Module->OpenTempQuery(
      "select TenantName, PropertyId from Tenant where TenantId = " + std::to_string(id));
  // Without a title the name ends after the first name, with no trailing blank.
  EXPECT_EQ(tenant.FieldByName("TenantName").AsString(), "Baker, Anne");
  EXPECT_EQ(tenant.FieldByName("PropertyId").AsInteger(), 3);
}

// The unit typed: matched ignoring case, added with OK only, and a unit's rent and period taken
// into a rent of 0.
TEST_F(TenantEditDialogTest, TheUnitTypedIsMatchedOrAddedWithTheTenant) {
  // Carries a rent and a period of its own, so the test can see them copied into the tenant.
  const int32_t flat2 = AddUnit(3, "Flat 2", "650", "1");
  const struct {
    const char* Name;
    // The Cancel row comes before the OK row with the same name. In the other order "Flat 9" would
    // already exist, and Cancel would be tried on a match and not on a new unit.
    const char* Typed;
    const char* Button;
    int NewUnits;
    bool Stored;
  } cases[] = {
      {"other case", "flat 2", "BitBtn2", 0, true},
      {"new unit, Cancel", "Flat 9", "BitBtn1", 0, false},
      {"new unit, OK", "Flat 9", "BitBtn2", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int units = Count("select count(*) from Units");
    Dialogs().Expect("dlgEditTenant", [&](QWidget& dialog) {
      // The rent is left at 0, the case in which the unit's own rent is taken over.
      FillNewTenant(dialog, "0");
      auto& unit = tvtest::Find<tvwidgets::TDBLookupCombo>(dialog, "lookupUnit");
      unit.setFocus();
      QTest::keyClicks(unit.lineEdit(), c.Typed);
      // Moving the focus away makes the combo act on the typed text. The checks below read the
      // fields after that.
      tvtest::Find<QLineEdit>(dialog, "EditLastName").setFocus();
      if (std::string(c.Typed) == "flat 2") {
        EXPECT_EQ(Field(dialog, "UnitId").AsInteger(), flat2);
        // The unit's rent of 650 in ten-thousandths. The period changes from -1, set by
        // FillNewTenant, to the unit's 1.
        EXPECT_EQ(Field(dialog, "CurrentRent").AsCurrency(), 6500000);
        EXPECT_EQ(Field(dialog, "RentPeriod").AsInteger(), 1);
      }
      // Leaving the field adds nothing yet.
      EXPECT_EQ(Count("select count(*) from Units"), units);
      tvtest::Click(dialog, c.Button);
    });
    int32_t id = -1;
    EXPECT_EQ(Shell.EditTenant(3, id), c.Stored);
    EXPECT_EQ(Count("select count(*) from Units"), units + c.NewUnits);
    // After Cancel there is no new tenant to look up or to delete.
    if (!c.Stored) continue;
    const int32_t unitId = Count("select UnitId from Tenant where TenantId = " + std::to_string(id));
    // A match must lead to the existing unit. Otherwise the tenant must point at the unit just
    // added to property 3.
    EXPECT_EQ(unitId, c.NewUnits == 0
                          ? flat2
                          : Count("select UnitId from Units where PropertyId = 3 and Name = 'Flat 9'"));
    ExecSql("delete from Tenant where TenantId = " + std::to_string(id));
  }
}

// Tenant 5 has rent rates: rent, rent start and period locked, "View Rent Rates" shown and opening
// the rates of this tenant; a new account moves the income only with "Update existing", and
// "(From Property)" then means the property's own account.
TEST_F(TenantEditDialogTest, AnExistingTenantWithRentRatesAndItsBankAccount) {
  // Sets up account 5 and gives it to property 3, while tenant 5 and its income start at -1. The
  // three values differ, so it can be seen whose account the income rows end up with.
  ExecSql("insert into TypeCodeDescription (Type, Code, Description) values ('BANKA', 5, 'Cheque')");
  ExecSql("update Property set BankAccountId = 5 where PropertyId = 3");
  ExecSql("update Tenant set BankAccountId = -1 where TenantId = 5");
  ExecSql("update Income set BankAccountId = -1 where TenantId = 5");
  std::vector<int32_t> rates;
  // Notes which tenant's rates were asked for, in place of opening the rates dialog.
  Shell.Slots().EditRentRates = [&](int32_t tenantId) {
    rates.push_back(tenantId);
    return false;
  };
  const int incomeRows = Count("select count(*) from Income where TenantId = 5");
  // With no income rows the counts below would compare 0 with 0 and pass without testing anything.
  ASSERT_GT(incomeRows, 0);
  const struct {
    const char* Name;
    bool Update;
    int32_t Account;        // the tenant's new account
    // The rows build on each other: the first leaves the income at -1 although the tenant moves to
    // 0. The second sets the tenant to -2 and moves the income to 5, the property's account, and
    // not to -2.
    int32_t IncomeAccount;  // its income rows' afterwards
  } cases[] = {
      {"without Update existing", false, 0, -1},
      {"(From Property) with Update existing", true, -2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs().Expect("dlgEditTenant", [&](QWidget& dialog) {
      TdlgEditTenant& form = Form(dialog);
      EXPECT_TRUE(form.btnRentRates->isVisible());
      EXPECT_FALSE(form.luComboTenantProperty->isEnabled());
      EXPECT_FALSE(form.lookupRentalPeriods->isEnabled());
      EXPECT_FALSE(form.DBMoneyEditCurrentRent->isEnabled());
      EXPECT_TRUE(Field(dialog, "RentStartDate").ReadOnly());
      // "Update existing" stays disabled until the account has changed. The same check is made
      // again after the change, with the opposite result.
      EXPECT_FALSE(form.CheckUpdateAccounts->isEnabled());
      dialog.activateWindow();
      tvtest::WaitFor([&] { return dialog.isActiveWindow(); });
      form.lookupUnit->setFocus();
      form.sqlTenant_.Edit();  // as the combo does when the user chooses
      Field(dialog, "BankAccountId").SetAsInteger(c.Account);
      EXPECT_TRUE(form.CheckUpdateAccounts->isEnabled());
      if (c.Update) QTest::mouseClick(form.CheckUpdateAccounts, Qt::LeftButton);
      // The rates button is clicked in the first pass only, so the list of rates must hold a
      // single 5.
      if (!c.Update) {
        tvtest::SaveScreenshot(dialog, "TenantEdit_existing");
        tvtest::Click(dialog, "btnRentRates");
      }
      tvtest::Click(dialog, "BitBtn2");
    });
    // Goes through the module's EditTenantRecord, the second way into the dialog, where the other
    // tests use the shell.
    ASSERT_TRUE(Module->PropertyEditor().EditTenantRecord(3, 5));
    EXPECT_EQ(Count("select BankAccountId from Tenant where TenantId = 5"), c.Account);
    // The count of rows with the expected account must equal the count of all the tenant's rows,
    // so a partial update fails.
    EXPECT_EQ(Count("select count(*) from Income where TenantId = 5 and BankAccountId = " +
                    std::to_string(c.IncomeAccount)),
              incomeRows);
  }
  EXPECT_EQ(rates, std::vector<int32_t>{5});
  // Tip 2 was asked for twice over the two passes, and no other tip was.
  EXPECT_EQ(Tips, std::vector<int>({2, 2}));
}

// An existing tenant without rent rates whose rent start moves: the next due date moves with it
// only while it still was that start.
TEST_F(TenantEditDialogTest, TheNextDueDateFollowsAMovedRentStartOnlyWhileItWasThatStart) {
  const struct {
    const char* Name;
    // The stored due date. Only the first one equals the stored rent start of 1 February, so only
    // that one moves to 10 February. 1 March stays.
    const char* NextDue;
    tvds::TDateTime After;
  } cases[] = {
      {"due on the rent start", "2015-02-01", tvds::EncodeDate(2015, 2, 10)},
      {"due later", "2015-03-01", tvds::EncodeDate(2015, 3, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The id is fixed, so the row left by the previous pass has to go before it is inserted again.
    ExecSql("delete from Tenant where TenantId = 9300");
    ExecSql(
        "insert into Tenant (TenantId, PropertyId, TenantName, LastName, FirstName, IsDeleted, Active, "
        "TenancyStart, RentStartDate, NextRentDue, CurrentRent, RentPeriod, AdvancePayments) values (9300, "
        "3, "
        "'Moss, Mia', 'Moss', 'Mia', false, true, '2015-02-01', '2015-02-01', '" +
        std::string(c.NextDue) + "', 400, -1, 1)");
    Dialogs().Expect("dlgEditTenant", [&](QWidget& dialog) {
      EXPECT_FALSE(Field(dialog, "RentStartDate").ReadOnly()) << "no rent rates";
      // The dataset has to be in edit state before a field is set from code.
      Form(dialog).sqlTenant_.Edit();
      Field(dialog, "RentStartDate").SetAsDateTime(tvds::EncodeDate(2015, 2, 10));
      tvtest::Click(dialog, "BitBtn2");
    });
    // An id that is already set opens that tenant, where -1 starts a new one.
    int32_t id = 9300;
    ASSERT_TRUE(Shell.EditTenant(3, id));
    EXPECT_EQ(Module->Sql().QueryDateTime("select RentStartDate from Tenant where TenantId = 9300"),
              tvds::EncodeDate(2015, 2, 10));
    EXPECT_EQ(Module->Sql().QueryDateTime("select NextRentDue from Tenant where TenantId = 9300"), c.After);
  }
}

// A day that does not exist, typed into the property dialog's purchase date or the tenant
// dialog's tenancy start, is refused there by name: the field keeps its value, the focus stays,
// and nothing is stored.
TEST_F(TenantEditDialogTest, ADayThatDoesNotExistIsRefusedWhereItIsTyped) {
  // Fixes the order of day and month for this test, so "31/02/2020" is read as 31 February
  // whatever the machine's settings are.
  const tvtest::TShortDateFormat format("dd/mm/yyyy");
  const std::string purchase = "select PurchaseDate from Property where PropertyId = 3";
  const std::string storedBefore = SqlValues(purchase).at(0);
  const int32_t tenantsBefore = Count("select count(*) from Tenant");
  const struct {
    const char* Name;
    const char* Dialog;
    const char* Editor;
    const char* Field;
    const char* Other;  // where the focus goes next
    const char* Typed;
    const char* Cancel;
    // Opens the dialog and checks that it reports false, as both rows end with Cancel.
    std::function<void()> Open;
  } cases[] = {
      {"the purchase date", "rvProperty", "EditPurchaseDate", "PurchaseDate", "EditPropertyName",
       "31/02/2020", "ButtonCancel", [this] { EXPECT_FALSE(Module->PropertyEditor().EditProperty(3)); }},
      {"the tenancy start", "dlgEditTenant", "EditTenancyStart", "TenancyStart", "EditLastName",
       "31 Feb 2026", "BitBtn1",
       [this] {
         int32_t id = -1;
         EXPECT_FALSE(Shell.EditTenant(3, id));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs().Expect(c.Dialog, [&](QWidget& dialog) {
      // The property dialog is a generic record view and the tenant dialog is not, so the cast
      // yields null for the latter and its dataset is taken through Form.
      auto* view = dynamic_cast<tvwidgets::TRecordViewDialog*>(&dialog);
      tvds::TDataSet& row = view ? *view->Panel().Source().DataSet() : Form(dialog).sqlTenant_;
      // Kept as text, so an empty date in a new tenant and a filled one in the property can be
      // compared in the same way.
      const std::string before = row.FieldByName(c.Field).AsString();
      auto& date = tvtest::Find<tvwidgets::TDBDateEdit>(dialog, c.Editor);
      dialog.activateWindow();
      ASSERT_TRUE(tvtest::WaitFor([&] { return dialog.isActiveWindow(); }));
      ASSERT_TRUE(tvtest::TypeDate(date, c.Typed));
      // The date is checked when the focus leaves it, so the message is announced before the focus
      // moves.
      Dialogs().ExpectMessage("MessageWarning", QString("'") + c.Typed + "' is not a valid date");
      tvtest::Find<QWidget>(dialog, c.Other).setFocus();
      // The message may come up after setFocus has returned, so the test waits until it has been
      // answered before it looks at the focus.
      ASSERT_TRUE(tvtest::WaitFor([] { return Dialogs().Pending() == 0; }));
      // The focus was sent to another editor and must have been brought back to the date.
      EXPECT_EQ(dialog.focusWidget(), &date.Edit()) << "the focus stays";
      EXPECT_EQ(row.FieldByName(c.Field).AsString(), before);
      tvtest::Click(dialog, c.Cancel);
    });
    c.Open();
    // Checks that nothing is left waiting and clears the list, so that one row's dialogs do not
    // carry over into the next.
    Dialogs().VerifyAndClear();
  }
  // Read from the database again, as the checks inside the dialog saw only its unposted row.
  EXPECT_EQ(SqlValues(purchase).at(0), storedBefore);
  EXPECT_EQ(Count("select count(*) from Tenant"), tenantsBefore);
}

}  // namespace
