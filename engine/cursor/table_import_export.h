#pragma once
// Delimited text import and export of a cursor's table (TDataCursor::ImportTable and ExportTable,
// table_import_export.cpp).
//
// Text form: one record a line, values separated by the delimiter. A line ends with CR LF or with
// a lone LF. Leading blanks of a value are skipped; a value may be enclosed in single or double
// quotes, the enclosing quote doubled inside, and a quoted value may hold line breaks (the record
// then spans lines). Export writes string values in double quotes with inner double quotes
// doubled, every other value unquoted, BLOB and null values empty, and CR LF after each record, so
// that every string comes back from an import as it went out.
//
// Import reads the file in ImportReadSize pieces. A record may be at most ImportMaxRecordSize
// bytes (more than any export writes); a longer one, an unclosed quote, a value that does not
// convert or a line with more values than fields is refused with 11309 naming the line and column,
// never split into two records. Records appended before an error stay.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/field_desc.h"

namespace deziva {

inline constexpr size_t ImportReadSize = 65528;
inline constexpr size_t ExportFlushSize = 65527;
inline constexpr size_t ImportMaxRecordSize = 2 * 1024 * 1024;
// Characters of a value's text that are converted.
inline constexpr size_t ImportMaxValueLength = 512;
// Names a header line may give (also bounded by the caller's capacity).
inline constexpr size_t ImportMaxHeaderFields = 1024;

struct TDelimitedTextOptions {
  std::string FileName;
  char Delimiter = ',';
  // The fields in file column order, copies of the cursor's descriptors (matched by name). An
  // empty entry in an import list skips that column. An import with Headers replaces the list
  // with the fields the header line names.
  std::vector<std::optional<TFieldDesc>> Fields;
  // Room in the field list: a header line naming more than min(Capacity, ImportMaxHeaderFields)
  // fields is refused.
  int32_t Capacity = 1023;
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss";
  char DecimalSeparator = '.';
  bool Headers = false;
  // For a remote cursor: the caller handles progress events. A local cursor reports progress
  // whenever it has a progress callback.
  bool ProgressWanted = false;
};

}  // namespace deziva
