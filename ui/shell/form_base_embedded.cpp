#include "ui/shell/form_base_embedded.h"

#include <QFont>

#include "platform/widgets/application.h"

namespace tvui {

TFormBaseEmbedded::TFormBaseEmbedded(const QString& formName, const QString& caption, QWidget* parent)
    : QWidget(parent), FCaption(caption) {
  setObjectName(formName);
  QFont design(QStringLiteral("MS Sans Serif"));
  design.setPixelSize(12);
  setFont(design);
  FormCreate();
}

TFormBaseEmbedded::~TFormBaseEmbedded() {
  DestroyQuietly();
}

void TFormBaseEmbedded::FormCreate() {
  tvwidgets::ApplyFormUiFont(*this);
}

void TFormBaseEmbedded::DestroyQuietly() noexcept {
  if (FDestroyed) return;
  FDestroyed = true;
  try {
    DestroyScreen();
  } catch (...) {
    // A screen that fails while it goes must not take the program with it.
  }
}

}  // namespace tvui
