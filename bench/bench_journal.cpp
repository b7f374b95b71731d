// What the rollback journal costs on append: a table with a unique and a non-unique secondary
// index, appended to through a shared cursor, each append its own operation (its own commit), and
// in transactions of 1,000 rows. Each form runs with the journal (journal:1) and without it
// (journal:0), the engine's switch that exists for this measurement only; the lines side by side
// give the cost. Nothing is synced (the session does not force flushes), as in everyday use.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"

namespace {

using namespace deziva;

constexpr int32_t TransactionRows = 1000;

using tvbench::TTempFolder;

// A started engine with the journal on or off, one session, a database in a fresh folder and
// table "Items" (Code unique, Name not) open in a shared cursor.
class TAppendTable {
 public:
  explicit TAppendTable(bool journal) {
    FEngine.SetJournalCommits(journal);
    FEngine.LoadLocales();
    FEngine.Startup("");
    FRegistry = std::make_unique<TEngineFileRegistry>(FEngine);
    FEnvironment = SessionEnvironmentOf(FEngine, *FRegistry, EngineTableFiles(FEngine, *FRegistry));
    FSession = std::make_unique<TDataSession>(FEnvironment);
    FDatabase = &FSession->OpenDirectory("Bench", FFolder.Path(), false, false, false);
    tvbench::CreateItemsTable(*FDatabase);
    FCursor = std::make_unique<TDataCursor>(*FDatabase);
    FCursor->SetTableName("Items");
    FCursor->Open();
    FRecord.resize(FCursor->RecordSize());
  }
  ~TAppendTable() {
    FCursor.reset();
    FSession.reset();
    FRegistry.reset();
    FEngine.Shutdown();
  }
  TAppendTable(const TAppendTable&) = delete;
  TAppendTable& operator=(const TAppendTable&) = delete;

  void Append() {
    ++FCount;
    const std::string name = "Name" + std::to_string(FCount % 5000);
    FCursor->InitRecord(FRecord);
    FCursor->PutField(1, FRecord, {reinterpret_cast<const uint8_t*>(&FCount), 4});
    FCursor->PutField(2, FRecord, {reinterpret_cast<const uint8_t*>(name.c_str()), name.size() + 1});
    const int32_t amount = FCount % 977;
    FCursor->PutField(3, FRecord, {reinterpret_cast<const uint8_t*>(&amount), 4});
    FCursor->AppendRecord(FRecord, {.Reposition = false});
  }
  TDataDirectory& Database() { return *FDatabase; }

 private:
  TTempFolder FFolder{"tv_bench_journal_"};
  TDataEngine FEngine;
  std::unique_ptr<TEngineFileRegistry> FRegistry;
  TSessionEnvironment FEnvironment;
  std::unique_ptr<TDataSession> FSession;
  TDataDirectory* FDatabase = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
  std::vector<uint8_t> FRecord;
  int32_t FCount = 0;
};

// Each append its own operation: one commit per row.
void AppendShared(benchmark::State& state) {
  TAppendTable table(state.range(0) != 0);
  for (auto _ : state) table.Append();
  state.SetItemsProcessed(state.iterations());
}

// One transaction of 1,000 appends per iteration: one commit per 1,000 rows.
void AppendInTransactions(benchmark::State& state) {
  TAppendTable table(state.range(0) != 0);
  for (auto _ : state) {
    table.Database().StartTransaction({"Items"});
    for (int32_t i = 0; i < TransactionRows; ++i) table.Append();
    table.Database().Commit(false, true);
  }
  state.SetItemsProcessed(state.iterations() * TransactionRows);
}

BENCHMARK(AppendShared)->ArgName("journal")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(AppendInTransactions)->ArgName("journal")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
