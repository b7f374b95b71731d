/*
 * Creates databases from the schema description in a temporary folder and reads them back, then
 * compares the upgrade statements and the date conversion with fixed expectations. The SchemaTest
 * cases run the create routines and look at the result through layout checks, row counts and SQL,
 * each in a folder of its own. Steps within such a case build on each other, so counts come before
 * inserts. The SchemaText cases use no database and compare values only.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "data/schema/schema.h"
#include "data/schema/schema_sql.h"
#include "data/upgrade_queries.h"
#include "engine/storage/engine_error.h"
#include "tests/data/database_fixture.h"

namespace {

using tvschema::TSchemaTable;
using tvtest::TDatabaseFolderTest;

using SchemaTest = TDatabaseFolderTest;

// One database serves the whole case: first it is checked as made, then the create routines run
// again, and only then are rows added. Moving an insert up would upset the counts.
TEST_F(SchemaTest, ANewDatabaseReadsBackAsTheDescriptionSays) {
  MakeNewDatabase();
  // An ASSERT, because the loop below would pass without checking anything if the list were empty.
  ASSERT_EQ(tvschema::Tables().size(), 30u);
  for (const TSchemaTable& schema : tvschema::Tables()) ExpectLayout(schema);

  // The zeros matter too: they show that those tables exist and can be queried but start without
  // rows. The list is used again after the second run of the routines.
  const std::pair<const char*, int> counts[] = {
      {"TypeCodeDescription", 85}, {"MasterCheckItem", 68}, {"MasterCategory", 38}, {"MasterAsset", 7},
      {"CustomFees", 2},           {"LateFees", 1},         {"ProRataGroups", 1},   {"BankItems", 0},
      {"PartialPayments", 0},      {"Owner", 0},            {"Property", 1},        {"Tenant", 1},
      {"Units", 0},                {"Income", 0}};
  for (const auto& [table, count] : counts) EXPECT_EQ(RowCount(table), count) << table;
  // All the values of the default late-fee row are put in the condition, so a count of 1 means
  // that every one of them matches; a single wrong value gives 0.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM LateFees WHERE PropertyId = 0 AND FeeType1 = 1 AND FeeAmount1 = 25 "
                     "AND FeeDays1 = 1 AND FeeType2 = 2 AND FeeAmount2 = 5 AND FeeDays2 = 2 AND FeeType3 = 0 "
                     "AND FeeAmount3 = 5 AND FeeDays3 = 25"),
            1);
  // Together with the count of 1 above, this shows that the only Tenant row is the one with id 0
  // under property 0.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Tenant WHERE TenantId = 0 AND PropertyId = 0"), 1);
  EXPECT_EQ(QueryInt("SELECT Code FROM TypeCodeDescription WHERE TcdId = 100"), 10);
  // 39 of the 85 rows carry a Further value, which leaves 46 with null. An empty string stored in
  // place of null would lower the count and fail.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM TypeCodeDescription WHERE Further IS NULL"), 85 - 39);
  // The table has no rows, so the 4 can only come from the counter that was set when the table was
  // made. The name is given in lower case here and in mixed case above, and both reach the same
  // table.
  EXPECT_EQ(TableOf("bankitems")->GetLastAutoIncValue(), 4);

  // Running the routines again adds nothing.
  tvschema::CreateMainTables(Dir.Path());
  // Both routines run over a folder that already has every table. Equal counts afterwards mean
  // that the default rows were not inserted a second time.
  tvschema::CreateLookupTables(Dir.Path());
  for (const auto& [table, count] : counts) EXPECT_EQ(RowCount(table), count) << table;

  // New rows continue the numbering; the unique planner key refuses a second "1-17".
  Exec("INSERT INTO Income (IsDeleted, Payment, PropertyId, TenantId, IncomeDate, ForPeriod) "
       "VALUES (FALSE, FALSE, 0, 0, '2026-01-01', '2026-01-01')");
  // Income started without rows, so its first automatic id is 1.
  EXPECT_EQ(QueryInt("SELECT IncomeId FROM Income"), 1);
  // TcdId is left out so that the engine assigns it. The table held 85 rows, yet the next id is
  // 291: numbering goes on from the table's counter and not from its row count.
  Exec("INSERT INTO TypeCodeDescription (Type, Code, Description) VALUES ('CTGY2', 7, 'Parking')");
  EXPECT_EQ(QueryInt("SELECT TcdId FROM TypeCodeDescription WHERE Description = 'Parking'"), 291);
  // Kept in a variable so that exactly the same row is inserted twice; the first must succeed and
  // the second must fail.
  const std::string event = "INSERT INTO Event (PlannerKey, IsDeleted) VALUES ('1-17', FALSE)";
  Exec(event);
  // Written as try and catch because the error code is checked as well: any other engine error
  // thrown here fails the case. ADD_FAILURE is reached only when the insert was accepted.
  try {
    Exec(event);
    ADD_FAILURE() << "a second planner key 1-17 was accepted";
  } catch (const deziva::EDEZIVAEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), 9729);
  }
}

// Covers the two ways a default table can be without rows: emptied, it stays empty, because
// default rows come only with a newly made table; dropped, it is made again together with its two
// rows.
TEST_F(SchemaTest, TheCreateRoutinesLeaveExistingTablesUntouched) {
  tvschema::CreateLookupTables(Dir.Path());
  Exec("DELETE FROM MasterAsset");
  Exec("DROP TABLE CustomFees");
  // The second run finds MasterAsset present but empty and CustomFees gone, so one call exercises
  // both paths.
  tvschema::CreateLookupTables(Dir.Path());
  EXPECT_EQ(RowCount("MasterAsset"), 0);
  EXPECT_EQ(RowCount("CustomFees"), 2);
  // Only the lookup routine ran in this folder, so a table of the main routine must not be there.
  EXPECT_FALSE(TableOf("income")->Exists());
}

// The comparison is by exact text and order, so any change in the description, down to a default
// value or an index option, has to be repeated here.
TEST(SchemaText, TheUpgradeStatementsAreTheDescriptionsTablesAndIndexes) {
  // Neighbouring string literals join into one, so only a comma starts the next statement; a
  // forgotten comma merges two statements into one. In sqlVersion20 the drop has to stand before
  // the create, since IF NOT EXISTS would otherwise keep the index already there under that name.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"sqlVersion19",
       {"CREATE TABLE IF NOT EXISTS recurring (RecurID AUTOINC, PropertyId INTEGER NOT NULL, TenantId INTEGER NOT "
        "NULL, ParentType INTEGER NOT NULL, CategoryId INTEGER NOT NULL, Active BOOLEAN NOT NULL, StartTime "
        "TIMESTAMP NOT NULL, MarkPaid BOOLEAN, Recurrency MEMO NOT NULL, Reference VARCHAR(30), Notes MEMO, Amount "
        "MONEY NOT NULL, MinTime TIMESTAMP, MaxTime TIMESTAMP, NextDue TIMESTAMP, \"Description\" VARCHAR(200), "
        "Payee VARCHAR(100), BankAccountId VARCHAR(10), USER MAJOR VERSION 1)"}},
      {"sqlVersion25",
       {"CREATE TABLE IF NOT EXISTS prorataexpenses (PrExpenseId AUTOINC NOT NULL, ProRataId INTEGER NOT NULL, "
        "Name VARCHAR(30) NOT NULL, Expected MONEY NOT NULL DEFAULT 0, Actual MONEY DEFAULT 0, PRIMARY KEY "
        "(PrExpenseId) USER MAJOR VERSION 1 LAST AUTOINC 5)",
        "CREATE NOCASE INDEX IF NOT EXISTS ByName ON ProRataExpenses (Name)",
        "CREATE INDEX IF NOT EXISTS ByPrId ON ProRataExpenses (ProRataId)",
        "CREATE TABLE IF NOT EXISTS proratagroups (ProRataId AUTOINC NOT NULL, Name VARCHAR(30) NOT NULL, Invoice "
        "VARCHAR(30) NOT NULL, USER MAJOR VERSION 1 LAST AUTOINC 2)",
        "INSERT INTO ProRataGroups (ProRataId, Name, Invoice) VALUES (1, 'Default', 'Pro Rata')",
        "INSERT INTO TypeCodeDescription (Type, Code, Description, Further) VALUES ('CTGY2', -1, 'Pro Rata', "
        "'True')"}},
      {"sqlVersion27a",
       {"CREATE TABLE IF NOT EXISTS bankitems (ItemId AUTOINC NOT NULL, BankAccountId INTEGER NOT NULL, Payee "
        "VARCHAR(100), Payment MONEY, Deposit MONEY, Reference VARCHAR(50), ItemDate DATE NOT NULL, IsDeleted "
        "BOOLEAN NOT NULL DEFAULT FALSE, \"Description\" MEMO, USER MAJOR VERSION 1)"}},
      {"sqlVersion29",
       {"CREATE TABLE IF NOT EXISTS partialpayments (PartialId AUTOINC NOT NULL, IncomeDueId INTEGER NOT NULL, "
        "IncomePaidId INTEGER NOT NULL, PartialPayment MONEY NOT NULL, IsDeleted BOOLEAN NOT NULL, Updates "
        "INTEGER NOT NULL DEFAULT 1, USER MAJOR VERSION 1)",
        "CREATE INDEX IF NOT EXISTS ByIncomeDue ON PartialPayments (IncomeDueId)",
        "CREATE INDEX IF NOT EXISTS ByIncomePaid ON PartialPayments (IncomePaidId)"}},
      {"sqlVersion38",
       {"CREATE INDEX IF NOT EXISTS ByIncomeDue ON PartialPayments (IncomeDueId)",
        "CREATE INDEX IF NOT EXISTS ByIncomePaid ON PartialPayments (IncomePaidId)"}},
      {"sqlCreateUnits",
       {"CREATE TABLE IF NOT EXISTS units (UnitId AUTOINC, PropertyId INTEGER NOT NULL, Name VARCHAR(20) NOT "
        "NULL, \"Description\" VARCHAR(100), Rent MONEY, RentPeriod INTEGER, NOCASE PRIMARY KEY (UnitId) USER "
        "MAJOR VERSION 1)",
        "CREATE UNIQUE NOCASE INDEX IF NOT EXISTS ByProperty ON Units (PropertyId, Name)",
        "CREATE NOCASE INDEX IF NOT EXISTS ByName ON Units (Name)"}},
      {"sqlVersion20",
       {"DROP INDEX TypeCodeDescription.TypeDescription",
        "CREATE NOCASE INDEX IF NOT EXISTS TypeDescription ON TypeCodeDescription (Type, Description) COMPRESS "
        "FULL"}},
      {"sqlMakeIndexes",
       {"CREATE NOCASE INDEX IF NOT EXISTS ByPropertyAndAsset ON Asset (PropertyId, AssetName)",
        "CREATE NOCASE INDEX IF NOT EXISTS PropertyId ON Contact (PropertyId, IndexName) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS TenantId ON Contact (TenantId, IndexName) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS Indexed ON Contact (IndexName) COMPRESS FULL",
        "CREATE INDEX IF NOT EXISTS PropertyAndName ON Dimension (PropertyId, AssetName)",
        "CREATE INDEX IF NOT EXISTS StartTime ON Event (StartTime)",
        "CREATE UNIQUE INDEX IF NOT EXISTS PlannerKey ON Event (PlannerKey) COMPRESS FULL",
        "CREATE INDEX IF NOT EXISTS EvnetType ON Event (EventType)",
        "CREATE NOCASE INDEX IF NOT EXISTS Category ON Expense (Category) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS Description ON Expense (Description) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS Payee ON Expense (Payee) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS TempSortAsc ON Expense (TempSort) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS TempSortDsc ON Expense (TempSort DESC) COMPRESS FULL",
        "CREATE INDEX IF NOT EXISTS \"By Tenant\" ON Income (TenantId, IncomeDate, IncomeId)",
        "CREATE INDEX IF NOT EXISTS \"By Date\" ON Income (IncomeDate, TenantId, IncomeId)",
        "CREATE NOCASE INDEX IF NOT EXISTS TempSortAsc ON Income (TempSort) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS TempSortDsc ON Income (TempSort DESC) COMPRESS FULL",
        "CREATE INDEX IF NOT EXISTS \"By Category\" ON Income (Category)",
        "CREATE NOCASE INDEX IF NOT EXISTS TempSortAsc ON Inspection (TempSort) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS TempSortDsc ON Inspection (TempSort DESC) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS Category ON InspectionCategory (InspectionId, CategoryName)",
        "CREATE NOCASE INDEX IF NOT EXISTS ByCategory ON InspectionCheckItem (InspectionCategoryId, ItemName)",
        "CREATE INDEX IF NOT EXISTS ByCategory ON InspectionPhotograph (InspectionCategoryId)",
        "CREATE NOCASE INDEX IF NOT EXISTS Parent ON Logs (ParentType, ParentId, LogTime)",
        "CREATE NOCASE INDEX IF NOT EXISTS Parent ON Photos (ParentType, ParentId)",
        "CREATE UNIQUE NOCASE INDEX IF NOT EXISTS PropertyName ON Property (PropertyName, IsDeleted)",
        "CREATE NOCASE INDEX IF NOT EXISTS TempSortAsc ON Property (TempSort) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS TempSortDsc ON Property (TempSort DESC) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS CategoryName ON PropertyItemCategory (CategoryName)",
        "CREATE UNIQUE INDEX IF NOT EXISTS ByTenant ON RentRate (TenantId, FromDate)",
        "CREATE UNIQUE INDEX IF NOT EXISTS ByParentAndType ON Summary (ParentId, ParentType, SummaryType)",
        "CREATE NOCASE INDEX IF NOT EXISTS PersonName ON Tenant (TenantName) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS PropertyId ON Tenant (PropertyId, TenantName) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS TempSortAsc ON Tenant (TempSort) COMPRESS FULL",
        "CREATE NOCASE INDEX IF NOT EXISTS TempSortDsc ON Tenant (TempSort DESC) COMPRESS FULL",
        "CREATE INDEX IF NOT EXISTS TenantId ON Tenant (TenantId)",
        "CREATE NOCASE INDEX IF NOT EXISTS PropertyAndName ON CustomFees (PropertyId, FeeName)",
        "CREATE UNIQUE INDEX IF NOT EXISTS CategoryAndname ON MasterAsset (MasterCategoryId, AssetName)",
        "CREATE NOCASE INDEX IF NOT EXISTS ByName ON MasterCategory (CategoryName)",
        "CREATE NOCASE INDEX IF NOT EXISTS CategoryAndName ON MasterCheckItem (CheckListCategory, ItemName)",
        "CREATE UNIQUE NOCASE INDEX IF NOT EXISTS TypeCode ON TypeCodeDescription (Type, Code)",
        "CREATE UNIQUE NOCASE INDEX IF NOT EXISTS TypeDescription ON TypeCodeDescription (Type, Description) "
        "COMPRESS FULL"}},
  };
  // Comparing whole lists also catches a missing, an extra or a reordered statement; the query's
  // name is printed to tell the cases apart.
  for (const auto& [name, statements] : cases) EXPECT_EQ(tvdata::UpgradeQuery(name), statements) << name;

  // Step 11 makes Logs with its first Category size and CustomFees with its two fee rows.
  const std::vector<std::string>& v11c = tvdata::UpgradeQuery("sqlVersion11c");
  // Searches the list, so the statement may stand anywhere in it and the others around it are not
  // checked. The text must still match in full, including the VARCHAR(10) of Category.
  EXPECT_NE(std::find(v11c.begin(), v11c.end(),
                      "CREATE TABLE IF NOT EXISTS logs (LogId AUTOINC NOT NULL, ParentType INTEGER NOT NULL, "
                      "ParentId INTEGER NOT NULL, LogTime TIMESTAMP NOT NULL, \"Log\" MEMO, Category VARCHAR(10), "
                      "PRIMARY KEY (LogId) USER MAJOR VERSION 1)"),
            v11c.end());
  // Looks for the second fee row only. The ids are written out in the statement, so the row gets
  // FeeId 2 whatever the counter says.
  EXPECT_NE(std::find(v11c.begin(), v11c.end(),
                      "INSERT INTO CustomFees (FeeId, PropertyId, FeeName, Fee, CategoryId) VALUES (2, 0, 'Credit "
                      "check', 45, 0)"),
            v11c.end());
  // Only the number of statements is checked here, 61 in all, and not their text.
  EXPECT_EQ(tvdata::UpgradeQuery("sqlVersion11d").size(), 2u + 59u);
}

// Covers both conversions, to ISO text and to a day number, and the refusal of malformed text.
TEST(SchemaText, DefaultRowDatesAreReadDayMonthYear) {
  // The middle two tell the order apart: "2/3/2012" is 2 March and "12/1/2012" is 12 January,
  // where a month-first reading would give 3 February and 1 December. The last is a real leap day.
  // Single digits are padded with a zero in the result.
  const std::pair<const char*, const char*> valid[] = {
      {"1/1/2012", "2012-01-01"}, {"2/3/2012", "2012-03-02"}, {"12/1/2012", "2012-01-12"}, {"29/2/2024", "2024-02-29"}};
  for (const auto& [text, iso] : valid) EXPECT_EQ(tvschema::DayMonthYearToIsoDate(text), iso) << text;
  // Day numbers count from 30 December 1899 as 0, so 31 December is 1 and 1 January 1900 is 2.
  EXPECT_EQ(tvschema::DayMonthYearToDateValue("1/1/1900"), 2.0);
  // In order: empty text, month 13, 29 February outside a leap year, the wrong separator, a part
  // too few, a part too many, a letter as the day and an empty day. "1/13/2012" would be a valid
  // date if the month came first, so it guards the order as well.
  for (const char* text : {"", "1/13/2012", "29/2/2023", "1-1-2012", "1/1", "1/1/2012/1", "a/1/2012", "/1/2012"})
    EXPECT_THROW(tvschema::DayMonthYearToIsoDate(text), std::invalid_argument) << text;
}

}  // namespace
