/*
 * Reads and rewrites settings text as a list of classified lines, so that everything the parser
 * does not understand survives a change. Reads take the object's mutex, get the parsed lines from
 * Current, which parses again only when the file's stamp no longer vouches for them, and search
 * them with FindSection and FindKey. Changes go through Modify, which locks across processes,
 * parses the file afresh, lets a lambda edit the lines and hands the joined text to ReplaceFile.
 * Lookups use a line's Name and Value while writing uses only its Text, so an edit must keep the
 * three in step.
 */
#include "platform/ini/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/os/code_page.h"

namespace tvini {

namespace {

// Only space and tab count as blanks; a carriage return inside a line stays part of its text.
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Text of nothing but blanks gives an empty string: the first loop moves b up to e, and the e > b
// test then stops the second one.
std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// The case table maps one byte to one byte, so names of different length can never match. The
// casts keep bytes from 0x80 up from turning negative where char is signed.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (tvos::CP1252Upper(static_cast<uint8_t>(a[i])) != tvos::CP1252Upper(static_cast<uint8_t>(b[i])))
      return false;
  }
  return true;
}

// The explicit length 3 is needed because a view built from the bare literal would end at its NUL
// and never search for it.
bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A name with outer blanks is refused rather than trimmed, since the parser would read it back
// without them.
void CheckSection(const std::string& fileName, const std::string& section) {
  std::string name = Trim(section);
  if (name.empty() || name != section || HasLineBreakOrNul(section) || section.find(']') != std::string::npos)
    throw EIniFileError("Invalid section name \"" + section + "\" for settings file \"" + fileName + "\"");
}

// The empty test comes first, so key[0] is reached only when there is a first character. A leading
// "[", ";" or "#" would make the parser take the written line for a header or a comment.
void CheckKey(const std::string& fileName, const std::string& key) {
  std::string name = Trim(key);
  if (name.empty() || name != key || HasLineBreakOrNul(key) || key.find('=') != std::string::npos ||
      key[0] == '[' || key[0] == ';' || key[0] == '#')
    throw EIniFileError("Invalid key name \"" + key + "\" for settings file \"" + fileName + "\"");
}

void CheckValue(const std::string& fileName, const std::string& value) {
  if (HasLineBreakOrNul(value))
    throw EIniFileError("A value with a line break cannot be written to settings file \"" + fileName + "\"");
}

using TLines = std::vector<TIniFile::TLine>;

// Index of the section's header line, or -1.
ptrdiff_t FindSection(const TLines& lines, const std::string& section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].Kind == TIniFile::TLine::TKind::Section && SameName(lines[i].Name, section))
      return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

// One past the section's last line (the next header or the end).
size_t SectionEnd(const TLines& lines, size_t header) {
  size_t i = header + 1;
  while (i < lines.size() && lines[i].Kind != TIniFile::TLine::TKind::Section) ++i;
  return i;
}

// Looks only inside the first section of that name and returns the first match there, or -1. Keys
// in a later copy of the section are therefore invisible to reads and to changes alike.
ptrdiff_t FindKey(const TLines& lines, const std::string& section, const std::string& key) {
  ptrdiff_t header = FindSection(lines, section);
  if (header < 0) return -1;
  size_t end = SectionEnd(lines, static_cast<size_t>(header));
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    if (lines[i].Kind == TIniFile::TLine::TKind::Entry && SameName(lines[i].Name, key))
      return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

// Builds Text together with Name and Value, so that what is saved and what lookups see agree.
TIniFile::TLine EntryLine(const std::string& key, const std::string& value) {
  TIniFile::TLine line;
  line.Kind = TIniFile::TLine::TKind::Entry;
  line.Text = key + "=" + value;
  line.Name = key;
  line.Value = value;
  return line;
}

// Closes a descriptor when it goes.
struct TFd {
  // Owned by this object; -1 stands for a failed open and is not closed. Copying is deleted
  // because two owners would close the same number twice.
  int Fd = -1;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

// "/a/b.ini" gives "/a", "/b.ini" gives "/" and "b.ini" gives ".", so the result can always be
// opened as a folder.
std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// Gives one TLine for each line of text. A final line break adds no empty line after it, and empty
// text gives no lines.
std::vector<TIniFile::TLine> ParseIniText(const std::string& text) {
  TLines lines;
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line break ends at the text's end; pos then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    TIniFile::TLine line;
    line.Text = text.substr(pos, end - pos);
    // Dropping the CR here is what turns CR LF files into LF files when they are rewritten.
    if (!line.Text.empty() && line.Text.back() == '\r') line.Text.pop_back();
    pos = end + 1;
    std::string trimmed = Trim(line.Text);
    if (!trimmed.empty() && trimmed[0] == '[') {
      size_t close = trimmed.find(']');
      // A "[" line without "]" stays Other and does not end the current section, so the entries
      // after it still belong to that section.
      if (close != std::string::npos) {
        line.Kind = TIniFile::TLine::TKind::Section;
        // For "[ Main ] x" close is 7, so the six characters " Main " are taken and trimmed to
        // "Main"; whatever follows the bracket is ignored but kept in Text.
        line.Name = Trim(std::string_view(trimmed).substr(1, close - 1));
        inSection = true;
      }
    } else if (inSection && !trimmed.empty() && trimmed[0] != ';' && trimmed[0] != '#') {
      size_t eq = trimmed.find('=');
      // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c". A line starting
      // with "=" has no key and stays Other.
      if (eq != std::string::npos && eq > 0) {
        line.Kind = TIniFile::TLine::TKind::Entry;
        line.Name = Trim(std::string_view(trimmed).substr(0, eq));
        line.Value = Trim(std::string_view(trimmed).substr(eq + 1));
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

// The error number is a parameter because building the message could change errno.
void TIniFile::Fail(const std::string& what, int error) const {
  throw EIniFileError("Cannot " + what + " settings file \"" + FFileName + "\": " + std::strerror(error));
}

// A missing file counts as success with no lines, which lets Modify create it. On false, errno
// tells the cause to the caller.
bool TIniFile::ReadLines(TLines& lines) const {
  lines.clear();
  TFd fd(::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Fd < 0) return errno == ENOENT || errno == ENOTDIR;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.Fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  lines = ParseIniText(text);
  return true;
}

// Call with FLock held, and use the returned reference only while holding it: the next call may
// refill FLines.
const TIniFile::TLines& TIniFile::Current() {
  struct stat st {};
  // Any failing stat, not just a missing file, reads as empty and drops the cache.
  if (::stat(FFileName.c_str(), &st) != 0) {
    FLines.clear();
    FCached = false;
    return FLines;
  }
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (FCached && FSize == st.st_size && FMTimeNs == mtime && FInode == st.st_ino) return FLines;
  // Stat before reading: a change that lands in between makes the next call parse again.
  if (!ReadLines(FLines)) {
    FLines.clear();  // unreadable: read as empty, never cached
    FCached = false;
    return FLines;
  }
  // A file changed within the last seconds is not trusted by its stamp: another write in the same
  // clock tick, of the same size and on a reused inode, would look unchanged.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // In whole seconds: a file stamped 100 is not cached when read at 102 but is at 103. A stamp in
  // the future gives a negative difference and is not cached either.
  FCached = now.tv_sec - st.st_mtim.tv_sec > 2;
  FSize = st.st_size;
  FMTimeNs = mtime;
  FInode = st.st_ino;
  return FLines;
}

// The order matters: write the temporary file in full, sync it, then rename. Renaming before the
// sync could leave the final name on incomplete data after a crash.
void ReplaceFile(const std::string& path, const std::string& text) {
  auto fail = [&](const char* what, int error) {
    throw EIniFileError(std::string("Cannot ") + what + " the file \"" + path +
                        "\": " + std::strerror(error));
  };
  struct stat old {};
  bool hadOld = ::stat(path.c_str(), &old) == 0;

  // The process id separates processes and this counter separates threads within one, so temporary
  // names rarely meet.
  static std::atomic<uint64_t> counter{0};
  std::string tempName;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    uint64_t stamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    tempName = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(stamp % 1000000);
    fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL refuses a name that is already there; only that error is retried, with a new name
    // each time and a limit on attempts.
    if (fd < 0 && (errno != EEXIST || attempt > 100)) fail("write", errno);
  }
  TFd temp(fd);
  auto failAndRemove = [&](const char* what) {
    // Saved before unlink, which may overwrite errno.
    int error = errno;
    ::unlink(tempName.c_str());
    fail(what, error);
  };
  // The mode given to open is reduced by the umask, so the old permissions have to be set
  // explicitly. Without an old file, 0666 less the umask stays.
  if (hadOld && ::fchmod(fd, old.st_mode & 07777) != 0) failAndRemove("write");
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failAndRemove("write");
    }
    // A write may take only part of the text; the next round continues after it.
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) failAndRemove("write");
  if (::rename(tempName.c_str(), path.c_str()) != 0) failAndRemove("replace");
  TFd dir(::open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Fd >= 0) ::fsync(dir.Fd);  // the rename is done; a failing folder sync only weakens durability
}

// Every line gets an LF, including a last one that had none in the file.
void TIniFile::WriteLines(const TLines& lines) const {
  std::string text;
  for (const TLine& line : lines) {
    text += line.Text;
    text += '\n';
  }
  ReplaceFile(FFileName, text);
}

// Runs one read-change-write cycle; change returns whether it altered the lines, and false leaves
// the file untouched. FLock is taken before the file lock, and both are released on return or
// throw.
template <typename Change>
void TIniFile::Modify(Change change) {
  std::lock_guard guard(FLock);
  // The lock sits on a separate file because the rename replaces the settings file itself: a lock
  // on the old one would not hold back a writer that opens the new one.
  TFd lock(::open((FFileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (lock.Fd < 0) Fail("lock", errno);
  // The zeroed start and length cover the whole file, and this kind of lock requires the zeroed
  // process id.
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  while (::fcntl(lock.Fd, F_OFD_SETLKW, &region) != 0) {
    if (errno != EINTR) Fail("lock", errno);
  }
  TLines lines;
  // Read from disk rather than from FLines, so that changes other processes made before the lock
  // was granted are kept.
  if (!ReadLines(lines)) Fail("read", errno);
  if (!change(lines)) return;
  // Cleared before writing, so the next read parses again even if the write throws.
  FCached = false;
  WriteLines(lines);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) {
  std::lock_guard guard(FLock);
  const TLines& lines = Current();
  ptrdiff_t at = FindKey(lines, section, key);
  return at < 0 ? def : lines[static_cast<size_t>(at)].Value;
}

// The whole value must be a number within range: "12" and "+12" give 12, while "12x", an empty
// value and one too large for 64 bits give def. The plus is skipped by hand because from_chars
// rejects it.
int64_t TIniFile::ReadInteger(const std::string& section, const std::string& key, int64_t def) {
  std::string text = ReadString(section, key, "");
  int64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  return (text.empty() || ec != std::errc() || ptr != last) ? def : value;
}

// Any nonzero number is true, so "2" reads as true; a word such as "yes" is no number and gives
// def.
bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

// The names and value are checked before any lock is taken, so a refused call touches no file.
void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  CheckSection(FFileName, section);
  CheckKey(FFileName, key);
  CheckValue(FFileName, value);
  // Blanks around a value do not survive a read; storing them would only make equal values differ.
  std::string stored = Trim(value);
  Modify([&](TLines& lines) {
    ptrdiff_t at = FindKey(lines, section, key);
    if (at >= 0) {
      TLine& line = lines[static_cast<size_t>(at)];
      // An equal value writes nothing, which also keeps the line's own spacing.
      if (line.Value == stored) return false;
      // The key keeps the spelling it has in the file, but blanks around "=" go: "Color = red" set
      // to "blue" becomes "Color=blue".
      line = EntryLine(line.Name, stored);
      return true;
    }
    ptrdiff_t header = FindSection(lines, section);
    if (header < 0) {
      TLine head;
      head.Kind = TLine::TKind::Section;
      head.Text = "[" + section + "]";
      head.Name = section;
      lines.push_back(std::move(head));
      lines.push_back(EntryLine(key, stored));
      return true;
    }
    // After the section's last entry, so that comments and blank lines before the next header stay there.
    size_t end = SectionEnd(lines, static_cast<size_t>(header));
    // With the header at 0, entries at 1 and 3, a comment at 2 and a blank line at 4, insertAt
    // ends as 4. A section without entries takes the key directly below its header.
    size_t insertAt = static_cast<size_t>(header) + 1;
    for (size_t i = insertAt; i < end; ++i) {
      if (lines[i].Kind == TLine::TKind::Entry) insertAt = i + 1;
    }
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(insertAt), EntryLine(key, stored));
    return true;
  });
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& section) {
  std::lock_guard guard(FLock);
  return FindSection(Current(), section) >= 0;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) {
  std::lock_guard guard(FLock);
  return FindKey(Current(), section, key) >= 0;
}

// Returns copies, so the result stays valid after the lock is released.
std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(const std::string& section) {
  std::lock_guard guard(FLock);
  const TLines& lines = Current();
  std::vector<std::pair<std::string, std::string>> values;
  ptrdiff_t header = FindSection(lines, section);
  if (header < 0) return values;
  size_t end = SectionEnd(lines, static_cast<size_t>(header));
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    if (lines[i].Kind != TLine::TKind::Entry) continue;
    bool seen = false;  // a repeated key reads as its first line
    for (const auto& [name, value] : values) seen = seen || SameName(name, lines[i].Name);
    if (!seen) values.emplace_back(lines[i].Name, lines[i].Value);
  }
  return values;
}

// Takes no lock itself; the names are moved out of the temporary list that ReadSectionValues
// returns.
std::vector<std::string> TIniFile::ReadSection(const std::string& section) {
  std::vector<std::string> keys;
  for (auto& [name, value] : ReadSectionValues(section)) keys.push_back(std::move(name));
  return keys;
}

// Sections that differ only in case are listed once, in the spelling of the first.
std::vector<std::string> TIniFile::ReadSections() {
  std::lock_guard guard(FLock);
  std::vector<std::string> names;
  for (const TLine& line : Current()) {
    if (line.Kind != TLine::TKind::Section) continue;
    bool seen = false;
    for (const std::string& name : names) seen = seen || SameName(name, line.Name);
    if (!seen) names.push_back(line.Name);
  }
  return names;
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  Modify([&](TLines& lines) {
    // Every occurrence goes, so that a later duplicate does not surface in its place.
    ptrdiff_t at = FindKey(lines, section, key);
    if (at < 0) return false;
    while (at >= 0) {
      lines.erase(lines.begin() + at);
      // Erasing shifts the later lines, so the index is searched again instead of advanced.
      at = FindKey(lines, section, key);
    }
    return true;
  });
}

// Comments and blank lines between the section's last entry and the next header go with it, as
// SectionEnd counts them as part of the section.
void TIniFile::EraseSection(const std::string& section) {
  Modify([&](TLines& lines) {
    ptrdiff_t header = FindSection(lines, section);
    if (header < 0) return false;
    // Every copy of the section goes, so that an older duplicate does not surface in its place.
    while (header >= 0) {
      size_t end = SectionEnd(lines, static_cast<size_t>(header));
      lines.erase(lines.begin() + header, lines.begin() + static_cast<ptrdiff_t>(end));
      header = FindSection(lines, section);
    }
    return true;
  });
}

}  // namespace tvini
