#pragma once
// Conversions of typed engine values held in value buffers (the stored forms of the field types
// in engine/storage/field_types.h, little-endian).
//
// A value is described by its TValueShape {type, size, scale}. ConvertFieldValue converts a buffer
// in place between any two shapes and never raises: it answers false (target bytes zeroed) where
// the value does not convert, including a number that does not fit the target's range, so that
// callers that restructure tables can report the lost value. ConvertOperandValue clamps instead
// (constants prepared against a column). Text forms are the engine's fixed ones (text_format.h),
// with "." as decimal separator for every number, BCD included.
//
// Thread-safe: pure functions (only "today" is read, through the format settings' clock).

#include <cstdint>
#include <span>

#include "engine/expr/text_format.h"

namespace deziva {

class TExpToken;

struct TValueShape {
  uint8_t Type = 0;
  int32_t Size = 0;
  uint8_t Scale = 0;
};

// Converts the value in `buffer` from `source` to `target`; true when it converted.
// REQUIRES: buffer holds max(source.Size, target.Size) bytes (a shorter buffer answers false).
// A NULL (0) or BLOB (3) source leaves the buffer unchanged and counts as converted.
bool ConvertFieldValue(std::span<uint8_t> buffer, const TValueShape& source, const TValueShape& target,
                       const TFormatSettings& settings = DefaultFormatSettings());

// Copies the value of `source` into `target`, converted to the target's type, size and scale; a
// failed conversion makes the target NULL. A boolean target is normalized to 0 or 1.
void AssignConvertedValue(TExpToken& target, const TExpToken& source,
                          const TFormatSettings& settings = DefaultFormatSettings());

// Saturating conversion of a constant to the type of a column: `result` receives the column-typed
// value (zero for pairs without a rule) and `clamped` is set when the value lay outside the
// column type's range. REQUIRES: result holds FieldTypeValueSize of the column type.
void ConvertOperandValue(uint8_t constantType, std::span<const uint8_t> constant, uint8_t columnType,
                         bool& clamped, std::span<uint8_t> result, uint8_t columnScale);

// The value of a numeric buffer of any numeric type; 0 for other types or a short buffer.
long double NumericValueAsFloat(uint8_t type, std::span<const uint8_t> buffer);
// Smallint, integer, word and the low 32 bits of a largeint; 0 for every other type.
int32_t NumericValueAsInteger(uint8_t type, std::span<const uint8_t> buffer);

constexpr uint16_t NormalizeBoolean(uint16_t value) { return value == 0 ? 0 : 1; }
constexpr int32_t IntSign(int32_t value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

}  // namespace deziva
