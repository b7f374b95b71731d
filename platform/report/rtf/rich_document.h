#pragma once
// TRichDocument: the neutral form of a layout text, between its stored RTF and Qt's text document.
// It holds what the layout editors produce and the reports draw: paragraphs with an alignment, runs
// of text with a font family, a size and bold, italic and underline, and line breaks inside a
// paragraph. Everything else an RTF text may carry is left out.
//
// Text is Windows-1252 in std::string, as all of the program's text. Inside a run, '\n' is a line
// break (not a new paragraph) and '\t' a tab; no other byte below 0x20 occurs.
//
// Normal form (what the reader and the Qt adapter give, and what operator== compares): at least one
// paragraph; no empty run; no two neighbouring runs of a paragraph with the same format. A run with
// an empty family or a zero size takes the font of the block it is drawn in.
//
// Value types; no thread-safety concerns beyond those of std::string.

#include <cstdint>
#include <string>
#include <vector>

namespace tvreport {

// The largest size a run holds: far larger than a page, well inside Qt's limits.
constexpr int KRichMaxHalfPoints = 2 * 1638;

enum class TRichAlign : uint8_t { Left, Center, Right, Justify };

struct TRichFormat {
  std::string Family;  // "" = the block's family
  int HalfPoints = 0;  // size in half points, as RTF counts it, to KRichMaxHalfPoints; 0 = the block's size
  bool Bold = false, Italic = false, Underline = false;
  bool operator==(const TRichFormat&) const = default;
};

struct TRichRun {
  std::string Text;
  TRichFormat Format;
  bool operator==(const TRichRun&) const = default;
};

struct TRichParagraph {
  TRichAlign Align = TRichAlign::Left;
  std::vector<TRichRun> Runs;
  bool operator==(const TRichParagraph&) const = default;
};

struct TRichDocument {
  std::vector<TRichParagraph> Paragraphs;
  bool operator==(const TRichDocument&) const = default;
};

// Appends text in a format to a paragraph, keeping the normal form (empty text adds nothing; the
// same format as the last run extends it).
void AppendRun(TRichParagraph& paragraph, std::string_view text, const TRichFormat& format);

// The paragraphs' texts joined by '\n' (line breaks are '\n' too): empty exactly when the document
// holds no character, which is when it is stored as an empty text.
std::string PlainText(const TRichDocument& document);

// The document of a text that is not RTF: one left-aligned paragraph per line (lines end in CR LF,
// LF or CR; the end of the last line adds no paragraph), in the block's font.
TRichDocument PlainTextDocument(std::string_view text);

}  // namespace tvreport
