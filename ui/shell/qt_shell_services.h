#pragma once
// TQtShellServices: the data layer's shell services on Qt.
//
// - Messages, questions, task dialogs, the input box, the open, save and folder dialogs, pending
//   messages and the end of the application go through the application kernel
//   (platform/widgets/). Texts cross through the 1252 pair, file paths as the file system's bytes.
// - The main-window services go to the main window once it registers (SetMainWindow); before
//   that ShowProgress and the cursor do nothing and there is no current screen.
// - The program's dialogs are slots (TDialogSlots), filled by the screens that build them. A call
//   of a slot not filled raises EDialogNotAvailable naming the dialog, never a silent success.
//
// Must outlive its installation (tvdata::SetShellServices) and the main window's registration.
// GUI thread only.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "data/shell_services.h"

namespace tvui {

class EDialogNotAvailable : public std::runtime_error {
 public:
  explicit EDialogNotAvailable(const std::string& dialog)
      : std::runtime_error("The dialog " + dialog + " is not available in this version"), FDialog(dialog) {}
  const std::string& Dialog() const { return FDialog; }

 private:
  std::string FDialog;
};

// What the main window gives the data layer.
class TMainWindowServices {
 public:
  virtual ~TMainWindowServices() = default;
  virtual void SetProgress(const std::string& text, double fraction) = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  virtual std::optional<tvdata::TScreenInfo> CurrentScreen() = 0;
};

// One slot per dialog of the program; the comment names the dialog a call raises for.
struct TDialogSlots {
  std::function<void(int tip, bool forced)> ShowTip;  // TdlgTips
  std::function<void(int32_t tenantId, int32_t paymentId, tvdata::TAmountDue& amountDue,
                     int64_t currentAmount)>
      SelectAmountPaid;                                                   // TdlgSelectAmountDue
  std::function<bool(int32_t propertyId, int32_t& tenantId)> EditTenant;  // TdlgEditTenant
  std::function<void()> EditUnits;                                        // TfrmUnits
  std::function<void()> ShowOwners;                                       // TdlgOwners
  std::function<bool(int32_t tenantId)> EditRentRates;                    // TFormRentRates
  std::function<void(int type)> ShowRecurringItems;                       // TdlgRecurring
  std::function<bool(std::string& rule)> EditRecurrence;                  // PlannerRecurrencyEditor1
  std::function<bool(int32_t inspectionId, int32_t propertyId, int32_t tenantId)>
      EditInspection;                                                          // TdlgEditInspection
  std::function<bool(tvds::TDataSet& photos, bool openFileFirst)> EditPhotos;  // TdlgEditPhotos
  std::function<bool(int32_t propertyId)> EditAssets;                          // TdlgEditAssetList
  std::function<bool(int32_t propertyId)> EditDimensions;                      // TdlgEditDimensions
  std::function<bool(const std::string& pageName)> ExecuteOptions;             // TdlgOptions
  std::function<bool()> EditProRataExpenses;                                   // TFormProRataExpense
  std::function<bool(std::string& password)> GetDatabasePassword;              // TdlgGetPassword
  std::function<bool(std::string& password)> AskNewDatabasePassword;           // TdlgSetPassword
  std::function<bool(tvdata::TNewDatabaseDialog& dialog)> NewDatabase;         // TdlgNewDatabase
  // The record-view dialog named by the call.
  std::function<bool(const std::string& name, tvds::TDataSource& source)> RecordView;
  std::function<bool(const std::string& caption, std::string& text)> EditMemo;  // MemoDialog
  // The chosen period of the Bank Accounts screen while it exists.
  std::function<std::optional<tvdata::TDatePeriod>()> BankAccountsPeriod;  // TFormBankAccounts
  std::function<tvdata::TAlertWindow*()> AlertWindow;                      // AdvAlertWindow2
  std::function<bool(tvdata::TSelectYearDialog& dialog)> SelectDates;      // TdlgSelectYear
  std::function<bool(tvdata::TSelectRowsDialog& dialog)> SelectRows;  // TdlgSelectCategory, TdlgSelectUnits
  std::function<bool(tvds::TDataSet& query, tvdata::TFilterDialogParams& params)>
      QueryFilterDialog;                                                  // wwFilterDialog1
  std::function<void(tvdata::TReportSelection& screen)> ReportSelection;  // TFormReportSelection
};

class TQtShellServices : public tvdata::TShellServices {
 public:
  // The memo dialog's slot comes filled (platform/widgets/editors/memo_dialog.h), and so do the
  // record views' (ui/record_view_dialog.h: the data module's dialogs; any other name raises) and
  // the tips dialog's (ui/shell/tips_dialog.h; forced is its edit mode), the amount
  // selection's (ui/dialogs/select_amount_due.h, over the program's data module) and the password
  // dialogs' (ui/dialogs/password_dialogs.h), the new-database dialog's, the report prompts', the
  // report selection screen's and the filter dialog's.
  TQtShellServices();
  TQtShellServices(const TQtShellServices&) = delete;
  TQtShellServices& operator=(const TQtShellServices&) = delete;

  // nullptr unregisters.
  void SetMainWindow(TMainWindowServices* window) { FMainWindow = window; }
  TMainWindowServices* MainWindow() const { return FMainWindow; }
  TDialogSlots& Slots() { return FSlots; }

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
  tvdata::TAlertWindow* AlertWindow() override;
  bool SelectDates(tvdata::TSelectYearDialog& dialog) override;
  bool SelectRows(tvdata::TSelectRowsDialog& dialog) override;
  bool ShowQueryFilterDialog(tvds::TDataSet& query, tvdata::TFilterDialogParams& params) override;
  void ShowReportSelection(tvdata::TReportSelection& screen) override;

 private:
  TMainWindowServices* FMainWindow = nullptr;
  TDialogSlots FSlots;
};

}  // namespace tvui
