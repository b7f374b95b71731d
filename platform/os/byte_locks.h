#pragma once
// Non-waiting byte-range locks on OS files, and the range table behind them.
//
// LockOSFileRange fails at once when any byte of the range is already locked through any handle: a handle of
// another process (open-file-description locks, F_OFD_SETLK, never the per-process F_SETLK), another handle
// of this process, or the same handle (one process table of held ranges per file, keyed by device and inode,
// because the kernel never makes a description conflict with itself and the engine lets every session of the
// process share one handle per file). A lock never waits; retrying is the caller's business.
//
// Ranges are [offset, offset + length - 1] with offset >= 0, length >= 1 and the last byte at most
// kHighestLockableByte (2^63 - 2: the byte above it is the share byte of os_file.h). Other ranges fail with
// EINVAL. A lock conflict fails with EAGAIN (11013). A handle opened read-only whose descriptor could not be
// opened for writing takes read locks (see os_file.h): they still conflict with every other process's lock.
//
// UnlockOSFileRange releases exactly a range that the same handle locked (same offset and length); anything
// else fails with EINVAL and changes nothing. Closing a handle releases all its ranges.
//
// Thread-safety: all functions may be called from any thread. Cost: O(log n) in the ranges held on the file.

#include <cstdint>
#include <map>
#include <vector>

#include "platform/os/os_file.h"

namespace tvos {

inline constexpr int64_t kHighestLockableByte = INT64_MAX - 1;

bool LockOSFileRange(TOSFile file, int64_t offset, int64_t length);
bool UnlockOSFileRange(TOSFile file, int64_t offset, int64_t length);
// Releases two ranges of the handle, the first below the second, as UnlockOSFileRange of the first
// and then of the second would; answers how many of the two went (0, 1: the first only, 2). When
// the handle holds nothing between them, both go in one system call.
int UnlockOSFileRanges(TOSFile file, int64_t offset, int64_t length, int64_t secondOffset,
                       int64_t secondLength);
// Releases the count one-byte locks of the handle at offset .. offset + count - 1, lowest first,
// as UnlockOSFileRange of each would; answers how many went. When the handle holds each of them,
// all go in one system call.
int64_t UnlockOSFileRun(TOSFile file, int64_t offset, int64_t count);

// A set of disjoint locked byte ranges, each with the owner that took it, sorted by start.
// Not thread-safe: its owner guards it. No OS calls.
class TByteRangeTable {
 public:
  // True when [offset, last] overlaps a held range. REQUIRES: 0 <= offset <= last.
  bool Overlaps(int64_t offset, int64_t last) const;
  // Adds the range unless it overlaps one held (false then). REQUIRES: 0 <= offset <= last.
  bool Add(int64_t offset, int64_t last, int owner);
  // True when the range starting at offset ends at last and belongs to owner.
  bool Holds(int64_t offset, int64_t last, int owner) const;
  // Removes the range that starts at offset when it ends at last and belongs to owner; false otherwise.
  bool Remove(int64_t offset, int64_t last, int owner);
  // Removes every range of owner.
  void RemoveOwner(int owner);
  // True when owner holds a range that overlaps [offset, last]. REQUIRES: 0 <= offset <= last.
  bool OwnerHoldsWithin(int64_t offset, int64_t last, int owner) const;
  bool Empty() const { return FRanges.empty(); }
  size_t Count() const { return FRanges.size(); }

 private:
  struct TRange {
    int64_t Last;
    int Owner;
  };
  using TRanges = std::map<int64_t, TRange>;
  TRanges FRanges;  // by first byte
  // Nodes of released ranges, kept for the next ones: a shared write takes and releases the same
  // few ranges every time.
  std::vector<TRanges::node_type> FSpare;
  static constexpr size_t SpareNodes = 8;
};

}  // namespace tvos
