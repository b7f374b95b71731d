// Planner events on the sample database and the fake clock: the storage of the planner screen's
// items by their keys, and the events generated from the tenancies.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/clock.h"
#include "data/services/alarm_monitor.h"
#include "data/services/planner_events.h"
#include "tests/data/planner_fixture.h"

namespace {

using tvdata::TPlannerItem;
using Strings = std::vector<std::string>;

class DataModulePlannerTest : public tvtest::TPlannerTest {
 protected:
  Strings EventByKey(const std::string& key) {
    return Rows(
        "select EventType, PropertyId, TenantId, Subject, Notes, StartTime, EndTime, Recurrency, MinTime, "
        "MaxTime, "
        "IsDeleted, AlarmDelta, AlarmDue from Event where PlannerKey = '" +
        key + "'");
  }
};

// A user's own event is stored under a new GUID key, found again by that key when moved (also a
// key of the sample's, in braces), and sent to the recycle bin by it; a key is never SQL.
TEST_F(DataModulePlannerTest, UserEventsAreSavedMovedAndDeletedByTheirKey) {
  const int before = QueryInt("select count(*) from Event");
  TPlannerItem item;
  item.Subject = "Dentist";
  item.Notes = "Bring the card";
  item.StartTime = At(2027, 1, 4, 9);
  item.EndTime = At(2027, 1, 4, 10);
  item.ItemDetails().Changed = true;
  item.ItemDetails().AlarmDue = At(2027, 1, 4, 8, 45);
  Module->SavePlannerItem(item);
  ASSERT_EQ(item.Key.size(), 38u);
  EXPECT_EQ(item.Key.front(), '{');
  EXPECT_EQ(item.Key.back(), '}');
  EXPECT_THAT(
      EventByKey(item.Key),
      testing::ElementsAre("0|-1|-1|Dentist|Bring the card|2027-01-04 09:00:00|2027-01-04 10:00:00|NULL|"
                           "2027-01-04 09:00:00|2027-01-04 10:00:00|False|15|2027-01-04 08:45:00"));
  EXPECT_FALSE(item.ItemDetails().Changed);
  // A new alarm brings the next check forward.
  EXPECT_EQ(Module->Alarms().Timer().Interval(), 30000);

  // Moved a day on (the details untouched), then read back into an item of the planner.
  item.StartTime += 1;
  item.EndTime += 1;
  Module->SavePlannerItem(item);
  EXPECT_EQ(QueryInt("select count(*) from Event"), before + 1);
  EXPECT_THAT(
      EventByKey(item.Key),
      testing::ElementsAre("0|-1|-1|Dentist|Bring the card|2027-01-05 09:00:00|2027-01-05 10:00:00|NULL|"
                           "2027-01-05 09:00:00|2027-01-05 10:00:00|False|15|2027-01-04 08:45:00"));

  // Dragged into property 3's column: the row takes the column's property, the details follow it
  // and lose their tenant.
  item.Resource = 3;
  item.ItemDetails().TenantId = 7;
  Module->SavePlannerItem(item);
  EXPECT_EQ(QueryInt("select PropertyId from Event where PlannerKey = '" + item.Key + "'"), 3);
  EXPECT_EQ(item.ItemDetails().PropertyId, 3);
  EXPECT_EQ(item.ItemDetails().TenantId, -1);

  // The sample's own event, keyed by a GUID in braces, is edited in place.
  TPlannerItem mortgage;
  mortgage.Key = "{EF61308D-8918-4049-BFC8-2469D5E5913A}";
  mortgage.Subject = "Mortgage";
  mortgage.Recurrency = "RRULE:FREQ=MONTHLY;UNTIL=20140216T000000";
  mortgage.StartTime = At(2012, 1, 25, 12);
  mortgage.EndTime = At(2012, 1, 25, 13);
  mortgage.MinTime = At(2012, 1, 25, 12);
  mortgage.MaxTime = At(2014, 1, 25, 13);
  Module->SavePlannerItem(mortgage);
  EXPECT_EQ(QueryInt("select count(*) from Event"), before + 1);
  EXPECT_THAT(
      EventByKey(mortgage.Key),
      testing::ElementsAre("0|1|-1|Mortgage|NULL|2012-01-25 12:00:00|2012-01-25 13:00:00|"
                           "RRULE:FREQ=MONTHLY;UNTIL=20140216T000000|2012-01-25 12:00:00|2014-01-25 13:00:00|"
                           "False|15|NULL"));

  // A key that reads as SQL deletes nothing but its own row (there is none).
  TPlannerItem odd;
  odd.Key = "{x}' or '1'='1";
  Module->DeletePlannerItem(odd);
  EXPECT_EQ(QueryInt("select count(*) from Event where IsDeleted"), 0);
  Module->DeletePlannerItem(TPlannerItem{});
  EXPECT_EQ(QueryInt("select count(*) from Event where IsDeleted"), 0);

  Module->DeletePlannerItem(item);
  EXPECT_THAT(Rows("select PlannerKey from Event where IsDeleted"), testing::ElementsAre(item.Key));
}

// Rows to items: the details and the image; items to rows: unchanged details only follow a move
// to another property's column, changed ones are written with an alarm that has passed cleared.
TEST_F(DataModulePlannerTest, ItemDetailsFollowTheirRows) {
  tvds::TDataSet& events = Module->TableByName("tblEvent_");
  events.Open();
  ASSERT_TRUE(events.Locate("PlannerKey", tvds::TVariant(std::string("1-5")), 0));
  TPlannerItem item;
  EXPECT_FALSE(item.HasDetails());
  EXPECT_EQ(item.ItemDetails().PropertyId, -1);
  EXPECT_EQ(item.ItemDetails().TenantId, -1);
  EXPECT_EQ(item.ItemDetails().AlarmDelta, 15);
  EXPECT_EQ(item.ItemDetails().AlarmDue, 0);
  Module->FieldsToItem(events, item);
  EXPECT_EQ(item.ImageIndex, 1);
  EXPECT_EQ(item.ItemDetails().PropertyId, 3);
  EXPECT_EQ(item.ItemDetails().TenantId, 5);
  EXPECT_EQ(item.ItemDetails().AlarmDelta, 0);
  EXPECT_EQ(Stamp(item.ItemDetails().AlarmDue), "2015-02-28 12:00:00");

  events.Edit();
  events.FieldByName("PropertyId").SetAsInteger(9);
  Module->Planner().ItemToFields(item, events);
  EXPECT_EQ(item.ItemDetails().PropertyId, 9);
  EXPECT_EQ(item.ItemDetails().TenantId, -1);
  EXPECT_EQ(events.FieldByName("TenantId").AsInteger(), 5);

  item.ItemDetails().Changed = true;
  item.ItemDetails().TenantId = 6;
  item.ItemDetails().AlarmDelta = 30;
  Module->Planner().ItemToFields(item, events);
  events.Post();
  EXPECT_FALSE(item.ItemDetails().Changed);
  EXPECT_THAT(Rows("select PropertyId, TenantId, AlarmDelta, AlarmDue from Event where PlannerKey = '1-5'"),
              testing::ElementsAre("9|6|30|NULL"));
  // A new row of the planner is the user's own, not deleted.
  events.Append();
  EXPECT_EQ(events.FieldByName("EventType").AsInteger(), 0);
  EXPECT_FALSE(events.FieldByName("IsDeleted").AsBoolean());
  events.Cancel();
}

TEST_F(DataModulePlannerTest, DeleteEventsOfTypeTakesOnlyThatType) {
  Module->Planner().DeleteEventsOfType(4);
  EXPECT_THAT(Rows("select EventType, count(*) from Event group by EventType order by EventType"),
              testing::ElementsAre("0|1", "1|2", "2|2", "3|2", "5|1"));
}

// ---- generated events

// What the planner's rules make of the database's tenancies, computed here from the rows: per
// event "key|type|foreign key|property|tenant|subject|start|end|rule|min|max|alarm delta|alarm".
class DataModulePlannerEventsTest : public DataModulePlannerTest {
 protected:
  struct TTenant {
    int Id = 0;
    int Property = 0;
    std::string Name;
    tvds::TDateTime Start = 0, End = 0, NextDue = 0;  // 0: NULL
    int Period = 0;
    bool Deleted = false;
  };

  std::vector<TTenant> Tenants() {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(
        "select TenantId, PropertyId, TenantName, TenancyStart, TenancyEnd, NextRentDue, RentPeriod, "
        "IsDeleted "
        "from Tenant order by TenantId");
    query.Open();
    std::vector<TTenant> tenants;
    auto date = [&](int i) { return query.Fields()[i]->IsNull() ? 0.0 : query.Fields()[i]->AsDateTime(); };
    for (query.First(); !query.Eof(); query.Next())
      tenants.push_back({query.Fields()[0]->AsInteger(), query.Fields()[1]->AsInteger(),
                         query.Fields()[2]->AsString(), date(3), date(4), date(5),
                         query.Fields()[6]->AsInteger(), query.Fields()[7]->AsBoolean()});
    return tenants;
  }

  // One date per tenant of the rows "TenantId|value" (the latest when several).
  std::map<int, tvds::TDateTime> Latest(const std::string& sql) {
    std::map<int, tvds::TDateTime> latest;
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      const int id = query.Fields()[0]->AsInteger();
      if (query.Fields()[1]->IsNull()) {
        latest.emplace(id, 0);
        continue;
      }
      tvds::TDateTime& at = latest[id];
      at = std::max(at, query.Fields()[1]->AsDateTime());
    }
    return latest;
  }

  // Tenants whose live charges exceed their live payments.
  std::set<int> Owing() {
    std::map<int, double> balance;
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL("select TenantId, AmountDue, AmountPaid from Income where IsDeleted = false");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      double& b = balance[query.Fields()[0]->AsInteger()];
      if (!query.Fields()[1]->IsNull()) b += query.Fields()[1]->AsFloat();
      if (!query.Fields()[2]->IsNull()) b -= query.Fields()[2]->AsFloat();
    }
    std::set<int> owing;
    for (const auto& [id, b] : balance)
      if (b > 0.00001) owing.insert(id);
    return owing;
  }

  // The first occurrence after now of a rent series (weekly, or monthly with the month's last day
  // for a day it lacks, going on from there); a single day's moment when it is ahead.
  std::string Alarm(tvds::TDateTime first, int period, bool recurring) {
    const tvds::TDateTime now = Clock.Now();
    tvds::TDateTime at = first;
    if (recurring) {
      for (int guard = 0; at <= now && guard < 100000; ++guard)
        at = period > 0 ? at + 7 * period : tvdata::IncMonth(at, -period);
    }
    return at > now ? Stamp(at) : "NULL";
  }

  std::string Row(int type, const TTenant& t, const std::string& subject, tvds::TDateTime day,
                  const std::string& rule, const std::string& alarm) {
    const std::string id = std::to_string(t.Id);
    return std::to_string(type) + "-" + id + "|" + std::to_string(type) + "|" + id + "|" +
           std::to_string(t.Property) + "|" + id + "|" + subject + t.Name + "|" + Stamp(day + 0.5) + "|" +
           Stamp(day + 13.0 / 24) + "|" + (rule.empty() ? "NULL" : rule) + "|" + Stamp(day) + "|" +
           Stamp(rule.empty() ? day : day + 365) + "|0|" + alarm;
  }

  Strings Expected() {
    const std::map<int, tvds::TDateTime> reviews = Latest("select TenantId, RentReview from RentRate");
    const std::map<int, tvds::TDateTime> rateStarts = Latest("select TenantId, FromDate from RentRate");
    const std::map<int, tvds::TDateTime> inspected =
        Latest("select TenantId, InspectionDate from Inspection");
    const std::map<int, tvds::TDateTime> paidFor =
        Latest("select TenantId, ForPeriod from Income where Payment and IsDeleted = false");
    const std::set<int> owing = Owing();
    Strings rows;
    for (const TTenant& t : Tenants()) {
      if (t.Deleted) continue;
      if (t.End != 0) rows.push_back(Row(5, t, "Tenancy ends for ", t.End, "", Alarm(t.End + 0.5, 0, false)));
      // Types 1 to 4: tenancies without an end, or ending after the next rent.
      if (t.End != 0 && !(t.NextDue != 0 && t.End > t.NextDue)) continue;
      if (t.Id > 0 && t.Name != "<Not Tenant Related>" && t.Period != 0) {
        const tvds::TDateTime day = t.NextDue != 0 ? t.NextDue : t.Start;
        const std::string rule = t.Period > 0 ? "RRULE:FREQ=WEEKLY;INTERVAL=" + std::to_string(t.Period)
                                              : "RRULE:FREQ=MONTHLY;INTERVAL=" + std::to_string(-t.Period);
        rows.push_back(Row(1, t, "Rent due for ", day, rule, Alarm(day + 0.5, t.Period, true)));
      }
      if (rateStarts.count(t.Id)) {
        const tvds::TDateTime review = reviews.count(t.Id) ? reviews.at(t.Id) : 0;
        const tvds::TDateTime day = review != 0 ? review : rateStarts.at(t.Id) + 182;
        rows.push_back(Row(3, t, "Rent review due for ", day, "", Alarm(day + 0.5, 0, false)));
      }
      {
        const tvds::TDateTime last = inspected.count(t.Id) ? inspected.at(t.Id) : 0;
        const tvds::TDateTime day = (last != 0 ? last : t.Start) + 182;
        rows.push_back(Row(4, t, "Inspection due for ", day, "", Alarm(day + 0.5, 0, false)));
      }
      if (owing.count(t.Id)) {
        const tvds::TDateTime last = paidFor.count(t.Id) ? paidFor.at(t.Id) : 0;
        const tvds::TDateTime day = (last != 0 ? last : t.Start) + 21;
        rows.push_back(Row(2, t, "Rent outstanding for ", day, "", Alarm(day + 0.5, 0, false)));
      }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  Strings Generated() {
    return Rows(
        "select PlannerKey, EventType, TypeForeignKey, PropertyId, TenantId, Subject, StartTime, EndTime, "
        "Recurrency, MinTime, MaxTime, AlarmDelta, AlarmDue from Event where EventType > 0 order by "
        "PlannerKey");
  }

  void AddTenant(int id, const std::string& tenancyStart, int period, const std::string& nextDue) {
    Exec(
        "INSERT INTO Tenant (TenantId, PropertyId, IsDeleted, TenantName, TenancyStart, CurrentRent, "
        "RentPeriod, "
        "RentStartDate, NextRentDue, AdvancePayments, Active) VALUES (" +
        std::to_string(id) + ", 3, FALSE, 'T" + std::to_string(id) + "', '" + tenancyStart + "', 100, " +
        std::to_string(period) + ", '" + tenancyStart + "', " + nextDue + ", 1, TRUE)");
  }

  void AddIncome(int tenantId, bool payment, const std::string& amount, const std::string& period,
                 bool deleted = false) {
    Exec(std::string("INSERT INTO Income (IsDeleted, Payment, PropertyId, TenantId, ") +
         (payment ? "AmountPaid" : "AmountDue") + ", IncomeDate, ForPeriod) VALUES (" +
         (deleted ? "TRUE" : "FALSE") + ", " + (payment ? "TRUE" : "FALSE") + ", 3, " +
         std::to_string(tenantId) + ", " + amount + ", '" + period + "', '" + period + "')");
  }
};

// Every generated type from the sample's tenancies, at a moment when some alarms lie ahead and at
// one when every series has to be followed past it; the user's own event stays as it was.
TEST_F(DataModulePlannerEventsTest, RegenerationGivesTheRulesEvents) {
  const Strings own = Rows("select * from Event where EventType = 0");
  for (const tvds::TDateTime now : {At(2012, 3, 1, 12), At(2026, 12, 17, 12)}) {
    SCOPED_TRACE(Stamp(now));
    Clock.SetNow(now);
    Module->RegeneratePlannerEvents();
    const Strings expected = Expected();
    EXPECT_EQ(Generated(), expected);
    EXPECT_EQ(expected.size(), 10u);
    EXPECT_EQ(Rows("select * from Event where EventType = 0"), own);
  }
}

// The tenancy edge cases: a weekly rent from 3 June, a last payment for 1 May, never inspected
// from 1 January; alarms only when ahead. A deleted charge is no debt.
TEST_F(DataModulePlannerEventsTest, EventsOfOneTenancy) {
  AddTenant(30, "2027-01-01", 1, "'2027-06-03'");
  AddIncome(30, false, "500", "2027-05-01");
  AddIncome(30, true, "300", "2027-05-01");
  AddTenant(31, "2027-01-01", 1, "'2027-06-03'");
  AddIncome(31, false, "500", "2027-04-01", true);
  AddIncome(31, false, "300", "2027-05-01");
  AddIncome(31, true, "300", "2027-05-01");
  struct TCase {
    tvds::TDateTime Now;
    const char* RentAlarm;
    const char* UnpaidAlarm;
  } cases[] = {
      {At(2027, 5, 10, 12), "2027-06-03 12:00:00", "2027-05-22 12:00:00"},
      {At(2027, 6, 10, 9), "2027-06-10 12:00:00", "NULL"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Stamp(c.Now));
    Clock.SetNow(c.Now);
    Module->RegeneratePlannerEvents();
    EXPECT_THAT(
        Rows("select PlannerKey, StartTime, EndTime, Recurrency, MinTime, MaxTime, AlarmDue from Event "
             "where TenantId = 30 order by PlannerKey"),
        testing::ElementsAre("1-30|2027-06-03 12:00:00|2027-06-03 13:00:00|RRULE:FREQ=WEEKLY;INTERVAL=1|"
                             "2027-06-03 00:00:00|2028-06-02 00:00:00|" +
                                 std::string(c.RentAlarm),
                             "2-30|2027-05-22 12:00:00|2027-05-22 13:00:00|NULL|2027-05-22 00:00:00|"
                             "2027-05-22 00:00:00|" +
                                 std::string(c.UnpaidAlarm),
                             "4-30|2027-07-02 12:00:00|2027-07-02 13:00:00|NULL|2027-07-02 00:00:00|"
                             "2027-07-02 00:00:00|2027-07-02 12:00:00"));
    EXPECT_THAT(Rows("select PlannerKey from Event where TenantId = 31 order by PlannerKey"),
                testing::ElementsAre("1-31", "4-31"));
  }
}

// A type the planner does not show is only cleared; without alarms the events have none.
TEST_F(DataModulePlannerEventsTest, SettingsSwitchTypesAndAlarms) {
  User.SetShowInspectionDueInPlanner(false);
  User.SetShowRentAlarms(false);
  Clock.SetNow(At(2012, 3, 1, 12));
  Module->RegeneratePlannerEvents();
  EXPECT_EQ(QueryInt("select count(*) from Event where EventType = 4"), 0);
  EXPECT_THAT(Rows("select PlannerKey, AlarmDue from Event where EventType = 1 order by PlannerKey"),
              testing::ElementsAre("1-5|NULL", "1-6|NULL"));
  EXPECT_EQ(QueryInt("select count(*) from Event where EventType = 3 and AlarmDue is not null"), 2);
}

// A rent calculation that adds charges brings the rent-due, review and tenancy-end events up to
// date and leaves the others; one that adds none leaves them all.
TEST_F(DataModulePlannerEventsTest, TheRentCalculationRenewsItsEvents) {
  Clock.SetToday(2015, 3, 20);
  const std::string others = "select * from Event where EventType in (0, 2, 4) order by EventId";
  const Strings before = Rows(others);
  Module->CalculateRents();
  EXPECT_THAT(Rows("select NextRentDue from Tenant where TenantId = 5"),
              testing::ElementsAre("2015-03-28 00:00:00"));
  Strings renewed;
  for (const std::string& row : Expected())
    if (row[0] == '1' || row[0] == '3' || row[0] == '5') renewed.push_back(row);
  Strings generated;
  for (const std::string& row : Generated())
    if (row[0] == '1' || row[0] == '3' || row[0] == '5') generated.push_back(row);
  EXPECT_EQ(generated, renewed);
  EXPECT_EQ(Rows(others), before);

  Exec("DELETE FROM Event WHERE PlannerKey = '5-7'");
  Module->CalculateRents();
  EXPECT_EQ(QueryInt("select count(*) from Event where PlannerKey = '5-7'"), 0);
}

}  // namespace
