// TRecurringGenerator: the rule texts, the generation of due occurrences, the item's row
// handlers, the rows a re-saved item keeps, and the series' delete.

#include "data/services/recurring_generator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"
#include "data/trace_log.h"
#include "platform/dataset/formats.h"
#include "platform/recurrence/recurrence_rule.h"

namespace tvdata {

namespace {

using tvrec::TRecurrenceFrequency;
using tvrec::TRecurrenceRule;

// Leads are given in minutes and date-times count in days: a lead of 90 becomes 90 / 1440 =
// 0.0625.
constexpr double MinutesPerDay = 1440.0;
// A pass of generation ends after this many rounds; the next pass goes on from NextDue.
constexpr int MaxGenerationRounds = 100;

// The one date goes in under three names, so a query passed here must have all of UntilDate1 to
// UntilDate3 and RecurId.
void SetDueParams(dezivadb::TDEZIVAQuery& query, int32_t recurId, TDateTime until) {
  for (const char* name : {"UntilDate1", "UntilDate2", "UntilDate3"}) Param(query, name).SetAsDateTime(until);
  Param(query, "RecurId").SetAsInteger(recurId);
}

// Until dates are shown the same way wherever the text is read.
std::string UntilText(TDateTime until) {
  // A whole number is midnight and shows the date alone; 45000.5 differs from its truncated 45000
  // and shows the time as well.
  bool hasTime = until != static_cast<double>(static_cast<long long>(until));
  return tvds::FormatDateTime(hasTime ? "dd/mm/yyyy hh:nn:ss" : "dd/mm/yyyy", until);
}

}  // namespace

TRecurringGenerator::TRecurringGenerator(TServiceContext& context, TBankRegister& bank, TRecurringHooks hooks)
    : FContext(context), FBank(bank), FHooks(std::move(hooks)) {
  dezivadb::TDEZIVAQuery& recur = FContext.Catalogue.sqlRecur_();
  recur.OnNewRecord = [this](tvds::TDataSet& dataSet) { sqlRecur_NewRecord(dataSet); };
  recur.BeforePost = [this](tvds::TDataSet& dataSet) { sqlRecur_BeforePost(dataSet); };
  recur.OnCalcFields = [this](tvds::TDataSet& dataSet) { sqlRecur_CalcFields(dataSet); };
}

// A weekly rule of interval 2 reads "Every 2 weeks(s)", followed by " until " and the date when
// the rule has an end.
std::string TRecurringGenerator::RecurrenceText(const std::string& rule) {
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
  // An Until of 1 or less counts as no end date, here and in RecurrenceLastDate.
  if (parsed.Until() > 1) result += " until " + UntilText(parsed.Until());
  return result;
}

// Answers the rule's own end date when it has one, even if no occurrence falls on it. Otherwise it
// is the last occurrence up to 366 days from today, or that horizon itself when there is none, as
// for a start beyond it.
TDateTime TRecurringGenerator::RecurrenceLastDate(const std::string& rule, TDateTime start) const {
  const TRecurrenceRule parsed = TRecurrenceRule::Parse(rule);
  if (parsed.CanExpand() && parsed.Until() > 1) return parsed.Until();
  const TDateTime horizon = FContext.Clock.Today() + 366;
  const std::vector<TDateTime> occurrences = parsed.Occurrences(start, start, horizon);
  return occurrences.empty() ? horizon : occurrences.back();
}

// The answer may lie at or before `after`, so callers compare it with their own date to see
// whether the series is over. That happens when the rule cannot be expanded and start has passed,
// or when no occurrence follows and the last one is returned. Otherwise it is the next occurrence,
// less the lead.
TDateTime TRecurringGenerator::NextOccurrence(const std::string& rule, int lead, TDateTime after,
                                              TDateTime start) {
  const double leadDays = lead / MinutesPerDay;
  const TRecurrenceRule parsed = TRecurrenceRule::Parse(rule);
  if (!parsed.CanExpand()) return start - leadDays;
  const TRecurrenceRule::TNext next = parsed.NextAfter(start, after);
  if (next.After) return *next.After - leadDays;
  if (next.Last) return *next.Last;
  return start - leadDays;
}

void TRecurringGenerator::OpenDueRecurringItems(int type, int32_t recurId, TDateTime until) {
  FContext.Catalogue.sqlDeactivateUnwantedRecurrings().ExecSQL();
  dezivadb::TDEZIVAQuery& items = FContext.Catalogue.sqlRecurringItems_();
  items.Close();
  // Read only: the moves are written by key (AdvanceRecurringItems).
  items.SetRequestLive(false);
  SetDueParams(items, recurId, until);
  Param(items, "ParentType").SetAsInteger(type);
  items.Open();
}

void TRecurringGenerator::AdvanceRecurringItems() {
  dezivadb::TDEZIVAQuery& items = FContext.Catalogue.sqlRecurringItems_();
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
    // Nothing later than NextDue means the series is over. A one-off item of 1 March due that day
    // gets 1 March again and ends; a monthly one from 1 January due on 1 March gets 1 April and
    // goes on.
    const TDateTime next = NextOccurrence(rule, 0, due, start);
    const bool ended = due >= next;
    moves.push_back(
        {items.FieldByName("RecurID").AsInteger(), ended, next, ended ? 0 : RecurrenceLastDate(rule, start)});
  }
  items.Close();
  auto end = FContext.Sql.ValueQuery("update Recurring set Active = false where RecurID = :RecurID");
  auto move = FContext.Sql.ValueQuery(
      "update Recurring set NextDue = :NextDue, MinTime = :MinTime, MaxTime = :MaxTime where RecurID = "
      ":RecurID");
  for (const TMove& m : moves) {
    if (m.Ended) {
      Param(*end, "RecurID").SetAsInteger(m.RecurId);
      end->ExecSQL();
      continue;
    }
    // NextDue and MinTime move together; MaxTime is worked out afresh because the horizon of a
    // rule without an end moves with today.
    Param(*move, "NextDue").SetAsDateTime(m.Next);
    Param(*move, "MinTime").SetAsDateTime(m.Next);
    Param(*move, "MaxTime").SetAsDateTime(m.Last);
    Param(*move, "RecurID").SetAsInteger(m.RecurId);
    move->ExecSQL();
  }
}

// Each round adds the due occurrence of the items and moves them one step on, so arrears take
// several rounds. A monthly item due 1 January, with until 15 March, gets 1 January, 1 February
// and 1 March in three rounds; the fourth finds nothing and stops.
bool TRecurringGenerator::AddRecurringItems(int type, int32_t recurId, TDateTime until) {
  TNoticeBatch batch(FContext.Notices);
  const std::vector<const char*> inserts =
      type == 3 ? std::vector<const char*>{"sqlAddRecurringExpense"}
                : std::vector<const char*>{"sqlAddRecurringIncome", "sqlAddRecurringIncomePayments"};
  bool added = false;
  int32_t id = recurId;
  for (int round = 0; round < MaxGenerationRounds; ++round) {
    OpenDueRecurringItems(type, id, until);
    if (FContext.Catalogue.sqlRecurringItems_().IsEmpty()) break;
    for (const char* name : inserts) {
      dezivadb::TDEZIVAQuery& insert = FContext.Catalogue.QueryByName(name);
      SetDueParams(insert, id, until);
      insert.ExecSQL();
      if (insert.RowsAffected() > 0) added = true;
    }
    AdvanceRecurringItems();
    id = AllRecurringItems;
  }
  FContext.Catalogue.sqlRecurringItems_().Close();
  if (!added) return false;
  if (type == 3) {
    FHooks.UpdateSummaries(-1, -1, 3);
    FContext.Catalogue.sqlUpdateExpenseCategory().ExecSQL();
    FContext.Notices.Wrote({"Expense", "Recurring", "Summary"});
  } else {
    FHooks.RecalculatePartialPayments();
    FHooks.UpdateSummaries(-1, -1, 12);
    FContext.Catalogue.sqlUpdateIncomeCategory().ExecSQL();
    FContext.Notices.Wrote({"Income", "PartialPayments", "Recurring", "Summary"});
  }
  FBank.FillMissingBankAccounts();
  return true;
}

void TRecurringGenerator::sqlRecur_NewRecord(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("PropertyId").SetAsInteger(0);
  dataSet.FieldByName("TenantId").SetAsInteger(0);
  dataSet.FieldByName("Active").SetAsBoolean(true);
  dataSet.FieldByName("StartTime").SetAsDateTime(FContext.Clock.Today());
}

void TRecurringGenerator::sqlRecur_BeforePost(tvds::TDataSet& dataSet) {
  if (const std::optional<double> amount = FHooks.EditorAmount("MoneyRecurAmount"))
    dataSet.FieldByName("Amount").SetAsCurrency(ToCurrency(*amount));
  // Every save restarts the series from its start.
  tvds::TField& start = dataSet.FieldByName("StartTime");
  // Without a start there is nothing to be due, so the three dates are emptied rather than left
  // from an earlier save.
  if (start.IsNull()) {
    for (const char* name : {"NextDue", "MinTime", "MaxTime"}) dataSet.FieldByName(name).Clear();
  } else {
    const TDateTime first = start.AsDateTime();
    // This holds for a series that has already run too; ItemSaved then moves NextDue past the rows
    // it keeps, so the save and that call belong together.
    dataSet.FieldByName("NextDue").SetAsDateTime(first);
    dataSet.FieldByName("MinTime").SetAsDateTime(first);
    dataSet.FieldByName("MaxTime").SetAsDateTime(
        RecurrenceLastDate(dataSet.FieldByName("Recurrency").AsString(), first));
  }
  // For a tenant's item the property follows from the tenant, whatever the row held.
  if (dataSet.FieldByName("ParentType").AsInteger() == 2)
    dataSet.FieldByName("PropertyId")
        .SetAsInteger(FHooks.PropertyOfTenant(dataSet.FieldByName("TenantId").AsInteger()));
}

void TRecurringGenerator::sqlRecur_CalcFields(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("RecurrencyString")
      .SetAsString(RecurrenceText(dataSet.FieldByName("Recurrency").AsString()));
}

// Deletes the generated rows dated after today, apart from the dates with an allocation, and
// answers the newest date left in the table, or none when the series has no row. ItemSaved
// continues the series from it.
std::optional<TDateTime> TRecurringGenerator::KeepGeneratedRows(int type, int32_t recurId) {
  const std::string table = RecurringTableName(type);
  const std::string dateField = type == 3 ? "ExpenseDate" : "IncomeDate";
  const std::string idField = type == 3 ? "ExpenseId" : "IncomeId";
  const TDateTime today = FContext.Clock.Today();
  // The later live rows; a date with a row that has an allocation is kept whole (a charge with
  // its marked payment).
  auto later = FContext.Sql.ValueQuery("select " + idField + ", " + dateField + " from " + table +
                                       " where RecurId = :RecurId and IsDeleted = false and " + dateField +
                                       " >= :After");
  Param(*later, "RecurId").SetAsInteger(recurId);
  // The bound today + 1 is tomorrow's midnight, so a row of today stays at whatever time it
  // carries.
  Param(*later, "After").SetAsDateTime(today + 1);
  later->Open();
  std::vector<std::pair<int32_t, TDateTime>> rows;
  // DateOf drops the time, so that a charge and a payment of one day meet under one key in
  // keptDays.
  for (; !later->Eof(); later->Next())
    rows.emplace_back(later->Fields()[0]->AsInteger(), DateOf(later->Fields()[1]->AsDateTime()));
  later->Close();
  std::set<TDateTime> keptDays;
  // The days are gathered before the first delete, as a later row can save an earlier one of its
  // day: charge 10 without an allocation and payment 11 with one, both on 1 May, both stay.
  // Expenses skip the test, so their later rows all go.
  if (type == 2)
    for (const auto& [id, day] : rows)
      if (FContext.Sql.QueryHasRowsFmt(
              "select IncomeDueId from PartialPayments where IncomeDueId = %d or IncomePaidId = %d", id,
              id) ||
          FContext.Sql.QueryFloatFmt("select PartialPayment from Income where IncomeId = %d", id) != 0)
        keptDays.insert(day);
  auto remove = FContext.Sql.ValueQuery("delete from " + table + " where " + idField + " = :Id");
  for (const auto& [id, day] : rows) {
    if (keptDays.count(day)) continue;
    Param(*remove, "Id").SetAsInteger(id);
    remove->ExecSQL();
    FContext.Notices.Wrote({table});
  }
  // Rows marked deleted count here too, unlike in the list above, so an occurrence the user
  // removed is not made again.
  auto newest =
      FContext.Sql.ValueQuery("select max(" + dateField + ") from " + table + " where RecurId = :RecurId");
  Param(*newest, "RecurId").SetAsInteger(recurId);
  newest->Open();
  if (newest->IsEmpty() || newest->Fields()[0]->IsNull()) return std::nullopt;
  return newest->Fields()[0]->AsDateTime();
}

void TRecurringGenerator::ItemSaved(int32_t id, int type, bool existing) {
  TNoticeBatch batch(FContext.Notices);
  auto item =
      FContext.Sql.ValueQuery("select Active, Recurrency, StartTime from Recurring where RecurID = :RecurID");
  Param(*item, "RecurID").SetAsInteger(id);
  item->Open();
  if (item->IsEmpty() || !item->Fields()[0]->AsBoolean()) return;
  if (existing) {
    // What the series generated up to today, or what was paid, stays; the series goes on after
    // the newest row kept, so that no occurrence is made twice.
    if (const std::optional<TDateTime> newest = KeepGeneratedRows(type, id)) {
      // With newest at 1 March a monthly rule from 1 January gives 1 April. When no row is left
      // this block is skipped and NextDue stays as the save put it.
      const TDateTime next =
          NextOccurrence(item->Fields()[1]->AsString(), 0, *newest, item->Fields()[2]->AsDateTime());
      auto restart = FContext.Sql.ValueQuery(
          "update Recurring set NextDue = :NextDue, MinTime = :MinTime, Active = :Active where RecurID = "
          ":RecurID");
      Param(*restart, "NextDue").SetAsDateTime(next);
      Param(*restart, "MinTime").SetAsDateTime(next);
      // A next date not past the newest kept row means that the rule has run out, so the item is
      // switched off. A one-off item whose start was moved beyond that row stays active and is
      // made again on its new date.
      Param(*restart, "Active").SetAsBoolean(next > *newest);
      Param(*restart, "RecurID").SetAsInteger(id);
      restart->ExecSQL();
      FContext.Notices.Wrote({"Recurring"});
    }
  }
  item->Close();
  AddRecurringItems(type, AllRecurringItems, FContext.Clock.Today());
}

void TRecurringGenerator::DeleteSeries(int32_t recurId, int type, int summaryFlags) {
  // Taken first because it throws for an unknown type, before anything has been written.
  const std::string table = RecurringTableName(type);
  TNoticeBatch batch(FContext.Notices);
  const TDateTime started = FContext.Clock.Now();
  // The rows are marked, not removed, and the item is made inactive along with them, so that the
  // series does not grow again.
  FContext.Sql.ExecSqlFmt("Update %s set IsDeleted = True where RecurId = %d", table.c_str(), recurId);
  FContext.Sql.ExecSqlFmt("Update Recurring set Active = false where RecurId = %d", recurId);
  FHooks.UpdateSummaries(-1, -1, summaryFlags);
  FContext.Notices.Wrote({table, "Recurring", "Summary"});
  LogElapsed("Action,DeleteRecurring,", FContext.Clock.Now() - started);
}

// The name goes straight into SQL text, so it comes from this fixed list and any other type
// throws.
std::string TRecurringGenerator::RecurringTableName(int type) {
  if (type == 2) return "Income";
  if (type == 3) return "Expense";
  throw std::runtime_error("Unknown table type " + std::to_string(type) +
                           " in TDataModuleData.DeleteRecurring");
}

}  // namespace tvdata
