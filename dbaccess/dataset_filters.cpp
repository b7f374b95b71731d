// TDEZIVADataSet: filters, find, locate, lookup, key editing and ranges (dataset.h).
#include <algorithm>
#include <cstring>
#include <span>

#include "dbaccess/dataset.h"
#include "engine/cursor/cursor.h"
#include "engine/storage/engine.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/table.h"
#include "platform/dataset/db_error.h"

namespace dezivadb {

using tvds::TDataSetState;
using tvds::TRecordBuffer;

namespace {
// LocateRecord accepts a list of exactly this many fields and raises an error for a longer one.
constexpr size_t MaxLocateFields = 128;
// Steps a bookmark read takes under one read lock of the table: a lock costs more than the checks
// of so few records that miss the cache.
constexpr size_t kBookmarksPerReadLock = 256;

// Decides whether loPartialKey has an effect: LocateRecord asks this of the last key field, and
// for other types the partial length stays 0.
bool IsStringKind(tvds::TFieldType type) {
  return type == tvds::TFieldType::ftString || type == tvds::TFieldType::ftFixedChar ||
         type == tvds::TFieldType::ftWideString || type == tvds::TFieldType::ftGuid;
}

// Runs `body` with the dataset in a temporary state, restored on every path.
template <class TSetState, class TRestore, class F>
void WithState(TSetState set, TRestore restore, F&& body) {
  set();
  // `set` has already run outside the try, so `restore` may rely on the values it saved, such as
  // the old state.
  try {
    body();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}
}  // namespace

// ---- filters

deziva::TFilter* TDEZIVADataSet::MakeExpressionFilter(const std::string& text, tvds::TFilterOptions options) {
  // Null means "no filter": ReplaceFilter then just empties the slot, so callers need no separate
  // case for an empty text.
  if (text.empty() || !FHandle) return nullptr;
  deziva::TFilterOptions engineOptions;
  engineOptions.CaseInsensitive = (options & tvds::foCaseInsensitive) != 0;
  engineOptions.NoPartialCompare = (options & tvds::foNoPartialCompare) != 0;
  return Cursor().AddExpressionFilter(text, engineOptions);
}

// The lambda asks for OnFilterRecord() at each record instead of copying the handler, and it
// captures `this`, so the filter must not outlive the dataset.
deziva::TFilter* TDEZIVADataSet::MakeCallbackFilter() {
  if (!OnFilterRecord() || !FHandle) return nullptr;
  return Cursor().AddCallbackFilter([this](std::span<const uint8_t> record, int32_t) {
    const TDataSetState old = SetTempState(TDataSetState::dsFilter);
    // The old buffer is kept because FFilterBuffer is shared with LocateRecord, which points it at
    // the temporary buffer while it fills in key values.
    TRecordBuffer oldBuffer = FFilterBuffer;
    // The handler reads the offered record through the fields; it does not write it.
    FFilterBuffer = const_cast<uint8_t*>(record.data());
    // A record passes unless the handler says otherwise. If the handler sets this to false and
    // then throws, the record is still rejected.
    bool accept = true;
    try {
      OnFilterRecord()(*this, accept);
    } catch (...) {
      // The record keeps the answer it had and the scan goes on.
      InternalHandleException();
    }
    FFilterBuffer = oldBuffer;
    RestoreState(old);
    return accept;
  });
}

// Puts `filter` in `slot` and drops the one it replaces. The new filter is activated only while
// Filtered() or FFindFilters is set, so callers that switch filtering on must set their flag
// before they come here.
void TDEZIVADataSet::ReplaceFilter(deziva::TFilter*& slot, deziva::TFilter* filter) {
  const bool live = Filtered() || FFindFilters;
  if (live) CursorPosChanged();
  deziva::TFilter* old = std::exchange(slot, filter);
  // DropFilter(nullptr) would drop every filter of the cursor.
  if (old) Cursor().DropFilter(old);
  if (live && filter) {
    Cursor().ActivateFilter(filter);
    // Adds up over both filters, which is why callers set FFilterTime to 0 before they replace
    // one.
    FFilterTime += Cursor().FilterStatistics;
  }
}

// Builds both filters anew from the current properties. Handles left in the slots by
// DeactivateFilters are dropped by ReplaceFilter on the way, so they do not pile up in the cursor.
void TDEZIVADataSet::ActivateFilters() {
  if (!FHandle) return;
  FFilterTime = 0;
  ReplaceFilter(FExprFilter, MakeExpressionFilter(Filter(), FilterOptions()));
  ReplaceFilter(FFuncFilter, MakeCallbackFilter());
}

// The handles stay in their slots and in the cursor, merely inactive. The next ActivateFilters or
// ClearFilters drops them.
void TDEZIVADataSet::DeactivateFilters() {
  if (!FHandle) return;
  if (FFuncFilter) Cursor().DeactivateFilter(FFuncFilter);
  if (FExprFilter) Cursor().DeactivateFilter(FExprFilter);
}

void TDEZIVADataSet::SetFindFilters(bool on) {
  if (on == FFindFilters) return;
  CheckBrowseMode();
  // Set before ActivateFilters, because ReplaceFilter reads this flag to decide whether to
  // activate what it is given.
  FFindFilters = on;
  if (on)
    ActivateFilters();
  else
    DeactivateFilters();
}

void TDEZIVADataSet::SetFilterText(const std::string& text) {
  // When filtering is off or the dataset is closed, the text is just stored; the engine sees it
  // when ActivateFilters builds the filter.
  const bool live = Active() && Filtered() && FHandle;
  if (live) {
    CheckBrowseMode();
    if (text != Filter()) {
      // Made before anything changes: a text the engine refuses leaves the old filter in force.
      deziva::TFilter* filter = MakeExpressionFilter(text, FilterOptions());
      FFilterTime = 0;
      ReplaceFilter(FExprFilter, filter);
    }
  }
  SetFilterTextValue(text);
  // Goes to the first record even when the text was the same and the filter was not rebuilt.
  if (live) First();
}

void TDEZIVADataSet::SetFilterOptions(tvds::TFilterOptions options) {
  const bool live = Active() && Filtered() && FHandle;
  if (live) {
    CheckBrowseMode();
    if (options != FilterOptions()) {
      // The options are part of the built filter, so a change needs a new one from the same text.
      // It is built first, so a failure leaves the old filter and the old options in place.
      deziva::TFilter* filter = MakeExpressionFilter(Filter(), options);
      FFilterTime = 0;
      ReplaceFilter(FExprFilter, filter);
    }
  }
  SetFilterOptionsValue(options);
  if (live) First();
}

void TDEZIVADataSet::SetFiltered(bool filtered) {
  // With no open cursor there is nothing to activate, so the flag alone is kept.
  if (!Active()) {
    SetFilteredFlag(filtered);
    return;
  }
  CheckBrowseMode();
  if (filtered != Filtered()) {
    // The flag goes first: ReplaceFilter would otherwise add the filters without activating them.
    SetFilteredFlag(filtered);
    try {
      if (filtered)
        ActivateFilters();
      else
        DeactivateFilters();
    } catch (...) {
      // The expression filter may already be active when building the callback filter fails, so
      // both are deactivated and the flag is turned back before the error goes on.
      SetFilteredFlag(!filtered);
      DeactivateFilters();
      CursorPosChanged();
      throw;
    }
  }
  First();
}

void TDEZIVADataSet::SetOnFilterRecord(tvds::TFilterRecordEvent handler) {
  if (!Active() || !Filtered()) {
    SetOnFilterRecordValue(std::move(handler));
    return;
  }
  CheckBrowseMode();
  // The handler is stored before the filter is made, since MakeCallbackFilter looks at
  // OnFilterRecord(). A null handler gives a null filter, and ReplaceFilter then just drops the
  // old one.
  SetOnFilterRecordValue(std::move(handler));
  ReplaceFilter(FFuncFilter, MakeCallbackFilter());
  First();
}

// ---- find

bool TDEZIVADataSet::FindRecord(bool restart, bool goForward) {
  // Searches with the filters in force even when the dataset shows unfiltered records: they are
  // switched on for a single cursor step and off again. The caller chooses the direction, and
  // whether to start from an end or from the active record.
  CheckBrowseMode();
  if (!FHandle) return false;
  DoBeforeScroll();
  bool found = false;
  CursorPosChanged();
  // Brings the cursor to the active record, from which a search without `restart` takes its next
  // or prior step.
  UpdateCursorPos();
  const bool findOnly = !Filtered();
  if (findOnly) SetFindFilters(true);
  int32_t code = 0;
  std::vector<uint8_t> record(FRecordSize);
  try {
    if (goForward) {
      if (restart) Cursor().SetToBegin();
      code = Cursor().GetNextRecord(record);
    } else {
      if (restart) Cursor().SetToEnd();
      code = Cursor().GetPriorRecord(record);
    }
  } catch (...) {
    if (findOnly) SetFindFilters(false);
    throw;
  }
  // The find filters go off before Resync, so that the buffers around the found record are filled
  // from the unfiltered set again.
  if (findOnly) SetFindFilters(false);
  if (code == 0) {
    try {
      const TMovingOnly moving(*this);
      Resync(tvds::rmExact | tvds::rmCenter);
      found = true;
    } catch (const std::exception& e) {
      // The found record can vanish before Resync reads it. That counts as not found, while other
      // errors go on to the caller.
      if (deziva::TDataEngine::ErrorCodeOf(e) != deziva::DEZIVA_NOCURRREC) throw;
    }
  }
  if (found) DoAfterScroll();
  return found;
}

// ---- locate and lookup

bool TDEZIVADataSet::LocateRecord(const std::string& keyFields, const tvds::TVariant& keyValues,
                                  tvds::TLocateOptions options) {
  // Turns the key values into a record image in the temporary buffer and has the cursor search for
  // it. The shown record is not moved: Locate follows with Resync, and Lookup reads the temporary
  // buffer instead.
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<tvds::TField*> fields = GetFieldList(keyFields);
  if (fields.empty()) tvds::DatabaseError("No fields specified for locate", this);
  if (fields.size() > MaxLocateFields) tvds::DatabaseError("Too many fields for locate", this);
  for (tvds::TField* field : fields)
    if (field->IsBlob())
      tvds::DatabaseErrorFmt("Blob field '%s' not allowed in locate or lookup", field->FieldName(), this);

  TRecordBuffer temp = TempBuffer();
  std::vector<int16_t> numbers;
  int32_t partialLength = 0;
  TRecordBuffer oldFilterBuffer = FFilterBuffer;
  TDataSetState old = TDataSetState::dsBrowse;
  // In dsFilter state with FFilterBuffer set to the temporary buffer, assigning to a field writes
  // there and not into the active record.
  WithState([&] { old = SetTempState(TDataSetState::dsFilter), FFilterBuffer = temp; },
            [&] { FFilterBuffer = oldFilterBuffer, RestoreState(old); },
            [&] {
              Cursor().ClearRecord(RecordOf(temp));
              for (size_t i = 0; i < fields.size(); ++i) {
                tvds::TVariant value;
                // Values pair with fields by position, and a field without a value is cleared. For
                // fields A;B, the single value 5 gives A = 5 and B null; the array {1, 2, 3} gives
                // A = 1 and B = 2, and 3 is ignored.
                if (keyValues.IsArray()) {
                  if (i < keyValues.AsArray().size()) value = keyValues.AsArray()[i];
                } else if (i == 0) {
                  value = keyValues;
                }
                tvds::TField& field = *fields[i];
                if (value.IsNullOrEmpty())
                  field.Clear();
                else if (field.DataType() == tvds::TFieldType::ftLargeint)
                  field.SetAsLargeInt(value.AsInt64());
                else
                  field.SetValue(value);
              }
              tvds::TField& last = *fields.back();
              // Measured after the field has taken the value, so the length is that of the text
              // the field gives back: "Smi" gives 3. Earlier key fields get no partial length.
              if ((options & tvds::loPartialKey) && IsStringKind(last.DataType()))
                partialLength = static_cast<int32_t>(last.AsString().size());
            });
  for (tvds::TField* field : fields) {
    // Calculated and lookup fields have no engine field behind them, so the number is checked
    // before it is used to fetch a description.
    if (field->FieldNo() <= 0) tvds::DatabaseErrorFmt("Field '%s' not found", field->FieldName(), this);
    const deziva::TFieldDesc& desc = Cursor().FieldDefByNumber(field->FieldNo());
    if (desc.Computed) tvds::DatabaseErrorFmt("Field '%s' not found", field->FieldName(), this);
    numbers.push_back(static_cast<int16_t>(desc.FieldNumber));
  }
  // The search values get their own copy, because the temporary buffer is also handed to the
  // cursor as its record buffer.
  const std::vector<uint8_t> values(temp, temp + FRecordSize);
  return Cursor().Locate(numbers, RecordOf(temp), partialLength, (options & tvds::loCaseInsensitive) != 0,
                         values);
}

bool TDEZIVADataSet::Locate(const std::string& keyFields, const tvds::TVariant& keyValues,
                            tvds::TLocateOptions options) {
  CheckBrowseMode();
  if (!FHandle) return false;
  // Runs before the outcome is known, so a failed search has a before-scroll event but no
  // after-scroll event.
  DoBeforeScroll();
  bool found = LocateRecord(keyFields, keyValues, options);
  if (!found) return false;
  try {
    const TMovingOnly moving(*this);
    Resync(tvds::rmExact | tvds::rmCenter);
  } catch (const std::exception& e) {
    // The record went before the buffers were filled.
    if (deziva::TDataEngine::ErrorCodeOf(e) != deziva::DEZIVA_NOCURRREC) throw;
    found = false;
  }
  if (found) DoAfterScroll();
  return found;
}

tvds::TVariant TDEZIVADataSet::Lookup(const std::string& keyFields, const tvds::TVariant& keyValues,
                                      const std::string& resultFields) {
  tvds::TVariant result = tvds::TVariant::Null();
  CheckBrowseMode();
  // Options 0 make this a full-length, case-sensitive match. There is no Resync and there are no
  // scroll events, so the shown record stays as it is.
  if (!FHandle || !LocateRecord(keyFields, keyValues, 0)) return result;
  return TempBufferValues(resultFields);
}

// Tells whether a locate on this one field can use an index, without searching. Remote cursors,
// blobs, computed fields and fields unknown to the engine answer false.
bool TDEZIVADataSet::LocatesByIndex(const std::string& fieldName) {
  if (!FHandle) return false;
  deziva::TDataCursor& cursor = Cursor();
  const tvds::TField* field = FindField(fieldName);
  if (cursor.IsRemote() || field == nullptr || field->FieldNo() <= 0 || field->IsBlob()) return false;
  const deziva::TFieldDesc& desc = cursor.FieldDefByNumber(field->FieldNo());
  if (desc.Computed) return false;
  // As the cursor's Locate chooses.
  const int16_t number = static_cast<int16_t>(desc.FieldNumber);
  const int slot = cursor.FindIndexForFields(std::span(&number, 1), false, false);
  // A negative slot means no index fits. While a range is active, an index other than the current
  // one does not count: with a range on index 2, a field served by index 0 gives false.
  return slot >= 0 && (!cursor.RangeActive || static_cast<uint8_t>(slot) == cursor.IndexNumber());
}

tvds::TVariant TDEZIVADataSet::ReadRow(int number, const std::string& resultFields) {
  CheckBrowseMode();
  // Row numbers start at 1; a lower number, or one the cursor cannot reach, gives Null.
  if (!FHandle || number < 1) return tvds::TVariant::Null();
  // The cursor leaves the active record; the dataset's next move finds it again.
  CursorPosChanged();
  deziva::TDataCursor& cursor = Cursor();
  if (!cursor.SetToRecordNumber(number)) return tvds::TVariant::Null();
  TRecordBuffer temp = TempBuffer();
  if (cursor.GetCurrentRecord(RecordOf(temp), false) != 0) return tvds::TVariant::Null();
  return TempBufferValues(resultFields);
}

// Runs `work` while it is free to move the cursor, with the dataset told beforehand that its
// position no longer holds. The Read methods that walk or jump through records go through here.
void TDEZIVADataSet::WithCursorAway(const std::function<void()>& work) {
  CursorPosChanged();
  // During an edit the cursor is put back on the edited record, also after an exception. In other
  // states the dataset's next move repositions it.
  const bool editing = State() == TDataSetState::dsEdit;
  try {
    work();
  } catch (...) {
    if (editing) InternalSetToRecord(ActiveBuffer());
    throw;
  }
  if (editing) InternalSetToRecord(ActiveBuffer());
}

std::vector<tvds::TBookmark> TDEZIVADataSet::ReadBookmarks(const tvds::TBookmark& after, int max) {
  // With no fields, ReadRows just collects bookmarks and never calls `read`, so an empty function
  // is allowed.
  return ReadRows(after, max, {}, {});
}

std::vector<tvds::TBookmark> TDEZIVADataSet::ReadRows(const tvds::TBookmark& after, int max,
                                                      const std::vector<tvds::TField*>& fields,
                                                      const std::function<void(size_t)>& read) {
  // Returns the bookmarks of up to `max` records that follow `after`; a negative `max` means no
  // limit, and an empty `after` starts at the beginning. With fields given, `read(i)` is called
  // while record i of the result can be read through them.
  CheckActive();
  std::vector<tvds::TBookmark> result;
  if (!FHandle || max == 0) return result;
  // Calculating fields runs handlers for every row, so it is done only if a requested field is not
  // plain data.
  const bool calculated = std::any_of(fields.begin(), fields.end(), [](const tvds::TField* field) {
    return field->FieldKind() != tvds::TFieldKind::fkData;
  });
  WithCursorAway([&] {
    deziva::TDataCursor& cursor = Cursor();
    if (after.empty())
      cursor.SetToBegin();
    else if (!cursor.SetToBookmark(after, false))
      return;
    TRecordBuffer temp = TempBuffer();
    const size_t size = static_cast<size_t>(BookmarkSize());
    const auto wanted = [&] { return max < 0 || static_cast<int>(result.size()) < max; };
    // The records of a batch when fields are read: copied under the lock, decoded after it.
    std::vector<std::vector<uint8_t>> records(fields.empty() ? 0 : kBookmarksPerReadLock,
                                              std::vector<uint8_t>(FRecordSize));
    bool more = true;
    while (more && wanted()) {
      const size_t first = result.size();
      {
        // A batch of steps under one read lock of the table: no user code runs while the records
        // are read, and another process's writer waits for one batch at most.
        const deziva::TDataCursor::TReadRun run(cursor);
        // With `max` = 300 and enough records, the first batch reads 256. The second reads 44,
        // finds the limit reached at i = 44 and stops.
        for (size_t i = 0; i < kBookmarksPerReadLock; ++i) {
          const std::span<uint8_t> into = fields.empty() ? RecordOf(temp) : std::span<uint8_t>(records[i]);
          // The limit is tested before the step, so the cursor does not read a record beyond
          // `max`.
          if (!(more = wanted() && cursor.GetNextRecord(into) == 0)) break;
          cursor.GetBookmark(result.emplace_back(size));
        }
      }
      if (fields.empty()) continue;
      // `k` counts within the batch and `first + k` within the result: in the second batch,
      // records[0] belongs to result[256].
      for (size_t k = 0; first + k < result.size(); ++k) {
        // The fields are pointed at this one buffer through FCalcOverride, so each copied record
        // is moved into it before it is calculated and read.
        std::copy(records[k].begin(), records[k].end(), temp);
        if (calculated) GetCalcFields(temp);
        TDataSetState old = TDataSetState::dsBrowse;
        WithState([&] { old = SetTempState(TDataSetState::dsCalcFields), FCalcOverride = temp; },
                  [&] { FCalcOverride = nullptr, RestoreState(old); }, [&] { read(first + k); });
      }
      // Calculated fields run handlers, which may move the cursor: the walk goes on after the
      // batch's last record.
      if (calculated && more && result.size() > first && !cursor.SetToBookmark(result.back(), false)) break;
    }
  });
  return result;
}

tvds::TRecordsStamp TDEZIVADataSet::RecordsStamp() const {
  // A default stamp, with Known not set here, is returned where the table's change counters cannot
  // vouch for the rows. A filter handler is such a case: its answers may change while the table
  // does not.
  if (!FHandle || Cursor().IsRemote() || (FFuncFilter && (Filtered() || FFindFilters))) return {};
  const deziva::TDataTable* table = Cursor().Table();
  if (!table) return {};
  // The data count fills the upper 32 bits and the index count the lower: 3 and 5 give
  // 12884901893. Widening before the shift keeps the upper count from being lost.
  return {.Known = true,
          .Generation = RecordsGeneration(),
          .Source = (uint64_t{table->GetDataChangeCount()} << 32) | table->GetIndexChangeCount()};
}

bool TDEZIVADataSet::ReadRecord(const tvds::TBookmark& bookmark, const std::function<void()>& read) {
  CheckActive();
  // The size is checked first, so a bookmark of another length, an empty one included, is turned
  // away before the cursor sees it.
  if (!FHandle || bookmark.size() != static_cast<size_t>(BookmarkSize())) return false;
  bool found = false;
  WithCursorAway([&] {
    deziva::TDataCursor& cursor = Cursor();
    TRecordBuffer temp = TempBuffer();
    if (!cursor.SetToBookmark(bookmark, false) || cursor.GetCurrentRecord(RecordOf(temp), false) != 0) return;
    found = true;
    // Calculated before the state changes below, as those values must already be in the buffer
    // when `read` asks for them.
    GetCalcFields(temp);
    TDataSetState old = TDataSetState::dsBrowse;
    WithState([&] { old = SetTempState(TDataSetState::dsCalcFields), FCalcOverride = temp; },
              [&] { FCalcOverride = nullptr, RestoreState(old); }, read);
  });
  return found;
}

void TDEZIVADataSet::ReadFields(const std::vector<tvds::TBookmark>& bookmarks,
                                const std::vector<tvds::TField*>& fields,
                                const std::function<void(size_t)>& read) {
  CheckActive();
  if (!FHandle || bookmarks.empty()) return;
  const bool calculated = std::any_of(fields.begin(), fields.end(), [](const tvds::TField* field) {
    return field->FieldKind() != tvds::TFieldKind::fkData;
  });
  const size_t size = static_cast<size_t>(BookmarkSize());
  WithCursorAway([&] {
    deziva::TDataCursor& cursor = Cursor();
    TRecordBuffer temp = TempBuffer();
    for (size_t i = 0; i < bookmarks.size(); ++i) {
      // A bookmark whose record cannot be found or read is skipped without a call. With three
      // bookmarks and the second record gone, the caller gets read(0) and read(2), and must allow
      // for the gap.
      if (bookmarks[i].size() != size || !cursor.SetToBookmark(bookmarks[i], false) ||
          cursor.GetCurrentRecord(RecordOf(temp), false) != 0)
        continue;
      if (calculated) GetCalcFields(temp);
      TDataSetState old = TDataSetState::dsBrowse;
      WithState([&] { old = SetTempState(TDataSetState::dsCalcFields), FCalcOverride = temp; },
                [&] { FCalcOverride = nullptr, RestoreState(old); }, [&] { read(i); });
    }
  });
}

// Walks from the beginning through the records the cursor offers and calls `read` with the fields
// on each. The caller says whether calculated fields are needed, as no field list is passed to
// tell.
void TDEZIVADataSet::ReadEachRecord(bool calculated, const std::function<void()>& read) {
  CheckActive();
  if (!FHandle) return;
  WithCursorAway([&] {
    deziva::TDataCursor& cursor = Cursor();
    TRecordBuffer temp = TempBuffer();
    cursor.SetToBegin();
    while (cursor.GetNextRecord(RecordOf(temp)) == 0) {
      if (calculated) GetCalcFields(temp);
      TDataSetState old = TDataSetState::dsBrowse;
      WithState([&] { old = SetTempState(TDataSetState::dsCalcFields), FCalcOverride = temp; },
                [&] { FCalcOverride = nullptr, RestoreState(old); }, read);
    }
  });
}

// Takes the values from the record that LocateRecord or ReadRow has just left in the temporary
// buffer, so nothing may reuse that buffer in between.
tvds::TVariant TDEZIVADataSet::TempBufferValues(const std::string& resultFields) {
  tvds::TVariant result = tvds::TVariant::Null();
  TRecordBuffer temp = TempBuffer();
  GetCalcFields(temp);
  TDataSetState old = TDataSetState::dsBrowse;
  WithState([&] { old = SetTempState(TDataSetState::dsCalcFields), FCalcOverride = temp; },
            [&] { FCalcOverride = nullptr, RestoreState(old); }, [&] { result = FieldValues(resultFields); });
  return result;
}

// ---- saved filter state

void TDEZIVADataSet::SaveFilterState() {
  // Sets filters, options and key buffers aside and leaves the dataset unfiltered. There is one
  // saved state: a second save replaces the first.
  CheckActive();
  FSaved.Saved = true;
  FSaved.Filtered = Filtered();
  FSaved.FindFilters = FFindFilters;
  FSaved.Filter = Filter();
  FSaved.Options = FilterOptions();
  // The slots are emptied as the handles move out. Filters made later thus cannot cause
  // ReplaceFilter to drop the saved ones.
  FSaved.ExprFilter = std::exchange(FExprFilter, nullptr);
  FSaved.FuncFilter = std::exchange(FFuncFilter, nullptr);
  // The saved filters stay in the cursor but stop filtering, so that the dataset shows what its
  // (now empty) filter properties say.
  if (FHandle) {
    CursorPosChanged();
    if (FSaved.FuncFilter) Cursor().DeactivateFilter(FSaved.FuncFilter);
    if (FSaved.ExprFilter) Cursor().DeactivateFilter(FSaved.ExprFilter);
  }
  FSaved.Time = std::exchange(FFilterTime, 0);
  FFindFilters = false;
  SetFilteredFlag(false);
  SetFilterTextValue("");
  SetFilterOptionsValue(0);
  for (size_t i = 0; i < FKeys.size(); ++i) {
    FSaved.Keys[i] = FKeys[i];
    ClearKeyBuffer(FKeys[i]);
  }
}

void TDEZIVADataSet::ClearFilters() {
  CheckActive();
  // Filtering goes off first, so the setters below find it off and just store their empty values,
  // without rebuilding filters or moving to the first record.
  SetFiltered(false);
  SetFindFilters(false);
  SetOnFilterRecord(nullptr);
  SetFilterText("");
  SetFilterOptions(0);
  // The handles were only deactivated: drop them so that a restore does not meet them twice.
  if (FHandle) {
    if (FFuncFilter) Cursor().DropFilter(std::exchange(FFuncFilter, nullptr));
    if (FExprFilter) Cursor().DropFilter(std::exchange(FExprFilter, nullptr));
  }
  CancelRange();
}

void TDEZIVADataSet::RestoreFilterState() {
  CheckActive();
  // Without a saved state this does nothing. Otherwise the slots are overwritten without dropping
  // what they hold, so filters made since the save must be gone already, as ClearFilters leaves
  // it.
  if (!FSaved.Saved) return;
  FExprFilter = FSaved.ExprFilter;
  FFuncFilter = FSaved.FuncFilter;
  FFindFilters = FSaved.FindFilters;
  FFilterTime = FSaved.Time;
  SetFilterTextValue(FSaved.Filter);
  SetFilterOptionsValue(FSaved.Options);
  SetFilteredFlag(FSaved.Filtered);
  if (FHandle && (Filtered() || FFindFilters)) {
    CursorPosChanged();
    // The saved handles are still in the cursor, so they are activated again and not rebuilt from
    // the text.
    if (FExprFilter) Cursor().ActivateFilter(FExprFilter);
    if (FFuncFilter) Cursor().ActivateFilter(FFuncFilter);
  }
  for (size_t i = 0; i < FKeys.size(); ++i) FKeys[i] = FSaved.Keys[i];
  // FKeys[3] and FKeys[4] record the range now applied. Clearing them makes ApplyRange see a saved
  // range as new and set it again; if the saved range keys are clear too, it does nothing.
  ClearKeyBuffer(FKeys[3]);
  ClearKeyBuffer(FKeys[4]);
  FSaved = TSavedFilterState{};
  ApplyRange();
}

// ---- key editing and ranges

void TDEZIVADataSet::SetKeyBuffer(int index, bool clear) {
  CheckBrowseMode();
  // FKeys[0] is the search key, [1] and [2] are the start and end of the range being set, [3] and
  // [4] those of the applied range, and [5] is the backup for a cancelled edit.
  FKeyBuffer = &FKeys[static_cast<size_t>(index)];
  // Copied before the clear, so that cancelling brings back the key as it was before editing
  // began.
  FKeys[5] = *FKeyBuffer;
  if (clear) ClearKeyBuffer(*FKeyBuffer);
  SetState(TDataSetState::dsSetKey);
  SetModified(FKeyBuffer->Modified);
  DataEvent(tvds::TDataEvent::deDataSetChange);
}

void TDEZIVADataSet::EndKeyEditing(bool keep) {
  // Sent before Modified() is read and before the state changes, so that whatever listeners still
  // write in response counts as part of the key.
  DataEvent(tvds::TDataEvent::deCheckBrowseMode);
  if (FKeyBuffer) {
    if (keep)
      FKeyBuffer->Modified = FKeyBuffer->Modified || Modified();
    else
      *FKeyBuffer = FKeys[5];
  }
  SetState(TDataSetState::dsBrowse);
  DataEvent(tvds::TDataEvent::deDataSetChange);
}

void TDEZIVADataSet::SetKeyValues(const std::vector<tvds::TVariant>& values) {
  // Values go to the index fields by position. More values than index fields make IndexField raise
  // an error, and the key edit is then cancelled.
  SetKey();
  try {
    for (size_t i = 0; i < values.size(); ++i) {
      tvds::TField& field = IndexField(static_cast<int>(i));
      if (values[i].IsNullOrEmpty())
        field.Clear();
      else
        field.SetValue(values[i]);
    }
  } catch (...) {
    Cancel();
    throw;
  }
  Post();
}

bool TDEZIVADataSet::FindKey(const std::vector<tvds::TVariant>& values) {
  CheckBrowseMode();
  SetKeyValues(values);
  // An exact search, so a miss leaves the shown record current, whereas FindNearest moves to a
  // neighbouring one.
  return GotoKey();
}

void TDEZIVADataSet::FindNearest(const std::vector<tvds::TVariant>& values) {
  CheckBrowseMode();
  SetKeyValues(values);
  GotoNearest();
}

bool TDEZIVADataSet::SearchKey(bool nearest) {
  CheckBrowseMode();
  // A remote cursor has no tree of its own: the server searches its index.
  if (!FHandle || (!Cursor().HasTree() && !Cursor().IsRemote())) return false;
  TKeyBuffer& key = FKeys[0];
  DoBeforeScroll();
  CursorPosChanged();
  std::vector<uint8_t> found(FRecordSize);
  // A FieldCount of 0 means that the whole key is compared.
  const int32_t fieldCount = key.FieldCount > 0 ? key.FieldCount : Cursor().KeyFieldCount();
  bool ok = Cursor().FindKey(false, key.Record, found, 0, nearest, fieldCount);
  if (!ok && !nearest) {
    // A failed exact search leaves the shown record current.
    UpdateCursorPos();
    return false;
  }
  try {
    Resync(tvds::rmExact | tvds::rmCenter);
  } catch (const std::exception& e) {
    const uint16_t code = deziva::TDataEngine::ErrorCodeOf(e);
    if (code != deziva::DEZIVA_NOCURRREC && code != deziva::DEZIVA_EOF && code != deziva::DEZIVA_BOF) throw;
    // The record may be gone, or a nearest search may have run past an end. An exact search just
    // reports failure, while a nearest one shows the first record.
    if (!nearest) return false;
    First();
    return false;
  }
  DoAfterScroll();
  // After a nearest search without an exact match the dataset has moved and the scroll events have
  // run, yet the result is false.
  return ok;
}

tvds::TField& TDEZIVADataSet::IndexField(int index) {
  if (index < 0 || index >= IndexFieldCount()) tvds::DatabaseError("Field index out of range", this);
  // Maps a position in the index to a field number. RecordID and RecordHash can be key columns but
  // are refused by name below.
  const int16_t number = FIndexFields[static_cast<size_t>(index)];
  if (number == deziva::RecordIDFieldNumber)
    tvds::DatabaseErrorFmt("Cannot access index field '%s'", "RecordID", this);
  if (number == deziva::RecordHashFieldNumber)
    tvds::DatabaseErrorFmt("Cannot access index field '%s'", "RecordHash", this);
  tvds::TField* field = Fields().FieldByNumber(number);
  if (!field) {
    // 0: a live result left this key column out.
    const std::string& name = number > 0 ? Cursor().FieldDefByNumber(number).Name
                                         : Cursor().KeyFieldDefs()[static_cast<size_t>(index)].Name;
    tvds::DatabaseErrorFmt("Cannot access index field '%s'", name, this);
  }
  return *field;
}

void TDEZIVADataSet::SetLinkRanges(const std::vector<tvds::TVariant>& values) {
  TKeyBuffer* oldKey = FKeyBuffer;
  TDataSetState old = TDataSetState::dsBrowse;
  // Switches to the range start directly, not through SetKeyBuffer, so no events are sent and the
  // backup in FKeys[5] is untouched.
  WithState([&] { old = SetTempState(TDataSetState::dsSetKey), FKeyBuffer = &FKeys[1]; },
            [&] { FKeyBuffer = oldKey, RestoreState(old); },
            [&] {
              ClearKeyBuffer(FKeys[1]);
              FKeys[1].Modified = true;
              for (size_t i = 0; i < values.size(); ++i) {
                tvds::TField& field = IndexField(static_cast<int>(i));
                if (values[i].IsNullOrEmpty())
                  field.Clear();
                else
                  field.SetValue(values[i]);
              }
              FKeys[1].FieldCount = static_cast<int32_t>(values.size());
            });
  // Equal ends select the records that match the given values: {42} on a two-column index sets
  // FieldCount to 1 and covers all records with 42 in the first column. The range takes effect
  // when ApplyRange is called.
  FKeys[2] = FKeys[1];
}

bool TDEZIVADataSet::ApplyRange() {
  CheckActive();
  if (!FHandle) return false;
  // If both ends equal those already applied, the cursor keeps its range and position, and false
  // means that nothing changed.
  if (FKeys[1] == FKeys[3] && FKeys[2] == FKeys[4]) return false;
  deziva::TDataCursor& cursor = Cursor();
  const size_t keySize = cursor.KeySize();
  std::vector<uint8_t> start(deziva::TDataCursor::KeyBufferSize), end(deziva::TDataCursor::KeyBufferSize);
  int32_t startCount = cursor.KeyFieldCount(), endCount = cursor.KeyFieldCount();
  // An end that was not given stays open: the lowest or highest key.
  if (FKeys[1].Modified) {
    cursor.BuildKey(FKeys[1].Record, {start.data(), keySize});
    // The end's own field count limits how many key columns are compared; 0 falls back to all of
    // them.
    startCount = FKeys[1].FieldCount > 0 ? FKeys[1].FieldCount : startCount;
  } else {
    cursor.LowestKey({start.data(), keySize});
  }
  if (FKeys[2].Modified) {
    cursor.BuildKey(FKeys[2].Record, {end.data(), keySize});
    endCount = FKeys[2].FieldCount > 0 ? FKeys[2].FieldCount : endCount;
  } else {
    cursor.HighestKey({end.data(), keySize});
  }
  CursorPosChanged();
  cursor.SetRange(true, {start.data(), keySize}, startCount, {end.data(), keySize}, endCount);
  ++FRangeApplyCount;
  // Recorded after SetRange has succeeded, so that if it throws, the next call does not take the
  // range for applied.
  FKeys[3] = FKeys[1];
  FKeys[4] = FKeys[2];
  return true;
}

bool TDEZIVADataSet::CancelRange() {
  CheckActive();
  if (!FHandle || !Cursor().RangeActive) return false;
  CursorPosChanged();
  Cursor().ResetRange();
  // Just the applied copies are cleared. FKeys[1] and FKeys[2] keep their values, so a later
  // ApplyRange can set the same range again.
  ClearKeyBuffer(FKeys[3]);
  ClearKeyBuffer(FKeys[4]);
  return true;
}

}  // namespace dezivadb
