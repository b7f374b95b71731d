// The script runner over a table made through the cursor layer: every type family of a query
// record, restart and a second connection, and the report of each kind of failing record.

#include "tests/sql/script_runner.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/cursor/cursor.h"
#include "engine/storage/field_types.h"

namespace {

using namespace deziva;

// Used as the runner's Setup, so the table exists before the first record. The field order is the
// order of the values in the INSERT without a column list below.
void CreateKinds(TDataDirectory& database) {
  TDataCursor creator(database);
  creator.SetTableName("kinds");
  creator.Exclusive = true;
  TTableCreateRequest request;
  // The defaults let a plain field be given by number, name and type; money is the float type with
  // a subtype, and "n" is a BCD field with two decimals.
  const auto field = [](int32_t number, const char* name, uint8_t type, uint8_t subType = 0,
                        uint16_t size = 0, uint8_t decimals = 0) {
    TFieldDesc f;
    f.FieldNumber = number;
    f.Name = name;
    f.FieldType = type;
    f.SubType = subType;
    f.Size = size;
    f.Decimals = decimals;
    return f;
  };
  request.Definition.Fields = {
      field(1, "i", ftInteger),          field(2, "s", ftSmallInt),     field(3, "r", ftFloat),
      field(4, "m", ftFloat, fstMoney),  field(5, "n", ftBcd, 0, 0, 2), field(6, "t", ftString, 0, 10),
      field(7, "memo", ftBlob, fstMemo), field(8, "b", ftBoolean),      field(9, "d", ftDate),
      field(10, "big", ftLargeInt)};
  creator.CreateTable(request);
}

struct TRun {
  int Passed = 0;
  int Failed = 0;
  std::string Output;
};

// The file name is just the label in the reports, as the script comes from the text and no such
// file is opened.
TRun RunScript(const std::string& text) {
  std::ostringstream out;
  tvscript::TScriptRun run(out);
  run.Setup = CreateKinds;
  run.RunFile("kinds.test", tvscript::ParseScript(text));
  return {run.Passed, run.Failed, out.str()};
}

// The expected 0.1000000000000000001 differs in text from the value printed with 17 digits, so it
// passes through the tolerance. The query with nothing after "----" expects no rows, and the last
// one reads the rows again through a new session.
TEST(ScriptRunnerTest, QueryRecordsCompareEveryTypeFamily) {
  const TRun run = RunScript(R"(# every family (a string field keeps no trailing blanks)
statement ok
INSERT INTO kinds VALUES (1, -2, 0.1, 2.5, 12.25, 'a b ', 'memo text', TRUE, '2024-02-29', 5000000000)

statement ok
INSERT INTO kinds (i) VALUES (2)

query IIRMMTTBDI
SELECT i, s, r, m, n, t, memo, b, d, big FROM kinds WHERE i = 1
----
1	-2	0.1000000000000000001	2.5	12.25	a b	memo text	True	2024-02-29	5000000000

query IT
SELECT i, t FROM kinds WHERE i = 2
----
2	NULL

query I
SELECT i FROM kinds WHERE i > 5
----

restart

connection other

query I
SELECT i FROM kinds
----
1
2
)");
  EXPECT_EQ(run.Failed, 0) << run.Output;
  // Two inserts, three queries, the restart, the connection and the final query make 8; a restart
  // and a connection count as passed records too.
  EXPECT_EQ(run.Passed, 8);
}

TEST(ScriptRunnerTest, EachFailingRecordIsReportedWithItsLine) {
  const TRun run = RunScript(R"(statement ok
INSERT INTO kinds (i, r, t) VALUES (1, 1.5, 'x')

query I
SELECT i FROM kinds
----
2

query T
SELECT i FROM kinds
----
1

query II
SELECT i FROM kinds
----
1

query R
SELECT r FROM kinds
----
1.500001

query T
SELECT t FROM kinds
----
x 

query I
SELECT i FROM kinds
----

statement error 11949
SELECT i FROM kinds

statement error
SELECT nope FROM kinds
----
contains: no such words

frobnicate
)");
  // Ten records, of which just the opening insert passes; the others run on in spite of the
  // failures before them.
  EXPECT_EQ(run.Passed, 1) << run.Output;
  EXPECT_EQ(run.Failed, 9) << run.Output;
  // Searched as fragments, so the engine's own wording at the end of a report may vary.
  for (const char* line :
       {"kinds.test:4: expected [2], got [1]", "kinds.test:9: expected columns T, got I",
        "kinds.test:14: expected columns II, got I", "kinds.test:19: expected [1.500001], got [1.5]",
        "kinds.test:24: expected [x ], got [x]", "kinds.test:29: expected no rows, got [1]",
        "kinds.test:33: expected an error 11949, got success",
        "kinds.test:36: expected the error text \"contains: no such words\"",
        "kinds.test:41: expected a record header, got \"frobnicate\""})
    EXPECT_NE(run.Output.find(line), std::string::npos) << line << "\n" << run.Output;
}

}  // namespace
