/*
 * Reads and writes settings in an ini file, keeps recently used lists there, and stores longer
 * texts in files of their own. Boolean and integer settings are read through IniReadStringDef,
 * which writes the default back when the value is missing or empty, so a read can change the file.
 * Text that does not convert raises EConvertError instead of giving the default. Defaults, ordinal
 * properties and data texts are written through IgnoreFailure, so a failed write is dropped, while
 * the plain writes and SaveMruList let it reach the caller. SaveDataText and LoadDataText meet
 * through the path DataTextFileName builds.
 */
#include "data/ini_helpers.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/settings_folders.h"
#include "data/utilities.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"
#include "platform/dataset/variant.h"

namespace tvdata {

namespace fs = std::filesystem;

namespace {

int64_t ToInteger(const std::string& text) {
  int64_t value = 0;
  if (!tvds::TextToInt64(text, value))
    throw tvds::EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

// Swallows only what derives from std::exception; anything else still passes through.
void IgnoreFailure(const std::function<void()>& write) {
  try {
    write();
  } catch (const std::exception&) {
    // a default or layout that cannot be stored is simply not stored
  }
}

}  // namespace

void IniWriteString(TIniFile& ini, const std::string& section, const std::string& key,
                    const std::string& value) {
  ini.WriteString(section, key, value);
}

std::string IniReadStringDef(TIniFile& ini, const std::string& section, const std::string& key,
                             const std::string& def) {
  // An empty stored value cannot be told from a missing one, so both are replaced by the default.
  // The default is returned even if storing it fails.
  std::string value = ini.ReadString(section, key, "");
  if (!value.empty()) return value;
  IgnoreFailure([&] { ini.WriteString(section, key, def); });
  return def;
}

// A number is tried before the words: "-1", "1" and "2" are all true and only zero is false.
// Writing uses "-1" and "0", as IniWriteBool does.
bool IniReadBoolDef(TIniFile& ini, const std::string& section, const std::string& key, bool def) {
  std::string text = IniReadStringDef(ini, section, key, def ? "-1" : "0");
  int64_t number = 0;
  if (tvds::TextToInt64(text, number)) return number != 0;
  if (tvds::SameText(text, "True")) return true;
  if (tvds::SameText(text, "False")) return false;
  throw tvds::EConvertError("'" + text + "' is not a valid boolean value");
}

void IniWriteBool(TIniFile& ini, const std::string& section, const std::string& key, bool value) {
  ini.WriteString(section, key, value ? "-1" : "0");
}

int64_t IniReadIntegerDef(TIniFile& ini, const std::string& section, const std::string& key, int64_t def) {
  return ToInteger(IniReadStringDef(ini, section, key, std::to_string(def)));
}

void IniLoadOrdProp(TIniFile& ini, const std::string& section, const std::string& key,
                    const TOrdProperty& property) {
  int64_t current = property.Get();
  // The property's present value serves as the default, so a missing key is stored with it. With a
  // present value of 3 and no key, "3" is written and comes back, and Set is not called.
  int64_t value = IniReadIntegerDef(ini, section, key.empty() ? property.Name : key, current);
  if (value != current) property.Set(value);
}

void IniSaveOrdProp(TIniFile& ini, const std::string& section, const std::string& key,
                    const TOrdProperty& property) {
  // Get runs inside the guarded body too, so a property that raises when read is skipped like a
  // failed write.
  IgnoreFailure([&] { ini.WriteInteger(section, key.empty() ? property.Name : key, property.Get()); });
}

std::vector<std::string> LoadMruList(TIniFile& ini, const std::string& section) {
  std::vector<std::string> list;
  int64_t count = ini.ReadInteger(section, "Count", 0);
  for (int64_t i = 0; i < count; ++i) {
    std::string key = std::to_string(i);
    // Gaps in the first 1001 keys are skipped, not taken as the end. With a Count of 5000000 and
    // keys 0 to 3, the loop stops at 1001, the first missing key above 1000.
    if (!ini.ValueExists(section, key) && i > 1000) break;  // a damaged huge Count stops at the last key
    std::string value = ini.ReadString(section, key, "");
    if (!value.empty()) list.push_back(value);
  }
  return list;
}

// Moves the item to the front. With A, B, C stored and a maxCount of 3, saving B gives B, A, C and
// saving D gives D, A, B. The item is stored as spelled now, not as the matching entry was.
std::vector<std::string> SaveMruList(TIniFile& ini, const std::string& item, const std::string& section,
                                     int maxCount) {
  std::vector<std::string> list = LoadMruList(ini, section);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (tvds::SameText(*it, item)) {
      list.erase(it);
      break;
    }
  }
  list.insert(list.begin(), item);
  while (static_cast<int>(list.size()) > maxCount && !list.empty()) list.pop_back();
  // The old section goes first; otherwise a list that became shorter would leave its former higher
  // keys behind. Count is erased with it and written again after the entries.
  ini.EraseSection(section);
  for (size_t i = 0; i < list.size(); ++i) ini.WriteString(section, std::to_string(i), list[i]);
  ini.WriteInteger(section, "Count", static_cast<int64_t>(list.size()));
  return list;
}

// Takes CR, LF or CRLF as one line break and ends each line with CRLF, the last one included:
// "a\nb" becomes "a\r\nb\r\n". An empty text writes nothing.
void TextToStream(std::ostream& stream, const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    stream << text.substr(pos, end - pos) << "\r\n";
    // Steps over the LF of a CRLF pair, which would otherwise be taken as an extra empty line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    pos = end + 1;
  }
}

std::string StreamToText(std::istream& stream) {
  std::ostringstream all;
  all << stream.rdbuf();
  // Trimming means that white space at either end of a text does not survive saving and loading.
  return Trim(all.str());
}

void TextToFile(const std::string& path, const std::string& text) {
  std::ostringstream lines;
  TextToStream(lines, text);
  tvini::ReplaceFile(path, lines.str());  // a layout text is never left half written
}

std::string FileToText(const std::string& path) {
  // Opened in binary so that the line breaks arrive as stored, without translation.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw tvini::EIniFileError("Cannot read the file \"" + path + "\"");
  std::string text = StreamToText(file);
  if (file.bad()) throw tvini::EIniFileError("Cannot read the file \"" + path + "\"");
  return text;
}

// When the data folder cannot be had, the folder of the program is used. The name is appended
// directly, so the folder must already end with a separator.
std::string DataTextFileName(const std::string& name) {
  std::string folder;
  try {
    folder = AppDataFolder();
  } catch (const std::exception&) {
    folder = fs::path(ExeModulePath()).parent_path().string() + "/";
  }
  return folder + name + ".dat";
}

void SaveDataText(const std::string& name, const std::string& text) {
  // The path is built inside the guarded body, so a failure to find the folder is dropped as well.
  IgnoreFailure([&] { TextToFile(DataTextFileName(name), text); });
}

std::string LoadDataText(const std::string& name, const std::string& def) {
  std::string path = DataTextFileName(name);
  std::error_code error;
  // This overload reports errors through its argument instead of raising; a path that cannot be
  // checked then counts as missing and gives the default.
  if (!fs::exists(path, error)) return def;
  try {
    return FileToText(path);
  } catch (const std::exception&) {
    // A file that exists but cannot be read gives an empty text, not the default, which is kept
    // for a missing file.
    return "";
  }
}

}  // namespace tvdata
