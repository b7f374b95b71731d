/*
 * Runs sessions against real temporary folders, with table files stubbed. The fixture tests give
 * each session an environment that points at the fixture's own file system, and cover passwords,
 * path handling, shared databases and encrypted tables. The last test starts an engine and lets
 * three sessions compete for locks on one table through the engine's registry. Sessions borrow the
 * file system or registry, so these have to outlive them.
 */
#include "engine/storage/session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/storage/directory.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/error_codes.h"
#include "tests/storage/os_shared_files.h"
#include "tests/storage/table_files_stub.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::ErrorOf;
using tvtest::TOSFileSystem;
using tvtest::TStubTableFiles;
using tvtest::TTempDir;

// Makes a temporary folder the process's current folder while it lives, so a test that opens or
// looks at the current folder shares it with no test running beside it.
class TOwnCurrentFolder {
 public:
  TOwnCurrentFolder() : FSaved(std::filesystem::current_path()) {
    std::filesystem::current_path(FDir.Path());
  }
  // The body runs before the members are destroyed, so the process has already left the temporary
  // folder when FDir goes.
  ~TOwnCurrentFolder() { std::filesystem::current_path(FSaved); }
  TOwnCurrentFolder(const TOwnCurrentFolder&) = delete;
  TOwnCurrentFolder& operator=(const TOwnCurrentFolder&) = delete;

 private:
  TTempDir FDir;
  std::filesystem::path FSaved;
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    // The environment keeps a pointer to FFiles, and the factory below captures this. A session
    // must therefore end before the fixture does, which holds while tests keep sessions as locals.
    FEnvironment.Files = &FFiles;
    FEnvironment.TableFiles = [this](TDataTable& table) {
      return std::make_unique<TStubTableFiles>(table, FFiles);
    };
  }
  std::unique_ptr<TDataSession> NewSession() { return std::make_unique<TDataSession>(FEnvironment); }

  TTempDir FDir;
  TOSFileSystem FFiles;
  TSessionEnvironment FEnvironment;
};

TEST_F(SessionTest, ProgressStepPercent) {
  auto session = NewSession();
  // The step is the whole part of 100 / steps: 3 gives 33 and 20 gives 5. Zero steps yields 100
  // and is never used as a divisor.
  for (auto [steps, percent] : {std::pair{0, 100}, {3, 33}, {20, 5}}) {
    session->SetProgressSteps(static_cast<uint16_t>(steps));
    EXPECT_EQ(session->ProgressStepPercent(), percent) << steps;
  }
}

TEST_F(SessionTest, PasswordsAreCaseSensitiveAndRemovedOnesComeBack) {
  auto session = NewSession();
  session->AddPassword("Secret");
  session->AddPassword("Secret");
  session->AddPassword("");
  EXPECT_EQ(session->PasswordCount(), 1);
  session->AddPassword("secret");
  EXPECT_EQ(session->PasswordCount(), 2);
  TDataPassword* first = session->FindPassword("Secret");
  // Holding the shared pointer keeps the first key alive, so a rebuilt key could not reuse its
  // address and pass the comparison below.
  const std::shared_ptr<TCryptoKey> key = first->Key();
  session->RemovePassword("Secret");
  EXPECT_FALSE(session->HasPassword("Secret"));
  session->AddPassword("Secret");
  EXPECT_EQ(session->FindPassword("Secret"), first);
  EXPECT_EQ(first->Key(), key);  // not rebuilt
}

TEST_F(SessionTest, FindPasswordByDigestNeedsTheRightKey) {
  auto session = NewSession();
  // Another password goes in first, so the search has to pass over an entry that does not match.
  session->AddPassword("other");
  session->AddPassword("secret");
  TDataPassword probe(FFiles.Hooks());
  probe.SetPassword("secret");
  const TMD5Digest expected = {0x5e, 0xbe, 0x22, 0x94, 0xec, 0xd0, 0xe0, 0xf0,
                               0x8e, 0xab, 0x76, 0x90, 0xd2, 0xa6, 0xee, 0x69};
  EXPECT_EQ(probe.Digest(), expected);
  const std::array<uint8_t, 16> stored = probe.EncryptedDigest();
  EXPECT_EQ(session->FindPasswordByDigest(stored), session->FindPassword("secret"));
  session->RemovePassword("secret");
  EXPECT_EQ(session->FindPasswordByDigest(stored), nullptr);
}

TEST_F(SessionTest, PrivateDirectoryIsNormalised) {
  auto session = NewSession();
  const std::string cwd = std::filesystem::current_path().string() + "/";
  // Outer blanks are trimmed and a closing slash is added.
  session->SetPrivateDir("  /tmp/p  ");
  EXPECT_EQ(session->GetPrivateDir(), "/tmp/p/");
  session->SetPrivateDir("");
  EXPECT_EQ(session->GetPrivateDir(), cwd);
}

TEST_F(SessionTest, DatabasesAreSharedByPathWithUseCounts) {
  auto session = NewSession();
  TDataDirectory& first = session->OpenDirectory("DB", FDir.Path(), false, false, false);
  // The paths differ only in the closing slash and matchName is false, so the different name is
  // ignored and the use count rises to 2.
  TDataDirectory& again = session->OpenDirectory("Other", FDir.Path() + "/", false, false, false);
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(first.UseCount, 2);
  EXPECT_EQ(first.DirectoryPath(), FDir.Path() + "/");
  EXPECT_EQ(first.GetDisplayName(), FDir.Path());
  EXPECT_TRUE(std::filesystem::exists(FDir.File("deziva.lck")));
  // With matchName the names must agree too.
  TDataDirectory& named = session->OpenDirectory("Other", FDir.Path(), true, false, false);
  EXPECT_NE(&named, &first);
  session->CloseDirectory(&named);
  // Two opens need two closes: the first brings the use count from 2 to 1 and the directory stays
  // listed, the second removes it.
  session->CloseDirectory(&first);
  EXPECT_EQ(session->DirectoryCount(), 1);
  session->CloseDirectory(&first);
  EXPECT_EQ(session->DirectoryCount(), 0);

  TDataDirectory& memory = session->OpenDirectory("mEmOrY", "", false, false, false);
  EXPECT_TRUE(memory.IsMemory());
  EXPECT_EQ(memory.DirectoryPath(), "");
  EXPECT_FALSE(memory.IsReadOnly());
  const TOwnCurrentFolder folder;
  TDataDirectory& here = session->OpenDirectory("DB", "", false, false, false);
  EXPECT_EQ(here.DirectoryPath(), std::filesystem::current_path().string() + "/");
  // The folder guard was declared after the session and is destroyed first, so the databases are
  // closed here while that folder still exists.
  session->CloseAllDirectories();
}

TEST_F(SessionTest, EncryptedTablesOpenOnlyWithTheirPassword) {
  {
    // The creating session gains the password through CreateTable. It ends with this block, so the
    // sessions below start without it.
    auto owner = NewSession();
    TDataDirectory& db = owner->OpenDirectory("DB", FDir.Path(), false, false, false);
    db.CreateTable("T", "T", false, {.Encrypted = true, .Password = "p"});
    EXPECT_TRUE(owner->HasPassword("p"));
  }
  struct TCase {
    const char* what;
    std::function<bool(TDataSession&)> handler;
    uint16_t code;
    int calls;
  };
  // A handler that returns true earns another round only if it brought a new password. With
  // "wrong", the first call adds it, the open fails and asks again, and the second call adds a
  // duplicate, so the open gives up after 2 calls. Returning true with nothing added stops after
  // 1.
  const TCase cases[] = {
      {"no handler", nullptr, DEZIVA_NOTSUFFTABLERIGHTS, 0},
      {"handler gives up", [](TDataSession&) { return false; }, DEZIVA_NOTSUFFTABLERIGHTS, 1},
      {"retry without a password", [](TDataSession&) { return true; }, DEZIVA_NOTSUFFTABLERIGHTS, 1},
      {"retry with a wrong password, then the same again",
       [](TDataSession& s) {
         s.AddPassword("wrong");
         return true;
       },
       DEZIVA_NOTSUFFTABLERIGHTS, 2},
      {"retry with the password",
       [](TDataSession& s) {
         s.AddPassword("p");
         return true;
       },
       0, 1},
  };
  for (const TCase& c : cases) {
    // A fresh session for each case keeps a password added by one handler from opening the table
    // in the next case.
    auto session = NewSession();
    int calls = 0;
    if (c.handler)
      session->SetPasswordHandler([&](TDataSession& s) {
        ++calls;
        return c.handler(s);
      });
    TDataDirectory& db = session->OpenDirectory("DB", FDir.Path(), false, false, false);
    std::string text;
    EXPECT_EQ(ErrorOf([&] { db.OpenTable("T", "T", {}); }, &text), c.code) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
    if (c.code != 0) {
      EXPECT_NE(text.find("Insufficient rights to the table 'T', a password is required"), std::string::npos)
          << text;
      EXPECT_EQ(db.TableCount(), 0) << c.what;
    }
  }
}

TEST_F(SessionTest, DirectAccessKeepsTheHandlerAside) {
  auto session = NewSession();
  int which = 0;
  // The assignment records which handler ran, and the comparison makes it return true.
  session->SetPasswordHandler([&](TDataSession&) { return (which = 1) != 0; });
  session->SetDirectAccess(true);
  // This handler is set while direct access is on, and switching that off brings back the first
  // one, so which ends as 1.
  session->SetPasswordHandler([&](TDataSession&) { return (which = 2) != 0; });
  session->SetDirectAccess(false);
  session->RequestPassword();
  EXPECT_EQ(which, 1);
}

}  // namespace
}  // namespace deziva

namespace deziva {
namespace {

// Sessions of one process over the engine's own shared-file registry, with the engine's geometry.
TEST(EngineSessions, SessionsOfOneProcessExcludeEachOtherThroughTheEngineRegistry) {
  const TOwnCurrentFolder folder;
  TEngineSettings settings;
  settings.TableWriteLockRetryCount = 2;
  settings.TableWriteLockWaitTime = 1;
  tvtest::TStartedEngine started(settings);
  TTempDir dir;
  // The registry works on the started engine and the sessions work on the registry. Declaring them
  // in this order destroys them in reverse, with the engine outliving both.
  TEngineFileRegistry registry(started.Engine());
  const TSessionEnvironment env = SessionEnvironmentOf(started.Engine(), registry, [&](TDataTable& table) {
    return std::make_unique<TStubTableFiles>(table, registry);
  });
  EXPECT_EQ(env.Locks.DirectoryLockBase, 4294901760);
  // This base lies 4096 below the directory base: 4294901760 - 4096 = 4294897664.
  EXPECT_EQ(env.Locks.TableReadLockBase, 4294897664);
  EXPECT_EQ(env.TableLocks.SemaphoreLockBase(), 4094967295);

  TDataSession first(env), second(env), third(env);
  // All three sessions run on this one thread, so nobody could release a lock during a wait, and
  // retrying would only delay the refusal.
  for (TDataSession* s : {&first, &second, &third}) s->SetLockRetryCount(0);
  first.OpenDirectory("DB", dir.Path(), false, false, false).CreateTable("a", "a", false, {});
  EXPECT_EQ(first.OpenDirectory("DB", dir.Path(), false, false, false).GetTableNames(),
            std::vector<std::string>{"a"});
  TDataTable& r1 = first.OpenDirectory("DB", dir.Path(), false, false, false).OpenTable("a", "a", {});
  TDataTable& r2 = second.OpenDirectory("DB", dir.Path(), false, false, false).OpenTable("a", "a", {});
  TDataTable& w = third.OpenDirectory("DB", dir.Path(), false, false, false).OpenTable("a", "a", {});
  r1.ReadLock();
  r2.ReadLock();
  std::string text;
  // The two read locks coexist but shut out the writer, which gets its lock only after both are
  // released.
  EXPECT_EQ(ErrorOf([&] { w.WriteLock(); }, &text), DEZIVA_WRITELOCK);
  EXPECT_NE(text.find("Cannot write lock the table 'a'"), std::string::npos) << text;
  r1.ReadUnlock();
  r2.ReadUnlock();
  w.WriteLock();
  w.WriteUnlock();

  r1.LockRecord(1);
  EXPECT_TRUE(r1.IsRecordLocked(1));
  EXPECT_EQ(ErrorOf([&] { r2.LockRecord(1); }), DEZIVA_RECLOCKFAILED);
  // Record 1 and semaphore 1 are locked separately despite the equal number: r1 holds both, and
  // releasing the record further down does not release the semaphore.
  EXPECT_TRUE(r1.LockSemaphore(1));
  EXPECT_FALSE(r2.LockSemaphore(1));
  r1.UnlockRecord(1);
  r2.LockRecord(1);
  EXPECT_TRUE(r2.IsRecordLocked(1));

  // The in-memory database keeps its lock file and tables in the engine's memory registry.
  TDataDirectory& memory = first.OpenDirectory("Memory", "", false, false, false);
  EXPECT_FALSE(memory.IsReadOnly());
  memory.CreateTable("m", "m", false, {});
  EXPECT_EQ(memory.GetTableNames(), std::vector<std::string>{"m"});
  TDataTable& m = memory.OpenTable("m", "m", {});
  // A fatal check, because the next line dereferences the slot.
  ASSERT_NE(m.Slot(), nullptr);
  EXPECT_EQ(m.Slot()->SlotNumber(), 1);
  m.LockRecord(2);
  EXPECT_TRUE(m.IsRecordLocked(2));
  // The relative name resolves inside the temporary current folder, so a lock file left by another
  // run cannot affect the result.
  EXPECT_FALSE(std::filesystem::exists("deziva.lck"));
}

}  // namespace
}  // namespace deziva
