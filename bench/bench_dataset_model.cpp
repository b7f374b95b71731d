// The dataset model over the income table of 10,000 more rows, in both modes (argument 0: the
// row list read whole; 1: grid mode): a refresh to the first paint of 40 rows, a one-row post, and
// a jump to the last row. The goal of the refresh is under 100 ms.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include "bench/list_database.h"
#include "bench/qt_bench_main.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dataset_model.h"

namespace {

using tvbench::kScreenRows;

// The cells of the first screen, as a view paints them.
void PaintScreen(const tvwidgets::TDataSetModel& model, int firstRow) {
  qsizetype chars = 0;
  for (int row = firstRow; row < firstRow + kScreenRows && row < model.rowCount(); ++row)
    for (int column = 0; column < model.columnCount(); ++column)
      chars += model.data(model.index(row, column), Qt::DisplayRole).toString().size();
  benchmark::DoNotOptimize(chars);
}

struct TModelOverIncome {
  explicit TModelOverIncome(bool gridMode) : List(*Database.Module->DataSet("tblIncome_")) {
    List.Open();
    Source.SetDataSet(&List);
    Model.SetGridMode(gridMode);
    Model.SetDataSource(&Source);
  }
  ~TModelOverIncome() { Model.SetDataSource(nullptr); }

  tvbench::TListDatabase Database;
  tvds::TDataSet& List;
  tvds::TDataSource Source;
  tvwidgets::TDataSetModel Model;
};

void BM_RefreshToFirstPaint(benchmark::State& state) {
  TModelOverIncome fixture(state.range(0) == 1);
  for (auto _ : state) {
    tvdata::TDataModuleData::RefreshDataSet(fixture.List, true);
    PaintScreen(fixture.Model, 0);
  }
  state.counters["rows"] = fixture.Model.rowCount();
}

void BM_PostOneRow(benchmark::State& state) {
  TModelOverIncome fixture(state.range(0) == 1);
  // The model's part of a post: the data layer's own checks and summaries after a post of income
  // are measured by its benchmark.
  fixture.List.BeforePost = nullptr;
  fixture.List.AfterPost = nullptr;
  PaintScreen(fixture.Model, 0);
  const int column = [&] {
    for (int c = 0; c < fixture.Model.columnCount(); ++c)
      if (fixture.Model.ColumnField(c)->FieldName() == "Reference") return c;
    return 0;
  }();
  int round = 0;
  for (auto _ : state) {
    fixture.Model.setData(fixture.Model.index(1, column), QString::number(++round % 1000), Qt::EditRole);
    fixture.Model.CommitRow();
    PaintScreen(fixture.Model, 0);
  }
}

void BM_JumpToLastRow(benchmark::State& state) {
  TModelOverIncome fixture(state.range(0) == 1);
  for (auto _ : state) {
    fixture.List.First();
    PaintScreen(fixture.Model, 0);
    fixture.List.Last();
    PaintScreen(fixture.Model, fixture.Model.CurrentRow() - kScreenRows + 1);
  }
}

BENCHMARK(BM_RefreshToFirstPaint)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_PostOneRow)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_JumpToLastRow)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  return tvbench::RunQtBenchmarks(argc, argv);
}
