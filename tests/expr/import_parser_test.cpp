/*
 * Checks how the import parser splits text into values, delimiters and line-break characters, and
 * which errors it raises. A parser is driven in a fixed order: SetLine supplies the text,
 * NextToken advances, and the getters and error texts then refer to the token read last. Outside
 * quoted values, the caller moves the line count on with NextLine after reading a line feed. Two
 * helpers turn a run of tokens and a raised error into plain values that can be compared.
 */
#include "engine/expr/import_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"

namespace deziva {
namespace {

using TTokens = std::vector<std::pair<int, std::string>>;

// Builds a fresh parser for each call, so no state passes from one case to the next. The end token
// is recorded too, with empty text, which lets a case prove that nothing follows its last value.
TTokens Tokenize(const std::string& text, char delimiter = ',') {
  TImportParser parser("Tenant", "/db", delimiter);
  parser.SetLine(text);
  TTokens tokens;
  for (;;) {
    const int type = parser.NextToken();
    tokens.emplace_back(type, type == ImportTokenEnd ? "" : parser.GetTokenString());
    if (type == ImportTokenEnd) return tokens;
  }
}

// Expected types are literal numbers: 1 for an unquoted value, 3 for single quotes, 4 for double
// quotes, 0 for the end, and the character's own code for delimiters, CR and LF. Blanks before an
// unquoted value are dropped but those after it stay, so "  x y ,z" starts with "x y ".
TEST(ImportParser, TokenSequences) {
  struct TCase {
    const char* Text;
    char Delimiter;
    TTokens Expected;
  } cases[] = {
      {"'a','b''c',3", ',', {{3, "a"}, {',', ","}, {3, "b'c"}, {',', ","}, {1, "3"}, {0, ""}}},
      {"  x y ,z", ',', {{1, "x y "}, {',', ","}, {1, "z"}, {0, ""}}},
      {"a,,b", ',', {{1, "a"}, {',', ","}, {',', ","}, {1, "b"}, {0, ""}}},
      {"\"q\"\"d\";'s'\r\n", ';', {{4, "q\"d"}, {';', ";"}, {3, "s"}, {'\r', "\r"}, {'\n', "\n"}, {0, ""}}},
      // Doubled quotes in an unquoted value are made single; a quote kind inside the other is kept.
      {"ab''c\"\"d\t'x\"y'", '\t', {{1, "ab'c\"d"}, {'\t', "\t"}, {3, "x\"y"}, {0, ""}}},
      {"", ',', {{0, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokenize(c.Text, c.Delimiter), c.Expected) << c.Text;
}

TEST(ImportParser, EndOfTextStaysPutAndLinesCount) {
  TImportParser parser("T", "D");
  parser.SetLine("a\nbb,  c");
  EXPECT_EQ(parser.NextToken(), ImportTokenValue);
  EXPECT_EQ(parser.NextToken(), '\n');
  // Reading the line feed does not restart the column by itself here; this call comes first so
  // that "bb" is at column 1 and, in "bb,  c", the c after two blanks is at column 6.
  parser.NextLine();
  EXPECT_EQ(parser.NextToken(), ImportTokenValue);
  EXPECT_EQ(parser.TokenColumn(), 1);
  EXPECT_EQ(parser.NextToken(), ',');
  EXPECT_EQ(parser.NextToken(), ImportTokenValue);
  EXPECT_EQ(parser.TokenColumn(), 6);
  EXPECT_EQ(parser.LineNumber(), 2);
  EXPECT_EQ(parser.NextToken(), ImportTokenEnd);
  EXPECT_EQ(parser.NextToken(), ImportTokenEnd);
  EXPECT_TRUE(parser.IsTokenType(ImportTokenEnd));
}

// The member order must match the braced return in Raise, because Line and Column have the same
// type and a swap would still compile.
struct TRaised {
  uint16_t Code = 0;
  std::string Message, Table, Database;
  int32_t Line = 0, Column = 0;
};

template <typename F>
TRaised Raise(F&& f) {
  try {
    f();
  } catch (const EDEZIVAEngineError& e) {
    return {e.ErrorCode(), e.ErrorText(), e.TableName(), e.DatabaseName(), e.Line(), e.Column()};
  }
  // ADD_FAILURE records the failure and goes on, whereas FAIL returns without a value and cannot
  // be used in a function that returns a TRaised.
  ADD_FAILURE() << "no error raised";
  return {};
}

// The text in the message starts at the opening quote and stops one character short of the line's
// end, so 'abc is reported as 'ab. Column 4 is the quote itself: x, comma and blank take 1 to 3.
TEST(ImportParser, UnclosedQuoteNamesTheTextUpToTheLastCharacter) {
  TImportParser parser("Tenant", "/db");
  parser.SetLine("1\r\nx, 'abc\r\n");
  parser.NextToken();
  parser.NextToken();
  parser.NextToken();
  parser.NextLine();
  parser.NextToken();
  parser.NextToken();
  const TRaised r = Raise([&] { parser.NextToken(); });
  EXPECT_EQ(r.Code, DEZIVA_IMPORTERROR);
  EXPECT_EQ(r.Message, "Expected ' but instead found 'ab in import data");
  EXPECT_EQ(r.Table, "Tenant");
  EXPECT_EQ(r.Database, "/db");
  EXPECT_EQ(r.Line, 2);
  EXPECT_EQ(r.Column, 4);

  parser.SetLine("\"x");
  EXPECT_EQ(Raise([&] { parser.NextToken(); }).Message, "Expected \" but instead found \" in import data");
}

// The wording depends on the current token: a value is quoted back as "instead found", while a
// line break or the end of the text has nothing to show and gives "Missing".
TEST(ImportParser, ErrorMessagesByTokenPosition) {
  TImportParser parser("T", "D");
  parser.SetLine("abc\r");
  parser.NextToken();
  EXPECT_EQ(Raise([&] { parser.RaiseInvalidValue(); }).Message,
            "Invalid expression abc found in import data");
  EXPECT_EQ(Raise([&] { parser.RaiseExpectedChar(','); }).Message,
            "Expected , but instead found abc in import data");
  parser.NextToken();  // the CR
  EXPECT_EQ(Raise([&] { parser.RaiseExpectedChar(','); }).Message, "Missing , in import data");
  parser.NextToken();  // the end
  EXPECT_EQ(Raise([&] { parser.RaiseExpectedChar(','); }).Message, "Missing , in import data");
  EXPECT_EQ(Raise([&] { parser.RaiseError("Too many fields"); }).Message, "Too many fields in import data");
}

TEST(ImportParser, QuotedValuesMaySpanLinesWhenAskedTo) {
  TImportParser parser("T", "D");
  parser.QuotedLineBreaks = true;
  parser.SetLine("\"a\r\nb\nc\"\"\", x", 7);
  EXPECT_EQ(parser.NextToken(), ImportTokenDouble);
  EXPECT_EQ(parser.GetTokenString(), "a\r\nb\nc\"");
  EXPECT_EQ(parser.TokenLine(), 7);
  EXPECT_EQ(parser.NextToken(), ',');
  // The line is 9 without a call to NextLine, since the two breaks inside the quoted value were
  // counted while it was read. The column counts from the last of them: c and three quotes fill 1
  // to 4, then comma, blank and x at 7.
  EXPECT_EQ(parser.NextToken(), ImportTokenValue);
  EXPECT_EQ(parser.TokenLine(), 9);
  EXPECT_EQ(parser.TokenColumn(), 7);

  // An unclosed quote is refused where it opened, never taken as the rest of the text.
  parser.SetLine("1, 'open\r\n2, 3", 4);
  parser.NextToken();
  parser.NextToken();
  try {
    parser.NextToken();
    FAIL() << "no error";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorText(), "Missing ' in import data");
    EXPECT_EQ(e.Line(), 4);
    EXPECT_EQ(e.Column(), 4);
  }
}

}  // namespace
}  // namespace deziva
