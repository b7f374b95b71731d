/*
 * Holds query parameters as variants and converts them between three outside forms: native byte
 * buffers, the engine's descriptors with values, and SQL text in which markers become "?".
 * ParseSQL can create one list item per marker, the setters then store type and value in the item
 * that ParamRef picks, and WriteEngineParams reads them back through GetDataSize and GetData.
 * ReadEngineParams and ReadBinaryData go the other way, mostly through SetData. Both GetData and
 * SetData choose the layout from DataType, so the type has to be in place before either is called.
 */
#include "dbaccess/params.h"

#include <cmath>
#include <cstring>

#include "dbaccess/base_dataset.h"
#include "dbaccess/engine_params.h"
#include "engine/storage/field_types.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/string_list.h"
#include "platform/dataset/text.h"

namespace dezivadb {

using tvds::TFieldType;
using tvds::TVariant;

namespace {
constexpr size_t MaxStringParamLength = 512;  // longer texts go to the engine as memos

// ftMemo and ftGuid are left out on purpose of this test: IsLongString builds on it, so neither of
// them is turned into a memo because of its length.
bool IsStringType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftWideString;
}

// The types whose native form is the text and a zero byte.
bool IsTextType(TFieldType type) {
  return IsStringType(type) || type == TFieldType::ftMemo || type == TFieldType::ftGuid;
}

// ftBlob .. ftTypedBinary, which go to the engine as BLOBs.
bool IsBlobParamType(TFieldType type) {
  // A range test, so it depends on the order of the enumerators. Where IsTextType is asked first,
  // as in GetDataSize, a type that passes both tests counts as text and gets its zero byte.
  return type >= TFieldType::ftBlob && type <= TFieldType::ftTypedBinary;
}

// Copies byte by byte, so the buffer needs no particular alignment. The caller must provide
// sizeof(T) bytes of room.
template <class T>
void Put(void* buffer, T value) {
  std::memcpy(buffer, &value, sizeof value);
}

// A buffer shorter than T gives zero instead of a partial read: two bytes offered for an int32_t
// yield 0. Bytes beyond sizeof(T) are ignored.
template <class T>
T Take(const void* buffer, int size) {
  T value{};
  if (size >= static_cast<int>(sizeof value)) std::memcpy(&value, buffer, sizeof value);
  return value;
}
}  // namespace

// ---- parameter

TDEZIVAParams* TDEZIVAParam::List() const {
  // The cast is unchecked, so an item of this class must sit in a TDEZIVAParams. ParamRef and
  // TypeError both cope with a null list.
  return static_cast<TDEZIVAParams*>(Collection());
}

// A new name can change which items share a value, so the list has to be told; its Update then
// drops the cached references.
void TDEZIVAParam::SetName(const std::string& name) {
  FName = name;
  Changed();
}

// Takes the first match in list order: with items A, b, a the third resolves to the first. The
// result is cached even from const getters, hence the mutable field and the const_cast. Without a
// list or a name the parameter refers to itself.
TDEZIVAParam& TDEZIVAParam::ParamRef() const {
  if (!FParamRef) {
    FParamRef = const_cast<TDEZIVAParam*>(this);
    if (TDEZIVAParams* list = List(); list && !FName.empty()) {
      for (int i = 0; i < list->Count(); ++i) {
        auto* item = static_cast<TDEZIVAParam*>(list->Item(i));
        if (tvds::SameText(item->FName, FName)) {
          FParamRef = item;
          break;
        }
      }
    }
  }
  return *FParamRef;
}

// Acts on the shared parameter, so the value of every item with the same name goes too. The bound
// flag stays as it was.
void TDEZIVAParam::SetDataType(TFieldType type) {
  TDEZIVAParam& ref = ParamRef();
  ref.FDataType = type;
  ref.FValue = TVariant();
  ref.FNull = true;
}

void TDEZIVAParam::SetValue(const TVariant& value) {
  TDEZIVAParam& ref = ParamRef();
  ref.FValue = value;
  // The two flags use different tests: an explicit Null variant is bound and null, while an
  // unassigned one is unbound and null.
  ref.FBound = !value.IsEmpty();
  ref.FNull = value.IsNullOrEmpty();
  if (ref.FDataType == TFieldType::ftUnknown) ref.FDataType = tvds::FieldTypeOfVariant(value.Type());
}

void TDEZIVAParam::SetTyped(TFieldType type, const TVariant& value) {
  // The type goes in before the value, otherwise SetValue would derive one from the variant when
  // the type is still ftUnknown.
  ParamRef().FDataType = type;
  SetValue(value);
}

// Drops the value but keeps the type and the bound flag, so callers that need a certain bound
// state set it afterwards.
void TDEZIVAParam::Clear() {
  TDEZIVAParam& ref = ParamRef();
  ref.FValue = TVariant();
  ref.FNull = true;
}

void TDEZIVAParam::SetText(const std::string& text) {
  SetValue(TVariant(text));
}

bool TDEZIVAParam::AsBoolean() const {
  return IsNull() ? false : Value().AsBoolean();
}

double TDEZIVAParam::AsFloat() const {
  return IsNull() ? 0 : Value().AsFloat();
}

int64_t TDEZIVAParam::AsCurrency() const {
  return IsNull() ? 0 : Value().AsCurrency();
}

int32_t TDEZIVAParam::AsInteger() const {
  return IsNull() ? 0 : Value().AsInteger();
}

int64_t TDEZIVAParam::AsLargeInt() const {
  return IsNull() ? 0 : Value().AsInt64();
}

std::string TDEZIVAParam::AsString() const {
  if (IsNull()) return "";
  // Booleans are spelled out here rather than left to the variant's own text conversion, so the
  // buffer and engine forms of a text parameter get the same words.
  if (Value().Type() == tvds::TVarType::varBoolean) return Value().AsBoolean() ? "True" : "False";
  return Value().AsString();
}

tvds::TDateTime TDEZIVAParam::AsDateTime() const {
  return IsNull() ? 0 : Value().AsDateTime();
}

void TDEZIVAParam::Assign(const tvds::TPersistent& source) {
  // Our own parameters and the framework's carry the same settings.
  const auto copy = [this](const auto& other) {
    // The order matters: the type first so that SetValue does not derive one, the bound flag after
    // SetValue because that overwrites it, and the name last because a rename can redirect
    // ParamRef to another item.
    ParamRef().FDataType = other.DataType();
    if (other.IsNull())
      Clear();
    else
      SetValue(other.Value());
    SetBound(other.Bound());
    SetName(other.Name());
  };
  if (auto* other = dynamic_cast<const TDEZIVAParam*>(&source)) return copy(*other);
  if (auto* other = dynamic_cast<const tvds::TParam*>(&source)) return copy(*other);
  if (auto* field = dynamic_cast<const tvds::TField*>(&source)) {
    AssignField(*field);
    return;
  }
  tvds::TCollectionItem::Assign(source);
}

void TDEZIVAParam::AssignField(const tvds::TField& field) {
  TFieldType type = field.DataType();
  if (type == TFieldType::ftString && field.FixedChar()) type = TFieldType::ftFixedChar;
  if (type == TFieldType::ftMemo && field.Size() > static_cast<int>(MaxStringParamLength))
    type = TFieldType::ftString;
  ParamRef().FDataType = type;
  TVariant value = field.Value();
  if (value.IsNullOrEmpty())
    Clear();
  else
    SetValue(value);
  // Needed for null fields as well: Clear leaves the bound flag alone, and a field's null still
  // counts as a supplied value.
  SetBound(true);
  SetName(field.FieldName());
}

void TDEZIVAParam::AssignStrings(const tvds::TStringList& strings) {
  SetAsMemo(strings.Text());
}

void TDEZIVAParam::AssignTo(tvds::TParam& target) const {
  target.SetDataType(DataType());
  if (IsNull())
    target.Clear();
  else
    target.SetValue(Value());
  target.SetBound(Bound());
  target.SetName(Name());
}

void TDEZIVAParam::AssignToField(tvds::TField& field) const {
  // A cleared parameter holds an unassigned variant, so the field is handed an explicit Null
  // instead.
  field.SetValue(IsNull() ? TVariant::Null() : Value());
}

void TDEZIVAParam::LoadFromStream(tvds::TStream& stream, TFieldType blobType) {
  stream.SetPosition(0);
  SetTyped(blobType, TVariant(stream.ReadAllText()));
}

void TDEZIVAParam::SaveToStream(tvds::TStream& stream) const {
  stream.SetPosition(0);
  stream.WriteText(AsString());
}

void TDEZIVAParam::TypeError(const char* format) const {
  TDEZIVAParams* list = List();
  // A parameter outside a list still raises, just without a component to name. The format must
  // have one place for the name.
  tvds::DatabaseErrorFmt(format, FName, list ? list->Owner() : nullptr);
}

// ---- native buffer forms
//   smallint, word, boolean (0/1)  2      integer, auto-increment   4
//   date   4: day number, 1 January 0001 = 1       time   4: milliseconds since midnight
//   float, currency   8: double                    date-time   8: double milliseconds of the days
//   largeint   8                                   BCD   34: precision 32, 4 places
//   bytes   the bytes                              BLOB kinds   the text, no zero byte
//   string kinds and memo   the text and a zero byte

int TDEZIVAParam::GetDataSize() const {
  const TFieldType type = DataType();
  // The extra byte is the terminator: "AB" needs 3 bytes, and a null text parameter needs 1
  // because AsString gives "".
  if (IsTextType(type)) return static_cast<int>(AsString().size()) + 1;
  if (IsBlobParamType(type)) return static_cast<int>(AsString().size());
  if (const int size = tvds::FixedDataSize(type); size > 0) return size;
  switch (type) {
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      // A value that is not a byte array, null included, has size 0.
      return Value().Type() == tvds::TVarType::varBytes ? static_cast<int>(Value().AsBytes().size()) : 0;
    case TFieldType::ftUnknown:
      TypeError("Field '%s' is of an unknown type");
    default:
      TypeError("Field '%s' is of an unsupported type");
  }
}

void TDEZIVAParam::GetData(void* buffer) const {
  const TFieldType type = DataType();
  if (IsTextType(type) || IsBlobParamType(type)) {
    const std::string text = AsString();
    std::memcpy(buffer, text.data(), text.size());
    if (IsTextType(type)) static_cast<char*>(buffer)[text.size()] = '\0';
    return;
  }
  switch (type) {
    case TFieldType::ftSmallint:
      return Put(buffer, static_cast<int16_t>(AsInteger()));
    case TFieldType::ftWord:
      return Put(buffer, static_cast<uint16_t>(AsInteger()));
    case TFieldType::ftBoolean:
      // A Boolean takes two bytes in the buffer, not one, which is also what SetData reads back.
      return Put(buffer, static_cast<int16_t>(AsBoolean() ? 1 : 0));
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return Put(buffer, AsInteger());
    case TFieldType::ftDate:
      return Put(buffer, tvds::DateToDayNumber(AsDateTime()));
    case TFieldType::ftTime:
      // Noon gives 43200000, that is 12 hours of 3600000 milliseconds.
      return Put(buffer, tvds::TimeToMSecs(AsDateTime()));
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      return Put(buffer, AsFloat());
    case TFieldType::ftDateTime:
      return Put(buffer, tvds::DateTimeToMSecs(AsDateTime()));
    case TFieldType::ftLargeint:
      return Put(buffer, AsLargeInt());
    case TFieldType::ftBCD:
      return tvds::CurrencyToBcd(AsCurrency(), static_cast<uint8_t*>(buffer));
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes: {
      const std::vector<uint8_t> bytes = Value().AsBytes();
      // An empty vector may return a null data pointer, which memcpy must not be given even for
      // zero bytes.
      if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
      return;
    }
    default:
      GetDataSize();  // raises for the types without a native form
  }
}

void TDEZIVAParam::SetData(const void* buffer, int size) {
  const TFieldType type = DataType();
  const char* text = static_cast<const char*>(buffer);
  if (IsTextType(type) || IsBlobParamType(type)) {
    // Stops at the first zero byte but never reads past size, so the terminator is optional: the
    // four bytes A, B, 0, C give "AB". A negative size counts as 0.
    SetValue(TVariant(std::string(text, strnlen(text, static_cast<size_t>(std::max(size, 0))))));
    return;
  }
  switch (type) {
    case TFieldType::ftSmallint:
      return SetValue(TVariant(Take<int16_t>(buffer, size)));
    case TFieldType::ftWord:
      return SetValue(TVariant(Take<uint16_t>(buffer, size)));
    case TFieldType::ftBoolean:
      // Any nonzero value reads as true, although GetData writes 1.
      return SetValue(TVariant(Take<int16_t>(buffer, size) != 0));
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return SetValue(TVariant(Take<int32_t>(buffer, size)));
    case TFieldType::ftDate:
      return SetValue(TVariant::FromDate(tvds::DayNumberToDate(Take<int32_t>(buffer, size))));
    case TFieldType::ftTime:
      return SetValue(TVariant::FromDate(tvds::MSecsToTime(Take<int32_t>(buffer, size))));
    case TFieldType::ftFloat:
      return SetValue(TVariant(Take<double>(buffer, size)));
    case TFieldType::ftCurrency:
      // Currency is a count of ten-thousandths, so 12.34 becomes 123400. Rounding to the nearest
      // whole number absorbs the small binary error of the product, which a plain cast would cut
      // downwards.
      return SetValue(
          TVariant::FromCurrency(static_cast<int64_t>(std::llround(Take<double>(buffer, size) * 10000.0))));
    case TFieldType::ftDateTime:
      return SetValue(TVariant::FromDate(tvds::MSecsToDateTime(Take<double>(buffer, size))));
    case TFieldType::ftLargeint:
      return SetValue(TVariant(Take<int64_t>(buffer, size)));
    case TFieldType::ftBCD: {
      int64_t currency = 0;
      // The size is tested first so that BcdToCurrency never reads beyond a short buffer. A short
      // or refused number is stored as 0, not as null.
      if (size < tvds::BcdSize || !tvds::BcdToCurrency(static_cast<const uint8_t*>(buffer), currency))
        currency = 0;
      return SetValue(TVariant::FromCurrency(currency));
    }
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes: {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      // Unlike text, byte arrays keep their zero bytes and their full length.
      return SetValue(TVariant(std::vector<uint8_t>(bytes, bytes + std::max(size, 0))));
    }
    default:
      GetDataSize();
  }
}

// The length is counted in bytes of the std::string: 512 still goes as a string, 513 goes as a
// memo.
bool TDEZIVAParam::IsLongString() const {
  return IsStringType(DataType()) && !IsNull() && AsString().size() > MaxStringParamLength;
}

// Several types fold into one engine type, and EngineSubType keeps them apart: ftAutoInc becomes
// an integer with fstAutoInc, ftCurrency a float with fstMoney. Text length plays no part here;
// WriteEngineParams overrides the answer for long strings.
uint8_t TDEZIVAParam::EngineDataType() const {
  switch (DataType()) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      return deziva::ftString;
    case TFieldType::ftSmallint:
      return deziva::ftSmallInt;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return deziva::ftInteger;
    case TFieldType::ftWord:
      return deziva::ftWord;
    case TFieldType::ftBoolean:
      return deziva::ftBoolean;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      return deziva::ftFloat;
    case TFieldType::ftBCD:
      return deziva::ftBcd;
    case TFieldType::ftDate:
      return deziva::ftDate;
    case TFieldType::ftTime:
      return deziva::ftTime;
    case TFieldType::ftDateTime:
      return deziva::ftTimeStamp;
    case TFieldType::ftBytes:
      return deziva::ftBytes;
    case TFieldType::ftVarBytes:
      return deziva::ftVarBytes;
    case TFieldType::ftLargeint:
      return deziva::ftLargeInt;
    default:
      // What is left is either a BLOB kind or a type the engine has no match for, which is
      // reported as ftNull.
      return IsBlobParamType(DataType()) ? deziva::ftBlob : deziva::ftNull;
  }
}

uint8_t TDEZIVAParam::EngineSubType() const {
  switch (DataType()) {
    case TFieldType::ftFixedChar:
      return deziva::fstFixedChar;
    case TFieldType::ftWideString:
      return deziva::fstWideChar;
    case TFieldType::ftGuid:
      return deziva::fstGuid;
    case TFieldType::ftAutoInc:
      return deziva::fstAutoInc;
    case TFieldType::ftCurrency:
      return deziva::fstMoney;
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
      return deziva::fstMemo;
    case TFieldType::ftGraphic:
      return deziva::fstGraphic;
    default:
      return deziva::fstNone;
  }
}

int TDEZIVAParam::EngineDataSize() const {
  // A string of 600 bytes therefore counts as 8 here, while GetDataSize gives 601 for it.
  if (IsBlobParamType(DataType()) || IsLongString()) return 8;
  return GetDataSize();
}

// ---- list

TDEZIVAParam* TDEZIVAParams::Items(int index) const {
  // Two indexes can return the same pointer when their names match. Code that needs the item's own
  // name or position has to use Item instead.
  return &static_cast<TDEZIVAParam*>(Item(index))->ParamRef();
}

// Returns the new item itself, not its ParamRef, so a repeated name gives a separate item whose
// value is still the shared one.
TDEZIVAParam* TDEZIVAParams::AddParam(const std::string& name) {
  auto* param = static_cast<TDEZIVAParam*>(AddItem());
  param->SetName(name);
  return param;
}

// Searches in list order with the same comparison as ParamRef, so for a given name it finds the
// item that holds the shared value. An empty name finds the first unnamed item.
TDEZIVAParam* TDEZIVAParams::FindParam(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    auto* item = static_cast<TDEZIVAParam*>(Item(i));
    if (tvds::SameText(item->Name(), name)) return item;
  }
  return nullptr;
}

TDEZIVAParam* TDEZIVAParams::ParamByName(const std::string& name) const {
  TDEZIVAParam* param = FindParam(name);
  if (!param) tvds::DatabaseErrorFmt("Parameter '%s' not found", name, FOwner);
  return param;
}

void TDEZIVAParams::AssignValues(const TDEZIVAParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    auto* from = static_cast<TDEZIVAParam*>(source.Item(i));
    // Assign copies type, bound flag and name along with the value, so the target also takes over
    // the source's spelling of the name. Parameters here without a match stay unchanged.
    if (TDEZIVAParam* to = FindParam(from->Name())) to->Assign(*from);
  }
}

void TDEZIVAParams::Assign(const tvds::TPersistent& source) {
  if (auto* other = dynamic_cast<const TDEZIVAParams*>(&source)) {
    // Without this test Clear would destroy the items about to be copied.
    if (other == this) return;
    BeginUpdate();
    try {
      Clear();
      // Items are added unnamed, so each one stands alone while type and value are written, and
      // gets its name only at the end of its own Assign.
      for (int i = 0; i < other->Count(); ++i)
        AddParam()->Assign(*static_cast<TDEZIVAParam*>(other->Item(i)));
    } catch (...) {
      // BeginUpdate must be matched on this way out too. The list then keeps the items copied
      // before the failure.
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  tvds::TCollection::Assign(source);
}

bool TDEZIVAParams::IsEqual(const TDEZIVAParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TDEZIVAParam& a = *static_cast<TDEZIVAParam*>(Item(i));
    const TDEZIVAParam& b = *static_cast<TDEZIVAParam*>(other.Item(i));
    // Kinds are compared before contents, so an integer 1 and a float 1.0 count as different.
    if (a.Value().Type() != b.Value().Type()) return false;
    if (!a.Value().IsEmpty() && a.Value() != b.Value()) return false;
    if (a.Name() != b.Name() || a.DataType() != b.DataType() || a.IsNull() != b.IsNull() ||
        a.Bound() != b.Bound())
      return false;
  }
  return true;
}

namespace {
// The four bytes are read in the machine's own byte order. The limit is what remains after them:
// with 10 bytes left, 10 passes and 11 raises.
uint32_t ReadLength(tvds::TStream& stream) {
  uint32_t length = 0;
  stream.ReadBuffer(&length, sizeof length);
  // A length past the stream's end is damage, never a reason to allocate.
  if (length > static_cast<uint64_t>(stream.Size() - stream.Position()))
    throw tvds::EStreamError("Stream read error");
  return length;
}

// Allocates the full length at once, so the length must already have been checked by ReadLength.
std::string ReadBytes(tvds::TStream& stream, uint32_t length) {
  std::string bytes(length, '\0');
  if (length > 0) stream.ReadBuffer(bytes.data(), length);
  return bytes;
}
}  // namespace

void TDEZIVAParams::ReadBinaryData(tvds::TStream& stream) {
  // Everything is read into a temporary list, and this one is touched only by the final Assign;
  // that is how a damaged stream leaves it intact.
  TDEZIVAParams read(FOwner);
  uint32_t count = 0;
  stream.ReadBuffer(&count, sizeof count);
  for (uint32_t i = 0; i < count; ++i) {
    TDEZIVAParam* p = read.AddParam(ReadBytes(stream, ReadLength(stream)));
    uint8_t type = 0;
    stream.ReadBuffer(&type, 1);
    // The byte is checked before the cast, so that no number beyond the last accepted type becomes
    // a TFieldType.
    if (type > static_cast<uint8_t>(TFieldType::ftTimeStamp))
      tvds::DatabaseErrorFmt("Field '%s' is of an unsupported type", p->Name(), FOwner);
    // Written directly because SetDataType would also clear the value that an earlier parameter of
    // the same name has just received.
    p->ParamRef().FDataType = static_cast<TFieldType>(type);
    if (p->DataType() != TFieldType::ftUnknown) {
      const std::string value = ReadBytes(stream, ReadLength(stream));
      // BLOB bytes are stored whole; SetData would cut them at the first zero byte.
      if (IsBlobParamType(p->DataType()))
        p->SetValue(TVariant(value));
      else
        p->SetData(value.data(), static_cast<int>(value.size()));
    }
    uint8_t flags[2] = {};
    stream.ReadBuffer(flags, sizeof flags);
    // The flags are applied after the value because SetValue changes both of them. For a null
    // parameter Clear discards the value just read and keeps the type.
    if (flags[0] != 0) p->Clear();
    p->SetBound(flags[1] != 0);
  }
  Assign(read);
}

void TDEZIVAParams::Update(tvds::TCollectionItem* item) {
  // Every reference is dropped, not just that of the changed item: removing or renaming one
  // parameter can change the target of others, and a cached pointer to a removed item would
  // dangle.
  for (int i = 0; i < Count(); ++i) static_cast<TDEZIVAParam*>(Item(i))->FParamRef = nullptr;
  tvds::TCollection::Update(item);
}

TEngineParams TDEZIVAParams::WriteEngineParams() const {
  // Every size first: a parameter without a usable type stops the whole list before anything is
  // built.
  for (int i = 0; i < Count(); ++i) Items(i)->EngineDataSize();
  TEngineParams result;
  for (int i = 0; i < Count(); ++i) {
    // Name and position come from the item itself, type and value from its shared parameter. A
    // name used by two markers thus gives two descriptors with the same value.
    const TDEZIVAParam& named = *static_cast<TDEZIVAParam*>(Item(i));
    const TDEZIVAParam& p = named.ParamRef();
    const bool asBlob = IsBlobParamType(p.DataType()) || p.IsLongString();
    deziva::TFieldDesc desc;
    desc.FieldNumber = i + 1;
    desc.Name = named.Name().substr(0, deziva::FieldNameLength);
    desc.FieldType = p.IsLongString() ? deziva::ftBlob : p.EngineDataType();
    desc.SubType = p.IsLongString() ? deziva::fstMemo : p.EngineSubType();
    // Measured before blanks are trimmed: "ab" followed by two blanks gives 5, the terminator
    // included, while the value below holds 2 bytes.
    desc.PhysicalSize = static_cast<uint16_t>(p.EngineDataSize());
    // Matches the 4 places of the native BCD form, and must come before Scale is copied from the
    // descriptor.
    if (desc.FieldType == deziva::ftBcd) desc.Decimals = desc.PhysicalDecimals = 4;
    deziva::TParamValue value;
    value.DataType = desc.FieldType;
    value.SubType = desc.SubType;
    value.Scale = desc.Decimals;
    // A null parameter still gets its descriptor and a typed value, so both lists stay in step
    // with the markers.
    if (!p.IsNull()) {
      if (asBlob) {
        const std::string bytes = p.AsString();
        value.Bytes.assign(bytes.begin(), bytes.end());
        value.IsNull = false;
      } else if (desc.FieldType == deziva::ftString) {
        std::string text = p.AsString();
        // For "ab" and two blanks the last other character is at index 1, so erasing starts at 2.
        // For a blank text the search gives npos, and npos + 1 wraps to 0, which erases
        // everything.
        if (desc.SubType != deziva::fstFixedChar) text.erase(text.find_last_not_of(' ') + 1);
        value.Bytes.assign(text.begin(), text.end());
        value.IsNull = text.empty();  // empty and blank strings reach the engine as null
      } else {
        // The remaining kinds go in their native form, so an integer fills 4 bytes and a BCD 34.
        value.Bytes.resize(static_cast<size_t>(p.GetDataSize()));
        p.GetData(value.Bytes.data());
        value.IsNull = false;
      }
    }
    result.Descriptors.push_back(std::move(desc));
    result.Values.push_back(std::move(value));
  }
  return result;
}

void TDEZIVAParams::ReadEngineParams(const std::vector<deziva::TFieldDesc>& descriptors,
                                     const std::vector<deziva::TParamValue>& values) {
  Clear();
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const deziva::TFieldDesc& desc = descriptors[i];
    TDEZIVAParam* p = AddParam(desc.Name);
    // The type is needed before SetData below, which picks the layout by it. Descriptors with the
    // same name write to one shared parameter, so the last one decides its type and value.
    p->ParamRef().FDataType = EngineTypeToFieldType(desc.FieldType, desc.SubType);
    // With fewer values than descriptors, the surplus parameters become null.
    const deziva::TParamValue* value = i < values.size() ? &values[i] : nullptr;
    if (!value || value->IsNull) {
      p->Clear();
    } else if (IsBlobParamType(p->DataType())) {
      // A BLOB with a value ends up as plain ftBlob whatever its subtype, while a null one keeps
      // the type derived above.
      p->ParamRef().FDataType = TFieldType::ftBlob;
      p->SetValue(TVariant(std::string(value->Bytes.begin(), value->Bytes.end())));
    } else {
      p->SetData(value->Bytes.data(), static_cast<int>(value->Bytes.size()));
    }
  }
}

// ---- the statement splitter

namespace {

bool IsBlank(char c) {
  // Through the unsigned cast, characters from 128 up are not negative and so do not pass as
  // blanks.
  return static_cast<uint8_t>(c) <= 32;
}

bool IsNameChar(char c) {
  const auto u = static_cast<uint8_t>(c);
  // The upper range lets the bytes of UTF-8 letters into names, since UTF-8 never uses 255.
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '!' ||
         u == '$' || u == '@' || (u >= 128 && u <= 254);
}

// A forward reader over the SQL that appends what it consumes to the output. It only borrows the
// text, the cursor and the output, which must outlive it. The line count is updated in the cursor
// as it goes, but the position is written back by Finish alone, so a caller must end with that.
class TSqlSplitter {
 public:
  TSqlSplitter(const std::string& sql, TSqlCursor& at, std::string& out)
      : FSql(sql), FAt(at), FOut(out), FPos(at.Position > 0 ? at.Position - 1 : 0), FLineStart(FPos) {}

  bool AtEnd() const { return FPos >= FSql.size(); }
  // Gives a zero character past the end, so looking ahead needs no bounds test.
  char Peek(size_t ahead = 0) const { return FPos + ahead < FSql.size() ? FSql[FPos + ahead] : '\0'; }

  // Copies one blank (counting line breaks) or one comment; false when neither is here.
  bool CopyBlankOrComment() {
    // Must come first: Peek's zero at the end would pass as a blank, and the loops calling this
    // would not stop.
    if (AtEnd()) return false;
    const char c = Peek();
    if (IsBlank(c)) {
      FOut += c;
      ++FPos;
      // Takes CR and LF together, so the pair counts as one line break.
      if (c == '\r' && Peek() == '\n') FOut += FSql[FPos++];
      if (c == '\r' || c == '\n') NewLine();
      return true;
    }
    // The line break itself is left for the next call, which counts it as a blank.
    if (c == '-' && Peek(1) == '-') {
      while (!AtEnd() && Peek() != '\r' && Peek() != '\n') FOut += FSql[FPos++];
      return true;
    }
    if (c == '/' && Peek(1) == '*') {
      FPos += 2;
      const size_t close = FSql.find("*/", FPos);
      const size_t end = close == std::string::npos ? FSql.size() : close;
      for (size_t i = FPos; i < end; ++i) {
        // A CR directly before an LF is skipped and the pair is counted at the LF, so dropped
        // comment text still moves the line number correctly.
        if (FSql[i] == '\n' || (FSql[i] == '\r' && (i + 1 >= end || FSql[i + 1] != '\n'))) {
          ++FAt.Line;
          FLineStart = i + 1;
        }
      }
      if (close == std::string::npos) {
        // Unterminated: the text goes on as it is, so that the SQL parser reports it.
        FOut += FSql.substr(FPos - 2);
        FPos = FSql.size();
      } else {
        // The empty comment keeps the words on either side of it apart.
        FOut += "/**/";
        FPos = close + 2;
      }
      return true;
    }
    return false;
  }

  // Copies a quoted text (doubled quotes escape one) or a [name] whole, to the end when open.
  void CopyQuoted(char close) {
    // The opening character goes out first, otherwise the loop would take it for the closing one.
    FOut += FSql[FPos++];
    while (!AtEnd()) {
      const char c = FSql[FPos++];
      FOut += c;
      if (c == '\n' || (c == '\r' && Peek() != '\n')) NewLine();
      if (c == close) {
        // In 'it''s' the second quote is copied along and the text goes on. A "]" has no such
        // escape and ends the name at once.
        if (close != ']' && Peek() == close) {
          FOut += FSql[FPos++];
          continue;
        }
        return;
      }
    }
  }

  // After the ":": the marker's name ("" when none follows).
  std::string TakeName() {
    std::string name;
    const char c = Peek();
    if (c == '"') {
      ++FPos;
      while (!AtEnd()) {
        const char d = FSql[FPos++];
        if (d == '"') {
          // A doubled quote stands for one character of the name: the marker :"a""b" is named a"b.
          if (Peek() == '"') {
            name += FSql[FPos++];
            continue;
          }
          break;
        }
        name += d;
      }
    } else if (c == '[') {
      ++FPos;
      while (!AtEnd() && Peek() != ']') name += FSql[FPos++];
      if (!AtEnd()) ++FPos;
    } else {
      while (!AtEnd() && IsNameChar(Peek())) name += FSql[FPos++];
    }
    return name;
  }

  void Finish() {
    // FPos counts from 0 and the cursor from 1, so the next call resumes at this very character.
    FAt.Position = FPos + 1;
    FAt.Column = static_cast<int32_t>(FPos - FLineStart) + 1;
  }

  const std::string& FSql;
  TSqlCursor& FAt;
  std::string& FOut;
  // Must stay declared before FLineStart, which the constructor initialises from it.
  size_t FPos;
  size_t FLineStart;

 private:
  // Call it after FPos has moved past the break, because the new line is taken to start at FPos.
  void NewLine() {
    ++FAt.Line;
    FLineStart = FPos;
  }
};

}  // namespace

void TDEZIVAParams::ParseSQL(const std::string& sql, TSqlCursor& at, bool createParams,
                             std::string& statement, int32_t& statementLine, int32_t& statementColumn) {
  if (createParams) Clear();
  // Saved before the splitter runs, since it advances the line in the same cursor.
  statementLine = at.Line;
  statementColumn = at.Column;
  // Cleared before sql is read, so the two must not be the same string.
  statement.clear();
  TSqlSplitter s(sql, at, statement);
  // A ";" inside quotes, brackets or comments does not end the statement, because those are
  // consumed whole below. For "SELECT :a; SELECT 2" the first call gives "SELECT ? " with its
  // trailing blank and leaves Position at 12, the second SELECT.
  while (!s.AtEnd() && s.Peek() != ';') {
    if (s.CopyBlankOrComment()) continue;
    const char c = s.Peek();
    if (c == '\'' || c == '"') {
      s.CopyQuoted(c);
    } else if (c == '[') {
      s.CopyQuoted(']');
    } else if (c == ':') {
      ++s.FPos;
      // Remembered because TakeName also consumes empty quotes or brackets: for ":[]" the text
      // from here is put back and the statement keeps ":[]".
      const size_t afterColon = s.FPos;
      const std::string name = s.TakeName();
      if (name.empty()) {
        // No name: not a marker (no "?" and no parameter), so every later marker keeps its place.
        statement += ':';
        statement += sql.substr(afterColon, s.FPos - afterColon);
        continue;
      }
      // A repeated name gets an item each time, so the list index matches the position of the "?";
      // ParamRef makes the repeats share one value.
      if (createParams) AddParam(name);
      statement += '?';
    } else {
      statement += c;
      ++s.FPos;
    }
  }
  // Passing the ";" moves the cursor on even for an empty statement, so repeated calls reach the
  // end of the text.
  if (!s.AtEnd()) {
    ++s.FPos;  // the ";" itself is not part of the statement
    while (s.CopyBlankOrComment()) {
    }
  }
  s.Finish();
}

}  // namespace dezivadb
