// What the frame loop drives on the main thread: the graphics engine (created on the first window
// request through a factory) and the audio engine. The real engines implement these interfaces;
// tests use fakes.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/channel.h"
#include "core/channels.h"
#include "gfx/channel.h"
#include "util/result.h"

namespace zv::player {

// The events an engine produced for one command, and the reply for its sender, if any; a reply
// that comes later is announced by its ticket instead.
template <typename Event>
struct CommandOutcome {
  std::vector<Event> events;
  std::optional<Event> reply;
  std::optional<uint64_t> later = std::nullopt;
};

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
  // The modal "Ready to go?" prompt; true when the user chose to exit.
  virtual bool run_exit_dialog() = 0;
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
  virtual std::vector<std::pair<uint64_t, gfx::GfxEvent>> take_late_replies() { return {}; }
  // Called, on any thread, each time such a reply is ready to take.
  virtual void set_late_reply_signal(std::function<void()>) {}
  // The run that waits for those replies has ended: none of them comes, nor is its picture kept.
  virtual void drop_late_replies() {}
};

class AudioEngineApi {
 public:
  virtual ~AudioEngineApi() = default;
  virtual CommandOutcome<audio::AudioEvent> handle_command(audio::AudioCommand command) = 0;
  // Advances fades and removes finished sounds.
  virtual std::vector<audio::AudioEvent> update() = 0;
  // The replies announced by a ticket that have come since the last call.
  virtual std::vector<std::pair<uint64_t, audio::AudioEvent>> take_late_replies() { return {}; }
  // The run that waits for those replies has ended: the sounds still being decoded are not kept.
  virtual void drop_late_replies() {}
};

// Creates the renderer (no window yet) and the graphics engine over it; the error text otherwise.
using GfxEngineFactory = std::function<Result<std::unique_ptr<GfxEngineApi>>()>;

// The loop's surroundings: how the engine is made, the process-wide input state, and the
// standard streams (console printing and line input while no engine exists, log lines).
struct FrameLoopEnv {
  GfxEngineFactory create_engine;
  std::function<void(const gfx::GfxEvent&)> apply_input;  // input state update, before forwarding
  std::function<void()> reset_input;                      // clears the input state
  std::istream* in = &std::cin;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
};

}  // namespace zv::player
