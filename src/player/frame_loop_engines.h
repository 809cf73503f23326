// What the frame loop drives on the main thread: the graphics engine (created on the first window
// request through a factory) and the audio engine. The audio engine implements its interface
// itself, the graphics engine through the player's window (`local_engine.cpp`); tests use fakes.
// Both give the same outcome for a command (`core::CommandOutcome`).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine_api.h"
#include "core/command_outcome.h"
#include "gfx/channel.h"
#include "util/result.h"

namespace zv::player {

using audio::AudioEngineApi;
using core::CommandOutcome;

struct LoginCredentials {
  std::string username;
  std::string password;
};

class GfxEngineApi {
 public:
  virtual ~GfxEngineApi() = default;
  // Pumps the window once; the events gathered since the last call, in order.
  virtual std::vector<gfx::GfxEvent> poll_events() = 0;
  virtual CommandOutcome<gfx::GfxEvent> handle_command(gfx::GfxCommand command) = 0;
  // The modal "Ready to go?" prompt; true when the user chose to exit. `typed_ahead`: the keys pressed
  // after the Escape that opened it, read by nobody yet, oldest first; the prompt answers from them
  // first and takes off the front those it has read.
  virtual bool run_exit_dialog(std::deque<std::string>& typed_ahead) = 0;
  // Whether Escape opens that prompt: then Escape during line input comes as its key, and the line
  // goes on with its text when the user stays; otherwise it cancels the line.
  virtual void set_escape_exit(bool) {}
  // The modal login dialog; nothing when cancelled.
  virtual std::optional<LoginCredentials> run_login_dialog() = 0;
  virtual void update_and_render() = 0;
  virtual void present() = 0;
  // Whether a frame batch is open (a BeginFrame handled and its EndFrame not yet) and holds frames
  // back: a present then shows nothing. A line input waiting inside the batch lets frames through.
  virtual bool frame_open() const { return false; }
  // The refresh rate of the window's display in hertz (0 when unknown, which paces at 60);
  // nothing when there is no display to keep pace with.
  virtual std::optional<double> refresh_hz() { return std::nullopt; }
  // Events produced since the last call, without pumping the window.
  virtual std::vector<gfx::GfxEvent> take_events() = 0;
  // The replies announced by a ticket (a picture decoded off this thread) that have come since the
  // last call, in the order their commands came.
  virtual std::vector<core::LateReply<gfx::GfxEvent>> take_late_replies() { return {}; }
  // Called, on any thread, each time such a reply is ready to take.
  virtual void set_late_reply_signal(std::function<void()>) {}
  // The run that waits for those replies has ended: none of them comes, nor is its picture kept.
  virtual void drop_late_replies() {}
};

// The exit prompt opened by the Escape at `events[at]`, a batch of window events. The keys pressed
// after it in the same batch came before the prompt could read them: it answers from them first (a
// `y` typed right behind the Escape answers it), and those it read are taken out of `events`, so that
// the game never sees them. True when the person chose to exit.
inline bool run_exit_prompt(GfxEngineApi& engine, std::vector<gfx::GfxEvent>& events, std::size_t at) {
  std::deque<std::string> ahead;
  for (std::size_t i = at + 1; i < events.size(); ++i)
    if (const auto* key = events[i].get<gfx::GfxEvent::KeyDown>()) ahead.push_back(key->key);
  const std::size_t typed = ahead.size();
  const bool quit = engine.run_exit_dialog(ahead);
  std::size_t read = typed - ahead.size();
  for (std::size_t i = at + 1; i < events.size() && read > 0;) {
    if (events[i].is<gfx::GfxEvent::KeyDown>()) {
      events.erase(events.begin() + static_cast<std::ptrdiff_t>(i));
      --read;
    } else {
      ++i;
    }
  }
  return quit;
}

// Creates the renderer (no window yet) and the graphics engine over it; the error text otherwise.
using GfxEngineFactory = std::function<Result<std::unique_ptr<GfxEngineApi>>()>;

// The loop's surroundings: how the engine is made, the process-wide input state, and the
// standard streams (console printing and line input while no engine exists, log lines).
struct FrameLoopEnv {
  GfxEngineFactory create_engine;
  std::function<void(const gfx::GfxEvent&)> apply_input;  // input state update, before forwarding
  std::function<void()> reset_input;                      // clears the input state
  // Called when the person ends the run (the window closed, Yes at the exit prompt, a quit signal):
  // the local player has the process end soon whatever the game's statement under way still does.
  std::function<void()> on_user_quit;
  std::istream* in = &std::cin;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
};

}  // namespace zv::player
