#pragma once
// A temporary folder for one test, removed with everything in it when the object goes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// A file's whole content (empty when it cannot be read), and a file made to hold exactly the given
// content.
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tvtest
