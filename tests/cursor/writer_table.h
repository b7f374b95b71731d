#pragma once
// The table that the crash, kill and spill tests write: a unique name, a row number, a tag with an
// index of its own and a memo, so that a change touches the data, both indexes and the BLOB file.

#include <string>

#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/field_types.h"
#include "engine/storage/table_files.h"
#include "tests/cursor/definition_builders.h"

namespace tvtest {

constexpr int32_t NameField = 1, RowField = 2, TagField = 3, MemoField = 4;

// Caches of a few records, pages and blocks with no room beyond them inside a transaction: a
// transaction of a few dozen rows writes most of its changes through the journal before its commit.
inline deziva::TTableFileSettings SpillingCaches() {
  deziva::TTableFileSettings settings;
  settings.MaxTableDataBufferSize = 2048;
  settings.MaxTableIndexBufferSize = 12000;
  settings.MaxTableBlobBufferSize = 2048;
  settings.MaxTransactionBufferSize = 0;
  return settings;
}

// REQUIRES: no table of that name in the database.
inline void CreateWriterTable(deziva::TDataDirectory& database, const std::string& name) {
  using namespace deziva;
  TDataCursor creator(database);
  creator.SetTableName(name);
  creator.Exclusive = true;
  TTableCreateRequest request;
  TTableDefinition& definition = request.Definition;
  definition.Fields = {Field(NameField, "Name", ftString, 24), Field(RowField, "Row", ftInteger),
                       Field(TagField, "Tag", ftInteger), Field(MemoField, "Memo", ftBlob, 0, fstMemo)};
  TIndexDescriptor byName = Index("ByName", {NameField}, true);
  byName.SetFlag(index_desc_offset::FieldCount, 1);
  TIndexDescriptor byTag = Index("ByTag", {TagField});
  byTag.SetFlag(index_desc_offset::FieldCount, 1);
  definition.SecondaryCount = 2;
  definition.Indexes[1] = byName;
  definition.Indexes[2] = byTag;
  creator.CreateTable(request);
}

}  // namespace tvtest
