#pragma once
// TOptionRent ("Rent"): the rent period, advance payments and rent rate a new tenant starts with,
// whether payments default to the category "Rent", and whether the rent rates dialog shows the
// review date.
//
// - The period list is the read-only sqlRentPeriod_ on the primary connection; the row whose Code
//   is stored is made current (the first row when none is), and saving writes the current row's
//   Code.
//
// GUI thread only.

#include "dbaccess/query.h"
#include "ui/options/base_option.h"

class QCheckBox;
class QSpinBox;

namespace tvwidgets {
class TDBLookupCombo;
class TDBMoneyEdit;
}  // namespace tvwidgets

namespace tvui {

class TOptionRent : public TfrmBaseOption {
 public:
  explicit TOptionRent(TOptionContext context);
  ~TOptionRent() override;

  void LoadOptions() override;
  void SaveOptions() override;
  void CheckOptions() override;

  dezivadb::TDEZIVAQuery sqlRentPeriod_;
  tvwidgets::TDBLookupCombo* lookupRentalPeriods = nullptr;
  QSpinBox* SpinEditAdvancePayments = nullptr;
  QCheckBox* CheckBoxDefaultToRent = nullptr;
  tvwidgets::TDBMoneyEdit* MoneyEditRentRate = nullptr;
  QCheckBox* CheckBoxShowRentReview = nullptr;
};

}  // namespace tvui
