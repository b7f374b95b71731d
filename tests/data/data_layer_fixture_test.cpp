// The data layer's fixture is the program's layout: the tables hold their fields in file order
// with their types, the indexes the queries count on, and the numbering the program continues.

#include "tests/data/data_layer_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvtest {
namespace {

using deziva::TParamValue;
using Strings = std::vector<std::string>;

// Every table of a database, with its number of fields; a field left out or added would move the
// fields after it.
TEST_F(DataLayerTest, EveryTableHasItsFields) {
  struct TCase {
    const char* Table;
    size_t Fields;
  } cases[] = {{"Property", 25},
               {"Tenant", 41},
               {"RentRate", 8},
               {"Income", 29},
               {"Expense", 22},
               {"Recurring", 18},
               {"Event", 16},
               {"Summary", 7},
               {"Owner", 7},
               {"Contact", 26},
               {"Inspection", 18},
               {"InspectionCategory", 6},
               {"InspectionCheckItem", 7},
               {"InspectionPhotograph", 8},
               {"Asset", 10},
               {"Dimension", 7},
               {"PropertyItemCategory", 6},
               {"Photos", 6},
               {"Logs", 6},
               {"ProRataExpenses", 5},
               {"TypeCodeDescription", 6},
               {"PartialPayments", 6},
               {"BankItems", 9},
               {"CustomFees", 5},
               {"LateFees", 10},
               {"ProRataGroups", 3},
               {"MasterCategory", 5},
               {"MasterCheckItem", 4},
               {"MasterAsset", 5},
               {"Units", 6}};
  for (const TCase& c : cases) {
    deziva::TQueryStatement statement(Database());
    statement.Prepare(std::string("SELECT * FROM ") + c.Table);
    statement.Execute();
    EXPECT_EQ(statement.Result()->ColumnCount(), c.Fields) << c.Table;
  }
}

TEST_F(DataLayerTest, TheFixtureHoldsItsRows) {
  struct TCase {
    const char* Table;
    const char* Count;
  } cases[] = {{"Property", "4"},
               {"Tenant", "6"},
               {"RentRate", "3"},
               {"Income", "10"},
               {"Expense", "5"},
               {"PartialPayments", "5"},
               {"Recurring", "3"},
               {"Event", "4"},
               {"Summary", "0"},
               {"BankItems", "4"},
               {"TypeCodeDescription", "19"},
               {"Units", "3"}};
  for (const TCase& c : cases)
    EXPECT_EQ(Rows(std::string("SELECT COUNT(*) FROM ") + c.Table), Strings{c.Count}) << c.Table;
}

// The program's own lookup rows and new records are numbered on from the last value a new
// database was created with.
TEST_F(DataLayerTest, NumberingGoesOnFromTheCreatedLastValues) {
  EXPECT_EQ(Rows("SELECT TcdId, Type, Code FROM TypeCodeDescription WHERE TcdId > 290 ORDER BY TcdId"),
            (Strings{"291|BANKA|1", "292|PAYEE|0", "293|PAYEE|1"}));
  EXPECT_EQ(Rows("SELECT FeeId FROM CustomFees WHERE FeeName = 'Key cut'"), Strings{"4"});
  Run("INSERT INTO Summary (ParentId, ParentType, SummaryType) VALUES (1, 0, 0)");
  EXPECT_EQ(Rows("SELECT SummaryId, AmountExpected, AmountActual FROM Summary"), Strings{"1|0|0"});
}

}  // namespace
}  // namespace tvtest
