// Fake engines and helpers for the frame-loop, program-run and splash tests.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gfx/engine.h"
#include "gfx/recording_renderer.h"
#include "player/frame_loop.h"
#include "player/program_run.h"

namespace zv::player::loop_testing {

using gfx::GfxCommand;
using gfx::GfxEvent;

// A shared, ordered record of what the engines were asked to do.
struct CallLog {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return calls;
  }
};

class FakeGfxEngine : public GfxEngineApi {
 public:
  explicit FakeGfxEngine(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  std::vector<GfxEvent> poll_events() override {
    log_->add("poll_events");
    if (on_poll) on_poll();
    if (batches.empty()) return {};
    auto b = std::move(batches.front());
    batches.pop_front();
    return b;
  }
  CommandOutcome<GfxEvent> handle_command(GfxCommand command) override {
    log_->add(std::string("handle:") + gfx::command_name(command));
    if (command.is<GfxCommand::BeginFrame>()) ++depth;
    if (command.is<GfxCommand::EndFrame>() && depth > 0) --depth;
    received.push_back(command);
    if (respond) return respond(command);
    return {};
  }
  bool run_exit_dialog(std::deque<std::string>& typed_ahead) override {
    log_->add("exit_dialog");
    exit_typed_ahead.assign(typed_ahead.begin(), typed_ahead.end());
    // A scripted answer from the keys typed ahead: the prompt reads up to the first y or n.
    while (!typed_ahead.empty()) {
      const std::string key = typed_ahead.front();
      typed_ahead.pop_front();
      if (key == "y" || key == "Y") return true;
      if (key == "n" || key == "N") return false;
    }
    return exit_answer;
  }
  void set_escape_exit(bool on) override { escape_exit = on; }
  std::optional<LoginCredentials> run_login_dialog() override {
    log_->add("login_dialog");
    return login_answer;
  }
  void update_and_render() override { log_->add("update_and_render"); }
  void present() override {
    log_->add("present");
    ++presents;
  }
  std::optional<double> refresh_hz() override { return display_hz; }
  bool frame_open() const override { return depth > 0; }
  std::vector<GfxEvent> take_events() override {
    log_->add("take_events");
    auto e = std::move(taken);
    taken.clear();
    return e;
  }
  std::vector<std::pair<uint64_t, GfxEvent>> take_late_replies() override {
    std::lock_guard lock(late_mu);
    return std::exchange(late, {});
  }
  void drop_late_replies() override { ++late_dropped; }

  std::deque<std::vector<GfxEvent>> batches;  // one per poll
  std::function<void()> on_poll;              // runs at the start of every pass
  std::vector<GfxEvent> taken;
  std::function<CommandOutcome<GfxEvent>(const GfxCommand&)> respond;
  bool exit_answer = false;
  std::vector<std::string> exit_typed_ahead;  // the keys the last exit prompt was given
  std::optional<bool> escape_exit;  // as the loop told it
  std::optional<LoginCredentials> login_answer;
  std::vector<GfxCommand> received;
  std::optional<double> display_hz;  // none: no display to keep pace with
  std::atomic<int> presents{0};
  int depth = 0;  // frame batches open, as the engine counts them
  // Replies given later, by ticket; a test thread may add to them.
  std::mutex late_mu;
  std::vector<std::pair<uint64_t, GfxEvent>> late;
  std::atomic<int> late_dropped{0};

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeAudioEngine : public AudioEngineApi {
 public:
  explicit FakeAudioEngine(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  CommandOutcome<audio::AudioEvent> handle_command(audio::AudioCommand command) override {
    log_->add("audio_handle");
    received.push_back(command);
    if (respond) return respond(command);
    return {};
  }
  std::vector<audio::AudioEvent> update() override {
    log_->add("audio_update");
    auto e = std::move(updates);
    updates.clear();
    return e;
  }
  std::vector<std::pair<uint64_t, audio::AudioEvent>> take_late_replies() override {
    std::lock_guard lock(late_mu);
    return std::exchange(late, {});
  }
  std::function<CommandOutcome<audio::AudioEvent>(const audio::AudioCommand&)> respond;
  std::vector<audio::AudioEvent> updates;
  std::vector<audio::AudioCommand> received;
  // Replies given later, by ticket; a test thread may add to them.
  std::mutex late_mu;
  std::vector<std::pair<uint64_t, audio::AudioEvent>> late;

 private:
  std::shared_ptr<CallLog> log_;
};

// A run's channels, streams and engine slot, with the loop driven by a lambda "interpreter".
struct LoopRig {
  LoopRig() {
    auto [i, m] = create_channels();
    chans = std::move(i);
    mains = std::move(m);
    env.create_engine = [this]() -> Result<std::unique_ptr<GfxEngineApi>> {
      ++engines_created;
      if (engine_error) return err(*engine_error);
      auto e = std::make_unique<FakeGfxEngine>(log);
      fake = e.get();
      if (on_engine_created) on_engine_created(*e);
      return std::unique_ptr<GfxEngineApi>(std::move(e));
    };
    env.apply_input = [this](const GfxEvent& ev) {
      std::lock_guard lock(input_mu);
      applied.push_back(ev);
    };
    env.reset_input = [this] { ++input_resets; };
    env.in = &in;
    env.out = &out;
    env.err = &err_stream;
  }

  // Runs the frame loop with `body` as the interpreter thread (the channel handles are copied in).
  bool run(std::function<void(InterpreterChannels&, std::atomic<bool>&)> body, WindowSize size = {},
           bool fullscreen = false, bool escape_exit = true, const IapCommandSender* iap = nullptr) {
    InterpreterChannels copy = chans;
    QuitFlag q = quit;
    auto thread = InterpreterThread::spawn([body = std::move(body), copy, q]() mutable {
      body(copy, *q);
      copy = {};
    });
    return run_frame_loop(mains.gfx, mains.audio, mains.system, engine, audio_engine, std::move(thread), quit,
                          size, fullscreen, escape_exit, iap, env);
  }

  // Events the interpreter received, without waiting.
  std::vector<GfxEvent> received_events() {
    std::vector<GfxEvent> out_events;
    for (;;) {
      auto r = chans.gfx->try_recv_event();
      if (!r.ok() || !r->has_value()) return out_events;
      out_events.push_back(std::move(**r));
    }
  }

  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  InterpreterChannels chans;
  MainChannels mains;
  FrameLoopEnv env;
  std::unique_ptr<GfxEngineApi> engine;
  AudioEngineApi* audio_engine = nullptr;
  QuitFlag quit = std::make_shared<std::atomic<bool>>(false);
  FakeGfxEngine* fake = nullptr;
  std::function<void(FakeGfxEngine&)> on_engine_created;
  std::optional<std::string> engine_error;
  int engines_created = 0;
  int input_resets = 0;
  std::mutex input_mu;
  std::vector<GfxEvent> applied;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err_stream;
};

inline GfxCommand create_window(uint32_t w, uint32_t h, bool fullscreen = false) {
  GfxCommand::CreateWindow cw;
  cw.title = "Game";
  cw.width = w;
  cw.height = h;
  cw.fullscreen = fullscreen;
  return cw;
}

inline GfxCommand print_cmd(std::string text, bool no_newline = false) {
  GfxCommand::Print p;
  p.text = std::move(text);
  p.no_newline = no_newline;
  return p;
}

inline GfxCommand line_input_cmd(std::optional<std::string> prompt = std::nullopt) {
  GfxCommand::StartLineInput s;
  s.prompt = std::move(prompt);
  return s;
}

inline GfxEvent key_down(std::string key) {
  GfxEvent::KeyDown k;
  k.key = std::move(key);
  return k;
}

// Waits until the program stops (quit flag), polling like a statement loop would.
inline void wait_for_quit(std::atomic<bool>& quit) {
  while (!quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The graphics engine as the player drives it, drawing into a recording renderer: every call goes to the
// engine, the exit prompt answers "quit" and the login dialog nothing. While `paced` holds it keeps a
// display's 60 Hz, as a window does; `turns` counts the frame loop's turns that drew.
class RecordingGfxEngineApi : public GfxEngineApi {
 public:
  explicit RecordingGfxEngineApi(const std::atomic<bool>& paced) : engine_(make_renderer()), paced_(paced) {
    engine_.set_background_decoding(true);
  }
  std::vector<GfxEvent> poll_events() override { return engine_.poll_events(); }
  CommandOutcome<GfxEvent> handle_command(GfxCommand command) override {
    return engine_.handle_command(std::move(command));
  }
  std::vector<std::pair<uint64_t, GfxEvent>> take_late_replies() override { return engine_.take_late_replies(); }
  void drop_late_replies() override { engine_.drop_late_replies(); }
  void set_late_reply_signal(std::function<void()> signal) override {
    engine_.set_late_reply_signal(std::move(signal));
  }
  bool run_exit_dialog(std::deque<std::string>&) override { return true; }
  std::optional<LoginCredentials> run_login_dialog() override { return std::nullopt; }
  void update_and_render() override {
    ++turns;
    engine_.update_and_render();
  }
  std::optional<double> refresh_hz() override { return paced_ ? std::optional<double>(60.0) : std::nullopt; }
  void present() override { engine_.present(); }
  std::vector<GfxEvent> take_events() override { return engine_.take_events(); }

  gfx::GfxEngine& engine() { return engine_; }
  gfx::RecordingRenderer& renderer() { return *renderer_; }
  int turns = 0;

 private:
  std::unique_ptr<gfx::Renderer> make_renderer() {
    auto r = std::make_unique<gfx::RecordingRenderer>();
    renderer_ = r.get();
    return r;
  }
  gfx::RecordingRenderer* renderer_ = nullptr;
  gfx::GfxEngine engine_;
  const std::atomic<bool>& paced_;
};

}  // namespace zv::player::loop_testing
