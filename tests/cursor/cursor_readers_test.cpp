// Readers walking every index of a table in their own processes while writers in others append,
// under lax change detection: no walk fails, and each walk returns every record that existed when
// it began exactly once and in index order. TV_STRESS=1 runs the long form.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/digest.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"
#include "tests/cursor/definition_builders.h"
#include "tests/storage/os_shared_files.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/loop_form.h"
#include "tests/support/temp_dir.h"

using namespace deziva;

namespace {

constexpr int MaxProcesses = 16;
constexpr size_t MessageSize = 240;

// What the processes tell each other, in memory shared across fork.
struct TShared {
  std::atomic<int32_t> Committed[MaxProcesses];  // per writer: records appended so far
  std::atomic<int32_t> WritersDone;
  std::atomic<int32_t> Walks[MaxProcesses];  // per reader: walks completed
  char Failure[MaxProcesses][MessageSize];
};

struct TRun {
  int Writers = 3;
  int Readers = 3;
  int Appends = 400;  // per writer
  // Small caches: walks read most pages from the files, while the writers write them. A data
  // cache of several blocks lets the walks read records ahead of their steps.
  int32_t DataCacheBytes = 8192;
};

// Key of writer w's i-th record: the writers' keys interleave, so that every writer inserts near
// the end of the primary index while the others do.
int32_t KeyOf(const TRun& run, int writer, int i) {
  return writer + run.Writers * i;
}

// A name that scatters the records over the name index.
std::string NameOf(int32_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", uint32_t(key) * 2654435761u);
  return text;
}

// One process's session on table "Walk" (Key integer, Seq integer, Name string): primary index on
// Key, "BySeq" on Seq and "ByName" on Name, both non-unique.
class TProcessTable {
 public:
  TProcessTable(const std::string& folder, int32_t dataCacheBytes) {
    FEnvironment.Files = &FFiles;
    FEnvironment.TableFiles = [this, dataCacheBytes](TDataTable& table) {
      TTableFileSettings settings;
      settings.MaxTableIndexBufferSize = 16384;
      settings.MaxTableDataBufferSize = dataCacheBytes;
      return std::make_unique<TTableFiles>(table, FFiles, settings, MD5String("HGODMU_VJN"));
    };
    FSession = std::make_unique<TDataSession>(FEnvironment);
    FSession->SetStrictChangeDetection(false);
    // Readers take the read lock at every cache miss: on a loaded machine a writer may wait a
    // while for a moment when none holds it.
    FSession->SetLockRetryCount(250);
    FSession->SetLockWaitTime(40);
    FDatabase = &FSession->OpenDirectory("DB", folder, false, false, false);
  }
  ~TProcessTable() {
    Cursor.reset();
    FSession.reset();
  }

  void Create() {
    TDataCursor creator(*FDatabase);
    creator.SetTableName("Walk");
    creator.Exclusive = true;
    TTableCreateRequest request;
    TTableDefinition& definition = request.Definition;
    definition.IndexPageSize = 1024;  // small pages: many splits and a deep tree
    definition.Fields = {tvtest::Field(1, "Key", ftInteger), tvtest::Field(2, "Seq", ftInteger),
                         tvtest::Field(3, "Name", ftString, 12)};
    definition.Indexes[0] = tvtest::Index("", {1}, true);
    definition.SecondaryCount = 2;
    definition.Indexes[1] = tvtest::Index("BySeq", {2});
    definition.Indexes[2] = tvtest::Index("ByName", {3});
    creator.CreateTable(request);
  }

  TDataCursor& Open() {
    Cursor = std::make_unique<TDataCursor>(*FDatabase);
    Cursor->SetTableName("Walk");
    Cursor->Open();
    return *Cursor;
  }

  std::unique_ptr<TDataCursor> Cursor;

 private:
  tvtest::TOSFileSystem FFiles;
  TSessionEnvironment FEnvironment;
  std::unique_ptr<TDataSession> FSession;
  TDataDirectory* FDatabase = nullptr;
};

// Empty when the body ran as planned; else what went wrong.
std::string Guarded(const std::function<std::string()>& body) {
  try {
    return body();
  } catch (const EDEZIVAEngineError& e) {
    return "engine error " + std::to_string(e.ErrorCode()) + ": " + EngineErrorText(e.ErrorCode(), e.Names());
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string Writer(const TRun& run, const std::string& folder, int writer, TShared& shared) {
  TProcessTable process(folder, run.DataCacheBytes);
  TDataCursor& cursor = process.Open();
  std::vector<uint8_t> record(cursor.RecordSize());
  for (int i = 0; i < run.Appends; ++i) {
    cursor.InitRecord(record);
    const int32_t key = KeyOf(run, writer, i);
    tvtest::PutInteger(cursor, record, "Key", key);
    tvtest::PutInteger(cursor, record, "Seq", i);
    tvtest::PutString(cursor, record, "Name", NameOf(key));
    cursor.AppendRecord(record);
    shared.Committed[writer].store(i + 1);
  }
  return {};
}

// One walk over the current index from one end to the other. Keys of the index (the bookmarks)
// must strictly increase along the walk, the indexed field of the records read with them must
// follow, and every record committed before the walk began must be met.
std::string Walk(const TRun& run, TDataCursor& cursor, const char* field, bool forward, TShared& shared) {
  std::vector<int32_t> committed(size_t(run.Writers));
  for (int w = 0; w < run.Writers; ++w) committed[size_t(w)] = shared.Committed[w].load();
  // The walk begins here: the cursor takes in what other processes wrote so far.
  cursor.Refresh();

  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<uint8_t> bookmark(cursor.BookmarkSize()), previous;
  std::string previousValue;
  std::set<int32_t> seen;
  const std::string where = std::string(" walking ") + (forward ? "forwards" : "backwards") + " by " + field;
  if (forward) {
    cursor.SetToBegin();
  } else {
    cursor.SetToEnd();
  }
  while ((forward ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record)) == 0) {
    cursor.GetBookmark(bookmark);
    const int32_t key = tvtest::GetInteger(cursor, record, "Key").value_or(-1);
    std::string value;
    if (std::strcmp(field, "Name") == 0) {
      value = tvtest::GetString(cursor, record, "Name").value_or("");
    } else {
      char text[16];
      std::snprintf(text, sizeof text, "%011d", tvtest::GetInteger(cursor, record, field).value_or(-1));
      value = text;
    }
    if (!previous.empty()) {
      const int order = cursor.CompareBookmarks(previous, bookmark);
      if (forward ? order >= 0 : order <= 0)
        return "key out of order or repeated at record " + std::to_string(key) + where;
      if (forward ? value < previousValue : value > previousValue)
        return "record " + std::to_string(key) + " read out of its key's order" + where;
    }
    if (!seen.insert(key).second) return "record " + std::to_string(key) + " met twice" + where;
    previous = bookmark;
    previousValue = value;
  }
  for (int w = 0; w < run.Writers; ++w)
    for (int i = 0; i < committed[size_t(w)]; ++i)
      if (seen.count(KeyOf(run, w, i)) == 0)
        return "record " + std::to_string(KeyOf(run, w, i)) + " missed" + where + " (" +
               std::to_string(seen.size()) + " met)";
  return {};
}

std::string Reader(const TRun& run, const std::string& folder, int reader, TShared& shared) {
  TProcessTable process(folder, run.DataCacheBytes);
  TDataCursor& cursor = process.Open();
  const char* fields[] = {"Key", "Seq", "Name"};
  const char* indexes[] = {"", "BySeq", "ByName"};
  // Walks go on while the writers write, then once more over the finished table.
  for (bool last = false; !last;) {
    last = shared.WritersDone.load() == run.Writers;
    for (int index = 0; index < 3; ++index) {
      cursor.SetIndexName(indexes[index]);
      for (const bool forward : {true, false}) {
        if (std::string failure = Walk(run, cursor, fields[index], forward, shared); !failure.empty())
          return failure;
        shared.Walks[reader].fetch_add(1);
      }
    }
  }
  return {};
}

class CursorReadersTest : public testing::Test {
 protected:
  void SetUp() override {
    void* memory = mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Shared = new (memory) TShared();
  }
  void TearDown() override { munmap(Shared, sizeof(TShared)); }

  // Writers and readers at once, each in a process of its own that ends with its body; the
  // failures they report.
  std::vector<std::string> RunProcesses(const TRun& run, const std::string& folder) {
    TProcessTable(folder, run.DataCacheBytes).Create();
    std::vector<pid_t> children;
    const auto start = [&](int slot, const std::function<std::string()>& body) {
      const pid_t pid = fork();
      if (pid == 0) {
        const std::string failure = Guarded(body);
        std::snprintf(Shared->Failure[slot], MessageSize, "%s", failure.c_str());
        _exit(failure.empty() ? 0 : 1);
      }
      children.push_back(pid);
    };
    for (int w = 0; w < run.Writers; ++w)
      start(w, [&] {
        // Counted also when the writer fails, or the readers would walk for ever.
        const std::string failure = Guarded([&] { return Writer(run, folder, w, *Shared); });
        Shared->WritersDone.fetch_add(1);
        return failure;
      });
    for (int r = 0; r < run.Readers; ++r)
      start(run.Writers + r, [&] { return Reader(run, folder, r, *Shared); });
    std::vector<std::string> failures;
    for (size_t i = 0; i < children.size(); ++i) {
      int status = 0;
      if (children[i] < 0 || waitpid(children[i], &status, 0) != children[i] || !WIFEXITED(status))
        failures.push_back("process " + std::to_string(i) + " did not end normally");
    }
    for (int slot = 0; slot < run.Writers + run.Readers; ++slot)
      if (Shared->Failure[slot][0] != 0) failures.push_back(Shared->Failure[slot]);
    return failures;
  }

  TShared* Shared = nullptr;
};

TRun RunFromEnvironment() {
  TRun run;
  if (tvtest::Stress()) {
    run.Writers = 4;
    run.Readers = 4;
    run.Appends = 4000;
  }
  return run;
}

}  // namespace

TEST_F(CursorReadersTest, LaxReadersMeetEveryRecordOnceWhileWritersAppend) {
  for (const int32_t dataCache : {8192, 64 * 1024}) {
    SCOPED_TRACE(dataCache);
    Shared = new (Shared) TShared();
    TRun run = RunFromEnvironment();
    run.DataCacheBytes = dataCache;
    tvtest::TTempDir folder;
    const std::vector<std::string> failures = RunProcesses(run, folder.Path());
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    // Every reader went through each index both ways at least once.
    if (failures.empty()) {
      for (int r = 0; r < run.Readers; ++r) EXPECT_GE(Shared->Walks[r].load(), 6) << "reader " << r;
    }
  }
}
