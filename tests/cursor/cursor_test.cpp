/*
 * Exercises the cursor directly on a session and a directory in a temporary folder, with no server
 * between. The fixture starts on stub table files, which is enough for name guards, field lists,
 * key lists and the header values of closed tables whose files WriteTable lays down. Tests that
 * create or open tables first call UseTableFiles, which swaps in the engine's data files and
 * builds a new session, so cursors are made only after it. Errors are checked through TextOf,
 * which turns a thrown engine error into its text and code.
 */
#include "engine/cursor/cursor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/storage/digest.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/keys.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"
#include "platform/os/locale_ids.h"
#include "tests/cursor/definition_builders.h"
#include "tests/storage/os_shared_files.h"
#include "tests/storage/table_files_stub.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::StoredField;

namespace {

class CursorTest : public testing::Test {
 protected:
  CursorTest() {
    Environment.Files = &Files;
    // The factory runs later, when the session needs files for a table. It has to be in place
    // before the session is built from this environment.
    Environment.TableFiles = [this](TDataTable& table) {
      return std::make_unique<tvtest::TStubTableFiles>(table, Files);
    };
    Session = std::make_unique<TDataSession>(Environment);
    Database = &Session->OpenDirectory("DB", Dir.Path(), false, false, false);
  }

  // The three files of a table whose data header carries these values.
  void WriteTable(const std::string& name, const std::string& description, const std::string& password = {}) {
    TDataHeader header;
    header.Version = 6;
    header.Signature = MD5String("HGODMU_VJN");
    header.Description = description;
    header.LastUpdate = 45000.25;
    header.IndexPageSize = 4096;
    header.BlobBlockSize = 512;
    header.LocaleID = 1033;
    // The header stores a digest made from the password, not the password, which is what a later
    // password is checked against.
    if (!password.empty()) {
      TDataPassword key(Files.Hooks());
      key.SetPassword(password);
      header.Encrypted = true;
      header.PasswordCheck = key.EncryptedDigest();
    }
    std::array<uint8_t, DataHeaderSize> bytes{};
    EncodeDataHeader(header, bytes);
    std::ofstream(Dir.File(name + ".dat"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), 512);
    // One byte is enough here: these two files only have to exist, so that delete and rename have
    // a full set of three to act on.
    std::ofstream(Dir.File(name + ".idx")) << "i";
    std::ofstream(Dir.File(name + ".blb")) << "b";
  }
  bool Exists(const std::string& file) { return std::filesystem::exists(Dir.File(file)); }
  // The session's tables on the engine's data files instead of the stub.
  void UseTableFiles() {
    Environment.TableFiles = [this](TDataTable& table) {
      return std::make_unique<TTableFiles>(table, Files, TTableFileSettings{}, MD5String("HGODMU_VJN"),
                                           tvos::IsInstalledLocale);
    };
    // A change of the environment alone does not rely on reaching a session already built, so a
    // new one is made and Database is pointed at its directory. A cursor made earlier would still
    // refer to the old directory.
    Session = std::make_unique<TDataSession>(Environment);
    Database = &Session->OpenDirectory("DB", Dir.Path(), false, false, false);
  }

  // Members are destroyed in reverse order, so the session goes first, while the file system it
  // uses and the folder are still there.
  tvtest::TTempDir Dir;
  tvtest::TOSFileSystem Files;
  TSessionEnvironment Environment;
  std::unique_ptr<TDataSession> Session;
  TDataDirectory* Database = nullptr;
};

// Returns an empty text when nothing is thrown, and then leaves the code untouched, so a value
// from an earlier call survives. Exceptions of other types pass through and fail the test.
std::string TextOf(const std::function<void()>& action, uint16_t* code = nullptr) {
  try {
    action();
  } catch (const EDEZIVAEngineError& e) {
    if (code != nullptr) *code = e.ErrorCode();
    return EngineErrorText(e.ErrorCode(), e.Names());
  }
  return {};
}

}  // namespace

TEST_F(CursorTest, TableNamesAndGuards) {
  TDataCursor cursor(*Database);
  cursor.SetTableName("sub/Tenants.dat");
  EXPECT_EQ(cursor.GetTableName(), "Tenants");
  cursor.SetTableName(std::string(70, 'N'));
  EXPECT_EQ(cursor.GetTableName(), std::string(60, 'N'));
  cursor.SetTableName("T");
  EXPECT_EQ(cursor.GetOriginalTableName(), "T");
  cursor.SetOriginalTableName("Source");
  EXPECT_EQ(cursor.GetOriginalTableName(), "Source");
  cursor.SetOriginalTableName("");

  // Set by hand to reach the guard without opening a table; it is set back before the next checks.
  cursor.Active = true;
  EXPECT_EQ(TextOf([&] { cursor.SetTableName("Other"); }), "The table 'T' is already in use");
  EXPECT_EQ(cursor.GetTableName(), "T");
  cursor.Active = false;
  EXPECT_EQ(TextOf([&] { cursor.CheckExclusive(); }), "The table 'T' must be opened exclusively");
  cursor.ReadOnly = true;
  EXPECT_EQ(TextOf([&] { cursor.CheckWritable(); }), "Access denied to table or backup file 'T'");
}

TEST_F(CursorTest, FieldListLookupsAndComputedFields) {
  TDataCursor cursor(*Database);
  cursor.SetTableName("T");
  std::vector<TFieldDesc> table = {StoredField(1, "Name", ftString, 20),
                                   StoredField(2, "Rent", ftInteger, 0)};
  // The fields start behind 25 bytes of record header. Name takes 22 bytes, 25 to 46, and Rent
  // takes 5, 47 to 51, which gives the record size of 52 passed below.
  table[0].RecordOffset = 25;
  table[1].RecordOffset = 47;
  // A minimum value counts as a check, so HasChecks turns true while HasDefaults stays false.
  table[1].MinValue = "0";
  cursor.BuildFieldList(table, 52);
  EXPECT_TRUE(cursor.HasChecks());
  EXPECT_FALSE(cursor.HasDefaults());
  EXPECT_TRUE(cursor.FieldExists("NAME"));
  EXPECT_EQ(cursor.FieldDefByName("rent").FieldNumber, 2);
  EXPECT_EQ(cursor.FieldDefByName("Name").OriginName, "T.Name");
  EXPECT_EQ(cursor.FieldDefByName("Name").OriginDatabase, Database->DirectoryPath().substr(0, 100));
  EXPECT_FALSE(cursor.FieldExists("nope"));
  EXPECT_EQ(TextOf([&] { cursor.FieldDefByName("nope"); }),
            "Invalid field number or name 'nope' specified for the table 'T'");
  uint16_t code = 0;
  TextOf([&] { cursor.FieldDefByNumber(3); }, &code);
  EXPECT_EQ(code, DEZIVA_OUTOFRANGE);

  // A query's list: computed fields go behind the stored record, twice over without growing.
  std::vector<TFieldDesc> query = table;
  query.push_back(StoredField(3, "Yearly", ftInteger));
  query[2].Computed = true;
  cursor.SetFieldDefinitions(query);
  cursor.SetFieldDefinitions(query);
  EXPECT_TRUE(cursor.HasComputed());
  // Yearly starts right behind the stored 52 bytes and takes 5, so the record has 57. If the
  // second call had built on the result of the first, the size would be 62.
  EXPECT_EQ(cursor.FieldDefByNumber(3).RecordOffset, 52);
  EXPECT_EQ(cursor.RecordSize(), 57);

  cursor.AlterOpen = true;
  // With AlterOpen set, the numbers may have gaps: Rent is found under its own number 7, and 2
  // finds nothing, although the list has a second entry.
  query[1].FieldNumber = 7;
  cursor.SetFieldDefinitions(query);
  EXPECT_EQ(cursor.FieldDef(7).Name, "Rent");
  TextOf([&] { cursor.FieldDef(2); }, &code);
  EXPECT_EQ(code, DEZIVA_OUTOFRANGE);
}

TEST_F(CursorTest, RecordBuffersAndTheKeyList) {
  std::vector<uint8_t> record(40, 0);
  TDataCursor::SetRecordStatus(record, 1);
  TDataCursor::SetRecordResult(record, 77);
  TDataCursor::SetRecordID(record, -5);
  std::array<uint8_t, 16> hash{};
  hash[15] = 9;
  TDataCursor::SetRecordHash(record, hash);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record), 1);
  EXPECT_EQ(TDataCursor::GetRecordResult(record), 77u);
  EXPECT_EQ(TDataCursor::GetRecordID(record), -5);
  // The ID is stored with its low byte first from byte 5 on, and -5 ends in 0xFB. The 16 bytes of
  // the hash run from 9 to 24, so its last byte is the last one before the fields.
  EXPECT_EQ(record[5], 0xFB);
  EXPECT_EQ(record[24], 9);

  TDataCursor cursor(*Database);
  TKeyLayout layout;
  layout.KeySize = 5;
  layout.Fields = {{.KeySize = 4}};
  cursor.SetKeyLayout(layout);
  const auto key = [](int32_t v) {
    // A key here is one leading byte, left at 1, and the 4 bytes of the integer, which gives the
    // KeySize of 5. The number is therefore written one byte in.
    std::vector<uint8_t> k(5, 1);
    IntegerToKey(v, k.data() + 1);
    return k;
  };
  int32_t index = -1;
  EXPECT_FALSE(cursor.FindInKeyList(key(3).data(), index));
  EXPECT_EQ(index, 0);
  for (int32_t v : {-4, 2, 9, 30}) cursor.KeyList().push_back(key(v));
  EXPECT_TRUE(cursor.FindInKeyList(key(9).data(), index));
  EXPECT_EQ(index, 2);
  // On a miss the index is the place where the key would be inserted: 3 belongs before 9, at 2,
  // and 99 belongs behind all four, at 4. The list has to be in ascending order for this.
  EXPECT_FALSE(cursor.FindInKeyList(key(3).data(), index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(cursor.FindInKeyList(key(99).data(), index));
  EXPECT_EQ(index, 4);
}

TEST_F(CursorTest, HeaderValuesOfAClosedTableComeFromItsFile) {
  WriteTable("T", "Tenants");
  TDataCursor cursor(*Database);
  cursor.SetTableName("T");
  EXPECT_EQ(cursor.GetTableDescription(), "Tenants");
  // The stored 45000.25 comes back as 738594.25; the getter adds a fixed number of days and keeps
  // the fraction.
  EXPECT_DOUBLE_EQ(cursor.GetTableLastUpdated(), 45000.25 + 693594.0);
  EXPECT_FALSE(cursor.GetTableEncrypted());
  EXPECT_EQ(cursor.GetTablePassword(), "");
  EXPECT_EQ(cursor.GetTableLocale(), 1033u);
  // The usable part is smaller than the size in the header: 13 bytes less for an index page, 18
  // less for a blob block.
  EXPECT_EQ(cursor.IndexPageDataSize(), 4083);
  EXPECT_EQ(cursor.BlobBlockDataSize(), 494);
  // Another writer's change is seen at once: nothing is cached.
  WriteTable("T", "Renters");
  EXPECT_EQ(cursor.GetTableDescription(), "Renters");
}

TEST_F(CursorTest, DeleteAndRenameNeedThePasswordOfAnEncryptedTable) {
  WriteTable("Safe", "locked", "secret");
  TDataCursor cursor(*Database);
  cursor.SetTableName("Safe");
  Session->SetPasswordHandler([](TDataSession&) { return false; });
  uint16_t code = 0;
  TextOf([&] { cursor.DeleteTable(); }, &code);
  EXPECT_EQ(code, DEZIVA_NOTSUFFTABLERIGHTS);
  TextOf([&] { cursor.RenameTable("Open"); }, &code);
  EXPECT_EQ(code, DEZIVA_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(Exists("Safe.dat") && Exists("Safe.idx") && Exists("Safe.blb"));

  // The comma drops the result of AddPassword and returns true. The session keeps the password, so
  // the rename and the delete further down pass as well.
  Session->SetPasswordHandler([](TDataSession& s) { return s.AddPassword("secret"), true; });
  EXPECT_EQ(cursor.GetTablePassword(), "secret");
  cursor.RenameTable("Vault");
  EXPECT_FALSE(Exists("Safe.dat"));
  EXPECT_TRUE(Exists("Vault.dat") && Exists("Vault.idx") && Exists("Vault.blb"));
  cursor.SetTableName("Vault");
  cursor.Active = true;
  TextOf([&] { cursor.DeleteTable(); }, &code);
  EXPECT_EQ(code, DEZIVA_TABLEOPEN);
  cursor.Active = false;
  cursor.DeleteTable();
  EXPECT_FALSE(Exists("Vault.dat") || Exists("Vault.idx") || Exists("Vault.blb"));
}

TEST_F(CursorTest, CreateChecksOptionsAndRefusesAnExistingTable) {
  // Makes a fresh request each time, because CreateTable writes the rounded sizes back into the
  // one it is given, which would hide the rounding in a second run.
  const auto request = [] {
    TTableCreateRequest r;
    r.Definition.Fields = {StoredField(1, "Name", ftString, 20)};
    r.Definition.IndexPageSize = 1020;
    r.Definition.BlobBlockSize = 60;
    return r;
  };
  UseTableFiles();
  TDataCursor cursor(*Database);
  cursor.SetTableName("T");
  TTableCreateRequest r = request();
  uint16_t code = 0;
  TextOf([&] { cursor.CreateTable(r); }, &code);
  EXPECT_EQ(code, DEZIVA_NEEDEXCLACCESS);
  cursor.Exclusive = true;
  cursor.ReadOnly = true;
  TextOf([&] { cursor.CreateTable(r); }, &code);
  EXPECT_EQ(code, DEZIVA_OSEACCES);
  cursor.ReadOnly = false;

  // Sizes are rounded up to multiples of 8 before their ranges are checked.
  cursor.CreateTable(r);
  EXPECT_EQ(r.Definition.IndexPageSize, 1024u);
  EXPECT_EQ(r.Definition.BlobBlockSize, 64u);
  EXPECT_EQ(r.Definition.Indexes[0].GetKeySize(), 5);
  EXPECT_TRUE(Exists("T.dat"));
  EXPECT_FALSE(cursor.Active);
  const auto contents = [&](const std::string& file) { return tvtest::ReadFileText(Dir.File(file)); };
  const std::string before = contents("T.dat") + contents("T.idx");
  r = request();
  r.Definition.IndexPageSize = 1017;
  EXPECT_EQ(TextOf([&] { cursor.CreateTable(r); }), "The table 'T' already exists");
  EXPECT_EQ(contents("T.dat") + contents("T.idx"), before);
  r.Overwrite = true;
  cursor.CreateTable(r);
  EXPECT_EQ(r.Definition.IndexPageSize, 1024u);
  r = request();
  r.Overwrite = true;
  // Rounded up to a multiple of 8 this becomes 16392, which is refused as too large.
  r.Definition.IndexPageSize = 16385;
  TextOf([&] { cursor.CreateTable(r); }, &code);
  EXPECT_EQ(code, DEZIVA_INDEXLIMIT);

  // The password is checked only for an encrypted table.
  for (const std::string& password : {std::string(129, 'p'), std::string(" \t\r ")}) {
    r = request();
    r.Overwrite = true;
    r.Definition.Password = password;
    // An empty text means that no error was thrown. The same request fails as soon as Encrypted is
    // set, so it is the flag that brings in the password check.
    EXPECT_EQ(TextOf([&] { cursor.CreateTable(r); }), "");
    r.Definition.Encrypted = true;
    EXPECT_EQ(TextOf([&] { cursor.CreateTable(r); }), "Password provided for the table 'T' is invalid");
  }
}

TEST_F(CursorTest, ACreatedTableFileHoldsTheDefinitionsGiven) {
  UseTableFiles();
  TDataCursor cursor(*Database);
  cursor.SetTableName("Units");
  cursor.Exclusive = true;
  TTableCreateRequest r;
  // The blanks around Name and the size 9 of an integer are there to be corrected; the request
  // ends up with "Name" and size 0.
  r.Definition.Fields = {StoredField(1, " Name ", ftString, 20), StoredField(2, "Rooms", ftInteger, 9),
                         StoredField(3, "Notes", ftBlob), StoredField(4, "Rent", ftBcd)};
  r.Definition.Fields[3].Decimals = 2;
  r.Definition.Fields[1].DefaultValue = "1";
  r.Definition.LocaleID = 1033;
  r.Definition.IndexPageSize = 1020;
  r.Definition.BlobBlockSize = 60;
  r.Description = "Rental units";
  r.UserMajorVersion = 4;
  cursor.CreateTable(r);

  EXPECT_EQ(cursor.GetTableDescription(), "Rental units");
  EXPECT_EQ(cursor.GetTableLocale(), 1033u);
  EXPECT_EQ(cursor.GetIndexPageSize(), 1024);
  EXPECT_EQ(cursor.GetBlobBlockSize(), 64);
  EXPECT_EQ(cursor.GetUserMajorVersion(), 4);
  const std::vector<uint8_t> bytes = tvtest::ReadFileBytes(Dir.File("Units.dat"));
  // Makes sure that the file reaches past the header and four descriptors before the spans below
  // are laid over its bytes.
  ASSERT_GE(bytes.size(), DataHeaderSize + 4 * FieldDescSize);
  const TDataHeader header =
      DecodeDataHeader(std::span<const uint8_t, DataHeaderSize>(bytes.data(), DataHeaderSize));
  EXPECT_EQ(header.FieldCount, 4);
  EXPECT_EQ(header.BlobFieldCount, 1);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TFieldDesc stored = DecodeFieldDesc(std::span<const uint8_t, FieldDescSize>(
        bytes.data() + DataHeaderSize + i * FieldDescSize, FieldDescSize));
    // This is the request after CreateTable has corrected it, so stored and given values can be
    // compared directly.
    const TFieldDesc& given = r.Definition.Fields[i];
    EXPECT_EQ(stored.Name, given.Name);
    EXPECT_EQ(stored.FieldType, given.FieldType);
    EXPECT_EQ(stored.Size, given.Size);
    EXPECT_EQ(stored.PhysicalSize, given.PhysicalSize);
    EXPECT_EQ(stored.PhysicalDecimals, given.PhysicalDecimals);
    EXPECT_EQ(stored.RecordOffset, given.RecordOffset);
    EXPECT_EQ(stored.DefaultValue, given.DefaultValue);
  }
  EXPECT_EQ(r.Definition.Fields[0].Name, "Name");
  EXPECT_EQ(r.Definition.Fields[1].Size, 0);
  // The offset adds up from 25 bytes of record header, 22 for Name, 5 for Rooms and 9 for Notes.
  EXPECT_EQ(r.Definition.Fields[3].RecordOffset, 61);
}

TEST_F(CursorTest, OpenTakesTheFieldListFromTheTableAndCloseReleasesIt) {
  UseTableFiles();
  {
    TDataCursor creator(*Database);
    creator.SetTableName("Units");
    creator.Exclusive = true;
    TTableCreateRequest r;
    r.Definition.Fields = {StoredField(1, "Name", ftString, 20), StoredField(2, "Seq", ftInteger)};
    r.Definition.Fields[1].SubType = fstAutoInc;
    r.Definition.Fields[0].Required = true;
    r.Definition.Encrypted = true;
    r.Definition.Password = "pw";
    r.Description = "Units";
    creator.CreateTable(r);
  }
  TDataCursor cursor(*Database);
  cursor.SetTableName("Units");
  cursor.Open();
  ASSERT_TRUE(cursor.Active);
  EXPECT_EQ(cursor.FieldCount(), 2);
  EXPECT_EQ(cursor.RecordSize(), 56);  // 25 + 22 + 5, rounded up to a multiple of 8 by the data file
  EXPECT_EQ(cursor.CurrentRecord().size(), 56u);
  EXPECT_TRUE(cursor.HasAutoInc());
  EXPECT_TRUE(cursor.HasChecks());
  EXPECT_EQ(cursor.FieldDefByName("seq").OriginName, "Units.Seq");
  EXPECT_EQ(cursor.IndexNumber(), 0);
  EXPECT_EQ(cursor.GetTableDescription(), "Units");
  EXPECT_TRUE(cursor.GetTableEncrypted());
  EXPECT_EQ(cursor.GetTablePassword(), "pw");
  uint16_t code = 0;
  TextOf([&] { cursor.SetTableName("Other"); }, &code);
  EXPECT_EQ(code, DEZIVA_TABLEOPEN);
  // An open table can be neither deleted nor renamed through another cursor.
  TDataCursor other(*Database);
  other.SetTableName("Units");
  // Here the refusal comes as DEZIVA_OSEACCES, since this cursor is itself closed; a cursor that
  // is active gets DEZIVA_TABLEOPEN from its own guard.
  TextOf([&] { other.DeleteTable(); }, &code);
  EXPECT_EQ(code, DEZIVA_OSEACCES);
  EXPECT_TRUE(Exists("Units.dat"));

  cursor.Close();
  EXPECT_FALSE(cursor.Active);
  EXPECT_EQ(cursor.FieldCount(), 0);
  EXPECT_EQ(cursor.Table(), nullptr);
  // Has to be set before the open, which then starts in physical order instead of on index 0.
  cursor.QuerySource = true;
  cursor.Open();
  EXPECT_TRUE(cursor.IsPhysicalOrder());
  cursor.Close();
  other.DeleteTable();
  EXPECT_FALSE(Exists("Units.dat"));

  // A table that is not there: the cursor stays closed.
  TextOf([&] { cursor.Open(); }, &code);
  EXPECT_EQ(code, DEZIVA_OSENOENT);
  EXPECT_FALSE(cursor.Active);
}
