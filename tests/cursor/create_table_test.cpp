// A table created through the cursor: its index definitions in the index file, its full-text
// parameters stored at close and loaded at open, and renumbering after alter.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/cursor/cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/digest.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"
#include "engine/storage/table_files.h"
#include "platform/os/locale_ids.h"
#include "tests/cursor/definition_builders.h"
#include "tests/storage/os_shared_files.h"
#include "tests/support/error_of.h"
#include "tests/support/fault_files.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::ErrorOf;
using tvtest::TFaultFiles;
using tvtest::TFileCall;

namespace {

using tvtest::Field;
using tvtest::Index;

// Runs table creation, full-text parameter storage, renumbering and write failures against real
// files in a temporary folder. Each test builds a request, creates a table through one cursor and
// checks it through another, so what is compared has gone through a close and an open. The
// fixture's session and directory are shared by the helper cursors, which live only as long as the
// helper or test block holding them. The last two tests first count the writes of a successful
// run, then repeat the run with each of those writes failing in turn.
class CreateTableTest : public testing::Test {
 protected:
  CreateTableTest() {
    // The environment is filled in before the session is constructed from it. The factory lambda
    // captures this, so it is valid only while the fixture lives.
    Environment.Files = &Files;
    Environment.TableFiles = [this](TDataTable& table) {
      return std::make_unique<TTableFiles>(table, Files, TTableFileSettings{}, MD5String("HGODMU_VJN"),
                                           tvos::IsInstalledLocale);
    };
    Session = std::make_unique<TDataSession>(Environment);
    Database = &Session->OpenDirectory("DB", Dir.Path(), false, false, false);
  }

  // Units: Name (string 30), Rooms (integer), Notes (memo); index page size 1,024.
  static TTableCreateRequest UnitsRequest() {
    // Each call returns a fresh request with no indexes and no full-text parameters, because
    // creation completes the request in place and a used one is no longer blank.
    TTableCreateRequest r;
    r.Definition.Fields = {Field(1, "Name", ftString, 30), Field(2, "Rooms", ftInteger),
                           Field(3, "Notes", ftBlob, 0, fstMemo)};
    r.Definition.IndexPageSize = 1024;
    return r;
  }
  // The request is taken by non-const reference, so names, key sizes and descriptors completed
  // during validation are visible to the caller afterwards.
  void Create(TTableCreateRequest& r, const std::string& name = "Units") {
    TDataCursor creator(*Database);
    creator.SetTableName(name);
    creator.Exclusive = true;
    creator.CreateTable(r);
  }
  // Opens shared, since Exclusive is left alone. The caller owns the cursor, and the table stays
  // open until that pointer goes out of scope or Close is called.
  std::unique_ptr<TDataCursor> OpenCursor(const std::string& name = "Units") {
    auto cursor = std::make_unique<TDataCursor>(*Database);
    cursor->SetTableName(name);
    cursor->Open();
    return cursor;
  }
  // Opening for both input and output without truncation needs an existing file and keeps its
  // contents, so single bytes can be read or overwritten in place.
  std::fstream IndexFile(const std::string& name = "Units") {
    return std::fstream(Dir.File(name + ".idx"), std::ios::in | std::ios::out | std::ios::binary);
  }
  // Root page of the chain holding the stored full-text parameters; 0 means that none have been
  // stored.
  uint32_t ChainRoot(TDataCursor& cursor) { return cursor.Table()->GetDataRootPage(FullTextIndexSlot); }
  // The names of the folder's files of the table, its journal included.
  std::vector<std::string> TableFiles(const std::string& name) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      if (entry.path().stem() == name) files.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted to allow a direct
    // comparison with an expected list.
    std::sort(files.begin(), files.end());
    return files;
  }
  // Twenty units appended through an exclusive cursor, which writes them when it closes.
  void AppendUnits(const std::string& name) {
    TDataCursor cursor(*Database);
    cursor.SetTableName(name);
    cursor.Exclusive = true;
    cursor.Open();
    // The record size is known only from the open table, so the buffer is allocated after Open.
    std::vector<uint8_t> buffer(cursor.RecordSize(), 0);
    for (int32_t rooms = 1; rooms <= 20; ++rooms) {
      // The same buffer serves all twenty records, so it is reset before each one; only field 2,
      // Rooms, is then given a value.
      cursor.InitRecord(buffer);
      cursor.PutField(2, buffer, {reinterpret_cast<const uint8_t*>(&rooms), sizeof(rooms)});
      cursor.AppendRecord(buffer);
    }
    // Closing explicitly lets a failed write reach the caller as an error, which the write-failure
    // test depends on.
    cursor.Close();
  }
  void Delete(const std::string& name) {
    TDataCursor cursor(*Database);
    cursor.SetTableName(name);
    cursor.DeleteTable();
  }

  // Members are destroyed in reverse order, so the session goes first, while the environment, the
  // file system and the folder still exist.
  tvtest::TTempDir Dir;
  tvtest::TOSFileSystem Files;
  TSessionEnvironment Environment;
  std::unique_ptr<TDataSession> Session;
  TDataDirectory* Database = nullptr;
};

// Copies the list into a plain vector so that gtest can compare it and print the differences.
std::vector<std::string> Words(const TLocaleStringList& list) {
  std::vector<std::string> words;
  for (int32_t i = 0; i < list.Count(); ++i) words.push_back(list.Strings(i));
  return words;
}

}  // namespace

TEST_F(CreateTableTest, TheIndexFileHoldsTheIndexDefinitionsGiven) {
  TTableCreateRequest r = UnitsRequest();
  // A reference into the request, so the checks after Create see the descriptors as validation
  // left them.
  TIndexSlots& indexes = r.Definition.Indexes;
  indexes[0] = Index("", {1});
  indexes[1] = Index("ByRooms", {2});
  indexes[1].SetFlag(index_desc_offset::FieldDescending, 1);
  // The blanks around the name are deliberate input: validation must trim them, and GetName is
  // expected to return "ByBoth".
  indexes[2] = Index(" ByBoth ", {2, 1}, true);
  indexes[2].SetFlag(index_desc_offset::CaseInsensitive, 1);
  indexes[FullTextIndexSlot] = Index("", {1, 3});
  // Counts slots 1 and 2 only; the primary index in slot 0 and the full-text index are not
  // included.
  r.Definition.SecondaryCount = 2;
  Create(r);
  // Validation completed them: names, key sizes, counts and the full-text descriptor.
  EXPECT_EQ(indexes[2].GetName(), "ByBoth");
  EXPECT_EQ(indexes[1].GetKeySize(), 9);
  EXPECT_EQ(indexes[FullTextIndexSlot].GetName(), "Sys Text");

  const auto cursor = OpenCursor();
  TDataTable& table = *cursor->Table();
  ASSERT_EQ(table.GetIndexCount(), 2);
  for (int slot : {0, 1, 2, FullTextIndexSlot}) {
    SCOPED_TRACE(slot);
    // Comparing the raw bytes covers the whole descriptor at once, including the descending and
    // case-insensitive flags and the computed key sizes.
    EXPECT_EQ(table.GetIndexDesc(slot).Bytes, indexes[size_t(slot)].Bytes);
    // No record has been added, so no index has a root page yet.
    EXPECT_EQ(table.GetRootPage(slot), 0u);
  }
  EXPECT_FALSE(table.IsDefaultPrimaryIndex());
  EXPECT_TRUE(table.GetIndexDesc(3).IsEmpty());
}

TEST_F(CreateTableTest, WithoutIndexesTheTableGetsTheRecordIDPrimaryIndex) {
  TTableCreateRequest r = UnitsRequest();
  Create(r);
  const auto cursor = OpenCursor();
  EXPECT_TRUE(cursor->Table()->IsDefaultPrimaryIndex());
  EXPECT_EQ(cursor->Table()->GetIndexDesc(0).Bytes, BuiltInPrimaryIndexDesc().Bytes);
  EXPECT_EQ(cursor->Table()->GetIndexCount(), 0);
}

TEST_F(CreateTableTest, ATableWithoutStoredParametersYieldsTheDefaults) {
  // Made by the database alone, as a table whose index file was lost and created afresh.
  TTableCreateOptions options;
  options.Fields = {Field(1, "Name", ftString, 30)};
  // This path bypasses the cursor's CreateTable, so the physical size and the record offset are
  // set by hand.
  SetFieldPhysicalSize(options.Fields[0]);
  options.Fields[0].RecordOffset = 25;
  Database->CreateTable("Bare", "Bare", false, options);

  const auto cursor = OpenCursor("Bare");
  // Opening does not load the parameters; the first GetStopWords call does, which is why the flag
  // is checked on both sides of it.
  EXPECT_FALSE(cursor->TextParamsLoaded());
  const std::vector<std::string> words = Words(cursor->GetStopWords());
  ASSERT_EQ(words.size(), 22u);
  EXPECT_EQ(words.front(), "A");
  EXPECT_EQ(words.back(), "WILL");
  EXPECT_TRUE(cursor->TextParamsLoaded());
  const TTextIndexParams& defaults = DefaultTextIndexParams();
  EXPECT_EQ(cursor->GetSpaceChars(), defaults.SpaceChars);
  EXPECT_EQ(cursor->GetIncludeChars(), defaults.IncludeChars);
  // Blank, hyphen and back quote separate; letters, digits and code 163 are taken; the apostrophe
  // is neither.
  const auto in = [](const TCharSet& set, unsigned char c) { return (set[c / 8] >> (c % 8) & 1) != 0; };
  // A set keeps code c in bit c % 8 of byte c / 8: 'a' is 97, so byte 12, bit 1. Holding the code
  // in an unsigned char matters for '\xA3', which becomes 163 (byte 20, bit 3) and not a negative
  // index.
  for (unsigned char c : {' ', '-', '`', '\x01'}) EXPECT_TRUE(in(defaults.SpaceChars, c)) << int(c);
  for (unsigned char c : {'a', 'Z', '0', '_', '\xA3'}) EXPECT_TRUE(in(defaults.IncludeChars, c)) << int(c);
  for (const TCharSet* set : {&defaults.SpaceChars, &defaults.IncludeChars})
    for (unsigned char c : {'\'', '\0', '\xFF', '!'}) EXPECT_FALSE(in(*set, c)) << int(c);

  // Loading alone writes nothing.
  cursor->Close();
  // Had the defaults been written back, the index file would now have pages and a chain root.
  const auto again = OpenCursor("Bare");
  EXPECT_EQ(again->Table()->GetIndexPageCount(), 0);
  EXPECT_EQ(ChainRoot(*again), 0u);
}

TEST_F(CreateTableTest, ParametersGivenAtCreateAreStoredWithDefaultsForWhatIsMissing) {
  TTableCreateRequest r = UnitsRequest();
  Create(r, "Plain");
  const auto plain = OpenCursor("Plain");
  // Unlike a table made by the database alone, one created through the cursor has a chain even
  // when the request carries no parameters.
  EXPECT_NE(ChainRoot(*plain), 0u);
  EXPECT_EQ(Words(plain->GetStopWords()), DefaultTextIndexParams().StopWords);

  // An empty list stays empty; an empty set takes the default.
  r = UnitsRequest();
  // With this flag the request's own parameters count, so the untouched stop word list means no
  // stop words. SpaceChars is left empty too, but as a set it falls back to the default.
  r.HasTextParams = true;
  r.TextParams.IncludeChars = TextToCharSet("xyz");
  Create(r, "Custom");
  const auto custom = OpenCursor("Custom");
  EXPECT_EQ(custom->GetStopWords().Count(), 0);
  EXPECT_EQ(custom->GetSpaceChars(), DefaultTextIndexParams().SpaceChars);
  EXPECT_EQ(custom->GetIncludeChars(), TextToCharSet("xyz"));
}

TEST_F(CreateTableTest, StopWordsSpanningTwoPagesRoundTripAndADamagedChainRaises8965) {
  // 50 words of 45 characters with their lengths need two 1,024-byte pages; given unsorted and
  // with a duplicate, they come back sorted and once each.
  std::vector<std::string> words;
  // Each word is 43 equal letters plus two digits. Letters repeat after 26 words, so the digits
  // keep words apart: i = 0 gives a…a10 and i = 26 gives a…a36. Counting down makes the input
  // unsorted, and 50 × 45 = 2,250 characters cannot fit in one page.
  for (int i = 49; i >= 0; --i) words.push_back(std::string(43, char('a' + i % 26)) + std::to_string(10 + i));
  words.push_back(words.front());
  TTableCreateRequest r = UnitsRequest();
  Create(r);
  {
    TDataCursor writer(*Database);  // shares the table: the store takes the write lock
    writer.SetTableName("Units");
    writer.Open();
    writer.SetTextIndexParams(words, TextToCharSet(" ,"), TextToCharSet("abc"));
    writer.Close();
  }
  // The last element is the added duplicate, so dropping it leaves each word once.
  std::vector<std::string> sorted(words.begin(), words.end() - 1);
  std::sort(sorted.begin(), sorted.end());
  uint32_t second = 0;
  {
    const auto cursor = OpenCursor();
    EXPECT_EQ(Words(cursor->GetStopWords()), sorted);
    EXPECT_EQ(cursor->GetSpaceChars(), TextToCharSet(" ,"));
    EXPECT_EQ(cursor->GetIncludeChars(), TextToCharSet("abc"));
    const uint32_t root = ChainRoot(*cursor);
    std::fstream file = IndexFile();
    std::array<uint8_t, 13> header{};
    // Page numbers start at 1, so page n lies (n - 1) × 1,024 bytes after FirstIndexPageOffset;
    // page 3, for example, starts 2,048 bytes in. The factor must match the IndexPageSize in
    // UnitsRequest.
    file.seekg(std::streamoff(FirstIndexPageOffset + (root - 1) * 1024));
    file.read(reinterpret_cast<char*>(header.data()), 13);
    second = GetLE<uint32_t>(header, page_layout::NextPage);
    // A next page of 0 would mean that the chain ends at its root, leaving no later page to
    // damage.
    ASSERT_NE(second, 0u);
  }
  {
    std::fstream file = IndexFile();
    // Only the kind byte of the second page changes. The root stays intact, so the error can come
    // only from checking pages while following the chain. No cursor has the table open at this
    // point.
    file.seekp(std::streamoff(FirstIndexPageOffset + (second - 1) * 1024 + page_layout::Kind));
    file.put(char(page_layout::KindLeaf));
  }
  const auto cursor = OpenCursor();
  EXPECT_EQ(ErrorOf([&] { cursor->GetStopWords(); }), DEZIVA_INDEXCORRUPT);
  // A failed load must not count as loaded, or later calls would return incomplete parameters as
  // if they were stored ones.
  EXPECT_FALSE(cursor->TextParamsLoaded());
}

TEST_F(CreateTableTest, AReadOnlyCursorCannotChangeTheParameters) {
  TTableCreateRequest r = UnitsRequest();
  Create(r);
  TDataCursor cursor(*Database);
  cursor.SetTableName("Units");
  cursor.ReadOnly = true;
  cursor.Open();
  // The refusal comes from the setter itself, before anything is marked as changed, so the close
  // has nothing to store.
  EXPECT_EQ(ErrorOf([&] { cursor.SetTextIndexParams({}, {}, {}); }), DEZIVA_OSEACCES);
  EXPECT_FALSE(cursor.TextParamsChanged());
}

TEST_F(CreateTableTest, RenumberingGivesFieldsAndKeyFieldsTheirPositions) {
  TTableCreateRequest r = UnitsRequest();
  r.Definition.Indexes[0] = Index("", {1});
  // The second key field is the record ID marker, not a field number, so renumbering must leave it
  // alone.
  r.Definition.Indexes[1] = Index("ByRooms", {2, RecordIDKeyField});
  r.Definition.Indexes[FullTextIndexSlot] = Index("", {3});
  r.Definition.SecondaryCount = 1;
  Create(r);
  {
    // An alter leaves the table's descriptors with numbers that are no longer positions.
    TDataCursor cursor(*Database);
    cursor.SetTableName("Units");
    cursor.Exclusive = true;
    cursor.Open();
    TDataTable& table = *cursor.Table();
    for (int32_t position = 1; position <= 3; ++position) {
      TFieldDesc field = *table.GetFieldDesc(position);
      // Numbers become 10, 20 and 30 while positions stay 1, 2 and 3, so a number can no longer
      // pass for a position.
      field.FieldNumber = 10 * position;
      table.UpdateFieldDesc(position, field);
    }
    for (int slot : {0, 1, FullTextIndexSlot}) {
      TIndexDescriptor index = table.GetIndexDesc(slot);
      // Only the first key field is scaled, matching the new field numbers: ByRooms now refers to
      // 20, and its record ID marker is unchanged.
      index.SetFieldNumber(0, uint16_t(10 * index.GetFieldNumber(0)));
      table.UpdateIndexDesc(slot, index);
    }
    // Key fields have to be matched through the old field numbers: 20 belongs to the field at
    // position 2, so both the field and the key entry become 2.
    cursor.RenumberDefinitions();
  }
  const auto cursor = OpenCursor();
  TDataTable& table = *cursor->Table();
  EXPECT_EQ(table.GetIndexDesc(0).GetFieldNumber(0), 1);
  EXPECT_EQ(table.GetIndexDesc(1).GetFieldNumber(0), 2);
  EXPECT_EQ(table.GetIndexDesc(1).GetFieldNumber(1), RecordIDKeyField);
  EXPECT_EQ(table.GetIndexDesc(FullTextIndexSlot).GetFieldNumber(0), 3);
  for (int32_t position = 1; position <= 3; ++position)
    EXPECT_EQ(table.GetFieldDesc(position)->FieldNumber, position);

  // Renumbering needs an open table; on a cursor that was never opened it raises an error.
  TDataCursor closed(*Database);
  EXPECT_EQ(ErrorOf([&] { closed.RenumberDefinitions(); }), DEZIVA_OSENOENT);
}

namespace {

// A creation failing at any of its writes leaves what its creator can delete; one failing at its first
// write, before any header, leaves no file at all.
TEST_F(CreateTableTest, ACreationFailingAtAnyWriteLeavesNothingItsCreatorCannotDelete) {
  int64_t writes = 0;
  {
    TFaultFiles faults;
    TTableCreateRequest r = UnitsRequest();
    Create(r, "Probe");
    // This successful run on another name sets the loop's limit. The same request is used below,
    // so creating Units should reach every write up to this count.
    writes = faults.Calls(TFileCall::Write);
  }
  // Guards against an empty or trivial loop, which would pass without testing anything.
  ASSERT_GT(writes, 3);
  for (int64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    {
      // The fault object lives only in this block, so the deletion below runs without the injected
      // failure.
      TFaultFiles faults;
      faults.FailCall(TFileCall::Write, n);
      TTableCreateRequest r = UnitsRequest();
      EXPECT_EQ(ErrorOf([&] { Create(r); }), DEZIVA_WRITEERR);
    }
    if (n == 1) {
      EXPECT_EQ(TableFiles("Units"), std::vector<std::string>{});
    }
    // A failure may leave no file at all, and then there is nothing to delete. ErrorOf gives 0
    // when the call raises no error.
    if (!TableFiles("Units").empty()) {
      EXPECT_EQ(ErrorOf([&] { Delete("Units"); }), 0);
    }
    // The folder must be clean before the next round, which creates a table of the same name.
    EXPECT_EQ(TableFiles("Units"), std::vector<std::string>{});
  }
  // After all the failed attempts, the same session can still create the table under that name.
  TTableCreateRequest r = UnitsRequest();
  Create(r);
  EXPECT_EQ(TableFiles("Units"), (std::vector<std::string>{"Units.blb", "Units.dat", "Units.idx"}));
}

// A close of an exclusive table failing at any of the writes of its appends rolls the table back and
// lets it go: no journal stays, it opens as it was, and it can be deleted.
TEST_F(CreateTableTest, AnExclusiveCloseFailingAtAnyWriteLeavesTheTableWholeAndFree) {
  TTableCreateRequest r = UnitsRequest();
  // Probe and Units start out identical, so the writes counted while appending to Probe apply to
  // Units as well.
  Create(r, "Probe");
  Create(r);
  int64_t writes = 0;
  {
    TFaultFiles faults;
    AppendUnits("Probe");
    writes = faults.Calls(TFileCall::Write);
  }
  ASSERT_GT(writes, 3);
  // Taken before any failure; since TableFiles matches on the stem, a leftover journal would show
  // up as an extra name.
  const std::vector<std::string> files = TableFiles("Units");
  for (int64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    {
      TFaultFiles faults;
      faults.FailCall(TFileCall::Write, n);
      EXPECT_EQ(ErrorOf([&] { AppendUnits("Units"); }), DEZIVA_WRITEERR);
    }
    EXPECT_EQ(TableFiles("Units"), files);
    // None of the twenty appended records may survive, and opening the table again shows that the
    // failed close released its exclusive hold.
    EXPECT_EQ(OpenCursor()->GetTableRecordCount(), 0);
  }
  AppendUnits("Units");
  // Exactly 20 also shows that no failed round left records behind, since those would add to the
  // count.
  EXPECT_EQ(OpenCursor()->GetTableRecordCount(), 20);
  EXPECT_EQ(ErrorOf([&] { Delete("Units"); }), 0);
  EXPECT_EQ(TableFiles("Units"), std::vector<std::string>{});
}

}  // namespace
