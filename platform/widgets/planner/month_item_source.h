#pragma once
// TMonthItemSource: the month planner's items of one month read from a dataset and written back.
//
// - Field map: the names of the start, end, key, resource, subject, notes, rule and first and last
//   occurrence fields of the dataset.
// - Load (at activation, at a change of the month while active, and at Reload), all with the
//   dataset's controls disabled (bound grids neither follow the load nor lose their row):
//   OnSetFilter; a walk over the dataset that makes or keeps one item per row whose span overlaps
//   the month (a repeating row gives a series item, not drawn, and one item per occurrence inside
//   the month, each pointing to it), OnFieldsToItem per row for the row's item; OnResetFilter
//   (also after a failure); the dataset back on its row. The items no row supports leave the
//   planner.
// - New item and update: the item's first and last occurrence are set (a one-off item: its start
//   and end; a series: the start of its first and the end of its last occurrence, bounded by COUNT
//   or UNTIL; without an end: NoEnd), a new item gets a key (a GUID in text form with braces), then
//   OnWriteItem stores it.
// - Free: unless the item is unbound, OnDeleteItem (which deletes its row), and the row is looked
//   up by key and deleted when OnDeleteItem is not set.
// - Resources: resource index, position index and display name; the planner shows one column per
//   resource up to NumberOfResources (one column without a header while there are none).
//
// The planner and the data source must outlive the source (it unsets itself from the planner
// when it goes). GUI thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/widgets/planner/month_planner.h"

namespace tvds {
class TDataSet;
class TDataSource;
}  // namespace tvds

namespace tvwidgets {

struct TMonthFieldMap {
  std::string StartTime;
  std::string EndTime;
  std::string Key;
  std::string Resource;
  std::string Subject;
  std::string Notes;
  std::string Recurrency;
  std::string MinTime;
  std::string MaxTime;
};

struct TPlannerResource {
  int ResourceIndex = -1;
  int PositionIndex = 0;
  std::string DisplayName;
};

class TMonthItemSource : public TPlannerItemStore {
 public:
  using TDateTime = tvds::TDateTime;
  // The last occurrence of a series without an end: 31 December 9999.
  static TDateTime NoEnd();

  explicit TMonthItemSource(TMonthPlanner& planner);
  ~TMonthItemSource() override;
  TMonthItemSource(const TMonthItemSource&) = delete;
  TMonthItemSource& operator=(const TMonthItemSource&) = delete;

  TMonthPlanner& Planner() const { return FPlanner; }
  void SetDataSource(tvds::TDataSource* source) { FSource = source; }
  tvds::TDataSource* DataSource() const { return FSource; }
  tvds::TDataSet* DataSet() const;
  TMonthFieldMap& Fields() { return FFields; }

  int Year() const { return FYear; }
  int Month() const { return FMonth; }
  // A change reloads while active.
  void SetYear(int year);
  void SetMonth(int month);
  bool Active() const { return FActive; }
  // Activating shows the month and reloads; deactivating keeps the items until the next load.
  void SetActive(bool active);

  void ClearResources();
  void AddResource(TPlannerResource resource);
  const std::vector<TPlannerResource>& Resources() const { return FResources; }
  int NumberOfResources() const { return FNumberOfResources; }
  void SetNumberOfResources(int count);

  // Loads the month's items again (nothing while inactive).
  void Reload();

  // ---- the planner's storage
  void NewItem(TPlannerItem& item) override;
  void UpdateItem(TPlannerItem& item) override;
  void FreeItem(TPlannerItem& item) override;

  // Sets the item's first and last occurrence from its times and rule.
  static void SetOccurrenceBounds(TPlannerItem& item);

  // ---- events
  std::function<void(tvds::TDataSet& fields, TPlannerItem& item)> OnFieldsToItem;
  std::function<void(TPlannerItem& item)> OnWriteItem;
  std::function<void(TPlannerItem& item)> OnDeleteItem;
  std::function<void()> OnSetFilter;
  std::function<void()> OnResetFilter;

 private:
  void Load();
  void Walk(tvds::TDataSet& dataSet);
  void ShowColumns();
  TPlannerItem& SeriesItem(const std::string& key);

  TMonthPlanner& FPlanner;
  tvds::TDataSource* FSource = nullptr;
  TMonthFieldMap FFields;
  int FYear;
  int FMonth;
  bool FActive = false;
  std::vector<TPlannerResource> FResources;
  int FNumberOfResources = 1;
  // The series items of the repeating rows, by key; their occurrences are the planner's.
  std::map<std::string, std::unique_ptr<TPlannerItem>> FSeries;
};

}  // namespace tvwidgets
