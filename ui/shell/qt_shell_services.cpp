/*
 * Carries the data layer's requests to the kernel's message and file dialogs, to the registered
 * main window, or to a std::function slot for each dialog. The constructor fills the slots with
 * lambdas that open the real dialogs, except BankAccountsPeriod and AlertWindow, which stay empty
 * until set through Slots(). Most dialog methods below fetch their slot through Filled, which
 * turns an empty one into an exception that names the dialog. Results come back as the slot's
 * return value or through the reference arguments.
 */
#include "ui/shell/qt_shell_services.h"

#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/editors/memo_dialog.h"
#include "platform/widgets/planner/recurrence_editor.h"
#include "platform/widgets/text_bridge.h"
#include "ui/dialogs/filter_dialog.h"
#include "ui/dialogs/inspection_edit_dialog.h"
#include "ui/dialogs/new_database_dialog.h"
#include "ui/dialogs/owners_dialog.h"
#include "ui/dialogs/password_dialogs.h"
#include "ui/dialogs/photo_edit_dialog.h"
#include "ui/dialogs/pro_rata_dialogs.h"
#include "ui/dialogs/property_items_dialog.h"
#include "ui/dialogs/recurring_dialog.h"
#include "ui/dialogs/rent_rates_dialog.h"
#include "ui/dialogs/report_prompt_dialogs.h"
#include "ui/dialogs/report_selection_screen.h"
#include "ui/dialogs/select_amount_due.h"
#include "ui/dialogs/tenant_edit_dialog.h"
#include "ui/dialogs/units_dialog.h"
#include "ui/options/options_dialog.h"
#include "ui/record_view_dialog.h"
#include "ui/shell/tips_dialog.h"

namespace tvui {

using tvwidgets::QStringToText;
using tvwidgets::TextToQString;

namespace {

// The slot, or EDialogNotAvailable naming its dialog.
template <typename TSlot>
TSlot& Filled(TSlot& slot, const std::string& dialog) {
  // Calling an empty std::function would throw std::bad_function_call, which says nothing about
  // the dialog, so emptiness is tested first.
  if (!slot) throw EDialogNotAvailable(dialog);
  return slot;
}

// Information leaves the switch by break and shares the final return, so a kind without a case of
// its own also gets the Information icon. Used for message boxes and task dialogs alike.
tvwidgets::TMessageIcon IconOf(tvdata::TMessageKind kind) {
  switch (kind) {
    case tvdata::TMessageKind::Warning:
      return tvwidgets::TMessageIcon::Warning;
    case tvdata::TMessageKind::Error:
      return tvwidgets::TMessageIcon::Error;
    case tvdata::TMessageKind::Confirmation:
      return tvwidgets::TMessageIcon::Question;
    case tvdata::TMessageKind::Information:
      break;
  }
  return tvwidgets::TMessageIcon::Information;
}

// InitialDir is passed on unconverted because it is a path; the other three are texts and go
// through TextToQString.
tvwidgets::TFileDialogSpec FileSpec(const tvdata::TFileDialogParams& params) {
  return {.Title = TextToQString(params.Title),
          .Filter = TextToQString(params.Filter),
          .DefaultExt = TextToQString(params.DefaultExt),
          .InitialDir = params.InitialDir};
}

}  // namespace

// The lambdas capture nothing, so none of them depends on this object. Those that need the
// program's data module call tvdata::DataModuleData() when the dialog is opened, not here, so
// constructing the services does not touch the module. Assigning a slot again through Slots()
// replaces the default set here.
TQtShellServices::TQtShellServices() {
  FSlots.RecordView = [](const std::string& name, tvds::TDataSource& source) {
    // The module comes from the source itself, not from DataModuleData(), so the dialog is built
    // over the host that belongs to the source passed in.
    tvdata::TDataModuleData* module = tvdata::TDataModuleData::RecordViewHost(source);
    const tvdata::TRecordViewSpec* spec = tvdata::FindRecordView(name);
    // Only the module's own dialogs, over a source with a dataset, can be built.
    if (!module || !spec || !source.DataSet()) throw EDialogNotAvailable(name);
    return ShowRecordViewDialog(*module, *spec, source);
  };
  FSlots.EditMemo = [](const std::string& caption, std::string& text) {
    return tvwidgets::EditMemoText(caption, text);
  };
  // The tvui:: prefix is needed: inside this constructor a plain ShowTip would find the member
  // function, not the free function that opens the dialog. The flag becomes a mode, TipEditMode
  // when forced and 0 otherwise.
  FSlots.ShowTip = [](int tip, bool forced) { tvui::ShowTip(tip, forced ? TipEditMode : 0); };
  FSlots.GetDatabasePassword = [](std::string& password) {
    return TdlgGetPassword::GetDatabasePassword(password);
  };
  FSlots.AskNewDatabasePassword = [](std::string& password) {
    return TdlgSetPassword::AskNewDatabasePassword(password);
  };
  FSlots.NewDatabase = [](tvdata::TNewDatabaseDialog& rules) { return TdlgNewDatabase::Execute(rules); };
  FSlots.SelectDates = [](tvdata::TSelectYearDialog& rules) { return TdlgSelectYear::Execute(rules); };
  FSlots.SelectRows = [](tvdata::TSelectRowsDialog& rules) { return TdlgSelectRows::Execute(rules); };
  FSlots.ReportSelection = [](tvdata::TReportSelection& screen) { TFormReportSelection::Execute(screen); };
  FSlots.QueryFilterDialog = [](tvds::TDataSet& query, tvdata::TFilterDialogParams& params) {
    return ExecuteFilterDialog(query, params);
  };
  // The slot returns nothing, so amountDue, passed by reference, is the only argument through
  // which the dialog can hand back a result; currentAmount is passed by value.
  FSlots.SelectAmountPaid = [](int32_t tenantId, int32_t paymentId, tvdata::TAmountDue& amountDue,
                               int64_t currentAmount) {
    TdlgSelectAmountDue::SelectAmountPaid(tvdata::DataModuleData(), tenantId, paymentId, amountDue,
                                          currentAmount);
  };
  FSlots.ShowRecurringItems = [](int type) {
    TdlgRecurring::ShowRecurringItems(tvdata::DataModuleData(), type);
  };
  // The editor works on its own copy of the rule. The caller's string is written only after
  // Execute returns true, so a cancelled edit leaves it unchanged.
  FSlots.EditRecurrence = [](std::string& rule) {
    tvwidgets::TRecurrenceEditor editor;
    // The editor, a platform widget, gets its wording of a rule from the data layer through this
    // function. RecurrenceText is called on the class, so no data module instance is needed.
    editor.SetRuleWords(
        [](const std::string& text) { return tvdata::TDataModuleData::RecurrenceText(text); });
    editor.SetRecurrency(rule);
    if (!editor.Execute(tvwidgets::TApplication::Instance().DialogRunner(), tvwidgets::DialogParent()))
      return false;
    rule = editor.Recurrency();
    return true;
  };
  FSlots.ShowOwners = [] { TdlgOwners::ShowOwners(tvdata::DataModuleData()); };
  FSlots.EditUnits = [] { TfrmUnits::EditUnits(tvdata::DataModuleData()); };
  FSlots.EditProRataExpenses = [] { return TFormProRataExpense::EditProRataExpenses(tvdata::DataModuleData()); };
  FSlots.EditRentRates = [](int32_t tenantId) {
    return TFormRentRates::EditRentRates(tvdata::DataModuleData(), tenantId);
  };
  FSlots.ExecuteOptions = [](const std::string& pageName) {
    return TdlgOptions::Show(tvdata::DataModuleData(), pageName);
  };
  // tenantId is a reference all the way from the data layer to the dialog, so a tenant id set
  // there reaches the caller; propertyId is input only.
  FSlots.EditTenant = [](int32_t propertyId, int32_t& tenantId) {
    return TdlgEditTenant::EditTenant(tvdata::DataModuleData(), propertyId, tenantId);
  };
  // Works directly on the caller's dataset and, unlike the tenant and inspection dialogs, is given
  // no data module.
  FSlots.EditPhotos = [](tvds::TDataSet& photos, bool openFileFirst) {
    return TdlgEditPhotos::EditPhotos(photos, openFileFirst);
  };
  FSlots.EditInspection = [](int32_t inspectionId, int32_t propertyId, int32_t tenantId) {
    return TdlgEditInspection::EditInspection(tvdata::DataModuleData(), inspectionId, propertyId, tenantId);
  };
  // Assets and dimensions share TBasePiDlg::EditPropertyItems; the template argument alone picks
  // the dialog class.
  FSlots.EditAssets = [](int32_t propertyId) {
    return TBasePiDlg::EditPropertyItems<TdlgEditAssetList>(tvdata::DataModuleData(), propertyId);
  };
  FSlots.EditDimensions = [](int32_t propertyId) {
    return TBasePiDlg::EditPropertyItems<TdlgEditDimensions>(tvdata::DataModuleData(), propertyId);
  };
}

// FMainWindow is a plain pointer tested only for null, so the window must be unregistered with
// SetMainWindow(nullptr) before it is destroyed. The same holds for the cursor and the current
// screen.
void TQtShellServices::ShowProgress(const std::string& text, double fraction) {
  if (FMainWindow) FMainWindow->SetProgress(text, fraction);
}

// The sense is inverted on the way: normal = true becomes SetBusyCursor(false). Calls are not
// counted here, so two busy calls followed by one normal call send busy, busy, not busy.
void TQtShellServices::SetNormalCursor(bool normal) {
  if (FMainWindow) FMainWindow->SetBusyCursor(!normal);
}

std::optional<tvdata::TScreenInfo> TQtShellServices::CurrentScreen() {
  if (!FMainWindow) return std::nullopt;
  return FMainWindow->CurrentScreen();
}

// An empty slot is an ordinary state here, not an error: it means that there is no chosen period,
// so Filled is not used. A filled slot may return no period as well, and callers must handle both
// alike.
std::optional<tvdata::TDatePeriod> TQtShellServices::BankAccountsPeriod() {
  if (!FSlots.BankAccountsPeriod) return std::nullopt;
  return FSlots.BankAccountsPeriod();
}

void TQtShellServices::ShowMessage(tvdata::TMessageKind kind, const std::string& text) {
  tvwidgets::ShowMessageBox(IconOf(kind), TextToQString(text));
}

bool TQtShellServices::Confirm(const std::string& text) {
  return tvwidgets::Confirm(TextToQString(text));
}

// Name becomes the Qt object name and is decoded as UTF-8 by fromStdString, while the visible
// texts go through TextToQString. The int returned is the kernel's result, passed on unchanged.
int TQtShellServices::TaskDialog(const tvdata::TTaskDialogParams& params) {
  tvwidgets::TTaskDialogSpec spec{.ObjectName = QString::fromStdString(params.Name),
                                  .Title = TextToQString(params.Title),
                                  .Instruction = TextToQString(params.Instruction),
                                  .Content = TextToQString(params.Content),
                                  .Icon = IconOf(params.Icon)};
  // Links are appended in the order of params.CommandLinks, so their positions in the spec match
  // those in the caller's list.
  for (const std::string& link : params.CommandLinks) spec.CommandLinks << TextToQString(link);
  return tvwidgets::TaskDialog(spec);
}

bool TQtShellServices::OpenFileDialog(const tvdata::TFileDialogParams& params, std::string& fileName) {
  return tvwidgets::OpenFileDialog(FileSpec(params), fileName);
}

bool TQtShellServices::SaveFileDialog(const tvdata::TFileDialogParams& params, std::string& fileName) {
  return tvwidgets::SaveFileDialog(FileSpec(params), fileName);
}

bool TQtShellServices::SelectFolder(const std::string& title, std::string& folder) {
  return tvwidgets::SelectFolder(TextToQString(title), folder);
}

bool TQtShellServices::InputBox(const std::string& caption, const std::string& prompt, std::string& value) {
  // The box edits this copy, so a cancel returns false with value as it was.
  QString text = TextToQString(value);
  if (!tvwidgets::InputBox(TextToQString(caption), TextToQString(prompt), text)) return false;
  // A character without a 1252 form raises here, before the value is changed.
  value = QStringToText(text);
  return true;
}

// The name is used twice: for the exception if the slot is empty, and as the argument by which the
// slot finds the view. The default slot raises the same exception for a name it cannot find, so
// callers see one kind of failure.
bool TQtShellServices::ShowRecordView(const std::string& name, tvds::TDataSource& source) {
  return Filled(FSlots.RecordView, name)(name, source);
}

bool TQtShellServices::EditMemo(const std::string& caption, std::string& text) {
  return Filled(FSlots.EditMemo, "MemoDialog")(caption, text);
}

// TQtScheduler's timer callbacks are held while the pending messages run and are replayed
// afterwards, so a caller in the middle of an operation is not entered again by a timer.
void TQtShellServices::ProcessMessages() {
  tvwidgets::TApplication::Instance().ProcessPendingMessages();
}

void TQtShellServices::Terminate() {
  tvwidgets::TApplication::Instance().RequestTerminate();
}

bool TQtShellServices::EditTenant(int32_t propertyId, int32_t& tenantId) {
  return Filled(FSlots.EditTenant, "TdlgEditTenant")(propertyId, tenantId);
}

bool TQtShellServices::EditInspection(int32_t inspectionId, int32_t propertyId, int32_t tenantId) {
  return Filled(FSlots.EditInspection, "TdlgEditInspection")(inspectionId, propertyId, tenantId);
}

bool TQtShellServices::EditPhotos(tvds::TDataSet& photos, bool openFileFirst) {
  return Filled(FSlots.EditPhotos, "TdlgEditPhotos")(photos, openFileFirst);
}

// Every value other than Assets opens the dimensions dialog, so a new TPropertyItems value needs
// its own branch here.
bool TQtShellServices::EditPropertyItems(tvdata::TPropertyItems items, int32_t propertyId) {
  if (items == tvdata::TPropertyItems::Assets)
    return Filled(FSlots.EditAssets, "TdlgEditAssetList")(propertyId);
  return Filled(FSlots.EditDimensions, "TdlgEditDimensions")(propertyId);
}

void TQtShellServices::EditUnits() {
  Filled(FSlots.EditUnits, "TfrmUnits")();
}

void TQtShellServices::ShowOwners() {
  Filled(FSlots.ShowOwners, "TdlgOwners")();
}

bool TQtShellServices::ExecuteOptions(const std::string& pageName) {
  return Filled(FSlots.ExecuteOptions, "TdlgOptions")(pageName);
}

void TQtShellServices::ShowTip(int tip, bool forced) {
  Filled(FSlots.ShowTip, "TdlgTips")(tip, forced);
}

bool TQtShellServices::EditRentRates(int32_t tenantId) {
  return Filled(FSlots.EditRentRates, "TFormRentRates")(tenantId);
}

bool TQtShellServices::EditProRataExpenses() {
  return Filled(FSlots.EditProRataExpenses, "TFormProRataExpense")();
}

void TQtShellServices::SelectAmountPaid(int32_t tenantId, int32_t paymentId, tvdata::TAmountDue& amountDue,
                                        int64_t currentAmount) {
  Filled(FSlots.SelectAmountPaid, "TdlgSelectAmountDue")(tenantId, paymentId, amountDue, currentAmount);
}

void TQtShellServices::ShowRecurringItems(int type) {
  Filled(FSlots.ShowRecurringItems, "TdlgRecurring")(type);
}

// The name given to Filled is only the text reported for an empty slot; it plays no part in
// choosing the editor.
bool TQtShellServices::EditRecurrence(std::string& rule) {
  return Filled(FSlots.EditRecurrence, "PlannerRecurrencyEditor1")(rule);
}

// The constructor leaves this slot empty, so the call raises until AlertWindow has been set
// through Slots().
tvdata::TAlertWindow* TQtShellServices::AlertWindow() {
  return Filled(FSlots.AlertWindow, "AdvAlertWindow2")();
}

bool TQtShellServices::SelectDates(tvdata::TSelectYearDialog& dialog) {
  return Filled(FSlots.SelectDates, "TdlgSelectYear")(dialog);
}

// One slot serves every row selection, so an empty one is reported as TdlgSelectCategory whichever
// selection was asked for.
bool TQtShellServices::SelectRows(tvdata::TSelectRowsDialog& dialog) {
  return Filled(FSlots.SelectRows, "TdlgSelectCategory")(dialog);
}

bool TQtShellServices::ShowQueryFilterDialog(tvds::TDataSet& query, tvdata::TFilterDialogParams& params) {
  return Filled(FSlots.QueryFilterDialog, "wwFilterDialog1")(query, params);
}

void TQtShellServices::ShowReportSelection(tvdata::TReportSelection& screen) {
  Filled(FSlots.ReportSelection, "TFormReportSelection")(screen);
}

// The bool is the dialog's answer and the text comes back through password, so callers should test
// the result before using the string. The same pattern holds for a new password below.
bool TQtShellServices::GetDatabasePassword(std::string& password) {
  return Filled(FSlots.GetDatabasePassword, "TdlgGetPassword")(password);
}

bool TQtShellServices::AskNewDatabasePassword(std::string& password) {
  return Filled(FSlots.AskNewDatabasePassword, "TdlgSetPassword")(password);
}

bool TQtShellServices::ShowNewDatabaseDialog(tvdata::TNewDatabaseDialog& dialog) {
  return Filled(FSlots.NewDatabase, "TdlgNewDatabase")(dialog);
}

}  // namespace tvui
