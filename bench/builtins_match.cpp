// MATCH on long texts with patterns of many stars: the matcher must stay polynomial.
#include <benchmark/benchmark.h>

#include <string>

#include "builtins/string_match.h"

namespace {

// 2,000 characters; `stars` stars, each followed by one literal that occurs everywhere.
void BM_MatchManyStars(benchmark::State& state) {
  const std::string text(2000, 'a');
  std::string pattern;
  for (int i = 0; i < state.range(0); ++i) pattern += "*a";
  pattern += "*b";  // never matches: every position of every star is tried
  for (auto _ : state) benchmark::DoNotOptimize(zv::builtins::wildcard_match(text, pattern));
}
BENCHMARK(BM_MatchManyStars)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// A matching case over mixed text with stars and question marks.
void BM_MatchMixedText(benchmark::State& state) {
  std::string text;
  while (text.size() < 2000) text += "player_score=1234;\xC3\xA9t\xC3\xA9;";
  text.resize(2000);
  const std::string pattern = "*player*score*=*?*;*t*;*player*?*";
  for (auto _ : state) benchmark::DoNotOptimize(zv::builtins::wildcard_match(text, pattern));
}
BENCHMARK(BM_MatchMixedText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
