// TDataModuleData: soft delete (rows marked IsDeleted, with the cascade from properties to their
// expenses, tenants and income) and the recycle bin (tagging, restore, permanent delete).

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/shell_services.h"
#include "data/transaction_guard.h"

namespace tvdata {

namespace {

// The bin's sources by TableId: the table and its key column.
const std::pair<std::string, std::string> RecycleSources[] = {
    {"Property", "PropertyId"},    {"Expense", "ExpenseId"},     {"Income", "IncomeId"},
    {"Tenant", "TenantId"},        {"Dimension", "DimensionId"}, {"Asset", "AssetId"},
    {"Event", "EventId"},          {"Contact", "ContactId"},     {"BankItems", "ItemId"},
    {"Inspection", "InspectionId"}};

const std::string RestoreFormat = "update %s set IsDeleted = false where %s = %d";
const std::string DeleteFormat = "delete from %s where %s = %d";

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

void TDataModuleData::WireRecycle() {
  Action("ActionRecycleRestore")->SetOnExecute([this](TDataAction&) { ActionRecycleRestoreExecute(); });
  Action("ActionRecycleDelete")->SetOnExecute([this](TDataAction&) { ActionRecycleDeleteExecute(); });
  for (const char* name : {"ActionRecycleRestore", "ActionRecycleDelete"})
    Action(name)->SetOnUpdate([this](TDataAction&) { ActionRecycleDeleteUpdate(); });
  Action("ActionRecycleSelectAll")->SetOnExecute([this](TDataAction&) {
    ActionRecycleSelectAllExecute(true);
  });
  Action("ActionRecycleSelectNone")->SetOnExecute([this](TDataAction&) {
    ActionRecycleSelectAllExecute(false);
  });
}

std::pair<std::string, std::string> TDataModuleData::RecycleSource(int tableId) {
  if (tableId < 0 || tableId > 9) throw std::out_of_range("No recycle bin source " + std::to_string(tableId));
  return RecycleSources[tableId];
}

// ---- soft delete

bool TDataModuleData::SendToRecycleBin(tvds::TDataSet& dataSet, bool confirm, TRecycleCascade cascade) {
  if (confirm && !FServices.Shell.Confirm("Are you sure you want to send this record to the recycle bin?"))
    return false;
  if (!HasRecords(dataSet)) return false;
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
          return true;
        }
        const bool property = cascade == TRecycleCascade::Property;
        const int32_t parent = dataSet.FieldByName(property ? "PropertyId" : "TenantId").AsInteger();
        try {
          TTransactionGuard guard(
              DbPrimary(), property ? std::vector<std::string>{"Property", "Expense", "Tenant", "Income"}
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
          RefreshAllTotals();
        else
          RefreshIncomeViews(-1, -1, true);
        return true;
      },
      [&] { dataSet.EnableControls(); });
}

// Only the children of this parent, and only while it is in the bin: rows restored earlier under
// another deleted parent stay live.
void TDataModuleData::MarkPropertyChildren(int32_t propertyId) {
  if (propertyId == -1) {
    ExecSql(
        "update expense set IsDeleted = true where IsDeleted = false and PropertyId in (select PropertyId "
        "from "
        "Property where IsDeleted = true)");
    ExecSql(
        "update tenant set IsDeleted = true where IsDeleted = false and PropertyId in (select PropertyId "
        "from "
        "Property where IsDeleted = true)");
    MarkTenantChildren(-1);
    return;
  }
  if (!QueryHasRowsFmt("select PropertyId from Property where PropertyId = %d and IsDeleted = true",
                       propertyId))
    return;
  ExecSqlFmt("update Expense set IsDeleted = true where IsDeleted = false and PropertyId = %d", propertyId);
  // The income of the tenants this deletion takes, before they are marked.
  ExecSqlFmt(
      "update Income set IsDeleted = true where IsDeleted = false and TenantId in (select TenantId from "
      "Tenant "
      "where IsDeleted = false and PropertyId = %d)",
      propertyId);
  ExecSqlFmt("update Tenant set IsDeleted = true where IsDeleted = false and PropertyId = %d", propertyId);
}

void TDataModuleData::MarkTenantChildren(int32_t tenantId) {
  if (tenantId == -1) {
    ExecSql(
        "update income set IsDeleted = true where IsDeleted = false and TenantId in (select TenantId from "
        "Tenant "
        "where IsDeleted = true)");
    return;
  }
  if (!QueryHasRowsFmt("select TenantId from Tenant where TenantId = %d and IsDeleted = true", tenantId))
    return;
  ExecSqlFmt("update Income set IsDeleted = true where IsDeleted = false and TenantId = %d", tenantId);
}

void TDataModuleData::CascadePropertyDelete(int32_t propertyId) {
  TTransactionGuard guard(DbPrimary(), {"Expense", "Tenant", "Income"});
  MarkPropertyChildren(propertyId);
  guard.Commit();
  RefreshAllTotals();
}

void TDataModuleData::CascadeTenantDelete(int32_t tenantId, bool refresh) {
  MarkTenantChildren(tenantId);
  if (refresh) RefreshIncomeViews(-1, -1, true);
}

// ---- the recycle bin

void TDataModuleData::RecycleApply(const std::string& format) {
  dezivadb::TDEZIVAQuery& bin = Catalogue().sqlRecycle_();
  // Tags live in the open view only: a closed view has none. A failing statement stops the walk;
  // the view is read again either way, so that rows already handled leave it.
  if (!bin.Active()) return;
  ThenFinish(
      [&] {
        ApplyToTagged(format);
        return true;
      },
      [&] { RefreshDataSet(bin, false); });
}

void TDataModuleData::ApplyToTagged(const std::string& format) {
  dezivadb::TDEZIVAQuery& bin = Catalogue().sqlRecycle_();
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
      TTransactionGuard guard(DbPrimary(), {"Income", "PartialPayments"});
      DeleteAllocations(key);
      ExecSql(statement);
      guard.Commit();
    } else if (tableId == 9 && deleting) {
      // An inspection leaves with its check items, categories and photographs, or not at all.
      TTransactionGuard guard(
          DbPrimary(), {"Inspection", "InspectionCheckItem", "InspectionCategory", "InspectionPhotograph"});
      ExecSqlFmt(
          "delete from InspectionCheckItem where InspectionCategoryId in (select InspectionCategoryId from "
          "InspectionCategory where InspectionId = %d)",
          key);
      ExecSqlFmt("delete from InspectionCategory where InspectionId = %d", key);
      ExecSqlFmt("delete from InspectionPhotograph where InspectionId = %d", key);
      ExecSql(statement);
      guard.Commit();
    } else {
      ExecSql(statement);
    }
  }
}

void TDataModuleData::ActionRecycleRestoreExecute() {
  dezivadb::TDEZIVAQuery& bin = Catalogue().sqlRecycle_();
  // The kinds restored are read from the tags before the bin is read again (the restored rows
  // leave it then).
  std::set<int> restored;
  if (bin.Active())
    for (bin.First(); !bin.Eof(); bin.Next())
      if (bin.FieldByName("Tagged").AsBoolean()) restored.insert(bin.FieldByName("TableId").AsInteger());
  RecycleApply(RestoreFormat);
  // The list of every kind restored is read again.
  static const std::map<int, std::vector<std::string>> lists = {{0, {"tblProperty_", "sqlPropertyList_"}},
                                                                {1, {"tblExpense_"}},
                                                                {2, {"tblIncome_"}},
                                                                {3, {"sqlTenantList_"}},
                                                                {6, {"tblEvent_"}},
                                                                {9, {"tblInspection_"}}};
  for (const int kind : restored)
    if (const auto found = lists.find(kind); found != lists.end())
      for (const std::string& name : found->second) RefreshDataSet(*DataSet(name));
  UpdateSummaries(-1, -1, 15);
  RefreshDataSet(bin);
  RefreshAllTotals();
  RefreshDataSet(Catalogue().sqlProperty_());
}

void TDataModuleData::ActionRecycleDeleteExecute() {
  if (!FServices.Shell.Confirm("Do you want to permanently delete the item(s).")) return;
  RecycleApply(DeleteFormat);
}

void TDataModuleData::ActionRecycleSelectAllExecute(bool tagged) {
  dezivadb::TDEZIVAQuery& bin = Catalogue().sqlRecycle_();
  if (!bin.Active()) return;
  for (bin.First(); !bin.Eof(); bin.Next()) {
    bin.Edit();
    CancelOnFailure(bin, [&] {
      bin.FieldByName("Tagged").SetAsBoolean(tagged);
      bin.Post();
    });
  }
}

void TDataModuleData::ActionRecycleDeleteUpdate() {
  dezivadb::TDEZIVAQuery& bin = Catalogue().sqlRecycle_();
  const bool enabled = HasRecords(bin) && !bin.FieldByName("KeyValue").IsNull();
  for (const char* name : {"ActionRecycleRestore", "ActionRecycleDelete"}) Action(name)->SetEnabled(enabled);
}

}  // namespace tvdata
