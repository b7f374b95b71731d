#pragma once
// Zip archives made by libzip's own writer for tests of what an archive may hold: entries under any
// name, as files, folders or symbolic links (by their Unix attributes), stored uncompressed so that
// a test can find an entry's bytes, and two ways of damaging a finished archive.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tvtest {

enum class TCraftedKind { File, Folder, Link };

struct TCraftedEntry {
  std::string Name;
  std::string Content;
  TCraftedKind Kind = TCraftedKind::File;
};

inline void WriteCraftedZip(const std::string& path, const std::vector<TCraftedEntry>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << code;
  for (const TCraftedEntry& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.Content.data(), entry.Content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.Name.c_str(), source, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    const mode_t mode = entry.Kind == TCraftedKind::Link     ? (S_IFLNK | 0777)
                        : entry.Kind == TCraftedKind::Folder ? (S_IFDIR | 0755)
                                                             : (S_IFREG | 0644);
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(mode) << 16);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Changes the first byte of `content` where it is stored, so that its CRC no longer matches.
inline void DamageStoredContent(const std::string& path, const std::string& content) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  auto at = std::search(bytes.begin(), bytes.end(), content.begin(), content.end());
  ASSERT_NE(at, bytes.end());
  *at ^= 0x20;
  WriteFileBytes(path, bytes);
}

inline void TruncateToHalf(const std::string& path) {
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
}

}  // namespace tvtest
