#pragma once
// The engine error code that an action raises, or 0 when it raises none; `text`, when given,
// receives the error's what(). And the message of any error an action raises.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/storage/engine_error.h"

namespace tvtest {

inline uint16_t ErrorOf(const std::function<void()>& action, std::string* text = nullptr) {
  try {
    action();
  } catch (const deziva::EDEZIVAEngineError& e) {
    if (text) *text = e.what();
    return e.ErrorCode();
  }
  return 0;
}

// The what() of the exception an action raises, "" when it raises none.
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace tvtest
