#pragma once
// TFloatEdit: a number with a fixed count of decimals and a suffix ("7.50%"), typed without
// arrows; the value is the number without its suffix. Negative numbers are allowed, so that the
// owner decides what to do with them.
//
// GUI thread only.

#include <QDoubleSpinBox>

namespace tvwidgets {

class TFloatEdit : public QDoubleSpinBox {
 public:
  TFloatEdit(int decimals, const QString& suffix, QWidget* parent = nullptr);
};

}  // namespace tvwidgets
