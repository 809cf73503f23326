// Runs a game through the whole player (interpreter thread, channels, frame loop, engine, WebGPU
// renderer) into a window on a private X server and times it from its first presented frame, for the
// benchmarks of games that draw per frame.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "../tests/support/xvfb.h"
#include "audio/engine.h"
#include "gfx_statements/install.h"
#include "interpreter/headless.h"
#include "player/local_engine.h"
#include "player/program_run.h"
#include "util/temp_dir.h"

namespace zv::bench_support {

using Clock = std::chrono::steady_clock;

// Counts presented frames, notes when the first one was shown and the longest time between two.
class CountingEngine final : public player::GfxEngineApi {
 public:
  CountingEngine(std::unique_ptr<player::GfxEngineApi> inner, int& presents, Clock::time_point& first,
                 Clock::duration* longest_gap = nullptr)
      : inner_(std::move(inner)), presents_(presents), first_(first), longest_gap_(longest_gap) {}
  std::vector<gfx::GfxEvent> poll_events() override { return inner_->poll_events(); }
  player::CommandOutcome<gfx::GfxEvent> handle_command(gfx::GfxCommand c) override {
    return inner_->handle_command(std::move(c));
  }
  bool run_exit_dialog(std::deque<std::string>&) override { return false; }
  std::optional<player::LoginCredentials> run_login_dialog() override { return std::nullopt; }
  void update_and_render() override { inner_->update_and_render(); }
  void present() override {
    inner_->present();
    const auto now = Clock::now();
    if (presents_++ == 0) first_ = now;
    if (longest_gap_ && presents_ > 1) *longest_gap_ = std::max(*longest_gap_, now - last_);
    last_ = now;
  }
  bool frame_open() const override { return inner_->frame_open(); }
  std::vector<gfx::GfxEvent> take_events() override { return inner_->take_events(); }
  std::vector<std::pair<uint64_t, gfx::GfxEvent>> take_late_replies() override {
    return inner_->take_late_replies();
  }
  void drop_late_replies() override { inner_->drop_late_replies(); }
  // The decoding thread wakes the frame loop through this when a picture is ready.
  void set_late_reply_signal(std::function<void()> signal) override {
    inner_->set_late_reply_signal(std::move(signal));
  }
  // The frame loop keeps the display's pace through this, as with the player's own engine.
  std::optional<double> refresh_hz() override { return inner_->refresh_hz(); }

 private:
  std::unique_ptr<player::GfxEngineApi> inner_;
  int& presents_;
  Clock::time_point& first_;
  Clock::duration* longest_gap_;
  Clock::time_point last_{};
};

struct WindowGameTimes {
  double seconds = 0;   // from the first presented frame to the game's end, over all iterations
  double presents = 0;  // frames presented, over all iterations
  double longest_gap = 0;  // seconds, the longest time between two presented frames in any iteration
};

// A game thread that clears the screen to a new colour every frame, started as "spin" (STOP THREAD
// ends it): what a game drawing while its main program works looks like.
inline constexpr const char* kSpinningThread =
    "N = 0\n"
    "SUB SPIN()\n"
    "  DO\n"
    "    BEGIN FRAME\n"
    "    CLS N MOD 16\n"
    "    N = N + 1\n"
    "    END FRAME\n"
    "  LOOP\n"
    "END SUB\n"
    "CALL THREAD SPIN() AS \"spin\"\n";

// Runs `source` once per benchmark iteration in a game folder that `prepare` may fill first, with the
// audio engine on SDL's silent driver when `with_audio`. Nothing (and the state skipped with the
// reason) when the game cannot run.
inline std::optional<WindowGameTimes> run_window_game(
    benchmark::State& state, const std::string& source,
    const std::function<void(const std::filesystem::path&)>& prepare = {}, bool with_audio = false) {
  static zv::testing::Xvfb xvfb(1024, 768);
  if (!xvfb.ok()) {
    state.SkipWithError("Xvfb did not start");
    return std::nullopt;
  }
  unsetenv("EGL_PLATFORM");
  auto dir = TempDir::create("zv-bench-");
  if (!dir.ok()) {
    state.SkipWithError("no temporary folder");
    return std::nullopt;
  }
  if (prepare) prepare(dir->path());
  gfx_statements::install_graphics();  // as the player's own start-up does
  auto program = interpreter::load_program(source, "main.bas");
  if (!program.ok()) {
    state.SkipWithError(program.error().c_str());
    return std::nullopt;
  }
  WindowGameTimes times;
  for (auto _ : state) {
    int presents = 0;
    Clock::time_point first{};
    Clock::duration longest{};
    player::FrameLoopEnv env = player::local_frame_loop_env();
    env.create_engine = [make = env.create_engine, &presents, &first,
                         &longest]() -> Result<std::unique_ptr<player::GfxEngineApi>> {
      auto made = make();
      if (!made.ok()) return made;
      return std::unique_ptr<player::GfxEngineApi>(
          std::make_unique<CountingEngine>(std::move(made).value(), presents, first, &longest));
    };
    std::unique_ptr<player::AudioEngineApi> audio;
    if (with_audio) {
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      audio::AudioEngineOptions options;
      options.folder = dir->path();
      auto made = audio::AudioEngine::new_sdl2(std::move(options));
      if (!made.ok()) {
        state.SkipWithError(("no audio: " + made.error()).c_str());
        return std::nullopt;
      }
      audio = std::move(made).value();
    }
    std::ostringstream sink;
    env.out = &sink;
    env.err = &sink;
    auto [channels, mains] = player::create_channels();
    std::unique_ptr<player::GfxEngineApi> engine;
    player::run_game(player::game_interpreter_factory(*program, dir->path()), channels, mains, engine,
                     audio.get(), player::WindowSize{640, 480}, false, false, std::nullopt, env, dir->path());
    const auto end = Clock::now();
    if (!engine || presents == 0) {
      state.SkipWithError(("the game showed no frame: " + sink.str()).c_str());
      return std::nullopt;
    }
    times.seconds += std::chrono::duration<double>(end - first).count();
    times.presents += presents;
    times.longest_gap = std::max(times.longest_gap, std::chrono::duration<double>(longest).count());
  }
  return times;
}

}  // namespace zv::bench_support
