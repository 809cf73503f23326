// Statement builders that are not written yet: each stops the build with an internal error naming the
// rule. Remove an entry here when its real builder lands.
#include "syntax/ast_builder.h"

namespace zv::syntax::ast_builder {

// Gives statement rules and a few converters a body that ends the build at once, so that code
// calling them can link while they build nothing. The macro takes the function name and the rule
// separately, and the rule it reports is the one written in the entry, not one read from the node,
// whose parameter stays unnamed. `unreachable` is [[noreturn]], so the bodies need no return
// statement. The failure unwinds as BuildFailure up to the entry points, so a single statement of
// such a rule turns the whole build into an error value.
#define ZV_PENDING(name, rule) \
  StatementKind name(Node) { unreachable("No builder yet for statement rule: ", Rule::rule); }

// The function name must be the rule with `build_` in front, since ZV_STATEMENT_BUILDERS declares
// exactly that name. The message prefix ends in a colon and a space because `unreachable` puts the
// rule name straight after it: this entry reports "No builder yet for statement rule:
// for_sprites_stmt".
ZV_PENDING(build_for_sprites_stmt, for_sprites_stmt)
ZV_PENDING(build_for_collisions_stmt, for_collisions_stmt)
ZV_PENDING(build_for_mapdata_stmt, for_mapdata_stmt)
ZV_PENDING(build_for_purchase_stmt, for_purchase_stmt)
ZV_PENDING(build_screen_text_stmt, screen_text_stmt)
ZV_PENDING(build_screen_stmt, screen_stmt)
ZV_PENDING(build_cls_stmt, cls_stmt)
ZV_PENDING(build_pset_stmt, pset_stmt)
ZV_PENDING(build_preset_stmt, preset_stmt)
ZV_PENDING(build_line_stmt, line_stmt)
ZV_PENDING(build_circle_stmt, circle_stmt)
ZV_PENDING(build_polygon_stmt, polygon_stmt)
ZV_PENDING(build_loadimg_stmt, loadimg_stmt)
ZV_PENDING(build_newimage_stmt, newimage_stmt)
ZV_PENDING(build_asimage_stmt, asimage_stmt)
ZV_PENDING(build_putimage_stmt, putimage_stmt)
ZV_PENDING(build_getimage_stmt, getimage_stmt)
ZV_PENDING(build_texttoimage_stmt, texttoimage_stmt)
ZV_PENDING(build_tospritesheet_stmt, tospritesheet_stmt)
ZV_PENDING(build_setimage_stmt, setimage_stmt)
ZV_PENDING(build_create_layer_stmt, create_layer_stmt)
ZV_PENDING(build_create_map_stmt, create_map_stmt)
ZV_PENDING(build_set_layer_stmt, set_layer_stmt)
ZV_PENDING(build_set_scroll_stmt, set_scroll_stmt)
ZV_PENDING(build_set_cursor_stmt, set_cursor_stmt)
ZV_PENDING(build_gfx_color_stmt, gfx_color_stmt)
ZV_PENDING(build_gfx_locate_stmt, gfx_locate_stmt)
ZV_PENDING(build_gfx_window_stmt, gfx_window_stmt)
ZV_PENDING(build_gfx_print_stmt, gfx_print_stmt)
ZV_PENDING(build_loadfont_stmt, loadfont_stmt)
ZV_PENDING(build_setfont_stmt, setfont_stmt)
ZV_PENDING(build_palette_stmt, palette_stmt)
ZV_PENDING(build_enable_sprite_stmt, enable_sprite_stmt)
ZV_PENDING(build_disable_sprite_stmt, disable_sprite_stmt)
ZV_PENDING(build_set_sprite_stmt, set_sprite_stmt)
ZV_PENDING(build_move_sprite_stmt, move_sprite_stmt)
ZV_PENDING(build_hide_sprite_stmt, hide_sprite_stmt)
ZV_PENDING(build_show_sprite_stmt, show_sprite_stmt)
ZV_PENDING(build_sprite_reset_stmt, sprite_reset_stmt)
ZV_PENDING(build_boundary_stmt, boundary_stmt)
ZV_PENDING(build_set_mutation_stmt, set_mutation_stmt)
ZV_PENDING(build_set_mutationpoint_stmt, set_mutationpoint_stmt)
ZV_PENDING(build_emit_particle_stmt, emit_particle_stmt)
ZV_PENDING(build_free_stmt, free_stmt)
ZV_PENDING(build_behavior_def, behavior_def)
ZV_PENDING(build_pattern_def, pattern_def)
ZV_PENDING(build_shader_def, shader_def)
ZV_PENDING(build_loadwav_stmt, loadwav_stmt)
ZV_PENDING(build_loadmp3_stmt, loadmp3_stmt)
ZV_PENDING(build_fademp3_stmt, fademp3_stmt)
ZV_PENDING(build_fademusic_stmt, fademusic_stmt)
ZV_PENDING(build_playwav_stmt, playwav_stmt)
ZV_PENDING(build_playmp3_stmt, playmp3_stmt)
ZV_PENDING(build_stopwav_stmt, stopwav_stmt)
ZV_PENDING(build_stopmp3_stmt, stopmp3_stmt)
ZV_PENDING(build_playmusic_stmt, playmusic_stmt)
ZV_PENDING(build_play_stmt, play_stmt)
ZV_PENDING(build_sound_stmt, sound_stmt)
ZV_PENDING(build_tivranet_block, tivranet_block)
ZV_PENDING(build_call_player_stmt, call_player_stmt)
ZV_PENDING(build_stop_player_stmt, stop_player_stmt)
ZV_PENDING(build_gamepad_map, gamepad_map)
ZV_PENDING(build_gamepad_setimage, gamepad_setimage)
ZV_PENDING(build_gamepad_alpha, gamepad_alpha)
ZV_PENDING(build_purchase_new_stmt, purchase_new_stmt)

#undef ZV_PENDING

PolygonVertex build_polygon_point(Node) { unreachable("No builder yet for: ", Rule::polygon_vertex); }
// A function definition needs its return type complete, so the forward declaration of VariantExpr
// in the internal header serves callers' declarations but is not enough here.
VariantExpr build_variant_expression(Node) { unreachable("No builder yet for: ", Rule::variant_expression); }
// The optional return lets a builder answer "no command", but this body never gives an empty
// result: it throws, so a caller cannot mistake it for a command to skip.
std::optional<BehaviorCommand> build_behavior_command(Node) {
  unreachable("No builder yet for: ", Rule::behavior_command);
}

}  // namespace zv::syntax::ast_builder
