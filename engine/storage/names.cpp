/*
 * Cleans up and checks the names of paths, files and database objects. The path helpers work on
 * text alone, never touching the file system, and return new strings. Most of them trim blanks
 * first, and the extension functions share ExtensionPos. CheckObjectName turns a failed
 * IsValidObjectName into an engine error.
 */
#include "engine/storage/names.h"

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "platform/os/collation.h"

namespace deziva {

namespace {

bool IsTrimmable(char c) {
  // The cast keeps bytes from 0x80 up, such as accented letters, from counting as negative and
  // being trimmed.
  return static_cast<unsigned char>(c) <= 0x20;
}

bool IsControlChar(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// Position of the extension's "." or npos.
size_t ExtensionPos(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  // A dot before the last separator belongs to a directory: "a.b/c" has no extension.
  const size_t sep = name.find_last_of("/\\");
  return (sep == std::string_view::npos || dot > sep) ? dot : std::string_view::npos;
}

}  // namespace

std::string TrimText(std::string_view s) {
  while (!s.empty() && IsTrimmable(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTrimmable(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string SlashesToBackslashes(std::string_view path) {
  std::string r(path);
  for (char& c : r)
    if (c == '\\') c = EngineSeparator;
  return r;
}

std::string AddTrailingBackslash(std::string_view path) {
  std::string r = TrimText(path);
  // An empty path stays empty rather than turning into a lone separator.
  if (!r.empty() && !IsSeparatorChar(r.back())) r += EngineSeparator;
  return r;
}

std::string RemoveTrailingBackslash(std::string_view path) {
  std::string r = TrimText(path);
  // Takes off one separator at most; TrimTrailingBackslashes removes the whole run.
  if (!r.empty() && IsSeparatorChar(r.back())) r.pop_back();
  return r;
}

std::string RemoveLeadingBackslash(std::string_view path) {
  std::string r = TrimText(path);
  if (!r.empty() && IsSeparatorChar(r.front())) r.erase(0, 1);
  return r;
}

std::string TrimLeadingBackslashes(std::string_view name) {
  std::string r = TrimText(name);
  size_t n = 0;
  while (n < r.size() && IsSeparatorChar(r[n])) ++n;
  return r.substr(n);
}

std::string TrimTrailingBackslashes(std::string_view name) {
  std::string r = TrimText(name);
  while (!r.empty() && IsSeparatorChar(r.back())) r.pop_back();
  return r;
}

std::string TrimBackslashes(std::string_view name) {
  // A name made only of separators and blanks ends up empty.
  return TrimTrailingBackslashes(TrimLeadingBackslashes(name));
}

std::string RemoveFileExt(std::string_view name, std::string_view ext) {
  const size_t dot = ExtensionPos(name);
  if (dot == std::string_view::npos) return std::string(name);
  // The compared part includes the dot, so ext must too. An empty ext removes whatever extension
  // is there.
  if (!ext.empty() && tvos::CompareShortText(name.substr(dot), ext) != 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string ReplaceFileExt(std::string_view name, std::string_view oldExt, std::string_view newExt) {
  std::string r = TrimText(name);
  const size_t dot = ExtensionPos(r);
  // Only a matching old extension is dropped, but the new one is added regardless: "a.txt" with
  // ".dat" to ".idx" gives "a.txt.idx".
  if (dot != std::string::npos && tvos::CompareShortText(std::string_view(r).substr(dot), oldExt) == 0)
    r.erase(dot);
  return r + std::string(newExt);
}

std::string TableNameFromFileName(std::string_view name, std::string_view ext) {
  const size_t sep = name.find_last_of("/\\");
  // Cuts the directory first, so "dir/orders.dat" with ".dat" gives "orders".
  return RemoveFileExt(sep == std::string_view::npos ? name : name.substr(sep + 1), ext);
}

bool IsPathName(std::string_view name) {
  // A colon is enough, so a drive prefix such as "C:x" counts as a path.
  return name.find_first_of(":/\\") != std::string_view::npos;
}

bool IsMemoryDatabaseName(std::string_view name) {
  return tvos::CompareShortText(TrimBackslashes(name), "Memory") == 0;
}

bool IsValidObjectName(std::string_view name) {
  // Two dots in a row are refused anywhere, even in "a..b"; single dots and spaces pass.
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name)
    if (IsSeparatorChar(c) || IsControlChar(c)) return false;
  return true;
}

void CheckObjectName(std::string_view name) {
  // The refused name travels in the error's TableName, whatever kind of object it was meant for.
  if (!IsValidObjectName(name)) RaiseEngineError(DEZIVA_OSEACCES, {.TableName = std::string(name)});
}

}  // namespace deziva
