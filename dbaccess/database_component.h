#pragma once
// TDEZIVADatabase: a named connection to one database: a folder of table files (local session),
// the in-memory database "Memory", or a database on a database server (remote session). Datasets
// name it by DatabaseName; it binds to a session by SessionName, opens the engine database
// (deziva::TDataDirectory) when connected, closes its datasets when disconnected, and offers the
// database's transactions and a one-call Execute of an SQL statement.
//
// States: closed (no handle) --Connected true--> open (handle; the session is active)
// --Connected false / destructor / session deactivated / KeepConnection false while unused-->
// closed. An attached database wraps an engine database opened elsewhere; closing it only forgets
// the handle.
//
// Paths use the engine separator "/" ("\" given by a caller is read as "/"): DatabaseName and
// Directory convert it, Directory drops surrounding blanks and trailing separators (a bare "/"
// stays the root folder), RemoteDatabase drops leading and trailing ones. An empty Directory is
// the process's current folder: callers that must not write there always set one.
//
// Temporary databases are made by a session (TDEZIVASession::OpenDatabase) for a dataset's
// DatabaseName; they alone may carry a folder path as their name.
//
// Not thread-safe: used from the thread that owns it.
//
// Raises: EDatabaseError for misuse (messages.h), EDEZIVAEngineError from the engine (opening,
// locks, passwords, the connection).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/connection.h"
#include "platform/dataset/params.h"

namespace deziva {
class TDataDirectory;
}

namespace dezivadb {

class TDEZIVASession;
class TDEZIVADatabase;

// Runs one SQL statement on an open database and answers the rows it affected. By default a
// query made for the call runs it (ExecuteThroughQuery, query.h); nullptr restores that default.
using TStatementExecutor =
    std::function<int32_t(TDEZIVADatabase& database, const std::string& sql, const tvds::TParams* params)>;
void SetStatementExecutor(TStatementExecutor executor);

class TDEZIVADatabase : public tvds::TCustomConnection {
 public:
  // Binds to the owner when it is a session, else to the default session.
  explicit TDEZIVADatabase(tvds::TComponent* owner = nullptr);
  ~TDEZIVADatabase() override;

  std::string EngineVersion() const;
  // The open engine database, or nullptr.
  deziva::TDataDirectory* Handle() const { return FHandle; }
  TDEZIVASession* Session() const { return FSession; }
  bool Temporary() const { return FTemporary; }
  bool Attached() const { return FAttached; }
  int UseCount() const { return FUseCount; }

  // ---- properties (closed only, except KeepConnection)
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  const std::string& Directory() const { return FDirectory; }
  void SetDirectory(const std::string& value);
  const std::string& RemoteDatabase() const { return FRemoteDatabase; }
  void SetRemoteDatabase(const std::string& value);
  bool KeepConnection() const { return FKeepConnection; }
  // False while no one uses the database closes it.
  void SetKeepConnection(bool value);
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);

  // ---- transactions (REQUIRE open: "Cannot perform this operation on a closed database")
  // Over the named tables, or every table when none are named.
  void StartTransaction(const std::vector<std::string>& tableNames = {});
  void Commit(bool forceFlush = true);
  void Rollback();
  bool InTransaction() const;
  // Whether the running transaction covers the table: one over every table does; one over named
  // tables does when the name is among them (compared as the engine compares table names). A
  // server's transaction over named tables is known only when this component started it; false
  // when none runs.
  bool TransactionCovers(const std::string& tableName) const;
  // Commit (with the flush flag) or roll back the running transaction.
  void CheckTransaction(bool commit, bool forceFlush);

  // Opens the database and runs the statement through the installed executor; the rows affected.
  int32_t Execute(const std::string& sql, const tvds::TParams* params = nullptr);

  // ---- for the session and the datasets
  // Binds to the session named SessionName (the default one for ""); required: raises "Session
  // name '%s' is not valid" when there is none, and activates it.
  void BindSession(bool required);
  // Disconnects the registered datasets, last first.
  void CloseDataSets();
  void AttachEngineDatabase(deziva::TDataDirectory& database);
  void CheckOpen() const;
  void CheckClosed() const;

  // Events no operation of this layer fires; kept so that they can be set.
  std::function<void(TDEZIVADatabase&, const std::string&step, uint16_t percentDone)> OnBackupProgress,
      OnRestoreProgress;
  std::function<void(TDEZIVADatabase&, const std::string&logMessage)> OnBackupLog, OnRestoreLog;

  void Loaded() override;
  std::string ClassName() const override { return "TDEZIVADatabase"; }

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() override { return FHandle != nullptr; }
  void Notification(tvds::TComponent* component, tvds::TOperation operation) override;

 private:
  friend class TDEZIVASession;
  void CheckDatabaseName() const;
  void CheckDatabaseNameUnique(const std::string& name);
  void Unbind();
  // The bound session is going away: rebind to the default session (closed first).
  void SessionGone(TDEZIVASession* session);

  deziva::TDataDirectory* FHandle = nullptr;
  bool FAttached = false;
  bool FTemporary = false;
  int FUseCount = 0;
  // While closing its datasets: their releases must not close or free the database again.
  bool FDisconnecting = false;
  TDEZIVASession* FSession = nullptr;
  std::string FDatabaseName;
  std::string FDirectory;
  std::string FRemoteDatabase;
  bool FKeepConnection = true;
  bool FKeepTablesOpen = false;
  std::string FSessionName;
  // The tables this component named when it started the running transaction.
  std::vector<std::string> FTransactionTableNames;
};

}  // namespace dezivadb
