#pragma once
// The image layer: JPEG, PNG and JPEG-2000 decoded into 8-bit RGBA, JPEG encoded at a quality,
// and images scaled to a width. Free of Qt (the report layer's image_qt.h hands a TImage to Qt).
//
// The format is known from the first bytes, never from a file name:
//   JPEG       FF D8 FF
//   PNG        89 50 4E 47 0D 0A 1A 0A
//   JPEG-2000  FF 4F FF 51 (a codestream) or 00 00 00 0C 6A 50 20 20 0D 0A 87 0A (a JP2 file)
//
// Image bytes are outside input: the width and height of the header are checked against
// KMaxImageSide and KMaxImagePixels before any pixel memory is taken; a truncated or damaged file,
// a decoder's warning about damaged data and every decoder error raise EImageError naming the
// cause. No partly decoded image is handed on. Thread-safe (no shared state).

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvimage {

constexpr int KMaxImageSide = 20000;
constexpr int64_t KMaxImagePixels = 100'000'000;

enum class TImageFormat : uint8_t { Unknown, Jpeg, Png, Jpeg2000 };

class EImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Rows top to bottom, 4 bytes a pixel: R G B A.
struct TImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgba;

  uint8_t* Pixel(int x, int y) { return &Rgba[(static_cast<size_t>(y) * static_cast<size_t>(Width) + x) * 4]; }
  const uint8_t* Pixel(int x, int y) const {
    return &Rgba[(static_cast<size_t>(y) * static_cast<size_t>(Width) + x) * 4];
  }
};

TImageFormat ImageFormatOf(std::span<const uint8_t> bytes);
// "JPEG", "PNG", "JPEG-2000" or "unknown".
const char* ImageFormatName(TImageFormat format);

// Raises EImageError for bytes of no known format, a size over the limits and any damage.
TImage DecodeImage(std::span<const uint8_t> bytes);
TImage DecodeImage(const std::string& bytes);
// Reads and decodes a file; EImageError names the file when it cannot be read or decoded.
TImage DecodeImageFile(const std::string& path);

// A baseline JPEG (YCbCr; pixels that are not opaque are laid over white); quality 1..100. Raises EImageError for an empty image
// or a quality out of range.
std::string EncodeJpeg(const TImage& image, int quality);

// `width` pixels wide with the height in proportion (at least 1), by taking the nearest pixel,
// with no smoothing. Raises EImageError for a width below 1 or over KMaxImageSide, or an empty image.
TImage ScaleToWidth(const TImage& image, int width);

// The stored forms of a photo: the whole image as JPEG and, when asked for, a thumbnail
// KThumbnailWidth pixels wide (ScaleToWidth) as JPEG.
constexpr int KThumbnailWidth = 300;
constexpr int KPhotoJpegQuality = 90;
struct TPhotoJpegs {
  std::string Photo;
  std::string Thumbnail;  // empty unless asked for
};
TPhotoJpegs PhotoJpegs(const TImage& image, bool thumbnail);

// The file dialog's filter of what DecodeImage reads, as "name (patterns)" entries joined by ";;",
// "All graphics" first.
std::string ImageFileFilter();

}  // namespace tvimage
