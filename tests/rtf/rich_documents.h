/*
 * Builds rich-text documents from nested brace lists and prints them when a comparison fails. Doc
 * takes paragraphs, and both forms of Para feed their runs one by one through AppendRun, so a
 * table entry reads almost like its text. RoundTripDocuments combines them into named cases that
 * tests loop over, writing each document to RTF and reading it back. PrintTo sits apart in
 * tvreport, where googletest looks it up.
 */
#pragma once
// Documents for the rich-text tests, built in normal form, with a readable printout for failures.
// The round-trip table is shared by the RTF tests and the Qt adapter's tests.

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "platform/report/rtf/rich_document.h"

namespace tvreport {

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TRichDocument.
inline void PrintTo(const TRichDocument& document, std::ostream* out) {
  // Indexed by the numeric value of the alignment, so the names must keep the order of the
  // enumerators.
  static const char* const KAligns[] = {"left", "center", "right", "justify"};
  for (const TRichParagraph& paragraph : document.Paragraphs) {
    *out << "\n  [" << KAligns[static_cast<int>(paragraph.Align)] << "]";
    for (const TRichRun& run : paragraph.Runs) {
      const TRichFormat& f = run.Format;
      *out << " (" << f.Family << "/" << f.HalfPoints << (f.Bold ? "/b" : "") << (f.Italic ? "/i" : "")
           << (f.Underline ? "/u" : "") << ")\"";
      for (const char c : run.Text) {
        // Unsigned first: where char is signed, a byte such as 0xE9 would be negative and give a
        // negative index into KHex. As unsigned it prints as \xe9, from the halves 14 and 9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
          static const char KHex[] = "0123456789abcdef";
          *out << "\\x" << KHex[byte >> 4] << KHex[byte & 15];
        } else {
          *out << c;
        }
      }
      *out << "\"";
    }
  }
}

}  // namespace tvreport

namespace tvtest {

using tvreport::TRichAlign;
using tvreport::TRichDocument;
using tvreport::TRichFormat;
using tvreport::TRichParagraph;
using tvreport::TRichRun;

inline TRichParagraph Para(TRichAlign align, std::initializer_list<TRichRun> runs) {
  TRichParagraph paragraph{.Align = align};
  // AppendRun rather than a push into Runs, since the tests compare with == and expect the normal
  // form: no empty run and no two neighbours of one format.
  for (const TRichRun& run : runs) tvreport::AppendRun(paragraph, run.Text, run.Format);
  return paragraph;
}
inline TRichParagraph Para(std::initializer_list<TRichRun> runs) {
  return Para(TRichAlign::Left, runs);
}
// Doc({}) has no paragraph at all, while Doc({Para({})}) has one empty paragraph, which is what an
// empty stored text reads as.
inline TRichDocument Doc(std::initializer_list<TRichParagraph> paragraphs) {
  return {paragraphs};
}

inline const TRichFormat KBold{.Bold = true};
inline const TRichFormat KItalic{.Italic = true};
inline const TRichFormat KUnderline{.Underline = true};

struct TNamedDocument {
  const char* Name;
  TRichDocument Document;
};

// Each feature of the subset alone and in combination.
inline std::vector<TNamedDocument> RoundTripDocuments() {
  // Sizes are in half points, so 24 is 12 pt.
  const TRichFormat arial12{.Family = "Arial", .HalfPoints = 24};
  const TRichFormat allStyles{
      .Family = "DejaVu Serif", .HalfPoints = 72, .Bold = true, .Italic = true, .Underline = true};
  // Each document needs a character or a paragraph break, because the round-trip test requires RTF
  // text and a document with neither is stored as an empty text.
  return {
      {"one plain paragraph", Doc({Para({{"Rent is due on the first of the month.", {}}})})},
      {"every alignment",
       Doc({Para(TRichAlign::Left, {{"left", {}}}), Para(TRichAlign::Center, {{"centre", {}}}),
            Para(TRichAlign::Right, {{"right", {}}}), Para(TRichAlign::Justify, {{"justified", {}}})})},
      {"bold italic underline alone and together",
       Doc({Para({{"b", KBold}, {"i", KItalic}, {"u", KUnderline}, {"all", allStyles}})})},
      {"styles end inside a paragraph",
       Doc({Para({{"plain ", {}}, {"bold", KBold}, {" plain ", {}}, {"bold again", KBold}, {".", {}}})})},
      {"families and sizes",
       Doc({Para({{"Arial 12 ", arial12}, {"Arial 14", {.Family = "Arial", .HalfPoints = 28}}}),
            Para(TRichAlign::Right, {{"serif", {.Family = "DejaVu Serif"}}, {" 8pt", {.HalfPoints = 16}}}),
            Para({{"odd size", {.HalfPoints = 23}}})})},
      {"family names with RTF specials",
       Doc({Para({{"x", {.Family = "A;B {C} \\D"}}, {"y", {.Family = "Caf\xe9 Sans"}}})})},
      {"line breaks and tabs",
       Doc({Para({{"Flat 2\n12 High Street\nTown", {}}}), Para({{"\nstarts and ends with a break\n", KBold}}),
            Para({{"a\tb\t", {}}})})},
      {"1252 characters and RTF specials in text",
       Doc({Para({{"Caf\xe9 \x80 5 \x93quoted\x94 \x96 \x97 \xa0 \xff {braces} back\\slash", {}}})})},
      {"text that looks like RTF after a word",
       Doc({Para({{"12 apples", {.HalfPoints = 20}}, {" -5 \\par {\\b x}", KBold}, {" leading", {}}})})},
      {"empty paragraphs between and at the end",
       Doc({Para({}), Para({{"a", {}}}), Para({}), Para(TRichAlign::Center, {}), Para({{"b", {}}}),
            Para({})})},
      {"a centred title in bold over a left-aligned address",
       Doc({Para(TRichAlign::Center, {{"Invoice", {.Family = "Arial", .HalfPoints = 36, .Bold = true}}}),
            Para({{"Hill Lettings", arial12}, {"\n1 Mill Lane", {.Family = "Arial", .HalfPoints = 20}}})})},
  };
}

}  // namespace tvtest
