// The engine's main road against SQLite, in one run: append 100,000 records to a table with two
// secondary indexes (one unique, one not), look up 100,000 keys of the unique index, then read the
// whole table in the order of the other index. SQLite does the same work with prepared statements
// in one transaction. Each phase prints both times and the ratio engine / SQLite.
//
// It runs twice: once with the engine's default table caches (64 KiB of index pages, 32 KiB of
// records per table) and once with the engine given the same cache memory as SQLite's default
// page cache (2,000 KiB, split 1,500 KiB index pages and 500 KiB records), through the engine's
// MaxTableIndexBufferSize and MaxTableDataBufferSize settings.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"

namespace {

using namespace deziva;
using TClock = std::chrono::steady_clock;

constexpr int32_t RecordCount = 100000;

// The workload's values: record i has Code = a permutation of 1..n, a name with many repeats and
// an amount.
struct TWorkload {
  std::vector<int32_t> Codes;
  std::vector<std::string> Names;
  std::vector<int32_t> Lookups;
  explicit TWorkload(int32_t n) {
    std::mt19937 random(20261215);
    for (int32_t i = 1; i <= n; ++i) Codes.push_back(i);
    std::shuffle(Codes.begin(), Codes.end(), random);
    for (int32_t i = 0; i < n; ++i) Names.push_back("Name" + std::to_string(random() % 5000));
    Lookups = Codes;
    std::shuffle(Lookups.begin(), Lookups.end(), random);
  }
};

double MillisecondsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

struct TPhaseTimes {
  double Append = 0, Lookup = 0, Scan = 0;
  int64_t Found = 0, Scanned = 0;
};

class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = std::filesystem::temp_directory_path() / "tv_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    FPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// ---- the engine ----

TFieldDesc Field(int32_t number, const std::string& name, uint8_t type, uint16_t size = 0) {
  TFieldDesc field;
  field.FieldNumber = number;
  field.Name = name;
  field.FieldType = type;
  field.Size = size;
  return field;
}

// SQLite's default page cache: 2,000 KiB.
constexpr int32_t SQLiteCacheBytes = 2000 * 1024;

TPhaseTimes RunEngine(const TWorkload& work, const std::string& folder, bool sqliteCache) {
  TDataEngine engine;
  if (sqliteCache) {
    TEngineSettings settings = engine.Settings();
    settings.MaxTableIndexBufferSize = SQLiteCacheBytes / 4 * 3;
    settings.MaxTableDataBufferSize = SQLiteCacheBytes / 4;
    engine.SetSettings(settings);
  }
  engine.LoadLocales();
  engine.Startup("");
  TPhaseTimes times;
  {
    TEngineFileRegistry registry(engine);
    const TSessionEnvironment environment =
        SessionEnvironmentOf(engine, registry, EngineTableFiles(engine, registry));
    TDataSession session(environment);
    TDataDirectory& database = session.OpenDirectory("Bench", folder, false, false, false);
    {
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
    TDataCursor cursor(database);
    cursor.SetTableName("Items");
    cursor.Exclusive = true;
    cursor.Open();
    std::vector<uint8_t> record(cursor.RecordSize());
    const auto put = [&](int32_t field, const void* value, size_t size) {
      cursor.PutField(field, record, {static_cast<const uint8_t*>(value), size});
    };

    TClock::time_point start = TClock::now();
    for (size_t i = 0; i < work.Codes.size(); ++i) {
      cursor.InitRecord(record);
      put(1, &work.Codes[i], 4);
      put(2, work.Names[i].c_str(), work.Names[i].size() + 1);
      const int32_t amount = int32_t(i % 977);
      put(3, &amount, 4);
      cursor.AppendRecord(record, false);
    }
    times.Append = MillisecondsSince(start);

    cursor.SetIndexName("ByCode");
    std::vector<uint8_t> probe(cursor.RecordSize());
    std::vector<uint8_t> key(cursor.KeySize());
    start = TClock::now();
    for (const int32_t code : work.Lookups) {
      cursor.ClearRecord(probe);
      cursor.PutField(1, probe, {reinterpret_cast<const uint8_t*>(&code), 4});
      cursor.BuildKey(probe, key);
      if (cursor.SetToBookmark(key, false) && cursor.GetCurrentRecord(record, false) == 0) ++times.Found;
    }
    times.Lookup = MillisecondsSince(start);

    cursor.SetIndexName("ByName");
    start = TClock::now();
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) ++times.Scanned;
    times.Scan = MillisecondsSince(start);
    cursor.Close();
    session.CloseAllDirectories();
  }
  engine.Shutdown();
  return times;
}

// ---- SQLite ----

void Check(int rc, sqlite3* db, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
  return statement;
}

TPhaseTimes RunSQLite(const TWorkload& work, const std::string& folder) {
  TPhaseTimes times;
  sqlite3* db = nullptr;
  Check(sqlite3_open((folder + "/items.sqlite").c_str(), &db), db);
  Check(sqlite3_exec(db,
                     "CREATE TABLE Items (Code INTEGER, Name TEXT, Amount INTEGER);"
                     "CREATE UNIQUE INDEX ByCode ON Items(Code);"
                     "CREATE INDEX ByName ON Items(Name);",
                     nullptr, nullptr, nullptr),
        db);
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO Items (Code, Name, Amount) VALUES (?, ?, ?)");
  TClock::time_point start = TClock::now();
  for (size_t i = 0; i < work.Codes.size(); ++i) {
    sqlite3_bind_int(insert, 1, work.Codes[i]);
    sqlite3_bind_text(insert, 2, work.Names[i].c_str(), int(work.Names[i].size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, int(i % 977));
    Check(sqlite3_step(insert), db, SQLITE_DONE);
    sqlite3_reset(insert);
  }
  times.Append = MillisecondsSince(start);
  sqlite3_finalize(insert);

  sqlite3_stmt* lookup = Prepare(db, "SELECT Code, Name, Amount FROM Items WHERE Code = ?");
  start = TClock::now();
  for (const int32_t code : work.Lookups) {
    sqlite3_bind_int(lookup, 1, code);
    if (sqlite3_step(lookup) == SQLITE_ROW) ++times.Found;
    sqlite3_reset(lookup);
  }
  times.Lookup = MillisecondsSince(start);
  sqlite3_finalize(lookup);

  sqlite3_stmt* scan = Prepare(db, "SELECT Code, Name, Amount FROM Items INDEXED BY ByName ORDER BY Name");
  start = TClock::now();
  while (sqlite3_step(scan) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
    ++times.Scanned;
  }
  times.Scan = MillisecondsSince(start);
  sqlite3_finalize(scan);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
  return times;
}

void BM_EngineAgainstSQLite(benchmark::State& state) {
  const TWorkload work(RecordCount);
  for (auto _ : state) {
    TTempFolder engineFolder, sqliteFolder;
    const bool sqliteCache = state.range(0) != 0;
    const TPhaseTimes engine = RunEngine(work, engineFolder.Path(), sqliteCache);
    const TPhaseTimes sqlite = RunSQLite(work, sqliteFolder.Path());
    if (engine.Found != RecordCount || engine.Scanned != RecordCount || sqlite.Found != RecordCount ||
        sqlite.Scanned != RecordCount) {
      state.SkipWithError("a phase did not see every record");
      return;
    }
    const struct {
      const char* Name;
      double Engine, SQLite;
    } phases[] = {{"append", engine.Append, sqlite.Append},
                  {"lookup", engine.Lookup, sqlite.Lookup},
                  {"scan", engine.Scan, sqlite.Scan}};
    std::printf("engine caches: %s\n", sqliteCache ? "1,500 KiB index pages + 500 KiB records (SQLite's 2,000 KiB)"
                                                     : "defaults (64 KiB index pages, 32 KiB records)");
    std::printf("%-8s %12s %12s %8s\n", "phase", "engine ms", "sqlite ms", "ratio");
    for (const auto& phase : phases) {
      std::printf("%-8s %12.1f %12.1f %8.2f\n", phase.Name, phase.Engine, phase.SQLite,
                  phase.Engine / phase.SQLite);
      state.counters[std::string(phase.Name) + "_engine_ms"] = phase.Engine;
      state.counters[std::string(phase.Name) + "_sqlite_ms"] = phase.SQLite;
      state.counters[std::string(phase.Name) + "_ratio"] = phase.Engine / phase.SQLite;
    }
  }
}
BENCHMARK(BM_EngineAgainstSQLite)->ArgName("sqlite_cache")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
