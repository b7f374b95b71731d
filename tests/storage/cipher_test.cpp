/*
 * Checks Blowfish in CBC mode, and the key buffer that can hold its context, through GoogleTest.
 * Single blocks are compared with fixed vectors, then a three-block chain is rebuilt by hand from
 * single-block encryptions and decrypted back. A context carries its chaining vector from one call
 * to the next, so the tests start from a fresh or reset context wherever a chain must begin again.
 */
#include "engine/storage/cipher.h"

#include <gtest/gtest.h>

#include "tests/storage/test_helpers.h"

namespace deziva {
namespace {

using tvtest::FromHex;
using tvtest::Hex;

// One block from a zero vector: the first CBC block is the plain block cipher.
std::string EncryptOne(const std::string& keyHex, const std::string& plainHex) {
  TBlowfishContext context;
  BlowfishInit(context, FromHex(keyHex));
  std::vector<uint8_t> block = FromHex(plainHex);
  BlowfishEncryptCBC(context, block.data(), block.data());
  return Hex(block);
}

TEST(CipherTest, MatchesKnownVectors) {
  struct {
    const char* Key;
    const char* Plain;
    const char* Cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"f0e1d2c3b4a5968778695a4b3c2d1e0f", "fedcba9876543210", "93142887ee3be15c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncryptOne(c.Key, c.Plain), c.Cipher) << c.Key;
    // A fresh context puts the chain back at the zero vector, so decryption returns the bare
    // plaintext block. Output goes to a separate buffer here, while EncryptOne works in place.
    TBlowfishContext context;
    BlowfishInit(context, FromHex(c.Key));
    std::vector<uint8_t> block = FromHex(c.Cipher), out(8);
    BlowfishDecryptCBC(context, block.data(), out.data());
    EXPECT_EQ(Hex(out), c.Plain) << c.Key;
  }
}

TEST(CipherTest, ChainsBlocksAndResetsToTheInitialVector) {
  const std::vector<uint8_t> key = FromHex("00112233445566778899aabbccddeeff");
  const std::vector<uint8_t> iv = FromHex("0102030405060708");
  const std::vector<uint8_t> plain = FromHex("000102030405060708090a0b0c0d0e0f1011121314151617");

  TBlowfishContext context;
  BlowfishInit(context, key, iv.data());
  std::vector<uint8_t> cipher = plain;
  // Blocks must go through in order, since each call leaves its ciphertext as the vector for the
  // next.
  for (size_t i = 0; i < cipher.size(); i += 8) BlowfishEncryptCBC(context, &cipher[i], &cipher[i]);

  // Block i is the block cipher of plain[i] XOR cipher[i - 1] (the vector for block 0).
  TBlowfishContext plainCipher;
  BlowfishInit(plainCipher, key);
  for (size_t i = 0; i < cipher.size(); i += 8) {
    uint8_t block[8];
    // For i = 0 the second byte is 01 ^ 02 = 03; for i = 8 the bytes come from cipher[0] to
    // cipher[7].
    for (int j = 0; j < 8; ++j) block[j] = plain[i + j] ^ (i == 0 ? iv[j] : cipher[i - 8 + j]);
    BlowfishEncryptCBC(plainCipher, block, block);
    // Without this, the next block would also be XORed with this output, on top of the XOR done by
    // hand above.
    BlowfishResetIV(plainCipher);
    EXPECT_EQ(Hex(std::span(block, 8)), Hex(std::span(&cipher[i], 8))) << i;
  }

  // After a reset the chain starts again: decrypting in place restores the text.
  BlowfishResetIV(context);
  for (size_t i = 0; i < cipher.size(); i += 8) BlowfishDecryptCBC(context, &cipher[i], &cipher[i]);
  EXPECT_EQ(cipher, plain);
}

TEST(CipherTest, KeyContextHoldsZeroedBytesAndRefusesForeignLayouts) {
  TCryptoKey key;
  EXPECT_EQ(key.Size(), 0u);
  key.Allocate(sizeof(TBlowfishContext));
  // Pins the size of TBlowfishContext, so a change to its layout fails here.
  EXPECT_EQ(key.Size(), 4184u);
  EXPECT_TRUE(
      std::all_of(key.Data(), key.Data() + key.Size(), [](std::byte b) { return b == std::byte{0}; }));
  EXPECT_NO_THROW(key.AsBlowfish());
  key.Allocate(16);
  EXPECT_THROW(key.AsBlowfish(), std::invalid_argument);
  TCryptoKey moved = std::move(key);
  EXPECT_EQ(moved.Size(), 16u);
  EXPECT_EQ(key.Size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from key is empty
  EXPECT_THROW(key.AsBlowfish(), std::invalid_argument);
  // Refills the emptied key first, so that Release has a 16-byte buffer to drop.
  key = std::move(moved);
  key.Release();
  EXPECT_EQ(key.Size(), 0u);
  EXPECT_THROW(key.AsBlowfish(), std::invalid_argument);
}

}  // namespace
}  // namespace deziva
