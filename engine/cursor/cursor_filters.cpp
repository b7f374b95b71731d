// The filters of a local cursor: adding (parse, verify, normalise, prepare, optimize), activating,
// deactivating, dropping and refreshing them, the combined bitmap and count of the view, the
// filtered key list, and the record-level checks and upkeep after one record changed.

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_context.h"
#include "engine/cursor/filter_terms.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_prepare.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

// Binds the columns of a filter expression to the table's fields, RecordID and RecordHash included.
class TFilterColumnBinder final : public IColumnBinder {
 public:
  explicit TFilterColumnBinder(TDataCursor& cursor) : FCursor(cursor) {}
  // The two system names are tried before the table's fields, so they always mean the record
  // header. When no field is found the column is left unchanged and false is returned.
  bool ResolveColumn(TExpToken& column) override {
    const TFieldDesc* field = nullptr;
    if (SameText(column.ColumnName, "RecordID")) {
      field = &RecordIDFieldDesc();
    } else if (SameText(column.ColumnName, "RecordHash")) {
      field = &RecordHashFieldDesc();
    } else if (FCursor.Table() == nullptr) {
      // A remote cursor's fields are its copy of the table's.
      if (FCursor.FieldExists(column.ColumnName)) field = &FCursor.FieldDefByName(column.ColumnName);
    } else {
      field = FCursor.Table()->FindFieldDescByName(column.ColumnName);
    }
    if (field == nullptr) return false;
    column.Source = &FCursor;
    column.FieldNumber = int16_t(field->FieldNumber);
    column.DataType = field->FieldType;
    column.SubType = field->SubType;
    column.Scale = uint8_t(field->Decimals);
    // A blob column is sized by its type, since its slot does not hold the content. Other columns
    // take the size of their stored value.
    column.SetValueSize(field->FieldType == ftBlob ? FieldTypeValueSize(field->FieldType, field->SubType)
                                                   : int32_t(field->PhysicalSize));
    return true;
  }

 private:
  // Ignores case. The characters are converted to uint8_t first, because std::toupper is undefined
  // for negative values other than EOF.
  static bool SameText(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::toupper(uint8_t(a[i])) != std::toupper(uint8_t(b[i]))) return false;
    return true;
  }
  TDataCursor& FCursor;
};

// Relies on the comparison operators being numbered without gaps from opEqual to opLessOrEqual. An
// operator placed between them would count as a comparison here.
bool IsComparison(const TExpToken& node) {
  return node.Kind == nkBinary && node.Code >= opEqual && node.Code <= opLessOrEqual;
}

// A "constant op column" comparison at the root, or under the root's chain of unary operators,
// becomes "column op' constant", so that the optimizer finds the column on the left.
void NormalizeFilterExpression(TExpToken& root) {
  // Turns "5 < Age" into "Age > 5". The walk passes unary operators only, so comparisons below an
  // AND or OR keep their form.
  TExpToken* node = &root;
  while (node->Kind == nkUnary && node->Left) node = node->Left.get();
  if (!IsComparison(*node) || !node->Left || !node->Right) return;
  // Only a left side without columns facing a right side with one is mirrored. A comparison of two
  // columns stays as written.
  if (ExpressionHasColumn(node->Left.get()) || !ExpressionHasColumn(node->Right.get())) return;
  MirrorComparison(*node);
}

// Whether every one of `filters` is one of the cursor's own.
bool AllOwned(const std::vector<std::unique_ptr<TFilter>>& own, std::span<TFilter* const> filters) {
  // The pointers are only compared, not followed, so a filter that has already been dropped can be
  // refused this way. A null entry gives false, an empty list gives true.
  return std::all_of(filters.begin(), filters.end(), [&own](TFilter* filter) {
    return filter != nullptr &&
           std::any_of(own.begin(), own.end(), [filter](const auto& f) { return f.get() == filter; });
  });
}

}  // namespace

const char* OptimizationLevelName(uint8_t level) {
  switch (level) {
    case FilterOptimized:
      return "OPTIMIZED";
    case FilterPartiallyOptimized:
      return "PARTIALLY-OPTIMIZED";
    default:
      return "UN-OPTIMIZED";
  }
}

// ---- TFilter ----

TFilter::TFilter(TDataCursor& cursor, std::unique_ptr<TExpToken> owned, TExpToken* expression, bool chained,
                 bool estimateCosts, TFilterCallback callback)
    : Cursor(cursor),
      IsCallback(expression == nullptr),
      Chained(chained),
      EstimateCosts(estimateCosts),
      FOwned(std::move(owned)),
      FExpression(expression),
      FCallback(std::move(callback)) {}

// Record numbers start at 1. A number beyond the bitmap is ignored, since a record without a bit
// is not accepted anyway, and the bitmap is not resized for it.
void TFilter::ClearRecord(int32_t recordNumber) {
  if (recordNumber >= 1 && recordNumber <= Bitmap.Size()) Bitmap.ClearBit(recordNumber);
}

// Evaluates one record and keeps the filter's bitmap in step. The bitmap first follows the table's
// physical record count, so a record just appended has a bit to carry its answer.
bool TFilter::TestRecord(int32_t recordNumber, std::span<const uint8_t> record) {
  const int32_t count = std::max(Cursor.GetPhysicalRecordCount(), 0);
  if (Bitmap.Size() != count) Bitmap.SetSize(count);
  if (recordNumber < 1 || recordNumber > count) return false;
  // The bit is set before the test so that the record enters the evaluation as a candidate
  // whatever an earlier answer left there.
  Bitmap.SetBit(recordNumber);
  return Cursor.TestRecordAgainstFilter(record, recordNumber, FExpression, IsCallback ? &FCallback : nullptr,
                                        Bitmap);
}

// Recomputes the constants that keep their original operand in Origin and leaves the rest of the
// tree alone. The tree is walked with a list of pending nodes instead of recursion. Bitmaps are
// not touched, so the caller has to build the filter's bitmap again.
void TFilter::RefreshSubselects(const TEvalContext& context) {
  if (FExpression == nullptr) return;
  std::vector<TExpToken*> pending{FExpression};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node->Kind == nkConstant && node->Origin != nullptr) {
      const std::unique_ptr<TExpToken> value = ConstantForOperand(*node, *node->Origin, context);
      // When no new constant comes back, the node keeps the value it had.
      if (value) node->AssignValue(*value);
    }
    if (node->Left) pending.push_back(node->Left.get());
    if (node->Right) pending.push_back(node->Right.get());
    for (const auto& argument : node->Arguments)
      if (argument) pending.push_back(argument.get());
  }
}

// ---- adding ----

std::unique_ptr<TExpToken> TDataCursor::ParseFilterExpression(std::string_view text,
                                                              const TFilterOptions& options) {
  const std::string database = GetDisplayName();
  const std::string table = GetOriginalTableName();
  TExpressionParser parser;
  parser.ErrorCode = DEZIVA_INVALIDFILTER;
  parser.DatabaseName = database;
  parser.TableName = table;
  parser.ContextName = "filter expression";
  parser.CurrentQuery = this;
  parser.CustomFunctions = &Session().Hooks();
  parser.SetExpression(text);
  // The parser works on a current token, so the first one has to be loaded before parsing starts.
  parser.NextToken();
  std::unique_ptr<TExpToken> tree = parser.ParseExpression(efPredicates);
  // A valid expression followed by more text is refused, as in "Age > 5 Name", instead of the rest
  // being dropped.
  if (!parser.IsTokenType(ttEnd)) parser.RaiseExpected("end of expression");

  TExpressionVerifier verifier(DEZIVA_INVALIDFILTER, "filter expression");
  verifier.DatabaseName = database;
  verifier.TableName = table;
  const TEngineHooks& hooks = Session().Hooks();
  verifier.FindCustomFunction = [&hooks](std::string_view name) { return hooks.FindCustomFunction(name); };
  TFilterColumnBinder binder(*this);
  verifier.SetColumnResolver(&binder);
  verifier.Verify(*tree, true, false);
  // An expression such as "Age + 1" verifies but has no truth value for a record, so it is refused
  // with the line and column where it stands.
  if (tree->DataType != ftBoolean) {
    TErrorNames names = ErrorNames();
    names.Message = "filter expression must be a boolean expression";
    names.Line = tree->Line;
    names.Column = tree->Column;
    RaiseEngineError(DEZIVA_INVALIDFILTER, names);
  }
  // Mirroring needs the columns bound and verified, and it comes before the preparation, so the
  // prepared tree that is returned already has the column on the left.
  NormalizeFilterExpression(*tree);

  TEvalContext context;
  context.LocaleId = FLocaleID;
  context.Clock = FClock;
  context.Hooks = &hooks;
  TPrepareOptions prepare;
  prepare.NoPartialCompare = options.NoPartialCompare;
  prepare.CaseInsensitive = options.CaseInsensitive;
  return PrepareExpression(*tree, context, prepare);
}

// Builds a filter from a text, a given tree or a callback, rates how well the indexes can answer
// it and puts it in the list. It does not activate the filter or build a bitmap, which is left to
// the activation methods. The returned pointer stays owned by the cursor.
TFilter* TDataCursor::AddFilter(std::optional<std::string_view> text, TExpToken* tree, bool ownsTree,
                                TFilterCallback callback, const TFilterOptions& options) {
  if (!Active) {
    // A filter is built against the open table's fields and indexes.
    TErrorNames names = ErrorNames();
    names.Message = "the table is not open";
    RaiseEngineError(DEZIVA_INVALIDFILTER, names);
  }
  if (FFilters.size() >= MaxCursorFilters) RaiseEngineError(DEZIVA_INTERNALLIMIT, ErrorNames());
  std::unique_ptr<TExpToken> owned;
  if (ownsTree) owned.reset(tree);
  TExpToken* expression = tree;
  if (text) {
    // The text wins over a tree given beside it.
    owned = ParseFilterExpression(*text, options);
    expression = owned.get();
  }
  if (expression == nullptr && !callback) {
    TErrorNames names = ErrorNames();
    names.Message = "invalid filter specified";
    RaiseEngineError(DEZIVA_INVALIDFILTER, names);
  }
  // The callback is kept only when there is no expression, which matches how the filter decides
  // whether it is a callback filter.
  auto filter =
      std::make_unique<TFilter>(*this, std::move(owned), expression, options.Chained, options.EstimateCosts,
                                expression == nullptr ? std::move(callback) : TFilterCallback{});
  if (FRemote) {
    // The server builds the view; a failed request leaves the list as it was.
    FRemote->AddFilter(*filter);
  } else if (expression != nullptr) {
    // The level is worked out again after a reordering, because it belongs to the order of the
    // conditions in the tree.
    filter->OptimizationLevel = FilterOptimizeLevel(*expression, options.EstimateCosts);
    filter->Reordered = ReorderConjunction(*expression, options.EstimateCosts);
    if (filter->Reordered)
      filter->OptimizationLevel = FilterOptimizeLevel(*expression, options.EstimateCosts);
  }
  TFilter* added = filter.get();
  // Unchained filters stand in front of the chained ones.
  auto at = FFilters.end();
  // With A and B unchained and C chained, a new unchained D gives A, B, D, C. Chained filters read
  // what earlier ones accept, so the unchained ones have to be built before them.
  if (!options.Chained)
    at = std::find_if(FFilters.begin(), FFilters.end(), [](const auto& f) { return f->Chained; });
  FFilters.insert(at, std::move(filter));
  return added;
}

// ---- activate, deactivate, drop, refresh ----

void TDataCursor::RebuildFilterView() {
  // The steps depend on each other: the bounds feed the range test, the combined bitmap gives the
  // count, and the count decides whether a key list is worth building. The cursor is repositioned
  // last, on the finished view.
  ComputeRangeBounds();
  if (IsPhysicalOrder() && !HasActiveFilter()) {
    FillFilterBitmapWithLiveRecords();
    // In physical order without filters the view is the live records, and a key list left from an
    // earlier filter must not be used for it.
    FKeyList.clear();
    FilterKeyListIndex = NoIndexChosen;
  } else {
    ComputeFilteredCount();
    BuildFilteredKeyList();
  }
  Reposition();
}

// A null filter stands for all of the cursor's filters. The flags are set first and the bitmaps
// built afterwards, because the build methods pass over filters that are not active.
void TDataCursor::ActivateFilter(TFilter* filter) {
  const auto found =
      std::find_if(FFilters.begin(), FFilters.end(), [filter](const auto& f) { return f.get() == filter; });
  if (filter != nullptr && found == FFilters.end()) RaiseEngineError(DEZIVA_NOSUCHFILTER, ErrorNames());
  if (FRemote) {
    FilterStatistics = FRemote->ActivateFilter(filter == nullptr ? 0 : filter->ServerHandle);
    for (const auto& f : FFilters)
      if (filter == nullptr || f.get() == filter) f->Activate();
    return UpdateFilterActive();
  }
  for (const auto& f : FFilters)
    if (filter == nullptr || f.get() == filter) f->Activate();
  UpdateFilterActive();
  TSyncGuard guard(*this);
  // The bitmap builders read the range keys, so the bounds must be current before they run.
  ComputeRangeBounds();
  const auto start = std::chrono::steady_clock::now();
  if (filter != nullptr) {
    BuildFilterBitmap(*filter);
  } else {
    BuildAllFilterBitmaps();
  }
  // Seconds spent on the bitmaps alone. Counting, the key list and repositioning are not included.
  FilterStatistics = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RebuildFilterView();
}

// Activates several filters in one go, combining their work where possible, and ends at the
// beginning of the view instead of at the former position. Filters that share work also end up
// sharing one bitmap, marked by a common RangeGroup.
void TDataCursor::ActivateFiltersAtBeginning(std::span<TFilter* const> filters) {
  if (!AllOwned(FFilters, filters)) RaiseEngineError(DEZIVA_NOSUCHFILTER, ErrorNames());
  if (FRemote) {
    for (TFilter* filter : filters) ActivateFilter(filter);
    return SetToBegin();
  }
  const auto listed = [&](const TFilter* filter) {
    return std::find(filters.begin(), filters.end(), filter) != filters.end();
  };
  for (const auto& f : FFilters)
    if (listed(f.get())) f->Activate();
  UpdateFilterActive();
  TSyncGuard guard(*this);
  ComputeRangeBounds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> low, high;
  bool shared = false;
  // A shared key range needs at least two filters and no chained one, since a chained filter
  // depends on the results of those before it.
  if (filters.size() > 1 &&
      std::all_of(filters.begin(), filters.end(), [](const TFilter* f) { return !f->Chained; })) {
    // Bounds of one indexed column: one walk of their common key range serves them all.
    std::vector<TFilter*> inactive(filters.begin(), filters.end());
    // The filters are inactive only while their common range is looked for, and are active again
    // before their bitmaps are used.
    for (TFilter* f : inactive) f->Deactivate();
    // The scope covers both finding the keys and walking them, since the keys are bounds in the
    // index that was chosen for them.
    TKeepIndexScope scope(*this);
    shared = RangeFilterKeys(inactive, low, high);
    for (TFilter* f : inactive) f->Activate();
    if (shared) {
      const int32_t count = std::max(GetPhysicalRecordCount(), 0);
      FilterBitmap.SetSize(count);
      FLiveRecordsValid = false;
      TRecordsBitmap common;
      RangeKeysToBitmap(low.data(), high.data(), common);
      common.SetSize(count);
      // Group numbers run from 1 and go back to 1 after UINT32_MAX. Zero is left out because it
      // means that a filter belongs to no group.
      const uint32_t group = FLastRangeGroup = FLastRangeGroup == UINT32_MAX ? 1 : FLastRangeGroup + 1;
      for (const auto& f : FFilters) {
        if (!listed(f.get())) continue;
        f->Bitmap = common;
        f->RangeGroup = group;
      }
    }
  }
  // One after the other, as activations build them: an equality the indexes answer first, then
  // the other conditions they answer, then those read record by record (chained filters, which
  // read what the ones before them accept, keep the list's order). Once the records that the ones
  // built so far accept are few, each next one tests only those (FewCandidates), and they all end
  // with the one bitmap of the records every one of them accepts, as a range group's do.
  if (!shared) {
    std::vector<TFilter*> order;
    for (const auto& f : FFilters)
      if (listed(f.get()) && f->Active) order.push_back(f.get());
    // Lower ranks are built first: 0 for an indexed equality at the root, 1 for other conditions
    // the indexes help with, 2 for callbacks and unoptimized expressions. Given an unoptimized
    // filter, "Age > 5" and "City = 'X'", both indexed, the order becomes equality, comparison,
    // unoptimized. The stable sort keeps the list order within a rank.
    const auto rank = [](const TFilter* f) {
      if (f->OptimizationLevel == FilterUnoptimized || f->Expression() == nullptr) return 2;
      const TExpToken& node = *f->Expression();
      return node.Kind == nkBinary && node.Code == opEqual ? 0 : 1;
    };
    if (std::none_of(order.begin(), order.end(), [](const TFilter* f) { return f->Chained; }))
      std::stable_sort(order.begin(), order.end(),
                       [&](const TFilter* a, const TFilter* b) { return rank(a) < rank(b); });
    TRecordsBitmap common;
    bool built = false;
    bool narrowed = false;
    for (TFilter* f : order) {
      if (built && FewCandidates(common, opAnd)) {
        // The filter starts from the records accepted so far, and opAnd makes the evaluation treat
        // them as its candidates. With records 3 and 7 left, only these two are tested.
        f->Bitmap = common;
        f->BuildBitmap(opAnd);
        f->Bitmap.SetSize(common.Size());
        // Removes whatever the evaluation may have set outside the candidates, so the result is a
        // true intersection that can serve as the next filter's start.
        f->Bitmap.AndWith(common);
        narrowed = true;
      } else {
        BuildFilterBitmap(*f);
        if (!built) {
          common = f->Bitmap;
        } else {
          f->Bitmap.SetSize(common.Size());
          common.AndWith(f->Bitmap);
        }
      }
      if (narrowed) common = f->Bitmap;
      built = true;
    }
    // After narrowing, a bitmap no longer holds one filter's own answer but depends on the filters
    // built before it. Giving them all the common bitmap and a group number tells SplitRangeGroup
    // to rebuild the others when one leaves.
    if (narrowed) {
      const uint32_t group = FLastRangeGroup = FLastRangeGroup == UINT32_MAX ? 1 : FLastRangeGroup + 1;
      for (const auto& f : FFilters) {
        if (!listed(f.get()) || !f->Active) continue;
        f->Bitmap = common;
        f->RangeGroup = group;
      }
      FLiveRecordsValid = false;
    }
  }
  FilterStatistics = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ComputeRangeBounds();
  ComputeFilteredCount();
  BuildFilteredKeyList();
  SetToBegin();
}

// Ends the sharing of a bitmap: the members lose their group number, and those that stay active
// get a bitmap of their own. This has to happen before one member is dropped, deactivated or
// refreshed, because the shared bitmap has that member's condition mixed in.
void TDataCursor::SplitRangeGroup(uint32_t group, const TFilter* leaving) {
  // Zero means no group. Without this test the loop would match the ungrouped filters and rebuild
  // them.
  if (group == 0) return;
  for (const auto& f : FFilters) {
    if (f->RangeGroup != group) continue;
    f->RangeGroup = 0;
    if (f.get() != leaving && f->Active) BuildFilterBitmap(*f);
  }
}

void TDataCursor::DropFilters(std::span<TFilter* const> filters) {
  if (!AllOwned(FFilters, filters)) RaiseEngineError(DEZIVA_NOSUCHFILTER, ErrorNames());
  if (FRemote) {
    for (TFilter* filter : filters) DropFilter(filter);
    return;
  }
  const auto listed = [&](const TFilter* filter) {
    return std::find(filters.begin(), filters.end(), filter) != filters.end();
  };
  // A group that keeps some of its filters gives them their own bitmaps.
  std::vector<uint32_t> split;
  // Collected before the filters are erased, as the erased ones can no longer show which groups
  // they were in. A group may be noted several times. Its first split resets the members, so a
  // repeated one finds nothing to do.
  for (const auto& f : FFilters)
    if (f->RangeGroup != 0 && !listed(f.get()) &&
        std::any_of(FFilters.begin(), FFilters.end(),
                    [&](const auto& g) { return g->RangeGroup == f->RangeGroup && listed(g.get()); }))
      split.push_back(f->RangeGroup);
  // The filters go before the cursor catches up with the table's changes, which would rebuild
  // their bitmaps only for them to be dropped.
  std::erase_if(FFilters, [&](const auto& f) { return listed(f.get()); });
  // The flag must describe the remaining filters before the table's changes are caught up with and
  // the view is rebuilt.
  UpdateFilterActive();
  TSyncGuard guard(*this);
  for (const uint32_t group : split) SplitRangeGroup(group, nullptr);
  if (!Active) return;
  RebuildFilterView();
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  const auto found =
      std::find_if(FFilters.begin(), FFilters.end(), [filter](const auto& f) { return f.get() == filter; });
  // The pointer is looked up before it is used, so a filter that is not in the list is refused
  // without being read.
  if (filter != nullptr && found == FFilters.end()) RaiseEngineError(DEZIVA_NOSUCHFILTER, ErrorNames());
  if (FRemote) FRemote->DeactivateFilter(filter == nullptr ? 0 : filter->ServerHandle);
  for (const auto& f : FFilters)
    if (filter == nullptr || f.get() == filter) f->Deactivate();
  UpdateFilterActive();
  if (FRemote) return;
  TSyncGuard guard(*this);
  if (filter == nullptr) {
    // With no filter left active there is no bitmap to rebuild, so clearing the group numbers is
    // enough.
    for (const auto& f : FFilters) f->RangeGroup = 0;
  } else {
    // The filter is already inactive here. The rest of its group get their own bitmaps, which can
    // accept records that the shared one excluded.
    SplitRangeGroup(filter->RangeGroup, filter);
  }
  RebuildFilterView();
}

void TDataCursor::DropFilter(TFilter* filter, bool serverSideOnly) {
  if (FRemote) {
    const auto found =
        std::find_if(FFilters.begin(), FFilters.end(), [filter](const auto& f) { return f.get() == filter; });
    if (filter != nullptr && found == FFilters.end()) RaiseEngineError(DEZIVA_NOSUCHFILTER, ErrorNames());
    // The cursor's own list is left complete in this case, and no request is sent.
    if (serverSideOnly) return;
    if (Active) FRemote->DropFilter(filter == nullptr ? 0 : filter->ServerHandle);
    if (filter == nullptr)
      FFilters.clear();
    else
      FFilters.erase(found);
    return UpdateFilterActive();
  }
  if (filter == nullptr) {
    FFilters.clear();
  } else {
    const auto found =
        std::find_if(FFilters.begin(), FFilters.end(), [filter](const auto& f) { return f.get() == filter; });
    if (found == FFilters.end()) RaiseEngineError(DEZIVA_NOSUCHFILTER, ErrorNames());
    // The group is split while the filter is still in the list, since its group number is needed
    // to find the others. The filter itself is passed as leaving and gets no new bitmap.
    if (filter->RangeGroup != 0) {
      TSyncGuard guard(*this);
      SplitRangeGroup(filter->RangeGroup, filter);
    }
    // Looks the filter up again instead of using the iterator from before the split, so the erase
    // does not depend on the list having stayed the same.
    FFilters.erase(std::find_if(FFilters.begin(), FFilters.end(),
                                [filter](const auto& f) { return f.get() == filter; }));
  }
  UpdateFilterActive();
  if (!Active) return;
  TSyncGuard guard(*this);
  RebuildFilterView();
}

void TDataCursor::RefreshFilter(TFilter* filter, const TEvalContext& context) {
  const auto found =
      std::find_if(FFilters.begin(), FFilters.end(), [filter](const auto& f) { return f.get() == filter; });
  // Unlike activating and dropping, a refresh needs one definite filter, so null is an error here.
  if (filter == nullptr || found == FFilters.end()) RaiseEngineError(DEZIVA_NOSUCHFILTER, ErrorNames());
  TSyncGuard guard(*this);
  // The group goes first because the others' bitmaps still contain this filter's old answer. Then
  // the constants are renewed, and only after that can the new bitmap be built from them.
  SplitRangeGroup(filter->RangeGroup, filter);
  filter->RefreshSubselects(context);
  BuildFilterBitmap(*filter);
  ComputeFilteredCount();
  BuildFilteredKeyList();
  Reposition();
}

// Renews a filter and tells whether the view would hold at least one record, stopping at the first
// one found. The combined bitmap and FilteredCount are not brought up to date, so after this call
// they must not be taken for the refreshed view.
bool TDataCursor::RefreshFilterAny(TFilter* filter, const TEvalContext& context) {
  const auto found =
      std::find_if(FFilters.begin(), FFilters.end(), [filter](const auto& f) { return f.get() == filter; });
  if (filter == nullptr || !filter->Active || found == FFilters.end() || FRemote)
    RaiseEngineError(DEZIVA_NOSUCHFILTER, ErrorNames());
  TSyncGuard guard(*this);
  SplitRangeGroup(filter->RangeGroup, filter);
  filter->RefreshSubselects(context);
  BuildFilterBitmap(*filter);
  // The keys were collected under the filter's old answer. They are dropped so that navigation
  // does not follow them.
  FKeyList.clear();
  FilterKeyListIndex = NoIndexChosen;
  FilterKeyListPosition = 0;
  const bool range = RangeActive && !IsPhysicalOrder();
  int32_t n = 0;
  while (filter->Bitmap.FindNext(n, 1)) {
    // A record has to pass the range and each other active filter as well. A bitmap too short to
    // have a bit for the record counts as a refusal. With the refreshed filter accepting 2 and 5
    // and another accepting 5 and 8, record 5 gives true.
    bool passes = !range || (n <= FilterWorkBitmap.Size() && FilterWorkBitmap.GetBit(n));
    for (const auto& other : FFilters)
      if (passes && other->Active && other.get() != filter)
        passes = n <= other->Bitmap.Size() && other->Bitmap.GetBit(n);
    if (passes) return true;
  }
  return false;
}

// ---- the view ----

void TDataCursor::UpdateFilterActive() {
  // Physical order counts as filtered even without a filter, because its view is then kept as a
  // bitmap of the live records.
  FilterActive = IsPhysicalOrder() || HasActiveFilter();
}

bool TDataCursor::HasActiveFilter() const {
  return std::any_of(FFilters.begin(), FFilters.end(), [](const auto& f) { return f->Active; });
}

bool TDataCursor::HasActiveCallbackFilter() const {
  return std::any_of(FFilters.begin(), FFilters.end(),
                     [](const auto& f) { return f->Active && f->IsCallback; });
}

// Borrows the routine that fills FilterBitmap, which also changes FilteredCount. Both are saved
// and put back, so the combined view survives. The target must not be FilterBitmap itself, since
// that is restored last.
void TDataCursor::LiveRecordsToBitmap(TRecordsBitmap& bitmap) {
  // The primary index holds every record in use: its leaves give them without reading records.
  TKeepIndexScope scope(*this);
  const TRecordsBitmap saved = FilterBitmap;
  const int32_t savedCount = FilteredCount;
  FillFilterBitmapWithLiveRecords();
  bitmap = FilterBitmap;
  FilterBitmap = saved;
  FilteredCount = savedCount;
}

void TDataCursor::FillLiveRecords() {
  LiveRecordsToBitmap(FLiveRecords);
  // Set only after the fill has succeeded, so a read that raises does not leave an incomplete set
  // marked as usable. The builders clear the flag before and after their work, which limits the
  // set to one build.
  FLiveRecordsValid = true;
}

// Tests a record against the range by building its key in the current index. Without a range, or
// without an index tree, the answer is true.
bool TDataCursor::KeyInRange(std::span<const uint8_t> record) const {
  if (!RangeActive || FIdx->Tree == nullptr) return true;
  std::vector<uint8_t> key(std::max<size_t>(FIdx->KeySize, 1), 0);
  BuildKey(record, key);
  // Only the part of the key that the range covers is compared, so a range on the first column of
  // a two-column index ignores the second. Both ends belong to the range, and a bound shorter than
  // that part refuses the record.
  const size_t n = RangeLength();
  const TKeyLayout& layout = FIdx->Tree->Layout();
  if (RangeStartKey.size() < n || RangeEndKey.size() < n) return false;
  return CompareKeys(layout, key.data(), RangeStartKey.data(), n) >= 0 &&
         CompareKeys(layout, key.data(), RangeEndKey.data(), n) <= 0;
}

// Prepares a filter's bitmap before its evaluation. A context of opAnd says that the set bits are
// the only candidates, and 0 says that they are no restriction. Which records are offered depends
// on the range, on earlier filters and on whether the filter has an expression.
void TDataCursor::SeedFilterBitmap(TFilter& filter, uint8_t& context) {
  const int32_t count = std::max(GetPhysicalRecordCount(), 0);
  // A chained filter that the indexes cannot answer alone reads only what the earlier ones accept.
  bool narrowed = false;
  if (filter.Chained && filter.OptimizationLevel != FilterOptimized) {
    for (const auto& earlier : FFilters) {
      if (earlier.get() == &filter) break;
      narrowed = narrowed || earlier->Active;
    }
  }
  // An active range limits the filter to the records in it. FilterWorkBitmap must already hold
  // those records, so the callers fill it first.
  if (RangeActive && !IsPhysicalOrder()) {
    filter.Bitmap = FilterWorkBitmap;
    filter.Bitmap.SetSize(count);
    context = opAnd;
  } else if (!narrowed && filter.Expression() != nullptr) {
    // Without candidates the evaluation reads nothing of the bitmap but its size, and takes the
    // live records from the primary index only where a node needs them: a condition the indexes
    // answer costs its key ranges, not a walk of the whole table.
    filter.Bitmap.SetSize(count);
    context = 0;
    return;
  } else {
    // Reached by callback filters, and by chained filters that earlier ones narrow. The live
    // records are read at most once per build and then shared through FLiveRecords.
    if (!FLiveRecordsValid) FillLiveRecords();
    filter.Bitmap = FLiveRecords;
    filter.Bitmap.SetSize(count);
    context = 0;
  }
  if (!narrowed) return;
  // If the earlier active filters accept 3, 7, 9 and 3, 9, 12, this one is left with 3 and 9 as
  // candidates. The loop stops at the filter itself, so later ones have no influence.
  for (const auto& earlier : FFilters) {
    if (earlier.get() == &filter) break;
    if (!earlier->Active) continue;
    filter.Bitmap.AndWith(earlier->Bitmap);
    context = opAnd;
  }
}

// Builds one filter's bitmap on its own, with a fresh range bitmap where a range applies. An
// inactive filter or an empty table changes nothing. The combined bitmap and count still have to
// be computed by the caller.
void TDataCursor::BuildFilterBitmap(TFilter& filter) {
  const int32_t count = GetPhysicalRecordCount();
  if (!filter.Active || count <= 0) return;
  FilterBitmap.SetSize(count);
  FLiveRecordsValid = false;
  if (RangeActive && !IsPhysicalOrder())
    RangeKeysToBitmap(RangeStartKey.data(), RangeEndKey.data(), FilterWorkBitmap, RangeLength());
  uint8_t context = 0;
  SeedFilterBitmap(filter, context);
  filter.BuildBitmap(context);
  // The bitmap now holds this filter's own answer, so it no longer belongs to a group.
  filter.RangeGroup = 0;
  FLiveRecordsValid = false;
}

// Builds in list order, which chained filters need because they read the bitmaps of those before
// them. The range and the live records are worked out once for the whole round instead of once per
// filter. Groups are dissolved for inactive filters too.
void TDataCursor::BuildAllFilterBitmaps() {
  const int32_t count = GetPhysicalRecordCount();
  if (!FilterActive || count <= 0) return;
  FilterBitmap.SetSize(count);
  FLiveRecordsValid = false;
  if (RangeActive && !IsPhysicalOrder()) {
    Limits();
    RangeKeysToBitmap(RangeStartKey.data(), RangeEndKey.data(), FilterWorkBitmap, RangeLength());
  }
  for (const auto& filter : FFilters) {
    filter->RangeGroup = 0;
    if (!filter->Active) continue;
    uint8_t context = 0;
    SeedFilterBitmap(*filter, context);
    filter->BuildBitmap(context);
  }
  FLiveRecordsValid = false;
}

// Intersects the range and the active filters into FilterBitmap and counts the result. The range 1
// to 5 with a filter accepting 2, 4 and 9 leaves 2 and 4, so the count is 2. It only combines
// existing bitmaps, so these must be built before.
void TDataCursor::ComputeFilteredCount() {
  if (!FilterActive) return;
  const int32_t count = GetPhysicalRecordCount();
  if (count <= 0) {
    FilterBitmap.SetSize(0);
    FilteredCount = 0;
    return;
  }
  const bool range = RangeActive && !IsPhysicalOrder();
  bool any = false;
  FilterBitmap.SetSize(count);
  if (range) {
    FilterBitmap = FilterWorkBitmap;
    FilterBitmap.SetSize(count);
    any = true;
  }
  for (const auto& filter : FFilters) {
    if (!filter->Active) continue;
    // The first contributor is copied instead of intersected, because FilterBitmap still holds the
    // previous view at this point.
    if (!any) {
      FilterBitmap = filter->Bitmap;
      FilterBitmap.SetSize(count);
      any = true;
    } else {
      FilterBitmap.AndWith(filter->Bitmap);
    }
  }
  if (!any) {
    // Physical order without filters: every live record.
    FillFilterBitmapWithLiveRecords();
    return;
  }
  FilteredCount = FilterBitmap.CountBits();
  // With a range, the count is held to the number of records in the table.
  if (range) FilteredCount = std::min(FilteredCount, GetTableRecordCount());
}

// For a small result, collects the keys of the accepted records and sorts them, which gives the
// view in index order without passing over the keys in between. The old list is discarded first,
// so each early return leaves the cursor without one.
void TDataCursor::BuildFilteredKeyList() {
  FKeyList.clear();
  FilterKeyListIndex = NoIndexChosen;
  FilterKeyListPosition = 0;
  if (!FilterActive || !HasActiveFilter()) return;
  const int32_t count = GetPhysicalRecordCount();
  // Physical order needs no keys, and a view with an active range does without a list.
  if (count <= 0 || IsPhysicalOrder() || FIdx->Tree == nullptr || RangeActive || FilteredCount <= 0) return;
  const uint8_t threshold =
      EngineInstance() != nullptr ? EngineInstance()->Settings().TableFilterIndexThreshhold : 1;
  // The threshold is a percentage of the physical records. At a threshold of 1, 50 accepted out of
  // 10000 are 0.5 percent and get a list, 200 are 2 percent and do not.
  if (double(FilteredCount) / double(count) * 100.0 > double(threshold)) return;
  FKeyList.reserve(size_t(FilteredCount));
  std::vector<uint8_t> record(FRecordSize, 0);
  int32_t n = 0;
  {
    // The records are read under one read lock: a record that misses the cache costs its read and
    // no lock or change check of its own.
    const TReadRun run(*this);
    while (FilterBitmap.FindNext(n, 1)) {
      {
        // The pin lasts only for this block. The record is copied out and the page is free again
        // before the key is built. Zeroing the buffer first keeps the previous record out of it
        // when a stored record is shorter.
        const TRecordPin slot = PinRecord(n, false);
        const std::span<const uint8_t> bytes = slot->Data();
        std::fill(record.begin(), record.end(), uint8_t(0));
        std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());
      }
      // A bit can still stand for a record that is deleted by the time it is read, and such a
      // record gets no key.
      if (record[record_offset::Status] == RecordStatusDeleted) continue;
      FKeyList.push_back(BuildKey(record));
    }
  }
  SetKeyLayout(FIdx->Tree->Layout());
  const TKeyLayout& layout = FIdx->Layout;
  const size_t keySize = FIdx->KeySize;
  std::sort(FKeyList.begin(), FKeyList.end(), [&](const auto& a, const auto& b) {
    return CompareKeys(layout, a.data(), b.data(), keySize) < 0;
  });
  // Set last, when the list is complete and sorted. The upkeep methods compare it with the current
  // index and leave a list of another index alone.
  FilterKeyListIndex = FIndexNumber;
}

// ---- record-level checks and upkeep ----

bool TDataCursor::RecordAccepted(std::span<const uint8_t> record) {
  return RecordIsVisible(int32_t(GetRecordResult(record)), record);
}

// Answers whether the view shows a record, and at the same time corrects the bitmaps by what was
// just read. FilteredCount is not changed here.
bool TDataCursor::RecordIsVisible(int32_t recordNumber, std::span<const uint8_t> record) {
  const int32_t count = GetPhysicalRecordCount();
  if (count <= 0 || record.size() < record_offset::Fields) return false;
  if (record[record_offset::Status] == RecordStatusDeleted) {
    if (FilterActive && recordNumber >= 1 && recordNumber <= count) {
      // A deleted record loses its bits in the range, the active filters and the combined view, so
      // later searches of the bitmaps do not stop at it again.
      if (RangeActive && FilterWorkBitmap.Size() == count) FilterWorkBitmap.ClearBit(recordNumber);
      for (const auto& filter : FFilters)
        if (filter->Active) filter->ClearRecord(recordNumber);
      if (recordNumber <= FilterBitmap.Size()) FilterBitmap.ClearBit(recordNumber);
    }
    return false;
  }
  // Without filters navigation keeps to the range by itself.
  if (!FilterActive || !HasActiveFilter()) return true;
  bool visible = true;
  // The range bit is set or cleared from the key of the record in hand, not from what an earlier
  // walk found.
  if (RangeActive && !IsPhysicalOrder()) {
    if (FilterWorkBitmap.Size() != count) FilterWorkBitmap.SetSize(count);
    const bool inside = KeyInRange(record);
    if (recordNumber >= 1 && recordNumber <= count) {
      if (inside) {
        FilterWorkBitmap.SetBit(recordNumber);
      } else {
        FilterWorkBitmap.ClearBit(recordNumber);
      }
    }
    visible = inside;
  }
  // Asked once for the record instead of once per filter, because the answer includes a comparison
  // of the table's counters.
  const bool current = FilterBitmapsCurrent();
  for (const auto& filter : FFilters) {
    if (!filter->Active) continue;
    // A bitmap built for the table as it stands holds the expression's answer for the record.
    if (current && !filter->IsCallback && filter->Bitmap.Size() == count && recordNumber >= 1 &&
        recordNumber <= count) {
      if (!filter->Bitmap.GetBit(recordNumber)) visible = false;
      continue;
    }
    // The loop goes on after a refusal, so that the remaining filters also bring their bits for
    // this record up to date.
    if (!filter->TestRecord(recordNumber, record)) visible = false;
  }
  return visible;
}

// Says whether the filter bitmaps may be trusted without evaluating the record. Each doubtful
// state gives false, which costs an evaluation but no wrong answer. The counter check stands last,
// so it runs only when the plain flags allow it.
bool TDataCursor::FilterBitmapsCurrent() const {
  return FRemote == nullptr && FTable != nullptr && !Exclusive && !NoLocking && !NoResync &&
         !FRefreshPending && !FHeadersStale && !CheckCounters();
}

// Brings the range bitmap and the active filters' bitmaps in line with a record's new content. In
// the combined bitmap only the size is adjusted. The record's bit there and FilteredCount are left
// to the caller.
void TDataCursor::FilterRecordChanged(int32_t recordNumber, std::span<const uint8_t> record) {
  const int32_t count = GetPhysicalRecordCount();
  if (!FilterActive || !HasActiveFilter() || count <= 0) return;
  FilterBitmap.SetSize(count);
  if (RangeActive && !IsPhysicalOrder()) {
    FilterWorkBitmap.SetSize(count);
    if (recordNumber >= 1 && recordNumber <= count) {
      if (KeyInRange(record)) {
        FilterWorkBitmap.SetBit(recordNumber);
      } else {
        FilterWorkBitmap.ClearBit(recordNumber);
      }
    }
  }
  for (const auto& filter : FFilters)
    if (filter->Active) filter->TestRecord(recordNumber, record);
}

// Moves a changed record's key to its new place in the sorted list. The bit in FilterBitmap
// decides whether the new key goes in, so that bit must already reflect the new content. An empty
// list, or one for another index, is left alone.
void TDataCursor::UpdateFilteredKey(int32_t recordNumber, std::span<const uint8_t> newRecord,
                                    std::span<const uint8_t> oldRecord) {
  if (!FilterActive || FKeyList.empty() || FIdx->Tree == nullptr || FilterKeyListIndex != FIndexNumber)
    return;
  std::vector<uint8_t> entry;
  int32_t index = 0;
  // An empty old record means that there is no former key to remove, as for a new record.
  if (!oldRecord.empty() && GetRecordResult(oldRecord) != 0) {
    const std::vector<uint8_t> oldKey = BuildKey(oldRecord);
    // The key is built from the old content, since that is what the list was sorted by. Searching
    // with the new key would miss the entry when an indexed field has changed.
    if (FindInKeyList(oldKey.data(), index)) {
      entry = std::move(FKeyList[size_t(index)]);
      FKeyList.erase(FKeyList.begin() + index);
    }
  }
  if (GetPhysicalRecordCount() > 0 && FilteredCount > 0 && recordNumber >= 1 &&
      recordNumber <= FilterBitmap.Size() && FilterBitmap.GetBit(recordNumber)) {
    entry = BuildKey(newRecord);
    // Used for the place, not for the answer: index receives the position at which the key keeps
    // the list in order.
    FindInKeyList(entry.data(), index);
    FKeyList.insert(FKeyList.begin() + index, std::move(entry));
  }
}

// Takes a deleted record out of the range, the active filters and the combined view. The key list
// is not touched, RemoveFilteredKey does that.
void TDataCursor::FilterRecordDeleted(int32_t recordNumber) {
  if (!FilterActive || GetPhysicalRecordCount() <= 0) return;
  if (RangeActive && recordNumber >= 1 && recordNumber <= FilterWorkBitmap.Size())
    FilterWorkBitmap.ClearBit(recordNumber);
  for (const auto& filter : FFilters)
    if (filter->Active) filter->ClearRecord(recordNumber);
  // The count goes down only if the record was part of the view, so a second call for the same
  // record does not lower it again.
  if (recordNumber >= 1 && recordNumber <= FilterBitmap.Size() && FilterBitmap.GetBit(recordNumber)) {
    FilterBitmap.ClearBit(recordNumber);
    FilteredCount = std::max(FilteredCount - 1, 0);
  }
}

// Needs the record as it was before the deletion, because the entry is found by the key built from
// it. A key that is not in the list changes nothing.
void TDataCursor::RemoveFilteredKey(std::span<const uint8_t> oldRecord) {
  if (!FilterActive || FKeyList.empty() || FIdx->Tree == nullptr || FilterKeyListIndex != FIndexNumber)
    return;
  const std::vector<uint8_t> key = BuildKey(oldRecord);
  int32_t index = 0;
  if (FindInKeyList(key.data(), index)) FKeyList.erase(FKeyList.begin() + index);
}

}  // namespace deziva
