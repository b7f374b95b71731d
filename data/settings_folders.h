#pragma once
// The per-user folders and files of the program.
//
// CompanyDataFolder is "$XDG_CONFIG_HOME/Quarrow/" ("~/.config" when the variable is unset, empty
// or relative), AppDataFolder that plus "Tenvora/"; both end in "/" and are made with their
// parents. Without a home folder they raise ENonLoggedException: a folder is never built at the
// root. The settings file name and the shared INI object over it are made on first use and kept;
// ResetSettingsFiles drops them (a test that points the XDG variables elsewhere calls it).
//
// Thread-safety: GUI thread only.

#include <cstdint>
#include <string>

#include "platform/ini/ini_file.h"

namespace tvdata {

// The program's title, the last part of its settings folder.
inline constexpr const char* ApplicationTitle = "Tenvora";

// $HOME when it is an absolute path, else the account's home folder when it exists, else "".
std::string HomeFolder();

// "$<variable>" when it is an absolute path, else the home folder plus `fallback` (".config").
// Raises ENonLoggedException when neither is known. No trailing "/".
std::string XdgBaseFolder(const char* variable, const std::string& fallback);

std::string CompanyDataFolder();
std::string AppDataFolder();
// The full path of the running executable.
std::string ExeModulePath();

// The settings file: the executable's name with ".ini" in `folder`. When that file is missing and
// the previous major version's file exists (the first "3.ini" of the path replaced by "2.ini"),
// it is copied to the new name first.
std::string SettingsFileName(const std::string& folder, const std::string& exeName);
// SettingsFileName(AppDataFolder(), name of ExeModulePath()), computed once.
std::string AppIniFileName();
// The shared INI object over AppIniFileName.
tvini::TIniFile& AppIniFile();
void ResetSettingsFiles();
// Counts the resets, so that holders of AppIniFile (the user settings) know to let it go.
uint64_t SettingsFilesGeneration();

// A private folder of this process (mode 0700, under $XDG_RUNTIME_DIR, $TMPDIR or /tmp), made on
// first use and removed with its contents when the process ends. Ends in "/".
std::string TempFolder();

}  // namespace tvdata
