#pragma once
// The editor factory's context over the data module: its data sources and datasets by name,
// the combo items of a code type from its code lists, and the money format of the currency
// settings in force when the context is made.
//
// The module must outlive the context. GUI thread only.

#include "data/data_module.h"
#include "platform/widgets/editors/editor_factory.h"

namespace tvui {

tvwidgets::TEditorContext EditorContextOf(tvdata::TDataModuleData& module);

}  // namespace tvui
