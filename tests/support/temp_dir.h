#pragma once
// A temporary folder for one test, removed with everything in it when the object goes.

#include <filesystem>
#include <string>

namespace tvtest {

class TTempDir {
 public:
  TTempDir();
  // In the given folder instead of the system's temporary folder.
  explicit TTempDir(const std::string& parent);
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // The folder's path, without a trailing "/".
  const std::string& Path() const { return FPath; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

}  // namespace tvtest
