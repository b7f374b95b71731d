/*
 * Tests the objects that tie report queries, tables and databases to the data engine: the slot for
 * the first query, parameters filled from expressions, defaults taken from the current adapter,
 * and the refusal of SQL that writes. The slot and the chain of adapters are shared by the whole
 * process, so the fixture clears the one and adds its own adapter to the other for each test.
 * Queries get their parameter values through a host, here a stub over a map of variables.
 */
#include "platform/report/report_data.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/dataset/dates.h"
#include "platform/dataset/text.h"
#include "platform/report/read_only_sql.h"
#include "tests/report/report_fixture.h"

namespace tvtest {
namespace {

using namespace tvreport;

// Rewinds first, so the count does not depend on where the cursor stood, and leaves the cursor at
// the end.
int Rows(tvds::TDataSet& dataSet) {
  int rows = 0;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) ++rows;
  return rows;
}

// Evaluates parameter expressions over fixed variables, as a report does.
class TFixedHost : public TReportQueryHost, public TReportEvalContext {
 public:
  bool IsLoading = false;
  std::map<std::string, TReportValue> Variables;
  bool Loading() const override { return IsLoading; }
  // The host is its own evaluation context, so expressions resolve through the overrides below. A
  // variable that was not set raises std::out_of_range from at().
  TReportValue EvaluateForQuery(TReportDEZIVAQuery&, const TExpression& e) override { return Evaluate(e, *this); }
  TReportValue Variable(const std::string& name) override { return Variables.at(name); }
  TReportValue Field(const std::string&, const std::string&) override { return {}; }
  TReportValue Today() override { return {}; }
};

class ReportDataTest : public TReportDatabaseTest {
 protected:
  void SetUp() override {
    // The base class goes first, since the adapter is then pointed at its Database. Without the
    // clearing, a query of an earlier test could still hold the slot and the first query here
    // would not get it.
    TReportDatabaseTest::SetUp();
    Adapter.SetDefaultDatabase(&Database);
    ClearFirstQuery();
  }
  std::unique_ptr<TReportDEZIVAQuery> NewQuery(const std::string& name, const std::string& sql) {
    auto query = std::make_unique<TReportDEZIVAQuery>();
    query->SetName(name);
    query->SetSQL(sql);
    // Takes the address of a fixture member; the tests keep their queries in locals, which are
    // gone before Host is destroyed.
    query->SetHost(&Host);
    return query;
  }
  TReportDEZIVAComponents Adapter;
  TFixedHost Host;
};

TEST_F(ReportDataTest, TheFirstQueryHoldsTheSlotAndIsTheOneFiltered) {
  auto a = NewQuery("qryMain", "SELECT * FROM Lets");
  auto b = NewQuery("qrySecond", "SELECT * FROM Lets");
  // An ASSERT, because the pointer is dereferenced below. Only the holder of the slot is given a
  // name, "_Internal_" plus its own; the second query's stays empty.
  ASSERT_EQ(FirstQuery(), &a->Query());
  EXPECT_EQ(a->Query().Name(), "_Internal_qryMain");
  EXPECT_EQ(b->Query().Name(), "");
  // Set through the slot, the filter reaches only the first query: of ids 1 to 12 it keeps 9 to
  // 12, four rows, while the second still returns twelve.
  FirstQuery()->SetFilterText("Id > 8");
  FirstQuery()->SetFiltered(true);
  a->Open();
  b->Open();
  EXPECT_EQ(Rows(a->Query()), 4);
  EXPECT_EQ(Rows(b->Query()), 12);

  // The next template's first query takes the slot once it is cleared; until then none does.
  auto stray = NewQuery("qryStray", "SELECT * FROM Lets");
  EXPECT_EQ(FirstQuery(), &a->Query());
  ClearFirstQuery();
  auto c = NewQuery("qryB", "SELECT * FROM Lets");
  auto d = NewQuery("qryB2", "SELECT * FROM Lets");
  EXPECT_EQ(FirstQuery(), &c->Query());
  // Destroying any query object empties the slot, never leaving it on a freed query.
  d.reset();
  EXPECT_EQ(FirstQuery(), nullptr);
}

TEST_F(ReportDataTest, ParametersAreCopiedFromTheirExpressions) {
  auto query = NewQuery("qryMain", "SELECT * FROM Lets WHERE Id = :Id OR Due = :Due OR Tenant = :Name");
  // The spaces around the first expression must not matter, and "Absent", which has no counterpart
  // in the SQL, must be passed over without an error.
  query->ReportParams() = {{"Id", tvds::TFieldType::ftInteger, " <CurrentId> "},
                           {"Due", tvds::TFieldType::ftDate, "Start"},
                           {"Name", tvds::TFieldType::ftString, "''"},
                           {"Absent", tvds::TFieldType::ftString, "1"}};
  Host.Variables["CurrentId"] = TReportValue::FromNumber(7);
  Host.Variables["Start"] = TReportValue::FromDate(tvds::EncodeDate(2026, 4, 15));
  query->Open();
  dezivadb::TDEZIVAParams& params = query->Query().Params();
  EXPECT_TRUE(params.ParamByName("Id")->Bound());
  EXPECT_EQ(params.ParamByName("Id")->AsInteger(), 7);
  EXPECT_EQ(params.ParamByName("Id")->DataType(), tvds::TFieldType::ftInteger);
  EXPECT_EQ(params.ParamByName("Due")->DataType(), tvds::TFieldType::ftDate);
  EXPECT_EQ(params.ParamByName("Due")->AsDate(), tvds::EncodeDate(2026, 4, 15));
  // An empty value leaves the parameter unbound and empty.
  EXPECT_FALSE(params.ParamByName("Name")->Bound());
  EXPECT_TRUE(params.ParamByName("Name")->IsNull());
  // Rows 7 (the id) and 3 and 12 (due 2026-04-15).
  EXPECT_EQ(Rows(query->Query()), 3);
  // Rows left the cursor at the end, so it has to go back before a field is read.
  query->Query().First();
  EXPECT_EQ(query->Query().FieldByName("Id").AsInteger(), 3);

  // While loading, parameters are bound but their expressions are not evaluated.
  query->Close();
  Host.IsLoading = true;
  query->CopyParams();
  EXPECT_TRUE(params.ParamByName("Id")->Bound());
  EXPECT_TRUE(params.ParamByName("Id")->IsNull());
}

TEST_F(ReportDataTest, TablesWithoutDatabaseOpenOnTheDefaultOne) {
  TReportDEZIVATable table;
  table.Table().SetTableName("Lets");
  table.Table().Open();
  // "DB" was never set on the table; it comes from the default database that SetUp gave the
  // adapter.
  EXPECT_EQ(table.Table().DatabaseName(), "DB");
  EXPECT_EQ(Rows(table.Table()), 12);

  // Without a current adapter: session "Default" and no database name.
  Adapter.SetDefaultDatabase(nullptr);
  TReportDEZIVATable bare;
  EXPECT_EQ(bare.Table().SessionName(), "Default");
  EXPECT_EQ(bare.Table().DatabaseName(), "");

  // A database object gives its names.
  TReportDEZIVADatabase database;
  database.SetDatabaseName("Other");
  bare.SetDatabase(&database);
  EXPECT_EQ(bare.Table().DatabaseName(), "Other");

  // Settings pass through; the same value keeps the connection, a different one closes it first.
  database.SetDirectory(Dir.Path());
  // Connected first, so that each setter below can be seen to keep or close the connection.
  database.SetConnected(true);
  database.SetDirectory(Dir.Path());
  // Writes back the value just read, which makes it no change whatever the default is; the
  // negation further down is a change for the same reason.
  database.SetKeepTablesOpen(database.Database().KeepTablesOpen());
  EXPECT_TRUE(database.Connected());
  database.SetKeepTablesOpen(!database.Database().KeepTablesOpen());
  EXPECT_FALSE(database.Connected());
}

// Each new adapter becomes the current one. Taking out the middle one first and then the newest
// must lead back to the fixture's; a link still pointing to the middle one would name a destroyed
// object.
TEST_F(ReportDataTest, TheAdapterChainKeepsOnlyLiveInstances) {
  auto newer = std::make_unique<TReportDEZIVAComponents>();
  auto newest = std::make_unique<TReportDEZIVAComponents>();
  EXPECT_EQ(TReportDEZIVAComponents::Current(), newest.get());
  newer.reset();  // not the newest: it leaves the chain all the same
  newest.reset();
  EXPECT_EQ(TReportDEZIVAComponents::Current(), &Adapter);
  EXPECT_EQ(Adapter.DefaultSession(), Database.Session());
}

TEST_F(ReportDataTest, TemplateSqlThatWritesIsRefusedAndChangesNothing) {
  // Besides plain writes, the list holds SELECT ... INTO, which creates a table, with its keywords
  // split by comments and line breaks, and a write placed after a harmless first statement. Empty
  // text is refused as well.
  const char* refused[] = {
      "UPDATE Lets SET Rent = 0",
      "DELETE FROM Lets",
      "INSERT INTO Lets (Id) VALUES (99)",
      "DROP TABLE Lets",
      "SELECT * INTO Copied FROM Lets",
      "select /* SELECT */ * into\n\"Copied\" FROM Lets",
      "SELECT * FROM Lets;\nSELECT * INTO Copied FROM Lets",
      "SELECT * FROM Lets; DELETE FROM Lets",
      "-- a comment\n/* ; */ delete FROM Lets",
      "",
  };
  for (const char* sql : refused) {
    auto query = NewQuery("qryBad", sql);
    try {
      query->Open();
      ADD_FAILURE() << "ran " << sql;
    } catch (const EReportSQLRefused& e) {
      // The message must name the query, so that the faulty one can be found in a template with
      // several.
      EXPECT_NE(std::string(e.what()).find("\"qryBad\""), std::string::npos) << e.what();
    }
  }
  // Still twelve rows, so neither the DELETE nor the INSERT took effect.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Lets"), 12);
  EXPECT_EQ(Scalar("SELECT SUM(Rent) FROM Lets WHERE Rent = 0"), 0);
  // Reading "Copied" must fail, which shows that no SELECT ... INTO created it.
  EXPECT_THROW(Scalar("SELECT * FROM Copied"), std::exception);
  tvds::TStringList tables;
  TReportDEZIVAQueryBuilder(*NewQuery("qryMain", "SELECT * FROM Lets")).TableList(tables);
  EXPECT_EQ(tables.Count(), 1) << "no table was created";

  // Words in quotes and comments are not keywords; a trailing ";" ends the one statement.
  const char* accepted[] = {
      "SELECT * FROM Lets WHERE Tenant <> 'x; DELETE INTO' -- INTO\n;",
      "/* UPDATE */ select \"Id\" FROM Lets",
  };
  for (const char* sql : accepted) {
    auto query = NewQuery("qryGood", sql);
    EXPECT_NO_THROW(query->Open()) << sql;
  }
}

TEST_F(ReportDataTest, TheQueryBuilderListsTablesAndFields) {
  auto query = NewQuery("qryMain", "SELECT * FROM Lets");
  TReportDEZIVAQueryBuilder builder(*query);
  tvds::TStringList tables;
  builder.TableList(tables);
  ASSERT_EQ(tables.Count(), 1);
  EXPECT_TRUE(tvds::SameText(tables[0], "Lets"));
  tvds::TStringList fields;
  builder.FieldList("Lets", fields);
  // The "*" entry comes first, then one entry for each of the five fields.
  ASSERT_EQ(fields.Count(), 6);
  EXPECT_EQ(fields[0], "*");
  // Only the part up to the colon and space is compared, which leaves the rest of the entry open.
  EXPECT_EQ(fields[1].substr(0, 4), "Id: ");
  // The same list is passed again: it drops from six entries to one, so FieldList replaces the
  // contents instead of appending, and an unknown table raises no error.
  builder.FieldList("Missing", fields);
  EXPECT_EQ(fields.Count(), 1);
}

}  // namespace
}  // namespace tvtest
