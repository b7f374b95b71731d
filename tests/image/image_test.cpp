/*
 * Tests decoding, scaling and JPEG storage on images that are built in memory. A table pairs good
 * and damaged files with the size or the error text they must give; the damaged ones are made by
 * cutting, patching or repeating parts of good ones. Other tests send a gradient through encoder
 * and decoder and compare pixels, read files whose extension does not match their content, and
 * follow a picture through to the stored photo and its thumbnail.
 */
#include "platform/image/image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "tests/image/image_fixtures.h"
#include "tests/support/temp_dir.h"

namespace tvtest {
namespace {

using namespace tvimage;

// Keeps the first `keep` bytes; a count beyond the end returns the whole string.
std::string Cut(const std::string& bytes, size_t keep) { return bytes.substr(0, keep); }

struct TDecodeCase {
  const char* Name;
  std::string Bytes;
  int Width = 0, Height = 0;  // expected size, or 0 with an error
  const char* Error = "";     // a part of the error's text
};

// Each fixture is one row: what it decodes to or the error it gives.
std::vector<TDecodeCase> DecodeCases() {
  const std::string baseline = EncodeJpeg(Gradient(40, 24), 90);
  const std::string png = EncodePng(Gradient(33, 17, true));
  const std::string j2k = EncodeJpeg2000(Gradient(21, 13));
  std::string wrongCrc = png;
  // The signature takes 8 bytes, then come the length (4), the type (4) and 13 bytes of header
  // data, so the checksum fills bytes 29 to 32.
  wrongCrc[30] = static_cast<char>(wrongCrc[30] ^ 0x5A);  // inside IHDR's checksum
  // A text chunk after the header, its checksum wrong: damage outside the pixels counts too.
  std::string wrongTextCrc = png;
  const char textChunk[] = "\0\0\0\x05tEXtA\0bcd\x01\x02\x03\x04";  // length, type, data, checksum
  // Offset 33 is the end of the header chunk, so the new chunk sits between two whole ones. The
  // explicit length keeps the zeros inside the array and leaves out only the literal's own
  // terminator.
  wrongTextCrc.insert(33, std::string(textChunk, sizeof textChunk - 1));
  // A header and a text chunk that claims 2 GB in a 46-byte file.
  const std::string textBomb = png.substr(0, 33) + std::string("\x7F\xFF\xFF\xF0tEXtAbcde", 13);
  // A progressive JPEG claiming 20000 x 5000 pixels whose first scan comes 250 times more: the scans
  // alone, over so many pixels, are more work than any picture may take.
  std::string manyScans = JpegClaiming(ProgressiveJpeg(baseline), 20000, 5000);
  {
    // FF DA starts a scan. The copy made below runs from here to the next real marker, so it holds
    // the scan's header and its coded data.
    const size_t first = manyScans.find("\xFF\xDA");
    size_t next = first + 2;
    // Inside coded data, FF 00 stands for a plain FF byte, and FF D0 to FF D7 are restart markers.
    // Neither ends the scan, so the search steps over both. It has no bound of its own and relies
    // on a later marker, which a complete file has.
    while (!(static_cast<uint8_t>(manyScans[next]) == 0xFF &&
             static_cast<uint8_t>(manyScans[next + 1]) != 0 &&
             (static_cast<uint8_t>(manyScans[next + 1]) & 0xF8) != 0xD0))
      ++next;
    const std::string scan = manyScans.substr(first, next - first);
    // Each copy goes in at the same offset, directly after the first scan, so `next` stays right
    // while the string grows and the rest of the file moves back unchanged.
    for (int i = 0; i < 250; ++i) manyScans.insert(next, scan);
  }
  std::string random(600, '\0');
  // The fixed seed gives the same 600 bytes on each run.
  std::mt19937 generator(7);
  for (char& c : random) c = static_cast<char>(generator());
  random[0] = 'R';  // starts as no image does
  // The size rows reach different limits: 20001 x 1 has few pixels but too long a side, 12000 x
  // 9000 has allowed sides but 108 million pixels, and 10000 x 10000 in three components fails on
  // memory. The chunk length 7F FF FF F0 is the 2147483632 in its message.
  return {
      {"baseline JPEG", baseline, 40, 24},
      {"progressive JPEG", ProgressiveJpeg(baseline), 40, 24},
      {"PNG with alpha", png, 33, 17},
      {"PNG with a palette", EncodePng(Gradient(9, 5), true), 9, 5},
      {"JPEG-2000 codestream", j2k, 21, 13},
      {"JP2 file", EncodeJpeg2000(Gradient(12, 30), true), 12, 30},
      {"1 x 1 PNG", EncodePng(Gradient(1, 1)), 1, 1},
      {"1 x 1 JPEG", EncodeJpeg(Gradient(1, 1), 75), 1, 1},
      {"JPEG claiming 60000 x 60000", JpegClaiming(baseline, 60000, 60000), 0, 0,
       "60000 x 60000 pixels, over the limit"},
      {"JPEG claiming 20001 x 1", JpegClaiming(baseline, 20001, 1), 0, 0, "over the limit"},
      {"JPEG claiming 0 x 5", JpegClaiming(baseline, 0, 5), 0, 0, "JPEG image:"},
      {"PNG claiming 100000 x 100000", PngClaiming(png, 100000, 100000), 0, 0,
       "100000 x 100000 pixels, over the limit"},
      {"PNG claiming 12000 x 9000", PngClaiming(png, 12000, 9000), 0, 0, "100 megapixels"},
      {"JPEG-2000 claiming 100000 x 100000", J2kClaiming(j2k, 100000, 100000), 0, 0,
       "100000 x 100000 pixels"},
      {"JPEG-2000 claiming 10000 x 10000 x 3", J2kClaiming(j2k, 10000, 10000), 0, 0,
       "over the budget of 512 MB"},
      {"PNG with a text chunk claiming 2 GB", textBomb, 0, 0, "chunk tEXt claims 2147483632 bytes"},
      {"progressive JPEG of 260 scans claiming 20000 x 5000", manyScans, 0, 0,
       "scans over 20000 x 5000 pixels, more work than the limit"},
      {"truncated JPEG", Cut(baseline, baseline.size() / 2), 0, 0, "JPEG image: Premature end"},
      {"JPEG without its end marker", Cut(baseline, baseline.size() - 2), 0, 0, "JPEG image:"},
      {"truncated PNG", Cut(png, png.size() / 2), 0, 0, "PNG image: the file ends early"},
      {"PNG without its end chunk", Cut(png, png.size() - 12), 0, 0, "PNG image:"},
      {"truncated JPEG-2000", Cut(j2k, j2k.size() / 2), 0, 0, "JPEG-2000 image:"},
      {"JPEG-2000 header only", Cut(j2k, 40), 0, 0, "JPEG-2000 image:"},
      {"PNG with a wrong CRC", wrongCrc, 0, 0, "PNG image: IHDR: CRC error"},
      {"PNG with a wrong CRC in a text chunk", wrongTextCrc, 0, 0, "PNG image: tEXt: CRC error"},
      {"random bytes", random, 0, 0, "Not a JPEG, PNG or JPEG-2000 image"},
      {"no bytes", "", 0, 0, "No image data"},
      {"a JPEG marker alone", Cut(baseline, 3), 0, 0, "JPEG image:"},
  };
}

TEST(ImageDecode, EachFixtureGivesItsSizeOrItsError) {
  for (const TDecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.Name);
    // A width of 0 marks a row that must fail; its Error text is then searched for anywhere in the
    // message.
    if (c.Width) {
      const TImage image = DecodeImage(c.Bytes);
      EXPECT_EQ(image.Width, c.Width);
      EXPECT_EQ(image.Height, c.Height);
      EXPECT_EQ(image.Rgba.size(), static_cast<size_t>(c.Width) * static_cast<size_t>(c.Height) * 4);
    } else {
      try {
        DecodeImage(c.Bytes);
        // This records a failure without leaving the test, so the remaining rows still run.
        ADD_FAILURE() << "decoded";
      } catch (const EImageError& error) {
        EXPECT_NE(std::string(error.what()).find(c.Error), std::string::npos) << error.what();
      }
    }
  }
}

// Lossless formats give the pixels back exactly, alpha and palette included; JPEG roughly.
TEST(ImageDecode, PixelsComeBackAsEncoded) {
  const TImage alpha = Gradient(33, 17, true);
  EXPECT_EQ(DecodeImage(EncodePng(alpha)).Rgba, alpha.Rgba);
  // Opaque, because the palette and JPEG-2000 encoders write no alpha, and the decoder must fill
  // in 255 to match. Its 9 x 5 pixels also stay below the 256 colours a palette can hold.
  const TImage opaque = Gradient(9, 5);
  EXPECT_EQ(DecodeImage(EncodePng(opaque, true)).Rgba, opaque.Rgba);
  EXPECT_EQ(DecodeImage(EncodeJpeg2000(opaque)).Rgba, opaque.Rgba);
  EXPECT_EQ(DecodeImage(EncodeJpeg2000(opaque, true)).Rgba, opaque.Rgba);

  const TImage gradient = Gradient(64, 48);
  for (const int quality : {50, 95}) {
    SCOPED_TRACE(quality);
    const std::string jpeg = EncodeJpeg(gradient, quality);
    // Stops the test before the two marker bytes are indexed.
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(jpeg[1]), 0xD8);
    const TImage back = DecodeImage(jpeg);
    ASSERT_EQ(back.Width, 64);
    ASSERT_EQ(back.Height, 48);
    int worst = 0;
    // Takes the largest difference of any single byte, so one bad pixel fails the test where an
    // average would hide it. The size assertions come first because the index runs over both
    // buffers.
    for (size_t i = 0; i < back.Rgba.size(); ++i)
      worst = std::max(worst, std::abs(int(back.Rgba[i]) - int(gradient.Rgba[i])));
    EXPECT_LE(worst, 24);
  }
  // A higher quality is a larger file.
  EXPECT_LT(EncodeJpeg(gradient, 10).size(), EncodeJpeg(gradient, 95).size());
}

TEST(ImageDecode, TheFormatComesFromTheBytesNotTheName) {
  TTempDir dir;
  const std::string path = dir.File("photo.png");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(path, std::ios::binary) << EncodeJpeg(Gradient(30, 20), 80);
  const TImage image = DecodeImageFile(path);
  EXPECT_EQ(image.Width, 30);
  EXPECT_EQ(image.Height, 20);

  const std::string text = dir.File("notes.jpg");
  std::ofstream(text) << "not a picture";
  try {
    DecodeImageFile(text);
    ADD_FAILURE() << "decoded";
  } catch (const EImageError& error) {
    // The searched text includes the closing quote after the name, so the message must give the
    // quoted path before the decoder's own words.
    EXPECT_NE(std::string(error.what()).find("notes.jpg\": Not a JPEG, PNG or JPEG-2000 image"), std::string::npos)
        << error.what();
  }
  EXPECT_THROW(DecodeImageFile(dir.File("missing.jpg")), EImageError);
}

TEST(ImageScale, TheWidthIsGivenAndTheHeightFollowsInProportion) {
  struct {
    // The expected height is Height * To / Width: 150 * 300 / 200 = 225. For 1000 x 1 that is 0.3,
    // which is raised to 1.
    int Width, Height, To, ExpectedHeight;
  } const cases[] = {
      {200, 150, 300, 225},  // the 300-pixel thumbnail of a 200-pixel PNG
      {640, 480, 300, 225},
      {300, 7, 300, 7},
      {1000, 1, 300, 1},  // never below one row
      {1, 1, 300, 300},
      {3, 2, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " to " + std::to_string(c.To));
    // Only the row of width 200 goes through the PNG encoder and decoder first; the others scale
    // the gradient directly.
    const TImage source = c.Width == 200 ? DecodeImage(EncodePng(Gradient(200, 150))) : Gradient(c.Width, c.Height);
    const TImage scaled = ScaleToWidth(source, c.To);
    EXPECT_EQ(scaled.Width, c.To);
    EXPECT_EQ(scaled.Height, c.ExpectedHeight);
    // Nearest pixel: the corners are the source's corners, with no blending.
    EXPECT_EQ(std::vector<uint8_t>(scaled.Pixel(0, 0), scaled.Pixel(0, 0) + 4),
              std::vector<uint8_t>(source.Pixel(0, 0), source.Pixel(0, 0) + 4));
  }
  EXPECT_THROW(ScaleToWidth(Gradient(4, 4), 0), EImageError);
  EXPECT_THROW(ScaleToWidth(TImage{}, 300), EImageError);
  EXPECT_THROW(ScaleToWidth(Gradient(1, 20000), 20000), EImageError);  // 400 megapixels
  EXPECT_THROW(EncodeJpeg(Gradient(4, 4), 0), EImageError);
  // The size is set but the pixel buffer is empty, so the encoder has to compare the two before it
  // reads.
  EXPECT_THROW(EncodeJpeg(TImage{.Width = 5, .Height = 5}, 80), EImageError);
}

// What the photo dialog stores for an image file: JPEGs that decode, the thumbnail 300 wide.
TEST(ImagePhoto, APhotoIsStoredAsJpegWithAThumbnailWhenAskedFor) {
  TTempDir dir;
  const std::string path = dir.File("plan.png");
  // The gradient's alpha falls to 0 at column 199, and its green is 0 in row 0. The stored pixel
  // there is near 255 if laid over white and near 0 if the alpha is just dropped; the bound of 230
  // leaves room for JPEG loss.
  std::ofstream(path, std::ios::binary) << EncodePng(Gradient(200, 120, true));
  const TImage image = DecodeImageFile(path);
  for (const bool thumbnail : {false, true}) {
    SCOPED_TRACE(thumbnail);
    const TPhotoJpegs stored = PhotoJpegs(image, thumbnail);
    EXPECT_EQ(ImageFormatOf(std::span(reinterpret_cast<const uint8_t*>(stored.Photo.data()), stored.Photo.size())),
              TImageFormat::Jpeg);
    const TImage photo = DecodeImage(stored.Photo);
    EXPECT_EQ(photo.Width, 200);
    EXPECT_EQ(photo.Height, 120);
    // Transparent pixels are laid over white, not stored as their hidden colour.
    EXPECT_GE(photo.Pixel(199, 0)[1], 230);
    if (!thumbnail) {
      EXPECT_TRUE(stored.Thumbnail.empty());
      continue;
    }
    const TImage small = DecodeImage(stored.Thumbnail);
    EXPECT_EQ(small.Width, 300);
    // 120 * 300 / 200 = 180; a picture narrower than 300 is enlarged.
    EXPECT_EQ(small.Height, 180);
  }
  // The filter offers only what decodes.
  const std::string filter = ImageFileFilter();
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(filter.rfind("All graphics (", 0), 0u);
  for (const char* absent : {"*.bmp", "*.tif", "*.wmf", "*.avi", "*.pcx"}) EXPECT_EQ(filter.find(absent), std::string::npos);
}

}  // namespace
}  // namespace tvtest
