// The splash screen run before a local game: a small embedded Tivra BASIC program that fades the
// player's logo in and out while two lines are typed, run on the game's channels and engines.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/frame_loop_engines.h"
#include "player/program_run.h"
#include "player/settings.h"

namespace zv::player {

// The splash program's source text and its picture (PNG bytes).
std::string_view splash_source();
std::span<const uint8_t> splash_image_png();

// The in-memory files the splash program reads through "vfs://" names.
using VfsFiles = std::map<std::string, std::vector<uint8_t>>;

// The splash run's interpreter: built over the run's channels with a file system that serves
// `VfsFiles` under "vfs://" over a sandbox without a game folder.
class SplashInterpreter : public ProgramInterpreter {
 public:
  // Sets a Float variable before the program runs; a refusal is ignored.
  virtual void set_variable(std::string_view name, double value) = 0;
  // Parses and builds the program (no preprocessing, no line map); the parse error's display
  // text otherwise.
  virtual Status load_program(std::string_view source) = 0;
};

using SplashInterpreterFactory =
    std::function<std::unique_ptr<SplashInterpreter>(const InterpreterChannels&, VfsFiles files)>;

// Runs the splash to its end and, unless the user quit, clears what it left behind (layers,
// sounds, every channel queue, the input state). Returns true when the user quit during it.
bool run_splash(const SplashInterpreterFactory& make_interpreter, const InterpreterChannels& channels,
                MainChannels& mains, std::unique_ptr<GfxEngineApi>& engine, AudioEngineApi* audio_engine,
                WindowSize window_size, bool fullscreen, bool escape_exit, const FrameLoopEnv& env);

}  // namespace zv::player
