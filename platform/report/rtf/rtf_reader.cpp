#include "platform/report/rtf/rtf_reader.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/os/code_page.h"

namespace tvreport {

namespace {

// A font name longer than this keeps its start.
constexpr size_t KMaxFontName = 255;

// Where the characters of the current group go: into the document, into the name of a font table
// entry, or nowhere.
enum class TDestination : uint8_t { Text, FontTable, Skip };

// What a group saves on '{' and gets back on '}'.
struct TGroupState {
  // Saved with the rest, so the end of a skipped group or of the font table resumes what the
  // enclosing group was doing.
  TDestination Destination = TDestination::Text;
  int Font = -1;  // font number, -1 for none
  int HalfPoints = 0;
  bool Bold = false, Italic = false, Underline = false;
  TRichAlign Align = TRichAlign::Left;
  int UnicodeSkip = 1;  // \uc: fall-back characters after each \u
};

// Destinations whose content is not text of the document.
constexpr std::string_view KSkippedDestinations[] = {
    "annotation", "atnauthor", "atnid",     "author",       "bkmkend",           "bkmkstart",
    "buptim",     "colortbl",  "comment",   "creatim",      "datastore",         "docvar",
    "doccomm",    "fldinst",   "filetbl",   "footer",       "footerf",           "footerl",
    "footerr",    "footnote",  "generator", "header",       "headerf",           "headerl",
    "headerr",    "info",      "keywords",  "latentstyles", "listoverridetable", "listtable",
    "nonshppict", "object",    "operator",  "pict",         "printim",           "revtbl",
    "revtim",     "rsidtbl",   "shp",       "stylesheet",   "subject",           "template",
    "themedata",  "title"};

constexpr bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// -1 marks a byte that is no hex digit, also for the end checks in Symbol.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Words that stand for one character of the text.
std::optional<unsigned char> NamedCharacter(std::string_view word) {
  static constexpr std::pair<std::string_view, unsigned char> KNamed[] = {
      {"line", '\n'},   {"tab", '\t'},    {"cell", '\t'},   {"emdash", 0x97},    {"endash", 0x96},
      {"bullet", 0x95}, {"lquote", 0x91}, {"rquote", 0x92}, {"ldblquote", 0x93}, {"rdblquote", 0x94},
      {"emspace", ' '}, {"enspace", ' '}, {"qmspace", ' '}};
  for (const auto& [name, byte] : KNamed)
    if (name == word) return byte;
  return std::nullopt;
}

// \pard returns to the default alignment, left.
std::optional<TRichAlign> AlignmentWord(std::string_view word) {
  static constexpr std::pair<std::string_view, TRichAlign> KWords[] = {{"pard", TRichAlign::Left},
                                                                       {"ql", TRichAlign::Left},
                                                                       {"qc", TRichAlign::Center},
                                                                       {"qr", TRichAlign::Right},
                                                                       {"qj", TRichAlign::Justify}};
  for (const auto& [name, align] : KWords)
    if (name == word) return align;
  return std::nullopt;
}

bool IsUnderlineWord(std::string_view word) {
  static constexpr std::string_view KWords[] = {"ul",       "uld",     "uldash",  "uldashd",   "uldashdd",
                                                "uldb",     "ulhwave", "ulldash", "ulth",      "ulthd",
                                                "ulthdash", "ulw",     "ulwave",  "ululdbwave"};
  return std::find(std::begin(KWords), std::end(KWords), word) != std::end(KWords);
}

// Serves one text: Read moves the document out and the position is not reset. FText is a view, so
// the caller's text must outlive the reader.
class TRtfReader {
 public:
  explicit TRtfReader(std::string_view text) : FText(text) {}

  TRichDocument Read(std::string* problem) {
    while (FPos < FText.size() && !FEnded) {
      const char c = FText[FPos++];
      switch (c) {
        case '{':
          OpenGroup();
          break;
        case '}':
          CloseGroup();
          break;
        case '\\':
          Control();
          break;
        case '\r':
        case '\n':
          break;  // line ends in the source are layout of the source only
        default:
          Character(static_cast<unsigned char>(c));
      }
    }
    if (FEnded) {
      if (FText.find_first_not_of(" \t\r\n", FPos) != std::string_view::npos)
        Problem("text after the end of the document");
    } else if (!FStack.empty() || FOverflow > 0) {
      Problem("the text ends inside a group");
    }
    // In "{\rtf1 a\par}" the \par has already moved the paragraph, so nothing is added here. A
    // text cut off inside a group gets its last paragraph, and an empty text the one paragraph
    // that the normal form requires.
    if (!FParagraph.Runs.empty() || FDocument.Paragraphs.empty()) EndParagraph();
    if (problem) *problem = FProblem;
    return std::move(FDocument);
  }

 private:
  bool Skipping() const { return FOverflow > 0 || FState.Destination == TDestination::Skip; }

  // Later damage is often a result of the first, so only the first description is kept.
  void Problem(const char* what) {
    if (FProblem.empty()) FProblem = what;
  }

  void OpenGroup() {
    FFallbackLeft = 0;
    // Groups beyond the limit are counted, not stacked: the stack stays bounded, and each closing
    // brace still meets its own opening one. FState needs no saving there, because Skipping keeps
    // words and symbols from changing it.
    if (FOverflow > 0 || FStack.size() >= static_cast<size_t>(KRtfMaxDepth)) {
      if (FOverflow == 0) Problem("groups nested too deeply");
      ++FOverflow;
      return;
    }
    FStack.push_back(FState);
  }

  void CloseGroup() {
    FFallbackLeft = 0;
    if (FOverflow > 0) {
      --FOverflow;
      return;
    }
    if (FStack.empty()) {
      Problem("a closing brace without its group");
      return;
    }
    // Stores an entry that lacks its ';', as in "{\f0 Arial}". A skipped group inside an entry
    // closes with the destination Skip, so the name being read goes on after it.
    if (FState.Destination == TDestination::FontTable) CommitFont();
    // A last paragraph without its \par ends with the document: it keeps the properties in force
    // inside the document's group, which closing that group would otherwise reset.
    if (FStack.size() == 1 && !FParagraph.Runs.empty()) EndParagraph();
    FState = FStack.back();
    FStack.pop_back();
    // The outer group is closed: this stops the loop in Read, and what follows is only checked for
    // being blank.
    if (FStack.empty()) FEnded = true;
  }

  // Reads what follows a backslash.
  void Control() {
    if (FPos >= FText.size()) {
      Problem("the text ends in a control word");
      return;
    }
    const char first = FText[FPos];
    if (!IsLetter(first)) {
      ++FPos;
      Symbol(first);
      return;
    }
    const size_t start = FPos;
    while (FPos < FText.size() && IsLetter(FText[FPos])) ++FPos;
    const std::string_view word = FText.substr(start, FPos - start);
    bool negative = false;
    // A minus belongs to the number only before a digit; in "\b-x" it stays in the text as a
    // character.
    if (FPos + 1 < FText.size() && FText[FPos] == '-' && IsDigit(FText[FPos + 1])) {
      negative = true;
      ++FPos;
    }
    bool hasParameter = false;
    int64_t value = 0;
    bool saturated = false;
    while (FPos < FText.size() && IsDigit(FText[FPos])) {
      hasParameter = true;
      value = value * 10 + (FText[FPos++] - '0');
      // Capping after each digit keeps value * 10 within 64 bits however many digits follow, and
      // lets the negated value fit an int.
      if (value > std::numeric_limits<int32_t>::max()) {
        value = std::numeric_limits<int32_t>::max();
        saturated = true;
      }
    }
    if (saturated) Problem("a number argument out of range");
    // Just one blank is taken: in "\b  x" the second one is text.
    if (FPos < FText.size() && FText[FPos] == ' ') ++FPos;  // the delimiter belongs to the word
    // Tested after the number and the delimiter are consumed, so these vanish with the word and do
    // not turn up as text.
    if (word.size() > KRtfMaxWordLength) {
      Problem("a control word too long");
      CountFallback();
      return;
    }
    const int parameter = static_cast<int>(negative ? -value : value);
    // \bin passes even inside a fall-back, since its raw bytes may hold braces and backslashes
    // that would otherwise be read as RTF. Other words, \par included, have no effect there.
    if (FFallbackLeft > 0 && word != "bin") {
      --FFallbackLeft;  // a control word inside a fall-back stands for one of its characters
      return;
    }
    Word(word, hasParameter, parameter);
  }

  void CountFallback() {
    if (FFallbackLeft > 0) --FFallbackLeft;
  }

  // FPos already stands behind the symbol. A case that gives no character leaves the switch by
  // `break`, so that it still counts as one fall-back character.
  void Symbol(char symbol) {
    switch (symbol) {
      case '\'': {
        const int high = FPos < FText.size() ? HexValue(FText[FPos]) : -1;
        const int low = FPos + 1 < FText.size() ? HexValue(FText[FPos + 1]) : -1;
        // Drops the hex digits that are there: "\'4z" loses the 4, and the z is read as text.
        if (high < 0 || low < 0) {
          Problem("a broken \\' escape");
          while (FPos < FText.size() && HexValue(FText[FPos]) >= 0) ++FPos;
          CountFallback();
          return;
        }
        FPos += 2;
        // For example \'e9 gives 14 * 16 + 9 = 233.
        Character(static_cast<unsigned char>(high * 16 + low), true);
        return;
      }
      case '\\':
      case '{':
      case '}':
        Character(static_cast<unsigned char>(symbol));
        return;
      case '~':
        Character(0xA0);
        return;
      case '_':
        // 1252 has no non-breaking hyphen, so a plain one takes its place.
        Character('-');
        return;
      case '*':
        if (FFallbackLeft > 0) break;
        // An ignorable destination: none of them is part of the subset.
        if (!Skipping()) FState.Destination = TDestination::Skip;
        return;
      case '\r':
      case '\n':
        if (FFallbackLeft > 0) break;
        // Symbols do not pass through the checks of Word, so the destination is tested here;
        // otherwise a line end in the font table would add a paragraph. For CR LF this handles the
        // CR, and Read then drops the LF.
        if (!Skipping() && FState.Destination == TDestination::Text) EndParagraph();
        return;
      default:
        break;
    }
    CountFallback();  // \- and unknown symbols give nothing
  }

  // The order of the checks matters: \bin must be handled in skipped groups too, while no other
  // word may touch the state there. The font table takes only \f, so the \fnil or \fcharset of an
  // entry does not reach the formatting words.
  void Word(std::string_view word, bool hasParameter, int parameter) {
    if (word == "bin") {
      // Binary data follows; its bytes are never read as RTF.
      const size_t count = parameter > 0 ? static_cast<size_t>(parameter) : 0;
      // FPos does not pass the end of the text, so the difference cannot wrap below zero.
      if (count > FText.size() - FPos) Problem("the text ends inside binary data");
      FPos += std::min(count, FText.size() - FPos);
      return;
    }
    if (Skipping()) return;
    if (FState.Destination == TDestination::FontTable) {
      // A new number starts the next entry and first stores one left open without its ';'.
      if (word == "f") {
        CommitFont();
        FFontEntry = parameter;
      }
      return;
    }
    // \b and \b1 switch on, \b0 switches off.
    const bool on = !hasParameter || parameter != 0;
    if (word == "fonttbl") {
      FState.Destination = TDestination::FontTable;
      FFontEntry = -1;
    } else if (std::find(std::begin(KSkippedDestinations), std::end(KSkippedDestinations), word) !=
               std::end(KSkippedDestinations)) {
      FState.Destination = TDestination::Skip;
    } else if (word == "par" || word == "sect" || word == "page" || word == "row") {
      EndParagraph();
    } else if (const auto named = NamedCharacter(word)) {
      // Goes to Emit directly: Character would drop the '\n' of \line as a control character.
      Emit(*named);
    } else if (const auto align = AlignmentWord(word)) {
      FState.Align = *align;
    } else if (word == "plain") {
      // Resets the character format only; the alignment stays until \pard or another alignment
      // word.
      FState.Font = FDefaultFont;
      FState.HalfPoints = 0;
      FState.Bold = FState.Italic = FState.Underline = false;
    } else if (word == "deff") {
      // A current font still equal to the old default follows the new one. Both start at -1, so
      // after "\deff0" text without any \f uses font 0.
      if (FState.Font == FDefaultFont) FState.Font = parameter;
      FDefaultFont = parameter;
    } else if (word == "f") {
      FState.Font = parameter;
    } else if (word == "fs") {
      // \fs without a number means 24 half points, which is 12 points. A negative size becomes 0,
      // the block's size.
      FState.HalfPoints = hasParameter ? std::clamp(parameter, 0, KRichMaxHalfPoints) : 24;
    } else if (word == "b") {
      FState.Bold = on;
    } else if (word == "i") {
      FState.Italic = on;
    } else if (IsUnderlineWord(word)) {
      FState.Underline = on;
    } else if (word == "ulnone") {
      FState.Underline = false;
    } else if (word == "uc") {
      FState.UnicodeSkip = std::max(parameter, 0);
    } else if (word == "u") {
      Unicode(hasParameter, parameter);
    }
  }

  // \uN: signed 16 bits in RTF, so negative values stand for the upper half.
  void Unicode(bool hasParameter, int parameter) {
    std::optional<uint8_t> byte;
    // A missing number, one outside the range or a control character other than tab leaves `byte`
    // empty, so the fall-back is shown. A parameter of -3937 stands for 65536 - 3937 = 61599.
    if (hasParameter && parameter >= -32768 && parameter <= 65535) {
      const char32_t code = static_cast<char32_t>(parameter < 0 ? parameter + 65536 : parameter);
      if (code >= 0x20 || code == '\t') byte = tvos::UnicodeToCP1252(code);
    }
    if (byte) Emit(*byte);
    FFallbackLeft = FState.UnicodeSkip;
    FFallbackShown = !byte;  // without a 1252 form the writer's fall-back stands in for it
  }

  // A character of the source (plain, \'xx or an escaped symbol); an escaped ';' is part of a font
  // name, not its end.
  void Character(unsigned char byte, bool escaped = false) {
    // A shown fall-back character is counted too, then treated like any other character of its
    // destination.
    if (FFallbackLeft > 0) {
      --FFallbackLeft;
      if (!FFallbackShown) return;
    }
    if (Skipping()) return;
    if (FState.Destination == TDestination::FontTable) {
      if (byte == ';' && !escaped) {
        CommitFont();
      } else if (FFontEntry >= 0 && byte >= 0x20 && FFontName.size() < KMaxFontName) {
        FFontName.push_back(static_cast<char>(byte));
      }
      return;
    }
    // Keeps control bytes out of the runs; the one '\n' they may hold comes from \line.
    if (byte >= 0x20 || byte == '\t') Emit(byte);
  }

  void Emit(unsigned char byte) {
    if (Skipping() || FState.Destination != TDestination::Text) return;
    const char c = static_cast<char>(byte);
    // One byte at a time; AppendRun joins neighbours of equal format, so "a\b\b0 b" still ends as
    // a single run "ab".
    AppendRun(FParagraph, std::string_view(&c, 1), Format());
  }

  TRichFormat Format() const {
    TRichFormat format;
    // Looked up for each character, so a font counts only once its table entry has been read. An
    // unknown number leaves the family empty, the block's own.
    if (const auto found = FFonts.find(FState.Font); found != FFonts.end()) format.Family = found->second;
    format.HalfPoints = FState.HalfPoints;
    format.Bold = FState.Bold;
    format.Italic = FState.Italic;
    format.Underline = FState.Underline;
    return format;
  }

  // Does nothing but clear the name when no entry is open, so the ';' and the closing brace of the
  // same entry may both call it. A number defined twice keeps its last name; a name of blanks only
  // is stored as empty.
  void CommitFont() {
    if (FFontEntry >= 0) {
      const size_t first = FFontName.find_first_not_of(' ');
      const size_t last = FFontName.find_last_not_of(' ');
      FFonts[FFontEntry] =
          first == std::string::npos ? std::string() : FFontName.substr(first, last - first + 1);
    }
    FFontEntry = -1;
    FFontName.clear();
  }

  void EndParagraph() {
    // The alignment is the one in force at the end of the paragraph, and it carries over to the
    // next until a word changes it.
    FParagraph.Align = FState.Align;
    FDocument.Paragraphs.push_back(std::move(FParagraph));
    // A moved-from paragraph has no defined content, so it is set back to empty before the next
    // text arrives.
    FParagraph = {};
  }

  std::string_view FText;
  size_t FPos = 0;
  std::vector<TGroupState> FStack;  // the states of the enclosing groups
  TGroupState FState;
  int FOverflow = 0;  // groups open beyond KRtfMaxDepth
  bool FEnded = false;
  std::map<int, std::string> FFonts;
  int FDefaultFont = -1;
  int FFontEntry = -1;  // the font table entry being read
  std::string FFontName;
  int FFallbackLeft = 0;
  bool FFallbackShown = false;
  TRichDocument FDocument;
  TRichParagraph FParagraph;
  std::string FProblem;
};

}  // namespace

bool IsRtfText(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && text.substr(start).starts_with("{\\rtf");
}

TRichDocument ReadRtf(std::string_view text, std::string* problem) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  // Without the cut, blanks before the first brace would become text of the document. A text of
  // blanks only gives one empty paragraph.
  return TRtfReader(start == std::string_view::npos ? std::string_view() : text.substr(start)).Read(problem);
}

TRichDocument ReadStoredRichText(std::string_view text, std::string* problem) {
  if (IsRtfText(text)) return ReadRtf(text, problem);
  // Plain text has no damage to report; clearing removes what an earlier call may have left in the
  // string.
  if (problem) problem->clear();
  return PlainTextDocument(text);
}

}  // namespace tvreport
