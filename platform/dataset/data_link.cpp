/*
 * Carries a dataset's state and events through its sources to the links, and maps each link's rows
 * onto the dataset's buffers. State is pulled: a deUpdateState event makes the source re-read the
 * dataset's state, and the links then re-read the source's. Other events pass down with their
 * field or distance unless the source is inactive. Window sizes travel upward, as a link's
 * BufferCount reaches the dataset through UpdateBufferCount and MaxBufferCount. FActiveRecord
 * belongs to the dataset and is shared, while FFirstRecord is each link's own offset into the same
 * buffers.
 */
#include "platform/dataset/data_link.h"

#include <algorithm>

#include "platform/dataset/db_error.h"

namespace tvds {

// --- TDataSource ---

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  MarkDestroying();
  // SetDataSource(nullptr) calls back into RemoveDataLink and edits FDataLinks, so the loop runs
  // over a copy.
  for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->SetDataSource(nullptr);
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = nullptr;
}

bool TDataSource::IsLinkedTo(TDataSet* dataSet) const {
  while (dataSet) {
    TDataSource* source = dataSet->GetDataSource();
    if (!source) return false;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  // Checked before anything changes, so a refused dataset leaves the old one attached. If dataset
  // B takes its master from this source, setting B here would make it its own master.
  if (dataSet && IsLinkedTo(dataSet)) DatabaseError("Circular data links are not allowed", this);
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->AddDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  UpdateState();
}

void TDataSource::Edit() {
  if (FAutoEdit && FState == TDataSetState::dsBrowse) FDataSet->Edit();
}

void TDataSource::AddDataLink(TDataLink* link) {
  FDataLinks.push_back(link);
  if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), link), FDataLinks.end());
  if (FDataSet) FDataSet->UpdateBufferCount();
}

int TDataSource::MaxBufferCount() const {
  int count = 0;
  for (TDataLink* link : FDataLinks) count = std::max(count, link->BufferCount());
  return count;
}

void TDataSource::UpdateState() {
  TDataSetState state = FEnabled && FDataSet ? FDataSet->State() : TDataSetState::dsInactive;
  if (state == FState) return;
  FState = state;
  for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->UpdateState();
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int distance) {
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  // FState is dsInactive for a disabled source too, so its links hear nothing of changes until
  // UpdateState picks up the dataset's state again.
  if (FState == TDataSetState::dsInactive) return;
  for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->DataEvent(event, field, distance);
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(*this, event == TDataEvent::deFieldChange ? field : nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

// --- TDataLink ---

TDataLink::~TDataLink() {
  if (FDataSource) {
    FDataSource->RemoveDataLink(this);
    FDataSource = nullptr;
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == FDataSource) return;
  if (FDataSource) FDataSource->RemoveDataLink(this);
  FDataSource = source;
  if (FDataSource) FDataSource->AddDataLink(this);
  UpdateState();
}

void TDataLink::SetReadOnly(bool readOnly) {
  if (readOnly == FReadOnly) return;
  FReadOnly = readOnly;
  UpdateState();
}

void TDataLink::SetBufferCount(int count) {
  count = std::max(count, 1);
  if (count == FBufferCount) return;
  FBufferCount = count;
  if (TDataSet* dataSet = DataSet()) {
    dataSet->UpdateBufferCount();
    if (FActive) UpdateRange(0);
  }
}

int TDataLink::ActiveRecord() const {
  TDataSet* dataSet = DataSet();
  if (!FActive || !dataSet) return 0;
  if (FDataSource->State() == TDataSetState::dsSetKey) return 0;
  // With FFirstRecord 5 and the dataset's active buffer at 7, the link sees row 2.
  return dataSet->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int row) {
  TDataSet* dataSet = DataSet();
  if (!FActive || !dataSet) return;
  int index = row + FFirstRecord;
  // A row outside the records held is ignored. The minimum of 1 still lets index 0 be set when the
  // dataset holds no records.
  if (index >= 0 && index < std::max(dataSet->FRecordCount, 1)) dataSet->FActiveRecord = index;
}

int TDataLink::RecordCount() const {
  TDataSet* dataSet = DataSet();
  if (!FActive || !dataSet) return 0;
  if (FDataSource->State() == TDataSetState::dsSetKey) return 1;
  return std::clamp(dataSet->FRecordCount - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  // FEditing is set by the state event that a successful Edit sends back through the source, so
  // this is the outcome, not the request.
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // While the control writes its value, the field change comes back as deFieldChange; the flag
  // keeps DataEvent from passing it to RecordChanged in the middle of the write.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::UpdateState() {
  TDataSetState state = FDataSource ? FDataSource->State() : TDataSetState::dsInactive;
  SetActive(state != TDataSetState::dsInactive);
  SetEditing((state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
              state == TDataSetState::dsSetKey) &&
             !FReadOnly);
}

void TDataLink::SetActive(bool active) {
  if (active == FActive) return;
  FActive = active;
  if (active) {
    FFirstRecord = 0;
    UpdateRange(0);
  }
  ActiveChanged();
}

void TDataLink::SetEditing(bool editing) {
  if (editing == FEditing) return;
  FEditing = editing;
  EditingChanged();
}

// A positive shift means the records moved toward buffer 0, so the window start moves with them
// before the active record is checked. With start 2, 4 rows, no shift and the active record at 7,
// the window covers 2 to 5, scrolls by 2 and starts at 4.
int TDataLink::UpdateRange(int shift) {
  TDataSet* dataSet = DataSet();
  if (!dataSet || FDataSource->State() == TDataSetState::dsSetKey) return 0;
  int active = dataSet->FActiveRecord;
  int first = FFirstRecord - shift;
  int last = first + FBufferCount - 1;
  int scrolled = 0;
  if (active > last)
    scrolled = active - last;
  else if (active < first)
    scrolled = active - first;
  first += scrolled;
  // A window larger than what the buffers hold starts at the first buffer.
  int maxFirst = std::max(0, dataSet->FRecordCount - FBufferCount);
  // With 5 records, 4 rows and a start of 3, maxFirst is 1; the start drops to 1 so that the
  // window has no empty rows, provided the active record stays inside it.
  if (first > maxFirst && active >= maxFirst) first = maxFirst;
  FFirstRecord = std::max(0, first);
  return scrolled;
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int distance) {
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!FUpdating) RecordChanged(field);
      break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange: {
      int scrolled = UpdateRange(event == TDataEvent::deDataSetScroll ? distance : 0);
      if (event == TDataEvent::deDataSetScroll)
        DataSetScrolled(scrolled);
      else if (event == TDataEvent::deLayoutChange)
        LayoutChanged();
      else
        DataSetChanged();
      break;
    }
    case TDataEvent::deUpdateRecord:
      UpdateRecord();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deFocusControl:
      FocusControl(field);
      break;
    default:
      break;
  }
}

// --- TMasterDataLink ---

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == FFieldNames) return;
  FFieldNames = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // The field pointers are looked up again by name, since the master may have recreated its
  // fields. An unknown name raises and leaves the list empty.
  FFields.clear();
  if (Active()) {
    try {
      FFields = DataSet()->GetFieldList(FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  if (FDetail->Active() && !FDetail->Destroying()) {
    if (Active() && !FFields.empty()) {
      if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
      OnMasterDisable();
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (FDetail->Active()) FDetail->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == TDataSetState::dsSetKey || !FDetail->Active() || FFields.empty()) return;
  // A null field stands for the whole record and passes; a single field matters only when the
  // detail follows it.
  if (field && std::find(FFields.begin(), FFields.end(), field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange();
}

}  // namespace tvds
