// Key ranges for a comparison of the current index's first field with a constant: the lowest and
// highest keys, the smallest key above and the largest below a key (through the table locale's
// collation for strings, reversed in descending fields), the start and end keys of a condition and
// their counts; the index chosen for a field, and field values for the expression evaluator.

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_context.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/filter_terms.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/engine.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/keys.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

using TSearch = TIndexTree::TSearch;

// Full-text keys: 3 prefix bytes, the word in bytes 3-63, then 4 raw bytes.
constexpr size_t TextWordStart = 3;
// One past the last word byte, so word loops run while i < 64 and the raw tail starts at this
// index.
constexpr size_t TextWordEnd = 64;

constexpr bool IsOrderingOperator(uint8_t op) {
  return op == opGreater || op == opLess || op == opGreaterOrEqual || op == opLessOrEqual;
}

// Collation order for cursors with no locale or no engine: each byte sits at its own index, so
// stepping through the table is plain byte order.
const std::array<uint8_t, 256>& IdentityTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(i);
    return t;
  }();
  return table;
}

}  // namespace

// ---- collation ----

const std::array<uint8_t, 256>& TDataCursor::SortTable() const {
  // The table lists characters from lowest to highest in collation order; front() and back() serve
  // as the lowest and highest character throughout this code.
  if (FLocaleID == 0) return IdentityTable();
  const TDataEngine* engine = EngineInstance();
  return engine != nullptr ? engine->LocaleSortTable(FLocaleID) : IdentityTable();
}

// Linear search for the place of a character in the collation order. A character missing from the
// table gets index 0, as if it were the lowest.
int TDataCursor::CollationIndex(uint8_t c) const {
  const std::array<uint8_t, 256>& table = SortTable();
  const auto it = std::find(table.begin(), table.end(), c);
  return it == table.end() ? 0 : int(it - table.begin());
}

// Skips the characters that compare equal to c under the locale, so the result really sorts after
// it. With none left it returns c itself, which StepKeyAt reads as "no step possible".
uint8_t TDataCursor::NextCollationChar(uint8_t c) const {
  const std::array<uint8_t, 256>& table = SortTable();
  for (int k = CollationIndex(c) + 1; k < 256; ++k)
    if (CompareLocaleChar(FLocaleID, char(table[size_t(k)]), char(c)) != 0) return table[size_t(k)];
  return c;
}

uint8_t TDataCursor::PriorCollationChar(uint8_t c) const {
  const std::array<uint8_t, 256>& table = SortTable();
  for (int k = CollationIndex(c) - 1; k >= 0; --k)
    if (CompareLocaleChar(FLocaleID, char(table[size_t(k)]), char(c)) != 0) return table[size_t(k)];
  return c;
}

// Tests for the exact byte at the end of the table, not for equality under the locale. A character
// that merely ties with the lowest one gives false here, and PriorCollationChar then returns it
// unchanged.
bool TDataCursor::IsLowestChar(uint8_t c) const {
  return c == SortTable().front();
}

bool TDataCursor::IsHighestChar(uint8_t c) const {
  return c == SortTable().back();
}

// ---- key bytes ----

TDataCursor::TKeyByteInfo TDataCursor::KeyByteInfo(size_t position) const {
  // The default-constructed info also answers for full-text bytes outside the word and for
  // positions behind the last key field.
  TKeyByteInfo info;
  if (FIndexNumber == FullTextIndexSlot) {
    if (position >= TextWordStart && position < TextWordEnd) {
      info.Type = ftString;
      info.Collated = true;
    }
    return info;
  }
  // Each key field takes one presence byte followed by FieldKeySize bytes. With a first field of
  // key size 4, bytes 0-4 belong to it and byte 5 is the presence byte of the second field.
  size_t offset = 0;
  for (size_t j = 0; j < FIdx->KeyFieldDefs.size(); ++j) {
    const TFieldDesc& field = FIdx->KeyFieldDefs[j];
    const size_t end = offset + 1u + FieldKeySize(field);
    if (position < end) {
      info.Type = field.FieldType;
      // Wide-character strings are left out, so their bytes step and fill as raw values from 0 to
      // 255 instead of through the sort table.
      info.Collated = field.FieldType == ftString && field.SubType != fstWideChar;
      info.Descending = j < FIdx->KeyFieldDescending.size() && FIdx->KeyFieldDescending[j] != 0;
      info.Presence = position == offset;
      return info;
    }
    offset = end;
  }
  return info;
}

uint8_t TDataCursor::KeyByteFieldType(size_t position) const {
  return KeyByteInfo(position).Type;
}

bool TDataCursor::KeyByteDescending(size_t position) const {
  return KeyByteInfo(position).Descending;
}

// Lowest in key order, not in value: in a descending field the largest value sorts first, so the
// two ends are exchanged. HighestByte mirrors this.
uint8_t TDataCursor::LowestByte(const TKeyByteInfo& info) const {
  const uint8_t low = info.Collated ? SortTable().front() : 0;
  const uint8_t high = info.Collated ? SortTable().back() : 255;
  return info.Descending ? high : low;
}

uint8_t TDataCursor::HighestByte(const TKeyByteInfo& info) const {
  const uint8_t low = info.Collated ? SortTable().front() : 0;
  const uint8_t high = info.Collated ? SortTable().back() : 255;
  return info.Descending ? low : high;
}

// ---- lowest, highest and filled keys ----

void TDataCursor::FillKey(std::span<uint8_t> key, size_t position, bool high) const {
  // Clipped to the buffer, so a span shorter than the key is filled as far as it goes.
  const size_t length = std::min<size_t>(FIdx->KeySize, key.size());
  if (FIndexNumber == FullTextIndexSlot) {
    // Word characters from character `position` on (1-based), then the raw tail.
    if (position + 2 <= TextWordEnd) {
      // Character 1 of the word is byte 3, hence position + 2: position 4 starts filling at byte
      // 6. Position 0 is raised to byte 3, which leaves the three prefix bytes to LowestKey and
      // HighestKey.
      const uint8_t fill = high ? SortTable().back() : SortTable().front();
      for (size_t i = std::max(TextWordStart, position + 2); i < std::min(TextWordEnd, length); ++i)
        key[i] = fill;
    }
    for (size_t i = TextWordEnd; i < length; ++i) key[i] = high ? 255 : 0;
    return;
  }
  // The info is looked up per byte because the fill can run across several key fields, each with
  // its own type and direction. A high fill writes 255 into an ascending integer field but 0 into
  // a descending one.
  for (size_t i = position; i < length; ++i) {
    const TKeyByteInfo info = KeyByteInfo(i);
    key[i] = high ? HighestByte(info) : LowestByte(info);
  }
}

void TDataCursor::FillKeyLow(std::span<uint8_t> key, size_t position) const {
  FillKey(key, position, false);
}

void TDataCursor::FillKeyHigh(std::span<uint8_t> key, size_t position) const {
  FillKey(key, position, true);
}

// FillKey never touches the prefix bytes of a full-text key, so they are set here separately;
// HighestKey does the same with 255.
void TDataCursor::LowestKey(std::span<uint8_t> key) const {
  FillKey(key, 0, false);
  if (FIndexNumber == FullTextIndexSlot)
    std::fill_n(key.begin(), std::min(TextWordStart, key.size()), uint8_t(0));
}

void TDataCursor::HighestKey(std::span<uint8_t> key) const {
  FillKey(key, 0, true);
  if (FIndexNumber == FullTextIndexSlot)
    std::fill_n(key.begin(), std::min(TextWordStart, key.size()), uint8_t(255));
}

// ---- stepping ----

bool TDataCursor::StepKeyAt(std::span<uint8_t> key, size_t& position, size_t limit, bool up) const {
  // A position outside the key changes nothing and reports that no step was made.
  if (position >= key.size() || position >= FIdx->KeySize) return false;
  // Works like adding or subtracting one with a carry: if the byte at position cannot move
  // further, it is reset and the byte to its left is tried. Stepping 12 FF up in an ascending raw
  // field gives 13 00. Position is passed by reference and ends at the byte that moved, so a
  // repeated call continues from there.
  for (;;) {
    const TKeyByteInfo info = KeyByteInfo(position);
    uint8_t& byte = key[position];
    // Up in key order is up in value (or collation) order unless the field is descending.
    const bool rise = up != info.Descending;
    bool stepped = false;
    if (info.Collated && !info.Presence) {
      if (!(rise ? IsHighestChar(byte) : IsLowestChar(byte))) {
        const uint8_t next = rise ? NextCollationChar(byte) : PriorCollationChar(byte);
        // Next or prior hands back the same character when all the remaining ones compare equal to
        // it; that counts as not stepped and causes a carry.
        stepped = next != byte;
        byte = next;
      }
    } else {
      // Presence bytes compare as raw bytes, so they step by one in every field.
      const uint8_t bound = up ? HighestByte(info) : LowestByte(info);
      // The bound already respects direction: stepping up in a descending field, the highest byte
      // in key order is 0, so the byte is lowered until it reaches 0.
      if (rise ? byte < bound : byte > bound) {
        byte = rise ? uint8_t(byte + 1) : uint8_t(byte - 1);
        stepped = true;
      }
    }
    if (stepped) return true;
    // Running out at byte 0 is the one case where limit matters; otherwise bytes to the right of
    // the starting position are left for the caller to fill.
    if (position == 0) {
      // No key lies beyond: the first `limit` bytes take the end value.
      for (size_t i = 0; i < std::min({limit, key.size(), size_t(FIdx->KeySize)}); ++i) {
        const TKeyByteInfo fill = KeyByteInfo(i);
        key[i] = up ? HighestByte(fill) : LowestByte(fill);
      }
      return false;
    }
    // Stepping up, the exhausted byte restarts at its lowest value, and stepping down at its
    // highest, so the carried key is the nearest neighbour in that direction.
    byte = up ? LowestByte(info) : HighestByte(info);
    --position;
  }
}

bool TDataCursor::IncrementKeyAt(std::span<uint8_t> key, size_t& position, size_t limit) const {
  return StepKeyAt(key, position, limit, true);
}

bool TDataCursor::DecrementKeyAt(std::span<uint8_t> key, size_t& position, size_t limit) const {
  return StepKeyAt(key, position, limit, false);
}

// Moves key, which starts out equal to reference, to the nearest key after or before it. For
// non-strings m is the index of the last value byte, since byte 0 is the presence byte. For
// strings the step starts one byte earlier; with a prefix of 3 characters m is 4 and the step
// starts at byte 3, the last prefix character.
bool TDataCursor::StepKeyPast(std::span<uint8_t> key, std::span<const uint8_t> reference, size_t m,
                              uint8_t fieldType, bool after) const {
  if (fieldType != ftString) {
    size_t position = m;
    return StepKeyAt(key, position, m + 1, after);
  }
  // A string's last byte is its terminating zero.
  size_t position = m > 0 ? m - 1 : 0;
  // Byte 1 is the first value byte, behind the presence byte of the first field.
  const TKeyByteInfo first = KeyByteInfo(1);
  // Without collation two different byte strings never tie, so a single step is enough.
  if (FLocaleID == 0 || !first.Collated) return StepKeyAt(key, position, m, after);
  // Under a locale characters may compare equal: step until the key passes the reference. Stepping
  // up in collation order from the last character slot first runs through every character of the
  // zero bytes behind the text, all equal to it; the first of them is where a longer text begins.
  if (after != first.Descending) {
    // For "ab" in a longer field, bytes 1 and 2 hold the text and byte 3 is the first zero, so
    // stepping starts at byte 3 instead of at the last character slot.
    const size_t end = std::min(position, key.size());
    for (size_t i = 1; i < end; ++i)
      if (key[i] == 0) {
        position = i;
        break;
      }
  }
  // CompareKeys below reads KeySize bytes from both buffers.
  if (reference.size() < FIdx->KeySize || key.size() < FIdx->KeySize) return false;
  // Caps the number of steps, so the loop ends even if no stepped key ever compares beyond the
  // reference. Reaching the cap returns false, which BuildConditionKeys treats as an empty range.
  const size_t bound = 256u * FIdx->KeySize + 1u;
  for (size_t step = 0; step < bound; ++step) {
    if (!StepKeyAt(key, position, m, after)) return false;
    const int compared = CompareKeys(FIdx->Layout, key.data(), reference.data(), FIdx->KeySize);
    if (after ? compared > 0 : compared < 0) return true;
  }
  return false;
}

bool TDataCursor::KeyAfter(std::span<uint8_t> key, std::span<const uint8_t> reference, size_t m,
                           uint8_t fieldType) const {
  return StepKeyPast(key, reference, m, fieldType, true);
}

bool TDataCursor::KeyBefore(std::span<uint8_t> key, std::span<const uint8_t> reference, size_t m,
                            uint8_t fieldType) const {
  return StepKeyPast(key, reference, m, fieldType, false);
}

// ---- condition keys ----

void TDataCursor::BuildConditionKeys(uint8_t op, uint8_t fieldType, bool keepNulls, bool isNull,
                                     std::span<uint8_t> endKey, std::span<uint8_t> startKey,
                                     size_t prefixLength, size_t fieldKeySize) const {
  // On entry startKey holds the key of the constant, and for the between operators endKey holds
  // the second bound. On return the two are the inclusive ends of the range in index order; a
  // range without keys comes back with start above end.
  const size_t length = FIdx->KeySize;
  if (startKey.size() < length || endKey.size() < length || length == 0)
    RaiseEngineError(DEZIVA_INVALIDKEY, ErrorNames());
  const bool isString = fieldType == ftString;
  // For non-strings, >= and <= against NULL match just the NULL keys, which is the same as
  // equality with NULL.
  if (isNull && !isString && (op == opGreaterOrEqual || op == opLessOrEqual)) op = opEqual;
  // The byte index StepKeyPast works from: prefixLength + 1 for a prefix, otherwise the last byte
  // of the first field, its presence byte being byte 0.
  const size_t m = prefixLength > 0 ? prefixLength + 1 : fieldKeySize;
  const bool descending = KeyByteDescending(0);
  // In a descending field larger values come first, so "> 7" over the keys 9, 7, 5 means the keys
  // before 7. From here on op speaks of key order, not of values.
  if (descending) {
    if (op == opGreater || op == opLess)
      op = op == opGreater ? opLess : opGreater;
    else if (op == opGreaterOrEqual || op == opLessOrEqual)
      op = op == opGreaterOrEqual ? opLessOrEqual : opGreaterOrEqual;
  }
  // A separate copy is needed because startKey is stepped in place while it is compared with the
  // unchanged constant.
  const std::vector<uint8_t> constant(startKey.begin(), startKey.begin() + ptrdiff_t(length));
  const auto copyKey = [length](std::span<uint8_t> to, std::span<const uint8_t> from) {
    std::memcpy(to.data(), from.data(), length);
  };
  bool stepped = true;
  switch (op) {
    case opGreater:
      if (isNull) {
        // NULL keys have presence byte 0 and sort first in an ascending field, so the range starts
        // at the first key with a value.
        if (!descending) startKey[0] = 1;
      } else {
        stepped = KeyAfter(startKey, constant, m, fieldType);
      }
      HighestKey(endKey);
      break;
    case opGreaterOrEqual:
      HighestKey(endKey);
      break;
    case opLess:
      if (isNull) {
        // In a descending field the NULL keys sort last; presence byte 1 makes the range end just
        // before them once this key is copied to endKey.
        if (descending) startKey[0] = 1;
      } else {
        stepped = KeyBefore(startKey, constant, m, fieldType);
      }
      // The copy must come before LowestKey, which overwrites the constant in startKey. The same
      // order holds for opLessOrEqual.
      copyKey(endKey, startKey);
      LowestKey(startKey);
      break;
    case opLessOrEqual:
      copyKey(endKey, startKey);
      LowestKey(startKey);
      break;
    case opEqual:
    case opNotEqual:
      // Both ends take the constant; the low and high fill further down then opens the bytes
      // behind it, so all keys sharing those leading bytes are included.
      copyKey(endKey, startKey);
      if (op == opNotEqual && isNull) startKey[0] = endKey[0] = 1;
      break;
    case opBetween:
    case opNotBetween:
      // The larger bound sorts first in a descending field, so the ends change places to keep
      // start at or below end.
      if (descending)
        std::swap_ranges(startKey.begin(), startKey.begin() + ptrdiff_t(length), endKey.begin());
      break;
    default:
      break;
  }
  // A step that ran off the end of the key space leaves nothing to match.
  bool empty = !stepped;
  if (IsOrderingOperator(op) && !keepNulls && !isString && (op == opGreater || op == opLess || !isNull)) {
    // A step that carried into the presence byte found no value beyond the constant: forcing the
    // presence byte back to 1 would turn that into every value.
    if (!isNull && op == opGreater && startKey[0] != 1) empty = true;
    // Example for a one-byte field holding 0: stepping 01 00 down carries to 00 FF, whose presence
    // byte is no longer 1. Likewise "> 255" steps 01 FF up to 02 00.
    if (!isNull && op == opLess && endKey[0] != 1) empty = true;
    // Presence byte 1 at both ends keeps NULL keys out of the range.
    startKey[0] = endKey[0] = 1;
  }
  // First byte the condition leaves open. NULL fixes just the presence byte, a prefix of 3
  // characters fixes bytes 0-3 and opens byte 4, and a whole value opens the presence byte of the
  // next key field.
  const size_t f = isNull ? 1 : (prefixLength > 0 ? prefixLength + 1 : fieldKeySize + 1);
  FillKeyLow(startKey, f);
  FillKeyHigh(endKey, f);
  // Start above end is how an empty range is passed on; CountKeysBetween answers it with 0 before
  // it reads any page.
  if (empty) {
    HighestKey(startKey);
    LowestKey(endKey);
  }
}

// ---- counts ----

int32_t TDataCursor::CountKeysBetween(const uint8_t* startKey, const uint8_t* endKey) {
  if (!HasTree() || FIdx->KeySize == 0) return 0;
  TIndexTree& tree = Tree();
  const size_t n = FIdx->KeySize;
  // Catches the inverted range that BuildConditionKeys makes for a condition nothing can match,
  // and filters that contradict each other.
  if (tree.CompareKeys(startKey, endKey, n) > 0) return 0;
  std::unique_ptr<TPage> leaf = FTreeContext->NewPage();
  if (FIdx->NoCounts) {
    // No counts to subtract: the records of the keys between, scanned along the leaves.
    TRecordsBitmap bitmap;
    // A true result from ScanRangeToBitmap sends the loop round again with a bitmap sized to the
    // current record count and cleared, so bits from an abandoned scan are not counted. After
    // MaxWalkRestarts repeats the error below is raised.
    for (int attempt = 0; attempt <= MaxWalkRestarts; ++attempt) {
      bitmap.SetSize(std::max(GetPhysicalRecordCount(), 0));
      bitmap.ClearAll();
      const TIndexTree::TWalkResult first = tree.Search(TSearch::RangeStart, startKey, n, *leaf);
      // If the entry found is still below the start key, the index has no key at or above it.
      if (!first.Reached || tree.CompareKeys(leaf->GetKey(first.Entry), startKey, n) < 0) return 0;
      if (!tree.ScanRangeToBitmap(*leaf, bitmap, first.Entry, endKey, n)) return bitmap.CountBits();
    }
    RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
  }
  // The walk to the range start moves on to the next leaf itself when every key of a leaf is below.
  const TIndexTree::TWalkResult first = tree.Search(TSearch::RangeStart, startKey, n, *leaf);
  if (!first.Reached || tree.CompareKeys(leaf->GetKey(first.Entry), startKey, n) < 0) return 0;
  // Reuses the leaf buffer, so nothing may be read from the start leaf after this; the start
  // ordinal is already kept in first.
  const TIndexTree::TWalkResult last = tree.Search(TSearch::RangeEnd, endKey, n, *leaf);
  if (!last.Reached || tree.CompareKeys(leaf->GetKey(last.Entry), endKey, n) > 0) return 0;
  // Both ends are inclusive: ordinals 5 and 9 give 5 keys. When the range falls between two
  // neighbouring keys, the last ordinal is one below the first and the result is 0.
  return std::max(last.Ordinal - first.Ordinal + 1, 0);
}

bool TDataCursor::RangeFilterKeys(std::span<TFilter* const> filters, std::vector<uint8_t>& low,
                                  std::vector<uint8_t>& high) {
  // Returns false when the filters cannot be expressed as one key range. An existing range or
  // active filter is refused because the keys built here would not reflect it.
  if (FRemote || FTable == nullptr || filters.empty() || RangeActive || HasActiveFilter()) return false;
  int32_t fieldNumber = -1;
  for (const TFilter* filter : filters) {
    // Accepted filters have the form column, operator, non-NULL constant. Inequality is refused
    // since it selects two separate ranges, and the check relies on the operator codes from
    // opEqual to opLessOrEqual being contiguous.
    const TExpToken* node = filter != nullptr ? filter->Expression() : nullptr;
    if (node == nullptr || filter->Active || node->Kind != nkBinary || node->Code < opEqual ||
        node->Code > opLessOrEqual || node->Code == opNotEqual || node->CaseInsensitive || !node->Left ||
        !node->Right || node->Left->Kind != nkColumn || !IsKeyConstant(node->Right.get(), *node->Left) ||
        node->Right->IsNull)
      return false;
    const uint8_t type = node->Left->DataType;
    if (!IsNumericType(type) && type != ftDate && type != ftTime && type != ftTimeStamp) return false;
    // The ranges are intersected on the first key field, so all filters must name the same column.
    if (fieldNumber >= 0 && node->Left->FieldNumber != fieldNumber) return false;
    fieldNumber = node->Left->FieldNumber;
  }
  // This switches the current index as a side effect, and the keys built below are valid for that
  // index alone.
  if (!SelectIndexForField(fieldNumber, false) || FIdx->KeyFieldDefs.empty()) return false;
  // The view is the records of every filter's key range: the keys from the highest start to the
  // lowest end, built as the filters' bitmaps build theirs.
  const TFieldDesc& desc = FIdx->KeyFieldDefs.front();
  // BuildConditionKeys demands at least KeySize bytes, and FieldValueToKey needs room for the
  // presence byte and the whole first field.
  const size_t length = std::max<size_t>({size_t(FIdx->KeySize), 1u + FieldKeySize(desc), KeyBufferSize});
  low.clear();
  high.clear();
  TIndexTree& tree = Tree();
  for (const TFilter* filter : filters) {
    const TExpToken& node = *filter->Expression();
    const TExpToken& constant = *node.Right;
    std::vector<uint8_t> start(length, 0);
    std::vector<uint8_t> end(length, 0);
    std::vector<uint8_t> value(std::max<size_t>(desc.PhysicalSize, 1), 0);
    const size_t count = std::min<size_t>(desc.PhysicalSize, size_t(std::max(constant.ValueCapacity(), 0)));
    if (count > 0) std::memcpy(value.data(), constant.Value(), count);
    // Marks the key as holding a value; NULL constants were refused above.
    start[0] = 1;
    FieldValueToKey(desc, value, start, FIdx->CaseInsensitive, FLocaleID);
    BuildConditionKeys(node.Code, desc.FieldType, false, false, end, start, 0, FieldKeySize(desc));
    // Intersection keeps the highest start and the lowest end. For "x >= 10" and "x < 20" in an
    // ascending index, low comes from the first filter and high from the second. Contradicting
    // filters leave low above high, which counts as 0.
    if (low.empty() || tree.CompareKeys(start.data(), low.data(), FIdx->KeySize) > 0) low = start;
    if (high.empty() || tree.CompareKeys(end.data(), high.data(), FIdx->KeySize) < 0) high = end;
  }
  return true;
}

// Returns -1 when the filters do not form a key range, so a caller can tell that from a count of
// 0. The scope object is created first because RangeFilterKeys may switch the index, and the count
// must run while that index is current.
int32_t TDataCursor::CountRangeFilterRecords(std::span<TFilter* const> filters) {
  TKeepIndexScope scope(*this);
  std::vector<uint8_t> low, high;
  if (!RangeFilterKeys(filters, low, high)) return -1;
  return CountKeysBetween(low.data(), high.data());
}

// Works on copies of the constant's key because BuildConditionKeys overwrites its buffers;
// CountConditionMatches passes the same key in several times.
int32_t TDataCursor::ConditionRangeCount(uint8_t op, bool keepNulls, bool isNull,
                                         std::span<const uint8_t> constantKey, size_t prefixLength) {
  const TFieldDesc& field = FIdx->KeyFieldDefs.front();
  std::vector<uint8_t> start(constantKey.begin(), constantKey.end());
  std::vector<uint8_t> end(start.size(), 0);
  BuildConditionKeys(op, field.FieldType, keepNulls, isNull, end, start, prefixLength, FieldKeySize(field));
  return CountKeysBetween(start.data(), end.data());
}

int32_t TDataCursor::CountConditionMatches(uint8_t op, const TExpToken& field, int32_t prefixLength,
                                           const TExpToken* constant) {
  (void)field;  // the index's first key field is the column compared
  if (!HasTree() || FIdx->KeyFieldDefs.empty() || FIndexNumber == FullTextIndexSlot) return 0;
  const TFieldDesc& desc = FIdx->KeyFieldDefs.front();
  const bool isString = desc.FieldType == ftString;
  const bool isNull = constant == nullptr || constant->IsNull;
  // Answered without a search: nothing is counted below NULL, and for non-strings nothing above it
  // either.
  if (isNull && (op == opLess || (!isString && op == opGreater))) return 0;
  // Zero-filled, so a NULL constant already has its key: presence byte 0.
  std::vector<uint8_t> key(std::max<size_t>(FIdx->KeySize, 1u + FieldKeySize(desc)), 0);
  if (!isNull) {
    // The constant is in the column's type (the expression's preparation converts it).
    std::vector<uint8_t> value(desc.PhysicalSize, 0);
    const size_t count = std::min<size_t>(value.size(), size_t(std::max(constant->ValueCapacity(), 0)));
    if (count > 0) std::memcpy(value.data(), constant->Value(), count);
    // Guarantees a terminating zero when the constant fills the whole field.
    if (isString && !value.empty()) value.back() = 0;
    key[0] = 1;
    FieldValueToKey(desc, value, key, FIdx->CaseInsensitive, FLocaleID);
  }
  const size_t p = size_t(std::max(prefixLength, 0));
  // Under a locale whose collation ranks case after the letters of the whole text, a text that
  // differs from the constant only in case can sort between the constant and the key after it:
  // > and < are counted as >= and <= less the equal keys.
  const bool levelled = isString && FLocaleID != 0 && desc.SubType != fstWideChar && !isNull && p == 0;
  // With 12 keys at or above the constant and 3 equal to it, the levelled count for ">" is 9.
  const auto strict = [&](uint8_t strictOp, bool keepNulls) {
    if (!levelled) return ConditionRangeCount(strictOp, keepNulls, false, key, 0);
    const uint8_t inclusive = strictOp == opGreater ? opGreaterOrEqual : opLessOrEqual;
    return std::max(ConditionRangeCount(inclusive, keepNulls, false, key, 0) -
                        ConditionRangeCount(opEqual, keepNulls, false, key, 0),
                    0);
  };
  if (op == opNotEqual && !isNull) {
    // Counted as a complement, so records with NULL in the column are included as not matching the
    // prefix.
    if (p > 0) return std::max(GetTableRecordCount() - ConditionRangeCount(opEqual, false, false, key, p), 0);
    // keepNulls leaves the presence byte unforced, so NULL keys stay in whichever side they sort
    // and count as different from the constant.
    return strict(opLess, true) + strict(opGreater, true);
  }
  if (op == opGreater || op == opLess) {
    if (!isNull) return strict(op, false);
  }
  // Left over are equality, the inclusive operators and the NULL forms, each of which is a single
  // range.
  return ConditionRangeCount(op, false, isNull, key, p);
}

// ---- index for a field ----

bool TDataCursor::SelectIndexForField(int32_t fieldNumber, bool caseInsensitive, bool anyCase) {
  if (!Active || FTable == nullptr) return false;
  const TFieldDesc* field = FTable->FindFieldDesc(fieldNumber);
  const bool isString = field != nullptr && field->FieldType == ftString;
  int best = -1;
  uint16_t bestSize = 0;
  const int count = SecondaryIndexCount();
  // The bound is inclusive: slot 0 is examined in addition to the secondary indexes, while the
  // full-text slot is never a candidate.
  for (int slot = 0; slot <= count && slot < FullTextIndexSlot; ++slot) {
    const TIndexDescriptor& desc = FTable->GetIndexDesc(slot);
    if (desc.GetFieldNumber(0) == 0 || int32_t(desc.GetFieldNumber(0)) != fieldNumber) continue;
    const bool flag = desc.GetFlag(index_desc_offset::CaseInsensitive) != 0;
    // Case sensitivity matters for string columns alone, and anyCase waives it there too.
    if (isString && !anyCase && flag != caseInsensitive) continue;
    // Prefers the index with the shortest key; on a tie the lower slot stays.
    if (best < 0 || desc.GetKeySize() < bestSize) {
      best = slot;
      bestSize = desc.GetKeySize();
    }
  }
  // Without a match the current index is left as it was.
  if (best < 0) return false;
  SelectIndex(uint8_t(best));
  return true;
}

// ---- field values for the evaluator ----

void TDataCursor::GetFieldForExpression(std::span<uint8_t> record, TExpToken& token) {
  if (token.Source == nullptr) token.Source = this;
  const TFieldDesc& field = TableFieldDef(token.FieldNumber);
  bool isNull = false;
  token.ClearValue();
  if (field.FieldType == ftBlob) {
    // Called without a value buffer, just to learn whether the blob is NULL.
    GetTableField(token.FieldNumber, record, isNull);
    token.IsNull = isNull;
    const bool memo = field.SubType == fstMemo;
    if (isNull) {
      // A NULL memo becomes an empty terminated string, so code reading it as text still finds a
      // zero; other blobs get size 0.
      token.SetValueSize(memo ? 1 : 0);
      if (memo) token.Value()[0] = 0;
      return;
    }
    const uint32_t size = OpenBlob(token.FieldNumber, record, true, false, true, BlobModeRead);
    // From here the blob is open, and each way out of the block must free it, including a failure
    // to size the token.
    try {
      // A memo gets one more byte for its terminator: 5 bytes of text give a token size of 6. The
      // zero fill below supplies that byte, as GetBlob writes just the first size bytes.
      const uint32_t total = size + (memo ? 1u : 0u);
      if (total > uint32_t(INT32_MAX)) RaiseEngineError(DEZIVA_INVALIDBLOBLEN, ErrorNames());
      token.SetValueSize(int32_t(total));
      std::fill_n(token.Value(), total, uint8_t(0));
      GetBlob(token.FieldNumber, record, true, std::span<uint8_t>(token.Value(), size), 0);
    } catch (...) {
      FreeBlob(token.FieldNumber, record, false, true);
      throw;
    }
    FreeBlob(token.FieldNumber, record, false, true);
    return;
  }
  GetStoredFieldForExpression(field, record, token);
}

void TDataCursor::GetFieldForExpression(std::span<const uint8_t> record, TExpToken& token,
                                        std::vector<uint8_t>& scratch) {
  if (token.Source == nullptr) token.Source = this;
  const TFieldDesc& field = TableFieldDef(token.FieldNumber);
  if (field.FieldType == ftBlob) {
    // The blob path needs a writable record, so it works on a copy and the caller's record stays
    // untouched. Passing the buffer in lets a caller reuse its memory from row to row.
    scratch.assign(record.begin(), record.end());
    GetFieldForExpression(std::span<uint8_t>(scratch), token);
    return;
  }
  GetStoredFieldForExpression(field, record, token);
}

void TDataCursor::GetStoredFieldForExpression(const TFieldDesc& field, std::span<const uint8_t> record,
                                              TExpToken& token) {
  bool isNull = false;
  // At least 8 bytes even for smaller fields, plus one for a string terminator: a 4-byte field
  // asks for a capacity of 9.
  const size_t stored = std::max<size_t>(field.PhysicalSize, 8);
  if (token.ValueCapacity() < int32_t(stored + 1)) token.SetBufferCapacity(int32_t(stored + 1));
  token.ClearValue();
  GetTableField(token.FieldNumber, record, isNull, std::span<uint8_t>(token.Value(), stored));
  token.IsNull = isNull;
  if (field.FieldType == ftString) {
    // The search stops at the field size, so a text that fills the field without a zero gets its
    // terminator at index PhysicalSize, inside the extra byte reserved above.
    const size_t length = strnlen(reinterpret_cast<const char*>(token.Value()), field.PhysicalSize);
    token.Value()[length] = 0;
    token.Size = int32_t(length + 1);
    return;
  }
  // A stored BCD that does not decode is a damaged record, never a NULL an expression sums over.
  if (field.FieldType == ftBcd && !isNull)
    StoredBcdToCurrency(field, std::span<const uint8_t>(token.Value(), field.PhysicalSize), ErrorNames());
  token.Size = int32_t(field.PhysicalSize);
}

}  // namespace deziva
