#pragma once
// CreateEditor: the one factory of the data layer's catalogue editors (data/catalogue.h), used
// by the record-view dialogs and the edit dialogs.
//
// | kind         | editor                                                                      |
// |--------------|-----------------------------------------------------------------------------|
// | Lookup       | TDBLookupCombo over LookupDataSet, key KeyField, showing ShownField; typed  |
// |              | text when KeyField is ShownField (the list offers what the field may hold)  |
// | MoneyEdit    | TDBMoneyEdit in the context's money format                                   |
// | CheckBox     | TDBCheckBox storing ValueChecked / ValueUnchecked ("True" / "False")         |
// | DatePicker   | TDBDateEdit (date; date and time for a date-time field)                      |
// | ComboDialog  | TDBComboDialog, its text read-only to typing when it is read-only           |
// | DropDownList | TDBComboBox choosing only among Items                                       |
// | ComboBox     | TDBComboBox of typed text over Items, or the context's items of ItemsType   |
//
// The editor's object name is the description's name; it is bound to its data source and field
// (unbound when it names no source), disabled when the description is, read-only when it is. A
// lookup whose list is chosen per record (no LookupDataSet) gets its dataset from the owner.
// A description naming a data source or lookup dataset the context does not know raises
// EEditorSpecError naming the editor and the name: a programming error, caught by the tests
// over the whole catalogue.
//
// The editor is a child of `parent`, which owns it. GUI thread only.

#include <QWidget>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dataset/editor_spec.h"
#include "platform/widgets/editors/number_editors.h"

namespace tvds {
class TDataSet;
class TDataSource;
}  // namespace tvds

namespace tvwidgets {

class EEditorSpecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the factory finds by name.
struct TEditorContext {
  std::function<tvds::TDataSource*(const std::string& name)> DataSource;
  std::function<tvds::TDataSet*(const std::string& name)> DataSet;
  // The items of a combo box filled from a code type ("CTGY8").
  std::function<std::vector<std::string>(const std::string& codeType)> CodeItems;
  TMoneyFormat Money;
};

// REQUIRES: parent is not null.
QWidget* CreateEditor(const tvds::TEditorSpec& spec, const TEditorContext& context, QWidget* parent);

// The link of a data-aware editor (nullptr for another widget).
TEditorLink* EditorLinkOf(QWidget& editor);

}  // namespace tvwidgets
