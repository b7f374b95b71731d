/*
 * Finds and creates the folders the program keeps its settings and temporary files in, and holds
 * the one open settings file of the process. A base folder comes from the environment or else the
 * account's home; the data folders are made below it, and the settings file is named after the
 * running executable. The file name and the open file are worked out on first use and kept until
 * ResetSettingsFiles drops them. Folders are returned with a trailing slash by the functions that
 * create them, so callers append a file name directly.
 */
#include "data/settings_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "data/exceptions.h"

namespace tvdata {

namespace fs = std::filesystem;

namespace {

std::string MakeFolder(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  // An existing folder is no error to create_directories, so repeated calls are harmless.
  if (error || !fs::is_directory(path))
    throw ENonLoggedException("Cannot create the folder \"" + path +
                              "\": " + (error ? error.message() : std::string("not a folder")));
  return path;
}

struct TSettingsFiles {
  std::string FileName;
  std::unique_ptr<tvini::TIniFile> Ini;
  uint64_t Generation = 0;
};

TSettingsFiles& SettingsFiles() {
  static TSettingsFiles files;
  return files;
}

// Removes the process's temporary folder at exit; a forked child leaves its parent's folder alone.
struct TTempFolder {
  // Path and Owner are set together: the destructor deletes only when the process that made the
  // folder is the one exiting.
  std::string Path;
  pid_t Owner = 0;
  ~TTempFolder() {
    if (!Path.empty() && Owner == ::getpid()) {
      std::error_code ignored;
      fs::remove_all(Path, ignored);
    }
  }
};

}  // namespace

// A relative HOME is passed over for the account database; the result is empty when neither gives
// an absolute path.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  char buf[4096];
  // An account without a home has a placeholder such as "/nonexistent" there.
  if (::getpwuid_r(::getuid(), &entry, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/' && fs::is_directory(found->pw_dir))
    return found->pw_dir;
  return "";
}

// A relative value counts as unset. Trailing slashes go, but a lone "/" stays: "/cfg//" gives
// "/cfg".
std::string XdgBaseFolder(const char* variable, const std::string& fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') {
    std::string path = value;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }
  std::string home = HomeFolder();
  if (home.empty())
    throw ENonLoggedException(std::string("Cannot find the home folder: neither ") + variable +
                              " nor HOME is set");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/" + fallback;
}

std::string CompanyDataFolder() {
  return MakeFolder(XdgBaseFolder("XDG_CONFIG_HOME", ".config") + "/Quarrow/");
}

std::string AppDataFolder() {
  std::string company = CompanyDataFolder();
  if (std::string(ApplicationTitle).empty()) return company;
  return MakeFolder(company + ApplicationTitle + "/");
}

std::string ExeModulePath() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// For an executable "app3" the name is "app3.ini"; if that is missing and "app2.ini" exists beside
// it, the older settings are copied first. A failed copy is ignored and the new path returned all
// the same.
std::string SettingsFileName(const std::string& folder, const std::string& exeName) {
  std::string name = fs::path(exeName).filename().replace_extension(".ini").string();
  std::string path = folder + name;
  if (!fs::exists(path)) {
    std::string old = path;
    size_t at = old.find("3.ini");
    if (at != std::string::npos) {
      old.replace(at, 5, "2.ini");
      std::error_code error;
      if (fs::exists(old)) fs::copy_file(old, path, fs::copy_options::overwrite_existing, error);
    }
  }
  return path;
}

std::string AppIniFileName() {
  TSettingsFiles& files = SettingsFiles();
  if (files.FileName.empty()) files.FileName = SettingsFileName(AppDataFolder(), ExeModulePath());
  return files.FileName;
}

tvini::TIniFile& AppIniFile() {
  TSettingsFiles& files = SettingsFiles();
  if (!files.Ini) files.Ini = std::make_unique<tvini::TIniFile>(AppIniFileName());
  return *files.Ini;
}

// Destroys the open file, so references taken from AppIniFile before this call dangle; the raised
// generation lets a holder notice.
void ResetSettingsFiles() {
  TSettingsFiles& files = SettingsFiles();
  files.Ini.reset();
  files.FileName.clear();
  ++files.Generation;
}

uint64_t SettingsFilesGeneration() {
  return SettingsFiles().Generation;
}

std::string TempFolder() {
  static TTempFolder folder;
  // After a fork the child inherits Path but has another pid, so it makes a folder of its own.
  if (folder.Path.empty() || folder.Owner != ::getpid()) {
    std::string parent;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* value = std::getenv(variable);
      if (value && value[0] == '/' && fs::is_directory(value)) {
        parent = value;
        break;
      }
    }
    if (parent.empty()) parent = "/tmp";
    std::string pattern = parent + "/tenvora-XXXXXX";
    // mkdtemp writes the chosen name over the X's in pattern itself.
    if (!::mkdtemp(pattern.data()))
      throw ENonLoggedException("Cannot create a temporary folder in \"" + parent +
                                "\": " + std::strerror(errno));
    folder.Path = pattern;
    folder.Owner = ::getpid();
  }
  return folder.Path + "/";
}

}  // namespace tvdata
