/*
 * Fills parameters and finds them by name. A value enters through SetValue, which takes a missing
 * type from FieldTypeOfVariant, or a whole parameter is copied by Assign from another parameter or
 * a field. The collection finds names by a scan in order, and both ParamByName and AssignValues
 * rest on that scan.
 */
#include "platform/dataset/params.h"

#include "platform/dataset/db_error.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/text.h"

namespace tvds {

TFieldType FieldTypeOfVariant(TVarType type) {
  switch (type) {
    case TVarType::varSmallint:
    case TVarType::varByte:
      return TFieldType::ftSmallint;
    case TVarType::varInteger:
    case TVarType::varLongWord:
      return TFieldType::ftInteger;
    case TVarType::varSingle:
    case TVarType::varDouble:
      return TFieldType::ftFloat;
    case TVarType::varCurrency:
      return TFieldType::ftBCD;
    case TVarType::varDate:
      return TFieldType::ftDateTime;
    case TVarType::varString:
      return TFieldType::ftString;
    case TVarType::varBoolean:
      return TFieldType::ftBoolean;
    case TVarType::varWord:
      return TFieldType::ftWord;
    case TVarType::varInt64:
      return TFieldType::ftLargeint;
    case TVarType::varBytes:
      return TFieldType::ftBytes;
    default:
      return TFieldType::ftUnknown;
  }
}

void TParam::SetDataType(TFieldType type) {
  FDataType = type;
  // The old value is dropped, but the bound flag is left as it was, so a bound parameter then
  // reads as a bound null.
  FValue = TVariant();
}

void TParam::SetValue(const TVariant& value) {
  FValue = value;
  FBound = !value.IsEmpty();
  // Only an unknown type is filled in; a type set earlier stays, whatever kind of value arrives.
  if (FDataType == TFieldType::ftUnknown) FDataType = FieldTypeOfVariant(value.Type());
}

void TParam::Assign(const TPersistent& source) {
  if (auto* other = dynamic_cast<const TParam*>(&source)) {
    FDataType = other->FDataType;
    FValue = other->FValue;
    FBound = other->FBound;
    FName = other->FName;
    FParamType = other->FParamType;
    return;
  }
  if (auto* field = dynamic_cast<const TField*>(&source)) {
    AssignField(*field);
    return;
  }
  TCollectionItem::Assign(source);
}

void TParam::AssignField(const TField& field) {
  FDataType = field.DataType();
  FValue = field.IsNull() ? TVariant() : field.Value();
  // Set even for a null field, so the parameter counts as a bound null; SetValue with an
  // unassigned value would unbind it.
  FBound = true;
  FName = field.FieldName();
}

TParam* TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  auto* param = static_cast<TParam*>(AddItem());
  param->SetName(name);
  param->SetDataType(type);
  param->SetParamType(paramType);
  return param;
}

TParam* TParams::FindParam(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), name)) return Items(i);
  return nullptr;
}

TParam* TParams::ParamByName(const std::string& name) const {
  TParam* param = FindParam(name);
  if (!param) DatabaseErrorFmt("Parameter '%s' not found", name, FOwner);
  return param;
}

void TParams::AssignValues(const TParams& source) {
  // Assign copies the name too, so a match that differs in case takes the source's spelling.
  // Source names with no match here are skipped.
  for (int i = 0; i < source.Count(); ++i)
    if (TParam* mine = FindParam(source.Items(i)->Name())) mine->Assign(*source.Items(i));
}

void TParams::Assign(const TPersistent& source) {
  if (auto* other = dynamic_cast<const TParams*>(&source)) {
    BeginUpdate();
    Clear();
    for (int i = 0; i < other->Count(); ++i) static_cast<TParam*>(AddItem())->Assign(*other->Items(i));
    EndUpdate();
    return;
  }
  TCollection::Assign(source);
}

}  // namespace tvds
