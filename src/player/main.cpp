#include "gfx_statements/install.h"
#include "player/cli.h"

int main(int argc, char** argv) {
  zv::gfx_statements::install_graphics();
  return zv::player::program_entry(argc, argv);
}
