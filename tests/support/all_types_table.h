#pragma once
// A table with a field of every type (and two BLOB fields), rows of values that exercise each
// type's edges (nulls, quotes, line breaks, delimiters, negative numbers, binary BLOBs), and a dump
// of a table's records for comparing two tables field by field.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "tests/support/cursor_fixture.h"

namespace tvtest {

// Id integer (primary key), S string 40, D date, M memo, G graphic, L boolean, SI smallint,
// I integer, F float, C BCD (2 decimals), B bytes 6, T time, TS timestamp, W word, V varbytes 10,
// LI largeint.
TTableSpec AllTypesSpec();

// Appends `count` rows through the record operations; row i has id i, row 3 holds nulls in every
// field but the id, strings hold quotes, delimiters and line breaks. `blobs` false leaves the BLOB
// fields null (for text files, which carry none).
void FillAllTypes(deziva::TDataCursor& cursor, int32_t count, bool blobs = true);

// One record: per field (cursor order) nothing for null, else the stored bytes (a BLOB: its value).
using TRecordDump = std::vector<std::optional<std::vector<uint8_t>>>;
// Every record of the cursor's view, in its order.
std::vector<TRecordDump> DumpTable(deziva::TDataCursor& cursor);
// The same with the named fields left out.
std::vector<TRecordDump> DumpTable(deziva::TDataCursor& cursor, const std::vector<std::string>& skip);

// Appends one record through the record operations, with a value for its first BLOB field when
// given.
void AppendRow(deziva::TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& memo = {});

}  // namespace tvtest
