/*
 * Connects the functions an application declares with the SQL evaluator. Edits travel up from
 * parameter to function to list, whose Update makes the engine component rebuild its FFunctions
 * snapshot and register or remove ListFunctions. When a statement calls a function, CallFunction
 * looks it up in that snapshot, decodes the arguments, runs the event handler and encodes the
 * answer in the declared type. Declarations can be edited only while the engine is stopped, so the
 * snapshot holds still while statements run.
 */
#include "dbaccess/custom_functions.h"

#include <algorithm>
#include <cstring>

#include "dbaccess/engine_component.h"
#include "dbaccess/engine_params.h"
#include "dbaccess/messages.h"
#include "dbaccess/params.h"
#include "dbaccess/table.h"
#include "engine/storage/engine.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/field_types.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"

namespace dezivadb {

namespace {

// The hooks carry the component as an untyped pointer. The cast holds because both handlers are
// registered with the this pointer of a TDEZIVAEngine.
TDEZIVAEngine& EngineOf(void* self) {
  return *static_cast<TDEZIVAEngine*>(self);
}

void ListFunctions(void* self, uint16_t& count, std::span<deziva::TCustomFunction> slots) {
  const std::vector<TDEZIVAFunction>& functions = EngineOf(self).Functions();
  // Filling stops at the smaller size so that nothing is written past the slots: 3 functions and
  // 10 slots give a count of 3.
  count = static_cast<uint16_t>(std::min(functions.size(), slots.size()));
  for (size_t i = 0; i < count; ++i) {
    const TDEZIVAFunction& f = functions[i];
    deziva::TCustomFunction& entry = slots[i];
    entry.Name = f.Name;
    FieldTypeToEngineType(f.ResultType, entry.ResultType, entry.ResultSubType);
    // The limit is applied before narrowing to 8 bits, where a longer list would wrap to a wrong
    // count.
    entry.ParamCount = static_cast<uint8_t>(std::min(f.ParamTypes.size(), deziva::MaxCustomFunctionParams));
    for (size_t p = 0; p < entry.ParamCount; ++p)
      FieldTypeToEngineType(f.ParamTypes[p], entry.Params[p].DataType, entry.Params[p].SubType);
  }
}

// The arguments as the evaluator laid them out: per argument a descriptor (type, size, the offset
// of its slot) and a slot of an indicator byte and the value.
void ReadArguments(int32_t count, const void* descriptors, const void* record, TDEZIVAParams& params) {
  std::vector<deziva::TFieldDesc> descs;
  std::vector<deziva::TParamValue> values;
  const auto* d = static_cast<const uint8_t*>(descriptors);
  const auto* r = static_cast<const uint8_t*>(record);
  for (int32_t i = 0; i < count; ++i) {
    deziva::TFieldDesc desc = deziva::DecodeFieldDesc(std::span<const uint8_t, deziva::FieldDescSize>(
        d + deziva::FieldDescSize * static_cast<size_t>(i), deziva::FieldDescSize));
    deziva::TParamValue value;
    value.DataType = desc.FieldType;
    value.SubType = desc.SubType;
    value.Scale = desc.Decimals;
    // With a RecordOffset of 10, the indicator is byte 10 and the value starts at byte 11. An
    // indicator of 0 means NULL, and the value bytes are then not read.
    const uint8_t* slot = r + desc.RecordOffset;
    value.IsNull = slot[0] == 0;
    if (!value.IsNull) {
      const uint8_t* bytes = slot + 1;
      size_t size = desc.Size;
      // A string ends at its first zero byte, or at the declared size when it fills the slot:
      // "abc" in a 20-byte slot gives 3 bytes. Other types take the full size.
      if (desc.FieldType == deziva::ftString)
        size = static_cast<size_t>(std::find(bytes, bytes + size, uint8_t(0)) - bytes);
      value.Bytes.assign(bytes, bytes + size);
    }
    descs.push_back(desc);
    values.push_back(std::move(value));
  }
  params.ReadEngineParams(descs, values);
}

// Leaves result unset for SQL NULL and sets it for a value. Exceptions from the event handler pass
// through to the caller; only a conversion error of its answer is caught.
void CallFunction(void* self, const std::string& name, int32_t count, const void* descriptors,
                  const void* record, uint8_t resultType, std::optional<std::vector<uint8_t>>& result) {
  TDEZIVAEngine& engine = EngineOf(self);
  const TDEZIVAFunction* function = engine.FindFunction(name);
  if (!function || !engine.OnCustomFunction()) return;
  TDEZIVAParams params;
  ReadArguments(count, descriptors, record, params);
  tvds::TVariant value;
  // Hands over the declared spelling of the name, not the one in the SQL text, so a handler can
  // compare names exactly although the lookup ignores case.
  engine.OnCustomFunction()(engine, function->Name, params, value);
  if (value.IsNullOrEmpty()) return;
  // The result in the engine's form of the declared type, through a parameter of that type.
  TDEZIVAParams out;
  TDEZIVAParam* p = out.AddParam("Result");
  p->SetDataType(function->ResultType);
  TEngineParams engineForm;
  try {
    if (resultType == deziva::ftString) {
      std::string text = value.AsString();
      // Exactly 512 bytes still go through the parameter below; 513 leave here.
      if (text.size() > MaxCustomStringResult) {
        // Handed on whole: the engine fails the call by its size, where a cut text would pass
        // for the function's answer.
        result.emplace(text.begin(), text.end());
        return;
      }
      p->SetValue(tvds::TVariant(text));
    } else {
      p->SetValue(value);
    }
    // Stays inside the try with SetValue, so that a conversion error at either step gives NULL.
    engineForm = out.WriteEngineParams();
  } catch (const tvds::EConvertError&) {
    return;  // a result that does not convert to the declared type is NULL
  }
  if (engineForm.Values.empty() || engineForm.Values[0].IsNull) return;
  result = std::move(engineForm.Values[0].Bytes);
}

}  // namespace

namespace {
// What the engine's function table holds; checked when the list is set and again at start, since
// the collection may be edited item by item.
void CheckFunctionTable(const std::vector<TDEZIVAFunction>& functions) {
  // Covers only counts and names. Missing types are left to CheckFunctionTypes, and duplicate
  // names pass, since lookups take the first match.
  if (functions.size() > deziva::CustomFunctionCapacity)
    tvds::DatabaseError("Too many custom functions: the engine holds at most 1,023");
  for (const TDEZIVAFunction& f : functions)
    if (f.Name.empty() || f.Name.size() > deziva::MaxCustomFunctionName ||
        f.ParamTypes.size() > deziva::MaxCustomFunctionParams)
      tvds::DatabaseErrorFmt("Invalid custom function '%s'", f.Name);
}
}  // namespace

void TDEZIVAEngine::SetFunctions(const std::vector<TDEZIVAFunction>& functions) {
  CheckInactive();
  // Must come before Load, which clears the collection: a list refused here leaves the present
  // declarations in place.
  CheckFunctionTable(functions);
  FFunctionItems->Load(functions);
}

void TDEZIVAEngine::FunctionsChanged() {
  // Replaces the whole list, so pointers returned earlier by FindFunction are no longer valid
  // after this.
  FFunctions = FFunctionItems->Declarations();
  // With no declarations the handler is removed instead of being left to report an empty list.
  FCore->Hooks().SetFunctionListHandler(this, FFunctions.empty() ? nullptr : &ListFunctions);
}

const TDEZIVAFunction* TDEZIVAEngine::FindFunction(const std::string& name) const {
  for (const TDEZIVAFunction& f : FFunctions)
    if (tvds::SameText(f.Name, name)) return &f;
  return nullptr;
}

const TDEZIVAFunction& TDEZIVAEngine::FunctionByName(const std::string& name) const {
  const TDEZIVAFunction* function = FindFunction(name);
  if (!function) tvds::DatabaseErrorFmt("Function '%s' not found", name, this);
  return *function;
}

// Repeats the table check, then requires an engine type for each result and parameter. A type of 0
// from the mapping counts as missing, so an item can be typed step by step while it is edited and
// is held to completeness only here.
void TDEZIVAEngine::CheckFunctionTypes() const {
  CheckFunctionTable(FFunctions);
  for (const TDEZIVAFunction& f : FFunctions) {
    uint8_t type = 0, subType = 0;
    FieldTypeToEngineType(f.ResultType, type, subType);
    if (type == 0) tvds::DatabaseErrorFmt("No function result type for function '%s'", f.Name);
    for (tvds::TFieldType param : f.ParamTypes) {
      FieldTypeToEngineType(param, type, subType);
      if (type == 0) tvds::DatabaseErrorFmt("Function parameter data type missing for function '%s'", f.Name);
    }
  }
}

// ---- the declaration collections

namespace {
// Runs change as one update of the collection, so its owner hears of it once.
template <class F>
void InOneUpdate(tvds::TCollection& collection, F&& change) {
  collection.BeginUpdate();
  try {
    change();
  } catch (...) {
    // Without this, a failed change would leave the collection inside its update and later changes
    // would go unreported.
    collection.EndUpdate();
    throw;
  }
  collection.EndUpdate();
}
}  // namespace

void TDEZIVAFunctionParam::SetDataType(tvds::TFieldType type) {
  // Compared before the engine is asked, so setting the type it already has succeeds even while
  // the engine is active.
  if (type == FDataType) return;
  static_cast<TDEZIVAFunctionParams*>(Collection())->CheckInactive();
  FDataType = type;
  Changed();
}

void TDEZIVAFunctionParam::Assign(const tvds::TPersistent& source) {
  if (auto* other = dynamic_cast<const TDEZIVAFunctionParam*>(&source)) return SetDataType(other->DataType());
  tvds::TCollectionItem::Assign(source);
}

TDEZIVAFunctionParam* TDEZIVAFunctionParams::Items(int index) const {
  return static_cast<TDEZIVAFunctionParam*>(Item(index));
}

TDEZIVAFunctionParam* TDEZIVAFunctionParams::Add(tvds::TFieldType type) {
  auto* param = static_cast<TDEZIVAFunctionParam*>(AddItem());
  param->SetDataType(type);
  return param;
}

void TDEZIVAFunctionParams::Delete(int index) {
  CheckInactive();
  tvds::TCollection::Delete(index);
}

void TDEZIVAFunctionParams::Clear() {
  CheckInactive();
  tvds::TCollection::Clear();
}

void TDEZIVAFunctionParams::Assign(const tvds::TPersistent& source) {
  auto* other = dynamic_cast<const TDEZIVAFunctionParams*>(&source);
  if (!other) return tvds::TCollection::Assign(source);
  // Self-assignment must stop here, because Clear would empty the source before the loop reads it.
  if (other == this) return;
  CheckInactive();
  InOneUpdate(*this, [&] {
    Clear();
    for (int i = 0; i < other->Count(); ++i) Add(other->Items(i)->DataType());
  });
}

// The question climbs from parameter list to function, function list and engine, and the engine
// raises if it is active. A function without a collection, or a list without an engine, has nobody
// to ask and can be edited freely.
void TDEZIVAFunctionParams::CheckInactive() const {
  FFunction->CheckInactive();
}

std::unique_ptr<tvds::TCollectionItem> TDEZIVAFunctionParams::CreateItem() {
  CheckInactive();  // before the item exists, so a refused add leaves the list as it was
  return std::make_unique<TDEZIVAFunctionParam>(this);
}

// Passes a parameter change upwards: ParamsChanged reports the function item as changed to its own
// collection, whose Update refreshes the engine's list.
void TDEZIVAFunctionParams::Update(tvds::TCollectionItem* item) {
  tvds::TCollection::Update(item);
  FFunction->ParamsChanged();
}

static TDEZIVAFunctions* FunctionsOf(const TDEZIVAFunctionItem& item) {
  return static_cast<TDEZIVAFunctions*>(item.Collection());
}

void TDEZIVAFunctionItem::CheckInactive() const {
  if (TDEZIVAFunctions* functions = FunctionsOf(*this)) functions->CheckInactive();
}

void TDEZIVAFunctionItem::SetName(const std::string& name) {
  if (name == FName) return;
  CheckInactive();
  FName = name;
  Changed();
}

void TDEZIVAFunctionItem::SetResultType(tvds::TFieldType type) {
  if (type == FResultType) return;
  CheckInactive();
  FResultType = type;
  Changed();
}

// Finds the item that a name stands for and caches it until the list's Update clears it. With
// items "Abs", "Tax" and "TAX", the third refers to the second. The search cannot come back empty,
// since this item is in the list and matches its own name.
TDEZIVAFunctionItem& TDEZIVAFunctionItem::FunctionRef() const {
  if (!FFunctionRef) {
    FFunctionRef = const_cast<TDEZIVAFunctionItem*>(this);
    if (TDEZIVAFunctions* functions = FunctionsOf(*this); functions && !FName.empty())
      FFunctionRef = functions->FindFunction(FName);
  }
  return *FFunctionRef;
}

TDEZIVAFunction TDEZIVAFunctionItem::Declaration() const {
  TDEZIVAFunction declaration{FName, FResultType, {}};
  for (int i = 0; i < FParams.Count(); ++i) declaration.ParamTypes.push_back(FParams.Items(i)->DataType());
  return declaration;
}

void TDEZIVAFunctionItem::Assign(const tvds::TPersistent& source) {
  auto* other = dynamic_cast<const TDEZIVAFunctionItem*>(&source);
  if (!other) return tvds::TCollectionItem::Assign(source);
  if (other == this) return;
  CheckInactive();
  // These steps are not grouped in one update, so the engine's list may be rebuilt more than once
  // during a single assignment.
  SetResultType(other->ResultType());
  SetName(other->Name());
  FParams.Assign(other->Params());
}

// With duplicate names this may return another item than the one stored at the index. Code that
// needs the stored item has to use Item(index), as Declarations does.
TDEZIVAFunctionItem* TDEZIVAFunctions::Items(int index) const {
  return &static_cast<TDEZIVAFunctionItem*>(Item(index))->FunctionRef();
}

// The item enters the list unnamed and is named afterwards, so outside a grouped update a named
// add reports two changes.
TDEZIVAFunctionItem* TDEZIVAFunctions::Add(const std::string& name) {
  auto* function = static_cast<TDEZIVAFunctionItem*>(AddItem());
  function->SetName(name);
  return function;
}

void TDEZIVAFunctions::Delete(int index) {
  CheckInactive();
  tvds::TCollection::Delete(index);
}

void TDEZIVAFunctions::Clear() {
  CheckInactive();
  tvds::TCollection::Clear();
}

TDEZIVAFunctionItem* TDEZIVAFunctions::FindFunction(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    // Uses Item rather than Items, because Items resolves FunctionRef, which itself calls this
    // search.
    auto* function = static_cast<TDEZIVAFunctionItem*>(Item(i));
    if (tvds::SameText(function->Name(), name)) return function;
  }
  return nullptr;
}

TDEZIVAFunctionItem& TDEZIVAFunctions::FunctionByName(const std::string& name) const {
  TDEZIVAFunctionItem* function = FindFunction(name);
  if (!function) tvds::DatabaseErrorFmt("Function '%s' not found", name, FEngine);
  return *function;
}

void TDEZIVAFunctions::Assign(const tvds::TPersistent& source) {
  auto* other = dynamic_cast<const TDEZIVAFunctions*>(&source);
  if (!other) return tvds::TCollection::Assign(source);
  // The source is copied into plain declarations before Load clears anything, so no item is shared
  // between the two lists.
  if (other != this) Load(other->Declarations());
}

std::vector<TDEZIVAFunction> TDEZIVAFunctions::Declarations() const {
  std::vector<TDEZIVAFunction> declarations;
  for (int i = 0; i < Count(); ++i)
    declarations.push_back(static_cast<TDEZIVAFunctionItem*>(Item(i))->Declaration());
  return declarations;
}

// Does not validate the declarations: SetFunctions does so before calling, and a list that arrives
// through Assign is checked by CheckFunctionTypes.
void TDEZIVAFunctions::Load(const std::vector<TDEZIVAFunction>& functions) {
  CheckInactive();
  InOneUpdate(*this, [&] {
    Clear();
    for (const TDEZIVAFunction& f : functions) {
      TDEZIVAFunctionItem* item = Add(f.Name);
      item->SetResultType(f.ResultType);
      for (tvds::TFieldType type : f.ParamTypes) item->Params().Add(type);
    }
  });
  Update(nullptr);  // an empty list replaced by an empty one still reaches the engine
}

void TDEZIVAFunctions::CheckInactive() const {
  if (FEngine) FEngine->CheckInactive();
}

std::unique_ptr<tvds::TCollectionItem> TDEZIVAFunctions::CreateItem() {
  CheckInactive();
  return std::make_unique<TDEZIVAFunctionItem>(this);
}

void TDEZIVAFunctions::Update(tvds::TCollectionItem* item) {
  // The cached references go first: a rename can change which item is the first of its name, and a
  // deleted item would leave a dangling pointer behind.
  for (int i = 0; i < Count(); ++i) static_cast<TDEZIVAFunctionItem*>(Item(i))->FFunctionRef = nullptr;
  tvds::TCollection::Update(item);
  if (FEngine) FEngine->FunctionsChanged();
}

void TDEZIVAEngine::SetOnCustomFunction(TCustomFunctionEvent handler) {
  FOnCustomFunction = std::move(handler);
  // The test reads the member because handler has already been moved from. An empty handler
  // removes the hook. Unlike the declarations, the event can be replaced while the engine is
  // active.
  FCore->Hooks().SetCustomFunctionHandler(this, FOnCustomFunction ? &CallFunction : nullptr);
}

}  // namespace dezivadb
