/*
 * Binds a database component to a session, opens and closes the engine database behind it, and
 * runs transactions and SQL statements on it. DoConnect checks the name, binds to and activates
 * the session, then keeps the directory it opens in FHandle; a null FHandle means closed
 * throughout. DoDisconnect goes the other way: datasets first, then the engine directory, so
 * FSession must still be bound at that point. Setters that would change what an open handle stands
 * for call CheckClosed first. Names and folders set during loading are stored with few checks, and
 * Loaded or the first connect makes up for part of them through BindSession.
 */
#include "dbaccess/database_component.h"

#include <algorithm>
#include <filesystem>

#include "dbaccess/dataset.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/messages.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/db_error.h"
#include "platform/os/collation.h"

namespace dezivadb {

namespace {

// The function-local static is built on first use, so an executor can be installed even from
// another file's static initialisation.
TStatementExecutor& Executor() {
  static TStatementExecutor executor = ExecuteThroughQuery;
  return executor;
}

}  // namespace

void SetStatementExecutor(TStatementExecutor executor) {
  Executor() = executor ? std::move(executor) : TStatementExecutor(ExecuteThroughQuery);
}

TDEZIVADatabase::TDEZIVADatabase(tvds::TComponent* owner) : tvds::TCustomConnection(owner) {
  if (!FSession) {
    auto* session = dynamic_cast<TDEZIVASession*>(owner);
    if (!session) session = DefaultSession();
    if (session) {
      FSession = session;
      FSessionName = session->SessionName();
      session->AddDatabase(this);
      if (session != owner) FreeNotification(session);
    }
  }
}

TDEZIVADatabase::~TDEZIVADatabase() {
  MarkDestroying();
  try {
    if (Loading())
      DoDisconnect();  // Close would only remember the wish while loading
    else
      Close();
  } catch (...) {
    // A destructor must not throw; the engine database goes with its session in any case.
  }
  // Comes after the close, because DoDisconnect reaches the engine session through FSession.
  Unbind();
}

std::string TDEZIVADatabase::EngineVersion() const {
  return msg::EngineVersionText;
}

// Drops the link on both sides but leaves FHandle alone, so the database has to be closed, or
// about to be, when this runs. Does nothing when no session is bound.
void TDEZIVADatabase::Unbind() {
  if (!FSession) return;
  FSession->RemoveDatabase(this);
  RemoveFreeNotification(FSession);
  FSession = nullptr;
}

void TDEZIVADatabase::CheckOpen() const {
  if (!FHandle) tvds::DatabaseError(msg::DatabaseClosed, this);
}

void TDEZIVADatabase::CheckClosed() const {
  if (FHandle) tvds::DatabaseError(msg::DatabaseOpen, this);
}

// ---- properties

void TDEZIVADatabase::SetDatabaseName(const std::string& value) {
  // The comparison below uses the converted name, so setting "a\b" over a stored "a/b" counts as
  // no change and is accepted even while open.
  const std::string name = deziva::SlashesToBackslashes(value);
  if (Loading()) {
    FDatabaseName = name;
    return;
  }
  if (name == FDatabaseName) return;
  CheckClosed();
  if (!name.empty() && !FTemporary && deziva::IsPathName(name))
    tvds::DatabaseErrorFmt(msg::DatabaseNameInvalid, name, this);
  // May delete an unused temporary database of the same name, so pointers to such a database must
  // not be kept across this call.
  CheckDatabaseNameUnique(name);
  FDatabaseName = name;
}

void TDEZIVADatabase::SetDirectory(const std::string& value) {
  std::string directory = deziva::SlashesToBackslashes(value);
  if (!Loading()) {
    // Runs outside loading only; a folder set while loading keeps its trailing separators. For
    // example "data/" becomes "data", "/" is emptied here and restored below, and a value of
    // blanks stays empty.
    directory = deziva::TrimTrailingBackslashes(directory);
    // "/" alone names the root folder, not the current one.
    if (directory.empty() && !deziva::TrimText(value).empty()) directory.assign(1, deziva::EngineSeparator);
  }
  if (directory == FDirectory) return;
  if (!Loading()) CheckClosed();
  FDirectory = directory;
}

void TDEZIVADatabase::SetRemoteDatabase(const std::string& value) {
  const std::string name = deziva::TrimBackslashes(deziva::SlashesToBackslashes(value));
  if (name == FRemoteDatabase) return;
  if (!Loading()) CheckClosed();
  FRemoteDatabase = name;
}

void TDEZIVADatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  // With users left the database stays open; the flag alone is changed.
  if (!value && FUseCount == 0) Close();
}

void TDEZIVADatabase::SetKeepTablesOpen(bool value) {
  if (value == FKeepTablesOpen) return;
  // The flag is handed to the engine when DoConnect opens the directory, so a change on an open
  // database would have no effect on it.
  if (!Loading()) CheckClosed();
  FKeepTablesOpen = value;
}

void TDEZIVADatabase::SetSessionName(const std::string& value) {
  if (Loading()) {
    FSessionName = value;
    return;
  }
  if (value == FSessionName) return;
  CheckClosed();
  FSessionName = value;
  // An unknown session name is no error yet: the component stays with its previous session until
  // DoConnect binds with required set, which then raises.
  BindSession(false);
}

void TDEZIVADatabase::Loaded() {
  tvds::TCustomConnection::Loaded();
  // If the base call has already connected, DoConnect has done the binding.
  if (!Connected()) BindSession(false);
}

// ---- sessions

void TDEZIVADatabase::BindSession(bool required) {
  TDEZIVAEngine& engine = RequireEngine();
  // GetSession raises for an unknown name, while FindSession answers null and leaves the present
  // binding as it is.
  TDEZIVASession* session = required ? &engine.GetSession(FSessionName) : engine.FindSession(FSessionName);
  if (session && session != FSession) {
    Unbind();
    FSession = session;
    FreeNotification(session);
    session->AddDatabase(this);
  }
  try {
    // Checked even when the session did not change, since a name set during loading was stored
    // without this check.
    CheckDatabaseNameUnique(FDatabaseName);
  } catch (...) {
    // A clashing name is not kept, so the component does not go on sharing it with the other
    // database in the session.
    FDatabaseName.clear();
    throw;
  }
  if (required && FSession) FSession->SetActive(true);
}

// A namesake that is a named component, or a temporary one with a use count above 0, raises; a
// temporary one with a count of 0 is deleted, and its destructor takes it off the session's list
// through Unbind. Finding this very component is no clash.
void TDEZIVADatabase::CheckDatabaseNameUnique(const std::string& name) {
  if (name.empty() || !FSession) return;
  TDEZIVADatabase* other = FSession->FindNamedDatabase(name);
  if (!other || other == this) return;
  if (!other->FTemporary || other->FUseCount > 0) tvds::DatabaseErrorFmt(msg::DatabaseNameExists, name, this);
  delete other;  // an unused temporary namesake gives way to the named component
}

// Resets the state by hand instead of going through DoDisconnect, as there is no engine session
// left to close the directory in. The component then moves to the default session, unless that is
// the one going away or the engine component is gone; in those cases it stays unbound with an
// empty session name.
void TDEZIVADatabase::SessionGone(TDEZIVASession* session) {
  if (session != FSession) return;
  FHandle = nullptr;  // the engine database went with the engine session
  FAttached = false;
  FUseCount = 0;
  RemoveFreeNotification(FSession);
  FSession = nullptr;
  FSessionName.clear();
  if (TDEZIVASession* fallback = DefaultSession(); fallback && fallback != session && EngineComponent()) {
    FSession = fallback;
    FSessionName = fallback->SessionName();
    FreeNotification(fallback);
    fallback->AddDatabase(this);
  }
}

void TDEZIVADatabase::Notification(tvds::TComponent* component, tvds::TOperation operation) {
  tvds::TCustomConnection::Notification(component, operation);
  // The session's destructor normally rebinds us first (SessionGone); this covers what it could not.
  if (operation == tvds::TOperation::opRemove && component == FSession) {
    FHandle = nullptr;
    FSession = nullptr;
  }
}

// ---- connecting

void TDEZIVADatabase::CheckDatabaseName() const {
  if (FDatabaseName.empty() && !FTemporary) tvds::DatabaseError(msg::DatabaseNameMissing, this);
}

// The order matters: the name is checked before a session is activated for it, and
// BindSession(true) must come before Handle() is asked for the engine session. Remote sessions
// open FRemoteDatabase, not FDatabaseName.
void TDEZIVADatabase::DoConnect() {
  if (FHandle) return;
  CheckDatabaseName();
  BindSession(true);
  deziva::TDataSession& session = FSession->Handle();
  if (session.IsRemote()) {
    FHandle = &session.OpenDirectory(FRemoteDatabase, "", false, false, FKeepTablesOpen);
  } else if (deziva::IsMemoryDatabaseName(FDatabaseName)) {
    FHandle = &session.OpenDirectory("Memory", "", false, false, FKeepTablesOpen);
  } else {
    // A folder that is not there is no database: the engine would open it without its lock file. A
    // table's own folder database is left to the table's open, which names the missing file itself.
    std::error_code error;
    if (!FTemporary && !FDirectory.empty() && !std::filesystem::is_directory(FDirectory, error))
      deziva::RaiseEngineError(deziva::DEZIVA_OSENOENT,
                               {.DatabaseName = FDatabaseName, .TableName = FDirectory});
    FHandle = &session.OpenDirectory(deziva::TrimBackslashes(FDatabaseName), FDirectory, false, false,
                                     FKeepTablesOpen);
  }
  // This component opened the directory itself, so DoDisconnect has to close it.
  FAttached = false;
}

void TDEZIVADatabase::DoDisconnect() {
  if (!FHandle) return;
  FDisconnecting = true;
  try {
    CloseDataSets();
  } catch (...) {
    // If a dataset fails to close, the handle is kept and the database stays open, so the
    // disconnect can be tried again.
    FDisconnecting = false;
    throw;
  }
  FDisconnecting = false;
  // An attached directory belongs to whoever opened it and is only forgotten.
  if (!FAttached && FSession && FSession->Active()) FSession->Handle().CloseDirectory(FHandle);
  FAttached = false;
  FHandle = nullptr;
  FUseCount = 0;
}

void TDEZIVADatabase::CloseDataSets() {
  // The count is read again on each pass because disconnecting a dataset may unregister it, and
  // perhaps others with it.
  while (DataSetCount() > 0) {
    tvds::TDataSet* dataset = DataSets(DataSetCount() - 1);
    // A query also lets go of the statements it keeps prepared on this database.
    if (auto* db = dynamic_cast<TDEZIVADBDataSet*>(dataset))
      db->Disconnect();
    else
      dataset->Close();
    UnregisterClient(dataset);  // in case closing left it registered
  }
}

// Expects a closed component, as an earlier handle is overwritten without being closed. Name and
// folder come from the engine database and skip the setters' checks.
void TDEZIVADatabase::AttachEngineDatabase(deziva::TDataDirectory& database) {
  FHandle = &database;
  FAttached = true;
  FDatabaseName = database.DatabaseName();
  FDirectory = deziva::TrimTrailingBackslashes(database.DirectoryPath());
}

// ---- transactions

void TDEZIVADatabase::StartTransaction(const std::vector<std::string>& tableNames) {
  CheckOpen();
  if (FHandle->InTransaction()) tvds::DatabaseErrorFmt(msg::TransactionActive, FDatabaseName, this);
  FHandle->StartTransaction(tableNames);
  // Noted only once the engine has accepted the start, so a refused start does not change the list
  // that TransactionCovers reads.
  FTransactionTableNames = tableNames;
}

void TDEZIVADatabase::Commit(bool forceFlush) {
  CheckOpen();
  CheckTransaction(true, forceFlush);
}

void TDEZIVADatabase::Rollback() {
  CheckOpen();
  CheckTransaction(false, false);
}

void TDEZIVADatabase::CheckTransaction(bool commit, bool forceFlush) {
  // Tests the handle again because this method is public and can be called without the CheckOpen
  // that Commit and Rollback make.
  if (!FHandle || !FHandle->InTransaction()) tvds::DatabaseErrorFmt(msg::NoTransaction, FDatabaseName, this);
  FTransactionTableNames.clear();
  if (commit)
    FHandle->Commit(forceFlush, true);
  else
    FHandle->Rollback();
}

bool TDEZIVADatabase::InTransaction() const {
  return FHandle && FHandle->InTransaction();
}

bool TDEZIVADatabase::TransactionCovers(const std::string& tableName) const {
  if (!InTransaction()) return false;
  if (!FHandle->Restricted()) return true;
  const auto same = [&](std::string_view name) {
    // Strips blanks and control characters at both ends, so " Orders " matches "Orders". The cast
    // matters where char is signed: byte 0xE9 would read as -23 and be stripped as if it were a
    // blank.
    const auto trimmed = [](std::string_view s) {
      while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
      while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
      return s;
    };
    return tvos::CompareShortText(trimmed(name), trimmed(tableName)) == 0;
  };
  // A local database lists its transaction's tables, however the transaction was started.
  if (!FHandle->IsRemote())
    return std::any_of(FHandle->TransactionTables().begin(), FHandle->TransactionTables().end(),
                       [&](const deziva::TDataTable* table) { return same(table->TableName()); });
  return std::any_of(FTransactionTableNames.begin(), FTransactionTableNames.end(),
                     [&](const std::string& name) { return same(name); });
}

int32_t TDEZIVADatabase::Execute(const std::string& sql, const tvds::TParams* params) {
  Open();
  if (!Executor()) tvds::DatabaseError(msg::NoStatementExecutor, this);
  // Runs a copy, so a statement that installs another executor while it runs does not destroy the
  // one being executed.
  TStatementExecutor executor = Executor();
  return executor(*this, sql, params);
}

}  // namespace dezivadb
