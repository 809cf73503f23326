// A game drawing 10,000 PSET points per frame through the whole player (interpreter thread,
// channels, frame loop, engine, WebGPU renderer) into a window on a private X server. Reports the
// game's frames per second and the frames presented per second on whatever GPU the machine offers
// (OpenGL ES over llvmpipe without one).
#include "player_frames.h"

namespace {

using namespace zv;

constexpr int kFrames = 60;
constexpr int kPointsPerFrame = 10000;

std::string game_source() {
  return "SCREEN 640, 480\n"
         "FOR f = 1 TO " +
         std::to_string(kFrames) +
         "\n"
         "  BEGIN FRAME\n"
         "  CLS 0\n"
         "  FOR i = 0 TO " +
         std::to_string(kPointsPerFrame - 1) +
         "\n"
         "    PSET ((i * 7 + f) MOD 640, (i \\ 640 * 3 + f) MOD 480), i MOD 256\n"
         "  NEXT\n"
         "  END FRAME\n"
         "NEXT\n"
         "END\n";
}

void BM_PlayerPsetFrames(benchmark::State& state) {
  auto times = bench_support::run_window_game(state, game_source());
  if (!times) return;
  const double game_seconds = times->seconds, presents_total = times->presents;
  state.counters["game_fps"] =
      benchmark::Counter(kFrames * static_cast<double>(state.iterations()) / game_seconds);
  state.counters["presented_fps"] = benchmark::Counter(presents_total / game_seconds);
  state.counters["points_per_s"] = benchmark::Counter(double{kFrames} * kPointsPerFrame *
                                                      static_cast<double>(state.iterations()) / game_seconds);
}
BENCHMARK(BM_PlayerPsetFrames)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
