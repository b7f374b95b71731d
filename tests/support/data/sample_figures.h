#pragma once
// The ledger figures of the sample database as SQL over its tables, with the values the sample
// holds: the builder's tests check them on a new sample, the repair's tests after a repair.

#include <optional>
#include <vector>

namespace tvtest {

struct TSampleFigure {
  const char* Sql;
  std::optional<double> Expected;  // none: the query gives null
};

inline const std::vector<TSampleFigure>& SampleLedgerFigures() {
  static const std::vector<TSampleFigure> figures = {
      {"SELECT SUM(AmountDue) FROM Income WHERE IsDeleted = FALSE AND TenantId = 5", 42363},
      {"SELECT SUM(AmountDue) FROM Income WHERE IsDeleted = FALSE AND TenantId = 6", 69285},
      {"SELECT SUM(AmountDue) FROM Income WHERE IsDeleted = FALSE AND TenantId = 7", 62400},
      {"SELECT SUM(AmountPaid) FROM Income WHERE IsDeleted = FALSE AND TenantId = 5", 7803},
      {"SELECT SUM(AmountPaid) FROM Income WHERE IsDeleted = FALSE AND TenantId = 6", 18625},
      {"SELECT SUM(AmountPaid) FROM Income WHERE IsDeleted = FALSE AND TenantId = 7", 19500},
      {"SELECT SUM(AmountPaid) FROM Income WHERE IsDeleted = FALSE AND TenantId = -3", 1234},
      {"SELECT COUNT(*) FROM Income WHERE IsDeleted = FALSE AND Payment = FALSE", 232},
      {"SELECT COUNT(*) FROM Income WHERE IsDeleted = FALSE AND Payment = FALSE AND TenantId = 5", 90},
      {"SELECT COUNT(*) FROM Income WHERE IsDeleted = FALSE AND Payment = FALSE AND TenantId = 6", 94},
      {"SELECT COUNT(*) FROM Income WHERE IsDeleted = FALSE AND Payment = FALSE AND TenantId = 7", 48},
      {"SELECT COUNT(*) FROM Income WHERE IsDeleted = TRUE AND Payment = TRUE", 13},
      {"SELECT MIN(IncomeId) FROM Income WHERE IsDeleted = TRUE", 162},
      {"SELECT MAX(IncomeId) FROM Income WHERE IsDeleted = TRUE", 174},
      {"SELECT SUM(ExpenseAmount) FROM Expense WHERE PropertyId = 1", 2140},
      {"SELECT SUM(ExpenseAmount) FROM Expense WHERE PropertyId = 3", 143},
      {"SELECT SUM(ExpenseAmount) FROM Expense WHERE PropertyId = 9", 61605.25},
      {"SELECT COUNT(*) FROM Expense WHERE RecurID = 5", 49},
  };
  return figures;
}

}  // namespace tvtest
