// The pro-rata expense dialog and its final payment calculator over a copy of the sample database
// (the clock at 2015-02-20). The sample holds group 2's expenses (1500 + 2000 + 0 expected) and
// members (properties 1 of area 300 and 3 of area 150) but no group row, so the fixture adds one.
// Every change is checked by SQL after the dialog.

#include "ui/dialogs/pro_rata_dialogs.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/flows/rent_entry.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/report/report_preview.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/text_editors.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/report_platform_qt.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"
#include "ui/shell/shared_images.h"

namespace {

using tvtest::Dialogs;
using tvui::TFormProRataExpense;
using tvui::TfrmProRataCalculator;
using tvwidgets::TGridTableView;

class ProRataDialogsTest : public tvtest::TScreenTest {
 protected:
  ProRataDialogsTest() {
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
    ExecSql("insert into ProRataGroups (ProRataId, Name, Invoice) values (2, 'Block A', 'Block A costs')");
  }
  ~ProRataDialogsTest() override { tvdata::SetDataModuleData(nullptr); }

  static TFormProRataExpense& Form(QWidget& dialog) { return dynamic_cast<TFormProRataExpense&>(dialog); }
  static void ShowGroup(TFormProRataExpense& form, int32_t group) {
    ASSERT_TRUE(form.tblGroups_.Locate("ProRataId", tvds::TVariant(group), 0)) << group;
  }
  // The property's shares as "expected actual" in the dialog; "none" when it is not listed.
  static std::string Shares(TFormProRataExpense& form, int32_t property) {
    if (!form.tblProperty_.Locate("PropertyId", tvds::TVariant(property), 0)) return "none";
    const auto money = [&](const char* field) {
      return tvds::FloatToText(static_cast<double>(form.tblProperty_.FieldByName(field).AsCurrency()) /
                               10000);
    };
    return money("ExpectedCost") + " " + money("ActualCost");
  }
  // Toggles the check box of `field` in the grid row showing `name` as a click does.
  static void Toggle(TGridTableView& grid, const char* nameField, const std::string& name,
                     const char* field) {
    int row = 0;
    while (row < grid.RowCount() && grid.Value(row, nameField).toString().toStdString() != name) ++row;
    ASSERT_LT(row, grid.RowCount()) << name;
    ToggleRow(grid, row, field);
  }
  static void ToggleRow(TGridTableView& grid, int row, const char* field) {
    const QString caption = grid.ColumnByField(field)->Caption();
    int section = 0;
    while (section < grid.Model().columnCount() &&
           grid.Model().headerData(section, Qt::Horizontal).toString() != caption)
      ++section;
    ASSERT_TRUE(grid.ToggleCheckCell(grid.Model().index(row, section)));
  }
  std::string Name(int32_t property) {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
        "select PropertyName from Property where PropertyId = " + std::to_string(property));
    return rows.FieldByName("PropertyName").AsString();
  }
  int ProRataCharges() {
    return Module->QueryInteger("select count(*) from Income where CategoryId = -1 and IsDeleted = false");
  }
  // A pro-rata charge of `amount` for tenant `tenant` of property 1 on `day`.
  void AddCharge(int32_t tenant, const std::string& day, int amount) {
    ExecSql(
        "insert into Income (IsDeleted, Payment, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, "
        "Category, CategoryId, Reference) values (false, false, 1, " +
        std::to_string(tenant) + ", " + std::to_string(amount) + ", '" + day + "', '" + day +
        "', 'Pro Rata', -1, 'Block A costs')");
  }
  void SetFinancialYear(int year) { User->SetFinancialYear(tvds::EncodeDate(year, 1, 1)); }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
};

// Reached by the expense screen's "Pro Rata": each member's shares by area, group by group, and a
// property of area 0 shares nothing and leaves the group's area alone.
TEST_F(ProRataDialogsTest, TheExpenseScreensButtonShowsEachMembersSharesByArea) {
  auto window = std::make_unique<tvui::TFormMain>(*Module, Shell);
  tvtest::ShowAtPictureSize(*window);
  ExecSql("update ProRataExpenses set Actual = 900 where ProRataId = 2 and Expected = 1500");
  Dialogs().Expect("FormProRataExpense", [&](QWidget& dialog) {
    TFormProRataExpense& form = Form(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Pro Rata Expenses");
    EXPECT_TRUE(form.InTransaction());
    ShowGroup(form, 2);
    EXPECT_EQ(form.wwDBLookupCombo1->currentText(), "Block A");
    EXPECT_EQ(Shares(form, 1), "2333.3333 600");
    EXPECT_EQ(Shares(form, 3), "1166.6667 300");
    EXPECT_EQ(Shares(form, 9), "0 0");  // a member of group 1
    dialog.resize(1280, 800);
    tvtest::SaveScreenshot(dialog, "ProRataExpenses");
    ShowGroup(form, 1);
    EXPECT_EQ(Shares(form, 9), "5700.5 0");
    EXPECT_EQ(Shares(form, 1), "0 0");
    tvtest::Click(dialog, "qrwBitBtn2");
  });
  window->Actions().Find("ActionExpenseProRata")->trigger();
  Dialogs().VerifyAndClear();

  ExecSql("update Property set Area = 0 where PropertyId = 3");
  Dialogs().Expect("FormProRataExpense", [&](QWidget& dialog) {
    TFormProRataExpense& form = Form(dialog);
    ShowGroup(form, 2);
    EXPECT_EQ(Shares(form, 1), "3500 900");
    EXPECT_EQ(Shares(form, 3), "0 0");
    tvtest::Click(dialog, "qrwBitBtn2");
  });
  EXPECT_FALSE(Shell.EditProRataExpenses());
}

// Ticking moves a property into the group shown and unticking out of any group; deleting a group
// asks, then takes its expenses and members with it; Cancel undoes all of it and OK keeps it.
TEST_F(ProRataDialogsTest, MembershipAndDeletingAGroupLastOnlyWithOk) {
  const std::string members = "select PropertyId from Property where ProRataId = 2 order by PropertyId";
  const auto ids = [&] {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(members);
    std::string listed;
    for (rows.First(); !rows.Eof(); rows.Next()) listed += rows.FieldByName("PropertyId").AsString() + " ";
    return listed;
  };
  ASSERT_EQ(ids(), "1 3 ");
  const int expenses = Module->QueryInteger("select count(*) from ProRataExpenses where ProRataId = 2");
  ASSERT_GT(expenses, 0);
  for (const char* end : {"qrwBitBtn2", "btnOk"}) {
    SCOPED_TRACE(end);
    Dialogs().Expect("FormProRataExpense", [&](QWidget& dialog) {
      TFormProRataExpense& form = Form(dialog);
      ShowGroup(form, 2);
      Toggle(*form.tvProperty, "PropertyName", Name(9), "ProRataId");  // from group 1 into group 2
      EXPECT_EQ(ids(), "1 3 9 ");
      Toggle(*form.tvProperty, "PropertyName", Name(3), "ProRataId");
      EXPECT_EQ(ids(), "1 9 ");
      EXPECT_EQ(Shares(form, 1), "1909.0909 0");  // 300 of 550
      for (const char* answer : {"ButtonNo", "ButtonYes"}) {
        EXPECT_EQ(ids(), "1 9 ");
        Dialogs().Expect("MessageConfirm", [answer](QWidget& box) {
          EXPECT_EQ(static_cast<QMessageBox&>(box).text(),
                    "Do you really want to delete the expense group \"Block A\"?");
          tvtest::Click(box, answer);
        });
        form.ActionDeleteGroup->trigger();
      }
      EXPECT_EQ(ids(), "");
      EXPECT_EQ(Module->QueryInteger("select count(*) from ProRataExpenses where ProRataId = 2"), 0);
      EXPECT_EQ(Module->QueryInteger("select count(*) from ProRataGroups where ProRataId = 2"), 0);
      tvtest::Click(dialog, end);
    });
    EXPECT_FALSE(Shell.EditProRataExpenses());  // nothing was calculated
    const bool kept = std::string(end) == "btnOk";
    EXPECT_EQ(ids(), kept ? "" : "1 3 ");
    EXPECT_EQ(Module->QueryInteger("select count(*) from ProRataExpenses where ProRataId = 2"),
              kept ? 0 : expenses);
    EXPECT_EQ(Module->QueryInteger("select count(*) from Property where PropertyId = 9 and ProRataId = 1"),
              kept ? 0 : 1);
  }
}

// The calculator over a tenant of property 1 invoiced 100 in 2014 and 50 on 1 January 2015, the
// group's actual costs giving property 1 a share of 600: a charge on the day after the range
// belongs to the next one; the final charge is booked at the end date when today (20 February
// 2015) lies outside the range and today inside it; nothing ticked books nothing; and the charges
// last only when the expense dialog closes with OK.
TEST_F(ProRataDialogsTest, TheCalculatorBooksTheRemainderOfTheTickedTenants) {
  constexpr int32_t KTenant = 9200;
  ExecSql(
      "insert into Tenant (TenantId, PropertyId, TenantName, LastName, IsDeleted, Active, TenancyStart, "
      "RentStartDate, NextRentDue, CurrentRent, RentPeriod) values (9200, 1, 'Aaron, Abe', 'Aaron', false, "
      "true, '2014-01-01', '2014-01-01', '2015-03-01', 500, -1)");
  ExecSql("update ProRataExpenses set Actual = 900 where ProRataId = 2 and Expected = 1500");
  AddCharge(KTenant, "2014-03-01", 100);
  AddCharge(KTenant, "2015-01-01", 50);
  const auto booked = [&] {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
        "select IncomeDate, ForPeriod, AmountDue, Reference, Category from Income where TenantId = 9200 and "
        "CategoryId = -1 and Payment = false order by IncomeDate");
    std::string listed;
    for (rows.First(); !rows.Eof(); rows.Next())
      listed += rows.FieldByName("IncomeDate").AsString() + " " +
                tvds::FloatToText(static_cast<double>(rows.FieldByName("AmountDue").AsCurrency()) / 10000) +
                " " + rows.FieldByName("Reference").AsString() + "; ";
    return listed;
  };
  ExecSql("delete from Summary where ParentType = 1 and ParentId = 9200");
  const auto summary = [&] {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
        "select AmountExpected from Summary where ParentType = 1 and ParentId = 9200 and SummaryType = 3");
    return rows.IsEmpty() ? -1.0 : rows.FieldByName("AmountExpected").AsFloat();
  };
  const std::string march = "2014-03-01 100 Block A costs; ", january = "2015-01-01 50 Block A costs; ";
  const std::string before = march + january;
  ASSERT_EQ(booked(), before);
  const struct {
    const char* Name;
    int Year;
    bool Tick;
    const char* End;  // of the expense dialog
    std::string Invoiced;
    bool Result;
    std::string Booked;
  } cases[] = {
      {"nothing ticked", 2014, false, "btnOk", "100", false, before},
      {"expense dialog cancelled", 2014, true, "qrwBitBtn2", "100", false, before},
      {"today after the range", 2014, true, "btnOk", "100", true,
       march + "2014-12-31 500 Block A costs; " + january},
      {"today inside the range", 2015, true, "btnOk", "50", true,
       march + "2014-12-31 500 Block A costs; " + january + "2015-02-20 550 Block A costs; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetFinancialYear(c.Year);
    Dialogs().Expect("FormProRataExpense", [&](QWidget& dialog) {
      Dialogs().Expect("frmProRataCalculator", [&](QWidget& calculator) {
        auto& form = dynamic_cast<TfrmProRataCalculator&>(calculator);
        EXPECT_EQ(calculator.windowTitle(), "Pro Rata Final Payment Calculator");
        ASSERT_TRUE(form.sqlTenants_.Locate("TenantId", tvds::TVariant(KTenant), 0));
        const auto money = [&](const char* field) {
          return tvds::FloatToText(static_cast<double>(form.sqlTenants_.FieldByName(field).AsCurrency()) /
                                   10000);
        };
        EXPECT_EQ(money("Invoiced"), c.Invoiced);
        EXPECT_EQ(money("TotalDue"), "600");
        if (c.Tick) Toggle(*form.tvTenants, "TenantName", "Aaron, Abe", "Selected");
        if (c.Year == 2014 && c.Tick) {
          calculator.resize(1280, 800);
          tvtest::SaveScreenshot(calculator, "ProRataCalculator");
        }
        tvtest::Click(calculator, "btnOk");
      });
      Form(dialog).ActionCalculate->trigger();
      tvtest::Click(dialog, c.End);
    });
    // Through the expense action, which rebuilds the income summaries only when charges were booked.
    Module->RentEntry().ActionExpenseProRataExecute();
    Dialogs().VerifyAndClear();
    EXPECT_EQ(booked(), c.Booked);
    EXPECT_EQ(summary(), c.Result ? Module->QueryFloat("select sum(AmountDue) from Income where TenantId = "
                                                       "9200 and Payment = false and IsDeleted = false")
                                  : -1.0);
  }
}

// A new start moves the end to a year later less a day; a row without a tenant (income entered
// against the property itself) is listed but cannot be ticked; a group without member area gives
// nothing due, so all that was invoiced remains as a credit.
TEST_F(ProRataDialogsTest, TheRangeFollowsTheStartAndARowWithoutTenantCannotBeTicked) {
  SetFinancialYear(2014);
  ExecSql("update Property set Area = 0 where ProRataId = 2");
  ExecSql(
      "insert into Income (IsDeleted, Payment, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, "
      "Category, CategoryId) values (false, false, 3, -1, 70, '2015-06-01', '2015-06-01', 'Pro Rata', -1)");
  const int charges = ProRataCharges();
  Dialogs().Expect("FormProRataExpense", [&](QWidget& dialog) {
    Dialogs().Expect("frmProRataCalculator", [&](QWidget& calculator) {
      auto& form = dynamic_cast<TfrmProRataCalculator&>(calculator);
      form.StartDateTimePicker->Edit().setDate(QDate(2015, 3, 1));
      EXPECT_EQ(form.EndDateTimePicker->Value(), tvds::EncodeDate(2016, 2, 29));
      ASSERT_EQ(form.tvTenants->RowCount(), 1);
      form.sqlTenants_.First();
      EXPECT_TRUE(form.sqlTenants_.FieldByName("TenantId").IsNull());
      EXPECT_EQ(form.sqlTenants_.FieldByName("TotalDue").AsCurrency(), 0);
      EXPECT_EQ(form.sqlTenants_.FieldByName("Remaining").AsCurrency(), -700000);
      ToggleRow(*form.tvTenants, 0, "Selected");
      EXPECT_FALSE(form.sqlTenants_.FieldByName("Selected").AsBoolean());
      tvtest::Click(calculator, "btnOk");
    });
    Form(dialog).ActionCalculate->trigger();
    tvtest::Click(dialog, "btnOk");
  });
  EXPECT_FALSE(Shell.EditProRataExpenses());
  EXPECT_EQ(ProRataCharges(), charges);
}

// A group added with its first expense is stored by OK, the expense under the new group.
TEST_F(ProRataDialogsTest, ANewGroupAndItsExpenseAreStoredByOk) {
  Dialogs().Expect("FormProRataExpense", [&](QWidget& dialog) {
    TFormProRataExpense& form = Form(dialog);
    form.ActionAddGroup->trigger();
    QTest::keyClicks(form.DBEdit1, "Block B");
    QTest::keyClicks(form.DBEdit2, "Block B costs");
    form.tblExpenses.Append();
    form.tblExpenses.FieldByName("Name").SetAsString("Cleaning");
    form.tblExpenses.FieldByName("Expected").SetAsCurrency(1200 * 10000);
    form.tblExpenses.Post();
    tvtest::Click(dialog, "btnOk");
  });
  Shell.EditProRataExpenses();
  dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
      "select G.Name, G.Invoice, E.Name as Expense, E.Expected from ProRataGroups G inner join "
      "ProRataExpenses E "
      "on E.ProRataId = G.ProRataId where G.Name = 'Block B'");
  ASSERT_FALSE(rows.IsEmpty());
  EXPECT_EQ(rows.FieldByName("Invoice").AsString(), "Block B costs");
  EXPECT_EQ(rows.FieldByName("Expense").AsString(), "Cleaning");
  EXPECT_EQ(rows.FieldByName("Expected").AsCurrency(), 1200 * 10000);
}

class ProRataReportTest : public ProRataDialogsTest {
 protected:
  ProRataReportTest() {
    tvdata::SetReportPlatform(&Platform);
    Platform.Clock = [this] { return Clock.Today(); };
    Reports = std::make_unique<tvdata::TDataModuleReports>(*Module, Platform, tvdata::DefaultReportFolders(),
                                                           tvdata::AppIniFile());
    tvdata::SetReportsModule(Reports.get());
  }
  ~ProRataReportTest() override {
    Platform.Preview().hide();
    tvdata::SetReportsModule(nullptr);
    Reports.reset();
    tvdata::SetReportPlatform(nullptr);
  }

  tvreport::TQtReportPlatform Platform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
};

// "View" previews "Pro Rata Expenses" over the modal dialog: each group with its expenses, their
// totals, and each member's area and shares, a member of no area sharing nothing.
TEST_F(ProRataReportTest, ViewPreviewsEachGroupsExpensesTotalsAndShares) {
  ExecSql(
      "insert into Property (PropertyId, PropertyName, IsDeleted, Area, ProRataId) values (20, 'Wharf Shed', "
      "false, 0, 2)");
  std::vector<std::string> texts;
  Dialogs().Expect("FormProRataExpense", [&](QWidget& dialog) {
    Form(dialog).ActionViewReport->trigger();
    tvreport::TReportPreview& preview = Platform.Preview();
    ASSERT_TRUE(preview.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), &preview);
    ASSERT_GT(preview.PageCount(), 0);
    for (const auto& item : preview.Report()->Pages.at(0).Items) texts.push_back(item.Text);
    preview.resize(1280, 800);
    QApplication::processEvents();
    tvtest::SaveScreenshot(preview, "ProRataExpensesReport");
    preview.hide();
    tvtest::Click(dialog, "qrwBitBtn2");
  });
  Shell.EditProRataExpenses();
  // The page's texts in their order: group, its expense lines, its total, its members.
  const std::vector<std::string> expected = {"Block A",
                                             "Invoiced as: Block A costs",
                                             "Expense",
                                             "Expected cost",
                                             "Actual cost",
                                             "Insurance",
                                             "$1,500.00",
                                             "$0.00",
                                             "Rates",
                                             "$2,000.00",
                                             "$0.00",
                                             "Dunno",
                                             "$0.00",
                                             "$0.00",
                                             "Total",
                                             "$3,500.00",
                                             "$0.00",
                                             "Property",
                                             "Area",
                                             "Expected share",
                                             "Actual share",
                                             "Alder Street",
                                             "300",
                                             "$2,333.33",
                                             "$0.00",
                                             "Millbrook",
                                             "150",
                                             "$1,166.67",
                                             "$0.00",
                                             "Wharf Shed",
                                             "0",
                                             "$0.00",
                                             "$0.00",
                                             "Default",
                                             "Invoiced as: Pro Rata",
                                             "Expense",
                                             "Expected cost",
                                             "Actual cost",
                                             "Insureance",
                                             "$2,500.50",
                                             "$0.00",
                                             "Rates",
                                             "$3,200.00",
                                             "$0.00",
                                             "Total",
                                             "$5,700.50",
                                             "$0.00",
                                             "Property",
                                             "Area",
                                             "Expected share",
                                             "Actual share",
                                             "Quarry Road",
                                             "250",
                                             "$5,700.50",
                                             "$0.00"};
  const auto first = std::find(texts.begin(), texts.end(), "Block A");
  ASSERT_NE(first, texts.end());
  std::vector<std::string> body(first, texts.end());
  // Lines carry no text; the page footer is the page's.
  std::erase_if(body, [](const std::string& text) { return text.empty() || text.find("Page ") == 0; });
  body.resize(std::min(body.size(), expected.size()));
  EXPECT_EQ(body, expected);
}

}  // namespace
