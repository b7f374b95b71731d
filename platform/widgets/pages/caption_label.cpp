/*
 * Turns a left-button release inside the label into a click on the attached check box, if that is
 * enabled.
 */
#include "platform/widgets/pages/caption_label.h"

#include <QCheckBox>
#include <QMouseEvent>

namespace tvwidgets {

TCaptionLabel::TCaptionLabel(const QString& text, QCheckBox* box, QWidget* parent)
    : QLabel(text, parent), FBox(box) {}

void TCaptionLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !FBox || !FBox->isEnabled()) return;
  // A press dragged off the label and released there does nothing.
  if (!rect().contains(event->position().toPoint())) return;
  FBox->click();
}

}  // namespace tvwidgets
