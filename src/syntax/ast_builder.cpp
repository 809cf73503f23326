// Program building: the entry points, the statement dispatch, and the helpers shared by every builder.
#include "syntax/ast_builder.h"
#include "syntax/ast_builder_internal.h"
#include "syntax/statements.h"
#include "util/text.h"

#include <locale.h>

#include <charconv>
#include <limits>
#include <type_traits>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace zv::syntax {

namespace ast_builder {

namespace {

// Null outside a build, which arena() turns into a failure. It is per thread, so builds on
// different threads do not see each other's arena.
thread_local Arena* g_arena = nullptr;
thread_local SharedNumbers* g_numbers = nullptr;  // of the build under way, with g_arena
// Counts the DepthGuards alive on this thread. BuildScope does not save or reset it, so a build
// started inside another continues the outer count.
thread_local int g_depth = 0;

}  // namespace

// ----- failures -----

[[noreturn]] void internal_error(std::string message) { throw BuildFailure(std::move(message)); }

[[noreturn]] void unreachable(std::string_view what, Rule rule) {
  unreachable(what, grammar::rule_name(rule));
}

// The two parts are joined with nothing between them, so `what` must bring its own separator, as
// "Unexpected statement rule: " does. With both empty, the message ends after "unreachable code".
[[noreturn]] void unreachable(std::string_view what, std::string_view detail) {
  std::string msg = "internal error: entered unreachable code";
  if (!what.empty() || !detail.empty()) {
    msg += ": ";
    msg += what;
    msg += detail;
  }
  internal_error(std::move(msg));
}

// Up to kMaxBuildDepth guards may be alive at once on a thread; the next one throws. This turns
// runaway recursion into an error text before it can exhaust the stack.
DepthGuard::DepthGuard() {
  if (++g_depth > kMaxBuildDepth) {
    // A constructor that throws gets no destructor call, so the increment is undone here.
    // Otherwise each refused program would leave the thread's count one too high for later builds.
    --g_depth;
    throw BuildFailure("The program nests statements or expressions too deeply (more than " +
                       std::to_string(kMaxBuildDepth) + " levels)");
  }
}
DepthGuard::~DepthGuard() { --g_depth; }

Arena& arena() {
  if (!g_arena) internal_error("internal error: syntax tree built outside a build");
  return *g_arena;
}

// Keeps the outer build's pointers so that scopes can nest. The number table is a member of the
// scope, so its shared refs are used only with the arena they were made in.
BuildScope::BuildScope(Arena& arena) : saved_(g_arena), saved_numbers_(g_numbers) {
  g_arena = &arena;
  g_numbers = &numbers_;
}
// Runs on normal exit and on unwinding alike, so a failed build does not leave the thread pointing
// at its arena.
BuildScope::~BuildScope() {
  g_arena = saved_;
  g_numbers = saved_numbers_;
}

// ----- small helpers -----

std::string upper(std::string_view text) { return util::ascii_upper(text); }
std::string lower(std::string_view text) { return util::ascii_lower(text); }

// For nodes that must have a child: a missing one fails the build instead of handing an invalid
// node to the caller.
Node first_child(Node node) {
  Node c = node.child(0);
  if (!c.valid()) internal_error("internal error: missing child in " + std::string(node.name()));
  return c;
}

ExprRef make_expr(Expr::Node node) { return arena().expr(std::move(node)); }
// The same ref can be returned for several places in the tree, so changing a small number's node
// in place would change every use of it. NaN fails the range test and gets a node of its own.
ExprRef number_expr(double value) {
  // Whole numbers from 0 to kSharedNumbers - 1 (never -0) are made once per build.
  if (g_numbers && value >= 0 && value < kSharedNumbers && !std::signbit(value)) {
    // The range test comes first because casting an out-of-range double to int is undefined. The
    // cast back finds fractions: 2.5 becomes 2, which differs, so a new node is made, while 7.0
    // uses slot 7.
    const int i = static_cast<int>(value);
    if (static_cast<double>(i) == value) {
      ExprRef& shared = (*g_numbers)[static_cast<std::size_t>(i)];
      if (!shared) shared = make_expr(Expr::Number{value});
      return shared;
    }
  }
  return make_expr(Expr::Number{value});
}
ExprRef string_expr(std::string text) { return make_expr(Expr::Str{std::move(text)}); }

// The scan alone decides which shapes are accepted: "12", "1.5" and ".5" pass, while "5.", "-4",
// "1e3" and empty text give nullopt. from_chars could not do this, since it also takes signs and
// exponents.
std::optional<double> parse_number(std::string_view text) {
  // Digits with an optional fraction, or a point and digits; nothing else.
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++frac_digits;
    if (frac_digits == 0) return std::nullopt;
  }
  if (i != text.size() || (int_digits == 0 && frac_digits == 0)) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // After the scan the whole text is known to be a number, so what remains to fail here is a value
  // outside the range of double.
  if (ec == std::errc() && ptr == text.data() + text.size()) return value;
  // Out of range: correctly rounded by strtod in the C locale (overflow gives +infinity, underflow the
  // nearest subnormal or zero).
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // A string_view need not end in a null character, which strtod_l relies on to find the end,
  // hence the copy.
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// ----- collecting helpers -----

Body collect_statements(grammar::Children children) {
  // Keeps source order and skips children of other rules. Nested blocks come back here through
  // build_block, so this is part of the recursion that DepthGuard limits.
  Body out;
  for (Node c : children)
    if (c.rule() == Rule::statement) out.push_back(build_statement_from_pair(c));
  return out;
}

Body build_block(Node block) { return collect_statements(block.children()); }

ExprList collect_expressions(grammar::Children children) {
  ExprList out;
  for (Node c : children)
    if (c.rule() == Rule::expression) out.push_back(build_expression(c));
  return out;
}

// Unlike collect_expressions, this does not filter by rule: every child goes to build_expression,
// so the caller must pass a list that holds nothing else.
ExprList collect_argument_expressions(grammar::Children children) {
  ExprList out;
  for (Node c : children) out.push_back(build_expression(c));
  return out;
}

// Takes `first` itself and then each sibling after it, which lets a caller skip leading children.
// An invalid `first` gives an empty list.
ExprList collect_cursor_expressions(Node first) {
  ExprList out;
  for (Node c = first; c.valid(); c = c.next_sibling())
    if (c.rule() == Rule::expression) out.push_back(build_expression(c));
  return out;
}

ExprList collect_particle_expressions(const std::vector<Node>& children) {
  ExprList out;
  for (const Node& c : children)
    if (c.rule() == Rule::expression) out.push_back(build_expression(c));
  return out;
}

// Flattens all argument lists into one: two lists holding 1, 2 and 3 give three expressions in a
// row, and where one list ended is not kept. Expressions outside an arg_list are ignored.
ExprList collect_subscript_expressions(grammar::Children children) {
  ExprList out;
  for (Node c : children) {
    if (c.rule() != Rule::arg_list) continue;
    for (Node e : c.children())
      if (e.rule() == Rule::expression) out.push_back(build_expression(e));
  }
  return out;
}

ExprList build_lvalue_postfix(Node lvalue_subscript) {
  return collect_subscript_expressions(lvalue_subscript.children());
}

namespace {
// T must be brace-constructible from an upper-cased name and an expression. Each kept child holds
// the name first and the value second. Repeated names are all kept, in source order.
template <typename T>
std::vector<T> collect_named_params(grammar::Children children, Rule keep) {
  std::vector<T> out;
  for (Node c : children) {
    if (c.rule() != keep) continue;
    Node name = c.child(0), value = c.child(1);
    if (!name.valid() || !value.valid())
      internal_error("internal error: malformed " + std::string(grammar::rule_name(keep)));
    out.push_back(T{upper(name.text()), build_expression(value)});
  }
  return out;
}
}  // namespace

std::vector<ShaderParamAssignment> collect_shader_params(grammar::Children children) {
  return collect_named_params<ShaderParamAssignment>(children, Rule::shader_param);
}

std::vector<BehaviorParamAssignment> collect_behavior_params(grammar::Children children) {
  return collect_named_params<BehaviorParamAssignment>(children, Rule::behavior_param);
}

// A literal that parse_number refuses is dropped without an error, so the result can be shorter
// than the number of literals and positions may shift.
std::vector<double> collect_number_literals(grammar::Children children) {
  std::vector<double> out;
  for (Node c : children)
    if (c.rule() == Rule::number)
      if (auto v = parse_number(c.text())) out.push_back(*v);
  return out;
}

std::vector<Param> collect_params(grammar::Children children) {
  std::vector<Param> out;
  for (Node c : children)
    if (c.rule() == Rule::param) out.push_back(build_param(c));
  return out;
}

std::vector<DimDecl> collect_dim_decls(grammar::Children children) {
  std::vector<DimDecl> out;
  for (Node c : children)
    if (c.rule() == Rule::dim_decl) out.push_back(build_dim_decl(c));
  return out;
}

std::vector<ArrayBound> collect_bound_specs(grammar::Children children) {
  std::vector<ArrayBound> out;
  for (Node c : children)
    if (c.rule() == Rule::bound_spec) out.push_back(build_bound_spec(c));
  return out;
}

std::vector<stmt::FileHandleNumber> collect_file_handles(grammar::Children children) {
  std::vector<stmt::FileHandleNumber> out;
  for (Node c : children)
    if (c.rule() == Rule::file_handle) out.push_back(parse_file_handle(c.text()));
  return out;
}

std::vector<std::string> collect_identifiers(grammar::Children children) {
  std::vector<std::string> out;
  for (Node c : children)
    if (c.rule() == Rule::ident) out.push_back(upper(c.text()));
  return out;
}

std::vector<PolygonVertex> collect_polygon_points(grammar::Children children) {
  std::vector<PolygonVertex> out;
  for (Node c : children)
    if (c.rule() == Rule::polygon_vertex) out.push_back(build_polygon_point(c));
  return out;
}

std::vector<VariantExpr> collect_variant_expressions(grammar::Children children) {
  std::vector<VariantExpr> out;
  for (Node c : children)
    if (c.rule() == Rule::variant_expression) out.push_back(build_variant_expression(c));
  return out;
}

std::vector<BehaviorCommand> collect_behavior_commands(grammar::Children children) {
  std::vector<BehaviorCommand> out;
  for (Node c : children) {
    if (c.rule() != Rule::behavior_command) continue;
    // A command whose builder returns no value is left out of the list and does not fail the
    // build.
    if (auto cmd = build_behavior_command(first_child(c))) out.push_back(std::move(*cmd));
  }
  return out;
}

// Without a param_mode child, by_ref and explicit_mode keep Param's defaults. With one,
// explicit_mode is set whatever the mode, so a written mode can be told from an omitted one; BYREF
// matches in any letter case.
Param build_param(Node param) {
  Param p;
  for (Node c : param.children()) {
    if (c.rule() == Rule::ident) {
      p.name = upper(c.text());
    } else if (c.rule() == Rule::param_mode) {
      p.explicit_mode = true;
      p.by_ref = upper(c.text()) == "BYREF";
    }
  }
  return p;
}

std::vector<Param> build_param_list(Node param_list) { return collect_params(param_list.children()); }

// The type and the bounds are optional: when either child is missing, the field keeps DimDecl's
// default.
DimDecl build_dim_decl(Node dim_decl) {
  DimDecl d;
  for (Node c : dim_decl.children()) {
    if (c.rule() == Rule::ident) {
      d.name = upper(c.text());
    } else if (c.rule() == Rule::type_name) {
      d.type_kind = parse_type_name(c.text());
    } else if (c.rule() == Rule::array_bounds) {
      d.bounds = collect_bound_specs(c.children());
    }
  }
  return d;
}

// One expression gives a single bound and two give a range in source order. Any other count,
// including none, falls back to a single bound of 0.
ArrayBound build_bound_spec(Node bound_spec) {
  ExprList e = collect_expressions(bound_spec.children());
  if (e.size() == 1) return ArrayBound{ArrayBound::Single{e[0]}};
  if (e.size() == 2) return ArrayBound{ArrayBound::Range{e[0], e[1]}};
  return ArrayBound{ArrayBound::Single{number_expr(0)}};
}

// Matches in any letter case. An unknown name is not an error here: it gives TypeKind::Other,
// which callers have to handle.
TypeKind parse_type_name(std::string_view text) {
  const std::string t = lower(text);
  if (t == "integer") return TypeKind::Integer;
  if (t == "long") return TypeKind::Long;
  if (t == "float") return TypeKind::Float;
  if (t == "double") return TypeKind::Double;
  if (t == "single") return TypeKind::Single;
  if (t == "string") return TypeKind::String;
  if (t == "boolean" || t == "bool") return TypeKind::Boolean;
  if (t == "mutation") return TypeKind::Mutation;
  if (t == "coordinate" || t == "coord") return TypeKind::Coord;
  return TypeKind::Other;
}

static_assert(std::is_same_v<stmt::FileHandleNumber, std::uint32_t>, "parse_file_handle gives the payloads' type");

// The first character is dropped without being looked at, then one optional plus sign. So "#12"
// and "#+12" give 12, while "#" alone or any non-digit, as in "#1a", gives 0.
stmt::FileHandleNumber parse_file_handle(std::string_view text) {
  if (text.empty()) internal_error("internal error: empty file handle");
  std::string_view digits = text.substr(1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  constexpr stmt::FileHandleNumber kMost = std::numeric_limits<stmt::FileHandleNumber>::max();
  stmt::FileHandleNumber value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<stmt::FileHandleNumber>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With a maximum of 4294967295, 429496729
    // followed by 5 still fits exactly, but followed by 6 it is set to the maximum. Further digits
    // keep it there.
    value = value > (kMost - digit) / 10 ? kMost : value * 10 + digit;  // a huge number stays out of range
  }
  return value;
}

// ----- statements -----

Statement build_statement_from_pair(Node statement) {
  // The position is read from the outer statement node, before any wrapper is taken off, so it
  // marks where the whole statement starts.
  const grammar::LineCol at = statement.line_col();
  return build_statement(first_child(statement), at.line, at.column);
}

namespace {

// Rules that only group other statements. build_statement replaces such a node by its first child
// and drops the rest, so a rule whose other children matter must not be listed here.
bool is_wrapper(Rule r) {
  switch (r) {
    case Rule::io_stmt:
    case Rule::control_stmt:
    case Rule::exit_stmt:
    case Rule::runtime_stmt:
    case Rule::function_stmt:
    case Rule::data_stmt:
    case Rule::open_stmt:
    case Rule::graphics_stmt:
    case Rule::behavior_stmt:
    case Rule::pattern_stmt:
    case Rule::shader_stmt:
    case Rule::audio_stmt:
    case Rule::net_stmt:
    case Rule::gamepad_stmt:
    case Rule::purchase_stmt:
      return true;
    default:
      return false;
  }
}

// Expects a node with its wrappers already removed: a wrapper rule has no case here and would end
// in the default. The result carries no position; build_statement adds that afterwards.
StatementKind dispatch(Node n, uint64_t line, uint64_t column) {
  using namespace stmt;
  switch (n.rule()) {
    // Made by the dispatcher itself.
    case Rule::comment_stmt:
      return Comment{};
    case Rule::end_stmt:
      return End{};
    case Rule::pause_stmt:
      return Pause{};
    case Rule::yield_stmt:
      return Yield{};
    case Rule::debugger_stmt:
      return Debugger{};
    case Rule::exit_for:
      return ExitFor{};
    case Rule::exit_do:
      return ExitDo{};
    case Rule::exit_while:
      return ExitWhile{};
    case Rule::exit_sub:
      return ExitSub{};
    case Rule::exit_function:
      return ExitFunction{};
    case Rule::begin_frame_stmt:
      return BeginFrame{};
    case Rule::end_frame_stmt:
      return EndFrame{};
    case Rule::reset_layers_stmt:
      return ResetLayers{};
    case Rule::font_reset_stmt:
      return FontReset{};
    case Rule::stop_play_stmt:
      return StopPlay{};
    case Rule::beep_stmt:
      return Beep{};
    case Rule::stopmusic_stmt:
      return StopMusic{};
    case Rule::pausemusic_stmt:
      return PauseMusic{};
    case Rule::resumemusic_stmt:
      return ResumeMusic{};
    case Rule::sync_stmt:
      return Sync{};
    case Rule::gamepad_on:
      return GamepadOn{};
    case Rule::gamepad_off:
      return GamepadOff{};
    case Rule::gamepad_reset:
      return GamepadReset{};
    case Rule::gamepad_physical_on:
      return GamepadPhysicalOn{};
    case Rule::gamepad_physical_off:
      return GamepadPhysicalOff{};
    case Rule::gamepad_dpad_joystick:
      return GamepadDpadJoystick{};
    case Rule::gamepad_dpad_buttons:
      return GamepadDpadButtons{};
    case Rule::purchase_restore_stmt:
      return PurchaseRestore{};
    case Rule::purchase_login_stmt:
      return PurchaseLogin{};
    case Rule::purchase_logout_stmt:
      return PurchaseLogout{};

    // Builders shared by two rules, or that need the statement's position.
    case Rule::cooldown_stmt:
      // The enclosing Statement has no position yet at this point, so this builder is handed the
      // line and column directly.
      return build_cooldown_stmt(n, line, column);
    case Rule::define_function_stmt:
    case Rule::declare_function_stmt:
      return build_define_function_stmt(n);
    case Rule::define_sub_stmt:
    case Rule::declare_sub_stmt:
      return build_define_sub_stmt(n);

    // Every statement with a builder of its own (ZV_STATEMENT_BUILDERS).
#define ZV_BUILDER_CASE(rule) \
  case Rule::rule:            \
    return build_##rule(n);
      // Expands to one case per listed rule, each calling the builder named build_ plus the rule's
      // name. A rule that also has a case above would be a duplicate case label and would not
      // compile.
      ZV_STATEMENT_BUILDERS(ZV_BUILDER_CASE)
#undef ZV_BUILDER_CASE

    default:
      // A new statement rule without a case still compiles, and fails the build here with the
      // rule's name once a program uses it.
      unreachable("Unexpected statement rule: ", n.rule());
  }
}

}  // namespace

Statement build_statement(Node inner, uint64_t line, uint64_t column) {
  // Held until the statement is complete, so each statement nested in another's block adds a
  // level. Wrappers are removed in a loop and add none.
  DepthGuard depth;
  while (is_wrapper(inner.rule())) inner = first_child(inner);
  Statement s;
  s.kind = dispatch(inner, line, column);
  s.line = line;
  s.column = column;
  return s;
}

}  // namespace ast_builder

namespace {

// Only BuildFailure becomes an error result; other exceptions, such as std::bad_alloc, pass
// through to the caller. On either path the partly built tree is freed with its arena.
template <typename F>
Result<Program> run_build(F&& body, BuildFinish finish) {
  auto arena = std::make_shared<Arena>();
  // Declared outside the try block so that it covers `finish` too, which may therefore call
  // helpers that need the current arena.
  ast_builder::BuildScope scope(*arena);
  try {
    Program program;
    program.statements = body();
    if (finish) finish(program.statements, *arena);
    // Must come after `finish`, which still uses the local pointer. From here the program shares
    // ownership of the arena its expressions live in.
    program.arena = std::move(arena);
    return program;
  } catch (const ast_builder::BuildFailure& e) {
    return err(std::string(e.what()));
  }
}

}  // namespace

namespace {

// Runs inside run_build, so both failures below come back as error results and are not thrown at
// the caller.
Body collect_program(const grammar::ParseTree& tree) {
  Node root = tree.root();
  if (!root.valid()) ast_builder::internal_error("internal error: empty parse tree");
  if (root.rule() != Rule::program)
    ast_builder::internal_error("internal error: expected the root rule program, found " +
                                std::string(root.name()));
  return ast_builder::collect_statements(root.children());
}

// A failed build passes through unchanged. The mapping comes after run_build has returned, so
// `finish` still sees combined-source lines.
Result<Program> with_line_map(Result<Program> program, const LineMap& map) {
  if (!program) return program;
  for (auto& s : program->statements) s.apply_line_map(map);
  return program;
}

}  // namespace

Result<Program> build_program(const grammar::ParseTree& tree, BuildFinish finish) {
  // Capturing by reference is fine because run_build calls the body before it returns and does not
  // keep it.
  return run_build([&]() -> Body { return collect_program(tree); }, finish);
}

Result<Program> build_program_with_line_map(const grammar::ParseTree& tree, const LineMap& map,
                                            BuildFinish finish) {
  return with_line_map(build_program(tree, finish), map);
}

Result<Program> build_program_with_line_map(grammar::ParseTree&& tree, const LineMap& map, BuildFinish finish) {
  return with_line_map(run_build([&]() -> Body {
    Body body = collect_program(tree);
    // Empties the caller's tree through the reference. The nodes used by collect_program are gone
    // by now, and the body must hold nothing that points into the tree. If building throws, this
    // line is skipped and the caller's tree stays as it was.
    tree = grammar::ParseTree();
    return body;
  }, finish), map);
}

}  // namespace zv::syntax
