// tivra-run: runs a game without a window or sound. Text that the game prints goes to standard output,
// line input is read from standard input, runtime errors are printed as their JSON report on standard
// error. Exit status as the player's: 0 after a run (a non-zero program exit code is only reported), 1
// when the game cannot be loaded, 2 for a bad command line.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "gfx_statements/install.h"
#include "interpreter/headless.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kUsage = "Usage: tivra-run [--no-splash] <game folder | file.bas | file.tivra>\n";
}

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  zv::gfx_statements::install_graphics();
  std::optional<std::string> game;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-splash") continue;  // the headless runner shows no splash anyway
    if (a == "--help" || a == "-h") {
      std::cerr << kUsage;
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
  std::error_code ec;
  fs::path folder = *game, main_file;
  if (fs::is_directory(folder, ec)) {
    main_file = fs::exists(folder / "main.tivra") ? "main.tivra" : "main.bas";
  } else {
    main_file = folder.filename();
    folder = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  }
  folder = fs::canonical(folder, ec);
  if (ec || ::chdir(folder.c_str()) != 0) {
    std::cerr << "Error: cannot open game folder '" << *game << "'\n";
    return 1;
  }
  std::ifstream file(main_file, std::ios::binary);
  if (!file) {
    std::cerr << "Error: no main.tivra or main.bas in '" << *game << "'\n";
    return 1;
  }
  std::stringstream ss;
  ss << file.rdbuf();
  auto program = zv::interpreter::load_program(ss.str(), main_file.string());
  if (!program.ok()) {
    std::cerr << program.error() << "\n";
    return 1;
  }
  auto run = zv::interpreter::run_headless(*program, folder, std::cin, std::cout, std::cerr);
  if (run.exit_code && *run.exit_code != 0)
    std::cerr << "[tivraplayer] Program exited with code " << *run.exit_code << "\n";
  return 0;
}
