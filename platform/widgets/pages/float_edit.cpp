/*
 * Sets up a right-aligned spin box without arrow buttons, limited to plus or minus one billion.
 */
#include "platform/widgets/pages/float_edit.h"

namespace tvwidgets {

TFloatEdit::TFloatEdit(int decimals, const QString& suffix, QWidget* parent) : QDoubleSpinBox(parent) {
  setDecimals(decimals);
  setSuffix(suffix);
  setRange(-1e9, 1e9);
  setButtonSymbols(QAbstractSpinBox::NoButtons);
  setAlignment(Qt::AlignRight);
}

}  // namespace tvwidgets
