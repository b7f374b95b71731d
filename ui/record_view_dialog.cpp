/*
 * Runs a modal dialog for one record from a data-layer description. ShowRecordViewDialog makes a
 * TRecordViewForm that the module's handlers and the widgets share, turns the description into a
 * widget definition, and hands the dialog hooks that call the module. Clicks and choices on the
 * form's own editors are written to the form or passed to the module, and ApplyEditorStates
 * carries the form's states back to the widgets. The form, the hooks' captured locals and the
 * dialog refer to each other, so their order of declaration in ShowRecordViewDialog matters.
 */
#include "ui/record_view_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <vector>

#include "data/catalogue.h"
#include "data/data_catalogue.h"
#include "platform/dataset/data_link.h"
#include "platform/widgets/application.h"
#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/combo_dialog.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/record_view/record_view.h"
#include "platform/widgets/text_bridge.h"
#include "ui/editor_context.h"
#include "ui/record_view_bridge.h"

namespace tvui {

namespace {

void StyleButton(QPushButton& button, const tvdata::TDialogButtonStyle& style) {
  // ClickFocus takes a button out of the tab order while it can still be focused with the mouse.
  button.setFocusPolicy(style.TabStop ? Qt::StrongFocus : Qt::ClickFocus);
  if (style.Glyph == "BitBtnOK") button.setIcon(button.style()->standardIcon(QStyle::SP_DialogOkButton));
  if (style.Glyph == "BitBtnCancel")
    button.setIcon(button.style()->standardIcon(QStyle::SP_DialogCancelButton));
}

// The form's own editors' state, on the widgets of those names.
void ApplyEditorStates(tvdata::TRecordViewForm& form, QWidget& dialog, bool withContent) {
  // Names without a widget in this dialog are skipped. With withContent false only the enabled
  // state is set, so a refresh while the dialog is open leaves the items and texts alone.
  for (const auto& [name, state] : form.Editors) {
    auto* widget = dialog.findChild<QWidget*>(QString::fromStdString(name));
    if (!widget) continue;
    widget->setEnabled(state.Enabled);
    if (!withContent) continue;
    if (auto* combo = dynamic_cast<tvwidgets::TDBComboBox*>(widget); combo && !state.Items.empty())
      combo->SetItems(state.Items);
    // A bound box shows its field; the text is for one that holds its own, or for a disabled one
    // that shows what its field cannot hold (the tenants of a charge for several).
    if (auto* lookup = dynamic_cast<tvwidgets::TDBLookupCombo*>(widget); lookup && !state.Text.empty()) {
      // Unbinding first lets the test below pass, so the text is shown. Nothing here binds the box
      // again, so it stays unbound while the dialog lives.
      if (lookup->Link().Bound() && !state.Enabled) lookup->Bind(nullptr, "");
      if (!lookup->Link().Bound()) lookup->SetText(state.Text);
    }
    if (auto* combo = dynamic_cast<tvwidgets::TDBComboBox*>(widget);
        combo && !combo->Link().Bound() && !state.Text.empty())
      combo->setCurrentText(tvwidgets::TextToQString(state.Text));
  }
}

// The buttons and boxes the init handler added, left of OK in its row, each as high as OK.
void PlaceAddedButtons(tvwidgets::TRecordViewDialog& dialog, const std::vector<QWidget*>& added) {
  const QPushButton& ok = dialog.ButtonOK();
  // Works leftwards with gaps of 8. With OK at x 400 and widgets 100 and 80 wide, the first goes
  // to 392 - 100 = 292 and the second to 284 - 80 = 204.
  int right = ok.x() - 8;
  for (QWidget* widget : added) {
    widget->move(right - widget->width(), ok.y());
    right = widget->x() - 8;
  }
}

// Needs form.Buttons as the init handler leaves it, so it runs after RecordViewInit. The widgets
// belong to the button panel; the returned pointers serve only for placing them.
std::vector<QWidget*> AddButtons(tvdata::TDataModuleData& module, tvdata::TRecordViewForm& form,
                                 tvwidgets::TRecordViewDialog& dialog) {
  std::vector<QWidget*> added;
  const QPushButton& ok = dialog.ButtonOK();
  for (const tvdata::TRecordViewButton& button : form.Buttons) {
    const QString caption = tvwidgets::TextToQString(button.Caption);
    QWidget* widget = nullptr;
    if (button.CheckBox) {
      auto* box = new QCheckBox(caption, &dialog.ButtonPanel());
      box->setChecked(form.Editor(button.Name).Checked);
      // The name is copied into the handler, while the form and module are held by reference and
      // must outlive the dialog.
      QObject::connect(box, &QCheckBox::clicked, &dialog, [&form, &module, name = button.Name](bool checked) {
        // Stored before the call, so that the module's handler already sees the new state.
        form.Editor(name).Checked = checked;
        module.RecordViewEditorClick(form, name);
      });
      widget = box;
    } else {
      auto* push = new QPushButton(caption, &dialog.ButtonPanel());
      push->setAutoDefault(false);
      QObject::connect(push, &QPushButton::clicked, &dialog, [&form, name = button.Name] {
        // The button is looked up by name at the click, so the handler run is the one the form
        // lists at that moment.
        for (const tvdata::TRecordViewButton& listed : form.Buttons)
          if (listed.Name == name && listed.OnClick)
            tvwidgets::TApplication::Instance().Guard([&] { listed.OnClick(); });
      });
      widget = push;
    }
    widget->setObjectName(QString::fromStdString(button.Name));
    widget->resize(button.Width > 0 ? button.Width : ok.width(), ok.height());
    widget->show();
    added.push_back(widget);
  }
  return added;
}

// The form's own editors the catalogue binds to no field hold their own value; the combo dialogs'
// buttons and the lists' choices reach the module.
void WireFormEditors(tvdata::TDataModuleData& module, tvdata::TRecordViewForm& form,
                     tvwidgets::TRecordViewDialog& dialog) {
  for (const tvdata::TRecordViewField& listed : form.Spec().Fields) {
    // Only editors known to the catalogue and present in the dialog are wired; the rest keep their
    // default behaviour.
    const tvdata::TEditorSpec* spec = FindCatalogueEditor(listed.Editor);
    if (!spec) continue;
    auto* widget = dialog.findChild<QWidget*>(QString::fromStdString(listed.Editor));
    if (!widget) continue;
    const std::string name = listed.Editor;
    if (auto* combo = dynamic_cast<tvwidgets::TDBComboDialog*>(widget))
      combo->OnCustomDlg = [&form, &module, name](tvwidgets::TDBComboDialog&) {
        module.RecordViewEditorClick(form, name);
      };
    // A tenant chosen for a late fee brings the fee's property and a new amount.
    if (auto* lookup = dynamic_cast<tvwidgets::TDBLookupCombo*>(widget);
        lookup && spec->LookupDataSet == "sqlIncomeTenantList_")
      lookup->OnCloseUp = [&form, &module](tvwidgets::TDBLookupCombo&, bool chosen) {
        if (tvds::TDataSet* dataSet = form.Source().DataSet(); chosen && dataSet)
          module.luComboIncomeTenantCloseUp(*dataSet);
      };
    // "<New Category>" opens the options page of the list, which is then read and dropped down
    // again; the row keeps the category it had.
    if (auto* lookup = dynamic_cast<tvwidgets::TDBLookupCombo*>(widget);
        lookup && (name == "luComboIncomeCategory" || name == "luComboContactCategory"))
      lookup->OnCloseUp = [&module, name](tvwidgets::TDBLookupCombo& combo, bool chosen) {
        const tvds::TVariant value = combo.Value();
        if (!chosen || value.IsNull()) return;
        // The box may be destroyed while the module call below runs, and the module may keep the
        // callback for later, so both go through a pointer that turns null with the box.
        QPointer<tvwidgets::TDBLookupCombo> alive(&combo);
        const auto again = [alive] {
          if (!alive) return;
          alive->RefreshRows();
          alive->DropDown();
        };
        const int code = value.AsInteger();
        const bool kept = name == "luComboIncomeCategory" ? module.luComboIncomeCategoryCloseUp(code, again)
                                                          : module.luComboContactCategoryCloseUp(code, again);
        // A category that was not kept is undone: the field gets its old value back and the link
        // is reset so that the box follows it. When the choice was kept, the box is gone or no
        // field is bound, nothing is done.
        if (tvds::TField* field = kept || !alive ? nullptr : alive->Link().Field()) {
          field->SetValue(field->OldValue());
          alive->Link().Reset();
        }
      };
    auto* list = dynamic_cast<tvwidgets::TDBComboBox*>(widget);
    // From here on only lists without a field in the catalogue are handled.
    if (!list || !spec->Field.empty()) continue;
    list->Bind(nullptr, "");
    // Shows the first item without reaching the module: the handler is connected afterwards, and
    // Qt emits activated only for a choice made by the user.
    if (list->count() > 0) list->setCurrentIndex(0);
    QObject::connect(list, &QComboBox::activated, &dialog, [&form, &module, list, name](int index) {
      form.Editor(name).Text = tvwidgets::QStringToText(list->itemText(index));
      tvwidgets::TApplication::Instance().Guard([&] { module.RecordViewEditorClick(form, name); });
    });
  }
}

// Re-applies the editors' enabled state while the record changes under the dialog, and tells the
// module when a date picker's field has changed (the late fee is computed again).
class TEditorStateLink : public tvds::TDataLink {
 public:
  TEditorStateLink(tvdata::TDataModuleData& module, tvdata::TRecordViewForm& form, QWidget& dialog)
      : FModule(module), FForm(form), FDialog(dialog) {}
  // Detaches while this class is still whole; once its destructor has finished, the overrides
  // below can no longer be reached.
  ~TEditorStateLink() override { SetDataSource(nullptr); }

 protected:
  // The states are reapplied on every notice, but the module is told only when a particular field
  // changed and a listed date picker edits it.
  void RecordChanged(tvds::TField* field) override {
    ApplyEditorStates(FForm, FDialog, false);
    if (!field || FNotifying) return;
    for (const tvdata::TRecordViewField& listed : FForm.Spec().Fields) {
      const tvdata::TEditorSpec* editor = FindCatalogueEditor(listed.Editor);
      if (!editor || editor->Kind != tvdata::TEditorKind::DatePicker || listed.Field != field->FieldName())
        continue;
      // The module's handler may set fields itself, which leads back into RecordChanged. The flag
      // lets such nested calls refresh the states and then return, so the handler is not started
      // again from within itself.
      FNotifying = true;
      tvwidgets::TApplication::Instance().Guard([&] { FModule.RecordViewEditorClick(FForm, listed.Editor); });
      FNotifying = false;
    }
  }
  void EditingChanged() override { ApplyEditorStates(FForm, FDialog, false); }

 private:
  tvdata::TDataModuleData& FModule;
  tvdata::TRecordViewForm& FForm;
  QWidget& FDialog;
  bool FNotifying = false;
};

tvwidgets::TRecordViewDefinition DefinitionOf(const tvdata::TRecordViewSpec& spec) {
  // A description without a positive MemoLines gets 3 lines, and one without UiFont passes font
  // size 0.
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

// Compares names exactly, case included, and gives the first match. The result points into the
// catalogue, so the caller must not delete it.
const tvdata::TEditorSpec* FindCatalogueEditor(const std::string& name) {
  if (name.empty()) return nullptr;
  for (const tvdata::TEditorSpec& editor : tvdata::EditorCatalogue())
    if (editor.Name == name) return &editor;
  return nullptr;
}

bool ShowRecordViewDialog(tvdata::TDataModuleData& module, const tvdata::TRecordViewSpec& spec,
                          tvds::TDataSource& source) {
  tvdata::TRecordViewForm form(spec, source);
  // Tells the module that the view is closed on every way out, an exception included. It is
  // declared after the form and before the dialog, so it runs when the dialog is already gone and
  // the form still exists.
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
    // The row's label and enabled state are read before the handler runs, because both are written
    // back afterwards; what the handler leaves alone thus stays as it was.
    ReadRecordViewRow(row, control);
    module.RecordViewAfterCreateControl(form, field, control);
    ApplyRecordViewControl(control, row);
    form.Controls.push_back(control);
  };
  // Shared by the init and resize hooks. It is empty until init has run, so an earlier resize
  // places only OK and Cancel.
  std::vector<QWidget*> added;
  hooks.OnInit = [&](tvwidgets::TRecordViewDialog& dialog) {
    // The order counts: unbound lists are set to their first item before the init handler runs,
    // and the caption, button styles, editor states and added buttons are taken from the form
    // after it.
    WireFormEditors(module, form, dialog);
    module.RecordViewInit(form);
    dialog.setWindowTitle(tvwidgets::TextToQString(form.Caption));
    StyleButton(dialog.ButtonOK(), form.OkButton);
    StyleButton(dialog.ButtonCancel(), form.CancelButton);
    ApplyEditorStates(form, dialog, true);
    added = AddButtons(module, form, dialog);
    PlaceAddedButtons(dialog, added);
  };
  if (spec.AlignButtonsOnResize)
    hooks.OnResize = [&added](tvwidgets::TRecordViewDialog& dialog) {
      QPushButton& ok = dialog.ButtonOK();
      QPushButton& cancel = dialog.ButtonCancel();
      const tvdata::TButtonPlaces places = tvdata::TDataModuleData::AlignRecordViewButtons(
          dialog.ButtonPanel().width(), ok.width(), cancel.width());
      cancel.move(places.CancelLeft, cancel.y());
      ok.move(places.OkLeft, ok.y());
      // Comes after OK has moved, since the added widgets are placed from its position.
      PlaceAddedButtons(dialog, added);
    };
  hooks.OnClose = [&](tvwidgets::TRecordViewDialog& dialog, int result, bool& allowClose) {
    // The check boxes on computed columns keep their state in the form.
    for (auto& [name, state] : form.Editors)
      if (auto* box = dialog.findChild<QCheckBox*>(QString::fromStdString(name)))
        state.Checked = box->isChecked();
    // Cleared first, so that a field named by an earlier refused close does not take the focus
    // again.
    form.FocusedField.clear();
    allowClose = module.RecordViewClose(form, result == QDialog::Accepted);
    if (allowClose || form.FocusedField.empty()) return;
    if (const tvwidgets::TRecordViewRow* row = dialog.Panel().Row(form.FocusedField)) row->Editor->setFocus();
  };

  tvwidgets::TRecordViewDialog dialog(DefinitionOf(spec), source, EditorContextOf(module), std::move(hooks));
  // Connects the check boxes that come from the catalogue; those the init handler adds get their
  // own connection in AddButtons.
  for (const tvdata::TRecordViewField& listed : spec.Fields) {
    if (!FindCatalogueEditor(listed.Editor)) continue;
    auto* box = dialog.findChild<QCheckBox*>(QString::fromStdString(listed.Editor));
    if (!box) continue;
    QObject::connect(box, &QCheckBox::clicked, &dialog, [&form, &module, name = listed.Editor](bool checked) {
      form.Editor(name).Checked = checked;
      module.RecordViewEditorClick(form, name);
    });
  }
  // The form outlives the dialog and is still passed to RecordViewClosed after it. The pointer is
  // null by then, so a late change of the editors touches no widget.
  form.OnEditorsChanged = [&form, shown = QPointer<QWidget>(&dialog)] {
    if (shown) ApplyEditorStates(form, *shown, false);
  };
  // Declared after the dialog and so destroyed before it, which ends the notices while the widgets
  // they update still exist.
  TEditorStateLink stateLink(module, form, dialog);
  stateLink.SetDataSource(&source);
  return dialog.Execute();
}

}  // namespace tvui
