#pragma once
// Faults in the file layer, for tests: installed as the process's OS seam (platform/os/os_seam.h) for the
// fixture's lifetime, it counts the calls of each kind, fails the nth call of a kind (or every call from the
// nth on) with an errno of the test's choosing, and plays a power cut.
//
// Power cuts. Every write and truncation is recorded with what it overwrote (the before-image and the old
// size) until a sync of that file; PowerCut() puts every file so recorded back to its last synced content
// (the records undone newest first), as the disk would hold it after the power went. From then on every call
// that passes the seam fails (the dead process), so that the engine objects can be destroyed without
// writing anything more; ClearFault() then lets calls through again for the reopen. Create, rename and
// delete count as durable once they return (an existing file emptied by a create stays empty). Files are
// known by device and inode, so a rename between a write and the cut changes nothing, and a file is
// restored through a descriptor of the fixture's own (opened at its first unsynced write), so one closed by
// the engine before the cut is restored too.
//
// Counts start at 0 with the fixture and again at ResetCounts(); "the nth call" counts from there. A failed
// call counts as a call. Thread-safe: the hooks take the fixture's mutex. REQUIRES: no other seam installed
// while it lives; no file call runs on another thread while it is built or destroyed.

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/os_seam.h"

namespace tvtest {

enum class TFileCall : uint8_t { Write, Truncate, Sync, Create, Rename, Delete, Lock };
inline constexpr size_t FileCallKinds = 7;
const char* FileCallName(TFileCall kind);

class TFaultFiles : public tvos::IOSSeam {
 public:
  TFaultFiles();
  ~TFaultFiles() override;
  TFaultFiles(const TFaultFiles&) = delete;
  TFaultFiles& operator=(const TFaultFiles&) = delete;

  // The nth call of kind fails with osError (n >= 1, counted as the counts go); with fromThenOn every later
  // call of that kind too. Replaces the fault set before.
  void FailCall(TFileCall kind, int64_t n, bool fromThenOn = false, int osError = EIO);
  // The power goes at the nth call of kind: PowerCut() runs right before it, and it fails as a dead call.
  void CutPowerAt(TFileCall kind, int64_t n);
  // No fault set and no dead process: calls go through again. Counts and records stay.
  void ClearFault();

  int64_t Calls(TFileCall kind) const;
  // Calls this fixture failed (faults and dead calls) since the counts started.
  int64_t Failed() const;
  void ResetCounts();

  // Restores every file with unsynced changes to its last synced content, newest change undone first,
  // and makes every later call fail (EIO) until ClearFault().
  void PowerCut();
  bool Dead() const;
  // Files that hold changes not yet synced.
  size_t UnsyncedFiles() const;
  // Takes what every file holds now as synced, for a test that starts over on new files.
  void ForgetUnsynced();

  int BeforeWrite(tvos::TOSFile file, int64_t offset, const void* data, int64_t count) override;
  int BeforeTruncate(tvos::TOSFile file, int64_t size) override;
  int BeforeFlush(tvos::TOSFile file) override;
  int BeforeCreate(const std::string& name, bool mustBeNew) override;
  int BeforeRename(const std::string& oldName, const std::string& newName) override;
  int BeforeFolderSync(const std::string& path) override;
  int BeforeDelete(const std::string& name) override;
  int BeforeLock(tvos::TOSFile file, int64_t offset, int64_t length) override;

 private:
  using TIdentity = std::pair<uint64_t, uint64_t>;  // device, inode
  struct TChange {
    int64_t Offset = 0;
    std::vector<uint8_t> Before;  // what lay at Offset (within the old size)
    int64_t OldSize = 0;
  };
  struct TUnsynced {
    int Own = -1;  // the fixture's descriptor of the file
    std::vector<TChange> Changes;
  };

  // Counts the call and answers the errno to fail it with (0: go on). REQUIRES: FMutex held.
  int Admit(TFileCall kind);
  // Records what [offset, offset + count) and the size were before a change (a truncation: count -1).
  void RecordChange(tvos::TOSFile file, int64_t offset, int64_t count);
  void PowerCutLocked();
  static bool IdentityOf(int fd, TIdentity& identity);

  mutable std::mutex FMutex;
  std::array<int64_t, FileCallKinds> FCalls{};
  int64_t FFailed = 0;
  bool FFaultSet = false;
  TFileCall FFaultKind = TFileCall::Write;
  int64_t FFaultAt = 0;
  bool FFromThenOn = false;
  bool FCutPower = false;
  int FFaultError = EIO;
  bool FDead = false;
  std::map<TIdentity, TUnsynced> FUnsynced;
};

}  // namespace tvtest
