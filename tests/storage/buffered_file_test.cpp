#include "engine/storage/buffered_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "engine/storage/error_codes.h"
#include "engine/storage/table_file_header.h"
#include "tests/support/fake_shared_files.h"

namespace deziva {
namespace {

using tvtest::TFakeCacheOwner;
using tvtest::TFakeFileSystem;

constexpr int32_t Size = 16;
constexpr int64_t First = 32;

// A file kind of 16-byte buffers after a 32-byte header; the buffer count lives in memory.
class TFakeKind : public TBufferedFile {
 public:
  using TBufferedFile::TBufferedFile;
  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TBuffer>(*this); }
  [[noreturn]] void RaiseBuffersCorrupt() override { Raise(DEZIVA_FILECORRUPT); }
  void CheckFileSizeLimit() override {}
  void AddBufferNumber() override { ++Count; }
  int32_t MaxBufferCount() override { return MaxCount; }
  int32_t InitialReadAhead() override { return 8; }
  int32_t BufferSize() override { return Size; }
  int32_t BufferDataSize() override { return Size; }
  int64_t FirstBufferOffset() override { return First; }
  int32_t BufferCount() override { return Count; }
  uint32_t ChangeCount() override { return 0; }
  int32_t RecentScanDepth() override { return 4; }
  int32_t CapacityStep() override { return 64; }
  int32_t ReadAheadCount(ICacheCursor*, int32_t, int32_t) override { return ReadAhead; }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void MarkHeaderChanged() override {}
  void VerifyHeader() override {}
  bool VerifyAndRepair(ILogSink&, bool) override { return true; }
  bool HeaderChanged() override { return false; }

  int32_t Count = 0;
  int32_t MaxCount = 4;
  int32_t ReadAhead = 1;
};

class BufferCache : public ::testing::Test {
 protected:
  // A file of `records` buffers, buffer n filled with the byte n.
  void MakeFile(int32_t records, int32_t capacity) {
    tvtest::TFakeSharedFile& f = fs.File("t.dat");
    f.Bytes.assign(First, 0xEE);
    for (int32_t n = 1; n <= records; ++n) f.Bytes.insert(f.Bytes.end(), Size, static_cast<uint8_t>(n));
    file.SetName("t.dat");
    file.Open();
    file.Count = records;
    file.MaxCount = capacity;
    file.ResetCounters();
    disk = &f;
  }
  uint8_t Fetch(int32_t n, bool readAhead = false, int32_t direction = 0) {
    TBuffer* b = nullptr;
    EXPECT_TRUE(file.GetBuffer(nullptr, 0, n, readAhead, direction, b));
    uint8_t first = b->Data()[0];
    EXPECT_EQ(b->GetNumber(), n);
    file.ReleaseBuffer(b);
    return first;
  }
  void Dirty(int32_t n, uint8_t value) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(file.GetBuffer(nullptr, 0, n, false, 0, b));
    std::vector<uint8_t> v(Size, value);
    b->LoadFrom(v);
    file.ReleaseBuffer(b);
  }
  uint8_t OnDisk(int32_t n) { return disk->Bytes[First + (n - 1) * Size]; }

  TFakeFileSystem fs;
  TFakeCacheOwner owner;
  TFakeKind file{fs, owner};
  tvtest::TFakeSharedFile* disk = nullptr;
};

TEST_F(BufferCache, FullCacheRecyclesTheOldestCleanBuffer) {
  MakeFile(3, 2);
  Fetch(1);
  Fetch(2);
  EXPECT_EQ(Fetch(3), 3);
  EXPECT_EQ(file.CachedNumbers(), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(file.ChainNumbers(), (std::vector<int32_t>{2, 3}));
}

TEST_F(BufferCache, AllDirtyOutsideTransactionFlushesInRunsThenRecycles) {
  MakeFile(10, 4);
  for (int32_t n : {4, 5, 6, 9}) Dirty(n, static_cast<uint8_t>(0x40 + n));
  disk->WriteLog.clear();
  EXPECT_EQ(Fetch(10), 10);
  EXPECT_EQ(disk->WriteLog, (std::vector<std::pair<int64_t, int64_t>>{{First + 3 * Size, 3 * Size},
                                                                      {First + 8 * Size, Size}}));
  EXPECT_EQ(OnDisk(5), 0x45);
  EXPECT_EQ(OnDisk(9), 0x49);
  EXPECT_EQ(file.CachedNumbers(), (std::vector<int32_t>{5, 6, 9, 10}));
  EXPECT_EQ(file.Capacity(), 4u);
  EXPECT_EQ(disk->TransfersOutsideAccess, 0);
}

TEST_F(BufferCache, FlushWritesRunsInNumberOrderWhateverOrderTheyChangedIn) {
  MakeFile(10, 8);
  for (int32_t n : {9, 6, 4, 5}) Dirty(n, static_cast<uint8_t>(0x40 + n));
  Dirty(6, 0x77);
  file.Cached(9)->SetDirty(false);
  Dirty(9, 0x49);
  // What the journal saves ahead of the flush: each dirty buffer once, in number order.
  EXPECT_EQ(file.DirtyNumbers(), (std::vector<int32_t>{4, 5, 6, 9}));
  disk->WriteLog.clear();
  EXPECT_TRUE(file.FlushBuffers(false));
  EXPECT_TRUE(file.DirtyNumbers().empty());
  EXPECT_EQ(disk->WriteLog, (std::vector<std::pair<int64_t, int64_t>>{{First + 3 * Size, 3 * Size},
                                                                      {First + 8 * Size, Size}}));
  EXPECT_FALSE(file.FlushBuffers(false)) << "written buffers are clean";
  EXPECT_FALSE(file.HasDirtyBuffers());
}

// A buffer made clean outside a flush and then freed must leave nothing behind for the next flush.
TEST_F(BufferCache, BufferCleanedAndFreedIsNotWrittenLater) {
  MakeFile(8, 8);
  for (int32_t n = 1; n <= 8; ++n) Fetch(n);
  Dirty(2, 0x55);
  Dirty(3, 0x66);
  file.Cached(2)->SetDirty(false);
  file.MaxCount = 1;
  file.TrimCache();
  EXPECT_EQ(file.Cached(2), nullptr);
  EXPECT_TRUE(file.HasDirtyBuffers());
  disk->WriteLog.clear();
  EXPECT_TRUE(file.FlushBuffers(false));
  EXPECT_EQ(disk->WriteLog, (std::vector<std::pair<int64_t, int64_t>>{{First + 2 * Size, Size}}));
  EXPECT_EQ(OnDisk(2), 2);
  EXPECT_EQ(OnDisk(3), 0x66);
}

TEST_F(BufferCache, AllDirtyInsideTransactionGrowsAndWritesNothing) {
  MakeFile(10, 4);
  for (int32_t n : {4, 5, 6, 9}) Dirty(n, 1);
  owner.Transaction = true;
  disk->WriteLog.clear();
  Fetch(10);
  EXPECT_TRUE(disk->WriteLog.empty());
  EXPECT_EQ(file.Capacity(), 4u + 64u);
  EXPECT_EQ(file.CachedCount(), 5u);
}

// Inside a transaction every cached buffer stays dirty, so each new buffer grows the cache after a
// victim search. Those searches pass over each dirty buffer about once in all, however many there
// are: a search that started from the oldest end every time would look at n * n / 2 buffers.
TEST_F(BufferCache, VictimSearchesInsideTransactionSkipTheDirtyBuffersAlreadyPassed) {
  MakeFile(0, 4);
  owner.Transaction = true;
  constexpr int32_t Appended = 2000;
  for (int32_t n = 1; n <= Appended; ++n) Dirty(n, 1);
  EXPECT_EQ(file.CachedCount(), size_t(Appended));
  EXPECT_LE(file.Statistics().VictimSteps, 3 * Appended);
}

// A walk keeps the pages on its path pinned while a miss below them searches for a victim, and
// gives them up dirty: that makes none of them a victim, so the searches still skip what they passed.
TEST_F(BufferCache, ADirtyBufferUnpinnedInsideTransactionKeepsTheSkippedBuffersSkipped) {
  MakeFile(0, 4);
  owner.Transaction = true;
  constexpr int32_t Appended = 2000;
  Dirty(1, 1);
  for (int32_t n = 2; n <= Appended; ++n) {
    TBuffer* held = nullptr;
    ASSERT_TRUE(file.GetBuffer(nullptr, 0, 1, false, 0, held));
    Dirty(n, 1);
    file.ReleaseBuffer(held);
  }
  EXPECT_EQ(file.CachedCount(), size_t(Appended));
  EXPECT_LE(file.Statistics().VictimSteps, 3 * Appended);
}

TEST_F(BufferCache, ForwardReadAheadStopsAtTheLastBuffer) {
  MakeFile(12, 16);
  file.ReadAhead = 8;
  disk->ReadLog.clear();
  EXPECT_EQ(Fetch(10, true, 1), 10);
  EXPECT_EQ(disk->ReadLog, (std::vector<std::pair<int64_t, int64_t>>{{First + 9 * Size, 3 * Size}}));
  EXPECT_EQ(file.ChainNumbers().back(), 10);
  EXPECT_EQ(Fetch(12), 12);
  EXPECT_EQ(disk->ReadLog.size(), 1u);
}

TEST_F(BufferCache, BackwardReadAheadEndsAtTheBufferAndNeverReachesTheHeader) {
  MakeFile(12, 16);
  file.ReadAhead = 4;
  disk->ReadLog.clear();
  EXPECT_EQ(Fetch(10, true, -1), 10);
  EXPECT_EQ(disk->ReadLog, (std::vector<std::pair<int64_t, int64_t>>{{First + 6 * Size, 4 * Size}}));
  EXPECT_EQ(file.CachedNumbers(), (std::vector<int32_t>{7, 8, 9, 10}));
  EXPECT_EQ(file.ChainNumbers().back(), 10);
  // Four back from buffer 2 would start inside the header: the run is cut at buffer 1.
  EXPECT_EQ(Fetch(2, true, -1), 2);
  EXPECT_EQ(disk->ReadLog.back(), (std::pair<int64_t, int64_t>{First, 2 * Size}));
  EXPECT_EQ(Fetch(1), 1);
}

TEST_F(BufferCache, RunKeepsDirtyCachedBuffersAndRefreshesCleanOnes) {
  MakeFile(12, 16);
  Dirty(11, 0x99);
  Fetch(12);
  disk->Bytes[First + 11 * Size] = 0x77;  // another writer changed buffer 12 on disk
  file.ReadAhead = 3;
  Fetch(10, true, 1);
  EXPECT_EQ(file.Cached(11)->Data()[0], 0x99);
  EXPECT_TRUE(file.Cached(11)->GetDirty());
  EXPECT_EQ(file.Cached(12)->Data()[0], 0x77);
}

TEST_F(BufferCache, AppendGivesZeroedPinnedBufferWithoutReading) {
  MakeFile(3, 4);
  disk->ReadLog.clear();
  TBuffer* b = nullptr;
  ASSERT_TRUE(file.GetBuffer(nullptr, 0, 4, false, 0, b));
  EXPECT_TRUE(b->IsPinned());
  EXPECT_EQ(b->Data()[0], 0);
  EXPECT_EQ(file.BufferCount(), 4);
  EXPECT_TRUE(disk->ReadLog.empty());
  // A full flush that meets a dirty pinned buffer is a corruption.
  b->SetDirty(true);
  try {
    file.FlushBuffers(false);
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_FILECORRUPT);
  }
  file.ReleaseBuffer(b);
  EXPECT_TRUE(file.FlushBuffers(false));
  EXPECT_EQ(disk->Bytes.size(), static_cast<size_t>(First + 4 * Size));
}

// A pin gives its buffer back on every way out of its scope, an exception included: a full flush
// then writes the changed buffer instead of meeting it pinned (which is damage).
TEST_F(BufferCache, APinGivesItsBufferBackOnEveryWayOut) {
  const auto pinned = [&](int32_t n) {
    TBuffer* b = nullptr;
    EXPECT_TRUE(file.GetBuffer(nullptr, 0, n, false, 0, b));
    b->LoadFrom(std::vector<uint8_t>(Size, static_cast<uint8_t>(0x40 + n)));
    return TBufferPin<TBuffer>(b);
  };
  const std::pair<const char*, std::function<void()>> exits[] = {
      {"an exception",
       [&] {
         try {
           const auto pin = pinned(1);
           throw std::runtime_error("failed half-way");
         } catch (const std::runtime_error&) {
         }
       }},
      {"a move into a pin that ends",
       [&] {
         auto pin = pinned(1);
         { const TBufferPin<TBuffer> taker(std::move(pin)); }
         EXPECT_FALSE(pin);
       }},
      {"another buffer's pin assigned over it",
       [&] {
         auto pin = pinned(1);
         pin = pinned(2);
         pin.Reset();
       }},
      {"a release to the caller, given back by hand",
       [&] {
         auto pin = pinned(1);
         TBuffer* taken = pin.Release();
         EXPECT_EQ(taken->GetPinCount(), 1);
         file.ReleaseBuffer(taken);
       }},
  };
  for (const auto& [exit, step] : exits) {
    MakeFile(2, 4);
    step();
    EXPECT_EQ(file.Cached(1)->GetPinCount(), 0) << exit;
    EXPECT_NO_THROW(EXPECT_TRUE(file.FlushBuffers(false))) << exit;
    EXPECT_EQ(OnDisk(1), 0x41) << exit;
    file.Close();
  }
}

// A copy taken of a cached buffer is known to equal it while the content stamp stands still: every
// change of what the cache holds moves the stamp, a use of what it holds does not.
TEST_F(BufferCache, TheContentStampMovesWithEveryChangeOfWhatTheCacheHolds) {
  const auto pinned = [&](int32_t n, const std::function<void(TBuffer&)>& action) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(file.GetBuffer(nullptr, 0, n, false, 0, b));
    action(*b);
    file.ReleaseBuffer(b);
  };
  const std::vector<std::tuple<const char*, std::function<void()>, bool>> cases = {
      {"a hit", [&] { Fetch(2); }, false},
      {"a touch", [&] { EXPECT_TRUE(file.TouchBuffer(3)); }, false},
      {"a touch of a number not cached", [&] { EXPECT_FALSE(file.TouchBuffer(7)); }, false},
      {"a flush with nothing dirty", [&] { EXPECT_FALSE(file.FlushBuffers(false)); }, false},
      {"a change", [&] { Dirty(2, 0x42); }, true},
      {"a change of a buffer already dirty", [&] { pinned(2, [](TBuffer& b) { b.SetDirty(true); }); }, true},
      {"the flush writing it", [&] { EXPECT_TRUE(file.FlushBuffers(false)); }, true},
      {"a clear", [&] { pinned(3, [](TBuffer& b) { b.Clear(0); }); }, true},
      {"a miss recycling the oldest buffer", [&] { Fetch(5); }, true},
      {"a miss reading a run over cached buffers",
       [&] {
         file.ReadAhead = 3;
         Fetch(1, true, 1);
       },
       true},
      {"an append", [&] { pinned(9, [](TBuffer&) {}); }, true},
      {"buffers trimmed",
       [&] {
         file.MaxCount = 1;
         file.TrimCache();
       },
       true},
      {"the cache emptied", [&] { file.FreeAllBuffers(); }, true},
  };
  MakeFile(8, 4);
  for (int32_t n = 1; n <= 4; ++n) Fetch(n);
  for (const auto& [name, action, moves] : cases) {
    SCOPED_TRACE(name);
    const uint64_t before = file.ContentStamp();
    action();
    EXPECT_EQ(file.ContentStamp() != before, moves);
  }
  // A touch counts as a hit and makes the buffer the newest.
  MakeFile(8, 4);
  for (int32_t n = 1; n <= 3; ++n) Fetch(n);
  const int64_t requests = file.Statistics().Requests;
  EXPECT_TRUE(file.TouchBuffer(1));
  EXPECT_EQ(file.ChainNumbers(), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(file.Statistics().Requests, requests + 1);
  // Another file's stamps never meet this one's.
  TFakeKind second{fs, owner};
  EXPECT_NE(second.ContentStamp(), file.ContentStamp());
}

class TChangedCursor : public ICacheCursor {
 public:
  bool TableChanged() override { return true; }
  int32_t ReadAheadCount(int32_t, int32_t) override { return 1; }
  int32_t BlobReadAheadCount(int32_t, int32_t) override { return 1; }
};

TEST_F(BufferCache, MissAfterAnotherWriterAsksTheCallerToRefresh) {
  MakeFile(4, 4);
  Fetch(1);
  TChangedCursor cursor;
  TBuffer* b = nullptr;
  EXPECT_TRUE(file.GetBuffer(&cursor, 0, 1, false, 0, b)) << "a hit is served";
  file.ReleaseBuffer(b);
  disk->ReadLog.clear();
  EXPECT_FALSE(file.GetBuffer(&cursor, 0, 2, false, 0, b));
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(disk->ReadLog.empty());
  owner.Strict = true;
  EXPECT_TRUE(file.GetBuffer(&cursor, 0, 2, false, 0, b));
  file.ReleaseBuffer(b);
}

TEST_F(BufferCache, ErrorsOfTheCache) {
  MakeFile(6, 4);
  TBuffer* b = nullptr;
  auto codeOf = [&](auto&& action) -> int {
    try {
      action();
    } catch (const EDEZIVAEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  };
  EXPECT_EQ(codeOf([&] { file.GetBuffer(nullptr, 0, 0, false, 0, b); }), DEZIVA_FILECORRUPT);
  // Another handle cut the file to half its buffers: a shared read of the last one fails.
  disk->Bytes.resize(First + 3 * Size);
  EXPECT_EQ(codeOf([&] { file.GetBuffer(nullptr, 0, 6, false, 0, b); }), DEZIVA_READERR);
  // Exclusive and written since open: the short read is accepted, but a buffer that was not
  // read at all is never handed out.
  file.SetExclusive(true);
  owner.Written = true;
  EXPECT_EQ(codeOf([&] { file.GetBuffer(nullptr, 0, 6, false, 0, b); }), DEZIVA_FILECORRUPT);
  disk->FailNextSeek = true;
  EXPECT_EQ(codeOf([&] { file.GetBuffer(nullptr, 0, 2, false, 0, b); }), DEZIVA_READERR);
  Dirty(1, 5);
  disk->FailNextSeek = true;
  EXPECT_EQ(codeOf([&] { file.FlushBuffers(false); }), DEZIVA_WRITEERR);
  disk->FailNextWrite = true;
  EXPECT_EQ(codeOf([&] { file.FlushBuffers(false); }), DEZIVA_WRITEERR);
  EXPECT_TRUE(file.Cached(1)->GetDirty()) << "a failed write keeps the change in the cache";
  disk->FailNextFlush = true;
  EXPECT_EQ(codeOf([&] { file.Flush(); }), DEZIVA_WRITEERR);
}

TEST_F(BufferCache, ShortBackwardReadNeverMisnumbersBuffers) {
  MakeFile(10, 16);
  file.SetExclusive(true);
  owner.Written = true;
  // The file ends in the middle of buffer 9: a backward run 7..10 reads 7, 8 and half of 9.
  disk->Bytes.resize(First + 8 * Size + Size / 2);
  file.ReadAhead = 4;
  TBuffer* b = nullptr;
  EXPECT_THROW(file.GetBuffer(nullptr, 0, 10, true, -1, b), EDEZIVAEngineError);
  for (int32_t n : file.CachedNumbers()) EXPECT_EQ(file.Cached(n)->Data()[0], n);
}

TEST_F(BufferCache, CloseWritesNothingAndTrimFreesCleanBuffers) {
  MakeFile(8, 8);
  for (int32_t n = 1; n <= 8; ++n) Fetch(n);
  Dirty(2, 0x55);
  file.MaxCount = 2;
  file.TrimCache();
  EXPECT_LE(file.CachedCount(), 2u);
  EXPECT_EQ(file.Capacity(), 2u);
  EXPECT_TRUE(file.Cached(2)->GetDirty()) << "trim frees clean buffers only";
  Dirty(3, 0x66);
  std::vector<uint8_t> before = disk->Bytes;
  file.Close();
  EXPECT_EQ(disk->Bytes, before);
}

TEST_F(BufferCache, RandomReadsAndWritesMatchAModel) {
  MakeFile(40, 5);
  // Appended buffers reach the file only when flushed: runs past its end are short.
  file.SetExclusive(true);
  owner.Written = true;
  std::map<int32_t, uint8_t> model;
  for (int32_t n = 1; n <= 40; ++n) model[n] = static_cast<uint8_t>(n);
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    int32_t n = static_cast<int32_t>(rng() % (file.BufferCount() + 1)) + 1;
    int op = static_cast<int>(rng() % 4);
    file.ReadAhead = static_cast<int32_t>(rng() % 4) + 1;
    int32_t direction = op == 0 ? 1 : op == 1 ? -1 : 0;
    TBuffer* b = nullptr;
    ASSERT_TRUE(file.GetBuffer(nullptr, 0, n, true, direction, b));
    bool appended = !model.count(n);
    if (appended) model[n] = 0;
    ASSERT_EQ(b->Data()[0], model[n]) << "step " << step << " buffer " << n;
    if (op == 3 || appended) {
      uint8_t v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> data(Size, v);
      b->LoadFrom(data);
      model[n] = v;
    }
    file.ReleaseBuffer(b);
    if (step % 500 == 499) file.FlushBuffers(false);
  }
  file.FlushBuffers(false);
  for (const auto& [n, v] : model) EXPECT_EQ(OnDisk(n), v) << n;
}

// What a shared file remembers of its contents stands in for reading them back: after reads,
// flushes, writes beside the cache (overlapping known areas or not), cuts and failed writes,
// every area reads from memory exactly what the file holds, and the size known is the file's.
TEST_F(BufferCache, StoredImagesAlwaysMatchTheFile) {
  MakeFile(24, 6);
  file.SetKeepStoredImages(true);
  std::mt19937 rng(5);
  for (int step = 0; step < 2000; ++step) {
    const int op = static_cast<int>(rng() % 7);
    if (op == 6) {
      // A read of a few bytes, as a miss's check reads the header's change counter.
      const int64_t at = rng() % 2 ? 0 : static_cast<int64_t>(rng() % (disk->Bytes.size() - 8));
      std::vector<uint8_t> bytes(static_cast<size_t>(rng() % 8) + 1);
      ReadFileArea(file, static_cast<uint64_t>(at), bytes);
    } else if (op == 0) {
      file.ReadAhead = static_cast<int32_t>(rng() % 4) + 1;
      Fetch(static_cast<int32_t>(rng() % file.BufferCount()) + 1, true, rng() % 2 ? 1 : -1);
    } else if (op == 1) {
      Dirty(static_cast<int32_t>(rng() % file.BufferCount()) + 1, static_cast<uint8_t>(rng()));
    } else if (op == 2) {
      disk->FailNextWrite = rng() % 8 == 0;
      try {
        file.FlushBuffers(false);
      } catch (const EDEZIVAEngineError&) {
      }
      disk->FailNextWrite = false;
    } else if (op == 3) {
      // A header write, or one that straddles buffers.
      const int64_t at = rng() % 2 ? 0 : static_cast<int64_t>(rng() % (disk->Bytes.size() - 20));
      std::vector<uint8_t> bytes(static_cast<size_t>(rng() % 20) + 1, static_cast<uint8_t>(rng()));
      WriteFileArea(file, static_cast<uint64_t>(at), bytes);
    } else if (op == 4 && step % 50 == 0) {
      // A cut, then the file grows again through appends.
      TruncateFile(file, static_cast<uint64_t>(First + 20 * Size));
      file.FreeAllBuffers();
      file.Count = 20;
      for (int32_t n = 21; n <= 24; ++n) Dirty(n, static_cast<uint8_t>(n));
      file.FlushBuffers(false);
    } else {
      const int64_t size = static_cast<int64_t>(disk->Bytes.size());
      const int64_t at = static_cast<int64_t>(rng() % static_cast<uint32_t>(size));
      std::vector<uint8_t> bytes(static_cast<size_t>(rng() % static_cast<uint32_t>(size - at)) + 1);
      file.ReadStored(at, bytes);
      ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), disk->Bytes.begin() + at)) << "step " << step;
      ASSERT_EQ(file.StoredSize(), size) << "step " << step;
    }
  }
  EXPECT_LE(file.StoredImageBytes(), size_t{64 * 1024});
}

TEST_F(BufferCache, StoredImagesSpareTheReadsOfAFlushThatFollowsAnother) {
  MakeFile(8, 8);
  file.SetKeepStoredImages(true);
  for (int32_t n : {2, 3, 7}) Dirty(n, static_cast<uint8_t>(0x50 + n));
  file.FlushBuffers(false);
  for (int32_t n : {2, 3, 7}) Dirty(n, static_cast<uint8_t>(0x60 + n));
  disk->ReadLog.clear();
  std::vector<uint8_t> image(2 * Size);
  file.ReadStored(First + Size, image);
  EXPECT_TRUE(disk->ReadLog.empty()) << "the last flush wrote these";
  EXPECT_EQ(image[0], 0x52);
  EXPECT_EQ(image[Size], 0x53);
  // While there is room, what a flush wrote stays known however many flushes come after.
  file.FlushBuffers(false);
  Dirty(2, 0x70);
  file.FlushBuffers(false);
  file.FlushBuffers(false);
  file.ReadStored(First + 6 * Size, std::span<uint8_t>(image).first(Size));
  EXPECT_TRUE(disk->ReadLog.empty());
  EXPECT_EQ(image[0], 0x67);
  // Dropping the cache forgets everything: another process may have written.
  file.FreeAllBuffers();
  EXPECT_EQ(file.StoredImageBytes(), 0u);
}

// Known areas stay within their room (64 KiB for this small cache): when a new one needs room,
// those seen at the oldest flush go first, and what the last two flushes saw stays.
TEST_F(BufferCache, StoredImagesGiveWayOldestFirstWhenRoomRunsOut) {
  MakeFile(8, 8);
  file.SetKeepStoredImages(true);
  constexpr size_t Area = 20 * 1024;
  const int64_t base = First + 8 * Size;
  const auto write = [&](int area) {
    WriteFileArea(file, static_cast<uint64_t>(base + area * int64_t{Area}),
                  std::vector<uint8_t>(Area, static_cast<uint8_t>(0x30 + area)));
  };
  // Areas 0, 1 and 2, each seen at a flush of its own: 60 KiB known.
  for (int area = 0; area < 3; ++area) {
    write(area);
    file.FlushBuffers(false);
  }
  EXPECT_EQ(file.StoredImageBytes(), 3 * Area);
  // A fourth needs room: area 0, the oldest, goes.
  write(3);
  EXPECT_EQ(file.StoredImageBytes(), 3 * Area);
  std::vector<uint8_t> image(Area);
  for (const auto& [area, reads] :
       {std::pair{1, size_t{0}}, std::pair{3, size_t{0}}, std::pair{0, size_t{1}}}) {
    // Area 0 is the only one read back (last: what it reads is then known, in area 1's room).
    disk->ReadLog.clear();
    file.ReadStored(base + area * int64_t{Area}, image);
    EXPECT_EQ(disk->ReadLog.size(), reads) << "area " << area;
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [&](uint8_t b) { return b == 0x30 + area; }))
        << "area " << area;
  }
  EXPECT_LE(file.StoredImageBytes(), size_t{64 * 1024});
  // With nothing older than the last two flushes left, a new area finds no room and is not kept.
  file.FreeAllBuffers();
  write(0);
  file.FlushBuffers(false);
  write(1);
  write(2);
  write(3);
  EXPECT_EQ(file.StoredImageBytes(), 3 * Area);
  disk->ReadLog.clear();
  file.ReadStored(base + 3 * int64_t{Area}, image);
  EXPECT_EQ(disk->ReadLog.size(), 1u);
}

// An area read again counts as seen at its new flush: the room it needs is made from the areas
// last seen earlier, and later it goes with those seen when it was read.
TEST_F(BufferCache, StoredImagesReadAgainGiveWayWithTheirNewFlush) {
  MakeFile(8, 8);
  file.SetKeepStoredImages(true);
  constexpr size_t Area = 20 * 1024;
  const int64_t base = First + 8 * Size;
  const auto at = [&](int area) { return base + area * int64_t{Area}; };
  const auto write = [&](int area) {
    WriteFileArea(file, static_cast<uint64_t>(at(area)),
                  std::vector<uint8_t>(Area, static_cast<uint8_t>(0x30 + area)));
  };
  write(0);
  file.FlushBuffers(false);
  write(1);
  file.FlushBuffers(false);
  std::vector<uint8_t> part(16);
  ReadFileArea(file, static_cast<uint64_t>(at(0) + 100), part);  // area 0 seen again
  file.FlushBuffers(false);
  write(2);
  write(3);  // room: area 1 goes, not area 0
  file.FlushBuffers(false);
  file.FlushBuffers(false);
  write(1);  // room: area 0 goes (seen before areas 2 and 3)
  EXPECT_EQ(file.StoredImageBytes(), 3 * Area);
  std::vector<uint8_t> image(Area);
  for (const auto& [area, reads] :
       {std::pair{1, size_t{0}}, std::pair{2, size_t{0}}, std::pair{3, size_t{0}}, std::pair{0, size_t{1}}}) {
    disk->ReadLog.clear();
    file.ReadStored(at(area), image);
    EXPECT_EQ(disk->ReadLog.size(), reads) << "area " << area;
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [&](uint8_t b) { return b == 0x30 + area; }))
        << "area " << area;
  }
}

// A kind whose buffers hold fewer bytes than their place in the file: the rest of each place is
// written as zeros, whatever an earlier flush left in the write image.
TEST_F(BufferCache, BytesBeyondABuffersDataAreWrittenAsZeros) {
  class TShortBuffer : public TBuffer {
   public:
    explicit TShortBuffer(TBufferedFile& file) : TBuffer(file, Size - 5) {}
  };
  class TShortKind : public TFakeKind {
   public:
    using TFakeKind::TFakeKind;
    std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TShortBuffer>(*this); }
  };
  TShortKind shortFile{fs, owner};
  tvtest::TFakeSharedFile& f = fs.File("s.dat");
  f.Bytes.assign(First + 8 * Size, 0xEE);
  shortFile.SetName("s.dat");
  shortFile.Open();
  shortFile.Count = 8;
  shortFile.MaxCount = 8;
  shortFile.ResetCounters();
  for (const bool keep : {false, true}) {
    shortFile.SetKeepStoredImages(keep);
    for (const std::vector<int32_t>& run : {std::vector<int32_t>{1, 2, 3}, {5}, {2, 3}, {8}}) {
      for (int32_t n : run) {
        TBuffer* b = nullptr;
        ASSERT_TRUE(shortFile.GetBuffer(nullptr, 0, n, false, 0, b));
        b->LoadFrom(std::vector<uint8_t>(Size, static_cast<uint8_t>(0x40 + n)));
        shortFile.ReleaseBuffer(b);
      }
      shortFile.FlushBuffers(false);
      for (int32_t n : run) {
        const auto place = f.Bytes.begin() + First + (n - 1) * Size;
        EXPECT_EQ(place[Size - 6], 0x40 + n);
        EXPECT_TRUE(std::all_of(place + Size - 5, place + Size, [](uint8_t b) { return b == 0; }))
            << "buffer " << n << (keep ? " keeping images" : "");
      }
    }
  }
}

// A write that covers one known area exactly (a page of a flush, a header) makes the area hold the
// written bytes once it went through; a write that failed leaves the area unknown (the file is read).
TEST_F(BufferCache, AKnownAreaWrittenAgainExactlyHoldsWhatTheWriteLeft) {
  struct TCase {
    bool throughFlush;
    bool fails;
  };
  for (const TCase c : {TCase{true, false}, TCase{true, true}, TCase{false, false}, TCase{false, true}}) {
    SCOPED_TRACE(std::string(c.throughFlush ? "flush run" : "area write") + (c.fails ? ", failing" : ""));
    MakeFile(8, 8);
    file.SetKeepStoredImages(true);
    const int64_t at = c.throughFlush ? First + 2 * Size : 0;
    const size_t length = c.throughFlush ? Size : First;
    const auto write = [&](uint8_t value) {
      if (c.throughFlush) {
        Dirty(3, value);
        file.FlushBuffers(false);
      } else {
        WriteFileArea(file, static_cast<uint64_t>(at), std::vector<uint8_t>(length, value));
      }
    };
    write(0x51);
    ASSERT_EQ(file.StoredImageBytes(), length);
    disk->FailNextWrite = c.fails;
    try {
      write(0x62);
    } catch (const EDEZIVAEngineError&) {
      EXPECT_TRUE(c.fails);
    }
    disk->FailNextWrite = false;
    EXPECT_EQ(file.StoredImageBytes(), c.fails ? 0u : length);
    disk->ReadLog.clear();
    std::vector<uint8_t> image(length);
    file.ReadStored(at, image);
    EXPECT_EQ(disk->ReadLog.size(), c.fails ? 1u : 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), disk->Bytes.begin() + at));
    EXPECT_EQ(image[0], c.fails ? 0x51 : 0x62);
    file.Close();
  }
}

TEST_F(BufferCache, ReadingPartOfAKnownAreaKeepsAllOfItKnown) {
  MakeFile(8, 8);
  file.SetKeepStoredImages(true);
  std::vector<uint8_t> header(First, 0x41);
  WriteFileArea(file, 0, header);
  std::vector<uint8_t> counter(4);
  ReadFileArea(file, 0, counter);
  EXPECT_EQ(file.StoredImageBytes(), header.size());
  disk->ReadLog.clear();
  std::vector<uint8_t> image(header.size());
  file.ReadStored(0, image);
  EXPECT_TRUE(disk->ReadLog.empty());
  EXPECT_EQ(image, header);
}

// The cache remembers which of its oldest buffers it found dirty or pinned; buffers that become
// clean or unpinned there must be found again. The victim is always the oldest reusable buffer.
TEST_F(BufferCache, RecyclingAlwaysTakesTheOldestCleanUnpinnedBuffer) {
  MakeFile(30, 6);
  std::mt19937 rng(11);
  std::vector<TBuffer*> held;
  for (int step = 0; step < 4000; ++step) {
    const int op = static_cast<int>(rng() % 6);
    const int32_t n = static_cast<int32_t>(rng() % 30) + 1;
    if (op == 0 && !held.empty()) {
      file.ReleaseBuffer(held.back());
      held.pop_back();
    } else if (op == 1) {
      if (TBuffer* b = file.Cached(n)) b->SetDirty(false);
    } else if (op == 2) {
      file.FlushBuffers(true);
    } else {
      int32_t victim = 0;
      if (file.Cached(n) == nullptr && file.CachedCount() >= file.Capacity())
        for (int32_t c : file.ChainNumbers())
          if (!file.Cached(c)->GetDirty() && !file.Cached(c)->IsPinned()) {
            victim = c;
            break;
          }
      TBuffer* b = nullptr;
      ASSERT_TRUE(file.GetBuffer(nullptr, 0, n, false, 0, b));
      if (victim != 0) {
        ASSERT_EQ(file.Cached(victim), nullptr) << "step " << step;
      }
      if (op == 3) b->LoadFrom(std::vector<uint8_t>(Size, 1));
      if (op == 4 && held.size() < 3)
        held.push_back(b);
      else
        file.ReleaseBuffer(b);
    }
  }
  for (TBuffer* b : held) file.ReleaseBuffer(b);
}

// The table behind the cache, against a model: inserts, removals of present and absent buffers
// and lookups over a small range of numbers, so that probe runs collide, wrap and close up.
TEST_F(BufferCache, BufferTableMatchesAModel) {
  TBufferTable table;
  std::map<int32_t, TBuffer*> model;
  std::mt19937 rng(5);
  for (int step = 0; step < 20000; ++step) {
    const int32_t n = static_cast<int32_t>(rng() % 200) + 1;
    if (rng() % 3 != 0) {
      auto buffer = std::make_unique<TBuffer>(file);
      buffer->SetNumber(n);
      TBuffer* raw = buffer.get();
      const bool inserted = table.Insert(buffer);
      ASSERT_EQ(inserted, model.count(n) == 0) << "step " << step;
      ASSERT_EQ(buffer == nullptr, inserted);
      if (inserted) model[n] = raw;
    } else if (model.count(n) != 0) {
      TBuffer other(file);
      other.SetNumber(n);
      ASSERT_EQ(table.Remove(other), nullptr) << "only the buffer itself is removed";
      ASSERT_EQ(table.Remove(*model[n]).get(), model[n]);
      model.erase(n);
    }
    if (step % 5000 == 4999) table.Fit();
    ASSERT_EQ(table.Size(), model.size());
    for (int32_t probe = 1; probe <= 200; probe += 7) {
      const auto found = model.find(probe);
      ASSERT_EQ(table.Find(probe), found == model.end() ? nullptr : found->second) << "step " << step;
    }
  }
}

// A buffer kind that decodes its image in place (as an encrypted table does): the file holds every
// byte XOR 0x5A.
class TXorBuffer : public TBuffer {
 public:
  using TBuffer::TBuffer;
  void ReadFrom(std::span<uint8_t> image) override {
    for (size_t i = 0; i < static_cast<size_t>(Size); ++i) image[i] ^= 0x5A;
    TBuffer::ReadFrom(image);
  }
  void WriteTo(std::span<uint8_t> image) override {
    TBuffer::WriteTo(image);
    for (size_t i = 0; i < static_cast<size_t>(Size); ++i) image[i] ^= 0x5A;
  }
};

// The fake kind with encoded buffers, and with a store of `PerBlock` buffers a block when set.
class TStoreKind : public TFakeKind {
 public:
  using TFakeKind::TFakeKind;
  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TXorBuffer>(*this); }
  TStoreLimits StoreLimits() override { return {PerBlock, Memory, 1000}; }
  int32_t PerBlock = 0;
  size_t Memory = 0;
};

class BlockStore : public ::testing::Test {
 protected:
  // Both files hold `records` buffers, buffer n encoded from the byte n.
  void MakeFiles(int32_t records, int32_t capacity) {
    for (auto [kind, name] : {std::pair{&plain, "p.dat"}, std::pair{&stored, "s.dat"}}) {
      tvtest::TFakeSharedFile& f = fs.File(name);
      f.Bytes.assign(First, 0xEE);
      for (int32_t n = 1; n <= records; ++n)
        f.Bytes.insert(f.Bytes.end(), Size, static_cast<uint8_t>(n ^ 0x5A));
      f.ReadLog.clear();
      f.WriteLog.clear();
      kind->SetName(name);
      kind->Open();
      kind->Count = records;
      kind->MaxCount = capacity;
      kind->ResetCounters();
    }
    plainDisk = &fs.File("p.dat");
    storedDisk = &fs.File("s.dat");
  }
  static uint8_t Fetch(TStoreKind& file, int32_t n, bool readAhead = false, int32_t direction = 0) {
    TBuffer* b = nullptr;
    EXPECT_TRUE(file.GetBuffer(nullptr, 0, n, readAhead, direction, b));
    EXPECT_EQ(b->GetNumber(), n);
    const uint8_t first = b->Data()[0];
    file.ReleaseBuffer(b);
    return first;
  }
  size_t ObjectBytes() const { return Size + sizeof(TBuffer); }

  TFakeFileSystem fs;
  TFakeCacheOwner owner;
  TStoreKind plain{fs, owner}, stored{fs, owner};
  tvtest::TFakeSharedFile* plainDisk = nullptr;
  tvtest::TFakeSharedFile* storedDisk = nullptr;
};

TEST_F(BlockStore, AMissReadsItsBlockInOneCallAndBuffersCostTheirBytes) {
  stored.PerBlock = 8;
  const size_t blockBytes = 8 * Size + TBlockStore::BlockOverhead;
  stored.Memory = 4 * ObjectBytes() + 6 * blockBytes;
  MakeFiles(60, 4);
  storedDisk->ReadLog.clear();
  EXPECT_EQ(Fetch(stored, 11), 11);
  // Buffers 9..16 in one read; the others of the block then come without reading.
  EXPECT_EQ(storedDisk->ReadLog, (std::vector<std::pair<int64_t, int64_t>>{{First + 8 * Size, 8 * Size}}));
  for (int32_t n = 9; n <= 16; ++n) EXPECT_EQ(Fetch(stored, n), n);
  EXPECT_EQ(storedDisk->ReadLog.size(), 1u);
  // The last block ends with the file.
  EXPECT_EQ(Fetch(stored, 58), 58);
  EXPECT_EQ(storedDisk->ReadLog.back(), (std::pair<int64_t, int64_t>{First + 56 * Size, 4 * Size}));
  for (int32_t n = 1; n <= 60; n += 8) Fetch(stored, n);
  // Within the memory of four buffer objects and six blocks, far more buffers than objects.
  EXPECT_LE(stored.CachedCount() * ObjectBytes() + stored.Store().Bytes(), stored.Memory);
  EXPECT_EQ(stored.Store().BufferCount(), 6u * 8u - 4u);
  storedDisk->ReadLog.clear();
  for (int32_t n = 17; n <= 60; ++n) Fetch(stored, n);
  EXPECT_TRUE(storedDisk->ReadLog.empty()) << "the newest six blocks stay";
  Fetch(stored, 5);
  EXPECT_EQ(storedDisk->ReadLog.size(), 1u);
  // A change elsewhere drops the cache: the next fetch reads the file again.
  storedDisk->Bytes[First + 29 * Size] = 0x77 ^ 0x5A;
  stored.FreeAllBuffers();
  EXPECT_EQ(stored.Store().BufferCount(), 0u);
  EXPECT_EQ(Fetch(stored, 30), 0x77);
}

// Inside a transaction the cache grows past its memory with dirty buffers, which are never given
// up before the commit: the store still keeps the blocks it reads, so that the records read between
// the changes (an UPDATE's next rows) come from the block of the first of them, not one read each.
TEST_F(BlockStore, DirtyBuffersOfATransactionLeaveTheStoreItsBlocks) {
  stored.PerBlock = 8;
  const size_t blockBytes = 8 * Size + TBlockStore::BlockOverhead;
  stored.Memory = 4 * ObjectBytes() + 6 * blockBytes;
  MakeFiles(200, 4);
  owner.Transaction = true;
  // Far more dirty buffers than the cache's memory holds.
  for (int32_t n = 101; n <= 140; ++n) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(stored.GetBuffer(nullptr, 0, n, false, 0, b));
    b->LoadFrom(std::vector<uint8_t>(Size, uint8_t(n + 1)));
    stored.ReleaseBuffer(b);
  }
  ASSERT_GT(stored.CachedCount() * ObjectBytes(), stored.Memory);
  storedDisk->ReadLog.clear();
  for (int32_t n = 9; n <= 16; ++n) EXPECT_EQ(Fetch(stored, n), n);
  EXPECT_EQ(storedDisk->ReadLog.size(), 1u);
  for (int32_t n = 101; n <= 140; ++n) EXPECT_EQ(Fetch(stored, n), uint8_t(n + 1));
  // The commit's flush and trim: within the memory again.
  owner.Transaction = false;
  stored.FlushBuffers(false);
  stored.TrimCache();
  EXPECT_LE(stored.CachedCount() * ObjectBytes() + stored.Store().Bytes(), stored.Memory);
  EXPECT_EQ(Fetch(stored, 12), 12);
}

// A commit's before-images come from the store's blocks where it holds them, byte for byte and cut
// anywhere, and what it does not hold is read in one call per gap.
TEST_F(BlockStore, BeforeImagesComeFromTheStoresBlocksByteForByte) {
  stored.PerBlock = 4;
  stored.Memory = 4 * ObjectBytes() + 4 * (4 * Size + TBlockStore::BlockOverhead);
  MakeFiles(20, 4);
  for (size_t i = 0; i < storedDisk->Bytes.size(); ++i)
    storedDisk->Bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  Fetch(stored, 6);   // buffers 5..8
  Fetch(stored, 14);  // buffers 13..16
  const struct {
    int64_t At, Length;
    size_t Reads;
  } cases[] = {
      {First + 5 * Size + 3, Size, 0},       // across two held buffers
      {First + 4 * Size, 4 * Size, 0},       // a whole held block
      {First + 7 * Size + 1, 2 * Size, 1},   // from held buffer 8 into 9 and 10
      {First + 2 * Size, 12 * Size + 5, 2},  // 3..4 read, 5..8 held, 9..12 read, 13..15 held
      {0, First + Size, 1},                  // the header and buffer 1
  };
  for (const auto& c : cases) {
    storedDisk->ReadLog.clear();
    std::vector<uint8_t> bytes(static_cast<size_t>(c.Length));
    stored.ReadStored(c.At, bytes);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), storedDisk->Bytes.begin() + c.At)) << "at " << c.At;
    EXPECT_EQ(storedDisk->ReadLog.size(), c.Reads) << "at " << c.At;
  }
}

// A shared file's reads of blocks the store takes in whole are not copied aside again for the
// journal: the store answers for them. A read the store has no room for is remembered instead.
TEST_F(BlockStore, BlocksTheStoreKeepsAreNotCopiedAsideAndStillNeedNoReadBack) {
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "room in the store" : "no room");
    stored.Close();
    stored.PerBlock = 4;
    stored.Memory = room ? 4 * ObjectBytes() + 4 * (4 * Size + TBlockStore::BlockOverhead) : 0;
    MakeFiles(18, 4);
    stored.SetKeepStoredImages(true);
    Fetch(stored, 6);  // buffers 5..8
    EXPECT_EQ(stored.ReadBlockAhead(10), room);
    Fetch(stored, 17);  // 17 and 18, where the file ends
    EXPECT_EQ(stored.StoredImageBytes(), room ? 0u : 6 * Size);
    for (const auto& [at, length] :
         {std::pair{First + 4 * Size + 1, 4 * Size - 2}, std::pair{First + 16 * Size, 2 * Size}}) {
      storedDisk->ReadLog.clear();
      std::vector<uint8_t> bytes(static_cast<size_t>(length));
      stored.ReadStored(at, bytes);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), storedDisk->Bytes.begin() + at)) << "at " << at;
      EXPECT_TRUE(storedDisk->ReadLog.empty()) << "at " << at;
    }
    stored.SetKeepStoredImages(false);
  }
}

// The store changes only how buffers are read: whatever reads (also of blocks ahead of their use),
// changes, flushes (failed ones too), transactions, appends past the file's end, trims and changes
// made beside the cache do, a file
// with a store hands out the same contents as one without and writes exactly the same runs.
TEST_F(BlockStore, WritesAndContentsMatchAFileWithoutAStore) {
  for (const auto& [capacity, perBlock, blocks] :
       {std::tuple{5, 4, 3}, std::tuple{40, 4, 6}, std::tuple{40, 7, 1}, std::tuple{3, 16, 0}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", block " << perBlock);
    plain.Close();
    stored.Close();
    stored.PerBlock = perBlock;
    stored.Memory = size_t(capacity) * ObjectBytes() + size_t(blocks) * (size_t(perBlock) * Size + 64);
    MakeFiles(50, capacity);
    plain.SetExclusive(true);
    stored.SetExclusive(true);
    owner.Written = true;
    owner.Transaction = false;
    std::map<int32_t, uint8_t> model;
    for (int32_t n = 1; n <= 50; ++n) model[n] = static_cast<uint8_t>(n);
    std::mt19937 rng(static_cast<uint32_t>(capacity * 100 + perBlock));
    std::mt19937 areas(static_cast<uint32_t>(perBlock));
    int spared = 0;
    for (int step = 0; step < 3000; ++step) {
      if (step % 5 == 0) {
        // A before-image as a commit's journal reads it: the file's bytes, from the store's blocks
        // where it holds them (headers and buffers alike, cut anywhere).
        const int64_t size = static_cast<int64_t>(storedDisk->Bytes.size());
        const int64_t at = static_cast<int64_t>(areas() % static_cast<uint32_t>(size));
        std::vector<uint8_t> bytes(
            static_cast<size_t>(areas() % static_cast<uint32_t>(std::min<int64_t>(size - at, 5 * Size))) + 1);
        const size_t reads = storedDisk->ReadLog.size();
        for (auto [file, disk] : {std::pair{&plain, plainDisk}, std::pair{&stored, storedDisk}}) {
          std::fill(bytes.begin(), bytes.end(), uint8_t{0});
          file->ReadStored(at, bytes);
          ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), disk->Bytes.begin() + at))
              << "step " << step << " at " << at << " length " << bytes.size();
        }
        if (storedDisk->ReadLog.size() == reads) ++spared;
      }
      const int op = static_cast<int>(rng() % 12);
      const int32_t n = static_cast<int32_t>(rng() % (plain.Count + 1)) + 1;
      if (op < 6) {
        const int32_t readAhead = static_cast<int32_t>(rng() % 5) + 1;
        const int32_t direction = static_cast<int32_t>(rng() % 3) - 1;
        const uint8_t value = op % 2 ? static_cast<uint8_t>(rng()) : 0;
        for (TStoreKind* file : {&plain, &stored}) {
          file->ReadAhead = readAhead;
          TBuffer* b = nullptr;
          ASSERT_TRUE(file->GetBuffer(nullptr, 0, n, true, direction, b));
          ASSERT_EQ(b->Data()[0], model.count(n) ? model[n] : 0)
              << "step " << step << " buffer " << n << (file == &stored ? " stored" : " plain");
          if (op % 2 || !model.count(n)) b->LoadFrom(std::vector<uint8_t>(Size, value));
          file->ReleaseBuffer(b);
        }
        if (op % 2 || !model.count(n)) model[n] = value;
      } else if (op == 6) {
        const bool fail = rng() % 6 == 0;
        const bool partial = rng() % 2 == 0;
        for (auto [file, disk] : {std::pair{&plain, plainDisk}, std::pair{&stored, storedDisk}}) {
          disk->FailNextWrite = fail;
          try {
            file->FlushBuffers(partial);
          } catch (const EDEZIVAEngineError&) {
          }
          disk->FailNextWrite = false;
        }
      } else if (op == 7) {
        owner.Transaction = !owner.Transaction;
        // A transaction ends with its commit's (or rollback's) trim of the caches.
        if (!owner.Transaction)
          for (TStoreKind* file : {&plain, &stored}) file->TrimCache();
      } else if (op == 8 && n <= plain.Count && !plain.HasDirtyBuffers()) {
        // Another writer changed the file: both caches are dropped.
        const uint8_t value = static_cast<uint8_t>(rng());
        for (auto* disk : {plainDisk, storedDisk})
          std::fill_n(disk->Bytes.begin() + First + (n - 1) * Size, Size, static_cast<uint8_t>(value ^ 0x5A));
        plain.FreeAllBuffers();
        stored.FreeAllBuffers();
        model[n] = value;
      } else if (op == 9) {
        const int32_t limit = static_cast<int32_t>(rng() % 8) + 1;
        for (TStoreKind* file : {&plain, &stored}) {
          file->MaxCount = limit;
          file->TrimCache();
          file->MaxCount = capacity;
        }
      } else if (op == 10 && step % 40 == 0 && !plain.HasDirtyBuffers()) {
        // A cut to 30 buffers, as a rollback of appends leaves the file.
        for (TStoreKind* file : {&plain, &stored}) {
          TruncateFile(*file, static_cast<uint64_t>(First + 30 * Size));
          file->FreeAllBuffers();
          file->Count = std::min(file->Count, 30);
        }
        for (auto it = model.begin(); it != model.end();)
          it = it->first > 30 ? model.erase(it) : std::next(it);
      } else if (op == 11) {
        // A block read ahead of its use (a file without a store reads nothing).
        EXPECT_FALSE(plain.ReadBlockAhead(n));
        stored.ReadBlockAhead(n);
      }
      ASSERT_EQ(plainDisk->WriteLog, storedDisk->WriteLog) << "step " << step;
      // Inside a transaction the buffer objects take a quarter of the memory from the store at most.
      const size_t objects = stored.CachedCount() * ObjectBytes();
      if (owner.Transaction)
        ASSERT_LE(stored.Store().Bytes() + std::min(objects, stored.Memory / 4), stored.Memory)
            << "step " << step;
      else
        ASSERT_LE(stored.Store().Bytes() + objects, std::max(stored.Memory, objects)) << "step " << step;
    }
    owner.Transaction = false;
    plain.FlushBuffers(false);
    stored.FlushBuffers(false);
    EXPECT_EQ(plainDisk->Bytes, storedDisk->Bytes);
    // Reads the store spared.
    if (blocks > 0) {
      EXPECT_LT(storedDisk->ReadLog.size(), plainDisk->ReadLog.size());
      EXPECT_GT(spared, 0);
    }
    for (const auto& [n, v] : model) EXPECT_EQ(Fetch(stored, n), v) << n;
  }
}

// A walk that says where its next records lie, reading ReadAhead consecutive buffers a step.
class TWalkCursor : public ICacheCursor {
 public:
  bool TableChanged() override { return false; }
  int32_t ReadAheadCount(int32_t, int32_t) override { return 1; }
  int32_t BlobReadAheadCount(int32_t, int32_t) override { return 1; }
  bool NextReadsElsewhere(int32_t, int32_t, int32_t, int32_t) override { return Elsewhere; }
  bool Elsewhere = true;
};

// A walk whose next records lie in other blocks of a file larger than the store reads a miss's run
// alone, which serves its next steps until what the cache holds changes; a walk that comes back to
// the block, or a file that the store holds whole, reads the block as before, unless the store has
// no room for it.
TEST_F(BlockStore, AScatteredWalkReadsItsRunAloneWhileTheCacheStands) {
  const size_t blockBytes = 8 * Size + TBlockStore::BlockOverhead;
  const auto peek = [&](TWalkCursor& walk, int32_t n) -> int {
    const uint8_t* bytes = nullptr;
    bool fromObject = false;
    EXPECT_EQ(stored.PeekBuffer(&walk, n, true, 1, bytes, fromObject), TBufferedFile::TPeek::Found) << n;
    if (bytes == nullptr) return -1;
    return fromObject ? bytes[0] : bytes[0] ^ 0x5A;
  };
  using TReads = std::vector<std::pair<int64_t, int64_t>>;
  stored.PerBlock = 8;
  stored.Memory = 4 * ObjectBytes() + 2 * blockBytes;
  MakeFiles(60, 4);
  stored.ReadAhead = 2;
  TWalkCursor walk;
  storedDisk->ReadLog.clear();
  EXPECT_EQ(peek(walk, 11), 11);
  EXPECT_EQ(peek(walk, 12), 12);
  EXPECT_EQ(storedDisk->ReadLog, (TReads{{First + 10 * Size, 2 * Size}}));
  EXPECT_EQ(stored.Store().BufferCount(), 0u);
  // Buffer 12 changed through the cache, written and given up: the walk sees the new bytes.
  TBuffer* b = nullptr;
  ASSERT_TRUE(stored.GetBuffer(nullptr, 0, 12, false, 0, b));
  b->LoadFrom(std::vector<uint8_t>(Size, uint8_t(0x33)));
  stored.ReleaseBuffer(b);
  stored.FlushBuffers(false);
  for (int32_t n = 40; n <= 48; ++n) Fetch(stored, n);
  ASSERT_EQ(stored.Cached(12), nullptr);
  EXPECT_EQ(peek(walk, 12), 0x33);
  // A walk that comes back to the block reads it whole.
  walk.Elsewhere = false;
  storedDisk->ReadLog.clear();
  EXPECT_EQ(peek(walk, 21), 21);
  EXPECT_EQ(storedDisk->ReadLog, (TReads{{First + 16 * Size, 8 * Size}}));
  // So does a walk of a file that the store holds whole.
  stored.Close();
  stored.Memory = 4 * ObjectBytes() + 8 * blockBytes;
  MakeFiles(60, 4);
  stored.ReadAhead = 2;
  walk.Elsewhere = true;
  storedDisk->ReadLog.clear();
  EXPECT_EQ(peek(walk, 11), 11);
  EXPECT_EQ(storedDisk->ReadLog, (TReads{{First + 8 * Size, 8 * Size}}));
  // A store without room even for one block: a walk's run is read alone as well, and a block read
  // ahead is refused for want of room.
  stored.Close();
  stored.Memory = 0;
  MakeFiles(60, 4);
  stored.ReadAhead = 3;
  walk.Elsewhere = false;
  storedDisk->ReadLog.clear();
  EXPECT_EQ(peek(walk, 21), 21);
  EXPECT_EQ(peek(walk, 23), 23);
  EXPECT_EQ(storedDisk->ReadLog, (TReads{{First + 20 * Size, 3 * Size}}));
  bool noRoom = false;
  EXPECT_FALSE(stored.ReadBlockAhead(40, &noRoom));
  EXPECT_TRUE(noRoom);
  EXPECT_FALSE(stored.ReadBlockAhead(22, &noRoom)) << "held in the run";
  EXPECT_FALSE(noRoom);
}

}  // namespace
}  // namespace deziva
