#pragma once
// TDEZIVAParam(s): the named, typed values that travel with SQL text (the query's parameters, the
// arguments of custom functions), their native buffer forms, their engine form, and the splitter
// that takes one statement at a time out of a multi-statement text.
//
// Sharing: a parameter's value and type live in its ParamRef, the first parameter of the list with
// the same name (compared without case); parameters without a name stand alone. The reference is
// found on first use and forgotten whenever the list changes.
//
// Values: writing Value binds the parameter (an unassigned value unbinds it) and, while the type is
// ftUnknown, takes the type from the value's kind; writing DataType clears the value; the typed
// setters set their type and the value without clearing. Typed getters give 0, false or "" for a
// null parameter; AsString of a Boolean is "True" or "False".
//
// Engine form (WriteEngineParams): one field descriptor and one value per parameter. Values are
// the engine's own (deziva::TParamValue), which hold a BLOB's or a long string's bytes themselves,
// so no address ever sits in a value slot. A string longer than 512 characters goes as a memo
// BLOB; strings other than fixed char lose their trailing blanks and an empty result goes as null.
// A parameter without a usable type raises "Field '%s' is of an unknown type" or "Field '%s' is of
// an unsupported type" before anything is built.
//
// ParseSQL: blanks (codes 0..32) and comments are copied ("--" to the line end; "/*...*/" as
// "/**/"), quoted strings and [names] whole; ":name" (a double-quoted or bracketed name, or a run
// of letters, digits, "_", "!", "$", "@" and characters 128..254) becomes "?" and, when asked, a
// parameter. A ":" followed by no name stays as it is: it is not a marker, so it never shifts the
// parameters after it. A statement ends at ";" (dropped, the blanks and comments after it kept). An
// unterminated string, name or comment is copied to the end for the SQL parser to report.
//
// Not thread-safe. Raises EDatabaseError with the owner as component; conversions raise the
// variant's EConvertError.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/field_desc.h"
#include "platform/dataset/collection.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/params.h"
#include "platform/dataset/variant.h"

namespace deziva {
struct TParamValue;
}  // namespace deziva

namespace tvds {
class TField;
class TStream;
class TStringList;
}  // namespace tvds

namespace dezivadb {

class TDEZIVAParams;

class TDEZIVAParam : public tvds::TCollectionItem {
 public:
  using tvds::TCollectionItem::TCollectionItem;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& name);
  // The parameter whose value this one shares (itself when it is the first of its name).
  TDEZIVAParam& ParamRef() const;

  tvds::TFieldType DataType() const { return ParamRef().FDataType; }
  // Clears the value.
  void SetDataType(tvds::TFieldType type);
  const tvds::TVariant& Value() const { return ParamRef().FValue; }
  void SetValue(const tvds::TVariant& value);
  bool Bound() const { return ParamRef().FBound; }
  void SetBound(bool bound) { ParamRef().FBound = bound; }
  bool IsNull() const { return ParamRef().FNull || ParamRef().FValue.IsNullOrEmpty(); }
  void Clear();
  // Sets the value from a text, keeping DataType.
  void SetText(const std::string& text);

  bool AsBoolean() const;
  void SetAsBoolean(bool v) { SetTyped(tvds::TFieldType::ftBoolean, tvds::TVariant(v)); }
  double AsFloat() const;
  void SetAsFloat(double v) { SetTyped(tvds::TFieldType::ftFloat, tvds::TVariant(v)); }
  int64_t AsCurrency() const;  // ten-thousandths
  void SetAsCurrency(int64_t v) { SetTyped(tvds::TFieldType::ftCurrency, tvds::TVariant::FromCurrency(v)); }
  int64_t AsBCD() const { return AsCurrency(); }
  void SetAsBCD(int64_t v) { SetTyped(tvds::TFieldType::ftBCD, tvds::TVariant::FromCurrency(v)); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t v) { SetTyped(tvds::TFieldType::ftInteger, tvds::TVariant(v)); }
  int32_t AsSmallInt() const { return AsInteger(); }
  void SetAsSmallInt(int16_t v) { SetTyped(tvds::TFieldType::ftSmallint, tvds::TVariant(v)); }
  int32_t AsWord() const { return AsInteger(); }
  void SetAsWord(uint16_t v) { SetTyped(tvds::TFieldType::ftWord, tvds::TVariant(v)); }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t v) { SetTyped(tvds::TFieldType::ftLargeint, tvds::TVariant(v)); }
  std::string AsString() const;
  void SetAsString(const std::string& v) { SetTyped(tvds::TFieldType::ftString, tvds::TVariant(v)); }
  tvds::TDateTime AsDateTime() const;
  tvds::TDateTime AsDate() const { return AsDateTime(); }
  tvds::TDateTime AsTime() const { return AsDateTime(); }
  void SetAsDate(tvds::TDateTime v) { SetTyped(tvds::TFieldType::ftDate, tvds::TVariant::FromDate(v)); }
  void SetAsTime(tvds::TDateTime v) { SetTyped(tvds::TFieldType::ftTime, tvds::TVariant::FromDate(v)); }
  void SetAsDateTime(tvds::TDateTime v) {
    SetTyped(tvds::TFieldType::ftDateTime, tvds::TVariant::FromDate(v));
  }
  std::string AsMemo() const { return AsString(); }
  void SetAsMemo(const std::string& v) { SetTyped(tvds::TFieldType::ftMemo, tvds::TVariant(v)); }
  // The bytes, held as a string.
  std::string AsBlob() const { return AsString(); }
  void SetAsBlob(const std::string& v) { SetTyped(tvds::TFieldType::ftBlob, tvds::TVariant(v)); }

  // The whole stream (from its start) as the value, typed `blobType`.
  void LoadFromStream(tvds::TStream& stream, tvds::TFieldType blobType);
  // Writes AsString at the stream's start.
  void SaveToStream(tvds::TStream& stream) const;

  // From a parameter of either kind: type, value or clear, bound, name. From a field: its type (a
  // fixed-size string ftFixedChar, a memo above 512 characters ftString), value, bound, name.
  void Assign(const tvds::TPersistent& source) override;
  void AssignField(const tvds::TField& field);
  void AssignStrings(const tvds::TStringList& strings);
  void AssignTo(tvds::TParam& target) const;
  void AssignToField(tvds::TField& field) const;

  // ---- native buffer form (see the table in params.cpp)
  int GetDataSize() const;
  // REQUIRES: buffer holds GetDataSize() bytes.
  void GetData(void* buffer) const;
  // `size` bytes of the native form (BLOB types: the bytes up to the first zero).
  void SetData(const void* buffer, int size);

  // ---- engine form
  uint8_t EngineDataType() const;
  uint8_t EngineSubType() const;
  // The value's size in the engine's value block: 8 (length and reference) for a BLOB or a long
  // string, else GetDataSize (raising for a type without a native form).
  int EngineDataSize() const;

  std::string DisplayName() const override { return FName; }
  std::string ClassName() const override { return "TDEZIVAParam"; }

 private:
  friend class TDEZIVAParams;
  void SetTyped(tvds::TFieldType type, const tvds::TVariant& value);
  // A string typed parameter whose text goes to the engine as a memo.
  bool IsLongString() const;
  [[noreturn]] void TypeError(const char* format) const;
  TDEZIVAParams* List() const;

  std::string FName;
  tvds::TFieldType FDataType = tvds::TFieldType::ftUnknown;
  tvds::TVariant FValue;
  bool FNull = true;
  bool FBound = false;
  mutable TDEZIVAParam* FParamRef = nullptr;
};

// The engine form of a parameter list (engine_params.h).
struct TEngineParams;

// Where ParseSQL stands in the text; Position is 1-based.
struct TSqlCursor {
  size_t Position = 1;
  int32_t Line = 1;
  int32_t Column = 1;
};

class TDEZIVAParams : public tvds::TCollection {
 public:
  explicit TDEZIVAParams(tvds::TComponent* owner = nullptr) : FOwner(owner) {}
  tvds::TComponent* Owner() const { return FOwner; }

  // The ParamRef of the item at that index.
  TDEZIVAParam* Items(int index) const;
  TDEZIVAParam* AddParam(const std::string& name = "");
  // The first item of that name (without case), or nullptr.
  TDEZIVAParam* FindParam(const std::string& name) const;
  // The same, or "Parameter '%s' not found".
  TDEZIVAParam* ParamByName(const std::string& name) const;
  // Each parameter of `source` is assigned to the one of the same name here, when there is one.
  void AssignValues(const TDEZIVAParams& source);
  void Assign(const tvds::TPersistent& source) override;
  // Same count and, item by item, the same value kind and value, name (exact), type, null and
  // bound state.
  bool IsEqual(const TDEZIVAParams& other) const;
  // Replaces the list by the one held in an old stored "Data" property: a 4-byte count, then per
  // parameter the name (4-byte length and bytes), one byte DataType and, unless ftUnknown, the
  // value (4-byte size and its native form), a null byte and a bound byte. A damaged stream raises
  // and leaves the list as it was.
  void ReadBinaryData(tvds::TStream& stream);

  // The engine form of every parameter, in order (field numbers from 1, names cut to 60).
  TEngineParams WriteEngineParams() const;
  // Replaces the list by parameters named and typed after the descriptors, with the values given.
  void ReadEngineParams(const std::vector<deziva::TFieldDesc>& descriptors,
                        const std::vector<deziva::TParamValue>& values);

  // Takes the statement that starts at `at` out of `sql` into `statement` (markers as "?"); with
  // createParams the list is cleared first and gets one parameter per marker. On return `at` is
  // after what was consumed (line and column there), and statementLine/statementColumn say where
  // the statement's text began.
  void ParseSQL(const std::string& sql, TSqlCursor& at, bool createParams, std::string& statement,
                int32_t& statementLine, int32_t& statementColumn);

  std::string ClassName() const override { return "TDEZIVAParams"; }

 protected:
  std::unique_ptr<tvds::TCollectionItem> CreateItem() override {
    return std::make_unique<TDEZIVAParam>(this);
  }
  // Any change of the list forgets the shared references.
  void Update(tvds::TCollectionItem* item) override;

 private:
  tvds::TComponent* FOwner;
};

}  // namespace dezivadb
