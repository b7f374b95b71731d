#pragma once
// TVariant: a value of one of the kinds the data-access layer passes around.
//
// Unassigned (varEmpty, the default) and null (varNull) are different: an unassigned value means
// "nothing was given" (a parameter without a value, a field left as initialised), null means
// "no value". Conversions follow the engine's text forms, independent of the process locale:
// numbers with "." as the decimal separator, dates "yyyy-mm-dd", date-times "yyyy-mm-dd hh:nn:ss",
// booleans "True"/"False". A conversion that cannot be made raises EConvertError
// "Could not convert variant of type (<from>) into type (<to>)"; null converts to nothing, an
// unassigned value to 0, false or the empty text.
//
// Currency is a 64-bit count of ten-thousandths. A value type; thread-compatible.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/dataset/dates.h"

namespace tvds {

enum class TVarType {
  varEmpty,
  varNull,
  varSmallint,  // int16
  varInteger,   // int32
  varSingle,
  varDouble,
  varCurrency,
  varDate,
  varString,
  varBoolean,
  varByte,      // uint8
  varWord,      // uint16
  varLongWord,  // uint32
  varInt64,
  varBytes,  // byte array
  varArray,  // array of variants (several key values)
};

std::string VarTypeName(TVarType type);

inline constexpr int64_t CurrencyScale = 10000;

class TVariant {
 public:
  TVariant() = default;
  TVariant(int16_t v) : FType(TVarType::varSmallint), FValue(int64_t{v}) {}
  TVariant(int32_t v) : FType(TVarType::varInteger), FValue(int64_t{v}) {}
  TVariant(uint8_t v) : FType(TVarType::varByte), FValue(int64_t{v}) {}
  TVariant(uint16_t v) : FType(TVarType::varWord), FValue(int64_t{v}) {}
  TVariant(uint32_t v) : FType(TVarType::varLongWord), FValue(int64_t{v}) {}
  TVariant(int64_t v) : FType(TVarType::varInt64), FValue(v) {}
  TVariant(float v) : FType(TVarType::varSingle), FValue(double{v}) {}
  TVariant(double v) : FType(TVarType::varDouble), FValue(v) {}
  TVariant(bool v) : FType(TVarType::varBoolean), FValue(int64_t{v ? 1 : 0}) {}
  TVariant(const char* v) : FType(TVarType::varString), FValue(std::string(v)) {}
  TVariant(std::string v) : FType(TVarType::varString), FValue(std::move(v)) {}
  TVariant(std::vector<uint8_t> v) : FType(TVarType::varBytes), FValue(std::move(v)) {}
  TVariant(std::vector<TVariant> items);

  static TVariant Null();
  static TVariant FromCurrency(int64_t tenThousandths);
  static TVariant FromDate(TDateTime value);

  TVarType Type() const { return FType; }
  bool IsEmpty() const { return FType == TVarType::varEmpty; }
  bool IsNull() const { return FType == TVarType::varNull; }
  bool IsNullOrEmpty() const { return IsEmpty() || IsNull(); }
  bool IsArray() const { return FType == TVarType::varArray; }
  bool IsNumeric() const;

  int32_t AsInteger() const;  // a fraction is rounded half to even; out of range raises
  int64_t AsInt64() const;
  double AsFloat() const;
  int64_t AsCurrency() const;  // ten-thousandths
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  std::string AsString() const;
  std::vector<uint8_t> AsBytes() const;  // a text gives its bytes
  const std::vector<TVariant>& AsArray() const;
  int ArrayCount() const { return IsArray() ? static_cast<int>(AsArray().size()) : 0; }

  // Same kind and same value (arrays item by item).
  bool operator==(const TVariant& other) const;
  bool operator!=(const TVariant& other) const { return !(*this == other); }

 private:
  [[noreturn]] void CannotConvert(TVarType to) const;

  TVarType FType = TVarType::varEmpty;
  std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>,
               std::shared_ptr<const std::vector<TVariant>>>
      FValue;
};

// Engine text forms used by the conversions.
std::string FloatToText(double value);        // shortest form that reads back the same
std::string CurrencyToText(int64_t value);    // up to four decimals, trailing zeros cut
std::string DateTimeToText(TDateTime value);  // "yyyy-mm-dd", with " hh:nn:ss[.zzz]" when a time is set
bool TextToFloat(const std::string& text, double& value);
bool TextToInt64(const std::string& text, int64_t& value);
bool TextToDateTime(const std::string& text, TDateTime& value);

}  // namespace tvds
