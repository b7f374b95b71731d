// TRecordViewHost: the handler registry, the builder's questions, the shared styling and the
// required-field check of the record-view dialogs, and the notes dialog with its actions.

#include "data/flows/record_view_host.h"

#include <stdexcept>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

template <class TBody>
void Register(std::map<std::string, TBody>& handlers, const std::string& name, TBody body) {
  // An empty body takes the handler out instead of storing it, so whatever Registered finds can be
  // called; calling an empty std::function would throw. A second body under the same name replaces
  // the first.
  if (body)
    handlers[name] = std::move(body);
  else
    handlers.erase(name);
}

template <class TBody>
const TBody* Registered(const std::map<std::string, TBody>& handlers, const std::string& name) {
  // The pointer leads into the map itself. Adding other handlers leaves it valid, but it must not
  // be kept beyond the removal of its entry.
  const auto found = handlers.find(name);
  return found == handlers.end() ? nullptr : &found->second;
}

// The data field a lookup box edits (its key), else the field itself.
const tvds::TField& EditedField(const tvds::TField& field) {
  // A lookup field shows text from another table, while the value stored, and its Required flag,
  // belong to the key field. For a box that looks up by TenantId this returns the TenantId field;
  // if the key is not found, the lookup field itself.
  if (field.IsLookup() && field.DataSet())
    if (const tvds::TField* key = field.DataSet()->FindField(field.KeyFields())) return *key;
  return field;
}

bool IsComboDialog(const std::string& editor) {
  // The first entry with the name decides. A control without an editor, or with one that is not in
  // the catalogue, is not a combo dialog.
  for (const TEditorSpec& spec : EditorCatalogue())
    if (spec.Name == editor) return spec.Kind == TEditorKind::ComboDialog;
  return false;
}

}  // namespace

TRecordViewHost::TRecordViewHost(TServiceContext& context, TShellServices& shell, THooks hooks)
    : FContext(context), FShell(shell), FHooks(std::move(hooks)) {
  // The handlers keep the bare pointers for caption and source. That works because string literals
  // are passed, which last as long as the program; a temporary string's text would be gone by the
  // time the action runs.
  const auto notes = [this](const char* action, const char* caption, const char* source) {
    FContext.Catalogue.Action(action)->SetOnExecute(
        [this, caption, source](TDataAction&) { EditNotesAndPost(caption, source); });
  };
  notes("ActionExpenseNotes", "Expense Notes", "DataSourceExpense");
  notes("ActionIncomeNotes", "Income Notes", "DataSourceIncome");
  notes("ActionTblPropertyNotes", "Property Notes", "DataSourceDisplayProperty");
  notes("ActionContactNotes", "Contact Notes", "dscChildContact");
  // The id is asked for when the action runs, not when it is wired, so the notes are those of the
  // property current at that moment. The tenant's action does the same.
  FContext.Catalogue.Action("ActionPropertyNotes")->SetOnExecute([this](TDataAction&) {
    PropertyNotes(FHooks.CurrentPropertyId());
  });
  FContext.Catalogue.Action("ActionTenantNotes")->SetOnExecute([this](TDataAction&) {
    TenantNotes(FHooks.CurrentTenantId());
  });
}

// ---- the handler registry and the builder's questions

void TRecordViewHost::SetInit(const std::string& handler, TInit body) {
  Register(FInits, handler, std::move(body));
}

void TRecordViewHost::SetClose(const std::string& handler, TClose body) {
  Register(FCloses, handler, std::move(body));
}

void TRecordViewHost::SetBeforeCreate(const std::string& handler, TBeforeCreate body) {
  Register(FBeforeCreates, handler, std::move(body));
}

void TRecordViewHost::SetAfterCreate(const std::string& handler, TAfterCreate body) {
  Register(FAfterCreates, handler, std::move(body));
}

void TRecordViewHost::SetEditorClick(const std::string& editor, TEditorClick body) {
  Register(FEditorClicks, editor, std::move(body));
}

bool TRecordViewHost::BeforeCreateControl(TRecordViewForm& form, const tvds::TField& field) {
  const auto* handler = Registered(FBeforeCreates, form.Spec().BeforeCreateControl);
  // Without a handler every field is accepted and gets its control.
  return handler ? (*handler)(form, field) : true;
}

TRecordViewControl TRecordViewHost::MakeControl(const TRecordViewForm& form, const tvds::TField& field) {
  // The field's own name and display label are the starting point; an entry in the form's list can
  // then replace the label and choose the editor.
  TRecordViewControl control{.Field = field.FieldName(), .Label = field.DisplayLabel()};
  const TRecordViewField* listed = form.ListedField(field.FieldName());
  bool checkBox = field.DataType() == tvds::TFieldType::ftBoolean;
  if (listed) {
    if (!listed->Label.empty()) control.Label = listed->Label;
    control.Editor = listed->Editor;
    // A boolean field becomes a check box on its own only while no editor is named for it.
    checkBox = listed->PlainCheckBox || (listed->Editor.empty() && checkBox);
    for (const TEditorSpec& editor : EditorCatalogue())
      if (editor.Name == listed->Editor) checkBox = editor.Kind == TEditorKind::CheckBox;
  }
  // The styling relies on this flag: only edits get the required and read-only colours.
  control.IsEdit = !checkBox;
  return control;
}

void TRecordViewHost::AfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                         TRecordViewControl& control) {
  if (const auto* handler = Registered(FAfterCreates, form.Spec().AfterCreateControl))
    (*handler)(form, field, control);
}

void TRecordViewHost::Init(TRecordViewForm& form) {
  // Noted before the handler runs, so that EnableEditor can already reach the form from inside it.
  // The pointer does not own the form, and Closed must be called before the form goes away.
  FOpenForm = &form;
  if (const auto* handler = Registered(FInits, form.Spec().OnInit)) (*handler)(form);
}

bool TRecordViewHost::Close(TRecordViewForm& form, bool ok) {
  const auto* handler = Registered(FCloses, form.Spec().OnClose);
  // The dialog's own handler comes first and sees Cancel too, through ok. If it refuses, the
  // dialog stays open and the required fields are not looked at, so the user gets one message at a
  // time.
  if (handler && !(*handler)(form, ok)) return false;
  // Every dialog refuses OK with a required field left empty, naming it by the label it shows and
  // staying open with what was typed, before the dataset's own check could refuse the post later.
  return CheckRequiredFields(form, ok);
}

void TRecordViewHost::Closed(TRecordViewForm& form) {
  // A form that closes after another has taken its place leaves that other one registered.
  if (FOpenForm == &form) FOpenForm = nullptr;
}

void TRecordViewHost::EditorClick(TRecordViewForm& form, const std::string& editor) {
  if (const auto* handler = Registered(FEditorClicks, editor)) (*handler)(form, form.Editor(editor));
}

void TRecordViewHost::EnableEditor(const std::string& dialog, const std::string& editor, bool enabled) {
  // A call for a dialog that is not the open one is ignored, so callers need not know whether it
  // is showing.
  if (!FOpenForm || FOpenForm->Spec().Name != dialog) return;
  FOpenForm->Editor(editor).Enabled = enabled;
  // The state alone does not change the screen; the form is told, if it has set a callback.
  if (FOpenForm->OnEditorsChanged) FOpenForm->OnEditorsChanged();
}

// ---- the shared handlers

int TRecordViewHost::FieldTag(const TRecordViewForm& form, const tvds::TField& field) {
  // The field's own tag goes before the one in the form's list. The result is 0 when neither gives
  // one, which CustomFieldVisible takes as not being a custom field.
  if (field.Tag() != 0) return static_cast<int>(field.Tag());
  const TRecordViewField* listed = form.ListedField(field.FieldName());
  return listed ? listed->KindTag : 0;
}

void TRecordViewHost::CustomFieldVisible(int tag, bool& visible) {
  // Only a positive tag asks the settings; for 0 or less the caller's value stands.
  // AcceptCustomField starts with true, so ordinary fields are always accepted.
  if (tag > 0) visible = FContext.Settings.GetShowCustomField(tag);
}

bool TRecordViewHost::AcceptCustomField(const TRecordViewForm& form, const tvds::TField& field) {
  bool accept = true;
  CustomFieldVisible(FieldTag(form, field), accept);
  return accept;
}

void TRecordViewHost::StyleListedControl(const TRecordViewForm& form, const tvds::TField& field,
                                         TRecordViewControl& control) {
  const TRecordViewField* listed = form.ListedField(field.FieldName());
  StyleFieldEdit(field, listed && listed->ReadOnly, control);
  SetFieldLabel(field, control);
}

void TRecordViewHost::StyleFieldEdit(const tvds::TField& field, bool listedReadOnly,
                                     TRecordViewControl& control) {
  const bool readOnly = field.ReadOnly() || listedReadOnly;
  // For a lookup box the key field is asked, since that is where the required value goes. A field
  // that cannot be edited is not marked, as the user could not fill it in.
  if (EditedField(field).Required() && !readOnly && control.IsEdit) control.Colour = RequiredFieldColour;
  if (readOnly || field.FieldKind() == tvds::TFieldKind::fkCalculated || !control.Enabled) {
    // Set after the required colour and so replaces it: a required field that is calculated, or
    // whose control is already disabled, ends up in the read-only colour.
    if (control.IsEdit) control.Colour = ReadOnlyFieldColour;
    // A combo dialog's text is computed from what its button edits (the recurring rule): the
    // button stays usable.
    if (!IsComboDialog(control.Editor)) control.Enabled = false;
  }
}

void TRecordViewHost::SetFieldLabel(const tvds::TField& field, TRecordViewControl& control) {
  TUserSettings& settings = FContext.Settings;
  // The order matters: the lease captions further down are written last and win over a custom name
  // for the two tenancy dates.
  if (field.Tag() > 0) control.Label = settings.GetCustomFieldName(static_cast<int>(field.Tag()));
  if (!settings.GetUseLeaseName()) return;
  if (field.FieldName() == "TenancyStart") control.Label = settings.TenancyStartCaption();
  if (field.FieldName() == "TenancyEnd") control.Label = settings.TenancyEndCaption();
}

// A field counts as visible when the form shows it: its own control, or a lookup box over it. The
// ids and flags filled in after the dialog (a payment's property) are on no control, and no
// warning may name what the user cannot enter. The warning names the field by the label the user
// sees.
bool TRecordViewHost::CheckRequiredFields(TRecordViewForm& form, bool ok) {
  tvds::TDataSet* dataSet = form.Source().DataSet();
  // Cancel must always get through, even with required fields empty.
  if (!ok || !dataSet) return true;
  for (tvds::TField* field : dataSet->Fields().List()) {
    // Only stored fields the user could have filled are checked, and the test is for null, so a
    // zero or an unticked box counts as entered.
    if (!field->Required() || field->ReadOnly() || field->FieldKind() != tvds::TFieldKind::fkData ||
        !field->IsNull() || !field->Visible())
      continue;
    for (const TRecordViewControl& control : form.Controls) {
      const tvds::TField* made = dataSet->FindField(control.Field);
      // Both fields come from the same dataset, so comparing addresses is enough. A lookup box
      // over TenantId thus matches the empty TenantId field, although the control carries the
      // lookup field's name.
      if (!made || &EditedField(*made) != field) continue;
      // Trailing spaces are cut from a copy, so "Tenant  " reads "Tenant is required." while the
      // form's label stays as it is.
      std::string label = control.Label;
      while (!label.empty() && label.back() == ' ') label.pop_back();
      // Focus goes to the control's field, which for a lookup is not the key field that was empty.
      // The check stops at the first one missing, so there is one warning for each OK.
      form.FocusedField = control.Field;
      FShell.ShowMessage(TMessageKind::Warning, label + " is required.");
      return false;
    }
  }
  return true;
}

void TRecordViewHost::StyleForm(TRecordViewForm& form) {
  form.ButtonPanelBevel = false;
  form.OkButton = StyleDialogButton(0);
  form.CancelButton = StyleDialogButton(1);
}

TDialogButtonStyle TRecordViewHost::StyleDialogButton(int kind) {
  // Kind 0 is the OK button; any other value gives Cancel.
  return {.TabStop = true, .Glyph = kind == 0 ? "BitBtnOK" : "BitBtnCancel"};
}

TButtonPlaces TRecordViewHost::AlignRecordViewButtons(int parentWidth, int okWidth, int cancelWidth) {
  // Worked out from the right edge with gaps of 8: a parent 400 wide with two buttons of 75 puts
  // Cancel at 317 and OK at 234.
  const int cancelLeft = parentWidth - cancelWidth - 8;
  return {.OkLeft = cancelLeft - okWidth - 8, .CancelLeft = cancelLeft};
}

TButtonPlaces TRecordViewHost::AlignMemoButtons(int parentWidth, int okWidth, int cancelWidth) {
  // The right margin is 16 here, with the same gap of 8 between the buttons: the same widths give
  // 309 and 226.
  const int cancelLeft = parentWidth - cancelWidth - 16;
  return {.OkLeft = cancelLeft - okWidth - 8, .CancelLeft = cancelLeft};
}

// ---- the lookup combos

void TRecordViewHost::CategoryBeforeDropDown() {
  FContext.Catalogue.sqlCategory_().Open();
}

bool TRecordViewHost::CategoryCloseUp(int chosenCode, const std::string& optionsPage,
                                      std::function<void()> dropDownAgain) {
  // Code -1 is the entry that leads to the options page and not a category, so it is never
  // accepted as a choice: the result is false.
  if (chosenCode != -1) return true;
  FShell.ExecuteOptions(optionsPage);
  dezivadb::TDEZIVAQuery& categories = FContext.Catalogue.sqlCategory_();
  // Closed and opened again so that categories changed on the options page are in the list when it
  // drops down.
  categories.Close();
  categories.Open();
  // Handed to CallLater and not called here, because the combo is still busy closing its list.
  if (dropDownAgain) FHooks.CallLater(std::move(dropDownAgain));
  return false;
}

void TRecordViewHost::CategoryExit(tvds::TDataSet& bound, const std::string& comboText) {
  // Written only while the row is in edit, since setting a field of a row in browse state raises
  // an error.
  if (Editing(bound)) bound.FieldByName("Category").SetAsString(comboText);
}

void TRecordViewHost::TenantCloseUp(tvds::TDataSet& bound) {
  tvds::TField* lateFeeFor = bound.FindField("LateFeeFor");
  // Only a late fee goes further. Datasets without the LateFeeFor column, and rows where it is
  // null, keep the property they have.
  if (!Editing(bound) || !lateFeeFor || lateFeeFor->IsNull()) return;
  // The property has to be set before the fee is calculated, so that the row's tenant and property
  // agree by then.
  bound.FieldByName("PropertyId")
      .SetAsInteger(FHooks.PropertyOfTenant(bound.FieldByName("TenantId").AsInteger()));
  FHooks.CalculateLateFee();
}

// ---- notes

bool TRecordViewHost::EditNotes(const std::string& caption, const std::string& field,
                                const std::string& dataSource) {
  tvds::TDataSource* source = FContext.Catalogue.DataSource(dataSource);
  if (!source) throw std::invalid_argument("No data source " + dataSource);
  tvds::TDataSet* dataSet = source->DataSet();
  // Nothing to edit gives false, the same as Cancel, and the row is not put in edit.
  if (!dataSet || !HasRecords(*dataSet)) return false;
  // The row stays in edit when this returns, after OK and after Cancel alike; posting or
  // cancelling is the caller's part, as EditNotesAndPost does it.
  dataSet->Edit();
  tvds::TField& notes = dataSet->FieldByName(field);
  // The memo works on a copy, so Cancel leaves the field untouched.
  std::string text = notes.AsString();
  const bool ok = FShell.EditMemo(caption, text);
  if (ok) notes.SetAsString(text);
  return ok;
}

// The notes actions store what was typed at once, and leave no row in edit after Cancel.
bool TRecordViewHost::EditNotesAndPost(const std::string& caption, const std::string& dataSource) {
  tvds::TDataSet& dataSet = *FContext.Catalogue.DataSource(dataSource)->DataSet();
  bool ok = false;
  CancelOnFailure(dataSet, [&] {
    ok = EditNotes(caption, "Notes", dataSource);
    // EditNotes may have returned without starting an edit, on an empty dataset for example, and
    // then there is nothing to post or cancel.
    if (!Editing(dataSet)) return;
    if (ok)
      dataSet.Post();
    else
      dataSet.Cancel();
  });
  return ok;
}

void TRecordViewHost::PropertyNotes(int32_t propertyId) {
  dezivadb::TDEZIVAQuery& property = FContext.Catalogue.sqlProperty_();
  // This moves sqlProperty_, the query behind the property dialog as well, to the given property.
  // If it has no such row, no memo is shown.
  OpenWithParam(property, tvds::TVariant(propertyId), true);
  if (HasRecords(property)) EditNotesAndPost("Property Notes", "DataSourceProperty");
}

void TRecordViewHost::TenantNotes(int32_t tenantId) {
  // The tenant is read into the temporary query, so the tenant lists keep their position while the
  // notes are edited.
  FContext.Sql.OpenTempQueryFmt(true, "select * from Tenant where TenantId = %d", tenantId);
  // The temporary query is closed again whether the notes were stored, cancelled or failed, and
  // only after the post, which needs it open.
  ThenFinish([&] { return EditNotesAndPost("Tenant Notes", "DataSourceTemp"); },
             [&] { FContext.Catalogue.sqlTemp().Close(); });
}

}  // namespace tvdata
