#include "gfx_statements/install.h"

#include <mutex>

#include "gfx_statements/draw_statements.h"
#include "gfx_statements/sprite_statements.h"
#include "gfx_statements/text_statements.h"
#include "gfx_statements/tile_map_statements.h"
#include "interpreter/statement_handlers.h"

namespace zv::gfx_statements {

void install_graphics() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The interpreter's own kinds first: SCENE and FREE below replace its handlers with ones that also
    // release and free what the graphics made.
    interpreter::install_interpreter_statements();
    install_screen_statements();
    install_drawing_statements();
    install_layer_statements();
    install_shader_statements();
    install_tile_map_statements();
    install_gamepad_statements();
    install_image_loading_statements();
    install_image_statements();
    install_free_statement();
    install_text_statements();
    install_sprite_statements();
    install_behavior_statements();
  });
}

}  // namespace zv::gfx_statements
