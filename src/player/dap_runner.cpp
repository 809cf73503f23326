// The debug-adapter runner: the editor chooses the game over the Debug Adapter Protocol on the
// process's standard input and output, and the game runs in its window under the debugger.
#include <iostream>
#include <sstream>
#include <thread>

#include "audio/engine.h"
#include "core/friendly_error.h"
#include "debug/dap_server.h"
#include "player/game_loading.h"
#include "player/local_engine.h"
#include "player/preprocess.h"
#include "player/program_run.h"
#include "player/runners.h"
#include "util/quit_signal.h"

namespace zv::player {

namespace {

Result<debug::LoadedProgram, std::string> load_dap_program(const std::string& main_file) {
  LoadedGame game;
  game.game_folder = ".";
  game.main_file = main_file;
  auto source = load_source_with_imports(main_file);
  if (!source) return err(core::friendly_import_error(source.error()));
  game.source = std::move(source).value();
  auto built = build_game_program(game);
  if (!built) return err(built.error());
  return debug::LoadedProgram{std::move(built).value(),
                              std::make_shared<const LineMap>(std::move(game.source.line_map))};
}

}  // namespace

int run_dap(const PlayerSettings& settings) {
  // From here on standard output carries only the adapter's frames.
  auto streams = debug::take_standard_streams();
  if (!streams) {
    std::cerr << "[tivraplayer] DAP initialization failed" << std::endl;
    return 1;
  }
  std::unique_ptr<debug::DapServer> server =
      debug::DapServer::initialize(streams.value(), load_dap_program, std::cerr);
  if (util::quit_signalled()) return 0;  // SIGINT or SIGTERM before the launch: a quiet end
  if (!server) {
    std::cerr << "[tivraplayer] DAP initialization failed" << std::endl;
    return 1;
  }

  auto [channels, mains] = create_channels();
  std::unique_ptr<GfxEngineApi> engine;
  // The debug run's file access is confined to the game directory, as a game run's is.
  const std::filesystem::path game_dir = server->game_dir();
  std::unique_ptr<AudioEngineApi> audio_owner;
  {
    audio::AudioEngineOptions options;
    options.folder = game_dir;
    auto made = audio::AudioEngine::new_sdl2(std::move(options));
    if (made.ok())
      audio_owner = std::move(made).value();
    else
      std::cerr << "[tivraplayer] Warning: Failed to initialize audio: " << made.error() << std::endl;
  }

  // What the game would print on the console reaches the editor as output; line input sees the end
  // of input at once.
  debug::DapOutputStream game_output(server->transport(), "stdout");
  std::istringstream no_input;
  FrameLoopEnv env = local_frame_loop_env();
  env.out = &game_output;
  env.in = &no_input;

  std::thread reader = server->spawn_reader_thread(std::cerr);
  run_game(game_interpreter_factory(server->program(), game_dir, server->debugger()), channels, mains, engine,
           audio_owner.get(), settings.window_size, settings.fullscreen, settings.escape_exit, std::nullopt, env,
           game_dir,
           [&](const QuitFlag& quit) {
             server->session()->attach_run(quit);
             server->report_stopped_on_entry();
           },
           MusicBankNotes::RejectedOnly);
  game_output.flush();
  server->report_exit(0);
  reader.join();
  return 0;
}

}  // namespace zv::player
