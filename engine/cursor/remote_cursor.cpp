#include "engine/cursor/remote_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session.h"
#include "engine/storage/strings.h"

namespace deziva {

namespace {

[[noreturn]] void RaiseDamaged() {
  RaiseEngineError(DEZIVA_UNCOMPRESS);
}

double ReadDouble(TFrameReader& reader) {
  const uint64_t bits = reader.ReadU64();
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A parameter of exactly `size` bytes.
std::span<const uint8_t> ReadExactly(TFrameReader& reader, size_t size) {
  const std::span<const uint8_t> param = reader.ReadParam();
  if (param.size() != size) RaiseDamaged();
  return param;
}

int32_t ReadI32(TFrameReader& reader) {
  return static_cast<int32_t>(reader.ReadU32());
}

// The checks the data file makes of its descriptors: every stored value lies inside the record
// and is as long as its type says, since the cursor reads values by type.
bool FieldSound(const TFieldDesc& d, uint32_t recordSize) {
  if (d.Computed) return false;
  if (d.PhysicalSize != FieldPhysicalSize(d.FieldType, d.SubType, d.Size)) return false;
  return d.RecordOffset >= FirstFieldOffset && uint32_t{d.RecordOffset} + d.PhysicalSize + 1 <= recordSize;
}

}  // namespace

TRemoteCursor::TRemoteCursor(TDataCursor& cursor) : FCursor(cursor) {}

TRemoteSession& TRemoteCursor::Session() const {
  return FCursor.Session().Remote();
}

uint16_t TRemoteCursor::BookmarkSize() const {
  return FCursor.BookmarkSize();
}

const TIndexDescriptor& TRemoteCursor::IndexDesc(uint8_t number) const {
  if (number == FullTextIndexSlot) return FTable.TextIndex;
  if (number >= FTable.Indexes.size()) {
    TErrorNames names = FCursor.ErrorNames();
    names.IndexName = std::to_string(number);
    RaiseEngineError(DEZIVA_INVALIDINDEXNAME, names);
  }
  return FTable.Indexes[number];
}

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
  if (!KeepsReadAhead(code)) {
    FLastRequestCode = code;
    FBuffered = TFrameReader();
  }
  return Session().Call(
      code,
      [&](TFrameBuilder& frame) {
        frame.AddU32(ServerHandle);
        if (position) AddPosition(frame);
        if (params) params(frame);
      },
      [this](uint16_t kind, TFrameReader& response) { return Callback(kind, response); });
}

void TRemoteCursor::AddPosition(TFrameBuilder& frame) const {
  frame.AddParam(
      std::span<const uint8_t>(ServerKey).first(std::min<size_t>(BookmarkSize(), ServerKey.size())));
  frame.AddBool(AtBeginning);
  frame.AddBool(AtEnd);
}

bool TRemoteCursor::Callback(uint16_t kind, TFrameReader& response) {
  TRemoteSession& remote = Session();
  auto percent = [&] {
    const std::span<const uint8_t> bytes = response.ReadParam();
    if (bytes.size() > 4) RaiseDamaged();
    return static_cast<int32_t>(GetLE(bytes.data(), bytes.size()));
  };
  // A record image of at most the record size, in a buffer of its own for the call-back.
  auto record = [&] {
    const std::span<const uint8_t> bytes = response.ReadParam();
    if (bytes.size() > FCursor.RecordSize()) RaiseDamaged();
    std::vector<uint8_t> copy(FCursor.RecordSize(), 0);
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    return copy;
  };
  switch (kind) {
    case 1: {
      const std::vector<uint8_t> image = record();
      const int32_t number = ReadI32(response);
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
        break;
      }
      remote.SendCallbackResponse([&](TFrameBuilder& frame) { frame.AddBool(accepted); });
      return true;
    }
    case 2: {
      const int32_t value = percent();
      if (FCursor.ProgressCallback()) FCursor.ProgressCallback()(value);
      return true;
    }
    case 4: {
      const std::string step = response.ReadText();
      const int32_t value = percent();
      if (FCursor.StepProgressCallback()) FCursor.StepProgressCallback()(step, value);
      return true;
    }
    case 5: {
      const std::string line = response.ReadText();
      if (FCursor.LogCallback()) FCursor.LogCallback()(line);
      return true;
    }
    case 6: {
      const uint8_t cause = response.ReadU8();
      const std::string context = response.ReadText();
      bool stopAsking = response.ReadBool();
      bool continueWork = response.ReadBool();
      if (FCursor.DataLostCallback() && cause <= dlFieldConversion)
        FCursor.DataLostCallback()(static_cast<TDataLossCause>(cause), context, stopAsking, continueWork);
      remote.SendCallbackResponse([&](TFrameBuilder& frame) {
        frame.AddBool(stopAsking);
        frame.AddBool(continueWork);
      });
      return true;
    }
    case 8: {
      // Read to keep the exchange in step; the client has no handler for it and answers fail.
      record();
      record();
      response.ReadU32();
      response.ReadU8();
      if (remote.ServerVersion() >= VersionRecordErrorFlag) response.ReadU8();
      remote.SendCallbackResponse([&](TFrameBuilder& frame) { frame.AddU8(0); });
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
  FTable.Header.NextPhysicalRecord = physicalCount + 1;
  FTable.Header.NextAutoInc = nextAutoInc;
  FTable.Header.LastUpdate = lastUpdate - LastUpdateDayOffset;
  FTable.Header.RecordCount = recordCount;
  FCursor.FRecordNumber = recordNumber;
  FCursor.FAtBeginning = atBeginning;
  FCursor.FAtEnd = atEnd;
}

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

void TRemoteCursor::ReadRecord(TFrameReader& reader, std::span<uint8_t> buffer) {
  const std::span<const uint8_t> record = reader.ReadParam();
  if (record.size() != FCursor.RecordSize()) RaiseDamaged();
  if (buffer.empty()) return;
  std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  std::copy_n(record.begin(), std::min(record.size(), buffer.size()), buffer.begin());
}

// ---- life

void TRemoteCursor::Create() {
  if (ServerHandle != 0) return;
  TRemoteSession& remote = Session();
  TRemoteExchange exchange(remote);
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
  FCursor.Active = true;
  try {
    ReadTableInfo(reply);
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
    ReadCursorState(reply);
    const uint8_t index = reply.ReadU8();
    if (index != PhysicalOrderIndex && int(index) > FTable.SecondaryCount()) RaiseDamaged();
    FCursor.SelectIndex(index);
  } catch (...) {
    FCursor.Close(true);
    throw;
  }
}

void TRemoteCursor::Close() noexcept {
  if (!FCursor.QueryResult && ServerHandle != 0) {
    try {
      TRemoteExchange exchange(Session());
      Call(REQUEST_CLOSECURSOR, false);
    } catch (...) {
      // the cursor closes here whatever the server answers
    }
  }
  FBuffered = TFrameReader();
  FLastRequestCode = 0;
  FTable = TRemoteTableInfo();
  Position = RecordNumber = 0;
  RemoteRecordCount = 0;
  ServerKey.fill(0);
  AtBeginning = AtEnd = false;
}

void TRemoteCursor::Free() noexcept {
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
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_SETINDEXNAME, true, [&](TFrameBuilder& frame) {
    frame.AddParam(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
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
  return Position == number && RecordNumber != 0;
}

int32_t TRemoteCursor::GetCurrentRecord(std::span<uint8_t> buffer, bool lock) {
  TRemoteExchange exchange(Session());
  std::vector<uint8_t> sent(FCursor.RecordSize(), 0);
  std::copy_n(buffer.begin(), std::min(buffer.size(), sent.size()), sent.begin());
  TFrameReader& reply = Call(REQUEST_GETCURRECORD, true, [&](TFrameBuilder& frame) {
    frame.AddParam(sent);
    frame.AddBool(lock);
  });
  const int32_t result = ReadI32(reply);
  ReadCursorState(reply);
  ReadRecord(reply, buffer);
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

int32_t TRemoteCursor::ReadAhead(uint16_t code, std::span<uint8_t> buffer) {
  TRemoteExchange exchange(Session());
  if (NeedsRequest(code)) {
    const uint32_t count = static_cast<uint32_t>(std::max(FCursor.RemoteReadSize, 1));
    Call(code, true, [&](TFrameBuilder& frame) { frame.AddU32(count); });
    // Kept only once the answer is known good: an error answer must not be served as records.
    FBuffered = Session().Response();
  }
  try {
    const int32_t result = ReadI32(FBuffered);
    ReadCursorState(FBuffered);
    if (result != 0) {
      FBuffered.ReadParam();
      std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    } else {
      ReadRecord(FBuffered, buffer);
    }
    return result;
  } catch (...) {
    FBuffered = TFrameReader();
    throw;
  }
}

void TRemoteCursor::AppendRecord(std::span<uint8_t> buffer, bool reposition) {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_APPENDRECORD, true, [&](TFrameBuilder& frame) {
    frame.AddParam(buffer.first(std::min<size_t>(buffer.size(), FCursor.RecordSize())));
    frame.AddBool(reposition);
    AddChangedBlobs(frame);
  });
  // The server wrote the BLOBs with the record; the copies here are done with.
  FCursor.FreeAllBlobs(true);
  ReadCursorState(reply);
  if (reposition && buffer.size() >= 5) PutLE(buffer.data() + 1, static_cast<uint32_t>(RecordNumber), 4);
}

void TRemoteCursor::ModifyRecord(std::span<const uint8_t> buffer, bool releaseLock, bool reposition) {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_MODIFYRECORD, true, [&](TFrameBuilder& frame) {
    frame.AddParam(buffer.first(std::min<size_t>(buffer.size(), FCursor.RecordSize())));
    frame.AddBool(releaseLock);
    frame.AddBool(reposition);
    AddChangedBlobs(frame);
  }));
  FCursor.FreeAllBlobs(true);
}

void TRemoteCursor::CancelRecord() {
  TRemoteExchange exchange(Session());
  Call(REQUEST_CANCELRECORD, false);
}

void TRemoteCursor::DeleteRecord(std::span<const uint8_t> buffer, bool reposition) {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_DELETERECORD, true, [&](TFrameBuilder& frame) {
    frame.AddParam(buffer.first(std::min<size_t>(buffer.size(), FCursor.RecordSize())));
    frame.AddBool(reposition);
  }));
}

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

void TRemoteCursor::UnlockRecord(int32_t recordNumber) {
  TRemoteExchange exchange(Session());
  Call(REQUEST_UNLOCKRECORD, true,
       [&](TFrameBuilder& frame) { frame.AddU32(static_cast<uint32_t>(recordNumber)); });
}

void TRemoteCursor::LockTable() {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_LOCKTABLE, false));
}

void TRemoteCursor::UnlockTable() {
  TRemoteExchange exchange(Session());
  Call(REQUEST_UNLOCKTABLE, false);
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

void TRemoteCursor::FlushBuffers(bool force, bool trim, bool dataHeader, bool indexHeader, bool blobHeader) {
  TRemoteExchange exchange(Session());
  Call(REQUEST_FLUSHBUFFERS, false, [&](TFrameBuilder& frame) {
    for (const bool flag : {force, trim, dataHeader, indexHeader, blobHeader}) frame.AddBool(flag);
  });
}

void TRemoteCursor::SetToCursor(TRemoteCursor& other) {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_SETTOCURSOR, true, [&](TFrameBuilder& frame) {
    frame.AddU32(other.ServerHandle);
    other.AddPosition(frame);
  }));
}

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
  FCursor.RangeActive = true;
}

void TRemoteCursor::ResetRange() {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_RESETRANGE, true);
  FCursor.ClearRange();
  ReadCursorState(reply);
}

// ---- BLOBs

uint32_t TRemoteCursor::OpenBlob(int32_t field, std::span<uint8_t> record, bool temporary,
                                 bool tableNumbering, uint8_t mode) {
  FCursor.CheckBuffer(record);
  const TFieldDesc& desc = FCursor.BlobFieldDef(field, tableNumbering);
  const TBlobSlot slot = ReadBlobSlot(desc, record, FCursor.ErrorNames());
  if (TOpenBlob* open = FCursor.FindOpenBlobBySlot(slot.Value)) {
    if (mode == BlobModeReadWrite && open->Temporary && !temporary) {
      open->Temporary = false;
    } else {
      open->AddRef();
    }
    return uint32_t(open->GetSize());
  }
  if (slot.Value < 0) RaiseEngineError(DEZIVA_INVALIDBLOBOFFSET, FCursor.ErrorNames());
  if (FCursor.FOpenBlobs.size() >= MaxOpenBlobs) RaiseEngineError(DEZIVA_OPENBLOBLIMIT, FCursor.ErrorNames());
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_OPENBLOB, false, [&](TFrameBuilder& frame) {
    frame.AddU16(static_cast<uint16_t>(field));
    frame.AddParam(record.first(FCursor.RecordSize()));
    frame.AddU8(mode);
    frame.AddBool(tableNumbering);
    frame.AddBool(temporary);
  });
  std::vector<uint8_t> image(FCursor.RecordSize(), 0);
  ReadRecord(reply, image);
  const TBlobSlot opened = ReadBlobSlot(desc, image, FCursor.ErrorNames());
  const uint32_t size = reply.ReadU32();
  const std::span<const uint8_t> data = reply.ReadParam();
  // The record now carries the server's handle of the BLOB, and the value is as long as it says.
  if (opened.Value >= 0 || opened.Value == INT32_MIN || size > MaxBlobSize || data.size() != size)
    RaiseDamaged();
  auto blob = std::make_unique<TOpenBlob>(desc, tableNumbering);
  blob->FirstBlock = uint32_t(slot.Value);
  blob->RecordNumber = TDataCursor::GetRecordResult(record);
  blob->Mode = mode;
  blob->Temporary = temporary;
  blob->BlobID = slot.BlobID;
  blob->ServerHandle = uint32_t(-opened.Value);
  blob->Data().assign(data.begin(), data.end());
  blob->AddRef();
  std::copy(image.begin(), image.end(), record.begin());
  FCursor.FOpenBlobs.push_back(std::move(blob));
  return size;
}

void TRemoteCursor::FreeBlob(int32_t field, std::span<const uint8_t> record, bool tableNumbering,
                             bool serverFlag) {
  TRemoteExchange exchange(Session());
  Call(REQUEST_FREEBLOB, false, [&](TFrameBuilder& frame) {
    frame.AddU16(static_cast<uint16_t>(field));
    frame.AddParam(record.first(std::min<size_t>(record.size(), FCursor.RecordSize())));
    frame.AddBool(tableNumbering);
    frame.AddBool(serverFlag);
  });
}

void TRemoteCursor::FreeAllBlobs(bool all) {
  TRemoteExchange exchange(Session());
  Call(REQUEST_FREEALLBLOBS, false, [&](TFrameBuilder& frame) { frame.AddBool(all); });
}

void TRemoteCursor::AddChangedBlobs(TFrameBuilder& frame) {
  std::vector<const TOpenBlob*> changed;
  for (const std::unique_ptr<TOpenBlob>& blob : FCursor.FOpenBlobs)
    if (blob->Changed && (blob->Mode == BlobModeRead || blob->Mode == BlobModeReadWrite))
      changed.push_back(blob.get());
  // BLOBs of two records cannot be written with one of them.
  for (const TOpenBlob* blob : changed)
    if (blob->RecordNumber != changed.front()->RecordNumber)
      RaiseEngineError(DEZIVA_MEMOCORRUPT, FCursor.ErrorNames());
  frame.AddU32(static_cast<uint32_t>(changed.size()));
  for (const TOpenBlob* blob : changed) {
    frame.AddU32(blob->ServerHandle);
    frame.AddBool(blob->Temporary);
    frame.AddU32(static_cast<uint32_t>(blob->GetSize()));
    if (blob->GetSize() > 0) frame.AddParam(blob->Data());
  }
}

// ---- whole tables

namespace {

void AddChars(TFrameBuilder& frame, std::string_view text) {
  frame.AddParam(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

void TRemoteCursor::CreateTable(const TTableCreateRequest& request) {
  Create();
  TRemoteExchange exchange(Session());
  const TTableDefinition& definition = request.Definition;
  Call(REQUEST_CREATETABLE, false, [&](TFrameBuilder& frame) {
    AddChars(frame, FCursor.GetTableName());
    frame.AddBool(FCursor.Temporary);
    frame.AddU32(definition.LocaleID);
    frame.AddU16(request.UserMajorVersion);
    frame.AddU16(request.UserMinorVersion);
    frame.AddBool(definition.Encrypted);
    AddChars(frame, definition.Encrypted ? definition.Password : std::string());
    AddChars(frame, request.Description);
    frame.AddU32(definition.IndexPageSize);
    frame.AddU32(definition.BlobBlockSize);
    frame.AddU32(static_cast<uint32_t>(request.LastAutoIncValue));
    // The full-text parameters: -1 words for none (the engine's defaults).
    frame.AddU32(request.HasTextParams ? static_cast<uint32_t>(request.TextParams.StopWords.size())
                                       : 0xFFFFFFFFu);
    if (request.HasTextParams)
      for (const std::string& word : request.TextParams.StopWords) AddChars(frame, word);
    AddChars(frame, request.HasTextParams ? CharSetToText(request.TextParams.SpaceChars) : std::string());
    AddChars(frame, request.HasTextParams ? CharSetToText(request.TextParams.IncludeChars) : std::string());
    frame.AddBool(request.Overwrite);
    frame.AddU16(static_cast<uint16_t>(definition.Fields.size()));
    for (const TFieldDesc& field : definition.Fields) {
      std::array<uint8_t, FieldDescSize> bytes{};
      EncodeFieldDesc(field, bytes);
      frame.AddParam(bytes);
    }
    const int secondary = std::clamp(definition.SecondaryCount, 0, MaxSecondaryIndexes);
    frame.AddU8(static_cast<uint8_t>(secondary));
    for (int i = 0; i <= secondary; ++i) frame.AddParam(definition.Indexes[size_t(i)].Bytes);
    frame.AddParam(definition.Indexes[FullTextIndexSlot].Bytes);
  });
}

void TRemoteCursor::DeleteTable() {
  Create();
  TRemoteExchange exchange(Session());
  Call(REQUEST_DELETETABLE, false, [&](TFrameBuilder& frame) { AddChars(frame, FCursor.GetTableName()); });
}

void TRemoteCursor::RenameTable(const std::string& newName) {
  Create();
  TRemoteExchange exchange(Session());
  Call(REQUEST_RENAMETABLE, false, [&](TFrameBuilder& frame) {
    AddChars(frame, FCursor.GetTableName());
    AddChars(frame, newName);
  });
}

void TRemoteCursor::EmptyTable() {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_EMPTYTABLE, false));
  FCursor.ClearRange();
}

TClosedDataHeader TRemoteCursor::GetDataHeader(size_t maxPasswordLength) {
  TClosedDataHeader header;
  if (FCursor.Active) {
    EncodeDataHeader(FTable.Header, header.Bytes);
    header.Password = FTable.Password.substr(0, maxPasswordLength);
    return header;
  }
  Create();
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_GETDATAHEADER, false,
                             [&](TFrameBuilder& frame) { AddChars(frame, FCursor.GetTableName()); });
  const std::span<const uint8_t> bytes = ReadExactly(reply, DataHeaderSize);
  std::copy(bytes.begin(), bytes.end(), header.Bytes.begin());
  header.Password = reply.ReadText().substr(0, maxPasswordLength);
  return header;
}

int64_t TRemoteCursor::GetTableSize() {
  TRemoteExchange exchange(Session());
  return static_cast<int64_t>(Call(REQUEST_TABLESIZE, false).ReadU64());
}

TTextIndexParams TRemoteCursor::GetTextIndexParams() {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_TEXTINDEXPARAMS, false);
  TTextIndexParams params;
  const int32_t count = ReadI32(reply);
  // Each word takes at least its 4-byte length.
  if (count < 0 || size_t(count) > reply.Remaining() / 4) RaiseDamaged();
  params.StopWords.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) params.StopWords.push_back(reply.ReadText());
  params.SpaceChars = TextToCharSet(reply.ReadText());
  params.IncludeChars = TextToCharSet(reply.ReadText());
  return params;
}

// ---- indexes

void TRemoteCursor::ReselectIndex(uint8_t former) {
  const uint8_t target =
      former == PhysicalOrderIndex || int(former) <= FTable.SecondaryCount() ? former : uint8_t{0};
  FCursor.SelectIndex(NoIndexChosen);
  FCursor.SelectIndex(target);
}

void TRemoteCursor::AddIndex(const TIndexDescriptor& descriptor, bool primary, bool dataLostSet,
                             bool progressSet) {
  TRemoteExchange exchange(Session());
  const bool sendDataLost = Session().ServerVersion() >= VersionIndexDataLost;
  TFrameReader& reply =
      Call(primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX, true, [&](TFrameBuilder& frame) {
        frame.AddParam(descriptor.Bytes);
        frame.AddBool(progressSet);
        if (sendDataLost) frame.AddBool(dataLostSet);
      });
  // The descriptor as the table stores it: key size and field count computed, a primary one
  // unnamed and unique.
  TIndexDescriptor stored = descriptor;
  const TKeySizeResult size = ComputeIndexKeySize(stored, FTable.Fields);
  const bool unique = primary || stored.GetUnique();
  stored.SetKeySize(uint16_t(size.KeySize + (unique ? 0u : 4u)));
  stored.SetFlag(index_desc_offset::FieldCount, uint8_t(size.FieldsFound));
  if (primary) {
    stored.SetName("");
    stored.SetFlag(index_desc_offset::Unique, 1);
    FTable.Indexes[0] = stored;
  } else if (FTable.SecondaryCount() < MaxSecondaryIndexes) {
    FTable.Indexes.push_back(stored);
    SetIndexCount(FTable.SecondaryCount());
  }
  ReselectIndex(FCursor.IndexNumber());
  ReadCursorState(reply);
}

void TRemoteCursor::DeleteIndex(uint8_t number, const std::string& name) {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_DELETEINDEX, true, [&](TFrameBuilder& frame) {
    frame.AddParam(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  });
  FCursor.ClearRange();
  if (number == 0) {
    FTable.Indexes[0] = BuiltInPrimaryIndexDesc();
  } else if (number < FTable.Indexes.size()) {
    FTable.Indexes.erase(FTable.Indexes.begin() + number);
    SetIndexCount(FTable.SecondaryCount());
  }
  ReselectIndex(0);
  FCursor.UpdateFilterActive();
  ReadCursorState(reply);
}

void TRemoteCursor::DeleteAllIndexes() {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_DELETEALLINDEXES, true);
  FCursor.ClearRange();
  FTable.Indexes.assign(1, BuiltInPrimaryIndexDesc());
  SetIndexCount(0);
  ReselectIndex(0);
  FCursor.UpdateFilterActive();
  ReadCursorState(reply);
}

// ---- filters

void TRemoteCursor::AddFilter(TFilter& filter) {
  if (filter.IsCallback) {
    filter.ServerHandle = AddCallbackFilter(filter.Chained, filter.EstimateCosts);
    return;
  }
  std::vector<uint8_t> flat;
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
  ReadCursorState(Call(REQUEST_DROPFILTER, true, [&](TFrameBuilder& frame) { frame.AddU32(handle); }));
}

double TRemoteCursor::ActivateFilter(uint32_t handle) {
  TRemoteExchange exchange(Session());
  TFrameReader& reply =
      Call(REQUEST_ACTIVATEFILTER, true, [&](TFrameBuilder& frame) { frame.AddU32(handle); });
  const double seconds = Session().ServerVersion() >= VersionActivateTime ? ReadDouble(reply) : 0.0;
  ReadCursorState(reply);
  return seconds;
}

void TRemoteCursor::DeactivateFilter(uint32_t handle) {
  TRemoteExchange exchange(Session());
  ReadCursorState(Call(REQUEST_DEACTIVATEFILTER, true, [&](TFrameBuilder& frame) { frame.AddU32(handle); }));
}

// ---- record blocks

void TRemoteCursor::ReadRecordsAndBookmarks(TFrameReader& reader, TRecordBlock& block) {
  const size_t recordSize = FCursor.RecordSize();
  const size_t bookmarkSize = BookmarkSize();
  const std::span<const uint8_t> records = ReadExactly(reader, block.Count * recordSize);
  const std::span<const uint8_t> bookmarks = ReadExactly(reader, block.Count * bookmarkSize);
  block.Records.assign(records.begin(), records.end());
  block.Bookmarks.assign(bookmarks.begin(), bookmarks.end());
}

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
        frame.AddParam(bookmark.first(std::min<size_t>(bookmark.size(), BookmarkSize())));
        frame.AddBool(returnToBookmark);
        frame.AddU32(count);
      },
      count);
}

void TRemoteCursor::RefreshRecordBlock(TRecordBlock& block) {
  TRemoteExchange exchange(Session());
  const size_t recordSize = FCursor.RecordSize();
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

TRecordBlock TRemoteCursor::ChangeBlock(uint16_t code, std::span<const uint8_t> record,
                                        std::span<const uint8_t> bookmark) {
  TRemoteExchange exchange(Session());
  if (record.size() < FCursor.RecordSize()) RaiseEngineError(DEZIVA_FILECORRUPT, FCursor.ErrorNames());
  TFrameReader& reply = Call(code, false, [&](TFrameBuilder& frame) {
    frame.AddParam(std::vector<uint8_t>(FCursor.RecordSize(), 0));
    std::vector<uint8_t> mark(BookmarkSize(), 0);
    std::copy_n(bookmark.begin(), std::min(bookmark.size(), mark.size()), mark.begin());
    frame.AddParam(mark);
    for (uint16_t i = 1; i <= FCursor.FieldCount(); ++i) {
      const TFieldDesc& field = FCursor.FieldDefByNumber(i);
      if (field.Computed) continue;
      const size_t at = field.RecordOffset;
      if (field.FieldType == ftBlob) {
        // BLOB values travel only through the BLOB requests: a block carries them as null.
        frame.AddParam(std::array<uint8_t, 9>{});
        frame.AddParam({});
        continue;
      }
      frame.AddParam(record.subspan(at, size_t{field.PhysicalSize} + 1));
    }
  });
  TRecordBlock block;
  block.Result = 0;
  ReadCursorState(reply);
  block.Count = reply.ReadU32();
  if (block.Count > 1) RaiseDamaged();
  block.Records.resize(FCursor.RecordSize());
  ReadRecord(reply, block.Records);
  const std::span<const uint8_t> mark = ReadExactly(reply, BookmarkSize());
  block.Bookmarks.assign(mark.begin(), mark.end());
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
  const std::span<const uint8_t> records = ReadExactly(reply, block.Count * recordSize);
  block.Records.assign(records.begin(), records.end());
  return deleted;
}

}  // namespace deziva
