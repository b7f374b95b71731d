#pragma once
// Custom SQL functions: scalar functions the application declares on the engine component (name,
// result type, parameter types). At engine start they become the engine's function table; a call
// from an SQL expression reaches the engine component's OnCustomFunction with the arguments as
// parameters (named after their columns, "Param_<n>" for other expressions) and a variant result.
//
// The result goes back in the engine's form of the declared type. A string result longer than the
// engine's string value (512 bytes) is cut to it, so a long answer never runs past the engine's
// buffer; a null or unassigned result, and one that does not convert to the declared type, is SQL
// NULL. An exception of the handler fails the statement with its text (never a silent NULL).

#include <functional>
#include <string>
#include <vector>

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

// The longest text a string result holds; the engine refuses a longer one by its size.
inline constexpr size_t MaxCustomStringResult = 512;

}  // namespace dezivadb
