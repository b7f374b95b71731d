// The rent rates dialog reached through the module's EditTenantRentRates, on a fixture tenant of
// the sample database at 10 February 2015: due on 1 March, charged on 1 January and 1 February,
// one rate from its rent start. Every change is checked by SQL after the dialog.

#include "ui/dialogs/rent_rates_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/services/alarm_monitor.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/record_view/record_view.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/shell/qt_shell_services.h"
#include "ui/shell/shared_images.h"

namespace {

using tvtest::Dialogs;
using tvui::TFormRentRates;

constexpr int32_t KTenant = 9100;

class RentRatesDialogTest : public tvtest::TScreenTest {
 protected:
  RentRatesDialogTest() {
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
    Clock.SetToday(2015, 2, 10);
    AddTenant(KTenant, "Zeta, Zoe", "2015-03-01", {"2015-01-01", "2015-02-01"});
  }
  ~RentRatesDialogTest() override { tvdata::SetDataModuleData(nullptr); }
  void SetUp() override {
    for (const char* section : {"TFormRentRates_RentRates", "FormRentRates"})
      tvdata::AppIniFile().EraseSection(section);
  }

  // A tenant of property 3 starting 1 January at 500 a month, with one rate from then and its
  // rent charges on the days given.
  void AddTenant(int32_t id, const std::string& name, const std::string& nextDue,
                 const std::vector<std::string>& charges) {
    const std::string tenant = std::to_string(id);
    ExecSql(
        "insert into Tenant (TenantId, PropertyId, TenantName, LastName, IsDeleted, Active, TenancyStart, "
        "RentStartDate, NextRentDue, CurrentRent, RentPeriod, AdvancePayments) values (" +
        tenant + ", 3, '" + name + "', '" + name + "', false, true, '2015-01-01', '2015-01-01', '" + nextDue +
        "', 500, -1, 1)");
    ExecSql("insert into RentRate (TenantId, FromDate, Rent, RentPeriod) values (" + tenant +
            ", '2015-01-01', 500, -1)");
    for (const std::string& day : charges)
      ExecSql(
          "insert into Income (IsDeleted, Payment, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, "
          "Category, Reference) values (false, false, 3, " +
          tenant + ", 500, '" + day + "', '" + day + "', 'Rent', 'Rent Due')");
  }
  // The tenant's charges as "day amount" in date order.
  std::vector<std::string> Charges(int32_t tenantId) {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
        "select IncomeDate, AmountDue from Income where Payment = false and TenantId = " +
        std::to_string(tenantId) + " order by IncomeDate");
    std::vector<std::string> listed;
    for (rows.First(); !rows.Eof(); rows.Next())
      listed.push_back(rows.FieldByName("IncomeDate").AsString() + " " +
                       std::to_string(rows.FieldByName("AmountDue").AsCurrency() / 10000));
    return listed;
  }
  std::vector<std::string> Rates() {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
        "select TenantId, FromDate, Rent, RentPeriod from RentRate where TenantId >= 9100 order by TenantId, "
        "FromDate");
    std::vector<std::string> listed;
    for (rows.First(); !rows.Eof(); rows.Next())
      listed.push_back(rows.FieldByName("TenantId").AsString() + " " +
                       rows.FieldByName("FromDate").AsString() + " " +
                       std::to_string(rows.FieldByName("Rent").AsCurrency() / 10000));
    return listed;
  }
  static TFormRentRates& Form(QWidget& dialog) { return dynamic_cast<TFormRentRates&>(dialog); }
  // The rate dialog on a new rate from `from`, its rent typed into the money edit only.
  static void ExpectRate(tvds::TDateTime from, const char* rent, const char* button = "ButtonOK") {
    Dialogs().Expect("rvRentRateWithReview_", [=](QWidget& dialog) {
      auto& view = dynamic_cast<tvwidgets::TRecordViewDialog&>(dialog);
      tvds::TDataSet& rate = *view.Panel().Source().DataSet();
      if (from != 0) {
        if (rate.State() == tvds::TDataSetState::dsBrowse) rate.Edit();  // as the date editor does
        rate.FieldByName("FromDate").SetAsDateTime(from);
      }
      if (*rent) {
        auto& edit = tvtest::Find<tvwidgets::TDBMoneyEdit>(dialog, "DBMoneyRentAmount");
        edit.setText(rent);
      }
      tvtest::SaveScreenshot(dialog, "RentRate");
      tvtest::Click(dialog, button);
    });
  }
  static void AddRate(QWidget& dialog, tvds::TDateTime from, const char* rent) {
    ExpectRate(from, rent);
    tvtest::Find<QAction>(dialog, "ActionAddRent").trigger();
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
};

// A rate from 15 January reaches the charge of 1 February: the tenant's working date moves back to
// it, No keeps the dialog open in its transaction, Yes regenerates the charges at the new rent.
// Meanwhile the primary connection reads and a delayed call waits for the dialog to close.
TEST_F(RentRatesDialogTest, ARateBeforeTheNextDueDateRegeneratesTheChargesItReaches) {
  int delayed = 0;
  Timer.DelayedNotifyEx(100, nullptr, 0, "", [&](void*) { ++delayed; });
  tvdata::TDataModuleData& module = *Module;
  dezivadb::TDEZIVAQuery& tenants = module.QueryByName("sqlTenantList_");
  tenants.Open();
  ASSERT_TRUE(tenants.Locate("TenantId", tvds::TVariant(KTenant), 0));
  Dialogs().Expect("FormRentRates", [&](QWidget& dialog) {
    TFormRentRates& form = Form(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Rent Rates");
    EXPECT_TRUE(form.InTransaction());
    AddRate(dialog, tvds::EncodeDate(2015, 1, 15), "480");
    EXPECT_TRUE(form.RentsChanged());
    EXPECT_EQ(form.sqlTenant_.FieldByName("NextRentDue").AsDateTime(), tvds::EncodeDate(2015, 2, 1));
    EXPECT_TRUE(form.sqlTenant_.FieldByName("Changed").AsBoolean());
    Scheduler.Advance(1000);
    EXPECT_EQ(delayed, 0);
    EXPECT_GT(module.QueryInteger("select count(*) from Tenant"), 0);
    tvtest::SaveScreenshot(dialog, "RentRates");
    Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonNo"); });
    tvtest::Click(dialog, "btnOk");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(form.InTransaction());
    Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
    tvtest::Click(dialog, "btnOk");
  });
  module.EditTenantRentRates();
  EXPECT_EQ(delayed, 1);
  EXPECT_EQ(Rates(), (std::vector<std::string>{"9100 2015-01-01 500", "9100 2015-01-15 480"}));
  // The charge of January stays; from 1 February on each is at the new rent.
  const std::vector<std::string> charges = Charges(KTenant);
  ASSERT_GE(charges.size(), 2u);
  EXPECT_EQ(charges[0], "2015-01-01 500");
  EXPECT_EQ(charges[1], "2015-02-01 480");
  for (size_t i = 1; i < charges.size(); ++i) EXPECT_EQ(charges[i].substr(11), "480") << charges[i];
}

// What OK keeps and what Cancel drops: a rate that reaches no charge commits without the question,
// an unticked box commits and leaves the charges, Cancel leaves RentRate as it was.
TEST_F(RentRatesDialogTest, OkCommitsTheRatesAndCancelDropsThem) {
  AddTenant(9101, "Yates, Yul", "2015-03-01", {"2015-01-01", "2015-02-01"});
  const std::vector<std::string> charges = Charges(KTenant);
  const std::vector<std::string> before = Rates();
  const struct {
    const char* Name;
    std::function<void(QWidget&)> Steps;
    const char* End;
    bool Result;
    std::vector<std::string> Rates;
  } cases[] = {
      {"a rate from May",
       [](QWidget& d) { AddRate(d, tvds::EncodeDate(2015, 5, 1), "520"); },
       "btnOk",
       true,
       {"9100 2015-01-01 500", "9100 2015-05-01 520", "9101 2015-01-01 500"}},
      {"box unticked",
       [](QWidget& d) {
         AddRate(d, tvds::EncodeDate(2015, 1, 15), "490");
         tvtest::Find<QCheckBox>(d, "CheckBoxRecalculateRents").setChecked(false);
       },
       "btnOk",
       true,
       {"9100 2015-01-01 500", "9100 2015-01-15 490", "9100 2015-05-01 520", "9101 2015-01-01 500"}},
      {"Cancel after add, edit and delete",
       [](QWidget& d) {
         TFormRentRates& form = Form(d);
         AddRate(d, tvds::EncodeDate(2015, 1, 20), "470");
         form.tbRentRates_.Last();  // the rate from May
         ExpectRate(0, "999");
         tvtest::Find<QAction>(d, "ActionEditRent").trigger();
         form.tbRentRates_.First();
         form.tbRentRates_.Next();  // the rate from 15 January
         ASSERT_EQ(form.tbRentRates_.FieldByName("FromDate").AsDateTime(), tvds::EncodeDate(2015, 1, 15));
         Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
         tvtest::Find<QAction>(d, "ActionDeleteRent").trigger();
         EXPECT_EQ(form.tbRentRates_.RecordCount(), 3);
       },
       "qrwBitBtn2",
       false,
       {"9100 2015-01-01 500", "9100 2015-01-15 490", "9100 2015-05-01 520", "9101 2015-01-01 500"}},
  };
  ASSERT_EQ(before, (std::vector<std::string>{"9100 2015-01-01 500", "9101 2015-01-01 500"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    bool result = !c.Result;
    Dialogs().Expect("FormRentRates", [&](QWidget& dialog) {
      c.Steps(dialog);
      tvtest::Click(dialog, c.End);
    });
    result = Shell.EditRentRates(KTenant);
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(Rates(), c.Rates);
    EXPECT_EQ(Charges(KTenant), charges);
  }
}

// The date a changed rate examines is the earlier of its old and new FromDate.
TEST_F(RentRatesDialogTest, AnEditedFromDateExaminesTheEarlierDate) {
  AddTenant(9102, "Xu, Xi", "2015-07-01", {"2015-04-01", "2015-05-01", "2015-06-01"});
  const struct {
    const char* Name;
    const char* Stored;
    tvds::TDateTime NewFrom;
  } cases[] = {
      {"June to April", "2015-06-01", tvds::EncodeDate(2015, 4, 1)},
      {"April to June", "2015-04-01", tvds::EncodeDate(2015, 6, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ExecSql("delete from RentRate where TenantId = 9102 and FromDate > '2015-01-01'");
    ExecSql(std::string("insert into RentRate (TenantId, FromDate, Rent, RentPeriod) values (9102, '") +
            c.Stored + "', 600, -1)");
    Dialogs().Expect("FormRentRates", [&](QWidget& dialog) {
      TFormRentRates& form = Form(dialog);
      form.tbRentRates_.Last();
      ExpectRate(c.NewFrom, "");
      tvtest::Find<QAction>(dialog, "ActionEditRent").trigger();
      EXPECT_EQ(form.sqlTenant_.FieldByName("NextRentDue").AsDateTime(), tvds::EncodeDate(2015, 4, 1));
      tvtest::Click(dialog, "qrwBitBtn2");
    });
    EXPECT_FALSE(Shell.EditRentRates(9102));
  }
}

// The rate that starts the tenancy cannot be deleted, and without rates nothing can.
TEST_F(RentRatesDialogTest, DeleteIsOfferedOnlyForARateThatDoesNotStartTheTenancy) {
  ExecSql("insert into RentRate (TenantId, FromDate, Rent, RentPeriod) values (9100, '2015-06-01', 600, -1)");
  Dialogs().Expect("FormRentRates", [&](QWidget& dialog) {
    TFormRentRates& form = Form(dialog);
    QAction& remove = tvtest::Find<QAction>(dialog, "ActionDeleteRent");
    form.tbRentRates_.First();
    EXPECT_FALSE(remove.isEnabled());
    form.tbRentRates_.Last();
    EXPECT_TRUE(remove.isEnabled());
    Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
    remove.trigger();
    EXPECT_FALSE(remove.isEnabled());
    form.tbRentRates_.Delete();
    EXPECT_TRUE(form.tbRentRates_.IsEmpty());
    EXPECT_FALSE(remove.isEnabled());
    tvtest::Click(dialog, "qrwBitBtn2");
  });
  EXPECT_FALSE(Shell.EditRentRates(KTenant));
  EXPECT_EQ(Module->QueryInteger("select count(*) from RentRate where TenantId = 9100"), 2);
}

// Rates changed for two tenants: one question, each tenant's charges reset from its own working
// date, and one rent calculation for both.
TEST_F(RentRatesDialogTest, TwoChangedTenantsAreResetWithOneRentCalculation) {
  AddTenant(9101, "Yates, Yul", "2015-03-01", {"2015-01-01", "2015-02-01"});
  struct TProgress : tvui::TMainWindowServices {
    void SetProgress(const std::string& text, double) override {
      if (text == "Calculating rent: Complete") ++Calculations;  // once at the end of each pass
    }
    void SetBusyCursor(bool) override {}
    std::optional<tvdata::TScreenInfo> CurrentScreen() override { return std::nullopt; }
    int Calculations = 0;
  } progress;
  Shell.SetMainWindow(&progress);
  Dialogs().Expect("FormRentRates", [&](QWidget& dialog) {
    TFormRentRates& form = Form(dialog);
    AddRate(dialog, tvds::EncodeDate(2015, 1, 15), "480");
    ASSERT_TRUE(form.sqlTenant_.Locate("TenantId", tvds::TVariant(9101), 0));
    AddRate(dialog, tvds::EncodeDate(2015, 1, 20), "470");
    Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
    tvtest::Click(dialog, "btnOk");
  });
  EXPECT_TRUE(Shell.EditRentRates(KTenant));
  Shell.SetMainWindow(nullptr);
  EXPECT_EQ(progress.Calculations, 1);
  for (const auto& [tenant, rent] : {std::pair{KTenant, "480"}, std::pair{9101, "470"}}) {
    SCOPED_TRACE(tenant);
    const std::vector<std::string> charges = Charges(tenant);
    ASSERT_GE(charges.size(), 2u);
    EXPECT_EQ(charges[0], "2015-01-01 500");
    for (size_t i = 1; i < charges.size(); ++i) EXPECT_EQ(charges[i].substr(11), rent) << charges[i];
  }
}

// The grid's columns and the dialog's size come back at the next showing; the review column
// follows the setting whatever the stored layout says.
TEST_F(RentRatesDialogTest, TheGridLayoutAndTheGeometryAreKept) {
  using TColumns = std::vector<std::pair<QString, bool>>;  // column, shown; in grid order
  const auto columns = [](TFormRentRates& form) {
    TColumns listed;
    for (tvwidgets::TGridColumn* column : form.tvRentRates->ColumnsInOrder())
      listed.push_back({column->Caption(), column->Visible()});
    return listed;
  };
  Dialogs().Expect("FormRentRates", [&](QWidget& dialog) {
    TFormRentRates& form = Form(dialog);
    EXPECT_EQ(columns(form), (TColumns{{"Period", true},
                                       {"Rent", true},
                                       {"Applies From", true},
                                       {"Applies Until", true},
                                       {"Review Date", true},
                                       {"Notes", true}}));
    form.tvRentRates->MoveColumn(*form.tvRentRates->ColumnByName("tvRentRatesFromDate"), 0);
    form.tvRentRates->ColumnByName("tvRentRatesUntilDate")->SetVisible(false);
    dialog.resize(900, 560);
    tvtest::Click(dialog, "qrwBitBtn2");
  });
  EXPECT_FALSE(Shell.EditRentRates(KTenant));
  const TColumns kept{{"Applies From", true},   {"Period", true},      {"Rent", true},
                      {"Applies Until", false}, {"Review Date", true}, {"Notes", true}};
  Dialogs().Expect("FormRentRates", [&](QWidget& dialog) {
    EXPECT_EQ(columns(Form(dialog)), kept);
    EXPECT_EQ(dialog.size(), QSize(900, 560));
    tvtest::Click(dialog, "qrwBitBtn2");
  });
  EXPECT_FALSE(Shell.EditRentRates(KTenant));
  User->SetRentRates_howReview(false);
  Dialogs().Expect("FormRentRates", [&](QWidget& dialog) {
    TColumns hidden = kept;
    hidden[4].second = false;
    EXPECT_EQ(columns(Form(dialog)), hidden);
    tvtest::Click(dialog, "qrwBitBtn2");
  });
  EXPECT_FALSE(Shell.EditRentRates(KTenant));
}

// An alarm check that falls due while the dialog's transaction lives waits, and runs once it is
// over.
TEST_F(RentRatesDialogTest, AnAlarmCheckDueWhileTheDialogIsOpenWaitsUntilItCloses) {
  ExecSql("update Event set AlarmDue = null");  // no alarm pending: a check that runs waits an hour
  Shell.Slots().AlertWindow = []() -> tvdata::TAlertWindow* { return nullptr; };
  auto& timer = Module->Alarms().Timer();
  Dialogs().Expect("FormRentRates", [&](QWidget& dialog) {
    Module->SetAlertTimer(30);
    Scheduler.Advance(timer.Interval());
    EXPECT_TRUE(timer.Active());
    EXPECT_EQ(timer.Interval(), 30000);
    tvtest::Click(dialog, "qrwBitBtn2");
  });
  EXPECT_FALSE(Shell.EditRentRates(KTenant));
  Scheduler.Advance(timer.Interval());
  EXPECT_EQ(timer.Interval(), 3600000);
}

}  // namespace
