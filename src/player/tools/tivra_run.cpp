// tivra-run: runs a game without a window or sound. Text that the game prints goes to standard output,
// line input is read from standard input (an INPUT after its end stops the game with a runtime
// error), runtime errors are printed as their JSON report on standard error (followed by their
// friendly text when standard error is a terminal). Exit status: 0 after a run that ended without an
// error (a program's own exit code is only reported), 1 when the game cannot be loaded, does not
// parse or stopped with a runtime error, 2 for a bad command line.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/error_output.h"
#include "gfx_statements/install.h"
#include "interpreter/headless.h"
#include "player/game_loading.h"
#include "util/quit_signal.h"
#include "util/thread_heaps.h"
#include "util/temp_dir.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kUsage = "Usage: tivra-run [--no-splash] <game folder | file.bas | file.tivra>\n";
}

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  // Each printed line goes out at once, also into a pipe: a run that is killed still shows its output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // SIGINT and SIGTERM end the run as the player's window close does: a file being written is
  // finished, not cut.
  zv::util::bound_thread_heaps();
  zv::util::install_quit_signals();
  zv::gfx_statements::install_graphics();
  // A person reading a terminal gets each runtime error's friendly text after its JSON line, and an
  // error that stops the game before it runs as plain text.
  zv::core::set_error_report_echo({::isatty(STDERR_FILENO) == 1, -1});
  std::optional<std::string> game;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-splash") continue;  // the headless runner shows no splash anyway
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;  // asked for: the answer, not an error
      return 0;
    }
    if (a.rfind('-', 0) == 0 || game) {
      std::cerr << kUsage;
      return 2;
    }
    game = a;
  }
  if (!game) {
    std::cerr << "Error: no game given\n" << kUsage;
    return 1;
  }
  // Loaded as the player loads it (bundle or folder, imports expanded); a source file given by
  // name runs in place of the folder's main file.
  std::error_code ec;
  fs::path where = *game;
  std::optional<std::string> main_file;
  if (!fs::is_directory(where, ec) && !zv::player::is_bundle_path(where)) {
    main_file = where.filename().string();
    where = where.has_parent_path() ? where.parent_path() : fs::path(".");
  }
  std::optional<zv::TempDir> temp_dir;
  auto loaded = zv::player::load_local_game(where, temp_dir, main_file);
  if (!loaded.ok()) {
    zv::core::write_start_error(std::cerr, loaded.error());
    return 1;
  }
  auto program = zv::player::build_game_program(loaded.value());
  if (!program.ok()) {
    zv::core::write_start_error(std::cerr, program.error());
    return 1;
  }
  const fs::path folder = fs::current_path();
  auto run = zv::interpreter::run_headless(*program, folder, std::cin, std::cout, std::cerr);
  if (run.exit_code && *run.exit_code != 0)
    std::cerr << "[tivraplayer] Program exited with code " << *run.exit_code << "\n";
  // A script or CI job sees that the game failed.
  return run.error_reports.empty() ? 0 : 1;
}
