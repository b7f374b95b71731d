/*
 * Checks a bitmap of records numbered from 1 and stored in 32-bit words. The rule behind most
 * cases is that bits above the size stay clear, since counting and later growth would otherwise
 * bring up records that were never set. Fixed examples cover the word boundaries and the two
 * searches, then a long random run compares the operations with a simple model. Copies must be
 * independent of their source.
 */
#include "engine/storage/records_bitmap.h"

#include <gtest/gtest.h>

#include <random>

namespace deziva {
namespace {

// Bits are record numbers, so they have to lie between 1 and size.
TRecordsBitmap WithBits(int32_t size, std::initializer_list<int32_t> bits) {
  TRecordsBitmap bitmap;
  bitmap.SetSize(size);
  for (int32_t n : bits) bitmap.SetBit(n);
  return bitmap;
}

TEST(RecordsBitmapTest, SizeKeepsTheBitsBelowItAndClearsTheRest) {
  TRecordsBitmap bitmap;
  EXPECT_EQ(bitmap.WordCount(), 0);
  bitmap.SetSize(33);
  // 33 records need a second word for one bit, which gives 64 rounded and 1 bit in the last word.
  EXPECT_EQ(bitmap.WordCount(), 2);
  EXPECT_EQ(bitmap.RoundedSize(), 64);
  EXPECT_EQ(bitmap.BitsInLastWord(), 1);
  bitmap.SetAll();
  EXPECT_EQ(bitmap.CountBits(), 33);
  // SetAll must leave the 31 spare bits of this word clear, and Invert below must not set them.
  EXPECT_EQ(bitmap.Words()[1], 1u);
  bitmap.Invert();
  EXPECT_EQ(bitmap.CountBits(), 0);

  bitmap.SetSize(100);
  bitmap.SetAll();
  bitmap.SetSize(40);
  EXPECT_EQ(bitmap.CountBits(), 40);
  EXPECT_TRUE(bitmap.GetBit(40));
  // Records 41 to 64 share a word with record 40, so that word survives the cut to 40. Growing
  // again shows whether the cut also cleared the bits in it.
  bitmap.SetSize(100);
  EXPECT_EQ(bitmap.CountBits(), 40);
  EXPECT_FALSE(bitmap.GetBit(41));
  EXPECT_FALSE(bitmap.GetBit(100));

  bitmap.SetSize(0);
  EXPECT_EQ(bitmap.WordCount(), 0);
  bitmap.SetSize(64);
  EXPECT_EQ(bitmap.CountBits(), 0);
}

TEST(RecordsBitmapTest, FindsTheCountthSetRecordForwardsAndBackwards) {
  TRecordsBitmap bitmap = WithBits(70, {1, 33, 70});
  EXPECT_EQ(bitmap.CountBits(), 3);
  // The search starts beside From, not on it, and Count picks which hit to return: with 1, 33 and
  // 70 set, going forward from 1 with a count of 2 passes 33 and gives 70. Starts outside the
  // bitmap are allowed, and a count of 0 finds nothing.
  struct {
    bool Forward;
    int32_t From;
    int32_t Count;
    int32_t Expected;  // 0: not found
  } cases[] = {
      {true, 0, 1, 1},    {true, 1, 2, 70},   {true, 1, 1, 33},    {true, 70, 1, 0},  {true, 33, 2, 0},
      {true, 0, 3, 70},   {true, 0, 4, 0},    {true, 0, 0, 0},     {true, -3, 1, 1},  {true, 69, 1, 70},
      {false, 70, 1, 33}, {false, 71, 1, 70}, {false, 71, 2, 33},  {false, 71, 3, 1}, {false, 71, 4, 0},
      {false, 1, 1, 0},   {false, 2, 1, 1},   {false, 500, 1, 70}, {false, 33, 1, 1}, {false, 34, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t n = c.From;
    bool found = c.Forward ? bitmap.FindNext(n, c.Count) : bitmap.FindPrior(n, c.Count);
    EXPECT_EQ(found, c.Expected != 0) << c.Forward << " from " << c.From << " count " << c.Count;
    // A failed search leaves the position as it was.
    EXPECT_EQ(n, found ? c.Expected : c.From) << c.Forward << " from " << c.From << " count " << c.Count;
  }

  bitmap.SetSize(40);
  bitmap.SetSize(70);
  EXPECT_FALSE(bitmap.GetBit(70));
  EXPECT_EQ(bitmap.CountBits(), 2);

  TRecordsBitmap empty;
  int32_t n = -1;
  EXPECT_FALSE(empty.FindNext(n, 1));
  n = 1;
  EXPECT_FALSE(empty.FindPrior(n, 1));
}

// Every operation against a plain vector<bool> model, over sizes at and around word boundaries;
// after each step the bits agree and no bit above the size is set.
TEST(RecordsBitmapTest, AgreesWithAPlainModel) {
  // The seed fixes the engine's numbers, but how a distribution maps them is up to the standard
  // library, so the steps may differ between platforms.
  std::mt19937 random(42);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
  for (int32_t size : {0, 1, 31, 32, 33, 1000}) {
    TRecordsBitmap bitmap, other;
    // Slot 0 stays unused so that model[r] stands for record r.
    std::vector<bool> model(size_t(size) + 1), otherModel(size_t(size) + 1);
    bitmap.SetSize(size);
    other.SetSize(size);
    auto check = [&](int step) {
      ASSERT_EQ(bitmap.Size(), int32_t(model.size()) - 1);
      int32_t count = 0;
      for (int32_t r = 1; r <= bitmap.Size(); ++r) {
        ASSERT_EQ(bitmap.GetBit(r), model[size_t(r)])
            << "size " << size << " step " << step << " record " << r;
        count += model[size_t(r)];
      }
      ASSERT_EQ(bitmap.CountBits(), count);
      std::span<const uint32_t> words = bitmap.Words();
      // With 0 bits in the last word the shift would do nothing and the test would reject bits
      // that are validly set.
      if (!words.empty() && bitmap.BitsInLastWord() != 0) {
        ASSERT_EQ(words.back() >> bitmap.BitsInLastWord(), 0u) << "bits above the size";
      }
    };
    for (int step = 0; step < 400; ++step) {
      int32_t s = bitmap.Size();
      // Of the twelve equally likely values, 0 and 1 both set a bit, while 10 and 11 fall through
      // to the searches.
      switch (pick(0, 11)) {
        case 0:
        case 1:
          if (s > 0) {
            int32_t r = pick(1, s);
            bitmap.SetBit(r);
            model[size_t(r)] = true;
          }
          break;
        case 2:
          if (s > 0) {
            int32_t r = pick(1, s);
            bitmap.ClearBit(r);
            model[size_t(r)] = false;
          }
          break;
        case 3:
          if (s > 0) {
            int32_t r = pick(1, s);
            other.SetBit(r);
            otherModel[size_t(r)] = true;
          }
          break;
        case 4:
          bitmap.AndWith(other);
          for (size_t r = 1; r < model.size(); ++r) model[r] = model[r] && otherModel[r];
          break;
        case 5:
          bitmap.OrWith(other);
          for (size_t r = 1; r < model.size(); ++r) model[r] = model[r] || otherModel[r];
          break;
        case 6:
          bitmap.Invert();
          for (size_t r = 1; r < model.size(); ++r) model[r] = !model[r];
          break;
        case 7: {
          bool all = pick(0, 1);
          if (all) {
            bitmap.SetAll();
          } else {
            bitmap.ClearAll();
          }
          std::fill(model.begin() + 1, model.end(), all);
          break;
        }
        case 8: {
          // Resize both (and/or need equal sizes), then sometimes come back to the boundary size.
          int32_t n = pick(0, 1) ? pick(0, 2 * size + 40) : size;
          bitmap.SetSize(n);
          other.SetSize(n);
          // New slots of the model start as false, just as records added by SetSize must.
          model.resize(size_t(n) + 1);
          otherModel.resize(size_t(n) + 1);
          break;
        }
        case 9: {
          TRecordsBitmap copy;
          copy.SetSize(pick(0, 2000));
          // The copy is first filled with ones at an unrelated size, so bits left over after
          // Assign would show up in the check.
          copy.SetAll();
          copy.Assign(bitmap);
          bitmap = copy;
          break;
        }
        default: {
          // Starts from 0 to one past the size let both searches cover the whole range.
          int32_t from = pick(0, s + 1), count = pick(1, 40);
          int32_t n = from, expected = 0, seen = 0;
          // A plain scan counts the hits; expected stays 0 when there are fewer than count.
          for (int32_t r = from + 1; r <= s && expected == 0; ++r)
            if (model[size_t(r)] && ++seen == count) expected = r;
          EXPECT_EQ(bitmap.FindNext(n, count), expected != 0);
          EXPECT_EQ(n, expected != 0 ? expected : from);
          n = from, expected = 0, seen = 0;
          for (int32_t r = std::min(from - 1, s); r >= 1 && expected == 0; --r)
            if (model[size_t(r)] && ++seen == count) expected = r;
          EXPECT_EQ(bitmap.FindPrior(n, count), expected != 0);
          EXPECT_EQ(n, expected != 0 ? expected : from);
          break;
        }
      }
      check(step);
    }
  }
}

TEST(RecordsBitmapTest, AssignAndCopiesTakeTheOthersSizeAndBits) {
  TRecordsBitmap source = WithBits(65, {2, 64, 65});
  TRecordsBitmap target = WithBits(300, {1, 299});
  target.Assign(source);
  EXPECT_EQ(target.Size(), 65);
  EXPECT_EQ(target.CountBits(), 3);
  EXPECT_TRUE(target.GetBit(65));
  EXPECT_FALSE(target.GetBit(1));
  // Record 299 was set before the assignment and must not return when the size grows back.
  target.SetSize(300);
  EXPECT_FALSE(target.GetBit(299));

  TRecordsBitmap copy = source;
  copy.ClearBit(64);
  EXPECT_TRUE(source.GetBit(64));
}

}  // namespace
}  // namespace deziva
