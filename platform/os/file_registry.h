#pragma once
// Internal to platform/os: the process table of the descriptors that os_file opened, and the byte ranges held
// on each file. Other layers use os_file.h and byte_locks.h.
//
// One table per process, because OS locks are per process state: a descriptor maps to the file's identity
// (device, inode) and its access, and each identity to the ranges that any descriptor of this process holds
// on it. Thread-safety: every member takes the table's mutex, except Access for low descriptor numbers.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/os/byte_locks.h"

namespace tvos::detail {

struct TFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  auto operator<=>(const TFileIdentity&) const = default;
};

struct TOpenFileInfo {
  TFileIdentity Identity;
  bool ReadOnly = false;      // writes refused: the caller opened read-only
  bool LockWritable = false;  // the descriptor is open for writing, so its OFD locks can be write locks
  // False for a file this open created: its identity is read at its first range lock. Until then
  // it holds no range, so no other descriptor's lock needs to see it (a journal of every shared
  // write is created, written and removed without ever locking a range).
  bool IdentityKnown = true;
};

// Sets an open-file-description lock without waiting: type F_RDLCK, F_WRLCK or F_UNLCK. False with errno set.
bool SetOFDLock(int fd, short type, int64_t offset, int64_t length);

class TFileRegistry {
 public:
  static TFileRegistry& Instance();

  // Records an open descriptor. False (ENOMEM) when memory runs out.
  bool Register(int fd, const TOpenFileInfo& info);
  // Forgets a descriptor and the ranges it held in the table. False (EBADF) when it is not registered.
  // REQUIRES: called before the descriptor is closed, so the number cannot be reused in between.
  bool Forget(int fd);
  // Copies the descriptor's entry (its identity only when IdentityKnown). False (EBADF) when it is
  // not registered.
  bool Find(int fd, TOpenFileInfo& info) const;
  // Whether the descriptor is registered, and then whether it was opened read-only: Find's answer,
  // for descriptor numbers below kQuickDescriptors without taking the mutex (every transfer asks).
  bool Access(int fd, bool& readOnly) const;

  // Takes [offset, last] for fd in the table and through the kernel, or neither. False with errno set:
  // EBADF unknown descriptor, EAGAIN held in this process or elsewhere, ENOMEM.
  bool Lock(int fd, int64_t offset, int64_t last);
  // Releases a range that fd holds exactly. False with errno set (EBADF, EINVAL not held so).
  bool Unlock(int fd, int64_t offset, int64_t last);
  // Unlock of [offset, last], then of [secondOffset, secondLast]: how many of the two went (errno
  // set below 2). With nothing of fd between them, one kernel call releases both.
  // REQUIRES: last < secondOffset.
  int UnlockPair(int fd, int64_t offset, int64_t last, int64_t secondOffset, int64_t secondLast);
  // Unlock of each one-byte range offset .. offset + count - 1, lowest first, up to the first that
  // fails: how many went (errno set below count). When fd holds every one of them, one kernel call
  // releases them all.
  int64_t UnlockRun(int fd, int64_t offset, int64_t count);

 private:
  struct TFileEntry {
    int OpenCount = 0;
    TByteRangeTable Ranges;
  };

  // REQUIRES: FMutex held.
  void ForgetLocked(std::map<int, TOpenFileInfo>::iterator descriptor);
  // The file entry of a descriptor, its identity read first when it is not known yet; nullptr with
  // errno set (EBADF, ENOMEM, or fstat's). REQUIRES: FMutex held.
  TFileEntry* FileOfLocked(std::map<int, TOpenFileInfo>::iterator descriptor);
  // The lock table of fd's file when fd is open and its identity known, else null. FMutex held.
  TByteRangeTable* KnownRangesLocked(int fd);

  // Access states of the low descriptor numbers.
  static constexpr int kQuickDescriptors = 4096;
  static constexpr uint8_t kNotRegistered = 0, kRegistered = 1, kRegisteredReadOnly = 2;

  mutable std::mutex FMutex;
  // The access state of each descriptor number below kQuickDescriptors, as FDescriptors says:
  // changed under FMutex together with it, read without it.
  std::array<std::atomic<uint8_t>, kQuickDescriptors> FQuick{};
  std::map<int, TOpenFileInfo> FDescriptors;
  std::map<TFileIdentity, TFileEntry> FFiles;
  // Entries of descriptors closed, kept for the next opens (a journal at every shared write).
  std::vector<std::map<int, TOpenFileInfo>::node_type> FSpareDescriptors;
  static constexpr size_t SpareDescriptors = 4;
};

}  // namespace tvos::detail
