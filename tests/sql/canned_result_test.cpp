// Canned results: the table a SELECT that cannot be live is written into (a table of the
// session's private folder, or the INTO table), the order its primary index gives, TOP against
// an ORDER BY no index serves, @@IDENTITY, and statements registered with their database.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/sql/result_rows.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::ErrorOf;
using tvtest::TTableSpec;
using Strings = std::vector<std::string>;

Strings Rows(TQueryResult& result) {
  return tvtest::ResultRows(result);
}

class CannedResultTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    // t: Id integer (unique secondary ById), Name string(20), Score integer; no primary key of its
    // own, so its records come in RecordID order.
    TTableSpec spec;
    spec.Fields = {{"Id", ftInteger}, {"Name", ftString, 20}, {"Score", ftInteger}};
    spec.Secondary = {{"ById", {"Id"}, true}};
    Db.CreateTable("t", spec);
    Db.Session().SetPrivateDir(Private.Path());
    TQueryStatement insert(Db.Database());
    insert.Prepare("INSERT INTO t (Id, Name, Score) VALUES (?, ?, ?)");
    const struct {
      int Id;
      const char* Name;
      int Score;
    } rows[] = {{4, "dora", 30}, {1, "Alice", 50}, {3, "carol", 10}, {2, "bob", 40}, {5, "Eve", 20}};
    for (const auto& row : rows) {
      const TParamValue values[] = {TParamValue::Integer(row.Id), TParamValue::String(row.Name),
                                    TParamValue::Integer(row.Score)};
      insert.Execute(values);
    }
  }

  Strings Select(const std::string& sql, std::vector<TParamValue> params = {}) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(sql);
    statement.Execute(params);
    EXPECT_NE(statement.Result(), nullptr) << sql;
    return statement.Result() ? Rows(*statement.Result()) : Strings{};
  }

  size_t PrivateFiles() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Private.Path()))
      if (entry.path().extension() == ".dat") ++count;
    return count;
  }

  tvtest::TTempDir Private;
};

TEST_F(CannedResultTest, OrderByThatNoIndexServesSortsTheRows) {
  const struct {
    const char* Sql;
    Strings Expected;
  } cases[] = {
      {"SELECT Id, Score FROM t ORDER BY Score", {"3|10", "5|20", "4|30", "2|40", "1|50"}},
      {"SELECT Id, Score FROM t ORDER BY Score DESC", {"1|50", "2|40", "4|30", "5|20", "3|10"}},
      // Strings compare with case unless NOCASE is given.
      {"SELECT Name FROM t ORDER BY Name", {"Alice", "Eve", "bob", "carol", "dora"}},
      {"SELECT Name FROM t ORDER BY Name NOCASE", {"Alice", "bob", "carol", "dora", "Eve"}},
      // By number, by alias, and by the source column of an aliased column.
      {"SELECT Name, Score FROM t ORDER BY 2", {"carol|10", "Eve|20", "dora|30", "bob|40", "Alice|50"}},
      {"SELECT Score * 2 AS Twice FROM t ORDER BY Twice DESC", {"100", "80", "60", "40", "20"}},
      {"SELECT Name, Score AS Points FROM t WHERE Id > 2 ORDER BY Score", {"carol|10", "Eve|20", "dora|30"}},
      // Mixed directions: the index keeps each column's own.
      {"SELECT Id MOD 2 AS Odd, Id FROM t ORDER BY Odd, Id DESC", {"0|4", "0|2", "1|5", "1|3", "1|1"}},
      // TOP keeps the best rows of the whole ordered result.
      {"SELECT Id, Score FROM t ORDER BY Score TOP 3", {"3|10", "5|20", "4|30"}},
      {"SELECT Id, Score FROM t ORDER BY Score DESC TOP 2", {"1|50", "2|40"}},
      {"SELECT Id, Score FROM t ORDER BY Score DESC TOP 9", {"1|50", "2|40", "4|30", "5|20", "3|10"}},
      {"SELECT Id, Score FROM t ORDER BY Score TOP 0", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Select(c.Sql), c.Expected) << c.Sql;
}

TEST_F(CannedResultTest, AnOrderByNumberCountsTheShownColumnsOnly) {
  EXPECT_EQ(Select("SELECT Name, Id, AVG(Score) FROM t GROUP BY Name, Id ORDER BY 3, 2"),
            (Strings{"carol|3|10", "Eve|5|20", "dora|4|30", "bob|2|40", "Alice|1|50"}));
  // The count AVG keeps is a hidden column of the result, not its fourth.
  EXPECT_NE(ErrorOf([&] { Select("SELECT Name, Id, AVG(Score) FROM t GROUP BY Name, Id ORDER BY 3, 4"); }), 0);
}

TEST_F(CannedResultTest, WithoutOrderByTheRowsKeepTheirSourceRecordIDs) {
  TQueryStatement statement(Db.Database());
  statement.Prepare("SELECT Id, Id * 2 FROM t");
  statement.Execute();
  TQueryResult& result = *statement.Result();
  EXPECT_EQ(Rows(result), (Strings{"4|8", "1|2", "3|6", "2|4", "5|10"}));
  auto source = Db.OpenCursor("t");
  std::vector<uint8_t> record(source->RecordSize());
  source->SetIndexNumber(0);
  source->SetToBegin();
  std::vector<int32_t> ids;
  while (source->GetNextRecord(record) == 0) {
    int32_t id = 0;
    std::memcpy(&id, record.data() + 5, 4);
    ids.push_back(id);
  }
  std::vector<int32_t> copied;
  TDataCursor& canned = statement.Result()->Cursor();
  std::vector<uint8_t> row(canned.RecordSize());
  canned.SetToBegin();
  while (canned.GetNextRecord(row) == 0) {
    int32_t id = 0;
    std::memcpy(&id, row.data() + 5, 4);
    copied.push_back(id);
  }
  EXPECT_EQ(copied, ids);
}

TEST_F(CannedResultTest, TheResultTableLivesInThePrivateFolderAndGoesWithTheStatement) {
  EXPECT_EQ(PrivateFiles(), 0u);
  {
    TQueryStatement first(Db.Database());
    first.Prepare("SELECT Id, Score FROM t ORDER BY Score");
    TQueryStatement second(Db.Database());
    second.Prepare("SELECT Name FROM t WHERE Id = ?");
    EXPECT_EQ(PrivateFiles(), 2u);
    // Every execution starts from an empty table.
    for (int id : {2, 5}) {
      const TParamValue value[] = {TParamValue::Integer(id)};
      second.Execute(value);
      EXPECT_EQ(second.RowsAffected(), 1);
      EXPECT_EQ(Rows(*second.Result()), Strings{id == 2 ? "bob" : "Eve"});
    }
    first.Execute();
    EXPECT_EQ(first.RowsAffected(), 5);
    // A new preparation lets the old table go.
    first.Prepare("SELECT Id, Name FROM t ORDER BY Name");
    EXPECT_EQ(PrivateFiles(), 2u);
  }
  EXPECT_EQ(PrivateFiles(), 0u);
  // The source table's files stayed where they were.
  EXPECT_TRUE(std::filesystem::exists(Db.Path() + "/t.dat"));
}

// Nobody but the statement opens a result table of the private folder, so nothing could play a
// journal of it back: it keeps none, while a table of the database (an INTO table) keeps its own.
TEST_F(CannedResultTest, OnlyResultTablesOfThePrivateFolderKeepNoJournal) {
  const struct {
    const char* Sql;
    bool Journal;
  } cases[] = {
      {"SELECT Id, Score FROM t ORDER BY Score", false},
      {"SELECT Name FROM t WHERE Id = 2", false},
      {"SELECT Score, COUNT(*) FROM t GROUP BY Score", false},
      {"SELECT Id INTO kept FROM t", true},
  };
  for (const auto& c : cases) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(c.Sql);
    statement.Execute();
    statement.Execute();
    ASSERT_NE(statement.ResultCursor(), nullptr) << c.Sql;
    const TDataTable& table = *statement.ResultCursor()->Table();
    EXPECT_EQ(table.JournalFileName().empty(), !c.Journal) << c.Sql;
    EXPECT_EQ(table.Private(), !c.Journal) << c.Sql;
  }
  // The source table keeps its journal.
  TQueryStatement statement(Db.Database());
  statement.RequestLive = true;
  statement.Prepare("SELECT Id FROM t");
  statement.Execute();
  ASSERT_TRUE(statement.LiveResult());
  EXPECT_FALSE(statement.ResultCursor()->Table()->JournalFileName().empty());
  EXPECT_FALSE(statement.ResultCursor()->Table()->Private());
}

// A result larger than the result table's caches, ordered, grouped or made distinct in an order of
// its own, comes out whole and in order, again at the next execution and after one that stopped
// half-way.
TEST_F(CannedResultTest, AResultLargerThanItsCachesComesOutWholeAndInOrder) {
  TTableSpec spec;
  spec.Fields = {{"Id", ftInteger}, {"Name", ftString, 20}, {"Grp", ftInteger}};
  Db.CreateTable("big", spec);
  constexpr int Count = 3000;
  std::vector<std::pair<std::string, int>> expected;
  {
    TQueryStatement begin(Db.Database()), commit(Db.Database()), insert(Db.Database());
    begin.Prepare("START TRANSACTION");
    commit.Prepare("COMMIT");
    insert.Prepare("INSERT INTO big VALUES (?, ?, ?)");
    begin.Execute();
    for (int id = 1; id <= Count; ++id) {
      const std::string name = "n" + std::to_string((id * 7919) % 1009);
      const TParamValue values[] = {TParamValue::Integer(id), TParamValue::String(name),
                                    TParamValue::Integer(id % 97)};
      insert.Execute(values);
      expected.emplace_back(name, id);
    }
    commit.Execute();
  }
  std::sort(expected.begin(), expected.end());
  Strings ordered;
  for (const auto& [name, id] : expected) ordered.push_back(name + "|" + std::to_string(id));
  std::set<std::string> names;
  for (const auto& [name, id] : expected) names.insert(name);

  TQueryStatement sorted(Db.Database());
  sorted.Prepare("SELECT Name, Id FROM big ORDER BY Name, Id");
  // Stopped half-way first: the next execution still starts from an empty table.
  sorted.OnProgress = [](int32_t percent, bool& abort) { abort = percent >= 50; };
  EXPECT_FALSE(sorted.Execute());
  sorted.OnProgress = nullptr;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(sorted.Execute());
    EXPECT_EQ(sorted.RowsAffected(), Count);
    EXPECT_EQ(Rows(*sorted.Result()), ordered) << run;
  }
  EXPECT_EQ(Select("SELECT DISTINCT Name FROM big ORDER BY Name"), Strings(names.begin(), names.end()));
  Strings groups;
  for (int grp = 0; grp < 97; ++grp)
    groups.push_back(std::to_string(grp) + "|" + std::to_string(grp == 0 || grp > 90 ? 30 : 31));
  EXPECT_EQ(Select("SELECT Grp, COUNT(*) FROM big GROUP BY Grp"), groups);
}

// An ordered result of more rows than it holds back at once: rows of equal ORDER BY values come in
// the order the walk met them, ascending and descending, and each row keeps the RecordID of its
// place in the walk.
TEST_F(CannedResultTest, AnOrderedResultKeepsEqualRowsInWalkOrderAndNumbersThemSo) {
  TTableSpec wide;
  wide.Fields = {{"Id", ftInteger}, {"Pad", ftString, 250}};
  Db.CreateTable("a", wide);
  TTableSpec narrow;
  narrow.Fields = {{"Id", ftInteger}};
  Db.CreateTable("b", narrow);
  constexpr int Count = 200;
  {
    TQueryStatement begin(Db.Database()), commit(Db.Database()), intoA(Db.Database()), intoB(Db.Database());
    begin.Prepare("START TRANSACTION");
    commit.Prepare("COMMIT");
    intoA.Prepare("INSERT INTO a VALUES (?, ?)");
    intoB.Prepare("INSERT INTO b VALUES (?)");
    begin.Execute();
    for (int id = 1; id <= Count; ++id) {
      const TParamValue a[] = {TParamValue::Integer(id),
                               TParamValue::String("p" + std::to_string(id * 37 % 11))};
      intoA.Execute(a);
      const TParamValue b[] = {TParamValue::Integer(id)};
      intoB.Execute(b);
    }
    commit.Execute();
  }
  // The walk: each row of a (in RecordID order) with every row of b.
  struct TRow {
    std::string Pad;
    int A = 0;
    int B = 0;
  };
  std::vector<TRow> walk;
  for (int a = 1; a <= Count; ++a)
    for (int b = 1; b <= Count; ++b) walk.push_back({"p" + std::to_string(a * 37 % 11), a, b});
  for (const bool descending : {false, true}) {
    std::vector<TRow> expected = walk;
    std::stable_sort(expected.begin(), expected.end(), [&](const TRow& x, const TRow& y) {
      return descending ? x.Pad > y.Pad : x.Pad < y.Pad;
    });
    TQueryStatement statement(Db.Database());
    statement.Prepare(std::string("SELECT a.Pad, a.Id, b.Id FROM a, b ORDER BY a.Pad") +
                      (descending ? " DESC" : ""));
    ASSERT_TRUE(statement.Execute());
    ASSERT_EQ(statement.RowsAffected(), Count * Count);
    Strings rows;
    std::vector<int32_t> ids;
    for (const TRow& row : expected) {
      rows.push_back(row.Pad + "|" + std::to_string(row.A) + "|" + std::to_string(row.B));
      ids.push_back((row.A - 1) * Count + row.B);
    }
    TQueryResult& result = *statement.Result();
    EXPECT_TRUE(Rows(result) == rows) << descending;
    std::vector<int32_t> stored;
    for (bool found = result.First(); found; found = result.Next())
      stored.push_back(TDataCursor::GetRecordID(result.Cursor().CurrentRecord()));
    EXPECT_TRUE(stored == ids) << descending;
  }
}

// A prepared SELECT whose results grow past the result table's caches and shrink again, to one
// row and to none, gives each execution's rows and leaves its result table's files as a first
// execution leaves them, also after rows were edited in.
TEST_F(CannedResultTest, AResultThatGrowsAndShrinksBetweenExecutionsHoldsEachExecutionsRows) {
  TTableSpec spec;
  spec.Fields = {{"Id", ftInteger}, {"Name", ftString, 20}};
  Db.CreateTable("big", spec);
  constexpr int Count = 3000;
  {
    TQueryStatement begin(Db.Database()), commit(Db.Database()), insert(Db.Database());
    begin.Prepare("START TRANSACTION");
    commit.Prepare("COMMIT");
    insert.Prepare("INSERT INTO big VALUES (?, ?)");
    begin.Execute();
    for (int id = 1; id <= Count; ++id) {
      const TParamValue values[] = {TParamValue::Integer(id),
                                    TParamValue::String("n" + std::to_string((id * 7919) % 1009))};
      insert.Execute(values);
    }
    commit.Execute();
  }
  const std::string sql = "SELECT Name, Id FROM big WHERE Id <= ? ORDER BY Name, Id";
  TQueryStatement prepared(Db.Database());
  prepared.Prepare(sql);
  for (const int last : {1, 0, 0, Count, 2, 0, Count, Count, 1, 1, 0}) {
    const TParamValue value[] = {TParamValue::Integer(last)};
    ASSERT_TRUE(prepared.Execute(value));
    EXPECT_EQ(prepared.RowsAffected(), last);
    TQueryStatement fresh(Db.Database());
    fresh.Prepare(sql);
    fresh.Execute(value);
    EXPECT_EQ(Rows(*prepared.Result()), Rows(*fresh.Result())) << last;
    // The emptied headers are those of a first execution: the rows are numbered and counted afresh.
    const auto numbers = [](TQueryResult& result) {
      std::vector<int32_t> ids;
      for (bool found = result.First(); found; found = result.Next())
        ids.push_back(TDataCursor::GetRecordID(result.Cursor().CurrentRecord()));
      return ids;
    };
    EXPECT_EQ(numbers(*prepared.Result()), numbers(*fresh.Result())) << last;
    EXPECT_EQ(prepared.ResultCursor()->GetTableRecordCount(), last) << last;
    EXPECT_EQ(prepared.ResultCursor()->GetDataFileSize(), fresh.ResultCursor()->GetDataFileSize()) << last;
    EXPECT_EQ(prepared.ResultCursor()->GetIndexFileSize(), fresh.ResultCursor()->GetIndexFileSize()) << last;
    if (last == 1) {
      // An edit of the result goes with the next execution.
      TQueryResult& result = *prepared.Result();
      result.Append();
      result.SetValue(0, TParamValue::String("added"));
      result.SetValue(1, TParamValue::Integer(-1));
      result.Post();
    }
  }
}

TEST_F(CannedResultTest, EditsOfACannedResultChangeOnlyItsResultTable) {
  for (const char* sql :
       {"SELECT Id, Score FROM t ORDER BY Score", "SELECT Id, Score FROM t WHERE Id IN (SELECT Id FROM t)"}) {
    TQueryStatement statement(Db.Database());
    statement.RequestLive = true;
    statement.Prepare(sql);
    statement.Execute();
    EXPECT_FALSE(statement.LiveResult()) << sql;
    TQueryResult& result = *statement.Result();
    ASSERT_TRUE(result.First()) << sql;
    result.Delete();
    ASSERT_TRUE(result.First()) << sql;
    result.Edit();
    result.SetValue(1, TParamValue::Integer(99));
    result.Post();
    result.Append();
    result.SetValue(0, TParamValue::Integer(7));
    result.SetValue(1, TParamValue::Integer(70));
    result.Post();
    Strings rows = Rows(result);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows.size(), 5u) << sql;
    EXPECT_NE(std::find(rows.begin(), rows.end(), "7|70"), rows.end()) << sql;
    EXPECT_EQ(
        std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.ends_with("|99"); }), 1)
        << sql;
    // The source table kept its five rows as they were.
    EXPECT_EQ(Select("SELECT Id, Score FROM t ORDER BY Id"),
              (Strings{"1|50", "2|40", "3|10", "4|30", "5|20"}))
        << sql;
  }
}

// An edit of a canned result left open goes with the next execution, whose rows the result then
// shows and takes edits of again.
TEST_F(CannedResultTest, AnEditLeftOpenEndsWithTheNextExecution) {
  TQueryStatement statement(Db.Database());
  statement.Prepare("SELECT Id, Score FROM t WHERE Score > ? ORDER BY Score");
  statement.Execute(std::vector<TParamValue>{TParamValue::Integer(25)});
  TQueryResult* result = statement.Result();
  ASSERT_NE(result, nullptr);
  result->Append();
  result->SetValue(0, TParamValue::Integer(9));
  result->SetValue(1, TParamValue::Integer(90));
  statement.Execute(std::vector<TParamValue>{TParamValue::Integer(15)});
  ASSERT_NE(statement.Result(), nullptr);
  EXPECT_EQ(Rows(*statement.Result()), (Strings{"5|20", "4|30", "2|40", "1|50"}));
  ASSERT_TRUE(statement.Result()->First());
  statement.Result()->Edit();
  statement.Result()->SetValue(1, TParamValue::Integer(99));
  statement.Result()->Post();
  EXPECT_EQ(Rows(*statement.Result()), (Strings{"4|30", "2|40", "1|50", "5|99"}));
  statement.Execute(std::vector<TParamValue>{TParamValue::Integer(35)});
  EXPECT_EQ(Rows(*statement.Result()), (Strings{"2|40", "1|50"}));
}

TEST_F(CannedResultTest, MaxRowCountAndTopLimitTheRowsWritten) {
  const struct {
    int32_t MaxRowCount;
    const char* Sql;
    int32_t Rows;
  } cases[] = {
      {0, "SELECT Id, Score FROM t ORDER BY Score", 0},  {2, "SELECT Id, Score FROM t ORDER BY Score", 2},
      {-1, "SELECT Id, Score FROM t ORDER BY Score", 5}, {-1, "SELECT Id FROM t TOP 2", 2},
      {1, "SELECT Id FROM t TOP 3", 1},           {-1, "SELECT Id, Id FROM t WHERE Id > 1 TOP 4", 4},
  };
  for (const auto& c : cases) {
    TQueryStatement statement(Db.Database());
    statement.MaxRowCount = c.MaxRowCount;
    statement.Prepare(c.Sql);
    statement.Execute();
    EXPECT_EQ(statement.RowsAffected(), c.Rows) << c.Sql << " " << c.MaxRowCount;
    EXPECT_EQ(statement.Result()->RowCount(), c.Rows) << c.Sql << " " << c.MaxRowCount;
  }
}

TEST_F(CannedResultTest, SelectIntoWritesANewTableOfTheDatabaseOrOfMemory) {
  {
    TQueryStatement into(Db.Database());
    into.Prepare("SELECT Id, Name INTO best FROM t WHERE Score >= 30 ORDER BY Id");
    into.Execute();
    EXPECT_EQ(into.RowsAffected(), 3);
  }
  EXPECT_TRUE(std::filesystem::exists(Db.Path() + "/best.dat"));
  EXPECT_EQ(Select("SELECT Id, Name FROM best ORDER BY Id"), (Strings{"1|Alice", "2|bob", "4|dora"}));

  std::string text;
  EXPECT_EQ(ErrorOf([&] { TQueryStatement(Db.Database()).Prepare("SELECT Id INTO best FROM t"); }, &text),
            DEZIVA_TABLEEXISTS);
  EXPECT_NE(text.find("best"), std::string::npos) << text;

  {
    TQueryStatement memory(Db.Database());
    memory.Prepare("SELECT Name, Score INTO \"Memory/low\" FROM t WHERE Score < 30");
    memory.Execute();
  }
  EXPECT_EQ(Select("SELECT Name, Score FROM \"Memory/low\" ORDER BY Score"), (Strings{"carol|10", "Eve|20"}));
  EXPECT_FALSE(std::filesystem::exists(Db.Path() + "/low.dat"));
}

// The helper columns of grouping (AVG and STDDEV counts and sums, the aggregates inside an
// expression) stay out of the INTO table: it holds the shown columns, in the result's order.
TEST_F(CannedResultTest, SelectIntoKeepsOnlyTheShownColumns) {
  const struct {
    const char* Sql;
    const char* Table;
    Strings Fields;
    const char* ReadBack;  // the stored rows as they read in the table's own order
    Strings Rows;
  } cases[] = {
      {"SELECT Name, Score INTO byscore FROM t ORDER BY Score",
       "byscore",
       {"Name", "Score"},
       "SELECT * FROM byscore",
       {"carol|10", "Eve|20", "dora|30", "bob|40", "Alice|50"}},
      {"SELECT Id, Name, Score INTO bydesc FROM t WHERE Id > 1 ORDER BY Score DESC",
       "bydesc",
       {"Id", "Name", "Score"},
       "SELECT * FROM bydesc",
       {"2|bob|40", "4|dora|30", "5|Eve|20", "3|carol|10"}},
      {"SELECT Id MOD 2 AS Odd, AVG(Score) AS Mean INTO means FROM t GROUP BY Odd",
       "means",
       {"Odd", "Mean"},
       "SELECT * FROM means",
       {"0|35", "1|26"}},
      {"SELECT Id MOD 2 AS Odd, STDDEV(Score) AS Spread, COUNT(*) AS N INTO spread FROM t GROUP BY Odd "
       "ORDER BY N DESC",
       "spread",
       {"Odd", "Spread", "N"},
       "SELECT Odd, N FROM spread",
       {"1|3", "0|2"}},
      {"SELECT Id MOD 2 AS Odd, SUM(Score) * 2 AS Twice INTO post FROM t GROUP BY Odd",
       "post",
       {"Odd", "Twice"},
       "SELECT * FROM post",
       {"0|140", "1|160"}},
      {"SELECT MAX(Id) AS Best, Score INTO groups FROM t GROUP BY Score",
       "groups",
       {"Best", "Score"},
       "SELECT * FROM groups",
       {"3|10", "5|20", "4|30", "2|40", "1|50"}},
      // No helper column, but helper indexes: "Distinct", "GroupBy" and "Merge" stay private too.
      {"SELECT DISTINCT Score MOD 20 AS R INTO rests FROM t",
       "rests",
       {"R"},
       "SELECT * FROM rests",
       {"10", "0"}},
      {"SELECT Id MOD 2 AS Odd, COUNT(*) AS N INTO counts FROM t GROUP BY Odd",
       "counts",
       {"Odd", "N"},
       "SELECT * FROM counts",
       {"0|2", "1|3"}},
      {"SELECT Id INTO merged FROM t WHERE Id < 3 UNION SELECT Id FROM t WHERE Id > 3",
       "merged",
       {"Id"},
       "SELECT * FROM merged ORDER BY Id",
       {"1", "2", "4", "5"}},
  };
  for (const auto& c : cases) {
    Strings shown;
    {
      TQueryStatement into(Db.Database());
      into.Prepare(c.Sql);
      into.Execute();
      ASSERT_NE(into.Result(), nullptr) << c.Sql;
      shown = Rows(*into.Result());
      EXPECT_EQ(into.RowsAffected(), int32_t(c.Rows.size())) << c.Sql;
    }
    Strings fields;
    {
      auto cursor = Db.OpenCursor(c.Table);
      for (int32_t f = 1; f <= cursor->FieldCount(); ++f) fields.push_back(cursor->FieldDef(f).Name);
    }
    EXPECT_EQ(fields, c.Fields) << c.Sql;
    EXPECT_EQ(Db.OpenCursor(c.Table)->SecondaryIndexCount(), 0) << c.Sql;
    EXPECT_EQ(Select(std::string("SELECT * FROM ") + c.Table), shown) << c.Sql;
    EXPECT_EQ(Select(c.ReadBack), c.Rows) << c.Sql;
  }

  // Executed again, the statement replaces the rows; a table of memory takes the shown columns too.
  {
    TQueryStatement again(Db.Database());
    again.Prepare("SELECT Name, Score INTO \"Memory/names\" FROM t WHERE Score > 20 ORDER BY Score");
    again.Execute();
    again.Execute();
    EXPECT_EQ(Rows(*again.Result()), (Strings{"dora|30", "bob|40", "Alice|50"}));
  }
  EXPECT_EQ(Select("SELECT * FROM \"Memory/names\""), (Strings{"dora|30", "bob|40", "Alice|50"}));

  // An INTO table that exists fails the statement and leaves no result file behind.
  std::string text;
  EXPECT_EQ(
      ErrorOf(
          [&] { TQueryStatement(Db.Database()).Prepare("SELECT Name, Score INTO byscore FROM t ORDER BY Score"); },
          &text),
      DEZIVA_TABLEEXISTS);
  EXPECT_EQ(PrivateFiles(), 0u);
}

TEST_F(CannedResultTest, ATableOfAnotherFolderIsReadByItsPath) {
  tvtest::TTempDir other;
  TDataDirectory& elsewhere = Db.Session().OpenDirectory("Other", other.Path(), false, false, false);
  {
    TDataCursor creator(elsewhere);
    creator.SetTableName("tags");
    creator.Exclusive = true;
    TTableCreateRequest request;
    TFieldDesc id;
    id.FieldNumber = 1;
    id.Name = "Id";
    id.FieldType = ftInteger;
    TFieldDesc tag;
    tag.FieldNumber = 2;
    tag.Name = "Tag";
    tag.FieldType = ftString;
    tag.Size = 10;
    request.Definition.Fields = {id, tag};
    creator.CreateTable(request);
    TQueryStatement insert(elsewhere);
    insert.Prepare("INSERT INTO tags VALUES (?, ?)");
    for (const auto& [n, text] :
         std::vector<std::pair<int, const char*>>{{2, "second"}, {5, "fifth"}, {7, "none"}}) {
      const TParamValue values[] = {TParamValue::Integer(n), TParamValue::String(text)};
      insert.Execute(values);
    }
  }
  const std::string tags = "\"" + other.Path() + "/tags\"";
  EXPECT_EQ(Select("SELECT t.Id, t.Name, x.Tag FROM t, " + tags + " x WHERE t.Id = x.Id ORDER BY t.Id"),
            (Strings{"2|bob|second", "5|Eve|fifth"}));
  Db.Session().CloseDirectory(&elsewhere);
}

TEST_F(CannedResultTest, IdentityIsTheSessionsLastAutoIncrementValue) {
  TTableSpec spec;
  spec.Fields = {{"No", ftInteger, 0, fstAutoInc}, {"Text", ftString, 10}};
  Db.CreateTable("numbered", spec);
  TQueryStatement insert(Db.Database());
  insert.Prepare("INSERT INTO numbered (Text) VALUES ('x')");
  for (int i = 0; i < 3; ++i) insert.Execute();
  TQueryStatement identity(Db.Database());
  identity.Prepare("SELECT @@IDENTITY");
  identity.Execute();
  ASSERT_NE(identity.Result(), nullptr);
  ASSERT_EQ(identity.Result()->ColumnCount(), 1u);
  EXPECT_EQ(identity.Result()->ColumnName(0), "Identity");
  EXPECT_EQ(Rows(*identity.Result()), Strings{"3"});
  EXPECT_EQ(identity.RowsAffected(), 1);
}

TEST_F(CannedResultTest, CreatedStatementsAreRegisteredWithTheirDatabase) {
  TDataDirectory& database = Db.Database();
  const int32_t before = database.StatementCount();
  TQueryStatement& first = TQueryStatement::Create(database);
  TQueryStatement& second = TQueryStatement::Create(database);
  EXPECT_EQ(database.StatementCount(), before + 2);
  first.Prepare("SELECT Id, Score FROM t ORDER BY Score");
  first.Execute();
  EXPECT_EQ(first.RowsAffected(), 5);
  first.Free();
  EXPECT_EQ(database.StatementCount(), before + 1);
  // The other one, prepared with its result table open, goes with the database.
  second.Prepare("SELECT Name FROM t ORDER BY Name");
  second.Execute();
  EXPECT_EQ(PrivateFiles(), 1u);
}

TEST_F(CannedResultTest, ClosingTheSessionFreesStatementsBeforeTheDatabasesTheirResultsLiveIn) {
  // The private folder is opened as a database before the one the statement is registered with,
  // so its result table lives in a database that closes earlier.
  TDataSession& session = Db.Session();
  session.OpenDirectory("", Private.Path(), false, false, false);
  tvtest::TTempDir other;
  TDataDirectory& later = session.OpenDirectory("", other.Path(), false, false, false);
  TQueryStatement& statement = TQueryStatement::Create(later);
  statement.Prepare("SELECT Id, Score FROM \"" + Db.Path() + "/t\" ORDER BY Score");
  statement.Execute();
  EXPECT_EQ(statement.RowsAffected(), 5);
  EXPECT_EQ(PrivateFiles(), 1u);
  session.CloseAllDirectories();
  EXPECT_EQ(PrivateFiles(), 0u);
}

}  // namespace
}  // namespace deziva
