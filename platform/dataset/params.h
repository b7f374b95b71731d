#pragma once
// Parameters: named, typed values handed to a statement or a provider.
//
// A new parameter has type ftUnknown, an unassigned value and Bound false. Writing Value binds it
// (an unassigned value unbinds it) and, while the type is ftUnknown, takes the type from the
// value's kind (FieldTypeOfVariant); the typed setters set their type first. Typed getters give
// 0, false or "" for a null parameter. Writing DataType clears the value. Names compare without
// case. Not thread-safe.

#include <string>

#include "platform/dataset/collection.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/variant.h"

namespace tvds {

class TField;

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// The field type a value of that kind stands for: small integers and bytes ftSmallint, integers
// and long words ftInteger, floats ftFloat, currency ftBCD, dates ftDateTime, texts ftString,
// booleans ftBoolean, words ftWord, 64-bit integers ftLargeint, bytes ftBytes; ftUnknown else.
TFieldType FieldTypeOfVariant(TVarType type);

class TParam : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType type);
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType type) { FParamType = type; }
  bool Bound() const { return FBound; }
  void SetBound(bool bound) { FBound = bound; }
  bool IsNull() const { return FValue.IsNullOrEmpty(); }
  void Clear() { FValue = TVariant(); }

  const TVariant& Value() const { return FValue; }
  void SetValue(const TVariant& value);

  bool AsBoolean() const { return IsNull() ? false : FValue.AsBoolean(); }
  void SetAsBoolean(bool v) { SetTyped(TFieldType::ftBoolean, TVariant(v)); }
  int32_t AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }
  void SetAsInteger(int32_t v) { SetTyped(TFieldType::ftInteger, TVariant(v)); }
  int64_t AsLargeInt() const { return IsNull() ? 0 : FValue.AsInt64(); }
  void SetAsLargeInt(int64_t v) { SetTyped(TFieldType::ftLargeint, TVariant(v)); }
  double AsFloat() const { return IsNull() ? 0 : FValue.AsFloat(); }
  void SetAsFloat(double v) { SetTyped(TFieldType::ftFloat, TVariant(v)); }
  int64_t AsCurrency() const { return IsNull() ? 0 : FValue.AsCurrency(); }
  void SetAsCurrency(int64_t v) { SetTyped(TFieldType::ftCurrency, TVariant::FromCurrency(v)); }
  TDateTime AsDateTime() const { return IsNull() ? 0 : FValue.AsDateTime(); }
  void SetAsDateTime(TDateTime v) { SetTyped(TFieldType::ftDateTime, TVariant::FromDate(v)); }
  void SetAsDate(TDateTime v) { SetTyped(TFieldType::ftDate, TVariant::FromDate(v)); }
  std::string AsString() const { return IsNull() ? "" : FValue.AsString(); }
  void SetAsString(const std::string& v) { SetTyped(TFieldType::ftString, TVariant(v)); }
  void SetAsMemo(const std::string& v) { SetTyped(TFieldType::ftMemo, TVariant(v)); }
  void SetAsBlob(const std::string& v) { SetTyped(TFieldType::ftBlob, TVariant(v)); }

  // From another parameter: type, value, bound, name and kind; from a field: its type, value
  // and name, bound.
  void Assign(const TPersistent& source) override;
  void AssignField(const TField& field);
  std::string DisplayName() const override { return FName; }
  std::string ClassName() const override { return "TParam"; }

 private:
  void SetTyped(TFieldType type, const TVariant& value) {
    FDataType = type;
    SetValue(value);
  }
  std::string FName;
  TFieldType FDataType = TFieldType::ftUnknown;
  TParamType FParamType = TParamType::ptUnknown;
  TVariant FValue;
  bool FBound = false;
};

class TParams : public TCollection {
 public:
  explicit TParams(TComponent* owner = nullptr) : FOwner(owner) {}
  TParam* Items(int index) const { return static_cast<TParam*>(Item(index)); }
  TParam* CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  // The first parameter of that name (without case), or nullptr.
  TParam* FindParam(const std::string& name) const;
  // The same, or "Parameter '%s' not found" with the owner as component.
  TParam* ParamByName(const std::string& name) const;
  // Each parameter of source is copied into the one of the same name here, when there is one.
  void AssignValues(const TParams& source);
  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TParams"; }

 protected:
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TParam>(this); }

 private:
  TComponent* FOwner;
};

}  // namespace tvds
