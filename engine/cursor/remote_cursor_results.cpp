// The remote cursor of an SQL result: the server built the result and holds its cursor open, so
// the client's cursor takes its handle, flags, table copy and field list from the statement's
// answer instead of asking for them.

#include <algorithm>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/remote_cursor_reads.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"

namespace deziva {

using namespace remote_reads;

void TRemoteCursor::ReadOpenParams(TFrameReader& reader) {
  const uint32_t handle = reader.ReadU32();
  const std::string name = reader.ReadText(MaxCursorTableNameLength);
  const bool exclusive = reader.ReadBool();
  const bool temporary = reader.ReadBool();
  reader.ReadBool();  // the server's flag: on this side every statement result is one
  const bool querySource = reader.ReadBool();
  if (handle == 0) RaiseDamaged();
  ServerHandle = handle;
  FCursor.SetTableName(name);
  FCursor.Exclusive = exclusive;
  FCursor.Temporary = temporary;
  // The server owns the cursor: closing and freeing it here sends nothing.
  FCursor.QueryResult = true;
  FCursor.QuerySource = querySource;
}

void TRemoteCursor::ReadFieldDefinitions(TFrameReader& reader) {
  const uint16_t count = reader.ReadU16();
  // Each descriptor takes its 4-byte length and 768 bytes: a count beyond that is damage.
  if (count > MaxFieldCount || count > reader.Remaining() / (FieldDescSize + 4)) RaiseDamaged();
  std::vector<TFieldDesc> fields;
  fields.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    TFieldDesc field = DecodeFieldDesc(ReadExactly(reader, FieldDescSize).first<FieldDescSize>());
    if (field.Computed) {
      // Checked whole; the cursor computes nothing of a server's result, the value comes stored.
      const uint32_t length = reader.ReadU32();
      const std::span<const uint8_t> flat = reader.ReadParam();
      if (flat.size() != length || flat.size() > MaxServerKeySize * 16) RaiseDamaged();
      std::unique_ptr<TExpToken> tree;
      try {
        ReadExpression(flat, tree);
      } catch (const EDEZIVAEngineError&) {
        RaiseDamaged();
      }
      if (Session().ServerVersion() <= VersionOldExpressionKinds) DecodeExpressionKinds(tree.get());
    } else if (!FieldSound(field, FCursor.RecordSize())) {
      RaiseDamaged();
    }
    fields.push_back(std::move(field));
  }
  try {
    FCursor.SetFieldDefinitions(fields);
  } catch (const EDEZIVAEngineError&) {
    RaiseDamaged();
  }
}

void TRemoteCursor::RefreshResult(TFrameReader& reader) {
  FCursor.FreeAllBlobs(true);
  FCursor.FFilters.clear();
  FCursor.FilterActive = false;
  FCursor.RangeActive = false;
  FBuffered = TFrameReader();
  FLastRequestCode = 0;
  ReadCursorState(reader);
}

}  // namespace deziva
