// Runners whose modes are not built into this player yet.
#include <iostream>

#include "player/cli.h"
#include "player/launcher.h"
#include "player/runners.h"

namespace zv::player {

int run_dap(const PlayerSettings&) {
  std::cerr << "[tivraplayer] DAP initialization failed" << std::endl;
  return 1;
}

}  // namespace zv::player
