/*
 * Implements the component that wraps one engine session and keeps its settings in its own fields,
 * so they can be set before an engine session exists and are given to each new one. SetActive
 * leads to Activate, which starts the engine and the default session, creates the engine session,
 * copies the fields into it and, for a remote session, connects and logs in. Deactivate undoes
 * this, databases first. While active, the engine calls back through handlers that capture the
 * component and forward to its events or to the process-wide prompts. OpenDatabase and
 * CloseDatabase share databases by name through a use count. FHandle is the single test for being
 * active, and the list of bound databases is shared with the database component.
 */
#include "dbaccess/session_component.h"

#include <algorithm>
#include <atomic>

#include "dbaccess/database_component.h"
#include "dbaccess/engine_session.h"
#include "dbaccess/key_settings.h"
#include "dbaccess/messages.h"
#include "engine/storage/directory.h"
#include "engine/storage/remote_session.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"

namespace dezivadb {

namespace {

// A plain pointer that owns nothing. The session's destructor resets it, so it does not outlive
// the session it names.
TDEZIVASession* defaultSession = nullptr;
// Makes engine session names distinct, also across components activated on different threads. It
// is not reset when a session closes.
std::atomic<uint32_t> engineSessionNumber{0};

// A function-local static is built on first use, so a prompt can be installed during static
// initialisation of other code, whatever the order.
TPasswordPrompt& PasswordPrompt() {
  static TPasswordPrompt prompt;
  return prompt;
}

TRemoteLoginPrompt& RemoteLoginPrompt() {
  static TRemoteLoginPrompt prompt;
  return prompt;
}

// Runs at the end of a scope, also when it is left by an exception.
template <class F>
class TFinally {
 public:
  explicit TFinally(F f) : FF(std::move(f)) {}
  ~TFinally() { FF(); }
  // Not copyable, because the destructor of a copy would run the action a second time.
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F FF;
};

}  // namespace

void SetPasswordPrompt(TPasswordPrompt prompt) {
  PasswordPrompt() = std::move(prompt);
}

void SetRemoteLoginPrompt(TRemoteLoginPrompt prompt) {
  RemoteLoginPrompt() = std::move(prompt);
}

TDEZIVASession* DefaultSession() {
  return defaultSession;
}

void SetDefaultSession(TDEZIVASession* session) {
  defaultSession = session;
}

// ---- construction

namespace {

// The owner, after refusing a second auto-session on it (before the session joins the owner).
tvds::TComponent* CheckedOwner(tvds::TComponent* owner) {
  // This runs as the argument of the base constructor. An error here leaves no component behind,
  // and the new session cannot find itself among the owner's components.
  if (owner) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TDEZIVASession*>(owner->Components(i));
      if (other && other->AutoSessionName()) tvds::DatabaseError(msg::AutoSessionExists);
    }
  }
  return owner;
}

}  // namespace

TDEZIVASession::TDEZIVASession(tvds::TComponent* owner) : tvds::TComponent(CheckedOwner(owner)) {
  FRemoteEncryptionPassword = DefaultKeySettings().RemoteEncryptionPassword;
  RequireEngine().AddSession(this);
}

TDEZIVASession::~TDEZIVASession() {
  MarkDestroying();
  try {
    if (Active()) Deactivate();  // also while loading, where SetActive would only remember
  } catch (...) {
    // A destructor must not throw; the engine session is freed below in any case.
  }
  // Still set only when Deactivate failed before it cleared the pointers. It is nullptr for an
  // attached session, whose engine session belongs to someone else.
  if (FEngineSession) {
    if (TDEZIVAEngine* engine = EngineComponent()) engine->FreeSession(FEngineSession);
    FEngineSession = nullptr;
    FHandle = nullptr;
  }
  // Must come before the databases are told, since they look for the default session and must not
  // be sent back to this one.
  if (defaultSession == this) defaultSession = nullptr;
  // The databases still bound move to the default session (they do not go with this one).
  std::vector<TDEZIVADatabase*> bound = std::move(FDatabases);
  // The loop below walks a local list, so a database that calls RemoveDatabase meanwhile cannot
  // disturb the iteration.
  FDatabases.clear();
  for (TDEZIVADatabase* database : bound) database->SessionGone(this);
  if (FAutoSessionName && EngineComponent()) EngineComponent()->FreeSessionNumber(FAutoSessionNumber);
  if (TDEZIVAEngine* engine = EngineComponent()) engine->RemoveSession(this);
}

std::string TDEZIVASession::EngineVersion() const {
  return msg::EngineVersionText;
}

deziva::TDataSession& TDEZIVASession::Handle() const {
  CheckActive();
  return *FHandle;
}

void TDEZIVASession::CheckActive() const {
  if (!FHandle) tvds::DatabaseError(msg::SessionInactive, this);
}

void TDEZIVASession::CheckInactive() const {
  if (FHandle) tvds::DatabaseError(msg::SessionActive, this);
}

// ---- Active

void TDEZIVASession::SetActive(bool value) {
  // During loading the other properties may not have arrived yet, so the value is only remembered
  // and Loaded acts on it.
  if (Loading()) {
    FStreamedActive = value;
    return;
  }
  if (value == Active()) return;
  if (value)
    Activate();
  else
    Deactivate();
}

void TDEZIVASession::Loaded() {
  // The base call comes first because SetActive keeps only remembering the value for as long as
  // Loading() is true.
  tvds::TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

// Moves the session from inactive to active. The checks and the startup event come before anything
// is created, so an error there has no engine session to undo. From the creation on, the catch
// block does the undoing.
void TDEZIVASession::Activate() {
  TDEZIVAEngine& engine = RequireEngine();
  if (engine.EngineType() == TEngineType::etServer && FSessionType == TSessionType::stRemote)
    tvds::DatabaseError(msg::RemoteOnServer, this);
  if (FSessionType == TSessionType::stRemote && FRemoteEncryption && FRemoteEncryptionPassword.empty())
    tvds::DatabaseError(msg::EncryptionPasswordMissing, this);
  engine.SetActive(true);
  // The event runs before the name check, so a handler may still supply the session name.
  if (OnStartup) OnStartup(*this);
  if (FSessionName.empty()) tvds::DatabaseError(msg::SessionNameMissing, this);
  // The default session is activated first. When this is the default session itself, the second
  // test ends the recursion.
  if (defaultSession && defaultSession != this) defaultSession->SetActive(true);
  if (Active()) return;  // an event activated us meanwhile

  // The number is raised before use: a session named "Main" becomes "Main_1", and after closing
  // and reopening "Main_2" if no other session was activated in between.
  FEngineSession = &engine.CreateSession(FSessionName + "_" + std::to_string(++engineSessionNumber));
  FHandle = &FEngineSession->Session;
  try {
    deziva::TDataSession& s = *FHandle;
    s.SetPrivateDir(FPrivateDir);
    s.SetStrictChangeDetection(FStrictChangeDetection);
    s.SetForceBufferFlush(FForceBufferFlush);
    s.SetLockRetryCount(FLockRetryCount);
    s.SetLockWaitTime(static_cast<int16_t>(FLockWaitTime));
    s.SetLockProtocol(FLockProtocol == TLockProtocol::lpPessimistic ? deziva::lpPessimistic
                                                                    : deziva::lpOptimistic);
    s.SetProgressSteps(FProgressSteps);
    s.SetPasswordHandler([this](deziva::TDataSession&) { return AskPassword(); });
    s.SetDirectAccess(true);
    if (FSessionType == TSessionType::stLocal) {
      s.SetRemote(false);
    } else {
      deziva::TRemoteSession& remote = s.Remote();
      remote.SetRemoteEncryption(FRemoteEncryption);
      remote.SetRemoteEncryptionPassword(FRemoteEncryptionPassword);
      remote.RemoteCompression = FRemoteCompression;
      remote.RemoteHost = FRemoteHost;
      remote.RemoteAddress = FRemoteAddress;
      remote.RemotePort = static_cast<uint32_t>(FRemotePort);
      remote.RemoteService = FRemoteService;
      remote.RemoteTrace = FRemoteTrace;
      remote.RemoteUser = FRemoteUser;
      remote.RemotePassword = FRemotePassword;
      remote.SetRemoteTimeout(FRemoteTimeout);
      remote.SetRemotePing(FRemotePing);
      remote.SetRemotePingInterval(FRemotePingInterval);
      // The session is marked remote only after its connection data is in place. Deactivate logs
      // out only a session marked remote, so a failure before this line skips the logout.
      s.SetRemote(true);
      remote.Connect();
      // Installed after Connect, so the component's progress, trace and timeout events begin with
      // the login, not with the connecting.
      InstallRemoteHandlers(remote);
      // Tested after connecting but before the login goes out. A handler that raises here stops
      // the login, and the catch block closes the session.
      if (!FRemoteEncryption && remote.UsesDefaultEncryptionPassword() && OnSecurityWarning)
        OnSecurityWarning(*this,
                          "The login to the database server is sent under the built-in default key on an "
                          "unencrypted connection; set an encryption password and turn on encryption");
      {
        // The login handler is in place only during Login. The guard is created first, so the
        // handler is also removed when Login raises.
        TFinally dropLogin([&remote] { remote.SetRemoteLoginHandler(nullptr); });
        remote.SetRemoteLoginHandler(
            [this](std::string& user, std::string& password) { return AskRemoteLogin(user, password); });
        remote.Login();
      }
      // The engine keeps what the login used; the component forgets nothing it was given.
      remote.SendSessionParams();
    }
  } catch (...) {
    // Frees the engine session and clears the pointers, so Active() is false when the caller sees
    // the error. OnShutdown runs on this path too.
    Deactivate();
    throw;
  }
}

// Goes through the normal setters, which compare before they check the state. An active session
// therefore raises at the first setting that differs, and not at all when every setting already
// matches.
void TDEZIVASession::CopyConnection(const TDEZIVASession& other) {
  if (&other == this) return;
  std::string user = other.FRemoteUser;
  std::string password = other.FRemotePassword;
  // The component's own fields lack what a login prompt supplied, so for an active remote session
  // the engine's values take precedence.
  if (other.FHandle && other.FHandle->IsRemote()) {
    // The engine keeps what the login used, a prompt's answer included.
    const deziva::TRemoteSession& remote = other.FHandle->Remote();
    user = remote.RemoteUser;
    password = remote.RemotePassword;
  }
  SetSessionType(other.FSessionType);
  SetRemoteEncryption(other.FRemoteEncryption);
  SetRemoteEncryptionPassword(other.FRemoteEncryptionPassword);
  SetRemoteHost(other.FRemoteHost);
  SetRemoteAddress(other.FRemoteAddress);
  SetRemotePort(other.FRemotePort);
  SetRemoteService(other.FRemoteService);
  SetRemoteUser(user);
  SetRemotePassword(password);
  // Overwrites the local copy, which must wait until the setter has stored the text.
  std::fill(password.begin(), password.end(), '\0');
}

// Closes the databases while the engine session still exists, then releases that session. It also
// serves as the clean-up for a failed activation and runs from the destructor.
void TDEZIVASession::Deactivate() {
  for (size_t i = FDatabases.size(); i-- > 0;) {
    // Closing a database can change the list under the loop. With three databases, i starts at 2;
    // if closing that one also removes the other two, i is 1 and then 0 with size 0, and both are
    // skipped.
    if (i >= FDatabases.size()) continue;  // an event removed more than one
    TDEZIVADatabase* database = FDatabases[i];
    // A temporary database already in its destructor is only closed, because deleting it here
    // would destroy it twice.
    if (database->FTemporary && !database->Destroying())
      delete database;  // leaves the list in its destructor
    else
      database->Close();
  }
  if (FHandle && !FAttached) {
    if (FHandle->IsRemote()) {
      deziva::TRemoteSession& remote = FHandle->Remote();
      remote.Logout();
      // The handlers capture this component, so they are taken off before the engine session is
      // released, but after the logout so that its traffic is still reported.
      RemoveRemoteHandlers(remote);
    }
    if (TDEZIVAEngine* engine = EngineComponent()) engine->FreeSession(FEngineSession);
  }
  FEngineSession = nullptr;
  FHandle = nullptr;
  FAttached = false;
  // Runs last, so the handler sees an inactive session. It runs for an attached session as well.
  if (OnShutdown) OnShutdown(*this);
}

// Each handler looks up its event when called, so an event assigned or cleared while the session
// is active takes effect without installing the handlers again.
void TDEZIVASession::InstallRemoteHandlers(deziva::TRemoteSession& remote) {
  remote.SetRemoteSendProgressHandler([this](uint64_t bytes, uint16_t percent) {
    if (OnRemoteSendProgress) OnRemoteSendProgress(*this, bytes, percent);
  });
  remote.SetRemoteReceiveProgressHandler([this](uint64_t bytes, uint16_t percent) {
    if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(*this, bytes, percent);
  });
  remote.SetRemoteTraceHandler([this](const deziva::TTraceRecord& record) {
    if (OnRemoteTrace) OnRemoteTrace(*this, record);
  });
  remote.SetRemoteTimeoutHandler([this] {
    // With no event assigned the answer stays false: do not stay connected.
    bool stay = false;
    if (OnRemoteTimeout) OnRemoteTimeout(*this, stay);
    return stay;
  });
  remote.SetRemoteReconnectHandler([this](bool& continueOn, bool& stopAsking) {
    // With no event assigned, both flags keep the values the engine passed in.
    if (OnRemoteReconnect) OnRemoteReconnect(*this, continueOn, stopAsking);
  });
  remote.SetProcedureProgressHandler([this](const std::string& status, uint16_t percent, bool& abort) {
    if (OnRemoteProcedureProgress) OnRemoteProcedureProgress(*this, status, percent, abort);
  });
}

void TDEZIVASession::RemoveRemoteHandlers(deziva::TRemoteSession& remote) {
  remote.SetRemoteSendProgressHandler(nullptr);
  remote.SetRemoteReceiveProgressHandler(nullptr);
  remote.SetRemoteTraceHandler(nullptr);
  remote.SetRemoteTimeoutHandler(nullptr);
  remote.SetRemoteReconnectHandler(nullptr);
  remote.SetProcedureProgressHandler(nullptr);
  remote.SetRemoteLoginHandler(nullptr);
}

// ---- the engine's requests

bool TDEZIVASession::AskPassword() {
  if (OnPassword) {
    bool continueOn = false;
    OnPassword(*this, continueOn);
    return continueOn;
  }
  // On a server engine the interactive prompt is skipped, so a missing password is simply refused.
  // Only the event can answer there.
  if (TDEZIVAEngine* engine = EngineComponent(); engine && engine->EngineType() == TEngineType::etServer)
    return false;
  if (PasswordPrompt()) return PasswordPrompt()(*this);
  return false;
}

// Fills in the login texts for the engine, from the event if there is one, otherwise from the
// prompt, otherwise refusing. It needs no server test as in AskPassword, because Activate refuses
// remote sessions on a server engine.
bool TDEZIVASession::AskRemoteLogin(std::string& user, std::string& password) {
  std::string newUser = user;
  std::string newPassword = password;
  bool continueOn = true;
  {
    // The texts go back to the engine also when the handler raises.
    TFinally copyBack([&] {
      user = newUser;
      password = newPassword;
      // The working copy is overwritten only after its text has been handed to the engine's
      // string.
      std::fill(newPassword.begin(), newPassword.end(), '\0');
    });
    if (OnRemoteLogin)
      OnRemoteLogin(*this, newUser, newPassword, continueOn);
    else if (RemoteLoginPrompt())
      continueOn = RemoteLoginPrompt()(*this, newUser, newPassword);
    else
      continueOn = false;
  }
  // A text the engine would cut would fail the login for no visible reason: say so instead.
  if (continueOn && (user.size() > 255 || password.size() > 255))
    tvds::DatabaseError(msg::LoginTooLong, this);
  return continueOn;
}

// ---- names

void TDEZIVASession::SetSessionName(const std::string& value) {
  // Comes before the checks, so setting the same name again is harmless even on an active or
  // auto-named session.
  if (value == FSessionName) return;
  // An auto-session's name can be changed only by MakeAutoSessionName, which raises the flag for
  // the duration of its own call.
  if (FAutoSessionName && !FMakingAutoName) tvds::DatabaseError(msg::AutoSessionActive, this);
  CheckInactive();
  // An empty name is accepted here without a lookup, but Activate refuses it unless OnStartup
  // supplies one.
  if (!value.empty()) {
    TDEZIVASession* other = RequireEngine().FindSession(value);
    if (other && other != this) tvds::DatabaseErrorFmt(msg::SessionNameExists, value, this);
  }
  FSessionName = value;
}

void TDEZIVASession::CheckAutoSessionOwner(tvds::TComponent* owner, bool inSetter) const {
  if (!owner) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TDEZIVASession*>(owner->Components(i));
    if (!other || other == this) continue;
    // From the setter any other session on the owner is refused, auto-named or not, because the
    // automatic name is pushed to all of the owner's databases.
    if (inSetter) tvds::DatabaseError(msg::AutoSessionOnly, this);
    if (other->AutoSessionName()) tvds::DatabaseError(msg::AutoSessionExists, this);
  }
}

void TDEZIVASession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactive();
    CheckAutoSessionOwner(Owner(), true);
    // The number is reserved before the name is built from it and returned to the engine when the
    // option is turned off or the session is destroyed.
    FAutoSessionNumber = RequireEngine().AllocSessionNumber();
    FAutoSessionName = true;
    MakeAutoSessionName();
  } else {
    RequireEngine().FreeSessionNumber(FAutoSessionNumber);
    // -1 marks that no number is held. The session name itself stays as it was last generated.
    FAutoSessionNumber = -1;
    FAutoSessionName = false;
  }
}

void TDEZIVASession::MakeAutoSessionName() {
  FMakingAutoName = true;
  // Lowers the flag on every exit; if it stayed up after an error, outside callers could rename
  // the auto-session.
  TFinally done([this] { FMakingAutoName = false; });
  // Numbers are shown one higher than allocated: a component named "Session" with number 0 gets
  // "Session_1".
  SetSessionName(Name() + "_" + std::to_string(FAutoSessionNumber + 1));
  if (tvds::TComponent* owner = Owner()) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* database = dynamic_cast<TDEZIVADatabase*>(owner->Components(i));
      // Databases already naming this session, apart from case, are left alone, which avoids a
      // needless change of their session.
      if (database && !tvds::SameText(database->SessionName(), FSessionName))
        database->SetSessionName(FSessionName);
    }
  }
}

void TDEZIVASession::SetName(const std::string& name) {
  // The base call comes first because the automatic name is built from Name().
  tvds::TComponent::SetName(name);
  if (FAutoSessionName) MakeAutoSessionName();
}

// ---- local settings

void TDEZIVASession::SetPrivateDir(const std::string& value) {
  if (value == FPrivateDir) return;
  FPrivateDir = value;
  ToEngine([&](deziva::TDataSession& s) { s.SetPrivateDir(value); });
}

void TDEZIVASession::SetProgressSteps(uint16_t value) {
  if (value == FProgressSteps || value > 100) return;
  FProgressSteps = value;
  ToEngine([&](deziva::TDataSession& s) { s.SetProgressSteps(value); });
}

void TDEZIVASession::SetLockRetryCount(uint8_t value) {
  if (value == FLockRetryCount) return;
  FLockRetryCount = value;
  ToEngine([&](deziva::TDataSession& s) { s.SetLockRetryCount(value); });
}

void TDEZIVASession::SetLockWaitTime(uint16_t value) {
  if (value == FLockWaitTime) return;
  FLockWaitTime = value;
  ToEngine([&](deziva::TDataSession& s) { s.SetLockWaitTime(static_cast<int16_t>(value)); });
}

void TDEZIVASession::SetLockProtocol(TLockProtocol value) {
  if (value == FLockProtocol) return;
  FLockProtocol = value;
  ToEngine([&](deziva::TDataSession& s) {
    // The component and the engine have separate enums. Activate and AttachEngineSession map them
    // too, so a new protocol needs changes in all three places.
    s.SetLockProtocol(value == TLockProtocol::lpPessimistic ? deziva::lpPessimistic : deziva::lpOptimistic);
  });
}

void TDEZIVASession::SetForceBufferFlush(bool value) {
  if (value == FForceBufferFlush) return;
  FForceBufferFlush = value;
  ToEngine([&](deziva::TDataSession& s) { s.SetForceBufferFlush(value); });
}

void TDEZIVASession::SetStrictChangeDetection(bool value) {
  if (value == FStrictChangeDetection) return;
  FStrictChangeDetection = value;
  ToEngine([&](deziva::TDataSession& s) { s.SetStrictChangeDetection(value); });
}

void TDEZIVASession::SetRemoteCompression(uint8_t value) {
  if (value == FRemoteCompression) return;
  FRemoteCompression = value;
  ToEngine([&](deziva::TDataSession& s) { s.Remote().RemoteCompression = value; });
}

void TDEZIVASession::SetRemoteTrace(bool value) {
  if (value == FRemoteTrace) return;
  FRemoteTrace = value;
  ToEngine([&](deziva::TDataSession& s) { s.Remote().RemoteTrace = value; });
}

void TDEZIVASession::SetRemoteTimeout(uint16_t value) {
  // Raised to the minimum before the comparison, so the field holds the value in force: setting 10
  // stores 60, and setting 20 afterwards changes nothing.
  value = std::max<uint16_t>(value, 60);
  if (value == FRemoteTimeout) return;
  FRemoteTimeout = value;
  ToEngine([&](deziva::TDataSession& s) { s.Remote().SetRemoteTimeout(value); });
}

void TDEZIVASession::SetRemotePing(bool value) {
  if (value == FRemotePing) return;
  FRemotePing = value;
  ToEngine([&](deziva::TDataSession& s) { s.Remote().SetRemotePing(value); });
}

void TDEZIVASession::SetRemotePingInterval(uint16_t value) {
  // Same order as in SetRemoteTimeout: 5 becomes 30 and is then compared with the stored value.
  value = std::max<uint16_t>(value, 30);
  if (value == FRemotePingInterval) return;
  FRemotePingInterval = value;
  ToEngine([&](deziva::TDataSession& s) { s.Remote().SetRemotePingInterval(value); });
}

// ---- passwords

void TDEZIVASession::AddPassword(const std::string& password) {
  // The check must precede the use of FHandle, which is nullptr while inactive. The component
  // keeps no copy of these passwords; they go straight to the engine session.
  CheckActive();
  FHandle->AddPassword(password);
}

void TDEZIVASession::RemovePassword(const std::string& password) {
  CheckActive();
  FHandle->RemovePassword(password);
}

void TDEZIVASession::RemoveAllPasswords() {
  CheckActive();
  FHandle->RemoveAllPasswords();
}

// ---- databases

void TDEZIVASession::GetTableNames(const std::string& databaseName, tvds::TStringList& list) {
  list.BeginUpdate();
  TFinally endUpdate([&list] { list.EndUpdate(); });
  // Cleared before opening, so a failure to open leaves an empty list and not the names of an
  // earlier database.
  list.Clear();
  TDEZIVADatabase& database = OpenDatabase(databaseName);
  // Created only after a successful open, so it gives back exactly the use counted there. It runs
  // before endUpdate, since locals are destroyed in reverse order.
  TFinally close([&] { CloseDatabase(&database); });
  if (database.Handle()) {
    std::vector<std::string> names = database.Handle()->GetTableNames();
    for (const std::string& name : names) list.Add(name);
  }
}

void TDEZIVASession::AddDatabase(TDEZIVADatabase* database) {
  // Each database is listed once, so Deactivate and the destructor do not handle the same pointer
  // twice.
  if (std::find(FDatabases.begin(), FDatabases.end(), database) == FDatabases.end())
    FDatabases.push_back(database);
}

void TDEZIVASession::RemoveDatabase(TDEZIVADatabase* database) {
  // Removing a database that is not in the list does nothing.
  FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
}

namespace {

bool IsFolderPath(const std::string& name) {
  return deziva::IsPathName(name) && !deziva::IsMemoryDatabaseName(name);
}

bool SameDatabaseName(const std::string& a, const std::string& b) {
  // The name searched for decides the rule, not the database's own name. For paths, slash style
  // and trailing separators do not matter: "/data/Sales/" matches "/data/Sales" but not
  // "/data/sales". As plain names, "SALES" and "sales" match.
  if (IsFolderPath(b)) {
    // Folders on Linux differ by case: two paths name one database only when they are equal.
    return deziva::TrimTrailingBackslashes(deziva::SlashesToBackslashes(a)) ==
           deziva::TrimTrailingBackslashes(deziva::SlashesToBackslashes(b));
  }
  return tvds::SameText(a, b);
}

}  // namespace

TDEZIVADatabase* TDEZIVASession::FindDatabase(const std::string& name) const {
  for (TDEZIVADatabase* database : FDatabases)
    if (SameDatabaseName(database->DatabaseName(), name)) return database;
  return nullptr;
}

TDEZIVADatabase* TDEZIVASession::FindNamedDatabase(const std::string& name) const {
  for (TDEZIVADatabase* database : FDatabases)
    if ((!database->Name().empty() || database->Temporary()) &&
        SameDatabaseName(database->DatabaseName(), name))
      return database;
  return nullptr;
}

// Returns an open database with one more use counted; each call needs a matching CloseDatabase.
// Since the lookup comes first, a second call with the same name shares the database already
// bound.
TDEZIVADatabase& TDEZIVASession::OpenDatabase(const std::string& name) {
  SetActive(true);
  TDEZIVADatabase* database = FindDatabase(name);
  std::unique_ptr<TDEZIVADatabase> created;
  if (!database) {
    created = std::make_unique<TDEZIVADatabase>(this);
    database = created.get();
    database->FTemporary = true;
    database->SetDatabaseName(name);
    // On a remote session the name is one the server knows, even if it looks like a path. A local
    // name that is no folder path sets neither property.
    if (FHandle->IsRemote())
      database->SetRemoteDatabase(name);
    else if (IsFolderPath(name))
      database->SetDirectory(name);
    // Copied once, at creation. A later SetKeepConnections does not reach temporary databases that
    // already exist.
    database->SetKeepConnection(FKeepConnections);
  }
  database->Open();  // a failure frees the database made here (created)
  // Counted only after Open succeeded, so a failed open leaves nothing for the caller to give
  // back.
  ++database->FUseCount;
  created.release();  // owned by this session from now on
  return *database;
}

void TDEZIVASession::CloseDatabase(TDEZIVADatabase* database) {
  if (!database) return;
  // The test keeps an extra close from taking the count below zero. After two opens, the first
  // close leaves 1 and returns below; the second reaches 0 and goes on.
  if (database->FUseCount > 0) --database->FUseCount;
  // A database that keeps its connection stays open at a count of 0, so the next OpenDatabase can
  // reuse it. One that is already disconnecting is not closed again.
  if (database->FUseCount > 0 || database->KeepConnection() || database->FDisconnecting) return;
  if (database->FTemporary) {
    if (!database->Destroying()) delete database;
  } else {
    database->Close();
  }
}

void TDEZIVASession::AttachEngineSession(deziva::TDataSession& session) {
  FHandle = &session;
  // nullptr together with FAttached tells Deactivate and the destructor that this engine session
  // is not theirs to free.
  FEngineSession = nullptr;
  FAttached = true;
  // Written to the field directly, because SetSessionName would raise now that FHandle is set. The
  // engine session is the source here, so nothing is sent back to it.
  FSessionName = session.SessionName;
  FPrivateDir = session.GetPrivateDir();
  FStrictChangeDetection = session.GetStrictChangeDetection();
  FForceBufferFlush = session.GetForceBufferFlush();
  FLockRetryCount = session.GetLockRetryCount();
  FLockWaitTime = static_cast<uint16_t>(session.GetLockWaitTime());
  FLockProtocol = session.GetLockProtocol() == deziva::lpPessimistic ? TLockProtocol::lpPessimistic
                                                                     : TLockProtocol::lpOptimistic;
  FProgressSteps = session.GetProgressSteps();
  // Password requests of the wrapped session now reach this component's event or prompt, as they
  // do for a session made by Activate.
  session.SetPasswordHandler([this](deziva::TDataSession&) { return AskPassword(); });
}

bool TDEZIVASession::RemoteEncryptionPasswordIsDefault() const {
  return FRemoteEncryptionPassword == deziva::DefaultRemoteEncryptionPassword;
}

}  // namespace dezivadb
