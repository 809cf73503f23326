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
std::vector<std::uint32_t> collect_file_handles(grammar::Children children);
std::vector<std::string> collect_identifiers(grammar::Children children);
std::vector<PolygonVertex> collect_polygon_points(grammar::Children children);
std::vector<VariantExpr> collect_variant_expressions(grammar::Children children);
std::vector<BehaviorCommand> collect_behavior_commands(grammar::Children children);

Param build_param(Node param);
std::vector<Param> build_param_list(Node param_list);
DimDecl build_dim_decl(Node dim_decl);
ArrayBound build_bound_spec(Node bound_spec);
TypeKind parse_type_name(std::string_view text);
// The number of a file handle as written ("#12"); a number past 2^32 - 1 gives the largest.
std::uint32_t parse_file_handle(std::string_view text);

// ----- statements -----
Statement build_statement_from_pair(Node statement);
Statement build_statement(Node inner, uint64_t line, uint64_t column);
StatementKind build_inline_statement(Node inline_statement);

// The statements built by a function of their own, one rule a line, by group: the line declares
// `StatementKind build_<rule>(Node)`, defined in the builder file of its group
// (ast_builder_<group>.cpp), and gives the rule its case in the tree builder's dispatcher
// (ast_builder.cpp).
// clang-format off
#define ZV_STATEMENT_BUILDERS(X) \
  /* Core language */ \
  X(type_def)                 \
  X(dim_stmt)                 \
  X(redim_stmt)               \
  X(const_stmt)               \
  X(erase_stmt)               \
  X(swap_stmt)                \
  X(push_stmt)                \
  X(queue_stmt)               \
  X(assignment)               \
  X(print_stmt)               \
  X(input_stmt)               \
  X(randomize_stmt)           \
  X(if_stmt)                  \
  X(while_stmt)               \
  X(do_loop_stmt)             \
  X(for_stmt)                 \
  X(select_case_stmt)         \
  X(goto_stmt)                \
  X(label_stmt)               \
  X(delay_stmt)               \
  X(set_state_stmt)           \
  X(stop_timer_stmt)          \
  X(stop_thread_stmt)         \
  X(stop_render_stmt)         \
  X(event_stmt)               \
  X(function_def)             \
  X(sub_def)                  \
  X(return_stmt)              \
  X(call_stmt)                \
  X(data_block)               \
  X(read_stmt)                \
  X(line_input_stmt)          \
  X(print_file_stmt)          \
  X(close_stmt)               \
  X(restore_stmt)             \
  X(savetext_stmt)            \
  X(savejson_stmt)            \
  X(open_data_stmt)           \
  X(open_file_stmt)           \
  X(for_sprites_stmt)         \
  X(for_collisions_stmt)      \
  /* Graphics */ \
  X(scene_stmt)               \
  X(for_mapdata_stmt)         \
  X(screen_text_stmt)         \
  X(screen_stmt)              \
  X(cls_stmt)                 \
  X(preset_stmt)              \
  X(pset_stmt)                \
  X(line_stmt)                \
  X(circle_stmt)              \
  X(polygon_stmt)             \
  X(loadimg_stmt)             \
  X(newimage_stmt)            \
  X(asimage_stmt)             \
  X(putimage_stmt)            \
  X(getimage_stmt)            \
  X(texttoimage_stmt)         \
  X(tospritesheet_stmt)       \
  X(setimage_stmt)            \
  X(create_layer_stmt)        \
  X(create_map_stmt)          \
  X(set_layer_stmt)           \
  X(set_scroll_stmt)          \
  X(set_cursor_stmt)          \
  X(gfx_color_stmt)           \
  X(gfx_locate_stmt)          \
  X(gfx_window_stmt)          \
  X(gfx_print_stmt)           \
  X(loadfont_stmt)            \
  X(setfont_stmt)             \
  X(palette_stmt)             \
  X(enable_sprite_stmt)       \
  X(disable_sprite_stmt)      \
  X(set_sprite_stmt)          \
  X(move_sprite_stmt)         \
  X(hide_sprite_stmt)         \
  X(show_sprite_stmt)         \
  X(sprite_reset_stmt)        \
  X(boundary_stmt)            \
  X(set_mutation_stmt)        \
  X(set_mutationpoint_stmt)   \
  X(emit_particle_stmt)       \
  /* Behaviours, patterns, shaders */ \
  X(behavior_def)             \
  X(pattern_def)              \
  X(shader_def)               \
  /* Audio */ \
  X(loadwav_stmt)             \
  X(loadmp3_stmt)             \
  X(fademp3_stmt)             \
  X(fademusic_stmt)           \
  X(playwav_stmt)             \
  X(playmp3_stmt)             \
  X(stopwav_stmt)             \
  X(stopmp3_stmt)             \
  X(playmusic_stmt)           \
  X(play_stmt)                \
  X(sound_stmt)               \
  X(free_stmt)                \
  /* Networked play, gamepads, purchases */ \
  X(call_host_stmt)           \
  X(stop_host_stmt)           \
  X(for_purchase_stmt)        \
  X(tivranet_block)           \
  X(call_player_stmt)         \
  X(stop_player_stmt)         \
  X(gamepad_map)              \
  X(gamepad_setimage)         \
  X(gamepad_alpha)            \
  X(purchase_new_stmt)
// clang-format on
#define ZV_DECLARE_BUILDER(rule) StatementKind build_##rule(Node n);
ZV_STATEMENT_BUILDERS(ZV_DECLARE_BUILDER)
#undef ZV_DECLARE_BUILDER

// Builders shared by two rules (DEFINE and DECLARE), called by another builder, or that need the
// statement's position.
StatementKind build_define_function_stmt(Node n);
StatementKind build_define_sub_stmt(Node n);
StatementKind build_boundary_clear_stmt(Node n);
StatementKind build_cooldown_stmt(Node n, uint64_t line, uint64_t column);
StatementKind build_plain_call(Node n);

// Converters the collecting helpers use for sprite, behaviour and polygon parts.
PolygonVertex build_polygon_point(Node polygon_vertex);
VariantExpr build_variant_expression(Node variant_expression);
std::optional<BehaviorCommand> build_behavior_command(Node command);

}  // namespace ast_builder
}  // namespace zv::syntax
