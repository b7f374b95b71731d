// The banded income view with its two footer sums and its cell drawing over the income table of
// 10,000 more rows, in both modes (argument 0: normal, footer on; 1: grid mode, footer off): a
// refresh to the first paint (goal under 100 ms), a scroll by one page, and a sort by a column.
#include <benchmark/benchmark.h>

#include <QPixmap>
#include <QScrollBar>
#include <QTableView>

#include "bench/list_database.h"
#include "bench/qt_bench_main.h"
#include "platform/dataset/data_link.h"
#include "platform/widgets/application.h"
#include "platform/widgets/grid/grid_table_view.h"

namespace {

using tvwidgets::TGridCellStyle;
using tvwidgets::TGridColumn;
using tvwidgets::TGridSummaryKind;
using tvwidgets::TGridTableView;

// Times the income grid through one fixture that opens the income list, builds the banded view
// over it and shows it. Each benchmark makes its own fixture before its timed loop, so loading and
// set-up stay out of the figures. Inside the loop it changes the list or the view, then calls
// Paint, so a measured step ends with drawn cells.
struct TIncomeView {
  explicit TIncomeView(bool gridMode)
      : List(*Database.Module->DataSet("tblIncome_")), View("tvMaster", true) {
    List.Open();
    Source.SetDataSet(&List);
    const char* bands[][2] = {
        {"Tenant", "Tenant,Property,Unit,TenantId,Status,Payment"},
        {"Income", "PaymentCategory,IncomeDate,AmountDue,AmountPaid,PartialPayment,Arrears"},
        {"Details", "Reference,Notes,IncomeId"}};
    for (const auto& band : bands) {
      View.AddBand(QString("tvMasterBand") + band[0], band[0]);
      for (const QString& field : QString(band[1]).split(','))
        View.AddColumn("tvMaster" + field, field.toStdString());
    }
    // Hidden, not left out: the cell drawing below still reads Payment by its field name.
    for (const char* hidden : {"TenantId", "Status", "Payment"})
      View.ColumnByField(hidden)->SetVisible(false);
    View.AddFooterItem(
        {.Column = View.ColumnByField("AmountDue"), .Kind = TGridSummaryKind::Sum, .Format = "0.00"});
    View.AddFooterItem(
        {.Column = View.ColumnByField("AmountPaid"), .Kind = TGridSummaryKind::Sum, .Format = "0.00"});
    View.OnCustomDrawCell = [](TGridTableView& view, int row, TGridColumn& column, bool,
                               TGridCellStyle& style) {
      if (!view.Value(row, "Payment").toBool()) style.Bold = true;
      if (column.FieldName() == "Arrears") style.TextColor = Qt::red;
    };
    View.SetGridMode(gridMode);
    View.SetFooterVisible(!gridMode);
    // Bound only after columns, footer and mode are in place, so the view meets its data fully
    // configured.
    View.SetDataSource(&Source);
    View.resize(1200, 900);
    View.show();
  }
  // Detaches the view while Source, List and Database still exist; the members go only after this
  // body.
  ~TIncomeView() { View.SetDataSource(nullptr); }

  // grab renders the widget into a pixmap before it returns, so the drawing falls inside the
  // caller's timing instead of waiting for the event loop.
  void Paint() {
    const QPixmap shown = View.grab();
    benchmark::DoNotOptimize(shown.cacheKey());
  }

  // The order matters: List refers into Database's module, so Database must be built before it and
  // destroyed after it.
  tvbench::TListDatabase Database;
  tvds::TDataSet& List;
  tvds::TDataSource Source;
  TGridTableView View;
};

void BM_GridRefreshToFirstPaint(benchmark::State& state) {
  TIncomeView fixture(state.range(0) == 1);
  for (auto _ : state) {
    tvdata::TDataModuleData::RefreshDataSet(fixture.List, true);
    fixture.Paint();
  }
  state.counters["rows"] = fixture.View.RowCount();
}

void BM_GridScrollOnePage(benchmark::State& state) {
  TIncomeView fixture(state.range(0) == 1);
  fixture.Paint();
  QScrollBar& bar = *fixture.View.Table().verticalScrollBar();
  for (auto _ : state) {
    // Wraps to the top when a full page would pass the end: with a maximum of 100 and a page of 30
    // the positions run 30, 60, 90, 0.
    bar.setValue(bar.value() + bar.pageStep() > bar.maximum() ? 0 : bar.value() + bar.pageStep());
    fixture.Paint();
  }
}

void BM_GridSortByColumn(benchmark::State& state) {
  // Normal mode only; the benchmark is registered without an argument, so there is no state.range
  // to read.
  TIncomeView fixture(false);
  fixture.Paint();
  TGridColumn& column = *fixture.View.ColumnByField("IncomeDate");
  for (auto _ : state) {
    fixture.View.HeaderClicked(column, false);
    fixture.Paint();
  }
}

BENCHMARK(BM_GridRefreshToFirstPaint)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_GridScrollOnePage)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_GridSortByColumn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tvbench::RunQtBenchmarks(argc, argv);
}
