#include "tests/support/data/shell_stub.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/dataset/mem_dataset.h"

namespace {

using namespace tvdata;
using tvtest::TScriptedShell;

class ShellStubTest : public ::testing::Test {
 protected:
  // FShell is already constructed when this body runs, and the destructor body clears the pointer
  // before FShell is destroyed, so the global never points at a dead shell.
  ShellStubTest() { SetShellServices(&FShell); }
  ~ShellStubTest() override { SetShellServices(nullptr); }
  TScriptedShell FShell;
};

TEST_F(ShellStubTest, AnswersFromTheScriptAndRecordsTheTexts) {
  FShell.AnswerConfirm(true).AnswerTask(101).AnswerMessage().AnswerConfirm(false);
  EXPECT_TRUE(ConfirmFmt("Delete %d rows?", 3));
  TTaskDialogParams task{"Upgrade", "Back up first?", "The database is old.", {"Back up", "Skip"}};
  EXPECT_EQ(ShellServices().TaskDialog(task), 101);
  ShowWarningFmt("%s is missing", "Rent.fr3");
  EXPECT_FALSE(Confirm("Again?"));
  // ShowProgress uses up no answer: four are queued, five calls are made, and none is pending
  // afterwards.
  FShell.ShowProgress("Calculating", 0.5);
  EXPECT_EQ(FShell.PendingAnswers(), 0u);

  const auto& calls = FShell.Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].Name, "Confirm");
  EXPECT_EQ(calls[0].Args, std::vector<std::string>{"Delete 3 rows?"});
  // The dialog's parts are flattened into one list, with the buttons last.
  EXPECT_EQ(calls[1].Args, (std::vector<std::string>{"Upgrade", "Back up first?", "The database is old.",
                                                     "Back up", "Skip"}));
  EXPECT_EQ(calls[2].Args, (std::vector<std::string>{"Warning", "Rent.fr3 is missing"}));
  EXPECT_EQ(FShell.CallsOf("ShowProgress").size(), 1u);
}

TEST_F(ShellStubTest, AnUnscriptedCallFailsTheTestNamingIt) {
  // The macro demands exactly one failure, so the inner EXPECT_FALSE must hold: an unscripted
  // Confirm reports itself and then returns false.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(Confirm("Overwrite backup?")),
                          "Unexpected shell call Confirm(\"Overwrite backup?\")");
  FShell.AnswerConfirm(true);
  EXPECT_NONFATAL_FAILURE(ShowInfo("Done"), "the script expects Confirm");
  // The mismatched ShowInfo did not use up the queued answer, so this Confirm still gets true.
  EXPECT_TRUE(Confirm("now"));
  std::string password = "unchanged";
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(FShell.GetDatabasePassword(password)), "GetDatabasePassword");
  EXPECT_EQ(password, "unchanged");
}

TEST_F(ShellStubTest, ALeftOverAnswerFailsTheTest) {
  // The inner braces end the shell's life inside the macro, where the failure raised by its
  // destructor can be caught.
  EXPECT_NONFATAL_FAILURE(
      {
        TScriptedShell shell;
        shell.AnswerConfirm(true);
      },
      "never asked for the scripted Confirm");
}

TEST_F(ShellStubTest, DialogsHandBackTheirScriptedResults) {
  FShell.Answer({.Call = "EditTenant", .Id = 42})
      .Answer({.Call = "EditTenant", .Ok = false, .Id = 99})
      .Answer({.Call = "OpenFileDialog", .Text = "/home/u/photo.jpg"})
      .Answer({.Call = "InputBox", .Ok = false, .Text = "ignored"});
  int32_t tenant = -1;
  EXPECT_TRUE(FShell.EditTenant(7, tenant));
  EXPECT_EQ(tenant, 42);
  // The second answer has Ok false, so its Id 99 is dropped and tenant keeps 42.
  EXPECT_FALSE(FShell.EditTenant(7, tenant));
  EXPECT_EQ(tenant, 42);
  std::string file = "proposed.jpg";
  EXPECT_TRUE(FShell.OpenFileDialog({"Open", "JPEG (*.jpg)|*.jpg", "jpg", ""}, file));
  EXPECT_EQ(file, "/home/u/photo.jpg");
  // Arguments are recorded before the result is written back, so the log holds the proposed name
  // and not the chosen one.
  EXPECT_EQ(FShell.CallsOf("OpenFileDialog")[0].Args.back(), "proposed.jpg");
  std::string value = "keep";
  EXPECT_FALSE(FShell.InputBox("Caption", "Prompt", value));
  EXPECT_EQ(value, "keep");
  EXPECT_EQ(FShell.CallsOf("EditTenant")[0].Args, (std::vector<std::string>{"7", "-1"}));
}

TEST_F(ShellStubTest, ARecordViewSetsTheScriptedFieldsAndAnswers) {
  tvtest::TMemDataSet tenants;
  tenants.AddColumn("TenantId", tvds::TFieldType::ftInteger);
  tenants.AddColumn("Name", tvds::TFieldType::ftString, 30);
  tenants.AddRow({1, "Old name"});
  tenants.Open();
  tvds::TDataSource source;
  source.SetDataSet(&tenants);
  FShell.AnswerRecordView(true, {{"Name", "Ada Quill"}}).AnswerRecordView(false);
  EXPECT_TRUE(FShell.ShowRecordView("Tenant Details", source));
  // The scripted field is set on the source's dataset but not posted; the row stays in edit state
  // until the caller posts it.
  EXPECT_EQ(tenants.State(), tvds::TDataSetState::dsEdit);
  EXPECT_EQ(tenants.FieldByName("Name").AsString(), "Ada Quill");
  tenants.Post();
  EXPECT_FALSE(FShell.ShowRecordView("Tenant Details", source));
  EXPECT_EQ(FShell.CallsOf("ShowRecordView")[1].Args, std::vector<std::string>{"Tenant Details"});
}

}  // namespace
