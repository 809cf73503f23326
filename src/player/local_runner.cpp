#include "player/local_runner.h"

#include <iostream>

#include "audio/engine.h"
#include "core/error_output.h"
#include "gfx/wgpu/wgpu_renderer.h"
#include "net/remote_url.h"
#include "player/local_engine.h"
#include "player/program_run.h"
#include "player/runners.h"
#include "player/splash.h"
#include "util/quit_signal.h"

namespace zv::player {
namespace fs = std::filesystem;

namespace {

// A game that cannot start: its message on standard error (and to the launcher that started it).
int fail_run(const std::string& message) {
  core::write_start_error(std::cerr, message);
  return 1;
}

}  // namespace

std::optional<IapCommandSender> start_purchase_client(const std::optional<IapConfig>& config,
                                                      core::SystemChannelMain& system, std::ostream& log) {
  if (!config || config->providers.provider_for_platform(Platform::Desktop) != IapProvider::IapServer)
    return std::nullopt;
  if (!config->iap_server) {
    log << "[tivraplayer] Warning: IAP Server provider configured but no endpoint" << std::endl;
    return std::nullopt;
  }
  const std::string& endpoint = config->iap_server->endpoint;  // the token stays behind
  log << "[tivraplayer] Spawning IAP client for endpoint: " << net::printable_url(endpoint)
      << std::endl;
  net::IapRequestSender sender = net::spawn_iap_client(endpoint, system.event_sink());
  return IapCommandSender([sender](IapRequest r) -> std::optional<std::string> {
    if (sender.send(std::move(r))) return std::nullopt;
    return sender.end_reason();
  });
}

int run_loaded_game(const LoadedGame& game, const PlayerSettings& settings) {
  auto built = build_game_program(game);
  if (util::quit_signalled()) return 0;  // SIGINT or SIGTERM while loading: a quiet end
  if (!built.ok()) return fail_run(built.error());
  std::shared_ptr<const syntax::Program> program = std::move(built).value();
  // The splash or the game opens a window at once: the GPU's start-up begins now, beside the
  // rest of the start, and has ended whichever way the run ends.
  struct GpuStartup {
    GpuStartup() { gfx::WgpuRenderer::prepare_gpu_in_background(); }
    ~GpuStartup() { gfx::WgpuRenderer::finish_gpu_preparation(); }
  } gpu_startup;

  auto [channels, mains] = create_channels();
  std::unique_ptr<GfxEngineApi> engine;  // filled by the first window request, kept for the game
  const fs::path game_dir = fs::current_path();
  // Without a sound device the game runs silent. Clip files are read only inside the game folder.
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
  AudioEngineApi* audio_engine = audio_owner.get();

  // The purchase server's client, for the game run only; dropping the sender closes its queue.
  std::optional<IapCommandSender> iap = start_purchase_client(game.iap_config, mains.system, std::cerr);

  // Remember whether the engine could ever be made: without one the game was never shown.
  FrameLoopEnv env = local_frame_loop_env();
  // A game closed by the person ends within the quit signals' grace, whatever statement it runs.
  env.on_user_quit = util::end_process_soon;
  auto engine_failed = std::make_shared<bool>(false);
  env.create_engine = [make = env.create_engine, engine_failed]() {
    auto made = make();
    if (!made.ok()) *engine_failed = true;
    return made;
  };

  if (settings.no_splash) {
    std::cerr << "[tivraplayer] Splash skipped (--no-splash flag)" << std::endl;
  } else if (run_splash(splash_interpreter_factory(game_dir), channels, mains, engine, audio_engine,
                        settings.window_size, settings.fullscreen, settings.escape_exit, env)) {
    return 0;  // the user quit during the splash
  }
  run_game(game_interpreter_factory(program, game_dir), channels, mains, engine, audio_engine,
           settings.window_size, settings.fullscreen, settings.escape_exit, std::move(iap), env, game_dir);
  // A game that asked for a window the player could not open was never shown: not a success.
  return *engine_failed && !engine ? 1 : 0;
}

int run_local_game(const PlayerSettings& settings) {
  // Declared first so that it outlives every later step and is removed on every return.
  std::optional<TempDir> temp_dir;
  auto game = load_local_game(settings.game_path.value_or(fs::path()), temp_dir, std::nullopt, true);
  if (util::quit_signalled()) return 0;  // SIGINT or SIGTERM while loading: a quiet end
  if (!game.ok()) return fail_run(game.error());
  return run_loaded_game(game.value(), settings);
}

}  // namespace zv::player
