// TDataModuleData: the stored summaries of income and expenses per property and tenant, the
// refreshes of the views over them, the calculated status columns and the footer totals of the
// income screen.

#include <cmath>
#include <cstdio>

#include "data/catalogue.h"
#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/trace_log.h"
#include "data/transaction_guard.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

// The kinds of the flag bits: SummaryType, flag text.
struct TSummaryKind {
  // The mask of this kind in the flags of UpdateSummaries; masks combine, so 12 asks for both
  // income kinds.
  int Bit;
  // The number the summary rows carry for this kind. It differs from the bit: bit 8 goes with type
  // 3.
  int Type;
  const char* Text;
};
// Type is the position of the bit, and the order here is the order of the log text: flags 5 give
// "EY IY ".
constexpr TSummaryKind SummaryKinds[] = {{1, 0, "EY "}, {2, 1, "ET "}, {4, 2, "IY "}, {8, 3, "IT"}};

// These four repeat the Bit values of SummaryKinds by hand, and UpdateSummaries pairs each with
// its type in literals. A change to one place has to be made in all three.
constexpr int IncomeYear = 4;
constexpr int IncomeAll = 8;
constexpr int ExpenseYear = 1;
constexpr int ExpenseAll = 2;

// The value written in place of the summary type, with its comment, in the insert texts.
constexpr const char* TypePlaceholders[] = {"0 /* overwriten in TDataModuleData.UpdateSummaries */",
                                            "0 /* overwritten in TDataModuleData.UpdateSummaries */"};

// A column that the dataset lacks and a NULL both count as 0, so handlers shared by different
// datasets need no tests of their own. A mistyped name also reads as 0, without an error.
double FieldFloat(tvds::TDataSet& dataSet, const char* name) {
  tvds::TField* field = dataSet.FindField(name);
  return field && !field->IsNull() ? field->AsFloat() : 0;
}

// The rebuild texts as the sound statements run them. The property income sums the tenant-level
// rows with an outer join, so that a property's own income (a negative parent without a tenant
// row, which the text's COALESCE and "TenantId is null" are written for) counts too.
std::string RebuildText(const std::string& name, int type) {
  // Builds the text from the catalogue's SQL by plain replacement. An unknown name throws here,
  // and SummaryStatement relies on that when it looks up the same spec again without a test.
  const TDataSetSpec* spec = FindDataSetSpec(name);
  if (!spec) throw std::out_of_range("No statement " + name + " in the catalogue");
  std::string sql = spec->Sql;
  for (const char* placeholder : TypePlaceholders) {
    const size_t at = sql.find(placeholder);
    if (at != std::string::npos) sql.replace(at, std::string(placeholder).size(), std::to_string(type));
  }
  const std::string inner = "from Summary inner join Tenant";
  // Only texts that hold this exact join are changed; a different spacing in the catalogue would
  // leave the inner join in force.
  if (const size_t at = sql.find(inner); at != std::string::npos)
    sql.replace(at, inner.size(), "from Summary left outer join Tenant");
  return sql;
}

}  // namespace

// ---- rebuilding

std::string TDataModuleData::SummaryFlagText(int flags) {
  // Bits outside the table add nothing, and flags without a known bit give an empty text.
  std::string text;
  for (const TSummaryKind& kind : SummaryKinds)
    if (flags & kind.Bit) text += kind.Text;
  return text;
}

// Statements are built at first use and kept in FSummaryStatements, which owns them; the reference
// returned stays good as long as the entry does. The type is written into the SQL and is no
// parameter, so each type needs a statement of its own.
dezivadb::TDEZIVAQuery& TDataModuleData::SummaryStatement(const std::string& name, int type,
                                                          const std::string& variant) {
  // Name, type and variant all shape the text, so all three are in the key, such as
  // "sqlAddTenantIncome/3/" for a statement without a variant.
  const std::string key = name + "/" + std::to_string(type) + "/" + variant;
  // The lookup adds an empty entry for a new key. If building the text throws below, the entry
  // stays null and the next call tries again.
  std::unique_ptr<dezivadb::TDEZIVAQuery>& statement = FSummaryStatements[key];
  if (!statement) {
    std::string sql = RebuildText(name, type);
    if (!variant.empty()) {
      // The property's own income without a tenant row: the same text for one property.
      const std::string groupBy = " group by ParentId";
      // The variant is a further condition, so it has to stand at the end of the where clause,
      // just before the last grouping. A text without that grouping is refused, because the
      // condition would have no place.
      const size_t at = sql.rfind(groupBy);
      if (at == std::string::npos) throw std::logic_error("No group in " + name);
      sql.insert(at, variant);
    }
    statement = std::make_unique<dezivadb::TDEZIVAQuery>();
    statement->SetSessionName(FServices.Session.SessionName());
    statement->SetDatabaseName(FDbPrimary->DatabaseName());
    statement->SetSQL(sql);
    // Types come from the catalogue's spec. A parameter that only the variant brings, such as
    // PropertyId, is not listed there and gets just its value in RunSummaryStatement.
    for (const TParamSpec& param : FindDataSetSpec(name)->Params)
      if (dezivadb::TDEZIVAParam* found = statement->Params().FindParam(param.Name))
        found->SetDataType(param.Type);
  }
  return *statement;
}

// Looks up each parameter by name at every run, because a query makes its parameters again after
// it has run. Each name passed has to occur in the statement's text.
void TDataModuleData::RunSummaryStatement(dezivadb::TDEZIVAQuery& statement,
                                          const std::vector<std::pair<std::string, tvds::TVariant>>& values) {
  for (const auto& [name, value] : values) statement.ParamByName(name)->SetValue(value);
  statement.ExecSQL();
}

// The income of one tenant-level parent (a tenant, or -1 for all) from the date on.
void TDataModuleData::RebuildTenantIncome(int parentId, int type, TDateTime from) {
  // The SQL names the parent in two parameters, so both get the same value. The type is not among
  // them, as SummaryStatement has already written it into the text.
  RunSummaryStatement(SummaryStatement("sqlAddTenantIncome", type),
                      {{"ParentId1", tvds::TVariant(parentId)},
                       {"ParentId2", tvds::TVariant(parentId)},
                       {"DateFrom", tvds::TVariant::FromDate(from)}});
}

// Deletes the summary rows of the kinds asked for and inserts them anew: tenant level first, then
// the property level. For both ids -1 means all and -2 means none, while a tenant id of -5 stands
// for property 5's own income.
void TDataModuleData::UpdateSummaries(int propertyId, int tenantId, int flags) {
  // Without one of the four known bits there is nothing to rebuild, so not even a transaction is
  // opened.
  if ((flags & 15) == 0) return;
  const TClock& clock = FServices.Clock;
  const TDateTime started = clock.Now();
  const TDateTime yearStart = FServices.Settings.CurrentFinancialYearStart();
  // A kind not asked for gets type -2, which no kind uses. With flags 8 the delete receives -2, 3,
  // -2, -2 and so names only the all-time income.
  const auto typeIf = [&](int bit, int type) { return tvds::TVariant(flags & bit ? type : -2); };
  const int p = propertyId;
  const int t = tenantId;

  // The delete and the inserts are one change: a failure leaves the rows of before.
  TTransactionGuard guard(DbPrimary(), {"Summary"});
  // The old rows have to go before the inserts below, or the rebuilt ones would stand beside them.
  // The kinds named here are those rebuilt further down, as both follow the same flags.
  RunSummaryStatement(Catalogue().sqlDeleteSummaries(), {{"PropertyId1", tvds::TVariant(p)},
                                                          {"PropertyId2", tvds::TVariant(p)},
                                                          {"TenantId1", tvds::TVariant(t)},
                                                          {"TenantId2", tvds::TVariant(t)},
                                                          {"Type1", typeIf(IncomeYear, 2)},
                                                          {"Type2", typeIf(IncomeAll, 3)},
                                                          {"Type3", typeIf(ExpenseYear, 0)},
                                                          {"Type4", typeIf(ExpenseAll, 1)}});

  // Income kinds: all time first, then the year.
  std::vector<std::pair<int, TDateTime>> incomeKinds;
  // Start date 0 takes in all time. Flags 12 give the pairs (3, 0) and (2, yearStart).
  if (flags & IncomeAll) incomeKinds.push_back({3, 0});
  if (flags & IncomeYear) incomeKinds.push_back({2, yearStart});

  // The delete takes, besides tenant t, the tenant-level rows of property p's own income (parent
  // -p) and, for t = -2, those of parent -2. They are built again here unless all tenants are, so
  // that the property's own income is not lost from its rows until the next full rebuild.
  std::vector<int> ownIncomeOf;
  // Collects the properties whose own rows need rebuilding, each once. p = 5 with t = 7 gives 5; p
  // = 5 with t = -2 gives 5 and 2; p = 5 with t = -5 gives only 5, since the second test skips the
  // duplicate.
  if (t != -1) {
    if (p > 0) ownIncomeOf.push_back(p);
    if (t < -1 && t != -p) ownIncomeOf.push_back(-t);
  }
  for (const auto& [type, from] : incomeKinds) {
    // With t = -1 this one run covers all tenant-level parents; with t = -2 no tenant was asked
    // for.
    if (t != -2) RebuildTenantIncome(t, type, from);
    // In a full rebuild the unrestricted statement writes the rows of tenant -1 for all properties
    // at once, and ownIncomeOf is then empty.
    if (t == -1)
      RunSummaryStatement(SummaryStatement("sqlAddNonTenantIncome", type),
                          {{"ParentId1", tvds::TVariant(t)},
                           {"ParentId2", tvds::TVariant(t)},
                           {"DateFrom", tvds::TVariant::FromDate(from)}});
    // Two parents are left out of the first step. Property 1 would become parent -1, which means
    // all tenants, and a property equal to -t was already built above, unless t is -2, when that
    // call was skipped.
    for (const int property : ownIncomeOf) {
      // Income against the property itself (tenant -property; tenant -1 is every tenant) ...
      if (property != 1 && !(t != -2 && -property == t)) RebuildTenantIncome(-property, type, from);
      // ... and the rows of tenant -1 that belong to it.
      dezivadb::TDEZIVAQuery& own =
          SummaryStatement("sqlAddNonTenantIncome", type, " and PropertyId = :PropertyId");
      // The variant has its own key in the cache, so its property condition does not touch the
      // statement that the full rebuild uses.
      RunSummaryStatement(own, {{"ParentId1", tvds::TVariant(-1)},
                                {"ParentId2", tvds::TVariant(-1)},
                                {"DateFrom", tvds::TVariant::FromDate(from)},
                                {"PropertyId", tvds::TVariant(property)}});
    }
  }

  // The property income is summed from the tenant-level rows, so this part has to follow the loop
  // above.
  if (p != -2) {
    // One run covers both income kinds: typeIf hands -2 to the one not asked for. The type 0
    // passed to SummaryStatement does not choose the kind here.
    if (flags & (IncomeYear | IncomeAll))
      RunSummaryStatement(SummaryStatement("sqlAddPropertyIncome", 0), {{"Type1", typeIf(IncomeYear, 2)},
                                                                        {"Type2", typeIf(IncomeAll, 3)},
                                                                        {"PropertyId1", tvds::TVariant(p)},
                                                                        {"PropertyId2", tvds::TVariant(p)}});
    std::vector<std::pair<int, TDateTime>> expenseKinds;
    if (flags & ExpenseAll) expenseKinds.push_back({1, 0});
    if (flags & ExpenseYear) expenseKinds.push_back({0, yearStart});
    for (const auto& [type, from] : expenseKinds)
      RunSummaryStatement(SummaryStatement("sqlAddPropertyExpense", type),
                          {{"ParentId1", tvds::TVariant(p)},
                           {"ParentId2", tvds::TVariant(p)},
                           {"DateFrom", tvds::TVariant::FromDate(from)}});
  }
  // Nothing is kept until this call, so it has to stay behind the last insert. The log entry
  // follows it and is written only for a rebuild that succeeded.
  guard.Commit();
  LogElapsedFmt(clock.Now() - started, "Action,UpdateSummaries %s T=%d,P=%d,", SummaryFlagText(flags).c_str(),
                t, p);
}

// ---- derived values

double TDataModuleData::TenantOutstanding(int tenantId) {
  // Reads an open view, so the figure is as fresh as that view's last refresh. A tenant without a
  // row owes 0, and the rounding turns a float remainder such as 0.00001 into 0, which the test
  // for more than 0 in sqlPropertyTenant_CalcFields depends on.
  dezivadb::TDEZIVAQuery& summary = Catalogue().sqlTenantIdIncomeSummary_();
  summary.Open();
  const tvds::TVariant outstanding = summary.Lookup("TenantId", tvds::TVariant(tenantId), "Outstanding");
  return outstanding.IsNullOrEmpty() ? 0 : RoundMoney(outstanding.AsFloat());
}

// A tenant without a row or without a period gets today's date, so callers receive a usable date
// in each case.
TDateTime TDataModuleData::TenantLastPeriod(int tenantId) {
  dezivadb::TDEZIVAQuery& summary = Catalogue().sqlTenantIdIncomeSummary_();
  summary.Open();
  const tvds::TVariant period = summary.Lookup("TenantId", tvds::TVariant(tenantId), "Period");
  return period.IsNullOrEmpty() ? FServices.Clock.Today() : period.AsDateTime();
}

// Payments received less the parts already set against items, in ten-thousandths: 100 paid and
// 62.5 allocated give 375000. Unlike TenantOutstanding it queries the tables and not a view.
int64_t TDataModuleData::TenantUnallocatedPaid(int tenantId) {
  const double paid = QueryFloat(
      "select coalesce(sum(AmountPaid), 0) from Income where IsDeleted = false and Payment = true and "
      "TenantId = " +
      std::to_string(tenantId));
  // An allocation counts only while both it and the payment it was taken from are undeleted.
  const double allocated = QueryFloat(
      "select coalesce(sum(P.PartialPayment), 0) from PartialPayments P inner join Income I on I.IncomeId = "
      "P.IncomePaidId where P.IsDeleted = false and I.IsDeleted = false and I.TenantId = " +
      std::to_string(tenantId));
  return std::llround((paid - allocated) * 10000.0);
}

int32_t TDataModuleData::TenantCount() {
  return QueryInteger("select count(*) from tenant where IsDeleted = false");
}

// Net figures are income less expense, with a missing summary counted as 0. A dataset without one
// of the total columns just skips it.
void TDataModuleData::tblProperty_CalcFields(tvds::TDataSet& dataSet) {
  // Owners share the handler without the property columns.
  if (tvds::TField* total = dataSet.FindField("TotalYear"))
    total->SetAsFloat(FieldFloat(dataSet, "IncomeYear") - FieldFloat(dataSet, "ExpenseYear"));
  if (tvds::TField* total = dataSet.FindField("TotalAll"))
    total->SetAsFloat(FieldFloat(dataSet, "IncomeAll") - FieldFloat(dataSet, "ExpenseAll"));
  tvds::TField* parent = dataSet.FindField("ParentId");
  tvds::TField* property = dataSet.FindField("PropertyId");
  if (parent && property) parent->SetValue(property->Value());
}

// Fills the two status columns from the due date first and the balance second. Both are emptied at
// the start, so each early return leaves defined values.
void TDataModuleData::sqlPropertyTenant_CalcFields(tvds::TDataSet& dataSet) {
  tvds::TField& overdue = dataSet.FieldByName("RentOverdue");
  tvds::TField& situation = dataSet.FieldByName("RentSituation");
  overdue.Clear();
  situation.SetAsString("");
  tvds::TField& nextDue = dataSet.FieldByName("NextRentDue");
  if (nextDue.IsNull()) return;
  // The comparison is strict: rent due today is not yet overdue. An overdue date takes precedence,
  // and the balance is then not looked up.
  if (FServices.Clock.Today() > nextDue.AsDateTime()) {
    situation.SetAsString("Rent Overdue");
    return;
  }
  const double outstanding = TenantOutstanding(dataSet.FieldByName("TenantId").AsInteger());
  if (outstanding > 0) {
    situation.SetAsString("Rent Outstanding");
    overdue.SetAsFloat(outstanding);
  }
}

// The handlers capture this module, so they may run only while it lives.
void TDataModuleData::WireSummaryHandlers() {
  for (const char* name : {"tblProperty_", "tblOwners_"})
    DataSet(name)->OnCalcFields = [this](tvds::TDataSet& dataSet) { tblProperty_CalcFields(dataSet); };
  DataSet("sqlPropertyTenant_")->OnCalcFields = [this](tvds::TDataSet& dataSet) {
    sqlPropertyTenant_CalcFields(dataSet);
  };
}

// ---- refreshes

namespace {

// The calculated columns of the current row when it is the one changed, else of every row.
void RecalcRowsOf(tvds::TDataSet& dataSet, const char* keyField, int key) {
  // Finds out whether recalculating one row is enough. A missing key column, an empty dataset or a
  // null key falls back to all rows.
  if (!dataSet.Active()) return;
  tvds::TField* field = dataSet.FindField(keyField);
  const bool current = field && !dataSet.IsEmpty() && !field->IsNull() && field->AsInteger() == key;
  if (current)
    TDataModuleData::RecalcCurrentRecord(dataSet);
  else
    TDataModuleData::RecalcAllRecords(dataSet);
}

}  // namespace

// Rereads the income views after a change; -2 for either id means that no property or no tenant
// row needs recalculating.
void TDataModuleData::RefreshIncomeViews(int propertyId, int tenantId, bool withTable) {
  if (withTable) RefreshDataSet(Catalogue().tblIncome_());
  RefreshDataSet(Catalogue().sqlTenantIncome_());
  RefreshDataSet(Catalogue().sqlPropertyIncome_());
  // These two are only closed. IncomeSummaryText and TenantBalanceBefore open them again with
  // their own dates, and the cleared flag makes the footer totals be summed afresh.
  Catalogue().sqlTenantSummary_().Close();
  Catalogue().sqlTenantBalance_().Close();
  IncomeTotalsCached = false;
  MarkStale(Catalogue().sqlIncomeTenantList_());
  // Has to precede the recalculation below, because the status column of sqlPropertyTenant_ reads
  // this view through TenantOutstanding.
  RefreshDataSet(Catalogue().sqlTenantIdIncomeSummary_());
  if (propertyId != -2) {
    RefreshDataSet(Catalogue().sqlPropertyIncome_());
    RecalcRowsOf(Catalogue().sqlPropertyTenant_(), "PropertyId", propertyId);
  }
  if (tenantId != -2) RecalcRowsOf(Catalogue().sqlTenantList_(), "TenantId", tenantId);
}

void TDataModuleData::TenantBalanceChanged(int32_t tenantId, bool openList) {
  // The list's Owing is a lookup into the summary: the summary is read before the list.
  RefreshDataSet(Catalogue().sqlTenantIdIncomeSummary_());
  dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlTenantList_();
  RefreshDataSet(tenants, openList);
  // Rereading may move the cursor, so the changed tenant is looked up again, here and in the
  // property's tenants.
  if (tenants.Active()) tenants.Locate("TenantId", tvds::TVariant(tenantId), 0);
  dezivadb::TDEZIVAQuery& propertyTenants = Catalogue().sqlPropertyTenant_();
  RefreshDataSet(propertyTenants);
  if (propertyTenants.Active()) propertyTenants.Locate("TenantId", tvds::TVariant(tenantId), 0);
}

// The expense view is reread before the current property's totals are calculated. Other property
// rows are not recalculated here.
void TDataModuleData::RefreshExpenseViews(bool withTable) {
  RefreshDataSet(Catalogue().sqlPropertyExpense_());
  RecalcCurrentRecord(Catalogue().tblProperty_());
  if (withTable) RefreshDataSet(Catalogue().tblExpense_());
}

void TDataModuleData::RefreshAllTotals() {
  RefreshDataSet(Catalogue().tblIncome_());
  RefreshDataSet(Catalogue().sqlTenantIncome_());
  RefreshDataSet(Catalogue().sqlPropertyIncome_());
  RefreshDataSet(Catalogue().sqlPropertyTenant_());
  // Closed only: TenantOutstanding and TenantLastPeriod open it at their next use and then read
  // new rows.
  Catalogue().sqlTenantIdIncomeSummary_().Close();
  RefreshDataSet(Catalogue().sqlPropertyExpense_());
  RefreshDataSet(Catalogue().tblProperty_());
  RefreshDataSet(Catalogue().sqlTenantList_());
}

// Opens both summary views even if they were closed before, while the property table is reread
// only when active. The screen is told last, once the data is new.
void TDataModuleData::RefreshPropertyTotals() {
  for (const char* name : {"sqlPropertyExpense_", "sqlPropertyIncome_"}) {
    dezivadb::TDEZIVAQuery& query = QueryByName(name);
    query.Close();
    query.Open();
  }
  RefreshIfActive(Catalogue().tblProperty_());
  NotifyPropertyScreen();
}

// ---- footer totals of the income screen

std::string TDataModuleData::MoneyText(double amount) {
  // Scales the amount to a whole number of the smallest unit and passes the sign apart: -12.34
  // with two decimals becomes 1234 and negative. A negative count of decimals is taken as 0.
  tvds::TMoneyFormat format = MoneyFormatOf(CurrencySettings());
  format.Decimals = std::max(0, format.Decimals);
  const double places = std::round(std::fabs(amount) * std::pow(10.0, format.Decimals));
  return tvds::MoneyLayout(static_cast<uint64_t>(places), amount < 0, format);
}

// Keeps the balance query open for one date, so a loop over many tenants with the same date runs
// it once and then only locates rows.
double TDataModuleData::TenantBalanceBefore(int tenantId, int kind, TDateTime date) {
  dezivadb::TDEZIVAQuery& balance = Catalogue().sqlTenantBalance_();
  dezivadb::TDEZIVAParam& param = *balance.ParamByName("IncomeDate");
  if (!balance.Active() || param.IsNull() || param.Value().AsDateTime() != date) {
    balance.Close();
    param.SetAsDate(date);
    balance.Open();
  }
  if (!balance.Locate("TenantId", tvds::TVariant(tenantId), 0)) return 0;
  const double due = FieldFloat(balance, "Due");
  // With Due 500, Paid 300 and PartialPaid 200, kind 0 gives 200 and kind 1 gives 300.
  return kind == 1 ? due - FieldFloat(balance, "PartialPaid") : due - FieldFloat(balance, "Paid");
}

// Returns one footer figure per call: due, paid, balance or allocated balance for kinds 0 to 3.
// The sums of one pass are kept, so the four calls of a footer walk the rows once. An unknown kind
// leaves "-".
void TDataModuleData::IncomeSummaryText(const std::string& filter, int kind, std::string& text,
                                        TDateTime until, TDateTime from) {
  text = "-";
  // Recurring items are not income rows: their screen has no totals.
  if (filter.find("Recur") != std::string::npos) {
    IncomeTotalsCached = false;
    return;
  }
  dezivadb::TDEZIVAQuery& summary = Catalogue().sqlTenantSummary_();
  dezivadb::TDEZIVAParam& fromParam = *summary.ParamByName("FromDate");
  dezivadb::TDEZIVAParam& untilParam = *summary.ParamByName("UntilDate");
  const bool samePeriod = !fromParam.IsNull() && !untilParam.IsNull() &&
                          fromParam.Value().AsDateTime() == from && untilParam.Value().AsDateTime() == until;
  // The kept sums belong to one pair of dates and one filter. A change in any of them, or a view
  // closed by RefreshIncomeViews, reopens the query and drops the sums.
  if (!summary.Active() || !samePeriod || summary.Filter() != filter) {
    summary.Close();
    IncomeTotalsCached = false;
    fromParam.SetAsDate(from);
    untilParam.SetAsDate(until);
    summary.SetFilterText(filter);
    summary.SetFiltered(!filter.empty());
    summary.Open();
  }
  if (!IncomeTotalsCached) {
    TIncomeTotals totals;
    for (summary.First(); !summary.Eof(); summary.Next()) {
      const int tenant = summary.FieldByName("TenantId").AsInteger();
      const double due = FieldFloat(summary, "Due");
      // Rounding after each addition keeps float errors from piling up over many rows.
      totals.Due = RoundMoney(totals.Due + due);
      totals.Paid = RoundMoney(totals.Paid + FieldFloat(summary, "Paid"));
      totals.Before = RoundMoney(totals.Before + TenantBalanceBefore(tenant, 0, from));
      totals.Allocated = RoundMoney(totals.Allocated + TenantBalanceBefore(tenant, 1, from) + due -
                                    FieldFloat(summary, "PartialPaid"));
    }
    // Stored only after the whole pass, so an error on the way leaves no half sums marked as
    // valid.
    FIncomeTotals = totals;
    IncomeTotalsCached = true;
  }
  switch (kind) {
    case 0:
      text = MoneyText(FIncomeTotals.Due);
      break;
    case 1:
      text = MoneyText(FIncomeTotals.Paid);
      break;
    case 2:
      // The balance at the end of the period: 50 from before, 500 due and 450 paid give 100.
      text = MoneyText(RoundMoney(FIncomeTotals.Before + FIncomeTotals.Due - FIncomeTotals.Paid));
      break;
    case 3:
      text = MoneyText(FIncomeTotals.Allocated);
      break;
    default:
      break;
  }
}

}  // namespace tvdata
