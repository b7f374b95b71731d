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

// The body's result after `finish` ran, which it runs also when the body raises (the error then
// passes on).
template <class TBody, class TFinish>
auto ThenFinish(TBody&& body, TFinish&& finish) {
  decltype(body()) result;
  try {
    result = body();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

// A failure of the body leaves no pending edit or insert of the dataset behind.
template <class TBody>
void CancelOnFailure(tvds::TDataSet& dataSet, TBody&& body) {
  try {
    body();
  } catch (...) {
    if (Editing(dataSet)) dataSet.Cancel();
    throw;
  }
}

}  // namespace tvdata
