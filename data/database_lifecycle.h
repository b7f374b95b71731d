#pragma once
// TDatabaseLifecycle: which database the data module's connection DbPrimary opens and how. It
// keeps the current database string (data/database_string.h), decides before every connect
// between a server, a local folder (upgraded first when its marker says so), the sample database
// of a first start and the create-or-open dialog, creates new databases, switches between
// databases with the open datasets remembered and reopened, keeps the list of recent databases,
// asks for database passwords, and upgrades old databases.
//
// It works through TDatabaseLifecycleHost, which the data module implements (tests bring a small
// one): the connection, its session and the engine component, the datasets to remember, the
// notices, the settings file, the shell services, the clock, the shared timer, and the seams for
// what other parts of the data layer do (backup, restore, password, rent calculation,
// summaries, recovery of partial payments).
//
// Secrets: the last database password typed is kept in memory only (cleared when the object
// goes); it is never logged or written to any file.
//
// Failures: expected ones raise ENonLoggedException with the user's text; a cancelled dialog
// aborts silently (tvds::EAbort) or answers false. A failure while creating or opening a database
// from the menus returns to the previous database before it is raised again (a failure of that
// return is dropped so that the first one is the one reported).
//
// Owns nothing of the host; the host must outlive it. GUI thread only; not copyable.

#include <functional>
#include <string>
#include <vector>

#include "platform/ini/ini_file.h"

namespace tvds {
class TDataSet;
}
namespace dezivadb {
class TDEZIVADatabase;
class TDEZIVAEngine;
class TDEZIVASession;
}  // namespace dezivadb

namespace tvdata {

class TClock;
class TShellServices;
class TqrwSharedTimer;

class TDatabaseLifecycleHost {
 public:
  virtual ~TDatabaseLifecycleHost() = default;

  // DbPrimary, on the session SessionPrimary ("Default"), of the engine component DEZIVAEngine1.
  virtual dezivadb::TDEZIVADatabase& DbPrimary() = 0;
  virtual dezivadb::TDEZIVASession& SessionPrimary() = 0;
  virtual dezivadb::TDEZIVAEngine& Engine() = 0;
  // The data module's datasets in component order (SaveDatabaseState remembers the active ones).
  virtual std::vector<tvds::TDataSet*> DataSets() = 0;
  // OnDatabaseChange, fired after every switch of database.
  virtual void DoDatabaseChange() = 0;
  // Enables the action "Remove password".
  virtual void SetRemovePasswordEnabled(bool enabled) = 0;

  virtual tvini::TIniFile& Settings() = 0;  // the settings file
  virtual TShellServices& Shell() = 0;
  virtual const TClock& Clock() = 0;
  virtual TqrwSharedTimer& Timer() = 0;  // the shared timer of delayed calls
  // "Test" runs the upgrade without its dialog and message.
  virtual std::string ApplicationTitle() = 0;
  // The user's documents folder (DocumentsFolder() in the program).
  virtual std::string DocumentsFolder() = 0;

  // ---- seams filled by other parts of the data layer
  // The backup of the marker's database offered before its upgrade; raises
  // EUserCanceledException when the user cancels it.
  virtual void BackupDatabase(const std::string& markerPath) = 0;
  // "Restore a backup" of the create-or-open dialog; true when a database was restored and opened.
  virtual bool RestoreBackupAsNewDatabase() = 0;
  // Protects the new database of the marker with the password.
  virtual void SetDatabasePassword(const std::string& markerPath, const std::string& password) = 0;
  virtual void CalculateRents() = 0;
  // UpdateSummaries for all parents with all four summary kinds.
  virtual void UpdateAllSummaries() = 0;
  // Marks the allocations of live payments as not deleted and recalculates partial payments.
  virtual void RecoverPartialPayments() = 0;
};

// The engine component's settings of the program (signature, lock file, caches, extensions, lock
// waits and retries, read locks). They can be set only while the engine is stopped: an active
// engine whose settings differ is stopped first. The engine is left started.
void ApplyEngineSettings(dezivadb::TDEZIVAEngine& engine);

class TDatabaseLifecycle {
 public:
  static constexpr int RecentDatabaseCount = 10;
  static constexpr size_t MaxRememberedDataSets = 100;

  // Installs DbPrimaryBeforeConnect and DbPrimaryAfterConnect on the host's DbPrimary.
  explicit TDatabaseLifecycle(TDatabaseLifecycleHost& host);
  ~TDatabaseLifecycle();
  TDatabaseLifecycle(const TDatabaseLifecycle&) = delete;
  TDatabaseLifecycle& operator=(const TDatabaseLifecycle&) = delete;

  // ---- the database string
  std::string DefaultDatabaseFile();
  // Cached; read once from "Database Section"/"Current Database File" (default
  // DefaultDatabaseFile).
  std::string CurrentDatabaseFile();
  // The folder of a local current string with its trailing "/"; "" for a remote one.
  std::string DatabaseDirectory();
  bool CurrentIsMarkerFile();
  // Closes the connection (a second time when the first close fails) and makes s current.
  void SwitchCurrentDatabase(const std::string& s);

  // The marker's sales tax settings of the current database. A server's database reads the
  // defaults; its setters raise ENonLoggedException (it has no marker to keep them in).
  double SalesTaxDefault();
  std::string SalesTaxName();
  bool SalesTaxUsed();
  void SetDefaultTaxRate(double rate);
  void SetSalesTaxName(const std::string& name);
  void SetSalesTaxUsed(bool used);

  // ---- lifecycle
  // The program's start: the engine settings, then DbPrimary connected.
  void ConnectDatabase();
  void DbPrimaryBeforeConnect();
  void DbPrimaryAfterConnect();
  // The session's password event: GetDatabasePassword; the typed text is added to the session.
  void SessionPrimaryPassword(dezivadb::TDEZIVASession& session, bool& continueOn);
  // The session's login event for a server: the user kept (the account's name when none), the
  // password asked with GetDatabasePassword.
  void SessionPrimaryRemoteLogin(dezivadb::TDEZIVASession& session, std::string& user, std::string& password,
                                 bool& continueOn);
  // The password last typed at the prompt or given with SetLastPassword.
  const std::string& LastPassword() const { return FPassword; }
  void SetLastPassword(const std::string& password) { FPassword = password; }

  // Switches to the database s ("" aborts silently; neither an existing marker nor a server
  // raises "%s is not a valid database or does not exist."). Opening the current database again
  // while connected reconnects and reopens the remembered datasets.
  void OpenDatabase(const std::string& s);
  void AddToRecentDatabases(const std::string& s);
  // Raises "There are too many datasets for SaveDatabaseState" at 100 active datasets.
  void SaveDatabaseState();
  // Opens the remembered datasets; a failure of one is ignored.
  void RestoreDatabaseState();
  const std::vector<tvds::TDataSet*>& RememberedDataSets() const { return FRemembered; }

  // Builds a database folder: the tables (with the sample data or empty), the reserved rows, then
  // the marker, the password and the recent list. The marker is written only when all the rest
  // succeeded.
  void MakeDatabase(const std::string& markerPath, bool withSampleData, const std::string& password);
  bool CreateNewDatabase();
  bool OpenExistingDatabase();
  void ActionDatabaseCreateExecute() { CreateNewDatabase(); }
  void ActionDatabaseOpenExecute() { OpenExistingDatabase(); }
  void ActionOpenServerDatabaseExecute();
  // The start-up dialog loop; "Cancel" ends the application and aborts silently.
  void OpenOrCreateADatabase();

  // ---- upgrade
  // Whether an upgrade ran. Servers and databases at the current version are never upgraded.
  bool UpgradeIfNeeded(const std::string& s);
  // Cancelling aborts silently and changes nothing; a failed upgrade keeps the old version.
  void UpgradeDatabase(const std::string& markerPath);

  // Fired after every change of the recent list.
  std::function<void()> OnMRUChange;

 private:
  // The current marker; "" for a server's database (raising instead when it is to be written).
  std::string SalesTaxMarker(bool forWriting);
  void ConfigureRemote(const std::string& s);
  void ConfigureLocal();
  // Runs the switch; on failure opens `previous` again (its own failure dropped) and raises.
  void ReturningOnFailure(const std::string& previous, const std::function<void()>& action);
  int VersionToUpgradeFrom(const std::string& markerPath);

  TDatabaseLifecycleHost& FHost;
  std::string FCurrent;
  bool FCurrentRead = false;
  bool FUpgrading = false;
  std::string FPassword;
  std::vector<tvds::TDataSet*> FRemembered;
};

}  // namespace tvdata
