// The main-thread frame loop of one program run (splash, game or debug-adapter program): pumps
// the window, serves the graphics, audio and system channels, renders and presents, advances the
// audio engine, and ends after the pass in which the program finished, the window closed, the
// exit prompt was confirmed, the program's exit message arrived or the engine could not be made.
#pragma once

#include <memory>

#include "audio/channel.h"
#include "core/channels.h"
#include "gfx/channel.h"
#include "player/frame_loop_engines.h"
#include "player/program_run_thread.h"
#include "player/settings.h"
#include "player/system_service.h"

namespace zv::player {

// Runs the loop until the run ends, then joins the interpreter thread. On the way out it sets the
// quit flag, releases a pending line input and keeps draining every queue (dropping requests
// unanswered) until the interpreter thread has finished, so the join cannot hang. Returns true
// when the user closed the window or confirmed the exit prompt.
bool run_frame_loop(core::GfxChannelMain& gfx, core::AudioChannelMain& audio, core::SystemChannelMain& system,
                    std::unique_ptr<GfxEngineApi>& engine, AudioEngineApi* audio_engine,
                    InterpreterThread thread, QuitFlag quit, WindowSize window_size, bool fullscreen,
                    bool escape_exit, const IapCommandSender* iap, const FrameLoopEnv& env);

// The scale that maps a program's requested resolution onto the player's window size.
void rewrite_create_window(gfx::GfxCommand::CreateWindow& cw, WindowSize window_size, bool fullscreen);

}  // namespace zv::player
