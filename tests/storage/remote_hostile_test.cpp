// A server that lies about lengths, stalls, sends garbage or closes mid-frame: every case ends in
// an engine error, never in a crash, a hang or an allocation sized by the peer.

#include <gtest/gtest.h>

#include <random>

#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/remote_session.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session.h"
#include "tests/support/error_of.h"
#include "tests/support/loopback_server.h"

namespace deziva {
namespace {

using tvtest::ErrorOf;
using tvtest::TLoopbackServer;
using tvtest::TServerRequest;
using TAction = TLoopbackServer::TAction;
using TConnection = TLoopbackServer::TConnection;

// A valid reply frame with the given parameters, for the cases to spoil.
std::vector<uint8_t> ReplyFrame(const std::function<void(TFrameBuilder&)>& params = {}) {
  TFrameBuilder frame;
  frame.Begin(0);
  if (params) params(frame);
  frame.Finish({.Signature = DefaultSignatureDigest()});
  return {frame.Frame().begin(), frame.Frame().end()};
}

std::vector<uint8_t> WithLength(std::vector<uint8_t> frame, size_t offset, uint32_t value) {
  PutLE(&frame[offset], value, 4);
  return frame;
}

class RemoteHostileTest : public ::testing::Test {
 protected:
  RemoteHostileTest() {
    FSession = FServer.NewClient();
    FSession->Remote().Connect();
    FSession->Remote().Login();
    FDatabase = &FSession->OpenDirectory("DB", "", false, false, false);
  }
  // The next request of `code` gets `bytes` as its reply (then the connection closes, when asked).
  void Answer(uint16_t code, std::vector<uint8_t> bytes, bool close) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    FServer.SetScript([=](TConnection& c, const TServerRequest& request) {
      if (request.Code != code || done->exchange(true)) return TAction::Normal;
      c.SendRaw(bytes);
      if (close) c.Close();
      return TAction::Handled;
    });
  }

  TLoopbackServer FServer;
  std::unique_ptr<TDataSession> FSession;
  TDataDirectory* FDatabase = nullptr;
};

TEST_F(RemoteHostileTest, BrokenFramesEndInAnErrorAndTheNextOperationReconnects) {
  const std::vector<uint8_t> good = ReplyFrame();
  std::vector<uint8_t> foreign = good;
  foreign[3] ^= 0xff;
  std::vector<uint8_t> packedJunk = good;
  packedJunk[frame_offset::Compression] = 6;
  packedJunk = WithLength(packedJunk, frame_offset::PayloadLength, 5);
  const std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 20);
  std::vector<uint8_t> garbage(64);
  std::mt19937 random(7);
  for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Close;
    uint16_t Code;
    uint32_t TimeoutMs = 5000;  // only a stall waits for it
  };
  const TCase cases[] = {
      {"foreign signature", foreign, false, DEZIVA_REMOTECOMMLOST},
      {"frame length near 4 GiB", WithLength(good, frame_offset::FrameLength, 0xFFFFFFF8u), false,
       DEZIVA_REMOTECOMMLOST},
      {"frame length above the cap", WithLength(good, frame_offset::FrameLength, MaxFrameLength + 8), false,
       DEZIVA_REMOTECOMMLOST},
      {"frame length below the header", WithLength(good, frame_offset::FrameLength, 16), false,
       DEZIVA_REMOTECOMMLOST},
      {"frame length not whole blocks", WithLength(good, frame_offset::FrameLength, 33), false,
       DEZIVA_REMOTECOMMLOST},
      {"payload longer than the frame", WithLength(good, frame_offset::PayloadLength, 6), false,
       DEZIVA_REMOTECOMMLOST},
      {"stall after the header", headerOnly, false, DEZIVA_REMOTECOMMLOST, 100},
      {"closed mid-frame", headerOnly, true, DEZIVA_REMOTECOMMLOST},
      {"garbage", garbage, false, DEZIVA_REMOTECOMMLOST},
      {"compressed junk", packedJunk, false, DEZIVA_UNCOMPRESS},
      {"error reply cut short", WithLength(ReplyFrame([](TFrameBuilder& f) { f.AddText("u"); }), 21, 9729),
       false, DEZIVA_UNCOMPRESS},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Answer(REQUEST_STARTTRANS, c.Bytes, c.Close);
    FSession->Remote().SetRemoteTimeoutMs(c.TimeoutMs);
    EXPECT_EQ(ErrorOf([&] { FDatabase->StartTransaction(); }), c.Code);
    FSession->Remote().SetRemoteTimeoutMs(5000);
    EXPECT_FALSE(FDatabase->InTransaction());
    EXPECT_EQ(FSession->Remote().IsConnected(), c.Code != DEZIVA_REMOTECOMMLOST);
    FServer.SetScript(nullptr);
    // A lost connection is opened again; after a bad payload the stream is still in step.
    EXPECT_TRUE(FDatabase->GetTableNames().empty());
  }
}

TEST_F(RemoteHostileTest, CountsAndMissingFieldsInRepliesAreChecked) {
  Answer(REQUEST_GETTABLENAMES, ReplyFrame([](TFrameBuilder& f) { f.AddU32(0xFFFFFFFFu); }), false);
  EXPECT_EQ(ErrorOf([&] { FDatabase->GetTableNames(); }), DEZIVA_UNCOMPRESS);
  Answer(REQUEST_OPENDATADIR, ReplyFrame([](TFrameBuilder& f) { f.AddU32(9); }), false);
  FSession->CloseDirectory(FDatabase);
  EXPECT_EQ(ErrorOf([&] { FSession->OpenDirectory("DB", "", false, false, false); }), DEZIVA_UNCOMPRESS);
  EXPECT_EQ(FSession->DirectoryCount(), 0);
  Answer(REQUEST_OPENDATADIR, ReplyFrame([](TFrameBuilder& f) {
           f.AddU16(9);  // a handle of the wrong size
           f.AddBool(false);
         }),
         false);
  EXPECT_EQ(ErrorOf([&] { FSession->OpenDirectory("DB", "", false, false, false); }), DEZIVA_UNCOMPRESS);
  EXPECT_EQ(FSession->DirectoryCount(), 0);
}

TEST_F(RemoteHostileTest, ACallBackOfAnUnknownKindEndsTheExchange) {
  TFrameBuilder frame;
  frame.Begin(DEZIVA_REMOTECALLBACK);
  frame.AddU16(9);
  frame.Finish({.Signature = DefaultSignatureDigest()});
  Answer(REQUEST_STARTTRANS, {frame.Frame().begin(), frame.Frame().end()}, false);
  EXPECT_EQ(ErrorOf([&] { FDatabase->StartTransaction(); }), DEZIVA_REMOTECALLBACKERR);
  EXPECT_FALSE(FSession->Remote().IsConnected());
  EXPECT_TRUE(FDatabase->GetTableNames().empty());
}

// Random damage to valid replies, each on a connection of its own. Set TV_REMOTE_FUZZ_ROUNDS for a
// longer run.
TEST_F(RemoteHostileTest, RandomlyDamagedRepliesNeverCrashTheClient) {
  const char* rounds = std::getenv("TV_REMOTE_FUZZ_ROUNDS");
  const int count = rounds != nullptr ? std::atoi(rounds) : 200;
  std::mt19937 random(20261215);
  const std::vector<uint8_t> good = ReplyFrame([](TFrameBuilder& f) {
    f.AddU32(2);
    f.AddText("Tenant");
    f.AddText("Owner");
  });
  FSession->Remote().SetRemoteReconnectHandler([](bool& continueOn, bool&) { continueOn = true; });
  for (int round = 0; round < count; ++round) {
    std::vector<uint8_t> bytes = good;
    switch (random() % 4) {
      case 0:  // a few flipped bytes anywhere
        for (int i = 0; i < 1 + static_cast<int>(random() % 4); ++i)
          bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        break;
      case 1:  // cut short
        bytes.resize(random() % bytes.size());
        break;
      case 2:  // a random length field
        PutLE(&bytes[random() % 2 == 0 ? frame_offset::PayloadLength : 27 + 4 * (random() % 4)],
              static_cast<uint32_t>(random()), 4);
        break;
      default:  // random compression byte over a plain payload
        bytes[frame_offset::Compression] = static_cast<uint8_t>(random());
        break;
    }
    // The bytes go by value: the server may still answer a resend while the next round begins.
    FServer.SetScript([bytes](TConnection& c, const TServerRequest& request) {
      if (request.Code != REQUEST_GETTABLENAMES) return TAction::Normal;
      c.SendRaw(bytes);
      c.Close();
      return TAction::Handled;
    });
    try {
      FDatabase->GetTableNames();
    } catch (const EDEZIVAEngineError&) {
      // any engine error is an acceptable end
    }
    FSession->Remote().Disconnect();
  }
  FServer.SetScript(nullptr);
  EXPECT_TRUE(FDatabase->GetTableNames().empty());
  EXPECT_GE(FServer.CountOf(REQUEST_RECONNECT), static_cast<size_t>(count));
}

}  // namespace
}  // namespace deziva
