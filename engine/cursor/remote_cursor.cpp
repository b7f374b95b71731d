/*
 * Carries out a table cursor's work through requests to a server and copies the answers into the
 * local TDataCursor. An operation opens a TRemoteExchange, sends the server handle, the position
 * where it matters and its parameters through Call, then reads the reply in exactly the order the
 * server wrote it. State blocks go through ReadCursorState, which updates both cursors. Create
 * obtains the handle, Open loads the table information, Close clears local state but keeps the
 * handle, and Free gives it up. Records read ahead wait in FBuffered until a request that may
 * outdate them discards them.
 */
#include "engine/cursor/remote_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor_reads.h"
#include "engine/cursor/remote_reports.h"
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

TRemoteCursor::TRemoteCursor(TDataCursor& cursor) : FCursor(cursor) {}

TRemoteSession& TRemoteCursor::Session() const {
  return FCursor.Session().Remote();
}

uint16_t TRemoteCursor::BookmarkSize() const {
  return FCursor.BookmarkSize();
}

// The full-text index lives outside the list and has a slot number of its own, so it is tested
// first. A number past the list raises an error that carries the number as text in place of an
// index name.
const TIndexDescriptor& TRemoteCursor::IndexDesc(uint8_t number) const {
  if (number == FullTextIndexSlot) return FTable.TextIndex;
  if (number >= FTable.Indexes.size()) {
    TErrorNames names = FCursor.ErrorNames();
    names.IndexName = std::to_string(number);
    RaiseEngineError(DEZIVA_INVALIDINDEXNAME, names);
  }
  return FTable.Indexes[number];
}

// Lists the requests after which records already read ahead may still be served. A code that is
// not listed discards them, so a newly added request costs at most an extra round trip; list it
// only if it leaves position, records and filtering as they were.
bool TRemoteCursor::KeepsReadAhead(uint16_t code) {
  switch (code) {
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_UNLOCKTABLE:
    case REQUEST_UNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE:
    case REQUEST_GETDATAHEADER:
    case REQUEST_OPENBLOB:
    case REQUEST_FREEBLOB:
    case REQUEST_FREEALLBLOBS:
    case REQUEST_GETBLOB:
    case REQUEST_PUTBLOB:
    case REQUEST_TRUNCATEBLOB:
    case REQUEST_GETBLOBSIZE:
    case REQUEST_TEXTINDEXPARAMS:
    case REQUEST_ADDEXPRFILTER:
    case REQUEST_ADDCALLBACKFILTER:
    case REQUEST_CALLBACKRESPONSE:
      return true;
    default:
      return false;
  }
}

// ---- the exchange

TFrameReader& TRemoteCursor::Call(uint16_t code, bool position,
                                  const std::function<void(TFrameBuilder&)>& params) {
  // The buffer is dropped before sending, so a request that fails midway also leaves no records
  // from the earlier position behind. ReadAhead passes here too and refills the buffer once its
  // answer has arrived.
  if (!KeepsReadAhead(code)) {
    FLastRequestCode = code;
    FBuffered = TFrameReader();
  }
  return Session().Call(
      code,
      [&](TFrameBuilder& frame) {
        // The frame order is fixed: handle, then the optional position, then the parameters of the
        // request. The caller must read the returned reply before it starts another request on the
        // session.
        frame.AddU32(ServerHandle);
        if (position) AddPosition(frame);
        if (params) params(frame);
      },
      [this](uint16_t kind, TFrameReader& response) { return Callback(kind, response); });
}

// Tells the server where this cursor stands: its last key, cut to the bookmark size, and the two
// end flags. SetToCursor also calls it on another cursor to send that one's position.
void TRemoteCursor::AddPosition(TFrameBuilder& frame) const {
  frame.AddParam(
      std::span<const uint8_t>(ServerKey).first(std::min<size_t>(BookmarkSize(), ServerKey.size())));
  frame.AddBool(AtBeginning);
  frame.AddBool(AtEnd);
}

// Handles what the server sends while a request is still running. Kind 1 asks for a filter
// decision, kind 8 reports a record error, and the rest goes to AnswerRemoteReport. The result
// tells whether the kind was known.
bool TRemoteCursor::Callback(uint16_t kind, TFrameReader& response) {
  TRemoteSession& remote = Session();
  // A record image of at most the record size, in a buffer of its own for the call-back.
  auto record = [&] {
    const std::span<const uint8_t> bytes = response.ReadParam();
    if (bytes.size() > FCursor.RecordSize()) RaiseDamaged();
    // An image shorter than the record is padded with zeros, so handlers get a full-size record
    // whatever length was sent; a longer one counts as damage.
    std::vector<uint8_t> copy(FCursor.RecordSize(), 0);
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    return copy;
  };
  switch (kind) {
    case 1: {
      const std::vector<uint8_t> image = record();
      const int32_t number = ReadI32(response);
      // The answer stays a rejection when the cursor has no callback filter, when the filter found
      // has no function, or when the record was changed by another.
      bool accepted = false;
      for (size_t i = 0; i < FCursor.FilterCount(); ++i) {
        const TFilter* filter = FCursor.GetFilter(i);
        if (!filter->IsCallback) continue;
        try {
          if (filter->Callback()) accepted = filter->Callback()(image, number);
        } catch (const EDEZIVAEngineError& e) {
          // A record changed by another is only rejected, as in a local scan. Any other failure
          // cannot be told to the server, which waits for the answer: the connection is closed
          // so that it stops, and the error goes to the caller.
          if (e.ErrorCode() != DEZIVA_KEYORRECDELETED) {
            remote.Disconnect();
            throw;
          }
        } catch (...) {
          remote.Disconnect();
          throw;
        }
        // The first callback filter found decides alone; later ones are not asked for this record.
        break;
      }
      remote.SendCallbackResponse([&](TFrameBuilder& frame) { frame.AddBool(accepted); });
      return true;
    }
    case 8: {
      // Read to keep the exchange in step; the client has no handler for it and answers fail.
      record();
      record();
      response.ReadU32();
      response.ReadU8();
      // The trailing flag byte exists only from this server version on. Reading it from an older
      // server would take a byte that is not there.
      if (remote.ServerVersion() >= VersionRecordErrorFlag) response.ReadU8();
      remote.SendCallbackResponse([&](TFrameBuilder& frame) { frame.AddU8(0); });
      return true;
    }
    default:
      return AnswerRemoteReport(kind, response, remote,
                                {FCursor.ProgressCallback(), FCursor.StepProgressCallback(),
                                 FCursor.LogCallback(), FCursor.DataLostCallback()});
  }
}

// Runs a user's handler in the middle of a request. An exception leaves the exchange half done, so
// the connection is closed before the error travels on; the session cannot be used for the rest of
// that reply.
void CallRemoteHandler(TRemoteSession& remote, const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    remote.Disconnect();
    throw;
  }
}

// Serves the report kinds that need no cursor, with the handlers passed in. Progress and log
// reports are one-way, while a data loss report (kind 6) must be answered even without a handler.
// The contents are read in full before a handler is looked for, which keeps the stream in step.
bool AnswerRemoteReport(uint16_t kind, TFrameReader& response, TRemoteSession& remote,
                        const TRemoteReportHandlers& handlers) {
  auto guarded = [&](const std::function<void()>& call) { CallRemoteHandler(remote, call); };
  switch (kind) {
    case 2: {
      const int32_t percent = ReadPercent(response);
      if (handlers.Progress) guarded([&] { handlers.Progress(percent); });
      return true;
    }
    case 4: {
      const std::string step = response.ReadText();
      const int32_t percent = ReadPercent(response);
      if (handlers.SteppedProgress) guarded([&] { handlers.SteppedProgress(step, percent); });
      return true;
    }
    case 5: {
      const std::string line = response.ReadText();
      if (handlers.Log) guarded([&] { handlers.Log(line); });
      return true;
    }
    case 6: {
      const uint8_t cause = response.ReadU8();
      const std::string context = response.ReadText();
      // The server sends its own defaults for both flags. They go back unchanged when there is no
      // handler or when the cause is beyond dlFieldConversion, the last one known here.
      bool stopAsking = response.ReadBool();
      bool continueWork = response.ReadBool();
      if (handlers.DataLost && cause <= dlFieldConversion)
        guarded([&] {
          handlers.DataLost(static_cast<TDataLossCause>(cause), context, stopAsking, continueWork);
        });
      remote.SendCallbackResponse([&](TFrameBuilder& frame) {
        frame.AddBool(stopAsking);
        frame.AddBool(continueWork);
      });
      return true;
    }
    default:
      return false;
  }
}

void TRemoteCursor::ReadCursorState(TFrameReader& reader) {
  const int32_t position = ReadI32(reader);
  const int32_t recordNumber = ReadI32(reader);
  const uint32_t count = reader.ReadU32();
  const int32_t physicalCount = ReadI32(reader);
  const int32_t nextAutoInc = ReadI32(reader);
  const double lastUpdate = ReadDouble(reader);
  const int32_t recordCount = ReadI32(reader);
  std::array<uint8_t, MaxServerKeySize> key{};
  reader.ReadParam(key);
  const bool atBeginning = reader.ReadBool();
  const bool atEnd = reader.ReadBool();
  // Only a whole state block changes the cursor.
  Position = position;
  RecordNumber = recordNumber;
  RemoteRecordCount = count;
  ServerKey = key;
  AtBeginning = atBeginning;
  AtEnd = atEnd;
  // The server sends the number of physical records, but the header holds the next one to use: 10
  // records give 11.
  FTable.Header.NextPhysicalRecord = physicalCount + 1;
  FTable.Header.NextAutoInc = nextAutoInc;
  // The date arrives counted from another starting day than the header uses, so the offset is
  // taken off here.
  FTable.Header.LastUpdate = lastUpdate - LastUpdateDayOffset;
  FTable.Header.RecordCount = recordCount;
  // The cursor keeps its own copies of these three values, which must change together with the
  // ones above.
  FCursor.FRecordNumber = recordNumber;
  FCursor.FAtBeginning = atBeginning;
  FCursor.FAtEnd = atEnd;
}

// Reads the description of an opened table in the order header, fields, index header, index
// descriptors, BLOB header. Everything is gathered in a local object and moved into FTable at the
// end, so damage found halfway leaves the previous information whole. Counts and sizes are checked
// before they steer a loop or an allocation.
void TRemoteCursor::ReadTableInfo(TFrameReader& reader) {
  TRemoteTableInfo info;
  info.ReadOnly = reader.ReadBool();
  info.MediaReadOnly = reader.ReadBool();
  info.Header = DecodeDataHeader(ReadExactly(reader, DataHeaderSize).first<DataHeaderSize>());
  const uint32_t recordSize = info.Header.RecordSize;
  if (info.Header.FieldCount > MaxFieldCount || recordSize < FirstFieldOffset || recordSize > MaxRecordSize)
    RaiseDamaged();
  if (Session().ServerVersion() >= VersionOpenPassword) info.Password = reader.ReadText();
  // Each descriptor takes its 4-byte length and 768 bytes: a count beyond that is damage.
  if (info.Header.FieldCount > reader.Remaining() / (FieldDescSize + 4)) RaiseDamaged();
  info.Fields.reserve(info.Header.FieldCount);
  for (uint16_t i = 0; i < info.Header.FieldCount; ++i) {
    TFieldDesc field = DecodeFieldDesc(ReadExactly(reader, FieldDescSize).first<FieldDescSize>());
    if (!FieldSound(field, recordSize)) RaiseDamaged();
    info.Fields.push_back(std::move(field));
  }
  const std::span<const uint8_t> indexHeader = ReadExactly(reader, IndexHeaderSize);
  std::copy(indexHeader.begin(), indexHeader.end(), info.IndexHeader.begin());
  const int secondary = info.IndexHeader[index_header_offset::IndexCount];
  if (secondary > MaxSecondaryIndexes) RaiseDamaged();
  // The loop reads two descriptors more than there are secondary indexes. With 3 of them, i runs
  // from 0 to 4: 0 to 3 go into the list, so that a secondary index's number is its place there,
  // and 4 is the full-text index.
  for (int i = 0; i <= secondary + 1; ++i) {
    TIndexDescriptor desc;
    const std::span<const uint8_t> bytes = ReadExactly(reader, IndexDescSize);
    std::copy(bytes.begin(), bytes.end(), desc.Bytes.begin());
    if (desc.GetKeySize() > MaxIndexKeySize) RaiseDamaged();
    if (i <= secondary)
      info.Indexes.push_back(desc);
    else
      info.TextIndex = desc;
  }
  const std::span<const uint8_t> blobHeader = ReadExactly(reader, info.BlobHeader.size());
  std::copy(blobHeader.begin(), blobHeader.end(), info.BlobHeader.begin());
  FTable = std::move(info);
}

// The record in the reply must have exactly the cursor's record size. It is consumed even when the
// caller passes an empty buffer, since more data may follow it. A longer buffer is filled up with
// zeros and a shorter one takes the front part.
void TRemoteCursor::ReadRecord(TFrameReader& reader, std::span<uint8_t> buffer) {
  const std::span<const uint8_t> record = reader.ReadParam();
  if (record.size() != FCursor.RecordSize()) RaiseDamaged();
  if (buffer.empty()) return;
  std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  std::copy_n(record.begin(), std::min(record.size(), buffer.size()), buffer.begin());
}

// ---- life

void TRemoteCursor::Create() {
  // Close leaves the handle in place, so a cursor that is opened again keeps using the one it has.
  if (ServerHandle != 0) return;
  TRemoteSession& remote = Session();
  TRemoteExchange exchange(remote);
  // Call would put the server handle first in the frame, and there is none yet. The request
  // therefore goes straight to the session, and the read-ahead state is reset by hand.
  FLastRequestCode = REQUEST_CREATECURSOR;
  FBuffered = TFrameReader();
  TFrameReader& reply = remote.Call(
      REQUEST_CREATECURSOR, [&](TFrameBuilder& frame) { frame.AddU32(FCursor.Directory().RemoteHandle()); });
  ServerHandle = reply.ReadU32();
}

void TRemoteCursor::Open() {
  Create();
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_OPENCURSOR, false, [&](TFrameBuilder& frame) {
    frame.AddText(FCursor.GetTableName());
    frame.AddBool(FCursor.Exclusive);
    frame.AddBool(FCursor.ReadOnly);
  });
  TakeOpenAnswer(reply);
}

// Builds the local cursor from an open reply: table information first, then fields and buffers,
// then the position and the index in use. The steps follow the reply's layout. Any failure closes
// the cursor again and passes the error on.
void TRemoteCursor::TakeOpenAnswer(TFrameReader& reply) {
  FCursor.Active = true;
  try {
    ReadTableInfo(reply);
    // The server can only add the read-only restriction; a caller who asked for read-only keeps
    // it. Read-only media also switch locking off.
    if (FTable.ReadOnly) FCursor.ReadOnly = true;
    FCursor.NoLocking = FTable.MediaReadOnly;
    if (FCursor.NoLocking) FCursor.ReadOnly = true;
    FCursor.FLocaleID = FTable.Header.LocaleID;
    FCursor.BuildFieldList(FTable.Fields, FTable.Header.RecordSize);
    for (std::vector<uint8_t>* buffer :
         {&FCursor.FCurrentRecord, &FCursor.FOldRecord, &FCursor.FNewRecord, &FCursor.FScratchRecord})
      buffer->assign(FCursor.FRecordSize, 0);
    FCursor.ResetPositionState();
    FCursor.FIndexNumber = NoIndexChosen;
    // The state is read after the reset, so the server's position is what remains in the cursor.
    ReadCursorState(reply);
    const uint8_t index = reply.ReadU8();
    // With two secondary indexes, the numbers 0 to 2 and the physical order number are accepted.
    if (index != PhysicalOrderIndex && int(index) > FTable.SecondaryCount()) RaiseDamaged();
    FCursor.SelectIndex(index);
    AttachLocks();
  } catch (...) {
    FCursor.Close(true);
    throw;
  }
}

// Ends the open table on both sides. A query result or a cursor without a handle sends no request,
// and a failed request is swallowed, but the local cleanup runs in each case. The server handle
// survives for a later Open or Free.
void TRemoteCursor::Close() noexcept {
  if (!FCursor.QueryResult && ServerHandle != 0) {
    try {
      TRemoteExchange exchange(Session());
      Call(REQUEST_CLOSECURSOR, false);
    } catch (...) {
      // the cursor closes here whatever the server answers
    }
  }
  DetachLocks();
  ForgetBlobCopies();
  FBuffered = TFrameReader();
  FLastRequestCode = 0;
  FTable = TRemoteTableInfo();
  Position = RecordNumber = 0;
  RemoteRecordCount = 0;
  ServerKey.fill(0);
  AtBeginning = AtEnd = false;
}

void TRemoteCursor::Free() noexcept {
  // For a query result nothing is sent and the handle is left as it is. Otherwise the handle is
  // cleared even if the request fails, so a second call does nothing.
  if (FCursor.QueryResult || ServerHandle == 0) return;
  try {
    TRemoteExchange exchange(Session());
    Call(REQUEST_FREECURSOR, false);
  } catch (...) {
    // nothing to do about it: the server frees the cursor with the session
  }
  ServerHandle = 0;
}

// ---- positioning and records

void TRemoteCursor::SetIndexNumber(uint8_t number, const std::string& name) {
  // The request carries the position in the old index. Local range, index and filter state change
  // only after the server has agreed, so an error leaves the cursor on its former index. The state
  // block is read last, over what the switch has set.
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_SETINDEXNAME, true, [&](TFrameBuilder& frame) {
    frame.AddParam(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
    // Physical order has no name: the number tells it (a server reading only the name finds the
    // index of that name as before).
    frame.AddU8(number);
  });
  FCursor.ClearRange();
  FCursor.SelectIndex(number);
  FCursor.UpdateFilterActive();
  ReadCursorState(reply);
}

void TRemoteCursor::SetToBegin() {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_SETTOBEGIN, false));
}

void TRemoteCursor::SetToEnd() {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_SETTOEND, false));
}

bool TRemoteCursor::SetToRecordNumber(int32_t number) {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_SETTORECNO, false,
                       [&](TFrameBuilder& frame) { frame.AddU32(static_cast<uint32_t>(number)); }));
  // The server may end up elsewhere, so success means both that the position is the one asked for
  // and that a record stands there.
  return Position == number && RecordNumber != 0;
}

int32_t TRemoteCursor::GetCurrentRecord(std::span<uint8_t> buffer, bool lock) {
  TRemoteExchange exchange(Session());
  // The caller's buffer is also input here: its contents travel to the server, padded with zeros
  // or cut to the record size, before the reply overwrites it.
  std::vector<uint8_t> sent(FCursor.RecordSize(), 0);
  std::copy_n(buffer.begin(), std::min(buffer.size(), sent.size()), sent.begin());
  TFrameReader& reply = Call(REQUEST_GETCURRECORD, true, [&](TFrameBuilder& frame) {
    frame.AddParam(sent);
    frame.AddBool(lock);
  });
  const int32_t result = ReadI32(reply);
  ReadCursorState(reply);
  ReadRecord(reply, buffer);
  // The lock is noted from the record just received, so this has to follow ReadRecord, and only a
  // result of 0 counts as having the lock.
  if (lock && result == 0) NoteEditLock(buffer);
  return result;
}

int32_t TRemoteCursor::CloneCurrentRecord(std::span<uint8_t> buffer) {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_CLONECURRECORD, true);
  const int32_t result = ReadI32(reply);
  ReadCursorState(reply);
  ReadRecord(reply, buffer);
  return result;
}

// Serves one record per call out of a block fetched from the server. Each entry holds a result
// code, a state block and a record, so the cursor moves one record at a time although many arrived
// together. Another request to the server is made only when NeedsRequest says so.
int32_t TRemoteCursor::ReadAhead(uint16_t code, std::span<uint8_t> buffer) {
  TRemoteExchange exchange(Session());
  if (NeedsRequest(code)) {
    // At least one record is asked for: a RemoteReadSize of 0 sends 1, and 50 sends 50.
    const uint32_t count = static_cast<uint32_t>(std::max(FCursor.RemoteReadSize, 1));
    Call(code, true, [&](TFrameBuilder& frame) { frame.AddU32(count); });
    // Kept only once the answer is known good: an error answer must not be served as records.
    FBuffered = Session().Response();
  }
  try {
    const int32_t result = ReadI32(FBuffered);
    ReadCursorState(FBuffered);
    if (result != 0) {
      // An entry with an error code still carries a record parameter. It is skipped so that the
      // next call starts at the next entry, and the caller gets zeros instead of stale data.
      FBuffered.ReadParam();
      std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    } else {
      ReadRecord(FBuffered, buffer);
    }
    return result;
  } catch (...) {
    // After a failed read the place inside the block is unknown, so the rest of it is thrown away.
    FBuffered = TFrameReader();
    throw;
  }
}

// Sends the record with its changed BLOBs. Of the options, Reposition is the one that travels. If
// the request fails, the exception skips the cleanup below and the BLOB copies stay available for
// another try.
void TRemoteCursor::AppendRecord(std::span<uint8_t> buffer, const TAppendOptions& options) {
  const bool reposition = options.Reposition;
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_APPENDRECORD, true, [&](TFrameBuilder& frame) {
    frame.AddParam(buffer.first(std::min<size_t>(buffer.size(), FCursor.RecordSize())));
    frame.AddBool(reposition);
    AddChangedBlobs(frame);
  });
  // The server wrote the BLOBs with the record; the copies here are done with.
  ForgetBlobCopies(buffer);
  ReadCursorState(reply);
  // Bytes 1 to 4 of the record receive the new record's number, low byte first: 258 is stored as
  // 02 01 00 00. RecordNumber is the new one only after the state block was read, and only if the
  // cursor moved there.
  if (reposition && buffer.size() >= 5) PutLE(buffer.data() + 1, static_cast<uint32_t>(RecordNumber), 4);
}

void TRemoteCursor::ModifyRecord(std::span<const uint8_t> buffer, const TModifyOptions& options) {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_MODIFYRECORD, true, [&](TFrameBuilder& frame) {
    frame.AddParam(buffer.first(std::min<size_t>(buffer.size(), FCursor.RecordSize())));
    frame.AddBool(options.ReleaseLock);
    frame.AddBool(options.Reposition);
    AddChangedBlobs(frame);
  }));
  // Reached only once the server has accepted the change. After an error both the BLOB copies and
  // the noted edit lock remain, so the edit can go on.
  ForgetBlobCopies();
  if (options.ReleaseLock) ReleaseEditLock();
}

void TRemoteCursor::CancelRecord() {
  TRemoteExchange exchange(Session());
  Call(REQUEST_CANCELRECORD, false);
  ReleaseEditLock();
}

void TRemoteCursor::DeleteRecord(std::span<const uint8_t> buffer, bool reposition) {
  TRemoteExchange exchange(Session());
  // Taken before the request, because the state block in the reply replaces RecordNumber with that
  // of the record the cursor moves to.
  const int32_t deleted = RecordNumber;
  ReadCursorState(Call(REQUEST_DELETERECORD, true, [&](TFrameBuilder& frame) {
    frame.AddParam(buffer.first(std::min<size_t>(buffer.size(), FCursor.RecordSize())));
    frame.AddBool(reposition);
  }));
  // The server lets go of the edit lock of the record it deleted.
  if (deleted != 0) ReleaseEditLock(deleted);
}

// The bookmark itself names the place, so the current position is not sent. The state block
// follows the found flag and is applied even when nothing was found.
bool TRemoteCursor::SetToBookmark(std::span<const uint8_t> bookmark, bool allowNearest,
                                  bool skipChangeCheck) {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_SETTOBOOKMARK, false, [&](TFrameBuilder& frame) {
    frame.AddParam(bookmark.first(std::min<size_t>(bookmark.size(), BookmarkSize())));
    frame.AddBool(allowNearest);
    frame.AddBool(skipChangeCheck);
  });
  const bool found = reply.ReadBool();
  ReadCursorState(reply);
  return found;
}

void TRemoteCursor::Refresh() {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_REFRESH, true));
}

bool TRemoteCursor::LockSemaphore(int32_t number) {
  TRemoteExchange exchange(Session());
  return Call(REQUEST_LOCKSEMAPHORE, false,
              [&](TFrameBuilder& frame) { frame.AddU32(static_cast<uint32_t>(number)); })
      .ReadBool();
}

bool TRemoteCursor::UnlockSemaphore(int32_t number) {
  TRemoteExchange exchange(Session());
  return Call(REQUEST_UNLOCKSEMAPHORE, false,
              [&](TFrameBuilder& frame) { frame.AddU32(static_cast<uint32_t>(number)); })
      .ReadBool();
}

void TRemoteCursor::FlushBuffers(const TCursorFlushOptions& options) {
  TRemoteExchange exchange(Session());
  Call(REQUEST_FLUSHBUFFERS, false, [&](TFrameBuilder& frame) {
    // The server reads these flags by place, so this order is part of the protocol and does not
    // depend on the order of the structure's members.
    for (const bool flag :
         {options.Force, options.Trim, options.DataHeader, options.IndexHeader, options.BlobHeader})
      frame.AddBool(flag);
  });
}

// The frame holds this cursor's handle and position, then the other's handle and position. The
// other cursor is only read; this one takes the state returned.
void TRemoteCursor::SetToCursor(TRemoteCursor& other) {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_SETTOCURSOR, true, [&](TFrameBuilder& frame) {
    frame.AddU32(other.ServerHandle);
    other.AddPosition(frame);
  }));
}

// Sends the key padded with zeros or cut to the index's key size. An empty recordOut tells the
// server to leave the record out of the reply, so the same test must decide whether one is read.
// When it was asked for, a record is read even if the key was not found.
bool TRemoteCursor::FindKey(std::span<const uint8_t> key, std::span<uint8_t> recordOut, int32_t partialLength,
                            bool nearest, int32_t fieldCount) {
  TRemoteExchange exchange(Session());
  std::vector<uint8_t> sent(FCursor.KeySize(), 0);
  std::copy_n(key.begin(), std::min(key.size(), sent.size()), sent.begin());
  TFrameReader& reply = Call(REQUEST_FIND, true, [&](TFrameBuilder& frame) {
    frame.AddParam(sent);
    frame.AddU32(static_cast<uint32_t>(fieldCount));
    frame.AddBool(nearest);
    frame.AddU16(static_cast<uint16_t>(partialLength));
    frame.AddBool(!recordOut.empty());
  });
  const bool found = reply.ReadBool();
  ReadCursorState(reply);
  if (!recordOut.empty()) ReadRecord(reply, recordOut);
  return found;
}

bool TRemoteCursor::Locate(std::span<const int16_t> fields, std::span<uint8_t> recordOut,
                           int32_t partialLength, bool caseInsensitive, std::span<const uint8_t> values) {
  TRemoteExchange exchange(Session());
  // The list of field numbers always travels as 256 bytes, two per field, which limits it to 128
  // fields. Fields 3 and 7 become 03 00 07 00 followed by zeros, and the count of 2 sent before it
  // tells how many are meant.
  std::array<uint8_t, 256> numbers{};
  const size_t count = std::min<size_t>(fields.size(), 128);
  for (size_t i = 0; i < count; ++i) PutLE(numbers.data() + 2 * i, static_cast<uint16_t>(fields[i]), 2);
  std::vector<uint8_t> sent(FCursor.RecordSize(), 0);
  std::copy_n(values.begin(), std::min(values.size(), sent.size()), sent.begin());
  TFrameReader& reply = Call(REQUEST_LOCATE, true, [&](TFrameBuilder& frame) {
    frame.AddU16(static_cast<uint16_t>(count));
    frame.AddParam(numbers);
    frame.AddParam(sent);
    frame.AddBool(caseInsensitive);
    frame.AddU16(static_cast<uint16_t>(partialLength));
    frame.AddBool(!recordOut.empty());
  });
  const bool found = reply.ReadBool();
  ReadCursorState(reply);
  if (!recordOut.empty()) ReadRecord(reply, recordOut);
  return found;
}

void TRemoteCursor::SetRange(std::span<const uint8_t> startKey, int32_t startFieldCount,
                             std::span<const uint8_t> endKey, int32_t endFieldCount) {
  TRemoteExchange exchange(Session());
  // An empty key stays empty instead of becoming a full key of zeros, so the two remain
  // distinguishable for the server; a short one is filled up to the key size.
  auto key = [&](std::span<const uint8_t> source) {
    if (source.empty()) return std::vector<uint8_t>();
    std::vector<uint8_t> bytes(FCursor.KeySize(), 0);
    std::copy_n(source.begin(), std::min(source.size(), bytes.size()), bytes.begin());
    return bytes;
  };
  TFrameReader& reply = Call(REQUEST_SETRANGE, true, [&](TFrameBuilder& frame) {
    frame.AddParam(key(startKey));
    frame.AddU32(static_cast<uint32_t>(startFieldCount));
    frame.AddParam(key(endKey));
    frame.AddU32(static_cast<uint32_t>(endFieldCount));
  });
  ReadCursorState(reply);
  // Set only after the server has taken the range. ResetRange and SetIndexNumber undo it through
  // ClearRange.
  FCursor.RangeActive = true;
}

void TRemoteCursor::ResetRange() {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_RESETRANGE, true);
  // The local range is dropped once the server has confirmed, so a failed request leaves both
  // sides with the range still set.
  FCursor.ClearRange();
  ReadCursorState(reply);
}

// ---- filters

void TRemoteCursor::AddFilter(TFilter& filter) {
  // A callback filter has no expression to send: the server gets a handle for it and asks back
  // through Callback for each decision. It returns no optimization level, so that field is left
  // alone.
  if (filter.IsCallback) {
    filter.ServerHandle = AddCallbackFilter(filter.Chained, filter.EstimateCosts);
    return;
  }
  std::vector<uint8_t> flat;
  // The tree is sent in flat form, and the handle that comes back is what later names this filter
  // in the drop, activate and deactivate requests.
  WriteExpression(filter.Expression(), flat);
  if (Session().ServerVersion() <= VersionOldExpressionKinds) {
    // Old servers number node kinds differently: renumber a copy, the cursor keeps its tree.
    std::unique_ptr<TExpToken> copy;
    ReadExpression(flat, copy);
    EncodeExpressionKinds(copy.get());
    WriteExpression(copy.get(), flat);
  }
  uint8_t level = 0;
  filter.ServerHandle = AddExpressionFilter(flat, true, filter.Chained, filter.EstimateCosts, level);
  filter.OptimizationLevel = level;
}

uint32_t TRemoteCursor::AddExpressionFilter(std::span<const uint8_t> flat, bool ownsTree, bool chained,
                                            bool estimate, uint8_t& level) {
  TRemoteExchange exchange(Session());
  // Servers before this version expect a filler byte between the chained and estimate flags.
  // Leaving it out, or sending it to a newer server, would shift the estimate flag by one byte.
  const bool pad = Session().ServerVersion() < VersionFilterNoPad;
  TFrameReader& reply = Call(REQUEST_ADDEXPRFILTER, false, [&](TFrameBuilder& frame) {
    frame.AddU32(static_cast<uint32_t>(flat.size()));
    frame.AddParam(flat);
    frame.AddBool(ownsTree);
    frame.AddBool(chained);
    if (pad) frame.AddU8(0);
    frame.AddBool(estimate);
  });
  const uint32_t handle = reply.ReadU32();
  level = reply.ReadU8();
  return handle;
}

uint32_t TRemoteCursor::AddCallbackFilter(bool chained, bool estimate) {
  TRemoteExchange exchange(Session());
  const bool pad = Session().ServerVersion() < VersionFilterNoPad;
  return Call(REQUEST_ADDCALLBACKFILTER, false,
              [&](TFrameBuilder& frame) {
                frame.AddBool(chained);
                if (pad) frame.AddU8(0);
                frame.AddBool(estimate);
              })
      .ReadU32();
}

void TRemoteCursor::DropFilter(uint32_t handle) {
  TRemoteExchange exchange(Session());
  // The position goes along and a new state comes back, because removing a filter can change which
  // records the cursor sees and how they are counted.
  ReadCursorState(Call(REQUEST_DROPFILTER, true, [&](TFrameBuilder& frame) { frame.AddU32(handle); }));
}

double TRemoteCursor::ActivateFilter(uint32_t handle) {
  TRemoteExchange exchange(Session());
  TFrameReader& reply =
      Call(REQUEST_ACTIVATEFILTER, true, [&](TFrameBuilder& frame) { frame.AddU32(handle); });
  // The time stands ahead of the state block and is sent only from this version on. For older
  // servers the result is 0.0, which then means unknown rather than instant.
  const double seconds = Session().ServerVersion() >= VersionActivateTime ? ReadDouble(reply) : 0.0;
  ReadCursorState(reply);
  return seconds;
}

void TRemoteCursor::DeactivateFilter(uint32_t handle) {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_DEACTIVATEFILTER, true, [&](TFrameBuilder& frame) { frame.AddU32(handle); }));
}

}  // namespace deziva
