#pragma once
// Field types, field definitions and index definitions of a dataset.
//
// TFieldType's numbering is part of the interface: code that builds tables passes these numbers
// (1 string, 3 integer, 5 boolean, 6 float, 7 currency, 9 date, 11 date-time, 14 auto-increment,
// 15 BLOB, 16 memo ...). Types after ftLargeint other than ftGuid exist so that they can be
// refused by name.
//
// TFieldDefs describe the stored fields of a dataset in field-number order; TIndexDefs its
// indexes. Both belong to a dataset (TDefCollection) and are brought up to date from the dataset's
// source through Update(). Not thread-safe.

#include <cstdint>
#include <string>

#include "platform/dataset/collection.h"

namespace tvds {

enum class TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
};

std::string FieldTypeName(TFieldType type);
bool IsBlobType(TFieldType type);  // ftBlob .. ftTypedBinary, ftOraBlob, ftOraClob
// The integer, float, currency and BCD types.
bool IsNumberType(TFieldType type);
// Types a record can hold: ftString .. ftBlob family, ftFixedChar, ftWideString, ftLargeint, ftGuid.
bool IsSupportedType(TFieldType type);

// Attribute bits of a field definition.
enum TFieldAttribute : uint8_t { faHiddenCol = 1, faReadonly = 2, faRequired = 4, faFixed = 8 };
using TFieldAttributes = uint8_t;

class TField;

class TFieldDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;

  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int fieldNo) { FFieldNo = fieldNo; }
  TFieldType DataType() const { return FDataType; }
  virtual void SetDataType(TFieldType type);
  int Size() const { return FSize; }
  virtual void SetSize(int size);
  int Precision() const { return FPrecision; }
  void SetPrecision(int precision);
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes attributes);
  bool Required() const { return (FAttributes & faRequired) != 0; }
  void SetRequired(bool required);
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool value);

  // A field of this definition's type for the dataset, owned by owner (the dataset when null).
  TField* CreateField(TComponent* owner);

  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TFieldDef"; }

 private:
  int FFieldNo = 0;
  TFieldType FDataType = TFieldType::ftUnknown;
  int FSize = 0;
  int FPrecision = 0;
  TFieldAttributes FAttributes = 0;
  bool FInternalCalcField = false;
};

class TFieldDefs : public TDefCollection {
 public:
  using TDefCollection::TDefCollection;
  TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(Item(index)); }
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(AddItem()); }
  // Appends a definition; the field number is the definition's position (1 for the first).
  TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  TFieldDef* Find(const std::string& name) const;  // raises "Field '%s' not found"
  TFieldDef* FindDef(const std::string& name) const { return static_cast<TFieldDef*>(FindItem(name)); }
  // Brings the definitions up to date from the dataset (its InitFieldDefs) when they are not.
  virtual void Update();
  // Fills the list from the dataset without marking it changed from outside.
  template <class F>
  void Fill(F&& fill) {
    InternalFill(std::forward<F>(fill));
  }
  std::string ClassName() const override { return "TFieldDefs"; }

 protected:
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TFieldDef>(this); }
};

enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = uint8_t;

class TIndexDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;
  const std::string& Fields() const { return FFields; }
  virtual void SetFields(const std::string& fields);
  const std::string& DescFields() const { return FDescFields; }
  virtual void SetDescFields(const std::string& fields);
  TIndexOptions Options() const { return FOptions; }
  virtual void SetOptions(TIndexOptions options);
  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TIndexDef"; }

 private:
  std::string FFields;
  std::string FDescFields;
  TIndexOptions FOptions = 0;
};

class TIndexDefs : public TDefCollection {
 public:
  using TDefCollection::TDefCollection;
  TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(Item(index)); }
  TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(AddItem()); }
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  TIndexDef* Find(const std::string& name) const;  // raises "Index '%s' not found"
  // The index for the ";"-separated fields (exact list first, then an index that begins with
  // them), skipping descending and expression indexes, and with caseInsensitive indexes without
  // ixCaseInsensitive; nullptr when none.
  virtual TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
  TIndexDef* FindIndexForFields(const std::string& fields);  // raises "No index for fields '%s'"
  // Lets the dataset refresh the definitions (its UpdateIndexDefs).
  virtual void Update();
  template <class F>
  void Fill(F&& fill) {
    InternalFill(std::forward<F>(fill));
  }
  std::string ClassName() const override { return "TIndexDefs"; }

 protected:
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TIndexDef>(this); }
};

}  // namespace tvds
