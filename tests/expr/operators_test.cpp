/*
 * Pins down the typing and evaluation rules of the expression operators: which operand pairs are
 * accepted, what type, size and scale result, and what value or NULL comes out. Apply follows the
 * two steps an expression goes through, asking for the result type first and then evaluating into
 * a node prepared with it. The tests are mostly tables of operand nodes with expected results, and
 * each row's name is printed on failure. Operands that should be refused are checked by type
 * alone, without evaluating anything.
 */
#include "engine/expr/operators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "engine/expr/exp_token.h"
#include "engine/storage/text_format.h"
#include "tests/expr/node_values.h"

namespace deziva {
namespace {

using namespace deziva::testing;
using TNode = std::unique_ptr<TExpToken>;

// Types the result node as checking would and applies the operator.
TNode Apply(uint8_t op, const TNode& l, const TNode& r) {
  // The result node must carry its type, scale and size before the operator runs, since the
  // evaluation call is given no separate type information. If no type exists, the failure is
  // recorded and an untyped node is returned, so the operator is not run.
  auto result = std::make_unique<TExpToken>();
  const auto type = BinaryResultType(op, {l->DataType, l->SubType, l->Size, l->Scale},
                                     {r->DataType, r->SubType, r->Size, r->Scale});
  EXPECT_TRUE(type.has_value()) << "no result type for operator " << int(op);
  if (!type) return result;
  result->DataType = type->DataType;
  result->SubType = type->SubType;
  result->Scale = type->Scale;
  result->SetValueSize(type->Size);
  ApplyBinaryOperator(op, *l, *r, 0, *result);
  return result;
}

// A comparison yields a 16-bit boolean that is not NULL, even when an operand is, so the flag is
// checked before the value is read.
bool Truth(uint8_t op, const TNode& l, const TNode& r) {
  const TNode result = Apply(op, l, r);
  EXPECT_FALSE(result->IsNull);
  return ValueOf<uint16_t>(*result) != 0;
}

// Two NULLs count as equal, which also makes >= and <= true. NULL against a number is unequal and
// neither greater nor less. Mixed types are widened before comparing: word 65535 and smallint -1
// share the same 16 bits yet differ, and 2^40 would look like 0 if cut to 32 bits. An integer
// compared with a boolean counts by truth, so TRUE = 5 holds although 1 is not 5.
TEST(Operators, NullRulesOfComparisons) {
  struct TCase {
    const char* Name;
    uint8_t Op;
    TNode L, R;
    bool Expected;
  } cases[] = {
      {"NULL = NULL", opEqual, Null(ftInteger), Null(ftInteger), true},
      {"NULL <> NULL", opNotEqual, Null(ftInteger), Null(ftInteger), false},
      {"NULL >= NULL", opGreaterOrEqual, Null(ftInteger), Null(ftInteger), true},
      {"NULL <= NULL", opLessOrEqual, Null(ftDate), Null(ftDate), true},
      {"NULL > NULL", opGreater, Null(ftInteger), Null(ftInteger), false},
      {"NULL > 1", opGreater, Null(ftInteger), Int(1), false},
      {"NULL < 1", opLess, Null(ftInteger), Int(1), false},
      {"NULL <> 1", opNotEqual, Null(ftInteger), Int(1), true},
      {"NULL = 0", opEqual, Null(ftInteger), Int(0), false},
      {"0 >= NULL", opGreaterOrEqual, Int(0), Null(ftInteger), false},
      // Ordering a string compares the buffers whatever the NULL flags.
      {"NULL string < 'a'", opLess, Null(ftString), Str("a"), true},
      {"NULL string = ''", opEqual, Null(ftString), Str(""), false},
      {"TRUE = 5", opEqual, Bool(1), Int(5), true},
      {"FALSE = 0", opEqual, Bool(0), Int(0), true},
      {"TRUE <> 0", opNotEqual, Bool(1), Int(0), true},
      {"'abc' < 'abd'", opLess, Str("abc"), Str("abd"), true},
      {"'ab' < 'abc'", opLess, Str("ab"), Str("abc"), true},
      {"'a' = 'A' (case counts)", opEqual, Str("a"), Str("A"), false},
      {"2 = 2.0", opEqual, Int(2), Flt(2.0), true},
      {"largeint 2^40 > integer", opGreater, Large(int64_t{1} << 40), Int(5), true},
      {"BCD 1.50 > 1", opGreater, Bcd(15000, 2), Int(1), true},
      {"BCD 2.00 = 2", opEqual, Bcd(20000, 2), Int(2), true},
      {"BCD 1.50 < 1.6", opLess, Bcd(15000, 2), Flt(1.6), true},
      {"date = its midnight timestamp", opEqual, DateV(738916), Stamp(738916.0 * MSecsPerDay), true},
      {"date < a later timestamp", opLess, DateV(738916), Stamp(738916.0 * MSecsPerDay + 1), true},
      {"time <= time", opLessOrEqual, TimeV(5), TimeV(5), true},
      {"word 65535 > smallint -1", opGreater, WordV(65535), Small(-1), true},
  };
  // The cases own their nodes through unique_ptr and cannot be copied, so the loop has to bind by
  // reference.
  for (const auto& c : cases) EXPECT_EQ(Truth(c.Op, c.L, c.R), c.Expected) << c.Name;
}

// Integer results wrap at the width of the result type, not of the operands: smallint 32767 + 1 is
// 32768 because the result is an integer. The remainder takes the sign of the dividend, so -7 MOD
// 2 is -1 and 7 MOD -2 is 1. The smallest integer MOD -1 needs care because the plain C++ % is
// undefined there; the expected answer is 0.
TEST(Operators, ArithmeticResultTypesAndValues) {
  struct TCase {
    const char* Name;
    uint8_t Op;
    TNode L, R;
    uint8_t Type, SubType;
    // One column serves integer and floating results. The 64-bit limit used here, -2^63, is a
    // power of two and therefore exact even where long double is no wider than double.
    long double Expected;
  } cases[] = {
      {"7 / 2", opDivide, Int(7), Int(2), ftFloat, 0, 3.5},
      {"7 MOD 2", opMod, Int(7), Int(2), ftInteger, 0, 1},
      {"-7 MOD 2", opMod, Int(-7), Int(2), ftInteger, 0, -1},
      {"7 MOD -2", opMod, Int(7), Int(-2), ftInteger, 0, 1},
      {"INT_MIN MOD -1", opMod, Int(std::numeric_limits<int32_t>::min()), Int(-1), ftInteger, 0, 0},
      {"INT64_MIN MOD -1", opMod, Large(std::numeric_limits<int64_t>::min()), Int(-1), ftLargeInt, 0, 0},
      {"largeint MOD integer", opMod, Large(int64_t{1} << 40 | 5), Int(8), ftLargeInt, 0, 5},
      {"2147483647 + 1 wraps", opAdd, Int(2147483647), Int(1), ftInteger, 0, -2147483648.0L},
      {"INT_MIN * -1 wraps", opMultiply, Int(std::numeric_limits<int32_t>::min()), Int(-1), ftInteger, 0,
       -2147483648.0L},
      {"INT64_MAX + 1 wraps", opAdd, Large(std::numeric_limits<int64_t>::max()), Int(1), ftLargeInt, 0,
       static_cast<long double>(std::numeric_limits<int64_t>::min())},
      {"smallint 32767 + 1", opAdd, Small(32767), Small(1), ftInteger, 0, 32768},
      {"word + smallint", opSubtract, WordV(65535), Small(-1), ftInteger, 0, 65536},
      {"largeint + integer", opAdd, Large(1), Int(2), ftLargeInt, 0, 3},
      {"integer * float", opMultiply, Int(3), Flt(0.5), ftFloat, 0, 1.5},
      {"money float * integer", opMultiply, Flt(2.5, fstMoney), Int(2), ftFloat, fstMoney, 5},
      {"integer - money float", opSubtract, Int(10), Flt(2.5, fstMoney), ftFloat, fstMoney, 7.5},
      {"BCD + float", opAdd, Bcd(15000, 2), Flt(1.0), ftFloat, 0, 2.5},
  };
  for (const auto& c : cases) {
    const TNode r = Apply(c.Op, c.L, c.R);
    EXPECT_EQ(r->DataType, c.Type) << c.Name;
    EXPECT_EQ(r->SubType, c.SubType) << c.Name;
    EXPECT_FALSE(r->IsNull) << c.Name;
    long double v = 0;
    // The width is chosen from the type the result really has, not the expected one, so a wrong
    // type is reported above and the value is still read in its own format.
    if (r->DataType == ftFloat)
      v = ValueOf<double>(*r);
    else if (r->DataType == ftLargeInt)
      v = static_cast<long double>(ValueOf<int64_t>(*r));
    else
      v = ValueOf<int32_t>(*r);
    EXPECT_EQ(v, c.Expected) << c.Name;
  }
}

// A zero divisor gives NULL for floats too, rather than infinity. So does a BCD result outside the
// currency range: half the 64-bit maximum times 4 is about twice what the type can hold.
TEST(Operators, NullAndZeroDivisorResults) {
  struct TCase {
    const char* Name;
    uint8_t Op;
    TNode L, R;
  } cases[] = {
      {"7 / 0", opDivide, Int(7), Int(0)},
      {"7 MOD 0", opMod, Int(7), Int(0)},
      {"7.0 / 0.0", opDivide, Flt(7), Flt(0)},
      {"BCD / 0", opDivide, Bcd(10000, 2), Int(0)},
      {"1 / BCD 0", opDivide, Int(1), Bcd(0, 2)},
      {"1 + NULL", opAdd, Int(1), Null(ftInteger)},
      {"NULL * 2.0", opMultiply, Null(ftFloat), Flt(2)},
      {"date + NULL", opAdd, DateV(1), Null(ftInteger)},
      {"BCD beyond the currency range", opMultiply, Bcd(std::numeric_limits<int64_t>::max() / 2, 0), Int(4)},
  };
  for (const auto& c : cases) {
    const TNode r = Apply(c.Op, c.L, c.R);
    EXPECT_TRUE(r->IsNull) << c.Name;
    // A NULL result must also have a zeroed value, because some operators, such as string
    // ordering, look at the buffer without regard to the flag.
    EXPECT_EQ(ValueOf<int64_t>(*r), 0) << c.Name;
  }
}

// Amounts are in ten-thousandths. Two BCD operands give the larger scale, so 1.00 + 0.0049 keeps
// 1.0049; with an integer, the BCD side's scale is kept. That scale also limits the stored digits:
// 1 / 3.00 is held as 0.33, hence 3300. For -0.5 / 3 the exact figure is -1666.67 ten-thousandths,
// which becomes -1667.
TEST(Operators, BcdResultsKeepTheScaleTheyNeed) {
  struct TCase {
    const char* Name;
    uint8_t Op;
    TNode L, R;
    uint8_t Scale;
    int64_t Currency;
  } cases[] = {
      {"1.25 * 2.00", opMultiply, Bcd(12500, 2), Bcd(20000, 2), 2, 25000},
      {"10.0000 / 3", opDivide, Bcd(100000, 4), Int(3), 4, 33333},
      {"1.00 + 0.0049 keeps four places", opAdd, Bcd(10000, 2), Bcd(49, 4), 4, 10049},
      {"integer / BCD", opDivide, Int(1), Bcd(30000, 2), 2, 3300},  // 0.3333 written with two places
      {"BCD / BCD", opDivide, Bcd(10000, 4), Bcd(30000, 4), 4, 3333},
      {"BCD * integer", opMultiply, Bcd(12345, 4), Int(-3), 4, -37035},
      {"integer - BCD", opSubtract, Int(2), Bcd(5000, 2), 2, 15000},
      {"-0.5 / 3 rounds away from zero", opDivide, Bcd(-5000, 4), Int(3), 4, -1667},
  };
  for (const auto& c : cases) {
    const TNode r = Apply(c.Op, c.L, c.R);
    // The assertion ends the test on a wrong type, since the checks below would otherwise read the
    // bytes of another type as a BCD.
    ASSERT_EQ(r->DataType, ftBcd) << c.Name;
    EXPECT_EQ(r->Scale, c.Scale) << c.Name;
    EXPECT_EQ(CurrencyOfNode(*r), c.Currency) << c.Name;
    // The number of places is stored inside the BCD value as well as on the node. The mask removes
    // the sign and other bits, so negative rows can be compared in the same way.
    EXPECT_EQ(ValueOf<TBcd>(*r).SignSpecialPlaces & BcdPlacesMask, c.Scale) << c.Name;
  }
}

// Dates count days, while times and timestamps count milliseconds. Mixing them scales the date
// first: a timestamp 90 ms after midnight minus its own date is 90. Differences are signed
// although times are stored unsigned, so 5000 - 7000 gives -2000.
TEST(Operators, TemporalArithmetic) {
  const int32_t feb28 = 738950;  // 2024-02-28
  // Held as a double so that day number times milliseconds is not computed in 32-bit integers,
  // where it would overflow. The products are near 6.4e13, far below 2^53, so exact comparison
  // works.
  const double day = MSecsPerDay;
  struct TCase {
    const char* Name;
    uint8_t Op;
    TNode L, R;
    uint8_t Type;
    double Expected;
  } cases[] = {
      {"date + 1", opAdd, DateV(feb28), Int(1), ftDate, feb28 + 1.0},
      {"1 + date", opAdd, Int(1), DateV(feb28), ftDate, feb28 + 1.0},
      {"date - 30", opSubtract, DateV(feb28), Small(30), ftDate, feb28 - 30.0},
      {"date - date", opSubtract, DateV(feb28), DateV(feb28 - 59), ftInteger, 59},
      {"time - time", opSubtract, TimeV(5000), TimeV(7000), ftInteger, -2000},
      {"time + ms", opAdd, TimeV(5000), Int(250), ftTime, 5250},
      {"ts - ts", opSubtract, Stamp(feb28 * day + 500), Stamp(feb28 * day), ftFloat, 500},
      {"ts - date subtracts midnight", opSubtract, Stamp(feb28 * day + 90), DateV(feb28), ftFloat, 90},
      {"ts - time", opSubtract, Stamp(feb28 * day + 900), TimeV(100), ftFloat, feb28 * day + 800},
      {"ts + ms", opAdd, Stamp(feb28 * day), Int(1000), ftTimeStamp, feb28 * day + 1000},
  };
  for (const auto& c : cases) {
    const TNode r = Apply(c.Op, c.L, c.R);
    ASSERT_EQ(r->DataType, c.Type) << c.Name;
    double v = 0;
    // The expected type picks the reader here, which is valid only because the assertion above has
    // already matched it with the result's type.
    if (c.Type == ftFloat || c.Type == ftTimeStamp)
      v = ValueOf<double>(*r);
    else if (c.Type == ftTime)
      v = ValueOf<uint32_t>(*r);
    else
      v = ValueOf<int32_t>(*r);
    EXPECT_EQ(v, c.Expected) << c.Name;
  }
}

TEST(Operators, ConcatenationIgnoresNullFlags) {
  const TNode r = Apply(opAdd, Str("abc", 11), Null(ftString));
  EXPECT_EQ(r->DataType, ftString);
  // Declared sizes include a terminator, and the joined string needs just one: 11 for the left
  // side plus 513 for the default string size, less 1, is 523. The NULL operand adds no
  // characters, as its buffer is zero-filled.
  EXPECT_EQ(r->Size, 11 + 513 - 1);
  EXPECT_FALSE(r->IsNull);
  EXPECT_EQ(r->StringValue(), "abc");
  const TNode memo = Apply(opAdd, Str("x"), Null(ftBlob, fstMemo));
  EXPECT_EQ(memo->DataType, ftBlob);
  EXPECT_EQ(memo->SubType, fstMemo);
  EXPECT_EQ(Apply(opAdd, Str("ab"), Str("cd"))->StringValue(), "abcd");
}

// The smallest value of each integer width has no positive counterpart, so negating it wraps back
// to itself. A smallint stays 16 bits wide instead of growing, unlike in addition.
TEST(Operators, UnaryOperatorsWrapAndKeepTypes) {
  auto negate = [](TNode operand) {
    auto r = std::make_unique<TExpToken>();
    const auto type =
        UnaryResultType(opNegate, {operand->DataType, operand->SubType, operand->Size, operand->Scale});
    EXPECT_TRUE(type.has_value());
    r->DataType = type->DataType;
    r->Scale = type->Scale;
    r->SetValueSize(type->Size);
    ApplyUnaryOperator(opNegate, *operand, *r);
    return r;
  };
  EXPECT_EQ(ValueOf<int32_t>(*negate(Int(std::numeric_limits<int32_t>::min()))),
            std::numeric_limits<int32_t>::min());
  EXPECT_EQ(ValueOf<int64_t>(*negate(Large(std::numeric_limits<int64_t>::min()))),
            std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ValueOf<int16_t>(*negate(Small(-32768))), -32768);
  EXPECT_EQ(ValueOf<double>(*negate(Flt(2.5))), -2.5);
  const TNode bcd = negate(Bcd(12345, 4));
  EXPECT_EQ(bcd->Scale, 4);
  EXPECT_EQ(CurrencyOfNode(*bcd), -12345);
  EXPECT_TRUE(negate(Null(ftInteger))->IsNull);
  EXPECT_FALSE(UnaryResultType(opNegate, {ftString, 0, 10, 0}).has_value());
  EXPECT_FALSE(UnaryResultType(opNot, {ftInteger, 0, 4, 0}).has_value());

  TExpToken r;
  // This result node is given no type beforehand, and it is reused for the second call. Any
  // nonzero operand counts as true, so 7 becomes 0 and not some bitwise complement.
  ApplyUnaryOperator(opNot, *Bool(0), r);
  EXPECT_EQ(ValueOf<uint16_t>(r), 1);
  ApplyUnaryOperator(opNot, *Bool(7), r);
  EXPECT_EQ(ValueOf<uint16_t>(r), 0);
}

// Only the typing step is exercised, so the operands are bare descriptions in the order type,
// subtype, size, scale. Booleans can be tested for equality but not ordered, and an integer may
// equal a boolean while a float may not.
TEST(Operators, OperandRulesRejectPairsWithoutMeaning) {
  const TNodeType str{ftString, 0, 11, 0}, graphic{ftBlob, fstGraphic, 8, 0}, boolean{ftBoolean, 0, 2, 0},
      integer{ftInteger, 0, 4, 0}, flt{ftFloat, 0, 8, 0}, date{ftDate, 0, 4, 0}, time{ftTime, 0, 4, 0},
      stamp{ftTimeStamp, 0, 8, 0}, bytes{ftBytes, 0, 8, 0}, large{ftLargeInt, 0, 8, 0};
  struct TCase {
    const char* Name;
    uint8_t Op;
    TNodeType L, R;
  } rejected[] = {
      {"string = integer", opEqual, str, integer},
      {"graphic = string", opEqual, graphic, str},
      {"string + graphic", opAdd, str, graphic},
      {"boolean > boolean", opGreater, boolean, boolean},
      {"integer < boolean", opLess, integer, boolean},
      {"bytes < bytes", opLess, bytes, bytes},
      {"float = boolean", opEqual, flt, boolean},
      {"time = timestamp", opEqual, time, stamp},
      {"date + float", opAdd, date, flt},
      {"float MOD integer", opMod, flt, integer},
      {"integer AND boolean", opAnd, integer, boolean},
      {"date * 2", opMultiply, date, integer},
  };
  for (const auto& c : rejected) EXPECT_FALSE(BinaryResultType(c.Op, c.L, c.R).has_value()) << c.Name;
  EXPECT_EQ(BinaryResultType(opAdd | 0x80, large, integer)->DataType, ftLargeInt);  // high bit ignored
  EXPECT_EQ(BinaryResultType(opEqual, integer, boolean)->DataType, ftBoolean);
  EXPECT_EQ(BinaryResultType(opAdd, str, TNodeType{ftBlob, fstMemo, 8, 0})->Size, 11 + 8 - 1);
}

TEST(Operators, PartialStringComparison) {
  TExpToken r;
  // The second argument is the number of leading characters to compare, and 0 compares the whole
  // strings: "Smith" and "SMx" match on two characters without case, but "Smith" and "SM" differ
  // at 0. All calls write into the same result node, so the value is read before the next call.
  auto compare = [&](uint8_t op, int32_t n, bool ci, const TNode& l, const TNode& rr) {
    ComparePartialStrings(op, n, ci, 0, r, *l, *rr);
    return ValueOf<uint16_t>(r) != 0;
  };
  EXPECT_TRUE(compare(opEqual, 2, true, Str("Smith"), Str("SMx")));
  EXPECT_FALSE(compare(opEqual, 2, false, Str("Smith"), Str("SMx")));
  EXPECT_TRUE(compare(opNotEqual, 0, true, Str("Smith"), Str("SM")));
  EXPECT_TRUE(compare(opEqual, 0, true, Str("abc"), Str("ABC")));
  EXPECT_TRUE(compare(opEqual, 3, false, Null(ftString), Null(ftString)));
  EXPECT_TRUE(compare(opNotEqual, 3, false, Null(ftString), Str("abc")));
  // A node typed ftNull counts as NULL by its type alone, without the test setting IsNull, so it
  // differs from an empty string although both hold the same text.
  auto bareType = Str("");
  bareType->DataType = ftNull;
  EXPECT_FALSE(compare(opEqual, 0, false, Str(""), bareType));
  EXPECT_TRUE(compare(opNotEqual, 0, false, Str(""), bareType));
}

}  // namespace
}  // namespace deziva
