#pragma once
// TBlobFile: the BLOB file of a table (".blb"), present when the table has BLOB fields. A BLOB
// value is stored as a doubly linked chain of fixed-size blocks (TBlock); freed blocks form a LIFO
// free chain through their next field. TBlobBuffer is one open BLOB value in memory.
//
// File layout (little-endian): header at 0 (512 bytes); block n at 512 + (n - 1) x block size.
// Header:
//   0    u32   change counter (0 after emptying)
//   4    4     reserved, written back as read
//   8    u8    table version: 6
//   9    16    MD5 digest of the engine signature
//   25   u32   head of the free-block chain (0 = empty)
//   29   u32   next block number = block count + 1
//   33   u8    1 when written because changed, 0 when forced (the in-memory changed flag)
//   34   478   reserved, written back as read
// Block:
//   0    u32   prior block of the value's chain (0 in the first block)
//   4    u32   next block of the value's chain or of the free chain (0 = last)
//   8    u16   bytes of data held (at most block size - 18)
//   10   u32   BLOB identifier of the owning value (every block of a chain carries it)
//   14   u32   total length of the value (first block; 0 in the others)
//   18   ...   data
// With encryption the header and every block image are encrypted whole.
//
// Ownership and threads: the table owns its BLOB file; context and file must outlive it. Not
// thread-safe (one session thread). Errors: 8961 header corrupt, 8963 block buffers corrupt
// (a damaged block, a chain that leaves the file or loops), 8711 a chain shorter than its value,
// 9479 table full, 10029 invalid BLOB length, 12035/12036 not a current table file, 15001/15002
// compression; the file's own errors (9217, 9218) pass through.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "engine/storage/table_file_context.h"
#include "engine/storage/table_file_header.h"

namespace deziva {

inline constexpr size_t BlobHeaderSize = 512;
inline constexpr size_t BlockHeaderSize = 18;

namespace blob_header_offset {
inline constexpr size_t Counter = 0;
inline constexpr size_t Version = 8;
inline constexpr size_t Digest = 9;
inline constexpr size_t FreeBlockHead = 25;
inline constexpr size_t NextBlock = 29;
inline constexpr size_t Changed = 33;
static_assert(FreeBlockHead == Digest + 16 && Changed == NextBlock + 4);
}  // namespace blob_header_offset

namespace block_offset {
inline constexpr size_t PriorBlock = 0;
inline constexpr size_t NextBlock = 4;
inline constexpr size_t UsedSize = 8;
inline constexpr size_t BlobID = 10;
inline constexpr size_t BlobSize = 14;
inline constexpr size_t Data = 18;
static_assert(Data == BlockHeaderSize);
}  // namespace block_offset

// What a block needs of its file. The owner must outlive its blocks.
class TBlockOwner {
 public:
  virtual ~TBlockOwner() = default;
  virtual uint32_t BlockSize() const = 0;
  virtual TTableFileContext& Context() const = 0;
};

class TBlock {
 public:
  explicit TBlock(const TBlockOwner& owner);
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;

  void Clear();
  void Assign(const TBlock& other);
  // Decodes a block image of BlockSize() bytes (decrypted in place first for an encrypted table).
  // A used size beyond the data area raises 8963; the block is then empty.
  void ReadFrom(std::span<uint8_t> image);
  void WriteTo(std::span<uint8_t> image);

  int32_t GetNumber() const { return FNumber; }
  void SetNumber(int32_t number) { FNumber = number; }
  bool IsDirty() const { return FDirty; }

  uint16_t GetUsedSize() const { return FUsedSize; }
  void SetUsedSize(uint16_t size);
  uint32_t GetBlobSize() const { return FBlobSize; }
  void SetBlobSize(uint32_t size);
  uint32_t GetBlobID() const { return FBlobID; }
  void SetBlobID(uint32_t id);
  uint32_t GetPriorBlock() const { return FPriorBlock; }
  void SetPriorBlock(uint32_t block);
  uint32_t GetNextBlock() const { return FNextBlock; }
  void SetNextBlock(uint32_t block);

  // Copies min(count, used size) bytes from the data at offset (never past the data area); 10029
  // when count exceeds the data area.
  uint32_t ReadData(uint32_t offset, uint32_t count, uint8_t* destination) const;
  // Stores count bytes at offset and sets the used size to offset + count; 10029 when that passes
  // the data area.
  uint32_t WriteData(uint32_t offset, uint32_t count, const uint8_t* source);
  uint32_t DataSize() const { return FOwner.BlockSize() - uint32_t(BlockHeaderSize); }

 private:
  const TBlockOwner& FOwner;
  int32_t FNumber = 0;
  bool FDirty = false;
  uint32_t FPriorBlock = 0;
  uint32_t FNextBlock = 0;
  uint16_t FUsedSize = 0;
  uint32_t FBlobID = 0;
  uint32_t FBlobSize = 0;
  std::vector<uint8_t> FData;
};

class TBlobFile : public TBlockOwner {
 public:
  // `blockSize` is the BLOB block size of the data header (64..65,536).
  TBlobFile(TTableFileContext& table, TTableFileIO& file, uint32_t blockSize);
  TBlobFile(const TBlobFile&) = delete;
  TBlobFile& operator=(const TBlobFile&) = delete;

  void Open();
  void CreateFile();
  void EmptyFile();
  void ReadHeader();
  bool WriteHeader(bool force);
  void MarkHeaderChanged();
  bool HeaderChanged();
  const std::array<uint8_t, BlobHeaderSize>& GetHeader() const { return FHeader; }

  // --- cache hooks ---
  std::unique_ptr<TBlock> NewBuffer() const { return std::make_unique<TBlock>(*this); }
  [[noreturn]] void RaiseBuffersCorrupt() const;
  void CheckFileSizeLimit() const;
  void AddBufferNumber();
  uint32_t MaxBufferCount() const;
  int InitialReadAhead() const { return 1; }
  uint32_t BufferSize() const { return FBlockSize; }
  uint32_t BufferDataSize() const { return FBlockSize - uint32_t(BlockHeaderSize); }
  uint64_t FirstBufferOffset() const { return BlobHeaderSize; }
  uint32_t BufferCount() const { return GetNextBlockNumber() - 1; }
  uint32_t ChangeCount() const;
  int RecentScanDepth() const { return 4; }
  int CapacityStep() const { return 32; }
  static int ReadAheadCount(int cursorBlobReadAhead, int requested) { return std::min(cursorBlobReadAhead, requested); }

  // --- TBlockOwner ---
  uint32_t BlockSize() const override { return FBlockSize; }
  TTableFileContext& Context() const override { return FTable; }

  // --- header values ---
  uint32_t GetNextBlockNumber() const;
  // The free head, or the next block number when the chain is empty.
  uint32_t GetNextFreeBlock() const;
  void SetFreeBlockHead(uint32_t block);
  bool IsValidBlock(uint32_t block) const;

  // --- blocks and chains (direct file access until the table's cache serves them) ---
  // REQUIRES: 1 <= n <= BufferCount() (else 8963).
  void ReadBlock(uint32_t n, TBlock& block);
  void WriteBlock(TBlock& block);
  // Takes the free head, else appends a block; the block comes back cleared.
  uint32_t AllocBlobBlock(TBlock& block);
  // Puts block n on the free chain (LIFO).
  void FreeBlobBlock(uint32_t n);
  // Stores value as a chain carrying blobID, reusing the chain at `first` when not 0; surplus
  // blocks of the old chain are freed. Returns the first block (0 for an empty value).
  uint32_t StoreChain(uint32_t first, uint32_t blobID, std::span<const uint8_t> value);
  // Loads the chain at `first`. False (and no value) when a block carries another BLOB identifier:
  // the value was changed by another writer.
  bool LoadChain(uint32_t first, uint32_t blobID, std::vector<uint8_t>& value);
  void FreeChain(uint32_t first);

  // --- verification ---
  void VerifyHeader() const;
  bool VerifyAndRepair(TVerifyLog& log, bool verifyOnly);

 private:
  uint32_t HeaderU32(size_t offset) const;
  void SetHeaderU32(size_t offset, uint32_t value);

  TTableFileContext& FTable;
  TTableFileIO& FFile;
  uint32_t FBlockSize;
  std::array<uint8_t, BlobHeaderSize> FHeader{};
};

// Walks one chain: every block number must lie in the file and be met only once, else 8963, so
// a damaged chain ends with an error instead of running on.
class TBlobChainGuard {
 public:
  explicit TBlobChainGuard(const TBlobFile& file) : FFile(file) {}
  void Visit(uint32_t block);

 private:
  const TBlobFile& FFile;
  std::unordered_set<uint32_t> FSeen;
};

// The engine's compression as a BLOB buffer uses it (zlib or the engine's hooks).
class TBlobCompressor {
 public:
  virtual ~TBlobCompressor() = default;
  virtual std::vector<uint8_t> Compress(std::span<const uint8_t> data, int level) = 0;
  virtual std::vector<uint8_t> Decompress(std::span<const uint8_t> data) = 0;
};

// One BLOB value a cursor has opened. The cursor keeps it in its open-BLOB list and refers to it
// from record buffers by a registry handle. Not thread-safe (the cursor's thread).
class TBlobBuffer {
 public:
  TBlobBuffer() = default;
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;

  bool Changed = false;
  uint32_t BlobID = 0;
  uint8_t CompressionLevel = 0;  // the field descriptor's compression byte
  uint32_t FirstBlock = 0;
  uint32_t RecordNumber = 0;
  uint8_t Mode = 0;
  bool Temporary = false;
  uint32_t ServerHandle = 0;

  std::vector<uint8_t>& Data() { return FData; }
  const std::vector<uint8_t>& Data() const { return FData; }
  size_t GetSize() const { return FData.size(); }
  // Marks the buffer changed only when the size changes; new bytes are zero.
  void SetSize(size_t size);
  void AddRef() { ++FOpenCount; }
  void Release() {
    if (FOpenCount > 0) --FOpenCount;
  }
  uint16_t GetOpenCount() const { return FOpenCount; }
  void SaveOriginal() { FSaved = FData; }
  const std::vector<uint8_t>& GetOriginal() const { return FSaved; }
  // Both act only with a compression level and a non-empty value.
  void Compress(TBlobCompressor& compressor);
  void Decompress(TBlobCompressor& compressor);

 private:
  std::vector<uint8_t> FData;
  std::vector<uint8_t> FSaved;
  uint16_t FOpenCount = 0;
};

}  // namespace deziva
