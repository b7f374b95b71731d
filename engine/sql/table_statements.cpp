// The table statements: descriptor building for CREATE TABLE, CREATE INDEX and ALTER TABLE, and
// the drivers that hand each statement to its table operation.

#include "engine/sql/table_statements.h"

#include <algorithm>
#include <optional>

#include "engine/cursor/definitions.h"
#include "engine/cursor/table_import_export.h"
#include "engine/cursor/text_params.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/name_compare.h"
#include "engine/sql/data_query.h"
#include "engine/sql/source_table.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/names.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

namespace off = index_desc_offset;

// Longer names and texts are shortened to these lengths by Cut, without an error.
// MaxFieldNameLength applies to field names; MaxFieldTextLength applies to the description and to
// the default, minimum and maximum texts.
constexpr size_t MaxFieldNameLength = 60;
constexpr size_t MaxFieldTextLength = 100;
// One less than the descriptor capacity. The same limit bounds the fields of CREATE TABLE, the
// fields an ALTER TABLE may reach by adding columns, and the columns passed to an export or
// import.
constexpr size_t MaxPassedFields = MaxQueryFieldDescriptors - 1;
// Slot 0 of the descriptor list is the primary key, so one place fewer is left for secondary
// indexes.
constexpr int MaxSecondaryIndexes = int(MaxQueryIndexDescriptors) - 1;

std::string Cut(const std::string& text, size_t length) {
  return text.size() > length ? text.substr(0, length) : text;
}

// Closes the cursor when the scope ends, whatever way it ends.
class TCursorCloser {
 public:
  explicit TCursorCloser(TDataCursor& cursor) : FCursor(cursor) {}
  ~TCursorCloser() {
    // A destructor is noexcept by default, so an exception leaving Close here would end the
    // program, even with no other error in flight.
    try {
      FCursor.Close();
    } catch (...) {
      // The operation's own error is the one that matters.
    }
  }
  TCursorCloser(const TCursorCloser&) = delete;
  TCursorCloser& operator=(const TCursorCloser&) = delete;

 private:
  TDataCursor& FCursor;
};

// The target's table name: a reference to another database names its database apart (the caller
// resolved it), and the cursor takes the bare name in that database.
std::string TargetName(const TDataQuery& query) {
  return TableNameOfReference(query.TargetTable);
}

// Callers go on as if the limit held, so they depend on this raising and not coming back.
void RaiseLimit(uint16_t code, const TDataQuery& query, TDataDirectory& database) {
  TErrorNames names;
  names.DatabaseName = database.GetDisplayName();
  names.TableName = TargetName(query);
  RaiseEngineError(code, names);
}

// Builds a complete descriptor for a column written in full, by CREATE TABLE or by ADD in ALTER
// TABLE. Size is taken over only for the string and byte types and Decimals only for ftBcd; for
// other types both keep the descriptor's initial value. REDEFINE doesn't come through here,
// because it must leave the unwritten parts alone.
TFieldDesc FieldFromDefinition(const TCreateField& field, int32_t number) {
  TFieldDesc desc;
  desc.FieldNumber = number;
  desc.Name = Cut(field.ColumnName, MaxFieldNameLength);
  desc.Description = Cut(field.Description, MaxFieldTextLength);
  desc.FieldType = field.DataType;
  desc.SubType = field.SubType;
  if (field.DataType == ftString || field.DataType == ftBytes || field.DataType == ftVarBytes)
    desc.Size = field.Size;
  if (field.DataType == ftBcd) desc.Decimals = field.Scale;
  desc.Required = field.Required;
  desc.CharCase = field.CharCase;
  desc.DefaultValue = Cut(field.DefaultText, MaxFieldTextLength);
  desc.MinValue = Cut(field.MinimumText, MaxFieldTextLength);
  desc.MaxValue = Cut(field.MaximumText, MaxFieldTextLength);
  desc.Compression = field.Compression;
  return desc;
}

// The field numbers of an index's fields, by name among `fields` (the first match without regard
// to case); RecordID and RecordHash are the built-in key fields.
void ResolveIndexFields(const TCreateIndex& index, const std::vector<TFieldDesc>& fields,
                        TIndexDescriptor& desc, TExpressionVerifier& verifier) {
  // Checked before the loop because the key field numbers and the descending flags are stored in
  // slots indexed by i, and the descriptor has MaxIndexFields of them.
  if (index.Fields.size() > size_t(MaxIndexFields)) {
    TErrorNames names;
    names.IndexName = index.IndexName;
    RaiseEngineError(DEZIVA_INDEXLIMIT, names);
  }
  bool anyDescending = false;
  for (size_t i = 0; i < index.Fields.size(); ++i) {
    const TCreateIndexField& field = *index.Fields[i];
    uint16_t number = 0;
    // The two built-in names are compared first, so they win over a table column that has the same
    // name.
    if (SameNameNoCase(field.ColumnName, "RecordID")) {
      number = RecordIDKeyField;
    } else if (SameNameNoCase(field.ColumnName, "RecordHash")) {
      number = RecordHashKeyField;
    } else {
      const auto found = std::find_if(fields.begin(), fields.end(), [&](const TFieldDesc& f) {
        return SameNameNoCase(f.Name, field.ColumnName);
      });
      // Both raises must leave the function: the line after this block dereferences `found`. The
      // error points at the field's own expression when there is one, otherwise at the place of
      // the index definition.
      if (found == fields.end()) {
        if (field.Expression) verifier.RaiseExpectedKind(*field.Expression, kfColumn);
        verifier.RaiseError(index.Line, index.Column,
                            "Expected column name but instead found " + field.ColumnName);
      }
      // The number stored is the column's FieldNumber, not its position. The two differ in ALTER
      // TABLE: with columns 1, 2, 3 and the second dropped, the third sits at position 2 but still
      // has number 3.
      number = uint16_t(found->FieldNumber);
    }
    desc.SetFieldNumber(int(i), number);
    if (field.Descending) {
      desc.SetFlag(off::FieldDescending + i, 1);
      anyDescending = true;
    }
  }
  desc.SetFlag(off::FieldCount, uint8_t(index.Fields.size()));
  // Set when at least one key field is descending; which ones they are is in the flags by slot.
  // For (A, B DESC) slot 1 is flagged and so is the index as a whole.
  desc.SetFlag(off::Descending, anyDescending ? 1 : 0);
}

// `fields` must be the final list the statement produces, because names are looked up in it. In
// ALTER TABLE that means after the column actions, so an index written beside a rename has to use
// the new column name.
TIndexDescriptor IndexFromDefinition(const TCreateIndex& index, const std::vector<TFieldDesc>& fields,
                                     TExpressionVerifier& verifier) {
  TIndexDescriptor desc;
  desc.SetName(index.IndexName);
  desc.SetFlag(off::Unique, index.Unique ? 1 : 0);
  desc.SetFlag(off::CaseInsensitive, index.NoCase ? 1 : 0);
  desc.SetFlag(off::Compression, index.Compression);
  ResolveIndexFields(index, fields, desc, verifier);
  return desc;
}

// The full-text descriptor: empty unless TEXT INDEX was written.
TIndexDescriptor TextIndexFromDefinition(const TDataQuery& query, const std::vector<TFieldDesc>& fields,
                                         TExpressionVerifier& verifier) {
  TIndexDescriptor desc = FullTextIndexDesc();
  if (query.TextIndex) {
    desc.SetFlag(off::Unique, 0);
    desc.SetFlag(off::CaseInsensitive, 0);
    desc.SetFlag(off::Compression, icFull);
    ResolveIndexFields(*query.TextIndex, fields, desc, verifier);
    // ResolveIndexFields has just copied any DESC into the descriptor. A full-text index keeps no
    // direction, so the overall flag and each slot's flag are cleared, which has to come after
    // that call.
    desc.SetFlag(off::Descending, 0);
    for (int i = 0; i < MaxIndexFields; ++i) desc.SetFlag(off::FieldDescending + size_t(i), 0);
  }
  return desc;
}

// A UNIQUE column option defines a secondary index named after its column; every other definition
// (PRIMARY KEY after a column or in the table's list) is the primary key.
bool IsPrimaryDefinition(const TCreateIndex& index) {
  // All three conditions are needed for a secondary index. A column option that isn't UNIQUE, or a
  // UNIQUE one with an empty name, counts as the primary key.
  return !(index.FromColumnOption && index.Unique && !index.IndexName.empty());
}

bool TextParamsGiven(const TDataQuery& query) {
  return query.StopWordsGiven || query.SpaceCharsGiven || query.IncludeCharsGiven;
}

// The text parameters a statement writes, each one not written taken from `base`.
TTextIndexParams MergedTextParams(const TDataQuery& query, const TTextIndexParams& base) {
  TTextIndexParams params = base;
  if (query.StopWordsGiven) params.StopWords = query.StopWords;
  if (query.SpaceCharsGiven) params.SpaceChars = query.SpaceChars;
  if (query.IncludeCharsGiven) params.IncludeChars = query.IncludeChars;
  return params;
}

// Fields come first because the index definitions are resolved by name against the descriptors
// built here. Slot 0 starts as the built-in primary key and stays so unless the statement defines
// one; secondary indexes follow in the order written.
void PrepareCreateTable(TDataQuery& query, TExpressionVerifier& verifier, TDataDirectory& database) {
  if (query.CreateFields.size() > MaxPassedFields) RaiseLimit(DEZIVA_FLDLIMIT, query, database);
  for (size_t i = 0; i < query.CreateFields.size(); ++i) {
    TCreateField& field = *query.CreateFields[i];
    // Field numbers count from 1, in the order written, and go both into the parsed field and into
    // its descriptor. Zero is left free, since the key slots of an index use it for no field.
    field.FieldNumber = uint16_t(i + 1);
    query.FieldDescriptors.push_back(FieldFromDefinition(field, int32_t(i + 1)));
  }
  query.IndexDescriptors.assign(1, BuiltInPrimaryIndexDesc());
  const TCreateIndex* primary = nullptr;
  for (const auto& index : query.CreateIndexes) {
    if (IsPrimaryDefinition(*index)) {
      // `primary` only remembers that a definition was already taken, so that a second one, as an
      // option after a column or in the table's list, is an error instead of replacing the first.
      if (primary != nullptr)
        verifier.RaiseError(index->Line, index->Column, "Duplicate primary key not allowed");
      primary = index.get();
      query.IndexDescriptors[0] = IndexFromDefinition(*index, query.FieldDescriptors, verifier);
    } else {
      // The list's size includes the primary key in slot 0. If MaxSecondaryIndexes were 3, the
      // primary and three secondary indexes would make size 4, and 4 > 3 refuses a fourth.
      if (int(query.IndexDescriptors.size()) > MaxSecondaryIndexes)
        RaiseLimit(DEZIVA_INDEXLIMIT, query, database);
      query.IndexDescriptors.push_back(IndexFromDefinition(*index, query.FieldDescriptors, verifier));
    }
  }
  query.TextIndexDescriptor =
      std::make_unique<TIndexDescriptor>(TextIndexFromDefinition(query, query.FieldDescriptors, verifier));
}

// The table's field definitions, for the statements that change or index an existing table.
std::vector<TFieldDesc> TableFields(TDataCursor& cursor) {
  std::vector<TFieldDesc> fields;
  TDataTable& table = *cursor.Table();
  for (int32_t i = 1; i <= table.GetFieldCount(); ++i) fields.push_back(*table.GetFieldDesc(i));
  return fields;
}

// The new index over the fields of the open table.
void BuildCreateIndex(TDataQuery& query, TExpressionVerifier& verifier, TDataCursor& cursor) {
  query.IndexDescriptors.assign(
      1, IndexFromDefinition(*query.CreateIndexes.front(), TableFields(cursor), verifier));
}

// Opens the table only to resolve the column names, so an unknown column is reported when the
// statement is prepared. The descriptor is built again when it is executed.
void PrepareCreateIndex(TDataQuery& query, TExpressionVerifier& verifier, TDataDirectory& database) {
  TDataCursor cursor(database);
  cursor.SetTableName(TargetName(query));
  cursor.Open();
  TCursorCloser closer(cursor);
  BuildCreateIndex(query, verifier, cursor);
}

// Part of the test for whether ALTER TABLE has anything to do. A descriptor part not compared here
// would not count as a change, and a statement altering only that part would be skipped. Names are
// compared exactly, so a rename that changes only the case is still a change.
bool SameField(const TFieldDesc& a, const TFieldDesc& b) {
  return a.FieldNumber == b.FieldNumber && a.Name == b.Name && a.Description == b.Description &&
         a.FieldType == b.FieldType && a.SubType == b.SubType && a.Size == b.Size &&
         a.Decimals == b.Decimals && a.Required == b.Required && a.CharCase == b.CharCase &&
         a.MinValue == b.MinValue && a.MaxValue == b.MaxValue && a.DefaultValue == b.DefaultValue &&
         a.Compression == b.Compression;
}

bool SameFields(const std::vector<TFieldDesc>& a, const std::vector<TFieldDesc>& b) {
  // The form of std::equal with four iterators also compares the lengths. It goes position by
  // position, so moving a column is a difference even when each descriptor is otherwise the same.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameField);
}

bool SameIndexes(const std::vector<TIndexDescriptor>& a, const std::vector<TIndexDescriptor>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const TIndexDescriptor& x, const TIndexDescriptor& y) { return x.Bytes == y.Bytes; });
}

// Whether every key field of the descriptor is still among the fields.
bool KeyFieldsRemain(const TIndexDescriptor& desc, const std::vector<TFieldDesc>& fields) {
  for (int i = 0; i < desc.GetFieldCount() && i < MaxIndexFields; ++i) {
    const uint16_t number = desc.GetFieldNumber(i);
    // Empty slots and the built-in keys have no entry among the table's fields, so looking them up
    // would wrongly report a dropped column.
    if (number == 0 || number == RecordIDKeyField || number == RecordHashKeyField) continue;
    if (std::none_of(fields.begin(), fields.end(),
                     [&](const TFieldDesc& f) { return f.FieldNumber == number; }))
      return false;
  }
  return true;
}

// The full-text descriptor without the key fields that are gone.
TIndexDescriptor TextIndexWithout(const TIndexDescriptor& desc, const std::vector<TFieldDesc>& fields) {
  TIndexDescriptor kept = desc;
  int count = 0;
  for (int i = 0; i < MaxIndexFields; ++i) {
    const uint16_t number = desc.GetFieldNumber(i);
    if (number == 0) break;
    if (std::any_of(fields.begin(), fields.end(),
                    [&](const TFieldDesc& f) { return f.FieldNumber == number; }))
      kept.SetFieldNumber(count++, number);
  }
  // The slots behind the kept fields still hold the copied numbers and must be cleared, because a
  // zero marks the end of the key fields.
  for (int i = count; i < MaxIndexFields; ++i) kept.SetFieldNumber(i, 0);
  kept.SetFlag(off::FieldCount, uint8_t(count));
  return kept;
}

std::vector<TFieldDesc>::iterator FindField(std::vector<TFieldDesc>& fields, const std::string& name) {
  return std::find_if(fields.begin(), fields.end(),
                      [&](const TFieldDesc& f) { return SameNameNoCase(f.Name, name); });
}

// Moves fields[from] to 0-based position `to`.
void MoveField(std::vector<TFieldDesc>& fields, size_t from, size_t to) {
  TFieldDesc moved = std::move(fields[from]);
  fields.erase(fields.begin() + std::ptrdiff_t(from));
  fields.insert(fields.begin() + std::ptrdiff_t(std::min(to, fields.size())), std::move(moved));
}

// Applies the ADD, DROP and REDEFINE actions to `fields` in the order written, each one working on
// the result of those before it. A column renamed by one action is therefore found under its new
// name by the next.
void ApplyColumnActions(TDataQuery& query, TExpressionVerifier& verifier, TDataDirectory& database,
                        std::vector<TFieldDesc>& fields) {
  // Taken before any action runs, so a new column doesn't get the number of one dropped in the
  // same statement. With columns 1, 2, 3, dropping 3 and adding another gives it 4; reusing 3
  // would make an index over the dropped column look as if its key were still there.
  int32_t highest = 0;
  for (const TFieldDesc& f : fields) highest = std::max(highest, f.FieldNumber);
  const auto raiseUnknown = [&](const TCreateField& field) {
    if (field.NameToken) verifier.RaiseExpectedKind(*field.NameToken, kfColumn);
    verifier.RaiseError(0, 0, "Expected column name but instead found " + field.ColumnName);
  };
  for (const auto& action : query.CreateFields) {
    TCreateField& field = *action;
    auto found = FindField(fields, field.ColumnName);
    if (field.AddColumn) {
      field.FieldNumber = uint16_t(fields.size() + 1);
      if (found != fields.end()) {
        if (field.IfNotExists) continue;
        const std::string message = "Duplicate " + field.ColumnName + " column not allowed";
        if (field.NameToken) verifier.RaiseErrorAtToken(*field.NameToken, message);
        verifier.RaiseError(0, 0, message);
      }
      // Tested on the list as it stands now, so a column dropped earlier in the statement makes
      // room for one added later.
      if (fields.size() >= MaxPassedFields) RaiseLimit(DEZIVA_FLDLIMIT, query, database);
      TFieldDesc desc = FieldFromDefinition(field, ++highest);
      // Position counts from 1, and one past the end is allowed. With three columns, 1 to 4 are
      // inserted at that place; 0 or anything above 4 is appended.
      if (field.Position >= 1 && field.Position <= fields.size() + 1)
        fields.insert(fields.begin() + (field.Position - 1), std::move(desc));
      else
        fields.push_back(std::move(desc));
      continue;
    }
    // IF EXISTS makes both DROP and REDEFINE of an unknown column do nothing. Otherwise
    // raiseUnknown must not return, since `found` is used right after.
    if (found == fields.end()) {
      if (field.IfExists) continue;
      raiseUnknown(field);
    }
    field.FieldNumber = uint16_t(found->FieldNumber);
    if (field.DropColumn) {
      fields.erase(found);
      continue;
    }
    // REDEFINE: only the parts written change.
    const size_t at = size_t(found - fields.begin());
    // The column is tracked by index from here on, because MoveField erases and inserts, which
    // invalidates `found`.
    size_t position = at;
    if (field.Position >= 1) {
      // The position written counts from 1 and is capped at the last place: in a table of four
      // columns, 9 becomes index 3.
      position = std::min<size_t>(field.Position - 1, fields.size() - 1);
      MoveField(fields, at, position);
    }
    TFieldDesc& desc = fields[position];
    // A new type resets the size and decimals that don't belong to it. Redefining a 30-character
    // string as an integer sets Size to 0, where keeping 30 would leave a stale value in the
    // descriptor.
    if (field.TypeGiven) {
      desc.FieldType = field.DataType;
      desc.SubType = field.SubType;
      const bool sized =
          field.DataType == ftString || field.DataType == ftBytes || field.DataType == ftVarBytes;
      desc.Size = sized ? field.Size : 0;
      desc.Decimals = field.DataType == ftBcd ? field.Scale : 0;
    }
    // Only the name changes; the FieldNumber stays. Existing indexes hold numbers, so they go on
    // covering the renamed column.
    if (!field.NewColumnName.empty()) desc.Name = Cut(field.NewColumnName, MaxFieldNameLength);
    // The Given flags tell a part that was left out from one written as empty, so an empty
    // description or default can clear the present one.
    if (field.DescriptionGiven) desc.Description = Cut(field.Description, MaxFieldTextLength);
    if (field.CharCaseGiven) desc.CharCase = field.CharCase;
    if (field.RequiredGiven) desc.Required = field.Required;
    if (field.DefaultGiven) desc.DefaultValue = Cut(field.DefaultText, MaxFieldTextLength);
    if (field.MinimumGiven) desc.MinValue = Cut(field.MinimumText, MaxFieldTextLength);
    if (field.MaximumGiven) desc.MaxValue = Cut(field.MaximumText, MaxFieldTextLength);
    if (field.CompressionGiven) desc.Compression = field.Compression;
  }
}

// The descriptors and options of ALTER TABLE over the table as it is now, and whether they differ
// from it (StructureChanged); returns the full-text parameters to pass when any was written.
std::optional<TTextIndexParams> PrepareAlterTable(TDataQuery& query, TExpressionVerifier& verifier,
                                                  TDataDirectory& database) {
  // This runs at the preparation and again at the execution, so whatever the earlier run left is
  // cleared first. With IF EXISTS and no such table, StructureChanged stays false and the
  // execution has nothing to do.
  query.FieldDescriptors.clear();
  query.IndexDescriptors.clear();
  query.TextIndexDescriptor.reset();
  query.StructureChanged = false;
  if (query.IfExists && !database.TableExists(TargetName(query), false, false)) return std::nullopt;
  TDataCursor cursor(database);
  cursor.SetTableName(TargetName(query));
  cursor.Open();
  TCursorCloser closer(cursor);
  TDataTable& table = *cursor.Table();
  const TDataHeader& header = table.GetDataHeader();

  // Options not written keep the table's; one written with another value is a change.
  bool changed = query.LastAutoInc != -1;
  // Also writes the table's present value into the query when the option was left out.
  // DefinitionRequest passes the query's values to the restructure as they are, so an option not
  // filled in here would be altered along with the rest.
  const auto option = [&](bool given, auto& value, const auto& current) {
    if (!given)
      value = current;
    else if (!(value == current))
      changed = true;
  };
  // Encryption needs its own test because two values belong together. A different password is a
  // change only when the table is encrypted now; switching encryption on or off is a change by
  // itself.
  const bool encrypted = cursor.GetTableEncrypted();
  if (!query.EncryptionGiven) {
    query.Encrypted = encrypted;
    query.Password = encrypted ? cursor.GetTablePassword() : std::string();
  } else if (query.Encrypted != encrypted || (encrypted && query.Password != cursor.GetTablePassword())) {
    changed = true;
  }
  option(query.LocaleGiven, query.LocaleId, header.LocaleID);
  option(query.IndexPageSizeGiven, query.IndexPageSize, header.IndexPageSize);
  option(query.BlobBlockSizeGiven, query.BlobBlockSize, header.BlobBlockSize);
  option(query.DescriptionGiven, query.Description, header.Description);
  option(query.UserMajorGiven, query.UserMajorVersion, header.UserMajorVersion);
  option(query.UserMinorGiven, query.UserMinorVersion, header.UserMinorVersion);
  std::optional<TTextIndexParams> textParams;
  if (TextParamsGiven(query)) {
    // The parameters not written keep the table's.
    cursor.GetStopWords();
    // Parameters that were written but equal the table's are still returned, yet don't count as a
    // change by themselves.
    textParams = MergedTextParams(query, cursor.TextIndexParams());
    if (!(*textParams == cursor.TextIndexParams())) changed = true;
  }

  // A separate copy of the fields as they were, kept because the column actions edit the query's
  // list in place and the two are compared at the end.
  const std::vector<TFieldDesc> oldFields = TableFields(cursor);
  query.FieldDescriptors = oldFields;
  ApplyColumnActions(query, verifier, database, query.FieldDescriptors);
  const std::vector<TFieldDesc>& fields = query.FieldDescriptors;

  std::vector<TIndexDescriptor> oldIndexes;
  // Slot 0 is the primary key and the secondary indexes follow, so the loop includes
  // SecondaryIndexCount itself: with two secondary indexes it reads slots 0, 1 and 2.
  for (int slot = 0; slot <= cursor.SecondaryIndexCount(); ++slot)
    oldIndexes.push_back(table.GetIndexDesc(slot));
  // An index over a dropped column goes with it; a primary key over one falls back to RecordID.
  query.IndexDescriptors.assign(
      1, KeyFieldsRemain(oldIndexes[0], fields) ? oldIndexes[0] : BuiltInPrimaryIndexDesc());
  for (size_t slot = 1; slot < oldIndexes.size(); ++slot)
    if (KeyFieldsRemain(oldIndexes[slot], fields)) query.IndexDescriptors.push_back(oldIndexes[slot]);

  // Follows whether the table has a primary key of its own as the definitions are applied in turn.
  // A drop clears it, so dropping the key and adding another in one statement works, while adding
  // one over an existing key is refused.
  bool ownPrimary = !cursor.PrimaryKeyIsRecordID();
  for (const auto& index : query.CreateIndexes) {
    if (index->DropIndex) {
      query.IndexDescriptors[0] = BuiltInPrimaryIndexDesc();
      ownPrimary = false;
      continue;
    }
    if (!IsPrimaryDefinition(*index)) {
      // A UNIQUE column option: the secondary index of that name, replaced when it exists.
      TIndexDescriptor desc = IndexFromDefinition(*index, fields, verifier);
      // The search starts behind slot 0 so that the primary key is not a candidate. A match is
      // replaced in its slot, which keeps the other indexes in place and needs no limit check.
      const auto same = std::find_if(
          query.IndexDescriptors.begin() + 1, query.IndexDescriptors.end(),
          [&](const TIndexDescriptor& d) { return SameIndexName(d.GetName(), index->IndexName); });
      if (same != query.IndexDescriptors.end()) {
        *same = desc;
      } else {
        if (int(query.IndexDescriptors.size()) > MaxSecondaryIndexes)
          RaiseLimit(DEZIVA_INDEXLIMIT, query, database);
        query.IndexDescriptors.push_back(desc);
      }
      continue;
    }
    // Only ADD and a column option are refused here. A definition with neither mark is a
    // redefinition and may replace the existing key.
    if ((index->AddIndex || index->FromColumnOption) && ownPrimary)
      verifier.RaiseError(index->Line, index->Column,
                          "Cannot REDEFINE an existing primary index using the ADD keyword");
    query.IndexDescriptors[0] = IndexFromDefinition(*index, fields, verifier);
    ownPrimary = true;
  }

  const TIndexDescriptor oldText = table.GetIndexDesc(FullTextIndexSlot);
  query.TextIndexDescriptor = std::make_unique<TIndexDescriptor>(
      query.TextIndex ? TextIndexFromDefinition(query, fields, verifier) : TextIndexWithout(oldText, fields));
  // Compares the finished descriptors with the table's own, so actions that cancel out or restate
  // what is there don't cause a restructure.
  query.StructureChanged = changed || !SameFields(oldFields, fields) ||
                           !SameIndexes(oldIndexes, query.IndexDescriptors) ||
                           query.TextIndexDescriptor->Bytes != oldText.Bytes;
  return textParams;
}

// ---- execution

// The callbacks of the statement, installed on the cursor where the operation reports.
void InstallProgress(TDataCursor& cursor, const TTableStatementCallbacks& callbacks) {
  if (callbacks.Progress) cursor.SetProgressCallback(callbacks.Progress);
}
void InstallDataLost(TDataCursor& cursor, const TTableStatementCallbacks& callbacks) {
  if (callbacks.DataLost) cursor.SetDataLostCallback(callbacks.DataLost);
}
void InstallStepsAndLog(TDataCursor& cursor, const TTableStatementCallbacks& callbacks) {
  if (callbacks.SteppedProgress) cursor.SetSteppedProgressCallback(callbacks.SteppedProgress);
  if (callbacks.Log) cursor.SetLogCallback(callbacks.Log);
}

// Turns the prepared query into the request that CREATE TABLE and ALTER TABLE share. The index
// list must hold at least the primary key, since the secondary count is its size less one.
TTableCreateRequest DefinitionRequest(const TDataQuery& query) {
  TTableCreateRequest request;
  TTableDefinition& definition = request.Definition;
  definition.LocaleID = query.LocaleId;
  definition.Encrypted = query.Encrypted;
  // A password written without encryption in force is not passed on.
  definition.Password = query.Encrypted ? query.Password : std::string();
  definition.Fields = query.FieldDescriptors;
  definition.SecondaryCount = int(query.IndexDescriptors.size()) - 1;
  for (size_t slot = 0; slot < query.IndexDescriptors.size(); ++slot)
    definition.Indexes[slot] = query.IndexDescriptors[slot];
  if (query.TextIndexDescriptor) definition.Indexes[FullTextIndexSlot] = *query.TextIndexDescriptor;
  // A negative size becomes 0 before the cast. Without the cap, -1 would turn into 4294967295.
  definition.IndexPageSize = uint32_t(std::max<int32_t>(query.IndexPageSize, 0));
  definition.BlobBlockSize = uint32_t(std::max<int32_t>(query.BlobBlockSize, 0));
  request.UserMajorVersion = query.UserMajorVersion;
  request.UserMinorVersion = query.UserMinorVersion;
  request.Description = query.Description;
  request.LastAutoIncValue = query.LastAutoInc;
  return request;
}

// A name that starts with the separator is used as it is; any other is placed under the database's
// directory. An empty name comes back empty, not as the directory's path.
std::string FileNameInDatabase(const std::string& name, const TDataDirectory& database) {
  const std::string path = SlashesToBackslashes(TrimText(name));
  if (path.empty() || path.front() == EngineSeparator) return path;
  return AddTrailingBackslash(database.DirectoryPath()) + path;
}

int32_t ExportOrImport(TDataQuery& query, TDataCursor& cursor, const TTableStatementCallbacks& callbacks,
                       TDataDirectory& database) {
  cursor.Exclusive = query.Exclusive;
  cursor.Open();
  TCursorCloser closer(cursor);
  // Without COLUMNS every field goes, in field order; the list is the statement's only meanwhile.
  const bool temporaryColumns = !query.ColumnNames || query.ColumnNames->empty();
  // Empties the filled-in list when the scope ends, also when an error ends it. Otherwise a second
  // run would take those names for a COLUMNS list, even if the table's columns had changed
  // meanwhile. A list the statement did write is left alone.
  struct TColumnsReset {
    TDataQuery& Query;
    bool Active;
    ~TColumnsReset() {
      if (Active && Query.ColumnNames) Query.ColumnNames->clear();
    }
  } reset{query, temporaryColumns};
  if (temporaryColumns) {
    if (!query.ColumnNames) query.ColumnNames = std::make_unique<std::vector<std::string>>();
    for (int32_t i = 1; i <= cursor.FieldCount(); ++i)
      query.ColumnNames->push_back(cursor.FieldDefByNumber(i).Name);
  }
  TDelimitedTextOptions options;
  // The statement's own folder, also for a table of another database (the memory one has none).
  options.FileName = FileNameInDatabase(query.FileName, query.Directory() ? *query.Directory() : database);
  options.Delimiter = query.Delimiter;
  options.Headers = query.WithHeaders;
  options.DecimalSeparator = query.DecimalSeparator;
  options.TimeFormat = query.TimeFormat;
  options.DateFormat = query.DateFormat;
  options.Capacity = int32_t(MaxPassedFields);
  for (const std::string& name : *query.ColumnNames) {
    // Columns beyond the limit are left out without an error, which keeps the list within the
    // Capacity given above.
    if (options.Fields.size() >= MaxPassedFields) break;
    options.Fields.emplace_back(cursor.FieldDefByName(name));
  }
  InstallProgress(cursor, callbacks);
  return query.Kind == TStatementKind::ExportTable ? cursor.ExportTable(options)
                                                   : cursor.ImportTable(options);
}

void DropIndex(TDataQuery& query, TDataCursor& cursor) {
  // Set before Open, as in the other operations here, so that the table is opened with it.
  cursor.Exclusive = true;
  cursor.Open();
  TCursorCloser closer(cursor);
  if (SameNameNoCase(TrimText(query.IndexName), "PRIMARY")) {
    // A table keyed by RecordID counts as having no primary index of its own, so IF EXISTS ends
    // quietly there. Without IF EXISTS the index in slot 0 is passed to DeleteIndex by its name.
    if (query.IfExists && cursor.PrimaryKeyIsRecordID()) return;
    cursor.DeleteIndex(cursor.Table()->GetIndexDesc(0).GetName());
    return;
  }
  // The cursor takes a blank name for the primary index, which only PRIMARY may drop.
  if (TrimText(query.IndexName).empty()) {
    if (query.IfExists) return;
    TErrorNames names = cursor.ErrorNames();
    names.IndexName = query.IndexName;
    RaiseEngineError(DEZIVA_INVALIDINDEXNAME, names);
  }
  if (query.IfExists && !cursor.IndexExists(query.IndexName)) return;
  cursor.DeleteIndex(query.IndexName);
}

// Turns a stopped restructure into an error. For a key violation `context` is the index name and
// the engine's own error is raised; for other causes it goes into the message as whatever was
// about to lose data, or is left out when empty.
[[noreturn]] void RaiseStoppedAlter(const TDataQuery& query, TDataDirectory& database, TDataLossCause cause,
                                    const std::string& context) {
  if (cause == dlKeyViolation) {
    TErrorNames names;
    names.DatabaseName = database.GetDisplayName();
    names.TableName = TargetName(query);
    names.IndexName = context;
    RaiseEngineError(DEZIVA_KEYVIOL, names);
  }
  query.RaiseExecutionError(context.empty()
                                ? "ALTER TABLE stopped before data was lost; the table is unchanged"
                                : "ALTER TABLE stopped before data of " + context +
                                      " was lost; the table is unchanged");
}

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool IsTableStatementKind(TStatementKind kind) {
  // Relies on the order of the enumeration: each kind declared from CreateTable to DropIndex
  // counts as a table statement. A kind added in that range also needs a case in
  // ExecuteTableStatement, or it ends in the internal error there.
  return kind >= TStatementKind::CreateTable && kind <= TStatementKind::DropIndex;
}

// Only CREATE TABLE, CREATE INDEX and ALTER TABLE need descriptors; other kinds leave here with
// the lists emptied. The result of PrepareAlterTable is dropped on purpose, because the execution
// calls it again.
void PrepareTableStatement(TDataQuery& query, TDataDirectory& database, TExpressionVerifier& verifier) {
  query.FieldDescriptors.clear();
  query.IndexDescriptors.clear();
  query.TextIndexDescriptor.reset();
  switch (query.Kind) {
    case TStatementKind::CreateTable:
      PrepareCreateTable(query, verifier, database);
      break;
    case TStatementKind::CreateIndex:
      PrepareCreateIndex(query, verifier, database);
      break;
    case TStatementKind::AlterTable:
      PrepareAlterTable(query, verifier, database);
      break;
    default:
      break;
  }
}

// Runs the statement on a cursor of its own and returns a count: the records removed by EMPTY
// TABLE, what the cursor reports for optimize, export and import, and 0 otherwise. The first
// switch takes the kinds that handle existence in their own way; for the rest, IF EXISTS on a
// missing table returns 0 before the second switch.
int32_t ExecuteTableStatement(TDataQuery& query, TDataDirectory& database,
                              const TTableStatementCallbacks& callbacks) {
  TDataCursor cursor(database);
  cursor.SetTableName(TargetName(query));
  cursor.Exclusive = true;
  const bool missing = query.IfExists && !database.TableExists(TargetName(query), false, false);
  switch (query.Kind) {
    case TStatementKind::CreateTable: {
      if (query.IfNotExists && database.TableExists(TargetName(query), false, false)) return 0;
      TTableCreateRequest request = DefinitionRequest(query);
      if (TextParamsGiven(query)) {
        request.HasTextParams = true;
        request.TextParams = MergedTextParams(query, DefaultTextIndexParams());
      }
      cursor.CreateTable(request);
      // The new table's counter starts at 0; the restructure sets it in place.
      if (query.LastAutoInc != -1) {
        request.LastAutoIncValue = query.LastAutoInc;
        cursor.AlterTable(request, true);
      }
      return 0;
    }
    case TStatementKind::CreateIndex: {
      // The first opening is shared and serves only to check the name and build the descriptor.
      // The inner scope closes it, also on the early return, before the exclusive opening that
      // adds the index.
      cursor.Exclusive = false;
      cursor.Open();
      {
        TCursorCloser closer(cursor);
        if (query.IfNotExists && cursor.IndexExists(query.IndexName)) return 0;
        // The fields are found again: the table may have changed since the preparation.
        BuildCreateIndex(query, query.Statement.Verifier(), cursor);
      }
      cursor.Exclusive = true;
      cursor.Open();
      TCursorCloser closer(cursor);
      InstallProgress(cursor, callbacks);
      InstallDataLost(cursor, callbacks);
      cursor.AddSecondaryIndex(query.IndexDescriptors.back(), false);
      return 0;
    }
    case TStatementKind::AlterTable: {
      if (missing) return 0;
      // Built again over the table as it is now, so that a change made since the preparation is
      // not undone by descriptors read before it.
      const std::optional<TTextIndexParams> textParams =
          PrepareAlterTable(query, query.Statement.Verifier(), database);
      // Nothing differs from the table as it is, so the restructure is skipped. This also covers a
      // table that vanished under IF EXISTS after the check above.
      if (!query.StructureChanged) return 0;
      TTableCreateRequest request = DefinitionRequest(query);
      if (textParams) {
        request.HasTextParams = true;
        request.TextParams = *textParams;
      }
      InstallProgress(cursor, callbacks);
      // A restructure that stops for a loss leaves the table as it was and says nothing; the
      // statement must not then report success.
      std::optional<std::pair<TDataLossCause, std::string>> stopped;
      // Stands in front of the caller's callback to note whether the work was stopped. With no
      // callback, losses from deleting or converting a field go ahead, since the statement asked
      // for those changes, and any other cause stops the work.
      cursor.SetDataLostCallback(
          [&](TDataLossCause cause, const std::string& context, bool& stopAsking, bool& continueWork) {
            if (callbacks.DataLost)
              callbacks.DataLost(cause, context, stopAsking, continueWork);
            else
              continueWork = cause == dlFieldDeletion || cause == dlFieldConversion;
            // Recorded after the callback has decided. A stop answered together with stopAsking is
            // not recorded, so it raises no error here.
            if (!continueWork && !stopAsking) stopped.emplace(cause, context);
          });
      cursor.AlterTable(request, query.NoBackup);
      // Raised only once AlterTable has returned, outside the callback, so the cursor can finish
      // its own stop first.
      if (stopped) RaiseStoppedAlter(query, database, stopped->first, stopped->second);
      return 0;
    }
    default:
      break;
  }
  if (missing) return 0;
  switch (query.Kind) {
    case TStatementKind::EmptyTable: {
      cursor.Open();
      TCursorCloser closer(cursor);
      // The count is read before the table is emptied, since it is the statement's result.
      const int32_t count = cursor.GetRecordCount();
      cursor.EmptyTable();
      return count;
    }
    case TStatementKind::OptimizeTable:
      InstallProgress(cursor, callbacks);
      return cursor.OptimizeTable(query.IndexName, query.NoBackup);
    case TStatementKind::ExportTable:
    case TStatementKind::ImportTable:
      return ExportOrImport(query, cursor, callbacks, database);
    case TStatementKind::VerifyTable:
    case TStatementKind::RepairTable:
      InstallStepsAndLog(cursor, callbacks);
      // Verify and repair are one call; the first argument is true for VERIFY.
      cursor.RepairTable(query.Kind == TStatementKind::VerifyTable, false, true, true,
                         query.ForceIndexRebuild);
      return 0;
    case TStatementKind::UpgradeTable:
      InstallStepsAndLog(cursor, callbacks);
      cursor.UpgradeTable();
      return 0;
    case TStatementKind::DropTable:
      cursor.DeleteTable();
      return 0;
    case TStatementKind::RenameTable:
      cursor.RenameTable(query.NewTableName);
      return 0;
    case TStatementKind::DropIndex:
      DropIndex(query, cursor);
      return 0;
    default:
      break;
  }
  // Only the kinds above reach here (IsTableStatementKind); anything else is our own mistake.
  query.RaiseExecutionError("Internal error: statement kind " + std::to_string(static_cast<int>(query.Kind)) +
                            " is not a table statement");
}

// Lends the source cursor the statement's progress callback for the length of the copy. The old
// callback is saved before it is replaced and put back on leaving, also when the copy fails. An
// empty callback is installed too, so the result's own one is not called for this work.
void CopyResultTable(TDataCursor& source, const std::string& targetDatabase, const std::string& newName,
                     bool copyIndexes, const TTableStatementCallbacks& callbacks) {
  // A live result's cursor keeps serving the result afterwards, with its own callback.
  struct TRestore {
    TDataCursor& Cursor;
    TProgressCallback Saved;
    ~TRestore() { Cursor.SetProgressCallback(std::move(Saved)); }
  } restore{source, source.ProgressCallback()};
  source.SetProgressCallback(callbacks.Progress);
  source.CopyTable(targetDatabase, newName, copyIndexes);
}

// Returns a copy of the statement with the password literals replaced. It is a small scanner over
// words, literals and comments, not a parser, so it also handles text that isn't a valid
// statement.
std::string MaskStatementPasswords(std::string_view text) {
  std::string out(text);
  // The last two words outside literals and comments; a literal after ENCRYPTED WITH is masked.
  std::string previous, last;
  size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '\'' || c == '"') {
      size_t end = i + 1;
      while (end < out.size()) {
        if (out[end] == c) {
          // A doubled quote is part of the literal, so both characters are skipped. In 'a''b' the
          // end is the last quote, and all four characters between the outer quotes are masked.
          if (end + 1 < out.size() && out[end + 1] == c) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      if (SameNameNoCase(previous, "ENCRYPTED") && SameNameNoCase(last, "WITH")) {
        // An unclosed literal runs to the end of the text and is masked up to there.
        const size_t close = std::min(end, out.size());
        out.replace(i + 1, close - i - 1, "********");
        // The replacement has a fixed length of 8, so `end` is moved to where the closing quote
        // now stands. If the opening quote is at 15, the mask fills 16 to 23 and the closing quote
        // is at 24.
        end = i + 1 + 8;
      }
      previous.clear();
      // The literal takes the place of the last word, so a second literal right after it is not
      // taken for a password.
      last = "'";
      i = end + 1;
      continue;
    }
    if (c == '-' && i + 1 < out.size() && out[i + 1] == '-') {
      while (i < out.size() && out[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      const size_t end = out.find("*/", i + 2);
      i = end == std::string::npos ? out.size() : end + 2;
      continue;
    }
    if (IsWordChar(c)) {
      size_t end = i;
      while (end < out.size() && IsWordChar(out[end])) ++end;
      previous = std::move(last);
      last = out.substr(i, end - i);
      i = end;
      continue;
    }
    // Other characters count as words of their own, so a comma or bracket between ENCRYPTED and
    // WITH, or between WITH and the literal, breaks the match. White space doesn't.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      previous = std::move(last);
      last = std::string(1, c);
    }
    ++i;
  }
  return out;
}

}  // namespace deziva
