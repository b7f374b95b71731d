/*
 * Checks zip creation, listing and extraction by round trip, with hostile archives and with
 * injected file errors. Valid archives come from CreateArchive itself, malformed ones from a
 * helper that can write entries CreateArchive would refuse. A refusal is mostly asserted twice: an
 * EZipError must be thrown, and the folder must then hold no partial archive or extracted file.
 */
#include "platform/zip/zip_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/crafted_zip.h"
#include "tests/support/fault_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using tvtest::ReadFileText;
using tvtest::TTempDir;
using tvtest::WriteFileText;
using tvzip::EZipError;

// The allowed extensions, passed to listing and extraction. The crafted entries "run.sh" and
// "README" fall outside them and must be refused, while calls that leave the argument out set no
// such list.
const std::vector<std::string> TableExtensions = {".dat", ".idx", ".blb", ".tvxdb"};

using tvtest::TCraftedEntry;
using TKind = tvtest::TCraftedKind;

// Sorted because directory_iterator promises no order, so callers can compare against a fixed
// sequence.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ZipArchive, CreatedArchiveListsFlatNamesAndExtractsTheSameBytes) {
  TTempDir dir;
  fs::create_directory(dir.File("db"));
  // At 200,003 bytes with a tail unlike the rest, a lost or misplaced last piece would show in the
  // byte comparison below.
  WriteFileText(dir.File("db/property.dat"), std::string(200000, 'p') + "end");
  WriteFileText(dir.File("db/property.idx"), "index");
  WriteFileText(dir.File("db/Rent.tvxdb"), "[Database]\n");
  WriteFileText(dir.File("db/empty.blb"), "");
  std::vector<double> progress;
  tvzip::CreateArchive(dir.File("a.zip"),
                       {{dir.File("db/property.dat"), "property.dat"},
                        {dir.File("db/property.idx"), "property.idx"},
                        {dir.File("db/Rent.tvxdb"), "backup.tvxdb"},
                        {dir.File("db/empty.blb"), "empty.blb"}},
                       [&](double percent) { progress.push_back(percent); });
  // An ASSERT, since front() and back() on an empty vector are undefined. As the values are
  // sorted, checking the first and the last bounds all of them between 0 and 100.
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GE(progress.front(), 0.0);
  EXPECT_LE(progress.back(), 100.0);

  std::vector<std::string> names;
  for (const tvzip::TZipEntry& entry : tvzip::ListArchive(dir.File("a.zip"), TableExtensions))
    names.push_back(entry.Name);
  // Entries are listed in the order the sources were given, not alphabetically, and under the
  // entry name rather than the name on disk: Rent.tvxdb is stored as backup.tvxdb.
  EXPECT_THAT(names, testing::ElementsAre("property.dat", "property.idx", "backup.tvxdb", "empty.blb"));

  fs::create_directory(dir.File("out"));
  tvzip::ExtractArchive(dir.File("a.zip"), dir.File("out"), TableExtensions);
  EXPECT_THAT(Listing(dir.File("out")),
              testing::ElementsAre("backup.tvxdb", "empty.blb", "property.dat", "property.idx"));
  EXPECT_EQ(ReadFileText(dir.File("out/property.dat")), ReadFileText(dir.File("db/property.dat")));
  EXPECT_EQ(ReadFileText(dir.File("out/backup.tvxdb")), "[Database]\n");
  EXPECT_EQ(ReadFileText(dir.File("out/empty.blb")), "");
}

TEST(ZipArchive, CreateRefusesBadNamesAndMissingFilesLeavingNoArchive) {
  TTempDir dir;
  WriteFileText(dir.File("x.dat"), "x");
  // A name with a folder, two names that differ only in letter case, and a source that does not
  // exist. The offending file is the last of each list, which is why back() labels the failure.
  const std::vector<std::vector<tvzip::TZipSourceFile>> cases = {
      {{dir.File("x.dat"), "sub/x.dat"}},
      {{dir.File("x.dat"), "x.dat"}, {dir.File("x.dat"), "X.DAT"}},
      {{dir.File("missing.dat"), "missing.dat"}},
  };
  for (const auto& files : cases) {
    EXPECT_THROW(tvzip::CreateArchive(dir.File("a.zip"), files), EZipError) << files.back().EntryName;
    EXPECT_FALSE(fs::exists(dir.File("a.zip"))) << files.back().EntryName;
  }
  // An existing file is never written over.
  WriteFileText(dir.File("old.zip"), "old");
  EXPECT_THROW(tvzip::CreateArchive(dir.File("old.zip"), {{dir.File("x.dat"), "x.dat"}}), EZipError);
  EXPECT_EQ(ReadFileText(dir.File("old.zip")), "old");
}

// Finds the bytes to damage by their text, so it fits only archives holding an entry with this
// content. It is a named function so that the loop below can recognise its case by comparing
// pointers.
void DamageCrc(const std::string& path) {
  tvtest::DamageStoredContent(path, "HELLOHELLO");
}

TEST(ZipArchive, CraftedArchivesAreRefusedBeforeAnythingIsWritten) {
  // Damage is applied to the finished archive and may be null; Error is a fragment that the
  // exception's message must contain.
  struct TCase {
    std::string Label;
    std::vector<TCraftedEntry> Entries;
    void (*Damage)(const std::string&);
    std::string Error;
  };
  // Each case starts with this valid entry. An extractor that checked entries one at a time would
  // already have written property.dat on reaching the bad one, so the empty folder shows that the
  // whole archive is checked first.
  const TCraftedEntry good{"property.dat", "HELLOHELLO"};
  const std::vector<TCase> cases = {
      {"parent", {good, {"../evil.dat", "x"}}, nullptr, "Entry \"../evil.dat\" of archive"},
      {"absolute", {good, {"/tmp/evil.dat", "x"}}, nullptr, "its name is absolute"},
      {"drive", {good, {"C:evil.dat", "x"}}, nullptr, "its name is absolute"},
      {"sub-folder", {good, {"a/b.dat", "x"}}, nullptr, "\"a/b.dat\" of archive"},
      {"backslash", {good, {"a\\b.dat", "x"}}, nullptr, "its name holds a folder"},
      {"dots", {good, {"..dat", "x"}}, nullptr, "its name holds \"..\""},
      {"control", {good, {"a\tb.dat", "x"}}, nullptr, "control character"},
      {"empty name", {good, {"", "x"}}, nullptr, "its name is empty"},
      {"link", {good, {"tenant.dat", "/etc/passwd", TKind::Link}}, nullptr, "is a symbolic link"},
      {"folder", {good, {"sub.dat", "", TKind::Folder}}, nullptr, "it is a folder"},
      {"folder entry", {good, {"sub/", "", TKind::Folder}}, nullptr, "\"sub/\""},
      {"case twins",
       {good, {"Property.dat", "x"}},
       nullptr,
       "differs from entry \"property.dat\" only in letter case"},
      {"script", {good, {"run.sh", "x"}}, nullptr, "\"run.sh\" of archive"},
      {"no extension", {good, {"README", "x"}}, nullptr, "not a file of a database"},
      {"truncated", {good}, tvtest::TruncateToHalf, "is damaged or not a zip archive"},
      {"wrong CRC", {good}, DamageCrc, "\"property.dat\" of archive"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Label);
    TTempDir dir;
    tvtest::WriteCraftedZip(dir.File("crafted.zip"), test.Entries);
    if (test.Damage) test.Damage(dir.File("crafted.zip"));
    fs::create_directory(dir.File("out"));
    try {
      tvzip::ExtractArchive(dir.File("crafted.zip"), dir.File("out"), TableExtensions);
      ADD_FAILURE() << "extracted";
    } catch (const EZipError& error) {
      EXPECT_THAT(error.what(), HasSubstr(test.Error));
    }
    EXPECT_TRUE(Listing(dir.File("out")).empty());
    // Looks one level up as well: "../evil.dat" would land beside "out", not in it.
    EXPECT_THAT(Listing(dir.Path()), testing::ElementsAre("crafted.zip", "out"));
    // A wrong CRC shows only when the data is read.
    if (test.Damage != DamageCrc) {
      // Listing must refuse the same archives, so a caller that only shows the contents never gets
      // a bad name.
      EXPECT_THROW(tvzip::ListArchive(dir.File("crafted.zip"), TableExtensions), EZipError);
    }
  }
}

TEST(ZipArchive, NotAZipAndMissingArchiveAreClearErrors) {
  TTempDir dir;
  WriteFileText(dir.File("text.zip"), "this is no archive at all");
  EXPECT_THAT([&] { tvzip::ListArchive(dir.File("text.zip")); },
              testing::ThrowsMessage<EZipError>(HasSubstr("is damaged or not a zip archive")));
  EXPECT_THAT([&] { tvzip::ListArchive(dir.File("none.zip")); },
              testing::ThrowsMessage<EZipError>(HasSubstr("cannot be read")));
}

TEST(ZipArchive, WriteFailuresLeaveNeitherArchiveNorExtractedFiles) {
  TTempDir dir;
  WriteFileText(dir.File("a.dat"), std::string(100000, 'a'));
  WriteFileText(dir.File("b.dat"), std::string(100000, 'b'));
  // Made before any fault is set, so the extraction rounds start from a sound archive.
  tvzip::CreateArchive(dir.File("good.zip"), {{dir.File("a.dat"), "a.dat"}, {dir.File("b.dat"), "b.dat"}});
  // Call numbers count from 1 per kind of call. With Sync and Create, the second call of the
  // extraction belongs to b.dat, so a.dat is already written by then and must be removed too.
  struct TCase {
    tvtest::TFileCall Kind;
    int CreateCall;   // the failing call of the archive's writing
    int ExtractCall;  // and of the extraction (the second file's)
  };
  for (const TCase& test : {TCase{tvtest::TFileCall::Write, 2, 3}, TCase{tvtest::TFileCall::Sync, 1, 2},
                            TCase{tvtest::TFileCall::Create, 1, 2}}) {
    SCOPED_TRACE(tvtest::FileCallName(test.Kind));
    {
      // The braces end the life of the fault object before the folder is inspected and cleaned up.
      tvtest::TFaultFiles faults;
      faults.FailCall(test.Kind, test.CreateCall, false, ENOSPC);
      EXPECT_THROW(tvzip::CreateArchive(dir.File("new.zip"),
                                        {{dir.File("a.dat"), "a.dat"}, {dir.File("b.dat"), "b.dat"}}),
                   EZipError);
    }
    EXPECT_FALSE(fs::exists(dir.File("new.zip")));
    fs::create_directory(dir.File("out"));
    {
      tvtest::TFaultFiles faults;
      faults.FailCall(test.Kind, test.ExtractCall, false, ENOSPC);
      EXPECT_THROW(tvzip::ExtractArchive(dir.File("good.zip"), dir.File("out")), EZipError);
    }
    EXPECT_TRUE(Listing(dir.File("out")).empty());
    // fs::remove deletes a folder only when it is empty; the next round creates it afresh.
    fs::remove(dir.File("out"));
  }
}

}  // namespace
