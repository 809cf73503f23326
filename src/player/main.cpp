#include "gfx_statements/install.h"
#include "player/allocator_settings.h"
#include "player/cli.h"

int main(int argc, char** argv) {
  zv::player::keep_frame_sized_blocks();
  zv::gfx_statements::install_graphics();
  return zv::player::program_entry(argc, argv);
}
