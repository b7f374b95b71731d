/*
 * Validates byte-range lock requests and passes them to the process-wide file registry, and
 * implements the table of held ranges. Requests come as offset and length and are turned into
 * first and last byte before the registry sees them. Failures are not thrown: the functions answer
 * false or a smaller count and record the reason with SetLastOSError. The table keeps its ranges
 * disjoint and sorted by first byte, so a search needs to look only at the neighbours of a
 * position.
 */
#include "platform/os/byte_locks.h"

#include <cerrno>

#include "platform/os/file_registry.h"
#include "platform/os/os_error.h"
#include "platform/os/os_seam.h"

namespace tvos {

bool TByteRangeTable::Overlaps(int64_t offset, int64_t last) const {
  auto next = FRanges.lower_bound(offset);
  if (next != FRanges.end() && next->first <= last) return true;
  // Of the ranges that start below offset only the nearest can reach it, as the others end before
  // that one starts. With [10, 19] held, a request for [15, 30] finds 19 >= 15 and overlaps.
  if (next == FRanges.begin()) return false;
  return std::prev(next)->second.Last >= offset;
}

bool TByteRangeTable::Add(int64_t offset, int64_t last, int owner) {
  if (Overlaps(offset, last)) return false;
  // The room for the kept nodes is taken here, where a failure can still be reported: Remove
  // never allocates.
  if (FSpare.capacity() == 0) FSpare.reserve(SpareNodes);
  if (FSpare.empty()) {
    FRanges.emplace(offset, TRange{last, owner});
    return true;
  }
  // Rewrites a spare node and links it in without allocating. The insertion cannot meet an equal
  // key, because Overlaps has already ruled that out.
  TRanges::node_type node = std::move(FSpare.back());
  FSpare.pop_back();
  node.key() = offset;
  node.mapped() = TRange{last, owner};
  FRanges.insert(std::move(node));
  return true;
}

// Only an exact match counts: with [10, 19] held, asking for [10, 15] answers false.
bool TByteRangeTable::Holds(int64_t offset, int64_t last, int owner) const {
  auto found = FRanges.find(offset);
  return found != FRanges.end() && found->second.Last == last && found->second.Owner == owner;
}

bool TByteRangeTable::Remove(int64_t offset, int64_t last, int owner) {
  const auto found = FRanges.find(offset);
  if (found == FRanges.end() || found->second.Last != last || found->second.Owner != owner) return false;
  // The capacity test keeps push_back from growing the vector. When the spares are full, or no
  // room was ever reserved, the node is simply freed.
  if (FSpare.size() < SpareNodes && FSpare.capacity() > FSpare.size()) {
    FSpare.push_back(FRanges.extract(found));
  } else {
    FRanges.erase(found);
  }
  return true;
}

bool TByteRangeTable::OwnerHoldsWithin(int64_t offset, int64_t last, int owner) const {
  auto it = FRanges.lower_bound(offset);
  // Starts one range earlier when that one reaches into the query: for [5, 20] with [0, 9] held,
  // the search from 5 alone would miss it.
  if (it != FRanges.begin() && std::prev(it)->second.Last >= offset) --it;
  for (; it != FRanges.end() && it->first <= last; ++it)
    if (it->second.Owner == owner) return true;
  return false;
}

void TByteRangeTable::RemoveOwner(int owner) {
  // Visits every range in the table, whoever owns it, and frees the nodes instead of keeping them
  // as spares.
  std::erase_if(FRanges, [owner](const auto& range) { return range.second.Owner == owner; });
}

namespace {

// The last byte of [offset, offset + length - 1], or -1 when the range is empty, negative or reaches past
// kHighestLockableByte (computed without overflowing).
int64_t LastLockableByte(int64_t offset, int64_t length) {
  // Subtracting from the limit avoids the overflow that offset + length could cause. At
  // kHighestLockableByte a length of 1 passes and a length of 2 gives -1.
  if (offset < 0 || length < 1 || offset > kHighestLockableByte - (length - 1)) return -1;
  return offset + (length - 1);
}

bool ForRange(TOSFile file, int64_t offset, int64_t length, bool lock) {
  const int64_t last = LastLockableByte(offset, length);
  bool done = false;
  if (last < 0) {
    errno = EINVAL;
  } else {
    auto& registry = detail::TFileRegistry::Instance();
    done = lock ? registry.Lock(file, offset, last) : registry.Unlock(file, offset, last);
  }
  // Both branches leave their reason in errno, which is copied before another call can change it.
  if (!done) SetLastOSError(errno);
  return done;
}

}  // namespace

bool LockOSFileRange(TOSFile file, int64_t offset, int64_t length) {
  // The seam is asked only about valid ranges; others go on to ForRange and fail with EINVAL. An
  // error from the seam ends the call before the registry is touched.
  if (IOSSeam* seam = InstalledOSSeam(); seam != nullptr && LastLockableByte(offset, length) >= 0) {
    if (const int error = seam->BeforeLock(file, offset, length); error != 0) {
      SetLastOSError(error);
      return false;
    }
  }
  return ForRange(file, offset, length, true);
}

bool UnlockOSFileRange(TOSFile file, int64_t offset, int64_t length) {
  return ForRange(file, offset, length, false);
}

int UnlockOSFileRanges(TOSFile file, int64_t offset, int64_t length, int64_t secondOffset,
                       int64_t secondLength) {
  const int64_t last = LastLockableByte(offset, length);
  const int64_t secondLast = LastLockableByte(secondOffset, secondLength);
  // UnlockPair gets only two valid ranges in rising order. Anything else is released one by one:
  // offsets 0 and 5 with length 10 come here, as 5 <= 9. If the first fails, the second is not
  // tried.
  if (last < 0 || secondLast < 0 || secondOffset <= last) {
    if (!ForRange(file, offset, length, false)) return 0;
    return ForRange(file, secondOffset, secondLength, false) ? 2 : 1;
  }
  const int released =
      detail::TFileRegistry::Instance().UnlockPair(file, offset, last, secondOffset, secondLast);
  if (released < 2) SetLastOSError(errno);
  return released;
}

int64_t UnlockOSFileRun(TOSFile file, int64_t offset, int64_t count) {
  if (count < 1 || LastLockableByte(offset, count) < 0) {
    // A count below 1 is nothing to do and records no error; a run outside the lockable bytes
    // records EINVAL.
    if (count >= 1) SetLastOSError(EINVAL);
    return 0;
  }
  const int64_t released = detail::TFileRegistry::Instance().UnlockRun(file, offset, count);
  if (released < count) SetLastOSError(errno);
  return released;
}

}  // namespace tvos
