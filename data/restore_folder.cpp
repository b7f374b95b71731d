// The folder side of a restore through descriptors, and the removal of killed leftovers.

#include "data/restore_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "data/exceptions.h"
#include "data/trace_log.h"
#include "data/utilities.h"
#include "platform/os/os_file.h"

namespace tvdata {

namespace fs = std::filesystem;

namespace {

// Lies inside the temporary folder during a file-by-file move: the marker's name on the first
// line, then one line for each file to move.
constexpr const char* ManifestName = "restore.manifest";

// The plain names of a folder open as a descriptor (the descriptor stays open).
std::vector<std::string> NamesIn(int folder) {
  std::vector<std::string> names;
  // closedir closes the descriptor given to fdopendir, so a copy is used up and the caller's stays
  // open. A folder that can't be read gives an empty list.
  const int copy = dup(folder);
  if (copy < 0) return names;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return names;
  }
  // The copy shares its read position with the original, so a second listing would otherwise start
  // where the first one ended.
  rewinddir(dir);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // Callers look names up with binary_search, which needs this order.
  std::sort(names.begin(), names.end());
  return names;
}

int OpenFolderAt(int parent, const std::string& name) {
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes a flat folder beside `parent` without following a link at any step.
void RemoveFlatFolderAt(int parent, const std::string& name) {
  const int folder = OpenFolderAt(parent, name);
  if (folder >= 0) {
    // Without AT_REMOVEDIR a subfolder is not removed; the folder then isn't empty, and the last
    // call leaves it in place.
    for (const std::string& entry : NamesIn(folder)) unlinkat(folder, entry.c_str(), 0);
    close(folder);
  }
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

bool ProcessRuns(long pid) {
  // Signal 0 sends nothing and only tests whether the process exists. An error other than ESRCH,
  // such as lacking permission, counts as running. Zero and negative pids are ruled out first,
  // since kill would take them as process groups.
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

// "<.name>.<tag>-<pid>-<n>": the name served and the pid, when `entry` is such a name.
bool ParseTemporaryName(const std::string& entry, const std::string& tag, std::string& served, long& pid) {
  if (entry.size() < 2 || entry[0] != '.') return false;
  const std::string infix = "." + tag + "-";
  // For ".Data.restoring-4211-0" the infix is found at 5, so served is "Data", the rest is
  // "4211-0" and pid is 4211. The last infix is taken, since the served name may contain the same
  // text.
  const size_t at = entry.rfind(infix);
  if (at == std::string::npos || at < 2) return false;
  const std::string rest = entry.substr(at + infix.size());
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size()) return false;
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; }))
    return false;
  pid = std::stol(rest.substr(0, dash));
  served = entry.substr(1, at - 1);
  return true;
}

// A killed file-by-file move: when the target got no marker, the names it took are taken out.
void UndoKilledMove(int parent, const std::string& temporaryName, const std::string& targetName) {
  const int temporary = OpenFolderAt(parent, temporaryName);
  if (temporary < 0) return;
  std::vector<std::string> lines;
  const int manifest = openat(temporary, ManifestName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Without a manifest no file-by-file move had begun, so lines stays empty and the target is left
  // alone.
  if (manifest >= 0) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(manifest, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(manifest);
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
    }
  }
  const int target = OpenFolderAt(parent, targetName);
  if (target >= 0 && !lines.empty()) {
    struct stat info;
    const bool markerThere = fstatat(target, lines[0].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    // The marker is moved last, so its presence means the move was complete and the files stay.
    if (!markerThere) {
      const std::vector<std::string> left = NamesIn(temporary);
      // A listed name no longer in the temporary folder has been moved, so it is removed from the
      // target. One still there was never moved, and a file of that name in the target is not this
      // move's. With a, b and c listed and b and c left, only a goes.
      for (size_t i = 1; i < lines.size(); ++i)
        if (!lines[i].empty() && !std::binary_search(left.begin(), left.end(), lines[i]))
          unlinkat(target, lines[i].c_str(), 0);
      fsync(target);
    }
  }
  if (target >= 0) close(target);
  close(temporary);
}

}  // namespace

std::string UnusedNameBeside(const std::string& path, const std::string& tag) {
  // The counter keeps names apart within the process and the pid keeps them apart between
  // processes. For "/srv/Data", tag "restoring" and pid 4211 the first candidate is
  // "/srv/.Data.restoring-4211-0", the form ParseTemporaryName reads.
  static std::atomic<unsigned> counter{0};
  const fs::path target(path);
  for (;;) {
    const fs::path candidate =
        target.parent_path() / ("." + target.filename().string() + "." + tag + "-" +
                                std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    std::error_code error;
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    if (!fs::exists(fs::symlink_status(candidate, error))) return candidate.string();
  }
}

void RemoveKilledLeftovers(const std::string& folder) {
  const int parent = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  bool removed = false;
  for (const std::string& entry : NamesIn(parent)) {
    std::string served;
    long pid = 0;
    // A folder whose process still runs is in use and stays. If the pid has since gone to another
    // process, the leftover waits for a later call.
    if (ParseTemporaryName(entry, "restoring", served, pid) && !ProcessRuns(pid)) {
      // The undo must come first: the manifest it reads lies in the folder that the next line
      // removes.
      UndoKilledMove(parent, entry, served);
      RemoveFlatFolderAt(parent, entry);
      removed = true;
    } else if (ParseTemporaryName(entry, "partial", served, pid) && !ProcessRuns(pid)) {
      struct stat info;
      if (fstatat(parent, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
        unlinkat(parent, entry.c_str(), 0);
      removed = true;
    } else {
      continue;
    }
    LogMessage("Removed the leftover of a stopped backup or restore: " + folder + "/" + entry);
  }
  if (removed) fsync(parent);
  close(parent);
}

TRestoreFolder::TRestoreFolder(const std::string& folder, const std::string& target)
    : FFolder(folder), FTarget(target) {
  const fs::path path(folder);
  FBase = path.filename().string();
  std::string parent = path.parent_path().string();
  // A plain name such as "Data" has no parent path and lies in the current folder.
  if (parent.empty()) parent = ".";
  FParent = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FParent < 0 || FBase.empty() || FBase == "." || FBase == "..")
    throw ENonLoggedException("Couldn't create path " + Quoted(folder) + ".");
  // The destructor does not run when a constructor throws, so the parent's descriptor is closed by
  // hand below.
  try {
    struct stat info;
    if (fstatat(FParent, FBase.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(info.st_mode))
        throw ENonLoggedException("Folder " + Quoted(folder) +
                                  " is a symbolic link: a backup is restored only into a folder itself.");
      if (!S_ISDIR(info.st_mode))
        throw ENonLoggedException("Couldn't create path " + Quoted(folder) + ": a file has that name.");
      FTargetExisted = true;
      const int target = OpenFolderAt(FParent, FBase);
      if (target < 0) Fail("cannot be opened");
      // The names found before the restore decide how MoveIntoPlace works and tell Undo which
      // files to keep.
      FBefore = NamesIn(target);
      close(target);
      for (const std::string& name : FBefore)
        if (strcasecmp(name.c_str(), "property.dat") == 0)
          throw ENonLoggedException("Folder " + Quoted(folder) + " already contains a database.");
    } else if (errno != ENOENT) {
      // A missing folder is fine, as the move will make it; any other error ends the restore here.
      Fail("cannot be examined");
    }
    RemoveKilledLeftovers(parent);
    // The temporary folder lies beside the target, under the same parent, so that it can be
    // renamed into place. If its name is taken in the meantime, mkdirat fails rather than reusing
    // the folder.
    FTemporaryPath = UnusedNameBeside(folder, "restoring");
    FTemporaryName = fs::path(FTemporaryPath).filename().string();
    if (mkdirat(FParent, FTemporaryName.c_str(), 0700) != 0 ||
        (FTemporaryFd = OpenFolderAt(FParent, FTemporaryName)) < 0)
      throw ENonLoggedException("Couldn't create path " + Quoted(FTemporaryPath) + ": " +
                                std::strerror(errno));
  } catch (...) {
    close(FParent);
    throw;
  }
}

TRestoreFolder::~TRestoreFolder() {
  // The descriptor is still open after a failure, and also after a file-by-file move, when the
  // folder holds little more than the manifest. After a whole move it is -1, because the folder
  // has become the target. A finished move is not reversed here; that is left to Undo.
  if (FTemporaryFd >= 0) {
    close(FTemporaryFd);
    RemoveFlatFolderAt(FParent, FTemporaryName);
    fsync(FParent);
  }
  close(FParent);
}

// The message takes its reason from errno, so call this before another system call can change it.
void TRestoreFolder::Fail(const std::string& what) const {
  throw ENonLoggedException("Database " + Quoted(FTarget) + " was not restored successfully: folder " +
                            Quoted(FFolder) + " " + what + " (" + std::strerror(errno) + ").");
}

std::vector<std::string> TRestoreFolder::TemporaryNames() const {
  return NamesIn(FTemporaryFd);
}

void TRestoreFolder::CheckTemporary() const {
  struct stat mine, now;
  // Device and inode together identify a folder. If the path now leads to another one than the
  // open descriptor, or to a link, which lstat does not follow, the restore stops.
  if (fstat(FTemporaryFd, &mine) != 0 || lstat(FTemporaryPath.c_str(), &now) != 0 || !S_ISDIR(now.st_mode) ||
      mine.st_dev != now.st_dev || mine.st_ino != now.st_ino)
    throw ENonLoggedException("Database " + Quoted(FTarget) + " was not restored successfully: folder " +
                              Quoted(FTemporaryPath) + " was replaced meanwhile.");
}

// The folder is synced as well, so that the new name lasts through a power loss; a failed sync
// counts as a failed rename.
void TRestoreFolder::RenameInTemporary(const std::string& from, const std::string& to) {
  if (!tvos::RenameOSFileAt(FTemporaryFd, from, FTemporaryFd, to, FTemporaryPath + "/" + from,
                            FTemporaryPath + "/" + to) ||
      !tvos::SyncOSFolderAt(FTemporaryFd, FTemporaryPath))
    throw ENonLoggedException("Database " + Quoted(FTarget) + " was not restored successfully.");
}

// Puts the finished files in the target: by one rename when the target is missing or empty, else
// file by file beside what is already there. The file called markerName goes last and shows that
// the database is whole.
void TRestoreFolder::MoveIntoPlace(const std::string& markerName) {
  CheckTemporary();
  if (!FTargetExisted || FBefore.empty()) {
    // Onto a missing or empty folder in one step: renameat replaces an empty folder, never a link
    // or a folder with files.
    const int flags = FTargetExisted ? 0 : RENAME_NOREPLACE;
    if (renameat2(FParent, FTemporaryName.c_str(), FParent, FBase.c_str(), flags) != 0)
      Fail("cannot be made");
    close(FTemporaryFd);
    // Keeps the destructor from emptying the folder, which is now the target.
    FTemporaryFd = -1;
    // Set before the sync, so that Undo still works when the sync fails and Fail throws.
    FMovedWhole = FMoved = true;
    if (!tvos::SyncOSFolderAt(FParent, fs::path(FFolder).parent_path().string())) Fail("cannot be synced");
    return;
  }
  const int target = OpenFolderAt(FParent, FBase);
  if (target < 0) Fail("cannot be opened");
  // Listed before the manifest is created, so the manifest itself is not moved.
  std::vector<std::string> names = TemporaryNames();
  std::erase(names, markerName);
  // The manifest first, synced, so that a kill during the move can be undone.
  {
    std::string text = markerName + "\n";
    for (const std::string& name : names) text += name + "\n";
    const int manifest =
        openat(FTemporaryFd, ManifestName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A short write counts as a failure too, since an incomplete list could not undo the whole
    // move.
    const bool written = manifest >= 0 && write(manifest, text.data(), text.size()) == ssize_t(text.size()) &&
                         fsync(manifest) == 0;
    if (manifest >= 0) close(manifest);
    if (!written || !tvos::SyncOSFolderAt(FTemporaryFd, FTemporaryPath)) {
      close(target);
      Fail("cannot be prepared");
    }
  }
  std::vector<std::string> moved;
  const auto moveOne = [&](const std::string& name) {
    return tvos::RenameOSFileAt(FTemporaryFd, name, target, name, FTemporaryPath + "/" + name,
                                FFolder + "/" + name);
  };
  bool ok = true;
  for (const std::string& name : names) {
    if (!moveOne(name)) {
      ok = false;
      break;
    }
    moved.push_back(name);
  }
  // The files are synced before the marker moves, so the marker cannot outlast a crash that loses
  // their names. The second sync makes the marker itself lasting.
  ok = ok && tvos::SyncOSFolderAt(target, FFolder) && moveOne(markerName) &&
       tvos::SyncOSFolderAt(target, FFolder);
  if (!ok) {
    // The clean-up calls below may change errno, which Fail still needs for its message.
    const int error = errno;
    // The marker may already have moved when the last sync fails, so it goes first. The files then
    // return to the temporary folder, which the destructor removes.
    unlinkat(target, markerName.c_str(), 0);
    for (const std::string& name : moved) renameat(target, name.c_str(), FTemporaryFd, name.c_str());
    fsync(target);
    close(target);
    errno = error;
    Fail("cannot take the files");
  }
  close(target);
  FMoved = true;
}

void TRestoreFolder::Undo() {
  if (!FMoved) return;
  const int target = OpenFolderAt(FParent, FBase);
  if (target >= 0) {
    // The marker first: a database without its marker is never taken for a whole one.
    std::vector<std::string> names = NamesIn(target);
    std::stable_partition(names.begin(), names.end(),
                          [](const std::string& name) { return fs::path(name).extension() == ".tvxdb"; });
    for (const std::string& name : names)
      if (!std::binary_search(FBefore.begin(), FBefore.end(), name)) unlinkat(target, name.c_str(), 0);
    fsync(target);
    close(target);
  }
  // Only a folder the restore itself made is removed, and only if it is empty by now. One that was
  // there before stays.
  if (FMovedWhole && !FTargetExisted) unlinkat(FParent, FBase.c_str(), AT_REMOVEDIR);
  fsync(FParent);
  FMoved = false;
}

}  // namespace tvdata
