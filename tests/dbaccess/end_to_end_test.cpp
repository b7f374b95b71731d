// A small landlord schema made through the table component, filled through parameterised
// queries and read back through canned queries with joins and grouping.
#include <gtest/gtest.h>

#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "tests/dbaccess/dataset_fixture.h"

namespace tvtest {
namespace {

using dezivadb::TDEZIVAQuery;
using dezivadb::TDEZIVATable;
using tvds::TFieldType;

// Every test here runs twice, once per database place, because the suite is instantiated for both
// at the end. The integer columns PropertyId and TenantId tie the tables together only through the
// joins in the queries.
class EndToEndTest : public TDataSetTest {
 protected:
  // The three components are locals that describe and create a table without opening it, so the
  // tests open their own components later. The database "DB" has to be known before this runs.
  void CreateSchema() {
    TDEZIVATable property(nullptr);
    property.SetDatabaseName("DB");
    property.SetTableName("Property");
    property.TableFieldDefs().Add("Id", TFieldType::ftAutoInc);
    property.TableFieldDefs().Add("Address", TFieldType::ftString, 60);
    property.IndexDefs().Add("", "Id", tvds::ixPrimary);
    property.CreateTable();

    TDEZIVATable tenant(nullptr);
    tenant.SetDatabaseName("DB");
    tenant.SetTableName("Tenant");
    tenant.TableFieldDefs().Add("Id", TFieldType::ftAutoInc);
    tenant.TableFieldDefs().Add("PropertyId", TFieldType::ftInteger, 0, true);
    tenant.TableFieldDefs().Add("Name", TFieldType::ftString, 40);
    tenant.TableFieldDefs().Add("Rent", TFieldType::ftCurrency);
    tenant.IndexDefs().Add("", "Id", tvds::ixPrimary);
    // Options 0 leave the index open to equal keys, which the data needs: Ann and Bob both belong
    // to property 1.
    tenant.IndexDefs().Add("ByProperty", "PropertyId", 0);
    tenant.CreateTable();

    TDEZIVATable payment(nullptr);
    payment.SetDatabaseName("DB");
    payment.SetTableName("Payment");
    payment.TableFieldDefs().Add("Id", TFieldType::ftAutoInc);
    payment.TableFieldDefs().Add("TenantId", TFieldType::ftInteger, 0, true);
    payment.TableFieldDefs().Add("Paid", TFieldType::ftDate);
    payment.TableFieldDefs().Add("Amount", TFieldType::ftCurrency);
    payment.TableFieldDefs().Add("Note", TFieldType::ftMemo);
    payment.IndexDefs().Add("", "Id", tvds::ixPrimary);
    // The semicolon separates two key fields. Tenant 1 pays twice on the same day below, so this
    // key must accept duplicates too.
    payment.IndexDefs().Add("ByTenant", "TenantId;Paid", 0);
    payment.CreateTable();
  }
};

TEST_P(EndToEndTest, ASchemaFilledThroughQueriesReadsBackThroughJoins) {
  CreateSchema();

  TDEZIVAQuery insert(nullptr);
  insert.SetDatabaseName("DB");
  insert.SetSQL("INSERT INTO Property (Address) VALUES (:Address)");
  // Id is left out, so the auto-increment column numbers the addresses 1 and 2 in this order. The
  // tenants below refer to those numbers.
  for (const char* address : {"1 High Street", "2 Mill Lane"}) {
    insert.ParamByName("Address")->SetAsString(address);
    insert.ExecSQL();
    EXPECT_EQ(insert.RowsAffected(), 1);
  }
  // A new text on the same query brings a new set of parameters, so each one is set again by its
  // new name.
  insert.SetSQL("INSERT INTO Tenant (PropertyId, Name, Rent) VALUES (:PropertyId, :Name, :Rent)");
  const struct {
    int32_t Property;
    const char* Name;
    double Rent;
  } tenants[] = {{1, "Ann Archer", 650}, {1, "Bob Baker", 700}, {2, "Cy Carter", 820.5}};
  for (const auto& t : tenants) {
    insert.ParamByName("PropertyId")->SetAsInteger(t.Property);
    insert.ParamByName("Name")->SetAsString(t.Name);
    insert.ParamByName("Rent")->SetAsFloat(t.Rent);
    insert.ExecSQL();
  }
  // Five executions ran on two texts. Changing only parameter values must not prepare the
  // statement again.
  EXPECT_EQ(insert.PrepareCount(), 2) << "one preparation per text";

  // Payments through the table component: each learns its own id.
  TDEZIVATable payment(nullptr);
  payment.SetDatabaseName("DB");
  payment.SetTableName("Payment");
  payment.Open();
  std::vector<int32_t> ids;
  // Tenant 1 appears twice so that one group later has two payments. The amounts become 100, 200,
  // 300 and 100.
  for (int32_t tenant : {1, 2, 3, 1}) {
    payment.Append();
    payment.FieldByName("TenantId").SetAsInteger(tenant);
    payment.FieldByName("Paid").SetAsDateTime(tvds::DayNumberToDate(739000 + tenant));
    payment.FieldByName("Amount").SetAsFloat(tenant * 100.0);
    payment.FieldByName("Note").SetAsString("paid by tenant " + std::to_string(tenant));
    payment.Post();
    // The id is read right after its own Post, before the next Append can replace it.
    ids.push_back(payment.LastInsertedId());
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
  payment.Close();

  // Through the database's Execute as well.
  tvds::TParams params;
  // This third property never gets a tenant, which gives the left join below its unmatched row.
  params.CreateParam(TFieldType::ftString, "Address", tvds::TParamType::ptInput)->SetAsString("3 Quay");
  EXPECT_EQ(Database.Execute("INSERT INTO Property (Address) VALUES (:Address)", &params), 1);

  TDEZIVAQuery report(nullptr);
  report.SetDatabaseName("DB");
  report.SetSQL(
      "SELECT p.Address, t.Name, y.Amount, y.Note, y.Id FROM Payment y "
      "INNER JOIN Tenant t ON t.Id = y.TenantId "
      "INNER JOIN Property p ON p.Id = t.PropertyId "
      "WHERE y.Amount >= :Least ORDER BY t.Name, y.Id");
  // The smallest payment is exactly 100, so >= keeps all four rows. Ordering by y.Id after the
  // name settles the tie between Ann's two payments.
  report.ParamByName("Least")->SetAsFloat(100);
  report.Open();
  EXPECT_TRUE(report.CanModify()) << "a canned result takes edits into its result table";
  std::vector<std::string> rows;
  for (report.First(); !report.Eof(); report.Next())
    rows.push_back(report.FieldByName("Address").AsString() + "|" + report.FieldByName("Name").AsString() +
                   "|" + std::to_string(report.FieldByName("Amount").AsInteger()) + "|" +
                   report.FieldByName("Note").AsString());
  EXPECT_EQ(rows, (std::vector<std::string>{"1 High Street|Ann Archer|100|paid by tenant 1",
                                            "1 High Street|Ann Archer|100|paid by tenant 1",
                                            "1 High Street|Bob Baker|200|paid by tenant 2",
                                            "2 Mill Lane|Cy Carter|300|paid by tenant 3"}));

  // Tenants without payments show through a left join.
  TDEZIVAQuery outer(nullptr);
  outer.SetDatabaseName("DB");
  outer.SetSQL(
      "SELECT p.Address, t.Name FROM Property p LEFT OUTER JOIN Tenant t ON t.PropertyId = p.Id "
      "ORDER BY p.Address");
  outer.Open();
  std::vector<std::string> addresses;
  for (outer.First(); !outer.Eof(); outer.Next())
    addresses.push_back(outer.FieldByName("Address").AsString() + "|" + outer.FieldByName("Name").AsString());
  // High Street gives two rows, Mill Lane one and Quay one. Only the last row is compared, since
  // the order of the two High Street tenants is left open by the query.
  ASSERT_EQ(addresses.size(), 4u);
  // The missing tenant's null Name reads as an empty string.
  EXPECT_EQ(addresses.back(), "3 Quay|");

  // A rent review of one property, then the totals per tenant through grouping.
  EXPECT_EQ(Database.Execute("UPDATE Tenant SET Rent = Rent + 10 WHERE PropertyId = 1"), 2);
  TDEZIVAQuery totals(nullptr);
  totals.SetDatabaseName("DB");
  // Ann passes on her count of 2 with a sum of 200, Cy on his sum of 300. Bob has one payment of
  // 200 and fails both conditions.
  totals.SetSQL(
      "SELECT t.Name, t.Rent, SUM(y.Amount) AS Total, COUNT(*) AS Payments FROM Payment y "
      "INNER JOIN Tenant t ON t.Id = y.TenantId GROUP BY t.Name, t.Rent "
      "HAVING COUNT(*) > 1 OR SUM(y.Amount) > 250 ORDER BY t.Name");
  totals.Open();
  std::vector<std::string> groups;
  for (totals.First(); !totals.Eof(); totals.Next())
    groups.push_back(totals.FieldByName("Name").AsString() + "|" +
                     std::to_string(totals.FieldByName("Rent").AsInteger()) + "|" +
                     std::to_string(totals.FieldByName("Total").AsInteger()) + "|" +
                     std::to_string(totals.FieldByName("Payments").AsInteger()));
  // Cy's rent of 820.5 shows as 820 because it is read through AsInteger.
  EXPECT_EQ(groups, (std::vector<std::string>{"Ann Archer|660|200|2", "Cy Carter|820|300|1"}));
}

INSTANTIATE_TEST_SUITE_P(Places, EndToEndTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
