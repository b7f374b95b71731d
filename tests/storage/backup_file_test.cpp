/*
 * Runs Backup, GetBackupInfo and Restore against real files in temporary folders and judges them
 * by file bytes, log lines and return values. The fixture builds three tables, closes them and
 * starts collecting log lines, so each test begins with files on disk and an empty log. Tests that
 * expect a refusal or failure snapshot a folder with FolderBytes beforehand and require the same
 * bytes afterwards. Cursors have to be released and CloseUnusedTables called before a restore,
 * because a table that is still open makes Restore refuse.
 */
#include "engine/storage/backup_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/compression.h"
#include "engine/storage/digest.h"
#include "engine/storage/directory.h"
#include "engine/storage/field_types.h"
#include "tests/support/all_types_table.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/fault_files.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
namespace fs = std::filesystem;

namespace {

// Every file of a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& folder) {
  // Keyed by bare file name, so comparing two of these maps with == catches a changed, missing or
  // additional file in one step. Subfolders are skipped.
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = tvtest::ReadFileBytes(entry.path().string());
  return files;
}

// There is no BLOB field here, so a table of this kind has a .dat and a .idx file but no .blb,
// which the expected entry list of the level-zero test relies on.
tvtest::TTableSpec PlainSpec() {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Name", ftString, 20}, {"Amount", ftInteger}};
  spec.Primary = {"", {"Name"}, true};
  return spec;
}

// Names run from prefix + "0" to prefix + (count - 1), with Amount equal to the number. Callers
// adding to a filled table pass a new prefix, so the names differ from those already there.
void AddPlainRows(TDataCursor& cursor, int32_t count, const std::string& prefix) {
  std::vector<uint8_t> record(cursor.RecordSize());
  for (int32_t i = 0; i < count; ++i) {
    // The one buffer serves every row, so it is initialised again before each is filled.
    cursor.InitRecord(record);
    tvtest::PutString(cursor, record, "Name", prefix + std::to_string(i));
    tvtest::PutInteger(cursor, record, "Amount", i);
    cursor.AppendRecord(record);
  }
}

// A database with A (every type, BLOBs), B and C (plain), and the backup's log lines.
class BackupFileTest : public tvtest::TCursorTest {
 protected:
  // The inner block ends the cursors' lives before CloseUnusedTables runs; a table with a live
  // cursor is still in use. The log handler is set last, so lines logged during setup don't reach
  // Log and the first line a test sees comes from its own calls.
  BackupFileTest() {
    Db.CreateTable("A", tvtest::AllTypesSpec());
    Db.CreateTable("B", PlainSpec());
    Db.CreateTable("C", PlainSpec());
    {
      auto a = Db.OpenCursor("A");
      tvtest::FillAllTypes(*a, 9);
      auto b = Db.OpenCursor("B");
      AddPlainRows(*b, 30, "b");
      auto c = Db.OpenCursor("C");
      AddPlainRows(*c, 5, "c");
    }
    Db.Database().CloseUnusedTables();
    Db.Database().SetLogHandler([this](const std::string& line) { Log.push_back(line); });
  }
  std::string Backups() const { return Other.Path(); }
  // Calling rfind with position 0 can match at the very start only, which makes it a prefix test
  // without scanning the rest of the line.
  bool LogHas(const std::string& prefix) const {
    for (const std::string& line : Log)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }
  size_t LogCount(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& line : Log) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Returns the first matching line, or an empty string when nothing failed. After several
  // attempts that line may belong to an earlier one, so tests clear Log in between when they need
  // the newest.
  std::string ErrorLine() const {
    for (const std::string& line : Log)
      if (line.rfind("Error during", 0) == 0) return line;
    return {};
  }

  tvtest::TTempDir Other;  // backups live outside the database folder
  // Grows with each logged line until a test clears it.
  std::vector<std::string> Log;
};

// Parses the backup by hand, without the engine's reader, so a change of the stored layout fails
// here even if Backup and Restore still agree with each other.
TEST_F(BackupFileTest, ALevelZeroBackupHoldsEachFileAfterItsSize) {
  const std::string backup = Backups() + "/db.bak";
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(Db.Database().Backup(backup, "nightly", false, false, {"A", "B"}, 0)) << ErrorLine();
  const std::vector<uint8_t> bytes = tvtest::ReadFileBytes(backup);
  const TMD5Digest digest = MD5String("HGODMU_VJN");
  // The digest is spelled out as well as computed, so a change in MD5String can't alter both sides
  // of the comparison unnoticed.
  const std::vector<uint8_t> expectedDigest = {0x6a, 0xe8, 0x98, 0x72, 0xdf, 0x44, 0x2e, 0x7a,
                                               0xea, 0x3b, 0x69, 0x4e, 0x6c, 0x61, 0x0e, 0xf1};
  ASSERT_GT(bytes.size(), 60u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16), expectedDigest);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), bytes.begin()));
  // Eight bytes, lowest first: 0x68 + 0xA6 * 256 = 104 + 42496 = 42600, the number CraftedBackup
  // writes in the same place.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 24),
            (std::vector<uint8_t>{0x68, 0xA6, 0, 0, 0, 0, 0, 0}));
  // Parsing starts after the 16 digest bytes, the 8 bytes just checked and 8 more that are stepped
  // over. From here on, text and little both move this offset, so the order of their calls is the
  // order of the format.
  size_t at = 32;
  // A string is one length byte followed by its characters. "nightly" takes 1 + 7 bytes and moves
  // the offset from 32 to 40.
  const auto text = [&] {
    const size_t length = bytes[at];
    std::string s(bytes.begin() + ptrdiff_t(at + 1), bytes.begin() + ptrdiff_t(at + 1 + length));
    at += 1 + length;
    return s;
  };
  // Reads a number stored lowest byte first, so 02 00 00 00 gives 2.
  const auto little = [&](size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t(bytes[at + i]) << (8 * i);
    at += width;
    return value;
  };
  EXPECT_EQ(text(), "nightly");
  EXPECT_EQ(little(4), 2u);
  EXPECT_EQ(text(), "A");
  EXPECT_EQ(text(), "B");
  // Five file entries, each stream the file's bytes.
  std::vector<std::string> entries;
  for (const std::string table : {"A", "B"}) {
    const std::string dataName = text();
    // This number sits between the data file's name and its size. Any value but zero means that a
    // third name, size and stream follow the index.
    const uint64_t blobFields = little(4);
    std::vector<std::string> names = {dataName};
    std::vector<uint64_t> sizes = {little(8)};
    // Taken after the size has been read, since that read moves the offset to the first byte of
    // the stream.
    size_t streamAt = at;
    std::vector<size_t> starts = {streamAt};
    at += sizes[0];
    names.push_back(text());
    sizes.push_back(little(8));
    starts.push_back(at);
    at += sizes[1];
    if (blobFields != 0) {
      names.push_back(text());
      sizes.push_back(little(8));
      starts.push_back(at);
      at += sizes[2];
    }
    for (size_t k = 0; k < names.size(); ++k) {
      entries.push_back(names[k]);
      // The tables haven't changed since the backup, so the live files still serve as the expected
      // content.
      const std::vector<uint8_t> file = tvtest::ReadFileBytes(Db.Path() + "/" + names[k]);
      ASSERT_EQ(file.size(), sizes[k]) << names[k];
      EXPECT_TRUE(std::equal(file.begin(), file.end(), bytes.begin() + ptrdiff_t(starts[k]))) << names[k];
    }
  }
  // The last stream has to end exactly at the end of the file, so nothing may follow it.
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(entries, (std::vector<std::string>{"A.dat", "A.idx", "A.blb", "B.dat", "B.idx"}));

  std::string description;
  std::vector<std::string> tables;
  double dateTime = 0;
  ASSERT_TRUE(Db.Database().GetBackupInfo(backup, description, tables, dateTime));
  EXPECT_EQ(description, "nightly");
  EXPECT_EQ(tables, (std::vector<std::string>{"A", "B"}));
  const auto after = std::chrono::system_clock::now();
  // Counts days with 1970-01-01 as day 25569 and the time of day as a fraction. Adding tm_gmtoff
  // makes it local time: noon on 1970-01-02 gives 25569 + 129600 / 86400 = 25570.5.
  const auto toDays = [](std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&s, &local);
    return 25569.0 + double(s + local.tm_gmtoff) / 86400.0;
  };
  // One second of slack on both sides absorbs the loss of fractions of a second in to_time_t and
  // the rounding of the day fraction.
  EXPECT_GE(dateTime, toDays(before) - 1.0 / 86400);
  EXPECT_LE(dateTime, toDays(after) + 1.0 / 86400);

  EXPECT_EQ(Log.front().rfind("Backup of database ", 0), 0u);
  EXPECT_TRUE(LogHas("Backup file " + backup + " created"));
  EXPECT_TRUE(LogHas("Backing up table A (data) "));
  EXPECT_TRUE(LogHas("Backing up table A (index) "));
  EXPECT_TRUE(LogHas("Backing up table A (BLOBs) "));
  EXPECT_FALSE(LogHas("Backing up table B (BLOBs) "));
  EXPECT_TRUE(LogHas("Backup of table B completed"));
  EXPECT_NE(Log.back().find(" completed at "), std::string::npos);
}

TEST_F(BackupFileTest, InfoOfForeignOrMissingFilesIsFalse) {
  std::vector<uint8_t> foreign(200);
  // A fixed pattern keeps the test repeatable. It starts with 5 where a backup has 0x6A, and 200
  // bytes are more than the 32 before the description, so the file isn't merely too short.
  for (size_t i = 0; i < foreign.size(); ++i) foreign[i] = uint8_t(i * 77 + 5);
  tvtest::WriteFileBytes(Backups() + "/foreign.bak", foreign);
  std::string description;
  std::vector<std::string> tables;
  double dateTime = 0;
  EXPECT_FALSE(Db.Database().GetBackupInfo(Backups() + "/foreign.bak", description, tables, dateTime));
  EXPECT_FALSE(Db.Database().GetBackupInfo(Backups() + "/missing.bak", description, tables, dateTime));
  EXPECT_FALSE(Db.Database().Restore(Backups() + "/foreign.bak", {"B"}, false, false));
  EXPECT_NE(ErrorLine().find("is not valid"), std::string::npos) << ErrorLine();
}

TEST_F(BackupFileTest, RestoreOfOneTableTouchesOnlyItsFiles) {
  const std::string backup = Backups() + "/db.bak";
  ASSERT_TRUE(Db.Database().Backup(backup, "", false, false, {"A", "B", "C"}, 5)) << ErrorLine();
  const auto saved = FolderBytes(Db.Path());
  {
    // All three tables change after the backup, so the later comparisons can tell a restored file
    // from one left alone.
    auto a = Db.OpenCursor("A");
    tvtest::FillAllTypes(*a, 0);
    auto b = Db.OpenCursor("B");
    AddPlainRows(*b, 7, "later");
    auto c = Db.OpenCursor("C");
    AddPlainRows(*c, 7, "later");
  }
  Db.Database().CloseUnusedTables();
  const auto changed = FolderBytes(Db.Path());
  // Rewriting C.dat with identical bytes would pass the byte comparison; the modification time
  // reveals it.
  const auto mtime = fs::last_write_time(Db.Path() + "/C.dat");
  Log.clear();
  // The request says "b" while the table is "B": names are matched without regard to case, and the
  // log uses the stored spelling.
  ASSERT_TRUE(Db.Database().Restore(backup, {"b"}, false, false)) << ErrorLine();
  const auto now = FolderBytes(Db.Path());
  EXPECT_EQ(now.at("B.dat"), saved.at("B.dat"));
  EXPECT_EQ(now.at("B.idx"), saved.at("B.idx"));
  EXPECT_EQ(now.at("C.dat"), changed.at("C.dat"));
  EXPECT_EQ(now.at("A.dat"), changed.at("A.dat"));
  EXPECT_EQ(fs::last_write_time(Db.Path() + "/C.dat"), mtime);
  EXPECT_EQ(now.size(), changed.size());  // no temporary or old file left
  EXPECT_TRUE(LogHas("Starting restore of table B"));
  EXPECT_TRUE(LogHas("Restoring table B (indexes) "));
  EXPECT_TRUE(LogHas("Restore of table B completed"));
  for (const std::string& line : Log) {
    EXPECT_EQ(line.find("table A"), std::string::npos) << line;
    EXPECT_EQ(line.find("table C"), std::string::npos) << line;
  }
  auto b = Db.OpenCursor("B");
  // The 30 rows of the fixture are back and the 7 "later" rows are gone.
  EXPECT_EQ(b->GetTableRecordCount(), 30);
}

TEST_F(BackupFileTest, ACompressedBackupRestoresIntoAnotherFolderByteForByte) {
  const std::string backup = Backups() + "/db.bak";
  ASSERT_TRUE(Db.Database().Backup(backup, "copy", false, false, {"A", "B"}, 5)) << ErrorLine();
  // The backup of both tables is smaller than A's BLOB file alone, which can't be so unless level
  // 5 really shrinks the streams.
  EXPECT_LT(tvtest::ReadFileBytes(backup).size(), tvtest::ReadFileBytes(Db.Path() + "/A.blb").size());
  tvtest::TTempDir copy;
  // The second folder starts empty, so this restore has to create the files instead of replacing
  // existing ones.
  TDataDirectory& target = Db.Session().OpenDirectory("COPY", copy.Path(), false, false, false);
  ASSERT_TRUE(target.Restore(backup, {"A", "B"}, false, false));
  for (const std::string name : {"A.dat", "A.idx", "A.blb", "B.dat", "B.idx"})
    EXPECT_EQ(tvtest::ReadFileBytes(copy.Path() + "/" + name), tvtest::ReadFileBytes(Db.Path() + "/" + name))
        << name;
  auto original = Db.OpenCursor("A");
  // Opening the copy as a table shows that it is usable through the engine, beyond having equal
  // bytes.
  auto restored = Db.OpenCursor("A", false, &target);
  EXPECT_EQ(tvtest::DumpTable(*restored), tvtest::DumpTable(*original));
}

TEST_F(BackupFileTest, FailuresEndInOneErrorLineAndLeaveNoBackup) {
  EXPECT_FALSE(Db.Database().Backup(Backups() + "/missing/db.bak", "", false, false, {"B"}, 0));
  EXPECT_EQ(LogCount("Error during backup of database "), 1u);
  // The missing parent folder isn't created on the way to the failure.
  EXPECT_FALSE(fs::exists(Backups() + "/missing"));

  Log.clear();
  // B could be backed up and "Nope" doesn't exist. The folder must stay empty, so neither a
  // partial backup nor a temporary file may remain.
  EXPECT_FALSE(Db.Database().Backup(Backups() + "/db.bak", "", false, false, {"B", "Nope"}, 0));
  EXPECT_EQ(LogCount("Error during backup of database "), 1u);
  EXPECT_TRUE(FolderBytes(Backups()).empty());

  // An older backup of that name survives a failed one and is replaced by a complete one.
  ASSERT_TRUE(Db.Database().Backup(Backups() + "/db.bak", "first", false, false, {"C"}, 0)) << ErrorLine();
  const std::vector<uint8_t> first = tvtest::ReadFileBytes(Backups() + "/db.bak");
  EXPECT_FALSE(Db.Database().Backup(Backups() + "/db.bak", "", false, false, {"Nope"}, 0));
  EXPECT_EQ(tvtest::ReadFileBytes(Backups() + "/db.bak"), first);
  ASSERT_TRUE(Db.Database().Backup(Backups() + "/db.bak", "second", false, false, {"B"}, 0)) << ErrorLine();
  EXPECT_NE(tvtest::ReadFileBytes(Backups() + "/db.bak"), first);
  // The one file is db.bak itself; the replaced backup and the temporary file are both gone.
  EXPECT_EQ(FolderBytes(Backups()).size(), 1u);
}

TEST_F(BackupFileTest, ATruncatedBackupRestoresNothing) {
  const std::string backup = Backups() + "/db.bak";
  for (const int32_t level : {0, 5}) {
    ASSERT_TRUE(Db.Database().Backup(backup, "", false, false, {"B", "C"}, level)) << ErrorLine();
    std::vector<uint8_t> bytes = tvtest::ReadFileBytes(backup);
    {
      auto b = Db.OpenCursor("B");
      // The added rows make the live files differ from the backup, so even a partly applied
      // restore would show. The level in the prefix keeps the names of the second round ("after5")
      // apart from those of the first ("after0").
      AddPlainRows(*b, 3, "after" + std::to_string(level));
    }
    Db.Database().CloseUnusedTables();
    const auto before = FolderBytes(Db.Path());
    // These are bytes removed from the end. Cutting 10 damages the tail of the last entry, so B
    // must stay untouched although its own entry comes earlier. The last value leaves 40 bytes,
    // which at level 0 ends inside the table list: 32 + 1 + 4 + 2 for "B" is 39, and "C" needs two
    // more.
    for (const size_t cut : {size_t(10), bytes.size() / 2, bytes.size() - 40}) {
      tvtest::WriteFileBytes(backup, std::vector<uint8_t>(bytes.begin(), bytes.end() - ptrdiff_t(cut)));
      Log.clear();
      EXPECT_FALSE(Db.Database().Restore(backup, {"B", "C"}, false, false)) << level << " " << cut;
      EXPECT_TRUE(LogHas("Error during restore of database ")) << level << " " << cut;
      EXPECT_EQ(FolderBytes(Db.Path()), before) << level << " " << cut;
    }
    fs::remove(backup);
  }
}

TEST_F(BackupFileTest, ARequestTheBackupCannotAnswerRestoresNothing) {
  const std::string backup = Backups() + "/db.bak";
  ASSERT_TRUE(Db.Database().Backup(backup, "", false, false, {"B"}, 5)) << ErrorLine();
  {
    auto b = Db.OpenCursor("B");
    AddPlainRows(*b, 3, "after");
  }
  Db.Database().CloseUnusedTables();
  const auto before = FolderBytes(Db.Path());
  // B is in the backup and could be restored, but one unknown name refuses the whole request.
  EXPECT_FALSE(Db.Database().Restore(backup, {"B", "Nope"}, false, false));
  EXPECT_NE(ErrorLine().find("'Nope' does not exist"), std::string::npos) << ErrorLine();
  EXPECT_EQ(FolderBytes(Db.Path()), before);
  Log.clear();
  // An empty table list is an error; it doesn't stand for all tables.
  EXPECT_FALSE(Db.Database().Restore(backup, {}, false, false));
  EXPECT_EQ(LogCount("Error during restore of database "), 1u);
  EXPECT_EQ(FolderBytes(Db.Path()), before);
}

TEST_F(BackupFileTest, ADamagedEntryOfAnyLevelLeavesTheOldTableWhole) {
  const std::string backup = Backups() + "/db.bak";
  const std::vector<uint8_t> live = tvtest::ReadFileBytes(Db.Path() + "/B.dat");
  for (const int32_t level : {0, 5}) {
    ASSERT_TRUE(Db.Database().Backup(backup, "", false, false, {"B", "C"}, level)) << ErrorLine();
    std::vector<uint8_t> bytes = tvtest::ReadFileBytes(backup);
    // Level 0 stores the file's bytes as they are, so the head of B.dat can be found in the
    // backup. Sizes and names stay correct there, leaving the content as the one thing to object
    // to. Compressed streams can't be searched that way, so a byte in the middle is inverted
    // instead.
    if (level == 0) {
      // The data file's head as stored, damaged where its signature is.
      const auto at = std::search(bytes.begin(), bytes.end(), live.begin(), live.begin() + 64);
      ASSERT_NE(at, bytes.end());
      std::fill_n(at, 16, uint8_t(0x5A));
    } else {
      bytes[bytes.size() / 2] ^= 0xFF;
    }
    tvtest::WriteFileBytes(backup, bytes);
    const auto before = FolderBytes(Db.Path());
    Log.clear();
    EXPECT_FALSE(Db.Database().Restore(backup, {"B", "C"}, false, false)) << level;
    EXPECT_TRUE(LogHas("Error during restore of database ")) << level;
    EXPECT_EQ(FolderBytes(Db.Path()), before) << level;
    auto b = Db.OpenCursor("B");
    EXPECT_EQ(b->GetTableRecordCount(), 30) << level;
    // The cursor has to go before CloseUnusedTables, or B would still be open and the next level's
    // restore would be refused for that reason instead of the damage.
    b.reset();
    Db.Database().CloseUnusedTables();
    fs::remove(backup);
  }
}

TEST_F(BackupFileTest, LinksPlantedAtTemporaryNamesAreNeverWrittenThrough) {
  const std::string backup = Backups() + "/db.bak";
  tvtest::TTempDir outside;
  const std::string victim = outside.File("victim");
  tvtest::WriteFileText(victim, "keep");
  // The link occupies the name Backup uses for its temporary file. Opening that name for writing
  // without removing the link first would overwrite the victim, whose text is compared at the end.
  fs::create_symlink(victim, backup + BackupTempSuffix);
  ASSERT_TRUE(Db.Database().Backup(backup, "", false, false, {"B"}, 0)) << ErrorLine();
  for (const char* name : {"B.dat", "B.idx"})
    fs::create_symlink(victim, Db.Path() + "/" + name + RestoreTempSuffix);
  ASSERT_TRUE(Db.Database().Restore(backup, {"B"}, false, false)) << ErrorLine();
  EXPECT_EQ(tvtest::ReadFileText(victim), "keep");
  // symlink_status examines the link itself instead of its target, so a leftover link is noticed
  // whatever it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Db.Path() + "/B.dat" + RestoreTempSuffix)));
  auto b = Db.OpenCursor("B");
  EXPECT_EQ(b->GetTableRecordCount(), 30);
}

TEST_F(BackupFileTest, RestoringATableOpenInThisDatabaseIsRefused) {
  const std::string backup = Backups() + "/db.bak";
  ASSERT_TRUE(Db.Database().Backup(backup, "", false, false, {"B"}, 0)) << ErrorLine();
  // This cursor stays alive to the end of the test, which keeps B open during the restore.
  auto b = Db.OpenCursor("B");
  const auto before = FolderBytes(Db.Path());
  EXPECT_FALSE(Db.Database().Restore(backup, {"B"}, false, false));
  EXPECT_NE(ErrorLine().find("Access denied"), std::string::npos) << ErrorLine();
  EXPECT_EQ(FolderBytes(Db.Path()), before);
}

TEST_F(BackupFileTest, RestoringATableAnotherSessionHoldsOpenIsRefused) {
  const std::string backup = Backups() + "/db.bak";
  ASSERT_TRUE(Db.Database().Backup(backup, "", false, false, {"B"}, 0)) << ErrorLine();
  auto session = Db.NewSession();
  // The reader belongs to a second session, so the refusal can't come from the restoring session's
  // own open tables. Being declared after the session, it is also destroyed before it.
  auto reader = Db.OpenCursor("B", false, &Db.OpenDatabase(*session));
  const auto before = FolderBytes(Db.Path());
  EXPECT_FALSE(Db.Database().Restore(backup, {"B"}, false, false));
  EXPECT_NE(ErrorLine().find("Access denied to table or backup file"), std::string::npos) << ErrorLine();
  EXPECT_EQ(FolderBytes(Db.Path()), before);
  // The reader still works on the old file after the refused restore.
  EXPECT_EQ(reader->GetTableRecordCount(), 30);
}

// Writes a level-0 backup by hand with the given names for one entry of table T.
std::vector<uint8_t> CraftedBackup(const std::string& dataName, const std::string& indexName,
                                   const std::vector<uint8_t>& data, const std::vector<uint8_t>& index) {
  std::vector<uint8_t> out;
  const TMD5Digest digest = MD5String("HGODMU_VJN");
  out.insert(out.end(), digest.begin(), digest.end());
  const auto little = [&](uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(uint8_t(value >> (8 * i)));
  };
  // The length is a single byte, so names passed in must not exceed 255 characters.
  const auto text = [&](const std::string& s) {
    out.push_back(uint8_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  };
  // From here the calls follow the order that the level-zero test parses: two 8-byte numbers, the
  // description, the table count and names, then the entry.
  little(42600, 8);
  little(0, 8);
  text("");
  little(1, 4);
  text("T");
  text(dataName);
  // Zero here announces that no BLOB stream follows the index, so the entry ends after two files.
  little(0, 4);
  little(data.size(), 8);
  out.insert(out.end(), data.begin(), data.end());
  text(indexName);
  little(index.size(), 8);
  out.insert(out.end(), index.begin(), index.end());
  return out;
}

TEST_F(BackupFileTest, AnEntryNamingAPathOutsideTheFolderIsRefused) {
  // Real contents of table B go into the crafted entry, so the names are what is wrong with it,
  // not the data.
  const std::vector<uint8_t> data = tvtest::ReadFileBytes(Db.Path() + "/B.dat");
  const std::vector<uint8_t> index = tvtest::ReadFileBytes(Db.Path() + "/B.idx");
  struct TCase {
    const char* Name;
    std::string DataName, IndexName;
    std::vector<std::string> Requested;
  };
  // The fourth case stays inside the folder, but its index name would replace the index of the
  // existing table B. In the last one the backslashes are ordinary file name characters on POSIX
  // systems, and the name is refused all the same.
  const TCase cases[] = {
      {"data name with a parent folder", "../evil.dat", "evil.idx", {"evil"}},
      {"data name with an absolute path", Backups() + "/evil.dat", "evil.idx", {"evil"}},
      {"index name with a parent folder", "evil.dat", "../evil.idx", {"evil"}},
      {"index name of another table", "evil.dat", "B.idx", {"evil"}},
      {"backslashes", "..\\evil.dat", "evil.idx", {"evil"}},
  };
  const std::string outside = fs::path(Db.Path()).parent_path().string() + "/evil.dat";
  // The file must not exist beforehand, or the later check that the restore didn't create it would
  // mean nothing.
  ASSERT_FALSE(fs::exists(outside));
  const auto before = FolderBytes(Db.Path());
  const auto backups = FolderBytes(Backups());
  for (const TCase& c : cases) {
    tvtest::WriteFileBytes(Backups() + "/crafted.bak", CraftedBackup(c.DataName, c.IndexName, data, index));
    Log.clear();
    EXPECT_FALSE(Db.Database().Restore(Backups() + "/crafted.bak", c.Requested, false, false)) << c.Name;
    // The wording matters: "is not valid" rejects the backup itself, unlike the "does not exist"
    // given for a table that the backup lacks.
    EXPECT_NE(ErrorLine().find("is not valid"), std::string::npos) << c.Name << ": " << ErrorLine();
    EXPECT_EQ(FolderBytes(Db.Path()), before) << c.Name;
    EXPECT_FALSE(fs::exists(outside)) << c.Name;
    EXPECT_FALSE(fs::exists(Backups() + "/evil.dat")) << c.Name;
  }
  fs::remove(Backups() + "/crafted.bak");
  EXPECT_EQ(FolderBytes(Backups()), backups);
}

// A full disk or failing device at each write, sync, create and rename of a backup and of a
// restore.
TEST_F(BackupFileTest, EachFailedStepFailsTheBackupAndEachFailedStepOfARestoreKeepsTheOldFiles) {
  const std::string backup = Backups() + "/db.bak";
  std::vector<uint8_t> good;
  for (const tvtest::TFileCall kind : {tvtest::TFileCall::Write, tvtest::TFileCall::Sync,
                                       tvtest::TFileCall::Create, tvtest::TFileCall::Rename}) {
    for (int64_t n = 1;; ++n) {
      Log.clear();
      bool written = false;
      {
        tvtest::TFaultFiles faults;
        faults.FailCall(kind, n, false, kind == tvtest::TFileCall::Write ? ENOSPC : EIO);
        written = Db.Database().Backup(backup, "", false, false, {"A", "B"}, 5);
        // No fault was hit, so n is past the last call of this kind and the backup has to succeed.
        // It is kept for the restore half and deleted, so the next kind starts with an empty
        // folder.
        if (faults.Failed() == 0) {
          ASSERT_TRUE(written) << ErrorLine();
          good = tvtest::ReadFileBytes(backup);
          fs::remove(backup);
          break;
        }
      }
      EXPECT_FALSE(written) << tvtest::FileCallName(kind) << " " << n;
      EXPECT_EQ(LogCount("Error during backup of database "), 1u) << tvtest::FileCallName(kind) << " " << n;
      // After a failed backup the folder has to be empty, so every file this loop finds is a
      // leftover and is reported by name.
      for (const auto& [name, bytes] : FolderBytes(Backups()))
        ADD_FAILURE() << tvtest::FileCallName(kind) << " " << n << " left " << name << " " << ErrorLine();
    }
  }
  tvtest::WriteFileBytes(backup, good);
  {
    auto b = Db.OpenCursor("B");
    // With these rows the live B differs from the backed-up B, which lets the checks below tell
    // old files from restored ones.
    AddPlainRows(*b, 3, "new");
  }
  Db.Database().CloseUnusedTables();
  const auto before = FolderBytes(Db.Path());
  for (const tvtest::TFileCall kind : {tvtest::TFileCall::Write, tvtest::TFileCall::Rename,
                                       tvtest::TFileCall::Create, tvtest::TFileCall::Sync}) {
    for (int64_t n = 1;; ++n) {
      bool restored = false;
      {
        tvtest::TFaultFiles faults;
        faults.FailCall(kind, n);
        restored = Db.Database().Restore(backup, {"A", "B"}, false, false);
        if (faults.Failed() == 0) {
          ASSERT_TRUE(restored) << ErrorLine();
          break;
        }
      }
      EXPECT_FALSE(restored) << tvtest::FileCallName(kind) << " " << n;
      // Each table is whole: either its old files or its restored ones, never a mix, never leftovers.
      const auto now = FolderBytes(Db.Path());
      // An equal file count rules out leftover temporary files as well as a table file lost
      // halfway through a replacement.
      EXPECT_EQ(now.size(), before.size()) << tvtest::FileCallName(kind) << " " << n;
      // The data file decides which state B is in, and the index has to agree. A restored B.dat
      // beside an old B.idx gives false against true and fails.
      const bool bOld = now.at("B.dat") == before.at("B.dat");
      EXPECT_EQ(now.at("B.idx") == before.at("B.idx"), bOld) << tvtest::FileCallName(kind) << " " << n;
      // Back to the state before for the next round.
      for (const auto& [name, bytes] : before) tvtest::WriteFileBytes(Db.Path() + "/" + name, bytes);
    }
  }
}

}  // namespace
