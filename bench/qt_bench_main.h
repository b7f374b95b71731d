#pragma once
// The main of a benchmark program over the Qt layer: the application made (on the offscreen
// platform unless another is asked for), then Google Benchmark's run.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include "platform/widgets/application.h"

namespace tvbench {

inline int RunQtBenchmarks(int argc, char** argv) {
  // No display is needed to measure the widgets and models.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  tvwidgets::TApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tvbench
