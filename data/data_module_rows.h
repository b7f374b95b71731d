#pragma once
// Small helpers shared by the files of TDataModuleData that read and write ledger rows.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "dbaccess/query.h"
#include "platform/dataset/dataset.h"

namespace tvdata {

// An amount with four decimals as ten-thousandths.
inline int64_t ToCurrency(double amount) {
  return std::llround(amount * 10000.0);
}

// An amount rounded to four decimals, as money is stored.
inline double RoundMoney(double amount) {
  return static_cast<double>(ToCurrency(amount)) / 10000.0;
}

// A query's parameters are made again after each run: look them up for every use, never keep one.
inline dezivadb::TDEZIVAParam& Param(dezivadb::TDEZIVAQuery& query, const std::string& name) {
  dezivadb::TDEZIVAParam* param = query.ParamByName(name);
  if (!param) throw std::logic_error("No parameter " + name + " in \"" + query.SQL() + "\"");
  return *param;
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
