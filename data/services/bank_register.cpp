// TBankRegister: the register's statements, its balances and the account codes' moves.

#include "data/services/bank_register.h"

#include <utility>
#include <vector>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"

namespace tvdata {

namespace {

// The account (-1: all) of the three parts E, I and B of a register or totals statement.
void SetAccountParams(dezivadb::TDEZIVAQuery& query, int32_t account) {
  for (const char* source : {"E", "I", "B"}) {
    // Each source has its own pair of parameters. Account 3 sets AccountIdE to 3 and ShowAllE to
    // false; -1 sets the ShowAll flags to true.
    Param(query, std::string("AccountId") + source).SetAsInteger(account);
    Param(query, std::string("ShowAll") + source).SetAsBoolean(account == -1);
  }
}

// The prefix and the source letter make the parameter name, so "End" fills EndE, EndI and EndB.
void SetDateParams(dezivadb::TDEZIVAQuery& query, const std::string& prefix, TDateTime date) {
  for (const char* source : {"E", "I", "B"}) Param(query, prefix + source).SetAsDate(date);
}

}  // namespace

TBankRegister::TBankRegister(TServiceContext& context, TBankRegisterHooks hooks)
    : FContext(context), FHooks(std::move(hooks)) {
  FContext.Catalogue.sqlBankItem_().OnNewRecord = [this](tvds::TDataSet& dataSet) {
    sqlBankItem_NewRecord(dataSet);
  };
}

// Only an end date is set, so the totals run from the first entry up to the date. The shared
// totals query is closed before and after, leaving no old result open.
double TBankRegister::AccountBalanceBefore(int32_t account, TDateTime date) {
  dezivadb::TDEZIVAQuery& totals = FContext.Catalogue.sqlAccountTotals_();
  totals.Close();
  SetAccountParams(totals, account);
  SetDateParams(totals, "End", date);
  totals.Open();
  // One row per source; each is added, also when two are equal.
  double balance = 0;
  for (totals.First(); !totals.Eof(); totals.Next()) {
    tvds::TField& total = *totals.Fields()[0];
    // A total that is null adds nothing to the balance.
    if (!total.IsNull()) balance += static_cast<double>(total.AsCurrency()) / 10000.0;
  }
  totals.Close();
  return RoundMoney(balance);
}

void TBankRegister::UpdateBalances() {
  // Both balances are taken before a date, so the End day itself is not counted. For March, Start
  // is 1 March and End is 1 April: the opening balance covers all before March, the closing one
  // all up to 31 March.
  FOpeningBalance = FPeriod ? AccountBalanceBefore(FAccount, FPeriod->Start) : 0;
  FClosingBalance = FPeriod ? AccountBalanceBefore(FAccount, FPeriod->End) : 0;
}

void TBankRegister::OpenAccountRegister(bool force) {
  dezivadb::TDEZIVAQuery& accounts = FContext.Catalogue.sqlAccounts_();
  if (!force && accounts.Active()) return;
  accounts.Close();
  // Reset before the hook is asked, so that the return without a period leaves a closed register
  // with zero balances and not those of the last build.
  FOpeningBalance = 0;
  FClosingBalance = 0;
  FPeriod.reset();
  dezivadb::TDEZIVAQuery& chooser = FContext.Catalogue.sqlFilterBankAccounts();
  if (!chooser.Active()) chooser.Open();
  // An empty chooser counts as all accounts. The account and the period are kept in fields,
  // because UpdateBalances uses them again after later writes.
  FAccount = chooser.IsEmpty() ? -1 : chooser.FieldByName("BankAccountId").AsInteger();
  FPeriod = FHooks.Period ? FHooks.Period() : std::nullopt;
  if (!FPeriod) return;
  UpdateBalances();
  SetAccountParams(accounts, FAccount);
  SetDateParams(accounts, "Start", FPeriod->Start);
  SetDateParams(accounts, "End", FPeriod->End);
  accounts.Open();
}

void TBankRegister::RefreshBankRegister() {
  // The chooser is read first, since the rebuild takes its account from the chooser's current row.
  RefreshIfActive(FContext.Catalogue.sqlFilterBankAccounts());
  if (FContext.Catalogue.sqlAccounts_().Active()) OpenAccountRegister(true);
}

void TBankRegister::OpenBankAccounts(int lowestCode) {
  OpenWithParam(FContext.Catalogue.sqlBankAccounts_(), tvds::TVariant(static_cast<int32_t>(lowestCode)),
                false);
}

void TBankRegister::sqlBankItem_NewRecord(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
  dataSet.FieldByName("ItemDate").SetAsDateTime(FContext.Clock.Today());
}

bool TBankRegister::DeleteBankItem(int32_t itemId) {
  TNoticeBatch batch(FContext.Notices);
  if (!FContext.Sql.ExecSqlFmt("update BankItems set IsDeleted = true where ItemId = %d", itemId))
    return false;
  FContext.Notices.Wrote({"BankItems"});
  // Only the balances are worked out again here; the register is not rebuilt.
  if (FContext.Catalogue.sqlAccounts_().Active()) UpdateBalances();
  return true;
}

void TBankRegister::RowsWritten(const TChangeNotices::TTables& tables) {
  {
    // The inner block ends the batch before the balances are worked out.
    TNoticeBatch batch(FContext.Notices);
    FContext.Notices.Wrote(tables);
  }
  // An open register gets new balances for the account and period of its last build, even if the
  // chooser has moved since. A closed one is built from the chooser and the hook as they stand
  // now.
  if (FContext.Catalogue.sqlAccounts_().Active())
    UpdateBalances();
  else
    OpenAccountRegister(true);
}

void TBankRegister::FillMissingBankAccounts() {
  // The pairs are collected and the query closed before any update runs, so the updates cannot
  // disturb the rows being walked.
  std::vector<std::pair<int32_t, int32_t>> tenants;  // tenant, code
  dezivadb::TDEZIVAQuery& income = FContext.Catalogue.sqlIncomeToUpdateBA_();
  income.Close();
  income.Open();
  for (income.First(); !income.Eof(); income.Next()) {
    // The code -2 stands for the property's account and is replaced by it: a tenant on -2 whose
    // property has 4 gets 4, a tenant on 3 keeps 3.
    const int32_t tenantCode = income.FieldByName("TenantAccountId").AsInteger();
    tenants.emplace_back(
        income.FieldByName("TenantId").AsInteger(),
        tenantCode == -2 ? income.FieldByName("PropertyBankAccountId").AsInteger() : tenantCode);
  }
  income.Close();
  dezivadb::TDEZIVAQuery& updateIncome = FContext.Catalogue.sqlUpdateIncomeBA();
  for (const auto& [tenant, code] : tenants) {
    Param(updateIncome, "BankAccountId").SetAsInteger(code);
    Param(updateIncome, "TenantId").SetAsInteger(tenant);
    updateIncome.ExecSQL();
  }
  // The same two steps for expenses. Here the code read is used as it is, with no -2 to resolve.
  std::vector<std::pair<int32_t, int32_t>> properties;  // property, code
  dezivadb::TDEZIVAQuery& expense = FContext.Catalogue.sqlExpenseToUpdateBA_();
  expense.Close();
  expense.Open();
  for (expense.First(); !expense.Eof(); expense.Next())
    properties.emplace_back(expense.FieldByName("PropertyId").AsInteger(),
                            expense.FieldByName("BankAccountId").AsInteger());
  expense.Close();
  dezivadb::TDEZIVAQuery& updateExpense = FContext.Catalogue.sqlUpdateExpenseBA();
  for (const auto& [property, code] : properties) {
    Param(updateExpense, "BankAccountId").SetAsInteger(code);
    Param(updateExpense, "PropertyId").SetAsInteger(property);
    updateExpense.ExecSQL();
  }
}

void TBankRegister::ChangePropertyBankAccount(int32_t propertyId, int32_t code) {
  TNoticeBatch batch(FContext.Notices);
  MoveToAccount(FContext.Catalogue.sqlChangePropertyExpenseBA(), "PropertyId", propertyId, code);
  MoveToAccount(FContext.Catalogue.sqlChangePropertyIncomeBA(), "PropertyId", propertyId, code);
  // MoveToAccount reports only "Income", so the expenses moved by the first call are reported
  // here.
  FContext.Notices.Wrote({"Expense"});
}

void TBankRegister::ChangeTenantBankAccount(int32_t tenantId, int32_t code) {
  TNoticeBatch batch(FContext.Notices);
  MoveToAccount(FContext.Catalogue.sqlChangeTenantIncomeBA(), "TenantId", tenantId, code);
  MarkStale(FContext.Catalogue.sqlIncomeTenantList_());
}

void TBankRegister::MoveToAccount(dezivadb::TDEZIVAQuery& update, const std::string& ownerParam,
                                  int32_t owner, int32_t code) {
  Param(update, "BankAccountId").SetAsInteger(code);
  Param(update, ownerParam).SetAsInteger(owner);
  // The code is bound a second time under another name, for the test that passes over rows already
  // on it.
  Param(update, "BankAccountId1").SetAsInteger(code);
  update.ExecSQL();
  FContext.Notices.Wrote({"Income"});
  // The register and its totals are built again when next shown: their rows moved.
  FContext.Catalogue.sqlAccounts_().Close();
  // Once closed, the register is built anew even by OpenAccountRegister without force. The balance
  // fields keep their old figures until then.
  FContext.Catalogue.sqlAccountTotals_().Close();
}

}  // namespace tvdata
