// The bank, generator, planner, bin and maintenance services made over a catalogue alone, without
// the data module and its shell, on the sample database.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "data/change_notices.h"
#include "data/data_catalogue.h"
#include "data/dataset_helpers.h"
#include "data/services/alarm_monitor.h"
#include "data/services/bank_register.h"
#include "data/services/planner_events.h"
#include "data/services/recurring_generator.h"
#include "data/services/recycle_bin.h"
#include "data/services/service_context.h"
#include "data/sql_runner.h"
#include "data/user_settings.h"
#include "platform/dataset/dates.h"
#include "tests/data/bare_services_fixture.h"

namespace {

using tvds::EncodeDate;
using Tables = tvdata::TChangeNotices::TTables;

// Runs the bank, generator, planner, alarm and bin services one at a time over the fixture's bare
// context, with lambdas standing in for the hooks a service calls. A test prepares rows with plain
// SQL, calls the service, then compares the rows left in the database, what the hooks received and
// the table sets collected in Reports. Plain SQL through Sql adds nothing to Reports, so the
// counts there cover the service's own writes. SetUp has to fill the sample database before
// OpenBare opens it.
class BookServicesTest : public tvtest::TBareServicesTest {
 protected:
  void SetUp() override {
    MakeSampleDatabase();
    OpenBare();
  }
};

// The register of a period from its hook: balances are what lies before each end, a deleted
// item leaves the register and its balance, and the write names its table.
TEST_F(BookServicesTest, TheBankRegisterBuildsItsPeriodAndFollowsItsDeletes) {
  // The hook captures this variable by reference, so assigning a period later changes what the
  // same register object sees at its next opening.
  std::optional<tvdata::TRegisterPeriod> period;
  tvdata::TBankRegister bank(*Context, {[&] { return period; }});
  bank.OpenAccountRegister(true);
  EXPECT_FALSE(Catalogue->sqlAccounts_().Active()) << "no period, no register";
  EXPECT_EQ(bank.ClosingBalance(), 0);

  Sql->ExecSql(
      "INSERT INTO BankItems (BankAccountId, Payee, Deposit, Payment, ItemDate, IsDeleted, Description) "
      "VALUES (0, 'Service fee', 0, 25, '2035-03-04', FALSE, 'fee')");
  const int32_t item = Sql->QueryInteger("select max(ItemId) from BankItems");
  // The item of 4 March falls between these two ends, and it is the one movement the balances find
  // there: 0 deposited less 25 paid makes the difference of -25 below, and deleting it brings the
  // difference back to 0.
  period = tvdata::TRegisterPeriod{EncodeDate(2035, 3, 1), EncodeDate(2035, 4, 1)};
  bank.OpenAccountRegister(true);
  dezivadb::TDEZIVAQuery& accounts = Catalogue->sqlAccounts_();
  ASSERT_TRUE(accounts.Active());
  EXPECT_TRUE(accounts.Locate("ParentId", tvds::TVariant(item), 0));
  EXPECT_DOUBLE_EQ(bank.ClosingBalance() - bank.OpeningBalance(), -25);
  // The opening balance must agree with a separate calculation of everything dated before the
  // period's first day.
  EXPECT_DOUBLE_EQ(bank.OpeningBalance(), bank.AccountBalanceBefore(-1, EncodeDate(2035, 3, 1)));

  EXPECT_TRUE(bank.DeleteBankItem(item));
  EXPECT_DOUBLE_EQ(bank.ClosingBalance(), bank.OpeningBalance());
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0], Tables({"BankItems"}));
  // The item came from max(ItemId), so a key 1000 higher cannot exist. The delete then answers
  // false and must not send a report.
  EXPECT_FALSE(bank.DeleteBankItem(item + 1000));
  EXPECT_EQ(Reports.size(), 1u) << "nothing written, nothing told";

  // The date is filled in by Insert itself, from the test clock, before any field is set. Cancel
  // drops the new record, so no row is stored.
  tvdata::OpenWithParam(Catalogue->sqlBankItem_(), tvds::TVariant(int32_t{-1}), true);
  Catalogue->sqlBankItem_().Insert();
  EXPECT_EQ(Catalogue->sqlBankItem_().FieldByName("ItemDate").AsDateTime(), Clock.Today());
  Catalogue->sqlBankItem_().Cancel();
}

// Due occurrences become rows with their follow-ups through the hooks, once; the series'
// delete takes them away again. Each write names the tables it wrote, together.
TEST_F(BookServicesTest, TheRecurringGeneratorMakesDueRowsOnceAndDeletesTheSeries) {
  tvdata::TBankRegister bank(*Context, {});
  std::vector<int> summaryFlags;
  int recounts = 0;
  // The first two hooks record the summary flags and count the recounts. The other two give fixed
  // answers: no amount at all, and the number 3 whatever is asked.
  tvdata::TRecurringGenerator generator(
      *Context, bank,
      {[&](int, int, int flags) { summaryFlags.push_back(flags); }, [&] { ++recounts; },
       [](const std::string&) { return std::optional<double>(); }, [](int32_t) { return int32_t{3}; }});
  Sql->ExecSql(
      "insert into Recurring (RecurID, PropertyId, TenantId, ParentType, CategoryId, Active, StartTime, "
      "NextDue, MinTime, MaxTime, Recurrency, Amount) values (66, 3, 5, 2, 6, true, '2026-10-01', "
      "'2026-10-01', '2026-10-01', '2027-10-01', 'RRULE:FREQ=MONTHLY', 50)");
  const std::string rows = "select count(*) from Income where RecurId = 66 and IsDeleted = false";
  EXPECT_TRUE(generator.AddRecurringItems(2, tvdata::TRecurringGenerator::AllRecurringItems, Clock.Today()));
  // The monthly rule starts on 1 October, so the rows are those of 1 October, 1 November and 1
  // December. The count depends on the fixture's clock, and moving that clock can change it.
  EXPECT_EQ(Sql->QueryInteger(rows), 3);  // October to December
  // Three rows were made, yet the summaries and the recount are asked for once for the whole run,
  // not once for each row.
  EXPECT_EQ(summaryFlags, std::vector<int>({12}));
  EXPECT_EQ(recounts, 1);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0], Tables({"Income", "PartialPayments", "Recurring", "Summary"}));

  // A second run on the same day must not double the rows: it answers false, the count stays at 3
  // and no report is added.
  EXPECT_FALSE(generator.AddRecurringItems(2, tvdata::TRecurringGenerator::AllRecurringItems, Clock.Today()));
  EXPECT_EQ(Sql->QueryInteger(rows), 3);
  EXPECT_EQ(Reports.size(), 1u) << "nothing due, nothing told";

  generator.DeleteSeries(66, 2, 12);
  // Both queries look for live rows, so they hold whether the delete removes rows or just marks
  // them as deleted or inactive.
  EXPECT_EQ(Sql->QueryInteger(rows), 0);
  EXPECT_EQ(Sql->QueryInteger("select count(*) from Recurring where RecurID = 66 and Active = true"), 0);
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[1], Tables({"Income", "Recurring", "Summary"}));
}

// The planner's own items stored and deleted by key, and a generated type made again from the
// tenancies with its progress; each write by statement names table Event.
TEST_F(BookServicesTest, PlannerEventsStoreItemsAndGenerateTheirTypes) {
  tvdata::TOperationGauge operations;
  std::vector<std::string> progress;
  // The gauge is read inside the progress hook because it runs only during the generation. Since
  // |= keeps an earlier true, one progress call made while it runs is enough.
  bool runningInside = false;
  tvdata::TPlannerEvents planner(*Context, operations,
                                 {[&](const std::string& text, double) {
                                    progress.push_back(text);
                                    runningInside |= operations.Running();
                                  },
                                  {}});
  tvdata::TPlannerItem item;
  item.Subject = "Inspect the roof";
  // Dates count in days, so adding 0.5 gives noon and 1.0 / 24 adds one hour: the item runs from
  // 12:00 to 13:00 on 20 December.
  item.StartTime = EncodeDate(2026, 12, 20) + 0.5;
  item.EndTime = item.StartTime + 1.0 / 24;
  planner.SavePlannerItem(item);
  // Saving writes the new key back into the item. The query below and the later delete both rely
  // on it, so they must come after the save.
  ASSERT_FALSE(item.Key.empty());
  const std::string live =
      "select count(*) from Event where IsDeleted = false and PlannerKey = " + tvdata::SqlQuoted(item.Key);
  EXPECT_EQ(Sql->QueryInteger(live), 1);
  planner.DeletePlannerItem(item);
  EXPECT_EQ(Sql->QueryInteger(live), 0);
  // A save followed by a delete leaves one report, not two. A change that makes both of them
  // report, or neither, fails here.
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0], Tables({"Event"}));

  User.SetShowRentInPlanner(true);
  planner.AddEventsOfType(1);
  const int generated = Sql->QueryInteger("select count(*) from Event where EventType = 1");
  EXPECT_GT(generated, 0);
  // Counting the exceptions and expecting zero proves the prefix for every generated row, and the
  // check above ensures there are rows to prove it on.
  EXPECT_EQ(Sql->QueryInteger("select count(*) from Event where EventType = 1 and PlannerKey not like '1-%'"),
            0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "Updating Planner Rents: Complete");
  EXPECT_TRUE(runningInside);
  EXPECT_FALSE(operations.Running());
  // With the setting off, the same call removes the rows made before and creates none, so
  // switching it off also clears the planner.
  User.SetShowRentInPlanner(false);
  planner.AddEventsOfType(1);
  EXPECT_EQ(Sql->QueryInteger("select count(*) from Event where EventType = 1"), 0);
}

// The monitor hands over the alarms due and the wait until the next; dismissing a single event
// clears its alarm, snoozing moves it; checks wait while an operation runs.
TEST_F(BookServicesTest, TheAlarmMonitorFindsDueAlarmsAndWritesDismissAndSnooze) {
  Clock.SetNow(EncodeDate(2024, 3, 5) + 9.0 / 24);
  // Clears the alarms of the sample's own events, so that the two inserted below are the only ones
  // the monitor can find.
  Sql->ExecSql("update Event set AlarmDue = NULL");
  Sql->ExecSql(
      "insert into Event (EventType, PlannerKey, PropertyId, TenantId, Subject, StartTime, EndTime, MinTime, "
      "MaxTime, IsDeleted, AlarmDelta, AlarmDue) values (0, 'due', 3, 5, 'Due <now>', '2024-03-05 10:00:00', "
      "'2024-03-05 11:00:00', '2024-03-05 10:00:00', '2024-03-05 11:00:00', false, 0, '2024-03-05 "
      "08:00:00')");
  Sql->ExecSql(
      "insert into Event (EventType, PlannerKey, PropertyId, TenantId, Subject, StartTime, EndTime, MinTime, "
      "MaxTime, IsDeleted, AlarmDelta, AlarmDue) values (0, 'later', 3, 5, 'Later', '2024-03-05 12:00:00', "
      "'2024-03-05 13:00:00', '2024-03-05 12:00:00', '2024-03-05 13:00:00', false, 0, '2024-03-05 "
      "09:10:20')");
  const int32_t due = Sql->QueryInteger("select EventId from Event where PlannerKey = 'due'");
  tvdata::TOperationGauge operations;
  tvdata::TAlarmMonitor monitor(*Context, operations, Scheduler);
  std::vector<tvdata::TDueAlarm> shown;
  // At 09:00 the alarm of 08:00 is due and handed over. The next, at 09:10:20, is 620 seconds away
  // but the answer is 600, so the wait is not the exact distance and ends before the alarm.
  EXPECT_EQ(monitor.CheckDue([&](const tvdata::TDueAlarm& alarm) { shown.push_back(alarm); }), 600);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].EventId, due);
  // Searching with rfind from position 0 tests for a prefix. The subject's angle brackets must
  // arrive escaped, because the text around them is markup.
  EXPECT_EQ(shown[0].Text.rfind("<B>Due &lt;now&gt;</B><BR>", 0), 0u) << shown[0].Text;

  // The 30 minutes count from the clock's 09:00, giving 09:30. Counted from the alarm's old time
  // of 08:00 they would give 08:30.
  monitor.SnoozeAlarm(due, 30);
  EXPECT_EQ(Sql->QueryInteger("select count(*) from Event where EventId = " + std::to_string(due) +
                              " and AlarmDue = '2024-03-05 09:30:00'"),
            1);
  monitor.DismissAlarm(due);
  EXPECT_EQ(Sql->QueryInteger("select count(*) from Event where AlarmDue is null and EventId = " +
                              std::to_string(due)),
            1);
  EXPECT_EQ(Reports, std::vector<Tables>({{"Event"}, {"Event"}}));

  EXPECT_FALSE(monitor.OperationRunning());
  // The scope keeps the gauge running until the test ends.
  tvdata::TOperationGauge::TScope operation(operations);
  EXPECT_TRUE(monitor.OperationRunning());
}

// A deleted property takes its live children with it; restoring a tagged row from the bin brings
// back that row alone, then the summaries. Each write names the tables it wrote.
TEST_F(BookServicesTest, TheRecycleBinCascadesAndRestoresWhatIsTagged) {
  std::vector<int> summaryFlags;
  tvdata::TRecycleBin recycle(*Context,
                              {[](int32_t) {}, [&](int, int, int flags) { summaryFlags.push_back(flags); }});
  // Adds the live expenses and tenants of property 3. Neither count can be negative, so a sum of 0
  // means that both are gone.
  const auto liveOf3 = [&] {
    return Sql->QueryInteger("select count(*) from Expense where PropertyId = 3 and IsDeleted = false") +
           Sql->QueryInteger("select count(*) from Tenant where PropertyId = 3 and IsDeleted = false");
  };
  ASSERT_GT(liveOf3(), 0);
  // The property itself is marked by hand because the cascade deals with its children, which is
  // why Property is not among the tables reported below.
  Sql->ExecSql("update Property set IsDeleted = true where PropertyId = 3");
  recycle.CascadePropertyDelete(3);
  EXPECT_EQ(liveOf3(), 0);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0], Tables({"Expense", "Income", "Tenant"}));

  dezivadb::TDEZIVAQuery& bin = Catalogue->sqlRecycle_();
  bin.Open();
  // A row of the bin is found by table and key together, here table 0 and key 3 for the property.
  // The key alone could match a row of another table.
  ASSERT_TRUE(bin.Locate("TableId;KeyValue", tvds::TVariant(std::vector<tvds::TVariant>{0, 3}), 0));
  bin.Edit();
  bin.FieldByName("Tagged").SetAsBoolean(true);
  bin.Post();
  recycle.RestoreTagged();
  EXPECT_EQ(Sql->QueryInteger("select count(*) from Property where PropertyId = 3 and IsDeleted = false"), 1);
  EXPECT_EQ(liveOf3(), 0) << "the children stay in the bin";
  // The summaries are asked for once, after a restore that brought back a single row.
  EXPECT_EQ(summaryFlags, std::vector<int>({15}));
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[1], Tables({"Property", "Summary"}));
}

}  // namespace
