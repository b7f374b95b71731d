/*
 * Decides which operand types an operator accepts and computes its value from expression nodes.
 * UnaryResultType and BinaryResultType work on types alone and answer nullopt for a refused
 * operand; the Apply functions then read the operand nodes and write into a result node. That node
 * must already carry its DataType and Scale, since these select integer, BCD or float arithmetic
 * and the width written. Integers wrap on overflow, whereas a BCD overflow and a division or MOD
 * by zero give NULL. An operator code without a case leaves the result untouched.
 */
#include "engine/expr/operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/storage/bcd_value.h"
#include "engine/storage/dates.h"
#include "engine/storage/field_types.h"
#include "engine/storage/numeric.h"
#include "engine/storage/text_format.h"
#include "platform/os/collation.h"

namespace deziva {

namespace {

using int128 = __int128;

// ---- type families ----

bool IsTemporalType(uint8_t t) {
  return t == ftDate || t == ftTime || t == ftTimeStamp;
}
bool IsByteType(uint8_t t) {
  return t == ftBytes || t == ftVarBytes;
}
bool IsMemo(const TNodeType& t) {
  return t.DataType == ftBlob && t.SubType == fstMemo;
}
bool IsTextType(uint8_t t) {
  return t == ftString || t == ftBlob;
}
// The string operand of comparisons and concatenation: plain, CHAR or GUID strings, or a memo.
bool IsStringOperand(const TNodeType& t) {
  return (t.DataType == ftString &&
          (t.SubType == fstNone || t.SubType == fstFixedChar || t.SubType == fstGuid)) ||
         IsMemo(t);
}
bool IsStringOrMemo(const TNodeType& t) {
  return t.DataType == ftString || IsMemo(t);
}

TNodeType Fixed(uint8_t type, uint8_t subType = fstNone, uint8_t scale = 0) {
  return {type, subType, FieldTypeValueSize(type, subType), scale};
}
const TNodeType BooleanType = Fixed(ftBoolean);

// The numeric result of -, * (and + between numbers): integer for two of smallint, integer and
// word; largeint with a largeint; float with a float; BCD with a BCD.
std::optional<TNodeType> NumericResult(const TNodeType& l, const TNodeType& r) {
  if (!IsNumericType(l.DataType) || !IsNumericType(r.DataType)) return std::nullopt;
  // The order of the tests is the ranking of the types: float is asked before BCD, so a float with
  // a BCD gives a float. Two BCD operands of scales 2 and 4 give scale 4.
  if (l.DataType == ftFloat || r.DataType == ftFloat) return Fixed(ftFloat);
  if (l.DataType == ftBcd || r.DataType == ftBcd) return Fixed(ftBcd, fstNone, std::max(l.Scale, r.Scale));
  if (l.DataType == ftLargeInt || r.DataType == ftLargeInt) return Fixed(ftLargeInt);
  return Fixed(ftInteger);
}

bool IsMoneyFloat(const TNodeType& t) {
  return t.DataType == ftFloat && t.SubType == fstMoney;
}

// Tests one order of the operands only; BinaryResultType tries the other. A left string may have
// any subtype while the right one must pass IsStringOperand, so two strings that both have another
// subtype are refused in either order.
std::optional<TNodeType> EqualityOneWay(const TNodeType& l, const TNodeType& r) {
  const uint8_t lt = l.DataType, rt = r.DataType;
  bool ok = false;
  if (IsStringOrMemo(l))
    ok = IsStringOperand(r);
  else if (lt == ftDate || lt == ftTimeStamp)
    ok = rt == ftDate || rt == ftTimeStamp;
  else if (lt == ftBoolean)
    ok = rt == ftBoolean || IsIntegerType(rt);
  else if (IsIntegerType(lt))
    ok = rt == ftBoolean || IsNumericType(rt);
  else if (lt == ftFloat || lt == ftBcd)
    ok = IsNumericType(rt);
  else if (IsByteType(lt))
    ok = IsByteType(rt);
  else if (lt == ftTime)
    ok = rt == ftTime;
  return ok ? std::optional(BooleanType) : std::nullopt;
}

// Booleans and byte values can be equal but have no order. A numeric left side demands a numeric
// right side here, without the boolean partner that equality accepts for integers.
std::optional<TNodeType> OrderingOneWay(const TNodeType& l, const TNodeType& r) {
  if (l.DataType == ftBoolean || IsByteType(l.DataType)) return std::nullopt;
  if (IsNumericType(l.DataType)) return IsNumericType(r.DataType) ? std::optional(BooleanType) : std::nullopt;
  return EqualityOneWay(l, r);
}

std::optional<TNodeType> AddOneWay(const TNodeType& l, const TNodeType& r) {
  const uint8_t lt = l.DataType, rt = r.DataType;
  if (IsStringOrMemo(l)) {
    if (!IsStringOperand(r)) return std::nullopt;
    const bool blob = lt == ftBlob || rt == ftBlob;
    // Both sizes count an ending zero byte and the joined text needs one: sizes 11 and 6 give 16,
    // room for 10 + 5 characters and the zero. One memo operand is enough to make the result a
    // memo.
    return TNodeType{blob ? ftBlob : ftString, blob ? fstMemo : fstNone, l.Size + r.Size - 1, 0};
  }
  if (IsTemporalType(lt) && IsIntegerType(rt)) return Fixed(lt);
  if (IsIntegerType(lt) && IsTemporalType(rt)) return Fixed(rt);
  return NumericResult(l, r);
}

std::optional<TNodeType> SubtractOneWay(const TNodeType& l, const TNodeType& r) {
  const uint8_t lt = l.DataType, rt = r.DataType;
  // Two dates differ by whole days and two times by milliseconds, so an integer holds either. A
  // timestamp is stored as a double, and so is its difference.
  if (lt == ftDate && rt == ftDate) return Fixed(ftInteger);
  if (lt == ftTime && rt == ftTime) return Fixed(ftInteger);
  if (lt == ftTimeStamp && IsTemporalType(rt)) return Fixed(ftFloat);
  if (IsTemporalType(lt) && IsIntegerType(rt)) return Fixed(lt);
  return NumericResult(l, r);
}

std::optional<TNodeType> BinaryOneWay(uint8_t op, const TNodeType& l, const TNodeType& r) {
  std::optional<TNodeType> result;
  switch (op) {
    case opAnd:
    case opOr:
      return l.DataType == ftBoolean && r.DataType == ftBoolean ? std::optional(BooleanType) : std::nullopt;
    case opEqual:
    case opNotEqual:
      return EqualityOneWay(l, r);
    case opGreater:
    case opLess:
    case opGreaterOrEqual:
    case opLessOrEqual:
      return OrderingOneWay(l, r);
    case opAdd:
      result = AddOneWay(l, r);
      break;
    case opSubtract:
      result = SubtractOneWay(l, r);
      break;
    case opMultiply:
      result = NumericResult(l, r);
      break;
    case opDivide:
      result = NumericResult(l, r);
      // Integers divide into a float, so 7 / 2 keeps its 3.5; a BCD result stays a BCD.
      if (result && result->DataType != ftBcd) result = Fixed(ftFloat);
      break;
    case opMod:
      if (!IsIntegerType(l.DataType) || !IsIntegerType(r.DataType)) return std::nullopt;
      return Fixed(l.DataType == ftLargeInt || r.DataType == ftLargeInt ? ftLargeInt : ftInteger);
    default:
      return std::nullopt;
  }
  // Money survives arithmetic with any other numeric operand, but only where the result is a
  // float. This runs after the division rule so that a quotient is covered too.
  if (result && result->DataType == ftFloat &&
      ((IsMoneyFloat(l) && IsNumericType(r.DataType)) || (IsMoneyFloat(r) && IsNumericType(l.DataType))))
    result->SubType = fstMoney;
  return result;
}

// ---- reading and writing values ----

template <typename T>
void Write(TExpToken& node, T value) {
  // Grows the buffer only when the value does not fit, and clears the NULL flag, so a result node
  // can be used again after holding NULL.
  if (node.ValueCapacity() < static_cast<int32_t>(sizeof(T))) node.SetBufferCapacity(sizeof(T));
  std::memcpy(node.WritableValue(sizeof(T)), &value, sizeof(T));
  node.IsNull = false;
}

// The value of an integer-like node (integer types, booleans, dates, times) as 64 bits.
int64_t IntegerOf(const TExpToken& node) {
  switch (node.DataType) {
    case ftSmallInt:
      return NodeValueAs<int16_t>(node);
    case ftWord:
    case ftBoolean:
      return NodeValueAs<uint16_t>(node);
    case ftInteger:
    case ftDate:
      return NodeValueAs<int32_t>(node);
    case ftTime:
      return NodeValueAs<uint32_t>(node);
    case ftLargeInt:
      return NodeValueAs<int64_t>(node);
    default:
      return 0;
  }
}

// Reads a BCD as a 64-bit count of 1 / CurrencyScale units. False means the value could not be
// read, and each caller decides whether that becomes NULL or 0.
bool CurrencyOf(const TExpToken& node, int64_t& currency) {
  return ReadBcdValue(node.ValueBuffer(), currency);
}

// Any numeric or temporal value as an extended float (timestamps and times in milliseconds,
// dates as their midnight in milliseconds when `dateAsMSecs`).
long double FloatOf(const TExpToken& node, bool dateAsMSecs = false) {
  switch (node.DataType) {
    case ftFloat:
    case ftTimeStamp:
      return NodeValueAs<double>(node);
    case ftBcd: {
      int64_t c = 0;
      CurrencyOf(node, c);
      return static_cast<long double>(c) / CurrencyScale;
    }
    case ftDate:
      return dateAsMSecs ? static_cast<long double>(IntegerOf(node)) * MSecsPerDay : IntegerOf(node);
    default:
      return static_cast<long double>(IntegerOf(node));
  }
}

std::string TextOf(const TExpToken& node) {
  return node.StringValue();
}

// Takes the value in CurrencyScale units. A value outside 64 bits becomes NULL rather than
// wrapping as integers do, which is why callers calculate in 128 bits and leave the range test to
// this function.
void WriteBcd(TExpToken& result, int128 currency) {
  if (currency > std::numeric_limits<int64_t>::max() || currency < std::numeric_limits<int64_t>::min()) {
    SetNullResult(result);
    return;
  }
  const TBcd bcd =
      CurrencyToBcd(static_cast<int64_t>(currency), std::min<int32_t>(result.Scale, MaxBcdScale));
  Write(result, bcd);
}

// Integer results wrap in 32 or 64 bits: arithmetic on unsigned values is defined for every input.
void WriteInteger(TExpToken& result, uint64_t bits) {
  // Keeps the low bits that the result type can hold. Negating the smallint -32768 arrives here as
  // 32768, whose 16 bits read as -32768 again.
  switch (result.DataType) {
    case ftLargeInt:
      Write(result, static_cast<int64_t>(bits));
      break;
    case ftSmallInt:
      Write(result, static_cast<int16_t>(static_cast<uint16_t>(bits)));
      break;
    case ftWord:
      Write(result, static_cast<uint16_t>(bits));
      break;
    case ftTime:
      Write(result, static_cast<uint32_t>(bits));
      break;
    default:  // integer and date
      Write(result, static_cast<int32_t>(static_cast<uint32_t>(bits)));
      break;
  }
}

void WriteFloat(TExpToken& result, long double value) {
  Write(result, static_cast<double>(value));
}

// The denominator must not be 0; callers test for it or pass CurrencyScale.
int128 RoundedQuotient(int128 numerator, int128 denominator) {
  // Half away from zero.
  int128 q = numerator / denominator;
  const int128 r = numerator % denominator;
  const int128 absR = r < 0 ? -r : r;
  const int128 absD = denominator < 0 ? -denominator : denominator;
  // The sign comes from the operands because the truncated quotient may be 0 and then has none.
  // For -1 / 2 the quotient is 0 and the remainder -1; 1 * 2 >= 2 holds, so the result is -1. In
  // the same way 7 / 2 goes from 3 to 4.
  if (absR * 2 >= absD) q += ((numerator < 0) != (denominator < 0)) ? -1 : 1;
  return q;
}

// -1, 0 or 1 for two non-NULL values of comparable types.
int CompareValues(const TExpToken& l, const TExpToken& r, uint32_t localeId) {
  const uint8_t lt = l.DataType, rt = r.DataType;
  // A bare NULL ordered against a text stands as the empty text its buffer holds.
  if (IsTextType(lt) && (IsTextType(rt) || rt == ftNull))
    return tvos::LocaleStrCompare(localeId, TextOf(l), rt == ftNull ? std::string() : TextOf(r), 0, false);
  if (IsByteType(lt) && IsByteType(rt)) {
    // Compares no more bytes than the left size and either capacity allow; with nothing to compare
    // the values count as equal.
    const int32_t n = std::min({std::max(l.Size, 0), l.ValueCapacity(), r.ValueCapacity()});
    const int c = n > 0 ? std::memcmp(l.Value(), r.Value(), static_cast<size_t>(n)) : 0;
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (lt == ftBoolean || rt == ftBoolean) {
    // Any nonzero number counts as TRUE, so an integer 5 equals TRUE although the stored values
    // are 5 and 1.
    const bool a = IntegerOf(l) != 0, b = IntegerOf(r) != 0;
    return a == b ? 0 : a < b ? -1 : 1;
  }
  if (IsIntegerType(lt) && IsIntegerType(rt)) {
    const int64_t a = IntegerOf(l), b = IntegerOf(r);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  if (lt == ftFloat || rt == ftFloat) {
    const long double a = FloatOf(l), b = FloatOf(r);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  if (lt == ftBcd || rt == ftBcd) {
    // Brings both sides to CurrencyScale units. The integer is widened before it is multiplied,
    // since a large 64-bit value times the scale would not fit in 64 bits. A BCD that cannot be
    // read stands as 0.
    int64_t c = 0;
    int128 a = 0, b = 0;
    if (lt == ftBcd)
      a = CurrencyOf(l, c) ? c : 0;
    else
      a = static_cast<int128>(IntegerOf(l)) * CurrencyScale;
    if (rt == ftBcd)
      b = CurrencyOf(r, c) ? c : 0;
    else
      b = static_cast<int128>(IntegerOf(r)) * CurrencyScale;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  if ((lt == ftDate || lt == ftTimeStamp) && (rt == ftDate || rt == ftTimeStamp)) {
    if (lt == ftDate && rt == ftDate) {
      const int64_t a = IntegerOf(l), b = IntegerOf(r);
      return a < b ? -1 : a > b ? 1 : 0;
    }
    // With a timestamp on either side both are compared in milliseconds, a date counting as its
    // midnight: day 2 becomes 2 * MSecsPerDay and equals a timestamp of exactly that value.
    const long double a = FloatOf(l, true), b = FloatOf(r, true);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  if (lt == ftTime && rt == ftTime) {
    const int64_t a = IntegerOf(l), b = IntegerOf(r);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return 2;  // no rule
}

// Expects -1, 0 or 1. The "no rule" answer 2 would pass for greater, so ApplyComparison returns
// before it gets here.
bool ComparisonHolds(uint8_t op, int c) {
  switch (op) {
    case opEqual:
      return c == 0;
    case opNotEqual:
      return c != 0;
    case opGreater:
      return c > 0;
    case opLess:
      return c < 0;
    case opGreaterOrEqual:
      return c >= 0;
    default:
      return c <= 0;
  }
}

void ApplyComparison(uint8_t op, const TExpToken& l, const TExpToken& r, uint32_t localeId,
                     TExpToken& result) {
  const bool ordering = op != opEqual && op != opNotEqual;
  // Ordering a text skips the NULL rules: the buffers are compared as they stand.
  if (!(ordering && IsTextType(l.DataType)) && (l.IsNull || r.IsNull)) {
    // A comparison with NULL still yields TRUE or FALSE, not NULL. Two NULLs are equal, so =, >=
    // and <= hold; with a single NULL only <> holds.
    const bool both = l.IsNull && r.IsNull;
    switch (op) {
      case opEqual:
        return SetBooleanResult(result, both);
      case opNotEqual:
        return SetBooleanResult(result, !both);
      case opGreaterOrEqual:
      case opLessOrEqual:
        return SetBooleanResult(result, both);
      default:
        return SetBooleanResult(result, false);
    }
  }
  const int c = CompareValues(l, r, localeId);
  // Without a rule for the two types the result node keeps whatever it held.
  if (c == 2) return;
  SetBooleanResult(result, ComparisonHolds(op, c));
}

void Concatenate(const TExpToken& l, const TExpToken& r, TExpToken& result) {
  // Both texts are copied out before the result buffer is resized or cleared.
  const std::string text = TextOf(l) + TextOf(r);
  if (result.ValueCapacity() < static_cast<int32_t>(text.size()) + 1)
    result.SetBufferCapacity(static_cast<int32_t>(text.size()) + 1);
  // Zeroing the whole buffer supplies the ending zero and removes the rest of a longer earlier
  // text.
  std::memset(result.Value(), 0, static_cast<size_t>(result.ValueCapacity()));
  std::memcpy(result.Value(), text.data(), text.size());
  result.IsNull = false;
}

// Date, time and timestamp arithmetic; false when neither operand is temporal.
bool ApplyTemporal(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const uint8_t lt = l.DataType, rt = r.DataType;
  if (!IsTemporalType(lt) && !IsTemporalType(rt)) return false;
  if (lt == ftTimeStamp && IsTemporalType(rt) && op == opSubtract) {
    // The timestamp is already in milliseconds, so a date on the right has to be converted from
    // days first.
    WriteFloat(result, FloatOf(l) - FloatOf(r, true));
    return true;
  }
  if (lt == ftTimeStamp || rt == ftTimeStamp) {
    const long double a = FloatOf(l), b = FloatOf(r);
    WriteFloat(result, op == opSubtract ? a - b : a + b);
    return true;
  }
  // Dates move by days, times by milliseconds; date - date and time - time give the difference.
  const uint64_t a = static_cast<uint64_t>(IntegerOf(l)), b = static_cast<uint64_t>(IntegerOf(r));
  // Unsigned subtraction keeps the right bits for a negative difference: 3 - 5 gives the bits of
  // -2, and WriteInteger stores them as -2 in an integer result.
  WriteInteger(result, op == opSubtract ? a - b : a + b);
  return true;
}

void ApplyIntegerArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const int64_t a = IntegerOf(l), b = IntegerOf(r);
  const bool wide = result.DataType == ftLargeInt;
  const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  switch (op) {
    case opAdd:
      return WriteInteger(result, ua + ub);
    case opSubtract:
      return WriteInteger(result, ua - ub);
    case opMultiply:
      return WriteInteger(result, ua * ub);
    case opMod: {
      // A zero divisor has to be caught before the % below, where it would be undefined. The sign
      // of the result follows the left operand: -7 MOD 3 is -1.
      if (b == 0) return SetNullResult(result);
      // x MOD -1 is 0; computing it would trap on the smallest integer.
      if (b == -1) return WriteInteger(result, 0);
      if (wide) return WriteInteger(result, static_cast<uint64_t>(a % b));
      // 32-bit results take 32-bit operands (a largeint never reaches here).
      const int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
      return WriteInteger(result, static_cast<uint64_t>(static_cast<int64_t>(x % y)));
    }
    default:
      return;
  }
}

// A BCD operand is held in CurrencyScale units and an integer operand as the plain number, so
// every case below has to bring its result back to exactly one factor of CurrencyScale. A BCD that
// cannot be read makes the result NULL.
void ApplyBcdArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  int64_t c = 0;
  int128 a = 0, b = 0;
  const bool lBcd = l.DataType == ftBcd, rBcd = r.DataType == ftBcd;
  if (lBcd) {
    if (!CurrencyOf(l, c)) return SetNullResult(result);
    a = c;
  } else {
    a = IntegerOf(l);
  }
  if (rBcd) {
    if (!CurrencyOf(r, c)) return SetNullResult(result);
    b = c;
  } else {
    b = IntegerOf(r);
  }
  switch (op) {
    case opAdd:
    case opSubtract: {
      // Only an integer operand lacks the factor; adding it unscaled would count it as tiny
      // fractions.
      if (!lBcd) a *= CurrencyScale;
      if (!rBcd) b *= CurrencyScale;
      return WriteBcd(result, op == opAdd ? a + b : a - b);
    }
    case opMultiply:
      // Two scaled factors carry the scale twice, so one is divided out: with S for the scale,
      // 1.5S * 2.5S / S = 3.75S. With one integer factor the product already has the right scale.
      if (lBcd && rBcd) return WriteBcd(result, RoundedQuotient(a * b, CurrencyScale));
      return WriteBcd(result, a * b);
    case opDivide:
      if (b == 0) return SetNullResult(result);
      // Dividing two scaled values cancels the scale, so it is multiplied in beforehand: 1.5S * S
      // / 0.5S = 3S.
      if (lBcd && rBcd) return WriteBcd(result, RoundedQuotient(a * CurrencyScale, b));
      if (lBcd) return WriteBcd(result, RoundedQuotient(a, b));
      // An integer over a BCD needs the scale twice, once to cancel the divisor's and once for the
      // result: 6 * S * S / 1.5S = 4S.
      return WriteBcd(result, RoundedQuotient(a * CurrencyScale * CurrencyScale, b));
    default:
      return;
  }
}

// Also serves the division of two integers, because their result type is float; both are widened
// first, so no fraction is lost.
void ApplyFloatArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const long double a = FloatOf(l), b = FloatOf(r);
  switch (op) {
    case opAdd:
      return WriteFloat(result, a + b);
    case opSubtract:
      return WriteFloat(result, a - b);
    case opMultiply:
      return WriteFloat(result, a * b);
    case opDivide:
      if (b == 0) return SetNullResult(result);
      return WriteFloat(result, a / b);
    default:
      return;
  }
}

}  // namespace

// A boolean is a 16-bit 1 or 0, the width AND, OR and NOT read back. Writing it also clears the
// NULL flag.
void SetBooleanResult(TExpToken& result, bool value) {
  Write<uint16_t>(result, value ? 1 : 0);
}

void SetNullResult(TExpToken& result) {
  // The flag alone would not do: AND, OR, NOT and concatenation read the stored value without
  // looking at IsNull.
  result.ClearValue();
  result.IsNull = true;
}

std::optional<TNodeType> UnaryResultType(uint8_t code, const TNodeType& operand) {
  switch (OperatorOf(code)) {
    case opNot:
      return operand.DataType == ftBoolean ? std::optional(BooleanType) : std::nullopt;
    case opNegate:
    case opPlusSign:
      // The operand type is returned unchanged, so size, scale, money and auto-increment subtypes
      // carry over to the signed value. Other subtypes are refused.
      if (IsNumericType(operand.DataType) &&
          (operand.SubType == fstNone || operand.SubType == fstMoney || operand.SubType == fstAutoInc))
        return operand;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<TNodeType> BinaryResultType(uint8_t code, const TNodeType& left, const TNodeType& right) {
  const uint8_t op = OperatorOf(code);
  // The rules are written for one order of operands, so a refused pair is tried the other way
  // round. A plain string compared with a string of a special subtype is accepted only by the
  // second call. The swap concerns types alone; evaluation keeps the written order.
  if (auto result = BinaryOneWay(op, left, right)) return result;
  return BinaryOneWay(op, right, left);
}

void ApplyUnaryOperator(uint8_t code, const TExpToken& operand, TExpToken& result) {
  const uint8_t op = OperatorOf(code);
  // NOT is decided before the NULL test, so its result is never NULL: a stored 0 gives TRUE
  // whatever the flag says.
  if (op == opNot) return SetBooleanResult(result, NodeValueAs<uint16_t>(operand) == 0);
  if (op != opNegate && op != opPlusSign) return;
  if (operand.IsNull) return SetNullResult(result);
  if (op == opPlusSign) {
    result.AssignValue(operand);
    return;
  }
  switch (operand.DataType) {
    case ftFloat:
    case ftTimeStamp:
      return Write(result, -NodeValueAs<double>(operand));
    case ftBcd: {
      int64_t c = 0;
      if (!CurrencyOf(operand, c)) return SetNullResult(result);
      // Negated in 128 bits because the smallest 64-bit value has no positive counterpart in 64
      // bits; WriteBcd turns that one into NULL.
      return WriteBcd(result, -static_cast<int128>(c));
    }
    default:
      // The result has the operand's type, so WriteInteger wraps at its width.
      return WriteInteger(result, 0 - static_cast<uint64_t>(IntegerOf(operand)));
  }
}

void ApplyBinaryOperator(uint8_t code, const TExpToken& left, const TExpToken& right, uint32_t localeId,
                         TExpToken& result) {
  const uint8_t op = OperatorOf(code);
  switch (op) {
    case opAnd:
      // Both operands must be 16-bit booleans. Their NULL flags are not consulted, so the answer
      // is TRUE or FALSE in every case.
      return SetBooleanResult(result, NodeValueAs<uint16_t>(left) != 0 && NodeValueAs<uint16_t>(right) != 0);
    case opOr:
      return SetBooleanResult(result, NodeValueAs<uint16_t>(left) != 0 || NodeValueAs<uint16_t>(right) != 0);
    case opEqual:
    case opNotEqual:
    case opGreater:
    case opLess:
    case opGreaterOrEqual:
    case opLessOrEqual:
      return ApplyComparison(op, left, right, localeId, result);
    case opAdd:
    case opSubtract:
    case opMultiply:
    case opDivide:
    case opMod:
      break;
    default:
      return;
  }
  // Strings concatenate whatever their NULL flags.
  if (op == opAdd && (IsTextType(left.DataType) || IsTextType(right.DataType)))
    return Concatenate(left, right, result);
  // Must stay below the concatenation, which accepts NULL operands, and above the arithmetic,
  // which reads the values without testing the flags again.
  if (left.IsNull || right.IsNull) return SetNullResult(result);
  if (op != opDivide && op != opMod && ApplyTemporal(op, left, right, result)) return;
  // The type worked out beforehand picks the arithmetic, not the operands: an integer times a BCD
  // has a BCD result and so runs in BCD.
  switch (result.DataType) {
    case ftInteger:
    case ftLargeInt:
      if (op == opDivide) return;  // division always yields a float or a BCD
      return ApplyIntegerArithmetic(op, left, right, result);
    case ftBcd:
      return ApplyBcdArithmetic(op, left, right, result);
    case ftFloat:
      return ApplyFloatArithmetic(op, left, right, result);
    default:
      return;
  }
}

void ComparePartialStrings(uint8_t code, int32_t count, bool caseInsensitive, uint32_t localeId,
                           TExpToken& result, const TExpToken& left, const TExpToken& right) {
  const uint8_t op = OperatorOf(code);
  // Only = and <> are supported; for another operator the result stays as it was.
  if (op != opEqual && op != opNotEqual) return;
  const bool equalOp = op == opEqual;
  // Follows the NULL rules of ApplyComparison: two NULLs are equal, a single one is unequal to
  // everything.
  if (left.IsNull || right.IsNull) {
    const bool both = left.IsNull && right.IsNull;
    return SetBooleanResult(result, equalOp ? both : !both);
  }
  // An operand of NULL type whose flag is not set has no text to compare, so it counts as
  // different.
  if (left.DataType == ftNull || right.DataType == ftNull) return SetBooleanResult(result, !equalOp);
  // A count of 0 or less is passed as 0, the same value CompareValues passes to compare whole
  // texts.
  const int c = tvos::LocaleStrCompare(localeId, TextOf(left), TextOf(right),
                                       count > 0 ? static_cast<size_t>(count) : 0, caseInsensitive);
  SetBooleanResult(result, equalOp ? c == 0 : c != 0);
}

}  // namespace deziva
