#include "engine/storage/buffered_file.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/storage/error_codes.h"

namespace deziva {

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
  if (FData.size() < size) FData.resize(size, 0);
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
  std::memcpy(image.data(), FData.data(), std::min(DataSize(), image.size()));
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

// ---- TBufferedFile ----

namespace {
// Releases a transfer image and clears the read area when a read or write ends, also by a raise.
class TImageRelease {
 public:
  TImageRelease(std::vector<uint8_t>& image, int32_t* readSize = nullptr, int64_t* readOffset = nullptr)
      : FImage(image), FReadSize(readSize), FReadOffset(readOffset) {}
  ~TImageRelease() {
    FImage.clear();
    FImage.shrink_to_fit();
    if (FReadSize != nullptr) *FReadSize = 0;
    if (FReadOffset != nullptr) *FReadOffset = 0;
  }
  TImageRelease(const TImageRelease&) = delete;
  TImageRelease& operator=(const TImageRelease&) = delete;

 private:
  std::vector<uint8_t>& FImage;
  int32_t* FReadSize;
  int64_t* FReadOffset;
};
}  // namespace

TBufferedFile::TBufferedFile(ISharedFileRegistry& registry, ICacheOwner& owner)
    : TEngineFile(registry), FOwner(owner) {}

TBufferedFile::~TBufferedFile() {
  FreeAllBuffers();
}

void TBufferedFile::Open() {
  if (!IsOpen()) TEngineFile::Open();
}

void TBufferedFile::Close() {
  if (IsOpen()) FreeAllBuffers();
  TEngineFile::Close();
}

int32_t TBufferedFile::ReadAheadCount(ICacheCursor*, int32_t) {
  return 1;
}

void TBufferedFile::ResetCounters() {
  int64_t bytesRead = FStatistics.BytesRead;
  FStatistics = {};
  FStatistics.BytesRead = bytesRead;
  FCapacity = static_cast<size_t>(std::max(MaxBufferCount(), 1));
  FReadAheadLimit = InitialReadAhead();
}

void TBufferedFile::EmptyFile() {
  {
    TAccessGuard guard(*this);
    SeekTo(FirstBufferOffset(), DEZIVA_WRITEERR);
    Write({});
  }
  if (FOwner.ForceBufferFlush()) Flush();
  FOwner.SetWritten();
}

TBuffer* TBufferedFile::FindBuffer(int32_t number) const {
  return FBuffers.Find(number);
}

void TBufferedFile::InsertBuffer(std::unique_ptr<TBuffer> buffer) {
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
  std::unique_ptr<TBuffer> owned = FBuffers.Remove(*buffer);
  if (!owned) RaiseBuffersCorrupt();
  return owned;
}

std::unique_ptr<TBuffer> TBufferedFile::NewChainedBuffer(int32_t clearArgument, int32_t number) {
  std::unique_ptr<TBuffer> buffer = NewBuffer();
  buffer->Clear(clearArgument);
  buffer->FNumber = number;
  AddToHead(buffer.get());
  return buffer;
}

std::unique_ptr<TBuffer> TBufferedFile::ReuseOrGrow(int32_t clearArgument, int32_t number) {
  TBuffer* victim = FindVictim();
  // Inside a transaction dirty buffers stay in memory until commit or rollback: the cache grows.
  if (victim == nullptr && !FOwner.InTransaction() && FlushBuffers(true)) victim = FindVictim();
  if (victim == nullptr) {
    FCapacity += static_cast<size_t>(std::max(CapacityStep(), 1));
    return NewChainedBuffer(clearArgument, number);
  }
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
  return NewChainedBuffer(clearArgument, number);
}

TBuffer* TBufferedFile::ReadBuffers(int32_t clearArgument, int32_t number, int32_t count, int32_t direction) {
  ++FStatistics.Reads;
  const int64_t bufferSize = BufferSize();
  if (bufferSize <= 0) RaiseBuffersCorrupt();
  const bool forward = direction == 0 || direction == 1;
  const int32_t first = forward ? number : number - count + 1;
  const int64_t readSize = count * bufferSize;
  const int64_t offset = BufferOffset(first);

  TImageRelease release(FReadImage, &FReadSize, &FReadOffset);
  FReadImage.assign(static_cast<size_t>(readSize), 0);
  FReadSize = static_cast<int32_t>(readSize);
  FReadOffset = offset;
  int64_t got;
  {
    TAccessGuard guard(*this);
    SeekTo(offset, DEZIVA_READERR);
    got = Read(FReadImage, true);
  }
  ++FStatistics.ReadCalls;
  FStatistics.BytesRead += got;
  if (got != readSize && !((GetExclusive() || FOwner.InTransaction()) && FOwner.HasWritten()))
    Raise(DEZIVA_READERR);

  // Only whole buffers count, numbered from the run's first buffer: a short backward read never
  // places one buffer's bytes under another buffer's number.
  const int32_t read = static_cast<int32_t>(got / bufferSize);
  const int32_t last = first + read - 1;
  if (read <= 0 || number < first || number > last) return nullptr;

  // Leave buffer `number` last, at the newest end of the chain.
  const int32_t from = forward ? last : first;
  const int32_t step = forward ? -1 : 1;
  TBuffer* result = nullptr;
  for (int32_t n = from;; n += step) {
    std::span<uint8_t> image(FReadImage.data() + static_cast<size_t>((n - first) * bufferSize),
                             static_cast<size_t>(bufferSize));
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

  TBuffer* found = FindRecent(number);
  if (found == nullptr) found = FindBuffer(number);
  if (found != nullptr) {
    MoveToHead(found);
    ++FStatistics.Requests;
  } else {
    if (!FOwner.StrictChangeDetection() && cursor != nullptr && cursor->TableChanged()) return false;
    int32_t k = 1;
    if (readAhead && direction != 0) {
      k = ReadAheadCount(cursor, direction);
      // A forward run stops at the last buffer, a backward run at buffer 1 (never into the header).
      k = std::min(k, (direction == 1) ? count - number + 1 : number);
      k = std::max(k, 1);
    }
    found = ReadBuffers(clearArgument, number, k, direction);
    if (found == nullptr || found->FNumber != number) RaiseBuffersCorrupt();
  }
  found->Pin();
  buffer = found;
  return true;
}

namespace {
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
  FStored.clear();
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
  for (auto it = FStored.begin(); it != FStored.end();) {
    if (it->second.Generation < FStoredGeneration) {
      FStoredBytes -= it->second.Bytes.size();
      it = FStored.erase(it);
    } else {
      ++it;
    }
  }
  ++FStoredGeneration;
}

void TBufferedFile::NoteStored(int64_t offset, int64_t length, const uint8_t* bytes, bool read) {
  if (!FKeepStored || length == 0) return;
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
    if (previous->first + static_cast<int64_t>(previous->second.Bytes.size()) > offset) it = previous;
  }
  while (it != FStored.end() && it->first < end) {
    FStoredBytes -= it->second.Bytes.size();
    it = FStored.erase(it);
  }
  if (bytes == nullptr || length < 0) return;
  // An eighth of the cache's memory (at least a few pages' worth).
  const size_t limit =
      std::max<size_t>(64 * 1024, FCapacity * static_cast<size_t>(std::max(BufferSize(), 0)) / 8);
  if (FStoredBytes + static_cast<size_t>(length) > limit) return;
  TStoredImage& image = FStored[offset];
  image.Bytes.assign(bytes, bytes + length);
  image.Generation = FStoredGeneration;
  FStoredBytes += static_cast<size_t>(length);
}

void TBufferedFile::ReadStored(int64_t offset, std::span<uint8_t> target) {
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
    ReadAt(at, target.subspan(static_cast<size_t>(at - offset), static_cast<size_t>(stop - at)));
    at = stop;
  }
}

bool TBufferedFile::FlushBuffers(bool partial) {
  if (!partial) AgeStored();
  if (!partial)
    for (const TBuffer* b : FDirtyList)
      if (b->FDirty && b->FPinCount > 0) RaiseBuffersCorrupt();
  std::vector<TBuffer*> dirty;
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
  for (size_t start = 0; start < dirty.size();) {
    size_t end = start + 1;
    while (end < dirty.size() && dirty[end]->FNumber == dirty[end - 1]->FNumber + 1) ++end;
    FWriteImage.assign((end - start) * bufferSize, 0);
    for (size_t i = start; i < end; ++i)
      dirty[i]->WriteTo(std::span<uint8_t>(FWriteImage.data() + (i - start) * bufferSize, bufferSize));
    try {
      TAccessGuard guard(*this);
      SeekTo(BufferOffset(dirty[start]->FNumber), DEZIVA_WRITEERR);
      Write(FWriteImage);
    } catch (...) {
      // Not on disk: the changes stay in the cache.
      for (size_t i = start; i < end; ++i) dirty[i]->FDirty = true;
      throw;
    }
    FOwner.SetWritten();
    ++FStatistics.WriteRuns;
    start = end;
  }
  return true;
}

void TBufferedFile::FreeAllBuffers() {
  ForgetStored();
  for (TBuffer* b : FDirtyList) b->FListed = false;
  FDirtyList.clear();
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
}

bool TBufferedFile::HasDirtyBuffers() const {
  return std::any_of(FDirtyList.begin(), FDirtyList.end(), [](const TBuffer* b) { return b->FDirty; });
}

std::vector<int32_t> TBufferedFile::DirtyNumbers() const {
  // From the dirty list, not the whole table: a shared commit asks for this once per operation,
  // and the cache may hold thousands of clean buffers.
  std::vector<int32_t> numbers;
  for (const TBuffer* b : FDirtyList)
    if (b->FDirty) numbers.push_back(b->FNumber);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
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
