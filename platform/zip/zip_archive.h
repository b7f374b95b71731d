#pragma once
// Zip archives of flat folders over libzip: an archive made from a list of files, each stored under a
// flat name of the caller's choice, and the entries of an archive listed and extracted into one folder.
//
// Archives come from outside (a file the user picked), so nothing in one is trusted. Before anything is
// written, every entry is checked and the archive refused with EZipError naming the first bad entry:
// - a name that is empty, holds "/" or "\" (a folder), is absolute, holds ".." or a control character;
// - a folder or symbolic-link entry (by its Unix attributes), an encrypted entry;
// - two names that differ only in letter case (table files are found ignoring case);
// - a name whose extension is not one of the expected ones (when the caller gives a list).
// A damaged archive (not a zip, truncated, inconsistent, a CRC or compressed data that does not match)
// raises EZipError too. Data is streamed in blocks: no entry or archive is ever held whole in memory.
//
// Every file written here (the archive and the extracted files) goes through platform/os, so the OS seam
// sees each write, flush and create. A failed call leaves nothing of its own behind: a partial archive is
// deleted, and so are the files an extraction had written.
//
// Stateless functions, safe to call from several threads on different files.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvzip {

class EZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TZipSourceFile {
  std::string Path;       // the file on disk
  std::string EntryName;  // its flat name in the archive
};

struct TZipEntry {
  std::string Name;
  uint64_t Size = 0;  // uncompressed
};

// Progress as a percentage from 0 to 100.
using TZipProgress = std::function<void(double percent)>;

// Writes a new archive at archivePath holding the files under their entry names (deflated), syncs it to the
// device and closes it. The path must not exist yet (the caller writes under a temporary name and renames).
// Entry names follow the rules above, and the archive is refused before any file is made when one breaks
// them. On any failure the partial archive is deleted and EZipError raised with the cause.
void CreateArchive(const std::string& archivePath, const std::vector<TZipSourceFile>& files,
                   const TZipProgress& progress = {});

// The entries of the archive after every check above (extensions: lower-case with the dot, e.g. ".dat";
// empty accepts any). Raises EZipError naming the archive and the first bad entry.
std::vector<TZipEntry> ListArchive(const std::string& archivePath,
                                   const std::vector<std::string>& extensions = {});

// Checks every entry (as ListArchive), then writes each into folder under its own name as a new file
// (an existing file is never replaced), syncs it and the folder. On failure the files written so far are
// deleted before EZipError is raised. REQUIRES: folder exists.
void ExtractArchive(const std::string& archivePath, const std::string& folder,
                    const std::vector<std::string>& extensions = {}, const TZipProgress& progress = {});

// Empty when name is a sound flat entry name, else why not ("holds a folder separator" ...).
std::string EntryNameFault(const std::string& name);

}  // namespace tvzip
