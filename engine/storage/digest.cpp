/*
 * Computes MD5 digests, in one call or piecewise through a context that goes through MD5Init, then
 * MD5Update as often as needed, then MD5Final. MD5Update gathers input into 64-byte blocks and
 * hands full ones to Transform, which mixes them into the four state words. The context's bit
 * count also tells how full its buffer is, so the two must advance together.
 */
#include "engine/storage/digest.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace deziva {

namespace {

// T[i] = floor(|sin(i + 1)| * 2^32).
constexpr std::array<uint32_t, 64> SineTable = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left rotations per round, four per group of sixteen steps.
constexpr std::array<int, 16> Shifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// Built from single bytes, so neither the machine's byte order nor the alignment of p matters.
uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Step i of the 64: the round's function of b, c, d, the message word and the rotation are
// constants of i, so that the unrolled steps compile to straight-line code.
template <int I>
inline void Step(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* x) {
  constexpr int round = I / 16;
  // Each round reads all sixteen words once, in its own order: step 17 takes word (5 * 17 + 1) %
  // 16 = 6 and, below, rotates by Shifts[5] = 9.
  constexpr int g = round == 0   ? I
                    : round == 1 ? (5 * I + 1) % 16
                    : round == 2 ? (3 * I + 5) % 16
                                 : (7 * I) % 16;
  uint32_t f;
  if constexpr (round == 0) {
    f = d ^ (b & (c ^ d));  // (b & c) | (~b & d)
  } else if constexpr (round == 1) {
    f = c ^ (d & (b ^ c));  // (b & d) | (c & ~d)
  } else if constexpr (round == 2) {
    f = b ^ c ^ d;
  } else {
    f = c ^ (b | ~d);
  }
  const uint32_t next = b + std::rotl(a + f + SineTable[I] + x[g], Shifts[round * 4 + I % 4]);
  a = d;
  d = c;
  c = b;
  b = next;
}

template <int... I>
void Steps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* x,
           std::integer_sequence<int, I...>) {
  (Step<I>(a, b, c, d, x), ...);
}

void Transform(std::array<uint32_t, 4>& state, const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  Steps(a, b, c, d, x, std::make_integer_sequence<int, 64>{});
  // Adding to the old state, modulo 2^32, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(TMD5Context& context) {
  context.State = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  context.Count = {0, 0};
  context.Buffer.fill(0);
}

void MD5Update(TMD5Context& context, std::span<const uint8_t> data) {
  // Bytes waiting in the buffer, read before Count moves on: 560 bits are 70 bytes, so 6 are
  // waiting.
  size_t used = (context.Count[0] >> 3) & 63;
  uint64_t bits = (uint64_t(context.Count[1]) << 32 | context.Count[0]) + uint64_t(data.size()) * 8;
  context.Count[0] = uint32_t(bits);
  context.Count[1] = uint32_t(bits >> 32);

  size_t pos = 0;
  if (used > 0) {
    size_t take = std::min(data.size(), 64 - used);
    std::memcpy(context.Buffer.data() + used, data.data(), take);
    pos = take;
    // The block is still short; its bytes stay buffered for the next call.
    if (used + take < 64) return;
    Transform(context.State, context.Buffer.data());
  }
  // Whole blocks are hashed straight from the caller's data; only the tail is copied.
  for (; pos + 64 <= data.size(); pos += 64) Transform(context.State, data.data() + pos);
  if (pos < data.size()) std::memcpy(context.Buffer.data(), data.data() + pos, data.size() - pos);
}

TMD5Digest MD5Final(TMD5Context& context) {
  uint8_t lengthBytes[8];
  // Saved before padding, because the padding passes through MD5Update and raises Count.
  StoreLE32(lengthBytes, context.Count[0]);
  StoreLE32(lengthBytes + 4, context.Count[1]);
  size_t used = (context.Count[0] >> 3) & 63;
  static constexpr uint8_t Padding[64] = {0x80};
  // Fills up to byte 56 of a block, leaving eight for the length. The 0x80 byte is always added:
  // with 55 bytes used it is the only one, with 56 used the padding takes 64 and runs into another
  // block.
  MD5Update(context, std::span(Padding, used < 56 ? 56 - used : 120 - used));
  // These eight bytes complete the last block, so State is final after this call.
  MD5Update(context, lengthBytes);

  TMD5Digest digest;
  for (int i = 0; i < 4; ++i) StoreLE32(digest.data() + 4 * i, context.State[i]);
  // A finished context holds nothing of the message any more.
  std::memset(&context, 0, sizeof context);
  return digest;
}

TMD5Digest MD5Buffer(const void* buffer, size_t length) {
  TMD5Context context;
  MD5Init(context);
  // An empty input skips the update, so buffer is not touched and may be null.
  if (length > 0) MD5Update(context, std::span(static_cast<const uint8_t*>(buffer), length));
  return MD5Final(context);
}

TMD5Digest MD5String(std::string_view text) {
  return MD5Buffer(text.data(), text.size());
}

bool SameDigest(const TMD5Digest& a, const TMD5Digest& b) {
  return a == b;
}

}  // namespace deziva
