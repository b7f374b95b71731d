// The lists on screen after the writes of recurring items and of the recycle bin, on the sample
// database: each open list shows the new figures on the row it was focused on, and the income
// screen hears of it once.

#include <gtest/gtest.h>

#include <string>

#include "data/data_catalogue.h"
#include "data/flows/bank_item_flow.h"
#include "data/services/recycle_bin.h"
#include "data/services/summaries.h"
#include "platform/dataset/dates.h"
#include "tests/data/data_module_fixture.h"

namespace {

using tvdata::TDataModuleData;

// The sample: property 3 with tenant 5, property 1 with tenant 7.
class BookNoticesTest : public tvtest::TDataModuleTest {
 protected:
  void SetUp() override {
    MakeSampleDatabase();
    OpenModule();
    Module->SetOnIncomeScreenRefresh([this](TDataModuleData&) { ++IncomeNotices; });
    tenants().Open();
    ASSERT_TRUE(tenants().Locate("TenantId", tvds::TVariant(int32_t{5}), 0));
    Module->Catalogue().tblIncome_().Open();
  }

  dezivadb::TDEZIVAQuery& tenants() { return Module->Catalogue().sqlTenantList_(); }
  int32_t FocusedTenant() { return tenants().FieldByName("TenantId").AsInteger(); }
  double ListedOutstanding() {
    return static_cast<double>(tenants().FieldByName("Outstanding").AsCurrency()) / 1e4;
  }
  int LiveIncome(const std::string& where) {
    return QueryInt("select count(*) from Income where IsDeleted = false and " + where);
  }

  int IncomeNotices = 0;
};

// Rows a recurring item generates reach the income table, the tenant's own list and the tenant's
// outstanding balance, with the tenant still focused.
TEST_F(BookNoticesTest, AGeneratedRecurringRowShowsInTheOpenLists) {
  dezivadb::TDEZIVAQuery& own = Module->Catalogue().sqlTenantIncome_();
  own.Open();
  const int ownBefore = own.RecordCount();
  const int tableBefore = Module->Catalogue().tblIncome_().RecordCount();
  Exec(
      "insert into Recurring (RecurID, PropertyId, TenantId, ParentType, CategoryId, Active, StartTime, "
      "NextDue, "
      "MinTime, MaxTime, Recurrency, Amount) values (66, 3, 5, 2, 6, true, '2026-10-01', '2026-10-01', "
      "'2026-10-01', '2027-10-01', 'RRULE:FREQ=MONTHLY', 50)");
  const double before = Module->Summaries().TenantOutstanding(5);

  ASSERT_TRUE(Module->AddRecurringIncome(TDataModuleData::AllRecurringItems, Clock.Today()));
  EXPECT_EQ(Module->Catalogue().tblIncome_().RecordCount(), tableBefore + 3);
  EXPECT_EQ(own.RecordCount(), ownBefore + 3);
  EXPECT_EQ(FocusedTenant(), 5);
  EXPECT_DOUBLE_EQ(Module->Summaries().TenantOutstanding(5), before + 150);
  EXPECT_DOUBLE_EQ(ListedOutstanding(), before + 150);
  EXPECT_EQ(IncomeNotices, 1);
}

// A charge sent to the bin leaves the income table; restored from the bin it comes back to the
// open lists with the summaries, the tenant list keeping its focus.
TEST_F(BookNoticesTest, ADeleteToTheBinAndItsRestoreShowInTheOpenLists) {
  dezivadb::TDEZIVATable& income = Module->Catalogue().tblIncome_();
  const int tableBefore = income.RecordCount();
  const int32_t charge = QueryInt(
      "select max(IncomeId) from Income where TenantId = 5 and Payment = false and IsDeleted = false");
  ASSERT_TRUE(income.Locate("IncomeId", tvds::TVariant(charge), 0));
  ASSERT_TRUE(Module->SendToRecycleBin(income, false));
  EXPECT_EQ(LiveIncome("IncomeId = " + std::to_string(charge)), 0);
  EXPECT_EQ(income.RecordCount(), tableBefore - 1);
  EXPECT_EQ(IncomeNotices, 1);

  // The lists as a user finds them later: the tenant focused, its own list and the bin open.
  Module->UpdateSummaries(-1, -1, 15);
  const double outstanding = Module->Summaries().TenantOutstanding(5);
  tenants().Close();
  tenants().Open();
  ASSERT_TRUE(tenants().Locate("TenantId", tvds::TVariant(int32_t{5}), 0));
  dezivadb::TDEZIVAQuery& own = Module->Catalogue().sqlTenantIncome_();
  own.Open();
  const int ownBefore = own.RecordCount();
  dezivadb::TDEZIVAQuery& bin = Module->Catalogue().sqlRecycle_();
  bin.Open();
  for (bin.First(); !bin.Eof(); bin.Next()) {
    const bool mine =
        bin.FieldByName("TableId").AsInteger() == 2 && bin.FieldByName("KeyValue").AsInteger() == charge;
    bin.Edit();
    bin.FieldByName("Tagged").SetAsBoolean(mine);
    bin.Post();
  }
  const int binBefore = bin.RecordCount();
  const int amount = QueryInt("select AmountDue from Income where IncomeId = " + std::to_string(charge));
  IncomeNotices = 0;

  Module->RecycleBin().RestoreTagged();
  EXPECT_EQ(LiveIncome("IncomeId = " + std::to_string(charge)), 1);
  EXPECT_EQ(income.RecordCount(), tableBefore);
  EXPECT_EQ(own.RecordCount(), ownBefore + 1);
  EXPECT_EQ(bin.RecordCount(), binBefore - 1);
  EXPECT_EQ(FocusedTenant(), 5);
  EXPECT_DOUBLE_EQ(Module->Summaries().TenantOutstanding(5), outstanding + amount);
  EXPECT_DOUBLE_EQ(ListedOutstanding(), outstanding + amount);
  EXPECT_EQ(IncomeNotices, 1);
}

// An item changed in its dialog shows in the open register with the new balance, the register
// still on the row it was on.
TEST_F(BookNoticesTest, ABankItemWrittenShowsInTheOpenRegister) {
  for (const char* values : {"(0, 'Fee', 0, 25, '2035-03-04', FALSE, 'fee')",
                             "(0, 'Refund', 10, 0, '2035-03-10', FALSE, 'refund')"})
    Exec(std::string("INSERT INTO BankItems (BankAccountId, Payee, Deposit, Payment, ItemDate, IsDeleted, "
                     "Description) VALUES ") +
         values);
  const int32_t fee = QueryInt("select ItemId from BankItems where Payee = 'Fee'");
  const int32_t refund = QueryInt("select ItemId from BankItems where Payee = 'Refund'");
  Shell.BankPeriod = tvdata::TDatePeriod{tvds::EncodeDate(2035, 3, 1), tvds::EncodeDate(2035, 4, 1)};
  Module->OpenAccountRegister(true);
  dezivadb::TDEZIVAQuery& accounts = Module->Catalogue().sqlAccounts_();
  ASSERT_TRUE(accounts.Locate("ParentId", tvds::TVariant(refund), 0));
  const double closing = Module->BankClosingBalance();

  Shell.AnswerRecordView(true, {{"Payment", "40"}});
  ASSERT_TRUE(Module->BankItem().EditBankItem(fee));
  EXPECT_EQ(accounts.FieldByName("ParentId").AsInteger(), refund);
  EXPECT_DOUBLE_EQ(Module->BankClosingBalance(), closing - 15);
  ASSERT_TRUE(accounts.Locate("ParentId", tvds::TVariant(fee), 0));
  EXPECT_EQ(accounts.FieldByName("Payment").AsCurrency(), tvtest::Money(40));
}

}  // namespace
