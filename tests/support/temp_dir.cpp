#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tvtest {

TTempDir::TTempDir() : TTempDir(std::filesystem::temp_directory_path().string()) {}

TTempDir::TTempDir(const std::string& parent) {
  std::string base = parent + "/tenvora-test-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  FPath = buf.data();
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

}  // namespace tvtest
