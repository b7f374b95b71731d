// The statement on a database server: each step is one request, the server's engine does the
// work, and the result is a cursor on what the server built.
//
//   790 create:  database handle                    -> statement handle
//   800 prepare: handle, text length 4, text, live 1, row limit 4, (40900) line 4, column 4
//                -> kind 1, live 1, shared 1, select-star 1, (after 40300) parameter count 4;
//                   SELECT: the result (below); other kinds (40100) the target table name
//   810 execute: handle, parameter values (count 2, descriptors, values), (41100) plan wanted 1,
//                progress, data-lost and log handlers present (1 each)
//                -> execution time 8, rows affected 4, (41100, plan wanted) plan length 4 and text;
//                   SELECT: the result cursor's state; START TRANSACTION (40600): count 4 and names
//   820 free:    handle
// The result: live: its database's name, (42400) that database's handle, then the cursor's open
// parameters (handle 4, table name, exclusive, temporary, query result, query source) and what an
// open answer carries, then the field definitions unless the SELECT is "*"; canned: the open
// parameters and the open answer of a cursor in "Remote_Query". Last, one byte per result field,
// 1 for a hidden one: a descriptor on the wire cannot say so, and the ORDER BY values and the
// AVG and STDDEV helpers are not for the caller.

#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/remote_cursor_reads.h"
#include "engine/cursor/remote_reports.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/query_run.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/field_types.h"
#include "engine/storage/remote_frame.h"
#include "engine/storage/remote_session.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session.h"

namespace deziva {

namespace {

// Server versions at which the statement requests change.
constexpr int64_t VersionTargetTableName = 40100;
constexpr int64_t VersionParamCount = 40300;  // later than this
constexpr int64_t VersionTransactionTables = 40600;
constexpr int64_t VersionStatementPosition = 40900;
constexpr int64_t VersionStatementPlan = 41100;
constexpr int64_t VersionResultDatabaseHandle = 42400;

constexpr const char* RemoteQueryDatabase = "Remote_Query";

[[noreturn]] void RaiseDamaged() {
  RaiseEngineError(DEZIVA_UNCOMPRESS);
}

// The values as a record of descriptors: per value its type, the present byte and the stored
// value (a string with its zero byte; a BLOB or memo as its length, the bytes following apart).
struct TParamRecord {
  std::vector<TFieldDesc> Fields;
  std::vector<uint8_t> Record;
};

TParamRecord ParamRecord(std::span<const TParamValue> params) {
  TParamRecord out;
  for (size_t i = 0; i < params.size(); ++i) {
    const TParamValue& value = params[i];
    TFieldDesc field;
    field.FieldNumber = int32_t(i + 1);
    field.Name = "Param" + std::to_string(i + 1);
    field.FieldType = value.DataType;
    field.SubType = value.SubType;
    field.Decimals = field.PhysicalDecimals = value.Scale;
    size_t size = value.Bytes.size();
    if (value.DataType == ftBlob) {
      size = 8;
    } else if (value.DataType == ftString) {
      size += 1;
    }
    if (IsSizedFieldType(value.DataType))
      field.Size = uint16_t(std::clamp<size_t>(value.Bytes.size(), 1, UINT16_MAX));
    // Offsets and sizes of the descriptors are 16-bit: longer values travel as memos or BLOBs.
    if (out.Record.size() + size + 1 > UINT16_MAX)
      RaiseEngineError(DEZIVA_SQLEXEC, {.Message = "The parameter values are too long to send; pass long "
                                                   "texts as memo parameters"});
    field.PhysicalSize = uint16_t(size);
    field.RecordOffset = uint16_t(out.Record.size());
    out.Record.push_back(value.IsNull ? 0 : 1);
    std::vector<uint8_t> slot(size, 0);
    if (value.DataType == ftBlob)
      PutLE(slot.data(), value.Bytes.size(), 4);
    else
      std::copy_n(value.Bytes.begin(), std::min(value.Bytes.size(), size), slot.begin());
    out.Record.insert(out.Record.end(), slot.begin(), slot.end());
    out.Fields.push_back(std::move(field));
  }
  return out;
}

}  // namespace

TDataCursor* TQueryStatement::ResultCursor() const {
  if (IsRemote()) return FRemoteResult ? FRemoteResult->Cursor.get() : nullptr;
  if (!FPrepared || FKind != TStatementKind::Select || !HasQuery()) return nullptr;
  auto& query = const_cast<TQueryStatement*>(this)->Query();
  if (FLiveResult) {
    const TSourceTable* table = query.FirstSourceTable();
    return table != nullptr ? table->Cursor.get() : nullptr;
  }
  const TQueryRun* run = RunOf(&query);
  if (run == nullptr) return nullptr;
  const TSourceTable* shown = run->Into ? run->Into.get() : run->Result.get();
  return shown != nullptr ? shown->Cursor.get() : nullptr;
}

std::vector<uint8_t> TQueryStatement::ResultHiddenFields() const {
  if (IsRemote()) return FRemoteHidden;
  const TDataCursor* cursor = ResultCursor();
  if (cursor == nullptr) return {};
  std::vector<uint8_t> hidden(cursor->FieldCount(), 0);
  if (FLiveResult) return hidden;
  const TQueryRun* run = RunOf(&const_cast<TQueryStatement*>(this)->Query());
  // An INTO table holds the shown columns only.
  if (run == nullptr || run->Into) return hidden;
  for (size_t c = 0; c < run->Columns.size() && c < hidden.size(); ++c) hidden[c] = run->Columns[c].Hidden;
  return hidden;
}

void MarkHiddenFields(TDataCursor& cursor, const std::vector<uint8_t>& hidden) {
  if (std::none_of(hidden.begin(), hidden.end(), [](uint8_t h) { return h != 0; })) return;
  std::vector<TFieldDesc> fields;
  for (int32_t i = 1; i <= cursor.FieldCount(); ++i) {
    fields.push_back(cursor.FieldDefByNumber(i));
    fields.back().Hidden = size_t(i) <= hidden.size() && hidden[size_t(i) - 1] != 0;
  }
  cursor.SetFieldDefinitions(fields);
}

TFrameReader& TQueryStatement::RemoteCall(uint16_t code, const std::function<void(TFrameBuilder&)>& params,
                                          bool* aborted) {
  TRemoteSession& remote = FDatabase.Session().Remote();
  auto callbacks = [&](uint16_t kind, TFrameReader& response) {
    switch (kind) {
      case 3: {
        const int32_t percent = remote_reads::ReadPercent(response);
        bool abort = response.ReadBool();
        if (OnProgress) CallRemoteHandler(remote, [&] { OnProgress(percent, abort); });
        if (abort && aborted != nullptr) *aborted = true;
        remote.SendCallbackResponse([&](TFrameBuilder& frame) { frame.AddBool(abort); });
        return true;
      }
      default:
        return AnswerRemoteReport(kind, response, remote,
                                  {TableCallbacks.Progress, TableCallbacks.SteppedProgress,
                                   TableCallbacks.Log, TableCallbacks.DataLost});
    }
  };
  return remote.Call(
      code,
      [&](TFrameBuilder& frame) {
        frame.AddU32(FServerHandle);
        if (params) params(frame);
      },
      callbacks);
}

TFrameReader& TQueryStatement::RepeatableCall(const std::function<TFrameReader&()>& call) {
  try {
    return call();
  } catch (const EDEZIVAEngineError& e) {
    // Lost after it was sent: the next call reconnects first.
    if (e.ErrorCode() != DEZIVA_REMOTECOMMLOST || FDatabase.Session().Remote().IsConnected()) throw;
  }
  return call();
}

void TQueryStatement::RemoteCreate() {
  TRemoteSession& remote = FDatabase.Session().Remote();
  TRemoteExchange exchange(remote);
  FServerHandle =
      remote.Call(REQUEST_CREATESTMT, [&](TFrameBuilder& frame) { frame.AddU32(FDatabase.RemoteHandle()); })
          .ReadU32();
}

void TQueryStatement::RemoteFree() noexcept {
  CloseRemoteResult();
  if (FServerHandle == 0) return;
  try {
    TRemoteExchange exchange(FDatabase.Session().Remote());
    RemoteCall(REQUEST_FREESTMT, {});
  } catch (...) {
    // The server frees its statements with the session.
  }
  FServerHandle = 0;
}

void TQueryStatement::CloseRemoteResult() noexcept {
  FResult.reset();
  try {
    FRemoteResult.reset();
  } catch (...) {
  }
  FRemoteQuery.reset();
  FRemoteHidden.clear();
  if (FRemoteResultDirectory != nullptr) {
    try {
      FDatabase.Session().CloseDirectory(FRemoteResultDirectory);
    } catch (...) {
    }
  }
  FRemoteResultDirectory = nullptr;
  FRemoteResultDatabase.clear();
}

void TQueryStatement::RemotePrepare(std::string_view text, int32_t firstLine, int32_t firstColumn) {
  CloseRemoteResult();
  FPrepared = false;
  FKind = TStatementKind::None;
  FLiveResult = FSharedResultCursor = FSelectStar = false;
  FTargetTableName.clear();
  FRowsAffected = 0;
  FExecutionTime = 0;
  FRemoteParamCount = 0;
  TRemoteSession& remote = FDatabase.Session().Remote();
  TRemoteExchange exchange(remote);
  const int64_t version = remote.ServerVersion();
  // Preparing again replaces what a lost answer's preparation left: it is asked for once more.
  // A copy: opening the result's database may be a request of its own.
  TFrameReader reply = RepeatableCall([&]() -> TFrameReader& {
    return RemoteCall(REQUEST_PREPARESTMT, [&](TFrameBuilder& frame) {
      frame.AddU32(static_cast<uint32_t>(text.size()));
      frame.AddText(text);
      frame.AddBool(RequestLive);
      frame.AddU32(static_cast<uint32_t>(MaxRowCount));
      if (version >= VersionStatementPosition) {
        frame.AddU32(static_cast<uint32_t>(firstLine));
        frame.AddU32(static_cast<uint32_t>(firstColumn));
      }
    });
  });
  FKind = static_cast<TStatementKind>(reply.ReadU8());
  FLiveResult = reply.ReadBool();
  FSharedResultCursor = reply.ReadBool();
  FSelectStar = reply.ReadBool();
  if (version > VersionParamCount) {
    const uint32_t count = reply.ReadU32();
    // Every placeholder is a character of the text.
    if (count > text.size()) RaiseDamaged();
    FRemoteParamCount = int32_t(count);
  }
  if (FKind == TStatementKind::Select) {
    OpenRemoteResult(reply);
  } else if (version >= VersionTargetTableName) {
    FTargetTableName = reply.ReadText();
  }
  FPrepared = true;
}

void TQueryStatement::OpenRemoteResult(TFrameReader& reply) {
  TDataSession& session = FDatabase.Session();
  const int64_t version = session.Remote().ServerVersion();
  try {
    if (FLiveResult) {
      FRemoteResultDatabase = reply.ReadText();
      if (version >= VersionResultDatabaseHandle) {
        // The database is known by the handle the answer carries: no request of its own.
        FRemoteResultDirectory = &session.OpenDirectory(FRemoteResultDatabase, "", false, true, false);
        const uint32_t handle = reply.ReadU32();
        if (FRemoteResultDirectory->RemoteHandle() == 0)
          FRemoteResultDirectory->SetRemoteState(handle, FRemoteResultDirectory->IsReadOnly());
      } else {
        FRemoteResultDirectory = &session.OpenDirectory(FRemoteResultDatabase, "", false, false, false);
      }
    } else {
      FRemoteResultDatabase = RemoteQueryDatabase;
      FRemoteResultDirectory = &session.OpenDirectory(FRemoteResultDatabase, "", false, true, false);
    }
    FRemoteQuery = std::make_unique<TDataQuery>(*this);
    FRemoteResult = std::make_unique<TSourceTable>(*FRemoteQuery);
    auto cursor = std::make_unique<TDataCursor>(*FRemoteResultDirectory);
    TRemoteCursor& remote = *cursor->Remote();
    remote.ReadOpenParams(reply);
    remote.OpenOnServer(reply);
    if (FLiveResult) {
      if (FSelectStar)
        cursor->FillFieldOrigins();
      else
        remote.ReadFieldDefinitions(reply);
    }
    FRemoteHidden.assign(cursor->FieldCount(), 0);
    if (reply.Remaining() > 0) {
      const std::span<const uint8_t> hidden = reply.ReadParam();
      if (hidden.size() != FRemoteHidden.size()) RaiseDamaged();
      std::copy(hidden.begin(), hidden.end(), FRemoteHidden.begin());
    }
    MarkHiddenFields(*cursor, FRemoteHidden);
    FRemoteResult->TableName = FRemoteResult->CorrelationName = cursor->GetTableName();
    FRemoteResult->Record.assign(cursor->RecordSize(), 0);
    FRemoteResult->Cursor = std::move(cursor);
  } catch (...) {
    CloseRemoteResult();
    throw;
  }
}

// The rows as the local form shows them: the result cursor's fields but the hidden ones.
void TQueryStatement::ShowRemoteResult() {
  FResult.reset();
  TDataCursor& cursor = *FRemoteResult->Cursor;
  FResult.reset(new TQueryResult(*this, cursor, nullptr, FLiveResult, -1));
  TQueryResult& result = *FResult;
  for (int32_t i = 1; i <= cursor.FieldCount(); ++i) {
    if (size_t(i) <= FRemoteHidden.size() && FRemoteHidden[size_t(i) - 1] != 0) continue;
    const TFieldDesc& field = cursor.FieldDefByNumber(i);
    auto column = NewResultColumn(field, i, *FRemoteResult);
    result.FColumns.push_back({field.Name, column.get(), i});
    result.FOwnedColumns.push_back(std::move(column));
  }
  result.First();
}

bool TQueryStatement::RemoteExecute(std::span<const TParamValue> params, bool planWanted) {
  FPlanWanted = planWanted;
  FRowsAffected = 0;
  const TParamRecord values = ParamRecord(params);
  TRemoteSession& remote = FDatabase.Session().Remote();
  TRemoteExchange exchange(remote);
  const int64_t version = remote.ServerVersion();
  bool aborted = false;
  auto send = [&]() -> TFrameReader& {
    aborted = false;
    return RemoteCall(
        REQUEST_EXECUTESTMT,
        [&](TFrameBuilder& frame) {
          AddFieldValuesParam(frame, values.Fields, values.Record, [&](const TFieldDesc& field) {
            return params[size_t(field.FieldNumber - 1)].Bytes;
          });
          if (version >= VersionStatementPlan) frame.AddBool(planWanted);
          frame.AddBool(OnProgress || TableCallbacks.Progress || TableCallbacks.SteppedProgress);
          frame.AddBool(bool(TableCallbacks.DataLost));
          frame.AddBool(bool(TableCallbacks.Log));
        },
        &aborted);
  };
  // A SELECT changes nothing: when its answer was lost it is asked for once more.
  TFrameReader* reply = FKind == TStatementKind::Select ? &RepeatableCall(send) : &send();
  uint64_t bits = reply->ReadU64();
  std::memcpy(&FExecutionTime, &bits, sizeof bits);
  FRowsAffected = static_cast<int32_t>(reply->ReadU32());
  if (version >= VersionStatementPlan && planWanted) {
    const uint32_t length = reply->ReadU32();
    const std::span<const uint8_t> plan = reply->ReadParam();
    if (plan.size() != length) RaiseDamaged();
    FRemotePlan.assign(plan.begin(), plan.end());
  }
  switch (FKind) {
    case TStatementKind::Select:
      if (!FRemoteResult || !FRemoteResult->Cursor) RaiseDamaged();
      FResult.reset();
      FRemoteResult->Cursor->Remote()->RefreshResult(*reply);
      ShowRemoteResult();
      break;
    case TStatementKind::StartTransaction: {
      std::vector<std::string> tables;
      if (version >= VersionTransactionTables) {
        const uint32_t count = reply->ReadU32();
        // Each name takes at least its 4-byte length.
        if (count > reply->Remaining() / 4) RaiseDamaged();
        for (uint32_t i = 0; i < count; ++i) tables.push_back(reply->ReadText());
      }
      if (!FDatabase.InTransaction()) FDatabase.StartTransaction(tables, true);
      break;
    }
    case TStatementKind::Commit:
      if (FDatabase.InTransaction()) FDatabase.Commit(false, true, true);
      break;
    case TStatementKind::Rollback:
      if (FDatabase.InTransaction()) FDatabase.Rollback(true);
      break;
    default:
      break;
  }
  return !aborted;
}

}  // namespace deziva
