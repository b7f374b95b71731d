/*
 * Builds one synthetic rental portfolio in memory, loads it into the engine and into SQLite, runs
 * the same statements on both and prints a table of times, row counts and peak memory.
 * RunPortfolio makes the data once, then hands it to RunSide, which forks a child per side and
 * run. The child fills a TSideResult through Measure and sends it back over a pipe as raw bytes.
 * Each row read is reduced to a hash, and the hashes are summed, so the parent can compare the two
 * sides' answers without seeing the rows. The load has to come first, as the queries need its
 * rows, and the UPDATE and DELETE last, as they change them.
 */
#include "bench/portfolio_workload.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "data/schema/schema.h"
#include "data/schema/schema_sql.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/query_statement.h"

namespace tvbench {

namespace {

using namespace deziva;

// "fixed join" is the join with NOJOINOPTIMIZE: its tables in the order written.
enum TQuery {
  // The values index QueryNames, Statements and the arrays of TSideResult, so a new query needs an
  // entry at the same position in both tables and a place in the run of each side. QueryCount
  // stays last, since it sizes the arrays.
  qLoad,
  qBalance,
  qJoin,
  qJoinNoOptimize,
  qPoint,
  qInSubSelect,
  qLike,
  qOuterJoinViewsOpen,
  qUpdate,
  qDelete,
  QueryCount
};
// In the order of TQuery. The first word of a name is also the word that selects the query in
// Wanted, so first words must differ: "join" and "fixed" tell the two joins apart.
constexpr const char* QueryNames[] = {
    "load",          "balance per tenant", "join 3 grouped",    "fixed join 3 order", "point x1000",
    "in sub-select", "like %son%",         "outer join, views", "update 1%",          "delete 1%"};

// The statements, the same text on both sides (NOJOINOPTIMIZE is the engine's own clause; SQLite
// runs the join as it is). Checked: the columns that go into the checksum (dates are left out, as
// the two engines return them in different forms).
struct TStatement {
  // Parameters are positional (?), bound by each side in its own way.
  const char* Sql;
  // Bit c stands for column c, counted from 0 at the lowest bit: 0b1101 takes columns 0, 2 and 3
  // and leaves out column 1, the IncomeDate of the point query.
  uint32_t Checked;
};
// In the order of TQuery. The first entry keeps the place of qLoad, which is measured through the
// insert statements and reads neither field.
const TStatement Statements[] = {
    {"", 0},
    {"SELECT TenantId, SUM(AmountDue), SUM(AmountPaid) FROM Income GROUP BY TenantId", 0b111},
    {"SELECT p.PropertyName, SUM(i.AmountPaid) AS Received FROM Income i "
     "JOIN Tenant t ON i.TenantId = t.TenantId JOIN Property p ON t.PropertyId = p.PropertyId "
     "WHERE i.IncomeDate >= '2024-01-01' AND i.IncomeDate <= '2024-12-31' "
     "GROUP BY p.PropertyName ORDER BY Received DESC",
     0b11},
    {"SELECT p.PropertyName, SUM(i.AmountPaid) AS Received FROM Income i "
     "JOIN Tenant t ON i.TenantId = t.TenantId JOIN Property p ON t.PropertyId = p.PropertyId "
     "WHERE i.IncomeDate >= '2024-01-01' AND i.IncomeDate <= '2024-12-31' "
     "GROUP BY p.PropertyName ORDER BY Received DESC NOJOINOPTIMIZE",
     0b11},
    {"SELECT IncomeId, IncomeDate, AmountDue, AmountPaid FROM Income "
     "WHERE TenantId = ? AND Payment = FALSE AND AmountPaid < AmountDue ORDER BY IncomeDate",
     0b1101},
    {"SELECT TenantId, TenantName FROM Tenant WHERE TenantId IN "
     "(SELECT TenantId FROM Income WHERE AmountDue > 900)",
     0b11},
    {"SELECT TenantId, TenantName FROM Tenant WHERE TenantName LIKE '%son%'", 0b11},
    {"SELECT i.IncomeId, t.TenantName FROM Income i LEFT OUTER JOIN Tenant t ON i.TenantId = t.TenantId "
     "WHERE i.IncomeDate >= '2025-12-01' NOJOINOPTIMIZE",
     0b11},
    {"UPDATE Income SET AmountPaid = AmountDue WHERE TenantId <= ?", 0},
    {"DELETE FROM Income WHERE TenantId > ? AND TenantId <= ?", 0},
};
// Held open by other statements while the outer join runs on the engine's side, as a program's
// open screens hold their results: slices of Income of ViewRows rows each, as many as the
// result-memory budget keeps in memory (a result that does not fit moves to disk and gives its
// memory back), so that less than one slice of the budget is left.
constexpr const char* OpenViewSql =
    "SELECT i.*, i.AmountDue - i.AmountPaid AS Owing FROM Income i WHERE i.IncomeId > ? AND i.IncomeId <= ?";
// With 60 views of 2000 rows the slices cover IncomeId 1 to 120000; on a smaller portfolio the
// later slices are simply empty.
constexpr int32_t ViewRows = 2000;
constexpr int32_t MostViews = 60;
// Read after the UPDATE and after the DELETE (untimed): both sides must hold the same rows.
constexpr const char* ControlSql = "SELECT COUNT(*), SUM(AmountDue), SUM(AmountPaid) FROM Income";

// ---- the portfolio

constexpr int32_t Months = 120;  // 2016-01 .. 2025-12
// Alison puts "son" into a first name, so the LIKE query can match on either part of TenantName.
constexpr const char* FirstNames[] = {"James", "Mary",  "John", "Linda", "Robert", "Susan", "David",
                                      "Karen", "Paul",  "Emma", "Mark",  "Lucy",   "Peter", "Anna",
                                      "Chris", "Helen", "Tom",  "Grace", "Alison", "Ruth",  "Omar"};
// Some surnames contain "son" (Johnson, Nelson) and others do not (Smith, Hall), which gives the
// LIKE query both hits and misses.
constexpr const char* LastNames[] = {
    "Johnson", "Smith", "Anderson", "Brown", "Wilson", "Taylor", "Thompson", "Lee",   "Jackson", "Martin",
    "Robson",  "Clark", "Harrison", "Lewis", "Walker", "Nelson", "Hall",     "Young", "King",    "Peterson",
    "Wright",  "Green", "Baker",    "Adams", "Hill",   "Moore",  "Scott",    "Evans"};
constexpr const char* Streets[] = {"Elm",   "Oak",      "Station", "Church", "Mill",   "Park",
                                   "Queen", "Victoria", "Harbour", "Market", "Bridge", "Chapel"};

struct TPropertyRow {
  std::string Name;
  int32_t Units;
  double Value;
};
// The row's position gives its key: the tenant at index t of the vector gets TenantId t + 1, and
// PropertyId counts from 1 in the same way.
struct TTenantRow {
  int32_t PropertyId;
  std::string Unit, First, Last, Start;
  double Rent;
};
// A charge has Payment false, with the rent in Due and what was settled of it in Paid; a payment
// has Payment true, Due 0 and the amount in Paid.
struct TIncomeRow {
  bool Payment;
  int32_t PropertyId, TenantId;
  double Due, Paid;
  std::string Date, Category;
};

// month counts from 0 at January 2016: month 14 and day 3 give 2016 + 1 and 1 + 2, so
// "2016-03-03". With four-digit years and padded months and days, comparing the texts compares the
// dates.
std::string MonthDate(int32_t month, int32_t day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", 2016 + month / 12, 1 + month % 12, day);
  return text;
}

// Only read once it is built; both sides and each run work from the same object, so differing
// results cannot come from differing input.
struct TPortfolio {
  std::vector<TPropertyRow> Properties;
  std::vector<TTenantRow> Tenants;
  std::vector<TIncomeRow> Income;
  std::vector<int32_t> PointTenants;

  // tenants must be at least 1 when there are point queries, because their ids are drawn modulo
  // tenants.
  TPortfolio(int32_t tenants, int32_t pointQueries) {
    // The fixed seed repeats the same portfolio in each process. The C++ standard fixes the
    // sequence of mt19937, and the draws are reduced with % instead of a library distribution,
    // whose results may differ between libraries. Adding, removing or reordering a draw changes
    // all the data after it.
    std::mt19937 random(20261217);
    const auto pick = [&](auto& list) { return list[random() % std::size(list)]; };
    // One property for every 20 tenants: 1000 tenants give 50, and fewer than 20 still give one,
    // so the modulo below has a divisor.
    const int32_t properties = std::max(1, tenants / 20);
    for (int32_t p = 1; p <= properties; ++p)
      Properties.push_back({std::to_string(p) + " " + pick(Streets) + " Street", int32_t(1 + random() % 40),
                            double(150000 + 5000 * (random() % 100))});
    // Months from Start up to but not including End: {3, 15} is charged in months 3 to 14, twelve
    // in all.
    struct TTenancy {
      int32_t Start, End;
    };
    std::vector<TTenancy> tenancies;
    for (int32_t t = 1; t <= tenants; ++t) {
      // Most tenancies run the whole ten years, some start later or end early.
      const int32_t start = random() % 10 == 0 ? int32_t(random() % 60) : int32_t(random() % 6);
      // A shortened tenancy lasts 12 to 59 months. This draw follows the one for start, and both
      // come before the tenant's other values.
      const int32_t end = random() % 10 == 0 ? start + 12 + int32_t(random() % 48) : Months;
      tenancies.push_back({start, std::min(end, Months)});
      Tenants.push_back({int32_t(1 + random() % properties), "Unit " + std::to_string(1 + random() % 30),
                         pick(FirstNames), pick(LastNames), MonthDate(start, 1),
                         double(450 + 25 * (random() % 50))});
    }
    // Chronological, as the rows accrue: one tenant's rows lie spread over the table.
    for (int32_t month = 0; month < Months; ++month) {
      // Tenants run inside months, so rows are added month by month; the position in Income plus 1
      // becomes the IncomeId on both sides.
      for (int32_t t = 0; t < tenants; ++t) {
        if (month < tenancies[t].Start || month >= tenancies[t].End) continue;
        // The tenant's property is copied into each income row, so the rows agree with the tenant
        // they belong to.
        const TTenantRow& tenant = Tenants[t];
        // The rent rises by 2% a year of the tenancy, to whole units.
        const double rent = std::round(tenant.Rent * std::pow(1.02, (month - tenancies[t].Start) / 12));
        // Of 100 values, 0 to 3 leave the rent unpaid, 4 to 11 pay half of it and the rest pay it
        // in full. A rent of 475 in the third year is 475 * 1.0404, rounded to 494, and its half
        // is 247. Whole amounts add up exactly in a double at these sizes, so the sums do not
        // depend on the order in which an engine adds them.
        const uint32_t chance = random() % 100;
        const double paid = chance < 4 ? 0 : chance < 12 ? std::round(rent / 2) : rent;
        Income.push_back({false, tenant.PropertyId, t + 1, rent, paid, MonthDate(month, 1), "Rent"});
        // A part or full payment gets a row of its own, dated on day 1 to 10 of the same month; an
        // unpaid charge has none.
        if (paid > 0)
          Income.push_back({true, tenant.PropertyId, t + 1, 0, paid,
                            MonthDate(month, 1 + int32_t(random() % 10)), "Rent"});
      }
    }
    // Ids may repeat, and a drawn tenant may have no open charges, in which case the query returns
    // no rows.
    for (int32_t i = 0; i < pointQueries; ++i) PointTenants.push_back(int32_t(1 + random() % tenants));
  }
};

// The load is run whatever the filter says, since the other queries need its rows. An empty filter
// selects them all.
bool Wanted(const TPortfolioOptions& options, TQuery query) {
  if (options.Queries.empty() || query == qLoad) return true;
  const std::string name = QueryNames[query];
  // The commas on both sides make the match a whole word: "balance per tenant" becomes
  // ",balance,", found in ",balance,like,". The list therefore takes no spaces around its commas.
  const std::string word = "," + name.substr(0, name.find(' ')) + ",";
  return ("," + options.Queries + ",").find(word) != std::string::npos;
}

// ---- one side's figures, sent from its child process

struct TSideResult {
  // The arrays are indexed by TQuery, and a query that was not run keeps its zeros. The struct
  // crosses the pipe as raw bytes, so it may hold plain values but no pointers, strings or
  // vectors.
  double Ms[QueryCount];
  int64_t Rows[QueryCount];
  uint64_t Checksum[QueryCount];
  // Empty means that the side succeeded; RunSide decides by the first character.
  char Error[512];
};

using TClock = std::chrono::steady_clock;

// Times `action` `repetitions` times and keeps the smallest figure; the action returns the rows
// and adds into the checksum it is given, which must come out the same every time.
template <typename TAction>
void Measure(const TPortfolioOptions& options, TSideResult& result, TQuery query, int repetitions,
             TAction&& action) {
  // Statements that change rows must be measured with one repetition, as a second pass would start
  // from different data.
  for (int r = 0; r < repetitions; ++r) {
    // Starts from zero on each pass, so the sums of two passes can be compared.
    uint64_t checksum = 0;
    const double cpuStart = CpuMs();
    const TClock::time_point start = TClock::now();
    const int64_t rows = action(checksum);
    // CpuMs covers the whole process, so work on other threads counts too; the steady clock also
    // includes time spent waiting for the disk.
    const double ms = options.CpuClock
                          ? CpuMs() - cpuStart
                          : std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    // The first pass has nothing to compare with. The exception ends the side, and its text
    // reaches the parent in Error.
    if (r > 0 && (rows != result.Rows[query] || checksum != result.Checksum[query]))
      throw std::runtime_error(std::string(QueryNames[query]) + ": a repetition gave other rows");
    // The first figure is taken as it is: the array starts at 0, which std::min would keep for
    // good.
    result.Ms[query] = r == 0 ? ms : std::min(result.Ms[query], ms);
    result.Rows[query] = rows;
    result.Checksum[query] = checksum;
  }
}

// The checksum of a row: FNV-1a over its values' texts; rows are summed, so the order of equal
// sort keys does not matter.
struct TRowHash {
  uint64_t Hash = 1469598103934665603ull;
  void Add(std::string_view text) {
    // The cast keeps a byte above 127 from being sign-extended into the upper bits where char is
    // signed.
    for (const char c : text) Hash = (Hash ^ uint8_t(c)) * 1099511628211ull;
    // A separator ends each value, so the rows ("ab", "c") and ("a", "bc") do not hash alike.
    Hash = (Hash ^ '|') * 1099511628211ull;
  }
  // Numbers as whole hundredths, so that an integer and a float of the same value agree.
  void AddNumber(double value) { Add(std::to_string(std::llround(value * 100))); }
};

// ---- the engine

std::vector<TParamValue> IncomeValues(const TIncomeRow& row) {
  // The order must follow the column list of IncomeInsert. The date is given twice, for IncomeDate
  // and ForPeriod.
  return {TParamValue::Boolean(false),          TParamValue::Boolean(row.Payment),
          TParamValue::Integer(row.PropertyId), TParamValue::Integer(row.TenantId),
          TParamValue::Float(row.Due),          TParamValue::Float(row.Paid),
          TParamValue::String(row.Date),        TParamValue::String(row.Date),
          TParamValue::String(row.Category)};
}
// PropertyInsert, TenantInsert and this one leave out the table's own key, which the engine
// numbers itself. Rows must go in by their order in the vectors, or the TenantId and PropertyId
// values in the data would point at other rows.
constexpr const char* IncomeInsert =
    "INSERT INTO Income (IsDeleted, Payment, PropertyId, TenantId, AmountDue, AmountPaid, IncomeDate, "
    "ForPeriod, Category) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* TenantInsert =
    "INSERT INTO Tenant (PropertyId, Unit, IsDeleted, TenantName, LastName, FirstName, TenancyStart, "
    "CurrentRent, RentPeriod, AdvancePayments) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* PropertyInsert =
    "INSERT INTO Property (PropertyName, IsDeleted, NoUnits, Value) VALUES (?, ?, ?, ?)";

template <typename T>
double StoredNumber(const TExpToken& value) {
  // Copies the bytes instead of casting the pointer, so their alignment does not matter. T must
  // have the size of the stored type, which the switch in EngineNumber sees to.
  T number;
  std::memcpy(&number, value.Value(), sizeof number);
  return double(number);
}

// Brings each numeric type to double, so that a sum the engine returns as an integer and SQLite as
// a real hash alike.
double EngineNumber(const TExpToken& value) {
  switch (value.DataType) {
    case ftSmallInt:
      return StoredNumber<int16_t>(value);
    case ftWord:
      return StoredNumber<uint16_t>(value);
    case ftInteger:
      return StoredNumber<int32_t>(value);
    case ftLargeInt:
      return StoredNumber<int64_t>(value);
    case ftFloat:
      return StoredNumber<double>(value);
    default:
      // A Checked bit set on a date or Boolean column ends up here and stops the side, rather than
      // hashing bytes that SQLite would show differently.
      throw std::runtime_error("engine: a checked column of type " + std::to_string(value.DataType));
  }
}

// Executes a prepared statement, walks its whole result and adds the row hashes to checksum
// without clearing it, so a caller can gather several executions in one sum. Returns the number of
// rows, 0 for an empty result.
int64_t EngineRows(TQueryStatement& statement, std::span<const TParamValue> params, uint32_t checked,
                   uint64_t& checksum) {
  statement.Execute(params);
  TQueryResult& rows = *statement.Result();
  int64_t count = 0;
  for (bool more = rows.First(); more; more = rows.Next()) {
    TRowHash hash;
    for (size_t c = 0; c < rows.ColumnCount(); ++c) {
      // The shift binds tighter than &, so this tests bit c of the mask.
      if ((checked >> c & 1) == 0) continue;
      const TExpToken& value = rows.Value(c);
      if (value.IsNull)
        hash.Add("NULL");
      else if (value.DataType == ftString)
        hash.Add(reinterpret_cast<const char*>(value.Value()));
      else
        hash.AddNumber(EngineNumber(value));
    }
    // Unsigned addition wraps around, which is harmless here: the sum stays independent of the
    // order of the rows.
    checksum += hash.Hash;
    ++count;
  }
  return count;
}

// Runs in the child process. An exception from here leaves through WithEngineDatabase and is
// turned into the Error text by RunSide.
void RunEngineSide(const TPortfolioOptions& options, const TPortfolio& data, const std::string& folder,
                   TSideResult& result) {
  WithEngineDatabase(folder, [&](TDataDirectory& database) {
    for (const char* name : {"Property", "Tenant", "Income"})
      for (const std::string& sql : tvschema::CreateTableAndIndexesSql(tvschema::Table(name))) {
        TQueryStatement create(database);
        create.Prepare(sql);
        create.Execute();
      }
    // Prepared before the measurement, so the load times the executions and commits but not the
    // parsing.
    TQueryStatement begin(database), commit(database), property(database), tenant(database), income(database);
    begin.Prepare("START TRANSACTION");
    commit.Prepare("COMMIT");
    property.Prepare(PropertyInsert);
    tenant.Prepare(TenantInsert);
    income.Prepare(IncomeInsert);
    // Leaves the checksum at 0, so for the load the two sides are compared by their row counts.
    Measure(options, result, qLoad, 1, [&](uint64_t&) {
      int64_t rows = 0, pending = 0;
      // Opens a transaction before its first row and commits after TransactionRows rows, counted
      // across the three tables. With 1000 rows a transaction, 2500 rows are committed at 1000 and
      // 2000, and the last 500 after the loops. A value of 0 is never reached by the count, so all
      // rows go into one transaction.
      const auto insert = [&](TQueryStatement& statement, std::span<const TParamValue> values) {
        if (pending == 0) begin.Execute();
        statement.Execute(values);
        rows += statement.RowsAffected();
        if (++pending == options.TransactionRows) {
          commit.Execute();
          pending = 0;
        }
      };
      for (const TPropertyRow& row : data.Properties)
        insert(property,
               std::vector<TParamValue>{TParamValue::String(row.Name), TParamValue::Boolean(false),
                                        TParamValue::Integer(row.Units), TParamValue::Float(row.Value)});
      for (const TTenantRow& row : data.Tenants)
        insert(tenant, std::vector<TParamValue>{TParamValue::Integer(row.PropertyId),
                                                TParamValue::String(row.Unit), TParamValue::Boolean(false),
                                                TParamValue::String(row.First + " " + row.Last),
                                                TParamValue::String(row.Last), TParamValue::String(row.First),
                                                TParamValue::String(row.Start), TParamValue::Float(row.Rent),
                                                TParamValue::Integer(1), TParamValue::Integer(1)});
      for (const TIncomeRow& row : data.Income) insert(income, IncomeValues(row));
      // When the last row filled a transaction exactly, none is open and there is nothing to
      // commit.
      if (pending > 0) commit.Execute();
      return rows;
    });
    for (const TQuery query : {qBalance, qJoin, qJoinNoOptimize, qInSubSelect, qLike}) {
      if (!Wanted(options, query)) continue;
      // Prepared once and executed anew on each repetition, so the time covers execution and
      // reading the rows.
      TQueryStatement select(database);
      select.Prepare(Statements[query].Sql);
      Measure(options, result, query, options.Repetitions, [&](uint64_t& checksum) {
        return EngineRows(select, {}, Statements[query].Checked, checksum);
      });
    }
    if (Wanted(options, qOuterJoinViewsOpen)) {
      // Declared inside the if, so the views are released before the point queries and the changes
      // run.
      std::vector<std::unique_ptr<TQueryStatement>> views;
      for (int32_t v = 0; v < MostViews; ++v) {
        views.push_back(std::make_unique<TQueryStatement>(database));
        views.back()->Prepare(OpenViewSql);
        // View 0 takes IncomeId 1 to 2000 and view 1 takes 2001 to 4000: the lower bound is
        // exclusive and the upper inclusive, so the slices do not overlap.
        const TParamValue slice[] = {TParamValue::Integer(v * ViewRows),
                                     TParamValue::Integer((v + 1) * ViewRows)};
        views.back()->Execute(slice);
      }
      TQueryStatement select(database);
      select.Prepare(Statements[qOuterJoinViewsOpen].Sql);
      Measure(options, result, qOuterJoinViewsOpen, options.Repetitions, [&](uint64_t& checksum) {
        return EngineRows(select, {}, Statements[qOuterJoinViewsOpen].Checked, checksum);
      });
    }
    TQueryStatement point(database);
    point.Prepare(Statements[qPoint].Sql);
    if (Wanted(options, qPoint))
      Measure(options, result, qPoint, options.Repetitions, [&](uint64_t& checksum) {
        int64_t rows = 0;
        // The rows and hashes of all the tenants add up to one figure, so the time is for the
        // whole series and not for a single query.
        for (const int32_t tenantId : data.PointTenants) {
          const TParamValue value[] = {TParamValue::Integer(tenantId)};
          rows += EngineRows(point, value, Statements[qPoint].Checked, checksum);
        }
        return rows;
      });
    TQueryStatement control(database);
    control.Prepare(ControlSql);
    // Runs a changing statement once and then the control totals. The checksum comes from those
    // totals, so the comparison covers the table's state after the change as well as the number of
    // rows changed.
    const auto change = [&](TQuery query, std::span<const TParamValue> values) {
      if (!Wanted(options, query)) return;
      TQueryStatement statement(database);
      statement.Prepare(Statements[query].Sql);
      Measure(options, result, query, 1, [&](uint64_t& checksum) {
        statement.Execute(values);
        EngineRows(control, {}, 0b111, checksum);
        return int64_t(statement.RowsAffected());
      });
    };
    // The two changes touch neighbouring ranges: with 1000 tenants the UPDATE takes tenants 1 to
    // 10 and the DELETE 11 to 20. Below 200 tenants the share is held at one tenant, or it could
    // come out as 0 and change nothing.
    const int32_t onePercent = std::max(1, options.Tenants / 100);
    change(qUpdate, std::vector<TParamValue>{TParamValue::Integer(onePercent)});
    change(qDelete,
           std::vector<TParamValue>{TParamValue::Integer(onePercent), TParamValue::Integer(2 * onePercent)});
  });
}

// ---- SQLite, on the same tables made from the same description

void Check(int rc, sqlite3* db, int expected = SQLITE_OK) {
  // sqlite3_errmsg describes the latest failure on the connection, so the check has to follow the
  // call directly. Calls to sqlite3_step pass SQLITE_DONE, its code for a finished statement.
  if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

const char* SqliteType(tvschema::TSchemaType type) {
  using T = tvschema::TSchemaType;
  switch (type) {
    case T::Integer:
    case T::Boolean:
    case T::AutoInc:
      // SQLite has no Boolean storage type: FALSE in a statement is the integer 0, which is also
      // what the inserts store.
      return "INTEGER";
    case T::Float:
    case T::Currency:
      return "REAL";
    case T::Blob:
      return "BLOB";
    default:
      // Dates fall here too and are kept as YYYY-MM-DD text, whose order is the order of the
      // dates, so the range conditions and ORDER BY work unchanged.
      return "TEXT";
  }
}

// Splits a list at its semicolons: "A;B" gives "A" and "B". An empty list gives no parts instead
// of one empty part, so an index without descending fields matches none.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= list.size() && !list.empty()) {
    // Without a further semicolon find returns npos, and the minimum turns that into the end of
    // the text; from then passes the size and the loop stops.
    const size_t semicolon = std::min(list.find(';', from), list.size());
    parts.push_back(list.substr(from, semicolon - from));
    from = semicolon + 1;
  }
  return parts;
}

// Fields "A;B" with DescFields "B" and NoCase give "A" COLLATE NOCASE, "B" COLLATE NOCASE DESC,
// each name in double quotes. SQLite's grammar wants the collation before the direction.
std::string SqliteIndexFields(const tvschema::TSchemaIndex& index) {
  const std::vector<std::string> descending = Split(index.DescFields);
  std::string text;
  for (const std::string& field : Split(index.Fields)) {
    text += (text.empty() ? "\"" : ", \"") + field + "\"";
    if (index.NoCase) text += " COLLATE NOCASE";
    if (std::find(descending.begin(), descending.end(), field) != descending.end()) text += " DESC";
  }
  return text;
}

// Returns the CREATE TABLE first and its CREATE INDEX statements after it, to be run in that
// order, as an index needs its table.
std::vector<std::string> SqliteTableSql(const tvschema::TSchemaTable& table) {
  std::string create = "CREATE TABLE " + table.Name + " (";
  for (const tvschema::TSchemaField& field : table.Fields)
    create += "\"" + field.Name + "\" " + SqliteType(field.Type) + (field.Required ? " NOT NULL, " : ", ");
  std::vector<std::string> indexes;
  for (const tvschema::TSchemaIndex& index : table.Indexes) {
    // An index on the engine's record id has no column to name in SQLite and is left out there.
    if (index.OnRecordId()) continue;
    if (index.Primary) {
      create += "PRIMARY KEY (" + SqliteIndexFields(index) + "), ";
    } else {
      // Index names share one namespace across an SQLite database, so the table's name is put in
      // front; two tables may then each have an index of the same name.
      indexes.push_back(std::string("CREATE ") + (index.Unique ? "UNIQUE " : "") + "INDEX \"" + table.Name +
                        " " + index.Name + "\" ON " + table.Name + " (" + SqliteIndexFields(index) + ")");
    }
  }
  // Each column and the primary key end with a comma and a space; the last pair is cut off before
  // the closing bracket. The table must have at least one field.
  create.resize(create.size() - 2);
  indexes.insert(indexes.begin(), create + ")");
  return indexes;
}

// Owns one prepared statement. It must go before its connection is closed, because sqlite3_close
// refuses while statements are outstanding; copying is disabled, as two owners would finalize the
// same handle.
struct TSqliteStatement {
  sqlite3* Db;
  sqlite3_stmt* Handle = nullptr;
  TSqliteStatement(sqlite3* db, const char* sql) : Db(db) {
    // When preparing fails SQLite sets the handle to null, so nothing is left over although the
    // destructor does not run after a throwing constructor.
    Check(sqlite3_prepare_v2(db, sql, -1, &Handle, nullptr), db);
  }
  ~TSqliteStatement() { sqlite3_finalize(Handle); }
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;
  void Text(int i, const std::string& text) {
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text at once, which callers
    // rely on: the joined first and last name is a temporary that is gone before Run.
    sqlite3_bind_text(Handle, i, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
  }
  // For statements without result rows, which finish in one step. The reset makes the statement
  // ready to be bound and run again; the values bound before stay until they are replaced.
  void Run() {
    Check(sqlite3_step(Handle), Db, SQLITE_DONE);
    sqlite3_reset(Handle);
  }
  // The counterpart of EngineRows: the same mask, the same texts and the same separator per value,
  // or equal rows would give different checksums. The parameters must be bound beforehand.
  int64_t Rows(uint32_t checked, uint64_t& checksum) {
    int64_t count = 0;
    int rc = 0;
    while ((rc = sqlite3_step(Handle)) == SQLITE_ROW) {
      TRowHash hash;
      for (int c = 0; c < sqlite3_column_count(Handle); ++c) {
        if ((checked >> c & 1) == 0) continue;
        // SQLite gives a type to each value rather than to the column, so it is asked again for
        // every row.
        switch (sqlite3_column_type(Handle, c)) {
          case SQLITE_NULL:
            hash.Add("NULL");
            break;
          case SQLITE_TEXT:
            hash.Add(reinterpret_cast<const char*>(sqlite3_column_text(Handle, c)));
            break;
          default:
            hash.AddNumber(sqlite3_column_double(Handle, c));
        }
      }
      checksum += hash.Hash;
      ++count;
    }
    // The loop also ends on an error; anything but SQLITE_DONE is thrown here, so a result cut
    // short does not pass as a complete one.
    Check(rc, Db, SQLITE_DONE);
    sqlite3_reset(Handle);
    return count;
  }
};

void RunSqliteSide(const TPortfolioOptions& options, const TPortfolio& data, const std::string& folder,
                   TSideResult& result) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((folder + "/portfolio.sqlite").c_str(), &db), db);
  const auto exec = [&](const std::string& sql) {
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  };
  try {
    // With write-ahead logging, synchronous NORMAL syncs at checkpoints and not at each commit, so
    // these two settings bear directly on the load's time.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    for (const char* name : {"Property", "Tenant", "Income"})
      for (const std::string& sql : SqliteTableSql(tvschema::Table(name))) exec(sql);
    {
      // The engine numbers the AUTOINC keys 1, 2, ... in insertion order; SQLite is given them.
      TSqliteStatement property(db,
                                "INSERT INTO Property (PropertyId, PropertyName, IsDeleted, NoUnits, Value) "
                                "VALUES (?, ?, 0, ?, ?)");
      TSqliteStatement tenant(db,
                              "INSERT INTO Tenant (TenantId, PropertyId, Unit, IsDeleted, TenantName, "
                              "LastName, FirstName, TenancyStart, CurrentRent, RentPeriod, AdvancePayments) "
                              "VALUES (?, ?, ?, 0, ?, ?, ?, ?, ?, 1, 1)");
      TSqliteStatement income(db,
                              "INSERT INTO Income (IncomeId, IsDeleted, Payment, PropertyId, TenantId, "
                              "AmountDue, AmountPaid, IncomeDate, ForPeriod, Category) "
                              "VALUES (?, 0, ?, ?, ?, ?, ?, ?, ?, ?)");
      // The same grouping into transactions as on the engine's side, with the id bound as well.
      Measure(options, result, qLoad, 1, [&](uint64_t&) {
        int64_t rows = 0, pending = 0;
        const auto insert = [&](TSqliteStatement& statement) {
          if (pending == 0) exec("BEGIN");
          statement.Run();
          // sqlite3_changes reports the connection's latest completed INSERT, UPDATE or DELETE, so
          // it is read right after the statement.
          rows += sqlite3_changes(db);
          if (++pending == options.TransactionRows) {
            exec("COMMIT");
            pending = 0;
          }
        };
        int32_t id = 0;
        for (const TPropertyRow& row : data.Properties) {
          sqlite3_bind_int(property.Handle, 1, ++id);
          property.Text(2, row.Name);
          sqlite3_bind_int(property.Handle, 3, row.Units);
          sqlite3_bind_double(property.Handle, 4, row.Value);
          insert(property);
        }
        // Numbering starts again at 1 for each table, which gives tenant t + 1 the key that the
        // income rows refer to.
        id = 0;
        for (const TTenantRow& row : data.Tenants) {
          sqlite3_bind_int(tenant.Handle, 1, ++id);
          sqlite3_bind_int(tenant.Handle, 2, row.PropertyId);
          tenant.Text(3, row.Unit);
          tenant.Text(4, row.First + " " + row.Last);
          tenant.Text(5, row.Last);
          tenant.Text(6, row.First);
          tenant.Text(7, row.Start);
          sqlite3_bind_double(tenant.Handle, 8, row.Rent);
          insert(tenant);
        }
        id = 0;
        for (const TIncomeRow& row : data.Income) {
          sqlite3_bind_int(income.Handle, 1, ++id);
          sqlite3_bind_int(income.Handle, 2, row.Payment);
          sqlite3_bind_int(income.Handle, 3, row.PropertyId);
          sqlite3_bind_int(income.Handle, 4, row.TenantId);
          sqlite3_bind_double(income.Handle, 5, row.Due);
          sqlite3_bind_double(income.Handle, 6, row.Paid);
          income.Text(7, row.Date);
          income.Text(8, row.Date);
          income.Text(9, row.Category);
          insert(income);
        }
        if (pending > 0) exec("COMMIT");
        return rows;
      });
    }
    // Collects statistics on the loaded rows for SQLite's query planner. It has to follow the
    // load, and lies outside its time.
    exec("ANALYZE");
    for (const TQuery query : {qBalance, qJoin, qJoinNoOptimize, qInSubSelect, qLike, qOuterJoinViewsOpen}) {
      if (!Wanted(options, query)) continue;
      std::string sql = Statements[query].Sql;
      // The clause stands at the end of the text, so cutting there leaves a complete statement.
      // Both join entries thus run the same SQL on SQLite.
      if (const size_t clause = sql.find(" NOJOINOPTIMIZE"); clause != std::string::npos) sql.resize(clause);
      TSqliteStatement select(db, sql.c_str());
      Measure(options, result, query, options.Repetitions,
              [&](uint64_t& checksum) { return select.Rows(Statements[query].Checked, checksum); });
    }
    if (Wanted(options, qPoint)) {
      TSqliteStatement point(db, Statements[qPoint].Sql);
      Measure(options, result, qPoint, options.Repetitions, [&](uint64_t& checksum) {
        int64_t rows = 0;
        for (const int32_t tenantId : data.PointTenants) {
          sqlite3_bind_int(point.Handle, 1, tenantId);
          rows += point.Rows(Statements[qPoint].Checked, checksum);
        }
        return rows;
      });
    }
    TSqliteStatement control(db, ControlSql);
    const int32_t onePercent = std::max(1, options.Tenants / 100);
    // The order matters and matches the engine's side: the control totals after the DELETE include
    // the effect of the UPDATE.
    for (const TQuery query : {qUpdate, qDelete}) {
      if (!Wanted(options, query)) continue;
      TSqliteStatement statement(db, Statements[query].Sql);
      sqlite3_bind_int(statement.Handle, 1, onePercent);
      // The DELETE has two bounds; the UPDATE has one parameter, and binding a second to it would
      // be an error.
      if (query == qDelete) sqlite3_bind_int(statement.Handle, 2, 2 * onePercent);
      Measure(options, result, query, 1, [&](uint64_t& checksum) {
        statement.Run();
        const int64_t changed = sqlite3_changes(db);
        control.Rows(0b111, checksum);
        return changed;
      });
    }
  } catch (...) {
    // Unwinding has already finalized the statements declared in the try block, so the connection
    // can close before the exception goes on.
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

// ---- the sides as child processes

struct TSide {
  // Ms holds the smallest time of each query over the runs; Rows and Checksum are those of the
  // latest run.
  TSideResult Best = {};
  long PeakKiB = 0;
  // Stays false for a side excluded by Only; its figures are then zeros and no comparison is made.
  bool Ran = false;
};

// Runs one side in a child process; false (with the message in Error) when it failed.
bool RunSide(int side, const TPortfolioOptions& options, const TPortfolio& data, TSideResult& result,
             long& peakKiB) {
  // A process of its own gives each side a peak memory and CPU time that the other side does not
  // add to, and a crash in it leaves the parent able to report it.
  int channel[2];
  if (pipe(channel) != 0) throw std::runtime_error("no pipe");
  // Text still in the buffer would be copied into the child with the rest of the memory, so it is
  // written out before the fork.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("no child process");
  if (child == 0) {
    close(channel[0]);
    TSideResult figures = {};
    try {
      // Lives inside the try block, so the folder is removed before _exit, which runs no
      // destructors and no atexit handlers.
      TTempFolder folder("tv_bench_portfolio_");
      if (side == 0)
        RunEngineSide(options, data, folder.Path(), figures);
      else
        RunSqliteSide(options, data, folder.Path(), figures);
    } catch (const std::exception& e) {
      // A longer message is cut to fit, with its terminating zero. The figures are still sent in
      // full, so the parent can tell a reported failure from a child that died.
      std::snprintf(figures.Error, sizeof figures.Error, "%s", e.what());
    }
    const char* bytes = reinterpret_cast<const char*>(&figures);
    size_t written = 0;
    // write may take fewer bytes than it was offered, so the rest is sent in further calls.
    while (written < sizeof figures) {
      const ssize_t n = write(channel[1], bytes + written, sizeof figures - written);
      if (n <= 0) break;
      written += size_t(n);
    }
    _exit(written == sizeof figures ? 0 : 1);
  }
  // The parent has to give up its own copy of the writing end: while it stays open, a read after
  // the child's death would wait for ever instead of reporting the end.
  close(channel[1]);
  char* bytes = reinterpret_cast<char*>(&result);
  size_t received = 0;
  while (received < sizeof result) {
    const ssize_t n = read(channel[0], bytes + received, sizeof result - received);
    if (n <= 0) break;
    received += size_t(n);
  }
  close(channel[0]);
  int status = 0;
  rusage usage = {};
  // Called after the pipe is drained, so the child cannot be stuck writing while the parent waits.
  // wait4 gives the usage of this one child, and ru_maxrss is in KiB on Linux.
  wait4(child, &status, 0, &usage);
  peakKiB = usage.ru_maxrss;
  // Covers a child that ended before sending everything; status is the raw wait status, not the
  // plain exit code.
  if (received != sizeof result) {
    std::snprintf(result.Error, sizeof result.Error, "the child process ended early (status %d)", status);
    return false;
  }
  return result.Error[0] == 0;
}

}  // namespace

// Returns 0 when all went well, and 1 when a side failed or the two gave different rows. A failing
// side ends the whole run before any table is printed.
int RunPortfolio(const TPortfolioOptions& options) {
  const TPortfolio data(options.Tenants, options.PointQueries);
  TSide sides[2];
  for (int run = 0; run < options.Runs; ++run) {
    for (int side = 0; side < 2; ++side) {
      // A negative Only runs both sides, 0 the engine alone and 1 SQLite alone.
      if (options.Only >= 0 && side != options.Only) continue;
      TSideResult result = {};
      long peak = 0;
      if (!RunSide(side, options, data, result, peak)) {
        std::printf("portfolio, %s: %s\n", side == 0 ? "engine" : "sqlite", result.Error);
        return 1;
      }
      // Across the runs the smallest times and the largest memory peak are kept. The first run is
      // copied, as the zeros in Best would otherwise win every minimum.
      TSide& best = sides[side];
      for (int q = 0; q < QueryCount; ++q)
        best.Best.Ms[q] = best.Ran ? std::min(best.Best.Ms[q], result.Ms[q]) : result.Ms[q];
      std::copy(std::begin(result.Rows), std::end(result.Rows), best.Best.Rows);
      std::copy(std::begin(result.Checksum), std::end(result.Checksum), best.Best.Checksum);
      best.PeakKiB = std::max(best.PeakKiB, peak);
      best.Ran = true;
    }
  }
  std::printf(
      "portfolio: %d tenants, %zu properties, %zu income rows; read queries minimum of %d, "
      "loads minimum of %d%s\n",
      options.Tenants, data.Properties.size(), data.Income.size(), options.Repetitions, options.Runs,
      options.CpuClock ? ", CPU time" : "");
  std::printf("%-20s %11s %11s %7s %9s  %s\n", "query", "engine ms", "sqlite ms", "ratio", "rows", "same");
  int status = 0;
  const bool both = sides[0].Ran && sides[1].Ran;
  for (int q = 0; q < QueryCount; ++q) {
    // The row count comes from the engine when it ran, otherwise from SQLite.
    const TSide& shown = sides[0].Ran ? sides[0] : sides[1];
    const double a = sides[0].Best.Ms[q], b = sides[1].Best.Ms[q];
    char ratio[16] = "-";
    // Engine time over SQLite time: 30 ms against 20 ms prints 1.50, and below 1 the engine was
    // faster. A query that was not run has b = 0 and keeps the dash.
    if (both && b > 0) std::snprintf(ratio, sizeof ratio, "%.2f", a / b);
    const char* same = "-";
    if (both) {
      // A query left out by the filter has zeros on both sides and therefore counts as the same.
      const bool equal = sides[0].Best.Rows[q] == sides[1].Best.Rows[q] &&
                         sides[0].Best.Checksum[q] == sides[1].Best.Checksum[q];
      same = equal ? "yes" : "NO";
      if (!equal) status = 1;
    }
    std::printf("%-20s %11.1f %11.1f %7s %9lld  %s\n", QueryNames[q], a, b, ratio,
                static_cast<long long>(shown.Best.Rows[q]), same);
  }
  // The peaks are in KiB, so dividing by 1024 gives MiB. The ratio's text is a temporary string
  // that lives until printf returns, which is why its c_str can be passed here.
  std::printf("%-20s %9.1f M %9.1f M %7s\n", "peak memory MiB", double(sides[0].PeakKiB) / 1024,
              double(sides[1].PeakKiB) / 1024,
              both && sides[1].PeakKiB > 0
                  ? std::to_string(double(sides[0].PeakKiB) / double(sides[1].PeakKiB)).substr(0, 5).c_str()
                  : "-");
  if (status != 0) std::printf("portfolio: the engines gave different rows\n");
  return status;
}

}  // namespace tvbench
