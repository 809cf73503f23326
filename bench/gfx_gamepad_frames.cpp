// Frames per second of the engine with the on-screen gamepad shown on a 1920 x 1080 screen: while
// nothing on the pad changes (its layer is kept), and while a finger moves the joystick every frame
// (the overlay is painted again each time). Measured through the recording renderer, log off.
#include <benchmark/benchmark.h>

#include <memory>

#include "gfx/engine.h"
#include "gfx/recording_renderer.h"

namespace {

using zv::gfx::GfxCommand;
using zv::gfx::RawWindowEvent;

std::unique_ptr<zv::gfx::GfxEngine> make_pad_engine(zv::gfx::RecordingRenderer*& r_out) {
  auto r = std::make_unique<zv::gfx::RecordingRenderer>();
  r->logging = false;
  r_out = r.get();
  auto engine = std::make_unique<zv::gfx::GfxEngine>(std::move(r));
  (void)engine->handle_command(GfxCommand::CreateWindow{"bench", 1920, 1080, 1, 1, false, false});
  (void)engine->handle_command(GfxCommand::VirtualGamepadVisible{true});
  (void)engine->handle_command(GfxCommand::GamepadDpadMode{true});
  (void)engine->handle_command(GfxCommand::GamepadSetAlpha{0.8f});
  engine->update_and_render();
  return engine;
}

void BM_GamepadShownIdle(benchmark::State& state) {
  zv::gfx::RecordingRenderer* r = nullptr;
  auto engine = make_pad_engine(r);
  for (auto _ : state) {
    (void)engine->poll_events();
    engine->update_and_render();
    engine->present();
  }
  state.SetItemsProcessed(state.iterations());  // frames
}
BENCHMARK(BM_GamepadShownIdle)->Unit(benchmark::kMicrosecond);

void BM_GamepadJoystickMovedEveryFrame(benchmark::State& state) {
  zv::gfx::RecordingRenderer* r = nullptr;
  auto engine = make_pad_engine(r);
  const int cx = static_cast<int>(0.18f * 1920), cy = static_cast<int>(0.74f * 1080);
  r->scripted_events.push_back({RawWindowEvent::touch(RawWindowEvent::Kind::TouchStart, cx, cy, 1)});
  (void)engine->poll_events();
  int step = 0;
  for (auto _ : state) {
    const int dx = (step++ % 2 == 0) ? 60 : -60;
    r->scripted_events.push_back({RawWindowEvent::touch(RawWindowEvent::Kind::TouchMove, cx + dx, cy, 1)});
    (void)engine->poll_events();
    engine->update_and_render();
    engine->present();
  }
  state.SetItemsProcessed(state.iterations());  // frames
}
BENCHMARK(BM_GamepadJoystickMovedEveryFrame)->Unit(benchmark::kMillisecond);

// The overlay picture alone, painted again after each joystick move.
void BM_GamepadOverlayPaint(benchmark::State& state) {
  zv::gfx::VirtualGamepad pad;
  pad.show(1920, 1080);
  pad.set_dpad_mode(true);
  const float cx = 0.18f * 1920, cy = 0.74f * 1080;
  pad.pointer_down(1, cx, cy);
  int step = 0;
  for (auto _ : state) {
    pad.pointer_move(1, cx + ((step++ % 2 == 0) ? 60.0f : -60.0f), cy);
    benchmark::DoNotOptimize(pad.render_overlay());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GamepadOverlayPaint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
