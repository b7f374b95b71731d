// The rent pass over a portfolio of 200 tenants (rate changes, starts in the middle of a period,
// advance payments, pro-rata shares, tenants moved out, deleted or without a start, some already
// charged) gives the rows that the per-iteration statements it replaced give: the reference below
// is that pass as it was, statement for statement, run on a copy of the same database.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/clock.h"
#include "data/services/rent_calculator.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/formats.h"
#include "tests/data/data_module_fixture.h"

namespace {

using tvdata::TDataModuleData;
using tvds::TDateTime;
using Strings = std::vector<std::string>;

std::unique_ptr<dezivadb::TDEZIVAQuery> Statement(TDataModuleData& m, const std::string& sql) {
  auto query = std::make_unique<dezivadb::TDEZIVAQuery>();
  query->SetSessionName(m.DbPrimary().SessionName());
  query->SetDatabaseName(m.DbPrimary().DatabaseName());
  query->SetSQL(sql);
  return query;
}

// The due-date advance as every iteration ran it: the tenants whose next due date has been charged
// read from the whole of Income, and per tenant the rate queries and the due date's update.
int ReferenceAdvance(TDataModuleData& m) {
  m.ExecSql("update Tenant set NextRentDue = RentStartDate where NextRentDue is null  and not IsDeleted");
  auto needs = Statement(
      m,
      "select Tenant.TenantId, NextRentDue, Max(IncomeDate) as LastDue, TenancyEnd, Tenant.RentPeriod, "
      "Tenant.PropertyId from Tenant inner join Income on Income.TenantId = Tenant.TenantId where Payment = "
      "false and Tenant.IsDeleted = false and Income.IsDeleted = false and Reference = 'Rent Due' group by "
      "Tenant.TenantId, NextRentDue, TenancyEnd, Tenant.RentPeriod having (NextRentDue  is null or "
      "NextRentDue "
      "<= Max(IncomeDate))");
  struct TDue {
    int32_t TenantId, PropertyId, RentPeriod;
    bool HasNext;
    TDateTime Next, LastDue;
  };
  std::vector<TDue> due;
  needs->Open();
  for (needs->First(); !needs->Eof(); needs->Next()) {
    tvds::TField& next = needs->FieldByName("NextRentDue");
    due.push_back({needs->FieldByName("TenantId").AsInteger(), needs->FieldByName("PropertyId").AsInteger(),
                   needs->FieldByName("RentPeriod").AsInteger(), !next.IsNull(),
                   next.IsNull() ? 0 : next.AsDateTime(), needs->FieldByName("LastDue").AsDateTime()});
  }
  needs->Close();

  auto base =
      Statement(m, "select max(FromDate) from RentRate where (TenantId = :TenantId) and (FromDate <= :Date)");
  auto change = Statement(m,
                          "select min(FromDate) from RentRate where (TenantId = :TenantId) and (FromDate > "
                          ":Date) and (FromDate < "
                          ":Next)");
  auto mark = Statement(m, "update tenant set NextRentDue =  :DueDate where tenantId = :TenantId");
  const auto firstDate = [](dezivadb::TDEZIVAQuery& query, TDateTime otherwise) {
    query.Close();
    query.Open();
    const TDateTime value = query.Fields()[0]->IsNull() ? otherwise : query.Fields()[0]->AsDateTime();
    query.Close();
    return value;
  };
  for (const TDue& tenant : due) {
    const TDateTime charged = tenant.HasNext ? tenant.Next : tenant.LastDue;
    const double share = m.ProRataCharge(tenant.PropertyId, tenant.RentPeriod);
    if (share > 0)
      m.Rents().AddProRataCharge(tenant.TenantId, tenant.PropertyId, m.ProRataInvoiceText(tenant.PropertyId),
                                 share, charged);
    base->ParamByName("TenantId")->SetAsInteger(tenant.TenantId);
    base->ParamByName("Date")->SetAsDate(tvdata::DateOf(charged));
    TDateTime next =
        tvdata::TRentCalculator::AddRentPeriod(tenant.RentPeriod, tenant.LastDue, firstDate(*base, charged));
    change->ParamByName("TenantId")->SetAsInteger(tenant.TenantId);
    change->ParamByName("Date")->SetAsDate(tvdata::DateOf(charged));
    change->ParamByName("Next")->SetAsDate(tvdata::DateOf(next));
    const TDateTime start = firstDate(*change, 0);
    if (start != 0 && start > charged && start < next) next = start;
    mark->ParamByName("DueDate")->SetAsDate(tvdata::DateOf(next));
    mark->ParamByName("TenantId")->SetAsInteger(tenant.TenantId);
    mark->ExecSQL();
  }
  m.QueryByName("sqlUpdateRentRates").ExecSQL();
  return static_cast<int>(due.size());
}

bool ReferenceGenerateRentsDue(TDataModuleData& m, TDateTime dueDate) {
  const int32_t before = m.QueryInteger("select Max(IncomeId) from Income");
  m.ExecSql(
      "update tenant set NextRentDue = RentStartDate where (NextRentDue is null) or (NextRentDue < "
      "RentStartDate)");
  try {
    m.ExecSql(
        "insert into RentRate (TenantId, Rent, FromDate, RentPeriod) select TenantId, CurrentRent, "
        "NextRentDue, "
        "RentPeriod from Tenant left outer join RentRate on Tenant.TenantId = RentRate.Tenantid where "
        "(RentRate.Tenantid is null) and (Tenant.TenantId > 0)  and (RentStartDate is not null)");
  } catch (const std::exception&) {
  }
  m.Rents().UpdateRentEndDates();
  auto initial = Statement(
      m,
      "insert into income (IsDeleted, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, Payment, "
      "Reference, Category) select false, PropertyId, TenantId, if( AdvancePayments > 0, AdvancePayments, "
      "1) * CurrentRent, RentStartDate, RentStartDate, false, 'Rent Due', 'Rent' from tenant left outer "
      "join Income on Tenant.TenantId = Income.TenantId where Income.TenantId is null and RentStartDate <= "
      ":DueDate and Tenant.Active and not Tenant.IsDeleted");
  initial->ParamByName("DueDate")->SetAsDate(dueDate);
  initial->ExecSQL();
  ReferenceAdvance(m);
  auto newRents = Statement(
      m,
      "insert into income (IsDeleted, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, Payment, "
      "Reference, Category) select false, PropertyId, TenantId, CurrentRent, NextRentDue, NextRentDue, "
      "false, 'Rent Due', 'Rent' from tenant where (NextRentDue <= :DueDate) and (IsDeleted = false) and "
      "Tenant.Active");
  newRents->ParamByName("DueDate")->SetAsDate(dueDate);
  for (int i = 0, moved = 1; i < 50 && moved > 0; ++i) {
    newRents->ExecSQL();
    moved = ReferenceAdvance(m);
  }
  if (m.QueryInteger("select Max(IncomeId) from Income") == before) return false;
  m.ExecSql(
      "update Income set CategoryId = Code from Income, TypeCodeDescription where Type = 'CTGY2' and "
      "TypeCodeDescription.Description = Category and CategoryId is null; update Income set CategoryId = 0 "
      "where CategoryId is null; update RentRate set RentReview = FromDate + 366 where RentReview is null;");
  m.UpdateSummaries(-1, -1, 12);
  return true;
}

// A fixed sequence of numbers, so that the portfolio is the same in every run.
class TDraw {
 public:
  int Below(int n) {
    FState = FState * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((FState >> 33) % static_cast<uint64_t>(n));
  }

 private:
  uint64_t FState = 17;
};

std::string DateSql(TDateTime date) {
  return "'" + tvds::FormatDateTime("yyyy-mm-dd", date) + "'";
}

class DataModuleRentsPortfolioTest : public tvtest::TDataModuleTest {
 protected:
  void OpenOn(const std::string& folder) {
    Module = std::make_unique<TDataModuleData>(
        tvdata::TDataModuleServices{User, Clock, Timer, Shell, *dezivadb::DefaultSession()});
    Module->DbPrimary().SetDirectory(folder);
    Module->DbPrimary().Open();
  }

  void Exec(const std::string& sql) { Module->ExecSql(sql); }

  // tenants rows, their ids 1..tenants in another order; with a shared id, two rows hold id 7.
  void BuildPortfolio(int tenants, bool sharedId) {
    TDraw draw;
    // Properties 1-10 share group 2's expenses by area, 11-14 are in group 3 without expenses, 15 is a
    // deleted member of group 2; the others share nothing.
    for (int p = 1; p <= 30; ++p) {
      const std::string group = p <= 10 || p == 15 ? "2" : p <= 14 ? "3" : "NULL";
      const std::string area = p <= 15 ? std::to_string(20 + 9 * p) : "NULL";
      Exec("INSERT INTO Property (PropertyId, PropertyName, IsDeleted, Area, ProRataId) VALUES (" +
           std::to_string(p) + ", 'P" + std::to_string(p) + "', " + (p == 15 ? "TRUE" : "FALSE") + ", " +
           area + ", " + group + ")");
    }
    Exec("INSERT INTO ProRataGroups (ProRataId, Name, Invoice) VALUES (2, 'East', 'East block share')");
    Exec("INSERT INTO ProRataGroups (ProRataId, Name, Invoice) VALUES (3, 'West', 'West block share')");
    Exec("INSERT INTO ProRataExpenses (ProRataId, Name, Expected) VALUES (2, 'Cleaning', 1200)");
    Exec("INSERT INTO ProRataExpenses (ProRataId, Name, Expected) VALUES (2, 'Insurance', 317.5)");

    const int periods[] = {-1, -1, -1, -1, -1, 1, 2, 4, -3, -12, 0, -6};
    const TDateTime first = tvds::EncodeDate(2021, 1, 1);
    for (int k = 0; k < tenants + (sharedId ? 1 : 0); ++k) {
      // Rows in another order than their ids.
      const int id = k == tenants ? 7 : (k * 37) % tenants + 1;
      const int period = periods[draw.Below(12)];
      const TDateTime start = first + draw.Below(6 * 365 + 30);  // some start after the due date
      const bool noStart = draw.Below(40) == 0;
      const bool deleted = draw.Below(20) == 0;
      const int life = draw.Below(10);  // 0: moved out, 1: past its tenancy end but still active
      const std::string end = life <= 1 ? DateSql(start + 200 + draw.Below(400)) : "NULL";
      const std::string rent = std::to_string(300 + draw.Below(1200)) + "." + std::to_string(draw.Below(100));
      const int advance = draw.Below(8) == 0 ? 2 + draw.Below(2) : 1;
      const std::string next = draw.Below(6) == 0 ? DateSql(start + draw.Below(90)) : "NULL";
      Exec(
          "INSERT INTO Tenant (TenantId, PropertyId, IsDeleted, TenantName, TenancyStart, TenancyEnd, "
          "MovedOut, "
          "CurrentRent, RentPeriod, RentStartDate, NextRentDue, AdvancePayments, Active) VALUES (" +
          std::to_string(id) + ", " + std::to_string(1 + draw.Below(30)) + ", " +
          (deleted ? "TRUE" : "FALSE") + ", 'T" + std::to_string(id) + "', " + DateSql(start) + ", " + end +
          ", " + (life == 0 ? end : "NULL") + ", " + rent + ", " + std::to_string(period) + ", " +
          (noStart ? "NULL" : DateSql(start)) + ", " + next + ", " + std::to_string(advance) + ", " +
          (life == 0 ? "FALSE" : "TRUE") + ")");

      // Rates: none (the pass makes one from the terms), or the first with changes after it, some
      // between due dates, some of another period, some with an end.
      const int changes = draw.Below(4) == 0 ? 0 : draw.Below(4);
      if (changes > 0 || draw.Below(2) == 0)
        AddRate(id, start, rent, period, draw.Below(5) == 0 ? DateSql(start + 700) : "NULL");
      TDateTime from = start;
      for (int c = 0; c < changes; ++c) {
        from += 100 + draw.Below(500);
        AddRate(id, from, std::to_string(350 + draw.Below(1300)) + ".25",
                draw.Below(4) == 0 ? periods[draw.Below(12)] : period,
                draw.Below(4) == 0 ? DateSql(from + 365) : "NULL");
      }
      // Some are already charged a while, with a payment among the charges.
      if (draw.Below(5) == 0) {
        const int charged = 1 + draw.Below(12);
        for (int c = 0; c < charged; ++c) AddIncome(id, start + 30 * c, rent, "Rent Due", false);
        AddIncome(id, start + 3, rent, "Rent Due", true);
      }
    }
  }

  void AddRate(int tenantId, TDateTime from, const std::string& rent, int period, const std::string& until) {
    Exec("INSERT INTO RentRate (TenantId, FromDate, Rent, RentPeriod, UntilDate) VALUES (" +
         std::to_string(tenantId) + ", " + DateSql(from) + ", " + rent + ", " + std::to_string(period) +
         ", " + until + ")");
  }

  void AddIncome(int tenantId, TDateTime date, const std::string& amount, const std::string& reference,
                 bool payment) {
    Exec(std::string("INSERT INTO Income (IsDeleted, Payment, PropertyId, TenantId, ") +
         (payment ? "AmountPaid" : "AmountDue") +
         ", IncomeDate, ForPeriod, Reference, Category) VALUES (FALSE, " + (payment ? "TRUE" : "FALSE") +
         ", 1, " + std::to_string(tenantId) + ", " + amount + ", " + DateSql(date) + ", " + DateSql(date) +
         ", '" + reference + "', 'Rent')");
  }

  // Every row of the table in the order given, each field as text.
  Strings Rows(const std::string& table, const std::string& order) {
    auto query = Statement(*Module, "select * from " + table + " order by " + order);
    query->Open();
    Strings rows;
    for (query->First(); !query->Eof(); query->Next()) {
      std::string row;
      for (tvds::TField* field : query->Fields().List())
        row += (field->IsNull() ? "NULL" : field->AsString()) + "|";
      rows.push_back(row);
    }
    return rows;
  }

  std::map<std::string, Strings> Tables() {
    return {{"Income", Rows("Income", "IncomeId")},
            {"RentRate", Rows("RentRate", "RentRateId")},
            {"Tenant", Rows("Tenant", "TenantId")},
            {"Summary", Rows("Summary", "SummaryId")}};
  }
};

// The carried due dates, and with an id that two tenants share, the query the pass falls back to;
// the charges' category code from their insert with one "Rent" code, and from the update after the
// pass with two or none.
TEST_F(DataModuleRentsPortfolioTest, ThePassGivesTheRowsOfTheStatementsItReplaced) {
  const struct {
    const char* Name;
    int Tenants;
    bool SharedId;
    size_t Charges;
    const char* Codes;  // a change to the category codes, or none
  } cases[] = {
      {"200 tenants", 200, false, 5000, nullptr},
      {"40 tenants, one id twice", 40, true, 1000, nullptr},
      {"30 tenants, a second 'Rent' code", 30, false, 600,
       "INSERT INTO TypeCodeDescription (Type, Code, Description) VALUES ('CTGY2', 9, 'Rent')"},
      {"30 tenants, 'Rent' in capitals besides", 30, false, 600,
       "INSERT INTO TypeCodeDescription (Type, Code, Description) VALUES ('CTGY2', 9, 'RENT')"},
      {"30 tenants, no 'Rent' code", 30, false, 600,
       "DELETE FROM TypeCodeDescription WHERE Type = 'CTGY2' AND Code = 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(Dir.Path());
    MakeNewDatabase();
    OpenModule();
    BuildPortfolio(c.Tenants, c.SharedId);
    if (c.Codes) Exec(c.Codes);
    if (c.SharedId) {
      ASSERT_EQ(Module->QueryInteger("select count(*) from Tenant where TenantId = 7 and not IsDeleted"), 2);
    }
    Module.reset();
    tvtest::TTempDir reference;
    for (const auto& file : std::filesystem::directory_iterator(Dir.Path()))
      std::filesystem::copy_file(file.path(), reference.File(file.path().filename().string()));

    // Two passes each: the 50 charges of a pass leave many tenants behind for the second.
    const TDateTime dueDate = Clock.Today() + 6;
    OpenOn(reference.Path());
    for (int pass = 0; pass < 2; ++pass) EXPECT_TRUE(ReferenceGenerateRentsDue(*Module, dueDate));
    const std::map<std::string, Strings> expected = Tables();
    // The portfolio reaches the paths that matter: shares, rates starting between due dates.
    EXPECT_GT(Module->QueryInteger("select count(*) from Income where Category = 'Pro Rata'"), 10);
    EXPECT_GT(Module->QueryInteger("select count(*) from Income I inner join RentRate R on I.TenantId = "
                                   "R.TenantId and I.IncomeDate = R.FromDate where I.Reference = 'Rent Due'"),
              10);
    Module.reset();

    OpenModule();
    for (int pass = 0; pass < 2; ++pass) EXPECT_TRUE(Module->GenerateRentsDue(dueDate));
    const std::map<std::string, Strings> actual = Tables();
    Module.reset();
    ASSERT_GT(expected.at("Income").size(), c.Charges);
    for (const auto& [table, rows] : expected) {
      SCOPED_TRACE(table);
      ASSERT_EQ(actual.at(table).size(), rows.size());
      for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(actual.at(table)[i], rows[i]) << "row " << i;
    }
  }
}

}  // namespace
