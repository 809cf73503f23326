// Remote mode: a server runs the game and streams graphics and audio commands; the player draws
// and plays them with its own engines, answers what expects an answer and sends input back.
#pragma once

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "net/remote_client.h"
#include "player/frame_loop_engines.h"
#include "player/settings.h"
#include "player/vurorizar.h"

namespace zv::player {

// The connection as the remote loop uses it; the real one is the remote client.
class RemoteLink {
 public:
  virtual ~RemoteLink() = default;
  virtual void send_event(const gfx::GfxEvent& event) = 0;
  virtual void send_response(const gfx::GfxEvent& event, uint32_t request_id) = 0;
  virtual void send_audio_response(const audio::AudioEvent& event, uint32_t request_id) = 0;
  virtual std::optional<net::RemoteMessage> try_recv() = 0;
};

// Each pass takes the server's messages until none waits or this much time has gone, then draws:
// three quarters of a 60 Hz frame, the rest left for drawing it. (At least one message is taken a
// pass.)
inline constexpr std::chrono::microseconds kRemoteMessageSlice{12'500};
// Room messages nested deeper than this are ignored as text that is not JSON.
inline constexpr size_t kRoomMessageMaxDepth = 64;

struct RemoteLoopSettings {
  WindowSize window_size;
  bool fullscreen = false;
  bool escape_exit = true;
  std::chrono::microseconds message_slice = kRemoteMessageSlice;
};

// Passes of the remote loop until the run ends (closed window, confirmed exit, room full, server
// error, server gone, or no engine could be made). `engine` is filled by the first CreateWindow.
void run_remote_loop(RemoteLink& link, const RemoteLoopSettings& settings, FrameLoopEnv& env,
                     std::unique_ptr<GfxEngineApi>& engine, AudioEngineApi* audio, const VurorIzar* bundle);

}  // namespace zv::player
