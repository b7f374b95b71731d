// Recurring income and expenses on the fake clock (today 2026-12-17): the rule utilities the
// items and the planner share.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/data_action.h"
#include "data/dataset_helpers.h"
#include "data/flows/recurring_item_flow.h"
#include "data/services/recurring_generator.h"
#include "data/services/rent_calculator.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/formats.h"
#include "tests/data/data_module_fixture.h"
#include "tests/support/date_texts.h"

namespace {

using tvdata::TDataModuleData;
using tvds::TDateTime;

TDateTime At(const std::string& text) {
  return tvtest::DateTimeAt(text);
}

// Values are compared as text to the minute, so a mismatch prints a readable date and fractions of
// a minute do not count. In this format "nn" is the minutes, because "mm" is the month.
std::string Text(TDateTime value) {
  return tvds::FormatDateTime("yyyy-mm-dd hh:nn", value);
}

// A rule without INTERVAL counts as an interval of 1. The until date is written day first, and its
// time appears only when it is not midnight: T093000 gives "09:30:00", T000000 gives just the
// date. A frequency the text does not cover, or an UNTIL that is not a full date, empties the
// whole text instead of dropping that part.
TEST(RecurrenceUtilities, RecurrenceTextWordsEachFrequency) {
  const std::pair<const char*, const char*> cases[] = {
      {"RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20270301", "Every 2 weeks(s) until 01/03/2027"},
      {"RRULE:FREQ=DAILY;INTERVAL=1", "Every 1 day(s)"},
      {"RRULE:FREQ=MONTHLY", "Every 1 months(s)"},
      {"RRULE:FREQ=YEARLY;INTERVAL=3", "Every 3 years(s)"},
      {"RRULE:FREQ=MONTHLY;UNTIL=20140216T093000", "Every 1 months(s) until 16/02/2014 09:30:00"},
      {"RRULE:FREQ=MONTHLY;UNTIL=20140216T000000", "Every 1 months(s) until 16/02/2014"},
      {"", ""},
      {"RRULE:FREQ=HOURLY;UNTIL=20270301", ""},
      {"RRULE:FREQ=MONTHLY;UNTIL=2027", ""},
  };
  for (const auto& [rule, text] : cases) EXPECT_EQ(TDataModuleData::RecurrenceText(rule), text) << rule;
}

// The search is exclusive: an occurrence equal to After is passed over, so monthly from 25 January
// after 25 January gives 25 February. With no usable rule, or an until date before the start, the
// result falls back to the start date, with the lead still taken off where there is one.
TEST(RecurrenceUtilities, NextOccurrenceFollowsTheSeries) {
  struct TCase {
    const char* Rule;
    // Minutes taken off the occurrence found. With 15, the occurrence of 10 June at 12:00 is
    // returned as 11:45. The lead plays no part in the search: after 11:00 on 3 June, the 12:00
    // occurrence of that day is still the one found.
    int Lead;
    const char* After;
    const char* Start;
    const char* Expected;
  };
  // The last case fixes how month ends behave. From 31 January the series is clamped to 29
  // February, and the next step starts from that clamped day, so it gives 29 March and does not
  // return to the 31st.
  const TCase cases[] = {
      // The sample's mortgage item: the occurrence after the last generated one.
      {"RRULE:FREQ=MONTHLY", 0, "2015-01-25", "2011-01-25", "2015-02-25 00:00"},
      {"RRULE:FREQ=WEEKLY;INTERVAL=1", 15, "2026-06-03 12:00", "2026-06-03 12:00", "2026-06-10 11:45"},
      {"RRULE:FREQ=WEEKLY;INTERVAL=1", 15, "2026-06-03 11:00", "2026-06-03 12:00", "2026-06-03 11:45"},
      // An ended series gives its last occurrence, without the lead.
      {"RRULE:FREQ=MONTHLY;UNTIL=20140216T000000", 15, "2015-01-01", "2012-01-24 12:00", "2014-01-24 12:00"},
      {"", 15, "2026-01-01", "2026-06-03 12:00", "2026-06-03 11:45"},
      {"RRULE:FREQ=FORTNIGHTLY", 15, "2026-01-01", "2026-06-03 12:00", "2026-06-03 11:45"},
      {"RRULE:FREQ=DAILY;UNTIL=20200101", 0, "2020-06-01", "2021-01-01", "2021-01-01 00:00"},
      {"RRULE:FREQ=MONTHLY", 0, "2024-02-29", "2024-01-31", "2024-03-29 00:00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Rule) + " after " + c.After);
    EXPECT_EQ(Text(TDataModuleData::NextOccurrence(c.Rule, c.Lead, At(c.After), At(c.Start))), c.Expected);
  }
}

// Monthly and weekly rules fall on the days the rent charges fall on.
TEST(RecurrenceUtilities, RulesFallOnTheRentChargeDays) {
  // The second value is the same period in the rent calculator's terms: a negative number counts
  // months and a positive one counts weeks, so a yearly rule pairs with -12 and a two-week rule
  // with 2.
  const std::pair<const char*, int> rules[] = {{"RRULE:FREQ=MONTHLY", -1},
                                               {"RRULE:FREQ=MONTHLY;INTERVAL=3", -3},
                                               {"RRULE:FREQ=YEARLY", -12},
                                               {"RRULE:FREQ=WEEKLY;INTERVAL=2", 2}};
  // These starts lie at or near a month end, in a leap year and in an ordinary one, where clamping
  // to a shorter month could make the two calculations drift apart.
  for (const char* start : {"2023-01-31", "2024-01-31", "2024-02-29", "2024-03-30"}) {
    for (const auto& [rule, period] : rules) {
      // The limit moves one day at a time, so it also lands on the occurrences themselves and
      // checks that both sides treat an equal date alike. 800 days take even the yearly rule past
      // two anniversaries.
      for (TDateTime limit = At(start); limit < At(start) + 800; limit += 1) {
        // A fatal assertion stops at the first difference. One wrong rule would otherwise report a
        // failure for hundreds of limits.
        ASSERT_EQ(Text(TDataModuleData::NextOccurrence(rule, 0, limit, At(start))),
                  Text(tvdata::TRentCalculator::AddRentPeriod(period, limit, At(start))))
            << rule << " from " << start << " after " << Text(limit);
      }
    }
  }
}

// RecurrenceLastDate is reached through an open module and depends on the fixture's clock, unlike
// the static functions tested above, so these cases need the module fixture.
class RecurrenceLastDateTest : public tvtest::TDataModuleTest {};

// The window closes at 2026-12-17 + 366 = 2027-12-18, and that day itself still counts. An until
// date is returned as it stands, even when no occurrence falls on it: 2027-03-01 is a Monday while
// that series runs on Thursdays. COUNT=3 ends the weekly series at 1, 8 and then 15 January.
TEST_F(RecurrenceLastDateTest, IsTheUntilDateOrTheLastOccurrenceWithinAYearAndADay) {
  TDataModuleData& module = OpenModule();
  struct TCase {
    const char* Rule;
    const char* Start;
    const char* Expected;
  };
  const TCase cases[] = {
      {"RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20270301", "2026-01-01", "2027-03-01 00:00"},
      {"RRULE:FREQ=MONTHLY", "2011-01-25", "2027-11-25 00:00"},
      {"RRULE:FREQ=WEEKLY;COUNT=3", "2026-01-01", "2026-01-15 00:00"},
      {"RRULE:FREQ=DAILY", "2027-12-18", "2027-12-18 00:00"},
      // No occurrence up to today + 366, and no rule: today + 366.
      {"RRULE:FREQ=DAILY", "2030-01-01", "2027-12-18 00:00"},
      {"", "2026-01-01", "2027-12-18 00:00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Rule) + " from " + c.Start);
    EXPECT_EQ(Text(module.Recurring().RecurrenceLastDate(c.Rule, At(c.Start))), c.Expected);
  }
}

}  // namespace

namespace {

using Strings = std::vector<std::string>;
using tvds::EncodeDate;

// Dialogs are scripted: a test queues the shell's answers first and then calls the module, which
// uses them when it opens a dialog. Rows and ItemText then read the result through queries of
// their own on the database directory, so they do not depend on the position or the pending edits
// of the module's datasets.
class RecurringItemsTest : public tvtest::TDataModuleTest {
 protected:
  // The sample database is made first so that the module opens on it. Tests rely on its contents,
  // such as item 5, the mortgage.
  void SetUp() override {
    MakeSampleDatabase();
    OpenModule();
  }

  // "date|amount" of each live row of the item, in date order; income rows start with "C" for a
  // charge or "P" for a payment.
  Strings Rows(int type, int32_t recurId) {
    // Type 3 reads expenses and any other type reads income. The constant false gives both queries
    // three columns. Coalesce takes the amount due of a charge or the amount paid of a payment,
    // and ordering by Payment within a date puts the charge before its payment.
    const std::string sql =
        type == 3
            ? "select ExpenseDate, ExpenseAmount, false from Expense where RecurId = " +
                  std::to_string(recurId) + " and IsDeleted = false order by ExpenseDate"
            : "select IncomeDate, coalesce(AmountDue, AmountPaid), Payment from Income where RecurId = " +
                  std::to_string(recurId) + " and IsDeleted = false order by IncomeDate, Payment";
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.Open();
    Strings rows;
    for (; !query.Eof(); query.Next()) {
      // The payment flag is read for income only; expense rows get no prefix.
      const std::string kind = type == 3 ? "" : query.Fields()[2]->AsBoolean() ? "P" : "C";
      // The "0.##" format drops trailing zeros, so expected rows read "80" and "55.5" whatever
      // scale the column has.
      rows.push_back(kind + tvds::FormatDateTime("yyyy-mm-dd", query.Fields()[0]->AsDateTime()) + "|" +
                     tvds::FormatFloat("0.##", query.Fields()[1]->AsFloat()));
    }
    return rows;
  }

  // "active" or "inactive", and the next due date.
  std::string ItemText(int32_t recurId) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL("select Active, NextDue from Recurring where RecurID = " + std::to_string(recurId));
    query.Open();
    // An item that is not there gives a text no expectation uses, so the comparison fails readably
    // instead of reading fields of an empty result.
    if (query.IsEmpty()) return "<none>";
    return std::string(query.Fields()[0]->AsBoolean() ? "active " : "inactive ") +
           tvds::FormatDateTime("yyyy-mm-dd", query.Fields()[1]->AsDateTime());
  }

  // The item's dialog answered OK with the fields; a "Recurrency" among them is the rule chosen
  // through the "Repeats" button's recurrence editor, as the dialog has no box for the rule.
  void AnswerItemDialog(std::vector<std::pair<std::string, std::string>> fields) {
    std::optional<std::string> rule;
    // The predicate does two jobs: it keeps the rule's value and removes the field, so the record
    // view is never asked to fill a box it does not have.
    std::erase_if(fields, [&](const auto& field) {
      if (field.first != "Recurrency") return false;
      rule = field.second;
      return true;
    });
    tvtest::TShellAnswer answer{.Call = "ShowRecordView", .Fields = std::move(fields)};
    if (rule) answer.Editors = {{"ComboRecur", ""}};  // its button
    Shell.Answer(std::move(answer));
    // The editor's answer is queued only when a rule was given. An edit that leaves the rule
    // alone, such as one changing just the amount, does not press the button and would leave this
    // answer unused.
    if (rule) Shell.Answer({.Call = "EditRecurrence", .Text = *rule});
  }

  // A new item through the dialog, answered with the fields.
  int32_t NewItem(int type, std::vector<std::pair<std::string, std::string>> fields) {
    AnswerItemDialog(std::move(fields));
    // An id of -1 asks for a new item. The check is non-fatal because a fatal one cannot be used
    // in a function that returns a value. The id can be read only after the save.
    EXPECT_TRUE(Module->EditRecurringItem(-1, type));
    return Module->RecurringItem().LastRecurId();
  }

  // Everything but the start and the rule is fixed, so differences between expense cases come from
  // the schedule alone, and the expected amount is 80 until a test edits it.
  static std::vector<std::pair<std::string, std::string>> Expense(const std::string& start,
                                                                  const std::string& rule) {
    return {{"Description", "Cleaning"}, {"Payee", "A cleaner"}, {"Amount", "80"},    {"PropertyId", "9"},
            {"CategoryId", "15"},        {"StartTime", start},   {"Recurrency", rule}};
  }
};

TEST_F(RecurringItemsTest, TheRentCalculationContinuesTheSampleMortgageByOneMonth) {
  Clock.SetToday(2015, 2, 20);  // rents are calculated 6 days ahead: up to 26/02/2015
  Module->CalculateRents();
  // The id bound separates the newly generated row from the mortgage rows already in the sample,
  // so the count proves that exactly one month was added.
  EXPECT_EQ(QueryText("select count(*) from Expense where RecurID = 5 and ExpenseId > 126"), "1");
  EXPECT_EQ(QueryText("select cast(ExpenseDate as char(10)) + '|' + cast(ExpenseAmount as char(10)) + '|' + "
                      "Category + '|' + Description + '|' + cast(PropertyId as char(3)) from Expense where "
                      "RecurID = 5 and ExpenseId > 126"),
            "2015-02-25|1257.25|Mortgage interests|Mortgage 1|9");
  // Next due moves on a month from the row just made. It now lies beyond the limit of 26 February,
  // which is why a second run with the same limit reports that it added nothing.
  EXPECT_EQ(ItemText(5), "active 2015-03-25");
  // Nothing more is due until the next month.
  EXPECT_FALSE(Module->AddRecurringExpenses(TDataModuleData::AllRecurringItems, Clock.Today() + 6));
}

// Saving generates from the start date up to and including today, 2026-12-17. The action does the
// same and then adds one further occurrence. An item new today therefore gets 17 December and 17
// January and is next due on 17 February, while one starting next month gets its first row only
// through the action.
TEST_F(RecurringItemsTest, SavedItemsGenerateTheirOccurrencesUpToToday) {
  struct TCase {
    const char* Name;
    const char* Start;
    const char* Rule;
    bool ThroughAction;  // "Add recurring expense": also the item's next occurrence
    Strings Rows;
    const char* Item;
  };
  // A rule that cannot be expanded still gives the start date as a single occurrence, after which
  // the item is inactive. An inactive item keeps the date of its last occurrence as its next due
  // date, not a later one.
  const TCase cases[] = {
      {"started three months ago",
       "2026-09-17",
       "RRULE:FREQ=MONTHLY",
       false,
       {"2026-09-17|80", "2026-10-17|80", "2026-11-17|80", "2026-12-17|80"},
       "active 2027-01-17"},
      {"new today",
       "2026-12-17",
       "RRULE:FREQ=MONTHLY",
       true,
       {"2026-12-17|80", "2027-01-17|80"},
       "active 2027-02-17"},
      {"starting next month",
       "2027-01-17",
       "RRULE:FREQ=MONTHLY",
       true,
       {"2027-01-17|80"},
       "active 2027-02-17"},
      // The series ends with its until date: the item becomes inactive at its last occurrence.
      {"until a date",
       "2026-11-26",
       "RRULE:FREQ=WEEKLY;UNTIL=20261210",
       false,
       {"2026-11-26|80", "2026-12-03|80", "2026-12-10|80"},
       "inactive 2026-12-10"},
      {"a rule that cannot be expanded",
       "2026-12-01",
       "RRULE:FREQ=SOMETIMES",
       false,
       {"2026-12-01|80"},
       "inactive 2026-12-01"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int32_t id = 0;
    // Both routes use the same scripted dialog. They differ in the entry point: the action adds
    // the occurrence after today, the direct edit does not.
    if (c.ThroughAction) {
      AnswerItemDialog(Expense(c.Start, c.Rule));
      Module->Action("ActionExpenseAddRecurring")->Execute();
      id = Module->RecurringItem().LastRecurId();
    } else {
      id = NewItem(3, Expense(c.Start, c.Rule));
    }
    EXPECT_EQ(Rows(3, id), c.Rows);
    EXPECT_EQ(ItemText(id), c.Item);
  }
  // The category text comes from the list and the summaries count the new rows.
  EXPECT_EQ(QueryText("select count(*) from Expense where RecurID > 5 and Category <> 'Mortgage interests'"),
            "0");
  // One dialog per case: neither route opens the item a second time while generating its rows.
  EXPECT_EQ(Shell.CallsOf("ShowRecordView").size(), std::size(cases));
}

// Each occurrence gives two rows with the same date and amount. From 20 October, the dates up to
// today are 20 October and 20 November; 20 December is still ahead, so it has neither a charge nor
// a payment.
TEST_F(RecurringItemsTest, MarkedPaidIncomeGivesAChargeAndAPaymentPerOccurrence) {
  const int32_t id = NewItem(2, {{"TenantId", "5"},
                                 {"Amount", "55.5"},
                                 {"MarkPaid", "True"},
                                 {"CategoryId", "1"},
                                 {"StartTime", "2026-10-20"},
                                 {"Recurrency", "RRULE:FREQ=MONTHLY"}});
  EXPECT_EQ(Rows(2, id),
            (Strings{"C2026-10-20|55.5", "P2026-10-20|55.5", "C2026-11-20|55.5", "P2026-11-20|55.5"}));
  // The income rows are the tenant's, on the tenant's property.
  EXPECT_EQ(QueryText("select count(*) from Income where RecurID = " + std::to_string(id) +
                      " and (TenantId <> 5 or PropertyId <> 3 or ForPeriod <> IncomeDate)"),
            "0");
}

TEST_F(RecurringItemsTest, AnItemOfAnInactiveTenantIsMadeInactiveAndAddsNothing) {
  const int32_t id = NewItem(2, {{"TenantId", "6"},
                                 {"Amount", "20"},
                                 {"CategoryId", "1"},
                                 {"StartTime", "2026-12-01"},
                                 {"Recurrency", "RRULE:FREQ=WEEKLY"}});
  // Weekly from 1 December gives the 1st, 8th and 15th by today, which leaves the 22nd as next
  // due.
  EXPECT_EQ(Rows(2, id).size(), 3u);
  Module->ExecSql("update Tenant set Active = false where TenantId = 6");
  Clock.SetToday(2027, 1, 20);
  // By 20 January five more weeks would be due, from 22 December to 19 January. The tenant is
  // checked before rows are made, so the call returns false, and the next due date stays at 22
  // December.
  EXPECT_FALSE(Module->AddRecurringIncome(TDataModuleData::AllRecurringItems, Clock.Today()));
  EXPECT_EQ(Rows(2, id).size(), 3u);
  EXPECT_EQ(ItemText(id), "inactive 2026-12-22");
}

// Re-saving an item replaces only what it generated that is later than today and unpaid: the
// occurrences up to today and the paid ones keep their rows, payments and allocations, and the
// series goes on after the newest row kept.
TEST_F(RecurringItemsTest, ReSavingAnItemKeepsItsPastAndPaidOccurrences) {
  AnswerItemDialog({{"TenantId", "5"},
                    {"Amount", "100"},
                    {"CategoryId", "1"},
                    {"StartTime", "2026-10-20"},
                    {"Recurrency", "RRULE:FREQ=MONTHLY"}});
  // The action also makes the occurrence after today, 20 December. That gives the test a future
  // row that it can pay before saving the item again.
  Module->Action("ActionAddRecurringIncome")->Execute();
  const int32_t id = Module->RecurringItem().LastRecurId();
  // Fatal, because the queries below look up the charges by these dates and convert their ids to
  // numbers.
  ASSERT_EQ(Rows(2, id), (Strings{"C2026-10-20|100", "C2026-11-20|100", "C2026-12-20|100"}));
  const std::string charges = "select IncomeId from Income where RecurID = " + std::to_string(id) + " and ";
  const int32_t paidNow = std::stoi(QueryText(charges + "IncomeDate = '2026-11-20'"));
  const int32_t paidAhead = std::stoi(QueryText(charges + "IncomeDate = '2026-12-20'"));
  Module->PayIncome(3, 5, Clock.Today(), false, 100, paidNow, EncodeDate(2026, 11, 20), "Rent", 6);
  // Only 40 of the 100 is paid. A part payment is enough to protect a future charge from being
  // replaced.
  Module->PayIncome(3, 5, Clock.Today(), false, 40, paidAhead, EncodeDate(2026, 12, 20), "Rent", 6);
  const std::string allocations = "select count(*) from PartialPayments where IncomeDueId in (" +
                                  std::to_string(paidNow) + ", " + std::to_string(paidAhead) + ")";
  // One allocation for each payment. The count is taken before the edit so that the same query
  // afterwards shows whether the links survived.
  ASSERT_EQ(QueryText(allocations), "2");

  // A day later, a later start and a new amount: nothing kept is made again.
  Clock.SetToday(2026, 12, 18);
  // Only the changed fields are answered; the rule stays as stored. The new start gives 25
  // October, 25 November and 25 December, but the newest kept row is 20 December, so the first two
  // are skipped and 25 December is next.
  AnswerItemDialog({{"Amount", "120"}, {"StartTime", "2026-10-25"}});
  EXPECT_TRUE(Module->EditRecurringItem(id, 2));
  EXPECT_EQ(Rows(2, id), (Strings{"C2026-10-20|100", "C2026-11-20|100", "C2026-12-20|100"}));
  EXPECT_EQ(QueryText(allocations), "2");
  // 100 on the past charge and 40 on the future one: the paid totals stay on the original rows.
  EXPECT_EQ(QueryText("select sum(PartialPayment) from Income where IncomeId in (" + std::to_string(paidNow) +
                      ", " + std::to_string(paidAhead) + ")"),
            "140");
  EXPECT_EQ(ItemText(id), "active 2026-12-25");
  Clock.SetToday(2026, 12, 26);
  EXPECT_TRUE(Module->AddRecurringIncome(TDataModuleData::AllRecurringItems, Clock.Today()));
  // The new amount reaches only the new occurrence. Kept rows stay at 100, although the item now
  // says 120.
  EXPECT_EQ(Rows(2, id),
            (Strings{"C2026-10-20|100", "C2026-11-20|100", "C2026-12-20|100", "C2026-12-25|120"}));

  // An unpaid occurrence after today is made again at the new amount, once, when it falls due.
  Clock.SetToday(2026, 12, 17);
  AnswerItemDialog(Expense("2026-12-17", "RRULE:FREQ=MONTHLY"));
  Module->Action("ActionExpenseAddRecurring")->Execute();
  const int32_t expense = Module->RecurringItem().LastRecurId();
  ASSERT_EQ(Rows(3, expense), (Strings{"2026-12-17|80", "2027-01-17|80"}));
  AnswerItemDialog({{"Amount", "90"}});
  // The unpaid row of 17 January is removed. A direct edit generates only up to today, so the row
  // does not come back at once, and next due returns to 17 January instead of staying a month
  // later.
  EXPECT_TRUE(Module->EditRecurringItem(expense, 3));
  EXPECT_EQ(Rows(3, expense), (Strings{"2026-12-17|80"}));
  EXPECT_EQ(ItemText(expense), "active 2027-01-17");
  Clock.SetToday(2027, 1, 20);
  EXPECT_TRUE(Module->AddRecurringExpenses(TDataModuleData::AllRecurringItems, Clock.Today()));
  // The date is filled once, at 90. A second row at 80 would mean that the edit had left the old
  // occurrence in place.
  EXPECT_EQ(Rows(3, expense), (Strings{"2026-12-17|80", "2027-01-17|90"}));
}

TEST_F(RecurringItemsTest, EditingAGeneratedIncomeRowAsksThisOneOrTheSeries) {
  // The next occurrence, 1 January, is after today, so the item has a single income row and Locate
  // by item id can land only on that one.
  const int32_t id = NewItem(2, {{"TenantId", "5"},
                                 {"Amount", "10"},
                                 {"CategoryId", "1"},
                                 {"StartTime", "2026-12-01"},
                                 {"Recurrency", "RRULE:FREQ=MONTHLY"}});
  dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
  income.Open();
  ASSERT_TRUE(income.Locate("RecurID", tvds::TVariant(id), {}));
  const Strings question = {"",
                            "Edit recurring income",
                            "This is a recurring income.  Do you want to edit just this income or the series",
                            "Edit this Income",
                            "Edit the series",
                            "Cancel"};
  // The series: the item's dialog, captioned for income.
  Shell.AnswerTask(101).AnswerRecordView(false);
  // Answer 101 chose the series. The record view was then cancelled, so the edit returns false,
  // but the call is still recorded and shows which dialog was opened.
  EXPECT_FALSE(Module->EditCurrentIncome());
  EXPECT_EQ(Shell.CallsOf("TaskDialog").back().Args, question);
  EXPECT_EQ(Shell.CallsOf("ShowRecordView").back().Args, Strings{"rvRecur"});
  EXPECT_EQ(Module->RecurringItem().DialogCaption(), "Income Details");
  // Just this one: the row's own dialog.
  Shell.AnswerTask(100).AnswerRecordView(false);
  EXPECT_FALSE(Module->EditCurrentIncome());
  EXPECT_EQ(Shell.CallsOf("ShowRecordView").back().Args, Strings{"rvIncome"});
  // Closing the question ends the edit silently.
  Shell.AnswerTask(tvdata::TaskDialogCancelled);
  // Dismissing the question raises EAbort, unlike cancelling a dialog opened after it, which
  // returns false. Callers must expect both ways out.
  EXPECT_THROW(Module->EditCurrentIncome(), tvds::EAbort);
  // The three are the new item, the series and the single row. The dismissed question opened no
  // dialog.
  EXPECT_EQ(Shell.CallsOf("ShowRecordView").size(), 3u);
}

TEST_F(RecurringItemsTest, TheEditActionsFollowTheFocusedRow) {
  dezivadb::TDEZIVATable& expenses = Module->TableByName("tblExpense_");
  expenses.Open();
  ASSERT_TRUE(expenses.Locate("ExpenseId", tvds::TVariant(int32_t{100}), {}));
  tvdata::TDataAction& edit = *Module->Action("ActionEditRecurringExpense");
  // Enabled is worked out in Update from the row the table stands on, so it has to be called again
  // after each Locate.
  edit.Update();
  EXPECT_TRUE(edit.Enabled());
  Shell.AnswerRecordView(false);
  edit.Execute();
  EXPECT_EQ(Module->RecurringItem().DialogCaption(), "Expense Details");
  // The item query's text field holds the wording made from the stored rule, not the rule itself.
  EXPECT_EQ(Module->QueryByName("sqlRecur_").FieldByName("RecurrencyString").AsString(), "Every 1 months(s)");
  ASSERT_TRUE(expenses.Locate("ExpenseId", tvds::TVariant(int32_t{1}), {}));
  edit.Update();
  EXPECT_FALSE(edit.Enabled());

  Shell.Answer({.Call = "ShowRecurringItems"}).Answer({.Call = "ShowRecurringItems"});
  Module->Action("ActionViewRecurringIncome")->Execute();
  Module->Action("ActionViewRecurringExpense")->Execute();
  ASSERT_EQ(Shell.CallsOf("ShowRecurringItems").size(), 2u);
  // The argument is the item type, the same 3 that marks expenses elsewhere in these tests.
  EXPECT_EQ(Shell.CallsOf("ShowRecurringItems")[1].Args, Strings{"3"});
}

// Cancelling the editor must not put the dataset into edit mode, or merely looking at the rule
// would leave a pending change. Confirming starts an edit and sets the rule, and the wording
// follows before anything is posted.
TEST_F(RecurringItemsTest, TheRepeatsButtonStoresTheConfirmedRule) {
  dezivadb::TDEZIVAQuery& recur = Module->QueryByName("sqlRecur_");
  tvdata::OpenWithParam(recur, tvds::TVariant(int32_t{5}), true);
  Shell.Answer({.Call = "EditRecurrence", .Ok = false});
  Module->RecurringItem().ComboRecurCustomDlg();
  EXPECT_EQ(Shell.CallsOf("EditRecurrence").back().Args, Strings{"RRULE:FREQ=MONTHLY"});
  EXPECT_EQ(recur.State(), tvds::TDataSetState::dsBrowse);
  Shell.Answer({.Call = "EditRecurrence", .Ok = true, .Text = "RRULE:FREQ=WEEKLY;INTERVAL=2"});
  Module->RecurringItem().ComboRecurCustomDlg();
  EXPECT_EQ(recur.State(), tvds::TDataSetState::dsEdit);
  EXPECT_EQ(recur.FieldByName("Recurrency").AsString(), "RRULE:FREQ=WEEKLY;INTERVAL=2");
  EXPECT_EQ(recur.FieldByName("RecurrencyString").AsString(), "Every 2 weeks(s)");
  // The new rule is still an unposted edit; this drops it.
  recur.Cancel();
}

TEST_F(RecurringItemsTest, DeletingASeriesSendsItsRowsToTheBin) {
  // A type with no recurring table raises an error instead of returning a name, so a wrong type
  // cannot end up in a statement against some other table.
  EXPECT_THROW(tvdata::TRecurringGenerator::RecurringTableName(4), std::runtime_error);
  try {
    tvdata::TRecurringGenerator::RecurringTableName(7);
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unknown table type 7 in TDataModuleData.DeleteRecurring");
  }
  Shell.AnswerConfirm(false);
  EXPECT_FALSE(Module->DeleteRecurringSeries(5, 3, true, 3));
  // Deletion only sets IsDeleted, so live rows are the ones to count. All 49 remain after the
  // confirmation is declined.
  EXPECT_EQ(QueryText("select count(*) from Expense where RecurID = 5 and IsDeleted = false"), "49");
  Shell.AnswerConfirm(true);
  EXPECT_TRUE(Module->DeleteRecurringSeries(5, 3, true, 3));
  EXPECT_EQ(Shell.CallsOf("Confirm").back().Args,
            Strings{"Are you sure you want to send these records to the recycle bin?"});
  EXPECT_EQ(QueryText("select count(*) from Expense where RecurID = 5 and IsDeleted = false"), "0");
  // The item itself stays as a record but is made inactive. The first eight characters leave out
  // the next due date, which does not matter here.
  EXPECT_EQ(ItemText(5).substr(0, 8), "inactive");
  // The property's expense summary no longer counts them.
  EXPECT_EQ(
      QueryText("select count(*) from Summary where ParentId = 9 and ParentType = 0 and SummaryType = 1 and "
                "AmountActual >= 61605"),
      "0");
}

}  // namespace
