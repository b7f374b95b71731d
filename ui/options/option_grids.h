#pragma once
// The pieces the list pages of the options dialog share: their editable grid (new-item row, no
// grouping, columns sized to the grid, alternating rows), a lookup column over a code list's
// Code and Description, a check box column, and the row of "Add    " and "Delete" buttons at the
// right above a grid.
//
// GUI thread only.

#include "platform/widgets/grid/grid_table_view.h"

class QHBoxLayout;
class QPushButton;

namespace tvui {

tvwidgets::TGridTableView* MakeOptionGrid(const char* name, QWidget* parent);
tvwidgets::TGridColumnProperties CodeLookup(tvds::TDataSet* list);
tvwidgets::TGridColumnProperties CheckBoxColumn();

struct TButtonSpec {
  const char* Name;
  const char* Hint;
};
// The buttons "Add    " and "Delete", right-aligned in the row answered.
QHBoxLayout* AddDeleteRow(QPushButton*& add, TButtonSpec addSpec, QPushButton*& remove,
                          TButtonSpec removeSpec);

}  // namespace tvui
