// Graphics statements.
#include "grammar/rules.h"

namespace zv::grammar::rules {

using namespace peg;

// Recognises the statements that draw and that manage images, layers, sprites, boundaries and
// scenes. Alternatives are tried in order and the first match wins, so screen_text_stmt stands
// before screen_stmt, whose expression would otherwise accept TEXT as a plain name. Since an
// identifier can be any word, optional values are guarded by a negative look at a modifier keyword
// list: in `PUTIMAGE (1,2), img, ALPHA(1)` putimage_frame refuses ALPHA and leaves it to
// putimage_modifier. A new modifier therefore belongs in both its keyword list and its
// alternatives. A scene holds a block of full statements, so these rules can nest inside
// themselves.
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

namespace {
// "(" expression "," expression ")"
const auto pair_parens = seq(L("("), expression, L(","), expression, L(")"));
}  // namespace

// ----- screen, text and fonts -----
ZV_NODE(screen_text_stmt,
        seq(K("screen"), W("text"), expression, L(","), expression,
            opt(seq(L(","), expression, L(","), expression)), opt(seq(K("with"), screen_text_mode))))
ZV_NODE(screen_text_mode, alt(K("ascii"), K("modern")))
ZV_NODE(screen_stmt, alt(seq(K("screen"), W("native"), opt(comma_expr)),
                         seq(kw_screen, expression,
                             opt(seq(L(","), expression, opt(seq(L(","), expression, L(","), expression)),
                                     opt(comma_expr))))))
ZV_NODE(begin_frame_stmt, seq(K("begin"), W("frame")))
ZV_NODE(end_frame_stmt, seq(K("end"), W("frame")))
ZV_NODE(gfx_color_stmt, seq(W("color"), expression, opt(comma_expr)))
ZV_NODE(gfx_locate_stmt,
        seq(W("locate"), opt(locate_row), opt(seq(L(","), locate_col)), opt(comma_expr), opt(origin_mod)))
ZV_NODE(locate_row, expression)
ZV_NODE(locate_col, expression)
ZV_NODE(origin_mod, seq(K("origin"), opt(pair_parens)))
ZV_NODE(gfx_window_stmt, seq(W("window"), alt(W("reset"), expression)))
ZV_NODE(gfx_print_stmt, seq(W("gprint"), opt(gfx_print_words), opt(gfx_print_rate), gfx_print_list))
ZV_NODE(gfx_print_words, W("words"))
ZV_NODE(gfx_print_rate, seq(K("rate"), L("("), expression, L(")")))
ZV_NODE(gfx_print_list, seq(expression, star(seq(gfx_print_sep, expression)), opt(gfx_print_sep)))
ZV_NODE(gfx_print_sep, L(";"))
ZV_NODE(loadfont_stmt, seq(W("loadfont"), expression, L(","), expression))
ZV_NODE(setfont_stmt, seq(alt(W("setfont"), W("font")), expression, L(","), expression))
ZV_NODE(font_reset_stmt, seq(K("font"), W("reset")))
ZV_NODE(palette_stmt, seq(W("palette"), expression, L(","), expression, star(comma_expr)))

// ----- CLS and drawing -----
ZV_NODE(cls_stmt,
        seq(W("cls"), opt(cls_color), opt(cls_toimage), opt(cls_effect), opt(cls_speed), opt(cls_size)))
ZV_NODE(cls_color, seq(neg(cls_effect), neg(cls_speed), neg(cls_size), neg(cls_toimage), expression))
ZV_NODE(cls_toimage, seq(K("toimage"), L("("), string, L(")")))
ZV_NODE(cls_effect, seq(K("effect"), L("("), cls_effect_type, L(")")))
ZV_NODE(cls_effect_type, alt(cls_builtin_effect, string))
ZV_NODE(cls_builtin_effect, alt(K("fade"), K("melt"), K("block"), K("dissolve"), K("wipex"), K("wipey")))
ZV_NODE(cls_speed, seq(W("speed"), expression))
ZV_NODE(cls_size, seq(W("size"), expression))
ZV_NODE(pset_stmt, seq(kw_pset, expression, opt(comma_expr)))
ZV_NODE(preset_stmt, seq(kw_preset, expression))
ZV_NODE(line_stmt,
        seq(W("line"), expression, L(","), alt(line_style, seq(expression, opt(seq(L(","), line_style))))))
ZV_NODE(line_style, alt(W("bf"), W("b")))
ZV_NODE(circle_stmt, seq(W("circle"), expression, L(","), expression, opt(comma_expr), opt(comma_expr)))

// ----- polygons -----
ZV_NODE(polygon_stmt,
        seq(W("polygon"), alt(seq(L("("), polygon_vertex_list, L(")")), ident), L(","), expression,
            opt(polygon_opt_fill_texture), star(seq(opt(L(",")), polygon_modifier))))
ZV_NODE(polygon_opt_fill_texture, seq(L(","), neg(polygon_modifier_kw), expression,
                                      opt(seq(L(","), neg(polygon_modifier_kw), expression))))
ZV_NODE(polygon_modifier_kw, alt(W("scaleto"), W("scale"), W("rotate"), W("offset"), W("uv")))
ZV_NODE(polygon_modifier, alt(scaleto_mod, scale_mod, rotate_mod, offset_mod, uv_mod))
ZV_NODE(offset_mod, seq(K("offset"), pair_parens))
ZV_NODE(uv_modifier_kw, alt(W("scaleto"), W("scale"), W("rotate"), W("offset")))
ZV_NODE(uv_modifier, alt(scaleto_mod, scale_mod, rotate_mod, offset_mod))
ZV_NODE(uv_mod, seq(K("uv"), L("("), alt(ident, uv_coord_list), star(seq(opt(L(",")), uv_modifier)), L(")")))
ZV_NODE(uv_coord_list,
        seq(neg(uv_modifier_kw), expression, star(seq(L(","), neg(uv_modifier_kw), expression))))
ZV_NODE(polygon_vertex_list, seq(polygon_vertex, star(seq(L(","), polygon_vertex))))
ZV_NODE(polygon_vertex, seq(expression, opt(seq(K("uv"), expression))))

// ----- images -----
ZV_NODE(loadimg_stmt,
        seq(alt(W("loadpng"), W("loadimg")), expression, L(","), expression, opt(spritesheet_clause)))
ZV_NODE(spritesheet_clause, seq(K("as"), K("spritesheet"), pair_parens))
ZV_NODE(newimage_stmt, seq(W("newimage"), expression, L(","), expression, L(","), expression, L(","),
                           expression, opt(spritesheet_clause)))
ZV_NODE(asimage_stmt,
        seq(W("asimage"), expression, L(","), expression, L(","), expression, L(","), expression))
ZV_NODE(putimage_stmt, seq(W("putimage"), expression, L(","), expression, opt(putimage_frame),
                           star(seq(opt(L(",")), putimage_modifier))))
ZV_NODE(putimage_frame, seq(L(","), neg(putimage_modifier_kw), expression))
ZV_NODE(putimage_modifier_kw, alt(W("alpha"), W("scaleto"), W("scale"), W("rotate"), W("region"), W("map"),
                                  K("flipx"), K("flipy"), W("origin")))
ZV_NODE(putimage_modifier, alt(alpha_mod, scaleto_mod, scale_mod, rotate_mod, region_mod, map_mod, flipx_mod,
                               flipy_mod, origin_mod))
ZV_NODE(alpha_mod, seq(K("alpha"), L("("), expression, L(")")))
ZV_NODE(scale_mod, seq(K("scale"), pair_parens))
ZV_NODE(scaleto_mod, seq(K("scaleto"), pair_parens))
ZV_NODE(rotate_mod,
        seq(K("rotate"), L("("), expression, opt(seq(L(","), expression, L(","), expression)), L(")")))
ZV_NODE(region_mod, seq(K("region"), L("("), expression, L(","), expression, L(","), expression, L(","),
                        expression, L(")")))
ZV_NODE(map_mod, seq(K("map"), L("("), expression, L(","), expression, L(","), expression, L(","), expression,
                     L(","), expression, L(")")))
ZV_NODE(flipx_mod, K("flipx"))
ZV_NODE(flipy_mod, K("flipy"))
ZV_NODE(getimage_stmt, seq(W("getimage"), expression, L(","), expression))
ZV_NODE(texttoimage_stmt,
        seq(W("texttoimage"), expression, L(","), expression, opt(comma_expr), opt(comma_expr)))
ZV_NODE(tospritesheet_stmt,
        seq(W("tospritesheet"), expression, L(","), expression, L(","), expression, star(comma_expr)))
ZV_NODE(setimage_stmt, seq(K("set"), W("image"), expression))

// ----- layers, tile maps, scrolling and cursors -----
ZV_NODE(create_layer_stmt, seq(K("create"), W("layer"), expression, L(","), expression, L(","), expression))
ZV_NODE(create_map_stmt,
        seq(K("create"), W("map"), L("("), expression, opt(comma_expr), L(")"), K("as"), K("layer"),
            expression, star(seq(L(","), alt(create_map_speed, create_map_wrapx, create_map_wrapy)))))
ZV_NODE(create_map_speed, seq(K("speed"), expression))
ZV_NODE(create_map_wrapx, K("wrapx"))
ZV_NODE(create_map_wrapy, K("wrapy"))
ZV_NODE(set_layer_stmt,
        seq(K("set"), W("layer"), expression, star(seq(L(","), set_layer_modifier)), opt(set_layer_shader)))
ZV_NODE(set_layer_modifier, alt(alpha_mod, set_layer_wrapx, set_layer_wrapy))
ZV_NODE(set_layer_wrapx, seq(K("wrapx"), opt(alt(K("on"), K("off")))))
ZV_NODE(set_layer_wrapy, seq(K("wrapy"), opt(alt(K("on"), K("off")))))
ZV_NODE(set_layer_shader, seq(K("shader"), alt(W("none"), seq(expression, opt(shader_params)))))
ZV_NODE(set_scroll_stmt, seq(K("set"), W("scroll"), expression, opt(comma_expr)))
ZV_NODE(set_cursor_stmt,
        seq(K("set"), W("cursor"),
            alt(W("off"), seq(expression, opt(seq(L(","), expression, L(","), expression))))))
ZV_NODE(reset_layers_stmt, seq(K("reset"), W("layers")))

// ----- sprites -----
ZV_NODE(enable_sprite_stmt, seq(K("enable"), W("sprite"), expression))
ZV_NODE(disable_sprite_stmt, seq(K("disable"), W("sprite"), expression))
ZV_NODE(set_sprite_stmt, seq(K("set"), W("sprite"), expression,
                             alt(set_sprite_tag, set_sprite_meta, set_sprite_parent, set_sprite_behavior,
                                 set_sprite_pattern, set_sprite_shader,
                                 seq(L(","), expression, L(","), expression, L(","), expression,
                                     opt(seq(L(","), neg(sprite_modifier_kw), expression)), opt(L(",")),
                                     star(sprite_modifier)),
                                 seq(opt(L(",")), plus(sprite_modifier)))))
ZV_NODE(set_sprite_tag, seq(K("tag"), expression))
ZV_NODE(set_sprite_meta, seq(K("meta"), expression, opt(comma_expr)))
ZV_NODE(set_sprite_parent, seq(K("parent"), alt(K("none"), seq(L("("), expression, L(")")))))
ZV_NODE(set_sprite_behavior, seq(K("behavior"), alt(seq(W("delete"), expression), W("none"),
                                                    seq(expression, opt(behavior_params)))))
ZV_NODE(set_sprite_pattern,
        seq(K("pattern"), alt(W("delete"), W("none"), seq(expression, opt(behavior_params)))))
ZV_NODE(set_sprite_shader, seq(K("shader"), alt(W("none"), seq(expression, opt(shader_params)))))
ZV_NODE(shader_params, plus(seq(L(","), shader_param)))
ZV_NODE(shader_param, seq(L("@"), ident, L("="), expression))
ZV_NODE(behavior_params, plus(seq(L(","), behavior_param)))
ZV_NODE(behavior_param, seq(L("@"), ident, L("="), expression))
ZV_NODE(sprite_modifier_kw,
        alt(W("alpha"), W("scaleto"), W("scale"), W("rotate"), K("flipx"), K("flipy"), W("layer"),
            W("zorder"), W("solid"), W("bbox"), W("tag"), W("behavior"), W("parent"), W("pattern"),
            W("shader"), W("location"), W("reset"), W("maxvelocity"), W("maxacceleration")))
ZV_NODE(sprite_modifier,
        alt(alpha_mod, scaleto_mod, scale_mod, rotate_mod, flipx_mod, flipy_mod, sprite_layer_mod,
            sprite_zorder_mod, sprite_solid_mod, sprite_bbox_mod, set_sprite_tag, set_sprite_behavior,
            set_sprite_pattern, set_sprite_shader, set_sprite_parent, sprite_location_mod, sprite_reset_mod,
            sprite_maxvelocity_mod, sprite_maxacceleration_mod))
ZV_NODE(sprite_layer_mod, seq(K("layer"), expression))
ZV_NODE(sprite_zorder_mod, seq(K("zorder"), expression))
ZV_NODE(sprite_location_mod, seq(K("location"), pair_parens))
ZV_NODE(sprite_reset_mod, K("reset"))
ZV_NODE(sprite_solid_mod, K("solid"))
ZV_NODE(sprite_bbox_mod, seq(K("bbox"), L("("), expression, L(","), expression, L(","), expression, L(","),
                             expression, L(")")))
ZV_NODE(sprite_maxvelocity_mod, seq(K("maxvelocity"), alt(K("none"), pair_parens)))
ZV_NODE(sprite_maxacceleration_mod, seq(K("maxacceleration"), alt(K("none"), pair_parens)))
ZV_NODE(move_sprite_stmt, seq(K("move"), W("sprite"), expression, L(","), expression, L(","), expression))
ZV_NODE(hide_sprite_stmt, seq(K("hide"), W("sprite"), expression))
ZV_NODE(show_sprite_stmt, seq(K("show"), W("sprite"), expression))
ZV_NODE(sprite_reset_stmt, seq(W("sprite"), expression, W("reset")))
ZV_NODE(emit_particle_stmt, seq(W("emitparticle"), expression, L(","), expression, L(","), expression, L(","),
                                expression, L(","), expression, opt(comma_expr), opt(behavior_params),
                                opt(K("solid")), opt(seq(K("layer"), expression))))

// ----- boundaries, mutations, scenes and FREE -----
ZV_NODE(boundary_stmt, alt(boundary_add_stmt, boundary_delete_stmt, boundary_clear_stmt))
ZV_NODE(boundary_add_stmt,
        seq(K("boundary"), W("add"), expression, L(","), expression,
            opt(seq(L(","), neg(boundary_modifier_kw), expression)), star(boundary_modifier)))
ZV_NODE(boundary_modifier_kw, alt(W("solid"), W("enclosure")))
ZV_NODE(boundary_modifier, alt(boundary_solid_mod, boundary_enclosure_mod))
ZV_NODE(boundary_solid_mod, K("solid"))
ZV_NODE(boundary_enclosure_mod, K("enclosure"))
ZV_NODE(boundary_delete_stmt, seq(K("boundary"), W("delete"), expression))
ZV_NODE(boundary_clear_stmt, seq(K("boundary"), W("clear")))
ZV_NODE(set_mutation_stmt, seq(K("set"), W("mutation"), ident, K("behavior"),
                               alt(seq(W("delete"), expression), W("none"), expression)))
ZV_NODE(set_mutationpoint_stmt,
        seq(K("set"), W("mutationpoint"), ident, L(","), expression, L(","), expression, L(","), expression))
ZV_NODE(scene_stmt, seq(K("begin"), W("scene"), expression, EOL, block, end_scene))
ZV_ATOMIC(end_scene, seq(K("end"), opt(L(" ")), K("scene")))
ZV_NODE(free_stmt, alt(free_mp3_stmt, free_wav_stmt, free_image_stmt, free_layer_stmt))
ZV_NODE(free_mp3_stmt, seq(K("free"), W("mp3"), expression))
ZV_NODE(free_wav_stmt, seq(K("free"), W("wav"), expression))
ZV_NODE(free_image_stmt, seq(K("free"), W("image"), expression))
ZV_NODE(free_layer_stmt, seq(K("free"), W("layer"), expression))

}  // namespace zv::grammar::rules
