// One program run: the program executes on an interpreter thread of its own while the main thread
// runs the frame loop until that thread has ended.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "audio/channel.h"
#include "core/channels.h"
#include "gfx/channel.h"
#include "player/frame_loop_engines.h"
#include "player/settings.h"
#include "player/system_service.h"

namespace zv::player {

// The interpreter-side channel ends that every interpreter of a run shares.
struct InterpreterChannels {
  std::shared_ptr<core::GfxChannel> gfx;
  std::shared_ptr<core::AudioChannel> audio;
  std::shared_ptr<core::SystemChannel> system;
};

// The main-thread channel ends, owned by the runner.
struct MainChannels {
  core::GfxChannelMain gfx;
  core::AudioChannelMain audio;
  core::SystemChannelMain system;
};

// Creates the three pairs, in the order graphics, audio, system.
std::pair<InterpreterChannels, MainChannels> create_channels();

// The interpreter of one run, with its own copy of the program's statements.
class ProgramInterpreter {
 public:
  virtual ~ProgramInterpreter() = default;
  // The shared quit flag that the program polls before every statement.
  virtual QuitFlag quit_flag() = 0;
  // Opens the default screen, runs the top-level statements, stops timers and threads at the end.
  virtual void run_program() = 0;
  // True when the program ended by END or by a runtime error.
  virtual bool has_ended() const = 0;
};

// Builds the interpreter of a run over the given channel ends (no game directory, no host file
// callback, no ready file system) holding a copy of the program's statements.
using ProgramInterpreterFactory =
    std::function<std::unique_ptr<ProgramInterpreter>(const InterpreterChannels&)>;

// The interpreter thread's bodies: the game's returns whether the program had ended.
bool program_thread_body(std::unique_ptr<ProgramInterpreter> interpreter);
void splash_thread_body(std::unique_ptr<ProgramInterpreter> interpreter);

// Called on the main thread once the interpreter thread has started, with the run's quit flag.
using RunStarted = std::function<void(const QuitFlag&)>;

// What the run says of "music.tvm": every outcome (loaded, unreadable, not UTF-8, rejected), or
// only a bank the audio engine rejects (the debug adapter's run, whose console is the editor's).
enum class MusicBankNotes { Every, RejectedOnly };

// Runs the game to its end: loads "music.tvm" from `game_dir` into the audio engine, starts the
// interpreter thread, runs the frame loop until it has been joined and shuts the audio down.
void run_game(const ProgramInterpreterFactory& make_interpreter, const InterpreterChannels& channels,
              MainChannels& mains, std::unique_ptr<GfxEngineApi>& engine, AudioEngineApi* audio_engine,
              WindowSize window_size, bool fullscreen, bool escape_exit, std::optional<IapCommandSender> iap,
              const FrameLoopEnv& env, const std::filesystem::path& game_dir = ".",
              const RunStarted& on_started = nullptr, MusicBankNotes music_notes = MusicBankNotes::Every);

}  // namespace zv::player
