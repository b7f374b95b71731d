#pragma once
// TdlgNewDatabase ("New Database", or "Restoring database: " and the backup's name): the form of
// the new-database rules (data/new_database.h), which decide everything; the form shows their
// values and passes what is typed, ticked and chosen to them.
//
// - Every change of the name or the location shows the marker path in edtFile and validates: OK
//   is enabled and LabelError (red, bold) shows the rule's message while it is refused.
// - OK runs the rules' checks: a refusal (a missing location, an existing database) is shown and
//   the dialog stays open with what was typed, the focus in the field it names; a question
//   answered No stays too; otherwise the dialog closes with OK.
// - Paths cross as the file system's bytes; the engine's messages through the 1252 pair.
//
// The rules object must outlive the dialog. GUI thread only.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tvdata {
class TNewDatabaseDialog;
}  // namespace tvdata

namespace tvui {

class TdlgNewDatabase : public QDialog {
 public:
  explicit TdlgNewDatabase(tvdata::TNewDatabaseDialog& rules);

  // Shows the dialog modally, centred on the screen; true when it closed with OK.
  static bool Execute(tvdata::TNewDatabaseDialog& rules);

  QLabel* LabelWhere = nullptr;
  QLineEdit* EditDatabaseName = nullptr;
  QLineEdit* EditDatabaseLocation = nullptr;
  QToolButton* btnBrowse = nullptr;
  QLineEdit* edtFile = nullptr;
  QCheckBox* CheckSampleData = nullptr;
  QCheckBox* CheckPasswordProtect = nullptr;
  QLabel* LabelError = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;

 private:
  void EditDatabaseLocationChange();
  void ShowRules();
  void btnOkClick();

  tvdata::TNewDatabaseDialog& FRules;
};

}  // namespace tvui
