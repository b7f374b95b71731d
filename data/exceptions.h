#pragma once
// The data layer's exceptions of expected failures.
//
// ENonLoggedException: an expected, user-facing failure (invalid input, a database that does not
// exist, ...); its message is shown to the user unchanged. EUserCanceledException: the user
// cancelled an operation that cannot go on.

#include <stdexcept>
#include <string>

namespace tvdata {

class ENonLoggedException : public std::runtime_error {
 public:
  explicit ENonLoggedException(const std::string& message) : std::runtime_error(message) {}
};

class EUserCanceledException : public ENonLoggedException {
 public:
  EUserCanceledException() : ENonLoggedException("User cancelled operation") {}
};

}  // namespace tvdata
