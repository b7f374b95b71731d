#include "engine/storage/buffered_file.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/error_codes.h"

namespace deziva {

// ---- TBuffer ----

TBuffer::TBuffer(TBufferedFile& file) : FFile(file) {
  SetSize(static_cast<size_t>(std::max(file.BufferDataSize(), 0)));
}

void TBuffer::SetSize(size_t size) {
  if (size == FDataSize && FData.size() >= size) return;
  if (FData.size() < size) FData.resize(size, 0);
  FDataSize = static_cast<uint32_t>(size);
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
  FDirty = true;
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
  auto it = FBuffers.find(number);
  return it != FBuffers.end() ? it->second.get() : nullptr;
}

void TBufferedFile::InsertBuffer(std::unique_ptr<TBuffer> buffer) {
  TBuffer* chained = buffer.get();
  if (!FBuffers.try_emplace(chained->FNumber, std::move(buffer)).second) {
    Unlink(chained);
    RaiseBuffersCorrupt();
  }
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
  auto it = FBuffers.find(buffer->FNumber);
  if (it == FBuffers.end() || it->second.get() != buffer) RaiseBuffersCorrupt();
  std::unique_ptr<TBuffer> owned = std::move(it->second);
  FBuffers.erase(it);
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
  if (FBuffers.size() >= FCapacity) return ReuseOrGrow(clearArgument, number);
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

bool TBufferedFile::FlushBuffers(bool partial) {
  std::vector<TBuffer*> dirty;
  for (const auto& [number, b] : FBuffers) {
    if (!b->FDirty) continue;
    if (b->FPinCount > 0) {
      if (!partial) RaiseBuffersCorrupt();
      continue;
    }
    const int64_t offset = BufferOffset(b->FNumber);
    if (FReadSize > 0 && offset >= FReadOffset && offset < FReadOffset + FReadSize) continue;
    dirty.push_back(b.get());
  }
  if (dirty.empty()) return false;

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
  FBuffers.clear();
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
  while (FBuffers.size() > limit && FreeVictim()) {
  }
  FCapacity = std::max(FBuffers.size(), limit);
}

bool TBufferedFile::HasDirtyBuffers() const {
  return std::any_of(FBuffers.begin(), FBuffers.end(),
                     [](const auto& entry) { return entry.second->FDirty; });
}

std::vector<int32_t> TBufferedFile::CachedNumbers() const {
  std::vector<int32_t> numbers;
  for (const auto& [number, b] : FBuffers) numbers.push_back(b->FNumber);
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
