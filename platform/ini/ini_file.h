#pragma once
// TIniFile: one INI file on disk, read on every call and written through at once.
//
// Format: "[section]" lines open a section, "key=value" lines inside one hold its values; key and
// value are trimmed of blanks around "=". Section and key names compare ignoring case with the
// fixed 1252 case table; the first section and the first key of a name win. Any other line
// (comments, blank lines, damaged lines, keys before the first section) is kept where it is when
// the file is rewritten and otherwise ignored, so a damaged file reads as far as its lines parse.
// Text is bytes (1252). Files are written with LF and read with LF or CR LF.
//
// Reads: the file is parsed again whenever its size, modification time or inode changed since the
// last parse, and on every read while it is only seconds old; a missing file reads as empty.
// Writes: each change reads the file, changes it and replaces it atomically (temporary file in the
// same folder, fsync, rename) under a blocking open-file-description lock on "<file>.lock", so
// that writers in several processes or on several objects lose no change and a killed writer
// leaves the old file or the new one. The new file keeps the old one's permissions. A failing
// write raises EIniFileError naming the file and leaves the old file as it was.
//
// Names and values that the format cannot hold (a line break or NUL anywhere, a key with "=" or
// starting with "[" or ";", a section with "]", an empty key or section) raise EIniFileError:
// written they would read back as other keys.
//
// Thread-safety: one object may be used from several threads; calls are serialised.

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvini {

class EIniFileError : public std::runtime_error {
 public:
  explicit EIniFileError(const std::string& message) : std::runtime_error(message) {}
};

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return FFileName; }

  // The value of the key, or the default when the key (or the section) is missing.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def);
  // The value as a decimal integer; the default when it is missing or not a number.
  int64_t ReadInteger(const std::string& section, const std::string& key, int64_t def);
  // ReadInteger(def ? 1 : 0) != 0.
  bool ReadBool(const std::string& section, const std::string& key, bool def);

  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int64_t value);
  // Writes 1 or 0.
  void WriteBool(const std::string& section, const std::string& key, bool value);

  bool SectionExists(const std::string& section);
  bool ValueExists(const std::string& section, const std::string& key);
  // The key names of a section in file order (empty when it is missing).
  std::vector<std::string> ReadSection(const std::string& section);
  // The section names in file order.
  std::vector<std::string> ReadSections();
  // The "key=value" pairs of a section in file order.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section);

  // Remove a key, or a section with every line up to the next section. Nothing is written when
  // there is nothing to remove.
  void DeleteKey(const std::string& section, const std::string& key);
  void EraseSection(const std::string& section);

  // One line of the file. Kind Other covers every line that is no section header or entry.
  struct TLine {
    enum class TKind { Section, Entry, Other } Kind = TKind::Other;
    std::string Text;   // the line as read, without its line end
    std::string Name;   // section or key name (trimmed)
    std::string Value;  // entry value (trimmed)
  };

 private:
  using TLines = std::vector<TLine>;
  const TLines& Current();
  bool ReadLines(TLines& lines) const;  // false when the file cannot be read for another reason than missing
  template <typename Change>
  void Modify(Change change);
  void WriteLines(const TLines& lines) const;
  [[noreturn]] void Fail(const std::string& what, int error) const;

  std::string FFileName;
  std::recursive_mutex FLock;
  TLines FLines;
  bool FCached = false;
  int64_t FSize = -1;
  int64_t FMTimeNs = 0;
  uint64_t FInode = 0;
};

// Replaces the file's content atomically: a temporary file beside it, synced and renamed over it,
// keeping the old file's permissions. Raises EIniFileError naming the file; the old file is then
// as it was. No lock: callers that read, change and write take their own.
void ReplaceFile(const std::string& path, const std::string& text);

// The lines of an INI text (for tests and for callers that parse a file's bytes themselves).
std::vector<TIniFile::TLine> ParseIniText(const std::string& text);

}  // namespace tvini
