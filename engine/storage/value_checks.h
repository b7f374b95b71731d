#pragma once
// Validity checks of literal texts for field values (defaults, minimums, maximums). Each answers
// whether the text converts to the type; no error escapes.
//
// Integer texts are read by the engine's integer reader (leading blanks, a sign, decimal digits or
// "$"/"0x" and hexadecimal digits filling the two's complement pattern). The other checks accept
// what the engine's literal conversions accept (engine/storage/text_format.h). The "local" checks use
// the date and time formats of locale 0, never the process locale.
//
// Stateless and thread-safe.

#include <string_view>

namespace deziva {

bool IsWordText(std::string_view text);           // 0 .. 65,535
bool IsIntegerText(std::string_view text);        // signed 32-bit
bool IsSmallIntText(std::string_view text);       // -32,768 .. 32,767
bool IsLargeIntText(std::string_view text);       // signed 64-bit
bool IsBooleanText(std::string_view text);        // EngineStrToBool
bool IsFloatText(std::string_view text);          // EngineStrToFloat
bool IsBcdText(std::string_view text);            // EngineStrToCurr
bool IsDateText(std::string_view text);           // EngineStrToDate
bool IsDateTimeText(std::string_view text);       // EngineStrToDateTime
bool IsTimeText(std::string_view text);           // EngineStrToTime
bool IsLocalDateText(std::string_view text);      // the short date format
bool IsLocalDateTimeText(std::string_view text);  // short date, a blank, long time
bool IsLocalTimeText(std::string_view text);      // the long time format

}  // namespace deziva
