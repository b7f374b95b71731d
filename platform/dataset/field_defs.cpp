/*
 * Classifies field types and carries the field and index definitions of a dataset. The setters
 * here store the value and report it through Changed(); the Add methods bracket several setters
 * with BeginUpdate and EndUpdate. CreateField turns a definition into a live field, through the
 * dataset when the collection has one. Index lookup by fields refreshes the list from the dataset
 * before it searches, while field definitions are refreshed only when they are not marked updated.
 */
#include "platform/dataset/field_defs.h"

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"

namespace tvds {

std::string FieldTypeName(TFieldType type) {
  // The table must follow the order of TFieldType, as the number is the index; a number past the
  // end gives ftUnknown.
  static const char* const names[] = {
      "ftUnknown",    "ftString",     "ftSmallint", "ftInteger",     "ftWord",      "ftBoolean",
      "ftFloat",      "ftCurrency",   "ftBCD",      "ftDate",        "ftTime",      "ftDateTime",
      "ftBytes",      "ftVarBytes",   "ftAutoInc",  "ftBlob",        "ftMemo",      "ftGraphic",
      "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",    "ftFixedChar",
      "ftWideString", "ftLargeint",   "ftADT",      "ftArray",       "ftReference", "ftDataSet",
      "ftOraBlob",    "ftOraClob",    "ftVariant",  "ftInterface",   "ftIDispatch", "ftGuid",
      "ftTimeStamp"};
  size_t i = static_cast<size_t>(type);
  return i < sizeof names / sizeof names[0] ? names[i] : "ftUnknown";
}

bool IsBlobType(TFieldType type) {
  // The range test relies on the enum order, ftBlob 15 to ftTypedBinary 21; a type inserted
  // between them would count as a BLOB.
  return (type >= TFieldType::ftBlob && type <= TFieldType::ftTypedBinary) || type == TFieldType::ftOraBlob ||
         type == TFieldType::ftOraClob;
}

bool IsNumberType(TFieldType type) {
  switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      return true;
    default:
      return false;
  }
}

bool IsSupportedType(TFieldType type) {
  // ftOraBlob and ftOraClob are BLOB types but are not among the supported ones.
  return (type >= TFieldType::ftString && type <= TFieldType::ftTypedBinary) ||
         type == TFieldType::ftFixedChar || type == TFieldType::ftWideString ||
         type == TFieldType::ftLargeint || type == TFieldType::ftGuid;
}

void TFieldDef::SetDataType(TFieldType type) {
  FDataType = type;
  Changed();
}

void TFieldDef::SetSize(int size) {
  FSize = size;
  Changed();
}

void TFieldDef::SetPrecision(int precision) {
  FPrecision = precision;
  Changed();
}

void TFieldDef::SetAttributes(TFieldAttributes attributes) {
  FAttributes = attributes;
  Changed();
}

void TFieldDef::SetRequired(bool required) {
  // Only the required bit changes: attributes 6 with required false become 2, which keeps
  // faReadonly.
  SetAttributes(required ? (FAttributes | faRequired) : (FAttributes & ~faRequired));
}

void TFieldDef::SetInternalCalcField(bool value) {
  FInternalCalcField = value;
  Changed();
}

TField* TFieldDef::CreateField(TComponent* owner) {
  // The cast is unchecked, so a TFieldDef may sit only in a TFieldDefs. A definition outside a
  // collection makes a field without a dataset.
  auto* defs = static_cast<TFieldDefs*>(Collection());
  TDataSet* dataSet = defs ? defs->DataSet() : nullptr;
  TField* field = nullptr;
  if (dataSet) {
    field = dataSet->CreateFieldForDef(*this, owner ? owner : dataSet);
  } else {
    field = CreateFieldOfType(owner, FDataType, FSize);
  }
  try {
    field->SetFieldName(Name());
    field->SetRequired(Required());
    field->SetReadOnly((FAttributes & faReadonly) != 0);
    if (FDataType == TFieldType::ftBCD) field->SetSize(FSize);
    if (FInternalCalcField) field->SetFieldKind(TFieldKind::fkInternalCalc);
    // Joining comes last, so AddField receives a field whose name, kind and size are set.
    if (dataSet) field->SetDataSet(dataSet);
  } catch (...) {
    // The caller never sees the half-made field, so it is freed here.
    delete field;
    throw;
  }
  return field;
}

void TFieldDef::Assign(const TPersistent& source) {
  if (auto* def = dynamic_cast<const TFieldDef*>(&source)) {
    // The field number is copied as well, so the copy keeps the source's number rather than taking
    // its own position.
    FFieldNo = def->FFieldNo;
    SetName(def->Name());
    FDataType = def->FDataType;
    FSize = def->FSize;
    FPrecision = def->FPrecision;
    FAttributes = def->FAttributes;
    FInternalCalcField = def->FInternalCalcField;
    Changed();
    return;
  }
  TNamedItem::Assign(source);
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  if (name.empty()) DatabaseError("Field name missing", DataSet());
  BeginUpdate();
  TFieldDef* def = nullptr;
  try {
    def = AddFieldDef();
    def->SetName(name);
    // Count() already includes the new item, so the first definition gets 1.
    def->SetFieldNo(Count());
    def->SetDataType(type);
    def->SetSize(size);
    def->SetRequired(required);
  } catch (...) {
    // The unfinished definition is taken out before the update ends, so the list is as it was
    // before the call.
    if (def) Delete(def->Index());
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  TFieldDef* def = FindDef(name);
  if (!def) DatabaseErrorFmt("Field '%s' not found", name, DataSet());
  return def;
}

void TFieldDefs::Update() {
  if (!Updated() && DataSet()) DataSet()->InitFieldDefs();
}

void TIndexDef::SetFields(const std::string& fields) {
  FFields = fields;
  Changed();
}

void TIndexDef::SetDescFields(const std::string& fields) {
  FDescFields = fields;
  Changed();
}

void TIndexDef::SetOptions(TIndexOptions options) {
  FOptions = options;
  Changed();
}

void TIndexDef::Assign(const TPersistent& source) {
  if (auto* def = dynamic_cast<const TIndexDef*>(&source)) {
    SetName(def->Name());
    FFields = def->FFields;
    FDescFields = def->FDescFields;
    FOptions = def->FOptions;
    Changed();
    return;
  }
  TNamedItem::Assign(source);
}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  // Checked before BeginUpdate, so a refused name leaves the list unchanged.
  if (FindItem(name)) DatabaseErrorFmt("Duplicate index name '%s'", name, DataSet());
  BeginUpdate();
  TIndexDef* def = AddIndexDef();
  def->SetName(name);
  def->SetFields(fields);
  def->SetOptions(options);
  EndUpdate();
  return def;
}

TIndexDef* TIndexDefs::Find(const std::string& name) const {
  auto* def = static_cast<TIndexDef*>(FindItem(name));
  if (!def) DatabaseErrorFmt("Index '%s' not found", name, DataSet());
  return def;
}

void TIndexDefs::Update() {
  if (DataSet()) DataSet()->UpdateIndexDefs();
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
  Update();
  // A case-insensitive index also serves a request with caseInsensitive false; only the reverse is
  // refused.
  auto usable = [&](TIndexDef* def) {
    if (def->Options() & (ixDescending | ixExpression)) return false;
    if (caseInsensitive && !(def->Options() & ixCaseInsensitive)) return false;
    return true;
  };
  // Exact matches are tried over the whole list first, so an exact index wins over a longer one
  // that stands earlier.
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* def = Items(i);
    if (usable(def) && SameText(def->Fields(), fields)) return def;
  }
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* def = Items(i);
    const std::string& own = def->Fields();
    if (!usable(def) || own.size() < fields.size() || fields.empty()) continue;
    // The character after the match must end a field name: "NAME" fits "NAME;CITY" but not
    // "NAMES;CITY".
    if (SameText(std::string_view(own).substr(0, fields.size()), fields) &&
        (own.size() == fields.size() || own[fields.size()] == ';'))
      return def;
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(const std::string& fields) {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (!def) DatabaseErrorFmt("No index for fields '%s'", fields, DataSet());
  return def;
}

}  // namespace tvds
