// Joins, the WHERE split and IN sub-selects, checked against a nested-loop reference written
// here over the same rows (with the engine's NULL rules: NULL = NULL holds, NULL < x does not).
// Every join runs with and without NOJOINOPTIMIZE, so a changed join order never changes the
// rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
using tvtest::TTableSpec;
using Strings = std::vector<std::string>;
using Int = std::optional<int>;

// The rows of a as the test keeps them in memory, fields in column order. X is optional because
// the fixture stores NULL in some rows; Id is always set, so comparing it with a NULL column never
// matches.
struct TRowA {
  int Id;
  Int X;
  std::string Name;
};
// Aid and Z are NULL in different rows (ids divisible by 9 and by 11), so a join on Aid and a
// filter on Z meet their NULLs independently. The values of Aid point at a.Id.
struct TRowB {
  int Id;
  Int Aid;
  Int Z;
  std::string Name;
};
// W has no NULLs, so the references compare it with plain operators; Bid needs Eq because row 6
// leaves it NULL.
struct TRowC {
  int Id;
  Int Bid;
  int W;
};

// The engine's comparison rules.
bool Eq(Int a, Int b) {
  // Two empty optionals count as equal and one empty with a value does not. Plain int arguments
  // convert to Int, so Eq(x.Id, y.Aid) with an empty Aid is false.
  return (!a && !b) || (a && b && *a == *b);
}
bool Less(Int a, Int b) {
  return a && b && *a < *b;
}
// Expected rows are compared as text, so NULL has to be spelled as it is in the strings that
// ResultRows yields.
std::string Text(Int v) {
  return v ? std::to_string(*v) : "NULL";
}

// Takes a copy and sorts it as text, so "10|1" comes before "2|1". That is enough because both
// sides of a comparison go through it. Duplicates stay, so a row returned twice is noticed.
Strings Sorted(Strings rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

class JoinQueryTest : public tvtest::TCursorTest {
 protected:
  // Builds the three tables and fills them from A, B and C, the same vectors the references loop
  // over. Table sizes, NULL positions and indexes are all relied on by the plan tests, so a change
  // here can alter the expected driver table, the reported row counts or whether a bound value
  // finds rows.
  void SetUp() override {
    Db.Session().SetPrivateDir(Private.Path());
    TTableSpec a;
    a.Fields = {{"Id", ftInteger}, {"X", ftInteger}, {"Name", ftString, 10}};
    a.Secondary = {{"ById", {"Id"}, true}, {"ByX", {"X"}}};
    Db.CreateTable("a", a);
    TTableSpec b;
    b.Fields = {{"Id", ftInteger}, {"Aid", ftInteger}, {"Z", ftInteger}, {"Name", ftString, 10}};
    // Aid is the sole indexed column of b. Tests use Z as the unindexed counterpart, so an index
    // on Z would undo the cases that expect a join order to be kept or a sub-select to be probed
    // through sorted values.
    b.Secondary = {{"ByAid", {"Aid"}}};
    Db.CreateTable("b", b);
    TTableSpec c;
    c.Fields = {{"Id", ftInteger}, {"Bid", ftInteger}, {"W", ftInteger}};
    Db.CreateTable("c", c);

    // A fixed pseudo-random fill: NULLs in the joined columns, keys without partners both ways.
    uint32_t seed = 12345;
    // Each call advances the shared seed, so the data depends on the order of the calls. Unsigned
    // arithmetic wraps at 32 bits on every platform, and the result uses the upper half, whose
    // bits vary better than the low ones in such a generator. The first call gives 54236, and
    // 54236 % 8 = 4, so row 1 of a gets X = 4. n must be above zero.
    auto next = [&](int n) {
      seed = seed * 1103515245u + 12345u;
      return int((seed >> 16) % uint32_t(n));
    };
    // X falls in 0..7 and is NULL in rows 7, 14 and 21. Braced initializers are evaluated left to
    // right, so X is drawn before Name; a NULL row skips its draw for X. Adding a row or a column
    // here shifts all later values, those of b and c included.
    for (int id = 1; id <= 24; ++id)
      A.push_back({id, id % 7 == 0 ? Int() : Int(next(8)), "a" + std::to_string(next(5))});
    // Aid falls in 1..30 while a.Id ends at 24, so values from 25 on have no partner. Aid is NULL
    // in rows 9, 18, 27 and 36, Z in rows 11, 22 and 33.
    for (int id = 1; id <= 36; ++id)
      B.push_back({id, id % 9 == 0 ? Int() : Int(1 + next(30)), id % 11 == 0 ? Int() : Int(next(7)),
                   "b" + std::to_string(next(5))});
    // Six rows make c the smallest table, which the plan tests count on. Bid can reach 40 while
    // b.Id ends at 36, so a c row may lack a partner even where Bid is not NULL.
    for (int id = 1; id <= 6; ++id) C.push_back({id, id == 6 ? Int() : Int(1 + next(40)), next(5)});

    // Maps an empty optional to a NULL parameter, so the table and the in-memory row agree on
    // which values are missing.
    auto value = [](Int v) { return v ? TParamValue::Integer(*v) : TParamValue::Null(); };
    TQueryStatement insertA(Db.Database()), insertB(Db.Database()), insertC(Db.Database());
    insertA.Prepare("INSERT INTO a VALUES (?, ?, ?)");
    insertB.Prepare("INSERT INTO b VALUES (?, ?, ?, ?)");
    insertC.Prepare("INSERT INTO c VALUES (?, ?, ?)");
    for (const TRowA& r : A) {
      const TParamValue values[] = {TParamValue::Integer(r.Id), value(r.X), TParamValue::String(r.Name)};
      insertA.Execute(values);
    }
    for (const TRowB& r : B) {
      const TParamValue values[] = {TParamValue::Integer(r.Id), value(r.Aid), value(r.Z),
                                    TParamValue::String(r.Name)};
      insertB.Execute(values);
    }
    for (const TRowC& r : C) {
      const TParamValue values[] = {TParamValue::Integer(r.Id), value(r.Bid), TParamValue::Integer(r.W)};
      insertC.Execute(values);
    }
  }

  static Strings Rows(TQueryResult& result) { return tvtest::ResultRows(result); }

  // Prepares and runs one statement and returns its rows as text, in the order delivered; callers
  // sort them. A plan is requested only when the caller passes a string for it. Every call also
  // checks that the affected-row count equals the result's row count, so calls that drop the rows
  // still test something.
  Strings Select(const std::string& sql, std::vector<TParamValue> params = {}, std::string* plan = nullptr) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(sql);
    statement.Execute(params, plan != nullptr);
    if (plan) *plan = statement.PlanText();
    EXPECT_EQ(statement.RowsAffected(), statement.Result()->RowCount()) << sql;
    // The rows become strings while the statement still exists, so nothing returned refers to the
    // local statement.
    return Rows(*statement.Result());
  }

  tvtest::TTempDir Private;
  std::vector<TRowA> A;
  std::vector<TRowB> B;
  std::vector<TRowC> C;
};

// Each case pairs a query with a lambda that computes its rows by looping over A, B and C. The
// lambda must write its columns in SELECT order, whatever order its loops run in, because rows are
// compared as joined text.
TEST_F(JoinQueryTest, JoinsGiveTheRowsOfANestedLoopInAnyOrder) {
  using Ref = std::function<Strings()>;
  // The rows of a whose X is (or is not) the Aid of a b row past the third.
  const auto aidOfLaterB = [&](bool in) {
    Strings r;
    for (auto& x : A) {
      // Rows 9, 18, 27 and 36 of b have a NULL Aid and lie past the third, so by Eq the a rows
      // with NULL X (7, 14 and 21) always count as found. They belong to the IN result and are
      // missing from the NOT IN one.
      bool found = false;
      for (auto& y : B) found = found || (y.Id > 3 && Eq(x.X, y.Aid));
      if (found == in) r.push_back(std::to_string(x.Id));
    }
    return r;
  };
  const struct {
    const char* Sql;
    Ref Expected;
  } cases[] = {
      {"SELECT a.Id, b.Id FROM a, b WHERE a.X = b.Aid",
       [&] {
         // The NULLs join too: three a rows with NULL X meet four b rows with NULL Aid and add 12
         // rows to the ordinary matches.
         Strings r;
         for (auto& x : A)
           for (auto& y : B)
             if (Eq(x.X, y.Aid)) r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id));
         return r;
       }},
      {"SELECT a.Id, b.Id FROM a, b WHERE a.X = b.Z + 1",
       [&] {
         Strings r;
         for (auto& x : A)
           for (auto& y : B)
             // NULL + 1 is NULL, and NULL = NULL holds.
             if (Eq(x.X, y.Z ? Int(*y.Z + 1) : Int()))
               r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id));
         return r;
       }},
      {"SELECT a.Id, b.Id FROM a JOIN b ON a.Id = b.Aid AND b.Z = 5",
       [&] {
         Strings r;
         for (auto& x : A)
           for (auto& y : B)
             if (Eq(x.Id, y.Aid) && Eq(y.Z, 5))
               r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id));
         return r;
       }},
      {"SELECT a.Id, b.Id FROM a INNER JOIN b ON a.X < b.Z",
       [&] {
         // Less is false as soon as one side is NULL, so a rows 7, 14 and 21 and b rows 11, 22 and
         // 33 never appear, in contrast to the equality joins.
         Strings r;
         for (auto& x : A)
           for (auto& y : B)
             if (Less(x.X, y.Z)) r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id));
         return r;
       }},
      // LEFT OUTER: an a row without a partner comes once, with b NULL.
      {"SELECT a.Id, b.Id, b.Z FROM a LEFT OUTER JOIN b ON a.Id = b.Aid",
       [&] {
         Strings r;
         for (auto& x : A) {
           bool matched = false;
           for (auto& y : B)
             if (Eq(x.Id, y.Aid)) {
               matched = true;
               r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id) + "|" + Text(y.Z));
             }
           if (!matched) r.push_back(std::to_string(x.Id) + "|NULL|NULL");
         }
         return r;
       }},
      // The ON condition's single-table part stays with the outer join; the WHERE's applies after.
      {"SELECT a.Id, b.Id FROM a LEFT JOIN b ON a.Id = b.Aid AND b.Z = 5",
       [&] {
         Strings r;
         for (auto& x : A) {
           // The flag also covers b.Z = 5. An a row whose partners all have another Z still comes
           // once, with NULL, instead of vanishing.
           bool matched = false;
           for (auto& y : B)
             if (Eq(x.Id, y.Aid) && Eq(y.Z, 5)) {
               matched = true;
               r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id));
             }
           if (!matched) r.push_back(std::to_string(x.Id) + "|NULL");
         }
         return r;
       }},
      {"SELECT a.Id, b.Id FROM a LEFT OUTER JOIN b ON a.Id = b.Aid WHERE b.Z = 5",
       [&] {
         // This is the inner join's loop, with no branch for unmatched rows. Such a row would
         // carry b.Z as NULL, and NULL = 5 is false, so the WHERE removes it.
         Strings r;
         for (auto& x : A)
           for (auto& y : B)
             if (Eq(x.Id, y.Aid) && Eq(y.Z, 5))
               r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id));
         return r;
       }},
      // RIGHT OUTER is the mirrored LEFT OUTER.
      {"SELECT a.Id, b.Id FROM a RIGHT OUTER JOIN b ON a.Id = b.Aid",
       [&] {
         Strings r;
         // b is the preserved side, so it is the outer loop here. Rows with a NULL Aid or an Aid
         // above 24 find no a.Id and come once with NULL in front.
         for (auto& y : B) {
           bool matched = false;
           for (auto& x : A)
             if (Eq(x.Id, y.Aid)) {
               matched = true;
               r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id));
             }
           if (!matched) r.push_back("NULL|" + std::to_string(y.Id));
         }
         return r;
       }},
      // Three tables; c, the smallest, may drive.
      {"SELECT a.Id, b.Id, c.Id FROM a JOIN b ON a.Id = b.Aid JOIN c ON b.Id = c.Bid WHERE c.W > 1",
       [&] {
         Strings r;
         for (auto& x : A)
           for (auto& y : B)
             for (auto& z : C)
               if (Eq(x.Id, y.Aid) && Eq(y.Id, z.Bid) && z.W > 1)
                 r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id) + "|" + std::to_string(z.Id));
         return r;
       }},
      {"SELECT c.Id, b.Id, a.Id FROM c LEFT JOIN b ON c.Bid = b.Id LEFT JOIN a ON b.Aid = a.Id",
       [&] {
         Strings r;
         for (auto& z : C) {
           // One flag per outer join: mb tells whether the c row found a b row, ma whether that b
           // row found an a row. A found b without an a leaves just the last column NULL; a
           // missing b leaves both NULL.
           bool mb = false;
           for (auto& y : B) {
             if (!Eq(z.Bid, y.Id)) continue;
             mb = true;
             bool ma = false;
             for (auto& x : A)
               if (Eq(y.Aid, x.Id)) {
                 ma = true;
                 r.push_back(std::to_string(z.Id) + "|" + std::to_string(y.Id) + "|" + std::to_string(x.Id));
               }
             if (!ma) r.push_back(std::to_string(z.Id) + "|" + std::to_string(y.Id) + "|NULL");
           }
           // b NULL: a's condition b.Aid = a.Id then compares NULL with each a.Id: no match.
           if (!mb) r.push_back(std::to_string(z.Id) + "|NULL|NULL");
         }
         return r;
       }},
      // a, smaller than b, drives: the outer join to c moves with b.
      {"SELECT a.Id, b.Id, c.Id FROM b JOIN a ON b.Aid = a.Id LEFT OUTER JOIN c ON b.Id = c.Bid",
       [&] {
         Strings r;
         // The loops follow the declared joins, b then a then c, while the text is written a, b, c
         // as selected. An unmatched c adds a row only for a pair that already passed the inner
         // join.
         for (auto& y : B)
           for (auto& x : A) {
             if (!Eq(y.Aid, x.Id)) continue;
             bool matched = false;
             for (auto& z : C)
               if (Eq(y.Id, z.Bid)) {
                 matched = true;
                 r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id) + "|" + std::to_string(z.Id));
               }
             if (!matched) r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id) + "|NULL");
           }
         return r;
       }},
      // The RIGHT OUTER JOIN's table drives, what stands before it is one outer group.
      {"SELECT a.Id, b.Id, c.Id FROM b JOIN c ON b.Id = c.Bid RIGHT OUTER JOIN a ON b.Aid = a.Id",
       [&] {
         Strings r;
         for (auto& x : A) {
           // The flag is set only when b and c both match, since the two form one group. An a row
           // with a partner in b but none in c gives NULL for both columns, not the b.Id it found.
           bool matched = false;
           for (auto& y : B)
             for (auto& z : C)
               if (Eq(y.Aid, x.Id) && Eq(y.Id, z.Bid)) {
                 matched = true;
                 r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id) + "|" + std::to_string(z.Id));
               }
           if (!matched) r.push_back(std::to_string(x.Id) + "|NULL|NULL");
         }
         return r;
       }},
      // c, the smallest, drives ahead of the re-rooted b; a stays b's outer group.
      {"SELECT a.Id, b.Id, c.Id FROM a RIGHT OUTER JOIN b ON a.Id = b.Aid JOIN c ON c.Bid = b.Id",
       [&] {
         Strings r;
         for (auto& y : B)
           for (auto& z : C) {
             // The inner join to c decides first whether the b row counts at all; only then may a
             // missing a be filled with NULL. A b row without a c row yields nothing.
             if (!Eq(z.Bid, y.Id)) continue;
             bool matched = false;
             for (auto& x : A)
               if (Eq(x.Id, y.Aid)) {
                 matched = true;
                 r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id) + "|" + std::to_string(z.Id));
               }
             if (!matched) r.push_back("NULL|" + std::to_string(y.Id) + "|" + std::to_string(z.Id));
           }
         return r;
       }},
      // An ON part that mixes tables in one operand leaves the order as declared.
      {"SELECT a.Id, b.Id, c.Id FROM a JOIN b ON a.Id = b.Aid JOIN c ON c.Bid = b.Id + a.Id - a.Id",
       [&] {
         // a.Id is never NULL, so b.Id + a.Id - a.Id is just b.Id, and the reference can compare
         // Bid with Id directly. The detour in the SQL serves to put two tables into one operand.
         Strings r;
         for (auto& x : A)
           for (auto& y : B)
             for (auto& z : C)
               if (Eq(x.Id, y.Aid) && Eq(z.Bid, y.Id))
                 r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id) + "|" + std::to_string(z.Id));
         return r;
       }},
      // Single-table conditions on both sides of a cartesian product, and one that mixes them.
      {"SELECT a.Id, c.Id FROM a, c WHERE a.X = 3 AND c.W = 2",
       [&] {
         Strings r;
         for (auto& x : A)
           for (auto& z : C)
             if (Eq(x.X, 3) && z.W == 2) r.push_back(std::to_string(x.Id) + "|" + std::to_string(z.Id));
         return r;
       }},
      {"SELECT a.Id, c.Id FROM a, c WHERE a.X = 3 OR c.W = 2",
       [&] {
         // With OR neither half can restrict its table beforehand: an a row with X = 5 still pairs
         // with the c rows where W is 2. The reference therefore tests the whole condition on each
         // pair.
         Strings r;
         for (auto& x : A)
           for (auto& z : C)
             if (Eq(x.X, 3) || z.W == 2) r.push_back(std::to_string(x.Id) + "|" + std::to_string(z.Id));
         return r;
       }},
      // An unqualified name carried by both tables binds to the first in FROM order.
      {"SELECT Name, b.Id FROM a, b WHERE a.Id = b.Aid AND b.Z = 2",
       [&] {
         // Names in a begin with "a" and names in b with "b", so binding Name to the wrong table
         // would change the text of the row.
         Strings r;
         for (auto& x : A)
           for (auto& y : B)
             if (Eq(x.Id, y.Aid) && Eq(y.Z, 2)) r.push_back(x.Name + "|" + std::to_string(y.Id));
         return r;
       }},
      // IN and NOT IN: NULL finds NULL, so NOT IN is exactly the complement.
      {"SELECT Id FROM a WHERE X IN (SELECT Z FROM b WHERE Aid > 20)",
       [&] {
         Strings r;
         for (auto& x : A) {
           // Collects whether any qualifying b row equals X, NULL included. Less(20, y.Aid) is
           // false for a NULL Aid, so those b rows never enter the sub-select.
           bool in = false;
           for (auto& y : B)
             if (Less(20, y.Aid) && Eq(x.X, y.Z)) in = true;
           if (in) r.push_back(std::to_string(x.Id));
         }
         return r;
       }},
      {"SELECT Id FROM a WHERE X NOT IN (SELECT Z FROM b WHERE Aid > 20)",
       [&] {
         Strings r;
         for (auto& x : A) {
           bool in = false;
           for (auto& y : B)
             if (Less(20, y.Aid) && Eq(x.X, y.Z)) in = true;
           if (!in) r.push_back(std::to_string(x.Id));
         }
         return r;
       }},
      // b.Aid has an index: the sub-select's rows stay its filtered view, probed per row.
      {"SELECT Id FROM a WHERE X IN (SELECT Aid FROM b WHERE Id > 3)", [&] { return aidOfLaterB(true); }},
      {"SELECT Id FROM a WHERE X NOT IN (SELECT Aid FROM b WHERE Id > 3)",
       [&] { return aidOfLaterB(false); }},
      {"SELECT a.Id, b.Id FROM a JOIN b ON a.Id = b.Aid WHERE b.Z IN (SELECT W FROM c) AND a.X <> 1",
       [&] {
         Strings r;
         for (auto& x : A)
           for (auto& y : B) {
             bool in = false;
             for (auto& z : C) in = in || Eq(y.Z, z.W);
             // a.X <> 1 is written as !Eq, so an a row with NULL X passes it: NULL equals only
             // NULL, hence it differs from 1.
             if (Eq(x.Id, y.Aid) && in && !Eq(x.X, 1))
               r.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id));
           }
         return r;
       }},
      // A sub-select of a sub-select.
      {"SELECT Id FROM c WHERE Bid IN (SELECT Id FROM b WHERE Aid IN (SELECT Id FROM a WHERE X = 2))",
       [&] {
         Strings r;
         for (auto& z : C) {
           bool in = false;
           for (auto& y : B) {
             // Evaluated afresh for each b row: whether its Aid is the Id of an a row with X = 2.
             // Only such b rows offer their Id to the outer IN.
             bool inner = false;
             for (auto& x : A) inner = inner || (Eq(x.X, 2) && Eq(y.Aid, x.Id));
             in = in || (inner && Eq(z.Bid, y.Id));
           }
           if (in) r.push_back(std::to_string(z.Id));
         }
         return r;
       }},
  };
  for (const auto& c : cases) {
    const Strings expected = Sorted(c.Expected());
    // Two empty results would compare equal whatever the engine did, so a case without expected
    // rows fails here first.
    EXPECT_FALSE(expected.empty()) << c.Sql << ": the fixture rows must hold a match";
    EXPECT_EQ(Sorted(Select(c.Sql)), expected) << c.Sql;
    EXPECT_EQ(Sorted(Select(std::string(c.Sql) + " NOJOINOPTIMIZE")), expected) << c.Sql << " NOJOINOPTIMIZE";
  }
}

// With 24, 36 and 6 rows in a, b and c, the optimizer is expected to start from c although the
// query names it last. The clause must keep the declared order and still return the same rows.
TEST_F(JoinQueryTest, TheSmallestFilteredTableDrivesUnlessNoJoinOptimizeIsGiven) {
  std::string plan;
  const std::string sql = "SELECT a.Id, c.Id FROM a JOIN b ON a.Id = b.Aid JOIN c ON b.Id = c.Bid";
  const Strings rows = Sorted(Select(sql, {}, &plan));
  EXPECT_NE(plan.find("Optimized Join Ordering"), std::string::npos) << plan;
  EXPECT_NE(plan.find("The driver table is the c table (c)"), std::string::npos) << plan;
  std::string fixed;
  EXPECT_EQ(Sorted(Select(sql + " NOJOINOPTIMIZE", {}, &fixed)), rows);
  EXPECT_NE(fixed.find("The joins have not been attempted to be optimized due to the inclusion of the \r\n"
                       "NOJOINOPTIMIZE clause"),
            std::string::npos)
      << fixed;
  EXPECT_EQ(fixed.find("Optimized Join Ordering"), std::string::npos) << fixed;

  // A filter makes b the smallest.
  std::string filtered;
  // b.Id is unique in the fixture, so the filter leaves one row of b against 24 of a. The size
  // after filtering decides the driver, not the 36 rows stored.
  Select("SELECT a.Id FROM a, b WHERE a.Id = b.Aid AND b.Id = 3", {}, &filtered);
  EXPECT_NE(filtered.find("The driver table is the b table (b)"), std::string::npos) << filtered;
  EXPECT_NE(filtered.find("to the b table (b) before any joins"), std::string::npos) << filtered;
}

TEST_F(JoinQueryTest, ASmallerDriverTakesTheJoinTreeAlongItsConditions) {
  // The smallest table last: the tree is re-rooted at it, each join keeps its condition (mirrored
  // where it now runs the other way) and no table is joined by a cartesian product.
  std::string plan;
  Select("SELECT a.Id FROM b JOIN a ON b.Aid = a.Id JOIN c ON b.Id = c.Bid", {}, &plan);
  const size_t optimized = plan.find("Optimized Join Ordering");
  ASSERT_NE(optimized, std::string::npos) << plan;
  // The search is confined to the text from the heading on, so a join order printed before it
  // cannot satisfy the check. In that part the declared b.Id = c.Bid must read c.Bid = b.Id, while
  // b.Aid = a.Id keeps its direction.
  const std::string after = plan.substr(optimized);
  EXPECT_NE(
      after.find("The driver table is the c table (c)\r\n\r\nThe c table (c) is joined to the b table (b) "
                 "with the INNER JOIN expression:\r\n\r\nc.Bid = b.Id\r\n\r\nThe b table (b) is joined "
                 "to the a table (a) with the INNER JOIN expression:\r\n\r\nb.Aid = a.Id"),
      std::string::npos)
      << plan;
  EXPECT_EQ(plan.find("CARTESIAN"), std::string::npos) << plan;

  // a would drive with fewer rows, but b's Z has no index: the join to b would lose its index.
  std::string kept;
  Select("SELECT a.Id FROM b JOIN a ON b.Z = a.Id", {}, &kept);
  EXPECT_EQ(kept.find("Optimized Join Ordering"), std::string::npos) << kept;
  EXPECT_NE(kept.find("The joins are already in optimal order and cannot be optimized any further"),
            std::string::npos)
      << kept;

  // An ON part with a mixed operand is a condition of its table's own: no order is tried.
  std::string own;
  Select("SELECT a.Id FROM b JOIN a ON b.Aid = a.Id JOIN c ON c.Bid = b.Id + a.Id", {}, &own);
  EXPECT_EQ(own.find("Optimized Join Ordering"), std::string::npos) << own;
  EXPECT_NE(own.find("Optimizer will attempt to re-order the joins"), std::string::npos) << own;
  EXPECT_NE(own.find("c.Bid = b.Id + a.Id\r\n\r\nis UN-OPTIMIZED\r\n"), std::string::npos) << own;
}

// Both statements fix the join order with NOJOINOPTIMIZE, so they differ only in the costs clause.
// The cost itself is not compared, just the words around it, which leaves the figure free to
// change.
TEST_F(JoinQueryTest, TheJoinExecutionBlockTellsWhetherCostsCount) {
  std::string plain, costs;
  Select("SELECT a.Id FROM a JOIN b ON a.Id = b.Aid NOJOINOPTIMIZE", {}, &plain);
  Select("SELECT a.Id FROM a JOIN b ON a.Id = b.Aid NOJOINOPTIMIZE JOINOPTIMIZECOSTS", {}, &costs);
  EXPECT_NE(plain.find("Join Execution\r\n--------------\r\n\r\nCosts ARE NOT being taken into account when "
                       "executing this join\r\nUse the JOINOPTIMIZECOSTS clause"),
            std::string::npos)
      << plain;
  EXPECT_NE(plain.find("a.Id = b.Aid\r\n\r\nis OPTIMIZED\r\n"), std::string::npos) << plain;
  EXPECT_NE(costs.find("Costs ARE being taken into account when executing this join\r\nRemove the "
                       "JOINOPTIMIZECOSTS clause"),
            std::string::npos)
      << costs;
  EXPECT_NE(costs.find("a.Id = b.Aid\r\n\r\nis OPTIMIZED and is estimated to cost "), std::string::npos)
      << costs;
  EXPECT_NE(costs.find(" bytes per candidate row"), std::string::npos) << costs;
}

// A plain equality between columns of two tables in the WHERE must be planned as an inner join.
// With b.Aid + 1 on one side the same kind of condition is expected to stay a scan condition over
// a cartesian join.
TEST_F(JoinQueryTest, ThePlanTellsJoinExpressionsFromScanConditions) {
  std::string join;
  Select("SELECT a.Id FROM a, b WHERE a.X = b.Aid NOJOINOPTIMIZE", {}, &join);
  EXPECT_NE(
      join.find("The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) "
                "with the INNER JOIN expression:\r\n\r\na.X = b.Aid"),
      std::string::npos)
      << join;
  EXPECT_EQ(join.find("Scan Expression Execution"), std::string::npos) << join;
  // b.Aid has an index: b is read through a filter on it, refreshed for every row of a.
  EXPECT_NE(join.find("a.X = b.Aid\r\n\r\nis OPTIMIZED\r\n"), std::string::npos) << join;
  std::string scan;
  Select("SELECT a.Id FROM a, b WHERE a.X = b.Aid + 1 NOJOINOPTIMIZE", {}, &scan);
  EXPECT_NE(scan.find("with a CARTESIAN JOIN"), std::string::npos) << scan;
  EXPECT_NE(scan.find("Scan Expression Execution"), std::string::npos) << scan;
  // The 24 is the number of rows SetUp puts into a and has to follow any change there.
  EXPECT_NE(scan.find("a (a) table opened shared, has 24 rows"), std::string::npos) << scan;
}

// Filtering b by Z = 5 ahead of the join would change the meaning. An a row whose one partner has
// Z = 3 would seem to have none and come back with NULL, though the WHERE rejects it once the row
// is joined.
TEST_F(JoinQueryTest, AnOuterJoinsTableKeepsItsWhereConditionUntilTheRowIsJoined) {
  std::string plan;
  Select("SELECT a.Id FROM a LEFT OUTER JOIN b ON a.Id = b.Aid WHERE b.Z = 5", {}, &plan);
  EXPECT_NE(plan.find("due to the b table (b) being the target of an OUTER join"), std::string::npos) << plan;
  std::string sub;
  Select("SELECT Id FROM a WHERE Id IN (SELECT Aid FROM b)", {}, &sub);
  EXPECT_NE(sub.find("Sub-Query Execution"), std::string::npos) << sub;
}

TEST_F(JoinQueryTest, AnInSubSelectIsPlannedAsAScanConditionAndItsProbe) {
  // Through a filter on the indexed column, and through the sorted values of an unindexed one.
  for (const char* sql : {"SELECT Id FROM a WHERE Id IN (SELECT Aid FROM b)",
                          "SELECT Id FROM a WHERE Id IN (SELECT Z FROM b)"}) {
    std::string plan;
    Select(sql, {}, &plan);
    EXPECT_NE(plan.find("Scan Expression Execution\r\n-------------------------\r\n\r\nThe expression:"),
              std::string::npos)
        << plan;
    const size_t block =
        plan.find("Sub-Query Execution\r\n-------------------\r\n\r\nThe expression:\r\n\r\n");
    // An assertion, because block is the start position of the searches below; they must read the
    // sub-query's part and not a cost line printed earlier.
    ASSERT_NE(block, std::string::npos) << plan;
    // Searching from block + 1 skips the heading just found. The sub-select is probed for the 24
    // rows of a, yet its block may appear once.
    EXPECT_EQ(plan.find("Sub-Query Execution", block + 1), std::string::npos) << "one block per execution";
    EXPECT_NE(plan.find("is OPTIMIZED and is estimated to cost ", block), std::string::npos) << plan;
    EXPECT_NE(plan.find(" bytes per candidate row\r\n", block), std::string::npos) << plan;
  }
}

// The plan text accumulates over executions of one statement, so the second call's share is what
// follows the first text. Both shares must match up to the footer, which shows that the first run
// leaves nothing behind that alters planning.
TEST_F(JoinQueryTest, ARepeatedExecutionPlansAndReturnsTheSame) {
  TQueryStatement statement(Db.Database());
  statement.Prepare("SELECT a.Id, c.Id FROM a JOIN b ON a.Id = b.Aid JOIN c ON b.Id = c.Bid WHERE a.X > 2");
  statement.Execute({}, true);
  const Strings first = Sorted(Rows(*statement.Result()));
  const std::string firstPlan = statement.PlanText();
  statement.Execute({}, true);
  EXPECT_EQ(Sorted(Rows(*statement.Result())), first);
  const std::string plan = statement.PlanText();
  // Must hold before the substr below, which throws if its start lies past the end of the text.
  ASSERT_EQ(plan.substr(0, firstPlan.size()), firstPlan);
  // The second execution's lines equal the first's but for the timing in the footer.
  auto withoutTiming = [](std::string text) {
    const size_t at = text.find(">>>>> ");
    return at == std::string::npos ? text : text.substr(0, at);
  };
  EXPECT_EQ(withoutTiming(plan.substr(firstPlan.size())), withoutTiming(firstPlan));
}

// The handler asks to stop on its first call. Execute then has to return false, call it no further
// and leave the plan without its closing footer.
TEST_F(JoinQueryTest, ProgressCoversSubSelectsAndAnAbortThereStopsTheStatement) {
  TQueryStatement statement(Db.Database());
  statement.Prepare("SELECT Id, X FROM a WHERE Id IN (SELECT Aid FROM b) ORDER BY X");
  std::vector<int32_t> reported;
  statement.OnProgress = [&](int32_t percent, bool& abort) {
    reported.push_back(percent);
    abort = true;
  };
  EXPECT_FALSE(statement.Execute({}, true));
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_EQ(statement.PlanText().find(">>>>> "), std::string::npos);

  // Over no rows the handler hears 100 once.
  TTableSpec spec;
  spec.Fields = {{"N", ftInteger}, {"M", ftInteger}};
  Db.CreateTable("empty", spec);
  TQueryStatement empty(Db.Database());
  empty.Prepare("SELECT N, M FROM empty ORDER BY M");
  // The vector is shared with the first statement's handler, so its one entry has to go before the
  // second statement reports.
  reported.clear();
  empty.OnProgress = [&](int32_t percent, bool&) { reported.push_back(percent); };
  EXPECT_TRUE(empty.Execute());
  // The braces build a vector with the single element 100; with parentheses it would hold 100
  // zeros.
  EXPECT_EQ(reported, std::vector<int32_t>{100});
  EXPECT_EQ(empty.RowsAffected(), 0);
}

// The query reads as "a" under the name FULL, joined to b by an inner join. The reference thus has
// no branch for rows without a partner, which a full outer join would need.
TEST_F(JoinQueryTest, FullBeforeJoinIsTheCorrelationNameOfAnInnerJoin) {
  Strings expected;
  for (auto& x : A)
    for (auto& y : B)
      if (Eq(x.Id, y.Aid)) expected.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id));
  EXPECT_EQ(Sorted(Select("SELECT FULL.Id, b.Id FROM a FULL JOIN b ON FULL.Id = b.Aid")), Sorted(expected));
}

// The reference leaves out the IN condition because it adds nothing: a joined row with b.Z = z
// already supplies its own Aid, equal to a.Id, to the sub-select.
TEST_F(JoinQueryTest, ParametersOfAJoinAreReadAtEveryExecution) {
  TQueryStatement statement(Db.Database());
  statement.Prepare(
      "SELECT a.Id, b.Id FROM a JOIN b ON a.Id = b.Aid WHERE b.Z = ? AND a.Id IN (SELECT Aid FROM b WHERE Z "
      "= ?)");
  // Going back to 1 after 4 shows that neither the filter nor the sub-select's values linger from
  // the previous execution.
  for (int z : {1, 4, 1}) {
    const TParamValue values[] = {TParamValue::Integer(z), TParamValue::Integer(z)};
    statement.Execute(values);
    Strings expected;
    for (auto& x : A)
      for (auto& y : B)
        if (Eq(x.Id, y.Aid) && Eq(y.Z, z))
          expected.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id));
    EXPECT_EQ(Sorted(Rows(*statement.Result())), Sorted(expected)) << z;
  }
}

// All of these must fail in Prepare, before anything runs, and the message has to name the
// offending part. In the third case the ON condition does not mention an earlier table; in the
// fourth it uses c before c has been joined.
TEST_F(JoinQueryTest, NamesThatDoNotFitTheTablesAreRefused) {
  const struct {
    const char* Sql;
    uint16_t Code;
    const char* Fragment;
  } cases[] = {
      {"SELECT * FROM a x, b x", DEZIVA_SQLPARSE, "Duplicate table or table correlation name x"},
      {"SELECT a.Id FROM a JOIN b ON a.Id = q.Aid", DEZIVA_SQLPARSE, "q.Aid"},
      {"SELECT a.Id FROM a JOIN b ON b.Z = 1", DEZIVA_SQLPARSE,
       "JOIN clause expression for table b is invalid"},
      {"SELECT a.Id FROM a JOIN b ON a.Id = c.Bid JOIN c ON c.W = b.Id", DEZIVA_SQLPARSE,
       "Table correlation name c in JOIN clause expression is invalid"},
      {"SELECT Id FROM a WHERE Id IN (SELECT Nope FROM b)", DEZIVA_SQLPARSE, "Nope"},
      // A sub-select sees only its own tables.
      {"SELECT Id FROM a WHERE Id IN (SELECT Aid FROM b WHERE b.Z = a.X)", DEZIVA_SQLPARSE, "a.X"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(ErrorOf([&] { TQueryStatement(Db.Database()).Prepare(c.Sql); }, &text), c.Code)
        << c.Sql << ": " << text;
    EXPECT_NE(text.find(c.Fragment), std::string::npos) << c.Sql << ": " << text;
  }
}

TEST_F(JoinQueryTest, AQueryWithItsOwnSubSelectIsCannedAndCountsEveryPlaceholder) {
  TQueryStatement statement(Db.Database());
  // Set before Prepare, since the checks below expect the decision against a live result to be
  // visible before the first execution.
  statement.RequestLive = true;
  statement.Prepare("SELECT * FROM a WHERE X = ? AND Id IN (SELECT Aid FROM b WHERE Z = ?)");
  EXPECT_EQ(statement.ParamCount(), 2);
  EXPECT_EQ(statement.Kind(), TStatementKind::Select);
  EXPECT_FALSE(statement.LiveResult());
  EXPECT_TRUE(statement.SelectStar());
  // Parameters some row of the fixture meets.
  int xValue = -1, zValue = -1;
  for (auto& x : A)
    for (auto& y : B)
      if (xValue < 0 && x.X && y.Z && Eq(x.Id, y.Aid)) xValue = *x.X, zValue = *y.Z;
  // The order is that of the placeholders in the SQL text: the outer X first, then Z inside the
  // sub-select.
  const TParamValue values[] = {TParamValue::Integer(xValue), TParamValue::Integer(zValue)};
  statement.Execute(values);
  Strings expected;
  for (auto& x : A) {
    bool in = false;
    for (auto& y : B) in = in || (Eq(y.Z, zValue) && Eq(x.Id, y.Aid));
    if (Eq(x.X, xValue) && in)
      expected.push_back(std::to_string(x.Id) + "|" + std::to_string(xValue) + "|" + x.Name);
  }
  ASSERT_FALSE(expected.empty()) << "the fixture rows must hold a match";
  EXPECT_EQ(Sorted(Rows(*statement.Result())), Sorted(expected));
}

// A parameter's type is known only when a value is bound, so text against an integer column is
// refused by Execute, not Prepare. The three queries put the placeholder in a plain scan, a joined
// table and a sub-select.
TEST_F(JoinQueryTest, BoundValuesAreCheckedAgainstTheirComparisonsAtEveryExecution) {
  for (const char* sql :
       {"SELECT Id FROM a WHERE X = ?", "SELECT a.Id FROM a, b WHERE a.Id = b.Aid AND b.Z = ?",
        "SELECT Id FROM a WHERE Id IN (SELECT Aid FROM b WHERE Z = ?)"}) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(sql);
    const TParamValue text[] = {TParamValue::String("abc")};
    EXPECT_EQ(ErrorOf([&] { statement.Execute(text); }), DEZIVA_SQLPARSE) << sql;
    // The statement stays usable with a value that fits.
    const TParamValue number[] = {TParamValue::Integer(2)};
    EXPECT_TRUE(statement.Execute(number)) << sql;
    // Relies on the generated rows: the value 2 must occur in a.X, and in b.Z on rows whose Aid
    // exists in a.
    EXPECT_GT(statement.RowsAffected(), 0) << sql;
  }
}

TEST_F(JoinQueryTest, MoreConditionsThanACursorHasFiltersAreCheckedPerRow) {
  std::string sql = "SELECT a.Id, b.Id FROM a, b WHERE a.Id = b.Aid";
  // Adds 160 conditions with values from 100 to 179. No Id reaches them, as a ends at 24 and b at
  // 36, so each one holds and the reference can ignore them.
  for (int i = 0; i < 80; ++i)
    sql += " AND a.Id <> " + std::to_string(100 + i) + " AND b.Id <> " + std::to_string(100 + i);
  // Placed last on purpose of the check: if conditions beyond a limit were dropped, this one would
  // be lost and too many rows would come back.
  sql += " AND b.Z = 3";
  Strings expected;
  for (auto& x : A)
    for (auto& y : B)
      if (Eq(x.Id, y.Aid) && Eq(y.Z, 3))
        expected.push_back(std::to_string(x.Id) + "|" + std::to_string(y.Id));
  EXPECT_EQ(Sorted(Select(sql)), Sorted(expected));
}

TEST_F(JoinQueryTest, StarExpandsEveryTableInFromOrder) {
  TQueryStatement statement(Db.Database());
  statement.Prepare("SELECT * FROM c, a WHERE c.Id = 1 AND a.Id = 2");
  statement.Execute();
  TQueryResult& result = *statement.Result();
  // c's three columns come first, then a's: Id, Bid, W, Id_1, X, Name. The second Id gets a suffix
  // so that names stay distinct.
  ASSERT_EQ(result.ColumnCount(), 6u);
  EXPECT_EQ(result.ColumnName(0), "Id");
  EXPECT_EQ(result.ColumnName(3), "Id_1");
  EXPECT_EQ(result.ColumnName(5), "Name");
  EXPECT_EQ(Rows(result).size(), 1u);
  TQueryStatement one(Db.Database());
  one.Prepare("SELECT a.*, c.W FROM a, c WHERE a.Id = 2 AND c.Id = 1");
  one.Execute();
  // a.* contributes three columns and c.W one, so a qualified star expands its own table alone.
  EXPECT_EQ(one.Result()->ColumnCount(), 4u);
}

}  // namespace
}  // namespace deziva
