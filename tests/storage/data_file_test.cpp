/*
 * Tests TDataFile on an in-memory file system: creating and opening tables, the free-record chain,
 * lock offsets, encryption, and header verification and repair. Most tests create t.dat, change
 * its bytes directly while it is closed, then open it again and compare error codes, log lines or
 * bytes. The layout they share is a 512-byte header, 768 bytes per field descriptor, then records
 * of a fixed size. The fixtures build on each other, from plain files to repair runs to tables
 * with records beyond the header's count.
 */
#include "engine/storage/data_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "engine/storage/byte_order.h"
#include "engine/storage/digest.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_shared_files.h"

namespace deziva {
namespace {

using tvtest::ErrorOf;
using tvtest::TFakeCacheOwner;
using tvtest::TFakeFileSystem;
using tvtest::TFakeSharedFile;

// The physical size is derived from type and size, but the offset is taken as given, so the caller
// must lay the fields out without gaps. The offset is that of the one-byte null flag; the value
// starts one byte later.
TFieldDesc Field(int32_t number, const std::string& name, uint8_t type, uint16_t size, uint16_t offset) {
  TFieldDesc d;
  d.FieldNumber = number;
  d.Name = name;
  d.FieldType = type;
  d.Size = size;
  SetFieldPhysicalSize(d);
  d.RecordOffset = offset;
  return d;
}

// Integer at 25, float at 30: R = 40, records from 2,048.
std::vector<TFieldDesc> TwoFields() { return {Field(1, "Amount", ftInteger, 0, 25), Field(2, "Rate", ftFloat, 0, 30)}; }

// Holds the fake file system and the owner that supplies signature, clock and password check.
// Every TDataFile made here refers to both, so none may outlive the fixture.
class DataFile : public ::testing::Test {
 protected:
  // Creates t.dat with the fields and `records` records whose RecordID is their number.
  void Create(const std::vector<TFieldDesc>& fields, int32_t records = 0) {
    TDataFile file(fs, owner);
    file.SetName("t.dat");
    file.CreateFile();
    file.DefineFields(fields);
    for (int32_t n = 1; n <= records; ++n) {
      TRecord* r = nullptr;
      // Asking for the number just past the last record adds it to the file, which is how the loop
      // fills an empty table. Each successful GetRecord is paired with a ReleaseBuffer.
      ASSERT_TRUE(file.GetRecord(nullptr, n, false, 0, r));
      r->SetRecordID(file.IncNextRecordID());
      file.ReleaseBuffer(r);
    }
    // Records go out before the header that counts them. If writing stopped in between, the file
    // would hold records past the count, the state that RecordsPastTheCount repairs.
    file.FlushBuffers(false);
    file.WriteHeader(true);
    file.WriteDescriptors();
    file.Close();
  }
  // Returns the stored bytes themselves, not a copy, so a change made through this reference is
  // what the next open reads.
  std::vector<uint8_t>& Bytes() { return fs.File("t.dat").Bytes; }
  std::unique_ptr<TDataFile> Opened(bool forRepair = false) {
    auto file = std::make_unique<TDataFile>(fs, owner);
    file->SetName("t.dat");
    // Opening for repair lets headers through that a normal open refuses, such as one with record
    // size 0.
    if (forRepair) file->OpenForRepair();
    else file->Open();
    return file;
  }
  // The opened file is dropped at once, so nothing stays open for the next case. The result is 0
  // when the open succeeds.
  int OpenCode() {
    return ErrorOf([&] { Opened(); });
  }

  TFakeFileSystem fs;
  TFakeCacheOwner owner;
};

TEST_F(DataFile, NewFileHasTheHeaderAndDescriptorBytes) {
  owner.Signature = "Tenvora test signature";
  Create(TwoFields());
  const std::vector<uint8_t>& b = Bytes();
  // Header and two descriptors: 512 + 2 * 768, with no records yet.
  ASSERT_EQ(b.size(), 2048u);
  EXPECT_EQ(b[8], 6);
  const auto digest = MD5String("Tenvora test signature");
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), b.begin() + 9));
  // An empty table already stores 1 here, the number that its first record will get.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 29, b.begin() + 33), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(b[45], 0x28);
  EXPECT_EQ(b[46], 0x00);
  EXPECT_EQ(GetLE<uint16_t>(b, 47), 2);
  EXPECT_EQ(b[197], 1) << "written while marked changed";
  EXPECT_DOUBLE_EQ(GetLE<double>(b, 63), owner.Clock - 693594.0);
  EXPECT_TRUE(std::all_of(b.begin() + 198, b.begin() + 512, [](uint8_t c) { return c == 0; }));
  // Descriptor 1 at 512, descriptor 2 at 1,280.
  EXPECT_EQ(GetLE<uint16_t>(b, 512), 1);
  EXPECT_EQ(b[514], 6);
  EXPECT_EQ(std::string(b.begin() + 515, b.begin() + 521), "Amount");
  EXPECT_EQ(b[512 + 164], ftInteger);
  // This is the size of the stored value without its null flag, so 4 for the integer and 8 for the
  // float below.
  EXPECT_EQ(GetLE<uint16_t>(b, 512 + 169), 4);
  EXPECT_EQ(GetLE<uint16_t>(b, 512 + 172), 25);
  EXPECT_EQ(GetLE<uint16_t>(b, 1280), 2);
  EXPECT_EQ(b[1280 + 164], ftFloat);
  EXPECT_EQ(GetLE<uint16_t>(b, 1280 + 169), 8);
  EXPECT_EQ(GetLE<uint16_t>(b, 1280 + 172), 30);
  // The tail of a descriptor is written as zeros, so no leftover memory reaches the disk.
  EXPECT_TRUE(std::all_of(b.begin() + 512 + 481, b.begin() + 1280, [](uint8_t c) { return c == 0; }));

  auto file = Opened();
  EXPECT_EQ(file->FirstBufferOffset(), 2048);
  // Names are found regardless of case. Built-in fields have negative numbers and can be looked up
  // in the same way, though they have no descriptor on disk.
  EXPECT_EQ(file->GetFieldNumber("rate"), 2);
  EXPECT_EQ(file->GetFieldNumber("recordid"), -1);
  // Built-in field -2 is the record hash, whose 16 bytes at 9 to 24 end just before the first user
  // field at 25.
  EXPECT_EQ(file->FindFieldDesc(-2)->RecordOffset, 9);
  EXPECT_FALSE(file->HeaderMarked()) << "the mark is cleared on read";
}

TEST_F(DataFile, DefineFieldsLimits) {
  TDataFile file(fs, owner);
  file.SetName("t.dat");
  file.CreateFile();
  // One bytes field ending at 65,528 (25 + 1 + 65,502) fits; a byte more is refused.
  file.DefineFields({Field(1, "B", ftBytes, 65502, 25)});
  EXPECT_EQ(file.Header().RecordSize, 65528);
  // The record would end at 65,529 and round up to 65,536, which the header's two-byte record size
  // can no longer express.
  EXPECT_EQ(ErrorOf([&] { file.DefineFields({Field(1, "B", ftBytes, 65503, 25)}); }), DEZIVA_RECTOOBIG);
  std::vector<TFieldDesc> blobs;
  for (int i = 1; i <= 129; ++i) blobs.push_back(Field(i, "F" + std::to_string(i), ftBlob, 0, 0));
  EXPECT_EQ(ErrorOf([&] { file.DefineFields(blobs); }), DEZIVA_BLOBLIMIT);
}

TEST_F(DataFile, OpenRefusesWrongAndDamagedFiles) {
  Create(TwoFields(), 2);
  const std::vector<uint8_t> good = Bytes();
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Patch;
    int Code;
  };
  // The numbers are chosen against a file of 2048 + 2 * 40 = 2128 bytes. Three descriptors would
  // end at 512 + 3 * 768 = 2816, beyond the file. Rate ends at 30 + 1 + 8 = 39, so a record size
  // of 32 cuts it off, and moved to 36 it would end at 45, past the 40-byte record.
  const Case cases[] = {
      {"sound", [](auto&) {}, 0},
      {"older version", [](auto& b) { b[8] = 4; }, DEZIVA_OLDVERSION},
      {"newer version", [](auto& b) { b[8] = 9; }, DEZIVA_BADSIGNATURE},
      {"foreign digest", [](auto& b) { b[12] ^= 1; }, DEZIVA_BADSIGNATURE},
      {"1,025 fields", [](auto& b) { PutLE<uint16_t>(b, 47, 1025); }, DEZIVA_HEADERCORRUPT},
      {"descriptors beyond the file", [](auto& b) { PutLE<uint16_t>(b, 47, 3); }, DEZIVA_HEADERCORRUPT},
      {"record size 0", [](auto& b) { PutLE<uint16_t>(b, 45, 0); }, DEZIVA_HEADERCORRUPT},
      {"record size too small for a field", [](auto& b) { PutLE<uint16_t>(b, 45, 32); }, DEZIVA_HEADERCORRUPT},
      {"offset past the record", [](auto& b) { PutLE<uint16_t>(b, 1280 + 172, 36); }, DEZIVA_HEADERCORRUPT},
      {"offset inside the fixed part", [](auto& b) { PutLE<uint16_t>(b, 512 + 172, 3); }, DEZIVA_HEADERCORRUPT},
      {"stored size unlike the type", [](auto& b) { PutLE<uint16_t>(b, 512 + 169, 2); }, DEZIVA_HEADERCORRUPT},
      {"file cut inside the header", [](auto& b) { b.resize(100); }, DEZIVA_READERR},
  };
  for (const Case& c : cases) {
    // Every case starts from the sound image again, so the damage of one cannot hide or cause the
    // result of the next.
    Bytes() = good;
    c.Patch(Bytes());
    EXPECT_EQ(OpenCode(), c.Code) << c.What;
  }
  // A file of the default signature opens under any engine signature.
  Bytes() = good;
  owner.Signature = "Custom";
  EXPECT_EQ(OpenCode(), 0);
}

TEST_F(DataFile, FuzzedHeadersNeverCrashTheOpen) {
  Create(TwoFields(), 3);
  const std::vector<uint8_t> good = Bytes();
  // The fixed seed makes every run try the same 400 damaged files, so a failing round can be
  // repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    Bytes() = good;
    // Only the first 2048 bytes are hit, the header and both descriptors. This has to happen
    // before the resize below, since a shortened file may not have that many bytes.
    for (int k = 0; k < 4; ++k) Bytes()[rng() % 2048] = static_cast<uint8_t>(rng());
    if (round % 7 == 0) Bytes().resize(rng() % good.size());
    // Either outcome is fine: the file opens and its records can be read, or an engine error is
    // raised. Any other exception leaves the test body and fails it.
    try {
      auto file = Opened();
      // A damaged header may claim a huge number of records, so at most five are tried.
      for (int32_t n = 1; n <= file->BufferCount() && n <= 5; ++n) {
        TRecord* r = nullptr;
        if (file->GetRecord(nullptr, n, true, 1, r)) {
          (void)r->GetRecordID();
          file->ReleaseBuffer(r);
        }
      }
      file->VerifyHeader();
    } catch (const EDEZIVAEngineError&) {
    }
  }
}

// Keeps the log lines in order, so that a whole verify or repair pass can be compared with a list
// of expected findings.
class TRecordedLog : public ILogSink {
 public:
  void LogMessage(const std::string& line) override { Lines.push_back(line); }
  std::vector<std::string> Lines;
};

TEST_F(DataFile, FreeChainIsReusedBeforeTheFileGrows) {
  Create(TwoFields(), 3);
  auto file = Opened();
  auto erase = [&](int32_t n) {
    TRecord* r = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, false, 0, r));
    r->SetStatus(RecordStatusDeleted);
    // The old head has to go into the record before the head is replaced; otherwise the records
    // freed earlier would drop out of the chain.
    r->SetNextFree(file->Header().FreeRecordHead);
    file->SetFreeRecordHead(n);
    file->ReleaseBuffer(r);
  };
  auto insert = [&]() {
    const int32_t n = file->GetNextFreeRecord();
    TRecord* r = nullptr;
    // EXPECT is used because ASSERT returns without a value, which a lambda that returns the
    // record number does not allow.
    EXPECT_TRUE(file->GetRecord(nullptr, n, false, 0, r));
    // The chain moves on only if the record was taken from it. Once the chain is empty the head is
    // 0, and the new number 4 lies past the end, so the head stays as it is.
    if (n == file->Header().FreeRecordHead) file->SetFreeRecordHead(r->GetNextFree());
    r->SetStatus(0);
    file->ReleaseBuffer(r);
    return n;
  };
  // Freeing 2 and then 1 gives the chain 1, 2, 0: the record freed last is the first one used
  // again.
  erase(2);
  erase(1);
  file->FlushBuffers(false);
  file->WriteHeader(false);
  EXPECT_EQ(GetLE<int32_t>(Bytes(), 25), 1);
  EXPECT_EQ(Bytes()[2048], 1);
  EXPECT_EQ(GetLE<int32_t>(Bytes(), 2048 + 1), 2);
  // A next-free number of 0 ends the chain, which works because record numbers start at 1.
  EXPECT_EQ(GetLE<int32_t>(Bytes(), 2048 + 40 + 1), 0);
  EXPECT_EQ(insert(), 1);
  EXPECT_EQ(insert(), 2);
  // With both freed records back in use, the next insert gets the number after the last record,
  // and only now does the file grow.
  EXPECT_EQ(insert(), 4);
  EXPECT_EQ(file->BufferCount(), 4);

  file->SetNextRecordID(2147483647);
  // After the largest 32-bit value the RecordID goes back to 1 instead of overflowing to a
  // negative number.
  EXPECT_EQ(file->IncNextRecordID(), 1);
}

TEST_F(DataFile, LockBytesOfRecordsTableAndSemaphores) {
  Create(TwoFields());
  auto first = Opened();
  auto second = Opened();
  TFakeSharedFile& f = fs.File("t.dat");
  ASSERT_TRUE(first->LockRecord(1));
  // The locked byte lies far beyond this 2048-byte file, and the record itself need not exist to
  // be locked.
  EXPECT_TRUE(f.Locks.count({first->GetHandle(), 4294967294ll}));
  EXPECT_FALSE(second->LockTable()) << "the table range covers every record byte";
  EXPECT_TRUE(second->LockSemaphore(1));
  // Semaphore 1 is locked 200,000,000 bytes below record 1, outside the range of the table lock,
  // so the two kinds never collide here.
  EXPECT_TRUE(f.Locks.count({second->GetHandle(), 4094967294ll}));
  EXPECT_TRUE(first->UnlockRecord(1));
  EXPECT_TRUE(second->LockTable()) << "a semaphore does not conflict with the table lock";
}

TEST_F(DataFile, EncryptedDescriptorsAndRecordsOnDiskReadBack) {
  {
    TDataFile file(fs, owner);
    file.SetName("t.dat");
    file.CreateFile();
    owner.PasswordCheck.fill(7);
    // The encryption flag is set before the fields are defined and the record is written, so that
    // descriptors and records both reach the disk encrypted.
    file.SetHeaderInfo({.Encrypted = true, .PasswordCheck = owner.PasswordCheck, .Description = "Rents"});
    file.DefineFields(TwoFields());
    TRecord* r = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, 1, false, 0, r));
    r->SetRecordID(4242);
    file.ReleaseBuffer(r);
    file.FlushBuffers(false);
    file.WriteHeader(true);
    file.WriteDescriptors();
    file.Close();
  }
  const std::vector<uint8_t>& b = Bytes();
  EXPECT_EQ(b[172], 1);
  EXPECT_EQ(std::string(b.begin() + 72, b.begin() + 77), "Rents") << "the header is plain";
  EXPECT_NE(std::string(b.begin() + 515, b.begin() + 521), "Amount");
  // Record 1 starts at 2048 and its RecordID sits at offset 5; the plain number must not be found
  // there.
  EXPECT_NE(GetLE<int32_t>(b, 2048 + 5), 4242);

  owner.PasswordCheck.fill(0);
  // The header keeps the password check it was created with, and an owner holding another one is
  // turned away at the open, before any record is read.
  EXPECT_EQ(OpenCode(), DEZIVA_INVALIDPASSWORD);
  owner.PasswordCheck.fill(7);
  auto file = Opened();
  EXPECT_EQ(file->GetFieldDesc(1)->Name, "Amount");
  TRecord* r = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 1, false, 0, r));
  EXPECT_EQ(r->GetRecordID(), 4242);
  file->ReleaseBuffer(r);

  file->EmptyFile();
  // Emptying cuts all records off but keeps the header and both descriptors.
  EXPECT_EQ(Bytes().size(), 512u + 2 * 768);
  file->WriteHeader(false);
  EXPECT_EQ(GetLE<uint32_t>(Bytes(), 0), 1u);
}

// ---- header verification and repair ----

class HeaderRepair : public DataFile {
 protected:
  // Patches the closed file, opens it for repair and runs one verify or repair pass.
  bool Run(bool verifyOnly) {
    // The log is cleared for each pass, so the expected lists hold only the findings of the latest
    // one.
    log.Lines.clear();
    auto file = Opened(true);
    // The result tells whether the file was sound when the pass began. A repair that fixes
    // everything still returns false, and only another verify pass returns true.
    bool sound = file->VerifyAndRepair(log, verifyOnly);
    // After a repair the corrected state is written out here. A verify pass skips the writes, as
    // the tests check that it leaves every byte alone.
    if (!verifyOnly) {
      file->FlushBuffers(false);
      file->WriteHeader(false);
      file->WriteDescriptors();
    }
    return sound;
  }
  TRecordedLog log;
};

TEST_F(HeaderRepair, TrailingPartRecordIsCutAndTheCountSet) {
  Create(TwoFields(), 2);
  // Two records of 40 bytes and 20 more make 100 bytes, half a record too many.
  Bytes().resize(Bytes().size() + 20);  // 2.5 records
  PutLE<int32_t>(Bytes(), 29, 9);
  EXPECT_FALSE(Run(true));
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"Physical records not aligned on even record size boundaries",
                                                 "Physical record count not correct"}));
  EXPECT_FALSE(Run(false));
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"Physical records not aligned on even record size boundaries, error fixed",
                                                 "Physical record count not correct, error fixed"}));
  EXPECT_EQ(Bytes().size(), 2048u + 2 * 40);
  // The two whole records remain, so the stored next number becomes 3 in place of the wrong 9.
  EXPECT_EQ(GetLE<int32_t>(Bytes(), 29), 3);
  EXPECT_EQ(GetLE<int32_t>(Bytes(), 25), 0);
  EXPECT_TRUE(Run(true));
  EXPECT_NO_THROW(Opened()->VerifyHeader());
}

TEST_F(HeaderRepair, FindingsOfDescriptorsAndHeader) {
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Patch;
    // The findings in the order they are logged. The lists can differ by more than their endings:
    // two equal names are both reported by a verify, but renaming the first one settles the
    // second, so a repair logs a single line.
    std::vector<std::string> Verify, Repair;
    bool SoundAfterRepair;
  };
  // desc counts from 0, so 0 is the descriptor at 512. The name is stored at offset 2 as a length
  // byte followed by up to 60 characters.
  auto name = [](std::vector<uint8_t>& b, size_t desc, const std::string& text) {
    PutShortString(b, 512 + 768 * desc + 2, 60, text);
  };
  // Offsets and record size are recomputed from the fields, and the file is then measured by the
  // result. With type 0, Amount takes only its flag byte, so Rate moves to 26, Note to 35 and Tag
  // to 57, and the record shrinks to 64 bytes. The 144 bytes of two 72-byte records are then 2.25
  // records: not aligned, yet still two whole ones, so the count is not reported.
  const std::vector<Case> cases = {
      {"record size 8 too large", [](auto& b) { PutLE<uint16_t>(b, 45, 48); },
       {"Invalid physical record length in table header"},
       {"Invalid physical record length in table header, error fixed"}, true},
      {"names differing in case", [&](auto& b) { name(b, 0, "Name"); name(b, 1, "NAME"); },
       {"Invalid field name (duplicate) for field Name in table header",
        "Invalid field name (duplicate) for field NAME in table header"},
       {"Invalid field name (duplicate) for field Name in table header, error fixed"},
       false},  // the number in front makes "1Name", which the next pass finds a bad first character
      {"blank name", [&](auto& b) { name(b, 2, ""); },
       {"Invalid field name (blank) for field # 3 in table header"},
       {"Invalid field name (blank) for field # 3 in table header, error fixed"}, true},
      {"first character", [&](auto& b) { name(b, 0, "9lives"); },
       {"Invalid field name (first character) for field 9lives in table header"},
       {"Invalid field name (first character) for field 9lives in table header, error fixed"}, true},
      // A type-0 field has no stored size: every later offset moves.
      {"type 0", [](auto& b) { b[512 + 164] = 0; },
       {"Invalid field data type (Unknown) for field Amount in table header",
        "Invalid field offset for field Rate in table header", "Invalid field offset for field Note in table header",
        "Invalid field offset for field Tag in table header", "Invalid physical record length in table header",
        "Physical records not aligned on even record size boundaries"},
       {"Invalid field data type (Unknown) for field Amount in table header, error cannot be fixed",
        "Invalid field offset for field Rate in table header, error fixed",
        "Invalid field offset for field Note in table header, error fixed",
        "Invalid field offset for field Tag in table header, error fixed",
        "Invalid physical record length in table header, error fixed",
        "Physical records not aligned on even record size boundaries, error fixed"}, false},
      {"free head -1", [](auto& b) { PutLE<int32_t>(b, 25, -1); },
       {"Invalid next free record pointer"}, {"Invalid next free record pointer, error fixed"}, true},
      {"string too long", [](auto& b) { PutLE<uint16_t>(b, 768 * 2 + 512 + 166, 600); },
       {"Invalid field length for field Note in table header (600)",
        "Invalid field offset for field Tag in table header", "Invalid physical record length in table header",
        "Physical records not aligned on even record size boundaries", "Physical record count not correct"},
       {"Invalid field length for field Note in table header (600), error fixed",
        "Invalid field offset for field Tag in table header, error fixed",
        "Invalid physical record length in table header, error fixed",
        "Physical records not aligned on even record size boundaries, error fixed",
        "Physical record count not correct, error fixed"}, true},
      {"integer with a size, decimals, bad default", [](auto& b) {
         // An integer field is defined with size 0 and has no decimals, and its default must read
         // as a number. The three patches break these rules one by one without moving any field.
         PutLE<uint16_t>(b, 512 + 166, 3);
         b[512 + 168] = 2;
         PutShortString(b, 512 + 378, 100, "ten");
       },
       {"Invalid field length for field Amount in table header", "Invalid default value for field Amount in table header",
        "Invalid field decimals for field Amount in table header"},
       {"Invalid field length for field Amount in table header, error fixed",
        "Invalid default value for field Amount in table header, error fixed",
        "Invalid field decimals for field Amount in table header, error fixed"}, true},
      {"offset one off and number wrong", [](auto& b) {
         // Rate belongs at 30, directly behind Amount, and is the second descriptor, so it should
         // carry number 2. One byte off is still reported, though the field lies inside the
         // record.
         PutLE<uint16_t>(b, 1280 + 172, 31);
         PutLE<uint16_t>(b, 1280, 7);
       },
       {"Invalid field offset for field Rate in table header", "Invalid field number for field Rate in table header"},
       {"Invalid field offset for field Rate in table header, error fixed",
        "Invalid field number for field Rate in table header, error fixed"}, true},
      {"BLOB count", [](auto& b) { PutLE<uint16_t>(b, 49, 2); },
       {"Invalid BLOB field count in table header"}, {"Invalid BLOB field count in table header, error fixed"}, true},
      {"record size 0", [](auto& b) { PutLE<uint16_t>(b, 45, 0); },
       {"Invalid physical record length in table header"},
       {"Invalid physical record length in table header, error fixed"}, true},
  };
  std::vector<TFieldDesc> fields = TwoFields();
  // Strings take a flag, their characters and a terminator: Note runs from 39 to 60, so Tag starts
  // at 61 and ends at 67, which rounds up to 72.
  fields.push_back(Field(3, "Note", ftString, 20, 39));
  fields.push_back(Field(4, "Tag", ftString, 4, 61));
  Create(fields, 2);  // R = 72
  const std::vector<uint8_t> good = Bytes();
  for (const Case& c : cases) {
    Bytes() = good;
    c.Patch(Bytes());
    // Saved before the verify pass, because Bytes() returns the live file and comparing that with
    // itself would prove nothing.
    const std::vector<uint8_t> patched = Bytes();
    EXPECT_FALSE(Run(true)) << c.What;
    EXPECT_EQ(log.Lines, c.Verify) << c.What;
    EXPECT_EQ(Bytes(), patched) << c.What << ": verify changes nothing";
    // The file is still in its patched state, as the verify pass wrote nothing, so the repair
    // meets the same damage.
    EXPECT_FALSE(Run(false)) << c.What;
    EXPECT_EQ(log.Lines, c.Repair) << c.What;
    EXPECT_EQ(Run(true), c.SoundAfterRepair) << c.What << ": " << (log.Lines.empty() ? "" : log.Lines[0]);
  }
  // The repaired duplicate carries its number; the blank name its replacement.
  Bytes() = good;
  name(Bytes(), 0, "Name");
  name(Bytes(), 1, "NAME");
  name(Bytes(), 2, "");
  Run(false);
  auto file = Opened();
  EXPECT_EQ(file->GetFieldDesc(1)->Name, "1Name");
  EXPECT_EQ(file->GetFieldDesc(2)->Name, "NAME");
  EXPECT_EQ(file->GetFieldDesc(3)->Name, "Repaired_Fld3");
}

TEST_F(HeaderRepair, VerifyHeaderRaisesAtTheFirstFinding) {
  Create(TwoFields(), 1);
  const std::vector<uint8_t> good = Bytes();
  // The opened file is a temporary that closes at the end of the statement, so the following
  // patches again hit a closed file.
  EXPECT_NO_THROW(Opened()->VerifyHeader());
  // Bytes 189 to 192 hold the locale ID. A value the engine does not know gives an error of its
  // own, not the one for a corrupt header, and 1033 is accepted below.
  PutLE<uint32_t>(Bytes(), 189, 4242);
  EXPECT_EQ(ErrorOf([&] { Opened()->VerifyHeader(); }), DEZIVA_CANNOTLOADLDDRV);
  PutLE<uint32_t>(Bytes(), 189, 1033);
  EXPECT_NO_THROW(Opened()->VerifyHeader());
  Bytes() = good;
  // Rate then ends at 31 + 1 + 8 = 40, exactly the record size. A check against the record's
  // bounds cannot see this, so the offset has to be compared with the one computed from the
  // fields.
  PutLE<uint16_t>(Bytes(), 1280 + 172, 31);  // one byte off, still inside the record
  EXPECT_EQ(ErrorOf([&] { Opened()->VerifyHeader(); }), DEZIVA_HEADERCORRUPT);
  Bytes() = good;
  // With one record in the file the stored next number should be 2.
  PutLE<int32_t>(Bytes(), 29, 5);
  EXPECT_EQ(ErrorOf([&] { Opened()->VerifyHeader(); }), DEZIVA_HEADERCORRUPT);
  // A damaged header opened for repair gives no records until repaired.
  Bytes() = good;
  PutLE<uint16_t>(Bytes(), 45, 0);
  auto file = Opened(true);
  TRecord* r = nullptr;
  EXPECT_EQ(ErrorOf([&] { file->GetRecord(nullptr, 1, false, 0, r); }), DEZIVA_HEADERCORRUPT);
  // The repair takes effect in the open object, so the same file gives out its record straight
  // away, before the header has been written back.
  file->VerifyAndRepair(log, false);
  ASSERT_TRUE(file->GetRecord(nullptr, 1, false, 0, r));
  EXPECT_EQ(r->GetRecordID(), 1);
  file->ReleaseBuffer(r);
}

// ---- records past the header's count ----

// Amount integer at 25, Note string 8 at 30, Day date at 40: R = 48.
std::vector<TFieldDesc> ThreeFields() {
  // Note ends at 30 + 1 + 8 + 1 = 40, where Day begins; Day ends at 45, rounded up to 48.
  return {Field(1, "Amount", ftInteger, 0, 25), Field(2, "Note", ftString, 8, 30),
          Field(3, "Day", ftDate, 0, 40)};
}

// A record of ThreeFields in use with all three values, its RecordHash unless told otherwise.
std::vector<uint8_t> StoredRecord(int32_t id, bool hashed = true) {
  // The zeros already mean status 0, a record in use, and no next free record.
  std::vector<uint8_t> r(48, 0);
  PutLE<int32_t>(r, 5, id);
  // A flag byte of 1 marks the field as having a value, which follows in the next byte.
  r[25] = 1;
  PutLE<int32_t>(r, 26, id * 10);
  r[30] = 1;
  r[31] = 'N';
  r[40] = 1;
  PutLE<int32_t>(r, 41, 738000 + id);
  if (hashed) {
    std::vector<uint8_t> scratch;
    // The hash is computed once all values are in place and then stored in bytes 9 to 24. Without
    // hashing these stay zero, as in a table that keeps no hashes.
    const TMD5Digest hash = RecordHashOf(ThreeFields(), r, r.size(), false, scratch);
    std::copy(hash.begin(), hash.end(), r.begin() + 9);
  }
  return r;
}

class RecordsPastTheCount : public HeaderRepair {
 protected:
  // Hides the base fixture's Create: it writes a table without records, so that the tests can
  // append raw record images and set the count on their own.
  void Create(bool encrypted) {
    TDataFile file(fs, owner);
    file.SetName("t.dat");
    file.CreateFile();
    owner.PasswordCheck.fill(7);
    file.SetHeaderInfo({.Encrypted = encrypted, .PasswordCheck = owner.PasswordCheck});
    file.DefineFields(ThreeFields());
    file.WriteHeader(true);
    file.WriteDescriptors();
    file.Close();
    Encrypted = encrypted;
  }
  // Appends a record image as the table stores it; `counted` of them are in the header's count.
  void Append(std::vector<uint8_t> record) {
    // The record was passed by value, so encrypting it in place does not change the caller's
    // image. Without this step an encrypted table would decrypt the plain bytes into junk.
    if (Encrypted) owner.EncryptBuffer(record);
    Bytes().insert(Bytes().end(), record.begin(), record.end());
  }
  // The header stores the next record number, hence the one added to the count.
  void SetCounted(int32_t records) { PutLE<int32_t>(Bytes(), 29, records + 1); }
  // The numbers of the records in use after opening the file as a table does.
  std::vector<int32_t> LiveRecords() {
    auto file = Opened();
    // A repaired file must also pass the strict check of a normal open, not just the repair's own
    // verify pass.
    EXPECT_NO_THROW(file->VerifyHeader());
    std::vector<int32_t> live;
    for (int32_t n = 1; n <= file->BufferCount(); ++n) {
      TRecord* r = nullptr;
      EXPECT_TRUE(file->GetRecord(nullptr, n, false, 0, r));
      if (!r->IsDeleted()) live.push_back(n);
      file->ReleaseBuffer(r);
    }
    return live;
  }
  bool Encrypted = false;
};

TEST_F(RecordsPastTheCount, OnlyRecordsThatHoldUpAreCountedIn) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    Create(encrypted);
    for (int32_t id = 1; id <= 5; ++id) Append(StoredRecord(id));
    // Only the first five are counted; whatever is appended from here on lies past the count and
    // has to prove itself.
    SetCounted(5);
    // A commit that ended before its header write: two sound records.
    Append(StoredRecord(6));
    Append(StoredRecord(7));
    // Damage: a hash that does not match, no RecordID, a status other than in use or deleted, a
    // zeroed record, a deleted record (already out), then random bytes in use.
    std::vector<uint8_t> wrongHash = StoredRecord(8);
    // A single flipped bit in the stored hash, while all field values remain plausible, so the
    // hash alone gives this record away.
    wrongHash[9] ^= 1;
    Append(wrongHash);
    Append(StoredRecord(0));
    std::vector<uint8_t> oddStatus = StoredRecord(9);
    oddStatus[0] = 7;
    Append(oddStatus);
    Append(std::vector<uint8_t>(48, 0));
    std::vector<uint8_t> deleted = StoredRecord(10);
    deleted[0] = RecordStatusDeleted;
    Append(deleted);
    std::mt19937 random(257);
    for (int i = 0; i < 10; ++i) {
      std::vector<uint8_t> junk(48);
      for (uint8_t& b : junk) b = uint8_t(random());
      // Status 0 makes the random bytes claim to be in use, so they cannot be dismissed by their
      // status and have to fail on their contents.
      junk[0] = 0;
      Append(junk);
    }
    const std::vector<uint8_t> patched = Bytes();

    EXPECT_FALSE(Run(true));
    // Of the 15 doubtful records 14 are reported: wrong hash, no RecordID, odd status, all zeros
    // and ten random ones. The deleted record is left out, as there is nothing to remove.
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"Physical record count not correct",
                                                   "Invalid physical records past the record count (14)"}));
    EXPECT_EQ(Bytes(), patched) << "verify changes nothing";
    EXPECT_FALSE(Run(false));
    EXPECT_EQ(log.Lines, (std::vector<std::string>{
                             "Physical record count not correct, error fixed",
                             "Invalid physical records past the record count (14), error fixed but physical "
                             "records deleted"}));
    // Records 6 and 7 are now counted in, and records 8 to 22 are all deleted, so none of the
    // damaged data shows up in the table.
    EXPECT_EQ(LiveRecords(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(Run(true)) << (log.Lines.empty() ? "" : log.Lines[0]);
  }
}

TEST_F(RecordsPastTheCount, WhereTheTableKeepsNoHashesTheValuesDecide) {
  Create(false);
  // The counted records carry no hash, which tells the repair that a zero hash is normal in this
  // table and no sign of damage.
  for (int32_t id = 1; id <= 3; ++id) Append(StoredRecord(id, false));
  SetCounted(3);
  Append(StoredRecord(4, false));
  std::vector<uint8_t> unterminated = StoredRecord(5, false);
  // Note has 8 characters and a terminator in bytes 31 to 39. Filling all nine leaves no zero to
  // end the string.
  std::fill(unterminated.begin() + 31, unterminated.begin() + 40, uint8_t('x'));
  Append(unterminated);
  std::vector<uint8_t> noDay = StoredRecord(6, false);
  // The flag still says that Day has a value, but 0 is not a valid date.
  PutLE<int32_t>(noDay, 41, 0);
  Append(noDay);
  std::vector<uint8_t> nullDay = noDay;
  nullDay[40] = 0;  // a null value is not read
  Append(nullDay);
  EXPECT_FALSE(Run(false));
  EXPECT_EQ(log.Lines.back(),
            "Invalid physical records past the record count (2), error fixed but physical records deleted");
  // Record 5 fails on its string and record 6 on its date. Record 7 holds the same zero date but
  // is null, so it is kept along with record 4.
  EXPECT_EQ(LiveRecords(), (std::vector<int32_t>{1, 2, 3, 4, 7}));
}

}  // namespace
}  // namespace deziva
