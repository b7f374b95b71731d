// Master/detail links, lookup fields and calculated fields on the in-memory test dataset.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/data_link.h"
#include "platform/dataset/db_error.h"
#include "tests/dataset/mem_dataset.h"

namespace tvtest {
namespace {

// A module that owns two datasets: properties and their tenants.
class LinksTest : public ::testing::Test {
 protected:
  // Module is declared before the three references, so it already exists when the initializers
  // pass its address.
  LinksTest()
      : Properties(*OwnedBy<TMemDataSet>(&Module)),
        Tenants(*OwnedBy<TMemDataSet>(&Module)),
        PropertySource(*OwnedBy<TDataSource>(&Module)) {}
  void SetUp() override {
    // The name matters to the tests, as error messages start with it.
    Properties.SetName("Properties");
    Properties.AddColumn("PropertyId", TFieldType::ftInteger);
    Properties.AddColumn("Name", TFieldType::ftString, 20);
    Properties.AddRow({1, "Elm Street"});
    Properties.AddRow({2, "Oak Lane"});
    // No tenant refers to property 3, so its detail is empty. In the other direction, tenant Eve
    // refers to property 9, which does not exist.
    Properties.AddRow({3, "Empty Plot"});
    Tenants.SetName("Tenants");
    Tenants.AddColumn("TenantId", TFieldType::ftInteger);
    Tenants.AddColumn("Name", TFieldType::ftString, 20);
    Tenants.AddColumn("PropertyId", TFieldType::ftInteger);
    Tenants.AddRow({10, "Ann", 1});
    Tenants.AddRow({11, "Bob", 2});
    Tenants.AddRow({12, "Cid", 1});
    Tenants.AddRow({13, "Dee", 2});
    Tenants.AddRow({14, "Eve", 9});
    PropertySource.SetDataSet(&Properties);
  }
  // Master and detail fields are paired by position. With this link a tenant is visible while its
  // PropertyId equals that of the current property, so property 1 shows Ann and Cid.
  void LinkTenantsToProperties() {
    Tenants.SetMasterSource(&PropertySource);
    Tenants.SetMasterFields("PropertyId");
    Tenants.DetailFields = "PropertyId";
  }
  std::vector<std::string> TenantNames() {
    std::vector<std::string> names;
    // The walk moves the cursor of Tenants and leaves it at the end, so a test that needs a
    // certain record must move there again.
    for (Tenants.First(); !Tenants.Eof(); Tenants.Next())
      names.push_back(Tenants.FieldByName("Name").AsString());
    return names;
  }
  // Persistent fields for the tenants: the stored ones, a lookup of the property's name and a
  // calculated label.
  void AddPersistentTenantFields() {
    auto field = [&](const char* name, TFieldType type, int size = 0) {
      // Module owns the field, not the dataset, so the field survives both closing and freeing
      // Tenants.
      TField* f = CreateFieldOfType(&Module, type, size);
      f->SetFieldName(name);
      f->SetDataSet(&Tenants);
      return f;
    };
    field("TenantId", TFieldType::ftInteger);
    field("Name", TFieldType::ftString, 20);
    field("PropertyId", TFieldType::ftInteger);
    TField* lookup = field("PropertyName", TFieldType::ftString, 20);
    // The tenant's PropertyId is searched in the PropertyId of Properties, and the Name found
    // there is the value: tenant 10 has key 1 and so reads "Elm Street".
    lookup->SetFieldKind(TFieldKind::fkLookup);
    lookup->SetLookupDataSet(&Properties);
    lookup->SetKeyFields("PropertyId");
    lookup->SetLookupKeyFields("PropertyId");
    lookup->SetLookupResultField("Name");
    // Two names of up to 20 characters and the four of " at " make at most 44, which fits in 50.
    TField* label = field("Label", TFieldType::ftString, 50);
    label->SetFieldKind(TFieldKind::fkCalculated);
    // The handler reads the lookup field, so the property's name must be available by the time it
    // runs. It may write Label because SetFieldData accepts calculated fields in the dsCalcFields
    // state.
    Tenants.OnCalcFields = [](TDataSet& ds) {
      ds.FieldByName("Label").SetAsString(ds.FieldByName("Name").AsString() + " at " +
                                          ds.FieldByName("PropertyName").AsString());
    };
  }

  TComponent Module;  // owns the datasets, the source and the persistent fields
  TMemDataSet& Properties;
  TMemDataSet& Tenants;
  TDataSource& PropertySource;
};

TEST_F(LinksTest, TheDetailShowsTheMastersRowsAndFollowsItsScrolling) {
  LinkTenantsToProperties();
  Properties.Open();
  Tenants.Open();
  EXPECT_EQ(TenantNames(), (std::vector<std::string>{"Ann", "Cid"}));
  // RecordCount counts the visible rows, here 2 of the 5 stored ones.
  EXPECT_EQ(Tenants.RecordCount(), 2);
  // Scrolling the master calls MasterChanged, which takes the new key as the range and goes to the
  // first row.
  Properties.Next();
  EXPECT_EQ(TenantNames(), (std::vector<std::string>{"Bob", "Dee"}));
  Properties.Next();
  EXPECT_TRUE(Tenants.IsEmpty());
  Properties.First();
  EXPECT_EQ(TenantNames(), (std::vector<std::string>{"Ann", "Cid"}));
}

TEST_F(LinksTest, ANewDetailRowTakesTheMastersKey) {
  LinkTenantsToProperties();
  Properties.Open();
  // The master moves before the detail is opened, so the range must come from the master's current
  // record, property 2, at the time of opening.
  Properties.Next();
  Tenants.Open();
  Tenants.Append();
  // DoOnNewRecord copied the key. Without it the posted row would fall outside the range and
  // vanish from the list below.
  EXPECT_EQ(Tenants.FieldByName("PropertyId").AsInteger(), 2);
  Tenants.FieldByName("Name").SetAsString("Fay");
  Tenants.Post();
  EXPECT_EQ(TenantNames(), (std::vector<std::string>{"Bob", "Dee", "Fay"}));
}

TEST_F(LinksTest, MovingTheMasterPostsThePendingDetailEdit) {
  LinkTenantsToProperties();
  Properties.Open();
  Tenants.Open();
  Tenants.Edit();
  Tenants.FieldByName("Name").SetAsString("Ann Changed");
  Properties.Next();
  // MasterChanged calls CheckBrowseMode before it changes the range, so the edit is posted while
  // its record is still the current one.
  EXPECT_EQ(Tenants.State(), TDataSetState::dsBrowse);
  Properties.First();
  EXPECT_EQ(TenantNames(), (std::vector<std::string>{"Ann Changed", "Cid"}));
}

TEST_F(LinksTest, ClosingTheMasterReleasesTheRange) {
  LinkTenantsToProperties();
  Properties.Open();
  Tenants.Open();
  EXPECT_EQ(Tenants.RecordCount(), 2);
  Properties.Close();
  // Without an active master the range is cleared, and all five tenants show, including Eve, whose
  // property is missing.
  EXPECT_EQ(Tenants.RecordCount(), 5);
  Properties.Open();
  EXPECT_EQ(Tenants.RecordCount(), 2);
}

TEST_F(LinksTest, EditingTheMastersKeyMovesTheDetail) {
  LinkTenantsToProperties();
  Properties.Open();
  Tenants.Open();
  Properties.Edit();
  Properties.FieldByName("PropertyId").SetAsInteger(9);
  // The key is changed in the edit buffer only and not yet posted, but the field change already
  // reaches the detail. Cancel puts key 1 back and the detail follows again.
  EXPECT_EQ(TenantNames(), (std::vector<std::string>{"Eve"}));
  Properties.Cancel();
  EXPECT_EQ(TenantNames(), (std::vector<std::string>{"Ann", "Cid"}));
}

TEST_F(LinksTest, WithTheMastersControlsDisabledTheDetailCatchesUpWhenTheyAreEnabled) {
  LinkTenantsToProperties();
  Properties.Open();
  Tenants.Open();
  Properties.DisableControls();
  Properties.Next();
  // The link hears nothing while the controls are disabled, so the range still has key 1 although
  // the master stands on property 2.
  EXPECT_EQ(TenantNames(), (std::vector<std::string>{"Ann", "Cid"}));
  Properties.EnableControls();
  EXPECT_EQ(TenantNames(), (std::vector<std::string>{"Bob", "Dee"}));
}

// A link that keeps a field of its dataset, as a grid's columns do, and counts what it hears.
class TFieldKeepingLink : public TDataLink {
 public:
  TField* Field = nullptr;
  int Layouts = 0;
  int Changes = 0;

 protected:
  void LayoutChanged() override {
    ++Layouts;
    // Default fields are destroyed and created again when the dataset is reopened, so the pointer
    // kept from before would be stale; the field is looked up afresh by name.
    Field = DataSet()->FindField("Name");
  }
  void DataSetChanged() override { ++Changes; }
};

TEST_F(LinksTest, FieldsMadeAgainWhileControlsAreDisabledReachTheLinksAsANewLayout) {
  struct Case {
    const char* name;
    bool persistentFields;
    bool reopen;
    int layouts;
    int changes;
  };
  Properties.Open();  // the persistent fields look up the property's name
  // The order of the cases matters: the persistent fields stay with Tenants once they are added,
  // so the case that needs them comes last.
  for (const Case& c : {Case{"default fields, closed and opened", false, true, 1, 0},
                        Case{"default fields, moved only", false, false, 0, 1},
                        Case{"persistent fields, closed and opened", true, true, 0, 1}}) {
    SCOPED_TRACE(c.name);
    Tenants.Close();
    // DefaultFields is false once persistent fields exist, which prevents a second set with the
    // same names.
    if (c.persistentFields && Tenants.DefaultFields()) AddPersistentTenantFields();
    Tenants.Open();
    TDataSource source;
    source.SetDataSet(&Tenants);
    TFieldKeepingLink link;
    link.SetDataSource(&source);
    link.Field = Tenants.FindField("Name");
    Tenants.DisableControls();
    if (c.reopen) {
      Tenants.Close();
      Tenants.Open();
    }
    Tenants.Next();
    // All that happened since DisableControls arrives here as a single event: a new layout if the
    // fields were made again, otherwise a plain change.
    Tenants.EnableControls();
    EXPECT_EQ(link.Layouts, c.layouts);
    EXPECT_EQ(link.Changes, c.changes);
    // The field the link keeps is the dataset's own.
    EXPECT_EQ(link.Field, Tenants.FindField("Name"));
    // No master is set in this test, so all rows are visible and one step from Ann leads to Bob.
    EXPECT_EQ(link.Field->AsString(), "Bob");
    link.SetDataSource(nullptr);
  }
}

TEST_F(LinksTest, CircularLinksAreRefused) {
  LinkTenantsToProperties();
  TDataSource tenantSource;
  tenantSource.SetDataSet(&Tenants);
  // Tenants already follows Properties, so this link would close a ring of two datasets.
  EXPECT_EQ(ErrorText([&] { Properties.SetMasterSource(&tenantSource); }),
            "Properties: Circular data links are not allowed");
  // The shortest ring: a dataset that would be its own master.
  EXPECT_EQ(ErrorText([&] { Tenants.SetMasterSource(&tenantSource); }),
            "Tenants: Circular data links are not allowed");
  // A source whose dataset follows the source itself.
  TDataSource loop;
  TMemDataSet follower;
  follower.AddColumn("A", TFieldType::ftInteger);
  follower.SetMasterSource(&loop);
  EXPECT_EQ(ErrorText([&] { loop.SetDataSet(&follower); }), "Circular data links are not allowed");
  // The refused assignment must leave the source without a dataset.
  EXPECT_EQ(loop.DataSet(), nullptr);
}

TEST_F(LinksTest, ALookupFieldOpensItsDatasetAndFollowsTheKey) {
  AddPersistentTenantFields();
  EXPECT_FALSE(Properties.Active());
  Tenants.Open();
  // Opening the tenants opened the lookup dataset, which the test had left closed.
  EXPECT_TRUE(Properties.Active());
  TField& lookup = Tenants.FieldByName("PropertyName");
  // A field number of zero or less marks a field without a stored column; the dataset keeps its
  // value in the calculated part of the buffer.
  EXPECT_LE(lookup.FieldNo(), 0);
  EXPECT_EQ(lookup.AsString(), "Elm Street");
  Tenants.Next();
  EXPECT_EQ(lookup.AsString(), "Oak Lane");
  Tenants.Edit();
  Tenants.FieldByName("PropertyId").SetAsInteger(3);
  // The lookup follows the key in the edit buffer at once, before any Post.
  EXPECT_EQ(lookup.AsString(), "Empty Plot");
  Tenants.FieldByName("PropertyId").Clear();
  EXPECT_TRUE(lookup.IsNull());
  Tenants.Cancel();
  EXPECT_EQ(lookup.AsString(), "Oak Lane");
  // A key that the lookup dataset does not hold gives no value; the lookup did not move it.
  Tenants.Last();
  EXPECT_TRUE(lookup.IsNull());
  // Lookup reads the row it found through the filter buffer and leaves the cursor alone, so
  // Properties still stands on its first record.
  EXPECT_EQ(Properties.FieldByName("PropertyId").AsInteger(), 1);
}

TEST_F(LinksTest, CalculatedFieldsAreComputedForEveryRecordAndCannotBeWrittenInBrowse) {
  AddPersistentTenantFields();
  Tenants.Open();
  EXPECT_EQ(Tenants.FieldByName("Label").AsString(), "Ann at Elm Street");
  Tenants.Next();
  EXPECT_EQ(Tenants.FieldByName("Label").AsString(), "Bob at Oak Lane");
  // SetFieldData checks the state before it looks at the kind of field, so a calculated field gets
  // the same message as a stored one.
  EXPECT_EQ(ErrorText([&] { Tenants.FieldByName("Label").SetAsString("x"); }),
            "Tenants: Dataset not in edit or insert mode");
  Tenants.Edit();
  Tenants.FieldByName("Name").SetAsString("Rob");
  // Label depends on Name, so changing Name during the edit must compute it again.
  EXPECT_EQ(Tenants.FieldByName("Label").AsString(), "Rob at Oak Lane");
}

TEST_F(LinksTest, ALookupFieldWithoutItsDatasetStopsTheOpen) {
  AddPersistentTenantFields();
  // The reference is removed after the field was fully set up, so the missing dataset is the one
  // reason for the failure.
  Tenants.FieldByName("PropertyName").SetLookupDataSet(nullptr);
  EXPECT_EQ(ErrorText([&] { Tenants.Open(); }), "Tenants: Field 'PropertyName' has no lookup dataset");
  EXPECT_FALSE(Tenants.Active());
}

TEST_F(LinksTest, APersistentFieldMissingFromTheSourceStopsTheOpen) {
  TField* ghost = CreateFieldOfType(&Module, TFieldType::ftInteger, 0);
  ghost->SetFieldName("Ghost");
  // Tenants has no column of this name, so the field cannot be bound to one when the dataset
  // opens.
  ghost->SetDataSet(&Tenants);
  EXPECT_EQ(ErrorText([&] { Tenants.Open(); }), "Tenants: Field 'Ghost' not found");
  EXPECT_FALSE(Tenants.Active());
}

TEST_F(LinksTest, DisablingOrFreeingTheSourceOrTheDatasetDetachesWhatHungOnIt) {
  AddPersistentTenantFields();
  TDataLink plainLink;
  TDataLink* link = &plainLink;
  auto* source = OwnedBy<TDataSource>(&Module);
  source->SetDataSet(&Tenants);
  link->SetDataSource(source);
  Tenants.Open();
  EXPECT_TRUE(link->Active());
  source->SetEnabled(false);
  EXPECT_FALSE(link->Active());
  // A disabled source reports itself inactive although its dataset stays open.
  EXPECT_EQ(source->State(), TDataSetState::dsInactive);
  source->SetEnabled(true);
  EXPECT_TRUE(link->Active());
  // This reference must be taken before the dataset is freed. It stays valid afterwards because
  // Module owns the field.
  TField& name = Tenants.FieldByName("Name");
  // The reference Tenants must not be used after this line.
  delete &Tenants;  // its persistent fields stay with their owner, without a dataset
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_FALSE(link->Active());
  EXPECT_EQ(name.DataSet(), nullptr);
  EXPECT_EQ(ErrorText([&] { name.AsString(); }), "Field 'Name' has no dataset");
  delete source;
  EXPECT_EQ(link->DataSource(), nullptr);
}

TEST_F(LinksTest, FreeingTheLookupDatasetClearsTheFieldsReference) {
  AddPersistentTenantFields();
  TField& lookup = Tenants.FieldByName("PropertyName");
  delete &Properties;
  // The field belongs to Module and outlives the dataset, so a pointer left in it would lead to
  // freed memory.
  EXPECT_EQ(lookup.LookupDataSet(), nullptr);
}

}  // namespace
}  // namespace tvtest
