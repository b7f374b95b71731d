// Datasets bound to a database by name: use flags, the database's lifetime, names and sessions.
#include <gtest/gtest.h>

#include "dbaccess/messages.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "tests/dbaccess/dataset_fixture.h"
#include "tests/support/error_of.h"

namespace tvtest {
namespace {

using dezivadb::TDEZIVADatabase;
using dezivadb::TDEZIVASession;

class DBDataSetTest : public TDataSetTest {};

TEST_P(DBDataSetTest, UseFlagsHoldTheDatabaseWhileAnyIsSet) {
  CreateCharges(TenCharges());
  Database.SetKeepConnection(false);
  auto ds = NewTable();
  EXPECT_FALSE(ds->SetDBFlag(3, true));
  EXPECT_EQ(ds->Database(), &Database);
  EXPECT_EQ(Database.DataSetCount(), 1);
  EXPECT_TRUE(ds->SetDBFlag(3, true)) << "set before: nothing changes";
  ds->Open();  // flag 0 as well
  EXPECT_EQ(ds->DBFlags(), (1u << 0) | (1u << 3));
  ds->Close();
  EXPECT_TRUE(Database.Connected()) << "flag 3 still holds it";
  EXPECT_FALSE(ds->SetDBFlag(16, true));
  EXPECT_EQ(ds->DBFlags(), 1u << 3);
  EXPECT_TRUE(ds->SetDBFlag(3, false));
  EXPECT_EQ(ds->Database(), nullptr);
  EXPECT_EQ(Database.DataSetCount(), 0);
  EXPECT_FALSE(Database.Connected()) << "an unused database without KeepConnection closes";
  EXPECT_EQ(ds->GetDBSession(), &Default());
}

TEST_P(DBDataSetTest, ClosingTheDatabaseClosesItsDatasets) {
  CreateCharges(TenCharges());
  for (bool keep : {true, false}) {
    Database.SetKeepConnection(keep);
    Database.Open();
    auto a = NewTable();
    auto b = NewTable();
    a->Open();
    b->Open();
    b->Edit();
    b->FieldByName("Name").SetAsString("Dropped");
    Database.Close();
    EXPECT_FALSE(a->Active());
    EXPECT_FALSE(b->Active());
    EXPECT_EQ(a->Database(), nullptr);
    EXPECT_EQ(b->DBFlags(), 0u);
    EXPECT_FALSE(Database.Connected());
    Database.Open();
    EXPECT_EQ(StoredName(1), "Smith") << "the edit was cancelled";
  }
}

TEST_P(DBDataSetTest, NamesChangeOnlyWhileClosed) {
  CreateCharges(TenCharges());
  auto ds = NewTable();
  ds->SetDatabaseName("sub\\DB");
  EXPECT_EQ(ds->DatabaseName(), "sub/DB") << "a backslash is the engine's separator";
  ds->SetDatabaseName("DB");
  ds->Open();
  EXPECT_EQ(DbErrorOf([&] { ds->SetDatabaseName("Other"); }),
            "Cannot perform this operation on an open dataset");
  ds->Close();
  ds->SetDBFlag(6, true);
  EXPECT_EQ(DbErrorOf([&] { ds->SetDatabaseName("Other"); }), dezivadb::msg::DatabaseOpen);
  ds->SetDBFlag(6, false);
  ds->SetDatabaseName(Dir.Path() + "/missing");  // a folder without the table
  EXPECT_NE(DbErrorOf([&] { ds->Open(); }), "");
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->DBFlags(), 0u) << "a failed open holds nothing";
}

// Each use a failing operation took is given back, and one it found set is left to its holder.
TEST_P(DBDataSetTest, AFailedOperationGivesItsHoldBack) {
  CreateCharges(TenCharges());
  dezivadb::TDEZIVAQuery query(nullptr);
  query.SetDatabaseName("DB");
  query.SetSQL("SELECT * FROM Charges; SELECT Nothing FROM Charges");
  EXPECT_NE(ErrorOf([&] { query.ExecSQL(); }), 0);
  EXPECT_NE(ErrorOf([&] { query.FieldDefs().Update(); }), 0);
  EXPECT_EQ(query.DBFlags(), 0u);

  dezivadb::TDEZIVATable table(nullptr);
  table.SetDatabaseName("DB");
  table.SetTableName("Missing");
  EXPECT_NE(ErrorOf([&] { table.GetTableDescription(); }), 0);
  EXPECT_NE(ErrorOf([&] { table.FieldDefs().Update(); }), 0);
  EXPECT_EQ(table.DBFlags(), 0u);

  table.SetDBFlag(dezivadb::TDatabaseUse::TableOperation, true);
  EXPECT_NE(ErrorOf([&] { table.GetTableDescription(); }), 0);
  EXPECT_TRUE(table.Holds(dezivadb::TDatabaseUse::TableOperation)) << "set before: its holder's to give back";
  table.SetDBFlag(dezivadb::TDatabaseUse::TableOperation, false);
  EXPECT_EQ(table.Database(), nullptr);
}

TEST_P(DBDataSetTest, AFolderNameOpensATemporaryDatabase) {
  CreateCharges(TenCharges());
  Default().SetKeepConnections(false);
  // A server knows its databases by name, not by folder: there a name the session does not know
  // opens the server's database of that name as a temporary one.
  std::string name = TableFolder();
  if (GetParam() == TDatabasePlace::kRemote) {
    Database.Close();
    Database.SetDatabaseName("Main");
    name = "DB";
  }
  auto ds = NewTable();
  ds->SetDatabaseName(name);
  ds->Open();
  ASSERT_NE(ds->Database(), nullptr);
  EXPECT_TRUE(ds->Database()->Temporary());
  EXPECT_EQ(ds->RecordCount(), 10);
  const int databases = Default().DatabaseCount();
  ds->Close();
  EXPECT_EQ(Default().DatabaseCount(), databases - 1) << "the temporary database went with its last use";

  // Closing the temporary database itself closes the dataset, whose release must not free the
  // database in the middle of its own close.
  ds->Open();
  TDEZIVADatabase* temporary = ds->Database();
  temporary->Close();
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->Database(), nullptr);
  EXPECT_EQ(Default().DatabaseCount(), databases) << "closed, still owned by the session";
}

TEST_P(DBDataSetTest, ADatabaseNamingALaterSessionMovesToIt) {
  CreateCharges(TenCharges());
  TDEZIVADatabase late(nullptr);
  late.SetSessionName("Late");  // no such session yet: bound to the default one
  late.SetDatabaseName("DB2");
  late.SetDirectory(TableFolder());
  ASSERT_EQ(late.Session(), &Default());
  TDEZIVASession session(nullptr);
  session.SetSessionName("Late");
  auto ds = NewTable();
  ds->SetSessionName("Late");
  ds->SetDatabaseName("DB2");
  ds->Open();
  EXPECT_EQ(ds->Database(), &late);
  EXPECT_EQ(late.Session(), &session);
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(ds->GetDBSession(), &session);
  ds->Close();
}

INSTANTIATE_TEST_SUITE_P(Places, DBDataSetTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
