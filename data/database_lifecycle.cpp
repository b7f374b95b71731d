/*
 * Decides which database the program works on, a local marker file or a server, and readies the
 * primary connection for it. Connecting fires a handler that creates, chooses or upgrades a local
 * database where needed and then sets the session to local or remote. A switch upgrades the
 * target, remembers the open datasets, replaces the current string, connects and reopens them. The
 * engine settings have to be in place before the connection opens, and a flag keeps connects made
 * during an upgrade from starting another one.
 */
#include "data/database_lifecycle.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "data/check_database.h"
#include "data/clock.h"
#include "data/database_marker.h"
#include "data/database_string.h"
#include "data/delayed_calls.h"
#include "data/exceptions.h"
#include "data/ini_helpers.h"
#include "data/new_database.h"
#include "data/restore_folder.h"
#include "data/schema/create_tables.h"
#include "data/settings_folders.h"
#include "data/shell_services.h"
#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/session_component.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/db_error.h"
#include "sampledata/sample_builder.h"

namespace tvdata {

namespace fs = std::filesystem;

namespace {

// Section and key are read by CurrentDatabaseFile and written by OpenDatabase; both have to use
// the same names or the last choice is lost at the next start.
constexpr const char* DatabaseSection = "Database Section";
constexpr const char* CurrentDatabaseKey = "Current Database File";
constexpr const char* RecentSection = "MRU ITEMS";

// The engine's cache: 2,000 KiB, three quarters for index pages and one quarter for records.
constexpr int32_t DataBufferSize = 512000;
// With the data buffer this makes 1536000 + 512000 = 2048000 bytes, the 2,000 KiB named above. The
// blob buffer comes on top.
constexpr int32_t IndexBufferSize = 1536000;
constexpr int32_t BlobBufferSize = 32768;
constexpr int32_t BufferCount = 8192;
// The memory the engine's canned results and join key maps may hold before they go to files. The
// screens' views stay open and keep their results, and at thousands of tenants they would fill the
// engine's default of 16 MiB on their own: every join or grouping run after that would then work
// from the disk, many times slower. A desktop has this much to spare.
constexpr int64_t ResultMemorySize = int64_t{256} * 1024 * 1024;
constexpr uint16_t LockWaitTime = 3;
constexpr uint16_t LockRetryCount = 32768;

// Sets (apply) or compares the program's engine settings; true when they were all in place.
bool EngineSettings(dezivadb::TDEZIVAEngine& e, bool apply) {
  using E = dezivadb::TDEZIVAEngine;
  // Turns false at the first setting that differs, and stays false when apply has just corrected
  // it: the result tells how the engine was found.
  bool same = true;
  // Takes getter, setter and value as one entry, so comparing and applying share a single list and
  // cannot drift apart. A value already in place is not written again.
  const auto put = [&](auto get, auto set, auto value) {
    if ((e.*get)() == value) return;
    same = false;
    if (apply) (e.*set)(value);
  };
  put(&E::EngineType, &E::SetEngineType, dezivadb::TEngineType::etClient);
  put(&E::EngineSignature, &E::SetEngineSignature, std::string("HGODMU_VJN"));
  put(&E::LargeFileSupport, &E::SetLargeFileSupport, false);
  put(&E::FilterRecordCounts, &E::SetFilterRecordCounts, true);
  put(&E::LockFileName, &E::SetLockFileName, std::string("deziva.lck"));
  put(&E::MaxTableDataBufferSize, &E::SetMaxTableDataBufferSize, DataBufferSize);
  put(&E::MaxTableDataBufferCount, &E::SetMaxTableDataBufferCount, BufferCount);
  put(&E::MaxTableIndexBufferSize, &E::SetMaxTableIndexBufferSize, IndexBufferSize);
  put(&E::MaxTableIndexBufferCount, &E::SetMaxTableIndexBufferCount, BufferCount);
  put(&E::MaxTableBlobBufferSize, &E::SetMaxTableBlobBufferSize, BlobBufferSize);
  put(&E::MaxTableBlobBufferCount, &E::SetMaxTableBlobBufferCount, BufferCount);
  put(&E::MaxResultMemorySize, &E::SetMaxResultMemorySize, ResultMemorySize);
  // The extensions name a table's files on disk, so a change would stop the engine from finding
  // the tables of existing databases. Data, backup and upgrade files differ (.dat, .dbk, .dup) and
  // can therefore share a folder.
  put(&E::TableDataExtension, &E::SetTableDataExtension, std::string(".dat"));
  put(&E::TableIndexExtension, &E::SetTableIndexExtension, std::string(".idx"));
  put(&E::TableBlobExtension, &E::SetTableBlobExtension, std::string(".blb"));
  put(&E::TableDataBackupExtension, &E::SetTableDataBackupExtension, std::string(".dbk"));
  put(&E::TableIndexBackupExtension, &E::SetTableIndexBackupExtension, std::string(".ibk"));
  put(&E::TableBlobBackupExtension, &E::SetTableBlobBackupExtension, std::string(".bbk"));
  put(&E::TableDataUpgradeExtension, &E::SetTableDataUpgradeExtension, std::string(".dup"));
  put(&E::TableIndexUpgradeExtension, &E::SetTableIndexUpgradeExtension, std::string(".iup"));
  put(&E::TableBlobUpgradeExtension, &E::SetTableBlobUpgradeExtension, std::string(".bup"));
  put(&E::TableDataTempExtension, &E::SetTableDataTempExtension, std::string(".dat"));
  put(&E::TableIndexTempExtension, &E::SetTableIndexTempExtension, std::string(".idx"));
  put(&E::TableBlobTempExtension, &E::SetTableBlobTempExtension, std::string(".blb"));
  put(&E::CreateTempTablesInDatabase, &E::SetCreateTempTablesInDatabase, false);
  put(&E::TableFilterIndexThreshhold, &E::SetTableFilterIndexThreshhold, uint8_t{1});
  put(&E::TableReadLockWaitTime, &E::SetTableReadLockWaitTime, LockWaitTime);
  put(&E::TableWriteLockWaitTime, &E::SetTableWriteLockWaitTime, LockWaitTime);
  put(&E::TableTransLockWaitTime, &E::SetTableTransLockWaitTime, LockWaitTime);
  put(&E::TableReadLockRetryCount, &E::SetTableReadLockRetryCount, LockRetryCount);
  put(&E::TableWriteLockRetryCount, &E::SetTableWriteLockRetryCount, LockRetryCount);
  put(&E::TableTransLockRetryCount, &E::SetTableTransLockRetryCount, LockRetryCount);
  put(&E::TableMaxReadLockCount, &E::SetTableMaxReadLockCount, uint16_t{100});
  return same;
}

// The entry's strings lie in buf, so the name is copied into the returned string before buf goes.
// A failed lookup or an unknown user gives an empty name.
std::string AccountName() {
  passwd entry{};
  passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &entry, buf, sizeof buf, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return "";
}

// A local session of its own for building tables in a folder: the primary session may be a
// server's, where a folder's name means nothing.
class TLocalBuildSession {
 public:
  // The automatic name keeps this session apart from the primary one while both exist.
  TLocalBuildSession() {
    FSession.SetAutoSessionName(true);
    FSession.SetSessionType(dezivadb::TSessionType::stLocal);
    FSession.SetPrivateDir(TempFolder());
  }
  const std::string& Name() const { return FSession.SessionName(); }

 private:
  dezivadb::TDEZIVASession FSession;
};

// The main tables empty or with the sample data, then the lookup tables.
void CreateTables(const std::string& folder, bool withSampleData) {
  // The table builders know the session only by its name, so it has to live until the last of them
  // has returned.
  TLocalBuildSession session;
  if (withSampleData)
    tvsample::CreateSampleTables(folder, session.Name());
  else
    tvschema::CreateMainTables(folder, session.Name());
  tvschema::CreateLookupTables(folder, session.Name());
}

}  // namespace

void ApplyEngineSettings(dezivadb::TDEZIVAEngine& engine) {
  // The settings are inactive-only: an engine started with others is stopped to take them.
  if (engine.Active() && !EngineSettings(engine, false)) engine.SetActive(false);
  // On an engine that already has these settings this writes nothing, so the call can be repeated
  // before each connect.
  EngineSettings(engine, true);
  engine.SetActive(true);
}

// Hooks into the host's connection, so that any connect, also one caused by opening a dataset,
// passes through the handlers here. The host has to outlive this object.
TDatabaseLifecycle::TDatabaseLifecycle(TDatabaseLifecycleHost& host) : FHost(host) {
  FHost.DbPrimary().BeforeConnect = [this](tvds::TCustomConnection&) { DbPrimaryBeforeConnect(); };
  FHost.DbPrimary().AfterConnect = [this](tvds::TCustomConnection&) { DbPrimaryAfterConnect(); };
}

// The handlers capture this object, so they are taken off the connection and the session, which
// live on in the host.
TDatabaseLifecycle::~TDatabaseLifecycle() {
  FHost.DbPrimary().BeforeConnect = nullptr;
  FHost.DbPrimary().AfterConnect = nullptr;
  dezivadb::TDEZIVASession& session = FHost.SessionPrimary();
  session.OnPassword = nullptr;
  session.OnRemoteLogin = nullptr;
  std::fill(FPassword.begin(), FPassword.end(), '\0');
}

// ---- the database string

std::string TDatabaseLifecycle::DefaultDatabaseFile() {
  // The namespace is needed: the bare name would find this method and not the free function.
  return tvdata::DefaultDatabaseFile(FHost.DocumentsFolder());
}

// Reads the setting once and then answers from FCurrent. SwitchCurrentDatabase replaces that value
// without touching the setting, so both may differ until OpenDatabase has finished.
std::string TDatabaseLifecycle::CurrentDatabaseFile() {
  if (!FCurrentRead) {
    FCurrent = FHost.Settings().ReadString(DatabaseSection, CurrentDatabaseKey, DefaultDatabaseFile());
    FCurrentRead = true;
  }
  return FCurrent;
}

// Empty for a server, which has no folder on this machine.
std::string TDatabaseLifecycle::DatabaseDirectory() {
  const std::string current = CurrentDatabaseFile();
  return IsLocalDatabaseString(current) ? DatabaseFolderOf(current) : std::string();
}

bool TDatabaseLifecycle::CurrentIsMarkerFile() {
  return MarkerFileExists(CurrentDatabaseFile());
}

// Disconnects before the string changes, as the connect handlers read the string. A disconnect
// that fails is tried once more; if that fails too, the error passes on and the old string stays.
void TDatabaseLifecycle::SwitchCurrentDatabase(const std::string& s) {
  try {
    FHost.DbPrimary().SetConnected(false);
  } catch (...) {
    FHost.DbPrimary().SetConnected(false);
  }
  FCurrent = s;
  FCurrentRead = true;
}

// Gives the marker that holds the tax settings, or an empty string for a server when only reading.
// Writers get an exception instead, thrown before a setter is reached.
std::string TDatabaseLifecycle::SalesTaxMarker(bool forWriting) {
  const std::string current = CurrentDatabaseFile();
  if (IsLocalDatabaseString(current)) return current;
  // A server's database has no marker beside it: it reads the defaults, and nothing is written in
  // place of one.
  if (forWriting)
    throw ENonLoggedException("The sales tax settings of " + current +
                              " cannot be kept: they are kept in the marker file of a local database.");
  return "";
}

double TDatabaseLifecycle::SalesTaxDefault() {
  const std::string marker = SalesTaxMarker(false);
  // A server's database answers with rate 0, the name "Sales Tax" and not used.
  return marker.empty() ? 0 : tvdata::SalesTaxDefault(marker);
}
std::string TDatabaseLifecycle::SalesTaxName() {
  const std::string marker = SalesTaxMarker(false);
  return marker.empty() ? "Sales Tax" : tvdata::SalesTaxName(marker);
}
bool TDatabaseLifecycle::SalesTaxUsed() {
  const std::string marker = SalesTaxMarker(false);
  return !marker.empty() && tvdata::SalesTaxUsed(marker);
}
void TDatabaseLifecycle::SetDefaultTaxRate(double rate) {
  tvdata::SetDefaultTaxRate(SalesTaxMarker(true), rate);
}
void TDatabaseLifecycle::SetSalesTaxName(const std::string& name) {
  tvdata::SetSalesTaxName(SalesTaxMarker(true), name);
}
void TDatabaseLifecycle::SetSalesTaxUsed(bool used) {
  tvdata::SetSalesTaxUsed(SalesTaxMarker(true), used);
}

// ---- connecting

void TDatabaseLifecycle::ConnectDatabase() {
  // Settings come first, because the engine takes them only while it is inactive and connecting
  // needs it active.
  ApplyEngineSettings(FHost.Engine());
  FHost.DbPrimary().SetConnected(true);
}

// Runs inside every connect and has to leave the session configured for the current string. It may
// ask the user, create or upgrade a database, and even change the current string on the way.
void TDatabaseLifecycle::DbPrimaryBeforeConnect() {
  dezivadb::TDEZIVASession& session = FHost.SessionPrimary();
  // The folder for temporary files and the password handlers are set first, because the steps
  // below may already need the session.
  session.SetPrivateDir(TempFolder());
  session.OnPassword = [this](dezivadb::TDEZIVASession& s, bool& continueOn) {
    SessionPrimaryPassword(s, continueOn);
  };
  session.OnRemoteLogin = [this](dezivadb::TDEZIVASession& s, std::string& user, std::string& password,
                                 bool& continueOn) {
    SessionPrimaryRemoteLogin(s, user, password, continueOn);
  };

  const std::string current = CurrentDatabaseFile();
  if (!IsMarkerFileName(current)) {
    // Neither a marker nor a server: the connection's settings stay as they are.
    if (IsRemoteDatabase(current)) ConfigureRemote(current);
    return;
  }
  if (MarkerFileExists(current)) {
    // Beside the database folder lie the archives and restores it starts by default: the
    // leftovers of a killed one go.
    std::string folder = DatabaseFolderOf(LocalDatabasePath(current));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The trailing slashes have to be gone: the parent of "/data/db/" is "/data/db", while that of
    // "/data/db" is "/data", the folder meant here.
    RemoveKilledLeftovers(std::filesystem::path(folder).parent_path().string());
    UpgradeIfNeeded(current);
  } else {
    // A missing file at the default path is created with sample data without asking. Any other
    // missing file leads to the dialog, where the user chooses.
    if (current != DefaultDatabaseFile())
      OpenOrCreateADatabase();
    else
      MakeDatabase(current, true, "");
    // The dialog's actions may have connected already through OpenDatabase; configuring now would
    // close that session again.
    if (FHost.DbPrimary().Connected()) return;
    // The dialog may have chosen a server.
    if (IsRemoteDatabase(CurrentDatabaseFile())) {
      ConfigureRemote(CurrentDatabaseFile());
      return;
    }
  }
  // Reads the folder from the current string anew, as the dialog may have replaced it.
  ConfigureLocal();
}

void TDatabaseLifecycle::ConfigureRemote(const std::string& s) {
  dezivadb::TDEZIVASession& session = FHost.SessionPrimary();
  dezivadb::TDEZIVADatabase& database = FHost.DbPrimary();
  // The session is closed before its type and address change. The directory is emptied too, so
  // that nothing of a local database stays behind.
  session.SetActive(false);
  const TRemoteDatabase remote = ParseRemoteDatabase(s);
  database.SetDirectory("");
  session.SetRemoteHost(remote.Host);
  session.SetRemotePort(remote.Port);
  database.SetRemoteDatabase(remote.Database);
  session.SetSessionType(dezivadb::TSessionType::stRemote);
}

// The counterpart of ConfigureRemote: each clears what the other sets, so switching between local
// and server leaves no mixed settings.
void TDatabaseLifecycle::ConfigureLocal() {
  dezivadb::TDEZIVASession& session = FHost.SessionPrimary();
  dezivadb::TDEZIVADatabase& database = FHost.DbPrimary();
  session.SetActive(false);
  session.SetSessionType(dezivadb::TSessionType::stLocal);
  session.SetRemoteHost("");
  database.SetRemoteDatabase("");
  database.SetDirectory(DatabaseDirectory());
}

void TDatabaseLifecycle::DbPrimaryAfterConnect() {
  const std::string current = CurrentDatabaseFile();
  // The marker is read only if the file exists, so a server or a missing file leaves the command
  // disabled.
  FHost.SetRemovePasswordEnabled(MarkerFileExists(current) && ReadDatabaseEncryption(current));
}

// Asks for a password and hands it to the session. A cancelled dialog ends the attempt and leaves
// the password remembered from before in place.
void TDatabaseLifecycle::SessionPrimaryPassword(dezivadb::TDEZIVASession& session, bool& continueOn) {
  std::string password;
  continueOn = FHost.Shell().GetDatabasePassword(password);
  if (continueOn) {
    FPassword = password;
    session.AddPassword(password);
  }
  std::fill(password.begin(), password.end(), '\0');
}

// The account name fills in only when no user is given. Unlike SessionPrimaryPassword this one
// does not remember the password.
void TDatabaseLifecycle::SessionPrimaryRemoteLogin(dezivadb::TDEZIVASession&, std::string& user,
                                                   std::string& password, bool& continueOn) {
  if (user.empty()) user = AccountName();
  std::string typed;
  continueOn = FHost.Shell().GetDatabasePassword(typed);
  if (continueOn) password = typed;
  std::fill(typed.begin(), typed.end(), '\0');
}

// ---- switching

void TDatabaseLifecycle::OpenDatabase(const std::string& s) {
  // Checked before anything is closed, so a bad name leaves the current database connected. An
  // empty string aborts silently, any other is named in the message.
  if (!MarkerFileExists(s) && !IsRemoteDatabase(s)) {
    if (s.empty()) throw tvds::EAbort();
    throw ENonLoggedException(s + " is not a valid database or does not exist.");
  }
  dezivadb::TDEZIVADatabase& database = FHost.DbPrimary();
  // An upgrade closes the connection for its work: the switch still connects to s afterwards.
  const bool wasConnected = database.Connected();
  const bool upgraded = UpgradeIfNeeded(s);
  // A current string that names no database (a missing marker at start-up) is no recent one.
  const std::string current = CurrentDatabaseFile();
  // The outgoing database goes on the list first and the new one after the switch, so the new one
  // is added last.
  if (MarkerFileExists(current) || IsRemoteDatabase(current)) AddToRecentDatabases(current);
  if (wasConnected || database.Connected()) {
    // The same database again is reconnected too, so that the program never stays disconnected.
    SaveDatabaseState();
    // The datasets have to be remembered before this, as disconnecting closes them.
    SwitchCurrentDatabase(s);
    database.SetConnected(true);
    // Summaries are rebuilt before the datasets reopen, so that these read the new rows.
    if (upgraded) FHost.UpdateAllSummaries();
    RestoreDatabaseState();
  } else {
    // With no connection only the string is replaced. A choice made in the dialog during a connect
    // can end here; DbPrimaryBeforeConnect then configures the session for it.
    SwitchCurrentDatabase(s);
  }
  AddToRecentDatabases(s);
  // Written after the connect, so a database that failed to open does not become the one for the
  // next start.
  FHost.Settings().WriteString(DatabaseSection, CurrentDatabaseKey, s);
  FHost.DoDatabaseChange();
}

void TDatabaseLifecycle::AddToRecentDatabases(const std::string& s) {
  SaveMruList(FHost.Settings(), s, RecentSection, RecentDatabaseCount);
  if (OnMRUChange) OnMRUChange();
}

// Starts from an empty list, also when not connected, so a later restore cannot reopen datasets of
// an earlier switch.
void TDatabaseLifecycle::SaveDatabaseState() {
  FRemembered.clear();
  if (!FHost.DbPrimary().Connected()) return;
  for (tvds::TDataSet* dataSet : FHost.DataSets()) {
    if (!dataSet || !dataSet->Active()) continue;
    FRemembered.push_back(dataSet);
    // The dataset is added before the test, so when this throws the list is full but valid.
    // UpgradeDatabase counts on that and goes on.
    if (FRemembered.size() >= MaxRememberedDataSets)
      throw ENonLoggedException("There are too many datasets for SaveDatabaseState");
  }
}

// Opening a dataset connects the database if need be. The list is kept afterwards, which lets
// ReturningOnFailure open the same datasets again.
void TDatabaseLifecycle::RestoreDatabaseState() {
  for (tvds::TDataSet* dataSet : FRemembered) {
    try {
      dataSet->Open();
    } catch (const std::exception&) {
      // A dataset the other database cannot open stays closed; the rest open.
    }
  }
}

// Runs the action and, if it fails, goes back to the previous database. The caller still receives
// the action's own error.
void TDatabaseLifecycle::ReturningOnFailure(const std::string& previous,
                                            const std::function<void()>& action) {
  const bool wasConnected = FHost.DbPrimary().Connected();
  try {
    action();
  } catch (...) {
    try {
      OpenDatabase(previous);
      // A failed connect leaves the connection closed: the previous database is connected again
      // with the datasets the switch remembered.
      if (wasConnected && !FHost.DbPrimary().Connected()) {
        FHost.DbPrimary().SetConnected(true);
        RestoreDatabaseState();
      }
    } catch (...) {
      // The failure that brought us here is the one to report.
    }
    // The inner handler has ended here, so this passes on the exception of the action and not one
    // from the way back.
    throw;
  }
}

// ---- creating and choosing

void TDatabaseLifecycle::MakeDatabase(const std::string& markerPath, bool withSampleData,
                                      const std::string& password) {
  // Builds the folder, tables, first rows and marker in this order. It neither connects nor
  // changes the current string; the callers do that.
  const std::string folder = DatabaseFolderOf(markerPath);
  std::error_code error;
  // The error code is not looked at, because the folder may exist already: the test for a
  // directory below decides.
  fs::create_directories(folder, error);
  if (folder.empty() || !fs::is_directory(folder, error))
    throw ENonLoggedException("Couldn't create path \"" + folder + "\".");
  CreateTables(folder, withSampleData);
  TdmodCheckDatabase::UpgradeStructure(folder, CurrentDatabaseVersion, CurrentDatabaseVersion, FHost.Clock());
  TdmodCheckDatabase::AddInitialRows(folder, FHost.Clock());
  // The marker comes after the tables and rows, so a failure before this point leaves no marker
  // for a half-built database. The password needs the marker and follows it.
  WriteDatabaseMarker(markerPath, CurrentDatabaseVersion, FHost.Clock());
  if (!password.empty()) FHost.SetDatabasePassword(markerPath, password);
  AddToRecentDatabases(markerPath);
}

// Returns false when the user cancels, which brings the dialog of OpenOrCreateADatabase back. Up
// to the password question nothing has been created.
bool TDatabaseLifecycle::CreateNewDatabase() {
  const std::string previous = CurrentDatabaseFile();
  std::string path = DatabaseDirectory();
  bool withSampleData = false;
  bool passwordProtect = false;
  if (!ExecuteNewDatabase(FHost.Settings(), FHost.Shell(), path, withSampleData, passwordProtect) ||
      path.empty())
    return false;
  // An existing marker is refused here, before MakeDatabase could write into its folder.
  if (MarkerFileExists(path)) throw ENonLoggedException("Database \"" + path + "\" already exists.");
  std::string password;
  if (passwordProtect && !FHost.Shell().AskNewDatabasePassword(password)) return false;
  ReturningOnFailure(previous, [&] {
    MakeDatabase(path, withSampleData, password);
    OpenDatabase(path);
    if (withSampleData) {
      // Rents are calculated first, so that the summaries include them.
      FHost.CalculateRents();
      FHost.UpdateAllSummaries();
    }
  });
  std::fill(password.begin(), password.end(), '\0');
  return true;
}

bool TDatabaseLifecycle::OpenExistingDatabase() {
  TFileDialogParams params;
  params.Filter = "Tenvora data|*.tvxdb|All files|*.*";
  params.DefaultExt = "tvxdb";
  params.InitialDir = DatabaseDirectory();
  std::string fileName;
  if (!FHost.Shell().OpenFileDialog(params, fileName)) return false;
  // The previous name is passed as a copy, so it still holds the old database after OpenDatabase
  // has replaced the current string.
  ReturningOnFailure(CurrentDatabaseFile(), [&] { OpenDatabase(fileName); });
  return true;
}

void TDatabaseLifecycle::ActionOpenServerDatabaseExecute() {
  std::string answer;
  if (!FHost.Shell().InputBox("Server Address", "Enter server address and database.  Eg myserver/tvx",
                              answer) ||
      answer.empty())
    return;
  // The typed text is not checked here: OpenDatabase refuses what is neither a marker nor a server
  // string, and the previous database is then restored.
  ReturningOnFailure(CurrentDatabaseFile(), [&] { OpenDatabase(answer); });
}

void TDatabaseLifecycle::OpenOrCreateADatabase() {
  TTaskDialogParams params;
  params.Name = "TaskDOpenOrCreate";
  params.Title = "Tenvora";
  params.Instruction = "Create or Open a file";
  params.Content =
      "In order to use Tenvora, you need a data file.  You can either create a new file, or open an existing "
      "one.  If this is the first time that you have used TVX, create a new file.";
  params.CommandLinks = {"Create a new file", "Open an existing file", "Restore a backup", "Cancel"};
  params.Icon = TMessageKind::Information;
  // The dialog returns until one action reports success. An exception from an action leaves the
  // loop and so ends the connect under way.
  for (;;) {
    const int result = FHost.Shell().TaskDialog(params);
    bool done = false;
    // The results count the command links from 100 in their order, so a change to the list above
    // has to be made in the cases too.
    switch (result) {
      case 100:
        done = CreateNewDatabase();
        break;
      case 101:
        done = OpenExistingDatabase();
        break;
      case 102:
        done = FHost.RestoreBackupAsNewDatabase();
        break;
      case 103:
      case TaskDialogCancelled:
        FHost.Shell().Terminate();
        // Terminating only asks the program to end, so the abort is needed to stop the connect
        // that opened this dialog.
        throw tvds::EAbort();
      default:
        throw std::runtime_error("Unknown button " + std::to_string(result) +
                                 " in TDataModuleData.OpenOrCreateADatabase");
    }
    if (done) return;
  }
}

// ---- upgrade

bool TDatabaseLifecycle::UpgradeIfNeeded(const std::string& s) {
  // The datasets an upgrade reopens connect again: that connect must not start another upgrade.
  if (FUpgrading || IsRemoteDatabase(s) || !MarkerFileExists(s)) return false;
  // A marker without a version counts as old and goes to the upgrade. A version above the current
  // one is left as it is.
  const std::optional<int> version = ReadDatabaseVersionIfAny(s);
  if (version && *version >= CurrentDatabaseVersion) {
    // An earlier build made databases of this version without Tenant's index on TenantId.
    TdmodCheckDatabase::AddMissingIndexes(DatabaseFolderOf(LocalDatabasePath(s)), {LastPassword()},
                                          FHost.Clock());
    return false;
  }
  UpgradeDatabase(s);
  // Left to the timer, so that the recovery does not run inside the connect that may have called
  // this.
  FHost.Timer().DelayedNotifyEx(100, nullptr, 0, "", [this](void*) { FHost.RecoverPartialPayments(); });
  return true;
}

int TDatabaseLifecycle::VersionToUpgradeFrom(const std::string& markerPath) {
  // Yields the recorded version, or 0 when there is none. If the folder holds tables the user has
  // to agree first; a refusal aborts before anything has changed.
  if (const std::optional<int> version = ReadDatabaseVersionIfAny(markerPath)) return *version;
  // Upgrading from the first version would set the category of every income row to "Rent": the
  // tables of an unknown version are upgraded so only when the user says so.
  if (FolderHoldsDatabase(DatabaseFolderOf(markerPath)) &&
      !FHost.Shell().Confirm("The database " + markerPath +
                             " does not record its version.  Upgrade it as a database of the first version?  "
                             "This sets the category of every income row to \"Rent\"."))
    throw tvds::EAbort();
  return 0;
}

void TDatabaseLifecycle::UpgradeDatabase(const std::string& markerPath) {
  // Asked before the backup dialog and before the connection closes, so an abort here leaves
  // everything as it was.
  const int oldVersion = VersionToUpgradeFrom(markerPath);
  const bool quiet = FHost.ApplicationTitle() == "Test";
  if (!quiet) {
    TTaskDialogParams params;
    params.Name = "TaskDUpgrade";
    params.Title = "Tenvora";
    params.Instruction = "Upgrade database";
    params.Content =
        "The database needs to be upgraded before it can be used by this version of Tenvora.  Once it has "
        "been "
        "upgraded, it can not be opened  by older versions.  Do you want to backup the database before "
        "upgrading?";
    params.CommandLinks = {"Backup the database before upgrading", "Upgrade the database without backing up",
                           "Cancel the upgrade"};
    params.Icon = TMessageKind::Information;
    const int result = FHost.Shell().TaskDialog(params);
    // 100 is the first link and makes the backup before any table is touched; 101 goes on without
    // one, and everything else aborts.
    if (result == 100)
      FHost.BackupDatabase(markerPath);
    else if (result != 101)
      throw tvds::EAbort();
  }
  try {
    SaveDatabaseState();
  } catch (const std::exception&) {
    // Up to the limit the datasets are remembered all the same.
  }
  // Closed so that the upgrade, which works through a session of its own, does not meet tables
  // held open here.
  FHost.DbPrimary().SetConnected(false);
  const std::string folder = DatabaseFolderOf(markerPath);
  // Stays set until the datasets are open again, as their opening connects and would otherwise
  // call for another upgrade.
  FUpgrading = true;
  try {
    CreateTables(folder, false);
    TdmodCheckDatabase::UpgradeStructure(folder, oldVersion, CurrentDatabaseVersion, FHost.Clock());
    // The new version is recorded before the datasets reopen, so that their connect finds it.
    WriteDatabaseMarker(markerPath, CurrentDatabaseVersion, FHost.Clock());
  } catch (...) {
    // After a failure too the datasets reopen while the flag is set: the marker may still record
    // the old version, and without the flag this connect would start the upgrade over.
    RestoreDatabaseState();
    FUpgrading = false;
    throw;
  }
  RestoreDatabaseState();
  FUpgrading = false;
  if (!quiet) FHost.Shell().ShowMessage(TMessageKind::Information, "Database has been successfully upgraded");
}

}  // namespace tvdata
