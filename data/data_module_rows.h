#pragma once
// Small helpers shared by the files of TDataModuleData that edit income and expense rows.

#include <cmath>
#include <cstdint>

#include "platform/dataset/dataset.h"

namespace tvdata {

// An amount with four decimals as ten-thousandths.
inline int64_t ToCurrency(double amount) {
  return std::llround(amount * 10000.0);
}

inline bool Editing(const tvds::TDataSet& dataSet) {
  return dataSet.State() == tvds::TDataSetState::dsEdit || dataSet.State() == tvds::TDataSetState::dsInsert;
}

}  // namespace tvdata
