/*
 * Checks how a database string is told apart as a local marker path or a remote server with port
 * and database, and how a marker's settings are read and written. The string tests run a table of
 * cases and temporary home folders through the parsing, lookup and documents-folder functions. The
 * marker tests share a fixture that is built anew for each test, so a marker has to be written
 * before a read can return more than its default. They compare the whole file text as well as the
 * values read back.
 */
#include "data/database_string.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "data/database_marker.h"
#include "data/exceptions.h"
#include "tests/support/data/fake_clock.h"
#include "tests/support/data/temp_home.h"
#include "tests/support/data/temp_settings_folder.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tvdata;
namespace fs = std::filesystem;

// Local false together with an empty Remote means neither kind: "srv" is no path and, lacking a
// database part, no server either.
struct TStringCase {
  std::string Text;
  bool Local;
  std::optional<TRemoteDatabase> Remote;  // nullopt: ParseRemoteDatabase refuses it
};

TEST(DatabaseStringTest, LocalOrRemoteAndTheServerParts) {
  tvtest::TTempDir dir;
  const std::string missingMarker = dir.File("gone/Rent.tvxdb");
  // A port that is missing, not a number or above 65535 falls back to 12005 instead of refusing
  // the string, so "srv:99999/rent" still names srv. A colon after the slash belongs to the
  // database name, as in "ra:b". An empty host or database, or a space or backslash in the host,
  // makes the string invalid.
  const TStringCase cases[] = {
      {"srv:7000/rent", false, TRemoteDatabase{"srv", "rent", 7000}},
      {"srv/rent", false, TRemoteDatabase{"srv", "rent", 12005}},
      {"srv:x/rent", false, TRemoteDatabase{"srv", "rent", 12005}},
      {"srv:99999/rent", false, TRemoteDatabase{"srv", "rent", 12005}},
      {"srv/ra:b", false, TRemoteDatabase{"srv", "ra:b", 12005}},
      {"srv", false, std::nullopt},
      // A missing marker is a local path, never a server named after its first folder.
      {missingMarker, true, std::nullopt},
      {"/data/rent", true, std::nullopt},
      {"~/x.tvxdb", true, std::nullopt},
      {"./x.tvxdb", true, std::nullopt},
      {"C:\\Data\\Home.TVXDB", true, std::nullopt},
      {":7000/rent", false, std::nullopt},
      {"srv/", false, std::nullopt},
      {"a b/x", false, std::nullopt},
      {"a\\b/x", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const TStringCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(IsLocalDatabaseString(c.Text), c.Local);
    EXPECT_EQ(IsRemoteDatabase(c.Text), c.Remote.has_value());
    if (c.Remote) {
      const TRemoteDatabase parsed = ParseRemoteDatabase(c.Text);
      EXPECT_EQ(parsed.Host, c.Remote->Host);
      EXPECT_EQ(parsed.Database, c.Remote->Database);
      EXPECT_EQ(parsed.Port, c.Remote->Port);
    } else {
      // Caught by hand because the message is compared too, and it has to repeat the string
      // unchanged. ADD_FAILURE does not leave the test, so the remaining cases still run.
      try {
        ParseRemoteDatabase(c.Text);
        ADD_FAILURE() << "parsed as a server";
      } catch (const ENonLoggedException& error) {
        EXPECT_EQ(std::string(error.what()), "Invalid remote connection string: " + c.Text);
      }
    }
  }
}

TEST(DatabaseStringTest, AnExistingMarkerIsFoundAlsoThroughTheHomeFolder) {
  tvtest::TTempSettingsFolder settings;
  tvtest::TTempHome home(settings);
  fs::create_directories(home.Home() + "/db");
  const std::string marker = home.Home() + "/db/Rent.tvxdb";
  EXPECT_FALSE(MarkerFileExists(marker));
  { std::ofstream(marker) << "[Database Section]\n"; }
  // The writing stream was a temporary, so the file is already closed here.
  EXPECT_TRUE(MarkerFileExists(marker));
  EXPECT_TRUE(MarkerFileExists("~/db/Rent.tvxdb"));
  EXPECT_FALSE(IsRemoteDatabase(marker));
  // A folder is no marker, even with the marker's extension.
  fs::create_directories(home.Home() + "/odd.tvxdb");
  EXPECT_FALSE(MarkerFileExists(home.Home() + "/odd.tvxdb"));
  // The tilde is expanded and the trailing slash kept; a string with no folder part gives an empty
  // folder.
  EXPECT_EQ(DatabaseFolderOf("~/db/Rent.tvxdb"), home.Home() + "/db/");
  EXPECT_EQ(DatabaseFolderOf("srv"), "");
}

TEST(DatabaseStringTest, TheDocumentsFolderComesFromTheUserDirsOrIsTheHomesDocuments) {
  tvtest::TTempSettingsFolder settings;
  tvtest::TTempHome home(settings);
  EXPECT_EQ(DocumentsFolder(), home.Documents());
  EXPECT_EQ(DefaultDatabaseFile(DocumentsFolder()), home.Documents() + "/Tenvora/SampleData.tvxdb");
  // No documents folder configured: the tool answers the home folder, which is not taken.
  home.SetDocumentsEntry("$HOME");
  EXPECT_EQ(DocumentsFolder(), home.Documents());
  std::error_code error;
  // The "$HOME/Papers" entry is checked just where the tool is found in one of these folders;
  // elsewhere that step is left out. Passing an error_code keeps a failed lookup from throwing.
  bool toolInstalled = false;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    toolInstalled = toolInstalled || fs::exists(std::string(dir) + "/xdg-user-dir", error);
  if (toolInstalled) {
    home.SetDocumentsEntry("$HOME/Papers");
    EXPECT_EQ(DocumentsFolder(), home.Home() + "/Papers");
  }
}

class DatabaseMarkerTest : public ::testing::Test {
 protected:
  // Must stay declared before Marker: members are initialised in declaration order, and Marker's
  // initialiser calls Dir.File.
  tvtest::TTempDir Dir;
  std::string Marker = Dir.File("Rent.tvxdb");
  tvtest::TFakeClock Clock;
};

TEST_F(DatabaseMarkerTest, AMissingMarkerOrKeyReadsItsDefaultAndReadingWritesNothing) {
  EXPECT_EQ(ReadDatabaseVersion(Marker), 0);
  EXPECT_EQ(ReadDatabaseVersionIfAny(Marker), std::nullopt);
  EXPECT_FALSE(ReadDatabaseEncryption(Marker));
  EXPECT_EQ(SalesTaxName(Marker), "Sales Tax");
  EXPECT_FALSE(SalesTaxUsed(Marker));
  EXPECT_EQ(SalesTaxDefault(Marker), 0);
  EXPECT_FALSE(fs::exists(Marker));

  // "4x" yields no version rather than 4, so a leading number is not enough. ReadDatabaseVersion
  // turns the nullopt into 0; a caller that must tell a missing version from 0 needs
  // ReadDatabaseVersionIfAny.
  const std::pair<std::string, std::optional<int>> versions[] = {
      {"DatabaseVersion=", std::nullopt}, {"DatabaseVersion=4x", std::nullopt}, {"DatabaseVersion=26", 26}};
  for (const auto& [line, version] : versions) {
    SCOPED_TRACE(line);
    tvtest::WriteFileText(Marker, "[Database Section]\n" + line + "\n[Sales Tax]\nSales Tax Name=\n");
    EXPECT_EQ(ReadDatabaseVersionIfAny(Marker), version);
    EXPECT_EQ(ReadDatabaseVersion(Marker), version.value_or(0));
    EXPECT_EQ(SalesTaxName(Marker), "Sales Tax");  // empty reads as the default
  }
  // The file still holds the text of the last pass, so answering with the default name did not
  // fill in the empty key.
  EXPECT_EQ(tvtest::ReadFileText(Marker),
            "[Database Section]\nDatabaseVersion=26\n[Sales Tax]\nSales Tax Name=\n");
}

TEST_F(DatabaseMarkerTest, TheWritersWriteTheirKeysAndTheReadersReturnThem) {
  Clock.SetToday(2025, 3, 9);
  WriteDatabaseMarker(Marker, 49, Clock);
  WriteDatabaseEncryption(Marker, true);
  SetSalesTaxUsed(Marker, true);
  SetSalesTaxName(Marker, "VAT");
  SetDefaultTaxRate(Marker, 17.5);
  // Several writers share one file, so each has to keep the sections and keys already there; the
  // fixed clock makes DateCreated predictable.
  EXPECT_EQ(tvtest::ReadFileText(Marker),
            "[Database Section]\nDateCreated=2025-03-09\nDatabaseVersion=49\nEncryption=1\n"
            "[Sales Tax]\nSales Tax Used=1\nSales Tax Name=VAT\nSales Tax Default=17.5\n");
  EXPECT_EQ(ReadDatabaseVersion(Marker), 49);
  EXPECT_TRUE(ReadDatabaseEncryption(Marker));
  EXPECT_TRUE(SalesTaxUsed(Marker));
  EXPECT_EQ(SalesTaxName(Marker), "VAT");
  EXPECT_EQ(SalesTaxDefault(Marker), 17.5);

  WriteDatabaseEncryption(Marker, false);
  SetSalesTaxUsed(Marker, false);
  // 0.125 and 17.5 are exact in binary, so the values read back can be compared without a
  // tolerance.
  SetDefaultTaxRate(Marker, 0.125);
  EXPECT_FALSE(ReadDatabaseEncryption(Marker));
  EXPECT_FALSE(SalesTaxUsed(Marker));
  EXPECT_EQ(SalesTaxDefault(Marker), 0.125);
}

}  // namespace
