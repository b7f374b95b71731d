#pragma once
// TBankRegister: the bank accounts' register and its balances, the bank items' rows, and the
// account codes of income and expense rows.
//
// Account codes: 0 and above real accounts, -1 "(None)", -2 "(From Property)", -3 (income only)
// the tenant's. The register (sqlAccounts_) lists expenses, income payments and bank items of
// real accounts only, for the account of the chooser (sqlFilterBankAccounts, -1: all) and the
// period the Bank Accounts screen reports (the hook Period; none: the register stays closed and
// the balances are 0). A balance is everything before a date: -expenses + payments + (deposits -
// payments of bank items).
//
// Writes report their tables through the change notices; the register's balances follow a write
// of its own at once. GUI thread only; made once over the catalogue, which outlives it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "data/services/service_context.h"

namespace tvdata {

// A period of the register: from Start until before End.
struct TRegisterPeriod {
  TDateTime Start = 0;
  TDateTime End = 0;
};

struct TBankRegisterHooks {
  // The period the Bank Accounts screen has chosen; none while there is no such screen.
  std::function<std::optional<TRegisterPeriod>()> Period;
};

class TBankRegister {
 public:
  // Wires sqlBankItem_'s new rows (not deleted, dated today).
  TBankRegister(TServiceContext& context, TBankRegisterHooks hooks);
  TBankRegister(const TBankRegister&) = delete;
  TBankRegister& operator=(const TBankRegister&) = delete;

  // Builds sqlAccounts_ and the balances; without force nothing while the register is open.
  void OpenAccountRegister(bool force);
  // The chooser read again and, when the register is open, the register built again.
  void RefreshBankRegister();
  double OpeningBalance() const { return FOpeningBalance; }
  double ClosingBalance() const { return FClosingBalance; }
  // The balance of the account (-1: all) before the date, rounded to four decimals.
  double AccountBalanceBefore(int32_t account, TDateTime date);
  // sqlBankAccounts_ from the lowest code (-3 payments, -1 expenses, 0 bank items).
  void OpenBankAccounts(int lowestCode);
  void sqlBankItem_NewRecord(tvds::TDataSet& dataSet);
  // Marks the item deleted (the recycle bin lists it); false when there is no such item. The open
  // register shows it gone on its row, with its balances.
  bool DeleteBankItem(int32_t itemId);
  // After rows of the register's tables were written elsewhere (a bank item's dialog, an income
  // or expense editor): the notice of the tables, then the open register's balances; a closed
  // register is built.
  void RowsWritten(const TChangeNotices::TTables& tables);
  // Payments and expenses without an account take their tenant's or property's.
  void FillMissingBankAccounts();
  // Moves the property's expenses, and the income of its tenants on "(From Property)", to the code.
  void ChangePropertyBankAccount(int32_t propertyId, int32_t code);
  // Moves every income row of the tenant to the code.
  void ChangeTenantBankAccount(int32_t tenantId, int32_t code);

 private:
  // The rows of the owner (a property or tenant) not yet on the code move to it.
  void MoveToAccount(dezivadb::TDEZIVAQuery& update, const std::string& ownerParam, int32_t owner,
                     int32_t code);
  // The balances of the register's account and period, as built last.
  void UpdateBalances();

  TServiceContext& FContext;
  TBankRegisterHooks FHooks;
  double FOpeningBalance = 0;
  double FClosingBalance = 0;
  int32_t FAccount = -1;
  std::optional<TRegisterPeriod> FPeriod;
};

}  // namespace tvdata
