/*
 * Writes a document as RTF in two passes. The first collects the font families, and the index of
 * each becomes its font number; the second writes the paragraphs and looks these numbers up again.
 * Each run gets a group of its own, so its formats end with the closing brace and none has to be
 * switched off.
 */
#include "platform/report/rtf/rtf_writer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tvreport {

namespace {

void WriteHex(std::string& out, unsigned char byte) {
  // Backslash, quote, two digits and the terminating zero: five bytes.
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\'%02x", byte);
  out += hex;
}

// Text of a run or a font name. In a font name ';' ends the entry, so it is written as an escape.
void WriteText(std::string& out, std::string_view text, bool fontName) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '{' || c == '}') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n' && !fontName) {
      // The blank ends the control word and is no text; without it a following letter or digit
      // would be read as part of the word.
      out += "\\line ";
    } else if (c == '\t' && !fontName) {
      out += "\\tab ";
    } else if (byte < 0x20 || byte > 0x7E || (fontName && c == ';')) {
      WriteHex(out, byte);
    } else {
      out.push_back(c);
    }
  }
}

const char* AlignWord(TRichAlign align) {
  switch (align) {
    case TRichAlign::Center:
      return "\\qc";
    case TRichAlign::Right:
      return "\\qr";
    case TRichAlign::Justify:
      return "\\qj";
    case TRichAlign::Left:
      break;
  }
  // Left needs no word, because the \pard written before it already resets the alignment.
  return "";
}

}  // namespace

std::string WriteRtf(const TRichDocument& document) {
  if (PlainText(document).empty()) return {};
  std::vector<std::string> fonts;
  for (const TRichParagraph& paragraph : document.Paragraphs)
    for (const TRichRun& run : paragraph.Runs)
      if (!run.Format.Family.empty() &&
          std::find(fonts.begin(), fonts.end(), run.Format.Family) == fonts.end())
        fonts.push_back(run.Format.Family);

  std::string out = "{\\rtf1\\ansi\\ansicpg1252";
  if (!fonts.empty()) {
    out += "{\\fonttbl";
    for (size_t i = 0; i < fonts.size(); ++i) {
      out += "{\\f" + std::to_string(i) + "\\fnil ";
      WriteText(out, fonts[i], true);
      out += ";}";
    }
    out += "}";
  }
  for (const TRichParagraph& paragraph : document.Paragraphs) {
    // The line break is only layout of the source; the reader drops it.
    out += "\n\\pard";
    out += AlignWord(paragraph.Align);
    for (const TRichRun& run : paragraph.Runs) {
      // A bold run "Hi" of 12 points in the first family becomes "{\f0\fs24\b Hi}"; unset
      // properties write nothing.
      const TRichFormat& format = run.Format;
      out += "{";
      const size_t words = out.size();
      if (!format.Family.empty()) {
        const auto index = std::find(fonts.begin(), fonts.end(), format.Family) - fonts.begin();
        out += "\\f" + std::to_string(index);
      }
      if (format.HalfPoints > 0) out += "\\fs" + std::to_string(format.HalfPoints);
      if (format.Bold) out += "\\b";
      if (format.Italic) out += "\\i";
      if (format.Underline) out += "\\ul";
      if (out.size() > words) out += " ";  // ends the last word; without words a blank would be text
      WriteText(out, run.Text, false);
      out += "}";
    }
    out += "\\par";
  }
  out += "}";
  return out;
}

}  // namespace tvreport
