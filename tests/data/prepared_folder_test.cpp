// The folders the data-layer tests start from are made once and copied: a copy must hold what
// making the folder in place gives, or every test built on it would test another database.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/storage/data_file.h"
#include "tests/data/data_module_fixture.h"

namespace tvtest {
namespace {

class PreparedFolderTest : public TDataModuleTest {
 protected:
  // Names the files that differ, rather than printing their bytes. A table's header holds the
  // wall-clock time of its last update, which two makings never share.
  static void ExpectSameFiles(const std::string& left, const std::string& right) {
    auto a = TableFiles(left), b = TableFiles(right);
    for (auto* files : {&a, &b})
      for (auto& [name, bytes] : *files)
        if ((name.ends_with(".dat") || name.ends_with(".dbk")) &&
            bytes.size() >= deziva::data_header_offset::Description)
          std::fill_n(bytes.begin() + deziva::data_header_offset::LastUpdate, 8, 0);
    for (const auto& [name, bytes] : a) {
      auto other = b.find(name);
      EXPECT_TRUE(other != b.end() && other->second == bytes) << name << " differs or is missing";
    }
    EXPECT_EQ(a.size(), b.size());
  }
};

TEST_F(PreparedFolderTest, ACopiedSampleDatabaseHoldsTheFilesMadeInPlaceAndClocksKeepTheirOwn) {
  MakeSampleDatabase();
  TTempDir inPlace;
  MakeSampleDatabaseIn(inPlace.Path());
  ExpectSameFiles(Dir.Path(), inPlace.Path());

  // Another clock gets a folder of its own, made with that clock's dates (by this run or an earlier
  // run of the same build), and it is made only once.
  Clock.SetToday(2027, 3, 1);
  TTempDir otherDay, otherDayInPlace;
  const std::string key = ClockKey();
  CopyPreparedFolder(
      "sample", key, [&](const std::string& folder) { MakeSampleDatabaseIn(folder); }, otherDay.Path());
  MakeSampleDatabaseIn(otherDayInPlace.Path());
  ExpectSameFiles(otherDay.Path(), otherDayInPlace.Path());
  bool made = false;
  TTempDir again;
  CopyPreparedFolder(
      "sample", key, [&](const std::string&) { made = true; }, again.Path());
  EXPECT_FALSE(made);
  ExpectSameFiles(otherDay.Path(), again.Path());
}

}  // namespace
}  // namespace tvtest
