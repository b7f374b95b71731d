/*
 * Moves field values between a dataset's record bytes and variants, and gives them as text or
 * plain types. A read goes from Value through GetData to the dataset, then through NativeToValue;
 * a write goes from SetValue through ValueToNative to SetData. BLOB values take neither path and
 * pass through the dataset's streams. The typed getters and the text methods build on Value, and
 * the BCD pair at the end serves both conversions. While a validation handler runs, reads come
 * from the pending bytes instead of the record. The layouts in both conversions must agree with
 * DataSize.
 */
#include "platform/dataset/fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/formats.h"
#include "platform/dataset/text.h"

namespace tvds {

namespace {

// The bytes of text a string field holds: the engine gives a wide string twice its size in
// characters.
int TextRoom(TFieldType t, int size) {
  // The terminating zero is not counted; callers add 1. A wide string of size 20 has room for 40
  // bytes.
  return t == TFieldType::ftWideString ? 2 * size : size;
}

bool IsStringKind(TFieldType t) {
  return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftWideString ||
         t == TFieldType::ftGuid;
}

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void Store(std::vector<uint8_t>& out, T v) {
  out.resize(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
}

}  // namespace

// Splits a field name into words at separators and at changes of case or digits, then joins them
// with single blanks: "VATRate" gives "VAT Rate", "PartId2" gives "Part ID 2" and "unit_price"
// gives "unit price".
std::string FieldNameInWords(const std::string& name) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<std::string> words(1);
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_' || c == ' ') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    if (!words.back().empty()) {
      const char before = name[i - 1];
      const bool next = i + 1 < name.size() && lower(name[i + 1]);
      // In a run of capitals the last one starts the next word when a small letter follows, so the
      // R of "VATRate" begins "Rate".
      const bool split = (upper(c) && (lower(before) || digit(before))) ||
                         (upper(c) && upper(before) && next) || (digit(c) && !digit(before)) ||
                         (!digit(c) && digit(before));
      if (split) words.emplace_back();
    }
    words.back() += c;
  }
  std::string text;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    if (!text.empty()) text += ' ';
    text += word == "Id" ? "ID" : word;
  }
  return text;
}

TField::TField(TComponent* owner, TFieldType type, int size)
    : TComponent(owner), FDataType(type), FSize(size) {
  if (type == TFieldType::ftFixedChar) FFixedChar = true;
  // A size of 0 takes a default: 38 for ftGuid, 20 for the other string types. The size counts
  // text without the terminator, so a default ftString takes 21 bytes in DataSize.
  if (type == TFieldType::ftGuid && size == 0) FSize = 38;
  if (IsStringKind(type) && FSize == 0 && type != TFieldType::ftGuid) FSize = 20;
}

TField::~TField() {
  MarkDestroying();
  if (FLookupDataSet) RemoveFreeNotification(FLookupDataSet);
  // Without this the dataset would keep a pointer to the freed field.
  if (FDataSet) FDataSet->RemoveField(this);
}

std::string TField::ClassName() const {
  switch (FDataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
      return "TStringField";
    case TFieldType::ftWideString:
      return "TWideStringField";
    case TFieldType::ftGuid:
      return "TGuidField";
    case TFieldType::ftSmallint:
      return "TSmallintField";
    case TFieldType::ftInteger:
      return "TIntegerField";
    case TFieldType::ftWord:
      return "TWordField";
    case TFieldType::ftAutoInc:
      return "TAutoIncField";
    case TFieldType::ftLargeint:
      return "TLargeintField";
    case TFieldType::ftBoolean:
      return "TBooleanField";
    case TFieldType::ftFloat:
      return "TFloatField";
    case TFieldType::ftCurrency:
      return "TCurrencyField";
    case TFieldType::ftBCD:
      return "TBCDField";
    case TFieldType::ftDate:
      return "TDateField";
    case TFieldType::ftTime:
      return "TTimeField";
    case TFieldType::ftDateTime:
      return "TDateTimeField";
    case TFieldType::ftBytes:
      return "TBytesField";
    case TFieldType::ftVarBytes:
      return "TVarBytesField";
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
      return "TMemoField";
    case TFieldType::ftGraphic:
      return "TGraphicField";
    default:
      return IsBlobType(FDataType) ? "TBlobField" : "TField";
  }
}

void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  // Both datasets are checked before either field list changes, so a check that raises leaves the
  // field where it was.
  if (FDataSet) FDataSet->CheckInactive();
  if (dataSet) dataSet->CheckInactive();
  if (FDataSet) FDataSet->RemoveField(this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->AddField(this);
}

void TField::SetFieldName(const std::string& name) {
  if (FDataSet) FDataSet->CheckInactive();
  FFieldName = name;
}

void TField::SetSize(int size) {
  if (FDataSet) FDataSet->CheckInactive();
  FSize = size;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (FDataSet) FDataSet->CheckInactive();
  FFieldKind = kind;
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
  if (dataSet == FLookupDataSet) return;
  // The notification moves with the pointer, so the field hears when the lookup dataset is freed
  // and Notification can clear it.
  if (FLookupDataSet) RemoveFreeNotification(FLookupDataSet);
  FLookupDataSet = dataSet;
  if (dataSet) FreeNotification(dataSet);
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == FLookupDataSet) FLookupDataSet = nullptr;
}

// Bytes of a value whose size follows from its type alone; 0 sends DataSize on to the types that
// depend on FSize. The numbers must match the types used in NativeToValue and ValueToNative: a
// boolean is an int16_t, a date an int32_t day number, a date-time a double.
int FixedDataSize(TFieldType type) {
  switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean:
      return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
      return 4;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDateTime:
    case TFieldType::ftLargeint:
      return 8;
    case TFieldType::ftBCD:
      return BcdSize;
    default:
      return 0;
  }
}

int TField::DataSize() const {
  if (const int size = FixedDataSize(FDataType); size > 0) return size;
  switch (FDataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      return TextRoom(FDataType, FSize) + 1;
    case TFieldType::ftBytes:
      return FSize;
    case TFieldType::ftVarBytes:
      return FSize + 2;
    default:
      return 0;
  }
}

bool TField::GetData(void* buffer) const {
  // During Validate the answer comes from the pending bytes, so a handler that reads the field
  // sees the new value. A null FValidateBuffer means the new value is null; a null buffer only
  // asks whether there is a value. A buffer that is given must hold DataSize() bytes.
  if (FValidating) {
    if (buffer && FValidateBuffer) std::memcpy(buffer, FValidateBuffer, static_cast<size_t>(DataSize()));
    return FValidateBuffer != nullptr;
  }
  if (!FDataSet) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  return FDataSet->GetFieldData(const_cast<TField&>(*this), buffer);
}

void TField::SetData(const void* buffer) {
  if (!FDataSet) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  FDataSet->SetFieldData(*this, buffer);
}

// Runs OnValidate with the proposed bytes in place; a handler refuses by raising, which passes on
// to the caller. Both exits reset the flag and pointer, since later reads would otherwise use a
// buffer the caller may have released. Without a handler nothing is checked.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  FValidating = true;
  FValidateBuffer = buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    FValidating = false;
    FValidateBuffer = nullptr;
    throw;
  }
  FValidating = false;
  FValidateBuffer = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

bool TField::IsNull() const {
  // An empty BLOB counts as null, and so does a BLOB field without a dataset; other fields without
  // one raise in GetData.
  if (IsBlob()) {
    if (!FDataSet) return true;
    auto stream = FDataSet->CreateBlobStream(const_cast<TField&>(*this), TBlobStreamMode::bmRead);
    return !stream || stream->Size() == 0;
  }
  return !GetData(nullptr);
}

TVariant TField::NativeToValue(const uint8_t* p) const {
  switch (FDataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid: {
      const char* text = reinterpret_cast<const char*>(p);
      // The length is bounded by the room, so text that fills the field needs no terminator.
      return TVariant(std::string(text, strnlen(text, static_cast<size_t>(TextRoom(FDataType, FSize)))));
    }
    case TFieldType::ftSmallint:
      return TVariant(Load<int16_t>(p));
    case TFieldType::ftWord:
      return TVariant(Load<uint16_t>(p));
    case TFieldType::ftBoolean:
      return TVariant(Load<int16_t>(p) != 0);
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return TVariant(Load<int32_t>(p));
    case TFieldType::ftLargeint:
      return TVariant(Load<int64_t>(p));
    case TFieldType::ftFloat:
      return TVariant(Load<double>(p));
    case TFieldType::ftCurrency:
      // Rounded rather than cut, because the product of a binary fraction can fall just below the
      // whole number.
      return TVariant::FromCurrency(std::llround(Load<double>(p) * CurrencyScale));
    case TFieldType::ftBCD: {
      int64_t c = 0;
      BcdToCurrency(p, c);
      return TVariant::FromCurrency(c);
    }
    case TFieldType::ftDate:
      return TVariant::FromDate(DayNumberToDate(Load<int32_t>(p)));
    case TFieldType::ftTime:
      return TVariant::FromDate(MSecsToTime(Load<int32_t>(p)));
    case TFieldType::ftDateTime:
      return TVariant::FromDate(MSecsToDateTime(Load<double>(p)));
    case TFieldType::ftBytes:
      return TVariant(std::vector<uint8_t>(p, p + FSize));
    case TFieldType::ftVarBytes: {
      // A stored length above FSize is held to FSize, so the copy stays inside the field.
      uint16_t n = std::min<uint16_t>(Load<uint16_t>(p), static_cast<uint16_t>(FSize));
      return TVariant(std::vector<uint8_t>(p + 2, p + 2 + n));
    }
    default:
      DatabaseErrorFmt("Field '%s' is of an unsupported type", DisplayName());
  }
}

void TField::RangeError(const std::string& value, const std::string& min, const std::string& max) const {
  DatabaseError(FormatText("%s is not a valid value for field '%s'. The allowed range is %s to %s",
                           {value, DisplayName(), min, max}));
}

void TField::ValueToNative(const TVariant& value, std::vector<uint8_t>& out) const {
  switch (FDataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid: {
      std::string text = value.AsString();
      const int room = TextRoom(FDataType, FSize);
      // Longer text is cut without an error, counted in bytes; the rest of the buffer is zero,
      // which ends the text.
      if (static_cast<int>(text.size()) > room) text.resize(static_cast<size_t>(room));
      out.assign(static_cast<size_t>(room + 1), 0);
      std::memcpy(out.data(), text.data(), text.size());
      return;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: {
      int64_t v = value.AsInt64();
      int64_t lo = FDataType == TFieldType::ftSmallint ? std::numeric_limits<int16_t>::min()
                   : FDataType == TFieldType::ftWord   ? 0
                                                       : std::numeric_limits<int32_t>::min();
      int64_t hi = FDataType == TFieldType::ftSmallint ? std::numeric_limits<int16_t>::max()
                   : FDataType == TFieldType::ftWord   ? std::numeric_limits<uint16_t>::max()
                                                       : std::numeric_limits<int32_t>::max();
      // Tested at 64 bits before narrowing: 70000 for ftWord raises here, where a plain cast would
      // store 4464.
      if (v < lo || v > hi) RangeError(std::to_string(v), std::to_string(lo), std::to_string(hi));
      if (FDataType == TFieldType::ftSmallint) return Store(out, static_cast<int16_t>(v));
      if (FDataType == TFieldType::ftWord) return Store(out, static_cast<uint16_t>(v));
      return Store(out, static_cast<int32_t>(v));
    }
    case TFieldType::ftLargeint:
      return Store(out, value.AsInt64());
    case TFieldType::ftBoolean:
      return Store(out, static_cast<int16_t>(value.AsBoolean() ? 1 : 0));
    case TFieldType::ftFloat:
      return Store(out, value.AsFloat());
    case TFieldType::ftCurrency:
      return Store(out, value.Type() == TVarType::varCurrency
                            ? static_cast<double>(value.AsCurrency()) / CurrencyScale
                            : value.AsFloat());
    case TFieldType::ftBCD:
      out.assign(BcdSize, 0);
      CurrencyToBcd(value.AsCurrency(), out.data());
      return;
    case TFieldType::ftDate:
      return Store(out, DateToDayNumber(value.AsDateTime()));
    case TFieldType::ftTime:
      return Store(out, TimeToMSecs(value.AsDateTime()));
    case TFieldType::ftDateTime:
      return Store(out, DateTimeToMSecs(value.AsDateTime()));
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes: {
      std::vector<uint8_t> bytes = value.AsBytes();
      // Bytes beyond FSize are cut and a shorter value is padded with zeros. For ftVarBytes the
      // length is written after the cut, so it never exceeds FSize.
      if (static_cast<int>(bytes.size()) > FSize) bytes.resize(static_cast<size_t>(FSize));
      size_t head = FDataType == TFieldType::ftVarBytes ? 2 : 0;
      out.assign(static_cast<size_t>(DataSize()), 0);
      if (head) {
        uint16_t n = static_cast<uint16_t>(bytes.size());
        std::memcpy(out.data(), &n, 2);
      }
      std::memcpy(out.data() + head, bytes.data(), bytes.size());
      return;
    }
    default:
      DatabaseErrorFmt("Field '%s' is of an unsupported type", DisplayName());
  }
}

TVariant TField::Value() const {
  if (IsBlob()) {
    // IsNull is also true without a dataset, so FDataSet can be used below.
    if (IsNull()) return TVariant::Null();
    auto stream = FDataSet->CreateBlobStream(const_cast<TField&>(*this), TBlobStreamMode::bmRead);
    stream->SetPosition(0);
    return TVariant(stream->ReadAllText());
  }
  int size = DataSize();
  // Values up to 64 bytes use the stack; an ftString of size 63 still fits with its terminator,
  // size 64 takes the vector.
  uint8_t local[64];
  std::vector<uint8_t> big;
  uint8_t* buffer = local;
  if (size > static_cast<int>(sizeof local)) {
    big.resize(static_cast<size_t>(size));
    buffer = big.data();
  }
  std::memset(buffer, 0, static_cast<size_t>(size));
  if (!GetData(buffer)) return TVariant::Null();
  return NativeToValue(buffer);
}

void TField::SetValue(const TVariant& value) {
  if (IsBlob()) {
    // A write stream empties the value; null is the empty value.
    if (!FDataSet) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
    std::string bytes = value.IsNullOrEmpty() ? std::string() : value.AsString();
    auto stream = FDataSet->CreateBlobStream(*this, TBlobStreamMode::bmWrite);
    stream->WriteText(bytes);
    return;
  }
  if (value.IsNullOrEmpty()) {
    SetData(nullptr);
    return;
  }
  std::vector<uint8_t> native;
  try {
    // Only conversion failures are reworded to name the field; a range error is an EDatabaseError
    // already and passes unchanged. SetData has not run by then, so the record keeps its value.
    ValueToNative(value, native);
  } catch (const EConvertError&) {
    std::string shown = value.Type() == TVarType::varString ? value.AsString() : VarTypeName(value.Type());
    DatabaseError(FormatText("'%s' is not a valid value for field '%s'", {shown, DisplayName()}));
  }
  SetData(native.data());
}

TVariant TField::OldValue() const {
  if (!FDataSet) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  return FDataSet->GetStateFieldValue(TDataSetState::dsOldValue, const_cast<TField&>(*this));
}

TVariant TField::NewValue() const {
  if (!FDataSet) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  return FDataSet->GetStateFieldValue(TDataSetState::dsNewValue, const_cast<TField&>(*this));
}

void TField::SetNewValue(const TVariant& value) {
  if (!FDataSet) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  FDataSet->SetStateFieldValue(TDataSetState::dsNewValue, *this, value);
}

std::string TField::AsString() const {
  TVariant v = Value();
  if (v.IsNull()) return "";
  if (FDataType == TFieldType::ftDate || FDataType == TFieldType::ftDateTime)
    return DateTimeToText(v.AsDateTime());
  if (FDataType == TFieldType::ftTime) return FormatDateTime("hh:nn:ss", v.AsDateTime());
  return v.AsString();
}

void TField::SetAsString(const std::string& value) {
  // Empty text goes to Clear() for number, boolean and date fields instead of to conversion;
  // string and BLOB fields take it as a value.
  if (value.empty() && !IsStringKind(FDataType) && !IsBlob()) {
    Clear();
    return;
  }
  SetValue(TVariant(value));
}

// Null reads as 0 here, as false in AsBoolean and as 30 December 1899 in AsDateTime; callers that
// must tell them apart ask IsNull.
int32_t TField::AsInteger() const {
  TVariant v = Value();
  return v.IsNull() ? 0 : v.AsInteger();
}

int64_t TField::AsLargeInt() const {
  TVariant v = Value();
  return v.IsNull() ? 0 : v.AsInt64();
}

double TField::AsFloat() const {
  TVariant v = Value();
  return v.IsNull() ? 0 : v.AsFloat();
}

int64_t TField::AsCurrency() const {
  TVariant v = Value();
  return v.IsNull() ? 0 : v.AsCurrency();
}

bool TField::AsBoolean() const {
  TVariant v = Value();
  return v.IsNull() ? false : v.AsBoolean();
}

TDateTime TField::AsDateTime() const {
  TVariant v = Value();
  return v.IsNull() ? 0 : v.AsDateTime();
}

// Chooses the text in order: empty for null, the display format for number and date types, the
// short date forms, a label for BLOBs other than memos, then AsString. With displayText false only
// the first and last apply. A display format on other types is ignored.
std::string TField::GetText(bool displayText) const {
  TVariant v = Value();
  if (v.IsNull()) return "";
  if (displayText && !FDisplayFormat.empty()) {
    switch (FDataType) {
      case TFieldType::ftSmallint:
      case TFieldType::ftInteger:
      case TFieldType::ftWord:
      case TFieldType::ftAutoInc:
      case TFieldType::ftLargeint:
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency:
      case TFieldType::ftBCD:
        return FormatFloat(FDisplayFormat, v.AsFloat());
      case TFieldType::ftDate:
      case TFieldType::ftTime:
      case TFieldType::ftDateTime:
        return FormatDateTime(FDisplayFormat, v.AsDateTime());
      default:
        break;
    }
  }
  // Dates show in the program's one short form; the edit text stays the field's own.
  if (displayText && FDataType == TFieldType::ftDate) return ShortDateText(v.AsDateTime());
  if (displayText && FDataType == TFieldType::ftDateTime) return ShortDateTimeText(v.AsDateTime());
  if (IsBlob() && displayText && FDataType != TFieldType::ftMemo && FDataType != TFieldType::ftFmtMemo)
    return "(" + FieldTypeName(FDataType).substr(2) + ")";
  return AsString();
}

std::string TField::DisplayText() const {
  // The handler replaces GetText altogether, for null values too; if it leaves text alone the
  // result is empty.
  if (OnGetText) {
    std::string text;
    OnGetText(const_cast<TField&>(*this), text, true);
    return text;
  }
  return GetText(true);
}

std::string TField::Text() const {
  if (OnGetText) {
    std::string text;
    OnGetText(const_cast<TField&>(*this), text, false);
    return text;
  }
  return GetText(false);
}

void TField::SetText(const std::string& text) {
  // With a handler nothing is stored here; the handler itself must set the value.
  if (OnSetText) {
    OnSetText(*this, text);
    return;
  }
  SetAsString(text);
}

void TField::Assign(const TPersistent& source) {
  if (auto* field = dynamic_cast<const TField*>(&source)) {
    // Only the value is taken over, and it is converted to this field's type; name, size and kind
    // stay.
    SetValue(field->Value());
    return;
  }
  TComponent::Assign(source);
}

TField* CreateFieldOfType(TComponent* owner, TFieldType type, int size) {
  if (!IsSupportedType(type))
    throw EDatabaseError(FormatText("Field type %s is not supported", {FieldTypeName(type)}));
  return OwnedBy<TField>(owner, type, size);
}

// FindField and FieldByNumber return null for a miss, FieldByName raises; with duplicates the
// first in the list wins.
TField* TFields::FindField(const std::string& name) const {
  for (TField* f : FList)
    if (SameText(f->FieldName(), name)) return f;
  return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (!f) throw EDatabaseError(FormatText("Field '%s' not found", {name}));
  return f;
}

TField* TFields::FieldByNumber(int fieldNo) const {
  for (TField* f : FList)
    if (f->FieldNo() == fieldNo) return f;
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(FList.begin(), FList.end(), field);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

// BCD: precision 32, 4 places, most significant digit first in the high half of byte 2.
void CurrencyToBcd(int64_t currency, uint8_t* bcd) {
  std::memset(bcd, 0, BcdSize);
  bool negative = currency < 0;
  // Negated as unsigned, because the most negative int64_t has no positive counterpart.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(currency) : static_cast<uint64_t>(currency);
  bcd[0] = 32;
  bcd[1] = static_cast<uint8_t>(4 | (negative && magnitude ? 0x80 : 0));
  // Digits are filled from the right: 123400, which is 12.34, puts 1 2 3 4 0 0 in digits 26 to 31,
  // so byte 15 is 0x12, byte 16 is 0x34 and byte 17 is 0. Byte 1 is 4, or 0x84 when negative; zero
  // carries no sign.
  for (int digit = 31; digit >= 0 && magnitude; --digit) {
    uint8_t d = static_cast<uint8_t>(magnitude % 10);
    magnitude /= 10;
    uint8_t& b = bcd[2 + digit / 2];
    b = static_cast<uint8_t>(digit % 2 ? (b & 0xF0) | d : (b & 0x0F) | (d << 4));
  }
}

// Reads digits from left to right into an integer and brings it to four places. Returns false with
// currency 0 for a precision above 64, more places than digits, a digit above 9 or a result beyond
// int64_t.
bool BcdToCurrency(const uint8_t* bcd, int64_t& currency) {
  currency = 0;
  int precision = bcd[0];
  int places = bcd[1] & 0x3F;
  if (precision > 64 || places > precision) return false;
  __int128 value = 0;
  for (int digit = 0; digit < precision; ++digit) {
    uint8_t b = bcd[2 + digit / 2];
    uint8_t d = digit % 2 ? (b & 0x0F) : (b >> 4);
    if (d > 9) return false;
    value = value * 10 + d;
    // The limit leaves room in 128 bits for the next digit and for the scaling by up to 10000.
    if (value > static_cast<__int128>(1) << 100) return false;
  }
  // Scale to four places, rounding half away from zero.
  for (int p = places; p < 4; ++p) value *= 10;
  if (places > 4) {
    // The value is at most 2 to the 100th, about 1.27e30, which is under half of 10 to the 31st,
    // so it rounds to 0; building the divisor for many more places would overflow.
    if (places - 4 > 30) {
      value = 0;
    } else {
      __int128 divisor = 1;
      for (int p = 4; p < places; ++p) divisor *= 10;
      // With 6 places 12.345650 is 12345650; adding 50 and dividing by 100 gives 123457, or
      // 12.3457. The sign is applied later, so negative values round the same way.
      value = (value + divisor / 2) / divisor;
    }
  }
  if (value > std::numeric_limits<int64_t>::max()) return false;
  currency = static_cast<int64_t>(value);
  if (bcd[1] & 0x80) currency = -currency;
  return true;
}

}  // namespace tvds
