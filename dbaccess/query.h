#pragma once
// TDEZIVAQuery: a dataset over the result of SQL text of one or more ";"-separated statements.
// Each statement is taken out of the text (":name" markers become parameters), prepared with its
// line and column in the whole text, so that 11949 and 11950 point into the text as written, bound
// and run in turn. When the last statement is a SELECT the query opens on its result, live or
// canned as the engine decides; the statement owns that cursor. Prepared statements are kept
// until the text changes, so running the same text again prepares nothing.
//
// Parameters: Params lists the first statement's markers (when ParamCheck is on), rebuilt when the
// text changes and keeping the values of the names that remain. Every statement takes its values
// by name from Params, and a parameter without a value of its own from the master (DataSource)
// field of that name. A name that neither gives fails as the engine form does ("Field '%s' is of
// an unknown type").
//
// Errors while running: OnQueryError decides (aaRetry runs the statement again, aaContinue goes on
// with the next, aaAbort rolls back a transaction the text itself started and raises a silent
// EAbort); without a handler such a transaction is rolled back and the error passes on.
//
// Edits go to the result: a live result's to its table, a canned result's to its result table
// only (never to the source tables). A result cursor the engine gives read-only refuses edits for
// as long as it is open; the ReadOnly property itself is left as the user set it.
//
// Progress: OnQueryProgress hears each step of a SELECT, INSERT, UPDATE or DELETE (the session's
// ProgressSteps set the step). Setting abort stops the statement after the current row; the run
// then ends as OnQueryError's aaAbort does (no later statement runs, a transaction the text
// started is rolled back, a silent EAbort), so a cancelled statement never looks finished.
//
// A table statement reports to the dataset's events of its operation (dataset.h), ALTER TABLE
// and CREATE INDEX also to OnDataLost.
//
// Master/detail: with DataSource set, each new master record reopens the query (controls disabled
// meanwhile), except while the master is in the set-key state.
//
// Not thread-safe. Raises EDatabaseError ("No SQL statement available", "Circular data links are
// not allowed", "Error creating table handle" when Open runs a text that ends in no SELECT) and
// EDEZIVAEngineError from the engine.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/dataset.h"
#include "dbaccess/params.h"
#include "engine/sql/statement_kind.h"
#include "platform/dataset/data_link.h"

namespace deziva {
class TQueryStatement;
}

namespace dezivadb {

class TDEZIVADatabase;

enum class TQueryErrorAction { aaAbort, aaRetry, aaContinue };

class TDEZIVAQuery : public TDEZIVADBDataSet {
 public:
  explicit TDEZIVAQuery(tvds::TComponent* owner = nullptr);
  ~TDEZIVAQuery() override;

  const std::string& SQL() const { return FSQL; }
  // A new text closes the query, forgets the prepared statements and rescans the first
  // statement's parameters; the same text again changes nothing.
  void SetSQL(const std::string& text);
  TDEZIVAParams& Params() { return FParams; }
  // Takes the values of the given parameters into the parameters of the same names.
  void SetParams(const TDEZIVAParams& params) { FParams.AssignValues(params); }
  TDEZIVAParam* ParamByName(const std::string& name) { return FParams.ParamByName(name); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool value) { FParamCheck = value; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value);
  int32_t MaxRowCount() const { return FMaxRowCount; }
  void SetMaxRowCount(int32_t value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);

  tvds::TDataSource* DataSource() const { return FDataLink.DataSource(); }
  void SetDataSource(tvds::TDataSource* source);
  tvds::TDataSource* GetDataSource() const override { return FDataLink.DataSource(); }

  // Runs the whole text; with a SELECT last the query is open on its result afterwards.
  void ExecSQL();
  // Prepares every statement of the text now (Open and ExecSQL do it when needed).
  void Prepare();
  void UnPrepare();
  // Closes and lets go of the prepared statements (the database is closing).
  void Disconnect() override;
  bool Prepared() const { return !FStatements.empty(); }
  // Summed over the statements of the last run.
  int32_t RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  // Preparations made so far (a kept statement is not prepared again).
  int PrepareCount() const { return FPrepareCount; }

  // ---- what the text holds (each prepares the text when it is not prepared; nothing runs)
  int StatementCount();
  // The kind of statement `index` (0-based) and, for a SELECT, whether it writes a table (INTO).
  // Raises "List index out of bounds (%d)" for an index outside the text.
  deziva::TStatementKind StatementKind(int index);
  bool StatementSelectsInto(int index);
  // Whether a statement of the text is a SELECT that writes a table (INTO), read by the engine's
  // parser alone: nothing is prepared, so the INTO table that preparing makes is not created.
  // Raises the parser's error for a text that does not parse.
  bool TextSelectsInto() const;

  std::function<TQueryErrorAction(TDEZIVAQuery& query, const std::exception& error)> OnQueryError;
  std::function<void(int32_t percent, bool& abort)> OnQueryProgress;
  // Before a SELECT, INSERT, UPDATE or DELETE that has parameters takes their values: the last
  // moment to set them.
  std::function<void(TDEZIVAQuery& query)> OnGetParams;
  // Around each statement of the text: before it runs, and after it ran to its end.
  std::function<void(TDEZIVAQuery&query)> BeforeExecute, AfterExecute;

  // For each parameter named as a field of the master (DataSource): that master field, and the
  // query's own field of the name when it has one.
  void GetDetailLinkFields(std::vector<tvds::TField*>& masterFields,
                           std::vector<tvds::TField*>& detailFields) override;

  // ---- provider support (provider.cpp)
  TDEZIVAParams& PSGetParams() { return FParams; }
  // Params takes non-empty parameters by name; then the query closes.
  void PSSetParams(const tvds::TParams& params);
  void PSExecute() { ExecSQL(); }
  // A non-empty text becomes the SQL text.
  void PSSetCommandText(const std::string& text) {
    if (!text.empty()) SetSQL(text);
  }
  // The table the text's (last) statement reads or changes; "" for a join or no table.
  std::string PSGetTableName() const;
  // The order of the text's ORDER BY as an index definition (no name); nullptr without one or
  // when an item is not a plain column.
  std::unique_ptr<tvds::TIndexDef> PSGetDefaultOrder();

  std::string ClassName() const override { return "TDEZIVAQuery"; }

 protected:
  // The last statement's result cursor, borrowed: the statement owns it.
  TCursorHandle CreateHandle() override;
  // The prepared (never executed) last SELECT's result cursor, borrowed; empty for another kind.
  TCursorHandle DefinitionHandle() override;
  bool IsLiveResult() const override;
  bool GetCanModify() override { return TDEZIVADBDataSet::GetCanModify() && !FReadOnly && !FResultReadOnly; }
  void InternalClose() override;

 private:
  class TQueryDataLink : public tvds::TDetailDataLink {
   public:
    explicit TQueryDataLink(TDEZIVAQuery& query) : FQuery(query) {}
    tvds::TDataSet* DetailDataSet() const override { return &FQuery; }

   protected:
    void ActiveChanged() override;
    void RecordChanged(tvds::TField* field) override;
    // The master asks for browse mode: a pending edit of the query is posted.
    void CheckBrowseMode() override;

   private:
    TDEZIVAQuery& FQuery;
  };

  struct TPreparedPart {
    std::string Text;
    int32_t Line = 1;
    int32_t Column = 1;
    std::vector<std::string> ParamNames;
    deziva::TQueryStatement* Statement = nullptr;  // owned through FOwned
  };

  // Runs every statement; the last one's result when it is a SELECT, else nullptr.
  deziva::TQueryStatement* Run();
  void ScanFirstStatement();
  void PrepareAll();
  std::vector<deziva::TParamValue> ValuesFor(const TPreparedPart& part);
  void RollbackStartedHere();
  // Points the statement's reports at the events of its kind that are assigned now.
  void ConnectCallbacks(deziva::TQueryStatement& statement);
  void MasterChanged();
  const TPreparedPart& PreparedPart(int index);

  std::string FSQL;
  TDEZIVAParams FParams{this};
  bool FParamCheck = true;
  bool FRequestLive = false;
  int32_t FMaxRowCount = -1;
  bool FReadOnly = false;
  bool FResultReadOnly = false;
  bool FExecuting = false;
  bool FStartedTransaction = false;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  int FPrepareCount = 0;
  std::vector<TPreparedPart> FStatements;
  std::vector<std::unique_ptr<deziva::TQueryStatement>> FOwned;
  deziva::TQueryStatement* FResultStatement = nullptr;
  TQueryDataLink FDataLink{*this};
};

// The database component's Execute: a query made for the call on that database runs the text
// with the given parameters (by name) and goes again; the rows affected.
int32_t ExecuteThroughQuery(TDEZIVADatabase& database, const std::string& sql, const tvds::TParams* params);

}  // namespace dezivadb
