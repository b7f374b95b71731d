/*
 * Compares what each tenant was invoiced for pro-rata costs in a date range with their share of
 * the actual costs, and books the difference for the ticked rows. Run opens the per-group totals,
 * builds the fields, presets the range and lets ApplyDateRange open the tenant query.
 * sqlTenants_CalcFields then derives a row's due and remaining amounts from the group totals it
 * looks up. Ticks live in the Selected column of the query's result until btnOkClick walks the
 * rows and appends charges to Income. The date handlers share FChanging, so presetting both dates
 * loads the rows once.
 */
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <string>

#include "data/clock.h"
#include "data/data_module_rows.h"
#include "data/user_settings.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "ui/components/bit_btn.h"
#include "ui/dialogs/pro_rata_dialogs.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvds::TDateTime;
using tvds::TField;
using tvwidgets::TGridColumn;
using tvwidgets::TGridEditorKind;
using tvwidgets::TGridSummaryKind;
using tvwidgets::TGridTableView;

namespace {

// Finds the row of `from` with the same ProRataId as the current row and yields its `result`
// column. This relies on one row per group in `from`, which the group by of both total queries
// provides.
TField& AddLookup(tvds::TDataSet& dataSet, const char* name, tvds::TDataSet& from, const char* result) {
  TField& field = AddDerivedField(dataSet, name, tvds::TFieldType::ftFloat, name, tvds::TFieldKind::fkLookup);
  field.SetLookupDataSet(&from);
  field.SetKeyFields("ProRataId");
  field.SetLookupKeyFields("ProRataId");
  field.SetLookupResultField(result);
  return field;
}

}  // namespace

// Only configures the datasets and builds the controls. Opening waits for Run, since sqlTenants_
// needs its fields first and gets its parameter values in ApplyDateRange.
TfrmProRataCalculator::TfrmProRataCalculator(TFormProRataExpense& owner) : QDialog(&owner), FOwner(owner) {
  setObjectName("frmProRataCalculator");
  setWindowTitle("Pro Rata Final Payment Calculator");
  const char* database = TFormProRataExpense::DatabaseAlias();
  // The outer join keeps charges that have no tenant, so TenantId can be null in a row. Selected
  // is the literal false, so each reload of the query brings the rows back unticked.
  sqlTenants_.SetName("sqlTenants_");
  sqlTenants_.SetDatabaseName(database);
  // A charge dated on the day after the end belongs to the next period, not to this one too; the
  // engine adds no days to a parameter, so :UntilNext holds the day after the end.
  sqlTenants_.SetSQL(
      "select Tenant.PropertyId, Tenant.TenantId, TenantName, \n"
      "  PropertyName, ProRataId, Area, sum(AmountDue) as Invoiced, false as Selected\n"
      "from income left outer join tenant on income.tenantId = tenant.tenantid, property  \n"
      "where  \n"
      "  AmountDue is not null\n"
      "  and income.propertyId = property.PropertyId                           \n"
      "  and income.isdeleted = false\n"
      "  and property.isdeleted = false\n"
      "  and Income.CategoryId = -1\n"
      "  and  (IncomeDate >= :From) and (IncomeDate < :UntilNext)\n"
      "group by Tenant.PropertyId, Tenant.tenantId, TenantName, PropertyName, ProRataId, Area\n"
      "order by TenantName, PropertyName");
  for (const char* name : {"From", "UntilNext"})
    tvdata::Param(sqlTenants_, name).SetDataType(tvds::TFieldType::ftDate);
  sqlTenants_.OnCalcFields = [this](tvds::TDataSet& dataSet) { sqlTenants_CalcFields(dataSet); };
  dscExpenses.SetName("dscExpenses");
  dscExpenses.SetDataSet(&sqlTenants_);
  sqlTotalExpenses_.SetName("sqlTotalExpenses_");
  sqlTotalExpenses_.SetDatabaseName(database);
  // There is no date condition here: changing the range changes Invoiced, while the amount due
  // follows all costs recorded for the group.
  sqlTotalExpenses_.SetSQL(
      "select ProRataId, sum(Expected) as TotalExpenses, Sum(Actual) as TotalActual\nfrom ProRataExpenses\n"
      "group by ProRataId");
  sqlTotalArea_.SetName("sqlTotalArea_");
  sqlTotalArea_.SetDatabaseName(database);
  // Counts the same properties as the area query of the expense dialog, so both dialogs divide by
  // the same total.
  sqlTotalArea_.SetSQL(
      "select ProRataId, sum(Area) as TotalArea\nfrom Property\nwhere (Area > 0) and (IsDeleted = false) and "
      "(PropertyId > 0) and ProRataId is not null\ngroup by ProRataId");
  tblIncome_.SetName("tblIncome_");
  tblIncome_.SetDatabaseName(database);
  tblIncome_.SetTableName("Income");
  tblIncome_.SetIndexName("By Date");
  // Matches the CategoryId that btnOkClick writes, so an appended charge stays inside the filtered
  // set.
  tblIncome_.SetFilterText("CategoryId=-1");
  tblIncome_.SetFiltered(true);
  BuildControls();
}

// Members are destroyed before the QDialog base deletes its child widgets, so the grid outlives
// the datasets. It must let go of dscExpenses first. The tenant query closes before the two
// queries its lookup fields read.
TfrmProRataCalculator::~TfrmProRataCalculator() {
  tvTenants->SetDataSource(nullptr);
  tblIncome_.Close();
  sqlTenants_.Close();
  sqlTotalArea_.Close();
  sqlTotalExpenses_.Close();
}

void TfrmProRataCalculator::BuildControls() {
  auto* text = new QLabel("Select the tenants and create the final Payment due.", this);
  text->setObjectName("Label1");
  auto* range = new QGroupBox("Date range", this);
  range->setObjectName("GroupDateRange");
  auto* dates = new QHBoxLayout(range);
  const auto picker = [&](const char* name, const char* caption) {
    auto* label = new QLabel(caption, range);
    auto* edit = new tvwidgets::TDBDateEdit(tvwidgets::TDateEditKind::Date, range);
    edit->setObjectName(name);
    edit->setToolTip("Start date");
    edit->SetAllowNull(false);
    label->setBuddy(edit);
    dates->addWidget(label);
    dates->addWidget(edit);
    return edit;
  };
  StartDateTimePicker = picker("StartDateTimePicker", "Start");
  dates->addSpacing(16);
  EndDateTimePicker = picker("EndDateTimePicker", "End");
  dates->addStretch(1);
  connect(&StartDateTimePicker->Edit(), &QDateTimeEdit::dateChanged, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { StartDateTimePickerChange(); }); });
  connect(&EndDateTimePicker->Edit(), &QDateTimeEdit::dateChanged, this, [this] {
    tvwidgets::TApplication::Instance().Guard([this] {
      // While FChanging is set, the end date is being written by Run or StartDateTimePickerChange,
      // and these call ApplyDateRange themselves once both dates fit together.
      if (!FChanging) ApplyDateRange();
    });
  });

  auto* properties = new QGroupBox(" Properties ", this);
  properties->setObjectName("GroupProperties");
  tvTenants = new TGridTableView("tvTenants", false, properties);
  tvTenants->SetColumnAutoWidth(true);
  tvTenants->SetEditable(true);
  tvTenants->SetFooterVisible(true);
  tvTenants->SetMultiSelect(true);
  if (const TDataModuleShared* shared = TDataModuleShared::Instance())
    tvTenants->SetStyles(nullptr, &shared->cxStyleAlternateRow, nullptr);
  const std::string money = FOwner.Module().CurrencyDisplayFormat();
  const struct {
    const char* Name;
    const char* Field;
    const char* Caption;
    int Width;
    bool Sum;
  } columns[] = {{"tvTenantsTenantName", "TenantName", "Tenant", 200, false},
                 {"tvTenantsPropertyName", "PropertyName", "Property", 200, false},
                 {"tvTenantsInvoiced", "Invoiced", "Invoiced", 100, true},
                 {"tvTenantsTotalDue", "TotalDue", "Actual Due", 100, true},
                 {"tvTenantsRemaining", "Remaining", "Remaining", 100, true}};
  for (const auto& column : columns) {
    TGridColumn& made = tvTenants->AddColumn(column.Name, column.Field);
    made.SetCaption(column.Caption);
    made.SetWidth(column.Width);
    if (column.Sum)
      tvTenants->AddFooterItem({.Column = &made, .Kind = TGridSummaryKind::Sum, .Format = money});
  }
  TGridColumn& selected = tvTenants->AddColumn("tvTenantsSelected", "Selected");
  selected.SetCaption("Invoice");
  selected.SetWidth(60);
  selected.SetProperties(
      {.Kind = TGridEditorKind::CheckBox, .OnChange = [this](TGridTableView&, int, TGridColumn&) {
         // A row without a tenant has no one to charge.
         if (sqlTenants_.FieldByName("TenantId").IsNull()) {
           // Drops the pending edit, so the tick does not stay on the row.
           sqlTenants_.Cancel();
           return;
         }
         TField& field = sqlTenants_.FieldByName("Selected");
         // The new state comes from flipping the field, not from the editor. Posting at once
         // stores the tick in the row, where btnOkClick looks for it.
         field.SetAsBoolean(!field.AsBoolean());
         sqlTenants_.Post();
       }});
  (new QVBoxLayout(properties))->addWidget(tvTenants);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(range);
  layout->addWidget(properties, 1);
  btnOk = AddDialogButtons(*this, *layout);
  btnOk->OnClick = [this] { btnOkClick(); };
  // Found by the object names given in AddDialogButtons; a name changed there but not here would
  // leave these pointers null.
  qrwBitBtn2 = findChild<TqrwBitBtn*>("qrwBitBtn2");
  qrwBitBtn3 = findChild<TqrwBitBtn*>("qrwBitBtn3");
  resize(820, 480);
}

// Must run while sqlTenants_ is closed and before its first row is calculated, because
// sqlTenants_CalcFields reads and writes the fields added here by name.
void TfrmProRataCalculator::MakeFields() {
  AddTableFields(sqlTenants_);
  // Only the tick may be edited. The loop sees just the query's own columns; the fields added
  // below are made read-only by AddDerivedField.
  for (TField* field : sqlTenants_.Fields().List()) field->SetReadOnly(field->FieldName() != "Selected");
  AddLookup(sqlTenants_, "TotalExpenses", sqlTotalExpenses_, "TotalExpenses");
  AddLookup(sqlTenants_, "TotalActual", sqlTotalExpenses_, "TotalActual");
  AddLookup(sqlTenants_, "TotalArea", sqlTotalArea_, "TotalArea");
  AddDerivedField(sqlTenants_, "TotalDue", tvds::TFieldType::ftCurrency, "Actual Due",
                  tvds::TFieldKind::fkCalculated);
  AddDerivedField(sqlTenants_, "Remaining", tvds::TFieldType::ftCurrency, "Remaining",
                  tvds::TFieldKind::fkCalculated);
  const std::string money = FOwner.Module().CurrencyDisplayFormat();
  for (TField* field : sqlTenants_.Fields().List())
    if (field->DataType() == tvds::TFieldType::ftCurrency) field->SetDisplayFormat(money);
}

bool TfrmProRataCalculator::ProRataFinalPayment(TFormProRataExpense& owner) {
  TfrmProRataCalculator dialog(owner);
  return dialog.Run();
}

// The order matters: the lookup sources open first, then the fields are made, then ApplyDateRange
// opens the rows, and the grid is attached last. The result is false when OK was pressed with no
// chargeable row ticked.
bool TfrmProRataCalculator::Run() {
  FChargesAdded = false;
  sqlTotalExpenses_.Open();
  sqlTotalArea_.Open();
  MakeFields();
  const TDateTime start = FOwner.Module().Services().Settings.GetFinancialYear();
  FChanging = true;
  StartDateTimePicker->SetValue(start);
  // Twelve months on, less one day: a start of 1 July gives an end of 30 June in the next year, so
  // the range covers one full year with both ends included.
  EndDateTimePicker->SetValue(tvdata::IncMonth(start, 12) - 1);
  FChanging = false;
  ApplyDateRange();
  tvTenants->SetDataSource(&dscExpenses);
  const int result = tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this);
  return result == mrOk && FChargesAdded;
}

// Moving the start resets the end to a full year later, even if the user had picked another end.
// The end can still be changed afterwards without touching the start.
void TfrmProRataCalculator::StartDateTimePickerChange() {
  if (FChanging) return;
  const std::optional<TDateTime> start = StartDateTimePicker->Value();
  if (!start) return;
  FChanging = true;
  EndDateTimePicker->SetValue(tvdata::IncMonth(*start, 12) - 1);
  FChanging = false;
  ApplyDateRange();
}

// Reloads the tenants for the dates in the pickers; with either date missing, the rows stay as
// they are.
void TfrmProRataCalculator::ApplyDateRange() {
  const std::optional<TDateTime> from = StartDateTimePicker->Value();
  const std::optional<TDateTime> until = EndDateTimePicker->Value();
  if (!from || !until) return;
  dezivadb::TDEZIVAParam& fromParam = tvdata::Param(sqlTenants_, "From");
  dezivadb::TDEZIVAParam& untilParam = tvdata::Param(sqlTenants_, "UntilNext");
  // The null tests cover the first call, before any range was set. The stored upper bound is one
  // day past the end picker, so the comparison adds the same day. An unchanged range skips the
  // close and thereby keeps the ticks.
  const bool changed = fromParam.IsNull() || untilParam.IsNull() || fromParam.AsDateTime() != *from ||
                       untilParam.AsDateTime() != *until + 1;
  if (changed) {
    sqlTenants_.Close();
    fromParam.SetAsDateTime(*from);
    untilParam.SetAsDateTime(*until + 1);
  }
  sqlTenants_.Open();
}

// With an area of 50 in a group of 200 and actual costs of 1000, TotalDue is 50 / 200 * 1000 =
// 250. If 200 was invoiced, Remaining is 50; if 300 was invoiced, it is -50.
void TfrmProRataCalculator::sqlTenants_CalcFields(tvds::TDataSet& dataSet) {
  const double area = dataSet.FieldByName("Area").AsFloat();
  const double totalArea = dataSet.FieldByName("TotalArea").AsFloat();
  const double actual = dataSet.FieldByName("TotalActual").AsFloat();
  // A group without any area gives 0 instead of a division by zero.
  const double due = totalArea > 0 ? tvdata::RoundMoney(area / totalArea * actual) : 0;
  // AsCurrency counts in ten-thousandths, so 2000000 stands for 200.
  const double invoiced = static_cast<double>(dataSet.FieldByName("Invoiced").AsCurrency()) / 10000.0;
  dataSet.FieldByName("TotalDue").SetAsCurrency(tvdata::ToCurrency(due));
  dataSet.FieldByName("Remaining").SetAsCurrency(tvdata::ToCurrency(due - invoiced));
}

// Books one charge per ticked row that has a tenant. The loop moves the cursor of sqlTenants_, so
// a pending edit is posted before it starts.
void TfrmProRataCalculator::btnOkClick() {
  if (tvdata::Editing(sqlTenants_)) sqlTenants_.Post();
  const TDateTime start = *StartDateTimePicker->Value();
  const TDateTime end = *EndDateTimePicker->Value();
  const TDateTime today = FOwner.Module().Services().Clock.Today();
  // For a range from 1 July to 30 June, a run on 15 March books on 15 March, while a run on 5
  // August after the end books on 30 June.
  const TDateTime day = today >= start && today <= end ? today : end;
  tvdata::TDataModuleData& module = FOwner.Module();
  for (sqlTenants_.First(); !sqlTenants_.Eof(); sqlTenants_.Next()) {
    if (!sqlTenants_.FieldByName("Selected").AsBoolean() || sqlTenants_.FieldByName("TenantId").IsNull())
      continue;
    const int32_t propertyId = sqlTenants_.FieldByName("PropertyId").AsInteger();
    // Opened at the first row to be charged, so Income is not opened when nothing is ticked.
    if (!tblIncome_.Active()) tblIncome_.Open();
    tblIncome_.Append();
    tblIncome_.FieldByName("IsDeleted").SetAsBoolean(false);
    tblIncome_.FieldByName("PropertyId").SetAsInteger(propertyId);
    tblIncome_.FieldByName("TenantId").SetAsInteger(sqlTenants_.FieldByName("TenantId").AsInteger());
    tblIncome_.FieldByName("AmountDue").SetAsCurrency(sqlTenants_.FieldByName("Remaining").AsCurrency());
    // The day lies inside the range when the start is not after the end. With CategoryId -1 and
    // IsDeleted false, the charge then counts as Invoiced the next time: 200 invoiced plus 50
    // booked leaves nothing of 250 due.
    tblIncome_.FieldByName("IncomeDate").SetAsDateTime(day);
    tblIncome_.FieldByName("ForPeriod").SetAsDateTime(day);
    tblIncome_.FieldByName("Payment").SetAsBoolean(false);
    tblIncome_.FieldByName("Reference").SetAsString(module.ProRataInvoiceText(propertyId));
    tblIncome_.FieldByName("Category").SetAsString("Pro Rata");
    tblIncome_.FieldByName("CategoryId").SetAsInteger(-1);
    tblIncome_.Post();
    // Set only after Post has succeeded, so a charge that fails to post is not reported by Run.
    FChargesAdded = true;
  }
}

}  // namespace tvui
