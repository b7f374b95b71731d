/*
 * Holds the rules for field and index definitions: default and permitted sizes, how an index's
 * fields, descending fields and options stay consistent, and copying to and from the framework's
 * plain definitions. Values enter through the setters, singly or through the lists' Add, which
 * calls them in a fixed order because some change what others have set. Where such a side effect
 * or check is unwanted, the code calls the framework's base setter directly. Each list refreshes
 * itself through its dataset, and an index search does so before it looks.
 */
#include "dbaccess/definitions.h"

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"

namespace dezivadb {

using tvds::TFieldType;

namespace {
constexpr int MaxStringSize = 512;      // the engine's longest string and byte fields
constexpr int MaxWideStringSize = 256;  // the engine's longest WIDECHAR field
constexpr int MaxBcdDecimals = 4;       // the engine's largest BCD scale
}  // namespace

// Types not listed take 0, which ValidFieldSize accepts for every type. For ftBCD the 4 is a
// number of decimals, not a length.
int DefaultFieldSize(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
      return 20;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      return 16;
    case TFieldType::ftGuid:
      return 38;
    case TFieldType::ftArray:
      return 10;
    case TFieldType::ftBCD:
      return 4;
    default:
      return 0;
  }
}

// For example, -1 is judged as 65535 and refused for a string, while 300 passes for ftString but
// not for ftWideString. ftUnknown accepts every size.
bool ValidFieldSize(TFieldType type, int size) {
  // The size is taken as the 16-bit value the engine stores.
  const int stored = static_cast<uint16_t>(size);
  if (type == TFieldType::ftUnknown || stored == 0) return true;
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftFixedChar:
    case TFieldType::ftGuid:
      return stored >= 1 && stored <= MaxStringSize;
    case TFieldType::ftWideString:
      return stored >= 1 && stored <= MaxWideStringSize;
    case TFieldType::ftBCD:
      return stored <= MaxBcdDecimals;
    // Zero has already returned true above, so the other types arrive here only with a non-zero
    // size.
    default:
      return false;
  }
}

// ---- field definition

void TDEZIVAFieldDef::SetDataType(TFieldType type) {
  // The default replaces whatever size was set before, so callers must set the type first and the
  // size second.
  tvds::TFieldDef::SetDataType(type);
  tvds::TFieldDef::SetSize(DefaultFieldSize(type));
}

void TDEZIVAFieldDef::SetSize(int size) {
  tvds::TFieldDef::SetSize(size);
  if (!ValidFieldSize(DataType(), size)) {
    // A definition outside a collection has no dataset to name in the error, so nullptr is passed
    // instead.
    auto* defs = static_cast<tvds::TDefCollection*>(Collection());
    tvds::DatabaseError("Invalid field size", defs ? defs->DataSet() : nullptr);
  }
}

// The text is stored as given; nothing here compares it with the field's type, minimum or maximum.
// Changed() follows the assignment so that whatever it notifies sees the new value, and the
// setters below keep the same order.
void TDEZIVAFieldDef::SetDefaultValue(const std::string& value) {
  FDefaultValue = value;
  Changed();
}

void TDEZIVAFieldDef::SetMinValue(const std::string& value) {
  FMinValue = value;
  Changed();
}

void TDEZIVAFieldDef::SetMaxValue(const std::string& value) {
  FMaxValue = value;
  Changed();
}

void TDEZIVAFieldDef::SetDescription(const std::string& value) {
  FDescription = value;
  Changed();
}

void TDEZIVAFieldDef::SetCharCase(TFieldCharCase value) {
  FCharCase = value;
  Changed();
}

void TDEZIVAFieldDef::SetCompression(uint8_t value) {
  FCompression = value;
  Changed();
}

void TDEZIVAFieldDef::Assign(const tvds::TPersistent& source) {
  // This class is tested first because its objects are also TFieldDefs and would lose their extra
  // values in the second branch.
  if (auto* own = dynamic_cast<const TDEZIVAFieldDef*>(&source)) {
    tvds::TFieldDef::Assign(source);
    FDefaultValue = own->FDefaultValue;
    FMinValue = own->FMinValue;
    FMaxValue = own->FMaxValue;
    FDescription = own->FDescription;
    FCharCase = own->FCharCase;
    FCompression = own->FCompression;
    Changed();
    return;
  }
  if (auto* def = dynamic_cast<const tvds::TFieldDef*>(&source)) {
    SetFieldNo(def->FieldNo());
    SetName(def->Name());
    // The base setters are named explicitly: this class's SetDataType would put in the default
    // size, and its SetSize would raise on a framework size outside the engine's limits.
    tvds::TFieldDef::SetDataType(def->DataType());
    tvds::TFieldDef::SetSize(def->Size());
    SetAttributes(def->Attributes());
    return;
  }
  tvds::TFieldDef::Assign(source);
}

// The type goes before the size, since a target that takes a default size with its type, as
// TDEZIVAFieldDef does, would overwrite it. Default, minimum, maximum, description, character case
// and compression are not passed on.
void TDEZIVAFieldDef::AssignTo(tvds::TFieldDef& target) const {
  target.SetFieldNo(FieldNo());
  target.SetName(Name());
  target.SetDataType(DataType());
  target.SetSize(Size());
  target.SetPrecision(0);
  target.SetAttributes(Attributes());
  target.SetInternalCalcField(false);
}

// ---- field definitions

TDEZIVAFieldDef* TDEZIVAFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required,
                                       const std::string& defaultValue, const std::string& minValue,
                                       const std::string& maxValue, const std::string& description,
                                       TFieldCharCase charCase, uint8_t compression) {
  return Add(0, name, type, size, required, defaultValue, minValue, maxValue, description, charCase,
             compression);
}

TDEZIVAFieldDef* TDEZIVAFieldDefs::Add(int fieldNo, const std::string& name, TFieldType type, int size,
                                       bool required, const std::string& defaultValue,
                                       const std::string& minValue, const std::string& maxValue,
                                       const std::string& description, TFieldCharCase charCase,
                                       uint8_t compression) {
  if (name.empty()) tvds::DatabaseError("Field name missing", DataSet());
  BeginUpdate();
  TDEZIVAFieldDef* def = nullptr;
  try {
    def = AddFieldDef();
    def->SetFieldNo(fieldNo);
    def->SetName(name);
    // SetDataType resets the size, so SetSize has to follow. Without a size argument an ftString
    // field therefore ends with 0, not the default 20.
    def->SetDataType(type);
    def->SetSize(size);
    def->SetRequired(required);
    def->SetDefaultValue(defaultValue);
    def->SetMinValue(minValue);
    def->SetMaxValue(maxValue);
    def->SetDescription(description);
    def->SetCharCase(charCase);
    def->SetCompression(compression);
  } catch (...) {
    // def is still null when AddFieldDef itself failed. Otherwise the half-filled entry is
    // removed, and EndUpdate runs so that the BeginUpdate above stays paired on this path too.
    if (def) Delete(def->Index());
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TDEZIVAFieldDef* TDEZIVAFieldDefs::Find(const std::string& name) const {
  auto* def = static_cast<TDEZIVAFieldDef*>(FindItem(name));
  if (!def) tvds::DatabaseErrorFmt("Field '%s' not found", name, DataSet());
  return def;
}

void TDEZIVAFieldDefs::Update() {
  if (!DataSet()) return;
  tvds::TFieldDefs& framework = DataSet()->FieldDefs();
  // The Updated flag is handed to the framework list before its update and read back afterwards,
  // so both lists agree on whether they are current.
  framework.SetUpdated(Updated());
  framework.Update();
  SetUpdated(framework.Updated());
}

// ---- index definition

const std::string& TDEZIVAIndexDef::Fields() const {
  // Static because the method returns a reference, which must outlive the call.
  static const std::string empty;
  return (Options() & tvds::ixExpression) ? empty : tvds::TIndexDef::Fields();
}

void TDEZIVAIndexDef::SetFields(const std::string& fields) {
  // Goes to the base setter because this class's SetOptions could copy the old fields into an
  // empty DescFields before the new ones are stored.
  if (Options() & tvds::ixExpression) tvds::TIndexDef::SetOptions(Options() & ~tvds::ixExpression);
  tvds::TIndexDef::SetFields(fields);
}

void TDEZIVAIndexDef::SetDescFields(const std::string& fields) {
  tvds::TIndexDef::SetDescFields(fields);
  // Only a non-empty list touches the options; clearing the descending fields leaves ixDescending
  // as it was.
  if (!fields.empty() && !(Options() & tvds::ixDescending))
    tvds::TIndexDef::SetOptions(Options() | tvds::ixDescending);
}

void TDEZIVAIndexDef::SetOptions(tvds::TIndexOptions options) {
  tvds::TIndexDef::SetOptions(options);
  // With Fields "Name;City" and no descending fields, ixDescending makes DescFields "Name;City" as
  // well. The base Fields is read because this class's version is empty for an expression index.
  if ((options & tvds::ixDescending) && DescFields().empty())
    tvds::TIndexDef::SetDescFields(tvds::TIndexDef::Fields());
}

void TDEZIVAIndexDef::SetCompression(TIndexCompression value) {
  FCompression = value;
  Changed();
}

std::string TDEZIVAIndexDef::DisplayName() const {
  if (Name().empty() && (Options() & tvds::ixPrimary)) return "<Primary>";
  return Name();
}

void TDEZIVAIndexDef::Assign(const tvds::TPersistent& source) {
  if (auto* own = dynamic_cast<const TDEZIVAIndexDef*>(&source)) {
    tvds::TIndexDef::Assign(source);
    FCompression = own->FCompression;
    Changed();
    return;
  }
  if (dynamic_cast<const tvds::TIndexDef*>(&source)) {
    tvds::TIndexDef::Assign(source);
    // A framework definition carries no compression, so a value left from earlier use is reset
    // instead of being kept.
    FCompression = TIndexCompression::icNone;
    Changed();
    return;
  }
  tvds::TIndexDef::Assign(source);
}

// The stored fields are read from the base, since Fields() hides them for an expression index.
// Options go last because a target of this class may change its options when its fields or
// descending fields are set.
void TDEZIVAIndexDef::AssignTo(tvds::TIndexDef& target) const {
  target.SetName(Name());
  target.SetFields(tvds::TIndexDef::Fields());
  target.SetDescFields(DescFields());
  target.SetOptions(Options());
}

// ---- index definitions

TDEZIVAIndexDef* TDEZIVAIndexDefs::Add(const std::string& name, const std::string& fields,
                                       tvds::TIndexOptions options, const std::string& descFields,
                                       TIndexCompression compression) {
  if (FindItem(name)) tvds::DatabaseErrorFmt("Duplicate index name '%s'", name, DataSet());
  BeginUpdate();
  TDEZIVAIndexDef* def = AddIndexDef();
  def->SetName(name);
  def->SetFields(fields);
  def->SetDescFields(descFields);
  // Options follow the fields because SetFields clears ixExpression. The ixDescending that
  // SetDescFields may have added is merged in, so descFields "City" with options 0 still gives a
  // descending index.
  def->SetOptions(options | (def->Options() & tvds::ixDescending));
  def->SetCompression(compression);
  EndUpdate();
  return def;
}

TDEZIVAIndexDef* TDEZIVAIndexDefs::Find(const std::string& name) const {
  auto* def = static_cast<TDEZIVAIndexDef*>(FindItem(name));
  if (!def) tvds::DatabaseErrorFmt("Index '%s' not found", name, DataSet());
  return def;
}

void TDEZIVAIndexDefs::Update() {
  if (DataSet()) DataSet()->UpdateIndexDefs();
}

TDEZIVAIndexDef* TDEZIVAIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
  Update();
  auto usable = [&](const TDEZIVAIndexDef* def) {
    // Refused for the exact and the prefix search alike, so a descending or expression index is
    // never returned.
    if (def->Options() & (tvds::ixDescending | tvds::ixExpression)) return false;
    return !caseInsensitive || (def->Options() & tvds::ixCaseInsensitive);
  };
  for (int i = 0; i < Count(); ++i) {
    TDEZIVAIndexDef* def = Items(i);
    if (usable(def) && tvds::SameText(def->Fields(), fields)) return def;
  }
  if (fields.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    TDEZIVAIndexDef* def = Items(i);
    const std::string& own = def->Fields();
    // The length test also keeps own[fields.size()] below within the string.
    if (!usable(def) || own.size() < fields.size()) continue;
    // The character after the match must end a field name. For "Name;City", an index on
    // "Name;City;Zip" fits because ';' follows, while "Name;CityCode" does not because 'C' does.
    if (tvds::SameText(std::string_view(own).substr(0, fields.size()), fields) &&
        (own.size() == fields.size() || own[fields.size()] == ';'))
      return def;
  }
  return nullptr;
}

TDEZIVAIndexDef* TDEZIVAIndexDefs::FindIndexForFields(const std::string& fields) {
  // Passing false lets indexes with and without ixCaseInsensitive qualify.
  TDEZIVAIndexDef* def = GetIndexForFields(fields, false);
  if (!def) tvds::DatabaseErrorFmt("No index for fields '%s'", fields, DataSet());
  return def;
}

}  // namespace dezivadb
