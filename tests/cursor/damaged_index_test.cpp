// Index files damaged where one tree meets another or the data file: a root that two indexes
// share, a branch that leads into another index's pages, a leaf link outside the records. A walk
// raises 8965 and verification answers false; nothing is read outside a buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/table.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

constexpr int Records = 300;
constexpr uint32_t PageSize = 1024;
// Keys of the RecordID primary index and of "ByName" (unique on a 25-character string).
constexpr size_t PrimaryKeySize = 5;
constexpr size_t NameKeySize = 26;

// T(Name string 25), the RecordID primary index and "ByName"; small pages, so that both trees
// have branch roots over several leaves.
class DamagedIndexTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    tvtest::TTableSpec spec;
    spec.Fields = {{"Name", ftString, 25}};
    spec.Secondary = {{"ByName", {"Name"}, true}};
    spec.IndexPageSize = PageSize;
    Db.CreateTable("T", spec);
    auto cursor = Db.OpenCursor("T");
    std::vector<uint8_t> record(cursor->RecordSize(), 0);
    for (int i = 0; i < Records; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "N%05d", (i * 7919) % Records);
      tvtest::PutString(*cursor, record, "Name", name);
      tvtest::RawAppend(*cursor, record);
    }
  }

  uint32_t ReadU32(uint64_t offset) {
    std::ifstream file(Db.Path() + "/T.idx", std::ios::binary);
    uint8_t bytes[4] = {};
    file.seekg(std::streamoff(offset));
    file.read(reinterpret_cast<char*>(bytes), 4);
    return GetLE<uint32_t>(std::span<const uint8_t>(bytes, 4), 0);
  }
  void WriteU32(uint64_t offset, uint32_t value) {
    std::fstream file(Db.Path() + "/T.idx", std::ios::binary | std::ios::in | std::ios::out);
    uint8_t bytes[4] = {};
    PutLE<uint32_t>(std::span<uint8_t>(bytes, 4), 0, value);
    file.seekp(std::streamoff(offset));
    file.write(reinterpret_cast<const char*>(bytes), 4);
  }
  static uint64_t RootOffset(int slot) { return index_header_offset::Root + 4 * size_t(slot); }
  // The stored link of entry `entry` of a page: branch entries are key, child, count; the leaves
  // of these indexes store key and link uncompressed.
  static uint64_t LinkOffset(uint32_t page, int entry, size_t keySize, bool branch) {
    return FirstIndexPageOffset + uint64_t(page - 1) * PageSize + page_layout::HeaderSize +
           uint64_t(entry - 1) * (keySize + (branch ? 8 : 4)) + keySize;
  }

  // Walks the index by name from the first record to the last.
  static void Walk(TDataCursor& cursor, const std::string& index) {
    cursor.SetIndexName(index);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
    }
  }
  static bool Verifies(TDataCursor& cursor, uint8_t slot) {
    cursor.SelectIndex(slot);
    return cursor.Tree().VerifyIndexPage(cursor.Table()->GetRootPage(slot), nullptr, Records);
  }
};

}  // namespace

TEST_F(DamagedIndexTest, TheUndamagedTableWalksAndVerifies) {
  auto cursor = Db.OpenCursor("T");
  EXPECT_EQ(ErrorOf([&] { Walk(*cursor, "ByName"); }), 0);
  EXPECT_EQ(ErrorOf([&] { Walk(*cursor, ""); }), 0);
  EXPECT_TRUE(Verifies(*cursor, 0));
  EXPECT_TRUE(Verifies(*cursor, 1));
}

TEST_F(DamagedIndexTest, ARootSharedWithThePrimaryIndexIsDamageOfTheSecondary) {
  // The open walks the primary index: its root is cached with 5-byte keys when the secondary
  // index, whose keys are 26 bytes, reaches it.
  WriteU32(RootOffset(1), ReadU32(RootOffset(0)));
  auto cursor = Db.OpenCursor("T");
  EXPECT_TRUE(Verifies(*cursor, 0));
  EXPECT_FALSE(Verifies(*cursor, 1));
  EXPECT_EQ(ErrorOf([&] { Walk(*cursor, "ByName"); }), DEZIVA_INDEXCORRUPT);
  EXPECT_EQ(ErrorOf([&] { Walk(*cursor, ""); }), 0);
}

TEST_F(DamagedIndexTest, ABranchLeadingIntoAnotherIndexIsDamage) {
  const uint32_t primaryRoot = ReadU32(RootOffset(0));
  const uint32_t nameRoot = ReadU32(RootOffset(1));
  // Entry 1 of the primary root leads to the leaf the open reads (cached for the primary index),
  // entry 2 to one it does not (read fresh for "ByName" and not decodable with its keys).
  for (const int primaryEntry : {1, 2}) {
    SCOPED_TRACE(primaryEntry);
    const uint32_t leaf = ReadU32(LinkOffset(primaryRoot, primaryEntry, PrimaryKeySize, true));
    const uint64_t link = LinkOffset(nameRoot, 1, NameKeySize, true);
    const uint32_t saved = ReadU32(link);
    WriteU32(link, leaf);
    {
      auto cursor = Db.OpenCursor("T");
      if (primaryEntry == 1) {
        EXPECT_FALSE(Verifies(*cursor, 1));
      }
      EXPECT_EQ(ErrorOf([&] { Walk(*cursor, "ByName"); }), DEZIVA_INDEXCORRUPT);
    }
    WriteU32(link, saved);
  }
}

TEST_F(DamagedIndexTest, ALeafLinkOutsideTheRecordsIsDamage) {
  const uint32_t root = ReadU32(RootOffset(0));
  const uint32_t firstLeaf = ReadU32(LinkOffset(root, 1, PrimaryKeySize, true));
  const uint64_t link = LinkOffset(firstLeaf, 5, PrimaryKeySize, false);
  const uint32_t saved = ReadU32(link);
  for (const uint32_t damaged : {0u, uint32_t(Records + 1000)}) {
    SCOPED_TRACE(damaged);
    WriteU32(link, damaged);
    {
      auto cursor = Db.OpenCursor("T");
      EXPECT_FALSE(Verifies(*cursor, 0));
      // Reading the records along the index.
      EXPECT_EQ(ErrorOf([&] { Walk(*cursor, ""); }), DEZIVA_INDEXCORRUPT);
      // Stepping through a filter, which looks each record up in its bitmap.
      cursor->SetToBegin();
      cursor->FilterBitmap.SetSize(cursor->GetPhysicalRecordCount());
      cursor->FilterBitmap.SetAll();
      cursor->FilterActive = true;
      EXPECT_EQ(ErrorOf([&] {
                  for (int i = 0; i < Records; ++i) cursor->MoveBy(1);
                }),
                DEZIVA_INDEXCORRUPT);
      cursor->FilterActive = false;
      // Physical order, whose view the primary index's leaves give.
      EXPECT_EQ(ErrorOf([&] { cursor->SetIndexNumber(PhysicalOrderIndex); }), DEZIVA_INDEXCORRUPT);
    }
    WriteU32(link, saved);
  }
}
