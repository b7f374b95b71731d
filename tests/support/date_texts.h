#pragma once
// Date-time values written as texts in the tests' tables: "yyyy-mm-dd" or "yyyy-mm-dd hh:nn".

#include <string>

#include "platform/dataset/dates.h"

namespace tvtest {

inline tvds::TDateTime DateTimeAt(const std::string& text) {
  tvds::TDateTime value = tvds::EncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                                           std::stoi(text.substr(8, 2)));
  if (text.size() > 10)
    value += tvds::EncodeTime(std::stoi(text.substr(11, 2)), std::stoi(text.substr(14, 2)), 0, 0);
  return value;
}

}  // namespace tvtest
