/*
 * Builds index files on a fake file system and checks them byte by byte and through the class. The
 * fixture creates a file with a built-in primary index, a full-text index and optional
 * secondaries, flushes it, and gives tests direct access to the stored bytes. The usual path is
 * create, damage or replace bytes, reopen with a new object, then open or repair and compare.
 * Other tests check the rules for definitions, what a partly stored addition looks like, and the
 * way pages pass through the cache. Changes made in memory must be flushed before the stored bytes
 * show them.
 */
#include "engine/storage/index_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine/storage/byte_order.h"
#include "engine/storage/digest.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/table_file_header.h"
#include "tests/storage/table_file_fakes.h"
#include "tests/support/error_of.h"

using namespace deziva;

namespace {

using tvtest::ErrorOf;

// A BLOB field also gets the memo subtype; other types keep the default.
TFieldDesc Field(int number, uint8_t type, uint16_t physicalSize, const char* name) {
  TFieldDesc field;
  field.FieldNumber = number;
  field.Name = name;
  field.FieldType = type;
  field.PhysicalSize = physicalSize;
  if (type == ftBlob) field.SubType = fstMemo;
  return field;
}

// Field 1 a string whose key part is 41 bytes, field 2 a memo.
const std::vector<TFieldDesc> Fields = {Field(1, ftString, 41, "Name"), Field(2, ftBlob, 8, "Notes")};

// The order of numbers is the order of the key's fields. Their count is stored in one byte, so a
// list may hold at most 255. The key size is taken as given and not computed, which lets tests
// store a wrong one.
TIndexDescriptor Definition(const std::string& name, std::vector<uint16_t> numbers, bool unique,
                            uint16_t keySize) {
  TIndexDescriptor desc;
  desc.SetName(name);
  desc.SetKeySize(keySize);
  desc.SetFlag(index_desc_offset::Unique, unique);
  desc.SetFlag(index_desc_offset::FieldCount, uint8_t(numbers.size()));
  for (size_t i = 0; i < numbers.size(); ++i) desc.SetFieldNumber(int(i), numbers[i]);
  return desc;
}

// A table's new index file: built-in primary, the full-text slot over field 1, and secondaries.
struct TIndexFixture {
  // Files and Table are declared before Index and so are destroyed after the TIndexFile built on
  // them.
  tvtest::TFakeFileSystem Files;
  tvtest::TFakeCacheOwner Table;
  std::unique_ptr<TIndexFile> Index;
  uint32_t PageSize;

  explicit TIndexFixture(uint32_t pageSize = 4096) : PageSize(pageSize) { Reopen(); }

  // Replaces the index object but keeps the stored bytes and the Table settings, as if another
  // process came to the file. Name and layout belong to the object and must be set again. Opening
  // is left to the caller, who chooses between Open and OpenForRepair.
  void Reopen() {
    Index = std::make_unique<TIndexFile>(Files, Table);
    Index->SetName("t.idx");
    Index->SetTableLayout(PageSize, Fields);
  }
  // This is the stored file itself, not a copy: writing through the reference damages the file.
  // Copy it to keep an earlier state, as later writes change it.
  std::vector<uint8_t>& Bytes() { return Files.File("t.idx").Bytes; }
  // Secondaries take slots from 1 upwards in the order given, which the tests rely on when they
  // patch a slot by number.
  void Create(const std::vector<TIndexDescriptor>& secondaries = {}) {
    Index->CreateFile();
    Index->SetIndexDesc(0, BuiltInPrimaryIndexDesc());
    TIndexDescriptor text = FullTextIndexDesc();
    text.SetFlag(index_desc_offset::FieldCount, 1);
    text.SetFieldNumber(0, 1);
    Index->SetIndexDesc(FullTextIndexSlot, text);
    for (const TIndexDescriptor& desc : secondaries) Index->AddSecondaryIndexDesc(desc);
    Flush();
  }
  // Writes the buffered pages, then the header, then the descriptors, after which Bytes() holds
  // the whole state.
  void Flush() {
    Index->FlushBuffers(false);
    Index->WriteHeader(true);
    Index->WriteDescriptors(true);
  }
  // Slot 1 starts at 512 + 768 = 1280. The pointer goes stale when the file's byte vector is
  // resized.
  uint8_t* Slot(int slot) { return Bytes().data() + IndexDescAreaOffset + size_t(slot) * IndexDescSize; }
  // Also checks that the result is true exactly when no line was logged. A repair that fixes all
  // it finds therefore still returns false; a second run is needed to see a good file.
  std::vector<std::string> Run(bool verifyOnly) {
    tvtest::TLogLines log;
    const bool ok = Index->VerifyAndRepair(log, verifyOnly);
    EXPECT_EQ(ok, log.Lines.empty());
    return log.Lines;
  }
};

TEST(IndexFile, NewFileImage) {
  TIndexFixture f;
  f.Create();
  const std::vector<uint8_t>& b = f.Bytes();
  // 512 bytes of header plus 32 descriptor slots of 768 bytes: 512 + 24576 = 25088, or 0x6200.
  // Pages follow from there.
  ASSERT_EQ(b.size(), 25088u);
  EXPECT_EQ(b[8], 6);
  // The digest takes 16 bytes, offsets 9 to 24.
  const TMD5Digest digest = MD5String("HGODMU_VJN");
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), b.begin() + 9));
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 29, b.begin() + 33), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(b[33], 0);
  EXPECT_EQ(b[290], 1) << "written because changed";
  // Slot 0 starts at 512. Its key size lies at +61 (573), its field count at +130 (642) and its
  // first key field number at +259 (771 and 772).
  EXPECT_EQ(b[573], 5);
  EXPECT_EQ(b[640], 1);
  EXPECT_EQ(b[642], 1);
  EXPECT_EQ(b[771], 0xFF);
  EXPECT_EQ(b[772], 0xFF);
  // A name is stored as a length byte followed by its characters. The full-text slot is 31, at 512
  // + 31 * 768 = 24320.
  EXPECT_EQ(std::string(b.begin() + 24321, b.begin() + 24329), "Sys Text");
  EXPECT_EQ(b[24320], 8);
  EXPECT_EQ(GetLE<uint16_t>(b, 24320 + 61), 68);
  EXPECT_EQ(b[24320 + 129], 3);
  EXPECT_EQ(b[24835], 1);
  // Slots 1..30 stay zero.
  EXPECT_TRUE(std::all_of(b.begin() + 512 + 768, b.begin() + 24320, [](uint8_t v) { return v == 0; }));

  f.Reopen();
  f.Index->Open();
  EXPECT_TRUE(f.Index->IsDefaultPrimaryIndex());
  EXPECT_EQ(f.Index->GetIndexDesc(FullTextIndexSlot).GetName(), "Sys Text");
  EXPECT_EQ(f.Index->GetNextFreePage(), 1u);
  EXPECT_TRUE(f.Run(true).empty());
  EXPECT_NO_THROW(f.Index->VerifyHeader());
}

TEST(IndexFile, EncryptedHeaderAndDescriptorsReadBack) {
  TIndexFixture f;
  f.Table.Encrypted = true;
  f.Create({Definition("Idx", {1}, false, 46)});
  // A plain file has 6 here, so another value shows that the header went out encrypted. The flag
  // sits in Table and is still set for the reopened index.
  EXPECT_NE(f.Bytes()[8], 6);
  f.Reopen();
  f.Index->Open();
  EXPECT_EQ(f.Index->GetIndexCount(), 1);
  EXPECT_EQ(f.Index->GetIndexDesc(1).GetName(), "Idx");
  EXPECT_EQ(f.Index->GetIndexDesc(1).GetKeySize(), 46);
}

TEST(IndexFile, KeySizeRule) {
  // The computed size leaves out the RecordID that ends a non-unique key. The field gives 42, and
  // 4 more bytes make the 46 that the other tests store; a unique index on the field stores 42.
  EXPECT_EQ(ComputeIndexKeySize(Definition("Idx", {1}, false, 0), Fields).KeySize + 4, 46u);
  EXPECT_EQ(
      ComputeIndexKeySize(Definition("Idx", {RecordIDKeyField, RecordHashKeyField}, true, 0), Fields).KeySize,
      22u);
}

TEST(IndexFile, DefinitionChecks) {
  struct TCase {
    const char* What;
    std::function<void(TIndexFile&)> Action;
    uint16_t Code;
  };
  const std::vector<TCase> cases = {
      {"31st secondary",
       [](TIndexFile& index) {
         // Runs 31 times: the first 30 fill slots 1 to 30 and the last finds none left.
         for (int i = 0; i <= 30; ++i)
           index.AddSecondaryIndexDesc(Definition("I" + std::to_string(i), {1}, false, 46));
       },
       DEZIVA_INDEXLIMIT},
      {"129 key fields",
       [](TIndexFile& index) {
         // Sets the count by hand, so that the limit is reached without listing 129 fields.
         TIndexDescriptor desc = Definition("Wide", {1}, false, 46);
         desc.SetFlag(index_desc_offset::FieldCount, 129);
         index.AddSecondaryIndexDesc(desc);
       },
       DEZIVA_INDEXLIMIT},
      {"name 1abc",
       [](TIndexFile& index) { index.AddSecondaryIndexDesc(Definition("1abc", {1}, false, 46)); },
       DEZIVA_INVALIDINDEXNAME},
      {"IDX beside idx",
       [](TIndexFile& index) {
         // Names are compared without regard to case or surrounding blanks, so the second one is a
         // duplicate.
         index.AddSecondaryIndexDesc(Definition("idx", {1}, false, 46));
         index.AddSecondaryIndexDesc(Definition(" IDX ", {1}, false, 46));
       },
       DEZIVA_INDEXEXISTS},
      {"empty name", [](TIndexFile& index) { index.AddSecondaryIndexDesc(Definition("  ", {1}, false, 46)); },
       DEZIVA_INDEXNAMEREQUIRED},
      {"BLOB key field",
       [](TIndexFile& index) { index.AddSecondaryIndexDesc(Definition("B", {2}, false, 13)); },
       DEZIVA_SEARCHCOLREQD},
      {"BLOB primary field",
       [](TIndexFile& index) { index.AddPrimaryIndexDesc(Definition("", {2}, true, 9)); },
       DEZIVA_SEARCHCOLREQD},
      {"second primary",
       [](TIndexFile& index) {
         // The first call replaces the built-in primary and succeeds; the second meets a defined
         // primary and is refused.
         index.AddPrimaryIndexDesc(Definition("", {1}, true, 42));
         index.AddPrimaryIndexDesc(Definition("", {1}, true, 42));
       },
       DEZIVA_PRIMARYKEYREDEFINE},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh file for each case, because an action may add indexes before it fails.
    TIndexFixture f;
    f.Create();
    EXPECT_EQ(ErrorOf([&] { c.Action(*f.Index); }), c.Code);
  }
  // The built-in primary gives way to a defined one.
  TIndexFixture f;
  f.Create();
  // The given name and the false unique flag are both overruled: a primary index has no name and
  // is unique.
  f.Index->AddPrimaryIndexDesc(Definition("ignored", {1}, false, 42));
  EXPECT_FALSE(f.Index->IsDefaultPrimaryIndex());
  EXPECT_EQ(f.Index->GetIndexDesc(0).GetName(), "");
  EXPECT_TRUE(f.Index->GetIndexDesc(0).GetUnique());
}

TEST(IndexFile, DeleteSecondaryShiftsSlotsAndRoots) {
  TIndexFixture f;
  std::vector<TIndexDescriptor> secondaries;
  for (int i = 1; i <= 30; ++i) secondaries.push_back(Definition("I" + std::to_string(i), {1}, false, 46));
  f.Create(secondaries);
  // Hands out pages 1 to 30, so that the roots set next name existing pages.
  for (uint32_t i = 1; i <= 30; ++i) f.Index->AddBufferNumber();
  for (int slot = 1; slot <= 30; ++slot) f.Index->SetRootPage(slot, uint32_t(slot));
  // With remove set, everything above moves down by one: slot 1 gets I2 with root 2, slot 29 gets
  // I30 with root 30, and slot 30 is cleared.
  f.Index->DeleteIndexDesc(1, true);
  f.Flush();
  EXPECT_EQ(f.Bytes()[33], 29);
  for (int slot = 1; slot <= 29; ++slot) {
    EXPECT_EQ(f.Index->GetIndexDesc(slot).GetName(), "I" + std::to_string(slot + 1));
    EXPECT_EQ(f.Index->GetRootPage(slot), uint32_t(slot + 1));
  }
  EXPECT_EQ(f.Index->GetRootPage(30), 0u);
  EXPECT_TRUE(std::all_of(f.Slot(30), f.Slot(31), [](uint8_t v) { return v == 0; }));

  // Without remove only the root goes; slot 0 returns to the built-in primary.
  f.Index->DeleteIndexDesc(2, false);
  EXPECT_EQ(f.Index->GetRootPage(2), 0u);
  EXPECT_EQ(f.Index->GetIndexCount(), 29);
  f.Index->AddPrimaryIndexDesc(Definition("", {1}, true, 42));
  f.Index->DeleteIndexDesc(0, false);
  EXPECT_TRUE(f.Index->IsDefaultPrimaryIndex());
}

// A process killed after any write of an index's addition leaves the former indexes or the new
// ones: every prefix of the writes, laid over the file as it was, reads back as one of the two.
TEST(IndexFile, AnAddedIndexIsStoredWholeOrNotAtAll) {
  // Holds what a reader of the file can tell apart: the count, the two roots and the full
  // descriptor bytes. The defaulted comparison covers the vectors' contents.
  struct TState {
    int Count;
    uint32_t PrimaryRoot, AddedRoot;
    std::vector<uint8_t> Primary, Added;
    bool operator==(const TState&) const = default;
  };
  for (const bool encrypted : {false, true}) {
    for (const bool primary : {true, false}) {
      SCOPED_TRACE(std::string(encrypted ? "encrypted " : "") + (primary ? "primary" : "secondary"));
      TIndexFixture f;
      f.Table.Encrypted = encrypted;
      f.Create({Definition("Idx", {1}, false, 46)});
      // Pages 1 and 2 become the roots of the existing indexes, and page 4 will be the root of the
      // added one.
      for (int i = 0; i < 4; ++i) f.Index->AddBufferNumber();
      f.Index->SetRootPage(0, 1);
      f.Index->SetRootPage(1, 2);
      f.Flush();
      // A new primary replaces slot 0; a new secondary goes to slot 2, the first free one after
      // Idx.
      const int slot = primary ? 0 : 2;
      const auto state = [&](const TIndexFile& index) {
        const TIndexDescriptor& added = index.GetIndexDesc(slot);
        return TState{index.GetIndexCount(),
                      index.GetRootPage(0),
                      index.GetRootPage(slot),
                      {index.GetIndexDesc(0).Bytes.begin(), index.GetIndexDesc(0).Bytes.end()},
                      {added.Bytes.begin(), added.Bytes.end()}};
      };
      const TState former = state(*f.Index);
      // A copy is needed, since the writes below change the stored bytes in place.
      const std::vector<uint8_t> before = f.Bytes();
      if (primary)
        f.Index->AddPrimaryIndexDesc(Definition("", {1}, true, 42));
      else
        f.Index->AddSecondaryIndexDesc(Definition("Idx2", {1}, true, 42));
      // The root is set before anything is stored, so that descriptor and root go out in the same
      // call.
      f.Index->SetRootPage(slot, 4);
      const TState added = state(*f.Index);
      // If the two states were equal, the check on the partial images would prove nothing.
      ASSERT_NE(added, former);
      tvtest::TFakeSharedFile& file = f.Files.File("t.idx");
      // Drops the writes made by Create and Flush, so that the log holds those of the one call
      // under test.
      file.WriteLog.clear();
      f.Index->WriteDescriptorsWithHeader();
      const std::vector<uint8_t> after = f.Bytes();
      const std::vector<std::pair<int64_t, int64_t>> writes = file.WriteLog;
      // Runs from no write done to all done, so with three logged writes four images are tried.
      for (size_t done = 0; done <= writes.size(); ++done) {
        std::vector<uint8_t> image = before;
        for (size_t i = 0; i < done; ++i) {
          const auto [offset, count] = writes[i];
          image.resize(std::max(image.size(), size_t(offset + count)));
          // Takes the bytes from the final file instead of from the log. That equals what the
          // write carried as long as no later write puts other bytes in the same place.
          std::copy_n(after.begin() + offset, count, image.begin() + offset);
        }
        f.Bytes() = image;
        f.Reopen();
        f.Index->Open();
        const TState seen = state(*f.Index);
        // The last image must show the added index; the shorter ones may show either state but no
        // mixture.
        EXPECT_TRUE(seen == (done == writes.size() ? added : former) || seen == added)
            << "after " << done << " of " << writes.size() << " writes";
      }
    }
  }
}

TEST(IndexFile, DamagedHeadersRefusedAtOpen) {
  struct TPatch {
    const char* What;
    size_t Offset;
    std::vector<uint8_t> Bytes;
    uint16_t Code;
  };
  const size_t slot1 = IndexDescAreaOffset + IndexDescSize;
  // Root pointers take 4 bytes a slot from offset 34, so 34 + 4 is the root of slot 1; 9 is
  // refused because the file has no pages. The key size bytes 00 10 are little-endian for 4096,
  // above the 1,361 that such a page can take.
  const std::vector<TPatch> patches = {
      {"version 7", 8, {7}, DEZIVA_BADSIGNATURE},
      {"version 4", 8, {4}, DEZIVA_OLDVERSION},
      {"digest byte", 17, {0}, DEZIVA_BADSIGNATURE},
      {"31 secondaries", 33, {31}, DEZIVA_HEADERCORRUPT},
      {"key size beyond a third of the page", slot1 + 61, {0x00, 0x10}, DEZIVA_HEADERCORRUPT},
      {"field count 200", slot1 + 130, {200}, DEZIVA_HEADERCORRUPT},
      {"compression 9", slot1 + 129, {9}, DEZIVA_HEADERCORRUPT},
      {"root past the pages", 34 + 4, {9}, DEZIVA_HEADERCORRUPT},
  };
  for (const TPatch& p : patches) {
    SCOPED_TRACE(p.What);
    TIndexFixture f;
    f.Create({Definition("Idx", {1}, false, 46)});
    std::copy(p.Bytes.begin(), p.Bytes.end(), f.Bytes().begin() + ptrdiff_t(p.Offset));
    f.Reopen();
    // Caught by hand rather than with ErrorOf, because the names carried by the error are checked
    // too.
    try {
      f.Index->Open();
      ADD_FAILURE() << "opened";
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), p.Code);
      EXPECT_EQ(e.TableName(), "T");
      EXPECT_EQ(e.DatabaseName(), "Db");
    }
  }
  TIndexFixture f;
  f.Create();
  f.Bytes()[8] = 7;
  f.Reopen();
  try {
    f.Index->Open();
    ADD_FAILURE() << "opened";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_STREQ(e.what(), "DEZIVA Engine Error # 12036 The table or backup file 'T' is not valid");
  }
}

TEST(IndexFile, ReadErrorNeverRecreatesTheFile) {
  // A missing file may be created anew, but after a read error the file may still be good, so its
  // bytes must stay as they are.
  EXPECT_TRUE(MayRecreateIndexFile(DEZIVA_OSENOENT));
  EXPECT_FALSE(MayRecreateIndexFile(DEZIVA_READERR));
  TIndexFixture f;
  f.Create({Definition("Idx", {1}, false, 46)});
  const std::vector<uint8_t> before = f.Bytes();
  // The failure is set on the stored file, which Reopen does not replace, so it strikes during
  // Open.
  f.Files.File("t.idx").FailNextSeek = true;
  f.Reopen();
  EXPECT_EQ(ErrorOf([&] { f.Index->Open(); }), DEZIVA_READERR);
  EXPECT_EQ(f.Bytes(), before);
}

TEST(IndexFile, CacheHooks) {
  TIndexFixture f(1024);
  f.Create();
  EXPECT_EQ(f.Index->FirstBufferOffset(), 0x6200u);
  // A page of 1,024 bytes less its 13-byte header.
  EXPECT_EQ(f.Index->BufferDataSize(), 1011u);
  EXPECT_EQ(f.Index->BufferCount(), 0u);
  f.Index->AddBufferNumber();
  EXPECT_EQ(f.Index->BufferCount(), 1u);
  EXPECT_TRUE(f.Index->IsValidPage(1));
  EXPECT_FALSE(f.Index->IsValidPage(2));
  // A 64 KiB budget divided by the cost of one buffer: its data plus the TPage object. The
  // division rounds down.
  EXPECT_EQ(f.Index->MaxBufferCount(), 65536u / (1011u + sizeof(TPage)));
  // One page has been handed out, so a limit of the fixed area plus one page is already used up.
  f.Table.FileSettings.MaxFileSize = 0x6200 + 1024;
  EXPECT_EQ(ErrorOf([&] { f.Index->CheckFileSizeLimit(); }), DEZIVA_TABLEFULL);

  // Kept to show that the count was not 1 before the file was emptied; otherwise the 1 read back
  // at the end could be a leftover.
  const uint32_t counter = f.Index->ChangeCount();
  f.Index->WriteHeader(true);
  f.Index->EmptyFile();
  EXPECT_EQ(f.Index->ChangeCount(), 0u);
  EXPECT_EQ(f.Index->BufferCount(), 0u);
  EXPECT_EQ(f.Bytes().size(), 0x6200u);
  // Emptying sets the count to 0 and leaves the header changed, so this call writes it and the
  // stored count becomes 1.
  EXPECT_TRUE(f.Index->WriteHeader(false));
  f.Reopen();
  f.Index->Open();
  EXPECT_EQ(f.Index->ChangeCount(), 1u);
  EXPECT_NE(counter, 1u);
  EXPECT_FALSE(f.Index->HeaderChanged());
}

// --- Verify and repair -----------------------------------------------------------------------

struct TRepairCase {
  const char* Rule;
  std::function<void(TIndexFixture&)> Damage;
  // A verify-only run logs exactly this line; a repair run logs it with Suffix appended.
  std::string Line;
  std::string Suffix;
  std::function<void(TIndexFixture&)> Check;
  bool RebuildAfter = false;  // the fix is the table's index rebuild, which empties the file
};

TEST(IndexFile, EachRepairRuleLogsItsLine) {
  // Returns a function that holds copies of its arguments, since it runs long after this call has
  // ended.
  auto patch = [](size_t offset, std::vector<uint8_t> bytes) {
    return [=](TIndexFixture& f) {
      std::copy(bytes.begin(), bytes.end(), f.Bytes().begin() + ptrdiff_t(offset));
    };
  };
  auto slot = [](int s, size_t offset) { return IndexDescAreaOffset + size_t(s) * IndexDescSize + offset; };
  auto nothing = [](TIndexFixture&) {};
  // A length byte of 61 and 60 letters fill offsets 0 to 60, so the byte after them falls on the
  // key size at 61. Writing the correct 46 there keeps the key size rule quiet.
  std::vector<uint8_t> longName(1, 61);
  longName.insert(longName.end(), 60, 'L');
  longName.push_back(46);  // the 61st character is the key size's low byte
  // Each patch must break one rule and no other, because a single log line is expected.
  const std::vector<TRepairCase> cases = {
      {"free head", patch(25, {7}), "Invalid free index page pointer", ", error fixed", nothing, true},
      {"first character", patch(slot(1, 1), {'1'}), "Invalid index name for index 1dx", ", error fixed",
       [](TIndexFixture& f) { EXPECT_EQ(f.Index->GetIndexDesc(1).GetName(), "_1dx"); }},
      {"too long", patch(slot(1, 0), longName),
       "Invalid index name (too long) for index " + std::string(60, 'L') + ".", ", error fixed",
       [](TIndexFixture& f) { EXPECT_EQ(f.Index->GetIndexDesc(1).GetName(), std::string(60, 'L')); }},
      {"duplicate", patch(slot(2, 0), {3, 'I', 'd', 'x'}), "Duplicate index name for index Idx",
       ", error fixed",
       [](TIndexFixture& f) {
         // Of two equal names the earlier slot is renamed and the later one keeps its name.
         EXPECT_EQ(f.Index->GetIndexDesc(1).GetName(), "_Idx");
         EXPECT_EQ(f.Index->GetIndexDesc(2).GetName(), "Idx");
       }},
      {"primary", patch(slot(0, 0), {1, 'P'}), "Invalid primary index definition", ", error fixed",
       [](TIndexFixture& f) { EXPECT_TRUE(f.Index->IsDefaultPrimaryIndex()); }},
      {"field number", patch(slot(1, 259 + 2), {99, 0}), "Invalid field number 99 in index Idx",
       ", error fixed and field removed from index",
       [](TIndexFixture& f) { EXPECT_EQ(f.Index->GetIndexDesc(1).GetFieldNumber(1), 0); }},
      {"stored key size", patch(slot(1, 61), {50}), "Invalid key size of 50 for index Idx", ", error fixed",
       [](TIndexFixture& f) { EXPECT_EQ(f.Index->GetIndexDesc(1).GetKeySize(), 46); }},
      {"field count", patch(slot(1, 130), {3}), "Invalid key field count of 3 for index Idx", ", error fixed",
       [](TIndexFixture& f) { EXPECT_EQ(f.Index->GetIndexDesc(1).GetFieldCount(), 1); }},
      {"root", patch(34 + 4, {9}), "Invalid root page pointer for index Idx", ", error fixed", nothing, true},
      {"data root", patch(162 + 4, {9}), "Invalid data root page pointer for index Idx", ", error fixed",
       nothing, true},
      {"full-text definition", patch(slot(31, 61), {60}), "Invalid index definition for index Sys Text",
       ", error fixed", [](TIndexFixture& f) { EXPECT_EQ(f.Index->GetIndexDesc(31).GetKeySize(), 68); }},
  };
  for (const TRepairCase& c : cases) {
    SCOPED_TRACE(c.Rule);
    TIndexFixture f;
    f.Create({Definition("Idx", {1}, false, 46), Definition("Other", {1}, false, 46)});
    c.Damage(f);
    f.Reopen();
    f.Index->OpenForRepair();
    // The verify-only run comes first. That the repair run then logs the same line shows that
    // verifying changed nothing.
    EXPECT_EQ(f.Run(true), std::vector<std::string>{c.Line});
    EXPECT_EQ(f.Run(false), std::vector<std::string>{c.Line + c.Suffix});
    c.Check(f);
    // Must come before the flush: with a bad page pointer the pages cannot be kept, and the strict
    // Open below needs a file without them.
    if (c.RebuildAfter) f.Index->EmptyFile();
    f.Flush();
    f.Reopen();
    f.Index->Open();
    EXPECT_EQ(f.Run(true), std::vector<std::string>{});
    EXPECT_NO_THROW(f.Index->VerifyHeader());
  }
}

TEST(IndexFile, KeySizeBeyondAThirdOfThePageRemovesTheIndex) {
  // Key parts of 680, 681 and 682 bytes: fields 1 + 2 give 1,361 (the most 4,096-byte pages take),
  // fields 1 + 3 give 1,362.
  const std::vector<TFieldDesc> fields = {Field(1, ftString, 679, "A"), Field(2, ftString, 680, "B"),
                                          Field(3, ftString, 681, "C")};
  TIndexFixture f;
  // Replaces the layout that the fixture's constructor had set.
  f.Index->SetTableLayout(4096, fields);
  f.Index->CreateFile();
  f.Index->SetIndexDesc(0, BuiltInPrimaryIndexDesc());
  f.Index->SetIndexDesc(FullTextIndexSlot, FullTextIndexDesc());
  // Parts of 680 and 681 bytes make 1,361. A page of 4,096 less its 13-byte header leaves 4,083,
  // and a third of that is 1,361, so this one just fits and the next is one byte too long.
  f.Index->AddSecondaryIndexDesc(Definition("Fits", {1, 2}, true, 1361));
  f.Index->AddSecondaryIndexDesc(Definition("Big", {1, 3}, true, 1362));
  f.Index->AddSecondaryIndexDesc(Definition("Last", {1}, false, 684));
  f.Index->SetRootPage(3, 0);
  for (bool verifyOnly : {true, false}) {
    tvtest::TLogLines log;
    EXPECT_FALSE(f.Index->VerifyAndRepair(log, verifyOnly));
    EXPECT_EQ(log.Lines,
              std::vector<std::string>{verifyOnly ? "Invalid key size of 1362 for index Big"
                                                  : "Invalid key size of 1362 for index Big, error fixed "
                                                    "and index removed"});
  }
  EXPECT_EQ(f.Index->GetIndexCount(), 2);
  // Big leaves slot 2 and Last moves down into it from slot 3.
  EXPECT_EQ(f.Index->GetIndexDesc(1).GetName(), "Fits");
  EXPECT_EQ(f.Index->GetIndexDesc(2).GetName(), "Last");
  tvtest::TLogLines again;
  EXPECT_TRUE(f.Index->VerifyAndRepair(again, true));
  EXPECT_NO_THROW(f.Index->VerifyHeader());
}

}  // namespace

namespace {

TEST(IndexFile, PagesTravelThroughTheCache) {
  TIndexFixture f;
  f.Table.Encrypted = true;
  f.Create({Definition("Idx", {1}, false, 46)});
  TPage* page = nullptr;
  // Asking for the next free page number creates that page, here page 1. It takes key size and
  // uniqueness from the descriptor in slot 1.
  ASSERT_TRUE(f.Index->GetPage(nullptr, 1, f.Index->GetNextFreePage(), page));
  EXPECT_EQ(page->GetKeySize(), 46);
  EXPECT_FALSE(page->GetUnique());
  page->SetPageType(page_layout::KindRootLeaf);
  std::vector<uint8_t> key(46, 0);
  for (uint8_t k = 1; k <= 5; ++k) {
    key[0] = k;
    // Goes in as the number of entries before the new one and comes out as the new entry's number,
    // counted from 1; SetKeyLink needs the latter.
    int position = page->GetKeyCount();
    page->InsertKey(key.data(), position);
    page->SetKeyLink(position, k * 10u);
  }
  f.Index->SetRootPage(1, 1);
  f.Index->ReleaseBuffer(page);
  f.Flush();
  ASSERT_EQ(f.Bytes().size(), 0x6200u + 4096);
  EXPECT_NE(f.Bytes()[0x6200], page_layout::KindRootLeaf) << "pages are stored encrypted";

  f.Reopen();
  f.Index->Open();
  ASSERT_TRUE(f.Index->GetPage(nullptr, 1, f.Index->GetRootPage(1), page));
  EXPECT_EQ(page->GetPageType(), page_layout::KindRootLeaf);
  ASSERT_EQ(page->GetKeyCount(), 5);
  EXPECT_EQ(page->GetKey(3)[0], 3);
  EXPECT_EQ(page->GetKeyLink(5), 50u);
  f.Index->ReleaseBuffer(page);

  // Index numbers 128 and 255 prepare a page without index values.
  TPage spare(*f.Index, *f.Index);
  // Clear takes the values anew on each call, so the same page can go from no index to index 1.
  spare.Clear(128);
  EXPECT_EQ(spare.GetKeySize(), 0);
  spare.Clear(1);
  EXPECT_EQ(spare.GetKeySize(), 46);
}

// The codes with which opening may turn down a damaged file. An error with another code fails the
// test.
bool IsRefusal(uint16_t code) {
  return code == DEZIVA_HEADERCORRUPT || code == DEZIVA_BADSIGNATURE || code == DEZIVA_OLDVERSION;
}

// Random damage to the header and descriptors: opening either refuses with an engine error or
// yields descriptors that pages can use; a repair run never crashes.
TEST(IndexFile, MutatedHeadersAndDescriptors) {
  // The fixed seed makes a failing round come back on the next run.
  std::mt19937 random(5);
  TIndexFixture base;
  base.Create({Definition("Idx", {1}, false, 46), Definition("Other", {RecordIDKeyField}, true, 5)});
  for (int round = 0; round < 400; ++round) {
    TIndexFixture f;
    f.Bytes() = base.Bytes();
    for (int m = 1 + int(random() % 4); m > 0; --m) {
      // Offsets of counts, sizes, field numbers and page pointers in the header and in slots 0, 1,
      // 2 and 31. Half of the hits are aimed here, as random offsets would seldom find them.
      static const size_t hot[] = {25,         29,   33,         38,         42,         512 + 61,
                                   512 + 130,  1280, 1280 + 61,  1280 + 129, 1280 + 130, 1280 + 259,
                                   1280 + 261, 2048, 2048 + 130, 24320 + 130};
      const size_t at = random() % 2 ? hot[random() % std::size(hot)] : random() % 0x6200;
      // Two out of three values are below 8, which pass range checks more often and so reach
      // deeper code.
      f.Bytes()[at] = uint8_t(random() % 3 == 0 ? random() : random() % 8);
    }
    f.Reopen();
    try {
      f.Index->Open();
      // Every slot's pages can be prepared with the descriptor values open let through.
      for (int slot = 0; slot < IndexSlotCount; ++slot) {
        TPage page(*f.Index, *f.Index);
        page.Clear(slot);
        EXPECT_LE(page.GetKeySize(), 1361 + 4);
      }
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_TRUE(IsRefusal(e.ErrorCode())) << e.what();
    }
    // Starts again from a new object, because the failed Open may have stopped halfway.
    f.Reopen();
    try {
      f.Index->OpenForRepair();
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_TRUE(IsRefusal(e.ErrorCode())) << e.what();
      continue;
    }
    tvtest::TLogLines log;
    EXPECT_NO_THROW(f.Index->VerifyAndRepair(log, false));
  }
}

}  // namespace
