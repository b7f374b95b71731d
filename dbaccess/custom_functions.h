#pragma once
// Custom SQL functions: scalar functions the application declares on the engine component (name,
// result type, parameter types). At engine start they become the engine's function table; a call
// from an SQL expression reaches the engine component's OnCustomFunction with the arguments as
// parameters (named after their columns, "Param_<n>" for other expressions) and a variant result.
//
// The result goes back in the engine's form of the declared type. A string result longer than the
// engine's string value (512 bytes) fails the call (never cut, never past the engine's buffer);
// a null or unassigned result, and one that does not convert to the declared type, is SQL
// NULL. An exception of the handler fails the statement with its text (never a silent NULL).

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/collection.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/variant.h"

namespace dezivadb {

class TDEZIVAEngine;
class TDEZIVAParams;

struct TDEZIVAFunction {
  std::string Name;  // at most 128 characters
  tvds::TFieldType ResultType = tvds::TFieldType::ftUnknown;
  std::vector<tvds::TFieldType> ParamTypes;  // at most 64
};

using TCustomFunctionEvent = std::function<void(TDEZIVAEngine& engine, const std::string& name,
                                                TDEZIVAParams& params, tvds::TVariant& result)>;

// The declarations as an editable collection (the engine component's FunctionItems): each item is
// a function with its own parameter collection. Every change (a name, a type, adding, deleting or
// assigning items) first asks the engine to be stopped ("Cannot perform this operation when the
// engine is active") and so leaves the declaration as it was; a setter given the value it already
// has does nothing. A change reaches the engine's declaration list at once.
class TDEZIVAFunctionItem;

class TDEZIVAFunctionParam : public tvds::TCollectionItem {
 public:
  using tvds::TCollectionItem::TCollectionItem;
  tvds::TFieldType DataType() const { return FDataType; }
  void SetDataType(tvds::TFieldType type);
  void Assign(const tvds::TPersistent& source) override;
  std::string DisplayName() const override { return tvds::FieldTypeName(FDataType); }
  std::string ClassName() const override { return "TDEZIVAFunctionParam"; }

 private:
  tvds::TFieldType FDataType = tvds::TFieldType::ftUnknown;
};

class TDEZIVAFunctionParams : public tvds::TCollection {
 public:
  explicit TDEZIVAFunctionParams(TDEZIVAFunctionItem* function) : FFunction(function) {}
  TDEZIVAFunctionItem* Function() const { return FFunction; }
  TDEZIVAFunctionParam* Items(int index) const;
  TDEZIVAFunctionParam* Add(tvds::TFieldType type = tvds::TFieldType::ftUnknown);
  void Delete(int index);
  void Clear();
  void Assign(const tvds::TPersistent& source) override;
  void CheckInactive() const;
  std::string ClassName() const override { return "TDEZIVAFunctionParams"; }

 protected:
  std::unique_ptr<tvds::TCollectionItem> CreateItem() override;
  void Update(tvds::TCollectionItem* item) override;

 private:
  TDEZIVAFunctionItem* FFunction;
};

class TDEZIVAFunctionItem : public tvds::TCollectionItem {
 public:
  explicit TDEZIVAFunctionItem(tvds::TCollection* collection)
      : tvds::TCollectionItem(collection), FParams(this) {}
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name);
  tvds::TFieldType ResultType() const { return FResultType; }
  void SetResultType(tvds::TFieldType type);
  TDEZIVAFunctionParams& Params() { return FParams; }
  const TDEZIVAFunctionParams& Params() const { return FParams; }
  // The first function of the collection with this name (without case); an unnamed one is itself.
  TDEZIVAFunctionItem& FunctionRef() const;
  TDEZIVAFunction Declaration() const;
  // Copies result type, name and parameters.
  void Assign(const tvds::TPersistent& source) override;
  std::string DisplayName() const override { return FName.empty() ? ClassName() : FName; }
  std::string ClassName() const override { return "TDEZIVAFunction"; }
  void CheckInactive() const;

 private:
  friend class TDEZIVAFunctions;
  friend class TDEZIVAFunctionParams;
  void ParamsChanged() { Changed(); }

  std::string FName;
  tvds::TFieldType FResultType = tvds::TFieldType::ftUnknown;
  TDEZIVAFunctionParams FParams;
  mutable TDEZIVAFunctionItem* FFunctionRef = nullptr;
};

class TDEZIVAFunctions : public tvds::TCollection {
 public:
  explicit TDEZIVAFunctions(TDEZIVAEngine* engine) : FEngine(engine) {}
  TDEZIVAEngine* Engine() const { return FEngine; }
  // The FunctionRef of the item at that index.
  TDEZIVAFunctionItem* Items(int index) const;
  TDEZIVAFunctionItem* Add(const std::string& name = "");
  void Delete(int index);
  void Clear();
  // The first function of that name (without case), or nullptr; FunctionByName raises "Function
  // '%s' not found" with the engine.
  TDEZIVAFunctionItem* FindFunction(const std::string& name) const;
  TDEZIVAFunctionItem& FunctionByName(const std::string& name) const;
  void Assign(const tvds::TPersistent& source) override;
  // The list as the engine takes it, in collection order.
  std::vector<TDEZIVAFunction> Declarations() const;
  // Replaces the items by the declarations.
  void Load(const std::vector<TDEZIVAFunction>& functions);
  void CheckInactive() const;
  std::string ClassName() const override { return "TDEZIVAFunctions"; }

 protected:
  std::unique_ptr<tvds::TCollectionItem> CreateItem() override;
  // Forgets every FunctionRef, then hands the declarations to the engine.
  void Update(tvds::TCollectionItem* item) override;

 private:
  TDEZIVAEngine* FEngine;
};

// The longest text a string result holds; the engine refuses a longer one by its size.
inline constexpr size_t MaxCustomStringResult = 512;

}  // namespace dezivadb
