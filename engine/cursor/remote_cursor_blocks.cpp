// The remote cursor's record blocks.
#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/remote_cursor_reads.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session.h"
#include "engine/storage/strings.h"

namespace deziva {

using namespace remote_reads;

// ---- record blocks

void TRemoteCursor::ReadRecordsAndBookmarks(TFrameReader& reader, TRecordBlock& block) {
  // The block's Count must be set before this runs, as it fixes both expected lengths: 3 records
  // of 100 bytes with bookmarks of 20 need parameters of exactly 300 and 60 bytes, and a Count of
  // 0 needs two empty ones. Both are checked before either array is replaced, so a damaged answer
  // leaves the block's bytes as they were.
  const size_t recordSize = FCursor.RecordSize();
  const size_t bookmarkSize = BookmarkSize();
  const std::span<const uint8_t> records = ReadExactly(reader, block.Count * recordSize);
  const std::span<const uint8_t> bookmarks = ReadExactly(reader, block.Count * bookmarkSize);
  block.Records.assign(records.begin(), records.end());
  block.Bookmarks.assign(bookmarks.begin(), bookmarks.end());
}

// Common body of the block reads: the callers differ in the request code and in what params
// writes. The count passed here must be the one params sends, since the answer is checked against
// it. The answer is read in wire order: result, cursor state, record count, records, bookmarks.
TRecordBlock TRemoteCursor::ReadBlock(uint16_t code, const std::function<void(TFrameBuilder&)>& params,
                                      uint32_t count) {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(code, false, params);
  TRecordBlock block;
  block.Result = ReadI32(reply);
  ReadCursorState(reply);
  block.Count = reply.ReadU32();
  // More records than asked for is a damaged answer, whatever the parameters' lengths say.
  if (block.Count > count) RaiseDamaged();
  ReadRecordsAndBookmarks(reply, block);
  return block;
}

TRecordBlock TRemoteCursor::ReadFirstRecordBlock(uint32_t count) {
  return ReadBlock(
      REQUEST_READFIRSTRECORDBLOCK, [&](TFrameBuilder& frame) { frame.AddU32(count); }, count);
}

TRecordBlock TRemoteCursor::ReadNextRecordBlock(uint32_t count) {
  return ReadBlock(
      REQUEST_READNEXTRECORDBLOCK, [&](TFrameBuilder& frame) { frame.AddU32(count); }, count);
}

TRecordBlock TRemoteCursor::ReadPriorRecordBlock(uint32_t count) {
  return ReadBlock(
      REQUEST_READPRIORRECORDBLOCK, [&](TFrameBuilder& frame) { frame.AddU32(count); }, count);
}

TRecordBlock TRemoteCursor::ReadLastRecordBlock(uint32_t count) {
  return ReadBlock(
      REQUEST_READLASTRECORDBLOCK, [&](TFrameBuilder& frame) { frame.AddU32(count); }, count);
}

TRecordBlock TRemoteCursor::ReadAbsoluteRecordBlock(int32_t recordNumber, uint32_t count) {
  return ReadBlock(
      REQUEST_READABSOLUTERECORDBLOCK,
      [&](TFrameBuilder& frame) {
        // A negative number travels as its 32-bit pattern, so -1 goes out as 0xFFFFFFFF.
        frame.AddU32(static_cast<uint32_t>(recordNumber));
        frame.AddU32(count);
      },
      count);
}

TRecordBlock TRemoteCursor::ReadBookmarkRecordBlock(int32_t offset, std::span<const uint8_t> bookmark,
                                                    bool returnToBookmark, uint32_t count) {
  return ReadBlock(
      REQUEST_READBOOKMARKRECORDBLOCK,
      [&](TFrameBuilder& frame) {
        frame.AddU32(static_cast<uint32_t>(offset));
        // A bookmark longer than BookmarkSize is cut, but a shorter one goes out at its own
        // length; ChangeBlock, by contrast, pads with zeros.
        frame.AddParam(bookmark.first(std::min<size_t>(bookmark.size(), BookmarkSize())));
        frame.AddBool(returnToBookmark);
        frame.AddU32(count);
      },
      count);
}

// Sends the block's records and bookmarks and replaces both from the answer. The answer carries no
// count or result of its own, so Count stays and must match what comes back, and Result is left
// untouched.
void TRemoteCursor::RefreshRecordBlock(TRecordBlock& block) {
  TRemoteExchange exchange(Session());
  const size_t recordSize = FCursor.RecordSize();
  // Taking the first bytes of a span that is too short is undefined, so the arrays are measured
  // before the frame is built. Longer arrays are accepted; only the part that Count covers is
  // sent.
  if (block.Records.size() < block.Count * recordSize ||
      block.Bookmarks.size() < block.Count * BookmarkSize())
    RaiseEngineError(DEZIVA_FILECORRUPT, FCursor.ErrorNames());
  TFrameReader& reply = Call(REQUEST_REFRESHRECORDBLOCK, false, [&](TFrameBuilder& frame) {
    frame.AddU32(block.Count);
    frame.AddParam(std::span<const uint8_t>(block.Records).first(block.Count * recordSize));
    frame.AddParam(std::span<const uint8_t>(block.Bookmarks).first(block.Count * BookmarkSize()));
  });
  ReadCursorState(reply);
  ReadRecordsAndBookmarks(reply, block);
}

// Writes two parameters for a BLOB field: nine bytes that describe the value, then the value's
// bytes. Both are written even when there is nothing to send, so the number of parameters per
// field stays fixed.
void TRemoteCursor::AddBlobValue(TFrameBuilder& frame, const TFieldDesc& field,
                                 std::span<const uint8_t> record) const {
  const TBlobSlot slot = ReadBlobSlot(field, record, FCursor.ErrorNames());
  // A negative slot marks a BLOB opened through OpenBlob, whose record carries the server's handle
  // negated. Zero and positive slots are stored values and have no copy to look up.
  const TOpenBlob* open = slot.Value < 0 ? FCursor.FindOpenBlobBySlot(slot.Value) : nullptr;
  std::array<uint8_t, 9> value{};
  if (open == nullptr) {
    // Not opened here: the stored value stays as it is (a new record's BLOB stays empty).
    frame.AddParam(value);
    frame.AddParam({});
    return;
  }
  const std::vector<uint8_t>& data = open->Data();
  // Byte 0 says whether there is data, bytes 1 to 4 hold the length and bytes 5 to 8 the server's
  // handle, low byte first. With 300 bytes and handle 7 that gives 01 2C 01 00 00 07 00 00 00. An
  // emptied BLOB sends flag 0 and length 0 but keeps its handle.
  value[0] = data.empty() ? 0 : 1;
  PutLE(value.data() + 1, static_cast<uint32_t>(data.size()), 4);
  PutLE(value.data() + 5, open->ServerHandle, 4);
  frame.AddParam(value);
  frame.AddParam(data);
}

// Adds or updates one record and returns it as the server stored it. The open BLOB copies are
// dropped only after Call returns, so a request that raises leaves them in place.
TRecordBlock TRemoteCursor::ChangeBlock(uint16_t code, std::span<const uint8_t> record,
                                        std::span<const uint8_t> bookmark) {
  TRemoteExchange exchange(Session());
  if (record.size() < FCursor.RecordSize()) RaiseEngineError(DEZIVA_FILECORRUPT, FCursor.ErrorNames());
  TFrameReader& reply = Call(code, false, [&](TFrameBuilder& frame) {
    // A record of zeros fills the record's place in the frame; the real values follow field by
    // field.
    frame.AddParam(std::vector<uint8_t>(FCursor.RecordSize(), 0));
    std::vector<uint8_t> mark(BookmarkSize(), 0);
    // Pads a short bookmark with zeros and cuts a long one. AddRecordBlock passes an empty one, so
    // an add sends zeros throughout.
    std::copy_n(bookmark.begin(), std::min(bookmark.size(), mark.size()), mark.begin());
    frame.AddParam(mark);
    for (uint16_t i = 1; i <= FCursor.FieldCount(); ++i) {
      const TFieldDesc& field = FCursor.FieldDefByNumber(i);
      // No field number goes with the values, so their order and the skipping of computed fields
      // are all that ties a parameter to its field.
      if (field.Computed) continue;
      const size_t at = field.RecordOffset;
      if (field.FieldType == ftBlob) {
        AddBlobValue(frame, field, record);
        continue;
      }
      // A stored value takes one byte more than PhysicalSize: a 4-byte field at offset 30 sends
      // bytes 30 to 34.
      frame.AddParam(record.subspan(at, size_t{field.PhysicalSize} + 1));
    }
  });
  // The server wrote the values with the record; the copies here are done with.
  ForgetBlobCopies();
  TRecordBlock block;
  block.Result = 0;
  ReadCursorState(reply);
  block.Count = reply.ReadU32();
  // The count may be 0 or 1, but a full record and bookmark are read in either case.
  if (block.Count > 1) RaiseDamaged();
  block.Records.resize(FCursor.RecordSize());
  ReadRecord(reply, block.Records);
  const std::span<const uint8_t> mark = ReadExactly(reply, BookmarkSize());
  block.Bookmarks.assign(mark.begin(), mark.end());
  // This answer has no result word as in ReadBlock; the result is taken from the returned record.
  block.Result = static_cast<int32_t>(FCursor.GetRecordResult(block.Records));
  return block;
}

TRecordBlock TRemoteCursor::AddRecordBlock(std::span<const uint8_t> record) {
  return ChangeBlock(REQUEST_ADDRECORDBLOCK, record, {});
}

TRecordBlock TRemoteCursor::UpdateRecordBlock(std::span<const uint8_t> record,
                                              std::span<const uint8_t> bookmark) {
  return ChangeBlock(REQUEST_UPDATERECORDBLOCK, record, bookmark);
}

// Returns how many records the server deleted, which may be fewer than were sent. Count and the
// bookmarks stay as they were.
uint32_t TRemoteCursor::DeleteRecordBlock(TRecordBlock& block) {
  TRemoteExchange exchange(Session());
  const size_t recordSize = FCursor.RecordSize();
  if (block.Records.size() < block.Count * recordSize ||
      block.Bookmarks.size() < block.Count * BookmarkSize())
    RaiseEngineError(DEZIVA_FILECORRUPT, FCursor.ErrorNames());
  TFrameReader& reply = Call(REQUEST_DELETERECORDBLOCK, false, [&](TFrameBuilder& frame) {
    frame.AddU32(block.Count);
    frame.AddParam(std::span<const uint8_t>(block.Records).first(block.Count * recordSize));
    frame.AddParam(std::span<const uint8_t>(block.Bookmarks).first(block.Count * BookmarkSize()));
  });
  ReadCursorState(reply);
  const uint32_t deleted = reply.ReadU32();
  if (deleted > block.Count) RaiseDamaged();
  // All the records come back, not just the deleted ones: with 5 sent and 3 deleted, 5 records are
  // still expected.
  const std::span<const uint8_t> records = ReadExactly(reply, block.Count * recordSize);
  block.Records.assign(records.begin(), records.end());
  return deleted;
}

}  // namespace deziva
