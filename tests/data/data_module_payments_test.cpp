// Payments and their allocation to charges on the sample database: the payment row, the
// allocations (oldest first, the named charge first), the cached "Paid to date" after every
// change and the recount after rent calculation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "data/data_action.h"
#include "data/data_catalogue.h"
#include "data/exceptions.h"
#include "data/flows/income_entry.h"
#include "data/flows/payment_entry.h"
#include "data/services/allocation_ledger.h"
#include "data/services/code_lists.h"
#include "data/services/summaries.h"
#include "tests/data/data_module_fixture.h"
#include "tests/support/data/child_process.h"
#include "tests/support/loop_form.h"

namespace {

using tvdata::TDataModuleData;
using tvds::EncodeDate;

using tvtest::Money;

// Tenant 5 (property 3) of the sample, with no income of its own before each test.
constexpr int32_t Tenant = 5;
constexpr int32_t Property = 3;

class PaymentsTest : public tvtest::TDataModuleTest {
 protected:
  void SetUp() override {
    MakeSampleDatabase();
    Exec("delete from PartialPayments");
    Exec("delete from Income where TenantId = " + std::to_string(Tenant));
    OpenModule();
  }

  // A charge of the tenant due on the date.
  int32_t AddCharge(const std::string& date, double amount, int categoryId = 6,
                    const std::string& category = "Rent") {
    Exec(
        "insert into Income (IsDeleted, Payment, AmountDue, PropertyId, TenantId, IncomeDate, ForPeriod, "
        "Category, CategoryId, PartialPayment) values (false, false, " +
        std::to_string(amount) + ", " + std::to_string(Property) + ", " + std::to_string(Tenant) + ", '" +
        date + "', '" + date + "', '" + category + "', " + std::to_string(categoryId) + ", 0)");
    return QueryInt("select max(IncomeId) from Income");
  }

  int32_t Pay(int32_t charge, double amount, int categoryId = 6) {
    Module->PayIncome(Property, Tenant, 0, false, amount, charge, EncodeDate(2026, 3, 1), "", categoryId);
    return Module->Payments().EditedPaymentIncomeId();
  }

  // "charge<-payment:amount" of every allocation, in the order of their rows.
  std::vector<std::string> Allocations() {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(
        "select IncomeDueId, IncomePaidId, PartialPayment, PartialId from PartialPayments order by "
        "PartialId");
    query.Open();
    std::vector<std::string> rows;
    for (; !query.Eof(); query.Next())
      rows.push_back(query.Fields()[0]->AsString() + "<-" + query.Fields()[1]->AsString() + ":" +
                     std::to_string(query.Fields()[2]->AsCurrency() / 100));
    return rows;
  }

  std::string Alloc(int32_t charge, int32_t payment, int cents) {
    return std::to_string(charge) + "<-" + std::to_string(payment) + ":" + std::to_string(cents);
  }

  // Amounts by id from a query of (id, amount) rows. from a query of (id, amount) rows.
  std::map<int32_t, int64_t> Sums(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.Open();
    std::map<int32_t, int64_t> sums;
    for (; !query.Eof(); query.Next()) sums[query.Fields()[0]->AsInteger()] = query.Fields()[1]->AsCurrency();
    return sums;
  }
  std::map<int32_t, int64_t> AllocatedTo(const char* column) {
    return Sums(std::string("select ") + column +
                ", sum(PartialPayment) from PartialPayments where IsDeleted = " + "false group by " + column);
  }

  // Charges whose cached paid amount differs from the sum of their live allocations.
  int StaleCharges() {
    const std::map<int32_t, int64_t> cached =
        Sums("select IncomeId, coalesce(PartialPayment, 0) from Income where Payment = false");
    std::map<int32_t, int64_t> allocated = AllocatedTo("IncomeDueId");
    int stale = 0;
    for (const auto& [id, paid] : cached) stale += paid != allocated[id];
    return stale;
  }

  // Rows of the table (charges or payments) whose allocations add up to more than their amount.
  int OverAllocated(bool payments) {
    const std::map<int32_t, int64_t> amounts =
        Sums(std::string("select IncomeId, ") + (payments ? "AmountPaid" : "AmountDue") +
             " from Income where Payment = " + (payments ? "true" : "false"));
    std::map<int32_t, int64_t> allocated = AllocatedTo(payments ? "IncomePaidId" : "IncomeDueId");
    int over = 0;
    for (const auto& [id, amount] : amounts) over += allocated[id] > std::max<int64_t>(amount, 0);
    return over;
  }

  int64_t Cached(int32_t charge) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL("select coalesce(PartialPayment, 0) from Income where IncomeId = " + std::to_string(charge));
    query.Open();
    return query.Fields()[0]->AsCurrency();
  }
};

// The posted payment row: a payment of the amount, dated today, for the period, tied to the
// charge, with the category of its code (6 for a code below 1) and the id just written.
TEST_F(PaymentsTest, ThePaymentRowAndItsCategory) {
  const int32_t charge = AddCharge("2026-03-01", 400, -1, "Pro Rata");
  const int32_t payment = Pay(charge, 400, -1);
  EXPECT_EQ(payment, QueryInt("select max(IncomeId) from Income"));
  const std::string id = std::to_string(payment);
  EXPECT_EQ(QueryText("select Payment from Income where IncomeId = " + id), "True");
  EXPECT_EQ(QueryInt("select AmountPaid from Income where IncomeId = " + id), 400);
  EXPECT_EQ(QueryInt("select RelatedIncomeId from Income where IncomeId = " + id), charge);
  EXPECT_EQ(QueryInt("select CategoryId from Income where IncomeId = " + id), 6);
  EXPECT_EQ(QueryText("select Category from Income where IncomeId = " + id),
            Module->CodeLists().CategoryDescription(2, 6));
  EXPECT_EQ(QueryInt("select PropertyId from Income where IncomeId = " + id), Property);
  EXPECT_EQ(QueryText("select IncomeDate from Income where IncomeId = " + id),
            QueryText("select cast('2026-12-17' as date) from Income where IncomeId = " + id));
  EXPECT_EQ(QueryText("select ForPeriod from Income where IncomeId = " + id),
            QueryText("select cast('2026-03-01' as date) from Income where IncomeId = " + id));
  // The post updated the tenant's income summary: nothing is outstanding.
  EXPECT_EQ(Module->Summaries().TenantOutstanding(Tenant), 0);
  // Without a dialog an amount not above 0 posts nothing.
  Module->PayIncome(Property, Tenant, 0, false, 0, charge, 0, "", 6);
  EXPECT_EQ(QueryInt("select count(*) from Income where Payment = true and TenantId = 5"), 1);
}

// How a payment is spread over the tenant's charges of 400 (March, April, May).
TEST_F(PaymentsTest, AllocationOverTheOpenCharges) {
  struct TCase {
    const char* Name;
    double Amount;
    int Charge;                              // index of the charge named by the payment
    std::vector<std::pair<int, int>> Parts;  // (charge index, cents) in order
  } cases[] = {
      {"400 on a charge of 400", 400, 0, {{0, 40000}}},
      {"0.004 is no allocation", 0.004, 0, {}},
      {"1000 over three charges", 1000, 0, {{0, 40000}, {1, 40000}, {2, 20000}}},
      {"the named charge first, then the oldest", 500, 2, {{2, 40000}, {0, 10000}}},
      {"more than is open stays unallocated", 1500, 0, {{0, 40000}, {1, 40000}, {2, 40000}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("delete from PartialPayments");
    Exec("delete from Income where TenantId = 5");
    const int32_t charges[] = {AddCharge("2026-05-01", 400), AddCharge("2026-03-01", 400),
                               AddCharge("2026-04-01", 400)};
    // Dates out of id order: oldest first means by date.
    const int32_t byDate[] = {charges[1], charges[2], charges[0]};
    const int32_t payment = Pay(byDate[c.Charge], c.Amount);
    std::vector<std::string> expected;
    for (const auto& [index, cents] : c.Parts) expected.push_back(Alloc(byDate[index], payment, cents));
    EXPECT_EQ(Allocations(), expected);
    EXPECT_EQ(StaleCharges(), 0);
    EXPECT_EQ(OverAllocated(false), 0);
    EXPECT_EQ(OverAllocated(true), 0);
  }
}

// After a payment of 400 the charge has no arrears, and the next payment goes to the next charge.
TEST_F(PaymentsTest, ThePaidChargeIsSkippedByTheNextPayment) {
  const int32_t march = AddCharge("2026-03-01", 400);
  const int32_t april = AddCharge("2026-04-01", 400);
  const int32_t first = Pay(march, 400);
  EXPECT_EQ(Cached(march), Money(400));
  dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
  TDataModuleData::RefreshDataSet(income, true);
  ASSERT_TRUE(income.Locate("IncomeId", tvds::TVariant(march), 0));
  EXPECT_EQ(income.FieldByName("Arrears").AsCurrency(), 0);
  const int32_t second = Pay(march, 150);
  Module->Ledger().AllocatePayment(Tenant, second + 1000, true, 100);  // a hand allocation of a later payment
  EXPECT_EQ(Allocations(), (std::vector<std::string>{Alloc(march, first, 40000), Alloc(april, second, 15000),
                                                     Alloc(april, second + 1000, 10000)}));
  EXPECT_EQ(Cached(april), Money(250));
}

// Clearing and deleting allocations brings the cached amounts down with them; the full recount
// repairs caches that drifted, and runs after rent calculation and as the recovery of an upgrade.
TEST_F(PaymentsTest, TheCachedPaidAmountFollowsEveryChange) {
  const int32_t march = AddCharge("2026-03-01", 400);
  const int32_t april = AddCharge("2026-04-01", 400);
  const int32_t one = Pay(march, 600);  // 400 March, 200 April
  const int32_t two = Pay(april, 100);  // 100 April
  EXPECT_EQ(Cached(april), Money(300));

  Module->Ledger().ClearPaymentAllocations(two);
  EXPECT_EQ(Cached(april), Money(200));
  EXPECT_EQ(Cached(march), Money(400));
  EXPECT_EQ(Module->Ledger().DeleteAllocations(one), 2);
  EXPECT_EQ(Cached(march), 0);
  EXPECT_EQ(Cached(april), 0);
  EXPECT_EQ(Module->Ledger().DeleteAllocations(one), 0);

  Module->Ledger().AddAllocation(march, one, 0.005);  // not above half a cent
  Module->Ledger().AddAllocation(march, one, 0.0051);
  EXPECT_EQ(Allocations(), std::vector<std::string>{Alloc(march, one, 0)});
  EXPECT_EQ(Cached(march), Money(0.0051));

  Exec("update Income set PartialPayment = 77 where IncomeId in (" + std::to_string(march) + ", " +
       std::to_string(april) + ")");
  ASSERT_EQ(StaleCharges(), 2);
  Module->RecalculatePartialPayments();
  EXPECT_EQ(StaleCharges(), 0);
  EXPECT_EQ(Cached(march), Money(0.0051));

  Exec("update Income set PartialPayment = 77 where IncomeId = " + std::to_string(april));
  Shell.Answer({.Call = "ShowTip"});
  Module->Action("ActionCalculateRents")->Execute();
  EXPECT_EQ(StaleCharges(), 0);
}

// An allocation row reads "Payment Applied" when the payment was for the charge's period, else
// "Credit Applied".
TEST_F(PaymentsTest, AllocationRowsSayHowThePaymentApplied) {
  const int32_t march = AddCharge("2026-03-01", 400);
  const int32_t april = AddCharge("2026-04-01", 400);
  const int32_t payment = Pay(march, 800);  // for March
  dezivadb::TDEZIVAQuery& view = Module->QueryByName("sqlIncomePayments_");
  view.SetDataSource(nullptr);
  for (const char* param : {"useTenant", "TenantId", "useProperty", "PropertyId"})
    view.ParamByName(param)->SetAsInteger(0);
  view.Open();
  std::map<int32_t, std::string> descriptions;
  for (; !view.Eof(); view.Next()) {
    if (view.FieldByName("IncomePaidId").AsInteger() == payment)
      descriptions[view.FieldByName("IncomeDueId").AsInteger()] = view.FieldByName("Description").AsString();
  }
  EXPECT_EQ(descriptions,
            (std::map<int32_t, std::string>{{march, "Payment Applied"}, {april, "Credit Applied"}}));
}

// The payment view refuses a row without an amount, and takes one typed in the dialog's editor.
TEST_F(PaymentsTest, ThePaymentViewNeedsAnAmount) {
  dezivadb::TDEZIVAQuery& view = Module->QueryByName("sqlIncomePayment_");
  view.ParamByName("IncomeId")->SetAsInteger(TDataModuleData::NoTenantId);
  view.Open();
  view.Insert();
  view.FieldByName("TenantId").SetAsInteger(Tenant);
  view.FieldByName("AmountPaid").Clear();  // the tenant's balance was proposed
  view.FieldByName("ForPeriod").SetAsDateTime(EncodeDate(2026, 12, 1));
  EXPECT_TRUE(view.FieldByName("Payment").AsBoolean());
  try {
    view.Post();
    ADD_FAILURE() << "posted without an amount";
  } catch (const tvdata::ENonLoggedException& error) {
    EXPECT_STREQ(error.what(), "Amount Paid must be entered");
  }
  EXPECT_EQ(QueryInt("select count(*) from Income where TenantId = 5"), 0);
  Module->Income().SetEditorAmount("DBMoneyEditAmountPaid", 12.5);
  view.Post();
  EXPECT_EQ(Module->Payments().EditedPaymentIncomeId(), QueryInt("select max(IncomeId) from Income"));
  EXPECT_EQ(QueryInt("select PropertyId from Income where TenantId = 5"), Property);
}

// "Mark as paid" from the income list to the register: the payment row, one allocation per
// charge paid, the cached paid amounts, the summaries and the row under the resolved account.
TEST_F(PaymentsTest, MarkAsPaidEndToEnd) {
  const int32_t march = AddCharge("2026-03-01", 400);
  const int32_t april = AddCharge("2026-04-01", 400);
  Module->UpdateSummaries(Property, Tenant, 15);
  dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
  TDataModuleData::RefreshDataSet(income, true);
  ASSERT_TRUE(income.Locate("IncomeId", tvds::TVariant(march), 0));
  tvdata::TDataAction& action = *Module->Action("ActionPayIncomeDue");
  action.Update();
  ASSERT_TRUE(action.Enabled());
  Shell.AnswerRecordView(true);
  action.Execute();
  EXPECT_EQ(Shell.CallsOf("ShowRecordView")[0].Args, std::vector<std::string>{"rvIncomePayment"});

  const int32_t payment = QueryInt("select IncomeId from Income where Payment = true and TenantId = 5");
  EXPECT_EQ(Module->Payments().EditedPaymentIncomeId(), payment);
  const std::string id = std::to_string(payment);
  EXPECT_EQ(QueryText("select Cast(AmountPaid as char(12)) + '|' + Cast(RelatedIncomeId as char(9)) + '|' + "
                      "Cast(ForPeriod as char(10)) + '|' + Cast(IncomeDate as char(10)) from Income where "
                      "IncomeId = " +
                      id),
            "400|" + std::to_string(march) + "|2026-03-01|2026-12-17");
  EXPECT_EQ(Allocations(), std::vector<std::string>{Alloc(march, payment, 40000)});
  EXPECT_EQ(StaleCharges(), 0);
  EXPECT_EQ(Module->Summaries().TenantOutstanding(Tenant), 400);
  EXPECT_EQ(
      QueryInt("select AmountActual from Summary where ParentType = 0 and SummaryType = 3 and ParentId = " +
               std::to_string(Property)),
      QueryInt("select sum(AmountPaid) from Income where IsDeleted = false and PropertyId = " +
               std::to_string(Property)));

  const int32_t account = QueryInt("select BankAccountId from Income where IncomeId = " + id);
  EXPECT_EQ(account, Module->Income().GetBankAccountId(-3, Tenant, Property));
  ASSERT_GE(account, 0) << "the sample's tenant 5 pays into an account";
  Shell.BankPeriod = tvdata::TDatePeriod{EncodeDate(2026, 12, 1), EncodeDate(2027, 1, 1)};
  dezivadb::TDEZIVAQuery& chooser = Module->QueryByName("sqlFilterBankAccounts");
  chooser.Open();
  ASSERT_TRUE(chooser.Locate("BankAccountId", tvds::TVariant(account), 0));
  Module->OpenAccountRegister(true);
  dezivadb::TDEZIVAQuery& accounts = Module->QueryByName("sqlAccounts_");
  ASSERT_TRUE(accounts.Locate("ParentId", tvds::TVariant(payment), 0));
  EXPECT_EQ(accounts.FieldByName("ParentType").AsString(), "I");

  // The next "Mark as paid" proposes what is open on the next charge.
  TDataModuleData::RefreshDataSet(income, true);
  ASSERT_TRUE(income.Locate("IncomeId", tvds::TVariant(march), 0));
  action.Update();
  EXPECT_TRUE(action.Enabled());
  ASSERT_TRUE(income.Locate("IncomeId", tvds::TVariant(april), 0));
  Shell.AnswerRecordView(false);
  action.Execute();
  EXPECT_EQ(QueryInt("select count(*) from Income where Payment = true and TenantId = 5"), 1);
}

// The payment dialog's cases: what a payment records and how it is allocated. The charges are
// "Pro Rata" (code -1), "Late Fee" (code 1) and rent, 400 each, due in March, April and May.
TEST_F(PaymentsTest, PaymentDialogCases) {
  enum class TSplit { None, Fitting, OtherTotal, AboveACharge };
  struct TCase {
    const char* Name;
    int Charge;  // index of the charge marked as paid
    bool RentDefault;
    std::vector<std::pair<std::string, std::string>> Typed;
    TSplit Split;
    int CategoryId;
    std::vector<std::pair<int, int>> Parts;  // (charge index, cents) in order
  } cases[] = {
      {"400 marked on May goes to the oldest charge", 2, false, {}, TSplit::None, 6, {{0, 40000}}},
      {"a pro-rata charge is paid as code 6", 0, false, {}, TSplit::None, 6, {{0, 40000}}},
      {"the category of the charge", 1, false, {}, TSplit::None, 1, {{0, 40000}}},
      {"DefaultPaymentToRent", 1, true, {}, TSplit::None, 6, {{0, 40000}}},
      {"0.004 is no allocation", 0, false, {{"AmountPaid", "0.004"}}, TSplit::None, 6, {}},
      {"1000 oldest first",
       2,
       false,
       {{"AmountPaid", "1000"}},
       TSplit::None,
       6,
       {{0, 40000}, {1, 40000}, {2, 20000}}},
      {"a split that fits", 0, false, {}, TSplit::Fitting, 6, {{2, 30000}, {1, 10000}}},
      {"a split of another total falls back", 0, false, {}, TSplit::OtherTotal, 6, {{0, 30000}}},
      {"a split above what is open falls back", 0, false, {}, TSplit::AboveACharge, 6, {{0, 40000}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("delete from PartialPayments");
    Exec("delete from Income where TenantId = 5");
    const int32_t charges[] = {AddCharge("2026-03-01", 400, -1, "Pro Rata"),
                               AddCharge("2026-04-01", 400, 1, "Late Fee"), AddCharge("2026-05-01", 400)};
    User.SetDefaultPaymentToRent(c.RentDefault);
    tvtest::TShellAnswer dialog{.Call = "ShowRecordView", .Fields = c.Typed};
    tvdata::TAmountDue split{.Chosen = true, .Total = Money(400)};
    switch (c.Split) {
      case TSplit::None:
        break;
      case TSplit::Fitting:
        split.Allocations = {{charges[2], Money(300)}, {charges[1], Money(100)}};
        break;
      case TSplit::OtherTotal:
        split.Allocations = {{charges[2], Money(400)}};
        break;
      case TSplit::AboveACharge:
        // Another payment took 100 of April since the split was chosen.
        Exec("update Income set PartialPayment = 100 where IncomeId = " + std::to_string(charges[1]));
        split.Allocations = {{charges[1], Money(400)}};
        break;
    }
    if (c.Split != TSplit::None) {
      dialog.During = [this, &c] {
        Module->Payments().ComboDlgAmountPaidCustomDlg();
        // The amount typed after the choice differs from its total.
        if (c.Split == TSplit::OtherTotal)
          Module->QueryByName("sqlIncomePayment_").FieldByName("AmountPaid").SetAsCurrency(Money(300));
      };
    }
    Shell.Answer(dialog);
    if (c.Split != TSplit::None) Shell.Answer({.Call = "SelectAmountPaid", .AmountDue = split});
    dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
    TDataModuleData::RefreshDataSet(income, true);
    ASSERT_TRUE(income.Locate("IncomeId", tvds::TVariant(charges[c.Charge]), 0));
    Module->Payments().MarkAsPaid(income);
    const std::string payment =
        std::to_string(QueryInt("select IncomeId from Income where Payment = true and TenantId = 5"));
    EXPECT_EQ(QueryInt("select CategoryId from Income where IncomeId = " + payment), c.CategoryId);
    EXPECT_EQ(QueryText("select Category from Income where IncomeId = " + payment),
              Module->CodeLists().CategoryDescription(2, c.CategoryId));
    std::vector<std::string> expected;
    for (const auto& [index, cents] : c.Parts)
      expected.push_back(Alloc(charges[index], std::stoi(payment), cents));
    EXPECT_EQ(Allocations(), expected);
    if (c.Split != TSplit::AboveACharge) {
      EXPECT_EQ(StaleCharges(), 0);
    }
    EXPECT_EQ(OverAllocated(false), 0);
  }
}

// Editing a payment: without changes its allocations stay as they were; a changed amount
// clears them and allocates again oldest first. A row without an amount keeps the dialog up.
TEST_F(PaymentsTest, EditingAPayment) {
  const int32_t march = AddCharge("2026-03-01", 400);
  const int32_t april = AddCharge("2026-04-01", 400);
  const int32_t payment = Pay(april, 400);  // the named charge first: April
  const std::vector<std::string> before = Allocations();
  ASSERT_EQ(before, std::vector<std::string>{Alloc(april, payment, 40000)});

  Shell.AnswerRecordView(true, {{"Notes", "checked"}});
  EXPECT_TRUE(Module->Payments().EditPayment(payment, -1, 0, -1));
  EXPECT_EQ(Allocations(), before);
  EXPECT_EQ(QueryText("select Notes from Income where IncomeId = " + std::to_string(payment)), "checked");

  Shell.AnswerRecordView(true, {{"AmountPaid", "500"}});
  EXPECT_TRUE(Module->Payments().EditPayment(payment, -1, 0, -1));
  EXPECT_EQ(Allocations(),
            (std::vector<std::string>{Alloc(march, payment, 40000), Alloc(april, payment, 10000)}));
  EXPECT_EQ(StaleCharges(), 0);

  Shell.AnswerRecordView(false, {{"AmountPaid", "1"}});
  EXPECT_FALSE(Module->Payments().EditPayment(payment, -1, 0, -1));
  EXPECT_EQ(QueryInt("select AmountPaid from Income where IncomeId = " + std::to_string(payment)), 500);
  EXPECT_FALSE(Module->Payments().EditPayment(999999, -1, 0, -1));

  // A new payment for the tenant proposes its balance and period.
  ASSERT_TRUE(Module->Payments().OpenPaymentRow(-1, Tenant, 0, -1));
  dezivadb::TDEZIVAQuery& view = Module->QueryByName("sqlIncomePayment_");
  EXPECT_EQ(view.FieldByName("AmountPaid").AsCurrency(), Money(300));
  EXPECT_EQ(view.FieldByName("ForPeriod").AsDateTime(), Module->Summaries().TenantLastPeriod(Tenant));
  view.Cancel();

  // By hand: OK without a tenant keeps the dialog up naming it; without an amount the post refuses
  // with its message, then the dialog comes again.
  Shell.AnswerRecordView(true);
  Shell.AnswerMessage();
  Shell.AnswerRecordView(true, {{"Tenant", "5"}, {"AmountPaid", ""}});
  Shell.AnswerMessage();
  Shell.AnswerRecordView(true, {{"AmountPaid", "25"}, {"ForPeriod", "2026-04-01"}});
  const size_t messages = Shell.CallsOf("ShowMessage").size();
  EXPECT_TRUE(Module->Payments().EditPayment(-1, -1, 0, -1));
  ASSERT_EQ(Shell.CallsOf("ShowMessage").size(), messages + 2);
  EXPECT_EQ(Shell.CallsOf("ShowMessage")[messages].Args.back(), "Tenant is required.");
  EXPECT_EQ(Shell.CallsOf("ShowMessage").back().Args.back(), "Amount Paid must be entered");
  EXPECT_EQ(QueryInt("select count(*) from Income where Payment = true and TenantId = 5"), 2);
  EXPECT_EQ(Cached(april), Money(125));
}

// The payment writer in a process of its own.
class TPaymentWriter : public tvtest::TChildProcess {
 public:
  explicit TPaymentWriter(const std::vector<std::string>& args) : TChildProcess(TV_PAYMENT_WRITER, args) {}
};

// Two processes pay the same tenant at once, 200 payments of 30 each, over charges of 100 that
// add up to less than is paid: every payment lands with its own id, every allocation belongs to
// a payment that wrote it, every charge is paid in full, and neither a charge nor a payment is
// given more than its amount. The sanitizer pass runs a tenth of it.
TEST_F(PaymentsTest, TwoProcessesPayTheSameTenant) {
  const int Payments = tvtest::ByForm(20, 200, 200);
  const int Months = tvtest::ByForm(1, 10, 10);
  for (int month = 1; month <= Months; ++month) {
    for (int day = 1; day <= 10; ++day) {
      const auto twoDigits = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
      AddCharge("2025-" + twoDigits(month) + "-" + twoDigits(day), 100);
    }
  }
  TPaymentWriter writer(
      {Dir.Path(), std::to_string(Property), std::to_string(Tenant), std::to_string(Payments), "30"});
  ASSERT_TRUE(writer.Started());
  std::string line;
  ASSERT_TRUE(writer.ReadLine(line));
  ASSERT_EQ(line, "ready");
  writer.Go();
  std::set<int32_t> ids;
  for (int i = 0; i < Payments; ++i) ids.insert(Pay(-1, 30));
  while (writer.ReadLine(line)) ids.insert(std::stoi(line));
  ASSERT_EQ(writer.Wait(), 0);

  EXPECT_EQ(ids.size(), 2u * Payments);
  const std::map<int32_t, int64_t> paid =
      Sums("select IncomeId, AmountPaid from Income where Payment = true and TenantId = 5");
  std::set<int32_t> stored;
  for (const auto& [id, amount] : paid) stored.insert(id);
  EXPECT_EQ(stored, ids);
  const std::map<int32_t, int64_t> byPayment = AllocatedTo("IncomePaidId");
  for (const auto& [payment, amount] : byPayment) EXPECT_TRUE(ids.count(payment)) << payment;
  int64_t allocated = 0;
  for (const auto& [payment, amount] : byPayment) allocated += amount;
  EXPECT_EQ(allocated, Money(Months * 10 * 100));  // every charge paid in full, nothing beyond
  EXPECT_EQ(OverAllocated(false), 0);
  EXPECT_EQ(OverAllocated(true), 0);
  EXPECT_EQ(StaleCharges(), 0);
}

}  // namespace

namespace {

// A payment, with its dialog or without, tells the tables it wrote; the open income list and
// the tenant list then show the new figures on the rows they were on: no stale balance after
// "Mark as paid".
TEST_F(PaymentsTest, APaymentTellsItsTablesAndTheOpenListsShowItOnTheirRows) {
  struct TCase {
    const char* Name;
    std::function<void(int32_t march)> Pay;
    int64_t MarchArrears;
    double Outstanding;
  };
  const std::vector<TCase> cases = {
      {"Mark as paid",
       [&](int32_t) {
         Shell.AnswerRecordView(true);
         Module->Action("ActionPayIncomeDue")->Execute();
       },
       0, 400},
      {"a payment without the dialog",
       [&](int32_t march) {
         Module->PayIncome(Property, Tenant, 0, false, 150, march, EncodeDate(2026, 3, 1), "", 6);
       },
       Money(250), 650},
  };
  std::vector<tvdata::TChangeNotices::TTables> told;
  Module->Notices().SetSink([&](const tvdata::TChangeNotices::TTables& tables) {
    told.push_back(tables);
    Module->ShowChanges(tables);
  });
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("delete from PartialPayments");
    Exec("delete from Income where TenantId = " + std::to_string(Tenant));
    const int32_t march = AddCharge("2026-03-01", 400);
    AddCharge("2026-04-01", 400);
    Module->UpdateSummaries(Property, Tenant, 15);
    Module->Summaries().RefreshIncomeViews(Property, Tenant, true);
    dezivadb::TDEZIVATable& income = Module->Catalogue().tblIncome_();
    TDataModuleData::RefreshDataSet(income, true);
    ASSERT_TRUE(income.Locate("IncomeId", tvds::TVariant(march), 0));
    dezivadb::TDEZIVAQuery& tenants = Module->Catalogue().sqlTenantList_();
    TDataModuleData::RefreshDataSet(tenants, true);
    ASSERT_TRUE(tenants.Locate("TenantId", tvds::TVariant(Tenant), 0));
    EXPECT_EQ(tenants.FieldByName("Outstanding").AsCurrency(), Money(800));
    told.clear();

    c.Pay(march);
    EXPECT_THAT(told,
                testing::Contains(tvdata::TChangeNotices::TTables{"Income", "PartialPayments", "Summary"}));
    EXPECT_EQ(income.FieldByName("IncomeId").AsInteger(), march);
    EXPECT_EQ(income.FieldByName("Arrears").AsCurrency(), c.MarchArrears);
    EXPECT_EQ(tenants.FieldByName("TenantId").AsInteger(), Tenant);
    EXPECT_EQ(tenants.FieldByName("Outstanding").AsCurrency(), Money(c.Outstanding));
  }
}

// A stored payment shows in the open views of the income screens: the views of the summaries,
// which its allocations leave as they are, read once; the tenant list calculated once (its
// focused row when that is the paying tenant, else all rows) with its focus kept; and the
// tenant's income rows, which the allocations change, read after them.
TEST_F(PaymentsTest, AStoredPaymentReadsTheSummaryViewsOnce) {
  struct TCase {
    const char* Name;
    std::function<void(int32_t march)> Pay;
  };
  const std::vector<TCase> cases = {
      {"without the dialog",
       [&](int32_t march) {
         Module->PayIncome(Property, Tenant, 0, false, 150, march, EncodeDate(2026, 3, 1), "", 6);
       }},
      {"through the dialog",
       [&](int32_t) {
         Shell.AnswerRecordView(true, {{"AmountPaid", "150"}, {"ForPeriod", "2026-03-01"}});
         EXPECT_TRUE(Module->Payments().EditPayment(-1, Tenant, 0, -1));
       }},
  };
  dezivadb::TDEZIVAQuery& summary = Module->Catalogue().sqlTenantIdIncomeSummary_();
  dezivadb::TDEZIVAQuery& propertyIncome = Module->Catalogue().sqlPropertyIncome_();
  dezivadb::TDEZIVAQuery& tenants = Module->Catalogue().sqlTenantList_();
  dezivadb::TDEZIVAQuery& tenantIncome = Module->Catalogue().sqlTenantIncome_();
  std::map<std::string, int> opens;
  CountOpens(opens, {&summary, &propertyIncome});
  const auto yearIncome = [&] {
    const tvds::TVariant income = propertyIncome.Lookup("PropertyId", tvds::TVariant(Property), "Income");
    return income.IsNullOrEmpty() ? 0 : income.AsCurrency();
  };
  for (const TCase& c : cases)
    for (const int focus : {Tenant, 7}) {
      SCOPED_TRACE(std::string(c.Name) + ", focus on " + std::to_string(focus));
      Exec("delete from PartialPayments");
      Exec("delete from Income where TenantId = " + std::to_string(Tenant));
      const int32_t march = AddCharge("2026-03-01", 400);
      Module->UpdateSummaries(-1, -1, 15);
      summary.Close();
      summary.Open();
      propertyIncome.Close();
      propertyIncome.Open();
      TDataModuleData::RefreshDataSet(tenants, true);
      ASSERT_TRUE(tenants.Locate("TenantId", tvds::TVariant(focus), 0));
      TDataModuleData::RefreshDataSet(tenantIncome, true);
      const int64_t income = yearIncome();
      const int refreshes = tenants.RefreshCount();
      opens.clear();

      c.Pay(march);
      EXPECT_EQ(opens,
                (std::map<std::string, int>{{"sqlPropertyIncome_", 1}, {"sqlTenantIdIncomeSummary_", 1}}));
      EXPECT_EQ(tenants.RefreshCount() - refreshes, focus == Tenant ? 0 : 1);
      EXPECT_EQ(tenants.FieldByName("TenantId").AsInteger(), focus);
      EXPECT_EQ(yearIncome(), income + Money(150));
      if (focus == Tenant) {
        ASSERT_TRUE(tenantIncome.Locate("IncomeId", tvds::TVariant(march), 0));
        EXPECT_EQ(tenantIncome.FieldByName("PartialPayment").AsCurrency(), Money(150));
      }
      ASSERT_TRUE(tenants.Locate("TenantId", tvds::TVariant(Tenant), 0));
      EXPECT_EQ(tenants.FieldByName("Outstanding").AsCurrency(), Money(250));
    }
}

}  // namespace
