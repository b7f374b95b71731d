#pragma once
// The rows of the sample database, held as data: per table the columns a table's rows give (every
// other field is null in every row) and the rows in the order they are appended.
//
// Values are variants: integers, booleans, floats (amounts with cents), texts and nulls. A text
// given to a date or date-time field is a day/month/year text that the builder converts by its own
// fixed rule (see SampleDateTimeValue); generated rows give typed dates instead. Built on each
// call; nothing here is shared state.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/variant.h"

namespace tvsample {

struct TSampleTable {
  std::string Name;  // the file name, lower case
  // The counter the table is made with: the first id the program assigns later is one above it.
  int32_t LastAutoIncValue = 0;
  std::vector<std::string> Columns;
  std::vector<std::vector<tvds::TVariant>> Rows;

  // Adds a column that holds the same value in every row added so far.
  void AddConstant(const std::string& column, const tvds::TVariant& value);
};

inline const tvds::TVariant Null = tvds::TVariant::Null();

// Lines joined with CR LF, the line break of the stored texts.
std::string Lines(const std::vector<std::string>& lines);

// The portfolio tables and the ledger tables, each in alphabetical order of their names.
std::vector<TSampleTable> PortfolioTables();
std::vector<TSampleTable> InspectionTables();
std::vector<TSampleTable> LedgerTables();

}  // namespace tvsample
