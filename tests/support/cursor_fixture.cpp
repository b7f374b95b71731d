/*
 * Gives the cursor tests a database in a temporary folder, tables built from short descriptions,
 * and access to record buffers by field name. The constructor sets up the engine, the registry,
 * the session environment and then one session with its directory; tables are created and cursors
 * opened in that directory unless another is given. The raw functions at the end store and remove
 * a record step by step, keeping the data, indexes, counts and filters in agreement under a write
 * lock.
 */
#include "tests/support/cursor_fixture.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/data_file.h"
#include "engine/storage/directory.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table_files.h"

namespace tvtest {

using namespace deziva;

// The environment is built from the engine and the registry, and the registry from the engine, so
// the members must be declared in this order; C++ initialises by declaration, whatever order this
// list has.
TCursorDatabase::TCursorDatabase(const TEngineSettings& settings)
    : FEngine(settings),
      FRegistry(FEngine.Engine()),
      FEnvironment(
          SessionEnvironmentOf(FEngine.Engine(), FRegistry, EngineTableFiles(FEngine.Engine(), FRegistry))) {
  FSession = NewSession();
  FDatabase = &OpenDatabase(*FSession);
}

TCursorDatabase::~TCursorDatabase() = default;

std::unique_ptr<TDataSession> TCursorDatabase::NewSession() {
  auto session = std::make_unique<TDataSession>(FEnvironment);
  // With no retries, a lock held by another session is reported without repeated attempts, which
  // keeps conflict tests fast.
  session->SetLockRetryCount(0);
  return session;
}

// Sessions opened here share one folder under the same name, so two of them work on the same
// tables.
TDataDirectory& TCursorDatabase::OpenDatabase(TDataSession& session) {
  return session.OpenDirectory("DB", FDir.Path(), false, false, false);
}

namespace {

// Field numbers start at 1, and 0 stands for "not found". ADD_FAILURE marks the test as failed
// without stopping it, so the caller goes on with 0.
int32_t FieldNumberByName(const TTableSpec& spec, const std::string& name) {
  for (size_t i = 0; i < spec.Fields.size(); ++i)
    if (spec.Fields[i].Name == name) return int32_t(i + 1);
  ADD_FAILURE() << "no field " << name;
  return 0;
}

TIndexDescriptor IndexOf(const TTableSpec& spec, const TIndexSpec& index) {
  TIndexDescriptor desc;
  desc.SetName(index.Name);
  desc.SetFlag(index_desc_offset::Unique, index.Unique ? 1 : 0);
  desc.SetFlag(index_desc_offset::CaseInsensitive, index.CaseInsensitive ? 1 : 0);
  for (size_t i = 0; i < index.Fields.size(); ++i) {
    // The slot in the index counts from 0, the field number stored in it from 1.
    desc.SetFieldNumber(int(i), uint16_t(FieldNumberByName(spec, index.Fields[i])));
    // Descending may be shorter than Fields, or empty; fields beyond its end are ascending.
    if (i < index.Descending.size() && index.Descending[i])
      desc.SetFlag(index_desc_offset::FieldDescending + i, 1);
  }
  return desc;
}

}  // namespace

void TCursorDatabase::CreateTable(const std::string& name, const TTableSpec& spec) {
  CreateTableIn(*FDatabase, name, spec);
}

void CreateTableIn(TDataDirectory& database, const std::string& name, const TTableSpec& spec) {
  TDataCursor cursor(database);
  cursor.SetTableName(name);
  cursor.Exclusive = true;
  TTableCreateRequest request;
  TTableDefinition& definition = request.Definition;
  definition.LocaleID = spec.LocaleID;
  definition.IndexPageSize = spec.IndexPageSize;
  for (size_t i = 0; i < spec.Fields.size(); ++i) {
    TFieldDesc field;
    // Numbers follow the order of the description, the same rule FieldNumberByName uses, so the
    // index definitions below refer to the right fields.
    field.FieldNumber = int32_t(i + 1);
    field.Name = spec.Fields[i].Name;
    field.FieldType = spec.Fields[i].Type;
    field.SubType = spec.Fields[i].SubType;
    field.Size = spec.Fields[i].Size;
    field.Decimals = spec.Fields[i].Decimals;
    definition.Fields.push_back(field);
  }
  // Slot 0 belongs to the primary index and keeps its default when the description names no
  // primary fields. Secondary indexes start at slot 1, and SecondaryCount leaves the primary one
  // out.
  if (!spec.Primary.Fields.empty()) definition.Indexes[0] = IndexOf(spec, spec.Primary);
  definition.SecondaryCount = int(spec.Secondary.size());
  for (size_t i = 0; i < spec.Secondary.size(); ++i)
    definition.Indexes[i + 1] = IndexOf(spec, spec.Secondary[i]);
  for (size_t i = 0; i < spec.TextFields.size(); ++i)
    definition.Indexes[FullTextIndexSlot].SetFieldNumber(
        int(i), uint16_t(FieldNumberByName(spec, spec.TextFields[i])));
  cursor.CreateTable(request);
}

// The caller owns the cursor and gets it already open. Without a database argument it uses the
// fixture's own.
std::unique_ptr<TDataCursor> TCursorDatabase::OpenCursor(const std::string& name, bool exclusive,
                                                         TDataDirectory* database) {
  auto cursor = std::make_unique<TDataCursor>(database != nullptr ? *database : *FDatabase);
  cursor->SetTableName(name);
  cursor->Exclusive = exclusive;
  cursor->Open();
  return cursor;
}

// ---- record buffers ----

void PutNull(TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& field) {
  const TFieldDesc& desc = cursor.FieldDefByName(field);
  // One byte more than the field's size, because the null flag in front of the value is cleared
  // too.
  std::fill_n(record.begin() + desc.RecordOffset, desc.PhysicalSize + 1u, uint8_t(0));
}

// Writes 4 bytes without looking at the field's type, so the field must be at least that wide or
// its neighbour is overwritten.
void PutInteger(TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& field, int32_t value) {
  const TFieldDesc& desc = cursor.FieldDefByName(field);
  record[desc.RecordOffset] = 1;
  std::memcpy(record.data() + desc.RecordOffset + 1, &value, 4);
}

void PutString(TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& field,
               const std::string& value) {
  const TFieldDesc& desc = cursor.FieldDefByName(field);
  // Clears the old text first; otherwise the tail of a longer earlier value would remain behind a
  // shorter new one.
  PutNull(cursor, record, field);
  record[desc.RecordOffset] = 1;
  // At most PhysicalSize - 1 characters are copied, so the last byte stays zero as terminator: a
  // field of 41 stored bytes takes 40.
  std::memcpy(record.data() + desc.RecordOffset + 1, value.data(),
              std::min<size_t>(value.size(), desc.PhysicalSize - 1u));
}

std::optional<int32_t> GetInteger(TDataCursor& cursor, std::span<const uint8_t> record,
                                  const std::string& field) {
  const TFieldDesc& desc = cursor.FieldDefByName(field);
  // Null comes back as an empty optional, which keeps it apart from a stored 0.
  if (record[desc.RecordOffset] == 0) return std::nullopt;
  int32_t value = 0;
  std::memcpy(&value, record.data() + desc.RecordOffset + 1, 4);
  return value;
}

std::optional<std::string> GetString(TDataCursor& cursor, std::span<const uint8_t> record,
                                     const std::string& field) {
  const TFieldDesc& desc = cursor.FieldDefByName(field);
  if (record[desc.RecordOffset] == 0) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(record.data() + desc.RecordOffset + 1);
  // The length is bounded by the field, so text without a terminator does not run into the next
  // field.
  return std::string(text, strnlen(text, desc.PhysicalSize));
}

// ---- raw records ----

int32_t RawAppend(TDataCursor& cursor, std::vector<uint8_t> record) {
  // The lock is held from here until the headers are flushed, so that the record, its keys and the
  // count change as one step for other sessions.
  cursor.WriteLock();
  const size_t size = cursor.DataFile().Header().RecordSize;
  // A short record is padded with zeros, while a longer one keeps its length; only the first
  // `size` bytes go into the slot below, but the key building and the filters get the whole
  // buffer.
  record.resize(std::max(record.size(), size), 0);
  record[0] = 0;
  TDataCursor::SetRecordResult(record, 0);
  // The ID is set before the record is copied into its slot and before keys are built, so both
  // work from the finished record.
  TDataCursor::SetRecordID(record, cursor.DataFile().IncNextRecordID());
  int32_t number = 0;
  // Allocation also yields the record number, which the index keys below point to.
  TRecord* slot = cursor.AllocRecordSlot(number);
  slot->LoadFrom(std::span<const uint8_t>(record).first(size));
  cursor.ReleaseRecord(slot);
  // The callback ignores the index number it is given: BuildKey and AddKey work on the index that
  // ForEachIndex has made current.
  cursor.ForEachIndex([&](uint8_t) { cursor.AddKey(cursor.BuildKey(record).data(), uint32_t(number)); });
  cursor.IncTableRecordCount();
  cursor.UpdateFiltersAfterModify(number, record, record);
  // Flushed before the unlock, so the next holder of the lock does not meet headers that are
  // behind the data.
  cursor.FlushBuffers({.DataHeader = true, .IndexHeader = true});
  cursor.WriteUnlock();
  return number;
}

void RawDelete(TDataCursor& cursor, int32_t recordNumber) {
  cursor.WriteLock();
  TRecord* slot = nullptr;
  if (!cursor.GetRecord(recordNumber, false, false, slot)) cursor.GetRecord(recordNumber, false, false, slot);
  // A copy is taken because the slot is freed further down, while the keys and the filters still
  // need the old contents.
  std::vector<uint8_t> record(slot->Data().begin(), slot->Data().end());
  record.resize(cursor.RecordSize(), 0);
  // The keys are rebuilt from the old values in order to find the entries to remove, so the record
  // must still be as it was when they were added.
  cursor.ForEachIndex([&](uint8_t) { cursor.RemoveKey(cursor.BuildKey(record).data()); });
  cursor.FreeRecordSlot(*slot);
  cursor.ReleaseRecord(slot);
  cursor.DecTableRecordCount();
  // The filters get the number and the former contents, since the slot itself no longer holds a
  // live record.
  cursor.UpdateFiltersAfterDelete(recordNumber, record);
  cursor.FlushBuffers({.DataHeader = true, .IndexHeader = true});
  cursor.WriteUnlock();
}

}  // namespace tvtest
