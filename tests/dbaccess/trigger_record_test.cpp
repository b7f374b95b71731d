// Trigger records: the engine component's trigger and trigger-error events over the record the
// engine writes.
#include "dbaccess/trigger_record.h"

#include <gtest/gtest.h>

#include "dbaccess/engine_component.h"
#include "engine/storage/error_codes.h"
#include "tests/dbaccess/dataset_fixture.h"
#include "tests/support/error_of.h"

namespace tvtest {
namespace {

using dezivadb::TDEZIVADatabase;
using dezivadb::TDEZIVAEngine;
using dezivadb::TDEZIVARecord;
using dezivadb::TDEZIVASession;

// The handlers are set on the engine component and mostly capture locals of a test by reference.
// TearDown clears them, since those locals are gone once the test body returns.
class TriggerTest : public TDataSetTest {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp and returns at once, so a remote run prepares nothing.
    // GoogleTest still calls TearDown afterwards, so Engine() has to work without the base SetUp.
    if (GetParam() == TDatabasePlace::kRemote)
      GTEST_SKIP() << "triggers fire in the engine that writes the table: the server's, not this one";
    TDataSetTest::SetUp();
  }
  void TearDown() override {
    TDEZIVAEngine& e = Engine();
    e.BeforeInsertTrigger = e.AfterInsertTrigger = e.BeforeUpdateTrigger = e.AfterUpdateTrigger =
        e.BeforeDeleteTrigger = e.AfterDeleteTrigger = nullptr;
    e.OnInsertError = e.OnUpdateError = e.OnDeleteError = nullptr;
  }
  // An error from a trigger or from the write leaves through Post, so callers that expect one wrap
  // the whole helper.
  void AppendRow(tvds::TDataSet& ds, int32_t id, const std::string& name) {
    ds.Append();
    ds.FieldByName("Id").SetAsInteger(id);
    ds.FieldByName("Name").SetAsString(name);
    ds.Post();
  }
};

TEST_P(TriggerTest, ABeforeInsertTriggerChangesTheStoredRecordAndTheAfterTriggerSeesIt) {
  CreateCharges({});
  std::string seenTable, seenAfter;
  TDEZIVADatabase* seenDatabase = nullptr;
  // The trigger edits the record through its dataset before the row is written: "smith" goes in,
  // and the table, the after trigger and the open dataset all give "SMITH".
  Engine().BeforeInsertTrigger = [&](TDEZIVAEngine&, TDEZIVASession&, TDEZIVADatabase& database,
                                     const std::string& table, TDEZIVARecord& record) {
    seenTable = table;
    seenDatabase = &database;
    tvds::TField& name = record.DataSet().FieldByName("Name");
    std::string upper = name.AsString();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    name.SetAsString(upper);
  };
  Engine().AfterInsertTrigger = [&](TDEZIVAEngine&, TDEZIVASession&, TDEZIVADatabase&, const std::string&,
                                    TDEZIVARecord& record) {
    seenAfter = record.DataSet().FieldByName("Name").AsString();
    EXPECT_FALSE(record.IsEditing());
  };
  auto ds = NewTable();
  ds->Open();
  AppendRow(*ds, 1, "smith");
  EXPECT_EQ(StoredName(1), "SMITH");
  EXPECT_EQ(seenAfter, "SMITH");
  EXPECT_EQ(seenTable, "Charges");
  EXPECT_EQ(seenDatabase, &Database) << "the database component that holds the engine database";
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "SMITH");
}

TEST_P(TriggerTest, UpdateAndDeleteTriggersSeeTheOldAndTheNewRecord) {
  CreateCharges(TenCharges());
  std::string oldName, newName, deleted, firstNote;
  // The handlers copy the values into strings, as the test looks at them only after the write has
  // ended. OldValue gives the name before the edit, "Smith", and AsString the new one, "Smythe".
  Engine().BeforeUpdateTrigger = [&](TDEZIVAEngine&, TDEZIVASession&, TDEZIVADatabase&, const std::string&,
                                     TDEZIVARecord& record) {
    oldName = record.DataSet().FieldByName("Name").OldValue().AsString();
    newName = record.DataSet().FieldByName("Name").AsString();
    // Notes is not part of the edit, yet the trigger can read it. Reading it also gives the open
    // BLOB count at the end something to prove.
    firstNote = record.DataSet().FieldByName("Notes").AsString();
  };
  Engine().BeforeDeleteTrigger = [&](TDEZIVAEngine&, TDEZIVASession&, TDEZIVADatabase&, const std::string&,
                                     TDEZIVARecord& record) {
    deleted = record.DataSet().FieldByName("Name").AsString();
  };
  auto ds = NewTable();
  ds->Open();
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Smythe");
  ds->Post();
  EXPECT_EQ(oldName, "Smith");
  EXPECT_EQ(newName, "Smythe");
  EXPECT_EQ(firstNote, "first note");
  // Moves from Smith to the second row, so the delete trigger must report Jones.
  ds->Next();
  ds->Delete();
  EXPECT_EQ(deleted, "Jones");
  EXPECT_EQ(ds->Cursor().OpenBlobCount(), 0u) << "the BLOBs opened for the triggers went with the write";
}

TEST_P(TriggerTest, APlainExceptionFailsTheInsertWithTheTriggerError) {
  CreateCharges({});
  Engine().BeforeInsertTrigger = [](TDEZIVAEngine&, TDEZIVASession&, TDEZIVADatabase&, const std::string&,
                                    TDEZIVARecord&) { throw std::runtime_error("boom"); };
  auto ds = NewTable();
  ds->Open();
  // If the insert throws nothing, message stays empty and the checks after the try block fail, so
  // a missing error can't go unnoticed.
  std::string message;
  try {
    AppendRow(*ds, 1, "x");
  } catch (const deziva::EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), deziva::DEZIVA_TRIGGERERROR);
    message = e.what();
  }
  EXPECT_NE(message.find("'Charges'"), std::string::npos) << message;
  // The size test must come first: for a message under four characters the subtraction would wrap
  // around and substr would throw.
  EXPECT_TRUE(message.size() >= 4 && message.substr(message.size() - 4) == "boom") << message;
  EXPECT_EQ(RowCount(TableDirectory(), "Charges"), 0);

  // An error that already has an engine code keeps it and isn't wrapped as DEZIVA_TRIGGERERROR.
  Engine().BeforeInsertTrigger = [](TDEZIVAEngine&, TDEZIVASession&, TDEZIVADatabase&, const std::string&,
                                    TDEZIVARecord&) { deziva::RaiseEngineError(deziva::DEZIVA_KEYVIOL); };
  EXPECT_EQ(ErrorOf([&] { AppendRow(*ds, 2, "y"); }), deziva::DEZIVA_KEYVIOL)
      << "engine errors pass unchanged";
}

TEST_P(TriggerTest, AnErrorEventThatFixesTheKeyRetriesTheInsert) {
  CreateCharges(TenCharges());
  int asked = 0;
  // Id 3 is taken by Brown, so the insert fails with a key violation. The handler finds the action
  // preset to daFail, moves the record to the free Id 99 and asks for a retry, which succeeds the
  // first time, so it is called once.
  Engine().OnInsertError = [&](TDEZIVAEngine&, TDEZIVASession&, TDEZIVADatabase&, const std::string&,
                               TDEZIVARecord& record, const std::exception& error,
                               deziva::TDataAction& action) {
    ++asked;
    EXPECT_EQ(deziva::ErrorCodeOf(error), deziva::DEZIVA_KEYVIOL);
    EXPECT_EQ(action, deziva::daFail);
    record.DataSet().FieldByName("Id").SetAsInteger(99);
    action = deziva::daRetry;
  };
  auto ds = NewTable();
  ds->Open();
  AppendRow(*ds, 3, "Again");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(StoredName(99), "Again");
  EXPECT_EQ(StoredName(3), "Brown");

  // This handler leaves the action alone, so the preset daFail stands and the error reaches the
  // caller of Post. The shared counter goes from 1 to 2.
  Engine().OnInsertError = [&](TDEZIVAEngine&, TDEZIVASession&, TDEZIVADatabase&, const std::string&,
                               TDEZIVARecord&, const std::exception&, deziva::TDataAction&) { ++asked; };
  EXPECT_EQ(ErrorOf([&] { AppendRow(*ds, 3, "Twice"); }), deziva::DEZIVA_KEYVIOL)
      << "daFail lets the error through";
  // Drops the record that the failed Post left pending in the dataset.
  ds->Cancel();
  EXPECT_EQ(asked, 2);
}

// The remote place is listed as well, so its runs show up in the report as skipped with the reason
// given in SetUp.
INSTANTIATE_TEST_SUITE_P(Places, TriggerTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
