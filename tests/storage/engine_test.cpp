/*
 * Runs TDataEngine through its life: lock positions derived from the file and record limits,
 * correction of settings, locales, sessions, custom functions and the global instance. Settings
 * and hooks are put in place first; Startup then makes the engine active, after which new settings
 * are refused. Tests that need no preparation before that take a started engine from the fixture.
 * A session may call the engine from its own destructor, so the engine has to free its sessions
 * while their files can still be closed.
 */
#include "engine/storage/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <span>
#include <stdexcept>

#include "tests/support/engine_fixture.h"

namespace deziva {
namespace {

TEST(Engine, LockGeometryWithoutLargeFiles) {
  tvtest::TStartedEngine started;
  const TDataEngine& e = started.Engine();
  const TLockGeometry& g = e.Geometry();
  EXPECT_EQ(e.MaxFileSize(), 4'000'000'000u);
  EXPECT_EQ(e.MaxRecordCount(), 200'000'000);
  // Positions are counted down from the top, 2^32 - 1. The 200,000,000 record locks reach down to
  // 4,294,967,295 - 200,000,000 = 4,094,967,295, which is the semaphore base, and the 1024
  // semaphores lie below that.
  EXPECT_EQ(g.DirectoryLockTop, 4'294'967'295);
  EXPECT_EQ(g.TableLockTop, 4'294'967'295);
  EXPECT_EQ(g.DirectoryLockBase, 4'294'901'760);
  EXPECT_EQ(g.TableReadLockBase, 4'294'897'664);
  EXPECT_EQ(g.TableWriteLockBase, 4'294'897'664);
  EXPECT_EQ(g.SemaphoreLockBase, 4'094'967'295);
  EXPECT_EQ(g.AllTablesLockSize, 268'431'360);
  EXPECT_EQ(g.TableWriteLockBase - g.AllTablesLockSize, 4'026'466'304);     // lowest table byte
  // Slots go down from the base in steps of the read lock size: 4,294,897,664 - 65,535 =
  // 4,294,832,129.
  EXPECT_EQ(g.TableReadLockBase - 1 * g.TableReadLockSize, 4'294'832'129);  // slot 1
  EXPECT_EQ(g.RecordLockSize, 200'000'000);
  EXPECT_EQ(g.MaxSemaphore, 1024);
  EXPECT_EQ(g.SemaphoreLockBase - g.MaxSemaphore, 4'094'966'271);
  // Every lock lies above the largest file.
  EXPECT_GT(g.SemaphoreLockBase - g.MaxSemaphore, static_cast<int64_t>(e.MaxFileSize()));
}

TEST(Engine, LockGeometryWithLargeFiles) {
  TEngineSettings settings;
  settings.LargeFileSupport = true;
  tvtest::TStartedEngine started(settings);
  const TDataEngine& e = started.Engine();
  const TLockGeometry& g = e.Geometry();
  EXPECT_EQ(e.MaxFileSize(), 128'000'000'000u);
  EXPECT_EQ(e.MaxRecordCount(), 1'000'000'000);
  // The layout is the same below INT64_MAX: the directory region again has 65,535 bytes, and the
  // semaphore base lies lower than the top by the new record limit, 1,000,000,000.
  EXPECT_EQ(g.DirectoryLockTop, INT64_MAX);
  EXPECT_EQ(g.DirectoryLockBase, 9'223'372'036'854'710'272);
  EXPECT_EQ(g.TableReadLockBase, 9'223'372'036'854'706'176);
  EXPECT_EQ(g.SemaphoreLockBase, 9'223'372'035'854'775'807);
  // The highest byte of any region (record 1, the last directory byte) stays below the share byte.
  EXPECT_EQ(g.TableLockTop - 1, INT64_MAX - 1);
  EXPECT_EQ(g.DirectoryLockBase + g.DirectoryLockSize - 1, INT64_MAX - 1);
}

TEST(Engine, DefaultsClampsAndInactiveOnlySettings) {
  TDataEngine engine;
  // A reference to the engine's own settings, so the expectations below see each change through
  // it; wanted is the copy that gets edited.
  const TEngineSettings& s = engine.Settings();
  EXPECT_EQ(s.LockFileName, "deziva.lck");
  EXPECT_EQ(s.EngineSignature, "HGODMU_VJN");
  EXPECT_EQ(engine.EngineSignatureDigest(), MD5String("HGODMU_VJN"));
  EXPECT_EQ(s.TableDataTempExtension, ".dat");
  EXPECT_EQ(s.TableBlobUpgradeExtension, ".bup");
  EXPECT_EQ(s.MaxTableIndexBufferSize, 65536);
  EXPECT_EQ(s.TableFilterIndexThreshhold, 1);
  EXPECT_EQ(s.TableTransLockRetryCount, 32768);
  EXPECT_EQ(s.TableMaxReadLockCount, 100);

  TEngineSettings wanted = s;
  wanted.MaxTableDataBufferSize = 100;
  wanted.MaxTableDataBufferCount = 1;
  wanted.MaxTableIndexBufferSize = 40000;  // above its minimum: kept
  wanted.MaxTableBlobBufferCount = 0;
  wanted.TableFilterIndexThreshhold = 150;
  wanted.TableMaxReadLockCount = 0;
  wanted.TableDataExtension = "dat2";
  wanted.TableIndexExtension = "";
  wanted.EngineSignature = "Quarrow";
  // Out-of-range values are corrected, not refused. The small buffer settings come out as 8192, 16
  // and 32, while a threshhold of 150 and a read lock count of 0 end at the same values as the
  // defaults, 1 and 100. The signature digest has to follow the new signature.
  engine.SetSettings(wanted);
  EXPECT_EQ(s.MaxTableDataBufferSize, 8192);
  EXPECT_EQ(s.MaxTableDataBufferCount, 16);
  EXPECT_EQ(s.MaxTableIndexBufferSize, 40000);
  EXPECT_EQ(s.MaxTableBlobBufferCount, 32);
  EXPECT_EQ(s.TableFilterIndexThreshhold, 1);
  EXPECT_EQ(s.TableMaxReadLockCount, 100);
  EXPECT_EQ(s.TableDataExtension, ".dat2");
  EXPECT_EQ(s.TableIndexExtension, ".idx");
  EXPECT_EQ(engine.EngineSignatureDigest(), MD5String("Quarrow"));

  engine.Startup("tenvora.lck");
  EXPECT_EQ(s.LockFileName, "tenvora.lck");
  try {
    engine.SetSettings(TEngineSettings{});
    FAIL() << "settings changed while active";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is active");
  }
  EXPECT_EQ(s.MaxTableDataBufferSize, 8192);
  engine.Shutdown();
}

TEST(Engine, TableVersions) {
  const char* texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  for (uint8_t v = 0; v < 7; ++v) EXPECT_EQ(TDataEngine::TableVersionText(v), texts[v]);
  EXPECT_EQ(TDataEngine::TableVersionText(7), "");
  EXPECT_EQ(TDataEngine::TableVersionText(255), "");
  EXPECT_TRUE(TDataEngine::IsOlderTableVersion(0));
  EXPECT_TRUE(TDataEngine::IsOlderTableVersion(6));
  EXPECT_FALSE(TDataEngine::IsOlderTableVersion(7));
}

TEST(Engine, LocaleListAndFormatSettings) {
  tvtest::TStartedEngine started;
  TDataEngine& e = started.Engine();
  const auto& locales = e.Locales();
  ASSERT_GT(locales.size(), 2u);
  EXPECT_EQ(locales[0]->LocaleId(), 0u);
  EXPECT_EQ(locales[0]->Name(), "ANSI Standard");
  EXPECT_EQ(locales[0]->Abbreviation(), "ANSI");
  // 0 is also the id of ANSI Standard, so the id alone cannot tell an unknown name from that
  // locale; LocaleExists can.
  EXPECT_EQ(e.LocaleIdByName("nope"), 0u);
  EXPECT_FALSE(e.LocaleExists("nope"));
  EXPECT_TRUE(e.LocaleExists("ansi standard"));
  EXPECT_EQ(e.LocaleIdByName("German (German Phone Book)"), 0x10407u);
  EXPECT_TRUE(e.IsValidLocaleId(0));
  EXPECT_TRUE(e.IsValidLocaleId(0x0407));
  EXPECT_FALSE(e.IsValidLocaleId(0x7777));
  // Entry 0 stays in front whatever its name, so the sorted part begins at entry 1 and the first
  // pair compared is 1 and 2.
  for (std::size_t i = 2; i < locales.size(); ++i) EXPECT_LE(locales[i - 1]->Name(), locales[i]->Name());

  std::array<uint8_t, 256> identity{};
  std::iota(identity.begin(), identity.end(), 0);
  EXPECT_EQ(e.LocaleSortTable(0), identity);
  EXPECT_EQ(&e.LocaleSortTable(0x7777), &e.LocaleSortTable(0));  // unknown id: the table of entry 0
  const auto& german = e.LocaleSortTable(0x0407);
  // The table lists byte values in sort order, so a character's rank is the index where it is
  // found. By byte value B (66) would come before a (97); here a, B and c follow the alphabet.
  const auto rank = [&](uint8_t c) { return std::find(german.begin(), german.end(), c) - german.begin(); };
  EXPECT_LT(rank('a'), rank('B'));
  EXPECT_LT(rank('B'), rank('c'));
  EXPECT_EQ(german[10], 10);

  tvos::TLocaleFormatSettings f;
  e.GetLocaleFormatSettings(0, f);
  EXPECT_EQ(f.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(f.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(f.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(f.CurrencyDecimals, 2);
  EXPECT_EQ(f.DecimalSeparator, '.');
  EXPECT_EQ(f.ShortDayNames[0], "Sun");

  // The swap protocol of a caller converting under another locale.
  tvos::TLocaleFormatSettings saved, german0407;
  // The format settings are shared through the engine, so the lock is held from the save until the
  // saved settings are back. Unlocking earlier would let other users of the lock convert with the
  // German ones.
  e.LockFormatSettings();
  e.SaveFormatSettings(saved);
  e.GetLocaleFormatSettings(0x0407, german0407);
  e.RestoreFormatSettings(german0407);
  EXPECT_EQ(e.FormatSettings().DecimalSeparator, german0407.DecimalSeparator);
  e.RestoreFormatSettings(saved);
  e.UnlockFormatSettings();
  EXPECT_EQ(e.FormatSettings().ShortDateFormat, "yyyy-mm-dd");
}

// A session that closes its file when it is freed, as a session with open tables does.
struct TFileSession : TEngineSessionBase {
  TFileSession(TDataEngine& engine, int32_t* closeResult) : Engine(engine), CloseResult(closeResult) {
    Handle = engine.CreateSharedFile("Memory/s.dat", true, false, false, File);
  }
  ~TFileSession() override { *CloseResult = Engine.CloseSharedFile(File, true, Handle); }
  TDataEngine& Engine;
  int32_t* CloseResult;
  TBaseFile* File = nullptr;
  int32_t Handle = 0;
};

TEST(Engine, SessionsAreFreedBeforeTheFilesTheyUse) {
  // Both start at 1 because the close is expected to give 0, so a destructor that did not run
  // would be noticed. They are declared outside the block since the sessions write to them while
  // the engine is being destroyed.
  int32_t first = 1, second = 1;
  {
    TDataEngine engine;
    engine.Startup("");
    auto& kept = engine.AddSession(std::make_unique<TFileSession>(engine, &first));
    EXPECT_EQ(engine.SessionCount(), 1u);
    EXPECT_TRUE(engine.FreeSession(&kept));
    EXPECT_FALSE(engine.FreeSession(&kept));
    EXPECT_EQ(first, 0);
    engine.AddSession(std::make_unique<TFileSession>(engine, &second));
  }  // destroyed active, with a session holding an open file: it closes through a live object
  EXPECT_EQ(second, 0);
}

TEST(Engine, InstanceIsTheFirstLiveCore) {
  EXPECT_EQ(EngineInstance(), nullptr);
  {
    TDataEngine first;
    // A second engine does not displace the first as the instance; that takes SetEngineInstance.
    // The null checks around the block also need the engines of earlier tests to be gone.
    TDataEngine second;
    EXPECT_EQ(EngineInstance(), &first);
    SetEngineInstance(&second);
    EXPECT_EQ(EngineInstance(), &second);
    SetEngineInstance(&first);
  }
  EXPECT_EQ(EngineInstance(), nullptr);
  EXPECT_EQ(TDataEngine::ErrorCodeOf(std::logic_error("x")), 11047);
}

TEST(Engine, StartupLoadsTheCustomFunctionsAndShutdownFreesThem) {
  TDataEngine engine;
  // Has to be set before Startup, which is when the list is read.
  engine.Hooks().SetFunctionListHandler(nullptr,
                                        [](void*, uint16_t& count, std::span<TCustomFunction> slots) {
                                          EXPECT_EQ(slots.size(), 1023u);
                                          slots[0].Name = "RENTDUE";
                                          slots[1].Name = "DEPOSIT";
                                          count = 2;
                                        });
  engine.Startup("");
  EXPECT_EQ(engine.Hooks().CustomFunctionCount(), 2);
  EXPECT_NE(engine.Hooks().FindCustomFunction("rentdue"), nullptr);
  engine.Shutdown();
  EXPECT_EQ(engine.Hooks().CustomFunctionCount(), 0);
}

TEST(Engine, RandomStaysInRange) {
  tvtest::TStartedEngine started;
  for (int i = 0; i < 1000; ++i) {
    const int32_t r = started.Engine().Random(65535);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 65535);
  }
  // The bound is exclusive, which leaves no value for a bound of 0; the call answers 0.
  EXPECT_EQ(started.Engine().Random(0), 0);
}

}  // namespace
}  // namespace deziva
