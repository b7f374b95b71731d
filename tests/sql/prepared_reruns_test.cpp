// A statement prepared once and executed again with new parameter values finds its rows afresh
// on every run: the data layer keeps its changes prepared and runs them over and over.

#include <gtest/gtest.h>

#include <set>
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

class PreparedRerunsTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    Db.Session().SetPrivateDir(Private.Path());
    // Income rows of tenants 5 (twice), 7 and 9, with and without an index on the tenant.
    for (const std::string table : {"Income", "IncomeIndexed"}) {
      TTableSpec spec;
      spec.Fields = {{"TenantId", ftInteger}, {"Amount", ftInteger}};
      if (table == "IncomeIndexed") spec.Secondary = {{"ByTenant", {"TenantId"}}};
      Db.CreateTable(table, spec);
      Fill(table);
    }
    TTableSpec summary;
    summary.Fields = {{"ParentId", ftInteger}, {"ParentType", ftInteger}, {"SummaryType", ftInteger}};
    Db.CreateTable("Summary", summary);
  }

  void Fill(const std::string& table) {
    for (const auto& [tenant, amount] : std::vector<std::pair<int, int>>{{5, 10}, {7, 20}, {5, 30}, {9, 40}})
      Run("INSERT INTO " + table + " VALUES (?, ?)",
          {TParamValue::Integer(tenant), TParamValue::Integer(amount)});
  }

  int32_t Run(const std::string& sql, std::vector<TParamValue> params = {}) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(sql);
    statement.Execute(params);
    return statement.RowsAffected();
  }

  tvtest::TTempDir Private;
};

// Each shape runs through one prepared statement with a sequence of values; every run must count
// the rows a fresh statement with the same value counts.
TEST_F(PreparedRerunsTest, EachRunFindsTheRowsOfItsOwnValues) {
  const struct {
    const char* Sql;  // "%" stands for the income table
    std::vector<int> Values;
  } shapes[] = {
      {"INSERT INTO Summary (ParentId, ParentType, SummaryType) SELECT DISTINCT TenantId, 1, 3 FROM % "
       "WHERE TenantId = ?",
       {-1, 5, 7, 5}},
      {"INSERT INTO Summary SELECT TenantId, 1, 3 FROM % WHERE TenantId = ?", {5, -1, 7, 5, 9}},
      {"INSERT INTO Summary SELECT TenantId, COUNT(*), SUM(Amount) FROM % WHERE TenantId >= ? GROUP BY "
       "TenantId",
       {9, 5, 100, 7, 5}},
      {"INSERT INTO Summary SELECT TenantId, 2, 3 FROM % WHERE TenantId IN (SELECT TenantId FROM % WHERE "
       "TenantId > ?)",
       {6, 100, 4, 8}},
      {"SELECT TenantId FROM % WHERE TenantId IN (SELECT TenantId FROM % WHERE TenantId >= ?)",
       {9, 5, 100, 7}},
      {"SELECT DISTINCT TenantId FROM % WHERE TenantId <= ?", {5, 9, 1, 7}},
      {"SELECT TenantId, SUM(Amount) FROM % WHERE TenantId >= ? GROUP BY TenantId", {9, 5, 100, 7}},
      {"SELECT TenantId FROM % WHERE TenantId = ? UNION SELECT ParentId FROM Summary WHERE ParentId = 9",
       {5, -1, 7, 9}},
      {"SELECT %.TenantId FROM % INNER JOIN Summary ON %.TenantId = Summary.ParentId WHERE %.TenantId = ?",
       {5, -1, 7, 9}},
      // The driver's own filter starts each run's walk at that run's first row.
      {"SELECT %.Amount FROM % INNER JOIN Summary ON %.TenantId = Summary.ParentId WHERE %.Amount >= ? "
       "NOJOINOPTIMIZE",
       {25, 100, 5, 35}},
      {"UPDATE % SET Amount = Amount + 1 WHERE TenantId = ?", {5, 7, -1, 5, 9}},
      {"UPDATE % SET Amount = Amount + 1 FROM % INNER JOIN Summary ON %.TenantId = Summary.ParentId WHERE "
       "%.TenantId = ?",
       {5, -1, 7, 9}},
      {"UPDATE % SET Amount = Amount + 1 WHERE TenantId IN (SELECT TenantId FROM % WHERE TenantId < ?)",
       {6, 100, 1, 8}},
  };
  for (const std::string table : {"Income", "IncomeIndexed"}) {
    for (const auto& shape : shapes) {
      std::string sql = shape.Sql;
      for (size_t at = sql.find('%'); at != std::string::npos; at = sql.find('%')) sql.replace(at, 1, table);
      TQueryStatement prepared(Db.Database());
      prepared.Prepare(sql);
      std::set<int32_t> counts;
      for (const int value : shape.Values) {
        const int32_t fresh = Run(sql, {TParamValue::Integer(value)});
        counts.insert(fresh);
        const TParamValue params[] = {TParamValue::Integer(value)};
        prepared.Execute(params);
        EXPECT_EQ(prepared.RowsAffected(), fresh) << sql << " with " << value;
      }
      // The values find different numbers of rows: a run that kept another's rows shows.
      EXPECT_GT(counts.size(), 1u) << sql;
    }
  }
}

// DELETE runs after the rows it removes were put back, so that each value has rows to find.
TEST_F(PreparedRerunsTest, APreparedDeleteFindsTheRowsOfEachValue) {
  TQueryStatement fill(Db.Database());
  fill.Prepare("INSERT INTO Summary SELECT DISTINCT TenantId, 1, 3 FROM IncomeIndexed WHERE TenantId = ?");
  TQueryStatement remove(Db.Database());
  remove.Prepare("DELETE FROM Summary WHERE ParentId IN (SELECT TenantId FROM Income WHERE TenantId = ?)");
  const struct {
    int Value;
    int32_t Filled, Removed;
  } runs[] = {{5, 1, 1}, {-1, 0, 0}, {7, 1, 1}, {9, 1, 1}, {5, 1, 1}};
  for (const auto& run : runs) {
    const TParamValue params[] = {TParamValue::Integer(run.Value)};
    fill.Execute(params);
    EXPECT_EQ(fill.RowsAffected(), run.Filled) << run.Value;
    remove.Execute(params);
    EXPECT_EQ(remove.RowsAffected(), run.Removed) << run.Value;
  }
  EXPECT_EQ(Run("SELECT * FROM Summary"), 0);
}

// A live or canned SELECT run again with the same value shows the rows a fresh statement shows,
// whether the table stayed as it was, was changed by this session or by another one; a run with
// another value in between, or back to the first, too.
TEST_F(PreparedRerunsTest, ARerunShowsTheTablesRowsWhetherOrNotItChanged) {
  auto otherSession = Db.NewSession();
  TDataDirectory& other = Db.OpenDatabase(*otherSession);
  const struct {
    const char* Change;  // "%" stands for the income table
    bool Elsewhere;      // made by the other session
    int Value;
  } steps[] = {
      {"", false, 5},
      {"", false, 5},
      {"UPDATE % SET TenantId = 1 WHERE Amount = 30", false, 5},
      {"INSERT INTO % VALUES (6, 50)", true, 5},
      {"", false, 5},
      {"DELETE FROM % WHERE Amount = 20", true, 5},
      {"UPDATE % SET Amount = 45 WHERE TenantId = 9", true, 5},
      {"", false, 8},
      {"INSERT INTO % VALUES (7, 60)", false, 5},
  };
  for (const std::string table : {"Income", "IncomeIndexed"}) {
    for (const bool live : {true, false}) {
      // Each pass starts from the rows the fixture made.
      Run("DELETE FROM " + table);
      Fill(table);
      const std::string sql = "SELECT TenantId, Amount FROM " + table + " WHERE TenantId >= ?";
      TQueryStatement prepared(Db.Database());
      prepared.RequestLive = live;
      prepared.Prepare(sql);
      std::set<Strings> seen;
      for (const auto& step : steps) {
        std::string change = step.Change;
        if (const size_t at = change.find('%'); at != std::string::npos) change.replace(at, 1, table);
        if (!change.empty()) {
          TQueryStatement statement(step.Elsewhere ? other : Db.Database());
          statement.Prepare(change);
          statement.Execute();
        }
        const TParamValue params[] = {TParamValue::Integer(step.Value)};
        TQueryStatement fresh(Db.Database());
        fresh.RequestLive = live;
        fresh.Prepare(sql);
        fresh.Execute(params);
        prepared.Execute(params);
        ASSERT_EQ(prepared.LiveResult(), live) << sql;
        const Strings expected = tvtest::ResultRows(*fresh.Result());
        EXPECT_EQ(tvtest::ResultRows(*prepared.Result()), expected) << sql << " after " << change;
        EXPECT_EQ(prepared.RowsAffected(), int32_t(expected.size())) << sql << " after " << change;
        seen.insert(expected);
      }
      // The changes moved rows in and out: a run that kept an earlier view shows.
      EXPECT_GE(seen.size(), 6u) << sql;
    }
  }
}

}  // namespace
}  // namespace deziva
