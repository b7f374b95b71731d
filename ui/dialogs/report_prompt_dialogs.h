#pragma once
// The forms of the report prompts (data/report_prompts.h), modal and made per use; the rules
// there decide everything and the forms show their state and pass the user's acts to them.
//
// TdlgSelectYear ("Select Financial Year" / "Select period"): StartDateTimePicker and
// EndDateTimePicker (the second enabled only when a period is asked); every change of the start
// runs the rule that moves the end. OK answers the pickers' dates.
//
// TdlgSelectRows: TdlgSelectCategory ("Select Categories": Selected, Code hidden, the type
// under "Type" by its name, Description under "Category") or TdlgSelectUnits ("Select Units":
// Selected, PropertyName under "Property", Unit), over the rules' query with only the check
// column editable; "Clear" and "Select all"; what the user ticks stays in Selected.
//
// The rules objects must outlive the forms. GUI thread only.

#include <QDialog>

#include "platform/dataset/data_link.h"

class QAction;
class QDateEdit;
class QPushButton;

namespace tvdata {
class TSelectRowsDialog;
class TSelectYearDialog;
}  // namespace tvdata

namespace tvwidgets {
class TGridTableView;
}  // namespace tvwidgets

namespace tvui {

class TdlgSelectYear : public QDialog {
 public:
  explicit TdlgSelectYear(tvdata::TSelectYearDialog& rules);
  // True on OK, the rules then holding the chosen start and end.
  static bool Execute(tvdata::TSelectYearDialog& rules);

  QDateEdit* StartDateTimePicker = nullptr;
  QDateEdit* EndDateTimePicker = nullptr;
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnCancel = nullptr;

 private:
  void StartDateTimePickerChange();
  void ShowEnd();

  tvdata::TSelectYearDialog& FRules;
};

class TdlgSelectRows : public QDialog {
 public:
  explicit TdlgSelectRows(tvdata::TSelectRowsDialog& rules);
  ~TdlgSelectRows() override;
  static bool Execute(tvdata::TSelectRowsDialog& rules);

  tvwidgets::TGridTableView* tvSelect = nullptr;
  QAction* ActionClearSelection = nullptr;
  QAction* ActionSelectAll = nullptr;
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnCancel = nullptr;

 private:
  tvdata::TSelectRowsDialog& FRules;
  tvds::TDataSource FSource;
};

}  // namespace tvui
