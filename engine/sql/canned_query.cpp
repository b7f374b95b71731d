// The canned path of SELECT: the tables of a query walked as a nested loop in join order (FROM
// lists, INNER, LEFT and RIGHT OUTER JOIN), the WHERE split into single-table filters and
// per-row conditions, the join order chosen by the smallest driver, IN sub-selects run first,
// and the rows written into a result table whose primary index gives their order.

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "engine/cursor/btree.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/definitions.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_prepare.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/name_compare.h"
#include "engine/expr/operators.h"
#include "engine/expr/value_convert.h"
#include "engine/sql/join_key_map.h"
#include "engine/sql/query_run.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/under_read_lock.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/names.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

constexpr size_t MaxResultOrderColumns = 127;
constexpr uint16_t ResultRecordIDKeyField = 0xFFFF;
// Rows of a private result written before the rest go on in a transaction of the result table.
constexpr int32_t ResultTransactionRows = 256;
// The most bytes (records and their keys) an ordered private result holds back before it appends them.
constexpr size_t HeldRowBytes = size_t(16) << 20;

// Rows of an ordered private result held back and appended in the order of its primary index: the
// records then stand in the data file in the order they are read back (a block read serves many
// rows instead of one), and each key goes in next to the one before. Each row is numbered as it
// comes, with the RecordID the result would have given it, so its key, and with it the order of
// rows with equal ORDER BY values, is the same as when it was appended at once.
class THeldRows {
 public:
  explicit THeldRows(TDataCursor& cursor, int32_t lastRecordID)
      : FCursor(cursor),
        FRecordSize(cursor.RecordSize()),
        FKeySize(cursor.KeySize()),
        FLastID(lastRecordID),
        FLayout(cursor.KeyLayout()) {
    // Compared as the index's tree compares them.
    FLayout.Prepare();
  }

  // False once the numbers would wrap: the caller appends such rows itself.
  bool CanTake() const { return FLastID < INT32_MAX; }
  bool Full() const { return FRecords.size() + FKeys.size() >= HeldRowBytes; }
  bool Empty() const { return FRecords.empty(); }

  void Take(std::span<const uint8_t> record) {
    const size_t at = FRecords.size();
    FRecords.insert(FRecords.end(), record.begin(), record.begin() + std::ptrdiff_t(FRecordSize));
    const std::span<uint8_t> held(FRecords.data() + at, FRecordSize);
    TDataCursor::SetRecordID(held, ++FLastID);
    FKeys.resize(FKeys.size() + FKeySize);
    FCursor.BuildKey(held, std::span<uint8_t>(FKeys.data() + FKeys.size() - FKeySize, FKeySize));
  }

  // Hands every held record to `append` in key order, then forgets them.
  template <typename TAppend>
  void Release(TAppend&& append) {
    const size_t count = FRecords.size() / FRecordSize;
    const uint8_t* keys = FKeys.data();
    const size_t keySize = FKeySize;
    // Keys that compare as bytes sort by their first eight bytes first, held beside the row number.
    const bool prefixed = FLayout.Compare == TKeyCompare::Bytes && keySize >= 8;
    FOrder.resize(count);
    for (size_t i = 0; i < count; ++i) {
      uint64_t prefix = 0;
      if (prefixed) {
        std::memcpy(&prefix, keys + i * keySize, 8);
        prefix = __builtin_bswap64(prefix);
      }
      FOrder[i] = {prefix, uint32_t(i)};
    }
    // The keys end in distinct RecordIDs: no two are equal.
    std::sort(FOrder.begin(), FOrder.end(), [&](const TEntry& a, const TEntry& b) {
      if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
      return CompareKeys(FLayout, keys + a.Row * keySize, keys + b.Row * keySize, keySize) < 0;
    });
    const bool kept = FCursor.KeepRecordIDs;
    FCursor.KeepRecordIDs = true;
    struct TRestore {
      TDataCursor& Cursor;
      bool Kept;
      ~TRestore() { Cursor.KeepRecordIDs = Kept; }
    } restore{FCursor, kept};
    for (const TEntry& entry : FOrder)
      append(std::span<uint8_t>(FRecords.data() + size_t(entry.Row) * FRecordSize, FRecordSize));
    FRecords.clear();
    FKeys.clear();
  }

 private:
  TDataCursor& FCursor;
  size_t FRecordSize;
  size_t FKeySize;
  int32_t FLastID;
  TKeyLayout FLayout;
  std::vector<uint8_t> FRecords;
  std::vector<uint8_t> FKeys;
  struct TEntry {
    uint64_t Prefix = 0;
    uint32_t Row = 0;
  };
  std::vector<TEntry> FOrder;
};

bool IsTrue(const TExpToken& node) {
  if (node.IsNull || node.Size <= 0) return false;
  uint16_t truth = 0;
  std::memcpy(&truth, node.Value(), std::min<size_t>(sizeof truth, size_t(node.Size)));
  return truth != 0;
}

// The conjuncts of a condition: the operands of its top-level ANDs, left to right.
void SplitConjuncts(TExpToken* node, std::vector<TExpToken*>& out) {
  if (node == nullptr) return;
  if (node->Kind == nkBinary && node->Code == opAnd && node->Left && node->Right) {
    SplitConjuncts(node->Left.get(), out);
    SplitConjuncts(node->Right.get(), out);
    return;
  }
  out.push_back(node);
}

}  // namespace

bool IsSubSelectPredicate(const TExpToken& node) {
  return node.Kind == nkExtended && (node.Code == opInSelect || node.Code == opNotInSelect);
}

void TablesOf(const TExpToken* node, std::set<TSourceTable*>& tables, bool& subSelect) {
  if (node == nullptr) return;
  if (node->Kind == nkColumn && node->Source != nullptr)
    tables.insert(static_cast<TSourceTable*>(node->Source));
  TablesOf(node->Left.get(), tables, subSelect);
  TablesOf(node->Right.get(), tables, subSelect);
  if (IsSubSelectPredicate(*node)) {
    subSelect = true;
    TablesOf(node->GetArgument(0), tables, subSelect);
    return;
  }
  for (const auto& argument : node->Arguments) TablesOf(argument.get(), tables, subSelect);
}

namespace {

// Whether the expression reads a column of a table or holds a sub-select: TablesOf would find a
// table or a sub-select in it.
bool ReadsTableOrSubSelect(const TExpToken* node) {
  if (node == nullptr) return false;
  if ((node->Kind == nkColumn && node->Source != nullptr) || IsSubSelectPredicate(*node)) return true;
  if (ReadsTableOrSubSelect(node->Left.get()) || ReadsTableOrSubSelect(node->Right.get())) return true;
  for (const auto& argument : node->Arguments)
    if (ReadsTableOrSubSelect(argument.get())) return true;
  return false;
}

void BindToField(TExpToken& column, TSourceTable& table, int32_t position) {
  const TFieldDesc& field = table.Cursor->FieldDef(position);
  column.Source = &table;
  column.FieldNumber = int16_t(position);
  column.DataType = field.FieldType;
  column.SubType = field.SubType;
  column.Scale = field.Decimals;
  column.SetValueSize(field.FieldType == ftBlob ? FieldTypeValueSize(ftBlob, field.SubType)
                                                : int32_t(field.PhysicalSize));
}

}  // namespace

std::string TableText(const TSourceTable& table) {
  return "the " + table.TableName + " table (" + table.CorrelationName + ")";
}

bool IsJoinExpression(const TExpToken& node) {
  return node.Kind == nkBinary && node.Code >= opEqual && node.Code <= opLessOrEqual && node.Left &&
         node.Right && node.Left->Kind == nkColumn && node.Right->Kind == nkColumn &&
         node.Left->Source != node.Right->Source;
}

namespace {

// A key of a unique index that the WHERE of a one-table walk fixes field by field with
// "column = value": the walk finds that key's record through the index instead of filtering the
// whole table for it. The key's record is the only one those conjuncts can accept, and they
// check it as any other condition does, so they are not placed as filters.
struct TKeyLookup {
  uint8_t Index = 0;
  int32_t FieldCount = 0;
  // A range lookup: the fields fix the start of the index's keys, not one key.
  bool Range = false;
  std::vector<uint8_t> Record;  // a record of the table holding the key's values
  // Each conjunct with the type of its value (DataType, SubType above it), -1 when the value is
  // not a constant or parameter. A few at most, as the index has fields: kept in a vector.
  struct TConjuncts {
    std::vector<std::pair<const TExpToken*, int32_t>> Entries;
    bool empty() const { return Entries.empty(); }
    size_t size() const { return Entries.size(); }
    void clear() { Entries.clear(); }
    const std::pair<const TExpToken*, int32_t>* find(const TExpToken* node) const {
      for (const auto& entry : Entries)
        if (entry.first == node) return &entry;
      return nullptr;
    }
    void emplace(const TExpToken* node, int32_t type) {
      if (find(node) == nullptr) Entries.emplace_back(node, type);
    }
  } Conjuncts;
};

}  // namespace

bool PutKeyValue(TDataCursor& cursor, int32_t position, const TExpToken& value,
                 std::vector<uint8_t>& record) {
  const TFieldDesc& def = cursor.FieldDef(position);
  const auto integer = [](uint8_t t) {
    return t == ftSmallInt || t == ftInteger || t == ftWord || t == ftLargeInt;
  };
  // Integers, dates and times: their equality in conditions is the equality of their keys.
  const bool comparable = integer(def.FieldType) ? integer(value.DataType)
                                                 : (def.FieldType == ftDate || def.FieldType == ftTime ||
                                                    def.FieldType == ftTimeStamp) &&
                                                       value.DataType == def.FieldType;
  if (value.IsNull || value.DataType == ftNull || value.IsLargeValue() || !comparable) return false;
  std::vector<uint8_t> buffer(size_t(std::max<int32_t>({value.Size, int32_t(def.PhysicalSize), 8})), 0);
  std::memcpy(buffer.data(), value.Value(), size_t(std::max<int32_t>(value.Size, 0)));
  const TValueShape valueShape{value.DataType, value.Size, value.Scale};
  const TValueShape keyShape{def.FieldType, int32_t(def.PhysicalSize), def.Decimals};
  if (!ConvertFieldValue(buffer, valueShape, keyShape)) return false;
  // A store keeps an integer's low bits; a key must hold the value itself, else 70000 would find
  // the smallint 4464. A value of the key's own type needs no check back.
  if (value.DataType != def.FieldType) {
    std::vector<uint8_t> back(buffer);
    if (!ConvertFieldValue(back, keyShape, valueShape) ||
        std::memcmp(back.data(), value.Value(), size_t(std::max<int32_t>(value.Size, 0))) != 0)
      return false;
  }
  cursor.PutField(position, record, std::span<const uint8_t>(buffer.data(), def.PhysicalSize));
  return true;
}

namespace {

// A field of the one table that a conjunct "column = value" fixes: the column's position, the
// value's node and the conjunct.
struct TFixedField {
  int32_t Position = 0;
  TExpToken* Value = nullptr;
  const TExpToken* Conjunct = nullptr;
};
// By the table's field number, the first conjunct of each; a few at most, so kept in a vector.
using TFixedFields = std::vector<std::pair<uint16_t, TFixedField>>;

const TFixedField* FixedOf(const TFixedFields& fixed, uint16_t number) {
  for (const auto& entry : fixed)
    if (entry.first == number) return &entry.second;
  return nullptr;
}

TFixedFields FixedFieldsOf(const TQueryRun& run, const TSourceTable& table) {
  const TDataCursor& cursor = *table.Cursor;
  TFixedFields fixed;
  for (const TQueryRun::TConjunct& conjunct : run.Conjuncts) {
    TExpToken* node = conjunct.Node;
    if (conjunct.OuterTable >= 0 || node->Kind != nkBinary || node->Code != opEqual || !node->Left ||
        !node->Right)
      continue;
    for (const bool columnLeft : {true, false}) {
      const TExpToken& column = columnLeft ? *node->Left : *node->Right;
      TExpToken* value = columnLeft ? node->Right.get() : node->Left.get();
      if (column.Kind != nkColumn || column.Source != &table) continue;
      if (ReadsTableOrSubSelect(value)) continue;
      const TFieldDesc& field = cursor.TableFieldDef(column.FieldNumber);
      if (FixedOf(fixed, uint16_t(field.FieldNumber)) == nullptr)
        fixed.emplace_back(uint16_t(field.FieldNumber), TFixedField{column.FieldNumber, value, node});
      break;
    }
  }
  return fixed;
}

// The fixed fields of an index's first key fields, in key order; empty when its first field is
// not fixed. `all`: every key field must be fixed, else the leading fixed ones are taken.
std::vector<const TFixedField*> IndexFixedFields(const TIndexDescriptor& desc, const TFixedFields& fixed,
                                                 bool all) {
  std::vector<const TFixedField*> fields;
  for (int k = 0; k < MaxIndexFields; ++k) {
    const uint16_t number = desc.GetFieldNumber(k);
    if (number == 0) break;
    const TFixedField* found = FixedOf(fixed, number);
    if (found == nullptr) {
      if (all) fields.clear();
      break;
    }
    fields.push_back(found);
  }
  return fields;
}

// The values of the fields into a record of the table (lookup.Record) and their conjuncts into
// lookup.Conjuncts; false, with no conjunct kept, when a value is NULL or does not convert exactly
// to its field's type.
bool TakeKeyValues(TDataCursor& cursor, const std::vector<const TFixedField*>& fields,
                   const TEvalContext& context, TKeyLookup& lookup) {
  lookup.Record.assign(cursor.RecordSize(), 0);
  for (const TFixedField* field : fields) {
    TExpToken& value = *field->Value;
    EvaluateExpression(value, context);
    if (!PutKeyValue(cursor, field->Position, value, lookup.Record)) {
      lookup.Conjuncts.clear();
      return false;
    }
    lookup.Conjuncts.emplace(field->Conjunct, value.Kind == nkConstant
                                                  ? int32_t(value.DataType) | int32_t(value.SubType) << 8
                                                  : -1);
  }
  return true;
}

// The first unique index whose every field a conjunct of the WHERE fixes to a value that is not
// NULL and converts exactly to the field's type. Not for outer joins, joins or an aggregate the
// driver's index answers, whose walks read more than the conditions' rows.
bool FindKeyLookup(const TQueryRun& run, const TEvalContext& context, TKeyLookup& lookup) {
  if (run.Levels.size() != 1 || run.HasOuter || run.AggregateByIndex) return false;
  TSourceTable& table = *run.Levels.front().Table;
  TDataCursor& cursor = *table.Cursor;
  const TFixedFields fixed = FixedFieldsOf(run, table);
  if (fixed.empty()) return false;
  for (int slot = 0; slot <= cursor.SecondaryIndexCount(); ++slot) {
    const TIndexDescriptor& desc = cursor.IndexDescAt(slot);
    if (desc.GetFlag(index_desc_offset::Unique) == 0) continue;
    const std::vector<const TFixedField*> fields = IndexFixedFields(desc, fixed, true);
    if (fields.empty()) continue;
    if (!TakeKeyValues(cursor, fields, context, lookup)) return false;
    lookup.Index = uint8_t(slot);
    lookup.FieldCount = int32_t(fields.size());
    return true;
  }
  return false;
}

// The type of the table's field with that number; 0 when there is none.
uint8_t FieldTypeOfNumber(const TDataCursor& cursor, uint16_t number) {
  for (int32_t i = 1; i <= cursor.FieldCount(); ++i)
    if (cursor.TableFieldDef(i).FieldNumber == number) return cursor.TableFieldDef(i).FieldType;
  return 0;
}

// Whether the rows of a range of index `slot`, read in its order, give the result that the walk of
// the cursor's unique index `walkIndex` gives: the range's fields after its first `fixedCount`
// must order as that index does, wherever the order in which rows come shows in the result. Rows
// that fold into groups (a sum of floats depends on its order), collapse as duplicates, merge
// with set partners or stop at a count must come in that index's order itself (its fields follow
// the fixed ones). A plain result ordered by ORDER BY takes the rows of equal ORDER BY values in
// the order they come: the range's next fields are then the ORDER BY's own (in its directions;
// no text, whose key may differ from the result's in case), then that index's. A result that
// keeps its source's RecordIDs, or whose key holds every field of the primary index, is in its
// own order however the rows come.
bool RangeKeepsRowOrder(const TQueryRun& run, const TDataCursor& cursor, int slot, int fixedCount,
                        uint8_t walkIndex) {
  if (walkIndex == PhysicalOrderIndex || int(walkIndex) > cursor.SecondaryIndexCount()) return false;
  const TIndexDescriptor& walk = cursor.IndexDescAt(walkIndex);
  if (walkIndex != 0 && !walk.GetUnique()) return false;
  const TIndexDescriptor& range = cursor.IndexDescAt(slot);
  const TSourceTable* driver = run.Levels.front().Table;
  const TDataQuery& query = run.Query;
  const bool ownOrder = run.Grouped || run.Distinct || !run.Partners.empty() || !query.SetPartners.empty() ||
                        query.MaxRowCount >= 0 || (query.TopCount >= 0 && run.OrderColumns.empty());
  int k = fixedCount;
  const auto descendingAt = [](const TIndexDescriptor& desc, int i) {
    return desc.GetFlag(index_desc_offset::FieldDescending + size_t(i)) != 0;
  };
  // The ORDER BY's fields that the range's order follows: equal among the rows it leaves in the
  // order they come.
  std::vector<uint16_t> ordered;
  if (!ownOrder) {
    if (run.KeepSourceRecordIDs) return true;
    if (run.OrderColumns.empty() && walkIndex == 0) {
      bool shown = walk.GetFieldNumber(0) != 0;
      for (int w = 0; w < MaxIndexFields && walk.GetFieldNumber(w) != 0 && shown; ++w) {
        shown = false;
        for (const TResultColumn& column : run.Columns)
          shown = shown || (column.PlainSource == driver && column.PlainField > 0 &&
                            cursor.TableFieldDef(column.PlainField).FieldNumber == walk.GetFieldNumber(w));
      }
      if (shown) return true;
    }
    for (const auto& [at, descending] : run.OrderColumns) {
      const TResultColumn& column = run.Columns[at];
      if (column.PlainSource != driver || column.PlainField <= 0 || k >= MaxIndexFields) return false;
      const TFieldDesc& field = cursor.TableFieldDef(column.PlainField);
      if (field.FieldType == ftString || field.FieldType == ftBlob ||
          range.GetFieldNumber(k) != uint16_t(field.FieldNumber) || descendingAt(range, k) != descending)
        return false;
      ordered.push_back(uint16_t(field.FieldNumber));
      ++k;
    }
  }
  // Then the walk index's fields but those: they order the rows that all fields before leave equal.
  bool text = false;
  int w = 0;
  for (; w < MaxIndexFields && walk.GetFieldNumber(w) != 0; ++w) {
    const uint16_t number = walk.GetFieldNumber(w);
    if (std::find(ordered.begin(), ordered.end(), number) != ordered.end()) continue;
    // A non-unique index's keys end in the RecordID, ascending: past its own fields it orders
    // the rows as a walk by RecordID does.
    if (number == RecordIDKeyField && !descendingAt(walk, w) && !range.GetUnique() &&
        range.GetFlag(index_desc_offset::Descending) == 0 && k >= int(range.GetFieldCount())) {
      ++k;
      continue;
    }
    if (k >= MaxIndexFields || range.GetFieldNumber(k) != number ||
        descendingAt(range, k) != descendingAt(walk, w))
      return false;
    text = text || FieldTypeOfNumber(cursor, number) == ftString;
    ++k;
  }
  return w > 0 && (!text || range.GetFlag(index_desc_offset::CaseInsensitive) ==
                                walk.GetFlag(index_desc_offset::CaseInsensitive));
}

// Failing a key lookup, the first index whose leading fields conjuncts of the WHERE fix (as for a
// key lookup) and whose range of those keys gives the rows in an order that keeps the result
// (RangeKeepsRowOrder). For the statement's own SELECT, UPDATE or DELETE only: a sub-select that
// probes its table's view, set partners and the source of an INSERT keep their walk.
bool FindRangeLookup(const TQueryRun& run, const TEvalContext& context, bool ownSelect, uint8_t walkIndex,
                     TKeyLookup& lookup) {
  if (!ownSelect || run.Levels.size() != 1 || run.HasOuter || run.AggregateByIndex) return false;
  TSourceTable& table = *run.Levels.front().Table;
  TDataCursor& cursor = *table.Cursor;
  if (cursor.IsRemote()) return false;
  const TFixedFields fixed = FixedFieldsOf(run, table);
  if (fixed.empty()) return false;
  for (int slot = 0; slot <= cursor.SecondaryIndexCount(); ++slot) {
    const std::vector<const TFixedField*> fields = IndexFixedFields(cursor.IndexDescAt(slot), fixed, false);
    if (fields.empty() || !RangeKeepsRowOrder(run, cursor, slot, int(fields.size()), walkIndex)) continue;
    if (!TakeKeyValues(cursor, fields, context, lookup)) return false;
    lookup.Index = uint8_t(slot);
    lookup.FieldCount = int32_t(fields.size());
    lookup.Range = true;
    return true;
  }
  return false;
}

// The INTO table, made by the preparation, is opened shared: the statements after this one in a
// script read it (an UPDATE joined with it, say) while this statement keeps it for its next runs.
void OpenIntoTable(TDataCursor& cursor) {
  cursor.Exclusive = false;
  cursor.Open();
}

// A result table before an execution's rows: a private one is emptied; a shared INTO table loses
// its rows one by one, as emptying needs the table alone.
void ClearResultRows(TDataCursor& cursor) {
  if (cursor.Exclusive) {
    cursor.EmptyTable();
    return;
  }
  cursor.Refresh();
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  for (;;) {
    cursor.SetToBegin();
    if (cursor.GetNextRecord(record) != 0) break;
    cursor.DeleteRecord(record);
  }
}

}  // namespace

void TypeFieldFromExpression(const TExpToken& node, TFieldDesc& field) {
  field.FieldType = node.DataType == ftNull ? ftString : node.DataType;
  field.SubType = node.SubType;
  // An empty string or bytes value (the constant '') makes a column of the widest select size.
  if (field.FieldType == ftString)
    field.Size = uint16_t(node.Size <= 1 ? 512 : std::clamp<int32_t>(node.Size - 1, 1, 8192));
  if (field.FieldType == ftBytes || field.FieldType == ftVarBytes)
    field.Size = uint16_t(node.Size <= 0 ? 512 : std::clamp<int32_t>(node.Size, 1, 8192));
  if (field.FieldType == ftBcd) field.Decimals = node.Scale;
}

const TDataQuery* TQueryStatement::InsertSource() {
  if (FKind != TStatementKind::Insert || Query().SubQueries.empty()) return nullptr;
  return Query().SubQueries.front().get();
}

TQueryRun* TQueryStatement::RunOf(const TDataQuery* query) const {
  for (const auto& run : FRuns)
    if (&run->Query == query) return run.get();
  return nullptr;
}

// ---- preparation

void TQueryStatement::VerifyQuery(TDataQuery& query) {
  const TBindingScope binding(*this, query);
  for (const auto& field : query.ResultFields) {
    TExpToken& node = *field->Expression;
    if (node.Kind == nkColumn && node.ColumnName == "*") {
      if (node.TableName.empty()) continue;
      bool known = false;
      for (const auto& table : query.SourceTables)
        known = known || SameNameNoCase(node.TableName, table->CorrelationName);
      if (!known) Verifier().RaiseExpectedKind(node, kfColumn);
      continue;
    }
    Verifier().Verify(node, true, false);
  }
  for (const auto& join : query.JoinExpressions)
    if (join->Condition) Verifier().VerifyCondition(*join->Condition);
  if (query.Where) Verifier().VerifyCondition(*query.Where);
}

bool NeedsResultTable(const TDataQuery& query) {
  if (!query.SetPartners.empty() || query.Grouped || !query.GroupByFields.empty() || query.HavingGiven ||
      query.HasAggregateColumns || query.HasPostAggregates || query.Distinct)
    return true;
  for (const auto& field : query.ResultFields)
    if (field->AggregateKind != akNone) return true;
  return false;
}

std::unique_ptr<TExpToken> NewResultColumn(const TFieldDesc& field, int32_t number, TSourceTable& source) {
  auto column = std::make_unique<TExpToken>();
  column->Kind = nkColumn;
  column->ColumnName = field.Name;
  column->Text = field.Name;
  column->Source = &source;
  column->FieldNumber = int16_t(number);
  column->DataType = field.FieldType;
  column->SubType = field.SubType;
  column->Scale = field.Decimals;
  column->SetValueSize(field.FieldType == ftBlob ? FieldTypeValueSize(ftBlob, field.SubType)
                                                 : int32_t(field.PhysicalSize));
  return column;
}

// The parser gives a SELECT, UPDATE or DELETE only IN sub-selects, none with INTO.
void TQueryStatement::PrepareSubQueries(TDataQuery& query) {
  // DISTINCT changes nothing an IN asks of its sub-select: it is allowed and ignored there.
  for (const auto& sub : query.SubQueries) PrepareCanned(*sub);
}

void TQueryStatement::PrepareCanned(TDataQuery& query) {
  PrepareSubQueries(query);
  FRuns.push_back(std::make_unique<TQueryRun>(query));
  TQueryRun& run = *FRuns.back();
  // An IN sub-select keeps its values in memory; the statement's own SELECT, its set-operation
  // partners and the source of an INSERT fill a result table. A sub-select that groups, removes
  // duplicates, merges partners, keeps its first rows (TOP: of its ORDER BY, or of the ascending
  // order on its column that an IN gives it without one) or reads @@IDENTITY needs one too: its
  // values are read from it once it is made.
  const bool inSelect = query.SubQueryKind == sqInSelect && query.SetOperation == 0;
  run.ValuesFromResult = inSelect && (NeedsResultTable(query) || query.TopCount >= 0 || query.SelectIdentity);
  run.IsSubQuery = inSelect && !run.ValuesFromResult;

  if (query.SelectIdentity) {
    auto identity = std::make_unique<TExpToken>();
    identity->Kind = nkConstant;
    identity->SetIntegerValue(0);
    run.Columns.push_back({"Identity", identity.get(), false, nullptr, 0});
    run.OwnedExpressions.push_back(std::move(identity));
    BuildResultSet(run);
    return;
  }
  for (const auto& table : query.SourceTables)
    if (!table->Cursor) OpenSourceTable(*table, false);
  VerifyQuery(query);
  CheckSelectList(query);

  // The result columns: "*" and "t.*" stand for the fields of every (or that) table in FROM order.
  for (const auto& field : query.ResultFields) {
    TExpToken& node = *field->Expression;
    if (node.Kind == nkColumn && node.ColumnName == "*") {
      for (const auto& table : query.SourceTables) {
        if (!node.TableName.empty() && !SameNameNoCase(node.TableName, table->CorrelationName)) continue;
        TDataCursor& cursor = *table->Cursor;
        for (int32_t i = 1; i <= cursor.FieldCount(); ++i) {
          auto column = std::make_unique<TExpToken>();
          column->Kind = nkColumn;
          column->ColumnName = cursor.FieldDef(i).Name;
          column->TableName = table->CorrelationName;
          column->Text = column->ColumnName;
          BindToField(*column, *table, i);
          run.Columns.push_back({column->ColumnName, column.get(), false, table.get(), i});
          run.OwnedExpressions.push_back(std::move(column));
        }
      }
      continue;
    }
    TResultColumn column;
    column.Name = ResultColumnName(*field);
    column.Expression = &node;
    column.Field = field.get();
    if (node.Kind == nkColumn && node.Source != nullptr) {
      column.PlainSource = static_cast<TSourceTable*>(node.Source);
      column.PlainField = node.FieldNumber;
    }
    run.Columns.push_back(std::move(column));
  }
  TDataQuery::TUniqueNames names;
  for (auto& column : run.Columns) column.Name = names.Unique(std::move(column.Name));

  if (!run.IsSubQuery) PrepareGrouping(run);

  // ORDER BY: a result column by number or by name (FindResultColumn); nothing outside the result.
  // An IN sub-select read in memory is checked alike; its order is not kept, as nothing of it
  // depends on the order without TOP.
  CheckOrderByCount(query);
  if (!run.IsSubQuery && query.OrderByFields.size() > MaxResultOrderColumns)
    RaiseExecutionError("Maximum number of ORDER BY columns is " + std::to_string(MaxResultOrderColumns));
  for (const auto& item : query.OrderByFields) {
    size_t found = run.Columns.size();
    if (item->ColumnNumber > 0) {
      found = ShownColumn(run.Columns, item->ColumnNumber);
      if (found == run.Columns.size()) {
        if (item->Expression) Verifier().RaiseExpected(*item->Expression, "column number");
        RaiseExecutionError("Invalid ORDER BY column number");
      }
      CheckOrderByColumn(run, found, *item, true);
    } else {
      const TExpToken& node = *item->Expression;  // the parser gives every item one
      if (node.Kind == nkColumn) found = FindResultColumn(run.Columns, true, node);
      if (found == run.Columns.size()) Verifier().RaiseExpected(node, "column name");
      CheckOrderByColumn(run, found, *item, false);
    }
    if (!run.IsSubQuery) run.OrderColumns.emplace_back(found, item->Descending);
  }

  std::map<const TJoinExpression*, TSourceTable*> groupStarts;
  ResolveRightOuterJoins(run, groupStarts);

  // An ON condition joins its table to one before it (its parent, the latest other table it
  // reads) and reads no table after it.
  for (const auto& join : query.JoinExpressions) {
    if (!join->Condition || join->Table == nullptr) continue;
    auto position = [&](const TSourceTable* table) {
      for (size_t i = 0; i < query.SourceTables.size(); ++i)
        if (query.SourceTables[i].get() == table) return i;
      return query.SourceTables.size();
    };
    std::set<TSourceTable*> tables;
    bool subSelect = false;
    TablesOf(join->Condition.get(), tables, subSelect);
    const TSourceTable* parent = nullptr;
    for (TSourceTable* table : tables)
      if (table != join->Table && (parent == nullptr || position(table) > position(parent))) parent = table;
    if (parent == nullptr)
      Verifier().RaiseErrorAtToken(*join->Condition, "JOIN clause expression for table " +
                                                         join->Table->CorrelationName + " is invalid");
    if (position(parent) > position(join->Table))
      Verifier().RaiseErrorAtToken(*join->Condition, "Table correlation name " + parent->CorrelationName +
                                                         " in JOIN clause expression is invalid");
  }

  // The conjuncts: the WHERE's, an inner join's ON parts (they act as WHERE parts) and an outer
  // join's ON parts, which stay with the join's group.
  std::vector<TExpToken*> parts;
  SplitConjuncts(query.Where.get(), parts);
  for (TExpToken* part : parts) run.Conjuncts.push_back({part, -1});
  for (const auto& join : query.JoinExpressions) {
    parts.clear();
    SplitConjuncts(join->Condition.get(), parts);
    int owner = -1;
    TSourceTable* joined = join->Table;
    if (join->JoinKind != TJoinKind::Inner) {
      const auto start = groupStarts.find(join.get());
      if (start != groupStarts.end()) joined = start->second;
      for (size_t i = 0; i < query.SourceTables.size(); ++i)
        if (query.SourceTables[i].get() == joined) owner = int(i);
    }
    for (TExpToken* part : parts) run.Conjuncts.push_back({part, owner, joined});
  }

  run.DeclaredLevels = run.Levels;
  BuildJoinTree(run);
  if (!run.IsSubQuery && query.Kind == TStatementKind::Select) {
    ChooseAggregateIndex(run);
    PrepareSetOperations(run);
    BuildResultSet(run);
  }
}

// The walk's levels in FROM order: a LEFT OUTER JOIN makes its table an outer group of one; a
// RIGHT OUTER JOIN re-roots the walk at its table and puts everything before it into one outer
// group (groupStarts: the table that starts the group each RIGHT join's condition decides).
void TQueryStatement::ResolveRightOuterJoins(TQueryRun& run,
                                             std::map<const TJoinExpression*, TSourceTable*>& groupStarts) {
  TDataQuery& query = run.Query;
  std::vector<TQueryLevel>& levels = run.Levels;
  for (const auto& table : query.SourceTables) {
    const TJoinExpression* join = nullptr;
    for (const auto& j : query.JoinExpressions)
      if (j->Table == table.get()) join = j.get();
    TQueryLevel level;
    level.Table = table.get();
    // UPDATE and DELETE walk their target first: a RIGHT OUTER JOIN would put another table there.
    if (join != nullptr && join->JoinKind == TJoinKind::Right && query.Kind != TStatementKind::Select)
      Verifier().RaiseError(join->Table->Line, join->Table->Column,
                            join->Table->TableName + " table cannot be the target of a RIGHT OUTER JOIN");
    if (join != nullptr && join->JoinKind == TJoinKind::Right && !levels.empty()) {
      // Re-rooted: the groups already there move one level on, inside the new group.
      for (TQueryLevel& l : levels) {
        l.Outer = true;
        if (l.OuterStart) l.GroupEnd += 1;
      }
      groupStarts[join] = levels.front().Table;
      const size_t end = levels.size();
      levels.insert(levels.begin(), level);
      levels[1].OuterStart = true;
      levels[1].GroupEnd = end;
      run.HasOuter = true;
      continue;
    }
    if (join != nullptr && join->JoinKind == TJoinKind::Left) {
      level.OuterStart = true;
      level.Outer = true;
      level.GroupEnd = levels.size();
      run.HasOuter = true;
    }
    levels.push_back(level);
  }
}

std::unique_ptr<TSourceTable> TQueryStatement::NewResultTable(TDataQuery& query, bool temporary,
                                                              TDataDirectory*& directory) {
  TDataSession& session = FDatabase.Session();
  auto result = std::make_unique<TSourceTable>(query);
  TDataDirectory* database = &FDatabase;
  directory = nullptr;
  std::string tableName;
  if (temporary) {
    const std::string folder = session.GetPrivateDir();
    database = &session.OpenDirectory("", folder, false, false, false);
    directory = database;
    tableName = database->GetTempTableName();
  } else {
    TSourceTable target(query);
    target.SetTableName(query.TargetTable);
    tableName = target.TableName;
    if (!target.DatabaseName.empty()) {
      database = &OpenReferencedDatabase(target.DatabaseName);
      directory = database;
    }
  }
  result->TableName = tableName;
  result->CorrelationName = tableName;
  auto cursor = std::make_unique<TDataCursor>(*database);
  cursor->SetTableName(tableName);
  if (temporary) cursor->SetOriginalTableName("query (" + tableName + ")");
  cursor->Exclusive = true;
  cursor->QueryResult = true;
  // A result of the private folder is the statement's alone, deleted with it.
  cursor->PrivateTable = temporary;
  result->Cursor = std::move(cursor);
  return result;
}

void TQueryStatement::OpenTargetCursor(TQueryRun& run) {
  TDataQuery& query = run.Query;
  // Plain files in the private folder, deleted with the statement (ReleaseTables).
  run.DeleteResult = query.TargetTable.empty() || run.Into != nullptr;
  run.Result = NewResultTable(query, run.DeleteResult, run.ResultDirectory);
}

void TQueryStatement::BuildResultSet(TQueryRun& run) {
  TDataQuery& query = run.Query;
  TTableCreateRequest request;
  TTableDefinition& definition = request.Definition;
  TSourceTable* driver = run.Levels.empty() ? nullptr : run.Levels.front().Table;
  if (driver != nullptr) definition.LocaleID = driver->Cursor->LocaleID();
  uint32_t blobBlockSize = 512;
  for (const TQueryLevel& level : run.Levels)
    blobBlockSize = std::max<uint32_t>(blobBlockSize, uint32_t(level.Table->Cursor->GetBlobBlockSize()));
  definition.BlobBlockSize = blobBlockSize;

  for (size_t i = 0; i < run.Columns.size(); ++i) {
    const TResultColumn& column = run.Columns[i];
    TFieldDesc field;
    field.FieldNumber = int32_t(i + 1);
    field.Name = column.Name.substr(0, 60);
    field.Hidden = column.Hidden;
    if (column.PlainSource != nullptr && column.PlainField > 0) {
      const TFieldDesc& source = column.PlainSource->Cursor->FieldDef(column.PlainField);
      field.FieldType = source.FieldType;
      field.SubType = source.SubType;
      field.Size = source.Size;
      field.Decimals = source.Decimals;
      if (field.FieldType == ftInteger && source.SubType != 0) field.SubType = source.SubType;
      field.OriginName = (column.PlainSource->TableName + "." + source.Name).substr(0, MaxFieldOriginLength);
      field.SourceFieldNumber = uint16_t(column.PlainField);
    } else {
      const TExpToken& node = *column.Expression;
      TypeFieldFromExpression(node, field);
    }
    definition.Fields.push_back(field);
  }

  // The primary index: the ORDER BY columns, else the driver's primary-key fields that are plain
  // result columns of the driver; RecordID last, so the key is unique.
  std::vector<std::pair<uint16_t, bool>> keys;
  for (const auto& [column, descending] : run.OrderColumns)
    keys.emplace_back(uint16_t(column + 1), descending);
  if (keys.empty())
    for (size_t column : run.GroupColumns) keys.emplace_back(uint16_t(column + 1), false);
  if (keys.empty() && !run.Grouped && driver != nullptr && !driver->Cursor->PrimaryKeyIsRecordID()) {
    TDataCursor& source = *driver->Cursor;
    const uint8_t saved = source.IndexNumber();
    source.SetIndexNumber(0);
    const std::vector<int16_t> keyFields = source.KeyFields();
    const std::vector<uint8_t> keyDescending = source.KeyFieldDescending();
    source.SetIndexNumber(saved);
    for (size_t k = 0; k < keyFields.size(); ++k) {
      for (size_t c = 0; c < run.Columns.size(); ++c) {
        if (run.Columns[c].PlainSource != driver || run.Columns[c].PlainField != keyFields[k]) continue;
        keys.emplace_back(uint16_t(c + 1), k < keyDescending.size() && keyDescending[k] != 0);
        break;
      }
    }
  }
  // Rows folded, merged or taken from set partners have no one source record to keep the ID of.
  run.KeepSourceRecordIDs =
      keys.empty() && run.Levels.size() == 1 && !run.Grouped && !run.Distinct && query.SetPartners.empty();
  auto setPrimary = [&](TTableDefinition& table, const std::vector<std::pair<uint16_t, bool>>& fields) {
    if (fields.empty()) return;
    TIndexDescriptor& primary = table.Indexes[0];
    bool allDescending = true;
    for (size_t k = 0; k < fields.size(); ++k) {
      primary.SetFieldNumber(int(k), fields[k].first);
      if (fields[k].second) primary.SetFlag(index_desc_offset::FieldDescending + k, 1);
      allDescending = allDescending && fields[k].second;
    }
    primary.SetFieldNumber(int(fields.size()), ResultRecordIDKeyField);
    primary.SetFlag(index_desc_offset::Unique, 1);
    primary.SetFlag(index_desc_offset::Compression, icFull);
    if (allDescending) primary.SetFlag(index_desc_offset::Descending, 1);
    if (query.OrderByNoCase && !run.OrderColumns.empty())
      primary.SetFlag(index_desc_offset::CaseInsensitive, 1);
  };
  setPrimary(definition, keys);

  // Hidden columns and the "GroupBy", "Distinct" and "Merge" indexes are the statement's helpers,
  // never part of the user's INTO table.
  const bool helpers =
      run.Grouped || run.Distinct || !run.Partners.empty() ||
      std::any_of(run.Columns.begin(), run.Columns.end(), [](const TResultColumn& c) { return c.Hidden; });
  if (!query.TargetTable.empty() && helpers) {
    // The INTO table: the shown columns only. It keeps the result's key when every key column is
    // shown; otherwise its rows stand in the order they are copied, which is the result's.
    TTableCreateRequest intoRequest;
    TTableDefinition& into = intoRequest.Definition;
    into.LocaleID = definition.LocaleID;
    into.BlobBlockSize = definition.BlobBlockSize;
    std::vector<uint16_t> numbers(run.Columns.size(), 0);
    for (size_t i = 0; i < run.Columns.size(); ++i) {
      if (run.Columns[i].Hidden) continue;
      TFieldDesc field = definition.Fields[i];
      field.FieldNumber = int32_t(into.Fields.size() + 1);
      numbers[i] = uint16_t(field.FieldNumber);
      into.Fields.push_back(field);
    }
    std::vector<std::pair<uint16_t, bool>> intoKeys;
    for (const auto& [number, descending] : keys) {
      if (numbers[number - 1] == 0) {
        intoKeys.clear();
        break;
      }
      intoKeys.emplace_back(numbers[number - 1], descending);
    }
    setPrimary(into, intoKeys);
    into.IndexPageSize = IndexPageSizeForKeys(into.Fields, into.Indexes, into.SecondaryCount);
    // Made first: an INTO table that exists already fails the statement before any other file is made.
    run.Into = NewResultTable(query, false, run.IntoDirectory);
    run.Into->Cursor->CreateTable(intoRequest);
    OpenIntoTable(*run.Into->Cursor);
  }

  OpenTargetCursor(run);
  TDataCursor& cursor = *run.Result->Cursor;
  request.Overwrite = run.DeleteResult;  // over the name claimed in the private folder
  AddGroupingIndexes(run, definition);
  AddMergeIndex(run, definition);
  definition.IndexPageSize =
      IndexPageSizeForKeys(definition.Fields, definition.Indexes, definition.SecondaryCount);
  cursor.CreateTable(request);
  cursor.KeepRecordIDs = run.KeepSourceRecordIDs;
  if (run.DeleteResult)
    cursor.Open();
  else
    OpenIntoTable(cursor);
}

// ---- execution

namespace {

// The most bytes of records a range lookup's walk holds for one batch.
constexpr size_t RangeBatchBytes = size_t(256) << 10;

// Records of a walk read under one read lock: max(1, records div TableMaxReadLockCount), as the
// record scan of a filter gives up its lock, and at most RangeBatchBytes.
size_t RangeBatchRecords(TDataCursor& cursor, size_t recordSize) {
  const int32_t maxReadLocks = std::max<int32_t>(
      EngineInstance() != nullptr ? EngineInstance()->Settings().TableMaxReadLockCount : 100, 1);
  return std::clamp<size_t>(size_t(std::max(cursor.GetPhysicalRecordCount(), 0) / maxReadLocks), 1,
                            std::max<size_t>(1, RangeBatchBytes / std::max<size_t>(recordSize, 1)));
}

// Visits a walk's records in batches of at most `batch`, each read under one read lock of the
// table, so that a record that misses the cache costs its read and no lock or change check of its
// own; a batch is visited once the lock is given up, so that no lock is held while the conditions
// (custom functions among them) and the progress callback run. `first` reads the walk's first
// record into the level's record buffer and `next` the following one, each answering whether it
// read one that belongs to the walk; `next` is told whether the cursor's position was taken under
// the lock it runs under (false at a batch's first read).
// `many`, when given, reads the batch's records itself instead of `first` and `next`: into the
// rows it is handed (as many as it read), answering whether more may follow.
using TReadMany = std::function<size_t(std::span<std::vector<uint8_t>> rows, bool first, bool& more)>;
bool WalkInBatches(TQueryLevel& level, size_t batch, const std::function<bool()>& first,
                   const std::function<bool(bool sameLock)>& next, const std::function<bool()>& visit,
                   const TReadMany* many = nullptr) {
  TSourceTable& table = *level.Table;
  // The batch's records trade places with the level's record buffer, all of one size: a record
  // read is never copied again to be held or visited.
  std::vector<std::vector<uint8_t>>& rows = level.RangeRows;
  bool started = false;
  bool more = true;
  while (more) {
    size_t count = 0;
    UnderReadLock(*table.Cursor, [&] {
      if (many != nullptr) {
        while (rows.size() < batch) rows.emplace_back(table.Record.size());
        count = (*many)(std::span(rows).first(batch), !std::exchange(started, true), more);
        return;
      }
      bool got = std::exchange(started, true) ? next(false) : first();
      while (got) {
        if (rows.size() == count) rows.emplace_back(table.Record.size());
        rows[count].swap(table.Record);
        if (++count == batch) break;
        got = next(true);
      }
      more = got;
    });
    if (level.BeforeBatchVisit) level.BeforeBatchVisit(count);
    for (size_t i = 0; i < count; ++i) {
      table.Record.swap(rows[i]);
      if (!visit()) return false;
    }
  }
  return true;
}

// The records of a range lookup's key range in its index's order, in batches (WalkInBatches) of
// at most max(1, records div TableMaxReadLockCount) records, as the record scan of a filter gives
// up its lock, and at most RangeBatchBytes.
bool WalkRange(TQueryLevel& level, const std::function<bool()>& visit) {
  TSourceTable& table = *level.Table;
  TDataCursor& cursor = *table.Cursor;
  // An UPDATE's or DELETE's visit names the cursor's current record: one record a step.
  return WalkInBatches(
      level, level.BatchScan ? RangeBatchRecords(cursor, table.Record.size()) : 1,
      [&] { return cursor.FindKey(false, level.KeyRecord, table.Record, 0, false, level.KeyFieldCount); },
      [&](bool) {
        // The step stands on the record's key in the range's index: its prefix decides, with no key
        // built from the record.
        return cursor.GetNextRecord(table.Record) == 0 && cursor.HasCurrentKey() &&
               cursor.Tree().CompareKeys(cursor.Tree().CurrentKey(), level.RangeKey.data(),
                                         level.RangeKeyLength) == 0;
      },
      visit);
}

// The fewest records a batch of a driver's scan holds: a table lock costs more than the checks of so
// few records that miss the cache.
constexpr size_t MinScanBatch = 64;

// The keys of a range lookup's range, as the view of a filter on its conjuncts would count them.
int64_t RangeKeyCount(const TQueryLevel& level) {
  TDataCursor& cursor = *level.Table->Cursor;
  std::array<uint8_t, TDataCursor::KeyBufferSize> low{};
  std::array<uint8_t, TDataCursor::KeyBufferSize> high{};
  std::copy(level.RangeKey.begin(), level.RangeKey.end(), low.begin());
  std::copy(level.RangeKey.begin(), level.RangeKey.end(), high.begin());
  cursor.FillKeyLow(low, level.RangeKeyLength);
  cursor.FillKeyHigh(high, level.RangeKeyLength);
  return cursor.CountKeysBetween(low.data(), high.data());
}

// The records of a probe's key (its range of the index's second field) in index order.
bool WalkProbe(TQueryLevel& level, const std::function<bool()>& visit) {
  TSourceTable& table = *level.Table;
  TDataCursor& cursor = *table.Cursor;
  // A unique key of that one field: its record at most.
  if (level.ProbeRangeField == 0 && cursor.IndexUnique() && cursor.KeyFieldCount() == 1)
    return !cursor.FindKey(false, level.ProbeRecord, table.Record, 0, false, 1) || visit();
  // The key's records in index order, up to the first other value of its field.
  const TFieldDesc& field = cursor.FieldDef(level.ProbeField);
  const size_t at = field.RecordOffset;
  const size_t size = size_t(field.PhysicalSize) + 1;
  std::vector<uint8_t> high;
  size_t highLength = 0;
  if (level.ProbeHasHigh) {
    std::memcpy(level.ProbeHigh.data() + at, level.ProbeRecord.data() + at, size);
    high = cursor.BuildKey(level.ProbeHigh);
    highLength = cursor.KeyPrefixLength(2, 0);
  }
  std::vector<uint8_t> key(high.size());
  // The key's first field in the index: a step whose next key leaves it (or passes the upper
  // bound) is not made, so that the record after the key's last one is not read.
  const size_t fieldLength = cursor.KeyPrefixLength(1, 0);
  std::vector<uint8_t>& probeKey = level.ProbeKey;
  probeKey.resize(cursor.KeySize());
  cursor.BuildKey(level.ProbeRecord, probeKey);
  // Whether the record read belongs to the key (and its range).
  const auto inRange = [&] {
    if (std::memcmp(table.Record.data() + at, level.ProbeRecord.data() + at, size) != 0) return false;
    if (highLength == 0) return true;
    cursor.BuildKey(table.Record, key);
    return CompareKeys(cursor.KeyLayout(), key.data(), high.data(), highLength) <= 0;
  };
  // The key's records are read in batches as a range lookup's are (WalkRange).
  return WalkInBatches(
      level, RangeBatchRecords(cursor, table.Record.size()),
      [&] {
        if (level.ProbeRangeField == 0)
          return cursor.FindKey(false, level.ProbeRecord, table.Record, 0, false, 1) && inRange();
        // From the key's first record at the lower bound (its nearest) to its last at the upper.
        if (level.ProbeHasLow) {
          std::memcpy(level.ProbeLow.data() + at, level.ProbeRecord.data() + at, size);
          cursor.FindKey(false, level.ProbeLow, table.Record, 0, true, 2);
        } else {
          cursor.FindKey(false, level.ProbeRecord, table.Record, 0, true, 1);
        }
        return cursor.HasCurrentKey() && inRange();
      },
      [&](bool sameLock) {
        if (sameLock && cursor.NextKeyLeaves(probeKey.data(), fieldLength, high.data(), highLength))
          return false;
        return cursor.GetNextRecord(table.Record) == 0 && inRange();
      },
      visit);
}

// The keys of a batch's rows of the level before (its RangeRows) for the probing level, worked out
// with no lock held, since their expressions may call user code; the probes follow in runs
// (ProbeRun).
void BatchProbeKeys(TQueryLevel& driver, TQueryLevel& level, size_t count, const TEvalContext& context) {
  TQueryLevel::TBatchProbes& batch = level.BatchProbes;
  TDataCursor& cursor = *level.Table->Cursor;
  std::vector<std::vector<uint8_t>>& rows = driver.RangeRows;
  batch.Keys.resize(std::max(batch.Keys.size(), count));
  batch.Ready.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    driver.Table->Record.swap(rows[i]);
    try {
      EvaluateExpression(*level.ProbeValue, context);
      batch.Keys[i].assign(cursor.RecordSize(), 0);
      batch.Ready[i] = PutKeyValue(cursor, level.ProbeField, *level.ProbeValue, batch.Keys[i]);
    } catch (...) {
      driver.Table->Record.swap(rows[i]);
      throw;
    }
    driver.Table->Record.swap(rows[i]);
  }
  batch.Count = count;
  batch.Base = 0;
  batch.Covered = 0;
  batch.Start.assign(1, 0);
  batch.Row = SIZE_MAX;
}

// What a level holds of the batches of the level before.
void ForgetBatchProbes(TQueryLevel& level) {
  TQueryLevel::TBatchProbes& batch = level.BatchProbes;
  batch.Count = 0;
  batch.Base = 0;
  batch.Covered = 0;
  batch.Row = SIZE_MAX;
}

// The probes of the batch's rows from `from` on, made under one read lock of the probing level's
// table: only the index is read and records copied. The run ends before the row whose records
// would outgrow RangeBatchBytes; that row starts the next run, or probes as it comes when its
// records alone outgrow it. A row whose key cannot be probed walks the view, as it would have.
void ProbeRun(TQueryLevel& level, size_t from) {
  TQueryLevel::TBatchProbes& batch = level.BatchProbes;
  TSourceTable& table = *level.Table;
  batch.Base = from;
  batch.Covered = from;
  batch.Start.assign(1, 0);
  size_t found = 0;
  size_t bytes = 0;
  // The probes read this level's batches for themselves: the next level's keys are not worked out
  // under the lock.
  struct TNoBatchVisit {
    TQueryLevel& Level;
    std::function<void(size_t)> Saved = std::exchange(Level.BeforeBatchVisit, nullptr);
    ~TNoBatchVisit() { Level.BeforeBatchVisit = std::move(Saved); }
  } noBatchVisit{level};
  const TDataCursor::TReadRun run(*table.Cursor);
  for (size_t i = from; i < batch.Count; ++i) {
    if (batch.Ready[i]) {
      bool whole = true;
      const size_t rowStart = found;
      const size_t rowBytes = bytes;
      level.ProbeRecord.swap(batch.Keys[i]);
      // The records trade places with the level's record buffer, all of one size, as a batch's
      // rows do: none is copied to be held or replayed.
      WalkProbe(level, [&] {
        bytes += table.Record.size();
        if (bytes > RangeBatchBytes) return whole = false;
        if (batch.Records.size() == found) batch.Records.emplace_back(table.Record.size());
        batch.Records[found++].swap(table.Record);
        return true;
      });
      level.ProbeRecord.swap(batch.Keys[i]);
      if (!whole) {
        found = rowStart;
        bytes = rowBytes;
        break;
      }
    }
    batch.Start.push_back(found);
    batch.Covered = i + 1;
  }
}

}  // namespace

void TQueryStatement::DropFilters() {
  // Each cursor's filters go at once: its view is rebuilt once, and filters that share one bitmap
  // go together.
  std::vector<TFilter*> filters;
  for (size_t i = 0; i < FFilters.size(); ++i) {
    TDataCursor* cursor = FFilters[i].first;
    if (cursor == nullptr) continue;
    filters.clear();
    for (size_t j = i; j < FFilters.size(); ++j) {
      if (FFilters[j].first != cursor) continue;
      filters.push_back(FFilters[j].second);
      FFilters[j].first = nullptr;
    }
    try {
      cursor->DropFilters(filters);
    } catch (...) {
      // One by one, so that a filter the cursor no longer has keeps none of the others.
      for (TFilter* filter : filters) {
        try {
          cursor->DropFilter(filter);
        } catch (...) {
        }
      }
    }
  }
  FFilters.clear();
}

uint8_t TQueryStatement::WalkIndexOf(const TDataCursor& cursor) const {
  for (const TKeyIndex& entry : FKeyIndexes)
    if (entry.Cursor == &cursor && cursor.IndexNumber() == entry.Index) return entry.SavedIndex;
  return cursor.IndexNumber();
}

void TQueryStatement::PlaceKeyIndex(TDataCursor* cursor, int index) {
  if (cursor == nullptr) return;
  auto placed = std::find_if(FKeyIndexes.begin(), FKeyIndexes.end(),
                             [&](const TKeyIndex& entry) { return entry.Cursor == cursor; });
  if (placed != FKeyIndexes.end()) {
    if (index == int(placed->Index) && cursor->IndexNumber() == placed->Index) return;
    // Back on its own index, unless something else (an UPDATE's walk by record numbers) moved it.
    const bool standing = cursor->IndexNumber() == placed->Index;
    const uint8_t saved = placed->SavedIndex;
    FKeyIndexes.erase(placed);
    if (standing) cursor->SetIndexNumber(saved);
  }
  if (index < 0) return;
  FKeyIndexes.push_back({cursor, uint8_t(index), cursor->IndexNumber()});
  cursor->SetIndexNumber(uint8_t(index));
}

bool TQueryStatement::WalkLevel(TQueryLevel& level, const std::function<bool()>& visit) {
  TSourceTable& table = *level.Table;
  TDataCursor& cursor = *table.Cursor;
  if (level.RangeLookup) return WalkRange(level, visit);
  if (level.KeyLookup) {
    bool found = false;
    if (level.RefreshAtKey) {
      // The refresh's read lock stays for the key's pages and record, which need no check of their
      // own while it is held; it goes before the row is looked at.
      UnderReadLock(cursor, [&] {
        found = cursor.FindKey(false, level.KeyRecord, table.Record, 0, false, level.KeyFieldCount);
      });
    } else {
      found = cursor.FindKey(false, level.KeyRecord, table.Record, 0, false, level.KeyFieldCount);
    }
    return !found || visit();
  }
  if (level.Probe && level.ProbeReady) {
    TQueryLevel::TBatchProbes& batch = level.BatchProbes;
    if (level.BatchProbe && batch.Row >= batch.Base && batch.Row < batch.Covered) {
      const size_t row = batch.Row - batch.Base;
      // Each row's records are replayed once.
      for (size_t i = batch.Start[row]; i < batch.Start[row + 1]; ++i) {
        table.Record.swap(batch.Records[i]);
        if (!visit()) return false;
      }
      return true;
    }
    if (!level.ProbeCache) return WalkProbe(level, visit);
    const TFieldDesc& field = cursor.FieldDef(level.ProbeField);
    const std::span<const uint8_t> key(level.ProbeRecord.data() + field.RecordOffset,
                                       size_t(field.PhysicalSize) + 1);
    TProbeCache& cache = *level.ProbeCache;
    if (const std::optional<bool> replayed = cache.Replay(key, table.Record, visit)) return *replayed;
    const bool walked = WalkProbe(level, [&] {
      cache.Take(table.Record);
      return visit();
    });
    if (walked) cache.Keep();
    return walked;
  }
  const bool placed = std::exchange(level.PlacedAtBeginning, false);
  const size_t scanBatch = level.BatchScan ? RangeBatchRecords(cursor, table.Record.size()) : 0;
  // A callback filter would be asked again at each batch's lock.
  if (scanBatch >= MinScanBatch && !cursor.HasActiveCallbackFilter()) {
    // The view's records in batches, each read under one read lock and visited once it is given up,
    // stepped to by one call with one check of the table.
    const TReadMany many = [&](std::span<std::vector<uint8_t>> rows, bool first, bool& more) {
      // A view that its filters' activation has just placed before its first record is not
      // walked to it again.
      if (first && (!placed || !cursor.AtBeginning())) cursor.SetToBegin();
      size_t read = 0;
      more = cursor.GetNextRecords(rows, read) == 0;
      return read;
    };
    const bool walked = WalkInBatches(
        level, scanBatch, [] { return false; }, [](bool) { return false; }, visit, &many);
    if (!walked) return false;
    // As the end of a scan leaves it: the row reads as NULLs.
    std::fill(table.Record.begin(), table.Record.end(), uint8_t(0));
    return true;
  }
  if (!placed || !cursor.AtBeginning()) cursor.SetToBegin();
  while (cursor.GetNextRecord(table.Record) == 0)
    if (!visit()) return false;
  return true;
}

void TQueryStatement::PlanTables(TDataQuery& query) {
  if (!FPlanWanted) return;
  Plan("Tables Involved");
  Plan("---------------");
  Plan("");
  for (const auto& table : query.SourceTables)
    Plan(table->TableName + " (" + table->CorrelationName + ") table opened " +
         (table->Cursor->Exclusive ? "exclusive" : "shared") + ", has " +
         std::to_string(table->Cursor->GetTableRecordCount()) + " rows");
  Plan("");
}

// Places the single-table WHERE parts of inner tables as filters of their cursors, re-roots the
// walk at the smallest filtered table, and gives every other condition to the first level at
// which all its tables are read.
void TQueryStatement::ApplyConditions(TQueryRun& run) {
  TDataQuery& query = run.Query;
  const bool joins = run.Levels.size() > 1;
  // Every execution starts from the declared order, so that it plans and walks alike. The batch
  // buffers of the last execution's walk stay with their tables, so that a prepared statement run
  // again refills them instead of allocating them anew.
  std::vector<std::pair<const TSourceTable*, std::vector<std::vector<uint8_t>>>> batchRows;
  for (TQueryLevel& level : run.Levels)
    if (!level.RangeRows.empty()) batchRows.emplace_back(level.Table, std::move(level.RangeRows));
  run.Levels = run.DeclaredLevels;
  for (auto& [table, rows] : batchRows)
    for (TQueryLevel& level : run.Levels)
      if (level.Table == table && level.RangeRows.empty() &&
          rows.front().size() == size_t(table->Cursor->RecordSize())) {
        level.RangeRows = std::move(rows);
        break;
      }
  run.ConstantConditions.clear();
  run.RowConditions.clear();
  auto levelOf = [&](const TSourceTable* table) -> size_t {
    for (size_t i = 0; i < run.Levels.size(); ++i)
      if (run.Levels[i].Table == table) return i;
    RaiseExecutionError("Internal error: table correlation name " + table->CorrelationName +
                        " referenced in WHERE clause is not defined in the FROM clause");
    return size_t(0);
  };

  // A table the last execution probed through an index is back on its own before filters go on.
  for (size_t i = 1; i < run.Levels.size(); ++i) PlaceKeyIndex(run.Levels[i].Table->Cursor.get(), -1);
  // A join's walks start from the key they probe or the view's beginning: standing at the
  // beginning, a filter placed on a cursor finds the view's first record without stepping there
  // from where the last execution left it.
  if (joins)
    for (const TQueryLevel& level : run.Levels)
      if (!level.Table->Cursor->IsRemote()) level.Table->Cursor->SetToBegin();
  std::vector<TQueryRun::TPlaced>& pending = run.Pending;
  pending.clear();
  run.TableFilters.clear();
  TKeyLookup lookup;
  // The driver's conjuncts prepared for a range lookup's check, taken by the placing below.
  struct TPreparedAhead {
    const TExpToken* Conjunct = nullptr;
    std::unique_ptr<TExpToken> Prepared;
    uint8_t Level = FilterUnoptimized;
  };
  std::vector<TPreparedAhead> ahead;
  if (!run.Levels.empty()) {
    TSourceTable& driverTable = *run.Levels.front().Table;
    TEvalContext context;
    context.Columns = this;
    context.LocaleId = driverTable.Cursor->LocaleID();
    context.Hooks = &FDatabase.Session().Hooks();
    if (!FindKeyLookup(run, context, lookup)) {
      lookup = TKeyLookup();
      // An UPDATE's or DELETE's walk only names the rows, which change once it is over.
      const bool own =
          &query == &Query() && ((FKind == TStatementKind::Select && !run.IsSubQuery) ||
                                 FKind == TStatementKind::Update || FKind == TStatementKind::Delete);
      if (FindRangeLookup(run, context, own, WalkIndexOf(*driverTable.Cursor), lookup)) {
        // A condition that would be a filter of the driver makes a view of its own, which the range
        // would walk through: the range is taken only when every other condition of the driver
        // would be checked per row.
        for (const TQueryRun::TConjunct& conjunct : run.Conjuncts) {
          if (lookup.Conjuncts.find(conjunct.Node) != nullptr || conjunct.OuterTable >= 0) continue;
          std::set<TSourceTable*> tables;
          bool subSelect = false;
          TablesOf(conjunct.Node, tables, subSelect);
          if (subSelect || tables.size() != 1 || *tables.begin() != &driverTable) continue;
          TPreparedAhead& entry = ahead.emplace_back();
          entry.Conjunct = conjunct.Node;
          entry.Prepared = PrepareTableFilter(driverTable, *conjunct.Node);
          if (entry.Prepared) entry.Level = driverTable.Cursor->FilterOptimizeLevel(*entry.Prepared, false);
          if (entry.Prepared && entry.Level != FilterUnoptimized) {
            lookup = TKeyLookup();
            break;
          }
        }
      }
    }
    if (run.RefreshAtKey) {
      // Only a walk that reads its key's record and nothing else refreshes as it reads it; any
      // other refreshes before a filter is placed or a row read.
      TDataCursor& driver = *run.Levels.front().Table->Cursor;
      if (lookup.Conjuncts.empty() || lookup.Conjuncts.size() != run.Conjuncts.size() ||
          driver.HasActiveFilter()) {
        run.RefreshAtKey = false;
        driver.Refresh();
      }
    }
    // Switched before any filter is placed, which builds its view for the cursor's index.
    PlaceKeyIndex(run.Levels.front().Table->Cursor.get(),
                  lookup.Conjuncts.empty() ? SubQueryWalkIndex(run) : int(lookup.Index));
    if (!lookup.Conjuncts.empty()) {
      TQueryLevel& driver = run.Levels.front();
      if (lookup.Range) {
        // The key is built by the cursor's index, which is the range's now.
        driver.RangeLookup = true;
        driver.RangeKey = driverTable.Cursor->BuildKey(lookup.Record);
        driver.RangeKeyLength = driverTable.Cursor->KeyPrefixLength(lookup.FieldCount, 0);
      } else {
        driver.KeyLookup = true;
      }
      driver.KeyRecord = std::move(lookup.Record);
      driver.KeyFieldCount = lookup.FieldCount;
      driver.RefreshAtKey = run.RefreshAtKey;
    }
  }
  // The conjuncts the key lookup stands for, counted as the filters they would have been.
  size_t keyedFilters = 0;
  bool wroteHeader = false;
  // The plan's lines for one condition, under the block's header the first time.
  auto planExpression = [&](const TExpToken* node) {
    if (!wroteHeader) {
      PlanWhereHeader(query.Where.get());
      wroteHeader = true;
    }
    Plan("The expression:");
    Plan("");
    Plan(ExpressionToText(node));
    Plan("");
  };
  for (const TQueryRun::TConjunct& conjunct : run.Conjuncts) {
    std::set<TSourceTable*> tables;
    bool subSelect = false;
    TablesOf(conjunct.Node, tables, subSelect);
    TSourceTable* owner =
        conjunct.OuterTable >= 0 ? query.SourceTables[size_t(conjunct.OuterTable)].get() : nullptr;
    if (owner == nullptr && tables.empty() && !subSelect) {
      run.ConstantConditions.push_back(conjunct.Node);
      continue;
    }
    if (owner == nullptr && tables.size() == 1 && !subSelect) {
      TSourceTable& table = **tables.begin();
      TQueryLevel& level = run.Levels[levelOf(&table)];
      if (!level.Outer) {
        // The filter reads its columns through the cursor; parameters are constants now.
        TDataCursor& cursor = *table.Cursor;
        // A key lookup's conjunct is never placed: all that counts of its filter is whether it
        // would be one, which the type of its value decides. Known from an earlier execution, it
        // is not prepared again (the plan's lines come from a prepared filter).
        const auto* keyed = lookup.Conjuncts.find(conjunct.Node);
        const int32_t keyType = keyed != nullptr ? keyed->second : -1;
        const TQueryRun::TKeyedFilter* known = nullptr;
        for (const TQueryRun::TKeyedFilter& entry : run.KeyedFilters)
          if (keyType >= 0 && entry.Conjunct == conjunct.Node && entry.Type == keyType) known = &entry;
        std::unique_ptr<TExpToken> prepared;
        bool filterable = false;
        uint8_t optimizeLevel = FilterUnoptimized;
        if (known != nullptr && !FPlanWanted) {
          filterable = known->Filter;
          optimizeLevel = known->Level;
        } else {
          const auto early = std::find_if(ahead.begin(), ahead.end(), [&](const TPreparedAhead& entry) {
            return entry.Conjunct == conjunct.Node;
          });
          if (early != ahead.end()) {
            prepared = std::move(early->Prepared);
            filterable = prepared != nullptr;
            optimizeLevel = early->Level;
          } else {
            prepared = PrepareTableFilter(table, *conjunct.Node);
            filterable = prepared != nullptr;
            if (filterable) optimizeLevel = cursor.FilterOptimizeLevel(*prepared, false);
          }
          if (keyType >= 0 && known == nullptr)
            run.KeyedFilters.push_back({conjunct.Node, keyType, filterable, optimizeLevel});
        }
        if (filterable) {
          if (FPlanWanted) planExpression(conjunct.Node);
          // A cursor holds a limited number of filters: past that the condition is checked per row.
          const bool room = cursor.FilterCount() + keyedFilters + 1 < MaxCursorFilters;
          if ((optimizeLevel != FilterUnoptimized || joins) && room) {
            if (keyed != nullptr) {
              if (FPlanWanted) PlanFilterApplied(table, false, optimizeLevel, *prepared);
              ++keyedFilters;
              pending.push_back({conjunct.Node, std::move(tables), nullptr});
              continue;
            }
            TFilter* filter = cursor.AddFilter(std::nullopt, prepared.release(), true, nullptr);
            FFilters.emplace_back(&cursor, filter);
            if (FPlanWanted)
              PlanFilterApplied(table, filter->Reordered, optimizeLevel, *filter->Expression());
            // The filters of the statement's own table (an UPDATE's, a DELETE's, a SELECT's or an
            // INSERT's source) go on together as a join's do: two bounds of one column then walk
            // their common key range once, not a bitmap each, and a narrow one leaves the others
            // only its records to test.
            const bool together = joins || &query == &Query() || &query == InsertSource();
            if (!together || cursor.IsRemote()) {
              cursor.ActivateFilter(filter);
              continue;
            }
            // A join's tables stand at their beginning: their filters go on together below.
            auto placed =
                std::find_if(run.TableFilters.begin(), run.TableFilters.end(),
                             [&](const TQueryRun::TTableFilters& entry) { return entry.Table == &table; });
            if (placed == run.TableFilters.end()) {
              run.TableFilters.push_back({&table, {}, {}, false, 0});
              placed = std::prev(run.TableFilters.end());
            }
            placed->Filters.push_back(filter);
            placed->Conjuncts.push_back(conjunct.Node);
            continue;
          }
          if (FPlanWanted) PlanFilterDeferred(table, optimizeLevel);
        }
      } else if (FPlanWanted) {
        planExpression(conjunct.Node);
        Plan(
            "will be applied to each candidate row in the result set as the result set is generated due to " +
            TableText(table) + " being the target of an OUTER join");
        Plan("");
      }
    }
    if (subSelect && owner == nullptr) {
      // A sub-select always mixes: it is checked on the whole joined row, where it probes the
      // sub-select's result (its own block when the probe is made).
      if (FPlanWanted) PlanScanExpression(conjunct.Node);
      run.RowConditions.push_back(conjunct.Node);
      continue;
    }
    pending.push_back({conjunct.Node, std::move(tables), owner, conjunct.JoinTable != nullptr});
  }

  // Filters that bound one indexed column wait for the walk's order, their view counted from the
  // index's keys; the others go on now, as the order is chosen by the views they make.
  for (TQueryRun::TTableFilters& placed : run.TableFilters) {
    TDataCursor& cursor = *placed.Table->Cursor;
    placed.Records = cursor.CountRangeFilterRecords(placed.Filters);
    placed.Ranged = placed.Records >= 0;
    if (!placed.Ranged) cursor.ActivateFiltersAtBeginning(placed.Filters);
  }

  OrderJoins(run);

  for (TQueryRun::TPlaced& part : pending) {
    size_t at = 0;
    bool outer = false;
    for (TSourceTable* table : part.Tables) {
      const size_t i = levelOf(table);
      at = std::max(at, i);
      outer = outer || run.Levels[i].Outer;
    }
    if (part.Owner != nullptr) {
      // An outer join's condition decides its group's match: it is checked inside the group,
      // which its owner starts.
      at = std::max(at, levelOf(part.Owner));
      run.Levels[at].Conditions.push_back(part.Node);
      continue;
    }
    const bool scan = part.Tables.size() > 1 && !IsJoinExpression(*part.Node);
    if (scan && FPlanWanted) PlanScanExpression(part.Node);
    if (outer && part.OnPart) {
      // Within the innermost outer group around its last table it joins tables of that group.
      size_t group = run.Levels.size();
      for (size_t g = 0; g <= at; ++g)
        if (run.Levels[g].OuterStart && at <= run.Levels[g].GroupEnd) group = g;
      bool inside = group < run.Levels.size();
      for (TSourceTable* table : part.Tables) inside = inside && levelOf(table) >= group;
      outer = !inside;
    }
    if (outer) {
      run.RowConditions.push_back(part.Node);
      continue;
    }
    run.Levels[at].Conditions.push_back(part.Node);
  }
  PlaceJoinFilters(run);
  // A probe whose key range lies within every waiting filter of its table reads no record they
  // would reject but at the range's edges (a bound left out, a NULL): it checks them on each
  // record instead of their bitmaps, which would cover the whole table.
  for (TQueryRun::TTableFilters& placed : run.TableFilters) {
    if (!placed.Ranged) continue;
    TQueryLevel& level = run.Levels[levelOf(placed.Table)];
    const bool covered =
        level.Probe && !level.Outer &&
        std::all_of(placed.Conjuncts.begin(), placed.Conjuncts.end(), [&](const TExpToken* node) {
          return std::find(level.ProbeRangeParts.begin(), level.ProbeRangeParts.end(), node) !=
                 level.ProbeRangeParts.end();
        });
    if (covered) {
      level.Conditions.insert(level.Conditions.end(), placed.Conjuncts.begin(), placed.Conjuncts.end());
    } else {
      placed.Table->Cursor->ActivateFiltersAtBeginning(placed.Filters);
      // The driver's walk starts there; an inner table's view changes with its join filters.
      level.PlacedAtBeginning = &level == &run.Levels.front();
    }
  }
}

void TQueryStatement::PlanScanExpression(const TExpToken* node) {
  Plan("Scan Expression Execution");
  Plan("-------------------------");
  Plan("");
  Plan("The expression:");
  Plan("");
  Plan(ExpressionToText(node));
  Plan("");
  Plan(
      "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
      "generated");
  Plan("");
}

bool TQueryStatement::RunSubQueries(TDataQuery& query) {
  for (const auto& sub : query.SubQueries) {
    if (!RunSubQueries(*sub)) return false;
    TQueryRun* run = RunOf(sub.get());
    if (run == nullptr) continue;
    if (FPlanWanted) {
      Plan(std::string(80, '-'));
      Plan("Sub-query");
      Plan(std::string(80, '-'));
      Plan("");
      Plan(sub->StatementText);
      Plan("");
    }
    if (!ExecuteCanned(*run)) return false;
    if (FPlanWanted) {
      Plan(std::string(80, '-'));
      Plan("");
    }
  }
  return true;
}

bool TQueryStatement::ExecuteCanned(TQueryRun& run) {
  TDataQuery& query = run.Query;
  if (!run.IsSubQuery && !RunSubQueries(query)) return false;
  if (run.Result) ClearResultRows(*run.Result->Cursor);
  if (run.Into) ClearResultRows(*run.Into->Cursor);
  run.Values.clear();
  run.IntegerValues.clear();
  run.ValueRows = 0;
  if (query.SelectIdentity) {
    TDataCursor& cursor = *run.Result->Cursor;
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.InitRecord(record);
    const int32_t value = FDatabase.Session().LastAutoIncValue;
    cursor.PutField(1, record,
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&value), sizeof value));
    cursor.AppendRecord(record);
    cursor.SetToBegin();
    if (run.ValuesFromResult)
      ReadResultValues(run);
    else if (&query == &Query())
      FRowsAffected = 1;
    return true;
  }
  // The statement's own SELECT of one table without a plan may refresh that table where a key
  // lookup reads it (ApplyConditions decides, as for a one-table UPDATE or DELETE); every other
  // query refreshes its tables first.
  run.RefreshAtKey = !FPlanWanted && &query == &Query() && FKind == TStatementKind::Select &&
                     !run.IsSubQuery && query.SubQueries.empty() && query.SourceTables.size() == 1 &&
                     run.DeclaredLevels.size() == 1;
  if (!run.RefreshAtKey)
    for (const auto& table : query.SourceTables) table->Cursor->Refresh();
  PlanTables(query);
  if (!run.IsSubQuery) PlanResultSet(run);
  ApplyConditions(run);
  // An IN sub-select that can stay its table's filtered view is not walked.
  const bool inSelect = run.IsSubQuery || run.ValuesFromResult;
  if (inSelect && ChooseLiveSubResult(run)) return true;
  if (!GenerateRows(run)) return false;
  if (run.ValuesFromResult) ReadResultValues(run);
  if (inSelect) SortSubValues(run);
  return true;
}

// A sub-select made in a result table: its values are the first shown column of the rows.
void TQueryStatement::ReadResultValues(TQueryRun& run) {
  TSourceTable& rows = *run.Result;
  TDataCursor& cursor = *rows.Cursor;
  size_t first = 0;
  while (first < run.Columns.size() && run.Columns[first].Hidden) ++first;
  if (first == run.Columns.size()) return;
  auto column = NewResultColumn(cursor.FieldDef(int32_t(first + 1)), int32_t(first + 1), rows);
  TEvalContext context;
  context.Columns = this;
  context.LocaleId = cursor.LocaleID();
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    context.Record = record;
    EvaluateExpression(*column, context);
    auto value = std::make_unique<TExpToken>();
    value->AssignValue(*column);
    run.Values.push_back(std::move(value));
  }
  cursor.SetToBegin();
}

bool TQueryStatement::GenerateRows(TQueryRun& run) {
  TDataQuery& query = run.Query;
  std::vector<TQueryLevel>& levels = run.Levels;
  TDataCursor* resultCursor = run.Result ? run.Result->Cursor.get() : nullptr;
  std::vector<uint8_t> resultRecord(resultCursor ? resultCursor->RecordSize() : 0, 0);

  TEvalContext context;
  context.Columns = this;
  context.LocaleId = levels.empty() ? 0 : levels.front().Table->Cursor->LocaleID();
  context.Hooks = &FDatabase.Session().Hooks();
  auto holds = [&](const std::vector<TExpToken*>& conditions) {
    for (TExpToken* condition : conditions) {
      EvaluateExpression(*condition, context);
      if (!IsTrue(*condition)) return false;
    }
    return true;
  };

  // TOP stops the walk when no ORDER BY reorders the rows; otherwise the best rows are kept once
  // all are written.
  const bool topTrims = query.TopCount >= 0 && !run.IsSubQuery &&
                        (!run.OrderColumns.empty() || run.Grouped || run.Distinct || !run.Partners.empty());
  int32_t rows = 0;
  auto limitReached = [&] {
    if (query.MaxRowCount >= 0 && rows >= query.MaxRowCount) return true;
    return query.TopCount >= 0 && !topTrims && rows >= query.TopCount;
  };

  // A key lookup's view would be its one record at most, which the progress rule counts as one; a
  // range lookup's would be the range's keys, counted only for a progress report.
  int64_t total = 0;
  if (!levels.empty()) {
    const TQueryLevel& driver = levels.front();
    total = driver.KeyLookup     ? 1
            : driver.RangeLookup ? (OnProgress ? RangeKeyCount(driver) : 0)
                                 : driver.Table->Cursor->GetRecordCount();
  }
  int32_t lastPercent = 0;
  int64_t position = 0;
  bool aborted = false;

  // A private result whose index takes the rows in an order of its own (ORDER BY, grouping,
  // DISTINCT) goes on in one transaction of the result table once it outgrows a few pages: the
  // caches then keep the pages until the commit instead of writing and reading them back while
  // keys arrive in random order. A smaller result is written as before.
  TDataTable* own = run.DeleteResult && !run.KeepSourceRecordIDs && resultCursor != nullptr
                        ? resultCursor->Table()
                        : nullptr;
  if (own != nullptr && own->InTransaction()) own = nullptr;
  struct TResultTransaction {
    TDataTable* Table = nullptr;
    ~TResultTransaction() {
      if (Table == nullptr || !Table->InTransaction()) return;
      try {
        Table->Rollback();
      } catch (...) {
      }
    }
  } transaction;

  const bool followRows =
      resultCursor != nullptr && (resultCursor->IsPhysicalOrder() || resultCursor->HasActiveFilter());
  // Plain rows of an ORDER BY into a private result without BLOBs are held back and appended in key
  // order (THeldRows).
  std::unique_ptr<THeldRows> held;
  if (own != nullptr && !followRows && !run.OrderColumns.empty() && !run.Grouped && !run.Distinct &&
      run.Partners.empty() && !run.OnRow && !run.IsSubQuery && resultCursor->IndexNumber() == 0) {
    bool blobs = false;
    for (int32_t i = 1; i <= resultCursor->FieldCount(); ++i)
      blobs = blobs || resultCursor->FieldDef(i).FieldType == ftBlob;
    if (!blobs) held = std::make_unique<THeldRows>(*resultCursor, own->GetNextRecordID());
  }
  int32_t written = 0;
  auto appendHeld = [&](std::span<uint8_t> record) {
    if (transaction.Table == nullptr && written >= ResultTransactionRows) {
      own->StartTransaction(false);
      transaction.Table = own;
    }
    resultCursor->AppendRecord(record, {.Reposition = false, .KeepAutoInc = true, .SkipKeyChecks = true});
    ++written;
  };
  // Plain number columns of the walk's tables, and SUM, MIN and MAX of them, whose result field
  // has the column's type and size: their stored bytes go into the result record as StoreValue
  // would write the evaluated value, without evaluating it.
  struct TDirectColumn {
    const TSourceTable* Table = nullptr;
    size_t From = 0;
    size_t To = 0;
    size_t Size = 0;
  };
  std::vector<TDirectColumn> direct(
      resultCursor != nullptr && !run.IsSubQuery && !run.OnRow ? run.Columns.size() : 0);
  for (size_t c = 0; c < direct.size(); ++c) {
    const TResultColumn& column = run.Columns[c];
    if (column.Helper || column.PostAggregate || column.Expression == nullptr) continue;
    const TExpToken* source = column.Aggregate == akNone ? column.Expression : nullptr;
    if ((column.Aggregate == akSum || column.Aggregate == akMin || column.Aggregate == akMax) &&
        column.CountColumn < 0 && !column.CountStar)
      source = column.Expression->GetArgument(0);
    if (source == nullptr || source->Kind != nkColumn || source->Source == nullptr) continue;
    const auto* table = static_cast<const TSourceTable*>(source->Source);
    if (!table->Cursor || table->Cursor->FieldListReplaced() || source->FieldNumber < 1 ||
        source->FieldNumber > table->Cursor->FieldCount() ||
        std::none_of(levels.begin(), levels.end(),
                     [&](const TQueryLevel& level) { return level.Table == table; }))
      continue;
    const TFieldDesc& from = table->Cursor->FieldDef(source->FieldNumber);
    const TFieldDesc& to = resultCursor->FieldDef(int32_t(c + 1));
    switch (from.FieldType) {
      case ftSmallInt:
      case ftWord:
      case ftInteger:
      case ftLargeInt:
      case ftFloat:
      case ftDate:
      case ftTime:
      case ftTimeStamp:
        break;
      default:
        continue;
    }
    if (from.Computed || to.Computed || to.FieldType != from.FieldType ||
        to.PhysicalSize != from.PhysicalSize ||
        int32_t(from.PhysicalSize) != FieldTypeValueSize(from.FieldType, from.SubType))
      continue;
    direct[c] = {table, from.RecordOffset, to.RecordOffset, from.PhysicalSize};
  }
  auto emit = [&]() -> bool {
    if (!holds(run.RowConditions)) return true;
    if (limitReached()) return false;
    if (run.OnRow) {
      run.OnRow();
    } else if (run.IsSubQuery) {
      TExpToken& node = *run.Columns.front().Expression;
      EvaluateExpression(node, context);
      // Integers wait as numbers: a node for each would be a value buffer for each row.
      if (!node.IsNull && IsIntegerType(node.DataType) &&
          (run.IntegerValues.empty() || run.IntegerType == node.DataType)) {
        run.IntegerType = node.DataType;
        run.IntegerValues.push_back(IntegerKeyValue(node));
      } else {
        auto value = std::make_unique<TExpToken>();
        value->AssignValue(node);
        run.Values.push_back(std::move(value));
      }
    } else {
      TDataCursor& cursor = *resultCursor;
      if (own != nullptr && !held && transaction.Table == nullptr && rows >= ResultTransactionRows) {
        own->StartTransaction(false);
        transaction.Table = own;
      }
      std::fill(resultRecord.begin(), resultRecord.end(), uint8_t(0));
      cursor.InitRecord(resultRecord);
      try {
        for (size_t c = 0; c < run.Columns.size(); ++c) {
          const TResultColumn& column = run.Columns[c];
          // Helper columns are written with their aggregate; expressions over aggregates wait for
          // the finished group row.
          if (column.Helper || column.PostAggregate) continue;
          if (c < direct.size() && direct[c].Table != nullptr) {
            // A NULL is stored as a NULL, and an aggregate leaves it out.
            const TDirectColumn& plain = direct[c];
            const uint8_t* from = plain.Table->Record.data() + plain.From;
            uint8_t* to = resultRecord.data() + plain.To;
            if (from[0] != 0) {
              to[0] = 1;
              std::memcpy(to + 1, from + 1, plain.Size);
            } else if (column.Aggregate == akNone) {
              to[0] = 0;
              std::memset(to + 1, 0, plain.Size);
            }
            continue;
          }
          TExpToken& node = *column.Expression;
          EvaluateExpression(node, context);
          if (column.Aggregate != akNone)
            StoreAggregateInput(run, c, node, resultRecord);
          else
            StoreValue(cursor, resultRecord, int32_t(c + 1), node, column.Name, "SELECT");
        }
        if (run.KeepSourceRecordIDs)
          std::memcpy(resultRecord.data() + 5, levels.front().Table->Record.data() + 5, 4);
        if (run.Grouped || run.Distinct) {
          StoreResultRow(run, resultRecord);
        } else if (held && held->CanTake()) {
          held->Take(resultRecord);
          if (held->Full()) held->Release(appendHeld);
        } else if (held) {
          // Numbers that would wrap: what is held goes in first, the rest as it comes.
          held->Release(appendHeld);
          held.reset();
          cursor.AppendRecord(
              resultRecord,
              {.Reposition = followRows, .KeepAutoInc = true, .SkipKeyChecks = !run.KeepSourceRecordIDs});
        } else {
          // A result keeps the values as they came: a NULL of an auto-increment column (an
          // outer join's missing row) is not numbered. Nothing reads the result's position before
          // the walk ends, which places it before the first row; only a view kept per record (a
          // filter, physical order) follows each row. The result's only unique index ends in the
          // RecordID, which the result numbers afresh for each row unless it keeps the source's:
          // such a key cannot be there already.
          cursor.AppendRecord(
              resultRecord,
              {.Reposition = followRows, .KeepAutoInc = true, .SkipKeyChecks = !run.KeepSourceRecordIDs});
        }
      } catch (...) {
        cursor.FreeAllBlobs(true);
        throw;
      }
    }
    for (const TQueryLevel& level : levels) level.Table->Cursor->FreeAllBlobs(false);
    ++rows;
    return true;
  };

  // The lambdas are handed on through references (std::ref), which the std::function objects hold
  // without an allocation of their own for every execution.
  std::function<bool(size_t)> walk;
  const auto walkFrom = [&](size_t at) -> bool {
    // Every outer group that ends just before this level has found its combination.
    for (size_t i = 0; i < at; ++i)
      if (levels[i].OuterStart && levels[i].GroupEnd == at - 1) levels[i].Matched = true;
    if (at == levels.size()) return emit();
    TQueryLevel& level = levels[at];
    TSourceTable& table = *level.Table;
    TDataCursor& cursor = *table.Cursor;
    if (level.OuterStart) level.Matched = false;
    for (const TQueryLevel::TJoinFilter& join : level.JoinFilters) {
      // A NULL from the earlier rows compares by the NULL rules: the conditions alone decide.
      TExpToken* outer = join.OuterValue.get();
      EvaluateExpression(*outer, context);
      if (outer->IsNull) {
        if (join.Filter->Active) cursor.DeactivateFilter(join.Filter);
      } else if (join.Filter->Active) {
        cursor.RefreshFilter(join.Filter, context);
      } else {
        join.Filter->RefreshSubselects(context);
        cursor.ActivateFilter(join.Filter);
      }
    }
    // A row of the earlier level's batch has its key worked out already (once: it may call user
    // code); the first row that the last run of probes did not reach starts the next run.
    if (level.BatchProbe && level.BatchProbes.Row < level.BatchProbes.Count) {
      TQueryLevel::TBatchProbes& batch = level.BatchProbes;
      if (batch.Row >= batch.Covered) ProbeRun(level, batch.Row);
      level.ProbeReady = batch.Ready[batch.Row] != 0;
      if (batch.Row >= batch.Covered) level.ProbeRecord.swap(batch.Keys[batch.Row]);
    } else if (level.Probe) {
      EvaluateExpression(*level.ProbeValue, context);
      level.ProbeReady = PutKeyValue(cursor, level.ProbeField, *level.ProbeValue, level.ProbeRecord);
    }
    // The next level probes this walk's batches only: what it holds from an earlier walk of this
    // level, and a row of NULLs of an outer group (no row of a batch), are not its rows.
    TQueryLevel* const next = at + 1 < levels.size() && levels[at + 1].BatchProbe ? &levels[at + 1] : nullptr;
    if (next != nullptr) ForgetBatchProbes(*next);
    const auto visit = [&] {
      if (next != nullptr) {
        size_t& row = next->BatchProbes.Row;
        row = row == SIZE_MAX ? 0 : row + 1;
      }
      // An INSERT's source reports nothing: the INSERT reports its rows.
      if (at == 0 && query.SubQueryKind != sqInsertSource && ReportProgress(++position, total, lastPercent)) {
        aborted = true;
        return false;
      }
      return !holds(level.Conditions) || walk(at + 1);
    };
    const bool walked = level.KeyMap ? level.KeyMap->Walk(context, std::ref(visit),
                                                          [&] { return WalkLevel(level, std::ref(visit)); })
                                     : WalkLevel(level, std::ref(visit));
    if (!walked) return false;
    if (next != nullptr) ForgetBatchProbes(*next);
    if (level.OuterStart && !level.Matched) {
      for (size_t i = at; i <= level.GroupEnd && i < levels.size(); ++i)
        std::fill(levels[i].Table->Record.begin(), levels[i].Table->Record.end(), uint8_t(0));
      level.Matched = true;
      if (!walk(level.GroupEnd + 1)) return false;
    }
    return true;
  };
  walk = std::ref(walkFrom);

  for (const TQueryLevel& level : levels) level.Table->Record.assign(level.Table->Cursor->RecordSize(), 0);
  for (size_t at = 1; at < levels.size(); ++at) {
    if (!levels[at].BatchProbe) continue;
    levels[at].BatchProbes = {};
    levels[at - 1].BeforeBatchVisit = [&levels, &context, at](size_t count) {
      BatchProbeKeys(levels[at - 1], levels[at], count, context);
      if (count > 0) ProbeRun(levels[at], 0);
    };
  }
  // Key maps and probe caches hold their memory for this walk only.
  struct TKeyMapsClear {
    std::vector<TQueryLevel>& Levels;
    ~TKeyMapsClear() {
      for (TQueryLevel& level : Levels) {
        if (level.KeyMap) level.KeyMap->Clear();
        if (level.ProbeCache) level.ProbeCache->Clear();
        level.BatchProbes = {};
        level.BeforeBatchVisit = nullptr;
      }
    }
  } keyMapsClear{levels};
  // Rows appended without following them: the view's bounds take them in once the walk ends,
  // also when it fails.
  const auto takeInRows = [&] {
    if (resultCursor != nullptr && !followRows) resultCursor->RefreshRangeAndFilters();
  };
  try {
    if (resultCursor != nullptr) BeginGrouping(run);
    if (holds(run.ConstantConditions)) {
      if (levels.empty())
        emit();
      else if (!GenerateByIndex(run, std::ref(emit), std::ref(holds)))
        walk(0);
    }
    if (resultCursor != nullptr && !aborted) WriteHeldGroups(run);
    if (held && !aborted) held->Release(appendHeld);
  } catch (...) {
    try {
      takeInRows();
    } catch (...) {
    }
    throw;
  }
  takeInRows();
  if (transaction.Table != nullptr && !aborted) transaction.Table->Commit(false, true);
  // The statement's own SELECT ends its progress; sub-selects and an INSERT's source go on.
  if (&query == &Query()) ReportFinalProgress(aborted, lastPercent);
  if (aborted) return false;

  if (resultCursor != nullptr) {
    TDataCursor& cursor = *resultCursor;
    cursor.Refresh();
    FinishGroups(run);
    if (!ApplySetOperations(run)) return false;
    cursor.SetIndexNumber(0);
    if (topTrims) {
      // The best TOP rows stay: the rows after them in the result's order go.
      std::vector<uint8_t> record(cursor.RecordSize(), 0);
      for (int32_t count = cursor.GetRecordCount(); count > query.TopCount; --count) {
        cursor.SetToEnd();
        if (cursor.GetPriorRecord(record) != 0) break;
        cursor.DeleteRecord(record);
      }
    }
    // The statement's own SELECT places its result before the first row as it reads that row
    // (ExecuteSelect), right after this.
    const bool shownNext = &query == &Query() && FKind == TStatementKind::Select && !run.Into;
    if (!shownNext) cursor.SetToBegin();
    FRowsAffected = cursor.GetRecordCount();
    if (run.Into) CopyShownRows(run);
  }
  return true;
}

void TQueryStatement::CopyShownRows(TQueryRun& run) {
  TSourceTable& rows = *run.Result;
  TDataCursor& from = *rows.Cursor;
  TDataCursor& to = *run.Into->Cursor;
  // The shown columns are read through column nodes of the result table.
  std::vector<std::unique_ptr<TExpToken>> columns;
  std::vector<const std::string*> names;
  for (size_t c = 0; c < run.Columns.size(); ++c) {
    if (run.Columns[c].Hidden) continue;
    const TFieldDesc& field = from.FieldDef(int32_t(c + 1));
    auto column = NewResultColumn(field, int32_t(c + 1), rows);
    columns.push_back(std::move(column));
    names.push_back(&run.Columns[c].Name);
  }
  TEvalContext context;
  context.Columns = this;
  context.LocaleId = from.LocaleID();
  std::vector<uint8_t> source(from.RecordSize(), 0);
  std::vector<uint8_t> target(to.RecordSize(), 0);
  from.SetToBegin();
  while (from.GetNextRecord(source) == 0) {
    context.Record = source;
    std::fill(target.begin(), target.end(), uint8_t(0));
    to.InitRecord(target);
    try {
      for (size_t c = 0; c < columns.size(); ++c) {
        EvaluateExpression(*columns[c], context);
        StoreValue(to, target, int32_t(c + 1), *columns[c], *names[c], "SELECT");
      }
      to.AppendRecord(target, {.KeepAutoInc = true});
    } catch (...) {
      to.FreeAllBlobs(true);
      throw;
    }
    from.FreeAllBlobs(false);
  }
  from.SetToBegin();
  to.SetIndexNumber(0);
  to.SetToBegin();
}

}  // namespace deziva
