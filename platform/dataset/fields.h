#pragma once
// Fields: the columns of a dataset as objects that read and write the active record.
//
// A field reads and writes through its dataset (GetFieldData/SetFieldData) in the native form of
// its type, the form the record buffers hold:
//   string kinds   Size bytes of text and a zero byte (DataSize = Size + 1); a wide string
//                  holds 2 x Size bytes of text, as the engine stores it
//   smallint, word, boolean (0/1)   16 bits          integer, auto-increment   32 bits
//   date   32-bit day number (see dates.h)           time   32-bit milliseconds since midnight
//   date-time   double milliseconds (dates.h)        float, currency   double
//   largeint   64 bits                               BCD   34-byte BCD record, 4 places
//   bytes   Size bytes                               var-bytes   16-bit length, then Size bytes
// BLOB kinds have no record form: their value goes through the dataset's BLOB stream.
//
// FieldNo > 0 is a stored field; calculated and lookup fields have FieldNo <= 0 and live in the
// calculated-fields part of the buffers, at Offset (a has-a-value byte, then the value). Values
// convert through TVariant; a null field reads as 0, false or "" through the typed getters.
//
// A field belongs to its owner (the dataset for fields it made itself); its dataset only lists
// it. Not thread-safe.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/variant.h"

namespace tvds {

class TDataSet;
class TField;

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

using TFieldNotifyEvent = std::function<void(TField&)>;
using TFieldGetTextEvent = std::function<void(TField&, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField&, const std::string& text)>;

inline constexpr int BcdSize = 34;

// The bytes of a value of a fixed-size kind (numbers, dates, times, booleans, BCD); 0 for the rest.
int FixedDataSize(TFieldType type);

// A field name as words: split before each capital that follows a small letter or digit, before
// the last capital of a run followed by a small letter, between letters and digits and at "_";
// the word "Id" reads "ID" ("ContactAddress" "Contact Address", "IncomeId" "Income ID",
// "CustomNumber1" "Custom Number 1", "DOB" stays).
std::string FieldNameInWords(const std::string& name);

class TField : public TComponent {
 public:
  TField(TComponent* owner, TFieldType type, int size = 0);
  ~TField() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Lists the field in the dataset's fields (and takes it out of the old one's).
  // REQUIRES: neither dataset is open ("Cannot perform this operation on an open dataset").
  void SetDataSet(TDataSet* dataSet);

  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& name);
  TFieldType DataType() const { return FDataType; }
  int Size() const { return FSize; }
  void SetSize(int size);
  // Bytes of the native form (0 for BLOB kinds).
  int DataSize() const;
  int FieldNo() const { return FFieldNo; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const {
    return FFieldKind == TFieldKind::fkCalculated || FFieldKind == TFieldKind::fkLookup;
  }
  bool IsLookup() const { return FFieldKind == TFieldKind::fkLookup; }
  bool IsBlob() const { return IsBlobType(FDataType); }
  // Offset of the field in the calculated-fields part of a buffer.
  int Offset() const { return FOffset; }

  // The label set, else the field name in words (AmountDue: "Amount Due"), never a raw name.
  std::string DisplayLabel() const {
    return FDisplayLabel.empty() ? FieldNameInWords(FFieldName) : FDisplayLabel;
  }
  void SetDisplayLabel(const std::string& label) { FDisplayLabel = label; }
  // The label set, else the field name (as messages name a field).
  std::string DisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  const std::string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::string& format) { FDisplayFormat = format; }
  const std::string& Origin() const { return FOrigin; }
  void SetOrigin(const std::string& origin) { FOrigin = origin; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
  bool Required() const { return FRequired; }
  void SetRequired(bool required) { FRequired = required; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible) { FVisible = visible; }
  // Fixed-length text (CHAR rather than VARCHAR).
  bool FixedChar() const { return FFixedChar; }
  void SetFixedChar(bool fixed) { FFixedChar = fixed; }

  // Lookup fields: the value of LookupResultField in the LookupDataSet record whose
  // LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* dataSet);
  const std::string& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(const std::string& names) { FLookupKeyFields = names; }
  const std::string& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(const std::string& name) { FLookupResultField = name; }
  const std::string& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const std::string& names) { FKeyFields = names; }

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  // Native access. buffer may be null to ask only whether a value is there; SetData(nullptr)
  // makes the field null.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);
  // Runs OnValidate with buffer as the field's value while it runs (a handler reading the field
  // sees the new value); an exception from the handler refuses the value.
  void Validate(const void* buffer);
  // The field's value changed (OnChange).
  void Change();

  bool IsNull() const;
  void Clear() { SetData(nullptr); }
  TVariant Value() const;
  void SetValue(const TVariant& value);
  TVariant AsVariant() const { return Value(); }
  // The value before the current edit began (as the dataset keeps it), and the new value.
  TVariant OldValue() const;
  TVariant NewValue() const;
  void SetNewValue(const TVariant& value);
  void SetAsVariant(const TVariant& value) { SetValue(value); }
  std::string AsString() const;
  void SetAsString(const std::string& value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value) { SetValue(TVariant(value)); }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value) { SetValue(TVariant(value)); }
  double AsFloat() const;
  void SetAsFloat(double value) { SetValue(TVariant(value)); }
  int64_t AsCurrency() const;  // ten-thousandths
  void SetAsCurrency(int64_t value) { SetValue(TVariant::FromCurrency(value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { SetValue(TVariant(value)); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value) { SetValue(TVariant::FromDate(value)); }

  // The text shown (DisplayFormat applied) and the text edited; OnGetText replaces both.
  std::string DisplayText() const;
  std::string Text() const;
  void SetText(const std::string& text);

  // Copies the value of another field.
  void Assign(const TPersistent& source) override;
  std::string ClassName() const override;

  // BLOB fields: something was written to the value during this edit.
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  virtual std::string GetText(bool displayText) const;
  // Native bytes of a value.
  void ValueToNative(const TVariant& value, std::vector<uint8_t>& native) const;
  TVariant NativeToValue(const uint8_t* native) const;
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;
  void CheckValidValue(const TVariant& value) const;

  TDataSet* FDataSet = nullptr;
  std::string FFieldName;
  TFieldType FDataType;
  int FSize;
  int FFieldNo = 0;
  TFieldKind FFieldKind = TFieldKind::fkData;
  int FOffset = 0;
  std::string FDisplayLabel;
  std::string FDisplayFormat;
  std::string FOrigin;
  bool FReadOnly = false;
  bool FRequired = false;
  bool FVisible = true;
  bool FFixedChar = false;
  bool FModified = false;
  TDataSet* FLookupDataSet = nullptr;
  std::string FLookupKeyFields;
  std::string FLookupResultField;
  std::string FKeyFields;
  // While Validate runs: the value under test.
  bool FValidating = false;
  const void* FValidateBuffer = nullptr;
};

// A field of the given type; for the string kinds size is the length.
TField* CreateFieldOfType(TComponent* owner, TFieldType type, int size);

// The fields of a dataset in order (the dataset lists them; their owners free them).
class TFields {
 public:
  int Count() const { return static_cast<int>(FList.size()); }
  TField* operator[](int index) const { return FList.at(index); }
  TField* FindField(const std::string& name) const;
  TField* FieldByName(const std::string& name) const;  // raises "Field '%s' not found"
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* field) const;
  const std::vector<TField*>& List() const { return FList; }

 private:
  friend class TField;
  friend class TDataSet;
  std::vector<TField*> FList;
};

// BCD records of the 34-byte form: precision, sign bit and places, then two digits a byte.
void CurrencyToBcd(int64_t currency, uint8_t* bcd);
bool BcdToCurrency(const uint8_t* bcd, int64_t& currency);

}  // namespace tvds
