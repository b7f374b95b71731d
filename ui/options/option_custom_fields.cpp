/*
 * Edits the names and show flags of all sections in two memory arrays, through seven rows of
 * controls that show one section at a time. An array index is the field number less FFirst, and
 * the field number comes from the section's base plus the row kept on the control. LoadOptions
 * fills the arrays before showing a section, Changed records each user edit at once, and
 * SaveOptions writes the arrays out. Updating is set while code fills the controls, so that their
 * signals are not taken for user edits.
 */
#include "ui/options/option_custom_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/shell/help_bridge.h"

namespace tvui {

namespace {

// Name of the dynamic property that holds a control's row, counted from 1.
constexpr const char* KTag = "Tag";

}  // namespace

TOptionCustomFields::TOptionCustomFields(TOptionContext context) : TfrmBaseOption(context, "Custom Fields") {
  setObjectName("OptionCustomFields");
  SetHelpContext(this, HelpContextCustomFields);
  auto* heading = new QLabel(
      "Custom fields allow you to create new data fields for your own use.  These fields appear both in the "
      "grid "
      "and in the details screen for relevant items.");
  heading->setObjectName("LabelHeading");
  heading->setWordWrap(true);
  auto* section = new QHBoxLayout;
  section->addWidget(new QLabel("Section"));
  ComboCategory = new QComboBox;
  ComboCategory->setObjectName("ComboCategory");
  ComboCategory->setMinimumContentsLength(14);
  section->addWidget(ComboCategory);
  section->addStretch(1);
  auto* panel = static_cast<QVBoxLayout*>(pnlLayout->layout());
  panel->insertWidget(0, heading);
  panel->insertLayout(1, section);

  GroupBox1->setTitle("  Fields  ");
  auto* grid = new QGridLayout(GroupBox1);
  grid->setColumnStretch(4, 1);
  // Both arrays run parallel to the rows, so a change of RowCount needs matching entries here.
  const char* captions[] = {"Field 1 (Text)",   "Field 2 (Text)",   "Field 3 (Text)", "Field 4 (Number)",
                            "Field 5 (Number)", "Field 6 (Number)", "Field 7 (date)"};
  const int names[] = {7, 8, 9, 10, 11, 12, 1};
  for (int row = 0; row < RowCount; ++row) {
    grid->addWidget(new QLabel(captions[row]), row, 0);
    grid->addWidget(new QLabel("Name"), row, 1, Qt::AlignRight);
    auto* edit = new QLineEdit;
    edit->setObjectName(QString("Edit%1").arg(names[row]));
    edit->setToolTip("Custom field name");
    edit->setMinimumWidth(260);
    edit->setProperty(KTag, row + 1);
    grid->addWidget(edit, row, 2);
    auto* box = new QCheckBox("Show");
    box->setObjectName(QString("CheckBox%1").arg(names[row]));
    box->setToolTip("Show custom field");
    box->setProperty(KTag, row + 1);
    grid->addWidget(box, row, 3);
    Edits[row] = edit;
    Boxes[row] = box;
    // textChanged also fires when code sets the text, which is why Changed tests Updating. clicked
    // fires for the user alone, so ticking a box from code does not come back here.
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { Changed(*edit); });
    connect(box, &QCheckBox::clicked, this, [this, box] { Changed(*box); });
  }
  EndGroups();
  connect(ComboCategory, &QComboBox::currentIndexChanged, this, [this] {
    if (Updating) return;
    SelectSection();
    ShowSection();
  });
}

void TOptionCustomFields::LoadOptions() {
  // Clearing and filling the combo changes its index; without the flag a section would be shown
  // from arrays not yet loaded.
  Updating = true;
  ComboCategory->clear();
  const struct {
    const char* Text;
    int Base;
  } sections[] = {{"Property", 100}, {"Tenant", 110},  {"Income", 120},
                  {"Expense", 130},  {"Contact", 140}, {"Inspection", 150}};
  for (const auto& s : sections) ComboCategory->addItem(s.Text, s.Base);
  // The bases move with their texts, so after sorting the first entry is Contact with base 140,
  // not Property. The index signal was held back, so the section is selected and shown by hand
  // below.
  ComboCategory->model()->sort(0);
  ComboCategory->setCurrentIndex(0);
  Updating = false;
  tvdata::TUserSettings& settings = Settings();
  for (int i = 0; i < FCount; ++i) {
    FShow[i] = settings.GetShowCustomField(FFirst + i);
    FNames[i] = settings.GetCustomFieldName(FFirst + i);
  }
  SelectSection();
  ShowSection();
}

void TOptionCustomFields::SelectSection() {
  SectionBase = ComboCategory->currentData().toInt();
}

// Row 3 of Tenant gives 110 + 3 = 113, which is index 12 with FFirst at 101.
int TOptionCustomFields::FieldNumber(const QWidget& control) const {
  return SectionBase + control.property(KTag).toInt();
}

// Without the flag, setText would reach Changed, mark the page as changed and tick a named field
// that was stored as hidden.
void TOptionCustomFields::ShowSection() {
  Updating = true;
  for (int row = 0; row < RowCount; ++row) {
    const int index = FieldNumber(*Edits[row]) - FFirst;
    Edits[row]->setText(QString::fromStdString(FNames[index]));
    Boxes[row]->setChecked(FShow[index]);
  }
  Updating = false;
}

// Takes the row counted from 1. setChecked raises no clicked signal, so the stored flag has to be
// set here as well.
void TOptionCustomFields::CheckShowBox(int row, bool ticked) {
  QCheckBox* box = Boxes[row - 1];
  box->setChecked(ticked);
  FShow[FieldNumber(*box) - FFirst] = ticked;
}

// A click on the box changes the flag alone, so a named field can be hidden; the next change to
// its name ticks it again while text remains.
void TOptionCustomFields::Changed(QWidget& control) {
  if (Updating) return;
  MarkChanged();
  const int index = FieldNumber(control) - FFirst;
  if (auto* box = qobject_cast<QCheckBox*>(&control)) {
    FShow[index] = box->isChecked();
    return;
  }
  const QString text = static_cast<QLineEdit&>(control).text();
  FNames[index] = text.toStdString();
  CheckShowBox(control.property(KTag).toInt(), !text.isEmpty());
}

void TOptionCustomFields::SaveOptions() {
  tvdata::TUserSettings& settings = Settings();
  for (int i = 0; i < FCount; ++i) {
    settings.SetShowCustomField(FFirst + i, FShow[i]);
    settings.SetCustomFieldName(FFirst + i, FNames[i]);
  }
}

void TOptionCustomFields::ApplyFollowUps() {
  Module().ApplyCustomFieldSettings();
}

}  // namespace tvui
