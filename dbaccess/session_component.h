#pragma once
// TDEZIVASession: the component that owns one engine session (deziva::TDataSession), local or
// remote. It carries the session's settings, its table passwords (through the engine session), the
// database components bound to it, and the events through which the engine asks for passwords and
// remote login data.
//
// States: inactive (no engine session) --Active true--> active (engine session made; a remote one
// connected and logged in) --Active false--> inactive. Activation starts the engine and the
// default session first; a failure after the engine session exists deactivates again before the
// error propagates, so no engine session is left behind. Deactivation frees the temporary
// databases and closes the others (last first), logs a remote session out and frees the engine
// session. An attached session (wrapping an engine session made elsewhere) only forgets it.
//
// Settings: local settings (PrivateDir .. RemotePingInterval in the list below) go to an active
// engine session at once; connection settings (SessionType, RemoteEncryption and its password,
// host, address, port, service, user, password) raise "Cannot perform this operation on an active
// session" when changed while active. Every setter does nothing for an unchanged value.
//
// Secrets: RemotePassword and RemoteEncryptionPassword are never logged or shown; the trace
// event gets the engine's trace records, which hold no frame contents. An encrypted session with
// an empty encryption password is refused. The encryption password starts as
// DefaultKeySettings().RemoteEncryptionPassword.
//
// Ownership: owned by its owner (or, with none, by the engine component, which frees every session
// when it goes). Not thread-safe; the engine serialises remote requests itself.
//
// Raises: EDatabaseError for misuse (messages.h); EDEZIVAEngineError for engine failures (11280
// when no connection can be made, 11287 for a refused login).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dbaccess/engine_component.h"
#include "platform/dataset/component.h"
#include "platform/dataset/string_list.h"

namespace deziva {
class TDataSession;
class TRemoteSession;
struct TTraceRecord;
}  // namespace deziva

namespace dezivadb {

class TDEZIVADatabase;

enum class TSessionType { stLocal, stRemote };
enum class TLockProtocol { lpPessimistic, lpOptimistic };

class TDEZIVASession;

// What the user interface installs in place of the platform's dialogs: a table password prompt
// (it adds passwords to the session and answers whether to retry) and a remote login prompt (it
// may edit both texts and answers whether to go on). Empty functions remove them.
using TPasswordPrompt = std::function<bool(TDEZIVASession& session)>;
using TRemoteLoginPrompt =
    std::function<bool(TDEZIVASession& session, std::string& user, std::string& password)>;
void SetPasswordPrompt(TPasswordPrompt prompt);
void SetRemoteLoginPrompt(TRemoteLoginPrompt prompt);

class TDEZIVASession : public tvds::TComponent {
 public:
  // Raises "This auto-session already exists" when the owner holds an auto-session.
  explicit TDEZIVASession(tvds::TComponent* owner = nullptr);
  ~TDEZIVASession() override;

  // ---- state
  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  void Loaded() override;
  std::string EngineVersion() const;
  // The engine session. REQUIRES: Active.
  deziva::TDataSession& Handle() const;
  bool Attached() const { return FAttached; }

  // ---- names
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  void SetName(const std::string& name) override;

  // ---- settings that need no engine session
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }

  // ---- local settings
  const std::string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const std::string& value);
  // Above 100 is ignored.
  uint16_t ProgressSteps() const { return FProgressSteps; }
  void SetProgressSteps(uint16_t value);
  uint8_t LockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(uint16_t value);
  TLockProtocol LockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol value);
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  uint8_t RemoteCompression() const { return FRemoteCompression; }
  void SetRemoteCompression(uint8_t value);
  bool RemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool value);
  // Below 60 becomes 60 (seconds).
  uint16_t RemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(uint16_t value);
  bool RemotePing() const { return FRemotePing; }
  void SetRemotePing(bool value);
  // Below 30 becomes 30 (seconds).
  uint16_t RemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(uint16_t value);

  // ---- connection settings (inactive only)
  TSessionType SessionType() const { return FSessionType; }
  void SetSessionType(TSessionType value) { SetConnection(FSessionType, value); }
  bool RemoteEncryption() const { return FRemoteEncryption; }
  void SetRemoteEncryption(bool value) { SetConnection(FRemoteEncryption, value); }
  // Write-only from outside: the text is never handed back (only whether it is the default key).
  void SetRemoteEncryptionPassword(const std::string& value) {
    SetConnection(FRemoteEncryptionPassword, value);
  }
  bool RemoteEncryptionPasswordIsDefault() const;
  const std::string& RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const std::string& value) { SetConnection(FRemoteHost, value); }
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const std::string& value) { SetConnection(FRemoteAddress, value); }
  int32_t RemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t value) { SetConnection(FRemotePort, value); }
  const std::string& RemoteService() const { return FRemoteService; }
  void SetRemoteService(const std::string& value) { SetConnection(FRemoteService, value); }
  const std::string& RemoteUser() const { return FRemoteUser; }
  void SetRemoteUser(const std::string& value) { SetConnection(FRemoteUser, value); }
  void SetRemotePassword(const std::string& value) { SetConnection(FRemotePassword, value); }
  // Takes the other session's connection in one call, its secrets included, without handing them
  // out: session type, remote host, address, port and service, remote encryption with its
  // password, user and password (those the other's remote login used when it is logged in, so
  // that what a login prompt gave is copied too). REQUIRES: inactive (raises as the setters do).
  void CopyConnection(const TDEZIVASession& other);

  // ---- passwords (REQUIRE Active: "Cannot perform this operation on an inactive session")
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();

  // ---- databases
  // The database names of the database (a temporary one is opened and closed for it).
  void GetTableNames(const std::string& databaseName, tvds::TStringList& list);
  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TDEZIVADatabase* Databases(int index) const { return FDatabases.at(static_cast<size_t>(index)); }
  void AddDatabase(TDEZIVADatabase* database);
  void RemoveDatabase(TDEZIVADatabase* database);
  // The first bound database of that name: folder paths compare exactly (as the file system does),
  // other names without case. nullptr when none.
  TDEZIVADatabase* FindDatabase(const std::string& name) const;
  // The same among databases that have a name or are temporary.
  TDEZIVADatabase* FindNamedDatabase(const std::string& name) const;
  // Activates the session, finds the database or makes a temporary one (owned by the session),
  // opens it and counts one use. A database made here is freed again when opening fails.
  TDEZIVADatabase& OpenDatabase(const std::string& name);
  // One use less; unused and not keeping its connection, a temporary database is freed and any
  // other closed.
  void CloseDatabase(TDEZIVADatabase* database);

  // Wraps an engine session made elsewhere (event dispatchers): reads its settings back.
  void AttachEngineSession(deziva::TDataSession& session);

  // ---- events (Sender is this session)
  std::function<void(TDEZIVASession&)> OnStartup, OnShutdown;
  // The engine needs a table password the session lacks; set Continue to retry.
  std::function<void(TDEZIVASession&, bool& continueOn)> OnPassword;
  // The remote login lacks a user name or password (Continue is true on entry).
  std::function<void(TDEZIVASession&, std::string& user, std::string& password, bool& continueOn)>
      OnRemoteLogin;
  std::function<void(TDEZIVASession&, bool& stayConnected)> OnRemoteTimeout;
  std::function<void(TDEZIVASession&, uint64_t bytes, uint16_t percent)> OnRemoteSendProgress,
      OnRemoteReceiveProgress;
  std::function<void(TDEZIVASession&, const deziva::TTraceRecord&)> OnRemoteTrace;
  std::function<void(TDEZIVASession&, bool& continueOn, bool& stopAsking)> OnRemoteReconnect;
  std::function<void(TDEZIVASession&, const std::string& status, uint16_t percent, bool& abort)>
      OnRemoteProcedureProgress;
  // A remote login is about to go out under the published default key without an encrypted
  // connection: anyone who sees the traffic can read the password. The text says so.
  std::function<void(TDEZIVASession&, const std::string& warning)> OnSecurityWarning;

  // The engine's requests (public for the engine's handlers and tests).
  bool AskPassword();
  bool AskRemoteLogin(std::string& user, std::string& password);

  std::string ClassName() const override { return "TDEZIVASession"; }

 private:
  friend class TDEZIVADatabase;
  void Activate();
  void Deactivate();
  void CheckActive() const;
  void CheckInactive() const;
  void CheckAutoSessionOwner(tvds::TComponent* owner, bool inSetter) const;
  void MakeAutoSessionName();
  void InstallRemoteHandlers(deziva::TRemoteSession& remote);
  void RemoveRemoteHandlers(deziva::TRemoteSession& remote);
  template <class T>
  void SetConnection(T& field, const T& value) {
    if (field == value) return;
    if (Active()) CheckInactive();
    field = value;
  }
  // Runs `apply` on the engine session when active.
  template <class F>
  void ToEngine(F apply) {
    if (FHandle) apply(*FHandle);
  }

  deziva::TDataSession* FHandle = nullptr;
  TEngineSession* FEngineSession = nullptr;  // what we made; nullptr when attached
  bool FAttached = false;
  std::vector<TDEZIVADatabase*> FDatabases;
  int FAutoSessionNumber = -1;
  bool FMakingAutoName = false;
  bool FStreamedActive = false;

  std::string FSessionName;
  bool FAutoSessionName = false;
  bool FKeepConnections = true;
  std::string FPrivateDir;
  uint16_t FProgressSteps = 20;
  uint8_t FLockRetryCount = 15;
  uint16_t FLockWaitTime = 100;
  TLockProtocol FLockProtocol = TLockProtocol::lpPessimistic;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  TSessionType FSessionType = TSessionType::stLocal;
  bool FRemoteEncryption = false;
  std::string FRemoteEncryptionPassword;
  uint8_t FRemoteCompression = 0;
  std::string FRemoteHost;
  std::string FRemoteAddress = "127.0.0.1";
  int32_t FRemotePort = 12005;
  std::string FRemoteService;
  bool FRemoteTrace = false;
  std::string FRemoteUser;
  std::string FRemotePassword;
  uint16_t FRemoteTimeout = 300;
  bool FRemotePing = false;
  uint16_t FRemotePingInterval = 60;
};

// Makes the session the default one (the component layer's "Default").
void SetDefaultSession(TDEZIVASession* session);

}  // namespace dezivadb
