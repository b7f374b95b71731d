#pragma once
// Parts the dialogs that edit lists on their own database component share (the property items
// and the inspection dialogs, the photo dialog's geometry). GUI thread only.

#include <QString>
#include <functional>

#include "data/data_module.h"
#include "data/record_views.h"
#include "dbaccess/query.h"

class QAction;
class QDialog;
class QWidget;

namespace tvwidgets {
class TGridTableView;
}  // namespace tvwidgets

namespace tvui {

class TqrwFormSize;

// The query's columns as persistent fields, so that a detail's re-opening at each move of its
// master keeps the fields its grid holds. Nothing when it has fields already.
void MakePersistentFields(dezivadb::TDEZIVAQuery& query);
// An action of the dialog with its caption, hint and shared action image; its body runs under the
// application's guard, so a failure shows its message.
QAction* MakeDialogAction(QWidget& owner, const char* name, const char* caption, const QString& hint,
                          int image, std::function<void()> body);
// An editable list: new-item row, no grouping, columns fitting the width, alternate rows shaded.
void SetUpListGrid(tvwidgets::TGridTableView& view);
// The geometry kept in the program's INI file under the key: magnet 32, centred when nothing is
// saved, never maximised.
TqrwFormSize* MakeFormSize(QDialog& dialog, const char* saveKey);
// Registers the module's styling of the record views under the two handler names.
void RegisterRecordViewStyling(tvdata::TDataModuleData& module, const char* afterCreate, const char* init);
// Shows the record view on the source's current row and posts the row on OK; a failure cancels
// the row and goes on. True on OK.
bool ShowRecordViewAndPost(tvdata::TDataModuleData& module, const tvdata::TRecordViewSpec& spec,
                           tvds::TDataSource& source);
// Edits the text field of the current row through the memo service; OK writes and posts it.
void EditFieldThroughMemo(tvds::TDataSet& rows, const char* field, const char* caption);

}  // namespace tvui
