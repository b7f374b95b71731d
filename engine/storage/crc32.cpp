#include "engine/storage/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DEZIVA_CRC_FOLDING 1
#endif

namespace deziva {

namespace {

uint32_t ZlibCrc(uint32_t crc, const uint8_t* bytes, size_t length) {
  // zlib takes at most 4 GiB per call.
  while (length > 0) {
    const size_t piece = std::min<size_t>(length, std::numeric_limits<uInt>::max());
    crc = static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(piece)));
    bytes += piece;
    length -= piece;
  }
  return crc;
}

#ifdef DEZIVA_CRC_FOLDING

#define DEZIVA_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

DEZIVA_FOLD_TARGET inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// A lane moved on by the distance k stands for its halves times k's, plus the next 16 bytes.
DEZIVA_FOLD_TARGET inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)), next);
}

// Folding by carry-less multiplication in the bit-reflected domain: four 128-bit lanes take 64
// bytes per step, are folded into one, then reduced to 32 bits by Barrett reduction. The constants
// are x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32) and x^64 mod P, reflected, then the
// polynomial P and its Barrett quotient mu = x^64 / P.
// REQUIRES: length >= 64 and a multiple of 16; `crc` is the running register (inverted).
DEZIVA_FOLD_TARGET uint32_t FoldCrc(uint32_t crc, const uint8_t* bytes, size_t length) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

  __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(bytes + 16);
  __m128i x3 = Load(bytes + 32);
  __m128i x4 = Load(bytes + 48);
  bytes += 64;
  length -= 64;
  while (length >= 64) {
    x1 = Fold(x1, k1k2, Load(bytes));
    x2 = Fold(x2, k1k2, Load(bytes + 16));
    x3 = Fold(x3, k1k2, Load(bytes + 32));
    x4 = Fold(x4, k1k2, Load(bytes + 48));
    bytes += 64;
    length -= 64;
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  while (length >= 16) {
    x1 = Fold(x1, k3k4, Load(bytes));
    bytes += 16;
    length -= 16;
  }

  // 128 bits to 64.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  // 64 to 32 (and 32 spare).
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  // Barrett reduction.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

#endif

}  // namespace

uint32_t Crc32Plain(uint32_t crc, std::span<const uint8_t> bytes) {
  return ZlibCrc(crc, bytes.data(), bytes.size());
}

uint32_t Crc32(uint32_t crc, std::span<const uint8_t> bytes) {
  const uint8_t* at = bytes.data();
  size_t length = bytes.size();
#ifdef DEZIVA_CRC_FOLDING
  // Below a few blocks the set-up costs more than zlib's tables.
  if (length >= 256 && CanFold()) {
    const size_t folded = length & ~size_t{15};
    crc = ~FoldCrc(~crc, at, folded);
    at += folded;
    length -= folded;
  }
#endif
  return ZlibCrc(crc, at, length);
}

}  // namespace deziva
