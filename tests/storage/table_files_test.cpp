/*
 * Runs tables over the engine's real file layer and compares what the table objects report with
 * the bytes that end up on disk. A session opens the temporary folder as a database, and a table
 * there consists of a data file, an index file and, if it has BLOB fields, a BLOB file. Changes
 * are made in cached buffers under a write lock, and FlushBuffers writes them and advances a
 * counter at the start of the data file. Other sessions and processes notice that counter at their
 * next read lock and drop what they had cached. Inside a transaction a flush leaves the files
 * alone until the commit.
 */
#include "engine/storage/table_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/storage/directory.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/platform/forked_child.h"
#include "tests/storage/test_helpers.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::ErrorCodeFrom;
using tvtest::ErrorOf;

std::string FileText(const std::string& name) {
  return tvtest::ReadFileText(name);
}

// Tables over the engine's own data files and registry.
class TableFilesTest : public tvtest::TEngineTest {
 protected:
  TableFilesTest()
      : FRegistry(Engine()),
        FEnvironment(SessionEnvironmentOf(Engine(), FRegistry, EngineTableFiles(Engine(), FRegistry))) {}

  std::unique_ptr<TDataSession> NewSession() {
    auto session = std::make_unique<TDataSession>(FEnvironment);
    // Without retries, a lock that cannot be had is given up after the first attempt.
    session->SetLockRetryCount(0);
    return session;
  }
  // Can be called repeatedly for the same session; several tests do so to reach the directory
  // again.
  TDataDirectory& Open(TDataSession& session) {
    return session.OpenDirectory("DB", Dir.Path(), false, false, false);
  }
  static TTableCreateOptions OneField() {
    TFieldDesc field;
    field.FieldNumber = 1;
    field.Name = "Amount";
    field.FieldType = ftInteger;
    // Has to run before PhysicalSize is used, because the offset of a following field is worked
    // out from it.
    SetFieldPhysicalSize(field);
    field.RecordOffset = FirstFieldOffset;
    TTableCreateOptions options;
    options.Fields = {field};
    return options;
  }
  // Amount (integer), Notes (memo), a unique secondary index "ByAmount" over Amount.
  static TTableCreateOptions WithIndexAndBlob() {
    TTableCreateOptions options = OneField();
    TFieldDesc notes;
    notes.FieldNumber = 2;
    notes.Name = "Notes";
    notes.FieldType = ftBlob;
    notes.SubType = fstMemo;
    notes.PhysicalSize = 8;
    // Notes begins after the bytes of Amount plus one more byte. If Amount takes 4 bytes, that is
    // FirstFieldOffset + 5.
    notes.RecordOffset = static_cast<uint16_t>(FirstFieldOffset + options.Fields[0].PhysicalSize + 1);
    options.Fields.push_back(notes);
    TIndexDescriptor index;
    index.SetName("ByAmount");
    index.SetFlag(index_desc_offset::Unique, 1);
    index.SetFlag(index_desc_offset::FieldCount, 1);
    index.SetFieldNumber(0, 1);
    // The key size is computed from the descriptor, so the field count and the field number have
    // to be set first.
    index.SetKeySize(static_cast<uint16_t>(ComputeIndexKeySize(index, options.Fields).KeySize));
    options.SecondaryIndexes = {index};
    return options;
  }
  // The cast holds because FEnvironment creates its tables with EngineTableFiles. A table with
  // another kind of file layer must not be passed here.
  static TDataFile& Data(TDataTable& table) { return static_cast<TTableFiles*>(table.Files())->DataFile(); }
  // Reads the change counter from the file itself, past any session's buffers. The first four
  // bytes are little-endian, so the loop runs from the highest to the lowest: 01 02 00 00 gives
  // 513. A file shorter than four bytes makes at() throw.
  static uint32_t StoredCounter(const std::string& file) {
    const std::string bytes = FileText(file);
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes.at(size_t(i)));
    return value;
  }

  // Must stay declared before FEnvironment, which is built from it; members are constructed in the
  // order of their declaration.
  TEngineFileRegistry FRegistry;
  TSessionEnvironment FEnvironment;
};

TEST_F(TableFilesTest, AnEncryptedTableOpensOnlyWithItsPassword) {
  {
    // The block ends this session and its password with it, so the sessions below have to bring
    // their own.
    auto owner = NewSession();
    TTableCreateOptions options = WithIndexAndBlob();
    options.Encrypted = true;
    options.Password = "p";
    Open(*owner).CreateTable("T", "T", false, options);
  }
  // Index definitions and both headers are stored encrypted.
  EXPECT_EQ(FileText(Dir.File("T.idx")).find("ByAmount"), std::string::npos);
  EXPECT_NE(FileText(Dir.File("T.idx")).substr(0, 512), FileText(Dir.File("T.blb")).substr(0, 512));
  // Each attempt uses a new session, so no earlier password can help. An empty password and a
  // wrong one are refused with the same error.
  for (const char* known : {"", "q"}) {
    auto session = NewSession();
    session->AddPassword(known);
    TDataDirectory& db = Open(*session);
    EXPECT_EQ(ErrorOf([&] { db.OpenTable("T", "T", {}); }), DEZIVA_NOTSUFFTABLERIGHTS) << known;
  }
  auto session = NewSession();
  // The session knows no password at this point, so opening the table has to call the handler.
  // Returning true asks for another try with what was added.
  session->SetPasswordHandler([](TDataSession& s) {
    s.AddPassword("p");
    return true;
  });
  TDataTable& t = Open(*session).OpenTable("T", "T", {});
  EXPECT_TRUE(Data(t).IsEncrypted());
  ASSERT_NE(t.Password(), nullptr);
  EXPECT_EQ(t.Password()->Key(), session->FindPassword("p")->Key());  // shared, not rebuilt
  EXPECT_EQ(t.GetIndexCount(), 1);
  EXPECT_EQ(t.GetIndexDesc(1).GetName(), "ByAmount");
  // A version that reads correctly shows that the header was decrypted, not just loaded.
  EXPECT_EQ(t.GetIndexHeader()[index_header_offset::Version], TableVersion);
  EXPECT_EQ(t.GetBlobHeader()[blob_header_offset::Version], TableVersion);
}

TEST_F(TableFilesTest, ATableIsCreatedWithItsThreeFilesAndOpensThemAgain) {
  // The session is a temporary and is gone at the end of this statement, so its files are closed
  // before their bytes are read.
  Open(*NewSession()).CreateTable("T", "T", false, WithIndexAndBlob());
  const std::string index = FileText(Dir.File("T.idx"));
  // A new index file has no pages yet, so it ends exactly where the first page would begin.
  EXPECT_EQ(index.size(), FirstIndexPageOffset);
  EXPECT_EQ(index[index_header_offset::Version], char(TableVersion));
  EXPECT_NE(index.find("ByAmount"), std::string::npos);
  const std::string blob = FileText(Dir.File("T.blb"));
  EXPECT_EQ(blob.size(), BlobHeaderSize);
  EXPECT_EQ(blob[blob_header_offset::Version], char(TableVersion));

  auto session = NewSession();
  TDataTable& t = Open(*session).OpenTable("T", "T", {});
  EXPECT_FALSE(t.IndexFileRecreated());
  // The field was created as "Notes"; field and index names are found without regard to letter
  // case.
  EXPECT_EQ(t.GetFieldNumber("notes"), 2);
  EXPECT_TRUE(t.IsDefaultPrimaryIndex());
  EXPECT_EQ(t.GetIndexCount(), 1);
  EXPECT_TRUE(t.IndexNameExists("byamount"));
  // The full-text slot has its fixed name even though no such index was defined, and the count of
  // secondary indexes remains 1.
  EXPECT_EQ(t.GetIndexDesc(FullTextIndexSlot).GetName(), FullTextIndexName);
  EXPECT_TRUE(t.HasBlobFields());
  EXPECT_EQ(t.GetBlobFileSize(), int64_t(BlobHeaderSize));
  EXPECT_EQ(t.GetIndexFileSize(), int64_t(FirstIndexPageOffset));
  // Slots end at IndexSlotCount - 1, so this first number past them must raise an error and not
  // read beyond the definitions.
  EXPECT_EQ(ErrorOf([&] { t.GetIndexDesc(IndexSlotCount); }), DEZIVA_INDEXCORRUPT);

  // A table without BLOB fields has no BLOB file.
  Open(*session).CreateTable("U", "U", false, OneField());
  EXPECT_FALSE(std::filesystem::exists(Dir.File("U.blb")));
  EXPECT_EQ(Open(*session).OpenTable("U", "U", {}).GetBlobFileSize(), 0);
}

TEST_F(TableFilesTest, TableFilesAreFoundWhateverTheirCaseAndFoundAgainAfterARename) {
  Open(*NewSession()).CreateTable("T", "T", false, WithIndexAndBlob());
  Open(*NewSession()).CreateTable("U", "U", false, OneField());
  // Renames the files directly on disk, so the engine is not told and has to find them itself.
  const auto renameAll = [&](const std::vector<std::pair<std::string, std::string>>& moves) {
    for (const auto& [from, to] : moves) std::filesystem::rename(Dir.File(from), Dir.File(to));
  };
  // Table T was created with the index and the BLOB field and U with neither, so one flag gives
  // both expectations.
  const auto opensWhole = [&](const char* name, bool blob) {
    auto session = NewSession();
    TDataTable& table = Open(*session).OpenTable(name, name, {});
    EXPECT_TRUE(table.IndexNameExists("byamount") == blob) << name;
    EXPECT_EQ(table.GetBlobFileSize(), blob ? int64_t(BlobHeaderSize) : 0) << name;
  };
  // Each spelling in turn, opened twice so that the second open takes what the first one found.
  const std::vector<std::vector<std::pair<std::string, std::string>>> spellings = {
      {{"T.dat", "t.dat"}, {"T.idx", "t.idx"}, {"T.blb", "t.blb"}, {"U.dat", "u.dat"}, {"U.idx", "u.idx"}},
      {{"t.dat", "T.DAT"}, {"t.idx", "T.IDX"}, {"t.blb", "t.BLB"}, {"u.dat", "U.DAT"}, {"u.idx", "u.IDX"}}};
  for (const auto& moves : spellings) {
    renameAll(moves);
    for (int pass = 0; pass < 2; ++pass) {
      opensWhole("T", true);
      opensWhole("U", false);
    }
    for (const auto& [from, to] : moves) EXPECT_TRUE(std::filesystem::exists(Dir.File(to))) << to;
  }
  // An index file that was overlooked would have been created anew. A file under an old spelling
  // here would give that away, even though the table itself had opened.
  for (const char* none : {"T.dat", "T.idx", "T.blb", "U.dat", "U.idx", "U.blb", "u.blb"})
    EXPECT_FALSE(std::filesystem::exists(Dir.File(none))) << none;

  // A data file gone since it was found is not opened by what was remembered.
  std::filesystem::remove(Dir.File("T.DAT"));
  auto session = NewSession();
  EXPECT_EQ(ErrorOf([&] { Open(*session).OpenTable("T", "T", {}); }), DEZIVA_OSENOENT);
}

TEST_F(TableFilesTest, RenameToBackupAndDeleteTakeAllThreeFiles) {
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  db.CreateTable("T", "T", false, WithIndexAndBlob());
  const std::string index = FileText(Dir.File("T.idx"));
  { std::ofstream(Dir.File("T.ibk")) << "older backup"; }
  TDataTable& t = db.OpenTable("T", "T", {});
  // The last argument selects the backup extensions, so .dat, .idx and .blb become .dbk, .ibk and
  // .bbk. The table is still open when its files are renamed.
  t.RenameFiles(db, "T", true);
  for (const char* gone : {"T.dat", "T.idx", "T.blb"})
    EXPECT_FALSE(std::filesystem::exists(Dir.File(gone))) << gone;
  for (const char* backup : {"T.dbk", "T.ibk", "T.bbk"})
    EXPECT_TRUE(std::filesystem::exists(Dir.File(backup))) << backup;
  EXPECT_EQ(FileText(Dir.File("T.ibk")), index);

  db.CreateTable("U", "U", false, WithIndexAndBlob());
  db.OpenTable("U", "U", {}).DeleteFiles();
  for (const char* gone : {"U.dat", "U.idx", "U.blb"})
    EXPECT_FALSE(std::filesystem::exists(Dir.File(gone))) << gone;
}

TEST_F(TableFilesTest, OnlyAMissingIndexFileIsCreatedAnew) {
  Open(*NewSession()).CreateTable("T", "T", false, WithIndexAndBlob());
  // A file that exists but cannot be read keeps its definitions: the open fails and leaves it.
  std::filesystem::resize_file(Dir.File("T.idx"), 100);
  const std::string damaged = FileText(Dir.File("T.idx"));
  {
    auto session = NewSession();
    TDataDirectory& db = Open(*session);
    EXPECT_EQ(ErrorOf([&] { db.OpenTable("T", "T", {}); }), DEZIVA_READERR);
  }
  EXPECT_EQ(FileText(Dir.File("T.idx")), damaged);

  std::filesystem::remove(Dir.File("T.idx"));
  auto session = NewSession();
  TDataTable& t = Open(*session).OpenTable("T", "T", {});
  EXPECT_TRUE(t.IndexFileRecreated());
  // The definitions were stored in the lost file and cannot be recovered from the data file, so
  // the table comes back without its secondary index.
  EXPECT_EQ(t.GetIndexCount(), 0);
  EXPECT_EQ(std::filesystem::file_size(Dir.File("T.idx")), FirstIndexPageOffset);
}

// Another session sees a change through the data header's counter alone, also when only index
// pages or BLOB blocks (and so only their headers) were written.
TEST_F(TableFilesTest, IndexAndBlobWritesAdvanceTheDataHeaderCounter) {
  Open(*NewSession()).CreateTable("T", "T", false, WithIndexAndBlob());
  auto reader = NewSession();
  auto writer = NewSession();
  TDataTable& r = Open(*reader).OpenTable("T", "T", {});
  TDataTable& w = Open(*writer).OpenTable("T", "T", {});
  // Neither change touches a record, so the data file would have no reason of its own to be
  // written.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"index page",
       [&] {
         TPage* page = nullptr;
         // The arguments are the index slot and the page number. The file has no pages yet, so
         // asking for page 1 adds it.
         ASSERT_TRUE(w.IndexFile().GetPage(nullptr, 1, 1, page));
         // The page must be marked as changed before it is released, because the flush has to
         // recognise it as something to write.
         page->SetDirty(true);
         w.IndexFile().ReleaseBuffer(page);
       }},
      {"BLOB block", [&] { w.BlobFile().ReleaseBuffer(w.BlobFile().AllocBlobBlock()); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    const uint32_t before = StoredCounter(Dir.File("T.dat"));
    w.WriteLock();
    change();
    w.FlushBuffers();
    w.WriteUnlock();
    EXPECT_GT(StoredCounter(Dir.File("T.dat")), before);
    // ReadLock returns true when the stored counter differs from the one this session last saw,
    // and it has then reloaded the headers. The page and block counts below rely on that.
    EXPECT_TRUE(r.ReadLock());
    r.ReadUnlock();
  }
  EXPECT_EQ(r.GetIndexPageCount(), 1);
  EXPECT_EQ(r.GetBlobBlockCount(), 1);
}

TEST_F(TableFilesTest, TransactionsCoverAllThreeFiles) {
  Open(*NewSession()).CreateTable("T", "T", false, WithIndexAndBlob());
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  TDataTable& t = db.OpenTable("T", "T", {});
  // Joins the bytes of all three files, so one comparison shows whether anything at all was
  // written.
  const auto files = [&] {
    return FileText(Dir.File("T.dat")) + FileText(Dir.File("T.idx")) + FileText(Dir.File("T.blb"));
  };
  const std::string before = files();
  const auto change = [&] {
    TPage* page = nullptr;
    ASSERT_TRUE(t.IndexFile().GetPage(nullptr, 1, 1, page));
    page->SetDirty(true);
    t.IndexFile().ReleaseBuffer(page);
    t.BlobFile().ReleaseBuffer(t.BlobFile().AllocBlobBlock());
    t.DataFile().SetRecordCount(4);
    // The forced headers ask for as much writing as possible, and still nothing may reach the
    // files while the transaction is open.
    t.FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = true});
  };
  db.StartTransaction({"T"});
  change();
  EXPECT_EQ(files(), before);
  db.Rollback();
  EXPECT_EQ(files(), before);
  // The files were never touched, so these counts show that the headers in memory were taken back
  // as well.
  EXPECT_EQ(t.GetIndexPageCount(), 0);
  EXPECT_EQ(t.GetBlobBlockCount(), 0);
  EXPECT_EQ(t.DataFile().GetRecordCount(), 0);

  db.StartTransaction({"T"});
  // The same steps work again from the start: the rollback dropped page 1, so it can be added once
  // more.
  change();
  db.Commit(true, true);
  auto other = NewSession();
  TDataTable& o = Open(*other).OpenTable("T", "T", {});
  EXPECT_EQ(o.GetIndexPageCount(), 1);
  EXPECT_EQ(o.GetBlobBlockCount(), 1);
  EXPECT_EQ(o.DataFile().GetRecordCount(), 4);
}

TEST_F(TableFilesTest, HeaderChangesOfAnotherSessionAreSeenAndTransactionsStayInMemory) {
  Open(*NewSession()).CreateTable("T", "T", false, OneField());
  auto reader = NewSession();
  auto writer = NewSession();
  TDataTable& r = Open(*reader).OpenTable("T", "T", {});
  TDataTable& w = Open(*writer).OpenTable("T", "T", {});
  w.WriteLock();
  // Just the header value changes. No records are needed to show that another session picks it up.
  Data(w).SetRecordCount(5);
  w.FlushBuffers();
  w.WriteUnlock();
  EXPECT_TRUE(r.ReadLock());
  EXPECT_EQ(Data(r).GetRecordCount(), 5);
  r.ReadUnlock();
  // Nothing was written since the last lock, so the reader is told that its buffers are still
  // valid.
  EXPECT_FALSE(r.ReadLock());
  r.ReadUnlock();

  const std::string before = FileText(Dir.File("T.dat"));
  TDataDirectory& db = Open(*writer);
  db.StartTransaction({"T"});
  Data(w).SetRecordCount(7);
  w.FlushBuffers();
  EXPECT_EQ(FileText(Dir.File("T.dat")), before);
  db.Rollback();
  // The rollback returns to the last value written, 5, and not to the 0 of the new table.
  EXPECT_EQ(Data(w).GetRecordCount(), 5);
  db.StartTransaction({"T"});
  Data(w).SetRecordCount(8);
  db.Commit(true, true);
  EXPECT_NE(FileText(Dir.File("T.dat")), before);
  EXPECT_TRUE(r.ReadLock());
  EXPECT_EQ(Data(r).GetRecordCount(), 8);
  r.ReadUnlock();
}

TEST_F(TableFilesTest, AnExclusiveTableWritesItsBuffersWhenItsDatabaseGoes) {
  {
    auto session = NewSession();
    TDataDirectory& db = Open(*session);
    db.CreateTable("T", "T", false, OneField());
    TDataTable& t = db.OpenTable("T", "T", {.Exclusive = true});
    // There is no flush after this. The 3 can reach the disk just through the closing that the end
    // of the session brings about.
    Data(t).SetRecordCount(3);
  }
  auto session = NewSession();
  EXPECT_EQ(Data(Open(*session).OpenTable("T", "T", {})).GetRecordCount(), 3);
}

// Appends a record, an index page and a BLOB block and writes them.
void AddToAllThreeFiles(TDataTable& t) {
  TRecord* record = nullptr;
  // One past the number of records in the file asks for a new record: number 1 in an empty table,
  // 2 on the next call.
  ASSERT_TRUE(t.DataFile().GetRecord(nullptr, t.DataFile().BufferCount() + 1, false, 0, record));
  record->SetRecordID(t.DataFile().IncNextRecordID());
  t.DataFile().ReleaseBuffer(record);
  t.DataFile().IncRecordCount();
  TPage* page = nullptr;
  ASSERT_TRUE(t.IndexFile().GetPage(nullptr, 1, t.IndexFile().GetNextPageNumber(), page));
  // The new page has no contents set, so it is marked by hand; otherwise the flush would have no
  // reason to write it.
  page->SetDirty(true);
  t.IndexFile().ReleaseBuffer(page);
  t.BlobFile().ReleaseBuffer(t.BlobFile().AllocBlobBlock());
  t.FlushBuffers();
}

TEST_F(TableFilesTest, EmptiedFilesKeepTheirHeadersAndDefinitionsOnly) {
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  db.CreateTable("T", "T", false, WithIndexAndBlob());
  TDataTable& t = db.OpenTable("T", "T", {.Exclusive = true});
  AddToAllThreeFiles(t);
  AddToAllThreeFiles(t);
  ASSERT_EQ(t.GetPhysicalRecordCount(), 2);
  const uint32_t nextID = t.DataFile().GetNextRecordID();

  // An unwritten change is dropped with the buffers.
  TRecord* record = nullptr;
  // Changes the cached copy of record 1 and does not flush. If the change outlived the emptying, a
  // later write would put a record back into the file.
  ASSERT_TRUE(t.DataFile().GetRecord(nullptr, 1, false, 0, record));
  record->SetRecordID(99);
  t.DataFile().ReleaseBuffer(record);
  t.EmptyFiles();
  EXPECT_EQ(t.DataFile().CachedCount(), 0u);
  EXPECT_EQ(t.IndexFile().CachedCount(), 0u);
  EXPECT_EQ(t.BlobFile().CachedCount(), 0u);
  EXPECT_EQ(t.GetPhysicalRecordCount(), 0);
  EXPECT_EQ(t.DataFile().GetRecordCount(), 0);
  EXPECT_EQ(t.GetIndexPageCount(), 0);
  EXPECT_EQ(t.GetBlobBlockCount(), 0);
  db.CloseTable(t, false, false, false, false);

  // The argument is the number of fields: the data file keeps its header and the descriptions of
  // its two fields and ends where record 1 would begin.
  EXPECT_EQ(std::filesystem::file_size(Dir.File("T.dat")), DataFirstRecordOffset(2));
  EXPECT_EQ(std::filesystem::file_size(Dir.File("T.idx")), FirstIndexPageOffset);
  EXPECT_EQ(std::filesystem::file_size(Dir.File("T.blb")), BlobHeaderSize);
  TDataTable& again = db.OpenTable("T", "T", {.Verify = true});
  EXPECT_EQ(again.DataFile().GetRecordCount(), 0);
  // The record IDs start over too, so the stored value must be below the one reached after two
  // appended records.
  EXPECT_LT(again.DataFile().GetNextRecordID(), int32_t(nextID));
  EXPECT_EQ(again.GetFieldNumber("Notes"), 2);
  EXPECT_EQ(again.GetIndexCount(), 1);
  EXPECT_EQ(again.GetIndexDesc(1).GetName(), "ByAmount");
}

TEST_F(TableFilesTest, AResetIndexFileKeepsItsDefinitionsAndTheRecords) {
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  db.CreateTable("T", "T", false, WithIndexAndBlob());
  TDataTable& t = db.OpenTable("T", "T", {.Exclusive = true});
  AddToAllThreeFiles(t);
  // Gives index 1 a root page, so that the reset has something to clear; a root left pointing at
  // page 1 would lead into a file without pages.
  t.SetRootPage(1, 1);
  t.ResetIndexFile();
  EXPECT_EQ(t.IndexFile().CachedCount(), 0u);
  EXPECT_EQ(t.GetIndexPageCount(), 0);
  EXPECT_EQ(t.GetRootPage(1), 0u);
  EXPECT_EQ(t.GetIndexDesc(1).GetName(), "ByAmount");
  // The reset concerns the index file alone: the record and the BLOB block added above must still
  // be there.
  EXPECT_EQ(t.GetPhysicalRecordCount(), 1);
  EXPECT_EQ(t.GetBlobBlockCount(), 1);
  t.FlushBuffers();
  EXPECT_EQ(std::filesystem::file_size(Dir.File("T.idx")), FirstIndexPageOffset);
}

TEST_F(TableFilesTest, TheIndexBackupIsCopiedBackDeletedOrMovedHome) {
  tvtest::TTempDir elsewhere;
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  db.CreateTable("T", "T", false, WithIndexAndBlob());
  TDataTable& t = db.OpenTable("T", "T", {.Exclusive = true});
  // No backup was made yet, so there is nothing to restore from, and the error is the one for a
  // missing file.
  EXPECT_EQ(ErrorCodeFrom([&] { t.RestoreIndexFile(db, false, false); }), DEZIVA_OSENOENT);

  // The backup is taken after the buffers were written.
  AddToAllThreeFiles(t);
  TPage* page = nullptr;
  ASSERT_TRUE(t.IndexFile().GetPage(nullptr, 1, t.IndexFile().GetNextPageNumber(), page));
  // This page is deliberately left unwritten. The backup has to flush it first, and the count of 2
  // below is the page already written plus this one.
  page->SetDirty(true);
  t.IndexFile().ReleaseBuffer(page);
  t.BackupIndexFile(db);
  const std::string saved = FileText(Dir.File("T.idx"));
  EXPECT_TRUE(FileText(Dir.File("T.ibk")) == saved);
  EXPECT_EQ(t.GetIndexPageCount(), 2);

  // A build that is given up: the copy goes back, its pages and header with it.
  AddToAllThreeFiles(t);
  ASSERT_TRUE(t.IndexFile().GetPage(nullptr, 1, 1, page));
  page->SetDirty(true);  // a change not yet written must not survive the restore
  t.IndexFile().ReleaseBuffer(page);
  // The second argument keeps the backup and the third copies it back over the index. Here the
  // copy goes back and the backup is then deleted.
  t.RestoreIndexFile(db, false, true);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("T.ibk")));
  EXPECT_EQ(t.GetIndexPageCount(), 2);
  EXPECT_EQ(t.GetIndexDesc(1).GetName(), "ByAmount");
  // Had the changed page survived in the cache, this flush would write it over the restored file
  // and the comparison would fail.
  t.FlushBuffers();
  EXPECT_TRUE(FileText(Dir.File("T.idx")) == saved);

  // A backup in another folder is moved into the table's own when it is kept.
  TDataDirectory& temp = session->OpenDirectory("Temp", elsewhere.Path(), false, false, false);
  t.BackupIndexFile(temp);
  EXPECT_TRUE(std::filesystem::exists(elsewhere.File("T.ibk")));
  const std::string current = FileText(Dir.File("T.idx"));
  // The opposite choice: the backup is kept and the index is left as it is, so the backup just
  // changes folders.
  t.RestoreIndexFile(temp, true, false);
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File("T.ibk")));
  EXPECT_TRUE(FileText(Dir.File("T.ibk")) == current);
  EXPECT_TRUE(FileText(Dir.File("T.idx")) == current);
}

TEST_F(TableFilesTest, TheIndexBackupOfAnInMemoryTableStaysInMemory) {
  auto session = NewSession();
  TDataDirectory& memory = session->OpenDirectory("Memory", "", false, false, false);
  memory.CreateTable("T", "T", false, WithIndexAndBlob());
  TDataTable& t = memory.OpenTable("T", "T", {.Exclusive = true});
  t.BackupIndexFile(memory);
  const std::string name = t.IndexBackupFileName(memory);
  EXPECT_TRUE(FRegistry.FileExists(name, true));
  // The backup must follow the table into memory; a copy on disk under this name would show that
  // it had been made in the wrong place.
  EXPECT_FALSE(std::filesystem::exists(name));
  t.RestoreIndexFile(memory, false, true);
  EXPECT_FALSE(FRegistry.FileExists(name, true));
  EXPECT_EQ(t.GetIndexDesc(1).GetName(), "ByAmount");
}

TEST_F(TableFilesTest, SetPasswordTakesTheSessionPasswordOrAsksForIt) {
  auto session = NewSession();
  TDataTable& t = Open(*session).CreateTable("T", "T", false, OneField());
  int asked = 0;
  session->SetPasswordHandler([&](TDataSession& s) {
    // The password is added on the first call alone. Later calls return true with nothing new,
    // which is the case tested further down.
    if (++asked == 1) s.AddPassword("p");
    return true;
  });
  // The session does not know "p" yet, so the handler runs once. The returned 16 bytes are the
  // password's encrypted digest, the form in which a password can be checked later.
  const std::array<uint8_t, 16> check = t.SetPassword("p");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(check, session->FindPassword("p")->EncryptedDigest());
  EXPECT_EQ(t.GetPassword(), "p");
  EXPECT_TRUE(session->FindPassword("p")->MatchesDigest(check));
  // A handler that says "again" without adding a password ends with the password error.
  EXPECT_EQ(ErrorCodeFrom([&] { t.SetPassword("q"); }), DEZIVA_NOTSUFFTABLERIGHTS);
  // The failed change leaves the table with the password it had before.
  EXPECT_EQ(t.GetPassword(), "p");
}

// What a cursor does with a table's records, pages and blocks, through the table alone.
TEST_F(TableFilesTest, RecordsPagesAndBlocksGoThroughTheTable) {
  Open(*NewSession()).CreateTable("T", "T", false, WithIndexAndBlob());
  auto writer = NewSession();
  TDataDirectory& db = Open(*writer);
  TDataTable& w = db.OpenTable("T", "T", {});
  EXPECT_EQ(w.GetFieldCount(), 2);
  EXPECT_EQ(w.GetBlobFieldCount(), 1);
  EXPECT_EQ(w.GetDataHeader().RecordSize, w.GetRecordSize());
  EXPECT_EQ(w.GetIndexPageSize(), 4096);
  EXPECT_EQ(w.GetBlobBlockSize(), 512);
  EXPECT_EQ(w.GetNextFreeRecord(), 1);

  w.WriteLock();
  TRecord* record = nullptr;
  ASSERT_TRUE(w.GetRecord(nullptr, w.GetNextFreeRecord(), false, 0, record));
  // The ID is the counter after its increase: the first record gets 1, and the reader finds both
  // the counter and the record's ID at 1.
  record->SetRecordID(w.IncNextRecordID());
  w.ReleaseRecord(record);
  w.IncRecordCount();
  TPage* page = nullptr;
  ASSERT_TRUE(w.GetPage(nullptr, 1, w.GetNextFreePage(), page));
  page->SetDirty(true);
  w.ReleasePage(page);
  w.ReleaseBlock(w.BlobFile().AllocBlobBlock());
  w.FlushBuffers();
  w.WriteUnlock();

  auto reader = NewSession();
  TDataTable& r = Open(*reader).OpenTable("T", "T", {});
  EXPECT_EQ(r.GetRecordCount(), 1);
  EXPECT_EQ(r.GetNextRecordID(), 1);
  EXPECT_EQ(r.GetNextFreeRecord(), 2);
  ASSERT_TRUE(r.GetRecord(nullptr, 1, false, 0, record));
  EXPECT_EQ(record->GetRecordID(), 1);
  EXPECT_EQ(record->GetPinCount(), 1);
  r.ReleaseRecord(record);
  // The pointer can still be read after the release because the buffer stays in the cache. The
  // release gives up the pin, not the memory.
  EXPECT_EQ(record->GetPinCount(), 0);
  ASSERT_TRUE(r.GetPage(nullptr, 1, 1, page));
  r.ReleasePage(page);
  TBlock* block = nullptr;
  ASSERT_TRUE(r.GetBlock(nullptr, 1, false, block));
  r.ReleaseBlock(block);
  // The file has one block, so a request for block 2 is reported as damage and does not add a
  // block, unlike a request for the next record or page.
  EXPECT_EQ(ErrorCodeFrom([&] { r.GetBlock(nullptr, 2, false, block); }), DEZIVA_MEMOCORRUPT);

  // Detached buffers take the file's sizes and stay out of the cache.
  const size_t cached = r.DataFile().CachedCount();
  std::unique_ptr<TRecord> detached = r.NewRecord();
  EXPECT_EQ(detached->DataSize(), size_t(r.GetRecordSize()));
  EXPECT_EQ(r.DataFile().CachedCount(), cached);
  // Ownership returns to the table with the move, so the detached record must not be used
  // afterwards.
  r.FreeRecord(std::move(detached));
  // A page is prepared for its index ("ByAmount", unique).
  const size_t pages = r.IndexFile().CachedCount();
  // The argument is the index slot: the page takes its key size and uniqueness from that
  // definition but has no keys yet.
  std::unique_ptr<TPage> spare = r.NewPage(1);
  EXPECT_TRUE(spare->GetUnique());
  EXPECT_EQ(spare->GetKeySize(), r.GetIndexDesc(1).GetKeySize());
  EXPECT_EQ(spare->GetKeyCount(), 0);
  EXPECT_EQ(r.IndexFile().CachedCount(), pages);
  r.FreePage(std::move(spare));

  // A table whose files are not open has no header values.
  TDataTable closed(db, "T", "T", false, false, false);
  EXPECT_EQ(ErrorCodeFrom([&] { closed.GetRecordCount(); }), DEZIVA_OSENOENT);
}

// Process B sees what process A wrote through the data header's counter alone: a record, an index
// page only, a BLOB block only. B's cached copies are dropped at its next read lock. Each writer
// is a child process with an engine of its own, so nothing of B's file handles is shared.
TEST_F(TableFilesTest, AnotherProcessSeesEachWriteThroughTheDataHeaderCounter) {
  Open(*NewSession()).CreateTable("T", "T", false, WithIndexAndBlob());
  auto session = NewSession();
  TDataTable& b = Open(*session).OpenTable("T", "T", {});
  TRecord* record = nullptr;
  TPage* page = nullptr;
  TBlock* block = nullptr;
  // Creates record 1, page 1 and block 1, which the child processes will change; their writes then
  // alter existing buffers and add none.
  b.WriteLock();
  ASSERT_TRUE(b.GetRecord(nullptr, 1, false, 0, record));
  record->SetRecordID(b.IncNextRecordID());
  b.ReleaseRecord(record);
  b.IncRecordCount();
  ASSERT_TRUE(b.GetPage(nullptr, 1, 1, page));
  page->SetDirty(true);
  b.ReleasePage(page);
  b.ReleaseBlock(b.BlobFile().AllocBlobBlock());
  b.FlushBuffers();
  b.WriteUnlock();

  // One round of the loop: Write runs in the child on a table of its own, Read runs here on b, and
  // Expected is the value that Write stores.
  struct TChange {
    const char* What;
    std::function<void(TDataTable&)> Write;
    std::function<uint32_t(TDataTable&)> Read;
    uint32_t Expected;
  };
  const std::vector<TChange> changes = {
      {"record",
       [](TDataTable& t) {
         TRecord* r = nullptr;
         // There is no separate call to mark the buffer, so the setter itself has to note the
         // change for the flush to write it.
         if (t.GetRecord(nullptr, 1, false, 0, r)) r->SetRecordID(42);
         t.ReleaseRecord(r);
       },
       [&](TDataTable& t) {
         if (!t.GetRecord(nullptr, 1, false, 0, record)) return 0u;
         // Released before the value is read, which works because the buffer remains in the cache.
         // Holding it would leave a pin behind for the lock further down.
         t.ReleaseRecord(record);
         return uint32_t(record->GetRecordID());
       },
       42},
      {"index page",
       [](TDataTable& t) {
         TPage* p = nullptr;
         if (t.GetPage(nullptr, 1, 1, p)) p->SetNextPage(7);
         t.ReleasePage(p);
       },
       [&](TDataTable& t) {
         if (!t.GetPage(nullptr, 1, 1, page)) return 0u;
         t.ReleasePage(page);
         return page->GetNextPage();
       },
       7},
      {"BLOB block",
       [](TDataTable& t) {
         TBlock* k = nullptr;
         if (t.GetBlock(nullptr, 1, false, k)) k->SetBlobID(9);
         t.ReleaseBlock(k);
       },
       [&](TDataTable& t) {
         if (!t.GetBlock(nullptr, 1, false, block)) return 0u;
         t.ReleaseBlock(block);
         return block->GetBlobID();
       },
       9},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.What);
    const uint32_t cached = change.Read(b);  // in B's cache from here on
    EXPECT_NE(cached, change.Expected);
    // False shows that b is up to date before the child starts, so the true further down can come
    // from the child's write alone.
    EXPECT_FALSE(b.ReadLock());
    b.ReadUnlock();
    const uint32_t before = StoredCounter(Dir.File("T.dat"));
    tvtest::TForkedChild writer([&] {
      try {
        // The child needs its own engine, registry and session, because the copies inherited
        // through the fork would share the parent's file handles.
        tvtest::TStartedEngine engine;
        TEngineFileRegistry registry(engine.Engine());
        TDataSession a(
            SessionEnvironmentOf(engine.Engine(), registry, EngineTableFiles(engine.Engine(), registry)));
        TDataTable& t = a.OpenDirectory("DB", Dir.Path(), false, false, false).OpenTable("T", "T", {});
        t.WriteLock();
        change.Write(t);
        t.FlushBuffers();
        t.WriteUnlock();
        // Success or an exception is turned into a number, since neither a thrown exception nor a
        // failed check in the child would reach the parent's test.
        return 0;
      } catch (const std::exception&) {
        return 1;
      }
    });
    // The child must be finished before the counter is read, so that its write is complete and its
    // files are closed.
    ASSERT_EQ(writer.BodyResult(), 0);
    ASSERT_EQ(writer.Finish(), 0);
    EXPECT_GT(StoredCounter(Dir.File("T.dat")), before);
    // The old value is correct here. A cached buffer is checked against the file when a read lock
    // is taken, not each time it is fetched.
    EXPECT_EQ(change.Read(b), cached);  // no read lock yet: B still answers from its cache
    EXPECT_TRUE(b.ReadLock());
    EXPECT_EQ(change.Read(b), change.Expected);
    b.ReadUnlock();
  }
  // The children changed an existing record and added none, so the count must not have moved.
  EXPECT_EQ(b.GetRecordCount(), 1);
}

}  // namespace
}  // namespace deziva
