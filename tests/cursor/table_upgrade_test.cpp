// Upgrade of tables written in older layouts (hand-built by old_table_writer.h): the values come
// through, the result verifies, the old files stay under the upgrade names, damaged or encrypted
// old files are refused before anything is written, and a failing swap puts the originals back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/bcd_value.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/numeric.h"
#include "tests/cursor/old_table_writer.h"
#include "tests/cursor/table_check.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/fault_files.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::Bytes;
using tvtest::ErrorOf;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Int32Bytes(int32_t value) {
  std::vector<uint8_t> bytes(4);
  PutLE<int32_t>(bytes, 0, value);
  return bytes;
}

// A decimal as old engines stored it: the digits, then the number of places as the last digit.
std::vector<uint8_t> LegacyDecimal(int64_t digits, int places) {
  std::vector<uint8_t> bytes(8);
  PutLE<int64_t>(bytes, 0, digits * 10 + (digits < 0 ? -places : places));
  return bytes;
}

std::string LongMemo() {
  std::string memo(1200, '\0');
  for (size_t i = 0; i < memo.size(); ++i) memo[i] = char('A' + i % 23);
  return memo;
}

// Name string 10, Amount integer, No auto-increment, Price decimal (2 places), Memo; old field
// numbers 10..50; no primary index of its own and "ByName" unique. Record 3 is deleted.
tvtest::TOldTable OldTable(uint8_t version, bool withMemo = true) {
  tvtest::TOldTable t;
  t.Version = version;
  t.Fields = {{10, "Name", ftString, 0, 10},
              {20, "Amount", ftInteger},
              {30, "No", ftInteger, fstAutoInc},
              {40, "Price", ftBcd, 0, 0, 2}};
  if (withMemo) t.Fields.push_back({50, "Memo", ftBlob, fstMemo});
  t.Indexes = {{"", {}}, {"ByName", {10}, true}};
  const auto price = [&](int64_t cents) -> std::optional<std::vector<uint8_t>> {
    if (version <= 4) return LegacyDecimal(cents, 2);
    std::vector<uint8_t> bcd(BcdRecordSize);
    WriteBcdValue(bcd, cents * 100, 2);
    return bcd;
  };
  const std::optional<std::vector<uint8_t>> none;
  t.Records = {{0, 0, 1, {Bytes("Ann"), Int32Bytes(5), Int32Bytes(1), price(1250), Bytes(LongMemo())}},
               {0, 0, 2, {Bytes("Bob"), none, Int32Bytes(2), none, none}},
               {1, 0, 3, {Bytes("Gone"), Int32Bytes(9), Int32Bytes(3), none, none}},
               {0, 0, 4, {Bytes("Cy"), Int32Bytes(-7), Int32Bytes(4), price(-25), Bytes("short")}}};
  if (!withMemo)
    for (auto& record : t.Records) record.Values.resize(4);
  t.NextRecordID = 4;
  t.FreeHead = 3;
  return t;
}

struct TRow {
  std::string Name;
  std::optional<int32_t> Amount, No;
  std::optional<int64_t> Price;  // currency
  std::string Memo;
  bool operator==(const TRow&) const = default;
};

class TableUpgradeTest : public tvtest::TCursorTest {
 protected:
  std::vector<std::string> Lines;

  uint16_t Upgrade() {
    TDataCursor cursor(Db.Database());
    cursor.SetTableName("T");
    cursor.Exclusive = true;
    cursor.SetLogCallback([&](const std::string& line) { Lines.push_back(line); });
    return ErrorOf([&] { cursor.UpgradeTable(); });
  }

  bool Has(const std::string& line) const {
    return std::find(Lines.begin(), Lines.end(), line) != Lines.end();
  }

  std::set<std::string> FilesInFolder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Db.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  std::vector<std::vector<uint8_t>> TableFiles() const {
    std::vector<std::vector<uint8_t>> files;
    for (const char* extension : {".dat", ".idx", ".blb"})
      if (fs::exists(Db.Path() + "/T" + extension))
        files.push_back(tvtest::ReadFileBytes(Db.Path() + "/T" + extension));
    return files;
  }

  std::vector<TRow> Rows() {
    auto cursor = Db.OpenCursor("T", true);
    std::vector<TRow> rows;
    const bool memo = cursor->FieldExists("Memo");
    for (int32_t n : tvtest::LiveRecords(*cursor)) {
      cursor->ReadPhysicalRecord(n);
      std::vector<uint8_t> record = cursor->CurrentRecord();
      TRow row;
      row.Name = tvtest::GetString(*cursor, record, "Name").value_or("");
      row.Amount = tvtest::GetInteger(*cursor, record, "Amount");
      row.No = tvtest::GetInteger(*cursor, record, "No");
      const TFieldDesc& price = cursor->FieldDefByName("Price");
      if (record[price.RecordOffset] != 0) {
        int64_t value = 0;
        EXPECT_TRUE(ReadBcdValue(
            std::span<const uint8_t>(record).subspan(price.RecordOffset + 1, BcdRecordSize), value));
        row.Price = value;
      }
      if (memo) {
        const int32_t field = cursor->FieldDefByName("Memo").FieldNumber;
        row.Memo.resize(cursor->OpenBlob(field, record));
        cursor->GetBlob(field, record, false,
                        std::span<uint8_t>(reinterpret_cast<uint8_t*>(row.Memo.data()), row.Memo.size()), 0);
        cursor->FreeBlob(field, record);
      }
      rows.push_back(row);
    }
    EXPECT_EQ(tvtest::CheckTable(*cursor), "");
    EXPECT_EQ(tvtest::CheckIndexKeys(*cursor), "");
    return rows;
  }

  bool Verifies() { return tvtest::VerifiesClean(Db.Database(), "T"); }
};

const std::vector<TRow> ExpectedRows(bool memo = true) {
  return {{"Ann", 5, 1, 125000, memo ? LongMemo() : ""},
          {"Bob", std::nullopt, 2, std::nullopt, ""},
          {"Cy", -7, 4, -2500, memo ? "short" : ""}};
}

TEST_F(TableUpgradeTest, EachOldVersionComesThroughWithItsValues) {
  for (const uint8_t version : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE("version " + std::to_string(version));
    for (const char* extension : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup"})
      fs::remove(Db.Path() + "/T" + extension);
    Lines.clear();
    tvtest::WriteOldTable(Db.Path(), "T", OldTable(version));
    const auto old = TableFiles();
    ASSERT_EQ(Upgrade(), 0);
    EXPECT_EQ(Rows(), ExpectedRows());
    EXPECT_TRUE(Verifies());
    // The originals stay, byte for byte, under the upgrade names.
    EXPECT_EQ(tvtest::ReadFileBytes(Db.Path() + "/T.dup"), old[0]);
    EXPECT_EQ(tvtest::ReadFileBytes(Db.Path() + "/T.iup"), old[1]);
    EXPECT_EQ(tvtest::ReadFileBytes(Db.Path() + "/T.bup"), old[2]);
    EXPECT_TRUE(Has("4 records of T upgraded to latest table version 4.00"));
    EXPECT_TRUE(Has("BLOB header of T upgraded to latest table version 4.00"));
    EXPECT_EQ(Lines.front().rfind("Upgrade of table T to version 4.00 started at ", 0), 0u);
    EXPECT_EQ(Lines.back().rfind("Upgrade of table T to version 4.00 completed at ", 0), 0u);
    // New records continue after the old counters.
    auto cursor = Db.OpenCursor("T", true);
    std::vector<uint8_t> record(cursor->RecordSize(), 0);
    cursor->InitRecord(record);
    tvtest::PutString(*cursor, record, "Name", "Dan");
    cursor->AppendRecord(record);
    cursor->ReadCurrentRecord();
    EXPECT_EQ(TDataCursor::GetRecordID(cursor->CurrentRecord()), 5);
    EXPECT_EQ(tvtest::GetInteger(*cursor, cursor->CurrentRecord(), "No"), 5);
  }
}

TEST_F(TableUpgradeTest, CurrentTableIsLeftAlone) {
  Db.CreateTable("T", {{{"Name", ftString, 10}}});
  const auto before = TableFiles();
  EXPECT_EQ(Upgrade(), 0);
  EXPECT_EQ(Lines,
            std::vector<std::string>{"T is already at the highest table version of 4.00, upgrade aborted"});
  EXPECT_EQ(TableFiles(), before);
  EXPECT_FALSE(fs::exists(Db.Path() + "/T.dup"));
}

TEST_F(TableUpgradeTest, ReservedFieldNameIsRenamed) {
  tvtest::TOldTable t = OldTable(5, false);
  t.Fields[1].Name = "recordid";
  tvtest::WriteOldTable(Db.Path(), "T", t);
  ASSERT_EQ(Upgrade(), 0);
  EXPECT_TRUE(Has("Field name 'recordid' is a reserved field name and has been changed to '_recordid'"));
  auto cursor = Db.OpenCursor("T", true);
  EXPECT_TRUE(cursor->FieldExists("_recordid"));
}

TEST_F(TableUpgradeTest, TableWithoutBlobFieldsLogsNoBlobLines) {
  tvtest::WriteOldTable(Db.Path(), "T", OldTable(4, false));
  ASSERT_EQ(Upgrade(), 0);
  for (const std::string& line : Lines) EXPECT_EQ(line.find("BLOB"), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(Db.Path() + "/T.bup"));
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(TableUpgradeTest, OldTextsTakeTheEngineForms) {
  tvtest::TOldTable t = OldTable(4, false);
  t.LocaleID = 0x0407;  // decimal comma
  t.Fields.push_back({60, "Due", ftDate, 0, 0, 0, "", "", "DATE"});
  t.Fields.push_back({70, "Rate", ftFloat, 0, 0, 0, "1,5", "", ""});
  t.Fields.push_back({80, "Stamp", ftTimeStamp, 0, 0, 0, "", "", "now"});
  for (auto& record : t.Records) record.Values.resize(t.Fields.size());
  tvtest::WriteOldTable(Db.Path(), "T", t);
  ASSERT_EQ(Upgrade(), 0);
  auto cursor = Db.OpenCursor("T", true);
  EXPECT_EQ(cursor->FieldDefByName("Due").DefaultValue, "CURRENT_DATE");
  EXPECT_EQ(cursor->FieldDefByName("Rate").MinValue, "1.5");
  EXPECT_EQ(cursor->FieldDefByName("Stamp").DefaultValue, "CURRENT_TIMESTAMP");
}

TEST_F(TableUpgradeTest, EncryptedOldTableIsRefusedBeforeAnythingIsWritten) {
  tvtest::TOldTable t = OldTable(5);
  t.Encrypted = true;
  tvtest::WriteOldTable(Db.Path(), "T", t);
  const auto before = TableFiles();
  const auto folder = FilesInFolder();
  EXPECT_EQ(Upgrade(), DEZIVA_OLDVERSION);
  EXPECT_EQ(TableFiles(), before);
  EXPECT_EQ(FilesInFolder(), folder);
}

TEST_F(TableUpgradeTest, DamagedOldFilesAreRefusedBeforeAnythingIsWritten) {
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>& data)> Patch;
  };
  namespace off = old_data_header_offset;
  const TCase cases[] = {
      {"no fields", [](auto& d) { PutLE<uint16_t>(d, off::FieldCount, 0); }},
      {"more fields than the file holds", [](auto& d) { PutLE<uint16_t>(d, off::FieldCount, 1000); }},
      {"more records than the file holds",
       [](auto& d) { PutLE<int32_t>(d, off::NextPhysicalRecord, 1 << 20); }},
      {"no record count", [](auto& d) { PutLE<int32_t>(d, off::NextPhysicalRecord, 0); }},
      {"record size below the fields", [](auto& d) { PutLE<uint16_t>(d, off::RecordSize, 20); }},
      {"free head past the records", [](auto& d) { PutLE<int32_t>(d, off::FreeRecordHead, 99); }},
      {"field offset past the record", [](auto& d) { PutLE<uint16_t>(d, OldDataHeaderSize + 90, 60000); }},
      {"BLOB block size without room for data", [](auto& d) { PutLE<uint32_t>(d, off::BlobBlockSize, 18); }},
      {"BLOB field count that does not match", [](auto& d) { PutLE<uint16_t>(d, off::BlobFieldCount, 3); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    tvtest::WriteOldTable(Db.Path(), "T", OldTable(5));
    std::vector<uint8_t> data = tvtest::ReadFileBytes(Db.Path() + "/T.dat");
    c.Patch(data);
    tvtest::WriteFileBytes(Db.Path() + "/T.dat", data);
    const auto before = TableFiles();
    const auto folder = FilesInFolder();
    EXPECT_EQ(Upgrade(), DEZIVA_HEADERCORRUPT);
    EXPECT_EQ(TableFiles(), before);
    EXPECT_EQ(FilesInFolder(), folder);
  }
}

TEST_F(TableUpgradeTest, DamagedOldIndexHeaderIsRefused) {
  tvtest::WriteOldTable(Db.Path(), "T", OldTable(3));
  std::vector<uint8_t> index = tvtest::ReadFileBytes(Db.Path() + "/T.idx");
  index[13] = 200;  // secondary indexes
  tvtest::WriteFileBytes(Db.Path() + "/T.idx", index);
  EXPECT_EQ(Upgrade(), DEZIVA_HEADERCORRUPT);
  index[13] = 1;
  PutLE<uint16_t>(index, 14 + 120 + 54, 77);  // a key field the table does not have
  tvtest::WriteFileBytes(Db.Path() + "/T.idx", index);
  EXPECT_EQ(Upgrade(), DEZIVA_HEADERCORRUPT);
  EXPECT_FALSE(fs::exists(Db.Path() + "/T.dup"));
}

TEST_F(TableUpgradeTest, FailedSwapPutsTheOriginalsBack) {
  tvtest::WriteOldTable(Db.Path(), "T", OldTable(4));
  const auto old = TableFiles();
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE("rename " + std::to_string(n));
    uint16_t error = 0;
    int64_t renames = 0;
    {
      tvtest::TFaultFiles faults;
      faults.FailCall(tvtest::TFileCall::Rename, n);
      error = Upgrade();
      renames = faults.Calls(tvtest::TFileCall::Rename);
    }
    if (renames < n) {
      // Every rename of the swap has failed once; this run went through.
      EXPECT_EQ(error, 0);
      EXPECT_EQ(Rows(), ExpectedRows());
      break;
    }
    EXPECT_NE(error, 0);
    EXPECT_EQ(TableFiles(), old);
    EXPECT_FALSE(fs::exists(Db.Path() + "/T.dup"));
    ASSERT_LT(n, 20);
  }
}

TEST_F(TableUpgradeTest, SwapCutOffByACrashIsUndoneByTheNextUpgrade) {
  // The states a crash can leave between the renames of the swap.
  for (int cut = 1; cut <= 5; ++cut) {
    SCOPED_TRACE("after rename " + std::to_string(cut));
    for (const auto& entry : fs::directory_iterator(Db.Path())) fs::remove(entry.path());
    tvtest::WriteOldTable(Db.Path(), "T", OldTable(4));
    const auto old = TableFiles();
    const std::string p = Db.Path() + "/T";
    const std::pair<std::string, std::string> renames[] = {{p + ".idx", p + ".iup"},
                                                           {p + ".blb", p + ".bup"},
                                                           {p + ".dat", p + ".dup"},
                                                           {"", p + ".idx"},
                                                           {"", p + ".blb"}};
    for (int i = 0; i < cut; ++i) {
      if (!renames[i].first.empty()) {
        fs::rename(renames[i].first, renames[i].second);
      } else {
        // A file of a new table moved in.
        std::vector<uint8_t> fresh(600, 0);
        fresh[8] = 6;
        tvtest::WriteFileBytes(renames[i].second, fresh);
      }
    }
    Lines.clear();
    ASSERT_EQ(Upgrade(), 0);
    EXPECT_EQ(Rows(), ExpectedRows());
    EXPECT_EQ(tvtest::ReadFileBytes(p + ".dup"), old[0]);
    EXPECT_EQ(tvtest::ReadFileBytes(p + ".iup"), old[1]);
    EXPECT_EQ(tvtest::ReadFileBytes(p + ".bup"), old[2]);
  }
}

}  // namespace

TEST_F(TableUpgradeTest, VersionFiveTextParametersSurviveTheUpgrade) {
  tvtest::TOldTable t = OldTable(5);
  t.TextFields = {10, 50};
  // Enough stop words for a chain of three pages; "ANN" among them.
  std::vector<std::string> words = {"ANN"};
  for (int i = 0; i < 700; ++i) words.push_back("STOPWORD" + std::to_string(1000 + i));
  t.StopWords = words;
  t.SpaceChars[' ' / 8] = uint8_t(1u << (' ' % 8));
  t.SpaceChars['-' / 8] |= uint8_t(1u << ('-' % 8));
  for (unsigned c = 'A'; c <= 'z'; ++c) t.IncludeChars[c / 8] |= uint8_t(1u << (c % 8));
  tvtest::WriteOldTable(Db.Path(), "T", t);
  ASSERT_EQ(Upgrade(), 0);
  EXPECT_EQ(Rows(), ExpectedRows());
  EXPECT_TRUE(Verifies());
  {
    auto cursor = Db.OpenCursor("T", true);
    const TLocaleStringList& stopWords = cursor->GetStopWords();
    std::vector<std::string> loaded;
    for (int32_t i = 0; i < stopWords.Count(); ++i) loaded.push_back(stopWords.Strings(i));
    std::sort(words.begin(), words.end());
    EXPECT_EQ(loaded, words);
    EXPECT_TRUE(std::equal(t.SpaceChars.begin(), t.SpaceChars.end(), cursor->GetSpaceChars().begin()));
    EXPECT_TRUE(std::equal(t.IncludeChars.begin(), t.IncludeChars.end(), cursor->GetIncludeChars().begin()));
    // A stop word matches every record; the memo's words are in the index.
    const auto search = [&](const std::string& condition) {
      TFilter* filter = cursor->AddExpressionFilter(condition);
      cursor->ActivateFilter(filter);
      std::set<int32_t> records;
      int32_t n = 0;
      while (cursor->FilterBitmap.FindNext(n, 1)) records.insert(n);
      cursor->DropFilter(filter);
      return records;
    };
    EXPECT_EQ(search("TEXTSEARCH('ann' IN Name)"), (std::set<int32_t>{1, 2, 4}));
    EXPECT_EQ(search("TEXTSEARCH('short' IN Memo)"), std::set<int32_t>{4});
    EXPECT_EQ(search("TEXTSEARCH('cy' IN Name)"), std::set<int32_t>{4});
  }

  // A chain that comes back to its first page, or holds a page of another kind, is refused.
  for (const char* damage : {"loop", "kind"}) {
    SCOPED_TRACE(damage);
    for (const char* extension : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup"})
      fs::remove(Db.Path() + "/T" + extension);
    tvtest::WriteOldTable(Db.Path(), "T", t);
    std::vector<uint8_t> index = tvtest::ReadFileBytes(Db.Path() + "/T.idx");
    const uint32_t root = GetLE<uint32_t>(std::span<const uint8_t>(index), 3950);
    const uint32_t second = GetLE<uint32_t>(std::span<const uint8_t>(index), root * 4096 + 7);
    if (std::string(damage) == "loop")
      PutLE<uint32_t>(index, second * 4096 + 7, root);
    else
      index[second * 4096] = 2;
    tvtest::WriteFileBytes(Db.Path() + "/T.idx", index);
    const auto before = TableFiles();
    EXPECT_EQ(Upgrade(), DEZIVA_HEADERCORRUPT);
    EXPECT_EQ(TableFiles(), before);
  }
}
