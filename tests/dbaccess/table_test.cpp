// The table component: tables created, restructured and maintained from field and index
// definitions, index selection, master/detail, and the identifier of a posted row.
#include "dbaccess/table.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "dbaccess/query.h"
#include "engine/cursor/text_params.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/strings.h"
#include "tests/dbaccess/dataset_fixture.h"

namespace tvtest {
namespace {

using dezivadb::TDEZIVATable;
using tvds::TFieldType;

// Returns 0 when the action raises nothing. Only engine errors are caught; any other exception
// passes through and fails the test. Errors raised by the component itself are read as text with
// DbErrorOf instead.
int EngineCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const deziva::EDEZIVAEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Each TEST_P here runs once on a local and once on a remote database. The helpers hand out
// separate components on the database DB, so two calls of Table with one name act as two
// independent users of that table.
class TableTest : public TDataSetTest {
 protected:
  // Only names the table: nothing is opened, and the table need not exist yet.
  std::unique_ptr<TDEZIVATable> Table(const std::string& name) {
    auto table = std::make_unique<TDEZIVATable>(nullptr);
    table->SetDatabaseName("DB");
    table->SetTableName(name);
    return table;
  }

  // Tenant: Id (auto-increment), PropertyId, Name; indexes ByName and primary on Id, in that order.
  std::unique_ptr<TDEZIVATable> CreateTenants(int32_t lastAutoInc = 0) {
    auto table = Table("Tenant");
    table->TableFieldDefs().Add("Id", TFieldType::ftAutoInc);
    table->TableFieldDefs().Add("PropertyId", TFieldType::ftInteger);
    table->TableFieldDefs().Add("Name", TFieldType::ftString, 30);
    // The primary index is deliberately not defined first, so that a test can see CreateTable move
    // it to the front.
    table->IndexDefs().Add("ByName", "Name", tvds::ixCaseInsensitive);
    table->IndexDefs().Add("", "Id", tvds::ixPrimary);
    // PropertyId leads this index, so it serves a selection by PropertyId alone as well as a
    // master/detail link on that field.
    table->IndexDefs().Add("ByProperty", "PropertyId;Name", 0);
    dezivadb::TTableOptions options;
    options.LastAutoIncValue = lastAutoInc;
    table->CreateTable(options);
    return table;
  }

  // The table has to be open. Id is left out, so the auto-increment counter supplies it.
  static void AddTenant(TDEZIVATable& table, int32_t property, const std::string& name) {
    table.Append();
    table.FieldByName("PropertyId").SetAsInteger(property);
    table.FieldByName("Name").SetAsString(name);
    table.Post();
  }

  // Property: Id, the primary key, with the ids 1 to `count`; left open.
  std::unique_ptr<TDEZIVATable> CreateProperties(int32_t count) {
    auto properties = Table("Property");
    properties->TableFieldDefs().Add("Id", TFieldType::ftInteger);
    properties->IndexDefs().Add("", "Id", tvds::ixPrimary);
    properties->CreateTable();
    properties->Open();
    for (int32_t i = 1; i <= count; ++i) {
      properties->Append();
      properties->FieldByName("Id").SetAsInteger(i);
      properties->Post();
    }
    return properties;
  }

  // Tenants Amy of property 1, and Bob and Cat of property 2; the table is left closed.
  std::unique_ptr<TDEZIVATable> CreateThreeTenants() {
    auto tenants = CreateTenants();
    tenants->Open();
    AddTenant(*tenants, 1, "Amy");
    AddTenant(*tenants, 2, "Bob");
    AddTenant(*tenants, 2, "Cat");
    tenants->Close();
    return tenants;
  }
};

TEST_P(TableTest, CreateTableMovesThePrimaryIndexFirstAndRefusesTwo) {
  auto table = CreateTenants();
  EXPECT_FALSE(table->Active());
  // Reads the definitions back from the stored table, so the checks below see what was written and
  // not what the test defined.
  table->UpdateIndexDefs();
  ASSERT_EQ(table->IndexDefs().Count(), 3);
  EXPECT_TRUE(table->IndexDefs().Items(0)->Options() & tvds::ixPrimary);
  EXPECT_EQ(table->IndexDefs().Items(0)->Fields(), "Id");
  EXPECT_EQ(table->IndexDefs().Items(1)->Name(), "ByName");
  EXPECT_TRUE(table->IndexDefs().Items(1)->Options() & tvds::ixCaseInsensitive);
  // The other two indexes keep their relative order behind the primary one.
  EXPECT_EQ(table->IndexDefs().Items(2)->Fields(), "PropertyId;Name");

  auto two = Table("Two");
  two->TableFieldDefs().Add("A", TFieldType::ftInteger);
  two->TableFieldDefs().Add("B", TFieldType::ftInteger);
  two->IndexDefs().Add("First", "A", tvds::ixPrimary);
  two->IndexDefs().Add("Second", "B", tvds::ixPrimary);
  EXPECT_EQ(DbErrorOf([&] { two->CreateTable(); }), "Only one primary index allowed per table");
  // Two primaries neither of them first are refused too.
  two->IndexDefs().Clear();
  // A plain index comes first here, so the check has to count the primaries over the whole list
  // and not just look behind the first entry.
  two->IndexDefs().Add("Plain", "A", 0);
  two->IndexDefs().Add("First", "A", tvds::ixPrimary);
  two->IndexDefs().Add("Second", "B", tvds::ixPrimary);
  EXPECT_EQ(DbErrorOf([&] { two->CreateTable(); }), "Only one primary index allowed per table");
  EXPECT_FALSE(two->Exists());

  two->IndexDefs().Clear();
  two->IndexDefs().Add("ByB", "Nope", 0);
  EXPECT_EQ(DbErrorOf([&] { two->CreateTable(); }), "Field 'Nope' not found");

  // Without any index the table can still be created; the record id then serves as its primary
  // key.
  two->IndexDefs().Clear();
  two->CreateTable();
  two->Open();
  EXPECT_TRUE(two->Handle()->PrimaryKeyIsRecordID());
  two->Close();
  // The table exists by now. This refusal comes from the engine, so it is read as a code and not
  // as a message.
  EXPECT_EQ(EngineCodeOf([&] { two->CreateTable(); }), 13060);
}

TEST_P(TableTest, TheLastAutoIncValueAndTheIdOfThePostedRow) {
  auto table = CreateTenants();
  table->Open();
  for (const char* name : {"Ann", "Bob", "Cy"}) AddTenant(*table, 1, name);
  EXPECT_EQ(table->LastInsertedId(), 3);
  table->Close();
  // Read while the table is closed; the next check shows that the call did not leave it open.
  EXPECT_EQ(table->GetLastAutoIncValue(), 3);
  EXPECT_FALSE(table->Active());

  // Two writers interleave: each learns its own row's id, not the table's latest.
  auto other = Table("Tenant");
  table->Open();
  other->Open();
  AddTenant(*table, 2, "Dee");
  AddTenant(*other, 2, "Eve");
  // The first component still reports 4 although the second has posted 5 in the meantime, while
  // the table's counter gives the latest value to both.
  EXPECT_EQ(table->LastInsertedId(), 4);
  EXPECT_EQ(other->LastInsertedId(), 5);
  EXPECT_EQ(table->GetLastAutoIncValue(), 5);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Dee") << "the posted record stays current";
  table->Close();
  other->Close();

  auto started = Table("Started");
  started->TableFieldDefs().Add("Id", TFieldType::ftAutoInc);
  started->TableFieldDefs().Add("Name", TFieldType::ftString, 10);
  dezivadb::TTableOptions options;
  // The stored value counts as already used, so the first row gets 291.
  options.LastAutoIncValue = 290;
  started->CreateTable(options);
  started->Open();
  started->Append();
  started->FieldByName("Name").SetAsString("x");
  started->Post();
  EXPECT_EQ(started->FieldByName("Id").AsInteger(), 291);
  EXPECT_EQ(started->LastInsertedId(), 291);
}

// The id comes from the post, not from the row shown afterwards: a filter, a range and a view's
// WHERE each leave the new row out, and a live one-row view never shows the row it appended.
TEST_P(TableTest, ThePostedRowsIdHoldsWhenTheDatasetShowsAnotherRow) {
  auto filtered = CreateTenants(40);
  filtered->Open();
  AddTenant(*filtered, 1, "Ann");  // 41
  filtered->SetFilterText("PropertyId = 1");
  filtered->SetFiltered(true);
  AddTenant(*filtered, 2, "Bob");  // 42, outside the filter
  // Bob fails the filter, so after the post the dataset stands on Ann. Reading the Id field here
  // would give 41 and not the new row's 42.
  EXPECT_EQ(filtered->FieldByName("Name").AsString(), "Ann");
  EXPECT_EQ(filtered->LastInsertedId(), 42);
  filtered->Close();

  auto ranged = Table("Tenant");
  ranged->SetIndexName("ByProperty");
  ranged->Open();
  // From here until the range is applied, field values go into the range's bounds and not into a
  // record. Start and end are both 1, so only property 1 stays visible; the index's second field,
  // Name, is left open.
  ranged->SetRangeStart();
  ranged->FieldByName("PropertyId").SetAsInteger(1);
  ranged->SetRangeEnd();
  ranged->FieldByName("PropertyId").SetAsInteger(1);
  ranged->ApplyRange();
  AddTenant(*ranged, 3, "Cy");  // 43, outside the range
  EXPECT_EQ(ranged->LastInsertedId(), 43);
  // A value the caller gave is the id, whatever the counter says.
  ranged->Append();
  // The given id lies below the counter and does not pull it back: the next automatic id after 43
  // is still 44.
  ranged->FieldByName("Id").SetAsInteger(7);
  ranged->FieldByName("PropertyId").SetAsInteger(4);
  ranged->FieldByName("Name").SetAsString("Dee");
  ranged->Post();
  EXPECT_EQ(ranged->LastInsertedId(), 7);
  ranged->Close();

  dezivadb::TDEZIVAQuery view(nullptr);
  view.SetDatabaseName("DB");
  view.SetRequestLive(true);
  view.SetSQL("SELECT * FROM Tenant WHERE Id = :Id");
  // The largest 32-bit integer is an id no row has, so the view is empty and stays so after each
  // append.
  view.ParamByName("Id")->SetAsInteger(2147483647);
  view.Open();
  ASSERT_TRUE(view.CanModify());
  EXPECT_TRUE(view.IsEmpty());
  // Two rounds, because the second append starts from a view that again shows nothing and still
  // has to report its own id.
  for (const int32_t expected : {44, 45}) {
    view.Append();
    view.FieldByName("PropertyId").SetAsInteger(5);
    view.FieldByName("Name").SetAsString("Eve");
    view.Post();
    EXPECT_EQ(view.LastInsertedId(), expected);
  }
  view.Close();
  // A new component, never opened, reads the counter from the table.
  EXPECT_EQ(Table("Tenant")->GetLastAutoIncValue(), 45);
}

// Every option CreateTable stores reads back through the component, closed (from the header,
// without opening the table) and open.
TEST_P(TableTest, HeaderValuesReadBackClosedAndOpen) {
  auto table = Table("Kept");
  table->TableFieldDefs().Add("Id", TFieldType::ftAutoInc);
  dezivadb::TTableOptions options;
  options.LocaleID = 1033;
  options.UserMajorVersion = 3;
  options.UserMinorVersion = 7;
  // The encrypted table needs its password known to the session before it can be used, so it is
  // added right after the creation.
  options.Encrypted = true;
  options.Password = "secret";
  options.Description = "Rent charges";
  options.IndexPageSize = 8192;
  options.BlobBlockSize = 1024;
  options.LastAutoIncValue = 12;
  table->CreateTable(options);
  Default().AddPassword("secret");
  // The closed pass has to come first, since the second one leaves the table open.
  for (const bool open : {false, true}) {
    if (open) table->Open();
    // Guards the closed pass: if a getter had left the table open, the values would no longer be
    // known to come from the header alone.
    EXPECT_EQ(table->Active(), open);
    EXPECT_TRUE(table->GetTableEncrypted()) << open;
    EXPECT_EQ(table->GetTableDescription(), "Rent charges") << open;
    EXPECT_EQ(table->GetUserMajorVersion(), 3) << open;
    EXPECT_EQ(table->GetUserMinorVersion(), 7) << open;
    EXPECT_EQ(table->GetTableLocale(), 1033u) << open;
    EXPECT_EQ(table->GetIndexPageSize(), 8192) << open;
    EXPECT_EQ(table->GetBlobBlockSize(), 1024) << open;
    EXPECT_EQ(table->GetLastAutoIncValue(), 12) << open;
    // The test server opens a table without handing back its password.
    if (!open || GetParam() == TDatabasePlace::kLocal) {
      EXPECT_EQ(table->GetTablePassword(), "secret") << open;
    }
  }
  table->Close();
  // The program's defaults, on a table without encryption.
  auto plain = CreateTenants();
  EXPECT_FALSE(plain->GetTableEncrypted());
  EXPECT_EQ(plain->GetTableDescription(), "");
  EXPECT_EQ(plain->GetTablePassword(), "");
  EXPECT_EQ(plain->GetUserMajorVersion(), 1);
  EXPECT_EQ(plain->GetIndexPageSize(), 4096);
  EXPECT_EQ(plain->GetBlobBlockSize(), 512);
}

TEST_P(TableTest, AlterTableKeepsTheDataOfARenamedField) {
  auto table = Table("People");
  table->TableFieldDefs().Add("Id", TFieldType::ftInteger);
  table->TableFieldDefs().Add("Nme", TFieldType::ftString, 20);
  table->IndexDefs().Add("", "Id", tvds::ixPrimary);
  table->CreateTable();
  table->Open();
  for (int i = 1; i <= 3; ++i) {
    table->Append();
    table->FieldByName("Id").SetAsInteger(i);
    table->FieldByName("Nme").SetAsString("n" + std::to_string(i));
    table->Post();
  }
  table->Close();

  // Cleared first so that the list holds only what is read from the table, each definition with
  // its field number.
  table->TableFieldDefs().Clear();
  table->InitFieldDefs();  // the table's own definitions, with their numbers
  ASSERT_EQ(table->TableFieldDefs().Count(), 2);
  // AlterTable matches old and new fields by number. Renaming the definition that was read keeps
  // its number and with it the data; a fresh definition called Name would be a new, empty field.
  table->TableFieldDefs().Find("Nme")->SetName("Name");
  table->TableFieldDefs().Add("Extra", TFieldType::ftInteger);  // number 0: a new field
  table->AlterTable();
  table->Open();
  std::vector<std::string> names;
  for (table->First(); !table->Eof(); table->Next()) {
    names.push_back(table->FieldByName("Name").AsString());
    // A field added to existing rows has no value in them.
    EXPECT_TRUE(table->FieldByName("Extra").IsNull());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2", "n3"}));
}

// An alter that gives a table a new password knows that password: nobody is asked for it, whether
// the table was plain or held another password.
TEST_P(TableTest, AlterTableWithANewPasswordAsksNobodyForIt) {
  auto table = CreateTenants();
  table->Open();
  for (const char* name : {"Ann", "Bo"}) AddTenant(*table, 1, name);
  table->Close();
  int asked = 0;
  Default().OnPassword = [&](dezivadb::TDEZIVASession&, bool& continueOn) {
    ++asked;
    continueOn = false;
  };
  // The layout is taken over from the table, so the alterations below change its options and not
  // its fields.
  table->TableFieldDefs().Clear();
  table->InitFieldDefs();
  // The first round turns a plain table into an encrypted one, the second changes the password. In
  // the second round the old password is known because the first round added it to the session.
  for (const char* password : {"first secret", "second secret"}) {
    dezivadb::TTableOptions options;
    options.Encrypted = true;
    options.Password = password;
    options.IndexPageSize = 4096;
    options.BlobBlockSize = 512;
    table->AlterTable(options);
    // The new password is not in the session at this point; it is known only from the options just
    // passed.
    EXPECT_EQ(asked, 0) << password;
    EXPECT_TRUE(table->GetTableEncrypted()) << password;
    Default().AddPassword(password);  // the table's user knows it from here on
  }
  // Locally the handler is asked where a password is missing indeed; a server asks no client.
  Default().RemoveAllPasswords();
  EXPECT_NE(DbErrorOf([&] { table->Open(); }), "");
  EXPECT_EQ(asked, GetParam() == TDatabasePlace::kLocal ? 1 : 0);
  Default().OnPassword = nullptr;
  // Only the second password opens the table now, and both rows have survived the two alterations.
  Default().AddPassword("second secret");
  table->Open();
  EXPECT_EQ(table->RecordCount(), 2);
}

TEST_P(TableTest, ADataLostHandlerDecidesWhetherAlterTableGoesOn) {
  auto table = Table("Codes");
  table->TableFieldDefs().Add("Id", TFieldType::ftInteger);
  table->TableFieldDefs().Add("Code", TFieldType::ftString, 10);
  table->IndexDefs().Add("", "Id", tvds::ixPrimary);
  table->CreateTable();
  table->Open();
  for (const char* code : {"12", "abc"}) {
    table->Append();
    table->FieldByName("Id").SetAsInteger(table->RecordCount() + 1);
    table->FieldByName("Code").SetAsString(code);
    table->Post();
  }
  table->Close();

  // The refusing round has to come first: it leaves the field a string, so the second round starts
  // from the same table. After an accepted round there would be nothing left to convert.
  for (bool goOn : {false, true}) {
    SCOPED_TRACE(goOn);
    int losses = 0;
    table->OnDataLost = [&](deziva::TDataLossCause, const std::string&, bool&, bool& continueWork) {
      // Counted per round, so each round has to report the loss itself.
      ++losses;
      continueWork = goOn;
    };
    table->TableFieldDefs().Clear();
    table->InitFieldDefs();
    table->TableFieldDefs().Find("Code")->SetDataType(TFieldType::ftInteger);  // "abc" does not convert
    // The message is kept and not checked, so that it can be shown if the field type turns out
    // wrong.
    const std::string error = DbErrorOf([&] { table->AlterTable(); });
    EXPECT_GE(losses, 1);
    table->Open();
    EXPECT_EQ(table->FieldByName("Code").DataType(), goOn ? TFieldType::ftInteger : TFieldType::ftString)
        << error;
    // Both rows remain in either case; going on costs the value that does not convert, not its
    // row.
    EXPECT_EQ(table->RecordCount(), 2);
    table->Close();
  }
}

TEST_P(TableTest, TableNameWithAFolderSetsTheDatabaseName) {
  TDEZIVATable table(nullptr);
  // The name is split at the last separator: Tenant is the table and the rest becomes the database
  // name.
  table.SetTableName("/data/db/Tenant");
  EXPECT_EQ(table.TableName(), "Tenant");
  // The folder with its final separator, in the database name's own form.
  TDEZIVATable probe(nullptr);
  // This second table is never opened. It only turns the same folder, written with backslashes,
  // into the form in which a database name is kept, so the two can be compared.
  probe.SetDatabaseName("\\data\\db\\");
  EXPECT_EQ(table.DatabaseName(), probe.DatabaseName());
  EXPECT_EQ(table.DatabaseName().back(), '/');
  // A server names its databases, not folders: there the open would fail on the folder first.
  if (GetParam() == TDatabasePlace::kRemote) table.SetDatabaseName("DB");
  // The comma runs both calls in one lambda. The name is checked only at the open, so an empty one
  // can be set without an error.
  EXPECT_EQ(DbErrorOf([&] { table.SetTableName(""), table.Open(); }), "Missing table name");
}

TEST_P(TableTest, IndexSelectionByNameOrFields) {
  auto table = CreateTenants();
  table->Open();
  AddTenant(*table, 2, "Zed");
  AddTenant(*table, 1, "Amy");
  AddTenant(*table, 2, "Bea");

  // The fields need only be the leading part of an index: PropertyId alone selects ByProperty,
  // which goes on with Name.
  table->SetIndexFieldNames("PropertyId");
  EXPECT_EQ(table->IndexFieldNames(), "PropertyId");
  EXPECT_EQ(table->IndexName(), "");
  EXPECT_EQ(table->Handle()->IndexName(), "ByProperty");
  // Zed is 1, Amy 2 and Bea 3. Property 1 comes first with Amy, then property 2 by name with Bea
  // and Zed, hence 2, 3, 1.
  EXPECT_EQ(Walk(*table, true), (std::vector<int32_t>{2, 3, 1}));

  table->SetIndexName("ByName");
  // An index is selected either by name or by fields; setting one clears the other.
  EXPECT_EQ(table->IndexFieldNames(), "");
  EXPECT_EQ(Walk(*table, true), (std::vector<int32_t>{2, 3, 1}));
  // An empty name goes back to the primary index, so the rows come in the order of their ids.
  table->SetIndexName("");
  EXPECT_EQ(Walk(*table, true), (std::vector<int32_t>{1, 2, 3}));

  EXPECT_EQ(DbErrorOf([&] { table->SetIndexFieldNames("Nope"); }), "No index for fields 'Nope'");
  // An unknown field list is refused by the component with its own message, an unknown index name
  // by the engine with a code.
  EXPECT_EQ(EngineCodeOf([&] { table->SetIndexName("Nope"); }), 10022);
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->IndexName(), "") << "a refused selection keeps the one before";

  // Chosen while closed, the index applies at open.
  table->Close();
  table->SetIndexName("ByName");
  table->Open();
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Amy");
}

TEST_P(TableTest, ADetailFollowsItsMasterAndTakesItsKey) {
  auto properties = CreateProperties(3);
  auto tenants = CreateThreeTenants();

  tvds::TDataSource source(nullptr);
  source.SetDataSet(properties.get());
  // The detail's index has to begin with the field that is matched against the master's Id;
  // PropertyId does.
  tenants->SetIndexFieldNames("PropertyId");
  tenants->SetMasterSource(&source);
  tenants->SetMasterFields("Id");
  tenants->Open();

  // Walks the detail from the start on every call, so it shows what the link lets through for the
  // master's current record.
  const auto names = [&] {
    std::vector<std::string> out;
    for (tenants->First(); !tenants->Eof(); tenants->Next())
      out.push_back(tenants->FieldByName("Name").AsString());
    return out;
  };
  properties->First();
  EXPECT_EQ(names(), (std::vector<std::string>{"Amy"}));
  properties->Next();
  EXPECT_EQ(names(), (std::vector<std::string>{"Bob", "Cat"}));
  properties->Next();
  // Property 3 has no tenants, which leaves an empty detail and raises no error.
  EXPECT_TRUE(names().empty());

  tenants->Append();
  // The new row takes its link value from the master's current record, property 3, before the user
  // enters anything. That keeps the row inside the detail after the post.
  EXPECT_EQ(tenants->FieldByName("PropertyId").AsInteger(), 3);
  tenants->FieldByName("Name").SetAsString("Dan");
  tenants->Post();
  EXPECT_EQ(names(), (std::vector<std::string>{"Dan"}));

  // The master cannot follow its own detail.
  tvds::TDataSource detailSource(nullptr);
  detailSource.SetDataSet(tenants.get());
  EXPECT_EQ(DbErrorOf([&] { properties->SetMasterSource(&detailSource); }),
            "Circular data links are not allowed");
  // The source was declared after the tables and is destroyed before them, so the detail has to
  // let go of it first.
  tenants->SetMasterSource(nullptr);
}

TEST_P(TableTest, MaintenanceOperations) {
  auto table = CreateTenants();
  EXPECT_TRUE(table->Exists());
  table->Open();
  AddTenant(*table, 1, "Amy");
  AddTenant(*table, 1, "Bob");
  // The table has to be closed for its deletion.
  EXPECT_EQ(DbErrorOf([&] { table->DeleteTable(); }), "Cannot perform this operation on an open dataset");
  table->Close();

  if (GetParam() == TDatabasePlace::kLocal) {  // verify and repair have no remote request yet
    EXPECT_TRUE(table->VerifyTable());
    std::vector<std::string> log;
    table->OnRepairLog = [&](const std::string& line) { log.push_back(line); };
    // The argument asks for the indexes to be rebuilt too.
    EXPECT_TRUE(table->RepairTable(true));
    // The rebuilt indexes are sound: a verify has nothing to say about them.
    std::vector<std::string> verifyLog;
    table->OnVerifyLog = [&](const std::string& line) { verifyLog.push_back(line); };
    EXPECT_TRUE(table->VerifyTable());
    for (const std::string& line : verifyLog)
      EXPECT_EQ(line.find("Indexes do not match"), std::string::npos) << line;
    table->OnVerifyLog = nullptr;
  }

  table->AddIndex("ByNameDesc", "Name", tvds::ixDescending);
  table->UpdateIndexDefs();
  EXPECT_EQ(table->IndexDefs().Count(), 4);
  // The option gives the index's own field as its descending field.
  EXPECT_EQ(table->IndexDefs().Find("ByNameDesc")->DescFields(), "Name");
  table->SetIndexName("ByNameDesc");
  table->Open();
  // In descending order Bob comes before Amy.
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Bob");
  table->Close();
  // The index is deselected before it is deleted; otherwise the component would still name an
  // index that no longer exists at the next open.
  table->SetIndexName("");
  table->DeleteIndex("ByNameDesc");
  table->UpdateIndexDefs();
  EXPECT_EQ(table->IndexDefs().Count(), 3);

  // The component follows the rename, so the calls after it work on Renter without a new
  // SetTableName.
  table->RenameTable("Renter");
  EXPECT_EQ(table->TableName(), "Renter");
  EXPECT_TRUE(table->Exists());
  EXPECT_FALSE(Table("Tenant")->Exists());

  // Removes the rows but keeps the table, which can still be opened and is deleted separately.
  table->EmptyTable();
  table->Open();
  EXPECT_EQ(table->RecordCount(), 0);
  table->Close();
  table->DeleteTable();
  EXPECT_FALSE(table->Exists());
}

// With the database's tables kept open, a maintenance operation still gets its table to itself:
// a table kept open by an earlier open and close, or by the operation before, is let go first.
TEST_P(TableTest, MaintenanceRunsWhileTheDatabaseKeepsItsTablesOpen) {
  if (GetParam() != TDatabasePlace::kLocal) GTEST_SKIP() << "verify and repair have no remote request yet";
  Database.Close();
  Database.SetKeepTablesOpen(true);
  Database.Open();
  // In the first round the maintenance steps themselves are the first to open the table; in the
  // second it was opened and closed before and may still be held.
  for (const bool openedBefore : {false, true}) {
    auto table = CreateTenants();
    if (openedBefore) {
      table->Open();
      AddTenant(*table, 1, "Amy");
      AddTenant(*table, 2, "Bob");
      table->Close();
    }
    // The order matters: each step finds the table as the one before left it, possibly still open.
    // UpgradeTable gives no result, so the comma supplies true for it.
    const std::pair<const char*, std::function<bool()>> steps[] = {
        {"repair with index rebuild", [&] { return table->RepairTable(true); }},
        {"verify after the repair", [&] { return table->VerifyTable(); }},
        {"repair", [&] { return table->RepairTable(); }},
        {"upgrade", [&] { return table->UpgradeTable(), true; }},
        {"verify after the upgrade", [&] { return table->VerifyTable(); }},
    };
    for (const auto& [name, step] : steps) {
      // Starts as false, so a step that raises is reported by both checks and cannot pass as
      // successful.
      bool clean = false;
      EXPECT_EQ(EngineCodeOf([&] { clean = step(); }), 0) << name << (openedBefore ? ", opened before" : "");
      EXPECT_TRUE(clean) << name << (openedBefore ? ", opened before" : "");
    }
    table->Open();
    EXPECT_EQ(table->RecordCount(), openedBefore ? 2 : 0);
    table->Close();
    // Emptied and deleted so that the second round can create Tenant again in the same database.
    table->EmptyTable();
    table->DeleteTable();
    EXPECT_FALSE(table->Exists());
  }
}

// Table files are found ignoring case: the component made "Tenant.dat".
TEST_P(TableTest, ExistsFindsTheTableInAnyCase) {
  // The returned component is dropped at once; only the stored table matters here.
  CreateTenants();
  // The extension may be given too. One letter too many or too few finds nothing, so whole names
  // are compared and not beginnings.
  const std::pair<const char*, bool> cases[] = {
      {"Tenant", true}, {"tenant", true}, {"TENANT.DAT", true}, {"Tenants", false}, {"Tenan", false}};
  for (const auto& [name, exists] : cases) EXPECT_EQ(Table(name)->Exists(), exists) << name;
}

TEST_P(TableTest, LimitsAreRefusedBeforeAnythingIsWritten) {
  auto table = Table("Wide");
  // Gives the 1025 fields F0 to F1024.
  for (int i = 0; i < 1025; ++i) table->TableFieldDefs().Add("F" + std::to_string(i), TFieldType::ftInteger);
  EXPECT_EQ(EngineCodeOf([&] { table->CreateTable(); }), 9492);
  // The fields are reduced to a single one so that the next refusal can come only from the 31
  // indexes; its different code confirms that.
  table->TableFieldDefs().Clear();
  table->TableFieldDefs().Add("A", TFieldType::ftInteger);
  for (int i = 0; i < 31; ++i) table->IndexDefs().Add("I" + std::to_string(i), "A", 0);
  EXPECT_EQ(EngineCodeOf([&] { table->CreateTable(); }), 9487);
  EXPECT_FALSE(table->Exists());
}

TEST_P(TableTest, TheDetailsLinkFieldsAndASavedFilterStateKeepTheMaster) {
  auto properties = CreateProperties(2);
  auto tenants = CreateThreeTenants();
  EXPECT_EQ(tenants->EngineVersion(), "4.26 Build 1");

  tvds::TDataSource source(nullptr);
  source.SetDataSet(properties.get());
  tenants->SetIndexFieldNames("PropertyId");
  tenants->SetMasterSource(&source);
  tenants->SetMasterFields("Id");
  tenants->Open();
  // The two lists need not be of equal length: one master field is given here, but the detail side
  // lists both fields of its index.
  std::vector<tvds::TField*> masterFields, detailFields;
  tenants->GetDetailLinkFields(masterFields, detailFields);
  EXPECT_EQ(masterFields, (std::vector<tvds::TField*>{properties->FindField("Id")}));
  EXPECT_EQ(detailFields,
            (std::vector<tvds::TField*>{tenants->FindField("PropertyId"), tenants->FindField("Name")}))
      << "the fields of the index the detail follows";

  // Property 2 has the tenants Bob and Cat.
  properties->Last();
  EXPECT_EQ(tenants->RecordCount(), 2);
  tenants->SaveFilterState();
  // Clearing the filters also detaches the master link, so the state has to be saved before this
  // call.
  tenants->ClearFilters();
  EXPECT_EQ(Walk(*tenants, true), (std::vector<int32_t>{1, 2, 3})) << "every record meanwhile";
  properties->First();  // the detached link does not follow
  EXPECT_EQ(tenants->RecordCount(), 3);
  // The link comes back with the master's present position, not the one at the time of saving: the
  // master has moved to property 1, so only Amy with id 1 is shown.
  tenants->RestoreFilterState();
  EXPECT_EQ(tenants->MasterSource(), &source);
  EXPECT_EQ(tenants->MasterFields(), "Id");
  EXPECT_EQ(Walk(*tenants, true), (std::vector<int32_t>{1})) << "the master's current record again";
  tenants->SetMasterSource(nullptr);
}

TEST_P(TableTest, TheFullTextIndexTakesItsStopWordsAndCharacters) {
  auto table = Table("Notes");
  table->TableFieldDefs().Add("Id", TFieldType::ftInteger);
  table->TableFieldDefs().Add("Text", TFieldType::ftMemo);
  table->IndexDefs().Add("", "Id", tvds::ixPrimary);
  dezivadb::TTableOptions options;
  // The full text index covers only the fields named here. Stop words and space characters are
  // given, the include characters are left to the engine.
  options.TextIndexFields = "Text";
  options.TextIndexStopWords = std::vector<std::string>{"the", "and"};
  options.TextIndexSpaceChars = " ,;";
  table->CreateTable(options);
  table->Open();
  // The cursor belongs to the open table, so the reference is good only until the table is closed.
  deziva::TDataCursor& cursor = *table->Handle();
  EXPECT_EQ(cursor.GetStopWords().Count(), 2);
  EXPECT_EQ(deziva::CharSetToText(cursor.GetSpaceChars()), " ,;");
  EXPECT_EQ(cursor.GetIncludeChars(), deziva::DefaultTextIndexParams().IncludeChars)
      << "not given: the engine's";
}

TEST_P(TableTest, PersistentFieldsMakeANewTableAndTheUsersDefinitionsAreMarkedAsTheirs) {
  auto table = Table("Made");
  for (const auto& [name, type, size] :
       {std::tuple{"Id", TFieldType::ftInteger, 0}, std::tuple{"Name", TFieldType::ftString, 20}}) {
    // These fields are attached to the table before it exists. No field definitions are added, so
    // CreateTable has to derive them from the fields.
    tvds::TField* field = tvds::CreateFieldOfType(table.get(), type, size);
    field->SetFieldName(name);
    field->SetDataSet(table.get());
  }
  table->CreateTable();
  // StoreDefs tells definitions made by the user from those the component filled in itself, either
  // from its fields or from the table.
  EXPECT_FALSE(table->StoreDefs()) << "filled by the component";
  table->Open();
  EXPECT_EQ(table->FieldByName("Name").Size(), 20);
  table->Close();

  auto read = Table("Made");
  read->InitFieldDefs();
  read->UpdateIndexDefs();
  EXPECT_EQ(read->TableFieldDefs().Count(), 2);
  EXPECT_FALSE(read->StoreDefs()) << "read from the table";
  // A single definition added by hand is enough to mark the definitions as the user's.
  read->IndexDefs().Add("ByName", "Name", 0);
  EXPECT_TRUE(read->StoreDefs());
}

TEST_P(TableTest, DefinitionsReadBeforeGoWhenTheTableOrDatabaseChanges) {
  if (GetParam() == TDatabasePlace::kRemote) GTEST_SKIP() << "the server offers one database";
  auto tenants = CreateTenants();  // three indexes
  // Declared before the database that uses it, so the folder is removed only after that database
  // is gone.
  TTempDir otherDir;
  dezivadb::TDEZIVADatabase other(nullptr);
  other.SetDatabaseName("Other");
  other.SetDirectory(otherDir.Path());
  other.Open();
  auto elsewhere = Table("Tenant");
  elsewhere->SetDatabaseName("Other");
  // The same table name with a different layout, one field and one index, so definitions left over
  // from the first database would show in the counts.
  elsewhere->TableFieldDefs().Add("Id", TFieldType::ftInteger);
  elsewhere->IndexDefs().Add("", "Id", tvds::ixPrimary);
  elsewhere->CreateTable();

  auto table = Table("Tenant");
  table->UpdateIndexDefs();
  EXPECT_EQ(table->IndexDefs().Count(), 3);
  // The table name stays the same here, so the change of database alone has to discard the three
  // definitions read before.
  table->SetDatabaseName("Other");
  table->UpdateIndexDefs();
  EXPECT_EQ(table->IndexDefs().Count(), 1);
  table->Open();
  EXPECT_EQ(table->Fields().Count(), 1);
  table->Close();
  // The way back is checked through the fields of an open: three again, not the single one of the
  // other database.
  table->SetDatabaseName("DB");
  table->SetTableName("Tenant");
  table->Open();
  EXPECT_EQ(table->Fields().Count(), 3);
}

// Field types as the engine stores them; types a table cannot hold keep their codes for its error.
TEST(TableFieldTypesTest, EachFieldTypeHasItsEngineType) {
  // Each entry gives a component type with the engine type and subtype expected for it. Several
  // types share one pair, ftMemo and ftFmtMemo for example, so the component type cannot be told
  // from the engine's pair alone.
  const struct {
    TFieldType Type;
    uint8_t EngineType, SubType;
  } cases[] = {
      {TFieldType::ftString, 1, 0},      {TFieldType::ftCurrency, 7, 21}, {TFieldType::ftAutoInc, 6, 29},
      {TFieldType::ftMemo, 3, 22},       {TFieldType::ftFmtMemo, 3, 22},  {TFieldType::ftGraphic, 3, 26},
      {TFieldType::ftTypedBinary, 3, 0}, {TFieldType::ftOraClob, 3, 0},   {TFieldType::ftFixedChar, 1, 31},
      {TFieldType::ftWideString, 1, 32}, {TFieldType::ftGuid, 1, 50},     {TFieldType::ftLargeint, 18, 0},
      {TFieldType::ftCursor, 17, 0},     {TFieldType::ftADT, 20, 0},      {TFieldType::ftArray, 21, 0},
      {TFieldType::ftReference, 22, 0},  {TFieldType::ftDataSet, 23, 0},  {TFieldType::ftVariant, 0, 0},
  };
  for (const auto& c : cases) {
    // 99 is not among the expected values, so an output the function forgets to write makes the
    // check fail.
    uint8_t type = 99, subType = 99;
    dezivadb::FieldTypeToEngineType(c.Type, type, subType);
    EXPECT_EQ(type, c.EngineType) << tvds::FieldTypeName(c.Type);
    EXPECT_EQ(subType, c.SubType) << tvds::FieldTypeName(c.Type);
  }
}

// Runs the parameterised tests for both places; PlaceName supplies the suffix that tells the two
// runs apart in the test names.
INSTANTIATE_TEST_SUITE_P(Places, TableTest, testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote),
                         PlaceName);

}  // namespace
}  // namespace tvtest
