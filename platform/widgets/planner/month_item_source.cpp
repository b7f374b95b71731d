/*
 * Turns the rows of a dataset into the items of a month planner and hands changed items back for
 * storing. Setting the year, month or active state prepares the planner first and then runs Load,
 * which wraps Walk in the filter events, the held controls and the return to the old row. Walk
 * takes its month from the planner, not from the fields here, so that order matters. A repeating
 * row yields a series item owned here and drawn occurrences owned by the planner, which point back
 * to it. In the other direction the planner calls the item store methods.
 */
#include "platform/widgets/planner/month_item_source.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>

#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/os/os_misc.h"
#include "platform/recurrence/recurrence_rule.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {

using TDateTime = tvds::TDateTime;

// A null field reads as 0. In Walk the maximum of start and end then turns a missing end time into
// an item that ends where it starts.
TDateTime DateTimeOf(tvds::TDataSet& dataSet, const std::string& name) {
  tvds::TField& field = dataSet.FieldByName(name);
  return field.IsNull() ? 0 : field.AsDateTime();
}

std::string TextOf(tvds::TDataSet& dataSet, const std::string& name) {
  // An unmapped field, one with an empty name, reads as empty text without asking the dataset, so
  // the map may leave out the subject, notes, rule or key.
  if (name.empty()) return {};
  tvds::TField& field = dataSet.FieldByName(name);
  return field.IsNull() ? std::string() : field.AsString();
}

// Runs the end step also when the work fails; a failure of the end step itself is raised only when
// the work succeeded.
template <typename TWork, typename TEnd>
void WithEnd(TWork work, TEnd end) {
  try {
    work();
  } catch (...) {
    try {
      end();
    } catch (...) {
    }
    throw;
  }
  end();
}

}  // namespace

TDateTime TMonthItemSource::NoEnd() {
  return tvds::EncodeDate(9999, 12, 31);
}

TMonthItemSource::TMonthItemSource(TMonthPlanner& planner)
    : FPlanner(planner), FYear(planner.Year()), FMonth(planner.Month()) {
  // Registers as the planner's store and no more: nothing is read until SetActive(true).
  FPlanner.SetItemStore(this);
}

TMonthItemSource::~TMonthItemSource() {
  // A store set on the planner after this one is left in place.
  if (FPlanner.ItemStore() == this) FPlanner.SetItemStore(nullptr);
  // The occurrences point to the series items that go with the source.
  FPlanner.RemoveItems([](const TPlannerItem& item) { return item.Series() != nullptr; });
}

tvds::TDataSet* TMonthItemSource::DataSet() const {
  return FSource ? FSource->DataSet() : nullptr;
}

void TMonthItemSource::SetYear(int year) {
  if (year == FYear) return;
  // While inactive the year is only remembered; SetActive passes it to the planner later.
  FYear = year;
  if (FActive) {
    FPlanner.SetMonth(FYear, FMonth);
    Load();
  }
}

void TMonthItemSource::SetMonth(int month) {
  if (month == FMonth) return;
  FMonth = std::clamp(month, 1, 12);
  if (FActive) {
    FPlanner.SetMonth(FYear, FMonth);
    Load();
  }
}

void TMonthItemSource::SetActive(bool active) {
  if (active == FActive) return;
  FActive = active;
  if (!active) return;
  // The planner's SetMonth also resets its selection, so it is called only when the month really
  // differs.
  if (FPlanner.Year() != FYear || FPlanner.Month() != FMonth) FPlanner.SetMonth(FYear, FMonth);
  ShowColumns();
  Load();
}

void TMonthItemSource::ClearResources() {
  FResources.clear();
  if (FActive) ShowColumns();
}

void TMonthItemSource::AddResource(TPlannerResource resource) {
  FResources.push_back(std::move(resource));
  if (FActive) ShowColumns();
}

void TMonthItemSource::SetNumberOfResources(int count) {
  FNumberOfResources = std::max(1, count);
  if (FActive) ShowColumns();
}

void TMonthItemSource::ShowColumns() {
  std::vector<TPlannerResource> shown;
  // Positions count from 0 and must lie below the number of resources: with 2 resources, positions
  // 1, 0 and 2 give two columns, 0 then 1, and the third is left out.
  for (const TPlannerResource& resource : FResources)
    if (resource.PositionIndex >= 0 && resource.PositionIndex < FNumberOfResources) shown.push_back(resource);
  // Stable, so resources that share a position keep the order in which they were added.
  std::stable_sort(shown.begin(), shown.end(), [](const TPlannerResource& a, const TPlannerResource& b) {
    return a.PositionIndex < b.PositionIndex;
  });
  std::vector<TPlannerColumn> columns;
  for (const TPlannerResource& resource : shown)
    columns.push_back({resource.ResourceIndex, TextToQString(resource.DisplayName)});
  FPlanner.SetColumns(std::move(columns));
}

void TMonthItemSource::Reload() {
  if (FActive) Load();
}

void TMonthItemSource::Load() {
  tvds::TDataSet* dataSet = DataSet();
  if (!dataSet) return;
  // The filter events change the dataset too: bound controls are held from before the first
  // to after the last, and the dataset goes back to its row at the end.
  dataSet->DisableControls();
  WithEnd(
      [&] {
        // Taken before OnSetFilter, which may move the dataset or hide the current row. For the
        // same reason the bookmark is checked again before it is used.
        const tvds::TBookmark bookmark = dataSet->Active() ? dataSet->GetBookmark() : tvds::TBookmark();
        if (OnSetFilter) OnSetFilter();
        // The inner pair resets the filter even when the walk throws; the outer one enables the
        // controls whatever fails. An error in OnSetFilter itself skips the reset, as the inner
        // pair has not begun by then.
        WithEnd(
            [&] {
              if (dataSet->Active()) Walk(*dataSet);
            },
            [&] {
              if (OnResetFilter) OnResetFilter();
            });
        if (!bookmark.empty() && dataSet->Active() && dataSet->BookmarkValid(bookmark))
          dataSet->GotoBookmark(bookmark);
      },
      [&] { dataSet->EnableControls(); });
  FPlanner.ItemsChanged();
}

TPlannerItem& TMonthItemSource::SeriesItem(const std::string& key) {
  // The map holds pointers, so a series item keeps its address while other keys come and go, and
  // occurrences can refer to it across loads. It is not among the planner's items, which is why
  // its update goes straight to this source; its free operation does nothing.
  auto& slot = FSeries[key];
  if (!slot) {
    slot = std::make_unique<TPlannerItem>();
    slot->SetOwnerOps({[this](TPlannerItem& item) { UpdateItem(item); }, [](TPlannerItem&) {}});
  }
  return *slot;
}

void TMonthItemSource::Walk(tvds::TDataSet& dataSet) {
  const TDateTime monthStart = FPlanner.DayDate(1);
  const TDateTime nextStart = monthStart + FPlanner.DayCount();
  // The items of the last load, reused by key (one-off rows) or by series and start (occurrences),
  // so that what the screen holds stays valid while its row stays in the month.
  std::multimap<std::string, TPlannerItem*> oneOffs;
  // The start is part of the key because all occurrences of a series share one series item.
  std::map<std::pair<const TPlannerItem*, TDateTime>, TPlannerItem*> occurrences;
  for (const auto& item : FPlanner.Items()) {
    if (item->Series())
      occurrences[{item->Series(), item->Start}] = item.get();
    else
      oneOffs.emplace(item->Key, item.get());
  }
  std::set<const TPlannerItem*> kept;
  std::set<std::string> seriesKept;
  // Copies the current row into an item. OnFieldsToItem comes last, so a handler sees the mapped
  // values and may replace them.
  auto fill = [&](TPlannerItem& item, TDateTime start, TDateTime end, const std::string& key) {
    item.Caption = TextOf(dataSet, FFields.Subject);
    item.SetTimes(start, end);
    item.Notes = TextOf(dataSet, FFields.Notes);
    item.Rule = TextOf(dataSet, FFields.Recurrency);
    item.Key = key;
    tvds::TField* resource = FFields.Resource.empty() ? nullptr : dataSet.FindField(FFields.Resource);
    item.Resource = resource && !resource->IsNull() ? resource->AsInteger() : -1;
    item.FirstOccurrence = FFields.MinTime.empty() ? start : DateTimeOf(dataSet, FFields.MinTime);
    item.LastOccurrence = FFields.MaxTime.empty() ? end : DateTimeOf(dataSet, FFields.MaxTime);
    if (OnFieldsToItem) OnFieldsToItem(dataSet, item);
  };
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
    const std::string key = TextOf(dataSet, FFields.Key);
    const TDateTime start = DateTimeOf(dataSet, FFields.StartTime);
    const TDateTime end = std::max(start, DateTimeOf(dataSet, FFields.EndTime));
    const std::string rule = TextOf(dataSet, FFields.Recurrency);
    const tvrec::TRecurrenceRule parsed = tvrec::TRecurrenceRule::Parse(rule);
    // A rule that cannot be expanded is treated like no rule: the row shows once, at its own
    // times.
    if (parsed.IsEmpty() || !parsed.CanExpand()) {
      TPlannerItem probe;
      probe.SetTimes(start, end);
      int first = 0, last = 0;
      if (!FPlanner.ItemDays(probe, first, last)) continue;
      TPlannerItem* item = nullptr;
      // Keys may repeat, or all be empty when no key field is mapped. Each row takes the first
      // item of its key not yet kept, so two rows with one key get two items.
      for (auto [at, stop] = oneOffs.equal_range(key); at != stop; ++at)
        if (!kept.count(at->second)) {
          item = at->second;
          break;
        }
      if (!item) item = &FPlanner.AddItem();
      fill(*item, start, end, key);
      kept.insert(item);
      continue;
    }
    const TDateTime length = end - start;
    // The range opens one length and a day before the month to catch occurrences that reach into
    // it. In March of a common year, a two-day occurrence from 27 February 10:00 ends on 1 March
    // 10:00 and is found, as the range opens on 26 February. ItemDays then drops those that end
    // too early.
    std::vector<TDateTime> starts = parsed.Occurrences(start, monthStart - length - 1, nextStart);
    TPlannerItem& series = SeriesItem(key);
    fill(series, start, end, key);
    seriesKept.insert(key);
    for (TDateTime occurrenceStart : starts) {
      TPlannerItem probe;
      probe.SetTimes(occurrenceStart, occurrenceStart + length);
      int first = 0, last = 0;
      if (!FPlanner.ItemDays(probe, first, last)) continue;
      auto found = occurrences.find({&series, occurrenceStart});
      TPlannerItem* item = found != occurrences.end() ? found->second : &FPlanner.AddItem();
      item->Caption = series.Caption;
      item->Start = occurrenceStart;
      item->End = occurrenceStart + length;
      item->ExactStart = series.ExactStart;
      item->ExactEnd = series.ExactEnd;
      item->Notes = series.Notes;
      item->Rule = series.Rule;
      item->Key = key;
      item->Resource = series.Resource;
      item->ImageIndex = series.ImageIndex;
      item->FirstOccurrence = series.FirstOccurrence;
      item->LastOccurrence = series.LastOccurrence;
      item->SetSeries(&series);
      kept.insert(item);
    }
  }
  // Occurrences leave the planner before their series items are destroyed, so none is left
  // pointing to a freed one. If the walk throws, neither removal happens.
  FPlanner.RemoveItems([&](const TPlannerItem& item) { return !kept.count(&item); });
  std::erase_if(FSeries, [&](const auto& entry) { return !seriesKept.count(entry.first); });
}

void TMonthItemSource::SetOccurrenceBounds(TPlannerItem& item) {
  const tvrec::TRecurrenceRule rule = tvrec::TRecurrenceRule::Parse(item.Rule);
  if (rule.IsEmpty() || !rule.CanExpand()) {
    item.FirstOccurrence = item.Start;
    item.LastOccurrence = item.End;
    return;
  }
  const TDateTime length = item.End - item.Start;
  item.FirstOccurrence = item.Start;
  // Neither COUNT nor UNTIL: the series is endless and is not expanded at all.
  if (rule.Count() == 0 && rule.Until() == 0) {
    item.LastOccurrence = NoEnd();
    return;
  }
  // A date UNTIL takes in its whole day.
  const TDateTime to = rule.Count() > 0 ? NoEnd() : std::floor(rule.Until()) + 1;
  // The last start plus the length gives the bound. A one-hour weekly item with COUNT 3 from day
  // 45000 starts for the last time on day 45014 and ends an hour later.
  const std::vector<TDateTime> starts = rule.Occurrences(item.Start, item.Start, to);
  item.LastOccurrence = starts.empty() ? item.End : starts.back() + length;
}

void TMonthItemSource::NewItem(TPlannerItem& item) {
  // The key is set before OnWriteItem so that the handler can store it with the row. A key already
  // given is kept.
  if (item.Key.empty()) item.Key = tvos::NewGuidText();
  SetOccurrenceBounds(item);
  if (OnWriteItem) OnWriteItem(item);
}

void TMonthItemSource::UpdateItem(TPlannerItem& item) {
  SetOccurrenceBounds(item);
  if (OnWriteItem) OnWriteItem(item);
  // A series item's occurrences follow it at the next load.
  if (!item.Series() && FSeries.count(item.Key) && FSeries[item.Key].get() == &item) Reload();
}

void TMonthItemSource::FreeItem(TPlannerItem& item) {
  if (item.Unbound) return;
  tvds::TDataSet* dataSet = DataSet();
  if (dataSet && dataSet->Active() && !item.Key.empty() &&
      dataSet->Locate(FFields.Key, tvds::TVariant(item.Key), 0))
    dataSet->Delete();
  if (OnDeleteItem) OnDeleteItem(item);
}

}  // namespace tvwidgets
