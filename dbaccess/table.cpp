/*
 * Presents one database table as a dataset and runs whole-table operations on it. CreateHandle
 * makes the engine cursor and selects the index, and SetupCursor narrows it to the master record's
 * range. Operations on a closed table go through WithTableCursor, which holds the database and
 * lends a temporary cursor to a callback; some use FHandle instead while the table is open.
 * FIndexDefs caches the table's indexes under FIndexDefsValid, so code that adds or drops an index
 * clears that flag. CreateTable and AlterTable turn the field and index definitions into an engine
 * request through BuildRequest.
 */
#include "dbaccess/table.h"

#include <algorithm>

#include "dbaccess/database_component.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/index_definition.h"
#include "engine/cursor/text_params.h"
#include "engine/storage/compare_callbacks.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"

namespace dezivadb {

using tvds::TFieldType;

namespace {

// BuildRequest accepts exactly this many field definitions; one more raises engine error 9492.
constexpr int MaxTableFields = 1024;
// Key lists and full-text field lists longer than this are cut to it without an error.
constexpr int MaxKeyFields = deziva::MaxIndexFields;
using deziva::RecordHashKeyField;
using deziva::RecordIDKeyField;

// The reverse of KeyFieldNumber. The two reserved numbers are tested before the range check,
// because they are not positions among the table's fields. Number 0 or one past the last field
// gives an empty name, which UpdateIndexDefs skips.
std::string KeyFieldName(const deziva::TDataCursor& cursor, uint16_t number) {
  if (number == RecordIDKeyField) return "RecordID";
  if (number == RecordHashKeyField) return "RecordHash";
  if (number == 0 || number > cursor.FieldCount()) return {};
  return cursor.FieldDefByNumber(number).Name;
}

uint8_t EngineCharCase(TFieldCharCase value) {
  switch (value) {
    case TFieldCharCase::fcLowerCase:
      return deziva::CharCaseLower;
    case TFieldCharCase::fcUpperCase:
      return deziva::CharCaseUpper;
    default:
      return deziva::CharCaseUnchanged;
  }
}

// The number of a key field name among the definitions (by position when numbers are unset).
uint16_t KeyFieldNumber(const std::vector<deziva::TFieldDesc>& fields, const std::string& name,
                        tvds::TComponent* component) {
  // The reserved names win over a table field of the same name, since they are matched before the
  // definitions are searched.
  if (tvds::SameText(name, "RecordID")) return RecordIDKeyField;
  if (tvds::SameText(name, "RecordHash")) return RecordHashKeyField;
  for (const deziva::TFieldDesc& field : fields)
    if (tvds::SameText(field.Name, name)) return static_cast<uint16_t>(field.FieldNumber);
  tvds::DatabaseErrorFmt("Field '%s' not found", name, component);
}

// Converts one index definition for the engine. The key names are looked up in the given field
// list, so the numbers in that list must already be final.
deziva::TIndexDescriptor IndexDescriptorOf(const TDEZIVAIndexDef& def,
                                           const std::vector<deziva::TFieldDesc>& fields,
                                           tvds::TComponent* component) {
  deziva::TIndexDefinition index;
  index.Name = def.Name();
  const tvds::TIndexOptions options = def.Options();
  index.Descending = (options & tvds::ixDescending) != 0;
  index.CaseInsensitive = (options & tvds::ixCaseInsensitive) != 0;
  // A primary index is marked unique even when its options lack ixUnique.
  index.Unique = (options & (tvds::ixUnique | tvds::ixPrimary)) != 0;
  index.Compression = static_cast<uint8_t>(def.Compression());
  std::vector<std::string> names = tvds::SplitNames(def.Fields());
  if (names.size() > MaxKeyFields) names.resize(MaxKeyFields);
  const std::vector<std::string> descending = tvds::SplitNames(def.DescFields());
  for (const std::string& name : names) {
    // Direction is decided per key field by name: fields "A;B" with descending fields "b" give A
    // ascending and B descending, because case is ignored.
    const bool down = std::any_of(descending.begin(), descending.end(),
                                  [&](const std::string& d) { return tvds::SameText(d, name); });
    index.Fields.push_back({KeyFieldNumber(fields, name, component), down});
  }
  return deziva::IndexDescriptorOf(index);
}

}  // namespace

TDEZIVATable::TDEZIVATable(tvds::TComponent* owner) : TDEZIVADBDataSet(owner) {
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TDEZIVATable::~TDEZIVATable() {
  // Done here and not left to the base destructor: once this body ends, the table's own members
  // are destroyed and virtual calls no longer reach its overrides.
  DestroyDataSet();
}

void TDEZIVATable::SetTableName(const std::string& value) {
  // While the component is loading, the text is stored as it stands, with no folder split, no
  // check for an open table and no change event.
  if (Loading()) {
    FTableName = value;
    return;
  }
  std::string name = value;
  std::replace(name.begin(), name.end(), '/', '\\');
  // Setting the current name again returns before CheckInactive, so it is accepted on an open
  // table.
  if (name == FTableName) return;
  CheckInactive();
  const size_t slash = name.find_last_of('\\');
  if (slash != std::string::npos) {
    SetDatabaseName(name.substr(0, slash + 1));
    name = name.substr(slash + 1);
  }
  FTableName = name;
  DataEvent(tvds::TDataEvent::dePropertyChange);
}

void TDEZIVATable::DataEvent(tvds::TDataEvent event, tvds::TField* field, int distance) {
  // Another table or database: the definitions read before are another table's.
  if (event == tvds::TDataEvent::dePropertyChange) {
    // Both kinds of definitions are marked out of date before the base class handles the event, so
    // that a read made in response does not get the former table's.
    FIndexDefsValid = false;
    FieldDefs().SetUpdated(false);
  }
  TDEZIVADBDataSet::DataEvent(event, field, distance);
}

void TDEZIVATable::SetExclusive(bool value) {
  // An unchanged value is accepted on an open table; a real change needs it closed, because the
  // flag is handed to the cursor before it opens. SetReadOnly follows the same rule.
  if (value == FExclusive) return;
  CheckInactive();
  FExclusive = value;
}

void TDEZIVATable::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  CheckInactive();
  FReadOnly = value;
}

void TDEZIVATable::SetMasterSource(tvds::TDataSource* source) {
  // A table that is directly or indirectly its own master would make change notices run in a
  // circle. A null source skips the test and detaches the master.
  if (source && IsLinkedTo(source)) tvds::DatabaseError("Circular data links are not allowed", this);
  FMasterLink.SetDataSource(source);
}

void TDEZIVATable::CheckTableName() const {
  if (FTableName.empty()) tvds::DatabaseError("Missing table name", this);
}

// ---- opening

TCursorHandle TDEZIVATable::CreateHandle() {
  CheckTableName();
  FIndexDefsValid = false;
  auto cursor = std::make_unique<deziva::TDataCursor>(*Database()->Handle());
  cursor->SetTableName(FTableName);
  cursor->Exclusive = FExclusive;
  cursor->ReadOnly = FReadOnly;
  cursor->Open();
  // The engine may open read-only of its own accord (a read-only file).
  FReadOnly = cursor->ReadOnly;
  // ResolveIndexName may call UpdateIndexDefs, which reads through FHandle when it is set. Lending
  // it the new cursor avoids opening a second cursor on the table that is just being opened.
  deziva::TDataCursor* previous = FHandle;
  FHandle = cursor.get();
  try {
    const std::string index = ResolveIndexName();
    // An empty name leaves the cursor on the order it opened with.
    if (!index.empty()) cursor->SetIndexName(index);
  } catch (...) {
    // FHandle must let go of the new cursor before the exception leaves, because the unique_ptr
    // destroys that cursor on the way out.
    FHandle = previous;
    cursor->Close();
    throw;
  }
  // The loan ends here; from now on the returned handle owns the cursor.
  FHandle = previous;
  return TCursorHandle::Owned(std::move(cursor));
}

void TDEZIVATable::SetupCursor() {
  ApplyMasterRange();
}

std::string TDEZIVATable::ResolveIndexName() {
  // A selection by name is returned unchecked; a field list needs the table's index definitions to
  // find the index that matches it.
  if (!FIndexByFields) return FIndexText;
  UpdateIndexDefs();
  return FIndexDefs.FindIndexForFields(FIndexText)->Name();
}

void TDEZIVATable::SetIndex(const std::string& text, bool byFields) {
  if (Active()) CheckBrowseMode();
  if (text == FIndexText && byFields == FIndexByFields) return;
  // On a closed table the selection is merely recorded, so a wrong name or field list shows up
  // when CreateHandle next resolves it.
  if (!Active()) {
    FIndexText = text;
    FIndexByFields = byFields;
    return;
  }
  // Resolve first, so that a bad selection leaves the table as it was.
  const std::string oldText = FIndexText;
  const bool oldByFields = FIndexByFields;
  FIndexText = text;
  FIndexByFields = byFields;
  try {
    const std::string name = ResolveIndexName();
    // For a name the cursor does not have, SetIndexName is called for the error it raises. That
    // happens before Close, so the catch can put the old selection back with the table still open.
    if (!deziva::SameIndexName(name, "") && !Cursor().IndexExists(name)) Cursor().SetIndexName(name);
  } catch (...) {
    FIndexText = oldText;
    FIndexByFields = oldByFields;
    throw;
  }
  // The buffer layout follows the index's bookmark size: reopen on the new index.
  Close();
  Open();
}

// ---- definitions

// Marks the component's own changes of its definitions (reading them from the table), which do not
// make them the user's.
class TDEZIVATable::TOwnDefChange {
 public:
  // A counter and not a flag, so that guards may nest: the inner one's end does not expose the
  // outer one's changes. The destructor also lowers it when an exception passes.
  explicit TOwnDefChange(TDEZIVATable& table) : FTable(table) { ++FTable.FOwnDefChanges; }
  ~TOwnDefChange() { --FTable.FOwnDefChanges; }
  TOwnDefChange(const TOwnDefChange&) = delete;
  TOwnDefChange& operator=(const TOwnDefChange&) = delete;

 private:
  TDEZIVATable& FTable;
};

void TDEZIVATable::DefChanged(tvds::TDefCollection* defs) {
  TDEZIVADBDataSet::DefChanged(defs);
  // Once turned on by an outside change, FStoreDefs stays on until SetStoreDefs clears it.
  // Collections other than these two, such as the scratch one in AddIndex, do not count.
  if (FOwnDefChanges == 0 && (defs == &FTableFieldDefs || defs == &FIndexDefs)) FStoreDefs = true;
}

void TDEZIVATable::AddFieldDef(const TFieldDefAttributes& a) {
  TDEZIVADBDataSet::AddFieldDef(a);
  // A field of unknown type gets the framework's definition but none in FTableFieldDefs, so a
  // later create or alter does not build from it.
  if (a.DataType == TFieldType::ftUnknown) return;
  const TOwnDefChange own(*this);
  // An auto-increment field is recorded as not required, whatever the attributes say.
  FTableFieldDefs.Add(a.FieldNo, a.Name, a.DataType, a.Size,
                      a.DataType != TFieldType::ftAutoInc && a.Required, a.DefaultValue, a.MinValue,
                      a.MaxValue, a.Description, a.CharCase, a.Compression);
}

void TDEZIVATable::ClearFieldDefs() {
  TDEZIVADBDataSet::ClearFieldDefs();
  const TOwnDefChange own(*this);
  FTableFieldDefs.Clear();
}

void TDEZIVATable::UpdateIndexDefs() {
  if (FIndexDefsValid) return;
  const auto fill = [&](deziva::TDataCursor& cursor) {
    const TOwnDefChange own(*this);
    FIndexDefs.Clear();
    // Index 0 is the primary and the secondaries follow from 1, hence the inclusive bound: with
    // two secondaries the loop reads 0, 1 and 2.
    for (int n = 0; n <= cursor.SecondaryIndexCount(); ++n) {
      const deziva::TIndexDefinition index = deziva::IndexDefinitionOf(cursor.IndexDescAt(n));
      tvds::TIndexOptions options = n == 0 ? tvds::ixPrimary : 0;
      if (index.Descending) options |= tvds::ixDescending;
      if (index.CaseInsensitive) options |= tvds::ixCaseInsensitive;
      if (index.Unique) options |= tvds::ixUnique;
      std::string fields, descending;
      for (const deziva::TIndexKeyField& key : index.Fields) {
        const std::string name = KeyFieldName(cursor, key.Number);
        if (name.empty()) continue;  // a number beyond the fields
        fields += (fields.empty() ? "" : ";") + name;
        if (key.Descending) descending += (descending.empty() ? "" : ";") + name;
      }
      TDEZIVAIndexDef* def = FIndexDefs.AddIndexDef();
      def->SetName(index.Name);
      def->SetFields(fields);
      def->SetOptions(options & ~tvds::ixDescending);
      if (!descending.empty()) def->SetDescFields(descending);
      // A stored compression above 3 counts as 3, so 7 becomes 3 and 2 stays 2.
      def->SetCompression(static_cast<TIndexCompression>(std::min<uint8_t>(index.Compression, 3)));
    }
  };
  if (FHandle) {
    fill(*FHandle);
  } else {
    CheckTableName();
    WithTableCursor(false, true, fill);
  }
  // Set after the fill has succeeded; an exception leaves the flag off, and the next call reads
  // the definitions again.
  FIndexDefsValid = true;
}

// ---- master/detail

void TDEZIVATable::ApplyMasterRange() {
  // Without an active master or any linked fields no range is set, and the cursor keeps showing
  // what it did.
  if (!FMasterLink.Active() || FMasterLink.Fields().empty()) return;
  std::vector<tvds::TVariant> values;
  for (tvds::TField* field : FMasterLink.Fields()) values.push_back(field->Value());
  SetLinkRanges(values);
  ApplyRange();
}

void TDEZIVATable::MasterChanged() {
  CheckBrowseMode();
  std::vector<tvds::TVariant> values;
  for (tvds::TField* field : FMasterLink.Fields()) values.push_back(field->Value());
  SetLinkRanges(values);
  // The detail moves to its first record when ApplyRange returns true; otherwise it keeps its
  // position.
  if (ApplyRange()) First();
}

void TDEZIVATable::MasterDisabled() {
  CheckBrowseMode();
  if (CancelRange()) First();
}

void TDEZIVATable::DoOnNewRecord() {
  if (FMasterLink.Active()) {
    const std::vector<tvds::TField*>& master = FMasterLink.Fields();
    // Master field i is copied to index field i until the shorter list ends: two master fields
    // over a one-field index fill just that one field. This precedes the base class's step, so
    // that step finds the link values in place.
    for (size_t i = 0; i < master.size() && static_cast<int>(i) < IndexFieldCount(); ++i)
      IndexField(static_cast<int>(i)).SetValue(master[i]->Value());
  }
  TDEZIVADBDataSet::DoOnNewRecord();
}

void TDEZIVATable::GetDetailLinkFields(std::vector<tvds::TField*>& masterFields,
                                       std::vector<tvds::TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  tvds::TDataSet* master = MasterSource() ? MasterSource()->DataSet() : nullptr;
  if (!master || MasterFields().empty()) return;
  for (const std::string& name : tvds::SplitNames(MasterFields()))
    masterFields.push_back(&master->FieldByName(name));
  UpdateIndexDefs();
  const TDEZIVAIndexDef* index = nullptr;
  if (!FIndexByFields && !FIndexText.empty()) {
    index = FIndexDefs.Find(FIndexText);
  } else if (FIndexByFields) {
    // The result may be null, which is tested below; the detail list then stays empty while the
    // master list is already filled.
    index = FIndexDefs.GetIndexForFields(FIndexText, false);
  } else {
    for (int i = 0; i < FIndexDefs.Count() && !index; ++i)
      if (FIndexDefs.Items(i)->Options() & tvds::ixPrimary) index = FIndexDefs.Items(i);
  }
  if (!index) return;
  // Index fields that the dataset does not have are left out, so the two lists can differ in
  // length and must not be paired beyond the shorter.
  for (const std::string& name : tvds::SplitNames(index->Fields()))
    if (tvds::TField* field = FindField(name)) detailFields.push_back(field);
}

void TDEZIVATable::SaveFilterState() {
  TDEZIVADBDataSet::SaveFilterState();
  // The names and the source are copied before the link is detached at the end; read after that,
  // the source would already be null.
  FSavedMasterFields = FMasterLink.FieldNames();
  FSavedMasterSource = FMasterLink.DataSource();
  FSavedMasterSourceComponent = FSavedMasterSource;
  FMasterSaved = true;
  // A source that goes meanwhile is not restored.
  if (FSavedMasterSource) FreeNotification(FSavedMasterSource);
  FMasterLink.SetDataSource(nullptr);
}

void TDEZIVATable::RestoreFilterState() {
  TDEZIVADBDataSet::RestoreFilterState();
  // A restore without a matching save leaves the present master link alone, and so does a second
  // restore.
  if (!FMasterSaved) return;
  FMasterSaved = false;
  // The field names go in before the source, so that the link is attached with the names it had.
  FMasterLink.SetFieldNames(FSavedMasterFields);
  if (FSavedMasterSource) RemoveFreeNotification(FSavedMasterSource);
  FSavedMasterSourceComponent = nullptr;
  // If the source was removed in the meantime, Notification has cleared the pointer and the table
  // stays without a master.
  FMasterLink.SetDataSource(std::exchange(FSavedMasterSource, nullptr));
}

void TDEZIVATable::Notification(tvds::TComponent* component, tvds::TOperation operation) {
  TDEZIVADBDataSet::Notification(component, operation);
  if (operation == tvds::TOperation::opRemove && component && component == FSavedMasterSourceComponent)
    FSavedMasterSource = nullptr, FSavedMasterSourceComponent = nullptr;
}

// ---- table operations

void TDEZIVATable::WithTableCursor(bool exclusive, bool open,
                                   const std::function<void(deziva::TDataCursor&)>& work) {
  CheckTableName();
  // The hold is declared outside the inner block and released after it, so the cursor is closed
  // and destroyed while the database is still held.
  TDatabaseHold hold(*this, TDatabaseUse::TableOperation);
  {
    deziva::TDataCursor cursor(*Database()->Handle());
    cursor.SetTableName(FTableName);
    cursor.Exclusive = exclusive;
    cursor.ReadOnly = FReadOnly;
    // With open false the callback gets a cursor that has its name and flags but is not open, as
    // create, alter, repair and the header reads use it.
    if (open) cursor.Open();
    try {
      work(cursor);
    } catch (...) {
      cursor.Close();
      throw;
    }
    // Runs whether or not Open did, and also after work that deleted or renamed the table.
    cursor.Close();
  }
  hold.Release();
}

void TDEZIVATable::WithTransferCursor(const std::function<void(deziva::TDataCursor&)>& work, bool resync) {
  // An open table transfers through the base class, which takes resync. A closed one has no
  // current record to return to, so resync is not used.
  if (FHandle) {
    TDEZIVADBDataSet::WithTransferCursor(work, resync);
    return;
  }
  WithTableCursor(FExclusive, true, work);
}

bool TDEZIVATable::Exists() {
  if (Active()) return true;
  // An empty name answers false here, where the operations that go through WithTableCursor raise
  // an error.
  if (FTableName.empty()) return false;
  TDatabaseHold hold(*this, TDatabaseUse::TableOperation);
  const deziva::TDataDirectory& directory = *Database()->Handle();
  // Table files are found ignoring case, so "units" names a table kept as "Units.dat".
  const bool exists = directory.TableExistsAnyCase(FTableName);
  hold.Release();
  return exists;
}

// Calls one cursor getter, given as a member pointer, on the open cursor or else on a temporary
// one that is not opened. A getter passed here must therefore work on an unopened cursor.
template <typename T>
T TDEZIVATable::HeaderValue(T (deziva::TDataCursor::*get)() const) {
  if (FHandle) return (FHandle->*get)();
  T value{};
  WithTableCursor(false, false, [&](deziva::TDataCursor& cursor) { value = (cursor.*get)(); });
  return value;
}

int32_t TDEZIVATable::GetLastAutoIncValue() {
  return HeaderValue(&deziva::TDataCursor::GetLastAutoIncValue);
}
bool TDEZIVATable::GetTableEncrypted() {
  return HeaderValue(&deziva::TDataCursor::GetTableEncrypted);
}
std::string TDEZIVATable::GetTablePassword() {
  return HeaderValue(&deziva::TDataCursor::GetTablePassword);
}
std::string TDEZIVATable::GetTableDescription() {
  return HeaderValue(&deziva::TDataCursor::GetTableDescription);
}
uint16_t TDEZIVATable::GetUserMajorVersion() {
  return HeaderValue(&deziva::TDataCursor::GetUserMajorVersion);
}
uint16_t TDEZIVATable::GetUserMinorVersion() {
  return HeaderValue(&deziva::TDataCursor::GetUserMinorVersion);
}
uint32_t TDEZIVATable::GetTableLocale() {
  return HeaderValue(&deziva::TDataCursor::GetTableLocale);
}
int32_t TDEZIVATable::GetIndexPageSize() {
  return HeaderValue(&deziva::TDataCursor::GetIndexPageSize);
}
int32_t TDEZIVATable::GetBlobBlockSize() {
  return HeaderValue(&deziva::TDataCursor::GetBlobBlockSize);
}

void TDEZIVATable::BuildRequest(bool altering, const TTableOptions& options,
                                deziva::TTableCreateRequest& request, deziva::TDataCursor* existing) {
  (void)existing;
  if (FTableFieldDefs.Count() == 0) {
    // The persistent data fields, else the framework's definitions.
    const TOwnDefChange own(*this);
    // Just the data fields are taken, since calculated and lookup fields have no column in the
    // table. The guard above keeps these additions from turning FStoreDefs on.
    for (tvds::TField* field : Fields().List())
      if (field->FieldKind() == tvds::TFieldKind::fkData)
        FTableFieldDefs.Add(field->FieldNo(), field->FieldName(), field->DataType(), field->Size(),
                            field->Required());
    for (int i = 0; FTableFieldDefs.Count() == 0 && i < FieldDefs().Count(); ++i) {
      tvds::TFieldDef* def = FieldDefs().Items(i);
      FTableFieldDefs.Add(def->FieldNo(), def->Name(), def->DataType(), def->Size(), def->Required());
    }
  }
  if (FTableFieldDefs.Count() > MaxTableFields) deziva::RaiseEngineError(9492, {});
  deziva::TTableDefinition& definition = request.Definition;
  definition.LocaleID = options.LocaleID;
  definition.Encrypted = options.Encrypted;
  definition.Password = options.Password;
  // A negative size becomes 0 before the cast; -1 would otherwise turn into 4,294,967,295.
  definition.IndexPageSize = static_cast<uint32_t>(std::max(options.IndexPageSize, 0));
  definition.BlobBlockSize = static_cast<uint32_t>(std::max(options.BlobBlockSize, 0));
  request.UserMajorVersion = options.UserMajorVersion;
  request.UserMinorVersion = options.UserMinorVersion;
  request.Description = options.Description;
  request.LastAutoIncValue = options.LastAutoIncValue;

  // Create numbers the fields 1..n; alter keeps their numbers, so that data follows a renamed
  // field, and gives new items the numbers after the greatest.
  int next = 0;
  for (int i = 0; i < FTableFieldDefs.Count(); ++i)
    next = std::max(next, FTableFieldDefs.Items(i)->FieldNo());
  for (int i = 0; i < FTableFieldDefs.Count(); ++i) {
    const TDEZIVAFieldDef& def = *FTableFieldDefs.Items(i);
    deziva::TFieldDesc field;
    // With definitions numbered 1, 3, 0, 0 the greatest is 3, so alter gives 1, 3, 4, 5, while
    // create gives 1, 2, 3, 4.
    field.FieldNumber = altering ? (def.FieldNo() > 0 ? def.FieldNo() : ++next) : i + 1;
    field.Name = def.Name();
    FieldTypeToEngineType(def.DataType(), field.FieldType, field.SubType);
    switch (def.DataType()) {
      case TFieldType::ftString:
      case TFieldType::ftFixedChar:
      case TFieldType::ftWideString:
      case TFieldType::ftBytes:
      case TFieldType::ftVarBytes:
        field.Size = static_cast<uint16_t>(def.Size());
        break;
      case TFieldType::ftGuid:
        // The size is fixed for this type; the definition's own size is ignored.
        field.Size = 38;
        break;
      case TFieldType::ftBCD:
        // For a BCD field the definition's size is its number of decimals, not a length.
        field.Decimals = static_cast<uint8_t>(def.Size());
        break;
      default:
        break;
    }
    field.Required = def.Required();
    field.Description = def.Description();
    field.MinValue = def.MinValue();
    field.MaxValue = def.MaxValue();
    field.DefaultValue = def.DefaultValue();
    field.CharCase = EngineCharCase(def.CharCase());
    field.Compression = def.Compression();
    definition.Fields.push_back(field);
  }

  // Exactly one primary index, first.
  std::vector<const TDEZIVAIndexDef*> indexes;
  int primaries = 0;
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TDEZIVAIndexDef* def = FIndexDefs.Items(i);
    if (def->Options() & tvds::ixPrimary) {
      ++primaries;
      // Put in front so that the primary reaches slot 0 wherever it stands in the definitions; the
      // secondaries keep their order.
      indexes.insert(indexes.begin(), def);
    } else {
      indexes.push_back(def);
    }
  }
  if (primaries > 1) tvds::DatabaseError("Only one primary index allowed per table", this);
  const size_t secondaries = indexes.size() - (primaries ? 1 : 0);
  if (secondaries > static_cast<size_t>(deziva::MaxSecondaryIndexes)) deziva::RaiseEngineError(9487, {});
  // Slot 0 belongs to the primary. A primary with two secondaries fills slots 0, 1 and 2; two
  // secondaries alone fill 1 and 2 and leave slot 0 at its default. SecondaryCount is 2 in both
  // cases.
  size_t slot = primaries ? 0 : 1;
  for (const TDEZIVAIndexDef* def : indexes)
    definition.Indexes[slot++] = IndexDescriptorOf(*def, definition.Fields, this);
  definition.SecondaryCount = static_cast<int>(secondaries);

  if (options.TextIndexStopWords || !options.TextIndexSpaceChars.empty() ||
      !options.TextIndexIncludeChars.empty()) {
    request.HasTextParams = true;
    // A stop word list that is present but empty is kept as empty; the engine's defaults step in
    // when no list was given at all.
    request.TextParams.StopWords =
        options.TextIndexStopWords.value_or(deziva::DefaultTextIndexParams().StopWords);
    // Empty sets stand for the engine's own.
    request.TextParams.SpaceChars = deziva::TextToCharSet(options.TextIndexSpaceChars);
    request.TextParams.IncludeChars = deziva::TextToCharSet(options.TextIndexIncludeChars);
  }
  const std::vector<std::string> textFields = tvds::SplitNames(options.TextIndexFields);
  std::vector<uint16_t> textNumbers;
  for (size_t i = 0; i < textFields.size() && i < MaxKeyFields; ++i)
    textNumbers.push_back(KeyFieldNumber(definition.Fields, textFields[i], this));
  definition.Indexes[deziva::FullTextIndexSlot] = deziva::FullTextIndexDescriptor(textNumbers);
}

void TDEZIVATable::CreateTable(const TTableOptions& options) {
  CheckInactive();
  const bool readOnly = FReadOnly;
  // WithTableCursor copies FReadOnly to its cursor, and creating a table has to write. The
  // caller's setting is put back on both the normal and the failing path.
  FReadOnly = false;
  try {
    WithTableCursor(true, false, [&](deziva::TDataCursor& cursor) {
      deziva::TTableCreateRequest request;
      BuildRequest(false, options, request, nullptr);
      cursor.CreateTable(request);
      // Values of 0 and -1 need no second step, because the counter already stands at 0.
      if (options.LastAutoIncValue > 0) {
        // The engine's create starts every counter at 0; an in-place alter sets the start value.
        deziva::TTableCreateRequest start;
        BuildRequest(true, options, start, nullptr);
        // The first flag suppresses backups, as the call in AlterTable shows; a table made a
        // moment ago has no records to keep.
        cursor.AlterTable(start, true, false, false);
      }
    });
  } catch (...) {
    FReadOnly = readOnly;
    throw;
  }
  FReadOnly = readOnly;
  FIndexDefsValid = false;
}

void TDEZIVATable::AlterTable(const TTableOptions& options) {
  CheckInactive();
  WithTableCursor(true, false, [&](deziva::TDataCursor& cursor) {
    if (OnAlterProgress) cursor.SetProgressCallback(OnAlterProgress);
    if (OnDataLost) cursor.SetDataLostCallback(OnDataLost);
    deziva::TTableCreateRequest request;
    BuildRequest(true, options, request, &cursor);
    // The two last flags tell the engine whether a handler is set, since an empty std::function
    // converts to false. The callbacks go away with the temporary cursor and need no clearing.
    cursor.AlterTable(request, options.SuppressBackups, bool(OnAlterProgress), bool(OnDataLost));
  });
  FIndexDefsValid = false;
}

bool TDEZIVATable::RepairTable(bool forceIndexRebuild) {
  CheckInactive();
  bool clean = false;
  WithTableCursor(true, false, [&](deziva::TDataCursor& cursor) {
    if (OnRepairProgress) cursor.SetSteppedProgressCallback(OnRepairProgress);
    if (OnRepairLog) cursor.SetLogCallback(OnRepairLog);
    clean = cursor.RepairTable(false, false, bool(OnRepairProgress), bool(OnRepairLog), forceIndexRebuild);
  });
  return clean;
}

bool TDEZIVATable::VerifyTable() {
  CheckInactive();
  bool clean = false;
  WithTableCursor(true, false, [&](deziva::TDataCursor& cursor) {
    if (OnVerifyProgress) cursor.SetSteppedProgressCallback(OnVerifyProgress);
    if (OnVerifyLog) cursor.SetLogCallback(OnVerifyLog);
    // The same engine routine as in RepairTable, with the first argument true to check without
    // repairing. It takes the table exclusively as well.
    clean = cursor.RepairTable(true, false, bool(OnVerifyProgress), bool(OnVerifyLog));
  });
  return clean;
}

void TDEZIVATable::UpgradeTable() {
  CheckInactive();
  WithTableCursor(true, false, [&](deziva::TDataCursor& cursor) {
    if (OnUpgradeProgress) cursor.SetSteppedProgressCallback(OnUpgradeProgress);
    if (OnUpgradeLog) cursor.SetLogCallback(OnUpgradeLog);
    cursor.UpgradeTable(bool(OnUpgradeProgress), bool(OnUpgradeLog));
  });
}

void TDEZIVATable::DeleteTable() {
  CheckInactive();
  WithTableCursor(true, false, [](deziva::TDataCursor& cursor) { cursor.DeleteTable(); });
  FIndexDefsValid = false;
}

void TDEZIVATable::RenameTable(const std::string& newName) {
  CheckInactive();
  WithTableCursor(true, false, [&](deziva::TDataCursor& cursor) { cursor.RenameTable(newName); });
  // Reached once the engine has renamed the table; after an exception the component still names
  // the old one.
  FTableName = newName;
}

void TDEZIVATable::EmptyTable() {
  // An open table is emptied through its own cursor, after any edit is settled, and then moved to
  // the start. A closed one is opened exclusively for the work.
  if (FHandle) {
    CheckBrowseMode();
    Cursor().EmptyTable();
    First();
    return;
  }
  WithTableCursor(true, true, [](deziva::TDataCursor& cursor) { cursor.EmptyTable(); });
}

void TDEZIVATable::AddIndex(const std::string& name, const std::string& fields, tvds::TIndexOptions options,
                            const std::string& descFields) {
  // A scratch collection lets the new index pass through the same conversion as BuildRequest
  // without touching IndexDefs, which stays as it is if the engine refuses.
  TDEZIVAIndexDefs scratch(this);
  TDEZIVAIndexDef* def = scratch.Add(name, fields, options, descFields);
  const auto add = [&](deziva::TDataCursor& cursor) {
    std::vector<deziva::TFieldDesc> table;
    // Field numbers start at 1, so the loop includes FieldCount().
    for (int32_t i = 1; i <= cursor.FieldCount(); ++i) table.push_back(cursor.FieldDefByNumber(i));
    deziva::TIndexDescriptor desc = IndexDescriptorOf(*def, table, this);
    // The component's own cursor keeps no callbacks beyond the call.
    cursor.SetProgressCallback(OnIndexProgress);
    cursor.SetDataLostCallback(OnDataLost);
    try {
      if (options & tvds::ixPrimary)
        cursor.AddPrimaryIndex(desc, false, bool(OnDataLost), bool(OnIndexProgress));
      else
        cursor.AddSecondaryIndex(desc, false, bool(OnDataLost), bool(OnIndexProgress));
    } catch (...) {
      cursor.ClearCallbacks();
      throw;
    }
    cursor.ClearCallbacks();
  };
  if (FHandle) {
    CheckBrowseMode();
    add(Cursor());
    // Building the index may have dropped records through OnDataLost, so the dataset's buffers are
    // read again from the cursor.
    Resync({});
  } else {
    WithTableCursor(true, true, add);
  }
  FIndexDefsValid = false;
}

void TDEZIVATable::DeleteIndex(const std::string& name) {
  const auto drop = [&](deziva::TDataCursor& cursor) { cursor.DeleteIndex(name); };
  if (FHandle) {
    CheckBrowseMode();
    drop(Cursor());
    Resync({});
  } else {
    WithTableCursor(true, true, drop);
  }
  // The next UpdateIndexDefs then reads the remaining indexes from the table, not the list that
  // still holds the dropped one.
  FIndexDefsValid = false;
}

}  // namespace dezivadb
