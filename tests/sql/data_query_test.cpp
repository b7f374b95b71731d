// The statement model: defaults, result-column names, the alias list and the single owner of
// everything a query holds (the sanitizer build checks that nothing leaks or is freed twice).

#include "engine/sql/data_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/sql/parsed_statement.h"
#include "engine/sql/source_alias_list.h"
#include "engine/storage/field_types.h"
#include "tests/sql/sql_parse.h"
#include "tests/support/cursor_fixture.h"

namespace deziva {
namespace {

using tvtest::ParseErrorOf;
using tvtest::ParseSql;

TEST(DataQueryTest, ANewQueryHasTheDefaults) {
  TParsedStatement statement;
  // Nothing is parsed here, so the checks below see what construction alone leaves in a query.
  TDataQuery query(statement);
  EXPECT_EQ(query.MaxRowCount, -1);
  EXPECT_EQ(query.TopCount, -1);
  EXPECT_EQ(query.IndexPageSize, 4096);
  EXPECT_EQ(query.BlobBlockSize, 512);
  EXPECT_EQ(query.UserMajorVersion, 1);
  EXPECT_EQ(query.UserMinorVersion, 0);
  EXPECT_EQ(query.LastAutoInc, -1);
  EXPECT_EQ(query.LocaleId, 0u);
  EXPECT_EQ(query.Delimiter, ',');
  EXPECT_EQ(query.DateFormat, "yyyy-mm-dd");
  EXPECT_EQ(query.TimeFormat, "hh:mm:ss.zzz ampm");
  EXPECT_EQ(query.DecimalSeparator, '.');
  EXPECT_EQ(query.SubQueryKind, 0);
  EXPECT_EQ(query.SetOperation, 0);
  EXPECT_EQ(query.SpaceChars, TCharSet{});
  EXPECT_FALSE(query.ColumnNames);
  // A query starts without a cursor; ShareResultCursor lends it one and SetResultCursor hands one
  // over, as the last test shows.
  EXPECT_EQ(query.ResultCursor(), nullptr);
  TResultField field(query);
  EXPECT_TRUE(field.DefaultName);
}

// ColumnName follows the latest call, while ResultName keeps the first real name it was given:
// "Amount" then "X" leaves "X" and "Amount". A star is no name for a result, so it leaves
// ResultName empty.
TEST(DataQueryTest, SetColumnNameNamesTheResultOnlyOnce) {
  TParsedStatement statement;
  TDataQuery query(statement);
  TResultField star(query);
  star.SetColumnName("*");
  EXPECT_EQ(star.ColumnName, "*");
  EXPECT_EQ(star.ResultName, "");
  TResultField amount(query);
  amount.SetColumnName("Amount");
  amount.SetColumnName("X");
  EXPECT_EQ(amount.ColumnName, "X");
  EXPECT_EQ(amount.ResultName, "Amount");
}

// The list keeps itself sorted without regard to case: c, b, B, a are held as a, then the two b's,
// then c. Find("b") therefore gives 1, the lower index of the equal pair.
TEST(DataQueryTest, AliasListFindsTheFirstOfEqualNames) {
  TSourceAliasStringList list;
  for (const char* name : {"c", "b", "B", "a"}) list.Add(name);
  ASSERT_EQ(list.Count(), 4u);
  EXPECT_EQ(list.Find("b"), 1u);
  EXPECT_EQ(list.Find("A"), 0u);
  // A miss is an empty result, not an index: 0 is a valid hit, as for "A" above, so callers must
  // test for presence rather than for zero.
  EXPECT_FALSE(list.Find("d"));
  // Passing false makes Add drop a name already held, where the default above kept both b and B.
  TSourceAliasStringList unique(false);
  unique.Add("x");
  unique.Add("X");
  EXPECT_EQ(unique.Count(), 1u);
  // Only the first 255 characters take part.
  const std::string base(255, 'n');
  // The two names are 256 characters long and differ only in the last one, so they count as equal.
  unique.Add(base + "1");
  EXPECT_TRUE(unique.Contains(base + "2"));
}

TEST(DataQueryTest, SourceTablesSortByPositionOrByJoinLevel) {
  auto statement = ParseSql("SELECT * FROM a, b, c");
  std::vector<TSourceTable*> tables;
  // Plain pointers are sorted, so the query's own list keeps its order; they are valid only while
  // the statement lives.
  for (const auto& table : statement->Query().SourceTables) tables.push_back(table.get());
  tables[0]->Level = 3;
  tables[1]->Level = 1;
  tables[2]->Level = 2;
  // Levels 3, 1, 2 for a, b, c give the order b, c, a; sorting by position afterwards brings back
  // a, b, c.
  std::sort(tables.begin(), tables.end(), ByJoinLevel);
  EXPECT_EQ(tables.front()->TableName, "b");
  EXPECT_EQ(tables.back()->TableName, "a");
  std::sort(tables.begin(), tables.end(), ByStatementPosition);
  EXPECT_EQ(tables.front()->TableName, "a");
  EXPECT_EQ(tables.back()->TableName, "c");
}

TEST(DataQueryTest, ResultColumnNames) {
  struct TCase {
    const char* Column;
    const char* Alias;
    uint8_t Kind;
    const char* Name;
  } cases[] = {
      {"Amount", "", akNone, "Amount"},     {"Amount", "", akSum, "Sum Of Amount"},
      {"*", "", akCount, "Count Of *"},     {"Amount", "", akRunSum, "Running Sum Of Amount"},
      {"", "", akNone, "Expression"},       {"", "", akSum, "Sum Of Expr"},
      {"", "", akStdDev, "StdDev Of Expr"}, {"", "", akAvg, "Average Of Expr"},
      {"Amount", "Total", akSum, "Total"},
  };
  // An alias wins over everything, even an aggregate's prefix. With neither alias nor column, a
  // plain expression is "Expression" and an aggregated one ends in "Expr".
  for (const TCase& c : cases) EXPECT_EQ(TDataQuery::AggregateColumnName(c.Column, c.Alias, c.Kind), c.Name);
  // 70 characters: the limit of 60 is met by dropping the ten a's at the front, not the end.
  const std::string alias = std::string(10, 'a') + std::string(60, 'z');
  EXPECT_EQ(TDataQuery::AggregateColumnName("x", alias, akNone), std::string(60, 'z'));
  EXPECT_EQ(TDataQuery::SuffixColumnName("RecordID", 1), "RecordID_1");
  // The suffix counts towards the limit: 62 characters plus "_12" make 65, so the five a's go and
  // 57 + 3 = 60 remain.
  EXPECT_EQ(TDataQuery::SuffixColumnName(std::string(5, 'a') + std::string(57, 'b'), 12),
            std::string(57, 'b') + "_12");
}

TEST(DataQueryTest, UniqueResultNames) {
  const std::string longName = std::string(3, 'x') + std::string(58, 'y');  // 61: cut at the front
  const struct {
    std::string Name, Unique;
  } cases[] = {
      {"a", "a"},
      {"A", "A_1"},
      {"a_1", "a_1_1"},  // taken by the second column
      {"a", "a_2"},
      {"RecordID", "RecordID_1"},
      {"recordhash", "recordhash_1"},
      {"RecordID_1", "RecordID_1_1"},
      {longName, longName},
      {longName, std::string(58, 'y') + "_1"},
  };
  // One object serves all the cases, so their order matters: each result is taken for those that
  // follow. Names compare without case, and RecordID and RecordHash clash at their very first use.
  TDataQuery::TUniqueNames names;
  for (const auto& c : cases) EXPECT_EQ(names.Unique(c.Name), c.Unique) << c.Name;
  // Many repeats of one name keep numbering on: every name stays unique and within 60 characters.
  std::set<std::string> seen;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = names.Unique(std::string(60, 'n'));
    EXPECT_LE(name.size(), 60u);
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  // The first of the 3000 calls returned the bare name and the others took _1 to _2999, so this
  // one gets _3000, with 55 letters left beside the five-character suffix.
  EXPECT_EQ(names.Unique(std::string(60, 'n')), std::string(55, 'n') + "_3000");
}

TEST(DataQueryTest, HiddenAggregatesMoveToTheResultColumns) {
  auto statement = ParseSql("SELECT SUM(a) * 2 + MAX(b) AS x FROM t");
  TDataQuery& query = statement->Query();
  ASSERT_EQ(query.ResultFields.size(), 1u);
  EXPECT_TRUE(query.ResultFields[0]->PostAggregate);
  EXPECT_TRUE(query.HasPostAggregates);
  ASSERT_EQ(query.HiddenAggregates.size(), 2u);
  // The address is kept to show that the field itself moves behind the visible column x, still
  // marked hidden, rather than being copied.
  const TResultField* sum = query.HiddenAggregates[0].get();
  query.AppendHiddenAggregates();
  EXPECT_TRUE(query.HiddenAggregates.empty());
  ASSERT_EQ(query.ResultFields.size(), 3u);
  EXPECT_EQ(query.ResultFields[1].get(), sum);
  EXPECT_TRUE(sum->Hidden);
}

TEST(DataQueryTest, AFailedParseLeavesAQueryThatFreesCleanly) {
  // Each stops part-way through a list or tree; the sanitizer build reports any leak.
  for (const char* text :
       {"SELECT SUM(a) + b FROM t", "SELECT a, b FROM t WHERE a IN (SELECT c FROM u WHERE",
        "SELECT a FROM t x JOIN u ON x.a = u.a JOIN v ON", "INSERT INTO t (a, b) VALUES (1, ",
        "INSERT INTO t SELECT a FROM u UNION SELECT b FROM", "CREATE TABLE t (a INTEGER, b",
        "ALTER TABLE t ADD c INTEGER, REDEFINE d VARCHAR(", "UPDATE t SET a = 1, b = FROM u"}) {
    SCOPED_TRACE(text);
    TParsedStatement statement;
    EXPECT_THROW(statement.Parse(text), EDEZIVAEngineError);
    // Even when the error strikes inside a subquery or the second half of a UNION, the parser must
    // point at the outermost query again, not at a nested one.
    EXPECT_EQ(statement.Parser().CurrentQuery, &statement.Query());
  }
}

class DataQueryCursorTest : public tvtest::TCursorTest {};

TEST_F(DataQueryCursorTest, ASharedResultCursorStaysWithItsTable) {
  Db.CreateTable("t", {.Fields = {{"a", ftInteger}}});
  auto cursor = Db.OpenCursor("t");
  {
    TParsedStatement statement;
    TDataQuery query(statement);
    // The cursor is only lent: the query ends with this block and must leave it open for its
    // owner.
    query.ShareResultCursor(cursor.get());
    EXPECT_TRUE(query.SharedResultCursor);
  }
  EXPECT_TRUE(cursor->Active);
  TParsedStatement statement;
  // Declared after the statement it refers to, so the query is gone before the statement is.
  auto query = std::make_unique<TDataQuery>(statement);
  query->SetResultCursor(std::move(cursor));
  EXPECT_FALSE(query->SharedResultCursor);
  query.reset();  // the owned cursor goes with the query
}

}  // namespace
}  // namespace deziva
