#pragma once
// The component layer for one test: a fresh engine component with its "Default" session, a
// temporary folder, and small helpers for the texts of misuse errors and for tables.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/session_component.h"
#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/field_types.h"
#include "platform/dataset/db_error.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/temp_dir.h"

namespace tvtest {

// The what() of the database error an action raises ("" when it raises none); engine errors
// count too, being database errors. CreateIdNameTable makes a table with an integer "Id" (the
// unique primary key) and a string "Name"; AppendIdName adds a row through a cursor.
inline std::string DbErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const tvds::EDatabaseError& e) {
    return e.what();
  }
  return "";
}

inline void CreateIdNameTable(deziva::TDataDirectory& database, const std::string& name) {
  deziva::TDataCursor cursor(database);
  cursor.SetTableName(name);
  cursor.Exclusive = true;
  deziva::TTableCreateRequest request;
  deziva::TTableDefinition& definition = request.Definition;
  deziva::TFieldDesc id;
  id.FieldNumber = 1;
  id.Name = "Id";
  id.FieldType = deziva::ftInteger;
  deziva::TFieldDesc text;
  text.FieldNumber = 2;
  text.Name = "Name";
  text.FieldType = deziva::ftString;
  text.Size = 20;
  definition.Fields = {id, text};
  deziva::TIndexDescriptor primary;
  primary.SetName("");
  primary.SetFlag(deziva::index_desc_offset::Unique, 1);
  primary.SetFieldNumber(0, 1);
  definition.Indexes[0] = primary;
  cursor.CreateTable(request);
}

inline void AppendIdName(deziva::TDataDirectory& database, const std::string& table, int32_t id,
                         const std::string& name) {
  deziva::TDataCursor cursor(database);
  cursor.SetTableName(table);
  cursor.Open();
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.InitRecord(record);
  PutInteger(cursor, record, "Id", id);
  PutString(cursor, record, "Name", name);
  cursor.AppendRecord(record);
}

inline int32_t RowCount(deziva::TDataDirectory& database, const std::string& table) {
  deziva::TDataCursor cursor(database);
  cursor.SetTableName(table);
  cursor.Open();
  return cursor.GetTableRecordCount();
}

class TComponentTest : public testing::Test {
 protected:
  dezivadb::TDEZIVAEngine& Engine() { return FLayer->Engine(); }
  dezivadb::TDEZIVASession& Default() { return *dezivadb::DefaultSession(); }
  // Ends the component layer early (the engine and its sessions go).
  void EndLayer() { FLayer.reset(); }

  TTempDir Dir;

 private:
  std::unique_ptr<dezivadb::TComponentLayer> FLayer = std::make_unique<dezivadb::TComponentLayer>();
};

}  // namespace tvtest
