/*
 * Builds the sample database in temporary folders and checks it by query, table header and file.
 * CreateSampleTables makes the main tables a folder lacks and leaves present ones alone, so tests
 * choose what gets built by what they put in the folder first: nothing, one table, or the full set
 * but a few. The ledger checks also need CreateLookupTables, called after it. File snapshots and
 * injected write failures show that a failed build removes what it made and that a repeated one
 * writes nothing.
 */
#include "sampledata/sample_builder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <locale>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "data/schema/create_tables.h"
#include "data/table_header.h"
#include "engine/storage/engine_error.h"
#include "tests/data/database_fixture.h"
#include "tests/support/data/sample_figures.h"
#include "tests/support/fault_files.h"

namespace tvtest {
namespace {

using tvds::EncodeDate;
using tvds::EncodeTime;

// Holds the snapshot, folder and query helpers, and the ledger checks shared by tests that reach a
// complete sample in different ways: a plain build, one under another locale and a rerun after
// failures. The checks query the folder in Dir, so a sample built elsewhere is not seen by them.
class SampleBuilderTest : public TDatabaseFolderTest {
 protected:
  // The folder's files with a hash of their contents and their modification times.
  std::map<std::string, std::pair<size_t, std::filesystem::file_time_type>> Files(const std::string& folder) {
    // Sorted by file name, since directory_iterator gives no set order and snapshots are compared
    // with ==. The time is kept beside the hash so that a file rewritten with the same bytes still
    // counts as changed.
    std::map<std::string, std::pair<size_t, std::filesystem::file_time_type>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      files[entry.path().filename().string()] = {
          std::hash<std::string>()(ReadFileText(entry.path().string())), entry.last_write_time()};
    return files;
  }

  // An empty table of the description, made as an empty database makes it.
  static void MakeTable(const std::string& folder, const char* name) {
    dezivadb::TDEZIVATable table;
    table.SetDatabaseName(folder);
    table.SetTableName(name);
    tvschema::DefineTable(table, *tvschema::FindTable(name), true);
    table.CreateTable();
  }

  // A folder holding every main table but the given ones.
  static void MakeFolderWithout(const std::string& folder, std::initializer_list<const char*> missing) {
    // The whole set is made first and the named tables are deleted again, so the others exist
    // without rows. CreateSampleTables then has just the named ones to build, which lets a test
    // tie each write to a table.
    tvschema::CreateMainTables(folder);
    for (const char* name : missing) {
      dezivadb::TDEZIVATable table;
      table.SetDatabaseName(folder);
      table.SetTableName(name);
      table.DeleteTable();
    }
  }

  tvds::TVariant QueryValue(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.Open();
    tvds::TVariant value = query.Fields()[0]->Value();
    query.Close();
    return value;
  }

  // Null becomes nullopt and not 0, so that a sum over nothing but nulls can be told from a sum of
  // zero. Two nullopts compare equal, which is how null against null passes.
  std::optional<double> QueryFloat(const std::string& sql) {
    const tvds::TVariant value = QueryValue(sql);
    return value.IsNullOrEmpty() ? std::nullopt : std::optional<double>(value.AsFloat());
  }

  // The ledger's figures the sample is built to hold, over a built and looked-up folder.
  void ExpectLedgerFigures() {
    for (const TSampleFigure& figure : SampleLedgerFigures())
      EXPECT_EQ(QueryFloat(figure.Sql), figure.Expected) << figure.Sql;
    ExpectSummariesRecomputed();
    ExpectDates();
  }

  // Every Summary row, and the absence of one, agrees with a recomputation over the ledger: sums
  // of the live rows (null over nothing but nulls), the latest ForPeriod of income, the financial
  // year from 1/01/2015, and no row for a parent without rows in the period.
  void ExpectSummariesRecomputed() {
    struct TParent {
      int Id, Type;  // 0 property, 1 tenant
    };
    // Three properties with four summary types and four tenants with two make 20 combinations. The
    // sample has 17 Summary rows, so three combinations have no ledger rows behind them and must
    // have no Summary row.
    const TParent parents[] = {{1, 0}, {3, 0}, {9, 0}, {-3, 1}, {5, 1}, {6, 1}, {7, 1}};
    int rows = 0;
    for (const TParent& parent : parents)
      for (int summaryType = 0; summaryType < 4; ++summaryType) {
        // The type holds two choices: 0 and 1 sum expenses, 2 and 3 income; the even ones start at
        // 2015-01-01, the odd ones take the whole ledger.
        const bool income = summaryType >= 2;
        if (income == false && parent.Type == 1) continue;
        const std::string owner = parent.Type == 0 ? "PropertyId" : "TenantId";
        // For tenant 5 and type 2 this gives WHERE IsDeleted = FALSE AND TenantId = 5 AND
        // IncomeDate >= '2015-01-01'; for type 3 the date part is left out.
        const std::string where =
            " WHERE IsDeleted = FALSE AND " + owner + " = " + std::to_string(parent.Id) +
            (summaryType % 2 == 0
                 ? std::string(" AND ") + (income ? "IncomeDate" : "ExpenseDate") + " >= '2015-01-01'"
                 : "");
        const std::string from = income ? " FROM Income" : " FROM Expense";
        const std::string key = " FROM Summary WHERE ParentId = " + std::to_string(parent.Id) +
                                " AND ParentType = " + std::to_string(parent.Type) +
                                " AND SummaryType = " + std::to_string(summaryType);
        SCOPED_TRACE(key);
        const int sources = QueryInt("SELECT COUNT(*)" + from + where);
        // ASSERT leaves just this helper, not the test, so ExpectDates still runs after a failure
        // here. It has to come before the amounts, since those queries count on one row.
        ASSERT_EQ(QueryInt("SELECT COUNT(*)" + key), sources > 0 ? 1 : 0);
        if (sources == 0) continue;
        ++rows;
        EXPECT_EQ(QueryFloat("SELECT AmountExpected" + key),
                  QueryFloat(std::string("SELECT SUM(") + (income ? "AmountDue" : "ExpenseAmount") + ")" +
                             from + where));
        EXPECT_EQ(QueryFloat("SELECT AmountActual" + key),
                  QueryFloat(std::string("SELECT SUM(") + (income ? "AmountPaid" : "ExpenseAmount") + ")" +
                             from + where));
        EXPECT_EQ(QueryFloat("SELECT PeriodFor" + key),
                  income ? QueryFloat("SELECT MAX(ForPeriod)" + from + where) : std::nullopt);
      }
    // Closes the check from the other side: a Summary row for a parent or type that the loops pass
    // over leaves the counts unequal.
    EXPECT_EQ(rows, RowCount("Summary"));
  }

  void ExpectDates() {
    struct TDateCase {
      const char* Sql;
      tvds::TDateTime Expected;
    };
    // A time is a fraction of a day added to the date, so 13:00 adds 13/24. Dates such as 8
    // November 2011 would show a swap of day and month, as both readings are valid dates.
    const TDateCase cases[] = {
        {"SELECT StartTime FROM Event WHERE EventId = 2792",
         EncodeDate(2012, 1, 24) + EncodeTime(12, 0, 0, 0)},
        {"SELECT EndTime FROM Event WHERE EventId = 2792", EncodeDate(2012, 1, 24) + EncodeTime(13, 0, 0, 0)},
        {"SELECT MaxTime FROM Event WHERE EventId = 2792", EncodeDate(2014, 1, 24) + EncodeTime(13, 0, 0, 0)},
        {"SELECT MinTime FROM Event WHERE EventId = 3140", EncodeDate(2011, 7, 2)},
        {"SELECT LogTime FROM Logs WHERE LogId = 1", EncodeDate(2011, 11, 8) + EncodeTime(21, 22, 35, 0)},
        {"SELECT DatePurchased FROM Asset WHERE AssetId = 13", EncodeDate(2008, 10, 1)},
        {"SELECT TenancyStart FROM Tenant WHERE TenantId = 7", EncodeDate(2011, 3, 14)},
        {"SELECT PeriodFor FROM Summary WHERE SummaryId = 541", EncodeDate(2015, 2, 14)},
    };
    for (const TDateCase& c : cases) EXPECT_EQ(QueryFloat(c.Sql), c.Expected) << c.Sql;
    // A date-like text in a text field stays text.
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Property WHERE TempSort = '2005-10-04'"), 1);
  }
};

TEST_F(SampleBuilderTest, BuildsTheTwentyTablesWithTheirRowsAndCounters) {
  // The folder is given with a trailing slash here and without an added one in the other tests;
  // both must work.
  tvsample::CreateSampleTables(Dir.Path() + "/");
  struct TExpected {
    const char* Table;
    int Rows;
    int NextId;
  };
  // NextId is one past the counter, not the row count plus one: asset holds 22 rows but its
  // counter stands at 23, and inspectionphotograph is empty with its counter at 3.
  const TExpected expected[] = {
      {"asset", 22, 24},
      {"contact", 3, 16},
      {"dimension", 169, 179},
      {"event", 11, 3289},
      {"expense", 53, 127},
      {"income", 274, 462},
      {"inspection", 1, 3},
      {"inspectioncategory", 18, 19},
      {"inspectioncheckitem", 185, 186},
      {"inspectionphotograph", 0, 4},
      {"logs", 2, 3},
      {"owner", 0, 1},
      {"photos", 3, 11},
      {"property", 4, 13},
      {"propertyitemcategory", 58, 63},
      {"prorataexpenses", 5, 6},
      {"recurring", 1, 6},
      {"rentrate", 4, 16},
      {"summary", 17, 553},
      {"tenant", 4, 25},
  };
  ASSERT_EQ(std::size(expected), tvschema::MainTables().size());
  for (const TExpected& table : expected) {
    SCOPED_TRACE(table.Table);
    EXPECT_EQ(RowCount(table.Table), table.Rows);
    EXPECT_EQ(TableOf(table.Table)->GetLastAutoIncValue() + 1, table.NextId);
  }
}

TEST_F(SampleBuilderTest, TablesHaveTheDefinitionsOfAnEmptyDatabaseAndTheSampleOptions) {
  tvsample::CreateSampleTables(Dir.Path());
  TTempDir empty;
  tvschema::CreateMainTables(empty.Path());
  // Keyed by file name, with the minor version and the description. A table not listed here is
  // expected to have 0 and an empty description.
  const std::map<std::string, std::pair<int, std::string>> ownOptions = {
      {"contact", {1, ""}},
      {"income", {3, ""}},
      {"owner", {0, "OwnerId"}},
      {"property", {0, "Property Details"}}};
  for (const tvschema::TSchemaTable* schema : tvschema::MainTables()) {
    SCOPED_TRACE(schema->Name);
    auto sample = TableOf(schema->FileName());
    dezivadb::TDEZIVATable plain;
    plain.SetDatabaseName(empty.Path());
    plain.SetTableName(schema->FileName());
    sample->TableFieldDefs().Update();
    plain.TableFieldDefs().Update();
    // The loop takes its bound from the plain table and indexes both, so unequal counts must stop
    // the test first. Fields are matched by position, which makes their order part of the check.
    ASSERT_EQ(sample->TableFieldDefs().Count(), plain.TableFieldDefs().Count());
    for (int i = 0; i < plain.TableFieldDefs().Count(); ++i) {
      const auto& a = *sample->TableFieldDefs().Items(i);
      const auto& b = *plain.TableFieldDefs().Items(i);
      EXPECT_EQ(a.Name(), b.Name());
      EXPECT_EQ(a.DataType(), b.DataType());
      EXPECT_EQ(a.Size(), b.Size());
      EXPECT_EQ(a.Required(), b.Required());
      EXPECT_EQ(a.DefaultValue(), b.DefaultValue());
    }
    sample->IndexDefs().Update();
    plain.IndexDefs().Update();
    ASSERT_EQ(sample->IndexDefs().Count(), plain.IndexDefs().Count());
    for (int i = 0; i < plain.IndexDefs().Count(); ++i) {
      const auto& a = *sample->IndexDefs().Items(i);
      const auto& b = *plain.IndexDefs().Items(i);
      EXPECT_EQ(a.Name(), b.Name());
      EXPECT_EQ(a.Fields(), b.Fields());
      EXPECT_EQ(a.Options(), b.Options());
      EXPECT_EQ(a.DescFields(), b.DescFields());
      EXPECT_EQ(a.Compression(), b.Compression());
    }
    const tvdata::TTableHeaderValues header = tvdata::ReadTableHeader(*sample);
    const auto own = ownOptions.find(schema->FileName());
    EXPECT_EQ(header.UserMajorVersion, 1);
    EXPECT_EQ(header.UserMinorVersion, own != ownOptions.end() ? own->second.first : 0);
    EXPECT_EQ(header.Description, own != ownOptions.end() ? own->second.second : "");
    EXPECT_FALSE(header.Encrypted);
    EXPECT_EQ(header.LocaleID, 0u);
    EXPECT_EQ(header.IndexPageSize, 4096);
    EXPECT_EQ(header.BlobBlockSize, 512);
  }
}

TEST_F(SampleBuilderTest, TheLedgerGivesTheSampleFigures) {
  tvsample::CreateSampleTables(Dir.Path());
  // Needed before the ledger checks, which expect a folder with its lookup tables as well.
  tvschema::CreateLookupTables(Dir.Path());
  ExpectLedgerFigures();
}

// The shape of the portfolio that the generated rows must keep.
TEST_F(SampleBuilderTest, ThePortfolioKeepsItsDanglingAndDeletedRows) {
  tvsample::CreateSampleTables(Dir.Path());
  struct TCount {
    const char* Sql;
    int Expected;
  };
  // Property 4 is gone while seven assets and three item categories still refer to it. Condition 0
  // on the deleted Roof item is a value of its own, unlike the null condition of 101 other items.
  const TCount counts[] = {
      {"SELECT COUNT(*) FROM Property WHERE PropertyId = 4", 0},
      {"SELECT COUNT(*) FROM Asset WHERE PropertyId = 4", 7},
      {"SELECT COUNT(*) FROM PropertyItemCategory WHERE PropertyId = 4", 3},
      {"SELECT COUNT(*) FROM PropertyItemCategory WHERE PropertyId = 1 AND IsDeleted = FALSE AND "
       "CategoryType = 2",
       3},
      {"SELECT COUNT(*) FROM Dimension WHERE PropertyId = 1 AND PiCategoryId IN (6, 9, 21)", 9},
      {"SELECT COUNT(*) FROM Dimension WHERE DimensionId = 12", 0},
      {"SELECT COUNT(*) FROM Dimension WHERE Dimensions IS NOT NULL", 10},
      {"SELECT COUNT(*) FROM InspectionCategory WHERE IsDeleted = TRUE", 9},
      {"SELECT COUNT(*) FROM InspectionCheckItem WHERE IsDeleted = TRUE", 4},
      {"SELECT Condition FROM InspectionCheckItem WHERE ItemName = 'Roof' AND IsDeleted = TRUE", 0},
      {"SELECT COUNT(*) FROM InspectionCheckItem WHERE ConditionNotes IS NOT NULL", 10},
      {"SELECT COUNT(*) FROM InspectionCheckItem WHERE Condition IS NULL", 101},
      // Byte order: the capitalised item comes first, and the ids follow the append order.
      {"SELECT MAX(InspectionCheckItemId) FROM InspectionCheckItem WHERE ItemName = 'Light Fittings'", 115},
      {"SELECT MIN(InspectionCheckItemId) FROM InspectionCheckItem WHERE ItemName = 'Light fittings'", 116},
      {"SELECT InspectionCategoryId FROM InspectionCheckItem WHERE InspectionCheckItemId = 1", 1},
      {"SELECT PiCategoryId FROM PropertyItemCategory WHERE CategoryName = 'Electrical'", 62},
      {"SELECT COUNT(*) FROM Event WHERE Recurrency IS NOT NULL", 3},
  };
  for (const TCount& count : counts) EXPECT_EQ(QueryInt(count.Sql), count.Expected) << count.Sql;
  EXPECT_EQ(QueryValue("SELECT Logs.Log FROM Logs WHERE LogId = 2").AsString(), "Other\r\n");
  EXPECT_EQ(QueryValue("SELECT Notes FROM Income WHERE IncomeId = 36").AsString(),
            "Notes her3e\r\nand her\\\r\netc");
}

TEST_F(SampleBuilderTest, TheFiguresDoNotDependOnTheProcessLocale) {
  // Copied into a string because the text that setlocale points to may be overwritten by its next
  // call.
  const std::string oldC = std::setlocale(LC_ALL, nullptr);
  const std::locale oldCpp;
  if (!std::setlocale(LC_ALL, "en_US.UTF-8")) GTEST_SKIP() << "en_US.UTF-8 is not installed (scripts/setup)";
  // Under this locale a stream writes 1234 as 1,234, so numbers formatted through the global
  // locale would spoil the figures.
  std::locale::global(std::locale("en_US.UTF-8"));
  tvsample::CreateSampleTables(Dir.Path());
  tvschema::CreateLookupTables(Dir.Path());
  ExpectLedgerFigures();
  std::setlocale(LC_ALL, oldC.c_str());
  std::locale::global(oldCpp);
}

TEST_F(SampleBuilderTest, ExistingTablesAreLeftAsTheyAre) {
  MakeTable(Dir.Path(), "tenant");
  Exec(
      "INSERT INTO Tenant (TenantId, PropertyId, IsDeleted, TenantName, TenancyStart, CurrentRent, "
      "RentPeriod) "
      "VALUES (100, 1, FALSE, 'Somebody', '2020-01-01', 10, 1)");
  auto tenantFiles = [&] {
    auto files = Files(Dir.Path());
    // rfind with start 0 can match only at the beginning, so this keeps the names that start with
    // "tenant." whatever their extension.
    std::erase_if(files, [](const auto& file) { return file.first.rfind("tenant.", 0) != 0; });
    return files;
  };
  const auto before = tenantFiles();
  ASSERT_FALSE(before.empty());

  tvsample::CreateSampleTables(Dir.Path());
  EXPECT_EQ(tenantFiles(), before);
  EXPECT_EQ(RowCount("tenant"), 1);
  EXPECT_EQ(RowCount("income"), 274);
  EXPECT_EQ(RowCount("summary"), 17);

  // Over a complete folder the call writes nothing.
  const auto complete = Files(Dir.Path());
  tvsample::CreateSampleTables(Dir.Path());
  EXPECT_EQ(Files(Dir.Path()), complete);
}

// A failure at any write of the first table the call creates, from the first of its creation to the
// last of its rows (an exclusive table writes them at its close), removes what the call made, keeps
// the table that was there, and lets a rerun build the whole sample.
TEST_F(SampleBuilderTest, AFailedBuildLeavesOnlyTheTablesThatWereThere) {
  // The writes of creating and filling asset alone.
  int64_t assetWrites = 0;
  {
    TTempDir scratch;
    // With asset as the one missing table, the count is of its writes alone. The fault object
    // comes after the folder is set up, so the setup is not counted.
    MakeFolderWithout(scratch.Path(), {"asset"});
    TFaultFiles faults;
    tvsample::CreateSampleTables(scratch.Path());
    assetWrites = faults.Calls(TFileCall::Write);
  }
  ASSERT_GT(assetWrites, 4);
  MakeTable(Dir.Path(), "owner");
  const auto before = Files(Dir.Path());
  for (int64_t failAt = 1; failAt <= assetWrites; ++failAt) {
    SCOPED_TRACE(failAt);
    {
      // Scoped so that the fault is lifted before the folder is read and before the next round.
      TFaultFiles faults;
      faults.FailCall(TFileCall::Write, failAt);
      EXPECT_THROW(tvsample::CreateSampleTables(Dir.Path()), deziva::EDEZIVAEngineError);
    }
    // Stops at the first difference, because the next round would otherwise start from a folder
    // with other contents and could fail at a different point of the build.
    ASSERT_EQ(Files(Dir.Path()), before);
  }
  tvsample::CreateSampleTables(Dir.Path());
  EXPECT_EQ(RowCount("owner"), 0);
  tvschema::CreateLookupTables(Dir.Path());
  ExpectLedgerFigures();
}

// A failure amid the second table the call creates also removes the first, already filled.
TEST_F(SampleBuilderTest, AFailedBuildRemovesTheTablesItFilledBefore) {
  int64_t assetWrites = 0;  // creating and filling asset
  int64_t contactCreationWrites = 0;
  {
    TTempDir scratch;
    MakeFolderWithout(scratch.Path(), {"asset", "contact"});
    // In place before MakeTable, so contact's creation is counted. After ResetCounts asset is the
    // one table still missing, and the second count is of its writes alone.
    TFaultFiles faults;
    MakeTable(scratch.Path(), "contact");
    contactCreationWrites = faults.Calls(TFileCall::Write);
    faults.ResetCounts();
    tvsample::CreateSampleTables(scratch.Path());
    assetWrites = faults.Calls(TFileCall::Write);
  }
  ASSERT_GT(contactCreationWrites, 4);
  MakeFolderWithout(Dir.Path(), {"asset", "contact"});
  const auto before = Files(Dir.Path());
  {
    TFaultFiles faults;
    // If asset took 40 writes and creating contact 10, write 45 would fail: asset is complete by
    // then and contact half created.
    faults.FailCall(TFileCall::Write, assetWrites + contactCreationWrites / 2);
    EXPECT_THROW(tvsample::CreateSampleTables(Dir.Path()), deziva::EDEZIVAEngineError);
  }
  EXPECT_EQ(Files(Dir.Path()), before);
  tvsample::CreateSampleTables(Dir.Path());
  EXPECT_EQ(RowCount("asset"), 22);
  EXPECT_EQ(RowCount("contact"), 3);
  // income was there, empty, before the call, so it stays without rows instead of getting its 274.
  EXPECT_EQ(RowCount("income"), 0);
}

TEST(SampleDateTexts, AreReadDayMonthYearOnTheTwelveHourClock) {
  struct TCase {
    const char* Text;
    tvds::TDateTime Expected;
  };
  // On the twelve-hour clock 12 p.m. stays 12, 1 p.m. becomes 13 and 12:05 a.m. becomes 0:05. The
  // day comes first, so 1/10/2008 is 1 October.
  const TCase cases[] = {
      {"1/10/2008", EncodeDate(2008, 10, 1)},
      {"13/02/2012", EncodeDate(2012, 2, 13)},
      {"24/01/2012 12:00:00 p.m.", EncodeDate(2012, 1, 24) + EncodeTime(12, 0, 0, 0)},
      {"24/01/2012 1:00:00 p.m.", EncodeDate(2012, 1, 24) + EncodeTime(13, 0, 0, 0)},
      {"8/11/2011 9:22:35 p.m.", EncodeDate(2011, 11, 8) + EncodeTime(21, 22, 35, 0)},
      {"8/11/2011 12:05:00 a.m.", EncodeDate(2011, 11, 8) + EncodeTime(0, 5, 0, 0)},
  };
  for (const TCase& c : cases) EXPECT_DOUBLE_EQ(tvsample::SampleDateTimeValue(c.Text), c.Expected) << c.Text;
  // Apart from the empty text, each strays from an accepted form in one point: month 13, a day
  // February lacks, a two-digit year, dashes, hour 13 or 0, PM for p.m., no seconds, a trailing
  // blank. They must throw rather than be read as some near date.
  for (const char* bad :
       {"", "2/13/2012", "31/02/2012", "1/10/08", "1-10-2008", "24/01/2012 13:00:00 p.m.",
        "24/01/2012 0:00:00 a.m.", "24/01/2012 12:00:00 PM", "24/01/2012 12:00 p.m.", "1/10/2008 "})
    EXPECT_THROW(tvsample::SampleDateTimeValue(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace tvtest
