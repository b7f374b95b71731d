/*
 * Runs the client end of one server connection, from opening the socket through login, requests
 * and call-backs to pings from a second thread. An operation takes the session lock, builds its
 * request in FRequest, sends it in chunks and collects the answer in FResponse; both buffers are
 * shared, so frames that must not disturb a pending request are built in local builders. A failure
 * closes the connection before it raises, and that closed state is what ExecuteRequest and
 * CheckConnection look at to decide on reconnecting. The order is connect, log in, then exchange;
 * the session id kept from the connect reply lets a new socket return to the same server session.
 */
#include "engine/storage/remote_session.h"

#include <algorithm>

#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session.h"
#include "platform/net/tcp_client.h"
#include "platform/os/os_misc.h"

namespace deziva {

namespace {

std::string ClientText() {
  // The two parts are joined without a separator: computer "PC7" and process 412 give "PC7412".
  return tvos::LocalComputerName() + std::to_string(tvos::ProcessIdentifier());
}

uint16_t Percent(uint64_t done, uint64_t total) {
  // An empty total counts as done, which also avoids a division by zero. The result is rounded
  // down: 65536 of 200000 bytes is 32.
  return total == 0 ? 100 : static_cast<uint16_t>(done * 100 / total);
}

}  // namespace

TRemoteSession::TRemoteSession(TDataSession& session) : FSession(session) {}

TRemoteSession::~TRemoteSession() {
  // The ping thread must be joined before the members go: destroying a std::thread that is still
  // joinable ends the program.
  Close();
}

void TRemoteSession::Close() {
  StopPing();
  // Makes Reconnect throw ESilentAbort at once; Connect clears it again.
  FStopAsking = true;
  Disconnect();
}

void TRemoteSession::SetRemoteEncryption(bool value) {
  // The server learns this setting in the connect or reconnect request, so a change in
  // mid-connection would leave the two sides disagreeing; it is ignored silently.
  if (!IsConnected()) FEncryption = value;
}

void TRemoteSession::SetRemoteEncryptionPassword(const std::string& value) {
  if (!IsConnected()) FEncryptionPassword = value;
}

void TRemoteSession::SetRemotePing(bool on) {
  if (on == FPing) return;
  FPing = on;
  if (on)
    StartPing();
  else
    StopPing();
}

void TRemoteSession::SetRemotePingIntervalMs(uint32_t ms) {
  if (ms == FPingIntervalMs) return;
  // PingLoop reads the interval once, when its thread starts. Joining the thread first keeps the
  // write from racing with that read, and the restart picks up the new value; StartPing does
  // nothing when pings are off or the interval is 0.
  StopPing();
  FPingIntervalMs = ms;
  StartPing();
}

// Evaluated anew for each frame, because the key depends on FConnecting and the server version is
// 0 until the connect reply has been read.
TFrameCoding TRemoteSession::Coding() {
  return {.Hooks = &FSession.Hooks(),
          .Signature = FSession.Environment().EngineSignatureDigest,
          .SessionLevel = RemoteCompression,
          .ServerVersion = FServerVersion,
          .Key = FEncryption && !FConnecting ? &FKey : nullptr};
}

void TRemoteSession::RaiseLost() {
  // Does not close the connection itself. Callers disconnect first, since ExecuteRequest retries a
  // loss only when IsConnected is already false.
  RaiseEngineError(DEZIVA_REMOTECOMMLOST, {.RemoteServer = GetRemoteHostText()});
}

void TRemoteSession::RaiseCode(uint16_t code, const std::string& user) {
  RaiseEngineError(code, {.RemoteServer = GetRemoteHostText(), .UserName = user});
}

void TRemoteSession::Trace(TTraceRecord record, uint32_t started) {
  // FPinging mutes the reports of a ping, including that of a Disconnect which a failed ping
  // causes, so the handler never runs on the ping thread.
  if (!RemoteTrace || !FTraceHandler || FPinging) return;
  record.Time = tvos::UtcNow();
  record.Elapsed = tvos::TickDifference(started, tvos::CurrentTickCount());
  record.Encryption = FEncryption;
  record.Compression = RemoteCompression;
  record.Host = RemoteHost;
  record.Address = RemoteAddress;
  record.Port = RemotePort;
  record.Service = RemoteService;
  record.User = RemoteUser;
  try {
    FTraceHandler(record);
  } catch (...) {
    // a trace is a report only: its failure must not end the operation
  }
}

void TRemoteSession::Progress(const TProgressHandler& handler, uint64_t bytes, uint16_t percent) {
  if (handler && !FPinging) handler(bytes, percent);
}

// ---- connection life

void TRemoteSession::OpenSocket() {
  auto socket = std::make_unique<tvnet::TTcpClient>();
  // A host name wins over the address, and a service name over the port number. The members change
  // only after Open has succeeded, so a failed open leaves FConnected as it was.
  const std::string node = RemoteHost.empty() ? RemoteAddress : RemoteHost;
  const std::string service = RemoteService.empty() ? std::to_string(RemotePort) : RemoteService;
  socket->Open(node, service, static_cast<int>(FTimeoutMs));
  FSocket = std::move(socket);
  FConnected = true;
}

void TRemoteSession::Connect() {
  std::lock_guard guard(FLock);
  if (IsConnected()) return;
  FStopAsking = false;
  // A zero id marks that no server session exists yet; ReopenConnection then repeats the full
  // connect instead of attaching to an old session.
  FSessionId = 0;
  FServerVersion = 0;
  FServerExtra = 0;
  OpenAndAnnounce(TTraceRecord::Connect, &TRemoteSession::SendConnectParams);
}

void TRemoteSession::OpenAndAnnounce(TTraceRecord::TKind kind, void (TRemoteSession::*announce)()) {
  const uint32_t started = tvos::CurrentTickCount();
  try {
    OpenSocket();
    Trace({.Kind = kind}, started);
    // The key is made even when frames travel in clear, because the login block is encrypted in
    // either case.
    FKey = FSession.Hooks().InitCryptoKey(MD5String(FEncryptionPassword));
  } catch (const tvnet::ESocketError& e) {
    Disconnect();
    NoteSocketError(e.ErrorCode());
    RaiseCode(DEZIVA_REMOTECONNECT);
  } catch (const std::exception&) {
    Disconnect();
    RaiseCode(DEZIVA_REMOTECONNECT);
  }
  // While this is set, Coding gives no key, so the announcement and its answer go in clear. Both
  // ways out must reset it, or later frames would skip the encryption.
  FConnecting = true;
  try {
    (this->*announce)();
  } catch (...) {
    FConnecting = false;
    throw;
  }
  FConnecting = false;
}

void TRemoteSession::SendConnectParams() {
  TRemoteExchange exchange(*this);
  BeginRequest(REQUEST_CONNECTPARAMS);
  FRequest.AddU64(ClientVersion);
  FRequest.AddBool(FEncryption);
  FRequest.AddText(ClientText());
  FRequest.AddU32(tvos::ThreadIdentifier());
  FinishRequest();
  SendRequest();
  ReceiveResponse();
  // A call-back that ReceiveResponse does not handle itself also leaves a non-zero code here, so
  // it ends the connect like a refusal.
  const uint16_t code = ResultCode();
  if (code != 0) {
    Disconnect();
    RaiseCode(code);
  }
  // The reply is read by position: 4-byte session id, 8-byte version, the 4-byte extra from 42300
  // on, then one parameter that is skipped. A missing or wrongly sized one raises, and the
  // half-announced connection is closed.
  try {
    FSessionId = FResponse.ReadU32();
    FServerVersion = static_cast<int64_t>(FResponse.ReadU64());
    if (FServerVersion >= VersionConnectExtra) FServerExtra = FResponse.ReadU32();
    FResponse.ReadParam();
  } catch (const EDEZIVAEngineError&) {
    Disconnect();
    throw;
  }
}

void TRemoteSession::Disconnect() {
  // Callers inside an exchange already hold this lock, which works because it is recursive.
  // FLoggedIn and FSessionId are kept on purpose: they are what a later reconnect comes back to. A
  // second call does nothing.
  std::lock_guard guard(FLock);
  if (FConnected) {
    const uint32_t started = tvos::CurrentTickCount();
    FSocket->Close();
    FConnected = false;
    Trace({.Kind = TTraceRecord::Disconnect}, started);
  }
  FSocket.reset();
}

bool TRemoteSession::AskLogin() {
  if (!RemoteUser.empty() && !RemotePassword.empty()) return true;
  if (!FLoginHandler) return false;
  return FLoginHandler(RemoteUser, RemotePassword);
}

void TRemoteSession::Login() {
  int attempts = 0;
  // Texts set beforehand are tried once without asking. Later rounds go through AskLogin, and the
  // loop ends when it declines or after the third refusal; both end in the same error.
  bool ready = !RemoteUser.empty() && !RemotePassword.empty();
  while (ready || AskLogin()) {
    ready = false;
    uint16_t code = 0;
    {
      TRemoteExchange exchange(*this);
      CheckConnection();
      if (FKey.Size() == 0) FKey = FSession.Hooks().InitCryptoKey(MD5String(FEncryptionPassword));
      // Each length is stored in a single byte, hence the cut at 255.
      const std::string user = RemoteUser.substr(0, 255);
      const std::string password = RemotePassword.substr(0, 255);
      // [length][user][length][password], zero-padded to whole blocks; always encrypted.
      std::vector<uint8_t> block(RoundUpToBlock(user.size() + password.size() + 2), 0);
      // With a user of 4 and a password of 6 characters the block has RoundUpToBlock(12) = 16
      // bytes: 4 at offset 0, the user at 1 to 4, 6 at offset 5, the password at 6 to 11 and zeros
      // at 12 to 15.
      block[0] = static_cast<uint8_t>(user.size());
      std::copy(user.begin(), user.end(), block.begin() + 1);
      block[1 + user.size()] = static_cast<uint8_t>(password.size());
      std::copy(password.begin(), password.end(),
                block.begin() + 2 + static_cast<std::ptrdiff_t>(user.size()));
      FSession.Hooks().EncryptBuffer(FKey, block);
      BeginRequest(REQUEST_LOGIN);
      FRequest.AddU32(static_cast<uint32_t>(block.size()));
      FRequest.AddParam(block);
      std::fill(block.begin(), block.end(), 0);
      // The frame can be wiped only once ExecuteRequest is finished with it, as a failed send is
      // repeated from the same bytes. Both the normal and the failing path wipe it.
      try {
        FinishRequest();
        ExecuteRequest();
      } catch (...) {
        FRequest.Wipe();
        throw;
      }
      FRequest.Wipe();
      code = ResultCode();
    }
    if (code == 0) {
      FLoggedIn = true;
      StartPing();
      return;
    }
    // Only a refused login is worth another question; any other code ends the attempt and the
    // connection.
    if (code != DEZIVA_REMOTEINVLOGIN) {
      Disconnect();
      RaiseCode(code, RemoteUser);
    }
    // With both texts empty, AskLogin has to turn to the handler instead of offering the refused
    // pair again.
    RemoteUser.clear();
    RemotePassword.clear();
    if (++attempts >= 3) break;
  }
  Disconnect();
  RaiseCode(DEZIVA_REMOTEINVLOGIN);
}

void TRemoteSession::Logout() {
  if (!FLoggedIn) return;
  // Pings stop before the logout goes out, so none can follow it on the connection.
  StopPing();
  try {
    TRemoteExchange exchange(*this);
    CheckConnection();
    BeginRequest(REQUEST_LOGOUT);
    FinishRequest();
    if (!SendFrame(FRequest.Frame(), REQUEST_LOGOUT, true)) {
      Disconnect();
      Reconnect();
      FinishRequest();
      SendFrame(FRequest.Frame(), REQUEST_LOGOUT, true);
    }
  } catch (...) {
    // the session ends anyway; the server drops it with the connection
  }
  FLoggedIn = false;
  Disconnect();
}

void TRemoteSession::SendSessionParams() {
  TRemoteExchange exchange(*this);
  // Parameters carry no names on the wire, so the order and width of these calls are the layout of
  // the request.
  Call(REQUEST_SESSIONPARAMS, [&](TFrameBuilder& frame) {
    frame.AddBool(FSession.GetForceBufferFlush());
    frame.AddBool(FSession.GetStrictChangeDetection());
    frame.AddU8(FSession.GetLockRetryCount());
    frame.AddU16(static_cast<uint16_t>(FSession.GetLockWaitTime()));
    frame.AddU8(FSession.GetLockProtocol());
    frame.AddU16(FSession.GetProgressSteps());
  });
}

void TRemoteSession::Reconnect() {
  if (FStopAsking) throw ESilentAbort();
  if (FReconnectHandler) {
    bool continueOn = true;
    // The handler works on copies. Its wish not to be asked again lasts only when it also declines
    // to continue; agreeing clears the flag. Without a handler the reconnect happens unasked.
    bool stopAsking = FStopAsking;
    FReconnectHandler(continueOn, stopAsking);
    FStopAsking = stopAsking;
    if (!continueOn) throw ESilentAbort();
    FStopAsking = false;
  }
  ReopenConnection();
}

void TRemoteSession::ReopenConnection() {
  std::lock_guard guard(FLock);
  // The reconnect handler may have connected by itself in the meantime.
  if (IsConnected()) return;
  // A first connect whose answer was lost left no session to come back to: the new connection
  // is a first connect, which learns the server's version and session (and so its layouts).
  if (FSessionId == 0) return OpenAndAnnounce(TTraceRecord::Reconnect, &TRemoteSession::SendConnectParams);
  OpenAndAnnounce(TTraceRecord::Reconnect, &TRemoteSession::SendReconnect);
}

void TRemoteSession::SendReconnect() {
  // Built in a frame of its own: the interrupted request stays as it was for its resend. A
  // failure here never reconnects again (no nested questions to the user).
  TFrameBuilder frame;
  frame.Begin(REQUEST_RECONNECT);
  frame.AddU64(ClientVersion);
  frame.AddU32(FSessionId);
  frame.AddBool(FEncryption);
  frame.AddText(ClientText());
  frame.AddU32(tvos::ThreadIdentifier());
  frame.Finish(Coding());
  TRemoteExchange exchange(*this);
  if (!SendFrame(frame.Frame(), REQUEST_RECONNECT, true)) {
    Disconnect();
    RaiseLost();
  }
  ReceiveResponse();
  const uint16_t code = ResultCode();
  if (code != 0) {
    Disconnect();
    RaiseCode(code);
  }
}

// ---- the exchange

void TRemoteSession::Lock() {
  // The depth is touched only while the lock is held, so it needs no atomic.
  FLock.lock();
  ++FLockDepth;
}

void TRemoteSession::Unlock() {
  // Only the outermost level shrinks the buffers; a nested exchange must leave the frames of the
  // one around it alone.
  if (--FLockDepth == 0) {
    FRequest.Shrink();
    FResponse.Shrink();
  }
  FLock.unlock();
}

TFrameBuilder& TRemoteSession::BeginRequest(uint16_t code) {
  FRequest.Begin(code);
  return FRequest;
}

void TRemoteSession::FinishRequest() {
  FRequest.Finish(Coding());
}

bool TRemoteSession::SendFrame(std::span<const uint8_t> frame, uint16_t code, bool reports) {
  // Failure is reported by the return value and the socket stays open; each caller decides whether
  // to disconnect, raise or reconnect.
  if (!FSocket || !IsConnected()) return false;
  const uint32_t started = tvos::CurrentTickCount();
  const TProgressHandler none;
  const TProgressHandler& progress = reports ? FSendProgress : none;
  Progress(progress, 0, 0);
  const int32_t step = FSession.ProgressStepPercent();
  uint16_t reported = 0;
  size_t sent = 0;
  try {
    while (sent < frame.size()) {
      // Send may take less than it was offered, so the next piece starts at the count really sent.
      sent += FSocket->Send(frame.subspan(sent, std::min(frame.size() - sent, FrameChunkSize)));
      const uint16_t percent = Percent(sent, frame.size());
      // With a step of 10, a frame of 200000 bytes sent in full chunks reaches 32, 65, 98 and 100
      // percent. The first three are reported here; 100 is below 98 + 10 and comes from the
      // closing call after the loop.
      if (percent >= reported + step) {
        Progress(progress, sent, percent);
        reported = percent;
      }
    }
  } catch (const tvnet::ESocketError& e) {
    NoteSocketError(e.ErrorCode());
    return false;
  }
  Progress(progress, sent, 100);
  if (reports)
    Trace({.Kind = TTraceRecord::RequestSent,
           .RequestCode = code,
           .RequestName = RequestCodeName(code),
           .RequestSize = static_cast<uint32_t>(frame.size())},
          started);
  return true;
}

void TRemoteSession::SendRequest() {
  if (!SendFrame(FRequest.Frame(), FRequest.Code(), true)) {
    Disconnect();
    RaiseLost();
  }
}

TRemoteSession::TReceive TRemoteSession::ReceiveFrame() {
  if (!FSocket || !IsConnected()) return TReceive::Failed;
  const uint32_t started = tvos::CurrentTickCount();
  const int timeout = static_cast<int>(FTimeoutMs);
  std::vector<uint8_t> frame;
  try {
    // Only silence before the first byte counts as a time-out, which the caller may answer by
    // waiting again.
    if (!FSocket->WaitReadable(timeout)) return TReceive::TimedOut;
    Progress(FReceiveProgress, 0, 0);
    // Once a frame has begun, a wait of a whole time-out without data fails the receive: the rest
    // of the frame cannot be told apart from the next one any more.
    auto readSome = [&](size_t want) {
      if (!FSocket->WaitReadable(timeout)) return false;
      const size_t at = frame.size();
      // Room is made for the wanted bytes and then cut back to those received. Zero bytes means
      // the peer has closed, which fails the frame.
      frame.resize(at + want);
      const size_t got = FSocket->Receive(std::span<uint8_t>(frame).subspan(at, want));
      frame.resize(at + got);
      return got > 0;
    };
    // The first 20 bytes are read alone, because the frame length in them must be checked before
    // more is requested. Requests never exceed the current frame: a length of 100000 is read as 20
    // bytes, then at most 65536 at a time, so a following frame stays in the socket.
    while (frame.size() < FrameClearPrefix)
      if (!readSome(FrameClearPrefix - frame.size())) return TReceive::Failed;
    const uint32_t length = CheckFrameStart(frame, FSession.Environment().EngineSignatureDigest);
    if (length == 0) return TReceive::Failed;
    // The buffer grows with the bytes that arrive, not with the length the peer claims.
    const int32_t step = FSession.ProgressStepPercent();
    uint16_t reported = 0;
    while (frame.size() < length) {
      if (!readSome(std::min<size_t>(length - frame.size(), FrameChunkSize))) return TReceive::Failed;
      const uint16_t percent = Percent(frame.size(), length);
      if (percent >= reported + step) {
        Progress(FReceiveProgress, frame.size(), percent);
        reported = percent;
      }
    }
    Progress(FReceiveProgress, frame.size(), 100);
  } catch (const tvnet::ESocketError& e) {
    NoteSocketError(e.ErrorCode());
    return TReceive::Failed;
  }
  if (!FResponse.Unpack(std::move(frame), Coding())) return TReceive::Failed;
  Trace({.Kind = TTraceRecord::ResponseReceived,
         .ResultCode = FResponse.Code(),
         .ResultName = ErrorCodeName(FResponse.Code()),
         .ResponseSize = static_cast<uint32_t>(FResponse.ResponseSize())},
        started);
  return TReceive::Received;
}

void TRemoteSession::SendCallbackAnswer(uint8_t answer) {
  SendCallbackResponse([&](TFrameBuilder& frame) { frame.AddU8(answer); });
}

void TRemoteSession::SendCallbackResponse(const std::function<void(TFrameBuilder&)>& params) {
  TFrameBuilder frame;
  frame.Begin(REQUEST_CALLBACKRESPONSE);
  if (params) params(frame);
  frame.Finish(Coding());
  if (!SendFrame(frame.Frame(), REQUEST_CALLBACKRESPONSE, true)) {
    Disconnect();
    RaiseLost();
  }
}

std::optional<uint16_t> TRemoteSession::ReceiveResponse() {
  for (;;) {
    switch (ReceiveFrame()) {
      case TReceive::TimedOut: {
        if (!FTimeoutHandler) {
          Disconnect();
          RaiseLost();
        }
        // A copy is called, so the handler may replace itself through its setter without
        // destroying the function that is running.
        const TTimeoutHandler handler = FTimeoutHandler;
        if (!handler()) {
          // The answer may still arrive later and would be taken for the reply to the next
          // request, so the connection cannot be kept.
          Disconnect();
          throw ESilentAbort();
        }
        continue;
      }
      case TReceive::Failed:
        Disconnect();
        RaiseLost();
      case TReceive::Received:
        break;
    }
    if (ResultCode() != DEZIVA_REMOTECALLBACK) return std::nullopt;
    // The kind is the first parameter of a call-back. For kinds returned to the caller, the reader
    // stays placed at the parameters after it.
    const uint16_t kind = FResponse.ReadU16();
    if (kind == 0) {
      // The handler may add a password through a nested exchange: the request stays for a resend.
      TFrameBuilder interrupted = FRequest;
      const bool answer = FSession.RequestPassword();
      FRequest = std::move(interrupted);
      SendCallbackAnswer(answer ? 1 : 0);
      continue;
    }
    if (kind == 7) {
      const std::string status = FResponse.ReadText();
      const uint16_t percent = FResponse.ReadU16();
      // The server's own value is the starting point: the handler may change it, and without a
      // handler it is sent back as it came.
      bool abort = FResponse.ReadU8() != 0;
      if (FProcedureProgress) {
        const TProcedureProgressHandler handler = FProcedureProgress;
        handler(status, percent, abort);
      }
      SendCallbackAnswer(abort ? 1 : 0);
      continue;
    }
    return kind;
  }
}

bool TRemoteSession::IsRepeatableRequest(uint16_t code) {
  switch (code) {
    case REQUEST_PING:
    case REQUEST_SESSIONPARAMS:
    case REQUEST_GETTABLENAMES:
    case REQUEST_ADDPASSWORD:
    case REQUEST_DELPASSWORD:
    case REQUEST_DELALLPASSWORDS:
    case REQUEST_TABLEEXISTS:
    case REQUEST_BACKUPINFO:
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO:
    case REQUEST_GETCURRECORD:
    case REQUEST_CLONECURRECORD:
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
    case REQUEST_REFRESH:
    case REQUEST_READNEXTRECORDBLOCK:
    case REQUEST_READPRIORRECORDBLOCK:
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READLASTRECORDBLOCK:
    case REQUEST_READABSOLUTERECORDBLOCK:
    case REQUEST_READBOOKMARKRECORDBLOCK:
    case REQUEST_REFRESHRECORDBLOCK:
    case REQUEST_SETTOBOOKMARK:
    case REQUEST_GETDATAHEADER:
    case REQUEST_TABLESIZE:
      return true;
    // An unlisted code counts as unsafe to repeat, so a new request gets no resend after it has
    // gone out until it is added above.
    default:
      return false;
  }
}

void TRemoteSession::ExecuteRequest(const TCallbackHandler& callbacks) {
  bool retried = false;
  for (;;) {
    bool sent = false;
    try {
      SendRequest();
      sent = true;
      for (;;) {
        const std::optional<uint16_t> kind = ReceiveResponse();
        // Without `callbacks`, or when it answers false, the loop ends with the call-back still in
        // FResponse, and the caller sees its result code.
        if (!kind || !callbacks || !callbacks(*kind, FResponse)) return;
      }
    } catch (const EDEZIVAEngineError& e) {
      // Only the first loss that left the connection closed leads to a retry. If a commit fails
      // while being sent, it is sent once more; if the second try is lost too, the error goes to
      // the caller.
      if (retried || e.ErrorCode() != DEZIVA_REMOTECOMMLOST || IsConnected()) throw;
      // Sent whole and then lost: the server may have run it already.
      if (sent && !IsRepeatableRequest(FRequest.Code())) throw;
      retried = true;
    }
    // Outside the try block, so a failed or declined reconnect reaches the caller directly.
    // FRequest still holds the finished frame, which the next round sends unchanged.
    Reconnect();
  }
}

void TRemoteSession::RaiseResponseError() {
  const uint16_t code = ResultCode();
  auto text = [&] {
    // Long texts are cut to 255 characters, not refused as ReadText would, so an oversized message
    // cannot replace the server's error with 15002.
    const std::span<const uint8_t> view = FResponse.ReadParam();
    return std::string(view.begin(),
                       view.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(view.size(), 255)));
  };
  TErrorNames names;
  names.UserName = text();
  names.DatabaseName = text();
  names.TableName = text();
  names.FieldName = text();
  names.IndexName = text();
  names.Message = text();
  names.ProcedureName = text();
  names.EventName = text();
  if (FServerVersion >= VersionErrorPosition) {
    names.Line = static_cast<int32_t>(FResponse.ReadU32());
    names.Column = static_cast<int32_t>(FResponse.ReadU32());
  }
  names.RemoteServer = GetRemoteHostText();
  RaiseEngineError(code, names);
}

TFrameReader& TRemoteSession::Call(uint16_t code, const std::function<void(TFrameBuilder&)>& params,
                                   const TCallbackHandler& callbacks) {
  // Must come before BeginRequest: a reconnect without a session id builds its connect request in
  // FRequest and would overwrite one already begun.
  CheckConnection();
  BeginRequest(code);
  if (params) params(FRequest);
  FinishRequest();
  ExecuteRequest(callbacks);
  if (ResultCode() == DEZIVA_REMOTECALLBACK) {
    // A question nobody here answers: the server waits for a reply that will not come, so the
    // connection is out of step.
    Disconnect();
    RaiseCode(DEZIVA_REMOTECALLBACKERR);
  }
  CheckResponse();
  return FResponse;
}

// ---- keep-alive

void TRemoteSession::StartPing() {
  if (!FLoggedIn || !FPing || FPingIntervalMs == 0 || FPingThread.joinable()) return;
  {
    std::lock_guard guard(FPingMutex);
    // Left over from the last StopPing, a true value would end the new loop at once.
    FPingStop = false;
  }
  FPingThread = std::thread([this] { PingLoop(); });
}

void TRemoteSession::StopPing() {
  {
    std::lock_guard guard(FPingMutex);
    // Set under the mutex so that the loop cannot miss the wake between testing the flag and
    // starting to wait. The mutex is released before the join, since the loop needs it to leave.
    FPingStop = true;
  }
  FPingWake.notify_all();
  if (FPingThread.joinable()) FPingThread.join();
}

void TRemoteSession::PingLoop() {
  std::unique_lock guard(FPingMutex);
  const auto interval = std::chrono::milliseconds(FPingIntervalMs);
  while (!FPingStop) {
    if (FPingWake.wait_for(guard, interval, [this] { return FPingStop; })) break;
    // PingOnce locks this non-recursive mutex itself, and StopPing must be able to set the flag
    // during a ping.
    guard.unlock();
    PingOnce();
    guard.lock();
  }
}

void TRemoteSession::PingOnce() {
  // The session lock, but never so long that StopPing waits behind an exchange.
  std::unique_lock session(FLock, std::defer_lock);
  // The thread calling StopPing may itself hold the session lock while it joins. A blocking lock
  // here would then deadlock; trying every 5 ms lets the stop flag end the wait.
  while (!session.try_lock()) {
    std::unique_lock guard(FPingMutex);
    if (FPingWake.wait_for(guard, std::chrono::milliseconds(5), [this] { return FPingStop; })) return;
  }
  if (!IsConnected()) return;  // the owner reconnects at its next operation
  // Set and cleared under the session lock, so an exchange of the owning thread is not muted by
  // it.
  FPinging = true;
  try {
    // A local frame, with no answer read, leaves FRequest and FResponse untouched for the owning
    // thread.
    TFrameBuilder frame;
    frame.Begin(REQUEST_PING);
    frame.Finish(Coding());
    if (!SendFrame(frame.Frame(), REQUEST_PING, false)) Disconnect();
  } catch (...) {
    // a ping that fails leaves the connection to the owner's next operation
  }
  FPinging = false;
}

}  // namespace deziva
