// Runners whose modes are not built into this player yet.
#include <iostream>

#include "player/cli.h"
#include "player/launcher.h"
#include "player/runners.h"

namespace zv::player {

int run_remote(const PlayerSettings&) {
  std::cerr << "Error: remote mode is not available in this build" << std::endl;
  return 1;
}

// Without a launcher window, starting with no arguments is a missing game argument.
LauncherOutcome run_launcher() {
  std::cerr << "Error: No folder or vurorizar file specified" << std::endl;
  print_usage(std::cerr);
  return LauncherOutcome{std::nullopt, 1};
}

}  // namespace zv::player
