// The remote cursor's BLOBs, whole-table requests, headers and index changes.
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

// ---- BLOBs

uint32_t TRemoteCursor::OpenBlob(int32_t field, std::span<uint8_t> record, bool temporary,
                                 bool tableNumbering, uint8_t mode) {
  FCursor.CheckBuffer(record);
  const TFieldDesc& desc = FCursor.BlobFieldDef(field, tableNumbering);
  const TBlobSlot slot = ReadBlobSlot(desc, record, FCursor.ErrorNames());
  // A BLOB that is already open is served from the client's copy without a request.
  if (TOpenBlob* open = FCursor.FindOpenBlobBySlot(slot.Value)) {
    // A lasting read-write open takes over a temporary one together with its reference, so no
    // reference is added. Any other repeated open adds one.
    if (mode == BlobModeReadWrite && open->Temporary && !temporary) {
      open->Temporary = false;
    } else {
      open->AddRef();
    }
    return uint32_t(open->GetSize());
  }
  // A negative slot with no open entry is a handle this cursor no longer knows, so it cannot be
  // opened as a stored value.
  if (slot.Value < 0) RaiseEngineError(DEZIVA_INVALIDBLOBOFFSET, FCursor.ErrorNames());
  // Checked before the request, so that the server does not open a BLOB for which the client has
  // no room.
  if (FCursor.FOpenBlobs.size() >= MaxOpenBlobs) RaiseEngineError(DEZIVA_OPENBLOBLIMIT, FCursor.ErrorNames());
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_OPENBLOB, false, [&](TFrameBuilder& frame) {
    frame.AddU16(static_cast<uint16_t>(field));
    frame.AddParam(record.first(FCursor.RecordSize()));
    frame.AddU8(mode);
    frame.AddBool(tableNumbering);
    frame.AddBool(temporary);
  });
  // The answer goes into a buffer of its own, so the caller's record stays unchanged until every
  // check has passed.
  std::vector<uint8_t> image(FCursor.RecordSize(), 0);
  ReadRecord(reply, image);
  const TBlobSlot opened = ReadBlobSlot(desc, image, FCursor.ErrorNames());
  const uint32_t size = reply.ReadU32();
  const std::span<const uint8_t> data = reply.ReadParam();
  // The record now carries the server's handle of the BLOB, and the value is as long as it says.
  if (opened.Value >= 0 || opened.Value == INT32_MIN || size > MaxBlobSize || data.size() != size)
    RaiseDamaged();
  auto blob = std::make_unique<TOpenBlob>(desc, tableNumbering);
  // FirstBlock and BlobID come from the slot as it was before the open; the answer's slot holds
  // the handle instead.
  blob->FirstBlock = uint32_t(slot.Value);
  blob->RecordNumber = TDataCursor::GetRecordResult(record);
  blob->Mode = mode;
  blob->Temporary = temporary;
  blob->BlobID = slot.BlobID;
  // A returned slot of -7 means handle 7. INT32_MIN was refused above because it has no positive
  // counterpart in 32 bits.
  blob->ServerHandle = uint32_t(-opened.Value);
  blob->Data().assign(data.begin(), data.end());
  blob->AddRef();
  // From here on the caller's record carries the negative slot, by which later calls find the
  // entry added below.
  std::copy(image.begin(), image.end(), record.begin());
  FCursor.FOpenBlobs.push_back(std::move(blob));
  return size;
}

// Only tells the server; the client's list of open BLOBs is not changed here. A record longer than
// RecordSize is cut, and a shorter one is sent as it is.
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

// With all false only temporary BLOBs count. An entry without a server handle does not count in
// either case, and an empty list gives false.
bool TRemoteCursor::HoldsServerBlobs(bool all) const {
  return std::any_of(FCursor.FOpenBlobs.begin(), FCursor.FOpenBlobs.end(),
                     [&](const std::unique_ptr<TOpenBlob>& blob) {
                       return blob->ServerHandle != 0 && (all || blob->Temporary);
                     });
}

// Drops every copy whatever its reference count, and sends nothing. Pointers to the entries are
// invalid afterwards.
void TRemoteCursor::ForgetBlobCopies() {
  FCursor.FOpenBlobs.clear();
}

// Each open BLOB's slot in the record is dealt with first, because ShowStoredSlot needs the entry
// that the clearing destroys. A handle left in the record would match no entry, and the next
// OpenBlob would refuse it.
void TRemoteCursor::ForgetBlobCopies(std::span<uint8_t> record) {
  for (const int32_t field : FCursor.BlobFields(false))
    if (const TOpenBlob* blob = FCursor.FindOpenBlob(field, record)) FCursor.ShowStoredSlot(*blob, record);
  ForgetBlobCopies();
}

void TRemoteCursor::AddChangedBlobs(TFrameBuilder& frame) {
  // Collected first because the number of BLOBs goes ahead of them in the frame. With nothing
  // changed, a single 0 is sent.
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
    // An emptied BLOB sends its length of 0 and no data parameter at all, so a reader must look at
    // the length before expecting one.
    if (blob->GetSize() > 0) frame.AddParam(blob->Data());
  }
}

// ---- whole tables

namespace {

// Sends the text's bytes as one parameter, without a terminator; an empty text gives an empty
// parameter.
void AddChars(TFrameBuilder& frame, std::string_view text) {
  frame.AddParam(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

// Used for both creating and altering a table, so a change to this layout changes both requests.
void TRemoteCursor::AddTextParams(TFrameBuilder& frame, const TTableCreateRequest& request) {
  // -1 words for none (the engine's defaults).
  frame.AddU32(request.HasTextParams ? static_cast<uint32_t>(request.TextParams.StopWords.size())
                                     : 0xFFFFFFFFu);
  // Parameters with an empty word list send a count of 0, which is distinct from the marker for no
  // parameters.
  if (request.HasTextParams)
    for (const std::string& word : request.TextParams.StopWords) AddChars(frame, word);
  // The two character sets are sent in either case, empty when there are no parameters, so what
  // follows keeps its place in the frame.
  AddChars(frame, request.HasTextParams ? CharSetToText(request.TextParams.SpaceChars) : std::string());
  AddChars(frame, request.HasTextParams ? CharSetToText(request.TextParams.IncludeChars) : std::string());
}

void TRemoteCursor::AddFieldsAndIndexes(TFrameBuilder& frame, const TTableCreateRequest& request) {
  const TTableDefinition& definition = request.Definition;
  frame.AddU16(static_cast<uint16_t>(definition.Fields.size()));
  for (const TFieldDesc& field : definition.Fields) {
    std::array<uint8_t, FieldDescSize> bytes{};
    EncodeFieldDesc(field, bytes);
    frame.AddParam(bytes);
  }
  // The clamp keeps the count within the range of secondary indexes before it is used to index the
  // array.
  const int secondary = std::clamp(definition.SecondaryCount, 0, MaxSecondaryIndexes);
  frame.AddU8(static_cast<uint8_t>(secondary));
  // The count leaves out the primary index in slot 0, hence the inclusive loop: with 2 secondary
  // indexes, slots 0, 1 and 2 are sent, then the full-text descriptor, four parameters in all.
  for (int i = 0; i <= secondary; ++i) frame.AddParam(definition.Indexes[size_t(i)].Bytes);
  frame.AddParam(definition.Indexes[FullTextIndexSlot].Bytes);
}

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
    // A password set on a table that is not encrypted is not sent; an empty parameter takes its
    // place.
    AddChars(frame, definition.Encrypted ? definition.Password : std::string());
    AddChars(frame, request.Description);
    frame.AddU32(definition.IndexPageSize);
    frame.AddU32(definition.BlobBlockSize);
    frame.AddU32(static_cast<uint32_t>(request.LastAutoIncValue));
    AddTextParams(frame, request);
    frame.AddBool(request.Overwrite);
    AddFieldsAndIndexes(frame, request);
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
  // The range is cleared only after the server has emptied the table, so a failed request leaves
  // it set.
  FCursor.ClearRange();
}

// An open cursor answers from its own copy of the table without a request; a closed one asks the
// server by name. Both ways cut the password to maxPasswordLength.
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

// Asks the server even when the cursor is open, where GetDataHeader would use the client's copy.
// The password that follows the header in the answer is left unread.
TDataHeader TRemoteCursor::ReadServerHeader() {
  Create();
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_GETDATAHEADER, false,
                             [&](TFrameBuilder& frame) { AddChars(frame, FCursor.GetTableName()); });
  return DecodeDataHeader(ReadExactly(reply, DataHeaderSize).first<DataHeaderSize>());
}

int64_t TRemoteCursor::GetTableSize() {
  TRemoteExchange exchange(Session());
  return static_cast<int64_t>(Call(REQUEST_TABLESIZE, false).ReadU64());
}

TTextIndexParams TRemoteCursor::GetTextIndexParams() {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_TEXTINDEXPARAMS, false);
  TTextIndexParams params;
  // Reads the layout AddTextParams writes, except that a count of -1 is refused here as damage.
  const int32_t count = ReadI32(reply);
  // Each word takes at least its 4-byte length.
  if (count < 0 || size_t(count) > reply.Remaining() / 4) RaiseDamaged();
  // The check above bounds this reservation by the bytes received: with 40 bytes left, at most 10
  // words are accepted.
  params.StopWords.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) params.StopWords.push_back(reply.ReadText());
  params.SpaceChars = TextToCharSet(reply.ReadText());
  params.IncludeChars = TextToCharSet(reply.ReadText());
  return params;
}

// ---- indexes

void TRemoteCursor::ReselectIndex(uint8_t former) {
  // Keeps the former index if its number still exists or means physical order, and otherwise falls
  // back to the primary index, number 0.
  const uint8_t target =
      former == PhysicalOrderIndex || int(former) <= FTable.SecondaryCount() ? former : uint8_t{0};
  // The selection passes through NoIndexChosen even when the target is the current number, since
  // the descriptor behind that number may have been replaced.
  FCursor.SelectIndex(NoIndexChosen);
  FCursor.SelectIndex(target);
}

// The server builds the index first; then the client brings its own descriptor list in line
// without fetching it again.
void TRemoteCursor::AddIndex(const TIndexDescriptor& descriptor, bool primary, bool dataLostSet,
                             bool progressSet) {
  TRemoteExchange exchange(Session());
  // A server older than VersionIndexDataLost gets a frame without this flag, so dataLostSet has no
  // effect there.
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
  // Keys of an index that is not unique take 4 bytes more: a computed size of 20 is stored as 24,
  // and as 20 when unique. A primary index counts as unique here although its flag is set only
  // below.
  stored.SetKeySize(uint16_t(size.KeySize + (unique ? 0u : 4u)));
  stored.SetFlag(index_desc_offset::FieldCount, uint8_t(size.FieldsFound));
  if (primary) {
    stored.SetName("");
    stored.SetFlag(index_desc_offset::Unique, 1);
    FTable.Indexes[0] = stored;
  } else if (FTable.SecondaryCount() < MaxSecondaryIndexes) {
    // Appended at the end, so the numbers of the existing indexes do not change.
    FTable.Indexes.push_back(stored);
    SetIndexCount(FTable.SecondaryCount());
  }
  ReselectIndex(FCursor.IndexNumber());
  // Read last, so that the server's cursor state stands over whatever the reselection did.
  ReadCursorState(reply);
}

// The server finds the index by name and the client by number, so the caller must pass both for
// the same index.
void TRemoteCursor::DeleteIndex(uint8_t number, const std::string& name) {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_DELETEINDEX, true, [&](TFrameBuilder& frame) {
    frame.AddParam(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  });
  FCursor.ClearRange();
  if (number == 0) {
    // Slot 0 is replaced, not erased, so a primary descriptor is still there and the secondary
    // numbers stay put.
    FTable.Indexes[0] = BuiltInPrimaryIndexDesc();
  } else if (number < FTable.Indexes.size()) {
    // Later indexes move down by one: after number 2 of 4 is deleted, the former 3 and 4 are 2 and
    // 3.
    FTable.Indexes.erase(FTable.Indexes.begin() + number);
    SetIndexCount(FTable.SecondaryCount());
  }
  // Goes to the primary index because the old number may now belong to another index or to none.
  ReselectIndex(0);
  FCursor.UpdateFilterActive();
  ReadCursorState(reply);
}

void TRemoteCursor::DeleteAllIndexes() {
  TRemoteExchange exchange(Session());
  TFrameReader& reply = Call(REQUEST_DELETEALLINDEXES, true);
  FCursor.ClearRange();
  // Leaves the built-in primary descriptor as the only entry, which the reselection of index 0
  // below relies on.
  FTable.Indexes.assign(1, BuiltInPrimaryIndexDesc());
  SetIndexCount(0);
  ReselectIndex(0);
  FCursor.UpdateFilterActive();
  ReadCursorState(reply);
}

}  // namespace deziva
