/*
 * Plays the user for the data layer's tests: a call that needs an answer takes it from the front
 * of a script, and the shell methods log their calls with the arguments as text. Nearly every
 * method is a thin wrapper that turns its parameters into strings, hands them to Take or TakeText,
 * and maps the answer to a return value or an out parameter. Calls that need no answer go straight
 * to Record. The script is strictly ordered, so answers must be queued in the order the code under
 * test will ask for them. Record views on a data module are the exception in size: RunRecordView
 * drives the module's handlers through a whole dialog and may use up several answers.
 */
#include "tests/support/data/shell_stub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "data/data_module.h"
#include "data/exceptions.h"
#include "data/new_database.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"

namespace tvtest {

namespace {
// Builds the text of a call for failure messages: "InputBox" with the arguments A and B gives
// InputBox("A", "B"), and a call without arguments gives EditUnits(). Quotes inside an argument
// are not escaped.
std::string Describe(const std::string& name, const std::vector<std::string>& args) {
  std::string text = name + "(";
  for (size_t i = 0; i < args.size(); ++i) text += (i ? ", \"" : "\"") + args[i] + "\"";
  return text + ")";
}

std::string KindName(tvdata::TMessageKind kind) {
  switch (kind) {
    case tvdata::TMessageKind::Information:
      return "Information";
    case tvdata::TMessageKind::Warning:
      return "Warning";
    case tvdata::TMessageKind::Error:
      return "Error";
    case tvdata::TMessageKind::Confirmation:
      return "Confirmation";
  }
  // Reached only by a value outside the four named kinds; the call is then still recorded, with
  // "?" as its kind.
  return "?";
}

std::vector<std::string> ButtonNames(const tvdata::TRecordViewForm& form) {
  std::vector<std::string> names;
  for (const tvdata::TRecordViewButton& button : form.Buttons) names.push_back(button.Name);
  return names;
}

// Gives zero-padded year-month-day, such as 2024-03-05, so tests can compare recorded dates as
// plain text. That takes 10 characters and the terminator; snprintf cuts off anything beyond the
// 16 of the buffer.
std::string DateText(tvds::TDateTime date) {
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(date, year, month, day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}
}  // namespace

// ADD_FAILURE does not stop at the first one, so every leftover answer is reported by name, in
// script order.
TScriptedShell::~TScriptedShell() {
  for (const TShellAnswer& answer : FScript)
    ADD_FAILURE() << "The shell was never asked for the scripted " << answer.Call;
}

TScriptedShell& TScriptedShell::Answer(TShellAnswer answer) {
  FScript.push_back(std::move(answer));
  return *this;
}

// Returns copies, so a result a test holds stays as it is when later calls are added to FCalls.
std::vector<TShellCall> TScriptedShell::CallsOf(const std::string& name) const {
  std::vector<TShellCall> found;
  for (const TShellCall& call : FCalls) {
    if (call.Name == name) found.push_back(call);
  }
  return found;
}

void TScriptedShell::Record(const std::string& name, std::vector<std::string> args) {
  FCalls.push_back({name, std::move(args)});
}

// The call is recorded before the script is looked at, so an unexpected call shows up in Calls()
// too. The arguments are copied into the record because the failure message below may still need
// them.
std::optional<TShellAnswer> TScriptedShell::Take(const std::string& name, std::vector<std::string> args) {
  Record(name, args);
  // Only the front answer counts, and a mismatch leaves it in place. With Confirm and TaskDialog
  // scripted, an early TaskDialog call fails, but a Confirm call after it still gets its answer.
  if (FScript.empty() || FScript.front().Call != name) {
    ADD_FAILURE() << "Unexpected shell call " << Describe(name, args)
                  << (FScript.empty() ? std::string(" (no answer scripted)")
                                      : " (the script expects " + FScript.front().Call + ")");
    return std::nullopt;
  }
  TShellAnswer answer = std::move(FScript.front());
  FScript.pop_front();
  return answer;
}

// Changes the text only on OK; on Cancel or a missing answer the caller keeps its value. Callers
// often pass the same string as an argument and as the result: the arguments are copied first, so
// the record holds the text from before the answer.
bool TScriptedShell::TakeText(const std::string& name, std::vector<std::string> args, std::string& text) {
  auto answer = Take(name, std::move(args));
  if (!answer || !answer->Ok) return false;
  text = answer->Text;
  return true;
}

void TScriptedShell::ShowProgress(const std::string& text, double fraction) {
  // std::to_string writes six decimals, so a fraction of 0.5 is recorded as "0.500000".
  Record("ShowProgress", {text, std::to_string(fraction)});
}

void TScriptedShell::SetNormalCursor(bool normal) {
  Record("SetNormalCursor", {normal ? "true" : "false"});
}

std::optional<tvdata::TScreenInfo> TScriptedShell::CurrentScreen() {
  Record("CurrentScreen", {});
  return Screen;
}

std::optional<tvdata::TDatePeriod> TScriptedShell::BankAccountsPeriod() {
  Record("BankAccountsPeriod", {});
  return BankPeriod;
}

void TScriptedShell::ShowMessage(tvdata::TMessageKind kind, const std::string& text) {
  // The answer's content is ignored, but one must be scripted, or the message counts as unexpected
  // and fails the test.
  Take("ShowMessage", {KindName(kind), text});
}

bool TScriptedShell::Confirm(const std::string& text) {
  auto answer = Take("Confirm", {text});
  return answer && answer->Ok;
}

int TScriptedShell::TaskDialog(const tvdata::TTaskDialogParams& params) {
  std::vector<std::string> args{params.Title, params.Instruction, params.Content};
  // The command links follow the three fixed texts, so link number n, counted from 0, is argument
  // 3 + n of the recorded call.
  args.insert(args.end(), params.CommandLinks.begin(), params.CommandLinks.end());
  auto answer = Take("TaskDialog", std::move(args));
  // Only Result is read here: an answer with Ok set to false still returns its number.
  return answer ? answer->Result : tvdata::TaskDialogCancelled;
}

bool TScriptedShell::OpenFileDialog(const tvdata::TFileDialogParams& params, std::string& fileName) {
  return TakeText("OpenFileDialog",
                  {params.Title, params.Filter, params.DefaultExt, params.InitialDir, fileName}, fileName);
}

bool TScriptedShell::SaveFileDialog(const tvdata::TFileDialogParams& params, std::string& fileName) {
  return TakeText("SaveFileDialog",
                  {params.Title, params.Filter, params.DefaultExt, params.InitialDir, fileName}, fileName);
}

bool TScriptedShell::SelectFolder(const std::string& title, std::string& folder) {
  return TakeText("SelectFolder", {title, folder}, folder);
}

bool TScriptedShell::InputBox(const std::string& caption, const std::string& prompt, std::string& value) {
  return TakeText("InputBox", {caption, prompt, value}, value);
}

bool TScriptedShell::ShowRecordView(const std::string& name, tvds::TDataSource& source) {
  auto answer = Take("ShowRecordView", {name});
  if (!answer) return false;
  tvdata::TDataModuleData* module = tvdata::TDataModuleData::RecordViewHost(source);
  const tvdata::TRecordViewSpec* spec = tvdata::FindRecordView(name);
  // The full dialog needs a hosting module, a known view and a dataset. If one is missing, the
  // simple path below sets the fields and runs During, and the answer's Editors and Clicks are not
  // used.
  if (module && spec && source.DataSet()) return RunRecordView(*module, *spec, source, std::move(*answer));
  tvds::TDataSet* dataSet = source.DataSet();
  if (!answer->Fields.empty()) {
    if (!dataSet) {
      ADD_FAILURE() << "ShowRecordView(\"" << name << "\") has field values scripted but no dataset";
      return false;
    }
    // Only a browsing dataset is put into edit mode; one that is already inserting keeps its new
    // record, and the values go into that. Nothing here posts the record.
    if (dataSet->State() == tvds::TDataSetState::dsBrowse) dataSet->Edit();
    for (const auto& [field, value] : answer->Fields) dataSet->FieldByName(field).SetAsString(value);
  }
  if (answer->During) answer->During();
  return answer->Ok;
}

bool TScriptedShell::EditRecurrence(std::string& rule) {
  return TakeText("EditRecurrence", {rule}, rule);
}

std::vector<std::string> TRecordViewShown::Fields() const {
  std::vector<std::string> fields;
  for (const tvdata::TRecordViewControl& control : Controls) fields.push_back(control.Field);
  return fields;
}

// Returns a copy, and an empty control after a failure, so the test can go on to its other checks.
tvdata::TRecordViewControl TRecordViewShown::Control(const std::string& field) const {
  for (const tvdata::TRecordViewControl& control : Controls)
    if (control.Field == field) return control;
  ADD_FAILURE() << Name << " has no control for " << field;
  return {};
}

// Plays one dialog from building the form to closing it. The dataset is dereferenced unchecked, so
// the caller must have made sure there is one, as ShowRecordView does.
bool TScriptedShell::RunRecordView(tvdata::TDataModuleData& module, const tvdata::TRecordViewSpec& spec,
                                   tvds::TDataSource& source, TShellAnswer answer) {
  tvds::TDataSet& dataSet = *source.DataSet();
  tvdata::TRecordViewForm form(spec, source);
  std::vector<tvds::TField*> fields;
  // A view that lists no fields gets all visible ones in dataset order. Otherwise the list sets
  // the order, a listed name the dataset lacks is skipped without a failure, and Visible is not
  // consulted.
  if (spec.Fields.empty()) {
    for (tvds::TField* field : dataSet.Fields().List())
      if (field->Visible()) fields.push_back(field);
  } else {
    for (const tvdata::TRecordViewField& listed : spec.Fields)
      if (tvds::TField* field = dataSet.FindField(listed.Field)) fields.push_back(field);
  }
  for (tvds::TField* field : fields) {
    if (!module.RecordViewBeforeCreateControl(form, *field)) continue;
    tvdata::TRecordViewControl control = tvdata::TDataModuleData::MakeRecordViewControl(form, *field);
    // push_back stores a copy, so this handler has to run first for its changes to the control to
    // reach the form.
    module.RecordViewAfterCreateControl(form, *field, control);
    form.Controls.push_back(control);
  }
  // Tells the module that the dialog has closed on every way out, also when the init handler or a
  // scripted action throws. It is declared after the form and so destroyed before it, which means
  // the module still gets a live form.
  struct TClosed {
    tvdata::TDataModuleData& Module;
    tvdata::TRecordViewForm& Form;
    ~TClosed() { Module.RecordViewClosed(Form); }
  } closed{module, form};
  module.RecordViewInit(form);
  // Copies the form's state for the test, since the form goes when this method returns. Both exits
  // call it before returning, so the copy shows the form before RecordViewClosed runs.
  const auto keep = [&] {
    RecordViews.push_back({.Name = spec.Name,
                           .Caption = form.Caption,
                           .Controls = form.Controls,
                           .Editors = form.Editors,
                           .FocusedField = form.FocusedField,
                           .ButtonPanelBevel = form.ButtonPanelBevel,
                           .OkButton = form.OkButton,
                           .CancelButton = form.CancelButton,
                           .Buttons = ButtonNames(form)});
  };
  // Each round plays one answer: fields, editors, clicks, During, then the attempt to close.
  // Values set in an earlier round stay on the form and the dataset.
  for (;;) {
    for (const auto& [name, value] : answer.Fields) {
      const tvdata::TRecordViewControl* control = form.Control(name);
      if (!control || !control->Enabled) {
        ADD_FAILURE() << spec.Name << " has no " << (control ? "enabled " : "") << "control for " << name;
        continue;
      }
      if (dataSet.State() == tvds::TDataSetState::dsBrowse) dataSet.Edit();
      // A lookup box stores the key it shows the name of.
      tvds::TField& field = dataSet.FieldByName(name);
      // The scripted value for a lookup field is therefore the key and not the name shown: with
      // TenantId as key field, "5" is written to TenantId. When no field is found under the
      // KeyFields text, the value goes to the field itself.
      tvds::TField* key = field.IsLookup() ? dataSet.FindField(field.KeyFields()) : nullptr;
      (key ? *key : field).SetAsString(value);
    }
    for (const auto& [name, value] : answer.Editors) {
      tvdata::TRecordViewEditorState& editor = form.Editor(name);
      if (!editor.Enabled) {
        ADD_FAILURE() << spec.Name << ": the editor " << name << " is disabled";
        continue;
      }
      // Both parts of the state are set before the click, so that the module's handler sees the
      // new value. Only the exact text "True" checks a box; "true" leaves it unchecked.
      editor.Checked = value == "True";
      editor.Text = value;
      module.RecordViewEditorClick(form, name);
    }
    for (const std::string& click : answer.Clicks) {
      // Looked up anew for each click, so a button that an earlier click's handler added to the
      // form can be found.
      const auto button = std::find_if(form.Buttons.begin(), form.Buttons.end(),
                                       [&](const tvdata::TRecordViewButton& b) { return b.Name == click; });
      if (button == form.Buttons.end()) {
        ADD_FAILURE() << spec.Name << " has no button " << click;
        continue;
      }
      // Recorded before the handler runs, so shell calls the handler makes come after the click in
      // Calls(). A button without a handler is recorded as well.
      Record("ClickButton", {spec.Name, click});
      if (button->OnClick) button->OnClick();
    }
    if (answer.During) answer.During();
    // The module is asked on Cancel too, and may refuse either way.
    if (module.RecordViewClose(form, answer.Ok)) {
      keep();
      return answer.Ok;
    }
    // Taking the next answer records another ShowRecordView call, so a dialog refused once appears
    // twice in CallsOf but once in RecordViews. Without a next answer the test fails and the
    // dialog ends as cancelled, which keeps the loop from running forever.
    auto next = Take("ShowRecordView", {spec.Name});
    if (!next) {
      keep();
      return false;
    }
    answer = std::move(*next);
  }
}

bool TScriptedShell::EditMemo(const std::string& caption, std::string& text) {
  return TakeText("EditMemo", {caption, text}, text);
}

void TScriptedShell::ProcessMessages() {
  Record("ProcessMessages", {});
}

void TScriptedShell::Terminate() {
  Record("Terminate", {});
}

bool TScriptedShell::EditTenant(int32_t propertyId, int32_t& tenantId) {
  auto answer = Take("EditTenant", {std::to_string(propertyId), std::to_string(tenantId)});
  if (!answer || !answer->Ok) return false;
  // Written only on OK; after Cancel the caller keeps the id it passed in.
  tenantId = answer->Id;
  return true;
}

bool TScriptedShell::EditInspection(int32_t inspectionId, int32_t propertyId, int32_t tenantId) {
  auto answer = Take("EditInspection",
                     {std::to_string(inspectionId), std::to_string(propertyId), std::to_string(tenantId)});
  // Runs whether the answer is OK or Cancel, so a test can script changes made before the user
  // cancels.
  if (answer && answer->During) answer->During();
  return answer && answer->Ok;
}

bool TScriptedShell::EditPhotos(tvds::TDataSet& photos, bool openFileFirst) {
  auto answer = Take("EditPhotos", {photos.Name(), openFileFirst ? "true" : "false"});
  if (answer && answer->During) answer->During();
  return answer && answer->Ok;
}

bool TScriptedShell::EditPropertyItems(tvdata::TPropertyItems items, int32_t propertyId) {
  auto answer = Take("EditPropertyItems", {items == tvdata::TPropertyItems::Assets ? "Assets" : "Dimensions",
                                           std::to_string(propertyId)});
  return answer && answer->Ok;
}

void TScriptedShell::EditUnits() {
  auto answer = Take("EditUnits", {});
  if (answer && answer->During) answer->During();
}

void TScriptedShell::ShowOwners() {
  Take("ShowOwners", {});
}

bool TScriptedShell::ExecuteOptions(const std::string& pageName) {
  auto answer = Take("ExecuteOptions", {pageName});
  return answer && answer->Ok;
}

void TScriptedShell::ShowTip(int tip, bool forced) {
  Take("ShowTip", {std::to_string(tip), forced ? "true" : "false"});
}

bool TScriptedShell::EditRentRates(int32_t tenantId) {
  auto answer = Take("EditRentRates", {std::to_string(tenantId)});
  return answer && answer->Ok;
}

bool TScriptedShell::EditProRataExpenses() {
  auto answer = Take("EditProRataExpenses", {});
  return answer && answer->Ok;
}

void TScriptedShell::SelectAmountPaid(int32_t tenantId, int32_t paymentId, tvdata::TAmountDue& amountDue,
                                      int64_t currentAmount) {
  auto answer = Take("SelectAmountPaid",
                     {std::to_string(tenantId), std::to_string(paymentId), std::to_string(currentAmount)});
  // Overwritten in every case, with an empty amount when no answer is scripted. Ok is not read, so
  // a test scripts a cancelled choice through AmountDue itself.
  amountDue = answer ? answer->AmountDue : tvdata::TAmountDue{};
}

void TScriptedShell::ShowRecurringItems(int type) {
  Take("ShowRecurringItems", {std::to_string(type)});
}

bool TScriptedShell::GetDatabasePassword(std::string& password) {
  // The password itself is no argument worth recording.
  return TakeText("GetDatabasePassword", {}, password);
}

bool TScriptedShell::AskNewDatabasePassword(std::string& password) {
  return TakeText("AskNewDatabasePassword", {}, password);
}

// The recorded texts are the dialog's entries before the script changes them.
bool TScriptedShell::ShowNewDatabaseDialog(tvdata::TNewDatabaseDialog& dialog) {
  auto answer =
      Take("ShowNewDatabaseDialog", {dialog.Caption(), dialog.DatabaseName(), dialog.DatabaseLocation()});
  if (!answer) return false;
  // The entries are set in the order scripted, and also when the answer is Cancel. The two
  // switches take only lower-case "true" as on, unlike the record-view editors with their "True".
  for (const auto& [field, value] : answer->Fields) {
    if (field == "Name")
      dialog.SetDatabaseName(value);
    else if (field == "Location")
      dialog.SetDatabaseLocation(value);
    else if (field == "SampleData")
      dialog.SetSampleData(value == "true");
    else if (field == "PasswordProtect")
      dialog.SetPasswordProtect(value == "true");
    else
      ADD_FAILURE() << "ShowNewDatabaseDialog has no entry " << field;
  }
  if (!answer->Ok) return false;
  try {
    // The result is the dialog's own, so a scripted OK can still return false.
    return dialog.btnOkClick();
  } catch (const tvdata::ENonLoggedException& error) {
    Record("NewDatabaseError", {error.what()});
    return false;
  }
}

bool TScriptedShell::SelectDates(tvdata::TSelectYearDialog& dialog) {
  auto answer = Take("SelectDates", {dialog.Caption, DateText(dialog.Start), DateText(dialog.End),
                                     dialog.EndEnabled ? "end enabled" : "end disabled"});
  if (!answer) return false;
  // The action gets the live dialog and runs for Cancel too; the dates recorded above are those
  // from before it.
  if (answer->OnDates) answer->OnDates(dialog);
  return answer->Ok;
}

bool TScriptedShell::SelectRows(tvdata::TSelectRowsDialog& dialog) {
  // The row count is taken before OnRows can change the rows.
  auto answer = Take("SelectRows", {dialog.Caption(), std::to_string(dialog.Rows().RecordCount())});
  if (!answer) return false;
  if (answer->OnRows) answer->OnRows(dialog);
  return answer->Ok;
}

bool TScriptedShell::ShowQueryFilterDialog(tvds::TDataSet&, tvdata::TFilterDialogParams& params) {
  auto answer =
      Take("ShowQueryFilterDialog", {params.Filter, params.FieldsChanged ? "new fields" : "same fields"});
  if (!answer || !answer->Ok) return false;
  // The scripted filter replaces the old one whole, so an answer that leaves Filter empty clears
  // it.
  params.Filter = answer->Filter;
  return true;
}

void TScriptedShell::ShowReportSelection(tvdata::TReportSelection& screen) {
  std::string names;
  for (const std::string& name : screen.Items()) names += (names.empty() ? "" : ",") + name;
  auto answer = Take("ShowReportSelection", {names});
  if (!answer) return;
  // Points at the caller's screen only while During runs, which is how that action reaches it. It
  // is reset afterwards because the stub does not own the screen and may outlive it.
  ShownSelection = &screen;
  if (answer->During) answer->During();
  ShownSelection = nullptr;
}

}  // namespace tvtest
