// The launcher window shown when the player starts without arguments.
#pragma once

#include <optional>
#include <string>

#include "player/settings.h"

namespace zv::player {

// What the launcher hands back when the user picks a game.
struct LaunchChoice {
  std::string game_path;
  std::optional<WindowSize> window_size;  // absent when full screen was chosen
  bool fullscreen = false;
};

struct LauncherOutcome {
  std::optional<LaunchChoice> choice;  // absent: nothing to start
  int exit_code = 0;                   // the process exit code when nothing is started
};

LauncherOutcome run_launcher();

}  // namespace zv::player
