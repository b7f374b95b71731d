#pragma once
// The seam between the file routines and the operating system: one process-wide hook that sees every call
// that changes a file or its locks before the OS does, so that tests can fail such a call or watch it
// (a write that never reaches the disk, a sync the device refuses, a power cut).
//
// Calls that pass the seam (os_file.h, byte_locks.h):
//   BeforeWrite     WriteOSFile (offset: the handle's position) and WriteOSFileAt
//   BeforeTruncate  TruncateOSFile (size: the handle's position, the file's new size) and
//                   TruncateOSFileAt (size: the one given)
//   BeforeFlush     FlushOSFile
//   BeforeCreate    CreateOSFile (mustBeNew false; an existing file is emptied) and CreateNewOSFile (true)
//   BeforeRename    RenameOSFile
//   BeforeDelete    DeleteOSFile and DeleteOpenOSFile
//   BeforeLock      LockOSFileRange
// Reads, seeks, sizes, opens, closes and unlocks do not pass it: they change nothing on disk, and a close
// must always release what the handle holds.
//
// Each hook runs on the calling thread after the routine's own checks (an unknown handle, a read-only
// handle, a bad count or range fail before the seam sees the call; a lock is checked for its range only,
// its handle and conflicts after the seam) and right before the OS call. It answers
// 0 to let the call go on, or an errno value: the routine then makes no OS call and fails exactly as it does
// for that OS error (its failure result, LastOSError() = the value, OSErrorToEngineError() the engine code).
// A hook may call the routines that do not pass the seam (reads, sizes) and plain POSIX calls on
// descriptors of its own; calling a routine that passes the seam from inside a hook re-enters it.
//
// With no seam installed the calls go straight on, at the cost of one relaxed atomic load each.
//
// Thread-safety: the hooks are called from any thread, also at once, so an installed seam guards its own
// state. Installing and removing are atomic; the caller keeps the seam alive until no routine can still be
// inside one of its hooks (tests install and remove it while no other thread works on files).

#include <cstdint>
#include <string>

#include "platform/os/os_file.h"

namespace tvos {

class IOSSeam {
 public:
  virtual ~IOSSeam() = default;

  // data holds the count bytes about to be written at offset.
  virtual int BeforeWrite(TOSFile file, int64_t offset, const void* data, int64_t count) {
    (void)file, (void)offset, (void)data, (void)count;
    return 0;
  }
  virtual int BeforeTruncate(TOSFile file, int64_t size) {
    (void)file, (void)size;
    return 0;
  }
  virtual int BeforeFlush(TOSFile file) {
    (void)file;
    return 0;
  }
  // A folder's entries (files created, renamed or deleted in it) about to be made durable.
  virtual int BeforeFolderSync(const std::string& path) {
    (void)path;
    return 0;
  }
  virtual int BeforeCreate(const std::string& name, bool mustBeNew) {
    (void)name, (void)mustBeNew;
    return 0;
  }
  virtual int BeforeRename(const std::string& oldName, const std::string& newName) {
    (void)oldName, (void)newName;
    return 0;
  }
  virtual int BeforeDelete(const std::string& name) {
    (void)name;
    return 0;
  }
  virtual int BeforeLock(TOSFile file, int64_t offset, int64_t length) {
    (void)file, (void)offset, (void)length;
    return 0;
  }
};

// Installs seam for the whole process (nullptr removes it) and returns the one installed before.
IOSSeam* InstallOSSeam(IOSSeam* seam);

// The installed seam, or nullptr.
IOSSeam* InstalledOSSeam();

}  // namespace tvos
