// A database closed while cursors and statements are still open on it: it closes them first, and
// their owners are left holding closed objects they can still use safely and free.

#include <gtest/gtest.h>

#include <memory>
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

class ClosedDatabaseTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    // Canned results live in the private folder: a database of their own beside the closed one.
    Db.Session().SetPrivateDir(Db.Path());
    Other = &Db.Session().OpenDirectory("Other", Folder.Path(), false, false, false);
    tvtest::TTableSpec spec;
    spec.Fields = {{"Id", ftInteger}, {"Notes", ftBlob, 0, fstMemo}};
    spec.Secondary = {{"ById", {"Id"}, true}};
    tvtest::CreateTableIn(*Other, "t", spec);
    TQueryStatement insert(*Other);
    insert.Prepare("INSERT INTO t (Id, Notes) VALUES (?, 'note')");
    for (int32_t id : {1, 2}) {
      const TParamValue value[] = {TParamValue::Integer(id)};
      insert.Execute(value);
    }
  }

  std::unique_ptr<TQueryStatement> Selected(bool live) {
    auto statement = std::make_unique<TQueryStatement>(*Other);
    statement->RequestLive = live;
    statement->Prepare("SELECT Id, Notes FROM t WHERE Id > 0 ORDER BY Id DESC");
    statement->Execute();
    return statement;
  }

  tvtest::TTempDir Folder;
  TDataDirectory* Other = nullptr;
};

TEST_F(ClosedDatabaseTest, ItsCursorsAndStatementsAreClosedAndStaySafeToUseAndFree) {
  std::unique_ptr<TDataCursor> cursor = Db.OpenCursor("t", false, Other);
  // An active filter: state that points into the table.
  cursor->ActivateFilter(cursor->AddExpressionFilter("Id = 2"));
  ASSERT_EQ(cursor->GetRecordCount(), 1);
  std::unique_ptr<TQueryStatement> canned = Selected(false);
  std::unique_ptr<TQueryStatement> live = Selected(true);
  ASSERT_EQ(tvtest::ResultRows(*canned->Result()).size(), 2u);
  TQueryStatement& owned = TQueryStatement::Create(*Other);
  owned.Prepare("SELECT * FROM t");
  owned.Execute();
  EXPECT_GE(Other->CursorCount(), 3);

  Db.Session().CloseDirectory(Other);

  EXPECT_TRUE(cursor->DatabaseClosed());
  EXPECT_FALSE(cursor->Active);
  EXPECT_EQ(ErrorOf([&] { cursor->Open(); }), DEZIVA_OSENOENT);
  cursor->Close();
  for (TQueryStatement* statement : {canned.get(), live.get()}) {
    EXPECT_TRUE(statement->DatabaseClosed());
    EXPECT_EQ(statement->Result(), nullptr);
    EXPECT_EQ(statement->ResultCursor(), nullptr);
    EXPECT_EQ(ErrorOf([&] { statement->Execute(); }), DEZIVA_SQLEXEC);
    EXPECT_EQ(ErrorOf([&] { statement->Prepare("SELECT * FROM t"); }), DEZIVA_SQLEXEC);
  }

  // Nothing holds the table any more: it opens exclusively in the database opened again.
  TDataDirectory& again = Db.Session().OpenDirectory("Other", Folder.Path(), false, false, false);
  std::unique_ptr<TDataCursor> exclusive = Db.OpenCursor("t", true, &again);
  EXPECT_EQ(exclusive->GetRecordCount(), 2);
  exclusive.reset();
  // Freed after their database (the sanitizer build checks that nothing freed is touched).
  cursor.reset();
  canned.reset();
  live.reset();
}

}  // namespace
}  // namespace deziva
