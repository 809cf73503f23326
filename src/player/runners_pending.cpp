// Runners whose modes are not built into this player yet.
#include <iostream>

#include "player/runners.h"

namespace zv::player {

int run_local_game(const PlayerSettings&) {
  std::cerr << "Error: this build cannot run games yet" << std::endl;
  return 1;
}

int run_remote(const PlayerSettings&) {
  std::cerr << "Error: remote mode is not available in this build" << std::endl;
  return 1;
}

int run_dap(const PlayerSettings&) {
  std::cerr << "[tivraplayer] DAP initialization failed" << std::endl;
  return 1;
}

}  // namespace zv::player
