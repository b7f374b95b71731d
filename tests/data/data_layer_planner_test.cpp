// The data layer's planner texts: the tenants that planner events are generated from, the stored
// events, their alarms, and the clean-up of events. Keys and ids the data layer writes into its
// texts are bound as parameters here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/data/data_layer_fixture.h"

namespace tvtest {
namespace {

using Strings = std::vector<std::string>;

// Each source gives KeyValue, PropertyId, TenantId, StartTime, AltStartTime, Subject and
// Recurrency; the tenants whose tenancy has ended before their next due date, and deleted ones,
// give none.
TEST_F(DataLayerTest, PlannerEventSources) {
  const Strings columns = {"KeyValue",     "PropertyId", "TenantId",  "StartTime",
                           "AltStartTime", "Subject",    "Recurrency"};
  struct TCase {
    const char* Text;
    Strings Rows;
  } cases[] = {
      // Rent due: weekly or monthly from the next due date.
      {"select tenantId as KeyValue, PropertyId, TenantId,  NextRentDue as StartTime, 'Rent due for ' + "
       "TenantName as Subject, TenancyStart as AltStartTime, if( Rentperiod > 0 then "
       "'RRULE:FREQ=WEEKLY;INTERVAL=' + cast(Rentperiod as char(6))  else 'RRULE:FREQ=MONTHLY;INTERVAL=' + "
       "cast(-Rentperiod as char(6))) as Recurrency from Tenant where (TenancyEnd is null or (TenancyEnd > "
       "NextRentDue)) and (not IsDeleted) and (TenantId > 0) and (TenantName <> '<Not Tenant Related>') and "
       "(Rentperiod <> 0)",
       {"1|1|1|2024-03-01|2024-01-01|Rent due for Ann Lee|RRULE:FREQ=MONTHLY;INTERVAL=1",
        "2|1|2|2024-02-05|2024-01-15|Rent due for Bob Kay|RRULE:FREQ=WEEKLY;INTERVAL=1",
        "5|2|5|NULL|2024-02-15|Rent due for Eve Park|RRULE:FREQ=MONTHLY;INTERVAL=1"}},
      // Unpaid rent: dated by the period of the last payment. The text does not leave out deleted
      // income rows, so Ann Lee's deleted charge of 50 counts in her 2075.
      {"select TenantId as KeyValue, PropertyId, TenantId,  max(if( payment then ForPeriod else null)) as "
       "StartTime, max(TenancyStart) as AltStartTime, 'Rent outstanding for ' + TenantName as Subject, '' as "
       "Recurrency, sum(Income.AmountDue) as Due, sum(amountpaid) as Paid from Tenant inner join Income on "
       "Tenant.TenantId = Income .TenantId where (TenancyEnd is null or (TenancyEnd > NextRentDue)) and not "
       "IsDeleted group by TenantId having sum(Income.AmountDue) > coalesce(sum(amountpaid),0)",
       {"1|1|1|2024-02-01|2024-01-01|Rent outstanding for Ann Lee|NULL",
        "2|1|2|2024-01-22|2024-01-15|Rent outstanding for Bob Kay|NULL"}},
      {"select TenantId as KeyValue, PropertyId, TenantId,  max(RentReview) as StartTime, max(FromDate) as "
       "AltStartTime, 'Rent review due for ' + TenantName as Subject, '' as Recurrency from Tenant inner "
       "join RentRate on Tenant.TenantId = RentRate.TenantId where (TenancyEnd is null or (TenancyEnd > "
       "NextRentDue)) and not IsDeleted group by TenantId",
       {"1|1|1|2025-01-01|2024-04-01|Rent review due for Ann Lee|NULL",
        "2|1|2|NULL|2024-01-15|Rent review due for Bob Kay|NULL"}},
      {"select TenantId as KeyValue, PropertyId, TenantId,  max(InspectionDate) as StartTime, TenancyStart "
       "as AltStartTime, 'Inspection due for ' + TenantName as Subject, '' as Recurrency from Tenant left "
       "outer join Inspection on Tenant.TenantId = Inspection.TenantId where (TenancyEnd is null or "
       "(TenancyEnd > NextRentDue)) and not Tenant.IsDeleted group by TenantId",
       {"0|0|0|NULL|2000-01-01|Inspection due for <Not Tenant Related>|NULL",
        "1|1|1|2024-02-20|2024-01-01|Inspection due for Ann Lee|NULL",
        "2|1|2|NULL|2024-01-15|Inspection due for Bob Kay|NULL",
        "5|2|5|NULL|2024-02-15|Inspection due for Eve Park|NULL"}},
      {"select TenantId as KeyValue, PropertyId, TenantId,  TenancyEnd as StartTime, TenancyEnd as "
       "AltStartTime, 'Tenancy ends for ' + TenantName as Subject, '' as Recurrency from Tenant where "
       "TenancyEnd is not null and not IsDeleted",
       {"2|1|2|2024-06-30|2024-06-30|Tenancy ends for Bob Kay|NULL",
        "3|2|3|2023-12-31|2023-12-31|Tenancy ends for Cy Moor|NULL"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Rows(c.Text, {}, columns), c.Rows) << c.Text;
  EXPECT_EQ(Rows("select TenantId as KeyValue, PropertyId, TenantId,  max(if( payment then ForPeriod else "
                 "null)) as StartTime, max(TenancyStart) as AltStartTime, 'Rent outstanding for ' + "
                 "TenantName as Subject, '' as Recurrency, sum(Income.AmountDue) as Due, sum(amountpaid) as "
                 "Paid from Tenant inner join Income on Tenant.TenantId = Income .TenantId where (TenancyEnd "
                 "is null or (TenancyEnd > NextRentDue)) and not IsDeleted group by TenantId having "
                 "sum(Income.AmountDue) > coalesce(sum(amountpaid),0)",
                 {}, {"KeyValue", "Due", "Paid"}),
            (Strings{"1|2075|1400", "2|600|400"}));
}

// The alarms due within a day: only those of real tenants and properties, soonest first.
TEST_F(DataLayerTest, AlarmsDue) {
  const char* alerts =
      "select EventId, EventType, PropertyId, TenantId, Subject, Notes, StartTime, AlarmDue, PropertyName, "
      "TenantName from event left outer join Property on Event.PropertyId = Property.PropertyId left outer "
      "join Tenant on Event.TenantId = Tenant.TenantId where IsDeleted =  false and alarmDue is not null and "
      "(Tenant.TenantId > 0) and (Property.PropertyId > 0) and  AlarmDue < :Until order by Alarmdue";
  const Strings columns = {"EventId", "EventType", "Subject", "AlarmDue", "PropertyName", "TenantName"};
  EXPECT_EQ(Rows(alerts, {{"Until", TimeStampValue("2024-03-01 09:00")}}, columns),
            (Strings{"1|0|Gas check|2024-02-29 09:00|Harbour View|Ann Lee",
                     "2|1|Rent due for Ann Lee|2024-03-01 00:00|Harbour View|Ann Lee"}));
  EXPECT_EQ(Rows(alerts, {{"Until", TimeStampValue("2024-02-29 09:00")}}, columns), Strings{});
  // Snoozing writes the new time as the data layer does: no leading zeros, no seconds.
  EXPECT_EQ(
      Run("Update Event Set AlarmDue = '2024-3-1 9:5' where EventId  = :EventId", {{"EventId", Int(1)}}), 1);
  EXPECT_EQ(Rows(alerts, {{"Until", TimeStampValue("2024-03-01 09:00")}}, {"EventId", "AlarmDue"}),
            Strings{"2|2024-03-01 00:00"});
  EXPECT_EQ(
      Rows("select * from event where eventId = :EventId", {{"EventId", Int(1)}}, {"EventId", "AlarmDue"}),
      Strings{"1|2024-03-01 09:05"});
}

// Deleting a planner item marks it by its key; regenerating a type removes all its events.
TEST_F(DataLayerTest, PlannerItemsAreDeleted) {
  const char* key = "1'; delete from event where '1' = '1";
  Run("update event set PlannerKey = :Key where EventId = 1", {{"Key", Text(key)}});
  EXPECT_EQ(Run("update event set IsDeleted = true where PlannerKey = :Key", {{"Key", Text(key)}}), 1);
  EXPECT_EQ(Run("delete from event where EventType = :EventType", {{"EventType", Int(1)}}), 1);
  EXPECT_EQ(Rows("select EventId, IsDeleted from event order by EventId"),
            (Strings{"1|True", "3|True", "4|False"}));
}

}  // namespace
}  // namespace tvtest
