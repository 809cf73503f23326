// The graphics engine's own cost of building a frame with many sprites, measured through the
// recording renderer with its call log switched off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "gfx/engine.h"
#include "gfx/recording_renderer.h"

namespace {

using zv::gfx::GfxCommand;

std::unique_ptr<zv::gfx::GfxEngine> make_engine(int sprites, bool turned) {
  auto r = std::make_unique<zv::gfx::RecordingRenderer>();
  r->logging = false;
  auto engine = std::make_unique<zv::gfx::GfxEngine>(std::move(r));
  (void)engine->handle_command(GfxCommand::CreateWindow{"bench", 640, 480, 1, 1, false, false});
  for (std::uint8_t layer = 0; layer < 4; ++layer)
    (void)engine->handle_command(GfxCommand::CreateLayer{layer, 640, 480});
  for (int i = 0; i < 16; ++i) {
    (void)engine->handle_command(GfxCommand::CreateTexture{"img" + std::to_string(i), 16, 16, i});
  }
  for (int id = 0; id < sprites; ++id) {
    GfxCommand::SetSprite s;
    s.id = static_cast<std::uint16_t>(id % 2048);
    s.texture = "img" + std::to_string(id % 16);
    s.x = static_cast<float>(id % 640);
    s.y = static_cast<float>(id / 640 * 16 % 480);
    s.layer = static_cast<std::uint8_t>(id % 4);
    s.z_order = (id * 7919) % 13 - 6;
    if (turned) s.rotate = static_cast<float>(id % 360);
    (void)engine->handle_command(std::move(s));
  }
  engine->build_frame();  // first frame uploads the textures
  return engine;
}

// One frame of `range(0)` sprites over four layers (at most 2048, the size of the sprite table);
// range(1) turns every sprite so that it takes the quad path.
void BM_BuildFrame(benchmark::State& state) {
  const int sprites = static_cast<int>(state.range(0));
  const bool turned = state.range(1) != 0;
  auto engine = make_engine(sprites, turned);
  for (auto _ : state) engine->build_frame();
  state.counters["drawn_sprites"] = std::min(sprites, 2048);
}

// 10,000 sprites: more than one sprite table holds, so five engines share them; one iteration
// builds one frame in each.
void BM_BuildFrame10k(benchmark::State& state) {
  const bool turned = state.range(0) != 0;
  std::vector<std::unique_ptr<zv::gfx::GfxEngine>> engines;
  int left = 10000;
  while (left > 0) {
    engines.push_back(make_engine(std::min(left, 2048), turned));
    left -= 2048;
  }
  for (auto _ : state)
    for (auto& e : engines) e->build_frame();
  state.counters["drawn_sprites"] = 10000;
}

BENCHMARK(BM_BuildFrame)->Args({1000, 0})->Args({1000, 1})->Args({2048, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildFrame10k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
