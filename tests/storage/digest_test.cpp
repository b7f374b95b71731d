/*
 * Checks the digest code against known MD5 answers and against itself. The one-shot string and
 * buffer calls must match the table of vectors. Updates in two pieces must then match the one-shot
 * result, so the vectors vouch for both ways in.
 */
#include "engine/storage/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/storage/test_helpers.h"

namespace deziva {
namespace {

using tvtest::Hex;

std::string Repeat(const std::string& s, int n) {
  std::string result;
  for (int i = 0; i < n; ++i) result += s;
  return result;
}

TEST(DigestTest, MatchesKnownVectors) {
  struct {
    std::string Text;
    const char* Digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
      // The engine signature and the compressed-copy marker.
      {"HGODMU_VJN", "6ae89872df442e7aea3b694e6c610ef1"},
      {"DEZIVA_COMP", "dd5fe88fd7dbe87bdf97ace8db0b2652"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(MD5String(c.Text)), c.Digest) << c.Text;
    EXPECT_EQ(Hex(MD5Buffer(c.Text.data(), c.Text.size())), c.Digest) << c.Text;
  }
}

// Updates in pieces of every split must give the one-shot digest, across the 56- and 64-byte
// padding boundaries.
TEST(DigestTest, PiecewiseUpdatesEqualOneShot) {
  std::vector<uint8_t> data(200);
  // 37 is odd, so all 200 bytes differ and a skipped or repeated piece changes the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11);
  // Padding adds a 0x80 byte and an 8-byte length: 55 + 9 = 64 just fills a block and 56 needs a
  // second one. 119 and 120 do the same one block later.
  for (size_t length : {55, 56, 57, 63, 64, 65, 119, 120, 128, 200}) {
    TMD5Digest expected = MD5Buffer(data.data(), length);
    // Split 0 leaves the first update empty; for lengths 56, 63 and 119 the last split leaves the
    // second one empty.
    for (size_t split = 0; split <= length; split += 7) {
      TMD5Context context;
      MD5Init(context);
      MD5Update(context, std::span(data.data(), split));
      MD5Update(context, std::span(data.data() + split, length - split));
      EXPECT_EQ(MD5Final(context), expected) << length << "/" << split;
    }
  }
}

TEST(DigestTest, FinishedContextIsWipedAndSameDigestComparesAllBytes) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("secret"), 6));
  MD5Final(context);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&context);
  // Looks at the raw bytes of the whole object, not at single fields.
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof context, [](uint8_t b) { return b == 0; }));

  TMD5Digest a = MD5String("abc"), b = a;
  EXPECT_TRUE(SameDigest(a, b));
  // A difference in the last byte alone catches a comparison that stops early.
  b[15] ^= 1;
  EXPECT_FALSE(SameDigest(a, b));
}

}  // namespace
}  // namespace deziva
