// Canned results held in memory up to the engine's result-memory bound (MaxResultMemorySize) and
// moved to the private folder's files past it: the same table either way (rows, order, field
// definitions, edits, bookmarks), and a move that fails is a clear error that leaves nothing behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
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
#include "tests/support/fault_files.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using Strings = std::vector<std::string>;

constexpr int RowCount = 3000;
constexpr int64_t NoBound = int64_t{1} << 40;

// What a caller sees of one result.
struct TSeen {
  Strings Rows;
  Strings Fields;
  std::vector<std::vector<uint8_t>> Bookmarks;
  // Each bookmark's record, visited from the last to the first.
  std::vector<std::vector<uint8_t>> RecordsByBookmark;
  Strings Edited;       // the rows after the first one was edited through the result
  int64_t Memory = 0;   // the result memory in use once the result was made
  bool OnDisk = false;  // any of its files holds bytes on disk
};

// A database with table "big" (Id, Name, Grp) of RowCount rows, its engine bound to `bound`.
class TBoundDatabase {
 public:
  explicit TBoundDatabase(int64_t bound) : Db(Settings(bound)) {
    tvtest::TTableSpec spec;
    spec.Fields = {{"Id", ftInteger}, {"Name", ftString, 20}, {"Grp", ftInteger}};
    Db.CreateTable("big", spec);
    Db.Session().SetPrivateDir(Private.Path());
    TQueryStatement begin(Db.Database()), commit(Db.Database()), insert(Db.Database());
    begin.Prepare("START TRANSACTION");
    commit.Prepare("COMMIT");
    insert.Prepare("INSERT INTO big VALUES (?, ?, ?)");
    begin.Execute();
    for (int id = 1; id <= RowCount; ++id) {
      const TParamValue values[] = {TParamValue::Integer(id),
                                    TParamValue::String("n" + std::to_string((id * 7919) % 1009)),
                                    TParamValue::Integer(id % 97)};
      insert.Execute(values);
    }
    commit.Execute();
  }

  static TEngineSettings Settings(int64_t bound) {
    TEngineSettings settings;
    settings.MaxResultMemorySize = bound;
    return settings;
  }

  // Table files of the private folder (its lock file aside), and whether any holds bytes.
  std::vector<std::filesystem::directory_entry> TableFiles() const {
    std::vector<std::filesystem::directory_entry> files;
    for (const auto& entry : std::filesystem::directory_iterator(Private.Path())) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".dat" || extension == ".idx" || extension == ".blb") files.push_back(entry);
    }
    return files;
  }
  size_t PrivateFiles() const { return TableFiles().size(); }
  bool PrivateBytes() const {
    for (const auto& entry : TableFiles())
      if (entry.file_size() > 0) return true;
    return false;
  }

  TSeen Run(const std::string& sql) {
    TSeen seen;
    TQueryStatement statement(Db.Database());
    statement.Prepare(sql);
    statement.Execute();
    seen.Memory = Db.Engine().ResultMemoryInUse();
    seen.OnDisk = PrivateBytes();
    TQueryResult& result = *statement.Result();
    seen.Rows = tvtest::ResultRows(result);
    TDataCursor& cursor = result.Cursor();
    for (uint16_t i = 1; i <= cursor.FieldCount(); ++i) {
      const TFieldDesc& field = cursor.FieldDef(i);
      seen.Fields.push_back(field.Name + ":" + std::to_string(field.FieldType) + ":" +
                            std::to_string(field.Size) + ":" + field.OriginName + ":" +
                            std::to_string(field.Hidden));
    }
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      std::vector<uint8_t> bookmark(cursor.BookmarkSize());
      cursor.GetBookmark(bookmark);
      seen.Bookmarks.push_back(bookmark);
    }
    for (size_t i = seen.Bookmarks.size(); i-- > 0;) {
      EXPECT_TRUE(cursor.SetToBookmark(seen.Bookmarks[i], false)) << i;
      EXPECT_EQ(cursor.GetCurrentRecord(record, false), 0) << i;
      seen.RecordsByBookmark.push_back(record);
    }
    // A canned result is edited as its own table.
    EXPECT_TRUE(result.First());
    result.Edit();
    result.SetValue(0, TParamValue::String("edited"));
    result.Post();
    seen.Edited = tvtest::ResultRows(result);
    return seen;
  }

  tvtest::TTempDir Private;
  tvtest::TCursorDatabase Db;
};

void ExpectSame(const TSeen& a, const TSeen& b, const std::string& what) {
  EXPECT_EQ(a.Rows, b.Rows) << what;
  EXPECT_EQ(a.Fields, b.Fields) << what;
  EXPECT_EQ(a.Bookmarks, b.Bookmarks) << what;
  EXPECT_EQ(a.RecordsByBookmark, b.RecordsByBookmark) << what;
  EXPECT_EQ(a.Edited, b.Edited) << what;
}

TEST(ResultMemoryTest, AResultJustUnderOrJustOverTheBoundIsTheSameTable) {
  const char* const queries[] = {
      "SELECT Name, Id, Grp * 2 AS Twice FROM big ORDER BY Name, Id",
      "SELECT Name, COUNT(*) AS Rows, AVG(Id) AS Mean FROM big GROUP BY Name",
      "SELECT DISTINCT Name, Grp FROM big",
  };
  for (const char* sql : queries) {
    TSeen unbound;
    {
      TBoundDatabase db(NoBound);
      unbound = db.Run(sql);
    }
    ASSERT_GT(unbound.Memory, 0) << sql;
    EXPECT_FALSE(unbound.OnDisk) << sql;
    ASSERT_GE(unbound.Rows.size(), 97u) << sql;
    const struct {
      int64_t Bound;
      bool Spills;
    } bounds[] = {{unbound.Memory, false}, {unbound.Memory - 1, true}, {0, true}};
    for (const auto& b : bounds) {
      const std::string what = std::string(sql) + ", bound " + std::to_string(b.Bound);
      TBoundDatabase db(b.Bound);
      const TSeen seen = db.Run(sql);
      EXPECT_EQ(seen.OnDisk, b.Spills) << what;
      EXPECT_LE(seen.Memory, b.Bound) << what;
      if (!b.Spills) {
        EXPECT_EQ(seen.Memory, unbound.Memory) << what;
      }
      ExpectSame(seen, unbound, what);
      // The statement gone, its result leaves neither files nor memory.
      EXPECT_EQ(db.PrivateFiles(), 0u) << what;
      EXPECT_EQ(db.Db.Engine().ResultMemoryInUse(), 0) << what;
    }
  }
}

TEST(ResultMemoryTest, GroupRowsPastTheBoundFoldInTheResultAndGiveTheSameTable) {
  // Group rows are held in memory while the bound has room: a bound that runs out part of the way
  // through the rows (400 KiB holds about half of the 3,000 groups of "GROUP BY Id"), or at once,
  // gives the same table; ties of the ORDER BY keep the order the groups came in.
  const char* const queries[] = {
      "SELECT MIN(Name) AS Least, Id, Grp, COUNT(*) AS Rows, SUM(Grp) AS Total FROM big GROUP BY Id, Grp",
      "SELECT MAX(Name) AS Most, Grp, SUM(Id) AS Total FROM big GROUP BY Grp ORDER BY Most",
      "SELECT MIN(Name) AS Least, Id, SUM(Grp) AS Total, AVG(Id) AS Mean FROM big GROUP BY Id "
      "HAVING SUM(Grp) > 50 ORDER BY Total DESC",
  };
  for (const char* sql : queries) {
    TSeen unbound;
    {
      TBoundDatabase db(NoBound);
      unbound = db.Run(sql);
    }
    ASSERT_GE(unbound.Rows.size(), 97u) << sql;
    for (const int64_t bound : {int64_t{400} << 10, int64_t{0}}) {
      const std::string what = std::string(sql) + ", bound " + std::to_string(bound);
      TBoundDatabase db(bound);
      const TSeen seen = db.Run(sql);
      EXPECT_LE(seen.Memory, bound) << what;
      ExpectSame(seen, unbound, what);
      EXPECT_EQ(db.PrivateFiles(), 0u) << what;
      EXPECT_EQ(db.Db.Engine().ResultMemoryInUse(), 0) << what;
    }
  }
}

TEST(ResultMemoryTest, AResultTableIsNeverSynced) {
  TBoundDatabase db(0);
  const std::string sql = "SELECT Name, Id FROM big ORDER BY Name, Id";
  // The first result opens the private folder as a database (its lock file is made then).
  const TSeen first = db.Run(sql);
  tvtest::TFaultFiles faults;
  const TSeen seen = db.Run(sql);
  EXPECT_TRUE(seen.OnDisk);
  EXPECT_EQ(seen.Rows, first.Rows);
  EXPECT_EQ(seen.Rows.size(), size_t(RowCount));
  EXPECT_GT(faults.Calls(tvtest::TFileCall::Write), 0);
  EXPECT_EQ(faults.Calls(tvtest::TFileCall::Sync), 0);
}

TEST(ResultMemoryTest, AMoveToDiskThatFailsIsAClearErrorAndLeavesNothingBehind) {
  const std::string sql = "SELECT Name, Id FROM big ORDER BY Name, Id";
  int64_t needed = 0;
  Strings expected;
  {
    TBoundDatabase db(NoBound);
    const TSeen seen = db.Run(sql);
    needed = seen.Memory;
    expected = seen.Rows;
  }
  const struct {
    const char* What;
    tvtest::TFileCall Kind;
  } faults[] = {{"create", tvtest::TFileCall::Create}, {"write", tvtest::TFileCall::Write}};
  for (const auto& fault : faults) {
    TBoundDatabase db(needed - 1);
    tvtest::TFaultFiles files;
    {
      TQueryStatement statement(db.Db.Database());
      statement.Prepare(sql);
      files.ResetCounts();
      files.FailCall(fault.Kind, 1, true, ENOSPC);
      std::string text;
      EXPECT_EQ(tvtest::ErrorOf([&] { statement.Execute(); }, &text), DEZIVA_WRITEERR) << fault.What;
      EXPECT_NE(text.find("query ("), std::string::npos) << fault.What << ": " << text;
      EXPECT_GT(files.Failed(), 0) << fault.What;
      // Only the claims of the result's name are on disk, empty.
      EXPECT_FALSE(db.PrivateBytes()) << fault.What;
      files.ClearFault();
      // The next execution moves to the disk as it should.
      ASSERT_TRUE(statement.Execute()) << fault.What;
      EXPECT_EQ(tvtest::ResultRows(*statement.Result()), expected) << fault.What;
      EXPECT_TRUE(db.PrivateBytes()) << fault.What;
    }
    EXPECT_EQ(db.PrivateFiles(), 0u) << fault.What;
    EXPECT_EQ(db.Db.Engine().ResultMemoryInUse(), 0) << fault.What;
  }
}

}  // namespace
}  // namespace deziva
