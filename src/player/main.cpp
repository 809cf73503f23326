/*
 * Makes four set-up calls, then hands the command line to program_entry, whose result becomes the
 * exit code.
 */
#include "gfx_statements/install.h"
#include "player/cli.h"
#include "player/startup_settings.h"
#include "util/thread_heaps.h"

int main(int argc, char** argv) {
  zv::player::keep_frame_sized_blocks();
  zv::util::bound_thread_heaps();
  zv::player::prefer_single_thread_rasteriser();
  zv::gfx_statements::install_graphics();
  return zv::player::program_entry(argc, argv);
}
