/*
 * Handles the life of a table cursor: opening through the database, building the field list and
 * record buffers, releasing everything again, and the create, delete and rename operations around
 * it. The cursor registers with its database, and a database that closes first detaches it for
 * good, after which Directory() raises. Open marks the cursor active as soon as it holds a table,
 * so that a later failure can be undone by Close. Header questions go to the open table, the
 * remote side or the closed data file, whichever applies. Maintenance commits an open transaction
 * before its guards run.
 */
#include "engine/cursor/cursor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/cursor/cursor_context.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/compare_callbacks.h"
#include "engine/storage/digest.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/names.h"
#include "engine/storage/session.h"
#include "engine/storage/strings.h"
#include "engine/storage/table.h"

namespace deziva {

TDataCursor::TDataCursor(TDataDirectory& directory)
    : FDirectory(&directory), FTreeContext(std::make_unique<TCursorTreeContext>(*this)) {
  // Registration with the database comes last: if creating the remote part throws, no destructor
  // runs, and the database would otherwise keep a pointer to a cursor that was never finished.
  if (directory.IsRemote()) FRemote = std::make_unique<TRemoteCursor>(*this);
  directory.AddCursor(*this);
}

TDataCursor::~TDataCursor() {
  // DatabaseClosing has already closed the table, released the remote part and cut the link, so
  // nothing is left to do and no database to unregister from.
  if (FDirectory == nullptr) return;
  try {
    Close(true);
  } catch (const EDEZIVAEngineError&) {
    // A destructor cannot report; the database releases what is left when it closes.
  }
  if (FRemote) FRemote->Free();
  FDirectory->RemoveCursor(*this);
}

// Must not throw, since it is noexcept. Close runs first because it still needs FDirectory to hand
// the table back, and the display name is copied before the pointer is cleared so that later
// errors can still name the database.
void TDataCursor::DatabaseClosing() noexcept {
  if (FDirectory == nullptr) return;
  try {
    Close(true);
  } catch (...) {
    // Close has let the table go before it raises; the database is going anyway.
  }
  if (FRemote) FRemote->Free();
  FClosedDatabaseName = FDirectory->GetDisplayName();
  FDirectory = nullptr;
}

TDataDirectory& TDataCursor::Directory() const {
  if (FDirectory == nullptr)
    RaiseEngineError(DEZIVA_OSENOENT,
                     {.DatabaseName = FClosedDatabaseName, .TableName = GetOriginalTableName()});
  return *FDirectory;
}

// ---- open and close ----

TDataFile& TDataCursor::OpenDataFile() const {
  return FTable->DataFile();
}

// Shared by Open and Close. It clears position, range and filter state but leaves the index number
// and the filters themselves to the caller. The leaf copy and the tree go too, since both belong
// to the table being entered or left.
void TDataCursor::ResetPositionState() {
  FIdx->Tree.reset();
  FMoveLeaf.reset();
  FRecordNumber = 0;
  FAtBeginning = FAtEnd = false;
  RangeActive = false;
  RangeStartKey.clear();
  RangeEndKey.clear();
  RangeKeyLength = 0;
  RangeStart = RangeEnd = 0;
  FilteredCount = 0;
  FilterActive = false;
  FilterBitmap.SetSize(0);
  FilterKeyListIndex = NoIndexChosen;
  FilterKeyListPosition = 0;
  FRefreshPending = false;
  FBlobReadAhead = 1;
}

void TDataCursor::Open() {
  if (Active) return;
  // A remote cursor opens entirely on its own path; the recovery, the field list and the buffers
  // below are for local tables.
  if (FRemote) return FRemote->Open();
  // A crash in the middle of an optimize leaves the old table in its backups: put it back.
  RecoverInterruptedOptimize();
  FFieldDefs.clear();
  FIndexNumber = NoIndexChosen;
  DropIndexInfos();
  TOpenTableOptions options;
  // Repair and alter must be able to open a table that would not pass verification, so they skip
  // it.
  options.Verify = !RepairOpen && !AlterOpen;
  options.NoCursor = InternalOpen;
  options.KindA = QuerySource;
  options.KindB = QueryResult;
  options.Temporary = Temporary;
  options.Private = PrivateTable;
  options.Exclusive = Exclusive;
  options.Repair = RepairOpen;
  FTable = &Directory().OpenTable(FTableName, GetOriginalTableName(), options);
  // Set before the try block because Close does nothing on an inactive cursor: the catch below
  // could not release the table otherwise. If OpenTable itself raises, the cursor is still
  // inactive and holds nothing.
  Active = true;
  try {
    // The table can add the read-only state but not remove it: a cursor the caller asked to be
    // read-only stays so on a writable table.
    if (FTable->IsReadOnly()) ReadOnly = true;
    // Assigned rather than combined, so a value set before Open is overwritten by what the media
    // says.
    NoLocking = FTable->Files() != nullptr && FTable->Files()->IsMediaReadOnly();
    if (NoLocking) ReadOnly = true;
    TDataFile& data = OpenDataFile();
    const TDataHeader& header = data.Header();
    FLocaleID = header.LocaleID;
    FDataChangeCount = header.ChangeCount;
    std::vector<TFieldDesc> fields;
    for (int32_t i = 1; i <= data.GetFieldCount(); ++i) fields.push_back(*data.GetFieldDesc(i));
    BuildFieldList(fields, header.RecordSize);
    for (std::vector<uint8_t>* buffer : {&FCurrentRecord, &FOldRecord, &FNewRecord, &FScratchRecord})
      buffer->assign(FRecordSize, 0);
    ResetPositionState();
    SaveChangeCounters();
    // Without a range the bounds span the whole table, 1 to the record count. ResetPositionState
    // has just zeroed them, so this has to follow it.
    RangeStart = 1;
    RangeEnd = GetTableRecordCount();
    if (!RepairOpen) {
      // The order matters: the index determines how range and filters are built, and the beginning
      // is looked up in the view they produce. A repair open skips all three and stays without a
      // chosen index.
      SelectIndex(QuerySource ? PhysicalOrderIndex : 0);
      RefreshRangeAndFilters();
      SetToBegin();
    }
  } catch (...) {
    Close(true);
    throw;
  }
}

// Works in three stages: store what is pending while the table is still reachable, clear the
// cursor's own state, then give the table back. Failures of the first stage are kept and raised at
// the very end, so that they cannot leave the cursor half open.
void TDataCursor::Close(bool deleteTemporaryFiles) {
  if (!Active) return;
  if (FRemote) FRemote->Close();
  // The table is released even when storing fails; the failure is raised after that.
  std::exception_ptr storeFailure;
  // Open BLOBs belong to this table: left in the list they would be written into the next one.
  try {
    FreeAllBlobs(true);
  } catch (...) {
    storeFailure = std::current_exception();
    // The second call passes noRequest, so the list is emptied without asking a server again after
    // the first attempt failed.
    FreeAllBlobs(true, true);
  }
  try {
    StoreTextParams();
  } catch (...) {
    // A failure here replaces one kept from the BLOBs, while EndMissRead below yields to an
    // earlier one. One exception at most leaves this function.
    storeFailure = std::current_exception();
  }
  FKeyList.clear();
  FFilters.clear();
  try {
    EndMissRead();
  } catch (...) {
    if (!storeFailure) storeFailure = std::current_exception();
  }
  FHeadersStale = false;
  ResetPositionState();
  FIndexNumber = NoIndexChosen;
  LoadIndexInfo();
  DropIndexInfos();
  for (std::vector<uint8_t>* buffer : {&FCurrentRecord, &FOldRecord, &FNewRecord, &FScratchRecord})
    buffer->clear();
  // The pointer leaves the member before the table is released, so no later step can reach the
  // table through the cursor.
  TDataTable* table = std::exchange(FTable, nullptr);
  FLocaleID = 0;
  FFieldDefs.clear();
  FTableFieldDefs.clear();
  // Borrowed from the list's owner, they go with the list.
  FComputedExpressions.clear();
  FRecordSize = 0;
  FHasChecks = FHasDefaults = FHasComputed = FHasAutoInc = false;
  FIndexNumber = NoIndexChosen;
  ClearCallbacks();
  // Cleared before CloseTable, so the cursor counts as closed even when that call raises. In that
  // case its exception leaves the function and a kept store failure is not rethrown.
  Active = false;
  if (table != nullptr)
    Directory().CloseTable(*table, deleteTemporaryFiles, InternalOpen, QuerySource, QueryResult);
  if (storeFailure) std::rethrow_exception(storeFailure);
}

TDataSession& TDataCursor::Session() const {
  return Directory().Session();
}

std::string TDataCursor::GetDisplayName() const {
  if (FDirectory == nullptr) return FClosedDatabaseName;
  return FDirectory->GetDisplayName();
}

TErrorNames TDataCursor::ErrorNames() const {
  return {.DatabaseName = GetDisplayName(), .TableName = GetOriginalTableName()};
}

// ---- names ----

void TDataCursor::SetTableName(const std::string& name) {
  CheckClosed();
  if (name == FTableName) return;
  const std::string extension = Session().Environment().TableDataExtension;
  FTableName = LeftString(TableNameFromFileName(name, extension), int32_t(MaxCursorTableNameLength));
}

// Unlike SetTableName this has no closed check and may run on an open cursor. An empty original
// name makes messages fall back to the table name.
void TDataCursor::SetOriginalTableName(const std::string& name) {
  if (name == FOriginalTableName) return;
  const std::string extension = Session().Environment().TableDataExtension;
  FOriginalTableName = LeftString(TableNameFromFileName(name, extension), int32_t(MaxCursorTableNameLength));
}

// ---- guards ----

void TDataCursor::CheckClosed() const {
  if (Active) RaiseEngineError(DEZIVA_TABLEOPEN, ErrorNames());
}

void TDataCursor::CheckExclusive() const {
  if (!Exclusive) RaiseEngineError(DEZIVA_NEEDEXCLACCESS, ErrorNames());
}

void TDataCursor::CheckWritable() const {
  if (ReadOnly) RaiseEngineError(DEZIVA_OSEACCES, ErrorNames());
}

void TDataCursor::CommitBeforeMaintenance() {
  // A pure query result is exempt, so maintaining one does not end the user's transaction. A
  // result that also serves as a query source does commit.
  if (QueryResult && !QuerySource) return;
  Directory().CommitIfInTransaction();
}

// ---- field list ----

void TDataCursor::PlaceComputedFields() {
  // Appends the computed fields behind the current record size, one has-value byte plus the value
  // each. With a size of 100 and computed fields of 4 and 8 bytes, the offsets become 100 and 105
  // and the size ends at 114. The caller must first have taken earlier computed fields out of
  // FRecordSize, or the record grows with every call.
  FHasComputed = false;
  for (TFieldDesc& field : FFieldDefs) {
    if (!field.Computed) continue;
    field.RecordOffset = FRecordSize;
    FRecordSize = uint16_t(FRecordSize + field.PhysicalSize + 1u);
    FHasComputed = true;
  }
}

void TDataCursor::SetFieldDefinitions(std::span<const TFieldDesc> fields) {
  // Copied before anything changes, so the span may point into the cursor's own list, and
  // validation works on the copy: a refused definition leaves the cursor as it was.
  std::vector<TFieldDesc> copies(fields.begin(), fields.end());
  ValidateFieldDefinitions(false, true, copies, ErrorNames());
  // Computed fields taken over from an earlier list leave the record first.
  for (const TFieldDesc& old : FFieldDefs)
    if (old.Computed)
      FRecordSize = uint16_t(FRecordSize - std::min<uint32_t>(FRecordSize, old.PhysicalSize + 1u));
  // Kept on the first replacement only. A second one would otherwise save an already replaced list
  // as the table's own.
  if (Active && FRemote == nullptr && !QueryResult && FTableFieldDefs.empty()) FTableFieldDefs = FFieldDefs;
  FFieldDefs = std::move(copies);
  PlaceComputedFields();
  // The record buffers of an open cursor follow the new record size.
  if (Active)
    for (std::vector<uint8_t>* buffer : {&FCurrentRecord, &FOldRecord, &FNewRecord, &FScratchRecord})
      buffer->resize(FRecordSize, 0);
}

void TDataCursor::BuildFieldList(std::span<const TFieldDesc> tableFields, uint16_t recordSize) {
  FFieldDefs.assign(tableFields.begin(), tableFields.end());
  // An empty list here is what marks FFieldDefs as the table's own.
  FTableFieldDefs.clear();
  FRecordSize = recordSize;
  FHasChecks = FHasDefaults = FHasComputed = FHasAutoInc = false;
  for (TFieldDesc& field : FFieldDefs) {
    if (field.FieldType == ftInteger && field.SubType == fstAutoInc) FHasAutoInc = true;
    if (field.Required || !field.MinValue.empty() || !field.MaxValue.empty()) FHasChecks = true;
    if (!field.DefaultValue.empty()) FHasDefaults = true;
  }
  // Three cases: a table cursor gets full origins, a plain query result gets just source numbers
  // equal to its field numbers, and a result used as a query source keeps the origin values its
  // descriptors came with.
  if (!QueryResult) {
    FillFieldOrigins();
  } else if (!QuerySource) {
    for (TFieldDesc& field : FFieldDefs) field.SourceFieldNumber = uint16_t(field.FieldNumber);
  }
}

void TDataCursor::FillFieldOrigins() {
  const std::string database = LeftString(Directory().DirectoryPath(), int32_t(MaxFieldOriginLength));
  for (TFieldDesc& field : FFieldDefs) {
    field.OriginName = LeftString(FTableName + "." + field.Name, int32_t(MaxFieldOriginLength));
    field.SourceFieldNumber = uint16_t(field.FieldNumber);
    field.OriginDatabase = database;
  }
}

bool TDataCursor::FieldExists(const std::string& name) const {
  return std::any_of(FFieldDefs.begin(), FFieldDefs.end(),
                     [&](const TFieldDesc& field) { return TableNameCompare(field.Name, name) == 0; });
}

const TFieldDesc& TDataCursor::FieldDefByName(const std::string& name) const {
  for (const TFieldDesc& field : FFieldDefs)
    if (TableNameCompare(field.Name, name) == 0) return field;
  TErrorNames names = ErrorNames();
  names.FieldName = name;
  RaiseEngineError(DEZIVA_OUTOFRANGE, names);
}

// Puts the number in the place of the field name, so the message shows which position was asked
// for.
void TDataCursor::FieldDefOutOfRange(int32_t position) const {
  TErrorNames names = ErrorNames();
  names.FieldName = std::to_string(position);
  RaiseEngineError(DEZIVA_OUTOFRANGE, names);
}

// Searches by FieldNumber, which during an alter need not match the position in the list.
const TFieldDesc& TDataCursor::AlterFieldDef(int32_t number) const {
  for (const TFieldDesc& field : FFieldDefs)
    if (field.FieldNumber == number) return field;
  TErrorNames names = ErrorNames();
  names.FieldName = std::to_string(number);
  RaiseEngineError(DEZIVA_OUTOFRANGE, names);
}

// ---- record buffers ----

uint8_t TDataCursor::GetRecordStatus(std::span<const uint8_t> record) {
  return record[record_offset::Status];
}
void TDataCursor::SetRecordStatus(std::span<uint8_t> record, uint8_t status) {
  record[record_offset::Status] = status;
}
// Uses the same four bytes as the free-chain link, so the meaning depends on where the record is:
// a caller must not write a result into a record whose link is still needed.
uint32_t TDataCursor::GetRecordResult(std::span<const uint8_t> record) {
  return GetLE<uint32_t>(record, record_offset::NextFree);
}
void TDataCursor::SetRecordResult(std::span<uint8_t> record, uint32_t value) {
  PutLE<uint32_t>(record, record_offset::NextFree, value);
}
int32_t TDataCursor::GetRecordID(std::span<const uint8_t> record) {
  return GetLE<int32_t>(record, record_offset::RecordID);
}
void TDataCursor::SetRecordID(std::span<uint8_t> record, int32_t id) {
  PutLE<int32_t>(record, record_offset::RecordID, id);
}
// A view into the record, not a copy: it changes with the buffer and must not outlive it.
std::span<const uint8_t, 16> TDataCursor::GetRecordHash(std::span<const uint8_t> record) {
  return record.subspan<record_offset::RecordHash, DigestSize>();
}
void TDataCursor::SetRecordHash(std::span<uint8_t> record, std::span<const uint8_t, 16> hash) {
  std::memcpy(record.data() + record_offset::RecordHash, hash.data(), hash.size());
}

// ---- key list ----

bool TDataCursor::FindInKeyList(const uint8_t* key, int32_t& index) const {
  // Needs the list sorted under the current index's layout. For keys 10, 20, 30 and a search for
  // 25, the middle 20 is lower, so low becomes 2; then 30 is higher, so high becomes 1 and the
  // loop ends with index 2, the place before 30. An empty list starts with high at -1 and gives 0.
  int32_t low = 0, high = int32_t(FKeyList.size()) - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int r = CompareKeys(FIdx->Layout, FKeyList[size_t(middle)].data(), key, FIdx->Layout.KeySize);
    if (r == 0) {
      index = middle;
      return true;
    }
    if (r < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  index = low;
  return false;
}

// Close calls this, so callbacks last for one opening and must be set again after any operation
// that closes the cursor, CreateTable included.
void TDataCursor::ClearCallbacks() {
  FStepProgress = nullptr;
  FLog = nullptr;
  FProgress = nullptr;
  FDataLost = nullptr;
}

// ---- header values of a closed cursor ----

std::string TDataCursor::DataFileName() const {
  const TDataTable files(Directory(), FTableName, FTableName, false, Temporary, false);
  return files.DataFileName();
}

TClosedDataHeader TDataCursor::GetDataHeader(size_t maxPasswordLength) const {
  if (Active && FTable != nullptr) {
    TClosedDataHeader header;
    // The open header is encoded back to bytes so that callers get one form whether the table is
    // open or closed.
    EncodeDataHeader(OpenDataFile().Header(), header.Bytes);
    if (const TDataPassword* password = FTable->Password())
      header.Password = password->Text().substr(0, maxPasswordLength);
    return header;
  }
  if (FRemote) return FRemote->GetDataHeader(maxPasswordLength);
  TClosedHeaderSource source;
  source.Files = &Session().Files();
  source.DataFileName = DataFileName();
  source.InMemory = Directory().IsMemory();
  const TDataEngine* engine = EngineInstance();
  source.EngineSignatureDigest =
      engine != nullptr ? engine->EngineSignatureDigest() : MD5String(SafeObjectSignature);
  return ReadClosedDataHeader(source, Session(), maxPasswordLength, ErrorNames());
}

// On a closed cursor each call fetches and decodes the header again, so a caller needing several
// values pays for several reads. An active remote cursor answers from its local copy without a
// request.
TDataHeader TDataCursor::HeaderValues() const {
  if (Active && FTable != nullptr) return OpenDataFile().Header();
  if (Active && FRemote) return FRemote->Table().Header;
  const TClosedDataHeader header = GetDataHeader();
  return DecodeDataHeader(header.Bytes);
}

std::string TDataCursor::GetTableDescription() const {
  return HeaderValues().Description;
}
double TDataCursor::GetTableLastUpdated() const {
  // Shifts the day count and keeps the time fraction: a stored 1.5 is returned as 693595.5.
  return HeaderValues().LastUpdate + LastUpdateDayOffset;
}
bool TDataCursor::GetTableEncrypted() const {
  return HeaderValues().Encrypted;
}
std::string TDataCursor::GetTablePassword() const {
  return GetDataHeader().Password;
}
uint32_t TDataCursor::GetTableLocale() const {
  return HeaderValues().LocaleID;
}
int32_t TDataCursor::GetIndexPageSize() const {
  return HeaderValues().IndexPageSize;
}
int32_t TDataCursor::GetBlobBlockSize() const {
  return HeaderValues().BlobBlockSize;
}
uint16_t TDataCursor::GetUserMajorVersion() const {
  return HeaderValues().UserMajorVersion;
}
uint16_t TDataCursor::GetUserMinorVersion() const {
  return HeaderValues().UserMinorVersion;
}
int32_t TDataCursor::GetLastAutoIncValue() const {
  // Another client's appends move the server's counter without this cursor hearing of them.
  if (Active && FRemote) return FRemote->ReadServerHeader().NextAutoInc;
  return HeaderValues().NextAutoInc;
}

// ---- maintenance ----

void TDataCursor::CreateTable(TTableCreateRequest& request) {
  CommitBeforeMaintenance();
  CheckExclusive();
  CheckWritable();
  TTableDefinition& definition = request.Definition;
  // Rounds up to a multiple of 8: 4096 stays, 4097 becomes 4104. Sizes near the 32-bit limit pass
  // unchanged because adding 7 could wrap, 0xFFFFFFF9 becoming 0, and the validation below would
  // then judge a different number from the one given.
  const auto roundUp = [](uint32_t size) { return size > 0xFFFFFFF0u ? size : (size + 7u) & ~7u; };
  definition.IndexPageSize = roundUp(definition.IndexPageSize);
  definition.BlobBlockSize = roundUp(definition.BlobBlockSize);
  ValidateTableDefinition(definition, false, ErrorNames());
  // The files know fields by position: numbers that are not 1..n become positions, key fields too.
  deziva::RenumberDefinitions(definition.Fields, definition.Indexes, definition.SecondaryCount);
  // Placed after rounding, validation and renumbering, so the server receives the completed
  // definition.
  if (FRemote) return FRemote->CreateTable(request);
  if (!request.Overwrite && Directory().TableExists(FTableName, false, Temporary))
    RaiseEngineError(DEZIVA_TABLEEXISTS, ErrorNames());
  TTableCreateOptions options;
  options.Fields = definition.Fields;
  options.Description = LeftString(request.Description, int32_t(DataHeaderDescriptionLength));
  options.LocaleID = definition.LocaleID;
  options.UserMajorVersion = request.UserMajorVersion;
  options.UserMinorVersion = request.UserMinorVersion;
  options.IndexPageSize = int32_t(definition.IndexPageSize);
  options.BlobBlockSize = int32_t(definition.BlobBlockSize);
  options.Encrypted = definition.Encrypted;
  // A password given for an unencrypted table is not passed on.
  options.Password = definition.Encrypted ? definition.Password : std::string();
  options.PrimaryIndex = definition.Indexes[0];
  // Slot 0 is the primary index, so a count of 3 takes slots 1 to 3. The clamp keeps the end of
  // the copy within the secondary slots.
  options.SecondaryIndexes.assign(
      definition.Indexes.begin() + 1,
      definition.Indexes.begin() + 1 + std::clamp(definition.SecondaryCount, 0, MaxSecondaryIndexes));
  options.FullTextIndex = definition.Indexes[FullTextIndexSlot];
  options.Private = PrivateTable;
  Directory().CreateTable(FTableName, GetOriginalTableName(), Temporary, options);
  // The text parameters live in the index file, so the new table is opened once to set them, and
  // the closing call writes them. Both closes pass false so that a temporary table just created is
  // not deleted with them.
  Open();
  try {
    SetCreateTextParams(request);
  } catch (...) {
    Close(false);
    throw;
  }
  Close(false);
}

void TDataCursor::DeleteTable() {
  CommitBeforeMaintenance();
  CheckClosed();
  if (FRemote) return FRemote->DeleteTable();
  // Called for the error it may raise, not for its result: a header that cannot be read stops the
  // deletion before any file is touched.
  GetDataHeader();
  Directory().DeleteTable(FTableName);
}

void TDataCursor::RenameTable(const std::string& newName) {
  CommitBeforeMaintenance();
  CheckClosed();
  if (FRemote) return FRemote->RenameTable(newName);
  GetDataHeader();
  // Source and target are the same database. FTableName keeps the old name, so the cursor needs
  // SetTableName before it can open the renamed table.
  Directory().RenameTable(FTableName, Directory(), false, newName);
}

}  // namespace deziva
