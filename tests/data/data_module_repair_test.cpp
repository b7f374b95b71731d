// The repair of the current database (damaged index files rebuilt, the ledger kept, old income
// sent to the recycle bin) and its password protection (protect, remove, protect again; a
// failure part-way leaves every table under its previous password).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "data/check_database.h"
#include "data/data_action.h"
#include "data/database_marker.h"
#include "data/exceptions.h"
#include "data/flows/maintenance_flow.h"
#include "data/schema/schema.h"
#include "data/services/database_maintenance.h"
#include "data/trace_log.h"
#include "platform/os/os_seam.h"
#include "tests/data/data_module_fixture.h"
#include "tests/data/summary_recompute.h"
#include "tests/support/data/sample_figures.h"

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Fails every create and rename of the named table's files (by file name, any case): a rewrite
// of that table fails while the others go through.
class TTableFault : public tvos::IOSSeam {
 public:
  explicit TTableFault(std::string table) : FPrefix(Lower(table) + ".") {
    FPrevious = tvos::InstallOSSeam(this);
  }
  ~TTableFault() override { tvos::InstallOSSeam(FPrevious); }
  TTableFault(const TTableFault&) = delete;
  TTableFault& operator=(const TTableFault&) = delete;

  int BeforeCreate(const std::string& name, bool) override { return Hits(name) ? EIO : 0; }
  int BeforeRename(const std::string& oldName, const std::string& newName) override {
    return Hits(oldName) || Hits(newName) ? EIO : 0;
  }
  int Failed() const { return FFailed; }

 private:
  bool Hits(const std::string& path) {
    const bool hit = Lower(fs::path(path).filename().string()).rfind(FPrefix, 0) == 0;
    if (hit) ++FFailed;
    return hit;
  }
  std::string FPrefix;
  tvos::IOSSeam* FPrevious = nullptr;
  int FFailed = 0;
};

class DataModuleRepairTest : public tvtest::TDataModuleTest {
 protected:
  DataModuleRepairTest() { MakeSampleDatabase(); }
  ~DataModuleRepairTest() override { Module.reset(); }

  // The module on the folder as its current database, through its lifecycle.
  void OpenAsCurrent() {
    tvdata::WriteDatabaseMarker(Marker, tvdata::CurrentDatabaseVersion, Clock);
    OpenModule();
    Module->Lifecycle().SwitchCurrentDatabase(Marker);
    Module->DbPrimary().SetConnected(true);
  }

  static std::string FileOf(const std::string& table) { return tvschema::Table(table).FileName(); }

  // The file of the folder whose name is `name` in any case; "" when there is none.
  std::string FolderFile(const std::string& name) {
    for (const auto& entry : fs::directory_iterator(Dir.Path()))
      if (Lower(entry.path().filename().string()) == Lower(name)) return entry.path().string();
    return "";
  }

  // The tables that open in a session of their own holding only the password (none: no password).
  std::vector<std::string> TablesOpening(const std::string& password) {
    return TablesOpening(Dir.Path(), password);
  }
  std::vector<std::string> TablesOpening(const std::string& folder, const std::string& password) {
    dezivadb::TDEZIVASession session;
    session.SetAutoSessionName(true);
    session.SetSessionType(dezivadb::TSessionType::stLocal);
    session.SetPrivateDir(Dir.Path());
    session.OnPassword = [](dezivadb::TDEZIVASession&, bool& continueOn) { continueOn = false; };
    session.SetActive(true);
    if (!password.empty()) session.AddPassword(password);
    std::vector<std::string> opened;
    for (const std::string& name : tvdata::CheckDatabaseTableOrder()) {
      dezivadb::TDEZIVATable table;
      table.SetSessionName(session.SessionName());
      table.SetDatabaseName(folder);
      table.SetTableName(FileOf(name));
      try {
        table.Open();
        opened.push_back(name);
        table.Close();
      } catch (const std::exception&) {
        // Refused without its password.
      }
    }
    return opened;
  }

  const std::vector<std::string>& AllTables() { return tvdata::CheckDatabaseTableOrder(); }

  // Every table opens with exactly this password (none: without one), and the marker says so.
  void ExpectProtectedBy(const std::string& password, const std::vector<std::string>& refused) {
    EXPECT_EQ(tvdata::ReadDatabaseEncryption(Marker), !password.empty());
    EXPECT_EQ(TablesOpening(password), AllTables());
    for (const std::string& other : refused) EXPECT_THAT(TablesOpening(other), testing::IsEmpty()) << other;
  }

  // The data module's "Password protect" with the password typed twice.
  void Protect(const std::string& password) {
    Shell.Answer({.Call = "AskNewDatabasePassword", .Text = password});
    ASSERT_TRUE(Module->Action("ActionPasswordProtect")->Execute());
  }

  std::string Marker = Dir.File("Rent.tvxdb");
};

TEST_F(DataModuleRepairTest, RepairRebuildsDamagedIndexesAndKeepsTheLedger) {
  Clock.SetToday(2015, 1, 15);
  User.SetFinancialYear(tvds::EncodeDate(2014, 7, 1));
  // A charge typed with a wrong year, and an hourly recurrence the planner cannot show.
  Exec(
      "INSERT INTO Income (IsDeleted, Payment, PropertyId, TenantId, IncomeDate, ForPeriod, AmountDue) "
      "VALUES (FALSE, FALSE, 1, 5, '1975-03-01', '1975-03-01', 12)");
  const int oldCharge = QueryInt("SELECT IncomeId FROM Income WHERE IncomeDate < '1980-01-01'");
  const int hourly = QueryInt("SELECT MIN(EventId) FROM Event");
  Exec("UPDATE Event SET Recurrency = 'FREQ=HOURLY;INTERVAL=2' WHERE EventId = " + std::to_string(hourly));
  const int otherRules = QueryInt("SELECT COUNT(*) FROM Event WHERE Recurrency IS NOT NULL");

  // Expense loses its index file; Income's index pages are overwritten past the header.
  const std::string expenseIndex = FolderFile(FileOf("Expense") + ".idx");
  const std::string incomeIndex = FolderFile(FileOf("Income") + ".idx");
  ASSERT_FALSE(expenseIndex.empty());
  ASSERT_FALSE(incomeIndex.empty());
  fs::remove(expenseIndex);
  // Index pages start after the header and the index descriptors.
  constexpr std::streamoff firstPage = 0x6200;
  ASSERT_GT(fs::file_size(incomeIndex), static_cast<uintmax_t>(firstPage + 2 * 4096));
  {
    std::fstream file(incomeIndex, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(firstPage);
    const std::string garbage(2 * 4096, '\xA5');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  {
    auto income = TableOf(FileOf("Income"));
    income->SetExclusive(true);
    ASSERT_FALSE(income->VerifyTable());
  }

  OpenAsCurrent();
  Module->TableByName("tblProperty_").Open();
  Shell.AnswerMessage();
  ASSERT_TRUE(Module->Action("ActionRepairDatabase")->Execute());
  EXPECT_TRUE(Module->TableByName("tblProperty_").Active());

  // The repair's own progress, in order, and its end.
  std::vector<std::string> repairing;
  for (const tvtest::TShellCall& call : Shell.CallsOf("ShowProgress"))
    if (call.Args[0] == "Repairing database") repairing.push_back(call.Args[1]);
  EXPECT_EQ(repairing, (std::vector<std::string>{"0.001000", "0.010000", "0.100000", "1.000000", "0.300000",
                                                 "0.300000", "0.400000", "0.500000", "0.600000", "0.700000",
                                                 "0.800000", "0.900000", "1.000000"}));
  EXPECT_EQ(Shell.CallsOf("ShowProgress").back().Args,
            (std::vector<std::string>{"Repair successful", "0.000000"}));
  EXPECT_EQ(Shell.CallsOf("ShowMessage").back().Args.back(), "Database successfully repaired");

  // The charge of 1975 is in the recycle bin, not gone.
  dezivadb::TDEZIVAQuery& bin = Module->QueryByName("sqlRecycle_");
  bin.Open();
  bool inBin = false;
  for (bin.First(); !bin.Eof(); bin.Next())
    inBin |=
        bin.FieldByName("TableId").AsInteger() == 2 && bin.FieldByName("KeyValue").AsInteger() == oldCharge;
  EXPECT_TRUE(inBin);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Event WHERE EventId = " + std::to_string(hourly) +
                     " AND Recurrency IS NULL"),
            1);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Event WHERE Recurrency IS NOT NULL"), otherRules - 1);

  // The summaries are those of the ledger.
  tvtest::TSummaryRecompute recompute(Module->DbPrimary().DatabaseName());
  EXPECT_EQ(tvtest::TSummaryRecompute::Texts(recompute.Stored()),
            tvtest::TSummaryRecompute::Texts(recompute.Expected(tvds::EncodeDate(2014, 7, 1))));

  // Every table verifies clean, the removed index file is back, and the sample's figures hold.
  Module->DbPrimary().SetConnected(false);
  EXPECT_FALSE(FolderFile(FileOf("Expense") + ".idx").empty());
  for (const std::string& name : AllTables()) {
    auto table = TableOf(FileOf(name));
    table->SetExclusive(true);
    EXPECT_TRUE(table->VerifyTable()) << name;
  }
  Exec("DELETE FROM Income WHERE IncomeId = " + std::to_string(oldCharge));
  for (const tvtest::TSampleFigure& figure : tvtest::SampleLedgerFigures()) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(figure.Sql);
    query.Open();
    const tvds::TVariant value = query.Fields()[0]->Value();
    EXPECT_EQ(value.IsNullOrEmpty() ? std::nullopt : std::optional<double>(value.AsFloat()), figure.Expected)
        << figure.Sql;
  }
}

TEST_F(DataModuleRepairTest, ProtectRemoveAndProtectAgainRoundTrip) {
  tvdata::SetLogging(true);
  const std::string first = "Tulip#4471";
  const std::string second = "Marigold&9032";
  OpenAsCurrent();
  Module->TableByName("tblProperty_").Open();
  EXPECT_FALSE(Module->Action("ActionRemovePassword")->Enabled());

  Protect(first);
  ExpectProtectedBy(first, {"", second});
  EXPECT_TRUE(Module->TableByName("tblProperty_").Active());
  EXPECT_TRUE(Module->Action("ActionRemovePassword")->Enabled());
  EXPECT_EQ(Module->Lifecycle().LastPassword(), first);
  // Rows and counters come through the rewrite: the next income row takes the next id.
  const int lastIncome = Module->QueryInteger("select max(IncomeId) from Income");
  EXPECT_EQ(Module->TableByName("tblIncome_").GetLastAutoIncValue(), lastIncome);

  // Declined, the question changes nothing.
  Shell.AnswerConfirm(false);
  ASSERT_TRUE(Module->Action("ActionRemovePassword")->Execute());
  ExpectProtectedBy(first, {""});
  EXPECT_EQ(Shell.CallsOf("Confirm").back().Args.back(),
            "Do you want to remove password protection from the current database?");

  Shell.AnswerConfirm(true);
  ASSERT_TRUE(Module->Action("ActionRemovePassword")->Execute());
  ExpectProtectedBy("", {});
  EXPECT_FALSE(Module->Action("ActionRemovePassword")->Enabled());

  Protect(second);
  ExpectProtectedBy(second, {"", first});
  EXPECT_EQ(Module->QueryInteger("select count(*) from Income"), RowCount("Income"));

  // Cancelling the password dialog changes nothing.
  Shell.Answer({.Call = "AskNewDatabasePassword", .Ok = false});
  ASSERT_TRUE(Module->Action("ActionPasswordProtect")->Execute());
  ExpectProtectedBy(second, {first});

  tvdata::SetLogging(false);
  const std::string log =
      fs::exists(tvdata::TraceLog().Path()) ? tvtest::ReadFileText(tvdata::TraceLog().Path()) : "";
  EXPECT_THAT(log, testing::Not(testing::HasSubstr(first)));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr(second)));
  for (const auto& entry : fs::directory_iterator(Dir.Path()))
    if (entry.path().extension() == ".tvxdb") {
      EXPECT_THAT(tvtest::ReadFileText(entry.path().string()), testing::Not(testing::HasSubstr(second)));
    }
}

TEST_F(DataModuleRepairTest, AFailureAtOneTableLeavesEveryTableUnderItsPreviousPassword) {
  const std::string first = "Tulip#4471";
  const std::string second = "Marigold&9032";
  OpenAsCurrent();
  Protect(first);
  Module->TableByName("tblProperty_").Open();

  Shell.Answer({.Call = "AskNewDatabasePassword", .Text = second});
  {
    // Income is the sixth table of the module: the five before it were rewritten.
    TTableFault fault(FileOf("Income"));
    EXPECT_THROW(Module->MaintenanceFlow().PasswordProtect(), std::exception);
    EXPECT_GT(fault.Failed(), 0);
  }
  std::vector<std::string> reached;
  for (const tvtest::TShellCall& call : Shell.CallsOf("ShowProgress"))
    if (call.Args[0] == "Protecting database") reached.push_back(call.Args[1]);
  EXPECT_THAT(reached, testing::Contains(std::to_string(5.0 / 30)));

  ExpectProtectedBy(first, {"", second});
  EXPECT_EQ(Module->Lifecycle().LastPassword(), first);
  // The connection came back with its datasets.
  EXPECT_TRUE(Module->DbPrimary().Connected());
  EXPECT_TRUE(Module->TableByName("tblProperty_").Active());
}

TEST_F(DataModuleRepairTest, ANewDatabaseAskedToBeProtectedIsEncrypted) {
  OpenAsCurrent();
  const std::string marker = Dir.File("Gamma/Gamma.tvxdb");
  Module->Lifecycle().MakeDatabase(marker, false, "Tulip#4471");
  EXPECT_TRUE(tvdata::ReadDatabaseEncryption(marker));
  EXPECT_EQ(TablesOpening(Dir.File("Gamma"), "Tulip#4471"), AllTables());
  EXPECT_THAT(TablesOpening(Dir.File("Gamma"), ""), testing::IsEmpty());
  // The current database stays connected.
  EXPECT_EQ(Module->DbPrimary().Directory(), Dir.Path());
  EXPECT_TRUE(Module->DbPrimary().Connected());
}

TEST_F(DataModuleRepairTest, OnlyALocalDatabaseIsRepairedOrProtected) {
  OpenModule();
  Module->Lifecycle().SwitchCurrentDatabase("server:12005/Rent");
  const std::string message = "Database \"server:12005/Rent\" does not exist";
  EXPECT_THAT([&] { Module->MaintenanceFlow().RepairDatabase(); },
              testing::ThrowsMessage<tvdata::ENonLoggedException>(message));
  EXPECT_THAT([&] { Module->Maintenance().SetDatabasePassword("server:12005/Rent", "x"); },
              testing::ThrowsMessage<tvdata::ENonLoggedException>(message));
}

}  // namespace
