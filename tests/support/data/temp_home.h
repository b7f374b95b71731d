#pragma once
// A home and documents folder for one test: HOME points to "<root>/home" while the object lives,
// and the user-dirs file of the test's config folder names "<home>/Documents" as the documents
// folder, so that the documents folder is the same with or without xdg-user-dir installed.

#include <optional>
#include <string>

#include "tests/support/data/temp_settings_folder.h"

namespace tvtest {

class TTempHome {
 public:
  explicit TTempHome(const TTempSettingsFolder& settings);
  ~TTempHome();
  TTempHome(const TTempHome&) = delete;
  TTempHome& operator=(const TTempHome&) = delete;

  const std::string& Home() const { return FHome; }
  std::string Documents() const { return FHome + "/Documents"; }
  // Rewrites the user-dirs file to name another documents folder.
  void SetDocumentsEntry(const std::string& folder) const;

 private:
  std::string FHome;
  std::string FUserDirs;
  std::optional<std::string> FOldHome;
};

}  // namespace tvtest
