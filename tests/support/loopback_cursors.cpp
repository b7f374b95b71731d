// The loopback server's cursor requests: each one runs the same operation on a cursor of the local
// engine and answers what a database server answers (the layouts are in remote_cursor.h).

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/strings.h"
#include "engine/storage/table.h"
#include "tests/support/loopback_server.h"

namespace tvtest {

using namespace deziva;

namespace {

// Adds the bit pattern of the double as a 64-bit integer, so that no digit is lost: 1.0 goes out
// as 0x3FF0000000000000.
void AddDouble(TFrameBuilder& frame, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  frame.AddU64(bits);
}

// The cursor's present place in a buffer of the size the cursor asks for. AddCursorState keeps it
// as the key of the position, and the record blocks send one per record.
std::vector<uint8_t> Bookmark(TDataCursor& cursor) {
  std::vector<uint8_t> bookmark(cursor.BookmarkSize(), 0);
  cursor.GetBookmark(bookmark);
  return bookmark;
}

// A request parameter as a record buffer of the cursor (zero-padded or cut).
std::vector<uint8_t> AsRecord(TDataCursor& cursor, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  // The smaller of the two sizes bounds the copy: 10 bytes for a record of 16 leave the last six
  // zero, and 20 bytes lose their last four.
  std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());
  return record;
}

}  // namespace

// Describes an opened table. The parameters carry no names, so their order is the layout, and no
// count goes ahead of the field or index descriptors. REQUIRES: the cursor is open, since its
// table and files are read here.
void AddOpenTableInfo(TFrameBuilder& frame, TDataCursor& cursor, int64_t serverVersion) {
  TDataTable& table = *cursor.Table();
  frame.AddBool(table.IsReadOnly());
  frame.AddBool(table.Files() != nullptr && table.Files()->IsMediaReadOnly());
  std::array<uint8_t, DataHeaderSize> header{};
  EncodeDataHeader(cursor.DataFile().Header(), header);
  frame.AddParam(header);
  // Below VersionOpenPassword the parameter is left out altogether, not sent empty, so everything
  // after it stands one place earlier.
  if (serverVersion >= VersionOpenPassword) frame.AddText("");
  for (int32_t i = 1; i <= cursor.DataFile().GetFieldCount(); ++i) {
    std::array<uint8_t, FieldDescSize> desc{};
    EncodeFieldDesc(*cursor.DataFile().GetFieldDesc(i), desc);
    frame.AddParam(desc);
  }
  frame.AddParam(cursor.IndexFile().GetHeader());
  // The end is included because slot 0 comes before the secondary indexes: with two of them the
  // loop adds the descriptors 0, 1 and 2. The full-text descriptor has its own slot and follows
  // separately.
  for (int i = 0; i <= cursor.SecondaryIndexCount(); ++i) frame.AddParam(table.GetIndexDesc(i).Bytes);
  frame.AddParam(table.GetIndexDesc(FullTextIndexSlot).Bytes);
  // A table without BLOB fields sends these 512 zero bytes, so the number of parameters does not
  // depend on the fields' types.
  std::array<uint8_t, 512> blobHeader{};
  if (table.HasBlobFields()) std::copy_n(cursor.BlobFile().GetHeader().begin(), 512, blobHeader.begin());
  frame.AddParam(blobHeader);
}

// Puts the BLOB contents sent with a record into the server's own open BLOBs, before the record is
// appended or modified. `first` is the parameter that holds the number of BLOBs. An entry takes
// three parameters, or four when it has bytes: with first = 6 and two BLOBs of sizes 0 and 5, the
// count is at 6, the first entry at 7 to 9 and the second at 10 to 13.
void TLoopbackServer::ApplyChangedBlobs(TDataCursor& cursor, std::vector<uint8_t>& record,
                                        const TServerRequest& request, size_t first) {
  // Per BLOB: server handle, temporary, size, and the bytes when not empty. The record's field
  // holding that handle is the one written.
  size_t at = first;
  const size_t count = request.Int(at++);
  for (size_t i = 0; i < count; ++i) {
    // The record's slot holds the handle negated: the entry with handle 3 belongs to the field
    // whose slot reads -3. An entry that matches no field changes nothing, but its parameters are
    // still stepped over.
    const int32_t slotValue = -static_cast<int32_t>(request.Int(at));
    at += 2;
    const size_t size = request.Int(at++);
    const std::vector<uint8_t> empty;
    const std::vector<uint8_t>& data = size > 0 ? request.Params.at(at++) : empty;
    for (uint16_t field = 1; field <= cursor.FieldCount(); ++field) {
      const TFieldDesc& desc = cursor.FieldDefByNumber(field);
      if (desc.FieldType != ftBlob || ReadBlobSlot(desc, record, {}).Value != slotValue) continue;
      // The old content is cut to nothing before the new bytes are put at 0, so that a shorter
      // value keeps no tail of a longer one.
      cursor.TruncateBlob(field, record, false, 0);
      cursor.PutBlob(field, record, false, data, 0);
    }
  }
}

// Removes the handles of a cursor's filters, not the filters themselves. It has to run when the
// cursor is closed or freed, or filterOf would still find pointers of filters from before. The map
// is keyed by filter handle, hence the walk over all entries.
void TLoopbackServer::ForgetFilters(uint32_t cursor) {
  std::erase_if(FFilters, [&](const auto& entry) { return entry.second.Cursor == cursor; });
}

// The cursor behind a client's handle; an unknown handle raises an engine error instead of adding
// an entry to FCursors.
TDataCursor& TLoopbackServer::ServerCursor(uint32_t handle) {
  auto found = FCursors.find(handle);
  if (found == FCursors.end()) RaiseEngineError(DEZIVA_REMOTEUNKNOWN, {.Message = "no such cursor"});
  return *found->second.Cursor;
}

// Answers one cursor request and returns true, or returns false without a reply when the code
// belongs to none of the handlers reached from here. Parameter 0 is the cursor's handle except in
// REQUEST_CREATECURSOR. Engine errors and missing parameters leave as exceptions, so a case
// replies only after its operation has succeeded.
bool TLoopbackServer::AnswerCursor(TConnection& connection, const TServerRequest& request) {
  const uint16_t code = request.Code;
  // The codes taken here form two runs, REQUEST_CREATECURSOR to REQUEST_CALLBACKRESPONSE and
  // REQUEST_READNEXTRECORDBLOCK to REQUEST_DELETERECORDBLOCK; what lies below, between or above
  // them is refused before a parameter is read.
  if (code < REQUEST_CREATECURSOR ||
      (code > REQUEST_CALLBACKRESPONSE && code < REQUEST_READNEXTRECORDBLOCK) ||
      code > REQUEST_DELETERECORDBLOCK)
    return false;
  // Handled ahead of the switch because parameter 0 is a database handle here and no cursor exists
  // yet to look up.
  if (code == REQUEST_CREATECURSOR) {
    auto found = FDatabases.find(static_cast<uint32_t>(request.Int(0)));
    if (found == FDatabases.end()) RaiseEngineError(DEZIVA_REMOTEUNKNOWN, {.Message = "no such database"});
    const uint32_t handle = FNextCursor++;
    FCursors[handle].Cursor = std::make_unique<TDataCursor>(*found->second);
    connection.Reply(0, [&](TFrameBuilder& frame) { frame.AddU32(handle); });
    return true;
  }
  const uint32_t handle = static_cast<uint32_t>(request.Int(0));
  TDataCursor& cursor = ServerCursor(handle);
  // ServerCursor has raised for an unknown handle by now, so this lookup finds the entry and
  // cannot insert an empty one.
  TServedCursor& served = FCursors[handle];
  auto param = [&](size_t i) -> const std::vector<uint8_t>& { return request.Params.at(i); };
  auto flag = [&](size_t i) { return request.Int(i) != 0; };
  auto i32 = [&](size_t i) { return static_cast<int32_t>(request.Int(i)); };
  // The position block at parameters first..first+2.
  auto restoreOther = [&](TServedCursor& target, size_t first) {
    TDataCursor& c = *target.Cursor;
    const std::vector<uint8_t>& key = param(first);
    const bool atBeginning = flag(first + 1);
    const bool atEnd = flag(first + 2);
    // The target holds the position last sent to the client. When the client names the same one,
    // the server's cursor is left alone; it is moved only when the client stands elsewhere, for
    // instance after using only some of the records it got from one request.
    if (key == target.Key && atBeginning == target.AtBeginning && atEnd == target.AtEnd) return;
    // The beginning is tested first, so it wins if both flags are set, and the key counts only
    // when neither is.
    if (atBeginning) {
      c.SetToBegin();
    } else if (atEnd) {
      c.SetToEnd();
    } else {
      // The client's key is padded with zeros or cut to the bookmark size the cursor has now, as
      // SetToBookmark gets a whole bookmark.
      std::vector<uint8_t> bookmark(c.BookmarkSize(), 0);
      std::copy_n(key.begin(), std::min(key.size(), bookmark.size()), bookmark.begin());
      c.SetToBookmark(bookmark, true);
    }
  };
  // The position block fills parameters 1 to 3, which is why the cases that call this find their
  // own parameters from 4 on.
  auto restore = [&] { restoreOther(served, 1); };
  auto state = [&](TFrameBuilder& frame) { AddCursorState(frame, served); };
  auto replyState = [&] { connection.Reply(0, state); };
  // Handle 0 gives a null filter, which REQUEST_DROPFILTER takes as all filters of the cursor. A
  // handle that belongs to another cursor is refused like an unknown one, so a request cannot
  // reach a filter across cursors.
  auto filterOf = [&](size_t i) -> TFilter* {
    const uint32_t filter = static_cast<uint32_t>(request.Int(i));
    if (filter == 0) return nullptr;
    auto found = FFilters.find(filter);
    if (found == FFilters.end() || found->second.Cursor != handle) RaiseEngineError(DEZIVA_NOSUCHFILTER);
    return found->second.Filter;
  };
  std::vector<uint8_t> record(cursor.RecordSize(), 0);

  switch (code) {
    // The name and both modes are set before Open. The state goes into the answer after it, which
    // also gives `served` its first position for later requests to be compared with.
    case REQUEST_OPENCURSOR: {
      cursor.SetTableName(request.Text(1));
      cursor.Exclusive = flag(2);
      cursor.ReadOnly = flag(3);
      cursor.Open();
      connection.Reply(0, [&](TFrameBuilder& frame) {
        AddOpenTableInfo(frame, cursor, FOptions.ServerVersion);
        state(frame);
        frame.AddU8(cursor.IndexNumber());
      });
      return true;
    }
    // The cursor object and its handle stay, so the client can open a table on the same handle
    // again; only REQUEST_FREECURSOR removes them. The filter handles and the kept key belonged to
    // the open table and go.
    case REQUEST_CLOSECURSOR:
      ForgetFilters(handle);
      cursor.Close();
      served.Key.clear();
      connection.Reply(0);
      return true;
    case REQUEST_FREECURSOR:
      ForgetFilters(handle);
      // Destroys the cursor and its entry: `cursor` and `served` refer to nothing after this line,
      // so the reply must use neither.
      FCursors.erase(handle);
      connection.Reply(0);
      return true;
    case REQUEST_SETINDEXNAME:
      restore();
      // The index number after the name (physical order has no name).
      if (request.Params.size() > 5)
        cursor.SetIndexNumber(static_cast<uint8_t>(request.Int(5)));
      else
        cursor.SetIndexName(request.Text(4));
      replyState();
      return true;
    // This request, like the two after it, sets a place that does not depend on where the cursor
    // stood, so no position is restored first.
    case REQUEST_SETTOBEGIN:
      cursor.SetToBegin();
      replyState();
      return true;
    case REQUEST_SETTOEND:
      cursor.SetToEnd();
      replyState();
      return true;
    case REQUEST_SETTORECNO:
      cursor.SetToRecordNumber(i32(1));
      replyState();
      return true;
    // Two position blocks come with this request: the cursor's own at 1 to 3 and, after the other
    // cursor's handle at 4, the other's at 5 to 7. Both cursors are brought to where the client
    // has them before one is set to the other; only the first one's state is answered.
    case REQUEST_SETTOCURSOR: {
      restore();
      const uint32_t otherHandle = static_cast<uint32_t>(request.Int(4));
      TDataCursor& other = ServerCursor(otherHandle);
      restoreOther(FCursors[otherHandle], 5);
      cursor.SetToCursor(other);
      replyState();
      return true;
    }
    case REQUEST_GETCURRECORD: {
      restore();
      record = AsRecord(cursor, param(4));
      // The engine's result travels inside an answer whose own status is 0, so a result other than
      // 0 still reaches the client with the state and the record.
      const int32_t result = cursor.GetCurrentRecord(record, flag(5));
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddU32(static_cast<uint32_t>(result));
        state(frame);
        frame.AddParam(record);
      });
      return true;
    }
    case REQUEST_CLONECURRECORD: {
      restore();
      const int32_t result = cursor.CloneCurrentRecord(record);
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddU32(static_cast<uint32_t>(result));
        state(frame);
        frame.AddParam(record);
      });
      return true;
    }
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD: {
      restore();
      // At least one and at most 1000 records per request: 0 becomes 1, and a negative number,
      // read as unsigned, becomes 1000.
      const uint32_t count = std::clamp<uint32_t>(static_cast<uint32_t>(request.Int(4)), 1, 1000);
      connection.Reply(0, [&](TFrameBuilder& frame) {
        // Each read adds its result, the state after it and the record. The read that fails is
        // added too and ends the answer: with 10 asked for and 3 left, four entries go out, the
        // last one with a result other than 0. No count is sent.
        for (uint32_t i = 0; i < count; ++i) {
          const int32_t result =
              code == REQUEST_GETNEXTRECORD ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record);
          frame.AddU32(static_cast<uint32_t>(result));
          state(frame);
          frame.AddParam(record);
          if (result != 0) break;
        }
      });
      return true;
    }
    case REQUEST_APPENDRECORD:
      restore();
      record = AsRecord(cursor, param(4));
      // The BLOBs are written before the record, while its slots still name the open ones. Their
      // count stands at 6 here, after one flag, and at 7 in REQUEST_MODIFYRECORD, which has two.
      // FreeAllBlobs comes only after the record is written.
      ApplyChangedBlobs(cursor, record, request, 6);
      cursor.AppendRecord(record, {.Reposition = flag(5)});
      cursor.FreeAllBlobs(true);
      replyState();
      return true;
    case REQUEST_MODIFYRECORD:
      restore();
      record = AsRecord(cursor, param(4));
      ApplyChangedBlobs(cursor, record, request, 7);
      cursor.ModifyRecord(record, {.ReleaseLock = flag(5), .Reposition = flag(6)});
      cursor.FreeAllBlobs(true);
      replyState();
      return true;
    // Opens the BLOB and sends its whole content in one answer; the size that OpenBlob returns
    // sizes the buffer. The record goes back as well, because later requests find an open BLOB
    // through the slot in the record. Parameters 5 and 4 are passed to OpenBlob in that order, the
    // reverse of how they are sent.
    case REQUEST_OPENBLOB: {
      const int32_t field = i32(1);
      record = AsRecord(cursor, param(2));
      const uint32_t size =
          cursor.OpenBlob(field, record, true, flag(5), flag(4), static_cast<uint8_t>(request.Int(3)));
      std::vector<uint8_t> data(size);
      cursor.GetBlob(field, record, flag(4), data, 0);
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddParam(record);
        frame.AddU32(size);
        frame.AddParam(data);
      });
      return true;
    }
    case REQUEST_FREEBLOB:
      record = AsRecord(cursor, param(2));
      cursor.FreeBlob(i32(1), record, flag(4), flag(3));
      connection.Reply(0);
      return true;
    case REQUEST_FREEALLBLOBS:
      cursor.FreeAllBlobs(flag(1));
      connection.Reply(0);
      return true;
    case REQUEST_DELETERECORD:
      restore();
      cursor.DeleteRecord(AsRecord(cursor, param(4)), flag(5));
      replyState();
      return true;
    case REQUEST_CANCELRECORD:
      cursor.CancelRecord();
      connection.Reply(0);
      return true;
    case REQUEST_FLUSHBUFFERS:
      cursor.FlushBuffers({.Force = flag(1),
                           .Trim = flag(2),
                           .DataHeader = flag(3),
                           .IndexHeader = flag(4),
                           .BlobHeader = flag(5)});
      connection.Reply(0);
      return true;
    case REQUEST_REFRESH:
      restore();
      cursor.Refresh();
      replyState();
      return true;
    // The bookmark sent is itself the goal, so the position is not restored. Whether it was found
    // is part of the answer, and the state follows in both cases.
    case REQUEST_SETTOBOOKMARK: {
      const bool found = cursor.SetToBookmark(param(1), flag(2), flag(3));
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddBool(found);
        state(frame);
      });
      return true;
    }
    case REQUEST_FIND: {
      restore();
      // Without the flag the engine gets an empty span and the answer has no record parameter at
      // all, so the client must go by what it asked for. REQUEST_LOCATE does the same.
      const bool wanted = flag(8);
      const bool found =
          cursor.FindKey(true, param(4), wanted ? std::span<uint8_t>(record) : std::span<uint8_t>(),
                         static_cast<int32_t>(request.Int(7)), flag(6), i32(5));
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddBool(found);
        state(frame);
        if (wanted) frame.AddParam(record);
      });
      return true;
    }
    case REQUEST_LOCATE: {
      restore();
      // Field numbers take two bytes each. The count is held to what the bytes can fill, so the
      // loop does not read past the parameter: a count of 4 with 6 bytes gives three fields.
      const size_t count = std::min<size_t>(request.Int(4), param(5).size() / 2);
      std::vector<int16_t> fields;
      for (size_t i = 0; i < count; ++i)
        fields.push_back(static_cast<int16_t>(GetLE(param(5).data() + 2 * i, 2)));
      const bool wanted = flag(9);
      const bool found =
          cursor.Locate(fields, wanted ? std::span<uint8_t>(record) : std::span<uint8_t>(),
                        static_cast<int32_t>(request.Int(8)), flag(7), AsRecord(cursor, param(6)));
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddBool(found);
        state(frame);
        if (wanted) frame.AddParam(record);
      });
      return true;
    }
    case REQUEST_SETRANGE:
      restore();
      cursor.SetRange(true, param(4), i32(5), param(6), i32(7));
      replyState();
      return true;
    case REQUEST_RESETRANGE:
      restore();
      cursor.ResetRange();
      replyState();
      return true;
    case REQUEST_LOCKTABLE:
      cursor.LockTable();
      replyState();
      return true;
    case REQUEST_UNLOCKTABLE:
      cursor.UnlockTable();
      connection.Reply(0);
      return true;
    case REQUEST_UNLOCKRECORD:
      cursor.UnlockRecord(i32(4));
      connection.Reply(0);
      return true;
    // A semaphore that could not be locked or unlocked is answered as false, not as an error.
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE: {
      const bool done =
          code == REQUEST_LOCKSEMAPHORE ? cursor.LockSemaphore(i32(1)) : cursor.UnlockSemaphore(i32(1));
      connection.Reply(0, [&](TFrameBuilder& frame) { frame.AddBool(done); });
      return true;
    }
    case REQUEST_CREATETABLE: {
      // name, temporary, locale, versions, encryption and password, description, sizes, counter,
      // full-text parameters, overwrite, fields, indexes
      cursor.SetTableName(request.Text(1));
      cursor.Temporary = flag(2);
      // Set whatever the client sent; the request has no parameter for it.
      cursor.Exclusive = true;
      TTableCreateRequest create;
      TTableDefinition& definition = create.Definition;
      definition.LocaleID = static_cast<uint32_t>(request.Int(3));
      create.UserMajorVersion = static_cast<uint16_t>(request.Int(4));
      create.UserMinorVersion = static_cast<uint16_t>(request.Int(5));
      definition.Encrypted = flag(6);
      definition.Password = request.Text(7);
      create.Description = request.Text(8);
      definition.IndexPageSize = static_cast<uint32_t>(request.Int(9));
      definition.BlobBlockSize = static_cast<uint32_t>(request.Int(10));
      create.LastAutoIncValue = i32(11);
      // Up to here the parameters have fixed places; from here on they depend on the number of
      // stop words, so `at` walks them and the order of the reads must stay. With two words the
      // count is at 12, the words at 13 and 14, the two character sets at 15 and 16, the overwrite
      // flag at 17 and the number of fields at 18.
      size_t at = 12;
      const int32_t words = i32(at++);
      // A negative count says that there are no full-text parameters, while 0 is an empty list of
      // stop words. The two character sets are read in either case, since they are always sent.
      create.HasTextParams = words >= 0;
      for (int32_t i = 0; i < words; ++i) create.TextParams.StopWords.push_back(request.Text(at++));
      create.TextParams.SpaceChars = TextToCharSet(request.Text(at++));
      create.TextParams.IncludeChars = TextToCharSet(request.Text(at++));
      create.Overwrite = flag(at++);
      const size_t fields = request.Int(at++);
      for (size_t i = 0; i < fields; ++i) {
        // The size is checked first because the span below has a fixed length: made over fewer
        // bytes, it would let the decoder read past the parameter.
        if (param(at).size() != FieldDescSize) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
        definition.Fields.push_back(
            DecodeFieldDesc(std::span<const uint8_t, FieldDescSize>(param(at++).data(), FieldDescSize)));
      }
      definition.SecondaryCount = static_cast<int>(request.Int(at++));
      auto descriptor = [&](TIndexDescriptor& target) {
        if (param(at).size() != IndexDescSize) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
        std::copy(param(at).begin(), param(at).end(), target.Bytes.begin());
        ++at;
      };
      // Slot 0 and the secondary indexes, end included: a count of 2 reads three descriptors. The
      // upper bound keeps a large count from the client within the Indexes array.
      for (int i = 0; i <= std::min(definition.SecondaryCount, MaxSecondaryIndexes); ++i)
        descriptor(definition.Indexes[size_t(i)]);
      descriptor(definition.Indexes[FullTextIndexSlot]);
      cursor.CreateTable(create);
      connection.Reply(0);
      return true;
    }
    case REQUEST_DELETETABLE:
      cursor.SetTableName(request.Text(1));
      cursor.DeleteTable();
      connection.Reply(0);
      return true;
    case REQUEST_RENAMETABLE:
      cursor.SetTableName(request.Text(1));
      cursor.RenameTable(request.Text(2));
      connection.Reply(0);
      return true;
    case REQUEST_GETDATAHEADER: {
      // The name counts only for a cursor that is not open; an open one answers for the table it
      // has.
      if (!cursor.Active) cursor.SetTableName(request.Text(1));
      const TClosedDataHeader header = cursor.GetDataHeader();
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddParam(header.Bytes);
        frame.AddText(header.Password);
      });
      return true;
    }
    case REQUEST_TABLESIZE: {
      const int64_t size = cursor.GetTableSize();
      connection.Reply(0, [&](TFrameBuilder& frame) { frame.AddU64(static_cast<uint64_t>(size)); });
      return true;
    }
    case REQUEST_TEXTINDEXPARAMS: {
      std::vector<std::string> words;
      // The words and both character sets are collected before the reply is begun, and go out in
      // the order in which REQUEST_CREATETABLE reads them.
      const TLocaleStringList& list = cursor.GetStopWords();
      for (int32_t i = 0; i < list.Count(); ++i) words.push_back(list.Strings(i));
      const std::string spaces = CharSetToText(cursor.GetSpaceChars());
      const std::string includes = CharSetToText(cursor.GetIncludeChars());
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddU32(static_cast<uint32_t>(words.size()));
        for (const std::string& word : words) frame.AddText(word);
        frame.AddText(spaces);
        frame.AddText(includes);
      });
      return true;
    }
    case REQUEST_EMPTYTABLE:
      cursor.EmptyTable();
      replyState();
      return true;
    case REQUEST_ADDPRIMARYINDEX:
    case REQUEST_ADDSECONDARYINDEX: {
      restore();
      TIndexDescriptor descriptor;
      if (param(4).size() != IndexDescSize) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
      std::copy(param(4).begin(), param(4).end(), descriptor.Bytes.begin());
      const bool progress = flag(5);
      // Parameter 6 is looked at only from VersionIndexDataLost on; for a lower version the test
      // stops before it, so a request without that parameter does not fail.
      const bool dataLost = FOptions.ServerVersion >= VersionIndexDataLost && flag(6);
      // The server's events go to the client's handlers as call-backs while the index is built.
      if (progress)
        cursor.SetProgressCallback([&](int32_t percent) {
          connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
            frame.AddU16(2);
            frame.AddU32(static_cast<uint32_t>(percent));
          });
        });
      if (dataLost)
        cursor.SetDataLostCallback(
            [&](TDataLossCause cause, const std::string& message, bool& stop, bool& go) {
              connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
                frame.AddU16(6);
                frame.AddU8(static_cast<uint8_t>(cause));
                frame.AddText(message.substr(0, 255));
                frame.AddBool(stop);
                frame.AddBool(go);
              });
              // The answer is read from the same connection in the middle of the request, and the
              // index build waits for it. Its two parameters replace `stop` and `go`; a lost
              // connection or a shorter answer ends the build with an error.
              TServerRequest answer;
              if (!connection.Next(answer) || answer.Params.size() < 2)
                RaiseEngineError(DEZIVA_REMOTECALLBACKERR);
              stop = answer.Int(0) != 0;
              go = answer.Int(1) != 0;
            });
      // The handlers hold a reference to `connection`, which is good only during this call. They
      // are therefore cleared on both ways out, or a later operation of the cursor could call them
      // after it.
      try {
        if (code == REQUEST_ADDPRIMARYINDEX)
          cursor.AddPrimaryIndex(descriptor, false, dataLost, progress);
        else
          cursor.AddSecondaryIndex(descriptor, false, dataLost, progress);
      } catch (...) {
        cursor.ClearCallbacks();
        throw;
      }
      cursor.ClearCallbacks();
      replyState();
      return true;
    }
    case REQUEST_DELETEINDEX:
      restore();
      cursor.DeleteIndex(request.Text(4));
      replyState();
      return true;
    case REQUEST_DELETEALLINDEXES:
      restore();
      cursor.DeleteAllIndexes();
      replyState();
      return true;
    case REQUEST_ADDEXPRFILTER: {
      std::unique_ptr<TExpToken> tree;
      ReadExpression(param(2), tree);
      if (FOptions.ServerVersion <= VersionOldExpressionKinds) DecodeExpressionKinds(tree.get());
      // The cost flag is the last parameter, wherever that is, so it is counted from the end; the
      // chained flag has a fixed place.
      TFilterOptions options{.Chained = flag(4), .EstimateCosts = flag(request.Params.size() - 1)};
      // release() gives up the tree, so this block no longer frees it. The engine's filter pointer
      // is kept under a new handle together with its cursor, which filterOf checks.
      TFilter* filter = cursor.AddFilter(std::nullopt, tree.release(), true, nullptr, options);
      const uint32_t filterHandle = FNextFilter++;
      FFilters[filterHandle] = {handle, filter};
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddU32(filterHandle);
        frame.AddU8(filter->OptimizationLevel);
      });
      return true;
    }
    case REQUEST_ADDCALLBACKFILTER: {
      TFilterOptions options{.Chained = flag(1), .EstimateCosts = flag(request.Params.size() - 1)};
      // The client answers for the records: each test is a call-back in the middle of a request.
      TFilter* filter = cursor.AddCallbackFilter(
          [this](std::span<const uint8_t> image, int32_t number) {
            // The filter outlives the request that added it, so the connection is looked up at
            // each test; a captured `connection` would be stale by then. The client's answer must
            // be the next request: anything but a REQUEST_CALLBACKRESPONSE with a parameter raises
            // an error, and a first parameter other than 0 lets the record pass.
            TConnection& serving = *FServing;
            serving.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
              frame.AddU16(1);
              frame.AddParam(image);
              frame.AddU32(static_cast<uint32_t>(number));
            });
            TServerRequest answer;
            if (!serving.Next(answer) || answer.Code != REQUEST_CALLBACKRESPONSE || answer.Params.empty())
              RaiseEngineError(DEZIVA_REMOTECALLBACKERR);
            return answer.Int(0) != 0;
          },
          options);
      const uint32_t filterHandle = FNextFilter++;
      FFilters[filterHandle] = {handle, filter};
      connection.Reply(0, [&](TFrameBuilder& frame) { frame.AddU32(filterHandle); });
      return true;
    }
    case REQUEST_DROPFILTER: {
      restore();
      TFilter* filter = filterOf(4);
      cursor.DropFilter(filter);
      // The handles go after the engine has dropped the filters, so the pointers here are only
      // compared, not followed. A null filter removes the handles of this cursor and leaves those
      // of other cursors.
      for (auto it = FFilters.begin(); it != FFilters.end();) {
        const bool dropped =
            it->second.Cursor == handle && (filter == nullptr || it->second.Filter == filter);
        it = dropped ? FFilters.erase(it) : std::next(it);
      }
      replyState();
      return true;
    }
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER: {
      restore();
      TFilter* filter = filterOf(4);
      if (code == REQUEST_ACTIVATEFILTER)
        cursor.ActivateFilter(filter);
      else
        cursor.DeactivateFilter(filter);
      connection.Reply(0, [&](TFrameBuilder& frame) {
        // Only an activation, and only from VersionActivateTime on, has this number ahead of the
        // state; a deactivation answers with the state alone.
        if (code == REQUEST_ACTIVATEFILTER && FOptions.ServerVersion >= VersionActivateTime)
          AddDouble(frame, cursor.FilterStatistics);
        state(frame);
      });
      return true;
    }
    default:
      break;
  }
  // Codes without a case above come here. The maintenance requests get `restore` to use as they
  // need; the record blocks do not, as they work from where the server's cursor stands.
  if (AnswerMaintenance(connection, request, served, restore)) return true;
  return AnswerRecordBlock(connection, request, served);
}

// Adds the cursor's state to an answer and keeps the position sent in `served`. Both must be the
// same, since the next request's position block is compared with what is kept here. Call it after
// the operation has moved the cursor; an earlier call would tell the client the old place.
void TLoopbackServer::AddCursorState(TFrameBuilder& frame, TServedCursor& served) {
  TDataCursor& cursor = *served.Cursor;
  served.Key = Bookmark(cursor);
  served.AtBeginning = cursor.AtBeginning();
  served.AtEnd = cursor.AtEnd();
  frame.AddU32(static_cast<uint32_t>(cursor.GetRecordNumber()));
  frame.AddU32(static_cast<uint32_t>(cursor.GetPhysicalRecordNumber()));
  frame.AddU32(static_cast<uint32_t>(cursor.GetRecordCount()));
  frame.AddU32(static_cast<uint32_t>(cursor.GetPhysicalRecordCount()));
  frame.AddU32(static_cast<uint32_t>(cursor.Table()->GetNextAutoInc()));
  AddDouble(frame, cursor.DataFile().GetLastUpdated());
  frame.AddU32(static_cast<uint32_t>(cursor.GetTableRecordCount()));
  frame.AddParam(served.Key);
  frame.AddBool(served.AtBeginning);
  frame.AddBool(served.AtEnd);
}

// Answers the requests that carry many records at once, or one record field by field. No position
// block comes with them, so their own parameters start at 1, and the next and prior reads go on
// from where the cursor was left. Returns false for any other code.
bool TLoopbackServer::AnswerRecordBlock(TConnection& connection, const TServerRequest& request,
                                        TServedCursor& served) {
  TDataCursor& cursor = *served.Cursor;
  const uint16_t code = request.Code;
  const size_t recordSize = cursor.RecordSize();
  const size_t bookmarkSize = cursor.BookmarkSize();
  auto param = [&](size_t i) -> const std::vector<uint8_t>& { return request.Params.at(i); };
  // Count records and as many bookmarks, each kind laid end to end. Result is that of the read
  // that ended the block early, or 0 when all records asked for were read.
  struct TRead {
    int32_t Result = 0;
    std::vector<uint8_t> Records, Bookmarks;
    uint32_t Count = 0;
  };
  // Reading forward or backward from where the cursor stands, up to `count` records.
  auto read = [&](uint32_t count, bool forward) {
    TRead block;
    std::vector<uint8_t> record(recordSize, 0);
    for (uint32_t i = 0; i < count; ++i) {
      block.Result = forward ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record);
      // The failed read adds no record: with 5 asked for and 3 left, Count is 3 and Result tells
      // why the block ended.
      if (block.Result != 0) break;
      block.Records.insert(block.Records.end(), record.begin(), record.end());
      // Taken right after the read, while the cursor stands on that record, so that bookmark i
      // belongs to record i.
      const std::vector<uint8_t> bookmark = Bookmark(cursor);
      block.Bookmarks.insert(block.Bookmarks.end(), bookmark.begin(), bookmark.end());
      ++block.Count;
    }
    return block;
  };
  auto replyBlock = [&](const TRead& block) {
    // The block has been read by now, so the state tells where the cursor ended up, not where the
    // block began.
    connection.Reply(0, [&](TFrameBuilder& frame) {
      frame.AddU32(static_cast<uint32_t>(block.Result));
      AddCursorState(frame, served);
      frame.AddU32(block.Count);
      frame.AddParam(block.Records);
      frame.AddParam(block.Bookmarks);
    });
  };
  const auto count = [&](size_t i) {
    // A negative number, read as unsigned, is cut to 100000 as well, which bounds the memory a
    // block can take.
    return std::min<uint32_t>(static_cast<uint32_t>(request.Int(i)), 100000);
  };
  switch (code) {
    case REQUEST_READFIRSTRECORDBLOCK:
      cursor.SetToBegin();
      replyBlock(read(count(1), true));
      return true;
    case REQUEST_READNEXTRECORDBLOCK:
      replyBlock(read(count(1), true));
      return true;
    // Read backward from the end, so the last record of the table comes first in the block.
    case REQUEST_READLASTRECORDBLOCK:
      cursor.SetToEnd();
      replyBlock(read(count(1), false));
      return true;
    case REQUEST_READPRIORRECORDBLOCK:
      replyBlock(read(count(1), false));
      return true;
    case REQUEST_READABSOLUTERECORDBLOCK:
      cursor.SetToRecordNumber(static_cast<int32_t>(request.Int(1)));
      replyBlock(read(count(2), true));
      return true;
    case REQUEST_READBOOKMARKRECORDBLOCK: {
      const std::vector<uint8_t>& bookmark = param(2);
      if (!cursor.SetToBookmark(bookmark, false)) {
        replyBlock(TRead{.Result = DEZIVA_EOF});
        return true;
      }
      const int32_t offset = static_cast<int32_t>(request.Int(1));
      // The offset counts from 1, the bookmark's own record: 1 makes no step, 3 makes two forward,
      // 0 one back and -1 two back. Results of the steps are not looked at.
      for (int32_t i = 0; i < std::abs(offset - 1); ++i) {
        if (offset - 1 > 0)
          cursor.GetNextRecord({});
        else
          cursor.GetPriorRecord({});
      }
      const TRead block = read(count(4), true);
      // Going back happens after the read and before the reply, so the records are those from the
      // offset on while the state is that of the bookmark.
      if (request.Int(3) != 0) cursor.SetToBookmark(bookmark, false);
      replyBlock(block);
      return true;
    }
    case REQUEST_REFRESHRECORDBLOCK: {
      const uint32_t n = count(1);
      std::vector<uint8_t> records = param(2);
      std::vector<uint8_t> bookmarks = param(3);
      // Brought to exactly n records and n bookmarks, so that the spans below stay inside the
      // buffers when the client sent fewer bytes.
      records.resize(n * recordSize);
      bookmarks.resize(n * bookmarkSize);
      cursor.Refresh();
      for (uint32_t i = 0; i < n; ++i) {
        std::span<uint8_t> record(records.data() + i * recordSize, recordSize);
        std::span<uint8_t> bookmark(bookmarks.data() + i * bookmarkSize, bookmarkSize);
        // A record that is still there is read anew, gets status 0 and a fresh bookmark. One that
        // is not has its bytes zeroed and carries status 1 with the error, so one lost record does
        // not fail the block.
        if (cursor.SetToBookmark(bookmark, false) && cursor.GetCurrentRecord(record, false) == 0) {
          TDataCursor::SetRecordStatus(record, 0);
          cursor.GetBookmark(bookmark);
        } else {
          std::fill(record.begin(), record.end(), uint8_t{0});
          TDataCursor::SetRecordStatus(record, 1);
          TDataCursor::SetRecordResult(record, DEZIVA_KEYORRECDELETED);
        }
      }
      connection.Reply(0, [&](TFrameBuilder& frame) {
        AddCursorState(frame, served);
        frame.AddParam(records);
        frame.AddParam(bookmarks);
      });
      return true;
    }
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_UPDATERECORDBLOCK: {
      std::vector<uint8_t> record(recordSize, 0);
      std::vector<uint8_t> bookmark = param(2);
      bookmark.resize(bookmarkSize);
      uint32_t done = 0;
      try {
        if (code == REQUEST_UPDATERECORDBLOCK) {
          // An update starts from the record as stored, so the fields that are skipped below keep
          // their values; if the record cannot be found or read, it counts as deleted.
          if (!cursor.SetToBookmark(bookmark, false) || cursor.GetCurrentRecord(record, false) != 0 ||
              cursor.GetCurrentRecord(record, true) != 0)
            RaiseEngineError(DEZIVA_KEYORRECDELETED);
        } else {
          cursor.InitRecord(record);
        }
        // Values start at parameter 3. A computed field has none and a BLOB has two, its head and
        // its bytes: for a number, a computed field and a BLOB, the number is at 3 and the BLOB at
        // 4 and 5.
        size_t at = 3;
        for (uint16_t i = 1; i <= cursor.FieldCount(); ++i) {
          const TFieldDesc& field = cursor.FieldDefByNumber(i);
          if (field.Computed) continue;
          const std::vector<uint8_t>& value = param(at++);
          if (field.FieldType == ftBlob) {
            // Has a value 1, length 4, the client's server handle 4, then the bytes: a value
            // without a handle was not opened by the client and stays as stored.
            const std::vector<uint8_t>& data = param(at++);
            // The head is 1 + 4 + 4 = 9 bytes, and the length in it must agree with the bytes that
            // follow.
            if (value.size() != 9 || GetLE(value.data() + 1, 4) != data.size())
              RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
            if (GetLE(value.data() + 5, 4) == 0) continue;
            cursor.OpenBlob(i, record, true, false, false, BlobModeReadWrite);
            cursor.TruncateBlob(i, record, false, 0);
            cursor.PutBlob(i, record, false, data, 0);
            continue;
          }
          // A field takes one byte more than its PhysicalSize in the record, so a field of 4 bytes
          // comes as 5. The exact size keeps the copy from running into the next field.
          if (value.size() != size_t{field.PhysicalSize} + 1) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
          std::copy(value.begin(), value.end(), record.begin() + field.RecordOffset);
        }
        if (code == REQUEST_ADDRECORDBLOCK)
          cursor.AppendRecord(record);
        else
          cursor.ModifyRecord(record);
        cursor.FreeAllBlobs(true);
        // Read again after the write, so that the client gets the record as it is now stored, and
        // a bookmark of where it now lies.
        cursor.GetCurrentRecord(record, false);
        TDataCursor::SetRecordStatus(record, 0);
        bookmark = Bookmark(cursor);
        done = 1;
      } catch (const EDEZIVAEngineError& e) {
        // An engine error becomes part of the answer: the edit is cancelled, the BLOBs are freed,
        // and the zeroed record carries the error code with `done` at 0. Status 1 means that the
        // record to update is gone, 2 any other error. Exceptions of other types pass through.
        cursor.CancelRecord();
        cursor.FreeAllBlobs(true);
        std::fill(record.begin(), record.end(), uint8_t{0});
        const bool missing = code == REQUEST_UPDATERECORDBLOCK && e.ErrorCode() == DEZIVA_KEYORRECDELETED;
        TDataCursor::SetRecordStatus(record, missing ? 1 : 2);
        TDataCursor::SetRecordResult(record, e.ErrorCode());
      }
      connection.Reply(0, [&](TFrameBuilder& frame) {
        AddCursorState(frame, served);
        frame.AddU32(done);
        frame.AddParam(record);
        frame.AddParam(bookmark);
      });
      return true;
    }
    case REQUEST_DELETERECORDBLOCK: {
      const uint32_t n = count(1);
      std::vector<uint8_t> records = param(2);
      std::vector<uint8_t> bookmarks = param(3);
      records.resize(n * recordSize);
      bookmarks.resize(n * bookmarkSize);
      uint32_t deleted = 0;
      // Each record is found by its bookmark and judged by itself: of three with one already gone,
      // two are deleted and the answer counts 2.
      for (uint32_t i = 0; i < n; ++i) {
        std::span<uint8_t> record(records.data() + i * recordSize, recordSize);
        std::span<const uint8_t> bookmark(bookmarks.data() + i * bookmarkSize, bookmarkSize);
        // The stored record is read into a buffer of its own for the deletion; the client's copy
        // goes back with only its status and result changed.
        std::vector<uint8_t> current(recordSize, 0);
        if (cursor.SetToBookmark(bookmark, false) && cursor.GetCurrentRecord(current, false) == 0) {
          cursor.DeleteRecord(current, true);
          cursor.GetPriorRecord({});
          TDataCursor::SetRecordStatus(record, 1);
          TDataCursor::SetRecordResult(record, 0);
          ++deleted;
        } else {
          // The status is 1 in both branches, as the record is gone either way; the result tells a
          // deletion done here, 0, from a record that was not found.
          TDataCursor::SetRecordStatus(record, 1);
          TDataCursor::SetRecordResult(record, DEZIVA_KEYORRECDELETED);
        }
      }
      connection.Reply(0, [&](TFrameBuilder& frame) {
        AddCursorState(frame, served);
        frame.AddU32(deleted);
        frame.AddParam(records);
      });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tvtest
