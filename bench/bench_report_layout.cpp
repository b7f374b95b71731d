// The report layout of long texts: a wrapped line of many words on the widest page a template may
// give at the smallest font, and a rich text of many paragraphs. Both should grow in proportion
// to the text.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/qt_bench_main.h"
#include "platform/report/report.h"
#include "platform/report/report_template.h"

namespace {

using namespace tvreport;

// Each run's text ends in its own number, so that no layout kept from a run before serves.
void Prepare(const char* layout, const std::string& base, benchmark::State& state) {
  int64_t runs = 0;
  for (auto _ : state) {
    std::string text = base;
    text.insert(text.size() - 1, " " + std::to_string(++runs));
    TReport report;
    report.Load(ReadTemplateText(layout, "bench.fr3"));
    report.FunctionRegistry().Register(
        "Long", 0, [&](const std::vector<TReportValue>&) { return TReportValue::FromText(text); });
    const TPreparedReport& prepared = report.Prepare();
    double height = 0;
    for (const TPreparedPage& page : prepared.Pages)
      for (const TPrimitive& item : page.Items) height += item.Height;
    state.counters["points"] = height;
  }
  state.SetComplexityN(state.range(0));
}

void BM_WrapWideLine(benchmark::State& state) {
  std::string words;
  for (int64_t i = 0; i < state.range(0); ++i) words += "word" + std::to_string(i % 97) + " ";
  Prepare(R"xml(<report pageWidth="2000" pageHeight="2000">
  <band type="reportTitle" height="5" stretch="true">
    <text width="1980" height="5" fontSize="1" wordWrap="true" grow="true">[Long()]</text>
  </band>
</report>)xml",
          words, state);
}
BENCHMARK(BM_WrapWideLine)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_RichTextParagraphs(benchmark::State& state) {
  std::string rtf = "{\\rtf1";
  for (int64_t i = 0; i < state.range(0); ++i) rtf += "\\pard Paragraph " + std::to_string(i) + "\\par";
  rtf += "}";
  Prepare(R"xml(<report>
  <band type="reportTitle" height="5" stretch="true">
    <richText width="180" height="5" grow="true" expression="Long()"/>
  </band>
</report>)xml",
          rtf, state);
}
BENCHMARK(BM_RichTextParagraphs)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

int main(int argc, char** argv) {
  return tvbench::RunQtBenchmarks(argc, argv);
}
