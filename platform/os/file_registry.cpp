#include "platform/os/file_registry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

namespace tvos::detail {

bool SetOFDLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;  // required by F_OFD_SETLK
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

TFileRegistry& TFileRegistry::Instance() {
  // Never destroyed: engine objects may still close their files while static objects go at exit.
  static TFileRegistry* const registry = new TFileRegistry();
  return *registry;
}

bool TFileRegistry::Register(int fd, const TOpenFileInfo& info) {
  std::lock_guard<std::mutex> guard(FMutex);
  // A number still listed was closed behind this table's back: drop what it left.
  if (auto stale = FDescriptors.find(fd); stale != FDescriptors.end()) ForgetLocked(stale);
  const auto enter = [&] {
    if (FSpareDescriptors.capacity() == 0) FSpareDescriptors.reserve(SpareDescriptors);
    if (FSpareDescriptors.empty()) {
      FDescriptors.emplace(fd, info);
      return;
    }
    auto node = std::move(FSpareDescriptors.back());
    FSpareDescriptors.pop_back();
    node.key() = fd;
    node.mapped() = info;
    FDescriptors.insert(std::move(node));
  };
  try {
    if (!info.IdentityKnown) {
      enter();
    } else {
      TFileEntry& file = FFiles[info.Identity];
      try {
        enter();
      } catch (const std::bad_alloc&) {
        if (file.OpenCount == 0) FFiles.erase(info.Identity);
        throw;
      }
      ++file.OpenCount;
    }
    if (fd >= 0 && fd < kQuickDescriptors)
      FQuick[static_cast<size_t>(fd)].store(info.ReadOnly ? kRegisteredReadOnly : kRegistered,
                                            std::memory_order_release);
    return true;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
}

bool TFileRegistry::Forget(int fd) {
  std::lock_guard<std::mutex> guard(FMutex);
  auto descriptor = FDescriptors.find(fd);
  if (descriptor == FDescriptors.end()) {
    errno = EBADF;
    return false;
  }
  ForgetLocked(descriptor);
  return true;
}

void TFileRegistry::ForgetLocked(std::map<int, TOpenFileInfo>::iterator descriptor) {
  if (descriptor->first >= 0 && descriptor->first < kQuickDescriptors)
    FQuick[static_cast<size_t>(descriptor->first)].store(kNotRegistered, std::memory_order_release);
  auto file = descriptor->second.IdentityKnown ? FFiles.find(descriptor->second.Identity) : FFiles.end();
  if (file != FFiles.end()) {
    file->second.Ranges.RemoveOwner(descriptor->first);
    if (--file->second.OpenCount <= 0) FFiles.erase(file);
  }
  // Register reserved the room: keeping the entry allocates nothing.
  if (FSpareDescriptors.size() < FSpareDescriptors.capacity()) {
    FSpareDescriptors.push_back(FDescriptors.extract(descriptor));
  } else {
    FDescriptors.erase(descriptor);
  }
}

TFileRegistry::TFileEntry* TFileRegistry::FileOfLocked(std::map<int, TOpenFileInfo>::iterator descriptor) {
  TOpenFileInfo& info = descriptor->second;
  if (!info.IdentityKnown) {
    // The descriptor's device and inode never change while it is open: read now, they are what
    // an fstat at its creation would have said.
    struct stat status {};
    if (fstat(descriptor->first, &status) != 0) return nullptr;
    const TFileIdentity identity{status.st_dev, status.st_ino};
    try {
      ++FFiles[identity].OpenCount;
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return nullptr;
    }
    info.Identity = identity;
    info.IdentityKnown = true;
  }
  auto file = FFiles.find(info.Identity);
  if (file == FFiles.end()) {
    errno = EBADF;
    return nullptr;
  }
  return &file->second;
}

bool TFileRegistry::Find(int fd, TOpenFileInfo& info) const {
  std::lock_guard<std::mutex> guard(FMutex);
  auto descriptor = FDescriptors.find(fd);
  if (descriptor == FDescriptors.end()) {
    errno = EBADF;
    return false;
  }
  info = descriptor->second;
  return true;
}

bool TFileRegistry::Access(int fd, bool& readOnly) const {
  if (fd >= 0 && fd < kQuickDescriptors) {
    const uint8_t state = FQuick[static_cast<size_t>(fd)].load(std::memory_order_acquire);
    if (state == kNotRegistered) {
      errno = EBADF;
      return false;
    }
    readOnly = state == kRegisteredReadOnly;
    return true;
  }
  TOpenFileInfo info;
  if (!Find(fd, info)) return false;
  readOnly = info.ReadOnly;
  return true;
}

bool TFileRegistry::Lock(int fd, int64_t offset, int64_t last) {
  std::lock_guard<std::mutex> guard(FMutex);
  auto descriptor = FDescriptors.find(fd);
  if (descriptor == FDescriptors.end()) {
    errno = EBADF;
    return false;
  }
  TFileEntry* file = FileOfLocked(descriptor);
  if (file == nullptr) return false;
  TByteRangeTable& ranges = file->Ranges;
  // The table is checked first: the kernel never refuses a description a range it already holds itself.
  if (ranges.Overlaps(offset, last)) {
    errno = EAGAIN;
    return false;
  }
  const short type = descriptor->second.LockWritable ? F_WRLCK : F_RDLCK;
  if (!SetOFDLock(fd, type, offset, last - offset + 1)) {
    if (errno == EACCES) errno = EAGAIN;  // a conflict, whichever of the two the kernel reports
    return false;
  }
  try {
    ranges.Add(offset, last, fd);
  } catch (const std::bad_alloc&) {
    SetOFDLock(fd, F_UNLCK, offset, last - offset + 1);
    errno = ENOMEM;
    return false;
  }
  return true;
}

bool TFileRegistry::Unlock(int fd, int64_t offset, int64_t last) {
  std::lock_guard<std::mutex> guard(FMutex);
  auto descriptor = FDescriptors.find(fd);
  if (descriptor == FDescriptors.end()) {
    errno = EBADF;
    return false;
  }
  // A descriptor whose identity is not known yet has never locked a range.
  auto file = descriptor->second.IdentityKnown ? FFiles.find(descriptor->second.Identity) : FFiles.end();
  if (file == FFiles.end() || !file->second.Ranges.Holds(offset, last, fd)) {
    errno = EINVAL;
    return false;
  }
  // The kernel first: when it cannot release (ENOLCK on a split), the table still says what is held.
  if (!SetOFDLock(fd, F_UNLCK, offset, last - offset + 1)) return false;
  file->second.Ranges.Remove(offset, last, fd);
  return true;
}

TByteRangeTable* TFileRegistry::KnownRangesLocked(int fd) {
  auto descriptor = FDescriptors.find(fd);
  if (descriptor == FDescriptors.end() || !descriptor->second.IdentityKnown) return nullptr;
  auto file = FFiles.find(descriptor->second.Identity);
  return file == FFiles.end() ? nullptr : &file->second.Ranges;
}

int TFileRegistry::UnlockPair(int fd, int64_t offset, int64_t last, int64_t secondOffset,
                              int64_t secondLast) {
  {
    std::lock_guard<std::mutex> guard(FMutex);
    if (TByteRangeTable* held = KnownRangesLocked(fd); held != nullptr) {
      TByteRangeTable& ranges = *held;
      // The kernel releases only this description's locks, so other descriptors' ranges in the gap
      // stay; one of fd's own there would go too, and then the two releases stay apart.
      if (ranges.Holds(offset, last, fd) && ranges.Holds(secondOffset, secondLast, fd) &&
          !ranges.OwnerHoldsWithin(last + 1, secondOffset - 1, fd)) {
        if (SetOFDLock(fd, F_UNLCK, offset, secondLast - offset + 1)) {
          ranges.Remove(offset, last, fd);
          ranges.Remove(secondOffset, secondLast, fd);
          return 2;
        }
        // ENOLCK on a split: nothing was released; the two calls below try the smaller steps.
      }
    }
  }
  if (!Unlock(fd, offset, last)) return 0;
  return Unlock(fd, secondOffset, secondLast) ? 2 : 1;
}

int64_t TFileRegistry::UnlockRun(int fd, int64_t offset, int64_t count) {
  if (count > 1) {
    std::lock_guard<std::mutex> guard(FMutex);
    if (TByteRangeTable* held = KnownRangesLocked(fd); held != nullptr) {
      TByteRangeTable& ranges = *held;
      bool all = true;
      for (int64_t i = 0; i < count && all; ++i) all = ranges.Holds(offset + i, offset + i, fd);
      // Every byte of the run is one of fd's own ranges, so the one release takes nothing else.
      if (all && SetOFDLock(fd, F_UNLCK, offset, count)) {
        for (int64_t i = 0; i < count; ++i) ranges.Remove(offset + i, offset + i, fd);
        return count;
      }
      // ENOLCK on a split: nothing was released; the single releases below try the smaller steps.
    }
  }
  int64_t released = 0;
  while (released < count && Unlock(fd, offset + released, offset + released)) ++released;
  return released;
}

}  // namespace tvos::detail
