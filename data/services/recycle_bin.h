#pragma once
// TRecycleBin: soft delete (rows marked IsDeleted, with the cascade from properties to their
// expenses, tenants and income) and the recycle bin (sqlRecycle_: tagging, restore, permanent
// delete).
//
// The bin's rows name their source by TableId (0 Property ... 9 Inspection, RecycleSource). Only
// the children of a parent that is in the bin follow it, so rows restored earlier under another
// deleted parent stay live. A payment's allocations leave with it only when it leaves the database
// (the hook DeleteAllocations); the summaries after a restore come through the hook
// UpdateSummaries. Every write reports its tables through the change notices; the list a row was
// deleted from is read again on its row. GUI thread only; made once over the catalogue, which
// outlives it.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "data/services/service_context.h"
#include "data/shared_types.h"

namespace tvdata {

struct TRecycleBinHooks {
  // The allocations of an income row as charge or payment, and the cached totals they fed.
  std::function<void(int32_t incomeId)> DeleteAllocations;
  // As TDataModuleData::UpdateSummaries takes them.
  std::function<void(int propertyId, int tenantId, int flags)> UpdateSummaries;
};

class TRecycleBin {
 public:
  TRecycleBin(TServiceContext& context, TRecycleBinHooks hooks);
  TRecycleBin(const TRecycleBin&) = delete;
  TRecycleBin& operator=(const TRecycleBin&) = delete;

  static constexpr const char* RestoreFormat = "update %s set IsDeleted = false where %s = %d";
  static constexpr const char* DeleteFormat = "delete from %s where %s = %d";
  // The table and key column of a bin row's TableId; REQUIRES 0 <= tableId <= 9 (else
  // std::out_of_range).
  static std::pair<std::string, std::string> RecycleSource(int tableId);

  // Marks the current row IsDeleted; with a cascade the mark and the children's marks run in one
  // transaction, so a failure leaves all of them as they were and passes on. False without a row,
  // or when a table's row is gone under its bookmark.
  bool SendToRecycleBin(tvds::TDataSet& dataSet, TRecycleCascade cascade);
  // The live expenses and tenants of the deleted property, and the live income of those tenants,
  // to the bin; -1: of every deleted property (the repair of a database).
  void CascadePropertyDelete(int32_t propertyId);
  // The live income of the deleted tenant (-1: of every deleted tenant) to the bin.
  void CascadeTenantDelete(int32_t tenantId);
  // The statement format ("%s" table, "%s" key column, "%d" key) on every tagged bin row, each row
  // in a transaction of its own; "delete" formats also remove an income row's allocations and an
  // inspection's parts. A failing statement stops the walk; the bin is read again either way.
  void RecycleApply(const std::string& format);
  // The tagged rows restored, then the summaries.
  void RestoreTagged();
  // Every row of the bin tagged, or none.
  void TagAll(bool tagged);

 private:
  void MarkPropertyChildren(int32_t propertyId);
  void MarkTenantChildren(int32_t tenantId);
  void ApplyToTagged(const std::string& format, TChangeNotices::TTables& written);

  TServiceContext& FContext;
  TRecycleBinHooks FHooks;
};

}  // namespace tvdata
