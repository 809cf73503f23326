// The syntax-tree builders' shared toolkit: the per-rule statement builders, the expression builder
// and the collecting helpers that walk a node's children. The builders trust the grammar; a parse
// tree of a shape the grammar cannot produce is an internal error, and nesting deeper than
// kMaxBuildDepth is refused. Inside the builders both unwind as BuildFailure; the entry points
// (syntax/ast_builder.h) turn them into error values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/parse_tree.h"
#include "syntax/ast.h"
#include "syntax/ast_builder.h"
#include "util/text.h"

namespace zv::syntax {

using grammar::Node;
using grammar::Rule;

// The records the shared helpers give, declared here so that each group's builder file includes only
// its group's payloads.
struct ArrayBound;
struct BehaviorCommand;
struct DimDecl;
struct Param;
struct PolygonVertex;
struct ShaderParamAssignment;
struct VariantExpr;
using BehaviorParamAssignment = ShaderParamAssignment;
enum class TypeKind : uint8_t;

namespace ast_builder {

// Deepest nesting of statements and expressions the builder accepts.
inline constexpr int kMaxBuildDepth = 3000;

// Raised inside the builders; turned into an error value by the entry points.
class BuildFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "internal error: entered unreachable code: <what><rule name>".
[[noreturn]] void unreachable(std::string_view what, Rule rule);
[[noreturn]] void unreachable(std::string_view what, std::string_view detail);
[[noreturn]] void internal_error(std::string message);

// Counts one level of nesting for as long as it lives; fails cleanly past kMaxBuildDepth.
class DepthGuard {
 public:
  DepthGuard();
  ~DepthGuard();
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// The arena the current build allocates nodes in (set by the entry points; also by BuildScope).
Arena& arena();

// The small whole numbers the builder makes one node each of, per build: a literal is immutable, so
// every `1` of a program can be the same node (a long sum of ones costs one node per operator).
inline constexpr int kSharedNumbers = 256;
using SharedNumbers = std::array<ExprRef, kSharedNumbers>;

// Sets up a build outside the entry points (tests of single builders): nodes go to `arena`.
class BuildScope {
 public:
  explicit BuildScope(Arena& arena);
  ~BuildScope();
  BuildScope(const BuildScope&) = delete;
  BuildScope& operator=(const BuildScope&) = delete;

 private:
  Arena* saved_;
  SharedNumbers* saved_numbers_;
  SharedNumbers numbers_{};
};

// ----- small helpers -----
std::string upper(std::string_view text);  // identifiers are ASCII: a-z become A-Z
std::string lower(std::string_view text);
Node first_child(Node node);                // internal error when there is none
Node first_child_of(Node node, Rule rule);  // invalid node when there is none
ExprRef number_expr(double value);
ExprRef string_expr(std::string text);
ExprRef make_expr(Expr::Node node);

// ----- expressions -----
ExprRef build_expression(Node expression);
ExprRef build_and_expr(Node and_expr);
ExprRef build_not_expr(Node not_expr);
ExprRef build_additive_expr(Node additive_expr);
ExprRef build_multiplicative_expr(Node multiplicative_expr);
ExprRef build_unary_expr(Node unary_expr);
ExprRef build_postfix_expr(Node postfix_expr);
std::string unquote_string(std::string_view text);
// The decimal text of a `number` (digits with an optional fraction, or a point and digits): the nearest
// double; too large gives +infinity. Nothing when the text is not such a number.
std::optional<double> parse_number(std::string_view text);
ExprList build_arg_list(Node arg_list);
ExprList build_lvalue_postfix(Node lvalue_subscript);

// ----- collecting helpers (each keeps the children of one rule, converted, in order) -----
Body collect_statements(grammar::Children children);
Body build_block(Node block);
ExprList collect_expressions(grammar::Children children);
// The expressions among a node's children.
inline ExprList exprs(grammar::Node n) { return collect_expressions(n.children()); }
// The child at `index`; a missing one is a fault of the builder, not of the program.
grammar::Node required_child(grammar::Node n, size_t index);
ExprList collect_argument_expressions(grammar::Children children);
// From `first` (a child the caller has looked at; may be invalid for "none left") to the end of its
// parent's children.
ExprList collect_cursor_expressions(Node first);
ExprList collect_particle_expressions(const std::vector<Node>& children);
ExprList collect_subscript_expressions(grammar::Children lvalue_subscript_children);
std::vector<ShaderParamAssignment> collect_shader_params(grammar::Children children);
std::vector<BehaviorParamAssignment> collect_behavior_params(grammar::Children children);
std::vector<double> collect_number_literals(grammar::Children children);
std::vector<Param> collect_params(grammar::Children children);
std::vector<DimDecl> collect_dim_decls(grammar::Children children);
std::vector<ArrayBound> collect_bound_specs(grammar::Children children);
std::vector<uint8_t> collect_file_handles(grammar::Children children);
std::vector<std::string> collect_identifiers(grammar::Children children);
std::vector<PolygonVertex> collect_polygon_points(grammar::Children children);
std::vector<VariantExpr> collect_variant_expressions(grammar::Children children);
std::vector<BehaviorCommand> collect_behavior_commands(grammar::Children children);

Param build_param(Node param);
std::vector<Param> build_param_list(Node param_list);
DimDecl build_dim_decl(Node dim_decl);
ArrayBound build_bound_spec(Node bound_spec);
TypeKind parse_type_name(std::string_view text);
uint8_t parse_file_handle(std::string_view text);

// ----- statements -----
Statement build_statement_from_pair(Node statement);
Statement build_statement(Node inner, uint64_t line, uint64_t column);
StatementKind build_inline_statement(Node inline_statement);

StatementKind build_assignment(Node n);
StatementKind build_print_stmt(Node n);
StatementKind build_input_stmt(Node n);
StatementKind build_randomize_stmt(Node n);
StatementKind build_if_stmt(Node n);
StatementKind build_while_stmt(Node n);
StatementKind build_do_loop_stmt(Node n);
StatementKind build_for_stmt(Node n);
StatementKind build_select_case_stmt(Node n);
StatementKind build_define_function_stmt(Node n);
StatementKind build_define_sub_stmt(Node n);
StatementKind build_function_def(Node n);
StatementKind build_sub_def(Node n);
StatementKind build_return_stmt(Node n);
StatementKind build_call_stmt(Node n);
StatementKind build_plain_call(Node n);
StatementKind build_stop_timer_stmt(Node n);
StatementKind build_stop_thread_stmt(Node n);
StatementKind build_stop_render_stmt(Node n);
StatementKind build_event_stmt(Node n);
StatementKind build_set_state_stmt(Node n);
StatementKind build_dim_stmt(Node n);
StatementKind build_redim_stmt(Node n);
StatementKind build_const_stmt(Node n);
StatementKind build_erase_stmt(Node n);
StatementKind build_swap_stmt(Node n);
StatementKind build_push_stmt(Node n);
StatementKind build_queue_stmt(Node n);
StatementKind build_type_def(Node n);
StatementKind build_delay_stmt(Node n);
StatementKind build_cooldown_stmt(Node n, uint64_t line, uint64_t column);
StatementKind build_goto_stmt(Node n);
StatementKind build_label_stmt(Node n);
StatementKind build_data_block(Node n);
StatementKind build_open_data_stmt(Node n);
StatementKind build_open_file_stmt(Node n);
StatementKind build_read_stmt(Node n);
StatementKind build_line_input_stmt(Node n);
StatementKind build_print_file_stmt(Node n);
StatementKind build_close_stmt(Node n);
StatementKind build_restore_stmt(Node n);
StatementKind build_savetext_stmt(Node n);
StatementKind build_savejson_stmt(Node n);
StatementKind build_for_sprites_stmt(Node n);
StatementKind build_for_collisions_stmt(Node n);
StatementKind build_boundary_clear_stmt(Node n);

// Builders of the graphics, sprite, behaviour, pattern, shader, audio, network, gamepad and purchase
// statements.
StatementKind build_scene_stmt(Node n);
StatementKind build_call_host_stmt(Node n);
StatementKind build_stop_host_stmt(Node n);
StatementKind build_for_mapdata_stmt(Node n);
StatementKind build_for_purchase_stmt(Node n);
StatementKind build_screen_text_stmt(Node n);
StatementKind build_screen_stmt(Node n);
StatementKind build_cls_stmt(Node n);
StatementKind build_pset_stmt(Node n);
StatementKind build_preset_stmt(Node n);
StatementKind build_line_stmt(Node n);
StatementKind build_circle_stmt(Node n);
StatementKind build_polygon_stmt(Node n);
StatementKind build_loadimg_stmt(Node n);
StatementKind build_newimage_stmt(Node n);
StatementKind build_asimage_stmt(Node n);
StatementKind build_putimage_stmt(Node n);
StatementKind build_getimage_stmt(Node n);
StatementKind build_texttoimage_stmt(Node n);
StatementKind build_tospritesheet_stmt(Node n);
StatementKind build_setimage_stmt(Node n);
StatementKind build_create_layer_stmt(Node n);
StatementKind build_create_map_stmt(Node n);
StatementKind build_set_layer_stmt(Node n);
StatementKind build_set_scroll_stmt(Node n);
StatementKind build_set_cursor_stmt(Node n);
StatementKind build_gfx_color_stmt(Node n);
StatementKind build_gfx_locate_stmt(Node n);
StatementKind build_gfx_window_stmt(Node n);
StatementKind build_gfx_print_stmt(Node n);
StatementKind build_loadfont_stmt(Node n);
StatementKind build_setfont_stmt(Node n);
StatementKind build_palette_stmt(Node n);
StatementKind build_enable_sprite_stmt(Node n);
StatementKind build_disable_sprite_stmt(Node n);
StatementKind build_set_sprite_stmt(Node n);
StatementKind build_move_sprite_stmt(Node n);
StatementKind build_hide_sprite_stmt(Node n);
StatementKind build_show_sprite_stmt(Node n);
StatementKind build_sprite_reset_stmt(Node n);
StatementKind build_boundary_stmt(Node n);
StatementKind build_set_mutation_stmt(Node n);
StatementKind build_set_mutationpoint_stmt(Node n);
StatementKind build_emit_particle_stmt(Node n);
StatementKind build_free_stmt(Node n);
StatementKind build_behavior_def(Node n);
StatementKind build_pattern_def(Node n);
StatementKind build_shader_def(Node n);
StatementKind build_loadwav_stmt(Node n);
StatementKind build_loadmp3_stmt(Node n);
StatementKind build_fademp3_stmt(Node n);
StatementKind build_fademusic_stmt(Node n);
StatementKind build_playwav_stmt(Node n);
StatementKind build_playmp3_stmt(Node n);
StatementKind build_stopwav_stmt(Node n);
StatementKind build_stopmp3_stmt(Node n);
StatementKind build_playmusic_stmt(Node n);
StatementKind build_play_stmt(Node n);
StatementKind build_sound_stmt(Node n);
StatementKind build_tivranet_block(Node n);
StatementKind build_call_player_stmt(Node n);
StatementKind build_stop_player_stmt(Node n);
StatementKind build_gamepad_map(Node n);
StatementKind build_gamepad_setimage(Node n);
StatementKind build_gamepad_alpha(Node n);
StatementKind build_purchase_new_stmt(Node n);

// Converters the collecting helpers use for sprite, behaviour and polygon parts.
PolygonVertex build_polygon_point(Node polygon_vertex);
VariantExpr build_variant_expression(Node variant_expression);
std::optional<BehaviorCommand> build_behavior_command(Node command);

}  // namespace ast_builder
}  // namespace zv::syntax
