#pragma once
// The rows of a query result as text, for comparing with expected rows in tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/field_types.h"

namespace tvtest {

// Every row as "v1|v2|...", NULL as "NULL", 32- and 64-bit integers in decimal, everything else as its text.
inline std::vector<std::string> ResultRows(deziva::TQueryResult& result) {
  std::vector<std::string> rows;
  for (bool found = result.First(); found; found = result.Next()) {
    std::string row;
    for (size_t c = 0; c < result.ColumnCount(); ++c) {
      if (c) row += "|";
      const deziva::TExpToken& value = result.Value(c);
      if (value.IsNull) {
        row += "NULL";
      } else if (value.DataType == deziva::ftInteger) {
        int32_t n = 0;
        std::memcpy(&n, value.Value(), 4);
        row += std::to_string(n);
      } else if (value.DataType == deziva::ftLargeInt) {
        int64_t n = 0;
        std::memcpy(&n, value.Value(), 8);
        row += std::to_string(n);
      } else {
        row += result.Text(c);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace tvtest
