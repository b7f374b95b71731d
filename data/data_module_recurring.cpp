// TDataModuleData: recurring income and expenses (items of table Recurring that generate their
// occurrences as income charges or expenses), their dialog, the question "this one or the
// series", the series delete, and the rule utilities shared with the planner.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/shell_services.h"
#include "data/trace_log.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/formats.h"
#include "platform/recurrence/recurrence_rule.h"

namespace tvdata {

namespace {

using tvrec::TRecurrenceFrequency;
using tvrec::TRecurrenceRule;

constexpr double MinutesPerDay = 1440.0;
// A pass of generation ends after this many rounds; the next pass goes on from NextDue.
constexpr int MaxGenerationRounds = 100;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void SetDueParams(dezivadb::TDEZIVAQuery& query, int32_t recurId, TDateTime until) {
  for (const char* name : {"UntilDate1", "UntilDate2", "UntilDate3"}) Param(query, name).SetAsDateTime(until);
  Param(query, "RecurId").SetAsInteger(recurId);
}

// Until dates are shown the same way wherever the text is read.
std::string UntilText(TDateTime until) {
  bool hasTime = until != static_cast<double>(static_cast<long long>(until));
  return tvds::FormatDateTime(hasTime ? "dd/mm/yyyy hh:nn:ss" : "dd/mm/yyyy", until);
}

}  // namespace

std::string TDataModuleData::RecurrenceText(const std::string& rule) {
  const TRecurrenceRule parsed = TRecurrenceRule::Parse(rule);
  const std::pair<TRecurrenceFrequency, const char*> formats[] = {
      {TRecurrenceFrequency::Daily, "Every %d day(s)"},
      {TRecurrenceFrequency::Weekly, "Every %d weeks(s)"},
      {TRecurrenceFrequency::Monthly, "Every %d months(s)"},
      {TRecurrenceFrequency::Yearly, "Every %d years(s)"},
  };
  const auto found = std::find_if(std::begin(formats), std::end(formats), [&](const auto& entry) {
    return parsed.CanExpand() && entry.first == parsed.Frequency();
  });
  // No rule, and the sub-daily ones, read as no text.
  if (found == std::end(formats)) return "";
  const char* format = found->second;
  char text[64];
  std::snprintf(text, sizeof text, format, parsed.Interval());
  std::string result = text;
  if (parsed.Until() > 1) result += " until " + UntilText(parsed.Until());
  return result;
}

TDateTime TDataModuleData::RecurrenceLastDate(const std::string& rule, TDateTime start) const {
  const TRecurrenceRule parsed = TRecurrenceRule::Parse(rule);
  if (parsed.CanExpand() && parsed.Until() > 1) return parsed.Until();
  const TDateTime horizon = FServices.Clock.Today() + 366;
  const std::vector<TDateTime> occurrences = parsed.Occurrences(start, start, horizon);
  return occurrences.empty() ? horizon : occurrences.back();
}

TDateTime TDataModuleData::NextOccurrence(const std::string& rule, int lead, TDateTime after,
                                          TDateTime start) {
  const double leadDays = lead / MinutesPerDay;
  const TRecurrenceRule parsed = TRecurrenceRule::Parse(rule);
  if (!parsed.CanExpand()) return start - leadDays;
  const TRecurrenceRule::TNext next = parsed.NextAfter(start, after);
  if (next.After) return *next.After - leadDays;
  if (next.Last) return *next.Last;
  return start - leadDays;
}

// ---- generation

void TDataModuleData::WireRecurringHandlers() {
  dezivadb::TDEZIVAQuery& recur = Catalogue().sqlRecur_();
  recur.OnNewRecord = [this](tvds::TDataSet& dataSet) { sqlRecur_NewRecord(dataSet); };
  recur.BeforePost = [this](tvds::TDataSet& dataSet) { sqlRecur_BeforePost(dataSet); };
  recur.OnCalcFields = [this](tvds::TDataSet& dataSet) { sqlRecur_CalcFields(dataSet); };
  const std::pair<const char*, void (TDataModuleData::*)()> executes[] = {
      {"ActionAddRecurringIncome", &TDataModuleData::ActionAddRecurringIncomeExecute},
      {"ActionExpenseAddRecurring", &TDataModuleData::ActionExpenseAddRecurringExecute},
      {"ActionEditRecurringIncome", &TDataModuleData::ActionEditRecurringIncomeExecute},
      {"ActionEditRecurringExpense", &TDataModuleData::ActionEditRecurringExpenseExecute},
      {"ActionViewRecurringIncome", &TDataModuleData::ActionViewRecurringIncomeExecute},
      {"ActionViewRecurringExpense", &TDataModuleData::ActionViewRecurringExpenseExecute},
  };
  for (const auto& [name, handler] : executes)
    Action(name)->SetOnExecute([this, handler = handler](TDataAction&) { (this->*handler)(); });
  Action("ActionEditRecurringIncome")->SetOnUpdate([this](TDataAction&) {
    ActionEditRecurringIncomeUpdate();
  });
  Action("ActionEditRecurringExpense")->SetOnUpdate([this](TDataAction&) {
    ActionEditRecurringExpenseUpdate();
  });
}

void TDataModuleData::OpenDueRecurringItems(int type, int32_t recurId, TDateTime until) {
  Catalogue().sqlDeactivateUnwantedRecurrings().ExecSQL();
  dezivadb::TDEZIVAQuery& items = Catalogue().sqlRecurringItems_();
  items.Close();
  // Read only: the moves are written by key (AdvanceRecurringItems).
  items.SetRequestLive(false);
  SetDueParams(items, recurId, until);
  Param(items, "ParentType").SetAsInteger(type);
  items.Open();
}

void TDataModuleData::AdvanceRecurringItems() {
  dezivadb::TDEZIVAQuery& items = Catalogue().sqlRecurringItems_();
  // The moves are worked out first and written by key, so that no item is skipped or met twice
  // while the ones moved past the date leave the result.
  struct TMove {
    int32_t RecurId;
    bool Ended;
    TDateTime Next;
    TDateTime Last;
  };
  std::vector<TMove> moves;
  for (items.First(); !items.Eof(); items.Next()) {
    const std::string rule = items.FieldByName("Recurrency").AsString();
    const TDateTime start = items.FieldByName("StartTime").AsDateTime();
    const TDateTime due = items.FieldByName("NextDue").AsDateTime();
    const TDateTime next = NextOccurrence(rule, 0, due, start);
    const bool ended = due >= next;
    moves.push_back(
        {items.FieldByName("RecurID").AsInteger(), ended, next, ended ? 0 : RecurrenceLastDate(rule, start)});
  }
  items.Close();
  auto end = ValueQuery("update Recurring set Active = false where RecurID = :RecurID");
  auto move = ValueQuery(
      "update Recurring set NextDue = :NextDue, MinTime = :MinTime, MaxTime = :MaxTime where RecurID = "
      ":RecurID");
  for (const TMove& m : moves) {
    if (m.Ended) {
      Param(*end, "RecurID").SetAsInteger(m.RecurId);
      end->ExecSQL();
      continue;
    }
    Param(*move, "NextDue").SetAsDateTime(m.Next);
    Param(*move, "MinTime").SetAsDateTime(m.Next);
    Param(*move, "MaxTime").SetAsDateTime(m.Last);
    Param(*move, "RecurID").SetAsInteger(m.RecurId);
    move->ExecSQL();
  }
}

bool TDataModuleData::AddRecurringItems(int type, int32_t recurId, TDateTime until) {
  const std::vector<const char*> inserts =
      type == 3 ? std::vector<const char*>{"sqlAddRecurringExpense"}
                : std::vector<const char*>{"sqlAddRecurringIncome", "sqlAddRecurringIncomePayments"};
  bool added = false;
  int32_t id = recurId;
  for (int round = 0; round < MaxGenerationRounds; ++round) {
    OpenDueRecurringItems(type, id, until);
    if (Catalogue().sqlRecurringItems_().IsEmpty()) break;
    for (const char* name : inserts) {
      dezivadb::TDEZIVAQuery& insert = QueryByName(name);
      SetDueParams(insert, id, until);
      insert.ExecSQL();
      if (insert.RowsAffected() > 0) added = true;
    }
    AdvanceRecurringItems();
    id = AllRecurringItems;
  }
  Catalogue().sqlRecurringItems_().Close();
  if (!added) return false;
  if (type == 3) {
    UpdateSummaries(-1, -1, 3);
    Catalogue().sqlUpdateExpenseCategory().ExecSQL();
    RefreshExpenseViews(true);
  } else {
    RecalculatePartialPayments();
    UpdateSummaries(-1, -1, 12);
    Catalogue().sqlUpdateIncomeCategory().ExecSQL();
    RefreshIncomeViews(-1, -1, true);
  }
  FillMissingBankAccounts();
  return true;
}

bool TDataModuleData::AddRecurringIncome(int32_t recurId, TDateTime until) {
  return AddRecurringItems(2, recurId, until);
}

bool TDataModuleData::AddRecurringExpenses(int32_t recurId, TDateTime until) {
  return AddRecurringItems(3, recurId, until);
}

// ---- the item and its dialog

void TDataModuleData::sqlRecur_NewRecord(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("PropertyId").SetAsInteger(0);
  dataSet.FieldByName("TenantId").SetAsInteger(0);
  dataSet.FieldByName("Active").SetAsBoolean(true);
  dataSet.FieldByName("StartTime").SetAsDateTime(FServices.Clock.Today());
}

void TDataModuleData::sqlRecur_BeforePost(tvds::TDataSet& dataSet) {
  if (const std::optional<double> amount = EditorAmount("MoneyRecurAmount"))
    dataSet.FieldByName("Amount").SetAsCurrency(ToCurrency(*amount));
  // Every save restarts the series from its start.
  tvds::TField& start = dataSet.FieldByName("StartTime");
  if (start.IsNull()) {
    for (const char* name : {"NextDue", "MinTime", "MaxTime"}) dataSet.FieldByName(name).Clear();
  } else {
    const TDateTime first = start.AsDateTime();
    dataSet.FieldByName("NextDue").SetAsDateTime(first);
    dataSet.FieldByName("MinTime").SetAsDateTime(first);
    dataSet.FieldByName("MaxTime").SetAsDateTime(
        RecurrenceLastDate(dataSet.FieldByName("Recurrency").AsString(), first));
  }
  if (dataSet.FieldByName("ParentType").AsInteger() == 2)
    dataSet.FieldByName("PropertyId")
        .SetAsInteger(PropertyOfTenant(dataSet.FieldByName("TenantId").AsInteger()));
}

void TDataModuleData::sqlRecur_CalcFields(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("RecurrencyString")
      .SetAsString(RecurrenceText(dataSet.FieldByName("Recurrency").AsString()));
}

void TDataModuleData::ComboRecurCustomDlg() {
  dezivadb::TDEZIVAQuery& recur = Catalogue().sqlRecur_();
  if (!recur.Active()) return;
  std::string rule = recur.FieldByName("Recurrency").AsString();
  if (!FServices.Shell.EditRecurrence(rule)) return;
  if (!Editing(recur)) recur.Edit();
  recur.FieldByName("Recurrency").SetAsString(rule);
}

std::optional<TDateTime> TDataModuleData::KeepGeneratedRows(int type, int32_t recurId) {
  const std::string table = RecurringTableName(type);
  const std::string dateField = type == 3 ? "ExpenseDate" : "IncomeDate";
  const std::string idField = type == 3 ? "ExpenseId" : "IncomeId";
  const TDateTime today = FServices.Clock.Today();
  // The later live rows; a date with a row that has an allocation is kept whole (a charge with
  // its marked payment).
  auto later = ValueQuery("select " + idField + ", " + dateField + " from " + table +
                          " where RecurId = :RecurId and IsDeleted = false and " + dateField + " >= :After");
  Param(*later, "RecurId").SetAsInteger(recurId);
  Param(*later, "After").SetAsDateTime(today + 1);
  later->Open();
  std::vector<std::pair<int32_t, TDateTime>> rows;
  for (; !later->Eof(); later->Next())
    rows.emplace_back(later->Fields()[0]->AsInteger(), DateOf(later->Fields()[1]->AsDateTime()));
  later->Close();
  std::set<TDateTime> keptDays;
  if (type == 2)
    for (const auto& [id, day] : rows)
      if (QueryHasRowsFmt(
              "select IncomeDueId from PartialPayments where IncomeDueId = %d or IncomePaidId = %d", id,
              id) ||
          QueryFloatFmt("select PartialPayment from Income where IncomeId = %d", id) != 0)
        keptDays.insert(day);
  auto remove = ValueQuery("delete from " + table + " where " + idField + " = :Id");
  for (const auto& [id, day] : rows) {
    if (keptDays.count(day)) continue;
    Param(*remove, "Id").SetAsInteger(id);
    remove->ExecSQL();
  }
  auto newest = ValueQuery("select max(" + dateField + ") from " + table + " where RecurId = :RecurId");
  Param(*newest, "RecurId").SetAsInteger(recurId);
  newest->Open();
  if (newest->IsEmpty() || newest->Fields()[0]->IsNull()) return std::nullopt;
  return newest->Fields()[0]->AsDateTime();
}

bool TDataModuleData::EditRecurringItem(int32_t recurId, int type) {
  const std::string tableName = RecurringTableName(type);
  dezivadb::TDEZIVAQuery& recur = Catalogue().sqlRecur_();
  OpenWithParam(recur, tvds::TVariant(recurId), true);
  recur.FieldByName("Description").SetRequired(type == 3);
  recur.FieldByName("Payee").SetRequired(type == 3);
  recur.FieldByName("TenantId").SetRequired(type == 2);
  const bool existing = !recur.IsEmpty();
  if (existing) {
    recur.Edit();
  } else {
    recur.Insert();
    recur.FieldByName("ParentType").SetAsInteger(type);
    recur.FieldByName("PropertyId").SetAsInteger(CurrentPropertyId);
    recur.FieldByName("TenantId").SetAsInteger(CurrentTenantId);
  }
  if (type == 3)
    RefreshDataSet(Catalogue().sqlPropertyList_(), true);
  else
    OpenFresh(Catalogue().sqlIncomeTenantList_());
  RecurringKind = static_cast<uint8_t>(type);
  OpenCategories(type);
  RecurringDialogCaption = tableName + " Details";
  if (!ShowRowDialog("rvRecur", "dscRecur")) return false;

  const int32_t id = existing ? recurId : recur.LastInsertedId();
  FLastRecurId = id;
  auto item = ValueQuery("select Active, Recurrency, StartTime from Recurring where RecurID = :RecurID");
  Param(*item, "RecurID").SetAsInteger(id);
  item->Open();
  if (item->IsEmpty() || !item->Fields()[0]->AsBoolean()) return true;
  if (existing) {
    // What the series generated up to today, or what was paid, stays; the series goes on after
    // the newest row kept, so that no occurrence is made twice.
    if (const std::optional<TDateTime> newest = KeepGeneratedRows(type, id)) {
      const TDateTime next =
          NextOccurrence(item->Fields()[1]->AsString(), 0, *newest, item->Fields()[2]->AsDateTime());
      auto restart = ValueQuery(
          "update Recurring set NextDue = :NextDue, MinTime = :MinTime, Active = :Active where RecurID = "
          ":RecurID");
      Param(*restart, "NextDue").SetAsDateTime(next);
      Param(*restart, "MinTime").SetAsDateTime(next);
      Param(*restart, "Active").SetAsBoolean(next > *newest);
      Param(*restart, "RecurID").SetAsInteger(id);
      restart->ExecSQL();
    }
  }
  item->Close();
  AddRecurringItems(type, AllRecurringItems, FServices.Clock.Today());
  return true;
}

bool TDataModuleData::AskEditRecurring(const std::string& verb, const std::string& noun) {
  TTaskDialogParams params;
  params.Name = "TaskEditRecurring";
  params.Instruction = verb + " recurring " + Lower(noun);
  params.Content = "This is a recurring " + Lower(noun) + ".  Do you want to " + Lower(verb) + " just this " +
                   Lower(noun) + " or the series";
  params.CommandLinks = {verb + " this " + noun, verb + " the series", "Cancel"};
  params.Icon = TMessageKind::Confirmation;
  switch (FServices.Shell.TaskDialog(params)) {
    case TaskDialogFirstLink:
      return false;
    case TaskDialogFirstLink + 1:
      return true;
    default:
      throw tvds::EAbort();
  }
}

bool TDataModuleData::DeleteRecurringSeries(int32_t recurId, int type, bool ask, int summaryFlags) {
  const std::string table = RecurringTableName(type);
  if (ask && !FServices.Shell.Confirm("Are you sure you want to send these records to the recycle bin?"))
    return false;
  const TDateTime started = FServices.Clock.Now();
  ExecSqlFmt("Update %s set IsDeleted = True where RecurId = %d", table.c_str(), recurId);
  ExecSqlFmt("Update Recurring set Active = false where RecurId = %d", recurId);
  UpdateSummaries(-1, -1, summaryFlags);
  if (type == 3)
    RefreshExpenseViews(true);
  else
    RefreshIncomeViews(-1, -1, true);
  LogElapsed("Action,DeleteRecurring,", FServices.Clock.Now() - started);
  return true;
}

std::string TDataModuleData::RecurringTableName(int type) {
  if (type == 2) return "Income";
  if (type == 3) return "Expense";
  throw std::runtime_error("Unknown table type " + std::to_string(type) +
                           " in TDataModuleData.DeleteRecurring");
}

// ---- actions

void TDataModuleData::ActionAddRecurringIncomeExecute() {
  if (EditRecurringItem(-1, 2)) AddRecurringIncome(FLastRecurId, FServices.Clock.Today());
}

void TDataModuleData::ActionExpenseAddRecurringExecute() {
  if (EditRecurringItem(-1, 3)) AddRecurringExpenses(FLastRecurId, FServices.Clock.Today());
}

namespace {

// The RecurID of the list's focused row, none without a row or an item.
std::optional<int32_t> FocusedRecurId(dezivadb::TDEZIVATable& list) {
  if (!TDataModuleData::HasRecords(list)) return std::nullopt;
  tvds::TField& recur = list.FieldByName("RecurID");
  if (recur.IsNull()) return std::nullopt;
  return recur.AsInteger();
}

}  // namespace

void TDataModuleData::ActionEditRecurringIncomeExecute() {
  if (const std::optional<int32_t> id = FocusedRecurId(Catalogue().tblIncome_())) EditRecurringItem(*id, 2);
}

void TDataModuleData::ActionEditRecurringIncomeUpdate() {
  Action("ActionEditRecurringIncome")->SetEnabled(FocusedRecurId(Catalogue().tblIncome_()).has_value());
}

void TDataModuleData::ActionEditRecurringExpenseExecute() {
  if (const std::optional<int32_t> id = FocusedRecurId(Catalogue().tblExpense_())) EditRecurringItem(*id, 3);
}

void TDataModuleData::ActionEditRecurringExpenseUpdate() {
  Action("ActionEditRecurringExpense")->SetEnabled(FocusedRecurId(Catalogue().tblExpense_()).has_value());
}

void TDataModuleData::ActionViewRecurringIncomeExecute() {
  FServices.Shell.ShowRecurringItems(2);
}

void TDataModuleData::ActionViewRecurringExpenseExecute() {
  FServices.Shell.ShowRecurringItems(3);
}

}  // namespace tvdata
