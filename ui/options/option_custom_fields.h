#pragma once
// TOptionCustomFields ("Custom Fields", help 31): the names and visibility of the seven spare
// fields of each section, number = section base + row (Property 100, Tenant 110, Income 120,
// Expense 130, Contact 140, Inspection 150; rows 1 to 7).
//
// - Every number 101 to 158 is cached on load and written back on save, so numbers without a row
//   (108 to 110) keep their stored values; switching sections keeps what was typed.
// - Typing a name ticks its row's "Show", clearing it unticks it.
// - ApplyFollowUps gives the data module's fields their names and visibility.
//
// GUI thread only.

#include <array>
#include <string>

#include "data/user_settings.h"
#include "ui/options/base_option.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace tvui {

class TOptionCustomFields : public TfrmBaseOption {
 public:
  static constexpr int HelpContextCustomFields = 31;
  static constexpr int RowCount = 7;

  explicit TOptionCustomFields(TOptionContext context);

  void LoadOptions() override;
  void SaveOptions() override;
  void ApplyFollowUps() override;

  void SelectSection();
  void ShowSection();
  // The custom field number of a row's edit or check box (its Tag, 1 .. 7).
  int FieldNumber(const QWidget& control) const;
  void CheckShowBox(int row, bool ticked);

  QComboBox* ComboCategory = nullptr;
  // Row order: Edit7 .. Edit12, Edit1 and CheckBox7 .. CheckBox12, CheckBox1.
  std::array<QLineEdit*, RowCount> Edits{};
  std::array<QCheckBox*, RowCount> Boxes{};
  int SectionBase = 100;
  bool Updating = false;

 private:
  static constexpr int FFirst = tvdata::TUserSettings::FirstCustomField;
  static constexpr int FCount = tvdata::TUserSettings::LastCustomField - FFirst + 1;
  void Changed(QWidget& control);

  std::array<bool, FCount> FShow{};
  std::array<std::string, FCount> FNames;
};

}  // namespace tvui
