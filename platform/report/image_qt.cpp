#include "platform/report/image_qt.h"

namespace tvreport {

QImage ToQImage(const tvimage::TImage& image) {
  if (image.Width < 1 || image.Height < 1 ||
      image.Rgba.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4)
    return {};
  // The QImage over our buffer is copied before the buffer can go away.
  return QImage(image.Rgba.data(), image.Width, image.Height, image.Width * 4, QImage::Format_RGBA8888).copy();
}

}  // namespace tvreport
