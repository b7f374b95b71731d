// Field access of record buffers: defaults, value checks, computed fields, the system fields
// RecordID and RecordHash, and auto-increment numbering.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/value_resolver.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/compare_callbacks.h"
#include "engine/storage/data_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/numeric.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"
#include "engine/storage/text_format.h"
#include "platform/os/collation.h"
#include "platform/os/os_misc.h"

namespace deziva {

namespace {

// The system fields' places in the record header.
constexpr size_t RecordIDSize = 4;

// Recognises the keywords of default and limit texts, such as CURRENT_DATE, by the comparison that
// is also used for table names.
bool SameWord(std::string_view text, std::string_view word) {
  return TableNameCompare(text, word) == 0;
}

// A stored text value: up to its zero byte.
std::string_view SlotText(std::span<const uint8_t> value) {
  const auto* chars = reinterpret_cast<const char*>(value.data());
  // Without a zero byte the search ends at the end of the span, so a text that fills its whole
  // slot is taken in full and nothing behind it is read.
  return {chars, size_t(std::find(value.begin(), value.end(), uint8_t(0)) - value.begin())};
}

// Leaves out exactly as long as T, whatever it held before. WriteField relies on that length when
// it copies the value into the slot.
template <typename T>
void PutValue(std::vector<uint8_t>& out, T value) {
  out.resize(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
}

// A span shorter than T fills only the first bytes of the result, and the others stay zero. The
// copy also means that the slot needs no alignment for T.
template <typename T>
T ReadValue(std::span<const uint8_t> value) {
  T result{};
  std::memcpy(&result, value.data(), std::min(sizeof(T), value.size()));
  return result;
}

// Gives 0 when neither value is less than the other, so two equal values pass both a minimum and a
// maximum.
template <typename T>
int CompareValues(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Column values for computed-field expressions, read from the buffer being evaluated: the
// expressions name the record's own fields, in the table's numbering.
class TCursorColumns final : public IColumnValues {
 public:
  explicit TCursorColumns(TDataCursor& cursor) : FCursor(cursor) {}
  void FetchColumn(std::span<const uint8_t> record, TExpToken& column) override {
    FCursor.ExpressionFieldValue(record, column, true);
  }
  // The column holds its text: the evaluator fetches the arguments before the call.
  bool TextSearch(const TExpToken& column, std::string_view words, int32_t& occurs) override {
    std::string text;
    // A null column is searched as an empty text. The length is held between zero and the token's
    // capacity before the zero byte is looked for, so a declared size larger than the buffer is
    // not followed.
    if (!column.IsNull && column.Value() != nullptr) {
      const size_t size = size_t(std::max(std::min(column.Size, column.ValueCapacity()), 0));
      text.assign(reinterpret_cast<const char*>(column.Value()),
                  strnlen(reinterpret_cast<const char*>(column.Value()), size));
    }
    return FCursor.TextSearch(column.FieldNumber, column.ColumnName, text, words, occurs);
  }

 private:
  TDataCursor& FCursor;
};

}  // namespace

// The field methods index the buffer by descriptor offsets without further tests, so this check
// has to come first. The second comparison keeps the record header readable even where FRecordSize
// is smaller than the header.
void TDataCursor::CheckBuffer(std::span<const uint8_t> buffer) const {
  if (buffer.size() < FRecordSize || buffer.size() < record_offset::Fields)
    RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
}

void TDataCursor::RaiseFieldError(uint16_t code, const TFieldDesc& field) const {
  TErrorNames names = ErrorNames();
  names.FieldName = field.Name;
  RaiseEngineError(code, names);
}

// Numbers start at 1, so field 1 is element 0 of a remote cursor's list. A number that finds no
// descriptor raises DEZIVA_OUTOFRANGE with the number standing in for the field name, and callers
// can therefore use the reference without a test.
const TFieldDesc& TDataCursor::TableFieldDef(int32_t number) const {
  const TFieldDesc* field = nullptr;
  if (FTable != nullptr) field = AlterOpen ? FTable->FindFieldDesc(number) : FTable->GetFieldDesc(number);
  // A remote cursor has no table files: its copy of the server's descriptors is the table's.
  if (FRemote && number >= 1 && size_t(number) <= FRemote->Table().Fields.size())
    field = &FRemote->Table().Fields[size_t(number) - 1];
  if (field == nullptr) {
    TErrorNames names = ErrorNames();
    names.FieldName = std::to_string(number);
    RaiseEngineError(DEZIVA_OUTOFRANGE, names);
  }
  return *field;
}

// Zero bytes also clear the null flag in front of each value, which makes the fields null. Bytes
// of the buffer beyond FRecordSize are left as they are.
void TDataCursor::ClearRecord(std::span<uint8_t> buffer) const {
  std::fill_n(buffer.begin(), std::min<size_t>(buffer.size(), FRecordSize), uint8_t(0));
}

// ---- get and put ----

namespace {

// The descriptor of a system field, laid out in the record header.
bool SystemFieldSlot(int32_t number, size_t& offset, size_t& size) {
  // System fields have no null flag byte, so the offset given here points at the value itself. An
  // ordinary field's RecordOffset points at its flag, with the value one byte further on.
  if (number == RecordIDFieldNumber) {
    offset = record_offset::RecordID;
    size = RecordIDSize;
    return true;
  }
  if (number == RecordHashFieldNumber) {
    offset = record_offset::RecordHash;
    size = DigestSize;
    return true;
  }
  return false;
}

// RecordID and RecordHash: their bytes, never null. False for any other field.
bool ReadSystemField(int32_t number, std::span<const uint8_t> buffer, bool& isNull,
                     std::span<uint8_t> value) {
  size_t offset = 0, size = 0;
  if (!SystemFieldSlot(number, offset, size)) return false;
  isNull = false;
  // An empty target means that the caller wants only the null flag. A target shorter than the
  // field receives its first bytes.
  if (!value.empty()) std::memcpy(value.data(), buffer.data() + offset, std::min(size, value.size()));
  return true;
}

// A slot is one flag byte followed by PhysicalSize bytes: with RecordOffset 40 the flag is byte 40
// and the value starts at byte 41. The value bytes are copied for a null field too, so callers
// must look at isNull. Target bytes beyond PhysicalSize are not written.
void ReadSlot(const TFieldDesc& field, std::span<const uint8_t> buffer, bool& isNull,
              std::span<uint8_t> value) {
  isNull = buffer[field.RecordOffset] == 0;
  if (value.empty()) return;
  const size_t n = std::min<size_t>(value.size(), field.PhysicalSize);
  std::memcpy(value.data(), buffer.data() + field.RecordOffset + 1, n);
}

}  // namespace

// Takes the number in the cursor's own numbering, through FieldDef. GetTableField does the same
// work for a number of the table, and the two must not be mixed where the cursor's fields differ
// from the table's.
void TDataCursor::GetField(int32_t number, std::span<const uint8_t> buffer, bool& isNull,
                           std::span<uint8_t> value) const {
  CheckBuffer(buffer);
  if (ReadSystemField(number, buffer, isNull, value)) return;
  ReadSlot(FieldDef(number), buffer, isNull, value);
}

void TDataCursor::GetTableField(int32_t number, std::span<const uint8_t> buffer, bool& isNull,
                                std::span<uint8_t> value) const {
  CheckBuffer(buffer);
  if (ReadSystemField(number, buffer, isNull, value)) return;
  ReadSlot(TableFieldDef(number), buffer, isNull, value);
}

// Brings a value into its stored form and sets the null flag to match. It checks neither the
// buffer nor whether the field is computed, and it starts no evaluation. PutField, PutTableField
// and EvaluateComputedFields build on it and differ in what they add.
void TDataCursor::WriteField(const TFieldDesc& field, std::span<uint8_t> buffer,
                             std::span<const uint8_t> value) {
  uint8_t* slot = buffer.data() + field.RecordOffset;
  uint8_t* data = slot + 1;
  const size_t size = field.PhysicalSize;
  if (value.empty()) {
    // An empty span stores null. For a blob only the first four bytes, the handle, are zeroed, and
    // the rest of the slot keeps what it holds.
    std::memset(data, 0, field.FieldType == ftBlob ? std::min<size_t>(4, size) : size);
    *slot = 0;
    return;
  }
  switch (field.FieldType) {
    case ftString: {
      std::memset(data, 0, size);
      // One byte of the slot is kept for the closing zero, so a PhysicalSize of 11 stores at most
      // 10 bytes of text. The slot was zeroed before, which supplies that closing byte.
      std::string_view text = SlotText(value).substr(0, size > 0 ? size - 1 : 0);
      // Trailing spaces are dropped except for fixed-length text. A text of spaces only becomes
      // empty, and since an empty text clears the flag below, it is stored as null.
      if (field.SubType != fstFixedChar) {
        const size_t last = text.find_last_not_of(' ');
        text = text.substr(0, last == std::string_view::npos ? 0 : last + 1);
      }
      if (field.CharCase == CharCaseLower || field.CharCase == CharCaseUpper) {
        std::string cased(text);
        if (field.CharCase == CharCaseLower) tvos::LocaleStrLower(FLocaleID, cased);
        if (field.CharCase == CharCaseUpper) tvos::LocaleStrUpper(FLocaleID, cased);
        std::memcpy(data, cased.data(), cased.size());
        *slot = cased.empty() ? 0 : 1;
        return;
      }
      std::memcpy(data, text.data(), text.size());
      *slot = text.empty() ? 0 : 1;
      return;
    }
    case ftBlob: {
      // Only the handle is replaced, and a zero handle means null. The remaining bytes of the
      // blob's slot are left untouched.
      const int32_t handle = ReadValue<int32_t>(value);
      PutLE<int32_t>(std::span<uint8_t>(data, 4), 0, handle);
      *slot = handle != 0 ? 1 : 0;
      return;
    }
    case ftBoolean: {
      // Any non-zero input is stored as 1, so stored booleans have a single form for true.
      PutLE<uint16_t>(std::span<uint8_t>(data, 2), 0, ReadValue<uint16_t>(value) != 0 ? 1 : 0);
      *slot = 1;
      return;
    }
    default:
      // Zeroing first keeps remains of the previous value out of the slot when the new value is
      // shorter than PhysicalSize.
      std::memset(data, 0, size);
      std::memcpy(data, value.data(), std::min(size, value.size()));
      *slot = 1;
  }
}

// Writes to the system fields, and to computed fields unless computing is set, are ignored without
// an error. A plain field's new value makes the computed fields be evaluated again at once, so the
// buffer does not keep results of the old value.
void TDataCursor::PutField(int32_t number, std::span<uint8_t> buffer, std::span<const uint8_t> value,
                           bool computing) {
  CheckBuffer(buffer);
  if (number == RecordIDFieldNumber || number == RecordHashFieldNumber) return;
  const TFieldDesc& field = FieldDef(number);
  if (field.Computed && !computing) return;
  WriteField(field, buffer, value);
  // Storing a computed field must not start the evaluation again, because that evaluation is what
  // produces such values.
  if (!field.Computed) EvaluateComputedFields(buffer);
}

// Takes the table's numbering and, unlike PutField, does not turn a computed field away. The
// evaluation that follows may replace such a value again when the cursor has an expression for the
// field.
void TDataCursor::PutTableField(int32_t number, std::span<uint8_t> buffer, std::span<const uint8_t> value) {
  CheckBuffer(buffer);
  if (number == RecordIDFieldNumber || number == RecordHashFieldNumber) return;
  WriteField(TableFieldDef(number), buffer, value);
  EvaluateComputedFields(buffer);
}

// ---- defaults ----

namespace {

// The cursor's clock goes before the system clock, so one clock can serve defaults, limits and
// expressions alike.
void Now(const IExpressionClock* clock, int32_t& day, uint32_t& msecs) {
  (clock != nullptr ? *clock : SystemExpressionClock()).Now(day, msecs);
}

}  // namespace

// The stored bytes of a value text of a field (defaults and limits). Returns false when the type
// has no conversion (bytes fields take no default value: the field stays null).
static bool ValueFromText(const TFieldDesc& field, const std::string& text, const IExpressionClock* clock,
                          std::vector<uint8_t>& out) {
  int32_t today = 0;
  uint32_t msecs = 0;
  const auto isWord = [&](std::string_view word) { return SameWord(text, word); };
  const auto toInt64 = [&]() {
    int64_t v = 0;
    if (!TryTextToInt64(text, v)) RaiseConvertError("'%s' is not a valid integer value", text);
    return v;
  };
  switch (field.FieldType) {
    case ftString:
      // The keyword is resolved when the value is made, so each record that takes this default
      // gets an identifier of its own.
      if (isWord("CURRENT_GUID")) {
        const std::string guid = tvos::NewGuidText();
        out.assign(guid.begin(), guid.end());
      } else {
        out.assign(text.begin(), text.end());
      }
      // The closing zero keeps even an empty text from yielding an empty span, and it marks the
      // end of the text for SlotText.
      out.push_back(0);
      return true;
    case ftDate:
      if (isWord("CURRENT_DATE")) {
        Now(clock, today, msecs);
        PutValue<int32_t>(out, today);
      } else {
        PutValue<int32_t>(out, EngineStrToDate(text));
      }
      return true;
    case ftTime:
      if (isWord("CURRENT_TIME")) {
        Now(clock, today, msecs);
        PutValue<int32_t>(out, int32_t(msecs));
      } else {
        PutValue<int32_t>(out, int32_t(EngineStrToTime(text)));
      }
      return true;
    case ftTimeStamp: {
      double stamp = 0;
      // A timestamp is the day number times MSecsPerDay plus the milliseconds of the day, held in
      // a double: day 2 at 5000 milliseconds is 2 * MSecsPerDay + 5000. CURRENT_DATE drops the
      // time part, and CURRENT_TIME puts the time on ZeroDateDay.
      if (isWord("CURRENT_TIMESTAMP") || isWord("CURRENT_DATE") || isWord("CURRENT_TIME")) {
        Now(clock, today, msecs);
        if (isWord("CURRENT_DATE")) msecs = 0;
        if (isWord("CURRENT_TIME")) today = ZeroDateDay;
        stamp = double(today) * double(MSecsPerDay) + double(msecs);
      } else {
        stamp = EngineStrToDateTime(text);
      }
      PutValue<double>(out, stamp);
      return true;
    }
    case ftBoolean:
      PutValue<uint16_t>(out, EngineStrToBool(text) ? 1 : 0);
      return true;
    case ftSmallInt:
      PutValue<int16_t>(out, int16_t(toInt64()));
      return true;
    case ftWord:
      PutValue<uint16_t>(out, uint16_t(toInt64()));
      return true;
    case ftInteger:
      PutValue<int32_t>(out, int32_t(toInt64()));
      return true;
    case ftLargeInt:
      PutValue<int64_t>(out, toInt64());
      return true;
    case ftFloat:
      PutValue<double>(out, EngineStrToFloat(text));
      return true;
    case ftBcd: {
      // The value is scaled to the field's own number of decimals, as the stored form requires,
      // and copied out as the bytes of the structure.
      const TBcd bcd = CurrencyToBcd(EngineStrToCurr(text), field.PhysicalDecimals);
      out.resize(sizeof(TBcd));
      std::memcpy(out.data(), &bcd, sizeof(TBcd));
      return true;
    }
    default:
      return false;
  }
}

// A text that does not convert is reported as a damaged check structure with the field's name, and
// not as a conversion error of the caller's data.
void TDataCursor::WriteDefault(const TFieldDesc& field, std::span<uint8_t> buffer) {
  std::vector<uint8_t> value;
  try {
    if (!ValueFromText(field, field.DefaultValue, FClock, value)) return;
  } catch (const EConvertError&) {
    // A default that passed the definition check cannot fail; a damaged descriptor can.
    RaiseFieldError(DEZIVA_INVALIDVCHKSTRUCT, field);
  } catch (const std::exception&) {
    RaiseFieldError(DEZIVA_INVALIDVCHKSTRUCT, field);
  }
  // Storing through PutTableField also evaluates the computed fields again after each default, so
  // they follow the defaults set so far.
  PutTableField(field.FieldNumber, buffer, value);
}

// The buffer is cleared before the defaults go in, so a field that has none, or whose type takes
// none, ends up null. When the table has no defaults at all the method stops after clearing and
// evaluates no computed field.
void TDataCursor::InitRecord(std::span<uint8_t> buffer) {
  CheckBuffer(buffer);
  ClearRecord(buffer);
  if (!FHasDefaults) return;
  for (const TFieldDesc& field : StoredFieldDefs()) {
    if (field.Computed || field.DefaultValue.empty() || field.FieldType == ftBlob) continue;
    // Through the table's own descriptor, which PutTableField writes by.
    WriteDefault(TableFieldDef(field.FieldNumber), buffer);
  }
}

// ---- value checks ----

namespace {

// -1, 0, 1: the field's stored value against a limit text; a BCD value comes decoded (bcdValue).
int CompareWithLimit(const TFieldDesc& field, std::span<const uint8_t> value, int64_t bcdValue, bool isNull,
                     const std::string& limit, uint32_t locale, const IExpressionClock* clock) {
  std::vector<uint8_t> bound;
  switch (field.FieldType) {
    case ftString: {
      const std::string_view text = isNull ? std::string_view() : SlotText(value);
      // A null string takes part as an empty text, because WriteField stores an empty text as null
      // and the two cannot be told apart.
      return tvos::LocaleStrCompare(locale, text, limit, 0, false);
    }
    case ftBcd:
      return CompareValues(bcdValue, EngineStrToCurr(limit));
    default:
      break;
  }
  // Keywords in a limit are resolved at each check, so a maximum of CURRENT_DATE moves with the
  // clock. Both sides are then read in the field's own type and compared as numbers, not as bytes.
  ValueFromText(field, limit, clock, bound);
  switch (field.FieldType) {
    case ftDate:
    case ftTime:
    case ftInteger:
      return CompareValues(ReadValue<int32_t>(value), ReadValue<int32_t>(bound));
    case ftBoolean:
      return CompareValues(ReadValue<uint16_t>(value) != 0, ReadValue<uint16_t>(bound) != 0);
    case ftSmallInt:
      return CompareValues(ReadValue<int16_t>(value), ReadValue<int16_t>(bound));
    case ftWord:
      return CompareValues(ReadValue<uint16_t>(value), ReadValue<uint16_t>(bound));
    case ftLargeInt:
      return CompareValues(ReadValue<int64_t>(value), ReadValue<int64_t>(bound));
    case ftFloat:
    case ftTimeStamp:
      return CompareValues(ReadValue<double>(value), ReadValue<double>(bound));
    default:
      // Types without an order here count as equal to the limit, so they break neither a minimum
      // nor a maximum.
      return 0;
  }
}

}  // namespace

// Raises for the first field that breaks a rule, in the order required, minimum, maximum. The
// buffer is only read, so a refused record stays as it was and can be corrected.
void TDataCursor::ValidateRecord(std::span<const uint8_t> buffer) const {
  CheckBuffer(buffer);
  for (const TFieldDesc& field : StoredFieldDefs()) {
    if (field.Computed) continue;
    if (!field.Required && field.MinValue.empty() && field.MaxValue.empty()) continue;
    const bool isNull = buffer[field.RecordOffset] == 0;
    if (field.Required && isNull) RaiseFieldError(DEZIVA_REQDERR, field);
    // A null passes the limits, except in a string field: there it stands for an empty text, which
    // a minimum of 'A' has to be able to refuse.
    if (isNull && field.FieldType != ftString) continue;
    if (field.FieldType == ftBlob || field.FieldType == ftBytes || field.FieldType == ftVarBytes) continue;
    const std::span<const uint8_t> value = buffer.subspan(field.RecordOffset + 1u, field.PhysicalSize);
    // A stored BCD that does not decode is a damaged record (8962), not a failing limit.
    const int64_t bcdValue = field.FieldType == ftBcd ? StoredBcdToCurrency(field, value, ErrorNames()) : 0;
    int belowMin = 0, aboveMax = 0;
    try {
      belowMin = field.MinValue.empty()
                     ? 0
                     : CompareWithLimit(field, value, bcdValue, isNull, field.MinValue, FLocaleID, FClock);
      aboveMax = field.MaxValue.empty()
                     ? 0
                     : CompareWithLimit(field, value, bcdValue, isNull, field.MaxValue, FLocaleID, FClock);
    } catch (const std::exception&) {
      // A limit text that no longer converts (a damaged descriptor).
      RaiseFieldError(DEZIVA_INVALIDVCHKSTRUCT, field);
    }
    // The limit errors are raised outside the try block. Inside it, the handler would catch them
    // and report a damaged descriptor instead of the value that failed.
    if (belowMin < 0) RaiseFieldError(DEZIVA_MINVALERR, field);
    if (aboveMax > 0) RaiseFieldError(DEZIVA_MAXVALERR, field);
  }
}

// ---- computed fields ----

void TDataCursor::SetComputedExpression(int32_t position, TExpToken* expression) {
  // Positions start at 1 and are stored one lower. Setting position 3 first makes a list of three
  // whose first two entries are null, which the evaluation skips. Only the pointer is kept, so the
  // expression must outlive its use by this cursor.
  const TFieldDesc& field = FieldDefByNumber(position);
  (void)field;
  if (FComputedExpressions.size() < size_t(position)) FComputedExpressions.resize(size_t(position), nullptr);
  FComputedExpressions[size_t(position - 1)] = expression;
}

// Goes through the cursor's fields in list order and writes each result before the next expression
// is evaluated, so an expression sees the new value of a computed field that stands before it.
// While a column is being read FComputing is set, and a put made during that read returns here
// without starting another round.
void TDataCursor::EvaluateComputedFields(std::span<uint8_t> buffer) {
  if (!FHasComputed || FComputing) return;
  TCursorColumns columns(*this);
  for (size_t i = 0; i < FFieldDefs.size() && i < FComputedExpressions.size(); ++i) {
    TExpToken* expression = FComputedExpressions[i];
    const TFieldDesc& field = FFieldDefs[i];
    if (!field.Computed || expression == nullptr) continue;
    TEvalContext context;
    context.Record = buffer;
    context.Columns = &columns;
    context.LocaleId = FLocaleID;
    context.Clock = FClock;
    context.Hooks = &Session().Hooks();
    EvaluateExpression(*expression, context);
    if (expression->IsNull) {
      WriteField(field, buffer, {});
      continue;
    }
    // At least one byte is allocated because WriteField takes an empty span for null. The copy is
    // limited by the slot, the result's size and the token's capacity, and what it does not reach
    // stays zero.
    std::vector<uint8_t> value(std::max<size_t>(field.PhysicalSize, 1), 0);
    const size_t n = std::min<size_t>(value.size(), size_t(std::max(expression->Size, 0)));
    std::memcpy(value.data(), expression->Value(), std::min<size_t>(n, size_t(expression->ValueCapacity())));
    WriteField(field, buffer, value);
  }
}

void TDataCursor::ExpressionFieldValue(std::span<const uint8_t> buffer, TExpToken& column,
                                       bool tableNumbering) {
  // Keeps the evaluation of computed fields off while a column is read. The destructor restores
  // the former flag instead of clearing it, so nested reads work and an exception does not leave
  // the flag set.
  struct TComputingGuard {
    bool& Flag;
    bool Saved;
    explicit TComputingGuard(bool& flag) : Flag(flag), Saved(flag) { Flag = true; }
    ~TComputingGuard() { Flag = Saved; }
  } guard(FComputing);
  size_t offset = 0, size = 0;
  column.ClearValue();
  if (SystemFieldSlot(column.FieldNumber, offset, size)) {
    column.IsNull = false;
    if (column.ValueCapacity() < int32_t(size)) column.SetBufferCapacity(int32_t(size));
    std::memcpy(column.WritableValue(int32_t(size)), buffer.data() + offset, size);
    return;
  }
  // Computed-field expressions name fields in the table's numbering, other callers can ask for the
  // cursor's.
  const TFieldDesc& field = tableNumbering ? TableFieldDef(column.FieldNumber) : FieldDef(column.FieldNumber);
  column.IsNull = buffer[field.RecordOffset] == 0;
  if (field.FieldType == ftBlob) {
    // Read whole; the length is Size - 1, a zero byte behind the value (text for a memo).
    uint32_t size = 0;
    // The blob is opened on a copy of the record, so what opening and freeing do to the record
    // does not reach the caller's constant buffer.
    std::vector<uint8_t> record(buffer.begin(), buffer.end());
    if (!column.IsNull) {
      size = OpenBlob(column.FieldNumber, record, true, false, tableNumbering, BlobModeRead);
      if (column.ValueCapacity() < int32_t(size + 2)) column.SetBufferCapacity(int32_t(size + 2));
      GetBlob(column.FieldNumber, record, tableNumbering, {column.Value(), size}, 0);
      FreeBlob(column.FieldNumber, record, false, tableNumbering);
    }
    // For a memo of 5 bytes the capacity is at least 7, the value size becomes 6 and byte 5 is the
    // closing zero. A null blob gets a value size of 1, which holds just that zero.
    column.SetValueSize(int32_t(size + 1));
    column.Value()[size] = 0;
    return;
  }
  if (column.IsNull) return;
  const std::span<const uint8_t> value = buffer.subspan(field.RecordOffset + 1u, field.PhysicalSize);
  // One byte more than the slot is asked for, so that a text filling the whole slot still gets its
  // closing zero.
  if (column.ValueCapacity() < int32_t(value.size() + 1)) column.SetBufferCapacity(int32_t(value.size() + 1));
  uint8_t* target = column.WritableValue(int32_t(value.size() + 1));
  if (field.FieldType == ftString) {
    const std::string_view text = SlotText(value);
    std::memcpy(target, text.data(), text.size());
    target[text.size()] = 0;
    return;
  }
  std::memcpy(target, value.data(), value.size());
}

// ---- system fields and counters ----

void TDataCursor::AssignAutoInc(std::span<uint8_t> buffer, bool raise) {
  // Works in two steps. With raise false it gives null fields the number after the counter and
  // leaves the counter alone. With raise true it moves the counter up to the numbers the record
  // holds. A step that fails in between therefore uses up no number.
  if (!FHasAutoInc) return;
  CheckBuffer(buffer);
  TDataFile& data = FTable->DataFile();
  for (const TFieldDesc& field : StoredFieldDefs()) {
    if (field.Computed || field.FieldType != ftInteger || field.SubType != fstAutoInc) continue;
    uint8_t* slot = buffer.data() + field.RecordOffset;
    std::span<uint8_t> value(slot + 1, 4);
    if (raise) {
      if (*slot != 0) {
        // With the counter at 10, a given 25 moves it to 25 and a given 7 leaves it, so numbers
        // entered by hand do not set the counter back.
        const int32_t given = GetLE<int32_t>(value, 0);
        // The counter follows a value it handed out itself also across its wrap to 1.
        if (given > data.GetNextAutoInc() || given == NextCounterValue(data.GetNextAutoInc()))
          data.SetNextAutoInc(given);
      }
      // The session's last value is taken from the counter after the update, so after a record
      // with a lower number it still shows the counter.
      Session().LastAutoIncValue = data.GetNextAutoInc();
    } else if (*slot == 0) {
      PutLE<int32_t>(value, 0, NextCounterValue(data.GetNextAutoInc()));
      *slot = 1;
    }
  }
}

// Follows the two steps of AssignAutoInc for the record's own ID. With KeepRecordIDs the ID
// already in the buffer stays, and the raise step then moves the counter past it where it is
// higher.
void TDataCursor::AssignRecordID(std::span<uint8_t> buffer, bool raise) {
  CheckBuffer(buffer);
  TDataFile& data = FTable->DataFile();
  if (raise) {
    const int32_t id = GetRecordID(buffer);
    if (id > data.GetNextRecordID() || id == NextCounterValue(data.GetNextRecordID()))
      data.SetNextRecordID(id);
  } else if (!KeepRecordIDs) {
    SetRecordID(buffer, NextCounterValue(data.GetNextRecordID()));
  }
}

// The length passed on is limited to the record size in the data file's header, so extra bytes of
// a larger buffer do not count. A query result is treated like a table with blob fields.
TMD5Digest TDataCursor::RecordHash(std::span<const uint8_t> buffer) {
  CheckBuffer(buffer);
  const size_t physicalSize = std::min<size_t>(FTable->DataFile().Header().RecordSize, buffer.size());
  return RecordHashOf(StoredFieldDefs(), buffer, physicalSize, FTable->HasBlobFields() || QueryResult,
                      FScratchRecord);
}

}  // namespace deziva
