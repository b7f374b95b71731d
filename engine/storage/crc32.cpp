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

// Folding by carry-less multiplication in the bit-reflected domain: lanes of 128 bits each move
// on by the width of all lanes per step, are folded into one, then reduced to 32 bits by Barrett
// reduction. A fold over d bits takes x^(d+32) and x^(d-32) mod P, reflected (the lane's low and
// high half); the reduction takes x^64 mod P, the polynomial P and its Barrett quotient
// mu = x^64 / P. k128 (d = 128) and k512 serve every width.
#define DEZIVA_FOLD_CONSTANT(d) _mm_set_epi64x(Fold##d##High, Fold##d##Low)
constexpr long long Fold128Low = 0x01751997d0, Fold128High = 0x00ccaa009e;
constexpr long long Fold256Low = 0x00f1da05aa, Fold256High = 0x015a546366;
constexpr long long Fold512Low = 0x0154442bd4, Fold512High = 0x01c6e41596;
constexpr long long Fold1024Low = 0x01e88ef372, Fold1024High = 0x014a7fe880;
constexpr long long Fold2048Low = 0x011542778a, Fold2048High = 0x01322d1430;

// Folds the 16-byte pieces left into x1, then reduces it: the register (inverted) of all before.
// REQUIRES: length a multiple of 16.
DEZIVA_FOLD_TARGET uint32_t FoldTail(__m128i x1, const uint8_t* bytes, size_t length) {
  const __m128i k3k4 = DEZIVA_FOLD_CONSTANT(128);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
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

// Four 128-bit lanes, 64 bytes a step.
// REQUIRES: length >= 64 and a multiple of 16; `crc` is the running register (inverted).
DEZIVA_FOLD_TARGET uint32_t FoldCrc(uint32_t crc, const uint8_t* bytes, size_t length) {
  const __m128i k1k2 = DEZIVA_FOLD_CONSTANT(512);
  const __m128i k3k4 = DEZIVA_FOLD_CONSTANT(128);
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
  return FoldTail(x1, bytes, length);
}

#define DEZIVA_FOLD256_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

DEZIVA_FOLD256_TARGET inline __m256i Load256(const uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

DEZIVA_FOLD256_TARGET inline __m256i Fold256(__m256i lane, __m256i k, __m256i next) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(lane, k, 0x00), _mm256_clmulepi64_epi128(lane, k, 0x11)),
      next);
}

// Four 256-bit lanes (two 128-bit ones each), 128 bytes a step.
// REQUIRES: length >= 128 and a multiple of 16; `crc` is the running register (inverted).
DEZIVA_FOLD256_TARGET uint32_t FoldCrc256(uint32_t crc, const uint8_t* bytes, size_t length) {
  const __m256i step = _mm256_broadcastsi128_si256(DEZIVA_FOLD_CONSTANT(1024));
  const __m256i next = _mm256_broadcastsi128_si256(DEZIVA_FOLD_CONSTANT(256));
  __m256i x1 =
      _mm256_xor_si256(Load256(bytes), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i x2 = Load256(bytes + 32);
  __m256i x3 = Load256(bytes + 64);
  __m256i x4 = Load256(bytes + 96);
  bytes += 128;
  length -= 128;
  while (length >= 128) {
    x1 = Fold256(x1, step, Load256(bytes));
    x2 = Fold256(x2, step, Load256(bytes + 32));
    x3 = Fold256(x3, step, Load256(bytes + 64));
    x4 = Fold256(x4, step, Load256(bytes + 96));
    bytes += 128;
    length -= 128;
  }
  x1 = Fold256(x1, next, x2);
  x1 = Fold256(x1, next, x3);
  x1 = Fold256(x1, next, x4);
  while (length >= 32) {
    x1 = Fold256(x1, next, Load256(bytes));
    bytes += 32;
    length -= 32;
  }
  const __m128i x =
      Fold(_mm256_castsi256_si128(x1), DEZIVA_FOLD_CONSTANT(128), _mm256_extracti128_si256(x1, 1));
  return FoldTail(x, bytes, length);
}

#define DEZIVA_FOLD512_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

DEZIVA_FOLD512_TARGET inline __m512i Load512(const uint8_t* at) {
  return _mm512_loadu_si512(at);
}

DEZIVA_FOLD512_TARGET inline __m512i Fold512(__m512i lane, __m512i k, __m512i next) {
  // 0x96: the three-way exclusive or.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lane, k, 0x00),
                                   _mm512_clmulepi64_epi128(lane, k, 0x11), next, 0x96);
}

// Four 512-bit lanes (four 128-bit ones each), 256 bytes a step.
// REQUIRES: length >= 256 and a multiple of 16; `crc` is the running register (inverted).
DEZIVA_FOLD512_TARGET uint32_t FoldCrc512(uint32_t crc, const uint8_t* bytes, size_t length) {
  // Set lane by lane: the header's broadcast and extract trip GCC's uninitialized-use warning.
  const __m512i step = _mm512_set_epi64(Fold2048High, Fold2048Low, Fold2048High, Fold2048Low, Fold2048High,
                                        Fold2048Low, Fold2048High, Fold2048Low);
  const __m512i next = _mm512_set_epi64(Fold512High, Fold512Low, Fold512High, Fold512Low, Fold512High,
                                        Fold512Low, Fold512High, Fold512Low);
  __m512i x1 =
      _mm512_xor_si512(Load512(bytes), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i x2 = Load512(bytes + 64);
  __m512i x3 = Load512(bytes + 128);
  __m512i x4 = Load512(bytes + 192);
  bytes += 256;
  length -= 256;
  while (length >= 256) {
    x1 = Fold512(x1, step, Load512(bytes));
    x2 = Fold512(x2, step, Load512(bytes + 64));
    x3 = Fold512(x3, step, Load512(bytes + 128));
    x4 = Fold512(x4, step, Load512(bytes + 192));
    bytes += 256;
    length -= 256;
  }
  x1 = Fold512(x1, next, x2);
  x1 = Fold512(x1, next, x3);
  x1 = Fold512(x1, next, x4);
  while (length >= 64) {
    x1 = Fold512(x1, next, Load512(bytes));
    bytes += 64;
    length -= 64;
  }
  const __m128i k3k4 = DEZIVA_FOLD_CONSTANT(128);
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, x1);
  __m128i x = lanes[0];
  x = Fold(x, k3k4, lanes[1]);
  x = Fold(x, k3k4, lanes[2]);
  x = Fold(x, k3k4, lanes[3]);
  return FoldTail(x, bytes, length);
}

// One 128-bit lane, 16 bytes a step: below the four-lane step the reduction alone is cheaper
// than zlib's byte at a time (a journal entry's head, a record's image).
// REQUIRES: length >= 16 and a multiple of 16; `crc` is the running register (inverted).
DEZIVA_FOLD_TARGET uint32_t FoldShortCrc(uint32_t crc, const uint8_t* bytes, size_t length) {
  const __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  return FoldTail(x1, bytes + 16, length - 16);
}

// The processor's widest fold, checked once.
TCrcFold WidestFold() {
  static const TCrcFold widest = [] {
    for (const TCrcFold fold : {TCrcFold::Lanes512, TCrcFold::Lanes256, TCrcFold::Lanes128})
      if (CrcFoldAvailable(fold)) return fold;
    return TCrcFold::None;
  }();
  return widest;
}

#endif

}  // namespace

uint32_t Crc32Plain(uint32_t crc, std::span<const uint8_t> bytes) {
  return ZlibCrc(crc, bytes.data(), bytes.size());
}

bool CrcFoldAvailable(TCrcFold fold) {
#ifdef DEZIVA_CRC_FOLDING
  const bool lanes128 = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  switch (fold) {
    case TCrcFold::None:
      return true;
    case TCrcFold::Lanes128:
      return lanes128;
    case TCrcFold::Lanes256:
      return lanes128 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    case TCrcFold::Lanes512:
      return lanes128 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("vpclmulqdq");
  }
  return false;
#else
  return fold == TCrcFold::None;
#endif
}

uint32_t Crc32By(TCrcFold fold, uint32_t crc, std::span<const uint8_t> bytes) {
  const uint8_t* at = bytes.data();
  size_t length = bytes.size();
#ifdef DEZIVA_CRC_FOLDING
  // The wide lanes from their own step on, one lane below it; zlib for the last bytes.
  if (fold != TCrcFold::None && length >= 16) {
    const size_t folded = length & ~size_t{15};
    const uint32_t running = ~crc;
    crc = ~(length < 64                                   ? FoldShortCrc(running, at, folded)
            : fold == TCrcFold::Lanes512 && length >= 256 ? FoldCrc512(running, at, folded)
            : fold == TCrcFold::Lanes256 && length >= 128 ? FoldCrc256(running, at, folded)
                                                          : FoldCrc(running, at, folded));
    at += folded;
    length -= folded;
  }
#else
  (void)fold;
#endif
  return ZlibCrc(crc, at, length);
}

uint32_t Crc32(uint32_t crc, std::span<const uint8_t> bytes) {
#ifdef DEZIVA_CRC_FOLDING
  return Crc32By(WidestFold(), crc, bytes);
#else
  return ZlibCrc(crc, bytes.data(), bytes.size());
#endif
}

}  // namespace deziva
