/*
 * Registers two callbacks with the application: one sorts exceptions by type, the other logs
 * unexpected errors.
 */
#include "ui/program_kernel.h"

#include "data/exceptions.h"
#include "data/trace_log.h"
#include "platform/widgets/application.h"

namespace tvui {

void InstallProgramKernel(tvwidgets::TApplication& application) {
  application.AddErrorClassifier([](const std::exception_ptr& error) -> std::optional<tvwidgets::TErrorKind> {
    try {
      // Rethrowing exposes the type behind the exception_ptr; the final catch-all keeps other
      // exceptions inside, answering nullopt for no opinion.
      std::rethrow_exception(error);
    } catch (const tvdata::EUserCanceledException&) {
      return tvwidgets::TErrorKind::Silent;
    } catch (const tvdata::ENonLoggedException&) {
      return tvwidgets::TErrorKind::Shown;
    } catch (...) {
      return std::nullopt;
    }
  });
  application.SetUnexpectedErrorHook([](const std::string& line) { tvdata::LogMessage(line); });
}

}  // namespace tvui
