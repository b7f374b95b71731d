#pragma once
// TImportParser: cuts the text of a delimited import into tokens (values, delimiters, line ends)
// and raises malformed input with the line and column where it was found.
//
// Tokens (NextToken's answer):
//   0                 end of the text
//   ImportTokenValue  an unquoted value, running up to the next terminator
//   ImportTokenSingle a value in single quotes, ImportTokenDouble a value in double quotes
//   other             the code of the one delimiter, CR or LF character that forms the token
// Only the space character is skipped before a token. A quoted value cannot span a line end unless
// QuotedLineBreaks is set; then it runs to its closing quote whatever it holds, and the lines it
// spans are counted.
//
// The text is borrowed: it ends at its first zero byte or at the end of the view and must outlive
// the parsing. Not thread-safe (one import drives one parser).
//
// Errors: every Raise* throws EDEZIVAEngineError with the parser's error code (DEZIVA_IMPORTERROR
// for imports), the line, the token column, the table name and the database name; the message ends
// in " in " + the context text ("import data").

#include <cstdint>
#include <string>
#include <string_view>

namespace deziva {

inline constexpr int ImportTokenEnd = 0;
inline constexpr int ImportTokenValue = 1;
inline constexpr int ImportTokenSingle = 3;
inline constexpr int ImportTokenDouble = 4;

class TImportParser {
 public:
  TImportParser(std::string tableName, std::string databaseName, char delimiter = ',');
  TImportParser(const TImportParser&) = delete;
  TImportParser& operator=(const TImportParser&) = delete;

  char Delimiter = ',';
  uint16_t ErrorCode;
  std::string ContextText = "import data";
  bool QuotedLineBreaks = false;

  // Starts at the beginning of `text`, line `firstLine`, token type 0.
  void SetLine(std::string_view text, int32_t firstLine = 1);
  int NextToken();
  int TokenType() const { return FTokenType; }
  // True when the current token is of this type (or this character's code).
  bool IsTokenType(int typeOrChar) const { return FTokenType == typeOrChar; }
  // The token's value: a quoted value without its quotes and with its doubled quotes made single;
  // any other token with doubled single and double quotes made single.
  std::string GetTokenString() const;
  // The token exactly as it stands in the text.
  std::string GetTokenText() const;
  // Counts a line; the line's start becomes the current position.
  void NextLine();
  int32_t LineNumber() const { return FLine; }
  // The line the current token starts on and the 1-based column of its start within that line.
  int32_t TokenLine() const { return FTokenLine; }
  int32_t TokenColumn() const { return FTokenColumn; }

  [[noreturn]] void RaiseExpectedChar(char c) const;
  [[noreturn]] void RaiseInvalidValue() const;
  [[noreturn]] void RaiseError(const std::string& message) const;

 private:
  char At(size_t pos) const { return pos < FText.size() ? FText[pos] : '\0'; }
  bool IsTerminator(char c) const { return c == '\0' || c == '\r' || c == '\n' || c == Delimiter; }
  void ScanQuoted(char quote);

  std::string FTableName;
  std::string FDatabaseName;
  std::string_view FText;
  size_t FPos = 0;
  size_t FTokenStart = 0;
  size_t FTokenEnd = 0;
  size_t FLineStart = 0;
  int FTokenType = ImportTokenEnd;
  int32_t FLine = 1;
  int32_t FTokenLine = 1;
  int32_t FTokenColumn = 1;
};

}  // namespace deziva
