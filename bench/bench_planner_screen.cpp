// The planner screen over the sample database with 10,000 more events across ten years (9,000
// one-off events and 1,000 weekly series without an end): a month change from the next button to
// the month's items loaded (goal under 100 ms, the list screens' refresh goal), with and without the
// paint of the month that follows.
#include <benchmark/benchmark.h>

#include <QPixmap>
#include <QToolButton>

#include "bench/list_database.h"
#include "bench/qt_bench_main.h"
#include "platform/widgets/planner/month_planner.h"
#include "ui/screens/planner_screen.h"

namespace {

constexpr int kSeries = 1000;
constexpr int kDays = 3650;

class TPlannerDatabase : public tvbench::TSampleBenchDatabase {
 public:
  TPlannerDatabase() : TSampleBenchDatabase("tv_bench_planner") {
    // From 1 January 2015 on, spread over ten years; every tenth row a weekly series.
    Fill(tvbench::kRows,
         "insert into Event (PlannerKey, EventType, PropertyId, TenantId, Subject, StartTime, EndTime, "
         "Recurrency, "
         "MinTime, MaxTime, IsDeleted, AlarmDelta) values ('B' + Cast(:Id as char(6)), 0, :Property, -1, "
         "'Event ' + Cast(:Id as char(6)), :Start, :End, :Rule, :Start, :Last, false, 15)",
         [](dezivadb::TDEZIVAQuery& insert, int i) {
           const bool series = i % (tvbench::kRows / kSeries) == 0;
           const double start = tvds::EncodeDate(2015, 1, 1) + (i * 7919) % kDays + 0.5;
           insert.ParamByName("Id")->SetAsInteger(i);
           insert.ParamByName("Property")->SetAsInteger(i % 2 == 0 ? 3 : 9);
           insert.ParamByName("Start")->SetAsDateTime(start);
           insert.ParamByName("End")->SetAsDateTime(start + 1.0 / 24);
           if (series)
             insert.ParamByName("Rule")->SetAsString("RRULE:FREQ=WEEKLY");
           else
             insert.ParamByName("Rule")->Clear();
           insert.ParamByName("Last")->SetAsDateTime(series ? tvds::EncodeDate(9999, 12, 31)
                                                            : start + 1.0 / 24);
         });
  }
};

struct TPlannerScreen {
  TPlannerScreen() {
    Screen = std::make_unique<tvui::TFormPlanner>(tvui::TGridScreenServices{*Database.Module, nullptr, {}});
    Screen->resize(1280, 800);
    Screen->SetupScreen();
    Screen->ActivateScreen();
    Screen->show();
    // Half way through the ten years, where most series have begun.
    Screen->GoToMonth(tvds::EncodeDate(2020, 1, 1));
  }
  void Paint() {
    const QPixmap shown = Screen->DBPlanner1->grab();
    benchmark::DoNotOptimize(shown.cacheKey());
  }

  TPlannerDatabase Database;
  std::unique_ptr<tvui::TFormPlanner> Screen;
};

// Argument 1: the month painted after the load; 0: the load alone.
void BM_PlannerNextMonth(benchmark::State& state) {
  TPlannerScreen fixture;
  size_t items = 0;
  for (auto _ : state) {
    fixture.Screen->DBPlanner1->NextButton().click();
    items = fixture.Screen->DBPlanner1->Items().size();
    if (state.range(0) == 1) fixture.Paint();
    // Back again outside the measure, so every step loads the same months.
    state.PauseTiming();
    fixture.Screen->PrevMonth();
    state.ResumeTiming();
  }
  state.counters["items"] = static_cast<double>(items);
}

BENCHMARK(BM_PlannerNextMonth)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  return tvbench::RunQtBenchmarks(argc, argv);
}
