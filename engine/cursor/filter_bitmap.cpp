// A filter's records bitmap: the nodes the indexes answer become key range scans of the current
// table's indexes, the others are evaluated record by record in physical order. Also the
// record-level test that navigation and the upkeep after a change use.
//
// Every bitmap built here holds live records only: a range scan of an index meets only records in
// use, and what is set otherwise (a condition without a column, NOT, a scan) is cut to the live
// records taken from the primary index's leaves.

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_context.h"
#include "engine/cursor/filter_terms.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

using TSearch = TIndexTree::TSearch;

bool IsComparisonCode(uint8_t code) {
  return code >= opEqual && code <= opLessOrEqual;
}

// The most bytes of records a scan's batch holds.
constexpr size_t ScanBatchBytes = size_t(256) << 10;

// Gives up the cursor's table read lock when a scan ends, also on failure.
class TReadUnlockAtEnd {
 public:
  explicit TReadUnlockAtEnd(TDataCursor& cursor) : FCursor(cursor) {}
  ~TReadUnlockAtEnd() {
    try {
      FCursor.ReadUnlock();
    } catch (const EDEZIVAEngineError&) {
      // the scan's own error, or its result, is what the caller must see
    }
  }
  TReadUnlockAtEnd(const TReadUnlockAtEnd&) = delete;
  TReadUnlockAtEnd& operator=(const TReadUnlockAtEnd&) = delete;

 private:
  TDataCursor& FCursor;
};

bool BooleanResult(const TExpToken& node) {
  if (node.IsNull) return false;
  if (node.DataType == ftBoolean) return NodeValueAs<uint16_t>(node) != 0;
  return NodeValueAs<int32_t>(node) != 0;
}

}  // namespace

// ---- column values ----

void TCursorFilterColumns::FetchColumn(std::span<const uint8_t> record, TExpToken& column) {
  FCursor.GetFieldForExpression(record, column, FCopy);
}

bool TCursorFilterColumns::TextSearch(const TExpToken& column, std::string_view words, int32_t& occurs) {
  // The column node holds its value: the arguments are evaluated before the call.
  std::string text;
  if (!column.IsNull && column.Value() != nullptr) {
    const size_t size = size_t(std::max(column.Size, 0));
    const size_t length = strnlen(reinterpret_cast<const char*>(column.Value()),
                                  std::min<size_t>(size, size_t(std::max(column.ValueCapacity(), 0))));
    text.assign(reinterpret_cast<const char*>(column.Value()), length);
  }
  return FCursor.TextSearch(column.FieldNumber, column.ColumnName, text, words, occurs);
}

// ---- TFilter ----

void TFilter::BuildBitmap(uint8_t context) {
  if (IsCallback) {
    OptimizationLevel = FilterUnoptimized;
    Cursor.ScanRecordsToBitmap(Bitmap, nullptr, &FCallback, context);
    return;
  }
  if (FExpression != nullptr) Cursor.EvaluateFilterNode(Bitmap, *FExpression, context);
}

// ---- node by node ----

const TFieldDesc* TDataCursor::FilterField(const TExpToken& column) const {
  if (FTable == nullptr) return nullptr;
  if (column.FieldNumber == RecordIDFieldNumber) return &RecordIDFieldDesc();
  if (column.FieldNumber == RecordHashFieldNumber) return &RecordHashFieldDesc();
  return FTable->FindFieldDesc(column.FieldNumber);
}

bool TDataCursor::FewCandidates(const TRecordsBitmap& bitmap, uint8_t context) const {
  // Reading a few candidate records costs less than an index range that may cover the table: a
  // filter placed after a narrow one (or the right side of an AND) tests what is left by record.
  if (context != opAnd) return false;
  const int32_t size = bitmap.Size();
  return bitmap.CountBits() <= std::max(FewCandidatesAtLeast, size / FewCandidatesShare);
}

void TDataCursor::EvaluateFilterNode(TRecordsBitmap& bitmap, TExpToken& node, uint8_t context) {
  if (bitmap.Size() == 0) return;
  const int32_t size = bitmap.Size();
  // What the node may pass: the candidates handed in, or (their content not counting) every live
  // record.
  const auto candidates = [&] {
    if (context == opAnd) return;
    if (!FLiveRecordsValid) FillLiveRecords();
    bitmap = FLiveRecords;
    bitmap.SetSize(size);
  };
  // An index result, kept to the candidates.
  const auto take = [&](TRecordsBitmap& result) {
    result.SetSize(size);
    if (context == opAnd) result.AndWith(bitmap);
    bitmap = std::move(result);
  };

  if (!ExpressionHasColumn(&node)) {
    TEvalContext eval;
    eval.LocaleId = FLocaleID;
    eval.Clock = FClock;
    eval.Hooks = &Session().Hooks();
    EvaluateExpression(node, eval);
    if (!BooleanResult(node)) {
      bitmap.ClearAll();
      return;
    }
    candidates();
    return;
  }
  const bool like = node.Kind == nkExtended && (node.Code == opLike || node.Code == opNotLike);
  if (node.OptimizeLevel == FilterUnoptimized || like || FewCandidates(bitmap, context)) {
    ScanRecordsToBitmap(bitmap, &node, nullptr, context);
    return;
  }
  if (const TExpToken* search = IndexedTextSearch(node)) {
    const TExpToken* words = search->GetArgument(0);
    const TExpToken* column = search->GetArgument(1);
    if (words == nullptr || column == nullptr || words->Kind != nkConstant) {
      ScanRecordsToBitmap(bitmap, &node, nullptr, context);
      return;
    }
    TRecordsBitmap result;
    result.SetSize(size);
    {
      TKeepIndexScope scope(*this);
      SelectIndex(uint8_t(FullTextIndexSlot));
      TextSearchBitmap(result, column->FieldNumber, words->IsNull ? std::string() : words->StringValue(),
                       column->ColumnName);
    }
    take(result);
    return;
  }

  switch (node.Kind) {
    case nkUnary:
      if (!node.Left) {
        candidates();
        return;
      }
      if (node.Code == opNot) {
        TRecordsBitmap operand = bitmap;
        if (context != opAnd) {
          candidates();
          operand = bitmap;
        }
        EvaluateFilterNode(operand, *node.Left, opNot);
        operand.SetSize(size);
        operand.Invert();
        DropDeletedRecords(operand);
        take(operand);
        return;
      }
      if (node.Code == opNegate || node.Code == opPlusSign) {
        EvaluateFilterNode(bitmap, *node.Left, context);
        return;
      }
      break;
    case nkBinary:
    case nkCompare: {
      if (!node.Left || !node.Right) break;
      if (node.Kind == nkBinary && node.Code == opAnd) {
        // An index result holds live records only: without candidates, a left operand that the
        // indexes answer is taken alone, as it would come out narrowed by every live record, and
        // the live records are not walked for it.
        const bool indexed =
            node.Left->OptimizeLevel == FilterOptimized &&
            !(node.Left->Kind == nkExtended && (node.Left->Code == opLike || node.Left->Code == opNotLike));
        if (!indexed) candidates();
        const uint8_t leftContext = indexed && context != opAnd ? context : uint8_t(opAnd);
        TRecordsBitmap left = bitmap;
        EvaluateFilterNode(left, *node.Left, leftContext);
        left.SetSize(size);
        if (leftContext == opAnd) left.AndWith(bitmap);
        TRecordsBitmap right = left;
        EvaluateFilterNode(right, *node.Right, opAnd);
        right.SetSize(size);
        right.AndWith(left);
        bitmap = std::move(right);
        return;
      }
      if (node.Kind == nkBinary && node.Code == opOr) {
        if (node.OptimizeLevel != FilterOptimized) {
          ScanRecordsToBitmap(bitmap, &node, nullptr, context);
          return;
        }
        TRecordsBitmap left = bitmap;
        EvaluateFilterNode(left, *node.Left, opOr);
        TRecordsBitmap right;
        right.SetSize(size);
        right.SetAll();
        EvaluateFilterNode(right, *node.Right, opOr);
        left.SetSize(size);
        right.SetSize(size);
        right.OrWith(left);
        take(right);
        return;
      }
      if (node.Kind == nkBinary && !IsComparisonCode(node.Code)) break;
      const TExpToken* column = FilterColumnSide(node.Left.get(), node.CaseInsensitive);
      const TFieldDesc* field = column != nullptr ? FilterField(*column) : nullptr;
      if (field == nullptr || !IsKeyConstant(node.Right.get(), *column)) {
        ScanRecordsToBitmap(bitmap, &node, nullptr, context);
        return;
      }
      const bool caseFunction = column != node.Left.get();
      TRecordsBitmap result;
      bool superset = false;
      if (node.Kind == nkCompare && node.Code == opNotEqual && node.PartialLength > 0 && FLocaleID != 0 &&
          field->FieldType == ftString) {
        // Under an installed locale the keys that begin with the text are drawn wide, so their
        // complement would miss records: the records that do begin with it are found exactly
        // (the condition asked with "=") and the others are the rest.
        struct TCodeGuard {
          TExpToken& Node;
          ~TCodeGuard() { Node.Code = opNotEqual; }
        } guard{node};
        node.Code = opEqual;
        result.SetSize(size);
        {
          TKeepIndexScope scope(*this);
          if (!SelectIndexForField(column->FieldNumber, caseFunction || node.CaseInsensitive)) {
            node.Code = opNotEqual;
            ScanRecordsToBitmap(bitmap, &node, nullptr, context);
            return;
          }
          ComparisonBitmap(result, opEqual, node.PartialLength, node.Right.get(), *field);
        }
        ScanRecordsToBitmap(result, &node, nullptr, opAnd);
        result.SetSize(size);
        result.Invert();
        DropDeletedRecords(result);
        take(result);
        return;
      }
      {
        TKeepIndexScope scope(*this);
        if (!SelectIndexForField(column->FieldNumber, caseFunction || node.CaseInsensitive)) {
          ScanRecordsToBitmap(bitmap, &node, nullptr, context);
          return;
        }
        // Without candidates the bitmap's content does not count: its storage takes the result, so
        // that a filter refreshed for every row of a walk allocates nothing.
        if (context != opAnd) std::swap(result, bitmap);
        superset = ComparisonBitmap(result, node.Code, node.Kind == nkCompare ? node.PartialLength : 0,
                                    node.Right.get(), *field);
      }
      // Under an installed locale a strict range can only be drawn wide: the records decide.
      if (superset) ScanRecordsToBitmap(result, &node, nullptr, opAnd);
      take(result);
      return;
    }
    case nkExtended: {
      const bool list = node.Code == opInList || node.Code == opNotInList;
      const bool between = node.Code == opBetween || node.Code == opNotBetween;
      if (!list && !between) break;
      const TExpToken* column = FilterColumnSide(node.GetArgument(0), node.CaseInsensitive);
      const TFieldDesc* field = column != nullptr ? FilterField(*column) : nullptr;
      bool constants = field != nullptr && node.ArgumentCount() >= (between ? 3u : 2u);
      for (size_t i = 1; constants && i < node.ArgumentCount(); ++i)
        constants = IsKeyConstant(node.GetArgument(i), *column);
      if (!constants) {
        ScanRecordsToBitmap(bitmap, &node, nullptr, context);
        return;
      }
      const bool caseFunction = column != node.GetArgument(0);
      TRecordsBitmap result;
      result.SetSize(size);
      bool superset = false;
      {
        TKeepIndexScope scope(*this);
        if (!SelectIndexForField(column->FieldNumber, caseFunction || node.CaseInsensitive)) {
          ScanRecordsToBitmap(bitmap, &node, nullptr, context);
          return;
        }
        if (between) {
          superset = BetweenBitmap(result, node.Code, node.GetArgument(1), node.GetArgument(2), *field);
        } else {
          const uint8_t op = node.Code == opInList ? opEqual : opNotEqual;
          for (size_t i = 1; i < node.ArgumentCount(); ++i) {
            TRecordsBitmap one;
            one.SetSize(size);
            superset = ComparisonBitmap(one, op, 0, node.GetArgument(i), *field) || superset;
            one.SetSize(size);
            if (i == 1) {
              result = std::move(one);
            } else if (op == opEqual) {
              result.OrWith(one);
            } else {
              result.AndWith(one);
            }
          }
        }
      }
      if (superset) ScanRecordsToBitmap(result, &node, nullptr, opAnd);
      take(result);
      return;
    }
    default:
      break;
  }
  // Anything else stays a candidate everywhere: the record-level test decides per record.
  candidates();
}

// ---- index evaluators ----

void TDataCursor::RangeKeysToBitmap(const uint8_t* startKey, const uint8_t* endKey, TRecordsBitmap& bitmap,
                                    size_t n) {
  if (!HasTree() || FIdx->KeySize == 0) {
    bitmap.ClearAll();
    return;
  }
  if (n == 0 || n > FIdx->KeySize) n = FIdx->KeySize;
  TIndexTree& tree = Tree();
  std::unique_ptr<TPage> leaf = FTreeContext->NewPage();
  for (int attempt = 0; attempt <= MaxWalkRestarts; ++attempt) {
    // Sized after each start: a walk that took in a change knows the table's records as they are.
    bitmap.SetSize(std::max(GetPhysicalRecordCount(), 0));
    bitmap.ClearAll();
    if (tree.CompareKeys(startKey, endKey, n) > 0) return;
    const TIndexTree::TWalkResult first = tree.Search(TSearch::RangeStart, startKey, n, *leaf);
    if (!first.Reached || tree.CompareKeys(leaf->GetKey(first.Entry), startKey, n) < 0) return;
    if (!tree.ScanRangeToBitmap(*leaf, bitmap, first.Entry, endKey, n)) return;
  }
  RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
}

bool TDataCursor::ComparisonBitmap(TRecordsBitmap& bitmap, uint8_t op, int32_t partialLength,
                                   const TExpToken* constant, const TFieldDesc& column) {
  const int32_t size = std::max(GetPhysicalRecordCount(), 0);
  bitmap.SetSize(size);
  // Every range below starts from a cleared bitmap of its own; only the early answers clear here.
  if (FIdx->KeyFieldDefs.empty()) {
    bitmap.ClearAll();
    return false;
  }
  const TFieldDesc& desc = FIdx->KeyFieldDefs.front();
  (void)column;  // the current index is led by the column
  const bool isString = desc.FieldType == ftString;
  const bool isNull = constant == nullptr || constant->IsNull;
  if (isNull && (op == opLess || (!isString && op == opGreater))) {
    bitmap.ClearAll();
    return false;
  }
  std::vector<uint8_t> key(std::max<size_t>({size_t(FIdx->KeySize), 1u + FieldKeySize(desc), KeyBufferSize}),
                           0);
  if (!isNull) {
    // The constant is in the column's type (the expression's preparation converts it).
    std::vector<uint8_t> value(std::max<size_t>(desc.PhysicalSize, 1), 0);
    const size_t count = std::min<size_t>(desc.PhysicalSize, size_t(std::max(constant->ValueCapacity(), 0)));
    if (count > 0) std::memcpy(value.data(), constant->Value(), count);
    if (isString && !value.empty()) value[desc.PhysicalSize > 0 ? desc.PhysicalSize - 1u : 0] = 0;
    key[0] = 1;
    FieldValueToKey(desc, value, key, FIdx->CaseInsensitive, FLocaleID);
  }
  const size_t p = size_t(std::max(partialLength, 0));
  const size_t keySize = FieldKeySize(desc);
  // Under an installed locale a text differing from the constant only in case can sort just
  // beside it: strict comparisons take the inclusive range and leave the rest to the records.
  const bool levelled = isString && FLocaleID != 0 && desc.SubType != fstWideChar && !isNull;
  bool superset = false;
  const auto range = [&](uint8_t rangeOp, bool keepNulls, TRecordsBitmap& into, size_t prefix) {
    if (levelled && (rangeOp == opGreater || rangeOp == opLess)) {
      rangeOp = rangeOp == opGreater ? opGreaterOrEqual : opLessOrEqual;
      superset = true;
    }
    if (levelled && prefix > 0) superset = true;
    std::vector<uint8_t> start = key;
    std::vector<uint8_t> end(start.size(), 0);
    BuildConditionKeys(rangeOp, desc.FieldType, keepNulls, isNull, end, start, prefix, keySize);
    RangeKeysToBitmap(start.data(), end.data(), into);
    into.SetSize(size);
  };
  if (op != opNotEqual || isNull) {
    range(op, false, bitmap, p);
    return superset;
  }
  if (p > 0) {
    range(opNotEqual, false, bitmap, p);
    bitmap.Invert();
    DropDeletedRecords(bitmap);
    return superset;
  }
  TRecordsBitmap above;
  range(opLess, true, bitmap, 0);
  range(opGreater, true, above, 0);
  bitmap.OrWith(above);
  return superset;
}

bool TDataCursor::BetweenBitmap(TRecordsBitmap& bitmap, uint8_t op, const TExpToken* low,
                                const TExpToken* high, const TFieldDesc& column) {
  const int32_t size = std::max(GetPhysicalRecordCount(), 0);
  bitmap.SetSize(size);
  bitmap.ClearAll();
  if (FIdx->KeyFieldDefs.empty()) return false;
  (void)column;
  const TFieldDesc& desc = FIdx->KeyFieldDefs.front();
  const bool isString = desc.FieldType == ftString;
  const bool lowNull = low == nullptr || low->IsNull;
  const bool highNull = high == nullptr || high->IsNull;
  if (!isString && lowNull != highNull) return false;
  const size_t length = std::max<size_t>({size_t(FIdx->KeySize), 1u + FieldKeySize(desc), KeyBufferSize});
  const auto keyOf = [&](const TExpToken* constant, bool isNull) {
    std::vector<uint8_t> key(length, 0);
    if (isNull) return key;
    std::vector<uint8_t> value(std::max<size_t>(desc.PhysicalSize, 1), 0);
    const size_t count = std::min<size_t>(desc.PhysicalSize, size_t(std::max(constant->ValueCapacity(), 0)));
    if (count > 0) std::memcpy(value.data(), constant->Value(), count);
    if (isString && desc.PhysicalSize > 0) value[desc.PhysicalSize - 1u] = 0;
    key[0] = 1;
    FieldValueToKey(desc, value, key, FIdx->CaseInsensitive, FLocaleID);
    return key;
  };
  std::vector<uint8_t> lowKey = keyOf(low, lowNull);
  std::vector<uint8_t> highKey = keyOf(high, highNull);
  const size_t keySize = FieldKeySize(desc);
  const bool levelled = isString && FLocaleID != 0 && desc.SubType != fstWideChar;
  if (op == opNotBetween) {
    // Below the low bound and above the high one, nulls included.
    std::vector<uint8_t> end(length, 0);
    std::vector<uint8_t> start = lowKey;
    BuildConditionKeys(levelled ? opLessOrEqual : opLess, desc.FieldType, true, lowNull, end, start, 0,
                       keySize);
    RangeKeysToBitmap(start.data(), end.data(), bitmap);
    TRecordsBitmap above;
    start = highKey;
    std::fill(end.begin(), end.end(), uint8_t(0));
    BuildConditionKeys(levelled ? opGreaterOrEqual : opGreater, desc.FieldType, true, highNull, end, start, 0,
                       keySize);
    RangeKeysToBitmap(start.data(), end.data(), above);
    bitmap.SetSize(size);
    above.SetSize(size);
    bitmap.OrWith(above);
    return levelled;
  }
  BuildConditionKeys(opBetween, desc.FieldType, false, false, highKey, lowKey, 0, keySize);
  RangeKeysToBitmap(lowKey.data(), highKey.data(), bitmap);
  bitmap.SetSize(size);
  return false;
}

// ---- record by record ----

void TDataCursor::DropDeletedRecords(TRecordsBitmap& bitmap) {
  if (!FLiveRecordsValid) FillLiveRecords();
  const int32_t size = bitmap.Size();
  TRecordsBitmap live = FLiveRecords;
  live.SetSize(size);
  bitmap.AndWith(live);
}

bool TDataCursor::TestRecordAgainstFilter(std::span<const uint8_t> record, int32_t recordNumber,
                                          TExpToken* expression, const TFilterCallback* callback,
                                          TRecordsBitmap& bitmap) {
  bool accepted = false;
  if (callback != nullptr && *callback) {
    accepted = (*callback)(record, recordNumber);
  } else if (expression != nullptr) {
    TCursorFilterColumns columns(*this);
    TEvalContext eval;
    eval.Record = record;
    eval.Columns = &columns;
    eval.LocaleId = FLocaleID;
    eval.Clock = FClock;
    eval.Hooks = &Session().Hooks();
    EvaluateExpression(*expression, eval);
    accepted = BooleanResult(*expression);
  }
  if (!accepted && recordNumber >= 1 && recordNumber <= bitmap.Size()) bitmap.ClearBit(recordNumber);
  return accepted;
}

void TDataCursor::ScanRecordsToBitmap(TRecordsBitmap& bitmap, TExpToken* expression,
                                      const TFilterCallback* callback, uint8_t context) {
  const int32_t count = std::max(GetPhysicalRecordCount(), 0);
  if (context != opAnd) {
    bitmap.SetSize(count);
    bitmap.SetAll();
  }
  // Physical order for the scan; the index, the position in it and the filter-active flag come
  // back at the end.
  TKeepIndexScope scope(*this);
  SelectIndex(PhysicalOrderIndex);
  // The records are copied in batches, each under one read lock of the table (a record that misses
  // the cache costs its read, no lock and check of its own), and a batch is tested once the lock is
  // given up: no lock is held while the filter (a callback, custom functions) runs, and a long scan
  // never keeps other processes' writers out for its whole length.
  const TReadUnlockAtEnd unlock(*this);
  const int32_t maxReadLocks = std::max<int32_t>(
      EngineInstance() != nullptr ? EngineInstance()->Settings().TableMaxReadLockCount : 100, 1);
  const size_t batch = std::clamp<size_t>(
      size_t(std::max<int32_t>(1, (context == opAnd ? bitmap.CountBits() : count) / maxReadLocks)), 1,
      std::max<size_t>(1, ScanBatchBytes / std::max<size_t>(FRecordSize, 1)));
  std::vector<std::vector<uint8_t>> rows;
  std::vector<int32_t> numbers;
  int32_t n = 0;
  bool more = true;
  while (more) {
    size_t got = 0;
    {
      const TReadRun run(*this);
      while ((more = bitmap.FindNext(n, 1))) {
        if (n > count) {
          bitmap.ClearBit(n);
          continue;
        }
        if (rows.size() == got) {
          rows.emplace_back(FRecordSize, 0);
          numbers.push_back(0);
        }
        std::vector<uint8_t>& record = rows[got];
        {
          const TRecordPin slot = PinRecord(n, true);
          const std::span<const uint8_t> bytes = slot->Data();
          std::fill(record.begin(), record.end(), uint8_t(0));
          std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());
        }
        if (record[record_offset::Status] == RecordStatusDeleted) {
          bitmap.ClearBit(n);
          continue;
        }
        numbers[got] = n;
        if (++got == batch) break;
      }
    }
    // A lock this scan's caller held goes with the batch, as the run's own.
    ReadUnlock();
    for (size_t i = 0; i < got; ++i) {
      SetRecordResult(rows[i], uint32_t(numbers[i]));
      try {
        TestRecordAgainstFilter(rows[i], numbers[i], expression, callback, bitmap);
      } catch (const EDEZIVAEngineError& error) {
        // A record changed or deleted by another meanwhile is only rejected.
        if (error.ErrorCode() != DEZIVA_KEYORRECDELETED) throw;
        bitmap.ClearBit(numbers[i]);
      }
    }
  }
}

}  // namespace deziva
