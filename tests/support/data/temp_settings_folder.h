#pragma once
// A settings folder for one test: XDG_CONFIG_HOME and XDG_STATE_HOME point into a temporary
// folder while the object lives, and the program's cached settings files are dropped on both
// ends, so AppDataFolder, AppIniFile and the trace log use the temporary folder.

#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace tvtest {

class TTempSettingsFolder {
 public:
  TTempSettingsFolder();
  ~TTempSettingsFolder();
  TTempSettingsFolder(const TTempSettingsFolder&) = delete;
  TTempSettingsFolder& operator=(const TTempSettingsFolder&) = delete;

  const std::string& Root() const { return FDir.Path(); }
  std::string ConfigHome() const { return FDir.Path() + "/config"; }
  std::string StateHome() const { return FDir.Path() + "/state"; }
  // The program's settings folder inside it, with a trailing "/" (not made until used).
  std::string AppFolder() const { return ConfigHome() + "/Quarrow/Tenvora/"; }

 private:
  TTempDir FDir;  // in memory when possible: settings writes sync
  std::optional<std::string> FOldConfig;
  std::optional<std::string> FOldState;
};

}  // namespace tvtest
