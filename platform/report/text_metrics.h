#pragma once
// The measuring device and fonts of the report layout: text is measured on a 72 dpi device, so
// that its metrics are in points, the unit of the laid-out pages. Needs a QGuiApplication.

#include <QFont>
#include <QImage>

#include "platform/report/report_template.h"

namespace tvreport {

// The 72 dpi device; lives for the process.
const QImage& PointDevice();

QFont QtFont(const TFontDef& def);

}  // namespace tvreport
