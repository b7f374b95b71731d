/*
 * Reads a table name or a sort order out of SQL text without a full parse. LastStatement first
 * cuts the text into tokens, dropping comments and taking quotes off, and keeps only the last
 * statement with content. A TTokenReader then walks those tokens, and the two public functions
 * steer it by keywords. Both build their own reader, so no state is shared between calls.
 */
#include "platform/dataset/sql_text.h"

#include <cctype>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/dataset/text.h"

namespace tvds {

namespace {

// Kind tells a bare word from a quoted name once the quotes are gone, so a column quoted as "from"
// is not taken for the keyword.
struct TSqlToken {
  enum TKind { tkWord, tkQuotedName, tkNumber, tkText, tkSymbol } Kind;
  std::string Text;
};

bool IsWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up count as word characters, which keeps names in UTF-8 whole. The unsigned
  // cast is needed because std::isalnum is undefined for negative values.
  return std::isalnum(u) || c == '_' || c == '$' || c == '#' || c == '@' || u >= 0x80;
}

// A quoted part ends at its closing quote; a doubled closing quote stands for one.
size_t SkipQuoted(std::string_view sql, size_t at, char close, std::string& text) {
  for (size_t i = at + 1; i < sql.size(); ++i) {
    if (sql[i] != close) {
      text += sql[i];
    } else if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
      // The text 'it''s' yields it's. Square brackets are left out of this rule: there the first ]
      // ends the name.
      text += close;
      ++i;
    } else {
      return i + 1;
    }
  }
  // A quote that is never closed takes the rest of the SQL as its content.
  return sql.size();
}

// The tokens of the last statement that has any.
std::vector<TSqlToken> LastStatement(std::string_view sql) {
  std::vector<TSqlToken> current, last;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (static_cast<unsigned char>(c) <= ' ') {
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '\'' || c == '"' || c == '[') {
      TSqlToken token{c == '\'' ? TSqlToken::tkText : TSqlToken::tkQuotedName, {}};
      i = SkipQuoted(sql, i, c == '[' ? ']' : c, token.Text);
      current.push_back(std::move(token));
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // Digits are tested before words because IsWordChar accepts them too. In T2 the word branch
      // has already taken the 2.
      const size_t start = i;
      while (i < sql.size() && (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) ++i;
      current.push_back({TSqlToken::tkNumber, std::string(sql.substr(start, i - start))});
    } else if (IsWordChar(c)) {
      const size_t start = i;
      while (i < sql.size() && IsWordChar(sql[i])) ++i;
      current.push_back({TSqlToken::tkWord, std::string(sql.substr(start, i - start))});
    } else if (c == ';') {
      // An empty statement leaves the previous one in place, so "SELECT 1;;" still gives the
      // SELECT.
      if (!current.empty()) last = std::move(current);
      // A moved-from vector has no specified content, so it is emptied before the next statement
      // is collected.
      current.clear();
      ++i;
    } else {
      current.push_back({TSqlToken::tkSymbol, std::string(1, c)});
      ++i;
    }
  }
  return current.empty() ? last : current;
}

// A cursor over tokens it owns. Copying it copies the position as well, so a copy can search ahead
// while the original stays put. Peek gives nullptr past the end, and the checks built on it then
// answer false.
class TTokenReader {
 public:
  explicit TTokenReader(std::vector<TSqlToken> tokens) : FTokens(std::move(tokens)) {}
  bool AtEnd() const { return FAt >= FTokens.size(); }
  const TSqlToken* Peek(size_t ahead = 0) const {
    return FAt + ahead < FTokens.size() ? &FTokens[FAt + ahead] : nullptr;
  }
  void Skip(size_t count = 1) { FAt += count; }
  bool IsWord(const char* word, size_t ahead = 0) const {
    const TSqlToken* t = Peek(ahead);
    return t && t->Kind == TSqlToken::tkWord && SameText(t->Text, word);
  }
  bool IsAnyWord(std::initializer_list<const char*> words, size_t ahead = 0) const {
    for (const char* word : words)
      if (IsWord(word, ahead)) return true;
    return false;
  }
  bool IsSymbol(char symbol) const {
    const TSqlToken* t = Peek();
    return t && t->Kind == TSqlToken::tkSymbol && t->Text[0] == symbol;
  }
  // Moves to the first of the words at bracket depth 0 (the words given one after the other);
  // false when there is none.
  bool SeekWords(std::initializer_list<const char*> words) {
    int depth = 0;
    for (; !AtEnd(); Skip()) {
      if (IsSymbol('(')) ++depth;
      if (IsSymbol(')')) --depth;
      if (depth != 0) continue;
      size_t n = 0;
      // n counts the words matched and is also the look-ahead distance. For ORDER BY, ORDER must
      // stand at the cursor and BY right after it; a lone BY reaches only 1 of 2 and is passed
      // over.
      for (const char* word : words)
        if (IsWord(word, n)) ++n;
      if (n == words.size()) {
        Skip(n);
        return true;
      }
    }
    return false;
  }
  // A name, perhaps qualified (its last part is returned); "" when none stands here.
  std::string ReadName() {
    std::string name;
    while (const TSqlToken* t = Peek()) {
      if (t->Kind != TSqlToken::tkWord && t->Kind != TSqlToken::tkQuotedName) break;
      // Each round overwrites the name, so a.b.c ends as c.
      name = t->Text;
      Skip();
      if (!IsSymbol('.')) break;
      Skip();
    }
    return name;
  }

 private:
  std::vector<TSqlToken> FTokens;
  size_t FAt = 0;
};

// Words that may follow a table in FROM, so that they are not taken for its alias.
constexpr std::initializer_list<const char*> kAfterTable = {
    "WHERE", "GROUP", "HAVING", "ORDER", "UNION", "INTERSECT", "EXCEPT", "INNER",
    "LEFT",  "RIGHT", "FULL",   "OUTER", "CROSS", "NATURAL",   "JOIN",   "SET"};
constexpr std::initializer_list<const char*> kJoins = {"JOIN", "INNER", "LEFT",  "RIGHT",
                                                       "FULL", "OUTER", "CROSS", "NATURAL"};

std::string SelectTable(TTokenReader& reader) {
  // A set operation reads several tables.
  for (const char* op : {"UNION", "INTERSECT", "EXCEPT"}) {
    // The search runs on a copy, since a failed SeekWords leaves its reader at the end and FROM
    // could no longer be found.
    TTokenReader probe = reader;
    if (probe.SeekWords({op})) return {};
  }
  if (!reader.SeekWords({"FROM"})) return {};
  const std::string name = reader.ReadName();
  // The opening bracket of a sub-select is a symbol, not a name, so it ends here.
  if (name.empty()) return {};
  if (reader.IsWord("AS")) {
    reader.Skip();
    reader.ReadName();
  } else if (const TSqlToken* t = reader.Peek();
             t && (t->Kind == TSqlToken::tkQuotedName ||
                   (t->Kind == TSqlToken::tkWord && !reader.IsAnyWord(kAfterTable)))) {
    // An alias without AS: in "FROM Orders o WHERE" the o is skipped, while WHERE would be left
    // standing.
    reader.Skip();
  }
  // A comma or join word after the table and its alias brings in a second table, so no single name
  // can be given.
  if (reader.IsSymbol(',') || reader.IsAnyWord(kJoins)) return {};
  return name;
}

}  // namespace

std::string GetTableNameFromSQL(std::string_view sql) {
  TTokenReader reader(LastStatement(sql));
  if (reader.IsWord("SELECT")) return SelectTable(reader);
  if (reader.IsWord("INSERT") || reader.IsWord("DELETE")) {
    reader.Skip();
    // The second keyword is optional, so "DELETE Orders" reads like "DELETE FROM Orders".
    if (reader.IsWord("INTO") || reader.IsWord("FROM")) reader.Skip();
    return reader.ReadName();
  }
  if (reader.IsWord("UPDATE")) {
    reader.Skip();
    return reader.ReadName();
  }
  return {};
}

std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view sql, TDataSet& dataSet) {
  TTokenReader reader(LastStatement(sql));
  // An ORDER BY inside brackets, as in a sub-select or a window clause, is passed over because
  // SeekWords matches only at depth 0.
  if (!reader.SeekWords({"ORDER", "BY"})) return nullptr;
  const TFields& fields = dataSet.Fields();
  std::string names, descending;
  for (;;) {
    std::string name;
    const TSqlToken* t = reader.Peek();
    if (!t) return nullptr;
    if (t->Kind == TSqlToken::tkNumber) {
      // A number with a decimal point is no column position, and five digits at most keep
      // std::stoi from overflowing.
      if (t->Text.find('.') != std::string::npos || t->Text.size() > 5) return nullptr;
      const int position = std::stoi(t->Text);
      if (position < 1 || position > fields.Count()) return nullptr;
      // Positions in SQL count from 1 and the fields from 0, so ORDER BY 2 takes fields[1].
      name = fields[position - 1]->FieldName();
      reader.Skip();
    } else {
      name = reader.ReadName();
      if (name.empty()) return nullptr;
      // Without fields there is nothing to check against, and the name is used as written.
      if (fields.Count() > 0) {
        const TField* field = fields.FindField(name);
        if (!field) return nullptr;
        name = field->FieldName();
      }
    }
    // "ORDER BY a DESC, b" gives the names "a;b" and the descending list "a".
    names += (names.empty() ? "" : ";") + name;
    if (reader.IsAnyWord({"DESC", "DESCENDING"})) {
      descending += (descending.empty() ? "" : ";") + name;
      reader.Skip();
    } else if (reader.IsAnyWord({"ASC", "ASCENDING"})) {
      reader.Skip();
    }
    if (reader.AtEnd()) break;
    // Whatever else follows a column, such as an operator, the bracket of a function call or a
    // LIMIT, means the order cannot be given by columns alone.
    if (!reader.IsSymbol(',')) return nullptr;
    reader.Skip();
  }
  auto index = std::make_unique<TIndexDef>(nullptr);
  index->SetFields(names);
  if (!descending.empty()) index->SetDescFields(descending);
  return index;
}

}  // namespace tvds
