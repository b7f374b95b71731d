#pragma once
// TCaptionLabel: a label that captions a check box standing apart from it; a click with the left
// button on the label toggles the box, as a click on the box's own text would. A label without a
// box (SetCheckBox(nullptr)) toggles nothing.
//
// GUI thread only; the box must outlive the label or be unset first.

#include <QLabel>

class QCheckBox;

namespace tvwidgets {

class TCaptionLabel : public QLabel {
 public:
  explicit TCaptionLabel(const QString& text, QCheckBox* box = nullptr, QWidget* parent = nullptr);
  void SetCheckBox(QCheckBox* box) { FBox = box; }
  QCheckBox* CheckBox() const { return FBox; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QCheckBox* FBox;
};

}  // namespace tvwidgets
