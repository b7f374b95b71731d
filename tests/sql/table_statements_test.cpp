// The table, index and maintenance statements end to end on real tables: the descriptors that
// CREATE TABLE, CREATE INDEX and ALTER TABLE build, IF [NOT] EXISTS, the rows affected, the
// callbacks handed to the table operations, the errors and the plan text.

#include "engine/sql/table_statements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/text_params.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/strings.h"
#include "engine/storage/table.h"
#include "tests/sql/result_rows.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::ErrorOf;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Fixture for running SQL statements against real tables in a temporary database. The helpers
// prepare and execute one statement each, then read the outcome back through a new cursor or a
// SELECT, so a test compares what was stored rather than what the statement claims. Helper cursors
// close on return, which matters because an open cursor makes statements such as ALTER TABLE or
// DROP TABLE fail.
class TableStatementsTest : public tvtest::TCursorTest {
 protected:
  tvtest::TTempDir Private;

  void SetUp() override { Db.Session().SetPrivateDir(Private.Path()); }

  // Prepares and executes `sql` without parameters and hands back the statement, so the caller can
  // read its result, row count or plan text. Dropping the return value destroys the statement at
  // the end of that line. Plan text is produced only when `plan` is true.
  std::unique_ptr<TQueryStatement> Run(const std::string& sql, bool plan = false) {
    auto statement = std::make_unique<TQueryStatement>(Db.Database());
    statement->Prepare(sql);
    statement->Execute({}, plan);
    return statement;
  }

  // The temporary statement lives until the count has been copied out, so nothing stays open for
  // the caller.
  int32_t RowsOf(const std::string& sql) { return Run(sql)->RowsAffected(); }

  // The error code of the statement, with its text in `text`.
  uint16_t Fails(const std::string& sql, std::string* text = nullptr) {
    // A statement that succeeds gives 0, so tests also use this helper to assert that nothing
    // failed while keeping the error text for the message.
    return ErrorOf([&] { Run(sql); }, text);
  }

  // Every row of a SELECT as "v1|v2|...", NULL as "NULL".
  Strings Select(const std::string& sql) { return tvtest::ResultRows(*Run(sql)->Result()); }

  // The table's fields as "name:type[:size]" in field order.
  Strings Fields(const std::string& table) {
    auto cursor = Db.OpenCursor(table);
    Strings fields;
    // Field numbers start at 1, unlike the vector built here: field 3 ends up at Fields(...)[2].
    for (int32_t i = 1; i <= cursor->FieldCount(); ++i) {
      const TFieldDesc& f = cursor->FieldDefByNumber(i);
      // A size of zero is left out, so an INTEGER column gives "a:<type>" while VARCHAR(10) gives
      // "b:<type>:10".
      fields.push_back(f.Name + ":" + std::to_string(f.FieldType) +
                       (f.Size ? ":" + std::to_string(f.Size) : ""));
    }
    return fields;
  }

  // The table's indexes as "name(field numbers)" with U for unique, primary first.
  Strings Indexes(const std::string& table) {
    auto cursor = Db.OpenCursor(table);
    Strings indexes;
    // Slot 0 is the primary index and the secondary ones follow it, hence the `<=`: with one
    // secondary index, slots 0 and 1 are read.
    for (int slot = 0; slot <= cursor->SecondaryIndexCount(); ++slot) {
      const TIndexDescriptor& desc = cursor->Table()->GetIndexDesc(slot);
      std::string text = desc.GetName() + "(";
      for (int i = 0; i < desc.GetFieldCount(); ++i) {
        // Positions within the key count from 0, but the stored field numbers count from 1.
        // RecordIDKeyField is a marker instead of a column number, so it is printed as a word.
        const uint16_t n = desc.GetFieldNumber(i);
        text += (i ? "," : "") + (n == RecordIDKeyField ? std::string("RecordID") : std::to_string(n));
      }
      // Only uniqueness is shown. A descending key looks like an ascending one, so an index on (c
      // DESC) over field 3 prints as "ByC(3)".
      indexes.push_back(text + ")" + (desc.GetUnique() ? "U" : ""));
    }
    return indexes;
  }

  // `extension` includes its dot. Directory order is unspecified, so callers may test whether the
  // list is empty but should not rely on the order of its names.
  std::vector<std::string> FilesWithExtension(const std::string& extension) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Db.Path()))
      if (entry.path().extension() == extension) names.push_back(entry.path().filename().string());
    return names;
  }

  // Seven people with unique Ids, but York (2 and 4) and Leeds (1 and 6) each occur twice. The
  // duplicate and data loss tests depend on exactly that, and on no town being convertible to a
  // number; changing the rows changes their expected counts.
  void CreatePeople() {
    Run("CREATE TABLE People (Id INTEGER, Name VARCHAR(20), Town VARCHAR(20), PRIMARY KEY (Id))");
    const char* rows[][3] = {{"1", "Ann", "Leeds"}, {"2", "Bob", "York"}, {"3", "Cy", "Hull"},
                             {"4", "Di", "York"},   {"5", "Ed", "Bath"},  {"6", "Flo", "Leeds"},
                             {"7", "Gus", "Ely"}};
    // Id goes in bare because it is an integer; the two names are quoted, so they must not contain
    // a quote themselves.
    for (const auto& row : rows)
      Run(std::string("INSERT INTO People VALUES (") + row[0] + ", '" + row[1] + "', '" + row[2] + "')");
  }
};

// Each case creates the same table name, compares the stored columns and indexes, and drops it
// again. Key columns are listed in key order, not column order: PRIMARY KEY (b, a) on columns a, b
// gives "(2,1)". Without a primary key of its own, the table gets a unique one on RecordID.
TEST_F(TableStatementsTest, CreateTableBuildsTheColumnsAndKeysAsWritten) {
  // The members Fields and Indexes hold the expected lists; the fixture's helpers of the same
  // names, called with a table name below, produce the actual ones.
  struct TCase {
    const char* Sql;
    Strings Fields;
    Strings Indexes;
  } cases[] = {
      {"CREATE TABLE t (a INTEGER, b CHAR(10))",
       {"a:" + std::to_string(ftInteger), "b:" + std::to_string(ftString) + ":10"},
       {"(RecordID)U"}},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (RecordID))",
       {"a:" + std::to_string(ftInteger)},
       {"(RecordID)U"}},
      {"CREATE TABLE t (a INTEGER, b VARCHAR(5), PRIMARY KEY (b, a))",
       {"a:" + std::to_string(ftInteger), "b:" + std::to_string(ftString) + ":5"},
       {"(2,1)U"}},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER)",
       {"a:" + std::to_string(ftInteger), "b:" + std::to_string(ftInteger)},
       {"(1)U"}},
      // A UNIQUE column is a secondary index named after it, whatever order the keys come in.
      {"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER, PRIMARY KEY (b))",
       {"a:" + std::to_string(ftInteger), "b:" + std::to_string(ftInteger)},
       {"(2)U", "a(1)U"}},
      {"CREATE TABLE t (a INTEGER UNIQUE)", {"a:" + std::to_string(ftInteger)}, {"(RecordID)U", "a(1)U"}},
  };
  for (const TCase& c : cases) {
    Run(c.Sql);
    EXPECT_EQ(Fields("t"), c.Fields) << c.Sql;
    EXPECT_EQ(Indexes("t"), c.Indexes) << c.Sql;
    // Frees the name for the next case, which would otherwise fail because the table exists.
    Run("DROP TABLE t");
  }
}

TEST_F(TableStatementsTest, CreateTableKeepsTheTableOptions) {
  Run("CREATE TABLE t (a INTEGER, m MEMO, TEXT INDEX (m) STOP WORDS 'the and' SPACE CHARS ' ;' "
      "DESCRIPTION 'Our table' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 "
      "USER MAJOR VERSION 3 USER MINOR VERSION 7 LAST AUTOINC 41)");
  // The options are read from a newly opened cursor, so they must have been stored with the table
  // and not merely parsed.
  auto cursor = Db.OpenCursor("t");
  EXPECT_EQ(cursor->GetTableDescription(), "Our table");
  EXPECT_EQ(cursor->GetIndexPageSize(), 8192);
  EXPECT_EQ(cursor->GetBlobBlockSize(), 1024);
  EXPECT_EQ(cursor->GetUserMajorVersion(), 3);
  EXPECT_EQ(cursor->GetUserMinorVersion(), 7);
  EXPECT_EQ(cursor->GetLastAutoIncValue(), 41);
  // Called for its effect, as the return value is dropped; the words themselves are read from
  // TextIndexParams below.
  cursor->GetStopWords();
  const TIndexDescriptor& text = cursor->Table()->GetIndexDesc(FullTextIndexSlot);
  EXPECT_EQ(text.GetName(), FullTextIndexName);
  ASSERT_EQ(text.GetFieldCount(), 1);
  EXPECT_EQ(text.GetFieldNumber(0), 2);
  // The words were written as 'the and' but come back as "and", "the", so the comparison does not
  // follow the written order.
  EXPECT_EQ(cursor->TextIndexParams().StopWords, (Strings{"and", "the"}));
  // INCLUDE CHARS was not written: the engine's own set stays.
  EXPECT_EQ(cursor->TextIndexParams().IncludeChars, DefaultTextIndexParams().IncludeChars);
  EXPECT_NE(cursor->TextIndexParams().SpaceChars, DefaultTextIndexParams().SpaceChars);
}

// Uses three sessions, because the one that creates the table already knows the password and could
// not show whether one is needed.
TEST_F(TableStatementsTest, AnEncryptedTableNeedsItsPasswordAndThePlanNeverShowsIt) {
  auto create = Run("CREATE TABLE secret (a INTEGER, ENCRYPTED WITH 'Sesame42')", true);
  EXPECT_EQ(create->PlanText().find("Sesame42"), std::string::npos);
  EXPECT_NE(create->PlanText().find("ENCRYPTED WITH '********'"), std::string::npos);
  // The creating session knows the password; another one needs it given.
  EXPECT_TRUE(Db.OpenCursor("secret")->GetTableEncrypted());
  auto session = Db.NewSession();
  TDataDirectory& other = Db.OpenDatabase(*session);
  // Any error is accepted here; the test fixes only that the table cannot be opened, not the code
  // it fails with.
  EXPECT_NE(ErrorOf([&] { Db.OpenCursor("secret", false, &other); }), 0) << "opened without its password";
  session->AddPassword("Sesame42");
  EXPECT_TRUE(Db.OpenCursor("secret", false, &other)->GetTableEncrypted());

  // A restructure keeps the encryption unless ENCRYPTED WITH says otherwise; '' decrypts.
  Run("INSERT INTO secret VALUES (5)");
  Run("ALTER TABLE secret ADD b VARCHAR(5)");
  EXPECT_TRUE(Db.OpenCursor("secret")->GetTableEncrypted());
  auto decrypt = Run("ALTER TABLE secret ENCRYPTED WITH ''", true);
  // The empty password is masked with the same eight asterisks as a real one, so the plan reveals
  // neither its length nor that the table is being decrypted.
  EXPECT_NE(decrypt->PlanText().find("ENCRYPTED WITH '********'"), std::string::npos);
  // A third session that was never given a password: opening the table through it shows that the
  // data is really decrypted, and not just readable to a session that knows the password.
  auto third = Db.NewSession();
  TDataDirectory& plain = Db.OpenDatabase(*third);
  EXPECT_FALSE(Db.OpenCursor("secret", false, &plain)->GetTableEncrypted());
  // The row written before column b existed survives both restructures, with NULL in the new
  // column.
  EXPECT_EQ(Select("SELECT a, b FROM secret"), Strings{"5|NULL"});
}

// Works on statement text alone. The keywords match in any letter case and across any white space,
// including a line break, and the literal keeps its own kind of quote. In 'a''b'' c' the doubled
// quotes belong to the literal, so masking runs to the quote after c and NOBACKUP stays. An
// unclosed literal is masked to the end of the text without gaining a closing quote, and the
// keywords inside a string literal do not count.
TEST_F(TableStatementsTest, PasswordLiteralsAreMaskedOnlyAfterEncryptedWith) {
  struct TCase {
    const char* Text;
    const char* Masked;
  } cases[] = {
      {"CREATE TABLE t (a INTEGER, ENCRYPTED WITH 'x')",
       "CREATE TABLE t (a INTEGER, ENCRYPTED WITH '********')"},
      {"ALTER TABLE t encrypted  with\n\"it''s\" DESCRIPTION 'd'",
       "ALTER TABLE t encrypted  with\n\"********\" DESCRIPTION 'd'"},
      {"ALTER TABLE t ENCRYPTED WITH 'a''b'' c' NOBACKUP",
       "ALTER TABLE t ENCRYPTED WITH '********' NOBACKUP"},
      {"INSERT INTO t VALUES ('ENCRYPTED WITH', 'kept')", "INSERT INTO t VALUES ('ENCRYPTED WITH', 'kept')"},
      {"CREATE TABLE t (a INTEGER, DESCRIPTION 'ENCRYPTED WITH')",
       "CREATE TABLE t (a INTEGER, DESCRIPTION 'ENCRYPTED WITH')"},
      {"ALTER TABLE t ENCRYPTED WITH 'unclosed", "ALTER TABLE t ENCRYPTED WITH '********"},
      {"SELECT * FROM t", "SELECT * FROM t"},
  };
  for (const TCase& c : cases) EXPECT_EQ(MaskStatementPasswords(c.Text), c.Masked) << c.Text;
}

// A folder named before the table is another database, whichever separator it is written with:
// every statement kind works on the table there, and this database's table of the same name is
// left alone.
TEST_F(TableStatementsTest, ATableOfAnotherFolderIsThatFoldersTable) {
  tvtest::TTempDir other;
  // The path has to be a quoted identifier, since it contains separators and possibly other
  // characters that a bare name cannot hold.
  const std::string there = "\"" + other.Path() + "/t\"";
  std::string folder = other.Path();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  const std::string back = "\"" + folder + "\\t\"";
  // A decoy with the same name in this database. It has only one column, so a statement that
  // resolved to it by mistake would not fit the two-column values used below.
  Run("CREATE TABLE t (a INTEGER)");
  Run("CREATE TABLE " + there + " (a INTEGER, b CHAR(4), PRIMARY KEY (a))");
  EXPECT_TRUE(fs::exists(other.Path() + "/t.dat"));
  EXPECT_EQ(RowsOf("INSERT INTO " + back + " VALUES (1, 'x')"), 1);
  EXPECT_EQ(RowsOf("INSERT INTO " + there + " VALUES (2, 'y')"), 1);
  // Rows (1, x) and (2, y) exist at this point. The update turns the second into (2, z) and the
  // delete then removes the first, which leaves the single row 2|z for the SELECT INTO to copy.
  EXPECT_EQ(RowsOf("UPDATE " + back + " SET b = 'z' WHERE a = 2"), 1);
  EXPECT_EQ(RowsOf("DELETE FROM " + there + " WHERE a = 1"), 1);
  Run("SELECT a, b INTO \"" + other.Path() + "/kept\" FROM " + there);
  EXPECT_EQ(Select("SELECT * FROM \"" + other.Path() + "/kept\""), Strings{"2|z"});
  EXPECT_EQ(RowsOf("EMPTY TABLE " + back), 1);
  Run("DROP TABLE " + there);
  EXPECT_FALSE(fs::exists(other.Path() + "/t.dat"));
  EXPECT_TRUE(fs::exists(Db.Path() + "/t.dat"));
}

// Runs statements that must all fail against one table t and checks the code and part of the
// message for each. Names such as u can recur because no failing statement may leave a table
// behind.
TEST_F(TableStatementsTest, DefinitionErrorsNameTheirCause) {
  Run("CREATE TABLE t (a INTEGER, c INTEGER, PRIMARY KEY (a))");
  struct TCase {
    const char* Sql;
    uint16_t Code;
    const char* Fragment;
  } cases[] = {
      {"CREATE TABLE u (a INTEGER, PRIMARY KEY (x))", DEZIVA_SQLPARSE,
       "Expected column name but instead found x in CREATE TABLE SQL statement"},
      {"CREATE TABLE u (a INTEGER PRIMARY KEY, b INTEGER, PRIMARY KEY (b))", DEZIVA_SQLPARSE,
       "Duplicate primary key not allowed"},
      {"CREATE TABLE t (a INTEGER)", DEZIVA_TABLEEXISTS, ""},
      {"CREATE INDEX ByX ON t (x)", DEZIVA_SQLPARSE, "Expected column name but instead found x"},
      {"CREATE INDEX ByA ON nosuch (a)", DEZIVA_OSENOENT, ""},
      {"ALTER TABLE t ADD a INTEGER", DEZIVA_SQLPARSE, "Duplicate a column not allowed"},
      {"ALTER TABLE t REDEFINE x INTEGER", DEZIVA_SQLPARSE, "Expected column name but instead found x"},
      {"ALTER TABLE t DROP x", DEZIVA_SQLPARSE, "Expected column name but instead found x"},
      {"ALTER TABLE t ADD PRIMARY KEY (c)", DEZIVA_SQLPARSE,
       "Cannot REDEFINE an existing primary index using the ADD keyword"},
      {"ALTER TABLE nosuch DESCRIPTION 'd'", DEZIVA_OSENOENT, ""},
      {"DROP INDEX t.nosuch", DEZIVA_INVALIDINDEXNAME, ""},
      // No index name: the primary key is not taken for it.
      {"DROP INDEX t", DEZIVA_INVALIDINDEXNAME, ""},
      {"DROP TABLE nosuch", DEZIVA_OSENOENT, ""},
      {"EXPORT TABLE t TO \"out.txt\" COLUMNS (a, nosuch)", DEZIVA_OUTOFRANGE, ""},
      // A folder names another database, where there is no t; a new name stays in the table's own.
      {"DROP TABLE other\\t", DEZIVA_OSENOENT, "'t'"},
      {"RENAME TABLE t TO other/u", DEZIVA_OSEACCES, "other/u"},
  };
  for (const TCase& c : cases) {
    std::string text;
    EXPECT_EQ(Fails(c.Sql, &text), c.Code) << c.Sql << ": " << text;
    // An empty fragment is found at position 0 in any string, so the cases with "" check the error
    // code alone.
    EXPECT_NE(text.find(c.Fragment), std::string::npos) << c.Sql << ": " << text;
  }
  // After all the failures t still has its original columns and key, so none of the refused
  // statements was partly applied.
  EXPECT_EQ(Fields("t"), (Strings{"a:" + std::to_string(ftInteger), "c:" + std::to_string(ftInteger)}));
  EXPECT_EQ(Indexes("t"), Strings{"(1)U"});
  // The same unnamed DROP INDEX that failed in the table above is accepted with IF EXISTS, but it
  // must not fall back to dropping the primary key.
  EXPECT_EQ(Fails("DROP INDEX IF EXISTS t"), 0);
  EXPECT_EQ(Indexes("t"), Strings{"(1)U"});
}

TEST_F(TableStatementsTest, TooManyColumnsIndexesOrKeyFieldsAreRefusedBeforeAnythingIsCreated) {
  // Builds a column list of the given length: columns(3) yields "c1 SMALLINT, c2 SMALLINT, c3
  // SMALLINT".
  const auto columns = [](int count) {
    std::string list;
    for (int i = 1; i <= count; ++i) list += (i > 1 ? ", c" : "c") + std::to_string(i) + " SMALLINT";
    return list;
  };
  std::string keys;
  // Names 129 key columns. The table in that case has 130 columns, so every name is valid and the
  // number of key fields is the only thing left to refuse.
  for (int i = 1; i <= 129; ++i) keys += (i > 1 ? ", c" : "c") + std::to_string(i);
  struct TCase {
    std::string Sql;
    uint16_t Code;
  } cases[] = {
      {"CREATE TABLE wide (" + columns(1024) + ")", DEZIVA_FLDLIMIT},
      {"CREATE TABLE wide (" + columns(130) + ", PRIMARY KEY (" + keys + "))", DEZIVA_INDEXLIMIT},
  };
  for (const TCase& c : cases) {
    std::string text;
    EXPECT_EQ(Fails(c.Sql, &text), c.Code) << text;
    // The limit has to be checked before the file is made; a leftover wide.dat would also make the
    // later CREATE TABLE wide fail.
    EXPECT_FALSE(fs::exists(fs::path(Db.Path()) / "wide.dat"));
  }
  Run("CREATE TABLE wide (" + columns(3) + ")");
  // Thirty secondary indexes are accepted, even though they all cover the same column.
  for (int i = 1; i <= 30; ++i) Run("CREATE INDEX i" + std::to_string(i) + " ON wide (c1)");
  EXPECT_EQ(Fails("CREATE INDEX i31 ON wide (c2)"), DEZIVA_INDEXLIMIT);
  // A UNIQUE column needs a secondary index of its own, so adding one runs into the same limit as
  // CREATE INDEX.
  EXPECT_EQ(Fails("ALTER TABLE wide ADD c4 SMALLINT UNIQUE"), DEZIVA_INDEXLIMIT);
  // The 30 secondary indexes plus the primary make 31; neither refused statement added one.
  EXPECT_EQ(Indexes("wide").size(), 31u);
}

TEST_F(TableStatementsTest, IfExistsAndIfNotExistsDoNothingWhenTheyApply) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
  Run("INSERT INTO t VALUES (1, 'x')");
  const char* statements[] = {
      "CREATE TABLE IF NOT EXISTS t (z INTEGER)",
      "DROP TABLE IF EXISTS nosuch",
      "EMPTY TABLE IF EXISTS nosuch",
      "ALTER TABLE IF EXISTS nosuch DESCRIPTION 'd'",
      "OPTIMIZE TABLE IF EXISTS nosuch",
      "VERIFY TABLE IF EXISTS nosuch",
      "REPAIR TABLE IF EXISTS nosuch",
      "UPGRADE TABLE IF EXISTS nosuch",
      "RENAME TABLE IF EXISTS nosuch TO other",
      "EXPORT TABLE IF EXISTS nosuch TO \"x.txt\"",
      "IMPORT TABLE IF EXISTS nosuch FROM \"x.txt\"",
      "DROP INDEX IF EXISTS t.nosuch",
      // The table's primary index is RecordID: there is no primary key of its own to drop.
      "DROP INDEX IF EXISTS t.PRIMARY",
      "ALTER TABLE t ADD IF NOT EXISTS b INTEGER",
      "ALTER TABLE t DROP IF EXISTS nosuch",
      "ALTER TABLE t REDEFINE IF EXISTS nosuch INTEGER",
  };
  // Every statement has to succeed without any effect; the checks after the loop compare the table
  // and the folder with their state before it.
  for (const char* sql : statements) {
    std::string text;
    EXPECT_EQ(Fails(sql, &text), 0) << sql << ": " << text;
  }
  // Column b is still VARCHAR(10): ADD IF NOT EXISTS b INTEGER goes by the name only and does not
  // convert the existing column.
  EXPECT_EQ(Fields("t"),
            (Strings{"a:" + std::to_string(ftInteger), "b:" + std::to_string(ftString) + ":10"}));
  EXPECT_EQ(Indexes("t"), Strings{"(RecordID)U"});
  EXPECT_EQ(Select("SELECT a, b FROM t"), Strings{"1|x"});
  EXPECT_FALSE(fs::exists(fs::path(Db.Path()) / "other.dat"));
  EXPECT_FALSE(fs::exists(fs::path(Db.Path()) / "x.txt"));

  // CREATE INDEX IF NOT EXISTS: the second run finds the index and does nothing.
  Run("CREATE INDEX IF NOT EXISTS ByB ON t (b)");
  // The name alone decides. This asks for an index on column a, yet ByB stays on column b, field
  // 2.
  Run("CREATE INDEX IF NOT EXISTS ByB ON t (a)");
  EXPECT_EQ(Indexes("t"), (Strings{"(RecordID)U", "ByB(2)"}));
  EXPECT_EQ(Fails("CREATE INDEX ByB ON t (a)"), DEZIVA_INDEXEXISTS);
}

TEST_F(TableStatementsTest, AlterTableAddsMovesRedefinesAndDropsColumnsKeepingTheValues) {
  Run("CREATE TABLE t (a INTEGER, c VARCHAR(10))");
  Run("INSERT INTO t VALUES (1, 'one')");
  Run("INSERT INTO t VALUES (2, 'two')");
  // Positions count from 1, so b becomes the first column and the others move up by one.
  Run("ALTER TABLE t ADD b INTEGER AT 1");
  EXPECT_EQ(Fields("t"), (Strings{"b:" + std::to_string(ftInteger), "a:" + std::to_string(ftInteger),
                                  "c:" + std::to_string(ftString) + ":10"}));
  EXPECT_EQ(Select("SELECT b, a, c FROM t"), (Strings{"NULL|1|one", "NULL|2|two"}));

  // The actions combine into one restructure. From b, a, c, column c becomes Title in first place
  // (Title, b, a), b goes (Title, a) and d is appended (Title, a, d).
  Run("ALTER TABLE t REDEFINE c Title VARCHAR(30) AT 1, DROP b, ADD d INTEGER");
  EXPECT_EQ(Fields("t"), (Strings{"Title:" + std::to_string(ftString) + ":30",
                                  "a:" + std::to_string(ftInteger), "d:" + std::to_string(ftInteger)}));
  EXPECT_EQ(Select("SELECT Title, a, d FROM t"), (Strings{"one|1|NULL", "two|2|NULL"}));

  // A position past the end moves the column to the end.
  Run("ALTER TABLE t REDEFINE Title AT 99");
  // SELECT * follows the stored column order, which is now a, d, Title, so the moved text comes
  // last.
  EXPECT_EQ(Select("SELECT * FROM t"), (Strings{"1|NULL|one", "2|NULL|two"}));
}

TEST_F(TableStatementsTest, AlterTableChangesPrimaryKeysAndDropsTheIndexesOfADroppedColumn) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c INTEGER, PRIMARY KEY (a))");
  Run("INSERT INTO t VALUES (2, 'x', 20)");
  Run("INSERT INTO t VALUES (1, 'y', 10)");
  Run("CREATE INDEX ByB ON t (b)");
  Run("CREATE INDEX ByC ON t (c DESC)");
  // The key is replaced within one statement, while both secondary indexes are kept.
  Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (c)");
  EXPECT_EQ(Indexes("t"), (Strings{"(3)U", "ByB(2)", "ByC(3)"}));
  // Removes ByB along with its column. Column c moves from field 3 to field 2, and both indexes on
  // it have to be renumbered to match.
  Run("ALTER TABLE t DROP b");
  EXPECT_EQ(Indexes("t"), (Strings{"(2)U", "ByC(2)"}));
  EXPECT_EQ(Select("SELECT a, c FROM t ORDER BY c DESC"), (Strings{"2|20", "1|10"}));
  // c is the whole primary key as well as the column of ByC: the secondary index disappears and
  // the primary falls back to RecordID.
  Run("ALTER TABLE t DROP c");
  EXPECT_EQ(Indexes("t"), Strings{"(RecordID)U"});
  // The rows come back in the order they were inserted, 2 then 1; the former key on c would have
  // given 1 first.
  EXPECT_EQ(Select("SELECT * FROM t"), (Strings{"2", "1"}));
}

TEST_F(TableStatementsTest, APreparedDefinitionStatementWorksOnTheTableAsItIsWhenExecuted) {
  Run("CREATE TABLE t (a INTEGER, x VARCHAR(10))");
  Run("INSERT INTO t VALUES (1, 'k')");
  TQueryStatement addC(Db.Database());
  // Prepared while the table is a, x and executed after it has become x, b. A prepared definition
  // must not hold the table open either, or the ALTER TABLE between would be refused.
  addC.Prepare("ALTER TABLE t ADD c INTEGER");
  TQueryStatement index(Db.Database());
  index.Prepare("CREATE INDEX ByX ON t (x)");
  Run("ALTER TABLE t ADD b INTEGER, DROP a");
  addC.Execute();
  index.Execute();
  // Column c lands after b, which did not exist when the ADD was prepared, and ByX covers x at its
  // new number 1 instead of the former 2.
  EXPECT_EQ(Fields("t"), (Strings{"x:" + std::to_string(ftString) + ":10", "b:" + std::to_string(ftInteger),
                                  "c:" + std::to_string(ftInteger)}));
  EXPECT_EQ(Indexes("t"), (Strings{"(RecordID)U", "ByX(1)"}));
  EXPECT_EQ(Select("SELECT x, b, c FROM t ORDER BY x"), Strings{"k|NULL|NULL"});
  // Run again, the same ADD meets the column it made.
  std::string text;
  EXPECT_EQ(ErrorOf([&] { addC.Execute(); }, &text), DEZIVA_SQLPARSE);
  EXPECT_NE(text.find("Duplicate c column not allowed"), std::string::npos) << text;
}

TEST_F(TableStatementsTest, AlterTableThatRepeatsTheTablesOptionsDoesNotRebuildIt) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), DESCRIPTION 'Same')");
  Run("INSERT INTO t VALUES (1, 'x')");
  // Taken after the insert, so that any later change to the time must come from one of the ALTER
  // statements.
  const auto before = fs::last_write_time(fs::path(Db.Path()) / "t.dat");
  // Options the table was created without are repeated with the values it already has, such as
  // page size 4096, block size 512 and major version 1, so they count as no change too.
  const char* repeats[] = {
      "ALTER TABLE t DESCRIPTION 'Same'",
      "ALTER TABLE t REDEFINE a INTEGER",
      "ALTER TABLE t REDEFINE b VARCHAR(10) INDEX PAGE SIZE 4096 BLOB BLOCK SIZE 512",
      "ALTER TABLE t USER MAJOR VERSION 1",
  };
  for (const char* sql : repeats) {
    auto statement = std::make_unique<TQueryStatement>(Db.Database());
    statement->Prepare(sql);
    // Prepare has already compared the definition with the table, so the flag can be read before
    // Execute.
    EXPECT_FALSE(statement->Query().StructureChanged) << sql;
    statement->Execute();
  }
  // A restructure could leave a .dbk file behind, so its absence and the unchanged file time are
  // two separate signs that nothing was rebuilt.
  EXPECT_TRUE(FilesWithExtension(".dbk").empty());
  EXPECT_EQ(fs::last_write_time(fs::path(Db.Path()) / "t.dat"), before);

  Run("ALTER TABLE t DESCRIPTION 'Other' USER MINOR VERSION 4");
  auto cursor = Db.OpenCursor("t");
  EXPECT_EQ(cursor->GetTableDescription(), "Other");
  EXPECT_EQ(cursor->GetUserMinorVersion(), 4);
}

TEST_F(TableStatementsTest, AlterTableAsksBeforeLosingValuesAndStopsWhenTold) {
  CreatePeople();
  std::vector<TDataLossCause> causes;
  std::vector<int32_t> percents;
  // Runs the same lossy change with a chosen answer. None of the towns is a number, so converting
  // Town to INTEGER would lose the value in all seven rows.
  const auto alter = [&](bool continueWork) -> uint16_t {
    TQueryStatement statement(Db.Database());
    statement.TableCallbacks.DataLost = [&, continueWork](TDataLossCause cause, const std::string&,
                                                          bool& stopAsking, bool& go) {
      causes.push_back(cause);
      // Not asking again means going on for every later loss.
      stopAsking = continueWork;
      go = continueWork;
    };
    statement.TableCallbacks.Progress = [&](int32_t percent) { percents.push_back(percent); };
    statement.Prepare("ALTER TABLE People REDEFINE Town INTEGER");
    return ErrorOf([&] { statement.Execute(); });
  };
  // Told to stop, the restructure leaves the table as it was, and the statement says so.
  EXPECT_EQ(alter(false), DEZIVA_SQLEXEC);
  // Stops the test before front() is called on an empty vector.
  ASSERT_FALSE(causes.empty());
  EXPECT_EQ(causes.front(), dlFieldConversion);
  EXPECT_EQ(Select("SELECT Town FROM People WHERE Id = 1"), Strings{"Leeds"});
  causes.clear();
  EXPECT_EQ(alter(true), 0);
  // Seven values are lost but only one question is recorded, because the first answer set
  // stopAsking.
  EXPECT_EQ(causes.size(), 1u) << "stop-asking holds for the rest";
  EXPECT_FALSE(percents.empty());
  EXPECT_EQ(Fields("People")[2], "Town:" + std::to_string(ftInteger));
  // A value that cannot be converted becomes NULL, and its row is kept.
  EXPECT_EQ(Select("SELECT Id, Town FROM People WHERE Id = 1"), Strings{"1|NULL"});
}

TEST_F(TableStatementsTest, AlterTableThatWouldDropDuplicatesWithoutAskingFailsAndChangesNothing) {
  CreatePeople();
  // Three ways to the same violation: a new key alone, a new key together with a column change,
  // and a UNIQUE column. Run sets no DataLost callback, so nobody can agree to dropping rows.
  const char* statements[] = {
      "ALTER TABLE People DROP PRIMARY KEY, ADD PRIMARY KEY (Town)",
      "ALTER TABLE People ADD Extra INTEGER, DROP PRIMARY KEY, ADD PRIMARY KEY (Town)",
      "ALTER TABLE People REDEFINE Town VARCHAR(20) UNIQUE",
  };
  for (const char* sql : statements) {
    std::string text;
    EXPECT_EQ(Fails(sql, &text), DEZIVA_KEYVIOL) << sql << ": " << text;
    // Checked after each statement, since the next one assumes an unchanged table of three columns
    // and seven rows.
    EXPECT_EQ(Indexes("People"), Strings{"(1)U"}) << sql;
    EXPECT_EQ(Fields("People").size(), 3u) << sql;
    EXPECT_EQ(Select("SELECT Id FROM People").size(), 7u) << sql;
  }
}

TEST_F(TableStatementsTest, AlterTableTextIndexKeepsTheParametersNotWritten) {
  Run("CREATE TABLE t (a INTEGER, m MEMO, n MEMO, TEXT INDEX (m) SPACE CHARS ' ;')");
  Run("ALTER TABLE t TEXT INDEX (m, n) STOP WORDS 'x y'");
  auto cursor = Db.OpenCursor("t");
  cursor->GetStopWords();
  EXPECT_EQ(cursor->TextIndexParams().StopWords, (Strings{"x", "y"}));
  // The space characters given at creation survive the ALTER, which wrote only the stop words and
  // the columns.
  EXPECT_EQ(cursor->TextIndexParams().SpaceChars, TextToCharSet(" ;"));
  const TIndexDescriptor& text = cursor->Table()->GetIndexDesc(FullTextIndexSlot);
  ASSERT_EQ(text.GetFieldCount(), 2);
  EXPECT_EQ(text.GetFieldNumber(1), 3);
  // Closes the table so that the next ALTER TABLE can have it; `text` refers to the closed table's
  // descriptor and must not be used after this.
  cursor.reset();
  // Dropping an indexed column takes it out of the full-text index.
  Run("ALTER TABLE t DROP m");
  cursor = Db.OpenCursor("t");
  const TIndexDescriptor& after = cursor->Table()->GetIndexDesc(FullTextIndexSlot);
  ASSERT_EQ(after.GetFieldCount(), 1);
  // Dropping m moves n from field 3 to field 2. The index entry is compared with the number looked
  // up by name, so it must have been renumbered as well.
  EXPECT_EQ(cursor->FieldDefByName("n").FieldNumber, int32_t(after.GetFieldNumber(0)));
}

TEST_F(TableStatementsTest, DropIndexPrimaryDropsOnlyAPrimaryKeyOfTheTablesOwn) {
  CreatePeople();
  // The word primary is matched whatever its letter case, and dropping that key puts RecordID in
  // its place.
  Run("DROP INDEX IF EXISTS People.primary");
  EXPECT_EQ(Indexes("People"), Strings{"(RecordID)U"});
  Run("CREATE INDEX ByTown ON People (Town)");
  Run("DROP INDEX People.ByTown");
  EXPECT_EQ(Indexes("People"), Strings{"(RecordID)U"});
  // Without IF EXISTS the RecordID primary is dropped too, which leaves it as it was.
  Run("DROP INDEX People.PRIMARY");
  EXPECT_EQ(Indexes("People"), Strings{"(RecordID)U"});
  EXPECT_EQ(Select("SELECT Id FROM People").size(), 7u);
}

TEST_F(TableStatementsTest, EmptyTableReportsTheRowsItRemoved) {
  CreatePeople();
  EXPECT_EQ(RowsOf("EMPTY TABLE People"), 7);
  EXPECT_EQ(Select("SELECT Id FROM People"), Strings{});
  // The second run finds no rows and reports 0, so the count is of rows actually removed.
  EXPECT_EQ(RowsOf("EMPTY TABLE People"), 0);
}

TEST_F(TableStatementsTest, ExportAndImportRoundTripEveryField) {
  CreatePeople();
  auto exported = Run("EXPORT TABLE People TO \"people.txt\" WITH HEADERS");
  EXPECT_EQ(exported->RowsAffected(), 7);
  // The statement's COLUMNS list served the export only.
  ASSERT_TRUE(exported->Query().ColumnNames);
  EXPECT_TRUE(exported->Query().ColumnNames->empty());
  // Binary mode keeps the carriage return on every platform; getline removes only the line feed,
  // which is why the expected text ends in \r.
  std::ifstream in(fs::path(Db.Path()) / "people.txt", std::ios::binary);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "Id,Name,Town\r");

  // Same layout as People, so the two tables can be compared row by row after the import.
  Run("CREATE TABLE Copy (Id INTEGER, Name VARCHAR(20), Town VARCHAR(20), PRIMARY KEY (Id))");
  EXPECT_EQ(RowsOf("IMPORT TABLE Copy FROM \"" + Db.Path() + "/people.txt\" WITH HEADERS"), 7);
  EXPECT_EQ(Select("SELECT * FROM Copy ORDER BY Id"), Select("SELECT * FROM People ORDER BY Id"));

  // COLUMNS picks and orders the fields; the delimiter and a backslash path are the statement's.
  fs::create_directory(fs::path(Db.Path()) / "sub");
  EXPECT_EQ(RowsOf("EXPORT TABLE People TO \"sub\\towns.txt\" DELIMITER '|' COLUMNS (Town, Id)"), 7);
  std::ifstream towns(fs::path(Db.Path()) / "sub" / "towns.txt", std::ios::binary);
  std::getline(towns, first);
  // Text values are quoted and integers are not, and the fields follow the COLUMNS list instead of
  // the table's order.
  EXPECT_EQ(first, "\"Leeds\"|1\r");
  Run("EMPTY TABLE Copy");
  // Without headers the columns are matched by position, so the import has to repeat the list used
  // for the export. Name is not in it and stays NULL.
  EXPECT_EQ(RowsOf("IMPORT TABLE Copy EXCLUSIVE FROM \"sub/towns.txt\" DELIMITER '|' COLUMNS (Town, Id)"), 7);
  EXPECT_EQ(Select("SELECT Id, Name, Town FROM Copy WHERE Id = 7"), Strings{"7|NULL|Ely"});
}

TEST_F(TableStatementsTest, MaintenanceStatementsHandTheirReportsToTheCallbacks) {
  CreatePeople();
  Run("CREATE INDEX ByName ON People (Name)");
  Strings steps;
  Strings log;
  std::vector<int32_t> percents;
  // Runs one statement with callbacks that add to the shared vectors. They accumulate from call to
  // call, so a check on a single statement has to clear them first.
  const auto run = [&](const std::string& sql) {
    TQueryStatement statement(Db.Database());
    statement.TableCallbacks.Progress = [&](int32_t percent) { percents.push_back(percent); };
    statement.TableCallbacks.SteppedProgress = [&](const std::string& step, int32_t) {
      steps.push_back(step);
    };
    statement.TableCallbacks.Log = [&](const std::string& line) { log.push_back(line); };
    statement.Prepare(sql);
    statement.Execute();
    return statement.RowsAffected();
  };
  EXPECT_EQ(run("VERIFY TABLE People"), 0);
  EXPECT_FALSE(steps.empty());
  // Even a verify of a sound table writes to the log, so an empty log cannot be the test for
  // success; the loop further down looks for one particular message instead.
  EXPECT_FALSE(log.empty());
  steps.clear();
  log.clear();
  EXPECT_EQ(run("REPAIR TABLE People FORCEINDEXREBUILD"), 0);
  EXPECT_FALSE(steps.empty());
  // The rebuilt indexes are sound: a verify has nothing to say about them.
  log.clear();
  EXPECT_EQ(run("VERIFY TABLE People"), 0);
  for (const std::string& line : log) EXPECT_EQ(line.find("Indexes do not match"), std::string::npos) << line;
  EXPECT_EQ(run("UPGRADE TABLE People"), 0);
  EXPECT_FALSE(log.empty());

  EXPECT_EQ(run("OPTIMIZE TABLE People ON ByName NOBACKUP"), 7);
  EXPECT_FALSE(percents.empty());
  // NOBACKUP leaves no .dbk file. The OPTIMIZE without it that follows must create one, which
  // shows that this check can fail.
  EXPECT_TRUE(FilesWithExtension(".dbk").empty());
  // Optimised in name order: the physical order is now Ann, Bob, Cy, ...
  EXPECT_EQ(run("OPTIMIZE TABLE People"), 7);
  EXPECT_FALSE(FilesWithExtension(".dbk").empty());
  EXPECT_EQ(Select("SELECT Name FROM People ORDER BY Name").size(), 7u);
}

TEST_F(TableStatementsTest, AUniqueIndexOverDuplicatesAsksWhetherToDropThem) {
  CreatePeople();
  std::vector<TDataLossCause> causes;
  // The callback ignores its stopAsking argument, so it may be called more than once; that is why
  // the number of causes is not checked.
  const auto createIndex = [&](bool continueWork) {
    TQueryStatement statement(Db.Database());
    statement.TableCallbacks.DataLost = [&, continueWork](TDataLossCause cause, const std::string&, bool&,
                                                          bool& go) {
      causes.push_back(cause);
      go = continueWork;
    };
    statement.Prepare("CREATE UNIQUE INDEX ByTown ON People (Town)");
    return ErrorOf([&] { statement.Execute(); });
  };
  // Refusing the loss gives DEZIVA_KEYVIOL here, unlike a refused ALTER TABLE conversion, which
  // gives DEZIVA_SQLEXEC.
  EXPECT_EQ(createIndex(false), DEZIVA_KEYVIOL);
  ASSERT_FALSE(causes.empty());
  EXPECT_EQ(causes.front(), dlKeyViolation);
  // The refusal must come before any row is removed, and no half-built index may remain.
  EXPECT_EQ(Select("SELECT Id FROM People").size(), 7u);
  EXPECT_EQ(Indexes("People"), (Strings{"(1)U"}));

  EXPECT_EQ(createIndex(true), 0);
  EXPECT_EQ(Indexes("People"), (Strings{"(1)U", "ByTown(3)U"}));
  // One row of York and one of Leeds went.
  EXPECT_EQ(Select("SELECT Id FROM People").size(), 5u);
}

TEST_F(TableStatementsTest, ASavedResultHoldsTheRowsOfTheViewInItsOrder) {
  CreatePeople();
  Run("CREATE INDEX ByName ON People (Name)");
  tvtest::TTempDir elsewhere;
  auto cursor = Db.OpenCursor("People");
  cursor->SetIndexName("ByName");
  std::vector<int32_t> percents;
  bool ownCalled = false;
  // Marks whether the cursor's own callback gets called, since the copy is given a different one
  // to report to.
  cursor->SetProgressCallback([&](int32_t) { ownCalled = true; });
  TTableStatementCallbacks callbacks;
  callbacks.Progress = [&](int32_t percent) { percents.push_back(percent); };
  // An empty folder stands for the cursor's own database, where Saved is queried below; the second
  // copy names another folder.
  CopyResultTable(*cursor, "", "Saved", true, callbacks);
  CopyResultTable(*cursor, elsewhere.Path(), "Away", false, {});
  EXPECT_FALSE(percents.empty());
  EXPECT_FALSE(ownCalled);
  // The cursor's own callback was not called during either copy but is still set afterwards, so
  // the copy must leave it in place.
  ASSERT_TRUE(cursor->ProgressCallback());
  cursor.reset();
  EXPECT_EQ(Select("SELECT Id, Name, Town FROM Saved ORDER BY Id"),
            Select("SELECT Id, Name, Town FROM People ORDER BY Id"));
  EXPECT_EQ(Indexes("Saved"), (Strings{"(1)U", "ByName(2)"}));
  EXPECT_TRUE(fs::exists(fs::path(elsewhere.Path()) / "Away.dat"));
}

TEST_F(TableStatementsTest, ATableInUseIsRefusedAndLeftForTheNextStatement) {
  CreatePeople();
  // One open cursor is enough to refuse each statement below, among them an export that asks for
  // EXCLUSIVE.
  auto reader = Db.OpenCursor("People");
  const char* statements[] = {
      "EMPTY TABLE People",
      "DROP TABLE People",
      "OPTIMIZE TABLE People",
      "CREATE INDEX ByTown ON People (Town)",
      "ALTER TABLE People ADD Extra INTEGER",
      "EXPORT TABLE People EXCLUSIVE TO \"p.txt\"",
  };
  for (const char* sql : statements) EXPECT_EQ(Fails(sql), DEZIVA_OSEACCES) << sql;
  // Releases the only legitimate use of the table; a handle left open by a refused statement would
  // now make EMPTY TABLE fail.
  reader.reset();
  // Each refused statement closed what it opened: the table is free again.
  EXPECT_EQ(RowsOf("EMPTY TABLE People"), 7);
  EXPECT_EQ(Fails("DROP TABLE People"), 0);
}

TEST_F(TableStatementsTest, RenameAndDropMoveAndRemoveTheFiles) {
  CreatePeople();
  Run("RENAME TABLE People TO Folk");
  EXPECT_EQ(Select("SELECT Name FROM Folk WHERE Id = 3"), Strings{"Cy"});
  EXPECT_EQ(Fails("SELECT Name FROM People"), DEZIVA_OSENOENT);
  Run("DROP TABLE Folk");
  EXPECT_EQ(Fails("SELECT Name FROM Folk"), DEZIVA_OSENOENT);
  // People was the only table in the database, so a remaining .dat file would mean that the rename
  // copied it or the drop missed it.
  EXPECT_TRUE(FilesWithExtension(".dat").empty());
}

TEST_F(TableStatementsTest, ThePlanOfATableStatementIsItsHeaderAndFooter) {
  CreatePeople();
  auto statement = Run("EMPTY TABLE People", true);
  std::istringstream text(statement->PlanText());
  Strings lines;
  for (std::string line; std::getline(text, line);) {
    // The empty case is tested first, because back() on an empty string is undefined.
    ASSERT_FALSE(line.empty() || line.back() != '\r') << "every line ends in CR LF";
    line.pop_back();
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], std::string(80, '='));
  EXPECT_EQ(lines[1], "SQL statement (Executed with 4.26 Build 1)");
  EXPECT_EQ(lines[4], "EMPTY TABLE People");
  EXPECT_EQ(lines[6], std::string(80, '='));
  // rfind with position 0 matches only at the start of the line; the elapsed time after it differs
  // from run to run and is not compared.
  EXPECT_EQ(lines[7].rfind(">>>>> 7 rows affected in ", 0), 0u) << lines[7];
  EXPECT_EQ(lines[8], std::string(80, '='));
  // Without the plan argument no text is built, even for a statement that succeeds.
  EXPECT_EQ(Run("DROP TABLE People")->PlanText(), "");
}

}  // namespace
}  // namespace deziva
