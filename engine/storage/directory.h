#pragma once
// TDataDirectory: one open database of a session: a folder, the in-memory database "Memory", or a
// database on a database server (remote session: its table list and transactions are requests
// carrying the server's handle of the database; no lock file). It keeps the sorted list of shared TDataTable
// objects (one per table), the statements prepared on it, its lock file (TDataDirectoryLocks) and its
// transaction state.
//
// Table names are checked before they become file names (no separator, no "..", no control
// character: 11013). The table list is sorted by trimmed name, compared case-insensitively with the
// same comparison as the lock slots.
//
// Transactions: restricted ones cover named tables and take their transaction bytes in ascending
// slot order (the same order in every process, so two processes never each hold a byte the other
// waits for); unrestricted ones take the database-wide transaction lock. A failed start leaves no
// table in a transaction; a failed commit rolls back what is left and ends the transaction.
//
//   idle --StartTransaction--> in transaction --Commit(end)/Rollback--> idle
//
// Statements: the directory owns those made through AddStatement. Destroying the directory takes
// each statement out of the list first and then frees it, so a statement whose release fails cannot
// make the loop repeat.
//
// Cursors, and statements their caller keeps, are listed but not owned (AddCursor / RemoveCursor,
// done by the objects themselves). A database that closes before them first frees its own
// statements, then tells every listed statement and cursor that it is going (DatabaseClosing):
// each closes and lets go of all it holds here, so its owner later finds a closed object, never one
// that points at freed memory.
//
// Thread-safety: used by its session's thread only. Raises: 11013 (read-only database, a table in
// use, an exclusive conflict, an invalid name, delete or rename of a file another opener holds),
// 11010 (closing a table that is not listed), and what tables and locks raise.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/database_client.h"
#include "engine/storage/directory_locks.h"
// The rules for database, folder and table names are part of what a directory's callers follow.
#include "engine/storage/names.h"
#include "engine/storage/remote_table_locks.h"
#include "engine/storage/safe_object.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"

namespace deziva {

class TDataDirectory;

// The base of a prepared statement as its database sees it. It lists itself with its database
// while it lives; the database owns it when it was handed to AddStatement. A destructor that
// releases remote resources must swallow their errors (it must not throw).
class TDirectoryStatement : public TSafeObject, public TDatabaseClient {
 public:
  explicit TDirectoryStatement(TDataDirectory& database);
  ~TDirectoryStatement() override;
  // REQUIRES: !DatabaseClosed().
  TDataDirectory& Database() const { return *FDatabase; }
  // The database closed before this statement: it holds nothing there any more.
  bool DatabaseClosed() const { return FDatabase == nullptr; }
  // Lets go of the database; descendants release what they hold first.
  void DatabaseClosing() noexcept override { FDatabase = nullptr; }

 private:
  TDataDirectory* FDatabase;
};

// Options of OpenTable, named so that the order of the flags cannot be mixed up.
struct TOpenTableOptions {
  bool Verify = false;
  bool NoCursor = false;
  bool KindA = false;
  bool KindB = false;
  bool Temporary = false;
  // The table belongs to one cursor alone (TDataTable::SetPrivate).
  bool Private = false;
  bool Exclusive = false;
  // For verify and repair: the files open without their structure checks (a new table object only).
  bool Repair = false;
};

inline constexpr size_t MaxDatabaseNameLength = 60;
inline constexpr size_t MaxTableNameLength = 60;

class TDataDirectory : public TSafeObject {
 public:
  // Opens the lock file of a local database; read-only when it gives no locking.
  TDataDirectory(TDataSession& session, std::string directoryPath, const std::string& databaseName);
  ~TDataDirectory() override;

  TDataSession& Session() const { return FSession; }
  bool IsRemote() const { return FSession.IsRemote(); }
  // The server's number of this database, the first parameter of its requests (remote only).
  uint32_t RemoteHandle() const { return FRemoteHandle; }
  void SetRemoteState(uint32_t handle, bool readOnly) {
    FRemoteHandle = handle;
    FReadOnly = readOnly;
  }
  const std::string& DirectoryPath() const { return FDirectoryPath; }
  const std::string& DatabaseName() const { return FDatabaseName; }
  std::string GetDisplayName() const;
  bool IsMemory() const;
  bool IsReadOnly() const { return FReadOnly; }
  bool GetKeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool value) { FKeepTablesOpen = value; }
  int16_t UseCount = 0;
  TDataDirectoryLocks* Locks() const { return FLocks.get(); }
  int32_t ProgressStepPercent() const { return FSession.ProgressStepPercent(); }

  // 11013 for the table when the database is read-only.
  void CheckWritable(const std::string& tableName) const;
  bool FindTable(const std::string& name, size_t& position) const;
  std::vector<std::string> GetTableNames() const;
  bool TableExists(const std::string& name, bool openOnly, bool temporary) const;
  // TableExists, or a table whose name differs from the given one (with or without the data
  // extension) only in letter case: table files are found ignoring case.
  bool TableExistsAnyCase(const std::string& name) const;
  // A new table name of this thread: the first five digits of the thread id and a counter. The
  // candidate's data file is created at once with O_EXCL, so no other process takes it meanwhile.
  // The name comes without extension.
  std::string GetTempTableName();
  // Whether GetTempTableName gave this name: the engine spelt its files itself, so they are not
  // looked for in another letter case.
  bool IsClaimedTempName(const std::string& tableName) const { return FClaimedNames.contains(tableName); }

  TDataTable& OpenTable(const std::string& tableName, const std::string& messageName,
                        const TOpenTableOptions& options);
  void CloseTable(TDataTable& table, bool discardTemporary, bool noCursor, bool kindA, bool kindB);
  TDataTable& CreateTable(const std::string& tableName, const std::string& messageName, bool temporary,
                          const TTableCreateOptions& options);
  void DeleteTable(const std::string& tableName);
  void RenameTable(const std::string& tableName, TDataDirectory& target, bool toBackup,
                   const std::string& newName);
  void CloseUnusedTables();
  int32_t TableCount() const { return static_cast<int32_t>(FTables.size()); }
  TDataTable& Table(int32_t index) const { return *FTables[static_cast<size_t>(index)]; }

  // ---- transactions (skipServer: a remote database changes its own state only)
  void StartTransaction(const std::vector<std::string>& tableNames = {}, bool skipServer = false);
  void Commit(bool osFlush, bool endTransaction, bool skipServer = false);
  void Rollback(bool skipServer = false);
  void CommitIfInTransaction();
  bool InTransaction() const { return FInTransaction; }
  bool Restricted() const { return FRestricted; }
  const std::vector<TDataTable*>& TransactionTables() const { return FTransactionTables; }

  // ---- statements
  TDirectoryStatement& AddStatement(std::unique_ptr<TDirectoryStatement> statement);
  // Takes the statement out of the list, then frees it; nothing for one not listed.
  void RemoveStatement(TDirectoryStatement* statement);
  int32_t StatementCount() const { return static_cast<int32_t>(FStatements.size()); }
  // Frees every statement (a statement's result table may live in another database).
  void FreeStatements();

  // ---- cursors and caller-kept statements (listed, not owned; removing one not listed does nothing)
  void AddCursor(TDatabaseClient& cursor);
  void RemoveCursor(TDatabaseClient& cursor);
  int32_t CursorCount() const { return static_cast<int32_t>(FCursors.size()); }

  // ---- progress and log
  using TProgressHandler = std::function<void(const std::string& step, int32_t percent)>;
  using TLogHandler = std::function<void(const std::string& line)>;
  void SetProgressHandler(TProgressHandler handler) { FProgressHandler = std::move(handler); }
  void SetLogHandler(TLogHandler handler) { FLogHandler = std::move(handler); }
  void NotifyProgress(const std::string& fileName, int32_t percent) const;
  void NotifyLog(const std::string& line) const {
    if (FLogHandler) FLogHandler(line);
  }

  // ---- backup files (backup_file.cpp, layout in backup_file.h); a remote database asks its server
  // Each reports its steps as log lines and ends failures in a log line "Error during ..." and a
  // false result; none raises. Flags A and B are the remote requests'.
  // Writes the tables into a backup file, replacing one of that name only once it is complete (a
  // failed backup leaves no new file and the old one as it was), holding the database-wide
  // transaction lock.
  bool Backup(const std::string& fileName, const std::string& description, bool flagA, bool flagB,
              const std::vector<std::string>& tableNames, int32_t compressionLevel);
  // The description, table names and date-time of a backup file; false for a missing or foreign one.
  bool GetBackupInfo(const std::string& fileName, std::string& description,
                     std::vector<std::string>& tableNames, double& dateTime);
  // Restores the requested tables of the backup file (the others are skipped), holding the
  // transaction lock and the write lock of every table. A table open in this database is refused
  // (11013), as is one whose files another opener holds; an empty request, and a requested table
  // the backup does not hold (11010 naming it), fail before anything changes. The old files go only
  // once every restored table opens with its headers checked.
  bool Restore(const std::string& fileName, const std::vector<std::string>& tableNames, bool flagA,
               bool flagB);

  // ---- backup and restore on the server (what the three above do for a remote database); flags A
  // and B go to it as given. Each answers the server's success byte and raises the server's errors.
  struct TBackupInfo {
    std::string Description;
    double DateTime = 0;
    std::vector<std::string> TableNames;
  };
  bool RemoteBackup(const std::string& backupFileName, const std::string& description, bool flagA, bool flagB,
                    const std::vector<std::string>& tableNames, uint8_t compression);
  bool RemoteGetBackupInfo(const std::string& backupFileName, TBackupInfo& info);
  bool RemoteRestore(const std::string& backupFileName, const std::vector<std::string>& tableNames,
                     bool flagA, bool flagB);

  // ---- requests of a remote database (REQUIRES the session lock, TRemoteExchange)
  // The standard exchange with the handle as the first parameter; progress (kind 4) and log
  // (kind 5) call-backs of the server go to the handlers while the response is awaited.
  TFrameReader& RemoteCall(uint16_t code, const std::function<void(TFrameBuilder&)>& params = {}) const;
  // The client's list of the locks held on a table of the server (remote only; made on first use).
  TRemoteTableLocks& RemoteTableLocks(const std::string& tableName);

 private:
  struct TTableNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  // The tables' commits. Two or more with changes (and journals) share one commit point: a commit
  // journal listing their table journals, created first and removed once every table is written;
  // each table's write lock is held from before its first write until past that point.
  void CommitTables(const std::vector<TDataTable*>& tables, bool osFlush, bool endTransaction);
  [[noreturn]] void RaiseTable(uint16_t code, const std::string& tableName) const;
  void RemoveFromList(TDataTable& table);
  void InsertSorted(std::unique_ptr<TDataTable> table);
  bool TableInUse(const TDataTable& table) const;
  void CloseKeptTable(TDataTable& table);
  void EndTransaction();
  std::vector<std::string> RemoteTableNames() const;
  bool RemoteTableExists(const std::string& name) const;
  void RemoteStartTransaction(const std::vector<std::string>& tableNames);

  TDataSession& FSession;
  std::string FDirectoryPath;
  std::string FDatabaseName;
  bool FReadOnly = false;
  bool FKeepTablesOpen = false;
  std::unique_ptr<TDataDirectoryLocks> FLocks;
  std::vector<std::unique_ptr<TDataTable>> FTables;
  std::set<std::string> FClaimedNames;
  std::vector<TDataTable*> FTransactionTables;
  std::vector<std::unique_ptr<TDirectoryStatement>> FStatements;
  std::map<std::string, TRemoteTableLocks, TTableNameLess> FRemoteTableLocks;
  bool FInTransaction = false;
  bool FRestricted = false;
  TProgressHandler FProgressHandler;
  TLogHandler FLogHandler;
  uint32_t FRemoteHandle = 0;
  friend class TDirectoryStatement;
  // Every statement alive on the database, owned or not, and the open cursor objects.
  std::vector<TDatabaseClient*> FStatementClients;
  std::vector<TDatabaseClient*> FCursors;
  // Tells the first listed client of `clients` that the database goes, until none is left.
  static void CloseClients(std::vector<TDatabaseClient*>& clients) noexcept;
};

}  // namespace deziva
