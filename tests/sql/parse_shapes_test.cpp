// What the parse records in the statement model, clause by clause and statement by statement.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/sql/data_query.h"
#include "engine/storage/field_types.h"
#include "tests/sql/sql_parse.h"

namespace deziva {
namespace {

using tvtest::ParseSql;

// Parses SQL texts with ParseSql and compares the fields left in the TDataQuery model with literal
// values; the statements are not executed. The root query comes from Query(), and the tests go
// down from it through SourceTables, JoinExpressions, SubQueries and SetPartners, while Parser()
// and Verifier() give the context text used in messages. CorrelationsOf reduces the source tables
// to their names in list order, so one comparison covers both the number and the order of tables.
// References into the model are taken from a statement held in a local variable, which has to
// outlive them.
std::vector<std::string> CorrelationsOf(const TDataQuery& query) {
  std::vector<std::string> names;
  for (const auto& table : query.SourceTables) names.push_back(table->CorrelationName);
  return names;
}

TEST(ParseShapesTest, EveryKindIsRecognisedByItsFirstKeywords) {
  struct TCase {
    const char* Text;
    TStatementKind Kind;
    // The context is the upper-cased source text of the leading keywords, not a fixed name per
    // kind. Blanks between the words stay, so "create   table" gives "CREATE   TABLE", while a CR
    // LF drops out and gives "DROPTABLE". With an option before INDEX the second word is the
    // option: "CREATE NOCASE".
    const char* Context;
  } cases[] = {
      {"select * from t", TStatementKind::Select, "SELECT SQL statement"},
      {"(SELECT * FROM t)", TStatementKind::Select, "SELECT SQL statement"},
      {"INSERT INTO t VALUES (1)", TStatementKind::Insert, "INSERT SQL statement"},
      {"UPDATE t SET a = 1", TStatementKind::Update, "UPDATE SQL statement"},
      {"DELETE FROM t", TStatementKind::Delete, "DELETE SQL statement"},
      {"create   table x (a integer)", TStatementKind::CreateTable, "CREATE   TABLE SQL statement"},
      {"ALTER TABLE t NOBACKUP", TStatementKind::AlterTable, "ALTER TABLE SQL statement"},
      {"EMPTY TABLE t", TStatementKind::EmptyTable, "EMPTY TABLE SQL statement"},
      {"OPTIMIZE TABLE t", TStatementKind::OptimizeTable, "OPTIMIZE TABLE SQL statement"},
      {"EXPORT TABLE t TO f", TStatementKind::ExportTable, "EXPORT TABLE SQL statement"},
      {"IMPORT TABLE t FROM f", TStatementKind::ImportTable, "IMPORT TABLE SQL statement"},
      {"VERIFY TABLE t", TStatementKind::VerifyTable, "VERIFY TABLE SQL statement"},
      {"REPAIR TABLE t", TStatementKind::RepairTable, "REPAIR TABLE SQL statement"},
      {"UPGRADE TABLE t", TStatementKind::UpgradeTable, "UPGRADE TABLE SQL statement"},
      {"DROP\r\nTABLE t", TStatementKind::DropTable, "DROPTABLE SQL statement"},
      {"RENAME TABLE a TO b", TStatementKind::RenameTable, "RENAME TABLE SQL statement"},
      {"CREATE INDEX i ON t (a)", TStatementKind::CreateIndex, "CREATE INDEX SQL statement"},
      {"CREATE nocase INDEX i ON t (a)", TStatementKind::CreateIndex, "CREATE NOCASE SQL statement"},
      {"DROP INDEX t.i", TStatementKind::DropIndex, "DROP INDEX SQL statement"},
      {"START TRANSACTION", TStatementKind::StartTransaction, "START TRANSACTION SQL statement"},
      {"ROLLBACK", TStatementKind::Rollback, "ROLLBACK SQL statement"},
      {"COMMIT", TStatementKind::Commit, "COMMIT SQL statement"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto statement = ParseSql(c.Text);
    EXPECT_EQ(statement->Query().Kind, c.Kind);
    EXPECT_EQ(statement->Parser().ContextName, c.Context);
    EXPECT_EQ(statement->Verifier().ContextText, c.Context);
    // The range test relies on the order of the enumerators: the kinds from Insert through Delete
    // are expected to request a live cursor and the kinds outside that range are not. A new kind
    // placed between them would change what this line expects.
    EXPECT_EQ(statement->Query().RequestLive,
              c.Kind >= TStatementKind::Insert && c.Kind <= TStatementKind::Delete);
  }
}

TEST(ParseShapesTest, TheStatementEndsAtItsSemicolon) {
  // The text behind the semicolon holds an unclosed quote, so the parse succeeds only if it stops
  // reading at the semicolon. The semicolon itself is not part of StatementText.
  auto statement = ParseSql("SELECT * FROM t; any 'trailing text");
  EXPECT_EQ(statement->Query().StatementText, "SELECT * FROM t");
  // The recorded text begins after the opening parenthesis but keeps the closing one, and the
  // trailing blank is dropped.
  EXPECT_EQ(ParseSql("(SELECT a FROM t) ")->Query().StatementText, "SELECT a FROM t)");
  // Two semicolons here do not end the statement: one is inside a string literal and one inside a
  // comment. The offset points just behind the real one, so the rest starts with the blank before
  // "delete".
  const std::string text = "select 'RRULE:FREQ=WEEKLY;INTERVAL=' + x as r from t /* ; */; delete from t";
  auto first = ParseSql(text);
  EXPECT_EQ(text.substr(first->Query().NextStatementOffset), " delete from t");
  // Zero means that no further statement follows.
  EXPECT_EQ(ParseSql("delete from t")->Query().NextStatementOffset, 0u);
}

TEST(ParseShapesTest, TableReferencesAndCorrelationNames) {
  // EXCLUSIVE after t3 is an option and not a correlation name, so t3 falls back to its own table
  // name.
  auto statement = ParseSql("SELECT * FROM t1 x, t2 AS y, t3 EXCLUSIVE");
  TDataQuery& query = statement->Query();
  EXPECT_EQ(CorrelationsOf(query), (std::vector<std::string>{"x", "y", "t3"}));
  // Tables listed with commas count as joins too, without a JOIN keyword.
  EXPECT_TRUE(query.HasJoins);
  EXPECT_TRUE(query.SourceTables[2]->Exclusive);
  // Number counts from 1, so the table at index 1 has number 2.
  EXPECT_EQ(query.SourceTables[1]->Number, 2);
  // Columns in the text also count from 1. "SELECT * FROM " takes 14 characters and "t1 x, "
  // another 6, so t2 starts at column 21.
  EXPECT_EQ(query.SourceTables[1]->Column, 21);

  struct TCase {
    const char* Text;
    // The path in front of the table name becomes the database: backslashes turn into slashes, as
    // in "c:/data", and the in-memory database is spelled "Memory" however the text wrote it. The
    // ".dat" extension is cut from the table name.
    const char* Database;
    const char* Table;
  } references[] = {
      {"SELECT * FROM Memory\\x", "Memory", "x"},
      {"SELECT * FROM \"\\MEMORY\\maxTenant\"", "Memory", "maxTenant"},
      {"SELECT * FROM \"/data/rent/Tenant.dat\"", "/data/rent", "Tenant"},
      {"SELECT * FROM [c:\\data\\Tenant]", "c:/data", "Tenant"},
      {"SELECT * FROM Tenant", "", "Tenant"},
  };
  for (const TCase& c : references) {
    SCOPED_TRACE(c.Text);
    auto parsed = ParseSql(c.Text);
    const TSourceTable& table = *parsed->Query().FirstSourceTable();
    EXPECT_EQ(table.DatabaseName, c.Database);
    EXPECT_EQ(table.TableName, c.Table);
    // Without a correlation name in the text, the bare table name serves, free of path and
    // extension.
    EXPECT_EQ(table.CorrelationName, c.Table);
  }
}

TEST(ParseShapesTest, JoinChains) {
  // FULL is not a join keyword here. It is read as the correlation name of table a, which leaves a
  // plain inner join to b.
  auto full = ParseSql("SELECT * FROM a FULL JOIN b ON a.x = b.x");
  EXPECT_EQ(CorrelationsOf(full->Query()), (std::vector<std::string>{"FULL", "b"}));
  ASSERT_EQ(full->Query().JoinExpressions.size(), 1u);
  EXPECT_EQ(full->Query().JoinExpressions[0]->JoinKind, TJoinKind::Inner);

  // The join expressions are recorded from the innermost parentheses outwards, which here is also
  // the order in the text. Table e comes after a comma, so it adds a fifth source table but no
  // fourth join expression.
  auto nested = ParseSql(
      "SELECT * FROM ((a INNER JOIN b ON a.x = b.x) LEFT OUTER JOIN c ON c.y = b.y) RIGHT JOIN d ON d.z = "
      "a.z, e");
  TDataQuery& query = nested->Query();
  ASSERT_EQ(query.JoinExpressions.size(), 3u);
  EXPECT_EQ(query.JoinExpressions[0]->JoinKind, TJoinKind::Inner);
  EXPECT_EQ(query.JoinExpressions[1]->JoinKind, TJoinKind::Left);
  EXPECT_EQ(query.JoinExpressions[2]->JoinKind, TJoinKind::Right);
  // A join expression points to the table on its right-hand side, the same object that
  // SourceTables owns: the third join leads to d at index 3.
  EXPECT_EQ(query.JoinExpressions[2]->Table, query.SourceTables[3].get());
  EXPECT_EQ(CorrelationsOf(query), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(query.HasJoins);
  // TakeCondition hands the condition tree over to the caller and leaves the join expression
  // without one, so a second reader of the same join would find nothing.
  auto condition = query.JoinExpressions[1]->TakeCondition();
  ASSERT_TRUE(condition);
  EXPECT_EQ(condition->Code, opEqual);
  EXPECT_FALSE(query.JoinExpressions[1]->Condition);
}

TEST(ParseShapesTest, SelectListsAndOptions) {
  struct TCase {
    const char* Text;
    // SelectStar is set when the star, plain or qualified, is the entire select list. A further
    // column after it clears the flag.
    bool Star;
  } stars[] = {{"SELECT * FROM t", true}, {"SELECT t.* FROM t", true}, {"SELECT *, a FROM t", false}};
  for (const TCase& c : stars) EXPECT_EQ(ParseSql(c.Text)->Query().SelectStar, c.Star) << c.Text;

  // One statement carries nearly all clauses and options, so a clause that swallows the keyword of
  // the next one shows up as a wrong field further down.
  auto statement = ParseSql(
      "SELECT DISTINCT a b, t.c AS \"Total Due\", COUNT(*), SUM(d * 2) s, e + 1 FROM t WHERE a > ? GROUP BY "
      "a, 2 "
      "HAVING COUNT(*) > 1 ORDER BY 1 DESC, t.c NOCASE TOP 10 LOCALE \"ANSI Standard\" ENCRYPTED WITH 'pw' "
      "NOJOINOPTIMIZE JOINOPTIMIZECOSTS");
  TDataQuery& query = statement->Query();
  EXPECT_TRUE(query.Distinct);
  ASSERT_EQ(query.ResultFields.size(), 5u);
  const TResultField& b = *query.ResultFields[0];
  EXPECT_EQ(b.ColumnName, "a");
  EXPECT_EQ(b.ResultName, "b");
  // DefaultName tells whether the result name was made up by the parse. Here b was given without
  // AS, and the source text "a" excludes it. The last field, e + 1, has no name in the text and
  // shows the opposite.
  EXPECT_FALSE(b.DefaultName);
  EXPECT_EQ(b.SourceText, "a");
  EXPECT_EQ(query.ResultFields[1]->TableName, "t");
  EXPECT_EQ(query.ResultFields[1]->ResultName, "Total Due");
  EXPECT_EQ(query.ResultFields[2]->AggregateKind, akCount);
  EXPECT_TRUE(query.ResultFields[2]->CountStar);
  EXPECT_EQ(query.ResultFields[3]->AggregateKind, akSum);
  EXPECT_TRUE(query.ResultFields[3]->Calculated);
  // The source text is kept as written, including the blanks around the star, and stops before the
  // result name s.
  EXPECT_EQ(query.ResultFields[3]->SourceText, "SUM(d * 2)");
  EXPECT_TRUE(query.ResultFields[4]->Calculated);
  EXPECT_TRUE(query.ResultFields[4]->DefaultName);
  EXPECT_TRUE(query.HasWhere && query.Where);
  ASSERT_EQ(query.GroupByFields.size(), 2u);
  // A number in GROUP BY or ORDER BY is a position in the select list, counted from 1. It is
  // stored in ColumnNumber and not as a constant to group or sort by.
  EXPECT_EQ(query.GroupByFields[1]->ColumnNumber, 2);
  EXPECT_TRUE(query.HasHaving && query.HavingGiven && query.Having);
  ASSERT_EQ(query.OrderByFields.size(), 2u);
  EXPECT_EQ(query.OrderByFields[0]->ColumnNumber, 1);
  EXPECT_TRUE(query.OrderByFields[0]->Descending);
  EXPECT_EQ(query.OrderByFields[1]->TableName, "t");
  // NOCASE is written behind the second column, but the flag belongs to the whole ORDER BY.
  EXPECT_TRUE(query.OrderByNoCase);
  EXPECT_EQ(query.TopCount, 10);
  EXPECT_TRUE(query.LocaleGiven);
  // "ANSI Standard" has the id 0, so LocaleGiven, and not a nonzero id, tells that a LOCALE clause
  // was written.
  EXPECT_EQ(query.LocaleId, 0u);
  EXPECT_TRUE(query.Encrypted);
  EXPECT_EQ(query.Password, "pw");
  // The two join options do not exclude each other; both flags stay set when both are written.
  EXPECT_TRUE(query.NoJoinOptimize && query.JoinOptimizeCosts);
  EXPECT_EQ(statement->Params().size(), 1u);

  auto empty = ParseSql("SELECT a FROM t LOCALE CODE 1033 ENCRYPTED WITH ''");
  EXPECT_EQ(empty->Query().LocaleId, 1033u);
  EXPECT_FALSE(empty->Query().Encrypted);
  // Two separate flags are kept: EncryptionGiven records that the clause was written, while
  // Encrypted can stay false, as it does here.
  EXPECT_TRUE(empty->Query().EncryptionGiven);

  auto identity = ParseSql("SELECT @@IDENTITY");
  EXPECT_TRUE(identity->Query().SelectIdentity);
  EXPECT_TRUE(identity->Query().SourceTables.empty());

  auto into = ParseSql("SELECT a INTO \"\\MEMORY\\maxTenant\" FROM t");
  // The target of INTO is kept as one unsplit text, unlike a table in FROM, which is divided into
  // database and table name.
  EXPECT_EQ(into->Query().TargetTable, "\\MEMORY\\maxTenant");
  EXPECT_FALSE(into->Query().RequestLive);
}

TEST(ParseShapesTest, SetOperations) {
  // ORDER BY ends the partner's clauses and returns to the first query, so the TOP that follows it
  // belongs to the first query too.
  auto statement = ParseSql("SELECT a FROM t UNION SELECT a FROM u ORDER BY 1 TOP 5");
  TDataQuery& query = statement->Query();
  ASSERT_EQ(query.SetPartners.size(), 1u);
  TDataQuery& partner = *query.SetPartners[0];
  EXPECT_EQ(partner.SetOperation, soUnion);
  EXPECT_EQ(partner.ParentQuery, &query);
  EXPECT_TRUE(partner.RequestLive);
  // -1 stands for a query without TOP, which keeps TOP 0 distinguishable.
  EXPECT_EQ(partner.TopCount, -1);
  EXPECT_EQ(query.TopCount, 5);
  EXPECT_EQ(query.OrderByFields.size(), 1u);
  // The partner's text stops where the first query's ORDER BY begins.
  EXPECT_EQ(partner.StatementText, "SELECT a FROM u");

  auto chain = ParseSql(
      "SELECT a FROM t UNION ALL (SELECT a FROM u) INTERSECT SELECT a FROM v INTERSECT ALL SELECT a FROM w "
      "EXCEPT "
      "DISTINCT SELECT a FROM x EXCEPT ALL SELECT a FROM y UNION DISTINCT SELECT a FROM z TOP 3");
  std::vector<int> operations;
  for (const auto& p : chain->Query().SetPartners) operations.push_back(p->SetOperation);
  // The partners form one flat list in the order of the text, not a nested tree. The literal
  // numbers also pin the values of the operations: ALL and DISTINCT forms are told apart, with
  // UNION ALL as 2 and UNION DISTINCT as 1.
  EXPECT_EQ(operations, (std::vector<int>{2, 3, 4, 5, 6, 1}));
  EXPECT_TRUE(chain->Query().SetPartners[0]->Parenthesized);
  // Options right after the last partner's clauses are its own.
  EXPECT_EQ(chain->Query().SetPartners.back()->TopCount, 3);
  EXPECT_EQ(chain->Query().TopCount, -1);
  // After the last partner the parser has to be back at the outermost query, or later clauses
  // would land in a partner.
  EXPECT_EQ(chain->Parser().CurrentQuery, &chain->Query());
}

TEST(ParseShapesTest, InSubSelectsGetTheImplicitOrder) {
  // The outer sub-select has no ORDER BY and gets one on its first column; the inner one brings
  // its own and is left as it is. Both therefore end up with HasOrderBy set, and ImplicitOrderBy
  // tells them apart.
  auto statement =
      ParseSql("DELETE FROM t WHERE a IN (select b from u where c NOT IN (SELECT d FROM v ORDER BY 1))");
  TDataQuery& query = statement->Query();
  ASSERT_EQ(query.SubQueries.size(), 1u);
  TDataQuery& sub = *query.SubQueries[0];
  EXPECT_EQ(sub.SubQueryKind, sqInSelect);
  EXPECT_EQ(sub.StatementText, "select b from u where c NOT IN (SELECT d FROM v ORDER BY 1)");
  EXPECT_TRUE(sub.ImplicitOrderBy && sub.HasOrderBy);
  ASSERT_EQ(sub.OrderByFields.size(), 1u);
  // The added order looks exactly as if "ORDER BY 1" had been written: source text, column number
  // and an integer constant node all agree, so later steps need no special case for it.
  EXPECT_EQ(sub.OrderByFields[0]->SourceText, "1");
  EXPECT_EQ(sub.OrderByFields[0]->ColumnNumber, 1);
  EXPECT_EQ(NodeValueAs<int32_t>(*sub.OrderByFields[0]->Expression), 1);
  ASSERT_EQ(sub.SubQueries.size(), 1u);
  EXPECT_FALSE(sub.SubQueries[0]->ImplicitOrderBy);
  EXPECT_TRUE(sub.SubQueries[0]->HasOrderBy);
  const TExpToken& in = *query.Where;
  EXPECT_EQ(in.Code, opInSelect);
  // The sub-select hangs on the last argument of the IN node. It is the same object that the outer
  // query's SubQueries owns, not a second copy.
  EXPECT_EQ(in.Arguments.back()->Query, &sub);
}

TEST(ParseShapesTest, InsertShapes) {
  auto values = ParseSql("INSERT INTO t VALUES (1, 'x')");
  // Without a column list the parse records one "*" field for all columns. The number of fields
  // (1) and of values (2) therefore differ here, and the two cannot be compared until the star is
  // expanded.
  ASSERT_EQ(values->Query().UpdateFields.size(), 1u);
  EXPECT_EQ(values->Query().UpdateFields[0]->ColumnName, "*");
  EXPECT_EQ(values->Query().UpdateFields[0]->Expression->ColumnName, "*");
  EXPECT_EQ(values->Query().UpdateValues.size(), 2u);
  // The source text of a string value keeps its quotes.
  EXPECT_EQ(values->Query().UpdateValues[1]->SourceText, "'x'");

  auto select = ParseSql("INSERT INTO t (a, b) SELECT c, d FROM u");
  TDataQuery& query = select->Query();
  EXPECT_EQ(query.UpdateFields.size(), 2u);
  ASSERT_EQ(query.SubQueries.size(), 1u);
  // The source SELECT is a sub-query of the INSERT with a kind of its own, so it is found in
  // SubQueries and not in the root query.
  EXPECT_EQ(query.SubQueries[0]->SubQueryKind, sqInsertSource);
  EXPECT_TRUE(query.SubQueries[0]->RequestLive);
  EXPECT_EQ(query.SubQueries[0]->StatementText, "SELECT c, d FROM u");

  // After the table name a parenthesis can open a column list or the source SELECT. The word
  // behind it decides, and here no column list is recorded.
  auto parenthesised = ParseSql("INSERT INTO t (SELECT * FROM u)");
  EXPECT_EQ(parenthesised->Query().UpdateFields[0]->ColumnName, "*");
  EXPECT_EQ(parenthesised->Query().SubQueries.size(), 1u);

  // COMMIT follows the sub-query's table directly. It must neither be taken for a correlation name
  // of u nor be stored in the SELECT, since the interval belongs to the INSERT.
  auto commit = ParseSql("INSERT INTO t SELECT * FROM u COMMIT INTERVAL 100 FLUSH");
  EXPECT_EQ(commit->Query().CommitInterval, 100);
  EXPECT_TRUE(commit->Query().CommitIntervalGiven && commit->Query().CommitFlush);
  EXPECT_EQ(commit->Query().SubQueries[0]->FirstSourceTable()->CorrelationName, "u");
  // The context stays that of the source SELECT after the parse, although the statement is an
  // INSERT.
  EXPECT_EQ(commit->Parser().ContextName, "SELECT SQL statement");

  // The COMMIT clause also has to find its way from the last set partner through the sub-query up
  // to the INSERT.
  auto partners = ParseSql("INSERT INTO t SELECT a FROM u UNION SELECT b FROM v COMMIT FLUSH");
  EXPECT_TRUE(partners->Query().CommitFlush);
  EXPECT_EQ(partners->Query().SubQueries[0]->SetPartners[0]->FirstSourceTable()->CorrelationName, "v");

  // FIELDS is not reserved, so it becomes the correlation name, and the parenthesis after it still
  // opens the column list.
  auto correlation = ParseSql("INSERT INTO property FIELDS (PropertyId) VALUES (0)");
  EXPECT_EQ(correlation->Query().FirstSourceTable()->CorrelationName, "FIELDS");
}

TEST(ParseShapesTest, UpdateAndDeleteShapes) {
  auto update = ParseSql(
      "UPDATE t x SET x.a = 1, b = ? FROM t x JOIN u ON x.id = u.id WHERE u.flag COMMIT FLUSH "
      "NOJOINOPTIMIZE");
  TDataQuery& query = update->Query();
  // The target appears again in FROM and is recognised as the same table, so the list holds x and
  // u and not x twice. Numbering continues from the target, which makes u number 2.
  EXPECT_EQ(CorrelationsOf(query), (std::vector<std::string>{"x", "u"}));
  EXPECT_EQ(query.SourceTables[1]->Number, 2);
  ASSERT_EQ(query.UpdateFields.size(), 2u);
  EXPECT_EQ(query.UpdateFields[0]->TableName, "x");
  EXPECT_EQ(query.UpdateValues.size(), 2u);
  EXPECT_EQ(query.JoinExpressions.size(), 1u);
  EXPECT_TRUE(query.CommitFlush && query.NoJoinOptimize && query.HasJoins);

  // The repeated target is recognised although it is written with a path, an extension and other
  // letter case. Its EXCLUSIVE option is carried over to the target's entry.
  auto repeated = ParseSql("UPDATE Tenant SET a = 1 FROM \"/data/TENANT.dat\" EXCLUSIVE, Units");
  EXPECT_EQ(repeated->Query().SourceTables.size(), 2u);
  EXPECT_TRUE(repeated->Query().FirstSourceTable()->Exclusive);

  auto remove = ParseSql("DELETE FROM t, u WHERE t.id = u.id COMMIT INTERVAL 5 JOINOPTIMIZECOSTS");
  EXPECT_EQ(remove->Query().FirstSourceTable()->TableName, "t");
  EXPECT_TRUE(remove->Query().HasJoins);
  EXPECT_EQ(remove->Query().CommitInterval, 5);
  EXPECT_TRUE(remove->Query().JoinOptimizeCosts);
}

TEST(ParseShapesTest, CreateTableShapes) {
  auto statement = ParseSql(
      "CREATE TABLE IF NOT EXISTS t (a INTEGER, b VARCHAR(20) NOT NULL, c DECIMAL(10, 2) DESCRIPTION "
      "'Amount' "
      "NULLABLE DEFAULT -5 MIN 0 MAXIMUM '99.5' CHARCASE UPPER COMPRESS 6, d BYTES(16), e GUID, f INTEGER "
      "UNIQUE, "
      "PRIMARY KEY (a) DESCRIPTION 'Test' LOCALE CODE 1033)");
  TDataQuery& query = statement->Query();
  EXPECT_TRUE(query.IfNotExists);
  EXPECT_EQ(query.TargetTable, "t");
  ASSERT_EQ(query.CreateFields.size(), 6u);
  EXPECT_EQ(query.CreateFields[1]->DataType, ftString);
  EXPECT_EQ(query.CreateFields[1]->Size, 20);
  EXPECT_TRUE(query.CreateFields[1]->Required && query.CreateFields[1]->RequiredGiven);
  const TCreateField& c = *query.CreateFields[2];
  EXPECT_EQ(c.DataType, ftBcd);
  EXPECT_EQ(c.Scale, 2);
  EXPECT_EQ(c.Description, "Amount");
  // NULLABLE leaves Required false but sets RequiredGiven, which separates an explicit NULLABLE
  // from a column that says nothing.
  EXPECT_FALSE(c.Required);
  EXPECT_TRUE(c.RequiredGiven);
  // Defaults and limits are kept as text, not as values: the sign of -5 stays, and the quotes
  // around '99.5' are removed.
  EXPECT_EQ(c.DefaultText, "-5");
  EXPECT_EQ(c.MinimumText, "0");
  EXPECT_EQ(c.MaximumText, "99.5");
  EXPECT_EQ(c.CharCase, 2);
  EXPECT_EQ(c.Compression, 6);
  EXPECT_EQ(query.CreateFields[3]->Size, 16);
  EXPECT_EQ(query.CreateFields[4]->SubType, fstGuid);
  ASSERT_EQ(query.CreateIndexes.size(), 2u);
  // UNIQUE on a column creates an index named after that column. It comes first in the list
  // because column f is parsed before the PRIMARY KEY clause.
  EXPECT_EQ(query.CreateIndexes[0]->IndexName, "f");
  EXPECT_TRUE(query.CreateIndexes[0]->Unique && query.CreateIndexes[0]->FromColumnOption);
  EXPECT_EQ(query.CreateIndexes[1]->Fields[0]->ColumnName, "a");
  EXPECT_EQ(query.Description, "Test");
  EXPECT_EQ(query.LocaleId, 1033u);

  auto options = ParseSql(
      "CREATE TABLE t (a INTEGER, b MEMO, CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (a DESC, b) COMPRESS FULL "
      "TEXT "
      "INDEX (b) STOP WORDS 'a an ' + 'the' SPACE CHARS '-_' INCLUDE CHARS '#' INDEX PAGE SIZE 8192 BLOB "
      "BLOCK SIZE "
      "1024 USER MINOR VERSION 2 USER MAJOR VERSION 3 LAST AUTOINC 100)");
  TDataQuery& o = options->Query();
  const TCreateIndex& pk = *o.CreateIndexes[0];
  EXPECT_TRUE(pk.Unique && pk.NoCase);
  EXPECT_EQ(pk.Compression, icFull);
  EXPECT_TRUE(pk.Fields[0]->Descending);
  ASSERT_TRUE(o.TextIndex);
  EXPECT_EQ(o.TextIndex->Fields.size(), 1u);
  // The two literals are joined before the result is split at blanks. The blank at the end of 'a
  // an ' matters: without it, the words would be "a" and "anthe".
  EXPECT_EQ(o.StopWords, (std::vector<std::string>{"a", "an", "the"}));
  EXPECT_TRUE(o.SpaceCharsGiven && o.IncludeCharsGiven);
  EXPECT_EQ(o.SpaceChars, TextToCharSet("-_"));
  EXPECT_EQ(o.IndexPageSize, 8192);
  EXPECT_EQ(o.BlobBlockSize, 1024);
  EXPECT_EQ(o.UserMajorVersion, 3);
  EXPECT_EQ(o.UserMinorVersion, 2);
  EXPECT_EQ(o.LastAutoInc, 100);
  EXPECT_TRUE(o.StructureChanged);

  struct TDefault {
    const char* Option;
    const char* Text;
  } defaults[] = {{"DEFAULT CURRENT_DATE", "CURRENT_DATE"},
                  {"DEFAULT 'false'", "false"},
                  {"DEFAULT TRUE", "TRUE"},
                  {"DEFAULT +2.5", "+2.5"},
                  {"DEFAULT 7", "7"}};
  for (const TDefault& d : defaults) {
    // The column is an INTEGER in all five cases, even for CURRENT_DATE and 'false', so the parse
    // stores the default without checking it against the column type.
    auto parsed = ParseSql(std::string("CREATE TABLE t (a INTEGER ") + d.Option + ")");
    EXPECT_EQ(parsed->Query().CreateFields[0]->DefaultText, d.Text) << d.Option;
  }
}

TEST(ParseShapesTest, CreateIndexAndAlterTableShapes) {
  auto index = ParseSql("CREATE UNIQUE NOCASE INDEX i ON t (a DESC, b ASCENDING) COMPRESS DUPBYTE");
  const TCreateIndex& i = *index->Query().CreateIndexes[0];
  EXPECT_TRUE(i.Unique && i.NoCase);
  EXPECT_EQ(i.IndexName, "i");
  EXPECT_EQ(index->Query().TargetTable, "t");
  EXPECT_TRUE(i.Fields[0]->Descending);
  EXPECT_FALSE(i.Fields[1]->Descending);
  EXPECT_EQ(i.Compression, icDuplicateByte);
  // UNIQUE and NOCASE may come in either order.
  EXPECT_TRUE(ParseSql("CREATE NOCASE UNIQUE INDEX i ON t (a)")->Query().CreateIndexes[0]->Unique);

  auto alter = ParseSql(
      "ALTER TABLE IF EXISTS t ADD COLUMN c INTEGER AT 1 NOT NULL, DROP COLUMN IF EXISTS d, REDEFINE e f "
      "VARCHAR(30), "
      "REDEFINE g DATE, ADD PRIMARY KEY (c), DROP CONSTRAINT pk PRIMARY KEY DESCRIPTION 'x' NOBACKUP");
  TDataQuery& query = alter->Query();
  EXPECT_TRUE(query.IfExists);
  // Added, dropped and redefined columns share one list in the order of the text, and the flags
  // tell what to do with each. Constraints go to CreateIndexes in the same way, so four column
  // changes and two index changes come out of this statement.
  ASSERT_EQ(query.CreateFields.size(), 4u);
  EXPECT_TRUE(query.CreateFields[0]->AddColumn);
  EXPECT_EQ(query.CreateFields[0]->Position, 1);
  EXPECT_TRUE(query.CreateFields[0]->Required);
  EXPECT_TRUE(query.CreateFields[1]->DropColumn && query.CreateFields[1]->IfExists);
  EXPECT_EQ(query.CreateFields[1]->ColumnName, "d");
  const TCreateField& e = *query.CreateFields[2];
  EXPECT_TRUE(e.RedefineColumn);
  EXPECT_EQ(e.ColumnName, "e");
  // REDEFINE takes an optional new name before the type. In "e f VARCHAR(30)" f is the new name,
  // while in "g DATE" the word after g is already the type.
  EXPECT_EQ(e.NewColumnName, "f");
  EXPECT_EQ(e.Size, 30);
  EXPECT_EQ(query.CreateFields[3]->NewColumnName, "");
  EXPECT_EQ(query.CreateFields[3]->DataType, ftDate);
  ASSERT_EQ(query.CreateIndexes.size(), 2u);
  EXPECT_TRUE(query.CreateIndexes[0]->AddIndex);
  EXPECT_TRUE(query.CreateIndexes[1]->DropIndex);
  EXPECT_TRUE(query.DescriptionGiven && query.NoBackup);

  auto options = ParseSql("ALTER TABLE t DESCRIPTION 'x' NOBACKUP");
  EXPECT_TRUE(options->Query().CreateFields.empty());
  EXPECT_EQ(options->Query().Description, "x");
  EXPECT_TRUE(options->Query().NoBackup);
}

TEST(ParseShapesTest, TableAndTransactionStatements) {
  auto exported = ParseSql(
      "EXPORT TABLE IF EXISTS t EXCLUSIVE TO [c:\\data\\t.txt] DELIMITER #9 WITH HEADERS COLUMNS (a, b) DATE "
      "'dd/mm/yyyy' TIME 'hh:mm' DECIMAL ','");
  TDataQuery& e = exported->Query();
  EXPECT_TRUE(e.IfExists && e.Exclusive);
  // A file name keeps its backslashes and extension, unlike a table reference.
  EXPECT_EQ(e.FileName, "c:\\data\\t.txt");
  // #9 gives the character by its code, here a tab.
  EXPECT_EQ(e.Delimiter, '\t');
  EXPECT_TRUE(e.WithHeaders);
  ASSERT_TRUE(e.ColumnNames);
  EXPECT_EQ(*e.ColumnNames, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(e.DateFormat, "dd/mm/yyyy");
  EXPECT_EQ(e.TimeFormat, "hh:mm");
  EXPECT_EQ(e.DecimalSeparator, ',');

  // The part before the dot is the table and the part after it the index.
  auto drop = ParseSql("DROP INDEX IF EXISTS t.ByName");
  EXPECT_EQ(drop->Query().TargetTable, "t");
  EXPECT_EQ(drop->Query().IndexName, "ByName");
  EXPECT_TRUE(drop->Query().IfExists);
  auto optimize = ParseSql("OPTIMIZE TABLE t ON ByName NOBACKUP");
  EXPECT_EQ(optimize->Query().IndexName, "ByName");
  EXPECT_TRUE(optimize->Query().NoBackup);
  EXPECT_TRUE(ParseSql("REPAIR TABLE t FORCEINDEXREBUILD")->Query().ForceIndexRebuild);
  EXPECT_EQ(ParseSql("RENAME TABLE a TO b")->Query().NewTableName, "b");
  auto start = ParseSql("START TRANSACTION WITH a, \"b c\"");
  // The table list is optional, so its presence is asserted before it is dereferenced. Quoted
  // names in it may contain blanks.
  ASSERT_TRUE(start->Query().TransactionTables);
  EXPECT_EQ(*start->Query().TransactionTables, (std::vector<std::string>{"a", "b c"}));
  EXPECT_TRUE(ParseSql("COMMIT WORK FLUSH")->Query().CommitFlush);
  EXPECT_EQ(ParseSql("ROLLBACK WORK")->Query().Kind, TStatementKind::Rollback);
}

}  // namespace
}  // namespace deziva
