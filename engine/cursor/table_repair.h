#pragma once
// TTableRepair: one run of TDataCursor::RepairTable over the cursor's table, opened for repair.
// It holds the run's state (result, indexes-valid flag, the sorted RecordIDs met, the counter copy,
// the highest RecordID and auto-increment value, the active records) and walks the passes:
// headers, text parameters, records, index structure, index rebuild, counters.
//
// Borrows the cursor, which must be active (RepairOpen) for the whole run. Not thread-safe.
// Errors inside one record are logged and the run goes on; errors of the header routines and
// of the files outside the record loops are raised.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/field_desc.h"

namespace deziva {

class TBlock;
class TDataCursor;

// The moment in the one date-and-time text form of the maintenance logs ("yyyy-mm-dd hh:nn:ss",
// local time).
std::string MaintenanceLogTime();

class TTableRepair {
 public:
  TTableRepair(TDataCursor& cursor, bool verifyOnly, bool adoptBlobBlocks, bool forceIndexRebuild);
  TTableRepair(const TTableRepair&) = delete;
  TTableRepair& operator=(const TTableRepair&) = delete;

  // True when nothing was found.
  bool Run();

  // What is asked of the full-text index for one record.
  enum class TTextKeyStep { Verify, Build, Remove };
  // The full-text index's part of a repair and of an index rebuild for record n of the cursor's
  // table: Verify answers whether its words are all in the text index; Build adds them; Remove
  // takes them out. Verify also answers false when the table has full-text fields and its text
  // parameters cannot be loaded; a true Verify adds the keys the record needs to `neededKeys`.
  static bool TextIndexKeys(TDataCursor& cursor, TTextKeyStep step, std::span<const uint8_t> record,
                            int32_t recordNumber, int64_t* neededKeys = nullptr);

 private:
  void Log(const std::string& line);
  // " (logical record ID of id)" with ", error fixed" in a repair; blankBefore false drops the blank.
  std::string Ids(int32_t id, bool blankBefore) const;
  void Progress(const std::string& verifyText, const std::string& repairText, int64_t done, int64_t total);
  void EndPhase(const std::string& verifyText, const std::string& repairText);
  void ReloadFieldList();
  void CheckTextParams();
  // Every key a record needs is in the text index (record pass); one key more is a stray.
  void CheckTextKeyCount();
  std::vector<TFieldDesc> TableFields(bool blobsOnly) const;
  void RecordPass();
  void CheckRecordID(int32_t n, std::vector<uint8_t>& record, int32_t& id, bool& changed);
  void DeletedRecord(int32_t n, std::vector<uint8_t>& record, int32_t id,
                     const std::vector<TFieldDesc>& blobFields, bool& changed);
  void ActiveRecord(int32_t n, std::vector<uint8_t>& record, int32_t id,
                    const std::vector<TFieldDesc>& blobFields, const std::vector<TFieldDesc>& autoIncFields,
                    bool& changed);
  TBlock* ReadBlock(uint32_t number);
  // False on a finding; a repair mends the chain and may set `first` to 0.
  bool CheckBlobChain(int32_t n, int32_t id, uint32_t& first, uint32_t blobId);
  void IndexStructurePass();
  void RebuildIndexes();
  void RebuildAllKeys();
  void DeleteDuplicate(int32_t n, std::vector<uint8_t>& record, const std::vector<TFieldDesc>& blobFields);
  void CheckCounters();

  TDataCursor& FCursor;
  const bool FVerifyOnly;
  const bool FAdopt;
  const bool FForce;
  bool FResult = true;
  bool FIndexesValid = true;
  std::vector<int32_t> FRecordIDs;  // sorted
  int32_t FCounterCopy = 0;
  int32_t FHighestRecordID = 0;
  int32_t FHighestAutoInc = 0;
  int32_t FActiveRecords = 0;
  int64_t FTextKeysNeeded = 0;  // the text keys the active records need
  int32_t FLastPercent = 0;
};

}  // namespace deziva
