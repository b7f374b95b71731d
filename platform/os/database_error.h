#pragma once
// The database error: the one base class of every database failure, both the engine's
// (EDEZIVAEngineError) and the data-access framework's misuse errors, so that one handler catches
// both. It lives at the lowest layer, header-only and with the standard library alone, so that the
// engine and the framework share it without depending on each other.

#include <stdexcept>
#include <string>

namespace tvos {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tvos
