#include "ui/dialogs/dialog_transaction.h"

#include "data/delayed_calls.h"
#include "dbaccess/database_component.h"

namespace tvui {

TDialogTransaction::TDialogTransaction(tvdata::TDataModuleData& module, dezivadb::TDEZIVADatabase& database)
    : FModule(module), FDatabase(database) {
  FModule.CopyConnection(FDatabase);
  FDatabase.SetConnected(true);
  FModule.Services().Timer.Suspend();
  FSuspended = true;
  try {
    FGuard = std::make_unique<tvdata::TTransactionGuard>(FDatabase);
  } catch (...) {
    Finish();
    throw;
  }
}

TDialogTransaction::~TDialogTransaction() {
  try {
    Rollback();
  } catch (...) {
    // The dialog goes whatever the roll-back answers.
  }
  Finish();
}

void TDialogTransaction::Commit() {
  FGuard->Commit();
  FGuard.reset();
}

void TDialogTransaction::Rollback() {
  if (!FGuard) return;
  std::unique_ptr<tvdata::TTransactionGuard> guard = std::move(FGuard);
  guard->Rollback();
}

void TDialogTransaction::Finish() {
  try {
    FDatabase.SetConnected(false);
  } catch (...) {
    // Closing a database whose roll-back failed may fail too; nothing is left to keep.
  }
  if (FSuspended) {
    FSuspended = false;
    FModule.Services().Timer.Resume();
  }
}

}  // namespace tvui
