/*
 * Checks how the header of a closed table is read from its data file, in the current layout and in
 * the older, shorter one. The fixture writes raw header bytes into a fake file system and reads
 * them back through a session, whose password handler is asked when an encrypted table cannot be
 * opened yet. The tests then decode the returned bytes or compare the error code. Each write
 * replaces the whole file, but the session and the list of opens carry over between reads, so the
 * order of steps within a test matters.
 */
#include "engine/cursor/data_header.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/cursor/old_header.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/digest.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/session.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_shared_files.h"

using namespace deziva;

namespace {

// Notes whether each open asked for write access.
class TRecordingFiles : public tvtest::TFakeFileSystem {
 public:
  std::vector<bool> ReadOnlyOpens;
  int32_t OpenFile(const TSharedFileRequest& request, TSharedFileGrant& grant) override {
    // Noted before the base class is called, so an open that fails is in the list too.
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
    // Set before the session is built, so that the session's constructor already sees the fake
    // files.
    Environment.Files = &Files;
    Session = std::make_unique<TDataSession>(Environment);
    Source.Files = &Files;
    Source.DataFileName = "T.dat";
    // Differs from the signature most tests write, so that accepting the engine's own digest can
    // be told apart from accepting the default one.
    Source.EngineSignatureDigest = MD5String("another signature");
  }
  // Writes a data header (and a descriptor's worth of bytes after it).
  void Write(uint8_t version, const std::string& signature, const std::string& password = {}) {
    TDataHeader header;
    header.Version = version;
    header.Signature = MD5String(signature);
    header.Description = "Tenants";
    // The header gets a digest made from the password, not its text. Without a password the flag
    // and the check keep their initial values.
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
  // An old table of `version`: its 127-byte header and one 265-byte field descriptor, so that the
  // file is shorter than a current header.
  void WriteOld(uint8_t version, const std::string& description, const std::string& password = {}) {
    namespace off = old_data_header_offset;
    std::vector<uint8_t>& bytes = Files.File("T.dat").Bytes;
    // 127 + 265 gives 392 zeroed bytes. Assigning also undoes a resize or a damaged byte left by
    // an earlier step of the same test.
    bytes.assign(OldDataHeaderSize + 265, 0);
    const std::span<uint8_t> b(bytes);
    PutLE<uint32_t>(b, off::ChangeCount, 77);
    PutLE<int32_t>(b, off::BlobBlockSize, 500);
    b[off::Version] = version;
    PutLE<int32_t>(b, off::FreeRecordHead, 3);
    PutLE<int32_t>(b, off::NextPhysicalRecord, 11);
    PutLE<int32_t>(b, off::NextRecordID, 42);
    PutLE<uint16_t>(b, off::RecordSize, 64);
    PutLE<uint16_t>(b, off::FieldCount, 1);
    PutLE<uint16_t>(b, off::BlobFieldCount, 0);
    PutLE<double>(b, off::LastUpdate, 36000.5);
    // Texts are stored as a length byte and then the characters: "Old tenants" gives 11 followed
    // by its 11 bytes. Nothing here checks the field's capacity, so callers must pass texts that
    // fit.
    b[off::Description] = uint8_t(description.size());
    std::copy(description.begin(), description.end(), b.begin() + off::Description + 1);
    PutLE<uint16_t>(b, off::LocaleLow, 0x0409);
    PutLE<uint16_t>(b, off::LocaleHigh, 0x0001);
    PutLE<uint16_t>(b, off::UserMajorVersion, 2);
    PutLE<uint16_t>(b, off::UserMinorVersion, 7);
    PutLE<int32_t>(b, off::NextBlobID, 900);
    if (password.empty()) return;
    b[off::Encrypted] = 1;
    b[off::Password] = uint8_t(password.size());
    std::copy(password.begin(), password.end(), b.begin() + off::Password + 1);
    // Scrambling runs over the length byte and the full capacity of the field, not just the used
    // part, so it has to come after both texts are in place.
    ScrambleOldHeaderText(b.subspan(off::Description, 1 + OldDescriptionLength));
    ScrambleOldHeaderText(b.subspan(off::Password, 1 + OldPasswordLength));
  }
  // maxLength caps the password handed back, not the one compared: with 3, a table locked with
  // "secret" still opens and gives "sec".
  TClosedDataHeader Read(size_t maxLength = 255) {
    return ReadClosedDataHeader(Source, *Session, maxLength, Names);
  }
};

using tvtest::ErrorOf;

}  // namespace

TEST_F(DataHeaderTest, AClosedTableGivesItsHeaderFromAReadOnlyOpen) {
  Write(6, "HGODMU_VJN");
  int asked = 0;
  // The handler counts its calls and declines; the count must stay 0, because an unencrypted table
  // has no reason to ask.
  Session->SetPasswordHandler([&](TDataSession&) { return ++asked, false; });
  const TClosedDataHeader header = Read();
  EXPECT_EQ(DecodeDataHeader(header.Bytes).Description, "Tenants");
  EXPECT_EQ(header.Password, "");
  EXPECT_EQ(asked, 0);
  // Has to be checked before the reads below, since each further open adds an entry.
  EXPECT_EQ(Files.ReadOnlyOpens, std::vector<bool>{true});

  // The engine's own signature is accepted as well as the default one; any other is not.
  Write(6, "another signature");
  EXPECT_EQ(ErrorOf([&] { Read(); }), 0);
  Write(6, "a stranger");
  EXPECT_EQ(ErrorOf([&] { Read(); }), DEZIVA_BADSIGNATURE);
  // A version above 6 is refused even with a good signature, and the names passed to the read must
  // reach the message text.
  Write(7, "HGODMU_VJN");
  try {
    Read();
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(EngineErrorText(e.ErrorCode(), e.Names()), "The table or backup file 'T' is not valid");
  }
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
  // A handler returns true to have the passwords tried again and false to give up. The third one
  // keeps its own counter, so each call adds a new password: "wrong0", "wrong1" and so on.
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
    // Passwords belong to the session, which the cases share; one left from an earlier case could
    // change the outcome of the next.
    Session->RemoveAllPasswords();
    int asked = 0;
    Session->SetPasswordHandler([&](TDataSession& s) { return ++asked, c.Handler(s); });
    TClosedDataHeader header;
    EXPECT_EQ(ErrorOf([&] { header = Read(3); }), c.Code);
    // A handler that returns true each time would loop forever without this bound on the number of
    // requests.
    EXPECT_LE(asked, MaxPasswordRequests + 1);
    if (c.Code == 0) {
      EXPECT_EQ(header.Password, "sec");
    }
  }
}

TEST_F(DataHeaderTest, AnOldTableHeaderIsPresentedInTheCurrentLayout) {
  for (uint8_t version : {0, 3, 5}) {
    SCOPED_TRACE(int(version));
    WriteOld(version, "Old tenants");
    const TClosedDataHeader read = Read();
    EXPECT_EQ(read.Password, "");
    const TDataHeader h = DecodeDataHeader(read.Bytes);
    EXPECT_EQ(h.Version, version);
    // The old layout's writer sets no signature; the presented header carries the engine's digest
    // instead.
    EXPECT_EQ(h.Signature, Source.EngineSignatureDigest);
    EXPECT_EQ(h.ChangeCount, 77u);
    EXPECT_EQ(h.FreeRecordHead, 3);
    EXPECT_EQ(h.NextPhysicalRecord, 11);
    // The single old counter, 42, supplies both the last RecordID and the next autoincrement
    // value.
    EXPECT_EQ(h.LastRecordID, 42);
    EXPECT_EQ(h.NextAutoInc, 42);
    EXPECT_EQ(h.RecordCount, 0);
    EXPECT_EQ(h.RecordSize, 64);
    EXPECT_EQ(h.FieldCount, 1);
    EXPECT_EQ(h.BlobBlockSize, 500);
    EXPECT_EQ(h.LastBlobID, 900);
    EXPECT_EQ(h.IndexPageSize, 4096);
    EXPECT_DOUBLE_EQ(h.LastUpdate, 36000.5);
    EXPECT_EQ(h.Description, "Old tenants");
    EXPECT_FALSE(h.Encrypted);
    EXPECT_EQ(h.PasswordCheck, (std::array<uint8_t, DigestSize>{}));
    // Joined from two 16-bit halves: 0x0001 high and 0x0409 low give 0x00010409.
    EXPECT_EQ(h.LocaleID, 0x00010409u);
    EXPECT_EQ(h.UserMajorVersion, 2);
    EXPECT_EQ(h.UserMinorVersion, 7);
  }

  // A damaged length byte reads no further than its field; a file shorter than the old header
  // is refused.
  WriteOld(4, "x");
  Files.File("T.dat").Bytes[old_data_header_offset::Description] = 255;
  EXPECT_EQ(DecodeDataHeader(Read().Bytes).Description.size(), OldDescriptionLength);
  // Exactly the old header, with no field descriptor behind it, is still enough; one byte less is
  // a read error.
  Files.File("T.dat").Bytes.resize(OldDataHeaderSize);
  EXPECT_EQ(ErrorOf([&] { Read(); }), 0);
  Files.File("T.dat").Bytes.resize(OldDataHeaderSize - 1);
  EXPECT_EQ(ErrorOf([&] { Read(); }), DEZIVA_READERR);
  // Writes a full current file again, then cuts it one byte short: version 6 needs the whole
  // current header, not just the old length.
  Write(6, "HGODMU_VJN");
  Files.File("T.dat").Bytes.resize(DataHeaderSize - 1);
  EXPECT_EQ(ErrorOf([&] { Read(); }), DEZIVA_READERR);
}

TEST_F(DataHeaderTest, AnOldEncryptedTableNeedsItsStoredPasswordInTheSession) {
  WriteOld(5, "Locked", "old secret");
  // Both texts are stored scrambled.
  const std::vector<uint8_t>& bytes = Files.File("T.dat").Bytes;
  EXPECT_NE(std::string(bytes.begin() + old_data_header_offset::Description + 1,
                        bytes.begin() + old_data_header_offset::Description + 7),
            "Locked");
  int asked = 0;
  Session->SetPasswordHandler([&](TDataSession&) { return ++asked, false; });
  EXPECT_EQ(ErrorOf([&] { Read(); }), DEZIVA_NOTSUFFTABLERIGHTS);
  // Declining ends the attempt at the first request.
  EXPECT_EQ(asked, 1);
  Session->SetPasswordHandler(
      [n = 0](TDataSession& s) mutable { return s.AddPassword("guess" + std::to_string(n++)), true; });
  EXPECT_EQ(ErrorOf([&] { Read(); }), DEZIVA_NOTSUFFTABLERIGHTS);

  // The wrong guesses are not removed first, so the right password has to be found after failed
  // attempts in the same session.
  Session->SetPasswordHandler([](TDataSession& s) { return s.AddPassword("old secret"), true; });
  const TClosedDataHeader read = Read(3);
  EXPECT_EQ(read.Password, "old");
  const TDataHeader h = DecodeDataHeader(read.Bytes);
  EXPECT_TRUE(h.Encrypted);
  // The description comes back readable, so the scrambling was undone on the way to the current
  // layout, while the Encrypted flag stays set.
  EXPECT_EQ(h.Description, "Locked");
}
