// A stand-in for the main thread's side of the graphics channel: it records every command and request
// in arrival order and answers requests with a scripted reply; plus a runner that executes a program
// against it and collects its output and runtime errors.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/channel.h"
#include "audio/commands.h"
#include "core/channels.h"
#include "gfx/channel.h"
#include "gfx_statements/install.h"
#include "interpreter/exec.h"
#include "interpreter/headless.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_thread.h"
#include "util/temp_dir.h"

namespace zv::gfx_statements::bus_testing {

using gfx::GfxCommand;
using gfx::GfxEvent;

// Answers every request the channel's interpreter side sends; records all traffic.
class FakeEngine {
 public:
  using Answer = std::function<GfxEvent(const GfxCommand&)>;

  explicit FakeEngine(core::GfxChannelMain main) : main_(std::move(main)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        serve();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      serve();
    });
  }
  ~FakeEngine() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  // Replies queued for the next requests, oldest first; afterwards `fallback` answers.
  void queue_reply(GfxEvent ev) {
    std::lock_guard lock(mu_);
    replies_.push_back(std::move(ev));
  }
  void set_fallback(Answer a) {
    std::lock_guard lock(mu_);
    fallback_ = std::move(a);
  }

  // Everything received so far (commands and requests, in order).
  std::vector<GfxCommand> traffic() {
    std::lock_guard lock(mu_);
    return traffic_;
  }
  std::vector<GfxCommand> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The traffic without the window request and the palette commands that open every run.
  std::vector<GfxCommand> drawing() {
    std::vector<GfxCommand> out;
    for (auto& c : traffic())
      if (!c.is<GfxCommand::CreateWindow>()) out.push_back(c);
    return out;
  }

 private:
  void serve() {
    // Requests first: a request's thread waits for the reply, so what it sent before is drained next.
    auto requests = main_.drain_requests();
    for (auto& c : main_.drain_commands()) {
      // A frame counts as shown once it got here: a game's next END FRAME does not wait for it.
      if (auto* end = std::get_if<GfxCommand::EndFrame>(&c.v)) end->ticket.reset();
      std::lock_guard lock(mu_);
      traffic_.push_back(std::move(c));
    }
    for (auto& r : requests) {
      GfxEvent answer;
      {
        std::lock_guard lock(mu_);
        traffic_.push_back(r.command);
        requests_.push_back(r.command);
        if (!replies_.empty()) {
          answer = std::move(replies_.front());
          replies_.pop_front();
        } else if (fallback_) {
          answer = fallback_(r.command);
        } else {
          answer = default_answer(r.command);
        }
      }
      (void)core::GfxChannelMain::reply(std::move(r.reply), std::move(answer));
    }
  }

  static GfxEvent default_answer(const GfxCommand& c) {
    if (const auto* cw = c.get<GfxCommand::CreateWindow>())
      return GfxEvent::Ready{cw->width, cw->height, false, std::nullopt};
    if (c.is<GfxCommand::CreateTextWindow>()) return GfxEvent::Ready{};
    if (const auto* t = c.get<GfxCommand::LoadTexture>()) return GfxEvent::ResourceLoaded{t->name, 1, 1};
    if (const auto* f = c.get<GfxCommand::LoadFont>()) return GfxEvent::ResourceLoaded{f->name, {}, {}};
    return GfxEvent::Ack{};
  }

  core::GfxChannelMain main_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::deque<GfxEvent> replies_;
  Answer fallback_;
  std::vector<GfxCommand> traffic_;
  std::vector<GfxCommand> requests_;
};

// The commands of one kind, in order.
template <typename T>
std::vector<T> only(const std::vector<GfxCommand>& cmds) {
  std::vector<T> out;
  for (const auto& c : cmds)
    if (const auto* t = c.get<T>()) out.push_back(*t);
  return out;
}

// The variant names of the commands, leaving out the window requests every run starts with.
inline std::vector<std::string> names(const std::vector<GfxCommand>& cmds) {
  std::vector<std::string> out;
  for (const auto& c : cmds)
    if (!c.is<GfxCommand::CreateWindow>()) out.push_back(gfx::command_name(c));
  return out;
}

struct ProgramRun {
  std::vector<GfxCommand> traffic;
  std::vector<audio::AudioCommand> audio;  // commands and requests on the audio channel, in order
  std::vector<core::RuntimeErrorReport> errors;
  std::size_t exits = 0;  // exit requests
  std::vector<std::string> notes;
};

// A temporary game folder with a fake engine behind the graphics channel.
class EngineProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_graphics();
    auto t = TempDir::create("zv-graphics-");
    ASSERT_TRUE(t.ok());
    tmp_.emplace(std::move(t).value());
    game_ = tmp_->path();
  }

  // Runs `source` to its end. `engine_setup` may script replies before the program starts, and `setup`
  // may prepare the interpreter (a sprite world of the test's own, say).
  ProgramRun run(const std::string& source, const std::function<void(FakeEngine&)>& engine_setup = {},
                 const std::function<void(interpreter::Interpreter&)>& setup = {}) {
    ProgramRun out;
    auto program = interpreter::load_program(source, "main.bas");
    if (!program.ok()) {
      ADD_FAILURE() << "parse failed: " << program.error();
      return out;
    }
    auto [gfx_end, gfx_main] = core::GfxChannel::create();
    auto [audio_end, audio_main] = core::AudioChannel::create();
    auto [sys_end, sys_main] = core::SystemChannel::create();
    FakeEngine engine(std::move(gfx_main));
    if (engine_setup) engine_setup(engine);
    interpreter::InterpreterOptions options;
    options.game_dir = game_;
    options.gfx_channel = std::move(gfx_end);
    options.audio_channel = std::move(audio_end);
    options.system_channel = std::move(sys_end);
    std::shared_ptr<interpreter::Interpreter> in = interpreter::Interpreter::create(std::move(options));
    if (setup) setup(*in);
    {
      interpreter::InterpreterThread thread([in, p = *program] { interpreter::run_program(p, *in); });
      while (!thread.finished()) {
        serve_audio(audio_main, out.audio);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      thread.join();
    }
    serve_audio(audio_main, out.audio);
    // The playback thread SCREEN starts and any timers stop here, while the engine still answers.
    (void)in->end_context_threads(std::chrono::seconds(5));
    engine.stop();
    for (auto& m : sys_main.drain_messages()) {
      if (const auto* e = std::get_if<core::SystemMessage::ErrorReport>(&m.v))
        out.errors.push_back(e->report);
      if (std::holds_alternative<core::SystemMessage::Exit>(m.v)) ++out.exits;
      if (const auto* n = std::get_if<core::SystemMessage::Note>(&m.v)) out.notes.push_back(n->text);
    }
    out.traffic = engine.traffic();
    return out;
  }

  std::optional<TempDir> tmp_;
  std::filesystem::path game_;

 private:
  // A stand-in audio engine: every sound loads, every other request is answered Ready.
  static void serve_audio(core::AudioChannelMain& main, std::vector<audio::AudioCommand>& seen) {
    for (auto& c : main.drain_commands()) seen.push_back(std::move(c));
    for (auto& r : main.drain_requests()) {
      seen.push_back(r.command);
      audio::AudioEvent answer = audio::AudioEvent::Ready{};
      if (const auto* load = r.command.get<audio::AudioCommand::LoadAudioData>())
        answer = audio::AudioEvent::SoundLoaded{load->name};
      (void)core::AudioChannelMain::reply(std::move(r.reply), std::move(answer));
    }
  }
};

}  // namespace zv::gfx_statements::bus_testing
