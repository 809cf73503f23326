// The player's real graphics engine behind the frame loop's interface: a GfxEngine drawing through
// the WebGPU renderer into an SDL window, and the interpreters of the game and splash runs.
#pragma once

#include <filesystem>
#include <memory>

#include "player/frame_loop_engines.h"
#include "player/program_run.h"
#include "player/splash.h"
#include "syntax/ast.h"

namespace zv::interpreter {
class DebugHook;
}

namespace zv::player {

// Makes the engine on the first window request. It fails (with the reason) when the WebGPU
// library cannot be loaded or no window system can be reached, so a player without a display
// ends promptly instead of waiting for a window that never comes.
GfxEngineFactory local_engine_factory();

// The frame loop's surroundings for a local run: the real engine and the process-wide input state.
FrameLoopEnv local_frame_loop_env();

// The game run's interpreter: its file access is confined to `game_dir`. With a debugger, the
// debugger is attached before the program starts.
ProgramInterpreterFactory game_interpreter_factory(
    std::shared_ptr<const syntax::Program> program, std::filesystem::path game_dir,
    std::shared_ptr<interpreter::DebugHook> debugger = nullptr);

// The splash run's interpreter: "vfs://" names from memory, every other name confined to `game_dir`.
SplashInterpreterFactory splash_interpreter_factory(std::filesystem::path game_dir);

}  // namespace zv::player
