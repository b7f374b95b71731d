// The loopback database server of the remote tests: several clients at once, and requests that
// are malformed, cut short or lie about their length, each answered with an error frame rather
// than ending the server.

#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/remote_frame.h"
#include "engine/storage/remote_session.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"

namespace deziva {
namespace {

using tvtest::TLoopbackServer;

// A plain socket to the server, for bytes no client would send.
class TRawPeer {
 public:
  explicit TRawPeer(uint16_t port) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    Connected = ::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TRawPeer() { ::close(FSocket); }
  void Send(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // The code of the next reply frame; -1 when the connection ends (or nothing comes in 5 s) first.
  int ReplyCode() const {
    std::vector<uint8_t> frame(FrameClearPrefix);
    if (!Read(frame.data(), frame.size())) return -1;
    const uint32_t length = CheckFrameStart(frame, DefaultSignatureDigest());
    if (length == 0) return -1;
    frame.resize(length);
    if (!Read(frame.data() + FrameClearPrefix, length - FrameClearPrefix)) return -1;
    TFrameReader reader;
    if (!reader.Unpack(frame, {.Signature = DefaultSignatureDigest()})) return -1;
    return reader.Code();
  }
  // Whether the server closed the connection.
  bool Ended() const {
    uint8_t byte = 0;
    return !Read(&byte, 1);
  }
  bool Connected = false;

 private:
  bool Read(uint8_t* bytes, size_t count) const {
    for (size_t got = 0; got < count;) {
      pollfd entry{.fd = FSocket, .events = POLLIN, .revents = 0};
      if (poll(&entry, 1, 5000) <= 0) return false;
      const ssize_t n = ::recv(FSocket, bytes + got, count - got, 0);
      if (n <= 0) return false;
      got += size_t(n);
    }
    return true;
  }
  int FSocket = -1;
};

std::vector<uint8_t> Frame(uint16_t code, const std::function<void(TFrameBuilder&)>& params = {}) {
  TFrameBuilder frame;
  frame.Begin(code);
  if (params) params(frame);
  frame.Finish({.Signature = DefaultSignatureDigest()});
  return {frame.Frame().begin(), frame.Frame().end()};
}

TEST(LoopbackServerTest, MalformedRequestsGetAnErrorFrameAndTheServerGoesOn) {
  TLoopbackServer server;
  {
    // A frame whose payload is longer than the frame, then a request without its parameters:
    // each gets an error reply and the connection stays.
    TRawPeer peer(server.Port());
    ASSERT_TRUE(peer.Connected);
    std::vector<uint8_t> spoiled = Frame(REQUEST_PING);
    PutLE(&spoiled[frame_offset::PayloadLength], 0x7FFFFFF0u, 4);
    peer.Send(spoiled);
    EXPECT_EQ(peer.ReplyCode(), DEZIVA_REMOTEUNKNOWN);
    peer.Send(Frame(REQUEST_LOGIN));
    EXPECT_EQ(peer.ReplyCode(), DEZIVA_REMOTEUNKNOWN);
    // Bytes that are no frame at all: the error frame is the last word.
    peer.Send(std::vector<uint8_t>(64, 0x41));
    EXPECT_EQ(peer.ReplyCode(), DEZIVA_REMOTEUNKNOWN);
    EXPECT_TRUE(peer.Ended());
  }
  {
    // A frame that declares the largest length and sends a few bytes of it, then goes.
    TRawPeer peer(server.Port());
    std::vector<uint8_t> start = Frame(REQUEST_PING);
    PutLE(&start[frame_offset::FrameLength], MaxFrameLength, 4);
    peer.Send(start);
  }
  std::unique_ptr<TDataSession> client = server.NewClient();
  client->Remote().Connect();
  client->Remote().Login();
  EXPECT_TRUE(client->Remote().IsConnected());
}

TEST(LoopbackServerTest, TwoClientsWriteOneTableAtOnce) {
  TLoopbackServer server;
  server.Local().CreateTable("Tenant", {.Fields = {{"Name", ftString, 20}}, .Primary = {"", {"Name"}, true}});
  // Each client appends its own tenant and "Shared"; both are connected at the same time.
  const auto append = [](TDataCursor& cursor, const std::string& name) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitRecord(record);
    tvtest::PutString(cursor, record, "Name", name);
    return tvtest::ErrorOf([&] { cursor.AppendRecord(record); });
  };
  std::vector<std::unique_ptr<TDataSession>> clients;
  std::vector<std::unique_ptr<TDataCursor>> cursors;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(server.NewClient());
    clients.back()->Remote().Connect();
    clients.back()->Remote().Login();
    cursors.push_back(
        std::make_unique<TDataCursor>(clients.back()->OpenDirectory("DB", "", false, false, false)));
    cursors.back()->SetTableName("Tenant");
    cursors.back()->Open();
  }
  EXPECT_EQ(server.Connections(), 2);
  uint16_t results[2] = {1, 1};
  std::thread other([&] { results[1] = append(*cursors[1], "Shared"); });
  results[0] = append(*cursors[0], "Shared");
  other.join();
  EXPECT_EQ(append(*cursors[0], "Alice"), 0);
  EXPECT_EQ(append(*cursors[1], "Bob"), 0);
  std::sort(std::begin(results), std::end(results));
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], DEZIVA_KEYVIOL);
  cursors[0]->Refresh();
  EXPECT_EQ(cursors[0]->GetRecordCount(), 3);
}

}  // namespace
}  // namespace deziva
