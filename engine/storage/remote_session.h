#pragma once
// TRemoteSession: the remote side of a TDataSession: one TCP connection to a database server, the
// request and response frames (remote_frame.h), the exchange with its call-backs and time-outs,
// connect, login, logout, reconnect and the keep-alive pings. The TDataSession owns it and asks it
// for every remote operation.
//
// States:
//   disconnected --Connect--> connecting --connect reply--> connected --Login--> logged in
//   logged in --Logout--> disconnected; any failed send or receive --> disconnected (still logged
//   in: the next operation reconnects through CheckConnection, asking the reconnect handler).
// Frames are in clear while connecting (from the socket's opening to the end of the connect or
// reconnect exchange).
//
// Resending: ExecuteRequest reconnects once and sends the finished request again when the send
// itself failed (the server cannot have run a frame it did not get whole), or, after the request
// went out and the connection dropped while waiting, only for requests that are safe to repeat
// (IsRepeatableRequest). For any other request it raises 11276 and the caller decides: an append,
// a delete or a commit is never run twice behind the caller's back. A refused time-out (silent
// abort) is never followed by a resend.
//
// Handlers (user code) are called only on the thread that owns the session, never on the ping
// thread: the ping thread never reconnects (a disconnected session skips its ping and the owner
// reconnects at its next operation) and raises no progress or trace reports.
//
// Secrets: the login password and the encryption password are never traced, logged or put into
// an error; the frame that carried the login block is wiped after sending. The login block is
// keyed by the encryption password, whose built-in default is public, and the protocol has no
// server authentication: use it on trusted networks only (UsesDefaultEncryptionPassword lets the
// access layer warn).
//
// Thread-safety: the owning thread and the ping thread; every exchange runs under the session
// lock (re-entrant: a password call-back may start a nested exchange). Handlers run with the
// session lock held by their own thread, so a ping waits for them.
//
// Raises: 11276 (connection lost), 11280 (cannot connect), 11287 (login refused or declined), the
// server's codes, 15001/15002 (frame coding), ESilentAbort (time-out or reconnect declined).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/storage/cipher.h"
#include "engine/storage/remote_frame.h"

namespace tvnet {
class TTcpClient;
}

namespace deziva {

class TDataSession;

// The built-in key text of remote connections (the servers' default; keep it a setting).
inline constexpr const char* DefaultRemoteEncryptionPassword = "brightanvil";

// What the trace handler receives for each connect, reconnect, disconnect, request and response.
struct TTraceRecord {
  enum TKind : uint8_t { Connect = 0, Reconnect = 1, Disconnect = 2, RequestSent = 3, ResponseReceived = 4 };
  double Time = 0;  // date-time (days since 1899-12-30)
  uint8_t Kind = 0;
  uint32_t Elapsed = 0;  // ms
  bool Encryption = false;
  uint8_t Compression = 0;
  std::string Host;
  std::string Address;
  uint32_t Port = 0;
  std::string Service;
  std::string User;
  uint16_t RequestCode = 0;
  std::string RequestName;
  uint32_t RequestSize = 0;
  uint16_t ResultCode = 0;
  std::string ResultName;
  uint32_t ResponseSize = 0;
};

class TRemoteSession {
 public:
  // Answers whether to go on; may edit both texts (at most 255 characters are used).
  using TLoginHandler = std::function<bool(std::string& user, std::string& password)>;
  // Answers whether to stay connected and wait once more.
  using TTimeoutHandler = std::function<bool()>;
  using TProgressHandler = std::function<void(uint64_t bytes, uint16_t percent)>;
  using TTraceHandler = std::function<void(const TTraceRecord&)>;
  using TReconnectHandler = std::function<void(bool& continueOn, bool& stopAsking)>;
  using TProcedureProgressHandler =
      std::function<void(const std::string& status, uint16_t percent, bool& abort)>;
  // A call-back of another kind than password and procedure progress: answers whether to wait
  // for the next response (true) or to end the exchange with this one.
  using TCallbackHandler = std::function<bool(uint16_t kind, TFrameReader& response)>;

  explicit TRemoteSession(TDataSession& session);
  // Stops the pings and closes the connection without talking to the server.
  ~TRemoteSession();
  TRemoteSession(const TRemoteSession&) = delete;
  TRemoteSession& operator=(const TRemoteSession&) = delete;

  // ---- settings
  std::string RemoteHost;
  std::string RemoteAddress = "127.0.0.1";
  uint32_t RemotePort = 12005;
  std::string RemoteService;
  std::string RemoteUser;
  std::string RemotePassword;
  uint8_t RemoteCompression = 0;
  bool RemoteTrace = false;
  // Unchanged while connected.
  bool GetRemoteEncryption() const { return FEncryption; }
  void SetRemoteEncryption(bool value);
  void SetRemoteEncryptionPassword(const std::string& value);
  bool UsesDefaultEncryptionPassword() const {
    return FEncryptionPassword == DefaultRemoteEncryptionPassword;
  }
  // Waits for a response before the time-out handler is asked (seconds; the ms form lets tests
  // and the engine's own callers go below a second). The connect time-out is the same.
  void SetRemoteTimeout(uint16_t seconds) { SetRemoteTimeoutMs(seconds * 1000u); }
  void SetRemoteTimeoutMs(uint32_t ms) { FTimeoutMs = ms == 0 ? 1 : ms; }
  uint32_t RemoteTimeoutMs() const { return FTimeoutMs; }
  bool GetRemotePing() const { return FPing; }
  void SetRemotePing(bool on);
  void SetRemotePingInterval(uint16_t seconds) { SetRemotePingIntervalMs(seconds * 1000u); }
  void SetRemotePingIntervalMs(uint32_t ms);
  uint32_t RemotePingIntervalMs() const { return FPingIntervalMs; }

  // ---- handlers (called on the owning thread only)
  void SetRemoteLoginHandler(TLoginHandler handler) { FLoginHandler = std::move(handler); }
  void SetRemoteTimeoutHandler(TTimeoutHandler handler) { FTimeoutHandler = std::move(handler); }
  void SetRemoteSendProgressHandler(TProgressHandler handler) { FSendProgress = std::move(handler); }
  void SetRemoteReceiveProgressHandler(TProgressHandler handler) { FReceiveProgress = std::move(handler); }
  void SetRemoteTraceHandler(TTraceHandler handler) { FTraceHandler = std::move(handler); }
  void SetRemoteReconnectHandler(TReconnectHandler handler) { FReconnectHandler = std::move(handler); }
  void SetProcedureProgressHandler(TProcedureProgressHandler handler) {
    FProcedureProgress = std::move(handler);
  }

  // ---- state
  bool IsConnected() const { return FConnected.load(); }
  bool IsLoggedIn() const { return FLoggedIn; }
  bool IsPinging() const { return FPinging.load(); }
  uint32_t RemoteSessionId() const { return FSessionId; }
  int64_t ServerVersion() const { return FServerVersion; }
  uint32_t ServerExtra() const { return FServerExtra; }
  // RemoteHost, else RemoteAddress: the '%s' of every connection message.
  std::string GetRemoteHostText() const { return RemoteHost.empty() ? RemoteAddress : RemoteHost; }

  // ---- connection life
  // Opens the socket and announces the client; nothing when connected. 11280 when the socket
  // cannot be opened; the server's code (connection closed first) when it refuses.
  void Connect();
  void Disconnect();
  // REQUIRES connected. Asks the login handler when a text is missing or the server refuses
  // (three refusals at most).
  void Login();
  // Errors swallowed; the connection is closed afterwards.
  void Logout();
  void SendSessionParams();
  // Asks the reconnect handler (silent abort when it declines or asked not to be asked again),
  // opens a new socket and attaches it to the remote session.
  void Reconnect();
  void CheckConnection() {
    if (!IsConnected()) Reconnect();
  }
  // For the end of the session: stops the pings and closes the connection; until the next
  // Connect, an operation that needs the server ends in a silent abort without asking anyone.
  void Close();

  // ---- the exchange (between Lock and Unlock)
  void Lock();
  // The outermost Unlock brings both frame buffers back to their kept size.
  void Unlock();
  TFrameBuilder& BeginRequest(uint16_t code);
  TFrameBuilder& Request() { return FRequest; }
  void FinishRequest();
  // 11276 (connection closed) when the frame cannot be sent.
  void SendRequest();
  // Waits for the response, answering password and procedure-progress call-backs; answers the kind
  // of any other call-back, or nullopt for a final response.
  std::optional<uint16_t> ReceiveResponse();
  // Sends the finished request and waits for its response (see Resending above); call-backs of
  // other kinds go to `callbacks`.
  void ExecuteRequest(const TCallbackHandler& callbacks = {});
  uint16_t ResultCode() const { return FResponse.Code(); }
  void CheckResponse() {
    if (ResultCode() != 0) RaiseResponseError();
  }
  // The server's error with its context texts (and line and column from 40900 on).
  [[noreturn]] void RaiseResponseError();
  TFrameReader& Response() { return FResponse; }
  // Answers a call-back of the server (REQUEST_CALLBACKRESPONSE with the given parameters) in a
  // frame of its own, so the request being answered stays as it was; no reply follows. 11276 when
  // it cannot be sent.
  void SendCallbackResponse(const std::function<void(TFrameBuilder&)>& params);
  const std::array<uint8_t, FrameHeaderSize>& LastRequestHeader() const { return FRequest.LastHeader(); }
  // The standard exchange in one call, for a caller that holds the lock: reconnect when needed,
  // build, finish, execute, check. Answers the response for the reply's parameters.
  TFrameReader& Call(uint16_t code, const std::function<void(TFrameBuilder&)>& params,
                     const TCallbackHandler& callbacks = {});

  // Requests that may be sent again after the connection dropped while their response was awaited.
  static bool IsRepeatableRequest(uint16_t code);

 private:
  enum class TReceive { TimedOut, Received, Failed };
  TFrameCoding Coding();
  void OpenSocket();
  // Opens the socket, traces it as the given kind, sets the frame key and sends the announcing
  // request; a socket that cannot be opened ends in DEZIVA_REMOTECONNECT.
  void OpenAndAnnounce(TTraceRecord::TKind kind, void (TRemoteSession::*announce)());
  // The frame out in chunks; false on any failure (progress and trace as it goes).
  bool SendFrame(std::span<const uint8_t> frame, uint16_t code, bool reports);
  TReceive ReceiveFrame();
  [[noreturn]] void RaiseLost();
  [[noreturn]] void RaiseCode(uint16_t code, const std::string& user = {});
  void SendCallbackAnswer(uint8_t answer);
  void SendConnectParams();
  void SendReconnect();
  void ReopenConnection();
  bool AskLogin();
  void Trace(TTraceRecord record, uint32_t started);
  void Progress(const TProgressHandler& handler, uint64_t bytes, uint16_t percent);
  void StartPing();
  void StopPing();
  void PingLoop();
  void PingOnce();

  TDataSession& FSession;
  bool FEncryption = false;
  std::string FEncryptionPassword = DefaultRemoteEncryptionPassword;
  uint32_t FTimeoutMs = 300000;
  bool FPing = false;
  uint32_t FPingIntervalMs = 0;

  TLoginHandler FLoginHandler;
  TTimeoutHandler FTimeoutHandler;
  TProgressHandler FSendProgress;
  TProgressHandler FReceiveProgress;
  TTraceHandler FTraceHandler;
  TReconnectHandler FReconnectHandler;
  TProcedureProgressHandler FProcedureProgress;

  std::unique_ptr<tvnet::TTcpClient> FSocket;
  std::atomic<bool> FConnected{false};
  bool FLoggedIn = false;
  bool FConnecting = false;
  bool FStopAsking = false;
  uint32_t FSessionId = 0;
  int64_t FServerVersion = 0;
  uint32_t FServerExtra = 0;
  TCryptoKey FKey;

  std::recursive_mutex FLock;
  int32_t FLockDepth = 0;
  TFrameBuilder FRequest;
  TFrameReader FResponse;

  std::thread FPingThread;
  std::mutex FPingMutex;
  std::condition_variable FPingWake;
  bool FPingStop = false;
  std::atomic<bool> FPinging{false};
};

// Holds the session lock of a remote exchange for a scope.
class TRemoteExchange {
 public:
  explicit TRemoteExchange(TRemoteSession& remote) : FRemote(remote) { FRemote.Lock(); }
  ~TRemoteExchange() { FRemote.Unlock(); }
  TRemoteExchange(const TRemoteExchange&) = delete;
  TRemoteExchange& operator=(const TRemoteExchange&) = delete;

 private:
  TRemoteSession& FRemote;
};

}  // namespace deziva
