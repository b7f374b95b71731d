#pragma once
// TJoinKeyMap: the records of a join step whose table no index answers on its join column, read
// once per execution and kept in memory by the value of that column, so that each row of the
// earlier tables reads the records with its value instead of the whole table.
//
// It only narrows the walk: the step's conditions (the equality among them) still decide every
// record it hands on, so the rows are those of a walk of the whole table. The records come in the
// order the walk of the table's view gives them (equal keys keep that order), with the same NULL
// rules as "=" (a NULL value finds the records whose column is NULL). Keys are ordered by the
// engine's own comparison in the statement's locale, so text compares as the condition compares it.
//
// The map keeps each record's key and the record itself while the budget holds both; past that a local
// table's map keeps each record's place in the table instead and reads the record there when a row asks for
// it (a remote table's map gives up). The bytes come from the statement's walk budget (TWalkMemory), not from
// what open results hold. When that runs out too, the map gives them back and, for integer and date keys of a
// local table, builds a temporary index of the private folder on (key, walk order) holding each record's
// place, once per execution: each row then finds its records by one search of that index. Other keys, and a
// remote table's, walk the table as before. Not thread-safe; owned by its
// TQueryLevel, borrowing the column and value nodes of the condition it stands for.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/sql/walk_memory.h"

namespace deziva {

struct TEvalContext;
class TSourceTable;

// The 64-bit value of an integer or date node, as the engine's comparison reads it.
int64_t IntegerKeyValue(const TExpToken& node);

class TJoinKeyMap {
 public:
  // `column`: a plain column of `table`; `value`: the earlier tables' side of "column = value".
  TJoinKeyMap(TSourceTable& table, const TExpToken& column, const TExpToken& value,
              std::shared_ptr<TWalkMemory> memory);
  ~TJoinKeyMap();
  TJoinKeyMap(const TJoinKeyMap&) = delete;
  TJoinKeyMap& operator=(const TJoinKeyMap&) = delete;

  // Whether the two sides order alike, so that a search of the sorted keys finds every equal one.
  static bool Answers(const TExpToken& column, const TExpToken& value);

  // Visits the records whose column equals the value of the earlier rows, each read into the
  // table's record buffer (a record deleted since the map was built is passed over); builds the
  // map at the first call of an execution. False when `visit` stopped the walk. Past the memory
  // bound the temporary index answers; where it cannot, `walkTable` walks the table instead, then
  // and later.
  bool Walk(const TEvalContext& context, const std::function<bool()>& visit,
            const std::function<bool()>& walkTable);
  // Gives the records and their memory back; the next Walk builds the map afresh.
  void Clear();

 private:
  enum class TState { Empty, Built, Indexed, Refused };
  struct TKeyIndex;
  // Walks the table's view, `column` (a copy of the column node) evaluated on each record, handing
  // `take` the record's physical number (0 for a remote table); false when `take` refused one.
  bool WalkView(const TEvalContext& context, std::unique_ptr<TExpToken>& column,
                const std::function<bool(int32_t place)>& take);
  bool Build(const TEvalContext& context);
  // The temporary index; false (nothing made) when the keys are not integers or the table is
  // remote.
  bool BuildIndex(const TEvalContext& context);
  bool WalkIndex(const std::function<bool()>& visit);
  // The key of record `row` in the scratch token.
  void LoadKey(size_t entry, TExpToken& token) const;
  // Visits the records of FFound (places in FRecords, or physical numbers), each in the table's
  // record buffer; one deleted since the map was built is passed over.
  bool VisitFound(const std::function<bool()>& visit);
  int Compare(const TExpToken& a, const TExpToken& b, uint32_t localeId);

  TSourceTable& FTable;
  const TExpToken& FColumn;
  std::unique_ptr<TExpToken> FValue;
  TState FState = TState::Empty;
  // Integers (and dates against dates) are compared as 64-bit numbers, as the engine does.
  bool FIntegers = false;
  // Whether the records are kept (FRecords, entries by their place there); else the entries hold
  // the records' physical numbers and a row reads them from the table.
  bool FCopies = false;
  size_t FRecordSize = 0;
  std::vector<uint8_t> FRecords;
  struct TEntry {
    int64_t Number = 0;  // the integer key
    uint32_t At = 0;     // else the key's bytes in FKeys
    uint32_t Length = 0;
    uint32_t Row = 0;  // the record's place in FRecords while they are kept, else its number
  };
  std::vector<TEntry> FEntries;
  std::vector<uint8_t> FKeys;
  std::vector<uint32_t> FNullRows;
  TResultMemoryShare FMemory;
  TResultMemoryShare FCopyMemory;  // the kept records'
  std::unique_ptr<TKeyIndex> FIndex;
  std::vector<uint32_t> FFound;            // the places of the records of the value asked for
  std::vector<std::vector<uint8_t>> FRun;  // a run of them read under one lock
  std::vector<bool> FLive;
  TExpToken FLeft;
  TExpToken FRight;
  TExpToken FResult;
};

// TProbeCache: the records that each key of a join step's index probe found (none, one or
// several, in the order the probe visited them), kept for one execution so that a key that comes
// again costs no key search, lock or read. A key's records are held from its second probe on: a
// step whose keys do not repeat (a driver's rows each with their own key) copies no record. A step
// whose view changes from row to row (a join filter) has none. The bytes come from the
// statement's walk budget, at most half of it so that the walk's other holders keep room; past
// that, keys not yet held are probed as before. Not thread-safe; owned by its TQueryLevel.
class TProbeCache {
 public:
  explicit TProbeCache(std::shared_ptr<TWalkMemory> memory) : FMemory(std::move(memory), 2) {}
  ~TProbeCache();
  TProbeCache(const TProbeCache&) = delete;
  TProbeCache& operator=(const TProbeCache&) = delete;

  // Visits the held records of `key`, each copied into `record`: what `visit` answered last
  // (true when none). Nothing when the key's records are not held: the caller probes, handing
  // each record it visits to Take, and calls Keep once the probe has visited them all (a probe
  // that stops early is forgotten at the next call).
  std::optional<bool> Replay(std::span<const uint8_t> key, std::vector<uint8_t>& record,
                             const std::function<bool()>& visit);
  void Take(std::span<const uint8_t> record);
  void Keep();
  // Gives the records and their memory back.
  void Clear();

 private:
  bool Reserve(size_t bytes);

  struct TEntry {
    size_t At = 0;  // the first record's offset in FRecords
    uint32_t Count = 0;
    bool Held = false;  // else only seen once
  };
  std::unordered_map<std::string, TEntry> FEntries;
  std::vector<uint8_t> FRecords;
  std::string FKey;  // the key looked up
  // The entry whose records are being collected (entries stay where they are as the map grows).
  TEntry* FPending = nullptr;
  size_t FStart = 0;
  uint32_t FCount = 0;
  bool FFull = false;
  size_t FRecordSize = 0;
  // Half of the bound, so that the walk's other holders keep room.
  TResultMemoryShare FMemory;
};

}  // namespace deziva
