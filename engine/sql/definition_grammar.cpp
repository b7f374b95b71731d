// The grammars of CREATE TABLE, CREATE INDEX and ALTER TABLE, with the table options, the index
// sub-grammars and the DEFAULT, MIN and MAX value texts they share. The parse records what is
// written; the preparation builds the descriptors from it.

#include <sstream>

#include "engine/expr/expression_parser.h"
#include "engine/sql/data_query.h"
#include "engine/sql/short_text.h"
#include "engine/storage/strings.h"

namespace deziva {

namespace {

// Tests only the current token and consumes nothing, so a caller can probe for alternatives before
// choosing a grammar.
bool IsAnyKeyword(const TExpressionParser& parser, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (parser.IsKeyword(w)) return true;
  return false;
}

// UNIQUE and NOCASE count because ParsePrimaryKeyDefinition accepts them in front of PRIMARY. An
// item that begins with one of these four words is therefore read as a key, not as a column name.
bool StartsPrimaryKey(const TExpressionParser& p) {
  return IsAnyKeyword(p, {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"});
}

}  // namespace

// Without IF the flag keeps its value and nothing is consumed; after IF the whole phrase is
// required. The flag is a parameter because CREATE statements pass the query's flag, while ALTER
// TABLE ADD passes the column's own.
void TDataQuery::ParseIfNotExists(bool& flag) {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("IF")) return;
  p.NextToken();
  p.ExpectKeyword("NOT");
  p.NextToken();
  p.ExpectKeyword("EXISTS");
  p.NextToken();
  flag = true;
}

void TDataQuery::ParseIfExists() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("IF")) return;
  p.NextToken();
  p.ExpectKeyword("EXISTS");
  p.NextToken();
  IfExists = true;
}

// The order is fixed: after NOCASE a UNIQUE stays unread and fails the caller's next expected
// keyword. The flags are only set, never cleared, so values that ParseCreateIndex puts in
// beforehand survive.
void TDataQuery::ParseIndexWords(TCreateIndex& index) {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("UNIQUE")) {
    index.Unique = true;
    p.NextToken();
  }
  if (p.IsKeyword("NOCASE")) {
    index.NoCase = true;
    p.NextToken();
  }
}

// Every comma must be followed by another field. Only the text index passes allowEmpty, where "()"
// leaves Fields empty.
void TDataQuery::ParseIndexFieldList(TCreateIndex& index, bool allowEmpty) {
  TExpressionParser& p = Parser();
  p.Skip('(');
  if (!(allowEmpty && p.IsTokenType(')'))) {
    do {
      index.Fields.push_back(ParseIndexField());
    } while (p.SkipOptional(','));
  }
  p.Skip(')');
}

// Without COMPRESS the index keeps the compression it has, icNone for a new element.
void TDataQuery::ParseIndexCompression(TCreateIndex& index) {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("COMPRESS")) return;
  p.NextToken();
  if (p.IsKeyword("FULL"))
    index.Compression = icFull;
  else if (p.IsKeyword("DUPBYTE"))
    index.Compression = icDuplicateByte;
  else if (p.IsKeyword("TRAILBYTE"))
    index.Compression = icTrailingByte;
  else if (p.IsKeyword("NONE"))
    index.Compression = icNone;
  else
    p.RaiseExpected("FULL, DUPBYTE, TRAILBYTE, or NONE");
  p.NextToken();
}

void TDataQuery::ParsePrimaryKeyDefinition(TCreateIndex& index) {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("CONSTRAINT")) {
    // The constraint's name is not kept.
    p.NextToken();
    // Whatever token follows CONSTRAINT is skipped as the name. In "CONSTRAINT PRIMARY KEY (Id)"
    // PRIMARY is taken as the name, and the parse then fails on KEY. The end test keeps the parser
    // from stepping past the end of the text.
    if (!p.IsTokenType(ttEnd)) p.NextToken();
  }
  ParseIndexWords(index);
  p.ExpectKeyword("PRIMARY");
  p.NextToken();
  p.ExpectKeyword("KEY");
  p.NextToken();
  ParseIndexFieldList(index, false);
  ParseIndexCompression(index);
}

// Returns the value as text and leaves the parser after it. A sign is a token of its own and is
// joined to the next one, so "- 5" becomes "-5"; without a sign only the listed keywords, strings
// and numbers are accepted.
std::string TDataQuery::ParseDefaultValue(const char* purpose) {
  TExpressionParser& p = Parser();
  std::string text;
  if (p.IsTokenType('+') || p.IsTokenType('-')) {
    text = p.GetTokenText();
    p.NextToken();
    if (p.IsTokenType(ttEnd)) p.RaiseExpected(purpose);
  } else if (!(IsAnyKeyword(p, {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID", "TRUE",
                                "FALSE"}) ||
               p.IsTokenType(ttString) || p.IsTokenType(ttInteger) || p.IsTokenType(ttNumber))) {
    p.RaiseExpected(purpose);
  }
  text += p.GetTokenString();
  // A cut value would become a different default, minimum or maximum.
  if (text.size() > MaxShortTextLength) RaiseTooLong(purpose, text.size(), p.GetLine(), p.GetColumn());
  p.NextToken();
  return text;
}

// The STOP WORDS, SPACE CHARS and INCLUDE CHARS clauses are read here only after TEXT INDEX and
// its field list, each optional but in this order.
void TDataQuery::ParseTextIndex() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("TEXT")) return;
  p.NextToken();
  p.ExpectKeyword("INDEX");
  TextIndex = std::make_unique<TCreateIndex>(*this);
  TextIndex->Line = p.GetLine();
  TextIndex->Column = p.GetColumn();
  p.NextToken();
  ParseIndexFieldList(*TextIndex, true);
  if (p.IsKeyword("STOP")) {
    p.NextToken();
    p.ExpectKeyword("WORDS");
    p.NextToken();
    // Splitting on white space means that a run of blanks yields no empty words: "the  and of"
    // gives three entries.
    std::istringstream words(ShortText(ParseConstantText()));
    StopWords.clear();
    for (std::string word; words >> word;) StopWords.push_back(word);
    // Set even when the text held no words, which keeps an empty list distinct from an absent
    // clause.
    StopWordsGiven = true;
  }
  if (p.IsKeyword("SPACE")) {
    p.NextToken();
    p.ExpectKeyword("CHARS");
    p.NextToken();
    SpaceChars = TextToCharSet(ParseConstantText());
    SpaceCharsGiven = true;
  }
  if (p.IsKeyword("INCLUDE")) {
    p.NextToken();
    p.ExpectKeyword("CHARS");
    p.NextToken();
    IncludeChars = TextToCharSet(ParseConstantText());
    IncludeCharsGiven = true;
  }
}

// Each option may be missing, but the order is fixed. With BLOB BLOCK SIZE written before INDEX
// PAGE SIZE, the word INDEX stays unread and the caller meets it where it expects the closing
// parenthesis or the end of the statement. The Given flags tell a written value from a default.
void TDataQuery::ParseTableOptions(bool alter) {
  TExpressionParser& p = Parser();
  ParseTextIndex();
  if (p.IsKeyword("DESCRIPTION")) {
    p.NextToken();
    if (p.IsTokenType(ttEnd)) p.RaiseExpected("description");
    const std::string text = p.GetTokenString();
    if (text.size() > MaxShortTextLength)
      RaiseTooLong("description", text.size(), p.GetLine(), p.GetColumn());
    Description = text;
    DescriptionGiven = true;
    p.NextToken();
  }
  if (p.IsKeyword("INDEX")) {
    p.NextToken();
    p.ExpectKeyword("PAGE");
    p.NextToken();
    p.ExpectKeyword("SIZE");
    p.NextToken();
    IndexPageSize = ParseIntegerToken();
    IndexPageSizeGiven = true;
  }
  if (p.IsKeyword("BLOB")) {
    p.NextToken();
    p.ExpectKeyword("BLOCK");
    p.NextToken();
    p.ExpectKeyword("SIZE");
    p.NextToken();
    BlobBlockSize = ParseIntegerToken();
    BlobBlockSizeGiven = true;
  }
  ParseLocale();
  ParseEncryption();
  // Two passes let MAJOR and MINOR come in either order, or just one of them.
  for (int pass = 0; pass < 2 && p.IsKeyword("USER"); ++pass) {
    p.NextToken();
    const bool major = p.IsKeyword("MAJOR");
    if (!major && !p.IsKeyword("MINOR")) p.RaiseExpected("MAJOR or MINOR");
    p.NextToken();
    p.ExpectKeyword("VERSION");
    p.NextToken();
    // Text and position are saved first because ParseIntegerToken moves past the number, and the
    // range error must still point at it.
    const std::string found = p.GetTokenText();
    const int32_t line = p.GetLine();
    const int32_t column = p.GetColumn();
    const int32_t version = ParseIntegerToken();
    // The version fields hold 16 bits; without this check 65536 would be stored as 0.
    if (version > 65535) RaiseExpectedAt("Integer of at most 65535", found, line, column);
    if (major) {
      UserMajorVersion = static_cast<uint16_t>(version);
      UserMajorGiven = true;
    } else {
      UserMinorVersion = static_cast<uint16_t>(version);
      UserMinorGiven = true;
    }
  }
  if (p.IsKeyword("LAST")) {
    p.NextToken();
    p.ExpectKeyword("AUTOINC");
    p.NextToken();
    LastAutoInc = ParseIntegerToken();
    StructureChanged = true;
  }
  // In CREATE TABLE the word is left unread, so the closing parenthesis expected there refuses it.
  if (alter && p.IsKeyword("NOBACKUP")) {
    NoBackup = true;
    p.NextToken();
  }
}

void TDataQuery::ParseCreateTable() {
  TExpressionParser& p = Parser();
  ParseIfNotExists(IfNotExists);
  TargetTable = ParseTableName();
  p.Skip('(');
  // The test runs again after each comma, which is how a comma before the key or the options is
  // accepted: in "(Id INTEGER, PRIMARY KEY (Id))" the comma is consumed, then PRIMARY ends the
  // loop.
  while (!p.IsTokenType(')') && !StartsPrimaryKey(p) &&
         !IsAnyKeyword(p, {"TEXT", "DESCRIPTION", "BLOB", "LOCALE", "ENCRYPTED", "USER"})) {
    auto field = std::make_unique<TCreateField>(*this);
    // The reference stays valid after the move and when the vector grows, since only the pointer
    // moves and not the field.
    TCreateField& added = *field;
    CreateFields.push_back(std::move(field));
    ParseColumnType(added, true, false);
    if (!p.IsTokenType(',')) ParseColumnOptions(added);
    if (!p.SkipOptional(',')) break;
  }
  // At most one key definition is read here, and the table options follow it without a comma.
  if (StartsPrimaryKey(p)) {
    auto index = std::make_unique<TCreateIndex>(*this);
    index->Line = p.GetLine();
    index->Column = p.GetColumn();
    TCreateIndex& added = *index;
    CreateIndexes.push_back(std::move(index));
    ParsePrimaryKeyDefinition(added);
  }
  // The table options stand inside the parentheses, so they are read before the closing one.
  ParseTableOptions(false);
  p.Skip(')');
  ParseEndOfStatement();
}

void TDataQuery::ParseCreateIndex() {
  TExpressionParser& p = Parser();
  auto index = std::make_unique<TCreateIndex>(*this);
  TCreateIndex& added = *index;
  CreateIndexes.push_back(std::move(index));
  // UNIQUE and NOCASE may already have been read before this grammar starts; the query's flags
  // carry them over, and ParseIndexWords can add to them.
  added.Unique = CreateUnique;
  added.NoCase = CreateNoCase;
  added.Line = p.GetLine();
  added.Column = p.GetColumn();
  ParseIndexWords(added);
  // INDEX is read here only when one of the two words was given. For a plain CREATE INDEX the
  // parser must already stand past INDEX, or it would be taken as the index name.
  if (added.Unique || added.NoCase) {
    p.ExpectKeyword("INDEX");
    p.NextToken();
  }
  ParseIfNotExists(IfNotExists);
  IndexName = ParseNameToken("index name");
  added.IndexName = IndexName;
  p.ExpectKeyword("ON");
  p.NextToken();
  TargetTable = ParseTableName();
  ParseIndexFieldList(added, false);
  ParseIndexCompression(added);
  ParseEndOfStatement();
}

// Column changes are collected in CreateFields and key changes in CreateIndexes, each in written
// order; the order between a column change and a key change is not recorded.
void TDataQuery::ParseAlterTable() {
  TExpressionParser& p = Parser();
  ParseIfExists();
  TargetTable = ParseTableName();
  while (IsAnyKeyword(p, {"ADD", "REDEFINE", "DROP"})) {
    const bool add = p.IsKeyword("ADD");
    const bool drop = p.IsKeyword("DROP");
    // Saved before the parser moves on, so that a dropped key is located at its DROP word. An
    // added or redefined key takes the position of its definition's first word instead.
    const int32_t line = p.GetLine();
    const int32_t column = p.GetColumn();
    p.NextToken();
    // DROP names the key without a field list, so ParsePrimaryKeyDefinition, which requires one,
    // cannot serve here.
    if (drop && (p.IsKeyword("CONSTRAINT") || p.IsKeyword("PRIMARY"))) {
      auto index = std::make_unique<TCreateIndex>(*this);
      index->DropIndex = true;
      index->Line = line;
      index->Column = column;
      CreateIndexes.push_back(std::move(index));
      if (p.IsKeyword("CONSTRAINT")) {
        p.NextToken();
        if (!p.IsTokenType(ttEnd)) p.NextToken();
      }
      p.ExpectKeyword("PRIMARY");
      p.NextToken();
      p.ExpectKeyword("KEY");
      p.NextToken();
    } else if (!drop && StartsPrimaryKey(p)) {
      auto index = std::make_unique<TCreateIndex>(*this);
      TCreateIndex& added = *index;
      added.AddIndex = add;
      added.RedefineIndex = !add;
      added.Line = p.GetLine();
      added.Column = p.GetColumn();
      CreateIndexes.push_back(std::move(index));
      ParsePrimaryKeyDefinition(added);
    } else {
      if (p.IsKeyword("COLUMN")) p.NextToken();
      auto field = std::make_unique<TCreateField>(*this);
      TCreateField& added = *field;
      CreateFields.push_back(std::move(field));
      added.AddColumn = add;
      added.DropColumn = drop;
      added.RedefineColumn = !add && !drop;
      // IF EXISTS is read in place because ParseIfExists would set the query's flag, which belongs
      // to the table, instead of the column's.
      if (add) {
        ParseIfNotExists(added.IfNotExists);
      } else if (p.IsKeyword("IF")) {
        p.NextToken();
        p.ExpectKeyword("EXISTS");
        p.NextToken();
        added.IfExists = true;
      }
      // Only ADD must state a data type; REDEFINE and DROP may give the column name alone.
      ParseColumnType(added, add, false);
      // A word left after the first call that starts no known clause is read as the column's new
      // name. Any new option word that can follow a redefined column must join this list, or it
      // would be taken as a name.
      if (added.RedefineColumn && !p.GetTokenString().empty() && !p.IsTokenType(';') && !p.IsTokenType(',') &&
          !IsAnyKeyword(p, {"AT",        "DESCRIPTION", "NOT",     "NULLABLE", "DEFAULT",  "MIN",
                            "MINIMUM",   "MAX",         "MAXIMUM", "CHARCASE", "COMPRESS", "TEXT",
                            "STOP",      "SPACE",       "INCLUDE", "INDEX",    "BLOB",     "LOCALE",
                            "ENCRYPTED", "USER",        "LAST",    "NOBACKUP", "PRIMARY",  "UNIQUE"}))
        ParseColumnType(added, false, true);
      // A dropped column takes neither a position nor options. For the others AT must come before
      // the column options.
      if (!drop && !p.IsTokenType(',')) {
        if (p.IsKeyword("AT")) {
          p.NextToken();
          const std::string found = p.GetTokenText();
          const int32_t atLine = p.GetLine();
          const int32_t atColumn = p.GetColumn();
          const int32_t position = ParseIntegerToken();
          // Position holds 16 bits; without this check 70000 would become 4464.
          if (position > 65535) RaiseExpectedAt("Integer of at most 65535", found, atLine, atColumn);
          added.Position = static_cast<uint16_t>(position);
        }
        ParseColumnOptions(added);
      }
    }
    if (!p.SkipOptional(',')) break;
  }
  ParseTableOptions(true);
  ParseEndOfStatement();
}

}  // namespace deziva
