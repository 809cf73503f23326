// A game drawing 10,000 PSET points per frame through the whole player (interpreter thread,
// channels, frame loop, engine, WebGPU renderer) into a window on a private X server. Reports the
// game's frames per second and the frames presented per second on whatever GPU the machine offers
// (OpenGL ES over llvmpipe without one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "../tests/support/xvfb.h"
#include "interpreter/headless.h"
#include "player/local_engine.h"
#include "player/program_run.h"
#include "util/temp_dir.h"

namespace {

using namespace zv;
using Clock = std::chrono::steady_clock;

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

// Counts presented frames and notes when the first one was shown.
class CountingEngine final : public player::GfxEngineApi {
 public:
  CountingEngine(std::unique_ptr<player::GfxEngineApi> inner, int& presents, Clock::time_point& first)
      : inner_(std::move(inner)), presents_(presents), first_(first) {}
  std::vector<gfx::GfxEvent> poll_events() override { return inner_->poll_events(); }
  player::CommandOutcome<gfx::GfxEvent> handle_command(gfx::GfxCommand c) override {
    return inner_->handle_command(std::move(c));
  }
  bool run_exit_dialog() override { return false; }
  std::optional<player::LoginCredentials> run_login_dialog() override { return std::nullopt; }
  void update_and_render() override { inner_->update_and_render(); }
  void present() override {
    inner_->present();
    if (presents_++ == 0) first_ = Clock::now();
  }
  std::vector<gfx::GfxEvent> take_events() override { return inner_->take_events(); }

 private:
  std::unique_ptr<player::GfxEngineApi> inner_;
  int& presents_;
  Clock::time_point& first_;
};

void BM_PlayerPsetFrames(benchmark::State& state) {
  static zv::testing::Xvfb xvfb(1024, 768);
  if (!xvfb.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  unsetenv("EGL_PLATFORM");
  auto dir = TempDir::create("zv-bench-");
  if (!dir.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  auto program = interpreter::load_program(game_source(), "main.bas");
  if (!program.ok()) {
    state.SkipWithError(program.error().c_str());
    return;
  }
  double game_seconds = 0, presents_total = 0;
  for (auto _ : state) {
    int presents = 0;
    Clock::time_point first{};
    player::FrameLoopEnv env = player::local_frame_loop_env();
    env.create_engine = [make = env.create_engine, &presents,
                         &first]() -> Result<std::unique_ptr<player::GfxEngineApi>> {
      auto made = make();
      if (!made.ok()) return made;
      return std::unique_ptr<player::GfxEngineApi>(
          std::make_unique<CountingEngine>(std::move(made).value(), presents, first));
    };
    std::ostringstream sink;
    env.out = &sink;
    env.err = &sink;
    auto [channels, mains] = player::create_channels();
    std::unique_ptr<player::GfxEngineApi> engine;
    player::run_game(player::game_interpreter_factory(*program, dir->path()), channels, mains, engine,
                     nullptr, player::WindowSize{640, 480}, false, false, std::nullopt, env, dir->path());
    const auto end = Clock::now();
    if (!engine || presents == 0) {
      state.SkipWithError(("the game showed no frame: " + sink.str()).c_str());
      return;
    }
    game_seconds += std::chrono::duration<double>(end - first).count();
    presents_total += presents;
  }
  state.counters["game_fps"] =
      benchmark::Counter(kFrames * static_cast<double>(state.iterations()) / game_seconds);
  state.counters["presented_fps"] = benchmark::Counter(presents_total / game_seconds);
  state.counters["points_per_s"] = benchmark::Counter(double{kFrames} * kPointsPerFrame *
                                                      static_cast<double>(state.iterations()) / game_seconds);
}
BENCHMARK(BM_PlayerPsetFrames)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
