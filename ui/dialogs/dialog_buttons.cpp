/*
 * Builds the button as a child of the given parent and sets the kind before the caption, so the
 * caller's words come last.
 */
#include "ui/dialogs/dialog_buttons.h"

#include "ui/shell/shared_images.h"

namespace tvui {

TqrwBitBtn* MakeDialogButton(QWidget* parent, const char* name, TBitBtnKind kind, const char* caption) {
  auto* made = new TqrwBitBtn(parent);
  made->setObjectName(name);
  made->SetKind(kind);
  made->setText(caption);
  if (const TDataModuleShared* shared = TDataModuleShared::Instance())
    made->SetImages(&shared->imgXILButtons);
  return made;
}

}  // namespace tvui
