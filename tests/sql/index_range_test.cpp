// A WHERE that fixes the leading fields of an index with "column = value" reads that index's key
// range when its order gives the result's. The rows, their order, counts and progress are those of
// the same condition applied as a filter: each case is checked against a twin whose condition no
// index can answer ("Tenant + 0"). Each tenant's rows span several index pages and many of the
// walk's batches, and their Ids do not follow the order they were written in.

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

using Strings = std::vector<std::string>;
using Params = std::vector<TParamValue>;

constexpr int32_t Rows = 1200;

class IndexRangeTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    Db.Session().SetPrivateDir(Private.Path());
    Run("CREATE TABLE c (Id INTEGER, Tenant INTEGER, Due INTEGER, Amount INTEGER, PRIMARY KEY (Id))");
    Run("CREATE INDEX ByTenant ON c (Tenant, Due, Id)");
    TQueryStatement insert(Db.Database());
    insert.Prepare("INSERT INTO c VALUES (?, ?, ?, ?)");
    Run("START TRANSACTION");
    for (int32_t i = 0; i < Rows; ++i) {
      // Ids in a scattered order; tenants 0 to 3 and NULL; due values repeating within a tenant.
      const int32_t id = (i * 7919) % Rows + 1;
      insert.Execute(Params{TParamValue::Integer(id),
                            i % 5 == 4 ? TParamValue::Null() : TParamValue::Integer(i % 5),
                            TParamValue::Integer((i * 37) % 11), TParamValue::Integer(i % 100)});
    }
    Run("COMMIT");
  }

  int32_t Run(const std::string& sql, const Params& params = {}) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(sql);
    statement.Execute(params);
    return statement.RowsAffected();
  }

  static Strings Select(TQueryStatement& statement, const Params& params) {
    statement.Execute(params);
    return tvtest::ResultRows(*statement.Result());
  }

  Strings Select(const std::string& sql, const Params& params = {}, int32_t maxRows = -1) {
    TQueryStatement statement(Db.Database());
    statement.MaxRowCount = maxRows;
    statement.Prepare(sql);
    return Select(statement, params);
  }

  static std::string Twin(std::string sql) {
    for (size_t at = 0; (at = sql.find("Tenant =", at)) != std::string::npos; at += 12)
      sql.replace(at, 6, "Tenant + 0");
    return sql;
  }

  tvtest::TTempDir Private;
};

TEST_F(IndexRangeTest, TheRowsAreThoseTheConditionGivesAsAFilter) {
  const struct {
    const char* Sql;
    int32_t MaxRows;
  } queries[] = {
      {"SELECT Id, Due, Amount FROM c WHERE Tenant = ? AND Amount < 50 ORDER BY Due", -1},
      {"SELECT Id, Due FROM c WHERE Tenant = ? ORDER BY Due DESC", -1},
      {"SELECT Id, Amount FROM c WHERE Tenant = ?", -1},
      {"SELECT Amount, Due FROM c WHERE Tenant = ?", -1},
      {"SELECT Id, Due FROM c WHERE Tenant = ? ORDER BY Due TOP 5", -1},
      {"SELECT Id, Due FROM c WHERE Tenant = ? ORDER BY Due", 7},
      {"SELECT Amount FROM c WHERE Tenant = ? TOP 3", -1},
      {"SELECT Tenant, SUM(Amount), COUNT(*), MIN(Id) FROM c WHERE Tenant = ? GROUP BY Tenant", -1},
      {"SELECT DISTINCT Due, Amount FROM c WHERE Tenant = ? ORDER BY Due", -1},
      {"SELECT Id FROM c WHERE Due = 3 AND Tenant = ? ORDER BY Id", -1},
      {"SELECT Id, Due FROM c WHERE Tenant = ? AND Due = Amount ORDER BY Due", -1},
  };
  const struct {
    TParamValue Value;
    bool Rows;
  } values[] = {{TParamValue::Integer(0), true},
                {TParamValue::Integer(3), true},
                {TParamValue::LargeInt(2), true},
                {TParamValue::Float(1.0), true},
                {TParamValue::Float(1.5), false},
                {TParamValue::Null(), true},
                {TParamValue::Integer(7), false},
                {TParamValue::Integer(-1), false},
                {TParamValue::LargeInt(int64_t(1) << 40), false}};
  for (const auto& query : queries) {
    for (const auto& value : values) {
      const Strings rows = Select(query.Sql, {value.Value}, query.MaxRows);
      EXPECT_EQ(rows, Select(Twin(query.Sql), {value.Value}, query.MaxRows)) << query.Sql;
      if (value.Rows && std::string(query.Sql).find("Due = Amount") == std::string::npos) {
        EXPECT_FALSE(rows.empty()) << query.Sql;
      }
    }
  }
}

// One prepared statement reads ranges, a NULL that keeps the filter, and values no key holds: each
// execution starts from what the one before left.
TEST_F(IndexRangeTest, ExecutionsWithAndWithoutARangeFollowOneAnother) {
  const std::string sql = "SELECT Id, Due FROM c WHERE Tenant = ? AND Amount >= 90 ORDER BY Due";
  TQueryStatement range(Db.Database());
  range.Prepare(sql);
  TQueryStatement twin(Db.Database());
  twin.Prepare(Twin(sql));
  for (const TParamValue& tenant :
       {TParamValue::Integer(2), TParamValue::Null(), TParamValue::Integer(3), TParamValue::Float(0.0),
        TParamValue::Integer(5), TParamValue::Integer(1), TParamValue::Float(2.5), TParamValue::Integer(1)}) {
    EXPECT_EQ(Select(range, {tenant}), Select(twin, {tenant}));
    EXPECT_EQ(range.RowsAffected(), twin.RowsAffected());
  }
}

// A prepared range takes in at every execution what another session wrote since the last one,
// and holds none of the table's locks between executions: the other session, which waits for no
// lock, writes at once.
TEST_F(IndexRangeTest, APreparedRangeSeesWhatAnotherSessionWroteBetweenItsExecutions) {
  auto session = Db.NewSession();
  session->SetPrivateDir(Private.Path());
  TDataDirectory& other = Db.OpenDatabase(*session);
  const auto write = [&](const std::string& sql) {
    TQueryStatement statement(other);
    statement.Prepare(sql);
    statement.Execute();
    return statement.RowsAffected();
  };
  TQueryStatement range(Db.Database());
  range.Prepare("SELECT Id, Amount FROM c WHERE Tenant = ? AND Due = 4 ORDER BY Amount");
  const Strings before = Select(range, {TParamValue::Integer(1)});
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(write("INSERT INTO c VALUES (5000, 1, 4, -1)"), 1);
  EXPECT_EQ(write("INSERT INTO c VALUES (5001, 9, 4, 1)"), 1);
  Strings expected = before;
  expected.insert(expected.begin(), "5000|-1");
  EXPECT_EQ(Select(range, {TParamValue::Integer(1)}), expected);
  EXPECT_EQ(Select(range, {TParamValue::Integer(9)}), Strings{"5001|1"});
  EXPECT_EQ(write("DELETE FROM c WHERE Tenant = 1 AND Due = 4"), int32_t(expected.size()));
  EXPECT_EQ(Select(range, {TParamValue::Integer(1)}), Strings{});
  EXPECT_EQ(write("UPDATE c SET Tenant = 1 WHERE Id = 5001"), 1);
  EXPECT_EQ(Select(range, {TParamValue::Integer(1)}), Strings{"5001|1"});
  EXPECT_EQ(Select(range, {TParamValue::Integer(9)}), Strings{});
}

// The progress of a range is that of the filter it stands for: the descending order, which the
// range cannot give, reads the same rows through the filter.
TEST_F(IndexRangeTest, ProgressIsThatOfTheFilter) {
  const auto progress = [&](const std::string& sql) {
    std::vector<int32_t> reported;
    TQueryStatement statement(Db.Database());
    statement.OnProgress = [&](int32_t percent, bool&) { reported.push_back(percent); };
    statement.Prepare(sql);
    statement.Execute(Params{TParamValue::Integer(2)});
    return reported;
  };
  const std::vector<int32_t> filtered = progress("SELECT Id, Due FROM c WHERE Tenant = ? ORDER BY Due DESC");
  EXPECT_GT(filtered.size(), size_t(10));
  EXPECT_EQ(progress("SELECT Id, Due FROM c WHERE Tenant = ? ORDER BY Due"), filtered);
}

// The walk holds no lock of the table while it reports its progress: another session, which waits
// for no lock, changes a row of the range then, and the walk reads on to the range's end.
TEST_F(IndexRangeTest, AnotherSessionWritesWhileTheRangeIsReported) {
  auto session = Db.NewSession();
  session->SetPrivateDir(Private.Path());
  TDataDirectory& other = Db.OpenDatabase(*session);
  TQueryStatement update(other);
  update.Prepare("UPDATE c SET Amount = Amount + 1000 WHERE Tenant = 3 AND Due = 10");
  TQueryStatement range(Db.Database());
  int32_t updated = -1;
  range.OnProgress = [&](int32_t, bool&) {
    if (updated >= 0) return;
    update.Execute();
    updated = update.RowsAffected();
  };
  range.Prepare("SELECT Id, Due FROM c WHERE Tenant = ? ORDER BY Due");
  const Strings rows = Select(range, {TParamValue::Integer(3)});
  EXPECT_GT(updated, 0);
  EXPECT_EQ(rows,
            Select(Twin("SELECT Id, Due FROM c WHERE Tenant = ? ORDER BY Due"), {TParamValue::Integer(3)}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM c WHERE Amount >= 1000"), Strings{std::to_string(updated)});
}

}  // namespace
}  // namespace deziva
