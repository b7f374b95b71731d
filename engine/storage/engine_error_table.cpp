#include "engine/storage/engine_error_table.h"

#include <algorithm>

namespace deziva {

namespace {
using F = TErrorField;
}

const std::vector<TErrorText>& ErrorTexts() {
  static const std::vector<TErrorText> table = {
      {0, "DEZIVA_NONE", "", {}},
      {8705, "DEZIVA_BOF", "Beginning of table '%s' unexpectedly encountered", {F::Table}},
      {8706, "DEZIVA_EOF", "End of table '%s' unexpectedly encountered", {F::Table}},
      {9729, "DEZIVA_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {F::Index, F::Table}},
  };
  return table;
}

const TErrorText* FindErrorText(uint16_t code) {
  const auto& table = ErrorTexts();
  auto it = std::lower_bound(table.begin(), table.end(), code,
                             [](const TErrorText& e, uint16_t c) { return e.Code < c; });
  return (it != table.end() && it->Code == code) ? &*it : nullptr;
}

}  // namespace deziva
