#pragma once
// Data sources and data links: how controls and detail datasets follow a dataset.
//
// A TDataSource joins one dataset to any number of TDataLinks. A link is active while its source
// is enabled and the dataset is open; it sees the dataset's window of buffers through its own
// BufferCount (a grid asks for as many rows as it shows; the dataset keeps the largest window any
// link asks for) and hears of changes through its virtual notifications:
//   ActiveChanged        the link became active or inactive
//   DataSetChanged       the records changed as a whole (default: RecordChanged(nullptr))
//   DataSetScrolled(n)   the active record moved; n rows scrolled within this link's window
//   RecordChanged(f)     the active record (or field f of it) changed
//   EditingChanged       the dataset entered or left edit, insert or key editing
//   UpdateData           write what the control holds (before a post)
//   CheckBrowseMode      the dataset is about to leave edit mode
// A TMasterDataLink lets a detail dataset follow its master: OnMasterChange when the master's
// record or a field of its FieldNames changes, OnMasterDisable when the link goes inactive.
//
// Links do not own their source; a source does not own its dataset or links. Destroying any of
// them detaches it. Not thread-safe.

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/dataset.h"

namespace tvds {

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Raises "Circular data links are not allowed" when dataSet follows this source.
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool autoEdit) { FAutoEdit = autoEdit; }
  // The dataset's state, dsInactive without an open dataset or while disabled.
  TDataSetState State() const { return FState; }
  // Puts a browsing dataset into edit mode when AutoEdit is on.
  void Edit();
  // True when dataSet, following its master sources, reaches this source.
  bool IsLinkedTo(TDataSet* dataSet) const;

  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&)> OnUpdateData;

  std::string ClassName() const override { return "TDataSource"; }

 private:
  friend class TDataLink;
  friend class TDataSet;
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void DataEvent(TDataEvent event, TField* field, int distance);
  void UpdateState();
  int MaxBufferCount() const;

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  bool FEnabled = true;
  bool FAutoEdit = true;
  TDataSetState FState = TDataSetState::dsInactive;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool readOnly);

  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int count);
  // The active record's row in this link's window (0 .. RecordCount-1).
  int ActiveRecord() const;
  // Makes row `row` of the window the dataset's active record (a grid painting its rows);
  // put the old value back afterwards. Fields then read that row.
  void SetActiveRecord(int row);
  // Rows of the window that hold records.
  int RecordCount() const;
  // Enters edit mode through the source; false when the dataset cannot be edited.
  bool Edit();
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField*) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}
  int FirstRecord() const { return FFirstRecord; }

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, TField* field, int distance);
  void UpdateState();
  void SetActive(bool active);
  void SetEditing(bool editing);
  // Keeps the active record inside the window; returns the rows the window moved.
  int UpdateRange(int shift);

  TDataSource* FDataSource = nullptr;
  int FBufferCount = 1;
  int FFirstRecord = 0;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : FDetail(detail) {}
  TDataSet* DetailDataSet() const override { return FDetail; }
  const std::string& FieldNames() const { return FFieldNames; }
  // The master's fields the detail follows, separated by ";".
  void SetFieldNames(const std::string& names);
  // The master fields named by FieldNames while the link is active.
  const std::vector<TField*>& Fields() const { return FFields; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* FDetail;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace tvds
