#include "engine/cursor/data_header.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/storage/digest.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/session.h"
#include "tests/support/fake_shared_files.h"
#include "tests/support/error_of.h"

using namespace deziva;

namespace {

// Notes whether each open asked for write access.
class TRecordingFiles : public tvtest::TFakeFileSystem {
 public:
  std::vector<bool> ReadOnlyOpens;
  int32_t OpenFile(const TSharedFileRequest& request, TSharedFileGrant& grant) override {
    ReadOnlyOpens.push_back(request.ReadOnly);
    return TFakeFileSystem::OpenFile(request, grant);
  }
};

struct DataHeaderTest : testing::Test {
  TRecordingFiles Files;
  TSessionEnvironment Environment;
  std::unique_ptr<TDataSession> Session;
  TClosedHeaderSource Source;
  const TErrorNames Names{.DatabaseName = "Db", .TableName = "T"};

  DataHeaderTest() {
    Environment.Files = &Files;
    Session = std::make_unique<TDataSession>(Environment);
    Source.Files = &Files;
    Source.DataFileName = "T.dat";
    Source.EngineSignatureDigest = MD5String("another signature");
  }
  // Writes a data header (and a descriptor's worth of bytes after it).
  void Write(uint8_t version, const std::string& signature, const std::string& password = {}) {
    TDataHeader header;
    header.Version = version;
    header.Signature = MD5String(signature);
    header.Description = "Tenants";
    if (!password.empty()) {
      TDataPassword key(Files.Hooks());
      key.SetPassword(password);
      header.Encrypted = true;
      header.PasswordCheck = key.EncryptedDigest();
    }
    std::vector<uint8_t>& bytes = Files.File("T.dat").Bytes;
    bytes.assign(DataHeaderSize + 768, 0);
    EncodeDataHeader(header, std::span<uint8_t, DataHeaderSize>(bytes.data(), DataHeaderSize));
  }
  TClosedDataHeader Read(size_t maxLength = 255) {
    return ReadClosedDataHeader(Source, *Session, maxLength, Names);
  }
};

using tvtest::ErrorOf;

}  // namespace

TEST_F(DataHeaderTest, AClosedTableGivesItsHeaderFromAReadOnlyOpen) {
  Write(6, "HGODMU_VJN");
  int asked = 0;
  Session->SetPasswordHandler([&](TDataSession&) { return ++asked, false; });
  const TClosedDataHeader header = Read();
  EXPECT_EQ(DecodeDataHeader(header.Bytes).Description, "Tenants");
  EXPECT_EQ(header.Password, "");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(Files.ReadOnlyOpens, std::vector<bool>{true});

  // The engine's own signature is accepted as well as the default one; any other is not.
  Write(6, "another signature");
  EXPECT_EQ(ErrorOf([&] { Read(); }), 0);
  Write(6, "a stranger");
  EXPECT_EQ(ErrorOf([&] { Read(); }), DEZIVA_BADSIGNATURE);
  Write(7, "HGODMU_VJN");
  try {
    Read();
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(EngineErrorText(e.ErrorCode(), e.Names()), "The table or backup file 'T' is not valid");
  }
  Write(5, "HGODMU_VJN");
  EXPECT_EQ(ErrorOf([&] { Read(); }), DEZIVA_OLDVERSION);
  Source.DataFileName = "Missing.dat";
  EXPECT_EQ(ErrorOf([&] { Read(); }), DEZIVA_OSENOENT);
}

TEST_F(DataHeaderTest, AnEncryptedTableNeedsASessionPassword) {
  Write(6, "HGODMU_VJN", "secret");
  struct TCase {
    const char* What;
    std::function<bool(TDataSession&)> Handler;
    uint16_t Code;
  };
  const std::vector<TCase> cases = {
      {"declines", [](TDataSession&) { return false; }, DEZIVA_NOTSUFFTABLERIGHTS},
      {"retries without a password", [](TDataSession&) { return true; }, DEZIVA_NOTSUFFTABLERIGHTS},
      {"keeps adding wrong ones",
       [n = 0](TDataSession& s) mutable { return s.AddPassword("wrong" + std::to_string(n++)), true; },
       DEZIVA_NOTSUFFTABLERIGHTS},
      {"adds it", [](TDataSession& s) { return s.AddPassword("secret"), true; }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Session->RemoveAllPasswords();
    int asked = 0;
    Session->SetPasswordHandler([&](TDataSession& s) { return ++asked, c.Handler(s); });
    TClosedDataHeader header;
    EXPECT_EQ(ErrorOf([&] { header = Read(3); }), c.Code);
    EXPECT_LE(asked, MaxPasswordRequests + 1);
    if (c.Code == 0) {
      EXPECT_EQ(header.Password, "sec");
    }
  }
}
