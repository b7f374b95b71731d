/*
 * Stores BLOB values as chains of fixed-size blocks linked both ways, and keeps freed blocks on a
 * list whose head is in the file header. Blocks pass through the buffer cache, with ReadFrom
 * decoding an image on its way in and WriteTo building one on its way out, encrypted when the
 * owner says so. StoreChain fits a value into an old chain by reusing, adding or freeing blocks,
 * and LoadChain gathers it again. Both check each link for range and repeats before following it.
 * Header changes collect in memory under a changed flag until WriteHeader stores them.
 */
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/error_codes.h"

namespace deziva {

namespace hoff = blob_header_offset;
namespace boff = block_offset;

// --- TBlock ----------------------------------------------------------------------------------

TBlock::TBlock(TBufferedFile& file) : TBuffer(file) {}

void TBlock::Clear(int32_t argument) {
  TBuffer::Clear(argument);
  FPriorBlock = FNextBlock = FBlobID = FBlobSize = 0;
  FUsedSize = 0;
}

void TBlock::Assign(const TBuffer& buffer) {
  TBuffer::Assign(buffer);
  // The reference cast throws std::bad_cast when the other buffer is not a TBlock.
  const TBlock& other = dynamic_cast<const TBlock&>(buffer);
  FPriorBlock = other.FPriorBlock;
  FNextBlock = other.FNextBlock;
  FUsedSize = other.FUsedSize;
  FBlobID = other.FBlobID;
  FBlobSize = other.FBlobSize;
}

void TBlock::ReadFrom(std::span<uint8_t> image) {
  ICacheOwner& table = File().Owner();
  if (image.size() != BlockHeaderSize + DataSize()) File().Raise(DEZIVA_MEMOCORRUPT);
  // Decryption works in place, so the caller's image holds plain bytes afterwards.
  if (table.IsEncrypted()) table.DecryptBuffer(image);
  const std::span<const uint8_t> bytes = image;
  const uint16_t used = GetLE<uint16_t>(bytes, boff::UsedSize);
  // The used size bounds every later copy out of the block.
  if (used > DataSize()) {
    // Cleared so that the buffer does not go on showing the block it held before.
    Clear(0);
    File().Raise(DEZIVA_MEMOCORRUPT);
  }
  FPriorBlock = GetLE<uint32_t>(bytes, boff::PriorBlock);
  FNextBlock = GetLE<uint32_t>(bytes, boff::NextBlock);
  FUsedSize = used;
  FBlobID = GetLE<uint32_t>(bytes, boff::BlobID);
  FBlobSize = GetLE<uint32_t>(bytes, boff::BlobSize);
  std::copy(bytes.begin() + boff::Data, bytes.end(), Data().begin());
  SetDirty(false);
}

void TBlock::WriteTo(std::span<uint8_t> image) {
  if (image.size() != BlockHeaderSize + DataSize()) File().Raise(DEZIVA_MEMOCORRUPT);
  PutLE<uint32_t>(image, boff::PriorBlock, FPriorBlock);
  PutLE<uint32_t>(image, boff::NextBlock, FNextBlock);
  PutLE<uint16_t>(image, boff::UsedSize, FUsedSize);
  PutLE<uint32_t>(image, boff::BlobID, FBlobID);
  PutLE<uint32_t>(image, boff::BlobSize, FBlobSize);
  std::copy(Data().begin(), Data().end(), image.begin() + boff::Data);
  ICacheOwner& table = File().Owner();
  // Encryption comes last and covers header and data together, so ReadFrom has to decrypt before
  // it looks at any field.
  if (table.IsEncrypted()) table.EncryptBuffer(image);
  SetDirty(false);
}

void TBlock::SetUsedSize(uint16_t size) {
  SetChanged(FUsedSize, size);
}
void TBlock::SetBlobSize(uint32_t size) {
  SetChanged(FBlobSize, size);
}
void TBlock::SetBlobID(uint32_t id) {
  SetChanged(FBlobID, id);
}
void TBlock::SetPriorBlock(uint32_t block) {
  SetChanged(FPriorBlock, block);
}
void TBlock::SetNextBlock(uint32_t block) {
  SetChanged(FNextBlock, block);
}

uint32_t TBlock::ReadData(uint32_t offset, uint32_t count, uint8_t* destination) const {
  const uint32_t area = uint32_t(DataSize());
  if (count > area) File().Raise(DEZIVA_INVALIDBLOBLEN);
  uint32_t n = std::min<uint32_t>(count, FUsedSize);
  // The offset is tested first because area - offset would wrap round for an offset beyond the
  // area.
  n = offset >= area ? 0 : std::min(n, area - offset);
  if (n > 0) std::memcpy(destination, Data().data() + offset, n);
  return n;
}

uint32_t TBlock::WriteData(uint32_t offset, uint32_t count, const uint8_t* source) {
  const uint32_t area = uint32_t(DataSize());
  // Testing count first keeps area - count from wrapping in the second test.
  if (count > area || offset > area - count) File().Raise(DEZIVA_INVALIDBLOBLEN);
  // The used size becomes the end of this write, even when that is lower: 10 bytes at offset 0 in
  // a block with 50 used leave 10 used.
  FUsedSize = uint16_t(offset + count);
  if (count > 0) std::memcpy(Data().data() + offset, source, count);
  SetDirty(true);
  return count;
}

// --- TBlobFile: header -------------------------------------------------------------------------

TBlobFile::TBlobFile(ISharedFileRegistry& registry, IDataFileOwner& owner)
    : TBufferedFile(registry, owner), FDataOwner(owner) {}

TBlobFile::~TBlobFile() {
  TBlobFile::Close();
}

void TBlobFile::RaiseBuffersCorrupt() {
  Raise(DEZIVA_MEMOCORRUPT);
}

uint32_t TBlobFile::HeaderU32(size_t offset) const {
  return GetLE<uint32_t>(FHeader, offset);
}

void TBlobFile::SetHeaderU32(size_t offset, uint32_t value) {
  // Storing an equal value leaves the counter, the changed flag and the owner's written state
  // alone.
  if (HeaderU32(offset) == value) return;
  PutLE<uint32_t>(FHeader, offset, value);
  MarkHeaderChanged();
}

void TBlobFile::Open() {
  TBufferedFile::Open();
  FHeader.fill(0);
  ReadHeader();
  CheckTableFileSignature(*this, FDataOwner.EngineSignatureDigest(), FHeader[hoff::Version],
                          std::span(FHeader).subspan(hoff::Digest, 16));
  ResetCounters();
}

void TBlobFile::CreateFile() {
  TBufferedFile::CreateFile();
  FHeader.fill(0);
  FHeader[hoff::Version] = TableVersion;
  const std::array<uint8_t, 16> digest = FDataOwner.EngineSignatureDigest();
  std::copy(digest.begin(), digest.end(), FHeader.begin() + hoff::Digest);
  // Numbering starts at 1 because 0 stands for no block in chain links and in the free list head.
  PutLE<uint32_t>(FHeader, hoff::NextBlock, 1);
  MarkHeaderChanged();
  ResetCounters();
}

void TBlobFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  FHeader[hoff::Version] = TableVersion;
  PutLE<uint32_t>(FHeader, hoff::Counter, 0);
  PutLE<uint32_t>(FHeader, hoff::NextBlock, 1);
  PutLE<uint32_t>(FHeader, hoff::FreeBlockHead, 0);
  // The flag is set directly because MarkHeaderChanged would also raise the counter just reset to
  // 0.
  FHeader[hoff::Changed] = 1;
}

void TBlobFile::ReadHeader() {
  ReadTableFileHeader(*this, FHeader);
  // The changed flag is one of the header bytes, and WriteHeader stores them while it may still be
  // 1, so a header just read has to have it cleared.
  FHeader[hoff::Changed] = 0;
}

size_t TBlobFile::StoredHeaderSize() const {
  return BlobHeaderSize;
}

void TBlobFile::LoadHeader(std::span<const uint8_t> stored) {
  LoadTableFileHeader(*this, stored, FHeader);
  FHeader[hoff::Changed] = 0;
}

bool TBlobFile::WriteHeader(bool force) {
  if (!force && FHeader[hoff::Changed] == 0) return false;
  // Storing raises the counter as well as changing does: from 7, one changed field gives 8 and the
  // write stores 9. A forced write without changes is therefore noticed by HeaderChanged too.
  PutLE<uint32_t>(FHeader, hoff::Counter, HeaderU32(hoff::Counter) + 1);
  WriteTableFileHeader(*this, FHeader);
  // Cleared only after the write, so the header still counts as changed if the write raises.
  FHeader[hoff::Changed] = 0;
  return true;
}

void TBlobFile::MarkHeaderChanged() {
  PutLE<uint32_t>(FHeader, hoff::Counter, HeaderU32(hoff::Counter) + 1);
  FHeader[hoff::Changed] = 1;
  Owner().SetWritten();
}

bool TBlobFile::HeaderChanged() {
  const uint32_t before = HeaderU32(hoff::Counter);
  // This reads over the header in memory, so changes not yet written would be lost; call it only
  // when none are pending.
  ReadHeader();
  return HeaderU32(hoff::Counter) != before;
}

uint32_t TBlobFile::ChangeCount() {
  return HeaderU32(hoff::Counter);
}

void TBlobFile::CheckFileSizeLimit() {
  // The next block number is one more than the block count, so this is the size after one more
  // block is appended: with 3 blocks it counts 4. The 64-bit product keeps large files from
  // wrapping.
  const uint64_t size = BlobHeaderSize + uint64_t(GetNextBlockNumber()) * FBlockSize;
  if (size > Owner().Settings().MaxFileSize) Raise(DEZIVA_TABLEFULL);
}

void TBlobFile::AddBufferNumber() {
  SetHeaderU32(hoff::NextBlock, GetNextBlockNumber() + 1);
}

int32_t TBlobFile::MaxBufferCount() {
  const TTableFileSettings limits = Owner().Settings();
  return CacheBufferCount(limits.MaxTableBlobBufferSize, limits.MaxTableBlobBufferCount,
                          FBlockSize - uint32_t(BlockHeaderSize), sizeof(TBlock));
}

int32_t TBlobFile::ReadAheadCount(ICacheCursor* cursor, int32_t direction, int32_t limit) {
  return cursor != nullptr ? cursor->BlobReadAheadCount(limit, direction) : 1;
}

uint32_t TBlobFile::GetNextBlockNumber() const {
  return HeaderU32(hoff::NextBlock);
}

uint32_t TBlobFile::GetNextFreeBlock() const {
  // Tells which block would be handed out next without taking it: the head of the free list, else
  // the number just past the last block.
  const uint32_t head = HeaderU32(hoff::FreeBlockHead);
  return head != 0 ? head : GetNextBlockNumber();
}

void TBlobFile::SetFreeBlockHead(uint32_t block) {
  SetHeaderU32(hoff::FreeBlockHead, block);
}

bool TBlobFile::IsValidBlock(uint32_t block) const {
  // Zero passes because it ends a chain, so code that needs a real block tests for 0 itself.
  // Requiring a next number above 1 also stops a stored 0 from wrapping in the subtraction and
  // letting every number through.
  return block == 0 || (GetNextBlockNumber() > 1 && block <= GetNextBlockNumber() - 1);
}

// --- blocks and chains -----------------------------------------------------------------------

namespace {
TBlock* FetchBlock(TBlobFile& file, uint32_t n) {
  TBlock* block = nullptr;
  // Without a cursor there is no change detection to answer false.
  if (!file.GetBlock(nullptr, n, false, block)) file.RaiseBuffersCorrupt();
  return block;
}
}  // namespace

void TBlobChainGuard::Visit(uint32_t block) {
  // The set of visited blocks turns a loop in a damaged chain into an error: for 5, 8, 5 the
  // second 5 raises, where a plain walk would never end.
  if (block == 0 || !FFile.IsValidBlock(block) || !FSeen.insert(block).second) FFile.RaiseBuffersCorrupt();
}

bool TBlobFile::GetBlock(ICacheCursor* cursor, uint32_t n, bool readAhead, TBlock*& block) {
  block = nullptr;
  if (n == 0 || !IsValidBlock(n)) RaiseBuffersCorrupt();
  TBuffer* buffer = nullptr;
  const bool result = GetBuffer(cursor, 0, int32_t(n), readAhead, readAhead ? 1 : 0, buffer);
  block = static_cast<TBlock*>(buffer);
  return result;
}

TBlock* TBlobFile::AllocBlobBlock() {
  const uint32_t head = HeaderU32(hoff::FreeBlockHead);
  TBlock* block = nullptr;
  if (head != 0) {
    block = FetchBlock(*this, head);
    const uint32_t next = block->GetNextBlock();
    // The link is checked before it becomes the new head, so a damaged free block cannot spread
    // its bad pointer into the header. The block is released first because raising leaves the
    // method.
    if (next == head || !IsValidBlock(next)) {
      ReleaseBuffer(block);
      RaiseBuffersCorrupt();
    }
    SetFreeBlockHead(next);
  } else {
    TBuffer* buffer = nullptr;
    // The cache appends it: size limit, number and header.
    if (!GetBuffer(nullptr, 0, BufferCount() + 1, false, 0, buffer)) RaiseBuffersCorrupt();
    block = static_cast<TBlock*>(buffer);
  }
  // Wipes the old link and data, which is why the free list's next block was read beforehand.
  block->Clear(0);
  block->SetDirty(true);
  return block;
}

void TBlobFile::FreeBlobBlock(uint32_t n) {
  const TBlockPin block(FetchBlock(*this, n));
  // The block goes on the front of the list: with head 4, freeing 9 links 9 to 4 and makes 9 the
  // head, so 9 is reused first. Its other fields stay until AllocBlobBlock clears them.
  block->SetNextBlock(HeaderU32(hoff::FreeBlockHead));
  block->SetDirty(true);
  SetFreeBlockHead(n);
}

// Frees the rest of a chain, continuing the guard of the walk that reached it.
void TBlobFile::FreeRest(uint32_t n, TBlobChainGuard& guard) {
  while (n != 0) {
    guard.Visit(n);
    uint32_t next;
    {
      const TBlockPin block(FetchBlock(*this, n));
      // The link has to be read now, since FreeBlobBlock overwrites it with the free list's.
      next = block->GetNextBlock();
    }
    FreeBlobBlock(n);
    n = next;
  }
}

void TBlobFile::FreeChain(uint32_t first) {
  TBlobChainGuard guard(*this);
  FreeRest(first, guard);
}

uint32_t TBlobFile::StoreChain(uint32_t first, uint32_t blobID, std::span<const uint8_t> value) {
  if (value.empty()) {
    // An empty value needs no block, so the whole old chain is freed and 0 becomes the reference
    // to store. A first block of 0 frees nothing.
    FreeChain(first);
    return 0;
  }
  const uint32_t dataSize = uint32_t(BufferDataSize());
  TBlobChainGuard guard(*this);
  bool reused = first != 0;
  if (reused) guard.Visit(first);
  TBlock* current = reused ? FetchBlock(*this, first) : AllocBlobBlock();
  const uint32_t firstBlock = uint32_t(current->GetNumber());
  uint32_t prior = 0;
  size_t offset = 0;
  for (;;) {
    const TBlockPin block(current);
    // Only blocks of the old chain have a successor worth keeping; freshly allocated ones start
    // with none.
    const uint32_t oldNext = reused ? block->GetNextBlock() : 0;
    const uint32_t n = uint32_t(std::min<size_t>(dataSize, value.size() - offset));
    block->SetPriorBlock(prior);
    block->SetBlobID(blobID);
    // The first block carries the size of the whole value, where LoadChain looks for it, and the
    // later ones carry 0.
    block->SetBlobSize(offset == 0 ? uint32_t(value.size()) : 0);
    block->WriteData(0, n, value.data() + offset);
    offset += n;
    if (offset == value.size()) {
      block->SetNextBlock(0);
      // Frees what a shorter value no longer needs: with 100 data bytes a block, 250 bytes over an
      // old chain of four fill three blocks and release the fourth. Sharing the guard raises an
      // error if the leftover links lead back into blocks just written.
      FreeRest(oldNext, guard);
      return firstBlock;
    }
    if (oldNext != 0) {
      guard.Visit(oldNext);
      current = FetchBlock(*this, oldNext);
    } else {
      current = AllocBlobBlock();
      // Once the old chain has run out, all remaining blocks are new.
      reused = false;
    }
    // The link can be set only now because the next block's number is unknown until it is fetched
    // or allocated. The current block stays pinned meanwhile.
    block->SetNextBlock(uint32_t(current->GetNumber()));
    prior = uint32_t(block->GetNumber());
  }
}

bool TBlobFile::LoadChain(uint32_t first, uint32_t blobID, std::vector<uint8_t>& value) {
  value.clear();
  if (first == 0) return true;
  const uint32_t dataSize = uint32_t(BufferDataSize());
  TBlobChainGuard guard(*this);
  guard.Visit(first);
  uint32_t n = first;
  size_t done = 0;
  for (;;) {
    const TBlockPin block(FetchBlock(*this, n));
    // A chain of another BLOB is reported as false with an empty value, unlike structural damage,
    // which raises.
    if (block->GetBlobID() != blobID) {
      value.clear();
      return false;
    }
    if (n == first) {
      // A value never holds more than the file's blocks can.
      if (block->GetBlobSize() > uint64_t(BufferCount()) * dataSize) RaiseBuffersCorrupt();
      value.resize(block->GetBlobSize());
    }
    const uint32_t take = uint32_t(std::min<size_t>(dataSize, value.size() - done));
    // A block may hold less than asked for, so progress follows the count returned. Blocks without
    // data add nothing, yet the walk still ends because the guard refuses repeats.
    done += block->ReadData(0, take, value.data() + done);
    if (done == value.size()) return true;
    n = block->GetNextBlock();
    // The chain ended before the size given in its first block was reached.
    if (n == 0) Raise(DEZIVA_ENDOFBLOB);
    guard.Visit(n);
  }
}

// --- verification ----------------------------------------------------------------------------

void TBlobFile::VerifyHeader() {
  if (!IsValidBlock(HeaderU32(hoff::FreeBlockHead))) Raise(DEZIVA_HEADERCORRUPT);
}

bool TBlobFile::VerifyAndRepair(ILogSink& log, bool verifyOnly) {
  bool ok = true;
  auto finding = [&](const char* line) {
    ok = false;
    log.LogMessage(verifyOnly ? std::string(line) : std::string(line) + ", error fixed");
  };
  const uint64_t size = uint64_t(GetSize());
  const uint64_t area = size > BlobHeaderSize ? size - BlobHeaderSize : 0;
  // A trailing partial block is cut off: with 512-byte blocks, an area of 1300 bytes leaves a
  // remainder of 276 and two whole blocks.
  if (const uint64_t remainder = area % FBlockSize; remainder != 0) {
    finding("BLOB blocks not aligned on even block size boundaries");
    if (!verifyOnly) {
      TruncateFile(*this, size - remainder);
      if (Owner().ForceBufferFlush()) Flush();
    }
  }
  // The division drops a partial block, so the count is the same whether or not the file was
  // truncated above.
  const uint64_t blocks = area / FBlockSize;
  if (GetNextBlockNumber() != blocks + 1) {
    finding("Physical BLOB block count not correct");
    // Written straight into the header bytes so that the counter rises once for the whole repair,
    // in MarkHeaderChanged below.
    if (!verifyOnly) PutLE<uint32_t>(FHeader, hoff::NextBlock, uint32_t(blocks + 1));
  }
  // Judged against the blocks the file really holds, so that verify and repair agree.
  const uint32_t head = HeaderU32(hoff::FreeBlockHead);
  if (head > blocks) {
    finding("Invalid free BLOB block pointer in header");
    // Emptying the list means the blocks on it are no longer offered for reuse; they stay in the
    // file.
    if (!verifyOnly) PutLE<uint32_t>(FHeader, hoff::FreeBlockHead, 0);
  }
  if (!verifyOnly) {
    FHeader[hoff::Version] = TableVersion;
    // Marks the header even when nothing was found. It is not stored here, so a WriteHeader has to
    // follow.
    MarkHeaderChanged();
  }
  return ok;
}

// --- TBlobBuffer -----------------------------------------------------------------------------

void TBlobBuffer::SetSize(size_t size) {
  if (size == FData.size()) return;
  Changed = true;
  // Growth is filled with zero bytes, and a smaller size cuts the end off.
  FData.resize(size, 0);
}

void TBlobBuffer::Compress(TBlobCompressor& compressor) {
  if (CompressionLevel == 0 || FData.empty()) return;
  FData = compressor.Compress(FData, CompressionLevel);
}

void TBlobBuffer::Decompress(TBlobCompressor& compressor) {
  // The level only decides whether the data counts as compressed, so it has to be zero or nonzero
  // just as it was for Compress.
  if (CompressionLevel == 0 || FData.empty()) return;
  FData = compressor.Decompress(FData);
}

}  // namespace deziva
