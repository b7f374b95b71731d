/*
 * Keeps a table's data file: a header, a block of field descriptors, then fixed-size records
 * cached as TRecord buffers. Opening loads header and descriptors and checks them before a record
 * can be fetched; DefineFields does the same for a created file. Header changes gather in FHeader
 * under ChangeMark, and descriptor changes in FDescs under FDescriptorsChanged, until WriteHeader
 * and WriteDescriptors put them in the file. Records and descriptors of an encrypted table are
 * decrypted and encrypted on the way through, while the header stays readable. Locks are byte
 * ranges counted down from one configured top offset.
 */
#include "engine/storage/data_file.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/compare_callbacks.h"
#include "engine/storage/digest.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"

namespace deziva {

// Hashes the record from the end of its fixed part up to physicalSize, which must not be below
// record_offset::Fields or the subtraction wraps. With slotsOnly the digest covers a zeroed copy
// holding just the stored, visible, non-BLOB slots, so stray bytes in padding or skipped fields
// cannot change it. The scratch vector belongs to the caller so that its memory can be reused
// between records.
TMD5Digest RecordHashOf(std::span<const TFieldDesc> fields, std::span<const uint8_t> record,
                        size_t physicalSize, bool slotsOnly, std::vector<uint8_t>& scratch) {
  const size_t hashed = physicalSize - record_offset::Fields;
  if (!slotsOnly) return MD5Buffer(record.data() + record_offset::Fields, hashed);
  scratch.assign(physicalSize, 0);
  for (const TFieldDesc& field : fields) {
    if (field.Computed || field.FieldType == ftBlob || field.Hidden) continue;
    // A slot is one byte plus the value, so a 4-byte value at offset 40 takes bytes 40 to 44 and
    // needs a physicalSize of at least 45. A slot that would run past the end is left as zeros.
    if (size_t(field.RecordOffset) + 1u + field.PhysicalSize > physicalSize) continue;
    std::memcpy(scratch.data() + field.RecordOffset, record.data() + field.RecordOffset,
                field.PhysicalSize + 1u);
  }
  return MD5Buffer(scratch.data() + record_offset::Fields, hashed);
}

// ---- TRecord ----

std::span<uint8_t> TRecord::Fixed() {
  // The accessors below index the fixed part without checks of their own and rely on this one; a
  // shorter buffer raises instead.
  if (DataSize() < record_offset::Fields) File().RaiseBuffersCorrupt();
  return Data();
}

std::span<const uint8_t> TRecord::Fixed() const {
  if (DataSize() < record_offset::Fields) File().RaiseBuffersCorrupt();
  return Data();
}

namespace {
// The cast holds only because a TRecord's file is a TDataFile; other buffer kinds must not be
// passed here.
bool TableEncrypted(const TBuffer& record) {
  return static_cast<const TDataFile&>(record.File()).IsEncrypted();
}
}  // namespace

// Decrypts in the caller's image, before the base class takes it, so the image is changed by the
// call. The span is cut to the shorter of image and record.
void TRecord::ReadFrom(std::span<uint8_t> image) {
  if (TableEncrypted(*this)) File().Owner().DecryptBuffer(image.first(std::min(image.size(), DataSize())));
  TBuffer::ReadFrom(image);
}

// The reverse order of ReadFrom: the base class fills the image first, then the image is encrypted
// over the same length that ReadFrom decrypts.
void TRecord::WriteTo(std::span<uint8_t> image) {
  TBuffer::WriteTo(image);
  if (TableEncrypted(*this)) File().Owner().EncryptBuffer(image.first(std::min(image.size(), DataSize())));
}

uint8_t TRecord::GetStatus() const {
  return Fixed()[record_offset::Status];
}

void TRecord::SetStatus(uint8_t status) {
  Fixed()[record_offset::Status] = status;
  SetDirty(true);
}

// The link means something only in a deleted record, so a live one answers 0, which is also the
// end of the free list.
int32_t TRecord::GetNextFree() const {
  return IsDeleted() ? GetLE<int32_t>(Fixed(), record_offset::NextFree) : 0;
}

void TRecord::SetNextFree(int32_t next) {
  PutNextFree(next);
  SetDirty(true);
}

// Changes the bytes without marking the record dirty; a caller that needs the link saved uses
// SetNextFree or marks it itself.
void TRecord::PutNextFree(int32_t next) {
  PutLE<int32_t>(Fixed(), record_offset::NextFree, next);
}

int32_t TRecord::GetRecordID() const {
  return GetLE<int32_t>(Fixed(), record_offset::RecordID);
}

void TRecord::SetRecordID(int32_t id) {
  PutLE<int32_t>(Fixed(), record_offset::RecordID, id);
  SetDirty(true);
}

std::array<uint8_t, DigestSize> TRecord::GetRecordHash() const {
  std::array<uint8_t, DigestSize> hash;
  std::copy_n(Fixed().begin() + record_offset::RecordHash, DigestSize, hash.begin());
  return hash;
}

void TRecord::SetRecordHash(const std::array<uint8_t, DigestSize>& hash) {
  std::copy(hash.begin(), hash.end(), Fixed().begin() + record_offset::RecordHash);
  SetDirty(true);
}

// ---- TDataFile ----

TDataFile::TDataFile(ISharedFileRegistry& registry, IDataFileOwner& owner)
    : TBufferedFile(registry, owner), FDataOwner(owner) {
  // These two descriptors describe values in the record's fixed part. They stay outside FDescs, so
  // they take no position, no slot and no place in the descriptor block, yet lookups can return
  // them like any field.
  FRecordIDDesc.FieldNumber = RecordIDFieldNumber;
  FRecordIDDesc.Name = "RecordID";
  FRecordIDDesc.FieldType = ftInteger;
  FRecordIDDesc.PhysicalSize = 4;
  FRecordIDDesc.RecordOffset = record_offset::RecordID;
  FRecordHashDesc.FieldNumber = RecordHashFieldNumber;
  FRecordHashDesc.Name = "RecordHash";
  FRecordHashDesc.FieldType = ftBytes;
  FRecordHashDesc.SubType = fstRecordHash;
  FRecordHashDesc.Size = DigestSize;
  FRecordHashDesc.PhysicalSize = DigestSize;
  FRecordHashDesc.RecordOffset = record_offset::RecordHash;
}

TDataFile::~TDataFile() {
  // Done while the object is still a TDataFile: in the base destructor, virtual calls would no
  // longer reach this class's overrides.
  FreeAllBuffers();
}

void TDataFile::RaiseBuffersCorrupt() {
  Raise(DEZIVA_FILECORRUPT);
}

void TDataFile::RaiseHeaderCorrupt() const {
  Raise(DEZIVA_HEADERCORRUPT);
}

void TDataFile::Open() {
  OpenFile(true);
}

void TDataFile::OpenForRepair() {
  OpenFile(false);
}

// With checkStructure false, a file with an unsound layout still opens, but FStructureSound stays
// false and GetRecord and PeekRecord raise. The version, signature, field count, size and password
// checks apply either way.
void TDataFile::OpenFile(bool checkStructure) {
  TBufferedFile::Open();
  try {
    LoadHeaderAndDescriptors(checkStructure);
  } catch (...) {
    // A file that cannot be used is not left open.
    Close();
    throw;
  }
}

// The order matters: each step relies on values that the step before has checked. FieldCount is
// bounded before it sizes the descriptor block, and the password is checked before the descriptors
// are decrypted.
void TDataFile::LoadHeaderAndDescriptors(bool checkStructure) {
  FHeader = {};
  FDescs.clear();
  NoteDefinitionsChanged();
  ReadHeader();
  if (FHeader.Version != DataFileVersion)
    Raise(FHeader.Version < 7 ? DEZIVA_OLDVERSION : DEZIVA_BADSIGNATURE);
  // Either the owner's signature or the default one is accepted, so a file made under the default
  // opens in an engine configured with its own.
  if (FHeader.Signature != DataOwner().EngineSignatureDigest() &&
      FHeader.Signature != MD5String(DefaultEngineSignature))
    Raise(DEZIVA_BADSIGNATURE);
  if (FHeader.FieldCount > MaxFieldCount) RaiseHeaderCorrupt();
  // The descriptors must be in the file before they are read.
  if (static_cast<uint64_t>(GetSize()) < DataFirstRecordOffset(FHeader.FieldCount)) RaiseHeaderCorrupt();
  if (FHeader.Encrypted) DataOwner().CheckPassword(FHeader.PasswordCheck);
  ReadDescriptors();
  FStructureSound = StructureSound();
  if (checkStructure && !FStructureSound) RaiseHeaderCorrupt();
  ResetCounters();
}

// Tells whether every stored field's slot lies between the fixed part and the end of the record.
// Computed fields have no slot and are passed over.
bool TDataFile::StructureSound() const {
  const uint32_t recordSize = FHeader.RecordSize;
  if (recordSize < FirstFieldOffset || recordSize > MaxRecordSize) return false;
  for (const TFieldDesc& d : FDescs) {
    if (d.Computed) continue;
    // The value must be as long as its type says: the cursor reads it by type.
    if (d.PhysicalSize != FieldPhysicalSize(d.FieldType, d.SubType, d.Size)) return false;
    // The extra 1 is the byte in front of the value: in a 48-byte record a 4-byte value may start
    // at offset 43 at the latest, filling bytes 43 to 47.
    if (d.RecordOffset < FirstFieldOffset || uint32_t{d.RecordOffset} + d.PhysicalSize + 1 > recordSize)
      return false;
  }
  return true;
}

void TDataFile::CreateFile() {
  TBufferedFile::CreateFile();
  FHeader = {};
  FDescs.clear();
  NoteDefinitionsChanged();
  FHeader.Version = DataFileVersion;
  FHeader.Signature = DataOwner().EngineSignatureDigest();
  // Physical record numbers start at 1, which leaves 0 free to mean "none" in FreeRecordHead.
  // Nothing is written here; ChangeMark makes the next WriteHeader do it.
  FHeader.NextPhysicalRecord = 1;
  FHeader.ChangeMark = true;
  FStructureSound = false;  // until DefineFields
}

void TDataFile::Close() {
  FreeDescriptors();
  TBufferedFile::Close();
}

// The two limits differ at the edge: a count equal to MaxRecordCount already raises, while a file
// exactly MaxFileSize long still passes.
void TDataFile::CheckFileSizeLimit() {
  const TTableFileSettings settings = Owner().Settings();
  if (BufferCount() >= settings.MaxRecordCount || static_cast<uint64_t>(EndOffset()) > settings.MaxFileSize)
    Raise(DEZIVA_TABLEFULL);
}

void TDataFile::AddBufferNumber() {
  ++FHeader.NextPhysicalRecord;
  MarkHeaderChanged();
}

// The cache is bounded by count and by bytes, where a record costs its data plus its TRecord
// object. A budget of 1,000,000 bytes at 500 per record gives 2,000 buffers, or the count limit if
// that is lower. The answer is at least 1, even for a record larger than the budget.
int32_t TDataFile::MaxBufferCount() {
  const TTableFileSettings settings = Owner().Settings();
  const uint32_t count = settings.MaxTableDataBufferCount;
  if (FHeader.RecordSize == 0) return static_cast<int32_t>(std::max<uint32_t>(count, 1));
  const uint32_t bySize = settings.MaxTableDataBufferSize / (FHeader.RecordSize + sizeof(TRecord));
  return static_cast<int32_t>(std::max<uint32_t>(std::min(bySize, count), 1));
}

int32_t TDataFile::InitialReadAhead() {
  return std::max<int32_t>(static_cast<int32_t>(Capacity() / 2), 1);
}

int32_t TDataFile::ReadAheadCount(ICacheCursor* cursor, int32_t direction, int32_t limit) {
  return cursor != nullptr ? cursor->ReadAheadCount(limit, direction) : 1;
}

TBufferedFile::TStoreLimits TDataFile::StoreLimits() {
  constexpr int32_t BlockBytes = 4096;
  // Without a record size there is nothing to divide by. Otherwise a block holds as many whole
  // records as fit in 4096 bytes: 13 for a size of 300, and 1 for a size of 5000.
  if (FHeader.RecordSize == 0) return {};
  const TTableFileSettings settings = Owner().Settings();
  return {std::max<int32_t>(1, BlockBytes / FHeader.RecordSize), settings.MaxTableDataBufferSize,
          settings.MaxTableDataBufferCount};
}

void TDataFile::ReadHeader() {
  std::array<uint8_t, DataHeaderSize> image{};
  ReadAt(0, image);
  FHeader = DecodeDataHeader(image);
  FHeader.ChangeMark = false;
}

size_t TDataFile::StoredHeaderSize() const {
  return DataHeaderSize;
}

// Takes the header from a stored image instead of the file. A short image is filled up with zeros
// and a long one is cut.
void TDataFile::LoadHeader(std::span<const uint8_t> stored) {
  std::array<uint8_t, DataHeaderSize> image{};
  std::copy_n(stored.begin(), std::min(stored.size(), image.size()), image.begin());
  FHeader = DecodeDataHeader(image);
  FHeader.ChangeMark = false;
}

// Answers whether the header was written. ChangeCount moves before encoding, so that another user
// of the file finds a different count in HeaderChanged; ChangeMark is cleared only after WriteAt,
// so a write that raises leaves the change pending.
bool TDataFile::WriteHeader(bool force) {
  if (!force && !FHeader.ChangeMark) return false;
  ++FHeader.ChangeCount;
  FHeader.LastUpdate = DataOwner().Now() - LastUpdateDateOffset;
  std::array<uint8_t, DataHeaderSize> image{};
  EncodeDataHeader(FHeader, image);
  WriteAt(0, image);
  Owner().SetWritten();
  FHeader.ChangeMark = false;
  return true;
}

void TDataFile::MarkHeaderChanged() {
  ++FHeader.ChangeCount;
  FHeader.ChangeMark = true;
  Owner().SetWritten();
}

// Compares the count in memory with the one in the file. ReadHeader replaces FHeader as a whole,
// so changes not yet written are lost and must be written before this call.
bool TDataFile::HeaderChanged() {
  const uint32_t before = FHeader.ChangeCount;
  ReadHeader();
  return FHeader.ChangeCount != before;
}

// Resets the counters and the free list but leaves the field count, record size and descriptors,
// so the emptied file keeps its layout.
void TDataFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  FHeader.ChangeCount = 0;
  FHeader.FreeRecordHead = 0;
  FHeader.NextPhysicalRecord = 1;
  FHeader.LastRecordID = 0;
  FHeader.NextAutoInc = 0;
  FHeader.RecordCount = 0;
  FHeader.ChangeMark = true;
}

// Answers false with a null record when the buffer cannot be had. An unsound layout raises first,
// because field offsets could then point outside the record.
bool TDataFile::GetRecord(ICacheCursor* cursor, int32_t number, bool readAhead, int32_t direction,
                          TRecord*& record) {
  record = nullptr;
  if (!FStructureSound) RaiseHeaderCorrupt();
  TBuffer* buffer = nullptr;
  if (!GetBuffer(cursor, 0, number, readAhead, direction, buffer)) return false;
  record = static_cast<TRecord*>(buffer);
  return true;
}

TBufferedFile::TPeek TDataFile::PeekRecord(ICacheCursor* cursor, int32_t number, bool readAhead,
                                           int32_t direction, const uint8_t*& bytes) {
  bytes = nullptr;
  if (!FStructureSound) RaiseHeaderCorrupt();
  // Decryption is done in TRecord::ReadFrom and the length check in TRecord::Fixed, so cases that
  // need either are not served by a peek at the bytes.
  if (FHeader.Encrypted || size_t(FHeader.RecordSize) < record_offset::Fields) return TPeek::Fallback;
  bool fromObject = false;
  return PeekBuffer(cursor, number, readAhead, direction, bytes, fromObject);
}

// Takes the RecordOffset of each field as given and computes only the record size; StructureSound
// then checks that the two agree. The header and descriptors are only marked as changed, not
// written.
void TDataFile::DefineFields(const std::vector<TFieldDesc>& fields) {
  FDescs.clear();
  NoteDefinitionsChanged();
  FHeader.FieldCount = static_cast<uint16_t>(fields.size());
  FHeader.BlobFieldCount = 0;
  MarkHeaderChanged();
  uint32_t size = FirstFieldOffset;
  for (const TFieldDesc& field : fields) {
    FDescs.push_back(field);
    if (field.FieldType == ftBlob) {
      if (FHeader.BlobFieldCount >= MaxBlobFieldCount) Raise(DEZIVA_BLOBLIMIT);
      ++FHeader.BlobFieldCount;
    }
    if (!field.Computed) size += field.PhysicalSize + 1u;
  }
  // Rounds up to a multiple of 8: 45 becomes 52 / 8 * 8 = 48, and 48 stays 48. The limit is tested
  // on the wide value, before the cast to 16 bits.
  size = (size + 7) / 8 * 8;
  if (size > MaxRecordSize) Raise(DEZIVA_RECTOOBIG);
  FHeader.RecordSize = static_cast<uint16_t>(size);
  FDescriptorsChanged = true;
  FStructureSound = StructureSound();
}

// Trusts FieldCount for the size of the block, so LoadHeaderAndDescriptors bounds it first. The
// block is decrypted as one piece, just as WriteDescriptors encrypts it.
void TDataFile::ReadDescriptors() {
  const size_t count = FHeader.FieldCount;
  std::vector<uint8_t> block(count * FieldDescSize);
  ReadAt(DataHeaderSize, block);
  if (FHeader.Encrypted) Owner().DecryptBuffer(block);
  FDescs.clear();
  for (size_t i = 0; i < count; ++i)
    FDescs.push_back(DecodeFieldDesc(
        std::span<const uint8_t, FieldDescSize>(block.data() + i * FieldDescSize, FieldDescSize)));
  FDescriptorsChanged = false;
  NoteDefinitionsChanged();
}

bool TDataFile::WriteDescriptors() {
  if (!FDescriptorsChanged) return false;
  std::vector<uint8_t> block(FDescs.size() * FieldDescSize);
  for (size_t i = 0; i < FDescs.size(); ++i)
    EncodeFieldDesc(FDescs[i],
                    std::span<uint8_t, FieldDescSize>(block.data() + i * FieldDescSize, FieldDescSize));
  if (FHeader.Encrypted) Owner().EncryptBuffer(block);
  WriteAt(DataHeaderSize, block);
  if (Owner().ForceBufferFlush()) Flush();
  // Cleared only now, so that a write or flush that raises leaves the descriptors due for writing.
  FDescriptorsChanged = false;
  return true;
}

void TDataFile::FreeDescriptors() {
  FDescs.clear();
  NoteDefinitionsChanged();
}

// An equal value leaves the header unmarked, which spares a header write.
void TDataFile::SetCounter(int32_t& counter, int32_t value) {
  if (counter == value) return;
  counter = value;
  MarkHeaderChanged();
}

void TDataFile::SetRecordCount(int32_t value) {
  SetCounter(FHeader.RecordCount, value);
}

void TDataFile::IncRecordCount() {
  ++FHeader.RecordCount;
  MarkHeaderChanged();
}

void TDataFile::DecRecordCount() {
  --FHeader.RecordCount;
  MarkHeaderChanged();
}

// Stores the last ID given out, not the next: after SetNextRecordID(10), IncNextRecordID answers
// 11.
void TDataFile::SetNextRecordID(int32_t value) {
  SetCounter(FHeader.LastRecordID, value);
}

void TDataFile::SetLastBlobID(int32_t value) {
  SetCounter(FHeader.LastBlobID, value);
}

namespace {
// Goes from 2147483647 back to 1, which avoids signed overflow and never gives 0 for a counter
// that starts at 0 or above.
int32_t NextWrapping(int32_t value) {
  return value >= 2147483647 ? 1 : value + 1;
}
}  // namespace

int32_t TDataFile::IncNextRecordID() {
  FHeader.LastRecordID = NextWrapping(FHeader.LastRecordID);
  MarkHeaderChanged();
  return FHeader.LastRecordID;
}

void TDataFile::SetNextAutoInc(int32_t value) {
  SetCounter(FHeader.NextAutoInc, value);
}

int32_t TDataFile::IncNextBlobID() {
  FHeader.LastBlobID = NextWrapping(FHeader.LastBlobID);
  MarkHeaderChanged();
  return FHeader.LastBlobID;
}

// Prefers a deleted record to growing the file: with head 7 and next physical number 21 it answers
// 7, with head 0 it answers 21. It reserves nothing; the caller moves the head or the number on.
int32_t TDataFile::GetNextFreeRecord() const {
  return FHeader.FreeRecordHead != 0 ? FHeader.FreeRecordHead : FHeader.NextPhysicalRecord;
}

void TDataFile::SetFreeRecordHead(int32_t value) {
  SetCounter(FHeader.FreeRecordHead, value);
}

void TDataFile::SetHeaderInfo(const THeaderInfo& info) {
  FHeader.LocaleID = info.LocaleID;
  FHeader.UserMajorVersion = info.UserMajorVersion;
  FHeader.UserMinorVersion = info.UserMinorVersion;
  // Only the flag changes here. From now on records and descriptors are encrypted or decrypted by
  // it, but bytes already in the file are not converted.
  FHeader.Encrypted = info.Encrypted;
  FHeader.PasswordCheck = info.PasswordCheck;
  FHeader.Description = info.Description.substr(0, DataHeaderDescriptionLength);
  FHeader.IndexPageSize = info.IndexPageSize;
  FHeader.BlobBlockSize = info.BlobBlockSize;
  FHeader.NextAutoInc = info.NextAutoInc;
  MarkHeaderChanged();
}

TFieldDesc* TDataFile::GetFieldDesc(int32_t position) {
  if (position == RecordIDFieldNumber) return &FRecordIDDesc;
  if (position == RecordHashFieldNumber) return &FRecordHashDesc;
  if (position < 1 || static_cast<size_t>(position) > FDescs.size()) return nullptr;
  return &FDescs[static_cast<size_t>(position - 1)];
}

// Searches by the field's own number, whereas GetFieldDesc takes the 1-based position. It also
// notes that position in LookupPosition. The pointer goes into FDescs and is void once the vector
// is cleared or refilled.
TFieldDesc* TDataFile::FindFieldDesc(int32_t fieldNumber) {
  if (fieldNumber == RecordIDFieldNumber) return &FRecordIDDesc;
  if (fieldNumber == RecordHashFieldNumber) return &FRecordHashDesc;
  for (size_t i = 0; i < FDescs.size(); ++i)
    if (FDescs[i].FieldNumber == fieldNumber) {
      FDescs[i].LookupPosition = static_cast<uint16_t>(i + 1);
      return &FDescs[i];
    }
  return nullptr;
}

TFieldDesc* TDataFile::FindFieldDescByName(const std::string& name) {
  if (TableNameCompare(name, FRecordIDDesc.Name) == 0) return &FRecordIDDesc;
  if (TableNameCompare(name, FRecordHashDesc.Name) == 0) return &FRecordHashDesc;
  for (size_t i = 0; i < FDescs.size(); ++i)
    if (TableNameCompare(FDescs[i].Name, name) == 0) {
      FDescs[i].LookupPosition = static_cast<uint16_t>(i + 1);
      return &FDescs[i];
    }
  return nullptr;
}

// Answers the 1-based position, not the stored FieldNumber: a field numbered 9 in second place
// gives 2. An unknown name gives 0.
int32_t TDataFile::GetFieldNumber(const std::string& name) {
  TFieldDesc* desc = FindFieldDescByName(name);
  if (desc == nullptr) return 0;
  if (desc == &FRecordIDDesc) return RecordIDFieldNumber;
  if (desc == &FRecordHashDesc) return RecordHashFieldNumber;
  return desc->LookupPosition;
}

// FieldType, Size, PhysicalSize and RecordOffset are not copied, so the slots in existing records
// stay where they are. The test for positions below 1 also turns away a pseudo-field numbered
// there, which GetFieldDesc would return.
void TDataFile::UpdateFieldDesc(int32_t position, const TFieldDesc& desc) {
  TFieldDesc* stored = GetFieldDesc(position);
  if (stored == nullptr || position < 1) Raise(DEZIVA_OUTOFRANGE);
  stored->FieldNumber = desc.FieldNumber;
  stored->Name = desc.Name;
  stored->SubType = desc.SubType;
  stored->Description = desc.Description;
  stored->Required = desc.Required;
  stored->MinValue = desc.MinValue;
  stored->MaxValue = desc.MaxValue;
  stored->DefaultValue = desc.DefaultValue;
  FDescriptorsChanged = true;
  NoteDefinitionsChanged();
}

// Each record is one byte below TableLockTop. With a top of 1000 and a RecordLockSize of 100,
// record 1 locks byte 999 and record 100 locks byte 900.
bool TDataFile::LockRecord(int32_t number) {
  return LockRange(true, Owner().Settings().TableLockTop - number, 1);
}

bool TDataFile::UnlockRecord(int32_t number) {
  return LockRange(false, Owner().Settings().TableLockTop - number, 1);
}

// Covers the bytes of record numbers 1 to RecordLockSize in one range, 900 to 999 in the example
// above, so a table lock and a lock on one of those records collide.
bool TDataFile::LockTable() {
  const TTableFileSettings s = Owner().Settings();
  return LockRange(true, s.TableLockTop - s.RecordLockSize, s.RecordLockSize);
}

bool TDataFile::UnlockTable() {
  const TTableFileSettings s = Owner().Settings();
  return LockRange(false, s.TableLockTop - s.RecordLockSize, s.RecordLockSize);
}

// Semaphores lie below the record range: with the same numbers, semaphore 1 is byte 899. Numbers
// start at 1, since 0 would fall on the lowest record byte.
bool TDataFile::LockSemaphore(int32_t number) {
  const TTableFileSettings s = Owner().Settings();
  return LockRange(true, s.TableLockTop - s.RecordLockSize - number, 1);
}

bool TDataFile::UnlockSemaphore(int32_t number) {
  const TTableFileSettings s = Owner().Settings();
  return LockRange(false, s.TableLockTop - s.RecordLockSize - number, 1);
}

}  // namespace deziva
