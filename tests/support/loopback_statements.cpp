// The loopback server's statement requests: the statement runs on the local engine, and its
// result cursor is served like any other cursor (the statement keeps owning it). The layouts are
// those of engine/sql/remote_statement.cpp.

#include <cstring>
#include <map>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/field_types.h"
#include "engine/storage/request_codes.h"
#include "tests/support/loopback_server.h"

namespace tvtest {

using namespace deziva;

// Statement handles count up from 1 through Next, and freeing an entry does not give its number
// back. While ResultCursor is not 0, the cursor is held twice: by the statement, which owns it,
// and by the unique_ptr in FCursors. ReleaseResult has to undo the second hold before the
// statement is prepared again or destroyed, or the cursor would be deleted twice.
struct TLoopbackServer::TServedStatements {
  struct TEntry {
    std::unique_ptr<TQueryStatement> Statement;
    // Not owned; ForgetStatements picks the entries of one database by this pointer.
    TDataDirectory* Database = nullptr;
    uint32_t ResultCursor = 0;  // its handle among the served cursors, 0 for none
  };
  std::map<uint32_t, TEntry> Entries;
  uint32_t Next = 1;

  // The result cursor leaves the served ones before the statement lets it go.
  static void ReleaseResult(TLoopbackServer& server, TEntry& entry) {
    // With the reset to 0 at the end, this makes a second call for the same entry do nothing.
    if (entry.ResultCursor == 0) return;
    server.ForgetFilters(entry.ResultCursor);
    auto served = server.FCursors.find(entry.ResultCursor);
    if (served != server.FCursors.end()) {
      (void)served->second.Cursor.release();  // the statement's own
      // The unique_ptr is empty by now, so erasing the map entry leaves the cursor itself alive.
      server.FCursors.erase(served);
    }
    entry.ResultCursor = 0;
  }
};

namespace {

// Sends the bit pattern of the value as a 64-bit integer, so no rounding or text conversion takes
// place: 1.0 goes out as 0x3FF0000000000000.
void AddDouble(TFrameBuilder& frame, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  frame.AddU64(bits);
}

// The parameter values of an execute request from parameter `at` on.
std::vector<TParamValue> ReadParamValues(const TServerRequest& request, size_t& at) {
  // The request holds the count, then all descriptors, then the values. On return `at` stands
  // behind the last value. For a string and a BLOB with `at` = 1: the count is parameter 1, the
  // descriptors 2 and 3, the string's slot 4, the BLOB's slot 5 and its content 6, and `at` ends
  // as 7.
  const size_t count = request.Int(at++);
  std::vector<TFieldDesc> fields;
  for (size_t i = 0; i < count; ++i) {
    const std::vector<uint8_t>& bytes = request.Params.at(at++);
    // The span below has a fixed extent, so building it from a parameter of another length would
    // be undefined behaviour.
    if (bytes.size() != FieldDescSize) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
    fields.push_back(DecodeFieldDesc(std::span<const uint8_t, FieldDescSize>(bytes.data(), FieldDescSize)));
  }
  std::vector<TParamValue> values;
  for (const TFieldDesc& field : fields) {
    const std::vector<uint8_t>& slot = request.Params.at(at++);
    // A slot is one flag byte followed by PhysicalSize bytes of data. The check also ensures that
    // slot[0] exists.
    if (slot.size() != size_t{field.PhysicalSize} + 1) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
    TParamValue value;
    value.IsNull = slot[0] == 0;
    value.DataType = field.FieldType;
    value.SubType = field.SubType;
    value.Scale = field.Decimals;
    if (field.FieldType == ftBlob) {
      // A BLOB's content is a parameter of its own behind its slot. It is read for a null value
      // too, so that `at` stays in step with the values that follow.
      value.Bytes = request.Params.at(at++);
    } else if (field.FieldType == ftString) {
      // The text ends at the first zero byte, or fills the slot when there is none: 1, 'a', 'b',
      // 0, 0 gives "ab".
      const auto end = std::find(slot.begin() + 1, slot.end(), uint8_t{0});
      value.Bytes.assign(slot.begin() + 1, end);
    } else {
      value.Bytes.assign(slot.begin() + 1, slot.end());
    }
    if (value.IsNull) value.Bytes.clear();
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace

void TLoopbackServer::ForgetStatements(TDataDirectory* database) {
  // FStatements is created by the first statement request, so it may still be null here.
  if (!FStatements) return;
  for (auto it = FStatements->Entries.begin(); it != FStatements->Entries.end();) {
    if (database != nullptr && it->second.Database != database) {
      ++it;
      continue;
    }
    // Has to come before the erase, which destroys the statement and with it the result cursor.
    TServedStatements::ReleaseResult(*this, it->second);
    it = FStatements->Entries.erase(it);
  }
}

bool TLoopbackServer::AnswerStatement(TConnection& connection, const TServerRequest& request) {
  const uint16_t code = request.Code;
  if (code != REQUEST_CREATESTMT && code != REQUEST_PREPARESTMT && code != REQUEST_EXECUTESTMT &&
      code != REQUEST_FREESTMT)
    return false;
  // A shared_ptr is what lets the header declare TServedStatements without defining it: the
  // deleter is fixed here, where the type is complete.
  if (!FStatements) FStatements = std::make_shared<TServedStatements>();
  const int64_t version = FOptions.ServerVersion;
  auto flag = [&](size_t i) { return request.Int(i) != 0; };
  if (code == REQUEST_CREATESTMT) {
    auto found = FDatabases.find(static_cast<uint32_t>(request.Int(0)));
    if (found == FDatabases.end()) RaiseEngineError(DEZIVA_REMOTEUNKNOWN, {.Message = "no such database"});
    const uint32_t handle = FStatements->Next++;
    TServedStatements::TEntry& entry = FStatements->Entries[handle];
    entry.Statement = std::make_unique<TQueryStatement>(*found->second);
    entry.Database = found->second;
    connection.Reply(0, [&](TFrameBuilder& frame) { frame.AddU32(handle); });
    return true;
  }
  // The remaining three requests all carry the statement's handle as parameter 0.
  const uint32_t handle = static_cast<uint32_t>(request.Int(0));
  auto found = FStatements->Entries.find(handle);
  if (found == FStatements->Entries.end())
    RaiseEngineError(DEZIVA_REMOTEUNKNOWN, {.Message = "no such statement"});
  TServedStatements::TEntry& entry = found->second;
  TQueryStatement& statement = *entry.Statement;
  auto releaseResult = [&] { TServedStatements::ReleaseResult(*this, entry); };

  switch (code) {
    case REQUEST_FREESTMT:
      releaseResult();
      // From here on `entry` and `statement` refer to a destroyed object and must not be used.
      FStatements->Entries.erase(found);
      connection.Reply(0);
      return true;
    case REQUEST_PREPARESTMT: {
      // A statement may be prepared more than once. The handle of its earlier result is withdrawn
      // first, so that FCursors holds no pointer to a cursor that Prepare replaces.
      releaseResult();
      const std::string text = request.Text(2);
      // The client sends the length of the text in bytes beside the text, and the two must agree.
      if (request.Int(1) != text.size()) RaiseEngineError(DEZIVA_REMOTEINVREQUEST);
      // The cast brings back the sign: a four-byte 0xFFFFFFFF becomes -1, which means no limit,
      // while 0 counts as a limit.
      const int32_t maxRows = static_cast<int32_t>(request.Int(4));
      // A row limit is kept by the result's reader, which a served cursor does not have: a
      // limited SELECT is canned here.
      statement.RequestLive = flag(3) && maxRows < 0;
      statement.MaxRowCount = maxRows;
      int32_t line = 1;
      int32_t column = 1;
      if (version >= 40900) {
        line = static_cast<int32_t>(request.Int(5));
        column = static_cast<int32_t>(request.Int(6));
      }
      statement.Prepare(text, line, column);
      TDataCursor* result = statement.ResultCursor();
      if (statement.Kind() == TStatementKind::Select) {
        if (result == nullptr) RaiseEngineError(DEZIVA_SQLEXEC, {.Message = "no result cursor"});
        entry.ResultCursor = FNextCursor++;
        // The map takes the pointer without owning the cursor; ReleaseResult is the counterpart
        // that takes it out again.
        FCursors[entry.ResultCursor].Cursor.reset(result);
      }
      connection.Reply(0, [&](TFrameBuilder& frame) {
        frame.AddU8(static_cast<uint8_t>(statement.Kind()));
        frame.AddBool(statement.LiveResult());
        frame.AddBool(statement.SharedResultCursor());
        frame.AddBool(statement.SelectStar());
        // The bound is exclusive: 40300 itself does not send the parameter count, unlike the other
        // version checks here, which include their bound.
        if (version > 40300) frame.AddU32(static_cast<uint32_t>(statement.ParamCount()));
        if (statement.Kind() != TStatementKind::Select) {
          if (version >= 40100) frame.AddText(statement.TargetTableName());
          return;
        }
        TDataDirectory& database = result->Directory();
        if (statement.LiveResult()) {
          frame.AddText(database.DatabaseName().empty() ? database.DirectoryPath() : database.DatabaseName());
          if (version >= 42400) {
            // Handles start at 1, so 0 can stand for "not open yet". A database that already has a
            // handle is reported under that one, and a new handle is added only when the search
            // finds none.
            uint32_t databaseHandle = 0;
            for (const auto& [number, open] : FDatabases)
              if (open == &database) databaseHandle = number;
            if (databaseHandle == 0) {
              databaseHandle = FNextHandle++;
              FDatabases[databaseHandle] = &database;
              ++database.UseCount;  // released with the server's databases
            }
            frame.AddU32(databaseHandle);
          }
        }
        frame.AddU32(entry.ResultCursor);
        frame.AddText(result->GetTableName());
        frame.AddBool(result->Exclusive);
        frame.AddBool(result->Temporary);
        frame.AddBool(result->QueryResult);
        frame.AddBool(result->QuerySource);
        AddOpenTableInfo(frame, *result, version);
        AddCursorState(frame, FCursors[entry.ResultCursor]);
        frame.AddU8(result->IndexNumber());
        // Descriptors are sent only for a live result with chosen columns. Fields are numbered
        // from 1.
        if (statement.LiveResult() && !statement.SelectStar()) {
          frame.AddU16(result->FieldCount());
          for (uint16_t i = 1; i <= result->FieldCount(); ++i) {
            std::array<uint8_t, FieldDescSize> desc{};
            EncodeFieldDesc(result->FieldDefByNumber(i), desc);
            frame.AddParam(desc);
            // A computed field's expression follows its descriptor, in its flat form.
            if (!result->FieldDefByNumber(i).Computed) continue;
            std::vector<uint8_t> flat;
            WriteExpression(result->ComputedExpression(i), flat);
            frame.AddU32(static_cast<uint32_t>(flat.size()));
            frame.AddParam(flat);
          }
        }
        frame.AddParam(statement.ResultHiddenFields());
      });
      return true;
    }
    case REQUEST_EXECUTESTMT: {
      // Parameter 0 was the statement's handle. ReadParamValues moves `at` on to the first flag.
      size_t at = 1;
      const std::vector<TParamValue> values = ReadParamValues(request, at);
      // The order of the && matters: below 41100 the request has no plan flag, and `at` must then
      // stay where it is. Without values the flags start at 2, so progress is parameter 3 from
      // 41100 on and parameter 2 before.
      const bool planWanted = version >= 41100 && flag(at++);
      const bool progress = flag(at++);
      const bool dataLost = flag(at++);
      const bool log = flag(at++);
      // The client's filters on the result go with a new execution, as on the client.
      if (entry.ResultCursor != 0) {
        TDataCursor& result = ServerCursor(entry.ResultCursor);
        // The loop needs the filter pointers in FFilters, so the handles are forgotten only after
        // it.
        for (const auto& [number, filter] : FFilters)
          if (filter.Cursor == entry.ResultCursor) result.DropFilter(filter.Filter);
        ForgetFilters(entry.ResultCursor);
      }
      // Waits for the client's answer to a call-back frame just sent, on the same connection and
      // in the middle of Execute. A closed connection, another request code or an answer without
      // parameters raises an error.
      auto ask = [&]() {
        TServerRequest answer;
        if (!connection.Next(answer) || answer.Code != REQUEST_CALLBACKRESPONSE || answer.Params.empty())
          RaiseEngineError(DEZIVA_REMOTECALLBACKERR);
        return answer;
      };
      if (progress) {
        // Each call-back frame starts with a number that tells its kind: 2 to 6 in this function.
        // Kinds 3 and 6 wait for an answer through `ask`; 2, 4 and 5 are sent and execution goes
        // on at once.
        statement.OnProgress = [&](int32_t percent, bool& abort) {
          connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
            frame.AddU16(3);
            frame.AddU32(static_cast<uint32_t>(percent));
            frame.AddBool(abort);
          });
          abort = ask().Int(0) != 0;
        };
        statement.TableCallbacks.Progress = [&](int32_t percent) {
          connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
            frame.AddU16(2);
            frame.AddU32(static_cast<uint32_t>(percent));
          });
        };
        statement.TableCallbacks.SteppedProgress = [&](const std::string& step, int32_t percent) {
          connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
            frame.AddU16(4);
            // Texts in call-backs are cut to 255 bytes, so a step name of 300 bytes arrives as its
            // first 255.
            frame.AddText(step.substr(0, 255));
            frame.AddU32(static_cast<uint32_t>(percent));
          });
        };
      }
      if (log)
        statement.TableCallbacks.Log = [&](const std::string& line) {
          connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
            frame.AddU16(5);
            frame.AddText(line.substr(0, 255));
          });
        };
      if (dataLost)
        statement.TableCallbacks.DataLost = [&](TDataLossCause cause, const std::string& message, bool& stop,
                                                bool& go) {
          connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
            frame.AddU16(6);
            frame.AddU8(static_cast<uint8_t>(cause));
            frame.AddText(message.substr(0, 255));
            // The current values of both flags go out with the message, and the answer has to
            // bring two parameters to replace them.
            frame.AddBool(stop);
            frame.AddBool(go);
          });
          const TServerRequest answer = ask();
          if (answer.Params.size() < 2) RaiseEngineError(DEZIVA_REMOTECALLBACKERR);
          stop = answer.Int(0) != 0;
          go = answer.Int(1) != 0;
        };
      // The call-backs refer to locals of this call and to its connection, while the statement
      // lives on for later requests. They are therefore removed both when Execute returns and when
      // it throws.
      auto clear = [&] {
        statement.OnProgress = nullptr;
        statement.TableCallbacks = {};
      };
      try {
        statement.Execute(values, planWanted);
      } catch (...) {
        clear();
        throw;
      }
      clear();
      connection.Reply(0, [&](TFrameBuilder& frame) {
        AddDouble(frame, statement.ExecutionTime());
        frame.AddU32(static_cast<uint32_t>(statement.RowsAffected()));
        if (planWanted) {
          const std::string plan = statement.PlanText();
          // The length goes ahead of the plan text, as it does for the flat expressions in the
          // prepare answer.
          frame.AddU32(static_cast<uint32_t>(plan.size()));
          frame.AddText(plan);
        }
        if (statement.Kind() == TStatementKind::Select) {
          AddCursorState(frame, FCursors[entry.ResultCursor]);
        } else if (statement.Kind() == TStatementKind::StartTransaction && version >= 40600) {
          const auto& tables = statement.Query().TransactionTables;
          // A missing table list and an empty one both go out as a count of 0.
          frame.AddU32(tables ? static_cast<uint32_t>(tables->size()) : 0);
          if (tables)
            for (const std::string& name : *tables) frame.AddText(name);
        }
      });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tvtest
