// Bounded fuzzing of the RTF reader: mutated texts must read without crash or hang to a document in
// normal form that the writer stores and the reader reads back unchanged. Short under the
// sanitizers, full with TV_STRESS=1 (tests/support/loop_form.h). Findings go to rtf_test.cpp's
// damaged-text table.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/report/rtf/rtf_reader.h"
#include "platform/report/rtf/rtf_writer.h"
#include "tests/rtf/rich_documents.h"
#include "tests/support/loop_form.h"

namespace tvtest {
namespace {

using namespace tvreport;

// Checks the normal form of rich_document.h; returns "" or what is wrong.
std::string NormalFormFault(const TRichDocument& document) {
  if (document.Paragraphs.empty()) return "no paragraph";
  for (const TRichParagraph& paragraph : document.Paragraphs) {
    for (size_t i = 0; i < paragraph.Runs.size(); ++i) {
      const TRichRun& run = paragraph.Runs[i];
      if (run.Text.empty()) return "an empty run";
      if (i > 0 && paragraph.Runs[i - 1].Format == run.Format) return "two neighbouring runs of one format";
      if (run.Format.HalfPoints < 0 || run.Format.HalfPoints > KRichMaxHalfPoints)
        return "a size out of range";
      for (const char c : run.Text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') return "a control character";
      for (const char c : run.Format.Family)
        if (static_cast<unsigned char>(c) < 0x20) return "a control character in a family";
    }
  }
  return "";
}

// Reads a text and checks what came out; returns "" or the fault. `problem` gets the damage found.
std::string ReadFault(const std::string& text, std::string& problem) {
  const TRichDocument document = ReadRtf(text, &problem);
  if (std::string fault = NormalFormFault(document); !fault.empty()) return fault;
  const std::string stored = WriteRtf(document);
  const TRichDocument again = ReadStoredRichText(stored);
  const TRichDocument expected = PlainText(document).empty() ? Doc({Para({})}) : document;
  if (again != expected) return "does not read back as written: " + stored;
  return "";
}

std::vector<std::string> Corpus() {
  std::vector<std::string> corpus = {
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}{\\f1 Arial;}}"
      "{\\colortbl ;\\red255\\green0\\blue0;}{\\*\\generator "
      "Riched20}\\viewkind4\\uc1\\pard\\qc\\b\\f0\\fs22 "
      "Caf\\'e9 \\b0 Price \\u8364?5\\par\\pard\\cf1\\i\\f1 Second\\i0\\line x\\tab y\\par}",
      "{\\rtf1{\\pict\\bin4 {}}\\}{\\field{\\*\\fldinst HYPERLINK}{\\fldrslt "
      "link}}\\uc2\\u-3913??\\plain\\ul a}",
  };
  for (const TNamedDocument& item : RoundTripDocuments()) corpus.push_back(WriteRtf(item.Document));
  return corpus;
}

std::string Mutate(std::string text, std::mt19937& random) {
  static const char* const KTokens[] = {
      "{",       "}",     "\\",           "\\'",    "\\'4",      "\\u",
      "\\u-",    "\\uc3", "\\*",          "\\bin",  "\\bin9",    "\\par",
      "\\line",  "\\f",   "\\fs",         "\\pard", "\\qc",      "\\b0",
      "\\plain", ";",     "999999999999", " ",      "\\fonttbl", "\\abcdefghijklmnopqrstuvwxyzabcdefghij"};
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int step = 0; step < steps; ++step) {
    const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 6) {
      case 0:  // a random byte
        if (at < text.size()) text[at] = static_cast<char>(random() % 256);
        break;
      case 1:  // a token
        text.insert(at, KTokens[random() % std::size(KTokens)]);
        break;
      case 2:  // a cut
        text.erase(at, random() % 16);
        break;
      case 3:  // truncation
        text.resize(at);
        break;
      case 4: {  // a repeated piece
        const std::string piece = text.substr(at, random() % 24);
        for (int n = static_cast<int>(random() % 8); n > 0; --n) text.insert(at, piece);
        break;
      }
      default:  // deep nesting
        text.insert(at, std::string(random() % (2 * KRtfMaxDepth + 10), random() % 2 ? '{' : '}'));
    }
  }
  return text;
}

TEST(RtfFuzz, MutatedTextsReadToDocumentsThatRoundTrip) {
  const uint32_t seed = LoopSeed(59);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<std::string> corpus = Corpus();
  std::string problem;
  for (const std::string& text : corpus) {
    ASSERT_EQ(ReadFault(text, problem), "") << text;
    ASSERT_EQ(problem, "") << text;
  }
  std::set<std::string> damage;
  const int rounds = ByForm(400, 6000, 300000);
  for (int round = 0; round < rounds; ++round) {
    const std::string text = Mutate(corpus[random() % corpus.size()], random);
    const std::string fault = ReadFault(text, problem);
    ASSERT_EQ(fault, "") << "round " << round << ", text:\n" << text;
    damage.insert(problem);
  }
  // The mutations meet the kinds of damage the reader knows, not only harmless changes.
  EXPECT_GE(damage.size(), 6u);
}

// Random documents in normal form, written and read back.
TEST(RtfFuzz, RandomDocumentsRoundTrip) {
  const uint32_t seed = LoopSeed(60);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const char* const families[] = {"", "Arial", "Times New Roman", "A;B", "{x}\\", "\xc9l\xe9gante"};
  const int rounds = ByForm(300, 3000, 100000);
  for (int round = 0; round < rounds; ++round) {
    TRichDocument document;
    const int paragraphs = 1 + static_cast<int>(random() % 4);
    for (int p = 0; p < paragraphs; ++p) {
      TRichParagraph paragraph{.Align = static_cast<TRichAlign>(random() % 4)};
      for (int r = static_cast<int>(random() % 5); r > 0; --r) {
        const TRichFormat format{
            .Family = families[random() % std::size(families)],
            .HalfPoints = random() % 3 ? 0 : static_cast<int>(1 + random() % KRichMaxHalfPoints),
            .Bold = random() % 2 == 0,
            .Italic = random() % 2 == 0,
            .Underline = random() % 2 == 0};
        std::string text;
        for (int c = static_cast<int>(random() % 12); c > 0; --c) {
          const unsigned byte = random() % 240 + 16;  // some control bytes, which must be a tab or a break
          text.push_back(byte < 0x20 ? (byte % 2 ? '\t' : '\n') : static_cast<char>(byte));
        }
        AppendRun(paragraph, text, format);
      }
      document.Paragraphs.push_back(std::move(paragraph));
    }
    const std::string stored = WriteRtf(document);
    if (PlainText(document).empty()) {
      ASSERT_EQ(stored, "");
      continue;
    }
    std::string problem;
    ASSERT_EQ(ReadRtf(stored, &problem), document) << "round " << round << ":\n" << stored;
    ASSERT_EQ(problem, "") << stored;
  }
}

}  // namespace
}  // namespace tvtest
