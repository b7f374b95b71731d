/*
 * Builds the common frame of an options page and keeps its changed mark, which decides whether
 * saving or reverting does anything. Controls made by the helpers set the mark through their
 * signals, as does showing the page; a derived page supplies the loading, saving and reverting.
 */
#include "ui/options/base_option.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QSpinBox>
#include <QVBoxLayout>

#include "data/data_catalogue.h"
#include "platform/widgets/application.h"
#include "platform/widgets/pages/caption_label.h"

namespace tvui {

TfrmBaseOption::TfrmBaseOption(TOptionContext context, const QString& caption) : FContext(context) {
  setWindowTitle(caption);
  tvwidgets::ApplyFormUiFont(*this);
  // Copied after the UI font is applied, so that only the size differs from it.
  QFont shown = font();
  shown.setPointSize(9);
  setFont(shown);
  pnlLayout = new QWidget(this);
  pnlLayout->setObjectName("pnlLayout");
  GroupBox1 = new QGroupBox(pnlLayout);
  GroupBox1->setObjectName("GroupBox1");
  auto* panel = new QVBoxLayout(pnlLayout);
  panel->setContentsMargins(8, 8, 8, 8);
  panel->addWidget(GroupBox1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pnlLayout);
}

QGroupBox* TfrmBaseOption::AddGroup(const char* name, const QString& caption) {
  auto* group = new QGroupBox(caption, pnlLayout);
  group->setObjectName(name);
  pnlLayout->layout()->addWidget(group);
  return group;
}

// Call it after the last AddGroup: a group added later would land below the stretch.
void TfrmBaseOption::EndGroups() {
  static_cast<QVBoxLayout*>(pnlLayout->layout())->addStretch(1);
}

QCheckBox* TfrmBaseOption::CaptionedBox(QGridLayout& grid, int row, int column, const char* name,
                                        const QString& caption, int span) {
  // Made without a parent; the grid's widget adopts it. At column 0 with span 2 the label covers
  // columns 1 and 2.
  auto* box = new QCheckBox;
  box->setObjectName(name);
  auto* label = new tvwidgets::TCaptionLabel(caption, box);
  grid.addWidget(box, row, column);
  grid.addWidget(label, row, column + 1, 1, span);
  label->setObjectName(QString("Label") + name);
  label->setBuddy(box);
  connect(box, &QCheckBox::toggled, this, [this] { MarkChanged(); });
  return box;
}

QSpinBox* TfrmBaseOption::Spin(QWidget* parent, const char* name, int least, int most) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  spin->setRange(least, most);
  // Range and value are set before the connection, so making the box does not mark the page.
  spin->setValue(least);
  connect(spin, &QSpinBox::valueChanged, this, [this] { MarkChanged(); });
  return spin;
}

void TfrmBaseOption::CancelIfChanged() {
  if (!Changed) return;
  RevertOptions();
  ClearChanged();
}

bool TfrmBaseOption::SaveIfChanged() {
  if (!Changed) return false;
  // If this raises, the mark stays and a later CancelIfChanged still reverts the page.
  SaveOptions();
  ClearChanged();
  return true;
}

void TfrmBaseOption::SetSpinValue(QSpinBox& spin, int value) {
  // QSpinBox would clamp instead: with a range of 1 to 31, 40 would become 31.
  if (value < spin.minimum() || value > spin.maximum()) return;
  spin.setValue(value);
}

// Moves the dataset's cursor for its other users too; an empty dataset answers false at once.
bool TfrmBaseOption::MoveToRow(tvds::TDataSet& dataSet, const std::string& field, int32_t value) {
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
    if (dataSet.FieldByName(field).AsInteger() == value) return true;
  dataSet.First();
  return false;
}

void TfrmBaseOption::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page merely looked at is therefore saved as well.
  MarkChanged();
}

}  // namespace tvui
