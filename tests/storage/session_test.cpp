#include "engine/storage/session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "tests/storage/os_shared_files.h"
#include "tests/storage/table_files_stub.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::TOSFileSystem;
using tvtest::TStubTableFiles;
using tvtest::TTempDir;

uint16_t CodeOf(const std::function<void()>& body, std::string* text = nullptr) {
  try {
    body();
  } catch (const EDEZIVAEngineError& e) {
    if (text) *text = e.what();
    return e.ErrorCode();
  }
  return 0;
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    FEnvironment.Files = &FFiles;
    FEnvironment.Hooks = &FHooks;
    FEnvironment.TableFiles = [this](TDataTable& table) { return std::make_unique<TStubTableFiles>(table, FFiles); };
  }
  std::unique_ptr<TDataSession> NewSession() { return std::make_unique<TDataSession>(FEnvironment); }

  TTempDir FDir;
  TOSFileSystem FFiles;
  TEngineHooks FHooks;
  TSessionEnvironment FEnvironment;
};

TEST_F(SessionTest, ProgressStepPercent) {
  auto session = NewSession();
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
  const std::shared_ptr<TCryptoKey> key = first->Key();
  session->RemovePassword("Secret");
  EXPECT_FALSE(session->HasPassword("Secret"));
  session->AddPassword("Secret");
  EXPECT_EQ(session->FindPassword("Secret"), first);
  EXPECT_EQ(first->Key(), key);  // not rebuilt
}

TEST_F(SessionTest, FindPasswordByDigestNeedsTheRightKey) {
  auto session = NewSession();
  session->AddPassword("other");
  session->AddPassword("secret");
  TDataPassword probe(FHooks);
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
  session->SetPrivateDir("  /tmp/p  ");
  EXPECT_EQ(session->GetPrivateDir(), "/tmp/p/");
  session->SetPrivateDir("");
  EXPECT_EQ(session->GetPrivateDir(), cwd);
}

TEST_F(SessionTest, DatabasesAreSharedByPathWithUseCounts) {
  auto session = NewSession();
  TDataDirectory& first = session->OpenDirectory("DB", FDir.Path(), false, false, false);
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
  session->CloseDirectory(&first);
  EXPECT_EQ(session->DirectoryCount(), 1);
  session->CloseDirectory(&first);
  EXPECT_EQ(session->DirectoryCount(), 0);

  TDataDirectory& memory = session->OpenDirectory("mEmOrY", "", false, false, false);
  EXPECT_TRUE(memory.IsMemory());
  EXPECT_EQ(memory.DirectoryPath(), "");
  EXPECT_FALSE(memory.IsReadOnly());
  TDataDirectory& here = session->OpenDirectory("DB", "", false, false, false);
  EXPECT_EQ(here.DirectoryPath(), std::filesystem::current_path().string() + "/");
  session->CloseAllDirectories();
  std::filesystem::remove(std::filesystem::current_path() / "deziva.lck");
}

TEST_F(SessionTest, EncryptedTablesOpenOnlyWithTheirPassword) {
  {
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
  const TCase cases[] = {
      {"no handler", nullptr, DEZIVA_NOTSUFFTABLERIGHTS, 0},
      {"handler gives up", [](TDataSession&) { return false; }, DEZIVA_NOTSUFFTABLERIGHTS, 1},
      {"retry without a password", [](TDataSession&) { return true; }, DEZIVA_NOTSUFFTABLERIGHTS, 1},
      {"retry with a wrong password, then the same again", [](TDataSession& s) {
         s.AddPassword("wrong");
         return true;
       }, DEZIVA_NOTSUFFTABLERIGHTS, 2},
      {"retry with the password", [](TDataSession& s) {
         s.AddPassword("p");
         return true;
       }, 0, 1},
  };
  for (const TCase& c : cases) {
    auto session = NewSession();
    int calls = 0;
    if (c.handler)
      session->SetPasswordHandler([&](TDataSession& s) {
        ++calls;
        return c.handler(s);
      });
    TDataDirectory& db = session->OpenDirectory("DB", FDir.Path(), false, false, false);
    std::string text;
    EXPECT_EQ(CodeOf([&] { db.OpenTable("T", "T", {}); }, &text), c.code) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
    if (c.code != 0) {
      EXPECT_NE(text.find("Insufficient rights to the table 'T', a password is required"), std::string::npos) << text;
      EXPECT_EQ(db.TableCount(), 0) << c.what;
    }
  }
}

TEST_F(SessionTest, DirectAccessKeepsTheHandlerAside) {
  auto session = NewSession();
  int which = 0;
  session->SetPasswordHandler([&](TDataSession&) { return (which = 1) != 0; });
  session->SetDirectAccess(true);
  session->SetPasswordHandler([&](TDataSession&) { return (which = 2) != 0; });
  session->SetDirectAccess(false);
  session->RequestPassword();
  EXPECT_EQ(which, 1);
}

}  // namespace
}  // namespace deziva
