#include "engine/storage/buffered_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

#include "engine/storage/error_codes.h"

namespace deziva {

namespace {

// The most bytes one write of dirty buffers carries.
constexpr size_t MaxWriteRunBytes = 1 << 20;

}  // namespace

// ---- TBuffer ----

TBuffer::TBuffer(TBufferedFile& file) : FFile(file) {
  SetSize(static_cast<size_t>(std::max(file.BufferDataSize(), 0)));
}

TBuffer::TBuffer(TBufferedFile& file, size_t dataSize) : FFile(file) {
  SetSize(dataSize);
}

TBuffer::~TBuffer() {
  if (FListed) FFile.Unlist(*this);
}

void TBuffer::SetSize(size_t size) {
  if (size == FDataSize && FData.size() >= size) return;
  if (FData.size() < size) {
    // Exactly: an index page goes a key over its size before it splits, and a doubled block would
    // stay with the object for as long as the cache keeps it.
    if (FData.capacity() < size) FData.reserve(size);
    FData.resize(size, 0);
  }
  FDataSize = static_cast<uint32_t>(size);
}

void TBuffer::CopyData(std::span<const uint8_t> bytes) {
  if (FData.size() < bytes.size()) {
    FData.assign(bytes.begin(), bytes.end());
  } else {
    std::copy(bytes.begin(), bytes.end(), FData.begin());
  }
  FDataSize = static_cast<uint32_t>(bytes.size());
}

void TBuffer::ResizeData(size_t size) {
  if (FData.size() < size) FData.resize(size, 0);
}

void TBuffer::Assign(const TBuffer& other) {
  SetDirty(other.FDirty);
  FNumber = other.FNumber;
  std::memcpy(FData.data(), other.FData.data(), std::min(DataSize(), other.DataSize()));
}

void TBuffer::LoadFrom(std::span<const uint8_t> source) {
  std::memcpy(FData.data(), source.data(), std::min(DataSize(), source.size()));
  SetDirty(true);
}

void TBuffer::SaveTo(std::span<uint8_t> target) const {
  std::memcpy(target.data(), FData.data(), std::min(DataSize(), target.size()));
}

void TBuffer::Clear(int32_t) {
  std::fill(FData.begin(), FData.end(), uint8_t{0});
  SetDirty(false);
}

void TBuffer::ReadFrom(std::span<uint8_t> image) {
  std::memcpy(FData.data(), image.data(), std::min(DataSize(), image.size()));
  SetDirty(false);
}

void TBuffer::WriteTo(std::span<uint8_t> image) {
  const size_t count = std::min(DataSize(), image.size());
  std::memcpy(image.data(), FData.data(), count);
  std::memset(image.data() + count, 0, image.size() - count);
  SetDirty(false);
}

bool TBuffer::SameAs(const TBuffer& other) const {
  return FDataSize == other.FDataSize && std::equal(Data().begin(), Data().end(), other.Data().begin());
}

bool TBuffer::SameData(std::span<const uint8_t> bytes) const {
  return bytes.size() >= DataSize() && std::equal(Data().begin(), Data().end(), bytes.begin());
}

// ---- TBufferTable ----

namespace {
constexpr size_t MinimumSlots = 16;
}

size_t TBufferTable::Home(int32_t number) const {
  // Multiplicative hashing spreads runs of consecutive numbers over the whole table.
  return static_cast<size_t>((static_cast<uint32_t>(number) * 2654435769u) >> FShift);
}

TBuffer* TBufferTable::Find(int32_t number) const {
  if (FCount == 0) return nullptr;
  const size_t mask = FSlots.size() - 1;
  for (size_t i = Home(number);; i = (i + 1) & mask) {
    TBuffer* b = FSlots[i].get();
    if (b == nullptr) return nullptr;
    if (b->GetNumber() == number) return b;
  }
}

void TBufferTable::Rehash(size_t slotCount) {
  std::vector<std::unique_ptr<TBuffer>> old(slotCount);
  old.swap(FSlots);
  FShift = 32;
  for (size_t n = slotCount; n > 1; n >>= 1) --FShift;
  const size_t mask = slotCount - 1;
  for (auto& slot : old) {
    if (!slot) continue;
    size_t i = Home(slot->GetNumber());
    while (FSlots[i]) i = (i + 1) & mask;
    FSlots[i] = std::move(slot);
  }
}

bool TBufferTable::Insert(std::unique_ptr<TBuffer>& buffer) {
  if ((FCount + 1) * 2 > FSlots.size()) Rehash(std::max(FSlots.size() * 2, MinimumSlots));
  const int32_t number = buffer->GetNumber();
  const size_t mask = FSlots.size() - 1;
  size_t i = Home(number);
  for (; FSlots[i]; i = (i + 1) & mask)
    if (FSlots[i]->GetNumber() == number) return false;
  FSlots[i] = std::move(buffer);
  ++FCount;
  return true;
}

std::unique_ptr<TBuffer> TBufferTable::Remove(const TBuffer& buffer) {
  if (FCount == 0) return nullptr;
  const size_t mask = FSlots.size() - 1;
  size_t i = Home(buffer.GetNumber());
  for (; FSlots[i] && FSlots[i]->GetNumber() != buffer.GetNumber(); i = (i + 1) & mask) {
  }
  if (FSlots[i].get() != &buffer) return nullptr;
  std::unique_ptr<TBuffer> removed = std::move(FSlots[i]);
  --FCount;
  // Moves later buffers of the probe run back into the gap, so that no search stops early.
  for (size_t j = (i + 1) & mask; FSlots[j]; j = (j + 1) & mask) {
    const size_t home = Home(FSlots[j]->GetNumber());
    const bool staysAfterGap = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (staysAfterGap) continue;
    FSlots[i] = std::move(FSlots[j]);
    i = j;
  }
  return removed;
}

void TBufferTable::Clear() {
  // The smallest table keeps its slots: a file emptied and filled again at every execution (a
  // private result) would otherwise give them back and ask for them anew each time.
  if (FSlots.size() == MinimumSlots) {
    for (auto& slot : FSlots) slot.reset();
    FCount = 0;
    return;
  }
  FSlots.clear();
  FSlots.shrink_to_fit();
  FCount = 0;
  FShift = 32;
}

void TBufferTable::Fit() {
  size_t wanted = MinimumSlots;
  while (wanted < FCount * 2) wanted *= 2;
  if (FSlots.size() > MinimumSlots && wanted * 4 <= FSlots.size()) Rehash(wanted);
}

// ---- TBlockStore ----

struct TBlockStore::TBlock {
  int32_t Index = 0;
  int32_t Count = 0;  // buffers held from the block's first
  TBlock* Older = nullptr;
  TBlock* Newer = nullptr;
  std::unique_ptr<uint8_t[]> Bytes;
};

TBlockStore::~TBlockStore() {
  Clear();
  delete FSpare;
}

void TBlockStore::Configure(size_t bufferSize, int32_t perBlock) {
  if (bufferSize == FBufferSize && perBlock == FPerBlock) return;
  Clear();
  delete std::exchange(FSpare, nullptr);
  FBufferSize = bufferSize;
  FPerBlock = std::max(perBlock, 0);
}

size_t TBlockStore::Home(int32_t index) const {
  return static_cast<size_t>((static_cast<uint32_t>(index) * 2654435769u) >> FShift);
}

TBlockStore::TBlock* TBlockStore::FindBlock(int32_t index) const {
  if (FBlockCount == 0) return nullptr;
  const size_t mask = FSlots.size() - 1;
  for (size_t i = Home(index);; i = (i + 1) & mask) {
    TBlock* b = FSlots[i];
    if (b == nullptr) return nullptr;
    if (b->Index == index) return b;
  }
}

void TBlockStore::InsertSlot(TBlock* block) {
  if ((FBlockCount + 1) * 2 > FSlots.size()) {
    std::vector<TBlock*> old(std::max<size_t>(FSlots.size() * 2, 16), nullptr);
    old.swap(FSlots);
    FShift = 32;
    for (size_t n = FSlots.size(); n > 1; n >>= 1) --FShift;
    const size_t mask = FSlots.size() - 1;
    for (TBlock* b : old) {
      if (b == nullptr) continue;
      size_t i = Home(b->Index);
      while (FSlots[i] != nullptr) i = (i + 1) & mask;
      FSlots[i] = b;
    }
  }
  const size_t mask = FSlots.size() - 1;
  size_t i = Home(block->Index);
  while (FSlots[i] != nullptr) i = (i + 1) & mask;
  FSlots[i] = block;
  ++FBlockCount;
}

void TBlockStore::RemoveSlot(TBlock* block) {
  const size_t mask = FSlots.size() - 1;
  size_t i = Home(block->Index);
  while (FSlots[i] != block) i = (i + 1) & mask;
  FSlots[i] = nullptr;
  --FBlockCount;
  // Moves later blocks of the probe run back into the gap, so that no search stops early.
  for (size_t j = (i + 1) & mask; FSlots[j] != nullptr; j = (j + 1) & mask) {
    const size_t home = Home(FSlots[j]->Index);
    const bool staysAfterGap = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (staysAfterGap) continue;
    FSlots[i] = std::exchange(FSlots[j], nullptr);
    i = j;
  }
}

void TBlockStore::Link(TBlock* block) {
  block->Older = FNewest;
  block->Newer = nullptr;
  if (FNewest != nullptr) FNewest->Newer = block;
  FNewest = block;
  if (FOldest == nullptr) FOldest = block;
}

void TBlockStore::Unlink(TBlock* block) {
  if (block->Newer != nullptr)
    block->Newer->Older = block->Older;
  else
    FNewest = block->Older;
  if (block->Older != nullptr)
    block->Older->Newer = block->Newer;
  else
    FOldest = block->Newer;
  block->Older = block->Newer = nullptr;
}

TBlockStore::TBlock* TBlockStore::NewBlock(int32_t index) {
  TBlock* block = std::exchange(FSpare, nullptr);
  if (block == nullptr) {
    block = new TBlock;
    // Nothing reads a block past what it holds (Count): its bytes are written before they are read.
    block->Bytes = std::make_unique_for_overwrite<uint8_t[]>(BlockBytes());
  }
  block->Index = index;
  block->Count = 0;
  InsertSlot(block);
  Link(block);
  return block;
}

void TBlockStore::Release(TBlock* block) {
  Unlink(block);
  RemoveSlot(block);
  FBufferTotal -= static_cast<size_t>(block->Count);
  if (FSpare == nullptr)
    FSpare = block;
  else
    delete block;
}

const uint8_t* TBlockStore::Find(int32_t number) {
  if (FBlockCount == 0 || number < 1) return nullptr;
  const int32_t index = (number - 1) / FPerBlock;
  TBlock* block = FindBlock(index);
  if (block == nullptr) return nullptr;
  const int32_t at = number - 1 - index * FPerBlock;
  if (at >= block->Count) return nullptr;
  if (FNewest != block) {
    Unlink(block);
    Link(block);
  }
  return block->Bytes.get() + static_cast<size_t>(at) * FBufferSize;
}

const uint8_t* TBlockStore::Peek(int32_t number) const {
  if (FBlockCount == 0 || number < 1) return nullptr;
  const int32_t index = (number - 1) / FPerBlock;
  const TBlock* block = FindBlock(index);
  const int32_t at = number - 1 - index * FPerBlock;
  if (block == nullptr || at >= block->Count) return nullptr;
  return block->Bytes.get() + static_cast<size_t>(at) * FBufferSize;
}

bool TBlockStore::Holds(int32_t number) const {
  if (FBlockCount == 0 || number < 1) return false;
  const int32_t index = (number - 1) / FPerBlock;
  const TBlock* block = FindBlock(index);
  return block != nullptr && number - 1 - index * FPerBlock < block->Count;
}

bool TBlockStore::HoldsRange(int32_t first, int32_t count) const {
  if (FBlockCount == 0 || first < 1 || count <= 0) return false;
  const int32_t last = first + count - 1;
  for (int32_t index = (first - 1) / FPerBlock; index <= (last - 1) / FPerBlock; ++index) {
    const TBlock* block = FindBlock(index);
    if (block == nullptr || std::min(last, (index + 1) * FPerBlock) > index * FPerBlock + block->Count)
      return false;
  }
  return true;
}

void TBlockStore::CopyOut(int32_t first, int32_t count, uint8_t* target) {
  const int32_t last = first + count - 1;
  for (int32_t index = (first - 1) / FPerBlock; index <= (last - 1) / FPerBlock; ++index) {
    TBlock* block = FindBlock(index);
    const int32_t start = index * FPerBlock + 1;
    const int32_t from = std::max(first, start);
    const int32_t to = std::min(last, start + FPerBlock - 1);
    std::memcpy(target + static_cast<size_t>(from - first) * FBufferSize,
                block->Bytes.get() + static_cast<size_t>(from - start) * FBufferSize,
                static_cast<size_t>(to - from + 1) * FBufferSize);
    if (FNewest != block) {
      Unlink(block);
      Link(block);
    }
  }
}

void TBlockStore::Keep(int32_t first, int32_t count, const uint8_t* bytes, int32_t lastInFile) {
  if (FPerBlock <= 0 || count <= 0) return;
  const int32_t last = first + count - 1;
  for (int32_t index = (first - 1) / FPerBlock; index <= (last - 1) / FPerBlock; ++index) {
    const int32_t start = index * FPerBlock + 1;
    const int32_t end = std::min(start + FPerBlock - 1, last);
    TBlock* block = FindBlock(index);
    if (first <= start && end >= std::min(start + FPerBlock - 1, lastInFile)) {
      // Read whole, as far as the file goes: kept afresh.
      if (block == nullptr) {
        block = NewBlock(index);
      } else {
        FBufferTotal -= static_cast<size_t>(block->Count);
        Unlink(block);
        Link(block);
      }
      block->Count = end - start + 1;
      FBufferTotal += static_cast<size_t>(block->Count);
      std::memcpy(block->Bytes.get(), bytes + static_cast<size_t>(start - first) * FBufferSize,
                  static_cast<size_t>(block->Count) * FBufferSize);
    } else if (block != nullptr) {
      Update(std::max(first, start), end - std::max(first, start) + 1,
             bytes + static_cast<size_t>(std::max(first, start) - first) * FBufferSize);
    }
  }
}

uint8_t* TBlockStore::Reserve() {
  if (FSpare == nullptr) {
    FSpare = new TBlock;
    FSpare->Bytes = std::make_unique_for_overwrite<uint8_t[]>(BlockBytes());
  }
  return FSpare->Bytes.get();
}

void TBlockStore::Adopt(int32_t index, int32_t count) {
  if (FSpare == nullptr || count <= 0) return;
  TBlock* block = std::exchange(FSpare, nullptr);
  // The older copy goes; the freed block stays as the spare.
  if (TBlock* older = FindBlock(index)) Release(older);
  block->Index = index;
  block->Count = count;
  InsertSlot(block);
  Link(block);
  FBufferTotal += static_cast<size_t>(count);
}

void TBlockStore::Update(int32_t first, int32_t count, const uint8_t* bytes) {
  if (FBlockCount == 0 || count <= 0) return;
  const int32_t last = first + count - 1;
  for (int32_t index = (first - 1) / FPerBlock; index <= (last - 1) / FPerBlock; ++index) {
    TBlock* block = FindBlock(index);
    if (block == nullptr) continue;
    const int32_t start = index * FPerBlock + 1;
    const int32_t from = std::max(first, start);
    const int32_t to = std::min(last, start + FPerBlock - 1);
    // Past a gap after what the block holds the bytes would not follow on.
    if (from > start + block->Count) continue;
    std::memcpy(block->Bytes.get() + static_cast<size_t>(from - start) * FBufferSize,
                bytes + static_cast<size_t>(from - first) * FBufferSize,
                static_cast<size_t>(to - from + 1) * FBufferSize);
    const int32_t held = std::max(block->Count, to - start + 1);
    FBufferTotal += static_cast<size_t>(held - block->Count);
    block->Count = held;
  }
}

void TBlockStore::Drop(int32_t first, int32_t count) {
  if (FBlockCount == 0 || count <= 0) return;
  const int32_t last = first + count - 1;
  for (int32_t index = (first - 1) / FPerBlock; index <= (last - 1) / FPerBlock; ++index)
    if (TBlock* block = FindBlock(index)) Release(block);
}

void TBlockStore::Clear() {
  while (FOldest != nullptr) Release(FOldest);
  FSlots.clear();
  FSlots.shrink_to_fit();
  FShift = 32;
}

void TBlockStore::TrimTo(size_t bytes, size_t buffers) {
  while (FOldest != nullptr && (Bytes() > bytes || FBufferTotal > buffers)) Release(FOldest);
}

// ---- TBufferedFile ----

namespace {
// Releases a transfer image and clears the read area when a read or write ends, also by a raise.
// An image of at most KeptReadImage bytes stays for the next transfer: misses read a block each,
// and a shared table writes a few buffers at every operation.
constexpr size_t KeptReadImage = 64 * 1024;
template <typename TImage>
class TImageRelease {
 public:
  TImageRelease(TImage& image, int32_t* readSize = nullptr, int64_t* readOffset = nullptr)
      : FImage(image), FReadSize(readSize), FReadOffset(readOffset) {}
  ~TImageRelease() {
    if (FImage.capacity() > KeptReadImage) {
      FImage.clear();
      FImage.shrink_to_fit();
    }
    if (FReadSize != nullptr) *FReadSize = 0;
    if (FReadOffset != nullptr) *FReadOffset = 0;
  }
  TImageRelease(const TImageRelease&) = delete;
  TImageRelease& operator=(const TImageRelease&) = delete;

 private:
  TImage& FImage;
  int32_t* FReadSize;
  int64_t* FReadOffset;
};
}  // namespace

namespace {
// Each file's stamps start far from every other file's, so that a stamp never names two files.
uint64_t FirstContentStamp() {
  static std::atomic<uint64_t> files{0};
  return (files.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
}
}  // namespace

TBufferedFile::TBufferedFile(ISharedFileRegistry& registry, ICacheOwner& owner)
    : TEngineFile(registry), FOwner(owner), FContentStamp(FirstContentStamp()) {}

TBufferedFile::~TBufferedFile() {
  FreeAllBuffers();
}

void TBufferedFile::Open() {
  if (!IsOpen()) TEngineFile::Open();
}

void TBufferedFile::Close() {
  if (IsOpen()) FreeAllBuffers();
  FSpareBuffer.reset();
  TEngineFile::Close();
}

int32_t TBufferedFile::ReadAheadCount(ICacheCursor*, int32_t, int32_t) {
  return 1;
}

void TBufferedFile::ResetCounters() {
  int64_t bytesRead = FStatistics.BytesRead;
  FStatistics = {};
  FStatistics.BytesRead = bytesRead;
  FCapacity = static_cast<size_t>(std::max(MaxBufferCount(), 1));
  FReadAheadLimit = InitialReadAhead();
  FStoreLimits = StoreLimits();
  FStore.Configure(static_cast<size_t>(std::max(BufferSize(), 0)), FStoreLimits.PerBlock);
}

void TBufferedFile::EmptyFile() {
  FAloneCount = 0;
  WriteAt(FirstBufferOffset(), {});
  FStore.Clear();
  if (FOwner.ForceBufferFlush()) Flush();
  FOwner.SetWritten();
}

TBuffer* TBufferedFile::FindBuffer(int32_t number) const {
  return FBuffers.Find(number);
}

void TBufferedFile::InsertBuffer(std::unique_ptr<TBuffer> buffer) {
  NoteContentChange();
  if (!FBuffers.Insert(buffer)) {
    Unlink(buffer.get());
    RaiseBuffersCorrupt();
  }
}

void TBufferedFile::PruneDirtyList() {
  std::erase_if(FDirtyList, [](TBuffer* b) {
    if (b->FDirty) return false;
    b->FListed = false;
    return true;
  });
}

void TBufferedFile::Unlist(TBuffer& buffer) {
  std::erase(FDirtyList, &buffer);
  buffer.FListed = false;
}

TBuffer* TBufferedFile::FindRecent(int32_t number) {
  int32_t depth = RecentScanDepth();
  for (TBuffer* b = FNewest; b != nullptr && depth > 0; b = b->FOlder, --depth)
    if (b->FNumber == number) return b;
  return nullptr;
}

void TBufferedFile::RestampChain() {
  FNextStamp = 1;
  for (TBuffer* b = FOldest; b != nullptr; b = b->FNewer) b->FChainStamp = FNextStamp++;
  FSkipActive = false;
  FScanFrom = nullptr;
}

void TBufferedFile::AddToHead(TBuffer* buffer) {
  if (FNextStamp == UINT32_MAX) RestampChain();
  buffer->FChainStamp = FNextStamp++;
  if (FSkipActive && FScanFrom == nullptr) FScanFrom = buffer;
  buffer->FOlder = FNewest;
  buffer->FNewer = nullptr;
  if (FNewest != nullptr) FNewest->FNewer = buffer;
  FNewest = buffer;
  if (FOldest == nullptr) FOldest = buffer;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  if (FSkipActive && FScanFrom == buffer) FScanFrom = buffer->FNewer;
  if (buffer->FNewer != nullptr)
    buffer->FNewer->FOlder = buffer->FOlder;
  else
    FNewest = buffer->FOlder;
  if (buffer->FOlder != nullptr)
    buffer->FOlder->FNewer = buffer->FNewer;
  else
    FOldest = buffer->FNewer;
  buffer->FOlder = buffer->FNewer = nullptr;
}

void TBufferedFile::MoveToHead(TBuffer* buffer) {
  if (FNewest == buffer) return;
  Unlink(buffer);
  AddToHead(buffer);
}

TBuffer* TBufferedFile::FindVictim() {
  // The first clean unpinned buffer from the oldest end; the buffers passed over are remembered.
  for (TBuffer* b = FSkipActive ? FScanFrom : FOldest; b != nullptr; b = b->FNewer) {
    ++FStatistics.VictimSteps;
    if (!b->FDirty && b->FPinCount == 0) {
      FSkipActive = true;
      FSkipBelow = b->FChainStamp;
      FScanFrom = b;
      return b;
    }
  }
  FSkipActive = true;
  FSkipBelow = FNextStamp;
  FScanFrom = nullptr;
  return nullptr;
}

std::unique_ptr<TBuffer> TBufferedFile::DetachFromList(TBuffer* buffer) {
  NoteContentChange();
  std::unique_ptr<TBuffer> owned = FBuffers.Remove(*buffer);
  if (!owned) RaiseBuffersCorrupt();
  return owned;
}

std::unique_ptr<TBuffer> TBufferedFile::NewChainedBuffer(int32_t clearArgument, int32_t number) {
  // A new object takes its memory from the store's share.
  if (FStore.BlockCount() != 0) {
    FStore.TrimTo(StoreMemoryBeside(FBuffers.Size() + 1), StoreBuffersBeside(FBuffers.Size() + 1));
  }
  std::unique_ptr<TBuffer> buffer;
  if (FSpareBuffer) {
    buffer = std::move(FSpareBuffer);
    // As a recycled victim: in no chain yet, and sized as the kind's buffers are now.
    buffer->FChainStamp = 0;
    buffer->SetSize(static_cast<size_t>(std::max(BufferDataSize(), 0)));
  } else {
    buffer = NewBuffer();
  }
  buffer->Clear(clearArgument);
  buffer->FNumber = number;
  AddToHead(buffer.get());
  return buffer;
}

std::unique_ptr<TBuffer> TBufferedFile::ReuseOrGrow(int32_t clearArgument, int32_t number) {
  TBuffer* victim = FindVictim();
  if (victim == nullptr) {
    if (!FOwner.InTransaction()) {
      if (FlushBuffers(true)) victim = FindVictim();
    } else if (FCapacity * BufferObjectBytes() >= FOwner.Settings().MaxTransactionBufferSize &&
               FOwner.SpillBuffers(*this)) {
      // Inside a transaction the cache grows up to its transaction limit; past it the table
      // writes the changes through its journal, so that a transaction of any size runs in bounded
      // memory.
      victim = FindVictim();
    }
  }
  if (victim == nullptr) {
    FCapacity += static_cast<size_t>(std::max(CapacityStep(), 1));
    return NewChainedBuffer(clearArgument, number);
  }
  return Recycle(victim, clearArgument, number);
}

std::unique_ptr<TBuffer> TBufferedFile::Recycle(TBuffer* victim, int32_t clearArgument, int32_t number) {
  std::unique_ptr<TBuffer> owned = DetachFromList(victim);
  MoveToHead(victim);
  // The kind's buffer size may have changed since the object was made (a repaired header).
  victim->SetSize(static_cast<size_t>(std::max(BufferDataSize(), 0)));
  victim->Clear(clearArgument);
  victim->FNumber = number;
  return owned;
}

std::unique_ptr<TBuffer> TBufferedFile::ObtainBuffer(int32_t clearArgument, int32_t number) {
  if (FBuffers.Size() >= FCapacity) return ReuseOrGrow(clearArgument, number);
  // With a store, clean objects beyond the loose ones are reused: the store keeps the buffers at
  // their bytes' cost. Dirty buffers still fill the cache up to its capacity before a flush.
  if (FStoreLimits.PerBlock > 0 && FBuffers.Size() >= LooseBufferCount)
    if (TBuffer* victim = FindVictim()) return Recycle(victim, clearArgument, number);
  return NewChainedBuffer(clearArgument, number);
}

bool TBufferedFile::StoreReady() {
  const int32_t size = BufferSize();
  if (size <= 0) return false;
  if (FStore.BufferSize() != static_cast<size_t>(size)) {
    FStoreLimits = StoreLimits();
    FStore.Configure(static_cast<size_t>(size), FStoreLimits.PerBlock);
  }
  return FStoreLimits.PerBlock > 0;
}

TBuffer* TBufferedFile::RunFromStore(int32_t clearArgument, int32_t number, int32_t count,
                                     int32_t direction) {
  const bool forward = direction == 0 || direction == 1;
  const int32_t first = forward ? number : number - count + 1;
  // A run of one (a step in key order over scattered records) is found once, not checked first.
  const uint8_t* single = count == 1 ? FStore.Find(number) : nullptr;
  if (single == nullptr && (count == 1 || !FStore.HoldsRange(first, count))) return nullptr;
  const int64_t bufferSize = BufferSize();
  TImageRelease release(FReadImage, &FReadSize, &FReadOffset);
  if (FReadImage.size() < static_cast<size_t>(count * bufferSize))
    FReadImage.resize(static_cast<size_t>(count * bufferSize));
  // Copied first: obtaining buffers may flush, and the kinds decode the image in place.
  if (single != nullptr)
    std::memcpy(FReadImage.data(), single, static_cast<size_t>(bufferSize));
  else
    FStore.CopyOut(first, count, FReadImage.data());
  FReadSize = static_cast<int32_t>(count * bufferSize);
  FReadOffset = BufferOffset(first);
  return PlaceRun(clearArgument, number, first, first + count - 1, forward, first);
}

bool TBufferedFile::RoomInStore(size_t buffers) {
  const size_t per = static_cast<size_t>(FStore.PerBlock());
  const size_t need = (buffers + per - 1) / per * (FStore.BlockBytes() + TBlockStore::BlockOverhead);
  const size_t object = BufferObjectBytes();
  const auto objectBytes = [&] { return ObjectsInStoreShare(FBuffers.Size() * object, FStoreLimits.Memory); };
  const auto objectCount = [&] { return ObjectsInStoreShare(FBuffers.Size(), FStoreLimits.Buffers); };
  const auto fits = [&](size_t storeBytes, size_t storeBuffers) {
    return objectBytes() + storeBytes + need <= FStoreLimits.Memory &&
           objectCount() + storeBuffers + buffers <= FStoreLimits.Buffers;
  };
  if (!fits(FStore.Bytes(), FStore.BufferCount())) {
    // Clean objects beyond the loose ones give way first: the store holds them for less. The
    // dirty list is pruned only once a victim is still listed in it (so that unlinking victims
    // does not search it), never while every buffer stays dirty, as inside a transaction.
    bool pruned = false;
    while (FBuffers.Size() > LooseBufferCount) {
      TBuffer* victim = FindVictim();
      if (victim == nullptr) break;
      if (victim->FListed && !pruned) {
        PruneDirtyList();
        pruned = true;
      }
      Unlink(victim);
      std::unique_ptr<TBuffer> owned = DetachFromList(victim);
      if (!FSpareBuffer && !owned->FListed) FSpareBuffer = std::move(owned);
    }
  }
  if (!fits(0, 0)) return false;
  FStore.TrimTo(FStoreLimits.Memory - objectBytes() - need, FStoreLimits.Buffers - objectCount() - buffers);
  return true;
}

TBuffer* TBufferedFile::ReadBuffers(int32_t clearArgument, int32_t number, int32_t count, int32_t direction) {
  ++FStatistics.Reads;
  const int64_t bufferSize = BufferSize();
  if (bufferSize <= 0) RaiseBuffersCorrupt();
  const bool forward = direction == 0 || direction == 1;
  const int32_t first = forward ? number : number - count + 1;
  const int32_t last = first + count - 1;
  // With a store the read takes in the whole blocks around the run, up to the file's last buffer,
  // in the same call; only the run itself must be in the file.
  const bool store = StoreReady();
  int32_t readFirst = first, readLast = last;
  if (store) {
    const int32_t per = FStore.PerBlock();
    readFirst = (first - 1) / per * per + 1;
    readLast = std::max(last, std::min((last - 1) / per * per + per, BufferCount()));
  }
  const int64_t readSize = (readLast - readFirst + 1) * bufferSize;
  const int64_t needed = (last - readFirst + 1) * bufferSize;

  TImageRelease release(FReadImage, &FReadSize, &FReadOffset);
  // A read within one block goes straight into the store's block; the run's buffers are copied
  // out of it, since the kinds decode their images in place.
  const bool intoStore = store && (readLast - 1) / FStore.PerBlock() == (readFirst - 1) / FStore.PerBlock();
  uint8_t* target = nullptr;
  bool room = false;
  if (intoStore) {
    // Room first, so that the block given up is the one read into.
    room = RoomInStore(static_cast<size_t>(readLast - readFirst + 1));
    target = FStore.Reserve();
  } else {
    // Only whole buffers that were read are used: a kept image needs no clearing.
    if (FReadImage.size() < static_cast<size_t>(readSize)) FReadImage.resize(static_cast<size_t>(readSize));
    target = FReadImage.data();
  }
  // The area a flush must leave alone is the run's: what the store keeps beyond it is updated by
  // any write that follows.
  FReadSize = static_cast<int32_t>(count * bufferSize);
  FReadOffset = BufferOffset(first);
  const int64_t got = ReadFrom(readFirst, target, readSize);
  // Only whole buffers count, numbered from the read's first buffer: a short backward read never
  // places one buffer's bytes under another buffer's number.
  const int32_t read = static_cast<int32_t>(got / bufferSize);
  // A whole block the store adopts is the store's to answer for; what it may not keep is known as
  // a read. Runs read into the image are told once the store has taken what it keeps.
  if (!store || (intoStore && !(room && read == readLast - readFirst + 1 && got == read * bufferSize)))
    NoteRead(readFirst, target, got);
  if (got < needed && !((GetExclusive() || FOwner.InTransaction()) && FOwner.HasWritten()))
    Raise(DEZIVA_READERR);

  const int32_t runLast = std::min(last, readFirst + read - 1);
  if (read <= 0 || number < first || number > runLast) return nullptr;
  if (intoStore) {
    const size_t runBytes = static_cast<size_t>((runLast - first + 1) * bufferSize);
    if (FReadImage.size() < runBytes) FReadImage.resize(runBytes);
    std::memcpy(FReadImage.data(), target + static_cast<size_t>((first - readFirst) * bufferSize), runBytes);
    // Kept as Keep keeps a read: whole as far as the file goes, else only into a block held.
    if (room) {
      if (read == readLast - readFirst + 1) {
        FStore.Adopt((readFirst - 1) / FStore.PerBlock(), read);
      } else {
        FStore.Keep(readFirst, read, target, BufferCount());
      }
    }
    return PlaceRun(clearArgument, number, first, runLast, forward, first);
  }
  // Kept before any buffer decodes its image in place. The run's buffers still get objects as
  // without a store, so that the cache fills, grows and flushes as it always did.
  if (store) {
    if (RoomInStore(static_cast<size_t>(read)))
      FStore.Keep(readFirst, read, FReadImage.data(), BufferCount());
    if (got != read * bufferSize || !FStore.HoldsRange(readFirst, read))
      NoteRead(readFirst, FReadImage.data(), got);
  }

  return PlaceRun(clearArgument, number, first, runLast, forward, readFirst);
}

TBuffer* TBufferedFile::PlaceRun(int32_t clearArgument, int32_t number, int32_t first, int32_t last,
                                 bool forward, int32_t imageFirst) {
  const size_t bufferSize = static_cast<size_t>(BufferSize());
  // Leave buffer `number` last, at the newest end of the chain.
  const int32_t from = forward ? last : first;
  const int32_t step = forward ? -1 : 1;
  TBuffer* result = nullptr;
  for (int32_t n = from;; n += step) {
    std::span<uint8_t> image(FReadImage.data() + static_cast<size_t>(n - imageFirst) * bufferSize,
                             bufferSize);
    if (TBuffer* cached = FindBuffer(n)) {
      if (!cached->FDirty && cached->FPinCount == 0) cached->ReadFrom(image);
      result = cached;
    } else {
      std::unique_ptr<TBuffer> fresh = ObtainBuffer(clearArgument, n);
      result = fresh.get();
      InsertBuffer(std::move(fresh));
      result->ReadFrom(image);
    }
    if (n == number) break;
  }
  return result;
}

bool TBufferedFile::GetBuffer(ICacheCursor* cursor, int32_t clearArgument, int32_t number, bool readAhead,
                              int32_t direction, TBuffer*& buffer) {
  buffer = nullptr;
  if (number <= 0) RaiseBuffersCorrupt();
  const int32_t count = BufferCount();

  if (number == count + 1) {
    CheckFileSizeLimit();
    // Left over from before the file shrank, the store's copy is not the buffer's either.
    if (FStore.Holds(number)) FStore.Drop(number, 1);
    TBuffer* appended = FindBuffer(number);
    if (appended != nullptr) {
      // Left over from before the file shrank: it no longer holds the buffer's bytes.
      appended->Clear(clearArgument);
      MoveToHead(appended);
    } else {
      std::unique_ptr<TBuffer> fresh = ObtainBuffer(clearArgument, number);
      appended = fresh.get();
      InsertBuffer(std::move(fresh));
    }
    appended->Pin();
    ++FStatistics.Requests;
    AddBufferNumber();
    buffer = appended;
    return true;
  }

  TBuffer* found = TouchCached(number);
  if (found == nullptr) {
    const auto runLength = [&] {
      int32_t k = 1;
      if (readAhead && direction != 0) {
        k = ReadAheadCount(cursor, direction, ReadAheadLimit());
        // A forward run stops at the last buffer, a backward run at buffer 1 (never into the header).
        k = std::min(k, (direction == 1) ? count - number + 1 : number);
        k = std::max(k, 1);
      }
      return k;
    };
    int32_t k = 0;
    // A run the store holds is a hit: placed as a read would place it, without reading.
    if (number <= count && FStore.BlockCount() != 0 && StoreReady() && FStore.Holds(number)) {
      k = runLength();
      found = RunFromStore(clearArgument, number, k, direction);
    }
    if (found != nullptr) {
      ++FStatistics.Requests;
      found->Pin();
      buffer = found;
      return true;
    }
    if (!FOwner.StrictChangeDetection() && cursor != nullptr && cursor->TableChanged()) return false;
    if (k == 0) k = runLength();
    found = ReadBuffers(clearArgument, number, k, direction);
    if (found == nullptr || found->FNumber != number) RaiseBuffersCorrupt();
  }
  found->Pin();
  buffer = found;
  return true;
}

TBuffer* TBufferedFile::TouchCached(int32_t number) {
  TBuffer* found = FindRecent(number);
  if (found == nullptr) found = FindBuffer(number);
  if (found == nullptr) return nullptr;
  MoveToHead(found);
  ++FStatistics.Requests;
  return found;
}

TBuffer* TBufferedFile::PinCached(int32_t number) {
  TBuffer* found = TouchCached(number);
  if (found != nullptr) found->Pin();
  return found;
}

bool TBufferedFile::TouchBuffer(int32_t number) {
  return TouchCached(number) != nullptr;
}

int64_t TBufferedFile::ReadFrom(int32_t first, uint8_t* target, int64_t size) {
  const int64_t got =
      ReadAtUnnoted(BufferOffset(first), std::span<uint8_t>(target, static_cast<size_t>(size)), true);
  ++FStatistics.ReadCalls;
  FStatistics.BytesRead += got;
  return got;
}

int32_t TBufferedFile::BlockReadAheadLimit() {
  if (!StoreReady() || FStore.BlockBytes() == 0) return 0;
  const size_t byMemory = FStoreLimits.Memory / (FStore.BlockBytes() + TBlockStore::BlockOverhead);
  const size_t byCount = FStoreLimits.Buffers / static_cast<size_t>(FStore.PerBlock());
  return static_cast<int32_t>(std::min(byMemory, byCount) / 4);
}

bool TBufferedFile::ReadBlockAhead(int32_t number, bool* noRoom) {
  if (noRoom != nullptr) *noRoom = false;
  const int32_t count = BufferCount();
  if (number < 1 || number > count || !StoreReady() || FStore.Holds(number) ||
      FindBuffer(number) != nullptr || HoldsAlone(number))
    return false;
  const int64_t bufferSize = BufferSize();
  const int32_t per = FStore.PerBlock();
  const int32_t first = (number - 1) / per * per + 1;
  const int32_t last = std::min(first + per - 1, count);
  const int64_t readSize = (last - first + 1) * bufferSize;
  // Room first, so that the block given up is the one read into, straight from the file.
  if (!RoomInStore(static_cast<size_t>(last - first + 1))) {
    if (noRoom != nullptr) *noRoom = true;
    return false;
  }
  uint8_t* const into = FStore.Reserve();
  const int64_t got = ReadFrom(first, into, readSize);
  // The store keeps whole blocks only (as far as the file goes).
  const int32_t read = static_cast<int32_t>(got / bufferSize);
  if (read != last - first + 1 || got != read * bufferSize) {
    NoteRead(first, into, got);
    return false;
  }
  FStore.Adopt((first - 1) / per, read);
  return true;
}

const uint8_t* TBufferedFile::ReadRunAlone(int32_t number, int32_t count, int32_t direction) {
  const int64_t bufferSize = BufferSize();
  count =
      std::clamp<int32_t>(count, 1, static_cast<int32_t>(std::max<int64_t>(1, AloneRunBytes / bufferSize)));
  const int32_t runFirst = direction == 1 ? number : number - count + 1;
  ++FStatistics.Reads;
  FAloneCount = 0;
  FAloneImage.resize(static_cast<size_t>(count * bufferSize));
  if (ReadFrom(runFirst, FAloneImage.data(), count * bufferSize) != count * bufferSize) return nullptr;
  FAloneFirst = runFirst;
  FAloneCount = count;
  FAloneStamp = FContentStamp;
  FAloneChange = ChangeCount();
  FAloneWrite = LastWrite();
  return FAloneImage.data() + static_cast<size_t>(number - runFirst) * static_cast<size_t>(bufferSize);
}

bool TBufferedFile::HoldsAlone(int32_t number) {
  return number >= FAloneFirst && number < FAloneFirst + FAloneCount && FAloneStamp == FContentStamp &&
         FAloneChange == ChangeCount() && FAloneWrite == LastWrite();
}

TBufferedFile::TPeek TBufferedFile::PeekBuffer(ICacheCursor* cursor, int32_t number, bool readAhead,
                                               int32_t direction, const uint8_t*& bytes, bool& fromObject) {
  bytes = nullptr;
  fromObject = false;
  const int32_t count = BufferCount();
  if (number <= 0 || number > count) return TPeek::Fallback;
  if (TBuffer* cached = TouchCached(number)) {
    bytes = cached->Data().data();
    fromObject = true;
    return TPeek::Found;
  }
  if (!StoreReady()) return TPeek::Fallback;
  if (const uint8_t* held = FStore.Find(number)) {
    ++FStatistics.Requests;
    bytes = held;
    return TPeek::Found;
  }
  if (HoldsAlone(number)) {
    ++FStatistics.Requests;
    bytes =
        FAloneImage.data() + static_cast<size_t>(number - FAloneFirst) * static_cast<size_t>(BufferSize());
    return TPeek::Found;
  }
  // The blocks of the run a miss would read, from n's block towards its other end, up to the first
  // block held already (read once, never again as the tail of a later run).
  const int32_t per = FStore.PerBlock();
  int32_t k = 1;
  if (readAhead && direction != 0) {
    // A run read into the store may take three quarters of the memory the cache's buffer objects
    // leave it, so that a scan reads in as few calls as the cache's size allows; never less than
    // a miss that makes buffer objects reads.
    const size_t blocks =
        StoreMemoryBeside(FBuffers.Size()) / (FStore.BlockBytes() + TBlockStore::BlockOverhead) * 3 / 4;
    const int64_t byRoom = std::min<int64_t>(int64_t(blocks) * per, FStoreLimits.Buffers / 2);
    k = ReadAheadCount(cursor, direction, int32_t(std::max<int64_t>(ReadAheadLimit(), byRoom)));
    k = std::clamp(k, 1, (direction == 1) ? count - number + 1 : number);
  }
  // A run of a scattered walk, in a file the store cannot hold: the run alone is read.
  if (readAhead && direction != 0 && k < per && cursor != nullptr &&
      static_cast<int64_t>(count) * BufferSize() > static_cast<int64_t>(FStoreLimits.Memory) &&
      cursor->NextReadsElsewhere(number, k, per, direction)) {
    if (!FOwner.StrictChangeDetection() && cursor->TableChanged()) return TPeek::Refused;
    bytes = ReadRunAlone(number, k, direction);
    return bytes != nullptr ? TPeek::Found : TPeek::Fallback;
  }
  const bool forward = direction == 0 || direction == 1;
  const int32_t home = (number - 1) / per;
  int32_t firstBlock = home, lastBlock = home;
  if (forward) {
    const int32_t end = (number + k - 2) / per;
    while (lastBlock < end && !FStore.Holds((lastBlock + 1) * per + 1)) ++lastBlock;
  } else {
    const int32_t end = (number - k) / per;
    while (firstBlock > end && !FStore.Holds((firstBlock - 1) * per + 1)) --firstBlock;
  }
  if (!FOwner.StrictChangeDetection() && cursor != nullptr && cursor->TableChanged()) return TPeek::Refused;
  const auto lastOf = [&](int32_t block) { return std::min(block * per + per, count); };
  int32_t readFirst = firstBlock * per + 1;
  int32_t readLast = lastOf(lastBlock);
  if (!RoomInStore(static_cast<size_t>(readLast - readFirst + 1))) {
    readFirst = home * per + 1;
    readLast = lastOf(home);
    if (!RoomInStore(static_cast<size_t>(readLast - readFirst + 1))) {
      // No room even for its block (buffers larger than the store's share): a walk's run is read
      // alone, as buffer objects would take it a buffer at a time.
      if (!readAhead || direction == 0 || cursor == nullptr) return TPeek::Fallback;
      bytes = ReadRunAlone(number, k, direction);
      return bytes != nullptr ? TPeek::Found : TPeek::Fallback;
    }
  }
  ++FStatistics.Reads;
  const int64_t bufferSize = BufferSize();
  const int32_t wanted = readLast - readFirst + 1;
  const int64_t readSize = wanted * bufferSize;
  if ((readLast - 1) / per == home && (readFirst - 1) / per == home) {
    // One block: read straight into the block the store adopts.
    uint8_t* const into = FStore.Reserve();
    const int64_t got = ReadFrom(readFirst, into, readSize);
    const int32_t read = static_cast<int32_t>(got / bufferSize);
    if (read != wanted || got != read * bufferSize) {
      NoteRead(readFirst, into, got);
      return TPeek::Fallback;
    }
    FStore.Adopt(home, read);
  } else {
    TImageRelease release(FReadImage);
    if (FReadImage.size() < static_cast<size_t>(readSize)) FReadImage.resize(static_cast<size_t>(readSize));
    const int64_t got = ReadFrom(readFirst, FReadImage.data(), readSize);
    const int32_t read = static_cast<int32_t>(got / bufferSize);
    if (read > 0) FStore.Keep(readFirst, read, FReadImage.data(), count);
    if (got != read * bufferSize || read == 0 || !FStore.HoldsRange(readFirst, read))
      NoteRead(readFirst, FReadImage.data(), got);
  }
  bytes = FStore.Find(number);
  return bytes != nullptr ? TPeek::Found : TPeek::Fallback;
}

namespace {
// Gives a flush's order back to the file for the next flush, also by a raise.
class TFlushOrderReturn {
 public:
  TFlushOrderReturn(std::vector<TBuffer*>& order, std::vector<TBuffer*>& kept) : FOrder(order), FKept(kept) {}
  ~TFlushOrderReturn() {
    if (FOrder.capacity() > FKept.capacity()) FKept = std::move(FOrder);
  }
  TFlushOrderReturn(const TFlushOrderReturn&) = delete;
  TFlushOrderReturn& operator=(const TFlushOrderReturn&) = delete;

 private:
  std::vector<TBuffer*>& FOrder;
  std::vector<TBuffer*>& FKept;
};

// Prunes the dirty list when a flush ends, also by a raise: what was written is clean.
class TDirtyListPrune {
 public:
  explicit TDirtyListPrune(std::function<void()> prune) : FPrune(std::move(prune)) {}
  ~TDirtyListPrune() { FPrune(); }
  TDirtyListPrune(const TDirtyListPrune&) = delete;
  TDirtyListPrune& operator=(const TDirtyListPrune&) = delete;

 private:
  std::function<void()> FPrune;
};
}  // namespace

void TBufferedFile::SetKeepStoredImages(bool value) {
  FKeepStored = value;
  SetNoteTransfers(value);
  if (!value) ForgetStored();
}

void TBufferedFile::ForgetStored() {
  FRewriting = false;
  FWriteImageInPlace = false;
  FStored.clear();
  FSpareStored.clear();
  FStoredBytes = 0;
  FStoredSize = -1;
  FSizeAfterWrite = -1;
}

int64_t TBufferedFile::StoredSize() {
  if (!FKeepStored) return GetSize();
  if (FStoredSize < 0) FStoredSize = GetSize();
  return FStoredSize;
}

void TBufferedFile::AgeStored() {
  if (!FKeepStored) return;
  SettleRewrite();
  // A file with a store finds most of its buffers' bytes there, and its known areas are mostly
  // single records, whose upkeep costs more than their bytes: they go at the second full flush
  // after they were seen. Others keep theirs until room runs out (DropOldestStored).
  if (FStoreLimits.PerBlock > 0) {
    for (auto it = FStored.begin(); it != FStored.end();) {
      if (it->second.Generation < FStoredGeneration) {
        FStoredBytes -= it->second.Bytes.size();
        it = FStored.erase(it);
      } else {
        ++it;
      }
    }
  }
  ++FStoredGeneration;
}

bool TBufferedFile::DropOldestStored() {
  // What the last full flush and the work since saw stays (a page changed by every operation is
  // never read back); of the rest, the areas seen at the oldest flush go together.
  // Within one flush count what may go only shrinks (new and re-read areas take the current
  // count): once nothing was found, nothing is until the next full flush.
  if (FStoredNoRoomAt == FStoredGeneration) return false;
  uint32_t oldest = UINT32_MAX;
  for (const auto& [offset, image] : FStored)
    if (image.Generation + 1 < FStoredGeneration) oldest = std::min(oldest, image.Generation);
  if (oldest == UINT32_MAX) {
    FStoredNoRoomAt = FStoredGeneration;
    return false;
  }
  for (auto it = FStored.begin(); it != FStored.end();) {
    if (it->second.Generation != oldest) {
      ++it;
      continue;
    }
    FStoredBytes -= it->second.Bytes.size();
    it = FStored.erase(it);
  }
  return true;
}

void TBufferedFile::DropRewrite() {
  FRewriting = false;
  FStoredBytes -= FRewrite->second.Bytes.size();
  FStored.erase(FRewrite);
}

size_t TBufferedFile::StoredLimit() {
  return std::max<size_t>(64 * 1024, FCapacity * static_cast<size_t>(std::max(BufferSize(), 0)) / 8);
}

void TBufferedFile::NoteStored(int64_t offset, int64_t length, const uint8_t* bytes, bool read) {
  if (!FKeepStored || length == 0) return;
  if (FRewriting) {
    if (!read && bytes != nullptr && FRewrite->first == offset &&
        FRewrite->second.Bytes.size() == static_cast<size_t>(length)) {
      // The write that covers the area exactly went through: the area takes its bytes.
      FStoredSize = FSizeAfterWrite;
      FSizeAfterWrite = -1;
      FRewriting = false;
      TStoredImage& image = FRewrite->second;
      image.Generation = FStoredGeneration;
      if (bytes == FWriteImage.data() && static_cast<size_t>(length) == FWriteImage.size()) {
        // A run of the flush: its image takes the area's place once the flush is done with it.
        FWriteImageStored = offset;
        FWriteImageInPlace = true;
      } else {
        std::memcpy(image.Bytes.data(), bytes, static_cast<size_t>(length));
      }
      return;
    }
    DropRewrite();
  }
  if (!read) {
    if (bytes == nullptr) {
      // About to change: until the write is known to have gone through, the size is unknown.
      FSizeAfterWrite = FStoredSize >= 0 && length > 0 ? std::max(FStoredSize, offset + length) : -1;
      FStoredSize = -1;
    } else {
      FStoredSize = FSizeAfterWrite;
      FSizeAfterWrite = -1;
    }
  }
  // What a read shows agrees with what is known; inside a transaction it is not worth keeping.
  if (read && FOwner.InTransaction()) return;
  const int64_t end = length < 0 ? INT64_MAX : offset + length;
  // Every known area that overlaps goes: the file is about to change there or was just seen.
  auto it = FStored.upper_bound(offset);
  if (it != FStored.begin()) {
    auto previous = std::prev(it);
    const int64_t knownEnd = previous->first + static_cast<int64_t>(previous->second.Bytes.size());
    // A read of what one known area already holds, byte for byte (a header's change counter read
    // at a miss): the area stays known as it is, without being taken apart and copied again.
    if (read && bytes != nullptr && end <= knownEnd &&
        std::memcmp(previous->second.Bytes.data() + (offset - previous->first), bytes,
                    static_cast<size_t>(length)) == 0) {
      previous->second.Generation = FStoredGeneration;
      return;
    }
    if (knownEnd > offset) it = previous;
  }
  // A write about to cover one known area exactly: the area stays where it is for the written bytes.
  if (!read && bytes == nullptr && length > 0 && it != FStored.end() && it->first == offset &&
      it->second.Bytes.size() == static_cast<size_t>(length) && FStoredBytes <= StoredLimit()) {
    FRewriting = true;
    FRewrite = it;
    return;
  }
  while (it != FStored.end() && it->first < end) {
    FStoredBytes -= it->second.Bytes.size();
    const auto next = std::next(it);
    // Most areas are written again at once, after the write under way: their room is kept.
    if (FSpareStored.size() < SpareStoredCount && it->second.Bytes.capacity() <= SpareStoredBytes)
      FSpareStored.push_back(FStored.extract(it));
    else
      FStored.erase(it);
    it = next;
  }
  if (bytes == nullptr || length < 0) return;
  // A run the flush wrote from its write image: the image itself is kept after the write, not copied.
  if (!read && bytes == FWriteImage.data() && static_cast<size_t>(length) == FWriteImage.size()) {
    FWriteImageStored = offset;
    return;
  }
  TStoredImage* image = PlaceStored(offset, static_cast<size_t>(length));
  if (image != nullptr) image->Bytes.assign(bytes, bytes + length);
}

TBufferedFile::TStoredImage* TBufferedFile::PlaceStored(int64_t offset, size_t length) {
  const size_t limit = StoredLimit();
  if (length > limit) return nullptr;
  while (FStoredBytes + length > limit)
    if (!DropOldestStored()) return nullptr;
  auto place = FStored.end();
  if (!FSpareStored.empty()) {
    auto node = std::move(FSpareStored.back());
    FSpareStored.pop_back();
    node.key() = offset;
    place = FStored.insert(std::move(node)).position;
  } else {
    place = FStored.try_emplace(offset).first;
  }
  TStoredImage& image = place->second;
  image.Generation = FStoredGeneration;
  FStoredBytes += length;
  return &image;
}

void TBufferedFile::KeepWrittenImage() {
  const int64_t offset = std::exchange(FWriteImageStored, -1);
  if (offset < 0 || !FKeepStored) return;
  if (std::exchange(FWriteImageInPlace, false)) {
    // The area the run rewrote exactly, still in place (NoteStored): the two rooms trade places.
    FRewrite->second.Bytes.swap(FWriteImage);
    return;
  }
  TStoredImage* image = PlaceStored(offset, FWriteImage.size());
  // The image's room goes to the area; the write image takes the area's old room in exchange.
  if (image != nullptr) image->Bytes.swap(FWriteImage);
}

void TBufferedFile::ReadStored(int64_t offset, std::span<uint8_t> target) {
  SettleRewrite();
  const int64_t end = offset + static_cast<int64_t>(target.size());
  for (int64_t at = offset; at < end;) {
    auto it = FStored.upper_bound(at);
    if (it != FStored.begin()) {
      const auto previous = std::prev(it);
      const int64_t knownEnd = previous->first + static_cast<int64_t>(previous->second.Bytes.size());
      if (knownEnd > at) {
        const int64_t stop = std::min(end, knownEnd);
        std::memcpy(target.data() + (at - offset), previous->second.Bytes.data() + (at - previous->first),
                    static_cast<size_t>(stop - at));
        at = stop;
        continue;
      }
    }
    const int64_t stop = it != FStored.end() ? std::min(end, it->first) : end;
    while (at < stop) {
      int64_t available = 0;
      if (const uint8_t* held = StoreBytesAt(at, available)) {
        const int64_t piece = std::min(available, stop - at);
        std::memcpy(target.data() + (at - offset), held, static_cast<size_t>(piece));
        at += piece;
        continue;
      }
      // One read up to the next buffer the store holds.
      int64_t readEnd = std::min(stop, at + available);
      while (readEnd < stop && StoreBytesAt(readEnd, available) == nullptr)
        readEnd = std::min(stop, readEnd + available);
      ReadAt(at, target.subspan(static_cast<size_t>(at - offset), static_cast<size_t>(readEnd - at)));
      at = readEnd;
    }
  }
}

const uint8_t* TBufferedFile::StoreBytesAt(int64_t at, int64_t& available) {
  const int64_t first = FirstBufferOffset();
  const int64_t size = BufferSize();
  if (FStore.BlockCount() == 0 || size <= 0 || at < first ||
      static_cast<size_t>(size) != FStore.BufferSize()) {
    // Nothing held here: the rest of the request is read.
    available = INT64_MAX - at;
    return nullptr;
  }
  const int64_t number = (at - first) / size + 1;
  const int64_t within = (at - first) % size;
  available = size - within;
  if (number > INT32_MAX) return nullptr;
  const uint8_t* bytes = FStore.Peek(static_cast<int32_t>(number));
  return bytes != nullptr ? bytes + within : nullptr;
}

bool TBufferedFile::FlushBuffers(bool partial) {
  if (!partial) AgeStored();
  if (!partial)
    for (const TBuffer* b : FDirtyList)
      if (b->FDirty && b->FPinCount > 0) RaiseBuffersCorrupt();
  // The room of the last flush's order serves this one (a shared table flushes every operation).
  std::vector<TBuffer*> dirty = std::move(FFlushOrder);
  dirty.clear();
  const TFlushOrderReturn giveBack(dirty, FFlushOrder);
  for (TBuffer* b : FDirtyList) {
    if (!b->FDirty || b->FPinCount > 0) continue;
    const int64_t offset = BufferOffset(b->FNumber);
    if (FReadSize > 0 && offset >= FReadOffset && offset < FReadOffset + FReadSize) continue;
    dirty.push_back(b);
  }
  TDirtyListPrune prune([this]() { PruneDirtyList(); });
  if (dirty.empty()) return false;
  std::sort(dirty.begin(), dirty.end(),
            [](const TBuffer* a, const TBuffer* b) { return a->FNumber < b->FNumber; });
  TImageRelease release(FWriteImage);
  const size_t bufferSize = static_cast<size_t>(BufferSize());
  // A run is written in pieces of at most MaxWriteRunBytes: the image of one write never grows
  // with the file (a long transaction's commit writes all of a table's new records in one run).
  const size_t runLimit = std::max<size_t>(MaxWriteRunBytes / std::max<size_t>(bufferSize, 1), 1);
  for (size_t start = 0; start < dirty.size();) {
    size_t end = start + 1;
    while (end < dirty.size() && end - start < runLimit && dirty[end]->FNumber == dirty[end - 1]->FNumber + 1)
      ++end;
    // Every buffer fills its place, so the image is not zeroed first.
    FWriteImage.resize((end - start) * bufferSize);
    for (size_t i = start; i < end; ++i)
      dirty[i]->WriteTo(std::span<uint8_t>(FWriteImage.data() + (i - start) * bufferSize, bufferSize));
    const int32_t runFirst = dirty[start]->FNumber;
    const int32_t runCount = static_cast<int32_t>(end - start);
    FWriteImageStored = -1;
    FWriteImageInPlace = false;
    try {
      WriteAt(BufferOffset(runFirst), std::span<const uint8_t>(FWriteImage.data(), FWriteImage.size()));
    } catch (...) {
      // Not on disk: the changes stay in the cache; what the file holds there is not known.
      FWriteImageStored = -1;
      FWriteImageInPlace = false;
      for (size_t i = start; i < end; ++i) dirty[i]->FDirty = true;
      FStore.Drop(runFirst, runCount);
      throw;
    }
    FStore.Update(runFirst, runCount, FWriteImage.data());
    KeepWrittenImage();
    FOwner.SetWritten();
    ++FStatistics.WriteRuns;
    start = end;
  }
  return true;
}

void TBufferedFile::FreeAllBuffers() {
  NoteContentChange();
  FAloneCount = 0;
  ForgetStored();
  FStore.Clear();
  for (TBuffer* b : FDirtyList) b->FListed = false;
  FDirtyList.clear();
  // One unpinned object stays as the spare, cleared when it is taken as a victim is: the next new
  // buffer (the next row of a private result emptied for each execution) needs no allocation.
  if (!FSpareBuffer)
    for (TBuffer* b = FNewest; b != nullptr; b = b->FOlder)
      if (b->FPinCount == 0) {
        FSpareBuffer = FBuffers.Remove(*b);
        break;
      }
  FBuffers.Clear();
  FNewest = FOldest = nullptr;
  FSkipActive = false;
  FScanFrom = nullptr;
}

bool TBufferedFile::FreeVictim() {
  TBuffer* victim = FindVictim();
  if (victim == nullptr && !FOwner.InTransaction() && FlushBuffers(true)) victim = FindVictim();
  if (victim == nullptr) return false;
  Unlink(victim);
  DetachFromList(victim);
  return true;
}

void TBufferedFile::TrimCache() {
  const size_t limit = static_cast<size_t>(std::max(MaxBufferCount(), 1));
  // Victims are clean: with the list pruned first none of them has to be looked for in it.
  PruneDirtyList();
  while (FBuffers.Size() > limit && FreeVictim()) {
  }
  FCapacity = std::max(FBuffers.Size(), limit);
  FBuffers.Fit();
  if (FStore.BlockCount() != 0) {
    FStore.TrimTo(StoreMemoryBeside(FBuffers.Size()), StoreBuffersBeside(FBuffers.Size()));
  }
}

bool TBufferedFile::HasDirtyBuffers() const {
  return std::any_of(FDirtyList.begin(), FDirtyList.end(), [](const TBuffer* b) { return b->FDirty; });
}

std::vector<int32_t> TBufferedFile::DirtyNumbers() const {
  std::vector<int32_t> numbers;
  DirtyNumbers(numbers);
  return numbers;
}

void TBufferedFile::DirtyNumbers(std::vector<int32_t>& numbers) const {
  // From the dirty list, not the whole table: a shared commit asks for this once per operation,
  // and the cache may hold thousands of clean buffers.
  numbers.clear();
  for (const TBuffer* b : FDirtyList)
    if (b->FDirty) numbers.push_back(b->FNumber);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
}

std::vector<int32_t> TBufferedFile::CachedNumbers() const {
  std::vector<int32_t> numbers;
  FBuffers.ForEach([&](const TBuffer& b) { numbers.push_back(b.FNumber); });
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<int32_t> TBufferedFile::ChainNumbers() const {
  std::vector<int32_t> numbers;
  for (TBuffer* b = FOldest; b != nullptr; b = b->FNewer) numbers.push_back(b->FNumber);
  return numbers;
}

TBuffer* TBufferedFile::Cached(int32_t number) const {
  return FindBuffer(number);
}

}  // namespace deziva
