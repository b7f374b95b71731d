/*
 * Decides where a new or restored database goes and whether that place is allowed. A Setup call
 * fills name and location, and each later edit of either goes through EditDatabaseLocationChange,
 * which rebuilds the marker path and runs ValidateEntries. Those checks turn on text and resolved
 * paths; btnOkClick repeats them and then looks at the disk for the location and an existing
 * database. The two Execute functions wrap this in one modal round and hand back the marker path.
 */
#include "data/new_database.h"

#include <filesystem>
#include <system_error>

#include "data/database_string.h"
#include "data/exceptions.h"
#include "data/settings_folders.h"
#include "data/shell_services.h"
// A database name the engine would refuse is labelled with the engine's own error text.
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "platform/os/collation.h"

#ifndef TV_INSTALL_PREFIX
#define TV_INSTALL_PREFIX "/usr/local"
#endif

namespace tvdata {

namespace fs = std::filesystem;

namespace {

constexpr const char* BasePathSection = "Database Section";
constexpr const char* BasePathKey = "Base Path";

// An empty path stays empty, since adding "/" would turn "no location" into the root folder.
std::string WithTrailingSlash(const std::string& path) {
  return path.empty() || path.back() == '/' ? path : path + "/";
}

// Lets an empty name pass, so ValidateEntries tests for that first. ".." is refused anywhere, so
// "a..b" fails as well. The cast to unsigned char keeps UTF-8 bytes above 0x7f from counting as
// negative, and so as control characters, where char is signed.
bool ValidSegment(const std::string& name) {
  if (name == "." || name.find("..") != std::string::npos) return false;
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// The path with symbolic links and "." / ".." resolved as far as it exists.
fs::path Resolved(const std::string& path) {
  // The error_code overload keeps an unreadable folder from throwing in the middle of typing; the
  // fallback then tidies the path by its text alone, without following links.
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::path(path), error);
  return error ? fs::path(path).lexically_normal() : resolved;
}

}  // namespace

std::string ProgramShareFolder() {
  // "<prefix>/bin/tenvora" and the build tree's "build/ui/tenvora" both find theirs one level up;
  // a program elsewhere uses the installed one.
  static const std::string folder = [] {
    std::error_code error;
    const fs::path exe = ExeModulePath();
    if (!exe.empty()) {
      // "/opt/app/bin/tenvora" loses two segments and gives "/opt/app/share/tenvora".
      const fs::path beside = exe.parent_path().parent_path() / "share" / "tenvora";
      if (fs::is_directory(beside, error)) return beside.string();
    }
    return WithTrailingSlash(TV_INSTALL_PREFIX) + "share/tenvora";
  }();
  return folder;
}

// Both are needed: in a build tree the share folder lies outside the install prefix.
std::vector<std::string> ProgramFolders() {
  return {TV_INSTALL_PREFIX, ProgramShareFolder()};
}

// The settings and the shell are held by reference and must outlive the dialog.
TNewDatabaseDialog::TNewDatabaseDialog(tvini::TIniFile& settings, TShellServices& shell,
                                       std::vector<std::string> forbiddenFolders)
    : FSettings(settings), FShell(shell), FForbidden(std::move(forbiddenFolders)) {}

void TNewDatabaseDialog::SetupNew(const std::string& defaultLocation) {
  FLocation = FSettings.ReadString(BasePathSection, BasePathKey, defaultLocation);
  EditDatabaseLocationChange();
}

void TNewDatabaseDialog::SetupRestore(const std::string& backupFileName, const std::string& documentsFolder) {
  FCaption = "Restoring database: " + backupFileName;
  FLabelWhere = "Where would you like to restore this database to?";
  FCheckBoxesEnabled = false;
  FSampleData = false;
  FPasswordProtect = false;
  // Only the last extension goes: "/b/Rent.2.zip" gives "Rent.2".
  FName = fs::path(backupFileName).stem().string();
  FLocation =
      FSettings.ReadString(BasePathSection, BasePathKey, WithTrailingSlash(documentsFolder) + "Tenvora");
  EditDatabaseLocationChange();
}

void TNewDatabaseDialog::SetDatabaseName(const std::string& name) {
  FName = name;
  EditDatabaseLocationChange();
}

void TNewDatabaseDialog::SetDatabaseLocation(const std::string& location) {
  FLocation = location;
  EditDatabaseLocationChange();
}

void TNewDatabaseDialog::EditDatabaseLocationChange() {
  FFileText = DatabaseFileName();
  ValidateEntries();
}

void TNewDatabaseDialog::BrowseLocation() {
  // Works on a copy, so a cancelled folder dialog leaves FLocation alone.
  std::string folder = FLocation;
  if (FShell.SelectFolder("Open Database", folder)) SetDatabaseLocation(folder);
}

std::string TNewDatabaseDialog::DatabaseFileName() const {
  // Location "/home/u" and name "Rent" give "/home/u/Rent/Rent" plus the extension.
  return WithTrailingSlash(FLocation) + WithTrailingSlash(FName) + FName + MarkerFileExtension;
}

bool TNewDatabaseDialog::UnderProgramFolder(const std::string& location) const {
  const fs::path candidate = Resolved(location);
  for (const std::string& forbidden : FForbidden) {
    const fs::path root = Resolved(forbidden);
    // An install prefix of "/" would forbid every folder.
    if (root.relative_path().empty()) continue;
    auto c = candidate.begin();
    bool under = true;
    // Every segment of the root must match the candidate's at the same position: root "/usr/local"
    // covers "/usr/local/db" but not "/usr/localdb", which differs in its second name.
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
      if (r->empty()) continue;  // the empty last segment of a trailing "/"
      if (c == candidate.end() || tvos::CompareShortText(r->string(), c->string()) != 0) {
        under = false;
        break;
      }
    }
    if (under) return true;
  }
  return false;
}

void TNewDatabaseDialog::ValidateEntries() {
  // The first failing test supplies the message, so the order decides what the user sees when
  // several things are wrong.
  if (FName.empty())
    FLabelError = "Database name is missing.";
  else if (!ValidSegment(FName))
    FLabelError = deziva::EngineErrorText(deziva::DEZIVA_OSEACCES, {.TableName = FName});
  else if (FLocation.empty())
    FLabelError = "Database location is missing.";
  else if (UnderProgramFolder(FLocation))
    FLabelError = "Database cannot be located here.";
  else
    FLabelError.clear();
  FOkEnabled = FLabelError.empty();
}

bool TNewDatabaseDialog::btnOkClick() {
  ValidateEntries();
  if (!FOkEnabled) return false;
  FFocused = TControl::None;
  std::error_code error;
  // Creates one level only; with the parent missing too, nothing is made and the next test raises.
  if (!fs::exists(FLocation, error)) fs::create_directory(FLocation, error);
  if (!fs::is_directory(FLocation, error)) {
    FFocused = TControl::DatabaseLocation;
    throw ENonLoggedException("Database Location does not exist");
  }
  const std::string folder = WithTrailingSlash(FLocation) + FName;
  // Comes before the question below, so the user is never asked to confirm a folder that already
  // holds a database.
  if (FolderHoldsDatabase(folder)) {
    FFocused = TControl::DatabaseName;
    throw ENonLoggedException("Database already exists in " + folder);
  }
  if (fs::exists(folder, error) &&
      !FShell.Confirm("The directory " + folder +
                      " already exists.  Do you want to create a database there?"))
    return false;
  // Last step, so a refused or declined OK keeps the earlier "Base Path".
  FSettings.WriteString(BasePathSection, BasePathKey, FLocation);
  return true;
}

bool ExecuteNewDatabase(tvini::TIniFile& settings, TShellServices& shell, std::string& path,
                        bool& withSampleData, bool& passwordProtect) {
  TNewDatabaseDialog dialog(settings, shell);
  // `path` goes in as the default location, a folder, and comes out as the marker file's path.
  dialog.SetupNew(path);
  if (!shell.ShowNewDatabaseDialog(dialog)) return false;
  path = dialog.DatabaseFileName();
  withSampleData = dialog.SampleData();
  passwordProtect = dialog.PasswordProtect();
  return true;
}

bool ExecuteRestoreLocation(tvini::TIniFile& settings, TShellServices& shell,
                            const std::string& backupFileName, const std::string& documentsFolder,
                            std::string& targetPath) {
  TNewDatabaseDialog dialog(settings, shell);
  dialog.SetupRestore(backupFileName, documentsFolder);
  const bool ok = shell.ShowNewDatabaseDialog(dialog);
  // Unlike `path` in ExecuteNewDatabase, the target is overwritten on Cancel too.
  targetPath = ok ? dialog.DatabaseFileName() : std::string();
  return ok;
}

}  // namespace tvdata
