#pragma once
// A set of records: one bit per 1-based physical record number. Record n is bit (n - 1) mod 32 of
// word (n - 1) div 32, least significant bit first. Filters, ranges and WHERE conditions build and
// combine these; cursors walk them forwards and backwards; tables keep their locked and retained
// records and their semaphores in them.
//
// Invariant: every bit above the size is clear, in every word the bitmap has ever allocated (the
// allocation grows and never shrinks while the bitmap lives).
//
// A value type (copying copies the bits). Not thread-safe: its owner serialises use. Raises no
// engine error; GetBit/SetBit/ClearBit require 1 <= n <= Size() (the caller checks and grows first),
// asserted in debug builds and ignored (false for GetBit) otherwise.

#include <cstdint>
#include <span>
#include <vector>

namespace deziva {

class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;

  // Covers records 1..n: bits 1..min(old size, n) keep their state, all others are clear. A negative
  // n is taken as 0.
  void SetSize(int32_t n);
  int32_t Size() const { return FSize; }
  // Size rounded up to whole words, the bits used in the last word (0 when it is full) and the
  // number of words in use.
  int32_t RoundedSize() const { return FWordCount * 32; }
  int32_t BitsInLastWord() const { return FSize % 32; }
  int32_t WordCount() const { return FWordCount; }
  // The words in use. Valid until the next SetSize or Assign.
  std::span<const uint32_t> Words() const { return std::span(FWords).first(size_t(FWordCount)); }

  bool GetBit(int32_t n) const;
  void SetBit(int32_t n);
  void ClearBit(int32_t n);
  int32_t CountBits() const;

  // The count-th set record after n (n = 0: from record 1); on success n becomes it. False, with n
  // unchanged, when there are fewer than count set records there or count < 1.
  bool FindNext(int32_t& n, int32_t count) const;
  // The same backwards, over records n - 1 down to 1 (n may be Size() + 1).
  bool FindPrior(int32_t& n, int32_t count) const;

  // Intersection and union with a bitmap of the same size. For another size the other is read as
  // if it had this one's size (missing records clear, records above this size ignored).
  void AndWith(const TRecordsBitmap& other);
  void OrWith(const TRecordsBitmap& other);
  void Invert();
  void ClearAll();
  void SetAll();
  // Takes the other's size and bits.
  void Assign(const TRecordsBitmap& other);

 private:
  bool InRange(int32_t n) const;
  // The mask of the bits below the size in the last word (all ones when it is full).
  uint32_t LastWordMask() const;
  void ClearAboveSize();  // the words beyond the size and the bits above it in the last word
  void MaskLastWord();

  std::vector<uint32_t> FWords;  // the allocation; words from FWordCount on are zero
  int32_t FSize = 0;
  int32_t FWordCount = 0;
};

}  // namespace deziva
