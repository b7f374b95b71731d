// TRecycleBin: the marks of soft delete with their cascades, and the bin's restore and delete.

#include "data/services/recycle_bin.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"
#include "data/transaction_guard.h"

namespace tvdata {

namespace {

// The bin's sources by TableId: the table and its key column.
const std::pair<std::string, std::string> RecycleSources[] = {
    {"Property", "PropertyId"},    {"Expense", "ExpenseId"},     {"Income", "IncomeId"},
    {"Tenant", "TenantId"},        {"Dimension", "DimensionId"}, {"Asset", "AssetId"},
    {"Event", "EventId"},          {"Contact", "ContactId"},     {"BankItems", "ItemId"},
    {"Inspection", "InspectionId"}};

// The format with its "%s", "%s" and "%d" in turn replaced by the table, the key column and the key.
std::string ApplyFormat(const std::string& format, const std::string& table, const std::string& column,
                        int32_t key) {
  const std::string values[] = {table, column, std::to_string(key)};
  std::string text;
  size_t next = 0;
  for (size_t at = 0; at < format.size(); ++at) {
    if (format[at] == '%' && at + 1 < format.size() && (format[at + 1] == 's' || format[at + 1] == 'd') &&
        next < 3) {
      text += values[next++];
      ++at;
    } else {
      text += format[at];
    }
  }
  if (next != 3) throw std::invalid_argument("The recycle bin's statement \"" + format + "\" takes no row");
  return text;
}

}  // namespace

TRecycleBin::TRecycleBin(TServiceContext& context, TRecycleBinHooks hooks)
    : FContext(context), FHooks(std::move(hooks)) {}

std::pair<std::string, std::string> TRecycleBin::RecycleSource(int tableId) {
  if (tableId < 0 || tableId > 9) throw std::out_of_range("No recycle bin source " + std::to_string(tableId));
  return RecycleSources[tableId];
}

// ---- soft delete

bool TRecycleBin::SendToRecycleBin(tvds::TDataSet& dataSet, TRecycleCascade cascade) {
  if (!HasRecords(dataSet)) return false;
  // The row's own post tells of its table too: the screens hear of the whole send once.
  TNoticeBatch batch(FContext.Notices);
  dataSet.DisableControls();
  return ThenFinish(
      [&] {
        if (auto* table = dynamic_cast<dezivadb::TDEZIVATable*>(&dataSet)) {
          // The row may have gone (another user, another screen) since the list showed it.
          const tvds::TBookmark mark = table->GetBookmark();
          table->Refresh();
          if (!table->BookmarkValid(mark)) return false;
          table->GotoBookmark(mark);
          if (table->CompareBookmarks(table->GetBookmark(), mark) != 0) return false;
        }
        const auto markRow = [&] {
          dataSet.Edit();
          CancelOnFailure(dataSet, [&] {
            dataSet.FieldByName("IsDeleted").SetAsBoolean(true);
            dataSet.Post();
          });
        };
        if (cascade == TRecycleCascade::None) {
          markRow();
          RefreshDataSet(dataSet, false);
          if (const auto* table = dynamic_cast<const dezivadb::TDEZIVATable*>(&dataSet))
            FContext.Notices.Wrote({table->TableName()});
          return true;
        }
        const bool property = cascade == TRecycleCascade::Property;
        const int32_t parent = dataSet.FieldByName(property ? "PropertyId" : "TenantId").AsInteger();
        try {
          TTransactionGuard guard(FContext.Catalogue.Database(),
                                  property
                                      ? std::vector<std::string>{"Property", "Expense", "Tenant", "Income"}
                                      : std::vector<std::string>{"Tenant", "Income"});
          markRow();
          if (property)
            MarkPropertyChildren(parent);
          else
            MarkTenantChildren(parent);
          guard.Commit();
        } catch (...) {
          // The dataset shows the row as it is stored again, the mark rolled back with the children.
          try {
            RefreshDataSet(dataSet, false);
          } catch (...) {
            // The failure that left the transaction is the one to report.
          }
          throw;
        }
        RefreshDataSet(dataSet, false);
        if (property)
          FContext.Notices.Wrote({"Property", "Expense", "Tenant", "Income"});
        else
          FContext.Notices.Wrote({"Tenant", "Income"});
        return true;
      },
      [&] { dataSet.EnableControls(); });
}

// Only the children of this parent, and only while it is in the bin: rows restored earlier under
// another deleted parent stay live.
void TRecycleBin::MarkPropertyChildren(int32_t propertyId) {
  if (propertyId == -1) {
    FContext.Sql.ExecSql(
        "update expense set IsDeleted = true where IsDeleted = false and PropertyId in (select PropertyId "
        "from "
        "Property where IsDeleted = true)");
    FContext.Sql.ExecSql(
        "update tenant set IsDeleted = true where IsDeleted = false and PropertyId in (select PropertyId "
        "from "
        "Property where IsDeleted = true)");
    MarkTenantChildren(-1);
    return;
  }
  if (!FContext.Sql.QueryHasRowsFmt(
          "select PropertyId from Property where PropertyId = %d and IsDeleted = true", propertyId))
    return;
  FContext.Sql.ExecSqlFmt("update Expense set IsDeleted = true where IsDeleted = false and PropertyId = %d",
                          propertyId);
  // The income of the tenants this deletion takes, before they are marked.
  FContext.Sql.ExecSqlFmt(
      "update Income set IsDeleted = true where IsDeleted = false and TenantId in (select TenantId from "
      "Tenant "
      "where IsDeleted = false and PropertyId = %d)",
      propertyId);
  FContext.Sql.ExecSqlFmt("update Tenant set IsDeleted = true where IsDeleted = false and PropertyId = %d",
                          propertyId);
}

void TRecycleBin::MarkTenantChildren(int32_t tenantId) {
  if (tenantId == -1) {
    FContext.Sql.ExecSql(
        "update income set IsDeleted = true where IsDeleted = false and TenantId in (select TenantId from "
        "Tenant "
        "where IsDeleted = true)");
    return;
  }
  if (!FContext.Sql.QueryHasRowsFmt("select TenantId from Tenant where TenantId = %d and IsDeleted = true",
                                    tenantId))
    return;
  FContext.Sql.ExecSqlFmt("update Income set IsDeleted = true where IsDeleted = false and TenantId = %d",
                          tenantId);
}

void TRecycleBin::CascadePropertyDelete(int32_t propertyId) {
  TTransactionGuard guard(FContext.Catalogue.Database(), {"Expense", "Tenant", "Income"});
  MarkPropertyChildren(propertyId);
  guard.Commit();
  FContext.Notices.Wrote({"Expense", "Tenant", "Income"});
}

void TRecycleBin::CascadeTenantDelete(int32_t tenantId) {
  MarkTenantChildren(tenantId);
  FContext.Notices.Wrote({"Income"});
}

// ---- the recycle bin

void TRecycleBin::RecycleApply(const std::string& format) {
  dezivadb::TDEZIVAQuery& bin = FContext.Catalogue.sqlRecycle_();
  // Tags live in the open view only: a closed view has none.
  if (!bin.Active()) return;
  TChangeNotices::TTables written;
  // The rows handled before a failure are stored, each in its own transaction: they are told,
  // and leave the view, either way.
  ThenFinish(
      [&] {
        ApplyToTagged(format, written);
        return true;
      },
      [&] {
        RefreshDataSet(bin, false);
        if (!written.empty()) FContext.Notices.Wrote(written);
      });
}

void TRecycleBin::ApplyToTagged(const std::string& format, TChangeNotices::TTables& written) {
  dezivadb::TDEZIVAQuery& bin = FContext.Catalogue.sqlRecycle_();
  // Income leaves its payment allocations only when it leaves the database; a restored payment
  // keeps what it paid.
  const bool deleting = format.rfind("delete", 0) == 0;
  for (bin.First(); !bin.Eof(); bin.Next()) {
    if (!bin.FieldByName("Tagged").AsBoolean()) continue;
    const int tableId = bin.FieldByName("TableId").AsInteger();
    const int32_t key = bin.FieldByName("KeyValue").AsInteger();
    const auto [table, column] = RecycleSource(tableId);
    const std::string statement = ApplyFormat(format, table, column, key);
    if (tableId == 2 && deleting) {
      TTransactionGuard guard(FContext.Catalogue.Database(), {"Income", "PartialPayments"});
      FHooks.DeleteAllocations(key);
      FContext.Sql.ExecSql(statement);
      guard.Commit();
      written.insert({"Income", "PartialPayments"});
    } else if (tableId == 9 && deleting) {
      // An inspection leaves with its check items, categories and photographs, or not at all.
      TTransactionGuard guard(FContext.Catalogue.Database(), {"Inspection", "InspectionCheckItem",
                                                              "InspectionCategory", "InspectionPhotograph"});
      FContext.Sql.ExecSqlFmt(
          "delete from InspectionCheckItem where InspectionCategoryId in (select InspectionCategoryId from "
          "InspectionCategory where InspectionId = %d)",
          key);
      FContext.Sql.ExecSqlFmt("delete from InspectionCategory where InspectionId = %d", key);
      FContext.Sql.ExecSqlFmt("delete from InspectionPhotograph where InspectionId = %d", key);
      FContext.Sql.ExecSql(statement);
      guard.Commit();
      written.insert({"Inspection", "InspectionCheckItem", "InspectionCategory", "InspectionPhotograph"});
    } else {
      FContext.Sql.ExecSql(statement);
      written.insert(table);
    }
  }
}

void TRecycleBin::RestoreTagged() {
  TNoticeBatch batch(FContext.Notices);
  RecycleApply(RestoreFormat);
  FHooks.UpdateSummaries(-1, -1, 15);
  FContext.Notices.Wrote({"Summary"});
}

void TRecycleBin::TagAll(bool tagged) {
  dezivadb::TDEZIVAQuery& bin = FContext.Catalogue.sqlRecycle_();
  if (!bin.Active()) return;
  for (bin.First(); !bin.Eof(); bin.Next()) {
    bin.Edit();
    CancelOnFailure(bin, [&] {
      bin.FieldByName("Tagged").SetAsBoolean(tagged);
      bin.Post();
    });
  }
}

}  // namespace tvdata
