#pragma once
// The engine's message digest (MD5 as RFC 1321 defines it). It marks the engine's files and frames,
// turns passwords into cipher keys and gives every record its hash.
//
// Thread-safety: a TMD5Context belongs to one thread at a time; the one-shot routines keep no shared
// state and may be called from any thread. Nothing here raises an engine error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace deziva {

// A digest: the four state words, little-endian.
using TMD5Digest = std::array<uint8_t, 16>;

// The running state: four state words, the number of bits hashed so far (low word first) and the
// block being filled.
struct TMD5Context {
  std::array<uint32_t, 4> State;
  std::array<uint32_t, 2> Count;
  std::array<uint8_t, 64> Buffer;
};
static_assert(sizeof(TMD5Context) == 88);

// Sets the initial state of RFC 1321.
void MD5Init(TMD5Context& context);
// Hashes `data` after what was hashed before.
void MD5Update(TMD5Context& context, std::span<const uint8_t> data);
// Pads, returns the digest and wipes the context to zeros.
TMD5Digest MD5Final(TMD5Context& context);

// The digest of the string's characters (no terminator).
TMD5Digest MD5String(std::string_view text);
// The digest of `length` bytes at `buffer` (initialise, one update, finish).
TMD5Digest MD5Buffer(const void* buffer, size_t length);
// True when all 16 bytes are equal.
bool SameDigest(const TMD5Digest& a, const TMD5Digest& b);

}  // namespace deziva
