/*
 * Exercises the engine's buffer compression and its compressed copies over two kinds of stream,
 * one in memory and one on a real file. Above level 0 a copy is a 16-byte marker, a level byte and
 * length-prefixed blocks, one per piece of the source; a level-0 copy is the plain bytes. The
 * tests write copies, read them back whole or as stretches of known size, and damage them to check
 * the error codes. Stream positions matter: WriteCompressedData appends at the target's position
 * and stretch readers continue from the copy's, while CopyFromCompressedData starts over by
 * itself.
 */
#include "engine/storage/compression.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>

#include "engine/storage/digest.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "tests/storage/test_helpers.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::ErrorCodeFrom;

// A stream over a byte vector; WriteLimit makes writes past that many bytes fail short.
class TMemoryStream : public TCopyStream {
 public:
  explicit TMemoryStream(std::vector<uint8_t> bytes = {}, std::string name = "memory")
      : Bytes(std::move(bytes)), FName(std::move(name)) {}
  std::string Name() const override { return FName; }
  size_t Read(void* buffer, size_t count) override {
    // The comparison comes first because Seek accepts positions past the end, where the unsigned
    // subtraction would wrap around. There the read returns 0, as at the end of a file.
    size_t n = FPosition < Bytes.size() ? std::min(count, Bytes.size() - FPosition) : 0;
    if (n > 0) std::memcpy(buffer, Bytes.data() + FPosition, n);
    FPosition += n;
    return n;
  }
  size_t Write(const void* buffer, size_t count) override {
    // The limit is an offset in the stream, not a count per call. With WriteLimit 1000 and the
    // position at 900, a write of 200 stores 100 bytes and returns 100; the next one returns 0.
    size_t n = std::min(count, WriteLimit > FPosition ? WriteLimit - FPosition : 0);
    // The vector only grows here, so overwriting a longer stream leaves its old tail in place
    // until Truncate is called. The round-trip tests rely on this to notice a missing truncation.
    if (Bytes.size() < FPosition + n) Bytes.resize(FPosition + n);
    if (n > 0) std::memcpy(Bytes.data() + FPosition, buffer, n);
    FPosition += n;
    return n;
  }
  int64_t Position() const override { return int64_t(FPosition); }
  void Seek(int64_t position) override { FPosition = size_t(position); }
  int64_t Size() const override { return int64_t(Bytes.size()); }
  void Truncate(int64_t size) override { Bytes.resize(size_t(size)); }

  std::vector<uint8_t> Bytes;
  size_t WriteLimit = SIZE_MAX;

 private:
  std::string FName;
  size_t FPosition = 0;
};

// A stream over a real file through POSIX calls.
class TPosixStream : public TCopyStream {
 public:
  // There is no O_TRUNC, so opening an existing file keeps its contents. RealFilesRoundTrip needs
  // that when it opens the finished copy a second time.
  explicit TPosixStream(const std::string& path)
      : FPath(path), FFd(::open(path.c_str(), O_RDWR | O_CREAT, 0600)) {
    EXPECT_GE(FFd, 0) << path;
  }
  ~TPosixStream() override { ::close(FFd); }
  std::string Name() const override { return FPath; }
  size_t Read(void* buffer, size_t count) override {
    ssize_t n = ::read(FFd, buffer, count);
    // End of file and a failed call both become 0, since the size_t result has no room for -1.
    return n > 0 ? size_t(n) : 0;
  }
  size_t Write(const void* buffer, size_t count) override {
    ssize_t n = ::write(FFd, buffer, count);
    return n > 0 ? size_t(n) : 0;
  }
  int64_t Position() const override { return ::lseek(FFd, 0, SEEK_CUR); }
  void Seek(int64_t position) override { ::lseek(FFd, position, SEEK_SET); }
  int64_t Size() const override {
    struct stat st;
    ::fstat(FFd, &st);
    return st.st_size;
  }
  void Truncate(int64_t size) override { EXPECT_EQ(::ftruncate(FFd, size), 0); }

 private:
  std::string FPath;
  int FFd;
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

// Text-like bytes that compress well.
std::vector<uint8_t> TextBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  // The 17-character phrase repeats, and each run of 4096 bytes shifts all characters by 0, 1 or
  // 2, so the data is repetitive without being the same in every piece.
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t("tenant rent paid "[i % 17] + (i / 4096) % 3);
  return bytes;
}

// Reads a block's four-byte length prefix in the machine's byte order. The caller must make sure
// that offset + 4 lies within the vector.
int32_t LengthAt(const std::vector<uint8_t>& bytes, size_t offset) {
  int32_t length;
  std::memcpy(&length, bytes.data() + offset, 4);
  return length;
}

TEST(ZlibBufferTest, RoundTripsAndRefusesDamagedStreams) {
  for (size_t n : {0, 1, 255, 256, 70000}) {
    for (const auto& data : {RandomBytes(n), TextBytes(n)}) {
      std::vector<uint8_t> packed = ZCompressBuffer(data, 6);
      EXPECT_EQ(ZDecompressBuffer(packed), data) << n;
    }
  }
  std::vector<uint8_t> packed = ZCompressBuffer(TextBytes(5000), 9);
  std::vector<uint8_t> truncated(packed.begin(), packed.end() - 5);
  std::vector<uint8_t> garbled = packed;
  garbled[garbled.size() / 2] ^= 0x55;
  // An empty input counts as damaged too. That does not clash with n = 0 above, where the
  // compressed form of no data is handed back, not an empty buffer.
  for (const auto& bad : {truncated, garbled, RandomBytes(100), std::vector<uint8_t>{}}) {
    try {
      ZDecompressBuffer(bad);
      ADD_FAILURE() << "accepted " << bad.size() << " damaged bytes";
    } catch (const std::runtime_error& e) {
      // rfind with start position 0 can match only at the beginning, so this tests for the prefix
      // and leaves the rest of the message open.
      EXPECT_EQ(std::string(e.what()).rfind("Decompression error: ", 0), 0u) << e.what();
    }
  }
  // A stream that decodes to more than the bound is refused however it compresses.
  std::vector<uint8_t> bomb = ZCompressBuffer(std::vector<uint8_t>(1 << 20, 0), 9);
  EXPECT_THROW(ZDecompressBuffer(bomb, 65528), std::runtime_error);
  // The bound is inclusive: exactly 1,048,576 decoded bytes pass under a bound of the same size.
  EXPECT_EQ(ZDecompressBuffer(bomb, 1 << 20).size(), size_t(1) << 20);
  EXPECT_THROW(ZCompressBuffer(TextBytes(10), 42), std::runtime_error);
}

TEST(CompressedCopyTest, MarkerIsTheDigestOfItsName) {
  EXPECT_EQ(MD5String("DEZIVA_COMP"), CompressedCopyMarker);
}

TEST(CompressedCopyTest, CopiesRoundTripAtEveryLevelAndPieceBoundary) {
  TEngineHooks hooks;
  for (int32_t level : {0, 1, 6, 9}) {
    // The sizes straddle the piece size because the last piece may be missing, full or a single
    // byte, and each of these takes a different path through the block loop.
    for (size_t n :
         {size_t(0), size_t(1), CompressedCopyPieceSize, CompressedCopyPieceSize + 1, size_t(200000)}) {
      TMemoryStream source(n % 2 ? RandomBytes(n) : TextBytes(n)), copy;
      WriteCompressedData(hooks, source, copy, level);
      if (level == 0) {
        // Level 0 adds no marker, level byte or lengths, so the copy must be identical to its
        // source.
        EXPECT_EQ(copy.Bytes, source.Bytes);
      }
      // The target held more bytes before: none of them may survive.
      TMemoryStream restored(RandomBytes(n + 1000));
      // The copy's position is still at its end from the writing. No Seek is needed, as the
      // whole-file reader has to begin at the start on its own.
      CopyFromCompressedData(hooks, copy, restored);
      EXPECT_EQ(restored.Bytes, source.Bytes) << "level " << level << ", " << n << " bytes";
    }
  }
}

TEST(CompressedCopyTest, LayoutOfEmptyAndOneAndTwoBlockCopies) {
  TEngineHooks hooks;
  TMemoryStream empty, emptyCopy;
  WriteCompressedData(hooks, empty, emptyCopy, 5);
  // 16 bytes of marker and one level byte; an empty source gets no block at all, not even one of
  // length zero.
  ASSERT_EQ(emptyCopy.Bytes.size(), 17u);
  EXPECT_TRUE(std::equal(CompressedCopyMarker.begin(), CompressedCopyMarker.end(), emptyCopy.Bytes.begin()));
  EXPECT_EQ(emptyCopy.Bytes[16], 5);

  TMemoryStream one(TextBytes(CompressedCopyPieceSize)), oneCopy;
  WriteCompressedData(hooks, one, oneCopy, 1);
  // A source of exactly one piece must end after its first block, without an empty second one.
  EXPECT_EQ(oneCopy.Bytes.size(), 17u + 4 + size_t(LengthAt(oneCopy.Bytes, 17)));

  TMemoryStream two(TextBytes(CompressedCopyPieceSize + 1)), twoCopy;
  WriteCompressedData(hooks, two, twoCopy, 1);
  // The second length prefix follows the header, the first prefix and the first block. A first
  // block of 300 bytes, for instance, would put it at 17 + 4 + 300 = 321.
  size_t second = 17 + 4 + size_t(LengthAt(twoCopy.Bytes, 17));
  int32_t secondLength = LengthAt(twoCopy.Bytes, second);
  EXPECT_EQ(twoCopy.Bytes.size(), second + 4 + size_t(secondLength));
  EXPECT_EQ(ZDecompressBuffer(std::span(twoCopy.Bytes).subspan(second + 4)).size(), 1u);
}

struct TProgressLog {
  std::vector<int32_t> Percents;
  std::string FileName;
};

// The user pointer must be the address of a TProgressLog that lives until the copy call returns.
// Only the last file name is kept, while each percentage is appended.
void LogProgress(void* user, const std::string& fileName, int32_t percent) {
  auto& log = *static_cast<TProgressLog*>(user);
  log.Percents.push_back(percent);
  log.FileName = fileName;
}

void ExpectSteppedProgress(const TProgressLog& log, const std::string& fileName) {
  ASSERT_GE(log.Percents.size(), 3u);
  EXPECT_EQ(log.Percents.front(), 0);
  EXPECT_EQ(log.Percents.back(), 100);
  // The last report is left out of the step rule, because the closing 100 may follow a smaller
  // step: 0, 14, 29, 95, 100 would pass although 95 to 100 is only 5.
  for (size_t i = 1; i + 1 < log.Percents.size(); ++i) EXPECT_GE(log.Percents[i], log.Percents[i - 1] + 10);
  EXPECT_GT(log.Percents.back(), log.Percents[log.Percents.size() - 2]);
  EXPECT_EQ(log.FileName, fileName);
}

TEST(CompressedCopyTest, ProgressStartsAtZeroStepsAndEndsAtHundred) {
  TEngineHooks hooks;
  for (int32_t level : {0, 6}) {
    // Each full piece is just under 5 percent of this source, so reporting after every piece would
    // break the 10-point step that the log is checked for.
    TMemoryStream source(RandomBytes(20 * CompressedCopyPieceSize + 5), "table.dat"), copy({}, "copy.bak");
    TProgressLog writeLog, readLog, copyLog;
    WriteCompressedData(hooks, source, copy, level, {LogProgress, &writeLog, 10});
    // Writing reports the source's name, whereas both ways of reading back report the target's.
    ExpectSteppedProgress(writeLog, "table.dat");

    TMemoryStream restored({}, "restored.dat");
    // ReadCompressedData begins wherever the stream stands, since a stretch may lie in the middle
    // of a backup, so the copy has to be rewound first.
    copy.Seek(0);
    ReadCompressedData(hooks, copy, restored, source.Size(), {LogProgress, &readLog, 10});
    ExpectSteppedProgress(readLog, "restored.dat");
    CopyFromCompressedData(hooks, copy, restored, {LogProgress, &copyLog, 10});
    ExpectSteppedProgress(copyLog, "restored.dat");
    EXPECT_EQ(restored.Bytes, source.Bytes);
  }
}

// Several files back to back, as a backup holds them: each stretch reads or skips exactly.
TEST(CompressedCopyTest, StretchesBackToBackReadAndSkipExactly) {
  TEngineHooks hooks;
  const std::vector<uint8_t> first = RandomBytes(100000, 1), second = TextBytes(70000),
                             third = TextBytes(100);
  struct {
    std::vector<uint8_t> Data;
    // The empty level-6 stretch still occupies 17 bytes that must be consumed, while the empty
    // level-0 stretch occupies none, so a reader must not touch the third stretch's text that
    // follows directly.
    int32_t Level;
  } stretches[] = {{first, 0}, {{}, 6}, {second, 6}, {{}, 0}, {third, 0}};
  TMemoryStream backup;
  for (const auto& s : stretches) {
    TMemoryStream source(s.Data);
    WriteCompressedData(hooks, source, backup, s.Level);
  }
  // Each round skips the first stretches and reads the others: with skipped = 2, stretches 0 and 1
  // are passed over and 2 to 4 are restored. One byte too many or too few would spoil the next
  // stretch or the final position.
  for (size_t skipped = 0; skipped <= std::size(stretches); ++skipped) {
    backup.Seek(0);
    for (size_t i = 0; i < std::size(stretches); ++i) {
      // The size given to both calls is that of the original data, not the bytes taken up in the
      // backup.
      int64_t size = int64_t(stretches[i].Data.size());
      if (i < skipped) {
        SkipCompressedData(hooks, backup, size);
      } else {
        TMemoryStream restored(RandomBytes(10));
        ReadCompressedData(hooks, backup, restored, size);
        EXPECT_EQ(restored.Bytes, stretches[i].Data) << "stretch " << i << " after skipping " << skipped;
      }
    }
    EXPECT_EQ(backup.Position(), backup.Size());
  }
}

TEST(CompressedCopyTest, RealFilesRoundTrip) {
  tvtest::TTempDir dir;
  TEngineHooks hooks;
  const std::vector<uint8_t> data = TextBytes(3 * CompressedCopyPieceSize + 17);
  {
    TPosixStream source(dir.File("table.dat"));
    // This leaves the source positioned at its end, so the round trip also depends on
    // WriteCompressedData reading the source from the start.
    ASSERT_EQ(source.Write(data.data(), data.size()), data.size());
    TPosixStream copy(dir.File("table.dbk"));
    WriteCompressedData(hooks, source, copy, 6);
    EXPECT_LT(copy.Size(), int64_t(data.size()));
  }
  TPosixStream copy(dir.File("table.dbk")), restored(dir.File("restored.dat"));
  CopyFromCompressedData(hooks, copy, restored);
  std::vector<uint8_t> back(size_t(restored.Size()));
  // The position is at the end after the copy was restored, and a read from there would return 0.
  restored.Seek(0);
  ASSERT_EQ(restored.Read(back.data(), back.size()), back.size());
  EXPECT_EQ(back, data);
}

// Damaged copies: each change to a good two-block copy is refused with the given code, both by the
// whole-file reader and by the stretch reader.
TEST(CompressedCopyTest, DamagedCopiesAreRefused) {
  TEngineHooks hooks;
  const std::vector<uint8_t> data = TextBytes(CompressedCopyPieceSize + 4000);
  TMemoryStream source(data), good;
  WriteCompressedData(hooks, source, good, 6);
  const size_t firstLength = size_t(LengthAt(good.Bytes, 17));
  const size_t secondAt = 17 + 4 + firstLength;

  auto setLength = [](std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
  // A block that decodes to more than a piece (the most a writer ever puts in one).
  std::vector<uint8_t> bomb = ZCompressBuffer(std::vector<uint8_t>(200000, 0), 9);

  struct {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    uint16_t WholeFileCode;
    // The codes differ only where the second block is missing entirely. What remains is a
    // well-formed one-block copy, which the whole-file reader accepts (0), but a stretch reader
    // knows the expected size and reports 9217.
    uint16_t StretchCode;
  } cases[] = {
      {"huge length", [&](auto& b) { setLength(b, 17, 0x7FFFFFFF); }, 15002, 15002},
      {"length above the buffer", [&](auto& b) { setLength(b, 17, 131057); }, 15002, 15002},
      {"negative length", [&](auto& b) { setLength(b, secondAt, -5); }, 15002, 15002},
      {"garbled block", [&](auto& b) { b[17 + 4 + firstLength / 2] ^= 0xA5; }, 15002, 15002},
      {"block cut short", [&](auto& b) { b.resize(b.size() - 3); }, 15002, 15002},
      {"length cut short", [&](auto& b) { b.resize(secondAt + 2); }, 15002, 15002},
      {"level byte missing", [&](auto& b) { b.resize(16); }, 15002, 15002},
      {"stretch ends early", [&](auto& b) { b.resize(secondAt); }, 0, 9217},
      {"oversized block",
       [&](auto& b) {
         // Dropping the old second block first and then growing makes the copy end exactly after
         // the new block, so its size after decoding is the only thing wrong with it.
         b.resize(secondAt);
         b.resize(secondAt + 4 + bomb.size());
         setLength(b, secondAt, int32_t(bomb.size()));
         std::memcpy(b.data() + secondAt + 4, bomb.data(), bomb.size());
       },
       15002, 15002},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> damaged = good.Bytes;
    c.Damage(damaged);
    TMemoryStream copy(damaged), target;
    EXPECT_EQ(ErrorCodeFrom([&] { CopyFromCompressedData(hooks, copy, target); }), c.WholeFileCode) << c.Name;
    // The failed call leaves the position somewhere inside the copy, so each following reader
    // needs a rewind to meet the same damage.
    copy.Seek(0);
    EXPECT_EQ(ErrorCodeFrom([&] { ReadCompressedData(hooks, copy, target, int64_t(data.size())); }),
              c.StretchCode)
        << c.Name;
    copy.Seek(0);
    // Skipping must give the same codes as reading, even for a garbled block or one that decodes
    // to too much, so it cannot merely hop from length to length.
    EXPECT_EQ(ErrorCodeFrom([&] { SkipCompressedData(hooks, copy, int64_t(data.size())); }), c.StretchCode)
        << c.Name;
  }

  // A stretch that decodes to more than its stated size, and a level-0 stretch cut short.
  TMemoryStream copy(good.Bytes), target;
  // With one byte less stated, the second block decodes to 4000 bytes where only 3999 are still
  // due.
  EXPECT_EQ(ErrorCodeFrom([&] { ReadCompressedData(hooks, copy, target, int64_t(data.size()) - 1); }), 15002);
  TMemoryStream raw(RandomBytes(50));
  // Without the marker the stream is taken as level 0, and 50 bytes cannot fill a stretch of 51.
  EXPECT_EQ(ErrorCodeFrom([&] { ReadCompressedData(hooks, raw, target, 51); }), 9217);
  raw.Seek(0);
  EXPECT_EQ(ErrorCodeFrom([&] { ReadCompressedData(hooks, raw, target, -1); }), 15002);
}

TEST(CompressedCopyTest, FailedWritesAndUnwritableBlocksAreNotReportedAsSuccess) {
  TEngineHooks hooks;
  for (int32_t level : {0, 6}) {
    TMemoryStream source(RandomBytes(100000)), full({}, "full.bak");
    // Random bytes hardly shrink, so a copy of 100,000 of them runs into this limit at level 6 as
    // well as at level 0.
    full.WriteLimit = 70000;
    try {
      WriteCompressedData(hooks, source, full, level);
      ADD_FAILURE() << "a short write passed at level " << level;
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), 9218);
      // The error names the stream that could not be written, not the source.
      EXPECT_EQ(e.TableName(), "full.bak");
    }
    TMemoryStream copy, restored({}, "restored.dat");
    source.Seek(0);
    WriteCompressedData(hooks, source, copy, level);
    restored.WriteLimit = 1000;
    EXPECT_EQ(ErrorCodeFrom([&] { CopyFromCompressedData(hooks, copy, restored); }), 9218);
  }

  // A compress hook whose block no reader would accept.
  hooks.SetCompressHandler(nullptr, [](void*, std::span<const uint8_t>, int32_t, std::vector<uint8_t>& out) {
    // One byte more than the readers' buffer holds. The writer has to refuse such a block with
    // 15001 instead of leaving a copy that cannot be read back.
    out.assign(CompressedCopyReadBufferSize + 1, 0);
  });
  TMemoryStream source(TextBytes(10)), copy;
  EXPECT_EQ(ErrorCodeFrom([&] { WriteCompressedData(hooks, source, copy, 6); }), 15001);
}

}  // namespace
}  // namespace deziva
