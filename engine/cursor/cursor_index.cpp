// The cursor's current index, its key building, the table facts and counters it forwards, and the
// page and record-slot access of the tree and the record operations.

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_context.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/keys.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

// Turns the field number stored in an index descriptor into the signed number used for field
// lookup. The two reserved stored values become the system field numbers, and any other value is
// passed on as it is, so a stored 3 stays 3. BuildKey later tells system fields from ordinary ones
// by the negative number.
int16_t KeyFieldNumber(uint16_t stored) {
  if (stored == RecordIDKeyField) return int16_t(RecordIDFieldNumber);
  if (stored == RecordHashKeyField) return int16_t(RecordHashFieldNumber);
  return int16_t(stored);
}

}  // namespace

// ---- tree context ----

TPage* TCursorTreeContext::GetIndexPage(uint32_t number, bool allowRestart) {
  TPage* page = nullptr;
  // Updates run under the write lock and read without the change check.
  ICacheCursor* cacheCursor = allowRestart ? this : nullptr;
  bool got = false;
  try {
    got = FCursor.IndexFile().GetPage(cacheCursor, FCursor.FIndexNumber, number, page);
  } catch (...) {
    // A failed page read has no record read to follow it, so the miss read ends here whatever
    // FKeepMissLock says.
    FCursor.EndMissRead();
    throw;
  }
  // A refused read has released it already; a lookup or a step keeps it for the record read that
  // follows.
  if (!FCursor.FKeepMissLock) FCursor.EndMissRead();
  return got ? page : nullptr;
}

void TCursorTreeContext::ReleasePage(TPage* page) {
  FCursor.IndexFile().ReleaseBuffer(page);
}

TBufferedFile* TCursorTreeContext::PageCache() {
  // A hit takes no lock and checks nothing in GetIndexPage either; only a miss may end a miss read.
  if (FCursor.FTable == nullptr) return nullptr;
  return &FCursor.IndexFile();
}

// Takes the head of the free-page chain, or the next page past the end when the chain is empty.
// The page's link has to be read before Clear wipes the page. With a chain 7 -> 4, page 7 is
// handed out and 4 becomes the head. The page comes back still held, so the caller must release
// it.
TPage* TCursorTreeContext::AllocIndexPage() {
  TIndexFile& index = FCursor.IndexFile();
  const uint32_t number = index.GetNextFreePage();
  const bool reused = number != index.GetNextPageNumber();
  TPage* page = nullptr;
  if (!index.GetPage(nullptr, FCursor.FIndexNumber, number, page) || page == nullptr)
    RaiseEngineError(DEZIVA_INDEXCORRUPT, FCursor.ErrorNames());
  if (reused) index.SetFreePageHead(page->GetNextPage());
  page->Clear(FCursor.FIndexNumber);
  page->SetDirty(true);
  return page;
}

// Puts the page at the front of the free chain and lets go of the caller's hold on it. An empty
// chain shows up as a head equal to the next page number, which is stored as link 0 to mark the
// end. With an empty chain and next page 12, freeing page 5 stores link 0 and head 5; freeing page
// 9 then stores link 5 and head 9.
void TCursorTreeContext::ReleaseIndexPage(TPage* page) {
  TIndexFile& index = FCursor.IndexFile();
  const uint32_t head = index.GetNextFreePage();
  page->SetKeyCount(0);
  page->SetNextPage(head == index.GetNextPageNumber() ? 0 : head);
  page->SetDirty(true);
  index.SetFreePageHead(uint32_t(page->GetNumber()));
  index.ReleaseBuffer(page);
}

// The page is a private object that the caller owns, not a cache buffer, so it must not go through
// ReleasePage.
std::unique_ptr<TPage> TCursorTreeContext::NewPage() {
  TIndexFile& index = FCursor.IndexFile();
  auto page = std::make_unique<TPage>(index, index, TPage::TPrivateCopy{});
  page->Clear(FCursor.FIndexNumber);
  return page;
}

uint64_t& TCursorTreeContext::KeyChangeCount() {
  // A number outside the index slots has no counter of its own in the index file and uses the base
  // class's counter instead.
  if (FCursor.FIndexNumber >= IndexSlotCount) return TIndexTreeContext::KeyChangeCount();
  return FCursor.IndexFile().KeyChangeCount(FCursor.FIndexNumber);
}

uint32_t TCursorTreeContext::GetRootPage() {
  // A walk starts here, holding no page: the place to take in a change a refused read found.
  FCursor.CatchUpWithTable();
  return FCursor.FTable->GetRootPage(FCursor.FIndexNumber);
}

void TCursorTreeContext::SetRootPage(uint32_t page) {
  FCursor.FTable->SetRootPage(FCursor.FIndexNumber, page);
}

uint32_t TCursorTreeContext::PhysicalRecordCount() {
  // The clamp comes before the cast: a count of -1 would otherwise turn into 4294967295 and pass
  // any upper-bound test.
  return uint32_t(std::max(FCursor.FTable->GetPhysicalRecordCount(), 0));
}

uint32_t TCursorTreeContext::IndexPageCount() {
  return uint32_t(std::max(FCursor.FTable->GetIndexPageCount(), 0));
}

TErrorNames TCursorTreeContext::ErrorNames() {
  TErrorNames names = FCursor.ErrorNames();
  names.IndexName = FCursor.FIndexNumber == 0 ? std::string("Primary") : FCursor.FIdx->Name;
  return names;
}

bool TCursorTreeContext::IsRootOfLowerIndex(uint32_t page) {
  const TDataTable& table = *FCursor.FTable;
  // Slot 0 is the primary index and slots 1 to the index count are the secondary ones, hence the +
  // 1. With two secondary indexes, index 1 is compared with slot 0 only, while a number above 3 is
  // compared with slots 0, 1 and 2.
  const int below = std::min<int>(FCursor.FIndexNumber, table.GetIndexCount() + 1);
  for (int slot = 0; slot < below; ++slot)
    if (table.GetRootPage(slot) == page) return true;
  return false;
}

bool TCursorTreeContext::ChangedOnRecheck() {
  return FCursor.RereadHeaders();
}

bool TCursorTreeContext::TableChanged() {
  if (FCursor.CheckTableOnMiss()) return true;
  // Another cursor of this process read newer headers than this one saw.
  if (!FCursor.CheckCounters()) return false;
  // The counters are saved together with setting the pending flag, so the same difference is
  // reported once and the refresh itself is left for later.
  FCursor.SaveChangeCounters();
  FCursor.FRefreshPending = true;
  return true;
}

int32_t TCursorTreeContext::ReadAheadCount(int32_t limit, int32_t direction) {
  return FCursor.ReadAheadCount(limit, direction);
}

int32_t TCursorTreeContext::BlobReadAheadCount(int32_t limit, int32_t) {
  return FCursor.BlobReadAheadCount(limit);
}

bool TCursorTreeContext::NextReadsElsewhere(int32_t number, int32_t run, int32_t perBlock,
                                            int32_t direction) {
  return FCursor.NextReadsElsewhere(number, run, perBlock, direction);
}

// ---- current index ----

bool TDataCursor::IndexInfosCurrent() {
  const uint64_t indexVersion = IndexFile().DefinitionsVersion();
  const uint64_t dataVersion = DataFile().DefinitionsVersion();
  if (indexVersion == FIndexInfoIndexVersion && dataVersion == FIndexInfoDataVersion &&
      FLocaleID == FIndexInfoLocale)
    return true;
  // The drop comes first because it zeroes the version stamps that the next lines set.
  DropIndexInfos();
  FIndexInfoIndexVersion = indexVersion;
  FIndexInfoDataVersion = dataVersion;
  FIndexInfoLocale = FLocaleID;
  return false;
}

void TDataCursor::DropIndexInfos() {
  for (auto& info : FIndexInfos) info.reset();
  FLoadedIndexInfo = NoIndexChosen;
  FIndexInfoIndexVersion = FIndexInfoDataVersion = 0;
}

// Puts the description of the index being left into its slot, so that a later switch back needs no
// new tree. The argument caches the answer of IndexInfosCurrent: -1 not asked, 0 out of date, 1
// valid. A description without a tree, such as a remote cursor's, is not kept.
void TDataCursor::StashIndexInfo(int8_t& current) {
  // The mark is taken away before anything can fail, so a description that is only partly loaded
  // afterwards is not stashed by the next switch.
  const uint8_t slot = std::exchange(FLoadedIndexInfo, NoIndexChosen);
  if (slot >= FIndexInfos.size() || FIdx->Tree == nullptr || FTable == nullptr) return;
  if (current < 0) current = IndexInfosCurrent() ? 1 : 0;
  if (current == 0) return;
  // The slot takes the current description; what it held before (nothing kept) becomes FIdx.
  std::unique_ptr<TIndexInfo>& info = FIndexInfos[slot];
  info.swap(FIdx);
  info->Kept = true;
  // The slot may have been empty, and the rest of the class uses FIdx without a null test.
  if (!FIdx) FIdx = std::make_unique<TIndexInfo>();
}

// Empties the description in place so that its object can be used again. The tree goes before the
// layout it was built on.
void TDataCursor::ClearIndexInfo() {
  TIndexInfo& info = *FIdx;
  info.Kept = false;
  info.Tree.reset();
  info.Name.clear();
  info.KeySize = 0;
  info.KeyFields.clear();
  info.KeyFieldDefs.clear();
  info.KeyFieldDescending.clear();
  info.Descending = info.CaseInsensitive = info.Unique = info.NoCounts = false;
  info.Compression = 0;
  info.Layout = {};
}

// Makes FIdx describe FIndexNumber. The former description is stashed first, then a kept one is
// swapped in if the definitions are unchanged; otherwise the description is cleared and filled
// from the descriptor. Physical order and no chosen index end with an empty description and no
// tree.
void TDataCursor::LoadIndexInfo() {
  // Whether the definitions are as they were is asked once per switch (-1: not asked yet).
  int8_t current = -1;
  StashIndexInfo(current);
  if (FIndexNumber != PhysicalOrderIndex && FIndexNumber != NoIndexChosen && !FRemote && FTable != nullptr) {
    if (current < 0) current = IndexInfosCurrent() ? 1 : 0;
    std::unique_ptr<TIndexInfo>* kept =
        FIndexNumber < FIndexInfos.size() ? &FIndexInfos[FIndexNumber] : nullptr;
    if (current != 0 && kept != nullptr && *kept && (*kept)->Kept) {
      FIdx.swap(*kept);
      FIdx->Kept = false;
      (*kept)->Kept = false;
      // A kept tree starts without a position, as a new one does; its leaf copy object is reused.
      TTreePosition& position = FIdx->Tree->Position();
      position.Position = 0;
      position.KeySlot = 0;
      // Both flags at once mean that there is no position: GetPhysicalRecordNumber then answers 0
      // even if a leaf copy from the earlier use is still there.
      position.AtBeginning = position.AtEnd = true;
      FLoadedIndexInfo = FIndexNumber;
      return;
    }
  }
  ClearIndexInfo();
  if (FIndexNumber == PhysicalOrderIndex || FIndexNumber == NoIndexChosen) return;
  if (FRemote) {
    // A remote cursor walks no tree: the server does, the descriptors give the key.
    const TIndexDescriptor& desc = FRemote->IndexDesc(FIndexNumber);
    ApplyIndexDesc(desc, FRemote->Table().Fields);
    FIdx->Layout = TKeyLayout::FromIndex(FIndexNumber, desc, FRemote->Table().Fields, FLocaleID);
    FLoadedIndexInfo = FIndexNumber;
    return;
  }
  if (FTable == nullptr) return;

  const TIndexDescriptor& desc = FTable->GetIndexDesc(FIndexNumber);
  std::vector<TFieldDesc> tableFields;
  TDataFile& data = DataFile();
  for (int32_t i = 1; i <= data.GetFieldCount(); ++i) tableFields.push_back(*data.GetFieldDesc(i));
  ApplyIndexDesc(desc, tableFields);
  FIdx->Layout = TKeyLayout::FromIndex(FIndexNumber, desc, tableFields, FLocaleID);
  FIdx->Tree = std::make_unique<TIndexTree>(*FTreeContext, FIdx->Layout);
  // Set last, so that only a complete description can be stashed. If a step above throws, the mark
  // stays at NoIndexChosen.
  FLoadedIndexInfo = FIndexNumber;
}

// Appends to the key field lists, so ClearIndexInfo must have emptied them first. The fields are
// read until the first zero field number or until MaxIndexFields is reached.
void TDataCursor::ApplyIndexDesc(const TIndexDescriptor& desc, const std::vector<TFieldDesc>& tableFields) {
  TErrorNames names = ErrorNames();
  names.IndexName = desc.GetName();

  FIdx->Name = desc.GetName();
  FIdx->KeySize = desc.GetKeySize();
  FIdx->CaseInsensitive = desc.GetFlag(index_desc_offset::CaseInsensitive) != 0;
  FIdx->Unique = desc.GetUnique();
  FIdx->Compression = desc.GetCompression();
  FIdx->NoCounts = desc.GetNoCounts();
  FIdx->Descending = desc.GetFlag(index_desc_offset::Descending) != 0;
  // Counts one flag byte per field besides its value bytes. Two fields with key sizes 4 and 20
  // need 5 + 21 = 26 bytes, and an index that is not unique needs 4 more for the record ID, so a
  // stored key size of 28 is then refused.
  uint32_t keyBytes = 0;
  for (int i = 0; i < MaxIndexFields && desc.GetFieldNumber(i) != 0; ++i) {
    const int16_t number = KeyFieldNumber(desc.GetFieldNumber(i));
    const TFieldDesc* field = FindFieldByNumber(number, tableFields);
    if (field == nullptr) RaiseEngineError(DEZIVA_INDEXCORRUPT, names);
    const uint8_t descending = desc.GetFlag(index_desc_offset::FieldDescending + size_t(i));
    FIdx->KeyFields.push_back(number);
    FIdx->KeyFieldDefs.push_back(*field);
    FIdx->KeyFieldDescending.push_back(descending);
    if (descending != 0) FIdx->Descending = true;
    keyBytes += FieldKeySize(*field) + 1u;
  }
  // The keys BuildKey writes must fit the stored key size, whatever the file says.
  if (FIndexNumber != FullTextIndexSlot && keyBytes + (FIdx->Unique ? 0u : 4u) > FIdx->KeySize)
    RaiseEngineError(DEZIVA_INDEXCORRUPT, names);
}

// Switches the description and the filter state only; range and position are the caller's concern.
// Since the current number returns at once, code that has changed an index selects NoIndexChosen
// first and then the number, which forces a new load.
void TDataCursor::SelectIndex(uint8_t number) {
  if (number == FIndexNumber) return;
  FIndexNumber = number;
  try {
    LoadIndexInfo();
  } catch (...) {
    // The description may be half filled after a failure, so the cursor falls back to no index
    // rather than to the former one.
    FIndexNumber = NoIndexChosen;
    LoadIndexInfo();
    throw;
  }
  UpdateFilterActive();
}

void TDataCursor::SetIndexNumber(uint8_t number) {
  if (number == FIndexNumber) return;
  if (number != PhysicalOrderIndex && number > SecondaryIndexCount() && number != FullTextIndexSlot) {
    TErrorNames names = ErrorNames();
    names.IndexName = std::to_string(number);
    RaiseEngineError(DEZIVA_INVALIDINDEXNAME, names);
  }
  if (FRemote)
    return FRemote->SetIndexNumber(
        number, number == PhysicalOrderIndex ? std::string() : IndexDescAt(number).GetName());
  TSyncGuard guard(*this);
  // The range is cleared while the index it was set on is still current. After the switch the
  // filters are refreshed before Reposition looks for the place in the new order.
  ClearRange();
  SelectIndex(number);
  RefreshRangeAndFilters();
  Reposition();
}

void TDataCursor::SetIndexName(const std::string& name) {
  if (!IsPhysicalOrder() && FIndexNumber != NoIndexChosen && SameIndexName(name, FIdx->Name)) return;
  const int count = SecondaryIndexCount();
  // Slot 0 is the primary index, so a table with two secondary indexes has three names to compare.
  // The full-text slot is not searched and cannot be chosen by name here.
  for (int i = 0; i <= count; ++i) {
    if (!SameIndexName(IndexDescAt(i).GetName(), name)) continue;
    if (FRemote)
      FRemote->SetIndexNumber(uint8_t(i), name);
    else if (uint8_t(i) != FIndexNumber)
      SetIndexNumber(uint8_t(i));
    return;
  }
  TErrorNames names = ErrorNames();
  names.IndexName = name;
  RaiseEngineError(DEZIVA_INVALIDINDEXNAME, names);
}

TIndexTree& TDataCursor::Tree() {
  if (FIdx->Tree == nullptr) RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
  return *FIdx->Tree;
}

// Writes for each key field a flag byte and then its value in key form, at fixed offsets. Fields
// with key sizes 4 and 10 start at offsets 0 and 5, and the record ID of an index that is not
// unique follows at 16, for a key of 20 bytes. Only the first KeySize bytes of the buffer are
// touched.
void TDataCursor::BuildKey(std::span<const uint8_t> record, std::span<uint8_t> key) const {
  if (key.size() < FIdx->KeySize) RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
  // A field without a value is skipped below and keeps these zeros, so two records lacking the
  // same value give the same bytes for it.
  std::fill(key.begin(), key.begin() + FIdx->KeySize, uint8_t(0));
  size_t offset = 0;
  for (const TFieldDesc& field : FIdx->KeyFieldDefs) {
    const size_t keySize = FieldKeySize(field);
    // System fields (RecordID, RecordHash) always have a value and no flag byte.
    const bool system = field.FieldNumber < 0;
    // An ordinary field is stored as a flag byte followed by its value, so the value starts one
    // byte after RecordOffset.
    const size_t valueOffset = system ? field.RecordOffset : field.RecordOffset + 1u;
    if (valueOffset + field.PhysicalSize > record.size() || offset + 1 + keySize > FIdx->KeySize)
      RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
    const bool hasValue = system || record[field.RecordOffset] != 0;
    key[offset] = hasValue ? 1 : 0;
    if (hasValue) {
      try {
        FieldValueToKey(field, record.subspan(valueOffset, field.PhysicalSize),
                        key.subspan(offset, keySize + 1), FIdx->CaseInsensitive, FLocaleID);
      } catch (const EDEZIVAEngineError& e) {
        // A value's own errors (a damaged or out-of-range BCD) name the field; the table is ours.
        if (!e.TableName().empty()) throw;
        TErrorNames names = ErrorNames();
        names.FieldName = e.FieldName();
        RaiseEngineError(e.ErrorCode(), names);
      }
    }
    offset += keySize + 1;
  }
  // The record ID at the end keeps keys apart when records share the same field values, so each
  // record has an entry of its own that can be found and removed.
  if (!FIdx->Unique && FIndexNumber != FullTextIndexSlot) {
    if (offset + 4 > FIdx->KeySize || record.size() < record_offset::RecordID + 4)
      RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
    IntegerToKey(GetRecordID(record), key.data() + offset);
  }
}

std::vector<uint8_t> TDataCursor::BuildKey(std::span<const uint8_t> record) const {
  std::vector<uint8_t> key(FIdx->KeySize);
  BuildKey(record, key);
  return key;
}

bool TDataCursor::IndexExists(const std::string& name) const {
  const int count = SecondaryIndexCount();
  for (int i = 0; i <= count; ++i)
    if (SameIndexName(IndexDescAt(i).GetName(), name)) return true;
  return false;
}

int TDataCursor::SecondaryIndexCount() const {
  if (FRemote) return FRemote->Table().SecondaryCount();
  return IndexFile().GetIndexCount();
}

const TIndexDescriptor& TDataCursor::IndexDescAt(int i) const {
  if (FRemote) return FRemote->IndexDesc(uint8_t(i));
  return FTable->GetIndexDesc(i);
}

void TDataCursor::SetSecondaryIndexCount(int count) {
  IndexFile().SetIndexCount(count);
}

bool TDataCursor::PrimaryKeyIsRecordID() const {
  if (FRemote) return IndexDescAt(0).GetFieldNumber(0) == RecordIDKeyField;
  return IndexFile().IsDefaultPrimaryIndex();
}

// Makes each primary or secondary index current in turn and calls the action; the full-text slot
// is not visited. The filter is asked before the switch, while the previous index is still
// current. The former index is selected again on success and on failure, but after a switch its
// tree has no position, so a caller that needs its place must find it again.
void TDataCursor::ForEachIndex(const std::function<void(uint8_t index)>& action,
                               const std::function<bool(uint8_t index)>& wanted) {
  const uint8_t saved = FIndexNumber;
  try {
    const int count = SecondaryIndexCount();
    for (int i = 0; i <= count; ++i) {
      if (wanted && !wanted(uint8_t(i))) continue;
      SelectIndex(uint8_t(i));
      action(uint8_t(i));
    }
  } catch (...) {
    SelectIndex(saved);
    throw;
  }
  SelectIndex(saved);
}

// ---- table facts and counters ----

int32_t TDataCursor::GetTableRecordCount() const {
  if (FRemote) return FRemote->Table().Header.RecordCount;
  return DataFile().GetRecordCount();
}
void TDataCursor::SetTableRecordCount(int32_t count) {
  DataFile().SetRecordCount(count);
}
void TDataCursor::IncTableRecordCount() {
  DataFile().IncRecordCount();
}
void TDataCursor::DecTableRecordCount() {
  DataFile().DecRecordCount();
}
int32_t TDataCursor::GetPhysicalRecordCount() const {
  // The header holds the number of the first slot past the end: 101 there means 100 physical
  // records, deleted ones included.
  if (FRemote) return FRemote->Table().Header.NextPhysicalRecord - 1;
  return FTable->GetPhysicalRecordCount();
}

int32_t TDataCursor::BlobBlockCount(int64_t bytes) const {
  if (bytes <= 0) return 0;
  // 18 bytes of each block do not count as room for data. With 512-byte blocks 494 remain, so 494
  // bytes need one block and 495 need two. The sum below is made in 64 bits so that rounding up
  // cannot overflow an int32_t.
  const int64_t perBlock = int64_t(GetBlobBlockSize()) - 18;
  if (perBlock <= 0) RaiseEngineError(DEZIVA_HEADERCORRUPT, ErrorNames());
  return int32_t((bytes + perBlock - 1) / perBlock);
}

void TDataCursor::CheckError(uint16_t code, const std::string& argument) const {
  if (code == 0) return;
  TErrorNames names = ErrorNames();
  names.Message = argument;
  RaiseEngineError(code, names);
}

bool TDataCursor::TableInTransaction() const {
  return FTable != nullptr && FTable->InTransaction();
}

// ---- files, records and slots ----

TDataFile& TDataCursor::DataFile() const {
  if (FTable == nullptr) RaiseEngineError(DEZIVA_OSENOENT, ErrorNames());
  return FTable->DataFile();
}

TIndexFile& TDataCursor::IndexFile() const {
  if (FTable == nullptr) RaiseEngineError(DEZIVA_OSENOENT, ErrorNames());
  return FTable->IndexFile();
}

TBlobFile& TDataCursor::BlobFile() const {
  if (FTable == nullptr) RaiseEngineError(DEZIVA_OSENOENT, ErrorNames());
  return FTable->BlobFile();
}

ICacheCursor* TDataCursor::CacheCursor() const {
  return FTreeContext.get();
}

// Reads a record into the cache and returns it held, so the caller must release it. A refused read
// returns false with a null record.
bool TDataCursor::GetRecord(int32_t number, bool readAhead, bool setSelfNumber, TRecord*& record,
                            int32_t direction) {
  record = nullptr;
  bool got = false;
  // A read refused because another process changed the table is made again on the headers read
  // afresh; writers that keep writing may refuse a few in a row.
  for (int attempt = 0; attempt <= MaxWalkRestarts && !got; ++attempt) {
    CatchUpWithTable();
    // Past the known end: the table grew since its headers were read, or damage.
    if (number < 1 ||
        (number > GetPhysicalRecordCount() && (!RereadHeaders() || number > GetPhysicalRecordCount())))
      RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
    try {
      // The read counter shows whether this record came from the file: if it has not moved, the
      // record was already in the cache.
      const int64_t reads = DataFile().Statistics().Reads;
      got = DataFile().GetRecord(FTreeContext.get(), number, readAhead, direction, record);
      // Under a run's lock, only a step whose record missed the cache reads ahead, as under a miss's.
      if (got && (FMissLock || (FRunLock && DataFile().Statistics().Reads != reads)) && FStepping &&
          direction != 0) {
        try {
          ReadLeafRecordsAhead(direction);
        } catch (...) {
          // The record is given back and the caller's pointer cleared, so that nobody releases it
          // a second time.
          ReleaseRecord(std::exchange(record, nullptr));
          throw;
        }
      }
    } catch (...) {
      EndMissRead();
      throw;
    }
    EndMissRead();
    // Only a stale cache is worth a second try here; the caller answers any other refusal.
    if (!got && !FHeadersStale) return false;
  }
  if (!got) return false;
  // A live record carries its own number in the link field. A deleted one keeps its link, which
  // leads to the rest of the free chain.
  if (setSelfNumber && !record->IsDeleted()) record->PutNextFree(number);
  return true;
}

// Tries a refused read once more before raising an error. A refused call leaves no record held, so
// the second try leaks nothing, and the pin takes over the record that was read.
TRecordPin TDataCursor::PinRecord(int32_t number, bool setSelfNumber, int32_t direction) {
  TRecord* record = nullptr;
  if (!GetRecord(number, direction != 0, setSelfNumber, record, direction) &&
      !GetRecord(number, direction != 0, setSelfNumber, record, direction))
    RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
  return TRecordPin(record);
}

void TDataCursor::ReleaseRecord(TRecord* record) {
  if (record != nullptr && FTable != nullptr) DataFile().ReleaseBuffer(record);
}

int32_t TDataCursor::GetFreeRecordHead() const {
  return DataFile().GetNextFreeRecord();
}

void TDataCursor::SetFreeRecordHead(int32_t number) {
  DataFile().SetFreeRecordHead(number);
}

// Hands out the head of the free chain, or the slot just past the end when the chain is empty.
// With next physical record 21 and a chain 8 -> 3, slot 8 is used and 3 becomes the head. The
// record is returned held and dirty; filling it and setting its status are left to the caller.
TRecord* TDataCursor::AllocRecordSlot(int32_t& number) {
  TDataFile& data = DataFile();
  number = data.GetNextFreeRecord();
  const bool reused = number != data.Header().NextPhysicalRecord;
  // A free-chain link past the file's end is damage, not a place to write.
  if (number < 1 || number > data.Header().NextPhysicalRecord)
    RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
  TRecord* record = nullptr;
  if (!data.GetRecord(nullptr, number, false, 0, record) || record == nullptr)
    RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
  if (reused) {
    // A live record on the free chain would be overwritten by the new one, so it is treated as
    // damage.
    if (!record->IsDeleted()) {
      data.ReleaseBuffer(record);
      RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
    }
    // The link must be read before PutNextFree replaces it with the slot's own number.
    data.SetFreeRecordHead(record->GetNextFree());
  }
  record->PutNextFree(number);
  record->SetDirty(true);
  return record;
}

// Marks the slot deleted and makes it the new head of the free chain, with link 0 if the chain was
// empty. Unlike ReleaseIndexPage it does not release the buffer, and the table's record count has
// to be lowered separately.
void TDataCursor::FreeRecordSlot(TRecord& record) {
  TDataFile& data = DataFile();
  const int32_t head = data.GetNextFreeRecord();
  record.SetStatus(RecordStatusDeleted);
  record.SetNextFree(head == data.Header().NextPhysicalRecord ? 0 : head);
  record.SetDirty(true);
  data.SetFreeRecordHead(record.GetNumber());
}

int32_t TDataCursor::BlobReadAheadCount(int32_t limit) const {
  // With a setting of 8, a limit of 3 gives 3, and a limit of 0 still gives 1, so the block asked
  // for is itself counted.
  return std::max<int32_t>(1, std::min<int32_t>(int32_t(FBlobReadAhead), limit));
}

// ---- reading ----

int32_t TDataCursor::GetPhysicalRecordNumber() const {
  if (!Active) return 0;
  if (IsPhysicalOrder()) return FRecordNumber;
  if (FIdx->Tree == nullptr) return 0;
  const TTreePosition& position = FIdx->Tree->Position();
  if (!position.CurrentPage || (position.AtBeginning && position.AtEnd)) return 0;
  if (position.KeySlot < 1 || position.KeySlot > position.CurrentPage->GetKeyCount()) return 0;
  return int32_t(position.CurrentPage->GetKeyLink(position.KeySlot));
}

// Copies the record straight from the cached bytes without holding a buffer. It returns false when
// the bytes cannot be had this way, and ReadRecordIntoCurrent then reads through PinRecord.
bool TDataCursor::CopyRecordIntoCurrent(int32_t number, int32_t direction) {
  TDataFile& data = DataFile();
  for (int attempt = 0; attempt <= MaxWalkRestarts; ++attempt) {
    CatchUpWithTable();
    if (number < 1 ||
        (number > GetPhysicalRecordCount() && (!RereadHeaders() || number > GetPhysicalRecordCount())))
      RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
    const uint8_t* bytes = nullptr;
    TBufferedFile::TPeek peek = TBufferedFile::TPeek::Fallback;
    try {
      const int64_t reads = data.Statistics().Reads;
      peek = data.PeekRecord(FTreeContext.get(), number, direction != 0, direction, bytes);
      if (peek == TBufferedFile::TPeek::Found) {
        // Copied before anything else reads: a read ahead may drop the block the bytes are in.
        const size_t n = std::min(size_t(data.Header().RecordSize), FCurrentRecord.size());
        std::copy_n(bytes, n, FCurrentRecord.begin());
        // The buffer can be longer than the stored record: with 120 stored bytes and a buffer of
        // 160, the last 40 are zeroed so that nothing of the previous record stays.
        std::fill(FCurrentRecord.begin() + ptrdiff_t(n), FCurrentRecord.end(), uint8_t(0));
        // As a fetch keeps it: a live record holds its own number in the free-chain link.
        if (n >= record_offset::Fields && FCurrentRecord[record_offset::Status] != RecordStatusDeleted)
          PutLE<int32_t>(FCurrentRecord, record_offset::NextFree, number);
        if ((FMissLock || (FRunLock && data.Statistics().Reads != reads)) && FStepping && direction != 0)
          ReadLeafRecordsAhead(direction);
      }
    } catch (...) {
      EndMissRead();
      throw;
    }
    // A fetch that follows takes the check just taken with the lock it still holds.
    if (peek == TBufferedFile::TPeek::Fallback) return false;
    EndMissRead();
    if (peek == TBufferedFile::TPeek::Found) return true;
    // Refused: only a stale cache is worth a second try here, as in GetRecord.
    if (!FHeadersStale) return false;
  }
  return false;
}

void TDataCursor::ReadRecordIntoCurrent(int32_t number, int32_t direction) {
  if (!CopyRecordIntoCurrent(number, direction)) {
    const TRecordPin record = PinRecord(number, true, direction);
    const std::span<const uint8_t> bytes = record->Data();
    const size_t n = std::min(bytes.size(), FCurrentRecord.size());
    std::copy_n(bytes.begin(), n, FCurrentRecord.begin());
    std::fill(FCurrentRecord.begin() + ptrdiff_t(n), FCurrentRecord.end(), uint8_t(0));
  }
  // Comes last on both paths, because it works on the complete record.
  EvaluateComputedFields(FCurrentRecord);
}

void TDataCursor::ReadCurrentRecord(int32_t direction) {
  const int32_t number = GetPhysicalRecordNumber();
  if (number < 1 || number > GetPhysicalRecordCount()) {
    // No position gives an empty record, and so does a number out of range in physical order. A
    // current key in index order must lead to a record, so there the number is checked further.
    if (IsPhysicalOrder() || !HasCurrentKey()) {
      std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), uint8_t(0));
      return;
    }
    // A key whose record lies past the known end: the table grew since its headers were read,
    // or the index is damaged.
    if (number < 1 || !RereadHeaders() || number > GetPhysicalRecordCount())
      RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
  }
  ReadRecordIntoCurrent(number, direction);
}

void TDataCursor::ReadPhysicalRecord(int32_t number) {
  // A number out of range empties the record buffer but leaves the record number and the begin and
  // end flags as they were.
  if (number < 1 || number > GetPhysicalRecordCount()) {
    std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), uint8_t(0));
    return;
  }
  // By number whatever the order; in index order the tree position stays.
  FRecordNumber = number;
  FAtBeginning = FAtEnd = false;
  ReadRecordIntoCurrent(number, 0);
}

}  // namespace deziva
