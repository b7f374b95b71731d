#pragma once
// What the framework reads out of SQL text for a resolving provider: the table a statement works
// on, and the order its ORDER BY gives. A light scan, not a parser: comments, quoted texts and
// bracketed sub-selects are stepped over, and whatever the scan cannot read for certain gives
// no answer (an empty name, nullptr) rather than a wrong one.
//
// Of a text with several ";"-separated statements, the last one counts: it is the one whose
// result a query shows.

#include <memory>
#include <string>
#include <string_view>

#include "platform/dataset/field_defs.h"

namespace tvds {

class TDataSet;

// The table of a SELECT over one table (FROM name [alias]), an INSERT INTO, an UPDATE or a
// DELETE FROM; "" for a join, a FROM list of several tables, a sub-select in FROM or any other
// statement. Quotes ("name" or [name]) are taken off; of a qualified name the last part counts.
std::string GetTableNameFromSQL(std::string_view sql);

// An index definition (no name) for the ORDER BY of the statement: its columns in order
// (qualified names by their last part, numbers by the dataset's field at that position) and the
// descending ones in DescFields. With the dataset's fields present, every column must be one of
// them (named as the field is). nullptr without ORDER BY or when an item is not a plain column.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view sql, TDataSet& dataSet);

}  // namespace tvds
