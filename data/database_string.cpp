/*
 * Tells local database paths from server strings of the form host[:port]/database, splits the
 * latter, and finds the folders local databases live in. IsLocalDatabaseString decides by the form
 * of the text alone, and both remote functions ask it first, so no string counts as both. The
 * documents folder comes from a child process, with a folder under the home folder as the
 * fallback.
 */
#include "data/database_string.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "data/exceptions.h"
#include "data/settings_folders.h"
#include "platform/os/collation.h"

extern char** environ;

namespace tvdata {

namespace fs = std::filesystem;

namespace {

// Trailing slashes go, so that joined paths get no double slash and DocumentsFolder can compare
// its answer with this one.
std::string Home() {
  std::string path = HomeFolder();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsBlankOrControl(char c) {
  // Without the cast, bytes of UTF-8 letters would be negative where char is signed and would
  // count as control characters.
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
}

// The first line `xdg-user-dir DOCUMENTS` prints, or "" when it cannot run.
std::string AskXdgUserDir() {
  int pipeEnds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; only the copy made on its standard output
  // survives the exec.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-user-dir";
  char argument[] = "DOCUMENTS";
  char* argv[] = {program, argument, nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  std::string output;
  if (spawned == 0) {
    char buffer[512];
    // End of file arrives only because the parent's own write end is already closed; otherwise
    // read would wait forever.
    for (;;) {
      const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // Output past the limit is still read but dropped, so the child cannot block on a full pipe.
      if (output.size() < 4096) output.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output.clear();
  }
  ::close(pipeEnds[0]);
  const size_t end = output.find('\n');
  if (end != std::string::npos) output.resize(end);
  return output;
}

}  // namespace

bool IsMarkerFileName(const std::string& text) {
  const std::string ext = MarkerFileExtension;
  return text.size() >= ext.size() && tvos::CompareShortText(text.substr(text.size() - ext.size()), ext) == 0;
}

std::string LocalDatabasePath(const std::string& text) {
  // With home "/home/u", "~/a/b" becomes "/home/u/a/b"; "~other/b" stays as it is.
  if (text == "~" || text.starts_with("~/")) {
    const std::string home = Home();
    if (!home.empty()) return home + text.substr(1);
  }
  return text;
}

bool MarkerFileExists(const std::string& text) {
  std::error_code error;
  // The error code overload makes an unreadable path answer false instead of throwing.
  return IsMarkerFileName(text) && fs::is_regular_file(LocalDatabasePath(text), error);
}

bool IsLocalDatabaseString(const std::string& text) {
  return IsMarkerFileName(text) || text.starts_with('/') || text.starts_with('~') || text.starts_with('.');
}

bool IsRemoteDatabase(const std::string& text) {
  if (IsLocalDatabaseString(text)) return false;
  try {
    ParseRemoteDatabase(text);
    return true;
  } catch (const ENonLoggedException&) {
    return false;
  }
}

TRemoteDatabase ParseRemoteDatabase(const std::string& text) {
  const auto invalid = [&] { return ENonLoggedException("Invalid remote connection string: " + text); };
  if (IsLocalDatabaseString(text)) throw invalid();
  // The first slash splits: "srv:1200/a/b" gives host "srv", port 1200 and database "a/b".
  const size_t slash = text.find('/');
  if (slash == std::string::npos) throw invalid();
  TRemoteDatabase remote;
  remote.Host = text.substr(0, slash);
  remote.Database = text.substr(slash + 1);
  // Only the host part carries a port; a ":" in the database name is part of the name.
  const size_t colon = remote.Host.find(':');
  if (colon != std::string::npos) {
    const std::string port = remote.Host.substr(colon + 1);
    remote.Host.resize(colon);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Any other port text, such as "99999", raises nothing and leaves Port at its initial value.
    if (error == std::errc() && end == port.data() + port.size() && value > 0 && value <= 65535)
      remote.Port = value;
  }
  // Checked after the port is cut off, so ":1200/db" is refused for its empty host.
  if (remote.Host.empty() || remote.Database.empty()) throw invalid();
  for (char c : remote.Host)
    if (IsBlankOrControl(c) || c == '\\') throw invalid();
  return remote;
}

std::string DatabaseFolderOf(const std::string& text) {
  const std::string path = LocalDatabasePath(text);
  const size_t slash = path.find_last_of("/\\");
  // "/data/x/a" gives "/data/x/"; the separator stays so that a file name can be appended
  // directly.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool FolderHoldsDatabase(const std::string& folder) {
  std::error_code error;
  // A missing or unreadable folder sets error and ends the loop, which answers false.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (tvos::CompareShortText(it->path().filename().string(), "property.dat") == 0) return true;
  return false;
}

std::string DocumentsFolder() {
  const std::string home = Home();
  std::string answer = AskXdgUserDir();
  while (answer.size() > 1 && answer.back() == '/') answer.pop_back();
  // The tool answers the home folder itself when no documents folder is configured.
  if (!answer.starts_with('/') || answer == home) {
    // An empty home matters only for the fallback; an absolute answer from the tool is used
    // without it.
    if (home.empty()) throw ENonLoggedException("Cannot find the documents folder: HOME is not set");
    answer = home + "/Documents";
  }
  return answer;
}

// Only builds the text; no folder or file is created or checked.
std::string DefaultDatabaseFile(const std::string& documentsFolder) {
  return documentsFolder + "/Tenvora/SampleData.tvxdb";
}

}  // namespace tvdata
