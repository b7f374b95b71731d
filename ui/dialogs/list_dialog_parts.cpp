/*
 * Gives list-editing dialogs their common set-up and their common ways of changing a row. The
 * set-up helpers prepare query fields, actions, grids, saved geometry and record view styling. The
 * two editing helpers work on the current row of a dataset the caller owns, and post it inside
 * CancelOnFailure so that a refused post does not leave the row half edited.
 */
#include "ui/dialogs/list_dialog_parts.h"

#include <QAction>
#include <QDialog>
#include <string>

#include "data/data_module_rows.h"
#include "data/settings_folders.h"
#include "data/shell_services.h"
#include "platform/widgets/application.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "ui/components/form_size.h"
#include "ui/record_view_dialog.h"
#include "ui/shell/shared_images.h"

namespace tvui {

// Builds the fields from the definitions the query reports, so its SQL and database must be set
// before the call. The early return keeps a second call from creating the fields twice.
void MakePersistentFields(dezivadb::TDEZIVAQuery& query) {
  if (query.Fields().Count() > 0) return;
  query.InitFieldDefs();
  for (int i = 0; i < query.FieldDefs().Count(); ++i) {
    tvds::TFieldDef* def = query.FieldDefs().Items(i);
    if (def->DataType() != tvds::TFieldType::ftUnknown) def->CreateField(&query);
  }
}

QAction* MakeDialogAction(QWidget& owner, const char* name, const char* caption, const QString& hint,
                          int image, std::function<void()> body) {
  auto* made = new QAction(caption, &owner);
  made->setObjectName(name);
  made->setToolTip(hint);
  if (const TDataModuleShared* shared = TDataModuleShared::Instance())
    made->setIcon(shared->ImageList24Actions.Icon(image));
  // The owner is parent and connection context at once, so a body that captures the dialog cannot
  // be triggered after the dialog is gone.
  QObject::connect(made, &QAction::triggered, &owner,
                   [body = std::move(body)] { tvwidgets::TApplication::Instance().Guard(body); });
  return made;
}

void SetUpListGrid(tvwidgets::TGridTableView& view) {
  view.SetEditable(true);
  view.SetNewItemRow(true);
  view.SetAllowGrouping(false);
  view.SetColumnAutoWidth(true);
  if (const TDataModuleShared* shared = TDataModuleShared::Instance())
    view.SetStyles(nullptr, &shared->cxStyleAlternateRow, nullptr);
}

TqrwFormSize* MakeFormSize(QDialog& dialog, const char* saveKey) {
  auto* size = new TqrwFormSize(&dialog);
  size->SaveKey = saveKey;
  size->MagnetDistance = 32;
  size->CenterScreenIfNotSaved = true;
  size->MaximiseScreenIfNotSaved = false;
  size->OnBeforeGetFilename = [](TqrwFormSize& sender) { sender.SetSaveName(tvdata::AppIniFileName()); };
  // Comes last, once the key, the defaults and the file name hook are in place for it to use.
  size->Loaded();
  return size;
}

void RegisterRecordViewStyling(tvdata::TDataModuleData& module, const char* afterCreate, const char* init) {
  module.SetRecordViewAfterCreate(afterCreate, [](tvdata::TRecordViewForm&, const tvds::TField& field,
                                                  tvdata::TRecordViewControl& control) {
    tvdata::TDataModuleData::StyleFieldEdit(field, false, control);
  });
  module.SetRecordViewInit(
      init, [](tvdata::TRecordViewForm& form) { tvdata::TDataModuleData::StyleRecordViewForm(form); });
}

bool ShowRecordViewAndPost(tvdata::TDataModuleData& module, const tvdata::TRecordViewSpec& spec,
                           tvds::TDataSource& source) {
  tvds::TDataSet& rows = *source.DataSet();
  bool ok = false;
  tvdata::CancelOnFailure(rows, [&] {
    ok = ShowRecordViewDialog(module, spec, source);
    // Post is called only while the row is in an edit state; after an OK that left nothing pending
    // there is nothing to post.
    if (ok && tvdata::Editing(rows)) rows.Post();
  });
  return ok;
}

// Works on a copy of the text: the row enters edit state only after the memo is confirmed, so a
// cancelled memo leaves it untouched. A row already being edited has its other pending changes
// posted along with the text.
void EditFieldThroughMemo(tvds::TDataSet& rows, const char* field, const char* caption) {
  std::string text = rows.FieldByName(field).AsString();
  if (!tvdata::ShellServices().EditMemo(caption, text)) return;
  tvdata::CancelOnFailure(rows, [&] {
    if (!tvdata::Editing(rows)) rows.Edit();
    rows.FieldByName(field).SetAsString(text);
    rows.Post();
  });
}

}  // namespace tvui
