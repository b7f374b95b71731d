// Bounded fuzzing of each decoder: mutated images must decode to a whole image of a size within
// the limits or raise EImageError, never crash, hang or hand on a short pixel buffer. Short under
// the sanitizers, full with TV_STRESS=1 (tests/support/loop_form.h). Findings go to image_test.cpp's
// fixture table.

#include <gtest/gtest.h>

#include <random>

#include "platform/image/image.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/loop_form.h"

namespace tvtest {
namespace {

using namespace tvimage;

// Bit flips, bytes set to the values decoders treat specially, cuts, copies and removals; the
// first bytes (the format's magic) are kept so that the decoder under test is the one reached.
std::string Mutate(std::string bytes, size_t keep, std::mt19937& random) {
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < steps && bytes.size() > keep + 1; ++i) {
    const size_t at = keep + random() % (bytes.size() - keep);
    switch (random() % 6) {
      case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        break;
      case 1: {
        static const uint8_t special[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
        bytes[at] = static_cast<char>(special[random() % sizeof special]);
        break;
      }
      case 2:
        bytes.resize(at);
        break;
      case 3:
        bytes.erase(at, 1 + random() % 16);
        break;
      case 4: {
        const size_t from = keep + random() % (bytes.size() - keep);
        bytes.insert(at, bytes.substr(from, 1 + random() % 32));
        break;
      }
      default:
        bytes[at] = static_cast<char>(random());
        break;
    }
  }
  return bytes;
}

struct TSeedImage {
  const char* Name;
  size_t Keep;  // the bytes of the format's magic, left alone
  std::vector<std::string> Seeds;
};

TEST(ImageFuzz, MutatedImagesDecodeWholeOrRaise) {
  const uint32_t seed = LoopSeed(58);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string baseline = EncodeJpeg(Gradient(24, 16), 80);
  const TSeedImage kinds[] = {
      {"JPEG", 3, {baseline, ProgressiveJpeg(baseline)}},
      {"PNG", 8, {EncodePng(Gradient(20, 11, true)), EncodePng(Gradient(7, 6), true)}},
      {"JPEG-2000", 12, {EncodeJpeg2000(Gradient(16, 9)), EncodeJpeg2000(Gradient(9, 8), true)}},
  };
  const int rounds = ByForm(150, 1500, 100000);
  for (const TSeedImage& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    int decoded = 0, refused = 0;
    for (int round = 0; round < rounds; ++round) {
      const std::string& source = kind.Seeds[static_cast<size_t>(round) % kind.Seeds.size()];
      const std::string bytes = Mutate(source, source.compare(0, 4, "\xFF\x4F\xFF\x51") == 0 ? 4 : kind.Keep, random);
      try {
        const TImage image = DecodeImage(bytes);
        ASSERT_GE(image.Width, 1);
        ASSERT_GE(image.Height, 1);
        ASSERT_LE(static_cast<int64_t>(image.Width) * image.Height, KMaxImagePixels);
        ASSERT_EQ(image.Rgba.size(), static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4);
        ++decoded;
      } catch (const EImageError& error) {
        ASSERT_GT(std::string(error.what()).size(), std::string(kind.Name).size() + 8) << error.what();
        ++refused;
      }
    }
    // Damage is met and refused, not only passed over.
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
}  // namespace tvtest
