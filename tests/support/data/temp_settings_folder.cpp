/*
 * Remembers both XDG variables before replacing them and puts them back on destruction, so nested
 * objects must go in reverse order of creation.
 */
#include "tests/support/data/temp_settings_folder.h"

#include <cstdlib>

#include "data/settings_folders.h"
#include "tests/support/data/memory_folder.h"

namespace tvtest {

namespace {
// Keeps unset (nullopt) apart from set but empty, so that RestoreVariable can tell them apart.
std::optional<std::string> GetVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void RestoreVariable(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}
}  // namespace

TTempSettingsFolder::TTempSettingsFolder()
    : FDir(MemoryTempParent()),
      FOldConfig(GetVariable("XDG_CONFIG_HOME")),
      FOldState(GetVariable("XDG_STATE_HOME")) {
  ::setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
  ::setenv("XDG_STATE_HOME", StateHome().c_str(), 1);
  tvdata::ResetSettingsFiles();
}

TTempSettingsFolder::~TTempSettingsFolder() {
  // Comes before the restore, so the reset runs while the variables still name the temporary
  // folder.
  tvdata::ResetSettingsFiles();
  RestoreVariable("XDG_CONFIG_HOME", FOldConfig);
  RestoreVariable("XDG_STATE_HOME", FOldState);
}

}  // namespace tvtest
