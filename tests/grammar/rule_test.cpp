/*
 * Pins the grammar's rule table to a written list of numbers and names, and its rule kinds to
 * fixed totals. One test walks the list in order and checks the lookup in both directions, number
 * to name and name back to number, then compares the length of the list with kRuleCount. The other
 * sweeps the numbers below kRuleCount and tallies the kind of each rule. The two share no state,
 * but a grammar change touches both: adding or removing a rule means renumbering the entries after
 * it and adjusting a kind total.
 */
#include "grammar/rule.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace zv::grammar {
namespace {

// The rule list as the grammar documents it: "number name" pairs in order.
const char* const kDocumentedRules =
    "0 EOI, 1 word_boundary, 2 kw_print, 3 kw_return, 4 kw_const, 5 kw_screen, 6 kw_randomize, 7 kw_pset, 8 "
    "kw_preset, 9 kw_rem, 10 kw_play, 11 true_lit, 12 false_lit, 13 ident, 14 number, 15 string, 16 "
    "inner_string, 17 escaped_quote, 18 string_char, 19 expression."
    "20 kw_or, 21 kw_and, 22 kw_not, 23 kw_mod, 24 or_expr, 25 and_expr, 26 not_expr, 27 comparison_expr, 28 "
    "comparison_op, 29 additive_expr, 30 add_op, 31 multiplicative_expr, 32 mul_op, 33 unary_expr, 34 "
    "postfix_expr, 35 postfix_op, 36 member_access, 37 subscript, 38 primary, 39 mutation_literal."
    "40 mutation_point_list, 41 mutation_point, 42 coord_literal, 43 range_literal, 44 range_point, 45 "
    "arg_list, 46 type_name, 47 builtin_type, 48 dim_stmt, 49 redim_stmt, 50 dim_decl, 51 array_bounds, 52 "
    "bound_spec, 53 const_stmt, 54 erase_stmt, 55 swap_stmt, 56 push_stmt, 57 queue_stmt, 58 io_stmt, 59 "
    "print_stmt."
    "60 print_words, 61 print_rate, 62 print_list, 63 print_sep, 64 input_stmt, 65 input_with_cursor, 66 "
    "input_prompt, 67 randomize_stmt, 68 control_stmt, 69 goto_stmt, 70 label_stmt, 71 if_stmt, 72 "
    "if_multiline, 73 if_singleline, 74 inline_statement, 75 elseif_clause, 76 else_clause, 77 end_if, 78 "
    "while_stmt, 79 do_loop_stmt."
    "80 do_while_cond, 81 do_until_cond, 82 loop_while_cond, 83 loop_until_cond, 84 for_stmt, 85 "
    "for_sprites_stmt, 86 for_collisions_stmt, 87 for_mapdata_stmt, 88 for_mapdata_layer, 89 "
    "select_case_stmt, 90 case_clause, 91 case_expr_list, 92 case_expr, 93 case_range, 94 case_is, 95 "
    "compare_op, 96 case_else_clause, 97 end_select, 98 pause_stmt, 99 delay_stmt."
    "100 yield_stmt, 101 debugger_stmt, 102 cooldown_stmt, 103 end_cooldown, 104 exit_stmt, 105 exit_for, "
    "106 exit_do, 107 exit_while, 108 exit_sub, 109 exit_function, 110 runtime_stmt, 111 set_state_stmt, 112 "
    "call_timer_stmt, 113 timer_mode, 114 time_unit, 115 call_thread_stmt, 116 call_render_stmt, 117 "
    "call_event_stmt, 118 stop_timer_stmt, 119 stop_thread_stmt."
    "120 stop_render_stmt, 121 event_stmt, 122 function_stmt, 123 define_function_stmt, 124 define_sub_stmt, "
    "125 declare_function_stmt, 126 declare_sub_stmt, 127 function_def, 128 end_function, 129 sub_def, 130 "
    "end_sub, 131 param_list, 132 param, 133 param_mode, 134 return_stmt, 135 call_stmt, 136 "
    "call_basic_stmt, 137 data_block, 138 data_lines, 139 data_line."
    "140 file_handle, 141 open_stmt, 142 open_data_stmt, 143 open_file_stmt, 144 file_mode, 145 read_stmt, "
    "146 line_input_stmt, 147 print_file_stmt, 148 close_stmt, 149 restore_stmt, 150 savetext_stmt, 151 "
    "savejson_stmt, 152 graphics_stmt, 153 screen_text_stmt, 154 screen_text_mode, 155 screen_stmt, 156 "
    "begin_frame_stmt, 157 end_frame_stmt, 158 cls_stmt, 159 cls_color."
    "160 cls_toimage, 161 cls_effect, 162 cls_effect_type, 163 cls_builtin_effect, 164 cls_speed, 165 "
    "cls_size, 166 pset_stmt, 167 preset_stmt, 168 line_stmt, 169 line_style, 170 circle_stmt, 171 "
    "polygon_stmt, 172 polygon_opt_fill_texture, 173 polygon_modifier_kw, 174 polygon_modifier, 175 "
    "offset_mod, 176 uv_modifier_kw, 177 uv_modifier, 178 uv_mod, 179 uv_coord_list."
    "180 polygon_vertex_list, 181 polygon_vertex, 182 loadimg_stmt, 183 spritesheet_clause, 184 "
    "newimage_stmt, 185 asimage_stmt, 186 putimage_stmt, 187 putimage_frame, 188 putimage_modifier_kw, 189 "
    "putimage_modifier, 190 alpha_mod, 191 scale_mod, 192 scaleto_mod, 193 rotate_mod, 194 region_mod, 195 "
    "map_mod, 196 flipx_mod, 197 flipy_mod, 198 getimage_stmt, 199 texttoimage_stmt."
    "200 tospritesheet_stmt, 201 setimage_stmt, 202 create_layer_stmt, 203 create_map_stmt, 204 "
    "create_map_speed, 205 create_map_wrapx, 206 create_map_wrapy, 207 set_layer_stmt, 208 "
    "set_layer_modifier, 209 set_layer_wrapx, 210 set_layer_wrapy, 211 set_layer_shader, 212 "
    "set_scroll_stmt, 213 set_cursor_stmt, 214 reset_layers_stmt, 215 gfx_color_stmt, 216 gfx_locate_stmt, "
    "217 locate_row, 218 locate_col, 219 origin_mod."
    "220 gfx_window_stmt, 221 gfx_print_stmt, 222 gfx_print_words, 223 gfx_print_rate, 224 gfx_print_list, "
    "225 gfx_print_sep, 226 loadfont_stmt, 227 setfont_stmt, 228 font_reset_stmt, 229 palette_stmt, 230 "
    "enable_sprite_stmt, 231 disable_sprite_stmt, 232 set_sprite_stmt, 233 set_sprite_tag, 234 "
    "set_sprite_meta, 235 set_sprite_parent, 236 set_sprite_behavior, 237 set_sprite_pattern, 238 "
    "set_sprite_shader, 239 shader_params."
    "240 shader_param, 241 behavior_params, 242 behavior_param, 243 sprite_modifier_kw, 244 sprite_modifier, "
    "245 sprite_layer_mod, 246 sprite_zorder_mod, 247 sprite_location_mod, 248 sprite_reset_mod, 249 "
    "sprite_solid_mod, 250 sprite_bbox_mod, 251 sprite_maxvelocity_mod, 252 sprite_maxacceleration_mod, 253 "
    "move_sprite_stmt, 254 hide_sprite_stmt, 255 show_sprite_stmt, 256 sprite_reset_stmt, 257 "
    "emit_particle_stmt, 258 boundary_stmt, 259 boundary_add_stmt."
    "260 boundary_modifier_kw, 261 boundary_modifier, 262 boundary_solid_mod, 263 boundary_enclosure_mod, "
    "264 boundary_delete_stmt, 265 boundary_clear_stmt, 266 set_mutation_stmt, 267 set_mutationpoint_stmt, "
    "268 scene_stmt, 269 end_scene, 270 free_stmt, 271 free_mp3_stmt, 272 free_wav_stmt, 273 "
    "free_image_stmt, 274 free_layer_stmt, 275 behavior_stmt, 276 behavior_def, 277 includes_clause, 278 "
    "behavior_named_block, 279 end_behavior."
    "280 block_comment, 281 behavior_body, 282 behavior_command, 283 animate_cmd, 284 animate_frame_item, "
    "285 animate_frame_range, 286 eventson_clause, 287 bmove_cmd, 288 absolutex_mod, 289 absolutey_mod, 290 "
    "bvelocity_cmd, 291 bacceleration_cmd, 292 path_cmd, 293 path_absolute_mod, 294 path_point_list, 295 "
    "path_point, 296 path_speed_mod, 297 path_loop_mod, 298 path_pingpong_mod, 299 balpha_cmd."
    "300 bscale_cmd, 301 brotate_cmd, 302 behavior_loop_mod, 303 borigin_cmd, 304 bflipx_cmd, 305 "
    "bflipy_cmd, 306 bfollow_cmd, 307 borbit_cmd, 308 orbit_direction_mod, 309 boscillate_cmd, 310 "
    "boscillate_speed_mod, 311 boscillate_decay_mod, 312 persistent_mod, 313 bshake_cmd, 314 bblink_cmd, 315 "
    "bimage_cmd, 316 bshader_cmd, 317 variant_expression, 318 param_ref, 319 variance_mod."
    "320 varianceint_mod, 321 pattern_stmt, 322 pattern_def, 323 end_pattern, 324 pattern_loop_mod, 325 "
    "pattern_body, 326 pattern_step, 327 pattern_step_keyword, 328 pattern_behavior_step, 329 "
    "pattern_duration_clause, 330 pattern_when_clause, 331 pattern_command_step, 332 pattern_show_cmd, 333 "
    "pattern_hide_cmd, 334 pattern_disable_cmd, 335 pattern_solid_cmd, 336 pattern_ghost_cmd, 337 "
    "pattern_fade_cmd, 338 pattern_retag_cmd, 339 pattern_gotopattern_cmd."
    "340 pattern_bevent_cmd, 341 shader_stmt, 342 shader_def, 343 end_shader, 344 shader_body, 345 "
    "shader_comment, 346 shader_use, 347 shader_param_type, 348 shader_default_value, 349 "
    "shader_color_literal, 350 shader_when, 351 end_when, 352 shader_stmts, 353 shader_stmt_line, 354 "
    "shader_set_color, 355 shader_assign, 356 shader_expr, 357 shader_unary, 358 shader_term, 359 "
    "shader_swizzle_expr."
    "360 swizzle_component, 361 shader_swizzle, 362 shader_builtin, 363 shader_binop, 364 shader_call, 365 "
    "shader_func, 366 shader_args, 367 audio_stmt, 368 loadwav_stmt, 369 loadmp3_stmt, 370 playwav_stmt, 371 "
    "playwav_at, 372 playmp3_stmt, 373 playmp3_positional, 374 playmp3_modifiers, 375 playmp3_loop_mod, 376 "
    "playmp3_volume_mod, 377 fademp3_stmt, 378 fade_direction, 379 stopwav_stmt."
    "380 stopmp3_stmt, 381 play_stmt, 382 play_background, 383 sound_stmt, 384 beep_stmt, 385 "
    "stop_play_stmt, 386 playmusic_stmt, 387 stopmusic_stmt, 388 pausemusic_stmt, 389 resumemusic_stmt, 390 "
    "fademusic_stmt, 391 sync_stmt, 392 call_player_stmt, 393 call_host_stmt, 394 stop_player_stmt, 395 "
    "stop_host_stmt, 396 tivranet_block, 397 end_tivranet, 398 tivranet_item, 399 tivranet_player_sprites."
    "400 tivranet_host_sprites, 401 tivranet_particles, 402 tivranet_tick_rate, 403 tivranet_player_data, "
    "404 tivranet_host_data, 405 tivranet_data_field, 406 net_stmt, 407 gamepad_stmt, 408 gamepad_on, 409 "
    "gamepad_off, 410 gamepad_map, 411 gamepad_setimage, 412 gamepad_alpha, 413 gamepad_reset, 414 "
    "gamepad_physical_on, 415 gamepad_physical_off, 416 gamepad_dpad_joystick, 417 gamepad_dpad_buttons, 418 "
    "purchase_stmt, 419 for_purchase_stmt."
    "420 purchase_new_stmt, 421 purchase_restore_stmt, 422 purchase_login_stmt, 423 purchase_logout_stmt, "
    "424 program, 425 statement, 426 type_def, 427 type_field, 428 data_stmt, 429 comment_stmt, 430 block, "
    "431 assignment, 432 lvalue, 433 lvalue_postfix, 434 lvalue_member, 435 lvalue_subscript, 436 end_stmt, "
    "437 EOL, 438 WHITESPACE, 439 trailing_comment.";

// The running count is the number the next entry must carry, so the list itself is checked for
// gaps, repeats and wrong order while it is compared with the enum. A name listed twice would fail
// as well, because rule_from_name can return only one of its two numbers.
TEST(RuleSet, EveryRuleHasItsDocumentedNumberAndName) {
  // The regex iterators below point into this string and do not copy it, so it has to be a named
  // variable that outlives the loop.
  std::string text = kDocumentedRules;
  // One match is digits, a single space and a name. The list is one joined string in which a full
  // stop sometimes stands directly before the next number, as in "19 expression.20 kw_or"; the
  // stop is not a name character, so the first match ends at "expression" and the search resumes
  // at 20. Digits belong to the name class because of names such as free_mp3_stmt, which would
  // otherwise be cut to "free_mp". The iterator keeps a pointer to this regex, so it must also
  // outlive the loop.
  std::regex pair(R"((\d+) ([A-Za-z_0-9]+))");
  std::size_t count = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pair); it != std::sregex_iterator(); ++it) {
    // Group 1 holds at least one digit whenever there is a match, so stoul always has something to
    // convert.
    const std::size_t number = std::stoul((*it)[1]);
    const std::string name = (*it)[2];
    // Fatal, because one missing or extra entry shifts all that follow, and going on would report
    // hundreds of mismatches for a single cause. If the entry after 19 were numbered 21, count
    // would be 20 and the test would stop there, naming that rule.
    ASSERT_EQ(number, count) << name;
    // Not fatal, so one run reports each rule whose name differs from the list.
    EXPECT_EQ(rule_name(static_cast<Rule>(number)), name);
    auto back = rule_from_name(name);
    // Must stop the test on failure, since the next line dereferences the result, which is
    // undefined for an empty optional.
    ASSERT_TRUE(back.has_value()) << name;
    EXPECT_EQ(static_cast<std::size_t>(*back), number);
    // Runs only after the number matched, so count is also the number of entries accepted so far.
    ++count;
  }
  // The loop alone would pass if rules were appended to the enum but not to the list, or if the
  // pattern matched nothing. The last entry is 439 and numbering starts at 0, so count ends at
  // 440.
  EXPECT_EQ(count, kRuleCount);
  // An unknown name must give an empty result and not some default rule.
  EXPECT_FALSE(rule_from_name("no_such_rule").has_value());
}

// The totals add up to the length of the rule list: 401 + 35 + 3 + 1 = 440. A rule that changes
// its kind lowers one total and raises another, so two expectations fail together.
TEST(RuleSet, KindCounts) {
  // One slot for each RuleKind, indexed by its integer value and zeroed by the empty braces. This
  // holds only while the kinds are numbered 0 to 3; a fifth kind needs a larger array and a total
  // of its own.
  std::size_t counts[4] = {};
  // Casting each index to Rule relies on the rules being numbered from 0 without gaps, which the
  // test above establishes.
  for (std::size_t i = 0; i < kRuleCount; ++i) ++counts[static_cast<int>(rule_kind(static_cast<Rule>(i)))];
  EXPECT_EQ(counts[static_cast<int>(RuleKind::Normal)], 401u);
  EXPECT_EQ(counts[static_cast<int>(RuleKind::Atomic)], 35u);
  EXPECT_EQ(counts[static_cast<int>(RuleKind::Silent)], 3u);
  EXPECT_EQ(counts[static_cast<int>(RuleKind::SilentAtomic)], 1u);
  // Totals cannot notice two rules swapping kinds, so one rule each of three kinds is checked by
  // name. For WHITESPACE this settles the matter, because the SilentAtomic total is 1.
  EXPECT_EQ(rule_kind(Rule::EOL), RuleKind::Silent);
  EXPECT_EQ(rule_kind(Rule::WHITESPACE), RuleKind::SilentAtomic);
  EXPECT_EQ(rule_kind(Rule::end_tivranet), RuleKind::Atomic);
}

}  // namespace
}  // namespace zv::grammar
