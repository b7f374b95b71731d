// The typed handles of the catalogue and the change notices that refresh what reads a table.

#include "data/data_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "data/catalogue.h"
#include "data/change_notices.h"
#include "data/sql_runner.h"
#include "tests/data/data_module_fixture.h"

namespace {

using tvdata::TChangeNotices;
using tvdata::TNoticeBatch;

// Follows a write from its notice to the lists and screens that show it. The first tests use
// TChangeNotices alone with a sink that records each delivery: a write outside a batch is
// delivered at once, while a batch holds its tables back until the outermost one ends. The later
// tests use the catalogue, first checking its handles and its use without the module, then sending
// notices through an open module, where they make open datasets read their rows again and call the
// screen callbacks.
TEST(ChangeNoticesTest, ABatchGathersItsTablesAndReportsThemOnceUnlessItFails) {
  TChangeNotices notices;
  std::vector<TChangeNotices::TTables> reports;
  notices.SetSink([&](const TChangeNotices::TTables& tables) { reports.push_back(tables); });
  notices.Wrote({"Income"});
  {
    TNoticeBatch outer(notices);
    // Income is named here again and PartialPayments comes last, yet the delivery lists each table
    // once and compares equal whatever the order of writing.
    notices.Wrote({"Income", "Summary"});
    {
      TNoticeBatch inner(notices);
      notices.Wrote({"PartialPayments"});
    }
    EXPECT_EQ(reports.size(), 1u) << "an inner batch joins the outer one";
  }
  // The exception unwinds through the batch, which then drops its tables instead of delivering
  // them, so Tenant never reaches the sink.
  try {
    TNoticeBatch failed(notices);
    notices.Wrote({"Tenant"});
    throw std::runtime_error("rolled back");
  } catch (const std::runtime_error&) {
  }
  { TNoticeBatch empty(notices); }
  // Two deliveries in all: the single write and the outer batch. The failed batch and the empty
  // one add none.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], TChangeNotices::TTables({"Income"}));
  EXPECT_EQ(reports[1], TChangeNotices::TTables({"Income", "PartialPayments", "Summary"}));
}

// The dataset that wrote the rows is named to the sink of that delivery alone, also through a batch.
TEST(ChangeNoticesTest, TheWritingDatasetIsNamedForItsOwnDeliveryOnly) {
  TChangeNotices notices;
  // Both hold 0, so only their addresses can tell them apart.
  const int writer = 0, other = 0;
  std::vector<std::pair<bool, bool>> seen;
  notices.SetSink([&](const TChangeNotices::TTables&) {
    // The question is asked inside the sink because the writer is known just while its delivery
    // runs; the last check of this test finds it forgotten afterwards.
    seen.emplace_back(notices.ShowsChanges(&writer), notices.ShowsChanges(&other));
  });
  notices.Wrote({"Income"}, &writer);
  {
    TNoticeBatch batch(notices);
    // A write without a writer shares the batch with one that names it, and the joint delivery
    // still names the writer.
    notices.Wrote({"Summary"});
    notices.Wrote({"Income"}, &writer);
  }
  notices.Wrote({"Income"});
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {true, false}, {false, false}}));
  EXPECT_FALSE(notices.ShowsChanges(&writer));
}

class CatalogueHandlesTest : public tvtest::TDataModuleTest {};

// The typed handles are the catalogue's datasets, each of its own kind.
TEST_F(CatalogueHandlesTest, EveryHandleIsTheDatasetOfItsName) {
  MakeNewDatabase();
  tvdata::TDataModuleData& module = OpenModule();
  const tvdata::TDataCatalogue& catalogue = module.Catalogue();
  std::vector<std::string> handles;
// Expanded for every entry of the two lists, this notes the handle's name and checks that the
// handle and the lookup by that name give the same object. The cast to the base class lets queries
// and tables be compared alike.
#define TV_NAME(name)       \
  handles.push_back(#name); \
  EXPECT_EQ(static_cast<tvds::TDataSet*>(&catalogue.name()), catalogue.DataSet(#name)) << #name;
  TV_CATALOGUE_QUERIES(TV_NAME)
  TV_CATALOGUE_TABLES(TV_NAME)
#undef TV_NAME
  std::vector<std::string> names;
  for (const tvdata::TDataSetSpec& spec : tvdata::DataSetCatalogue()) names.push_back(spec.Name);
  // The comparison works both ways: a handle without a specification fails, and so does a
  // specification without a handle.
  EXPECT_THAT(handles, testing::UnorderedElementsAreArray(names));
  EXPECT_THROW(catalogue.QueryByName("sqlNoSuchQuery"), std::out_of_range);
}

// The catalogue stands without the data module and its shell: services are made over it alone.
TEST_F(CatalogueHandlesTest, TheCatalogueServesWithoutTheDataModule) {
  MakeSampleDatabase();
  tvdata::TDataCatalogue catalogue(*dezivadb::DefaultSession(), User);
  catalogue.Database().SetDirectory(Dir.Path());
  catalogue.Database().Open();
  catalogue.sqlTenantList_().Open();
  EXPECT_EQ(catalogue.sqlTenantList_().RecordCount(),
            QueryInt("select count(*) from Tenant where IsDeleted = false and TenantId > 0"));
  // A dataset leads back to the catalogue that owns it, while the host stays null because no data
  // module was made.
  EXPECT_EQ(tvdata::TDataCatalogue::OwnerOf(catalogue.sqlTenantList_()), &catalogue);
  EXPECT_EQ(catalogue.Host(), nullptr);
}

// A write's notice reads the open lists of the table again on their rows and tells the screens;
// closed lists stay closed and a list being edited keeps its edit.
TEST_F(CatalogueHandlesTest, ANoticeRefreshesTheOpenReadersOfItsTablesOnTheirRows) {
  MakeSampleDatabase();
  tvdata::TDataModuleData& module = OpenModule();
  int incomeNotices = 0, propertyNotices = 0;
  module.SetOnIncomeScreenRefresh([&](tvdata::TDataModuleData&) { ++incomeNotices; });
  module.SetOnPropertyScreenRefresh([&](tvdata::TDataModuleData&) { ++propertyNotices; });
  tvdata::TDataCatalogue& catalogue = module.Catalogue();
  // Table names are matched without regard to case.
  EXPECT_THAT(catalogue.DataSetsReading("TENANT"), testing::Contains(&catalogue.sqlTenantList_()));
  EXPECT_THAT(catalogue.DataSetsReading("Tenant"), testing::Not(testing::Contains(&catalogue.tblExpense_())));

  dezivadb::TDEZIVAQuery& tenants = catalogue.sqlTenantList_();
  tenants.Open();
  // Standing on the last of several rows shows that the focus is really kept, since a refresh that
  // fell back to the first row would be noticed.
  tenants.Last();
  const int tenantId = tenants.FieldByName("TenantId").AsInteger();
  ASSERT_GT(tenants.RecordCount(), 1);
  module.Sql().ExecSqlFmt("update Tenant set LastName = 'Noticed' where TenantId = %d", tenantId);
  // The statement alone sends no notice, so the open list still shows the old name until Wrote is
  // called.
  EXPECT_NE(tenants.FieldByName("LastName").AsString(), "Noticed");
  module.Notices().Wrote({"Tenant"});
  EXPECT_EQ(tenants.FieldByName("TenantId").AsInteger(), tenantId);
  EXPECT_EQ(tenants.FieldByName("LastName").AsString(), "Noticed");
  EXPECT_FALSE(catalogue.sqlPropertyTenant_().Active());
  EXPECT_EQ(propertyNotices, 1);
  EXPECT_EQ(incomeNotices, 0);

  catalogue.tblIncome_().Open();
  catalogue.tblIncome_().Edit();
  // Reading the table again would lose the edit in progress, so the table is passed over, but the
  // income screen is still told.
  module.Notices().Wrote({"Income"});
  EXPECT_EQ(catalogue.tblIncome_().State(), tvds::TDataSetState::dsEdit);
  catalogue.tblIncome_().Cancel();
  EXPECT_EQ(incomeNotices, 1);
}

}  // namespace
