// Verification and repair of a closed table (TDataCursor::RepairTable): the three file headers,
// every physical record (RecordIDs, the free-record chain, record hashes, index keys, BLOB chains),
// the index trees and the counters of the data header. Every finding is one log line; the run is
// reported through the stepped-progress callback in phases.
//
// A verification writes nothing: changed RecordIDs and counters live in memory only. A repair
// changes records through the data cache (written when the exclusive table is flushed at close,
// under the table's journal) and headers through the files' header routines.
//
// Two rules go beyond the plain checks so that a repair always ends with a table that verifies
// clean: a BLOB chain that comes back to any block it already passed (not only to itself) is cut
// there as a recursive pointer, and a block that links on although the value ends within it is
// cut as a block of invalid size (the value keeps its bytes; without the cut the next blocks
// would be counted into its length). The full-text index is checked both ways: every record's
// words must have their keys, and the index must hold no more keys than the records need, so a
// stray key (which TEXTSEARCH would answer with) also makes the indexes invalid.

#include "engine/cursor/table_repair.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/text_params.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table.h"

namespace deziva {

// Formats local time as, for example, 2024-03-09 14:05:07: 19 characters plus the terminator, well
// within the 32-byte buffer. localtime_r fills the caller's own struct, so no static buffer is
// shared between threads.
std::string MaintenanceLogTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

namespace {

// Adapter that lets VerifyHeaders write its findings to the cursor's log. It holds only a
// reference, so it must not outlive the cursor; Run keeps it as a local.
class TLogLines final : public ILogSink {
 public:
  explicit TLogLines(TDataCursor& cursor) : FCursor(cursor) {}
  void LogMessage(const std::string& line) override { FCursor.LogMessage(line); }

 private:
  TDataCursor& FCursor;
};

}  // namespace

// What the full-text index does for one record during a repair or an index rebuild (index 31 is
// made current and left so; the callers reselect their own order).
bool TTableRepair::TextIndexKeys(TDataCursor& cursor, TTextKeyStep step, std::span<const uint8_t> record,
                                 int32_t recordNumber, int64_t* neededKeys) {
  switch (step) {
    case TTextKeyStep::Verify:
      // Without text-indexed fields there are no keys to check, and neededKeys stays as it was.
      if (cursor.TextIndexFields().empty()) return true;
      try {
        // Parameters that cannot be loaded cannot have split the words the keys hold.
        cursor.GetStopWords();
      } catch (const EDEZIVAEngineError&) {
        // The caller takes false as a mismatch between keys and record and marks all indexes
        // invalid.
        return false;
      }
      // neededKeys is a running total over the records; CheckTextKeyCount later compares it with
      // the number of keys the index really holds.
      return cursor.VerifyTextIndexKeys(record, recordNumber, neededKeys);
    case TTextKeyStep::Build:
      cursor.BuildTextIndexKeys(record, recordNumber);
      return true;
    case TTextKeyStep::Remove:
      cursor.RemoveTextIndexKeys(record);
      return true;
  }
  return true;
}

TTableRepair::TTableRepair(TDataCursor& cursor, bool verifyOnly, bool adoptBlobBlocks, bool forceIndexRebuild)
    : FCursor(cursor), FVerifyOnly(verifyOnly), FAdopt(adoptBlobBlocks), FForce(forceIndexRebuild) {}

void TTableRepair::Log(const std::string& line) {
  FCursor.LogMessage(line);
}

// Builds the tail of a finding. For record ID 7 a verification gets "(logical record ID of 7)"; a
// repair gets the same text followed by ", error fixed".
std::string TTableRepair::Ids(int32_t id, bool blankBefore) const {
  const std::string text =
      std::string(blankBefore ? " " : "") + "(logical record ID of " + std::to_string(id) + ")";
  return FVerifyOnly ? text : text + ", error fixed";
}

// Reports only when the percentage has grown by at least ProgressStep since the last report. With
// a step of 5 and 200 records, record 9 gives 4 percent and stays silent, record 10 gives 5 and is
// reported. done is 64 bits wide so that done * 100 cannot overflow for 32-bit record numbers.
void TTableRepair::Progress(const std::string& verifyText, const std::string& repairText, int64_t done,
                            int64_t total) {
  const int32_t percent = total <= 0 ? 100 : int32_t(done * 100 / total);
  if (percent >= FLastPercent + FCursor.ProgressStep()) {
    FCursor.DoSteppedProgress(FVerifyOnly ? verifyText : repairText, percent);
    FLastPercent = percent;
  }
}

// Closes a phase with exactly one report of 100, also when the loop had nothing to do or its step
// skipped the end, and resets FLastPercent so that the next phase counts from 0.
void TTableRepair::EndPhase(const std::string& verifyText, const std::string& repairText) {
  if (FLastPercent != 100) FCursor.DoSteppedProgress(FVerifyOnly ? verifyText : repairText, 100);
  FLastPercent = 0;
}

// Runs the phases in an order they depend on: headers first, because field offsets and sizes come
// from them; then the record pass, which collects the active count, the highest IDs and the needed
// text keys; then the index checks that use these totals; then a rebuild if one is due. The
// counters come last because the rebuild may still delete records. A repair also returns false
// when it fixed a finding, so false does not mean that the table is still damaged.
bool TTableRepair::Run() {
  TDataCursor& c = FCursor;
  const std::string name = c.GetOriginalTableName();
  Log((FVerifyOnly ? "Verification of table " : "Repair of table ") + name + " started at " +
      MaintenanceLogTime());

  // Headers.
  c.DoSteppedProgress(FVerifyOnly ? "Verifying headers" : "Repairing headers", 0);
  TLogLines sink(c);
  const TVerifyResult headers = c.FTable->VerifyHeaders(sink, FVerifyOnly);
  FResult = headers.DataOk && headers.IndexOk && headers.BlobOk;
  FIndexesValid = headers.IndexOk;
  if (!FVerifyOnly) ReloadFieldList();
  CheckTextParams();
  c.DoSteppedProgress(FVerifyOnly ? "Verifying headers" : "Repairing headers", 100);

  c.SelectIndex(PhysicalOrderIndex);
  // A verification draws replacement RecordIDs from this copy, so the table's own counter is not
  // touched.
  FCounterCopy = c.FTable->GetNextRecordID();
  RecordPass();
  IndexStructurePass();
  CheckTextKeyCount();
  if (FForce || !FIndexesValid) RebuildIndexes();
  CheckCounters();
  Log((FVerifyOnly ? "Verification of table " : "Repair of table ") + name + " completed at " +
      MaintenanceLogTime());
  return FResult;
}

void TTableRepair::ReloadFieldList() {
  // A repaired header may have mended offsets and sizes: the cursor's fields and buffers follow.
  TDataCursor& c = FCursor;
  TDataFile& data = c.DataFile();
  std::vector<TFieldDesc> fields;
  for (int32_t i = 1; i <= data.GetFieldCount(); ++i) fields.push_back(*data.GetFieldDesc(i));
  c.DropIndexInfos();
  c.BuildFieldList(fields, data.Header().RecordSize);
  // The buffers must match the record size of the rebuilt field list; they are zero-filled, so
  // their former contents are lost.
  for (std::vector<uint8_t>* buffer : {&c.FCurrentRecord, &c.FOldRecord, &c.FNewRecord, &c.FScratchRecord})
    buffer->assign(c.FRecordSize, 0);
}

// Uses GetStopWords as the test whether the stored parameters can be loaded. A verification only
// logs the failure here; if the table has text-indexed fields, TextIndexKeys then fails on the
// first active record checked and marks the indexes invalid.
void TTableRepair::CheckTextParams() {
  TDataCursor& c = FCursor;
  try {
    c.GetStopWords();
  } catch (const EDEZIVAEngineError&) {
    if (FVerifyOnly) {
      Log("Invalid or corrupt text indexing parameters in index");
      return;
    }
    Log("Invalid or corrupt text indexing parameters in index, error fixed");
    const TTextIndexParams& defaults = DefaultTextIndexParams();
    c.SetTextIndexParams(defaults.StopWords, defaults.SpaceChars, defaults.IncludeChars);
    // The existing keys were not made with the default parameters just set, so the indexes have to
    // be rebuilt.
    FIndexesValid = false;
  }
}

// Returns copies of the descriptors in field order, all of them or just the BLOB fields. Field
// numbers start at 1.
std::vector<TFieldDesc> TTableRepair::TableFields(bool blobsOnly) const {
  std::vector<TFieldDesc> fields;
  TDataFile& data = FCursor.DataFile();
  for (int32_t i = 1; i <= data.GetFieldCount(); ++i) {
    const TFieldDesc& field = *data.GetFieldDesc(i);
    if (!blobsOnly || field.FieldType == ftBlob) fields.push_back(field);
  }
  return fields;
}

// ---- record pass ----

void TTableRepair::RecordPass() {
  TDataCursor& c = FCursor;
  const std::vector<TFieldDesc> blobFields = TableFields(true);
  std::vector<TFieldDesc> autoIncFields;
  for (const TFieldDesc& field : TableFields(false))
    if (field.FieldType == ftInteger && field.SubType == fstAutoInc) autoIncFields.push_back(field);
  const char* verifyStep = "Verifying record, index, and BLOB data";
  const char* repairStep = "Repairing record, index, and BLOB data";
  std::vector<uint8_t> record;
  for (int32_t n = 1; n <= c.GetPhysicalRecordCount(); ++n) {
    // Declared outside the try block so that the error line below can name the record; it stays 0
    // if the record could not be read.
    int32_t id = 0;
    TRecordPin slot;
    try {
      slot = c.PinRecord(n, false);
      // The work is done on a zero-padded copy, because the stored slot may be shorter than
      // FRecordSize. In a verification the changes made to this copy are simply dropped.
      record.assign(c.FRecordSize, 0);
      const std::span<const uint8_t> stored = slot->Data();
      std::copy_n(stored.begin(), std::min(stored.size(), record.size()), record.begin());
      bool changed = false;
      id = TDataCursor::GetRecordID(record);
      // Runs for deleted records too, since RecordIDs must be unique over all physical records,
      // not just the active ones.
      CheckRecordID(n, record, id, changed);
      if (TDataCursor::GetRecordStatus(record) != 0) {
        DeletedRecord(n, record, id, blobFields, changed);
      } else {
        ActiveRecord(n, record, id, blobFields, autoIncFields, changed);
      }
      // One write at the end carries all changes to the record, and only as many bytes as the slot
      // holds.
      if (changed && !FVerifyOnly) slot->LoadFrom(std::span<const uint8_t>(record).first(slot->DataSize()));
    } catch (const std::exception& e) {
      Log("Unexpected error '" + std::string(e.what()) + "'" +
          (FVerifyOnly ? " during verification for physical record # "
                       : " during repair for physical record # ") +
          std::to_string(n) + " (logical record ID of " + std::to_string(id) + "), " +
          (FVerifyOnly ? "continuing with verification" : "continuing with repair"));
      // An error in one record counts as a finding but does not end the pass.
      FResult = false;
    }
    slot.Reset();
    Progress(verifyStep, repairStep, n, c.GetPhysicalRecordCount());
    // ActiveRecord selects other indexes for its key checks and may leave by an exception, so
    // physical order is restored here before the next record is pinned by number.
    if (c.FIndexNumber != PhysicalOrderIndex) c.SelectIndex(PhysicalOrderIndex);
  }
  EndPhase(verifyStep, repairStep);
}

// Gives a record with ID 0 or an ID already seen a new one. The first physical record with an ID
// keeps it: if records 2 and 5 both carry ID 7, record 5 is renumbered. id is updated for the
// caller, so later log lines name the new ID.
void TTableRepair::CheckRecordID(int32_t n, std::vector<uint8_t>& record, int32_t& id, bool& changed) {
  TDataCursor& c = FCursor;
  const auto place = std::lower_bound(FRecordIDs.begin(), FRecordIDs.end(), id);
  if (id == 0 || (place != FRecordIDs.end() && *place == id)) {
    const std::string line =
        "Record ID " + std::to_string(id) + " for physical record # " + std::to_string(n);
    if (FVerifyOnly) {
      Log(line + " is invalid");
      FCounterCopy = TDataCursor::NextCounterValue(FCounterCopy);
      id = FCounterCopy;
    } else {
      Log(line + " is invalid, error fixed");
      id = c.FTable->IncNextRecordID();
      changed = true;
    }
    // Set in both modes, so the checks that follow see the record with its new ID; in a
    // verification this reaches only the working copy.
    TDataCursor::SetRecordID(record, id);
    FResult = false;
  }
  // Keeps the list sorted for the binary search above. The position is looked up again because id
  // may have been replaced since the first search.
  FRecordIDs.insert(std::lower_bound(FRecordIDs.begin(), FRecordIDs.end(), id), id);
  FHighestRecordID = std::max(FHighestRecordID, id);
}

// A repair puts each deleted record at the head of the free-record chain. The caller sends any
// nonzero status here, and the repair normalises it to RecordStatusDeleted.
void TTableRepair::DeletedRecord(int32_t n, std::vector<uint8_t>& record, int32_t id,
                                 const std::vector<TFieldDesc>& blobFields, bool& changed) {
  TDataCursor& c = FCursor;
  if (!FVerifyOnly) {
    TDataFile& data = c.DataFile();
    TDataCursor::SetRecordStatus(record, RecordStatusDeleted);
    // The result field of a deleted record holds the number of the next free record, so the old
    // head must be stored before n replaces it. If record 3 and then record 8 are deleted, 8 links
    // to 3 and the head is 8.
    TDataCursor::SetRecordResult(record, uint32_t(data.Header().FreeRecordHead));
    data.SetFreeRecordHead(n);
    changed = true;
  }
  for (const TFieldDesc& field : blobFields) {
    // A deleted record must not refer to a BLOB chain. The slot is cleared but keeps its BlobID;
    // the blocks themselves are not freed here.
    TBlobSlot blob = ReadBlobSlot(field, record, c.ErrorNames());
    if (blob.Value == 0) continue;
    Log("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(n) + Ids(id, true));
    FResult = false;
    if (FVerifyOnly) continue;
    WriteBlobSlot(field, record, {false, 0, blob.BlobID}, c.ErrorNames());
    changed = true;
  }
}

void TTableRepair::ActiveRecord(int32_t n, std::vector<uint8_t>& record, int32_t id,
                                const std::vector<TFieldDesc>& blobFields,
                                const std::vector<TFieldDesc>& autoIncFields, bool& changed) {
  TDataCursor& c = FCursor;
  // The hash can show that the data changed but not restore it: a repair accepts the present bytes
  // and stores the hash computed from them.
  const TMD5Digest hash = c.RecordHash(record);
  if (!std::equal(hash.begin(), hash.end(), TDataCursor::GetRecordHash(record).begin())) {
    const std::string line = "Checksum for physical record # " + std::to_string(n) +
                             " (logical record ID of " + std::to_string(id) +
                             ") is invalid and the data is most likely corrupted";
    Log(FVerifyOnly ? line : line + ", error fixed");
    if (!FVerifyOnly) {
      TDataCursor::SetRecordHash(record, hash);
      changed = true;
    }
    FResult = false;
  }
  ++FActiveRecords;

  // One missing key is enough to have all indexes rebuilt, so the lookups stop for the rest of the
  // pass after the first miss. They are also pointless when a rebuild is forced.
  if (FIndexesValid && !FForce) {
    try {
      for (int i = 0; i <= c.SecondaryIndexCount() && FIndexesValid; ++i) {
        c.SelectIndex(uint8_t(i));
        // The entry must match both the key and the physical record number; the same key pointing
        // to another record does not count.
        if (!c.Tree().KeyEntryExists(c.BuildKey(record).data(), uint32_t(n))) FIndexesValid = false;
      }
    } catch (const EDEZIVAEngineError&) {
      FIndexesValid = false;
    }
  }

  for (const TFieldDesc& field : autoIncFields) {
    // The byte at RecordOffset says whether the field has a value, and the integer starts one byte
    // later. memcpy is used because that position need not be aligned.
    if (record[field.RecordOffset] == 0) continue;
    int32_t value = 0;
    std::memcpy(&value, record.data() + field.RecordOffset + 1, sizeof value);
    if (value != 0) FHighestAutoInc = std::max(FHighestAutoInc, value);
  }

  if (!blobFields.empty()) {
    const int64_t blocks = c.FTable->GetBlobBlockCount();
    for (const TFieldDesc& field : blobFields) {
      TBlobSlot blob = ReadBlobSlot(field, record, c.ErrorNames());
      if (blob.Value == 0) continue;
      // A nonzero offset in a slot marked as having no value is contradictory, so the slot is
      // cleared and the chain is not followed.
      if (!blob.HasValue) {
        Log("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(n) + Ids(id, true));
        FResult = false;
        if (!FVerifyOnly) {
          WriteBlobSlot(field, record, {false, 0, blob.BlobID}, c.ErrorNames());
          changed = true;
        }
        continue;
      }
      uint32_t first = uint32_t(blob.Value);
      // Block numbers run from 1 to blocks. The range is checked on the signed value before first
      // is used to read anything.
      if (blob.Value < 0 || blob.Value > blocks) {
        // The repair's line has no blank before the parenthesis.
        Log("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(n) +
            Ids(id, FVerifyOnly));
        FResult = false;
        first = 0;
      } else if (!CheckBlobChain(n, id, first, blob.BlobID)) {
        FResult = false;
      }
      // first differs from the stored offset only when the value was given up (set to 0), either
      // above or in CheckBlobChain. HasValue and BlobID are written back unchanged.
      if (!FVerifyOnly && int32_t(first) != blob.Value) {
        blob.Value = int32_t(first);
        WriteBlobSlot(field, record, blob, c.ErrorNames());
        changed = true;
      }
    }
  }

  if (FIndexesValid && !FForce) {
    try {
      if (!TextIndexKeys(FCursor, TTextKeyStep::Verify, record, n, &FTextKeysNeeded)) FIndexesValid = false;
    } catch (const EDEZIVAEngineError&) {
      FIndexesValid = false;
    }
  }
}

// ---- BLOB chains ----

TBlock* TTableRepair::ReadBlock(uint32_t number) {
  // A failed read gets one more try before the block is reported as corrupt. Callers hand the
  // returned block to a TBlockPin, which then holds it.
  TBlock* block = nullptr;
  TDataCursor& c = FCursor;
  if (!c.BlobFile().GetBlock(c.CacheCursor(), number, false, block) &&
      !c.BlobFile().GetBlock(c.CacheCursor(), number, false, block))
    RaiseEngineError(DEZIVA_MEMOCORRUPT, c.ErrorNames());
  return block;
}

// Follows one chain and compares each block with the size stored in the first. Returns false on
// any finding it logs. In a repair, first is set to 0 when the whole value must be dropped; faults
// further on cut the chain at the last good block and keep what comes before. The caller must have
// checked that first is in range.
bool TTableRepair::CheckBlobChain(int32_t n, int32_t id, uint32_t& first, uint32_t blobId) {
  TDataCursor& c = FCursor;
  const std::string record = " for physical record # " + std::to_string(n);
  const auto finding = [&](const std::string& text) { Log(text + record + Ids(id, true)); };
  TBlockPin block;
  try {
    block.Reset(ReadBlock(first));
  } catch (const EDEZIVAEngineError&) {
    // A first block whose image cannot be decoded holds no value this record can keep.
    finding("Invalid BLOB offset in BLOB file");
    if (!FVerifyOnly) first = 0;
    return false;
  }
  // A foreign BlobID normally means that the block belongs to another value. With FAdopt the block
  // is accepted without a finding, and a repair stamps it with this value's ID.
  if (block->GetBlobID() != blobId) {
    if (!FAdopt) {
      finding("Invalid BLOB offset in BLOB file");
      if (!FVerifyOnly) first = 0;
      return false;
    }
    if (!FVerifyOnly) block->SetBlobID(blobId);
  }
  // Read as signed, so that a stored size above INT32_MAX turns negative and is refused below
  // together with 0.
  const int64_t total = int32_t(block->GetBlobSize());
  if (!FVerifyOnly) block->SetPriorBlock(0);
  if (total <= 0) {
    finding("BLOB size mismatch in BLOB file");
    if (!FVerifyOnly) first = 0;
    return false;
  }
  bool sound = true;
  const int64_t full = c.BlobBlockDataSize();
  const int64_t blocks = c.FTable->GetBlobBlockCount();
  // Block numbers already visited; without them a chain that loops back further than one block
  // could only be stopped by its sizes.
  std::set<uint32_t> passed{first};
  uint32_t current = first;
  int64_t sum = 0;
  while (block->GetNextBlock() != 0) {
    const uint32_t next = block->GetNextBlock();
    const int64_t used = block->GetUsedSize();
    const char* problem = nullptr;
    TBlockPin nextBlock;
    // Each block but the last must be full. With 1000 bytes a block and a value of 2500, the used
    // sizes must be 1000, 1000 and 500.
    if (used != std::min(full, total - sum)) {
      problem = "Invalid block size in BLOB file";
    } else if (next < 1 || next > blocks) {
      problem = "Invalid intra-block pointer in BLOB file";
    } else if (next == current || passed.count(next) != 0) {
      problem = "Recursive intra-block pointer in BLOB file";
    } else if (total - sum <= full) {
      // Reached, for example, with 1000 bytes a block and a value of 2000: in the second block sum
      // is 1000, so the remaining 1000 bytes fit, and a further link has nothing to hold.
      problem = "Invalid block size in BLOB file";  // the value ends here, yet the block links on
    } else {
      try {
        nextBlock.Reset(ReadBlock(next));
        if (nextBlock->GetBlobID() != blobId) {
          if (!FAdopt)
            problem = "Invalid intra-block pointer in BLOB file";
          else if (!FVerifyOnly)
            nextBlock->SetBlobID(blobId);
        }
      } catch (const EDEZIVAEngineError&) {
        problem = "Invalid intra-block pointer in BLOB file";
      }
    }
    if (problem != nullptr) {
      finding(problem);
      sound = false;
      // Cutting here leaves this block as the end of the chain; its bytes are still counted after
      // the loop.
      if (!FVerifyOnly) block->SetNextBlock(0);
      break;
    }
    // Adds the block being left, not the one entered; the last block is added after the loop.
    sum += used;
    if (!FVerifyOnly) nextBlock->SetPriorBlock(current);
    // Moves the pin to the next block, which releases the one just checked, so that a long chain
    // does not keep all its blocks pinned.
    block.Reset(nextBlock.Release());
    current = next;
    passed.insert(next);
  }
  sum += block->GetUsedSize();
  block.Reset();
  // After a cut the stored size no longer fits and gives a second log line. If a 2500-byte value
  // with 1000 bytes a block is cut after its second block, sum is 2000 and a repair stores 2000 in
  // the first block.
  if (sum != total) {
    finding("BLOB size mismatch in BLOB file");
    sound = false;
    if (!FVerifyOnly) {
      block.Reset(ReadBlock(first));
      block->SetBlobSize(uint32_t(sum));
    }
  }
  return sound;
}

// ---- indexes ----

void TTableRepair::IndexStructurePass() {
  // Checks the page structure of the primary index (0) and the secondary ones against the number
  // of active records. It relies on the record pass having finished, since FActiveRecords is
  // counted there.
  TDataCursor& c = FCursor;
  if (!FIndexesValid || FForce) return;
  const int secondary = c.SecondaryIndexCount();
  for (int i = 0; i <= secondary && FIndexesValid; ++i) {
    // With no active records there is nothing to compare, and the root page is not examined.
    if (FActiveRecords > 0) {
      try {
        c.SelectIndex(uint8_t(i));
        const uint32_t root = c.FTable->GetRootPage(i);
        if (root == 0 || !c.Tree().VerifyIndexPage(root, nullptr, uint64_t(FActiveRecords)))
          FIndexesValid = false;
      } catch (const EDEZIVAEngineError&) {
        FIndexesValid = false;
      }
    }
    if (secondary > 0) Progress("Verifying index data", "Repairing index data", i, secondary);
  }
  if (secondary > 0) EndPhase("Verifying index data", "Repairing index data");
  c.SelectIndex(PhysicalOrderIndex);
}

void TTableRepair::CheckTextKeyCount() {
  TDataCursor& c = FCursor;
  if (!FIndexesValid || FForce || c.TextIndexFields().empty()) return;
  try {
    c.SelectIndex(uint8_t(FullTextIndexSlot));
    TIndexTree& tree = c.Tree();
    int64_t keys = 0;
    // Counted no further than one past the need, so that a leaf list that loops still ends.
    for (bool at = tree.PositionOnFirst(); at && keys <= FTextKeysNeeded; at = tree.Next()) ++keys;
    // If 50 keys are needed, the loop stops at 51 at the latest, so both too few and too many keys
    // show up as a difference.
    if (keys != FTextKeysNeeded) FIndexesValid = false;
  } catch (const EDEZIVAEngineError&) {
    FIndexesValid = false;
  }
  c.SelectIndex(PhysicalOrderIndex);
}

void TTableRepair::RebuildIndexes() {
  TDataCursor& c = FCursor;
  if (FVerifyOnly) {
    Log("Indexes do not match record data and are invalid");
  } else {
    if (!FForce) Log("Indexes do not match record data and are invalid, starting to fix indexes");
    RebuildAllKeys();
    if (!FForce) Log("Invalid indexes fixed");
  }
  // A rebuild the caller asked for is not a finding, so it does not turn the result false by
  // itself.
  if (!FForce) FResult = false;
  c.SelectIndex(PhysicalOrderIndex);
}

// Empties the index file and adds the keys of all active records again in physical order. When two
// records collide in a unique index, the one with the lower physical number keeps its place and
// the later one is deleted.
void TTableRepair::RebuildAllKeys() {
  TDataCursor& c = FCursor;
  // The parameters go with the emptied file: loaded first, written back at close.
  c.GetStopWords();
  c.FTextParamsChanged = true;
  // The cursor has to let go of its current index and cached index data before the file beneath
  // them is emptied.
  c.SelectIndex(NoIndexChosen);
  c.DropIndexInfos();
  c.FTable->ResetIndexFile();
  c.SelectIndex(PhysicalOrderIndex);
  const std::vector<TFieldDesc> blobFields = TableFields(true);
  const std::string verifyStep = FForce ? "Rebuilding indexes" : "Repairing indexes";
  const int secondary = c.SecondaryIndexCount();
  std::vector<uint8_t> record;
  for (int32_t n = 1; n <= c.GetPhysicalRecordCount(); ++n) {
    int32_t id = 0;
    try {
      {
        // The pin lasts only for this block; the keys are built from the copy, and DeleteDuplicate
        // may pin the same slot again.
        const TRecordPin slot = c.PinRecord(n, false);
        record.assign(c.FRecordSize, 0);
        std::copy_n(slot->Data().begin(), std::min(slot->Data().size(), record.size()), record.begin());
      }
      id = TDataCursor::GetRecordID(record);
      if (TDataCursor::GetRecordStatus(record) != RecordStatusDeleted) {
        try {
          // All unique indexes are tested before any key is added. If the test were mixed with the
          // adding, a collision in a later index would leave keys of a deleted record in the
          // earlier ones.
          for (int i = 0; i <= secondary; ++i) {
            if (i != 0 && !c.IndexIsUnique(uint8_t(i))) continue;
            c.SelectIndex(uint8_t(i));
            if (c.HasKey(c.BuildKey(record).data())) c.RaiseDuplicateKey();
          }
          for (int i = 0; i <= secondary; ++i) {
            c.SelectIndex(uint8_t(i));
            c.AddKey(c.BuildKey(record).data(), uint32_t(n));
          }
          TextIndexKeys(FCursor, TTextKeyStep::Build, record, n);
        } catch (const EDEZIVAEngineError& e) {
          // Only a key violation costs the record its place; other engine errors go to the outer
          // handler, which logs them and leaves the record as it is.
          if (e.ErrorCode() != DEZIVA_KEYVIOL) throw;
          Log("Error rebuilding index keys for physical record # " + std::to_string(n) +
              " (logical record ID of " + std::to_string(id) + "), error fixed but physical record deleted");
          FResult = false;
          DeleteDuplicate(n, record, blobFields);
        }
      }
    } catch (const std::exception& e) {
      Log("Unexpected error '" + std::string(e.what()) +
          "' during rebuild of index keys for physical record # " + std::to_string(n) +
          " (logical record ID of " + std::to_string(id) + "), continuing with repair");
      FResult = false;
    }
    c.SelectIndex(PhysicalOrderIndex);
    Progress(verifyStep, verifyStep, n, c.GetPhysicalRecordCount());
  }
  EndPhase(verifyStep, verifyStep);
}

void TTableRepair::DeleteDuplicate(int32_t n, std::vector<uint8_t>& record,
                                   const std::vector<TFieldDesc>& blobFields) {
  TDataCursor& c = FCursor;
  // Runs while the record still has its BLOB references, before the loop below clears them.
  TextIndexKeys(FCursor, TTextKeyStep::Remove, record, n);
  // The slot goes first, so that a chain that cannot be freed only leaks its blocks.
  TRecordPin slot = c.PinRecord(n, false);
  // The chain starts are collected first because WriteBlobSlot wipes them from the record; the
  // chains are freed at the very end.
  std::vector<uint32_t> chains;
  for (const TFieldDesc& field : blobFields) {
    TBlobSlot blob = ReadBlobSlot(field, record, c.ErrorNames());
    if (blob.Value > 0) chains.push_back(uint32_t(blob.Value));
    WriteBlobSlot(field, record, {false, 0, blob.BlobID}, c.ErrorNames());
  }
  slot->LoadFrom(std::span<const uint8_t>(record).first(slot->DataSize()));
  c.FreeRecordSlot(*slot);
  slot.Reset();
  // CheckCounters compares this number with the header's record count afterwards, so the deleted
  // record must no longer be included.
  --FActiveRecords;
  for (uint32_t first : chains) c.FreeChain(first);
}

// ---- counters ----

void TTableRepair::CheckCounters() {
  TDataCursor& c = FCursor;
  TDataTable& table = *c.FTable;
  if (FVerifyOnly) {
    // The counter holds the last RecordID given out, so being equal to the highest ID in use is
    // valid. INT32_MAX is refused because no further number fits.
    if (FCounterCopy < FHighestRecordID || FCounterCopy == INT32_MAX) {
      Log("Invalid next available record ID of " + std::to_string(FCounterCopy));
      FResult = false;
    }
  } else if (table.GetNextRecordID() < FHighestRecordID || FCounterCopy == INT32_MAX) {
    // The table's own counter is used here, since a repair has advanced it with each ID it
    // replaced. It is set back to the highest ID found in the records.
    Log("Invalid next available record ID of " + std::to_string(table.GetNextRecordID()) + ", error fixed");
    table.SetNextRecordID(FHighestRecordID);
    FResult = false;
  }
  const int32_t autoInc = table.GetNextAutoInc();
  if (autoInc < FHighestAutoInc || autoInc == INT32_MAX) {
    const std::string line = "Invalid next available auto-increment value of " + std::to_string(autoInc);
    Log(FVerifyOnly ? line : line + ", error fixed");
    if (!FVerifyOnly) table.SetNextAutoInc(FHighestAutoInc);
    FResult = false;
  }
  // Compared after a possible rebuild, so that records deleted as duplicates are already
  // subtracted.
  const int32_t count = table.GetRecordCount();
  if (count != FActiveRecords) {
    const std::string line = "Invalid total record count of " + std::to_string(count);
    Log(FVerifyOnly ? line : line + ", error fixed");
    if (!FVerifyOnly) table.SetRecordCount(FActiveRecords);
    FResult = false;
  }
}

// ---- the operation ----

bool TDataCursor::RepairTable(bool verifyOnly, bool adoptBlobBlocks, bool steppedProgressWanted,
                              bool logWanted, bool forceIndexRebuild) {
  // Pending work is committed before the table's state is checked. Write access is required only
  // for a repair, while exclusive use is needed for a verification too.
  CommitBeforeMaintenance();
  CheckClosed();
  CheckExclusive();
  if (!verifyOnly) CheckWritable();
  if (FRemote)
    return FRemote->RepairTable(verifyOnly, adoptBlobBlocks, steppedProgressWanted, logWanted,
                                forceIndexRebuild);
  // Close drops the callbacks; the caller's stay set for the next run.
  const TStepProgressCallback stepProgress = FStepProgress;
  const TLogCallback log = FLog;
  const TProgressCallback progress = FProgress;
  const TDataLostCallback dataLost = FDataLost;
  const auto restoreCallbacks = [&] {
    FStepProgress = stepProgress;
    FLog = log;
    FProgress = progress;
    FDataLost = dataLost;
  };
  // Stays set from before Open until after Close, and is cleared together with restoring the
  // callbacks on both the normal and the error path.
  RepairOpen = true;
  bool result = false;
  try {
    Open();
    TTableRepair repair(*this, verifyOnly, adoptBlobBlocks, forceIndexRebuild);
    result = repair.Run();
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // The first error is the one to report.
    }
    RepairOpen = false;
    restoreCallbacks();
    throw;
  }
  // A failure in Close is kept until the flag and the callbacks are restored, then thrown again.
  // It must reach the caller, because a repair's record changes are flushed at close; the result
  // of Run is then not returned.
  std::exception_ptr closeFailure;
  try {
    Close();
  } catch (...) {
    closeFailure = std::current_exception();
  }
  RepairOpen = false;
  restoreCallbacks();
  if (closeFailure) std::rethrow_exception(closeFailure);
  return result;
}

}  // namespace deziva
