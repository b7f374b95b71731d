#pragma once
// TQueryRun: what the canned path keeps for one query of a statement (its own SELECT or one of
// its IN sub-selects) between preparation and execution: the order its tables are walked in,
// the conditions each step of the walk checks, the result columns and the result table.
//
// The walk is a nested loop over Levels. A level that starts an outer group (the right side of a
// LEFT OUTER JOIN, or what stands left of a RIGHT OUTER JOIN once the tree is re-rooted at its
// right table) reads as a row of NULLs through the whole group when no record combination of the
// group meets the group's conditions.
//
// Owned by the statement; the condition nodes are borrowed from the query's trees.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/sql/data_query.h"
#include "engine/sql/source_table.h"
#include "engine/sql/walk_memory.h"

namespace deziva {

class TDataDirectory;
class TFilter;
class TJoinKeyMap;
class TProbeCache;

class TDataCursor;

// Makes the record with that physical number current in physical record order and reads it;
// false when it is gone. A cursor that stands on the record at an end of its view is moved off
// first, so that the bookmark never keeps the end's flags.
bool VisitRecordNumber(TDataCursor& cursor, int32_t number, std::vector<uint8_t>& record);

struct TFieldDesc;
struct TKeyLayout;

// A column node that reads field `number` of a result table (`source`, its TSourceTable).
std::unique_ptr<TExpToken> NewResultColumn(const TFieldDesc& field, int32_t number, TSourceTable& source);

// Whether a SELECT's rows must be made in a result table to be right: it groups or aggregates,
// removes duplicates or merges set partners.
bool NeedsResultTable(const TDataQuery& query);

struct TQueryLevel {
  TSourceTable* Table = nullptr;
  bool OuterStart = false;  // begins an outer group that ends at GroupEnd
  size_t GroupEnd = 0;
  bool Outer = false;  // inside some outer group
  // The conditions that hold once this level's record is read (ON parts and WHERE parts).
  std::vector<TExpToken*> Conditions;
  bool Matched = false;  // an outer group found a combination in this walk
  // Join filters of this level's cursor: "column op constant", the constant taken from the
  // rows of the earlier levels (Origin) before each walk of this level. They only narrow: the
  // conditions above still decide.
  struct TJoinFilter {
    TFilter* Filter = nullptr;
    const TExpToken* Outer = nullptr;  // the earlier levels' side of the comparison
    // A copy of Outer evaluated before each walk, made once per execution.
    std::shared_ptr<TExpToken> OuterValue;
  };
  std::vector<TJoinFilter> JoinFilters;
  // A unique index's key that the conditions fix (a one-table walk): the walk finds that key's
  // record in the cursor's index (the key's) instead of reading the view. KeyRecord is a record
  // of the table holding the key's values.
  bool KeyLookup = false;
  std::vector<uint8_t> KeyRecord;
  int32_t KeyFieldCount = 0;
  // The key lookup brings the cursor up to date with its table as it reads the key's record, under
  // the one read lock that the refresh takes.
  bool RefreshAtKey = false;
  // A range lookup: the conditions fix the first KeyFieldCount fields of an index (KeyRecord holds
  // their values) that they do not make unique, and the walk reads that key range of the cursor's
  // index (the range's) from its first key to its last, RangeKey holding the range's key over
  // RangeKeyLength bytes. Chosen only where that order gives the result that the walk of the
  // cursor's own index would give. RangeRows holds the records of one batch of the walk.
  bool RangeLookup = false;
  std::vector<uint8_t> RangeKey;
  size_t RangeKeyLength = 0;
  std::vector<std::vector<uint8_t>> RangeRows;
  // An equality of the leading field of one of this table's indexes (ProbeIndex) with the earlier
  // levels (ProbeValue, a copy of their side): each walk of the level reads that key's records
  // through the index, ProbeRecord holding the key, instead of the whole view. ProbeReady: the
  // key of this walk is set (a NULL or a value the key cannot hold walks the view).
  bool Probe = false;
  uint8_t ProbeIndex = 0;
  int32_t ProbeField = 0;
  std::shared_ptr<TExpToken> ProbeValue;
  std::vector<uint8_t> ProbeRecord;
  std::vector<uint8_t> ProbeKey;  // ProbeRecord's key in the probe's index, for one walk
  bool ProbeReady = false;
  // The probe's index's second field bounded by WHERE parts of this table ("field >= value" and
  // the like, ProbeLow and ProbeHigh holding the bounds in that field): each walk reads from the
  // key's first record at the lower bound to its last at the upper one.
  int32_t ProbeRangeField = 0;
  bool ProbeHasLow = false;
  bool ProbeHasHigh = false;
  std::vector<uint8_t> ProbeLow;
  std::vector<uint8_t> ProbeHigh;
  // The WHERE parts the bounds were taken from.
  std::vector<const TExpToken*> ProbeRangeParts;
  // What the probes of this execution found for each key, where the view is the same for every
  // walk (no join filter): a key that keeps coming is read from memory (TProbeCache).
  std::shared_ptr<TProbeCache> ProbeCache;
  // An equality of a column of this table with the earlier levels that no index of the table
  // answers: each walk reads the records of that value from a map of the table's view built once
  // per execution (TJoinKeyMap), instead of the whole view.
  std::shared_ptr<TJoinKeyMap> KeyMap;
  // A walk of the whole view reads its records in batches, each under one read lock (a SELECT's
  // driver, whose cursor's position nothing reads as its records are visited).
  bool BatchScan = false;
  // A level probing with a cache (its view the same for every walk) after a level that reads in
  // batches (a batch-reading driver, or a probe): the keys of a whole batch of the level before are
  // worked out before the batch is visited, and its probes are made in runs, each under one read
  // lock of this level's table, as many rows as the run's bytes allow (TBatchProbes); each row's
  // walk replays what its probe found, and the row that a run did not reach starts the next run.
  // Rows of the level before that come from no batch (a replay, one key's record) probe as they
  // come.
  bool BatchProbe = false;
  struct TBatchProbes {
    std::vector<std::vector<uint8_t>> Keys;     // each driver row's ProbeRecord
    std::vector<uint8_t> Ready;                 // whether row i's key could be put in ProbeRecord
    std::vector<std::vector<uint8_t>> Records;  // what the run's probes found, row after row
    // Row i's records (i from Base): Records[Start[i - Base], Start[i - Base + 1]).
    std::vector<size_t> Start;
    size_t Base = 0;        // the first row of the run
    size_t Covered = 0;     // the rows up to here are probed (a row's own probe too large for a run
                            // probes as it comes)
    size_t Count = 0;       // the rows of the driver's batch
    size_t Row = SIZE_MAX;  // the driver row being visited
  };
  TBatchProbes BatchProbes;
  // Set for an execution on the level before a BatchProbe: called with the count of a batch read,
  // once its lock is given up and before its rows are visited.
  std::function<void(size_t)> BeforeBatchVisit;
  // The driver: the activation of this execution's filters has just placed the cursor before the
  // view's first record, which its walk then reads without walking there again.
  bool PlacedAtBeginning = false;
};

// A table's join to the walk: the table it joins (Parent; nullptr for the driver), the kind
// (Cartesian, Inner or Left) and the conditions between them (borrowed from the query's trees).
// Mirrored: the join runs against the direction the conditions were written in, so the plan shows
// each comparison with its operands exchanged.
struct TJoinLink {
  TSourceTable* Parent = nullptr;
  TJoinKind Kind = TJoinKind::Cartesian;
  std::vector<TExpToken*> Parts;
  bool Mirrored = false;
  // Orders the tables joined to one parent: the walk reads them in this order.
  size_t Order = 0;
  // The join turned round: its comparisons read with their operands exchanged. The condition
  // nodes themselves stay as written, which the walk evaluates alike either way.
  void MirrorConditions() { Mirrored = !Mirrored; }
};
using TJoinTree = std::map<const TSourceTable*, TJoinLink>;

struct TResultColumn {
  std::string Name;
  TExpToken* Expression = nullptr;      // borrowed from the query, or owned by OwnedExpressions
  bool Hidden = false;                  // kept for the statement itself (aggregate parts, helpers)
  TSourceTable* PlainSource = nullptr;  // a plain column: the table it reads
  int32_t PlainField = 0;               // and the field's position there
  const TResultField* Field = nullptr;  // the select item it comes from (none for "*" and helpers)
  // Grouping (query_grouping.cpp): the aggregate it folds, its helper columns (AVG and STDDEV
  // counts, the STDDEV sum), whether it is such a helper, and whether it is evaluated on the
  // finished group row (an expression over aggregates).
  uint8_t Aggregate = 0;
  bool CountStar = false;
  int32_t CountColumn = -1;
  int32_t SumColumn = -1;
  bool Helper = false;
  bool PostAggregate = false;
};

struct TQueryRun {
  explicit TQueryRun(TDataQuery& query) : Query(query) {}
  TDataQuery& Query;
  std::vector<TQueryLevel> Levels;
  std::vector<TQueryLevel> DeclaredLevels;  // the order of the FROM clause, joins re-rooted
  // Conditions without columns (checked once before the first row) and those checked on the
  // whole joined row (they read a table of an outer group, or hold a sub-select).
  std::vector<TExpToken*> ConstantConditions;
  std::vector<TExpToken*> RowConditions;
  // Every conjunct of the WHERE and of the ON conditions, with the join kind it came from.
  struct TConjunct {
    TExpToken* Node = nullptr;
    // An outer join's ON part: the position in SourceTables of the table that starts the join's
    // outer group (the joined table of a LEFT join, the table re-rooted below the joined table of
    // a RIGHT join); else -1.
    int OuterTable = -1;
    // An ON part: the table whose join it conditions (for a RIGHT join the same as OuterTable).
    TSourceTable* JoinTable = nullptr;
  };
  std::vector<TConjunct> Conjuncts;
  // The join tree of the declared order (BuildJoinTree) and of this execution's order.
  TJoinTree DeclaredJoins;
  TJoinTree Joins;
  // An ON part that mixes tables in one of its operands (a condition of the table's own): the
  // order of the joins is then left as declared.
  bool OwnJoinConditions = false;
  // The order before the driver last tried (MakeSmallestDriver), for RestoreDriver.
  TJoinTree SavedJoins;
  std::vector<TQueryLevel> SavedLevels;
  // The conjuncts left for the walk at this execution: the tables each reads, and the outer
  // join's table whose ON condition it belongs to (nullptr for WHERE parts).
  struct TPlaced {
    TExpToken* Node = nullptr;
    std::set<TSourceTable*> Tables;
    TSourceTable* Owner = nullptr;
    // An inner join's ON part: inside an outer group it decides the group's match.
    bool OnPart = false;
  };
  std::vector<TPlaced> Pending;
  // The WHERE filters of one table placed on its cursor at this execution, activated together
  // once the walk's order is known. Ranged: they bound one indexed column only, so the table's
  // view counts Records from the index's keys without a bitmap, and a probe whose key range holds
  // every one of them checks them on each record it reads instead (no bitmap at all).
  struct TTableFilters {
    TSourceTable* Table = nullptr;
    std::vector<TFilter*> Filters;
    std::vector<TExpToken*> Conjuncts;
    bool Ranged = false;
    int32_t Records = 0;
  };
  std::vector<TTableFilters> TableFilters;
  // For the conjuncts that a key lookup took, by the type of their value: whether the conjunct
  // prepares to a filter and the level the cursor gives it (the cursor's indexes stay while the
  // statement has it open).
  struct TKeyedFilter {
    const TExpToken* Conjunct = nullptr;
    int32_t Type = 0;
    bool Filter = false;
    uint8_t Level = 0;
  };
  std::vector<TKeyedFilter> KeyedFilters;
  // This execution's refresh of its one table waits for the key lookup (ExecuteCanned).
  bool RefreshAtKey = false;
  std::vector<TResultColumn> Columns;
  std::vector<std::unique_ptr<TExpToken>> OwnedExpressions;
  // ORDER BY: result column indexes with their descending flags.
  std::vector<std::pair<size_t, bool>> OrderColumns;
  bool HasOuter = false;
  // The result table (not for a sub-select, which keeps its values in memory).
  std::unique_ptr<TSourceTable> Result;
  TDataDirectory* ResultDirectory = nullptr;
  bool KeepSourceRecordIDs = false;
  bool DeleteResult = false;  // a table of the private folder, which goes with the statement
  // SELECT ... INTO whose result needs helpers (hidden columns, grouping, DISTINCT or set
  // operations): the rows are made in a result table of the private folder and their shown
  // columns copied here at the end, so that the user's table never holds a helper column or index.
  std::unique_ptr<TSourceTable> Into;
  TDataDirectory* IntoDirectory = nullptr;
  // A sub-select's values of its first column, from its last execution, in the order of
  // CompareValues (NULLs left out), which a binary search probes.
  std::vector<std::unique_ptr<TExpToken>> Values;
  // Integer values (of IntegerType) as the walk gives them, which the sort makes into Values
  // without repeats; ValueRows: the values before repeats went (NULLs left out).
  std::vector<int64_t> IntegerValues;
  uint8_t IntegerType = 0;
  size_t ValueRows = 0;
  // How the IN predicate of the outer statement probes this sub-select's result (sub_query.cpp),
  // set again at every execution. Live: the result is the view of its one table's cursor under the
  // sub-select's filters, probed through one more filter on its column whose constant each use
  // refreshes from the outer row (the table's index answers it). Otherwise the sorted Values.
  struct TSubResult {
    const TExpToken* Predicate = nullptr;  // the outer statement's IN node
    bool Live = false;
    // The column is UPPER or LOWER of the table's column, as the tested value is of another: the
    // probe compares the table's column without regard to case (a case-insensitive index).
    bool CaseFolding = false;
    TDataCursor* Cursor = nullptr;
    TFilter* Filter = nullptr;  // made at the first use with a value
    bool Planned = false;       // the plan's "Sub-Query Execution" block is written
    int8_t HoldsNull = -1;      // whether the result holds a NULL (-1: not known yet)
  } Sub;
  bool IsSubQuery = false;
  // A sub-select whose values come from its result table (ReadResultValues).
  bool ValuesFromResult = false;
  // Grouping: the rows fold into group rows (GROUP BY, or one row of aggregates only), found
  // through the "GroupBy" index over GroupColumns; DISTINCT finds equal rows through the
  // "Distinct" index over the row digest. HAVING is bound to the result columns.
  bool Grouped = false;
  // Group rows of this walk folded in memory (StoreResultRow) while the statement's walk budget
  // (TWalkMemory) has room for them, in the order their groups came, found by their key in the
  // "GroupBy" index compared as that index compares keys; appended to the result once, in that
  // order, when the walk ends or the budget runs out (WriteHeldGroups), the rest then folding in
  // the result. Defined in query_grouping.cpp.
  class THeldGroups {
   public:
    THeldGroups() = default;
    THeldGroups(const THeldGroups&) = delete;
    THeldGroups& operator=(const THeldGroups&) = delete;
    ~THeldGroups() { Clear(); }
    // Keys compare as `layout` compares them (the first `keyLength` bytes); the rows' bytes come
    // from the statement's walk budget.
    void Start(const TKeyLayout& layout, size_t keyLength, std::shared_ptr<TWalkMemory> memory);
    // The held row of that key, or nullptr.
    std::vector<uint8_t>* Find(const std::string& key);
    // Holds a new group row; false (nothing held) when the budget has no room for it.
    bool Add(const std::string& key, std::span<const uint8_t> record);
    std::vector<std::vector<uint8_t>>& Rows() { return FRows; }
    size_t KeyLength() const { return FKeyLength; }
    // Drops the rows and gives their memory back to the budget.
    void Clear();

   private:
    struct TLess {
      const TKeyLayout* Layout = nullptr;
      bool operator()(const std::string& a, const std::string& b) const;
    };
    // Keys equal when their bytes are: an open-addressed table of row numbers + 1 (0 free) with
    // their hashes, over the keys laid end to end (all are KeyLength() bytes), so that a lookup
    // per input row touches two arrays and no nodes.
    struct TSlot {
      uint32_t Row = 0;
      uint32_t Hash = 0;
    };
    uint32_t Lookup(std::string_view key, uint32_t hash, size_t& slot) const;
    void Grow();
    std::vector<std::vector<uint8_t>> FRows;
    std::vector<TSlot> FSlots;
    std::string FKeys;
    std::map<std::string, uint32_t, TLess> FByLayout;  // text keys under a locale
    const TKeyLayout* FLayout = nullptr;
    bool FOrdered = false;
    size_t FKeyLength = 0;
    // The group found or added last: rows of one group often come together, and equal bytes are
    // the same group under either comparison.
    std::string FLastKey;
    uint32_t FLastRow = UINT32_MAX;
    TResultMemoryShare FMemory;
  } HeldGroups;
  std::string HeldKey;  // the key of the row being stored
  bool HoldGroups = false;
  bool OneGroupRow = false;
  bool Distinct = false;
  std::vector<size_t> GroupColumns;
  TExpToken* Having = nullptr;
  // One group row of a single COUNT(*), MIN or MAX that the driver's index (AggregateIndex)
  // answers without reading every row.
  bool AggregateByIndex = false;
  uint8_t AggregateIndex = 0;
  // Set operations: the partners' runs in order (each with its own result table).
  std::vector<TQueryRun*> Partners;
  // When set, each joined row goes here instead of into a result (UPDATE and DELETE over joins).
  std::function<void()> OnRow;
};

// The source tables a condition reads (an IN sub-select's own tables excluded), and whether it
// holds a sub-select.
void TablesOf(const TExpToken* node, std::set<TSourceTable*>& tables, bool& subSelect);
bool IsSubSelectPredicate(const TExpToken& node);
// "the <table> table (<correlation>)", as plan lines name a table.
std::string TableText(const TSourceTable& table);
// A comparison of two plain columns of different tables: the kind of condition that joins two
// tables; any other condition over several tables is a scan condition.
bool IsJoinExpression(const TExpToken& node);

// Puts the evaluated value into field `position` of a record of the cursor's table when the
// field's key compares as the value does (integers with integers, a date, time or timestamp with
// its own type) and the value converts exactly; false, the record unchanged, otherwise.
bool PutKeyValue(TDataCursor& cursor, int32_t position, const TExpToken& value, std::vector<uint8_t>& record);

// The type, size and scale of a result column computed by an expression.
void TypeFieldFromExpression(const TExpToken& node, TFieldDesc& field);

}  // namespace deziva
