/*
 * Converts typed values between the engine's stored layouts. ConvertFieldValue works in place on a
 * byte buffer: it copies the source bytes aside, ReadScalar turns them into a TScalar, and
 * ConvertScalar writes that in the target's layout, while raw byte types skip the TScalar and are
 * copied. AssignConvertedValue applies this to expression nodes, with separate paths for NULL,
 * blobs and equal types, and grows the target's buffer where needed. ConvertOperandValue is a
 * route of its own that saturates instead of refusing or wrapping. The small writers rely on an
 * output that is already zeroed and large enough, so their callers must prepare it first.
 */
#include "engine/expr/value_convert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/storage/bcd_value.h"
#include "engine/storage/field_types.h"
#include "engine/storage/numeric.h"

namespace deziva {

// Get and Put copy the machine's own representation to and from the buffers, so a big-endian build
// would read and write every multi-byte value reversed.
static_assert(std::endian::native == std::endian::little, "value buffers are little-endian");

namespace {

// Copies instead of casting the pointer, because a value may sit at any alignment in the buffer. A
// span shorter than T fills only the low bytes and leaves the rest zero.
template <typename T>
T Get(std::span<const uint8_t> bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), std::min(sizeof(T), bytes.size()));
  return value;
}

// Does not check the length: the span must hold at least sizeof(T) bytes. T also decides how many
// bytes are written, so the argument needs exactly the stored type, hence the casts at the call
// sites.
template <typename T>
void Put(std::span<uint8_t> bytes, T value) {
  std::memcpy(bytes.data(), &value, sizeof(T));
}

// Bytes a value of a fixed-size type takes; 0 for the types whose size is the shape's.
size_t FixedSize(uint8_t type) {
  switch (type) {
    case ftString:
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
    case ftNull:
      return 0;
    default:
      return static_cast<size_t>(FieldTypeValueSize(type, 0));
  }
}

// The larger of the declared size and the type's fixed size, so a numeric shape with Size 0 still
// gets room for its whole value. A negative Size counts as 0 here; ConvertFieldValue refuses it
// separately.
size_t ValueBytes(const TValueShape& shape) {
  return std::max(static_cast<size_t>(std::max(shape.Size, 0)), FixedSize(shape.Type));
}

bool IsRawType(uint8_t type) {
  return type == ftBytes || type == ftVarBytes;
}

// 2^63 is exact as a double, while INT64_MAX is not and would round up to it. Range checks
// therefore accept -2^63 itself but exclude +2^63, which is one more than an int64_t can hold.
constexpr double TwoPow63 = 9223372036854775808.0;

// The source value read once, in the widest form of its family.
struct TScalar {
  // Kind tells which field below holds the value. It starts as Integer and ReadScalar does not set
  // it for the integer types, so each read needs a fresh TScalar.
  enum EKind { Text, Integer, Float, Currency, Date, Time, Stamp, Bool } Kind = Integer;
  std::string TextValue;
  int64_t IntValue = 0;   // Integer, Currency (ten-thousandths), Date, Time, Bool
  double FloatValue = 0;  // Float, Stamp
};

// Answers false for types without a scalar form (NULL, blob, raw bytes) and for a BCD record that
// ReadBcdValue rejects.
bool ReadScalar(std::span<const uint8_t> bytes, const TValueShape& shape, TScalar& out) {
  switch (shape.Type) {
    case ftString: {
      const auto* text = reinterpret_cast<const char*>(bytes.data());
      out.Kind = TScalar::Text;
      // The length is bounded by the buffer, since a text may fill its field without a terminating
      // zero.
      out.TextValue.assign(text, strnlen(text, bytes.size()));
      return true;
    }
    case ftDate:
      out.Kind = TScalar::Date;
      out.IntValue = Get<int32_t>(bytes);
      return true;
    case ftTime:
      out.Kind = TScalar::Time;
      out.IntValue = Get<uint32_t>(bytes);
      return true;
    case ftTimeStamp:
      out.Kind = TScalar::Stamp;
      out.FloatValue = Get<double>(bytes);
      return true;
    case ftBoolean:
      out.Kind = TScalar::Bool;
      // Any nonzero word counts as true and is reduced to 1, so later conversions to numbers give
      // 0 or 1.
      out.IntValue = Get<uint16_t>(bytes) != 0;
      return true;
    case ftSmallInt:
      out.IntValue = Get<int16_t>(bytes);
      return true;
    case ftInteger:
      out.IntValue = Get<int32_t>(bytes);
      return true;
    case ftWord:
      out.IntValue = Get<uint16_t>(bytes);
      return true;
    case ftLargeInt:
      out.IntValue = Get<int64_t>(bytes);
      return true;
    case ftFloat:
      out.Kind = TScalar::Float;
      out.FloatValue = Get<double>(bytes);
      return true;
    case ftBcd:
      out.Kind = TScalar::Currency;
      return ReadBcdValue(bytes, out.IntValue);
    default:
      return false;
  }
}

// Types not listed, such as ftLargeInt, accept the whole 64-bit range.
bool IntegerInRange(uint8_t type, int64_t value) {
  switch (type) {
    case ftSmallInt:
      return value >= INT16_MIN && value <= INT16_MAX;
    case ftWord:
      return value >= 0 && value <= UINT16_MAX;
    case ftInteger:
      return value >= INT32_MIN && value <= INT32_MAX;
    default:
      return true;
  }
}

// Stores an integer into an integer-typed target; false when it does not fit, unless a store or a
// cast keeps its low bits.
bool WriteInteger(std::span<uint8_t> out, uint8_t type, int64_t value, TConversion conversion) {
  if (conversion == TConversion::Exact && !IntegerInRange(type, value)) return false;
  // The casts keep the low bits: under Store or Cast, 65537 into a word is written as 1. Under
  // Exact the check above has already refused it.
  switch (type) {
    case ftSmallInt:
      Put(out, static_cast<int16_t>(value));
      break;
    case ftWord:
      Put(out, static_cast<uint16_t>(value));
      break;
    case ftInteger:
      Put(out, static_cast<int32_t>(value));
      break;
    default:
      Put(out, value);
      break;
  }
  return true;
}

// Truncates a float toward zero to 64 bits; false for NaN and values beyond the range.
bool TruncateToInt64(double value, int64_t& result) {
  // The range has to be tested before the cast, because casting a NaN or an out-of-range double to
  // an integer is undefined behaviour.
  if (!std::isfinite(value)) return false;
  const double truncated = std::trunc(value);
  if (truncated < -TwoPow63 || truncated >= TwoPow63) return false;
  result = static_cast<int64_t>(truncated);
  return true;
}

// Gives ten-thousandths: 1.23456 is scaled to 12345.6 and rounded to 12346, that is 1.2346. Unlike
// the integer conversions, this rounds rather than truncates. NaN, infinities and values beyond 64
// bits after scaling are refused.
bool FloatToCurrency(double value, int64_t& currency) {
  if (!std::isfinite(value)) return false;
  const double scaled = std::round(value * CurrencyScale);  // half away from zero
  if (scaled < -TwoPow63 || scaled >= TwoPow63) return false;
  currency = static_cast<int64_t>(scaled);
  return true;
}

// One byte is kept for the terminating zero: a 5-byte target takes "1234", while "12345" is
// refused, or cut to "1234" under Cast.
bool WriteText(std::span<uint8_t> out, const std::string& text, TConversion conversion) {
  if (out.empty()) return false;
  // A text that does not fit would change the value: refused, unless a cast cuts it.
  if (text.size() + 1 > out.size() && conversion != TConversion::Cast) return false;
  // No terminator is written here; it comes from the zero fill that ConvertFieldValue does before
  // converting.
  std::memcpy(out.data(), text.data(), std::min(text.size(), out.size() - 1));
  return true;
}

// A Text value ends in the default branch, but string to string never gets this far, because
// ConvertFieldValue handles equal types first.
bool ToText(const TScalar& v, std::string& text) {
  switch (v.Kind) {
    case TScalar::Date:
      text = EngineDateToStr(static_cast<int32_t>(v.IntValue));
      return true;
    case TScalar::Time:
      text = EngineTimeToStr(true, static_cast<uint32_t>(v.IntValue));
      return true;
    case TScalar::Stamp:
      if (!std::isfinite(v.FloatValue)) return false;
      text = EngineDateTimeToStr(true, v.FloatValue);
      return true;
    case TScalar::Bool:
      text = EngineBoolToStr(v.IntValue != 0);
      return true;
    case TScalar::Integer:
      text = std::to_string(v.IntValue);
      return true;
    case TScalar::Float:
      text = EngineFloatToStr(v.FloatValue);
      return true;
    case TScalar::Currency:
      text = EngineCurrToStr(v.IntValue);
      return true;
    default:
      return false;
  }
}

// Brings the value to 64 bits first and leaves the fit to the target type to WriteInteger. Dates,
// times and timestamps have no integer form and are refused.
bool ToIntegerType(const TScalar& v, uint8_t type, std::span<uint8_t> out, TConversion conversion) {
  int64_t value = 0;
  switch (v.Kind) {
    case TScalar::Text:
      if (type == ftLargeInt) {
        if (!TryTextToInt64(v.TextValue, value)) return false;
      } else {
        // For the narrower targets the text must parse as 32 bits whatever the conversion. So
        // "70000" into a smallint reaches WriteInteger and follows its rule, while "3000000000"
        // already fails here.
        int32_t narrow;
        if (!TryTextToInt32(v.TextValue, narrow)) return false;
        value = narrow;
      }
      break;
    case TScalar::Bool:
    case TScalar::Integer:
      value = v.IntValue;
      break;
    case TScalar::Float:
      if (!TruncateToInt64(v.FloatValue, value)) return false;
      break;
    case TScalar::Currency:
      // Integer division drops the decimals toward zero: -19999 (-1.9999) gives -1.
      value = v.IntValue / CurrencyScale;
      break;
    default:
      return false;
  }
  return WriteInteger(out, type, value, conversion);
}

// Yields ten-thousandths. Overflow is refused under every conversion, since this function is not
// told which one is in use.
bool ToCurrency(const TScalar& v, int64_t& currency) {
  switch (v.Kind) {
    case TScalar::Text:
      currency = EngineStrToCurr(v.TextValue);
      return true;
    case TScalar::Bool:
      currency = v.IntValue * CurrencyScale;
      return true;
    case TScalar::Integer:
      // Compares with the limits divided by the scale, so the multiplication below cannot
      // overflow.
      if (v.IntValue > INT64_MAX / CurrencyScale || v.IntValue < INT64_MIN / CurrencyScale) return false;
      currency = v.IntValue * CurrencyScale;
      return true;
    case TScalar::Float:
      return FloatToCurrency(v.FloatValue, currency);
    default:
      return false;
  }
}

// Rounds down rather than toward zero, so a timestamp before day 0 falls on the day that contains
// it: -1 ms is day -1, with 86399999 ms as its time of day.
int32_t StampDay(double stamp) {
  return static_cast<int32_t>(std::floor(stamp / MSecsPerDay));
}

// Expects `out` zeroed and at least as long as the target's fixed size. Pairs of equal types are
// mostly missing because ConvertFieldValue has dealt with them, and text parsers may leave by
// EConvertError, which it catches.
bool ConvertScalar(const TScalar& v, const TValueShape& target, std::span<uint8_t> out,
                   const TFormatSettings& settings, TConversion conversion) {
  switch (target.Type) {
    case ftString: {
      std::string text;
      return ToText(v, text) && WriteText(out, text, conversion);
    }
    case ftDate:
      if (v.Kind == TScalar::Text)
        Put(out, EngineStrToDate(v.TextValue));
      else if (v.Kind == TScalar::Stamp && std::isfinite(v.FloatValue))
        Put(out, StampDay(v.FloatValue));
      else
        return false;
      return true;
    case ftTime:
      if (v.Kind == TScalar::Text) {
        Put(out, EngineStrToTime(v.TextValue));
      } else if (v.Kind == TScalar::Stamp && std::isfinite(v.FloatValue)) {
        // The day comes from StampDay, so the remainder is not negative for timestamps before day
        // 0 either.
        const double rest =
            std::round(v.FloatValue - static_cast<double>(StampDay(v.FloatValue)) * MSecsPerDay);
        // Rounding can reach the next midnight: 86399999.6 becomes 86400000, which is no time of
        // day, so the clamp brings it back to 86399999.
        Put(out, static_cast<uint32_t>(std::clamp(rest, 0.0, static_cast<double>(MSecsPerDay - 1))));
      } else {
        return false;
      }
      return true;
    // A time has no day of its own and is placed on today's date, so the same input gives another
    // timestamp on another day. Numbers and booleans are refused.
    case ftTimeStamp:
      if (v.Kind == TScalar::Text)
        Put(out, EngineStrToDateTime(v.TextValue));
      else if (v.Kind == TScalar::Date)
        Put(out, static_cast<double>(v.IntValue) * MSecsPerDay);
      else if (v.Kind == TScalar::Time)
        Put(out,
            static_cast<double>(TodayDayNumber(settings)) * MSecsPerDay + static_cast<double>(v.IntValue));
      else
        return false;
      return true;
    case ftBoolean:
      switch (v.Kind) {
        case TScalar::Text:
          Put<uint16_t>(out, EngineStrToBool(v.TextValue));
          return true;
        case TScalar::Integer:
        case TScalar::Currency:
          // The explicit uint16_t writes the stored two-byte word; T would otherwise be deduced as
          // bool.
          Put<uint16_t>(out, v.IntValue != 0);
          return true;
        case TScalar::Float:
          Put<uint16_t>(out, v.FloatValue != 0);
          return true;
        default:
          return false;
      }
    case ftSmallInt:
    case ftInteger:
    case ftWord:
    case ftLargeInt:
      return ToIntegerType(v, target.Type, out, conversion);
    case ftFloat:
      switch (v.Kind) {
        case TScalar::Text:
          Put(out, EngineStrToFloat(v.TextValue));
          return true;
        case TScalar::Bool:
        case TScalar::Integer:
          Put(out, static_cast<double>(v.IntValue));
          return true;
        case TScalar::Currency:
          // Turns ten-thousandths back into units: 12345 gives 1.2345.
          Put(out, static_cast<double>(v.IntValue) / CurrencyScale);
          return true;
        default:
          return false;
      }
    case ftBcd: {
      int64_t currency;
      if (!ToCurrency(v, currency)) return false;
      WriteBcdValue(out, currency, target.Scale);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool ConvertFieldValue(std::span<uint8_t> buffer, const TValueShape& source, const TValueShape& target,
                       const TFormatSettings& settings, TConversion conversion) {
  // Equal types keep their bytes. Only a string moving to a shorter size is changed, by a zero in
  // its last byte: "abcdef" cut to size 4 becomes "abc".
  if (source.Type == target.Type) {
    if (source.Type == ftString && target.Size > 0 && target.Size < source.Size &&
        buffer.size() >= static_cast<size_t>(target.Size)) {
      buffer[static_cast<size_t>(target.Size) - 1] = 0;
    }
    return true;
  }
  if (source.Type == ftNull || source.Type == ftBlob) return true;

  const size_t sourceBytes = ValueBytes(source);
  const size_t targetBytes = ValueBytes(target);
  // The length needed counts the fixed sizes of both types, not just the declared sizes. On
  // refusal as much of the target as the buffer holds is zeroed, so the caller does not read the
  // old source bytes as a result.
  if (buffer.size() < std::max(sourceBytes, targetBytes) || source.Size < 0 || target.Size < 0) {
    std::memset(buffer.data(), 0, std::min(buffer.size(), targetBytes));
    return false;
  }
  // Source and target share the buffer, and the fill below wipes it, so the source has to be
  // copied out first.
  const std::vector<uint8_t> sourceValue(buffer.begin(),
                                         buffer.begin() + static_cast<ptrdiff_t>(sourceBytes));
  std::span<uint8_t> out = buffer.first(targetBytes);
  std::fill(out.begin(), out.end(), 0);

  bool converted = false;
  if (IsRawType(source.Type)) {
    // Raw bytes are taken as the target's bytes; a shorter string target is terminated.
    if (target.Type != ftBlob && target.Type != ftNull) {
      std::memcpy(out.data(), sourceValue.data(), std::min(sourceBytes, targetBytes));
      if (target.Type == ftString && targetBytes > 0) out[targetBytes - 1] = 0;
      converted = true;
    }
  } else if (IsRawType(target.Type)) {
    // A raw target receives the stored bytes, not a text: integer 1 into two raw bytes gives 01
    // 00. A longer target keeps zeros after them.
    std::memcpy(out.data(), sourceValue.data(), std::min(sourceBytes, targetBytes));
    converted = true;
  } else {
    TScalar value;
    // Text that does not parse is an ordinary failure here, so EConvertError becomes false. Other
    // exceptions, such as a failed allocation, still reach the caller.
    try {
      converted =
          ReadScalar(sourceValue, source, value) && ConvertScalar(value, target, out, settings, conversion);
    } catch (const EConvertError&) {
      converted = false;
    }
  }
  if (!converted) std::fill(out.begin(), out.end(), 0);
  return converted;
}

void AssignConvertedValue(TExpToken& target, const TExpToken& source, const TFormatSettings& settings,
                          TConversion conversion) {
  // A NULL needs no conversion and is not a failure. A blob target is first set to a one-byte
  // value.
  if (source.IsNull) {
    if (target.DataType == ftBlob) target.SetValueSize(1);
    target.ClearValue();
    target.IsNull = true;
    return;
  }
  // Cleared up front; the converting branch below sets it again when the conversion fails.
  target.IsNull = false;
  // Sizes are bounded by what the value buffers hold.
  const int32_t sourceSize = std::clamp(source.Size, 0, source.ValueCapacity());
  // Blobs bypass ConvertFieldValue, which would leave them unchanged. The conversion mode plays no
  // part here: a blob too long for a string target is cut even under Exact.
  if (source.DataType == ftBlob || target.DataType == ftBlob) {
    if (target.DataType == ftString) {
      const int32_t count = std::min({sourceSize, target.Size, target.ValueCapacity()});
      target.ClearValue();
      if (count > 0) std::memcpy(target.Value(), source.Value(), static_cast<size_t>(count));
      if (target.Size > 0 && target.Size <= target.ValueCapacity()) target.Value()[target.Size - 1] = 0;
    } else {
      // A string's value is its text and one zero byte, not the whole field it was read from.
      int32_t size = sourceSize;
      if (source.DataType == ftString) {
        const auto* text = reinterpret_cast<const char*>(source.Value());
        const int32_t length = static_cast<int32_t>(strnlen(text, static_cast<size_t>(sourceSize)));
        // "abc" in a 20-byte field is stored as 4 bytes. A text that fills its field without a
        // zero keeps the field's size, so nothing beyond the source is read.
        size = std::min(length + 1, sourceSize);
      }
      target.SetValueSize(size);
      target.ClearValue();
      if (size > 0) std::memcpy(target.Value(), source.Value(), static_cast<size_t>(size));
    }
  } else if (source.DataType == target.DataType) {
    // The same type converts to itself (a shorter string is cut at its size): the bytes go over
    // as they are, without a work buffer.
    const size_t needed = std::max(static_cast<size_t>(std::max(target.Size, 0)), FixedSize(target.DataType));
    if (static_cast<size_t>(target.ValueCapacity()) < needed)
      target.SetBufferCapacity(static_cast<int32_t>(needed));
    target.ClearValue();
    uint8_t* value = target.WritableValue(static_cast<int32_t>(needed));
    const size_t count = std::min(needed, static_cast<size_t>(sourceSize));
    if (count > 0) std::memcpy(value, std::as_const(source).Value(), count);
    if (target.DataType == ftString && target.Size > 0) value[target.Size - 1] = 0;
  } else {
    // ConvertFieldValue overwrites its input, and the source node must stay as it is, so the
    // conversion runs on a copy that has room for both sizes.
    const int32_t workSize = std::max({MaxValueBufferSize, sourceSize, target.Size});
    std::vector<uint8_t> work(static_cast<size_t>(workSize), 0);
    if (sourceSize > 0) std::memcpy(work.data(), source.Value(), static_cast<size_t>(sourceSize));
    const bool converted =
        ConvertFieldValue(work, {source.DataType, sourceSize, source.Scale},
                          {target.DataType, target.Size, target.Scale}, settings, conversion);
    const size_t needed = std::max(static_cast<size_t>(std::max(target.Size, 0)), FixedSize(target.DataType));
    // The target's buffer may be smaller than its type or declared size requires, so it is
    // enlarged before the result is copied in.
    if (static_cast<size_t>(target.ValueCapacity()) < needed)
      target.SetBufferCapacity(static_cast<int32_t>(needed));
    target.ClearValue();
    // The target has already been cleared, so a refused value leaves a NULL node without remains
    // of its earlier value.
    if (!converted) {
      target.IsNull = true;
      return;
    }
    uint8_t* value = target.WritableValue(static_cast<int32_t>(needed));
    if (needed > 0) std::memcpy(value, work.data(), needed);
    if (target.DataType == ftString && target.Size > 0) value[target.Size - 1] = 0;
  }
  // Copies of equal types, blobs and raw bytes can bring in any word, for example 256, which
  // becomes 1 here. The capacity test matters for the blob branch, which does not size the buffer
  // to the target's type.
  if (target.DataType == ftBoolean && target.ValueCapacity() >= 2) {
    uint8_t* value = target.WritableValue(2);
    Put<uint16_t>(std::span<uint8_t>(value, 2), NormalizeBoolean(Get<uint16_t>({value, 2})));
  }
}

// Each early return and each pair without a rule leaves the zero fill as the result, with clamped
// false. The caller therefore cannot tell such a zero from a converted one by `clamped`.
void ConvertOperandValue(uint8_t constantType, std::span<const uint8_t> constant, uint8_t columnType,
                         bool& clamped, std::span<uint8_t> result, uint8_t columnScale) {
  clamped = false;
  const size_t resultBytes = std::min(result.size(), static_cast<size_t>(FieldTypeValueSize(columnType, 0)));
  std::fill(result.begin(), result.begin() + static_cast<ptrdiff_t>(resultBytes), 0);
  // A fixed size of 0 marks strings, blobs and raw bytes, for which no constant is prepared here.
  if (result.size() < FixedSize(columnType) || FixedSize(columnType) == 0) return;
  if (constant.size() < FixedSize(constantType)) return;

  // The constant as an exact integer (integer types and boolean) or as a float.
  const bool isInteger = IsIntegerType(constantType) || constantType == ftBoolean;
  int64_t integer = 0;
  long double real = 0;
  if (constantType == ftBoolean)
    integer = Get<uint16_t>(constant) != 0;
  else if (IsIntegerType(constantType))
    integer = static_cast<int64_t>(NumericValueAsFloat(constantType, constant));
  // Read directly to stay exact: where long double is no wider than double, going through
  // NumericValueAsFloat would round values beyond 2^53.
  if (constantType == ftLargeInt) integer = Get<int64_t>(constant);
  if (constantType == ftFloat || constantType == ftBcd) real = NumericValueAsFloat(constantType, constant);

  // Truncates the value toward zero and clamps it to [low, high].
  auto clampTo = [&](int64_t low, int64_t high) -> int64_t {
    if (isInteger) {
      if (integer < low || integer > high) clamped = true;
      return std::clamp(integer, low, high);
    }
    // Losing a fraction does not count as clamping: for a smallint column 32767.9 gives 32767 with
    // clamped false, while 32768.0 gives 32767 with clamped true. NaN gives 0 and sets clamped;
    // infinities end at the nearer limit.
    const long double truncated = std::isnan(real) ? 0 : std::trunc(real);
    if (std::isnan(real) || truncated < static_cast<long double>(low) ||
        truncated > static_cast<long double>(high)) {
      clamped = true;
      if (std::isnan(real)) return 0;
      return truncated < static_cast<long double>(low) ? low : high;
    }
    return static_cast<int64_t>(truncated);
  };
  const bool fromNumber = IsNumericType(constantType);
  const bool fromIntegerOrBool = IsIntegerType(constantType) || constantType == ftBoolean;

  switch (columnType) {
    case ftDate:
      // Keeps the day and drops the time of day; `clamped` is not set for that.
      if (constantType == ftTimeStamp) Put(result, StampDay(Get<double>(constant)));
      break;
    case ftTimeStamp:
      if (constantType == ftDate) Put(result, static_cast<double>(Get<int32_t>(constant)) * MSecsPerDay);
      break;
    case ftBoolean:
      if (IsIntegerType(constantType)) Put<uint16_t>(result, integer != 0);
      break;
    case ftSmallInt:
      // A word is never negative, so only the upper limit can be passed: 40000 gives 32767 and
      // sets clamped.
      if (constantType == ftWord) {
        clamped = integer > INT16_MAX;
        Put(result, static_cast<int16_t>(std::min<int64_t>(integer, INT16_MAX)));
      } else if (fromNumber || constantType == ftBoolean) {
        Put(result, static_cast<int16_t>(clampTo(INT16_MIN, INT16_MAX)));
      }
      break;
    case ftInteger:
      if (fromNumber || constantType == ftBoolean)
        Put(result, static_cast<int32_t>(clampTo(INT32_MIN, INT32_MAX)));
      break;
    case ftWord:
      // Differs from the other numeric types: a smallint -1 becomes 65535 with clamped false,
      // whereas an integer -1 goes through clampTo and gives 0 with clamped true.
      if (constantType == ftSmallInt)
        Put(result, Get<uint16_t>(constant));  // the 16 bits unchanged
      else if (fromNumber || constantType == ftBoolean)
        Put(result, static_cast<uint16_t>(clampTo(0, UINT16_MAX)));
      break;
    case ftLargeInt:
      // Integers and booleans always fit and are stored exactly; only float and BCD constants need
      // the clamp.
      if (fromIntegerOrBool)
        Put(result, integer);
      else if (fromNumber)
        Put(result, clampTo(INT64_MIN, INT64_MAX));
      break;
    case ftFloat:
      if (fromNumber) Put(result, static_cast<double>(NumericValueAsFloat(constantType, constant)));
      break;
    case ftBcd:
      // BCD to BCD passes through 64-bit ten-thousandths and avoids floating point; only the scale
      // may change. A record that cannot be read leaves the zero result.
      if (constantType == ftBcd) {
        int64_t currency;
        if (ReadBcdValue(constant, currency)) WriteBcdValue(result, currency, columnScale);
      } else if (fromNumber) {
        const long double scaled = std::round(NumericValueAsFloat(constantType, constant) * CurrencyScale);
        int64_t currency;
        // NaN has to be tested first: it compares false with both limits and would otherwise reach
        // the integer cast.
        if (std::isnan(scaled)) {
          clamped = true;
          currency = 0;
        } else if (scaled >= static_cast<long double>(TwoPow63) ||
                   scaled < -static_cast<long double>(TwoPow63)) {
          clamped = true;
          currency = scaled < 0 ? INT64_MIN : INT64_MAX;
        } else {
          currency = static_cast<int64_t>(scaled);
        }
        WriteBcdValue(result, currency, columnScale);
      }
      break;
    default:
      break;
  }
}

// A BCD record that cannot be read also gives 0, so the result does not tell an error from a real
// zero.
long double NumericValueAsFloat(uint8_t type, std::span<const uint8_t> buffer) {
  if (buffer.size() < FixedSize(type)) return 0;
  switch (type) {
    case ftSmallInt:
      return Get<int16_t>(buffer);
    case ftInteger:
      return Get<int32_t>(buffer);
    case ftWord:
      return Get<uint16_t>(buffer);
    case ftLargeInt:
      return static_cast<long double>(Get<int64_t>(buffer));
    case ftFloat:
      return Get<double>(buffer);
    case ftBcd: {
      int64_t currency;
      return ReadBcdValue(buffer, currency) ? static_cast<long double>(currency) / CurrencyScale : 0;
    }
    default:
      return 0;
  }
}

int32_t NumericValueAsInteger(uint8_t type, std::span<const uint8_t> buffer) {
  if (buffer.size() < FixedSize(type)) return 0;
  switch (type) {
    case ftSmallInt:
      return Get<int16_t>(buffer);
    case ftInteger:
      return Get<int32_t>(buffer);
    case ftWord:
      return Get<uint16_t>(buffer);
    case ftLargeInt:
      // Goes through unsigned types to take the low 32 bits and then reads them as signed:
      // 4294967297 gives 1, and 2147483648 gives -2147483648.
      return static_cast<int32_t>(static_cast<uint32_t>(Get<uint64_t>(buffer)));
    default:
      return 0;
  }
}

}  // namespace deziva
