#pragma once
// Typed access to INI files with defaults written back, most-recently-used lists, and the named
// ".dat" texts of the settings folder.
//
// Encodings: these helpers write booleans as "-1"/"0" and integers as decimal text. A stored value
// that is no valid integer or boolean raises tvds::EConvertError and leaves the file as it was.
// Write-backs of defaults, IniSaveOrdProp and SaveDataText ignore their failures; the other
// writes raise tvini::EIniFileError.
//
// Thread-safety: as the INI object given.

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ini/ini_file.h"

namespace tvdata {

using tvini::TIniFile;

void IniWriteString(TIniFile& ini, const std::string& section, const std::string& key,
                    const std::string& value);
// The value; when it is missing or empty, the default, which is also written under the key.
std::string IniReadStringDef(TIniFile& ini, const std::string& section, const std::string& key,
                             const std::string& def);
// IniReadStringDef with the default as "-1"/"0", then "0" false, any other integer true, "True"
// and "False" in any case.
bool IniReadBoolDef(TIniFile& ini, const std::string& section, const std::string& key, bool def);
void IniWriteBool(TIniFile& ini, const std::string& section, const std::string& key, bool value);
int64_t IniReadIntegerDef(TIniFile& ini, const std::string& section, const std::string& key, int64_t def);

// An ordinal property, seen through its name and accessors.
struct TOrdProperty {
  std::string Name;
  std::function<int64_t()> Get;
  std::function<void(int64_t)> Set;
};
// Reads the integer under `key` (the property's name when empty) with the current value as
// default; sets the property only when the value differs.
void IniLoadOrdProp(TIniFile& ini, const std::string& section, const std::string& key,
                    const TOrdProperty& property);
// Writes the property's value under `key` (the name when empty); failures are ignored.
void IniSaveOrdProp(TIniFile& ini, const std::string& section, const std::string& key,
                    const TOrdProperty& property);

// "Count" and the keys "0" .. "Count-1", "0" the newest; empty values are skipped.
std::vector<std::string> LoadMruList(TIniFile& ini, const std::string& section);
// Puts `item` first (an entry equal ignoring case is moved), keeps at most `maxCount` entries,
// and writes the section anew with "Count" last. Returns the list written.
std::vector<std::string> SaveMruList(TIniFile& ini, const std::string& item, const std::string& section,
                                     int maxCount);

// Lines with CR LF ends, the last one ended too; the read joins the lines again with CR LF and
// trims blanks and line ends from both ends.
void TextToStream(std::ostream& stream, const std::string& text);
std::string StreamToText(std::istream& stream);
// The same for a file, replaced atomically; TextToFile raises tvini::EIniFileError when the file
// cannot be written, FileToText when it cannot be read.
void TextToFile(const std::string& path, const std::string& text);
std::string FileToText(const std::string& path);

// AppDataFolder() + name + ".dat"; the executable's folder when the settings folder cannot be had.
std::string DataTextFileName(const std::string& name);
// TextToFile on DataTextFileName; failures are ignored.
void SaveDataText(const std::string& name, const std::string& text);
// The default when the file is missing, "" when it exists but cannot be read, else its text.
std::string LoadDataText(const std::string& name, const std::string& def);

}  // namespace tvdata
