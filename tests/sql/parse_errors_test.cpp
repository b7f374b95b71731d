// Bad statements give the engine's parse error with its exact text, position and context.

#include <gtest/gtest.h>

#include <string>

#include "tests/sql/sql_parse.h"

namespace deziva {
namespace {

// Pairs a statement with the complete message its parsing must give. The table of these pairs
// drives one loop, and two further tests build their statements at run time to reach the limits on
// name length and nesting depth. All three hand the SQL to tvtest::ParseErrorOf and look only at
// the string it returns, where an empty string means the statement parsed. The tests share no
// state, so a new case needs just a row, in any order.
struct TBadStatement {
  // Columns in the message count from 1 in this text, so spacing matters. In "CREATE VIEW v" the
  // word CREATE fills columns 1 to 6 and the space is 7, which puts VIEW at column 8. Backslashes
  // are escaped for C++: 'c:\\data\\t.txt' reaches the parser with single ones.
  const char* Text;
  // Compared whole, so odd spacing belongs to the expectation: "Invalid expression FULL found  in"
  // has two spaces before "in", and tidying them would fail the case.
  const char* Message;
};

// Two kinds of position occur here. An "Expected ... but instead found" message gives the column
// where the offending token starts, while a "Missing ..." message in these rows gives the column
// just past the end of the text. For example, "create   table x (a integer" is 27 characters long,
// so the missing ) is reported at column 28. That row also shows that the context is upper-cased
// but keeps the spaces typed between the keywords. Long messages are split into adjacent literals
// which the compiler joins, so a piece must carry its own trailing space.
const TBadStatement BadStatements[] = {
    // The kind keywords; the context is set only once they are read.
    {"FOO t",
     "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
     "VERIFY, "
     "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found FOO in SQL statement at line 1, column "
     "1"},
    {"CREATE VIEW v",
     "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement at line 1, column 8"},
    {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement at line 1, column 6"},
    {"ALTER t", "Expected TABLE but instead found t in SQL statement at line 1, column 7"},
    {"START t", "Expected TRANSACTION but instead found t in SQL statement at line 1, column 7"},
    {"(INSERT INTO t VALUES (1))",
     "Expected SELECT but instead found INSERT in SQL statement at line 1, column 2"},
    {"create   table x (a integer", "Missing ) in CREATE   TABLE SQL statement at line 1, column 28"},
    // Shared clauses.
    {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u",
     "Expected end of statement but instead found UNION in SELECT SQL statement at line 1, column 28"},
    {"SELECT * FROM t x, u x",
     "Duplicate table or table correlation name x in SELECT SQL statement at line 1, column 20"},
    {"SELECT * FROM t, T",
     "Duplicate table or table correlation name T in SELECT SQL statement at line 1, column 18"},
    {"SELECT * FROM a JOIN b ON a.x = b.x FULL",
     "Invalid expression FULL found  in SELECT SQL statement at line 1, column 37"},
    {"SELECT * FROM (a JOIN b ON a.x = b.x", "Missing ) in SELECT SQL statement at line 1, column 37"},
    {"SELECT * FROM t x LEFT y",
     "Expected JOIN but instead found y in SELECT SQL statement at line 1, column 24"},
    {"SELECT * FROM t x JOIN u y WHERE",
     "Expected ON but instead found WHERE in SELECT SQL statement at line 1, column 28"},
    {"SELECT a FROM t GROUP a",
     "Expected BY but instead found a in SELECT SQL statement at line 1, column 23"},
    {"SELECT a FROM t TOP x",
     "Expected Integer but instead found x in SELECT SQL statement at line 1, column 21"},
    {"SELECT * FROM t LOCALE 'ANSI Standard'",
     "Expected locale constant but instead found 'ANSI Standard' in SELECT SQL statement at line 1, column "
     "24"},
    {"SELECT * FROM t LOCALE CODE 99999",
     "Expected locale code but instead found 99999 in SELECT SQL statement at line 1, column 29"},
    {"SELECT a FROM t ENCRYPTED 'x'",
     "Expected WITH but instead found 'x' in SELECT SQL statement at line 1, column 27"},
    {"SELECT a FROM t ENCRYPTED WITH x",
     "Expected String but instead found x in SELECT SQL statement at line 1, column 32"},
    {"SELECT a INTO u FROM t WHERE a IN (SELECT b INTO v FROM w)",
     "Invalid expression INTO found  in SELECT SQL statement at line 1, column 45"},
    {"INSERT INTO t VALUES (1) COMMIT",
     "Missing INTERVAL and/or FLUSH in INSERT SQL statement at line 1, column 32"},
    {"UPDATE t SET a = 1 COMMIT INTERVAL", "Missing Integer in UPDATE SQL statement at line 1, column 35"},
    {"SELECT * FROM t /* open", "Missing / in SELECT SQL statement at line 1, column 24"},
    // An error after a sub-select reports the sub-select's context.
    {"DELETE FROM t WHERE a IN (SELECT b FROM u) c",
     "Expected end of statement but instead found c in SELECT SQL statement at line 1, column 44"},
    // SELECT, INSERT, UPDATE, DELETE.
    {"SELECT @@IDENTITY FROM t",
     "Expected end of statement but instead found FROM in SELECT SQL statement at line 1, column 19"},
    {"SELECT @IDENTITY", "Expected @ but instead found IDENTITY in SELECT SQL statement at line 1, column 9"},
    {"SELECT a b c FROM t", "Expected FROM but instead found c in SELECT SQL statement at line 1, column 12"},
    {"SELECT a AS 5 FROM t",
     "Expected column name but instead found 5 in SELECT SQL statement at line 1, column 13"},
    {"SELECT SUM(MAX(a)) FROM t",
     "Invalid nesting of aggregate functions in SELECT SQL statement at line 1, column 8"},
    {"SELECT SUM(a) + b FROM t",
     "Invalid use of non-aggregated column in expression in SELECT SQL statement at line 1, column 17"},
    {"SELECT a FROM t ORDER BY 0",
     "Expected Integer from 1 to 65535 but instead found 0 in SELECT SQL statement at line 1, column 26"},
    {"(SELECT a FROM t", "Missing ) in SELECT SQL statement at line 1, column 17"},
    {"INSERT t VALUES (1)", "Expected INTO but instead found t in INSERT SQL statement at line 1, column 8"},
    {"INSERT INTO t (SELECT * FROM u", "Missing ) in SELECT SQL statement at line 1, column 31"},
    {"INSERT INTO t x y",
     "Expected VALUES or SELECT but instead found y in INSERT SQL statement at line 1, column 17"},
    {"INSERT INTO t SELECT a FROM u COMMIT INTERVAL 0",
     "Expected Integer above 0 but instead found 0 in SELECT SQL statement at line 1, column 47"},
    {"UPDATE 5 SET a = 1",
     "Expected table name but instead found 5 in UPDATE SQL statement at line 1, column 8"},
    {"UPDATE t a = 1", "Expected SET but instead found = in UPDATE SQL statement at line 1, column 12"},
    {"UPDATE t SET a 1", "Expected = but instead found 1 in UPDATE SQL statement at line 1, column 16"},
    {"UPDATE t SET 5 = 1",
     "Expected column name but instead found 5 in UPDATE SQL statement at line 1, column 14"},
    {"UPDATE t SET a = 1 FROM u",
     "Expected UPDATE table name but instead found u in UPDATE SQL statement at line 1, column 25"},
    {"UPDATE t SET a = 1 FROM t x JOIN u ON x.id = u.id",
     "Expected UPDATE table correlation name but instead found x in UPDATE SQL statement at line 1, column "
     "27"},
    {"DELETE t", "Expected FROM but instead found t in DELETE SQL statement at line 1, column 8"},
    // CREATE TABLE, CREATE INDEX, ALTER TABLE.
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a)) DESCRIPTION 'Test'",
     "Expected end of statement but instead found DESCRIPTION in CREATE TABLE SQL statement at line 1, "
     "column 45"},
    {"CREATE TABLE t (a INTEGER PRIMARY KEY (a))",
     "Expected ) but instead found ( in CREATE TABLE SQL statement at line 1, column 39"},
    {"CREATE TABLE t (a INTEGER, CONSTRAINT pk PRIMARY KEY (a) COMPRESS BEST)",
     "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found BEST in CREATE TABLE SQL statement at "
     "line 1, "
     "column 67"},
    {"CREATE TABLE t (a INTEGER DEFAULT x)",
     "Expected default expression but instead found x in CREATE TABLE SQL statement at line 1, column 35"},
    {"CREATE TABLE t (a INTEGER MAXIMUM)",
     "Expected maximum expression but instead found ) in CREATE TABLE SQL statement at line 1, column 34"},
    {"CREATE TABLE t (a VARCHAR(10) CHARCASE MIXED)",
     "Expected UPPER, LOWER, or NOCHANGE but instead found MIXED in CREATE TABLE SQL statement at line 1, "
     "column 40"},
    {"CREATE TABLE t (a VARCHAR)",
     "Expected ( but instead found ) in CREATE TABLE SQL statement at line 1, column 26"},
    {"CREATE TABLE t (a INTEGER, USER PATCH VERSION 1)",
     "Expected MAJOR or MINOR but instead found PATCH in CREATE TABLE SQL statement at line 1, column 33"},
    {"CREATE TABLE IF EXISTS t (a INTEGER)",
     "Expected NOT but instead found EXISTS in CREATE TABLE SQL statement at line 1, column 17"},
    {"CREATE UNIQUE i ON t (a)",
     "Expected INDEX but instead found i in CREATE UNIQUE SQL statement at line 1, column 15"},
    {"CREATE INDEX i t (a)",
     "Expected ON but instead found t in CREATE INDEX SQL statement at line 1, column 16"},
    {"CREATE INDEX 'i' ON t (a)",
     "Expected index name but instead found 'i' in CREATE INDEX SQL statement at line 1, column 14"},
    {"ALTER TABLE t ADD c", "Missing SQL data type in ALTER TABLE SQL statement at line 1, column 20"},
    {"ALTER TABLE t DROP CONSTRAINT pk KEY",
     "Expected PRIMARY but instead found KEY in ALTER TABLE SQL statement at line 1, column 34"},
    // Table, import, export and transaction statements.
    {"DROP TABLE IF t",
     "Expected EXISTS but instead found t in DROP TABLE SQL statement at line 1, column 15"},
    {"RENAME TABLE a b",
     "Expected TO but instead found b in RENAME TABLE SQL statement at line 1, column 16"},
    {"OPTIMIZE TABLE t ON 'x'",
     "Expected index name but instead found 'x' in OPTIMIZE TABLE SQL statement at line 1, column 21"},
    {"EXPORT TABLE t TO 'c:\\data\\t.txt'",
     "Expected file name but instead found 'c:\\data\\t.txt' in EXPORT TABLE SQL statement at line 1, column "
     "19"},
    {"IMPORT TABLE t FROM x WITH HEADERS DELIMITER ';'",
     "Expected end of statement but instead found DELIMITER in IMPORT TABLE SQL statement at line 1, column "
     "36"},
    {"EXPORT TABLE t TO f DELIMITER ''",
     "Expected character constant but instead found '' in EXPORT TABLE SQL statement at line 1, column 31"},
    {"IMPORT TABLE t FROM f DECIMAL #0",
     "Expected character constant but instead found #0 in IMPORT TABLE SQL statement at line 1, column 31"},
    {"EXPORT TABLE t TO f DELIMITER 5",
     "Expected String but instead found 5 in EXPORT TABLE SQL statement at line 1, column 31"},
    {"EXPORT TABLE t TO f DELIMITER x",
     "Expected constant value but instead found x in EXPORT TABLE SQL statement at line 1, column 31"},
    {"EXPORT TABLE t TO f COLUMNS (a, 'b')",
     "Expected column name but instead found 'b' in EXPORT TABLE SQL statement at line 1, column 33"},
    {"EXPORT TABLE t TO f DATE x",
     "Expected date format string but instead found x in EXPORT TABLE SQL statement at line 1, column 26"},
    {"IMPORT TABLE t TO f",
     "Expected FROM but instead found TO in IMPORT TABLE SQL statement at line 1, column 16"},
    {"ROLLBACK TRANSACTION",
     "Expected end of statement but instead found TRANSACTION in ROLLBACK SQL statement at line 1, column "
     "10"},
    {"COMMIT WORK NOW",
     "Expected end of statement but instead found NOW in COMMIT SQL statement at line 1, column 13"},
    // Positions on later lines.
    {"SELECT a\r\n  FROM t\n  WHERE", "Missing expression in SELECT SQL statement at line 3, column 8"},
};

// Statements are parsed one by one, and a mismatch doesn't stop the run: EXPECT_EQ records the
// failure and the loop goes on, so a change in the parser's wording shows every row it affects at
// once.
TEST(ParseErrorsTest, BadStatementsGiveTheExactMessage) {
  for (const TBadStatement& bad : BadStatements) {
    // All rows fail at the same source line, so the SQL is attached to the failure to tell which
    // row it was. The trace lasts until the end of this pass of the loop.
    SCOPED_TRACE(bad.Text);
    // A statement that parses after all returns an empty string, which matches no row's message,
    // so wrongly accepted SQL fails here too.
    EXPECT_EQ(tvtest::ParseErrorOf(bad.Text), bad.Message);
  }
}

// Covers table, file and column names just over the limit, plus a two-part table name that is too
// long only as a whole. The message gives the length found in place of the name itself, and its
// column is where the name starts, including an opening quote or bracket: in the EXPORT case
// column 19 is the quote.
TEST(ParseErrorsTest, NamesLongerThanTheLimitAreRefusedNotCut) {
  // One character over the limit of 255, the smallest length that must be refused.
  const std::string name(256, 'n');
  struct TCase {
    // Owns its text, unlike the table above, because these statements are concatenated at run
    // time; a const char* into such a temporary would dangle once the initializer ended.
    std::string Text;
    // The lengths count the name without its quotes or brackets, but with the backslash between
    // its parts. The bracketed case has 200 + 1 + 60 = 261 characters, so it is refused although
    // neither part alone passes 255.
    const char* Message;
  } cases[] = {
      {"DROP TABLE " + name,
       "Expected table name of at most 255 characters but instead found 256 characters in DROP TABLE SQL "
       "statement "
       "at line 1, column 12"},
      {"EXPORT TABLE t TO \"" + name + "\"",
       "Expected file name of at most 255 characters but instead found 256 characters in EXPORT TABLE SQL "
       "statement "
       "at line 1, column 19"},
      {"SELECT a FROM [" + std::string(200, 'a') + "]\\[" + std::string(60, 'b') + "]",
       "Expected table name of at most 255 characters but instead found 261 characters in SELECT SQL "
       "statement at "
       "line 1, column 15"},
      {"RENAME TABLE a TO " + name,
       "Expected table name of at most 255 characters but instead found 256 characters in RENAME TABLE SQL "
       "statement at line 1, column 19"},
      {"CREATE TABLE t (" + name + " INTEGER)",
       "Expected column name of at most 255 characters but instead found 256 characters in CREATE TABLE SQL "
       "statement at line 1, column 17"},
  };
  for (const TCase& c : cases) {
    // Forty characters are enough to show the kind of statement and the start of the name, without
    // printing hundreds of repeated letters for a failure.
    SCOPED_TRACE(c.Text.substr(0, 40));
    EXPECT_EQ(tvtest::ParseErrorOf(c.Text), c.Message);
  }
  // The limit is inclusive: 255 characters still parse, and the empty result means no error.
  // Together with the 256-character cases this fixes the boundary from both sides.
  EXPECT_EQ(tvtest::ParseErrorOf("DROP TABLE " + std::string(255, 'n')), "");
}

// Nesting that is too deep must end in an ordinary parse error. The statement is well formed apart
// from its depth, so the depth is the only thing left for the parser to object to.
TEST(ParseErrorsTest, NestedSubSelectsStopAtTheDepthLimit) {
  std::string text = "SELECT a FROM t WHERE a IN (SELECT a FROM t";
  // Starts with one parenthesis to close the sub-select already opened in the text.
  std::string tail = ")";
  // Each pass opens one more sub-select and adds its closing parenthesis, keeping the two in step.
  // With the one from the start that makes 201 sub-selects and 201 closing parentheses; an unequal
  // count could bring a different error, such as a missing parenthesis.
  for (int i = 0; i < 200; ++i) {
    text += " WHERE a IN (SELECT a FROM t";
    tail += ")";
  }
  const std::string message = tvtest::ParseErrorOf(text + tail);
  // Calling rfind with position 0 can match only at the very start, so this is a prefix test; an
  // empty message gives npos and fails. The column number is left out of the prefix, so the test
  // requires the limit to be hit somewhere within 201 levels but doesn't tie it to an exact depth.
  EXPECT_EQ(message.rfind("Expression too complex in SELECT SQL statement at line 1, column ", 0), 0u)
      << message;
}

}  // namespace
}  // namespace deziva
