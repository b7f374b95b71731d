#include "engine/storage/blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/error_codes.h"

namespace deziva {

namespace hoff = blob_header_offset;
namespace boff = block_offset;

// --- TBlock ----------------------------------------------------------------------------------

TBlock::TBlock(const TBlockOwner& owner) : FOwner(owner), FData(DataSize(), 0) {}

void TBlock::Clear() {
  std::fill(FData.begin(), FData.end(), 0);
  FPriorBlock = FNextBlock = FBlobID = FBlobSize = 0;
  FUsedSize = 0;
  FDirty = false;
}

void TBlock::Assign(const TBlock& other) {
  FNumber = other.FNumber;
  FDirty = other.FDirty;
  FData = other.FData;
  FPriorBlock = other.FPriorBlock;
  FNextBlock = other.FNextBlock;
  FUsedSize = other.FUsedSize;
  FBlobID = other.FBlobID;
  FBlobSize = other.FBlobSize;
}

void TBlock::ReadFrom(std::span<uint8_t> image) {
  TTableFileContext& table = FOwner.Context();
  if (image.size() != FOwner.BlockSize()) table.Raise(DEZIVA_MEMOCORRUPT);
  if (table.IsEncrypted()) table.DecryptBuffer(image);
  const std::span<const uint8_t> bytes = image;
  const uint16_t used = GetLE<uint16_t>(bytes, boff::UsedSize);
  // The used size bounds every later copy out of the block.
  if (used > DataSize()) {
    Clear();
    table.Raise(DEZIVA_MEMOCORRUPT);
  }
  FPriorBlock = GetLE<uint32_t>(bytes, boff::PriorBlock);
  FNextBlock = GetLE<uint32_t>(bytes, boff::NextBlock);
  FUsedSize = used;
  FBlobID = GetLE<uint32_t>(bytes, boff::BlobID);
  FBlobSize = GetLE<uint32_t>(bytes, boff::BlobSize);
  std::copy(bytes.begin() + boff::Data, bytes.end(), FData.begin());
  FDirty = false;
}

void TBlock::WriteTo(std::span<uint8_t> image) {
  TTableFileContext& table = FOwner.Context();
  if (image.size() != FOwner.BlockSize()) table.Raise(DEZIVA_MEMOCORRUPT);
  PutLE<uint32_t>(image, boff::PriorBlock, FPriorBlock);
  PutLE<uint32_t>(image, boff::NextBlock, FNextBlock);
  PutLE<uint16_t>(image, boff::UsedSize, FUsedSize);
  PutLE<uint32_t>(image, boff::BlobID, FBlobID);
  PutLE<uint32_t>(image, boff::BlobSize, FBlobSize);
  std::copy(FData.begin(), FData.end(), image.begin() + boff::Data);
  if (table.IsEncrypted()) table.EncryptBuffer(image);
  FDirty = false;
}

namespace {
template <typename T>
void SetChanged(T& field, T value, bool& dirty) {
  if (field != value) field = value, dirty = true;
}
}  // namespace

void TBlock::SetUsedSize(uint16_t size) { SetChanged(FUsedSize, size, FDirty); }
void TBlock::SetBlobSize(uint32_t size) { SetChanged(FBlobSize, size, FDirty); }
void TBlock::SetBlobID(uint32_t id) { SetChanged(FBlobID, id, FDirty); }
void TBlock::SetPriorBlock(uint32_t block) { SetChanged(FPriorBlock, block, FDirty); }
void TBlock::SetNextBlock(uint32_t block) { SetChanged(FNextBlock, block, FDirty); }

uint32_t TBlock::ReadData(uint32_t offset, uint32_t count, uint8_t* destination) const {
  if (count > DataSize()) FOwner.Context().Raise(DEZIVA_INVALIDBLOBLEN);
  uint32_t n = std::min<uint32_t>(count, FUsedSize);
  n = offset >= DataSize() ? 0 : std::min(n, DataSize() - offset);
  if (n > 0) std::memcpy(destination, FData.data() + offset, n);
  return n;
}

uint32_t TBlock::WriteData(uint32_t offset, uint32_t count, const uint8_t* source) {
  if (count > DataSize() || offset > DataSize() - count) FOwner.Context().Raise(DEZIVA_INVALIDBLOBLEN);
  FUsedSize = uint16_t(offset + count);
  if (count > 0) std::memcpy(FData.data() + offset, source, count);
  FDirty = true;
  return count;
}

// --- TBlobFile: header -------------------------------------------------------------------------

TBlobFile::TBlobFile(TTableFileContext& table, TTableFileIO& file, uint32_t blockSize)
    : FTable(table), FFile(file), FBlockSize(blockSize) {}

void TBlobFile::RaiseBuffersCorrupt() const { FTable.Raise(DEZIVA_MEMOCORRUPT); }

uint32_t TBlobFile::HeaderU32(size_t offset) const { return GetLE<uint32_t>(FHeader, offset); }

void TBlobFile::SetHeaderU32(size_t offset, uint32_t value) {
  if (HeaderU32(offset) == value) return;
  PutLE<uint32_t>(FHeader, offset, value);
  MarkHeaderChanged();
}

void TBlobFile::Open() {
  FHeader.fill(0);
  ReadHeader();
  CheckTableFileSignature(FTable, FHeader[hoff::Version], std::span(FHeader).subspan(hoff::Digest, 16));
}

void TBlobFile::CreateFile() {
  FFile.Truncate(0);
  FHeader.fill(0);
  FHeader[hoff::Version] = TableVersion;
  const std::array<uint8_t, 16> digest = FTable.EngineSignatureDigest();
  std::copy(digest.begin(), digest.end(), FHeader.begin() + hoff::Digest);
  PutLE<uint32_t>(FHeader, hoff::NextBlock, 1);
  MarkHeaderChanged();
}

void TBlobFile::EmptyFile() {
  FFile.Truncate(BlobHeaderSize);
  FHeader[hoff::Version] = TableVersion;
  PutLE<uint32_t>(FHeader, hoff::Counter, 0);
  PutLE<uint32_t>(FHeader, hoff::NextBlock, 1);
  PutLE<uint32_t>(FHeader, hoff::FreeBlockHead, 0);
  FHeader[hoff::Changed] = 1;
  FTable.NoteHeadersWritten();
}

void TBlobFile::ReadHeader() {
  ReadTableFileHeader(FTable, FFile, FHeader);
  FHeader[hoff::Changed] = 0;
}

bool TBlobFile::WriteHeader(bool force) {
  if (!force && FHeader[hoff::Changed] == 0) return false;
  PutLE<uint32_t>(FHeader, hoff::Counter, HeaderU32(hoff::Counter) + 1);
  WriteTableFileHeader(FTable, FFile, FHeader);
  FHeader[hoff::Changed] = 0;
  return true;
}

void TBlobFile::MarkHeaderChanged() {
  PutLE<uint32_t>(FHeader, hoff::Counter, HeaderU32(hoff::Counter) + 1);
  FHeader[hoff::Changed] = 1;
  FTable.NoteHeadersWritten();
}

bool TBlobFile::HeaderChanged() {
  const uint32_t before = ChangeCount();
  ReadHeader();
  return ChangeCount() != before;
}

uint32_t TBlobFile::ChangeCount() const { return HeaderU32(hoff::Counter); }

void TBlobFile::CheckFileSizeLimit() const {
  const uint64_t size = BlobHeaderSize + (uint64_t(BufferCount()) + 1) * FBlockSize;
  if (size > FTable.Limits().MaxFileSize) FTable.Raise(DEZIVA_TABLEFULL);
}

void TBlobFile::AddBufferNumber() { SetHeaderU32(hoff::NextBlock, GetNextBlockNumber() + 1); }

uint32_t TBlobFile::MaxBufferCount() const {
  const TTableFileLimits limits = FTable.Limits();
  return CacheBufferCount(limits.MaxTableBlobBufferSize, limits.MaxTableBlobBufferCount, BufferDataSize(),
                          sizeof(TBlock));
}

uint32_t TBlobFile::GetNextBlockNumber() const { return HeaderU32(hoff::NextBlock); }

uint32_t TBlobFile::GetNextFreeBlock() const {
  const uint32_t head = HeaderU32(hoff::FreeBlockHead);
  return head != 0 ? head : GetNextBlockNumber();
}

void TBlobFile::SetFreeBlockHead(uint32_t block) { SetHeaderU32(hoff::FreeBlockHead, block); }

bool TBlobFile::IsValidBlock(uint32_t block) const {
  return block == 0 || (GetNextBlockNumber() > 1 && block <= GetNextBlockNumber() - 1);
}

// --- blocks and chains -----------------------------------------------------------------------

void TBlobChainGuard::Visit(uint32_t block) {
  if (block == 0 || !FFile.IsValidBlock(block) || !FSeen.insert(block).second) FFile.RaiseBuffersCorrupt();
}

void TBlobFile::ReadBlock(uint32_t n, TBlock& block) {
  if (n == 0 || !IsValidBlock(n)) RaiseBuffersCorrupt();
  std::vector<uint8_t> image(FBlockSize);
  FFile.Read(BlobHeaderSize + uint64_t(n - 1) * FBlockSize, image);
  block.ReadFrom(image);
  block.SetNumber(int32_t(n));
}

void TBlobFile::WriteBlock(TBlock& block) {
  std::vector<uint8_t> image(FBlockSize);
  block.WriteTo(image);
  FFile.Write(BlobHeaderSize + uint64_t(block.GetNumber() - 1) * FBlockSize, image);
}

uint32_t TBlobFile::AllocBlobBlock(TBlock& block) {
  const uint32_t head = HeaderU32(hoff::FreeBlockHead);
  if (head != 0) {
    ReadBlock(head, block);
    const uint32_t next = block.GetNextBlock();
    if (next == head || !IsValidBlock(next)) RaiseBuffersCorrupt();
    SetFreeBlockHead(next);
  } else {
    CheckFileSizeLimit();
    AddBufferNumber();
  }
  const uint32_t n = head != 0 ? head : BufferCount();
  block.Clear();
  block.SetNumber(int32_t(n));
  return n;
}

void TBlobFile::FreeBlobBlock(uint32_t n) {
  TBlock block(*this);
  ReadBlock(n, block);
  block.SetNextBlock(HeaderU32(hoff::FreeBlockHead));
  WriteBlock(block);
  SetFreeBlockHead(n);
}

namespace {
// Frees the rest of a chain, continuing the guard of the walk that reached it.
void FreeRest(TBlobFile& file, uint32_t n, TBlobChainGuard& guard) {
  TBlock block(file);
  while (n != 0) {
    guard.Visit(n);
    file.ReadBlock(n, block);
    const uint32_t next = block.GetNextBlock();
    file.FreeBlobBlock(n);
    n = next;
  }
}
}  // namespace

void TBlobFile::FreeChain(uint32_t first) {
  TBlobChainGuard guard(*this);
  FreeRest(*this, first, guard);
}

uint32_t TBlobFile::StoreChain(uint32_t first, uint32_t blobID, std::span<const uint8_t> value) {
  if (value.empty()) {
    FreeChain(first);
    return 0;
  }
  TBlobChainGuard guard(*this);
  TBlock block(*this);
  uint32_t current = first;
  bool reused = current != 0;
  if (reused) {
    guard.Visit(current);
    ReadBlock(current, block);
  } else {
    current = AllocBlobBlock(block);
  }
  const uint32_t firstBlock = current;
  uint32_t prior = 0;
  size_t offset = 0;
  for (;;) {
    const uint32_t oldNext = reused ? block.GetNextBlock() : 0;
    const uint32_t n = uint32_t(std::min<size_t>(BufferDataSize(), value.size() - offset));
    block.SetPriorBlock(prior);
    block.SetBlobID(blobID);
    block.SetBlobSize(offset == 0 ? uint32_t(value.size()) : 0);
    block.WriteData(0, n, value.data() + offset);
    offset += n;
    if (offset == value.size()) {
      block.SetNextBlock(0);
      WriteBlock(block);
      FreeRest(*this, oldNext, guard);
      return firstBlock;
    }
    TBlock next(*this);
    uint32_t nextNumber;
    if (oldNext != 0) {
      guard.Visit(oldNext);
      ReadBlock(oldNext, next);
      nextNumber = oldNext;
    } else {
      nextNumber = AllocBlobBlock(next);
      reused = false;
    }
    block.SetNextBlock(nextNumber);
    WriteBlock(block);
    block.Assign(next);
    prior = current;
    current = nextNumber;
  }
}

bool TBlobFile::LoadChain(uint32_t first, uint32_t blobID, std::vector<uint8_t>& value) {
  value.clear();
  if (first == 0) return true;
  TBlobChainGuard guard(*this);
  TBlock block(*this);
  guard.Visit(first);
  ReadBlock(first, block);
  if (block.GetBlobID() != blobID) return false;
  const uint32_t size = block.GetBlobSize();
  // A value never holds more than the file's blocks can.
  if (size > uint64_t(BufferCount()) * BufferDataSize()) RaiseBuffersCorrupt();
  value.resize(size);
  size_t done = 0;
  for (;;) {
    const uint32_t take = uint32_t(std::min<size_t>(BufferDataSize(), size - done));
    done += block.ReadData(0, take, value.data() + done);
    if (done == size) return true;
    const uint32_t next = block.GetNextBlock();
    if (next == 0) FTable.Raise(DEZIVA_ENDOFBLOB);
    guard.Visit(next);
    ReadBlock(next, block);
    if (block.GetBlobID() != blobID) {
      value.clear();
      return false;
    }
  }
}

// --- verification ----------------------------------------------------------------------------

void TBlobFile::VerifyHeader() const {
  if (!IsValidBlock(HeaderU32(hoff::FreeBlockHead))) FTable.Raise(DEZIVA_HEADERCORRUPT);
}

bool TBlobFile::VerifyAndRepair(TVerifyLog& log, bool verifyOnly) {
  bool ok = true;
  auto finding = [&](const char* line) {
    ok = false;
    log.LogLine(verifyOnly ? std::string(line) : std::string(line) + ", error fixed");
  };
  uint64_t size = FFile.GetSize();
  const uint64_t area = size > BlobHeaderSize ? size - BlobHeaderSize : 0;
  if (const uint64_t remainder = area % FBlockSize; remainder != 0) {
    finding("BLOB blocks not aligned on even block size boundaries");
    if (!verifyOnly) FFile.Truncate(size - remainder);
  }
  const uint64_t blocks = area / FBlockSize;
  if (GetNextBlockNumber() != blocks + 1) {
    finding("Physical BLOB block count not correct");
    if (!verifyOnly) PutLE<uint32_t>(FHeader, hoff::NextBlock, uint32_t(blocks + 1));
  }
  // Judged against the blocks the file really holds, so that verify and repair agree.
  const uint32_t head = HeaderU32(hoff::FreeBlockHead);
  if (head > blocks) {
    finding("Invalid free BLOB block pointer in header");
    if (!verifyOnly) PutLE<uint32_t>(FHeader, hoff::FreeBlockHead, 0);
  }
  if (!verifyOnly) {
    FHeader[hoff::Version] = TableVersion;
    MarkHeaderChanged();
  }
  return ok;
}

// --- TBlobBuffer -----------------------------------------------------------------------------

void TBlobBuffer::SetSize(size_t size) {
  if (size == FData.size()) return;
  Changed = true;
  FData.resize(size, 0);
}

void TBlobBuffer::Compress(TBlobCompressor& compressor) {
  if (CompressionLevel == 0 || FData.empty()) return;
  FData = compressor.Compress(FData, CompressionLevel);
}

void TBlobBuffer::Decompress(TBlobCompressor& compressor) {
  if (CompressionLevel == 0 || FData.empty()) return;
  FData = compressor.Decompress(FData);
}

}  // namespace deziva
