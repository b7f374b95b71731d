/*
 * Saves the old HOME, replaces it and writes a first documents entry; the destructor restores only
 * the variable and leaves the folders under the settings root.
 */
#include "tests/support/data/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tvtest {

TTempHome::TTempHome(const TTempSettingsFolder& settings)
    : FHome(settings.Root() + "/home"), FUserDirs(settings.ConfigHome() + "/user-dirs.dirs") {
  if (const char* home = std::getenv("HOME")) FOldHome = home;
  std::filesystem::create_directories(FHome);
  // An ofstream makes no folders, so this one must exist before SetDocumentsEntry opens its file.
  std::filesystem::create_directories(settings.ConfigHome());
  ::setenv("HOME", FHome.c_str(), 1);
  SetDocumentsEntry("$HOME/Documents");
}

TTempHome::~TTempHome() {
  if (FOldHome)
    ::setenv("HOME", FOldHome->c_str(), 1);
  else
    ::unsetenv("HOME");
}

void TTempHome::SetDocumentsEntry(const std::string& folder) const {
  std::ofstream(FUserDirs, std::ios::trunc) << "XDG_DOCUMENTS_DIR=\"" << folder << "\"\n";
}

}  // namespace tvtest
