#pragma once
// Operating-system files: open and create with share modes, positioned and plain transfers, size, truncation,
// flush, delete and rename that refuse files held by another opener, attributes and directory listing.
//
// Every routine is total: it reports failure by its result (-1, false, 255, an empty list) after storing the
// errno value as the thread's LastOSError() (os_error.h); OSErrorToEngineError() then gives the engine code.
// All routines are safe to call from any thread. A TOSFile is one open file description of its own; the
// routines keep a process table of the descriptors they opened, so a handle that was not opened here (or was
// closed) fails with EBADF (11014) instead of touching another descriptor. Every routine that changes a
// file (writes, truncation, flush, create, rename, delete) asks the process's OS seam first (os_seam.h),
// which tests install to fail such a call as the OS would.
//
// Share modes. Linux has no mandatory share modes, so each open takes an open-file-description lock on the
// share byte kShareLockByte: a read lock for a shared open, a write lock for an exclusive open or a create.
// Any open that conflicts with another opener's share lock fails with EAGAIN (11013), whether the other
// opener is another process or another handle of this process. DeleteOSFile and RenameOSFile probe the share
// byte with a write lock first and refuse a file that anyone holds open (11013). No engine lock region uses
// the share byte: every region of the lock geometry ends at or below 2^63-2, and LockOSFileRange refuses it.
//
// Read-only opens still open the descriptor for reading and writing when the file permits it, so that share
// and byte locks can be write locks; writes through a read-only handle are refused (EACCES, 11013). When the
// file cannot be opened for writing at all (permissions, read-only file system), the descriptor is read-only
// and its share and byte locks fall back to read locks: they still exclude every writer, but two read-only
// openers in different processes then do not exclude each other.
//
// Share-mode emulation and byte locks are reliable on local file systems; on network file systems they are
// only as good as the server's support for open-file-description locks.

#include <cstdint>
#include <string>
#include <vector>

namespace tvos {

// A file handle: the descriptor, or kNoOSFile.
using TOSFile = int;
inline constexpr TOSFile kNoOSFile = -1;

// The byte whose lock stands for the share mode of an open (the largest signed 64-bit offset).
inline constexpr int64_t kShareLockByte = INT64_MAX;

// Seek origins of SeekOSFile.
inline constexpr int kSeekFromStart = 0;
inline constexpr int kSeekFromCurrent = 1;
inline constexpr int kSeekFromEnd = 2;

// Opens an existing file, for reading only or for reading and writing, exclusively (no other opener, shared
// or exclusive, in this process or another) or shared (with any other shared opener). Temporary and hidden
// are accepted for the engine's calls and change nothing: the registry deletes temporary files itself, and
// hidden files are those whose name starts with ".". Only regular files open (others: EACCES).
// Errors: ENOENT (11010) missing, EAGAIN (11013) share conflict, EACCES/EROFS (11013) no access.
TOSFile OpenOSFile(const std::string& name, bool readOnly, bool exclusive, bool temporary = false,
                   bool hidden = false);

// Creates a file or empties an existing one, open for reading and writing, exclusively. An existing file is
// emptied only after its exclusive share lock is held, so a file that another opener holds is never
// truncated: that gives EAGAIN (11013) and leaves the file as it was.
TOSFile CreateOSFile(const std::string& name, bool temporary = false, bool hidden = false);

// Creates a file that must be new (O_EXCL), open for reading and writing, exclusively. An existing name
// gives EEXIST (11013) and is left as it was. For lock files, temporary tables and backups.
TOSFile CreateNewOSFile(const std::string& name, bool temporary = false, bool hidden = false);

// Closes the handle; the share lock and every byte lock taken through it go with it. False (EBADF) for a
// handle that is not open.
bool CloseOSFile(TOSFile file);

// Deletes a file. Refused with EAGAIN (11013), the file left in place, while any opener holds it.
bool DeleteOSFile(const std::string& name);

// Deletes the file `name` that `file` holds open exclusively (a create, or an exclusive open), without
// opening it again to probe: the exclusive share lock already keeps every other opener out. The handle
// stays open; the caller closes it. False (EBADF) for a handle that is not open, EACCES for a read-only one.
// REQUIRES: `file` is the exclusive handle of `name`.
bool DeleteOpenOSFile(TOSFile file, const std::string& name);

// Renames a file. Never replaces: an existing newName gives EEXIST (11013) and keeps its contents. Refused
// with EAGAIN (11013) while any opener holds oldName. Across file systems: EXDEV (11025).
bool RenameOSFile(const std::string& oldName, const std::string& newName);

// As RenameOSFile, between two folders open as descriptors (names inside them, no separator), so that
// a folder swapped for a link after it was opened is not followed. Never replaces; no share probe
// (REQUIRES: nobody holds oldName open). `label` names the call for the seam ("folder/name").
bool RenameOSFileAt(int oldFolder, const std::string& oldName, int newFolder, const std::string& newName,
                    const std::string& oldLabel, const std::string& newLabel);

// As SyncOSFolder, of a folder open as a descriptor; `label` is its path for the seam.
bool SyncOSFolderAt(int folder, const std::string& label);

// Moves the handle's position: origin kSeekFromStart/Current/End plus distance. The new position, or -1 on
// failure (a bad origin or a negative result give EINVAL), never a position that was not reached.
int64_t SeekOSFile(TOSFile file, int origin, int64_t distance);

// The file's size in bytes, or -1; the position does not move.
int64_t OSFileSize(TOSFile file);

// Reads or writes count bytes at the handle's position and advances it. Interrupted and partial transfers
// are continued, so the result is count, or less only when a read meets the end of the file; -1 on failure
// (a negative count gives EINVAL; a write through a read-only handle EACCES).
int64_t ReadOSFile(TOSFile file, void* buffer, int64_t count);
int64_t WriteOSFile(TOSFile file, const void* buffer, int64_t count);

// As ReadOSFile / WriteOSFile, at the given offset, without using or moving the handle's position.
int64_t ReadOSFileAt(TOSFile file, int64_t offset, void* buffer, int64_t count);
int64_t WriteOSFileAt(TOSFile file, int64_t offset, const void* buffer, int64_t count);

// Ends the file at the handle's position (shortens or extends it). Refused for a read-only handle (EACCES).
bool TruncateOSFile(TOSFile file);
// As TruncateOSFile, at `size`, without using or moving the handle's position (a negative size gives
// EINVAL).
bool TruncateOSFileAt(TOSFile file, int64_t size);

// Writes the file's data to the device (fdatasync); false when the device reports an error.
bool FlushOSFile(TOSFile file);

// Makes the folder's entries durable (fsync of the folder itself): a created, removed or renamed
// name survives a power cut once this returned true. An empty path is the current folder.
bool SyncOSFolder(const std::string& path);

// True when the handle was opened read-only (writes refused).
bool IsReadOnlyOSFile(TOSFile file);

// Values of FileReadOnlyState.
inline constexpr uint8_t kFileWritable = 0;
inline constexpr uint8_t kFileReadOnly = 1;
inline constexpr uint8_t kFileMissing = 255;  // read as -1 by callers

// 1 when the file carries no write permission bit or cannot be written by this process (permissions, a
// read-only file system), 0 when it can; kFileMissing when it cannot be examined, with LastOSError() set
// (ENOENT = 2 for a missing file, so OSErrorToEngineError() gives 11010).
uint8_t FileReadOnlyState(const std::string& name);

// The last-write time of a regular file in local time as a DOS date-time: high word
// (year - 1980) << 9 | month << 5 | day, low word hour << 11 | minute << 5 | second / 2. -1 for a missing
// name, a directory or other non-regular file, or a time outside the DOS range (1980-2107).
int32_t FileDosAge(const std::string& name);

// FileDosAge(name) != -1: a regular file of that name exists.
bool FileIsPresent(const std::string& name);

// Lists the regular files that match mask: "dir/pattern" or "pattern" (the current directory), where the
// pattern's "*" matches any run of characters and "?" one character, ignoring ASCII case; "*.*" matches every
// name. Names starting with "." (hidden) and everything but regular files (symbolic links to regular files
// count as files) are left out. names is cleared first, then receives the bare file names in byte order,
// without their extension (from the last ".") unless withExtension. False with LastOSError() when the
// directory cannot be read (names stays empty).
bool ListFiles(const std::string& mask, bool withExtension, std::vector<std::string>& names);

}  // namespace tvos
