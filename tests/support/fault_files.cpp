/*
 * Counts the file calls announced through the OS seam, makes chosen ones fail, and can roll files
 * back to their last sync as a power cut would. Each Before method takes the mutex and returns the
 * error that Admit decides on. When a call is let through, writes and truncates first save undo
 * data in FUnsynced, while syncs and emptying creates drop it. PowerCutLocked plays that data
 * back, after which calls fail with EIO until ClearFault.
 */
#include "tests/support/fault_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tvtest {

const char* FileCallName(TFileCall kind) {
  switch (kind) {
    case TFileCall::Write:
      return "write";
    case TFileCall::Truncate:
      return "truncate";
    case TFileCall::Sync:
      return "sync";
    case TFileCall::Create:
      return "create";
    case TFileCall::Rename:
      return "rename";
    case TFileCall::Delete:
      return "delete";
    case TFileCall::Lock:
      return "lock";
  }
  return "?";
}

TFaultFiles::TFaultFiles() {
  tvos::IOSSeam* before = tvos::InstallOSSeam(this);
  // Installing returns the seam it replaced. An earlier one is put back, so this object then
  // receives no calls and the test is marked as failed.
  if (before != nullptr) {
    tvos::InstallOSSeam(before);
    ADD_FAILURE() << "another OS seam is installed";
  }
}

TFaultFiles::~TFaultFiles() {
  // After a refused installation the seam in place belongs to someone else and must stay.
  if (tvos::InstalledOSSeam() == this) tvos::InstallOSSeam(nullptr);
  for (auto& [identity, unsynced] : FUnsynced) close(unsynced.Own);
}

// There is one fault at a time, and a new one replaces the last. The number n counts calls of this
// kind since construction or ResetCounts, not since this call: after 5 writes, n = 7 hits the
// second write from now.
void TFaultFiles::FailCall(TFileCall kind, int64_t n, bool fromThenOn, int osError) {
  std::lock_guard<std::mutex> guard(FMutex);
  FFaultSet = true;
  FFaultKind = kind;
  FFaultAt = n;
  FFromThenOn = fromThenOn;
  FCutPower = false;
  FFaultError = osError;
}

void TFaultFiles::CutPowerAt(TFileCall kind, int64_t n) {
  std::lock_guard<std::mutex> guard(FMutex);
  FFaultSet = true;
  FFaultKind = kind;
  FFaultAt = n;
  FFromThenOn = false;
  FCutPower = true;
  FFaultError = EIO;
}

// Also brings the files back to life after a power cut; the call counts go on from where they
// were.
void TFaultFiles::ClearFault() {
  std::lock_guard<std::mutex> guard(FMutex);
  FFaultSet = false;
  FDead = false;
}

int64_t TFaultFiles::Calls(TFileCall kind) const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FCalls[size_t(kind)];
}

int64_t TFaultFiles::Failed() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FFailed;
}

void TFaultFiles::ResetCounts() {
  std::lock_guard<std::mutex> guard(FMutex);
  FCalls.fill(0);
  FFailed = 0;
}

void TFaultFiles::PowerCut() {
  std::lock_guard<std::mutex> guard(FMutex);
  PowerCutLocked();
}

bool TFaultFiles::Dead() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FDead;
}

size_t TFaultFiles::UnsyncedFiles() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FUnsynced.size();
}

// Makes the present contents the state that a later cut returns to: undo data is dropped without
// being played back.
void TFaultFiles::ForgetUnsynced() {
  std::lock_guard<std::mutex> guard(FMutex);
  for (auto& [identity, unsynced] : FUnsynced) close(unsynced.Own);
  FUnsynced.clear();
}

// Counts the call before deciding, so failed calls use up numbers too. With a Sync fault at 3 and
// fromThenOn set, syncs 1 and 2 pass and 3, 4 and later ones fail. Callers must hold FMutex.
int TFaultFiles::Admit(TFileCall kind) {
  const int64_t n = ++FCalls[size_t(kind)];
  int error = 0;
  if (FDead) {
    error = EIO;
  } else if (FFaultSet && kind == FFaultKind && (n == FFaultAt || (FFromThenOn && n > FFaultAt))) {
    // The mutex is already held and is not recursive, so PowerCut would lock it twice.
    if (FCutPower) PowerCutLocked();
    error = FFaultError;
  }
  if (error != 0) ++FFailed;
  return error;
}

// Device and inode name the file itself, so different descriptors for it share one record and a
// rename does not lose it.
bool TFaultFiles::IdentityOf(int fd, TIdentity& identity) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  identity = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
  return true;
}

// Must run before the change reaches the file, because it reads the old bytes and size from there.
// A negative count means everything from offset to the old end.
void TFaultFiles::RecordChange(tvos::TOSFile file, int64_t offset, int64_t count) {
  TIdentity identity;
  if (!IdentityOf(file, identity)) {
    ADD_FAILURE() << "fault files: cannot examine descriptor " << file;
    return;
  }
  TUnsynced& unsynced = FUnsynced[identity];
  if (unsynced.Own < 0) {
    // A description of its own: it shares no locks with the engine's, and it outlives the engine's close.
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    unsynced.Own = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (unsynced.Own < 0) {
      // Removes the half-made record, or a later cut would try to restore through an invalid
      // descriptor.
      FUnsynced.erase(identity);
      ADD_FAILURE() << "fault files: cannot reopen " << path << " (errno " << errno << ")";
      return;
    }
  }
  struct stat status;
  if (fstat(unsynced.Own, &status) != 0) {
    ADD_FAILURE() << "fault files: cannot read the size of descriptor " << file;
    return;
  }
  TChange change;
  change.Offset = offset;
  change.OldSize = status.st_size;
  // Only bytes that exist can be saved: a write of 50 at 80 in a 100-byte file keeps 20, and
  // restoring the old size removes the rest. A truncate that grows the file saves no bytes.
  const int64_t end = count < 0 ? change.OldSize : std::min(change.OldSize, offset + count);
  if (end > offset) {
    change.Before.resize(size_t(end - offset));
    if (pread(unsynced.Own, change.Before.data(), change.Before.size(), offset) !=
        ssize_t(change.Before.size()))
      ADD_FAILURE() << "fault files: cannot read the before-image of descriptor " << file;
  }
  unsynced.Changes.push_back(std::move(change));
}

void TFaultFiles::PowerCutLocked() {
  for (auto& [identity, unsynced] : FUnsynced) {
    // Newest first, because a later before-image can contain data from an earlier unsynced write;
    // the oldest image must land last.
    for (auto change = unsynced.Changes.rbegin(); change != unsynced.Changes.rend(); ++change) {
      if (!change->Before.empty() && pwrite(unsynced.Own, change->Before.data(), change->Before.size(),
                                            change->Offset) != ssize_t(change->Before.size()))
        ADD_FAILURE() << "fault files: cannot restore a before-image";
      // Follows the write-back, which can itself lengthen a truncated file, and cuts off what the
      // undone change had appended.
      if (ftruncate(unsynced.Own, change->OldSize) != 0)
        ADD_FAILURE() << "fault files: cannot restore a size";
    }
    close(unsynced.Own);
  }
  FUnsynced.clear();
  FDead = true;
}

int TFaultFiles::BeforeWrite(tvos::TOSFile file, int64_t offset, const void* data, int64_t count) {
  (void)data;
  std::lock_guard<std::mutex> guard(FMutex);
  const int error = Admit(TFileCall::Write);
  // A refused write will not happen and an empty one changes nothing, so neither needs undo data.
  if (error == 0 && count > 0) RecordChange(file, offset, count);
  return error;
}

int TFaultFiles::BeforeTruncate(tvos::TOSFile file, int64_t size) {
  std::lock_guard<std::mutex> guard(FMutex);
  const int error = Admit(TFileCall::Truncate);
  if (error == 0) RecordChange(file, size, -1);
  return error;
}

int TFaultFiles::BeforeFlush(tvos::TOSFile file) {
  std::lock_guard<std::mutex> guard(FMutex);
  const int error = Admit(TFileCall::Sync);
  TIdentity identity;
  // A sync let through is taken as done: what the file holds now survives a cut.
  if (error == 0 && IdentityOf(file, identity)) {
    // Only this file's record goes; unsynced changes in other files can still be undone.
    auto found = FUnsynced.find(identity);
    if (found != FUnsynced.end()) {
      close(found->second.Own);
      FUnsynced.erase(found);
    }
  }
  return error;
}

int TFaultFiles::BeforeCreate(const std::string& name, bool mustBeNew) {
  std::lock_guard<std::mutex> guard(FMutex);
  const int error = Admit(TFileCall::Create);
  struct stat status;
  // Emptying an existing file is durable: its unsynced changes have nothing left to undo.
  if (error == 0 && !mustBeNew && stat(name.c_str(), &status) == 0) {
    // No descriptor exists yet, so the identity comes from the name.
    auto found = FUnsynced.find({uint64_t(status.st_dev), uint64_t(status.st_ino)});
    if (found != FUnsynced.end()) {
      close(found->second.Own);
      FUnsynced.erase(found);
    }
  }
  return error;
}

int TFaultFiles::BeforeRename(const std::string& oldName, const std::string& newName) {
  (void)oldName, (void)newName;
  std::lock_guard<std::mutex> guard(FMutex);
  return Admit(TFileCall::Rename);
}

// Shares the Sync counter with file flushes, so a fault number for Sync must count both.
int TFaultFiles::BeforeFolderSync(const std::string& path) {
  (void)path;
  std::lock_guard<std::mutex> guard(FMutex);
  // Creates, renames and deletes already count as durable; only the failure is played here.
  return Admit(TFileCall::Sync);
}

int TFaultFiles::BeforeDelete(const std::string& name) {
  (void)name;
  std::lock_guard<std::mutex> guard(FMutex);
  return Admit(TFileCall::Delete);
}

int TFaultFiles::BeforeLock(tvos::TOSFile file, int64_t offset, int64_t length) {
  (void)file, (void)offset, (void)length;
  std::lock_guard<std::mutex> guard(FMutex);
  return Admit(TFileCall::Lock);
}

}  // namespace tvtest
