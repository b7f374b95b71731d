#pragma once
// TTransactionGuard: one unit of work of the data layer on a database, as a transaction.
//
// The database runs one transaction at a time, and a transaction over named tables leaves the
// writes to every other table outside it. So the guard starts a transaction over the tables it
// writes when none runs; when one runs, the work joins it, and that transaction must cover every
// table the guard writes (else ETransactionGuard, and nothing is started or ended). The guard
// commits or rolls back only the transaction it started: inside another one Commit does nothing,
// and the outer transaction decides. Destroyed without Commit, it rolls back what it started (a
// failure of that rollback is dropped: the error that left the scope is the one to report).
//
//   usage:  TTransactionGuard guard(DbPrimary(), {"Summary"});
//           ... writes to Summary ...
//           guard.Commit();
//
// The database must be open (the framework's "closed database" error otherwise) and outlive the
// guard. Not copyable; GUI thread only. Raises ETransactionGuard and what the database's
// StartTransaction and Commit raise (a failed commit ends the transaction, rolled back).

#include <stdexcept>
#include <string>
#include <vector>

namespace dezivadb {
class TDEZIVADatabase;
}

namespace tvdata {

class ETransactionGuard : public std::logic_error {
 public:
  explicit ETransactionGuard(const std::string& message) : std::logic_error(message) {}
};

class TTransactionGuard {
 public:
  // REQUIRES: tables is not empty.
  TTransactionGuard(dezivadb::TDEZIVADatabase& database, std::vector<std::string> tables);
  // Over every table of the database. Such work cannot join a transaction over named tables, so
  // a running transaction raises ETransactionGuard.
  explicit TTransactionGuard(dezivadb::TDEZIVADatabase& database);
  ~TTransactionGuard();
  TTransactionGuard(const TTransactionGuard&) = delete;
  TTransactionGuard& operator=(const TTransactionGuard&) = delete;

  // Whether this guard started the transaction (false: it runs inside another one).
  bool Started() const { return FStarted; }
  // Commits the transaction this guard started; inside another one only marks the work done.
  // forceFlush false leaves the files to the system's cache (whole against a killed process, not
  // against a power cut), as a single statement's own commit does.
  void Commit(bool forceFlush = true);
  // Rolls back the transaction this guard started now; inside another one nothing.
  void Rollback();

 private:
  dezivadb::TDEZIVADatabase& FDatabase;
  std::vector<std::string> FTables;
  bool FStarted = false;
  bool FDone = false;
};

}  // namespace tvdata
