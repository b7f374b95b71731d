// The query component: scripts of several statements with parameters, live and canned results,
// error handling per statement, transactions a script started, master-bound parameters and
// statements kept prepared.
#include "dbaccess/query.h"

#include <gtest/gtest.h>

#include "dbaccess/table.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine_error.h"
#include "tests/dbaccess/dataset_fixture.h"

namespace tvtest {
namespace {

using dezivadb::TDEZIVAQuery;
using dezivadb::TQueryErrorAction;

class QueryTest : public TDataSetTest {
 protected:
  void SetUp() override {
    TDataSetTest::SetUp();
    CreateCharges(TenCharges());
  }
  std::unique_ptr<TDEZIVAQuery> Query(const std::string& sql) {
    auto query = std::make_unique<TDEZIVAQuery>(nullptr);
    query->SetDatabaseName("DB");
    query->SetSQL(sql);
    return query;
  }
  int32_t Charges() { return RowCount(TableDirectory(), "Charges"); }
};

constexpr const char* kInsert =
    "INSERT INTO Charges (Id, Name, Category, Amount) VALUES (:Id, :Name, 'Fee', 1)";

TEST_P(QueryTest, AScriptEndingInASelectOpensOnItsResult) {
  auto query = Query(std::string(kInsert) + ";\nSELECT * FROM Charges WHERE Id > 8");
  ASSERT_EQ(query->Params().Count(), 2);
  query->ParamByName("Id")->SetAsInteger(11);
  query->ParamByName("Name")->SetAsString("Young");
  query->ExecSQL();
  ASSERT_TRUE(query->Active());
  EXPECT_EQ(Walk(*query, true), (std::vector<int32_t>{9, 10, 11}));
  EXPECT_GE(query->RowsAffected(), 1);
  EXPECT_EQ(StoredName(11), "Young");

  // A text that ends in no SELECT leaves the query closed, and Open has no result to show.
  auto insert = Query(kInsert);
  insert->ParamByName("Id")->SetAsInteger(12);
  insert->ParamByName("Name")->SetAsString("Zed");
  insert->ExecSQL();
  EXPECT_FALSE(insert->Active());
  EXPECT_EQ(insert->RowsAffected(), 1);
  insert->ParamByName("Id")->SetAsInteger(13);
  EXPECT_EQ(DbErrorOf([&] { insert->Open(); }), "Error creating table handle");
  EXPECT_EQ(Charges(), 13);

  EXPECT_EQ(DbErrorOf([&] { Query(" \n ")->Open(); }), "No SQL statement available");
}

// A parameter object the caller keeps stays the query's own across runs, also where a later
// statement of the script named more parameters while it ran.
TEST_P(QueryTest, AKeptParameterStaysTheQuerysOwnAcrossRuns) {
  for (const char* sql : {"SELECT * FROM Charges WHERE Id = :Id",
                          "SELECT * FROM Charges WHERE Id = :Id;\n"
                          "SELECT * FROM Charges WHERE Id = :Id OR Name = :Other"}) {
    auto query = Query(sql);
    // The later statement's own parameter appears while it runs: it gets its value then.
    query->BeforeExecute = [](TDEZIVAQuery& q) {
      if (dezivadb::TDEZIVAParam* other = q.Params().FindParam("Other")) other->SetAsString("Nobody");
    };
    dezivadb::TDEZIVAParam* const kept = query->ParamByName("Id");
    for (const int32_t id : {3, 5}) {
      kept->SetAsInteger(id);
      query->ExecSQL();
      ASSERT_TRUE(query->Active()) << sql;
      EXPECT_EQ(query->FieldByName("Id").AsInteger(), id) << sql;
      query->Close();
      ASSERT_EQ(query->ParamByName("Id"), kept) << sql;
      EXPECT_EQ(kept->AsInteger(), id) << sql;
    }
    EXPECT_EQ(query->Params().Count(), 1) << sql << ": the first statement's list again";
  }
}

TEST_P(QueryTest, StatementsStayPreparedUntilTheTextChanges) {
  auto query = Query("SELECT * FROM Charges WHERE Category = :Category ORDER BY Id");
  for (const char* category : {"Rent", "Fee", "Rent"}) {
    query->ParamByName("Category")->SetAsString(category);
    query->Open();
    EXPECT_EQ(query->RecordCount(), std::string(category) == "Rent" ? 3 : 7) << category;
    query->Close();
  }
  EXPECT_EQ(query->PrepareCount(), 1);

  // A new text keeps the values of the names that remain.
  query->SetSQL("SELECT * FROM Charges WHERE Category = :Category AND Id > :Low");
  EXPECT_EQ(query->ParamByName("Category")->AsString(), "Rent");
  query->ParamByName("Low")->SetAsInteger(4);
  query->Open();
  EXPECT_EQ(Walk(*query, true), (std::vector<int32_t>{6, 9}));
  EXPECT_EQ(query->PrepareCount(), 2);

  // Closing the database lets go of the statements; the query prepares again when it reopens.
  Database.Close();
  EXPECT_FALSE(query->Active());
  EXPECT_FALSE(query->Prepared());
  query->Open();
  EXPECT_EQ(Walk(*query, true), (std::vector<int32_t>{6, 9}));
  EXPECT_EQ(query->PrepareCount(), 3);
}

// A live result over some of the table's columns numbers them afresh: its index fields are the
// result's own columns of the table's key, wherever they stand, and a key column left out is none.
TEST_P(QueryTest, ALiveResultOverSomeColumnsKnowsItsIndexFields) {
  auto query = Query("SELECT Amount, Name, Id, Id * 2 AS Twice FROM Charges");
  query->SetRequestLive(true);
  query->Open();
  std::vector<std::string> indexFields;
  for (tvds::TField* field : query->Fields().List())
    if (query->GetIsIndexField(*field)) indexFields.push_back(field->FieldName());
  // A server's results are all statement results on this side: none tells its index.
  EXPECT_EQ(indexFields, GetParam() == TDatabasePlace::kRemote ? std::vector<std::string>{}
                                                               : std::vector<std::string>{"Id"});
  query->Close();

  query->SetSQL("SELECT Amount, Name FROM Charges");
  query->SetRequestLive(true);
  query->Open();
  for (tvds::TField* field : query->Fields().List())
    EXPECT_FALSE(query->GetIsIndexField(*field)) << field->FieldName();
  if (GetParam() == TDatabasePlace::kLocal) {
    EXPECT_EQ(DbErrorOf([&] { query->IndexField(0); }), "Cannot access index field 'Id'");
  }
}

// A live result's cursor stays with the statement when the query closes: the filter of each open
// is that open's own, never one left by an earlier open.
TEST_P(QueryTest, EachOpenOfALiveResultFiltersByItsOwnFilterAlone) {
  auto query = Query("SELECT * FROM Charges WHERE Id > 2");
  query->SetRequestLive(true);
  const struct {
    const char* Filter;  // empty: not filtered
    std::vector<int32_t> Ids;
  } opens[] = {
      {"Amount < 300", {3, 4, 5}},     {"Amount > 300", {7, 8, 9, 10}}, {"", {3, 4, 5, 6, 7, 8, 9, 10}},
      {"Amount > 300", {7, 8, 9, 10}}, {"Amount > 300", {7, 8, 9, 10}},
  };
  for (const auto& open : opens) {
    query->SetFilterText(open.Filter);
    query->SetFiltered(*open.Filter != 0);
    query->Open();
    EXPECT_EQ(Walk(*query, true), open.Ids) << open.Filter;
    query->Close();
  }
}

// A live result's edit goes to its table; a canned one's changes the result table alone, which
// a second query over the same sources shows.
TEST_P(QueryTest, EditsOfACannedResultChangeItsRowsAndNeverTheSourceTables) {
  auto query = Query("SELECT * FROM Charges");
  query->SetRequestLive(true);
  query->Open();
  EXPECT_TRUE(query->CanModify());
  query->First();
  query->Edit();
  query->FieldByName("Name").SetAsString("Changed");
  query->Post();
  EXPECT_EQ(StoredName(1), "Changed");

  const struct {
    const char* Sql;
    const char* Field;
  } cases[] = {
      {"SELECT c.Id, d.Name FROM Charges c INNER JOIN Charges d ON d.Id = c.Id ORDER BY c.Id", "Name"},
      {"SELECT Id, Name FROM Charges WHERE Id < 3 UNION SELECT Id, Name FROM Charges WHERE Id > 8", "Name"},
      {"SELECT Category AS Id, COUNT(*) AS Name FROM Charges GROUP BY Category", "Name"},
  };
  for (const auto& c : cases) {
    query->SetSQL(c.Sql);
    query->SetRequestLive(true);
    query->Open();
    EXPECT_TRUE(query->CanModify()) << c.Sql;
    EXPECT_FALSE(query->ReadOnly()) << c.Sql;
    query->First();
    const std::string before = query->FieldByName(c.Field).AsString();
    query->Edit();
    query->FieldByName(c.Field).SetAsString("77");
    query->Post();
    EXPECT_EQ(query->FieldByName(c.Field).AsString(), "77") << c.Sql;
    query->First();
    EXPECT_EQ(query->FieldByName(c.Field).AsString(), "77") << c.Sql;

    auto second = Query(c.Sql);
    second->Open();
    EXPECT_EQ(second->FieldByName(c.Field).AsString(), before) << c.Sql;
    query->Close();
  }
  EXPECT_EQ(StoredName(1), "Changed");
  EXPECT_EQ(StoredName(2), "Jones");
  EXPECT_EQ(Charges(), 10);

  // The user's ReadOnly still refuses them.
  query->SetReadOnly(true);
  query->Open();
  EXPECT_FALSE(query->CanModify());
}

// Once prepared the query tells its statements apart, so that a caller can refuse a text before
// any of it runs.
TEST_P(QueryTest, ThePreparedTextTellsItsStatementsAndWhichSelectWritesATable) {
  auto query = Query(std::string(kInsert) +
                     ";\nSELECT Id INTO Copied FROM Charges; DELETE FROM Charges;\nSELECT * FROM Charges");
  // Read by parsing alone, before preparing would create the INTO table; quoted and commented
  // words are no keywords.
  EXPECT_TRUE(query->TextSelectsInto());
  EXPECT_FALSE(query->Prepared());
  EXPECT_NE(DbErrorOf([&] { Query("SELECT * FROM Copied")->Open(); }), "") << "no table was made";
  EXPECT_FALSE(Query("SELECT * FROM Charges WHERE Name <> 'INTO x' -- INTO y\n; DELETE FROM Charges")
                   ->TextSelectsInto());
  ASSERT_EQ(query->StatementCount(), 4);
  const deziva::TStatementKind kinds[] = {deziva::TStatementKind::Insert, deziva::TStatementKind::Select,
                                          deziva::TStatementKind::Delete, deziva::TStatementKind::Select};
  const bool into[] = {false, true, false, false};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(query->StatementKind(i), kinds[i]) << i;
    EXPECT_EQ(query->StatementSelectsInto(i), into[i]) << i;
  }
  EXPECT_EQ(DbErrorOf([&] { query->StatementKind(4); }), "List index out of bounds (4)");
  EXPECT_EQ(Charges(), 10) << "nothing ran";
  EXPECT_FALSE(query->Active());
}

// A closed dataset's definitions come from its prepared statement or a cursor of its own: none
// of the text runs for them, the cursor that opening reads is left whole, and the definitions are
// those the open dataset shows.
TEST_P(QueryTest, TheDefinitionsOfAClosedDatasetLeaveItsResultWhole) {
  const struct {
    const char* Sql;  // nullptr: the table component on Charges
    bool Live;
    std::vector<std::string> Names;
  } cases[] = {
      {nullptr, false, {"Id", "Name", "Category", "Amount", "Notes"}},
      {"SELECT * FROM Charges", true, {"Id", "Name", "Category", "Amount", "Notes"}},
      {"SELECT Id, Name FROM Charges WHERE Id > 2", true, {"Id", "Name"}},
      {"SELECT * FROM Charges", false, {"Id", "Name", "Category", "Amount", "Notes"}},
      {"SELECT Name, Amount FROM Charges ORDER BY Amount DESC", false, {"Name", "Amount"}},
      {"SELECT c.Id, d.Name FROM Charges c INNER JOIN Charges d ON d.Id = c.Id", true, {"Id", "Name"}},
      {"SELECT Category, COUNT(*) AS N FROM Charges GROUP BY Category", true, {"Category", "N"}},
      {"INSERT INTO Charges (Id, Name) VALUES (99, 'Never'); SELECT Id FROM Charges", false, {"Id"}},
  };
  for (const auto& c : cases) {
    const std::string label = c.Sql ? c.Sql : "table";
    std::unique_ptr<dezivadb::TDEZIVADBDataSet> dataset;
    if (c.Sql) {
      auto query = Query(c.Sql);
      query->SetRequestLive(c.Live);
      dataset = std::move(query);
    } else {
      auto table = std::make_unique<dezivadb::TDEZIVATable>(nullptr);
      table->SetDatabaseName("DB");
      table->SetTableName("Charges");
      dataset = std::move(table);
    }
    dataset->FieldDefs().Update();
    std::vector<std::string> names;
    for (int i = 0; i < dataset->FieldDefs().Count(); ++i)
      names.push_back(dataset->FieldDefs().Items(i)->Name());
    EXPECT_EQ(names, c.Names) << label;
    EXPECT_EQ(Charges(), 10) << label;
    EXPECT_EQ(dataset->DBFlags() & (1u << 4), 0u) << label;

    dataset->Open();
    ASSERT_EQ(dataset->Fields().List().size(), c.Names.size()) << label;
    dataset->First();
    EXPECT_FALSE(dataset->Eof()) << label;
    EXPECT_FALSE(dataset->Fields().List().front()->IsNull()) << label;
    dataset->Close();
  }
}

// The script's second statement inserts a duplicate key; each case runs on a table of its own.
TEST_P(QueryTest, TheErrorHandlerContinuesRetriesOrAborts) {
  struct {
    TQueryErrorAction Action;
    bool Raises;
    std::string Second, Third;  // the names stored under id 21 and 22 afterwards
  } cases[] = {
      {TQueryErrorAction::aaContinue, false, "", "c"},
      {TQueryErrorAction::aaRetry, false, "b", "c"},
      {TQueryErrorAction::aaAbort, true, "", ""},
  };
  int round = 0;
  for (const auto& c : cases) {
    const std::string table = "Case" + std::to_string(++round);
    SCOPED_TRACE(table);
    CreateCharges(TenCharges(), table);
    // Params lists the first statement's markers; later statements take their values by name.
    auto query =
        Query("SELECT Id FROM " + table + " WHERE Id = :Id;\n" + "INSERT INTO " + table +
              " (Id, Name) VALUES (:Id, 'b');\n" + "INSERT INTO " + table + " (Id, Name) VALUES (22, 'c')");
    query->ParamByName("Id")->SetAsInteger(1);  // a duplicate
    int calls = 0;
    query->OnQueryError = [&](TDEZIVAQuery& q, const std::exception&) {
      ++calls;
      if (c.Action == TQueryErrorAction::aaRetry) q.ParamByName("Id")->SetAsInteger(21);
      return calls > 3 ? TQueryErrorAction::aaAbort : c.Action;  // a handler that retried forever
    };
    bool raised = false;
    try {
      query->ExecSQL();
    } catch (const tvds::EAbort&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.Raises);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(StoredName(1, table), "Smith") << "the duplicate never replaces the row";
    EXPECT_EQ(StoredName(21, table), c.Second);
    EXPECT_EQ(StoredName(22, table), c.Third);
  }
}

TEST_P(QueryTest, AFailedScriptRollsBackTheTransactionItStarted) {
  auto query = Query(
      "START TRANSACTION;\n"
      "INSERT INTO Charges (Id, Name) VALUES (30, 'x');\n"
      "INSERT INTO Charges (Id, Name) VALUES (1, 'dup')");
  EXPECT_NE(DbErrorOf([&] { query->ExecSQL(); }), "");
  EXPECT_EQ(Charges(), 10);
  EXPECT_EQ(StoredName(30), "");

  // A committed script keeps its rows.
  auto committed = Query(
      "START TRANSACTION;\n"
      "INSERT INTO Charges (Id, Name) VALUES (31, 'y');\n"
      "COMMIT");
  committed->ExecSQL();
  EXPECT_EQ(StoredName(31), "y");
}

// The data layer's current-tenant text: a grouped SELECT INTO a table of the memory database and
// an UPDATE joined with it, prepared once and run again over the table the first run made; once
// the query lets it go, that table can be dropped.
TEST_P(QueryTest, AMemoryTableOfAScriptServesEveryRunAndIsDroppedAfter) {
  auto query = Query(
      "select max(Id) as Latest, Category into \"\\MEMORY\\latestCharge\" from Charges where "
      "Category = :Category group by Category;\n"
      "update Charges set Name = 'latest' from Charges inner join \"\\MEMORY\\latestCharge\" on "
      "Charges.Id = latestCharge.Latest");
  query->ParamByName("Category")->SetAsString("Rent");
  query->ExecSQL();
  EXPECT_EQ(StoredName(9), "latest");
  query->ParamByName("Category")->SetAsString("Fee");
  query->ExecSQL();
  EXPECT_EQ(StoredName(10), "latest");
  EXPECT_EQ(StoredName(8), "Roberts");
  // The second run's rows replaced the first's.
  auto made = Query("SELECT Latest AS Id FROM \"\\MEMORY\\latestCharge\"");
  made->Open();
  EXPECT_EQ(Walk(*made, true), std::vector<int32_t>{10});
  made.reset();
  query.reset();
  Query("DROP TABLE \"\\MEMORY\\latestCharge\"")->ExecSQL();
  EXPECT_NE(DbErrorOf([&] { Query("SELECT * FROM \"\\MEMORY\\latestCharge\"")->Open(); }), "");
}

// The data layer's summary inserts are prepared once and run for parent after parent: each run
// selects the rows of its own values, by key and by a filter, plain and grouped.
TEST_P(QueryTest, APreparedInsertSelectRunsAgainWithNewValues) {
  Query("CREATE TABLE Summary (ParentId INTEGER, ParentType INTEGER, SummaryType INTEGER)")->ExecSQL();
  const struct {
    const char* Sql;
    std::vector<tvds::TVariant> Values;
    std::vector<int32_t> Rows;
  } shapes[] = {
      {"insert into Summary (ParentId, ParentType, SummaryType) select distinct Id, 1, 3 from Charges "
       "where Id = :P1",
       {tvds::TVariant(-1), tvds::TVariant(5), tvds::TVariant(7), tvds::TVariant(5)},
       {0, 1, 1, 1}},
      {"insert into Summary select Id, count(*), 3 from Charges where Category = :P1 group by Id",
       {tvds::TVariant("Rent"), tvds::TVariant("None"), tvds::TVariant("Fee"), tvds::TVariant("Rent")},
       {3, 0, 7, 3}},
      {"insert into Summary select Id, 3, 3 from Charges where Id in (select Id from Charges where "
       "Category = :P1 and Id > 4)",
       {tvds::TVariant("Fee"), tvds::TVariant("Rent"), tvds::TVariant("None")},
       {4, 2, 0}},
  };
  for (const auto& shape : shapes) {
    auto query = Query(shape.Sql);
    query->Prepare();
    for (size_t run = 0; run < shape.Values.size(); ++run) {
      query->ParamByName("P1")->SetValue(shape.Values[run]);
      query->ExecSQL();
      EXPECT_EQ(query->RowsAffected(), shape.Rows[run]) << shape.Sql << " run " << run;
    }
    EXPECT_EQ(query->PrepareCount(), 1) << shape.Sql;
  }
}

TEST_P(QueryTest, ErrorsPointIntoTheWholeText) {
  auto query = Query(
      "INSERT INTO Charges (Id, Name) VALUES (:First, 'a');\n"
      "INSERT INTO Charges (Id, Name) VALUES (41, 'b');\n"
      "SELEC * FROM Charges");
  query->ParamByName("First")->SetAsInteger(40);
  try {
    query->ExecSQL();
    ADD_FAILURE() << "no error";
  } catch (const deziva::EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 11949);
    EXPECT_EQ(e.Line(), 3);
  }
  ASSERT_EQ(query->Params().Count(), 1);
  EXPECT_EQ(query->Params().Items(0)->Name(), "First");
  EXPECT_EQ(StoredName(40), "") << "nothing ran: every statement is prepared first";

  // A marker only a later statement has gets no value from Params.
  auto later = Query("SELECT * FROM Charges;\nINSERT INTO Charges (Id, Name) VALUES (:Late, 'x')");
  EXPECT_EQ(later->Params().Count(), 0);
  EXPECT_EQ(DbErrorOf([&] { later->ExecSQL(); }), "Field 'Late' is of an unknown type");
  // ... but the statement's own hook can bind it, and afterwards Params list the first statement's again.
  later->OnGetParams = [](TDEZIVAQuery& q) { q.ParamByName("Late")->SetAsInteger(42); };
  later->ExecSQL();
  EXPECT_EQ(StoredName(42), "x");
  EXPECT_EQ(later->Params().Count(), 0);
}

TEST_P(QueryTest, AChangeCountsItsRowsAndGroupingShowsOnlyTheSelectedColumns) {
  auto update = Query("UPDATE Charges SET Amount = Amount * 2 WHERE Category = :Category");
  update->ParamByName("Category")->SetAsString("Rent");
  update->ExecSQL();
  EXPECT_EQ(update->RowsAffected(), 3);

  auto totals = Query(
      "SELECT Category, AVG(Amount) AS Mean, COUNT(*) AS N FROM Charges GROUP BY Category "
      "ORDER BY Category DESC");
  totals->Open();
  // AVG keeps a count of its own beside the sum: the result never shows it.
  ASSERT_EQ(totals->Fields().Count(), 3);
  EXPECT_EQ(totals->FieldByName("Category").AsString(), "Rent");
  EXPECT_DOUBLE_EQ(totals->FieldByName("Mean").AsFloat(), 600.0);
  EXPECT_EQ(totals->FieldByName("N").AsInteger(), 3);
  totals->Next();
  EXPECT_DOUBLE_EQ(totals->FieldByName("Mean").AsFloat(), 1850.0 / 7);
  EXPECT_EQ(totals->FieldByName("N").AsInteger(), 7);
  totals->Next();
  EXPECT_TRUE(totals->Eof());
}

TEST_P(QueryTest, MasterBoundParametersFollowTheMasterRecord) {
  auto master = NewTable();
  master->Open();
  tvds::TDataSource source(nullptr);
  source.SetDataSet(master.get());
  auto detail = Query("SELECT Id, Name FROM Charges WHERE Id = :Id OR Id = :Id + 5");
  detail->SetDataSource(&source);
  detail->Open();
  const auto ids = [&] {
    std::vector<int32_t> out;
    for (detail->First(); !detail->Eof(); detail->Next())
      out.push_back(detail->FieldByName("Id").AsInteger());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 6}));
  master->Next();
  EXPECT_EQ(ids(), (std::vector<int32_t>{2, 7}));

  // A parameter with a value of its own keeps it.
  detail->ParamByName("Id")->SetAsInteger(3);
  detail->Close();
  detail->Open();
  EXPECT_EQ(ids(), (std::vector<int32_t>{3, 8}));
  master->Next();
  EXPECT_EQ(ids(), (std::vector<int32_t>{3, 8}));

  // In the master's set-key state the detail stays as it is.
  detail->ParamByName("Id")->Clear();
  detail->ParamByName("Id")->SetBound(false);
  master->SetKey();
  EXPECT_EQ(ids(), (std::vector<int32_t>{3, 8}));
  master->Cancel();

  tvds::TDataSource detailSource(nullptr);
  detailSource.SetDataSet(detail.get());
  auto loop = Query("SELECT * FROM Charges WHERE Id = :Id");
  loop->SetDataSource(&detailSource);
  tvds::TDataSource loopSource(nullptr);
  loopSource.SetDataSet(loop.get());
  EXPECT_EQ(DbErrorOf([&] { detail->SetDataSource(&loopSource); }), "Circular data links are not allowed");
}

TEST_P(QueryTest, HooksAroundEachStatementAndTheLinkToTheMaster) {
  auto query =
      Query(std::string(kInsert) + ";\nSELECT * FROM Charges WHERE Id >= :Id;\nSELECT * FROM Charges");
  std::vector<std::string> calls;
  query->OnGetParams = [&](TDEZIVAQuery& q) {
    calls.push_back("params");
    q.ParamByName("Id")->SetAsInteger(11);  // the last moment to set them
    q.ParamByName("Name")->SetAsString("Late");
  };
  query->BeforeExecute = [&](TDEZIVAQuery&) { calls.push_back("before"); };
  query->AfterExecute = [&](TDEZIVAQuery&) { calls.push_back("after"); };
  query->ExecSQL();
  EXPECT_EQ(calls, (std::vector<std::string>{"params", "before", "after", "params", "before", "after",
                                             "before", "after"}))
      << "a statement without parameters takes none";
  EXPECT_EQ(StoredName(11), "Late");
  EXPECT_EQ(query->RecordCount(), 11);

  // A statement that fails is not reported as run.
  calls.clear();
  query->OnGetParams = nullptr;
  EXPECT_NE(DbErrorOf([&] { query->ExecSQL(); }), "");
  EXPECT_EQ(calls, (std::vector<std::string>{"before"}));

  // A failing AfterExecute is not the statement's failure: it never runs the statement again.
  auto once = Query("INSERT INTO Charges (Id, Name) VALUES (60, 'once')");
  int retries = 0;
  once->OnQueryError = [&](TDEZIVAQuery&, const std::exception&) {
    return ++retries > 2 ? TQueryErrorAction::aaAbort : TQueryErrorAction::aaRetry;
  };
  once->AfterExecute = [](TDEZIVAQuery&) { throw std::runtime_error("after"); };
  EXPECT_THROW(once->ExecSQL(), std::runtime_error);
  EXPECT_EQ(retries, 0);
  EXPECT_EQ(StoredName(60), "once");

  // Params takes values by name.
  dezivadb::TDEZIVAParams given;
  given.AddParam("Name")->SetAsString("Given");
  given.AddParam("Other")->SetAsInteger(5);
  query->SetParams(given);
  EXPECT_EQ(query->ParamByName("Name")->AsString(), "Given");
  EXPECT_EQ(query->ParamByName("Id")->AsInteger(), 11);

  // The master's fields that fill parameters, beside the query's own fields of those names.
  auto master = NewTable();
  master->Open();
  tvds::TDataSource source(nullptr);
  source.SetDataSet(master.get());
  auto detail = Query("SELECT Id, Name FROM Charges WHERE Id = :Id AND Category <> :Unknown");
  detail->ParamByName("Unknown")->SetAsString("x");  // its own value: the master lacks the field
  detail->SetRequestLive(true);
  detail->SetDataSource(&source);
  detail->Open();
  std::vector<tvds::TField*> masterFields, detailFields;
  detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], master->FindField("Id"));
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0], detail->FindField("Id"));

  // A move of the master first posts the detail's pending edit.
  detail->Edit();
  detail->FieldByName("Name").SetAsString("Posted");
  master->Next();
  EXPECT_EQ(StoredName(1), "Posted");

  // Read with its component, the text keeps the parameters stored beside it.
  TDEZIVAQuery loaded(nullptr);
  loaded.BeginLoading();
  loaded.SetSQL("SELECT * FROM Charges WHERE Id = :Id");
  loaded.Loaded();
  EXPECT_EQ(loaded.SQL(), "SELECT * FROM Charges WHERE Id = :Id");
  EXPECT_EQ(loaded.Params().Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Places, QueryTest, testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote),
                         PlaceName);

}  // namespace
}  // namespace tvtest
