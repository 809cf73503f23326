/*
 * Installs five groups of graphics statements in a fixed order, once per process, even when
 * several threads call it together.
 */
#include "graphics/install.h"

#include <mutex>

#include "graphics/draw_statements.h"
#include "graphics/tile_map_statements.h"

namespace zv::graphics {

void install_graphics() {
  static std::once_flag once;
  std::call_once(once, [] {
    install_screen_statements();
    install_drawing_statements();
    install_layer_statements();
    install_tile_map_statements();
    install_gamepad_statements();
  });
}

}  // namespace zv::graphics
