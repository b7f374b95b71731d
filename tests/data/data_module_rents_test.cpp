// The rent calculation on the fake clock (today 2026-12-17, so charges fall due up to 2026-12-23):
// the charges a pass makes for fixture tenants, the series arithmetic, pro-rata shares, pro-rated
// first rents, resetting a rent from a date, the progress and trace of a pass, and a pass over the
// sample database checked against a computation of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "data/data_action.h"
#include "data/services/rent_calculator.h"
#include "data/trace_log.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/formats.h"
#include "tests/data/data_module_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using tvdata::TDataModuleData;
using tvds::EncodeDate;
using tvds::TDateTime;
using Strings = std::vector<std::string>;

std::string DateText(TDateTime date) {
  return tvds::FormatDateTime("yyyy-mm-dd", date);
}

// Reads the digits at fixed positions, so anything after the tenth character is ignored. A text
// without a date in it, such as the "NULL" that RowText writes, makes the parsing throw.
TDateTime Date(const std::string& text) {
  return EncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2)));
}

// Currency values are whole numbers of ten-thousandths: 57692 becomes "5.7692" and 15000000
// becomes "1500", with no trailing zeros.
std::string MoneyText(int64_t currency) {
  return tvds::FormatFloat("0.####", static_cast<double>(currency) / 10000.0);
}

// The fields of a row joined by "|": dates as "yyyy-mm-dd", money with up to four decimals.
std::string RowText(tvds::TDataSet& dataSet) {
  std::string text;
  for (tvds::TField* field : dataSet.Fields().List()) {
    if (!text.empty()) text += "|";
    // Null is tested before the type, so a null date or amount shows as the word NULL instead of a
    // zero value.
    if (field->IsNull())
      text += "NULL";
    else if (field->DataType() == tvds::TFieldType::ftDate)
      text += DateText(field->AsDateTime());
    else if (field->DataType() == tvds::TFieldType::ftCurrency)
      text += MoneyText(field->AsCurrency());
    else
      text += field->AsString();
  }
  return text;
}

// "date|amount" of each monthly charge on the day of the month from the first month on.
Strings MonthlyCharges(int year, int month, int day, int count, const std::string& amount) {
  Strings charges;
  for (int k = 0; k < count; ++k, ++month) {
    // After December the month goes back to 1 and the year moves on: 70 charges from March 2021
    // end in December 2026. The day is used as it is in every month, without clipping, so callers
    // pass days that every month has, here 1 and 28.
    if (month > 12) month = 1, ++year;
    charges.push_back(DateText(EncodeDate(year, month, day)) + "|" + amount);
  }
  return charges;
}

// Gives each test a newly made database with the module opened on it. The Add helpers paste their
// arguments into SQL text, so a parameter that defaults to "NULL" takes a ready SQL literal (a
// date needs its own quotes), while dates without such a default are quoted by the helper.
class DataModuleRentsTest : public tvtest::TDataModuleTest {
 protected:
  void SetUp() override {
    MakeNewDatabase();
    OpenModule();
  }

  // Reads through a query of its own on the database directory and not through one of the
  // module's, so the module's datasets keep their position and state.
  Strings Rows(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.Open();
    Strings rows;
    for (query.First(); !query.Eof(); query.Next()) rows.push_back(RowText(query));
    return rows;
  }

  // The tenant's charges of one reference made after the income row `after`, oldest first.
  Strings Charges(int tenantId, const std::string& reference = "Rent Due", int after = 0) {
    // The bound on IncomeId is what separates the charges of one pass from rows made earlier: a
    // test takes MaxIncomeId before the pass and hands it in as `after`.
    return Rows("select IncomeDate, AmountDue from Income where TenantId = " + std::to_string(tenantId) +
                " and Reference = '" + reference + "' and IncomeId > " + std::to_string(after) +
                " order by IncomeDate");
  }

  // An empty Income table gives 0 and not null, and a bound of 0 lets every generated row through
  // in Charges.
  int MaxIncomeId() { return QueryInt("select coalesce(max(IncomeId), 0) from Income"); }

  void AddProperty(int id, const std::string& area = "NULL", const std::string& group = "NULL") {
    Exec("INSERT INTO Property (PropertyId, PropertyName, IsDeleted, Area, ProRataId) VALUES (" +
         std::to_string(id) + ", 'P" + std::to_string(id) + "', FALSE, " + area + ", " + group + ")");
  }

  // The terms of one fixture tenant, named so that a test writes only the fields it cares about.
  // The rest describe an active tenant of property 1 who pays monthly and has no due date yet.
  struct TTerms {
    int Id;
    int Property = 1;
    std::string RentStart;
    std::string Rent;
    // Negative values count months and positive values count weeks: -1 is monthly, -3 quarterly, 2
    // every two weeks.
    int Period = -1;
    // The number of periods the first charge covers. With 3 at a rent of 500 the first charge is
    // 1500, yet the next one still falls a single period later.
    int Advance = 1;
    bool Active = true;
    bool Deleted = false;
    // Put into the statement unquoted, so a date must bring its own quotes, as in "'2021-03-01'".
    // The same goes for TenancyEnd.
    std::string NextRentDue = "NULL";
    std::string TenancyEnd = "NULL";
  };

  // One value fills two columns twice over: RentStart is both the tenancy start and the rent
  // start, and TenancyEnd is both the tenancy end and the rent end.
  void AddTenant(const TTerms& t) {
    Exec(
        "INSERT INTO Tenant (TenantId, PropertyId, IsDeleted, TenantName, TenancyStart, TenancyEnd, "
        "RentEndDate, "
        "CurrentRent, RentPeriod, RentStartDate, NextRentDue, AdvancePayments, Active) VALUES (" +
        std::to_string(t.Id) + ", " + std::to_string(t.Property) + ", " + (t.Deleted ? "TRUE" : "FALSE") +
        ", 'T" + std::to_string(t.Id) + "', '" + t.RentStart + "', " + t.TenancyEnd + ", " + t.TenancyEnd +
        ", " + t.Rent + ", " + std::to_string(t.Period) + ", '" + t.RentStart + "', " + t.NextRentDue + ", " +
        std::to_string(t.Advance) + ", " + (t.Active ? "TRUE" : "FALSE") + ")");
  }

  // `from` is quoted here but `until` is not, so an end date is passed with its quotes and the
  // default leaves the rate open-ended.
  void AddRate(int tenantId, const std::string& from, const std::string& rent, int period,
               const std::string& until = "NULL") {
    Exec("INSERT INTO RentRate (TenantId, FromDate, Rent, RentPeriod, UntilDate) VALUES (" +
         std::to_string(tenantId) + ", '" + from + "', " + rent + ", " + std::to_string(period) + ", " +
         until + ")");
  }

  // Writes an unpaid charge in the form a pass would leave, with the period equal to the due date
  // and 6 as the code of "Rent". The property is fixed at 1, so it suits tenants of that property.
  void AddRentCharge(int tenantId, const std::string& date, const std::string& amount) {
    Exec(
        "INSERT INTO Income (IsDeleted, Payment, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, "
        "Reference, "
        "Category, CategoryId) VALUES (FALSE, FALSE, 1, " +
        std::to_string(tenantId) + ", " + amount + ", '" + date + "', '" + date +
        "', 'Rent Due', 'Rent', 6)");
  }
};

// Each fixture tenant, with the rent charges of a first pass and of a second one.
TEST_F(DataModuleRentsTest, RentEdgeCasesOverTwoPasses) {
  AddProperty(1);
  // Areas of 50 and 150 in one group give property 10 a quarter of the yearly 1200, which is 300 a
  // year or 5.7692 a week for tenant 5.
  AddProperty(10, "50", "2");
  AddProperty(11, "150", "2");
  Exec("INSERT INTO ProRataGroups (ProRataId, Name, Invoice) VALUES (2, 'East', 'East block share')");
  Exec("INSERT INTO ProRataExpenses (ProRataId, Name, Expected) VALUES (2, 'Cleaning', 1200)");

  // What one tenant should receive. An empty SecondPass says that the first pass already charged
  // everything due, so running again must not add a duplicate.
  struct TCase {
    std::string Name;
    TTerms Terms;
    Strings FirstPass;
    Strings SecondPass;
  };
  // The 70 months run from March 2021 to December 2026. The first 50 end on 2025-04-01, and the
  // other 20 start on 2025-05-01 and are left for the second pass.
  Strings behind = MonthlyCharges(2021, 3, 1, 70, "300");
  const std::vector<TCase> cases = {
      {"three advance payments at 500: one charge of 1500, then one period on",
       {.Id = 1, .RentStart = "2026-10-05", .Rent = "500", .Advance = 3},
       {"2026-10-05|1500", "2026-11-05|500", "2026-12-05|500"},
       {}},
      {"monthly from 31 January: the day clipped in February stays clipped",
       {.Id = 2, .RentStart = "2026-01-31", .Rent = "100"},
       [] {
         // The first date is written out because the series does not keep to one day: 31 January
         // is followed by 28 February, and from there the 28th holds. Ten more charges reach 28
         // November; 28 December lies past the last due date of 23 December.
         Strings charges = {"2026-01-31|100"};
         Strings later = MonthlyCharges(2026, 2, 28, 10, "100");
         charges.insert(charges.end(), later.begin(), later.end());
         return charges;
       }(),
       {}},
      {"a rate from the 15th between due dates on the 1st starts a new series",
       {.Id = 3, .RentStart = "2026-09-01", .Rent = "1000"},
       {"2026-09-01|1000", "2026-10-01|1000", "2026-11-01|1000", "2026-11-15|1200", "2026-12-15|1200"},
       {}},
      {"70 months behind: 50 in the first pass, the rest in the second",
       {.Id = 4, .RentStart = "2021-02-01", .Rent = "300", .NextRentDue = "'2021-03-01'"},
       Strings(behind.begin(), behind.begin() + 50),
       Strings(behind.begin() + 50, behind.end())},
      {"weekly rent on a property with a pro-rata share",
       {.Id = 5, .Property = 10, .RentStart = "2026-11-26", .Rent = "100", .Period = 1},
       {"2026-11-26|100", "2026-12-03|100", "2026-12-10|100", "2026-12-17|100"},
       {}},
      {"an inactive tenant gets nothing",
       {.Id = 6, .RentStart = "2026-10-01", .Rent = "700", .Active = false},
       {},
       {}},
      {"a deleted tenant gets no charge, not even a first one while still active",
       {.Id = 7, .RentStart = "2026-10-01", .Rent = "700", .Deleted = true},
       {},
       {}},
      {"a tenant past its tenancy end is still charged while active",
       {.Id = 8, .RentStart = "2026-10-01", .Rent = "800", .TenancyEnd = "'2026-10-31'"},
       {"2026-10-01|800", "2026-11-01|800", "2026-12-01|800"},
       {}},
  };
  for (const TCase& c : cases) AddTenant(c.Terms);
  // The second rate starts between the due dates of 1 November and 1 December. The charge of 1
  // December therefore never comes, and the series goes on from 15 November at 1200.
  AddRate(3, "2026-09-01", "1000", -1);
  AddRate(3, "2026-11-15", "1200", -1);
  // Tenant 4 has been charged before, so its next charge is an ordinary one for March 2021 and not
  // a first charge. This row must be in place before beforeFirst is read, or it would count as a
  // result of the pass.
  AddRentCharge(4, "2021-02-01", "300");

  const int beforeFirst = MaxIncomeId();
  Module->CalculateRents();
  // Has to be read between the two passes. It lets the second check below see only what the second
  // pass added.
  const int beforeSecond = MaxIncomeId();
  Module->CalculateRents();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Compares the charges of both passes together, so a charge that came in the wrong pass shows
    // up only in the next check, while a missing or doubled one fails here.
    EXPECT_EQ(Charges(c.Terms.Id, "Rent Due", beforeFirst), [&] {
      Strings all = c.FirstPass;
      all.insert(all.end(), c.SecondPass.begin(), c.SecondPass.end());
      return all;
    }());
    EXPECT_EQ(Charges(c.Terms.Id, "Rent Due", beforeSecond), c.SecondPass);
  }
  EXPECT_EQ(QueryText("select CurrentRent from Tenant where TenantId = 3"), "1200");
  // Each due date stands one period after the last charge: 5 December leads to 5 January, and
  // tenant 3 follows its new series from 15 December to 15 January.
  EXPECT_EQ(Rows("select TenantId, NextRentDue from Tenant where TenantId in (1, 3) order by TenantId"),
            (Strings{"1|2027-01-05", "3|2027-01-15"}));
  // Each weekly charge comes with its share: 50 / 200 of 1200 a year, for one week.
  EXPECT_EQ(Charges(5, "East block share"),
            (Strings{"2026-11-26|5.7692", "2026-12-03|5.7692", "2026-12-10|5.7692", "2026-12-17|5.7692"}));
  EXPECT_EQ(
      Rows("select distinct Category, CategoryId, Payment from Income where Reference = 'East block share'"),
      Strings{"Pro Rata|-1|False"});
  // Generated rent charges carry the code of "Rent".
  EXPECT_EQ(Rows("select distinct CategoryId from Income where Reference = 'Rent Due'"), Strings{"6"});
  // The statements run per iteration and per tenant were prepared once in each of the two passes;
  // a pass carries the due dates itself, without the query that reads the whole of Income, and
  // makes the charges from the terms it carries, without the statement that reads them from Tenant.
  const std::pair<const char*, int> statements[] = {
      {"sqlAddNewRentsDue", 0}, {"sqlNeedsDateUpdate", 0}, {"sqlMarkDueDate", 1}, {"sqlUpdateRentRates", 3}};
  // The count adds up over both passes, so sqlUpdateRentRates must come to exactly 6. Preparing
  // once per charge would go far beyond that, as tenant 4 alone gets 50 charges in the first pass.
  for (const auto& [name, count] : statements)
    EXPECT_EQ(Module->QueryByName(name).PrepareCount(), 2 * count) << name;
}

// The result is the first date of the series that lies strictly after the limit. Each step starts
// from the date before it and not from the original start, which is why a clipped day stays
// clipped.
TEST_F(DataModuleRentsTest, AddRentPeriodStepsFromThePreviousResult) {
  // For two weeks from 1 January past 20 January the series goes 15 January, then 29 January, the
  // first date beyond the limit. A start already beyond the limit comes back without a step.
  const struct {
    int Period;
    std::string Limit, Start, Next;
  } cases[] = {
      {-1, "2026-01-31", "2026-01-31", "2026-02-28"},
      {-1, "2026-03-01", "2026-01-31", "2026-03-28"},  // 31 Jan, 28 Feb, 28 Mar
      {0, "2026-01-15", "2026-01-15", "2026-02-15"},   // 0 is monthly
      {-3, "2026-11-30", "2026-11-30", "2027-02-28"},
      {-12, "2028-02-29", "2028-02-29", "2029-02-28"},
      {1, "2026-01-07", "2026-01-01", "2026-01-08"},
      {2, "2026-01-20", "2026-01-01", "2026-01-29"},
      {4, "2025-12-31", "2026-01-01", "2026-01-01"},  // already after the limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Period) + " from " + c.Start + " past " + c.Limit);
    EXPECT_EQ(DateText(tvdata::TRentCalculator::AddRentPeriod(c.Period, Date(c.Limit), Date(c.Start))),
              c.Next);
  }
}

// The rent is shared by days over the period that ends on End. The month before 1 April has 31
// days and 10 March leaves 22 of them, so 620 * 22 / 31 is 440. A period of 0 is treated as
// monthly.
TEST_F(DataModuleRentsTest, ProRatedRent) {
  const struct {
    int Period;
    double Rent;
    std::string End, Start;
    double Amount;
    std::string Text;
  } cases[] = {
      {-1, 620, "2026-04-01", "2026-03-10", 440, "Pro rated rent: 22 / 31 days @ $620.00"},
      {0, 620, "2026-04-01", "2026-03-10", 440, "Pro rated rent: 22 / 31 days @ $620.00"},
      {1, 700, "2026-03-08", "2026-03-05", 300, "Pro rated rent: 3 / 7 days @ $700.00"},
      {-1, 100, "2026-04-01", "2026-03-22", 32.2581, "Pro rated rent: 10 / 31 days @ $100.00"},
      {-1, 620, "2026-04-01", "2026-04-01", 0, "unchanged"},
      {-1, 620, "2026-04-01", "2026-04-05", 0, "unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Start + " to " + c.End);
    // Preset so that the check can tell an untouched text from a written one: when Start is on or
    // after End the amount is 0 and the caller's text must stay as it was.
    std::string text = "unchanged";
    // Near-exact equality holds for 100 * 10 / 31 only because the result is rounded to four
    // decimals, 32.2581.
    EXPECT_DOUBLE_EQ(
        tvdata::TRentCalculator::ProRatedRent(c.Period, text, c.Rent, Date(c.End), Date(c.Start)), c.Amount);
    EXPECT_EQ(text, c.Text);
  }
}

TEST_F(DataModuleRentsTest, ProRataShareAndInvoiceText) {
  AddProperty(1);
  AddProperty(10, "50", "2");
  AddProperty(11, "150", "2");
  AddProperty(12, "0", "2");   // no area: outside the share
  AddProperty(13, "80", "3");  // a group without expenses
  Exec("INSERT INTO ProRataGroups (ProRataId, Name, Invoice) VALUES (2, 'East', 'East block share')");
  Exec("INSERT INTO ProRataExpenses (ProRataId, Name, Expected) VALUES (2, 'Cleaning', 1000)");
  Exec("INSERT INTO ProRataExpenses (ProRataId, Name, Expected) VALUES (2, 'Insurance', 200)");
  // Expenses of 1000 and 200 make 1200 a year, and the areas that count add up to 200. Property 11
  // holds 150 of them, so 900 a year and 225 a quarter. A period of 0 gives no share here, unlike
  // in the rent series, but the invoice text is still found.
  const struct {
    int Property, Period;
    double Share;
    std::string Invoice;
  } cases[] = {
      {10, 1, 5.7692, "East block share"},
      {10, -1, 25, "East block share"},
      {11, -3, 225, "East block share"},
      {10, 0, 0, "East block share"},
      {12, -1, 0, ""},
      {13, -1, 0, ""},
      {1, -1, 0, ""},
      {99, -1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("property " + std::to_string(c.Property) + " period " + std::to_string(c.Period));
    EXPECT_DOUBLE_EQ(Module->ProRataCharge(c.Property, c.Period), c.Share);
    EXPECT_EQ(Module->ProRataInvoiceText(c.Property), c.Invoice);
  }
  // The group's expenses are read again only after CloseProRata.
  EXPECT_DOUBLE_EQ(Module->ProRataCharge(10, -1), 25);
  Exec("UPDATE ProRataExpenses SET Expected = 0 WHERE Name = 'Insurance'");
  // Still 25 although the table now holds less: the group's figures are kept from the earlier
  // call.
  EXPECT_DOUBLE_EQ(Module->ProRataCharge(10, -1), 25);
  Module->Rents().CloseProRata();
  // With 1000 left, 50 / 200 of it over 12 months is 20.8333, which shows that the changed
  // expenses were read.
  EXPECT_NEAR(Module->ProRataCharge(10, -1), 20.8333, 1e-9);
}

// A reset moves the next due date to the given date, takes over rent and period from the latest
// rate that has started by then, and removes the rent charges from that date on so that a later
// pass can make them again.
TEST_F(DataModuleRentsTest, ResetRentFromRestartsAtTheRateInForce) {
  AddProperty(1);
  AddTenant({.Id = 1, .RentStart = "2026-01-01", .Rent = "1000", .NextRentDue = "'2026-09-01'"});
  AddRate(1, "2026-01-01", "1000", -1);
  // This is the rate in force on 1 July. It differs from the tenant's terms in both rent and
  // period, so the checks can see that both were copied.
  AddRate(1, "2026-06-01", "1234.5678", 2);
  for (const char* date : {"2026-06-01", "2026-07-01", "2026-08-01"}) AddRentCharge(1, date, "1000");
  // A payment dated after the reset date and with the same reference as the charges. It must
  // survive, so the removal cannot go by date and reference alone.
  Exec(
      "INSERT INTO Income (IsDeleted, Payment, PropertyId, TenantId, AmountPaid, IncomeDate, ForPeriod, "
      "Reference) "
      "VALUES (FALSE, TRUE, 1, 1, 1000, '2026-07-02', '2026-07-01', 'Rent Due')");

  Module->ResetRentFrom(1, Date("2026-07-01"));
  EXPECT_EQ(Rows("select NextRentDue, TempRentDate, RentPeriod from Tenant where TenantId = 1"),
            Strings{"2026-07-01|2026-06-01|2"});
  // The comparison is made in the database, so it fails if any of the four decimals was lost on
  // the way.
  EXPECT_EQ(QueryInt("select count(*) from Tenant where TenantId = 1 and CurrentRent = 1234.5678"), 1);
  // Charges from the date are gone; the earlier charge and the payment stay.
  EXPECT_EQ(Rows("select IncomeDate, Payment from Income where TenantId = 1 order by IncomeDate"),
            (Strings{"2026-06-01|False", "2026-07-02|True"}));

  // Before any rate the tenant keeps its rent and period and only starts again from the date.
  Module->ResetRentFrom(1, Date("2025-12-01"));
  // TempRentDate still shows 1 June from the first reset, because no rate had started by December
  // 2025 and so only the due date changes.
  EXPECT_EQ(Rows("select NextRentDue, TempRentDate, RentPeriod from Tenant where TenantId = 1"),
            Strings{"2025-12-01|2026-06-01|2"});
  EXPECT_EQ(QueryInt("select count(*) from Tenant where TenantId = 1 and CurrentRent = 1234.5678"), 1);
}

TEST_F(DataModuleRentsTest, RentEndDatesFollowEachTenantsOwnRates) {
  AddProperty(1);
  AddTenant({.Id = 1, .RentStart = "2026-12-01", .Rent = "500"});
  AddTenant({.Id = 2, .RentStart = "2026-12-01", .Rent = "600"});
  AddTenant({.Id = 3, .RentStart = "2026-12-01", .Rent = "700"});
  AddRate(1, "2026-12-01", "500", -1, "'2027-03-31'");
  // The rate with the later start and end is added first. Taking whichever row was inserted last
  // would give 2027-04-30, not the expected 2027-06-30.
  AddRate(2, "2026-12-01", "600", -1, "'2027-06-30'");
  AddRate(2, "2026-11-01", "600", -1, "'2027-04-30'");
  AddRate(3, "2026-12-01", "700", -1);
  // A recognisable old date, so that a null written over it by mistake would show.
  Exec("UPDATE Tenant SET RentEndDate = '2020-01-01' WHERE TenantId = 3");
  Module->Rents().UpdateRentEndDates();
  // Rates without an end leave the tenant's own end alone.
  EXPECT_EQ(Rows("select TenantId, RentEndDate from Tenant where TenantId > 0 order by TenantId"),
            (Strings{"1|2027-03-31", "2|2027-06-30", "3|2020-01-01"}));

  // The advance brings them in line too, each from its own rates.
  Exec("UPDATE Tenant SET RentEndDate = NULL");
  // The due dates move on from charges already made. Only tenants 1 and 2 get one, which matches
  // the 2 that the advance returns.
  for (int tenant : {1, 2}) AddRentCharge(tenant, "2026-12-01", "500");
  EXPECT_EQ(Module->Rents().AdvanceRentDueDates(), 2);
  EXPECT_EQ(
      Rows(
          "select TenantId, RentEndDate, NextRentDue from Tenant where TenantId in (1, 2) order by TenantId"),
      (Strings{"1|2027-03-31|2027-01-01", "2|2027-06-30|2027-01-01"}));
}

TEST_F(DataModuleRentsTest, APassShowsItsProgressAndLogsItsTime) {
  AddProperty(1);
  AddTenant({.Id = 1, .RentStart = "2026-12-01", .Rent = "500"});
  tvdata::SetLogging(true);
  Shell.Answer({.Call = "ShowTip"});
  // Calls made while the module was being opened lie before this index and are left out of the
  // comparison.
  const size_t before = Shell.Calls().size();
  Module->Action("ActionCalculateRents")->Execute();
  // The switch belongs to the whole namespace and not to this module, so it is turned off before
  // any check.
  tvdata::SetLogging(false);

  Strings calls;
  for (size_t k = before; k < Shell.Calls().size(); ++k) {
    const tvtest::TShellCall& call = Shell.Calls()[k];
    std::string text = call.Name;
    for (const std::string& arg : call.Args) text += " " + arg;
    calls.push_back(text);
  }
  // Compares the complete list in order. An extra, missing or moved progress call fails the test,
  // so a new step in the pass has to be added here as well.
  EXPECT_THAT(calls, testing::ElementsAre("ShowTip 1 false", "ShowProgress Calculating rent: 0.100000",
                                          "SetNormalCursor false", "ShowProgress Calculating rent: 0.020000",
                                          "ShowProgress Updating partial payments: 0.500000",
                                          "ShowProgress Updating bank accounts: 0.650000",
                                          "ShowProgress Updating bank accounts: 0.750000",
                                          "ShowProgress Updating bank accounts: 0.850000",
                                          "ShowProgress Refreshing: 0.950000", "SetNormalCursor true",
                                          "ShowProgress Calculating rent: Complete 0.000000",
                                          // Rows were added: the planner's rents, reviews and ends.
                                          "ShowProgress Updating Planner Rents 0.050000",
                                          "ShowProgress Updating Planner Rents 0.500000",
                                          "ShowProgress Updating Planner Rents: Complete 0.000000",
                                          "ShowProgress Updating Planner Rent Reviews 0.050000",
                                          "ShowProgress Updating Planner Rent Reviews 0.500000",
                                          "ShowProgress Updating Planner Rent Reviews: Complete 0.000000",
                                          "ShowProgress Updating Planner Tenancy End 0.050000",
                                          "ShowProgress Updating Planner Tenancy End: Complete 0.000000"));
  EXPECT_EQ(Charges(1), Strings{"2026-12-01|500"});
  // The last field is the time taken, which is zero on the fake clock.
  EXPECT_THAT(tvtest::ReadFileText(tvdata::TraceLog().Path()),
              testing::HasSubstr("Action,CalculateRents,0.000000"));
}

// The income screen's notice comes once per pass, after everything else the pass does; a pass
// that fails sends none.
TEST_F(DataModuleRentsTest, EachPassEndsWithTheIncomeScreensNotice) {
  AddProperty(1);
  AddTenant({.Id = 1, .RentStart = "2026-12-01", .Rent = "500"});
  std::vector<size_t> heard;  // the shell calls made when the notice came
  // Storing the number of shell calls, and not just counting notices, lets the check below prove
  // that no shell call came after the notice. The handler refers to `heard`, which must live as
  // long as passes can run.
  Module->SetOnIncomeScreenRefresh([&](tvdata::TDataModuleData&) { heard.push_back(Shell.Calls().size()); });
  Module->CalculateRents();
  // Stops the test here if no notice came, as the next line reads the first element.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], Shell.Calls().size()) << "after the planner's updates";
  Module->CalculateRents();
  EXPECT_EQ(heard.size(), 2u) << "a pass that adds nothing notifies too";
  // A statement on a table that does not exist makes the third pass throw, even though no new
  // charge is due by then.
  Module->QueryByName("sqlAddNewRentsDue").SetSQL("insert into NoSuchTable (x) values (1)");
  EXPECT_THROW(Module->CalculateRents(), std::exception);
  EXPECT_EQ(heard.size(), 2u);
}

// The charges and due dates of a pass commit together: a pass that fails in its advance leaves no
// charge behind whose due date did not move on.
TEST_F(DataModuleRentsTest, AFailedPassLeavesNoneOfItsCharges) {
  AddProperty(1);
  AddTenant({.Id = 1, .RentStart = "2026-10-01", .Rent = "500"});
  // This statement runs in the advance, after the charges have been made, so the failure comes
  // when there is something to roll back: charges for October, November and December.
  Module->QueryByName("sqlUpdateRentRates").SetSQL("update NoSuchTable set x = 1");
  EXPECT_THROW(Module->CalculateRents(), std::exception);
  EXPECT_EQ(QueryText("select count(*) from Income"), "0");
  // The tenant was added without a due date, so the first one, equal to the rent start, is set in
  // a way that outlasts the failed pass. Only the step beyond it is undone.
  EXPECT_EQ(QueryText("select NextRentDue from Tenant where TenantId = 1"), "2026-10-01");
}

TEST_F(DataModuleRentsTest, AFailedPassRestoresTheCursorAndProgress) {
  AddProperty(1);
  AddTenant({.Id = 1, .RentStart = "2026-12-01", .Rent = "500"});
  Module->QueryByName("sqlAddNewRentsDue").SetSQL("insert into NoSuchTable (x) values (1)");
  tvdata::SetLogging(true);
  EXPECT_THROW(Module->CalculateRents(), std::exception);
  tvdata::SetLogging(false);
  // The checks below index back from the end of the list, so at least two calls are needed.
  ASSERT_GE(Shell.Calls().size(), 2u);
  const auto& calls = Shell.Calls();
  // The clean-up comes last even when the pass throws: first the normal cursor, then the progress
  // set to complete. The log line for the action is written as well.
  EXPECT_EQ(calls[calls.size() - 2].Name, "SetNormalCursor");
  EXPECT_EQ(calls[calls.size() - 2].Args, Strings{"true"});
  EXPECT_EQ(calls.back().Args, (Strings{"Calculating rent: Complete", "0.000000"}));
  EXPECT_THAT(tvtest::ReadFileText(tvdata::TraceLog().Path()),
              testing::HasSubstr("Action,CalculateRents,0.000000"));
}

TEST_F(DataModuleRentsTest, RentRatesDialogAndCounts) {
  AddProperty(1);
  AddTenant({.Id = 1, .RentStart = "2026-12-01", .Rent = "500"});
  AddRate(1, "2026-12-01", "500", -1, "'2027-11-30'");
  AddRate(1, "2027-12-01", "550", -1);
  EXPECT_EQ(Module->RentRateCount(1), 2);
  EXPECT_EQ(Module->RentRateCount(2), 0);

  // Without a focused tenant nothing opens; with one the dialog's change brings the end dates in.
  Module->EditTenantRentRates();
  // Opening the tenant list puts its focus on tenant 1, whose id then reaches the dialog as the
  // argument.
  Module->QueryByName("sqlTenantList_").Open();
  Shell.Answer({.Call = "EditRentRates", .Ok = true});
  Module->Action("ActionViewRentRates")->Execute();
  EXPECT_EQ(Shell.CallsOf("EditRentRates").back().Args, Strings{"1"});
  // The end comes from the first rate. The later rate has no end and does not clear it.
  EXPECT_EQ(QueryText("select RentEndDate from Tenant where TenantId = 1"), "2027-11-30");

  // The same codes as in the series arithmetic. A code that is not offered, such as 3, gives an
  // empty text and no error.
  const std::map<int, std::string> periods = {{1, "Weekly"},       {2, "2 weekly"},   {4, "4 weekly"},
                                              {-1, "Monthly"},     {-3, "Quarterly"}, {-4, "Four monthly"},
                                              {-6, "Six monthly"}, {-12, "Yearly"},   {3, ""}};
  for (const auto& [code, text] : periods) EXPECT_EQ(Module->RentPeriodDescription(code), text) << code;
}

TEST_F(DataModuleRentsTest, TheProRataDialogLeavesTheSharesToBeReadAgain) {
  AddProperty(10, "50", "2");
  Exec("INSERT INTO ProRataGroups (ProRataId, Name, Invoice) VALUES (2, 'East', 'East block share')");
  Exec("INSERT INTO ProRataExpenses (ProRataId, Name, Expected) VALUES (2, 'Cleaning', 1200)");
  for (const bool changed : {false, true}) {
    // Working out a share reads the group's data first, so the checks below have something to find
    // closed. In the second round it also shows that the shares can be read again after a
    // cancelled dialog.
    EXPECT_GT(Module->ProRataCharge(10, -1), 0);
    Shell.Answer({.Call = "EditProRataExpenses", .Ok = changed});
    Module->Action("ActionExpenseProRata")->Execute();
    EXPECT_FALSE(Module->QueryByName("sqlProRata_").Active());
    EXPECT_FALSE(Module->QueryByName("sqlPrExpense_").Active());
  }
}

// The sample database at the fake today: every tenant is years behind, so one pass makes 50 rent
// charges each, on the tenant's series from its next due date at the rate in force, each with its
// property's pro-rata share.
class DataModuleRentsSampleTest : public DataModuleRentsTest {
 protected:
  // Replaces the base SetUp and does not call it, since that would make an empty database instead
  // of the sample one.
  void SetUp() override {
    MakeSampleDatabase();
    OpenModule();
  }
};

TEST_F(DataModuleRentsSampleTest, APassMakesTheChargesOfEachTenantsTerms) {
  // One tenant's terms as they stood before the pass. They must be read first, because the pass
  // itself changes the due date and may change the current rent.
  struct TTenant {
    int Id, Property, Period;
    TDateTime Next, LastCharged;
    std::vector<std::pair<TDateTime, std::string>> Rates;  // from, rent; in order
    std::string Rent;
  };
  std::vector<TTenant> tenants;
  for (const std::string& row :
       Rows("select TenantId, PropertyId, RentPeriod, NextRentDue, CurrentRent from Tenant "
            "where Active and not IsDeleted and RentStartDate is not null order by TenantId")) {
    std::vector<std::string> f;
    // Splits the row at its bars. The condition includes the end of the text so that an empty last
    // field still counts: for "1|2" the positions are 0 and 2, and the next, 4, ends the loop.
    for (size_t at = 0, bar; at <= row.size(); at = bar + 1) {
      bar = row.find('|', at);
      if (bar == std::string::npos) bar = row.size();
      f.push_back(row.substr(at, bar - at));
    }
    TTenant t{std::stoi(f[0]), std::stoi(f[1]), std::stoi(f[2]), Date(f[3]), 0, {}, f[4]};
    // max returns one row even when nothing matches, so taking the first row is fine, but a tenant
    // without any rent charge would yield "NULL" and make Date throw.
    t.LastCharged =
        Date(Rows("select max(IncomeDate) from Income where not Payment and Reference = 'Rent Due' and "
                  "TenantId = " +
                  f[0])[0]);
    // The date takes ten characters and the bar one, so the rent starts at position 11. The order
    // by date matters to the search for the rate in force below.
    for (const std::string& rate :
         Rows("select FromDate, Rent from RentRate where TenantId = " + f[0] + " order by FromDate"))
      t.Rates.emplace_back(Date(rate.substr(0, 10)), rate.substr(11));
    tenants.push_back(t);
  }
  // Guards against a sample that yields no tenants, in which case the loop below would check
  // nothing and still pass.
  ASSERT_EQ(tenants.size(), 3u);

  const int before = MaxIncomeId();
  Module->CalculateRents();

  // Today, 17 December, plus six days: the last date on which a charge may fall due.
  const TDateTime dueDate = EncodeDate(2026, 12, 23);
  int withShare = 0;
  for (const TTenant& t : tenants) {
    SCOPED_TRACE("tenant " + std::to_string(t.Id));
    // The series runs from the latest rate start not after the next due date; its first date
    // after the last charge is the first new one, unless the next due date still waits.
    TDateTime base = t.Next;
    std::string rent = t.Rent;
    // The rates are in date order, so the last one that matches wins. Without a match the series
    // keeps the tenant's own due date and current rent.
    for (const auto& [from, amount] : t.Rates)
      if (from <= t.Next) base = from, rent = amount;
    // Steps from the date before it, like the calculation under test, so clipped days carry over.
    // The period must not be 0, since the date would then stand still and the loops below would
    // not end.
    auto step = [&](TDateTime d) { return t.Period < 0 ? tvdata::IncMonth(d, -t.Period) : d + 7 * t.Period; };
    TDateTime date = base;
    while (date < t.Next || date <= t.LastCharged) date = step(date);
    Strings expected;
    // Ends at the due date or at 50 charges, whichever comes first, the same limit that a single
    // pass has.
    for (; date <= dueDate && expected.size() < 50; date = step(date))
      expected.push_back(DateText(date) + "|" + rent);
    EXPECT_EQ(expected.size(), 50u);
    EXPECT_EQ(Charges(t.Id, "Rent Due", before), expected);

    // The share per year: the property's area of its group's, times the group's expected expenses.
    const std::string property = std::to_string(t.Property);
    const int group = QueryInt("select coalesce(ProRataId, 0) from Property where PropertyId = " + property);
    const std::string g = std::to_string(group);
    const Strings proRata =
        Rows("select IncomeDate, AmountDue from Income where CategoryId = -1 and TenantId = " +
             std::to_string(t.Id) + " and IncomeId > " + std::to_string(before) + " order by IncomeDate");
    const Strings area = Rows("select Area from Property where PropertyId = " + property + " and Area > 0");
    // No share is due without a group, without an area above zero or when the group has no row of
    // its own; the pass must then have made no share at all for the tenant.
    if (group == 0 || area.empty() ||
        QueryInt("select count(*) from ProRataGroups where ProRataId = " + g) == 0) {
      EXPECT_THAT(proRata, testing::IsEmpty());
      continue;
    }
    // Deleted properties and those without an area do not count in the group's total, so the
    // others carry a larger part.
    const double total =
        std::stod(Rows("select sum(Area) from Property where not IsDeleted and Area > 0 and "
                       "PropertyId > 0 and ProRataId = " +
                       g)[0]);
    const double expenses =
        std::stod(Rows("select sum(Expected) from ProRataExpenses where ProRataId = " + g)[0]);
    const double yearly = std::stod(area[0]) / total * expenses;
    // Months are taken as twelfths of the year and weeks as 52nds, so a monthly tenant pays yearly
    // / 12 and a weekly one yearly / 52.
    const double perPeriod = yearly * (t.Period < 0 ? -t.Period / 12.0 : t.Period / 52.0);
    ++withShare;
    // The loop reads both lists by the same index, so a difference in length has to stop the test
    // here.
    ASSERT_EQ(proRata.size(), expected.size());
    // The first eleven characters are the date and its bar. They are kept from the rent charge, so
    // each share must fall on the same date as its rent, with the amount rounded to four decimals.
    for (size_t k = 0; k < expected.size(); ++k)
      EXPECT_EQ(proRata[k], expected[k].substr(0, 11) + MoneyText(std::llround(perPeriod * 10000)));
  }
  // Makes sure that the share branch was really taken, for exactly one of the sample tenants.
  EXPECT_EQ(withShare, 1);
  EXPECT_EQ(QueryInt("select count(*) from Income where Reference = 'Rent Due' and CategoryId <> 6"), 0);
}

}  // namespace
