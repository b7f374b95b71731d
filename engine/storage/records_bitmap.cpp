/*
 * Keeps a set of record numbers as packed 32-bit words and counts, searches and combines them a
 * word at a time. The counts and searches trust that no bit above the size is set, so OrWith,
 * Invert and SetAll end with MaskLastWord, and SetSize clears whatever a smaller size leaves
 * behind. Both searches mask the word they start in, pass over words by popcount and look for the
 * exact bit only in the word that holds the answer.
 */
#include "engine/storage/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace deziva {

namespace {

constexpr uint32_t AllOnes = 0xFFFFFFFFu;

// The position (0..31) of the count-th set bit of `word` from the low end; `count` <= popcount.
int NthSetBitFromLow(uint32_t word, int32_t count) {
  while (--count > 0) word &= word - 1;
  // Each pass of the loop removes the lowest set bit, so after count - 1 passes the wanted one is
  // the lowest: 0b10110 with count 2 gives bit 2.
  return std::countr_zero(word);
}

// The same from the high end.
int NthSetBitFromHigh(uint32_t word, int32_t count) {
  while (--count > 0) word &= ~(0x80000000u >> std::countl_zero(word));
  return 31 - std::countl_zero(word);
}

}  // namespace

void TRecordsBitmap::SetSize(int32_t n) {
  n = std::max(n, 0);
  if (n == FSize) return;
  FSize = n;
  // Widened to 64 bits because n + 31 would overflow near the int32_t limit; 40 records need 71 /
  // 32 = 2 words.
  FWordCount = int32_t((int64_t(n) + 31) / 32);
  if (FWords.size() < size_t(FWordCount)) FWords.resize(size_t(FWordCount), 0);
  // Needed when shrinking: the dropped records must read as clear if the size grows over them
  // again.
  ClearAboveSize();
}

void TRecordsBitmap::ClearAboveSize() {
  std::fill(FWords.begin() + FWordCount, FWords.end(), 0u);
  MaskLastWord();
}

void TRecordsBitmap::MaskLastWord() {
  if (FWordCount > 0) FWords[size_t(FWordCount - 1)] &= LastWordMask();
}

uint32_t TRecordsBitmap::LastWordMask() const {
  // Size 40 uses 8 bits of its last word, mask 0xFF; a remainder of 0 means a full word, not an
  // empty one.
  int32_t bits = BitsInLastWord();
  return bits == 0 ? AllOnes : (1u << bits) - 1;
}

bool TRecordsBitmap::InRange(int32_t n) const {
  assert(n >= 1 && n <= FSize && "record number outside the bitmap");
  return n >= 1 && n <= FSize;
}

bool TRecordsBitmap::GetBit(int32_t n) const {
  if (!InRange(n)) return false;
  return (FWords[size_t(n - 1) / 32] >> ((n - 1) % 32)) & 1u;
}

void TRecordsBitmap::SetBit(int32_t n) {
  if (InRange(n)) FWords[size_t(n - 1) / 32] |= 1u << ((n - 1) % 32);
}

void TRecordsBitmap::ClearBit(int32_t n) {
  if (InRange(n)) FWords[size_t(n - 1) / 32] &= ~(1u << ((n - 1) % 32));
}

int32_t TRecordsBitmap::CountBits() const {
  int32_t total = 0;
  for (uint32_t word : Words()) total += std::popcount(word);
  return total;
}

bool TRecordsBitmap::FindNext(int32_t& n, int32_t count) const {
  if (count < 1 || FSize == 0 || n >= FSize) return false;
  // Record r is bit index r - 1; the search starts at record max(n, 0) + 1.
  int32_t index = std::max(n, 0);
  size_t w = size_t(index / 32);
  // Masks out the records up to n. With records 3 and 40 set, n = 3 and count 1, word 0 becomes
  // empty and bit 7 of word 1 gives 32 + 7 + 1 = 40.
  uint32_t word = FWords[w] & (AllOnes << (index % 32));
  for (;;) {
    // Empty words are passed without counting, four at a time: a sparse bitmap is mostly them.
    if (word == 0) {
      const size_t end = size_t(FWordCount);
      ++w;
      while (w + 4 <= end && (FWords[w] | FWords[w + 1] | FWords[w + 2] | FWords[w + 3]) == 0) w += 4;
      while (w < end && FWords[w] == 0) ++w;
      if (w >= end) return false;
      word = FWords[w];
    }
    int32_t inWord = std::popcount(word);
    if (inWord >= count) {
      n = int32_t(w * 32) + NthSetBitFromLow(word, count) + 1;
      return true;
    }
    count -= inWord;
    if (++w >= size_t(FWordCount)) return false;
    word = FWords[w];
  }
}

bool TRecordsBitmap::FindPrior(int32_t& n, int32_t count) const {
  if (count < 1 || n <= 1 || FSize == 0) return false;
  // The search starts at record min(n - 1, size), bit index min(n - 1, size) - 1.
  int32_t index = std::min(n - 1, FSize) - 1;
  size_t w = size_t(index / 32);
  // Keeps bits 0 to index mod 32: n = 40 gives index 38, shift 25 and a mask of 7 bits, records 33
  // to 39.
  int shift = 31 - index % 32;
  uint32_t word = FWords[w] & (AllOnes >> shift);
  for (;;) {
    int32_t inWord = std::popcount(word);
    if (inWord >= count) {
      n = int32_t(w * 32) + NthSetBitFromHigh(word, count) + 1;
      return true;
    }
    count -= inWord;
    if (w == 0) return false;
    word = FWords[--w];
  }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  assert(other.FSize == FSize && "bitmaps of different sizes");
  for (size_t w = 0; w < size_t(FWordCount); ++w)
    FWords[w] &= w < size_t(other.FWordCount) ? other.FWords[w] : 0u;
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  assert(other.FSize == FSize && "bitmaps of different sizes");
  size_t common = size_t(std::min(FWordCount, other.FWordCount));
  for (size_t w = 0; w < common; ++w) FWords[w] |= other.FWords[w];
  // A larger other may hold bits above this size in the last common word.
  MaskLastWord();
}

void TRecordsBitmap::Invert() {
  for (size_t w = 0; w < size_t(FWordCount); ++w) FWords[w] = ~FWords[w];
  MaskLastWord();
}

void TRecordsBitmap::ClearAll() {
  std::fill(FWords.begin(), FWords.end(), 0u);
}

void TRecordsBitmap::SetAll() {
  std::fill(FWords.begin(), FWords.begin() + FWordCount, AllOnes);
  MaskLastWord();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (&other == this) return;
  SetSize(other.FSize);
  std::copy_n(other.FWords.begin(), FWordCount, FWords.begin());
}

}  // namespace deziva
