#pragma once
// TNewDatabaseDialog: the rules of the new-database dialog, without its widgets. A form shows
// the values below as its controls, passes typed text through the setters (the change events)
// and calls BrowseLocation and btnOkClick; the shell shows it through
// TShellServices::ShowNewDatabaseDialog. The same rules serve the restore variant.
//
// The marker path is location/name/name.tvxdb. The name is one path segment: "/", "\", "..",
// "." alone or a control character keep OK disabled with the engine's text for an invalid name.
// A location under one of the program's folders (its install prefix and share folder, compared
// by whole path segments ignoring case) is refused. An existing database is recognised by its
// "property.dat" in any letter case, so none is ever created over another.
//
// Uses the settings file (section "Database Section", key "Base Path": the location last
// confirmed, written only on OK) and the shell services for the folder dialog and the question.
// Raises ENonLoggedException from btnOkClick. GUI thread only.

#include <string>
#include <vector>

#include "platform/ini/ini_file.h"

namespace tvdata {

class TShellServices;

// The program's share folder (templates, tips, help), without a trailing "/": "share/tenvora" one
// level above the executable's folder when that exists (an installed program, the build tree),
// else the install prefix's.
std::string ProgramShareFolder();
// The folders no database may be placed under: the install prefix and the share folder.
std::vector<std::string> ProgramFolders();

class TNewDatabaseDialog {
 public:
  enum class TControl { None, DatabaseName, DatabaseLocation };

  TNewDatabaseDialog(tvini::TIniFile& settings, TShellServices& shell,
                     std::vector<std::string> forbiddenFolders = ProgramFolders());
  TNewDatabaseDialog(const TNewDatabaseDialog&) = delete;
  TNewDatabaseDialog& operator=(const TNewDatabaseDialog&) = delete;

  // The new-database variant: the location from "Base Path", else `defaultLocation`.
  void SetupNew(const std::string& defaultLocation);
  // The restore variant: the location from "Base Path", else documents/Tenvora; the name is the
  // backup file's name without its extension; both check boxes disabled.
  void SetupRestore(const std::string& backupFileName, const std::string& documentsFolder);

  // ---- what the controls show
  const std::string& Caption() const { return FCaption; }
  const std::string& LabelWhere() const { return FLabelWhere; }
  const std::string& DatabaseName() const { return FName; }
  const std::string& DatabaseLocation() const { return FLocation; }
  // edtFile: DatabaseFileName, refreshed by every change.
  const std::string& FileText() const { return FFileText; }
  const std::string& LabelError() const { return FLabelError; }
  bool LabelErrorVisible() const { return !FOkEnabled; }
  bool OkEnabled() const { return FOkEnabled; }
  bool CheckBoxesEnabled() const { return FCheckBoxesEnabled; }
  bool SampleData() const { return FSampleData; }
  bool PasswordProtect() const { return FPasswordProtect; }
  // The control to focus after a refused OK.
  TControl Focused() const { return FFocused; }

  // ---- events
  void SetDatabaseName(const std::string& name);
  void SetDatabaseLocation(const std::string& location);
  void SetSampleData(bool value) { FSampleData = value; }
  void SetPasswordProtect(bool value) { FPasswordProtect = value; }
  // Shows DatabaseFileName and validates (both edits' change event).
  void EditDatabaseLocationChange();
  // The folder dialog "Open Database" at the location; a chosen folder becomes the location.
  void BrowseLocation();
  // OK: true closes the dialog; false stays (the user declined to use an existing folder).
  // Raises ENonLoggedException "Database Location does not exist" or "Database already exists
  // in <folder>".
  bool btnOkClick();

  std::string DatabaseFileName() const;
  void ValidateEntries();

 private:
  bool UnderProgramFolder(const std::string& location) const;

  tvini::TIniFile& FSettings;
  TShellServices& FShell;
  std::vector<std::string> FForbidden;
  std::string FCaption = "New Database";
  std::string FLabelWhere = "Where would you like to create a new database?";
  std::string FName;
  std::string FLocation;
  std::string FFileText;
  std::string FLabelError;
  bool FOkEnabled = false;
  bool FCheckBoxesEnabled = true;
  bool FSampleData = false;
  bool FPasswordProtect = false;
  TControl FFocused = TControl::None;
};

// The dialog's class operations. ExecuteNewDatabase: on OK `path` receives the marker path and the
// two flags the check boxes; false on Cancel (nothing changed or written).
bool ExecuteNewDatabase(tvini::TIniFile& settings, TShellServices& shell, std::string& path,
                        bool& withSampleData, bool& passwordProtect);
// On OK `targetPath` receives the marker path, otherwise "".
bool ExecuteRestoreLocation(tvini::TIniFile& settings, TShellServices& shell,
                            const std::string& backupFileName, const std::string& documentsFolder,
                            std::string& targetPath);

}  // namespace tvdata
