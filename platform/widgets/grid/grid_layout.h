#pragma once
// The layout of a grid view in the settings file, in the grid's own format:
//
//   [<name>]                 the view: Sort (column:asc|desc, comma-separated, in order), Group
//                            (columns in order), Summaries (count) and Summary<i> (column,kind,
//                            format) of the footer
//   [<name>/<column>]        a column: Field, Position, Width, Visible, Band, and its filter:
//                            FilterCount, Filter<i> (the display texts kept), FilterBlanks
//   [<name>/<band>]          a band: Kind=Band, Position, Visible
//
// A card view keeps its card width in [<name>] (CardWidth) and one section per row
// [<name>/<row>]: Field, Position, Visible; a stored row the view lacks is left aside.
//
// Item names are the items' object names; names and values are 1252 text.
// StoreGridLayout writes every piece, filter and summaries included, over what the sections hold
// (nothing is erased first). RestoreGridLayout applies what is stored: a stored column the view
// lacks is created, bound to the field of that name when the dataset has one; nothing that is not
// stored is deleted; the stored filter is applied; the stored summaries are left aside (the view
// keeps its own). A damaged value (an unknown item, a number that does not parse, a filter the
// view refuses) is skipped item by item, the view keeping its value; restoring raises nothing,
// since screens restore while they are made. Storing raises the INI file's write errors.

#include <string>

namespace tvini {
class TIniFile;
}

namespace tvwidgets {

class TGridTableView;
class TGridCardView;

void StoreGridLayout(tvini::TIniFile& ini, TGridTableView& view, const std::string& name);
void RestoreGridLayout(tvini::TIniFile& ini, TGridTableView& view, const std::string& name) noexcept;
void StoreGridLayout(tvini::TIniFile& ini, TGridCardView& view, const std::string& name);
void RestoreGridLayout(tvini::TIniFile& ini, TGridCardView& view, const std::string& name) noexcept;

}  // namespace tvwidgets
