// Whole-table maintenance on a local cursor and on a remote one through the loopback server: alter,
// repair, upgrade, optimize, copy, delimited import and export, and table streams give the same
// tables on both sides, and the server's progress, stepped progress, log and data-lost events
// reach the client's handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/table_import_export.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/table.h"
#include "tests/cursor/old_table_writer.h"
#include "tests/support/cursor_sides.h"
#include "tests/support/error_of.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

// People(Name string 20, Amount integer); "ByName" unique on Name.
tvtest::TTableSpec PeopleSpec() {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Name", ftString, 20}, {"Amount", ftInteger}};
  spec.Secondary = {{"ByName", {"Name"}, true}};
  return spec;
}

// Collects what the handlers receive, in order of arrival, so that tests can look at the first and
// last entries. Losses stays empty unless a test installs its own data-lost handler, as the alter
// test does.
struct TEvents {
  std::vector<int32_t> Progress;
  std::vector<std::string> Steps;
  std::vector<std::string> Lines;
  std::vector<TDataLossCause> Losses;
  // Compares whole lines: "Invalid total record count of 7" is not found in a log that holds only
  // the longer line ending in ", error fixed".
  bool Has(const std::string& line) const {
    return std::find(Lines.begin(), Lines.end(), line) != Lines.end();
  }
};

// Starts each test with five people appended out of name order, so that the order without an index
// (Dora first) differs from the ByName order (Anna first).
class MaintenanceSidesTest : public tvtest::TCursorSidesTest {
 protected:
  // Also called by the alter test to rebuild the table after deleting it, so it must go on working
  // from a state without People. Its cursor closes on return, before a test asks for exclusive
  // use.
  void SetUp() override {
    Sides.CreateTable("People", PeopleSpec());
    auto people = Sides.OpenCursor("People");
    // Emil has no amount: his null shows how exports, filters and alters treat a missing value.
    for (const auto& [name, amount] : std::vector<std::pair<std::string, std::optional<int32_t>>>{
             {"Dora", 40}, {"Anna", 10}, {"Emil", std::nullopt}, {"Carl", 30}, {"Bert", 20}})
      Add(*people, name, amount);
  }

  static void Add(TDataCursor& cursor, const std::string& name, std::optional<int32_t> amount) {
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.InitRecord(record);
    tvtest::PutString(cursor, record, "Name", name);
    // Without an amount the field stays as InitRecord left it, which Rows shows as "null".
    if (amount) tvtest::PutInteger(cursor, record, "Amount", *amount);
    cursor.AppendRecord(record);
  }

  // "name=amount" of each record in the index's order, on the side under test.
  std::vector<std::string> Rows(const std::string& table, const std::string& index = "") {
    // A fresh cursor reads the table as it is stored now, apart from the position, filter or index
    // of a cursor the test still holds. The empty default index name gives the order of appending.
    auto cursor = Sides.OpenCursor(table);
    cursor->SetIndexName(index);
    return Rows(*cursor);
  }
  // Also serves tables that have lost their Amount field: the missing field gives "null", the same
  // text as a null value. The cursor's own index and filter decide which rows come and in what
  // order.
  static std::vector<std::string> Rows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      const std::optional<int32_t> amount =
          cursor.FieldExists("Amount") ? tvtest::GetInteger(cursor, record, "Amount") : std::nullopt;
      rows.push_back(tvtest::GetString(cursor, record, "Name").value_or("-") + "=" +
                     (amount ? std::to_string(*amount) : "null"));
    }
    return rows;
  }

  // A closed exclusive cursor of the side under test with every handler recording into `events`.
  std::unique_ptr<TDataCursor> Closed(const std::string& table, TEvents& events) {
    // The cursor is only named and marked exclusive, not opened; the maintenance call does its own
    // opening. The handlers keep a reference to the events, so these must outlive the calls made
    // on the cursor.
    auto cursor = std::make_unique<TDataCursor>(Sides.Database());
    cursor->SetTableName(table);
    cursor->Exclusive = true;
    Record(*cursor, events);
    return cursor;
  }
  // Installs three handlers but not the data-lost one, whose answers a test has to choose itself.
  // Of a stepped report only the step's name is kept, not its percentage.
  static void Record(TDataCursor& cursor, TEvents& events) {
    cursor.SetProgressCallback([&](int32_t percent) { events.Progress.push_back(percent); });
    cursor.SetSteppedProgressCallback(
        [&](const std::string& step, int32_t) { events.Steps.push_back(step); });
    cursor.SetLogCallback([&](const std::string& line) { events.Lines.push_back(line); });
  }

  // The table's structure as an alter request (read from the server's files).
  TTableCreateRequest Request(const std::string& table) {
    // Going through the server's files gives both sides the same request. The cursor closes on
    // return, so it does not stand in the way of the exclusive alter that follows.
    auto cursor = Sides.Files().OpenCursor(table, true);
    TDataTable& files = *cursor->Table();
    TTableCreateRequest request;
    TTableDefinition& d = request.Definition;
    // Field numbers start at 1, so the loop includes the count itself.
    for (int32_t i = 1; i <= files.GetFieldCount(); ++i) d.Fields.push_back(*files.GetFieldDesc(i));
    d.SecondaryCount = cursor->SecondaryIndexCount();
    // The upper bound is included because slot 0 comes before the secondary indexes: with ByName
    // alone, slots 0 and 1 are copied. The full text index has a slot of its own and is copied
    // separately.
    for (int slot = 0; slot <= d.SecondaryCount; ++slot) d.Indexes[size_t(slot)] = files.GetIndexDesc(slot);
    d.Indexes[FullTextIndexSlot] = files.GetIndexDesc(FullTextIndexSlot);
    const TDataHeader& header = files.GetDataHeader();
    // Locale and block sizes are taken over from the header, so an alter changes only what the
    // test itself edits in the request.
    d.LocaleID = header.LocaleID;
    d.IndexPageSize = uint32_t(header.IndexPageSize);
    d.BlobBlockSize = uint32_t(header.BlobBlockSize);
    request.Description = header.Description;
    return request;
  }

  std::string File(const std::string& name) { return Sides.Files().Path() + "/" + name; }
  static std::string Read(const std::string& path) {
    // Binary mode keeps the \r\n line ends as they are, which the comparison with the exported
    // text depends on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // What a local run counts; a remote one is told no count.
  int32_t Counted(int32_t local) const { return Sides.IsRemote() ? 0 : local; }
};

INSTANTIATE_TEST_SUITE_P(Sides, MaintenanceSidesTest, tvtest::BothSides, tvtest::SideName);

}  // namespace

TEST_P(MaintenanceSidesTest, AlterAsksTheDataLostHandlerAndFollowsItsAnswer) {
  // The answer to the first report decides the count. Stopping ends the run after 1 report,
  // continuing without further questions also gives 1, and continuing while still being asked
  // gives 5, one per record, with Emil's null amount included.
  const struct {
    bool GoOn;
    bool StopAsking;
    size_t Reports;
  } cases[] = {{false, false, 1}, {true, true, 1}, {true, false, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.GoOn ? "continue" : "stop") + (c.StopAsking ? ", stop asking" : ""));
    TTableCreateRequest request = Request("People");
    // The amounts go: one report per record until the handler says to stop asking.
    request.Definition.Fields.erase(request.Definition.Fields.begin() + 1);
    request.Description = "without amounts";
    TEvents events;
    auto cursor = Closed("People", events);
    // The last two parameters are the handler's answers, passed back through references; the cause
    // and the field name come in.
    cursor->SetDataLostCallback(
        [&](TDataLossCause cause, const std::string& what, bool& stopAsking, bool& go) {
          events.Losses.push_back(cause);
          EXPECT_EQ(what, "Amount");
          go = c.GoOn;
          stopAsking = c.StopAsking;
        });
    // A handler that says stop does not make the alter fail: the result is 0 in that case too, and
    // only the table's contents show that nothing was changed.
    ASSERT_EQ(ErrorOf([&] { cursor->AlterTable(request, true, true, true); }), 0);
    EXPECT_EQ(events.Losses, std::vector<TDataLossCause>(c.Reports, dlFieldDeletion));
    if (c.GoOn) {
      EXPECT_FALSE(events.Progress.empty());
      // ByName rests on Name alone, so it survives the loss of Amount and still gives the name
      // order.
      EXPECT_EQ(Rows("People", "ByName"),
                (std::vector<std::string>{"Anna=null", "Bert=null", "Carl=null", "Dora=null", "Emil=null"}));
      EXPECT_EQ(Sides.OpenCursor("People")->GetTableDescription(), "without amounts");
      // Back to the first form for the next case.
      Sides.Files().Database().DeleteTable("People");
      SetUp();
    } else {
      // The stopped alter leaves all records with their amounts, so the next case can start
      // without a rebuild.
      EXPECT_EQ(Rows("People").size(), 5u);
      EXPECT_EQ(Rows("People").front(), "Dora=40");
    }
  }
  TEvents events;
  auto cursor = Closed("People", events);
  // The guards hold on the client before anything is sent.
  cursor->Exclusive = false;
  // The last case ended with a rebuilt table, so the request describes the first form again and
  // the missing exclusive flag is what the call fails on.
  TTableCreateRequest request = Request("People");
  EXPECT_EQ(ErrorOf([&] { cursor->AlterTable(request, true); }), DEZIVA_NEEDEXCLACCESS);
}

TEST_P(MaintenanceSidesTest, VerifyFindsADamagedCounterAndRepairMendsIt) {
  {
    auto files = Sides.Files().OpenCursor("People", true);
    // The table holds 5 records, so a header count of 7 is damage that a repair can work out again
    // from the records.
    files->Table()->SetRecordCount(7);
    // The false count has to reach the files, because the runs below open the table anew. The
    // block then closes this cursor, which would otherwise hold the table.
    files->FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true, .BlobHeader = true});
  }
  // The order matters: the first run reports the damage and leaves it, the second finds it again
  // and mends it, and the third has nothing left to find.
  struct TCase {
    bool VerifyOnly;
    bool Clean;
    std::string Line;
  } cases[] = {
      {true, false, "Invalid total record count of 7"},
      {false, false, "Invalid total record count of 7, error fixed"},
      {true, true, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.VerifyOnly ? "verify" : "repair");
    TEvents events;
    auto cursor = Closed("People", events);
    // The result tells whether the table was found clean, not whether it is clean afterwards, so
    // the run that mends the counter also returns false.
    EXPECT_EQ(cursor->RepairTable(c.VerifyOnly, false, true, true, false), c.Clean);
    EXPECT_FALSE(events.Steps.empty());
    EXPECT_EQ(events.Steps.front(), c.VerifyOnly ? "Verifying headers" : "Repairing headers");
    // Even the clean run writes to the log, so a log with lines in it is no sign of damage.
    EXPECT_FALSE(events.Lines.empty());
    if (!c.Line.empty()) {
      EXPECT_TRUE(events.Has(c.Line));
    }
  }
  EXPECT_EQ(Sides.OpenCursor("People")->GetTableRecordCount(), 5);
}

TEST_P(MaintenanceSidesTest, UpgradeRewritesAnOldTableAndLeavesACurrentOne) {
  tvtest::TOldTable old;
  old.Version = 3;
  old.Fields = {{1, "Name", ftString, 0, 10}, {2, "Amount", ftInteger}};
  old.Indexes = {{"", {}}};
  old.Records = {{0, 0, 1, {tvtest::Bytes("Old"), std::nullopt}},
                 {0, 0, 2, {tvtest::Bytes("Older"), std::nullopt}}};
  old.NextRecordID = 2;
  // The files are written directly into the server's directory, so the local and the remote run
  // both meet a table in the old format.
  tvtest::WriteOldTable(Sides.Files().Path(), "Aged", old);

  TEvents events;
  auto cursor = Closed("Aged", events);
  // The error code is checked first, since the log and the rows below mean nothing after a failed
  // upgrade.
  ASSERT_EQ(ErrorOf([&] { cursor->UpgradeTable(true, true); }), 0);
  EXPECT_TRUE(events.Has("2 records of Aged upgraded to latest table version 4.00"));
  EXPECT_FALSE(events.Steps.empty());
  // A run to its end drops the handlers.
  EXPECT_FALSE(cursor->LogCallback());
  EXPECT_FALSE(cursor->StepProgressCallback());
  EXPECT_EQ(Rows("Aged"), (std::vector<std::string>{"Old=null", "Older=null"}));

  // A second cursor with its own events is used, because the finished run has taken the handlers
  // from the first one.
  TEvents again;
  auto current = Closed("People", again);
  current->UpgradeTable(false, true);
  ASSERT_FALSE(again.Lines.empty());
  // Only a part of the line is searched for, as the message does not begin with these words.
  EXPECT_NE(again.Lines.front().find("is already at the highest table version of 4.00"), std::string::npos);
}

TEST_P(MaintenanceSidesTest, OptimizeWritesTheRecordsInIndexOrderWithoutTheDeletedOnes) {
  {
    auto people = Sides.OpenCursor("People");
    people->SetIndexName("ByName");
    std::vector<uint8_t> record(people->RecordSize(), 0);
    people->SetToBegin();
    // Anna and Carl go: after a delete the cursor stands on the next record.
    for (int i = 0; i < 2; ++i) {
      // In name order the first step reads Anna. Deleting her leaves the cursor on Bert, so the
      // next step moves past him and reads Carl. Bert, Dora and Emil remain.
      ASSERT_EQ(people->GetNextRecord(record), 0);
      people->DeleteRecord(record);
    }
  }
  TEvents events;
  auto cursor = Closed("People", events);
  // The local call returns the 3 records written; the remote call returns 0.
  EXPECT_EQ(cursor->OptimizeTable("ByName", true, true), Counted(3));
  ASSERT_FALSE(events.Progress.empty());
  EXPECT_EQ(events.Progress.back(), 100);
  // On the server's files: physical records 1 to 3 in name order.
  auto files = Sides.Files().OpenCursor("People", true);
  // Five records were appended and two deleted, so a physical count of 3 shows that the deleted
  // ones no longer take up room in the file.
  ASSERT_EQ(files->GetPhysicalRecordCount(), 3);
  std::vector<std::string> physical;
  for (int32_t n = 1; n <= 3; ++n) {
    // Reading by physical number goes around the indexes, so the names come in the order in which
    // the file stores them.
    files->ReadPhysicalRecord(n);
    physical.push_back(tvtest::GetString(*files, files->CurrentRecord(), "Name").value_or("-"));
  }
  EXPECT_EQ(physical, (std::vector<std::string>{"Bert", "Dora", "Emil"}));
  // Closes the server-side cursor before the table is opened again and before the next exclusive
  // call.
  files.reset();
  EXPECT_EQ(Rows("People", "ByName"), (std::vector<std::string>{"Bert=20", "Dora=40", "Emil=null"}));
  // An unknown index name ends in an error instead of a run in some other order.
  EXPECT_EQ(ErrorOf([&] { cursor->OptimizeTable("Nothing", true, false); }), DEZIVA_INVALIDINDEXNAME);
}

TEST_P(MaintenanceSidesTest, CopyTakesTheViewWithOrWithoutTheIndexes) {
  // Both passes copy to the same name, so the second also shows that an existing target is
  // replaced: its index count drops from 1 to 0.
  for (const bool indexes : {true, false}) {
    SCOPED_TRACE(indexes ? "with indexes" : "without");
    auto people = Sides.OpenCursor("People");
    people->SetIndexName("ByName");
    // The filter drops Anna with 10 and Emil, whose null does not satisfy the comparison, leaving
    // three records in the view.
    people->ActivateFilter(people->AddExpressionFilter("Amount >= 20"));
    TEvents events;
    Record(*people, events);
    people->CopyTable("", "Copied", indexes, true);
    ASSERT_FALSE(events.Progress.empty());
    EXPECT_EQ(events.Progress.back(), 100);
    people.reset();
    auto copied = Sides.OpenCursor("Copied");
    // The copy is read without an index in either pass, so the expected rows are the same with and
    // without ByName.
    EXPECT_EQ(copied->SecondaryIndexCount(), indexes ? 1 : 0);
    // The RecordIDs come along, and with them their order.
    EXPECT_EQ(Rows(*copied), (std::vector<std::string>{"Dora=40", "Carl=30", "Bert=20"}));
  }
}

TEST_P(MaintenanceSidesTest, ExportedTextImportsBackWithSkippedColumns) {
  auto people = Sides.OpenCursor("People");
  people->SetIndexName("ByName");
  TDelimitedTextOptions out;
  out.FileName = File("people.txt");
  out.Delimiter = ';';
  out.Headers = true;
  out.Fields = {people->FieldDefByName("Name"), people->FieldDefByName("Amount")};
  EXPECT_EQ(people->ExportTable(out), Counted(5));
  // Strings are quoted and integers are not. Emil's null amount leaves nothing after the
  // delimiter, and the rows follow the ByName order of the exporting cursor.
  EXPECT_EQ(Read(out.FileName),
            "Name;Amount\r\n\"Anna\";10\r\n\"Bert\";20\r\n\"Carl\";30\r\n\"Dora\";40\r\n\"Emil\";\r\n");

  Sides.CreateTable("Imported", PeopleSpec());
  auto imported = Sides.OpenCursor("Imported");
  TDelimitedTextOptions in;
  in.FileName = File("in.txt");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // import opens it.
  std::ofstream(in.FileName, std::ios::binary) << "\"skip\",\"Zed\",7\r\n\"and this\",\"Yan\",8\r\n";
  // The empty entry skips the first column: from "skip","Zed",7 the name becomes Zed and the
  // amount 7.
  in.Fields = {std::nullopt, imported->FieldDefByName("Name"), imported->FieldDefByName("Amount")};
  TEvents events;
  Record(*imported, events);
  // Text imports take the wish for progress from their options, where copy and optimize take it as
  // an argument.
  in.ProgressWanted = true;
  EXPECT_EQ(imported->ImportTable(in), Counted(2));
  EXPECT_FALSE(events.Progress.empty());
  EXPECT_EQ(imported->GetTableRecordCount(), 2);
  EXPECT_EQ(Rows(*imported), (std::vector<std::string>{"Zed=7", "Yan=8"}));

  // The exported file has six lines. With Headers set the first one is not taken as a record, so 5
  // are added to the 2 already there, which makes 7.
  in.FileName = out.FileName;
  in.Delimiter = ';';
  in.Headers = true;
  EXPECT_EQ(imported->ImportTable(in), Counted(5));
  EXPECT_EQ(imported->GetTableRecordCount(), 7);
  in.FileName = File("missing.txt");
  // Only a failure is asked for; the test does not settle on a particular code for the missing
  // file.
  EXPECT_NE(ErrorOf([&] { imported->ImportTable(in); }), 0);
}

TEST_P(MaintenanceSidesTest, AStreamCarriesTheViewIntoAnotherTable) {
  auto people = Sides.OpenCursor("People");
  people->SetIndexName("ByName");
  // Dora with 40 and Emil with null fall out, so the stream carries Anna, Bert and Carl.
  people->ActivateFilter(people->AddExpressionFilter("Amount < 35"));
  TEvents saved;
  Record(*people, saved);
  const std::vector<uint8_t> stream = people->SaveToStream(true);
  ASSERT_FALSE(saved.Progress.empty());
  EXPECT_EQ(saved.Progress.back(), 100);

  Sides.CreateTable("Loaded", PeopleSpec());
  auto loaded = Sides.OpenCursor("Loaded");
  loaded->LoadFromStream(stream, false);
  // This cursor has no index set, so the name order shows that the records were appended as the
  // view delivered them. In the order of People they would be Anna, Carl, Bert.
  EXPECT_EQ(Rows(*loaded), (std::vector<std::string>{"Anna=10", "Bert=20", "Carl=30"}));
  EXPECT_EQ(loaded->GetTableRecordCount(), 3);
  // Ten bytes that are no table stream must be refused without touching the three records already
  // loaded.
  const std::vector<uint8_t> junk(10, 'x');
  EXPECT_EQ(ErrorOf([&] { loaded->LoadFromStream(junk, false); }), DEZIVA_LOADSTREAMERROR);
  EXPECT_EQ(Rows(*loaded).size(), 3u);
}

// ---- remote only: the request layouts

namespace {

// The parameter is the version the loopback server reports. No table is prepared here, so each
// test creates the ones it uses.
class MaintenanceRemoteTest : public testing::TestWithParam<int64_t> {
 protected:
  tvtest::TCursorSides Sides{tvtest::TCursorSide::Remote, {.ServerVersion = GetParam()}};
};

// VersionStreamPad is itself the first version with the longer layout, so the boundary value is
// tested and not just one above it.
INSTANTIATE_TEST_SUITE_P(Versions, MaintenanceRemoteTest, testing::Values(41600, VersionStreamPad));

}  // namespace

TEST_P(MaintenanceRemoteTest, StreamRequestsCarryTheirPadBytesFromTheirVersionOn) {
  Sides.CreateTable("People", PeopleSpec());
  auto people = Sides.OpenCursor("People", true);
  std::vector<uint8_t> record(people->RecordSize(), 0);
  people->InitRecord(record);
  tvtest::PutString(*people, record, "Name", "Anna");
  people->AppendRecord(record);
  const std::vector<uint8_t> stream = people->SaveToStream(false);
  // Emptying the table first means that the final count of 1 can come only from the loaded stream.
  people->EmptyTable();
  people->LoadFromStream(stream, false);
  EXPECT_EQ(people->GetTableRecordCount(), 1);
  // From this version on the save request grows by one parameter, 5 to 6, and the load request by
  // two, 7 to 9.
  const bool pad = GetParam() >= VersionStreamPad;
  for (const tvtest::TServerRequest& request : Sides.Server().Requests()) {
    // handle and position block, then the request's own parameters
    if (request.Code == REQUEST_SAVETOSTREAM) {
      EXPECT_EQ(request.Params.size(), pad ? 6u : 5u);
    } else if (request.Code == REQUEST_LOADFROMSTREAM) {
      EXPECT_EQ(request.Params.size(), pad ? 9u : 7u);
    }
  }
  // Without these counts the test would also pass if no such request had been sent, since the loop
  // would then compare nothing.
  EXPECT_EQ(Sides.Server().CountOf(REQUEST_SAVETOSTREAM), 1u);
  EXPECT_EQ(Sides.Server().CountOf(REQUEST_LOADFROMSTREAM), 1u);
}

TEST_P(MaintenanceRemoteTest, EventsComeBackOnlyWhenWanted) {
  Sides.CreateTable("People", PeopleSpec());
  TDataCursor cursor(Sides.Database());
  cursor.SetTableName("People");
  cursor.Exclusive = true;
  int progress = 0;
  int lines = 0;
  cursor.SetProgressCallback([&](int32_t) { ++progress; });
  cursor.SetLogCallback([&](const std::string&) { ++lines; });
  // Both handlers are installed, but the flags that ask for events are false, so neither may be
  // called.
  cursor.OptimizeTable("", true, false);
  EXPECT_TRUE(cursor.RepairTable(true, false, false, false, false));
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(lines, 0);
  // The same two calls with one flag turned on in each: the third argument of OptimizeTable and
  // the fourth of RepairTable. The handlers have not changed, so the flags alone make the
  // difference.
  cursor.OptimizeTable("", true, true);
  EXPECT_TRUE(cursor.RepairTable(true, false, false, true, false));
  EXPECT_GT(progress, 0);
  EXPECT_GT(lines, 0);
}

TEST_P(MaintenanceRemoteTest, AStreamAnswerOfAnotherSizeIsRefused) {
  Sides.CreateTable("People", PeopleSpec());
  auto people = Sides.OpenCursor("People");
  Sides.Server().SetScript(
      [&](tvtest::TLoopbackServer::TConnection& connection, const tvtest::TServerRequest& request) {
        // Other requests get the server's normal answer, so the cursor keeps working around the
        // one forged reply.
        if (request.Code != REQUEST_SAVETOSTREAM) return tvtest::TLoopbackServer::TAction::Normal;
        connection.Reply(0, [](TFrameBuilder& frame) {
          // The answer states a size of 100 but carries only 10 bytes, which the client must
          // notice instead of returning a stream.
          frame.AddU32(100);
          frame.AddParam(std::vector<uint8_t>(10, 1));
        });
        return tvtest::TLoopbackServer::TAction::Handled;
      });
  EXPECT_EQ(ErrorOf([&] { people->SaveToStream(false); }), DEZIVA_UNCOMPRESS);
  Sides.Server().SetScript(nullptr);
  // The refused answer must not spoil the connection: the next request on the same cursor still
  // gets a proper reply.
  EXPECT_EQ(people->GetRecordCount(), 0);
}

TEST_P(MaintenanceRemoteTest, RequestsCarryTheirParametersInOrder) {
  Sides.CreateTable("People", PeopleSpec());
  TDataCursor closed(Sides.Database());
  closed.SetTableName("People");
  closed.Exclusive = true;
  // The flags travel as 1 and 0 in the order of the arguments: true, false, true, false, false
  // become parameters 2 to 6 as 1, 0, 1, 0, 0.
  EXPECT_TRUE(closed.RepairTable(true, false, true, false, false));
  closed.UpgradeTable(false, true);
  closed.OptimizeTable("ByName", true, false);
  TTableCreateRequest alter;
  {
    // The request is filled by hand so that its values are known to the table of cases. The block
    // closes the server-side cursor before AlterTable needs the table for itself.
    auto files = Sides.Files().OpenCursor("People", true);
    for (int32_t i = 1; i <= files->FieldCount(); ++i)
      alter.Definition.Fields.push_back(files->FieldDefByNumber(i));
    alter.Definition.SecondaryCount = 1;
    alter.Definition.Indexes[1] = files->Table()->GetIndexDesc(1);
    alter.Definition.IndexPageSize = 4096;
    alter.Definition.BlobBlockSize = 512;
  }
  alter.Description = "described";
  // The three flags arrive as parameters 14 to 16 with the values 0, 1 and 0.
  closed.AlterTable(alter, false, true, false);
  auto people = Sides.OpenCursor("People");
  people->CopyTable("", "Copied", false, true);
  TDelimitedTextOptions text;
  text.FileName = Sides.Files().Path() + "/out.txt";
  text.Delimiter = '|';
  // One real column and one skipped one give a count of 2 and two descriptors, at parameters 7 and
  // 8.
  text.Fields = {people->FieldDefByName("Amount"), std::nullopt};
  text.DecimalSeparator = ',';
  text.Headers = true;
  people->ExportTable(text);

  // Returns the first request with the code. If there is none it records a failure and returns an
  // empty request, so the count check that follows stops the test before a parameter is read.
  const auto find = [&](uint16_t code) {
    for (const tvtest::TServerRequest& request : Sides.Server().Requests())
      if (request.Code == code) return request;
    ADD_FAILURE() << "no request " << code;
    return tvtest::TServerRequest();
  };
  using TParams = std::vector<std::pair<size_t, std::string>>;
  using TInts = std::vector<std::pair<size_t, uint64_t>>;
  // Each pair is a parameter's position and its expected value; positions not listed are covered
  // by the count alone. Integers are compared unsigned, so -1 appears as 0xFFFFFFFF. In the alter
  // request the field count at 17 is followed by two descriptors, which puts the index count at
  // 20.
  const struct {
    uint16_t Code;
    size_t Count;
    TParams Texts;
    TInts Ints;
  } cases[] = {
      {REQUEST_REPAIRTABLE, 7, {{1, "People"}}, {{2, 1}, {3, 0}, {4, 1}, {5, 0}, {6, 0}}},
      {REQUEST_UPGRADETABLE, 4, {{1, "People"}}, {{2, 0}, {3, 1}}},
      {REQUEST_OPTIMIZETABLE, 5, {{1, "People"}, {2, "ByName"}}, {{3, 1}, {4, 0}}},
      // handle, name, locale, versions, encrypted, password, description, sizes, counter, no stop
      // words (-1) and empty sets, no backup, progress, data lost, 2 fields, 1 secondary index
      {REQUEST_ALTERTABLE,
       24,
       {{1, "People"}, {6, ""}, {7, "described"}},
       {{8, 4096}, {9, 512}, {11, 0xFFFFFFFF}, {14, 0}, {15, 1}, {16, 0}, {17, 2}, {20, 1}}},
      {REQUEST_COPYTABLE, 5, {{1, ""}, {2, "Copied"}}, {{3, 0}, {4, 1}}},
      // handle, position block, file, delimiter, 2 descriptors, formats, separator, headers, progress
      {REQUEST_EXPORTTABLE,
       14,
       {{4, text.FileName}, {9, "yyyy-mm-dd"}, {10, "hh:mm:ss"}},
       {{5, '|'}, {6, 2}, {11, ','}, {12, 1}, {13, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    const tvtest::TServerRequest request = find(c.Code);
    // Must stop the test on a wrong count, because the positions read below would otherwise be
    // shifted or not there at all.
    ASSERT_EQ(request.Params.size(), c.Count);
    for (const auto& [at, value] : c.Texts) EXPECT_EQ(request.Text(at), value) << at;
    for (const auto& [at, value] : c.Ints) EXPECT_EQ(request.Int(at), value) << at;
  }
  // A skipped column travels as a descriptor of zeros.
  EXPECT_EQ(find(REQUEST_EXPORTTABLE).Params[8], std::vector<uint8_t>(FieldDescSize, 0));
}

TEST_P(MaintenanceRemoteTest, AChangeLostWithItsConnectionIsNotSentTwice) {
  Sides.CreateTable("People", PeopleSpec());
  auto people = Sides.OpenCursor("People");
  // Taken before a script is in place, so the load is given a valid stream and can fail only
  // through the lost connection.
  const std::vector<uint8_t> stream = people->SaveToStream(false);
  TDataCursor closed(Sides.Database());
  closed.SetTableName("People");
  closed.Exclusive = true;
  const struct {
    uint16_t Code;
    // Kept as a function so that the operation runs only once the script for its code is set.
    std::function<void()> Run;
  } cases[] = {
      {REQUEST_LOADFROMSTREAM, [&] { people->LoadFromStream(stream, false); }},
      {REQUEST_OPTIMIZETABLE, [&] { closed.OptimizeTable("", true, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    Sides.Server().SetScript(
        [&](tvtest::TLoopbackServer::TConnection& connection, const tvtest::TServerRequest& request) {
          if (request.Code != c.Code) return tvtest::TLoopbackServer::TAction::Normal;
          // The connection closes without an answer, so the client cannot know whether the server
          // made the change. Sending it again could carry it out twice, which is why the error
          // goes to the caller.
          connection.Close();
          return tvtest::TLoopbackServer::TAction::Handled;
        });
    EXPECT_EQ(ErrorOf(c.Run), DEZIVA_REMOTECOMMLOST);
    // The server has seen the request once, so the client did not repeat it after the loss. The
    // two cases use different codes, so their counts do not mix.
    EXPECT_EQ(Sides.Server().CountOf(c.Code), 1u);
    // Normal answers must be back before the next operation connects again.
    Sides.Server().SetScript(nullptr);
  }
  // The next operations reconnect and work.
  people->SetToBegin();
  // The table was empty from the start and the interrupted load added nothing, so a working
  // connection reports 0.
  EXPECT_EQ(people->GetRecordCount(), 0);
}
