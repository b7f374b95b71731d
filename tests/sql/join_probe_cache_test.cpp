// A join step that probes an index of its table keeps, for one execution, what each key found, so
// that an earlier row with a key seen before reads no index and no record. The rows and their
// order are those of probing every time, which the step falls back to past the engine's
// result-memory bound: each query runs with room to spare, with no room at all and with a bound
// crossed part way through, and the three must give the same rows in the same order.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "tests/sql/bounded_database.h"

namespace deziva {
namespace {

using Strings = std::vector<std::string>;

// The probed tenants' records take more than half of this: the cache stops taking keys part way.
constexpr int64_t CrossedBound = int64_t{128} << 10;
constexpr int Tenants = 600;
constexpr int Incomes = 1200;

// p: properties with notes; t: tenants (unique Id, non-unique Grp leading an index); i: income rows
// whose tenant keys repeat (past the last tenant they point at none) or are NULL, inserted out of
// key order.
class TProbeDatabase : public tvtest::TBoundedDatabase {
 public:
  explicit TProbeDatabase(int64_t bound) : TBoundedDatabase(bound) {
    Run("CREATE TABLE p (Id INTEGER, Name VARCHAR(20), Notes MEMO, PRIMARY KEY (Id))");
    Run("CREATE TABLE t (Id INTEGER, PId INTEGER, Grp INTEGER, Pad VARCHAR(200), Notes MEMO, "
        "PRIMARY KEY (Id))");
    Run("CREATE INDEX ByGrp ON t (Grp, Id)");
    Run("CREATE TABLE i (Id INTEGER, TId INTEGER, D DATE, A INTEGER, PRIMARY KEY (Id))");
    TQueryStatement begin(Db.Database()), commit(Db.Database()), p(Db.Database()), t(Db.Database()),
        i(Db.Database());
    begin.Prepare("START TRANSACTION");
    commit.Prepare("COMMIT");
    p.Prepare("INSERT INTO p VALUES (?, ?, ?)");
    t.Prepare("INSERT INTO t VALUES (?, ?, ?, 'padding', ?)");
    i.Prepare("INSERT INTO i VALUES (?, ?, ?, ?)");
    begin.Execute();
    for (int id = 1; id <= 30; ++id) {
      const TParamValue values[] = {
          TParamValue::Integer(id), TParamValue::String("P" + std::to_string(id % 12)),
          id % 4 == 0 ? TParamValue::Null() : TParamValue::Memo("note of " + std::to_string(id))};
      p.Execute(values);
    }
    for (int n = 0; n < Tenants; ++n) {
      const int id = (n * 7919) % Tenants;
      const TParamValue values[] = {TParamValue::Integer(id), TParamValue::Integer(id % 31),
                                    id % 23 == 0 ? TParamValue::Null() : TParamValue::Integer(id % 97),
                                    TParamValue::Memo("tenant " + std::to_string(id))};
      t.Execute(values);
    }
    for (int n = 0; n < Incomes; ++n) {
      const int id = (n * 1031) % Incomes;
      const TParamValue values[] = {
          TParamValue::Integer(id),
          id % 50 == 0 ? TParamValue::Null() : TParamValue::Integer((id * 13) % 250 * 3),
          TParamValue::String("2024-" + std::string(id % 12 < 9 ? "0" : "") + std::to_string(id % 12 + 1) +
                              "-15"),
          TParamValue::Integer(id % 97)};
      i.Execute(values);
    }
    commit.Execute();
  }
};

TEST(JoinProbeCacheTest, RowsAndOrderAreThoseOfProbingEveryKey) {
  const std::vector<std::string> queries = {
      // Unique keys through two steps, repeating, missing and NULL; memo values of held records.
      "SELECT i.Id, t.Id, t.Notes, p.Name, p.Notes FROM i JOIN t ON i.TId = t.Id JOIN p ON t.PId = p.Id "
      "NOJOINOPTIMIZE",
      "SELECT i.Id, t.Id, p.Name FROM i JOIN t ON i.TId = t.Id JOIN p ON t.PId = p.Id WHERE i.A < 40",
      // Grouped and ordered by the sum, as a year's receipts per property.
      "SELECT p.Name, SUM(i.A) AS Received FROM i JOIN t ON i.TId = t.Id JOIN p ON t.PId = p.Id "
      "WHERE i.D >= '2024-03-01' AND i.D <= '2024-10-31' GROUP BY p.Name ORDER BY Received DESC "
      "NOJOINOPTIMIZE",
      // LEFT OUTER: a row of NULLs where the key finds no record, again for each repeat.
      "SELECT i.Id, t.Id, t.Grp FROM i LEFT OUTER JOIN t ON i.TId = t.Id WHERE i.Id < 900 NOJOINOPTIMIZE",
      // Several records per key of a non-unique index, with and without a bound on its second field.
      "SELECT i.Id, t.Id FROM i JOIN t ON t.Grp = i.A WHERE i.Id < 400 NOJOINOPTIMIZE",
      "SELECT i.Id, t.Id FROM i JOIN t ON t.Grp = i.A WHERE i.Id < 400 AND t.Id >= 300 NOJOINOPTIMIZE",
      // A further condition on the held record against the earlier row.
      "SELECT i.Id, t.Id FROM i JOIN t ON i.TId = t.Id AND t.PId > i.A NOJOINOPTIMIZE",
      // A walk that stops part way through a key's records.
      "SELECT i.Id, t.Id FROM i JOIN t ON t.Grp = i.A TOP 7 NOJOINOPTIMIZE",
  };
  const std::vector<Strings> expected = tvtest::RowsAtEveryBound<TProbeDatabase>(queries, {CrossedBound});
  for (const Strings& rows : expected) EXPECT_FALSE(rows.empty());
  EXPECT_EQ(expected[7].size(), 7u);
}

// An INSERT's source keeps what its probes found as a SELECT does (its rows are all made before the
// first goes in): the rows added are the SELECT's, in its order, at every bound.
TEST(JoinProbeCacheTest, AnInsertAddsTheRowsOfItsSelect) {
  struct TCase {
    const char* Columns;
    const char* Select;
  };
  const TCase cases[] = {
      {"(A INTEGER, B INTEGER, C VARCHAR(20))",
       "SELECT i.Id, t.Id, p.Name FROM i JOIN t ON i.TId = t.Id JOIN p ON t.PId = p.Id NOJOINOPTIMIZE"},
      {"(A INTEGER, B INTEGER, C INTEGER)",
       "SELECT i.Id, t.Id, t.Grp FROM i LEFT OUTER JOIN t ON i.TId = t.Id WHERE i.Id < 900 NOJOINOPTIMIZE"},
      {"(C VARCHAR(20), S INTEGER)",
       "SELECT p.Name, SUM(i.A) AS Received FROM i JOIN t ON i.TId = t.Id JOIN p ON t.PId = p.Id "
       "GROUP BY p.Name ORDER BY Received DESC NOJOINOPTIMIZE"},
  };
  for (const int64_t bound : {tvtest::TBoundedDatabase::NoBound, int64_t{0}, CrossedBound}) {
    TProbeDatabase db(bound);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Select) + " at bound " + std::to_string(bound));
      db.Run(std::string("CREATE TABLE r ") + c.Columns);
      db.Run(std::string("INSERT INTO r ") + c.Select);
      const Strings rows = db.Rows(c.Select);
      EXPECT_FALSE(rows.empty());
      EXPECT_EQ(db.Rows("SELECT * FROM r"), rows);
      db.Run("DROP TABLE r");
    }
  }
}

// A driver read in batches has each batch's probes made under one read lock of the probed table
// before its rows are visited. The rows and their order are those of the same join of u, a copy of t
// without its index, which is joined through a map of its view instead: also where a batch's
// records outgrow what one run of probes holds (keys of 150 records), where one key's records alone
// outgrow it (a key of 260) and where a walk stops part way.
TEST(JoinProbeCacheTest, ABatchOfDriverRowsProbesAsEachRowWould) {
  tvtest::TBoundedDatabase db(tvtest::TBoundedDatabase::NoBound);
  db.Run("CREATE TABLE d (Id INTEGER, K INTEGER, PRIMARY KEY (Id))");
  db.Run(
      "CREATE TABLE t (Id INTEGER, G INTEGER, Pad VARCHAR(250), P2 VARCHAR(250), P3 VARCHAR(250), P4 "
      "VARCHAR(250), Notes MEMO, PRIMARY KEY (Id))");
  db.Run("CREATE INDEX ByG ON t (G, Id)");
  db.Run(
      "CREATE TABLE u (Id INTEGER, G INTEGER, Pad VARCHAR(250), P2 VARCHAR(250), P3 VARCHAR(250), P4 "
      "VARCHAR(250), Notes MEMO, PRIMARY KEY (Id))");
  TQueryStatement begin(db.Db.Database()), commit(db.Db.Database()), d(db.Db.Database()), t(db.Db.Database());
  begin.Prepare("START TRANSACTION");
  commit.Prepare("COMMIT");
  d.Prepare("INSERT INTO d VALUES (?, ?)");
  t.Prepare("INSERT INTO t VALUES (?, ?, 'padding of the record', 'b', 'c', 'd', ?)");
  begin.Execute();
  // Keys 0-99 have one record each, 100 and 101 a hundred and fifty, 102 two hundred and sixty, 103-119
  // none; every 37th driver key is NULL.
  for (int id = 0; id < 660; ++id) {
    const TParamValue values[] = {
        TParamValue::Integer(id),
        TParamValue::Integer(id < 100   ? id
                             : id < 400 ? 100 + id % 2
                                        : 102),
        id % 3 == 0 ? TParamValue::Null() : TParamValue::Memo("note " + std::to_string(id))};
    t.Execute(values);
  }
  for (int id = 0; id < 8000; ++id) {
    const int key = (id * 7) % 120;
    const TParamValue values[] = {TParamValue::Integer(id),
                                  id % 37 == 0 ? TParamValue::Null() : TParamValue::Integer(key)};
    d.Execute(values);
  }
  commit.Execute();
  db.Run("INSERT INTO u SELECT * FROM t");
  const std::string shapes[] = {
      "SELECT d.Id, t.Id FROM d JOIN t ON t.G = d.K NOJOINOPTIMIZE",
      "SELECT d.Id, t.Id, t.Pad, t.Notes FROM d LEFT OUTER JOIN t ON t.G = d.K NOJOINOPTIMIZE",
      "SELECT d.Id, t.Id FROM d LEFT OUTER JOIN t ON t.G = d.K WHERE t.Id IS NULL OR t.Id > 350 "
      "NOJOINOPTIMIZE",
      "SELECT d.Id, t.Id FROM d JOIN t ON t.G = d.K WHERE t.Id < 30 OR t.Id > 390 NOJOINOPTIMIZE",
      "SELECT d.Id, t.Id FROM d JOIN t ON t.G = d.K WHERE d.Id > 3000 TOP 5000 NOJOINOPTIMIZE",
  };
  for (const std::string& sql : shapes) {
    SCOPED_TRACE(sql);
    const Strings probed = db.Rows(sql);
    EXPECT_GT(probed.size(), 64u);
    std::string mapped = sql;
    for (size_t at = mapped.find(" t"); at != std::string::npos; at = mapped.find(" t", at + 2))
      if (mapped[at + 2] == ' ' || mapped[at + 2] == '.') mapped[at + 1] = 'u';
    EXPECT_EQ(probed, db.Rows(mapped));
  }
}

// A probe after a probe goes a batch of the level before at a time: the probes of each batch of
// t's records are made in runs under one read lock of e. The rows and their order are those of the
// same join of u and v, copies of t and e without their indexes (joined through maps of their
// views): with keys that repeat, are missing or NULL, bounds on the index's second field, outer
// joins whose rows of NULLs come from no batch, records that outgrow a run (e's records of 300 for
// one tenant alone), memo values, further conditions and a walk that stops part way.
TEST(JoinProbeCacheTest, AProbeAfterAProbeGoesABatchOfTheLevelBeforeAtATime) {
  tvtest::TBoundedDatabase db(tvtest::TBoundedDatabase::NoBound);
  db.Run("CREATE TABLE g (Id INTEGER, K INTEGER, PRIMARY KEY (Id))");
  for (const char* name : {"t", "u"})
    db.Run(std::string("CREATE TABLE ") + name + " (Id INTEGER, G INTEGER, PRIMARY KEY (Id))");
  for (const char* name : {"e", "v"})
    db.Run(std::string("CREATE TABLE ") + name +
           " (Id INTEGER, TId INTEGER, Pad VARCHAR(250), P2 VARCHAR(250), P3 VARCHAR(250), P4 VARCHAR(250), "
           "Notes MEMO, PRIMARY KEY (Id))");
  db.Run("CREATE INDEX ByG ON t (G, Id)");
  db.Run("CREATE INDEX ByT ON e (TId, Id)");
  TQueryStatement begin(db.Db.Database()), commit(db.Db.Database()), g(db.Db.Database()), t(db.Db.Database()),
      e(db.Db.Database());
  begin.Prepare("START TRANSACTION");
  commit.Prepare("COMMIT");
  g.Prepare("INSERT INTO g VALUES (?, ?)");
  t.Prepare("INSERT INTO t VALUES (?, ?)");
  e.Prepare("INSERT INTO e VALUES (?, ?, 'padding of the record', 'b', 'c', 'd', ?)");
  begin.Execute();
  // g's keys 40-44 find no t, every 11th is NULL; t's G keys have five records each, every 23rd is
  // NULL; a t has up to five e (none for every 7th), t 5 has 300, and e holds TIds that are NULL or
  // name no t.
  for (int id = 0; id < 60; ++id) {
    const TParamValue values[] = {TParamValue::Integer(id),
                                  id % 11 == 0 ? TParamValue::Null() : TParamValue::Integer((id * 7) % 45)};
    g.Execute(values);
  }
  for (int id = 0; id < 200; ++id) {
    const TParamValue values[] = {TParamValue::Integer(id),
                                  id % 23 == 0 ? TParamValue::Null() : TParamValue::Integer(id % 40)};
    t.Execute(values);
  }
  int next = 0;
  const auto addE = [&](const TParamValue& tenant) {
    const int id = (next++ * 7919) % 100003;
    const TParamValue values[] = {
        TParamValue::Integer(id), tenant,
        id % 3 == 0 ? TParamValue::Null() : TParamValue::Memo("note " + std::to_string(id))};
    e.Execute(values);
  };
  for (int tenant = 0; tenant < 200; ++tenant) {
    const int count = tenant == 5 ? 300 : tenant % 7 == 0 ? 0 : tenant % 5 + 1;
    for (int n = 0; n < count; ++n) addE(TParamValue::Integer(tenant));
  }
  for (int n = 0; n < 20; ++n) addE(n % 2 == 0 ? TParamValue::Null() : TParamValue::Integer(999));
  commit.Execute();
  db.Run("INSERT INTO u SELECT * FROM t");
  db.Run("INSERT INTO v SELECT * FROM e");
  const std::string shapes[] = {
      "SELECT g.Id, t.Id, e.Id FROM g JOIN t ON t.G = g.K JOIN e ON e.TId = t.Id NOJOINOPTIMIZE",
      "SELECT g.Id, t.Id, e.Id, e.Notes FROM g JOIN t ON t.G = g.K LEFT OUTER JOIN e ON e.TId = t.Id "
      "NOJOINOPTIMIZE",
      "SELECT g.Id, t.Id, e.Id FROM g LEFT OUTER JOIN t ON t.G = g.K LEFT OUTER JOIN e ON e.TId = t.Id "
      "NOJOINOPTIMIZE",
      // Bounds on the second field of e's index (the upper one an e's Id): each probe reads its
      // key's records between them.
      "SELECT g.Id, t.Id, e.Id FROM g JOIN t ON t.G = g.K JOIN e ON e.TId = t.Id WHERE e.Id >= 2000 AND "
      "e.Id <= 79190 NOJOINOPTIMIZE",
      // A batch of t none of whose records meets the ON condition, then t's row of NULLs.
      "SELECT g.Id, t.Id, e.Id FROM g LEFT OUTER JOIN t ON t.G = g.K AND t.Id > 190 LEFT OUTER JOIN e ON "
      "e.TId = t.Id NOJOINOPTIMIZE",
      // A third probe after e's, whose batches are e's walks, not the runs of e's probes.
      "SELECT g.Id, t.Id, e.Id, t2.Id FROM g JOIN t ON t.G = g.K JOIN e ON e.TId = t.Id JOIN t t2 ON t2.G = "
      "e.TId WHERE g.Id < 20 NOJOINOPTIMIZE",
      "SELECT g.Id, t.Id, e.Id FROM g JOIN t ON t.G = g.K JOIN e ON e.TId = t.Id AND e.Id > g.Id * 900 "
      "WHERE t.Id < 150 OR e.Id < 400 NOJOINOPTIMIZE",
      "SELECT g.Id, t.Id, e.Id, e.Pad FROM g JOIN t ON t.G = g.K JOIN e ON e.TId = t.Id TOP 700 "
      "NOJOINOPTIMIZE",
  };
  for (const std::string& sql : shapes) {
    SCOPED_TRACE(sql);
    const Strings probed = db.Rows(sql);
    EXPECT_GT(probed.size(), 64u);
    std::string mapped = sql;
    for (size_t at = 0; at + 2 < mapped.size(); ++at) {
      if (mapped[at] != ' ' || (mapped[at + 2] != ' ' && mapped[at + 2] != '.')) continue;
      if (mapped[at + 1] == 't') mapped[at + 1] = 'u';
      if (mapped[at + 1] == 'e') mapped[at + 1] = 'v';
    }
    EXPECT_EQ(probed, db.Rows(mapped));
  }
}

}  // namespace
}  // namespace deziva
