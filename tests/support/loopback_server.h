#pragma once
// A database server for the remote-protocol tests: it listens on 127.0.0.1 on a free port, takes
// one connection at a time and answers the requests of a remote session from a local engine (a
// TCursorDatabase: the remote database "DB" is its folder). It keeps every request it received, with
// the frame as it came over the wire and its decoded parameters.
//
// A script may take over any request: it sees the decoded request and the connection, and can
// answer with its own frames or raw bytes, stay silent, or drop the connection. This is how the
// tests play a refusing, slow or hostile server.
//
// Thread-safety: the server runs on a thread of its own; Requests, CountOf and WaitFor may be called
// from any thread. Use the local database (Local) only while no request is being served.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/remote_frame.h"
#include "engine/storage/remote_session.h"
#include "tests/support/cursor_fixture.h"

namespace tvtest {

struct TServerRequest {
  uint16_t Code = 0;
  uint8_t CompressionByte = 0;
  std::vector<uint8_t> Raw;  // as received
  // The frame after decryption (before decompression), as long as the frame length.
  std::vector<uint8_t> Clear;
  std::vector<std::vector<uint8_t>> Params;
  int Connection = 0;  // 1 for the first connection of the server
  std::string Text(size_t i) const { return std::string(Params.at(i).begin(), Params.at(i).end()); }
  uint64_t Int(size_t i) const { return deziva::GetLE(Params.at(i).data(), Params.at(i).size()); }
};

// What an open answer carries of the cursor's table (read-only flags, headers, descriptors).
void AddOpenTableInfo(deziva::TFrameBuilder& frame, deziva::TDataCursor& cursor, int64_t serverVersion);

struct TLoopbackOptions {
  int64_t ServerVersion = 42600;
  uint32_t SessionId = 7;
  std::string User = "abc";
  std::string Password = "hello";
  std::string EncryptionPassword = deziva::DefaultRemoteEncryptionPassword;
  uint8_t ReplyCompression = 0;
  // The settings of the engine the server answers from.
  deziva::TEngineSettings Engine;
};

class TLoopbackServer {
 public:
  using TOptions = TLoopbackOptions;

  // The connection a script works on.
  class TConnection {
   public:
    void SendRaw(std::span<const uint8_t> bytes);
    // A frame with `code` and the parameters; encrypted and compressed as the connection's replies.
    void Reply(uint16_t code, const std::function<void(deziva::TFrameBuilder&)>& params = {});
    // An error reply: the eight context texts (user, database, table, field, index, message,
    // procedure, event), and line and column for servers from 40900 on.
    void ReplyError(uint16_t code, const std::vector<std::string>& texts = {}, int32_t line = 0,
                    int32_t column = 0);
    // The next request on this connection (e.g. a call-back answer); false when the connection
    // ends first.
    bool Next(TServerRequest& request);
    void Close();
    // Whether the client has sent more bytes that are not read yet.
    bool HasPendingInput() const;
    int Number() const { return FNumber; }
    int64_t ServerVersion() const { return FServer.FOptions.ServerVersion; }

   private:
    friend class TLoopbackServer;
    TConnection(TLoopbackServer& server, int socket, int number)
        : FServer(server), FSocket(socket), FNumber(number) {}
    bool ReadExactly(uint8_t* bytes, size_t count);
    TLoopbackServer& FServer;
    int FSocket;
    int FNumber;
    bool FEncrypted = false;
    bool FClosed = false;
  };

  enum class TAction { Normal, Handled };
  using TScript = std::function<TAction(TConnection& connection, const TServerRequest& request)>;

  explicit TLoopbackServer(TOptions options = {});
  explicit TLoopbackServer(int64_t serverVersion)
      : TLoopbackServer(TOptions{.ServerVersion = serverVersion}) {}
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  uint16_t Port() const { return FPort; }
  void SetScript(TScript script);
  std::vector<TServerRequest> Requests() const;
  std::vector<uint16_t> Codes() const;
  size_t CountOf(uint16_t code) const;
  int Connections() const;
  // Waits (at most `limit`) until `count` requests of `code` have come in.
  bool WaitFor(uint16_t code, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The database behind the remote database "DB".
  TCursorDatabase& Local() { return FLocal; }
  // A client session set up for this server: remote, its address and port, user and password.
  std::unique_ptr<deziva::TDataSession> NewClient();

 private:
  void Run();
  void Serve(int socket, int number);
  // Malformed: a frame that does not start as one (the connection cannot go on) or does not
  // unpack (it can); the server answers both with an error frame.
  enum class TRead { Ended, Malformed, Unpacked, Read };
  TRead ReadRequest(TConnection& connection, TServerRequest& request);
  void ReplyMalformed(TConnection& connection, const std::string& what);
  void Answer(TConnection& connection, const TServerRequest& request);
  // The cursor requests (loopback_cursors.cpp); false for a code that is not one.
  bool AnswerCursor(TConnection& connection, const TServerRequest& request);
  struct TServedCursor;
  // The whole-table maintenance requests (loopback_maintenance.cpp); `restore` puts the server
  // cursor at the position block of the request.
  bool AnswerMaintenance(TConnection& connection, const TServerRequest& request, TServedCursor& served,
                         const std::function<void()>& restore);
  bool AnswerRecordBlock(TConnection& connection, const TServerRequest& request, TServedCursor& served);
  // The statement requests (loopback_statements.cpp), run by the local engine; false for a code
  // that is not one. A statement's result cursor is served as a cursor the statement owns.
  bool AnswerStatement(TConnection& connection, const TServerRequest& request);
  struct TServedStatements;
  std::shared_ptr<TServedStatements> FStatements;
  // Frees the statements of the database (nullptr: all) with their served result cursors.
  void ForgetStatements(deziva::TDataDirectory* database);
  // The cursor state block; the position sent is kept as the cursor's last reported one.
  static void AddCursorState(deziva::TFrameBuilder& frame, TServedCursor& served);
  deziva::TDataCursor& ServerCursor(uint32_t handle);
  deziva::TFrameCoding Coding(bool encrypted);

  TOptions FOptions;
  TCursorDatabase FLocal{FOptions.Engine};
  deziva::TCryptoKey FKey;
  int FListener = -1;
  uint16_t FPort = 0;
  std::thread FThread;
  // One thread per connection; requests of all connections are answered one at a time (the
  // local engine's session is used by one thread at a time).
  std::vector<std::thread> FConnectionThreads;
  std::mutex FAnswerLock;
  std::atomic<bool> FStop{false};
  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  std::vector<TServerRequest> FRequests;
  int FConnections = 0;
  TScript FScript;
  std::map<uint32_t, deziva::TDataDirectory*> FDatabases;
  uint32_t FNextHandle = 1;
  // A server cursor and the position it last reported: a request that brings back that position
  // finds the cursor where it is, any other position is restored first.
  struct TServedCursor {
    std::unique_ptr<deziva::TDataCursor> Cursor;
    std::vector<uint8_t> Key;
    bool AtBeginning = false;
    bool AtEnd = false;
  };
  std::map<uint32_t, TServedCursor> FCursors;
  // Server filter handles: the cursor each belongs to and the filter (gone with its cursor's close).
  struct TServedFilter {
    uint32_t Cursor = 0;
    deziva::TFilter* Filter = nullptr;
  };
  std::map<uint32_t, TServedFilter> FFilters;
  void ForgetFilters(uint32_t cursor);
  // The BLOB values an append or modify carries, from parameter `first` on, into the server's
  // open BLOBs of the record.
  static void ApplyChangedBlobs(deziva::TDataCursor& cursor, std::vector<uint8_t>& record,
                                const TServerRequest& request, size_t first);
  uint32_t FNextCursor = 1;
  uint32_t FNextFilter = 1;
  TConnection* FServing = nullptr;
};

}  // namespace tvtest
