#include "tests/support/data/prepared_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace tvtest {

namespace fs = std::filesystem;

namespace {

// The build tree's folder for prepared databases; the system's temporary folder when a program
// is built without it.
fs::path PreparedRoot() {
#ifdef TV_PREPARED_DIR
  return fs::path(TV_PREPARED_DIR);
#else
  return fs::temp_directory_path() / "tenvora-prepared";
#endif
}

// The running program's file name, and what tells one build of it from another: its size and
// change time, so that a relinked program never reads a folder that an older one made.
std::string ProgramName() {
  return fs::read_symlink("/proc/self/exe").filename().string();
}

std::string ProgramBuild() {
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) throw std::runtime_error("cannot read the test program's own file");
  return std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// Keeps a text fit for a file name.
std::string FileNamePart(const std::string& text) {
  std::string part;
  for (char c : text) part += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') ? c : '_';
  return part;
}

// flock on a file of its own: shared while a finished folder is copied, exclusive while one is
// made, so that no process reads a half-made folder and none removes one that another copies.
class TFileLock {
 public:
  explicit TFileLock(const fs::path& path) : FFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (FFd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  }
  ~TFileLock() { ::close(FFd); }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  void Take(int how) {
    while (::flock(FFd, how) != 0)
      if (errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "cannot lock a prepared folder");
  }

 private:
  int FFd;
};

constexpr const char* FinishedMark = ".finished";

void CopyTableFiles(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path& file = entry.path();
    // The engine's lock file goes too: it holds only the list of table slots (the locks are
    // byte ranges of the system), and a test may fail the writes of a folder as made in place.
    if (file.filename() == FinishedMark) continue;
    fs::copy_file(file, to / file.filename(), fs::copy_options::overwrite_existing);
  }
}

}  // namespace

void CopyPreparedFolder(const std::string& name, const std::string& key,
                        const std::function<void(const std::string& folder)>& make,
                        const std::string& target) {
  const fs::path root = PreparedRoot();
  fs::create_directories(root);
  const std::string prefix = FileNamePart(ProgramName() + "-" + name) + "-";
  const std::string build = prefix + FileNamePart(ProgramBuild()) + "-";
  const fs::path folder = root / (build + FileNamePart(key));

  TFileLock lock(root / (prefix + "lock"));
  lock.Take(LOCK_SH);
  if (!fs::exists(folder / FinishedMark)) {
    lock.Take(LOCK_EX);
    if (!fs::exists(folder / FinishedMark)) {
      // Folders of earlier builds of this program go, and one left half-made; other programs'
      // folders, and this build's for other keys, stay.
      for (const auto& entry : fs::directory_iterator(root)) {
        const std::string entryName = entry.path().filename().string();
        if (entry.is_directory() && entryName.starts_with(prefix) && !entryName.starts_with(build))
          fs::remove_all(entry.path());
      }
      fs::remove_all(folder);
      fs::create_directories(folder);
      make(folder.string());
      WriteFileText((folder / FinishedMark).string(), "");
    }
    lock.Take(LOCK_SH);
  }
  CopyTableFiles(folder, target);
}

}  // namespace tvtest
