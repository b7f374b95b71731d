/*
 * Converts a tagged value to the kind a caller asks for, and numbers, currency and dates to and
 * from text. The tag decides which alternative of the storage is read, so the two must be set
 * together: integers, booleans and currency share the int64, floating-point numbers and dates the
 * double. Several conversions lean on others: AsInteger on AsInt64, AsDateTime and AsBoolean on
 * AsFloat, and AsFloat on AsInt64 for integers, so a change in one spreads. The text parsers
 * report failure by returning false, which the conversions turn into an EConvertError.
 */
#include "platform/dataset/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"

namespace tvds {

std::string VarTypeName(TVarType type) {
  switch (type) {
    case TVarType::varEmpty:
      return "Empty";
    case TVarType::varNull:
      return "Null";
    case TVarType::varSmallint:
      return "Smallint";
    case TVarType::varInteger:
      return "Integer";
    case TVarType::varSingle:
      return "Single";
    case TVarType::varDouble:
      return "Double";
    case TVarType::varCurrency:
      return "Currency";
    case TVarType::varDate:
      return "Date";
    case TVarType::varString:
      return "String";
    case TVarType::varBoolean:
      return "Boolean";
    case TVarType::varByte:
      return "Byte";
    case TVarType::varWord:
      return "Word";
    case TVarType::varLongWord:
      return "LongWord";
    case TVarType::varInt64:
      return "Int64";
    case TVarType::varBytes:
      return "Array of Byte";
    case TVarType::varArray:
      return "Array";
  }
  return "Unknown";
}

// The items sit behind a shared pointer to a const vector, so copying an array variant shares them
// instead of copying each one.
TVariant::TVariant(std::vector<TVariant> items)
    : FType(TVarType::varArray), FValue(std::make_shared<const std::vector<TVariant>>(std::move(items))) {}

TVariant TVariant::Null() {
  TVariant v;
  v.FType = TVarType::varNull;
  return v;
}

// Built as a plain int64 and then relabelled, with no scaling: 12500 passed here means 1.25.
TVariant TVariant::FromCurrency(int64_t tenThousandths) {
  TVariant v(tenThousandths);
  v.FType = TVarType::varCurrency;
  return v;
}

TVariant TVariant::FromDate(TDateTime value) {
  TVariant v(value);
  v.FType = TVarType::varDate;
  return v;
}

bool TVariant::IsNumeric() const {
  switch (FType) {
    case TVarType::varSmallint:
    case TVarType::varInteger:
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varCurrency:
    case TVarType::varByte:
    case TVarType::varWord:
    case TVarType::varLongWord:
    case TVarType::varInt64:
      return true;
    default:
      return false;
  }
}

void TVariant::CannotConvert(TVarType to) const {
  throw EConvertError("Could not convert variant of type (" + VarTypeName(FType) + ") into type (" +
                      VarTypeName(to) + ")");
}

int64_t TVariant::AsInt64() const {
  switch (FType) {
    case TVarType::varEmpty:
      return 0;
    case TVarType::varSmallint:
    case TVarType::varInteger:
    case TVarType::varByte:
    case TVarType::varWord:
    case TVarType::varLongWord:
    case TVarType::varInt64:
      return std::get<int64_t>(FValue);
    case TVarType::varBoolean:
      // True is -1 as a number, although it is stored as 1; AsFloat and AsCurrency inherit this,
      // the latter giving -10000.
      return std::get<int64_t>(FValue) ? -1 : 0;
    case TVarType::varCurrency: {
      int64_t c = std::get<int64_t>(FValue);
      // In the default rounding mode halves go to the even neighbour: 25000 (2.5) gives 2 and
      // 35000 (3.5) gives 4.
      double r = std::nearbyint(static_cast<double>(c) / CurrencyScale);
      return static_cast<int64_t>(r);
    }
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varDate: {
      double d = std::get<double>(FValue);
      // The bound is 2^63, one past the largest int64, hence >= above and < below: -2^63 itself
      // still fits. Casting a value outside the range, or a NaN, would be undefined.
      if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
        CannotConvert(TVarType::varInt64);
      return static_cast<int64_t>(std::nearbyint(d));
    }
    case TVarType::varString: {
      int64_t v;
      // Whole numbers are parsed as integers first, because a double holds only 53 significant
      // bits and would alter long ones. Texts such as "2.5" or "1e3" fail here and take the
      // floating-point path.
      if (TextToInt64(std::get<std::string>(FValue), v)) return v;
      double d;
      if (TextToFloat(std::get<std::string>(FValue), d) && std::fabs(d) < 9.2e18)
        return static_cast<int64_t>(std::nearbyint(d));
      CannotConvert(TVarType::varInt64);
    }
    default:
      CannotConvert(TVarType::varInt64);
  }
}

int32_t TVariant::AsInteger() const {
  int64_t v = AsInt64();
  // Checked after rounding, so 2147483647.4 still converts while 2147483647.5 rounds up and
  // raises.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    CannotConvert(TVarType::varInteger);
  return static_cast<int32_t>(v);
}

double TVariant::AsFloat() const {
  switch (FType) {
    case TVarType::varEmpty:
      return 0;
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varDate:
      return std::get<double>(FValue);
    case TVarType::varCurrency:
      return static_cast<double>(std::get<int64_t>(FValue)) / CurrencyScale;
    case TVarType::varString: {
      double d;
      if (TextToFloat(std::get<std::string>(FValue), d)) return d;
      CannotConvert(TVarType::varDouble);
    }
    case TVarType::varNull:
    case TVarType::varBytes:
    case TVarType::varArray:
      CannotConvert(TVarType::varDouble);
    default:
      // Integers and booleans arrive here; an integer beyond 2^53 may lose its lowest digits.
      return static_cast<double>(AsInt64());
  }
}

int64_t TVariant::AsCurrency() const {
  switch (FType) {
    case TVarType::varCurrency:
      return std::get<int64_t>(FValue);
    case TVarType::varEmpty:
      return 0;
    case TVarType::varString: {
      double d;
      if (!TextToFloat(std::get<std::string>(FValue), d)) CannotConvert(TVarType::varCurrency);
      return static_cast<int64_t>(std::llround(d * CurrencyScale));
    }
    default: {
      if (!IsNumeric() && FType != TVarType::varDate && FType != TVarType::varBoolean)
        CannotConvert(TVarType::varCurrency);
      double d = AsFloat();
      // 9.2e14 times the scale is 9.2e18, just under the int64 limit of about 9.22e18, so the
      // product below fits.
      if (!std::isfinite(d) || std::fabs(d) > 9.2e14) CannotConvert(TVarType::varCurrency);
      return static_cast<int64_t>(std::llround(d * CurrencyScale));
    }
  }
}

TDateTime TVariant::AsDateTime() const {
  if (FType == TVarType::varString) {
    TDateTime v;
    if (TextToDateTime(std::get<std::string>(FValue), v)) return v;
    CannotConvert(TVarType::varDate);
  }
  // Without this, AsFloat would turn True into the day number -1 and False into 0.
  if (FType == TVarType::varBoolean) CannotConvert(TVarType::varDate);
  return AsFloat();
}

bool TVariant::AsBoolean() const {
  switch (FType) {
    case TVarType::varEmpty:
      return false;
    case TVarType::varBoolean:
      return std::get<int64_t>(FValue) != 0;
    case TVarType::varString: {
      const std::string& s = std::get<std::string>(FValue);
      if (SameText(s, "True")) return true;
      if (SameText(s, "False")) return false;
      double d;
      // Numeric text counts as well: "0" is false and "0.5" is true.
      if (TextToFloat(s, d)) return d != 0;
      CannotConvert(TVarType::varBoolean);
    }
    default:
      if (!IsNumeric() && FType != TVarType::varDate) CannotConvert(TVarType::varBoolean);
      return AsFloat() != 0;
  }
}

std::string TVariant::AsString() const {
  switch (FType) {
    case TVarType::varEmpty:
      return "";
    case TVarType::varNull:
      // CannotConvert never returns, so this case does not run on into the string case.
      CannotConvert(TVarType::varString);
    case TVarType::varString:
      return std::get<std::string>(FValue);
    case TVarType::varBoolean:
      return std::get<int64_t>(FValue) ? "True" : "False";
    case TVarType::varSingle:
    case TVarType::varDouble:
      return FloatToText(std::get<double>(FValue));
    case TVarType::varDate:
      return DateTimeToText(std::get<double>(FValue));
    case TVarType::varCurrency:
      return CurrencyToText(std::get<int64_t>(FValue));
    case TVarType::varBytes: {
      const auto& b = std::get<std::vector<uint8_t>>(FValue);
      return std::string(b.begin(), b.end());
    }
    case TVarType::varArray:
      CannotConvert(TVarType::varString);
    default:
      return std::to_string(std::get<int64_t>(FValue));
  }
}

std::vector<uint8_t> TVariant::AsBytes() const {
  if (FType == TVarType::varBytes) return std::get<std::vector<uint8_t>>(FValue);
  if (FType == TVarType::varEmpty) return {};
  if (FType == TVarType::varString) {
    const auto& s = std::get<std::string>(FValue);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  CannotConvert(TVarType::varBytes);
}

// The reference points into the shared vector and stays valid only while some variant still holds
// it.
const std::vector<TVariant>& TVariant::AsArray() const {
  if (FType != TVarType::varArray) CannotConvert(TVarType::varArray);
  return *std::get<std::shared_ptr<const std::vector<TVariant>>>(FValue);
}

// Kinds are compared first, so a Smallint 5 and an Integer 5 are unequal, while two nulls are
// equal. Arrays need their own branch because comparing the shared pointers would test identity,
// not contents.
bool TVariant::operator==(const TVariant& other) const {
  if (FType != other.FType) return false;
  if (FType == TVarType::varArray) return AsArray() == other.AsArray();
  return FValue == other.FValue;
}

std::string FloatToText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[40];
  // Tries 15, 16, then 17 significant digits and stops once the text reads back as the same
  // double; 17 always suffice. 0.1 stays "0.1", but 0.1 + 0.2 needs all 17: "0.30000000000000004".
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return buf;
}

std::string CurrencyToText(int64_t value) {
  bool negative = value < 0;
  // Negating in unsigned arithmetic also covers the smallest int64, whose positive counterpart
  // does not fit in int64.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string text = std::to_string(magnitude / CurrencyScale);
  uint64_t fraction = magnitude % CurrencyScale;
  if (fraction) {
    char buf[8];
    // Padding to four digits keeps the leading zeros: 50 becomes "0050", is cut to "005" and gives
    // "0.005". The fraction is nonzero here, so the trimming loop stops before the text is empty.
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(fraction));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return negative ? "-" + text : text;
}

std::string DateTimeToText(TDateTime value) {
  int y, m, d, h, n, s, z;
  DecodeDate(value, y, m, d);
  DecodeTime(value, h, n, s, z);
  char buf[40];
  // A time of exactly midnight is left out, so such a value reads as a plain date.
  if (h == 0 && n == 0 && s == 0 && z == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  } else if (z == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, z);
  }
  return buf;
}

namespace {
std::string Trimmed(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}
}  // namespace

// The whole trimmed text must be a number. A false result may still have changed value: "12x"
// stores 12 before the leftover "x" is noticed.
bool TextToInt64(const std::string& text, int64_t& value) {
  std::string t = Trimmed(text);
  const char* first = t.data();
  // std::from_chars accepts a minus sign but no plus, so the plus is stepped over.
  if (!t.empty() && t[0] == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), value);
  return !t.empty() && ec == std::errc() && ptr == t.data() + t.size();
}

bool TextToFloat(const std::string& text, double& value) {
  std::string t = Trimmed(text);
  if (t.empty()) return false;
  const char* first = t.data();
  if (t[0] == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), value);
  // Overflow such as "1e999" and trailing characters are both refused; "INF" and "NAN", as
  // FloatToText writes them, are accepted.
  return ec == std::errc() && ptr == t.data() + t.size();
}

// Reads the date, then optionally hours and minutes, seconds, and milliseconds, each from what the
// previous step left. For "2024-03-05 14:30:15.250" the remainders are "14:30:15.250", ":15.250"
// and ".250". Value is written only on success.
bool TextToDateTime(const std::string& text, TDateTime& value) {
  std::string t = Trimmed(text);
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, z = 0;
  int used = 0;
  // %n stores how many characters were consumed and is not counted in the result, hence 3 for four
  // conversions.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) != 3) return false;
  TDateTime date;
  if (!TryEncodeDate(y, m, d, date)) return false;
  std::string rest = Trimmed(t.substr(used));
  TDateTime time = 0;
  if (!rest.empty()) {
    int count = std::sscanf(rest.c_str(), "%2d:%2d%n", &h, &n, &used);
    if (count != 2) return false;
    std::string more = rest.substr(used);
    if (!more.empty()) {
      int used2 = 0;
      if (std::sscanf(more.c_str(), ":%2d%n", &s, &used2) != 1) return false;
      more = more.substr(used2);
      if (!more.empty()) {
        // The last part must use up the remaining text, so anything after the milliseconds makes
        // the whole text invalid.
        if (std::sscanf(more.c_str(), ".%3d%n", &z, &used2) != 1 || used2 != static_cast<int>(more.size()))
          return false;
      }
    }
    if (!TryEncodeTime(h, n, s, z, time)) return false;
  }
  // Before day zero the time counts away from zero: day -2 at 06:00 is -2.25, not -1.75.
  value = date >= 0 ? date + time : date - time;
  return true;
}

}  // namespace tvds
