#pragma once
// The record-view dialogs of the data module as plain data, and the form a dialog builder fills.
//
// A record-view dialog is a modal form made from a data source: one labelled editor per accepted
// field, custom editors (named in the editor catalogue, data/catalogue.h) for chosen fields. The
// data layer describes each dialog here (TRecordViewSpec) and answers the builder's questions
// through TDataModuleData (data/data_module.h, the record-view block): the builder reads a
// description, makes a TRecordViewForm, and for each field asks RecordViewBeforeCreateControl
// whether to make it; for each made control it calls RecordViewAfterCreateControl, which sets its label and
// style; then RecordViewInit; on each attempt to close, RecordViewClose decides whether the form closes; a
// click on one of the form's own check boxes goes to RecordViewEditorClick. The builder reads the styles and
// button places back from the form. Nothing here is a widget: the Qt builder and the scripted shell of the
// tests run the same questions.
//
// The description tables are constant data, thread-safe to read; a TRecordViewForm belongs to the one
// dialog that made it (GUI thread).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvds {
class TDataSource;
}  // namespace tvds

namespace tvdata {

// One field of a dialog's field list.
struct TRecordViewField {
  std::string Field;
  int EditWidth = 10;  // in characters
  std::string Label;   // empty: the field's display label
  bool ReadOnly = false;
  std::string Editor;  // a custom editor of the editor catalogue; empty: the default editor
  // A check box of its own that stores "True" / "False" in a text field (no catalogue editor).
  bool PlainCheckBox = false;
  // The recurring dialog's fields for one kind only (2 income, 3 expense): the dataset's fields are
  // made afresh at each open, so the kind is kept with the list rather than on the field.
  int KindTag = 0;
};

// The settings every dialog shares.
struct TRecordViewOptions {
  bool Navigator = false;
  bool CustomEditors = true;
  bool ShortEditBoxes = true;
  bool Modal = true;
  bool ConsistentEditWidths = true;
  bool ConfirmCancel = true;
  bool CloseIsCancel = true;  // closing the window counts as Cancel
  bool FullWidthMemos = true;
  bool DatePickers = true;
  bool TransparentLabels = true;
  bool DialogBorder = true;
};

// The builder's hooks name the module's handlers; empty: none. Handlers of dialogs that other work
// builds are registered there by the same names (TDataModuleData::SetRecordView...).
struct TRecordViewSpec {
  std::string Name;
  std::string Caption;
  std::string DataSource;
  std::string OnInit;
  std::string OnClose;
  std::string BeforeCreateControl;
  std::string AfterCreateControl;
  bool AlignButtonsOnResize = true;  // rvExpenseResizeDialog
  bool UiFont = false;               // font size 9 and the user-interface font, dialog and labels
  int MemoLines = 0;                 // 0: the builder's default
  TRecordViewOptions Options;
  // Empty: every visible field of the dataset, in its order (the dialogs whose fields the work
  // that opens them lists).
  std::vector<TRecordViewField> Fields;
};

const std::vector<TRecordViewSpec>& RecordViewCatalogue();
// nullptr for a name that is no record-view dialog of the module.
const TRecordViewSpec* FindRecordView(const std::string& name);

struct TRgb {
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const TRgb&) const = default;
};
// Required and editable fields.
inline constexpr TRgb RequiredFieldColour{255, 255, 0};
// Read-only, calculated or disabled fields.
inline constexpr TRgb ReadOnlyFieldColour{216, 228, 248};

// One control the builder made for a field.
struct TRecordViewControl {
  std::string Field;
  std::string Label;
  std::string Editor;  // the custom editor's name, empty for the default one
  bool IsEdit = true;  // an edit box (colours apply to edit boxes only)
  bool Enabled = true;
  std::optional<TRgb> Colour;  // none: the builder's default
};

// A button's look: the glyph of the module's template button it copies.
struct TDialogButtonStyle {
  bool TabStop = true;
  std::string Glyph;  // "BitBtnOK" or "BitBtnCancel"
};

// The left edges of the OK and Cancel buttons.
struct TButtonPlaces {
  int OkLeft = 0;
  int CancelLeft = 0;
  bool operator==(const TButtonPlaces&) const = default;
};

// An editor of the form that keeps its own state: a check box on a column the engine computes (a
// write to it is dropped), an unbound box, a combo's shown text or items.
struct TRecordViewEditorState {
  bool Enabled = true;
  bool Checked = false;
  std::string Text;
  std::vector<std::string> Items;
};

// A button a handler adds beside the dialog's own (same top, height and width as the first of
// them, not the default one); a click runs OnClick. A check box in its place keeps its state in
// the form's editor of its name, and a click on it goes to RecordViewEditorClick.
struct TRecordViewButton {
  std::string Name;
  std::string Caption;
  std::function<void()> OnClick;
  bool CheckBox = false;
  int Width = 0;  // 0: the first button's
};

// One dialog while it is up: what the builder made and what the handlers set.
class TRecordViewForm {
 public:
  TRecordViewForm(const TRecordViewSpec& spec, tvds::TDataSource& source)
      : Caption(spec.Caption), FSpec(spec), FSource(source) {}
  TRecordViewForm(const TRecordViewForm&) = delete;
  TRecordViewForm& operator=(const TRecordViewForm&) = delete;

  const TRecordViewSpec& Spec() const { return FSpec; }
  tvds::TDataSource& Source() const { return FSource; }
  // The list entry of the field, nullptr when the dialog lists none for it.
  const TRecordViewField* ListedField(const std::string& field) const;
  // The control made for the field, nullptr when none was made.
  TRecordViewControl* Control(const std::string& field);

  std::vector<TRecordViewControl> Controls;
  // By editor name; made on first use.
  TRecordViewEditorState& Editor(const std::string& name) { return Editors[name]; }
  std::map<std::string, TRecordViewEditorState> Editors;
  // The field the form focuses (the first missing required one after a refused close).
  std::string FocusedField;
  bool ButtonPanelBevel = true;
  TDialogButtonStyle OkButton;
  TDialogButtonStyle CancelButton;
  std::vector<TRecordViewButton> Buttons;  // added by the init handler, in order
  std::string Caption;                     // the description's, unless its init handler sets another
  // Set by the builder: the module changed an editor's state while the form is up.
  std::function<void()> OnEditorsChanged;

 private:
  const TRecordViewSpec& FSpec;
  tvds::TDataSource& FSource;
};

}  // namespace tvdata
