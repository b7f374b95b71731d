#pragma once
// Table, file and database names and paths.
//
// The engine's separator is "/"; a "\" in a name given by a caller is read as "/" (every routine
// here treats both as separators). The routines keep their historical "Backslash" names; they act
// on the engine separator. "Trimmed" means surrounding blanks and control bytes are removed first.
// Extensions compare without regard to case.
//
// Table and database names are checked before they become file names: not empty, no separator,
// no "..", no control character (so a name cannot reach outside its database folder).
//
// Stateless and thread-safe. Only CheckObjectName raises (DEZIVA_OSEACCES, 11013).

#include <string>
#include <string_view>

namespace deziva {

inline constexpr char EngineSeparator = '/';

constexpr bool IsSeparatorChar(char c) {
  return c == '/' || c == '\\';
}

std::string TrimText(std::string_view s);  // surrounding bytes <= 0x20 removed

std::string SlashesToBackslashes(std::string_view path);  // every separator in the engine form "/"
std::string AddTrailingBackslash(
    std::string_view path);  // trimmed; "/" appended unless empty or ending in one
std::string RemoveTrailingBackslash(std::string_view path);  // trimmed; one trailing separator removed
std::string RemoveLeadingBackslash(std::string_view path);   // trimmed; one leading separator removed
std::string TrimLeadingBackslashes(std::string_view name);   // trimmed; all leading separators removed
std::string TrimTrailingBackslashes(std::string_view name);  // trimmed; all trailing separators removed
std::string TrimBackslashes(std::string_view name);          // trimmed; both

// The name without its extension (from the last "." on, when that "." follows the last
// separator); with a non-empty ext only when the name's extension equals ext.
std::string RemoveFileExt(std::string_view name, std::string_view ext);
// The trimmed name with its extension replaced by newExt when it equals oldExt; otherwise newExt
// is appended.
std::string ReplaceFileExt(std::string_view name, std::string_view oldExt, std::string_view newExt);
// RemoveFileExt of the name without its folder.
std::string TableNameFromFileName(std::string_view name, std::string_view ext);

bool IsPathName(std::string_view name);            // holds ":" or a separator
bool IsMemoryDatabaseName(std::string_view name);  // TrimBackslashes is "Memory", any case

// True when name may be a table or database name (see above).
bool IsValidObjectName(std::string_view name);
// Raises DEZIVA_OSEACCES naming the table when IsValidObjectName is false.
void CheckObjectName(std::string_view name);

}  // namespace deziva
