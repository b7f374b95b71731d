/*
 * Cuts a borrowed text into tokens by moving one cursor, FPos, and marking each token as the range
 * from FTokenStart up to but not including FTokenEnd. SetLine comes first, then NextToken once per
 * token; the getters and the Raise methods read that shared range, so they speak of the latest
 * token. Line ends outside quotes are returned as tokens without being counted, which leaves
 * NextLine to the caller, while ScanQuoted counts the ones it passes inside quotes.
 */
#include "engine/expr/import_parser.h"

#include <utility>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/strings.h"

namespace deziva {

TImportParser::TImportParser(std::string tableName, std::string databaseName, char delimiter)
    : Delimiter(delimiter),
      ErrorCode(DEZIVA_IMPORTERROR),
      FTableName(std::move(tableName)),
      FDatabaseName(std::move(databaseName)) {}

void TImportParser::SetLine(std::string_view text, int32_t firstLine) {
  // The text ends at its first zero byte, as the caller's buffer does.
  const size_t zero = text.find('\0');
  FText = zero == std::string_view::npos ? text : text.substr(0, zero);
  FPos = FTokenStart = FTokenEnd = FLineStart = 0;
  FTokenType = ImportTokenEnd;
  FLine = FTokenLine = firstLine;
  FTokenColumn = 1;
}

// Expects FTokenStart on the opening quote and leaves FPos and FTokenEnd just past the closing
// one. Both quotes of a doubled pair are skipped together, so the second cannot end the value.
void TImportParser::ScanQuoted(char quote) {
  size_t pos = FTokenStart + 1;
  for (;;) {
    const char c = At(pos);
    if (QuotedLineBreaks && (c == '\r' || c == '\n')) {
      // A CR LF pair is one line end.
      if (c == '\n' || At(pos + 1) != '\n') {
        ++FLine;
        FLineStart = pos + 1;
      }
      ++pos;
      continue;
    }
    if (QuotedLineBreaks && c == '\0' && pos >= FText.size()) {
      FPos = FTokenEnd = pos;
      RaiseError(std::string("Missing ") + quote);
    }
    if (c == '\0' || c == '\r' || c == '\n') {
      // The found text shown in the message runs up to the last character before the terminator.
      FPos = FTokenEnd = pos - 1;
      RaiseExpectedChar(quote);
    }
    if (c == quote) {
      if (At(pos + 1) == quote) {
        pos += 2;
        continue;
      }
      FPos = FTokenEnd = pos + 1;
      return;
    }
    ++pos;
  }
}

int TImportParser::NextToken() {
  while (At(FPos) == ' ') ++FPos;
  FTokenStart = FPos;
  // Line and column are taken before ScanQuoted can advance FLine, so an error in a value of
  // several lines points at its opening quote.
  FTokenLine = FLine;
  FTokenColumn = static_cast<int32_t>(FTokenStart - FLineStart) + 1;
  const char c = At(FPos);
  if (c == '\'') {
    FTokenType = ImportTokenSingle;
    ScanQuoted(c);
  } else if (c == '"') {
    FTokenType = ImportTokenDouble;
    ScanQuoted(c);
  } else if (IsTerminator(c)) {
    FTokenType = static_cast<unsigned char>(c);
    // The end of the text is not stepped over, so further calls keep answering 0.
    if (c != '\0') ++FPos;
    FTokenEnd = FPos;
  } else {
    FTokenType = ImportTokenValue;
    while (!IsTerminator(At(FPos))) ++FPos;
    FTokenEnd = FPos;
  }
  return FTokenType;
}

std::string TImportParser::GetTokenText() const {
  return std::string(FText.substr(FTokenStart, FTokenEnd - FTokenStart));
}

std::string TImportParser::GetTokenString() const {
  if (FTokenType == ImportTokenSingle || FTokenType == ImportTokenDouble) {
    const char quote = FTokenType == ImportTokenSingle ? '\'' : '"';
    // Drops the two quotes: 'it''s' spans 7 characters, the inner 5 are passed on and become it's.
    return UndoubleQuotes(quote, FText.substr(FTokenStart + 1, FTokenEnd - FTokenStart - 2));
  }
  return UndoubleQuotes('\0', FText.substr(FTokenStart, FTokenEnd - FTokenStart));
}

void TImportParser::NextLine() {
  ++FLine;
  // Call it after the line end has been consumed, or the columns that follow are counted from the
  // wrong place.
  FLineStart = FPos;
}

void TImportParser::RaiseError(const std::string& message) const {
  RaiseEngineError(ErrorCode, {.DatabaseName = FDatabaseName,
                               .TableName = FTableName,
                               .Message = message + " in " + ContextText,
                               .Line = FTokenLine,
                               .Column = TokenColumn()});
}

void TImportParser::RaiseExpectedChar(char c) const {
  const char at = At(FTokenStart);
  if (at == '\0' || at == '\r' || at == '\n') RaiseError(std::string("Missing ") + c);
  RaiseError(std::string("Expected ") + c + " but instead found " + GetTokenText());
}

void TImportParser::RaiseInvalidValue() const {
  RaiseError("Invalid expression " + GetTokenText() + " found");
}

}  // namespace deziva
