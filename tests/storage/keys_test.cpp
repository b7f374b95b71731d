/*
 * Checks that the key encoders turn values into bytes whose unsigned, left-to-right order is the
 * order of the values, so that a plain buffer compare can sort them. Fixed byte strings pin the
 * format first. CheckKeyOrder then adds a presence byte through FieldKey, compares the values
 * pairwise with CompareBuffers and holds the result against ValueOrder. BCD and string keys have
 * loops of their own, with the expected order taken from BcdToCurrency and std::string::compare.
 * The remaining tests pin buffer, character and min/max helpers at their limits.
 */
#include "engine/storage/keys.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/numeric.h"

namespace deziva {
namespace {

using Bytes = std::vector<uint8_t>;

// The encoder gets a bare pointer and no length, so size must be at least the width it writes.
// Callers name T because a literal such as 1 would deduce int against the encoder's uint16_t and
// fail to compile.
template <typename T>
Bytes KeyOf(void (*encode)(T, uint8_t*), T v, size_t size) {
  Bytes k(size);
  encode(v, k.data());
  return k;
}

TEST(KeyEncoders, WriteTheDocumentedBytes) {
  // Signed keys are big-endian with the sign bit flipped: -1 is FF FF FF FF, which becomes 7F FF
  // FF FF and lands just below the 80 00 00 00 of zero.
  EXPECT_EQ(KeyOf<int32_t>(IntegerToKey, -1, 4), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(KeyOf<int32_t>(IntegerToKey, 0, 4), (Bytes{0x80, 0, 0, 0}));
  EXPECT_EQ(KeyOf<int32_t>(IntegerToKey, 1, 4), (Bytes{0x80, 0, 0, 1}));
  // Words are unsigned, so their top bit stays as it is.
  EXPECT_EQ(KeyOf<uint16_t>(WordToKey, 1, 2), (Bytes{0x00, 0x01}));
  EXPECT_EQ(KeyOf<int16_t>(SmallIntToKey, -32768, 2), (Bytes{0x00, 0x00}));
  EXPECT_EQ(KeyOf<int64_t>(LargeIntToKey, 1, 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 1}));
  const Bytes zero{0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(KeyOf<double>(FloatToKey, 0.0, 8), zero);
  // -0.0 equals 0.0 and must share its key, although its own bit pattern differs in the sign bit.
  EXPECT_EQ(KeyOf<double>(FloatToKey, -0.0, 8), zero);
  // Negative doubles have all their bits inverted, so a larger magnitude gives a smaller key: -1.0
  // is BF F0 00..., stored as 40 0F FF..., below the 40 1F FF... of -0.5. For positive values just
  // the sign bit flips, so 0.5 goes from 3F E0 to BF E0.
  EXPECT_EQ(KeyOf<double>(FloatToKey, -1.0, 8), (Bytes{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(KeyOf<double>(FloatToKey, -0.5, 8), (Bytes{0x40, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(KeyOf<double>(FloatToKey, 0.5, 8), (Bytes{0xBF, 0xE0, 0, 0, 0, 0, 0, 0}));
  // Both signs of NaN collapse into one key, the highest possible, which keeps NaN equal to itself
  // and above infinity.
  const Bytes nanKey(8, 0xFF);
  EXPECT_EQ(KeyOf<double>(FloatToKey, std::numeric_limits<double>::quiet_NaN(), 8), nanKey);
  EXPECT_EQ(KeyOf<double>(FloatToKey, -std::numeric_limits<double>::quiet_NaN(), 8), nanKey);
}

// A key field as the key builder lays it out: a presence byte (0 = null, sorting first), then the
// encoded value.
template <typename T>
Bytes FieldKey(const std::optional<T>& v, void (*encode)(T, uint8_t*), size_t size) {
  // A null leaves the whole field zero. The presence byte is what separates it from the smallest
  // int32_t, whose encoded value is also four zero bytes.
  Bytes k(size + 1, 0);
  if (v) {
    k[0] = 1;
    encode(*v, k.data() + 1);
  }
  return k;
}

// NaN sorts above everything and equals itself; null sorts below everything.
template <typename T>
int ValueOrder(const std::optional<T>& a, const std::optional<T>& b) {
  // With a null involved, presence alone decides: null against a value gives 0 - 1 = -1, and two
  // nulls give 0.
  if (!a || !b) return int(bool(a)) - int(bool(b));
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(*a) || std::isnan(*b)) return int(std::isnan(*a)) - int(std::isnan(*b));
  }
  return (*a > *b) - (*a < *b);
}

// Compares every pair in both directions, including each value with itself, and expects exactly
// -1, 0 or 1, not merely the right sign. The ASSERT macros leave only this helper on failure; the
// calling test goes on with its next call.
template <typename T>
void CheckKeyOrder(void (*encode)(T, uint8_t*), size_t size, std::vector<std::optional<T>> values,
                   const std::function<T(std::mt19937_64&)>& random) {
  // The constant seed makes the generator repeat its sequence, so a failure can be reproduced.
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 400; ++i) values.push_back(random(rng));
  for (const auto& a : values) {
    const Bytes ka = FieldKey(a, encode, size);
    for (const auto& b : values) {
      const Bytes kb = FieldKey(b, encode, size);
      const int expected = ValueOrder(a, b);
      ASSERT_EQ(CompareBuffers(ka.data(), kb.data(), ka.size()), expected);
      ASSERT_EQ(CompareBuffers(ka.data(), kb.data(), ka.size(), true), -expected);
    }
  }
}

// Drawing in int64_t lets one body serve signed and unsigned types whose limits fit in it; the
// result is already within T's range, so the cast loses nothing.
template <typename T>
T Uniform(std::mt19937_64& rng) {
  return T(std::uniform_int_distribution<int64_t>(std::numeric_limits<T>::min(),
                                                  std::numeric_limits<T>::max())(rng));
}

TEST(KeyEncoders, ByteOrderOfIntegerKeysIsValueOrder) {
  using L = std::numeric_limits<int32_t>;
  CheckKeyOrder<int32_t>(IntegerToKey, 4, {std::nullopt, L::min(), L::max(), -1, 0, 1}, Uniform<int32_t>);
  using S = std::numeric_limits<int16_t>;
  CheckKeyOrder<int16_t>(SmallIntToKey, 2, {std::nullopt, S::min(), S::max(), -1, 0, 1}, Uniform<int16_t>);
  // 32768 has the top bit set. Were words given the sign flip of the signed types, it would encode
  // as 00 00 and sort below 0.
  CheckKeyOrder<uint16_t>(WordToKey, 2, {std::nullopt, 0, 1, 65535, 32768}, Uniform<uint16_t>);
  using G = std::numeric_limits<int64_t>;
  // The generator yields 64 random bits, so the cast alone covers the full range of int64_t.
  auto large = [](std::mt19937_64& rng) { return int64_t(rng()); };
  CheckKeyOrder<int64_t>(LargeIntToKey, 8, {std::nullopt, G::min(), G::max(), -1, 0, 1}, large);
  CheckKeyOrder<int64_t>(CurrencyToKey, 8, {std::nullopt, G::min(), G::max(), -10000, 0, 10000}, large);
}

TEST(KeyEncoders, ByteOrderOfFloatKeysIsValueOrder) {
  using F = std::numeric_limits<double>;
  // For doubles, min() is the smallest positive normal value, while lowest() is the most negative
  // finite one; both are needed here.
  std::vector<std::optional<double>> edges = {std::nullopt,
                                              0.0,
                                              -0.0,
                                              -1.0,
                                              -0.5,
                                              0.5,
                                              F::infinity(),
                                              -F::infinity(),
                                              F::denorm_min(),
                                              -F::denorm_min(),
                                              F::max(),
                                              F::lowest(),
                                              F::min(),
                                              F::quiet_NaN(),
                                              -F::quiet_NaN()};
  auto random = [](std::mt19937_64& rng) {
    // Mix arbitrary bit patterns (all magnitudes) with small values that collide often.
    if (rng() % 2) return std::bit_cast<double>(rng());
    // Gives -2.5 to 2.5 in steps of 0.25, just 21 different values, so equal pairs turn up among
    // the random ones.
    return double(int(rng() % 21) - 10) / 4;
  };
  CheckKeyOrder<double>(FloatToKey, 8, edges, random);
}

TEST(KeyEncoders, ByteOrderOfBcdKeysIsValueOrder) {
  std::mt19937_64 rng(7);
  std::vector<TBcd> values;
  for (int64_t c : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t(0),
                    int64_t(-1), int64_t(1)})
    values.push_back(CurrencyToBcd(c, 4));
  for (int i = 0; i < 300; ++i) {
    // Odd rounds use any 64-bit amount; even rounds stay within -1000000 to 1000000, where
    // neighbours lie closer together.
    const int64_t c = (i % 2) ? int64_t(rng()) : int64_t(rng() % 2000001) - 1000000;
    values.push_back(CurrencyToBcd(c, int32_t(rng() % 5)));
  }
  for (const TBcd& a : values) {
    Bytes ka(8), kb(8);
    BcdToKey(a, ka.data());
    for (const TBcd& b : values) {
      BcdToKey(b, kb.data());
      // The expected order comes from the BCD values converted back, not from c, so whatever a
      // smaller number of decimals does to the amount is already included.
      const int64_t va = BcdToCurrency(a), vb = BcdToCurrency(b);
      ASSERT_EQ(CompareBuffers(ka.data(), kb.data(), 8), (va > vb) - (va < vb));
    }
  }
}

TEST(KeyEncoders, ByteOrderOfStringKeysIsTextOrder) {
  std::mt19937_64 rng(11);
  std::vector<std::string> texts = {"", "a", "ab", "abc", "b", "\xFF", "\x01", "A"};
  for (int i = 0; i < 300; ++i) {
    // At most 5 characters, so a 9-byte key holds each text uncut. The characters start at 1,
    // since a zero byte inside a text could not be told from the padding that puts "a" before
    // "ab".
    std::string s(rng() % 6, ' ');
    for (char& c : s) c = char(1 + rng() % (i % 2 ? 255 : 3));  // small alphabets make prefixes common
    texts.push_back(s);
  }
  for (const auto& a : texts) {
    Bytes ka(9), kb(9);
    StringToKey(a, ka, false, 0);
    for (const auto& b : texts) {
      // kb is reused, so StringToKey has to clear the tail: after "abc", leftovers behind a
      // shorter text would upset the 9-byte compare.
      StringToKey(b, kb, false, 0);
      const int c = a.compare(b);  // compares as unsigned bytes
      // std::string::compare promises only a sign, hence the reduction to -1, 0 or 1.
      ASSERT_EQ(CompareBuffers(ka.data(), kb.data(), 9), (c > 0) - (c < 0)) << a << " / " << b;
    }
  }
  // The third argument turns on upper-casing, which also covers bytes above 127: E9 becomes C9.
  Bytes upper(5), mixed(5);
  StringToKey("\xE9t\xE9", upper, true, 0);
  StringToKey("\xC9T\xC9", mixed, false, 0);
  EXPECT_EQ(upper, mixed);
  // Filling with 0xAA shows that the last byte is really written: a 3-byte key keeps two
  // characters and a closing zero.
  Bytes cut(3, 0xAA);
  StringToKey("abcdef", cut, false, 0);
  EXPECT_EQ(cut, (Bytes{'a', 'b', 0}));
}

TEST(CompareBuffers, MissingBuffersCountZeroAndDescending) {
  const uint8_t a[] = {1, 2, 0x80}, b[] = {1, 2, 0x7F};
  // A missing first buffer gives 1 even when both are missing or the count is 0, so the null
  // checks take precedence over the count.
  EXPECT_EQ(CompareBuffers(nullptr, nullptr, 4), 1);
  EXPECT_EQ(CompareBuffers(nullptr, b, 0), 1);
  EXPECT_EQ(CompareBuffers(a, nullptr, 3), -1);
  EXPECT_EQ(CompareBuffers(a, b, 0), 0);
  EXPECT_EQ(CompareBuffers(a, b, 2), 0);
  EXPECT_EQ(CompareBuffers(a, b, 3), 1);  // unsigned: 0x80 > 0x7F
  EXPECT_EQ(CompareBuffers(a, b, 3, true), -1);
  EXPECT_EQ(CompareBuffers(b, a, 3, true), 1);
}

TEST(PageHelpers, CountsAreCappedAt254) {
  std::vector<uint8_t> a(300, 7), b(300, 7), zeros(300, 0);
  EXPECT_EQ(EqualPrefixLength(a.data(), b.data(), 300), 254);
  EXPECT_EQ(EqualPrefixLength(a.data(), b.data(), 10), 10);
  b[3] = 8;
  EXPECT_EQ(EqualPrefixLength(a.data(), b.data(), 300), 3);
  // TrailingZeroCount takes the address of the last byte and walks backwards. With index 296 set,
  // only 297 to 299 are counted, giving 3.
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 300), 254);
  zeros[296] = 1;
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 300), 3);
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 2), 2);
  uint8_t buf[256];
  std::fill(std::begin(buf), std::end(buf), 0xEE);
  ZeroFill(buf, 255);
  EXPECT_EQ(buf[254], 0);
  EXPECT_EQ(buf[255], 0xEE);
}

TEST(XorScrambleBuffer, IsSelfInverseAndSkipsLengthsWithZeroLow16Bits) {
  uint8_t buf[3] = {0, 0, 0};
  // Starting from zeros exposes the bare XOR mask. The same length and keys must produce that mask
  // again for the second call to restore the data.
  XorScrambleBuffer(buf, 3, 0x10, 0x20);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0x30, 0x0E, 0x0C}));
  XorScrambleBuffer(buf, 3, 0x10, 0x20);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0, 0, 0}));
  // 65536 is 0x10000, whose low 16 bits are zero, so the buffer must stay untouched.
  std::vector<uint8_t> big(65536, 0x55);
  XorScrambleBuffer(big.data(), 65536, 1, 2);
  EXPECT_EQ(big, std::vector<uint8_t>(65536, 0x55));
}

TEST(CharacterClasses, IdentifierAndOperatorBytes) {
  EXPECT_TRUE(IsIdentStartChar(128));
  EXPECT_TRUE(IsIdentStartChar(254));
  EXPECT_FALSE(IsIdentStartChar(255));
  EXPECT_TRUE(IsIdentStartChar('_'));
  EXPECT_FALSE(IsIdentStartChar('1'));
  EXPECT_TRUE(IsIdentChar('1'));
  for (unsigned char c : std::string("!$@")) EXPECT_TRUE(IsIdentExtraChar(c));
  for (unsigned char c : std::string("*+,-./:;<=>\\`")) EXPECT_TRUE(IsOperatorChar(c)) << c;
  for (unsigned char c : std::string("()'\"%_ ")) EXPECT_FALSE(IsOperatorChar(c)) << c;
}

TEST(MinMax, CurrencyAndFloatTiesReturnTheFirst) {
  // -0.0 and 0.0 compare equal, so only the sign bit reveals which argument came back.
  EXPECT_TRUE(std::signbit(GreaterFloat(-0.0, 0.0)));
  EXPECT_FALSE(std::signbit(LesserFloat(0.0, -0.0)));
  EXPECT_EQ(GreaterCurrency(5, 9), 9);
  EXPECT_EQ(LesserCurrency(5, 9), 5);
  EXPECT_EQ(GreaterInteger(-3, 2), 2);
  EXPECT_EQ(LesserWord(3, 65535), 3);
  EXPECT_EQ(GreaterByte(200, 100), 200);
}

TEST(CharacterSteps, NeverPassTheTerminatorAndCompareBytesAtLocaleZero) {
  const char* text = "a";
  AdvanceCharacter(false, text);
  EXPECT_EQ(*text, '\0');
  // The pointer is passed by reference and already rests on the terminator; another step would
  // leave the string.
  AdvanceCharacter(true, text);
  AdvanceCharacter(false, text);
  EXPECT_EQ(*text, '\0');
  // Bytes compare as unsigned: 0xE9 is 233, above 'e' at 101, whereas a signed char would make it
  // negative.
  EXPECT_EQ(CompareCharAt(0, "\xE9", "e"), 1);
  EXPECT_EQ(CompareLocaleChar(0, 'a', 'a'), 0);
  EXPECT_EQ(CompareLocaleChar(0, 'A', 'a'), -1);
  EXPECT_EQ(NegateInteger(NegateInteger(12345)), 12345);
  // The positive counterpart of the int32_t minimum does not fit, so negation has to give the
  // minimum back.
  EXPECT_EQ(NegateInteger(std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::min());
}

}  // namespace
}  // namespace deziva
