// Graphics statements.
#include "grammar/rules.h"

namespace zv::grammar::rules {

using namespace peg;

ZV_NODE(graphics_stmt,
        alt(scene_stmt, screen_text_stmt, screen_stmt, cls_stmt, preset_stmt, pset_stmt, line_stmt,
            circle_stmt, polygon_stmt, begin_frame_stmt, end_frame_stmt, loadimg_stmt, newimage_stmt,
            asimage_stmt, putimage_stmt, getimage_stmt, texttoimage_stmt, tospritesheet_stmt, setimage_stmt,
            create_layer_stmt, create_map_stmt, set_layer_stmt, set_scroll_stmt, set_cursor_stmt,
            reset_layers_stmt, gfx_color_stmt, gfx_locate_stmt, gfx_window_stmt, gfx_print_stmt,
            loadfont_stmt, font_reset_stmt, setfont_stmt, palette_stmt, enable_sprite_stmt,
            disable_sprite_stmt, set_sprite_stmt, move_sprite_stmt, hide_sprite_stmt, show_sprite_stmt,
            sprite_reset_stmt, boundary_stmt, set_mutation_stmt, set_mutationpoint_stmt, emit_particle_stmt,
            free_stmt))
ZV_NODE(gfx_color_stmt, seq(K("color"), expression, opt(seq(L(","), expression))))

}  // namespace zv::grammar::rules
