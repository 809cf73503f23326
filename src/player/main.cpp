#include "graphics/install.h"
#include "player/cli.h"

int main(int argc, char** argv) {
  zv::graphics::install_graphics();
  return zv::player::program_entry(argc, argv);
}
