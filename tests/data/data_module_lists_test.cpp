// The tool-bar filter lists and the income tenant chooser on the sample database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "platform/os/code_page.h"
#include "tests/data/data_module_fixture.h"

namespace {

using tvdata::TDataModuleData;

// One list row in the form the tests compare. The income tenant test puts the tenant's unit in
// Filter, because that list has no filter column to check.
struct TListRow {
  std::string Display;
  std::string Filter;
  int32_t Id = 0;
  bool operator==(const TListRow&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TListRow. Without it a failed comparison would not print the rows in this readable form.
void PrintTo(const TListRow& row, std::ostream* os) {
  *os << "{\"" << row.Display << "\", \"" << row.Filter << "\", " << row.Id << "}";
}

// Works byte by byte in code page 1252, so the length stays the same. The cast to uint8_t comes
// first because char may be signed, and a letter above 127 would otherwise arrive as a negative
// number.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(tvos::CP1252Upper(static_cast<uint8_t>(c)));
  return text;
}

// A total order: upper-cased name first, then exact name, filter and id as tie-breakers. Two rows
// that tie on all of them are equal, so sorting two lists with the same rows gives the same
// sequence.
bool CaseLess(const TListRow& a, const TListRow& b) {
  return std::make_tuple(Upper(a.Display), a.Display, a.Filter, a.Id) <
         std::make_tuple(Upper(b.Display), b.Display, b.Filter, b.Id);
}

class FilterListTest : public tvtest::TDataModuleTest {
 protected:
  void SetUp() override {
    // The database has to exist before the inserts below, and the module opens last, when all the
    // extra rows are in place.
    MakeSampleDatabase();
    // Names whose order differs with and without case, and rows the lists leave out.
    Exec("insert into Property (PropertyId, PropertyName, IsDeleted) values (40, 'alpha', false)");
    // By plain bytes "Beta" comes before "alpha" (66 before 97); without regard to case "alpha"
    // comes first. A list sorted the wrong way therefore fails the order check.
    Exec("insert into Property (PropertyId, PropertyName, IsDeleted) values (41, 'Beta', false)");
    Exec("insert into Property (PropertyId, PropertyName, IsDeleted) values (42, 'Gone', true)");
    // The last two values are IsDeleted and Active. Tenant 30 passes both conditions of
    // ActiveTenants, 31 fails on Active and 32 fails only on IsDeleted, so each condition is
    // tested by a row of its own.
    for (const char* row : {"30, 40, 'aaron', 'U1', false, true", "31, 41, 'Left', 'U2', false, false",
                            "32, 41, 'Removed', 'U3', true, true"})
      Exec(std::string("insert into Tenant (TenantId, PropertyId, TenantName, Unit, IsDeleted, Active, "
                       "TenancyStart, CurrentRent, RentPeriod) values (") +
           row + ", '2026-01-01', 100, -1)");
    OpenModule();
  }

  // The id is the third column: the engine names a result column "RecordId" "RecordId_1", since
  // RecordID is its own built-in column name.
  std::vector<TListRow> Read(const std::string& list) {
    // The query belongs to the module and stays open after the read; only the reference is local.
    dezivadb::TDEZIVAQuery& query = Module->QueryByName(list);
    query.Open();
    std::vector<TListRow> rows;
    for (query.First(); !query.Eof(); query.Next())
      rows.push_back({query.FieldByName("DisplayName").AsString(), query.FieldByName("Filter").AsString(),
                      query.Fields()[2]->AsInteger()});
    return rows;
  }

  // (name, id) pairs of a plain query on the folder.
  std::vector<std::pair<std::string, int32_t>> Pairs(const std::string& sql) {
    // A query of its own on the same folder, so the expected rows do not come from the module's
    // queries. The statement must give a text column first and an integer column second.
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    std::vector<std::pair<std::string, int32_t>> pairs;
    for (query.Open(); !query.Eof(); query.Next())
      pairs.push_back({query.Fields()[0]->AsString(), query.Fields()[1]->AsInteger()});
    return pairs;
  }
  // The condition on the id leaves out property 0 and any negative id, so a list that showed such
  // a row would have one too many.
  std::vector<std::pair<std::string, int32_t>> Properties() {
    return Pairs("select PropertyName, PropertyId from Property where IsDeleted = false and PropertyId > 0");
  }
  std::vector<std::pair<std::string, int32_t>> ActiveTenants() {
    return Pairs("select TenantName, TenantId from Tenant where Active = true and IsDeleted = false");
  }

  // The rows are the expected ones, ordered by display name without regard to case.
  void ExpectOrderedRows(const std::vector<TListRow>& actual, std::vector<TListRow> expected) {
    // Compares upper-cased names only, so rows whose names differ just in case may stand in either
    // order here.
    EXPECT_TRUE(std::is_sorted(actual.begin(), actual.end(), [](const TListRow& a, const TListRow& b) {
      return Upper(a.Display) < Upper(b.Display);
    }));
    // After the order check both sides are sorted by the same total order and compared exactly. A
    // missing, extra or doubled row fails, while the order of ties does not matter.
    std::vector<TListRow> sorted = actual;
    std::sort(sorted.begin(), sorted.end(), CaseLess);
    std::sort(expected.begin(), expected.end(), CaseLess);
    EXPECT_EQ(sorted, expected);
  }
};

TEST_F(FilterListTest, ListsGiveTheirRows) {
  // PerProperty is called without a test, so each case must set it. The two after it may be left
  // out, and an empty std::function then reads as false.
  struct TCase {
    const char* List;
    std::vector<TListRow> Constant;
    // Per property, per active tenant, per contact category (display, filter, id), or none.
    std::function<TListRow(const std::string&, int32_t)> PerProperty, PerTenant, PerCategory;
  };
  auto text = [](int32_t n) { return std::to_string(n); };
  const TCase cases[] = {
      {"sqlFilterProperty_",
       {{"(All)", "", -1}},
       [&](const std::string& name, int32_t n) { return TListRow{name, "PropertyId = " + text(n), n}; }},
      {"sqlFilterTenant_",
       {{"(All)", "", -1}, {"(Active Tenants)", "(Active)", -2}, {"(Inactive Tenants)", "(not Active)", -3}},
       [&](const std::string& name, int32_t n) {
         // For property 40 this gives "Active and (PropertyId = 40)" with id 40: choosing a
         // property also limits the list to active tenants.
         return TListRow{name, "Active and (PropertyId = " + text(n) + ")", n};
       }},
      {"sqlFilter_ForExpense_",
       {{"(All)", "", -1}, {"(Recurring)", "RecurId is not null", -1}},
       [&](const std::string& name, int32_t n) { return TListRow{name, "PropertyId = " + text(n), n}; }},
      {"sqlFilter_ForIncome_",
       {{"(All)", "", -1}, {"(Recurring)", "(RecurId is not null)", -1}},
       [&](const std::string& name, int32_t n) {
         // The id is -1 for each property here, so the filter text alone tells the rows apart.
         // Property 40 gives "alpha (Property)" with "(PropertyId = 40)".
         return TListRow{name + " (Property)", "(PropertyId = " + text(n) + ")", -1};
       },
       [&](const std::string& name, int32_t n) {
         return TListRow{name + " (Tenant)", "(TenantId = " + text(n) + ")", -1};
       }},
      {"sqlFilterPropertyTenantCategory_",
       {{"(All)", "", -1}},
       [&](const std::string& name, int32_t n) {
         return TListRow{name + " (Property)", "PropertyId = " + text(n), -1};
       },
       [&](const std::string& name, int32_t n) {
         return TListRow{name + " (Tenant)", "TenantId = " + text(n), -1};
       },
       [&](const std::string& name, int32_t) {
         // The filter compares the category's name and not its code, which is why the second
         // argument has no name.
         return TListRow{name + " (Category)", "Category = '" + name + "'", -1};
       }},
  };
  for (const TCase& c : cases) {
    // The cases share the same assertions, so the list's name has to be added to a failure message
    // to tell which one failed.
    SCOPED_TRACE(c.List);
    std::vector<TListRow> expected = c.Constant;
    for (const auto& [name, n] : Properties()) expected.push_back(c.PerProperty(name, n));
    if (c.PerTenant)
      for (const auto& [name, n] : ActiveTenants()) expected.push_back(c.PerTenant(name, n));
    if (c.PerCategory)
      for (const auto& [name, n] : Pairs("select Description, Code from TypeCodeDescription where Type = 'CTGY4' "
                                         "and Code > -1"))
        expected.push_back(c.PerCategory(name, n));
    ExpectOrderedRows(Read(c.List), expected);
  }
}

// A category's name is data: a quote in it stays inside the filter's literal, and the filter
// selects that category's contacts.
TEST_F(FilterListTest, ACategoryNameWithAQuoteGivesAFilterThatSelectsIt) {
  // A doubled quote in SQL stands for one, so the stored name holds two single quotes.
  Exec("insert into TypeCodeDescription (Type, Code, Description) values ('CTGY4', 90, 'O''Neil''s')");
  // The contact stores the category's name, not code 90, and that is the text the filter has to
  // match.
  Exec("insert into Contact (TenantId, PropertyId, Category, LastName, IndexName, IsDeleted) values "
       "(0, 0, 'O''Neil''s', 'Quoted', 'Quoted', false)");
  std::string filter;
  for (const TListRow& row : Read("sqlFilterPropertyTenantCategory_"))
    if (row.Display == "O'Neil's (Category)") filter = row.Filter;
  // Stops the test if the row was not found, since an empty filter would make the rest
  // meaningless. The quotes are doubled again because the filter is itself an expression.
  ASSERT_EQ(filter, "Category = 'O''Neil''s'");

  dezivadb::TDEZIVAQuery contacts;
  contacts.SetDatabaseName(Dir.Path());
  // The statement has no condition, so whatever is left out below is left out by the filter.
  contacts.SetSQL("select LastName, Category from Contact");
  contacts.Open();
  contacts.SetFilterText(filter);
  contacts.SetFiltered(true);
  std::vector<std::string> names;
  for (contacts.First(); !contacts.Eof(); contacts.Next()) names.push_back(contacts.FieldByName("LastName").AsString());
  EXPECT_THAT(names, testing::ElementsAre("Quoted"));
}

// ElementsAre checks the order as well as the rows. Even "(All)" carries a condition here, which
// keeps property 0 out of the screen.
TEST_F(FilterListTest, PropertyScreenListHoldsItsThreeRows) {
  EXPECT_THAT(Read("sqlFilterPropertyForm_"),
              testing::ElementsAre(TListRow{"(All)", "PropertyId > 0", -1},
                                   TListRow{"(Current Properties)", "(PropertyId > 0) and (DateSold Is Null)", 1},
                                   TListRow{"(Sold Properties)", "(PropertyId > 0) and (DateSold Is not Null)", 2}));
}

TEST_F(FilterListTest, BankAccountListsGiveTheirRows) {
  // This list writes its first row with blanks inside the brackets, unlike the other lists.
  // Account rows carry their own code as id, and the same code appears in the filter.
  std::vector<TListRow> expected = {{"( All )", "", -1}};
  for (const auto& [name, code] :
       Pairs("select Description, Code from TypeCodeDescription where Type = 'BANKA' and Code >= 0"))
    expected.push_back({name, "BankAccountId = " + std::to_string(code), code});
  ExpectOrderedRows(Read("sqlFilterBankAccounts"), expected);

  dezivadb::TDEZIVAQuery& ages = Module->QueryByName("sqlFilterBankAccountAge");
  ages.Open();
  std::vector<std::pair<std::string, int32_t>> rows;
  for (; !ages.Eof(); ages.Next())
    rows.push_back({ages.FieldByName("DisplayName").AsString(), ages.Fields()[1]->AsInteger()});
  // These rows have a set order that is not alphabetical, so they are compared in place and not
  // through ExpectOrderedRows.
  EXPECT_THAT(rows, testing::ElementsAre(testing::Pair("Last full month", 1), testing::Pair("Current financial year", 2),
                                         testing::Pair("Current month", 3),
                                         testing::Pair("Current month and later", 4), testing::Pair("All", -4)));
}

// The income tenant chooser: tenants not deleted (tenant 0 always, by its name alone) as
// "Name - Property Unit", then each property as its negated id, ordered without regard to case.
TEST_F(FilterListTest, IncomeTenantListNamesTenantsAndProperties) {
  // Deleting tenant 0 before the list opens shows that it stays in the list even then.
  Exec("update Tenant set IsDeleted = true where TenantId = 0");
  dezivadb::TDEZIVAQuery& list = Module->QueryByName("sqlIncomeTenantList_");
  list.Open();
  std::vector<TListRow> actual;
  for (; !list.Eof(); list.Next())
    actual.push_back({list.FieldByName("TenantName").AsString(), list.FieldByName("Unit").AsString(),
                      list.FieldByName("TenantId").AsInteger()});

  dezivadb::TDEZIVAQuery tenants;
  tenants.SetDatabaseName(Dir.Path());
  tenants.SetSQL("select TenantId, TenantName, PropertyId, Unit, IsDeleted from Tenant");
  std::vector<TListRow> expected;
  for (tenants.Open(); !tenants.Eof(); tenants.Next()) {
    const int32_t id = tenants.FieldByName("TenantId").AsInteger();
    // Tenant 32 is skipped here. Tenant 31 is only inactive, so it stays and is expected as "Left
    // - Beta U2".
    if (tenants.FieldByName("IsDeleted").AsBoolean() && id != 0) continue;
    const std::string name = tenants.FieldByName("TenantName").AsString();
    const std::string unit = tenants.FieldByName("Unit").AsString();
    // The lookup does not ask whether the property is deleted, so a tenant of a deleted property
    // is still expected with that property's name.
    const std::string property =
        QueryText("select PropertyName from Property where PropertyId = " +
                  std::to_string(tenants.FieldByName("PropertyId").AsInteger()));
    // Text values come without trailing blanks.
    std::string shown = id == 0 ? name : name + " - " + property + " " + unit;
    // With an empty unit, "Bo - alpha " has its last non-blank at 9 and is cut from 10. For a text
    // of blanks only, npos + 1 wraps to 0 and the whole text goes.
    shown.erase(shown.find_last_not_of(' ') + 1);
    expected.push_back({shown, unit, id});
  }
  // Properties gives only ids above 0, so the negated ids stay below zero and cannot be mistaken
  // for tenant 0 or a tenant with a positive id.
  for (const auto& [name, id] : Properties()) expected.push_back({name + " (Property)", "", -id});
  ExpectOrderedRows(actual, expected);
  // These three checks name their rows directly, so they hold even if the expected list above were
  // built wrongly in the same way as the query.
  EXPECT_THAT(actual, testing::Contains(TListRow{"alpha (Property)", "", -40}));
  EXPECT_THAT(actual, testing::Contains(TListRow{"aaron - alpha U1", "U1", 30}));
  EXPECT_THAT(actual, testing::Contains(testing::Field(&TListRow::Id, 0)));
}

}  // namespace
