// Frames of printed text through the real engine and the WebGPU renderer in a window: each frame
// clears the screen and prints 2,000 glyphs (25 lines of 80 characters), then builds and presents
// the frame. Needs a display (run it under Xvfb); reports frames per second and the cost per glyph.
// Also the CPU side alone: rendering the same text with the text renderer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "gfx/engine.h"
#include "gfx/text_renderer.h"
#include "gfx/wgpu/wgpu_loader.h"
#include "gfx/wgpu/wgpu_renderer.h"

namespace {

using zv::gfx::GfxCommand;

constexpr int kLines = 25, kColumns = 80;

std::string program_dir() {
  char buf[PATH_MAX + 1] = {};
  const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.rfind('/'));
}

std::string line_text(int line, int frame) {
  std::string s;
  for (int c = 0; c < kColumns; ++c) s += static_cast<char>('!' + (line * 7 + c + frame) % 90);
  return s;
}

void BM_PrintFrame2000Glyphs(benchmark::State& state) {
  if (!getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY: run under Xvfb");
    return;
  }
  if (!zv::gfx::wgpu::load_webgpu().ok()) {
    (void)zv::gfx::wgpu::load_webgpu(program_dir() + "/../_deps/dawn-npm/package/libwebgpu_wrapper.so");
  }
  auto engine = std::make_unique<zv::gfx::GfxEngine>(std::make_unique<zv::gfx::WgpuRenderer>());
  auto ready = engine->handle_command(GfxCommand::CreateWindow{"bench", 640, 480, 1, 1, false, false}).reply;
  if (!ready || !ready->is<zv::gfx::GfxEvent::Ready>()) {
    state.SkipWithError("no window");
    return;
  }
  const std::string font = state.range(0) == 0 ? "IBM EGA 8x8" : "Roboto";
  (void)engine->handle_command(GfxCommand::SetFont{font, 12});
  int frame = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    GfxCommand::Cls cls;
    (void)engine->handle_command(std::move(cls));
    for (int l = 0; l < kLines; ++l) {
      GfxCommand::Print p;
      p.text = line_text(l, frame);
      p.x = 0;
      p.y = l * 15;
      p.no_newline = true;
      (void)engine->handle_command(std::move(p));
    }
    (void)engine->poll_events();
    engine->update_and_render();
    engine->present();
    ++frame;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["fps"] = frame / secs;
  state.counters["us_per_glyph"] = secs * 1e6 / (static_cast<double>(frame) * kLines * kColumns);
  state.SetLabel(font);
}

void BM_RenderText80(benchmark::State& state) {
  zv::gfx::TextRenderer text;
  const std::string font = state.range(0) == 0 ? "IBM EGA 8x8" : "Roboto";
  int frame = 0;
  for (auto _ : state) {
    auto img = text.render_text(line_text(0, frame++), font, 12.0f, 0xFFFFFFFFu, std::nullopt);
    benchmark::DoNotOptimize(img);
  }
  state.SetItemsProcessed(state.iterations() * kColumns);
  state.SetLabel(font);
}

BENCHMARK(BM_PrintFrame2000Glyphs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RenderText80)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
