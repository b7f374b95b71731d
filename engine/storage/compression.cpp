/*
 * Packs and unpacks single buffers with zlib, and copies whole streams piece by piece, raw or
 * compressed. A compressed copy is a marker and a level byte, then blocks with their length in
 * front; a source without the marker is read as raw bytes. The stream routines reach the buffer
 * codec through the engine hooks, not directly. One reader runs to the end of its source, while
 * the other stops after a given number of decoded bytes and can also skip them. The buffer
 * routines throw std::runtime_error, the stream helpers raise engine errors.
 */
#include "engine/storage/compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"

namespace deziva {

namespace {

// 300 gives 512 and 256 stays 256; 0 stays 0, so a caller that needs room must add to n or set a
// floor.
size_t RoundUp256(size_t n) {
  return (n + 255) / 256 * 256;
}

[[noreturn]] void ThrowZlib(const char* prefix, int rc) {
  throw std::runtime_error(prefix + std::string(zError(rc)));
}

// zlib counts its input in a uInt, so a longer buffer is refused here; the cast would otherwise
// drop the high bits and only part of it would be processed.
uInt InputLength(std::span<const uint8_t> input, const char* prefix) {
  if (input.size() > UINT_MAX) ThrowZlib(prefix, Z_BUF_ERROR);
  return uInt(input.size());
}

// Ends a zlib stream whatever way the routine leaves.
template <int (*End)(z_streamp)>
struct TZStreamGuard {
  // Must refer to a stream whose init succeeded, so each routine declares its guard after checking
  // the init result.
  z_stream& Stream;
  ~TZStreamGuard() { End(&Stream); }
};

}  // namespace

std::vector<uint8_t> ZCompressBuffer(std::span<const uint8_t> input, int32_t level) {
  static constexpr const char* Prefix = "Compression error: ";
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = InputLength(input, Prefix);
  if (int rc = deflateInit(&zs, level); rc != Z_OK) ThrowZlib(Prefix, rc);
  TZStreamGuard<deflateEnd> guard{zs};

  // A first guess with room for data that does not shrink: 1000 bytes give 1000 + 100 + 12 = 1112,
  // rounded up to 1280. The loop below grows it if that is still too small.
  std::vector<uint8_t> output(RoundUp256(input.size() + input.size() / 10 + 12));
  for (;;) {
    // Set again on each pass, because resize may move the buffer; total_out is the number of bytes
    // already produced and so the place to go on from.
    zs.next_out = output.data() + zs.total_out;
    zs.avail_out = uInt(output.size() - zs.total_out);
    int rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR with no output room left only means that the buffer is full, and the next line
    // enlarges it; other negative codes are real failures.
    if (rc < 0 && !(rc == Z_BUF_ERROR && zs.avail_out == 0)) ThrowZlib(Prefix, rc);
    if (zs.avail_out == 0) output.resize(output.size() + 256);
  }
  output.resize(zs.total_out);
  return output;
}

std::vector<uint8_t> ZDecompressBuffer(std::span<const uint8_t> input, size_t maxOutput) {
  static constexpr const char* Prefix = "Decompression error: ";
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = InputLength(input, Prefix);
  if (int rc = inflateInit(&zs); rc != Z_OK) ThrowZlib(Prefix, rc);
  TZStreamGuard<inflateEnd> guard{zs};

  // An empty input still needs room to grow by, or a full buffer would never grow.
  const size_t growth = std::max<size_t>(256, RoundUp256(input.size()));
  std::vector<uint8_t> output(growth);
  for (;;) {
    zs.next_out = output.data() + zs.total_out;
    zs.avail_out = uInt(output.size() - zs.total_out);
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    // Z_NEED_DICT is a positive code, so the test for negative codes below would let it pass.
    if (rc == Z_NEED_DICT) ThrowZlib(Prefix, Z_DATA_ERROR);
    // Z_BUF_ERROR means no progress was possible. Which side ran out decides what follows: a full
    // output grows, an exhausted input is an error.
    if (rc < 0 && rc != Z_BUF_ERROR) ThrowZlib(Prefix, rc);
    if (zs.avail_out == 0) {
      // Tested only when the buffer is full, which bounds growth but not the exact size. With
      // maxOutput 1000 and growth 256 the buffer goes 256, 512, 768, 1024, and a full 1024 is
      // refused.
      if (output.size() > maxOutput) ThrowZlib(Prefix, Z_DATA_ERROR);
      output.resize(output.size() + growth);
    } else if (zs.avail_in == 0) {
      ThrowZlib(Prefix, Z_BUF_ERROR);  // the input ended before the stream did
    }
  }
  // Catches a stream that ends between the limit and the buffer's size, such as 1010 bytes in a
  // buffer of 1024 with maxOutput 1000.
  if (zs.total_out > maxOutput) ThrowZlib(Prefix, Z_DATA_ERROR);
  output.resize(zs.total_out);
  return output;
}

namespace {

// Reports 0 first, then values at least Step above the last report, and 100 once at the end.
class TProgressReporter {
 public:
  TProgressReporter(const TCopyProgress& progress, std::string fileName)
      : FProgress(progress), FFileName(std::move(fileName)) {
    Report(0);
  }
  void Update(int64_t done, int64_t total) {
    if (FProgress.Proc == nullptr || total <= 0) return;
    int32_t percent = RoundedPercent(done, total);
    // With Step 10 and a last report of 12, the next comes at 22 or above. After a report of 95 no
    // later value qualifies, which leaves 100 to Finish.
    if (percent >= FLast + FProgress.Step) Report(percent);
  }
  void Finish() {
    // Update may have reported 100 already, and it must not be sent twice.
    if (FLast != 100) Report(100);
  }

 private:
  // done / total x 100 to the nearest integer, halves to the even neighbour.
  static int32_t RoundedPercent(int64_t done, int64_t total) {
    done = std::clamp<int64_t>(done, 0, total);
    // 1 of 8 is 12.5: quotient 12, doubled rest 8 equal to total, 12 is even and stays. 3 of 8 is
    // 37.5: 37 is odd and becomes 38.
    int64_t quotient = done * 100 / total, twiceRest = done * 100 % total * 2;
    if (twiceRest > total || (twiceRest == total && quotient % 2 == 1)) ++quotient;
    return int32_t(quotient);
  }
  void Report(int32_t percent) {
    FLast = percent;
    if (FProgress.Proc != nullptr) FProgress.Proc(FProgress.UserData, FFileName, percent);
  }

  // Held by reference, so the caller's TCopyProgress must outlive the reporter.
  const TCopyProgress& FProgress;
  std::string FFileName;
  int32_t FLast = 0;
};

void WriteAll(TCopyStream& target, const void* data, size_t count) {
  if (target.Write(data, count) != count) RaiseEngineError(DEZIVA_WRITEERR, {.TableName = target.Name()});
}

void ReadExact(TCopyStream& source, void* data, size_t count) {
  if (source.Read(data, count) != count) RaiseEngineError(DEZIVA_UNCOMPRESS);
}

// True when a marker and level byte start at the source's position (then consumed); otherwise the
// position is left where it was.
bool ReadCopyHeader(TCopyStream& source) {
  int64_t start = source.Position();
  std::array<uint8_t, 16> marker;
  // A source with fewer than 16 bytes left cannot hold the marker and counts as raw. Once the
  // marker matches, a missing level byte is damage; its value is read only to step over it.
  if (source.Read(marker.data(), marker.size()) == marker.size() && marker == CompressedCopyMarker) {
    uint8_t level;
    ReadExact(source, &level, 1);
    return true;
  }
  source.Seek(start);
  return false;
}

// The next block's length, or none at the clean end of the stream. A length outside the reading
// buffer, or a length cut short, is damage.
std::optional<int32_t> ReadBlockLength(TCopyStream& source) {
  uint8_t bytes[CompressedCopyLengthSize];
  size_t n = source.Read(bytes, sizeof bytes);
  if (n == 0) return std::nullopt;
  if (n != sizeof bytes) RaiseEngineError(DEZIVA_UNCOMPRESS);
  int32_t length = int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                           uint32_t(bytes[3]) << 24);
  // Callers read the block into a buffer of exactly this capacity, so this check is what keeps
  // ReadBlock within it.
  if (length < 0 || size_t(length) > CompressedCopyReadBufferSize) RaiseEngineError(DEZIVA_UNCOMPRESS);
  return length;
}

// Reads a block of `length` bytes and decodes it to at most one piece.
std::vector<uint8_t> ReadBlock(const TEngineHooks& hooks, TCopyStream& source, std::vector<uint8_t>& buffer,
                               int32_t length) {
  ReadExact(source, buffer.data(), size_t(length));
  return hooks.DecompressBuffer(std::span(buffer.data(), size_t(length)), CompressedCopyPieceSize);
}

// Reads one stretch of `size` decoded bytes; writes them over `target` from its start when given.
void ReadStretch(const TEngineHooks& hooks, TCopyStream& source, TCopyStream* target, int64_t size,
                 TProgressReporter* reporter) {
  if (size < 0) RaiseEngineError(DEZIVA_UNCOMPRESS);
  std::vector<uint8_t> buffer(CompressedCopyReadBufferSize);
  bool compressed = ReadCopyHeader(source);
  if (target != nullptr) target->Seek(0);
  int64_t done = 0;
  // Stops as soon as size bytes are decoded, without reading another length, so the source is left
  // right behind the last block or raw byte used and a following stretch can be read from there.
  while (done < size) {
    size_t n;
    if (compressed) {
      std::optional<int32_t> length = ReadBlockLength(source);
      // A missing or zero length ends the loop early, and the check after it turns the shortfall
      // into a read error.
      if (!length || *length < 1) break;
      std::vector<uint8_t> block = ReadBlock(hooks, source, buffer, *length);
      // Checked before writing, so a block that decodes past the end of the stretch never reaches
      // the target.
      if (int64_t(block.size()) > size - done) RaiseEngineError(DEZIVA_UNCOMPRESS);
      if (target != nullptr) WriteAll(*target, block.data(), block.size());
      n = block.size();
    } else {
      n = source.Read(buffer.data(), size_t(std::min<int64_t>(size - done, CompressedCopyPieceSize)));
      if (n == 0) break;
      if (target != nullptr) WriteAll(*target, buffer.data(), n);
    }
    done += int64_t(n);
    if (reporter != nullptr) reporter->Update(done, size);
  }
  if (done < size) RaiseEngineError(DEZIVA_READERR, {.TableName = source.Name()});
  if (target != nullptr) target->Truncate(size);
}

}  // namespace

void WriteCompressedData(const TEngineHooks& hooks, TCopyStream& source, TCopyStream& target, int32_t level,
                         const TCopyProgress& progress) {
  if (level < 0 || level > 9) RaiseEngineError(DEZIVA_COMPRESS);
  TProgressReporter reporter(progress, source.Name());
  // The target is not repositioned: header and data go to its current position, while the source
  // is read from its start. Level 0 writes neither marker nor lengths.
  if (level > 0) {
    uint8_t header[CompressedCopyHeaderSize];
    std::memcpy(header, CompressedCopyMarker.data(), CompressedCopyMarker.size());
    header[16] = uint8_t(level);
    WriteAll(target, header, sizeof header);
  }
  const int64_t total = source.Size();
  source.Seek(0);
  std::vector<uint8_t> buffer(CompressedCopyPieceSize);
  int64_t done = 0;
  size_t n;
  do {
    // A short read ends the loop. A source of exactly two pieces therefore takes a third read,
    // which returns 0 and writes nothing.
    n = source.Read(buffer.data(), buffer.size());
    if (n > 0) {
      if (level > 0) {
        std::vector<uint8_t> block = hooks.CompressBuffer(std::span(buffer.data(), n), level);
        // A block that readers would refuse must not be written (a compress hook may produce one).
        if (block.empty() || block.size() > CompressedCopyReadBufferSize) RaiseEngineError(DEZIVA_COMPRESS);
        uint32_t length = uint32_t(block.size());
        uint8_t lengthBytes[CompressedCopyLengthSize] = {uint8_t(length), uint8_t(length >> 8),
                                                         uint8_t(length >> 16), uint8_t(length >> 24)};
        WriteAll(target, lengthBytes, sizeof lengthBytes);
        WriteAll(target, block.data(), block.size());
      } else {
        WriteAll(target, buffer.data(), n);
      }
      done += int64_t(n);
      reporter.Update(done, total);
    }
  } while (n == CompressedCopyPieceSize);
  // A source that stops short of its size would leave a truncated copy behind a success.
  if (done < total) RaiseEngineError(DEZIVA_READERR, {.TableName = source.Name()});
  reporter.Finish();
}

void CopyFromCompressedData(const TEngineHooks& hooks, TCopyStream& source, TCopyStream& target,
                            const TCopyProgress& progress) {
  TProgressReporter reporter(progress, target.Name());
  std::vector<uint8_t> buffer(CompressedCopyReadBufferSize);
  int64_t total = source.Size();
  source.Seek(0);
  bool compressed = ReadCopyHeader(source);
  // Progress here is measured in stored bytes, so the header is taken off the total and each block
  // counts its length prefix as well as its data.
  if (compressed) total -= CompressedCopyHeaderSize;
  target.Seek(0);
  int64_t done = 0, written = 0;
  if (compressed) {
    // Both the end of the source and a zero length finish the copy.
    for (std::optional<int32_t> length; (length = ReadBlockLength(source)) && *length != 0;) {
      std::vector<uint8_t> block = ReadBlock(hooks, source, buffer, *length);
      WriteAll(target, block.data(), block.size());
      // Kept apart from done, because the truncation needs the decoded size, not the stored one.
      written += int64_t(block.size());
      done += *length + CompressedCopyLengthSize;
      reporter.Update(done, total);
    }
  } else {
    size_t n;
    do {
      n = source.Read(buffer.data(), CompressedCopyPieceSize);
      WriteAll(target, buffer.data(), n);
      written += int64_t(n);
      done += int64_t(n);
      reporter.Update(done, total);
    } while (n == CompressedCopyPieceSize);
  }
  // Bytes of a longer earlier content must not survive after the copy.
  target.Truncate(written);
  reporter.Finish();
}

void ReadCompressedData(const TEngineHooks& hooks, TCopyStream& source, TCopyStream& target, int64_t size,
                        const TCopyProgress& progress) {
  TProgressReporter reporter(progress, target.Name());
  ReadStretch(hooks, source, &target, size, &reporter);
  reporter.Finish();
}

void SkipCompressedData(const TEngineHooks& hooks, TCopyStream& source, int64_t size) {
  // With no target the blocks are still decoded, since only their decoded sizes tell where the
  // stretch ends.
  ReadStretch(hooks, source, nullptr, size, nullptr);
}

}  // namespace deziva
