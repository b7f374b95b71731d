#pragma once
// The one crossing of text between the program (Windows-1252 in std::string) and Qt (QString).
// Every 1252 byte has a character (the five undefined bytes their C1 controls), so bytes -> QString
// -> bytes is the identity. The other way a character without a 1252 form is refused, never
// replaced, so that nothing is stored in a form other than the one the user saw.
//
// Thread-safety: pure functions.

#include <QString>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tvwidgets {

// Raised for a character with no 1252 form ("€" is fine, "ā" is not); the message names it by its
// code point and is itself 1252 text, so that it reads the same wherever it is shown.
class ETextNotRepresentable : public std::runtime_error {
 public:
  ETextNotRepresentable(const std::string& message, char32_t character)
      : std::runtime_error(message), FCharacter(character) {}
  char32_t Character() const { return FCharacter; }

 private:
  char32_t FCharacter;
};

QString TextToQString(std::string_view text);

// The refusal's message for a character without a 1252 form, naming it by its code.
std::string UnrepresentableMessage(char32_t character);

// REQUIRES: every character of `text` has a 1252 form, else ETextNotRepresentable
// ("The character U+0101 cannot be stored in this program's text").
std::string QStringToText(const QString& text);

// The program's short date format (tvds::FormatSettings) as a Qt date format, for the editors
// and input boxes that show or read a date.
QString ShortDateQtFormat();

}  // namespace tvwidgets
