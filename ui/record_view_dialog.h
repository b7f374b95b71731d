#pragma once
// The data module's record-view dialogs on Qt: the dialog of a description (data/record_views.h)
// built by the generic record-view dialog (platform/widgets/record_view/), its hooks answered by
// the module's handlers in the order the module documents.
//
// - Fields: the description's field list (or every visible field), each listed editor taken from
//   the editor catalogue by name; the controls' labels, colours (required yellow, read-only RGB
//   216, 228, 248) and enabled state are the handlers' (TRecordViewControl) applied to the widgets.
// - The form's own editors (TRecordViewForm::Editors): their enabled state, items and shown text
//   are applied after the init handler and again whenever the record changes (the module enables
//   one while the dialog is up); a click on a catalogue check box reaches RecordViewEditorClick.
// - The close handler decides whether the dialog closes; a refused close focuses the editor of
//   the field it names (the required-field check).
// - The button glyphs and the caption are the handlers'; the buttons follow
//   AlignRecordViewButtons on resize when the dialog's description asks for it.
//
// The module and the source must outlive the call. GUI thread only.

#include <string>

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "data/record_views.h"

namespace tvui {

// Shows the dialog modally; true for OK (the record left in edit for the caller to post).
bool ShowRecordViewDialog(tvdata::TDataModuleData& module, const tvdata::TRecordViewSpec& spec,
                          tvds::TDataSource& source);

// The catalogue's editor of that name, nullptr when there is none.
const tvdata::TEditorSpec* FindCatalogueEditor(const std::string& name);

}  // namespace tvui
