/*
 * Turns an editor description into a live, bound widget. CreateEditor resolves the data source by
 * name, lets Make build and bind the widget for the kind, and then applies the name, the enabled
 * state and the read-only flag common to the kinds. Make sets formats, lists and stored values
 * before it calls Bind, so that the first showing of the field already uses them. Names the
 * context cannot resolve end in SpecError.
 */
#include "platform/widgets/editors/editor_factory.h"

#include "platform/dataset/data_link.h"
#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/combo_dialog.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/lookup_combo.h"

namespace tvwidgets {

using tvds::TEditorKind;
using tvds::TEditorSpec;

namespace {

// Never returns, so callers may use the pointer they tested right after the call. A missing source
// Main in editor Payee reads "The editor Payee names the data source Main, which does not exist".
[[noreturn]] void SpecError(const TEditorSpec& spec, const std::string& what) {
  throw EEditorSpecError("The editor " + spec.Name + " names " + what + ", which does not exist");
}

// An empty name is no error and gives an unbound editor; a name given without a DataSource
// function in the context is refused like an unknown one.
tvds::TDataSource* SourceOf(const TEditorSpec& spec, const TEditorContext& context) {
  if (spec.DataSource.empty()) return nullptr;
  tvds::TDataSource* source = context.DataSource ? context.DataSource(spec.DataSource) : nullptr;
  if (!source) SpecError(spec, "the data source " + spec.DataSource);
  return source;
}

// Answers nullptr for no source, no dataset or no field name, which the caller must allow for.
tvds::TField* FieldOf(tvds::TDataSource* source, const TEditorSpec& spec) {
  tvds::TDataSet* dataSet = source ? source->DataSet() : nullptr;
  return dataSet && !spec.Field.empty() ? dataSet->FindField(spec.Field) : nullptr;
}

QWidget* Make(const TEditorSpec& spec, const TEditorContext& context, tvds::TDataSource* source,
              QWidget* parent) {
  switch (spec.Kind) {
    case TEditorKind::Lookup: {
      auto* combo = new TDBLookupCombo(parent);
      if (!spec.LookupDataSet.empty()) {
        tvds::TDataSet* lookup = context.DataSet ? context.DataSet(spec.LookupDataSet) : nullptr;
        if (!lookup) SpecError(spec, "the lookup dataset " + spec.LookupDataSet);
        combo->SetLookup(lookup, spec.KeyField, spec.ShownField);
      }
      // A lookup that stores the text it shows (a payee) is a list of suggestions: any typed text
      // is a value of its own.
      if (!spec.KeyField.empty() && spec.KeyField == spec.ShownField) combo->SetDropDownList(false);
      combo->Bind(source, spec.Field);
      return combo;
    }
    case TEditorKind::MoneyEdit: {
      auto* edit = new TDBMoneyEdit(parent);
      edit->SetFormat(context.Money);
      edit->Bind(source, spec.Field);
      return edit;
    }
    case TEditorKind::CheckBox: {
      auto* box = new TDBCheckBox(parent);
      // One value given is enough to pass both on; with both empty the check box keeps its own
      // defaults.
      if (!spec.ValueChecked.empty() || !spec.ValueUnchecked.empty())
        box->SetValues(spec.ValueChecked, spec.ValueUnchecked);
      box->Bind(source, spec.Field);
      return box;
    }
    case TEditorKind::DatePicker: {
      // The kind is settled once, from the field's type at creation; without a field the editor
      // takes dates only.
      const tvds::TField* field = FieldOf(source, spec);
      const bool withTime = field && (field->DataType() == tvds::TFieldType::ftDateTime ||
                                      field->DataType() == tvds::TFieldType::ftTimeStamp);
      auto* edit = new TDBDateEdit(withTime ? TDateEditKind::DateTime : TDateEditKind::Date, parent);
      edit->Bind(source, spec.Field);
      return edit;
    }
    case TEditorKind::ComboDialog: {
      auto* combo = new TDBComboDialog(parent);
      combo->SetTextReadOnly(spec.ReadOnly);
      combo->SetMoneyFormat(context.Money);
      combo->Bind(source, spec.Field);
      return combo;
    }
    case TEditorKind::DropDownList:
    case TEditorKind::ComboBox: {
      auto* combo = new TDBComboBox(parent);
      combo->SetDropDownList(spec.Kind == TEditorKind::DropDownList);
      std::vector<std::string> items = spec.Items;
      // The code type's items replace the description's own instead of adding to them, even when
      // the answer is empty.
      if (!spec.ItemsType.empty() && context.CodeItems) items = context.CodeItems(spec.ItemsType);
      combo->SetItems(items);
      // An unbound list has no field to show, so it starts on its first item; a bound one takes
      // its choice from the field.
      if (spec.Kind == TEditorKind::DropDownList && !items.empty() && !source) combo->setCurrentIndex(0);
      combo->Bind(source, spec.Field);
      return combo;
    }
  }
  SpecError(spec, "an unknown kind");
}

}  // namespace

QWidget* CreateEditor(const TEditorSpec& spec, const TEditorContext& context, QWidget* parent) {
  tvds::TDataSource* source = SourceOf(spec, context);
  QWidget* editor = Make(spec, context, source, parent);
  editor->setObjectName(QString::fromStdString(spec.Name));
  editor->setEnabled(spec.Enabled);
  // The combo dialog's flag is its text's (its button still runs); the others are read-only.
  if (spec.ReadOnly && spec.Kind != TEditorKind::ComboDialog) EditorLinkOf(*editor)->SetOwnReadOnly(true);
  return editor;
}

// The cast goes sideways from QWidget to TDataAware, so it works only for classes deriving from
// both. CreateEditor uses the result unchecked for read-only editors, so a kind added to Make must
// be a TDataAware.
TEditorLink* EditorLinkOf(QWidget& editor) {
  auto* aware = dynamic_cast<TDataAware*>(&editor);
  return aware ? &aware->Link() : nullptr;
}

}  // namespace tvwidgets
