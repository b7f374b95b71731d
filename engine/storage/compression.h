#pragma once
// Whole-buffer zlib compression and the compressed file copy: a file, or a stretch of a larger file,
// that holds another file's bytes in compressed blocks after a small marker.
//
// Compressed copy format (integers little-endian):
//
//   offset  size  field
//   0       16    marker: MD5 digest of "DEZIVA_COMP"
//   16      1     compression level (1-9)
//   17      ...   blocks: [int32 L, 1 <= L <= 131,056][L bytes of compressed output], one block per
//                 65,528-byte piece of the source (the last piece may be shorter), until the end of the
//                 file or until the caller's known uncompressed size is reached
//
// A level-0 copy has no marker and no level byte: the source bytes follow as they are. Readers tell
// the two apart only by the first 16 bytes, so a level-0 copy of a file that itself starts with the
// marker reads back as compressed.
//
// Every length read from a copy is checked before any buffer is used: a damaged, truncated or
// foreign copy gives 15002 (a block) or 9217 (a stretch that ends before its size), never a read
// outside a buffer. A block never decodes to more than one piece.
//
// Thread-safety: the routines keep no shared state; the streams they are given belong to the calling
// thread for the whole copy.
//
// Engine errors raised: 15001, 15002, 9217 (source name), 9218 (target name).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace deziva {

class TEngineHooks;

inline constexpr std::array<uint8_t, 16> CompressedCopyMarker = {
    0xdd, 0x5f, 0xe8, 0x8f, 0xd7, 0xdb, 0xe8, 0x7b, 0xdf, 0x97, 0xac, 0xe8, 0xdb, 0x0b, 0x26, 0x52};
inline constexpr int64_t CompressedCopyHeaderSize = 17;  // marker + level byte
inline constexpr int64_t CompressedCopyLengthSize = 4;
inline constexpr size_t CompressedCopyPieceSize = 65528;
inline constexpr size_t CompressedCopyReadBufferSize = 131056;
static_assert(CompressedCopyReadBufferSize == 2 * CompressedCopyPieceSize);

// Compresses the whole input into a zlib stream. Throws std::runtime_error
// "Compression error: <zlib message>".
std::vector<uint8_t> ZCompressBuffer(std::span<const uint8_t> input, int32_t level);
// Decompresses one whole zlib stream; a truncated or damaged stream, or one that decodes to more than
// `maxOutput` bytes, throws std::runtime_error "Decompression error: <zlib message>".
std::vector<uint8_t> ZDecompressBuffer(std::span<const uint8_t> input, size_t maxOutput = SIZE_MAX);

// The byte stream a copy reads from or writes to (an engine file, a memory file, a test double).
// Read and Write move the position and answer the number of bytes moved (fewer at the end of the
// stream or on a failure); they do not raise for a short count.
class TCopyStream {
 public:
  virtual ~TCopyStream() = default;
  // The file's name for error texts and progress reports.
  virtual std::string Name() const = 0;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Position() const = 0;
  virtual void Seek(int64_t position) = 0;
  virtual int64_t Size() const = 0;
  // Cuts the stream at `size` (the position is left where it is).
  virtual void Truncate(int64_t size) = 0;
};

// Progress of a copy: called with the name of the table-side stream and a percentage; 0 first, then
// each value at least Step above the previous report, and 100 last.
using TCopyProgressProc = void (*)(void* userData, const std::string& fileName, int32_t percent);
struct TCopyProgress {
  TCopyProgressProc Proc = nullptr;
  void* UserData = nullptr;
  int32_t Step = 0;
};

// Writes the whole of `source` (from its start) in copy format at the target's position; level 0
// writes the bytes as they are. Progress names `source`.
void WriteCompressedData(const TEngineHooks& hooks, TCopyStream& source, TCopyStream& target, int32_t level,
                         const TCopyProgress& progress = {});
// Decodes the whole of `source` (from its start, compressed or not) over `target` from its start and
// cuts `target` to the decoded length. Progress names `target` and counts the source's bytes.
void CopyFromCompressedData(const TEngineHooks& hooks, TCopyStream& source, TCopyStream& target,
                            const TCopyProgress& progress = {});
// Decodes one copy stretch of `size` uncompressed bytes (a negative size is refused with 15002) from the
// source's position over `target` from its start and cuts `target` to `size`. The source ends exactly after
// the stretch.
void ReadCompressedData(const TEngineHooks& hooks, TCopyStream& source, TCopyStream& target, int64_t size,
                        const TCopyProgress& progress = {});
// Moves the source's position past one copy stretch of `size` uncompressed bytes, checking it as
// ReadCompressedData does.
void SkipCompressedData(const TEngineHooks& hooks, TCopyStream& source, int64_t size);

}  // namespace deziva
