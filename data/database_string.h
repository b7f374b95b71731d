#pragma once
// The database string: the one text that names the current database.
//
// Local: a marker file (its name ends in ".tvxdb" in any case), or any text starting with "/",
// "~" or "." (a path, whether or not its file exists). "~/..." stands for the home folder.
// Remote: anything else of the form "host[:port]/name", the port 12005 when missing or not a
// number. A remote string needs a host without blanks or path separators and a database name,
// so a missing local file is never taken for a server.
//
// The documents folder is `xdg-user-dir DOCUMENTS` (run without a shell), or "~/Documents"
// when that tool is missing or names no folder of its own (it answers the home folder then).
//
// Stateless apart from the process environment; GUI thread only. ParseRemoteDatabase raises
// ENonLoggedException.

#include <cstdint>
#include <string>

namespace tvdata {

inline constexpr int32_t DefaultRemotePort = 12005;
inline constexpr const char* MarkerFileExtension = ".tvxdb";

struct TRemoteDatabase {
  std::string Host;
  std::string Database;
  int32_t Port = DefaultRemotePort;
};

// True when the text's extension in lower case is ".tvxdb".
bool IsMarkerFileName(const std::string& text);
// The path a local string names: "~/" (or a lone "~") replaced by the home folder.
std::string LocalDatabasePath(const std::string& text);
// IsMarkerFileName and the file exists.
bool MarkerFileExists(const std::string& text);
// A marker file name or a text starting with "/", "~" or ".".
bool IsLocalDatabaseString(const std::string& text);
// Not local, and of the form host[:port]/name.
bool IsRemoteDatabase(const std::string& text);
// Raises ENonLoggedException "Invalid remote connection string: %s" for a text that is no
// remote string.
TRemoteDatabase ParseRemoteDatabase(const std::string& text);

// The folder of a local string with its trailing "/"; "" for a text without a folder.
std::string DatabaseFolderOf(const std::string& text);

// Whether the folder holds a database's tables: a "property.dat" in any letter case.
bool FolderHoldsDatabase(const std::string& folder);

// The user's documents folder, without a trailing "/".
std::string DocumentsFolder();
// DocumentsFolder() + "/Tenvora/SampleData.tvxdb".
std::string DefaultDatabaseFile(const std::string& documentsFolder);

}  // namespace tvdata
