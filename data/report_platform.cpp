/*
 * One process-wide platform pointer is installed here and handed to the reports code, which gets
 * an exception while none is set.
 */
#include "data/report_platform.h"

#include "data/exceptions.h"

namespace tvdata {

namespace {
TReportPlatform* GPlatform = nullptr;
}  // namespace

void SetReportPlatform(TReportPlatform* platform) {
  GPlatform = platform;
}

TReportPlatform& ReportPlatform() {
  if (!GPlatform) throw ENonLoggedException("Reports are not available");
  return *GPlatform;
}

}  // namespace tvdata
