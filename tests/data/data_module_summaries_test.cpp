// Summaries on the sample database: each rebuild compared with an SQL recomputation, the trace
// line, a failure halfway, the derived values, the calculated columns and the footer totals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "data/catalogue.h"
#include "data/services/summaries.h"
#include "data/trace_log.h"
#include "tests/data/data_module_fixture.h"
#include "tests/data/summary_recompute.h"
#include "tests/support/fault_files.h"
#include "tests/support/temp_dir.h"

namespace {

using tvtest::TSummaryRecompute;
using TRows = std::map<TSummaryRecompute::TKey, TSummaryRecompute::TSums>;

class SummariesTest : public tvtest::TDataModuleTest {
 protected:
  void SetUp() override {
    // The sample's ledger runs from 2011 to February 2015: the financial year from 1 July 2014
    // holds part of it.
    Clock.SetToday(2015, 1, 15);
    User.SetFinancialYear(tvds::EncodeDate(2014, 7, 1));
    MakeSampleDatabase();
    OpenModule();
  }

  TRows Expected() { return Recompute.Expected(YearStart); }
  TRows Stored() { return Recompute.Stored(); }
  static std::vector<std::string> Texts(const TRows& rows) { return TSummaryRecompute::Texts(rows); }

  void AddIncome(int tenant, int property, const char* due, const char* paid, const char* date) {
    Exec(std::string("insert into Income (IsDeleted, Payment, TenantId, PropertyId, AmountDue, AmountPaid, "
                     "IncomeDate, ForPeriod) values (false, false, ") +
         std::to_string(tenant) + ", " + std::to_string(property) + ", " + due + ", " + paid + ", '" + date +
         "', '" + date + "')");
  }

  const tvds::TDateTime YearStart = tvds::EncodeDate(2014, 7, 1);
  TSummaryRecompute Recompute{Dir.Path()};
};

TEST_F(SummariesTest, EachRebuildReplacesExactlyTheRowsOfItsParentsAndKinds) {
  // Tenant 5 lives in property 3, tenant 7 in property 1; tenant -3 is property 3's own income and
  // tenant -1 holds income without a tenant, kept under its property.
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    int Property, Tenant, Flags;
  } cases[] = {
      {"all four kinds", [] {}, -1, -1, 15},
      {"income of all, expenses stay",
       [&] {
         AddIncome(5, 3, "250", "null", "2014-09-01");
         Exec(
             "insert into Expense (Description, Payee, PropertyId, IsDeleted, ExpenseAmount, ExpenseDate) "
             "values ('x', 'y', 1, false, 40, "
             "'2014-08-01')");
       },
       -1, -1, 12},
      {"expenses of one property",
       [&] {
         for (const char* property : {"1", "3"})
           Exec(std::string("insert into Expense (Description, Payee, PropertyId, IsDeleted, ExpenseAmount, "
                            "ExpenseDate) values ('x', 'y', ") +
                property + ", false, 75.5, '2014-10-01')");
       },
       1, -2, 3},
      {"no kinds", [&] { AddIncome(6, 9, "80", "null", "2014-11-01"); }, -1, -1, 0},
      {"the property's own income", [&] { AddIncome(-3, 3, "100", "null", "2014-12-01"); }, 3, -3, 12},
      {"a tenant of the property keeps its own income", [&] { AddIncome(5, 3, "60", "20", "2014-12-05"); }, 3,
       5, 12},
      {"income without a tenant of property 1",
       [&] {
         AddIncome(-1, 1, "null", "33.3333", "2014-12-06");
         AddIncome(7, 1, "12", "null", "2014-12-07");
       },
       1, 7, 12},
      {"the financial year of all", [&] { AddIncome(7, 1, "5", "null", "2014-07-01"); }, -1, -1, 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRows before = Stored();
    c.Change();
    Module->UpdateSummaries(c.Property, c.Tenant, c.Flags);
    // The rows of the parents and kinds asked for equal the recomputation; every other row is as
    // it was.
    const int p = c.Property, t = c.Tenant;
    const auto asked = [&](const TSummaryRecompute::TKey& key) {
      const auto [parentType, parent, type] = key;
      if (!(c.Flags & (1 << type))) return false;
      if (parentType == 0) return p == -1 || parent == p;
      return t == -1 || parent == t || (p > 0 && parent == -p);
    };
    TRows wanted;
    for (const auto& [key, sums] : before)
      if (!asked(key)) wanted[key] = sums;
    for (const auto& [key, sums] : Expected())
      if (asked(key)) wanted[key] = sums;
    EXPECT_EQ(Texts(Stored()), Texts(wanted));
  }
  // Property 3 shows its own 100 with its tenants' income.
  const TRows rows = Stored();
  EXPECT_EQ(*rows.at({0, 3, 3}).Expected, *rows.at({1, 5, 3}).Expected + *rows.at({1, -3, 3}).Expected);
  // The statements were prepared once and run again with new values.
  EXPECT_EQ(Module->QueryByName("sqlDeleteSummaries").PrepareCount(), 1);
}

// What the catalogue's statements give for the income of property p and tenant t (neither -1), run
// as UpdateSummaries runs them for a post, each over every parent its text takes: in a transaction
// rolled back once the rows are read.
class PostedSummariesTest : public SummariesTest {
 protected:
  TRows CatalogueStatementRows(int p, int t) {
    std::vector<std::unique_ptr<dezivadb::TDEZIVAQuery>> statements;
    const auto run = [&](const std::string& name, int type, const std::string& part,
                         const std::vector<std::pair<std::string, tvds::TVariant>>& values) {
      std::string sql = tvdata::FindDataSetSpec(name)->Sql;
      for (const char* typo : {"0 /* overwriten in", "0 /* overwritten in"})
        if (const size_t at = sql.find(typo); at != std::string::npos)
          sql.replace(at, 1, std::to_string(type));
      if (const size_t at = sql.find("from Summary inner join Tenant"); at != std::string::npos)
        sql.replace(at, 30, "from Summary left outer join Tenant");
      if (!part.empty()) sql.insert(sql.rfind(" group by ParentId"), part);
      auto& query = *statements.emplace_back(std::make_unique<dezivadb::TDEZIVAQuery>());
      query.SetDatabaseName(Module->DbPrimary().DatabaseName());
      query.SetSQL(sql);
      for (const auto& [param, value] : values) query.ParamByName(param)->SetValue(value);
      query.ExecSQL();
    };
    const auto I = [](int value) { return tvds::TVariant(value); };
    const auto tenantIncome = [&](int type, int parent, tvds::TDateTime from) {
      run("sqlAddTenantIncome", type, "",
          {{"ParentId1", I(parent)}, {"ParentId2", I(parent)}, {"DateFrom", tvds::TVariant::FromDate(from)}});
    };
    Module->DbPrimary().StartTransaction();
    run("sqlDeleteSummaries", 0, "",
        {{"PropertyId1", I(p)},
         {"PropertyId2", I(p)},
         {"TenantId1", I(t)},
         {"TenantId2", I(t)},
         {"Type1", I(2)},
         {"Type2", I(3)},
         {"Type3", I(-2)},
         {"Type4", I(-2)}});
    for (const auto& [type, from] : {std::pair{3, tvds::TDateTime(0)}, std::pair{2, YearStart}}) {
      if (t != -2) tenantIncome(type, t, from);
      std::vector<int> own;
      if (p > 0) own.push_back(p);
      if (t < -1 && t != -p) own.push_back(-t);
      for (const int property : own) {
        if (property != 1 && !(t != -2 && -property == t)) tenantIncome(type, -property, from);
        run("sqlAddNonTenantIncome", type, " and PropertyId = :PropertyId",
            {{"ParentId1", I(-1)},
             {"ParentId2", I(-1)},
             {"DateFrom", tvds::TVariant::FromDate(from)},
             {"PropertyId", I(property)}});
      }
    }
    run("sqlAddPropertyIncome", 0, "",
        {{"Type1", I(2)}, {"Type2", I(3)}, {"PropertyId1", I(p)}, {"PropertyId2", I(p)}});
    const TRows rows = tvtest::TSummaryRecompute(Module->DbPrimary().DatabaseName()).Stored();
    Module->DbPrimary().Rollback();
    return rows;
  }
};

// A post rebuilds the rows of its tenant and its property. On a portfolio of several properties with
// income of their own (property 3's, as tenant -3) and income without a tenant, a tenant moved out,
// a deleted one, a tenant id held twice, part payments and deleted rows, every Summary row after
// each post is the one the catalogue's statements give from the same rows.
TEST_F(PostedSummariesTest, EveryRowAfterAPostIsTheOneTheCatalogueStatementsGive) {
  Exec("insert into Property (PropertyId, PropertyName, IsDeleted) values (20, 'Quay', false)");
  // Tenant 60 lives in 20, 61 moved out of it, 62 was deleted; a second row holds id 6 in 20.
  for (const char* row : {"60, 20, false, null", "61, 20, false, '2014-10-31'", "62, 20, true, '2014-08-31'",
                          "6, 20, false, null", "63, 9, false, null"})
    Exec(std::string(
             "insert into Tenant (TenantId, PropertyId, IsDeleted, MovedOut, TenantName, TenancyStart, "
             "CurrentRent, RentPeriod) values (") +
         row + ", 'T', '2014-01-01', 300, -1)");
  AddIncome(60, 20, "300", "null", "2014-08-01");
  AddIncome(61, 20, "300", "250.5", "2014-06-01");
  AddIncome(62, 20, "300", "null", "2014-07-15");
  AddIncome(-1, 20, "null", "7", "2014-09-02");  // income without a tenant, kept under 20
  AddIncome(63, 9, "410", "null", "2014-11-01");
  // A charge paid in part, and rows deleted again.
  Exec("update Income set PartialPayment = 100 where TenantId = 60");
  AddIncome(60, 20, "null", "100", "2014-08-03");
  Exec(
      "insert into PartialPayments (IncomeDueId, IncomePaidId, PartialPayment, IsDeleted) select "
      "min(IncomeId), max(IncomeId), 100, false from Income where TenantId = 60");
  AddIncome(60, 20, "999", "null", "2014-08-05");
  AddIncome(-1, 20, "null", "55", "2014-08-06");
  Exec("update Income set IsDeleted = true where AmountDue = 999 or AmountPaid = 55");
  Module->UpdateSummaries(-1, -1, 15);
  // Quay's row holds its live tenants (the one moved out too), the id held twice and its income
  // without a tenant, not the deleted tenant nor the deleted rows.
  const TRows rows = Stored();
  EXPECT_EQ(*rows.at({0, 20, 3}).Actual, 100 + 250.5 + *rows.at({1, 6, 3}).Actual + 7);
  EXPECT_EQ(*rows.at({0, 20, 3}).Expected, 300 + 300 + *rows.at({1, 6, 3}).Expected);

  struct TCase {
    int Tenant, Property;
    const char* Due;
    const char* Paid;
    const char* Date;
  } posts[] = {
      {60, 20, "null", "200", "2014-12-01"},   // a tenant of a property with income of its own
      {61, 20, "null", "49.5", "2014-12-02"},  // one moved out
      {62, 20, "null", "300", "2014-12-03"},   // a deleted one: out of its property's rows
      {6, 9, "null", "745", "2014-12-04"},     // an id held by tenants of two properties
      {-3, 3, "null", "3.21", "2014-12-05"},   // a property's own income
      {5, 3, "480", "null", "2014-06-30"},     // a charge before the financial year
      {7, 1, "null", "1300", "2014-12-06"},    // property 1, whose own income the post leaves
      {63, 9, "0.0001", "null", "2015-01-02"},
  };
  for (const TCase& post : posts) {
    SCOPED_TRACE(post.Tenant);
    AddIncome(post.Tenant, post.Property, post.Due, post.Paid, post.Date);
    const TRows expected = CatalogueStatementRows(post.Property, post.Tenant);
    Module->UpdateSummaries(post.Property, post.Tenant, 12);
    EXPECT_EQ(Texts(Stored()), Texts(expected));
  }
}

TEST_F(SummariesTest, TheTraceLineNamesTheKindsAndParents) {
  const struct {
    int Flags;
    const char* Text;
  } texts[] = {{0, ""}, {1, "EY "}, {3, "EY ET "}, {5, "EY IY "}, {12, "IY IT"}, {15, "EY ET IY IT"}};
  for (const auto& [flags, text] : texts) EXPECT_EQ(tvdata::TSummaryService::SummaryFlagText(flags), text);

  tvdata::SetLogging(true);
  Module->UpdateSummaries(-1, -1, 0);  // writes no line
  Module->UpdateSummaries(-1, -1, 15);
  Module->UpdateSummaries(4, -2, 3);
  tvdata::SetLogging(false);
  std::vector<std::string> lines;
  std::istringstream log(tvtest::ReadFileText(tvdata::TraceLog().Path()));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  EXPECT_THAT(lines,
              testing::ElementsAre(
                  testing::MatchesRegex("[-0-9]+ [:0-9]+: Action,UpdateSummaries EY ET IY IT T=-1,P=-1,"
                                        "[0-9]+\\.[0-9]{6}"),
                  testing::MatchesRegex(
                      "[-0-9]+ [:0-9]+: Action,UpdateSummaries EY ET  T=-2,P=4,[0-9]+\\.[0-9]{6}")));
}

TEST_F(SummariesTest, AFailureAtAnyWriteLeavesTheRowsOfBefore) {
  Module->UpdateSummaries(-1, -1, 15);
  // The writes of one rebuild, counted on a run that changes nothing.
  int64_t writes = 0;
  {
    tvtest::TFaultFiles counting;
    Module->UpdateSummaries(-1, -1, 15);
    writes = counting.Calls(tvtest::TFileCall::Write);
  }
  // The deletes and inserts of every summary kind reach the files (results of the statements may
  // stay in memory).
  ASSERT_GE(writes, 4);
  // Each write in turn fails (an income row added first, so that the rebuild has work): the rows
  // are those of before, or, where the engine got past the failure, the new ones.
  int64_t failures = 0;
  for (int64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    AddIncome(5, 3, "310", "null", "2014-12-01");
    const std::vector<std::string> before = Texts(Stored());
    bool failed = false;
    {
      tvtest::TFaultFiles faults;
      faults.FailCall(tvtest::TFileCall::Write, n);
      try {
        Module->UpdateSummaries(-1, -1, 15);
      } catch (const std::exception&) {
        failed = true;
      }
    }
    EXPECT_FALSE(Module->DbPrimary().InTransaction());
    failures += failed;
    EXPECT_EQ(Texts(Stored()), failed ? before : Texts(Expected()));
  }
  EXPECT_GT(failures, 0);
  Module->UpdateSummaries(-1, -1, 15);
  EXPECT_EQ(Texts(Stored()), Texts(Expected()));
}

TEST_F(SummariesTest, OutstandingAndLastPeriodComeFromTheTenantsIncomeTotal) {
  Module->UpdateSummaries(-1, -1, 15);
  AddIncome(8, 9, "1234.56789", "null", "2014-12-01");
  Exec(
      "insert into Tenant (TenantId, PropertyId, IsDeleted, TenantName, TenancyStart, CurrentRent, "
      "RentPeriod) values (41, 1, false, 'New', '2014-01-01', 100, -1)");
  Module->UpdateSummaries(-1, -1, 12);
  const TRows rows = Stored();
  struct TCase {
    int Tenant;
    double Outstanding;
    tvds::TDateTime Period;
  } cases[] = {
      {5, *rows.at({1, 5, 3}).Expected - *rows.at({1, 5, 3}).Actual, *rows.at({1, 5, 3}).Period},
      {-3, -1234, *rows.at({1, -3, 3}).Period},  // nothing due, 1234 paid
      {8, 1234.5679, tvds::EncodeDate(2014, 12, 1)},
      {41, 0, Clock.Today()},  // no income: no summary row
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tenant);
    EXPECT_DOUBLE_EQ(Module->Summaries().TenantOutstanding(c.Tenant), c.Outstanding);
    EXPECT_EQ(Module->Summaries().TenantLastPeriod(c.Tenant), c.Period);
  }
  EXPECT_EQ(Module->TenantCount(), QueryInt("select count(*) from Tenant where IsDeleted = false"));
}

TEST_F(SummariesTest, PropertyAndTenantListsShowTotalsAndRentSituation) {
  Module->UpdateSummaries(-1, -1, 15);
  dezivadb::TDEZIVATable& properties = Module->TableByName("tblProperty_");
  Module->QueryByName("sqlPropertyIncome_").Open();
  Module->QueryByName("sqlPropertyExpense_").Open();
  properties.Open();
  ASSERT_TRUE(properties.Locate("PropertyId", tvds::TVariant(3), 0));
  const TRows rows = Stored();
  const auto amount = [&](int type) {
    return rows.contains({0, 3, type}) ? *rows.at({0, 3, type}).Actual : 0;
  };
  EXPECT_DOUBLE_EQ(properties.FieldByName("TotalYear").AsFloat(), amount(2) - amount(0));
  EXPECT_EQ(properties.FieldByName("ParentId").AsInteger(), 3);

  // Three active tenants of property 1: one past its due date, one not yet due with a balance,
  // one not yet due and paid up.
  Exec("update Tenant set Active = false where PropertyId = 1");
  for (const char* row : {"50, '2015-01-10'", "51, '2015-02-01'", "52, '2015-02-01'"})
    Exec(std::string("insert into Tenant (TenantId, NextRentDue, PropertyId, IsDeleted, Active, TenantName, "
                     "TenancyStart, CurrentRent, RentPeriod) values (") +
         row + ", 1, false, true, 'T', '2014-01-01', 300, -1)");
  AddIncome(51, 1, "300", "null", "2015-01-01");
  AddIncome(52, 1, "300", "300", "2015-01-01");
  Module->UpdateSummaries(1, -1, 12);
  Module->QueryByName("sqlTenantIdIncomeSummary_").Close();
  dezivadb::TDEZIVAQuery& tenants = Module->QueryByName("sqlPropertyTenant_");
  tenants.ParamByName("PropertyId")->SetAsInteger(1);
  tenants.Open();
  std::map<int, std::pair<std::string, double>> situations;  // overdue -1 when null
  for (tenants.First(); !tenants.Eof(); tenants.Next()) {
    tvds::TField& overdue = tenants.FieldByName("RentOverdue");
    situations[tenants.FieldByName("TenantId").AsInteger()] = {
        tenants.FieldByName("RentSituation").AsString(), overdue.IsNull() ? -1 : overdue.AsFloat()};
  }
  EXPECT_EQ(situations, (std::map<int, std::pair<std::string, double>>{
                            {50, {"Rent Overdue", -1}}, {51, {"Rent Outstanding", 300}}, {52, {"", -1}}}));
}

TEST_F(SummariesTest, TheFooterTotalsOfTheIncomeScreen) {
  tvdata::CurrencySettings() = tvdata::TCurrencySettings{};  // "$", two decimals, "$1"
  const tvds::TDateTime from = tvds::EncodeDate(2014, 7, 1);
  const tvds::TDateTime until = tvds::EncodeDate(2015, 1, 1);
  // Sums by hand over the rows in and before the period, with allocations of part payments.
  const auto sum = [&](const std::string& sql) { return Module->QueryFloat(sql); };
  const std::string in =
      "IsDeleted = false and IncomeDate >= '2014-07-01' and IncomeDate < '2015-01-01' and "
      "TenantId in (select TenantId from Tenant)";
  const std::string before =
      "IsDeleted = false and IncomeDate < '2014-07-01' and TenantId in (select TenantId "
      "from Tenant where TenantId in (select TenantId from Income where " +
      in + "))";
  const double due = sum("select sum(AmountDue) from Income where " + in);
  const double paid = sum("select sum(AmountPaid) from Income where " + in);
  const double dueBefore = sum("select sum(AmountDue) from Income where " + before);
  const double paidBefore = sum("select sum(AmountPaid) from Income where " + before);
  const double partialBefore =
      sum("select sum(PartialPayment) from Income where Payment = false and " + before);
  const double partialIn = sum("select sum(PartialPayment) from Income where Payment = false and " + in);
  const std::string texts[] = {
      tvdata::TDataModuleData::MoneyText(due), tvdata::TDataModuleData::MoneyText(paid),
      tvdata::TDataModuleData::MoneyText(dueBefore - paidBefore + due - paid),
      tvdata::TDataModuleData::MoneyText(dueBefore - partialBefore + due - partialIn)};
  for (int kind = 0; kind < 5; ++kind) {
    SCOPED_TRACE(kind);
    std::string text;
    Module->IncomeSummaryText("", kind, text, until, from);
    EXPECT_EQ(text, kind < 4 ? texts[kind] : "-");
  }
  EXPECT_TRUE(Module->Summaries().IncomeTotalsCached());
  // A filter on the tenants' rows narrows the sums; one on recurring items shows "-" everywhere.
  std::string text;
  Module->IncomeSummaryText("TenantId = 999", 0, text, until, from);
  EXPECT_EQ(text, "$0.00");
  for (int kind = 0; kind < 4; ++kind) {
    Module->IncomeSummaryText("RecurId > 0", kind, text, until, from);
    EXPECT_EQ(text, "-");
  }
  EXPECT_FALSE(Module->Summaries().IncomeTotalsCached());
}

TEST(MoneyText, FollowsTheCurrencySettings) {
  const tvdata::TCurrencySettings saved = tvdata::CurrencySettings();
  struct TCase {
    tvdata::TCurrencySettings Currency;
    double Amount;
    const char* Text;
  } cases[] = {
      {{"$", 2, 0, ',', '.'}, 1234567.125, "$1,234,567.13"},
      {{"$", 2, 0, ',', '.'}, -5.5, "-$5.50"},
      {{"$", 2, 0, ',', '.'}, -0.001, "$0.00"},
      {{"kr", 2, 3, '.', ','}, 1234.5, "1.234,50 kr"},
      {{"EUR", 0, 2, ',', '.'}, 999.6, "EUR 1,000"},
      {{"Fr", 3, 1, '\'', '.'}, 0.05, "0.050Fr"},
  };
  for (const TCase& c : cases) {
    tvdata::CurrencySettings() = c.Currency;
    EXPECT_EQ(tvdata::TDataModuleData::MoneyText(c.Amount), c.Text);
  }
  tvdata::CurrencySettings() = saved;
}

}  // namespace
