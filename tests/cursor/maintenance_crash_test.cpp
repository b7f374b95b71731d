// Helper processes killed at their nth change of a file (a write, truncation, sync, create, rename
// or delete, counted through the OS seam) during an alter table, an upgrade and the removal of
// duplicates after a unique-index build: afterwards the table opens, verifies and holds all its
// records, in the old form or in the new one. Kill points are spread over the whole operation; the
// short form of the sanitizer pass spreads fewer of them from a random first one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table.h"
#include "platform/os/os_seam.h"
#include "tests/cursor/old_table_writer.h"
#include "tests/cursor/table_check.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/loop_form.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
namespace fs = std::filesystem;

namespace {

// TV_STRESS=1 kills at every file change.
int64_t KillPoints() {
  // With INT64_MAX the std::min in CrashRounds falls back to the operation's own number of
  // changes, so the step becomes 1.
  return tvtest::ByForm<int64_t>(6, 12, INT64_MAX);
}

// Counts the calls that change files; kills the process at call `killAt` (0: never).
class TKillSeam final : public tvos::IOSSeam {
 public:
  explicit TKillSeam(int64_t killAt) : FKillAt(killAt) { FOld = tvos::InstallOSSeam(this); }
  ~TKillSeam() override { tvos::InstallOSSeam(FOld); }
  int64_t Calls() const { return FCalls; }
  int BeforeWrite(tvos::TOSFile, int64_t, const void*, int64_t) override { return Count(); }
  int BeforeTruncate(tvos::TOSFile, int64_t) override { return Count(); }
  int BeforeFlush(tvos::TOSFile) override { return Count(); }
  int BeforeCreate(const std::string&, bool) override { return Count(); }
  int BeforeRename(const std::string&, const std::string&) override { return Count(); }
  int BeforeDelete(const std::string&) override { return Count(); }

 private:
  int Count() {
    // The first change counts as 1, so killAt 0 never matches. Death comes inside the hook, before
    // it returns: with killAt 5, four changes were let through. SIGKILL cannot be caught, so no
    // destructor tidies up, but data already handed to the system stays in the files. This is the
    // loss of a process, not of power.
    if (++FCalls == FKillAt) kill(getpid(), SIGKILL);
    return 0;
  }
  int64_t FKillAt;
  int64_t FCalls = 0;
  tvos::IOSSeam* FOld = nullptr;
};

class MaintenanceCrashTest : public tvtest::TCursorTest {
 protected:
  tvtest::TTempDir Private;

  // Runs the operation in a child process (a session of its own) that kills itself at file change
  // `killAt`; answers the changes counted when it was not killed, else -1.
  int64_t RunInChild(const std::function<void(TDataDirectory&)>& operation, int64_t killAt) {
    int pipeEnds[2];
    // Answers below zero tell failures apart: -2 no pipe, -4 an exception in the operation, -1 no
    // count received or death by a signal. CrashRounds takes -1 for a kill and fails the round on
    // -2 or -4.
    if (pipe(pipeEnds) != 0) return -2;
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipeEnds[0]);
      int64_t calls = -3;
      try {
        auto session = Db.NewSession();
        session->SetPrivateDir(Private.Path());
        TDataDirectory& database = Db.OpenDatabase(*session);
        // The seam goes in after the database is open, and the count is read before seam and
        // session go away. Changes made by opening or closing the session therefore stay out of
        // the numbering.
        const TKillSeam seam(killAt);
        operation(database);
        calls = seam.Calls();
      } catch (const std::exception&) {
        calls = -4;
      }
      if (write(pipeEnds[1], &calls, sizeof calls) != sizeof calls) _exit(2);
      // _exit leaves out the exit handlers, static destructors and stdio buffers that the fork
      // copied from the test program; a plain exit could run the parent's clean-up or print its
      // output twice.
      _exit(0);
    }
    // The parent must give up its copy of the write end: a pipe reports its end when no writer is
    // left, so the read below would otherwise wait forever for a child killed before writing.
    close(pipeEnds[1]);
    int64_t calls = -1;
    if (read(pipeEnds[0], &calls, sizeof calls) != sizeof calls) calls = -1;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? -1 : calls;
  }

  std::vector<std::pair<std::string, std::vector<uint8_t>>> Snapshot() const {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const auto& entry : fs::directory_iterator(Db.Path()))
      if (entry.path().filename() != "deziva.lck")
        files.emplace_back(entry.path().string(), tvtest::ReadFileBytes(entry.path().string()));
    return files;
  }

  // Deletes before it writes, since a killed run may leave files that the snapshot does not know
  // and the next round would find. The private folder is just emptied; nothing is put back there.
  void Restore(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) const {
    for (const std::string& folder : {Db.Path(), Private.Path()})
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "deziva.lck") fs::remove(entry.path());
    for (const auto& [name, bytes] : files) tvtest::WriteFileBytes(name, bytes);
  }

  // Kills the operation at points spread over all its file changes; `check` runs after each.
  void CrashRounds(const std::function<void(TDataDirectory&)>& operation,
                   const std::function<void()>& check) {
    const auto start = Snapshot();
    const int64_t total = RunInChild(operation, 0);
    ASSERT_GT(total, 0);
    Restore(start);
    // With 100 changes and 12 points the step is 8, and from a first point of 1 the kills fall at
    // 1, 9, 17 and so on up to 97. The ASSERT above keeps total from being 0, which would divide
    // by zero here.
    const int64_t step = std::max<int64_t>(1, total / std::min(KillPoints(), total));
    for (int64_t at = 1 + tvtest::LoopSeed(0) % step; at <= total; at += step) {
      SCOPED_TRACE("killed at file change " + std::to_string(at) + " of " + std::to_string(total));
      Restore(start);
      const int64_t calls = RunInChild(operation, at);
      // A rerun may need fewer changes (files the first run created are there): it then completes.
      EXPECT_TRUE(calls == -1 || (calls >= 0 && calls < at)) << calls;
      check();
      // A count of 0 or more means the operation ended before change `at`, so later points would
      // not be reached either. An ASSERT that fails inside `check` leaves just the lambda, so
      // failures have to be asked for here.
      if (HasFailure() || calls >= 0) return;
    }
  }

  bool Verifies(const std::string& table = "T") {
    TDataCursor cursor(Db.Database());
    cursor.SetTableName(table);
    cursor.Exclusive = true;
    std::vector<std::string> lines;
    cursor.SetLogCallback([&](const std::string& line) { lines.push_back(line); });
    const bool sound = cursor.RepairTable(true, false);
    // The first and last log lines are passed over and what stands between them is reported, so a
    // complaint in the log fails the test even where RepairTable answers true.
    for (size_t i = 1; i + 1 < lines.size(); ++i) ADD_FAILURE() << lines[i];
    return sound;
  }

  // Name and Amount of the live records, in physical order.
  std::vector<std::pair<std::string, std::optional<int32_t>>> Rows() {
    auto cursor = Db.OpenCursor("T", true);
    std::vector<std::pair<std::string, std::optional<int32_t>>> rows;
    for (int32_t n : tvtest::LiveRecords(*cursor)) {
      cursor->ReadPhysicalRecord(n);
      rows.emplace_back(tvtest::GetString(*cursor, cursor->CurrentRecord(), "Name").value_or(""),
                        tvtest::GetInteger(*cursor, cursor->CurrentRecord(), "Amount"));
    }
    return rows;
  }

  void MakeTable(int32_t rows) {
    tvtest::TTableSpec spec;
    spec.Fields = {{"Name", ftString, 20}, {"Amount", ftInteger}, {"Memo", ftBlob, 0, fstMemo}};
    spec.Secondary = {{"ByName", {"Name"}, true}};
    Db.CreateTable("T", spec);
    auto cursor = Db.OpenCursor("T", true);
    for (int32_t i = 1; i <= rows; ++i) {
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      cursor->InitRecord(record);
      tvtest::PutString(*cursor, record, "Name", "N" + std::to_string(i));
      // Names all differ, as the unique ByName needs, but Amount takes just the ten values 0 to 9,
      // six records each in a table of 60; the duplicates test counts on that.
      tvtest::PutInteger(*cursor, record, "Amount", i % 10);
      if (i % 4 == 0) {
        const std::string memo(700, char('a' + i % 26));
        cursor->OpenBlob(3, record, true, false, false, BlobModeReadWrite);
        cursor->PutBlob(3, record, false,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(memo.data()), memo.size()),
                        0);
      }
      cursor->AppendRecord(record);
    }
  }
};

TEST_F(MaintenanceCrashTest, AlterTableKilledLeavesTheOldOrTheNewTable) {
  MakeTable(60);
  const auto rows = Rows();
  CrashRounds(
      [](TDataDirectory& database) {
        TDataCursor cursor(database);
        cursor.SetTableName("T");
        cursor.Exclusive = true;
        cursor.Open();
        TTableCreateRequest request;
        TTableDefinition& d = request.Definition;
        for (int32_t i = 1; i <= cursor.Table()->GetFieldCount(); ++i)
          d.Fields.push_back(*cursor.Table()->GetFieldDesc(i));
        d.Fields[0].Size = 30;  // a full rebuild
        d.SecondaryCount = 1;
        d.Indexes[0] = cursor.Table()->GetIndexDesc(0);
        d.Indexes[1] = cursor.Table()->GetIndexDesc(1);
        d.Indexes[FullTextIndexSlot] = cursor.Table()->GetIndexDesc(FullTextIndexSlot);
        // The request has to be filled from cursor.Table() while the cursor is open, so the close
        // comes after the last descriptor is copied.
        cursor.Close();
        cursor.AlterTable(request, true);
      },
      [&] {
        EXPECT_EQ(Rows(), rows);
        EXPECT_TRUE(Verifies());
        auto cursor = Db.OpenCursor("T", true);
        const uint16_t size = cursor->FieldDefByName("Name").Size;
        // Both sizes are right: 20 when the kill came before the new table took over, 30 when it
        // came after.
        EXPECT_TRUE(size == 20 || size == 30) << size;
      });
}

TEST_F(MaintenanceCrashTest, UpgradeKilledLeavesATableTheNextUpgradeCompletes) {
  tvtest::TOldTable t;
  t.Version = 3;
  t.Fields = {{1, "Name", ftString, 0, 20}, {2, "Amount", ftInteger}, {3, "Memo", ftBlob, fstMemo}};
  t.Indexes = {{"", {}}, {"ByName", {1}, true}};
  for (int32_t i = 1; i <= 40; ++i) {
    std::vector<uint8_t> amount(4);
    PutLE<int32_t>(amount, 0, i);
    // Every fifth record has a memo of 900 bytes. A block of 512 holds 494 after its 18-byte
    // header, so the value needs a chain of two blocks, 494 and 406 bytes, and the upgrade has a
    // link to follow.
    t.Records.push_back({0,
                         0,
                         i,
                         {tvtest::Bytes("N" + std::to_string(i)), amount,
                          i % 5 == 0 ? std::optional(tvtest::Bytes(std::string(900, 'm'))) : std::nullopt}});
  }
  t.NextRecordID = 40;
  tvtest::WriteOldTable(Db.Path(), "T", t);
  CrashRounds(
      [](TDataDirectory& database) {
        TDataCursor cursor(database);
        cursor.SetTableName("T");
        cursor.Exclusive = true;
        cursor.UpgradeTable();
      },
      [&] {
        TDataCursor cursor(Db.Database());
        cursor.SetTableName("T");
        cursor.Exclusive = true;
        // Runs without a seam on whatever the killed upgrade left, which can be a table already
        // finished; a second upgrade must accept that too.
        cursor.UpgradeTable();
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), 40u);
        EXPECT_EQ(rows[39], std::make_pair(std::string("N40"), std::optional<int32_t>(40)));
        EXPECT_TRUE(Verifies());
      });
}

TEST_F(MaintenanceCrashTest, DuplicatesRemovedAfterAUniqueIndexBuildGoAllOrNone) {
  MakeTable(60);
  const size_t before = Rows().size();
  CrashRounds(
      [](TDataDirectory& database) {
        TDataCursor cursor(database);
        cursor.SetTableName("T");
        cursor.Exclusive = true;
        cursor.Open();
        TIndexDescriptor unique;
        unique.SetName("UAmount");
        unique.SetFlag(index_desc_offset::Unique, 1);
        unique.SetFieldNumber(0, 2);
        cursor.AddSecondaryIndex(unique, true);
        cursor.Close();
      },
      [&] {
        EXPECT_TRUE(Verifies());
        auto cursor = Db.OpenCursor("T", true);
        EXPECT_EQ(tvtest::CheckTable(*cursor), "");
        const bool added = cursor->IndexExists("UAmount");
        // With the index in place one record is left for each Amount from 0 to 9, so 10; without
        // it all 60 must still be there. A number in between means the removal was cut in half.
        EXPECT_EQ(tvtest::LiveRecords(*cursor).size(), added ? 10u : before);
      });
}

}  // namespace
