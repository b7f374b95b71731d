#pragma once
// The image layer's pictures (platform/image/) handed to Qt.

#include <QImage>

#include "platform/image/image.h"

namespace tvreport {

// A deep copy in QImage::Format_RGBA8888; a null QImage for an empty image.
QImage ToQImage(const tvimage::TImage& image);

}  // namespace tvreport
