// Reading a tile map's JSON file: maps of many one-tile layers and of one large layer, at doubling
// sizes. The time grows with the file's size (the fitted complexity is printed as "BigO"; `MB` is the
// file's size), and the stop flag is asked on the way.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "interpreter/tile_maps.h"

namespace {

using zv::interpreter::parse_tilemap;

// A 1x1 map of `layers` tile layers of one tile each (15 bytes a layer).
std::string one_tile_layers(int64_t layers) {
  std::string text = R"({"width":1,"height":1,"layers":[)";
  for (int64_t i = 0; i < layers; ++i) text += i ? R"(,{"data":[[1]]})" : R"({"data":[[1]]})";
  return text + "]}";
}

// A square map of `tiles` tiles in one layer, written as rows.
std::string one_large_layer(int64_t tiles) {
  int64_t side = 1;
  while (side * side < tiles) ++side;
  std::string text = R"({"width":)" + std::to_string(side) + R"(,"height":)" + std::to_string(side) +
                     R"(,"layers":[{"data":[)";
  for (int64_t r = 0; r < side; ++r) {
    text += r ? ",[" : "[";
    for (int64_t c = 0; c < side; ++c) text += c ? ",7" : "7";
    text += "]";
  }
  return text + "]}]}";
}

template <std::string (*Make)(int64_t)>
void BM_ParseMap(benchmark::State& state) {
  const std::string text = Make(state.range(0));
  std::atomic<uint64_t> asked{0};
  const std::function<bool()> stop = [&] {
    ++asked;
    return false;
  };
  for (auto _ : state) {
    auto doc = parse_tilemap(text, "bench.json", stop);
    if (!doc.ok()) {
      state.SkipWithError(doc.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(doc->info.tile_layers.data());
  }
  state.SetComplexityN(state.range(0));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["stop_asked"] = static_cast<double>(asked.load()) / static_cast<double>(state.iterations());
}
BENCHMARK_TEMPLATE(BM_ParseMap, one_tile_layers)
    ->RangeMultiplier(2)
    ->Range(37'500, 1'200'000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ParseMap, one_large_layer)
    ->RangeMultiplier(4)
    ->Range(1 << 16, 1 << 22)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
