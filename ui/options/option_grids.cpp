/*
 * Creates the grid, column settings and button row that option pages with editable lists have in
 * common. The functions keep no state: each call answers new objects or values, and the caller
 * connects and places them.
 */
#include "ui/options/option_grids.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "ui/shell/shared_images.h"

namespace tvui {

namespace {

// Positions in the shared 16 pixel image list, so they must follow any change to its order.
constexpr int KAddImage = 51;
constexpr int KDeleteImage = 52;

// Without the shared data module the button is still made, with its caption but no icon.
QPushButton* Button(const char* caption, const TButtonSpec& spec, int image) {
  auto* button = new QPushButton(caption);
  button->setObjectName(spec.Name);
  if (spec.Hint) button->setToolTip(spec.Hint);
  if (const TDataModuleShared* shared = TDataModuleShared::Instance())
    button->setIcon(shared->ImageList16Normal.Icon(image));
  return button;
}

}  // namespace

tvwidgets::TGridTableView* MakeOptionGrid(const char* name, QWidget* parent) {
  auto* grid = new tvwidgets::TGridTableView(name, false, parent);
  grid->SetEditable(true);
  grid->SetNewItemRow(true);
  grid->SetAllowGrouping(false);
  grid->SetColumnAutoWidth(true);
  // Only the alternate row style is given; the other two are passed as null.
  if (const TDataModuleShared* shared = TDataModuleShared::Instance())
    grid->SetStyles(nullptr, &shared->cxStyleAlternateRow, nullptr);
  return grid;
}

// The cell's value is matched against Code while the user sees Description. The settings hold a
// pointer to `list`, not its rows, so the data set must outlive their use.
tvwidgets::TGridColumnProperties CodeLookup(tvds::TDataSet* list) {
  tvwidgets::TGridColumnProperties lookup;
  lookup.Kind = tvwidgets::TGridEditorKind::Lookup;
  lookup.LookupDataSet = list;
  lookup.KeyField = "Code";
  lookup.DisplayFields = "Description";
  lookup.DropDownList = true;
  return lookup;
}

tvwidgets::TGridColumnProperties CheckBoxColumn() {
  tvwidgets::TGridColumnProperties check;
  check.Kind = tvwidgets::TGridEditorKind::CheckBox;
  return check;
}

// Sets both pointers of the caller to the new buttons. The row has no parent yet: the caller must
// add it to a widget's layout, which then takes over the buttons too.
QHBoxLayout* AddDeleteRow(QPushButton*& add, TButtonSpec addSpec, QPushButton*& remove,
                          TButtonSpec removeSpec) {
  auto* row = new QHBoxLayout;
  // The stretch comes before the buttons and pushes them to the right edge.
  row->addStretch(1);
  add = Button("Add    ", addSpec, KAddImage);
  remove = Button("Delete", removeSpec, KDeleteImage);
  row->addWidget(add);
  row->addWidget(remove);
  return row;
}

}  // namespace tvui
