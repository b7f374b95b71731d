/*
 * Runs a database server inside the test process: one thread accepts on a loopback port, and each
 * connection gets its own thread, which reads frames, records them and answers from the local
 * engine. Serve drives this: ReadRequest makes a request of the bytes, the test's script may take
 * it, and otherwise Answer replies or passes it to the statement and cursor handlers. Engine
 * errors on the way become error frames. FMutex guards what tests reach from their own threads,
 * and FAnswerLock lets one connection at a time be answered, since they share the session,
 * databases and cursors.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/names.h"
#include "engine/storage/request_codes.h"
#include "platform/os/collation.h"

namespace tvtest {

using namespace deziva;

// ---- TConnection

void TLoopbackServer::TConnection::SendRaw(std::span<const uint8_t> bytes) {
  // One send may take just a part of the bytes, so the rest is sent again until none is left. On a
  // closed connection nothing is sent and no error is raised.
  while (!FClosed && !bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the test
    // process.
    const ssize_t sent = ::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      FClosed = true;
      return;
    }
    bytes = bytes.subspan(static_cast<size_t>(sent));
  }
}

void TLoopbackServer::TConnection::Reply(uint16_t code, const std::function<void(TFrameBuilder&)>& params) {
  TFrameBuilder frame;
  frame.Begin(code);
  if (params) params(frame);
  // The coding follows the connection's encryption flag as it is now, so changing the flag before
  // or after a reply decides how that reply goes out.
  frame.Finish(FServer.Coding(FEncrypted));
  SendRaw(frame.Frame());
}

void TLoopbackServer::TConnection::ReplyError(uint16_t code, const std::vector<std::string>& texts,
                                              int32_t line, int32_t column) {
  Reply(code, [&](TFrameBuilder& frame) {
    // Eight texts go out whatever the caller gave, the lacking ones empty, so that the line and
    // column keep their place.
    for (size_t i = 0; i < 8; ++i) frame.AddText(i < texts.size() ? texts[i] : std::string());
    if (ServerVersion() >= VersionErrorPosition) {
      frame.AddU32(static_cast<uint32_t>(line));
      frame.AddU32(static_cast<uint32_t>(column));
    }
  });
}

void TLoopbackServer::TConnection::Close() {
  if (FClosed) return;
  ::shutdown(FSocket, SHUT_RDWR);
  // The socket is shut down but not closed here. The connection's thread closes it after Serve
  // returns, so the descriptor number cannot be reused while that thread still works with it.
  FClosed = true;
}

bool TLoopbackServer::TConnection::HasPendingInput() const {
  pollfd entry{.fd = FSocket, .events = POLLIN, .revents = 0};
  // Does not wait. The result is also true when the peer has hung up, which poll reports unasked.
  return poll(&entry, 1, 0) > 0;
}

bool TLoopbackServer::TConnection::ReadExactly(uint8_t* bytes, size_t count) {
  size_t got = 0;
  while (got < count) {
    if (FClosed || FServer.FStop) return false;
    pollfd entry{.fd = FSocket, .events = POLLIN, .revents = 0};
    // Waiting in steps of 20 ms lets the loop notice FStop; a timeout or an interrupting signal
    // simply starts another round.
    const int ready = poll(&entry, 1, 20);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(FSocket, bytes + got, count - got, 0);
    // Zero means the peer has closed. Bytes already received of an incomplete piece are then of no
    // use to the caller.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool TLoopbackServer::TConnection::Next(TServerRequest& request) {
  // Lets a running operation read the client's answer on its own thread. The request is recorded
  // like others, but neither the script nor Answer sees it.
  return FServer.ReadRequest(*this, request) == TRead::Read;
}

// ---- the server

TLoopbackServer::TLoopbackServer(TOptions options) : FOptions(std::move(options)) {
  FKey = FLocal.Engine().Hooks().InitCryptoKey(MD5String(FOptions.EncryptionPassword));
  FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the system choose a free one; getsockname below writes the choice back into
  // `address`, so servers of parallel tests do not collide.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(FListener, 8) != 0 ||
      ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  FPort = ntohs(address.sin_port);
  // Started last, because Run uses the listener at once.
  FThread = std::thread([this] { Run(); });
}

TLoopbackServer::~TLoopbackServer() {
  FStop = true;
  // The accepting thread is joined before the others, since it is the one that adds to
  // FConnectionThreads. After both joins no thread uses the server's tables any more.
  FThread.join();
  for (std::thread& thread : FConnectionThreads) thread.join();
  ::close(FListener);
  // Statements, filters and cursors go before the databases they work on are closed.
  ForgetStatements(nullptr);
  FFilters.clear();
  FCursors.clear();
  for (auto& [handle, database] : FDatabases) FLocal.Session().CloseDirectory(database);
}

TFrameCoding TLoopbackServer::Coding(bool encrypted) {
  // The coding points at the engine's hooks and at FKey, so it must not outlive the server.
  return {.Hooks = &FLocal.Engine().Hooks(),
          .Signature = DefaultSignatureDigest(),
          .SessionLevel = FOptions.ReplyCompression,
          .ServerVersion = 0,
          .Key = encrypted ? &FKey : nullptr};
}

void TLoopbackServer::SetScript(TScript script) {
  std::lock_guard guard(FMutex);
  // Takes effect from the next request: one being answered works with its own copy.
  FScript = std::move(script);
}

std::vector<TServerRequest> TLoopbackServer::Requests() const {
  std::lock_guard guard(FMutex);
  // A copy made under the lock, as connection threads may add requests at any moment.
  return FRequests;
}

std::vector<uint16_t> TLoopbackServer::Codes() const {
  std::lock_guard guard(FMutex);
  std::vector<uint16_t> codes;
  for (const auto& request : FRequests) codes.push_back(request.Code);
  return codes;
}

size_t TLoopbackServer::CountOf(uint16_t code) const {
  std::lock_guard guard(FMutex);
  return static_cast<size_t>(
      std::count_if(FRequests.begin(), FRequests.end(), [&](const auto& r) { return r.Code == code; }));
}

int TLoopbackServer::Connections() const {
  std::lock_guard guard(FMutex);
  return FConnections;
}

bool TLoopbackServer::WaitFor(uint16_t code, size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(FMutex);
  // Requests recorded earlier count too: with a count of 2 and one already there, it waits for one
  // more. The wait gives up FMutex meanwhile, which lets ReadRequest add to the record. False
  // means the time ran out.
  return FChanged.wait_for(guard, limit, [&] {
    return static_cast<size_t>(std::count_if(FRequests.begin(), FRequests.end(),
                                             [&](const auto& r) { return r.Code == code; })) >= count;
  });
}

std::unique_ptr<TDataSession> TLoopbackServer::NewClient() {
  std::unique_ptr<TDataSession> session = FLocal.NewSession();
  // Only prepares the session for this server's address, port and login; the tests do the
  // connecting.
  session->SetRemote(true);
  TRemoteSession& remote = session->Remote();
  remote.RemoteAddress = "127.0.0.1";
  remote.RemotePort = FPort;
  remote.RemoteUser = FOptions.User;
  remote.RemotePassword = FOptions.Password;
  remote.SetRemoteTimeoutMs(5000);
  return session;
}

void TLoopbackServer::Run() {
  while (!FStop) {
    pollfd entry{.fd = FListener, .events = POLLIN, .revents = 0};
    if (poll(&entry, 1, 20) <= 0) continue;
    const int socket = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    int number = 0;
    {
      std::lock_guard guard(FMutex);
      number = ++FConnections;
    }
    // Socket and number are captured by value, because the loop's variables are gone by the time
    // the thread uses them. The socket is closed after Serve has destroyed its TConnection.
    FConnectionThreads.emplace_back([this, socket, number] {
      Serve(socket, number);
      ::close(socket);
    });
  }
}

TLoopbackServer::TRead TLoopbackServer::ReadRequest(TConnection& connection, TServerRequest& request) {
  // Serve reuses one object for all requests, so the parameters of the previous one must go.
  request = TServerRequest{};
  request.Connection = connection.FNumber;
  std::vector<uint8_t> frame(FrameClearPrefix);
  if (!connection.ReadExactly(frame.data(), frame.size())) return TRead::Ended;
  const uint32_t length = CheckFrameStart(frame, DefaultSignatureDigest());
  if (length == 0) return TRead::Malformed;
  // The declared length is believed only as far as bytes arrive: the buffer grows piece by piece.
  constexpr size_t piece = 64 * 1024;
  while (frame.size() < length) {
    const size_t at = frame.size();
    // The declared length includes the prefix already read. The last piece is cut to it, so bytes
    // of a following frame stay in the socket.
    frame.resize(std::min<size_t>(length, at + piece));
    if (!connection.ReadExactly(frame.data() + at, frame.size() - at)) return TRead::Ended;
  }
  // Copied before the decryption, which works in place; Clear is the same frame after it. On a
  // plain connection the two are equal.
  request.Raw = frame;
  if (connection.FEncrypted)
    FLocal.Engine().Hooks().DecryptBuffer(FKey, std::span<uint8_t>(frame).subspan(FrameClearPrefix));
  request.Clear = frame;
  TFrameReader reader;
  // The frame is already in the clear at this point, so it is unpacked without a key.
  TFrameCoding coding = Coding(false);
  if (!reader.Unpack(frame, coding)) return TRead::Unpacked;
  request.Code = reader.Code();
  request.CompressionByte = reader.CompressionByte();
  try {
    while (reader.Remaining() > 0) {
      const std::span<const uint8_t> param = reader.ReadParam();
      request.Params.emplace_back(param.begin(), param.end());
    }
  } catch (const EDEZIVAEngineError&) {
    // kept as far as it goes; the tests look at the parameters
  }
  {
    // Recorded before it is answered, so a test that WaitFor wakes may still be ahead of the
    // reply.
    std::lock_guard guard(FMutex);
    FRequests.push_back(request);
  }
  FChanged.notify_all();
  return TRead::Read;
}

void TLoopbackServer::ReplyMalformed(TConnection& connection, const std::string& what) {
  connection.ReplyError(DEZIVA_REMOTEUNKNOWN, {"", "", "", "", "", what});
}

void TLoopbackServer::Serve(int socket, int number) {
  TConnection connection(*this, socket, number);
  TServerRequest request;
  while (!FStop) {
    const TRead read = ReadRequest(connection, request);
    if (read == TRead::Ended) return;
    // Taken after the read, so an idle connection does not hold up the others. It is held to the
    // end of the round, including the wait for a call-back's answer.
    const std::lock_guard answering(FAnswerLock);
    if (read == TRead::Malformed) {
      // Nothing tells where the next frame would start: the error frame is the last word.
      ReplyMalformed(connection, "malformed request frame");
      connection.Close();
      return;
    }
    if (read == TRead::Unpacked) {
      // Here the whole frame was consumed, so the next one starts at a known place and the
      // connection goes on.
      ReplyMalformed(connection, "malformed request");
      continue;
    }
    FServing = &connection;
    TScript script;
    {
      std::lock_guard guard(FMutex);
      // The script runs from a copy without FMutex, so it may itself call Requests or SetScript
      // without a deadlock.
      script = FScript;
    }
    if (script && script(connection, request) == TAction::Handled) {
      if (connection.FClosed) return;
      continue;
    }
    try {
      Answer(connection, request);
    } catch (const EDEZIVAEngineError& e) {
      const TErrorNames& n = e.Names();
      // The order of the texts is fixed by the reply's layout; the message is the sixth, where
      // ReplyMalformed puts its text too.
      connection.ReplyError(e.ErrorCode(),
                            {n.UserName, n.DatabaseName, n.TableName, n.FieldName, n.IndexName, n.Message,
                             n.ProcedureName, n.EventName},
                            n.Line, n.Column);
    } catch (const std::exception&) {
      // A request that lacks parameters or carries impossible ones.
      ReplyMalformed(connection, "malformed request");
    }
    if (connection.FClosed) return;
  }
}

void TLoopbackServer::Answer(TConnection& connection, const TServerRequest& request) {
  // Looks the handle up when called, so requests without a database never have their first
  // parameter read as one.
  auto database = [&]() -> TDataDirectory& {
    auto found = FDatabases.find(static_cast<uint32_t>(request.Int(0)));
    if (found == FDatabases.end()) RaiseEngineError(DEZIVA_REMOTEUNKNOWN, {.Message = "no such database"});
    return *found->second;
  };
  switch (request.Code) {
    case REQUEST_CONNECTPARAMS:
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddU32(FOptions.SessionId);
        frame.AddU64(static_cast<uint64_t>(FOptions.ServerVersion));
        if (FOptions.ServerVersion >= VersionConnectExtra) frame.AddU32(0);
        frame.AddText("x");
      });
      // Switched after the reply, which therefore still goes out in the former coding; the
      // client's next frame is read in the new one.
      connection.FEncrypted = request.Int(1) != 0;
      return;
    case REQUEST_RECONNECT:
      connection.Reply(0);
      connection.FEncrypted = request.Int(2) != 0;
      return;
    case REQUEST_PING:
    case REQUEST_CALLBACKRESPONSE:
      // Neither gets a reply. A call-back response arrives here when no operation is waiting for
      // it in Next.
      return;
    case REQUEST_LOGOUT:
      connection.Close();
      return;
    case REQUEST_LOGIN: {
      // A copy, since the decryption works in place and the request is constant.
      std::vector<uint8_t> block = request.Params.at(1);
      FLocal.Engine().Hooks().DecryptBuffer(FKey, block);
      const size_t userLength = block.at(0);
      const std::string user(block.begin() + 1, block.begin() + 1 + static_cast<std::ptrdiff_t>(userLength));
      // The block holds a length byte and the user, then a length byte and the password. For "ab"
      // and "xyz" it is 2 a b 3 x y z: the second length is at 1 + 2 = 3, and the password runs
      // from 2 + 2 = 4 up to 7.
      const size_t passwordLength = block.at(1 + userLength);
      const std::string password(
          block.begin() + 2 + static_cast<std::ptrdiff_t>(userLength),
          block.begin() + 2 + static_cast<std::ptrdiff_t>(userLength + passwordLength));
      if (user == FOptions.User && password == FOptions.Password)
        connection.Reply(0);
      else
        connection.ReplyError(DEZIVA_REMOTEINVLOGIN);
      return;
    }
    case REQUEST_SESSIONPARAMS: {
      // The server's session works with the client's settings: lock waits, flushing and the
      // progress step of the statements and table operations it runs for the client.
      deziva::TDataSession& session = FLocal.Session();
      session.SetForceBufferFlush(request.Int(0) != 0);
      session.SetStrictChangeDetection(request.Int(1) != 0);
      session.SetLockRetryCount(static_cast<uint8_t>(request.Int(2)));
      session.SetLockWaitTime(static_cast<int16_t>(request.Int(3)));
      session.SetLockProtocol(static_cast<uint8_t>(request.Int(4)));
      // A value above 100 is passed over and the session keeps its former step; the request still
      // succeeds.
      if (request.Int(5) <= 100) session.SetProgressSteps(static_cast<uint16_t>(request.Int(5)));
      connection.Reply(0);
      return;
    }
    case REQUEST_ADDPASSWORD:
      FLocal.Session().AddPassword(request.Text(0));
      connection.Reply(0);
      return;
    case REQUEST_DELPASSWORD:
      FLocal.Session().RemovePassword(request.Text(0));
      connection.Reply(0);
      return;
    case REQUEST_DELALLPASSWORDS:
      FLocal.Session().RemoveAllPasswords();
      connection.Reply(0);
      return;
    case REQUEST_OPENDATADIR: {
      // "DB", or a folder of this machine opened as a database of its own (canned results,
      // folder names used as database names).
      const std::string name = TrimText(request.Text(0));
      const bool folder = IsPathName(name) && std::filesystem::is_directory(name);
      if (!folder && tvos::CompareShortText(name, "DB") != 0)
        RaiseEngineError(DEZIVA_OSENOENT, {.DatabaseName = request.Text(0)});
      TDataDirectory& opened = folder ? FLocal.Session().OpenDirectory(name, name, true, false, false)
                                      : FLocal.OpenDatabase(FLocal.Session());
      // The client sends this number as the first parameter of later requests, and the lookup
      // above turns it back into the directory.
      const uint32_t handle = FNextHandle++;
      FDatabases[handle] = &opened;
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddU32(handle);
        frame.AddBool(opened.IsReadOnly());
      });
      return;
    }
    case REQUEST_CLOSEDATADIR: {
      // The database's last use takes its cursors with it: a client may let go of a database
      // before its cursors (their free requests then find nothing and are ignored).
      TDataDirectory& closing = database();
      // With a UseCount of 2 another opening still needs the directory, so its cursors stay.
      if (closing.UseCount <= 1) {
        ForgetStatements(&closing);
        for (auto it = FCursors.begin(); it != FCursors.end();) {
          if (it->second.Cursor && &it->second.Cursor->Directory() == &closing) {
            // Filters are found by the cursor's handle, which must be read before the entry is
            // erased. The erase returns the next entry, so the iterator moves on by itself just in
            // the other branch.
            ForgetFilters(it->first);
            it = FCursors.erase(it);
          } else {
            ++it;
          }
        }
      }
      // After this call `closing` is no longer used; the handle goes by its number.
      FLocal.Session().CloseDirectory(&closing);
      FDatabases.erase(static_cast<uint32_t>(request.Int(0)));
      connection.Reply(0);
      return;
    }
    case REQUEST_GETTABLENAMES: {
      const std::vector<std::string> names = database().GetTableNames();
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddU32(static_cast<uint32_t>(names.size()));
        for (const std::string& name : names) frame.AddText(name);
      });
      return;
    }
    case REQUEST_TABLEEXISTS: {
      const bool exists = database().TableExists(request.Text(1), false, false);
      connection.Reply(0, [&](TFrameBuilder& frame) { frame.AddBool(exists); });
      return;
    }
    case REQUEST_STARTTRANS: {
      std::vector<std::string> names;
      // Table names start at the third parameter; without any the list passed on is empty.
      for (size_t i = 2; i < request.Params.size(); ++i) names.push_back(request.Text(i));
      database().StartTransaction(names);
      connection.Reply(0);
      return;
    }
    case REQUEST_COMMITTRANS:
      // The arguments run against the order of the request: its parameter 2 comes first in the
      // call.
      database().Commit(request.Int(2) != 0, request.Int(1) != 0);
      connection.Reply(0);
      return;
    case REQUEST_ROLLBACKTRANS:
      database().Rollback();
      connection.Reply(0);
      return;
    default:
      // The cursor requests are tried when the statement handler declines, and the error is raised
      // when both do.
      if (!AnswerStatement(connection, request) && !AnswerCursor(connection, request))
        RaiseEngineError(DEZIVA_REMOTEUNKNOWN, {.Message = "unsupported request"});
  }
}

}  // namespace tvtest
