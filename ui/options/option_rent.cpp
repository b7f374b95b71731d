/*
 * Edits the rent defaults held in the user settings, with the payment period picked from a
 * database list. LoadOptions fills the controls, places the period query on the stored code and
 * clears the changed mark last. CheckOptions tests the rent rate's text, so it belongs before
 * SaveOptions, which writes the values back.
 */
#include "ui/options/option_rent.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <cmath>

#include "data/user_settings.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/number_editors.h"

namespace tvui {

TOptionRent::TOptionRent(TOptionContext context) : TfrmBaseOption(context, "Rent") {
  setObjectName("OptionRent");
  sqlRentPeriod_.SetName("sqlRentPeriod_");
  sqlRentPeriod_.SetDatabaseName(Module().DbPrimary().DatabaseName());
  // Leaves out code 0, so that period cannot be picked here.
  sqlRentPeriod_.SetSQL("SELECT * from TypeCodeDescription\nwhere Type = 'RENTP'\nand Code <> 0");
  sqlRentPeriod_.SetRequestLive(false);

  GroupBox1->setTitle("  Calculation  ");
  auto* grid = new QGridLayout(GroupBox1);
  grid->setColumnStretch(2, 1);
  grid->setColumnMinimumWidth(0, 20);
  grid->addWidget(new QLabel("Rent Payment Period"), 0, 0);
  lookupRentalPeriods = new tvwidgets::TDBLookupCombo;
  lookupRentalPeriods->setObjectName("lookupRentalPeriods");
  lookupRentalPeriods->SetDropDownList(true);
  lookupRentalPeriods->setMinimumContentsLength(20);
  grid->addWidget(lookupRentalPeriods, 0, 1);
  grid->addWidget(new QLabel("Rent payments in advance"), 1, 0);
  SpinEditAdvancePayments = Spin(GroupBox1, "SpinEditAdvancePayments", 0, 10000000);
  grid->addWidget(SpinEditAdvancePayments, 1, 1);
  CheckBoxDefaultToRent = new QCheckBox("Set payment category to Rent");
  CheckBoxDefaultToRent->setObjectName("CheckBoxDefaultToRent");
  grid->addWidget(CheckBoxDefaultToRent, 2, 0, 1, 2);
  grid->addWidget(new QLabel("Rent rate"), 3, 0);
  MoneyEditRentRate = new tvwidgets::TDBMoneyEdit;
  MoneyEditRentRate->setObjectName("MoneyEditRentRate");
  MoneyEditRentRate->SetFormat(tvdata::MoneyFormatOf(tvdata::CurrencySettings()));
  grid->addWidget(MoneyEditRentRate, 3, 1);

  QGroupBox* layout = AddGroup("GroupBoxLayout", "  Layout  ");
  auto* rows = new QGridLayout(layout);
  CheckBoxShowRentReview = new QCheckBox("Show Review date in Rent Rates");
  CheckBoxShowRentReview->setObjectName("CheckBoxShowRentReview");
  rows->addWidget(CheckBoxShowRentReview, 0, 0);
  EndGroups();

  // Closing the list without choosing does not count as a change.
  lookupRentalPeriods->OnCloseUp = [this](tvwidgets::TDBLookupCombo&, bool chosen) {
    if (chosen) MarkChanged();
  };
  // textEdited fires for typing only, not when the program sets the text; the check boxes' toggled
  // below fires for both.
  connect(MoneyEditRentRate, &QLineEdit::textEdited, this, [this] { MarkChanged(); });
  for (QCheckBox* box : {CheckBoxDefaultToRent, CheckBoxShowRentReview})
    connect(box, &QCheckBox::toggled, this, [this] { MarkChanged(); });
}

// The combo outlives the query member, as Qt deletes child widgets later, so it lets go of the
// query before that closes.
TOptionRent::~TOptionRent() {
  lookupRentalPeriods->SetLookup(nullptr, "", "");
  sqlRentPeriod_.Close();
}

void TOptionRent::LoadOptions() {
  tvdata::TUserSettings& settings = Settings();
  CheckBoxDefaultToRent->setChecked(settings.GetDefaultPaymentToRent());
  CheckBoxShowRentReview->setChecked(settings.GetRentRates_howReview());
  SetSpinValue(*SpinEditAdvancePayments, settings.GetRentPaymentsInAdvance());
  // The editor counts in ten-thousandths: a rate of 350.25 becomes 3502500. Rounding keeps a
  // product that falls just short of a whole number from being cut down.
  MoneyEditRentRate->SetAmount(std::llround(settings.GetRentRate() * 10000));
  sqlRentPeriod_.Open();
  // Placed before the combo is attached; the text is then set from this same row, so display and
  // cursor agree.
  MoveToRow(sqlRentPeriod_, "Code", settings.GetRentPaymentPeriod());
  lookupRentalPeriods->SetLookup(&sqlRentPeriod_, "Code", "Description");
  if (!sqlRentPeriod_.IsEmpty())
    lookupRentalPeriods->SetText(sqlRentPeriod_.FieldByName("Description").AsString());
  // Must stay last, because setChecked above can mark the page as changed.
  ClearChanged();
}

void TOptionRent::SaveOptions() {
  tvdata::TUserSettings& settings = Settings();
  settings.SetDefaultPaymentToRent(CheckBoxDefaultToRent->isChecked());
  settings.SetRentRates_howReview(CheckBoxShowRentReview->isChecked());
  settings.SetRentPaymentsInAdvance(SpinEditAdvancePayments->value());
  // An empty amount is stored as 0; 3502500 goes back to 350.25.
  settings.SetRentRate(static_cast<double>(MoneyEditRentRate->Amount().value_or(0)) / 10000);
  // With no period rows the stored period is left as it was.
  if (!sqlRentPeriod_.IsEmpty())
    settings.SetRentPaymentPeriod(sqlRentPeriod_.FieldByName("Code").AsInteger());
}

}  // namespace tvui

namespace tvui {

// Amount is called only for the exception it may throw on unusable text. The field gets the focus
// and the exception goes on to the caller. SaveOptions writes three settings before it reads the
// amount, so a failure there would leave the page half written.
void TOptionRent::CheckOptions() {
  try {
    MoneyEditRentRate->Amount();
  } catch (...) {
    MoneyEditRentRate->setFocus();
    throw;
  }
}

}  // namespace tvui
