/*
 * Builds and raises the framework's errors and passes escaped exceptions to one process-wide
 * handler. Both raising functions end in DatabaseError; a handler must be installed before
 * HandleApplicationException can deliver anything.
 */
#include "platform/dataset/db_error.h"

#include "platform/dataset/component.h"

namespace tvds {

namespace {
TExceptionHandler& ApplicationHandler() {
  static TExceptionHandler handler;
  return handler;
}
}  // namespace

std::string FormatText(const std::string& format, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  // One pass over the format, so a "%s" inside an argument is copied as it stands; surplus
  // arguments are ignored.
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      if (next != args.end()) out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

void DatabaseError(const std::string& message, const TComponent* component) {
  if (component && !component->Name().empty()) throw EDatabaseError(component->Name() + ": " + message);
  throw EDatabaseError(message);
}

void DatabaseErrorFmt(const std::string& format, const std::string& arg, const TComponent* component) {
  DatabaseError(FormatText(format, {arg}), component);
}

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  ApplicationHandler() = std::move(handler);
}

void HandleApplicationException(std::exception_ptr error) {
  if (!error) return;
  try {
    // Rethrowing is the way to learn the type behind an exception_ptr; all but EAbort fall through
    // to the handler.
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return;
  } catch (...) {
  }
  if (ApplicationHandler()) ApplicationHandler()(error);
}

}  // namespace tvds
