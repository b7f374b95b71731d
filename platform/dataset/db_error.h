#pragma once
// Errors of the data-access framework.
//
// EDatabaseError is raised for every misuse of a dataset, field, definition or link; its text is
// "<component name>: <message>" when the failing component has a name, else the message alone.
// EAbort is the silent abort: handlers that see it show nothing. The application exception handler
// is where events send exceptions they must not let escape (a filter callback, a stream's
// field-change notice); without one installed, such an exception is dropped.

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/os/database_error.h"

namespace tvds {

class TComponent;

// The engine's errors derive from the same class (header-only, standard library alone).
using EDatabaseError = tvos::EDatabaseError;

// The silent abort: ends an operation without a message.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

// A value that cannot be converted to the kind asked for.
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

// Raises EDatabaseError with the message, prefixed by the component's name when it has one.
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
// The same with the first "%s" of the format replaced by the argument.
[[noreturn]] void DatabaseErrorFmt(const std::string& format, const std::string& arg,
                                   const TComponent* component = nullptr);
// The format with each "%s" replaced by the next argument (missing arguments leave "%s" empty).
std::string FormatText(const std::string& format, std::initializer_list<std::string> args);

using TExceptionHandler = std::function<void(std::exception_ptr)>;
// Installs the process's application exception handler (an empty function removes it).
void SetApplicationExceptionHandler(TExceptionHandler handler);
// Hands the exception to the installed handler; EAbort and a missing handler drop it.
void HandleApplicationException(std::exception_ptr error);

}  // namespace tvds
