// TDataModuleData: what the record-view dialogs ask of the data layer (which fields they make, the
// labels and styles of the controls, the button places, the required-field check on OK), the
// dialogs' own handlers, and the notes dialog with its six actions.

#include <stdexcept>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/flows/bank_item_flow.h"
#include "data/record_views.h"
#include "data/shell_services.h"
#include "data/user_settings.h"
#include "data/utilities.h"
#include "platform/dataset/data_link.h"

namespace tvdata {

namespace {

template <class TBody>
void Register(std::map<std::string, TBody>& handlers, const std::string& name, TBody body) {
  if (body)
    handlers[name] = std::move(body);
  else
    handlers.erase(name);
}

template <class TBody>
const TBody* Registered(const std::map<std::string, TBody>& handlers, const std::string& name) {
  const auto found = handlers.find(name);
  return found == handlers.end() ? nullptr : &found->second;
}

}  // namespace

void TDataModuleData::WireRecordViews() {
  SetRecordViewBeforeCreate("rvPropertyBeforeCreateControl",
                            [this](TRecordViewForm& form, const tvds::TField& field) {
                              return rvPropertyBeforeCreateControl(form, field);
                            });
  SetRecordViewBeforeCreate("rvExpenseBeforeCreateControl",
                            [this](TRecordViewForm& form, const tvds::TField& field) {
                              return rvExpenseBeforeCreateControl(form, field);
                            });
  SetRecordViewBeforeCreate("rvIncomePaymentBeforeCreateControl",
                            [this](TRecordViewForm& form, const tvds::TField& field) {
                              return rvPropertyBeforeCreateControl(form, field);
                            });
  for (const char* styled : {"rvExpenseAfterCreateControl", "rvRecurAfterCreateControl"})
    SetRecordViewAfterCreate(
        styled, [this](TRecordViewForm& form, const tvds::TField& field, TRecordViewControl& control) {
          rvExpenseAfterCreateControl(form, field, control);
        });
  SetRecordViewAfterCreate(
      "rvIncomePaymentAfterCreateControl",
      [this](TRecordViewForm& form, const tvds::TField& field, TRecordViewControl& control) {
        rvIncomePaymentAfterCreateControl(form, field, control);
      });
  SetRecordViewAfterCreate(
      "rvLogsAfterCreateControl",
      [this](TRecordViewForm& form, const tvds::TField& field, TRecordViewControl& control) {
        rvLogsAfterCreateControl(form, field, control);
      });
  SetRecordViewInit("rvPropertyInitDialog", [this](TRecordViewForm& form) { rvPropertyInitDialog(form); });
  SetRecordViewInit("rvExpenseInitDialog", [this](TRecordViewForm& form) { rvExpenseInitDialog(form); });
  SetRecordViewInit("rvContactInitDialog", [this](TRecordViewForm& form) { rvContactInitDialog(form); });
  SetRecordViewInit("rvLogsInitDialog", [this](TRecordViewForm& form) { rvLogsInitDialog(form); });
  SetRecordViewInit("rvBankItemInitDialog", [this](TRecordViewForm& form) { rvBankItemInitDialog(form); });
  SetRecordViewInit("rvRecurInitDialog", [this](TRecordViewForm& form) { rvRecurFormInit(form); });
  SetRecordViewInit("rvIncomeInitDialog", [this](TRecordViewForm& form) { rvIncomeFormInit(form); });
  SetRecordViewInit("rvLateFeeInitDialog", [this](TRecordViewForm& form) { rvLateFeeFormInit(form); });
  SetRecordViewInit("rvIncomeMultipleInitDialog",
                    [this](TRecordViewForm& form) { rvIncomeMultipleFormInit(form); });
  SetRecordViewInit("rvIncomePaymentInitDialog",
                    [this](TRecordViewForm& form) { rvIncomePaymentFormInit(form); });
  SetRecordViewClose("rvPropertyCloseDialog",
                     [this](TRecordViewForm& form, bool ok) { return rvPropertyCloseDialog(form, ok); });
  SetRecordViewClose("rvExpenseCloseDialog",
                     [this](TRecordViewForm& form, bool ok) { return rvExpenseCloseDialog(form, ok); });
  SetRecordViewClose("rvContactCloseDialog",
                     [this](TRecordViewForm& form, bool ok) { return rvContactCloseDialog(form, ok); });
  SetRecordViewClose("rvBankItemCloseDialog",
                     [this](TRecordViewForm& form, bool ok) { return rvBankItemCloseDialog(form, ok); });
  for (const char* checked : {"rvIncomePaymentCloseDialog", "rvIncomeCloseDialog", "rvRecurCloseDialog"})
    SetRecordViewClose(checked,
                       [this](TRecordViewForm& form, bool ok) { return CheckRequiredFields(form, ok); });

  const auto notes = [this](const char* action, const char* caption, const char* source) {
    Action(action)->SetOnExecute(
        [this, caption, source](TDataAction&) { EditNotesAndPost(caption, source); });
  };
  notes("ActionExpenseNotes", "Expense Notes", "DataSourceExpense");
  notes("ActionIncomeNotes", "Income Notes", "DataSourceIncome");
  notes("ActionTblPropertyNotes", "Property Notes", "DataSourceDisplayProperty");
  notes("ActionContactNotes", "Contact Notes", "dscChildContact");
  Action("ActionPropertyNotes")->SetOnExecute([this](TDataAction&) { ActionPropertyNotesExecute(); });
  Action("ActionTenantNotes")->SetOnExecute([this](TDataAction&) { ActionTenantNotesExecute(); });
}

// ---- the handler registry and the builder's questions

void TDataModuleData::SetRecordViewInit(const std::string& handler, TRecordViewInit body) {
  Register(FRecordViewInits, handler, std::move(body));
}

void TDataModuleData::SetRecordViewClose(const std::string& handler, TRecordViewClose body) {
  Register(FRecordViewCloses, handler, std::move(body));
}

void TDataModuleData::SetRecordViewBeforeCreate(const std::string& handler, TRecordViewBeforeCreate body) {
  Register(FRecordViewBeforeCreates, handler, std::move(body));
}

void TDataModuleData::SetRecordViewAfterCreate(const std::string& handler, TRecordViewAfterCreate body) {
  Register(FRecordViewAfterCreates, handler, std::move(body));
}

TDataModuleData* TDataModuleData::RecordViewHost(const tvds::TDataSource& source) {
  TDataCatalogue* catalogue = TDataCatalogue::OwnerOf(source);
  return catalogue ? dynamic_cast<TDataModuleData*>(catalogue->Host()) : nullptr;
}

bool TDataModuleData::RecordViewBeforeCreateControl(TRecordViewForm& form, const tvds::TField& field) {
  const auto* handler = Registered(FRecordViewBeforeCreates, form.Spec().BeforeCreateControl);
  return handler ? (*handler)(form, field) : true;
}

TRecordViewControl TDataModuleData::MakeRecordViewControl(const TRecordViewForm& form,
                                                          const tvds::TField& field) {
  TRecordViewControl control{.Field = field.FieldName(), .Label = field.DisplayLabel()};
  const TRecordViewField* listed = form.ListedField(field.FieldName());
  bool checkBox = field.DataType() == tvds::TFieldType::ftBoolean;
  if (listed) {
    if (!listed->Label.empty()) control.Label = listed->Label;
    control.Editor = listed->Editor;
    checkBox = listed->PlainCheckBox || (listed->Editor.empty() && checkBox);
    for (const TEditorSpec& editor : EditorCatalogue())
      if (editor.Name == listed->Editor) checkBox = editor.Kind == TEditorKind::CheckBox;
  }
  control.IsEdit = !checkBox;
  return control;
}

void TDataModuleData::RecordViewAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                                   TRecordViewControl& control) {
  if (const auto* handler = Registered(FRecordViewAfterCreates, form.Spec().AfterCreateControl))
    (*handler)(form, field, control);
}

void TDataModuleData::RecordViewInit(TRecordViewForm& form) {
  FOpenRecordView = &form;
  if (const auto* handler = Registered(FRecordViewInits, form.Spec().OnInit)) (*handler)(form);
}

bool TDataModuleData::RecordViewClose(TRecordViewForm& form, bool ok) {
  const auto* handler = Registered(FRecordViewCloses, form.Spec().OnClose);
  if (handler && !(*handler)(form, ok)) return false;
  // Every dialog refuses OK with a required field left empty, naming it by the label it shows and
  // staying open with what was typed, before the dataset's own check could refuse the post later.
  return CheckRequiredFields(form, ok);
}

void TDataModuleData::RecordViewClosed(TRecordViewForm& form) {
  if (FOpenRecordView == &form) FOpenRecordView = nullptr;
}

void TDataModuleData::RecordViewEditorClick(TRecordViewForm& form, const std::string& editor) {
  const TRecordViewEditorState& state = form.Editor(editor);
  if (editor == "CheckBoxBankItem_SavePayee") CheckBoxBankItem_SavePayeeClick(state.Checked);
  if (editor == "CheckBoxPaymentReceipt") CheckBoxPaymentReceiptClick(state.Checked);
  if (editor == "comboCalculateLatefees") CalculateLateFeesItem = state.Text == "Calculate late fees" ? 1 : 0;
  // The late fee's date pickers: a changed date computes the fee again.
  if ((editor == "dtpIncomeDate" || editor == "dtpForPeriod") && form.Spec().Name == "rvLateFee")
    dtpIncomeDateChange();
  // The buttons of the combo dialogs.
  if (editor == "ComboDlgAmountPaid") ComboDlgAmountPaidCustomDlg();
  if (editor == "ComboRecur") ComboRecurCustomDlg();
  if (editor == "ComboPropertyUnits") ComboPropertyUnitsCustomDlg();
}

void TDataModuleData::EnableRecordViewEditor(const std::string& dialog, const std::string& editor,
                                             bool enabled) {
  if (!FOpenRecordView || FOpenRecordView->Spec().Name != dialog) return;
  FOpenRecordView->Editor(editor).Enabled = enabled;
  if (FOpenRecordView->OnEditorsChanged) FOpenRecordView->OnEditorsChanged();
}

// ---- the shared handlers

int TDataModuleData::RecordViewFieldTag(const TRecordViewForm& form, const tvds::TField& field) {
  if (field.Tag() != 0) return static_cast<int>(field.Tag());
  const TRecordViewField* listed = form.ListedField(field.FieldName());
  return listed ? listed->KindTag : 0;
}

void TDataModuleData::CustomFieldVisible(int tag, bool& visible) {
  if (tag > 0) visible = FServices.Settings.GetShowCustomField(tag);
}

bool TDataModuleData::rvPropertyBeforeCreateControl(TRecordViewForm& form, const tvds::TField& field) {
  bool accept = true;
  CustomFieldVisible(RecordViewFieldTag(form, field), accept);
  return accept;
}

bool TDataModuleData::rvExpenseBeforeCreateControl(TRecordViewForm& form, const tvds::TField& field) {
  const int tag = RecordViewFieldTag(form, field);
  bool accept = true;
  CustomFieldVisible(tag, accept);
  accept = accept || tag == 0 || tag == RecurringKind;
  // "Charge to Tenant" makes a charge from a new expense only.
  if (accept && field.FieldName() == "TempSort" && field.DataSet() &&
      field.DataSet() == DataSet("tblExpense_"))
    accept = field.DataSet()->State() == tvds::TDataSetState::dsInsert;
  return accept;
}

void TDataModuleData::rvExpenseAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                                  TRecordViewControl& control) {
  const TRecordViewField* listed = form.ListedField(field.FieldName());
  StyleFieldEdit(field, listed && listed->ReadOnly, control);
  SetFieldLabel(field, control);
}

void TDataModuleData::rvLogsAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                               TRecordViewControl& control) {
  rvExpenseAfterCreateControl(form, field, control);
  if (field.FieldName() == "ParentId") control.Label = RecordTypeName(CurrentRecordType);
}

namespace {

// The data field a lookup box edits (its key), else the field itself.
const tvds::TField& EditedField(const tvds::TField& field) {
  if (field.IsLookup() && field.DataSet())
    if (const tvds::TField* key = field.DataSet()->FindField(field.KeyFields())) return *key;
  return field;
}

bool IsComboDialog(const std::string& editor) {
  for (const TEditorSpec& spec : EditorCatalogue())
    if (spec.Name == editor) return spec.Kind == TEditorKind::ComboDialog;
  return false;
}

}  // namespace

void TDataModuleData::StyleFieldEdit(const tvds::TField& field, bool listedReadOnly,
                                     TRecordViewControl& control) {
  const bool readOnly = field.ReadOnly() || listedReadOnly;
  if (EditedField(field).Required() && !readOnly && control.IsEdit) control.Colour = RequiredFieldColour;
  if (readOnly || field.FieldKind() == tvds::TFieldKind::fkCalculated || !control.Enabled) {
    if (control.IsEdit) control.Colour = ReadOnlyFieldColour;
    // A combo dialog's text is computed from what its button edits (the recurring rule): the
    // button stays usable.
    if (!IsComboDialog(control.Editor)) control.Enabled = false;
  }
}

void TDataModuleData::SetFieldLabel(const tvds::TField& field, TRecordViewControl& control) {
  if (field.Tag() > 0) control.Label = FServices.Settings.GetCustomFieldName(static_cast<int>(field.Tag()));
  if (!FServices.Settings.GetUseLeaseName()) return;
  if (field.FieldName() == "TenancyStart") control.Label = FServices.Settings.TenancyStartCaption();
  if (field.FieldName() == "TenancyEnd") control.Label = FServices.Settings.TenancyEndCaption();
}

// A field counts as visible when the form shows it: its own control, or a lookup box over it. The
// ids and flags the module fills in after the dialog (a payment's property) are on no control, and
// no warning may name what the user cannot enter. The warning names the field by the label the
// user sees.
bool TDataModuleData::CheckRequiredFields(TRecordViewForm& form, bool ok) {
  tvds::TDataSet* dataSet = form.Source().DataSet();
  if (!ok || !dataSet) return true;
  for (tvds::TField* field : dataSet->Fields().List()) {
    if (!field->Required() || field->ReadOnly() || field->FieldKind() != tvds::TFieldKind::fkData ||
        !field->IsNull() || !field->Visible())
      continue;
    for (const TRecordViewControl& control : form.Controls) {
      const tvds::TField* made = dataSet->FindField(control.Field);
      if (!made || &EditedField(*made) != field) continue;
      std::string label = control.Label;
      while (!label.empty() && label.back() == ' ') label.pop_back();
      form.FocusedField = control.Field;
      FServices.Shell.ShowMessage(TMessageKind::Warning, label + " is required.");
      return false;
    }
  }
  return true;
}

void TDataModuleData::StyleRecordViewForm(TRecordViewForm& form) {
  form.ButtonPanelBevel = false;
  form.OkButton = StyleDialogButton(0);
  form.CancelButton = StyleDialogButton(1);
}

TDialogButtonStyle TDataModuleData::StyleDialogButton(int kind) {
  return {.TabStop = true, .Glyph = kind == 0 ? "BitBtnOK" : "BitBtnCancel"};
}

TButtonPlaces TDataModuleData::AlignRecordViewButtons(int parentWidth, int okWidth, int cancelWidth) {
  const int cancelLeft = parentWidth - cancelWidth - 8;
  return {.OkLeft = cancelLeft - okWidth - 8, .CancelLeft = cancelLeft};
}

TButtonPlaces TDataModuleData::AlignMemoButtons(int parentWidth, int okWidth, int cancelWidth) {
  const int cancelLeft = parentWidth - cancelWidth - 16;
  return {.OkLeft = cancelLeft - okWidth - 8, .CancelLeft = cancelLeft};
}

// ---- the dialogs' own handlers

void TDataModuleData::rvPropertyInitDialog(TRecordViewForm& form) {
  // Offered only once the property's account changes (sqlProperty_BankAccountIdChange).
  form.Editor("CheckBoxUpdatePropertyBA").Enabled = false;
  StyleRecordViewForm(form);
}

bool TDataModuleData::rvPropertyCloseDialog(TRecordViewForm& form, bool) {
  // The box sits on a column the engine computes from the row, so its state is the form's.
  const TRecordViewEditorState& box = form.Editor("CheckBoxUpdatePropertyBA");
  PropertyBankAccountChanged = box.Enabled && box.Checked;
  return true;
}

void TDataModuleData::rvExpenseInitDialog(TRecordViewForm& form) {
  StyleRecordViewForm(form);
  if (tvds::TDataSet* expense = form.Source().DataSet())
    form.Editor("luComboItemExpensePayee").Text = expense->FieldByName("Payee").AsString();
}

bool TDataModuleData::rvExpenseCloseDialog(TRecordViewForm& form, bool ok) {
  return CheckRequiredFields(form, ok);
}

void TDataModuleData::rvContactInitDialog(TRecordViewForm& form) {
  OpenCategories(4);
  StyleRecordViewForm(form);
}

bool TDataModuleData::rvContactCloseDialog(TRecordViewForm& form, bool ok) {
  if (!ok) return true;
  tvds::TDataSet* contact = form.Source().DataSet();
  if (contact && Editing(*contact))
    contact->FieldByName("IndexName")
        .SetAsString(ContactIndexName(contact->FieldByName("LastName").AsString(),
                                      contact->FieldByName("FirstName").AsString(),
                                      contact->FieldByName("Company").AsString()));
  return CheckRequiredFields(form, ok);
}

std::string TDataModuleData::ContactIndexName(const std::string& lastName, const std::string& firstName,
                                              const std::string& company) {
  std::string name = lastName.empty() ? firstName : lastName + ", " + firstName;
  if (!company.empty()) name += (name.empty() ? "" : ": ") + company;
  return name;
}

void TDataModuleData::rvLogsInitDialog(TRecordViewForm& form) {
  StyleRecordViewForm(form);
  tvds::TStringList categories;
  ListCodeDescriptions("CTGY8", categories);
  std::vector<std::string>& items = form.Editor("ComboLogCategories").Items;
  items.clear();
  for (int i = 0; i < categories.Count(); ++i) items.push_back(categories[i]);
}

void TDataModuleData::rvBankItemInitDialog(TRecordViewForm& form) {
  StyleRecordViewForm(form);
  if (tvds::TDataSet* item = form.Source().DataSet())
    form.Editor("luComboItemBankPayee").Text = item->FieldByName("Payee").AsString();
  FBankItem->DialogOpened();
}

bool TDataModuleData::rvBankItemCloseDialog(TRecordViewForm&, bool) {
  FBankItem->DialogClosing();
  return true;
}

void TDataModuleData::rvIncomeFormInit(TRecordViewForm& form) {
  StyleRecordViewForm(form);
  form.Buttons.push_back({InvoiceButtonName, "Invoice", [this] { PrintInvoice(); }});
}

void TDataModuleData::rvLateFeeFormInit(TRecordViewForm& form) {
  rvIncomeFormInit(form);
}

void TDataModuleData::rvIncomeMultipleFormInit(TRecordViewForm& form) {
  StyleRecordViewForm(form);
  // The box only names the tenants; each charge takes its tenant from the caller's list.
  TRecordViewEditorState& tenants = form.Editor("luComboIncomeTenantMultiple");
  tenants.Enabled = false;
  tenants.Text = MultipleTenantText;
}

void TDataModuleData::rvIncomePaymentFormInit(TRecordViewForm& form) {
  StyleRecordViewForm(form);
  form.Buttons.push_back(
      {.Name = "CheckBoxPaymentReceipt", .Caption = "Print Receipt", .CheckBox = true, .Width = 100});
  TRecordViewEditorState& lateFees = form.Editor("comboCalculateLatefees");
  lateFees.Enabled = CalculateLateFeesEnabled;
  lateFees.Text = "Don't calculate late fees";
}

void TDataModuleData::rvIncomePaymentAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                                        TRecordViewControl& control) {
  rvExpenseAfterCreateControl(form, field, control);
  if (control.Editor != "comboCalculateLatefees") return;
  // Bound to no field: it only says what to do after the payment is stored.
  CalculateLateFeesItem = 0;
  control.Colour.reset();
  control.Enabled = CalculateLateFeesEnabled;
}

void TDataModuleData::rvRecurFormInit(TRecordViewForm& form) {
  StyleRecordViewForm(form);
  // The dialog names its kind ("Income Details", "Expense Details").
  if (!RecurringDialogCaption().empty()) form.Caption = RecurringDialogCaption();
}

void TDataModuleData::CheckBoxBankItem_SavePayeeClick(bool checked) {
  FBankItem->SavePayeeClicked(checked);
}

void TDataModuleData::CheckBoxPaymentReceiptClick(bool checked) {
  PrintReceiptAfterPayment = checked;
}

// ---- notes

bool TDataModuleData::EditNotes(const std::string& caption, const std::string& field,
                                const std::string& dataSource) {
  tvds::TDataSource* source = DataSource(dataSource);
  if (!source) throw std::invalid_argument("No data source " + dataSource);
  tvds::TDataSet* dataSet = source->DataSet();
  if (!dataSet || !HasRecords(*dataSet)) return false;
  dataSet->Edit();
  tvds::TField& notes = dataSet->FieldByName(field);
  std::string text = notes.AsString();
  const bool ok = FServices.Shell.EditMemo(caption, text);
  if (ok) notes.SetAsString(text);
  return ok;
}

// The notes actions store what was typed at once, and leave no row in edit after Cancel.
bool TDataModuleData::EditNotesAndPost(const std::string& caption, const std::string& dataSource) {
  tvds::TDataSet& dataSet = *DataSource(dataSource)->DataSet();
  bool ok = false;
  CancelOnFailure(dataSet, [&] {
    ok = EditNotes(caption, "Notes", dataSource);
    if (!Editing(dataSet)) return;
    if (ok)
      dataSet.Post();
    else
      dataSet.Cancel();
  });
  return ok;
}

void TDataModuleData::ActionPropertyNotesExecute() {
  dezivadb::TDEZIVAQuery& property = Catalogue().sqlProperty_();
  OpenWithParam(property, tvds::TVariant(CurrentPropertyId), true);
  if (HasRecords(property)) EditNotesAndPost("Property Notes", "DataSourceProperty");
}

void TDataModuleData::ActionTenantNotesExecute() {
  OpenTempQueryFmt(true, "select * from Tenant where TenantId = %d", CurrentTenantId);
  ThenFinish([&] { return EditNotesAndPost("Tenant Notes", "DataSourceTemp"); }, [&] { sqlTemp().Close(); });
}

}  // namespace tvdata
