/*
 * Exercises TEngineHooks, which routes encryption, compression, text index filtering, triggers and
 * custom functions through optional callbacks, each set as a pair of user data and procedure. The
 * tests look at the answers without a hook, with one, and for several kinds when it throws.
 * Failures end differently: cipher and trigger hooks let the exception through, compression turns
 * it into an engine error code, and the text filters fall back to the unfiltered answer. Callbacks
 * keep their state in the user data or in statics, so that state has to outlive the calls that use
 * it.
 */
#include "engine/storage/engine_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "engine/storage/digest.h"
#include "engine/storage/engine_error.h"
#include "tests/storage/test_helpers.h"

namespace deziva {
namespace {

using tvtest::ErrorCodeFrom;

using tvtest::Hex;

// The password is not the key itself: its MD5 digest, 16 bytes whatever the password's length, is
// what InitCryptoKey builds the context from.
TCryptoKey PasswordKey(const TEngineHooks& hooks, const char* password) {
  TMD5Digest digest = MD5String(password);
  return hooks.InitCryptoKey(digest);
}

std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t(1));
  return bytes;
}

TEST(EngineHooksCipherTest, EncryptsEachBufferFromTheStartOfTheChain) {
  TEngineHooks hooks;
  TCryptoKey key = PasswordKey(hooks, "brightanvil");
  EXPECT_EQ(key.Size(), 4184u);
  // Both rounds must give the same bytes, since a chain carried over from the first call would
  // change the second. Within one buffer the chain does run on: two equal blocks of zeros go in
  // and two different blocks come out.
  for (int round = 0; round < 2; ++round) {
    std::vector<uint8_t> buffer(16, 0);
    hooks.EncryptBuffer(key, buffer);
    EXPECT_EQ(Hex(buffer), "27bf814bb08f771073d35ebe1dc77073") << round;
  }
}

TEST(EngineHooksCipherTest, LeavesTheTrailingBytesAndRoundTripsEveryLength) {
  TEngineHooks hooks;
  TCryptoKey key = PasswordKey(hooks, "brightanvil");

  std::vector<uint8_t> seven = Bytes(7);
  hooks.EncryptBuffer(key, seven);
  EXPECT_EQ(seven, Bytes(7));

  // 20 bytes make two blocks of 8 and a rest of four. The first 16 must match a separate 16-byte
  // run, so the rest has no influence on the blocks, and 17 to 20 stay readable.
  std::vector<uint8_t> twenty = Bytes(20), sixteen = Bytes(16);
  hooks.EncryptBuffer(key, twenty);
  hooks.EncryptBuffer(key, sixteen);
  EXPECT_EQ(std::vector<uint8_t>(twenty.begin(), twenty.begin() + 16), sixteen);
  EXPECT_EQ(std::vector<uint8_t>(twenty.begin() + 16, twenty.end()), std::vector<uint8_t>({17, 18, 19, 20}));

  // Decryption has to stop at the same block boundary as encryption, with each possible rest from
  // 0 to 7. Below 8 bytes there is no whole block, so the buffer stays unchanged and the
  // inequality is not checked.
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<uint8_t> buffer = Bytes(n);
    hooks.EncryptBuffer(key, buffer);
    if (n >= 8) {
      EXPECT_NE(buffer, Bytes(n)) << n;
    }
    hooks.DecryptBuffer(key, buffer);
    EXPECT_EQ(buffer, Bytes(n)) << n;
  }

  // Another key decrypts to other bytes without any error.
  TCryptoKey other = PasswordKey(hooks, "otherpassword");
  std::vector<uint8_t> buffer = Bytes(16);
  hooks.EncryptBuffer(key, buffer);
  EXPECT_NO_THROW(hooks.DecryptBuffer(other, buffer));
  EXPECT_NE(buffer, Bytes(16));
}

// User data of the cipher hooks. ThrowAtBlock is compared after the counter is raised, so the
// first block is 1 and the default 0 does not match it.
struct TCryptoRecorder {
  int Blocks = 0;
  int Resets = 0;
  int ThrowAtBlock = 0;
};

TEST(EngineHooksCipherTest, HooksReplaceBlowfishAndTheChainIsResetWhenABlockThrows) {
  TEngineHooks hooks;
  TCryptoRecorder recorder{.ThrowAtBlock = 2};
  hooks.SetCryptoInitHandler(&recorder, [](void*, std::span<const uint8_t> key, TCryptoKey& context) {
    context.Allocate(key.size());
  });
  hooks.SetEncryptBlockHandler(&recorder, [](void* user, TCryptoKey&, uint8_t* block) {
    auto& r = *static_cast<TCryptoRecorder*>(user);
    if (++r.Blocks == r.ThrowAtBlock) throw std::runtime_error("block failed");
    for (int i = 0; i < 8; ++i) block[i] ^= 0xFF;
  });
  hooks.SetCryptoResetHandler(&recorder,
                              [](void* user, TCryptoKey&) { ++static_cast<TCryptoRecorder*>(user)->Resets; });

  TCryptoKey key = hooks.InitCryptoKey(Bytes(5));
  EXPECT_EQ(key.Size(), 5u);
  // Three blocks of zeros: block 1 is inverted to 0xFF, and block 2 throws before its bytes
  // change. The work is done in place and not rolled back, so the caller is left with a
  // half-converted buffer, yet the reset hook must have run once.
  std::vector<uint8_t> buffer(24, 0);
  EXPECT_THROW(hooks.EncryptBuffer(key, buffer), std::runtime_error);
  EXPECT_EQ(recorder.Resets, 1);
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[8], 0x00);

  // With the block hooks cleared the hook's own context is not mistaken for a Blowfish context.
  hooks.SetEncryptBlockHandler(nullptr, nullptr);
  hooks.SetCryptoResetHandler(nullptr, nullptr);
  EXPECT_THROW(hooks.EncryptBuffer(key, buffer), std::invalid_argument);
  hooks.SetCryptoInitHandler(nullptr, nullptr);
  EXPECT_EQ(hooks.InitCryptoKey(Bytes(16)).Size(), 4184u);
}

// Each direction reports its failures under one code, 15001 for compressing and 15002 for
// decompressing. A hook's own code, 9217 below, does not reach the caller.
TEST(EngineHooksCompressionTest, HooksReplaceZlibAndFailuresBecomeEngineErrors) {
  TEngineHooks hooks;
  const std::vector<uint8_t> data(1000, 'x');
  std::vector<uint8_t> packed = hooks.CompressBuffer(data, 6);
  EXPECT_LT(packed.size(), data.size());
  EXPECT_EQ(hooks.DecompressBuffer(packed), data);
  EXPECT_EQ(ErrorCodeFrom([&] { hooks.DecompressBuffer(Bytes(40)); }), 15002);
  EXPECT_EQ(ErrorCodeFrom([&] { hooks.DecompressBuffer(packed, 999); }), 15002);

  // The hook appends the level, which shows that the argument arrives: Bytes(3) at level 7 becomes
  // 1, 2, 3, 7. Its counterpart drops the last byte, so ten bytes unpack to nine, one more than
  // the bound of 8 used further down.
  hooks.SetCompressHandler(nullptr,
                           [](void*, std::span<const uint8_t> in, int32_t level, std::vector<uint8_t>& out) {
                             out.assign(in.begin(), in.end());
                             out.push_back(uint8_t(level));
                           });
  hooks.SetDecompressHandler(nullptr, [](void*, std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    out.assign(in.begin(), in.end() - 1);
  });
  EXPECT_EQ(hooks.CompressBuffer(Bytes(3), 7), std::vector<uint8_t>({1, 2, 3, 7}));
  EXPECT_EQ(hooks.DecompressBuffer(std::vector<uint8_t>({1, 2, 3, 7})), Bytes(3));
  // A hook's output is held to the same bound as zlib's.
  EXPECT_EQ(ErrorCodeFrom([&] { hooks.DecompressBuffer(Bytes(10), 8); }), 15002);

  hooks.SetCompressHandler(nullptr, [](void*, std::span<const uint8_t>, int32_t, std::vector<uint8_t>&) {
    throw EDEZIVAEngineError({.Code = 9217});
  });
  EXPECT_EQ(ErrorCodeFrom([&] { hooks.CompressBuffer(Bytes(3), 1); }), 15001);
  // The two directions are cleared separately: with only the compress hook gone, the decompress
  // hook still answers.
  hooks.SetCompressHandler(nullptr, nullptr);
  EXPECT_EQ(hooks.DecompressBuffer(std::vector<uint8_t>({1, 2, 3, 7})), Bytes(3));
  hooks.SetDecompressHandler(nullptr, nullptr);
  EXPECT_EQ(hooks.DecompressBuffer(hooks.CompressBuffer(Bytes(3), 1)), Bytes(3));
}

TEST(EngineHooksTextIndexTest, FiltersAnswerOrFallBackWhenTheyThrow) {
  TEngineHooks hooks;
  EXPECT_EQ(hooks.FilterTextToIndex("t", "f", "Some text"), "Some text");
  EXPECT_TRUE(hooks.TextIndexTokenFilter("t", "f", "the"));

  static bool fail = false;
  hooks.SetTextIndexFilterHandler(
      nullptr, [](void*, const std::string& table, const std::string& field, std::string& text) {
        // The text is overwritten before the throw, so expecting abc and not t.f:abc later shows
        // that a failing hook's partial change is discarded.
        text = table + "." + field + ":" + text;
        if (fail) throw std::runtime_error("filter failed");
      });
  hooks.SetTextIndexTokenFilterHandler(
      nullptr, [](void*, const std::string&, const std::string&, const std::string& word, bool& include) {
        if (fail) throw std::runtime_error("filter failed");
        include = word != "the";
      });
  EXPECT_EQ(hooks.FilterTextToIndex("t", "f", "abc"), "t.f:abc");
  EXPECT_FALSE(hooks.TextIndexTokenFilter("t", "f", "the"));
  EXPECT_TRUE(hooks.TextIndexTokenFilter("t", "f", "house"));
  fail = true;
  EXPECT_EQ(hooks.FilterTextToIndex("t", "f", "abc"), "abc");
  EXPECT_TRUE(hooks.TextIndexTokenFilter("t", "f", "the"));
  // The static is initialized once per process, so a repeated run in the same process would
  // otherwise start with failing hooks.
  fail = false;
}

class TFakeSession : public TDirectAccessSwitch {
 public:
  explicit TFakeSession(bool on) : FOn(on) {}
  bool GetDirectAccess() const override { return FOn; }
  void SetDirectAccess(bool on) override {
    FOn = on;
    ++Switches;
  }
  bool FOn;
  int Switches = 0;
};

// User data of the trigger hooks. Session is borrowed and must be set before a trigger runs,
// because the hooks read the access state through it. Answers is used up from the front, one entry
// per error call.
struct TTriggerLog {
  std::vector<TTriggerKind> Kinds;
  bool SawDirectAccess = false;
  TFakeSession* Session = nullptr;
  bool Throw = false;
  std::vector<TDataAction> Answers;
};

void LogTrigger(void* user, TTriggerKind kind, const TTriggerRecord& record) {
  auto& log = *static_cast<TTriggerLog*>(user);
  log.Kinds.push_back(kind);
  log.SawDirectAccess = log.Session->GetDirectAccess();
  EXPECT_EQ(record.RecordNumber, -1);
  if (log.Throw) throw std::runtime_error("trigger failed");
}

TEST(EngineHooksTriggerTest, DirectAccessIsOnAroundTheHookAndRestoredAfterwards) {
  TEngineHooks hooks;
  for (bool startOn : {false, true}) {
    TFakeSession session(startOn);
    hooks.RunTrigger(TTriggerKind::BeforeInsert, session, {});
    EXPECT_EQ(session.Switches, 0) << "no hook, started " << startOn;
    EXPECT_EQ(hooks.RunTriggerError(TTriggerErrorKind::Insert, session, {}, std::runtime_error("x")), daFail);
    EXPECT_EQ(session.Switches, 0);
  }

  TTriggerLog log;
  // The hook keeps the address of log, so each pass assigns new contents to the same object, which
  // empties Kinds and points Session to the session of that pass.
  hooks.SetTriggerHandler(&log, LogTrigger);
  for (bool startOn : {false, true}) {
    for (bool fails : {false, true}) {
      TFakeSession session(startOn);
      log = {.Session = &session, .Throw = fails};
      auto run = [&] { hooks.RunTrigger(TTriggerKind::AfterDelete, session, {}); };
      if (fails)
        EXPECT_THROW(run(), std::runtime_error);
      else
        run();
      EXPECT_EQ(log.Kinds, std::vector<TTriggerKind>{TTriggerKind::AfterDelete});
      EXPECT_TRUE(log.SawDirectAccess);
      EXPECT_EQ(session.GetDirectAccess(), startOn) << "started " << startOn << ", fails " << fails;
      // A session that starts off is switched on and back, 2 calls; one that starts on needs none.
      // The failing pass expects the same counts, so switching back also happens when the hook
      // throws.
      EXPECT_EQ(session.Switches, startOn ? 0 : 2);
    }
  }
}

// The action goes in and out: it arrives as daFail on each call, even after an earlier daRetry,
// and what the hook leaves in it is returned. The answer daRetry does not run the hook again by
// itself; the second answer comes from a second call.
TEST(EngineHooksTriggerTest, ErrorHookAnswersTheAction) {
  TEngineHooks hooks;
  TFakeSession session(false);
  TTriggerLog log{.Session = &session, .Answers = {daRetry, daAbort}};
  hooks.SetTriggerErrorHandler(&log, [](void* user, TTriggerErrorKind kind, const TTriggerRecord& record,
                                        const std::exception& error, TDataAction& action) {
    auto& l = *static_cast<TTriggerLog*>(user);
    EXPECT_EQ(kind, TTriggerErrorKind::Delete);
    EXPECT_EQ(record.RecordNumber, 12);
    EXPECT_STREQ(error.what(), "key violation");
    EXPECT_EQ(action, daFail);
    l.SawDirectAccess = l.Session->GetDirectAccess();
    action = l.Answers.front();
    l.Answers.erase(l.Answers.begin());
  });
  const std::runtime_error error("key violation");
  EXPECT_EQ(hooks.RunTriggerError(TTriggerErrorKind::Delete, session, {.RecordNumber = 12}, error), daRetry);
  EXPECT_TRUE(log.SawDirectAccess);
  EXPECT_EQ(hooks.RunTriggerError(TTriggerErrorKind::Delete, session, {.RecordNumber = 12}, error), daAbort);
  EXPECT_FALSE(session.GetDirectAccess());
}

struct TFunctionSource {
  std::vector<std::string> Names;
  size_t OfferedSlots = 0;
  uint16_t ReportedCount = 0xFFFF;  // the real count unless set
  uint8_t ParamCount = 1;
};

// Fills no more slots than are offered, then reports the number filled unless ReportedCount asks
// for another count.
void ListFunctions(void* user, uint16_t& count, std::span<TCustomFunction> slots) {
  auto& source = *static_cast<TFunctionSource*>(user);
  source.OfferedSlots = slots.size();
  size_t n = std::min(source.Names.size(), slots.size());
  for (size_t i = 0; i < n; ++i)
    slots[i] = {
        .Name = source.Names[i], .ResultType = 1, .ParamCount = source.ParamCount, .Params = {{{4, 0}}}};
  count = source.ReportedCount != 0xFFFF ? source.ReportedCount : uint16_t(n);
}

TEST(EngineHooksCustomFunctionTest, TableIsLoadedFromTheListHookAndFoundIgnoringCase) {
  TEngineHooks hooks;
  hooks.LoadCustomFunctions();
  EXPECT_EQ(hooks.CustomFunctionCount(), 0);

  // The second name holds letters outside ASCII as single bytes; in code page 1252, 0xE9 and 0xC9
  // are the lower and upper case of one letter.
  TFunctionSource source{.Names = {"MyFunc", "\xE9t\xE9"}};
  hooks.SetFunctionListHandler(&source, ListFunctions);
  // Loading a second time must give 2 entries again, not 4, and freeing must leave nothing to be
  // found.
  for (int startup = 0; startup < 2; ++startup) {
    hooks.FreeCustomFunctions();
    EXPECT_EQ(hooks.FindCustomFunction("MYFUNC"), nullptr);
    hooks.LoadCustomFunctions();
    EXPECT_EQ(hooks.CustomFunctionCount(), 2);
  }
  EXPECT_EQ(source.OfferedSlots, CustomFunctionCapacity);
  const TCustomFunction* found = hooks.FindCustomFunction("MYFUNC");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name, "MyFunc");
  EXPECT_EQ(found->Params[0].DataType, 4);
  EXPECT_NE(hooks.FindCustomFunction("\xC9T\xC9"), nullptr);  // 1252 letters fold too
  EXPECT_EQ(hooks.FindCustomFunction("OTHER"), nullptr);
  EXPECT_EQ(hooks.FindCustomFunction("MYFUN"), nullptr);
}

TEST(EngineHooksCustomFunctionTest, TableLimitsAreEnforcedAndTheOldTableKept) {
  TEngineHooks hooks;
  TFunctionSource source;
  for (size_t i = 0; i < CustomFunctionCapacity; ++i) source.Names.push_back("F" + std::to_string(i));
  hooks.SetFunctionListHandler(&source, ListFunctions);
  hooks.LoadCustomFunctions();
  EXPECT_EQ(hooks.CustomFunctionCount(), 1023);
  EXPECT_NE(hooks.FindCustomFunction("f1022"), nullptr);

  // Each row breaks one limit by one: 1024 functions against 1023, 65 parameters against 64, a
  // name of 129 bytes against 128. A refused list may not disturb the table in use, so the 1023
  // functions loaded before must still be counted.
  struct {
    uint16_t ReportedCount;
    uint8_t ParamCount;
    std::string LongName;
  } bad[] = {{1024, 1, ""}, {0xFFFF, 65, ""}, {0xFFFF, 1, std::string(129, 'N')}};
  for (const auto& b : bad) {
    TFunctionSource wrong{.Names = {"G"}, .ReportedCount = b.ReportedCount, .ParamCount = b.ParamCount};
    if (!b.LongName.empty()) wrong.Names = {b.LongName};
    hooks.SetFunctionListHandler(&wrong, ListFunctions);
    EXPECT_THROW(hooks.LoadCustomFunctions(), std::length_error);
    EXPECT_EQ(hooks.CustomFunctionCount(), 1023);
  }
  // Exactly at the limits is accepted.
  TFunctionSource edge{.Names = {std::string(128, 'N')}, .ParamCount = 64};
  hooks.SetFunctionListHandler(&edge, ListFunctions);
  hooks.LoadCustomFunctions();
  EXPECT_EQ(hooks.CustomFunctionCount(), 1);
}

TEST(EngineHooksCustomFunctionTest, CallAnswersNullWithoutHookAndPassesTheUpperCaseName) {
  TEngineHooks hooks;
  EXPECT_FALSE(hooks.CallCustomFunction("myfunc", 0, nullptr, nullptr, 1).has_value());

  static std::string seenName;
  hooks.SetCustomFunctionHandler(
      nullptr, [](void*, const std::string& name, int32_t paramCount, const void*, const void*,
                  uint8_t resultType, std::optional<std::vector<uint8_t>>& result) {
        seenName = name;
        if (paramCount > 0) result = std::vector<uint8_t>{resultType, uint8_t(paramCount)};
      });
  // A hook that leaves the result unset gives the same empty answer as no hook, but it has been
  // called, as the recorded name shows.
  EXPECT_FALSE(hooks.CallCustomFunction("myFunc", 0, nullptr, nullptr, 1).has_value());
  EXPECT_EQ(seenName, "MYFUNC");
  EXPECT_EQ(hooks.CallCustomFunction("f", 2, nullptr, nullptr, 5), std::vector<uint8_t>({5, 2}));
}

// A call that races with setting and clearing its hook sees a whole pair: the user data that belongs
// to the procedure, or no hook at all.
TEST(EngineHooksTest, HookPairsAreSwappedAtomically) {
  TEngineHooks hooks;
  static int dataA = 'A', dataB = 'B';
  // Each procedure writes the letter of its user data first and its own letter second. AA and BB
  // are matching pairs; AB or BA would mean that data and procedure came from different settings.
  TCompressProc procA = [](void* user, std::span<const uint8_t>, int32_t, std::vector<uint8_t>& out) {
    out = {uint8_t(*static_cast<int*>(user)), 'A'};
  };
  TCompressProc procB = [](void* user, std::span<const uint8_t>, int32_t, std::vector<uint8_t>& out) {
    out = {uint8_t(*static_cast<int*>(user)), 'B'};
  };
  std::atomic<bool> stop = false;
  std::thread setter([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 3 == 0) hooks.SetCompressHandler(&dataA, procA);
      if (i % 3 == 1) hooks.SetCompressHandler(&dataB, procB);
      if (i % 3 == 2) hooks.SetCompressHandler(nullptr, nullptr);
    }
  });
  const std::vector<uint8_t> input = {1};
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> out = hooks.CompressBuffer(input, 1);
    // Two bytes can only come from a hook. While none is set the built-in compressor answers, and
    // its output is longer even for one input byte.
    if (out.size() == 2) {
      // A fatal ASSERT here would return from the test with the thread still joinable, and
      // destroying such a thread terminates the process.
      EXPECT_EQ(out[0], out[1]);
    }
  }
  // The setter loops until it sees the flag, so it has to be set before the join.
  stop = true;
  setter.join();
}

}  // namespace
}  // namespace deziva
