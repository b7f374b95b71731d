#pragma once
// The engine error code that an action raises, or 0 when it raises none; `text`, when given,
// receives the error's what().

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

}  // namespace tvtest
