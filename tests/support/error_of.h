#pragma once
// The engine error code that an action raises, or 0 when it raises none.

#include <cstdint>
#include <functional>

#include "engine/storage/engine_error.h"

namespace tvtest {

inline uint16_t ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const deziva::EDEZIVAEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace tvtest
