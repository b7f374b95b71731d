// What the components answer a resolving provider.
#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/index_definition.h"
#include "engine/storage/engine_error.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/sql_text.h"
#include "platform/dataset/text.h"

namespace dezivadb {

namespace {
}

// The action starts as uaFail, so a handler that returns without choosing one gives the same false
// as having no handler. Only uaApplied reports the record as written.
bool TDEZIVADataSet::PSUpdateRecord(TUpdateKind kind, tvds::TDataSet& delta) {
  if (!OnUpdateRecord) return false;
  TUpdateAction action = TUpdateAction::uaFail;
  OnUpdateRecord(delta, kind, action);
  return action == TUpdateAction::uaApplied;
}

// The link runs both ways: the dataset points at the object and the object names its dataset. The
// old object is told to let go only while it still names this dataset, so an object that has moved
// elsewhere keeps its new link.
void TDEZIVADataSet::SetUpdateObject(TDEZIVADataSetUpdateObject* value) {
  if (value == FUpdateObject) return;
  if (FUpdateObject && FUpdateObject->DataSet() == this) FUpdateObject->SetDataSet(nullptr);
  FUpdateObject = nullptr;
  FUpdateObjectComponent = nullptr;
  if (!value) return;
  // The dataset that holds the object now is found through value->DataSet(), so it has to let go
  // before SetDataSet(this) overwrites that answer. Otherwise two datasets would point at one
  // update object.
  if (auto* other = dynamic_cast<TDEZIVADataSet*>(value->DataSet()); other && other->FUpdateObject == value)
    other->SetUpdateObject(nullptr);
  value->SetDataSet(this);
  FUpdateObject = value;
  FUpdateObjectComponent = value;
}

void TDEZIVADataSet::Notification(tvds::TComponent* component, tvds::TOperation operation) {
  TDEZIVABaseDataSet::Notification(component, operation);
  // Both pointers are simply dropped. The object is being removed, so SetUpdateObject, which calls
  // back into the old object, is not used here.
  if (operation == tvds::TOperation::opRemove && component && component == FUpdateObjectComponent) {
    FUpdateObject = nullptr;
    FUpdateObjectComponent = nullptr;
  }
}

// An engine error keeps its own code, with the previous error's code beside it, or 0 when there is
// none. Other exceptions go through the dataset library's general conversion.
tvds::EUpdateError TDEZIVADataSet::PSGetUpdateException(const std::exception& error,
                                                        const tvds::EUpdateError* previous) const {
  if (const auto* engine = dynamic_cast<const deziva::EDEZIVAEngineError*>(&error))
    return tvds::EUpdateError(engine->what(), engine->ErrorCode(), previous ? previous->ErrorCode() : 0);
  return tvds::GetUpdateException(error, previous);
}

void TDEZIVADataSet::PSReset() {
  if (Active()) Refresh();
}

// Each link from engine to session to database may be missing, and a missing one answers false.
// The question takes no hold on the database, unlike PSStartTransaction.
bool TDEZIVADBDataSet::PSInTransaction() const {
  TDEZIVAEngine* engine = EngineComponent();
  TDEZIVASession* session = engine ? engine->FindSession(FSessionName) : nullptr;
  TDEZIVADatabase* database = session ? session->FindDatabase(FDatabaseName) : nullptr;
  return database && database->Connected() && database->InTransaction();
}

void TDEZIVADBDataSet::PSStartTransaction() {
  TDatabaseHold hold(*this, TDatabaseUse::Transaction);
  Database()->StartTransaction();
  // PSEndTransaction gives it back.
  hold.Keep();
}

// The Transaction flag set at the start is cleared whether CheckTransaction succeeds or throws,
// and the error still reaches the caller.
void TDEZIVADBDataSet::PSEndTransaction(bool commit) {
  try {
    if (!Database()) tvds::DatabaseErrorFmt("Database '%s' has no active transaction", FDatabaseName, this);
    Database()->CheckTransaction(commit, true);
  } catch (...) {
    // After the "no active transaction" error there is no database to let go of, so the flag is
    // touched only when one exists.
    if (Database()) SetDBFlag(TDatabaseUse::Transaction, false);
    throw;
  }
  SetDBFlag(TDatabaseUse::Transaction, false);
}

int32_t TDEZIVADBDataSet::PSExecuteStatement(const std::string& sql, const tvds::TParams* params) {
  TDatabaseHold hold(*this, TDatabaseUse::Transaction);
  // An empty parameter list is passed as nullptr, so Execute sees one form of "no parameters".
  const int32_t rows = Database()->Execute(sql, params && params->Count() > 0 ? params : nullptr);
  hold.Release();
  return rows;
}

int32_t TDEZIVADBDataSet::PSExecuteStatement(const std::string& sql, const tvds::TParams* params,
                                             std::unique_ptr<TDEZIVAQuery>& result) {
  TDatabaseHold hold(*this, TDatabaseUse::Transaction);
  auto query = std::make_unique<TDEZIVAQuery>(nullptr);
  query->SetSessionName(FSessionName);
  query->SetDatabaseName(FDatabaseName);
  // Setting the text fills the query's Params from its first statement, so this must come before
  // the values are copied in below.
  query->SetSQL(sql);
  if (params) {
    for (int i = 0; i < params->Count(); ++i) {
      const tvds::TParam* given = params->Items(i);
      // Values are matched by name, and a given parameter that the query does not list is passed
      // over.
      if (TDEZIVAParam* own = query->Params().FindParam(given->Name())) own->Assign(*given);
    }
  }
  query->ExecSQL();
  const int32_t rows = query->RowsAffected();
  hold.Release();
  // The caller's pointer changes only after the run succeeded; when ExecSQL throws, result keeps
  // what it held. With a SELECT last, the query handed over is open.
  result = std::move(query);
  return rows;
}

void TDEZIVATable::PSGetIndexDefs(tvds::TIndexDefs& target, tvds::TIndexOptions kinds) {
  UpdateIndexDefs();
  target.Clear();
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TDEZIVAIndexDef& def = *FIndexDefs.Items(i);
    // A mask of 0 takes every index. Otherwise one shared bit is enough: with ixPrimary |
    // ixUnique, an index that is only unique passes.
    if (kinds != 0 && !(def.Options() & kinds)) continue;
    def.AssignTo(*target.AddIndexDef());
  }
}

std::unique_ptr<tvds::TIndexDef> TDEZIVATable::PSGetDefaultOrder() {
  const auto copy = [](const TDEZIVAIndexDef& def) {
    auto index = std::make_unique<tvds::TIndexDef>(nullptr);
    def.AssignTo(*index);
    return index;
  };
  // The order is chosen in three steps: the index selected on the table, then a primary index,
  // then a unique one. The selected index is returned without the field test that the other two
  // must pass.
  UpdateIndexDefs();
  if (!FIndexText.empty()) {
    try {
      const std::string name = ResolveIndexName();
      for (int i = 0; i < FIndexDefs.Count(); ++i)
        if (deziva::SameIndexName(FIndexDefs.Items(i)->Name(), name)) return copy(*FIndexDefs.Items(i));
    } catch (const std::exception&) {
      // A selection that does not resolve gives no order of its own.
    }
  }
  // Without fields (closed, no persistent ones) any index will do.
  const auto allFields = [&](const TDEZIVAIndexDef& def) {
    for (const std::string& name : tvds::SplitNames(def.Fields()))
      if (Fields().Count() > 0 && !FindField(name)) return false;
    // An index without field names passes the loop untested, so it is turned down here.
    return !def.Fields().empty();
  };
  // Kinds form the outer loop, so a primary index wins wherever it stands: for a list of unique A,
  // then primary B, the answer is B.
  for (tvds::TIndexOptions kind : {tvds::TIndexOptions(tvds::ixPrimary), tvds::TIndexOptions(tvds::ixUnique)})
    for (int i = 0; i < FIndexDefs.Count(); ++i)
      if ((FIndexDefs.Items(i)->Options() & kind) && allFields(*FIndexDefs.Items(i)))
        return copy(*FIndexDefs.Items(i));
  return nullptr;
}

void TDEZIVATable::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetTableName(text);
}

std::string TDEZIVATable::PSGetKeyFields() {
  // A table that does not exist has no key to report, and returning here keeps UpdateIndexDefs
  // from being called for it.
  if (!Exists()) return {};
  UpdateIndexDefs();
  // True when the dataset has no field objects. Names cannot be checked then, so the first unique
  // or primary index that lists fields is accepted.
  const bool anyFields = Fields().Count() == 0;
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TDEZIVAIndexDef* def = FIndexDefs.Items(i);
    // The first match in list order wins, with no preference for primary over unique as
    // PSGetDefaultOrder has.
    if (!(def->Options() & (tvds::ixUnique | tvds::ixPrimary)) || def->Fields().empty()) continue;
    bool all = true;
    for (const std::string& name : tvds::SplitNames(def->Fields()))
      if (!anyFields && !FindField(name)) all = false;
    if (all) return def->Fields();
  }
  return {};
}

void TDEZIVATable::PSSetParams(const tvds::TParams& params) {
  if (params.Count() > 0) {
    Open();
    // The same values are written once as the start and once as the end of the range, which leaves
    // the records equal to them. A single parameter of 5 gives the range 5 to 5 on its field.
    const auto assign = [&] {
      for (int i = 0; i < params.Count(); ++i) {
        const tvds::TParam* p = params.Items(i);
        // A parameter without a name goes by position: the one at i fills field i of the active
        // index.
        tvds::TField& field = p->Name().empty() ? IndexField(i) : FieldByName(p->Name());
        if (p->IsNull())
          field.Clear();
        else
          field.SetValue(p->Value());
      }
    };
    SetRangeStart();
    assign();
    SetRangeEnd();
    assign();
    if (ApplyRange()) First();
  } else if (Active()) {
    // A pending edit is settled before the range is cancelled, because the cursor moves to the
    // first record afterwards.
    CheckBrowseMode();
    if (CancelRange()) First();
  }
  PSReset();
}

std::string TDEZIVAQuery::PSGetTableName() const {
  return tvds::GetTableNameFromSQL(FSQL);
}

std::unique_ptr<tvds::TIndexDef> TDEZIVAQuery::PSGetDefaultOrder() {
  // The framework has no order of its own to offer: the text's ORDER BY is the answer.
  return tvds::GetIndexForOrderBy(FSQL, *this);
}

void TDEZIVAQuery::PSSetParams(const tvds::TParams& params) {
  for (int i = 0; i < params.Count(); ++i) {
    const tvds::TParam* given = params.Items(i);
    if (TDEZIVAParam* own = FParams.FindParam(given->Name())) own->Assign(*given);
  }
  // The query closes but is not unprepared, so the next Open runs the kept statements with the new
  // values.
  Close();
}

}  // namespace dezivadb
