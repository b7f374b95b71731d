#pragma once
// TRecordViewHost: what the record-view dialogs ask of the data layer, and the notes dialog.
//
// The builder of a dialog (the shell) asks these, in this order: BeforeCreateControl per field,
// AfterCreateControl per control made (from MakeControl), Init, Close at each attempt to close
// (false: the form stays open), EditorClick after a click on one of the form's own boxes, Closed
// when the form goes. Each runs the handler the dialog's description names; a handler name nobody
// registered accepts every field, changes nothing and lets the form close. Close then checks the
// required fields on OK (CheckRequiredFields) for every dialog. The flows that own a dialog
// register its handlers under the description's names, and the bodies of the editors they own
// under the editors' names.
//
// The notes actions (ActionExpenseNotes, ActionIncomeNotes, ActionTblPropertyNotes,
// ActionContactNotes, ActionPropertyNotes, ActionTenantNotes) are wired when the host is made.
// The context and the shell outlive the host. GUI thread only; not copyable.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "data/record_views.h"
#include "data/services/service_context.h"
#include "data/shell_services.h"

namespace tvdata {

class TRecordViewHost {
 public:
  using TInit = std::function<void(TRecordViewForm&)>;
  using TClose = std::function<bool(TRecordViewForm&, bool ok)>;
  using TBeforeCreate = std::function<bool(TRecordViewForm&, const tvds::TField&)>;
  using TAfterCreate = std::function<void(TRecordViewForm&, const tvds::TField&, TRecordViewControl&)>;
  using TEditorClick = std::function<void(TRecordViewForm&, const TRecordViewEditorState&)>;
  // The screens' current property and tenant, which the property and tenant notes edit; the
  // shared timer's call 200 ms later (one pending at a time); a tenant's property and the late
  // fee of the fee row being edited, for the tenant combo.
  struct THooks {
    std::function<int32_t()> CurrentPropertyId;
    std::function<int32_t()> CurrentTenantId;
    std::function<void(std::function<void()> body)> CallLater;
    std::function<int32_t(int32_t tenantId)> PropertyOfTenant;
    std::function<void()> CalculateLateFee;
  };

  TRecordViewHost(TServiceContext& context, TShellServices& shell, THooks hooks);
  TRecordViewHost(const TRecordViewHost&) = delete;
  TRecordViewHost& operator=(const TRecordViewHost&) = delete;

  // An empty body removes the handler of that name.
  void SetInit(const std::string& handler, TInit body);
  void SetClose(const std::string& handler, TClose body);
  void SetBeforeCreate(const std::string& handler, TBeforeCreate body);
  void SetAfterCreate(const std::string& handler, TAfterCreate body);
  void SetEditorClick(const std::string& editor, TEditorClick body);

  bool BeforeCreateControl(TRecordViewForm& form, const tvds::TField& field);
  // The control before its handler: the listed label (else the display label), the custom
  // editor, and whether it is an edit box (not a check box).
  static TRecordViewControl MakeControl(const TRecordViewForm& form, const tvds::TField& field);
  void AfterCreateControl(TRecordViewForm& form, const tvds::TField& field, TRecordViewControl& control);
  // REQUIRES: the form outlives its Closed call.
  void Init(TRecordViewForm& form);
  bool Close(TRecordViewForm& form, bool ok);
  void EditorClick(TRecordViewForm& form, const std::string& editor);
  void Closed(TRecordViewForm& form);
  // Enables (or disables) an editor of the dialog while that dialog is up.
  void EnableEditor(const std::string& dialog, const std::string& editor, bool enabled);

  // The shared handlers. A field's tag: its own (custom fields 101..157), else its kind in the
  // recurring dialog's list (2 income, 3 expense).
  static int FieldTag(const TRecordViewForm& form, const tvds::TField& field);
  void CustomFieldVisible(int tag, bool& visible);
  // Accepts a field unless it is a custom field the options hide.
  bool AcceptCustomField(const TRecordViewForm& form, const tvds::TField& field);
  // StyleFieldEdit with the listed read-only flag, then SetFieldLabel.
  void StyleListedControl(const TRecordViewForm& form, const tvds::TField& field,
                          TRecordViewControl& control);
  // Required and editable edit boxes yellow; read-only (the field's or the list's), calculated or
  // disabled controls disabled, edit boxes in the read-only colour.
  static void StyleFieldEdit(const tvds::TField& field, bool listedReadOnly, TRecordViewControl& control);
  // Custom fields take their names from the options; with UseLeaseName the tenancy dates the lease's.
  void SetFieldLabel(const tvds::TField& field, TRecordViewControl& control);
  // On OK: false, with the warning "<label> is required." and its control focused, for the first
  // required, editable, visible data field that is null and that the form shows (its control or a
  // lookup box over it); true otherwise.
  bool CheckRequiredFields(TRecordViewForm& form, bool ok);
  static void StyleForm(TRecordViewForm& form);
  // 0 OK, 1 Cancel.
  static TDialogButtonStyle StyleDialogButton(int kind);
  static TButtonPlaces AlignRecordViewButtons(int parentWidth, int okWidth, int cancelWidth);
  static TButtonPlaces AlignMemoButtons(int parentWidth, int okWidth, int cancelWidth);

  // The lookup combos of the dialogs. A category combo opens the category list before it drops
  // down; its close-up answers whether the combo stores the chosen code: "<New Category>" (-1)
  // is not stored, it opens the options page given, reopens the list and calls dropDownAgain
  // 200 ms later. On exit the bound dataset, while edited or inserted, takes the combo's text as
  // its Category. The tenant combo's close-up, on a late-fee row only: the fee's property follows
  // the tenant and the fee is recalculated.
  void CategoryBeforeDropDown();
  bool CategoryCloseUp(int chosenCode, const std::string& optionsPage, std::function<void()> dropDownAgain);
  static void CategoryExit(tvds::TDataSet& bound, const std::string& comboText);
  void TenantCloseUp(tvds::TDataSet& bound);

  // The memo dialog on the field of the source's current row, put into edit; on OK the typed text
  // stays in the field for the caller to post. False without a row; std::invalid_argument for a
  // source the catalogue does not have.
  bool EditNotes(const std::string& caption, const std::string& field, const std::string& dataSource);
  // EditNotes on Notes, then the row posted on OK and cancelled otherwise.
  bool EditNotesAndPost(const std::string& caption, const std::string& dataSource);
  void PropertyNotes(int32_t propertyId);
  void TenantNotes(int32_t tenantId);

 private:
  TServiceContext& FContext;
  TShellServices& FShell;
  THooks FHooks;
  std::map<std::string, TInit> FInits;
  std::map<std::string, TClose> FCloses;
  std::map<std::string, TBeforeCreate> FBeforeCreates;
  std::map<std::string, TAfterCreate> FAfterCreates;
  std::map<std::string, TEditorClick> FEditorClicks;
  TRecordViewForm* FOpenForm = nullptr;  // the dialog up now
};

}  // namespace tvdata
