#pragma once
// TBlobFile: the BLOB file of a table (".blb"), present when the table has BLOB fields. A BLOB
// value is stored as a doubly linked chain of fixed-size blocks (TBlock); freed blocks form a LIFO
// free chain through their next field. TBlobBuffer is one open BLOB value in memory.
//
// File layout (little-endian): header at 0 (512 bytes); block n at 512 + (n - 1) x block size.
// Header:
//   0    33    the table file header's shared part (table_file_header.h): counter, version,
//              digest, free-block head at 25, next block number at 29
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
// Ownership and threads: the table owns its BLOB file; the registry and the owner must outlive it.
// Not thread-safe (one session thread). Errors: 8961 header corrupt, 8963 block buffers corrupt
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

#include "engine/storage/buffered_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_file_header.h"

namespace deziva {

inline constexpr size_t BlobHeaderSize = TableFileHeaderSize;
inline constexpr size_t BlockHeaderSize = 18;

namespace blob_header_offset {
using namespace table_header_offset;
inline constexpr size_t FreeBlockHead = FreeHead;
inline constexpr size_t NextBlock = NextNumber;
inline constexpr size_t Changed = KindFields;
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

class TBlock : public TBuffer {
 public:
  // The data area is the file's buffer data size (block size - 18).
  explicit TBlock(TBufferedFile& file);

  void Clear(int32_t argument) override;
  void Assign(const TBuffer& other) override;
  // Decodes a block image (decrypted in place first for an encrypted table). A used size beyond
  // the data area raises 8963; the block is then empty.
  void ReadFrom(std::span<uint8_t> image) override;
  void WriteTo(std::span<uint8_t> image) override;

  bool IsDirty() const { return GetDirty(); }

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

 private:
  template <typename T>
  void SetChanged(T& field, T value) {
    if (field != value) field = value, SetDirty(true);
  }

  uint32_t FPriorBlock = 0;
  uint32_t FNextBlock = 0;
  uint16_t FUsedSize = 0;
  uint32_t FBlobID = 0;
  uint32_t FBlobSize = 0;
};

// A block pinned for one scope.
using TBlockPin = TBufferPin<TBlock>;

class TBlobFile : public TBufferedFile {
 public:
  TBlobFile(ISharedFileRegistry& registry, IDataFileOwner& owner);
  ~TBlobFile() override;

  // The BLOB block size of the data header (64..65,536). REQUIRES: set before open or create.
  void SetBlockSize(uint32_t blockSize) { FBlockSize = blockSize; }

  void Open() override;
  void CreateFile() override;
  void EmptyFile() override;
  void ReadHeader() override;
  size_t StoredHeaderSize() const override;
  void LoadHeader(std::span<const uint8_t> stored) override;
  bool WriteHeader(bool force) override;
  void MarkHeaderChanged() override;
  bool HeaderChanged() override;
  const std::array<uint8_t, BlobHeaderSize>& GetHeader() const { return FHeader; }

  // --- cache hooks ---
  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TBlock>(*this); }
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileSizeLimit() override;
  void AddBufferNumber() override;
  int32_t MaxBufferCount() override;
  int32_t InitialReadAhead() override { return 1; }
  int32_t BufferSize() override { return int32_t(FBlockSize); }
  int32_t BufferDataSize() override { return int32_t(FBlockSize - BlockHeaderSize); }
  int64_t FirstBufferOffset() override { return int64_t(BlobHeaderSize); }
  int32_t BufferCount() override { return int32_t(GetNextBlockNumber() - 1); }
  uint32_t ChangeCount() override;
  int32_t RecentScanDepth() override { return 4; }
  int32_t CapacityStep() override { return 32; }
  // The smaller of the cursor's BLOB read-ahead and the read's own count.
  int32_t ReadAheadCount(ICacheCursor* cursor, int32_t direction, int32_t limit) override;

  // --- header values ---
  uint32_t GetNextBlockNumber() const;
  // The free head, or the next block number when the chain is empty.
  uint32_t GetNextFreeBlock() const;
  void SetFreeBlockHead(uint32_t block);
  bool IsValidBlock(uint32_t block) const;

  // --- blocks and chains ---
  // Block n, pinned (pair with ReleaseBuffer); false as GetBuffer. n outside 1..block count: 8963.
  bool GetBlock(ICacheCursor* cursor, uint32_t n, bool readAhead, TBlock*& block);
  // Takes the free head, else appends a block; the block comes back pinned and cleared.
  TBlock* AllocBlobBlock();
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
  void VerifyHeader() override;
  bool VerifyAndRepair(ILogSink& log, bool verifyOnly) override;

 private:
  uint32_t HeaderU32(size_t offset) const;
  void SetHeaderU32(size_t offset, uint32_t value);
  void FreeRest(uint32_t n, class TBlobChainGuard& guard);

  IDataFileOwner& FDataOwner;
  uint32_t FBlockSize = 512;
  std::array<uint8_t, BlobHeaderSize> FHeader{};
};

// Walks one chain: every block number must lie in the file and be met only once, else 8963, so
// a damaged chain ends with an error instead of running on.
class TBlobChainGuard {
 public:
  explicit TBlobChainGuard(TBlobFile& file) : FFile(file) {}
  void Visit(uint32_t block);

 private:
  TBlobFile& FFile;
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
