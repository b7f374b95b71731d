#pragma once
// TShellServices: what the data layer asks of the shell and user interface. The user interface
// implements it with its windows and dialogs; data-layer tests run on a scripted stub. The data
// layer reaches no window in any other way.
//
// The message helpers below (ShowInfo, ShowWarning, Confirm and their Fmt forms) go through the
// installed services. SetShellServices installs them (the services must outlive their use);
// ShellServices raises std::logic_error when none are installed.
//
// GUI thread only. No lock of the data layer is held while a service runs: a dialog may call back
// into the data layer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dataset/dates.h"

namespace tvds {
class TDataSet;
class TDataSource;
}  // namespace tvds

namespace tvdata {

class TNewDatabaseDialog;
class TSelectYearDialog;
class TSelectRowsDialog;
class TReportSelection;

enum class TMessageKind { Information, Warning, Error, Confirmation };

// A task dialog: its command links answer 100, 101, ... in order; closing it answers
// TaskDialogCancelled.
inline constexpr int TaskDialogFirstLink = 100;
inline constexpr int TaskDialogCancelled = 2;
struct TTaskDialogParams {
  std::string Title;
  std::string Instruction;
  std::string Content;
  std::vector<std::string> CommandLinks;
  TMessageKind Icon = TMessageKind::Information;
  std::string Name;  // the dialog's object name, for the screens' tests ("TaskDOpenOrCreate")
};

// Open and save file dialogs. Filter: "Text files (*.txt)|*.txt|All files (*)|*" pairs.
struct TFileDialogParams {
  std::string Title;
  std::string Filter;
  std::string DefaultExt;
  std::string InitialDir;
};

// The list screen shown now, as far as the data layer reads it.
struct TScreenInfo {
  std::string Name;
  std::string SelectionFilter;  // filter text of the selected records, empty by default
};

// What SelectAmountPaid hands back: whether the user chose, the total, the period, and the
// allocations (charge IncomeId, amount) in the order listed. Amounts in ten-thousandths.
struct TAmountAllocation {
  int32_t IncomeId = 0;
  int64_t Amount = 0;
};
struct TAmountDue {
  bool Chosen = false;
  int64_t Total = 0;
  tvds::TDateTime Period = 0;
  std::vector<TAmountAllocation> Allocations;
};

// A period of dates: from Start until before End.
struct TDatePeriod {
  tvds::TDateTime Start = 0;
  tvds::TDateTime End = 0;
};

// The filter dialog over a report's first query: `Filter` holds the query's filter and receives
// the one the user built; dates are written with EncodeDateTime. FieldsChanged: the query is
// another than last time, so the dialog's field list starts afresh.
struct TFilterDialogParams {
  std::string Filter;
  bool FieldsChanged = false;
  std::string (*EncodeDateTime)(tvds::TDateTime date) = nullptr;
};

// The property dialogs of EditPropertyItems.
enum class TPropertyItems { Assets, Dimensions };

// The alert window of alarms: a window that stays open beside the program and lists messages,
// each a rich text (<B>, <BR>) with a tag (the data layer's key of the message) and an image
// index, and shows one of them at a time. Indexes run from 0 to MessageCount() - 1; an index
// outside them is ignored (MessageTag answers 0). What the data layer calls here raises none of
// the window's own events: the window reports the user's closing to
// TDataModuleData::AdvAlertWindow2Close and the user's deletion of a message (with its tag) to
// TDataModuleData::AdvAlertWindow2DeleteMessage. GUI thread only.
class TAlertWindow {
 public:
  virtual ~TAlertWindow() = default;
  virtual void AddMessage(const std::string& text, int32_t tag, int imageIndex) = 0;
  virtual int MessageCount() = 0;
  virtual int32_t MessageTag(int index) = 0;
  virtual void SetMessageTag(int index, int32_t tag) = 0;
  virtual void DeleteMessage(int index) = 0;
  virtual void ClearMessages() = 0;
  virtual bool Visible() = 0;
  virtual void Show() = 0;
  // Hides the window at once, or fading it out.
  virtual void Hide(bool fade) = 0;
  // The index of the message the window shows; -1 when it shows none.
  virtual int DisplayedMessage() = 0;
};

class TShellServices {
 public:
  virtual ~TShellServices() = default;

  // Main window.
  // Status text into the second status panel; the bar at the fraction (above 1 counts as 1), hidden
  // for 0 or less. Nothing without a main window.
  virtual void ShowProgress(const std::string& text, double fraction) = 0;
  // true: the normal cursor; false: the wait cursor.
  virtual void SetNormalCursor(bool normal) = 0;
  virtual std::optional<TScreenInfo> CurrentScreen() = 0;
  // The period the Bank Accounts screen has chosen; none while there is no such screen.
  virtual std::optional<TDatePeriod> BankAccountsPeriod() = 0;

  // Messages and questions.
  virtual void ShowMessage(TMessageKind kind, const std::string& text) = 0;
  // Yes/No; true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // The chosen link's number (100, 101, ...) or TaskDialogCancelled.
  virtual int TaskDialog(const TTaskDialogParams& params) = 0;
  // `fileName` holds the proposed name and receives the chosen one; false when cancelled.
  virtual bool OpenFileDialog(const TFileDialogParams& params, std::string& fileName) = 0;
  virtual bool SaveFileDialog(const TFileDialogParams& params, std::string& fileName) = 0;
  virtual bool SelectFolder(const std::string& title, std::string& folder) = 0;
  // `value` holds the proposal and receives the text on OK.
  virtual bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) = 0;
  // The record-view dialog named `name` over the source's current record; true on OK.
  virtual bool ShowRecordView(const std::string& name, tvds::TDataSource& source) = 0;
  // The memo dialog; `text` receives the edited text on OK.
  virtual bool EditMemo(const std::string& caption, std::string& text) = 0;
  // Lets pending messages (repaints, timers) run.
  virtual void ProcessMessages() = 0;
  // Ends the application after the current event.
  virtual void Terminate() = 0;

  // Dialogs of the program.
  // The tenant dialog on tenant `tenantId`, or a new tenant of the property for -1. On OK the
  // dialog posts and `tenantId` receives the id of the row it posted (read from that row, never
  // the table's last auto-increment value, which another process may have moved on).
  virtual bool EditTenant(int32_t propertyId, int32_t& tenantId) = 0;
  // Runs in a transaction of its own, rolled back on Cancel.
  virtual bool EditInspection(int32_t inspectionId, int32_t propertyId, int32_t tenantId) = 0;
  // On the photos dataset's current row; with openFileFirst, false when no image file is chosen.
  virtual bool EditPhotos(tvds::TDataSet& photos, bool openFileFirst) = 0;
  // Runs in a transaction of its own, rolled back on Cancel.
  virtual bool EditPropertyItems(TPropertyItems items, int32_t propertyId) = 0;
  virtual void EditUnits() = 0;
  virtual void ShowOwners() = 0;
  // The options dialog with the first page whose names hold `pageName` (upper case compare).
  virtual bool ExecuteOptions(const std::string& pageName) = 0;
  virtual void ShowTip(int tip, bool forced) = 0;
  // True when the rents changed.
  virtual bool EditRentRates(int32_t tenantId) = 0;
  virtual bool EditProRataExpenses() = 0;
  virtual void SelectAmountPaid(int32_t tenantId, int32_t paymentId, TAmountDue& amountDue,
                                int64_t currentAmount) = 0;
  // type 2 income, 3 expenses.
  virtual void ShowRecurringItems(int type) = 0;
  // The recurrence editor on a rule text; on OK `rule` receives the edited rule. Without an editor
  // nothing changes.
  virtual bool EditRecurrence(std::string& rule) {
    (void)rule;
    return false;
  }
  // Shared by overlapping callers; on OK `password` receives the text, else it is unchanged.
  virtual bool GetDatabasePassword(std::string& password) = 0;
  // OK only for a non-empty password equal to its confirmation.
  virtual bool AskNewDatabasePassword(std::string& password) = 0;
  // The new-database dialog (or its restore variant) over the rules object, set up by the
  // caller; the form calls its events and closes with OK only when btnOkClick answers true.
  // True on OK.
  virtual bool ShowNewDatabaseDialog(TNewDatabaseDialog& dialog) = 0;

  // Report prompts and the report selection screen (data/report_prompts.h). The dialogs run their
  // handlers as the user acts; true on OK. Without such a dialog they answer Cancel.
  virtual bool SelectDates(TSelectYearDialog& dialog) {
    (void)dialog;
    return false;
  }
  virtual bool SelectRows(TSelectRowsDialog& dialog) {
    (void)dialog;
    return false;
  }
  // The filter dialog over a report's query; true when the user accepted a filter.
  virtual bool ShowQueryFilterDialog(tvds::TDataSet& query, TFilterDialogParams& params) {
    (void)query;
    (void)params;
    return false;
  }
  // The report selection screen, modal.
  virtual void ShowReportSelection(TReportSelection& screen) { (void)screen; }

  // The alert window of alarms; none (the default) where alarms are not shown.
  virtual TAlertWindow* AlertWindow() { return nullptr; }
};

void SetShellServices(TShellServices* services);
TShellServices& ShellServices();

void ShowInfo(const std::string& text);
void ShowInfoFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ShowWarning(const std::string& text);
void ShowWarningFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool Confirm(const std::string& text);
bool ConfirmFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tvdata
