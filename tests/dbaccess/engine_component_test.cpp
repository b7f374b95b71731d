/*
 * Exercises the one engine component that the data-access layer shares, from its defaults through
 * start, stop and release. The fixture brings the layer up, and the tests then reach the component
 * through Engine() and its default session through Default(). Settings are kept on the component,
 * and some of them are locked while it is active, so the order of SetActive and the setters
 * decides the outcome. Event handlers set on the component are called by the core's hooks, which
 * the tests invoke directly. Sessions and databases are opened on top to see how they follow the
 * engine's state.
 */
#include "dbaccess/engine_component.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "dbaccess/custom_functions.h"
#include "dbaccess/key_settings.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "platform/dataset/db_error.h"
#include "tests/dbaccess/dbaccess_fixture.h"
#include "tests/support/error_of.h"

namespace dezivadb {
namespace {

using tvtest::DbErrorOf;
using tvtest::ErrorOf;

class EngineComponentTest : public tvtest::TComponentTest {};

// The default session exists before the engine is active. It is found both by an empty name and by
// its own name in another letter case.
TEST_F(EngineComponentTest, TheLayerStartsWithOneEngineAndItsDefaultSession) {
  EXPECT_EQ(EngineComponent(), &Engine());
  ASSERT_NE(DefaultSession(), nullptr);
  EXPECT_EQ(Default().SessionName(), "Default");
  EXPECT_EQ(Engine().FindSession(""), DefaultSession());
  EXPECT_EQ(Engine().FindSession("default"), DefaultSession());
  EXPECT_FALSE(Engine().Active());
  EXPECT_EQ(Engine().EngineVersion(), "4.26 Build 1");
  EXPECT_EQ(Engine().EngineSignature(), "HGODMU_VJN");
  EXPECT_EQ(Engine().LockFileName(), "deziva.lck");
  EXPECT_TRUE(Engine().FilterRecordCounts());
  EXPECT_EQ(Engine().ServerSettings().MainPort, 12005);
  EXPECT_EQ(Engine().ServerSettings().ConfigFileName, "dbsrvr.scf");
}

// Each value is first moved away from its default, so a setting that the reset overlooked would
// show up in the checks after it.
TEST_F(EngineComponentTest, EngineDefaultsUndoEverySettingAndEventWhileStopped) {
  Engine().SetLockFileName("other.lck");
  Engine().SetTableDataExtension(".xdt");
  Engine().SetMaxTableDataBufferCount(99);
  Engine().SetFilterRecordCounts(false);
  Engine().SetEngineType(TEngineType::etServer);
  // The server settings are read as a block, changed in a local copy and handed back whole.
  // Changing the local copy alone has no effect on the engine.
  TDEZIVAEngine::TServerSettings server = Engine().ServerSettings();
  server.MainPort = 1;
  Engine().SetServerSettings(server);
  Engine().SetFunctions({TDEZIVAFunction{"F", tvds::TFieldType::ftInteger, {}}});
  Engine().SetOnCompress([](TDEZIVAEngine&, std::span<const uint8_t>, int32_t, std::vector<uint8_t>&) {});
  Engine().OnStartup = [](TDEZIVAEngine&) {};
  EXPECT_TRUE(bool(Engine().OnCompress()));

  Engine().SetEngineDefaults();
  EXPECT_EQ(Engine().LockFileName(), "deziva.lck");
  EXPECT_EQ(Engine().TableDataExtension(), ".dat");
  EXPECT_TRUE(Engine().FilterRecordCounts());
  EXPECT_EQ(Engine().EngineType(), TEngineType::etClient);
  EXPECT_EQ(Engine().ServerSettings().MainPort, 12005);
  EXPECT_EQ(Engine().ServerSettings().EncryptionPassword, DefaultKeySettings().ServerEncryptionPassword);
  EXPECT_TRUE(Engine().Functions().empty());
  EXPECT_FALSE(bool(Engine().OnCompress()));
  EXPECT_FALSE(bool(Engine().OnStartup));

  // The same reset is refused once the engine runs, since it would rewrite settings that are
  // locked while active.
  Engine().SetActive(true);
  EXPECT_EQ(DbErrorOf([&] { Engine().SetEngineDefaults(); }), "Cannot perform this operation when the engine is active");
}

// The layer itself holds the first reference, so dataModule makes the count 2. The refused third
// one must leave the count at 2, or the engine would later outlive its real holders.
TEST_F(EngineComponentTest, ASecondReferenceIsTheSameObjectAndAThirdIsRefused) {
  {
    TEngineReference dataModule;
    EXPECT_EQ(&dataModule.Engine(), &Engine());
    EXPECT_EQ(TDEZIVAEngine::InstanceCount(), 2);
    EXPECT_EQ(DbErrorOf([] { TEngineReference third; }), "An engine component already exists");
    EXPECT_EQ(TDEZIVAEngine::InstanceCount(), 2);
    dataModule.Engine().SetMaxTableDataBufferCount(100);  // the data module's settings are the engine's
  }
  // Leaving the scope drops one reference only. The engine lives on and keeps the value of 100 set
  // through the other reference.
  EXPECT_EQ(TDEZIVAEngine::InstanceCount(), 1);
  EXPECT_EQ(Engine().MaxTableDataBufferCount(), 100);
}

// Activating the default session starts the engine as well. After EndLayer both global pointers
// are null, so Engine() and Default() must not be used any more in this test.
TEST_F(EngineComponentTest, TheLastReleaseStopsTheCoreAndFreesTheSessions) {
  Default().SetActive(true);
  EXPECT_TRUE(Engine().Active());
  EndLayer();
  EXPECT_EQ(EngineComponent(), nullptr);
  EXPECT_EQ(DefaultSession(), nullptr);
  EXPECT_EQ(TDEZIVAEngine::InstanceCount(), 0);
}

// Sizes and counts below the minimum are raised to it, for example 1000 to 32768 and 3 to 16,
// while 9000 is above its minimum and is kept as given. A threshold of 150 is ignored and leaves
// 1. An extension given without a dot gains one, and an empty extension leaves the old one in
// place.
TEST_F(EngineComponentTest, BufferSettingsAreRaisedToTheirMinimumsAndOddValuesIgnored) {
  TDEZIVAEngine& e = Engine();
  e.SetMaxTableIndexBufferSize(1000);
  EXPECT_EQ(e.MaxTableIndexBufferSize(), 32768);
  e.SetMaxTableBlobBufferCount(1);
  EXPECT_EQ(e.MaxTableBlobBufferCount(), 32);
  e.SetMaxTableDataBufferSize(100);
  EXPECT_EQ(e.MaxTableDataBufferSize(), 8192);
  e.SetMaxTableDataBufferCount(3);
  EXPECT_EQ(e.MaxTableDataBufferCount(), 16);
  e.SetMaxTableIndexBufferCount(0);
  EXPECT_EQ(e.MaxTableIndexBufferCount(), 8);
  e.SetMaxTableBlobBufferSize(9000);
  EXPECT_EQ(e.MaxTableBlobBufferSize(), 9000);
  e.SetTableFilterIndexThreshhold(150);
  EXPECT_EQ(e.TableFilterIndexThreshhold(), 1);
  e.SetTableFilterIndexThreshhold(50);
  EXPECT_EQ(e.TableFilterIndexThreshhold(), 50);
  e.SetTableMaxReadLockCount(0);
  EXPECT_EQ(e.TableMaxReadLockCount(), 100);
  e.SetTableDataExtension("dat");
  EXPECT_EQ(e.TableDataExtension(), ".dat");
  e.SetTableBlobBackupExtension("bak");
  EXPECT_EQ(e.TableBlobBackupExtension(), ".bak");
  e.SetTableIndexExtension("");
  EXPECT_EQ(e.TableIndexExtension(), ".idx");
}

TEST_F(EngineComponentTest, InactiveOnlySettingsRaiseWhileActiveUnlessUnchanged) {
  Engine().SetActive(true);
  EXPECT_EQ(DbErrorOf([&] { Engine().SetLockFileName("x.lck"); }),
            "Cannot perform this operation when the engine is active");
  EXPECT_EQ(Engine().LockFileName(), "deziva.lck");
  // Setting the value already held is accepted even while active, so code that reapplies its
  // configuration does not fail.
  EXPECT_EQ(DbErrorOf([&] { Engine().SetLockFileName("deziva.lck"); }), "");
  EXPECT_NE(DbErrorOf([&] { Engine().SetMaxTableDataBufferSize(65536); }), "");
  EXPECT_NE(DbErrorOf([&] { Engine().SetEngineType(TEngineType::etServer); }), "");
  auto server = Engine().ServerSettings();
  server.MainPort = 22005;
  EXPECT_NE(DbErrorOf([&] { Engine().SetServerSettings(server); }), "");
  Engine().SetFilterRecordCounts(false);  // a plain value
  EXPECT_FALSE(Engine().FilterRecordCounts());
  // The block that was refused a moment ago is accepted unchanged once the engine has stopped.
  Engine().SetActive(false);
  Engine().SetServerSettings(server);
  EXPECT_EQ(Engine().ServerSettings().MainPort, 22005);
}

TEST_F(EngineComponentTest, TheServerKeysComeFromTheKeySettings) {
  EXPECT_EQ(Engine().ServerSettings().EncryptionPassword, DefaultKeySettings().ServerEncryptionPassword);
  EXPECT_EQ(Engine().ServerSettings().ConfigPassword, DefaultKeySettings().ServerConfigPassword);
  // Without this check the comparison of the encryption password would also hold if both sides
  // were empty.
  EXPECT_FALSE(DefaultKeySettings().ServerEncryptionPassword.empty());
}

TEST_F(EngineComponentTest, DeactivationStopsEverySessionBeforeShutdownRuns) {
  TDEZIVASession second(nullptr);
  second.SetSessionName("S2");
  TDEZIVADatabase db(&second);
  db.SetDatabaseName("Main");
  db.SetDirectory(Dir.Path());
  db.Open();
  ASSERT_TRUE(Default().Active());
  bool seen = false;
  // The expectations sit inside the handler because the order is what matters: sessions and
  // database must already be closed when it is called. The flag seen proves that it ran, as
  // expectations in a handler never called would pass unnoticed.
  Engine().OnShutdown = [&](TDEZIVAEngine&) {
    seen = true;
    EXPECT_FALSE(Default().Active());
    EXPECT_FALSE(second.Active());
    EXPECT_FALSE(db.Connected());
  };
  int started = 0;
  // This is assigned while the engine is already running, so it counts only the restart below and
  // ends at 1.
  Engine().OnStartup = [&](TDEZIVAEngine&) { ++started; };
  Engine().SetActive(false);
  EXPECT_TRUE(seen);
  EXPECT_EQ(Engine().Core().SessionCount(), 0u);
  Engine().SetActive(true);
  EXPECT_EQ(started, 1);
  Engine().OnShutdown = nullptr;  // it looks at objects of this scope
}

// Between BeginLoading and Loaded, SetActive(true) is only remembered. Loaded then performs the
// start.
TEST_F(EngineComponentTest, ADeferredActiveIsAppliedWhenLoadingEnds) {
  Engine().BeginLoading();
  Engine().SetActive(true);
  EXPECT_FALSE(Engine().Active());
  Engine().Loaded();
  EXPECT_TRUE(Engine().Active());
}

TEST_F(EngineComponentTest, ADuplicateKeyIsAnEngineErrorWithItsContext) {
  TDEZIVADatabase db(nullptr);
  db.SetDatabaseName("Main");
  db.SetDirectory(Dir.Path());
  db.Open();
  tvtest::CreateIdNameTable(*db.Handle(), "Income");
  tvtest::AppendIdName(*db.Handle(), "Income", 1, "first");
  // The second row repeats key 1. FAIL covers the case where no exception comes, since the checks
  // in the handler would then be skipped.
  try {
    tvtest::AppendIdName(*db.Handle(), "Income", 1, "again");
    FAIL() << "no error";
  } catch (const tvds::EDatabaseError& base) {  // one handler catches engine errors too
    const auto* e = dynamic_cast<const deziva::EDEZIVAEngineError*>(&base);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ErrorCode(), 9729);
    EXPECT_EQ(e->TableName(), "Income");
    // rfind with position 0 can match only at the start, so this tests the prefix of the message.
    EXPECT_EQ(
        std::string(e->what()).rfind("DEZIVA Engine Error # 9729 Duplicate key found in the index '", 0), 0u)
        << e->what();
    EXPECT_NE(std::string(e->what()).find("of the table 'Income'"), std::string::npos) << e->what();
  }
  // An exception that is not an engine error still gets a code, 11047.
  EXPECT_EQ(deziva::ErrorCodeOf(std::runtime_error("other")), 11047);
}

TEST_F(EngineComponentTest, AssignedHooksReplaceTheCoresRoutinesAndClearedOnesGiveThemBack) {
  int filtered = 0;
  Engine().SetOnTextIndexFilter(
      [&](TDEZIVAEngine& sender, const std::string& table, const std::string&, std::string& text) {
        EXPECT_EQ(&sender, &Engine());
        EXPECT_EQ(table, "T");
        ++filtered;
        text = "changed";
      });
  // The handler edits the text by reference, and the hook returns the edited text. After the
  // handler is cleared the text comes back untouched, and filtered stays at 1 because the second
  // call never reached it.
  EXPECT_EQ(Engine().Core().Hooks().FilterTextToIndex("T", "F", "text"), "changed");
  Engine().SetOnTextIndexFilter(nullptr);
  EXPECT_EQ(Engine().Core().Hooks().FilterTextToIndex("T", "F", "text"), "text");
  EXPECT_EQ(filtered, 1);

  // Reversing the bytes makes the handler's work easy to recognise: 1, 2, 3 becomes 3, 2, 1.
  Engine().SetOnCompress([](TDEZIVAEngine&, std::span<const uint8_t> input, int32_t,
                            std::vector<uint8_t>& out) { out.assign(input.rbegin(), input.rend()); });
  const std::vector<uint8_t> data{1, 2, 3};
  EXPECT_EQ(Engine().Core().Hooks().CompressBuffer(data, 6), (std::vector<uint8_t>{3, 2, 1}));
  Engine().SetOnCompress(nullptr);
  // With no handler the core's own routines run, so the test checks only that decompressing
  // restores the data, not what the packed bytes look like.
  const std::vector<uint8_t> packed = Engine().Core().Hooks().CompressBuffer(data, 6);
  EXPECT_EQ(Engine().Core().Hooks().DecompressBuffer(packed), data);
}

// Numbers 0 and 1 are taken, then 0 is freed and -1 is ignored. The next request gets 0 again, and
// the one after gets 2 because 1 is still in use.
TEST_F(EngineComponentTest, AutoSessionNumbersReuseTheLowestFreeOne) {
  EXPECT_EQ(Engine().AllocSessionNumber(), 0);
  EXPECT_EQ(Engine().AllocSessionNumber(), 1);
  Engine().FreeSessionNumber(0);
  Engine().FreeSessionNumber(-1);
  EXPECT_EQ(Engine().AllocSessionNumber(), 0);
  EXPECT_EQ(Engine().AllocSessionNumber(), 2);
}

}  // namespace
}  // namespace dezivadb
