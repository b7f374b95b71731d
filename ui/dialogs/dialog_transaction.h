#pragma once
// TDialogTransaction: the transaction of a dialog that works on a database component of its own.
//
// - Made: the component points at the primary database (the module's CopyConnection) and is
//   connected, a transaction over every table starts on it (tvdata::TTransactionGuard: one that
//   runs already is refused, ETransactionGuard), and the shared delayed-call timer is suspended,
//   so that no delayed call (the start-up rent calculation) writes on the primary connection
//   while the dialog's transaction holds the tables. The component shares the open engine
//   database with the primary one, so the module sees the transaction too (OperationRunning).
// - Commit commits with flushed buffers and ends the transaction; every other way out (Rollback,
//   the destructor) rolls it back. The destructor then closes the component, dropping the
//   errors of that last roll-back and close, and resumes the timer, which runs what fell due.
//
// The module and the component must outlive the object. GUI thread only.

#include <memory>

#include "data/data_module.h"
#include "data/transaction_guard.h"

namespace tvui {

class TDialogTransaction {
 public:
  TDialogTransaction(tvdata::TDataModuleData& module, dezivadb::TDEZIVADatabase& database);
  ~TDialogTransaction();
  TDialogTransaction(const TDialogTransaction&) = delete;
  TDialogTransaction& operator=(const TDialogTransaction&) = delete;

  bool Active() const { return FGuard != nullptr; }
  // REQUIRES: Active().
  void Commit();
  void Rollback();

 private:
  void Finish();

  tvdata::TDataModuleData& FModule;
  dezivadb::TDEZIVADatabase& FDatabase;
  std::unique_ptr<tvdata::TTransactionGuard> FGuard;
  bool FSuspended = false;
};

}  // namespace tvui
