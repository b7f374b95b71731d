#include "engine/storage/locale_text.h"

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"

namespace deziva {

namespace {

// Windows-1252 upper case of one byte: a-z, the accented small letters 0xE0..0xFE except the
// division sign 0xF7, and the four small letters whose capitals sit in 0x80..0x9F.
unsigned char Upper1252(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

int Sign(int v) { return (v > 0) - (v < 0); }

void RequireByteOrderLocale(uint32_t locale) {
  if (locale != 0) RaiseEngineError(DEZIVA_CANNOTLOADLDDRV);
}

}  // namespace

int LocaleCharOrder(uint32_t locale, char a, char b) {
  RequireByteOrderLocale(locale);
  return Sign(int(static_cast<unsigned char>(a)) - int(static_cast<unsigned char>(b)));
}

int LocaleCharOrderIgnoreCase(uint32_t locale, char a, char b) {
  RequireByteOrderLocale(locale);
  return Sign(int(Upper1252(static_cast<unsigned char>(a))) - int(Upper1252(static_cast<unsigned char>(b))));
}

void LocaleUpperText(uint32_t locale, std::string& text) {
  RequireByteOrderLocale(locale);
  for (char& c : text) c = static_cast<char>(Upper1252(static_cast<unsigned char>(c)));
}

}  // namespace deziva
