#pragma once
// Cursors over real table files: a started engine, its file registry, a session and a database in
// a temporary folder. Tables are created from simple field and index descriptions through
// TDataCursor::CreateTable and opened as cursors; further sessions (for lock tests) open the same
// folder. Raw record helpers write records and their keys through the cursor's foundation calls
// (slots, keys, counters) for tests that must not depend on the record operations.
//
// Destruction order: cursors before their sessions before the engine; TCursorTest declares the
// database first, so cursors held by a test body or its members go first.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/session.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_dir.h"

namespace tvtest {

struct TFieldSpec {
  std::string Name;
  uint8_t Type = 0;   // deziva::ft* (field_types.h)
  uint16_t Size = 0;  // strings: characters
  uint8_t SubType = 0;
  uint8_t Decimals = 0;  // BCD
};

struct TIndexSpec {
  std::string Name;                 // empty for the primary index
  std::vector<std::string> Fields;  // field names in key order
  bool Unique = false;
  bool CaseInsensitive = false;
  std::vector<bool> Descending;  // per field; missing entries ascending
};

struct TTableSpec {
  std::vector<TFieldSpec> Fields;
  // The primary index; no fields: the built-in RecordID index.
  TIndexSpec Primary;
  std::vector<TIndexSpec> Secondary;
  // Fields whose words the full-text index holds.
  std::vector<std::string> TextFields;
  uint32_t IndexPageSize = 4096;
  uint32_t LocaleID = 0;
};

// Creates the table in the database as the TTableSpec describes it (Exclusive, through
// TDataCursor::CreateTable).
void CreateTableIn(deziva::TDataDirectory& database, const std::string& name, const TTableSpec& spec);

class TCursorDatabase {
 public:
  explicit TCursorDatabase(const deziva::TEngineSettings& settings = {});
  ~TCursorDatabase();
  TCursorDatabase(const TCursorDatabase&) = delete;
  TCursorDatabase& operator=(const TCursorDatabase&) = delete;

  deziva::TDataEngine& Engine() { return FEngine.Engine(); }
  const std::string& Path() const { return FDir.Path(); }
  deziva::TDataSession& Session() { return *FSession; }
  deziva::TDataDirectory& Database() { return *FDatabase; }

  // Another session of this process (lock retries 0), and its database on the same folder.
  std::unique_ptr<deziva::TDataSession> NewSession();
  deziva::TDataDirectory& OpenDatabase(deziva::TDataSession& session);

  void CreateTable(const std::string& name, const TTableSpec& spec);
  // An open cursor on the table (in the default database unless given).
  std::unique_ptr<deziva::TDataCursor> OpenCursor(const std::string& name, bool exclusive = false,
                                                  deziva::TDataDirectory* database = nullptr);

 private:
  TTempDir FDir;
  TStartedEngine FEngine;
  deziva::TEngineFileRegistry FRegistry;
  deziva::TSessionEnvironment FEnvironment;
  std::unique_ptr<deziva::TDataSession> FSession;
  deziva::TDataDirectory* FDatabase = nullptr;
};

class TCursorTest : public testing::Test {
 protected:
  TCursorDatabase Db;
};

// ---- record buffers (the cursor's field layout) ----
void PutNull(deziva::TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& field);
void PutInteger(deziva::TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& field,
                int32_t value);
void PutString(deziva::TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& field,
               const std::string& value);
std::optional<int32_t> GetInteger(deziva::TDataCursor& cursor, std::span<const uint8_t> record,
                                  const std::string& field);
std::optional<std::string> GetString(deziva::TDataCursor& cursor, std::span<const uint8_t> record,
                                     const std::string& field);

// ---- raw records: slots and keys only, no checks, triggers or record locks ----
// Writes the record (a new RecordID) into a new slot with a key in every index, counts it and
// flushes, under the write lock. Returns its physical record number. The current index and the
// cursor's position stay (a Reposition is the caller's choice).
int32_t RawAppend(deziva::TDataCursor& cursor, std::vector<uint8_t> record);
// Removes record n's keys, frees its slot and uncounts it.
void RawDelete(deziva::TDataCursor& cursor, int32_t recordNumber);

}  // namespace tvtest
