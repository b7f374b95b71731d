// The data module's catalogue against the engine: every SQL text prepares on a new and on the
// sample database, the queries the data layer writes through open live, and the components the
// tables declare are there and wired.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "data/data_catalogue.h"
#include "tests/data/data_module_fixture.h"

namespace {

using tvdata::TCatalogueKind;
using tvdata::TDataModuleData;
using tvdata::TDataSetSpec;

// Typed NULLs for every parameter of the text.
void BindNulls(dezivadb::TDEZIVAQuery& query, const TDataSetSpec& spec) {
  for (const tvdata::TParamSpec& param : spec.Params)
    if (dezivadb::TDEZIVAParam* found = query.Params().FindParam(param.Name)) {
      found->SetDataType(param.Type);
      found->Clear();
      found->SetBound(true);
    }
}

class CatalogueSqlTest : public tvtest::TDataModuleTest, public testing::WithParamInterface<bool> {};

TEST_P(CatalogueSqlTest, EveryTextPrepares) {
  if (GetParam())
    MakeSampleDatabase();
  else
    MakeNewDatabase();
  TDataModuleData& module = OpenModule();
  std::vector<std::string> failures;
  for (const TDataSetSpec& spec : tvdata::DataSetCatalogue()) {
    if (spec.Kind != TCatalogueKind::Query || spec.Sql.empty()) continue;
    dezivadb::TDEZIVAQuery& query = module.QueryByName(spec.Name);
    // Every marker of the first statement has its type in the catalogue.
    for (int i = 0; i < query.Params().Count(); ++i)
      if (query.Params().Items(i)->DataType() == tvds::TFieldType::ftUnknown)
        failures.push_back(spec.Name + ": parameter " + query.Params().Items(i)->Name() + " has no type");
    BindNulls(query, spec);
    try {
      query.Prepare();
    } catch (const std::exception& error) {
      failures.push_back(spec.Name + ": " + error.what());
    }
  }
  EXPECT_THAT(failures, testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Databases, CatalogueSqlTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Sample" : "New";
                         });

class TLiveProbe : public dezivadb::TDEZIVAQuery {
 public:
  using dezivadb::TDEZIVAQuery::IsLiveResult;
};

class CatalogueTest : public tvtest::TDataModuleTest {};

// Edits through these queries must reach their table: the engine gives a live result only for one
// table, without join or grouping.
TEST_F(CatalogueTest, QueriesTheDataLayerWritesThroughOpenLive) {
  MakeSampleDatabase();
  std::vector<std::string> writers;
  for (const TDataSetSpec& spec : tvdata::DataSetCatalogue()) {
    if (!spec.WritesTable) continue;
    writers.push_back(spec.Name);
    SCOPED_TRACE(spec.Name);
    TLiveProbe probe;
    probe.SetDatabaseName(Dir.Path());
    probe.SetSQL(spec.Sql);
    probe.SetRequestLive(spec.RequestLive);
    BindNulls(probe, spec);
    probe.Open();
    EXPECT_TRUE(probe.IsLiveResult());
    EXPECT_TRUE(probe.CanModify());
  }
  EXPECT_THAT(writers,
              testing::IsSupersetOf({"sqlProperty_", "sqlTenantList_", "sqlChildContact_", "sqlPhotos_",
                                     "sqlLogs_", "sqlIncomePayment_", "sqlRecur_", "sqlBankItem_"}));
}

// The bounced-cheque view is a join: its result is canned, keeps the user's entries for the
// dialog, and leaves the income row alone.
TEST_F(CatalogueTest, CancelPaymentViewKeepsItsEditsInItsResult) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  const int paymentId = QueryInt("select min(IncomeId) from Income where Payment = true and TenantId > 0");
  ASSERT_GT(paymentId, 0);
  dezivadb::TDEZIVAQuery& cancel = module.QueryByName("sqlCancelPayment_");
  cancel.ParamByName("IncomeId")->SetAsInteger(paymentId);
  cancel.Open();
  ASSERT_FALSE(cancel.IsEmpty());
  cancel.Edit();
  cancel.FieldByName("Notes").SetAsString("bounced");
  cancel.Post();
  EXPECT_EQ(cancel.FieldByName("Notes").AsString(), "bounced");
  EXPECT_EQ(QueryInt("select count(*) from Income where Cast(Notes as char(20)) = 'bounced'"), 0);
}

TEST_F(CatalogueTest, ComponentsAreThereAndWired) {
  MakeNewDatabase();
  TDataModuleData& module = OpenModule();
  // Every dataset of the catalogue, in its order, and nothing else.
  std::vector<std::string> names;
  for (const auto* dataSet : module.DataSets()) names.push_back(dataSet->Name());
  std::vector<std::string> expected;
  for (const TDataSetSpec& spec : tvdata::DataSetCatalogue()) expected.push_back(spec.Name);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names.size(), 102u);  // 91 queries and 11 tables; the five unused queries are left out
  int tables = 0;
  for (const TDataSetSpec& spec : tvdata::DataSetCatalogue()) tables += spec.Kind == TCatalogueKind::Table;
  EXPECT_EQ(tables, 11);
  for (const char* unused : {"sqlUpdateDueDates_", "sqlPropertyExpenseAllXX_", "sqlPeriodInAdvance_",
                             "sqlTenantPartialsAddAllX", "sqlOverpayments_"})
    EXPECT_EQ(module.DataSet(unused), nullptr) << unused;

  // Data sources.
  EXPECT_EQ(tvdata::DataSourceCatalogue().size(), 27u);
  for (const auto& source : tvdata::DataSourceCatalogue()) {
    ASSERT_NE(module.DataSource(source.Name), nullptr) << source.Name;
    EXPECT_EQ(module.DataSource(source.Name)->DataSet(), module.DataSet(source.DataSet)) << source.Name;
  }
  // Master bindings.
  const std::pair<const char*, const char*> masters[] = {
      {"sqlPropertyTenant_", "DataSourceDisplayProperty"},
      {"sqlTenantIncome_", "DataSourceTenantList"},
      {"sqlChildContact_", "DataSourceDisplayProperty"},
      {"sqlPhotos_", "DataSourceDisplayProperty"},
      {"sqlLogs_", "DataSourceDisplayProperty"},
      {"sqlPrExpense_", "dsclProRata"},
      {"sqlIncomePayments_", "DataSourceIncome"},
      {"sqlIncomePaid_", "DataSourceIncome"},
      {"sqlTenantPartialsToUpdate_", "DataSourceTenantList"},
      {"sqlRemoveAllDeletedPartials", "DataSourceTenantList"},
      {"sqlRestoreRecoveredPartials", "DataSourceTenantList"},
      {"sqlMarkPartialsAsDeleted", "DataSourceTenantList"},
  };
  for (const auto& [query, source] : masters)
    EXPECT_EQ(module.QueryByName(query).DataSource(), module.DataSource(source)) << query;
  // Tables, their indexes and filters.
  const struct {
    const char* Name;
    const char* Table;
    const char* Index;
    const char* Filter;
  } tableCases[] = {
      {"tblProperty_", "Property", "", "(IsDeleted = false) and (PropertyId > 0)"},
      {"tblPropertyUnits_", "Units", "ByName", ""},
      {"tblIncome_", "Income", "By Date", "IsDeleted = false"},
      {"tblEvent_", "Event", "StartTime", "IsDeleted = false"},
      {"tblAddEvents_", "Event", "StartTime", "eventId < 0"},
      {"tblPartials_", "PartialPayments", "", "PartialId < 1"},
  };
  for (const auto& t : tableCases) {
    dezivadb::TDEZIVATable& table = module.TableByName(t.Name);
    EXPECT_EQ(table.TableName(), t.Table) << t.Name;
    EXPECT_EQ(table.IndexName(), t.Index) << t.Name;
    EXPECT_EQ(table.Filter(), t.Filter) << t.Name;
    EXPECT_EQ(table.Filtered(), *t.Filter != 0) << t.Name;
  }
}

// The income table shows its stored columns, then its calculated and lookup fields.
TEST_F(CatalogueTest, DatasetsWithOwnFieldsShowEveryColumn) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  module.QueryByName("sqlIncomeTenantList_").Open();
  module.QueryByName("sqlPropertyList_").Open();
  dezivadb::TDEZIVATable& income = module.TableByName("tblIncome_");
  income.Open();
  EXPECT_FALSE(income.DefaultFields());
  for (const char* stored : {"IncomeId", "TenantId", "AmountDue", "PartialPayment", "Status"})
    EXPECT_NE(income.FindField(stored), nullptr) << stored;
  EXPECT_EQ(income.FieldByName("Arrears").FieldKind(), tvds::TFieldKind::fkCalculated);
  tvds::TField& tenant = income.FieldByName("Tenant");
  EXPECT_EQ(tenant.FieldKind(), tvds::TFieldKind::fkLookup);
  ASSERT_TRUE(income.Locate("TenantId", tvds::TVariant(6), 0));
  EXPECT_THAT(tenant.AsString(),
              testing::StartsWith(QueryText("select TenantName from Tenant where TenantId = 6")));
  EXPECT_EQ(income.FieldByName("CustomString1").Tag(), 121);
}

// New rows of the wired datasets go to their handler; one without a body does nothing.
TEST_F(CatalogueTest, NewRecordHandlersServeTheirDatasets) {
  MakeNewDatabase();
  TDataModuleData& module = OpenModule();
  std::vector<std::string> served;
  module.SetNewRecordHandler("tblIncome_NewRecord",
                             [&](tvds::TDataSet& dataSet) { served.push_back(dataSet.Name()); });
  dezivadb::TDEZIVATable& income = module.TableByName("tblIncome_");
  income.Open();
  income.Insert();
  income.Cancel();
  dezivadb::TDEZIVATable& expense = module.TableByName("tblExpense_");
  expense.Open();
  expense.Insert();
  expense.Cancel();
  EXPECT_THAT(served, testing::ElementsAre("tblIncome_"));
}

}  // namespace

namespace {

// Every editor names a data source and lookup list the module has, with the fields they show.
TEST_F(CatalogueTest, EditorsNameComponentsOfTheModule) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  EXPECT_EQ(tvdata::EditorCatalogue().size(), 37u);
  for (const tvdata::TEditorSpec& editor : tvdata::EditorCatalogue()) {
    SCOPED_TRACE(editor.Name);
    if (!editor.DataSource.empty()) {
      EXPECT_NE(module.DataSource(editor.DataSource), nullptr);
    }
    if (editor.Kind == tvdata::TEditorKind::CheckBox) {
      EXPECT_EQ(editor.ValueChecked, "True");
      EXPECT_EQ(editor.ValueUnchecked, "False");
    }
    if (editor.Kind != tvdata::TEditorKind::Lookup || editor.LookupDataSet.empty()) continue;
    dezivadb::TDEZIVAQuery& lookup = module.QueryByName(editor.LookupDataSet);
    for (const tvdata::TParamSpec& param : tvdata::FindDataSetSpec(editor.LookupDataSet)->Params) {
      if (param.Type == tvds::TFieldType::ftString)
        lookup.ParamByName(param.Name)->SetAsString("CTGY2");
      else
        lookup.ParamByName(param.Name)->SetAsInteger(0);
    }
    lookup.Open();
    EXPECT_NE(lookup.FindField(editor.ShownField), nullptr);
    EXPECT_NE(lookup.FindField(editor.KeyField), nullptr);
    lookup.Close();
  }
}

}  // namespace

namespace {

// The lookup lists keep their rows by key; a change through the list, or a refresh of it, is seen
// at the next read, and a key without a row reads null.
TEST_F(CatalogueTest, LookupFieldsFollowTheirListsChanges) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  dezivadb::TDEZIVAQuery& chooser = module.QueryByName("sqlIncomeTenantList_");
  dezivadb::TDEZIVAQuery& tenants = module.QueryByName("sqlTenantList_");
  chooser.Open();
  tenants.Open();
  dezivadb::TDEZIVATable& income = module.TableByName("tblIncome_");
  income.Open();
  ASSERT_TRUE(income.Locate("TenantId", tvds::TVariant(6), 0));
  EXPECT_EQ(income.FieldByName("Tenant").AsString(),
            chooser.Lookup("TenantId", tvds::TVariant(6), "TenantName").AsString());
  EXPECT_EQ(income.FieldByName("RentAmount").AsCurrency(), 745 * 10000);

  // Through the list: a post.
  ASSERT_TRUE(tenants.Locate("TenantId", tvds::TVariant(6), 0));
  tenants.Edit();
  tenants.FieldByName("CurrentRent").SetAsCurrency(800 * 10000);
  tenants.Post();
  income.Refresh();
  EXPECT_EQ(income.FieldByName("RentAmount").AsCurrency(), 800 * 10000);

  // From outside: seen once the list is refreshed.
  Exec("update Tenant set TenantName = 'Renamed' where TenantId = 6");
  TDataModuleData::RefreshDataSet(chooser);
  income.Refresh();
  EXPECT_THAT(income.FieldByName("Tenant").AsString(), testing::StartsWith("Renamed - "));

  // The tenant list's WHERE leaves tenant 0 out: every row it shows, and only those, is found.
  std::vector<std::pair<int32_t, std::string>> shown;
  for (tenants.First(); !tenants.Eof(); tenants.Next())
    shown.push_back(
        {tenants.FieldByName("TenantId").AsInteger(), tenants.FieldByName("TenantName").AsString()});
  ASSERT_GE(shown.size(), 3u);
  for (const auto& [id, name] : shown)
    EXPECT_EQ(tenants.Lookup("TenantId", tvds::TVariant(id), "TenantName").AsString(), name) << id;
  EXPECT_TRUE(tenants.Lookup("TenantId", tvds::TVariant(0), "TenantName").IsNull());
  EXPECT_TRUE(chooser.Lookup("TenantId", tvds::TVariant(123456), "TenantName").IsNull());
  EXPECT_TRUE(tenants.Lookup("TenantId", tvds::TVariant::Null(), "TenantName").IsNull());
}

// A list whose index its key leads (the tenants' balances, ordered by tenant) answers lookups
// through that index, and once looked into for many rows from its table, with what a pass over
// its rows gives: each row's values, null for a key without a row, and after a refresh the new
// values.
TEST_F(CatalogueTest, AListOrderedByItsKeyAnswersLookupsAsItsRowsRead) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  module.UpdateSummaries(-1, -1, 15);
  dezivadb::TDEZIVAQuery& balances = module.QueryByName("sqlTenantIdIncomeSummary_");
  balances.Open();
  ASSERT_TRUE(balances.LocatesByIndex("TenantId"));
  const auto rows = [&] {
    std::map<int32_t, std::vector<tvds::TVariant>> read;
    for (balances.First(); !balances.Eof(); balances.Next())
      read[balances.FieldByName("TenantId").AsInteger()] =
          balances.FieldValues("Outstanding;Period").AsArray();
    return read;
  };
  const auto looked = [&](const tvds::TVariant& key) {
    return std::vector<tvds::TVariant>{balances.Lookup("TenantId", key, "Outstanding"),
                                       balances.Lookup("TenantId", key, "Period")};
  };
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    if (changed) {
      Exec("update Summary set AmountActual = AmountActual + 1 where ParentType = 1 and SummaryType = 3");
      TDataModuleData::RefreshDataSet(balances);
    }
    const auto read = rows();
    ASSERT_GE(read.size(), 3u);
    // Seeks through the index first, then, once the list is looked into for many rows, its table.
    for (int round = 0; round < 8; ++round)
      for (const auto& [id, values] : read)
        EXPECT_EQ(looked(tvds::TVariant(id)), values) << id << " " << round;
    for (const tvds::TVariant& key : {tvds::TVariant(123456), tvds::TVariant::Null()})
      EXPECT_TRUE(balances.Lookup("TenantId", key, "Outstanding").IsNull());
  }
}

}  // namespace
