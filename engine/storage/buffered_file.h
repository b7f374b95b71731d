#pragma once
// TBufferedFile: a table file seen as numbered fixed-size buffers (records, index pages, BLOB
// blocks) with a per-table cache. Buffer n (from 1) lies at FirstBufferOffset + (n - 1) x BufferSize.
// The cache keeps its buffers in a table by number (its capacity is the cache limit), a
// recently-used chain and a list of the buffers made dirty since they were last written; misses
// read runs of buffers ahead; dirty buffers are written back in runs of consecutive numbers, sorted
// when they are written. The file kinds (data, index, BLOB) derive from it and answer the per-kind
// operations.
//
// TBuffer: one cached buffer. Pinned buffers are in use by a caller: never recycled or written.
//
// Owns its buffers; the owner (the table) and the registry must outlive the file. Not thread-safe
// (one session thread at a time); every seek-then-transfer pair runs under LockAccess.
//
// Raises: the kind's corruption error (RaiseBuffersCorrupt: buffer number 0, a read that yields no
// buffer, a dirty pinned buffer at a full flush); 9217/9218 on read/write failures; the kind's
// CheckFileSizeLimit error (9479 for records) when a buffer is appended to a full file.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/storage/cache_owner.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/unzeroed_bytes.h"

namespace deziva {

class TBufferedFile;

class TBuffer {
 public:
  explicit TBuffer(TBufferedFile& file);
  virtual ~TBuffer();
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  TBufferedFile& File() const { return FFile; }
  bool GetDirty() const { return FDirty; }
  // Cleaning or unpinning may make the buffer a recycling victim again, and a cached buffer made
  // dirty joins the file's list of buffers to write: the file hears of both.
  inline void SetDirty(bool value);
  uint16_t GetPinCount() const { return FPinCount; }
  bool IsPinned() const { return FPinCount > 0; }
  void Pin() { ++FPinCount; }
  inline void Unpin();
  int32_t GetNumber() const { return FNumber; }
  void SetNumber(int32_t number) { FNumber = number; }

  // The buffer's contents; valid until SetSize or the buffer is freed.
  std::span<uint8_t> Data() { return {FData.data(), FDataSize}; }
  std::span<const uint8_t> Data() const { return {FData.data(), FDataSize}; }
  size_t DataSize() const { return FDataSize; }
  // Resizes the block (grown zero-filled, kept when smaller) and sets the data size.
  void SetSize(size_t size);
  // Resizes the block only.
  void ResizeData(size_t size);
  // SetSize(bytes.size()) and the bytes copied in, without zeroing a grown block first.
  void CopyData(std::span<const uint8_t> bytes);

  // Copies dirty flag, number and min(own, other's) data bytes.
  virtual void Assign(const TBuffer& other);
  // Copies data-size bytes in and marks the buffer dirty.
  virtual void LoadFrom(std::span<const uint8_t> source);
  virtual void SaveTo(std::span<uint8_t> target) const;
  // Zeroes the block and marks it clean; `argument` is for the kinds (an index page's index).
  virtual void Clear(int32_t argument);
  // Copies BufferDataSize bytes of the file image in (clean); the kinds decode and decrypt here.
  // REQUIRES: image.size() >= the file's BufferSize.
  virtual void ReadFrom(std::span<uint8_t> image);
  // Copies BufferDataSize bytes out to the file image and zeroes the rest of it (clean); the kinds
  // encode and encrypt here. Every kind fills the whole image.
  virtual void WriteTo(std::span<uint8_t> image);
  virtual bool SameAs(const TBuffer& other) const;
  virtual bool SameData(std::span<const uint8_t> bytes) const;

 protected:
  // A buffer whose data starts at `dataSize` bytes instead of the file's BufferDataSize.
  TBuffer(TBufferedFile& file, size_t dataSize);

 private:
  friend class TBufferedFile;
  TBufferedFile& FFile;
  bool FDirty = false;
  // On the file's dirty list (which may still hold it after it became clean).
  bool FListed = false;
  uint16_t FPinCount = 0;
  int32_t FNumber = 0;
  std::vector<uint8_t> FData;
  // 32 bits each, so that the object (whose size the cache limits count) does not grow.
  uint32_t FDataSize = 0;
  // Rises along the recently-used chain from the oldest to the newest end; 0 while in no chain.
  uint32_t FChainStamp = 0;
  TBuffer* FOlder = nullptr;
  TBuffer* FNewer = nullptr;
};

// One pin of a buffer (a record, page or block) that a fetch made, given back when the pin goes, on
// every exit path, exceptions included. Move-only; empty when default-made, moved from or released.
// REQUIRES: the buffer's file stays open while the pin holds it.
template <class TKind>
class TBufferPin {
 public:
  TBufferPin() = default;
  explicit TBufferPin(TKind* buffer) : FBuffer(buffer) {}
  ~TBufferPin() { Reset(); }
  TBufferPin(TBufferPin&& other) noexcept : FBuffer(std::exchange(other.FBuffer, nullptr)) {}
  TBufferPin& operator=(TBufferPin&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.FBuffer, nullptr));
    return *this;
  }
  TBufferPin(const TBufferPin&) = delete;
  TBufferPin& operator=(const TBufferPin&) = delete;

  TKind* Get() const { return FBuffer; }
  TKind* operator->() const { return FBuffer; }
  TKind& operator*() const { return *FBuffer; }
  explicit operator bool() const { return FBuffer != nullptr; }
  // Gives back the pin held (if any) and holds `buffer`'s, which the caller took.
  void Reset(TKind* buffer = nullptr) {
    if (FBuffer != nullptr) FBuffer->Unpin();
    FBuffer = buffer;
  }
  // The pin passes to the caller, who gives it back.
  [[nodiscard]] TKind* Release() { return std::exchange(FBuffer, nullptr); }

 private:
  TKind* FBuffer = nullptr;
};

// The cached buffers of one file by number: open addressing with linear probing, at most half
// full, so that finding a buffer costs the same however many are cached. Owns the buffers. Keeps no
// order; callers that need the numbers in order sort them.
class TBufferTable {
 public:
  TBuffer* Find(int32_t number) const;
  // Takes the buffer under its number; false (the buffer stays with the caller) when the number
  // is already there.
  bool Insert(std::unique_ptr<TBuffer>& buffer);
  // Gives back the buffer under its number; null when that number holds another buffer or none.
  std::unique_ptr<TBuffer> Remove(const TBuffer& buffer);
  void Clear();
  // Shrinks the slots after many buffers left.
  void Fit();
  size_t Size() const { return FCount; }
  template <typename TAction>
  void ForEach(TAction&& action) const {
    for (const auto& slot : FSlots)
      if (slot) action(*slot);
  }

 private:
  size_t Home(int32_t number) const;
  void Rehash(size_t slotCount);

  std::vector<std::unique_ptr<TBuffer>> FSlots;
  size_t FCount = 0;
  int FShift = 32;  // 32 - log2 of the slot count
};

// Clean copies of a file's buffers by block, as the file holds them (encoded): block b holds the
// buffers b x PerBlock + 1 .. (b + 1) x PerBlock, or fewer where the file ends. It lets a cache
// keep many buffers at their bytes' cost and read the block around a missed buffer in one call.
// The least recently used block goes first. Keeps no pins or changes: callers keep it equal to the
// file (every write of a buffer it holds goes through Update, and everything goes whenever the
// file may have changed elsewhere).
class TBlockStore {
 public:
  TBlockStore() = default;
  ~TBlockStore();
  TBlockStore(const TBlockStore&) = delete;
  TBlockStore& operator=(const TBlockStore&) = delete;

  // Sets the buffer size and the buffers per block; a change drops every block.
  void Configure(size_t bufferSize, int32_t perBlock);
  size_t BufferSize() const { return FBufferSize; }
  int32_t PerBlock() const { return FPerBlock; }
  size_t BlockBytes() const { return FBufferSize * static_cast<size_t>(FPerBlock); }
  // The bytes of buffer n, or null; its block becomes the newest. Valid until the store changes.
  const uint8_t* Find(int32_t number);
  // The bytes of buffer n, or null, leaving the order alone. Valid until the store changes.
  const uint8_t* Peek(int32_t number) const;
  // Whether buffer n, or all of `count` buffers from `first`, are held, leaving the order alone.
  bool Holds(int32_t number) const;
  bool HoldsRange(int32_t first, int32_t count) const;
  // Copies `count` held buffers from `first` out; their blocks become the newest.
  // REQUIRES: HoldsRange(first, count).
  void CopyOut(int32_t first, int32_t count, uint8_t* target);
  // `count` buffers from `first` as the file holds them, just read: each block they cover whole is
  // kept (replacing an older copy), or only its first `whole` buffers where the file ends there.
  // `lastInFile` is the file's last buffer. Blocks already held take the bytes they overlap.
  void Keep(int32_t first, int32_t count, const uint8_t* bytes, int32_t lastInFile);
  // The bytes of one block to read the file into, so that the read needs no copy: Adopt keeps
  // them. Valid until Adopt or the store is cleared or configured again.
  uint8_t* Reserve();
  // The reserved bytes, just read, become block `index`'s first `count` buffers (replacing an
  // older copy). REQUIRES: Reserve since the last Adopt; count whole as Keep requires.
  void Adopt(int32_t index, int32_t count);
  // `count` buffers from `first` were just written: the blocks held take the bytes they overlap,
  // and a block that ends where the write starts grows by what follows it.
  void Update(int32_t first, int32_t count, const uint8_t* bytes);
  // Forgets the blocks that overlap buffers first .. first + count - 1.
  void Drop(int32_t first, int32_t count);
  void Clear();
  // Drops the oldest blocks until the store takes at most `bytes` and holds at most `buffers`.
  void TrimTo(size_t bytes, size_t buffers);
  // Memory taken, counting a block's bookkeeping with its bytes.
  size_t Bytes() const { return FBlockCount * (BlockBytes() + BlockOverhead); }
  size_t BlockCount() const { return FBlockCount; }
  size_t BufferCount() const { return FBufferTotal; }
  static constexpr size_t BlockOverhead = 64;

 private:
  struct TBlock;
  TBlock* FindBlock(int32_t index) const;
  void Link(TBlock* block);
  void Unlink(TBlock* block);
  void InsertSlot(TBlock* block);
  void RemoveSlot(TBlock* block);
  void Release(TBlock* block);
  TBlock* NewBlock(int32_t index);
  size_t Home(int32_t index) const;

  size_t FBufferSize = 0;
  int32_t FPerBlock = 0;
  // Open addressing with linear probing, at most half full.
  std::vector<TBlock*> FSlots;
  int FShift = 32;
  size_t FBlockCount = 0;
  size_t FBufferTotal = 0;
  TBlock* FNewest = nullptr;
  TBlock* FOldest = nullptr;
  // One block kept for the next one made, so that a full store recycles instead of allocating.
  TBlock* FSpare = nullptr;
};

struct TCacheStatistics {
  int64_t Requests = 0;   // served from the cache
  int64_t Reads = 0;      // misses handled by ReadBuffers
  int64_t ReadCalls = 0;  // system reads
  int64_t BytesRead = 0;
  int64_t WriteRuns = 0;
  int64_t VictimSteps = 0;  // chained buffers looked at by victim searches
};

class TBufferedFile : public TEngineFile {
 public:
  TBufferedFile(ISharedFileRegistry& registry, ICacheOwner& owner);
  ~TBufferedFile() override;

  void Open() override;
  // Frees every buffer WITHOUT writing (the discard of a rollback relies on it).
  // REQUIRES: callers that keep changes FlushBuffers(false) first.
  void Close() override;

  ICacheOwner& Owner() const { return FOwner; }
  TErrorNames ErrorNames() const override { return FOwner.ErrorNames(); }
  std::string GetDisplayName() const override { return FOwner.ErrorNames().TableName; }

  // ---- per-kind operations ----
  virtual std::unique_ptr<TBuffer> NewBuffer() = 0;
  [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
  virtual void CheckFileSizeLimit() = 0;
  virtual void AddBufferNumber() = 0;
  virtual int32_t MaxBufferCount() = 0;
  virtual int32_t InitialReadAhead() = 0;
  virtual int32_t BufferSize() = 0;
  virtual int32_t BufferDataSize() = 0;
  virtual int64_t FirstBufferOffset() = 0;
  virtual int32_t BufferCount() = 0;
  virtual uint32_t ChangeCount() = 0;
  virtual int32_t RecentScanDepth() = 0;
  virtual int32_t CapacityStep() = 0;
  // The buffers from n on that a miss reads in one go, at most `limit`.
  virtual int32_t ReadAheadCount(ICacheCursor* cursor, int32_t direction, int32_t limit);
  virtual void ResetCounters();
  virtual void ReadHeader() = 0;
  // The size of the header as the file stores it (0: the kind keeps no copy of it), and the header
  // taken from such stored bytes as ReadHeader takes it from the file.
  virtual size_t StoredHeaderSize() const { return 0; }
  virtual void LoadHeader(std::span<const uint8_t> stored) {
    (void)stored;
    ReadHeader();
  }
  virtual bool WriteHeader(bool force) = 0;
  virtual void MarkHeaderChanged() = 0;
  virtual void EmptyFile();
  virtual void VerifyHeader() = 0;
  virtual bool VerifyAndRepair(ILogSink& log, bool verifyOnly) = 0;
  virtual bool HeaderChanged() = 0;
  // Buffers per block of the clean-block store, 0 for a kind that keeps none, and the memory and
  // count of buffers the whole cache may hold; the base keeps none.
  struct TStoreLimits {
    int32_t PerBlock = 0;
    size_t Memory = 0;
    size_t Buffers = 0;
  };
  virtual TStoreLimits StoreLimits() { return {}; }

  // ---- cache ----
  // Fetches buffer n, pinned; pair with ReleaseBuffer. n = BufferCount + 1 appends a new zeroed
  // buffer without reading. Answers false (no buffer) on a miss while another process changed the
  // table under lax change detection: the caller refreshes and repeats. direction 0/1 forward,
  // any other value backward.
  bool GetBuffer(ICacheCursor* cursor, int32_t clearArgument, int32_t number, bool readAhead,
                 int32_t direction, TBuffer*& buffer);
  void ReleaseBuffer(TBuffer* buffer) {
    if (buffer != nullptr) buffer->Unpin();
  }
  // Buffer n pinned as GetBuffer pins it on a hit, when it is cached; null (nothing read, nothing
  // asked of a cursor) when it is not. REQUIRES: 1 <= n <= BufferCount() (GetBuffer makes
  // BufferCount() + 1 a new buffer).
  TBuffer* PinCached(int32_t number);
  // What a hit of GetBuffer does, without the pin: cached buffer n becomes the newest and the request
  // is counted. False when n is not cached (nothing changes then).
  bool TouchBuffer(int32_t number);
  // Moves on whenever what the cache holds under any number may have changed: a cached buffer
  // marked dirty or clean (a change, a read into it, a write, a clear), a buffer added or dropped,
  // the cache emptied. While it stands still, a copy taken of a cached buffer still equals it.
  // Never the same for two file objects.
  uint64_t ContentStamp() const { return FContentStamp; }
  // Reads the block of the store around buffer n ahead of its use when neither the cache nor the
  // store holds n; for a reader that already did what a miss must do first (under lax change
  // detection: the read lock taken and the header checked), so that the later request is a hit.
  // False when nothing was read (held already, no store, no room, n outside the file).
  // `noRoom`, when given, tells a refusal for want of room in the store (the blocks after it would
  // find none either) from the others.
  bool ReadBlockAhead(int32_t number, bool* noRoom = nullptr);
  // For a reader that copies a buffer out at once and keeps no pin: buffer n's bytes as the file
  // holds them, from a cached buffer object (its data) or the store, without making an object for
  // it. On a miss, after the change check a miss requires (as GetBuffer), the blocks around the run
  // a miss would read are read into the store in one call, leading blocks already held left out, so
  // that a scan reads each block once and its records cost a copy each. Refused as GetBuffer
  // answers false; Fallback (nothing asked of the cursor, or the check already taken) when
  // the store cannot serve n (no store, no room, n outside the file, a short read): the caller
  // fetches with GetBuffer. `fromObject` tells whether the bytes are a cached object's (decoded)
  // rather than the file's. A miss of a walk whose next records lie in other blocks
  // (ICacheCursor::NextReadsElsewhere) in a file larger than the store reads buffer n alone and
  // keeps it apart from the store for the walk's next steps: its block would be dropped before
  // the walk came back to it. So does the miss of a walk whose block the store has no room for.
  // Valid until the cache or the store changes, or the next peek.
  enum class TPeek : uint8_t { Found, Refused, Fallback };
  TPeek PeekBuffer(ICacheCursor* cursor, int32_t number, bool readAhead, int32_t direction,
                   const uint8_t*& bytes, bool& fromObject);
  // How many blocks a reader may read ahead at a time without the store dropping them again before
  // their use: a quarter of what the store holds at most (0 without a store).
  int32_t BlockReadAheadLimit();
  // Writes dirty unpinned buffers in runs; a full flush raises at a dirty pinned buffer.
  // True when anything was written.
  bool FlushBuffers(bool partial);
  void FreeAllBuffers();
  void TrimCache();
  int64_t EndOffset() { return FirstBufferOffset() + static_cast<int64_t>(BufferCount()) * BufferSize(); }
  bool HasDirtyBuffers() const;
  // Remembers what reads and writes show of the file's contents (a shared table's files): the
  // journal of a commit then takes its before-images from memory instead of reading back what it
  // is about to overwrite. What was read (outside transactions: inside one, many pages are read
  // and few rewritten) or written is kept within an eighth of the cache's memory: when room runs
  // out, what was last seen at the oldest full flush goes first, and what the last two saw stays
  // (pages changed by every operation are never read back). A file with a block store keeps each
  // area only until the second full flush after it, and none of the blocks its store takes in
  // whole (the store holds their bytes and answers for them). All of it goes with the cached
  // buffers (another process may have changed the file).
  void SetKeepStoredImages(bool value);
  bool KeepsStoredImages() const { return FKeepStored; }
  size_t StoredImageBytes() const { return FStoredBytes - (FRewriting ? FRewrite->second.Bytes.size() : 0); }
  // The journal's before-images: from the known areas, else from the store's clean blocks (which
  // hold the file's bytes as the file does), else from the file.
  void ReadStored(int64_t offset, std::span<uint8_t> target) override;
  // Asked of the system once, then followed through this handle's writes; forgotten with the
  // remembered contents, and while a write or cut has not yet succeeded.
  int64_t StoredSize() override;
  // The numbers of the dirty buffers, ascending (what the next full flush writes).
  std::vector<int32_t> DirtyNumbers() const;
  // The same into `numbers` (emptied first), whose room the caller keeps between flushes.
  void DirtyNumbers(std::vector<int32_t>& numbers) const;

  // Observers, for the table and for tests.
  size_t CachedCount() const { return FBuffers.Size(); }
  size_t Capacity() const { return FCapacity; }
  void SetCapacity(size_t capacity) { FCapacity = capacity; }
  // The cached numbers in ascending order, and from the oldest to the newest end of the chain.
  std::vector<int32_t> CachedNumbers() const;
  std::vector<int32_t> ChainNumbers() const;
  TBuffer* Cached(int32_t number) const;
  const TBlockStore& Store() const { return FStore; }
  // Buffer objects a file with a store keeps beyond its dirty and pinned ones: the store holds
  // the rest at their bytes' cost.
  static constexpr size_t LooseBufferCount = 32;
  const TCacheStatistics& Statistics() const { return FStatistics; }
  int32_t ReadAheadLimit() const { return FReadAheadLimit; }

 protected:
  // The file offset of buffer n.
  int64_t BufferOffset(int32_t number) {
    return FirstBufferOffset() + static_cast<int64_t>(number - 1) * BufferSize();
  }
  void NoteStored(int64_t offset, int64_t length, const uint8_t* bytes, bool read) override;

 private:
  // The cached buffer `number`, or nullptr.
  TBuffer* FindBuffer(int32_t number) const;
  void InsertBuffer(std::unique_ptr<TBuffer> buffer);
  TBuffer* FindRecent(int32_t number);
  // Cached buffer n made the newest and its request counted, or nullptr when n is not cached.
  TBuffer* TouchCached(int32_t number);
  void AddToHead(TBuffer* buffer);
  // Numbers the chain's stamps afresh from 1 before the counter would wrap.
  void RestampChain();
  void MoveToHead(TBuffer* buffer);
  void Unlink(TBuffer* buffer);
  TBuffer* FindVictim();
  // A cached buffer became dirty: it joins the dirty list. Others (stamp 0, see NoteReusable) are
  // never written by the cache.
  void NoteDirty(TBuffer& buffer) {
    if (buffer.FChainStamp == 0) return;
    FDirtyList.push_back(&buffer);
    buffer.FListed = true;
  }
  // Drops the buffers that are clean again from the dirty list.
  void PruneDirtyList();
  // Removes one buffer that is being freed from the dirty list.
  void Unlist(TBuffer& buffer);
  // Called when a buffer became clean or unpinned. Only one that is now both can be a victim: a
  // buffer with stamp 0 is in no chain (one being made, or a page object of its own such as a
  // cursor's leaf copy), and a dirty one that is unpinned stays passed over (inside a transaction
  // most buffers are). Forgetting the skipped prefix for either made later searches walk all the
  // dirty buffers again.
  void NoteReusable(const TBuffer& buffer) {
    if (FSkipActive && buffer.FChainStamp != 0 && buffer.FChainStamp < FSkipBelow && !buffer.FDirty &&
        buffer.FPinCount == 0)
      FSkipActive = false;
  }
  friend class TBuffer;
  void NoteContentChange() { ++FContentStamp; }
  // A buffer for `number` at the newest end of the chain, not yet in the list.
  std::unique_ptr<TBuffer> ObtainBuffer(int32_t clearArgument, int32_t number);
  std::unique_ptr<TBuffer> NewChainedBuffer(int32_t clearArgument, int32_t number);
  std::unique_ptr<TBuffer> ReuseOrGrow(int32_t clearArgument, int32_t number);
  std::unique_ptr<TBuffer> Recycle(TBuffer* victim, int32_t clearArgument, int32_t number);
  // The store, set up for the kind's current buffer size; false when the kind keeps none.
  bool StoreReady();
  // The run a miss of buffer n would read (as ReadBuffers), placed from the store; null when the
  // store does not hold all of it.
  TBuffer* RunFromStore(int32_t clearArgument, int32_t number, int32_t count, int32_t direction);
  // Buffers first..last of the read image (whose first buffer is imageFirst) into the cache in an
  // order that leaves buffer n last: cached ones refreshed unless dirty or pinned, others added.
  TBuffer* PlaceRun(int32_t clearArgument, int32_t number, int32_t first, int32_t last, bool forward,
                    int32_t imageFirst);
  // Makes room in the cache's memory for `buffers` more buffers in the store: clean buffer objects
  // beyond LooseBufferCount go first, then the oldest blocks. False when there is no room.
  bool RoomInStore(size_t buffers);
  // What `objects` (bytes or a count) of buffer objects take of the store's share `limit`. Inside
  // a transaction the dirty buffers the cache holds past its limits would leave the store nothing,
  // and every record read between the transaction's changes would read its blocks again: there
  // they take a quarter of the share at most.
  size_t ObjectsInStoreShare(size_t objects, size_t limit) const {
    return FOwner.InTransaction() ? std::min(objects, limit / 4) : objects;
  }
  // The memory and the buffer count the store may hold beside `objects` buffer objects.
  size_t StoreMemoryBeside(size_t objects) {
    const size_t taken = ObjectsInStoreShare(objects * BufferObjectBytes(), FStoreLimits.Memory);
    return FStoreLimits.Memory > taken ? FStoreLimits.Memory - taken : 0;
  }
  size_t StoreBuffersBeside(size_t objects) const {
    const size_t taken = ObjectsInStoreShare(objects, FStoreLimits.Buffers);
    return FStoreLimits.Buffers > taken ? FStoreLimits.Buffers - taken : 0;
  }
  size_t BufferObjectBytes() { return static_cast<size_t>(std::max(BufferDataSize(), 0)) + sizeof(TBuffer); }
  bool FreeVictim();
  std::unique_ptr<TBuffer> DetachFromList(TBuffer* buffer);
  TBuffer* ReadBuffers(int32_t clearArgument, int32_t number, int32_t count, int32_t direction);
  // Reads `size` bytes from buffer `first` on into `target` under the access lock, counted in the
  // statistics; answers the bytes read (short at the end of the file).
  // What the store does not keep of the read is remembered of the file's contents instead
  // (NoteStored): the store itself answers ReadStored for the blocks it holds.
  int64_t ReadFrom(int32_t first, uint8_t* target, int64_t size);
  void NoteRead(int32_t first, const uint8_t* bytes, int64_t got) {
    if (FKeepStored && got > 0) NoteStored(BufferOffset(first), got, bytes, true);
  }
  void ForgetStored();
  // The file's bytes from `at` on as the store holds them (at most to the end of that buffer, and
  // `available` says how many), or null when the store does not hold the buffer there.
  const uint8_t* StoreBytesAt(int64_t at, int64_t& available);
  // A known area of `length` bytes at `offset` for the caller to fill (null when over the limit).
  struct TStoredImage;
  TStoredImage* PlaceStored(int64_t offset, size_t length);
  // Moves the write image of the run just written into the known areas (NoteStored deferred it).
  void KeepWrittenImage();
  // The room a file's known areas may take: an eighth of the cache's memory, at least 64 KiB.
  size_t StoredLimit();
  // Drops the known area a write was to rewrite in place when that write never reported success
  // (what the file holds there is not known then).
  void SettleRewrite() {
    if (FRewriting) DropRewrite();
  }
  void DropRewrite();
  // At a full flush: a new generation of known areas begins (with a store: the areas seen
  // neither since the last full flush nor at it go).
  void AgeStored();
  // Drops the known areas last seen at the oldest full flush before the last one; false when
  // there are none.
  bool DropOldestStored();

  ICacheOwner& FOwner;
  uint64_t FContentStamp;
  std::vector<uint8_t> FReadImage;
  // Reads `count` buffers from n in `direction` (at most AloneRunBytes of them) into the alone
  // image; buffer n's bytes there, or null after a short read.
  const uint8_t* ReadRunAlone(int32_t number, int32_t count, int32_t direction);
  bool HoldsAlone(int32_t number);
  static constexpr int64_t AloneRunBytes = 64 * 1024;
  // The run a scattered walk's miss read alone (PeekBuffer): its buffers serve the walk's next
  // steps while nothing in the cache or the file changed since (the content stamp, the file's
  // change count and the handle's last write as they were at the read).
  std::vector<uint8_t> FAloneImage;
  int32_t FAloneFirst = 0;
  int32_t FAloneCount = 0;
  uint64_t FAloneStamp = 0;
  uint32_t FAloneChange = 0;
  uint64_t FAloneWrite = 0;
  int32_t FReadSize = 0;
  int64_t FReadOffset = 0;
  // Sized without zeroing: WriteTo fills each buffer's place completely.
  TUnzeroedBytes FWriteImage;
  TBuffer* FNewest = nullptr;
  TBuffer* FOldest = nullptr;
  // FindVictim skips a known prefix of the chain: while FSkipActive, every chained buffer with a
  // stamp below FSkipBelow is dirty or pinned, and FScanFrom is the oldest chained buffer at or
  // above it (none: nullptr). Without this a cache whose oldest end holds many dirty buffers (left
  // by an exclusive cursor, which flushes only when the cache is full) is walked on every miss.
  uint32_t FNextStamp = 1;
  bool FSkipActive = false;
  uint32_t FSkipBelow = 0;
  TBuffer* FScanFrom = nullptr;
  TBufferTable FBuffers;
  // One buffer object given up to the store's share, kept for the next one made: a miss that makes
  // room for its block in a full cache then reuses it instead of freeing one and allocating one.
  std::unique_ptr<TBuffer> FSpareBuffer;
  TBlockStore FStore;
  TStoreLimits FStoreLimits;

  // Every cached buffer that became dirty since the last flush wrote it, each once (FListed);
  // entries that became clean otherwise are dropped at the next flush or prune.
  std::vector<TBuffer*> FDirtyList;
  // The room of the last flush's sorted dirty buffers, kept for the next.
  std::vector<TBuffer*> FFlushOrder;
  size_t FCapacity = 1;
  TCacheStatistics FStatistics;
  int32_t FReadAheadLimit = 1;
  // Known file contents by offset (disjoint areas), each with the flush count it was seen at.
  struct TStoredImage {
    TUnzeroedBytes Bytes;
    uint32_t Generation = 0;
  };
  bool FKeepStored = false;
  std::map<int64_t, TStoredImage> FStored;
  // Areas given up while a write was under way, kept with their room for the areas it leaves.
  std::vector<std::map<int64_t, TStoredImage>::node_type> FSpareStored;
  static constexpr size_t SpareStoredCount = 16;
  static constexpr size_t SpareStoredBytes = 16 * 1024;
  size_t FStoredBytes = 0;
  // A known area that the write under way covers exactly (the same offset and length, most writes
  // of a shared table: its headers and pages are written again at every operation): it stays in
  // place, counted, and takes the written bytes once the write succeeded, instead of being taken
  // out and placed again. Until then it is not known: every other use of the areas drops it first.
  bool FRewriting = false;
  std::map<int64_t, TStoredImage>::iterator FRewrite;
  // The run just written from FWriteImage goes into FRewrite itself (KeepWrittenImage).
  bool FWriteImageInPlace = false;
  // The file's size as known (-1: ask the system), and what it becomes once the write under way
  // succeeds (-1: unknown).
  // Offset of the run just written from FWriteImage that is to be kept as a known area (-1: none).
  int64_t FWriteImageStored = -1;
  int64_t FStoredSize = -1;
  int64_t FSizeAfterWrite = -1;
  uint32_t FStoredGeneration = 0;
  // The flush count at which no known area could give way (UINT32_MAX: none yet).
  uint32_t FStoredNoRoomAt = UINT32_MAX;
};

void TBuffer::SetDirty(bool value) {
  FDirty = value;
  // Every change of a cached buffer's contents marks it (a page's setters, a load, a read into it,
  // a clear); copies of it taken before are then no longer known to be equal.
  if (FChainStamp != 0) FFile.NoteContentChange();
  if (!value) {
    FFile.NoteReusable(*this);
  } else if (!FListed) {
    FFile.NoteDirty(*this);
  }
}

void TBuffer::Unpin() {
  if (FPinCount > 0 && --FPinCount == 0) FFile.NoteReusable(*this);
}

}  // namespace deziva
