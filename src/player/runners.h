// The three runners the program entry hands over to. Each returns the process exit code.
#pragma once

#include "player/settings.h"

namespace zv::player {

int run_local_game(const PlayerSettings& settings);
int run_remote(const PlayerSettings& settings);
int run_dap(const PlayerSettings& settings);

}  // namespace zv::player
