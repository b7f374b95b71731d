#pragma once
// The engine's single gate to locale-aware character order and case mapping. Locale 0 is byte
// order with the fixed Windows-1252 case table; other locale ids go to the platform collation.
//
// Thread-safe, stateless. Raises DEZIVA_CANNOTLOADLDDRV (15878) for a locale id that is not
// installed: a comparison never falls back silently to another order.

#include <cstdint>
#include <string>

namespace deziva {

// -1, 0 or 1 comparing two single characters under the locale.
int LocaleCharOrder(uint32_t locale, char a, char b);

// -1, 0 or 1 comparing two single characters without regard to case under the locale.
int LocaleCharOrderIgnoreCase(uint32_t locale, char a, char b);

// Upper-cases text in place under the locale.
void LocaleUpperText(uint32_t locale, std::string& text);

}  // namespace deziva
