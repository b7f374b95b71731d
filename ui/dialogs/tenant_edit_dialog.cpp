/*
 * Modal dialog that adds a tenant (id -1) or edits an existing one, with a single query row shown
 * in two record view panels. The constructor prepares datasets and fields; Run opens them, starts
 * the insert or locks fields, and then builds the panels, whose labels and states depend on that
 * choice. OK commits the editors, matches the typed unit to the property's units, checks the
 * required fields and posts tenant and new unit in one transaction. The before-post handler
 * derives the remaining values and copies the row into members, which Run reads after the dialog
 * has closed to move the bank account or make the first charge.
 */
#include "ui/dialogs/tenant_edit_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>
#include <optional>
#include <vector>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/exceptions.h"
#include "data/shell_services.h"
#include "data/transaction_guard.h"
#include "data/user_settings.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/db_error.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/record_view/record_view.h"
#include "ui/components/bit_btn.h"
#include "ui/editor_context.h"
#include "ui/record_view_bridge.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvdata::TEditorKind;
using tvdata::TEditorSpec;
using tvds::TField;

namespace {

// Ties the editor specs to DataSourceTenant: the specs carry this name and the context's lookup in
// the constructor compares against it.
constexpr const char* KSource = "DataSourceTenant";

// The custom editors of the two panels.
const TEditorSpec KLookupTitle{.Name = "lookupTitle",
                               .Kind = TEditorKind::Lookup,
                               .DataSource = KSource,
                               .Field = "Title",
                               .LookupDataSet = "sqlTitle_",
                               .ShownField = "Description",
                               .KeyField = "Description"};
// Stores the Code and shows the Description. The list reaches down to code -2, the value a new
// tenant starts with.
const TEditorSpec KBankAccount{.Name = "luComboBankAccount",
                               .Kind = TEditorKind::Lookup,
                               .DataSource = KSource,
                               .Field = "BankAccountId",
                               .LookupDataSet = "sqlBankAccounts_",
                               .ShownField = "Description",
                               .KeyField = "Code"};
// The tick is the user's only (FUpdateAccounts): the constant column of the query stores nothing.
const TEditorSpec KUpdateAccounts{.Name = "CheckUpdateAccounts", .Kind = TEditorKind::CheckBox};
const TEditorSpec KProperty{.Name = "luComboTenantProperty",
                            .Kind = TEditorKind::Lookup,
                            .DataSource = KSource,
                            .Field = "PropertyId",
                            .LookupDataSet = "sqlPropertyList_",
                            .ShownField = "PropertyName",
                            .KeyField = "PropertyId"};
// The key is the unit's name, so the row's Unit holds the text itself. The matching UnitId is kept
// separately by SyncUnit and PostWithUnit.
const TEditorSpec KUnit{.Name = "lookupUnit",
                        .Kind = TEditorKind::Lookup,
                        .DataSource = KSource,
                        .Field = "Unit",
                        .LookupDataSet = "tblPropertyUnits_",
                        .ShownField = "Name;Description",
                        .KeyField = "Name"};
const TEditorSpec KRentPeriod{.Name = "lookupRentalPeriods",
                              .Kind = TEditorKind::Lookup,
                              .DataSource = KSource,
                              .Field = "RentPeriod",
                              .LookupDataSet = "sqlRentPeriod_",
                              .ShownField = "Description",
                              .KeyField = "Code"};
const TEditorSpec KRent{.Name = "DBMoneyEditCurrentRent",
                        .Kind = TEditorKind::MoneyEdit,
                        .DataSource = KSource,
                        .Field = "CurrentRent"};
// The tick is kept in TempSort as the words True and False. Run writes "False" for a new tenant
// and the before-post handler compares with "True", so the spelling must stay the same in the
// three places.
const TEditorSpec KProRata{.Name = "CheckProRata",
                           .Kind = TEditorKind::CheckBox,
                           .DataSource = KSource,
                           .Field = "TempSort",
                           .ValueChecked = "True",
                           .ValueUnchecked = "False"};
// Edits NextRentDue: the first full period while adding, the next due date of an existing tenant,
// which is locked.
const TEditorSpec KFirstFullPeriod{.Name = "DatePickerFirstFullPeriod",
                                   .Kind = TEditorKind::DatePicker,
                                   .DataSource = KSource,
                                   .Field = "NextRentDue"};
const TEditorSpec KDeposit{
    .Name = "DBMoneyEditDeposit", .Kind = TEditorKind::MoneyEdit, .DataSource = KSource, .Field = "Deposit"};
const TEditorSpec KDepositReturned{.Name = "DBMoneyEditDepositReturned",
                                   .Kind = TEditorKind::MoneyEdit,
                                   .DataSource = KSource,
                                   .Field = "DepositReturned"};

struct TFieldLabel {
  const char* Field;
  const char* Label;
  // Passed on to the field's Required flag, which CheckRequired reads again. IsDeleted and
  // TenantName are required yet hidden, so code fills them in for a new tenant.
  bool Required;
};
// Labels in words for every field shown, and the required ones.
constexpr TFieldLabel KFieldLabels[] = {
    {"IsDeleted", "Deleted", true},
    {"PropertyId", "Property", true},
    {"TenantName", "Person Name", true},
    {"Email", "Email", false},
    {"MobilePhone", "Mobile Phone", false},
    {"HomePhone", "Home Phone", false},
    {"WorkPhone", "Work Phone", false},
    {"ContactAddress", "Contact Address", false},
    {"TenancyStart", "Tenancy Start Date", true},
    {"TenancyEnd", "Tenancy End Date", false},
    {"Deposit", "Deposit", false},
    {"DepositReturned", "Deposit Returned", false},
    {"DepositReturnedDate", "Deposit Returned Date", false},
    {"CurrentRent", "Rent", false},
    {"RentPeriod", "Rent Period", true},
    {"RentStartDate", "Rent Start Date", true},
    {"Notes", "Notes", false},
    {"ReferenceDetails", "Reference Details", false},
    {"NextRentDue", "Next Rent Due", false},
    {"Unit", "Unit", false},
    {"AdvancePayments", "Payments in Advance", true},
    {"LastName", "Last Name", true},
    {"FirstName", "First Name", true},
    {"Title", "Title", false},
    {"Company", "Company", false},
    {"Active", "Active", false},
    {"TempSort", "Pro rate initial rent", false},
    {"BankAccountId", "Bank Account", false},
    {"UpdateAccounts", "Update existing", false},
    {"MovedIn", "Move-In Date", false},
    {"MovedOut", "Move-Out Date", false},
    {"UnitId", "Unit", false},
};
constexpr const char* KHiddenFields[] = {"IsDeleted", "TenantName", "TenantId", "TempRentDate", "UnitId"};
// The order counts: the field at index k gets tag 111 + k, so CustomNumber1 at index 3 has tag 114
// and CustomDate1 has 117. The tag selects the label and the visibility in the settings, so
// reordering would swap them between fields.
constexpr const char* KCustomFields[] = {"CustomString1", "CustomString2", "CustomString3", "CustomNumber1",
                                         "CustomNumber2", "CustomNumber3", "CustomDate1"};
constexpr int KFirstCustomTag = 111;
// The walk of OK, in the fields' order.
constexpr const char* KRequiredWalk[] = {"PropertyId",      "TenancyStart", "RentPeriod", "RentStartDate",
                                         "AdvancePayments", "LastName",     "FirstName"};
constexpr int KEditWidth = 24;

tvwidgets::TRecordViewItem Item(const char* field, const char* label = "",
                                const TEditorSpec* editor = nullptr, int width = KEditWidth) {
  return {.Field = field, .EditWidth = width, .Label = label, .Editor = editor};
}

// The seven custom fields are offered here unconditionally; the BeforeCreateControl hook from
// MakePanel decides which of them get a control.
std::vector<tvwidgets::TRecordViewItem> TenantItems() {
  std::vector<tvwidgets::TRecordViewItem> items = {
      Item("LastName"),  Item("FirstName"),       Item("Title", "", &KLookupTitle),
      Item("Email"),     Item("Company"),         Item("MobilePhone"),
      Item("HomePhone"), Item("WorkPhone"),       Item("ContactAddress"),
      Item("Notes"),     Item("ReferenceDetails")};
  for (const char* custom : KCustomFields) items.push_back(Item(custom));
  items.push_back(Item("BankAccountId", "", &KBankAccount));
  items.push_back(Item("UpdateAccounts", "", &KUpdateAccounts));
  return items;
}

// WireEditors looks up the editors of these specs by name and throws when one is absent, so an
// item taken out here must go there too.
std::vector<tvwidgets::TRecordViewItem> PropertyItems() {
  return {Item("PropertyId", "", &KProperty),
          Item("Unit", "", &KUnit),
          Item("TenancyStart", "Tenancy Start"),
          Item("TenancyEnd", "Tenancy End"),
          Item("MovedIn"),
          Item("MovedOut"),
          Item("Active"),
          Item("RentPeriod", "", &KRentPeriod),
          Item("RentStartDate"),
          Item("CurrentRent", "", &KRent),
          Item("ProRatedExpenses", "Pro Rata Expenses"),
          Item("TempSort", "", &KProRata),
          Item("NextRentDue", "First full rent period", &KFirstFullPeriod),
          Item("AdvancePayments"),
          Item("Deposit", "", &KDeposit),
          Item("DepositReturnedDate"),
          Item("DepositReturned", "", &KDepositReturned)};
}

bool IsCustomField(const std::string& name) {
  for (const char* custom : KCustomFields)
    if (name == custom) return true;
  return false;
}

// The editor wins over the field where it exists, and an editor without a valid amount counts as
// 0, not as null. Amounts are in ten-thousandths, so 12.50 is 125000.
int64_t AmountOf(const tvwidgets::TDBMoneyEdit* edit, const TField& field) {
  if (edit) return edit->Amount().value_or(0);
  return field.IsNull() ? 0 : field.AsCurrency();
}

// A write to a field locked for the user (the next due date of an existing tenant).
void WriteLocked(TField& field, const tvds::TVariant& value) {
  // The earlier flag is put back as it was, so a field open to the user, as when adding, stays
  // open.
  const bool readOnly = field.ReadOnly();
  field.SetReadOnly(false);
  field.SetValue(value);
  field.SetReadOnly(readOnly);
}

}  // namespace

// Prepares the datasets without opening them. MakeFields comes last because it reads the field
// definitions, which need the database name, the SQL and the parameter type set above it.
TdlgEditTenant::TdlgEditTenant(tvdata::TDataModuleData& module)
    : QDialog(tvwidgets::DialogParent()), FModule(module), FContext(EditorContextOf(module)) {
  setObjectName("dlgEditTenant");
  setWindowTitle("Tenant Details");
  SetHelpContext(this, 4);
  const std::string database = module.DbPrimary().DatabaseName();

  sqlTenant_.SetName("sqlTenant_");
  sqlTenant_.SetDatabaseName(database);
  // The row is edited and posted through this query itself, so the result must be updatable.
  sqlTenant_.SetRequestLive(true);
  sqlTenant_.SetSQL("select *, false as UpdateAccounts\nfrom tenant \nwhere TenantId = :TenantId");
  tvdata::Param(sqlTenant_, "TenantId").SetDataType(tvds::TFieldType::ftInteger);
  sqlTenant_.OnNewRecord = [this](tvds::TDataSet& dataSet) { sqlTenant_NewRecord(dataSet); };
  sqlTenant_.BeforePost = [this](tvds::TDataSet& dataSet) { sqlTenant_BeforePost(dataSet); };
  sqlTenant_.OnCalcFields = [this](tvds::TDataSet& dataSet) { sqlTenant_CalcFields(dataSet); };
  DataSourceTenant.SetName(KSource);
  DataSourceTenant.SetDataSet(&sqlTenant_);

  const auto codes = [&database](dezivadb::TDEZIVAQuery& query, const char* name, const std::string& sql) {
    query.SetName(name);
    query.SetDatabaseName(database);
    query.SetSQL(sql);
  };
  codes(sqlRentPeriod_, "sqlRentPeriod_",
        "SELECT * from TypeCodeDescription\nwhere Type = 'RENTP'\n  and Code <> 0\norder by Description");
  codes(sqlTitle_, "sqlTitle_",
        "SELECT * from TypeCodeDescription\nwhere Type = 'TITLE'\n  and Code >= 0\norder by Description");
  // The limit of -2 keeps the "(From Property)" choice in the list: sqlTenant_NewRecord presets it
  // and sqlTenant_BeforePost resolves it to the property's own account.
  codes(sqlBankAccounts_, "sqlBankAccounts_",
        "select Type, Code, Description\nfrom TypeCodeDescription\nwhere Type = 'BANKA' and Code >= -2\n"
        "ORDER BY Description");
  tblPropertyUnits_.SetName("tblPropertyUnits_");
  tblPropertyUnits_.SetDatabaseName(database);
  tblPropertyUnits_.SetTableName("Units");
  // The master link follows the tenant row's PropertyId through this index, so the lookup list and
  // LocateUnit see the units of the chosen property and not those of others with the same name.
  tblPropertyUnits_.SetIndexName("ByProperty");
  tblPropertyUnits_.SetMasterSource(&DataSourceTenant);
  tblPropertyUnits_.SetMasterFields("PropertyId");

  // The dialog's own datasets first, then the module's (the property list).
  const auto moduleSource = FContext.DataSource;
  // The earlier function is captured as a copy because the member holding it is replaced here;
  // reaching it through FContext would make the new function call itself.
  FContext.DataSource = [this, moduleSource](const std::string& name) {
    return name == KSource ? &DataSourceTenant : moduleSource(name);
  };
  const auto moduleDataSet = FContext.DataSet;
  FContext.DataSet = [this, moduleDataSet](const std::string& name) -> tvds::TDataSet* {
    for (tvds::TDataSet* own : std::initializer_list<tvds::TDataSet*>{&sqlRentPeriod_, &sqlTitle_,
                                                                      &sqlBankAccounts_, &tblPropertyUnits_})
      if (own->Name() == name) return own;
    return moduleDataSet(name);
  };
  MakeFields();
}

TdlgEditTenant::~TdlgEditTenant() {
  // The editors go before the datasets they show.
  delete GroupTenant;
  delete GroupProperty;
  // The units follow the tenant row through DataSourceTenant, so they are closed and unlinked
  // before that source loses its dataset.
  tblPropertyUnits_.Close();
  tblPropertyUnits_.SetMasterSource(nullptr);
  sqlTenant_.Close();
  DataSourceTenant.SetDataSet(nullptr);
}

// Creates the fields before the query is opened, so that labels, flags and handlers are in place
// when Run opens or inserts the row.
void TdlgEditTenant::MakeFields() {
  sqlTenant_.InitFieldDefs();
  for (int i = 0; i < sqlTenant_.FieldDefs().Count(); ++i) {
    tvds::TFieldDef* def = sqlTenant_.FieldDefs().Items(i);
    if (def->DataType() != tvds::TFieldType::ftUnknown) def->CreateField(&sqlTenant_);
  }
  // This field is no column of the query. sqlTenant_CalcFields fills it from the property and rent
  // period, and it is read-only because nothing could store it.
  TField* expenses = tvds::CreateFieldOfType(&sqlTenant_, tvds::TFieldType::ftCurrency, 0);
  expenses->SetFieldName("ProRatedExpenses");
  expenses->SetFieldKind(tvds::TFieldKind::fkCalculated);
  expenses->SetDisplayLabel("Pro Rata Expenses");
  expenses->SetReadOnly(true);
  expenses->SetDataSet(&sqlTenant_);
  const std::string money = FModule.CurrencyDisplayFormat();
  for (TField* field : sqlTenant_.Fields().List()) {
    // Clearing the flag first makes KFieldLabels the one place that decides what is required; the
    // loop over that table must therefore come after this one.
    field->SetRequired(false);
    if (field->DataType() == tvds::TFieldType::ftCurrency) field->SetDisplayFormat(money);
  }
  for (const TFieldLabel& label : KFieldLabels)
    if (TField* field = sqlTenant_.FindField(label.Field)) {
      field->SetDisplayLabel(label.Label);
      field->SetRequired(label.Required);
    }
  for (const char* hidden : KHiddenFields)
    if (TField* field = sqlTenant_.FindField(hidden)) field->SetVisible(false);
  tvdata::TUserSettings& settings = FModule.Services().Settings;
  // Seven is the length of KCustomFields and must change with it. The labels are the user's own
  // names for the fields, read by tag from the settings.
  for (int k = 0; k < 7; ++k)
    if (TField* field = sqlTenant_.FindField(KCustomFields[k])) {
      field->SetTag(KFirstCustomTag + k);
      field->SetDisplayLabel(settings.GetCustomFieldName(KFirstCustomTag + k));
    }
  sqlTenant_.FieldByName("BankAccountId").OnChange = [this](TField& field) {
    sqlTenant_BankAccountIdChange(field);
  };
  sqlTenant_.FieldByName("TenancyStart").OnChange = [this](TField& field) {
    sqlTenant_TenancyStartChange(field);
  };
  // The three dates share one validator, which takes the name for its message from the field it is
  // given.
  for (const char* date : {"TenancyStart", "TenancyEnd", "RentStartDate"})
    sqlTenant_.FieldByName(date).OnValidate = [this](TField& field) {
      sqlTenant_TenancyStartValidate(field);
    };
}

// A dialog of its own for the call. Pass -1 in tenantId to add; it then receives the new id after
// OK and is left unchanged on cancel. The answer is false when the user cancels or the tenant no
// longer exists.
bool TdlgEditTenant::EditTenant(tvdata::TDataModuleData& module, int32_t propertyId, int32_t& tenantId) {
  TdlgEditTenant dialog(module);
  return dialog.Run(propertyId, tenantId);
}

bool TdlgEditTenant::Adding() const {
  return FAdding;
}

// Works in three stages: prepare the row, show the dialog, then act on what the post left in the
// members. FAdding is set first because handlers, labels and the post depend on it.
bool TdlgEditTenant::Run(int32_t propertyId, int32_t& tenantId) {
  FAdding = tenantId == -1;
  // The property list belongs to the module and may already be in use, so it is opened if needed
  // and not closed again here.
  tvds::TDataSet* properties = FModule.DataSet("sqlPropertyList_");
  if (properties && !properties->Active()) properties->Open();
  sqlRentPeriod_.Open();
  sqlTitle_.Open();
  sqlBankAccounts_.Open();
  // Closed first so that the parameter takes effect on the next open. With -1 the query is opened
  // just to have a dataset to insert into.
  sqlTenant_.Close();
  tvdata::Param(sqlTenant_, "TenantId").SetAsInteger(tenantId);
  sqlTenant_.Open();
  tblPropertyUnits_.Open();
  bool rates = false;
  if (FAdding) {
    // Insert runs sqlTenant_NewRecord, so the defaults are in the row before the property and the
    // pro rata mark are set.
    sqlTenant_.Insert();
    sqlTenant_.FieldByName("PropertyId").SetAsInteger(propertyId);
    sqlTenant_.FieldByName("TempSort").SetAsString("False");
  } else {
    if (sqlTenant_.IsEmpty()) return false;  // gone since the list showed it
    // CheckRequired passes over read-only fields, so a locked PropertyId is not asked for.
    // NextRentDue can still be moved by the before-post handler, through WriteLocked.
    for (const char* locked : {"PropertyId", "TempSort", "NextRentDue"})
      sqlTenant_.FieldByName(locked).SetReadOnly(true);
    // Rent, rent start and period of a tenant with rent rates follow the rates only.
    rates = FModule.RentRateCount(tenantId) > 0;
    if (rates)
      for (const char* locked : {"CurrentRent", "RentStartDate", "RentPeriod"})
        sqlTenant_.FieldByName(locked).SetReadOnly(true);
  }
  // The panels come after the locks and the insert, because their controls are styled and labelled
  // from the fields as they stand now.
  BuildPanels();
  // Starts disabled; a change of the bank account of an existing tenant enables it.
  CheckUpdateAccounts->setEnabled(false);
  DatePickerFirstFullPeriod->setEnabled(false);
  btnRentRates->setEnabled(!FAdding);
  btnRentRates->setVisible(rates);
  if (rates) {
    DBMoneyEditCurrentRent->SetReadOnly(true);
    lookupRentalPeriods->SetReadOnly(true);
  }
  // Starting from the stored text lets SyncUnit recognise an unchanged unit and leave its UnitId
  // alone.
  FLastUnit = sqlTenant_.FieldByName("Unit").AsString();
  FUpdateAccounts = false;

  const int result = tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this);
  if (result != mrOk) {
    // Dropped before the editors lose the focus, which would write them.
    wwRecordViewPanel1->ResetEditors();
    wwRecordViewPanel2->ResetEditors();
    if (tvdata::Editing(sqlTenant_)) sqlTenant_.Cancel();
    return false;
  }
  // BitBtn2Click has normally posted already, and the row is then no longer in edit state; this
  // covers a row that still is.
  if (tvdata::Editing(sqlTenant_)) PostWithUnit();

  // The before-post handler has already reduced the user's tick to the case that needs work: an
  // existing tenant whose account really changed. FBankAccountId holds the resolved account.
  if (FUpdateAccounts) FModule.ChangeTenantBankAccount(FTenantId, FBankAccountId);
  if (FAdding) {
    tenantId = FTenantId;
    // Turns ten-thousandths into currency units: an FRent of 7505000 becomes 750.5. The charge is
    // made after the tenant's post has been committed, because it needs the new id.
    const double rent = static_cast<double>(FRent) / 10000.0;
    if (FProRata)
      FModule.AddProRatedRentCharge(FPropertyId, FTenantId, true, rent, FFirstFullPeriod, FRentStartDate,
                                    FRentPeriod);
    else
      FModule.AddCharge(FPropertyId, FTenantId, false, "", rent, "Rent Due", "Rent", FRentStartDate);
  }
  return true;
}

// Both panels share the data source, the context and the AfterCreateControl hook. The custom
// fields stand in the first panel, so it alone gets the hook that can turn a control down.
tvwidgets::TRecordViewPanel* TdlgEditTenant::MakePanel(const char* name, bool first, int memoLines) {
  tvwidgets::TRecordViewDefinition definition{
      .Name = name, .Items = first ? TenantItems() : PropertyItems(), .MemoLines = memoLines};
  tvwidgets::TRecordViewHooks hooks;
  if (first)
    hooks.BeforeCreateControl = [this](const TField& field, bool& accept) {
      if (IsCustomField(field.FieldName())) FModule.CustomFieldVisible(static_cast<int>(field.Tag()), accept);
    };
  hooks.AfterCreateControl = [this](const TField& field, tvwidgets::TRecordViewRow& row) {
    wwRecordViewPanel1AfterCreateControl(field, row);
  };
  auto* panel = new tvwidgets::TRecordViewPanel(definition, DataSourceTenant, FContext, hooks);
  panel->setObjectName(name);
  return panel;
}

// Serves both panels. The row is turned into the module's own control record, styled and labelled
// there, and then written back to the row.
void TdlgEditTenant::wwRecordViewPanel1AfterCreateControl(const TField& field,
                                                          tvwidgets::TRecordViewRow& row) {
  std::string editor;
  // Custom editors are handed on by their spec's name. An editor whose name begins with "Edit" is
  // handed on with an empty name.
  if (row.Editor && !row.Editor->objectName().startsWith("Edit"))
    editor = row.Editor->objectName().toStdString();
  tvdata::TRecordViewControl control = RecordViewControlOf(row, editor);
  tvdata::TDataModuleData::StyleFieldEdit(field, false, control);
  FModule.SetFieldLabel(field, control);
  // Placed after SetFieldLabel so that it has the last word: "First full rent period" makes sense
  // while adding, but for an existing tenant the field is the next due date.
  if (field.FieldName() == "NextRentDue" && !FAdding) control.Label = "Next Rent Due";
  ApplyRecordViewControl(control, row);
}

// Lays out the panels and buttons and wires the editors last: findChild can reach them once the
// panels sit in group boxes that are children of the dialog.
void TdlgEditTenant::BuildPanels() {
  const auto group = [this](const char* name, const char* caption, tvwidgets::TRecordViewPanel* panel) {
    auto* box = new QGroupBox(caption, this);
    box->setObjectName(name);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(panel);
    layout->addStretch(1);
    return box;
  };
  wwRecordViewPanel1 = MakePanel("wwRecordViewPanel1", true, 3);
  wwRecordViewPanel2 = MakePanel("wwRecordViewPanel2", false, 4);
  GroupTenant = group("GroupBox1", "  Tenant  ", wwRecordViewPanel1);
  GroupProperty = group("GroupBox2", "  Property  ", wwRecordViewPanel2);

  const TDataModuleShared* shared = TDataModuleShared::Instance();
  const auto button = [this, shared](const char* name, TBitBtnKind kind, const char* caption,
                                     const char* hint) {
    auto* made = new TqrwBitBtn(this);
    made->setObjectName(name);
    made->SetKind(kind);
    made->setText(caption);
    made->setToolTip(hint);
    // Without the shared images the buttons still work and show their text.
    if (shared) made->SetImages(&shared->imgXILButtons);
    return made;
  };
  BitBtn2 = button("BitBtn2", TBitBtnKind::bkOK, "OK", "Close and accept changes");
  BitBtn2->OnClick = [this] { BitBtn2Click(); };
  BitBtn1 = button("BitBtn1", TBitBtnKind::bkCancel, "Cancel", "Close and discard changes");
  btnRentRates =
      button("btnRentRates", TBitBtnKind::bkCustom, "View Rent Rates", "View Rent Rates for selected tenant");
  // Otherwise Qt could make this button the dialog's default, and Enter would open the rent rates
  // instead of pressing OK.
  btnRentRates->setAutoDefault(false);
  btnRentRates->OnClick = [this] { btnRentRatesClick(); };
  auto* buttons = new QDialogButtonBox(this);
  buttons->setObjectName("Panel1");
  buttons->addButton(btnRentRates, QDialogButtonBox::ActionRole);
  buttons->addButton(BitBtn2, QDialogButtonBox::AcceptRole);
  buttons->addButton(BitBtn1, QDialogButtonBox::RejectRole);

  auto* panels = new QHBoxLayout;
  panels->addWidget(GroupTenant, 1);
  panels->addWidget(GroupProperty, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(panels, 1);
  layout->addWidget(buttons);
  WireEditors();
}

// Binds the members to the editors the panels created, by object name, and then sets their
// behaviour. It must run before code that uses those members.
void TdlgEditTenant::WireEditors() {
  // A missing editor stops the dialog while it is being built, with its name in the message,
  // rather than leaving a null member for a later handler.
  const auto find = [this]<typename T>(T*& member, const char* name) {
    member = findChild<T*>(name);
    if (!member) throw std::logic_error(std::string("The tenant dialog has no editor ") + name);
  };
  find(lookupTitle, "lookupTitle");
  find(luComboBankAccount, "luComboBankAccount");
  find(CheckUpdateAccounts, "CheckUpdateAccounts");
  find(luComboTenantProperty, "luComboTenantProperty");
  find(lookupUnit, "lookupUnit");
  find(lookupRentalPeriods, "lookupRentalPeriods");
  find(DBMoneyEditCurrentRent, "DBMoneyEditCurrentRent");
  find(CheckProRata, "CheckProRata");
  find(DatePickerFirstFullPeriod, "DatePickerFirstFullPeriod");
  find(DBMoneyEditDeposit, "DBMoneyEditDeposit");
  find(DBMoneyEditDepositReturned, "DBMoneyEditDepositReturned");
  // Account, property and rent period must be picked from their lists, since a code or id is
  // stored.
  for (tvwidgets::TDBLookupCombo* list : {luComboBankAccount, luComboTenantProperty, lookupRentalPeriods})
    list->SetDropDownList(true);
  // Free text is allowed here because a name the property lacks becomes a new unit in
  // PostWithUnit.
  lookupUnit->SetDropDownList(false);
  // The date may be left empty; the before-post handler then takes the rent start date for it.
  DatePickerFirstFullPeriod->SetShowCheckBox(true);
  DatePickerFirstFullPeriod->SetAllowNull(true);

  // Only a click of the user's counts (a tick set by code is not a wish to move the accounts).
  connect(CheckUpdateAccounts, &QCheckBox::clicked, this,
          [this](bool checked) { FUpdateAccounts = checked; });
  // The click runs inside Guard because an exception must not escape from a slot into Qt's event
  // handling.
  connect(CheckProRata, &QCheckBox::clicked, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { CheckProRataClick(); }); });
  // The UnitId belonged to the property chosen before, so it is dropped and the list is read again
  // for the new one. Closing the list without a choice changes nothing.
  luComboTenantProperty->OnCloseUp = [this](tvwidgets::TDBLookupCombo&, bool chosen) {
    if (!chosen || !tvdata::Editing(sqlTenant_)) return;
    sqlTenant_.FieldByName("UnitId").Clear();
    lookupUnit->RefreshRows();
  };
  // The rent of an existing tenant is better changed through a rent rate: tip 2 says so.
  for (QWidget* editor :
       std::initializer_list<QWidget*>{lookupRentalPeriods, DBMoneyEditCurrentRent, lookupUnit})
    tvwidgets::EditorLinkOf(*editor)->OnEnter = [this](QWidget&) {
      if (!FAdding) FModule.Services().Shell.ShowTip(2, false);
    };
  // Leaving the box may also fill in the unit's rent and period; the call made by OK passes false
  // and so changes neither.
  tvwidgets::EditorLinkOf(*lookupUnit)->OnExit = [this](QWidget&) { SyncUnit(true); };
}

// Null when neither panel shows the field. A panel not yet built is skipped.
const tvwidgets::TRecordViewRow* TdlgEditTenant::RowOf(const std::string& field) const {
  for (const tvwidgets::TRecordViewPanel* panel : {wwRecordViewPanel1, wwRecordViewPanel2})
    if (const tvwidgets::TRecordViewRow* row = panel ? panel->Row(field) : nullptr) return row;
  return nullptr;
}

// ---- OK and the post

void TdlgEditTenant::BitBtn2Click() {
  // Text still in an editor must reach the row before it is matched, checked and posted. An editor
  // that refuses its text ends the click here.
  if (!wwRecordViewPanel1->CommitEditors() || !wwRecordViewPanel2->CommitEditors()) throw tvds::EAbort();
  // Must follow the commit, since it reads Unit from the row. The false keeps OK from altering a
  // rent the user has already seen.
  SyncUnit(false);
  if (!CheckRequired()) throw tvds::EAbort();
  // Posting inside the click raises a refusal here, before Run goes on to charges and accounts.
  if (tvdata::Editing(sqlTenant_)) PostWithUnit();
}

// Stops at the first required field left empty, puts the focus on its editor and names it in a
// warning, so the user is told of one field at a time.
bool TdlgEditTenant::CheckRequired() {
  for (const char* name : KRequiredWalk) {
    TField& field = sqlTenant_.FieldByName(name);
    // What the user cannot fill in is not asked for: fields locked for an existing tenant, or
    // hidden ones.
    if (!field.Required() || field.ReadOnly() || !field.Visible()) continue;
    // A tenant belongs to a property: no id (-1) is as empty as none.
    const bool empty = field.IsNull() || (field.FieldName() == "PropertyId" && field.AsInteger() < 0);
    const tvwidgets::TRecordViewRow* row = RowOf(name);
    // A field without a row in either panel is passed over, as there would be no editor to send
    // the user to.
    if (!empty || !row) continue;
    row->Editor->setFocus();
    tvdata::ShowWarning(field.DisplayLabel() + " is required.");
    return false;
  }
  return true;
}

// A unit the property lacks is appended with the post, in one transaction: a post refused leaves
// no stray unit behind.
void TdlgEditTenant::PostWithUnit() {
  TField& unitId = sqlTenant_.FieldByName("UnitId");
  const std::string text = sqlTenant_.FieldByName("Unit").AsString();
  // Decided before the transaction starts. An empty text means no unit and appends nothing.
  const bool append = !text.empty() && !LocateUnit(text);
  tvdata::TTransactionGuard guard(FModule.DbPrimary(), {"Tenant", "Units"});
  try {
    if (append) {
      tblPropertyUnits_.Append();
      tblPropertyUnits_.FieldByName("PropertyId")
          .SetAsInteger(sqlTenant_.FieldByName("PropertyId").AsInteger());
      tblPropertyUnits_.FieldByName("Name").SetAsString(text);
      tblPropertyUnits_.Post();
      // The unit is posted first so that its new id can go into the tenant row before that row is
      // posted.
      unitId.SetAsInteger(tblPropertyUnits_.LastInsertedId());
    }
    sqlTenant_.Post();
    guard.Commit();
  } catch (...) {
    // A unit row still being entered is abandoned before the rollback, so the table is out of edit
    // state when it is refreshed.
    if (tvdata::Editing(tblPropertyUnits_)) tblPropertyUnits_.Cancel();
    try {
      guard.Rollback();
      if (append) {
        // The id set above belongs to a unit that the rollback removed. It is cleared and the list
        // read again, so that a second OK finds the unit missing and appends it anew.
        if (tvdata::Editing(sqlTenant_)) unitId.Clear();
        tblPropertyUnits_.Refresh();
      }
    } catch (...) {
      // The refusal of the post is the failure to report.
    }
    throw;
  }
  if (append) tblPropertyUnits_.Refresh();
  // The before-post handler stores -1 while the row has no id, so the id of a new tenant is taken
  // here, after the post. Run hands it to the caller and to the first charge.
  if (FAdding) FTenantId = sqlTenant_.LastInsertedId();
}

// Presets a new tenant from the user's settings. A setting of 0 counts as not set: payments in
// advance become 1 and the rent period -1.
void TdlgEditTenant::sqlTenant_NewRecord(tvds::TDataSet& dataSet) {
  tvdata::TUserSettings& settings = FModule.Services().Settings;
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
  const int advance = settings.GetRentPaymentsInAdvance();
  dataSet.FieldByName("AdvancePayments").SetAsInteger(advance != 0 ? advance : 1);
  const int period = settings.GetRentPaymentPeriod();
  dataSet.FieldByName("RentPeriod").SetAsInteger(period != 0 ? period : -1);
  dataSet.FieldByName("Active").SetAsBoolean(true);
  // The rent is rounded to ten-thousandths, so 750.5 is stored as 7505000. A rate of 0 or less
  // leaves the rent empty, which still lets SyncUnit fill in the unit's rent.
  if (const double rent = settings.GetRentRate(); rent > 0)
    dataSet.FieldByName("CurrentRent").SetAsCurrency(static_cast<int64_t>(std::llround(rent * 10000.0)));
  dataSet.FieldByName("BankAccountId").SetAsInteger(-2);
}

// Completes the row and then copies what Run needs into the members. The dates and amounts are
// settled first because the copies are taken from them; a value changed below the copies would
// reach the database but not the first charge.
void TdlgEditTenant::sqlTenant_BeforePost(tvds::TDataSet& dataSet) {
  TField& next = dataSet.FieldByName("NextRentDue");
  TField& start = dataSet.FieldByName("RentStartDate");
  const bool editing = dataSet.State() == tvds::TDataSetState::dsEdit;
  // The first due date moves with the rent start while it still was that start.
  if (editing && next.Value() == start.OldValue() && start.Value() != start.OldValue())
    WriteLocked(next, start.Value());
  if (next.IsNull()) WriteLocked(next, start.Value());
  // Equal dates pass, which is the normal case when the due date was just taken from the rent
  // start. The exception stops the post, and PostWithUnit rolls back.
  if (!next.IsNull() && !start.IsNull() && start.AsDateTime() > next.AsDateTime())
    throw tvdata::ENonLoggedException("\"First full rent period\" must be after \"Rent Start\"");

  // Builds the name as last name, comma, first name, then title, as in "Smith, Ann Mrs". An empty
  // first name or title is left out together with its separator.
  std::string name = dataSet.FieldByName("LastName").AsString();
  if (const std::string first = dataSet.FieldByName("FirstName").AsString(); !first.empty())
    name += ", " + first;
  if (const std::string title = dataSet.FieldByName("Title").AsString(); !title.empty()) name += " " + title;
  dataSet.FieldByName("TenantName").SetAsString(name);

  TField& rent = dataSet.FieldByName("CurrentRent");
  // A rent governed by rent rates is read-only and is left as it is; otherwise the editor's amount
  // is taken.
  if (!rent.ReadOnly()) rent.SetAsCurrency(AmountOf(DBMoneyEditCurrentRent, rent));
  TField& deposit = dataSet.FieldByName("Deposit");
  deposit.SetAsCurrency(AmountOf(DBMoneyEditDeposit, deposit));
  TField& returned = dataSet.FieldByName("DepositReturned");
  // A returned deposit of 0 is stored as null, meaning nothing returned, whereas the deposit
  // itself is stored as 0.
  if (const int64_t amount = AmountOf(DBMoneyEditDepositReturned, returned); amount != 0)
    returned.SetAsCurrency(amount);
  else
    returned.Clear();

  FPropertyId = dataSet.FieldByName("PropertyId").AsInteger();
  FProRata = dataSet.FieldByName("TempSort").AsString() == "True" && !next.IsNull();
  FTenantId = dataSet.FieldByName("TenantId").IsNull() ? -1 : dataSet.FieldByName("TenantId").AsInteger();
  FRentPeriod = dataSet.FieldByName("RentPeriod").AsInteger();
  FRent = rent.IsNull() ? 0 : rent.AsCurrency();
  // A missing date is copied as 0, here and for the first full period.
  FRentStartDate = start.IsNull() ? 0 : start.AsDateTime();
  FFirstFullPeriod = next.IsNull() ? 0 : next.AsDateTime();

  TField& account = dataSet.FieldByName("BankAccountId");
  // The tick survives only together with a changed account on an existing tenant; ticking the box
  // and then choosing the old account again moves nothing.
  FUpdateAccounts = FUpdateAccounts && editing && account.Value() != account.OldValue();
  FBankAccountId = account.IsNull() ? -1 : account.AsInteger();
  if (FUpdateAccounts && FBankAccountId == -2) {
    // "(From Property)": the income rows take the property's own account.
    const tvds::TVariant own = FModule.DataSet("sqlPropertyList_")
                                   ->Lookup("PropertyId", tvds::TVariant(FPropertyId), "BankAccountId");
    // A property without an account of its own gives -1, the same value as an empty BankAccountId.
    FBankAccountId = own.IsNull() ? -1 : static_cast<int32_t>(own.AsInt64());
  }
}

// Shows the tenant's share of the property's expenses for the chosen period. Without a period or a
// real property (null or below 0) the field is left empty instead of asking the module.
void TdlgEditTenant::sqlTenant_CalcFields(tvds::TDataSet& dataSet) {
  TField& property = dataSet.FieldByName("PropertyId");
  TField& period = dataSet.FieldByName("RentPeriod");
  TField& expenses = dataSet.FieldByName("ProRatedExpenses");
  if (property.IsNull() || period.IsNull() || property.AsInteger() < 0) {
    expenses.Clear();
    return;
  }
  const double share = FModule.ProRataCharge(property.AsInteger(), period.AsInteger());
  // Rounded to ten-thousandths rather than cut off, so a share of 12.5 becomes 125000 and a binary
  // fraction just below a whole step is not lost.
  expenses.SetAsCurrency(static_cast<int64_t>(std::llround(share * 10000.0)));
}

void TdlgEditTenant::sqlTenant_TenancyStartChange(TField& field) {
  TField& start = sqlTenant_.FieldByName("RentStartDate");
  // The tenancy start is offered as the rent start while that is empty. A date already there, or
  // one locked by rent rates, is kept.
  if (!field.IsNull() && start.IsNull() && !start.ReadOnly()) start.SetValue(field.Value());
}

void TdlgEditTenant::sqlTenant_TenancyStartValidate(TField& field) {
  // An empty date passes, so the optional tenancy end can be cleared; 1 January 1950 itself passes
  // too.
  if (!field.IsNull() && field.AsDateTime() < tvds::EncodeDate(1950, 1, 1))
    throw tvdata::ENonLoggedException(field.DisplayLabel() + " is before 1950.");
}

void TdlgEditTenant::sqlTenant_BankAccountIdChange(TField&) {
  // The handler is attached before the panels exist, hence the null test. A new tenant has no
  // earlier account rows to move, so the box stays disabled while adding.
  if (!FAdding && CheckUpdateAccounts) CheckUpdateAccounts->setEnabled(true);
}

// The date picker follows the tick. While adding, a tick also offers the rent start as the first
// full period if none is set; unticking leaves the date in place.
void TdlgEditTenant::CheckProRataClick() {
  const bool ticked = CheckProRata->isChecked();
  DatePickerFirstFullPeriod->setEnabled(ticked);
  if (!FAdding || !tvdata::Editing(sqlTenant_)) return;
  TField& next = sqlTenant_.FieldByName("NextRentDue");
  TField& start = sqlTenant_.FieldByName("RentStartDate");
  if (ticked && next.IsNull() && !start.IsNull()) next.SetValue(start.Value());
}

// Pending changes are saved first, because the rates are edited by tenant id outside this row and
// the refresh afterwards reads the row anew. The button is disabled while adding, so an id exists.
void TdlgEditTenant::btnRentRatesClick() {
  if (tvdata::Editing(sqlTenant_)) {
    if (!wwRecordViewPanel1->CommitEditors() || !wwRecordViewPanel2->CommitEditors()) throw tvds::EAbort();
    PostWithUnit();
  }
  const int32_t tenantId = sqlTenant_.FieldByName("TenantId").AsInteger();
  FModule.EditTenantRentRates(tenantId);
  // Brings in what the rate editing may have changed in the tenant's row.
  sqlTenant_.Refresh();
}

// ---- units

bool TdlgEditTenant::LocateUnit(const std::string& text) {
  // On success the units table stands on the row found, and the callers read UnitId, Rent and
  // RentPeriod from there.
  if (!tblPropertyUnits_.Active() || text.empty()) return false;
  if (!tblPropertyUnits_.Locate("Name", tvds::TVariant(text), tvds::loCaseInsensitive)) return false;
  const std::string found = tblPropertyUnits_.FieldByName("Name").AsString();
  // A hit counts only if the whole name agrees apart from case: "flat 1" finds "Flat 1" but does
  // not settle for "Flat 10".
  if (found.size() != text.size()) return false;
  // The bytes go through unsigned char because tolower is undefined for negative values, which
  // letters outside ASCII can have in a plain char.
  for (size_t i = 0; i < found.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(found[i])) !=
        std::tolower(static_cast<unsigned char>(text[i])))
      return false;
  return true;
}

// Does two jobs: keeps UnitId in step with the typed text and, with fillRent, takes over the
// unit's rent and period. Outside edit or insert state it does nothing.
void TdlgEditTenant::SyncUnit(bool fillRent) {
  if (!tvdata::Editing(sqlTenant_)) return;
  TField& unitId = sqlTenant_.FieldByName("UnitId");
  const std::string text = sqlTenant_.FieldByName("Unit").AsString();
  // Unchanged text keeps its UnitId, and an empty text clears it even when nothing changed.
  if (text != FLastUnit || text.empty()) {
    FLastUnit = text;
    if (text.empty())
      unitId.Clear();
    else if (LocateUnit(text))
      unitId.SetValue(tblPropertyUnits_.FieldByName("UnitId").Value());
    // A text the property lacks becomes a unit with the post (PostWithUnit).
  }
  // The text is located again to place the units table on its row; the id comparison on the next
  // line then makes sure the values come from the unit the tenant refers to.
  if (!fillRent || unitId.IsNull() || !LocateUnit(text)) return;
  if (tblPropertyUnits_.FieldByName("UnitId").AsInteger() != unitId.AsInteger()) return;
  TField& rent = sqlTenant_.FieldByName("CurrentRent");
  // A rent already entered is kept, and the period with it: at 750.00 nothing is filled in, at 0
  // or empty the unit's values are used.
  if (rent.ReadOnly() || DBMoneyEditCurrentRent->Amount().value_or(0) != 0) return;
  TField& unitRent = tblPropertyUnits_.FieldByName("Rent");
  // A unit without a rent leaves the tenant's rent alone; the period is still considered on its
  // own.
  if (!unitRent.IsNull()) rent.SetValue(unitRent.Value());
  TField& period = sqlTenant_.FieldByName("RentPeriod");
  TField& unitPeriod = tblPropertyUnits_.FieldByName("RentPeriod");
  if (!period.ReadOnly() && !unitPeriod.IsNull()) period.SetValue(unitPeriod.Value());
}

}  // namespace tvui
