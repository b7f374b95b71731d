// The loopback server's whole-table maintenance requests (layouts in remote_cursor_maintenance.cpp):
// each runs the operation on the server cursor of the local engine, with the cursor's events sent
// to the client as call-backs for the kinds the client asked for.

#include <algorithm>
#include <optional>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/table_import_export.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/index_file.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/strings.h"
#include "tests/support/loopback_server.h"

namespace tvtest {

using namespace deziva;

namespace {

// Call-back texts are at most 255 characters.
std::string Short(const std::string& text) {
  return text.substr(0, 255);
}

// Each flag stands for one kind of event. They default to false, so a caller names just the kinds
// its operation takes; AlterTable sets Progress and DataLost and leaves the other two off.
struct TRelays {
  bool Progress = false;
  bool StepProgress = false;
  bool Log = false;
  bool DataLost = false;
};

// Runs `work` with the server cursor's events sent to the client; the handlers go afterwards.
template <typename TWork>
void Relayed(TLoopbackServer::TConnection& connection, TDataCursor& cursor, TRelays relays, TWork work) {
  // Handlers left from an earlier operation go first, so a kind the client did not ask for finds
  // none.
  cursor.ClearCallbacks();
  if (relays.Progress)
    cursor.SetProgressCallback([&](int32_t percent) {
      connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
        // The leading number tells the client the kind and with it the layout of the rest: 2 is
        // followed by the percent alone, 4 puts the step's text before the percent.
        frame.AddU16(2);
        frame.AddU32(static_cast<uint32_t>(percent));
      });
    });
  if (relays.StepProgress)
    cursor.SetSteppedProgressCallback([&](const std::string& step, int32_t percent) {
      connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
        frame.AddU16(4);
        frame.AddText(Short(step));
        frame.AddU32(static_cast<uint32_t>(percent));
      });
    });
  if (relays.Log)
    cursor.SetLogCallback([&](const std::string& line) {
      connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
        frame.AddU16(5);
        frame.AddText(Short(line));
      });
    });
  if (relays.DataLost)
    cursor.SetDataLostCallback([&](TDataLossCause cause, const std::string& message, bool& stop, bool& go) {
      connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
        frame.AddU16(6);
        frame.AddU8(static_cast<uint8_t>(cause));
        frame.AddText(Short(message));
        // The engine's present values of both flags travel along, so the client can see the
        // defaults before it answers.
        frame.AddBool(stop);
        frame.AddBool(go);
      });
      // Unlike the other kinds this one waits. The operation stands still inside the handler while
      // the next frame is read from the same connection; that frame must be the call-back response
      // with both flags, anything else or a lost connection raises the call-back error.
      TServerRequest answer;
      if (!connection.Next(answer) || answer.Code != REQUEST_CALLBACKRESPONSE || answer.Params.size() < 2)
        RaiseEngineError(DEZIVA_REMOTECALLBACKERR);
      stop = answer.Int(0) != 0;
      go = answer.Int(1) != 0;
    });
  // The handlers hold a reference to the connection, while the cursor belongs to the server and
  // can outlive it. They are therefore removed on both ways out, and the exception goes on to
  // become the error reply.
  try {
    work();
  } catch (...) {
    cursor.ClearCallbacks();
    throw;
  }
  cursor.ClearCallbacks();
}

// Reads parameters one after the other, refusing a request that ends early or has a descriptor
// of the wrong size.
class TParams {
 public:
  // Keeps a reference, so the request must outlive the reader. Parameters before `first` are
  // skipped: 1 for operations on a closed table, 4 for those on an open cursor.
  TParams(const TServerRequest& request, size_t first) : FRequest(request), FAt(first) {}
  // Takes one parameter per call, so the order of the calls is the layout of the request. The
  // reference points into the request itself.
  const std::vector<uint8_t>& Next() {
    if (FAt >= FRequest.Params.size()) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
    return FRequest.Params[FAt++];
  }
  std::string Text() {
    const std::vector<uint8_t>& bytes = Next();
    return std::string(bytes.begin(), bytes.end());
  }
  uint64_t Int() {
    const std::vector<uint8_t>& bytes = Next();
    // More than eight bytes would not fit the result, and an empty parameter is refused rather
    // than read as zero.
    if (bytes.empty() || bytes.size() > 8) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
    return GetLE(bytes.data(), bytes.size());
  }
  bool Flag() { return Int() != 0; }
  TFieldDesc Field() {
    const std::vector<uint8_t>& bytes = Next();
    // A span of fixed extent may only be built over exactly that many bytes, so the check has to
    // come before the decoding.
    if (bytes.size() != FieldDescSize) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
    return DecodeFieldDesc(std::span<const uint8_t, FieldDescSize>(bytes.data(), FieldDescSize));
  }
  void Index(TIndexDescriptor& target) {
    const std::vector<uint8_t>& bytes = Next();
    // The copy runs to the end of the parameter; this check is what bounds the write into the
    // descriptor.
    if (bytes.size() != IndexDescSize) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
    std::copy(bytes.begin(), bytes.end(), target.Bytes.begin());
  }

 private:
  const TServerRequest& FRequest;
  size_t FAt;
};

void ReadTextParams(TParams& in, TTableCreateRequest& request) {
  // The count is signed: 0xFFFFFFFF becomes -1, which means no text parameters, whereas 0 means
  // they are given with an empty stop word list. The two character sets follow in either case and
  // must be read to keep the position right.
  const int32_t words = static_cast<int32_t>(in.Int());
  request.HasTextParams = words >= 0;
  for (int32_t i = 0; i < words; ++i) request.TextParams.StopWords.push_back(in.Text());
  request.TextParams.SpaceChars = TextToCharSet(in.Text());
  request.TextParams.IncludeChars = TextToCharSet(in.Text());
}

void ReadFieldsAndIndexes(TParams& in, TTableDefinition& definition) {
  // A count larger than the request can back ends in the error from Next.
  const size_t fields = in.Int();
  for (size_t i = 0; i < fields; ++i) definition.Fields.push_back(in.Field());
  definition.SecondaryCount = std::min(static_cast<int>(in.Int()), MaxSecondaryIndexes);
  // Slot 0 is sent besides the counted ones: a SecondaryCount of 2 reads slots 0, 1 and 2. The
  // full-text descriptor comes after them.
  for (int i = 0; i <= definition.SecondaryCount; ++i) in.Index(definition.Indexes[size_t(i)]);
  in.Index(definition.Indexes[FullTextIndexSlot]);
}

TDelimitedTextOptions ReadTextOptions(TParams& in) {
  TDelimitedTextOptions options;
  options.FileName = in.Text();
  // The character travels as a number, so 59 becomes a semicolon.
  options.Delimiter = static_cast<char>(in.Int());
  const size_t count = in.Int();
  // Every descriptor adds an entry, skipped columns too, so positions in the list still match the
  // columns of the text file.
  for (size_t i = 0; i < count; ++i) {
    TFieldDesc field = in.Field();
    // A descriptor without a name stands for a skipped column.
    if (field.Name.empty())
      options.Fields.emplace_back(std::nullopt);
    else
      options.Fields.emplace_back(std::move(field));
  }
  options.DateFormat = in.Text();
  options.TimeFormat = in.Text();
  options.DecimalSeparator = static_cast<char>(in.Int());
  options.Headers = in.Flag();
  options.ProgressWanted = in.Flag();
  return options;
}

}  // namespace

// Returns false, with nothing changed or sent, for a code it does not handle, so the caller can go
// on looking. Engine errors are not caught here; they leave as exceptions and Serve sends them.
bool TLoopbackServer::AnswerMaintenance(TConnection& connection, const TServerRequest& request,
                                        TServedCursor& served, const std::function<void()>& restore) {
  TDataCursor& cursor = *served.Cursor;
  const uint16_t code = request.Code;
  // From this version on both stream requests carry an extra parameter ahead of the progress flag.
  // It is read and dropped; otherwise it would be taken for the flag.
  const bool pad = FOptions.ServerVersion >= VersionStreamPad;
  // Reads the state at the moment it is called, so it has to run after the operation.
  auto replyState = [&] {
    connection.Reply(0, [&](TFrameBuilder& frame) { AddCursorState(frame, served); });
  };
  // The operations on a closed table: the client checked its guards, the server's cursor takes
  // the table for itself.
  auto closedTable = [&](TParams& in) {
    // The table name is the first parameter of these requests, so this must run before any other
    // read from `in`.
    cursor.SetTableName(in.Text());
    cursor.Exclusive = true;
    cursor.ReadOnly = false;
  };
  switch (code) {
    case REQUEST_ALTERTABLE: {
      TParams in(request, 1);
      closedTable(in);
      TTableCreateRequest alter;
      TTableDefinition& definition = alter.Definition;
      definition.LocaleID = static_cast<uint32_t>(in.Int());
      alter.UserMajorVersion = static_cast<uint16_t>(in.Int());
      alter.UserMinorVersion = static_cast<uint16_t>(in.Int());
      definition.Encrypted = in.Flag();
      definition.Password = in.Text();
      alter.Description = in.Text();
      definition.IndexPageSize = static_cast<uint32_t>(in.Int());
      definition.BlobBlockSize = static_cast<uint32_t>(in.Int());
      alter.LastAutoIncValue = static_cast<int32_t>(in.Int());
      ReadTextParams(in, alter);
      const bool noBackup = in.Flag();
      const bool progress = in.Flag();
      const bool dataLost = in.Flag();
      // These come last in the request, after the flags, yet belong to the definition inside
      // `alter`, so they must be read before the operation starts.
      ReadFieldsAndIndexes(in, definition);
      Relayed(connection, cursor, {.Progress = progress, .DataLost = dataLost},
              [&] { cursor.AlterTable(alter, noBackup, progress, dataLost); });
      // Sent after the operation has returned, so its call-backs precede the final answer. An
      // exception skips this line.
      connection.Reply(0);
      return true;
    }
    case REQUEST_REPAIRTABLE: {
      TParams in(request, 1);
      closedTable(in);
      // One statement per flag: the evaluation order of call arguments is not fixed, and the flags
      // must be taken in request order.
      const bool verifyOnly = in.Flag();
      const bool adopt = in.Flag();
      const bool steps = in.Flag();
      const bool log = in.Flag();
      const bool force = in.Flag();
      bool clean = false;
      Relayed(connection, cursor, {.StepProgress = steps, .Log = log},
              [&] { clean = cursor.RepairTable(verifyOnly, adopt, steps, log, force); });
      connection.Reply(0, [&](TFrameBuilder& frame) { frame.AddBool(clean); });
      return true;
    }
    case REQUEST_UPGRADETABLE: {
      TParams in(request, 1);
      closedTable(in);
      const bool steps = in.Flag();
      const bool log = in.Flag();
      Relayed(connection, cursor, {.StepProgress = steps, .Log = log},
              [&] { cursor.UpgradeTable(steps, log); });
      connection.Reply(0);
      return true;
    }
    case REQUEST_OPTIMIZETABLE: {
      TParams in(request, 1);
      closedTable(in);
      const std::string index = in.Text();
      const bool noBackup = in.Flag();
      const bool progress = in.Flag();
      Relayed(connection, cursor, {.Progress = progress},
              [&] { cursor.OptimizeTable(index, noBackup, progress); });
      connection.Reply(0);
      return true;
    }
    case REQUEST_COPYTABLE: {
      TParams in(request, 1);
      const std::string target = in.Text();
      const std::string newName = in.Text();
      const bool indexes = in.Flag();
      const bool progress = in.Flag();
      Relayed(connection, cursor, {.Progress = progress},
              [&] { cursor.CopyTable(target, newName, indexes, progress); });
      replyState();
      return true;
    }
    case REQUEST_IMPORTTABLE:
    case REQUEST_EXPORTTABLE: {
      restore();
      TParams in(request, 4);
      TDelimitedTextOptions options = ReadTextOptions(in);
      Relayed(connection, cursor, {.Progress = options.ProgressWanted}, [&] {
        // Both directions share one layout of options; just the call differs.
        if (code == REQUEST_IMPORTTABLE)
          cursor.ImportTable(options);
        else
          cursor.ExportTable(options);
      });
      replyState();
      return true;
    }
    case REQUEST_SAVETOSTREAM: {
      restore();
      TParams in(request, 4);
      if (pad) in.Int();
      const bool progress = in.Flag();
      std::vector<uint8_t> block;
      Relayed(connection, cursor, {.Progress = progress}, [&] { block = cursor.SaveToStream(progress); });
      // The block is complete before the reply is built, and its size goes ahead of it, the same
      // pair that loading expects.
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddU32(static_cast<uint32_t>(block.size()));
        frame.AddParam(block);
        AddCursorState(frame, served);
      });
      return true;
    }
    case REQUEST_LOADFROMSTREAM: {
      restore();
      TParams in(request, 4);
      const size_t size = in.Int();
      const std::vector<uint8_t>& block = in.Next();
      // The size sent must agree exactly with the bytes received, before the cursor sees any of
      // them.
      if (block.size() != size) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
      if (pad) in.Int();
      const bool progress = in.Flag();
      Relayed(connection, cursor, {.Progress = progress}, [&] { cursor.LoadFromStream(block, progress); });
      replyState();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tvtest
