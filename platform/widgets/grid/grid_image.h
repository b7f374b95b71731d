#pragma once
// The image helpers the grid's views share: a decoded image handed to Qt, and its place when
// drawn to fit a box keeping its proportions.

#include <QImage>
#include <QRect>
#include <cstring>

#include "platform/image/image.h"

namespace tvwidgets::gridparts {

inline QImage ToQImage(const tvimage::TImage& image) {
  QImage result(image.Width, image.Height, QImage::Format_RGBA8888);
  for (int y = 0; y < image.Height; ++y)
    std::memcpy(result.scanLine(y), image.Pixel(0, y), static_cast<size_t>(image.Width) * 4);
  return result;
}

// The image scaled to fit `box` keeping its proportions, centred in it.
inline QRect FitRect(const QSize& image, const QRect& box) {
  if (image.isEmpty() || box.isEmpty()) return {};
  const QSize size = image.scaled(box.size(), Qt::KeepAspectRatio);
  return QRect(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2,
               size.width(), size.height());
}

}  // namespace tvwidgets::gridparts
