// The journals' CRC-32: each folding width this processor has gives zlib's checksum for every
// length, start alignment and running value, also when a checksum is continued piece by piece.
#include "engine/storage/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

using namespace deziva;

namespace {

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(Crc32Test, KnownValues) {
  constexpr std::string_view check = "123456789";
  const std::span<const uint8_t> digits(reinterpret_cast<const uint8_t*>(check.data()), check.size());
  EXPECT_EQ(Crc32(0, digits), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, {}), 0u);
  EXPECT_EQ(Crc32(0x12345678, {}), 0x12345678u);
  // Long runs of one byte (a zeroed page, a page of 0xFF) fold like any other.
  for (const uint8_t fill : {uint8_t{0}, uint8_t{0xFF}}) {
    const std::vector<uint8_t> page(4096, fill);
    EXPECT_EQ(Crc32(0, page), Crc32Plain(0, page)) << int(fill);
  }
}

TEST(Crc32Test, EveryFoldEqualsZlibForEveryLengthAlignmentAndRunningValue) {
  const std::vector<uint8_t> bytes = RandomBytes(70000, 20261216);
  // Around each width's step (16, 64, 128, 256 bytes) and its tails of whole lanes and single bytes.
  const size_t lengths[] = {1,   15,  16,  17,  20,   31,   32,   48,   63,   64,   65,
                            124, 127, 128, 129, 255,  256,  257,  271,  320,  383,  384,
                            511, 512, 513, 767, 1000, 1024, 1040, 4096, 4116, 65543};
  int folds = 0;
  for (const TCrcFold fold : {TCrcFold::None, TCrcFold::Lanes128, TCrcFold::Lanes256, TCrcFold::Lanes512}) {
    if (!CrcFoldAvailable(fold)) continue;
    ++folds;
    for (const size_t length : lengths)
      for (size_t align = 0; align < 4; ++align)
        for (const uint32_t start : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
          const std::span<const uint8_t> piece(bytes.data() + align, length);
          EXPECT_EQ(Crc32By(fold, start, piece), Crc32Plain(start, piece))
              << "fold " << int(fold) << " length " << length << " align " << align << " start " << start;
        }
  }
  EXPECT_GE(folds, 1);
  for (const size_t length : lengths) {
    const std::span<const uint8_t> piece(bytes.data() + 1, length);
    EXPECT_EQ(Crc32(0, piece), Crc32Plain(0, piece)) << "length " << length;
  }
}

TEST(Crc32Test, ContinuedPieceByPieceEqualsTheWhole) {
  const std::vector<uint8_t> bytes = RandomBytes(9000, 7);
  const std::span<const uint8_t> all(bytes);
  const uint32_t whole = Crc32Plain(0, all);
  for (const size_t cut : {size_t{20}, size_t{300}, size_t{4116}, size_t{8999}}) {
    EXPECT_EQ(Crc32(Crc32(0, all.first(cut)), all.subspan(cut)), whole) << cut;
  }
}

}  // namespace
