#pragma once
// The parent folder for test folders whose files are synced thousands of times: a memory file
// system when there is one. A killed process leaves the page cache behind, so what such tests
// check (the old file or the new one, never a mix) does not need the disk, and the disk's syncs
// would make each write cost milliseconds.

#include <sys/vfs.h>

#include <filesystem>
#include <string>

namespace tvtest {

inline std::string MemoryTempParent() {
  struct statfs fs {};
  constexpr long kTmpfsMagic = 0x01021994;
  if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == kTmpfsMagic) return "/dev/shm";
  return std::filesystem::temp_directory_path().string();
}

}  // namespace tvtest
