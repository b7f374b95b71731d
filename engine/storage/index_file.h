#pragma once
// TIndexFile: the index file of one table (".idx"). It holds a 512-byte header, 32 index descriptor
// slots of 768 bytes (slot 0 the primary index, 1..30 the secondary indexes, 31 the full-text
// index) and then the index pages (TPage). Header and descriptors are kept in memory.
//
// File layout (little-endian):
//   0        512         header
//   512      32 x 768    descriptor slots 0..31 (slots past the secondary count are zeros)
//   0x6200   pages       page n at 0x6200 + (n - 1) x page size, n from 1
//
// Header:
//   0    33        the table file header's shared part (table_file_header.h): counter, version,
//                  digest, free-page head at 25 (linked through each page's next field), next page
//                  number at 29
//   33   u8        number of secondary indexes 0..30
//   34   32 x u32  root page of each slot
//   162  32 x u32  second root of each slot (slot 31: first full-text parameter page)
//   290  u8        1 when written because changed, 0 when forced (the in-memory changed flag)
//   291  221       reserved, written back as read
//
// Descriptor (TIndexDescriptor):
//   0    61         name: length byte + up to 60 characters (empty for the primary index)
//   61   u16        key size
//   63   63         reserved
//   126  u8         descending;  127 case-insensitive;  128 unique;  129 compression (TIndexCompression)
//   130  u8         key field count (1..128; full-text 0..128)
//   131  128        per-field descending flags
//   259  128 x u16  field numbers (0 ends the list; 0xFFFF RecordID, 0xFFFE RecordHash)
//   515  u8         no counts: branch pages keep no key counts
//   516  u8         reserved (written 0)
//   517  u8         in memory only: marked for removal by a repair run
//   518  250        reserved
// With encryption the header, the descriptor area (one buffer) and every page are encrypted whole.
//
// Ownership and threads: the table owns its index file; the registry, the owner and the field
// descriptors given to SetTableLayout must outlive it. Not thread-safe (one session thread).
// Errors: 8961 header corrupt, 8965 page buffers corrupt, 9479 table full, 9487 index limits,
// 9993 primary redefined, 10010/10022/10027 secondary name missing, invalid or duplicate, 12035 older
// version, 12036 not a table file, 12292 invalid key field; the file's own errors (9217, 9218) pass.
// A failed check leaves the in-memory state as read.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/storage/buffered_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/index_page.h"
#include "engine/storage/table_file_header.h"

namespace deziva {

inline constexpr size_t IndexHeaderSize = TableFileHeaderSize;
inline constexpr size_t IndexDescSize = 768;
inline constexpr int IndexSlotCount = 32;
inline constexpr int MaxSecondaryIndexes = 30;
inline constexpr int FullTextIndexSlot = 31;
inline constexpr int MaxIndexFields = 128;
inline constexpr size_t IndexNameLength = 60;
inline constexpr uint32_t MaxIndexKeySize = 4106;
inline constexpr size_t IndexDescAreaOffset = IndexHeaderSize;
inline constexpr size_t IndexDescAreaSize = IndexSlotCount * IndexDescSize;
inline constexpr uint64_t FirstIndexPageOffset = 0x6200;
static_assert(IndexDescAreaSize == 24576 && FirstIndexPageOffset == IndexDescAreaOffset + IndexDescAreaSize);

inline constexpr uint16_t RecordIDKeyField = 0xFFFF;
inline constexpr uint16_t RecordHashKeyField = 0xFFFE;
inline constexpr const char* FullTextIndexName = "Sys Text";
inline constexpr uint16_t FullTextKeySize = 68;

namespace index_header_offset {
using namespace table_header_offset;
inline constexpr size_t FreePageHead = FreeHead;
inline constexpr size_t NextPage = NextNumber;
inline constexpr size_t IndexCount = KindFields;
inline constexpr size_t Root = 34;
inline constexpr size_t SecondRoot = 162;
inline constexpr size_t Changed = 290;
static_assert(SecondRoot == Root + 4 * IndexSlotCount && Changed == SecondRoot + 4 * IndexSlotCount);
}  // namespace index_header_offset

namespace index_desc_offset {
inline constexpr size_t Name = 0;
inline constexpr size_t KeySize = 61;
inline constexpr size_t Descending = 126;
inline constexpr size_t CaseInsensitive = 127;
inline constexpr size_t Unique = 128;
inline constexpr size_t Compression = 129;
inline constexpr size_t FieldCount = 130;
inline constexpr size_t FieldDescending = 131;
inline constexpr size_t FieldNumbers = 259;
inline constexpr size_t NoCounts = 515;
inline constexpr size_t Reserved516 = 516;
inline constexpr size_t RemoveMark = 517;
inline constexpr size_t Reserved518 = 518;
static_assert(KeySize == Name + 1 + IndexNameLength);
static_assert(FieldNumbers == FieldDescending + MaxIndexFields &&
              NoCounts == FieldNumbers + 2 * MaxIndexFields);
}  // namespace index_desc_offset

// One 768-byte index descriptor in its file form; the accessors read and write at the offsets
// above, so reserved bytes travel unchanged.
struct TIndexDescriptor {
  std::array<uint8_t, IndexDescSize> Bytes{};

  // The name as stored: the length byte (up to 255) counts the characters that follow.
  std::string GetName() const;
  // Cut to 60 characters.
  void SetName(const std::string& name);
  uint16_t GetKeySize() const;
  void SetKeySize(uint16_t size);
  uint8_t GetFlag(size_t offset) const { return Bytes[offset]; }
  void SetFlag(size_t offset, uint8_t value) { Bytes[offset] = value; }
  bool GetUnique() const { return Bytes[index_desc_offset::Unique] != 0; }
  bool GetNoCounts() const { return Bytes[index_desc_offset::NoCounts] != 0; }
  uint8_t GetCompression() const { return Bytes[index_desc_offset::Compression]; }
  uint8_t GetFieldCount() const { return Bytes[index_desc_offset::FieldCount]; }
  // REQUIRES: 0 <= i < 128 (key field i + 1).
  uint16_t GetFieldNumber(int i) const;
  void SetFieldNumber(int i, uint16_t number);
  bool IsEmpty() const { return GetKeySize() == 0; }
};

// The descriptor the table uses when it defines no primary index: key = the RecordID.
TIndexDescriptor BuiltInPrimaryIndexDesc();
// The full-text descriptor of slot 31 with no key fields.
TIndexDescriptor FullTextIndexDesc();

// The key size rule: each key field's FieldKeySize + 1, RecordID 5, RecordHash 17, counted up to
// the first 0; `fields` are the table's fields 1..F.
struct TKeySizeResult {
  uint32_t KeySize = 0;    // before the 4 RecordID bytes of a non-unique index
  int FieldsFound = 0;     // field numbers before the first 0
  int BadField = -1;       // index of the first field number that fails, or -1
  uint16_t BadNumber = 0;  // that field number
};
TKeySizeResult ComputeIndexKeySize(const TIndexDescriptor& desc, std::span<const TFieldDesc> fields);

// Index names are the same when they are equal trimmed and without regard to case.
bool SameIndexName(const std::string& a, const std::string& b);

// Whether a table may replace its index file with a new, empty one after `openError`: only when
// the file is missing. A file that exists but cannot be read keeps its index definitions; the
// error goes to the caller instead.
bool MayRecreateIndexFile(uint16_t openError);

class TIndexFile : public TBufferedFile, public TPageOwner {
 public:
  TIndexFile(ISharedFileRegistry& registry, IDataFileOwner& owner);
  ~TIndexFile() override;

  // The index page size of the data header and the table's fields 1..F, which the key size rule
  // and the checks use. REQUIRES: set before the file is opened or created.
  void SetTableLayout(uint32_t pageSize, std::span<const TFieldDesc> fields);

  // Reads and checks the header and the descriptors, including the bounds pages rely on (key
  // size, field count, compression, root pointers): else 8961.
  void Open() override;
  // As Open without the descriptor bounds: for a repair run, which calls VerifyAndRepair before
  // it touches any page.
  void OpenForRepair();
  void Close() override;
  // A new file: zero header and descriptors, version 6, the signature digest, next page 1.
  void CreateFile() override;
  // Truncates to the descriptor area's end and resets counter, pages, free head and roots.
  void EmptyFile() override;

  void ReadHeader() override;
  size_t StoredHeaderSize() const override;
  void LoadHeader(std::span<const uint8_t> stored) override;
  // When forced or changed: counter + 1 and write; returns whether written.
  bool WriteHeader(bool force) override;
  void MarkHeaderChanged() override;
  // Re-reads the header; whether the change counter moved.
  bool HeaderChanged() override;
  void ReadDescriptors();
  bool WriteDescriptors(bool force);
  // Writes the descriptors and then the header (counter + 1), for a change whose descriptors
  // differ from the stored ones only in slot 0 and in slots past the stored count, as adding an
  // index does: a process killed part way leaves the former indexes or the new ones. Slots 1..31
  // go first (one past the stored count is not read); slot 0 goes with the header in one write
  // within the file's first page, which a killed process leaves whole, so the stored root of the
  // primary index always belongs to the stored primary descriptor. An encrypted descriptor area is
  // chained from its start: it goes in that same single write.
  void WriteDescriptorsWithHeader();
  const std::array<uint8_t, IndexHeaderSize>& GetHeader() const { return FHeader; }

  // --- cache hooks ---
  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  // 9479 when one more page would pass the engine's file size limit.
  void CheckFileSizeLimit() override;
  void AddBufferNumber() override;
  int32_t MaxBufferCount() override;
  int32_t InitialReadAhead() override { return 1; }
  int32_t BufferSize() override { return int32_t(FPageSize); }
  int32_t BufferDataSize() override { return int32_t(FPageSize - page_layout::HeaderSize); }
  int64_t FirstBufferOffset() override { return int64_t(FirstIndexPageOffset); }
  int32_t BufferCount() override { return int32_t(GetNextPageNumber() - 1); }
  uint32_t ChangeCount() override;
  int32_t RecentScanDepth() override { return 2; }
  int32_t CapacityStep() override { return 4; }

  // Page n of index `indexNumber`, pinned (pair with ReleaseBuffer); false as GetBuffer.
  bool GetPage(ICacheCursor* cursor, uint8_t indexNumber, uint32_t n, TPage*& page);

  // --- TPageOwner ---
  TPageIndexValues IndexValues(uint8_t indexNumber) const override;

  // --- header values (setters mark the header changed only on a change) ---
  uint32_t GetRootPage(int slot) const;
  void SetRootPage(int slot, uint32_t page);
  uint32_t GetDataRootPage(int slot) const;
  void SetDataRootPage(int slot, uint32_t page);
  // The free-page head, or the next page number when the chain is empty.
  uint32_t GetNextFreePage() const;
  void SetFreePageHead(uint32_t page);
  uint32_t GetNextPageNumber() const;
  int GetIndexCount() const { return FHeader[index_header_offset::IndexCount]; }
  void SetIndexCount(int count);
  bool IsValidPage(uint32_t page) const;

  // --- descriptors ---
  bool IsDefaultPrimaryIndex() const { return FDescs[0].GetFieldNumber(0) == RecordIDKeyField; }
  // REQUIRES: 0 <= slot < 32.
  const TIndexDescriptor& GetIndexDesc(int slot) const { return FDescs[size_t(slot)]; }
  void SetIndexDesc(int slot, const TIndexDescriptor& definition);
  void UpdateIndexDesc(int slot, const TIndexDescriptor& definition);
  void AddPrimaryIndexDesc(const TIndexDescriptor& definition);
  void AddSecondaryIndexDesc(const TIndexDescriptor& definition);
  void DeleteIndexDesc(int slot, bool remove);
  bool IndexNameExists(const std::string& name) const;
  // Changes whenever a descriptor may have changed (set, added, deleted, repaired, read with other
  // contents, the file opened, created or closed); never the same for two file objects.
  uint64_t DefinitionsVersion() const { return FDefinitionsVersion; }
  // Key changes made in this process to index `slot` (REQUIRES: 0 <= slot < 32), so that a tree
  // can tell whether a walk it remembers still holds.
  uint64_t& KeyChangeCount(int slot) { return FKeyChanges[size_t(slot)]; }

  // --- verification ---
  // Raises 8961 at the first failed check.
  void VerifyHeader() override;
  // Logs one line per finding; without verifyOnly also fixes. True when nothing was found.
  bool VerifyAndRepair(ILogSink& log, bool verifyOnly) override;

 private:
  void OpenFile(bool structuralChecks);
  [[noreturn]] void RaiseHeaderCorrupt() const;
  void MarkDescsChanged() {
    FDescsChanged = true;
    NoteDefinitionsChanged();
  }
  void NoteDefinitionsChanged() { FDefinitionsVersion = NewDefinitionsVersion(); }
  void SetHeaderU32(size_t offset, uint32_t value);
  uint32_t HeaderU32(size_t offset) const;
  void CheckStructure() const;
  std::string CheckDefinitionFields(const TIndexDescriptor& definition) const;
  void CopyDefinition(int slot, const TIndexDescriptor& definition);
  // The descriptor area as stored: slots past the secondary count zero, encrypted when the table is.
  void StoredDescriptors(std::span<uint8_t, IndexDescAreaSize> area);

  IDataFileOwner& FDataOwner;
  uint32_t FPageSize = 4096;
  std::span<const TFieldDesc> FFields;
  std::array<uint8_t, IndexHeaderSize> FHeader{};
  bool FDescsChanged = false;
  std::array<TIndexDescriptor, IndexSlotCount> FDescs{};
  uint64_t FDefinitionsVersion = NewDefinitionsVersion();
  std::array<uint64_t, IndexSlotCount> FKeyChanges{};
};

}  // namespace deziva
