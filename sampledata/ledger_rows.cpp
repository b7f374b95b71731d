// The ledger: expenses with four years of mortgage, the rent charges and payments, the pro-rata
// expenses, the recurring mortgage and the summaries that agree with them. The charge and mortgage
// series are generated; payments and summaries are literal.

#include <algorithm>
#include <stdexcept>

#include "platform/dataset/dates.h"
#include "sampledata/sample_rows.h"

namespace tvsample {

namespace {

using tvds::TVariant;

// Builds the expense, income, pro-rata, recurring and summary tables as in-memory rows. Repeating
// charges come from a date series paired by position with a list of ids; payments are expanded
// from grouped literals and joined with the charges in one income table sorted by id. The summary
// figures are literals that agree with the generated rows, so changing an amount, a date range or
// a deleted flag means working the totals out again. The recurring mortgage ties to its expense
// rows through RecurID 5.
constexpr const char* Bank = "Harbour Savings Bank";

// "x to y by n" of the charge id lists.
struct TIdRange {
  // Both ends are included, and By must be positive or the expansion in Ids would not end.
  int From, To, By = 1;
};
// Keeps the ranges in the order given, without sorting or removing duplicates, because each id is
// later paired with the date at the same position. {1, 13, 3} and {23, 23} give 1, 4, 7, 10, 13,
// 23.
std::vector<int> Ids(const std::vector<TIdRange>& ranges) {
  std::vector<int> ids;
  for (const TIdRange& r : ranges)
    for (int id = r.From; id <= r.To; id += r.By) ids.push_back(id);
  return ids;
}

// Due dates from first to last: every stepDays days, or monthly on the first date's day.
std::vector<tvds::TDateTime> DueDates(tvds::TDateTime first, tvds::TDateTime last, int stepDays) {
  std::vector<tvds::TDateTime> dates;
  int year, month, day;
  tvds::DecodeDate(first, year, month, day);
  for (tvds::TDateTime date = first; date <= last;) {
    dates.push_back(date);
    if (stepDays > 0) {
      date += stepDays;
    } else {
      // Each month is encoded again from the original day, so the day does not drift. That day
      // should exist in every month of the series; the callers here use 25 and 14.
      if (++month > 12) month = 1, ++year;
      date = tvds::EncodeDate(year, month, day);
    }
  }
  return dates;
}

tvds::TDateTime D(int year, int month, int day) {
  return tvds::EncodeDate(year, month, day);
}

TSampleTable Expense() {
  TSampleTable t{.Name = "expense",
                 .LastAutoIncValue = 126,
                 .Columns = {"ExpenseId", "PropertyId", "Category", "CategoryId", "Description", "Payee",
                             "ExpenseAmount", "ExpenseDate", "Reference", "Notes", "TempSort",
                             "CustomString1", "CustomString2", "CustomString3", "CustomNumber1",
                             "CustomNumber2", "CustomNumber3", "CustomDate1", "RecurID"}};
  t.Rows = {
      {1, 1, "Maintenance", 27, "Painting", "Brightcoat Painters", 1250, "1/10/2008", "15745", Null, Null,
       Null, Null, Null, Null, Null, Null, Null, Null},
      {2, 1, "Maintenance", 27, "Wallpapering", "Bright Coat Painters Ltd", 890, "17/11/2008", "15746-1",
       Null, Null, Null, Null, Null, Null, Null, Null, Null, Null},
      {3, 3, "Other (Non deductible)", 18, "Lawns", "Greenacre Gardens", 20, "1/11/2008", "15747", "Nice job",
       Null, "e1", "e2", "e3", 4, 5, 6, "7/10/2011", Null},
      {10, 3, "Utilities", 24, "water rates", "Water Co", 123, "1/01/2012", Null, Null, "True", Null, Null,
       Null, Null, Null, Null, Null, Null},
  };
  // Ids run on from 78 through 49 monthly dates, ending at 126, the LastAutoIncValue. The 49
  // amounts of 1257.25 add up to 61605.25, the figure for property 9 in summary row 538.
  int id = 78;
  for (tvds::TDateTime date : DueDates(D(2011, 1, 25), D(2015, 1, 25), 0))
    t.Rows.push_back({id++, 9, "Mortgage interests", 15, "Mortgage 1", Bank, 1257.25,
                      TVariant::FromDate(date), Null, Null, Null, Null, Null, Null, Null, Null, Null, Null,
                      5});
  t.AddConstant("IsDeleted", false);
  return t;
}

// Charge, the payment rows and the numbered overrides in Income all rely on this column order, so
// moving a column means changing each of them.
const std::vector<std::string> IncomeColumns = {
    "IncomeId",   "IsDeleted", "Payment",         "PropertyId", "TenantId", "AmountDue", "AmountPaid",
    "IncomeDate", "ForPeriod", "RelatedIncomeId", "Reference",  "Notes",    "Category",  "CategoryId"};

// Lets rows name just the tenant while the property follows from it. Tenants 5 and -3 share
// property 3. An unknown tenant throws, so a mistyped number cannot yield a row with a wrong
// property.
int PropertyOfTenant(int tenant) {
  switch (tenant) {
    case 5:
    case -3:
      return 3;
    case 6:
      return 9;
    case 7:
      return 1;
  }
  throw std::logic_error("No sample tenant " + std::to_string(tenant));
}

// Makes a row with Payment false, an AmountDue and a null AmountPaid. The due date fills both
// IncomeDate and ForPeriod, and a charge names no related income.
std::vector<TVariant> Charge(int id, int tenant, int amount, const TVariant& due,
                             const char* reference = "Rent Due", const char* category = "Rent",
                             int categoryId = 6) {
  return {
      id,   false,    false,     PropertyOfTenant(tenant), tenant, amount, Null, due, due, Null, reference,
      Null, category, categoryId};
}

struct TChargeSeries {
  int Tenant, Amount;
  tvds::TDateTime First, Last;
  int StepDays;  // 0: monthly
  // Must expand to exactly as many ids as there are due dates; Income checks this.
  std::vector<TIdRange> Ids;
};

struct TPayment {
  std::vector<int> Ids;      // payments of the same values but their ids
  // When this or ForPeriods holds more than one value, it is read with the index of the id, so it
  // needs at least as many values as Ids. No check enforces that.
  std::vector<int> Tenants;  // one per id, or one for all
  TVariant Paid;
  const char* Date;
  std::vector<const char*> ForPeriods;  // one per id, or one for all
  bool Deleted = false;
};

TSampleTable Income() {
  TSampleTable t{.Name = "income", .LastAutoIncValue = 461, .Columns = IncomeColumns};
  // The id steps interleave the tenants: from 296 on, tenants 5, 6 and 7 take 296, 297, 298, then
  // 299, 300, 301, and later tenants 5 and 6 alternate in steps of 2. Shifting one range can
  // therefore collide with another tenant's ids.
  const TChargeSeries series[] = {
      {5, 400, D(2011, 10, 1), D(2011, 12, 10), 14, {{1, 13, 3}, {23, 23}}},
      {5,
       480,
       D(2011, 12, 24),
       D(2015, 2, 14),
       14,
       {{255, 269}, {296, 353, 3}, {356, 404, 2}, {405, 435, 3}, {437, 457, 2}, {460, 460}}},
      {6, 0, D(2011, 8, 1), D(2011, 8, 1), 14, {{117, 117}}},
      {6,
       745,
       D(2011, 8, 2),
       D(2015, 2, 10),
       14,
       {{270, 295}, {297, 354, 3}, {357, 403, 2}, {406, 436, 3}, {438, 458, 2}, {459, 459}}},
      {7, 1300, D(2011, 3, 14), D(2015, 2, 14), 0, {{212, 228}, {298, 355, 3}, {407, 434, 3}, {461, 461}}},
  };
  for (const TChargeSeries& s : series) {
    const std::vector<int> ids = Ids(s.Ids);
    const std::vector<tvds::TDateTime> dates = DueDates(s.First, s.Last, s.StepDays);
    // Catches a range or date edited without its counterpart before dates[k] could read past the
    // end. The first series passes with 6 ids and 6 dates, from 1 October to 10 December 2011
    // every 14 days.
    if (ids.size() != dates.size())
      throw std::logic_error("A charge series has ids for another count of dates");
    for (size_t k = 0; k < ids.size(); ++k)
      t.Rows.push_back(Charge(ids[k], s.Tenant, s.Amount, TVariant::FromDate(dates[k])));
  }
  // A single charge outside the series, which payment 97 names as its related income. It also
  // counts towards tenant 5's expected total: 6 x 400 + 83 x 480 + 123 = 42363.
  t.Rows.push_back(Charge(96, 5, 123, "1/01/2012", "water rates", "Utilities", 0));

  const char* const Jan1 = "1/01/2012";
  const char* const Mar3 = "3/03/2012";
  // Each entry becomes one row per id. Entries ending in true are marked deleted, and their
  // amounts are left out of the summary totals, as with 745 for id 162. In the group from 164 to
  // 173, tenants and periods are listed per id, so 169 belongs to tenant 5 with period 3/03/2012.
  const TPayment payments[] = {
      {{24}, {5}, 2400, "11/12/2011", {"10/12/2011"}},
      {{25, 26, 27}, {7}, 1300, "11/12/2011", {"10/12/2011"}},
      {{28, 29, 30, 31}, {6}, 745, "11/12/2011", {"10/12/2011"}},
      {{32}, {7}, 5200, "11/12/2011", {"10/12/2011"}},
      {{35}, {7}, -200, "23/12/2011", {"24/12/2011"}},
      {{36}, {7}, 200, "23/12/2011", {"24/12/2011"}},
      {{37}, {6}, 5215, "23/12/2011", {"24/12/2011"}},
      {{94}, {5}, 900, "1/01/2012", {"7/01/2012"}},
      {{97}, {5}, 123, "2/01/2012", {"7/01/2012"}},
      {{100}, {5}, 450, "15/01/2012", {"15/10/2011"}},
      {{103}, {-3}, 1234, "16/01/2012", {Jan1}},
      {{113}, {5}, 75, "26/01/2012", {"1/02/2012"}},
      {{155}, {6}, 2235, "6/02/2012", {Jan1}},
      {{158}, {6}, 745, "15/02/2012", {Jan1}},
      {{159}, {5}, 975, "15/02/2012", {"14/02/2012"}},
      {{162}, {6}, 745, "5/03/2012", {Jan1}, true},
      {{163}, {5}, 480, "5/03/2012", {"28/02/2012"}, true},
      {{164, 165, 166, 167, 168, 169, 170, 171, 172, 173},
       {6, 6, 6, 6, 6, 5, 6, 6, 5, 6},
       0,
       "5/03/2012",
       {Mar3, Jan1, Mar3, Jan1, Mar3, Mar3, Jan1, Jan1, Mar3, Mar3},
       true},
      {{174}, {7}, 0, "5/03/2012", {Mar3}, true},
      {{175}, {6}, 745, "5/03/2012", {Jan1}},
      {{176}, {5}, 480, "5/03/2012", {"28/02/2012"}},
      {{177, 178}, {6}, 0, "5/03/2012", {Jan1}},
      {{194}, {5}, 1920, "21/04/2012", {Jan1}},
      {{198}, {7}, 10400, "29/05/2012", {Jan1}},
      {{199}, {5}, 480, "29/05/2012", {"14/05/2012"}},
      {{200}, {6}, 3725, "29/05/2012", {Jan1}},
      {{210}, {6}, 2980, "30/06/2012", {Jan1}},
  };
  // The charge each payment names; most of them are not in the sample.
  auto relatedOf = [](int id, int tenant) -> TVariant {
    switch (id) {
      case 24:
        return 23;
      case 25:
      case 26:
      case 27:
      case 32:
      case 35:
      case 36:
        return 19;
      case 28:
      case 29:
      case 30:
      case 31:
        return 22;
      case 37:
        return 33;
      case 94:
        return 88;
      case 97:
        return 96;
      case 100:
        return 4;
      case 103:
        return Null;
      case 113:
        return 108;
      case 155:
        return 131;
      case 158:
        return 156;
      case 159:
        return 157;
      case 174:
        return 19;
      case 194:
        return 193;
      case 198:
        return 197;
      case 199:
        return 196;
      case 200:
        return 195;
      case 210:
        return 209;
    }
    // Any id without a case above lands here, so a new payment would silently get 160 or 161
    // unless it is given its own case.
    return tenant == 5 ? 160 : 161;  // 162 to 178
  };
  for (const TPayment& p : payments)
    for (size_t k = 0; k < p.Ids.size(); ++k) {
      const int id = p.Ids[k];
      const int tenant = p.Tenants.size() > 1 ? p.Tenants[k] : p.Tenants[0];
      const char* forPeriod = p.ForPeriods.size() > 1 ? p.ForPeriods[k] : p.ForPeriods[0];
      std::vector<TVariant> row = {id,     p.Deleted, true,      PropertyOfTenant(tenant), tenant, Null,
                                   p.Paid, p.Date,    forPeriod, relatedOf(id, tenant),    Null,   Null,
                                   "Rent", 6};
      // The indexes are positions in IncomeColumns: 10 is Reference, 11 Notes, 12 Category and 13
      // CategoryId. These rows differ from the common "Rent" values set just above.
      if (id == 36) row[10] = "aaaaa", row[11] = Lines({"Notes her3e", "and her\\", "etc"});
      if (id == 97) row[12] = "Utilities", row[13] = 0;
      if (id == 103) row[10] = "Millbrook Market", row[12] = "Other", row[13] = 0;
      t.Rows.push_back(std::move(row));
    }
  // Charges were added series by series and payments after them, so the rows are put in id order
  // here. Ids must be unique, since std::sort does not keep the order of equal ones.
  std::sort(t.Rows.begin(), t.Rows.end(), [](const std::vector<TVariant>& a, const std::vector<TVariant>& b) {
    return a[0].AsInteger() < b[0].AsInteger();
  });
  return t;
}

TSampleTable ProRataExpenses() {
  TSampleTable t{.Name = "prorataexpenses",
                 .LastAutoIncValue = 5,
                 .Columns = {"PrExpenseId", "ProRataId", "Name", "Expected", "Actual"}};
  t.Rows = {{1, 2, "Insurance", 1500, 0},
            {2, 2, "Rates", 2000, 0},
            {3, 1, "Insureance", 2500.5, 0},
            {4, 1, "Rates", 3200, 0},
            {5, 2, "Dunno", 0, 0}};
  return t;
}

// The row's id 5 is the RecurID on the generated mortgage expenses, and the start date and amount
// match them. NextDue is 25/02/2015, one month after the last generated expense, so extending that
// series means moving this date too.
TSampleTable Recurring() {
  TSampleTable t{
      .Name = "recurring",
      .LastAutoIncValue = 5,
      .Columns = {"RecurID", "PropertyId", "TenantId", "ParentType", "CategoryId", "Active", "StartTime",
                  "Recurrency", "Amount", "MinTime", "MaxTime", "NextDue", "Description", "Payee"}};
  t.Rows = {{5, 9, 0, 3, 15, true, "25/01/2011", "RRULE:FREQ=MONTHLY", 1257.25, "25/02/2015", "25/01/2107",
             "25/02/2015", "Mortgage 1", Bank}};
  return t;
}

// Expected and actual amounts must match the rows built above. Row 541 expects 42363 from tenant
// 5, and its 7803 is the sum of that tenant's payments not marked deleted. Row 550 adds the 1234
// paid by tenant -3, giving 9037 for property 3.
TSampleTable Summary() {
  TSampleTable t{.Name = "summary",
                 .LastAutoIncValue = 552,
                 .Columns = {"SummaryId", "ParentId", "ParentType", "SummaryType", "AmountExpected",
                             "AmountActual", "PeriodFor"}};
  t.Rows = {
      {536, 1, 0, 1, 2140, 2140, Null},           {537, 3, 0, 1, 143, 143, Null},
      {538, 9, 0, 1, 61605.25, 61605.25, Null},   {539, 9, 0, 0, 1257.25, 1257.25, Null},
      {540, -3, 1, 3, Null, 1234, "1/01/2012"},   {541, 5, 1, 3, 42363, 7803, "14/02/2015"},
      {542, 6, 1, 3, 69285, 18625, "10/02/2015"}, {543, 7, 1, 3, 62400, 19500, "14/02/2015"},
      {544, 5, 1, 2, 1920, Null, "14/02/2015"},   {545, 6, 1, 2, 2235, Null, "10/02/2015"},
      {546, 7, 1, 2, 2600, Null, "14/02/2015"},   {547, 1, 0, 2, 2600, Null, "14/02/2015"},
      {548, 1, 0, 3, 62400, 19500, "14/02/2015"}, {549, 3, 0, 2, 1920, Null, "14/02/2015"},
      {550, 3, 0, 3, 42363, 9037, "14/02/2015"},  {551, 9, 0, 2, 2235, Null, "10/02/2015"},
      {552, 9, 0, 3, 69285, 18625, "10/02/2015"},
  };
  return t;
}

}  // namespace

// Builds every table anew on each call, and lets the std::logic_error of a mismatched series or
// unknown tenant reach the caller.
std::vector<TSampleTable> LedgerTables() {
  return {Expense(), Income(), ProRataExpenses(), Recurring(), Summary()};
}

}  // namespace tvsample
