#include "platform/widgets/text_bridge.h"

#include <QList>
#include <cctype>
#include <cstdio>

#include "platform/dataset/formats.h"
#include "platform/os/code_page.h"

namespace tvwidgets {

QString TextToQString(std::string_view text) {
  QString result;
  result.reserve(static_cast<qsizetype>(text.size()));
  for (unsigned char byte : text) {
    result.append(QString::fromUcs4(std::u32string(1, tvos::CP1252ToUnicode(byte)).data(), 1));
  }
  return result;
}

std::string UnrepresentableMessage(char32_t character) {
  // Named by its code: the message is program text (1252), which has no form for the character
  // itself, and every box shows it as such.
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
  return std::string("The character ") + code + " cannot be stored in this program's text";
}

std::string QStringToText(const QString& text) {
  std::string result;
  result.reserve(static_cast<size_t>(text.size()));
  const QList<uint> characters = text.toUcs4();
  for (uint code : characters) {
    const char32_t character = code;
    const std::optional<uint8_t> byte = tvos::UnicodeToCP1252(character);
    if (!byte) throw ETextNotRepresentable(UnrepresentableMessage(character), character);
    result.push_back(static_cast<char>(*byte));
  }
  return result;
}

QString ShortDateQtFormat() {
  // Runs of d, m and y are the date's parts (m upper-cased for Qt); anything else is quoted.
  const std::string& format = tvds::FormatSettings().ShortDateFormat;
  QString result;
  for (size_t i = 0; i < format.size();) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    size_t run = 1;
    while (i + run < format.size() && std::tolower(static_cast<unsigned char>(format[i + run])) == c) ++run;
    if (c == 'd' || c == 'y') {
      result += QString(static_cast<int>(run), QChar(c));
    } else if (c == 'm') {
      result += QString(static_cast<int>(run), QChar('M'));
    } else {
      result += '\'' + TextToQString(format.substr(i, run)) + '\'';
    }
    i += run;
  }
  return result;
}

}  // namespace tvwidgets
