// The data layer's texts for recurring income and expenses, run on the fixture with the rows it
// expects. Ids and the table name that the data layer formats into its texts are bound or
// written in here; the statements that insert the due occurrences are described, not given, and
// are left out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/data/data_layer_fixture.h"

namespace tvtest {
namespace {

using Strings = std::vector<std::string>;
using Counts = std::vector<int32_t>;

const char* const RecurringItems =
    "select * from Recurring where Active and ( ( (NextDue is null or NextDue <= :UntilDate1) and (MinTime "
    "is null or MinTime <= :UntilDate2) and ('1900-1-1' <= :UntilDate3) ) or (RecurId = :RecurId) ) and "
    "(NextDue <= MaxTime) and ParentType = :ParentType;";

TNamedValues Due(const char* until, int recurId, int type) {
  return {{"UntilDate1", TimeStampValue(until)},
          {"UntilDate2", TimeStampValue(until)},
          {"UntilDate3", TimeStampValue(until)},
          {"RecurId", Int(recurId)},
          {"ParentType", Int(type)}};
}

// The items due by the date, or the one item asked for, of one type; an inactive tenant's item
// stops being due once the items of such tenants are switched off.
TEST_F(DataLayerTest, DueRecurringItems) {
  const Strings id = {"RecurID"};
  EXPECT_EQ(Rows(RecurringItems, Due("2024-03-07 00:00", -99999, 3), id), Strings{"1"});
  EXPECT_EQ(Rows(RecurringItems, Due("2024-02-01 00:00", -99999, 3), id), Strings{});
  EXPECT_EQ(Rows(RecurringItems, Due("2024-02-01 00:00", 1, 3), id), Strings{"1"});
  EXPECT_EQ(Rows(RecurringItems, Due("2024-03-07 00:00", -99999, 2), id), (Strings{"2", "3"}));
  EXPECT_EQ(Run("update Recurring set Active = false where Active and TenantId in (select TenantId from "
                "Tenant where IsDeleted or (Active = false))"),
            1);
  EXPECT_EQ(Rows(RecurringItems, Due("2024-03-07 00:00", -99999, 2), id), Strings{"2"});
  // An item whose next occurrence lies after its last date is not due any more.
  Run("update Recurring set NextDue = '2025-01-01 00:00' where RecurID = 1");
  EXPECT_EQ(Rows(RecurringItems, Due("2025-03-07 00:00", 1, 3), id), Strings{});
  EXPECT_EQ(Rows("select * from Recurring where RecurID = :RecurID", {{"RecurID", Int(2)}},
                 {"RecurID", "TenantId", "ParentType", "Amount", "NextDue"}),
            Strings{"2|2|2|200|2024-02-05 00:00"});
}

// Generated rows without a category name take the name of their code, or "Other".
TEST_F(DataLayerTest, RecurringRowsGetTheirCategoryNames) {
  EXPECT_EQ(RunEach("update Expense set Category = TypeCodeDescription.Description from Expense, "
                    "TypeCodeDescription where Type = 'CTGY3' and CategoryId = Code and Category is null; "
                    "update Expense set Category = 'Other' where Category is null;"),
            (Counts{1, 0}));
  EXPECT_EQ(Rows("select Category from Expense where ExpenseId = 3"), Strings{"Utilities"});
  Run("update Income set Category = null where IncomeId in (6, 10)");
  Run("update Income set CategoryId = 99 where IncomeId = 10");
  EXPECT_EQ(RunEach("update Income set Category = TypeCodeDescription.Description from Income, "
                    "TypeCodeDescription where Type = 'CTGY2' and CategoryId = Code and Category is null; "
                    "update Income set Category = 'Other' where Category is null;"),
            (Counts{1, 1}));
  EXPECT_EQ(Rows("select IncomeId, Category from Income where IncomeId in (6, 10) order by IncomeId"),
            (Strings{"6|Rent", "10|Other"}));
}

// A series' rows go for good when the item is saved again, or to the recycle bin with the item
// switched off.
TEST_F(DataLayerTest, ASeriesRowsAreRemoved) {
  Run("update Income set RecurID = 2 where IncomeId in (4, 5, 6)");
  EXPECT_EQ(Run("Delete from Income where RecurId = :RecurId", {{"RecurId", Int(2)}}), 3);
  EXPECT_EQ(Run("Update Expense set IsDeleted = True where RecurId = :RecurId", {{"RecurId", Int(1)}}), 1);
  EXPECT_EQ(Run("Update Recurring set Active = false where RecurId = :RecurId", {{"RecurId", Int(1)}}), 1);
  EXPECT_EQ(Rows("select ExpenseId, IsDeleted from Expense where RecurID = 1"), Strings{"2|True"});
  EXPECT_EQ(Run("Delete from Expense where RecurId = :RecurId", {{"RecurId", Int(1)}}), 1);
  EXPECT_EQ(Rows("select count(*) from Income where TenantId = 2"), Strings{"1"});
  EXPECT_EQ(Rows("select RecurID, Active from Recurring order by RecurID"),
            (Strings{"1|False", "2|True", "3|True"}));
}

}  // namespace
}  // namespace tvtest
