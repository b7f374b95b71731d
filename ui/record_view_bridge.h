#pragma once
// The bridge between a row of a record-view panel (platform/widgets/record_view/) and the data
// layer's description of a control (tvdata::TRecordViewControl): the data module's handlers
// (StyleFieldEdit, SetFieldLabel and the dialogs' own) decide a control's label, colour and
// enabled state on the description; these functions read it from the row and put it back.
// Shared by the module's record-view dialogs and the program's own dialogs built of panels.
//
// GUI thread only.

#include <string>

#include "data/record_views.h"
#include "platform/widgets/record_view/record_view.h"

namespace tvui {

// The row's control: its field, the custom editor's name (empty for the default editor), its
// label and enabled state, an edit box unless it is a check box.
tvdata::TRecordViewControl RecordViewControlOf(const tvwidgets::TRecordViewRow& row, const std::string& editor);
// Overwrites the description's label and enabled state with the row's.
void ReadRecordViewRow(const tvwidgets::TRecordViewRow& row, tvdata::TRecordViewControl& control);
// The description's label, colour (when it has one) and enabled state onto the row.
void ApplyRecordViewControl(const tvdata::TRecordViewControl& control, const tvwidgets::TRecordViewRow& row);

}  // namespace tvui
