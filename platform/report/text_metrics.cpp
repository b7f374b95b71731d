#include "platform/report/text_metrics.h"

#include "platform/widgets/text_bridge.h"

namespace tvreport {

const QImage& PointDevice() {
  static const QImage device = [] {
    QImage image(1, 1, QImage::Format_RGB32);
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);
    return image;
  }();
  return device;
}

QFont QtFont(const TFontDef& def) {
  QFont font(tvwidgets::TextToQString(def.Family));
  font.setPointSizeF(def.Size);
  font.setBold(def.Bold);
  font.setItalic(def.Italic);
  font.setUnderline(def.Underline);
  // No ligatures: a PDF gives "fi" drawn as one glyph back as a ligature character, and the
  // report's text could no longer be searched or copied as it reads.
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

}  // namespace tvreport
