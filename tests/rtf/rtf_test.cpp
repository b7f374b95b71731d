/*
 * Pins down the RTF writer and reader from both sides. Documents built with Doc and Para go
 * through WriteRtf and back through ReadRtf and must compare equal as a whole; fixed texts then
 * check the exact stored bytes, the forms of other programs, plain text and damaged input.
 * ReadStoredRichText also accepts text that is not RTF and turns it into plain paragraphs. The
 * loops over RTF texts check the damage message as well, which is empty for sound input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/report/rtf/rtf_reader.h"
#include "platform/report/rtf/rtf_writer.h"
#include "tests/rtf/rich_documents.h"

namespace tvtest {
namespace {

using namespace tvreport;

TEST(RtfRoundTrip, EveryFeatureReadsBackAsWritten) {
  for (const TNamedDocument& item : RoundTripDocuments()) {
    SCOPED_TRACE(item.Name);
    const std::string rtf = WriteRtf(item.Document);
    ASSERT_TRUE(IsRtfText(rtf)) << rtf;
    // What the layout pages store: no leading or trailing blanks or line breaks.
    EXPECT_EQ(rtf.find_first_not_of(" \t\r\n"), 0u);
    EXPECT_EQ(rtf.find_last_not_of(" \t\r\n"), rtf.size() - 1);
    std::string problem;
    EXPECT_EQ(ReadRtf(rtf, &problem), item.Document) << rtf;
    EXPECT_EQ(problem, "") << rtf;
  }
}

// What counts is characters and paragraph breaks. With neither, even the alignment is dropped, so
// a single centred empty paragraph reads back as a left-aligned one.
TEST(RtfWriter, ADocumentWithoutCharactersIsStoredAsAnEmptyText) {
  EXPECT_EQ(WriteRtf(Doc({})), "");
  EXPECT_EQ(WriteRtf(Doc({Para({})})), "");
  EXPECT_EQ(WriteRtf(Doc({Para(TRichAlign::Center, {})})), "");
  // Two empty paragraphs hold a paragraph break, which is kept.
  const TRichDocument twoEmpty = Doc({Para({}), Para({})});
  ASSERT_NE(WriteRtf(twoEmpty), "");
  EXPECT_EQ(ReadRtf(WriteRtf(twoEmpty)), twoEmpty);
  // The empty stored text reads as the empty document.
  EXPECT_EQ(ReadStoredRichText(""), Doc({Para({})}));
}

// The stored form is a file format: texts written now must read the same in later versions.
TEST(RtfWriter, WritesTheStoredForm) {
  const TRichDocument title =
      Doc({Para(TRichAlign::Center, {{"Invoice", {.Family = "Arial", .HalfPoints = 32, .Bold = true}}}),
           Para({{"Caf\xe9 {1}", {}}, {"\nnew line", KItalic}})});
  // The exact bytes matter here, not just how they read. Size 32 is in half points and goes out
  // unchanged as \fs32; left alignment adds no word after \pard; byte 0xE9 becomes \'e9, braces
  // get a backslash and the line break inside a run becomes \line. A source line end follows the
  // first \par but not the last, so the text ends in its closing brace.
  EXPECT_EQ(WriteRtf(title),
            "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fnil Arial;}}\n"
            "\\pard\\qc{\\f0\\fs32\\b Invoice}\\par\n"
            "\\pard{Caf\\'e9 \\{1\\}}{\\i \\line new line}\\par}");
}

// Texts in the forms that word processors and rich editors write.
TEST(RtfReader, ReadsTheFormsOtherWritersProduce) {
  const TRichFormat calibri11{.Family = "Calibri", .HalfPoints = 22};
  struct TCase {
    const char* Name;
    std::string Rtf;
    // Alignment set inside a group ends with it, but otherwise it lasts over \par until \pard, so
    // in \qc A\par B both paragraphs are centred. A \par right before the end closes the last
    // paragraph and opens no further one.
    TRichDocument Expected;
  } cases[] = {
      {"editor with font and colour tables, \\pard, \\par, \\b0, \\'e9 and \\u8364?",
       "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang2057{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
       "{\\f1\\fswiss\\fprq2\\fcharset0 Arial;}}\r\n"
       "{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
       "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
       "\\pard\\sa200\\sl276\\slmult1\\qc\\b\\f0\\fs22\\lang9 Caf\\'e9 \\b0 Price \\u8364?5\\par\r\n"
       "\\pard\\cf1\\i\\f1 Second\\i0\\cf0\\par\r\n}\r\n",
       Doc({Para(TRichAlign::Center, {{"Caf\xe9 ", {.Family = "Calibri", .HalfPoints = 22, .Bold = true}},
                                      {"Price \x80"
                                       "5",
                                       calibri11}}),
            Para({{"Second", {.Family = "Arial", .HalfPoints = 22, .Italic = true}}})})},
      {"word processor with style sheet, information, picture data and a field",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman{\\*\\panose 02020603050405020304}Times New Roman;}}"
       "{\\stylesheet{\\s0\\snext0 Normal;}}{\\info{\\title Secret}{\\author Me}}"
       "\\f0\\fs24 Before{\\pict\\pngblip\\picw10\\pich10 89504e470d0a}"
       "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}} after\\par}",
       Doc({Para({{"Beforelink after", {.Family = "Times New Roman", .HalfPoints = 24}}})})},
      {"unicode with and without a 1252 form, and longer fall-backs",
       "{\\rtf1 \\u8364?\\u257?\\uc2\\u8220\\'93x\\u-3913??\\uc0\\u233 \\uc1\\u233\\'e9}",
       Doc({Para({{"\x80?\x93??\xe9\xe9", {}}})})},
      {"named characters, line breaks and tabs",
       "{\\rtf1 a\\line b\\tab c\\~d\\emdash\\endash\\lquote\\rquote\\ldblquote\\rdblquote\\bullet\\-e\\_f}",
       Doc({Para({{"a\nb\tc\xa0"
                   "d\x97\x96\x91\x92\x93\x94\x95"
                   "e-f",
                   {}}})})},
      {"alignment and formats end with their group", "{\\rtf1 {\\qr\\b right\\par}left {\\i it}\\par}",
       Doc({Para(TRichAlign::Right, {{"right", KBold}}), Para({{"left ", {}}, {"it", KItalic}})})},
      {"\\plain returns to the default font",
       "{\\rtf1\\deff1{\\fonttbl{\\f0 Alpha;}{\\f1 Beta;}}\\f0\\b\\fs30 x\\plain y\\f7 z}",
       Doc({Para({{"x", {.Family = "Alpha", .HalfPoints = 30, .Bold = true}},
                  {"y", {.Family = "Beta"}},
                  {"z", {}}})})},
      {"underline words and their ends", "{\\rtf1 \\ul a\\ulnone b\\uldb c\\ul0 d\\ulw e\\ulnone}",
       Doc({Para({{"a", KUnderline}, {"b", {}}, {"c", KUnderline}, {"d", {}}, {"e", KUnderline}})})},
      {"a last paragraph without \\par and source line ends",
       "{\\rtf1\\pard\\qj one\\par\r\n\\pard two\r\nthree}",
       Doc({Para(TRichAlign::Justify, {{"one", {}}}), Para({{"twothree", {}}})})},
      {"paragraph properties carry over \\par to a last paragraph that has none", "{\\rtf1\\qc A\\par B}",
       Doc({Para(TRichAlign::Center, {{"A", {}}}), Para(TRichAlign::Center, {{"B", {}}})})},
      {"a backslash before a line end is a paragraph; table words give tabs and paragraphs",
       "{\\rtf1 a\\\nb\\trowd\\cellx100 c1\\cell c2\\cell\\row}",
       Doc({Para({{"a", {}}}), Para({{"bc1\tc2\t", {}}})})},
      {"font table entries without groups, a font name with escapes",
       "{\\rtf1{\\fonttbl\\f0\\fnil One;\\f1\\fnil Two\\'3bThree;}\\f1 x\\f0 y}",
       Doc({Para({{"x", {.Family = "Two;Three"}}, {"y", {.Family = "One"}}})})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string problem;
    EXPECT_EQ(ReadStoredRichText(c.Rtf, &problem), c.Expected);
    EXPECT_EQ(problem, "");
  }
}

TEST(RtfReader, TextThatIsNotRtfReadsAsPlainParagraphs) {
  // A CR LF pair is one break, a lone CR or LF one each, and a break at the very end closes the
  // last paragraph instead of opening another: a\n\nb\rc gives four paragraphs, \r\n one empty
  // paragraph. Tabs stay and the control byte 0x07 goes.
  struct TCase {
    std::string Text;
    std::vector<std::string> Paragraphs;
  } cases[] = {
      {"", {""}},
      {"Set in Options -> Letter Layout", {"Set in Options -> Letter Layout"}},
      {"Line one\r\nLine two\r\n", {"Line one", "Line two"}},
      {"a\n\nb\rc", {"a", "", "b", "c"}},
      {"\r\n", {""}},
      {"tab\tkept, bell\x07 dropped, {\\b braces} kept", {"tab\tkept, bell dropped, {\\b braces} kept"}},
      {"not rtf: {\\rtf1 x}", {"not rtf: {\\rtf1 x}"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_FALSE(IsRtfText(c.Text));
    const TRichDocument document = ReadStoredRichText(c.Text);
    std::vector<std::string> texts;
    for (const TRichParagraph& paragraph : document.Paragraphs) {
      EXPECT_EQ(paragraph.Align, TRichAlign::Left);
      std::string text;
      // The text is joined over the runs, so the test does not fix how a paragraph is split, just
      // that each run has the default format.
      for (const TRichRun& run : paragraph.Runs) {
        EXPECT_EQ(run.Format, TRichFormat{});
        text += run.Text;
      }
      texts.push_back(text);
    }
    EXPECT_EQ(texts, c.Paragraphs);
  }
  // Blanks and line ends before the opening brace do not hide RTF, and they do not become text.
  EXPECT_TRUE(IsRtfText(" \r\n {\\rtf1 x}"));
  EXPECT_EQ(PlainText(ReadStoredRichText(" \r\n {\\rtf1 x}")), "x");
}

// Damaged texts read as far as they go, name their damage, and never throw or hang.
TEST(RtfReader, DamagedTextsReadAsFarAsTheyGo) {
  const std::string longWord(5000, 'x');
  // Deep enough to threaten the stack of a reader that recursed for each brace without a limit.
  // Groups beyond the limit must still be matched with their closing braces, so that after deepEnd
  // the b belongs to the outer group again.
  const std::string deep(100000, '{');
  const std::string deepEnd(100000, '}');
  // The outer group is level 1 and the loop adds KRtfMaxDepth - 1 more, so exactly KRtfMaxDepth
  // groups are open at b, which must still read without a problem.
  std::string justDeepEnough = "{\\rtf1 a";
  for (int depth = 1; depth < KRtfMaxDepth; ++depth) justDeepEnough += "{";
  justDeepEnough += "b";
  for (int depth = 1; depth < KRtfMaxDepth; ++depth) justDeepEnough += "}";
  justDeepEnough += "c}";
  struct TCase {
    const char* Name;
    std::string Rtf;
    std::string Text;  // PlainText of the result
    std::string Problem;
  } cases[] = {
      {"truncated inside the outer group", "{\\rtf1 \\b abc", "abc", "the text ends inside a group"},
      {"only the opening", "{\\rtf1", "", "the text ends inside a group"},
      {"closing brace without its group", "{\\rtf1 a}b}", "a", "text after the end of the document"},
      {"extra closing braces inside", "{\\rtf1 a{b}}}c", "ab", "text after the end of the document"},
      {"truncated after a backslash", "{\\rtf1 a\\", "a", "the text ends in a control word"},
      {"truncated \\' escape", "{\\rtf1 a\\'e", "a", "a broken \\' escape"},
      {"\\' escape without hex digits", "{\\rtf1 a\\'zz b}", "azz b", "a broken \\' escape"},
      {"a control word of thousands of letters", "{\\rtf1 a\\" + longWord + "123 b}", "ab",
       "a control word too long"},
      {"a huge number argument", "{\\rtf1 \\fs99999999999999999999 a\\u-99999999999?}", "a?",
       "a number argument out of range"},
      {"nesting far beyond the limit", "{\\rtf1 a" + deep + "hidden" + deepEnd + "b}", "ab",
       "groups nested too deeply"},
      {"nesting just inside the limit", justDeepEnough, "abc", ""},
      {"nesting beyond the limit, never closed", "{\\rtf1 a" + deep + "hidden", "a",
       "groups nested too deeply"},
      {"binary data longer than the text", "{\\rtf1 a{\\pict\\bin999999 xyz}}", "a",
       "the text ends inside binary data"},
      {"binary data holding braces", "{\\rtf1 a{\\pict\\bin3 {}}}b}", "ab", ""},
      {"a fall-back longer than the text", "{\\rtf1 x\\uc2147483647\\u233 abc}", "x\xe9", ""},
      {"a negative size", "{\\rtf1 {\\fs-5 a}}", "a", ""},
      {"control characters and NUL in the text",
       std::string("{\\rtf1 a\0\x01\x1f"
                   "b}",
                   13),
       "ab", ""},
      {"an unknown ignorable destination with groups", "{\\rtf1 {\\*\\unknown {nested} text} shown}",
       " shown", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Preset so that a sound text proves that ReadRtf clears the message and does not merely leave
    // it alone.
    std::string problem = "unset";
    const TRichDocument document = ReadRtf(c.Rtf, &problem);
    EXPECT_EQ(PlainText(document), c.Text);
    EXPECT_EQ(problem, c.Problem);
  }
  // The clamped size is still a size the writer and Qt take.
  EXPECT_EQ(ReadRtf("{\\rtf1 \\fs99999999999999999999 a}").Paragraphs[0].Runs[0].Format.HalfPoints,
            KRichMaxHalfPoints);
  // A negative size falls to 0, the value of a run without a size.
  EXPECT_EQ(ReadRtf("{\\rtf1 {\\fs-5 a}}").Paragraphs[0].Runs[0].Format.HalfPoints, 0);
}

}  // namespace
}  // namespace tvtest
