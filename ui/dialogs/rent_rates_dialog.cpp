/*
 * Edits rent rates as master and detail: the tenant query's current row decides which rates the
 * table shows, and the rate dialog and the delete action work on the table's current row. Run
 * makes the transaction, opens the data and shows the dialog. Posts and deletes reach
 * RentRateChanged through the table's events, and it can move the tenant's NextRentDue back and
 * set the row's Changed flag. btnOkClick commits and, if asked to, hands the flagged tenants to
 * the data module for recalculation; when the transaction is still active after the dialog closes,
 * Run rolls it back.
 */
#include "ui/dialogs/rent_rates_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/settings_folders.h"
#include "data/shell_services.h"
#include "data/user_settings.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/db_error.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/grid/grid_layout.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/record_view/record_view.h"
#include "ui/components/bit_btn.h"
#include "ui/components/form_size.h"
#include "ui/dialogs/dialog_transaction.h"
#include "ui/editor_context.h"
#include "ui/record_view_bridge.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvdata::TEditorKind;
using tvdata::TEditorSpec;
using tvds::TDateTime;
using tvds::TField;
using tvwidgets::TGridColumn;

namespace {

// Name and database name of the dialog's own database component. The two queries and the table use
// the same string, which ties them to that component and so to the transaction Run makes over it.
constexpr const char* KDatabase = "DEZIVADatabaseRentRates";
// Key for both storing and restoring the grid's layout; changing it leaves layouts stored earlier
// unread.
constexpr const char* KLayoutName = "TFormRentRates_RentRates";

// The editor's name is also what ShowRateDialog searches for to set FRentEdit. If the two differ,
// the search yields null and tbRentRates_BeforePost no longer copies the typed amount into Rent.
const TEditorSpec KRentAmount{.Name = "DBMoneyRentAmount",
                              .Kind = TEditorKind::MoneyEdit,
                              .DataSource = "DataSourceRentRates",
                              .Field = "Rent"};
// Shows Description while RentPeriod stores Code. The lookup dataset is given by name and resolved
// by the FContext.DataSet function the constructor installs.
const TEditorSpec KRentalPeriods{.Name = "lookupRentalPeriods",
                                 .Kind = TEditorKind::Lookup,
                                 .DataSource = "DataSourceRentRates",
                                 .Field = "RentPeriod",
                                 .LookupDataSet = "sqlRentPeriod_",
                                 .ShownField = "Description",
                                 .KeyField = "Code"};

// The same day `months` later, clamped to that month's last day (31 August + 6 months: 28 or 29 February).
TDateTime AddMonthsClamped(TDateTime date, int months) {
  // Months are counted from year 0 so that a change of year falls out of the division. For 31
  // August 2023 plus 6: 2023 * 12 + 7 + 6 = 24289, which gives year 2024 and remainder 1, so
  // February; the day then steps from 31 to 30 to 29, the first that encodes.
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(date, year, month, day);
  const int index = year * 12 + (month - 1) + months;
  year = index / 12;
  month = index % 12 + 1;
  // Days up to 28 exist in every month, so the loop tests a date only above that and stops at 28
  // untested: 31 August 2022 plus 6 ends at 28 February 2023. The value in result serves the test
  // alone; the return encodes the final day.
  TDateTime result = 0;
  while (day > 28 && !tvds::TryEncodeDate(year, month, day, result)) --day;
  return tvds::EncodeDate(year, month, day);
}

// The dataset's columns as persistent fields, then its lookup of the rent period's text.
void AddFieldsWithPeriodLookup(dezivadb::TDEZIVADBDataSet& dataSet, tvds::TDataSet& periods) {
  // Fields are made from the dataset's definitions before the lookup joins them; a definition of
  // unknown type gets no field.
  dataSet.InitFieldDefs();
  for (int i = 0; i < dataSet.FieldDefs().Count(); ++i) {
    tvds::TFieldDef* def = dataSet.FieldDefs().Items(i);
    if (def->DataType() != tvds::TFieldType::ftUnknown) def->CreateField(&dataSet);
  }
  // The lookup takes the row's RentPeriod, finds the row of periods with the same Code and shows
  // that row's Description. It stores nothing itself, so RentPeriod remains the field to write.
  TField* lookup = tvds::CreateFieldOfType(&dataSet, tvds::TFieldType::ftString, 30);
  lookup->SetFieldName("RentPeriodDescription");
  lookup->SetFieldKind(tvds::TFieldKind::fkLookup);
  lookup->SetLookupDataSet(&periods);
  lookup->SetKeyFields("RentPeriod");
  lookup->SetLookupKeyFields("Code");
  lookup->SetLookupResultField("Description");
  lookup->SetDisplayLabel("Rent Period");
  lookup->SetDataSet(&dataSet);
}

}  // namespace

// Keeps "Delete Rent" enabled as CanDeleteRate says while the rates move.
class TFormRentRates::TRatesLink : public tvds::TDataLink {
 public:
  explicit TRatesLink(TFormRentRates& form) : FForm(form) {}
  // Detaches while this class's overrides still exist and before the form reference goes.
  ~TRatesLink() override { SetDataSource(nullptr); }

 protected:
  // Opening or closing, moving to another rate or changing a field, and entering or leaving edit
  // mode can each alter what CanDeleteRate answers, so these notifications all ask it again.
  void ActiveChanged() override { FForm.UpdateActions(); }
  void RecordChanged(tvds::TField*) override { FForm.UpdateActions(); }
  void EditingChanged() override { FForm.UpdateActions(); }

 private:
  TFormRentRates& FForm;
};

// Sets up names, SQL, events and controls but opens no dataset; that waits for OpenData, after Run
// has made the transaction. FContext starts as the module's editor context and is then extended
// with this dialog's own data source and period list.
TFormRentRates::TFormRentRates(tvdata::TDataModuleData& module)
    : QDialog(tvwidgets::DialogParent()), FModule(module), FContext(EditorContextOf(module)) {
  setObjectName("FormRentRates");
  setWindowTitle("Rent Rates");
  SetHelpContext(this, 5);

  DEZIVADatabaseRentRates.SetName(KDatabase);
  DEZIVADatabaseRentRates.SetDatabaseName(KDatabase);
  DEZIVADatabaseRentRates.SetKeepTablesOpen(false);

  sqlTenant_.SetName("sqlTenant_");
  sqlTenant_.SetDatabaseName(KDatabase);
  // The tenant passed in is listed even when deleted or inactive, so its rates can still be shown.
  // Changed starts as false on each row; RentRateChanged sets it and RecalculateChangedTenants
  // reads it.
  sqlTenant_.SetSQL(
      "select TenantId, TenantName, NextRentDue, false as Changed, RentPeriod, RentStartDate\n"
      "from Tenant\nwhere (IsDeleted = false and Active = true) or TenantId = :TenantId\norder by "
      "TenantName");
  tvdata::Param(sqlTenant_, "TenantId").SetDataType(tvds::TFieldType::ftInteger);
  sqlRentPeriod_.SetName("sqlRentPeriod_");
  sqlRentPeriod_.SetDatabaseName(KDatabase);
  // Code 0 is left out, so the rate dialog does not offer it as a period.
  sqlRentPeriod_.SetSQL(
      "SELECT * from TypeCodeDescription\nwhere Type = 'RENTP'\n  and Code <> 0\norder by Description");
  DataSourceTenant.SetName("DataSourceTenant");
  DataSourceTenant.SetDataSet(&sqlTenant_);
  tbRentRates_.SetName("tbRentRates_");
  tbRentRates_.SetDatabaseName(KDatabase);
  tbRentRates_.SetTableName("RentRate");
  tbRentRates_.SetIndexName("ByTenant");
  // Master and detail: the table follows TenantId of the current sqlTenant_ row, so choosing
  // another tenant changes the listed rates without a new query.
  tbRentRates_.SetMasterSource(&DataSourceTenant);
  tbRentRates_.SetMasterFields("TenantId");
  // A new rate has no earlier FromDate, so today stands in for it when tbRentRates_AfterPost takes
  // the earlier date.
  tbRentRates_.BeforeInsert = [this](tvds::TDataSet&) { FOldFromDate = FModule.Services().Clock.Today(); };
  tbRentRates_.OnNewRecord = [this](tvds::TDataSet& dataSet) { tbRentRates_NewRecord(dataSet); };
  // Taken before the user can change the field, because by AfterPost the row holds the new date
  // alone.
  tbRentRates_.BeforeEdit = [this](tvds::TDataSet& dataSet) {
    FOldFromDate = dataSet.FieldByName("FromDate").AsDateTime();
  };
  tbRentRates_.BeforePost = [this](tvds::TDataSet& dataSet) { tbRentRates_BeforePost(dataSet); };
  tbRentRates_.AfterPost = [this](tvds::TDataSet& dataSet) { tbRentRates_AfterPost(dataSet); };
  // Runs before the delete, while the row's FromDate can still be read.
  tbRentRates_.BeforeDelete = [this](tvds::TDataSet& dataSet) {
    RentRateChanged(dataSet.FieldByName("FromDate").AsDateTime());
  };
  DataSourceRentRates.SetName("DataSourceRentRates");
  DataSourceRentRates.SetDataSet(&tbRentRates_);

  // The module's function is copied first and captured by value; the replacement answers one name
  // itself and passes the others on. Calling FContext.DataSource inside it instead would call
  // itself without end.
  const auto moduleSource = FContext.DataSource;
  FContext.DataSource = [this, moduleSource](const std::string& name) {
    return name == "DataSourceRentRates" ? &DataSourceRentRates : moduleSource(name);
  };
  // The same wrapping for datasets, so that the period editor reads this dialog's sqlRentPeriod_.
  const auto moduleDataSet = FContext.DataSet;
  FContext.DataSet = [this, moduleDataSet](const std::string& name) -> tvds::TDataSet* {
    return name == "sqlRentPeriod_" ? &sqlRentPeriod_ : moduleDataSet(name);
  };
  BuildControls();
  // Attached after BuildControls, so the notifications find ActionDeleteRent already made.
  FRatesLink = std::make_unique<TRatesLink>(*this);
  FRatesLink->SetDataSource(&DataSourceRentRates);
}

// The order matters. The layout is stored first, while the grid is still complete. Then the link,
// grid and combo let go of the datasets, so closing these no longer reaches UpdateActions or the
// controls. The widgets are children of the dialog and are deleted by the base class after the
// data source members are gone, so they must not keep pointers to them.
TFormRentRates::~TFormRentRates() {
  try {
    tvwidgets::StoreGridLayout(tvdata::AppIniFile(), *tvRentRates, KLayoutName);
  } catch (const std::exception&) {
    // The dialog goes whatever the settings file does.
  }
  FRatesLink.reset();
  tvRentRates->SetDataSource(nullptr);
  wwDBLookupCombo1->SetLookup(nullptr, "", "");
  tbRentRates_.Close();
  sqlTenant_.Close();
  sqlRentPeriod_.Close();
  FTransaction.reset();
  tbRentRates_.SetMasterSource(nullptr);
}

void TFormRentRates::BuildControls() {
  // May be null; the dialog then works without icons, button images and the alternate row style.
  const TDataModuleShared* shared = TDataModuleShared::Instance();
  const auto action = [this, shared](const char* name, const char* caption, const char* hint, int image) {
    auto* made = new QAction(caption, this);
    made->setObjectName(name);
    made->setToolTip(hint);
    if (shared) made->setIcon(shared->ImageList24Actions.Icon(image));
    return made;
  };
  // Action bodies run through the application's Guard, because Qt does not support exceptions that
  // leave a slot.
  const auto guarded = [this](QAction* action, std::function<void()> body) {
    connect(action, &QAction::triggered, this,
            [body = std::move(body)] { tvwidgets::TApplication::Instance().Guard(body); });
  };
  ActionAddRent = action("ActionAddRent", "Add Rent", "Add a new rent", 51);
  // Append comes first: it fires BeforeInsert and OnNewRecord, so the rate dialog opens on a row
  // whose defaults are already filled in.
  guarded(ActionAddRent, [this] {
    tbRentRates_.Append();
    ShowRateDialog();
  });
  ActionEditRent = action("ActionEditRent", "Edit Rent", "Edit the selected rent rate", 49);
  guarded(ActionEditRent, [this] {
    // UpdateActions switches Delete alone, so Edit stays enabled on an empty list and has to check
    // for itself.
    if (!tbRentRates_.IsEmpty()) ShowRateDialog();
  });
  ActionDeleteRent = action("ActionDeleteRent", "Delete Rent", "Delete the selected rent rate", 52);
  guarded(ActionDeleteRent, [this] { ActionDeleteRentExecute(); });

  AdvToolBar1 = new QToolBar(this);
  AdvToolBar1->setObjectName("AdvToolBar1");
  AdvToolBar1->setMovable(false);
  AdvToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* show = new QLabel("Show ", AdvToolBar1);
  show->setObjectName("Label1");
  AdvToolBar1->addWidget(show);
  wwDBLookupCombo1 = new tvwidgets::TDBLookupCombo(AdvToolBar1);
  wwDBLookupCombo1->setObjectName("wwDBLookupCombo1");
  wwDBLookupCombo1->SetHint("Tenant to show");
  wwDBLookupCombo1->SetDropDownList(true);
  wwDBLookupCombo1->SetDropDownWidth(360);
  wwDBLookupCombo1->setMinimumContentsLength(30);
  AdvToolBar1->addWidget(wwDBLookupCombo1);
  AdvToolBar1->addSeparator();
  for (QAction* listed : {ActionAddRent, ActionEditRent, ActionDeleteRent}) AdvToolBar1->addAction(listed);

  tvRentRates = new tvwidgets::TGridTableView("tvRentRates", false, this);
  // Cells are read-only, so rates are changed through the rate dialog, where FRentEdit supplies
  // the amount.
  tvRentRates->SetEditable(false);
  tvRentRates->SetColumnAutoWidth(true);
  if (shared) tvRentRates->SetStyles(nullptr, &shared->cxStyleAlternateRow, nullptr);
  const struct {
    const char* Name;
    const char* Field;
    const char* Caption;
    int Width;
  } columns[] = {{"tvRentRatesRentPeriodDescription", "RentPeriodDescription", "Period", 110},
                 {"tvRentRatesRent", "Rent", "Rent", 90},
                 {"tvRentRatesFromDate", "FromDate", "Applies From", 95},
                 {"tvRentRatesUntilDate", "UntilDate", "Applies Until", 95},
                 {"tvRentRatesRentReview", "RentReview", "Review Date", 95},
                 {"tvRentRatesNotes", "Notes", "Notes", 220}};
  for (const auto& column : columns) {
    TGridColumn& made = tvRentRates->AddColumn(column.Name, column.Field);
    made.SetCaption(column.Caption);
    made.SetWidth(column.Width);
  }
  // A double click triggers the action instead of calling ShowRateDialog directly, which keeps the
  // Guard and the check for an empty list.
  tvRentRates->OnCellDblClick = [this](tvwidgets::TGridTableView&, int, TGridColumn&, bool& handled) {
    handled = true;
    ActionEditRent->trigger();
  };

  CheckBoxRecalculateRents = new QCheckBox("Recalculate Existing Rents", this);
  CheckBoxRecalculateRents->setObjectName("CheckBoxRecalculateRents");
  CheckBoxRecalculateRents->setToolTip("Recalculate existing rents after appling new rent rate");
  const auto button = [this, shared](const char* name, TBitBtnKind kind, const char* hint) {
    auto* made = new TqrwBitBtn(this);
    made->setObjectName(name);
    made->SetKind(kind);
    made->setToolTip(hint);
    if (shared) made->SetImages(&shared->imgXILButtons);
    return made;
  };
  btnOk = button("btnOk", TBitBtnKind::bkOK, "Close and accept changes");
  btnOk->OnClick = [this] { btnOkClick(); };
  qrwBitBtn2 = button("qrwBitBtn2", TBitBtnKind::bkCancel, "Close and discard changes");
  qrwBitBtn3 = button("qrwBitBtn3", TBitBtnKind::bkHelp, "Show help for this screen");
  auto* buttons = new QDialogButtonBox(this);
  buttons->setObjectName("Panel1");
  buttons->addButton(btnOk, QDialogButtonBox::AcceptRole);
  buttons->addButton(qrwBitBtn2, QDialogButtonBox::RejectRole);
  buttons->addButton(qrwBitBtn3, QDialogButtonBox::HelpRole);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(CheckBoxRecalculateRents);
  bottom->addStretch(1);
  bottom->addWidget(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AdvToolBar1);
  layout->addWidget(tvRentRates, 1);
  layout->addLayout(bottom);
  resize(720, 380);

  qrwFormSize1 = new TqrwFormSize(this);
  qrwFormSize1->SaveKey = "FormRentRates";
  qrwFormSize1->Magnet = true;
  qrwFormSize1->MagnetDistance = 32;
  qrwFormSize1->CenterScreenIfNotSaved = true;
  qrwFormSize1->MaximiseScreenIfNotSaved = false;
  qrwFormSize1->Loaded();
}

bool TFormRentRates::EditRentRates(tvdata::TDataModuleData& module, int32_t tenantId) {
  TFormRentRates dialog(module);
  return dialog.Run(tenantId);
}

// False before the first Run, when no transaction object exists yet, and again after a commit or
// rollback.
bool TFormRentRates::InTransaction() const {
  return FTransaction && FTransaction->Active();
}

// The transaction is made before OpenData, so the work on the rates falls inside it. A press of OK
// has already committed in btnOkClick by the time RunModal returns; otherwise pending edits are
// cancelled first and the transaction is then rolled back. OK without a posted or deleted rate
// still answers false, because FModified is needed too.
bool TFormRentRates::Run(int32_t tenantId) {
  tvdata::TUserSettings& settings = FModule.Services().Settings;
  FRentsChanged = false;
  FModified = false;
  CheckBoxRecalculateRents->setChecked(settings.GetRentRates_Recalculate());
  FTransaction = std::make_unique<TDialogTransaction>(FModule, DEZIVADatabaseRentRates);
  OpenData(tenantId);
  const int result = tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this);
  sqlRentPeriod_.Close();
  if (InTransaction()) {
    if (tvdata::Editing(tbRentRates_)) tbRentRates_.Cancel();
    if (tvdata::Editing(sqlTenant_)) sqlTenant_.Cancel();
    FTransaction->Rollback();
  }
  return result == mrOk && FModified;
}

// Opens the period list first, since both other datasets look up their period text in it, then the
// tenants, then the rates of the tenant found. The grid and combo are connected once the data is
// open.
void TFormRentRates::OpenData(int32_t tenantId) {
  if (sqlRentPeriod_.Fields().Count() == 0) {
    AddFieldsWithPeriodLookup(sqlTenant_, sqlRentPeriod_);
    TField& name = sqlTenant_.FieldByName("TenantName");
    name.SetDisplayLabel("Tenant");
    // Hidden from display but still read by the code: NextRentDue and Changed drive the
    // recalculation, and RentPeriod is the default for a new rate.
    for (const char* hidden : {"TenantId", "NextRentDue", "Changed", "RentPeriod"})
      sqlTenant_.FieldByName(hidden).SetVisible(false);
    AddFieldsWithPeriodLookup(tbRentRates_, sqlRentPeriod_);
    const std::string money = FModule.CurrencyDisplayFormat();
    tbRentRates_.FieldByName("Rent").SetDisplayFormat(money);
    for (const auto& [field, label] :
         {std::pair{"RentPeriod", "Period"}, std::pair{"Rent", "New Rent"},
          std::pair{"FromDate", "Applies From"}, std::pair{"UntilDate", "Applies Until"},
          std::pair{"RentReview", "Review Date"}, std::pair{"Notes", "Notes"}})
      tbRentRates_.FieldByName(field).SetDisplayLabel(label);
    sqlRentPeriod_.Open();
  }
  if (!sqlRentPeriod_.Active()) sqlRentPeriod_.Open();
  // Closed first so that reopening runs the query with the new parameter value.
  sqlTenant_.Close();
  tvdata::Param(sqlTenant_, "TenantId").SetAsInteger(tenantId);
  sqlTenant_.Open();
  // The list is ordered by name, so the given tenant is seldom the first row. The cursor is placed
  // before the rate table opens, which then starts with that tenant's rates.
  sqlTenant_.Locate("TenantId", tvds::TVariant(tenantId), 0);
  tbRentRates_.Open();
  tvRentRates->SetDataSource(&DataSourceRentRates);
  // The setting decides the review column whatever the stored layout says.
  tvwidgets::RestoreGridLayout(tvdata::AppIniFile(), *tvRentRates, KLayoutName);
  tvRentRates->ColumnByName("tvRentRatesRentReview")
      ->SetVisible(FModule.Services().Settings.GetRentRates_howReview());
  wwDBLookupCombo1->SetLookup(&sqlTenant_, "TenantId", "TenantName;RentPeriodDescription");
  // SetLookup names the list and not a current value, so the located tenant's name is put in as
  // text.
  wwDBLookupCombo1->SetText(sqlTenant_.FieldByName("TenantName").AsString());
  UpdateActions();
}

// Builds the record view for the current setting, runs it on the table's current row and posts
// what is still being edited after a confirmation. If Execute or Post throws, the edit is
// cancelled and the exception passed on, so no half-edited row stays behind.
bool TFormRentRates::ShowRateDialog() {
  const bool review = FModule.Services().Settings.GetRentRates_howReview();
  const auto item = [](const char* field, const TEditorSpec* editor = nullptr) {
    return tvwidgets::TRecordViewItem{.Field = field, .EditWidth = 16, .Editor = editor};
  };
  tvwidgets::TRecordViewDefinition definition{
      .Name = review ? "rvRentRateWithReview_" : "rvRentRateNoReview_",
      .Caption = "Rent Rate",
      .MemoLines = 4};
  definition.Items = {item("RentPeriod", &KRentalPeriods), item("Rent", &KRentAmount), item("FromDate"),
                      item("UntilDate")};
  if (review) definition.Items.push_back(item("RentReview"));
  definition.Items.push_back(item("Notes"));
  tvwidgets::TRecordViewHooks hooks;
  // An editor whose name starts with "Edit" is passed on with an empty name; others keep theirs,
  // so the rent row arrives as "DBMoneyRentAmount".
  hooks.AfterCreateControl = [](const TField& field, tvwidgets::TRecordViewRow& row) {
    const std::string editor =
        row.Editor->objectName().startsWith("Edit") ? "" : row.Editor->objectName().toStdString();
    tvdata::TRecordViewControl control = RecordViewControlOf(row, editor);
    tvdata::TDataModuleData::StyleFieldEdit(field, false, control);
    ApplyRecordViewControl(control, row);
  };
  // Only the horizontal places are recomputed from the panel's and buttons' widths; each button
  // keeps its own y.
  hooks.OnResize = [](tvwidgets::TRecordViewDialog& dialog) {
    QPushButton& ok = dialog.ButtonOK();
    QPushButton& cancel = dialog.ButtonCancel();
    const tvdata::TButtonPlaces places = tvdata::TDataModuleData::AlignRecordViewButtons(
        dialog.ButtonPanel().width(), ok.width(), cancel.width());
    cancel.move(places.CancelLeft, cancel.y());
    ok.move(places.OkLeft, ok.y());
  };
  tvwidgets::TRecordViewDialog dialog(definition, DataSourceRentRates, FContext, std::move(hooks), this);
  // Set before Execute so that a post made inside the dialog or just after it finds the typed
  // amount. It points into the local dialog and is therefore cleared on both ways out, after the
  // last Post.
  FRentEdit = dialog.findChild<tvwidgets::TDBMoneyEdit*>("DBMoneyRentAmount");
  bool ok = false;
  try {
    ok = dialog.Execute();
    if (ok && tvdata::Editing(tbRentRates_)) tbRentRates_.Post();
  } catch (...) {
    FRentEdit = nullptr;
    if (tvdata::Editing(tbRentRates_)) tbRentRates_.Cancel();
    throw;
  }
  FRentEdit = nullptr;
  return ok;
}

// Takes tenant and period from the current tenant row. Without a next due date the method stops
// early and leaves FromDate and RentReview unset for the user to enter.
void TFormRentRates::tbRentRates_NewRecord(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("TenantId").SetValue(sqlTenant_.FieldByName("TenantId").Value());
  dataSet.FieldByName("RentPeriod").SetValue(sqlTenant_.FieldByName("RentPeriod").Value());
  TField& next = sqlTenant_.FieldByName("NextRentDue");
  if (next.IsNull()) return;
  dataSet.FieldByName("FromDate").SetAsDateTime(next.AsDateTime());
  dataSet.FieldByName("RentReview").SetAsDateTime(AddMonthsClamped(next.AsDateTime(), 6));
}

void TFormRentRates::tbRentRates_BeforePost(tvds::TDataSet& dataSet) {
  // The rent typed in the money edit is the rent stored, whatever reached the field before.
  if (FRentEdit) {
    // An edit without an amount leaves Rent as it is. Outside the rate dialog FRentEdit is null,
    // so a post made by btnOkClick keeps the field's value.
    if (const std::optional<int64_t> amount = FRentEdit->Amount())
      dataSet.FieldByName("Rent").SetAsCurrency(*amount);
  }
}

// Both dates matter because charges between them change rate whichever way the start moves. Moving
// a rate from 1 April to 1 May or from 1 May to 1 April examines 1 April both times. With FromDate
// empty the old date is used alone.
void TFormRentRates::tbRentRates_AfterPost(tvds::TDataSet& dataSet) {
  TField& from = dataSet.FieldByName("FromDate");
  const TDateTime posted = from.IsNull() ? FOldFromDate : from.AsDateTime();
  RentRateChanged(std::min(FOldFromDate, posted));
}

void TFormRentRates::RentRateChanged(TDateTime date) {
  // Set before the early returns: a rate too late to affect a charge is still a change that Run
  // must report.
  FModified = true;
  TField& next = sqlTenant_.FieldByName("NextRentDue");
  // A change on or after the working date needs no move. This also keeps the earliest date over
  // several changes: once the date is back at 1 May, a rate from 1 June leaves it there.
  if (next.IsNull() || !(next.AsDateTime() > date)) return;
  const int32_t tenantId = sqlTenant_.FieldByName("TenantId").AsInteger();
  const std::string day = tvdata::TDataModuleData::SqlDateText(true, date);
  const TDateTime first = FModule.QueryDateTimeFmt(
      "select min(IncomeDate) from Income where   Payment = false   and TenantId = %d   and IncomeDate >= %s",
      tenantId, day.c_str());
  // A first of 0 is taken as no charge found. With a next due date of 1 July, a change from 15
  // April and charges on 1 May and 1 June, first is 1 May and becomes the new working date; a
  // first charge on 1 July or later moves nothing.
  if (first == 0 || first < date || !(first < next.AsDateTime())) return;
  // The working date only moves back, to the first charge the change reaches.
  sqlTenant_.Edit();
  next.SetAsDateTime(first);
  sqlTenant_.FieldByName("Changed").SetAsBoolean(true);
  sqlTenant_.Post();
  // Makes btnOkClick ask about recalculation; the row's Changed flag tells which tenants it
  // concerns.
  FRentsChanged = true;
}

// Decides both the action's enabled state and whether a delete goes ahead. The first line covers
// calls that come while the datasets are closed or the tenant has no rates, when there is no row
// to compare.
bool TFormRentRates::CanDeleteRate() {
  if (!tbRentRates_.Active() || tbRentRates_.IsEmpty() || !sqlTenant_.Active()) return false;
  return tbRentRates_.FieldByName("FromDate").Value() != sqlTenant_.FieldByName("RentStartDate").Value();
}

void TFormRentRates::UpdateActions() {
  if (ActionDeleteRent) ActionDeleteRent->setEnabled(CanDeleteRate());
}

// The rule is tested again, so a trigger that comes while the button's state is out of date
// deletes nothing. The effect on the working date is handled by the BeforeDelete event.
void TFormRentRates::ActionDeleteRentExecute() {
  if (!CanDeleteRate()) return;
  if (!tvdata::Confirm("This will permanantly delete the selected record.  Are you sure?")) return;
  tbRentRates_.Delete();
}

// The pending rate is posted first, because that post may itself set FRentsChanged. The question
// comes before the commit, so EAbort leaves the transaction open for further edits. Recalculation
// follows the commit, so the module's calculation finds the new rates stored.
void TFormRentRates::btnOkClick() {
  if (tvdata::Editing(tbRentRates_)) tbRentRates_.Post();
  bool recalculate = false;
  if (FRentsChanged && CheckBoxRecalculateRents->isChecked()) {
    if (!tvdata::Confirm(
            "This will recalculate the rent due for the tenants you have altered.  Are you sure?"))
      throw tvds::EAbort();
    recalculate = true;
  }
  if (InTransaction()) FTransaction->Commit();
  if (recalculate) RecalculateChangedTenants();
}

// Copies the flagged tenants into a list first, so the resets do not run while the query is being
// walked. Two changed tenants give two ResetRentFrom calls and one CalculateRents; with none
// flagged neither is called.
void TFormRentRates::RecalculateChangedTenants() {
  std::vector<std::pair<int32_t, TDateTime>> changed;
  // Keeps the attached controls from following the cursor through the whole list. Both the normal
  // and the exception path enable them again, since a missed call would leave them frozen.
  sqlTenant_.DisableControls();
  try {
    for (sqlTenant_.First(); !sqlTenant_.Eof(); sqlTenant_.Next())
      if (sqlTenant_.FieldByName("Changed").AsBoolean())
        changed.emplace_back(sqlTenant_.FieldByName("TenantId").AsInteger(),
                             sqlTenant_.FieldByName("NextRentDue").AsDateTime());
  } catch (...) {
    sqlTenant_.EnableControls();
    throw;
  }
  sqlTenant_.EnableControls();
  for (const auto& [tenantId, from] : changed) FModule.ResetRentFrom(tenantId, from);
  if (!changed.empty()) FModule.CalculateRents();
}

}  // namespace tvui
