// Planner events on the sample database and the fake clock: the storage of the planner screen's
// items by their keys, and the events generated from the tenancies.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  EXPECT_EQ(Module->TimerCheckAlert().Interval(), 30000);

  // Moved a day on (the details untouched), then read back into an item of the planner.
  item.StartTime += 1;
  item.EndTime += 1;
  Module->SavePlannerItem(item);
  EXPECT_EQ(QueryInt("select count(*) from Event"), before + 1);
  EXPECT_THAT(
      EventByKey(item.Key),
      testing::ElementsAre("0|-1|-1|Dentist|Bring the card|2027-01-05 09:00:00|2027-01-05 10:00:00|NULL|"
                           "2027-01-05 09:00:00|2027-01-05 10:00:00|False|15|2027-01-04 08:45:00"));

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
  Module->ItemToFields(item, events);
  EXPECT_EQ(item.ItemDetails().PropertyId, 9);
  EXPECT_EQ(item.ItemDetails().TenantId, -1);
  EXPECT_EQ(events.FieldByName("TenantId").AsInteger(), 5);

  item.ItemDetails().Changed = true;
  item.ItemDetails().TenantId = 6;
  item.ItemDetails().AlarmDelta = 30;
  Module->ItemToFields(item, events);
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
  Module->DeleteEventsOfType(4);
  EXPECT_THAT(Rows("select EventType, count(*) from Event group by EventType order by EventType"),
              testing::ElementsAre("0|1", "1|2", "2|2", "3|2", "5|1"));
}

}  // namespace
