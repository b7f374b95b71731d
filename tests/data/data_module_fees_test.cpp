// Late fees, bounced cheques and custom fees on the sample database: the fee tiers, the fee
// dialog's rows, the rows of a bounced cheque and the custom-fee menu.

#include <gtest/gtest.h>

#include "data/data_action.h"
#include "data/data_catalogue.h"
#include "data/exceptions.h"
#include "data/flows/fee_entry.h"
#include "data/flows/payment_entry.h"
#include "data/services/fee_rules.h"
#include "tests/data/data_module_fixture.h"

namespace {

using tvdata::TDataModuleData;
using tvds::EncodeDate;

using tvtest::Money;

// Tenant 5 (property 3) of the sample, with no income of its own before each test. The sample's
// default late fees (property 0): tier 1 once only 25 from day 1, tier 2 daily 5 from day 2.
constexpr int32_t Tenant = 5;
constexpr int32_t Property = 3;

// The tiers alone: kind, percent and the first day.
TEST(LateFeeAmountTest, Tiers) {
  const struct {
    int Code, DaysLate, FirstDay;
    double Amount, Base, Fee;
  } cases[] = {
      {1, 0, 1, 25, 0, 0},        {1, 1, 1, 25, 0, 25},       {1, 9, 1, 25, 0, 25},
      {2, 1, 2, 5, 0, 0},         {2, 4, 2, 5, 0, 15},        {2, 3, 2, 0.33333, 0, 0.6667},
      {0, 9, 1, 25, 0, 0},        {3, 9, 1, 25, 0, 0},        {10001, 5, 1, 10, 0, 0},
      {10001, 5, 1, 10, 200, 20}, {10002, 3, 1, 10, 200, 60}, {20001, 5, 1, 10, 200, 10},
      {-1, 5, 1, 10, 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Code) + " at " + std::to_string(c.DaysLate) + " days");
    EXPECT_DOUBLE_EQ(tvdata::TFeeRules::LateFeeAmount(c.Code, c.DaysLate, c.FirstDay, c.Amount, c.Base),
                     c.Fee);
  }
  EXPECT_EQ(tvdata::TFeeRules::DecodeFeeType(10002).Kind, 2);
  EXPECT_TRUE(tvdata::TFeeRules::DecodeFeeType(10002).Percent);
}

class FeesTest : public tvtest::TDataModuleTest {
 protected:
  void SetUp() override {
    MakeSampleDatabase();
    Exec("delete from PartialPayments");
    Exec("delete from Income where TenantId = " + std::to_string(Tenant));
    OpenModule();
    Module->SetCurrentTenantId(Tenant);
  }

  int32_t AddRow(bool payment, double amount, const std::string& date, const std::string& period) {
    Exec(
        "insert into Income (IsDeleted, Payment, AmountDue, AmountPaid, PropertyId, TenantId, IncomeDate, "
        "ForPeriod, Category, CategoryId, PartialPayment, BankAccountId) values (false, " +
        std::string(payment ? "true, null, " : "false, ") + std::to_string(amount) +
        (payment ? "" : ", null") + ", 3, 5, '" + date + "', '" + period + "', 'Rent', 6, 0, -3)");
    return QueryInt("select max(IncomeId) from Income");
  }

  dezivadb::TDEZIVATable& IncomeOn(int32_t id) {
    dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
    TDataModuleData::RefreshDataSet(income, true);
    EXPECT_TRUE(income.Locate("IncomeId", tvds::TVariant(id), 0));
    return income;
  }

  // The late fees stored for the item, in order.
  std::vector<int64_t> FeesFor(int32_t item) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(
        "select AmountDue, IncomeId from Income where Status = 3 and Category = 'Late Fee' and CategoryId = "
        "1 and "
        "LateFeeFor = " +
        std::to_string(item) + " order by IncomeId");
    query.Open();
    std::vector<int64_t> fees;
    for (; !query.Eof(); query.Next()) fees.push_back(query.Fields()[0]->AsCurrency());
    return fees;
  }
};

// "Add late fee for item" on late payments: the tiers for the days between the payment and its
// period, less the earlier fees for the same payment, never below 0.
TEST_F(FeesTest, LateFeesForLatePayments) {
  const struct {
    const char* Name;
    const char* PaidOn;  // for the period 2026-12-01
    std::vector<double> Fees;
  } cases[] = {
      {"on time", "2026-12-01", {0}},
      {"1 day late", "2026-12-02", {25}},
      {"4 days late", "2026-12-05", {40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t payment = AddRow(true, 500, c.PaidOn, "2026-12-01");
    Shell.AnswerRecordView(true);
    EXPECT_TRUE(Module->FeeEntry().AddLateFeeForItem(IncomeOn(payment)));
    std::vector<int64_t> expected;
    for (double fee : c.Fees) expected.push_back(Money(fee));
    EXPECT_EQ(FeesFor(payment), expected);
  }

  // Further fees for one payment, each dated in its dialog (the date picker recalculates): 6 days
  // late after a first fee of 40 gives 10; one day late after 50 gives 0, not a credit.
  const int32_t payment = AddRow(true, 500, "2026-12-05", "2026-12-01");
  for (const char* date : {"2026-12-05", "2026-12-07", "2026-12-02"}) {
    Shell.Answer(
        {.Call = "ShowRecordView", .Fields = {{"IncomeDate", date}}, .Editors = {{"dtpIncomeDate", date}}});
    Module->FeeEntry().AddLateFeeForItem(IncomeOn(payment));
  }
  EXPECT_EQ(FeesFor(payment), (std::vector<int64_t>{Money(40), Money(10), 0}));
}

// The property's own tiers hide the default; a percent tier takes the amount paid as its base.
// Without any settings: the message, and nothing is inserted.
TEST_F(FeesTest, SettingsOfThePropertyAndNone) {
  Exec(
      "insert into LateFees (PropertyId, FeeType1, FeeAmount1, FeeDays1, FeeType2, FeeType3) values (3, "
      "10001, "
      "10, 1, 0, 0)");
  const int32_t payment = AddRow(true, 200, "2026-12-05", "2026-12-01");
  const int32_t charge = AddRow(false, 300, "2026-12-01", "2026-12-01");
  dezivadb::TDEZIVATable& income = IncomeOn(charge);
  Module->Action("ActionLateFeeForTblIncome")->Update();
  EXPECT_FALSE(Module->Action("ActionLateFeeForTblIncome")->Enabled());
  IncomeOn(payment);
  Module->Action("ActionLateFeeForTblIncome")->Update();
  EXPECT_TRUE(Module->Action("ActionLateFeeForTblIncome")->Enabled());
  Shell.AnswerRecordView(true);
  Module->Action("ActionLateFeeForTblIncome")->Execute();
  EXPECT_EQ(FeesFor(payment), std::vector<int64_t>{Money(20)});
  EXPECT_EQ(QueryInt("select LateFeeBase from Income where LateFeeFor = " + std::to_string(payment)), 200);

  Exec("delete from LateFees");
  const int rows = QueryInt("select count(*) from Income");
  try {
    Module->FeeEntry().AddLateFeeForItem(IncomeOn(payment));
    ADD_FAILURE() << "a fee without settings";
  } catch (const tvdata::ENonLoggedException& error) {
    EXPECT_STREQ(error.what(), "Late fees have not been set up.  See options");
  }
  EXPECT_EQ(QueryInt("select count(*) from Income"), rows);
  EXPECT_EQ(income.State(), tvds::TDataSetState::dsBrowse);
}

// A late payment entered in the payment dialog offers "Calculate late fees"; chosen, the fee
// follows the payment.
TEST_F(FeesTest, ThePaymentDialogAddsALateFee) {
  AddRow(false, 400, "2026-12-01", "2026-12-01");
  Module->UpdateSummaries(Property, Tenant, 15);
  bool offered = false;
  Shell.Answer({.Call = "ShowRecordView",
                .Fields = {{"AmountPaid", "400"}, {"ForPeriod", "2026-12-01"}, {"IncomeDate", "2026-12-05"}},
                .During = [&] { offered = Module->CalculateLateFeesEnabled(); },
                .Editors = {{"comboCalculateLatefees", "Calculate late fees"}}});
  Shell.AnswerRecordView(true);  // rvLateFee
  EXPECT_TRUE(Module->Payments().EditPayment(-1, Tenant, 0, -1));
  EXPECT_TRUE(offered);
  EXPECT_FALSE(Module->Payments().PaymentDialogOpen());
  const int32_t payment = QueryInt("select IncomeId from Income where Payment = true and TenantId = 5");
  EXPECT_EQ(Shell.CallsOf("ShowRecordView").back().Args, std::vector<std::string>{"rvLateFee"});
  EXPECT_EQ(FeesFor(payment), std::vector<int64_t>{Money(40)});
}

// A bounced cheque: the payment marked, its reversal, and the bank's fee when there is one; the
// payment's allocations go. Not found or cancelled: nothing changes.
TEST_F(FeesTest, BouncedCheques) {
  for (const double fee : {15.0, 0.0}) {
    SCOPED_TRACE(fee);
    const int32_t charge = AddRow(false, 500, "2026-11-01", "2026-11-01");
    Module->PayIncome(Property, Tenant, 0, false, 500, charge, EncodeDate(2026, 11, 1), "", 6);
    const int32_t payment = Module->Payments().EditedPaymentIncomeId();
    ASSERT_EQ(QueryInt("select PartialPayment from Income where IncomeId = " + std::to_string(charge)), 500);
    IncomeOn(payment);
    Module->Action("ActionBadChequeIncome")->Update();
    EXPECT_TRUE(Module->Action("ActionBadChequeIncome")->Enabled());
    Shell.AnswerRecordView(true, {{"AmountDue", std::to_string(fee)}, {"Notes", "returned"}});
    Module->Action("ActionBadChequeIncome")->Execute();
    EXPECT_EQ(Shell.CallsOf("ShowRecordView").back().Args, std::vector<std::string>{"rvCancelPayment"});

    dezivadb::TDEZIVAQuery rows;
    rows.SetDatabaseName(Dir.Path());
    rows.SetSQL(
        "select Status, AmountPaid, AmountDue, Category, LateFeeFor, IncomeId, Notes from Income where "
        "TenantId "
        "= 5 and IncomeId >= " +
        std::to_string(payment) + " order by IncomeId");
    rows.Open();
    ASSERT_EQ(rows.RecordCount(), fee > 0 ? 3 : 2);
    EXPECT_EQ(rows.FieldByName("Status").AsInteger(), 1);
    EXPECT_EQ(rows.FieldByName("AmountPaid").AsCurrency(), Money(500));
    EXPECT_TRUE(rows.FieldByName("AmountDue").IsNull());
    EXPECT_EQ(rows.FieldByName("Notes").AsString(), "returned");
    rows.Next();
    const int32_t reversal = rows.FieldByName("IncomeId").AsInteger();
    EXPECT_EQ(rows.FieldByName("Status").AsInteger(), 4);
    EXPECT_EQ(rows.FieldByName("AmountPaid").AsCurrency(), -Money(500));
    EXPECT_EQ(rows.FieldByName("Category").AsString(), "NSF Adjustment");
    if (fee > 0) {
      rows.Next();
      EXPECT_EQ(rows.FieldByName("Status").AsInteger(), 2);
      EXPECT_EQ(rows.FieldByName("AmountDue").AsCurrency(), Money(fee));
      EXPECT_EQ(rows.FieldByName("Category").AsString(), "NSF Fee");
      EXPECT_EQ(rows.FieldByName("LateFeeFor").AsInteger(), reversal);
    }
    // Neither the bounced payment nor its reversal bounces again.
    for (const int32_t again : {payment, reversal}) {
      IncomeOn(again);
      Module->Action("ActionBadChequeIncome")->Update();
      EXPECT_FALSE(Module->Action("ActionBadChequeIncome")->Enabled());
      EXPECT_FALSE(Module->FeeEntry().CancelPayment(again));
    }
    EXPECT_EQ(
        QueryInt("select count(*) from PartialPayments where IncomePaidId = " + std::to_string(payment)), 0);
    EXPECT_EQ(
        QueryInt("select coalesce(PartialPayment, 0) from Income where IncomeId = " + std::to_string(charge)),
        0);
    Exec("delete from Income where TenantId = 5");
  }

  const int32_t payment = AddRow(true, 200, "2026-12-05", "2026-12-01");
  const int rows = QueryInt("select count(*) from Income");
  Shell.AnswerRecordView(false, {{"AmountDue", "15"}});
  EXPECT_FALSE(Module->FeeEntry().CancelPayment(payment));
  EXPECT_FALSE(Module->FeeEntry().CancelPayment(-1));
  EXPECT_FALSE(Module->FeeEntry().CancelPayment(999999));
  EXPECT_EQ(QueryInt("select count(*) from Income"), rows);
  EXPECT_EQ(QueryInt("select coalesce(Status, 0) from Income where IncomeId = " + std::to_string(payment)),
            0);
}

// The custom-fee menu: a property's own fee hides the default of the same name, the items after
// the anchor are replaced, and a fee is charged exactly as set.
TEST_F(FeesTest, CustomFees) {
  Exec("update CustomFees set Fee = 35.50 where FeeName = 'Credit check'");
  Exec("insert into CustomFees (PropertyId, FeeName, Fee, CategoryId) values (7, 'Credit check', 40, 0)");
  Exec("insert into CustomFees (PropertyId, FeeName, Fee, CategoryId) values (0, 'Key copy', 0.29, 1)");
  using TItem = TDataModuleData::TFeeMenuItem;
  const auto menuFor = [&](int32_t property) {
    std::vector<TItem> menu = {{"Edit", 0}, {"old fee", 1}};
    Module->FillCustomFeesMenu(menu, 0, property);
    std::vector<std::string> items;
    for (const TItem& item : menu) items.push_back(item.Caption + " " + std::to_string(item.Fee));
    return items;
  };
  EXPECT_EQ(menuFor(7), (std::vector<std::string>{"Edit 0", "Credit check 400000",
                                                  "Insufficient funds 250000", "Key copy 2900"}));
  EXPECT_EQ(menuFor(Property), (std::vector<std::string>{"Edit 0", "Credit check 355000",
                                                         "Insufficient funds 250000", "Key copy 2900"}));
  std::vector<TItem> all = {{"x", 0}};
  Module->FillCustomFeesMenu(all, -1, Property);
  EXPECT_EQ(all.size(), 3u);

  Shell.AnswerRecordView(true, {{"ForPeriod", "2026-12-17"}});
  EXPECT_TRUE(Module->CustomFeeClick({"&Key copy", Money(0.29)}));
  EXPECT_EQ(Shell.CallsOf("ShowRecordView").back().Args, std::vector<std::string>{"rvIncome"});
  EXPECT_EQ(
      QueryText("select Cast(AmountDue as char(10)) + '|' + Category + '|' + Cast(CategoryId as char(3)) + "
                "'|' + Cast(PropertyId as char(3)) from Income where TenantId = 5"),
      "0.29|Key copy|1|3");
}

}  // namespace

namespace {

// A bounced cheque tells the tables it wrote, and the open tenant list shows the tenant's new
// balance on the tenant it was on.
TEST_F(FeesTest, ABouncedChequeTellsItsTablesAndTheTenantListShowsTheNewBalance) {
  const int32_t charge = AddRow(false, 500, "2026-11-01", "2026-11-01");
  Module->PayIncome(Property, Tenant, 0, false, 500, charge, EncodeDate(2026, 11, 1), "", 6);
  const int32_t payment = Module->Payments().EditedPaymentIncomeId();
  dezivadb::TDEZIVAQuery& tenants = Module->Catalogue().sqlTenantList_();
  TDataModuleData::RefreshDataSet(tenants, true);
  ASSERT_TRUE(tenants.Locate("TenantId", tvds::TVariant(Tenant), 0));
  EXPECT_EQ(tenants.FieldByName("Outstanding").AsCurrency(), 0);
  std::vector<tvdata::TChangeNotices::TTables> told;
  Module->Notices().SetSink([&](const tvdata::TChangeNotices::TTables& tables) {
    told.push_back(tables);
    Module->ShowChanges(tables);
  });
  IncomeOn(payment);
  Shell.AnswerRecordView(true, {{"AmountDue", "15"}});
  ASSERT_TRUE(Module->FeeEntry().CancelPayment(payment));
  EXPECT_EQ(told, (std::vector<tvdata::TChangeNotices::TTables>{{"Income", "PartialPayments", "Summary"}}));
  EXPECT_EQ(tenants.FieldByName("TenantId").AsInteger(), Tenant);
  EXPECT_EQ(tenants.FieldByName("Outstanding").AsCurrency(), Money(515));
}

}  // namespace
