/*
 * Derives stored and key sizes from a field's type, turns stored values into index keys, and
 * checks stored bytes and literal texts. The sizes come first: SetFieldPhysicalSize fills
 * PhysicalSize, which FieldKeySize and FieldValueToKey then rely on. BCD takes a detour, since its
 * key is built from the currency value that StoredBcdToCurrency returns.
 */
#include "engine/storage/field_types.h"

namespace deziva {

uint16_t FieldPhysicalSize(uint8_t fieldType, uint8_t subType, uint16_t size) {
  switch (fieldType) {
    case ftString:
      // A GUID ignores the declared size and takes 39 bytes. With a declared size of 20, a wide
      // string takes 41 bytes and other strings 21.
      if (subType == fstGuid) return GuidFieldSize + 1;
      if (subType == fstWideChar) return static_cast<uint16_t>(2 * size + 1);
      return static_cast<uint16_t>(size + 1);
    case ftDate:
    case ftInteger:
    case ftTime:
      return 4;
    case ftBoolean:
    case ftSmallInt:
    case ftWord:
      return 2;
    case ftBlob:
    case ftFloat:
    case ftTimeStamp:
    case ftLargeInt:
      return 8;
    case ftBcd:
      return BcdValueSize;
    default:
      return size;
  }
}

void SetFieldPhysicalSize(TFieldDesc& desc) {
  // Call this again after changing type, subtype or declared size, or keys will be built with the
  // old length.
  desc.PhysicalSize = FieldPhysicalSize(desc.FieldType, desc.SubType, desc.Size);
}

void SetFieldPhysicalDecimals(TFieldDesc& desc) { desc.PhysicalDecimals = desc.Decimals; }

uint16_t FieldKeySize(const TFieldDesc& desc) {
  return desc.FieldType == ftBcd ? BcdKeySize : desc.PhysicalSize;
}

}  // namespace deziva

// ---- keys and literal texts ----

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/keys.h"
#include "engine/storage/numeric.h"
#include "engine/storage/value_checks.h"

namespace deziva {

void FieldValueToKey(const TFieldDesc& desc, std::span<const uint8_t> value, std::span<uint8_t> key,
                     bool caseInsensitive, uint32_t locale) {
  const size_t stored = desc.PhysicalSize;
  // The extra byte is the null flag at key[0], which is checked for here but left for the caller
  // to set.
  if (value.size() < stored || key.size() < 1u + FieldKeySize(desc)) RaiseEngineError(DEZIVA_INVALIDKEY);
  uint8_t* out = key.data() + 1;
  switch (desc.FieldType) {
    case ftString: {
      const char* text = reinterpret_cast<const char*>(value.data());
      // The search stops at the stored size, so a text without a zero byte is not read past its
      // end.
      const size_t length = strnlen(text, stored);
      StringToKey(std::string_view(text, length), key.subspan(1, stored), caseInsensitive, locale);
      return;
    }
    case ftDate:
    case ftInteger:
    case ftTime:
      IntegerToKey(GetLE<int32_t>(value, 0), out);
      return;
    case ftBoolean:
    case ftWord:
      // Words are read unsigned and small integers signed, hence separate conversions: the bytes
      // FF FF are 65535 here but -1 below.
      WordToKey(GetLE<uint16_t>(value, 0), out);
      return;
    case ftSmallInt:
      SmallIntToKey(GetLE<int16_t>(value, 0), out);
      return;
    case ftFloat:
    case ftTimeStamp:
      FloatToKey(GetLE<double>(value, 0), out);
      return;
    case ftBcd:
      CurrencyToKey(StoredBcdToCurrency(desc, value), out);
      return;
    case ftLargeInt:
      LargeIntToKey(GetLE<int64_t>(value, 0), out);
      return;
    default:
      std::memcpy(out, value.data(), stored);
      return;
  }
}

int64_t StoredBcdToCurrency(const TFieldDesc& desc, std::span<const uint8_t> value, TErrorNames names) {
  // Set before the first check so that each error raised below names the field.
  names.FieldName = desc.Name;
  TBcd bcd;
  if (value.size() < sizeof(TBcd)) RaiseEngineError(DEZIVA_FILECORRUPT, names);
  std::memcpy(&bcd, value.data(), sizeof(TBcd));
  if (!IsValidBcd(bcd)) RaiseEngineError(DEZIVA_FILECORRUPT, names);
  try {
    return BcdToCurrency(bcd);
  } catch (const std::overflow_error&) {
    // The sign bit tells which end of the range was passed: negative gives 9730, otherwise 9731.
    RaiseEngineError((bcd.SignSpecialPlaces & BcdSignBit) ? DEZIVA_MINVALERR : DEZIVA_MAXVALERR, names);
  }
}

bool IsValidStoredValue(const TFieldDesc& desc, std::span<const uint8_t> value) {
  constexpr int64_t msecsPerDay = 86400000;
  // Computed afresh from the type, so the check does not depend on desc.PhysicalSize.
  const uint16_t size = FieldPhysicalSize(desc.FieldType, desc.SubType, desc.Size);
  if (value.size() < size) return false;
  // Cutting off surplus bytes keeps a zero beyond the value from passing as the string's
  // terminator.
  value = value.first(size);
  switch (desc.FieldType) {
    case ftString:
      return std::find(value.begin(), value.end(), uint8_t(0)) != value.end();
    case ftBoolean:
      return GetLE<uint16_t>(value, 0) <= 1;
    case ftDate: {
      const int32_t day = GetLE<int32_t>(value, 0);
      return day >= FirstStoredDay && day <= LastStoredDay;
    }
    case ftTime:
      // Read unsigned, so a negative time becomes at least 2147483648 and fails the same
      // comparison.
      return GetLE<uint32_t>(value, 0) < msecsPerDay;
    case ftTimeStamp: {
      const double at = GetLE<double>(value, 0);
      // The bound is the start of the day after the last one, 3652060 x 86400000, so the last day
      // counts up to its final millisecond.
      return at >= 0 && at < double(int64_t(LastStoredDay) + 1) * msecsPerDay;  // false for NaN
    }
    case ftBcd: {
      TBcd bcd;
      std::memcpy(&bcd, value.data(), sizeof(TBcd));
      return IsValidBcd(bcd);
    }
    default:
      return true;
  }
}

namespace {
// Keywords are compared whole, ignoring case.
bool IsKeyword(std::string_view text, std::string_view keyword) {
  if (text.size() != keyword.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only the text is folded, and only ASCII letters, so the keyword must be passed in upper
    // case.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}
}  // namespace

bool IsValidFieldValueText(std::string_view text, uint8_t fieldType) {
  if (text.empty()) return true;
  switch (fieldType) {
    case ftDate:
      return IsKeyword(text, "CURRENT_DATE") || IsDateText(text);
    case ftBlob:
      // The empty text was accepted above, so it is the only one a BLOB field can have.
      return false;
    case ftBoolean:
      return IsBooleanText(text);
    case ftSmallInt:
      return IsSmallIntText(text);
    case ftInteger:
      return IsIntegerText(text);
    case ftFloat:
      return IsFloatText(text);
    case ftBcd:
      return IsBcdText(text);
    case ftTime:
      return IsKeyword(text, "CURRENT_TIME") || IsTimeText(text);
    case ftTimeStamp:
      // A timestamp also takes a date or a time alone, as keyword or literal.
      return IsKeyword(text, "CURRENT_TIMESTAMP") || IsKeyword(text, "CURRENT_DATE") ||
             IsKeyword(text, "CURRENT_TIME") || IsDateText(text) || IsDateTimeText(text) || IsTimeText(text);
    case ftWord:
      return IsWordText(text);
    case ftLargeInt:
      return IsLargeIntText(text);
    default:
      return true;
  }
}

}  // namespace deziva
