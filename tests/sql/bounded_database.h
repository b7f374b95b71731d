#pragma once
// A database in a temporary folder whose engine holds canned results, and what a statement's walk
// keeps in memory, up to a bound, for tests that compare a query's rows with room to spare, with
// no room at all and with a bound crossed part way.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "tests/sql/result_rows.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/temp_dir.h"

namespace tvtest {

class TBoundedDatabase {
 public:
  static constexpr int64_t NoBound = int64_t{1} << 40;

  explicit TBoundedDatabase(int64_t bound) : Db(Settings(bound)) {
    Db.Session().SetPrivateDir(Private.Path());
  }

  static deziva::TEngineSettings Settings(int64_t bound) {
    deziva::TEngineSettings settings;
    settings.MaxResultMemorySize = bound;
    return settings;
  }

  void Run(const std::string& sql) {
    deziva::TQueryStatement statement(Db.Database());
    statement.Prepare(sql);
    statement.Execute();
  }

  // The rows of `sql`; executed a second time it gives them again (what the walk kept is made
  // afresh), and once the statement is gone every byte of result memory is back and the private
  // folder holds no table of it.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    {
      deziva::TQueryStatement statement(Db.Database());
      statement.Prepare(sql);
      statement.Execute();
      rows = ResultRows(*statement.Result());
      statement.Execute();
      EXPECT_EQ(ResultRows(*statement.Result()), rows) << sql;
    }
    EXPECT_EQ(Db.Engine().ResultMemoryInUse(), 0) << sql;
    for (const auto& entry : std::filesystem::directory_iterator(Private.Path())) {
      const std::string extension = entry.path().extension().string();
      EXPECT_TRUE(extension != ".dat" && extension != ".idx" && extension != ".blb")
          << sql << ": " << entry.path();
    }
    return rows;
  }

  TTempDir Private;
  TCursorDatabase Db;
};

// The rows of each of `queries` on a TDatabase (a TBoundedDatabase made from a bound) with room to
// spare, checked to be the same rows in the same order with no room and at each bound of `crossed`.
template <typename TDatabase>
std::vector<std::vector<std::string>> RowsAtEveryBound(const std::vector<std::string>& queries,
                                                       std::vector<int64_t> crossed) {
  std::vector<std::vector<std::string>> expected;
  {
    TDatabase roomy(TBoundedDatabase::NoBound);
    for (const std::string& sql : queries) expected.push_back(roomy.Rows(sql));
  }
  crossed.insert(crossed.begin(), 0);
  for (const int64_t bound : crossed) {
    TDatabase tight(bound);
    for (size_t q = 0; q < queries.size(); ++q)
      EXPECT_EQ(tight.Rows(queries[q]), expected[q]) << queries[q] << " at bound " << bound;
  }
  return expected;
}

}  // namespace tvtest
