#pragma once
// What the engine benchmarks share: a fresh temporary folder for one run, the benchmark table
// "Items" (Code integer, Name string(20), Amount integer; a unique index ByCode and a non-unique
// index ByName), a started engine's database on a folder, and the process's memory figures.

#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"

namespace tvbench {

class TTempFolder {
 public:
  // prefix names the folder ("<prefix>XXXXXX").
  explicit TTempFolder(const std::string& prefix) {
    std::string pattern = std::filesystem::temp_directory_path() / (prefix + "XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    FPath = pattern;
    LeftAtExit().insert(FPath);
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
    LeftAtExit().erase(FPath);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  // The folders of databases a benchmark keeps for the whole run (made once, never destroyed, so
  // that nothing of the engine goes before them at exit) are removed when the process ends
  // normally; a large portfolio is hundreds of megabytes.
  static std::set<std::string>& LeftAtExit() {
    static std::set<std::string>* folders = [] {
      auto* made = new std::set<std::string>;
      std::atexit([] {
        std::error_code ignored;
        for (const std::string& path : *folders) std::filesystem::remove_all(path, ignored);
      });
      return made;
    }();
    return *folders;
  }

  std::string FPath;
};

// The CPU time (user and system) of the process so far, in milliseconds.
inline double CpuMs() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

inline deziva::TFieldDesc Field(int32_t number, const std::string& name, uint8_t type, uint16_t size = 0) {
  deziva::TFieldDesc field;
  field.FieldNumber = number;
  field.Name = name;
  field.FieldType = type;
  field.Size = size;
  return field;
}

// Creates the benchmark table "Items" in database (exclusively, closed again after).
inline void CreateItemsTable(deziva::TDataDirectory& database) {
  using namespace deziva;
  TDataCursor creator(database);
  creator.SetTableName("Items");
  creator.Exclusive = true;
  TTableCreateRequest request;
  request.Definition.Fields = {Field(1, "Code", ftInteger), Field(2, "Name", ftString, 20),
                               Field(3, "Amount", ftInteger)};
  request.Definition.SecondaryCount = 2;
  TIndexDescriptor& byCode = request.Definition.Indexes[1];
  byCode.SetName("ByCode");
  byCode.SetFieldNumber(0, 1);
  byCode.SetFlag(index_desc_offset::Unique, 1);
  TIndexDescriptor& byName = request.Definition.Indexes[2];
  byName.SetName("ByName");
  byName.SetFieldNumber(0, 2);
  creator.CreateTable(request);
}

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when it is not there.
inline int64_t StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, length, key) == 0) return std::atoll(line.c_str() + length);
  return 0;
}

// Runs `work` on the database "Bench" in `folder` of an engine started with `settings`, whose
// session keeps its canned results there too; closed and shut down after.
template <typename TWork>
void WithEngineDatabase(const std::string& folder, const deziva::TEngineSettings& settings, TWork&& work) {
  using namespace deziva;
  TDataEngine engine;
  engine.LoadLocales();
  engine.SetSettings(settings);
  engine.Startup("");
  {
    TEngineFileRegistry registry(engine);
    const TSessionEnvironment environment =
        SessionEnvironmentOf(engine, registry, EngineTableFiles(engine, registry));
    TDataSession session(environment);
    session.SetPrivateDir(folder);
    work(session.OpenDirectory("Bench", folder, false, false, false));
    session.CloseAllDirectories();
  }
  engine.Shutdown();
}

// The same with the engine's default settings.
template <typename TWork>
void WithEngineDatabase(const std::string& folder, TWork&& work) {
  WithEngineDatabase(folder, deziva::TEngineSettings{}, std::forward<TWork>(work));
}

}  // namespace tvbench
