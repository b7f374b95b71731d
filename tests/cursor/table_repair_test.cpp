// Verification and repair of a table: sound tables stay untouched, and a library of tables damaged
// by patching their file bytes gives the exact log lines, is repaired, and then verifies clean.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table.h"
#include "tests/cursor/table_check.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

// The number must be large enough for the primary index to get a branch root, which one damage
// case asserts. After BuildTable 299 records remain, because one row is deleted again.
constexpr int32_t Rows = 300;
// Row 5 has a short memo before it is deleted, so the deleted record once owned a BLOB. The
// expected log lines spell the number out, so changing it here means changing them too.
constexpr int32_t DeletedRow = 5;
// Field positions count from 1, and Memo is the fourth field of Spec.
constexpr int32_t MemoPosition = 4;
// The memo bytes that fit into one 512-byte BLOB block after its header. The lengths expected
// after a chain is cut are multiples of this value.
constexpr size_t BlockData = 512 - BlockHeaderSize;
constexpr size_t MemoBlocks = 3;

// T(Name string 20, Amount integer, No auto-increment, Memo): RecordID primary, "ByName" unique,
// "ByAmount"; small index pages so that the primary index has branch pages.
tvtest::TTableSpec Spec() {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Name", ftString, 20},
                 {"Amount", ftInteger},
                 {"No", ftInteger, 0, fstAutoInc},
                 {"Memo", ftBlob, 0, fstMemo}};
  spec.Secondary = {{"ByName", {"Name"}, true}, {"ByAmount", {"Amount"}, false}};
  // The patch of the branch page computes page offsets with a literal 1024, so both numbers must
  // change together.
  spec.IndexPageSize = 1024;
  return spec;
}

// Gives the memo text by row number alone, so a test can compute what a repaired table should
// still hold. Row 1 has the long memo, rows 3 and 5 a short one, and the others yield an empty
// string, for which BuildTable writes no BLOB.
std::string MemoOf(int32_t row) {
  if (row == 1) {
    // The length lies 100 bytes under three full blocks, so the text needs a third block and
    // leaves it partly filled. The chain patches depend on there being a first, a second and a
    // last block.
    std::string memo(MemoBlocks * BlockData - 100, '\0');
    // A running alphabet instead of one repeated letter lets a comparison notice blocks that are
    // lost or joined in the wrong order.
    for (size_t i = 0; i < memo.size(); ++i) memo[i] = char('a' + i % 26);
    return memo;
  }
  return row == 3 || row == DeletedRow ? std::string("short memo") : std::string();
}

// Collects what one call of RepairTable produced: its return value, the log lines and the progress
// reports, the latter two in order of arrival.
struct TRun {
  bool Result = false;
  std::vector<std::string> Lines;
  std::vector<std::pair<std::string, int32_t>> Steps;
  // The lines between the start and the end line.
  std::vector<std::string> Findings() const {
    // With fewer than two lines there is no start and end pair to strip, and the iterator range
    // below would run backwards. The lines are returned as they are, so a failed comparison shows
    // them.
    if (Lines.size() < 2) return Lines;
    return {Lines.begin() + 1, Lines.end() - 1};
  }
};

class TableRepairTest : public tvtest::TCursorTest {
 public:
  std::string File(const char* extension) const { return Db.Path() + "/T" + extension; }

  // Rows 1..Rows with names N<i>, amounts i % 7 and the memos of MemoOf; row DeletedRow deleted.
  void BuildTable(int32_t rows = Rows) {
    Db.CreateTable("T", Spec());
    auto cursor = Db.OpenCursor("T", true);
    // Rows are appended to a new table in ascending order, so row i becomes physical record i. The
    // patches and the expected messages address records by that number.
    for (int32_t i = 1; i <= rows; ++i) {
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      cursor->InitRecord(record);
      tvtest::PutString(*cursor, record, "Name", "N" + std::to_string(i));
      tvtest::PutInteger(*cursor, record, "Amount", i % 7);
      const std::string memo = MemoOf(i);
      if (!memo.empty()) {
        // The memo is stored through the record buffer before the append, because the buffer's
        // Memo slot carries the reference that the appended record keeps.
        cursor->OpenBlob(MemoPosition, record, true, false, false, BlobModeReadWrite);
        cursor->PutBlob(MemoPosition, record, false,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(memo.data()), memo.size()),
                        0);
      }
      cursor->AppendRecord(record);
    }
    // Tables with fewer than five rows skip the deletion, as there is no such row to move to.
    if (rows >= DeletedRow) {
      // Deleted as an application deletes, its memo with it.
      cursor->SetIndexNumber(PhysicalOrderIndex);
      cursor->GoFirst();
      // GoFirst stands on row 1, so 4 steps lead to row 5. The assertion below confirms the
      // position before anything is deleted.
      cursor->MoveBy(DeletedRow - 1);
      cursor->ReadCurrentRecord();
      ASSERT_EQ(cursor->GetPhysicalRecordNumber(), DeletedRow);
      std::vector<uint8_t> record = cursor->CurrentRecord();
      cursor->DeleteRecord(record);
    }
    // The table has to be closed here, since RepairTable works only with exclusive access.
    cursor->Close();
  }

  // Runs RepairTable on a fresh cursor that is deliberately not opened, because an open one is
  // refused with DEZIVA_TABLEOPEN. The log and progress callbacks fill the returned TRun while the
  // call is running.
  TRun Run(bool verifyOnly, bool force = false, bool adopt = false) {
    TRun run;
    TDataCursor cursor(Db.Database());
    cursor.SetTableName("T");
    // Without this the call ends in DEZIVA_NEEDEXCLACCESS.
    cursor.Exclusive = true;
    // The callbacks hold a reference to run, which is declared before the cursor and therefore
    // outlives it.
    cursor.SetLogCallback([&](const std::string& line) { run.Lines.push_back(line); });
    cursor.SetSteppedProgressCallback(
        [&](const std::string& step, int32_t percent) { run.Steps.emplace_back(step, percent); });
    // The argument order differs from that of Run: adopt comes second and force last.
    run.Result = cursor.RepairTable(verifyOnly, adopt, true, true, force);
    return run;
  }

  // Returns the bytes in the order data, index, BLOB. The damage test relies on this order when it
  // fills TFiles and when it compares the files after a verification.
  std::vector<std::vector<uint8_t>> Files() const {
    return {tvtest::ReadFileBytes(File(".dat")), tvtest::ReadFileBytes(File(".idx")),
            tvtest::ReadFileBytes(File(".blb"))};
  }

  // The table as the engine sees it: empty when it holds up.
  std::string Check() {
    // Both checks return text, which is joined, so a failed comparison with an empty string prints
    // what is wrong with the table or its index keys.
    auto cursor = Db.OpenCursor("T", true);
    return tvtest::CheckTable(*cursor) + tvtest::CheckIndexKeys(*cursor);
  }

  int32_t RecordCount() { return Db.OpenCursor("T", true)->GetTableRecordCount(); }

  // Reads the memo back through the engine, not from the file bytes, and so shows what an
  // application would get after a repair.
  std::string Memo(int32_t row) {
    auto cursor = Db.OpenCursor("T", true);
    cursor->ReadPhysicalRecord(row);
    std::vector<uint8_t> record = cursor->CurrentRecord();
    // OpenBlob returns the current length, which sizes the buffer. A memo shortened by a repair
    // therefore comes back shorter instead of padded.
    const uint32_t size = cursor->OpenBlob(MemoPosition, record);
    std::string memo(size, '\0');
    cursor->GetBlob(MemoPosition, record, false,
                    std::span<uint8_t>(reinterpret_cast<uint8_t*>(memo.data()), memo.size()), 0);
    // Releases what OpenBlob set up for this record buffer.
    cursor->FreeBlob(MemoPosition, record);
    return memo;
  }
};

// ---- raw file patches ----

struct TDataLayout {
  uint32_t FieldCount = 0;
  uint32_t RecordSize = 0;
  uint32_t BlockSize = 0;
  // Record numbers start at 1: record 1 lies at the first record offset and record 3 two record
  // sizes behind it. The widening to 64 bits comes before the multiplication, so large offsets do
  // not overflow.
  uint64_t Record(int32_t n) const {
    return DataFirstRecordOffset(FieldCount) + uint64_t(n - 1) * RecordSize;
  }
};

// The values are listed in the order of the members of TDataLayout, which is filled as an
// aggregate. Field count and record size are read as 16-bit values, the block size as 32-bit.
TDataLayout LayoutOf(const std::vector<uint8_t>& data) {
  return {GetLE<uint16_t>(data, data_header_offset::FieldCount),
          GetLE<uint16_t>(data, data_header_offset::RecordSize),
          GetLE<uint32_t>(data, data_header_offset::BlobBlockSize)};
}

// The Memo slot's offset in a record: behind Name (1 + 21), Amount (1 + 4) and No (1 + 4).
constexpr size_t MemoSlot = record_offset::Fields + 22 + 5 + 5;
// The slot starts with the byte in front of the text, so 22 bytes from here cover the whole Name
// field.
constexpr size_t NameSlot = record_offset::Fields;

// Copies of the three files in memory, which a damage case changes before they are written to
// disk. Layout is taken from the sound data file beforehand, so a patch to the header does not
// shift the offsets computed here.
struct TFiles {
  std::vector<uint8_t> Data, Index, Blob;
  TDataLayout Layout;
  // Block numbers also start at 1, so block 1 follows the BLOB file header directly. A block
  // number of 0 would wrap around in the subtraction.
  uint64_t Block(uint32_t n) const { return BlobHeaderSize + uint64_t(n - 1) * Layout.BlockSize; }
  // The Memo slot in the record stores the number of the chain's first block. Calling it makes
  // sense only for a row that has a memo.
  uint32_t FirstBlock(int32_t row) const {
    return GetLE<uint32_t>(Data, Layout.Record(row) + MemoSlot + blob_slot_offset::Value);
  }
  // Follows a chain by one link. Two calls starting from FirstBlock(1) lead to the third and last
  // block of the long memo.
  uint32_t NextBlock(uint32_t block) const {
    return GetLE<uint32_t>(Blob, Block(block) + block_offset::NextBlock);
  }
  void SetNextBlock(uint32_t block, uint32_t next) {
    PutLE<uint32_t>(Blob, Block(block) + block_offset::NextBlock, next);
  }
};

// One way of damaging a sound table together with everything expected from it: the exact findings
// of a verification, the exact findings of a repair, and optionally a check of the repaired
// content.
struct TDamage {
  const char* Name;
  std::function<void(TFiles&)> Patch;
  std::vector<std::string> VerifyLines;
  std::vector<std::string> RepairLines;
  // After the repair, from the table (may be empty).
  std::function<void(TableRepairTest&)> After;
};

// A verification logs this text as it stands, while a repair appends to it, so the expected lines
// are built from one constant.
const std::string IndexesInvalid = "Indexes do not match record data and are invalid";

// Builds the damage cases. The lines of a case are compared as a whole, so their number and order
// matter. A wrong RecordID also brings the index line, because the patch changes the data file
// while the index file still holds the old keys.
std::vector<TDamage> Damages() {
  // Row 1 owns the only memo with several blocks, so the cases that damage a chain name it in
  // their messages.
  const std::string chain1 = " for physical record # 1 (logical record ID of 1)";
  return {
      {"duplicate RecordID",
       [](TFiles& f) { PutLE<int32_t>(f.Data, f.Layout.Record(2) + record_offset::RecordID, 1); },
       {"Record ID 1 for physical record # 2 is invalid", IndexesInvalid},
       {"Record ID 1 for physical record # 2 is invalid, error fixed",
        IndexesInvalid + ", starting to fix indexes", "Invalid indexes fixed"}},
      {"RecordID zero",
       [](TFiles& f) { PutLE<int32_t>(f.Data, f.Layout.Record(7) + record_offset::RecordID, 0); },
       {"Record ID 0 for physical record # 7 is invalid", IndexesInvalid},
       {"Record ID 0 for physical record # 7 is invalid, error fixed",
        IndexesInvalid + ", starting to fix indexes", "Invalid indexes fixed"}},
      {"bad record hash",
       [](TFiles& f) { f.Data[f.Layout.Record(2) + record_offset::RecordHash] ^= 0xFF; },
       {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely "
        "corrupted"},
       {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely "
        "corrupted, error fixed"}},
      {"wrong record count",
       [](TFiles& f) { PutLE<int32_t>(f.Data, data_header_offset::RecordCount, 7); },
       {"Invalid total record count of 7"},
       {"Invalid total record count of 7, error fixed"}},
      {"RecordID counter below the highest RecordID",
       [](TFiles& f) { PutLE<int32_t>(f.Data, data_header_offset::LastRecordID, 10); },
       {"Invalid next available record ID of 10"},
       {"Invalid next available record ID of 10, error fixed"}},
      {"auto-increment counter below the highest value",
       [](TFiles& f) { PutLE<int32_t>(f.Data, data_header_offset::NextAutoInc, 2); },
       {"Invalid next available auto-increment value of 2"},
       {"Invalid next available auto-increment value of 2, error fixed"}},
      {"BLOB block pointing at itself",
       [](TFiles& f) {
         // The chain becomes first, second, second. Cutting it at the repeated block leaves two
         // blocks, or 2 * BlockData bytes, which is less than the stored length, hence the size
         // mismatch as a second finding.
         const uint32_t second = f.NextBlock(f.FirstBlock(1));
         f.SetNextBlock(second, second);
       },
       {"Recursive intra-block pointer in BLOB file" + chain1, "BLOB size mismatch in BLOB file" + chain1},
       {"Recursive intra-block pointer in BLOB file" + chain1 + ", error fixed",
        "BLOB size mismatch in BLOB file" + chain1 + ", error fixed"},
       [](TableRepairTest& t) { EXPECT_EQ(t.Memo(1), MemoOf(1).substr(0, 2 * BlockData)); }},
      {"BLOB chain looping back to its first block",
       [](TFiles& f) {
         const uint32_t first = f.FirstBlock(1);
         // The last block is linked back to the first. The whole text has been passed by the time
         // the loop shows, so no size mismatch follows and the repaired memo is still complete.
         f.SetNextBlock(f.NextBlock(f.NextBlock(first)), first);
       },
       {"Recursive intra-block pointer in BLOB file" + chain1},
       {"Recursive intra-block pointer in BLOB file" + chain1 + ", error fixed"},
       [](TableRepairTest& t) { EXPECT_EQ(t.Memo(1), MemoOf(1)); }},
      {"BLOB chain leaving the file",
       [](TFiles& f) { f.SetNextBlock(f.NextBlock(f.FirstBlock(1)), 9999); },
       {"Invalid intra-block pointer in BLOB file" + chain1, "BLOB size mismatch in BLOB file" + chain1},
       {"Invalid intra-block pointer in BLOB file" + chain1 + ", error fixed",
        "BLOB size mismatch in BLOB file" + chain1 + ", error fixed"},
       [](TableRepairTest& t) { EXPECT_EQ(t.Memo(1), MemoOf(1).substr(0, 2 * BlockData)); }},
      {"BLOB block of another BLOB",
       [](TFiles& f) { PutLE<uint32_t>(f.Blob, f.Block(f.FirstBlock(1)) + block_offset::BlobID, 77777); },
       {"Invalid BLOB offset in BLOB file" + chain1},
       {"Invalid BLOB offset in BLOB file" + chain1 + ", error fixed"},
       [](TableRepairTest& t) { EXPECT_EQ(t.Memo(1), ""); }},
      {"BLOB offset past the BLOB file",
       [](TFiles& f) {
         // The memos built here fill only a handful of blocks, so block 9999 lies beyond the end
         // of the file. No chain can be followed from there, and the repair leaves the memo empty.
         PutLE<int32_t>(f.Data, f.Layout.Record(3) + MemoSlot + blob_slot_offset::Value, 9999);
       },
       {"Invalid BLOB offset into BLOB file for physical record # 3 (logical record ID of 3)"},
       // This one message has no blank before the parenthesis.
       {"Invalid BLOB offset into BLOB file for physical record # 3(logical record ID of 3), error fixed"},
       [](TableRepairTest& t) { EXPECT_EQ(t.Memo(3), ""); }},
      {"BLOB offset in a deleted record",
       [](TFiles& f) {
         // Block 1 does exist in the file, but row 5 gave up its memo when it was deleted, so a
         // block number in its slot is reported all the same.
         PutLE<int32_t>(f.Data, f.Layout.Record(DeletedRow) + MemoSlot + blob_slot_offset::Value, 1);
       },
       {"Invalid BLOB offset into BLOB file for physical record # 5 (logical record ID of 5)"},
       {"Invalid BLOB offset into BLOB file for physical record # 5 (logical record ID of 5), error fixed"}},
      {"branch count of the primary index",
       [](TFiles& f) {
         const uint32_t root = GetLE<uint32_t>(f.Index, index_header_offset::Root);
         // Page numbers start at 1 like block numbers, so root page 1 would lie directly at
         // FirstIndexPageOffset.
         const uint64_t page = FirstIndexPageOffset + uint64_t(root - 1) * 1024;
         // The offsets below hold for a branch page only. On a leaf they would hit key bytes, so
         // too few rows must stop the case here.
         ASSERT_EQ(f.Index[page + page_layout::Kind], page_layout::KindRootBranch);
         // The first entry: key, child page, keys below it.
         const uint16_t keySize = GetLE<uint16_t>(f.Index, IndexDescAreaOffset + index_desc_offset::KeySize);
         // Skips the page header, the first key and the 4-byte child page number to reach the
         // count of keys below that child.
         const uint64_t count = page + page_layout::HeaderSize + keySize + 4;
         // One too many is enough: the keys and their order stay correct, and only the count
         // disagrees with the tree below it.
         PutLE<uint32_t>(f.Index, count, GetLE<uint32_t>(f.Index, count) + 1);
       },
       {IndexesInvalid},
       {IndexesInvalid + ", starting to fix indexes", "Invalid indexes fixed"}},
      {"unique duplicate met by the rebuild",
       [](TFiles& f) {
         // Row 4 now carries the name N3 as well, while its stored hash still belongs to N4, which
         // gives the checksum line. The rebuild of the unique ByName index cannot take N3 twice
         // and deletes record 4. The header still counts 299 records where 298 are left, so the
         // count is reported and fixed last.
         std::memcpy(f.Data.data() + f.Layout.Record(4) + NameSlot,
                     f.Data.data() + f.Layout.Record(3) + NameSlot, 22);
       },
       {"Checksum for physical record # 4 (logical record ID of 4) is invalid and the data is most likely "
        "corrupted",
        IndexesInvalid},
       {"Checksum for physical record # 4 (logical record ID of 4) is invalid and the data is most likely "
        "corrupted, error fixed",
        IndexesInvalid + ", starting to fix indexes",
        "Error rebuilding index keys for physical record # 4 (logical record ID of 4), error fixed but "
        "physical "
        "record deleted",
        "Invalid indexes fixed",
        "Invalid total record count of " + std::to_string(Rows - 1) + ", error fixed"},
       [](TableRepairTest& t) { EXPECT_EQ(t.RecordCount(), Rows - 2); }},
  };
}

TEST_F(TableRepairTest, EmptyTableGivesOnlyTheStartAndEndLines) {
  Db.CreateTable("T", Spec());
  // The verification comes first and the repair then meets the same empty table, so both modes are
  // checked with their own wording.
  for (const bool verifyOnly : {true, false}) {
    const TRun run = Run(verifyOnly);
    EXPECT_TRUE(run.Result);
    // An assertion rather than an expectation, because the lines are indexed below.
    ASSERT_EQ(run.Lines.size(), 2u);
    const std::string mode = verifyOnly ? "Verification of table T " : "Repair of table T ";
    // Only the beginning is compared, since the line goes on with a time. Searching backwards from
    // position 0 can match nowhere but at the start.
    EXPECT_EQ(run.Lines[0].rfind(mode + "started at ", 0), 0u) << run.Lines[0];
    EXPECT_EQ(run.Lines[1].rfind(mode + "completed at ", 0), 0u) << run.Lines[1];
  }
}

TEST_F(TableRepairTest, SoundTableIsFoundSoundAndVerificationWritesNothing) {
  BuildTable();
  const auto before = Files();
  const TRun verify = Run(true);
  EXPECT_TRUE(verify.Result);
  // The text after the comparison is evaluated only if it fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(verify.Findings().empty()) << verify.Findings().front();
  // Compares all three files byte for byte, so even a rewritten counter or header field would
  // show.
  EXPECT_EQ(Files(), before);
  const TRun repair = Run(false);
  EXPECT_TRUE(repair.Result);
  EXPECT_TRUE(repair.Findings().empty()) << repair.Findings().front();
  EXPECT_EQ(Check(), "");
}

TEST_F(TableRepairTest, PhasesComeInVerifyAndRepairTextsAndEndAt100) {
  BuildTable(40);
  // With four steps the pass over the records reports at 25, 50, 75 and 100 percent, which keeps
  // the expected list short and exact.
  Db.Session().SetProgressSteps(4);
  for (const bool verifyOnly : {true, false}) {
    const TRun run = Run(verifyOnly);
    const std::vector<std::pair<std::string, int32_t>> expected =
        verifyOnly
            ? std::vector<std::pair<std::string, int32_t>>{{"Verifying headers", 0},
                                                           {"Verifying headers", 100},
                                                           {"Verifying record, index, and BLOB data", 25},
                                                           {"Verifying record, index, and BLOB data", 50},
                                                           {"Verifying record, index, and BLOB data", 75},
                                                           {"Verifying record, index, and BLOB data", 100},
                                                           {"Verifying index data", 50},
                                                           {"Verifying index data", 100}}
            : std::vector<std::pair<std::string, int32_t>>{{"Repairing headers", 0},
                                                           {"Repairing headers", 100},
                                                           {"Repairing record, index, and BLOB data", 25},
                                                           {"Repairing record, index, and BLOB data", 50},
                                                           {"Repairing record, index, and BLOB data", 75},
                                                           {"Repairing record, index, and BLOB data", 100},
                                                           {"Repairing index data", 50},
                                                           {"Repairing index data", 100}};
    // Compares the whole sequence, so a missing, repeated or reordered report fails the test.
    EXPECT_EQ(run.Steps, expected);
  }
}

TEST_F(TableRepairTest, ForcedRebuildOfASoundTableKeepsItSound) {
  BuildTable();
  // The second argument forces the rebuild although nothing is damaged. As no fault was found, the
  // call still succeeds and logs no findings.
  const TRun run = Run(false, true);
  EXPECT_TRUE(run.Result);
  EXPECT_TRUE(run.Findings().empty()) << run.Findings().front();
  // The last report comes from the rebuild phase, which proves that the indexes were really
  // rebuilt and not merely checked.
  EXPECT_EQ(run.Steps[run.Steps.size() - 1], std::make_pair(std::string("Rebuilding indexes"), 100));
  EXPECT_EQ(Check(), "");
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(Memo(1), MemoOf(1));
}

TEST_F(TableRepairTest, DamagedTablesGiveTheirLinesAndAreRepaired) {
  BuildTable();
  const std::string path = Db.Path();
  // The sound bytes are read once. Every case starts from them and rewrites all three files, so
  // neither the damage nor the repair of one case reaches the next.
  const auto sound = Files();
  for (const TDamage& damage : Damages()) {
    SCOPED_TRACE(damage.Name);
    TFiles files{sound[0], sound[1], sound[2], LayoutOf(sound[0])};
    damage.Patch(files);
    tvtest::WriteFileBytes(File(".dat"), files.Data);
    tvtest::WriteFileBytes(File(".idx"), files.Index);
    tvtest::WriteFileBytes(File(".blb"), files.Blob);

    const TRun verify = Run(true);
    // The result is false as soon as anything was found. The repair below also returns false
    // although it fixed everything, so only a second verification can tell that the table is
    // sound.
    EXPECT_FALSE(verify.Result);
    EXPECT_EQ(verify.Findings(), damage.VerifyLines);
    // The comparison is with the patched bytes, not the sound ones: a verification must leave the
    // damage as it found it.
    EXPECT_EQ(Files(), (std::vector<std::vector<uint8_t>>{files.Data, files.Index, files.Blob}))
        << "a verification changed the files";

    const TRun repair = Run(false);
    EXPECT_FALSE(repair.Result);
    EXPECT_EQ(repair.Findings(), damage.RepairLines);

    const TRun again = Run(true);
    EXPECT_TRUE(again.Result);
    EXPECT_TRUE(again.Findings().empty()) << again.Findings().front();
    EXPECT_EQ(Check(), "");
    // Some cases give no follow-up check, and calling an empty std::function would throw.
    if (damage.After) damage.After(*this);
  }
}

TEST_F(TableRepairTest, MissingIndexKeyIsRebuilt) {
  BuildTable(20);
  {
    auto cursor = Db.OpenCursor("T", true);
    cursor->ReadPhysicalRecord(3);
    std::vector<uint8_t> record = cursor->CurrentRecord();
    // The index is selected before the key is built, because BuildKey takes only the record and
    // works for the selected index. The record itself and the other indexes keep their content.
    cursor->SelectIndex(2);
    cursor->RemoveKey(cursor->BuildKey(record).data());
    cursor->SelectIndex(0);
    // Writes the changed index out before the block ends and the cursor goes away, since Run reads
    // the table through a cursor of its own.
    cursor->FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
  }
  EXPECT_EQ(Run(true).Findings(), std::vector<std::string>{IndexesInvalid});
  EXPECT_EQ(Run(false).Findings(), (std::vector<std::string>{IndexesInvalid + ", starting to fix indexes",
                                                             "Invalid indexes fixed"}));
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(Check(), "");
}

// Goes through the refusals one by one: an open cursor, a cursor without exclusive access, and a
// read-only cursor asked to repair. A read-only cursor may still verify, as that writes nothing.
TEST_F(TableRepairTest, PreconditionsAreCheckedFirst) {
  Db.CreateTable("T", Spec());
  auto open = Db.OpenCursor("T", true);
  EXPECT_EQ(ErrorOf([&] { open->RepairTable(true, false); }), DEZIVA_TABLEOPEN);
  open->Close();
  TDataCursor shared(Db.Database());
  shared.SetTableName("T");
  EXPECT_EQ(ErrorOf([&] { shared.RepairTable(true, false); }), DEZIVA_NEEDEXCLACCESS);
  TDataCursor readOnly(Db.Database());
  readOnly.SetTableName("T");
  readOnly.Exclusive = true;
  readOnly.ReadOnly = true;
  EXPECT_EQ(ErrorOf([&] { readOnly.RepairTable(false, false); }), DEZIVA_OSEACCES);
  EXPECT_TRUE(readOnly.RepairTable(true, false));
  // After the call the cursor is closed again and no longer in its repair state, so it could be
  // opened normally.
  EXPECT_FALSE(readOnly.Active);
  EXPECT_FALSE(readOnly.RepairOpen);
}

}  // namespace

namespace {

TEST_F(TableRepairTest, DamagedHeaderIsRepairedThroughTheHeaderRoutines) {
  BuildTable(20);
  std::vector<uint8_t> data = tvtest::ReadFileBytes(File(".dat"));
  // The second field's record offset in its descriptor.
  const size_t offset = DataHeaderSize + FieldDescSize + field_desc_offset::RecordOffset;
  // Kept to check later that the repair restores exactly this offset and not just some value that
  // passes.
  const uint16_t sound = GetLE<uint16_t>(data, offset);
  PutLE<uint16_t>(data, offset, 999);
  tvtest::WriteFileBytes(File(".dat"), data);
  {
    // An ordinary open refuses the table.
    TDataCursor cursor(Db.Database());
    cursor.SetTableName("T");
    cursor.Exclusive = true;
    EXPECT_EQ(ErrorOf([&] { cursor.Open(); }), DEZIVA_HEADERCORRUPT);
  }
  const TRun verify = Run(true);
  EXPECT_FALSE(verify.Result);
  // The first finding is read below, which needs a list that is not empty.
  ASSERT_FALSE(verify.Findings().empty());
  EXPECT_EQ(verify.Findings().front(), "Invalid field offset for field Amount in table header");
  // The verification may report the wrong offset but must leave the patched data file untouched.
  EXPECT_EQ(tvtest::ReadFileBytes(File(".dat")), data);
  const TRun repair = Run(false);
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Findings(),
            std::vector<std::string>{"Invalid field offset for field Amount in table header, error fixed"});
  EXPECT_EQ(GetLE<uint16_t>(tvtest::ReadFileBytes(File(".dat")), offset), sound);
  const TRun again = Run(true);
  EXPECT_TRUE(again.Result);
  EXPECT_EQ(Check(), "");
}

}  // namespace

// ---- the full-text index ----

namespace {

// TX(Note string 40, Memo memo), both in the full-text index.
class TextKeyRepairTest : public TableRepairTest {
 public:
  // Memo is the second field here. The inherited Memo function uses position 4 and does not fit
  // this table.
  static constexpr int32_t MemoAt = 2;

  void BuildTextTable() {
    tvtest::TTableSpec spec;
    spec.Fields = {{"Note", ftString, 40}, {"Memo", ftBlob, 0, fstMemo}};
    spec.TextFields = {"Note", "Memo"};
    spec.IndexPageSize = 1024;
    Db.CreateTable("T", spec);
    auto cursor = Db.OpenCursor("T", true);
    // The words are chosen for their spread: w<i> occurs in one record, m<i % 9> in every ninth,
    // and "lake" in all 60. For example, m7 is found in records 7, 16, 25, 34, 43 and 52.
    for (int32_t i = 1; i <= 60; ++i) {
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      cursor->InitRecord(record);
      tvtest::PutString(*cursor, record, "Note", "north w" + std::to_string(i) + " the river");
      const std::string memo = "memo m" + std::to_string(i % 9) + " lake";
      // The memo has to be stored before the record is appended, so that its words are there when
      // the full-text keys are made.
      cursor->OpenBlob(MemoAt, record, true, false, false, BlobModeReadWrite);
      cursor->PutBlob(MemoAt, record, false,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(memo.data()), memo.size()),
                      0);
      cursor->AppendRecord(record);
    }
    cursor->Close();
  }

  // The records TEXTSEARCH finds through the index.
  std::set<int32_t> Search(const std::string& condition) {
    auto cursor = Db.OpenCursor("T", true);
    TFilter* filter = cursor->AddExpressionFilter(condition);
    // Requires that the filter is answered from the index. If the records were scanned instead,
    // damaged text keys would not change the result and the test would prove nothing.
    EXPECT_EQ(filter->OptimizationLevel, FilterOptimized);
    cursor->ActivateFilter(filter);
    std::set<int32_t> records;
    // FindNext moves n forward to the next set bit, so starting at 0 visits the record numbers in
    // ascending order.
    int32_t n = 0;
    while (cursor->FilterBitmap.FindNext(n, 1)) records.insert(n);
    cursor->DropFilter(filter);
    return records;
  }

  // Changes the full-text index through `change`, given the key of one word of record 7.
  void ChangeTextKeys(const std::function<void(TDataCursor&, std::vector<uint8_t>&)>& change) {
    auto cursor = Db.OpenCursor("T", true);
    cursor->SelectIndex(uint8_t(FullTextIndexSlot));
    // Walks the keys from the first one until it meets one of record 7. If there is none, Next
    // fails at the end of the tree and the assertion ends the loop.
    ASSERT_TRUE(cursor->Tree().PositionOnFirst());
    while (cursor->Tree().CurrentRecordNumber() != 7) ASSERT_TRUE(cursor->Tree().Next());
    // The key is copied, because the tree is about to be changed and its current key may not stay
    // valid.
    std::vector<uint8_t> key(cursor->Tree().CurrentKey(), cursor->Tree().CurrentKey() + FullTextKeySize);
    // The key functions receive a bare pointer without a length, so the copy is padded with zeros
    // to the full buffer size. The maximum keeps a longer key from being cut.
    key.resize(std::max<size_t>(key.size(), TDataCursor::KeyBufferSize), 0);
    change(*cursor, key);
    cursor->SelectIndex(0);
    cursor->FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
  }
};

}  // namespace

TEST_F(TextKeyRepairTest, MissingAndStrayTextKeysAreFoundAndRebuilt) {
  const auto missing = [](TDataCursor& cursor, std::vector<uint8_t>& key) { cursor.RemoveKey(key.data()); };
  const auto stray = [](TDataCursor& cursor, std::vector<uint8_t>& key) {
    // Keeps the first three bytes of a real key and replaces the word behind them. The six bytes
    // copied are the five letters and a closing zero.
    std::memcpy(key.data() + 3, "STRAY\0", 6);
    // Enters the key for record 7, whose text does not contain the word, so the index now has a
    // key with no source in the data.
    cursor.AddKey(key.data(), 7);
  };
  const std::vector<std::pair<const char*, std::function<void(TDataCursor&, std::vector<uint8_t>&)>>>
      damages = {{"missing", missing}, {"stray", stray}};
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    // The table is created anew for each kind of damage. On the first pass there is nothing to
    // delete, which remove accepts without an error.
    for (const char* extension : {".dat", ".idx", ".blb"}) std::filesystem::remove(File(extension));
    BuildTextTable();
    // These searches run before the damage and serve as the reference for the same searches after
    // the repair.
    const std::set<int32_t> lake = Search("TEXTSEARCH('lake' IN Memo)");
    const std::set<int32_t> m7 = Search("TEXTSEARCH('m7' IN Memo)");
    const std::set<int32_t> w7 = Search("TEXTSEARCH('w7' IN Note)");
    ASSERT_EQ(lake.size(), 60u);
    ASSERT_EQ(w7, std::set<int32_t>{7});
    ChangeTextKeys(damage);
    EXPECT_EQ(Run(true).Findings(), std::vector<std::string>{IndexesInvalid});
    EXPECT_EQ(Run(false).Findings(), (std::vector<std::string>{IndexesInvalid + ", starting to fix indexes",
                                                               "Invalid indexes fixed"}));
    const TRun again = Run(true);
    EXPECT_TRUE(again.Result);
    EXPECT_TRUE(again.Findings().empty());
    EXPECT_EQ(Search("TEXTSEARCH('lake' IN Memo)"), lake);
    EXPECT_EQ(Search("TEXTSEARCH('m7' IN Memo)"), m7);
    EXPECT_EQ(Search("TEXTSEARCH('w7' IN Note)"), w7);
    // The rebuild makes the keys from the text of the records, so the invented word must be gone
    // from both fields.
    EXPECT_TRUE(Search("TEXTSEARCH('stray' IN Note)").empty());
    EXPECT_TRUE(Search("TEXTSEARCH('stray' IN Memo)").empty());
  }
}

TEST_F(TextKeyRepairTest, UnreadableTextParametersAreReplacedAndTheKeysRebuilt) {
  BuildTextTable();
  std::vector<uint8_t> index = tvtest::ReadFileBytes(File(".idx"));
  // The header holds one 4-byte root number per slot, so the full-text root is found by its slot
  // number.
  const uint32_t root = GetLE<uint32_t>(std::span<const uint8_t>(index),
                                        index_header_offset::SecondRoot + 4 * size_t(FullTextIndexSlot));
  // A root of 0 would wrap around in the subtraction below and give an offset far outside the
  // buffer.
  ASSERT_NE(root, 0u);
  index[FirstIndexPageOffset + uint64_t(root - 1) * 1024] = 2;  // no longer a parameter page
  tvtest::WriteFileBytes(File(".idx"), index);
  const std::string line = "Invalid or corrupt text indexing parameters in index";
  const TRun verify = Run(true);
  EXPECT_FALSE(verify.Result);
  // Two findings from one changed byte: the parameters cannot be read, and the full-text keys no
  // longer count as matching the data.
  EXPECT_EQ(verify.Findings(), (std::vector<std::string>{line, IndexesInvalid}));
  EXPECT_EQ(Run(false).Findings(),
            (std::vector<std::string>{line + ", error fixed", IndexesInvalid + ", starting to fix indexes",
                                      "Invalid indexes fixed"}));
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(Search("TEXTSEARCH('w7' IN Note)"), std::set<int32_t>{7});
  EXPECT_TRUE(Search("TEXTSEARCH('the' IN Note)").size() == 60u);  // a default stop word again
}

// A forced rebuild of a table with every kind of index (a key over fields, a case-insensitive and a
// descending one, the full-text index) and deleted rows leaves indexes a verify finds sound.
TEST_F(TableRepairTest, AVerifyAfterAForcedRebuildFindsEveryKindOfIndexSound) {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Id", ftInteger}, {"Name", ftString, 30}};
  spec.Primary = {"", {"Id"}, true};
  // The names repeat, as the rows use only 13 different ones, so neither index is unique. In the
  // second index the descending flag is given for Name alone and not for Id.
  spec.Secondary = {{"ByName", {"Name"}, false, true}, {"ByNameDesc", {"Name", "Id"}, false, false, {true}}};
  spec.TextFields = {"Name"};
  spec.IndexPageSize = 1024;
  Db.CreateTable("T", spec);
  {
    auto cursor = Db.OpenCursor("T", true);
    for (int32_t i = 1; i <= 500; ++i) {
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      cursor->InitRecord(record);
      tvtest::PutInteger(*cursor, record, "Id", i);
      tvtest::PutString(*cursor, record, "Name", "Word" + std::to_string(i % 13) + " and the other");
      cursor->AppendRecord(record);
    }
    cursor->SetIndexNumber(PhysicalOrderIndex);
    // Deletes 40 rows at distances of 0, 3, 6 and so on up to 117 from the first one, so the gaps
    // are spread out. Of the 500 rows 460 remain, which is the count expected at the end.
    for (int32_t k = 0; k < 40; ++k) {
      cursor->GoFirst();
      cursor->MoveBy(k * 3);
      cursor->ReadCurrentRecord();
      std::vector<uint8_t> record = cursor->CurrentRecord();
      cursor->DeleteRecord(record);
    }
  }
  const TRun rebuild = Run(false, true);
  EXPECT_TRUE(rebuild.Result);
  // Comparing with an empty list instead of calling empty() prints any unexpected lines when the
  // test fails.
  EXPECT_EQ(rebuild.Findings(), std::vector<std::string>{});
  const TRun verify = Run(true);
  EXPECT_TRUE(verify.Result);
  EXPECT_EQ(verify.Findings(), std::vector<std::string>{});
  EXPECT_EQ(RecordCount(), 460);
}
