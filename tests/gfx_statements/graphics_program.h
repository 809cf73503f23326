// Runs Tivra BASIC source with the graphics statements installed and a stand-in main thread that
// records every command the program sends and answers its requests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "gfx/channel.h"
#include "gfx_statements/install.h"
#include "interpreter/exec.h"
#include "interpreter/headless.h"
#include "interpreter/interpreter_thread.h"
#include "support/game_folder.h"

namespace zv::gfx_statements::testing {

struct GraphicsRun {
  std::vector<gfx::GfxCommand> commands;  // fire-and-forget, in order
  std::vector<gfx::GfxCommand> requests;  // blocking requests, in order
  std::string printed;                    // the text of Print commands, one line each
  std::vector<nlohmann::json> errors;     // runtime error reports

  template <typename T>
  std::vector<T> sent() const {
    std::vector<T> out;
    for (const auto& c : commands)
      if (const T* t = std::get_if<T>(&c.v)) out.push_back(*t);
    return out;
  }
};

// The answer to a blocking request; the default refuses every request as an engine error would.
using RequestAnswer = std::function<gfx::GfxEvent(const gfx::GfxCommand&)>;

inline gfx::GfxEvent refuse_request(const gfx::GfxCommand&) {
  gfx::GfxEvent::Error e;
  e.message = "no engine in this test";
  return gfx::GfxEvent(std::move(e));
}

inline GraphicsRun run_graphics(const std::string& source, const std::filesystem::path& game_dir,
                                const std::function<void(interpreter::Interpreter&)>& setup = {},
                                const RequestAnswer& answer = refuse_request) {
  install_graphics();
  GraphicsRun run;
  auto program = interpreter::load_program(source, "main.bas");
  if (!program.ok()) {
    ADD_FAILURE() << "parse failed: " << program.error();
    return run;
  }
  auto [gfx_end, gfx_main] = core::GfxChannel::create();
  auto [audio_end, audio_main] = core::AudioChannel::create();
  auto [sys_end, sys_main] = core::SystemChannel::create();
  interpreter::InterpreterOptions options;
  options.game_dir = game_dir;
  options.gfx_channel = std::move(gfx_end);
  options.audio_channel = std::move(audio_end);
  options.system_channel = std::move(sys_end);
  std::shared_ptr<interpreter::Interpreter> in = interpreter::Interpreter::create(std::move(options));
  if (setup) setup(*in);
  // The channel ends are captured by name: a structured binding cannot be captured implicitly by
  // every compiler yet (clang before 16).
  auto serve = [&, &gfx_main = gfx_main, &audio_main = audio_main, &sys_main = sys_main] {
    auto requests = gfx_main.drain_requests();  // first: what their threads sent before is drained next
    for (auto& c : gfx_main.drain_commands()) {
      if (const auto* p = std::get_if<gfx::GfxCommand::Print>(&c.v)) run.printed += p->text + "\n";
      run.commands.push_back(std::move(c));
    }
    for (auto& r : requests) {
      gfx::GfxEvent reply = answer(r.command);
      run.requests.push_back(std::move(r.command));
      (void)core::GfxChannelMain::reply(std::move(r.reply), std::move(reply));
    }
    (void)audio_main.drain_commands();
    (void)audio_main.drain_requests();
    for (auto& m : sys_main.drain_messages())
      if (auto json = core::error_report_json(m)) run.errors.push_back(nlohmann::json::parse(*json));
  };
  {
    interpreter::InterpreterThread thread([in, p = *program] { interpreter::run_program(p, *in); });
    for (;;) {
      const bool done = thread.finished();
      serve();
      if (done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The playback thread SCREEN starts and any timers stop here, while their requests are still served.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!in->end_context_threads(std::chrono::milliseconds(5)) && std::chrono::steady_clock::now() < give_up)
    serve();
  serve();
  return run;
}

// A temporary game folder (write() puts files in it) whose programs run with run().
class GraphicsProgramTest : public ::zv::testing::GameFolderTest {
 protected:
  GraphicsRun run(const std::string& source, const std::function<void(interpreter::Interpreter&)>& setup = {},
                  const RequestAnswer& answer = refuse_request) {
    return run_graphics(source, game_, setup, answer);
  }
};

}  // namespace zv::gfx_statements::testing
