// The remote cursor's whole-table maintenance: alter, repair, upgrade, optimize, copy, delimited
// import and export, and table streams. Each is one request; the server runs the operation on its
// own files and reports its events through the call-backs of the exchange (TRemoteCursor::Callback).
//
// Requests after the cursor handle (closed-table ones name the table first: the server's cursor
// knows no name before it opens):
//   alter 480     name, locale 4, user versions 2+2, encrypted 1, password, description, index page
//                 size 4, BLOB block size 4, last auto-increment value 4, full-text parameters, no
//                 backup 1, progress wanted 1, data lost wanted 1, fields and indexes as for create
//   repair 490    name, verify only 1, adopt BLOB blocks 1, stepped progress wanted 1, log wanted 1,
//                 force index rebuild 1; answers the result 1
//   upgrade 500   name, stepped progress wanted 1, log wanted 1
//   optimize 540  name, index name, no backup 1, progress wanted 1
//   copy 550      target database, new name, copy indexes 1, progress wanted 1; answers the state
//   import 560,   position block, file name, delimiter 1, field count 2, the descriptors (768 each;
//   export 570    all zeros for a skipped column), date format, time format, decimal separator 1,
//                 headers 1, progress wanted 1; answers the state
//   save 590      position block, (from 41700) 0, progress wanted 1; answers the stream's size 4,
//                 its bytes, the state
//   load 580      position block, size 4, the bytes, (from 41700) 0, progress wanted 1, (from
//                 41700) 0; answers the state
#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/remote_cursor_reads.h"
#include "engine/cursor/table_import_export.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/request_codes.h"

namespace deziva {

using namespace remote_reads;

void TRemoteCursor::AlterTable(const TTableCreateRequest& request, bool noBackup, bool progressWanted,
                               bool dataLostWanted) {
  Create();
  TRemoteExchange exchange(Session());
  const TTableDefinition& definition = request.Definition;
  Call(REQUEST_ALTERTABLE, false, [&](TFrameBuilder& frame) {
    frame.AddText(FCursor.GetTableName());
    frame.AddU32(definition.LocaleID);
    frame.AddU16(request.UserMajorVersion);
    frame.AddU16(request.UserMinorVersion);
    frame.AddBool(definition.Encrypted);
    frame.AddText(definition.Encrypted ? definition.Password : std::string());
    frame.AddText(request.Description);
    frame.AddU32(definition.IndexPageSize);
    frame.AddU32(definition.BlobBlockSize);
    frame.AddU32(static_cast<uint32_t>(request.LastAutoIncValue));
    AddTextParams(frame, request);
    frame.AddBool(noBackup);
    frame.AddBool(progressWanted);
    frame.AddBool(dataLostWanted);
    AddFieldsAndIndexes(frame, request);
  });
}

bool TRemoteCursor::RepairTable(bool verifyOnly, bool adoptBlobBlocks, bool steppedProgressWanted,
                                bool logWanted, bool forceIndexRebuild) {
  Create();
  TRemoteExchange exchange(Session());
  return Call(REQUEST_REPAIRTABLE, false,
              [&](TFrameBuilder& frame) {
                frame.AddText(FCursor.GetTableName());
                for (const bool flag :
                     {verifyOnly, adoptBlobBlocks, steppedProgressWanted, logWanted, forceIndexRebuild})
                  frame.AddBool(flag);
              })
      .ReadBool();
}

void TRemoteCursor::UpgradeTable(bool steppedProgressWanted, bool logWanted) {
  Create();
  TRemoteExchange exchange(Session());
  Call(REQUEST_UPGRADETABLE, false, [&](TFrameBuilder& frame) {
    frame.AddText(FCursor.GetTableName());
    frame.AddBool(steppedProgressWanted);
    frame.AddBool(logWanted);
  });
}

void TRemoteCursor::OptimizeTable(const std::string& indexName, bool noBackup, bool progressWanted) {
  Create();
  TRemoteExchange exchange(Session());
  Call(REQUEST_OPTIMIZETABLE, false, [&](TFrameBuilder& frame) {
    frame.AddText(FCursor.GetTableName());
    frame.AddText(indexName);
    frame.AddBool(noBackup);
    frame.AddBool(progressWanted);
  });
}

void TRemoteCursor::CopyTable(const std::string& targetDatabase, const std::string& newName, bool copyIndexes,
                              bool progressWanted) {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_COPYTABLE, false, [&](TFrameBuilder& frame) {
    frame.AddText(targetDatabase);
    frame.AddText(newName);
    frame.AddBool(copyIndexes);
    frame.AddBool(progressWanted);
  }));
}

void TRemoteCursor::TransferText(uint16_t code, const TDelimitedTextOptions& options) {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(code, true, [&](TFrameBuilder& frame) {
    frame.AddText(options.FileName);
    frame.AddU8(static_cast<uint8_t>(options.Delimiter));
    frame.AddU16(static_cast<uint16_t>(options.Fields.size()));
    for (const std::optional<TFieldDesc>& field : options.Fields) {
      std::array<uint8_t, FieldDescSize> bytes{};
      if (field) EncodeFieldDesc(*field, bytes);
      frame.AddParam(bytes);
    }
    frame.AddText(options.DateFormat);
    frame.AddText(options.TimeFormat);
    frame.AddU8(static_cast<uint8_t>(options.DecimalSeparator));
    frame.AddBool(options.Headers);
    frame.AddBool(options.ProgressWanted);
  }));
}

std::vector<uint8_t> TRemoteCursor::SaveToStream(bool progressWanted) {
  TRemoteExchange exchange(Session());
  const bool pad = Session().ServerVersion() >= VersionStreamPad;
  TFrameReader& reply = Call(REQUEST_SAVETOSTREAM, true, [&](TFrameBuilder& frame) {
    if (pad) frame.AddU8(0);
    frame.AddBool(progressWanted);
  });
  const uint32_t size = reply.ReadU32();
  const std::span<const uint8_t> bytes = reply.ReadParam();
  if (bytes.size() != size) RaiseDamaged();
  std::vector<uint8_t> block(bytes.begin(), bytes.end());
  ReadCursorState(reply);
  return block;
}

void TRemoteCursor::LoadFromStream(std::span<const uint8_t> block, bool progressWanted) {
  TRemoteExchange exchange(Session());
  const bool pad = Session().ServerVersion() >= VersionStreamPad;
  ReadCursorState(Call(REQUEST_LOADFROMSTREAM, true, [&](TFrameBuilder& frame) {
    frame.AddU32(static_cast<uint32_t>(block.size()));
    frame.AddParam(block);
    if (pad) frame.AddU8(0);
    frame.AddBool(progressWanted);
    if (pad) frame.AddU8(0);
  }));
}

}  // namespace deziva
