// LIKE and wildcard matching on patterns that make a backtracking matcher explode: many "%" runs
// that almost match a long text. Both matchers stay within text x pattern steps.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/storage/like_match.h"

namespace {

// Builds patterns that nearly match and times both matchers on texts of growing length. The texts
// hold only "a" while the patterns end in "b", so no match exists and a matcher cannot stop early
// on success. Each run reports its text length, from which the library fits the growth.
std::string PathologicalPattern(int runs, char anyRun) {
  std::string p;
  // The run character is made a string first, since char + "a" would be pointer arithmetic. Two
  // runs of '%' give "%a%a%b".
  for (int i = 0; i < runs; ++i) p += std::string(1, anyRun) + "a";
  return p + anyRun + "b";
}

void BM_SqlLikePathological(benchmark::State& state) {
  const std::string text(size_t(state.range(0)), 'a');
  const std::string pattern = PathologicalPattern(12, '%');
  for (auto _ : state) benchmark::DoNotOptimize(deziva::SqlLikeMatch(0, text, pattern, 0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SqlLikePathological)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();

void BM_SqlLikeLongLiteralAfterPercent(benchmark::State& state) {
  const std::string text(size_t(state.range(0)), 'a');
  // After the percent, thirty letters can agree at a starting point before the "b" fails.
  const std::string pattern = "%" + std::string(30, 'a') + "b";
  for (auto _ : state) benchmark::DoNotOptimize(deziva::SqlLikeMatch(0, text, pattern, 0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SqlLikeLongLiteralAfterPercent)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();

void BM_WildcardPathological(benchmark::State& state) {
  const std::string text(size_t(state.range(0)), 'a');
  const std::string pattern = PathologicalPattern(12, '*');
  for (auto _ : state) benchmark::DoNotOptimize(deziva::WildcardMatch(text, pattern, false, false, ""));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WildcardPathological)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();

}  // namespace
