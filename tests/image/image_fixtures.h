#pragma once
// Small images made at run time with the codec libraries, so that no binary fixture is kept for
// the ordinary kinds: a gradient in baseline and progressive JPEG, PNG with alpha and with a
// palette, and JPEG-2000 as a codestream and as a JP2 file; plus the header patches that make a
// file claim another size.

#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>

#include "platform/image/image.h"

namespace tvtest {

// Red across, green down, blue fixed; alpha falls from left to right when `alpha`.
inline tvimage::TImage Gradient(int width, int height, bool alpha = false) {
  tvimage::TImage image{.Width = width, .Height = height};
  image.Rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image.Pixel(x, y);
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
      p[2] = 96;
      p[3] = alpha ? static_cast<uint8_t>(255 - p[0]) : 255;
    }
  return image;
}

struct TFixtureJpegError {
  jpeg_error_mgr Manager;
  jmp_buf Jump;
};

// A baseline JPEG turned into a progressive one without loss.
inline std::string ProgressiveJpeg(const std::string& baseline) {
  jpeg_decompress_struct in{};
  jpeg_compress_struct out{};
  TFixtureJpegError error;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  in.err = out.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = [](j_common_ptr info) { longjmp(reinterpret_cast<TFixtureJpegError*>(info->err)->Jump, 1); };
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&in);
    jpeg_destroy_compress(&out);
    free(buffer);
    throw std::runtime_error("progressive fixture failed");
  }
  jpeg_create_decompress(&in);
  jpeg_create_compress(&out);
  jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(baseline.data()), baseline.size());
  jpeg_read_header(&in, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
  jpeg_copy_critical_parameters(&in, &out);
  jpeg_simple_progression(&out);
  jpeg_mem_dest(&out, &buffer, &size);
  jpeg_write_coefficients(&out, coefficients);
  jpeg_finish_compress(&out);
  jpeg_finish_decompress(&in);
  jpeg_destroy_compress(&out);
  jpeg_destroy_decompress(&in);
  std::string result(reinterpret_cast<const char*>(buffer), size);
  free(buffer);
  return result;
}

// PNG of `image`: RGBA, or with a palette of the image's distinct colours (at most 256).
inline std::string EncodePng(const tvimage::TImage& image, bool palette = false) {
  std::string result;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_color> colours;
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(image.Height));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG fixture failed");
  }
  png_set_write_fn(
      png, &result,
      [](png_structp p, png_bytep data, size_t length) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height), 8,
               palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      const uint8_t* p = image.Pixel(x, y);
      if (!palette) {
        rows[static_cast<size_t>(y)].insert(rows[static_cast<size_t>(y)].end(), p, p + 4);
        continue;
      }
      size_t index = 0;
      while (index < colours.size() &&
             (colours[index].red != p[0] || colours[index].green != p[1] || colours[index].blue != p[2]))
        ++index;
      if (index == colours.size()) colours.push_back({p[0], p[1], p[2]});
      rows[static_cast<size_t>(y)].push_back(static_cast<uint8_t>(index));
    }
  }
  if (palette) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  png_write_info(png, info);
  for (auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return result;
}

// JPEG-2000 of an RGB image, lossless: a codestream, or a JP2 file around one.
inline std::string EncodeJpeg2000(const tvimage::TImage& image, bool jp2 = false) {
  opj_image_cmptparm_t parts[3];
  std::memset(parts, 0, sizeof parts);
  for (auto& part : parts) {
    part.dx = part.dy = 1;
    part.w = static_cast<OPJ_UINT32>(image.Width);
    part.h = static_cast<OPJ_UINT32>(image.Height);
    part.prec = 8;
  }
  opj_image_t* picture = opj_image_create(3, parts, OPJ_CLRSPC_SRGB);
  picture->x1 = static_cast<OPJ_UINT32>(image.Width);
  picture->y1 = static_cast<OPJ_UINT32>(image.Height);
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x)
      for (int c = 0; c < 3; ++c) picture->comps[c].data[y * image.Width + x] = image.Pixel(x, y)[c];
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  parameters.tcp_rates[0] = 0;
  parameters.cp_disto_alloc = 1;
  parameters.numresolution = 2;
  opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &parameters, picture);
  struct TOut {
    std::string Bytes;
    size_t At = 0;
  } out;
  opj_stream_t* stream = opj_stream_create(64 * 1024, OPJ_FALSE);
  opj_stream_set_user_data(stream, &out, nullptr);
  opj_stream_set_write_function(stream, [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
    auto* o = static_cast<TOut*>(user);
    if (o->Bytes.size() < o->At + n) o->Bytes.resize(o->At + n);
    std::memcpy(o->Bytes.data() + o->At, buffer, n);
    o->At += n;
    return n;
  });
  opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
    auto* o = static_cast<TOut*>(user);
    o->At = static_cast<size_t>(static_cast<OPJ_OFF_T>(o->At) + n);
    if (o->Bytes.size() < o->At) o->Bytes.resize(o->At);
    return n;
  });
  opj_stream_set_seek_function(stream, [](OPJ_OFF_T to, void* user) -> OPJ_BOOL {
    auto* o = static_cast<TOut*>(user);
    o->At = static_cast<size_t>(to);
    if (o->Bytes.size() < o->At) o->Bytes.resize(o->At);
    return OPJ_TRUE;
  });
  const bool ok = opj_start_compress(codec, picture, stream) && opj_encode(codec, stream) &&
                  opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(picture);
  if (!ok) throw std::runtime_error("JPEG-2000 fixture failed");
  return out.Bytes;
}

inline void PutBigEndian(std::string& bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

// The JPEG's first frame header claims width x height (16 bits each).
inline std::string JpegClaiming(std::string jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (static_cast<uint8_t>(jpeg[i]) == 0xFF && (static_cast<uint8_t>(jpeg[i + 1]) & 0xF0) == 0xC0 &&
        static_cast<uint8_t>(jpeg[i + 1]) != 0xC4) {
      PutBigEndian(jpeg, i + 5, height, 2);
      PutBigEndian(jpeg, i + 7, width, 2);
      return jpeg;
    }
  throw std::runtime_error("no frame header");
}

// The PNG's header claims width x height, with a checksum to match.
inline std::string PngClaiming(std::string png, uint32_t width, uint32_t height) {
  PutBigEndian(png, 16, width, 4);
  PutBigEndian(png, 20, height, 4);
  PutBigEndian(png, 29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)), 4);
  return png;
}

// The codestream's size marker claims width x height, in one tile of that size.
inline std::string J2kClaiming(std::string j2k, uint32_t width, uint32_t height) {
  PutBigEndian(j2k, 8, width, 4);
  PutBigEndian(j2k, 12, height, 4);
  PutBigEndian(j2k, 24, width, 4);
  PutBigEndian(j2k, 28, height, 4);
  return j2k;
}

}  // namespace tvtest
