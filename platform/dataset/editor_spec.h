#pragma once
// TEditorSpec: one data-bound editor of a record-view dialog as plain data (which kind of editor,
// the data source and field it edits, the lookup that fills it, its items and check-box texts).
// The data layer's catalogue lists the editors in this form and platform/widgets builds the Qt
// editors from it, so it lives below both, free of Qt. Plain value type.

#include <string>
#include <vector>

namespace tvds {

enum class TEditorKind { Lookup, MoneyEdit, CheckBox, DatePicker, ComboDialog, DropDownList, ComboBox };

struct TEditorSpec {
  std::string Name;
  TEditorKind Kind;
  std::string DataSource;  // empty when unbound
  std::string Field;
  std::string LookupDataSet;  // lookups; empty when set per record type
  std::string ShownField;
  std::string KeyField;
  bool Enabled = true;
  bool ReadOnly = false;
  std::vector<std::string> Items;  // drop-down list items
  std::string ItemsType;           // combo box items from this code type
  // Check boxes store these texts.
  std::string ValueChecked;
  std::string ValueUnchecked;
};

}  // namespace tvds
