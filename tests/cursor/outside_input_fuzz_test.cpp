// Damaged table streams, import files and backup files, made by mutating good ones with fixed seeds:
// each must end in an engine error (or a false result), never a crash, a hang or another exception,
// and a restore never writes outside its database folder. Run under the sanitizers too; set
// TV_FUZZ_REPEAT=n for n times the rounds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/table_import_export.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "tests/support/all_types_table.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
namespace fs = std::filesystem;

namespace {

// Rounds of a loop: the given count, times TV_FUZZ_REPEAT for a longer run.
int Rounds(int count) {
  const char* repeat = std::getenv("TV_FUZZ_REPEAT");
  return repeat != nullptr && std::atoi(repeat) > 1 ? count * std::atoi(repeat) : count;
}

std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// One to four edits: flipped bits, bytes set to edge values, cuts, inserted and repeated stretches.
std::vector<uint8_t> Mutate(const std::vector<uint8_t>& good, std::mt19937& random) {
  std::vector<uint8_t> bytes = good;
  const int edits = 1 + int(random() % 4);
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const size_t at = random() % bytes.size();
    switch (random() % 6) {
      case 0:
        bytes[at] ^= uint8_t(1u << (random() % 8));
        break;
      case 1: {
        static const uint8_t edges[] = {0, 1, 0x7f, 0x80, 0xfe, 0xff, '\r', '\n', '"', ','};
        bytes[at] = edges[random() % std::size(edges)];
        break;
      }
      case 2:
        bytes.resize(at);
        break;
      case 3:
        bytes.insert(bytes.begin() + ptrdiff_t(at), size_t(1 + random() % 8), uint8_t(random()));
        break;
      case 4: {
        const size_t n = std::min<size_t>(bytes.size() - at, 1 + random() % 64);
        std::vector<uint8_t> piece(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n));
        bytes.insert(bytes.begin() + ptrdiff_t(random() % bytes.size()), piece.begin(), piece.end());
        break;
      }
      default:
        // A length or count field made huge.
        for (size_t k = at; k < std::min(bytes.size(), at + 4); ++k) bytes[k] = 0xff;
    }
  }
  return bytes;
}

class OutsideInputFuzzTest : public tvtest::TCursorTest {
 protected:
  // T: a small table of every type with BLOBs.
  void SetUp() override {
    Db.CreateTable("T", tvtest::AllTypesSpec());
    auto cursor = Db.OpenCursor("T");
    tvtest::FillAllTypes(*cursor, 4);
  }
  template <typename F>
  static void ExpectOnlyEngineErrors(F action, const std::string& what) {
    try {
      action();
    } catch (const EDEZIVAEngineError&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << ": " << e.what();
    }
  }
};

TEST_F(OutsideInputFuzzTest, DamagedStreams) {
  auto source = Db.OpenCursor("T");
  const std::vector<uint8_t> good = source->SaveToStream();
  Db.CreateTable("Target", tvtest::AllTypesSpec());
  auto target = Db.OpenCursor("Target", true);
  std::mt19937 random(20261215);
  for (int round = 0; round < Rounds(2000); ++round) {
    const std::vector<uint8_t> bytes = Mutate(good, random);
    ExpectOnlyEngineErrors([&] { target->LoadFromStream(bytes); }, "stream round " + std::to_string(round));
    if (round % 200 == 199) target->EmptyTable();
  }
}

TEST_F(OutsideInputFuzzTest, DamagedImportFiles) {
  auto source = Db.OpenCursor("T");
  TDelimitedTextOptions options;
  options.FileName = Db.Path() + "/good.txt";
  options.Headers = true;
  options.TimeFormat = "hh:mm:ss.zzz";
  for (int32_t i = 1; i <= source->FieldCount(); ++i)
    options.Fields.emplace_back(source->FieldDefByNumber(i));
  source->ExportTable(options);
  const std::vector<uint8_t> good = tvtest::ReadFileBytes(options.FileName);
  Db.CreateTable("Target", tvtest::AllTypesSpec());
  auto target = Db.OpenCursor("Target", true);
  std::mt19937 random(4711);
  options.FileName = Db.Path() + "/damaged.txt";
  for (int round = 0; round < Rounds(500); ++round) {
    tvtest::WriteFileBytes(options.FileName, Mutate(good, random));
    // Half the rounds without the header: the list given, more values than fields possible.
    options.Headers = round % 2 == 0;
    options.Fields.clear();
    if (!options.Headers) {
      for (int32_t i = 1; i <= target->FieldCount(); ++i)
        options.Fields.emplace_back(target->FieldDefByNumber(i));
    }
    ExpectOnlyEngineErrors([&] { target->ImportTable(options); }, "import round " + std::to_string(round));
    EXPECT_LE(options.Fields.size(), ImportMaxHeaderFields);
    if (round % 50 == 49) target->EmptyTable();
  }
}

TEST_F(OutsideInputFuzzTest, DamagedBackupFiles) {
  tvtest::TTempDir backups;
  // The restored database sits alone in a folder of its own, so anything written beside it shows.
  tvtest::TTempDir restoreParent;
  tvtest::TTempDir restoreFolder(restoreParent.Path());
  std::vector<std::vector<uint8_t>> goods;
  for (const int32_t level : {0, 6}) {
    const std::string name = backups.Path() + "/good" + std::to_string(level) + ".bak";
    ASSERT_TRUE(Db.Database().Backup(name, "fuzz", false, false, {"T"}, level));
    goods.push_back(tvtest::ReadFileBytes(name));
    fs::remove(name);
  }
  TDataDirectory& target = Db.Session().OpenDirectory("RESTORE", restoreFolder.Path(), false, false, false);
  const std::set<std::string> allowed = {"T.dat", "T.idx", "T.blb", "deziva.lck"};
  const std::string damaged = backups.Path() + "/damaged.bak";
  std::mt19937 random(99);
  for (int round = 0; round < Rounds(150); ++round) {
    tvtest::WriteFileBytes(damaged, Mutate(goods[size_t(round) % goods.size()], random));
    std::string description;
    std::vector<std::string> tables;
    double dateTime = 0;
    try {
      target.GetBackupInfo(damaged, description, tables, dateTime);
      target.Restore(damaged, {"T"}, false, false);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "round " << round << " raised " << e.what();
    }
    for (const std::string& name : FolderNames(restoreFolder.Path()))
      EXPECT_TRUE(allowed.count(name) > 0) << "round " << round << " wrote " << name;
    EXPECT_EQ(FolderNames(backups.Path()), std::set<std::string>{"damaged.bak"}) << "round " << round;
  }
  EXPECT_EQ(FolderNames(restoreParent.Path()),
            std::set<std::string>{fs::path(restoreFolder.Path()).filename().string()});
}

}  // namespace
