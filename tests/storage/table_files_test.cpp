#include "engine/storage/table_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/storage/directory.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/support/engine_fixture.h"

namespace deziva {
namespace {

uint16_t CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EDEZIVAEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

std::string FileText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tables over the engine's own data files and registry.
class TableFilesTest : public tvtest::TEngineTest {
 protected:
  TableFilesTest()
      : FRegistry(Engine()),
        FEnvironment(SessionEnvironmentOf(Engine(), FRegistry, EngineTableFiles(Engine(), FRegistry))) {}

  std::unique_ptr<TDataSession> NewSession() {
    auto session = std::make_unique<TDataSession>(FEnvironment);
    session->SetLockRetryCount(0);
    return session;
  }
  TDataDirectory& Open(TDataSession& session) {
    return session.OpenDirectory("DB", Dir.Path(), false, false, false);
  }
  static TTableCreateOptions OneField() {
    TFieldDesc field;
    field.FieldNumber = 1;
    field.Name = "Amount";
    field.FieldType = ftInteger;
    SetFieldPhysicalSize(field);
    field.RecordOffset = FirstFieldOffset;
    TTableCreateOptions options;
    options.Fields = {field};
    return options;
  }
  static TDataFile& Data(TDataTable& table) { return static_cast<TTableFiles*>(table.Files())->DataFile(); }

  TEngineFileRegistry FRegistry;
  TSessionEnvironment FEnvironment;
};

TEST_F(TableFilesTest, AnEncryptedTableOpensOnlyWithItsPassword) {
  {
    auto owner = NewSession();
    TTableCreateOptions options = OneField();
    options.Encrypted = true;
    options.Password = "p";
    Open(*owner).CreateTable("T", "T", false, options);
  }
  for (const char* known : {"", "q"}) {
    auto session = NewSession();
    session->AddPassword(known);
    TDataDirectory& db = Open(*session);
    EXPECT_EQ(CodeOf([&] { db.OpenTable("T", "T", {}); }), DEZIVA_NOTSUFFTABLERIGHTS) << known;
  }
  auto session = NewSession();
  session->SetPasswordHandler([](TDataSession& s) {
    s.AddPassword("p");
    return true;
  });
  TDataTable& t = Open(*session).OpenTable("T", "T", {});
  EXPECT_TRUE(Data(t).IsEncrypted());
  ASSERT_NE(t.Password(), nullptr);
  EXPECT_EQ(t.Password()->Key(), session->FindPassword("p")->Key());  // shared, not rebuilt
}

TEST_F(TableFilesTest, HeaderChangesOfAnotherSessionAreSeenAndTransactionsStayInMemory) {
  Open(*NewSession()).CreateTable("T", "T", false, OneField());
  auto reader = NewSession();
  auto writer = NewSession();
  TDataTable& r = Open(*reader).OpenTable("T", "T", {});
  TDataTable& w = Open(*writer).OpenTable("T", "T", {});
  w.WriteLock();
  Data(w).SetRecordCount(5);
  w.FlushBuffers();
  w.WriteUnlock();
  EXPECT_TRUE(r.ReadLock());
  EXPECT_EQ(Data(r).GetRecordCount(), 5);
  r.ReadUnlock();
  EXPECT_FALSE(r.ReadLock());
  r.ReadUnlock();

  const std::string before = FileText(Dir.File("T.dat"));
  TDataDirectory& db = Open(*writer);
  db.StartTransaction({"T"});
  Data(w).SetRecordCount(7);
  w.FlushBuffers();
  EXPECT_EQ(FileText(Dir.File("T.dat")), before);
  db.Rollback();
  EXPECT_EQ(Data(w).GetRecordCount(), 5);
  db.StartTransaction({"T"});
  Data(w).SetRecordCount(8);
  db.Commit(true, true);
  EXPECT_NE(FileText(Dir.File("T.dat")), before);
  EXPECT_TRUE(r.ReadLock());
  EXPECT_EQ(Data(r).GetRecordCount(), 8);
  r.ReadUnlock();
}

TEST_F(TableFilesTest, AnExclusiveTableWritesItsBuffersWhenItsDatabaseGoes) {
  {
    auto session = NewSession();
    TDataDirectory& db = Open(*session);
    db.CreateTable("T", "T", false, OneField());
    TDataTable& t = db.OpenTable("T", "T", {.Exclusive = true});
    Data(t).SetRecordCount(3);
  }
  auto session = NewSession();
  EXPECT_EQ(Data(Open(*session).OpenTable("T", "T", {})).GetRecordCount(), 3);
}

}  // namespace
}  // namespace deziva
