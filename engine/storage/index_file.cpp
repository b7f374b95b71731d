/*
 * Keeps one table's index file header and its 32 descriptor slots as raw bytes in memory and moves
 * them between memory and disk. Opening reads the header first, because its index count decides
 * which descriptor slots are taken from the file. Later changes edit these bytes and set a flag,
 * and the write methods put them on disk. A counter in the header rises with every marked change
 * and every header write, and comparing it after a re-read shows whether the stored header moved.
 * Page allocation goes through the same header, which holds the next page number, the free-page
 * head and the root pages of each slot.
 */
#include "engine/storage/index_file.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/keys.h"
#include "engine/storage/names.h"
#include "engine/storage/table_file_header.h"
#include "platform/os/collation.h"

namespace deziva {

namespace off = index_desc_offset;
namespace hoff = index_header_offset;

// --- TIndexDescriptor ------------------------------------------------------------------------

std::string TIndexDescriptor::GetName() const {
  // The length byte is used unclamped. Even its maximum of 255 ends at offset 255, well inside the
  // 768-byte array, although a length above 60 also returns bytes of the fields after the name.
  return std::string(reinterpret_cast<const char*>(Bytes.data() + off::Name + 1), Bytes[off::Name]);
}

void TIndexDescriptor::SetName(const std::string& name) {
  PutShortString(Bytes, off::Name, IndexNameLength, name);
}

uint16_t TIndexDescriptor::GetKeySize() const {
  return GetLE<uint16_t>(Bytes, off::KeySize);
}
void TIndexDescriptor::SetKeySize(uint16_t size) {
  PutLE<uint16_t>(Bytes, off::KeySize, size);
}

uint16_t TIndexDescriptor::GetFieldNumber(int i) const {
  return GetLE<uint16_t>(Bytes, off::FieldNumbers + 2 * size_t(i));
}

void TIndexDescriptor::SetFieldNumber(int i, uint16_t number) {
  PutLE<uint16_t>(Bytes, off::FieldNumbers + 2 * size_t(i), number);
}

TIndexDescriptor BuiltInPrimaryIndexDesc() {
  TIndexDescriptor desc;
  // Matches the 5 bytes that ComputeIndexKeySize counts for a RecordID. A non-zero key size is
  // also what makes IsEmpty false for this slot.
  desc.SetKeySize(5);
  desc.SetFlag(off::Unique, 1);
  desc.SetFlag(off::Compression, icNone);
  desc.SetFlag(off::FieldCount, 1);
  desc.SetFieldNumber(0, RecordIDKeyField);
  return desc;
}

TIndexDescriptor FullTextIndexDesc() {
  TIndexDescriptor desc;
  desc.SetName(FullTextIndexName);
  desc.SetKeySize(FullTextKeySize);
  desc.SetFlag(off::Compression, icFull);
  desc.SetFlag(off::NoCounts, 1);
  return desc;
}

namespace {

bool IsBlobField(const TFieldDesc& field) {
  return field.FieldType == ftBlob;
}

// The table's field of a key field number, or none for RecordID, RecordHash and unknown numbers.
const TFieldDesc* FieldOf(uint16_t number, std::span<const TFieldDesc> fields) {
  // Field numbers start at 1, so number 3 is fields[2]. Zero has to be excluded first, because
  // number - 1 would otherwise index far outside the span.
  if (number == 0 || number > fields.size()) return nullptr;
  return &fields[number - 1];
}

}  // namespace

TKeySizeResult ComputeIndexKeySize(const TIndexDescriptor& desc, std::span<const TFieldDesc> fields) {
  TKeySizeResult result;
  for (int i = 0; i < MaxIndexFields; ++i) {
    const uint16_t number = desc.GetFieldNumber(i);
    if (number == 0) {
      // The first 0 ends the key, so a non-zero number behind it means the list has a gap. The gap
      // is reported at the position of the 0: numbers 2, 0, 5 give FieldsFound 1, BadField 1 and
      // BadNumber 0. A bad field found earlier keeps precedence.
      for (int j = i + 1; j < MaxIndexFields; ++j)
        if (desc.GetFieldNumber(j) != 0 && result.BadField < 0) result.BadField = i, result.BadNumber = 0;
      break;
    }
    if (number == RecordIDKeyField) {
      result.KeySize += 5;
    } else if (number == RecordHashKeyField) {
      result.KeySize += 17;
    } else if (const TFieldDesc* field = FieldOf(number, fields)) {
      // A field whose FieldKeySize is 4 adds 5, so together with a RecordID the key size is 10. An
      // unknown number adds nothing here but still counts in FieldsFound, so check BadField before
      // relying on KeySize.
      result.KeySize += FieldKeySize(*field) + 1u;
    } else if (result.BadField < 0) {
      result.BadField = i;
      result.BadNumber = number;
    }
    ++result.FieldsFound;
  }
  return result;
}

bool MayRecreateIndexFile(uint16_t openError) {
  return openError == DEZIVA_OSENOENT;
}

// --- TIndexFile: file and header -------------------------------------------------------------

TIndexFile::TIndexFile(ISharedFileRegistry& registry, IDataFileOwner& owner)
    : TBufferedFile(registry, owner), FDataOwner(owner) {}

TIndexFile::~TIndexFile() {
  TIndexFile::Close();
}

void TIndexFile::SetTableLayout(uint32_t pageSize, std::span<const TFieldDesc> fields) {
  FPageSize = pageSize;
  // Only a view is kept. The caller's field array has to stay in place for as long as definitions
  // are checked against it.
  FFields = fields;
}

void TIndexFile::RaiseHeaderCorrupt() const {
  Raise(DEZIVA_HEADERCORRUPT);
}
void TIndexFile::RaiseBuffersCorrupt() {
  Raise(DEZIVA_INDEXCORRUPT);
}

std::unique_ptr<TBuffer> TIndexFile::NewBuffer() {
  // GetPage casts the buffers it receives straight to TPage, so this must go on returning TPage
  // objects.
  return std::make_unique<TPage>(*this, *this);
}

bool TIndexFile::GetPage(ICacheCursor* cursor, uint8_t indexNumber, uint32_t n, TPage*& page) {
  TBuffer* buffer = nullptr;
  const bool result = GetBuffer(cursor, indexNumber, int32_t(n), false, 0, buffer);
  page = static_cast<TPage*>(buffer);
  return result;
}

uint32_t TIndexFile::HeaderU32(size_t offset) const {
  return GetLE<uint32_t>(FHeader, offset);
}

void TIndexFile::SetHeaderU32(size_t offset, uint32_t value) {
  // Storing an equal value leaves the counter and the changed flag alone, so a setter that changes
  // nothing causes no header write.
  if (HeaderU32(offset) == value) return;
  PutLE<uint32_t>(FHeader, offset, value);
  MarkHeaderChanged();
}

void TIndexFile::Open() {
  OpenFile(true);
}
void TIndexFile::OpenForRepair() {
  OpenFile(false);
}

void TIndexFile::OpenFile(bool structuralChecks) {
  TBufferedFile::Open();
  FHeader.fill(0);
  for (TIndexDescriptor& desc : FDescs) desc.Bytes.fill(0);
  NoteDefinitionsChanged();
  ReadHeader();
  // The version and digest come from the header just read, so this has to follow ReadHeader. It
  // precedes the use of the index count and the descriptors.
  CheckTableFileSignature(*this, FDataOwner.EngineSignatureDigest(), FHeader[hoff::Version],
                          std::span(FHeader).subspan(hoff::Digest, 16));
  // Loops such as the one in IndexNameExists run up to this count without a bound of their own. A
  // stored count of 200 would take them past the 32 slots. The limit therefore also applies when
  // opening for repair.
  if (GetIndexCount() > MaxSecondaryIndexes) RaiseHeaderCorrupt();
  ReadDescriptors();
  if (structuralChecks) CheckStructure();
  ResetCounters();
}

void TIndexFile::Close() {
  for (TIndexDescriptor& desc : FDescs) desc.Bytes.fill(0);
  // Descriptor changes not yet written are dropped here, so call WriteDescriptors or
  // WriteDescriptorsWithHeader before closing if they are to be kept.
  FDescsChanged = false;
  NoteDefinitionsChanged();
  TBufferedFile::Close();
}

void TIndexFile::CreateFile() {
  TBufferedFile::CreateFile();
  FHeader.fill(0);
  for (TIndexDescriptor& desc : FDescs) desc.Bytes.fill(0);
  FHeader[hoff::Version] = TableVersion;
  const std::array<uint8_t, 16> digest = FDataOwner.EngineSignatureDigest();
  std::copy(digest.begin(), digest.end(), FHeader.begin() + hoff::Digest);
  // Pages are numbered from 1, so a next page number of 1 means that the file has no pages and
  // BufferCount returns 0.
  PutLE<uint32_t>(FHeader, hoff::NextPage, 1);
  MarkHeaderChanged();
  MarkDescsChanged();
  ResetCounters();
}

void TIndexFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  FHeader[hoff::Version] = TableVersion;
  PutLE<uint32_t>(FHeader, hoff::Counter, 0);
  PutLE<uint32_t>(FHeader, hoff::NextPage, 1);
  PutLE<uint32_t>(FHeader, hoff::FreePageHead, 0);
  // Clears the 256 bytes from 34 to 289, which are both root tables. The index count at 33 and the
  // descriptors in memory stay, so the indexes remain defined but have no pages.
  std::fill(FHeader.begin() + hoff::Root, FHeader.begin() + hoff::Changed, 0);
  // The flag is set directly because MarkHeaderChanged would also raise the counter that was just
  // reset to 0.
  FHeader[hoff::Changed] = 1;
}

void TIndexFile::ReadHeader() {
  ReadTableFileHeader(*this, FHeader);
  // The stored byte may be 1, since the header is written while the flag is still set. In memory
  // it must mean unsaved changes, and there are none after a read.
  FHeader[hoff::Changed] = 0;
}

size_t TIndexFile::StoredHeaderSize() const {
  return IndexHeaderSize;
}

void TIndexFile::LoadHeader(std::span<const uint8_t> stored) {
  LoadTableFileHeader(*this, stored, FHeader);
  FHeader[hoff::Changed] = 0;
}

bool TIndexFile::WriteHeader(bool force) {
  const bool changed = FHeader[hoff::Changed] != 0;
  if (!force && !changed) return false;
  // This comes on top of the step made by MarkHeaderChanged: starting at 10, one marked change and
  // one write store 12. A forced write without changes also moves the counter.
  PutLE<uint32_t>(FHeader, hoff::Counter, HeaderU32(hoff::Counter) + 1);
  WriteTableFileHeader(*this, FHeader);
  FHeader[hoff::Changed] = 0;
  return true;
}

void TIndexFile::MarkHeaderChanged() {
  PutLE<uint32_t>(FHeader, hoff::Counter, HeaderU32(hoff::Counter) + 1);
  FHeader[hoff::Changed] = 1;
  Owner().SetWritten();
}

bool TIndexFile::HeaderChanged() {
  // The re-read replaces the header in memory, so unsaved header changes do not survive this call.
  // The test is for inequality rather than growth, because EmptyFile sets the counter back to 0.
  const uint32_t before = HeaderU32(hoff::Counter);
  ReadHeader();
  return HeaderU32(hoff::Counter) != before;
}

uint32_t TIndexFile::ChangeCount() {
  return HeaderU32(hoff::Counter);
}

void TIndexFile::ReadDescriptors() {
  std::vector<uint8_t> area(IndexDescAreaSize);
  ReadFileArea(*this, IndexDescAreaOffset, area);
  // The area is encrypted as one buffer, so it is decrypted whole before any slot is copied out.
  if (Owner().IsEncrypted()) Owner().DecryptBuffer(area);
  const std::array<TIndexDescriptor, IndexSlotCount> before = FDescs;
  for (int slot = 0; slot < IndexSlotCount; ++slot) {
    TIndexDescriptor& desc = FDescs[size_t(slot)];
    // Depends on the index count of the current header, so the header must be read first. With a
    // count of 2, slots 0, 1, 2 and 31 are loaded and the others are cleared, whatever bytes the
    // file holds there.
    if (slot <= GetIndexCount() || slot == FullTextIndexSlot)
      std::memcpy(desc.Bytes.data(), area.data() + size_t(slot) * IndexDescSize, IndexDescSize);
    else
      desc.Bytes.fill(0);
    desc.Bytes[off::RemoveMark] = 0;
  }
  FDescsChanged = false;
  // Reading what is already held (another process wrote its header) keeps what cursors built.
  for (int slot = 0; slot < IndexSlotCount; ++slot)
    if (before[size_t(slot)].Bytes != FDescs[size_t(slot)].Bytes) {
      NoteDefinitionsChanged();
      break;
    }
}

void TIndexFile::StoredDescriptors(std::span<uint8_t, IndexDescAreaSize> area) {
  std::fill(area.begin(), area.end(), uint8_t(0));
  for (int slot = 0; slot < IndexSlotCount; ++slot) {
    if (slot > GetIndexCount() && slot != FullTextIndexSlot) continue;
    uint8_t* target = area.data() + size_t(slot) * IndexDescSize;
    std::memcpy(target, FDescs[size_t(slot)].Bytes.data(), IndexDescSize);
    // The mark has meaning only in memory. It is cleared in the copy, so the descriptor held here
    // keeps it.
    target[off::RemoveMark] = 0;
  }
  if (Owner().IsEncrypted()) Owner().EncryptBuffer(area);
}

bool TIndexFile::WriteDescriptors(bool force) {
  // The header counter is not touched here. HeaderChanged looks only at that counter, so a
  // descriptor write alone goes unnoticed by it.
  if (!force && !FDescsChanged) return false;
  std::vector<uint8_t> area(IndexDescAreaSize);
  StoredDescriptors(std::span<uint8_t, IndexDescAreaSize>(area));
  WriteFileArea(*this, IndexDescAreaOffset, area);
  if (Owner().ForceBufferFlush()) Flush();
  FDescsChanged = false;
  return true;
}

// The header and slot 0 share the first page of every system this runs on (4,096 bytes or more).
static_assert(IndexDescAreaOffset == IndexHeaderSize && IndexHeaderSize + IndexDescSize <= 4096);

void TIndexFile::WriteDescriptorsWithHeader() {
  std::vector<uint8_t> image(IndexHeaderSize + IndexDescAreaSize);
  const std::span<uint8_t> bytes(image);
  StoredDescriptors(bytes.subspan<IndexHeaderSize, IndexDescAreaSize>());
  PutLE<uint32_t>(FHeader, hoff::Counter, HeaderU32(hoff::Counter) + 1);
  const std::array<uint8_t, IndexHeaderSize> header = StoredTableFileHeader(*this, FHeader);
  std::copy(header.begin(), header.end(), image.begin());
  // Without encryption the last write covers 512 + 768 = 1,280 bytes, and the remaining slots from
  // offset 1,280 to 25,088 are written before it. With encryption all 25,088 bytes go in one write
  // and the separate tail write is skipped.
  const size_t together = Owner().IsEncrypted() ? image.size() : IndexHeaderSize + IndexDescSize;
  if (together < image.size()) WriteFileArea(*this, together, bytes.subspan(together));
  WriteFileArea(*this, 0, bytes.first(together));
  Owner().SetWritten();
  if (Owner().ForceBufferFlush()) Flush();
  FHeader[hoff::Changed] = 0;
  FDescsChanged = false;
}

// --- cache hooks -------------------------------------------------------------------------------

void TIndexFile::CheckFileSizeLimit() {
  // This is where the file would end after the next page is added. With next page 1 and 4,096-byte
  // pages it is 25,088 + 4,096 = 29,184. The product is computed in 64 bits so that a high page
  // number cannot wrap.
  const uint64_t size = FirstIndexPageOffset + uint64_t(GetNextPageNumber()) * FPageSize;
  if (size > Owner().Settings().MaxFileSize) Raise(DEZIVA_TABLEFULL);
}

void TIndexFile::AddBufferNumber() {
  SetHeaderU32(hoff::NextPage, GetNextPageNumber() + 1);
}

int32_t TIndexFile::MaxBufferCount() {
  const TTableFileSettings limits = Owner().Settings();
  return CacheBufferCount(limits.MaxTableIndexBufferSize, limits.MaxTableIndexBufferCount,
                          FPageSize - page_layout::HeaderSize, sizeof(TPage));
}

TPageIndexValues TIndexFile::IndexValues(uint8_t indexNumber) const {
  // An index number past the last slot gets default values instead of a read outside the array.
  if (indexNumber >= IndexSlotCount) return {};
  const TIndexDescriptor& desc = FDescs[indexNumber];
  return {.KeySize = desc.GetKeySize(),
          .Unique = desc.GetUnique(),
          .NoCounts = desc.GetNoCounts(),
          .Compression = TIndexCompression(desc.GetCompression() & 3)};
}

// --- header values ---------------------------------------------------------------------------

uint32_t TIndexFile::GetRootPage(int slot) const {
  return HeaderU32(hoff::Root + 4 * size_t(slot));
}
void TIndexFile::SetRootPage(int slot, uint32_t page) {
  SetHeaderU32(hoff::Root + 4 * size_t(slot), page);
}
uint32_t TIndexFile::GetDataRootPage(int slot) const {
  return HeaderU32(hoff::SecondRoot + 4 * size_t(slot));
}
void TIndexFile::SetDataRootPage(int slot, uint32_t page) {
  SetHeaderU32(hoff::SecondRoot + 4 * size_t(slot), page);
}
uint32_t TIndexFile::GetNextPageNumber() const {
  return HeaderU32(hoff::NextPage);
}

uint32_t TIndexFile::GetNextFreePage() const {
  const uint32_t head = HeaderU32(hoff::FreePageHead);
  // A head of 0 means that no freed page is waiting, so the answer is the number just past the
  // last page.
  return head != 0 ? head : GetNextPageNumber();
}

void TIndexFile::SetFreePageHead(uint32_t page) {
  SetHeaderU32(hoff::FreePageHead, page);
}

void TIndexFile::SetIndexCount(int count) {
  if (GetIndexCount() == count) return;
  FHeader[hoff::IndexCount] = uint8_t(count);
  MarkHeaderChanged();
}

bool TIndexFile::IsValidPage(uint32_t page) const {
  // If the stored next page number is 0, this subtraction wraps to the largest value, which is why
  // the return also requires a number above 1. Page 0 counts as valid because it stands for no
  // page. With next page 5, pages 0 to 4 pass.
  const uint32_t pages = GetNextPageNumber() - 1;
  return page == 0 || (GetNextPageNumber() > 1 && page <= pages);
}

// --- descriptors -----------------------------------------------------------------------------

void TIndexFile::CopyDefinition(int slot, const TIndexDescriptor& definition) {
  TIndexDescriptor& desc = FDescs[size_t(slot)];
  desc.SetName(definition.GetName());
  desc.SetKeySize(definition.GetKeySize());
  for (size_t at :
       {off::Descending, off::CaseInsensitive, off::Unique, off::NoCounts, off::Compression, off::FieldCount})
    desc.Bytes[at] = definition.Bytes[at];
  // Copies 384 bytes in one go: the 128 descending flags and the 128 two-byte field numbers that
  // follow them.
  std::copy_n(definition.Bytes.begin() + off::FieldDescending, off::NoCounts - off::FieldDescending,
              desc.Bytes.begin() + off::FieldDescending);
  desc.Bytes[off::Reserved516] = 0;
  // Clearing starts at 518, so the removal mark at 517 keeps its value. The reserved bytes 63 to
  // 125 of the slot are not touched either.
  std::fill(desc.Bytes.begin() + off::Reserved518, desc.Bytes.end(), 0);
}

void TIndexFile::SetIndexDesc(int slot, const TIndexDescriptor& definition) {
  CopyDefinition(slot, definition);
  SetRootPage(slot, 0);
  // SetRootPage marks nothing when the root was already 0, so the header is marked here in any
  // case.
  MarkHeaderChanged();
  MarkDescsChanged();
}

void TIndexFile::UpdateIndexDesc(int slot, const TIndexDescriptor& definition) {
  TIndexDescriptor& desc = FDescs[size_t(slot)];
  desc.SetName(definition.GetName());
  // The key size, the flags at 126 to 130 and the root page stay as they are, so the existing
  // pages remain attached. The new definition must therefore describe keys of the same form.
  std::copy_n(definition.Bytes.begin() + off::FieldDescending, off::NoCounts - off::FieldDescending,
              desc.Bytes.begin() + off::FieldDescending);
  MarkDescsChanged();
}

// The field name of the first key field that cannot be indexed (a BLOB field, or a number that
// names no field of the table), or "" when every key field can be.
std::string TIndexFile::CheckDefinitionFields(const TIndexDescriptor& definition) const {
  const std::span<const TFieldDesc> fields = FFields;
  // The count is a byte and can reach 255, while the list has room for 128 numbers. The min keeps
  // the loop inside it.
  for (int i = 0; i < std::min<int>(definition.GetFieldCount(), MaxIndexFields); ++i) {
    const uint16_t number = definition.GetFieldNumber(i);
    if (number == RecordIDKeyField || number == RecordHashKeyField) continue;
    const TFieldDesc* field = FieldOf(number, fields);
    if (field == nullptr) return std::to_string(number);
    if (IsBlobField(*field)) return field->Name;
  }
  return "";
}

void TIndexFile::AddPrimaryIndexDesc(const TIndexDescriptor& definition) {
  // A primary index can be set only while slot 0 is empty or holds the RecordID default. This and
  // the checks below come before any change, so a refused definition leaves the slot as it was.
  if (!FDescs[0].IsEmpty() && !IsDefaultPrimaryIndex()) Raise(DEZIVA_PRIMARYKEYREDEFINE);
  if (definition.GetFieldCount() > MaxIndexFields) Raise(DEZIVA_INDEXLIMIT);
  if (std::string bad = CheckDefinitionFields(definition); !bad.empty()) {
    TErrorNames names = ErrorNames();
    names.FieldName = bad;
    names.IndexName = "Primary";
    RaiseEngineError(DEZIVA_SEARCHCOLREQD, names);
  }
  TIndexDescriptor primary = definition;
  primary.SetName("");
  // The primary index is made unique and nameless on a copy, whatever the caller's definition
  // says.
  primary.SetFlag(off::Unique, 1);
  CopyDefinition(0, primary);
  SetRootPage(0, 0);
  SetDataRootPage(0, 0);
  MarkHeaderChanged();
  MarkDescsChanged();
}

void TIndexFile::AddSecondaryIndexDesc(const TIndexDescriptor& definition) {
  if (GetIndexCount() >= MaxSecondaryIndexes || definition.GetFieldCount() > MaxIndexFields)
    Raise(DEZIVA_INDEXLIMIT);
  const std::string name = TrimText(definition.GetName());
  TErrorNames names = ErrorNames();
  names.IndexName = name;
  if (name.empty()) Raise(DEZIVA_INDEXNAMEREQUIRED);
  if (!IsIdentStartChar(static_cast<unsigned char>(name[0])))
    RaiseEngineError(DEZIVA_INVALIDINDEXNAME, names);
  for (int slot = 1; slot <= GetIndexCount(); ++slot)
    if (SameIndexName(FDescs[size_t(slot)].GetName(), name)) RaiseEngineError(DEZIVA_INDEXEXISTS, names);
  if (std::string bad = CheckDefinitionFields(definition); !bad.empty()) {
    names.FieldName = bad;
    RaiseEngineError(DEZIVA_SEARCHCOLREQD, names);
  }
  const int slot = GetIndexCount() + 1;
  // The count has to include the new slot, because StoredDescriptors leaves out secondary slots
  // above it.
  SetIndexCount(slot);
  CopyDefinition(slot, definition);
  SetRootPage(slot, 0);
  SetDataRootPage(slot, 0);
  MarkHeaderChanged();
  MarkDescsChanged();
}

void TIndexFile::DeleteIndexDesc(int slot, bool remove) {
  if (remove && slot >= 1 && slot <= MaxSecondaryIndexes) {
    // Descriptors and both roots move down together, so each index keeps its own pages. Removing
    // slot 2 of 4 moves 3 to 2 and 4 to 3 and leaves a count of 3. Slot 31 never moves, because
    // the last one copied is slot 30. Slot numbers held elsewhere for later indexes are no longer
    // right afterwards.
    for (int s = slot; s < MaxSecondaryIndexes; ++s) {
      FDescs[size_t(s)] = FDescs[size_t(s) + 1];
      PutLE<uint32_t>(FHeader, hoff::Root + 4 * size_t(s), GetRootPage(s + 1));
      PutLE<uint32_t>(FHeader, hoff::SecondRoot + 4 * size_t(s), GetDataRootPage(s + 1));
    }
    FDescs[MaxSecondaryIndexes].Bytes.fill(0);
    PutLE<uint32_t>(FHeader, hoff::Root + 4 * size_t(MaxSecondaryIndexes), 0);
    PutLE<uint32_t>(FHeader, hoff::SecondRoot + 4 * size_t(MaxSecondaryIndexes), 0);
    if (GetIndexCount() > 0) FHeader[hoff::IndexCount] = uint8_t(GetIndexCount() - 1);
  } else if (slot != 0) {
    // Without removal only the root is cleared, so the index stays defined but empty. Slot 31
    // always comes here, even when removal is asked for.
    PutLE<uint32_t>(FHeader, hoff::Root + 4 * size_t(slot), 0);
  } else if (!IsDefaultPrimaryIndex()) {
    PutLE<uint32_t>(FHeader, hoff::Root, 0);
    // The primary slot is never left undefined: a defined primary index gives way to the RecordID
    // default, and an existing default stays.
    FDescs[0] = BuiltInPrimaryIndexDesc();
  }
  MarkHeaderChanged();
  MarkDescsChanged();
}

bool TIndexFile::IndexNameExists(const std::string& name) const {
  // Slot 0 is searched as well, but the full-text slot is not. Names are compared as given,
  // without the trimming that SameIndexName does.
  for (int slot = 0; slot <= GetIndexCount(); ++slot)
    if (tvos::CompareShortText(FDescs[size_t(slot)].GetName(), name) == 0) return true;
  return false;
}

bool SameIndexName(const std::string& a, const std::string& b) {
  return tvos::CompareShortText(TrimText(a), TrimText(b)) == 0;
}

}  // namespace deziva
