#include "ui/record_view_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "data/catalogue.h"
#include "platform/dataset/data_link.h"
#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/record_view/record_view.h"
#include "platform/widgets/text_bridge.h"
#include "ui/editor_context.h"

namespace tvui {

namespace {

QColor ColourOf(const tvdata::TRgb& rgb) {
  return QColor(rgb.R, rgb.G, rgb.B);
}

void StyleButton(QPushButton& button, const tvdata::TDialogButtonStyle& style) {
  button.setFocusPolicy(style.TabStop ? Qt::StrongFocus : Qt::ClickFocus);
  if (style.Glyph == "BitBtnOK") button.setIcon(button.style()->standardIcon(QStyle::SP_DialogOkButton));
  if (style.Glyph == "BitBtnCancel")
    button.setIcon(button.style()->standardIcon(QStyle::SP_DialogCancelButton));
}

// The form's own editors' state, on the widgets of those names.
void ApplyEditorStates(tvdata::TRecordViewForm& form, QWidget& dialog, bool withContent) {
  for (const auto& [name, state] : form.Editors) {
    auto* widget = dialog.findChild<QWidget*>(QString::fromStdString(name));
    if (!widget) continue;
    widget->setEnabled(state.Enabled);
    if (!withContent) continue;
    if (auto* combo = dynamic_cast<tvwidgets::TDBComboBox*>(widget); combo && !state.Items.empty())
      combo->SetItems(state.Items);
    // A bound box shows its field; the text is for one that holds its own.
    if (auto* lookup = dynamic_cast<tvwidgets::TDBLookupCombo*>(widget);
        lookup && !lookup->Link().Bound() && !state.Text.empty())
      lookup->SetText(state.Text);
  }
}

// Re-applies the editors' enabled state while the record changes under the dialog.
class TEditorStateLink : public tvds::TDataLink {
 public:
  TEditorStateLink(tvdata::TRecordViewForm& form, QWidget& dialog) : FForm(form), FDialog(dialog) {}
  ~TEditorStateLink() override { SetDataSource(nullptr); }

 protected:
  void RecordChanged(tvds::TField*) override { ApplyEditorStates(FForm, FDialog, false); }
  void EditingChanged() override { ApplyEditorStates(FForm, FDialog, false); }

 private:
  tvdata::TRecordViewForm& FForm;
  QWidget& FDialog;
};

tvwidgets::TRecordViewDefinition DefinitionOf(const tvdata::TRecordViewSpec& spec) {
  tvwidgets::TRecordViewDefinition definition{.Name = spec.Name,
                                              .Caption = spec.Caption,
                                              .MemoLines = spec.MemoLines > 0 ? spec.MemoLines : 3,
                                              .ConfirmCancel = spec.Options.ConfirmCancel,
                                              .FontSize = spec.UiFont ? 9 : 0};
  for (const tvdata::TRecordViewField& listed : spec.Fields)
    definition.Items.push_back({.Field = listed.Field,
                                .EditWidth = listed.EditWidth,
                                .Label = listed.Label,
                                .ReadOnly = listed.ReadOnly,
                                .Editor = FindCatalogueEditor(listed.Editor),
                                .PlainCheckBox = listed.PlainCheckBox});
  return definition;
}

}  // namespace

const tvdata::TEditorSpec* FindCatalogueEditor(const std::string& name) {
  if (name.empty()) return nullptr;
  for (const tvdata::TEditorSpec& editor : tvdata::EditorCatalogue())
    if (editor.Name == name) return &editor;
  return nullptr;
}

bool ShowRecordViewDialog(tvdata::TDataModuleData& module, const tvdata::TRecordViewSpec& spec,
                          tvds::TDataSource& source) {
  tvdata::TRecordViewForm form(spec, source);
  struct TClosed {
    tvdata::TDataModuleData& Module;
    tvdata::TRecordViewForm& Form;
    ~TClosed() { Module.RecordViewClosed(Form); }
  } closed{module, form};
  tvwidgets::TRecordViewHooks hooks;
  hooks.BeforeCreateControl = [&](const tvds::TField& field, bool& accept) {
    accept = module.RecordViewBeforeCreateControl(form, field);
  };
  hooks.AfterCreateControl = [&](const tvds::TField& field, tvwidgets::TRecordViewRow& row) {
    tvdata::TRecordViewControl control = tvdata::TDataModuleData::MakeRecordViewControl(form, field);
    control.Label = tvwidgets::QStringToText(row.Label->text());
    control.Enabled = row.Editor->isEnabled();
    module.RecordViewAfterCreateControl(form, field, control);
    row.Label->setText(tvwidgets::TextToQString(control.Label));
    if (control.Colour) tvwidgets::SetEditColour(*row.Editor, ColourOf(*control.Colour));
    row.Editor->setEnabled(control.Enabled);
    form.Controls.push_back(control);
  };
  hooks.OnInit = [&](tvwidgets::TRecordViewDialog& dialog) {
    module.RecordViewInit(form);
    dialog.setWindowTitle(tvwidgets::TextToQString(form.Caption));
    StyleButton(dialog.ButtonOK(), form.OkButton);
    StyleButton(dialog.ButtonCancel(), form.CancelButton);
    ApplyEditorStates(form, dialog, true);
  };
  if (spec.AlignButtonsOnResize)
    hooks.OnResize = [](tvwidgets::TRecordViewDialog& dialog) {
      QPushButton& ok = dialog.ButtonOK();
      QPushButton& cancel = dialog.ButtonCancel();
      const tvdata::TButtonPlaces places = tvdata::TDataModuleData::AlignRecordViewButtons(
          dialog.ButtonPanel().width(), ok.width(), cancel.width());
      cancel.move(places.CancelLeft, cancel.y());
      ok.move(places.OkLeft, ok.y());
    };
  hooks.OnClose = [&](tvwidgets::TRecordViewDialog& dialog, int result, bool& allowClose) {
    // The check boxes on computed columns keep their state in the form.
    for (auto& [name, state] : form.Editors)
      if (auto* box = dialog.findChild<QCheckBox*>(QString::fromStdString(name)))
        state.Checked = box->isChecked();
    form.FocusedField.clear();
    allowClose = module.RecordViewClose(form, result == QDialog::Accepted);
    if (allowClose || form.FocusedField.empty()) return;
    if (const tvwidgets::TRecordViewRow* row = dialog.Panel().Row(form.FocusedField)) row->Editor->setFocus();
  };

  tvwidgets::TRecordViewDialog dialog(DefinitionOf(spec), source, EditorContextOf(module), std::move(hooks));
  for (const tvdata::TRecordViewField& listed : spec.Fields) {
    if (!FindCatalogueEditor(listed.Editor)) continue;
    auto* box = dialog.findChild<QCheckBox*>(QString::fromStdString(listed.Editor));
    if (!box) continue;
    QObject::connect(box, &QCheckBox::clicked, &dialog, [&form, &module, name = listed.Editor](bool checked) {
      form.Editor(name).Checked = checked;
      module.RecordViewEditorClick(form, name);
    });
  }
  TEditorStateLink stateLink(form, dialog);
  stateLink.SetDataSource(&source);
  return dialog.Execute();
}

}  // namespace tvui
