#pragma once
// TFilter: one filter of a cursor, an expression (a prepared boolean condition over the table's
// columns) or a callback. A local cursor's filter owns a records bitmap with one bit per physical
// record: the records it accepts. The cursor keeps its filters in a list (at most MaxCursorFilters,
// unchained ones first) and intersects the bitmaps of the active ones, and of its range, into the
// combined bitmap that navigation walks (cursor.h, "filters").
//
// Optimization levels: 0 every record is read and tested, 1 indexes narrow the candidates, 2 the
// indexes alone answer (filter_optimizer.cpp). How a bitmap is built: filter_bitmap.cpp.
//
// Owned by its cursor, which must outlive it; used by the cursor's thread only. Raises nothing of
// its own: building and testing raise the errors of evaluation and of the table's files.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/storage/records_bitmap.h"

namespace deziva {

class TDataCursor;
struct TEvalContext;

inline constexpr size_t MaxCursorFilters = 64;

inline constexpr uint8_t FilterUnoptimized = 0;
inline constexpr uint8_t FilterPartiallyOptimized = 1;
inline constexpr uint8_t FilterOptimized = 2;

// "UN-OPTIMIZED", "PARTIALLY-OPTIMIZED", "OPTIMIZED" (plans show them).
const char* OptimizationLevelName(uint8_t level);

// A callback filter's question: whether the record (its buffer and physical number) passes. The
// caller's own data travels inside the function.
using TFilterCallback = std::function<bool(std::span<const uint8_t> record, int32_t recordNumber)>;

struct TFilterOptions {
  bool Chained = false;
  bool EstimateCosts = false;
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

class TFilter {
 public:
  // An expression filter (`expression` borrowed, or owned when `owned` holds it) or, with an empty
  // expression, a callback filter.
  TFilter(TDataCursor& cursor, std::unique_ptr<TExpToken> owned, TExpToken* expression, bool chained,
          bool estimateCosts, TFilterCallback callback);
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TDataCursor& Cursor;
  TRecordsBitmap Bitmap;
  bool Active = false;
  const bool IsCallback;
  uint8_t OptimizationLevel = FilterUnoptimized;
  const bool Chained;
  const bool EstimateCosts;
  bool Reordered = false;
  uint32_t ServerHandle = 0;
  // Not 0: the bitmap holds only the records that every filter of this group accepts, built once
  // from their common key range (TDataCursor::ActivateFiltersAtBeginning); the cursor builds the
  // bitmaps of the rest of a group on their own before one of them stands without the others.
  uint32_t RangeGroup = 0;

  // The prepared condition; nullptr for a callback filter.
  TExpToken* Expression() const { return FExpression; }
  const TFilterCallback& Callback() const { return FCallback; }

  void Activate() { Active = true; }
  void Deactivate() { Active = false; }
  // Fills the bitmap. Context opAnd (10): the bitmap already holds the only candidates; any other
  // value: its content does not count.
  void BuildBitmap(uint8_t context);
  // Sizes the bitmap to the table's physical records, sets bit n, then tests the record and clears
  // the bit when it is rejected. Returns accepted.
  bool TestRecord(int32_t recordNumber, std::span<const uint8_t> record);
  void ClearRecord(int32_t recordNumber);
  // Every constant computed once from a column-free source (Origin) is computed again.
  void RefreshSubselects(const TEvalContext& context);

 private:
  std::unique_ptr<TExpToken> FOwned;
  TExpToken* FExpression;
  TFilterCallback FCallback;
};

}  // namespace deziva
