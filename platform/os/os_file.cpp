#include "platform/os/os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>

#include "platform/os/file_registry.h"
#include "platform/os/os_error.h"
#include "platform/os/os_seam.h"

namespace tvos {

namespace {

using detail::TFileRegistry;
using detail::TOpenFileInfo;

// Largest transfer handed to one read or write call.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

template <typename T>
T Fail(T result, int osError) {
  SetLastOSError(osError);
  return result;
}

// Asks the installed seam about a call about to be made: true to go on, false (LastOSError set to the
// seam's errno) when the seam fails it.
template <typename Hook>
bool PassSeam(Hook hook) {
  IOSSeam* seam = InstalledOSSeam();
  if (seam == nullptr) return true;
  const int error = hook(*seam);
  if (error == 0) return true;
  SetLastOSError(error);
  return false;
}

// Owns a descriptor until it is released; closing keeps errno as it was.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : FFd(fd) {}
  ~TDescriptor() {
    if (FFd >= 0) {
      const int saved = errno;
      close(FFd);
      errno = saved;
    }
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return FFd; }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

// Opens a regular file. Non-blocking while opening, so that a FIFO or device name cannot hang the call;
// anything but a regular file is refused with EACCES. -1 with errno set; `status` describes the file
// opened.
int OpenRegular(const std::string& name, int flags, struct stat& status, mode_t mode = 0) {
  int fd;
  do {
    fd = open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EISDIR) errno = EACCES;
    return -1;
  }
  TDescriptor descriptor(fd);
  if (fstat(fd, &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = EACCES;
    return -1;
  }
  // O_NONBLOCK is the only status flag the open set (F_SETFL leaves the access mode alone), so the
  // flags need not be read back first.
  if (fcntl(fd, F_SETFL, 0) != 0) return -1;
  return descriptor.Release();
}

bool IsNoWriteAccess(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// Opens for reading and writing when the file permits it, else for reading. -1 with errno set.
int OpenPreferWritable(const std::string& name, bool& writable, struct stat& status) {
  writable = true;
  const int fd = OpenRegular(name, O_RDWR, status);
  if (fd >= 0 || !IsNoWriteAccess(errno)) return fd;
  writable = false;
  return OpenRegular(name, O_RDONLY, status);
}

// Takes the share lock of an open: a write lock for an exclusive open (a read lock when the descriptor
// cannot take write locks), a read lock for a shared one. A conflict gives EAGAIN.
bool TakeShareLock(int fd, bool exclusive, bool writable) {
  if (detail::SetOFDLock(fd, exclusive && writable ? F_WRLCK : F_RDLCK, kShareLockByte, 1)) return true;
  if (errno == EACCES) errno = EAGAIN;
  return false;
}

// Enters an opened, share-locked descriptor in the process table and hands it out; `status` is the
// descriptor's (its device and inode never change while it is open), nullptr for a file this open
// created, whose identity the table reads when it first locks a range of it.
TOSFile Adopt(TDescriptor& descriptor, const struct stat* status, bool readOnly, bool writable) {
  TOpenFileInfo info{{}, readOnly, writable, status != nullptr};
  if (status != nullptr) info.Identity = {status->st_dev, status->st_ino};
  if (!TFileRegistry::Instance().Register(descriptor.Get(), info)) return Fail(kNoOSFile, errno);
  return descriptor.Release();
}

TOSFile CreateWith(const std::string& name, int createFlags) {
  if (!PassSeam([&](IOSSeam& seam) { return seam.BeforeCreate(name, (createFlags & O_EXCL) != 0); }))
    return kNoOSFile;
  struct stat status {};
  // Most files created are new (a journal at every shared write): a name that was free is a
  // regular file of this open, which needs neither the non-blocking open nor the type check.
  int fd;
  do {
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EISDIR) errno = EACCES;
  if (fd < 0 && (errno != EEXIST || (createFlags & O_EXCL) != 0)) return Fail(kNoOSFile, errno);
  const bool created = fd >= 0;
  TDescriptor descriptor(created ? fd : OpenRegular(name, O_RDWR | O_CREAT | createFlags, status, 0666));
  if (descriptor.Get() < 0) return Fail(kNoOSFile, errno);
  if (!TakeShareLock(descriptor.Get(), true, true)) return Fail(kNoOSFile, errno);
  // A file this open created is empty, and nothing of the engine writes a file it did not open
  // (the share lock is taken at once): it needs no status call, neither for its size nor, until
  // it locks a range, for its identity.
  if (created) return Adopt(descriptor, nullptr, false, true);
  // Emptied only now that no other opener can hold it. A file that is empty already is left
  // alone: on ext4 a cut to zero makes the next close write the file's data out, which would put
  // a device write into every short-lived file.
  if (fstat(descriptor.Get(), &status) != 0) return Fail(kNoOSFile, errno);
  if (status.st_size != 0) {
    int result;
    do {
      result = ftruncate(descriptor.Get(), 0);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return Fail(kNoOSFile, errno);
  }
  return Adopt(descriptor, &status, false, true);
}

// Probes whether anyone holds the file open by taking the exclusive share lock; the returned descriptor keeps
// it, so no opener can get in until the caller has finished. A file this process cannot open at all is not
// probed (-1 with ok set); a held file or a missing one fail (ok false, errno set).
int ProbeUnheld(const std::string& name, bool& ok) {
  bool writable;
  struct stat status;
  const int fd = OpenPreferWritable(name, writable, status);
  if (fd < 0) {
    ok = IsNoWriteAccess(errno);
    return -1;
  }
  TDescriptor descriptor(fd);
  ok = TakeShareLock(fd, true, writable);
  return ok ? descriptor.Release() : -1;
}

// True when the handle was opened here and is still open (readOnly: writes are refused through it);
// false with LastOSError EBADF otherwise.
bool FindOpen(TOSFile file, bool& readOnly) {
  if (TFileRegistry::Instance().Access(file, readOnly)) return true;
  SetLastOSError(errno);
  return false;
}

bool FindOpen(TOSFile file) {
  bool readOnly = false;
  return FindOpen(file, readOnly);
}

bool FindWritable(TOSFile file) {
  bool readOnly = false;
  if (!FindOpen(file, readOnly)) return false;
  if (readOnly) return Fail(false, EACCES);
  return true;
}

bool CountIsValid(const void* buffer, int64_t count) {
  return count >= 0 && (buffer != nullptr || count == 0);
}

// Moves count bytes through step (a read or write of at most n bytes at a given part of the buffer and the
// offset done bytes further), continuing after interruptions and partial transfers. Stops early only when
// step answers 0 (the end of the file for reads; a write that makes no progress fails with ENOSPC).
template <typename Step>
int64_t Transfer(int64_t count, bool isWrite, Step step) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t moved = step(done, static_cast<size_t>(std::min(count - done, kMaxTransfer)));
    if (moved < 0) {
      if (errno == EINTR) continue;
      return Fail(int64_t{-1}, errno);
    }
    if (moved == 0) {
      if (isWrite) return Fail(int64_t{-1}, ENOSPC);
      break;
    }
    done += moved;
  }
  return done;
}

// True when [offset, offset + count) lies within the offsets a file can have.
bool SpanIsValid(int64_t offset, int64_t count) {
  return offset >= 0 && count <= INT64_MAX - offset;
}

}  // namespace

TOSFile OpenOSFile(const std::string& name, bool readOnly, bool exclusive, bool temporary, bool hidden) {
  (void)temporary;
  (void)hidden;
  bool writable = true;
  struct stat status;
  TDescriptor descriptor(readOnly ? OpenPreferWritable(name, writable, status)
                                  : OpenRegular(name, O_RDWR, status));
  if (descriptor.Get() < 0) return Fail(kNoOSFile, errno);
  if (!TakeShareLock(descriptor.Get(), exclusive, writable)) return Fail(kNoOSFile, errno);
  posix_fadvise(descriptor.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint only: its failure changes nothing
  return Adopt(descriptor, &status, readOnly, writable);
}

TOSFile CreateOSFile(const std::string& name, bool temporary, bool hidden) {
  (void)temporary;
  (void)hidden;
  return CreateWith(name, 0);
}

TOSFile CreateNewOSFile(const std::string& name, bool temporary, bool hidden) {
  (void)temporary;
  (void)hidden;
  return CreateWith(name, O_EXCL);
}

bool CloseOSFile(TOSFile file) {
  // Forgotten first: once closed, the number may be handed to another open at once.
  if (!TFileRegistry::Instance().Forget(file)) return Fail(false, errno);
  if (close(file) != 0 && errno != EINTR) return Fail(false, errno);  // the descriptor is gone either way
  return true;
}

bool DeleteOSFile(const std::string& name) {
  if (!PassSeam([&](IOSSeam& seam) { return seam.BeforeDelete(name); })) return false;
  bool ok;
  TDescriptor probe(ProbeUnheld(name, ok));
  if (!ok) return Fail(false, errno);
  if (unlink(name.c_str()) != 0) return Fail(false, errno);
  return true;
}

bool DeleteOpenOSFile(TOSFile file, const std::string& name) {
  if (!FindWritable(file)) return false;
  if (!PassSeam([&](IOSSeam& seam) { return seam.BeforeDelete(name); })) return false;
  if (unlink(name.c_str()) != 0) return Fail(false, errno);
  return true;
}

bool RenameOSFile(const std::string& oldName, const std::string& newName) {
  if (!PassSeam([&](IOSSeam& seam) { return seam.BeforeRename(oldName, newName); })) return false;
  bool ok;
  TDescriptor probe(ProbeUnheld(oldName, ok));
  if (!ok) return Fail(false, errno);
  if (renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return Fail(false, errno);
  // The file system has no no-replace rename: a hard link refuses an existing target just as well.
  if (link(oldName.c_str(), newName.c_str()) != 0) return Fail(false, errno);
  if (unlink(oldName.c_str()) != 0) {
    const int error = errno;
    unlink(newName.c_str());
    return Fail(false, error);
  }
  return true;
}

bool RenameOSFileAt(int oldFolder, const std::string& oldName, int newFolder, const std::string& newName,
                    const std::string& oldLabel, const std::string& newLabel) {
  if (!PassSeam([&](IOSSeam& seam) { return seam.BeforeRename(oldLabel, newLabel); })) return false;
  if (oldName.find('/') != std::string::npos || newName.find('/') != std::string::npos)
    return Fail(false, EINVAL);
  if (renameat2(oldFolder, oldName.c_str(), newFolder, newName.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return Fail(false, errno);
  if (linkat(oldFolder, oldName.c_str(), newFolder, newName.c_str(), 0) != 0) return Fail(false, errno);
  if (unlinkat(oldFolder, oldName.c_str(), 0) != 0) {
    const int error = errno;
    unlinkat(newFolder, newName.c_str(), 0);
    return Fail(false, error);
  }
  return true;
}

int64_t SeekOSFile(TOSFile file, int origin, int64_t distance) {
  if (!FindOpen(file)) return -1;
  int whence;
  switch (origin) {
    case kSeekFromStart:
      whence = SEEK_SET;
      break;
    case kSeekFromCurrent:
      whence = SEEK_CUR;
      break;
    case kSeekFromEnd:
      whence = SEEK_END;
      break;
    default:
      return Fail(int64_t{-1}, EINVAL);
  }
  const off_t position = lseek(file, distance, whence);
  if (position < 0) return Fail(int64_t{-1}, errno);
  return position;
}

int64_t OSFileSize(TOSFile file) {
  if (!FindOpen(file)) return -1;
  struct stat status;
  if (fstat(file, &status) != 0) return Fail(int64_t{-1}, errno);
  return status.st_size;
}

int64_t ReadOSFile(TOSFile file, void* buffer, int64_t count) {
  if (!FindOpen(file)) return -1;
  if (!CountIsValid(buffer, count)) return Fail(int64_t{-1}, EINVAL);
  auto* bytes = static_cast<char*>(buffer);
  return Transfer(count, false, [&](int64_t done, size_t n) { return read(file, bytes + done, n); });
}

int64_t WriteOSFile(TOSFile file, const void* buffer, int64_t count) {
  if (!FindWritable(file)) return -1;
  if (!CountIsValid(buffer, count)) return Fail(int64_t{-1}, EINVAL);
  if (IOSSeam* seam = InstalledOSSeam()) {
    // The seam is told where the bytes go; the position is read only for it.
    const off_t position = lseek(file, 0, SEEK_CUR);
    if (position < 0) return Fail(int64_t{-1}, errno);
    if (const int error = seam->BeforeWrite(file, position, buffer, count); error != 0)
      return Fail(int64_t{-1}, error);
  }
  const auto* bytes = static_cast<const char*>(buffer);
  return Transfer(count, true, [&](int64_t done, size_t n) { return write(file, bytes + done, n); });
}

int64_t ReadOSFileAt(TOSFile file, int64_t offset, void* buffer, int64_t count) {
  if (!FindOpen(file)) return -1;
  if (!CountIsValid(buffer, count) || !SpanIsValid(offset, count)) return Fail(int64_t{-1}, EINVAL);
  auto* bytes = static_cast<char*>(buffer);
  return Transfer(count, false,
                  [&](int64_t done, size_t n) { return pread(file, bytes + done, n, offset + done); });
}

int64_t WriteOSFileAt(TOSFile file, int64_t offset, const void* buffer, int64_t count) {
  if (!FindWritable(file)) return -1;
  if (!CountIsValid(buffer, count) || !SpanIsValid(offset, count)) return Fail(int64_t{-1}, EINVAL);
  if (!PassSeam([&](IOSSeam& seam) { return seam.BeforeWrite(file, offset, buffer, count); })) return -1;
  const auto* bytes = static_cast<const char*>(buffer);
  return Transfer(count, true,
                  [&](int64_t done, size_t n) { return pwrite(file, bytes + done, n, offset + done); });
}

namespace {

// Ends the file at size; the handle is known to be writable.
bool CutOSFile(TOSFile file, int64_t size) {
  if (!PassSeam([&](IOSSeam& seam) { return seam.BeforeTruncate(file, size); })) return false;
  int result;
  do {
    result = ftruncate(file, size);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Fail(false, errno);
  return true;
}

}  // namespace

bool TruncateOSFile(TOSFile file) {
  if (!FindWritable(file)) return false;
  const off_t position = lseek(file, 0, SEEK_CUR);
  if (position < 0) return Fail(false, errno);
  return CutOSFile(file, position);
}

bool TruncateOSFileAt(TOSFile file, int64_t size) {
  if (!FindWritable(file)) return false;
  if (size < 0) return Fail(false, EINVAL);
  return CutOSFile(file, size);
}

namespace {
// fsync, or fdatasync for the data alone, continued when a signal interrupts it; 0 or -1 with errno.
int SyncDescriptor(int descriptor, bool dataOnly) {
  int result;
  do {
    result = dataOnly ? fdatasync(descriptor) : fsync(descriptor);
  } while (result != 0 && errno == EINTR);
  return result;
}
}  // namespace

bool SyncOSFolder(const std::string& path) {
  if (!PassSeam([&](IOSSeam& seam) { return seam.BeforeFolderSync(path); })) return false;
  const int folder = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Fail(false, errno);
  const int result = SyncDescriptor(folder, false);
  const int error = errno;
  close(folder);
  if (result != 0) return Fail(false, error);
  return true;
}

bool SyncOSFolderAt(int folder, const std::string& label) {
  if (!PassSeam([&](IOSSeam& seam) { return seam.BeforeFolderSync(label); })) return false;
  if (SyncDescriptor(folder, false) != 0) return Fail(false, errno);
  return true;
}

bool FlushOSFile(TOSFile file) {
  if (!FindOpen(file)) return false;
  if (!PassSeam([&](IOSSeam& seam) { return seam.BeforeFlush(file); })) return false;
  if (SyncDescriptor(file, true) != 0) return Fail(false, errno);
  return true;
}

bool IsReadOnlyOSFile(TOSFile file) {
  bool readOnly = false;
  return FindOpen(file, readOnly) && readOnly;
}

uint8_t FileReadOnlyState(const std::string& name) {
  struct stat status;
  if (stat(name.c_str(), &status) != 0) return Fail(kFileMissing, errno);
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return kFileReadOnly;
  if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0 && IsNoWriteAccess(errno))
    return kFileReadOnly;
  return kFileWritable;
}

int32_t FileDosAge(const std::string& name) {
  struct stat status;
  if (stat(name.c_str(), &status) != 0) return Fail(int32_t{-1}, errno);
  if (!S_ISREG(status.st_mode)) return Fail(int32_t{-1}, EISDIR);
  struct tm local;
  if (localtime_r(&status.st_mtim.tv_sec, &local) == nullptr) return Fail(int32_t{-1}, EOVERFLOW);
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return Fail(int32_t{-1}, EOVERFLOW);
  const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  const uint32_t time = static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return static_cast<int32_t>(date << 16 | time);
}

bool FileIsPresent(const std::string& name) {
  return FileDosAge(name) != -1;
}

namespace {

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Wildcard match with "*" and "?", ignoring ASCII case. Backtracks only to the latest "*", so it runs in
// O(name x pattern) at worst.
bool MatchesMask(const std::string& name, const std::string& pattern) {
  size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

class TDirectory {
 public:
  explicit TDirectory(const std::string& path) : FDir(opendir(path.c_str())) {}
  ~TDirectory() {
    if (FDir != nullptr) closedir(FDir);
  }
  TDirectory(const TDirectory&) = delete;
  TDirectory& operator=(const TDirectory&) = delete;
  DIR* Get() const { return FDir; }

 private:
  DIR* FDir;
};

bool IsRegularEntry(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
  struct stat status;
  return fstatat(dirfd(dir), entry.d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool ListFiles(const std::string& mask, bool withExtension, std::vector<std::string>& names) {
  names.clear();
  const size_t slash = mask.rfind('/');
  const std::string path = slash == std::string::npos ? "." : slash == 0 ? "/" : mask.substr(0, slash);
  std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
  if (pattern == "*.*") pattern = "*";
  TDirectory directory(path);
  if (directory.Get() == nullptr) return Fail(false, errno);
  try {
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(directory.Get());
      if (entry == nullptr) break;
      std::string name = entry->d_name;
      if (name.empty() || name[0] == '.' || !MatchesMask(name, pattern)) continue;
      if (!IsRegularEntry(directory.Get(), *entry)) continue;
      if (!withExtension) {
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.erase(dot);
      }
      names.push_back(std::move(name));
    }
    if (errno != 0) {
      names.clear();
      return Fail(false, errno);
    }
    std::sort(names.begin(), names.end());
  } catch (const std::bad_alloc&) {
    names.clear();
    return Fail(false, ENOMEM);
  }
  return true;
}

}  // namespace tvos
