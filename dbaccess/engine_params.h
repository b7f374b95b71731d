#pragma once
// TEngineParams: a parameter list in the engine's form, the descriptors and values a statement
// binds. Kept out of params.h so that the components' users see no engine statement types.
// Plain value type.

#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/storage/field_desc.h"

namespace dezivadb {

struct TEngineParams {
  std::vector<deziva::TFieldDesc> Descriptors;
  std::vector<deziva::TParamValue> Values;
};

}  // namespace dezivadb
