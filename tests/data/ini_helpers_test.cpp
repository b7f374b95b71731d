/*
 * Runs the settings helpers against real files in a scratch settings folder that the fixture gives
 * to each of its tests. A test puts keys or raw text into test.ini, calls a helper, then checks
 * both the returned value and what is left on disk. FIni and the plain text functions work on the
 * same path, so a change made through one has to show through the other. Tests that need missing
 * rights or a missing home folder run their body through RunUnprivileged and judge it by an
 * integer, where 0 means passed.
 */
#include "data/ini_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "data/exceptions.h"
#include "data/settings_folders.h"
#include "platform/dataset/db_error.h"
#include "tests/support/data/temp_settings_folder.h"
#include "tests/support/data/unprivileged.h"

namespace {

using namespace tvdata;
using tvtest::ReadFileText;
using tvtest::WriteFileText;
namespace fs = std::filesystem;

class IniHelpersTest : public ::testing::Test {
 protected:
  // Declared first because FPath is built from its root and FIni from FPath; members are
  // initialised in declaration order.
  tvtest::TTempSettingsFolder FSettings;
  std::string FPath = FSettings.Root() + "/test.ini";
  TIniFile FIni{FPath};
};

TEST_F(IniHelpersTest, FoldersFollowTheConfigHomeAndAreMade) {
  EXPECT_EQ(AppDataFolder(), FSettings.AppFolder());
  EXPECT_TRUE(fs::is_directory(FSettings.AppFolder()));
  EXPECT_EQ(CompanyDataFolder(), FSettings.ConfigHome() + "/Quarrow/");
  EXPECT_EQ(AppIniFileName(), FSettings.AppFolder() + fs::path(ExeModulePath()).stem().string() + ".ini");
}

TEST_F(IniHelpersTest, WithoutAHomeFolderTheSettingsFolderIsAnErrorNotTheRoot) {
  const char* home = std::getenv("HOME");
  const std::string oldHome = home ? home : "";
  // The body reports by number: 0 for the expected outcome, 1 for a folder placed at the root, 2
  // for an error whose text does not mention the home folder.
  int result = tvtest::RunUnprivileged([] {
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "relative/home", 1);  // no usable home either
    try {
      std::string folder = AppDataFolder();
      // Only an account that has a real home gets here, and never a folder at the root.
      return folder.rfind("/Quarrow", 0) == 0 ? 1 : 0;
    } catch (const ENonLoggedException& e) {
      return std::string(e.what()).find("home folder") != std::string::npos ? 0 : 2;
    }
  });
  // The body ran here when not root.
  if (home)
    ::setenv("HOME", oldHome.c_str(), 1);
  else
    ::unsetenv("HOME");
  EXPECT_EQ(result, 0);
}

TEST_F(IniHelpersTest, ThePreviousVersionsFileIsCopiedOnceForAThreeName) {
  const std::string folder = FSettings.Root() + "/";
  WriteFileText(folder + "Tenvora2.ini", "[S]\nk=v\n");
  // The folder part and the missing extension of the program path do not matter:
  // "/opt/bin/Tenvora3" gives Tenvora3.ini in the given folder, filled from Tenvora2.ini.
  std::string name = SettingsFileName(folder, "/opt/bin/Tenvora3");
  EXPECT_EQ(name, folder + "Tenvora3.ini");
  TIniFile copied(name);
  EXPECT_EQ(copied.ReadString("S", "k", ""), "v");
  // Once there, the new file is kept as it is.
  copied.WriteString("S", "k", "changed");
  // A second copy would bring back "v", so reading "changed" afterwards proves that an existing
  // file is not overwritten.
  SettingsFileName(folder, "Tenvora3");
  EXPECT_EQ(copied.ReadString("S", "k", ""), "changed");
  // Other names never copy.
  EXPECT_EQ(SettingsFileName(folder, "tenvora"), folder + "tenvora.ini");
  // Asking for the name alone creates no file when there is nothing to copy.
  EXPECT_FALSE(fs::exists(folder + "tenvora.ini"));
}

// A key that is present but empty counts as unset, so both cases return "d" and leave k=d in the
// file. Only a stored text, "set", wins over the default.
TEST_F(IniHelpersTest, StringDefaultsAreWrittenBackForMissingAndEmptyKeys) {
  EXPECT_EQ(IniReadStringDef(FIni, "S", "k", "d"), "d");
  EXPECT_EQ(ReadFileText(FPath), "[S]\nk=d\n");
  WriteFileText(FPath, "[S]\nk=\n");
  EXPECT_EQ(IniReadStringDef(FIni, "S", "k", "d"), "d");
  EXPECT_EQ(ReadFileText(FPath), "[S]\nk=d\n");
  FIni.WriteString("S", "k", "set");
  EXPECT_EQ(IniReadStringDef(FIni, "S", "k", "d"), "set");
}

TEST_F(IniHelpersTest, BooleansAndIntegersConvertOrRaiseLeavingTheFile) {
  EXPECT_TRUE(IniReadBoolDef(FIni, "S", "b", true));
  EXPECT_EQ(FIni.ReadString("S", "b", ""), "-1");
  const struct {
    const char* Stored;
    bool Value;
  } booleans[] = {{"2", true}, {"-1", true}, {"0", false}, {"TRUE", true}, {"false", false}, {"tRuE", true}};
  for (const auto& c : booleans) {
    FIni.WriteString("S", "b", c.Stored);
    // The default passed is the opposite of the expected value, so falling back to it instead of
    // reading the stored text would fail the check.
    EXPECT_EQ(IniReadBoolDef(FIni, "S", "b", !c.Value), c.Value) << c.Stored;
  }
  IniWriteBool(FIni, "S", "w", false);
  EXPECT_EQ(FIni.ReadString("S", "w", ""), "0");

  EXPECT_EQ(IniReadIntegerDef(FIni, "S", "i", 42), 42);
  EXPECT_EQ(FIni.ReadString("S", "i", ""), "42");
  for (const char* bad : {"yes", "1.5", "12abc"}) {
    FIni.WriteString("S", "b", bad);
    FIni.WriteString("S", "i", bad);
    // Taken after the bad texts are stored, so the comparison below shows that a failed conversion
    // does not replace them with the default. "1.5" and "12abc" begin with digits but still raise:
    // the whole text must convert.
    const std::string before = ReadFileText(FPath);
    EXPECT_THROW(IniReadBoolDef(FIni, "S", "b", true), tvds::EConvertError) << bad;
    EXPECT_THROW(IniReadIntegerDef(FIni, "S", "i", 1), tvds::EConvertError) << bad;
    EXPECT_EQ(ReadFileText(FPath), before);
  }
}

TEST_F(IniHelpersTest, OrdinalPropertiesLoadOnlyChangedValues) {
  int64_t value = 5;
  int sets = 0;
  // The setter counts its calls, which tells a real change from a load that finds the same value.
  TOrdProperty property{"Width", [&] { return value; }, [&](int64_t v) { value = v, ++sets; }};
  IniLoadOrdProp(FIni, "Form", "", property);  // writes the current value as the default
  EXPECT_EQ(sets, 0);
  EXPECT_EQ(FIni.ReadString("Form", "Width", ""), "5");
  FIni.WriteString("Form", "W", "9");
  // An explicit key name replaces the property's own: "W" holds 9 while the value is 5, so the
  // setter runs once. With an empty name the key is "Width".
  IniLoadOrdProp(FIni, "Form", "W", property);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(sets, 1);
  value = 11;
  IniSaveOrdProp(FIni, "Form", "", property);
  EXPECT_EQ(FIni.ReadString("Form", "Width", ""), "11");
}

TEST_F(IniHelpersTest, MostRecentlyUsedLists) {
  using TList = std::vector<std::string>;
  auto store = [&](const TList& list) {
    // Clearing the section first keeps entries of a longer previous list from surviving into a
    // shorter one.
    FIni.EraseSection("MRU");
    for (size_t i = 0; i < list.size(); ++i) FIni.WriteString("MRU", std::to_string(i), list[i]);
    FIni.WriteInteger("MRU", "Count", static_cast<int64_t>(list.size()));
  };
  TList eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back("db" + std::to_string(i));
  TList tenNewest{"new"};
  // The full list already has eleven entries. With "new" in front, only db0 to db8 fit into the
  // maximum of ten, so db9 and db10 both drop out.
  tenNewest.insert(tenNewest.end(), eleven.begin(), eleven.begin() + 9);
  const struct {
    const char* Name;
    TList Before;
    std::string Item;
    int Max;
    TList After;
  } cases[] = {
      {"an entry differing in case moves first",
       {"a", "b", "c", "D", "e"},
       "d",
       10,
       {"d", "a", "b", "c", "e"}},
      {"a new item goes first", {"a", "b"}, "c", 10, {"c", "a", "b"}},
      {"the oldest beyond the maximum goes", eleven, "new", 10, tenNewest},
      {"the first item of an empty list", {}, "x", 10, {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    store(c.Before);
    EXPECT_EQ(SaveMruList(FIni, c.Item, "MRU", c.Max), c.After);
    EXPECT_EQ(LoadMruList(FIni, "MRU"), c.After);
    auto keys = FIni.ReadSection("MRU");
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), "Count");
  }
  // An empty entry is skipped without ending the list: key 1 is blank, yet key 2 is still read.
  WriteFileText(FPath, "[MRU]\nCount=3\n0=first\n1=\n2=third\n");
  EXPECT_EQ(LoadMruList(FIni, "MRU"), (TList{"first", "third"}));
  WriteFileText(FPath, "[MRU]\nCount=99999999999\n0=only\n");  // a damaged count ends at the keys
  EXPECT_EQ(LoadMruList(FIni, "MRU"), (TList{"only"}));
}

TEST_F(IniHelpersTest, DataTextsAreCrLfLinesReadBackTrimmed) {
  SaveDataText("Letter_Text2", "line one\nline two\r\nend");
  const std::string path = FSettings.AppFolder() + "Letter_Text2.dat";
  EXPECT_EQ(DataTextFileName("Letter_Text2"), path);
  // The bare line feed becomes CR LF, the existing CR LF is not doubled, and the last line gets an
  // ending too. Loading takes that final ending off again.
  EXPECT_EQ(ReadFileText(path), "line one\r\nline two\r\nend\r\n");
  EXPECT_EQ(LoadDataText("Letter_Text2", "default"), "line one\r\nline two\r\nend");
  WriteFileText(path, "  word  \r\n\r\n");
  EXPECT_EQ(LoadDataText("Letter_Text2", "default"), "word");
  EXPECT_EQ(LoadDataText("Missing", "default"), "default");
}

TEST_F(IniHelpersTest, UnreadableAndUnwritableDataTextsRaiseNothing) {
  const std::string folder = AppDataFolder();
  WriteFileText(folder + "Locked.dat", "secret");
  ASSERT_EQ(::chmod((folder + "Locked.dat").c_str(), 0), 0);
  ASSERT_EQ(::chmod(FSettings.Root().c_str(), 0755), 0);
  // The folder becomes read-only last because Locked.dat has to be created in it first. Write
  // permission comes back after the run so that its contents can be removed.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  int result = tvtest::RunUnprivileged([] {
    SaveDataText("Invoice_Text0", "text");  // the folder is read-only
    if (fs::exists(DataTextFileName("Invoice_Text0"))) return 1;
    // A file that exists but cannot be read gives an empty text, unlike a missing file, which
    // gives the default.
    return LoadDataText("Locked", "default").empty() ? 0 : 2;
  });
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(result, 0);
}

TEST(TempFolderTest, IsPrivateToTheProcess) {
  std::string folder = TempFolder();
  ASSERT_EQ(folder.back(), '/');
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Repeated calls in one process give the same folder, so a path built from it earlier stays
  // valid.
  EXPECT_EQ(TempFolder(), folder);
}

}  // namespace
