// A WHERE that fixes every field of a unique index with "column = value" finds its row through
// that index. The rows, counts, progress and plan are those of the same condition applied as a
// filter: each case is checked against a twin whose condition no index can answer ("Id + 0").

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/storage/field_types.h"
#include "tests/sql/result_rows.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::TTableSpec;
using Strings = std::vector<std::string>;
using Params = std::vector<TParamValue>;

class KeyLookupTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    Db.Session().SetPrivateDir(Private.Path());
    // k: Id integer (unique ById), Code smallint and Part integer (unique ByCodePart), Name,
    // Score (non-unique ByScore).
    TTableSpec spec;
    spec.Fields = {{"Id", ftInteger},
                   {"Code", ftSmallInt},
                   {"Part", ftInteger},
                   {"Name", ftString, 10},
                   {"Score", ftInteger}};
    spec.Secondary = {{"ById", {"Id"}, true}, {"ByCodePart", {"Code", "Part"}, true}, {"ByScore", {"Score"}}};
    Db.CreateTable("k", spec);
    Run("INSERT INTO k VALUES (4, 2, 2, 'd', 20)");
    Run("INSERT INTO k VALUES (1, 1, 1, 'a', 10)");
    Run("INSERT INTO k VALUES (3, 2, 1, 'c', 30)");
    Run("INSERT INTO k VALUES (2, 1, 2, 'b', 20)");
    Run("INSERT INTO k VALUES (NULL, 3, 1, 'n', 40)");
  }

  int32_t Run(const std::string& sql, const Params& params = {}) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(sql);
    statement.Execute(params);
    return statement.RowsAffected();
  }

  Strings Select(TQueryStatement& statement, const Params& params) {
    statement.Execute(params);
    return tvtest::ResultRows(*statement.Result());
  }

  Strings Select(const std::string& sql, const Params& params = {}) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(sql);
    return Select(statement, params);
  }

  // The statement with its key columns taken out of reach of any index.
  static std::string Twin(std::string sql) {
    for (const std::string column : {"Id", "Code", "Part"}) {
      for (size_t at = 0; (at = sql.find(column + " =", at)) != std::string::npos; at += column.size() + 5)
        sql.replace(at, column.size(), column + " + 0");
      for (size_t at = 0; (at = sql.find("= " + column, at)) != std::string::npos; at += column.size() + 6)
        sql.replace(at + 2, column.size(), column + " + 0");
    }
    return sql;
  }

  tvtest::TTempDir Private;
};

TEST_F(KeyLookupTest, TheRowsAreThoseTheConditionGivesAsAFilter) {
  const int64_t far = int64_t(1) << 40;
  const struct {
    const char* Sql;
    Params Values;
    Strings Expected;
  } cases[] = {
      {"SELECT Name FROM k WHERE Id = ?", {TParamValue::Integer(2)}, {"b"}},
      {"SELECT Name FROM k WHERE Id = ?", {TParamValue::Integer(9)}, {}},
      // NULL equals NULL here; a NULL key keeps the filter.
      {"SELECT Name FROM k WHERE Id = ?", {TParamValue::Null()}, {"n"}},
      {"SELECT Name FROM k WHERE Id = ?", {TParamValue::LargeInt(3)}, {"c"}},
      {"SELECT Name FROM k WHERE Id = ?", {TParamValue::LargeInt(far)}, {}},
      {"SELECT Name FROM k WHERE Id = ?", {TParamValue::Float(4.0)}, {"d"}},
      {"SELECT Name FROM k WHERE Id = ?", {TParamValue::Float(4.5)}, {}},
      {"SELECT Name FROM k WHERE ? = Id", {TParamValue::Integer(1)}, {"a"}},
      {"SELECT Name FROM k WHERE Id = 2 + 1", {}, {"c"}},
      {"SELECT Name FROM k WHERE Code = ? AND Part = ?",
       {TParamValue::Integer(1), TParamValue::Integer(2)},
       {"b"}},
      {"SELECT Name FROM k WHERE Code = ? AND Part = ?",
       {TParamValue::Integer(70000), TParamValue::Integer(2)},
       {}},
      // Only a part of the key: the other index field is not fixed.
      {"SELECT Name FROM k WHERE Code = ? ORDER BY Name", {TParamValue::Integer(2)}, {"c", "d"}},
      // With conditions that stay filters or are checked per row.
      {"SELECT Name FROM k WHERE Id = ? AND Score > 15", {TParamValue::Integer(2)}, {"b"}},
      {"SELECT Name FROM k WHERE Id = ? AND Score > 25", {TParamValue::Integer(2)}, {}},
      {"SELECT Name FROM k WHERE Score = 20 AND Id = ? AND Name <> 'x'", {TParamValue::Integer(4)}, {"d"}},
      {"SELECT Name FROM k WHERE Id = ? OR Id = 3 ORDER BY Name", {TParamValue::Integer(1)}, {"a", "c"}},
      {"SELECT COUNT(*) FROM k WHERE Id = ?", {TParamValue::Integer(3)}, {"1"}},
      {"SELECT COUNT(*) FROM k WHERE Id = ?", {TParamValue::Integer(8)}, {"0"}},
      {"SELECT MAX(Score) FROM k WHERE Id = ?", {TParamValue::Integer(3)}, {"30"}},
      {"SELECT DISTINCT Score FROM k WHERE Id = ?", {TParamValue::Integer(1)}, {"10"}},
      {"SELECT Name FROM k WHERE Id = ? ORDER BY Name DESC TOP 1", {TParamValue::Integer(2)}, {"b"}},
      {"SELECT Name FROM k WHERE Score IN (SELECT Score FROM k WHERE Id = ?) ORDER BY Name",
       {TParamValue::Integer(4)},
       {"b", "d"}},
      {"SELECT a.Name, b.Name FROM k a, k b WHERE a.Id = ? AND b.Id = a.Id + 1",
       {TParamValue::Integer(1)},
       {"a|b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Select(c.Sql, c.Values), c.Expected) << c.Sql;
    EXPECT_EQ(Select(Twin(c.Sql), c.Values), c.Expected) << Twin(c.Sql);
  }
}

// One prepared statement runs with a key, without one (NULL, which keeps the filter) and with
// keys again: each execution starts from what the one before left.
TEST_F(KeyLookupTest, ExecutionsWithAndWithoutAKeyFollowOneAnother) {
  TQueryStatement keyed(Db.Database());
  keyed.Prepare("SELECT Name, Score FROM k WHERE Id = ? OR Score = ? ORDER BY Name");
  TQueryStatement lookup(Db.Database());
  lookup.Prepare("SELECT Name FROM k WHERE Id = ?");
  TQueryStatement twin(Db.Database());
  twin.Prepare(Twin("SELECT Name FROM k WHERE Id = ?"));
  for (const TParamValue& id :
       {TParamValue::Integer(2), TParamValue::Null(), TParamValue::Integer(3), TParamValue::Float(1.0),
        TParamValue::Integer(5), TParamValue::Integer(4), TParamValue::LargeInt(3), TParamValue::Integer(1),
        TParamValue::LargeInt(9)}) {
    EXPECT_EQ(Select(lookup, {id}), Select(twin, {id}));
    EXPECT_EQ(lookup.RowsAffected(), twin.RowsAffected());
  }
  EXPECT_EQ(Select(keyed, {TParamValue::Integer(1), TParamValue::Integer(20)}),
            (Strings{"a|10", "b|20", "d|20"}));
}

// A prepared lookup takes in at every execution what another session wrote since the last one,
// and holds none of the table's locks between executions: the other session, which waits for
// no lock, writes at once.
TEST_F(KeyLookupTest, APreparedLookupSeesWhatAnotherSessionWroteBetweenItsExecutions) {
  auto session = Db.NewSession();
  session->SetPrivateDir(Private.Path());
  TDataDirectory& other = Db.OpenDatabase(*session);
  const auto write = [&](const std::string& sql) {
    TQueryStatement statement(other);
    statement.Prepare(sql);
    statement.Execute();
    return statement.RowsAffected();
  };
  TQueryStatement lookup(Db.Database());
  lookup.Prepare("SELECT Name, Score FROM k WHERE Id = ?");
  const auto find = [&](int id) { return Select(lookup, {TParamValue::Integer(id)}); };
  EXPECT_EQ(find(2), Strings{"b|20"});
  EXPECT_EQ(find(6), Strings{});
  EXPECT_EQ(write("UPDATE k SET Name = 'x', Score = 21 WHERE Id = 2"), 1);
  EXPECT_EQ(find(2), Strings{"x|21"});
  EXPECT_EQ(write("INSERT INTO k VALUES (6, 4, 1, 'f', 60)"), 1);
  EXPECT_EQ(find(6), Strings{"f|60"});
  EXPECT_EQ(write("DELETE FROM k WHERE Id = 2"), 1);
  EXPECT_EQ(find(2), Strings{});
  // Inside a transaction of its database the lookup reads as before.
  Run("START TRANSACTION");
  EXPECT_EQ(find(6), Strings{"f|60"});
  Run("COMMIT");
  EXPECT_EQ(write("UPDATE k SET Score = 61 WHERE Id = 6"), 1);
  EXPECT_EQ(find(6), Strings{"f|61"});
  // Prepared changes by key find the rows the other session wrote, and leave it free to write.
  TQueryStatement update(Db.Database());
  update.Prepare("UPDATE k SET Score = ? WHERE Id = ?");
  TQueryStatement remove(Db.Database());
  remove.Prepare("DELETE FROM k WHERE Id = ?");
  EXPECT_EQ(write("INSERT INTO k VALUES (7, 4, 2, 'g', 70)"), 1);
  update.Execute(Params{TParamValue::Integer(71), TParamValue::Integer(7)});
  EXPECT_EQ(update.RowsAffected(), 1);
  EXPECT_EQ(write("UPDATE k SET Name = 'h' WHERE Id = 7"), 1);
  EXPECT_EQ(find(7), Strings{"h|71"});
  remove.Execute(Params{TParamValue::Integer(6)});
  EXPECT_EQ(remove.RowsAffected(), 1);
  EXPECT_EQ(write("DELETE FROM k WHERE Id = 7"), 1);
  remove.Execute(Params{TParamValue::Integer(7)});
  EXPECT_EQ(remove.RowsAffected(), 0);
  EXPECT_EQ(Select("SELECT Id FROM k ORDER BY Id"), (Strings{"NULL", "1", "3", "4"}));
}

TEST_F(KeyLookupTest, APreparedChangeSeesWhatThisDatabaseWroteBetweenItsExecutions) {
  // The writes between the executions go through other cursors of the same table: only its change
  // counters tell the prepared statements' cursors about them.
  TQueryStatement update(Db.Database());
  update.Prepare("UPDATE k SET Score = ? WHERE Id = ?");
  TQueryStatement raise(Db.Database());
  raise.Prepare("UPDATE k SET Score = Score + 1 WHERE Score >= ?");
  TQueryStatement remove(Db.Database());
  remove.Prepare("DELETE FROM k WHERE Id = ?");
  const auto run = [](TQueryStatement& statement, const Params& params) {
    statement.Execute(params);
    return statement.RowsAffected();
  };
  EXPECT_EQ(run(update, {TParamValue::Integer(11), TParamValue::Integer(1)}), 1);
  EXPECT_EQ(Run("INSERT INTO k VALUES (6, 4, 1, 'f', 60)"), 1);
  EXPECT_EQ(run(update, {TParamValue::Integer(61), TParamValue::Integer(6)}), 1);
  EXPECT_EQ(run(raise, {TParamValue::Integer(40)}), 2);
  EXPECT_EQ(Run("UPDATE k SET Score = 50 WHERE Id = 3"), 1);
  EXPECT_EQ(run(raise, {TParamValue::Integer(41)}), 3);
  EXPECT_EQ(Run("DELETE FROM k WHERE Id = 6"), 1);
  EXPECT_EQ(run(update, {TParamValue::Integer(0), TParamValue::Integer(6)}), 0);
  EXPECT_EQ(run(remove, {TParamValue::Integer(6)}), 0);
  EXPECT_EQ(Run("INSERT INTO k VALUES (7, 4, 2, 'g', 70)"), 1);
  EXPECT_EQ(run(remove, {TParamValue::Integer(7)}), 1);
  EXPECT_EQ(run(remove, {TParamValue::Integer(3)}), 1);
  EXPECT_EQ(run(raise, {TParamValue::Integer(42)}), 1);
  EXPECT_EQ(Select("SELECT Id, Name, Score FROM k ORDER BY Name"),
            (Strings{"1|a|11", "2|b|20", "4|d|20", "NULL|n|43"}));
}

TEST_F(KeyLookupTest, UpdatesAndDeletesByKeyChangeTheirRow) {
  // The UPDATE changes the very key it found its row by; the next one finds it under the new key.
  const struct {
    const char* Sql;
    Params Values;
    int32_t Rows;
  } steps[] = {
      {"UPDATE k SET Id = ? WHERE Id = ?", {TParamValue::Integer(7), TParamValue::Integer(2)}, 1},
      {"UPDATE k SET Id = ? WHERE Id = ?", {TParamValue::Integer(8), TParamValue::Integer(7)}, 1},
      {"UPDATE k SET Id = ? WHERE Id = ?", {TParamValue::Integer(9), TParamValue::Integer(2)}, 0},
      {"UPDATE k SET Score = Score + 1 WHERE Code = ? AND Part = ?",
       {TParamValue::Integer(2), TParamValue::Integer(1)},
       1},
      {"UPDATE k SET Score = 0 WHERE Id = ? AND Score > 50", {TParamValue::Integer(3)}, 0},
      {"DELETE FROM k WHERE Id = ?", {TParamValue::Integer(1)}, 1},
      {"DELETE FROM k WHERE Id = ?", {TParamValue::Integer(1)}, 0},
  };
  for (const auto& step : steps) EXPECT_EQ(Run(step.Sql, step.Values), step.Rows) << step.Sql;
  EXPECT_EQ(Select("SELECT Id, Name, Score FROM k ORDER BY Name"),
            (Strings{"8|b|20", "3|c|31", "4|d|20", "NULL|n|40"}));
}

TEST_F(KeyLookupTest, ProgressAndPlanAreThoseOfTheFilter) {
  for (const int id : {2, 9}) {
    std::vector<int32_t> reported;
    TQueryStatement statement(Db.Database());
    statement.OnProgress = [&](int32_t percent, bool&) { reported.push_back(percent); };
    statement.Prepare("SELECT Name FROM k WHERE Id = ?");
    statement.Execute(Params{TParamValue::Integer(id)}, true);
    EXPECT_EQ(reported, std::vector<int32_t>{100}) << id;
    const std::string plan = statement.PlanText();
    EXPECT_NE(plan.find("\r\nId = ?\r\n"), std::string::npos) << plan;
    EXPECT_NE(plan.find("is OPTIMIZED, covers "), std::string::npos) << plan;
    EXPECT_NE(plan.find(" the k table (k) before any joins"), std::string::npos)
        << plan;
    EXPECT_EQ(plan.find("UN-OPTIMIZED"), std::string::npos) << plan;
  }
}

}  // namespace
}  // namespace deziva
