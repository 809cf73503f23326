// The text a game draws, kept within the run's budgets: a title that zooms (each frame the font
// size grows by one and "GAME OVER" is printed again), a pictograph that zooms, and one long PRINT of 30,000 characters at size
// 100, through the engine over the recording renderer (no display needed). Reports the time per
// frame or print, the bytes the glyph cache holds and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "gfx/engine.h"
#include "gfx/recording_renderer.h"
#include "util/byte_lru.h"

namespace {

using zv::gfx::GfxCommand;

std::unique_ptr<zv::gfx::GfxEngine> engine_640x480() {
  auto renderer = std::make_unique<zv::gfx::RecordingRenderer>();
  renderer->logging = false;
  auto engine = std::make_unique<zv::gfx::GfxEngine>(std::move(renderer));
  (void)engine->handle_command(GfxCommand::CreateWindow{"bench", 640, 480, 1, 1, false, false});
  return engine;
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void print_at(zv::gfx::GfxEngine& engine, std::string text, std::int32_t x, std::int32_t y) {
  GfxCommand::Print p;
  p.text = std::move(text);
  p.x = x;
  p.y = y;
  (void)engine.handle_command(std::move(p));
}

// One frame of the zoom: a size from 8 to 1000, then over again.
void BM_ZoomingTitle(benchmark::State& state) {
  auto engine = engine_640x480();
  std::uint32_t size = 8;
  for (auto _ : state) {
    (void)engine->handle_command(GfxCommand::Cls{});
    (void)engine->handle_command(GfxCommand::SetFont{"Liberation Sans", size});
    print_at(*engine, "GAME OVER", 0, 0);
    size = size >= 1000 ? 8 : size + 1;
  }
  state.counters["glyph_cache_MiB"] = static_cast<double>(engine->text().held_glyph_bytes()) / (1 << 20);
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_ZoomingTitle)->Iterations(993)->Unit(benchmark::kMillisecond);

// One frame of a pictograph that zooms: sizes 100 to 2000, then over again.
void BM_ZoomingEmoji(benchmark::State& state) {
  auto engine = engine_640x480();
  std::uint32_t size = 100;
  for (auto _ : state) {
    (void)engine->handle_command(GfxCommand::Cls{});
    (void)engine->handle_command(GfxCommand::SetFont{"Liberation Sans", size});
    print_at(*engine, "\xF0\x9F\x98\x80", 0, 0);
    size = size >= 2000 ? 100 : size + 1;
  }
  state.counters["emoji_cache_MiB"] = static_cast<double>(engine->text().held_emoji_bytes()) / (1 << 20);
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_ZoomingEmoji)->Iterations(1901)->Unit(benchmark::kMillisecond);

// PRINT "A" * 30000 at size 100 on a 640 x 480 screen.
void BM_LongPrint(benchmark::State& state) {
  auto engine = engine_640x480();
  (void)engine->handle_command(GfxCommand::SetFont{"Liberation Sans", 100});
  const std::string text(30000, 'A');
  for (auto _ : state) print_at(*engine, text, 0, 0);
  state.counters["glyph_cache_MiB"] = static_cast<double>(engine->text().held_glyph_bytes()) / (1 << 20);
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_LongPrint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
