#pragma once
// Conversions of typed engine values held in value buffers (the stored forms of the field types
// in engine/storage/field_types.h, little-endian).
//
// A value is described by its TValueShape {type, size, scale}. ConvertFieldValue converts a buffer
// in place between any two shapes and never raises; it answers false (target bytes zeroed) where
// the value does not convert. What happens to a value that converts but does not fit its target
// depends on who asks (TConversion):
//
// - Storing into a field (the store step of INSERT and UPDATE, alter table, table streams,
//   import): Store, the conversion table of the engine. An integer target keeps the value's low 16
//   or 32 bits without a range check (70000 into a smallint field is 4464, -1 into a word 65535;
//   a float or BCD is truncated toward zero first). A number, date or time whose text is longer
//   than a string field is refused (false); the caller raises its conversion error or reports the
//   lost value.
// - The alternatives of IF, IFNULL, COALESCE, NULLIF and CASE, the value of an aggregate: Exact;
//   a number outside the target's range is refused too, and a refused value makes the node NULL.
// - CAST, which the caller writes on purpose: Cast. An integer keeps its low bits as in a store
//   (CAST(-32769 AS SMALLINT) is 32767), a text is cut to the target's size - 1 characters; both
//   count as converted.
// - A constant prepared against a column: ConvertOperandValue, which clamps to the column type's
//   range and reports it.
//
// Under every conversion a string converted to a shorter string is cut (the shape says so), a
// float beyond 64 bits and a text that is no number still fail. Text forms are the engine's fixed
// ones (text_format.h), with "." as decimal separator for every number, BCD included.
//
// Thread-safe: pure functions (only "today" is read, through the format settings' clock).

#include <cstdint>
#include <span>

#include "engine/storage/text_format.h"

namespace deziva {

class TExpToken;

struct TValueShape {
  uint8_t Type = 0;
  int32_t Size = 0;
  uint8_t Scale = 0;
};

// How a value that does not fit its target is treated (see the table above).
enum class TConversion : uint8_t {
  Exact,  // refused
  Store,  // integers keep their low bits, texts are refused
  Cast,   // integers keep their low bits, texts are cut
};

// Converts the value in `buffer` from `source` to `target`; true when it converted.
// REQUIRES: buffer holds max(source.Size, target.Size) bytes (a shorter buffer answers false).
// A NULL (0) or BLOB (3) source leaves the buffer unchanged and counts as converted.
bool ConvertFieldValue(std::span<uint8_t> buffer, const TValueShape& source, const TValueShape& target,
                       const TFormatSettings& settings = DefaultFormatSettings(),
                       TConversion conversion = TConversion::Store);

// Copies the value of `source` into `target`, converted to the target's type, size and scale; a
// failed conversion makes the target NULL. A boolean target is normalized to 0 or 1.
void AssignConvertedValue(TExpToken& target, const TExpToken& source,
                          const TFormatSettings& settings = DefaultFormatSettings(),
                          TConversion conversion = TConversion::Exact);

// Saturating conversion of a constant to the type of a column: `result` receives the column-typed
// value (zero for pairs without a rule) and `clamped` is set when the value lay outside the
// column type's range. REQUIRES: result holds FieldTypeValueSize of the column type.
void ConvertOperandValue(uint8_t constantType, std::span<const uint8_t> constant, uint8_t columnType,
                         bool& clamped, std::span<uint8_t> result, uint8_t columnScale);

// The value of a numeric buffer of any numeric type; 0 for other types or a short buffer.
long double NumericValueAsFloat(uint8_t type, std::span<const uint8_t> buffer);
// Smallint, integer, word and the low 32 bits of a largeint; 0 for every other type.
int32_t NumericValueAsInteger(uint8_t type, std::span<const uint8_t> buffer);

constexpr uint16_t NormalizeBoolean(uint16_t value) {
  return value == 0 ? 0 : 1;
}
constexpr int32_t IntSign(int32_t value) {
  return value < 0 ? -1 : value > 0 ? 1 : 0;
}

}  // namespace deziva
