/*
 * Extends only rows already present, so constants come after the rows, and joins texts with breaks
 * between them, none after the last.
 */
#include "sampledata/sample_rows.h"

namespace tvsample {

void TSampleTable::AddConstant(const std::string& column, const tvds::TVariant& value) {
  Columns.push_back(column);
  for (std::vector<tvds::TVariant>& row : Rows) row.push_back(value);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\r\n" : "") + lines[i];
  return text;
}

}  // namespace tvsample
