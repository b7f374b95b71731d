// TSummaryService: the stored summaries, the figures derived from them, the refreshes of the
// views over them, the calculated status columns and the footer totals of the income screen.

#include "data/services/summaries.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "data/catalogue.h"
#include "data/currency_settings.h"
#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"
#include "data/trace_log.h"
#include "data/transaction_guard.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

// The kinds of the flag bits: SummaryType, flag text.
struct TSummaryKind {
  int Bit;
  int Type;
  const char* Text;
};
constexpr TSummaryKind SummaryKinds[] = {{1, 0, "EY "}, {2, 1, "ET "}, {4, 2, "IY "}, {8, 3, "IT"}};

constexpr int IncomeYear = 4;
constexpr int IncomeAll = 8;
constexpr int ExpenseYear = 1;
constexpr int ExpenseAll = 2;

// The value written in place of the summary type, with its comment, in the insert texts.
constexpr const char* TypePlaceholders[] = {"0 /* overwriten in TDataModuleData.UpdateSummaries */",
                                            "0 /* overwritten in TDataModuleData.UpdateSummaries */"};

double FieldFloat(tvds::TDataSet& dataSet, const char* name) {
  tvds::TField* field = dataSet.FindField(name);
  return field && !field->IsNull() ? field->AsFloat() : 0;
}

// The rebuild texts as the sound statements run them. The property income sums the tenant-level
// rows with an outer join, so that a property's own income (a negative parent without a tenant
// row, which the text's COALESCE and "TenantId is null" are written for) counts too.
std::string RebuildText(const std::string& name, int type) {
  const TDataSetSpec* spec = FindDataSetSpec(name);
  if (!spec) throw std::out_of_range("No statement " + name + " in the catalogue");
  std::string sql = spec->Sql;
  for (const char* placeholder : TypePlaceholders) {
    const size_t at = sql.find(placeholder);
    if (at != std::string::npos) sql.replace(at, std::string(placeholder).size(), std::to_string(type));
  }
  const std::string inner = "from Summary inner join Tenant";
  if (const size_t at = sql.find(inner); at != std::string::npos)
    sql.replace(at, inner.size(), "from Summary left outer join Tenant");
  return sql;
}

// The text with `condition` and-ed in front of its WHERE conditions.
std::string NarrowedText(std::string sql, const std::string& condition) {
  const std::string where = " where ";
  const size_t at = sql.find(where);
  if (at == std::string::npos || sql.find(where, at + 1) != std::string::npos)
    throw std::logic_error("No single where in " + sql);
  sql.insert(at + where.size(), condition + " and ");
  return sql;
}

}  // namespace

// ---- rebuilding

std::string TSummaryService::SummaryFlagText(int flags) {
  std::string text;
  for (const TSummaryKind& kind : SummaryKinds)
    if (flags & kind.Bit) text += kind.Text;
  return text;
}

std::unique_ptr<dezivadb::TDEZIVAQuery> TSummaryService::MakeStatement(const std::string& name,
                                                                       const std::string& sql) {
  auto statement = std::make_unique<dezivadb::TDEZIVAQuery>();
  statement->SetSessionName(FContext.Catalogue.Database().SessionName());
  statement->SetDatabaseName(FContext.Catalogue.Database().DatabaseName());
  statement->SetSQL(sql);
  for (const TParamSpec& param : FindDataSetSpec(name)->Params)
    if (dezivadb::TDEZIVAParam* found = statement->Params().FindParam(param.Name))
      found->SetDataType(param.Type);
  return statement;
}

dezivadb::TDEZIVAQuery& TSummaryService::SummaryStatement(const std::string& name, int type,
                                                          const std::string& variant) {
  const std::string key = name + "/" + std::to_string(type) + "/" + variant;
  std::unique_ptr<dezivadb::TDEZIVAQuery>& statement = FSummaryStatements[key];
  if (!statement) {
    std::string sql = RebuildText(name, type);
    if (!variant.empty()) {
      // The property's own income without a tenant row: the same text for one property.
      const std::string groupBy = " group by ParentId";
      const size_t at = sql.rfind(groupBy);
      if (at == std::string::npos) throw std::logic_error("No group in " + name);
      sql.insert(at, variant);
    }
    statement = MakeStatement(name, sql);
  }
  return *statement;
}

dezivadb::TDEZIVAQuery& TSummaryService::OneParentDelete() {
  std::unique_ptr<dezivadb::TDEZIVAQuery>& statement = FSummaryStatements["sqlDeleteSummaries/one"];
  if (!statement) {
    // Every branch of the text names its parent id but those of all properties and all tenants,
    // which the caller leaves out: the ids taken first give the rows the branches choose from.
    statement = MakeStatement("sqlDeleteSummaries",
                              NarrowedText(FindDataSetSpec("sqlDeleteSummaries")->Sql,
                                           "ParentId in (:PropertyId1, :TenantId1, -:PropertyId1)"));
  }
  return *statement;
}

dezivadb::TDEZIVAQuery& TSummaryService::OnePropertyIncome(int propertyId) {
  if (!FPropertyTenants)
    FPropertyTenants = FContext.Sql.ValueQuery(
        "select TenantId from Tenant where PropertyId = :PropertyId and IsDeleted = false order by TenantId");
  // The text takes the tenant rows of the property's live tenants and the rows of its own income
  // (parent -property): those parents first, as literals, so that the index gives their rows.
  std::set<int32_t> parents = {-propertyId};
  FPropertyTenants->Close();
  FPropertyTenants->ParamByName("PropertyId")->SetAsInteger(propertyId);
  FPropertyTenants->Open();
  for (FPropertyTenants->First(); !FPropertyTenants->Eof(); FPropertyTenants->Next())
    parents.insert(FPropertyTenants->Fields()[0]->AsInteger());
  FPropertyTenants->Close();
  std::string ids;
  for (const int32_t parent : parents) ids += (ids.empty() ? "" : ", ") + std::to_string(parent);
  const std::string sql =
      NarrowedText(RebuildText("sqlAddPropertyIncome", 0), "Summary.ParentId in (" + ids + ")");
  if (!FPropertyIncome || FPropertyIncome->SQL() != sql)
    FPropertyIncome = MakeStatement("sqlAddPropertyIncome", sql);
  return *FPropertyIncome;
}

void TSummaryService::RunSummaryStatement(dezivadb::TDEZIVAQuery& statement,
                                          const std::vector<std::pair<std::string, tvds::TVariant>>& values) {
  for (const auto& [name, value] : values) statement.ParamByName(name)->SetValue(value);
  statement.ExecSQL();
}

// The income of one tenant-level parent (a tenant, or -1 for all) from the date on.
void TSummaryService::RebuildTenantIncome(int parentId, int type, TDateTime from) {
  RunSummaryStatement(SummaryStatement("sqlAddTenantIncome", type),
                      {{"ParentId1", tvds::TVariant(parentId)},
                       {"ParentId2", tvds::TVariant(parentId)},
                       {"DateFrom", tvds::TVariant::FromDate(from)}});
}

void TSummaryService::UpdateSummaries(int propertyId, int tenantId, int flags) {
  if ((flags & 15) == 0) return;
  const TClock& clock = FContext.Clock;
  const TDateTime started = clock.Now();
  const TDateTime yearStart = FContext.Settings.CurrentFinancialYearStart();
  const auto typeIf = [&](int bit, int type) { return tvds::TVariant(flags & bit ? type : -2); };
  const int p = propertyId;
  const int t = tenantId;

  // The delete and the inserts are one change: a failure leaves the rows of before.
  TTransactionGuard guard(FContext.Catalogue.Database(), {"Summary"});
  RunSummaryStatement(p != -1 && t != -1 ? OneParentDelete() : FContext.Catalogue.sqlDeleteSummaries(),
                      {{"PropertyId1", tvds::TVariant(p)},
                       {"PropertyId2", tvds::TVariant(p)},
                       {"TenantId1", tvds::TVariant(t)},
                       {"TenantId2", tvds::TVariant(t)},
                       {"Type1", typeIf(IncomeYear, 2)},
                       {"Type2", typeIf(IncomeAll, 3)},
                       {"Type3", typeIf(ExpenseYear, 0)},
                       {"Type4", typeIf(ExpenseAll, 1)}});

  // Income kinds: all time first, then the year.
  std::vector<std::pair<int, TDateTime>> incomeKinds;
  if (flags & IncomeAll) incomeKinds.push_back({3, 0});
  if (flags & IncomeYear) incomeKinds.push_back({2, yearStart});

  // The delete takes, besides tenant t, the tenant-level rows of property p's own income (parent
  // -p) and, for t = -2, those of parent -2. They are built again here unless all tenants are, so
  // that the property's own income is not lost from its rows until the next full rebuild.
  std::vector<int> ownIncomeOf;
  if (t != -1) {
    if (p > 0) ownIncomeOf.push_back(p);
    if (t < -1 && t != -p) ownIncomeOf.push_back(-t);
  }
  for (const auto& [type, from] : incomeKinds) {
    if (t != -2) RebuildTenantIncome(t, type, from);
    if (t == -1)
      RunSummaryStatement(SummaryStatement("sqlAddNonTenantIncome", type),
                          {{"ParentId1", tvds::TVariant(t)},
                           {"ParentId2", tvds::TVariant(t)},
                           {"DateFrom", tvds::TVariant::FromDate(from)}});
    for (const int property : ownIncomeOf) {
      // Income against the property itself (tenant -property; tenant -1 is every tenant) ...
      if (property != 1 && !(t != -2 && -property == t)) RebuildTenantIncome(-property, type, from);
      // ... and the rows of tenant -1 that belong to it.
      dezivadb::TDEZIVAQuery& own =
          SummaryStatement("sqlAddNonTenantIncome", type, " and PropertyId = :PropertyId");
      RunSummaryStatement(own, {{"ParentId1", tvds::TVariant(-1)},
                                {"ParentId2", tvds::TVariant(-1)},
                                {"DateFrom", tvds::TVariant::FromDate(from)},
                                {"PropertyId", tvds::TVariant(property)}});
    }
  }

  if (p != -2) {
    if (flags & (IncomeYear | IncomeAll))
      RunSummaryStatement(p == -1 ? SummaryStatement("sqlAddPropertyIncome", 0) : OnePropertyIncome(p),
                          {{"Type1", typeIf(IncomeYear, 2)},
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
  guard.Commit();
  LogElapsedFmt(clock.Now() - started, "Action,UpdateSummaries %s T=%d,P=%d,", SummaryFlagText(flags).c_str(),
                t, p);
}

// ---- derived values

double TSummaryService::TenantOutstanding(int tenantId) {
  dezivadb::TDEZIVAQuery& summary = FContext.Catalogue.sqlTenantIdIncomeSummary_();
  summary.Open();
  const tvds::TVariant outstanding = summary.Lookup("TenantId", tvds::TVariant(tenantId), "Outstanding");
  return outstanding.IsNullOrEmpty() ? 0 : RoundMoney(outstanding.AsFloat());
}

TDateTime TSummaryService::TenantLastPeriod(int tenantId) {
  dezivadb::TDEZIVAQuery& summary = FContext.Catalogue.sqlTenantIdIncomeSummary_();
  summary.Open();
  const tvds::TVariant period = summary.Lookup("TenantId", tvds::TVariant(tenantId), "Period");
  return period.IsNullOrEmpty() ? FContext.Clock.Today() : period.AsDateTime();
}

int64_t TSummaryService::TenantUnallocatedPaid(int tenantId) {
  const double paid = FContext.Sql.QueryFloat(
      "select coalesce(sum(AmountPaid), 0) from Income where IsDeleted = false and Payment = true and "
      "TenantId = " +
      std::to_string(tenantId));
  const double allocated = FContext.Sql.QueryFloat(
      "select coalesce(sum(P.PartialPayment), 0) from PartialPayments P inner join Income I on I.IncomeId = "
      "P.IncomePaidId where P.IsDeleted = false and I.IsDeleted = false and I.TenantId = " +
      std::to_string(tenantId));
  return std::llround((paid - allocated) * 10000.0);
}

int32_t TSummaryService::TenantCount() {
  return FContext.Sql.QueryInteger("select count(*) from tenant where IsDeleted = false");
}

void TSummaryService::tblProperty_CalcFields(tvds::TDataSet& dataSet) {
  // Owners share the handler without the property columns.
  if (tvds::TField* total = dataSet.FindField("TotalYear"))
    total->SetAsFloat(FieldFloat(dataSet, "IncomeYear") - FieldFloat(dataSet, "ExpenseYear"));
  if (tvds::TField* total = dataSet.FindField("TotalAll"))
    total->SetAsFloat(FieldFloat(dataSet, "IncomeAll") - FieldFloat(dataSet, "ExpenseAll"));
  tvds::TField* parent = dataSet.FindField("ParentId");
  tvds::TField* property = dataSet.FindField("PropertyId");
  if (parent && property) parent->SetValue(property->Value());
}

void TSummaryService::sqlPropertyTenant_CalcFields(tvds::TDataSet& dataSet) {
  tvds::TField& overdue = dataSet.FieldByName("RentOverdue");
  tvds::TField& situation = dataSet.FieldByName("RentSituation");
  overdue.Clear();
  situation.SetAsString("");
  tvds::TField& nextDue = dataSet.FieldByName("NextRentDue");
  if (nextDue.IsNull()) return;
  if (FContext.Clock.Today() > nextDue.AsDateTime()) {
    situation.SetAsString("Rent Overdue");
    return;
  }
  const double outstanding = TenantOutstanding(dataSet.FieldByName("TenantId").AsInteger());
  if (outstanding > 0) {
    situation.SetAsString("Rent Outstanding");
    overdue.SetAsFloat(outstanding);
  }
}

TSummaryService::TSummaryService(TServiceContext& context, THooks hooks)
    : FContext(context), FHooks(std::move(hooks)) {
  const auto propertyTotals = [this](tvds::TDataSet& dataSet) { tblProperty_CalcFields(dataSet); };
  FContext.Catalogue.tblProperty_().OnCalcFields = propertyTotals;
  FContext.Catalogue.tblOwners_().OnCalcFields = propertyTotals;
  FContext.Catalogue.sqlPropertyTenant_().OnCalcFields = [this](tvds::TDataSet& dataSet) {
    sqlPropertyTenant_CalcFields(dataSet);
  };
}

// ---- refreshes

namespace {

// The calculated columns of the current row when it is the one changed, else of every row.
void RecalcRowsOf(tvds::TDataSet& dataSet, const char* keyField, int key) {
  if (!dataSet.Active()) return;
  tvds::TField* field = dataSet.FindField(keyField);
  const bool current = field && !dataSet.IsEmpty() && !field->IsNull() && field->AsInteger() == key;
  if (!current) {
    RecalcAllRecords(dataSet);
    return;
  }
  // Reading the row again can land on another row of a result that changed under it: the
  // changed row stays the focused one.
  RecalcCurrentRecord(dataSet);
  field = dataSet.FindField(keyField);
  if (field && (field->IsNull() || field->AsInteger() != key)) dataSet.Locate(keyField, tvds::TVariant(key), 0);
}

}  // namespace

void TSummaryService::RefreshIncomeViews(int propertyId, int tenantId, bool withTable) {
  if (withTable) RefreshDataSet(FContext.Catalogue.tblIncome_());
  RefreshDataSet(FContext.Catalogue.sqlTenantIncome_());
  RefreshDataSet(FContext.Catalogue.sqlPropertyIncome_());
  FContext.Catalogue.sqlTenantSummary_().Close();
  FContext.Catalogue.sqlTenantBalance_().Close();
  FIncomeTotalsCached = false;
  MarkStale(FContext.Catalogue.sqlIncomeTenantList_());
  RefreshDataSet(FContext.Catalogue.sqlTenantIdIncomeSummary_());
  if (propertyId != -2) RecalcRowsOf(FContext.Catalogue.sqlPropertyTenant_(), "PropertyId", propertyId);
  if (tenantId != -2) RecalcRowsOf(FContext.Catalogue.sqlTenantList_(), "TenantId", tenantId);
}

std::vector<const void*> TSummaryService::SummaryViewsReadAgain(int tenantId) {
  std::vector<const void*> readAgain = {&FContext.Catalogue.sqlPropertyIncome_(),
                                        &FContext.Catalogue.sqlTenantIdIncomeSummary_()};
  // The tenant list's row of the tenant is calculated again (or, when another row is current,
  // every row): the balances of the other tenants are as they were.
  if (tenantId != -2) readAgain.push_back(&FContext.Catalogue.sqlTenantList_());
  return readAgain;
}

void TSummaryService::IncomeWritten(int propertyId, int tenantId, const tvds::TDataSet& wroteBy) {
  RefreshIncomeViews(propertyId, tenantId, false);
  std::vector<const void*> readAgain = SummaryViewsReadAgain(tenantId);
  readAgain.push_back(&FContext.Catalogue.sqlTenantIncome_());
  FContext.Notices.Wrote({"Income", "Summary"}, &wroteBy, readAgain);
}

void TSummaryService::TenantBalanceChanged(int32_t tenantId, bool openList) {
  // The list's Owing is a lookup into the summary: the summary is read before the list.
  RefreshDataSet(FContext.Catalogue.sqlTenantIdIncomeSummary_());
  dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlTenantList_();
  RefreshDataSet(tenants, openList);
  if (tenants.Active()) tenants.Locate("TenantId", tvds::TVariant(tenantId), 0);
  dezivadb::TDEZIVAQuery& propertyTenants = FContext.Catalogue.sqlPropertyTenant_();
  RefreshDataSet(propertyTenants);
  if (propertyTenants.Active()) propertyTenants.Locate("TenantId", tvds::TVariant(tenantId), 0);
}

void TSummaryService::RefreshExpenseViews(bool withTable) {
  RefreshDataSet(FContext.Catalogue.sqlPropertyExpense_());
  RecalcCurrentRecord(FContext.Catalogue.tblProperty_());
  if (withTable) RefreshDataSet(FContext.Catalogue.tblExpense_());
}

void TSummaryService::RefreshAllTotals() {
  RefreshDataSet(FContext.Catalogue.tblIncome_());
  RefreshDataSet(FContext.Catalogue.sqlTenantIncome_());
  RefreshDataSet(FContext.Catalogue.sqlPropertyIncome_());
  RefreshDataSet(FContext.Catalogue.sqlPropertyTenant_());
  FContext.Catalogue.sqlTenantIdIncomeSummary_().Close();
  RefreshDataSet(FContext.Catalogue.sqlPropertyExpense_());
  RefreshDataSet(FContext.Catalogue.tblProperty_());
  RefreshDataSet(FContext.Catalogue.sqlTenantList_());
}

void TSummaryService::RefreshPropertyTotals() {
  for (dezivadb::TDEZIVAQuery* query :
       {&FContext.Catalogue.sqlPropertyExpense_(), &FContext.Catalogue.sqlPropertyIncome_()}) {
    query->Close();
    query->Open();
  }
  RefreshIfActive(FContext.Catalogue.tblProperty_());
  if (FHooks.PropertyScreenChanged) FHooks.PropertyScreenChanged();
}

// ---- footer totals of the income screen

std::string TSummaryService::MoneyText(double amount) {
  tvds::TMoneyFormat format = MoneyFormatOf(CurrencySettings());
  format.Decimals = std::max(0, format.Decimals);
  const double places = std::round(std::fabs(amount) * std::pow(10.0, format.Decimals));
  return tvds::MoneyLayout(static_cast<uint64_t>(places), amount < 0, format);
}

double TSummaryService::TenantBalanceBefore(int tenantId, int kind, TDateTime date) {
  dezivadb::TDEZIVAQuery& balance = FContext.Catalogue.sqlTenantBalance_();
  dezivadb::TDEZIVAParam& param = *balance.ParamByName("IncomeDate");
  if (!balance.Active() || param.IsNull() || param.Value().AsDateTime() != date) {
    balance.Close();
    param.SetAsDate(date);
    balance.Open();
  }
  if (!balance.Locate("TenantId", tvds::TVariant(tenantId), 0)) return 0;
  const double due = FieldFloat(balance, "Due");
  return kind == 1 ? due - FieldFloat(balance, "PartialPaid") : due - FieldFloat(balance, "Paid");
}

void TSummaryService::IncomeSummaryText(const std::string& filter, int kind, std::string& text,
                                        TDateTime until, TDateTime from) {
  text = "-";
  // Recurring items are not income rows: their screen has no totals.
  if (filter.find("Recur") != std::string::npos) {
    FIncomeTotalsCached = false;
    return;
  }
  dezivadb::TDEZIVAQuery& summary = FContext.Catalogue.sqlTenantSummary_();
  dezivadb::TDEZIVAParam& fromParam = *summary.ParamByName("FromDate");
  dezivadb::TDEZIVAParam& untilParam = *summary.ParamByName("UntilDate");
  const bool samePeriod = !fromParam.IsNull() && !untilParam.IsNull() &&
                          fromParam.Value().AsDateTime() == from && untilParam.Value().AsDateTime() == until;
  if (!summary.Active() || !samePeriod || summary.Filter() != filter) {
    summary.Close();
    FIncomeTotalsCached = false;
    fromParam.SetAsDate(from);
    untilParam.SetAsDate(until);
    summary.SetFilterText(filter);
    summary.SetFiltered(!filter.empty());
    summary.Open();
  }
  if (!FIncomeTotalsCached) {
    TIncomeTotals totals;
    for (summary.First(); !summary.Eof(); summary.Next()) {
      const int tenant = summary.FieldByName("TenantId").AsInteger();
      const double due = FieldFloat(summary, "Due");
      totals.Due = RoundMoney(totals.Due + due);
      totals.Paid = RoundMoney(totals.Paid + FieldFloat(summary, "Paid"));
      totals.Before = RoundMoney(totals.Before + TenantBalanceBefore(tenant, 0, from));
      totals.Allocated = RoundMoney(totals.Allocated + TenantBalanceBefore(tenant, 1, from) + due -
                                    FieldFloat(summary, "PartialPaid"));
    }
    FIncomeTotals = totals;
    FIncomeTotalsCached = true;
  }
  switch (kind) {
    case 0:
      text = MoneyText(FIncomeTotals.Due);
      break;
    case 1:
      text = MoneyText(FIncomeTotals.Paid);
      break;
    case 2:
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
