#pragma once
// TScriptedShell: the shell services of the data layer's tests.
//
// Every call is recorded with its arguments as texts. A call the user would answer (messages,
// questions, dialogs) takes the next answer of the script, which must name that call; a call with
// no such answer fails the test naming the call and its arguments, and answers "cancelled".
// Answers left over when the stub goes fail the test too. Status calls (progress, cursor, pending
// messages, current screen) need no answer.
//
// A new-database answer sets the dialog's entries from its fields ("Name", "Location",
// "SampleData", "PasswordProtect" as "true"/"false") and, for OK, clicks OK as the user would: an
// error the click raises is recorded as a call "NewDatabaseError" with its message and answers
// Cancel, as does a click that stays in the dialog.
//
// A record-view answer sets its field values on the data source's dataset (put into edit mode
// when it browses) and runs its During action before it answers OK or Cancel. On a record-view
// dialog of a data module (data/record_views.h) the stub builds the form as a dialog builder does: it makes
// only the fields the module accepts, with the labels and styles the module gives, runs the init handler,
// sets the scripted fields (only made, enabled ones) and the scripted states of the form's own
// editors (only enabled ones; a click each), and asks the module whether the form may close.
// A refused OK keeps the dialog open: the next scripted record-view answer goes on with it. Each
// such dialog is kept in RecordViews as it was when it closed.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/record_views.h"
#include "data/report_prompts.h"
#include "data/shell_services.h"

namespace tvdata {
class TDataModuleData;
}  // namespace tvdata

namespace tvtest {

struct TShellAnswer {
  std::string Call;  // the service answered, e.g. "Confirm", "TaskDialog", "ShowRecordView"
  bool Ok = true;    // OK / Yes, or Cancel / No
  int Result = 0;    // TaskDialog's number
  std::string Text;  // file, folder, input, memo or password text
  int32_t Id = 0;    // EditTenant's posted id
  std::vector<std::pair<std::string, std::string>> Fields;  // record-view field values
  tvdata::TAmountDue AmountDue;
  // Runs while a record view (or the units dialog) is up, after its field values are set: what
  // the user does in the dialog beyond typing (buttons, check boxes, combos, rows entered). Also
  // what the inspection and photo dialogs do before they answer.
  std::function<void()> During;
  // Record-view editors that keep their own state: "True"/"False" for boxes, else the text.
  std::vector<std::pair<std::string, std::string>> Editors;
  // Record views: the buttons of the form's own (TRecordViewForm::Buttons) clicked, by name,
  // after the fields and editors.
  std::vector<std::string> Clicks;
  // Report prompts: what the user does in the dates or rows dialog before OK or Cancel.
  std::function<void(tvdata::TSelectYearDialog&)> OnDates;
  std::function<void(tvdata::TSelectRowsDialog&)> OnRows;
  // The filter dialog: the filter the user builds.
  std::string Filter;
};

// A record-view dialog of a data module as the stub built it.
struct TRecordViewShown {
  std::string Name;
  std::string Caption;
  std::vector<tvdata::TRecordViewControl> Controls;
  std::map<std::string, tvdata::TRecordViewEditorState> Editors;
  std::string FocusedField;
  bool ButtonPanelBevel = true;
  tvdata::TDialogButtonStyle OkButton;
  tvdata::TDialogButtonStyle CancelButton;
  std::vector<std::string> Buttons;  // the names of the form's own buttons
  // The fields with controls, in order.
  std::vector<std::string> Fields() const;
  // The control of the field; ADD_FAILURE and an empty one when there is none.
  tvdata::TRecordViewControl Control(const std::string& field) const;
};

struct TShellCall {
  std::string Name;
  std::vector<std::string> Args;
};

// The alert window of the stub: its messages and visibility as plain state. The displayed
// message is the first one unless a test sets Displayed (-1 shows none). Show and Hide are also
// recorded as shell calls "AlertShow" and "AlertHide" ("fade" or "now").
class TScriptedAlertWindow : public tvdata::TAlertWindow {
 public:
  struct TMessage {
    std::string Text;
    int32_t Tag = 0;
    int ImageIndex = 0;
  };
  explicit TScriptedAlertWindow(std::vector<TShellCall>& calls) : FCalls(calls) {}

  std::vector<TMessage> Messages;
  bool Shown = false;
  std::optional<int> Displayed;

  void AddMessage(const std::string& text, int32_t tag, int imageIndex) override {
    Messages.push_back({text, tag, imageIndex});
  }
  int MessageCount() override { return static_cast<int>(Messages.size()); }
  int32_t MessageTag(int index) override { return Has(index) ? Messages[index].Tag : 0; }
  void SetMessageTag(int index, int32_t tag) override {
    if (Has(index)) Messages[index].Tag = tag;
  }
  void DeleteMessage(int index) override {
    if (Has(index)) Messages.erase(Messages.begin() + index);
  }
  void ClearMessages() override { Messages.clear(); }
  bool Visible() override { return Shown; }
  void Show() override {
    Shown = true;
    FCalls.push_back({"AlertShow", {}});
  }
  void Hide(bool fade) override {
    Shown = false;
    FCalls.push_back({"AlertHide", {fade ? "fade" : "now"}});
  }
  int DisplayedMessage() override { return Displayed.value_or(Messages.empty() ? -1 : 0); }

 private:
  bool Has(int index) const { return index >= 0 && index < static_cast<int>(Messages.size()); }
  std::vector<TShellCall>& FCalls;
};

class TScriptedShell : public tvdata::TShellServices {
 public:
  TScriptedShell() = default;
  ~TScriptedShell() override;

  TScriptedShell& Answer(TShellAnswer answer);
  // Shorthands for the usual answers.
  TScriptedShell& AnswerMessage() { return Answer({.Call = "ShowMessage"}); }
  TScriptedShell& AnswerConfirm(bool yes) { return Answer({.Call = "Confirm", .Ok = yes}); }
  TScriptedShell& AnswerTask(int result) { return Answer({.Call = "TaskDialog", .Result = result}); }
  TScriptedShell& AnswerRecordView(bool ok, std::vector<std::pair<std::string, std::string>> fields = {},
                                   std::vector<std::pair<std::string, std::string>> editors = {}) {
    return Answer(
        {.Call = "ShowRecordView", .Ok = ok, .Fields = std::move(fields), .Editors = std::move(editors)});
  }

  const std::vector<TShellCall>& Calls() const { return FCalls; }
  std::vector<TShellCall> CallsOf(const std::string& name) const;
  size_t PendingAnswers() const { return FScript.size(); }
  // What CurrentScreen answers.
  std::optional<tvdata::TScreenInfo> Screen;
  // What BankAccountsPeriod answers.
  std::optional<tvdata::TDatePeriod> BankPeriod;
  // The record-view dialogs of data modules shown, in order.
  std::vector<TRecordViewShown> RecordViews;

  void ShowProgress(const std::string& text, double fraction) override;
  void SetNormalCursor(bool normal) override;
  std::optional<tvdata::TScreenInfo> CurrentScreen() override;
  std::optional<tvdata::TDatePeriod> BankAccountsPeriod() override;
  void ShowMessage(tvdata::TMessageKind kind, const std::string& text) override;
  bool Confirm(const std::string& text) override;
  int TaskDialog(const tvdata::TTaskDialogParams& params) override;
  bool OpenFileDialog(const tvdata::TFileDialogParams& params, std::string& fileName) override;
  bool SaveFileDialog(const tvdata::TFileDialogParams& params, std::string& fileName) override;
  bool SelectFolder(const std::string& title, std::string& folder) override;
  bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) override;
  bool ShowRecordView(const std::string& name, tvds::TDataSource& source) override;
  bool EditMemo(const std::string& caption, std::string& text) override;
  void ProcessMessages() override;
  void Terminate() override;
  bool EditTenant(int32_t propertyId, int32_t& tenantId) override;
  bool EditInspection(int32_t inspectionId, int32_t propertyId, int32_t tenantId) override;
  bool EditPhotos(tvds::TDataSet& photos, bool openFileFirst) override;
  bool EditPropertyItems(tvdata::TPropertyItems items, int32_t propertyId) override;
  void EditUnits() override;
  void ShowOwners() override;
  bool ExecuteOptions(const std::string& pageName) override;
  void ShowTip(int tip, bool forced) override;
  bool EditRentRates(int32_t tenantId) override;
  bool EditProRataExpenses() override;
  void SelectAmountPaid(int32_t tenantId, int32_t paymentId, tvdata::TAmountDue& amountDue,
                        int64_t currentAmount) override;
  void ShowRecurringItems(int type) override;
  bool EditRecurrence(std::string& rule) override;
  bool GetDatabasePassword(std::string& password) override;
  bool AskNewDatabasePassword(std::string& password) override;
  bool ShowNewDatabaseDialog(tvdata::TNewDatabaseDialog& dialog) override;
  TScriptedAlertWindow* AlertWindow() override { return &Alerts; }
  // Recorded with the caption and the dates (and, for rows, the caption and the row count).
  bool SelectDates(tvdata::TSelectYearDialog& dialog) override;
  bool SelectRows(tvdata::TSelectRowsDialog& dialog) override;
  // Recorded with the filter it was given; on OK the answer's Filter is the user's.
  bool ShowQueryFilterDialog(tvds::TDataSet& query, tvdata::TFilterDialogParams& params) override;
  // Recorded with the names listed; the answer's During runs with the screen in ShownSelection.
  void ShowReportSelection(tvdata::TReportSelection& screen) override;
  tvdata::TReportSelection* ShownSelection = nullptr;

 private:
  void Record(const std::string& name, std::vector<std::string> args);
  // Records the call and takes its answer; none (and a test failure) when the script has none.
  std::optional<TShellAnswer> Take(const std::string& name, std::vector<std::string> args);
  bool TakeText(const std::string& name, std::vector<std::string> args, std::string& text);
  bool RunRecordView(tvdata::TDataModuleData& module, const tvdata::TRecordViewSpec& spec,
                     tvds::TDataSource& source, TShellAnswer answer);

  std::deque<TShellAnswer> FScript;
  std::vector<TShellCall> FCalls;

 public:
  TScriptedAlertWindow Alerts{FCalls};
};

}  // namespace tvtest
