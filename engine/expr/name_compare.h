#pragma once
// Name helpers of the expression layer: case-insensitive comparison of column, table and
// function names, and the table name of a qualifier. Local until the storage layer's name
// utilities (CompareShortText, TableNameFromFileName) are available to the expression layer.
//
// Thread-safe (pure functions).

#include <string>
#include <string_view>

namespace deziva {

// Upper case of a 1252 byte for name comparison: ASCII letters and the accented letters
// (0xE0..0xFE except 0xF7) fold to their capitals, 0x9A/0x9C/0x9E to 0x8A/0x8C/0x8E, 0xFF to 0x9F.
char NameUpper(char c);
bool SameNameNoCase(std::string_view a, std::string_view b);
// The name without any directory part ("/" or "\") and without the table data-file extension
// ".dat" (any case) when it ends with it; cut to 255 characters.
std::string TableNameOfQualifier(std::string_view name);

}  // namespace deziva
