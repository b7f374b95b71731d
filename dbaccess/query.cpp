/*
 * Runs a text of SQL statements in order and opens a dataset on the last one when it is a SELECT.
 * Preparing cuts the text into parts and keeps an engine statement for each; FOwned owns them,
 * while FStatements and FResultStatement only point at them. Open reaches Run through
 * CreateHandle, whereas ExecSQL calls Run first and then opens on the result it already has.
 * Because the dataset's cursor is borrowed from a statement, the query has to close before its
 * statements are freed. Setters whose value goes into preparation therefore disconnect before
 * storing it.
 */
#include "dbaccess/query.h"

#include <algorithm>

#include "dbaccess/database_component.h"
#include "dbaccess/engine_params.h"
#include "dbaccess/session_component.h"
#include "engine/cursor/cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parsed_statement.h"
#include "engine/sql/query_statement.h"
#include "platform/dataset/db_error.h"

namespace dezivadb {

namespace {

// The statements that report query progress and take OnGetParams.
bool IsDataStatement(deziva::TStatementKind kind) {
  return kind == deziva::TStatementKind::Select || kind == deziva::TStatementKind::Insert ||
         kind == deziva::TStatementKind::Update || kind == deziva::TStatementKind::Delete;
}

bool Blank(const std::string& text) {
  // An empty text counts as blank. The cast matters for bytes from 0x80 up: with a signed char,
  // 0xC3 would be -61 and pass as a space.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// Parsed here and run nowhere: the statement's query as the engine reads it.
bool ParsedSelectsInto(const std::string& text, int32_t line, int32_t column) {
  deziva::TParsedStatement parsed;
  parsed.Parse(text, line, column);
  return parsed.Query().Kind == deziva::TStatementKind::Select && !parsed.Query().TargetTable.empty();
}

}  // namespace

TDEZIVAQuery::TDEZIVAQuery(tvds::TComponent* owner) : TDEZIVADBDataSet(owner) {}

TDEZIVAQuery::~TDEZIVAQuery() {
  // The dataset is taken down while this class's overrides and statements still exist, since its
  // cursor belongs to a statement that UnPrepare frees.
  DestroyDataSet();
  UnPrepare();
}

void TDEZIVAQuery::SetSQL(const std::string& text) {
  if (Loading()) {
    FSQL = text;  // the parameters are read with the component as they were stored
    return;
  }
  if (text == FSQL) return;
  Disconnect();
  UnPrepare();
  FSQL = text;
  ScanFirstStatement();
}

void TDEZIVAQuery::ScanFirstStatement() {
  if (!FParamCheck) return;
  TSqlCursor at;
  std::string statement;
  int32_t line = 1, column = 1;
  TDEZIVAParams first;
  // The first statement is parsed into a scratch list, so FParams can be compared before anything
  // in it is replaced.
  first.ParseSQL(FSQL, at, true, statement, line, column);
  // A caller may hold the parameter objects (ParamByName): while the list starts with the first
  // statement's names they stay, and only what later statements added while they ran goes.
  bool kept = FParams.Count() >= first.Count();
  // Names are compared by position. With A, B in the text, a list of A, B, C is kept and loses C,
  // while a list of A, C is rebuilt.
  for (int i = 0; kept && i < first.Count(); ++i) kept = FParams.Items(i)->Name() == first.Items(i)->Name();
  if (kept) {
    while (FParams.Count() > first.Count()) FParams.Delete(FParams.Count() - 1);
    return;
  }
  TDEZIVAParams old;
  old.Assign(FParams);
  // The trial parse moved the cursor past the first statement, so it is set back before the same
  // statement is read again.
  at = {};
  FParams.ParseSQL(FSQL, at, true, statement, line, column);
  FParams.AssignValues(old);
}

void TDEZIVAQuery::SetRequestLive(bool value) {
  if (value == FRequestLive) return;
  // PrepareAll copies RequestLive into each statement before preparing it, so kept statements
  // would go on with the old setting. SetMaxRowCount drops them for the same reason.
  Disconnect();
  UnPrepare();
  FRequestLive = value;
}

void TDEZIVAQuery::SetMaxRowCount(int32_t value) {
  if (value == FMaxRowCount) return;
  Disconnect();
  UnPrepare();
  FMaxRowCount = value;
}

void TDEZIVAQuery::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  // ReadOnly is not passed to the engine statements; GetCanModify reads it. The query must be
  // closed, but its prepared statements can stay.
  CheckInactive();
  FReadOnly = value;
}

void TDEZIVAQuery::SetDataSource(tvds::TDataSource* source) {
  // The loop is refused before the link is touched, so a failed call leaves the earlier source in
  // place.
  if (source && IsLinkedTo(source)) tvds::DatabaseError("Circular data links are not allowed", this);
  FDataLink.SetDataSource(source);
}

// ---- preparation

void TDEZIVAQuery::Prepare() {
  // Kept statements make this call free, which is why Run, DefinitionHandle and the statement
  // queries can each begin with it.
  if (!FStatements.empty()) return;
  if (Blank(FSQL)) tvds::DatabaseError("No SQL statement available", this);
  // The database is held open while statements are prepared on it (UnPrepare gives it back).
  SetDBFlag(TDatabaseUse::Prepared, true);
  try {
    PrepareAll();
  } catch (...) {
    // If the third part fails, the first two are already in the lists. They are dropped, since
    // Prepared() would otherwise answer true for half a text.
    UnPrepare();
    throw;
  }
}

void TDEZIVAQuery::PrepareAll() {
  TSqlCursor at;
  while (at.Position <= FSQL.size()) {
    TDEZIVAParams markers;
    TPreparedPart part;
    markers.ParseSQL(FSQL, at, true, part.Text, part.Line, part.Column);
    // A blank part ends the split even when text follows it: of "A; ; B" only A is prepared.
    // TextSelectsInto has to keep the same rule.
    if (Blank(part.Text)) break;  // the text ends at an empty statement
    for (int i = 0; i < markers.Count(); ++i)
      part.ParamNames.push_back(static_cast<TDEZIVAParam*>(markers.Item(i))->Name());
    auto statement = std::make_unique<deziva::TQueryStatement>(*Database()->Handle());
    statement->RequestLive = FRequestLive;
    statement->MaxRowCount = FMaxRowCount;
    statement->Prepare(part.Text, part.Line, part.Column);
    ++FPrepareCount;
    // The raw pointer is taken before the move. It stays valid as FOwned grows, because only the
    // unique_ptr moves and not the statement.
    part.Statement = statement.get();
    FOwned.push_back(std::move(statement));
    FStatements.push_back(std::move(part));
  }
  // Prepare has already refused a blank text, so this catches one whose first part is blank, such
  // as a lone ";".
  if (FStatements.empty()) tvds::DatabaseError("No SQL statement available", this);
}

void TDEZIVAQuery::UnPrepare() {
  // Closing comes first because the open cursor lives in a statement freed below. The pointers to
  // the statements are cleared before their owners, and the Holds test lets this be called when
  // nothing is prepared.
  if (Active()) Close();
  FResultStatement = nullptr;
  FStatements.clear();
  FOwned.clear();
  if (Holds(TDatabaseUse::Prepared)) SetDBFlag(TDatabaseUse::Prepared, false);
}

void TDEZIVAQuery::Disconnect() {
  Close();
  UnPrepare();
}

// ---- what the text holds

int TDEZIVAQuery::StatementCount() {
  Prepare();
  return static_cast<int>(FStatements.size());
}

const TDEZIVAQuery::TPreparedPart& TDEZIVAQuery::PreparedPart(int index) {
  Prepare();
  // A negative index is tested before the cast, which would turn -1 into a huge number. The
  // returned reference lasts only until the next UnPrepare.
  if (index < 0 || static_cast<size_t>(index) >= FStatements.size())
    tvds::DatabaseError("List index out of bounds (" + std::to_string(index) + ")", this);
  return FStatements[static_cast<size_t>(index)];
}

deziva::TStatementKind TDEZIVAQuery::StatementKind(int index) {
  return PreparedPart(index).Statement->Kind();
}

bool TDEZIVAQuery::StatementSelectsInto(int index) {
  const TPreparedPart& part = PreparedPart(index);
  deziva::TQueryStatement& statement = *part.Statement;
  if (statement.Kind() != deziva::TStatementKind::Select) return false;
  if (!statement.IsRemote()) return !statement.Query().TargetTable.empty();
  // A server's statement keeps its parse there.
  return ParsedSelectsInto(part.Text, part.Line, part.Column);
}

bool TDEZIVAQuery::TextSelectsInto() const {
  // The text is split as PrepareAll splits it, so each statement is the one that would be prepared.
  TSqlCursor at;
  while (at.Position <= FSQL.size()) {
    TDEZIVAParams markers;
    std::string text;
    int32_t line = 1;
    int32_t column = 1;
    markers.ParseSQL(FSQL, at, true, text, line, column);
    if (Blank(text)) break;
    // The first match ends the search, so statements after it are not parsed and raise no error.
    if (ParsedSelectsInto(text, line, column)) return true;
  }
  return false;
}

// ---- running

std::vector<deziva::TParamValue> TDEZIVAQuery::ValuesFor(const TPreparedPart& part) {
  TDEZIVAParams values;
  tvds::TDataSet* master = DataSource() ? DataSource()->DataSet() : nullptr;
  // A closed master has no current record to read, so it counts as no master at all.
  if (master && !master->Active()) master = nullptr;
  for (const std::string& name : part.ParamNames) {
    TDEZIVAParam* value = values.AddParam(name);
    if (&value->ParamRef() != value) continue;  // a repeated name shares the first one's value
    TDEZIVAParam* own = FParams.FindParam(name);
    // A value set on the query itself beats the master. With an open master, an unset :CustNo
    // takes the master's CustNo field, but one bound to 7 sends 7.
    if (own && (own->Bound() || !master)) {
      value->Assign(*own);
    } else if (master) {
      value->AssignField(master->FieldByName(name));
    } else if (own) {
      value->Assign(*own);
    }
  }
  return values.WriteEngineParams().Values;
}

void TDEZIVAQuery::RollbackStartedHere() {
  if (!FStartedTransaction) return;
  // The flag goes down before the attempt, so a second call for the same run does nothing, even if
  // this roll-back fails.
  FStartedTransaction = false;
  try {
    deziva::TQueryStatement rollback(*Database()->Handle());
    rollback.Prepare("ROLLBACK");
    rollback.Execute();
  } catch (const std::exception&) {
    // The error being reported matters more than a failed roll-back.
  }
}

void TDEZIVAQuery::GetDetailLinkFields(std::vector<tvds::TField*>& masterFields,
                                       std::vector<tvds::TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  tvds::TDataSet* master = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!master) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    const std::string& name = FParams.Items(i)->Name();
    tvds::TField* field = master->FindField(name);
    if (!field) continue;
    masterFields.push_back(field);
    // The two lists are not paired by position. If the master has A and B but the query only has
    // B, two master fields come back with one detail field.
    if (tvds::TField* own = FindField(name)) detailFields.push_back(own);
  }
}

void TDEZIVAQuery::ConnectCallbacks(deziva::TQueryStatement& statement) {
  // Statements are kept between runs, so callbacks from an earlier run are cleared before the
  // events assigned now are connected.
  statement.OnProgress = nullptr;
  if (OnQueryProgress && IsDataStatement(statement.Kind()))
    statement.OnProgress = [this](int32_t percent, bool& abort) {
      // The event is tested again at each step, because a handler may be unassigned while the
      // statement runs.
      if (OnQueryProgress) OnQueryProgress(percent, abort);
    };
  deziva::TTableStatementCallbacks& table = statement.TableCallbacks;
  table = {};
  switch (statement.Kind()) {
    case deziva::TStatementKind::AlterTable:
      table.Progress = OnAlterProgress;
      table.DataLost = OnDataLost;
      break;
    case deziva::TStatementKind::CreateIndex:
      table.Progress = OnIndexProgress;
      table.DataLost = OnDataLost;
      break;
    case deziva::TStatementKind::OptimizeTable:
      table.Progress = OnOptimizeProgress;
      break;
    case deziva::TStatementKind::ExportTable:
      table.Progress = OnExportProgress;
      break;
    case deziva::TStatementKind::ImportTable:
      table.Progress = OnImportProgress;
      break;
    case deziva::TStatementKind::VerifyTable:
      table.SteppedProgress = OnVerifyProgress;
      table.Log = OnVerifyLog;
      break;
    case deziva::TStatementKind::RepairTable:
      table.SteppedProgress = OnRepairProgress;
      table.Log = OnRepairLog;
      break;
    case deziva::TStatementKind::UpgradeTable:
      table.SteppedProgress = OnUpgradeProgress;
      table.Log = OnUpgradeLog;
      break;
    default:
      break;
  }
}

deziva::TQueryStatement* TDEZIVAQuery::Run() {
  Prepare();
  // The totals are reset only after Prepare succeeded, so a text that fails to prepare leaves the
  // figures of the previous run.
  FRowsAffected = 0;
  FExecutionTime = 0;
  FResultStatement = nullptr;
  FStartedTransaction = false;
  // Params list each statement's markers while it runs, and the first statement's again afterwards.
  struct TFirstParams {
    TDEZIVAQuery& query;
    ~TFirstParams() {
      // This destructor also runs while an error is passing through Run, and a second exception
      // escaping it then would end the program.
      try {
        query.ScanFirstStatement();
      } catch (...) {  // the text parsed once already; a failure here must not hide the run's own
      }
    }
  } firstParams{*this};
  // The loop header does not advance i. If the second of three statements fails, aaRetry leaves i
  // at 1 and aaContinue moves it to 2.
  for (size_t i = 0; i < FStatements.size();) {
    deziva::TQueryStatement& statement = *FStatements[i].Statement;
    bool ran = false;
    try {
      // Names that first appear in a later statement join Params here, so that the hooks below can
      // find them and set their values.
      if (FParamCheck)
        for (const std::string& name : FStatements[i].ParamNames)
          if (!FParams.FindParam(name)) FParams.AddParam(name);
      ConnectCallbacks(statement);
      if (OnGetParams && !FStatements[i].ParamNames.empty() && IsDataStatement(statement.Kind()))
        OnGetParams(*this);
      if (BeforeExecute) BeforeExecute(*this);
      // Values are collected after both hooks, so whatever OnGetParams or BeforeExecute sets still
      // reaches this execution.
      const std::vector<deziva::TParamValue> values = ValuesFor(FStatements[i]);
      const bool completed = statement.Execute(values);
      statement.OnProgress = nullptr;
      statement.TableCallbacks = {};
      // A stopped statement still counts the rows it had handled. The EAbort goes to the first
      // handler below, so OnQueryError is not asked about it.
      if (!completed) {
        FRowsAffected += statement.RowsAffected();
        throw tvds::EAbort();
      }
      switch (statement.Kind()) {
        case deziva::TStatementKind::StartTransaction:
          // The flag follows the text's own transaction. After START TRANSACTION and COMMIT, a
          // failing third statement finds it false and nothing is rolled back.
          FStartedTransaction = true;
          break;
        case deziva::TStatementKind::Commit:
        case deziva::TStatementKind::Rollback:
          FStartedTransaction = false;
          break;
        default:
          break;
      }
      FRowsAffected += statement.RowsAffected();
      FExecutionTime += statement.ExecutionTime();
      ran = true;
    } catch (const tvds::EAbort&) {
      RollbackStartedHere();
      throw;
    } catch (const std::exception& error) {
      if (!OnQueryError) {
        RollbackStartedHere();
        throw;
      }
      switch (OnQueryError(*this, error)) {
        case TQueryErrorAction::aaRetry:
          break;
        case TQueryErrorAction::aaContinue:
          ++i;
          break;
        case TQueryErrorAction::aaAbort:
          RollbackStartedHere();
          throw tvds::EAbort();
      }
    }
    // Reached with ran false after a retry or a continue; i is already right for both, and
    // AfterExecute must not fire.
    if (!ran) continue;
    ++i;
    // Outside the error handling: a statement that ran is never run again for its hook's failure.
    try {
      if (AfterExecute) AfterExecute(*this);
    } catch (...) {
      RollbackStartedHere();
      throw;
    }
  }
  // Prepare leaves at least one statement or throws, so back() has something to return. A SELECT
  // that holds no result gives nullptr, like the other kinds.
  deziva::TQueryStatement* last = FStatements.back().Statement;
  return last->Kind() == deziva::TStatementKind::Select && last->Result() ? last : nullptr;
}

TCursorHandle TDEZIVAQuery::CreateHandle() {
  // Under ExecSQL the text has already run and FResultStatement is set. Running it here again
  // would, for "INSERT ...; SELECT ...", insert twice.
  if (!FExecuting) FResultStatement = Run();
  if (!FResultStatement) return {};
  deziva::TDataCursor& cursor = FResultStatement->Result()->Cursor();
  // A canned result takes edits too: they change its result table, never the source tables.
  FResultReadOnly = cursor.ReadOnly;
  return TCursorHandle::Borrowed(cursor);
}

TCursorHandle TDEZIVAQuery::DefinitionHandle() {
  // Preparing builds the result's field list (a canned result's table is made empty): nothing of
  // the text runs for its definitions.
  Prepare();
  // FResultStatement is left alone, so reading definitions does not pass for a run and a later
  // Open still executes the text.
  deziva::TQueryStatement& last = *FStatements.back().Statement;
  if (last.Kind() != deziva::TStatementKind::Select || last.ResultCursor() == nullptr) return {};
  return TCursorHandle::Borrowed(*last.ResultCursor());
}

bool TDEZIVAQuery::IsLiveResult() const {
  return FResultStatement && FResultStatement->LiveResult();
}

void TDEZIVAQuery::InternalClose() {
  TDEZIVADBDataSet::InternalClose();
  // The mark belongs to the cursor just closed. FResultStatement stays, because the statement is
  // kept for the next run.
  FResultReadOnly = false;
}

void TDEZIVAQuery::ExecSQL() {
  if (Active()) Close();
  // The database is held from before the run until Open has its own hold, so it is not let go
  // between the two.
  TDatabaseHold hold(*this, TDatabaseUse::Open);
  deziva::TQueryStatement* result = Run();
  if (!result) {
    // Without a result the query stays closed, and no later close would give this hold back.
    hold.Release();
    return;
  }
  FResultStatement = result;
  FExecuting = true;
  try {
    Open();
  } catch (...) {
    // Left set, the flag would make the next Open reuse this result instead of running the text.
    FExecuting = false;
    throw;
  }
  FExecuting = false;
  // Open holds it now; closing gives it back.
  hold.Keep();
}

// ---- master

void TDEZIVAQuery::MasterChanged() {
  // A closed query is not opened by its master. For an open one, Close and Open keep the prepared
  // statements, so only the parameter values are taken anew.
  if (!Active()) return;
  DisableControls();
  try {
    Close();
    Open();
  } catch (...) {
    // DisableControls must be matched on the failing path too, or attached controls would stay
    // frozen.
    EnableControls();
    throw;
  }
  EnableControls();
}

void TDEZIVAQuery::TQueryDataLink::ActiveChanged() {
  // Only a master that opens triggers a reopening; when it closes, the query keeps the rows it
  // has.
  if (DataSet() && DataSet()->Active()) FQuery.MasterChanged();
}

void TDEZIVAQuery::TQueryDataLink::CheckBrowseMode() {
  if (FQuery.Active()) FQuery.CheckBrowseMode();
}

void TDEZIVAQuery::TQueryDataLink::RecordChanged(tvds::TField* field) {
  // A field argument means one value changed inside the current master record. The query is not
  // rerun for that, only when the record as a whole changes.
  if (field || !DataSource() || DataSource()->State() == tvds::TDataSetState::dsSetKey) return;
  FQuery.MasterChanged();
}

// ---- the database's Execute

int32_t ExecuteThroughQuery(TDEZIVADatabase& database, const std::string& sql, const tvds::TParams* params) {
  // The query has no owner and lives on the stack, so it is destroyed on the failing path as well.
  TDEZIVAQuery query(nullptr);
  if (database.Session()) query.SetSessionName(database.Session()->SessionName());
  query.SetDatabaseName(database.DatabaseName());
  query.SetSQL(sql);
  if (params) {
    for (int i = 0; i < params->Count(); ++i) {
      const tvds::TParam* given = params->Items(i);
      if (TDEZIVAParam* own = query.Params().FindParam(given->Name())) own->Assign(*given);
    }
  }
  query.ExecSQL();
  const int32_t rows = query.RowsAffected();
  // A text that ends in a SELECT leaves the query open after ExecSQL, so it is closed once the row
  // count has been read.
  query.Close();
  return rows;
}

}  // namespace dezivadb
