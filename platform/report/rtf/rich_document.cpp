/*
 * Builds and flattens the paragraph-and-run form. PlainTextDocument passes its lines through
 * AppendRun, so an empty line gives a paragraph without runs instead of an empty run.
 */
#include "platform/report/rtf/rich_document.h"

namespace tvreport {

void AppendRun(TRichParagraph& paragraph, std::string_view text, const TRichFormat& format) {
  if (text.empty()) return;
  if (!paragraph.Runs.empty() && paragraph.Runs.back().Format == format) {
    paragraph.Runs.back().Text.append(text);
  } else {
    paragraph.Runs.push_back({std::string(text), format});
  }
}

std::string PlainText(const TRichDocument& document) {
  std::string text;
  for (size_t i = 0; i < document.Paragraphs.size(); ++i) {
    if (i > 0) text.push_back('\n');
    for (const TRichRun& run : document.Paragraphs[i].Runs) text += run.Text;
  }
  return text;
}

TRichDocument PlainTextDocument(std::string_view text) {
  TRichDocument document;
  document.Paragraphs.emplace_back();
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR LF counts as one line end: "a\r\nb" gives two paragraphs, not three with an empty one
      // between them.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      AppendRun(document.Paragraphs.back(), line, {});
      line.clear();
      // A line end closes its line; only a following character opens the next paragraph.
      if (i + 1 < text.size()) document.Paragraphs.emplace_back();
    } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
      line.push_back(c);
    }
  }
  // What follows the last line end; after a text that ends in one, `line` is empty and this adds
  // nothing.
  AppendRun(document.Paragraphs.back(), line, {});
  return document;
}

}  // namespace tvreport
