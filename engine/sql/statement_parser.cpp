// The statement parser's entry point (the kind from the first keywords) and the clauses that
// several statements share: table references and correlation names, table lists with JOIN
// chains, WHERE, GROUP BY, HAVING, ORDER BY, the SELECT options, INTO, set operations, the COMMIT
// clause and the end of a statement.

#include <algorithm>
#include <array>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/current_query_switch.h"
#include "engine/sql/data_query.h"
#include "engine/sql/short_text.h"
#include "engine/storage/text_format.h"
#include "platform/os/code_page.h"
#include "platform/os/collation.h"

namespace deziva {

namespace {

// Looks only at the current token and moves nothing, so a caller can test several word lists in a
// row.
bool IsAnyKeyword(const TExpressionParser& parser, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return parser.IsKeyword(w); });
}

// Builds the statement name that error messages show: "select" becomes "SELECT SQL statement".
// Line breaks are dropped to keep the message on one line, and ShortText fits the result to the
// short text limit.
std::string ContextOf(std::string keywords) {
  std::erase_if(keywords, [](char c) { return c == '\r' || c == '\n'; });
  for (char& c : keywords) c = static_cast<char>(tvos::CP1252Upper(static_cast<uint8_t>(c)));
  return ShortText(keywords + " SQL statement");
}

// The words that end a table reference without becoming its correlation name.
bool IsTableStopWord(const TExpressionParser& p, ETableListPlace place, bool joined) {
  // Behind JOIN only these two words end the reference and `place` is not looked at. A word such
  // as WHERE is therefore not held back here, and ReadCorrelationName takes it as a name if the
  // parser sees a name token.
  if (joined) return IsAnyKeyword(p, {"EXCLUSIVE", "ON"});
  switch (place) {
    case ETableListPlace::SelectFrom:
    case ETableListPlace::InsertSourceFrom:
      // COMMIT ends a table reference in the SELECT of an INSERT, where a COMMIT clause may
      // follow. In a plain SELECT it is not a stop word and can still serve as a correlation name.
      return IsAnyKeyword(p, {"EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP",
                              "HAVING", "TOP", "RANGE", "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE",
                              "JOINOPTIMIZECOSTS", "UNION", "INTERSECT", "EXCEPT"}) ||
             (place == ETableListPlace::InsertSourceFrom && p.IsKeyword("COMMIT"));
    case ETableListPlace::UpdateFrom:
    case ETableListPlace::DeleteFrom:
      return IsAnyKeyword(p, {"EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT",
                              "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS"});
    case ETableListPlace::InsertTarget:
      return IsAnyKeyword(p, {"EXCLUSIVE", "VALUES", "SELECT"});
    case ETableListPlace::UpdateTarget:
      return IsAnyKeyword(p, {"EXCLUSIVE", "SET"});
  }
  return false;
}

}  // namespace

// Counts the ancestors through ParentQuery, so the outermost statement has depth 0. Partners of a
// set operation are parsed with a parent too and count as one level deeper.
int TDataQuery::SubQueryDepth() const {
  int depth = 0;
  for (const TDataQuery* q = ParentQuery; q; q = q->ParentQuery) ++depth;
  return depth;
}

// Creates the query but does not parse it. The kind has to be set before parsing, because
// ParseOrderBy reads it to decide whether the sub-select gets an implicit order.
TDataQuery& TDataQuery::CreateInSubQuery() {
  auto query = std::make_unique<TDataQuery>(Statement);
  query->SubQueryKind = sqInSelect;
  return AddSubQuery(std::move(query));
}

// Works out the kind from the first one or two keywords, sets the error context, then hands over
// to the parser of that kind. Each branch leaves the parser on the last keyword it recognised, and
// one shared NextToken then passes it. A query that has already been executed is not parsed again.
void TDataQuery::ParseStatement(TDataQuery* parent) {
  if (Executed) return;
  // Must come before the depth check, which walks this very link.
  ParentQuery = parent;
  TExpressionParser& p = Parser();
  // Bounds the nesting before any token of this level is read, so deeply nested queries end in an
  // error message rather than in ever deeper recursion.
  if (SubQueryDepth() > MaxSubQueryDepth)
    RaiseAt("Expression too complex in " + p.ContextName, p.GetLine(), p.GetColumn());
  // An opening parenthesis admits nothing but a SELECT. Its closing partner is not consumed in
  // this method.
  if (p.IsTokenType('(')) {
    p.NextToken();
    Parenthesized = true;
  }
  // Taken after the optional parenthesis, so neither the context nor StatementText includes it.
  const size_t start = p.GetTokenPosition();
  p.MarkExpressionStart();
  p.MarkSubExpressionStart();
  if (Parenthesized) {
    if (!p.IsKeyword("SELECT")) p.RaiseExpected("SELECT");
    Kind = TStatementKind::Select;
  } else if (p.IsKeyword("SELECT")) {
    Kind = TStatementKind::Select;
  } else if (p.IsKeyword("INSERT")) {
    Kind = TStatementKind::Insert;
  } else if (p.IsKeyword("UPDATE")) {
    Kind = TStatementKind::Update;
  } else if (p.IsKeyword("DELETE")) {
    Kind = TStatementKind::Delete;
  } else if (p.IsKeyword("CREATE")) {
    p.NextToken();
    if (p.IsKeyword("TABLE")) {
      Kind = TStatementKind::CreateTable;
    } else if (p.IsKeyword("INDEX")) {
      Kind = TStatementKind::CreateIndex;
    } else if (p.IsKeyword("UNIQUE")) {
      // UNIQUE and NOCASE already settle the kind although INDEX has not been read yet. The shared
      // NextToken passes the option, and ParseCreateIndex goes on from the word behind it.
      Kind = TStatementKind::CreateIndex;
      CreateUnique = true;
    } else if (p.IsKeyword("NOCASE")) {
      Kind = TStatementKind::CreateIndex;
      CreateNoCase = true;
    } else {
      p.RaiseExpected("TABLE, INDEX, UNIQUE, or NOCASE");
    }
  } else if (p.IsKeyword("DROP")) {
    p.NextToken();
    if (p.IsKeyword("TABLE"))
      Kind = TStatementKind::DropTable;
    else if (p.IsKeyword("INDEX"))
      Kind = TStatementKind::DropIndex;
    else
      p.RaiseExpected("TABLE or INDEX");
  } else if (p.IsKeyword("START")) {
    p.NextToken();
    p.ExpectKeyword("TRANSACTION");
    Kind = TStatementKind::StartTransaction;
  } else if (p.IsKeyword("ROLLBACK")) {
    Kind = TStatementKind::Rollback;
  } else if (p.IsKeyword("COMMIT")) {
    Kind = TStatementKind::Commit;
  } else {
    // Statements whose first word must be followed by TABLE. DROP and CREATE are handled above
    // because they also accept other second words.
    static constexpr std::array<std::pair<std::string_view, TStatementKind>, 9> TableKinds{
        {{"ALTER", TStatementKind::AlterTable},
         {"EMPTY", TStatementKind::EmptyTable},
         {"OPTIMIZE", TStatementKind::OptimizeTable},
         {"EXPORT", TStatementKind::ExportTable},
         {"IMPORT", TStatementKind::ImportTable},
         {"VERIFY", TStatementKind::VerifyTable},
         {"REPAIR", TStatementKind::RepairTable},
         {"UPGRADE", TStatementKind::UpgradeTable},
         {"RENAME", TStatementKind::RenameTable}}};
    const auto entry = std::find_if(TableKinds.begin(), TableKinds.end(),
                                    [&](const auto& e) { return p.IsKeyword(e.first); });
    // RaiseExpected has to leave the method here, since `entry` is dereferenced below and would
    // point past the array.
    if (entry == TableKinds.end())
      p.RaiseExpected(
          "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
          "VERIFY, "
          "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT");
    p.NextToken();
    // ExpectKeyword checks the current token without passing it, which is why callers follow it
    // with NextToken.
    p.ExpectKeyword("TABLE");
    Kind = entry->second;
  }
  p.NextToken();
  const std::string context = ContextOf(p.GetSourceFrom(start));
  // Parser and verifier get the same text, so errors from either name the statement alike. It is
  // set before the clauses are parsed because their errors already need it.
  p.ContextName = context;
  Statement.Verifier().ContextText = context;
  FTextStart = start;
  switch (Kind) {
    case TStatementKind::Select:
      ParseSelect();
      break;
    case TStatementKind::Insert:
      ParseInsert();
      break;
    case TStatementKind::Update:
      ParseUpdate();
      break;
    case TStatementKind::Delete:
      ParseDelete();
      break;
    case TStatementKind::CreateTable:
      ParseCreateTable();
      break;
    case TStatementKind::CreateIndex:
      ParseCreateIndex();
      break;
    case TStatementKind::AlterTable:
      ParseAlterTable();
      break;
    case TStatementKind::StartTransaction:
      ParseStartTransaction();
      break;
    case TStatementKind::Rollback:
      ParseRollback();
      break;
    case TStatementKind::Commit:
      ParseCommit();
      break;
    // Takes the remaining kinds: EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, RENAME
    // and DROP TABLE, and also DROP INDEX. A new kind without a case of its own ends up here as
    // well.
    default:
      ParseTableStatement();
      break;
  }
  // Read only after the clauses are parsed, when the parser has moved past them.
  StatementText = p.GetSourceFrom(start);
}

// ---- names

std::string TDataQuery::ParseNameToken(const char* what) {
  // Both checks run while the parser still stands on the name, so an error points at it. `what` is
  // the description that the message shows.
  TExpressionParser& p = Parser();
  if (!p.IsNameToken()) p.RaiseExpected(what);
  std::string name = p.GetTokenString();
  // A longer name would be cut and could then name a different table, file or index.
  if (name.size() > MaxShortTextLength) RaiseTooLong(what, name.size(), p.GetLine(), p.GetColumn());
  p.NextToken();
  return name;
}

// Accepts one separator at most: in "a\b\c" the name ends after "a\b" and the rest is left to the
// caller.
std::string TDataQuery::ParseTableName(const char* what) {
  TExpressionParser& p = Parser();
  // Kept for the length check of the joined name, which runs after the parser has moved on and
  // should point at the first part.
  const int32_t line = p.GetLine();
  const int32_t column = p.GetColumn();
  std::string name = ParseNameToken(what);
  // "folder\table" (or "folder/table") names a table of another database.
  if (p.IsTokenType('\\') || p.IsTokenType('/')) {
    const char separator = static_cast<char>(p.TokenType());
    p.NextToken();
    name += separator + ParseNameToken(what);
    // Each part has passed its own check, but the sum can still be too long: 200 characters, a
    // separator and 100 characters make 301.
    if (name.size() > MaxShortTextLength) RaiseTooLong(what, name.size(), line, column);
  }
  return name;
}

void TDataQuery::RaiseTooLong(std::string_view what, size_t length, int32_t line, int32_t column) const {
  // The text itself would crowd the position out of the 255-character message.
  RaiseExpectedAt(std::string(what) + " of at most 255 characters", std::to_string(length) + " characters",
                  line, column);
}

// The table may already be in the list, so it is skipped by address. Names given by default count
// too: "orders, orders" is refused while "orders a, orders b" passes.
void TDataQuery::CheckCorrelationName(const TSourceTable& table) {
  for (const auto& other : SourceTables) {
    if (other.get() == &table) continue;
    if (tvos::CompareShortText(other->CorrelationName, table.CorrelationName) == 0)
      RaiseAt("Duplicate table or table correlation name " + table.CorrelationName + " in " +
                  Parser().ContextName,
              table.Line, table.Column);
  }
}

// ---- table lists

void TDataQuery::ReadCorrelationName(TSourceTable& table, ETableListPlace place, bool joined) {
  TExpressionParser& p = Parser();
  // After AS the stop words are not consulted; the next token only has to be a name. Without AS a
  // stop word is left for the clause it begins, and the correlation name stays empty.
  if (p.IsKeyword("AS")) {
    p.NextToken();
    table.SetCorrelationName(ParseNameToken("table correlation name"));
  } else if (p.IsNameToken() && !IsTableStopWord(p, place, joined)) {
    table.SetCorrelationName(ParseNameToken("table correlation name"));
  }
  // EXCLUSIVE comes after the correlation name. It stands in each stop list so that "orders
  // EXCLUSIVE" does not turn it into a name.
  if (p.IsKeyword("EXCLUSIVE")) {
    table.Exclusive = true;
    p.NextToken();
  }
}

// Reads one reference and appends it to SourceTables. The list holds pointers, so the returned
// reference stays valid as more tables are added; ParseJoins stores its address in the join.
TSourceTable& TDataQuery::ReadSourceTable(ETableListPlace place, bool joined) {
  TExpressionParser& p = Parser();
  auto table = std::make_unique<TSourceTable>(*this);
  // Numbers start at 1: the first table is added to an empty list and gets 0 + 1.
  table->Number = static_cast<uint16_t>(SourceTables.size() + 1);
  table->Line = p.GetLine();
  table->Column = p.GetColumn();
  const std::string reference = ParseTableName();
  // The correlation name is read first; the reference gives the default when none was written.
  ReadCorrelationName(*table, place, joined);
  table->SetTableName(reference);
  SourceTables.push_back(std::move(table));
  TSourceTable& added = *SourceTables.back();
  CheckCorrelationName(added);
  return added;
}

void TDataQuery::CountOpenParens(int& count) {
  TExpressionParser& p = Parser();
  while (p.IsTokenType('(')) {
    ++count;
    p.NextToken();
  }
}

// Reads entries separated by commas, each with its own chain of joins. The parenthesis count
// starts anew for each entry, so a parenthesis cannot stay open across a comma.
void TDataQuery::ParseFromList(ETableListPlace place) {
  TExpressionParser& p = Parser();
  bool first = true;
  for (;;) {
    int openParens = 0;
    CountOpenParens(openParens);
    // Needs the UPDATE target to be in SourceTables already, as its front entry.
    if (first && place == ETableListPlace::UpdateFrom) {
      // The first entry names the UPDATE table again; it makes no new source table.
      TSourceTable& target = *SourceTables.front();
      const int32_t line = p.GetLine();
      const int32_t column = p.GetColumn();
      // The token's text and position are saved first, because the mismatch is found only after
      // the parser has passed the name.
      const std::string found = p.GetTokenText();
      const std::string reference = ParseTableName();
      if (tvos::CompareShortText(TableNameOfReference(reference), target.TableName) != 0)
        RaiseExpectedAt("UPDATE table name", found, line, column);
      // A scratch table takes the repeated correlation name and EXCLUSIVE, so the target is not
      // overwritten by what is only to be compared.
      TSourceTable repeated(*this);
      const int32_t aliasLine = p.GetLine();
      const int32_t aliasColumn = p.GetColumn();
      const std::string aliasText = p.GetTokenText();
      ReadCorrelationName(repeated, place, false);
      // The correlation name may be left out, but a written one must match: after "UPDATE orders
      // o", "FROM orders" and "FROM orders o" pass, "FROM orders x" is refused.
      if (!repeated.CorrelationName.empty() &&
          tvos::CompareShortText(repeated.CorrelationName, target.CorrelationName) != 0)
        RaiseExpectedAt("UPDATE table correlation name", aliasText, aliasLine, aliasColumn);
      if (repeated.Exclusive) target.Exclusive = true;
    } else {
      ReadSourceTable(place, false);
    }
    first = false;
    ParseJoins(openParens);
    if (!p.IsTokenType(',')) break;
    // A comma list counts as a join even when no JOIN keyword appears.
    HasJoins = true;
    p.NextToken();
  }
}

// Reads the joins behind one table and closes the parentheses that CountOpenParens found before
// it. `openParens` is the caller's count and is 0 on a normal return.
void TDataQuery::ParseJoins(int& openParens) {
  TExpressionParser& p = Parser();
  // Remembered because the loop below consumes the keywords, while the check for FULL must know
  // whether there was a join at all.
  const bool chain = IsAnyKeyword(p, {"JOIN", "INNER", "LEFT", "RIGHT"});
  while (IsAnyKeyword(p, {"JOIN", "INNER", "LEFT", "RIGHT"})) {
    TJoinKind kind = TJoinKind::Inner;
    if (!p.IsKeyword("JOIN")) {
      if (p.IsKeyword("LEFT")) kind = TJoinKind::Left;
      if (p.IsKeyword("RIGHT")) kind = TJoinKind::Right;
      p.NextToken();
      // OUTER is optional after LEFT and RIGHT. After INNER it is not skipped, so "INNER OUTER
      // JOIN" fails at the check for JOIN.
      if (kind != TJoinKind::Inner && p.IsKeyword("OUTER")) p.NextToken();
      p.ExpectKeyword("JOIN");
    }
    p.NextToken();
    HasJoins = true;
    auto join = std::make_unique<TJoinExpression>(*this);
    join->JoinKind = kind;
    // SourceTables owns the table and the join only points to it. The place passed here has no
    // effect, since a joined table uses the short stop list.
    join->Table = &ReadSourceTable(ETableListPlace::SelectFrom, true);
    p.ExpectKeyword("ON");
    p.NextToken();
    // Unlike WHERE, an ON condition is parsed without efSubSelects.
    join->Condition = p.ParseExpression(efPredicates | efParameters | efQualified);
    JoinExpressions.push_back(std::move(join));
    // Parentheses may close between joins: in "((a JOIN b ON ...) JOIN c ON ...)" the count goes
    // from 2 to 1 after the first condition and to 0 after the second. At 0 a further ")" is left
    // alone, since it may belong to an enclosing sub-select.
    while (openParens > 0 && p.IsTokenType(')')) {
      p.NextToken();
      --openParens;
    }
  }
  if (chain && p.IsKeyword("FULL")) p.RaiseInvalidExpression();
  // A parenthesised table without joins closes as well.
  while (openParens > 0 && p.IsTokenType(')')) {
    p.NextToken();
    --openParens;
  }
  if (openParens > 0) p.RaiseExpectedChar(')');
}

// ---- clauses

void TDataQuery::ParseWhere() {
  TExpressionParser& p = Parser();
  // Returns without moving when the keyword is absent, as the other optional clauses do, so a
  // caller can try them in sequence.
  if (!p.IsKeyword("WHERE")) return;
  p.NextToken();
  HasWhere = true;
  Where = p.ParseExpression(efPredicates | efParameters | efSubSelects | efQualified);
}

void TDataQuery::ParseGroupBy() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("GROUP")) return;
  p.NextToken();
  p.ExpectKeyword("BY");
  p.NextToken();
  Grouped = true;
  do {
    GroupByFields.push_back(ParseGroupByItem());
  } while (p.SkipOptional(','));
}

void TDataQuery::ParseHaving() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("HAVING")) return;
  p.NextToken();
  HasHaving = true;
  HavingGiven = true;
  // Aggregates are admitted here and not in WHERE, while parameters and sub-selects are admitted
  // in WHERE and not here.
  Having = p.ParseExpression(efAggregates | efPredicates | efQualified);
}

// Reads a written ORDER BY, or gives an IN sub-select an order by its first column. It can run
// twice for one query, because ParseSetOperation calls it again after the partners.
void TDataQuery::ParseOrderBy() {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("ORDER")) {
    p.MarkToken();
    p.NextToken();
    p.ExpectKeyword("BY");
    p.NextToken();
    if (ImplicitOrderBy) {
      // A written ORDER BY after the partners of an IN sub-select replaces the implicit one.
      OrderByFields.clear();
      ImplicitOrderBy = false;
    }
    HasOrderBy = true;
    do {
      OrderByFields.push_back(ParseOrderByItem());
    } while (p.SkipOptional(','));
    if (p.IsKeyword("NOCASE")) {
      OrderByNoCase = true;
      p.NextToken();
    }
    return;
  }
  // Keeps a second call from adding the implicit field again or from adding it to a written order.
  if (SubQueryKind != sqInSelect || ImplicitOrderBy || HasOrderBy) return;
  HasOrderBy = true;
  ImplicitOrderBy = true;
  OrderByNoCase = false;
  // Builds the same thing as a written "ORDER BY 1": the source text, the column number and a
  // constant node holding 1 have to agree.
  auto item = std::make_unique<TOrderByField>(*this);
  item->SourceText = "1";
  item->ColumnNumber = 1;
  item->Expression = std::make_unique<TExpToken>();
  item->Expression->Kind = nkConstant;
  item->Expression->Text = "1";
  item->Expression->Query = this;
  item->Expression->SetIntegerValue(1);
  OrderByFields.push_back(std::move(item));
}

// A number too large for 32 bits gives the same "Integer" error as a token that is no integer. The
// parser moves on only after success.
int32_t TDataQuery::ParseIntegerToken() {
  TExpressionParser& p = Parser();
  int32_t value = 0;
  if (!p.IsTokenType(ttInteger) || !TryTextToInt32(p.GetTokenText(), value)) p.RaiseExpected("Integer");
  p.NextToken();
  return value;
}

void TDataQuery::ParseTop() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("TOP")) return;
  p.NextToken();
  // 0 is accepted and differs from no TOP at all: ChooseLiveSubResult takes a count of 0 or more
  // as a limit.
  TopCount = ParseIntegerToken();
}

void TDataQuery::ParseLocale() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("LOCALE")) return;
  p.NextToken();
  if (p.IsKeyword("CODE")) {
    p.NextToken();
    int32_t id = -1;
    // The sign is tested before the cast, which would turn -1 into 4294967295. CODE is tried
    // first, so a locale of that name cannot be chosen by name.
    if (!p.IsTokenType(ttInteger) || !TryTextToInt32(p.GetTokenText(), id) || id < 0 ||
        !Statement.IsValidLocaleId(static_cast<uint32_t>(id)))
      p.RaiseExpected("locale code");
    LocaleId = static_cast<uint32_t>(id);
    p.NextToken();
  } else {
    if (!p.IsNameToken() || !Statement.LocaleExists(p.GetTokenString())) p.RaiseExpected("locale constant");
    LocaleId = Statement.LocaleIdByName(p.GetTokenString());
    p.NextToken();
  }
  LocaleGiven = true;
}

void TDataQuery::ParseEncryption() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("ENCRYPTED")) return;
  p.NextToken();
  p.ExpectKeyword("WITH");
  p.NextToken();
  if (!p.IsStringToken()) p.RaiseExpected("String");
  const std::string password = p.GetTokenString();
  // A cut password would silently encrypt with a different one than written.
  if (password.size() > MaxShortTextLength)
    RaiseTooLong("String", password.size(), p.GetLine(), p.GetColumn());
  Password = password;
  // An empty password leaves the query unencrypted, yet EncryptionGiven still records that the
  // clause was written.
  Encrypted = !password.empty();
  EncryptionGiven = true;
  p.NextToken();
}

void TDataQuery::ParseNoJoinOptimize() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("NOJOINOPTIMIZE")) return;
  NoJoinOptimize = true;
  p.NextToken();
}

void TDataQuery::ParseJoinOptimizeCosts() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("JOINOPTIMIZECOSTS")) return;
  JoinOptimizeCosts = true;
  p.NextToken();
}

// The order is fixed and each option is tried once. With "LOCALE ... TOP 5" the TOP is left unread
// for whatever the caller expects next.
void TDataQuery::ParseSelectOptions() {
  ParseTop();
  ParseLocale();
  ParseEncryption();
  ParseNoJoinOptimize();
  ParseJoinOptimizeCosts();
}

void TDataQuery::ParseInto() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("INTO")) return;
  // Only the outermost SELECT may name a target table; sub-queries and partners of a set operation
  // may not.
  if (ParentQuery || SetOperation != 0) p.RaiseInvalidExpression();
  p.NextToken();
  RequestLive = false;
  TargetTable = ParseTableName();
}

void TDataQuery::ParseSetOperation() {
  TExpressionParser& p = Parser();
  while (IsAnyKeyword(p, {"UNION", "INTERSECT", "EXCEPT"})) {
    uint8_t operation = p.IsKeyword("UNION") ? soUnion : p.IsKeyword("INTERSECT") ? soIntersect : soExcept;
    p.NextToken();
    if (p.IsKeyword("ALL")) {
      // Relies on the number of each ALL variant directly following that of its plain operation.
      // DISTINCT changes nothing, as it is the default.
      ++operation;
      p.NextToken();
    } else if (p.IsKeyword("DISTINCT")) {
      p.NextToken();
    }
    auto partner = std::make_unique<TDataQuery>(Statement);
    partner->RequestLive = true;
    // Set before the partner is parsed, because ParseInto tests it during that parse.
    partner->SetOperation = operation;
    TDataQuery& added = AddSetPartner(std::move(partner));
    // Lives for one turn of the loop, so the partner is the parser's current query while its own
    // text is parsed.
    TCurrentQuerySwitch current(p, &added);
    added.ParseStatement(this);
  }
  // Without partners nothing more is read. With them, an ORDER BY and options behind the last
  // partner are stored in this query, not in the partner.
  if (SetPartners.empty()) return;
  ParseOrderBy();
  ParseSelectOptions();
}

// Accepts INTERVAL n, INTERVAL n FLUSH or FLUSH alone; a bare COMMIT is an error. FLUSH alone
// leaves CommitInterval and CommitIntervalGiven as they were.
void TDataQuery::ParseCommitClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("COMMIT")) return;
  p.NextToken();
  if (p.IsKeyword("INTERVAL")) {
    p.NextToken();
    // Saved before ParseIntegerToken passes the number, so that the range error can still quote it
    // and point at it.
    const int32_t line = p.GetLine();
    const int32_t column = p.GetColumn();
    const std::string found = p.GetTokenText();
    const int32_t interval = ParseIntegerToken();
    // No interval of 0 rows: the commit count would never be reached or divide by zero.
    if (interval < 1) RaiseExpectedAt("Integer above 0", found, line, column);
    CommitInterval = interval;
    CommitIntervalGiven = true;
    if (p.IsKeyword("FLUSH")) {
      CommitFlush = true;
      p.NextToken();
    }
  } else if (p.IsKeyword("FLUSH")) {
    CommitFlush = true;
    p.NextToken();
  } else {
    p.RaiseExpected("INTERVAL and/or FLUSH");
  }
}

void TDataQuery::ParseEndOfStatement() {
  TExpressionParser& p = Parser();
  // The text after ";" is not read: it belongs to the next statement.
  if (p.IsTokenType(';')) {
    // The offset of the character after the semicolon: one at position 20 gives 21. The parser
    // itself stays on the semicolon.
    NextStatementOffset = p.GetTokenPosition() + 1;
    return;
  }
  if (!p.IsTokenType(ttEnd)) p.RaiseExpected("end of statement");
}

}  // namespace deziva
