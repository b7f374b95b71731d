#pragma once
// TOptionGeneral ("General"): the user settings of rent calculation, tips, toolbar text, start page,
// default tenancy length, lease wording, grid lock, currency and financial year.
//
// - Loaded from the settings; a stored tenancy unit outside "Days" .. "Years", or a start page that
//   is none of the three listed, shows no selection. The unit list cannot take typed text, and a
//   unit left unselected is written back as it was stored; the start page is written as shown.
// - SaveOptions writes the settings (each setter writes only a changed value), the tips switch and,
//   when asked, their reset; the toolbar text and grid lock only when they differ from the stored.
// - ApplyFollowUps, after the dialog's commit: a changed financial year rebuilds this year's
//   summaries and the property totals; a changed currency control reapplies the currency formats;
//   a toolbar option written reapplies the list screens' toolbars.
// - Clicking a check box's caption toggles that box; the other labels do nothing.
//
// GUI thread only.

#include "ui/options/base_option.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tvwidgets {
class TDBDateEdit;
}  // namespace tvwidgets

namespace tvui {

class TOptionGeneral : public TfrmBaseOption {
 public:
  explicit TOptionGeneral(TOptionContext context);

  void LoadOptions() override;
  void SaveOptions() override;
  void ApplyFollowUps() override;

  QCheckBox* CheckBoxAutoCalcRent = nullptr;
  QSpinBox* SpinEditCalculateDays = nullptr;
  QCheckBox* cbxFlagOverdue = nullptr;
  QCheckBox* cbxShowTips = nullptr;
  QPushButton* BitBtn1 = nullptr;  // Reset tips
  QCheckBox* cbxShowText = nullptr;
  QComboBox* ComboBoxStartPage = nullptr;
  QSpinBox* EditTenancyLengthUnits = nullptr;
  QComboBox* ComboTenancyLength = nullptr;
  QCheckBox* CheckBox_LeaseName = nullptr;
  QCheckBox* CheckBox_LockGrid = nullptr;
  QCheckBox* CheckBox_UseWindowsCurrency = nullptr;
  QLineEdit* Edit_CurrencySymbol = nullptr;
  QSpinBox* SpinEdit_CurrencyDecimals = nullptr;
  QComboBox* ComboBox_CurrencyFormat = nullptr;
  tvwidgets::TDBDateEdit* DateTimePickerFinancialYear = nullptr;

  bool ResetTips = false;
  bool FinancialYearChanged = false;
  bool CurrencyChanged = false;

 private:
  void BuildGeneral();
  void BuildCurrency();
  void BuildFinancialYear();

  // What the last save set off.
  bool FYearSaved = false;
  bool FCurrencySaved = false;
  bool FToolbarWritten = false;
};

}  // namespace tvui
