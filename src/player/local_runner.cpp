#include "player/local_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "audio/engine.h"
#include "core/tivraerror.h"
#include "grammar/parse_tree.h"
#include "player/audio_adapter.h"
#include "player/local_engine.h"
#include "player/program_run.h"
#include "player/runners.h"
#include "player/splash.h"
#include "player/vurorizar.h"
#include "syntax/ast_builder.h"
#include "util/text.h"

namespace zv::player {
using util::ascii_iequals;
using util::errno_text;
namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

int fail(const std::string& message) {
  std::cerr << message << std::endl;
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
  log << "[tivraplayer] Spawning IAP client for endpoint: " << util::printable(net::redact_endpoint(endpoint))
      << std::endl;
  net::IapRequestSender sender = net::spawn_iap_client(endpoint, system.event_sink());
  return IapCommandSender([sender](IapRequest r) { (void)sender.send(std::move(r)); });
}

bool is_bundle_path(const fs::path& path) {
  // The last component, ignoring trailing separators ("levels.vurorizar/" names levels.vurorizar).
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string name = fs::path(text).filename().string();
  if (name.empty() || name == "..") return false;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return ascii_iequals(std::string_view(name).substr(dot + 1), "vurorizar");
}

Status remove_after_exit(const fs::path& dir) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(errno_text(errno));
  std::string target = dir.string();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return err(errno_text(e));
  }
  if (pid == 0) {
    // The helper: away from the terminal's signals, silent, waiting for the pipe to close.
    ::setsid();
    for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
    ::close(fds[1]);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
      if (null_fd > 2) ::close(null_fd);
    }
    char c;
    while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
    }
    std::error_code ec;
    fs::remove_all(target, ec);
    ::_exit(0);
  }
  ::close(fds[0]);
  // The write end stays open for the life of this process; it is closed on exec, so only
  // this process keeps the helper waiting.
  return {};
}

Result<std::shared_ptr<const syntax::Program>> build_game_program(const LoadedGame& game) {
  // Parsed from the combined source, every statement carrying its file and line.
  auto tree = grammar::parse_program(game.source.source);
  if (!tree.ok()) return err(core::friendly_parse_error(tree.error().render(), game.source.line_map));
  auto built = syntax::build_program_with_line_map(*tree, game.source.line_map);
  if (!built.ok()) return err("Error: " + built.error());
  return std::make_shared<const syntax::Program>(std::move(built).value());
}

int run_loaded_game(const LoadedGame& game, const PlayerSettings& settings) {
  auto built = build_game_program(game);
  if (!built.ok()) return fail(built.error());
  std::shared_ptr<const syntax::Program> program = std::move(built).value();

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
      audio_owner = std::make_unique<AudioEngineAdapter>(std::move(made).value());
    else
      std::cerr << "[tivraplayer] Warning: Failed to initialize audio: " << made.error() << std::endl;
  }
  AudioEngineApi* audio_engine = audio_owner.get();

  // The purchase server's client, for the game run only; dropping the sender closes its queue.
  std::optional<IapCommandSender> iap = start_purchase_client(game.iap_config, mains.system, std::cerr);

  // Remember whether the engine could ever be made: without one the game was never shown.
  FrameLoopEnv env = local_frame_loop_env();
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

Result<LoadedGame> load_local_game(const fs::path& game_path, std::optional<TempDir>& temp_dir,
                                   const std::optional<std::string>& main_file, bool with_purchases) {
  const std::string typed = util::printable(game_path.string());
  LoadedGame game;

  if (is_bundle_path(game_path)) {
    auto key = bundle_input_key();
    if (!key) return err("Error: " + key.error());
    {
      auto bundle = VurorIzar::open(game_path, key.value());
      if (!bundle) return err("Error: Failed to open vurorizar " + typed + ": " + bundle.error().display());
      auto dir = TempDir::create(".tmp");
      if (!dir) return err("Error: Failed to create temp directory: " + dir.error());
      temp_dir.emplace(std::move(dir).value());
      if (auto watch = remove_after_exit(temp_dir->path()); !watch)
        std::cerr << "[tivraplayer] Warning: the temporary folder will not be removed after a crash: "
                  << watch.error() << std::endl;
      auto r = bundle->extract_all(temp_dir->path());
      if (!r) return err("Error: Failed to extract vurorizar: " + r.error().display());
    }  // the bundle is released as soon as extraction is done
    game.game_folder = temp_dir->path();
  } else {
    std::error_code ec;
    if (!fs::is_directory(game_path, ec)) return err("Error: " + typed + " is not a directory or vurorizar file");
    game.game_folder = game_path;
  }

  if (::chdir(game.game_folder.c_str()) != 0) {
    std::string why = errno_text(errno);
    return err("Error: Failed to change to directory " + game.game_folder.string() + ": " + why);
  }

  if (main_file) {
    if (!entry_exists(*main_file)) return err("Error: " + *main_file + " not found in " + game.game_folder.string());
    game.main_file = *main_file;
  } else if (entry_exists("main.tivra")) {
    game.main_file = "main.tivra";
  } else if (entry_exists("main.bas")) {
    game.main_file = "main.bas";
  } else {
    return err("Error: main.tivra or main.bas not found in " + game.game_folder.string());
  }

  if (with_purchases) game.iap_config = load_iap_config(std::cerr);
  auto source = load_source_with_imports(game.main_file);
  if (!source) return err(core::friendly_import_error(source.error()));
  game.source = std::move(source).value();
  return game;
}

int run_local_game(const PlayerSettings& settings) {
  // Declared first so that it outlives every later step and is removed on every return.
  std::optional<TempDir> temp_dir;
  auto game = load_local_game(settings.game_path.value_or(fs::path()), temp_dir, std::nullopt, true);
  if (!game.ok()) return fail(game.error());
  return run_loaded_game(game.value(), settings);
}

}  // namespace zv::player
