/*
 * Answers the equality of a join step from memory or a temporary index, so that each earlier row
 * reads only the records with its value. Walk builds at its first call: Build sorts the keys of
 * the table's view, and where it refuses, BuildIndex tries a private table; if neither works, the
 * caller's own walk runs. Both ways fill FFound with the places that match, and VisitFound then
 * puts each record into the table's shared record buffer and calls the visitor. TProbeCache does
 * the like for index probes, holding what a repeated key found. Both charge their bytes to a
 * TResultMemoryShare, which draws on a common budget in steps, and Clear must run before a new
 * execution may build again.
 */
#include "engine/sql/join_key_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_prepare.h"
#include "engine/expr/operators.h"
#include "engine/sql/source_table.h"
#include "engine/sql/under_read_lock.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"

namespace deziva {

namespace {

// The budget is taken in steps of this many bytes, so that the shared counter is seldom touched.
constexpr int64_t ReserveStep = int64_t(64) << 10;
// The most bytes of records a map reads under one read lock.
constexpr size_t RunBytes = size_t(256) << 10;
// Bytes a key entry costs besides its record.
constexpr size_t EntryOverhead = 32;
// Bytes a held probe key costs besides its records (the map's node and bookkeeping).
constexpr size_t ProbeKeyOverhead = 64;

bool IsIntegerKey(uint8_t type) {
  return IsIntegerType(type);
}

}  // namespace

// Each type is read at its own width and sign and then widened: the bytes FF FF give -1 as
// ftSmallInt but 65535 as ftWord. The callers test IsNull first, as a NULL node has no number to
// read.
int64_t IntegerKeyValue(const TExpToken& node) {
  switch (node.DataType) {
    case ftSmallInt:
      return NodeValueAs<int16_t>(node);
    case ftWord:
      return NodeValueAs<uint16_t>(node);
    case ftInteger:
    case ftDate:
      return NodeValueAs<int32_t>(node);
    default:
      return NodeValueAs<int64_t>(node);
  }
}

namespace {

// A NaN is less than nothing and nothing is less than it, so Compare would call it equal to every
// key. Build therefore refuses a column that holds one, and Walk sends such a value to the table's
// own walk.
bool IsNaN(const TExpToken& node) {
  return node.DataType == ftFloat && !node.IsNull && std::isnan(NodeValueAs<double>(node));
}

}  // namespace

// The value expression is copied because each Walk evaluates it in place; the table and the column
// node are only referenced and must outlive the map. The two shares draw on one budget but are
// released apart, so the records can go while the keys stay.
TJoinKeyMap::TJoinKeyMap(TSourceTable& table, const TExpToken& column, const TExpToken& value,
                         std::shared_ptr<TWalkMemory> memory)
    : FTable(table), FColumn(column), FValue(CopyExpression(&value)), FMemory(memory), FCopyMemory(memory) {
  // Fixed for the life of the map: it chooses between sorting by number and sorting by Compare,
  // and BuildIndex works only when it is true.
  FIntegers = (IsIntegerKey(column.DataType) && IsIntegerKey(value.DataType)) ||
              (column.DataType == ftDate && value.DataType == ftDate);
}

TJoinKeyMap::~TJoinKeyMap() {
  Clear();
}

// Blobs, untyped NULLs and byte strings are turned away; two different types pass only when both
// are numeric.
bool TJoinKeyMap::Answers(const TExpToken& column, const TExpToken& value) {
  const uint8_t c = column.DataType, v = value.DataType;
  if (c == ftBlob || v == ftBlob || c == ftNull || v == ftNull) return false;
  if (c == v) return c != ftBytes && c != ftVarBytes;
  if (IsNumericType(c) && IsNumericType(v)) return true;
  return c == ftString && v == ftString;
}

// A table of the private folder: (IsKey: 0 for a NULL key, else 1; Key; Order: the record's place
// in the walk; Place: its physical number), its primary index on (IsKey, Key, Order). Dropped with
// the map's execution.
struct TJoinKeyMap::TKeyIndex {
  // These follow the order of the field list in Create, counted from 1; a change to one needs the
  // same change to the other.
  static constexpr int32_t IsKeyField = 1, KeyField = 2, OrderField = 3, PlaceField = 4;

  explicit TKeyIndex(TDataSession& session) : Session(session) {}
  // Cursor and Directory are each tested because Create may have thrown between making them. The
  // cursor is closed, its table deleted and the cursor destroyed before the directory it was
  // opened on is closed.
  ~TKeyIndex() {
    if (Cursor != nullptr) {
      try {
        if (Cursor->Active) Cursor->Close();
        Cursor->DeleteTable();
      } catch (const EDEZIVAEngineError&) {
        // Left behind in the private folder, it holds nothing of the database.
      }
      Cursor.reset();
    }
    if (Directory != nullptr) Session.CloseDirectory(Directory);
  }
  TKeyIndex(const TKeyIndex&) = delete;
  TKeyIndex& operator=(const TKeyIndex&) = delete;

  void Create() {
    Directory = &Session.OpenDirectory("", Session.GetPrivateDir(), false, false, false);
    const std::string name = Directory->GetTempTableName();
    Cursor = std::make_unique<TDataCursor>(*Directory);
    Cursor->SetTableName(name);
    Cursor->Exclusive = true;
    Cursor->QueryResult = true;
    Cursor->PrivateTable = true;
    TTableCreateRequest request;
    request.Overwrite = true;  // over the name claimed in the private folder
    TTableDefinition& definition = request.Definition;
    const std::pair<const char*, uint8_t> fields[] = {
        {"IsKey", ftInteger}, {"Key", ftLargeInt}, {"Order", ftInteger}, {"Place", ftInteger}};
    for (const auto& [fieldName, type] : fields) {
      TFieldDesc& field = definition.Fields.emplace_back();
      field.FieldNumber = int32_t(definition.Fields.size());
      field.Name = fieldName;
      field.FieldType = type;
    }
    TIndexDescriptor& primary = definition.Indexes[0];
    // Sets fields 1, 2 and 3 (IsKey, Key, Order) as the index's parts. Order differs in every row,
    // so the index can be unique although many rows share a key; Place is only carried along.
    for (int k = 0; k < 3; ++k) primary.SetFieldNumber(k, uint16_t(k + 1));
    primary.SetFlag(index_desc_offset::Unique, 1);
    // Worked out from the fields and the index, so both must be filled in before this.
    definition.IndexPageSize = IndexPageSizeForKeys(definition.Fields, definition.Indexes, 0);
    Cursor->CreateTable(request);
    Cursor->Open();
    Row.assign(Cursor->RecordSize(), 0);
    Key.assign(Cursor->RecordSize(), 0);
  }

  // Passes the value's raw bytes, so T must have the width of the declared field: int32_t for
  // ftInteger, int64_t for ftLargeInt. That is why the callers cast their constants.
  template <typename T>
  static void Put(TDataCursor& cursor, int32_t field, std::vector<uint8_t>& record, T value) {
    cursor.PutField(field, record,
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&value), sizeof value));
  }
  // The key's bytes (IsKey and Key) in `record`.
  std::span<const uint8_t> KeyBytes(const std::vector<uint8_t>& record) const {
    // One span from the start of IsKey through Key lets WalkIndex test both with a single byte
    // comparison; it relies on the two fields lying side by side in this order in the record.
    const TFieldDesc& isKey = Cursor->FieldDef(IsKeyField);
    const TFieldDesc& key = Cursor->FieldDef(KeyField);
    return std::span<const uint8_t>(record).subspan(
        isKey.RecordOffset, size_t(key.RecordOffset + key.PhysicalSize + 1 - isKey.RecordOffset));
  }

  TDataSession& Session;
  TDataDirectory* Directory = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
  // Row holds the row being appended in BuildIndex and later the row being read in WalkIndex; Key
  // holds the row searched for.
  std::vector<uint8_t> Row;
  std::vector<uint8_t> Key;
};

// Besides dropping the data this ends a refusal: the state goes back to Empty, so the next Walk
// tries to build again. FValue and FIntegers stay, since they belong to the condition and not to
// one execution.
void TJoinKeyMap::Clear() {
  FIndex.reset();
  FCopies = false;
  FFound = {};
  FRun = {};
  FLive = {};
  FRecords = {};
  FEntries = {};
  FKeys = {};
  FNullRows = {};
  FMemory.Release();
  FCopyMemory.Release();
  FState = TState::Empty;
}

void TJoinKeyMap::LoadKey(size_t entry, TExpToken& token) const {
  const TEntry& e = FEntries[entry];
  token.SetValueSize(int32_t(e.Length));
  std::memcpy(token.Value(), FKeys.data() + e.At, e.Length);
  // The scratch tokens are reused, so a longer key loaded before may have left bytes here; the
  // zero closes the shorter one off.
  if (int32_t(e.Length) < token.ValueCapacity()) token.Value()[e.Length] = 0;
}

// Makes a three-way answer from the engine's "less" alone, asked one way and then the other: for
// "b" against "a" the first is false and the second true, which gives 1. A NULL result counts as
// not less, and 0 means that neither side is less.
int TJoinKeyMap::Compare(const TExpToken& a, const TExpToken& b, uint32_t localeId) {
  const auto less = [&](const TExpToken& x, const TExpToken& y) {
    FResult.DataType = ftBoolean;
    FResult.IsNull = false;
    FResult.SetValueSize(2);
    std::memset(FResult.Value(), 0, 2);
    ApplyBinaryOperator(opLess, x, y, localeId, FResult);
    return !FResult.IsNull && NodeValueAs<uint16_t>(FResult) != 0;
  };
  return less(a, b) ? -1 : less(b, a) ? 1 : 0;
}

// Each record overwrites FTable.Record and the column's value, so `take` must copy what it wants
// to keep. The column goes out through the parameter because Build still needs its type after the
// walk.
bool TJoinKeyMap::WalkView(const TEvalContext& context, std::unique_ptr<TExpToken>& column,
                           const std::function<bool(int32_t place)>& take) {
  TDataCursor& cursor = *FTable.Cursor;
  // The column node reads the record buffer; a copy of it is evaluated, not the condition's own.
  column = CopyExpression(&FColumn);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(FTable.Record) == 0) {
    EvaluateExpression(*column, context);
    cursor.FreeAllBlobs(false);
    if (!take(cursor.IsRemote() ? 0 : cursor.GetPhysicalRecordNumber())) return false;
  }
  return true;
}

bool TJoinKeyMap::Build(const TEvalContext& context) {
  TDataCursor& cursor = *FTable.Cursor;
  std::vector<uint8_t>& record = FTable.Record;
  FRecordSize = record.size();
  const bool remote = cursor.IsRemote();
  // Records are kept while the budget holds them beside the keys; past that a local table's map
  // goes on with their places alone.
  FCopies = true;
  // The physical number of each kept record, indexed by its place in FRecords; filled for local
  // tables only, whose map may have to change over to numbers.
  std::vector<uint32_t> numbers;
  // Turns places among the copies into physical numbers: with numbers 12, 40, 7 an entry whose Row
  // is 2 gets 7. The NULL rows are held outside FEntries and need the same change, and both must
  // be done before `numbers` is emptied.
  const auto dropCopies = [&] {
    for (TEntry& entry : FEntries) entry.Row = numbers[entry.Row];
    for (uint32_t& row : FNullRows) row = numbers[row];
    FRecords = {};
    FCopyMemory.Release();
    numbers = {};
    FCopies = false;
  };
  uint32_t rows = 0;
  std::unique_ptr<TExpToken> column;
  const bool walked = WalkView(context, column, [&](int32_t number) {
    const bool kept = !FCopies || FCopyMemory.Reserve(FRecordSize);
    if (!kept && !remote) dropCopies();
    // The keys come first: the records give their room up to them.
    const size_t cost = EntryOverhead + (FIntegers ? 0 : size_t(std::max(column->Size, 0)));
    bool entered = FMemory.Reserve(cost);
    // The copies share the keys' budget, so giving them up may make the room that was just
    // refused; the reservation is tried once more.
    if (!entered && FCopies && !remote) {
      dropCopies();
      entered = FMemory.Reserve(cost);
    }
    // The map gives up on a NaN key, on more rows than 32 bits can number, on a local record
    // without a positive number, on a remote record that could not be copied (it cannot be fetched
    // again by place), and when even the key found no room.
    if (IsNaN(*column) || rows == UINT32_MAX || (!remote && number <= 0) || (remote && !kept) || !entered)
      return false;
    // Chosen after the steps above, since the copies may have been dropped for this very record.
    const uint32_t row = FCopies ? rows : uint32_t(number);
    ++rows;
    if (FCopies) {
      FRecords.insert(FRecords.end(), record.begin(), record.end());
      if (!remote) numbers.push_back(uint32_t(number));
    }
    // NULL keys stay out of FEntries, so that neither the sort nor the searches meet them; Walk
    // hands this list over whole for a NULL value.
    if (column->IsNull) {
      FNullRows.push_back(row);
      return true;
    }
    TEntry& entry = FEntries.emplace_back();
    entry.Row = row;
    if (FIntegers) {
      entry.Number = IntegerKeyValue(*column);
    } else {
      entry.At = uint32_t(FKeys.size());
      entry.Length = uint32_t(std::max(column->Size, 0));
      FKeys.insert(FKeys.end(), column->Value(), column->Value() + entry.Length);
    }
    return true;
  });
  // Clear sets the state to Empty, so Refused has to be set after it. BuildIndex may still move it
  // on to Indexed.
  if (!walked) {
    Clear();
    FState = TState::Refused;
    return false;
  }
  // Equal keys keep the order of the walk.
  if (FIntegers) {
    std::stable_sort(FEntries.begin(), FEntries.end(),
                     [](const TEntry& a, const TEntry& b) { return a.Number < b.Number; });
  } else {
    // LoadKey supplies only a key's bytes, so the scratch tokens take their type, subtype and
    // scale from the column here. Walk's binary search relies on FLeft keeping them.
    FLeft.DataType = FRight.DataType = column->DataType;
    FLeft.SubType = FRight.SubType = column->SubType;
    FLeft.Scale = FRight.Scale = column->Scale;
    FLeft.IsNull = FRight.IsNull = false;
    // Positions are sorted instead of the entries, because LoadKey finds a key through its index
    // in FEntries, which must not move meanwhile. Keys "b", "a", "b" give the order 1, 0, 2.
    std::vector<size_t> order(FEntries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      LoadKey(a, FLeft);
      LoadKey(b, FRight);
      return Compare(FLeft, FRight, context.LocaleId) < 0;
    });
    std::vector<TEntry> sorted;
    sorted.reserve(order.size());
    for (size_t i : order) sorted.push_back(FEntries[i]);
    FEntries = std::move(sorted);
  }
  FState = TState::Built;
  return true;
}

// Runs after Build has failed and cleared up, which leaves FCopies false: VisitFound then takes
// FFound as physical numbers and reads the records from the table. FRecordSize still holds what
// Build set, and sizes those reads.
bool TJoinKeyMap::BuildIndex(const TEvalContext& context) {
  TDataCursor& source = *FTable.Cursor;
  if (!FIntegers || source.IsRemote()) return false;
  FIndex = std::make_unique<TKeyIndex>(source.Session());
  TKeyIndex& index = *FIndex;
  index.Create();
  TDataCursor& cursor = *index.Cursor;
  int32_t order = 0;
  std::unique_ptr<TExpToken> column;
  const bool walked = WalkView(context, column, [&](int32_t place) {
    if (place <= 0 || order == INT32_MAX) return false;
    // WalkIndex compares stored rows with a search row byte by byte, so both start from zeroed
    // buffers.
    std::fill(index.Row.begin(), index.Row.end(), uint8_t(0));
    // A NULL key is stored as (0, 0) and a real zero as (1, 0), so the two never match each other.
    TKeyIndex::Put(cursor, TKeyIndex::IsKeyField, index.Row, int32_t(column->IsNull ? 0 : 1));
    TKeyIndex::Put(cursor, TKeyIndex::KeyField, index.Row,
                   column->IsNull ? int64_t(0) : IntegerKeyValue(*column));
    // Counts from 1 and grows with each row, so equal keys come back in the order of the walk and
    // no two rows share an index key, though the append skips the key checks.
    TKeyIndex::Put(cursor, TKeyIndex::OrderField, index.Row, ++order);
    TKeyIndex::Put(cursor, TKeyIndex::PlaceField, index.Row, place);
    cursor.AppendRecord(index.Row, {.Reposition = false, .SkipKeyChecks = true});
    return true;
  });
  if (!walked) {
    FIndex.reset();
    return false;
  }
  // The rows were appended without following them: the view takes them in.
  cursor.RefreshRangeAndFilters();
  // Index 0 is the primary one on (IsKey, Key, Order), which gives WalkIndex its rows in key
  // order.
  cursor.SetIndexNumber(0);
  FState = TState::Indexed;
  return true;
}

// With keys 5, 7, 7, 9 and the value 7, the search lands on the first 7, two places are gathered
// and the 9 ends the loop. The value 6 also lands on a 7, which differs at once, so nothing is
// visited and the result is true.
bool TJoinKeyMap::WalkIndex(const std::function<bool()>& visit) {
  TKeyIndex& index = *FIndex;
  TDataCursor& cursor = *index.Cursor;
  const TExpToken& value = *FValue;
  std::fill(index.Key.begin(), index.Key.end(), uint8_t(0));
  TKeyIndex::Put(cursor, TKeyIndex::IsKeyField, index.Key, int32_t(value.IsNull ? 0 : 1));
  TKeyIndex::Put(cursor, TKeyIndex::KeyField, index.Key, value.IsNull ? int64_t(0) : IntegerKeyValue(value));
  const std::span<const uint8_t> key = index.KeyBytes(index.Key);
  // The value's places in the walk's order, gathered before any is visited: the visit may not
  // move this index.
  FFound.clear();
  // The nearest key from the value on; the walk ends at the first other value.
  cursor.FindKey(false, index.Key, index.Row, 0, true, 2);
  bool got = cursor.HasCurrentKey();
  while (got) {
    const std::span<const uint8_t> found = index.KeyBytes(index.Row);
    if (!std::equal(found.begin(), found.end(), key.begin(), key.end())) break;
    int32_t place = 0;
    bool isNull = false;
    cursor.GetField(TKeyIndex::PlaceField, index.Row, isNull,
                    std::span<uint8_t>(reinterpret_cast<uint8_t*>(&place), sizeof place));
    FFound.push_back(uint32_t(place));
    got = cursor.GetNextRecord(index.Row) == 0;
  }
  return VisitFound(visit);
}

bool TJoinKeyMap::VisitFound(const std::function<bool()>& visit) {
  // The visits never come back to this step before the walk returns, so the list stays as it is.
  std::vector<uint8_t>& record = FTable.Record;
  if (FCopies) {
    // A place becomes an offset by multiplying, in size_t so that it cannot wrap at 32 bits: place
    // 3 of 200-byte records starts at byte 600.
    for (const uint32_t row : FFound) {
      std::memcpy(record.data(), FRecords.data() + size_t(row) * FRecordSize, FRecordSize);
      if (!visit()) return false;
    }
    return true;
  }
  // The records are read in runs, each under one read lock of the table as a walk reads them, and
  // visited once it is given up. A record deleted meanwhile is no longer in the view; one changed
  // meanwhile is judged by the step's conditions as it now stands.
  TDataCursor& cursor = *FTable.Cursor;
  // Records of 1000 bytes go 262 to a run (262144 / 1000); one larger than RunBytes still goes by
  // itself, so the loop always moves on.
  const size_t most = std::max<size_t>(1, RunBytes / std::max<size_t>(FRecordSize, 1));
  for (size_t start = 0; start < FFound.size(); start += most) {
    const size_t count = std::min(most, FFound.size() - start);
    // The buffers only grow and are reused, so they may hold records of an earlier run; FLive,
    // reset for each run, tells which ones were read now.
    if (FRun.size() < count) FRun.resize(count);
    FLive.assign(count, false);
    UnderReadLock(cursor, [&] {
      for (size_t i = 0; i < count; ++i)
        FLive[i] = cursor.CopyPhysicalRecord(int32_t(FFound[start + i]), FRun[i]);
    });
    for (size_t i = 0; i < count; ++i) {
      if (!FLive[i]) continue;
      std::copy_n(FRun[i].begin(), std::min(FRun[i].size(), record.size()), record.begin());
      if (!visit()) return false;
    }
  }
  return true;
}

bool TJoinKeyMap::Walk(const TEvalContext& context, const std::function<bool()>& visit,
                       const std::function<bool()>& walkTable) {
  // Build and BuildIndex set the state themselves when they succeed. Only Empty leads here, so a
  // refusal lasts until Clear and is not tried again for every row.
  if (FState == TState::Empty && !Build(context) && !BuildIndex(context)) FState = TState::Refused;
  if (FState == TState::Refused) return walkTable();
  TExpToken& value = *FValue;
  if (FState == TState::Indexed) {
    EvaluateExpression(value, context);
    return WalkIndex(visit);
  }
  EvaluateExpression(value, context);
  // Only this row goes to the table's walk; the map stays built for the next ones.
  if (IsNaN(value)) return walkTable();
  FFound.clear();
  if (value.IsNull) {
    FFound = FNullRows;
    return VisitFound(visit);
  }
  if (FIntegers) {
    const int64_t key = IntegerKeyValue(value);
    // Finds the first entry not below the key, and the loop takes the run of equals from there:
    // among 3, 7, 7, 9 the key 7 starts at position 1 and yields two rows.
    auto at = std::lower_bound(FEntries.begin(), FEntries.end(), key,
                               [](const TEntry& e, int64_t k) { return e.Number < k; });
    for (; at != FEntries.end() && at->Number == key; ++at) FFound.push_back(at->Row);
    return VisitFound(visit);
  }
  // The same lower bound, by the engine's comparison. For keys a, b, b, d and the value b, the
  // middles are 2, 1 and 0, which leaves low at 1; the loop below then takes entries 1 and 2 and
  // stops at d.
  size_t low = 0, high = FEntries.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    LoadKey(middle, FLeft);
    if (Compare(FLeft, value, context.LocaleId) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  for (; low < FEntries.size(); ++low) {
    LoadKey(low, FLeft);
    if (Compare(FLeft, value, context.LocaleId) != 0) break;
    FFound.push_back(FEntries[low].Row);
  }
  return VisitFound(visit);
}

// Subtracts from the limit instead of adding to FUsed, so a huge request cannot overflow the sum.
// With a limit of 100 and 90 used, 10 bytes are granted and 11 refused.
bool TWalkMemory::Reserve(int64_t bytes) {
  TDataEngine* engine = EngineInstance();
  if (engine == nullptr || bytes > engine->Settings().MaxResultMemorySize - FUsed) return false;
  FUsed += bytes;
  return true;
}

// A fresh share asked for 100 bytes takes 65536 from the budget, and later requests are met from
// that until it is used up; a request of 100000 takes just that many. A refusal changes neither
// counter.
bool TResultMemoryShare::Reserve(size_t bytes) {
  TDataEngine* engine = EngineInstance();
  if (engine == nullptr || FBudget == nullptr) return false;
  const int64_t used = FUsed + int64_t(bytes);
  if (used > FReserved) {
    const int64_t more = std::max(ReserveStep, used - FReserved);
    // The share's own ceiling, the whole limit divided by FPart, is tested first, so a request
    // above it never charges the common budget.
    if (FReserved + more > engine->Settings().MaxResultMemorySize / FPart || !FBudget->Reserve(more))
      return false;
    FReserved += more;
  }
  FUsed = used;
  return true;
}

// Gives back all that was taken in steps, not just what was used; the zeroed counters make a
// second call do nothing.
void TResultMemoryShare::Release() {
  if (FReserved > 0 && FBudget != nullptr) FBudget->Release(FReserved);
  FReserved = 0;
  FUsed = 0;
}

TProbeCache::~TProbeCache() {
  Clear();
}

// A key goes through three stages: the first call only notes it, the second makes it pending so
// that Take and Keep can gather its records, and later calls replay them. A key held with no
// records returns true without a visit.
std::optional<bool> TProbeCache::Replay(std::span<const uint8_t> key, std::vector<uint8_t>& record,
                                        const std::function<bool()>& visit) {
  // What an unfinished probe collected goes.
  if (FPending != nullptr) FRecords.resize(FStart);
  FPending = nullptr;
  FKey.assign(reinterpret_cast<const char*>(key.data()), key.size());
  auto found = FEntries.find(FKey);
  if (found == FEntries.end()) {
    if (!FFull && Reserve(key.size() + ProbeKeyOverhead)) FEntries.emplace(FKey, TEntry{});
    return std::nullopt;
  }
  TEntry& entry = found->second;
  if (!entry.Held) {
    // Once the cache is full no further key is gathered, but those already held are still
    // replayed.
    if (!FFull) {
      FPending = &entry;
      FStart = FRecords.size();
      FCount = 0;
    }
    return std::nullopt;
  }
  // The loop works from a copy of the entry and asks for FRecords.data() anew on each pass, so it
  // keeps no pointer across a visit.
  const TEntry held = entry;
  for (uint32_t i = 0; i < held.Count; ++i) {
    std::memcpy(record.data(), FRecords.data() + held.At + size_t(i) * FRecordSize, FRecordSize);
    if (!visit()) return false;
  }
  return true;
}

void TProbeCache::Take(std::span<const uint8_t> record) {
  if (FPending == nullptr) return;
  // The first record taken sets the size for the whole cache, as Replay finds records by a fixed
  // stride. One of another size drops the pending key's records, and that key stays unheld.
  if (FRecordSize == 0) FRecordSize = record.size();
  if (record.size() != FRecordSize || FCount == UINT32_MAX || !Reserve(record.size())) {
    FRecords.resize(FStart);
    FPending = nullptr;
    return;
  }
  FRecords.insert(FRecords.end(), record.begin(), record.end());
  ++FCount;
}

// Does nothing when Take has given the key up. A probe that found nothing is kept too, with a
// count of 0, so its key need not be searched again.
void TProbeCache::Keep() {
  if (FPending == nullptr) return;
  *FPending = TEntry{FStart, FCount, true};
  FPending = nullptr;
}

bool TProbeCache::Reserve(size_t bytes) {
  // Once the share is spent no further key is taken in this execution.
  if (FMemory.Reserve(bytes)) return true;
  FFull = true;
  return false;
}

// FPending points into FEntries and must not outlive it. Zeroing FRecordSize lets the next
// execution hold records of another size, and clearing FFull lets it take new keys.
void TProbeCache::Clear() {
  FEntries = {};
  FRecords = {};
  FPending = nullptr;
  FFull = false;
  FRecordSize = 0;
  FMemory.Release();
}

}  // namespace deziva
