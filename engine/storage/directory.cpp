#include "engine/storage/directory.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "engine/storage/compare_callbacks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/names.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/table_journal.h"
#include "platform/os/collation.h"
#include "platform/os/os_file.h"

namespace deziva {

namespace {

// The name without its surrounding bytes <= 0x20, as TrimText gives it, without a copy: names are
// compared at every search of the open tables.
std::string_view TrimmedName(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

int CompareTableNames(const std::string& a, const std::string& b) {
  return tvos::CompareShortText(TrimmedName(a), TrimmedName(b));
}

bool SameExtension(const std::string& fileName, const std::string& extension) {
  return !extension.empty() && fileName.size() >= extension.size() &&
         tvos::CompareShortText(fileName.substr(fileName.size() - extension.size()), extension) == 0;
}

}  // namespace

TDataDirectory::TDataDirectory(TDataSession& session, std::string directoryPath,
                               const std::string& databaseName)
    : FSession(session),
      FDirectoryPath(std::move(directoryPath)),
      FDatabaseName(databaseName.substr(0, MaxDatabaseNameLength)) {
  if (session.IsRemote()) return;  // the server keeps the locks
  TDirectoryLocksContext context{.DirectoryPath = FDirectoryPath,
                                 .InMemory = IsMemory(),
                                 .DisplayName = GetDisplayName(),
                                 .ListTableNames = [this] { return GetTableNames(); }};
  FLocks =
      std::make_unique<TDataDirectoryLocks>(session.Files(), std::move(context), session.Environment().Locks);
  FLocks->Open();
  FReadOnly = FLocks->NoLocking();
}

bool TDataDirectory::TTableNameLess::operator()(const std::string& a, const std::string& b) const {
  return CompareTableNames(a, b) < 0;
}

TRemoteTableLocks& TDataDirectory::RemoteTableLocks(const std::string& tableName) {
  return FRemoteTableLocks[TrimText(tableName)];
}

TDataDirectory::~TDataDirectory() {
  try {
    Rollback(true);
  } catch (const EDEZIVAEngineError&) {
    // the tables below give back their locks when they are freed
  }
  FreeStatements();
  // A caller's statement lets go of its source cursors, which leave FCursors themselves.
  CloseClients(FStatementClients);
  CloseClients(FCursors);
  FTransactionTables.clear();
  while (!FTables.empty()) {
    std::unique_ptr<TDataTable> table = std::move(FTables.back());
    FTables.pop_back();
  }
  FLocks.reset();
}

std::string TDataDirectory::GetDisplayName() const {
  if (IsRemote()) return FDatabaseName;
  return RemoveTrailingBackslash(FDirectoryPath);
}

bool TDataDirectory::IsMemory() const {
  return tvos::CompareShortText(FDatabaseName, "Memory") == 0;
}

void TDataDirectory::RaiseTable(uint16_t code, const std::string& tableName) const {
  RaiseEngineError(code, {.DatabaseName = GetDisplayName(), .TableName = tableName});
}

void TDataDirectory::CheckWritable(const std::string& tableName) const {
  if (FReadOnly) RaiseTable(DEZIVA_OSEACCES, tableName);
}

bool TDataDirectory::FindTable(const std::string& name, size_t& position) const {
  size_t low = 0;
  size_t high = FTables.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int order = CompareTableNames(FTables[middle]->TableName(), name);
    if (order == 0) {
      position = middle;
      return true;
    }
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  position = low;
  return false;
}

std::vector<std::string> TDataDirectory::GetTableNames() const {
  if (IsRemote()) return RemoteTableNames();
  const std::string mask = FDirectoryPath + "*" + FSession.Environment().TableDataExtension;
  if (FSession.Environment().ListFiles) return FSession.Environment().ListFiles(mask, IsMemory());
  std::vector<std::string> names;
  if (IsMemory()) {
    for (const auto& table : FTables) names.push_back(table->TableName());
    return names;
  }
  // Listed in byte order: the first slot order of a new lock file is then the same everywhere.
  tvos::ListFiles(mask, false, names);
  return names;
}

bool TDataDirectory::TableExists(const std::string& name, bool openOnly, bool temporary) const {
  size_t position = 0;
  if (FindTable(name, position)) return true;
  if (openOnly) return false;
  if (IsRemote()) return RemoteTableExists(name);
  const TSessionEnvironment& env = FSession.Environment();
  const std::string file = ReplaceFileExt(name, env.TableDataExtension,
                                          temporary ? env.TableDataTempExtension : env.TableDataExtension);
  return FSession.Files().FileExists(FDirectoryPath + file, IsMemory());
}

bool TDataDirectory::TableExistsAnyCase(const std::string& name) const {
  if (TableExists(name, false, false)) return true;
  const std::string bare = RemoveFileExt(name, FSession.Environment().TableDataExtension);
  for (const std::string& table : GetTableNames())
    if (TableNameCompare(table, bare) == 0) return true;
  return false;
}

std::string TDataDirectory::GetTempTableName() {
  const std::string prefix = std::to_string(std::llabs(static_cast<long long>(gettid()))).substr(0, 5);
  const std::string& extension = FSession.Environment().TableDataTempExtension;
  for (uint32_t n = 0; n <= 0xffff; ++n) {
    const std::string candidate = prefix + std::to_string(n);
    if (TableExists(candidate + FSession.Environment().TableDataExtension, false, true)) continue;
    // A server's database is probed through the server; nothing of it is claimed on this machine.
    if (IsMemory() || IsRemote()) return candidate;
    // Claimed on disk at once: a process that checked the same name meanwhile moves on.
    const tvos::TOSFile file = tvos::CreateNewOSFile(FDirectoryPath + candidate + extension, true);
    if (file == tvos::kNoOSFile) continue;
    tvos::CloseOSFile(file);
    FClaimedNames.insert(candidate);
    return candidate;
  }
  RaiseTable(DEZIVA_OSEACCES, GetDisplayName());
}

bool TDataDirectory::TableInUse(const TDataTable& table) const {
  return table.OpenCount() > 0 || table.InTransaction();
}

void TDataDirectory::InsertSorted(std::unique_ptr<TDataTable> table) {
  size_t position = 0;
  FindTable(table->TableName(), position);
  FTables.insert(FTables.begin() + static_cast<std::ptrdiff_t>(position), std::move(table));
}

void TDataDirectory::RemoveFromList(TDataTable& table) {
  std::erase(FTransactionTables, &table);
  auto found = std::find_if(FTables.begin(), FTables.end(), [&](const auto& t) { return t.get() == &table; });
  if (found == FTables.end()) return;
  std::unique_ptr<TDataTable> freed = std::move(*found);
  FTables.erase(found);
}

TDataTable& TDataDirectory::OpenTable(const std::string& tableName, const std::string& messageName,
                                      const TOpenTableOptions& options) {
  CheckObjectName(tableName);
  const std::string name = TrimText(tableName).substr(0, MaxTableNameLength);
  const bool joinTransaction = FInTransaction && !FRestricted && !options.KindB;
  size_t position = 0;
  if (FindTable(name, position)) {
    TDataTable& table = *FTables[position];
    if (options.NoCursor) return table;
    // A table kept without cursors and outside a transaction counts as idle.
    if (TableInUse(table)) {
      if ((table.Exclusive() || options.Exclusive) && (table.OpenCount() > 0 || !table.InTransaction()))
        RaiseTable(DEZIVA_OSEACCES, table.DisplayName());
      table.Open(false, options.Verify);
      if (options.KindA == options.KindB) table.IncShareCount();
      return table;
    }
    // Idle but kept open shared (KeepTablesOpen): an exclusive opener gets the files to itself once
    // the kept table has let them go.
    if (table.Opened() && options.Exclusive && !table.Exclusive()) CloseKeptTable(table);
    if (!table.Opened()) {
      table.SetExclusive(options.Exclusive);
      table.SetTemporary(options.Temporary);
      table.SetPrivate(options.Private);
    }
    table.Open(false, options.Verify);
    if (options.KindA == options.KindB) table.IncShareCount();
    if (joinTransaction) table.StartTransaction(false);
    return table;
  }
  auto table =
      std::make_unique<TDataTable>(*this, name, messageName, options.Exclusive, options.Temporary, FReadOnly);
  table->SetRepairOpen(options.Repair);
  table->SetPrivate(options.Private);
  table->Open(options.NoCursor, options.Verify);
  if (!options.NoCursor && options.KindA == options.KindB) table->IncShareCount();
  if (joinTransaction) table->StartTransaction(false);
  TDataTable& result = *table;
  FTables.insert(FTables.begin() + static_cast<std::ptrdiff_t>(position), std::move(table));
  return result;
}

void TDataDirectory::CloseTable(TDataTable& table, bool discardTemporary, bool noCursor, bool kindA,
                                bool kindB) {
  auto found = std::find_if(FTables.begin(), FTables.end(), [&](const auto& t) { return t.get() == &table; });
  if (found == FTables.end()) RaiseTable(DEZIVA_OSENOENT, table.DisplayName());
  if (noCursor) {
    table.Close(discardTemporary, true);
    if (table.OpenCount() > 0 || table.InTransaction()) return;
  } else {
    if (table.OpenCount() > 0) table.Close(discardTemporary, false);
    if (table.OpenCount() > 0 || table.InTransaction() || (FKeepTablesOpen && !table.Exclusive())) {
      if (kindA == kindB) table.DecShareCount();
      return;
    }
  }
  RemoveFromList(table);
}

void TDataDirectory::CloseUnusedTables() {
  for (size_t i = FTables.size(); i-- > 0;) {
    TDataTable& table = *FTables[i];
    if (table.OpenCount() == 0) CloseTable(table, true, false, false, false);
  }
}

void TDataDirectory::CloseKeptTable(TDataTable& table) {
  const bool keep = FKeepTablesOpen;
  FKeepTablesOpen = false;
  try {
    table.Close(false, true);
  } catch (...) {
    FKeepTablesOpen = keep;
    throw;
  }
  FKeepTablesOpen = keep;
}

TDataTable& TDataDirectory::CreateTable(const std::string& tableName, const std::string& messageName,
                                        bool temporary, const TTableCreateOptions& options) {
  CheckObjectName(tableName);
  CheckWritable(tableName);
  const std::string name = TrimText(tableName).substr(0, MaxTableNameLength);
  size_t position = 0;
  if (FindTable(name, position)) {
    TDataTable& table = *FTables[position];
    if (TableInUse(table)) RaiseTable(DEZIVA_OSEACCES, table.DisplayName());
    table.SetExclusive(true);
    table.SetTemporary(temporary);
    table.SetPrivate(options.Private);
    table.CreateFiles(options);
    return table;
  }
  auto table = std::make_unique<TDataTable>(*this, name, messageName, true, temporary, false);
  table->SetPrivate(options.Private);
  table->CreateFiles(options);
  TDataTable& result = *table;
  FTables.insert(FTables.begin() + static_cast<std::ptrdiff_t>(position), std::move(table));
  return result;
}

void TDataDirectory::DeleteTable(const std::string& tableName) {
  CheckObjectName(tableName);
  CheckWritable(tableName);
  size_t position = 0;
  if (!FindTable(tableName, position)) {
    TDataTable files(*this, TrimText(tableName), tableName, true, false, false);
    files.DeleteFiles();
    return;
  }
  TDataTable& table = *FTables[position];
  if (TableInUse(table)) RaiseTable(DEZIVA_OSEACCES, table.DisplayName());
  if (FKeepTablesOpen) CloseKeptTable(table);
  table.DeleteFiles();
  RemoveFromList(table);
}

void TDataDirectory::RenameTable(const std::string& tableName, TDataDirectory& target, bool toBackup,
                                 const std::string& newName) {
  CheckObjectName(tableName);
  CheckObjectName(newName);
  CheckWritable(tableName);
  size_t position = 0;
  if (!FindTable(tableName, position)) {
    TDataTable files(*this, TrimText(tableName), tableName, true, false, false);
    files.RenameFiles(target, newName, toBackup);
    return;
  }
  TDataTable& table = *FTables[position];
  if (TableInUse(table)) RaiseTable(DEZIVA_OSEACCES, table.DisplayName());
  if (FKeepTablesOpen) CloseKeptTable(table);
  table.RenameFiles(target, newName, toBackup);
  std::unique_ptr<TDataTable> moved = std::move(FTables[position]);
  FTables.erase(FTables.begin() + static_cast<std::ptrdiff_t>(position));
  if (&target == this && !toBackup) InsertSorted(std::move(moved));
}

// ---- transactions

void TDataDirectory::StartTransaction(const std::vector<std::string>& tableNames, bool skipServer) {
  if (FReadOnly || FInTransaction) return;
  if (IsRemote()) {
    if (!skipServer) RemoteStartTransaction(tableNames);
    FRestricted = !tableNames.empty();
    FInTransaction = true;
    return;
  }
  const std::string& extension = FSession.Environment().TableDataExtension;
  if (!tableNames.empty()) {
    FRestricted = true;
    std::vector<std::string> names;
    for (const std::string& given : tableNames) {
      const std::string name = TableNameFromFileName(given, extension).substr(0, MaxTableNameLength);
      names.push_back(name);
      size_t position = 0;
      if (!FindTable(name, position)) OpenTable(name, name, {.Verify = true, .NoCursor = true});
    }
    FTransactionTables.clear();
    for (const auto& table : FTables)
      for (const std::string& name : names)
        if (CompareTableNames(table->TableName(), name) == 0) {
          FTransactionTables.push_back(table.get());
          break;
        }
    // One global order: ascending slot numbers, tables without a slot first.
    std::stable_sort(FTransactionTables.begin(), FTransactionTables.end(),
                     [](const TDataTable* a, const TDataTable* b) {
                       const int32_t sa = a->Slot() ? a->Slot()->SlotNumber() : 0;
                       const int32_t sb = b->Slot() ? b->Slot()->SlotNumber() : 0;
                       return sa < sb;
                     });
    try {
      for (TDataTable* table : FTransactionTables) table->StartTransaction(true);
    } catch (...) {
      for (auto it = FTransactionTables.rbegin(); it != FTransactionTables.rend(); ++it) (*it)->Rollback();
      FTransactionTables.clear();
      FRestricted = false;
      throw;
    }
    FInTransaction = true;
    return;
  }
  FRestricted = false;
  FLocks->LockAllTransactions();
  try {
    for (const auto& table : FTables) table->StartTransaction(false);
  } catch (...) {
    for (const auto& table : FTables) table->Rollback();
    FLocks->UnlockAllTransactions();
    throw;
  }
  FInTransaction = true;
}

void TDataDirectory::EndTransaction() {
  FInTransaction = false;
  FRestricted = false;
  FTransactionTables.clear();
  CloseUnusedTables();
}

void TDataDirectory::Commit(bool osFlush, bool endTransaction, bool skipServer) {
  if (FReadOnly || !FInTransaction) return;
  if (IsRemote()) {
    // A failed commit leaves the transaction open: the caller may roll it back.
    if (!skipServer) {
      TRemoteExchange exchange(FSession.Remote());
      RemoteCall(REQUEST_COMMITTRANS, [&](TFrameBuilder& frame) {
        frame.AddBool(endTransaction);
        frame.AddBool(osFlush);
      });
    }
    if (endTransaction) EndTransaction();
    return;
  }
  // A failed commit rolls back what is left and ends the transaction, so no table stays in it
  // with its transaction lock held.
  auto abandon = [&](bool unrestricted) {
    for (auto it = FTables.rbegin(); it != FTables.rend(); ++it) (*it)->Rollback();
    if (unrestricted) {
      // Changes that reached the files before the commit are undone before anyone may read.
      try {
        if (FLocks->AllWriteLocked()) FLocks->WriteUnlockAll();
      } catch (const EDEZIVAEngineError&) {
        // the commit's error is the one to report
      }
      try {
        FLocks->UnlockAllTransactions();
      } catch (const EDEZIVAEngineError&) {
        // the commit's error is the one to report
      }
    }
    EndTransaction();
  };
  std::vector<TDataTable*> tables;
  if (FRestricted) {
    tables.assign(FTransactionTables.rbegin(), FTransactionTables.rend());
  } else {
    for (auto it = FTables.rbegin(); it != FTables.rend(); ++it) tables.push_back(it->get());
  }
  if (FRestricted) {
    try {
      CommitTables(tables, osFlush, endTransaction);
    } catch (...) {
      abandon(false);
      throw;
    }
  } else {
    // Held already when changes reached the files before the commit.
    if (!FLocks->AllWriteLocked()) FLocks->WriteLockAll();
    try {
      CommitTables(tables, osFlush, endTransaction);
    } catch (...) {
      abandon(true);
      throw;
    }
    FLocks->WriteUnlockAll();
    if (endTransaction) FLocks->UnlockAllTransactions();
  }
  if (endTransaction) EndTransaction();
}

namespace {

// Gives back the write locks a commit over several tables took, in the reverse order.
class TCommitLocks {
 public:
  TCommitLocks() = default;
  ~TCommitLocks() {
    for (auto it = FSlots.rbegin(); it != FSlots.rend(); ++it) {
      try {
        (*it)->WriteUnlock(false);
      } catch (const EDEZIVAEngineError&) {
        // the locks go with the lock file's handle at the latest
      }
    }
  }
  TCommitLocks(const TCommitLocks&) = delete;
  TCommitLocks& operator=(const TCommitLocks&) = delete;
  void Take(TDataTableLocks* slot) {
    if (slot == nullptr || (slot->State() & TDataTableLocks::StateWrite) != 0) return;
    slot->WriteLock(false);
    FSlots.push_back(slot);
  }

 private:
  std::vector<TDataTableLocks*> FSlots;
};

// A name no other commit journal has: this process's id and a counter of the process.
std::string NewCommitJournalName(const std::string& extension) {
  static std::atomic<uint32_t> counter{0};
  return "tvcommit" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1)) + extension;
}

}  // namespace

void TDataDirectory::CommitTables(const std::vector<TDataTable*>& tables, bool osFlush, bool endTransaction) {
  // A journal's name looks its file up by name: only a commit of two or more changed tables needs them.
  const size_t changed = size_t(std::count_if(
      tables.begin(), tables.end(), [](const TDataTable* table) { return table->HasPendingWrites(); }));
  std::vector<std::string> journals;
  if (changed >= 2) {
    for (TDataTable* table : tables) {
      if (!table->HasPendingWrites()) continue;
      const std::string journal = table->JournalFileName();
      if (!journal.empty()) journals.push_back(journal.substr(JournalFolderOf(journal).size()));
    }
  }
  // One table or none with changes: its own journal is the commit point.
  if (journals.size() < 2) {
    for (TDataTable* table : tables) table->Commit(osFlush, endTransaction);
    return;
  }
  // Every table is kept from readers from before the first write until past the commit point,
  // in ascending slot order as everywhere (the unrestricted form holds them all already).
  TCommitLocks locks;
  if (FRestricted)
    for (TDataTable* table : FTransactionTables) locks.Take(table->Slot());
  ISharedFileRegistry& registry = FSession.Files();
  const bool durable = osFlush || FSession.GetForceBufferFlush();
  const std::string bare = NewCommitJournalName(FSession.Environment().CommitJournalExtension);
  const std::string name = DirectoryPath() + bare;
  CreateCommitJournal(registry, name, journals, durable);
  try {
    for (TDataTable* table : tables) table->WriteCommit(osFlush, endTransaction, bare);
    RemoveCommitJournal(registry, name, durable);
  } catch (...) {
    for (TDataTable* table : tables) table->UndoCommitWrites();
    try {
      ReleaseCommitJournal(registry, name);
    } catch (const EDEZIVAEngineError&) {
      // a table journal that is left keeps it until that one is played back
    }
    throw;
  }
  for (TDataTable* table : tables) table->EndCommit(endTransaction);
}

void TDataDirectory::Rollback(bool skipServer) {
  if (FReadOnly || !FInTransaction) return;
  if (IsRemote()) {
    // Ended here also when the request fails: a server that lost the connection has rolled back.
    try {
      if (!skipServer) {
        TRemoteExchange exchange(FSession.Remote());
        RemoteCall(REQUEST_ROLLBACKTRANS);
      }
    } catch (...) {
      EndTransaction();
      throw;
    }
    EndTransaction();
    return;
  }
  if (FRestricted) {
    for (auto it = FTransactionTables.rbegin(); it != FTransactionTables.rend(); ++it) (*it)->Rollback();
  } else {
    for (auto it = FTables.rbegin(); it != FTables.rend(); ++it) (*it)->Rollback();
    // Held since changes reached the files before the end: they are undone now.
    if (FLocks->AllWriteLocked()) FLocks->WriteUnlockAll();
    FLocks->UnlockAllTransactions();
  }
  EndTransaction();
}

void TDataDirectory::CommitIfInTransaction() {
  if (FInTransaction) Commit(true, true);
}

// ---- statements

TDirectoryStatement& TDataDirectory::AddStatement(std::unique_ptr<TDirectoryStatement> statement) {
  FStatements.push_back(std::move(statement));
  return *FStatements.back();
}

void TDataDirectory::FreeStatements() {
  // Each entry leaves the list before it is freed, so a failing release cannot repeat the loop.
  while (!FStatements.empty()) {
    std::unique_ptr<TDirectoryStatement> statement = std::move(FStatements.front());
    FStatements.erase(FStatements.begin());
    statement.reset();
  }
}

void TDataDirectory::RemoveStatement(TDirectoryStatement* statement) {
  auto found = std::find_if(FStatements.begin(), FStatements.end(),
                            [&](const auto& s) { return s.get() == statement; });
  if (found == FStatements.end()) return;
  std::unique_ptr<TDirectoryStatement> freed = std::move(*found);
  FStatements.erase(found);
}

TDirectoryStatement::TDirectoryStatement(TDataDirectory& database) : FDatabase(&database) {
  database.FStatementClients.push_back(this);
}

TDirectoryStatement::~TDirectoryStatement() {
  if (FDatabase == nullptr) return;
  std::erase(FDatabase->FStatementClients, static_cast<TDatabaseClient*>(this));
}

// ---- cursors

void TDataDirectory::AddCursor(TDatabaseClient& cursor) {
  FCursors.push_back(&cursor);
}

void TDataDirectory::RemoveCursor(TDatabaseClient& cursor) {
  std::erase(FCursors, &cursor);
}

void TDataDirectory::CloseClients(std::vector<TDatabaseClient*>& clients) noexcept {
  // Out of the list before it is told, so a client that closes others cannot see itself again.
  while (!clients.empty()) {
    TDatabaseClient* client = clients.front();
    clients.erase(clients.begin());
    client->DatabaseClosing();
  }
}

// ---- progress

void TDataDirectory::NotifyProgress(const std::string& fileName, int32_t percent) const {
  if (!FProgressHandler) return;
  if (IsRemote()) return FProgressHandler(fileName, percent);
  const TSessionEnvironment& env = FSession.Environment();
  const std::pair<const std::string*, const char*> kinds[] = {{&env.TableDataExtension, " (data)"},
                                                              {&env.TableIndexExtension, " (indexes)"},
                                                              {&env.TableBlobExtension, " (BLOBs)"}};
  for (const auto& [extension, suffix] : kinds)
    if (SameExtension(fileName, *extension)) {
      FProgressHandler(TableNameFromFileName(fileName, *extension) + suffix, percent);
      return;
    }
}

}  // namespace deziva
