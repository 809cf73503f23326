#include "player/local_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "core/tivraerror.h"
#include "player/runners.h"
#include "player/vurorizar.h"

namespace zv::player {
namespace fs = std::filesystem;

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

int fail(const std::string& message) {
  std::cerr << message << std::endl;
  return 1;
}

}  // namespace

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
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(std::generic_category().message(errno));
  std::string target = dir.string();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return err(std::generic_category().message(e));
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

int run_loaded_game(const LoadedGame&, const PlayerSettings&) {
  // The purchase configuration, parsing, channels, audio, splash and game run join here.
  std::cerr << "Error: this build can load games but cannot run them yet" << std::endl;
  return 1;
}

int run_local_game(const PlayerSettings& settings) {
  const fs::path game_path = settings.game_path.value_or(fs::path());
  const std::string typed = game_path.string();

  // Declared first so that it outlives every later step and is removed on every return.
  std::optional<TempDir> temp_dir;
  LoadedGame game;

  if (is_bundle_path(game_path)) {
    auto key = bundle_input_key();
    if (!key) return fail("Error: " + key.error());
    {
      auto bundle = VurorIzar::open(game_path, key.value());
      if (!bundle) return fail("Error: Failed to open vurorizar " + typed + ": " + bundle.error().display());
      auto dir = TempDir::create(".tmp");
      if (!dir) return fail("Error: Failed to create temp directory: " + dir.error());
      temp_dir.emplace(std::move(dir).value());
      if (auto watch = remove_after_exit(temp_dir->path()); !watch)
        std::cerr << "[tivraplayer] Warning: the temporary folder will not be removed after a crash: "
                  << watch.error() << std::endl;
      auto r = bundle->extract_all(temp_dir->path());
      if (!r) return fail("Error: Failed to extract vurorizar: " + r.error().display());
    }  // the bundle is released as soon as extraction is done
    game.game_folder = temp_dir->path();
  } else {
    std::error_code ec;
    if (!fs::is_directory(game_path, ec))
      return fail("Error: " + typed + " is not a directory or vurorizar file");
    game.game_folder = game_path;
  }

  if (::chdir(game.game_folder.c_str()) != 0) {
    std::string why = std::generic_category().message(errno);
    return fail("Error: Failed to change to directory " + game.game_folder.string() + ": " + why);
  }

  if (entry_exists("main.tivra")) {
    game.main_file = "main.tivra";
  } else if (entry_exists("main.bas")) {
    game.main_file = "main.bas";
  } else {
    return fail("Error: main.tivra or main.bas not found in " + game.game_folder.string());
  }

  // The purchase configuration (iap.json) is read here, before the source, once purchases exist.
  auto source = load_source_with_imports(game.main_file);
  if (!source) return fail(core::friendly_import_error(source.error()));
  game.source = std::move(source).value();

  return run_loaded_game(game, settings);
}

}  // namespace zv::player
