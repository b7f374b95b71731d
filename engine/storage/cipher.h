#pragma once
// The engine's block cipher: Blowfish (16 rounds, 8-byte blocks read as two big-endian 32-bit words,
// the standard pi tables and key schedule) in cipher block chaining mode.
//
// How the engine uses it is fixed by its table and frame formats and is weak by today's measure; it
// must stay as it is so that existing encrypted tables still read:
// - the key is an unsalted MD5 digest of the password text, so equal passwords give equal keys;
// - a table's password verifier is that digest encrypted under itself (16 bytes, two blocks): with
//   no salt and no work factor, anyone holding the file can test password guesses offline at the
//   speed of one MD5 and one key schedule each;
// - every buffer is chained from an all-zero initial vector, so equal plaintexts give equal
//   ciphertexts;
// - there is no integrity check: a wrong key or a changed byte decrypts to other bytes silently;
// - the trailing length mod 8 bytes of a buffer are left in clear.
//
// Thread-safety: a context carries the chaining value, so one context must be used by one thread at
// a time (its owner serialises). Nothing here raises an engine error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace deziva {

inline constexpr size_t BlowfishBlockSize = 8;
inline constexpr size_t BlowfishSubkeyCount = 18;

// The key context, in this order: initial vector, chaining value, the four boxes, the subkeys.
struct TBlowfishContext {
  std::array<uint8_t, BlowfishBlockSize> InitialVector;
  std::array<uint8_t, BlowfishBlockSize> ChainValue;
  std::array<std::array<uint32_t, 256>, 4> SBoxes;
  std::array<uint32_t, BlowfishSubkeyCount> Subkeys;
};
static_assert(sizeof(TBlowfishContext) == 4184);

// Runs the key schedule over `key` (any length from 1 byte; the engine passes 16) and sets the
// initial vector to `initialVector`, or to zeros when it is null; the chain starts at it.
void BlowfishInit(TBlowfishContext& context, std::span<const uint8_t> key,
                  const uint8_t* initialVector = nullptr);
// out = E(in XOR chain); the chain becomes out. `in` and `out` may be the same 8 bytes.
void BlowfishEncryptCBC(TBlowfishContext& context, const uint8_t* in, uint8_t* out);
// out = D(in) XOR chain; the chain becomes in. `in` and `out` may be the same 8 bytes.
void BlowfishDecryptCBC(TBlowfishContext& context, const uint8_t* in, uint8_t* out);
// Chain := initial vector.
void BlowfishResetIV(TBlowfishContext& context);

// A key context as the engine hands it out: an opaque, zero-filled block of bytes with its size.
// The engine's own contexts hold a TBlowfishContext; a crypto-init hook may put anything there.
// Size 0 means there is nothing. Owns its bytes; movable, not copyable.
class TCryptoKey {
 public:
  TCryptoKey() = default;
  // A moved-from key is empty (size 0).
  TCryptoKey(TCryptoKey&& other) noexcept;
  TCryptoKey& operator=(TCryptoKey&& other) noexcept;
  TCryptoKey(const TCryptoKey&) = delete;
  TCryptoKey& operator=(const TCryptoKey&) = delete;

  // Replaces the block by `size` zero bytes (aligned for any engine context).
  void Allocate(size_t size);
  void Release();
  std::byte* Data() { return FData.get(); }
  const std::byte* Data() const { return FData.get(); }
  size_t Size() const { return FSize; }
  // The block as a Blowfish context. REQUIRES: Size() == sizeof(TBlowfishContext), else it throws
  // std::invalid_argument (a hook made a context of its own but left the block hooks to Blowfish).
  TBlowfishContext& AsBlowfish();

 private:
  std::unique_ptr<std::byte[]> FData;
  size_t FSize = 0;
};

}  // namespace deziva
