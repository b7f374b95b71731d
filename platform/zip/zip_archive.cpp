/*
 * Creates, lists and extracts zip archives without folders through libzip, turning failures into
 * EZipError with a readable cause. Reading goes through OpenForReading and CheckedEntries, which
 * judges every entry's header before the first one is extracted, so one refused entry means that
 * nothing is written. For writing, libzip sends the archive's bytes through WriteTargetCommand,
 * whose state is a TWriteTarget on the stack of CreateArchive and must outlive the archive handle.
 * After a failure both directions delete the files they made.
 */
#include "platform/zip/zip_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/os/os_error.h"
#include "platform/os/os_file.h"

namespace tvzip {

namespace {

constexpr size_t BlockSize = 64 * 1024;

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string OSErrorText(int osError) {
  return std::strerror(osError);
}

// The text belongs to the error object, so it is copied before zip_error_fini releases it.
std::string ZipErrorText(int zipCode) {
  zip_error_t error;
  zip_error_init_with_code(&error, zipCode);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Folds the letters A to Z only, whatever the locale. Other bytes stay as they are, so names that
// differ in the case of an accented letter count as different.
std::string ToLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return text;
}

// The cause is a clause without a full stop, such as those EntryNameFault returns; the sentence is
// completed here.
[[noreturn]] void RaiseEntry(const std::string& archive, const std::string& entry, const std::string& why) {
  throw EZipError("Entry " + Quoted(entry) + " of archive " + Quoted(archive) + " is refused: " + why + ".");
}

// ---- the archive being written, as a libzip source over platform/os

struct TWriteTarget {
  std::string Path;
  // Open from ZIP_SOURCE_BEGIN_WRITE until the commit or RemoveTarget.
  tvos::TOSFile File = tvos::kNoOSFile;
  bool Created = false;  // the file at Path is ours to delete
  bool Written = false;  // committed: the file is the archive
  // The last failure, which libzip fetches with ZIP_SOURCE_ERROR. CreateArchive initialises and
  // releases it.
  zip_error_t Error;
};

// The -1 tells libzip that the command failed; the cause has to be in target.Error by then.
zip_int64_t Fail(TWriteTarget& target, int zipCode, int systemCode = 0) {
  zip_error_set(&target.Error, zipCode, systemCode);
  return -1;
}

void CloseTarget(TWriteTarget& target) {
  if (target.File != tvos::kNoOSFile) tvos::CloseOSFile(target.File);
  target.File = tvos::kNoOSFile;
}

// Closes before deleting, and deletes only what this target created. The flags are cleared, so the
// rollback from libzip and the clean-up in CreateArchive may both come here.
void RemoveTarget(TWriteTarget& target) {
  CloseTarget(target);
  if (target.Created) tvos::DeleteOSFile(target.Path);
  target.Created = false;
  target.Written = false;
}

// Only what a new archive needs: libzip writes it at zip_close through these commands and never reads it.
zip_int64_t WriteTargetCommand(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  TWriteTarget& target = *static_cast<TWriteTarget*>(userdata);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      // libzip demands the whole writable set from a source it is to write an archive to. The
      // reading commands in that set end in the default branch.
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
      // A new archive: libzip starts an empty one on a read error with ENOENT.
      return Fail(target, ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&target.Error, data, length);
    case ZIP_SOURCE_BEGIN_WRITE:
      target.File = tvos::CreateNewOSFile(target.Path);
      if (target.File == tvos::kNoOSFile) return Fail(target, ZIP_ER_OPEN, tvos::LastOSError());
      // Set only once the file has been made, so a failed creation never leads RemoveTarget to
      // delete a file that belongs to someone else.
      target.Created = true;
      return 0;
    case ZIP_SOURCE_WRITE:
      // A short write counts as a failure too, since the archive would lack the rest of the block.
      if (tvos::WriteOSFile(target.File, data, static_cast<int64_t>(length)) != static_cast<int64_t>(length))
        return Fail(target, ZIP_ER_WRITE, tvos::LastOSError());
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &target.Error);
      // The macro checks the length and has already put its error into target.Error.
      if (!args) return -1;
      // SEEK_SET, SEEK_CUR and SEEK_END are the seek origins of platform/os.
      if (tvos::SeekOSFile(target.File, args->whence, args->offset) < 0)
        return Fail(target, ZIP_ER_SEEK, tvos::LastOSError());
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      const int64_t position = tvos::SeekOSFile(target.File, tvos::kSeekFromCurrent, 0);
      if (position < 0) return Fail(target, ZIP_ER_TELL, tvos::LastOSError());
      return position;
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      // Flushed before Written is set, so that a disk error seen only now still fails the archive.
      // In that case the file stays open and Created stays set, for RemoveTarget to clear away.
      if (!tvos::FlushOSFile(target.File)) {
        const int osError = tvos::LastOSError();
        return Fail(target, ZIP_ER_WRITE, osError);
      }
      CloseTarget(target);
      target.Written = true;
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
      RemoveTarget(target);
      return 0;
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_CLOSE:
      // Nothing to release: the target belongs to CreateArchive, which still reads Written after
      // libzip has let go of the source.
      return 0;
    default:
      return Fail(target, ZIP_ER_OPNOTSUPP);
  }
}

void ForwardProgress(zip_t*, double fraction, void* userdata) {
  const TZipProgress& progress = *static_cast<const TZipProgress*>(userdata);
  // libzip counts from 0 to 1, so 0.25 becomes 25. The pointer is never null, but the function
  // behind it may be empty.
  if (progress) progress(fraction * 100.0);
}

// ---- archives being read

struct TZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using TZipHandle = std::unique_ptr<zip_t, TZipCloser>;

struct TZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

TZipHandle OpenForReading(const std::string& archivePath) {
  int code = 0;
  // ZIP_CHECKCONS makes libzip compare the headers with each other on opening, so an inconsistent
  // archive fails here and not halfway through. Failures to find, open or read the file get the
  // first message; a text file, for instance, gets the second.
  zip_t* archive = zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive) return TZipHandle(archive);
  if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ)
    throw EZipError("Archive " + Quoted(archivePath) + " cannot be read (" + ZipErrorText(code) + ").");
  throw EZipError("Archive " + Quoted(archivePath) + " is damaged or not a zip archive (" +
                  ZipErrorText(code) + ").");
}

// Every entry after the checks of the header, in archive order, with its index.
std::vector<std::pair<zip_uint64_t, TZipEntry>> CheckedEntries(zip_t* archive, const std::string& archivePath,
                                                               const std::vector<std::string>& extensions) {
  std::vector<std::pair<zip_uint64_t, TZipEntry>> entries;
  // From the lower-case name to the name as stored, so that a clash can name both entries.
  std::map<std::string, std::string> byLowerName;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    // The raw bytes are asked for, without conversion by libzip, so the checks judge the very name
    // the file will get on disk.
    const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!rawName)
      throw EZipError("Archive " + Quoted(archivePath) + " is damaged (" + zip_strerror(archive) + ").");
    const std::string name = rawName;
    if (const std::string fault = EntryNameFault(name); !fault.empty()) RaiseEntry(archivePath, name, fault);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0) {
      // A Unix archiver keeps the file mode in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, a
      // symbolic link with all permissions. On other systems those bits mean nothing of the kind,
      // so the system is tested along with the mode.
      const mode_t mode = static_cast<mode_t>(attributes >> 16);
      if (system == ZIP_OPSYS_UNIX && S_ISLNK(mode)) RaiseEntry(archivePath, name, "it is a symbolic link");
      if ((system == ZIP_OPSYS_UNIX && S_ISDIR(mode)) || (attributes & 0x10) != 0)
        RaiseEntry(archivePath, name, "it is a folder");
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
      throw EZipError("Archive " + Quoted(archivePath) + " is damaged (" + zip_strerror(archive) + ").");
    // libzip marks in valid which members it filled; the others may not be relied on.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
      RaiseEntry(archivePath, name, "it is encrypted");
    // Where the file system ignores letter case, "A.db" and "a.db" would be one file, and the
    // second entry would meet the first.
    const std::string lower = ToLower(name);
    if (auto twin = byLowerName.find(lower); twin != byLowerName.end())
      RaiseEntry(archivePath, name,
                 "its name differs from entry " + Quoted(twin->second) + " only in letter case");
    byLowerName.emplace(lower, name);
    // An empty list accepts every name. Otherwise the part from the last dot is compared in lower
    // case, so "Data.DB" is looked up as ".db" and the list must be given in that form. A name
    // without a dot is looked up as the empty text.
    if (!extensions.empty()) {
      const size_t dot = lower.rfind('.');
      const std::string extension = dot == std::string::npos ? "" : lower.substr(dot);
      if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
        RaiseEntry(archivePath, name, "it is not a file of a database");
    }
    // An unknown size counts as 0; extraction uses the sizes only to reckon progress.
    entries.push_back({index, TZipEntry{name, (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0}});
  }
  return entries;
}

// Writes one entry into a new file; raises with the cause, leaving the file for the caller to delete.
void ExtractEntry(zip_t* archive, zip_uint64_t index, const TZipEntry& entry, const std::string& archivePath,
                  const std::string& target, const std::function<void(uint64_t)>& advanced) {
  std::unique_ptr<zip_file_t, TZipFileCloser> source(zip_fopen_index(archive, index, 0));
  if (!source)
    throw EZipError("Entry " + Quoted(entry.Name) + " of archive " + Quoted(archivePath) +
                    " cannot be read (" + zip_strerror(archive) + ").");
  const tvos::TOSFile file = tvos::CreateNewOSFile(target);
  if (file == tvos::kNoOSFile)
    throw EZipError("Cannot create " + Quoted(target) + " (" + OSErrorText(tvos::LastOSError()) + ").");
  // Closes the file on every way out, exceptions included, and therefore before the caller deletes
  // it. Declared after the test above, so it never holds kNoOSFile.
  struct TCloseFile {
    tvos::TOSFile File;
    ~TCloseFile() { tvos::CloseOSFile(File); }
  } closeFile{file};
  std::vector<char> block(BlockSize);
  for (;;) {
    // Gives the number of bytes, 0 at the end and a negative number on failure. The checksum can
    // be judged only at the end, so damage may show after every block has been written.
    const zip_int64_t got = zip_fread(source.get(), block.data(), block.size());
    if (got < 0)
      throw EZipError("Entry " + Quoted(entry.Name) + " of archive " + Quoted(archivePath) + " is damaged (" +
                      zip_file_strerror(source.get()) + ").");
    if (got == 0) break;
    if (tvos::WriteOSFile(file, block.data(), got) != got)
      throw EZipError("Cannot write " + Quoted(target) + " (" + OSErrorText(tvos::LastOSError()) + ").");
    advanced(static_cast<uint64_t>(got));
  }
  // The system may report a failed write only when its buffers are flushed, so the entry does not
  // count as extracted before this.
  if (!tvos::FlushOSFile(file))
    throw EZipError("Cannot write " + Quoted(target) + " (" + OSErrorText(tvos::LastOSError()) + ").");
}

}  // namespace

// Returns the cause as a clause for RaiseEntry, or an empty text for an accepted name. Writing and
// reading share it, so CreateArchive makes no entry name that extraction would refuse here. The
// absolute forms are tested first, so "/a" is reported as absolute and not as holding a folder.
std::string EntryNameFault(const std::string& name) {
  if (name.empty()) return "its name is empty";
  if (name.front() == '/' || name.front() == '\\' ||
      (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))))
    return "its name is absolute";
  // Both separators are refused on every platform, since an archive may come from another one.
  // "C:a" holds neither, which is why the drive letter has its own test above.
  if (name.find_first_of("/\\") != std::string::npos) return "its name holds a folder";
  // Refused anywhere in the name, so "a..b" fails too.
  if (name.find("..") != std::string::npos) return "its name holds \"..\"";
  // Taken as unsigned, so bytes from 0x80 up are not negative and pass as letters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return "its name holds a control character";
  return "";
}

void CreateArchive(const std::string& archivePath, const std::vector<TZipSourceFile>& files,
                   const TZipProgress& progress) {
  // All names are judged before anything is created, so a bad one leaves no trace on disk.
  std::map<std::string, std::string> byLowerName;
  for (const TZipSourceFile& file : files) {
    if (const std::string fault = EntryNameFault(file.EntryName); !fault.empty())
      RaiseEntry(archivePath, file.EntryName, fault);
    if (!byLowerName.emplace(ToLower(file.EntryName), file.EntryName).second)
      RaiseEntry(archivePath, file.EntryName, "its name is given twice");
  }
  // std::filesystem::exists is also true for a folder, which may not be replaced either.
  if (tvos::FileIsPresent(archivePath) || std::filesystem::exists(archivePath))
    throw EZipError("Archive " + Quoted(archivePath) + " exists already.");
  TWriteTarget target{archivePath};
  zip_error_init(&target.Error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* targetSource = zip_source_function_create(WriteTargetCommand, &target, &error);
  if (!targetSource) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_error_fini(&target.Error);
    throw EZipError("Cannot create archive " + Quoted(archivePath) + " (" + text + ").");
  }
  zip_t* archive = zip_open_from_source(targetSource, ZIP_CREATE | ZIP_EXCL, &error);
  if (!archive) {
    const std::string text = zip_error_strerror(&error);
    // The archive takes over the source only when opening succeeds; until then it has to be freed
    // here.
    zip_source_free(targetSource);
    zip_error_fini(&error);
    zip_error_fini(&target.Error);
    throw EZipError("Cannot create archive " + Quoted(archivePath) + " (" + text + ").");
  }
  zip_error_fini(&error);
  std::string failure;
  for (const TZipSourceFile& file : files) {
    // Start 0 and length -1 mean the whole file. The contents are wanted only at zip_close, so the
    // files must stay in place until then.
    zip_source_t* source = zip_source_file(archive, file.Path.c_str(), 0, -1);
    if (!source) {
      failure = "Cannot read " + Quoted(file.Path) + " (" + zip_strerror(archive) + ").";
      break;
    }
    if (zip_file_add(archive, file.EntryName.c_str(), source, ZIP_FL_ENC_GUESS) < 0) {
      // As above, ownership passes only on success, so a refused source is still ours.
      zip_source_free(source);
      failure = "Cannot add " + Quoted(file.Path) + " to archive " + Quoted(archivePath) + " (" +
                zip_strerror(archive) + ").";
      break;
    }
  }
  if (failure.empty()) {
    // A step of 0.01 limits the reports to about a hundred. The const_cast only fits the void
    // pointer; ForwardProgress reads it back as const.
    zip_register_progress_callback_with_state(archive, 0.01, ForwardProgress, nullptr,
                                              const_cast<TZipProgress*>(&progress));
    // The files are read, compressed and written here, one block at a time.
    if (zip_close(archive) == 0) {
      zip_error_fini(&target.Error);
      // A successful zip_close has freed the archive, so it must not be discarded as well. Written
      // is tested because libzip also reports success when it writes nothing, as it does for an
      // empty list of files.
      if (target.Written) return;
      RemoveTarget(target);
      throw EZipError("Archive " + Quoted(archivePath) + " was not written.");
    }
    failure = "Cannot write archive " + Quoted(archivePath) + " (" + zip_strerror(archive) + ").";
  }
  // A failed zip_close leaves the archive open. It is discarded first, because that may still call
  // WriteTargetCommand with the target; the file and the error go after it. The message was copied
  // into failure beforehand.
  zip_discard(archive);
  RemoveTarget(target);
  zip_error_fini(&target.Error);
  throw EZipError(failure);
}

std::vector<TZipEntry> ListArchive(const std::string& archivePath,
                                   const std::vector<std::string>& extensions) {
  // The header checks are those of ExtractArchive, so an archive refused there for an entry's name
  // or kind gives no list here. The contents are not read.
  TZipHandle archive = OpenForReading(archivePath);
  std::vector<TZipEntry> entries;
  for (auto& [index, entry] : CheckedEntries(archive.get(), archivePath, extensions))
    entries.push_back(std::move(entry));
  return entries;
}

void ExtractArchive(const std::string& archivePath, const std::string& folder,
                    const std::vector<std::string>& extensions, const TZipProgress& progress) {
  TZipHandle archive = OpenForReading(archivePath);
  const auto entries = CheckedEntries(archive.get(), archivePath, extensions);
  uint64_t total = 0;
  for (const auto& [index, entry] : entries) total += entry.Size;
  uint64_t done = 0;
  const auto advanced = [&](uint64_t count) {
    done += count;
    // Entries of 100 and 300 bytes give 25 after the first. The count is capped because an entry
    // may yield more than its header states, and a total of 0 would mean a division by zero.
    if (progress && total > 0) progress(100.0 * static_cast<double>(std::min(done, total)) / total);
  };
  std::vector<std::string> written;
  try {
    for (const auto& [index, entry] : entries) {
      const std::string target = folder + "/" + entry.Name;
      // Named before it exists, so that a failure half-way deletes it with the rest.
      if (!tvos::FileIsPresent(target)) written.push_back(target);
      // A file that was there before is not in written, so a failure on its entry does not delete
      // it.
      ExtractEntry(archive.get(), index, entry, archivePath, target, advanced);
    }
    // The entries' data is flushed one by one; this does the same for the folder that lists them.
    // A failure here also deletes all that was extracted.
    if (!tvos::SyncOSFolder(folder))
      throw EZipError("Cannot write the folder " + Quoted(folder) + " (" + OSErrorText(tvos::LastOSError()) +
                      ").");
  } catch (...) {
    for (const std::string& path : written) tvos::DeleteOSFile(path);
    throw;
  }
  // Reported once all is on disk, and the only report when the total is 0.
  if (progress) progress(100.0);
}

}  // namespace tvzip
