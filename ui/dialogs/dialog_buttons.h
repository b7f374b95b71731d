#pragma once
// The bottom buttons of the program's dialogs: a TqrwBitBtn of a kind with its caption and the
// shared button glyphs (when the shared images exist). GUI thread only.

#include "ui/components/bit_btn.h"

namespace tvui {

TqrwBitBtn* MakeDialogButton(QWidget* parent, const char* name, TBitBtnKind kind, const char* caption);

}  // namespace tvui
