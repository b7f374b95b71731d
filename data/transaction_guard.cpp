/*
 * Ties a transaction to a scope. The constructor either starts one or, in the form with named
 * tables, joins the running one; FStarted records which. Commit, Rollback and the destructor all
 * go through FDone, so the first of them settles the guard and later calls do nothing.
 */
#include "data/transaction_guard.h"

#include "dbaccess/database_component.h"

namespace tvdata {

TTransactionGuard::TTransactionGuard(dezivadb::TDEZIVADatabase& database, std::vector<std::string> tables)
    : FDatabase(database), FTables(std::move(tables)) {
  if (FTables.empty()) throw ETransactionGuard("A transaction guard needs the tables it writes");
  FDatabase.Open();
  if (!FDatabase.InTransaction()) {
    FDatabase.StartTransaction(FTables);
    // Set only after the start succeeded. If a constructor throws, the destructor does not run, so
    // a transaction begun elsewhere is left alone.
    FStarted = true;
    return;
  }
  // Writes to a table outside the running transaction would stay when it rolls back.
  for (const std::string& table : FTables)
    if (!FDatabase.TransactionCovers(table))
      throw ETransactionGuard("The running transaction of the database " + FDatabase.DatabaseName() +
                              " does not cover the table " + table + " that this work writes");
}

TTransactionGuard::TTransactionGuard(dezivadb::TDEZIVADatabase& database) : FDatabase(database) {
  FDatabase.Open();
  if (FDatabase.InTransaction())
    throw ETransactionGuard("The database " + FDatabase.DatabaseName() +
                            " runs a transaction already; work over every table cannot join it");
  FDatabase.StartTransaction();
  FStarted = true;
}

TTransactionGuard::~TTransactionGuard() {
  if (FDone) return;
  try {
    Rollback();
  } catch (...) {
    // Unwinding already; the first failure is the one reported.
  }
}

void TTransactionGuard::Commit(bool forceFlush) {
  if (FDone) return;
  // Marked done before committing: if the commit throws, the destructor does not attempt a
  // rollback on top of it.
  FDone = true;
  if (FStarted && FDatabase.InTransaction()) FDatabase.Commit(forceFlush);
}

void TTransactionGuard::Rollback() {
  if (FDone) return;
  FDone = true;
  // The InTransaction test covers a transaction that was already ended directly on the database.
  if (FStarted && FDatabase.InTransaction()) FDatabase.Rollback();
}

}  // namespace tvdata
