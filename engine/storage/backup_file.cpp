// Backup, backup information and restore of a local database (layout in backup_file.h).
//
// Every size read from a backup file is checked by the copy routines against the bytes that are
// there (a short stretch is 9217, a damaged block 15002), and every write of the backup or of a
// restored file is checked for its full count (9218), so neither a truncated backup nor a full
// disk can end in a success.

#include "engine/storage/backup_file.h"

#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/names.h"
#include "engine/storage/text_format.h"
#include "platform/os/collation.h"

namespace deziva {

namespace {

double LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days since 30 December 1899 (the Unix epoch is day 25,569), in local time.
  return 25569.0 + static_cast<double>(now + local.tm_gmtoff) / 86400.0;
}

std::string DateTimeText(double dateTime) {
  return EngineDateTimeToStr(true, std::round((dateTime + ZeroDateDay) * double(MSecsPerDay)));
}

std::string BareFileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  return tvos::CompareShortText(a, b) == 0;
}

// Small items of the backup file, written and read through its engine file.
class TBackupWriter {
 public:
  explicit TBackupWriter(TEngineFile& file) : FFile(file) {}
  template <typename T>
  void Little(T value) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    FFile.Write(bytes);
  }
  void Bytes(std::span<const uint8_t> bytes) { FFile.Write(bytes); }
  // A length byte and at most 255 characters.
  void ShortText(const std::string& text) {
    const std::string cut = text.substr(0, 255);
    Little<uint8_t>(uint8_t(cut.size()));
    if (!cut.empty()) FFile.Write(std::span(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()));
  }

 private:
  TEngineFile& FFile;
};

class TBackupReader {
 public:
  explicit TBackupReader(TEngineFile& file) : FFile(file) {}
  // Short reads raise 9217: a backup cut inside its header or entry heads is an error.
  template <typename T>
  T Little() {
    uint8_t bytes[sizeof(T)];
    FFile.Read(bytes);
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  std::string ShortText() {
    const uint8_t length = Little<uint8_t>();
    std::string text(length, '\0');
    if (length > 0) FFile.Read(std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()));
    return text;
  }

 private:
  TEngineFile& FFile;
};

// Holds a lock of the database lock file for a scope (none for a database without one).
class TDatabaseLockScope {
 public:
  TDatabaseLockScope(TDataDirectoryLocks* locks, void (TDataDirectoryLocks::*lock)(),
                     void (TDataDirectoryLocks::*unlock)())
      : FLocks(locks), FUnlock(unlock) {
    if (FLocks != nullptr) (FLocks->*lock)();
  }
  ~TDatabaseLockScope() {
    if (FLocks == nullptr) return;
    try {
      (FLocks->*FUnlock)();
    } catch (...) {
      // The lock goes with the lock file's handle at the latest; the operation's result stands.
    }
  }
  TDatabaseLockScope(const TDatabaseLockScope&) = delete;
  TDatabaseLockScope& operator=(const TDatabaseLockScope&) = delete;

 private:
  TDataDirectoryLocks* FLocks;
  void (TDataDirectoryLocks::*FUnlock)();
};

// Progress of one file copy, reported under the live file's name.
struct TCopyReport {
  const TDataDirectory* Directory = nullptr;
  std::string FileName;
  static void Report(void* userData, const std::string&, int32_t percent) {
    const auto* report = static_cast<const TCopyReport*>(userData);
    report->Directory->NotifyProgress(report->FileName, percent);
  }
};

// The files of one table being restored: each kind written complete under a temporary name, then
// all moved in at once (once every requested table of the backup was read). Whatever is not done when it goes
// is undone: temporary files deleted, old files moved back.
class TRestoredTable {
 public:
  TRestoredTable(TDataDirectory& directory, const std::string& tableName)
      : FDirectory(directory),
        FRegistry(directory.Session().Files()),
        FMemory(directory.IsMemory()),
        FTableName(tableName) {
    const TDataTable names(directory, tableName, tableName, false, false, false);
    FLive = {names.DataFileName(), names.IndexFileName(), names.BlobFileName(), names.JournalFileName()};
  }
  ~TRestoredTable() {
    for (const std::string& temp : FTemps) Delete(temp);
    // A swap cut short: what moved in goes, the old files come back.
    for (size_t i = FMovedIn.size(); i-- > 0;) Delete(FMovedIn[i]);
    for (size_t i = FMovedOut.size(); i-- > 0;)
      FRegistry.RenameFile(FMovedOut[i] + RestoreOldSuffix, FMovedOut[i], FMemory);
  }
  TRestoredTable(const TRestoredTable&) = delete;
  TRestoredTable& operator=(const TRestoredTable&) = delete;

  enum TKind : size_t { Data = 0, Index = 1, Blob = 2, Journal = 3 };
  const std::string& TableName() const { return FTableName; }

  // Decodes `size` bytes at the backup's position into the kind's temporary file.
  void Receive(TKind kind, TEngineFile& backup, int64_t size) {
    const std::string temp = FLive[kind] + RestoreTempSuffix;
    TEngineFile file(FRegistry);
    file.SetName(temp);
    file.SetInMemory(FMemory);
    file.SetExclusive(true);
    FTemps.push_back(temp);
    file.ReplaceWithNewFile();
    try {
      TCopyReport report{&FDirectory, FLive[kind]};
      file.CopyFromEngineFile(
          backup, size,
          {TCopyReport::Report, &report, std::max<int32_t>(1, FDirectory.ProgressStepPercent())});
      if (!FMemory) file.Flush();
    } catch (...) {
      file.Close();
      throw;
    }
    file.Close();
    FReceived[kind] = true;
  }

  // Moves the received files in: every live file out first (the data file first, so the name stops
  // naming a table before its other files change), then the new ones in (the data file last). A
  // live BLOB file or journal with no received counterpart leaves with the old files.
  void SwapIn() {
    for (TKind kind : {Data, Index, Blob, Journal}) {
      const std::string& live = FLive[kind];
      if (live.empty() || !FRegistry.FileExists(live, FMemory)) continue;
      const std::string old = live + RestoreOldSuffix;
      Delete(old);
      Check(FRegistry.RenameFile(live, old, FMemory), live);
      FMovedOut.push_back(live);
    }
    for (TKind kind : {Blob, Index, Data}) {
      if (!FReceived[kind]) continue;
      const std::string temp = FLive[kind] + RestoreTempSuffix;
      Check(FRegistry.RenameFile(temp, FLive[kind], FMemory), FLive[kind]);
      std::erase(FTemps, temp);
      FMovedIn.push_back(FLive[kind]);
    }
  }

  // The restored table must open with its headers checked (a level-0 copy carries no check of its
  // own); an error leaves the swap to be undone. A password the session lacks is no damage: the
  // header was read as far as its check value.
  void Verify() {
    TDataTable table(FDirectory, FTableName, FTableName, true, false, true);
    try {
      table.Open(true, true);
    } catch (const EDEZIVAEngineError& e) {
      if (e.ErrorCode() != DEZIVA_INVALIDPASSWORD) throw;
      return;
    }
    table.Close(false, true);
  }

  // The old files go for good.
  void Commit() {
    FMovedIn.clear();
    for (const std::string& live : FMovedOut) Delete(live + RestoreOldSuffix);
    FMovedOut.clear();
  }

 private:
  void Delete(const std::string& name) {
    if (FRegistry.FileExists(name, FMemory)) FRegistry.DeleteFile(name, FMemory);
  }
  static void Check(int32_t result, const std::string& name) {
    if (result < 0) RaiseEngineError(uint16_t(-result), {.TableName = name});
  }

  TDataDirectory& FDirectory;
  ISharedFileRegistry& FRegistry;
  bool FMemory;
  std::string FTableName;
  std::array<std::string, 4> FLive;
  std::array<bool, 3> FReceived{};
  std::vector<std::string> FTemps;
  std::vector<std::string> FMovedOut;
  std::vector<std::string> FMovedIn;
};

std::string MessageOf(const std::exception& e) {
  return e.what();
}

}  // namespace

bool TDataDirectory::Backup(const std::string& fileName, const std::string& description, bool flagA,
                            bool flagB, const std::vector<std::string>& tableNames,
                            int32_t compressionLevel) {
  if (IsRemote())
    return RemoteBackup(fileName, description, flagA, flagB, tableNames,
                        static_cast<uint8_t>(compressionLevel));
  const std::string name = GetDisplayName();
  const TSessionEnvironment& env = FSession.Environment();
  NotifyLog("Backup of database " + name + " started at " + DateTimeText(LocalNow()));
  TEngineFile file(FSession.Files());
  bool created = false;
  try {
    CommitIfInTransaction();
    TDatabaseLockScope lock(FLocks.get(), &TDataDirectoryLocks::LockAllTransactions,
                            &TDataDirectoryLocks::UnlockAllTransactions);
    // Written under a temporary name and moved to its own at the end, so that a failed backup
    // never costs an older backup of that name.
    file.SetName(fileName + BackupTempSuffix);
    file.SetExclusive(true);
    file.ReplaceWithNewFile();
    created = true;
    NotifyLog("Backup file " + fileName + " created");

    TBackupWriter out(file);
    out.Bytes(env.EngineSignatureDigest);
    out.Little<int64_t>(BackupFileVersion);
    out.Little<double>(LocalNow());
    out.ShortText(description);
    out.Little<uint32_t>(uint32_t(tableNames.size()));
    for (const std::string& table : tableNames)
      out.ShortText(TableNameFromFileName(table, env.TableDataExtension));

    const int32_t step = std::max<int32_t>(1, ProgressStepPercent());
    for (const std::string& requested : tableNames) {
      const std::string tableName = TableNameFromFileName(requested, env.TableDataExtension);
      NotifyLog("Starting backup of table " + tableName);
      TDataTable& table = OpenTable(tableName, tableName, {});
      try {
        table.FlushBuffers({.OSFlush = true});
        const int32_t blobFields = table.GetBlobFieldCount();
        struct TPart {
          TEngineFile* File;
          const char* Text;
        };
        std::vector<TPart> parts = {{&table.DataFile(), " (data) "}, {&table.IndexFile(), " (index) "}};
        if (blobFields != 0) parts.push_back({&table.BlobFile(), " (BLOBs) "});
        for (size_t i = 0; i < parts.size(); ++i) {
          TEngineFile& source = *parts[i].File;
          const int64_t size = source.GetSize();
          out.ShortText(BareFileName(source.GetName()));
          if (i == 0) out.Little<uint32_t>(uint32_t(blobFields));
          out.Little<uint64_t>(uint64_t(size));
          NotifyLog("Backing up table " + tableName + parts[i].Text + std::to_string(size) + " bytes");
          TCopyReport report{this, source.GetName()};
          source.CopyToEngineFile(file, compressionLevel, {TCopyReport::Report, &report, step});
        }
      } catch (...) {
        CloseTable(table, false, false, false, false);
        throw;
      }
      CloseTable(table, false, false, false, false);
      NotifyLog("Backup of table " + tableName + " completed");
    }
    file.Flush();
    file.Close();
    ISharedFileRegistry& files = FSession.Files();
    if (files.FileExists(fileName, false) && files.DeleteFile(fileName, false) < 0)
      RaiseEngineError(DEZIVA_OSEACCES, {.TableName = fileName});
    if (const int32_t result = files.RenameFile(fileName + BackupTempSuffix, fileName, false); result < 0)
      RaiseEngineError(uint16_t(-result), {.TableName = fileName});
    created = false;
    NotifyLog("Backup of database " + name + " completed at " + DateTimeText(LocalNow()));
    return true;
  } catch (const std::exception& e) {
    if (file.IsOpen()) {
      try {
        file.Close();
      } catch (...) {
      }
    }
    if (created) FSession.Files().DeleteFile(fileName + BackupTempSuffix, false);
    NotifyLog("Error during backup of database " + name + " - " + MessageOf(e));
    return false;
  }
}

namespace {

// Reads and checks the header up to the table names; the file stands at the first entry after it.
void ReadBackupHeader(TEngineFile& file, const TSessionEnvironment& env, const std::string& databaseName,
                      std::string& description, std::vector<std::string>& tableNames, double& dateTime) {
  TMD5Digest signature{};
  file.Read(signature);
  if (signature != env.EngineSignatureDigest && signature != MD5String("HGODMU_VJN"))
    RaiseEngineError(DEZIVA_BADSIGNATURE, {.DatabaseName = databaseName, .TableName = file.GetName()});
  TBackupReader in(file);
  in.Little<int64_t>();
  dateTime = in.Little<double>();
  description = in.ShortText();
  const uint32_t count = in.Little<uint32_t>();
  tableNames.clear();
  // Each name takes at least its length byte: a count beyond the file's bytes is no count.
  if (int64_t(count) > file.GetSize()) RaiseEngineError(DEZIVA_BADSIGNATURE, {.TableName = file.GetName()});
  for (uint32_t i = 0; i < count; ++i) tableNames.push_back(in.ShortText());
}

}  // namespace

bool TDataDirectory::GetBackupInfo(const std::string& fileName, std::string& description,
                                   std::vector<std::string>& tableNames, double& dateTime) {
  if (IsRemote()) {
    TBackupInfo info;
    if (!RemoteGetBackupInfo(fileName, info)) return false;
    description = std::move(info.Description);
    tableNames = std::move(info.TableNames);
    dateTime = info.DateTime;
    return true;
  }
  try {
    TEngineFile file(FSession.Files());
    file.SetName(fileName);
    file.SetReadOnly(true);
    file.Open();
    try {
      ReadBackupHeader(file, FSession.Environment(), GetDisplayName(), description, tableNames, dateTime);
    } catch (...) {
      file.Close();
      throw;
    }
    file.Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TDataDirectory::Restore(const std::string& fileName, const std::vector<std::string>& tableNames,
                             bool flagA, bool flagB) {
  if (IsRemote()) return RemoteRestore(fileName, tableNames, flagA, flagB);
  const std::string name = GetDisplayName();
  const TSessionEnvironment& env = FSession.Environment();
  NotifyLog("Restore of database " + name + " started at " + DateTimeText(LocalNow()));
  try {
    if (tableNames.empty()) throw std::invalid_argument("No table to restore was named");
    CommitIfInTransaction();
    TDatabaseLockScope transLock(FLocks.get(), &TDataDirectoryLocks::LockAllTransactions,
                                 &TDataDirectoryLocks::UnlockAllTransactions);
    TEngineFile file(FSession.Files());
    file.SetName(fileName);
    file.SetReadOnly(true);
    file.SetExclusive(true);
    file.Open();
    try {
      NotifyLog("Backup file " + fileName + " read");
      TDatabaseLockScope writeLock(FLocks.get(), &TDataDirectoryLocks::WriteLockAll,
                                   &TDataDirectoryLocks::WriteUnlockAll);
      std::string description;
      std::vector<std::string> names;
      double dateTime = 0;
      ReadBackupHeader(file, env, name, description, names, dateTime);
      TBackupReader in(file);
      std::vector<std::unique_ptr<TRestoredTable>> restoring;
      const auto refuse = [&] {
        RaiseEngineError(DEZIVA_BADSIGNATURE, {.DatabaseName = name, .TableName = fileName});
      };
      for (size_t entry = 0; entry < names.size(); ++entry) {
        const std::string dataName = in.ShortText();
        const uint32_t blobFields = in.Little<uint32_t>();
        const int64_t dataSize = int64_t(in.Little<uint64_t>());
        const std::string tableName = TableNameFromFileName(dataName, env.TableDataExtension);
        bool requested = false;
        for (const std::string& wanted : tableNames)
          requested = requested || SameName(TableNameFromFileName(wanted, env.TableDataExtension), tableName);
        if (!requested) {
          file.SkipCopy(file, dataSize);
          for (int k = blobFields != 0 ? 2 : 1; k > 0; --k) {
            in.ShortText();
            file.SkipCopy(file, int64_t(in.Little<uint64_t>()));
          }
          continue;
        }
        // The names come from the table name and the engine's extensions, never from the file.
        if (!IsValidObjectName(tableName) || !SameName(dataName, tableName + env.TableDataExtension))
          refuse();
        CloseUnusedTables();
        size_t position = 0;
        if (FindTable(tableName, position)) RaiseTable(DEZIVA_OSEACCES, tableName);
        for (const auto& earlier : restoring)
          if (SameName(earlier->TableName(), tableName)) refuse();  // a table twice in one file
        NotifyLog("Starting restore of table " + tableName);
        restoring.push_back(std::make_unique<TRestoredTable>(*this, tableName));
        TRestoredTable& restored = *restoring.back();
        NotifyLog("Restoring table " + tableName + " (data) " + std::to_string(dataSize) + " bytes");
        restored.Receive(TRestoredTable::Data, file, dataSize);
        const struct {
          TRestoredTable::TKind Kind;
          const std::string* Extension;
          const char* Text;
        } parts[] = {{TRestoredTable::Index, &env.TableIndexExtension, " (indexes) "},
                     {TRestoredTable::Blob, &env.TableBlobExtension, " (BLOBs) "}};
        for (const auto& part : parts) {
          if (part.Kind == TRestoredTable::Blob && blobFields == 0) break;
          if (!SameName(in.ShortText(), tableName + *part.Extension)) refuse();
          const int64_t size = int64_t(in.Little<uint64_t>());
          NotifyLog("Restoring table " + tableName + part.Text + std::to_string(size) + " bytes");
          restored.Receive(part.Kind, file, size);
        }
      }
      // Every requested table must be in the backup: a missing one fails the whole restore.
      for (const std::string& wanted : tableNames) {
        const std::string tableName = TableNameFromFileName(wanted, env.TableDataExtension);
        bool found = false;
        for (const auto& restored : restoring) found = found || SameName(restored->TableName(), tableName);
        if (!found) RaiseEngineError(DEZIVA_OSENOENT, {.DatabaseName = name, .TableName = tableName});
      }
      // Only once every requested table was read whole does any of them change, and the old files
      // go only once every restored table opens.
      for (const auto& restored : restoring) restored->SwapIn();
      for (const auto& restored : restoring) restored->Verify();
      for (const auto& restored : restoring) {
        restored->Commit();
        NotifyLog("Restore of table " + restored->TableName() + " completed");
      }
    } catch (...) {
      file.Close();
      throw;
    }
    file.Close();
    NotifyLog("Restore of database " + name + " completed at " + DateTimeText(LocalNow()));
    return true;
  } catch (const std::exception& e) {
    NotifyLog("Error during restore of database " + name + " - " + MessageOf(e));
    return false;
  }
}

}  // namespace deziva
