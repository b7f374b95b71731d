/*
 * Creates uniquely named folders for tests and deletes them in the destructor, and reads and
 * writes whole files in binary mode, so that bytes pass through unchanged.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tvtest {

TTempDir::TTempDir() : TTempDir(std::filesystem::temp_directory_path().string()) {}

TTempDir::TTempDir(const std::string& parent) {
  std::string base = parent + "/tenvora-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer with a closing
  // zero.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  FPath = buf.data();
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(FPath, ec);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators do not skip white space, so blanks and line ends are kept.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tvtest
