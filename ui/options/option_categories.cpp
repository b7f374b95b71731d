/*
 * Builds the options pages that edit one category list at a time, the list being chosen by the row
 * on which the section query stands. Constructors only prepare queries and widgets; LoadOptions
 * opens the section query, gives it to the combo and calls ReloadCategories, which turns the
 * current section row into a list type for the base class's ReloadList. Closing the combo with a
 * choice runs the same method again, so it relies on the combo having moved the query to the
 * chosen row. The income and expense page adds controls that belong to no dataset: LoadOptions
 * fills them and SaveOptions copies them back.
 */
#include "ui/options/option_categories.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/database_lifecycle.h"
#include "data/user_settings.h"
#include "platform/widgets/application.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/pages/float_edit.h"
#include "ui/options/option_grids.h"

namespace tvui {

TOptionSectionCategories::TOptionSectionCategories(TOptionContext context, const TSpec& spec,
                                                   const char* sectionsSql)
    : TOptionCodeList(context, spec) {
  sqlTables_.SetName("sqlTables_");
  sqlTables_.SetDatabaseName(Database().DatabaseName());
  sqlTables_.SetSQL(sectionsSql);
  wwDBLookupCombo1 = new tvwidgets::TDBLookupCombo;
  wwDBLookupCombo1->setObjectName("wwDBLookupCombo1");
  wwDBLookupCombo1->SetDropDownList(true);
  wwDBLookupCombo1->setMinimumContentsLength(16);
  // A drop-down closed without a choice leaves the list and any pending edit alone. The reload may
  // post a row and runs queries, so it goes through Guard as the button clicks do.
  wwDBLookupCombo1->OnCloseUp = [this](tvwidgets::TDBLookupCombo&, bool chosen) {
    if (chosen) tvwidgets::TApplication::Instance().Guard([this] { ReloadCategories(); });
  };
  ButtonRow()->insertWidget(0, new QLabel("Section"));
  ButtonRow()->insertWidget(1, wwDBLookupCombo1);
  // The base constructor has already made the grid with its code and description columns. Caption
  // and visibility of this one are left to ReloadCategories, because they change with the section.
  tvwidgets::TGridColumn& further = tvCategory->AddColumn("tvCategoryFurther", "Further");
  further.SetProperties(CheckBoxColumn());
  further.SetWidth(90);
}

TOptionSectionCategories::~TOptionSectionCategories() {
  // The combo is a child widget that Qt deletes in the base destructor, after the member
  // sqlTables_ is gone, so it must let go of the query here.
  wwDBLookupCombo1->SetLookup(nullptr, "", "");
  sqlTables_.Close();
}

// The query has to be open before the combo looks it up and before ReloadCategories reads its
// current row. A fresh open stands on the first row, so the page starts with the section whose
// description sorts first.
void TOptionSectionCategories::LoadOptions() {
  sqlTables_.Open();
  wwDBLookupCombo1->SetLookup(&sqlTables_, "Code", "Description");
  ReloadCategories();
}

// Code 2 gives the type "CTGY2", the same spelling that KUses and the tax rate update rely on.
// With no section rows it returns before ReloadList, so no list is opened.
void TOptionSectionCategories::ReloadCategories() {
  if (sqlTables_.IsEmpty()) return;
  wwDBLookupCombo1->SetText(sqlTables_.FieldByName("Description").AsString());
  ReloadList("CTGY" + sqlTables_.FieldByName("Code").AsString());
  // Further plays two parts: on a section row it is the caption text read here, on a category row
  // it is the value behind the check box. The section row must therefore be read from sqlTables_,
  // not from the list.
  const std::string flag = sqlTables_.FieldByName("Further").AsString();
  tvwidgets::TGridColumn* further = tvCategory->ColumnByName("tvCategoryFurther");
  further->SetCaption(QString::fromStdString(flag));
  further->SetVisible(!flag.empty());
}

void TOptionSectionCategories::ApplyFollowUps() {
  Module().ResetCategoryLookup();
}

// The list query has to select FurtherFloat, which feeds the tax column and ListOpened. Codes 2
// and 3 in the section query correspond to 'CTGY2' and 'CTGY3' in SetTaxRateForAll; change them
// together.
TOptionIncomeExpense::TOptionIncomeExpense(TOptionContext context)
    : TOptionSectionCategories(
          context,
          {"OptionIncomeExpense", "Income and Expense", "  Categories  ", "Category", "IncomeExpense",
           "select Type, Code, Description, Further, FurtherFloat\nfrom TypeCodeDescription\n"
           "where Type = :Type"},
          "select Code, Description, Further\nfrom TypeCodeDescription\n"
          "where Type = 'TBCAT' and Code in (2,3)\norder by description") {
  tvwidgets::TGridColumn& tax = tvCategory->AddColumn("tvCategoryFurtherFloat", "FurtherFloat");
  tax.SetCaption("Tax");
  tax.SetWidth(90);

  QGroupBox* salesTax = AddGroup("GroupBoxSalesTax", "  Sales Tax  ");
  auto* grid = new QGridLayout(salesTax);
  grid->setColumnStretch(3, 1);
  CheckBoxUseSalesTax = new QCheckBox("Use Sales Tax");
  CheckBoxUseSalesTax->setObjectName("CheckBoxUseSalesTax");
  grid->addWidget(CheckBoxUseSalesTax, 0, 0, 1, 3);
  grid->addWidget(new QLabel("Sales Tax Name"), 1, 0);
  EditSalesTaxName = new QLineEdit;
  EditSalesTaxName->setObjectName("EditSalesTaxName");
  grid->addWidget(EditSalesTaxName, 1, 1);
  grid->addWidget(new QLabel("Set tax rate for all categories"), 2, 0);
  EditDefaultTaxRate = new tvwidgets::TFloatEdit(2, "%");
  EditDefaultTaxRate->setObjectName("EditDefaultTaxRate");
  grid->addWidget(EditDefaultTaxRate, 2, 1);
  ButtonSetTaxRate = new QPushButton("Set");
  ButtonSetTaxRate->setObjectName("ButtonSetTaxRate");
  ButtonSetTaxRate->setToolTip("Set the tax rate for all categories");
  grid->addWidget(ButtonSetTaxRate, 2, 2);
  connect(ButtonSetTaxRate, &QPushButton::clicked, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { SetTaxRateForAll(); }); });

  QGroupBox* misc = AddGroup("GroupBoxMisc", "  Misc");
  auto* rows = new QVBoxLayout(misc);
  CheckBoxShowTenantIncome = new QCheckBox("Show Tenant Income on Open");
  CheckBoxShowTenantIncome->setObjectName("CheckBoxShowTenantIncome");
  CheckBoxShowTenantIncome->setToolTip("Show the Tenant Income when opening the Tenant page");
  rows->addWidget(CheckBoxShowTenantIncome);
  CheckBoxRecalculateRent = new QCheckBox("Recalculate rent after edit");
  CheckBoxRecalculateRent->setObjectName("CheckBoxRecalculateRent");
  CheckBoxRecalculateRent->setToolTip("Recalculate existing rent after editing rent rates");
  rows->addWidget(CheckBoxRecalculateRent);
}

// ReloadList calls this after each open and before it binds the grid, so the label, format and
// required mark are in place when the rows are shown.
void TOptionIncomeExpense::ListOpened() {
  if (tvds::TField* rate = sqlCategory_.FindField("FurtherFloat")) {
    rate->SetDisplayLabel("Tax Rate");
    rate->SetDisplayFormat("0.00%");
    rate->SetRequired(true);
  }
}

void TOptionIncomeExpense::LoadOptions() {
  TOptionSectionCategories::LoadOptions();
  tvdata::TUserSettings& settings = Settings();
  CheckBoxShowTenantIncome->setChecked(settings.GetShowTenantIncome());
  CheckBoxRecalculateRent->setChecked(settings.GetRentRates_Recalculate());
  tvdata::TDatabaseLifecycle& lifecycle = Module().Lifecycle();
  CheckBoxUseSalesTax->setChecked(lifecycle.SalesTaxUsed());
  EditSalesTaxName->setText(QString::fromStdString(lifecycle.SalesTaxName()));
  EditDefaultTaxRate->setValue(lifecycle.SalesTaxDefault());
}

// Works on both types in the table itself, whichever section is on show. A rate of 0 is accepted
// and overwrites the rates with 0.
void TOptionIncomeExpense::SetTaxRateForAll() {
  const double rate = EditDefaultTaxRate->value();
  if (rate < 0) return;
  dezivadb::TDEZIVAQuery sqlSetTaxRate;
  sqlSetTaxRate.SetName("sqlSetTaxRate");
  sqlSetTaxRate.SetDatabaseName(Database().DatabaseName());
  sqlSetTaxRate.SetSQL(
      "update TypeCodeDescription\nset FurtherFloat = :TaxRate\nwhere Type in ('CTGY2', 'CTGY3')");
  tvdata::Param(sqlSetTaxRate, "TaxRate").SetDataType(tvds::TFieldType::ftFloat);
  tvdata::Param(sqlSetTaxRate, "TaxRate").SetAsFloat(rate);
  // Must come before the update. A row left in edit would otherwise be posted by ReloadCategories
  // afterwards and could put its old rate back over the new one.
  if (tvdata::Editing(sqlCategory_)) sqlCategory_.Post();
  sqlSetTaxRate.ExecSQL();
  // The update bypasses sqlCategory_, so its AfterPost handler does not run and the change has to
  // be reported here. The reload then replaces the rows the grid read before the update.
  MarkChanged();
  ReloadCategories();
}

void TOptionIncomeExpense::SaveOptions() {
  // Posts first, because the marker file writes below are outside the transaction: if the post
  // throws, they have not been made yet.
  TOptionCodeList::SaveOptions();
  tvdata::TDatabaseLifecycle& lifecycle = Module().Lifecycle();
  lifecycle.SetSalesTaxUsed(CheckBoxUseSalesTax->isChecked());
  lifecycle.SetSalesTaxName(EditSalesTaxName->text().toStdString());
  lifecycle.SetDefaultTaxRate(EditDefaultTaxRate->value());
  tvdata::TUserSettings& settings = Settings();
  settings.SetShowTenantIncome(CheckBoxShowTenantIncome->isChecked());
  settings.SetRentRates_Recalculate(CheckBoxRecalculateRent->isChecked());
}

// The section filter is the complement of the one on the income and expense page, so a section
// with a code appears on one of the two pages. Code 4, for instance, lands here and opens "CTGY4".
// The list query takes all columns, Further among them, which the inherited flag column needs.
TOptionOtherCategories::TOptionOtherCategories(TOptionContext context)
    : TOptionSectionCategories(context,
                               {"OptionOtherCategories", "Other Categories", "  Other Categories", "Category",
                                "OtherCategories", "select *\nfrom TypeCodeDescription\nwhere Type = :Type"},
                               "select Code, Description, Further\nfrom TypeCodeDescription\n"
                               "where Type = 'TBCAT' and not Code in (2,3)\norder by description") {}

}  // namespace tvui
