#pragma once
// TQueryStatement: the handle that runs one SQL statement on an open local database. It is made
// on the database, prepared once and executed any number of times; a SELECT leaves its rows in a
// TQueryResult.
//
// What runs: START TRANSACTION, COMMIT, ROLLBACK; INSERT ... VALUES (with "?" parameters);
// INSERT ... SELECT, UPDATE and DELETE (also over joins, their target walked first; in a
// transaction of their own when the database has none);
// SELECT over one or more tables (FROM lists, INNER, LEFT and RIGHT OUTER JOIN ... ON) with plain
// or calculated columns, WHERE with IN / NOT IN sub-selects, aggregates, GROUP BY, HAVING,
// DISTINCT, UNION / INTERSECT / EXCEPT [ALL], ORDER BY, TOP, INTO and @@IDENTITY;
// the table and index statements (table_statements.h). Wherever a statement names a table, the
// name may be of another database ("Memory/t" the in-memory one, "folder/t" a folder's), which the
// statement opens through its session for as long as it keeps that table.
//
// Results: a SELECT of one table, asked for live, is live when nothing but the table's records
// makes its rows: the rows are those records seen through the table's cursor, whose field list
// becomes the select list (expressions computed from each record), and an edit posted through
// the result is written to the table. Otherwise the result is canned: a table built for the statement (a
// temporary table in the session's private folder, or the INTO table) and filled at every execution, its
// primary index giving the order (the ORDER BY columns, then RecordID). Edits of a canned result
// change its result table only, never the source tables. Single-table parts of the WHERE become filters of
// their table's cursor when the result is live, an index helps or the query joins; the rest is evaluated on
// each joined row.
//
// Registration: Create makes a statement that its database owns and frees with itself; Free
// takes it out again. A statement made with the constructor belongs to its caller: when its
// database closes first, the statement lets go of its result and tables and refuses to prepare or
// run again (11950), and its caller can still free it.
//
// Parameters are values (TParamValue), bound into the placeholder nodes: a parameter never
// becomes SQL text. BLOB and memo values are held in the statement's own buffers, so their
// length and data are as wide as the machine's.
//
// Ownership: the database (and its session) must outlive the statement; the result belongs to
// the statement and goes with the next Prepare or the statement. One thread at a time.
//
// Errors: EDEZIVAEngineError: 11949 for parse, binding and type errors (line and column of the
// statement text), 11950 for execution errors, and whatever the cursor layer raises.
//
// On a database server (the database's session is remote) the statement is a proxy: Create,
// Prepare, Execute and the end are one request each (790, 800, 810, 820), the server's engine
// parses, prepares and runs the text, and the result is a cursor on the server's result (live:
// the table's cursor in the result's database; canned: the database "Remote_Query"). The server's
// progress, named steps, lost data and log lines come back as call-backs during the request. A
// preparation or SELECT whose answer was lost is sent once more after a reconnect; nothing else is
// sent twice.
// Raises, besides the server's errors, what the exchange raises (11276 lost connection, 15002 a
// damaged answer).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/value_resolver.h"
#include "engine/sql/parsed_statement.h"
#include "engine/sql/table_statements.h"
#include "engine/sql/walk_memory.h"
#include "engine/storage/directory.h"

namespace deziva {

class TFrameReader;
class TFrameBuilder;

class TDataCursor;
class TFilter;
class TResultField;
class TOrderByField;
struct TTableDefinition;
class TQueryResult;
struct TEvalContext;
struct TQueryRun;
struct TResultColumn;
struct TQueryLevel;
class TJoinExpression;

// One parameter value: an engine type with its stored bytes (a string without its zero byte, a
// BLOB or memo its whole content).
struct TParamValue {
  bool IsNull = true;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Scale = 0;
  std::vector<uint8_t> Bytes;

  static TParamValue Null() { return {}; }
  static TParamValue Integer(int32_t value);
  static TParamValue LargeInt(int64_t value);
  static TParamValue Float(double value);
  static TParamValue Boolean(bool value);
  static TParamValue String(std::string_view text);
  static TParamValue Memo(std::string_view text);
  static TParamValue Blob(std::span<const uint8_t> bytes);
};

// A plan line wrapped to `width` columns: a line longer than that is broken after the last blank,
// comma or hyphen that keeps the piece within the width (after the first one past it when none
// does), with CR LF between the pieces; a line break already in the text starts a new count.
std::string WrapPlanLine(std::string_view line, size_t width = 80);

// Marks the cursor's fields hidden where `hidden` (one byte per field) says so.
void MarkHiddenFields(TDataCursor& cursor, const std::vector<uint8_t>& hidden);

// Called at every new percent of a row loop; setting abort stops the statement after the row.
using TQueryProgressHandler = std::function<void(int32_t percent, bool& abort)>;

class TQueryStatement : public TDirectoryStatement,
                        public TParsedStatement,
                        public IColumnBinder,
                        public IColumnValues {
 public:
  explicit TQueryStatement(TDataDirectory& database);
  ~TQueryStatement() override;

  // A new statement registered with its database, which owns it until Free (or its own end).
  static TQueryStatement& Create(TDataDirectory& database);
  // Unregisters and frees a statement made by Create; the reference is invalid afterwards.
  void Free();

  // Asked before Prepare: a live result for a SELECT, and the most rows it gives (-1 all).
  bool RequestLive = false;
  int32_t MaxRowCount = -1;
  TQueryProgressHandler OnProgress;
  // What the table statements report: progress, named steps, lost data and log lines.
  TTableStatementCallbacks TableCallbacks;

  void Prepare(std::string_view text, int32_t firstLine = 1, int32_t firstColumn = 1);
  bool Prepared() const { return FPrepared; }
  // Binds the values (only the first min(count, ParamCount) placeholders; the others keep their
  // last value, NULL after preparation) and runs the statement. With planWanted the plan of this
  // execution is added to PlanText. False when the progress handler aborted.
  bool Execute(std::span<const TParamValue> params = {}, bool planWanted = false);

  TStatementKind Kind() const { return FKind; }
  bool LiveResult() const { return FLiveResult; }
  bool SharedResultCursor() const { return FSharedResultCursor; }
  bool SelectStar() const { return FSelectStar; }
  int32_t ParamCount() const { return IsRemote() ? FRemoteParamCount : int32_t(Params().size()); }
  const std::string& TargetTableName() const { return FTargetTableName; }
  int32_t RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  // Every plan line written so far, each ending in CR LF (the lines of every execution).
  std::string PlanText() const;
  // The rows of the last executed SELECT; nullptr before that or for other kinds.
  TQueryResult* Result() const { return FResult.get(); }
  // The cursor a prepared SELECT's rows are read through (the live table's, the result table's, or
  // the server's result); nullptr for other kinds.
  TDataCursor* ResultCursor() const;
  // Per field of ResultCursor(), 1 when the rows do not show it (ORDER BY values, grouping helpers).
  std::vector<uint8_t> ResultHiddenFields() const;
  // Whether the statement runs on a database server.
  bool IsRemote() const { return FRemoteDatabase; }
  // The database closes before the statement: its result, cursors and server statement go.
  void DatabaseClosing() noexcept override;
  // The server's number of the statement (remote only).
  uint32_t ServerHandle() const { return FServerHandle; }

  // IQueryStatement
  bool GeneratePlan() const override { return FPlanWanted; }
  int32_t ProgressStepPercent() const override;
  // IColumnBinder: a qualified name goes to its table; an unqualified one to the first source
  // table that has the column (names compared without case).
  bool ResolveColumn(TExpToken& column) override;
  // The table a LASTAUTOINC or IDENT_CURRENT names, one per name and query (the query whose names
  // are being bound), opened read-only at the end of the preparation.
  void AttachAutoIncSource(TExpToken& node, const std::string& tableName) override;
  // IColumnValues: a column of a source table reads the given record, or the table's own row
  // buffer when none is given (joined rows).
  void FetchColumn(std::span<const uint8_t> record, TExpToken& column) override;
  // TEXTSEARCH and TEXTOCCURS worked out on a row: the words in the column's fetched text, by the
  // word rules of the column's table.
  bool TextSearch(const TExpToken& column, std::string_view words, int32_t& occurs) override;
  // IN (SELECT ...): whether the sub-select's rows hold the tested value (compared with "=", so
  // NULL finds NULL); NOT IN is its negation.
  bool SubQueryHasRecords(TExpToken& inNode) override;

  // The row loop's progress rule: position counts from 1 against the count taken before the
  // loop (at least 1, so rows appearing meanwhile never divide by zero), percent kept in 0..100.
  // True when the handler asked to stop.
  bool ReportProgress(int64_t position, int64_t total, int32_t& lastPercent);
  void ReportFinalProgress(bool aborted, int32_t lastPercent);

 private:
  friend class TQueryResult;
  void Reset();
  void PrepareSelect();
  // The live path of a one-table SELECT: false when the names bound show that it cannot be live.
  bool PrepareLiveSelect();
  // The select list as the live cursor's field list (live_fields.cpp): plain columns are the
  // table's fields under their result names, expressions computed fields the cursor evaluates
  // from each record it reads. A SELECT of "*" alone keeps the table's list.
  void DefineLiveFields(TSourceTable& table);
  // The most fields a cursor's list takes; a longer select list is canned.
  static constexpr size_t MaxLiveFieldCount = 1023;
  void PrepareInsert();
  // Verifies the values of INSERT ... VALUES and UPDATE and checks each against its column of
  // FInsertFields (fields of the target's cursor).
  void CheckAssignmentValues(TSourceTable& target);
  // UPDATE and DELETE of one table (change_statements.cpp).
  void PrepareChange();
  bool ExecuteChange();
  bool ExecuteJoinedChange();
  bool ExecuteInsertSelect();
  void OpenSourceTable(TSourceTable& table, bool writable);
  // The tables of LASTAUTOINC and IDENT_CURRENT in every query of the statement: opened at the end
  // of the preparation, brought up to date before an execution reads them (11950 for a table
  // that has no cursor).
  void OpenLastAutoIncTables();
  void RefreshLastAutoIncTables();
  // The database a table reference names (TSourceTable::DatabaseName): the statement's own when
  // empty, else the in-memory database or that folder's, opened through the session for the
  // statement's tables and released with them.
  TDataDirectory& ReferencedDatabase(const std::string& databaseName);
  // The same database opened once more; the caller closes it through the session.
  TDataDirectory& OpenReferencedDatabase(const std::string& databaseName);
  // Places the live result's prepared WHERE (null: none can be placed) as the cursor's filter in
  // place of the last one; returns the condition left to test per row, if any.
  TExpToken* ApplyWhere(TSourceTable& table, std::unique_ptr<TExpToken> prepared);
  void DropWhereFilter(TDataCursor& cursor);
  // Whether the last execution's WHERE filter still stands on the cursor for the same `prepared`.
  bool WhereFilterStands(const TDataCursor& cursor, const TExpToken* prepared) const;
  // A condition on one table prepared as a filter of its cursor (columns read through the cursor,
  // "constant op column" mirrored); null when the condition cannot be a filter.
  std::unique_ptr<TExpToken> PrepareTableFilter(TSourceTable& table, TExpToken& condition);
  // The canned path (canned_query.cpp): preparation of a query and its sub-selects, and their
  // execution into the result table (or, for a sub-select, the values it yields).
  void PrepareCanned(TDataQuery& query);
  void PrepareSubQueries(TDataQuery& query);
  void VerifyQuery(TDataQuery& query);
  // The checks of a verified select list (select_list.cpp); the parse error at the column.
  void CheckSelectList(const TDataQuery& query);
  void BuildResultSet(TQueryRun& run);
  void OpenTargetCursor(TQueryRun& run);
  // The cursor of a result table, not yet created: a new table of the private folder, or the
  // INTO table. `directory` receives a database opened for it (nullptr: the statement's own).
  std::unique_ptr<TSourceTable> NewResultTable(TDataQuery& query, bool temporary, TDataDirectory*& directory);
  // SELECT ... INTO through a private result table: the finished rows' shown columns, in order.
  void CopyShownRows(TQueryRun& run);
  void ReadResultValues(TQueryRun& run);
  bool ExecuteCanned(TQueryRun& run);
  bool RunSubQueries(TDataQuery& query);
  // IN sub-selects (sub_query.cpp): whether the sub-select's result can stay the view of its
  // table's cursor (then its rows are not walked), the sorted values otherwise, and the probe of
  // either for the tested value of one outer row.
  bool ChooseLiveSubResult(TQueryRun& run);
  void SortSubValues(TQueryRun& run);
  int SubQueryWalkIndex(const TQueryRun& run) const;
  bool ExecuteSubQuery(TQueryRun& run, const TExpToken& inNode, const TExpToken& tested,
                       const TEvalContext& context);
  void PrepareSubQueryFilter(TQueryRun& run, const TExpToken& inNode, const TEvalContext& context);
  bool SubResultHoldsNull(TQueryRun& run);
  void PlanSubQuery(TQueryRun& run, const TExpToken& inNode, bool rewritten, uint8_t level, int64_t cost);
  void ApplyConditions(TQueryRun& run);
  // Join order (join_order.cpp). The walk's levels in FROM order with RIGHT OUTER JOINs re-rooted;
  // the join tree of that order; and, at each execution, the tree re-rooted at a smaller driver
  // while that keeps the joins as well optimised as declared.
  void ResolveRightOuterJoins(TQueryRun& run, std::map<const TJoinExpression*, TSourceTable*>& groupStarts);
  void BuildJoinTree(TQueryRun& run);
  void OrderJoins(TQueryRun& run);
  // The records of the table's view with its WHERE filters, counted without their bitmaps where
  // they wait for the walk's order (TQueryRun::TableFilters).
  int64_t ViewRecordCount(const TQueryRun& run, const TSourceTable& table) const;
  bool HasDriverCandidate(TQueryRun& run, TSourceTable*& candidate);
  void MakeSmallestDriver(TQueryRun& run, TSourceTable& candidate);
  void RestoreDriver(TQueryRun& run);
  void RerootJoinTree(TQueryRun& run, TJoinKind kind, TSourceTable& table);
  uint8_t JoinOptimizationLevel(TQueryRun& run);
  bool JoinConditionsValid(const TQueryRun& run) const;
  std::string JoinTreeText(const TQueryRun& run) const;
  void PlaceJoinFilters(TQueryRun& run);
  void PlaceKeyMap(TQueryRun& run, size_t at);
  void PlaceProbeRange(TQueryRun& run, size_t at);
  // The plan's "Scan Expression Execution" block for one condition checked on every joined row.
  void PlanScanExpression(const TExpToken* node);
  // Plan lines of the WHERE and result set blocks (query_plan.cpp): the block's header with the
  // notes the whole condition calls for, a condition's outcome as a filter of the table's cursor
  // (`filter` its tree as placed) or as a per-row test, and the block of a live result.
  void PlanWhereHeader(const TExpToken* condition);
  void PlanConditionNotes(const TExpToken* condition);
  void PlanFilterApplied(const TSourceTable& table, bool rewritten, uint8_t level, const TExpToken& filter);
  void PlanFilterDeferred(const TSourceTable& table, uint8_t level);
  void PlanLiveResultSet(const TSourceTable& table);
  bool GenerateRows(TQueryRun& run);
  void PlanTables(TDataQuery& query);
  // Grouping and DISTINCT (query_grouping.cpp).
  static std::string ResultColumnName(const TResultField& field);
  void PrepareGrouping(TQueryRun& run);
  void AddGroupingIndexes(TQueryRun& run, TTableDefinition& definition);
  void BeginGrouping(TQueryRun& run);
  void StoreAggregateInput(TQueryRun& run, size_t column, TExpToken& node, std::vector<uint8_t>& record);
  // Appends the row, folds it into its group row, or drops it as a duplicate.
  void StoreResultRow(TQueryRun& run, std::vector<uint8_t>& record);
  void WriteHeldGroups(TQueryRun& run);
  void FinishGroups(TQueryRun& run);
  void ChooseAggregateIndex(TQueryRun& run);
  // The plan's "Result Set Generation" block of a canned result.
  void PlanResultSet(TQueryRun& run);
  // The index-served one group row; false when the rows must be walked after all.
  bool GenerateByIndex(TQueryRun& run, const std::function<bool()>& emit,
                       const std::function<bool(const std::vector<TExpToken*>&)>& holds);
  // ORDER BY: at most 1024 items, none of them a BLOB column.
  void CheckOrderByCount(TDataQuery& query);
  void CheckOrderByColumn(TQueryRun& run, size_t column, TOrderByField& item, bool byNumber);
  // The result column an ORDER BY or GROUP BY number (from 1, shown columns only) or name stands
  // for; columns.size() when none.
  static size_t ShownColumn(std::span<const TResultColumn> columns, size_t number);
  static size_t FindResultColumn(std::span<const TResultColumn> columns, bool includeAggregates,
                                 const TExpToken& name);
  // UNION, INTERSECT and EXCEPT (query_set_operations.cpp).
  void PrepareSetOperations(TQueryRun& run);
  void AddMergeIndex(TQueryRun& run, TTableDefinition& definition);
  bool ApplySetOperations(TQueryRun& run);
  TQueryRun* RunOf(const TDataQuery* query) const;
  // The SELECT whose rows an INSERT adds; nullptr for another statement.
  const TDataQuery* InsertSource();
  void DropFilters();
  // The index of a one-table walk's key lookup (-1: none) made the cursor's; a cursor that had
  // another for the lookup before goes back to its own index first.
  void PlaceKeyIndex(TDataCursor* cursor, int index);
  // The index the cursor walks when no key lookup has switched it.
  uint8_t WalkIndexOf(const TDataCursor& cursor) const;
  // The level's records for a walk, each read into its table's record: the key's record of a key
  // lookup, the key range of a range lookup, else every record of the cursor's view. False when `visit`
  // stopped it.
  bool WalkLevel(TQueryLevel& level, const std::function<bool()>& visit);
  void RecheckConditions();
  // The values of INSERT ... VALUES and UPDATE against their columns, once the parameters in them
  // have values: a value its column cannot take is refused before anything is written.
  void RecheckAssignments();
  void ReleaseTables();
  void BindParams(std::span<const TParamValue> params);
  void ExecuteTransaction();
  void ExecuteInsert();
  bool ExecuteSelect();
  void StoreValue(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t position, TExpToken& value,
                  const std::string& sourceText, const char* statementName);
  // Appends one plan line, wrapped (WrapPlanLine); the pieces stay one line of the list.
  void Plan(std::string_view line);
  std::string DatabaseDisplayName() const;
  // ---- the remote form (remote_statement.cpp)
  void RemoteCreate();
  // Lets the result go and frees the server's statement; failures end it silently.
  void RemoteFree() noexcept;
  void RemotePrepare(std::string_view text, int32_t firstLine, int32_t firstColumn);
  bool RemoteExecute(std::span<const TParamValue> params, bool planWanted);
  // The request with the statement's handle first, the server's call-backs answered.
  TFrameReader& RemoteCall(uint16_t code, const std::function<void(TFrameBuilder&)>& params,
                           bool* aborted = nullptr);
  // The call, and once more when its answer was lost: for requests that are safe to repeat.
  TFrameReader& RepeatableCall(const std::function<TFrameReader&()>& call);
  void OpenRemoteResult(TFrameReader& reply);
  void CloseRemoteResult() noexcept;
  void ShowRemoteResult();

  TDataDirectory& FDatabase;
  bool FRemoteDatabase = false;
  // Remote: the server's statement, its result's database and cursor, and which result columns
  // the server marked hidden. The result's TSourceTable lets the columns read it as any other.
  uint32_t FServerHandle = 0;
  int32_t FRemoteParamCount = 0;
  std::string FRemoteResultDatabase;
  TDataDirectory* FRemoteResultDirectory = nullptr;
  std::unique_ptr<TDataQuery> FRemoteQuery;
  std::unique_ptr<TSourceTable> FRemoteResult;
  std::vector<uint8_t> FRemoteHidden;
  std::string FRemotePlan;
  bool FPrepared = false;
  bool FPlanWanted = false;
  TStatementKind FKind = TStatementKind::None;
  bool FLiveResult = false;
  bool FSharedResultCursor = false;
  bool FSelectStar = false;
  bool FLiveFields = false;  // the live cursor carries the select list (DefineLiveFields)
  bool FBackward = false;    // the ORDER BY walks its index from the end
  std::string FTargetTableName;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  std::vector<std::string> FPlan;
  // The bound values of the placeholders (BLOB and memo data live here).
  std::vector<TParamValue> FBound;
  // Target fields of an INSERT, in the order of its values (positions in the target cursor).
  std::vector<int32_t> FInsertFields;
  // StoreValue's conversion buffer, kept between values.
  std::vector<uint8_t> FValueBuffer;
  std::unique_ptr<TQueryResult> FResult;
  // The WHERE placed on the source cursor by the last execution (owned by the cursor).
  TFilter* FWhereFilter = nullptr;
  // A copy of the condition FWhereFilter was made from, its parameters' values bound.
  std::unique_ptr<TExpToken> FWherePrepared;
  // The canned runs: the statement's own query first, then its sub-selects.
  // What the walks of an execution hold in memory (key maps, probe caches, held groups).
  std::shared_ptr<TWalkMemory> FWalkMemory = std::make_shared<TWalkMemory>();
  std::vector<std::unique_ptr<TQueryRun>> FRuns;
  // Filters placed by the last execution of the canned path, with their cursors.
  std::vector<std::pair<TDataCursor*, TFilter*>> FFilters;
  // Cursors switched to the index of a key lookup: the index and the one the cursor had before.
  struct TKeyIndex {
    TDataCursor* Cursor = nullptr;
    uint8_t Index = 0;
    uint8_t SavedIndex = 0;
  };
  std::vector<TKeyIndex> FKeyIndexes;
  // Databases other than the statement's own that its tables live in (released with them).
  std::vector<TDataDirectory*> FDirectories;
  // The database of a table statement's target (the statement's own, or one of FDirectories).
  TDataDirectory* FTableDatabase = nullptr;
  // While a query's expressions are checked: the query whose tables names bind to.
  TDataQuery* FBindingQuery = nullptr;
  // Nodes made references to result columns (aggregates of HAVING and of expressions): their
  // source is the result table, set once it exists.
  std::vector<std::pair<TExpToken*, const TQueryRun*>> FResultReferences;
  // Binds names to one query's tables for its lifetime, then restores the one before.
  class TBindingScope {
   public:
    TBindingScope(TQueryStatement& statement, TDataQuery& query)
        : FStatement(statement), FSaved(statement.FBindingQuery) {
      statement.FBindingQuery = &query;
    }
    ~TBindingScope() { FStatement.FBindingQuery = FSaved; }
    TBindingScope(const TBindingScope&) = delete;
    TBindingScope& operator=(const TBindingScope&) = delete;

   private:
    TQueryStatement& FStatement;
    TDataQuery* FSaved;
  };
};

// The rows of a SELECT. Columns are read from the current row as evaluated expression nodes
// (DataType, IsNull and the value bytes; a BLOB or memo whole with a zero byte behind it).
class TQueryResult {
 public:
  ~TQueryResult();
  TQueryResult(const TQueryResult&) = delete;
  TQueryResult& operator=(const TQueryResult&) = delete;

  bool Live() const { return FLive; }
  // The cursor the rows are read through: the table's own (live) or the result table's.
  TDataCursor& Cursor() const { return FCursor; }
  size_t ColumnCount() const { return FColumns.size(); }
  const std::string& ColumnName(size_t i) const { return FColumns.at(i).Name; }
  uint8_t ColumnType(size_t i) const;
  uint8_t ColumnSubType(size_t i) const;
  // The rows visible now (the WHERE and the row limit applied); reads the whole view.
  int32_t RowCount();

  // Navigation; false (and Eof) when there is no row.
  bool First();
  bool Next();
  bool Eof() const { return FEof; }
  const TExpToken& Value(size_t column);
  std::string Text(size_t column);  // strings and memos as text; "" for NULL

  // ---- edits: a live result changes the table, a canned one only its own result table (11013
  // when the cursor is read-only)
  // Begins an edit of the current row (its record lock taken as the table's locking says).
  void Edit();
  // Begins a new row with the table's defaults.
  void Append();
  void SetValue(size_t column, const TParamValue& value);
  // Writes the edited or appended row to the table.
  void Post();
  void Cancel();
  // Deletes the current row from the table; the result moves to the next row.
  void Delete();

 private:
  friend class TQueryStatement;
  struct TColumn {
    std::string Name;
    TExpToken* Expression = nullptr;  // owned by the query or by OwnedColumns
    int32_t FieldPosition = 0;        // plain column: its position in the cursor, else 0
  };
  TQueryResult(TQueryStatement& statement, TDataCursor& cursor, TExpToken* where, bool live,
               int32_t rowLimit);
  // Cancels an edit in progress, quietly (the result's end, or its rows' before the next execution).
  void EndEdit() noexcept;
  bool Accepts();
  bool Settle(bool found);
  bool Step();
  void CheckWritable() const;

  TQueryStatement& FStatement;
  TDataCursor& FCursor;
  TExpToken* FWhere;
  bool FLive;
  int32_t FRowLimit;
  std::vector<TColumn> FColumns;
  std::vector<std::unique_ptr<TExpToken>> FOwnedColumns;
  std::vector<uint8_t> FRecord;
  std::vector<uint8_t> FEditRecord;
  int32_t FRowNumber = 0;  // 1-based position of the current row
  bool FEof = true;
  bool FBackward = false;
  // The columns are the cursor's own fields, read by their positions in its list.
  bool FReadsCursorFields = false;
  enum class TEditState { None, Edit, Append } FEditState = TEditState::None;
};

}  // namespace deziva
