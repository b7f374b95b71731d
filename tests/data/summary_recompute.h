#pragma once
// The Summary rows a database should hold, recomputed with SQL from Income, Expense and Tenant,
// and the rows it holds, both as sorted texts "ParentType|ParentId|SummaryType|expected|actual|
// period" (amounts with four decimals, the period as a date-time number, NULL for a null).

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dbaccess/query.h"
#include "platform/dataset/dates.h"

namespace tvtest {

class TSummaryRecompute {
 public:
  // Queries run on the named database of the default session.
  explicit TSummaryRecompute(std::string databaseName) : FDatabase(std::move(databaseName)) {}

  struct TSums {
    std::optional<double> Expected, Actual, Period;
    // SQL's sum and max: nulls skipped, null when every value is null.
    void Add(const TSums& other) {
      const auto sum = [](std::optional<double>& a, const std::optional<double>& b) {
        if (b) a = a.value_or(0) + *b;
      };
      sum(Expected, other.Expected);
      sum(Actual, other.Actual);
      if (other.Period && (!Period || *other.Period > *Period)) Period = other.Period;
    }
  };
  // ParentType, ParentId, SummaryType.
  using TKey = std::tuple<int, int, int>;

  // Every row, the financial year starting at yearStart.
  std::map<TKey, TSums> Expected(tvds::TDateTime yearStart) {
    std::map<TKey, TSums> rows;
    const std::string year = DateText(yearStart);
    for (const auto& [type, from] : {std::pair{3, std::string("1899-12-30")}, std::pair{2, year}}) {
      const std::string when = " and IncomeDate >= '" + from + "'";
      std::map<int, TSums> tenantLevel;
      Each(
          "select TenantId, sum(AmountDue), sum(AmountPaid), max(ForPeriod) from Income where IsDeleted = "
          "false and "
          "TenantId <> -1" +
              when + " group by TenantId",
          [&](int id, const TSums& sums) { tenantLevel[id].Add(sums); });
      // Income of tenant -1 is income without a tenant, kept under its property.
      Each(
          "select PropertyId, sum(AmountDue), sum(AmountPaid), max(ForPeriod) from Income where IsDeleted = "
          "false and TenantId = -1" +
              when + " group by PropertyId",
          [&](int id, const TSums& sums) { tenantLevel[-id].Add(sums); });
      for (const auto& [id, sums] : tenantLevel) rows[{1, id, type}] = sums;
      // A property's income: its live tenants' rows and its own (a parent without a tenant row).
      std::map<int, std::pair<int, bool>> tenants;  // id: property, deleted
      dezivadb::TDEZIVAQuery tenantRows;
      tenantRows.SetDatabaseName(FDatabase);
      tenantRows.SetSQL("select TenantId, PropertyId, IsDeleted from Tenant");
      tenantRows.Open();
      for (tenantRows.First(); !tenantRows.Eof(); tenantRows.Next())
        tenants[tenantRows.Fields()[0]->AsInteger()] = {tenantRows.Fields()[1]->AsInteger(),
                                                        tenantRows.Fields()[2]->AsBoolean()};
      for (const auto& [id, sums] : tenantLevel) {
        const auto tenant = tenants.find(id);
        if (tenant == tenants.end())
          rows[{0, -id, type}].Add(sums);
        else if (!tenant->second.second)
          rows[{0, tenant->second.first, type}].Add(sums);
      }
    }
    for (const auto& [type, from] : {std::pair{1, std::string("1899-12-30")}, std::pair{0, year}})
      Each(
          "select PropertyId, sum(ExpenseAmount), sum(ExpenseAmount) from Expense where IsDeleted = false "
          "and "
          "ExpenseDate >= '" +
              from + "' group by PropertyId",
          [&](int id, const TSums& sums) {
            rows[{0, id, type}] = sums;
          });
    return rows;
  }

  std::map<TKey, TSums> Stored() {
    std::map<TKey, TSums> rows;
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(FDatabase);
    query.SetSQL(
        "select ParentType, ParentId, SummaryType, AmountExpected, AmountActual, PeriodFor from Summary");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      const TKey key{query.Fields()[0]->AsInteger(), query.Fields()[1]->AsInteger(),
                     query.Fields()[2]->AsInteger()};
      if (rows.contains(key))
        rows[key].Expected = -999999;  // a second row for one parent shows as wrong
      else
        rows[key] = Sums(query, 3);
    }
    return rows;
  }

  static std::vector<std::string> Texts(const std::map<TKey, TSums>& rows) {
    std::vector<std::string> texts;
    for (const auto& [key, sums] : rows)
      texts.push_back(std::to_string(std::get<0>(key)) + "|" + std::to_string(std::get<1>(key)) + "|" +
                      std::to_string(std::get<2>(key)) + "|" + Number(sums.Expected) + "|" +
                      Number(sums.Actual) + "|" + Number(sums.Period));
    return texts;
  }

  static std::string DateText(tvds::TDateTime date) {
    int y = 0, m = 0, d = 0;
    tvds::DecodeDate(date, y, m, d);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
  }

 private:
  static std::string Number(const std::optional<double>& value) {
    if (!value) return "NULL";
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", *value);
    return text;
  }

  static TSums Sums(dezivadb::TDEZIVAQuery& query, int first) {
    TSums sums;
    std::optional<double>* targets[] = {&sums.Expected, &sums.Actual, &sums.Period};
    for (int k = 0; k < 3 && first + k < query.Fields().Count(); ++k) {
      tvds::TField* field = query.Fields()[first + k];
      if (!field->IsNull())
        *targets[k] =
            field->DataType() == tvds::TFieldType::ftDateTime || field->DataType() == tvds::TFieldType::ftDate
                ? field->AsDateTime()
                : field->AsFloat();
    }
    return sums;
  }

  void Each(const std::string& sql, const std::function<void(int, const TSums&)>& row) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(FDatabase);
    query.SetSQL(sql);
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) row(query.Fields()[0]->AsInteger(), Sums(query, 1));
  }

  std::string FDatabase;
};

}  // namespace tvtest
