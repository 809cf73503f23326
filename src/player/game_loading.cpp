/*
 * Turns the path given for a game into loaded source, and loaded source into a compiled program. A
 * bundle is unpacked into a temporary folder watched over by a forked helper, while a plain folder
 * is used in place. From there both take the same path: change into the folder, pick the main
 * file, read it with its imports. The change of directory holds for the whole process, and the
 * later steps depend on it because they open their files by relative names.
 */
#include "player/game_loading.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "core/friendly_error.h"
#include "player/vurorizar.h"
#include "syntax/compile.h"
#include "util/text.h"

namespace zv::player {
using util::ascii_iequals;
using util::errno_text;
namespace fs = std::filesystem;

namespace {

// A lookup that fails counts as absent instead of throwing. A folder of that name counts as
// present.
bool file_entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

bool is_bundle_path(const fs::path& path) {
  // The last component, ignoring trailing separators ("levels.vurorizar/" names levels.vurorizar).
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string name = fs::path(text).filename().string();
  if (name.empty() || name == "..") return false;
  size_t dot = name.rfind('.');
  // A name that merely starts with its one dot has no extension: `.vurorizar` is refused,
  // `a.VURORIZAR` accepted.
  if (dot == std::string::npos || dot == 0) return false;
  return ascii_iequals(std::string_view(name).substr(dot + 1), "vurorizar");
}

// The helper blocks on a pipe nobody writes to. When this process ends, the kernel closes its
// write end, the read returns 0 and the helper deletes the folder.
Status remove_after_exit(const fs::path& dir) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(errno_text(errno));
  std::string target = dir.string();
  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, since the closes may overwrite errno.
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return err(errno_text(e));
  }
  if (pid == 0) {
    // The helper: away from the terminal's signals, silent, waiting for the pipe to close.
    ::setsid();
    // The helper must also close its own copy of the write end, or the pipe would stay open and
    // the read below would not return.
    for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
    ::close(fds[1]);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      // Holding on to the inherited streams would keep a reader of the player's piped output
      // waiting for as long as the helper lives.
      for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
      if (null_fd > 2) ::close(null_fd);
    }
    char c;
    while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
    }
    // A folder already removed by the normal path is no error here. `_exit` then skips the exit
    // handlers and the unflushed stream buffers copied from the parent.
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
  auto program = syntax::compile(game.source.source, game.source.line_map);
  if (program.ok()) return std::move(program).value();
  const syntax::CompileError& e = program.error();
  // Only build errors get the prefix here; messages of the other stages pass through unchanged.
  return err(e.stage == syntax::CompileError::Stage::Build ? "Error: " + e.message : e.message);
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
      // Started before the extraction, so that a crash halfway through it is covered too. Without
      // the helper the game still loads.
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
    if (!file_entry_exists(*main_file)) return err("Error: " + *main_file + " not found in " + game.game_folder.string());
    game.main_file = *main_file;
  } else if (file_entry_exists("main.tivra")) {
    game.main_file = "main.tivra";
  } else if (file_entry_exists("main.bas")) {
    game.main_file = "main.bas";
  } else {
    return err("Error: main.tivra or main.bas not found in " + game.game_folder.string());
  }

  // Must follow the `chdir`, as iap.json is looked up in the current directory.
  if (with_purchases) game.iap_config = load_iap_config(std::cerr);
  auto source = load_source_with_imports(game.main_file);
  if (!source) return err(core::friendly_import_error(source.error()));
  game.source = std::move(source).value();
  return game;
}

}  // namespace zv::player
