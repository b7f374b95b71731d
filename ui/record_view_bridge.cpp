/*
 * Copies a control's state from a panel row to the data layer's description and back, so that
 * handlers can work without widgets. A row may lack its field, label or editor, and each missing
 * part is skipped.
 */
#include "ui/record_view_bridge.h"

#include <QCheckBox>
#include <QColor>
#include <QLabel>

#include "platform/dataset/fields.h"
#include "platform/widgets/text_bridge.h"

namespace tvui {

tvdata::TRecordViewControl RecordViewControlOf(const tvwidgets::TRecordViewRow& row, const std::string& editor) {
  tvdata::TRecordViewControl control;
  if (row.Field) control.Field = row.Field->FieldName();
  control.Editor = editor;
  // A row without an editor also counts as an edit, since the cast of a null pointer gives
  // nullptr.
  control.IsEdit = qobject_cast<QCheckBox*>(row.Editor) == nullptr;
  ReadRecordViewRow(row, control);
  return control;
}

void ReadRecordViewRow(const tvwidgets::TRecordViewRow& row, tvdata::TRecordViewControl& control) {
  if (row.Label) control.Label = tvwidgets::QStringToText(row.Label->text());
  if (row.Editor) control.Enabled = row.Editor->isEnabled();
}

void ApplyRecordViewControl(const tvdata::TRecordViewControl& control, const tvwidgets::TRecordViewRow& row) {
  if (row.Label) row.Label->setText(tvwidgets::TextToQString(control.Label));
  if (!row.Editor) return;
  // Without a colour the editor keeps the one it has.
  if (control.Colour)
    tvwidgets::SetEditColour(*row.Editor, QColor(control.Colour->R, control.Colour->G, control.Colour->B));
  row.Editor->setEnabled(control.Enabled);
}

}  // namespace tvui
