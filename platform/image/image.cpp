#include "platform/image/image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>

namespace tvimage {
namespace {

// A file's bytes are read whole; nothing larger is an image this program stores.
constexpr std::streamoff KMaxImageFileBytes = 256 * 1024 * 1024;
// What libjpeg may allocate (a progressive image keeps its coefficients), and how many scans a
// progressive file may have before it counts as damaged: a few dozen is the most encoders write.
constexpr long KMaxJpegMemory = 1024L * 1024 * 1024;
constexpr int KMaxJpegScans = 1000;
// Each scan of a progressive picture passes over all of its coefficients: the work is scans x
// pixels, bounded so that no picture takes much more than 2 s per 10 megapixels (some 200 scans
// at 100 megapixels; encoders write about ten).
constexpr uint64_t KMaxJpegScanPixels = 20'000'000'000ULL;
// What the JPEG-2000 decoder may take for its component and tile buffers and the picture; a
// larger picture is decoded at a reduced resolution that fits, or refused.
constexpr uint64_t KMaxDecodeBytes = 512ULL * 1024 * 1024;
// The largest PNG chunk read whole (the pixel data comes in many chunks, each far smaller).
constexpr png_alloc_size_t KMaxPngChunkBytes = 64 * 1024 * 1024;

constexpr uint8_t KJpegMagic[] = {0xFF, 0xD8, 0xFF};
constexpr uint8_t KPngMagic[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t KJ2kMagic[] = {0xFF, 0x4F, 0xFF, 0x51};
constexpr uint8_t KJp2Magic[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

template <size_t N>
bool StartsWith(std::span<const uint8_t> bytes, const uint8_t (&magic)[N]) {
  return bytes.size() >= N && std::memcmp(bytes.data(), magic, N) == 0;
}

[[noreturn]] void Fail(TImageFormat format, const std::string& cause) {
  throw EImageError(std::string(ImageFormatName(format)) + " image: " + cause);
}

// Checked before any pixel memory is taken.
void CheckSize(TImageFormat format, uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) Fail(format, "the header gives an empty size");
  if (width > KMaxImageSide || height > KMaxImageSide || width * height > static_cast<uint64_t>(KMaxImagePixels))
    Fail(format, "the header gives " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels, over the limit of " + std::to_string(KMaxImageSide) + " a side and " +
                     std::to_string(KMaxImagePixels / 1'000'000) + " megapixels");
}

TImage Blank(int width, int height) {
  TImage image{.Width = width, .Height = height};
  image.Rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0xFF);
  return image;
}

// --- JPEG ---------------------------------------------------------------------------------------
// libjpeg reports errors through error_exit, which must not return: it jumps back to the setjmp
// of the function that called libjpeg. Only C frames lie between. The C++ objects that change
// after the setjmp belong to the caller (a local changed between setjmp and longjmp has no
// defined value afterwards), so those functions are kept out of their callers.

struct TJpegError {
  jpeg_error_mgr Manager;
  jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  error->Manager.format_message(info, error->Message);
  longjmp(error->Jump, 1);
}

// A warning (level -1) means damaged data that libjpeg would paper over, such as a file cut short;
// it ends the decode like an error. Trace messages are dropped.
void JpegMessage(j_common_ptr info, int level) {
  if (level < 0) JpegErrorExit(info);
}

void JpegProgress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->is_decompressor && decompress->input_scan_number > KMaxJpegScans) {
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    std::snprintf(error->Message, sizeof error->Message, "more than %d scans", KMaxJpegScans);
    longjmp(error->Jump, 1);
  }
}

void InitJpegError(TJpegError& error) {
  jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JpegErrorExit;
  error.Manager.emit_message = JpegMessage;
  error.Message[0] = 0;
}

// The number of scans (SOS markers) of a JPEG, counted over its marker segments and entropy-coded
// data without decoding; a file that ends inside a segment counts what it has.
uint64_t CountJpegScans(std::span<const uint8_t> bytes) {
  uint64_t scans = 0;
  size_t at = 2;  // after SOI
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return scans;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) return scans;  // EOI
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const size_t length = (size_t(bytes[at + 2]) << 8) | bytes[at + 3];
    at += 2 + length;
    if (marker != 0xDA) continue;
    ++scans;
    // The entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart.
    while (at + 1 < bytes.size() &&
           !(bytes[at] == 0xFF && bytes[at + 1] != 0x00 && !(bytes[at + 1] >= 0xD0 && bytes[at + 1] <= 0xD7)))
      ++at;
  }
  return scans;
}

[[gnu::noinline]] void DecodeJpegInto(std::span<const uint8_t> bytes, TImage& image, std::vector<uint8_t>& row) {
  jpeg_decompress_struct info{};
  TJpegError error;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = JpegProgress;
  InitJpegError(error);
  info.err = &error.Manager;
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    Fail(TImageFormat::Jpeg, error.Message);
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = KMaxJpegMemory;
  info.progress = &progress;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > KMaxImageSide ||
      info.image_height > KMaxImageSide ||
      static_cast<uint64_t>(info.image_width) * info.image_height > static_cast<uint64_t>(KMaxImagePixels)) {
    const unsigned width = info.image_width, height = info.image_height;
    jpeg_destroy_decompress(&info);
    CheckSize(TImageFormat::Jpeg, width, height);
  }
  if (info.progressive_mode) {
    const uint64_t scans = CountJpegScans(bytes);
    if (scans * info.image_width * info.image_height > KMaxJpegScanPixels) {
      std::snprintf(error.Message, sizeof error.Message,
                    "a progressive picture of %llu scans over %u x %u pixels, more work than the limit of "
                    "%llu scan-pixels",
                    static_cast<unsigned long long>(scans), info.image_width, info.image_height,
                    static_cast<unsigned long long>(KMaxJpegScanPixels));
      longjmp(error.Jump, 1);
    }
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3) {
    std::snprintf(error.Message, sizeof error.Message, "%d colour components", info.output_components);
    longjmp(error.Jump, 1);
  }
  image = Blank(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
  row.resize(static_cast<size_t>(info.output_width) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[] = {row.data()};
    const int y = static_cast<int>(info.output_scanline);
    if (jpeg_read_scanlines(&info, rows, 1) != 1) {
      std::snprintf(error.Message, sizeof error.Message, "no data for row %d", y);
      longjmp(error.Jump, 1);
    }
    for (int x = 0; x < image.Width; ++x) std::memcpy(image.Pixel(x, y), &row[static_cast<size_t>(x) * 3], 3);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

// --- PNG ----------------------------------------------------------------------------------------
// libpng jumps to png_jmpbuf on an error; as with libjpeg only C frames lie between, and the
// changing C++ objects are the caller's.

struct TPngInput {
  std::span<const uint8_t> Bytes;
  size_t At = 0;
  char Message[256] = {};
};

void PngError(png_structp png, png_const_charp message) {
  auto* input = static_cast<TPngInput*>(png_get_error_ptr(png));
  std::snprintf(input->Message, sizeof input->Message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, size_t length) {
  auto* input = static_cast<TPngInput*>(png_get_io_ptr(png));
  if (length > input->Bytes.size() - input->At) png_error(png, "the file ends early");
  std::memcpy(data, input->Bytes.data() + input->At, length);
  input->At += length;
}

// Every chunk's length checked against what the file holds before libpng takes a buffer for it.
// Empty when the chunks fit, else the cause.
std::string CheckPngChunks(std::span<const uint8_t> bytes) {
  size_t at = 8;
  while (at + 8 <= bytes.size()) {
    const uint32_t length = (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) |
                            (uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
    const std::string type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    const size_t left = bytes.size() - at - 8;
    if (length > 0x7FFFFFFFu || size_t(length) + 4 > left)
      return "the file ends early: chunk " + type + " claims " + std::to_string(length) +
             " bytes, more than the " + std::to_string(left) + " left";
    at += 12 + size_t(length);
    if (type == "IEND") break;
  }
  return "";
}

[[gnu::noinline]] void DecodePngInto(std::span<const uint8_t> bytes, TImage& image, std::vector<png_bytep>& rows) {
  TPngInput input{.Bytes = bytes};
  if (const std::string cause = CheckPngChunks(bytes); !cause.empty()) Fail(TImageFormat::Png, cause);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, PngError, PngWarning);
  if (!png) Fail(TImageFormat::Png, "out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    Fail(TImageFormat::Png, "out of memory");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    Fail(TImageFormat::Png, input.Message);
  }
  png_set_read_fn(png, &input, PngRead);
  // A wrong checksum is damage in any chunk, not only in the critical ones.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_chunk_malloc_max(png, KMaxPngChunkBytes);
  // Texts, colour profiles and suggested palettes are not used: skipped (still checksummed), so
  // that no compressed text or profile is inflated.
  static const png_byte skipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skipped, 6);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (width > KMaxImageSide || height > KMaxImageSide ||
      static_cast<uint64_t>(width) * height > static_cast<uint64_t>(KMaxImagePixels)) {
    png_destroy_read_struct(&png, &info, nullptr);
    CheckSize(TImageFormat::Png, width, height);
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
    std::snprintf(input.Message, sizeof input.Message, "an unexpected pixel layout");
    png_longjmp(png, 1);
  }
  image = Blank(static_cast<int>(width), static_cast<int>(height));
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.Pixel(0, static_cast<int>(y));
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

// A decoder that jumps, run with its changing objects in this frame.
template <typename TRows, void (*Into)(std::span<const uint8_t>, TImage&, TRows&)>
TImage DecodeOutside(std::span<const uint8_t> bytes) {
  TImage image;
  TRows rows;
  Into(bytes, image, rows);
  return image;
}

// --- JPEG-2000 ----------------------------------------------------------------------------------

struct TJ2kInput {
  std::span<const uint8_t> Bytes;
  size_t At = 0;
  std::string Error;
};

OPJ_SIZE_T J2kRead(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* input = static_cast<TJ2kInput*>(user);
  const size_t left = input->Bytes.size() - input->At;
  if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
  const size_t n = std::min<size_t>(size, left);
  std::memcpy(buffer, input->Bytes.data() + input->At, n);
  input->At += n;
  return n;
}

OPJ_OFF_T J2kSkip(OPJ_OFF_T count, void* user) {
  auto* input = static_cast<TJ2kInput*>(user);
  if (count < 0) {
    if (static_cast<size_t>(-count) > input->At) return -1;
  } else if (static_cast<size_t>(count) > input->Bytes.size() - input->At) {
    return -1;
  }
  input->At = static_cast<size_t>(static_cast<OPJ_OFF_T>(input->At) + count);
  return count;
}

OPJ_BOOL J2kSeek(OPJ_OFF_T to, void* user) {
  auto* input = static_cast<TJ2kInput*>(user);
  if (to < 0 || static_cast<size_t>(to) > input->Bytes.size()) return OPJ_FALSE;
  input->At = static_cast<size_t>(to);
  return OPJ_TRUE;
}

void J2kError(const char* message, void* user) {
  auto* input = static_cast<TJ2kInput*>(user);
  if (input->Error.empty()) {
    input->Error = message;
    while (!input->Error.empty() && (input->Error.back() == '\n' || input->Error.back() == ' '))
      input->Error.pop_back();
  }
}

void J2kQuiet(const char*, void*) {}

// The codec, stream and image of one decode, released together.
struct TJ2kDecode {
  opj_codec_t* Codec = nullptr;
  opj_stream_t* Stream = nullptr;
  opj_image_t* Image = nullptr;
  ~TJ2kDecode() {
    if (Image) opj_image_destroy(Image);
    if (Stream) opj_stream_destroy(Stream);
    if (Codec) opj_destroy_codec(Codec);
  }
};

// A sample of 1..16 bits as 8 bits; 64-bit, so that a damaged value cannot overflow.
uint8_t J2kSample(const opj_image_comp_t& comp, size_t at) {
  int64_t value = comp.data[at];
  if (comp.sgnd) value += int64_t{1} << (comp.prec - 1);
  if (comp.prec > 8) value >>= comp.prec - 8;
  else if (comp.prec < 8) value = value * 255 / ((int64_t{1} << comp.prec) - 1);
  return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
}

TImage DecodeJpeg2000(std::span<const uint8_t> bytes) {
  TJ2kInput input{.Bytes = bytes};
  TJ2kDecode decode;
  const auto fail = [&](const std::string& what) {
    Fail(TImageFormat::Jpeg2000, input.Error.empty() ? what : what + ": " + input.Error);
  };
  decode.Codec = opj_create_decompress(StartsWith(bytes, KJ2kMagic) ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  if (!decode.Codec) fail("no decoder");
  opj_set_error_handler(decode.Codec, J2kError, &input);
  opj_set_warning_handler(decode.Codec, J2kQuiet, &input);
  opj_set_info_handler(decode.Codec, J2kQuiet, &input);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(decode.Codec, &parameters)) fail("the decoder cannot be set up");
  // Strict: a codestream cut short is an error, not a partly decoded picture.
  opj_decoder_set_strict_mode(decode.Codec, OPJ_TRUE);
  decode.Stream = opj_stream_create(64 * 1024, OPJ_TRUE);
  if (!decode.Stream) fail("out of memory");
  opj_stream_set_user_data(decode.Stream, &input, nullptr);
  opj_stream_set_user_data_length(decode.Stream, bytes.size());
  opj_stream_set_read_function(decode.Stream, J2kRead);
  opj_stream_set_skip_function(decode.Stream, J2kSkip);
  opj_stream_set_seek_function(decode.Stream, J2kSeek);
  if (!opj_read_header(decode.Stream, decode.Codec, &decode.Image) || !decode.Image) fail("a damaged header");
  const opj_image_t& header = *decode.Image;
  if (header.x1 < header.x0 || header.y1 < header.y0) fail("a damaged header");
  CheckSize(TImageFormat::Jpeg2000, header.x1 - header.x0, header.y1 - header.y0);
  if (header.numcomps < 1 || header.numcomps > 4)
    fail(std::to_string(header.numcomps) + " colour components");
  // The decoder holds each component in the picture and again in the tile it decodes, with its
  // code-block buffers beside: three times the samples, 4 bytes each, and the RGBA result. Above
  // the budget the resolution is reduced by halves as far as the codestream's levels allow.
  const auto needed = [&](uint32_t reduce) {
    uint64_t samples = 0;
    for (uint32_t c = 0; c < header.numcomps; ++c) {
      const opj_image_comp_t& comp = header.comps[c];
      samples += ((uint64_t(comp.w) + (1u << reduce) - 1) >> reduce) *
                 ((uint64_t(comp.h) + (1u << reduce) - 1) >> reduce);
    }
    const uint64_t pixels = ((uint64_t(header.x1 - header.x0) + (1u << reduce) - 1) >> reduce) *
                            ((uint64_t(header.y1 - header.y0) + (1u << reduce) - 1) >> reduce);
    return samples * 4 * 3 + pixels * 4;
  };
  if (needed(0) > KMaxDecodeBytes) {
    uint32_t levels = 1;
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(decode.Codec)) {
      levels = 33;
      if (info->m_default_tile_info.tccp_info)
        for (uint32_t c = 0; c < info->nbcomps; ++c)
          levels = std::min(levels, info->m_default_tile_info.tccp_info[c].numresolutions);
      opj_destroy_cstr_info(&info);
    }
    uint32_t reduce = 1;
    while (reduce < levels && needed(reduce) > KMaxDecodeBytes) ++reduce;
    if (reduce >= levels || levels > 32)
      fail("decoding " + std::to_string(header.x1 - header.x0) + " x " +
           std::to_string(header.y1 - header.y0) + " pixels of " + std::to_string(header.numcomps) +
           " components takes about " + std::to_string(needed(0) / (1024 * 1024)) +
           " MB, over the budget of " + std::to_string(KMaxDecodeBytes / (1024 * 1024)) + " MB");
    if (!opj_set_decoded_resolution_factor(decode.Codec, reduce)) fail("a damaged header");
  }
  if (!opj_decode(decode.Codec, decode.Stream, decode.Image) || !opj_end_decompress(decode.Codec, decode.Stream))
    fail("damaged image data");
  const opj_image_t& decoded = *decode.Image;
  const uint32_t width = decoded.comps[0].w, height = decoded.comps[0].h;
  CheckSize(TImageFormat::Jpeg2000, width, height);
  for (uint32_t c = 0; c < decoded.numcomps; ++c) {
    const opj_image_comp_t& comp = decoded.comps[c];
    if (!comp.data || comp.w != width || comp.h != height || comp.prec < 1 || comp.prec > 16)
      fail("colour components of different sizes or depths");
  }
  TImage image = Blank(static_cast<int>(width), static_cast<int>(height));
  const bool gray = decoded.numcomps < 3;
  const bool alpha = decoded.numcomps == 2 || decoded.numcomps == 4;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(y) * width + x;
      uint8_t* pixel = image.Pixel(static_cast<int>(x), static_cast<int>(y));
      for (int c = 0; c < 3; ++c) pixel[c] = J2kSample(decoded.comps[gray ? 0 : c], at);
      if (alpha) pixel[3] = J2kSample(decoded.comps[decoded.numcomps - 1], at);
    }
  }
  return image;
}

// --- JPEG encoding ------------------------------------------------------------------------------

// The memory libjpeg writes the file into, released by the caller.
struct TJpegOutput {
  unsigned char* Buffer = nullptr;
  unsigned long Size = 0;
  std::vector<uint8_t> Row;
  ~TJpegOutput() { free(Buffer); }
};

[[gnu::noinline]] void EncodeJpegInto(const TImage& image, int quality, TJpegOutput& output) {
  std::vector<uint8_t>& row = output.Row;
  row.resize(static_cast<size_t>(image.Width) * 3);
  jpeg_compress_struct info{};
  TJpegError error;
  InitJpegError(error);
  info.err = &error.Manager;
  if (setjmp(error.Jump)) {
    jpeg_destroy_compress(&info);
    throw EImageError(std::string("JPEG encoding: ") + error.Message);
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &output.Buffer, &output.Size);
  info.image_width = static_cast<JDIMENSION>(image.Width);
  info.image_height = static_cast<JDIMENSION>(image.Height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < image.Width; ++x) {
      const uint8_t* pixel = image.Pixel(x, y);
      for (int c = 0; c < 3; ++c)
        row[static_cast<size_t>(x) * 3 + c] = static_cast<uint8_t>((pixel[c] * pixel[3] + 255 * (255 - pixel[3]) + 127) / 255);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
}

std::string EncodeJpegChecked(const TImage& image, int quality) {
  TJpegOutput output;
  EncodeJpegInto(image, quality, output);
  return std::string(reinterpret_cast<const char*>(output.Buffer), output.Size);
}

void CheckImage(const TImage& image, const char* what) {
  if (image.Width < 1 || image.Height < 1 ||
      image.Rgba.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4)
    throw EImageError(std::string(what) + ": the image is empty or its pixels do not match its size");
}

}  // namespace

TImageFormat ImageFormatOf(std::span<const uint8_t> bytes) {
  if (StartsWith(bytes, KJpegMagic)) return TImageFormat::Jpeg;
  if (StartsWith(bytes, KPngMagic)) return TImageFormat::Png;
  if (StartsWith(bytes, KJ2kMagic) || StartsWith(bytes, KJp2Magic)) return TImageFormat::Jpeg2000;
  return TImageFormat::Unknown;
}

const char* ImageFormatName(TImageFormat format) {
  switch (format) {
    case TImageFormat::Jpeg:
      return "JPEG";
    case TImageFormat::Png:
      return "PNG";
    case TImageFormat::Jpeg2000:
      return "JPEG-2000";
    case TImageFormat::Unknown:
      break;
  }
  return "unknown";
}

TImage DecodeImage(std::span<const uint8_t> bytes) {
  switch (ImageFormatOf(bytes)) {
    case TImageFormat::Jpeg:
      return DecodeOutside<std::vector<uint8_t>, DecodeJpegInto>(bytes);
    case TImageFormat::Png:
      return DecodeOutside<std::vector<png_bytep>, DecodePngInto>(bytes);
    case TImageFormat::Jpeg2000:
      return DecodeJpeg2000(bytes);
    case TImageFormat::Unknown:
      break;
  }
  throw EImageError(bytes.empty() ? "No image data" : "Not a JPEG, PNG or JPEG-2000 image");
}

TImage DecodeImage(const std::string& bytes) {
  return DecodeImage(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

TImage DecodeImageFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) throw EImageError("Cannot open \"" + path + "\"");
  const std::streamoff size = file.tellg();
  if (size < 0 || size > KMaxImageFileBytes) throw EImageError("\"" + path + "\" is too large for an image");
  std::string bytes(static_cast<size_t>(size), '\0');
  file.seekg(0);
  if (!file.read(bytes.data(), size)) throw EImageError("Cannot read \"" + path + "\"");
  try {
    return DecodeImage(bytes);
  } catch (const EImageError& error) {
    throw EImageError("\"" + path + "\": " + error.what());
  }
}

std::string EncodeJpeg(const TImage& image, int quality) {
  CheckImage(image, "JPEG encoding");
  if (quality < 1 || quality > 100) throw EImageError("JPEG encoding: quality " + std::to_string(quality) + " is not 1..100");
  return EncodeJpegChecked(image, quality);
}

TImage ScaleToWidth(const TImage& image, int width) {
  CheckImage(image, "Scaling");
  if (width < 1 || width > KMaxImageSide) throw EImageError("Scaling: width " + std::to_string(width) + " is out of range");
  const int64_t scaled = (static_cast<int64_t>(image.Height) * width + image.Width / 2) / image.Width;
  const int height = static_cast<int>(std::clamp<int64_t>(scaled, 1, KMaxImageSide));
  if (static_cast<int64_t>(width) * height > KMaxImagePixels)
    throw EImageError("Scaling: " + std::to_string(width) + " x " + std::to_string(height) + " is over the pixel limit");
  TImage result = Blank(width, height);
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>(static_cast<int64_t>(y) * image.Height / height);
    for (int x = 0; x < width; ++x) {
      const int sx = static_cast<int>(static_cast<int64_t>(x) * image.Width / width);
      std::memcpy(result.Pixel(x, y), image.Pixel(sx, sy), 4);
    }
  }
  return result;
}

TPhotoJpegs PhotoJpegs(const TImage& image, bool thumbnail) {
  TPhotoJpegs result{.Photo = EncodeJpeg(image, KPhotoJpegQuality)};
  if (thumbnail) result.Thumbnail = EncodeJpeg(ScaleToWidth(image, KThumbnailWidth), KPhotoJpegQuality);
  return result;
}

std::string ImageFileFilter() {
  return "All graphics (*.jpg *.jpeg *.jpe *.png *.jp2 *.j2k *.jpc *.j2c);;JPEG Bitmap (*.jpg *.jpeg *.jpe);;"
         "Portable Network Graphics (*.png);;JPEG2000 (*.jp2);;JPEG2000 Code Stream (*.j2k *.jpc *.j2c)";
}

}  // namespace tvimage
