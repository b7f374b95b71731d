#pragma once
// The folder side of a restore, and the leftovers of a backup or restore that was killed.
//
// TRestoreFolder works through descriptors: the parent of the target folder is opened once, the
// target is looked at with no following of links (a target that is a symbolic link is refused),
// the temporary folder is made beside it and opened with O_NOFOLLOW, and every move goes between
// those descriptors. So a link planted at the target, or a folder swapped for one meanwhile, never
// takes the database's files elsewhere.
//
// The target's states: missing or empty, the complete temporary folder is renamed onto it in one
// step; holding other files, the files move one by one, every table file first, then a sync of
// the folder, then the marker and a sync again. A marker present therefore means a whole
// database. Before the file-by-file move a manifest (first line the marker's name, then every
// name) is written into the temporary folder, so that the leftovers of a killed move can be taken
// out of the target again (RemoveKilledLeftovers).
//
// Temporary names are ".<name>.<tag>-<pid>-<n>" beside the name they serve; a leftover is one
// whose process no longer runs. Errors raise ENonLoggedException naming the folder. Not
// thread-safe; not copyable.

#include <string>
#include <vector>

namespace tvdata {

class TRestoreFolder {
 public:
  // Checks the target folder (no trailing "/"; `target` the marker path, for messages): its
  // parent must be a folder, the target itself no link and no file, and hold no database. Removes
  // killed leftovers beside it, then makes the temporary folder.
  TRestoreFolder(const std::string& folder, const std::string& target);
  // Removes the temporary folder and whatever it still holds.
  ~TRestoreFolder();
  TRestoreFolder(const TRestoreFolder&) = delete;
  TRestoreFolder& operator=(const TRestoreFolder&) = delete;

  // The temporary folder's path. REQUIRES: CheckTemporary() before its contents are trusted.
  const std::string& Temporary() const { return FTemporaryPath; }
  // Raises when the temporary path is no longer the folder this object made.
  void CheckTemporary() const;
  // Renames a file inside the temporary folder and syncs it.
  void RenameInTemporary(const std::string& from, const std::string& to);
  // The temporary folder's contents into the target, the marker `markerName` last. On a failure
  // the files moved so far go back and the target is as before.
  void MoveIntoPlace(const std::string& markerName);
  // After MoveIntoPlace: the target as it was before (the marker first, then every name the
  // target did not hold; a folder the restore made or filled is emptied or removed).
  void Undo();

 private:
  void Fail(const std::string& what) const;
  std::vector<std::string> TemporaryNames() const;

  std::string FFolder, FTarget, FBase, FTemporaryName, FTemporaryPath;
  int FParent = -1, FTemporaryFd = -1;
  bool FTargetExisted = false, FMovedWhole = false, FMoved = false;
  std::vector<std::string> FBefore;  // the target's names before the move
};

// A name beside `path` that nothing uses now: "<folder>/.<name>.<tag>-<pid>-<n>".
std::string UnusedNameBeside(const std::string& path, const std::string& tag);

// Removes, in `folder`, the temporary restore folders ("restoring") and partial archives
// ("partial") of processes that no longer run; the table files a killed file-by-file move put
// into a target that got no marker are taken out of it again. Failures are logged, not raised.
void RemoveKilledLeftovers(const std::string& folder);

}  // namespace tvdata
