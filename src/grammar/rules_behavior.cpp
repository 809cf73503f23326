// Behaviour definitions, sprite patterns and the shader sub-language.
#include "grammar/rules.h"

namespace zv::grammar::rules {

using namespace peg;

// ----- behaviours -----
ZV_NODE(behavior_stmt, behavior_def)
ZV_NODE(behavior_def,
        seq(W("behavior"), alt(seq(plus(behavior_named_block), end_behavior),
                               seq(expression, opt(includes_clause), EOL, behavior_body, end_behavior))))
ZV_NODE(includes_clause, seq(K("includes"), L("("), expression, star(comma_expr), L(")")))
ZV_NODE(behavior_named_block, seq(expression, L(":"), EOL, behavior_body))
ZV_ATOMIC(end_behavior, seq(K("end"), opt(L(" ")), K("behavior")))
ZV_NODE(behavior_body, star(seq(alt(behavior_command, block_comment), EOL)))
ZV_NODE(behavior_command, alt(animate_cmd, bmove_cmd, bvelocity_cmd, bacceleration_cmd, path_cmd, balpha_cmd,
                              bscale_cmd, brotate_cmd, borigin_cmd, bflipx_cmd, bflipy_cmd, bfollow_cmd,
                              borbit_cmd, boscillate_cmd, bshake_cmd, bblink_cmd, bimage_cmd, bshader_cmd))
ZV_NODE(animate_cmd, seq(K("animate"), expression, star(seq(L(","), animate_frame_item)),
                         opt(eventson_clause), K("framerate"), variant_expression))
ZV_NODE(animate_frame_item, alt(animate_frame_range, expression))
ZV_NODE(animate_frame_range, seq(expression, K("to"), expression))
ZV_NODE(eventson_clause, seq(K("eventson"), L("("), opt(seq(expression, star(comma_expr))), L(")")))
ZV_NODE(bmove_cmd, seq(K("bmove"), opt(absolutex_mod), variant_expression, L(","), opt(absolutey_mod),
                       variant_expression))
ZV_NODE(absolutex_mod, K("absolutex"))
ZV_NODE(absolutey_mod, K("absolutey"))
ZV_NODE(bvelocity_cmd, seq(K("bvelocity"), variant_expression, L(","), variant_expression))
ZV_NODE(bacceleration_cmd, seq(K("bacceleration"), variant_expression, L(","), variant_expression))
ZV_NODE(path_cmd, seq(K("path"), opt(path_absolute_mod), path_point_list, opt(path_speed_mod),
                      opt(path_loop_mod), opt(path_pingpong_mod)))
ZV_NODE(path_absolute_mod, K("absolute"))
ZV_NODE(path_point_list, seq(path_point, star(seq(L(","), path_point))))
ZV_NODE(path_point, seq(L("("), expression, L(","), expression, L(")")))
ZV_NODE(path_speed_mod, seq(K("speed"), variant_expression))
ZV_NODE(path_loop_mod, K("loop"))
ZV_NODE(path_pingpong_mod, K("pingpong"))
ZV_NODE(balpha_cmd, seq(K("balpha"), variant_expression, K("to"), variant_expression, K("duration"),
                        variant_expression, opt(behavior_loop_mod)))
ZV_NODE(bscale_cmd,
        seq(K("bscale"), variant_expression, L(","), variant_expression, K("to"), variant_expression, L(","),
            variant_expression, K("duration"), variant_expression, opt(behavior_loop_mod)))
ZV_NODE(brotate_cmd, seq(K("brotate"), variant_expression, opt(seq(K("to"), variant_expression)),
                         K("duration"), variant_expression, opt(origin_mod), opt(behavior_loop_mod)))
ZV_NODE(behavior_loop_mod, K("loop"))
ZV_NODE(borigin_cmd, seq(K("borigin"), variant_expression, L(","), variant_expression))
ZV_NODE(bflipx_cmd, seq(K("bflipx"), alt(K("on"), K("off"))))
ZV_NODE(bflipy_cmd, seq(K("bflipy"), alt(K("on"), K("off"))))
ZV_NODE(bfollow_cmd, seq(K("bfollow"), expression, K("distance"), variant_expression,
                         opt(seq(K("speed"), variant_expression))))
ZV_NODE(borbit_cmd,
        seq(K("borbit"),
            alt(seq(K("sprite"), expression), seq(L("("), expression, L(","), expression, L(")"))),
            K("distance"), variant_expression, opt(seq(K("speed"), variant_expression)),
            opt(orbit_direction_mod), opt(seq(K("decay"), variant_expression))))
ZV_NODE(orbit_direction_mod, alt(K("clockwise"), K("counterclockwise")))
ZV_NODE(boscillate_cmd, seq(K("boscillate"), K("amplitude"), variant_expression, L(","), variant_expression,
                            opt(boscillate_speed_mod), opt(boscillate_decay_mod), opt(persistent_mod)))
ZV_NODE(boscillate_speed_mod, seq(K("speed"), variant_expression))
ZV_NODE(boscillate_decay_mod, seq(K("decay"), variant_expression))
ZV_NODE(persistent_mod, K("persistent"))
ZV_NODE(bshake_cmd, seq(K("bshake"), K("amplitude"), variant_expression))
ZV_NODE(bblink_cmd, seq(K("bblink"), variant_expression))
ZV_NODE(bimage_cmd, seq(K("bimage"), expression, opt(comma_expr)))
ZV_NODE(bshader_cmd, seq(K("bshader"), expression,
                         opt(seq(L("@"), ident, L("="), variant_expression, K("to"), variant_expression,
                                 K("duration"), variant_expression, opt(behavior_loop_mod)))))
ZV_NODE(variant_expression, alt(param_ref, seq(expression, opt(alt(variance_mod, varianceint_mod)))))
ZV_NODE(param_ref, seq(L("@"), ident, L("="), expression))
ZV_NODE(variance_mod, seq(K("variance"), L("("), expression, L(","), expression, L(")")))
ZV_NODE(varianceint_mod,
        seq(K("varianceint"), L("("), expression, L(","), expression, opt(seq(L(","), K("nonzero"))), L(")")))

// ----- sprite patterns -----
ZV_NODE(pattern_stmt, pattern_def)
ZV_NODE(pattern_def, seq(W("pattern"), expression, opt(includes_clause), opt(pattern_loop_mod), EOL,
                         pattern_body, end_pattern))
ZV_ATOMIC(end_pattern, seq(K("end"), opt(L(" ")), K("pattern")))
ZV_NODE(pattern_loop_mod, K("loop"))
ZV_NODE(pattern_body, star(seq(alt(pattern_step, block_comment), EOL)))
ZV_NODE(pattern_step, seq(opt(pattern_step_keyword), alt(pattern_command_step, pattern_behavior_step)))
ZV_NODE(pattern_step_keyword, K("step"))
ZV_NODE(pattern_behavior_step, seq(expression, opt(alt(pattern_duration_clause, pattern_when_clause))))
ZV_NODE(pattern_duration_clause, seq(K("duration"), expression))
ZV_NODE(pattern_when_clause, seq(K("when"), expression))
ZV_NODE(pattern_command_step,
        seq(alt(pattern_show_cmd, pattern_hide_cmd, pattern_disable_cmd, pattern_solid_cmd, pattern_ghost_cmd,
                pattern_fade_cmd, pattern_retag_cmd, pattern_gotopattern_cmd, pattern_bevent_cmd),
            opt(pattern_when_clause)))
ZV_NODE(pattern_show_cmd, W("show"))
ZV_NODE(pattern_hide_cmd, W("hide"))
ZV_NODE(pattern_disable_cmd, W("disable"))
ZV_NODE(pattern_solid_cmd, W("solid"))
ZV_NODE(pattern_ghost_cmd, W("ghost"))
ZV_NODE(pattern_fade_cmd, seq(W("fade"), opt(seq(K("speed"), expression))))
ZV_NODE(pattern_retag_cmd, seq(W("retag"), expression))
ZV_NODE(pattern_gotopattern_cmd, seq(W("gotopattern"), expression))
ZV_NODE(pattern_bevent_cmd, seq(W("bevent"), expression))

// ----- shaders -----
ZV_NODE(shader_stmt, shader_def)
ZV_NODE(shader_def, seq(W("shader"), expression, EOL, shader_body, end_shader))
ZV_ATOMIC(end_shader, seq(K("end"), opt(L(" ")), K("shader")))
ZV_NODE(shader_body, seq(star(seq(alt(shader_use, shader_comment), EOL)), opt(seq(shader_when, EOL))))
ZV_NODE(shader_use, seq(K("use"), shader_param_type, ident, opt(seq(K("default"), shader_default_value))))
ZV_NODE(shader_param_type, alt(K("number"), K("color"), K("image")))
ZV_NODE(shader_default_value, alt(shader_color_literal, number))
ZV_NODE(shader_color_literal,
        alt(seq(K("rgba"), L("("), number, L(","), number, L(","), number, L(","), number, L(")")),
            seq(K("rgb"), L("("), number, L(","), number, L(","), number, L(")"))))
ZV_NODE(shader_when, seq(K("when"), K("drawing"), EOL, shader_stmts, end_when))
ZV_ATOMIC(end_when, seq(K("end"), opt(L(" ")), K("when")))
ZV_NODE(shader_stmts, star(seq(alt(shader_stmt_line, shader_comment), EOL)))
ZV_NODE(shader_stmt_line, alt(shader_set_color, shader_assign))
ZV_NODE(shader_set_color, seq(K("set"), K("color"), L("="), shader_expr))
ZV_NODE(shader_assign, seq(ident, L("="), shader_expr))
// Memoised: a parenthesised operand is tried as a swizzle base and as a term.
ZV_MEMO(shader_expr, seq(shader_unary, star(seq(shader_binop, shader_unary))))
ZV_NODE(shader_unary, alt(seq(L("-"), shader_unary), shader_term))
ZV_NODE(shader_term, alt(shader_call, shader_swizzle_expr, shader_builtin, ident, number,
                         seq(L("("), shader_expr, L(")"))))
ZV_NODE(shader_swizzle_expr,
        seq(alt(shader_builtin, ident, seq(L("("), shader_expr, L(")"))), L("."), shader_swizzle))
ZV_SILENT(swizzle_component, alt(L("r"), L("g"), L("b"), L("a"), L("x"), L("y"), L("z"), L("w")))
ZV_ATOMIC(shader_swizzle,
          seq(swizzle_component, opt(swizzle_component), opt(swizzle_component), opt(swizzle_component)))
ZV_NODE(shader_builtin, alt(W("image"), W("uv"), W("screen_size"), W("screen"), W("time"), W("tick")))
ZV_NODE(shader_binop, alt(L("+"), L("-"), L("*"), L("/")))
ZV_NODE(shader_call, seq(shader_func, L("("), opt(shader_args), L(")")))
ZV_NODE(shader_func,
        alt(K("rgba"), K("rgb"), K("sin"), K("cos"), K("abs"), K("min"), K("max"), K("clamp"), K("floor"),
            K("fract"), K("mix"), K("sample"), K("owntexture"), K("px"), K("vec2"), K("vec3"), K("vec4"),
            K("length"), K("normalize"), K("dot"), K("pow"), K("sqrt"), K("step"), K("smoothstep"), K("rnd")))
ZV_NODE(shader_args, seq(shader_expr, star(seq(L(","), shader_expr))))

}  // namespace zv::grammar::rules
