// A burst of small picture loads through the whole player into a window on a private X server: a
// game that loads its sprites one file after another before its first picture. Reports how long
// the loads took (the run from its first presented frame to its end), the loads a second and the
// peak memory of the process (run one benchmark per process, --benchmark_filter, for a peak of its
// own).
//
//   SmallLoads/N: N loads of a 1 x 1 PNG, each under a name of its own.
//   SheetLoads/N: N loads of a 64 x 16 PNG as a sheet of four 16 x 16 frames.
//   SmallLoadsWhileDrawing/N: N loads of the 1 x 1 PNG while a game thread draws frame after frame.
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gfx/aseprite.h"
#include "player_frames.h"

namespace {

using namespace zv;

void write_picture(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h) {
  const std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 200);
  auto png = gfx::encode_png_rgba(w, h, px);
  if (!png.ok()) return;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The game: the loads in a loop, then its end.
std::string game(const std::string& load, bool drawing) {
  std::string s = "SCREEN 640, 480\nCLS 1\n";
  if (drawing) s += bench_support::kSpinningThread;
  s += "FOR I = 1 TO COUNT\n  " + load + "\nNEXT I\n";
  if (drawing) s += "STOP THREAD\n";
  return s + "END\n";
}

void run(benchmark::State& state, const std::string& load, bool drawing, std::uint32_t w, std::uint32_t h) {
  const auto count = state.range(0);
  const std::string source = "COUNT = " + std::to_string(count) + "\n" + game(load, drawing);
  auto times = bench_support::run_window_game(
      state, source, [&](const std::filesystem::path& dir) { write_picture(dir / "pic.png", w, h); });
  if (!times) return;
  state.counters["load_seconds"] = benchmark::Counter(times->seconds);
  state.counters["loads_per_second"] = benchmark::Counter(static_cast<double>(count) / times->seconds);
  state.counters["presents"] = benchmark::Counter(times->presents);
  state.counters["peak_mib"] = benchmark::Counter(peak_mib());
}

void BM_SmallLoads(benchmark::State& state) { run(state, "LOADPNG \"pic.png\", \"p\" + STR$(I)", false, 1, 1); }
BENCHMARK(BM_SmallLoads)->Arg(500)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SheetLoads(benchmark::State& state) {
  run(state, "LOADPNG \"pic.png\", \"s\" + STR$(I) AS SPRITESHEET(16, 16)", false, 64, 16);
}
BENCHMARK(BM_SheetLoads)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SmallLoadsWhileDrawing(benchmark::State& state) {
  run(state, "LOADPNG \"pic.png\", \"p\" + STR$(I)", true, 1, 1);
}
BENCHMARK(BM_SmallLoadsWhileDrawing)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
