// Builder of SHADER definitions and of the shader statement language of their WHEN DRAWING block.
// Shader expressions have no operator precedence: every operator groups from the left.
#include <array>
#include <string_view>

#include "syntax/ast_builder_internal.h"
#include "syntax/graphics_statements.h"
#include "syntax/shader_tree.h"

namespace zv::syntax::ast_builder {

namespace {

// Turns the parse tree of a shader definition into a `stmt::ShaderDef`: a name, a list of
// parameters and a flat list of statements. Expressions come from mutually recursive builders: an
// expression collects unaries and terms, and a term leads to a call, a swizzle, a built-in, a
// variable, a number or a nested expression. Each expression node is allocated in the current
// build's arena and linked by plain pointers, so nothing here frees them and they must not outlive
// that arena. The builders ignore children of rules they do not expect, and an operand that cannot
// be found becomes the number 0 instead of a null pointer. Identifiers are stored in upper case,
// which makes names case-insensitive.
const ShaderExpr* make_shader(ShaderExpr e) { return arena().make<ShaderExpr>(std::move(e)); }
const ShaderExpr* shader_number(double v) { return make_shader(ShaderExpr{ShaderExpr::Number{v}}); }

// The position of a name is the value of its ShaderFunction enumerator, because `function_of`
// casts the index. A new function must go at the same place in both lists, and the array size must
// grow with it.
constexpr std::array<std::string_view, 25> kFunctionNames = {
    "RGBA",  "RGB", "SIN",    "COS",  "ABS",        "MIN",        "MAX",  "CLAMP",  "FLOOR",
    "FRACT", "MIX", "SAMPLE", "PX",   "VEC2",       "VEC3",       "VEC4", "LENGTH", "NORMALIZE",
    "DOT",   "POW", "SQRT",   "STEP", "SMOOTHSTEP", "OWNTEXTURE", "RND"};
// Rnd must be the last enumerator: its value 24 plus 1 equals the 25 names. The three checks below
// pin single names in the middle, so a shift of the list is caught at compile time, while a swap
// of two names that are not pinned is not.
static_assert(static_cast<size_t>(ShaderFunction::Rnd) + 1 == kFunctionNames.size());
static_assert(kFunctionNames[static_cast<size_t>(ShaderFunction::Px)] == "PX");
static_assert(kFunctionNames[static_cast<size_t>(ShaderFunction::Smoothstep)] == "SMOOTHSTEP");
static_assert(kFunctionNames[static_cast<size_t>(ShaderFunction::OwnTexture)] == "OWNTEXTURE");

// Matches without regard to case by a linear search: "sin" becomes "SIN", found at index 2, so the
// result is the enumerator of value 2. A name not in the table gives Rgba.
ShaderFunction function_of(std::string_view name) {
  const std::string u = upper(name);
  for (size_t i = 0; i < kFunctionNames.size(); ++i)
    if (kFunctionNames[i] == u) return static_cast<ShaderFunction>(i);
  return ShaderFunction::Rgba;
}

const ShaderExpr* build_shader_expr(Node n);
const ShaderExpr* build_shader_term(Node n);

// Image is both the built-in of that name and the result for any word the chain does not list.
const ShaderExpr* build_shader_builtin(Node n) {
  const std::string w = upper(n.text());
  ShaderBuiltin b = ShaderBuiltin::Image;
  if (w == "UV")
    b = ShaderBuiltin::Uv;
  else if (w == "SCREEN")
    b = ShaderBuiltin::Screen;
  else if (w == "SCREEN_SIZE")
    b = ShaderBuiltin::ScreenSize;
  else if (w == "TIME")
    b = ShaderBuiltin::Time;
  else if (w == "TICK")
    b = ShaderBuiltin::Tick;
  return make_shader(ShaderExpr{ShaderExpr::Builtin{b}});
}

// The sign is read from the node's own text, since the loop below looks only for operands. Leading
// spaces and tabs are skipped first, or a minus after them would be missed. A nested unary handles
// its own sign, so two signs give a Negate inside a Negate.
const ShaderExpr* build_shader_unary(Node n) {
  DepthGuard depth;
  std::string_view text = n.text();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  const bool negate = !text.empty() && text.front() == '-';
  const ShaderExpr* operand = nullptr;
  // The first operand child wins; the break keeps later children from replacing it.
  for (Node c : n.children()) {
    if (c.rule() == Rule::shader_unary) {
      operand = build_shader_unary(c);
      break;
    }
    if (c.rule() == Rule::shader_term) {
      operand = build_shader_term(c);
      break;
    }
  }
  if (!operand) return shader_number(0);
  return negate ? make_shader(ShaderExpr{ShaderExpr::Negate{operand}}) : operand;
}

// Collects the base value and the component letters in one pass. The letters are lowered, unlike
// identifiers, so `.XY` and `.xy` give the same node. Neither their number nor their spelling is
// checked here.
const ShaderExpr* build_swizzle(Node n) {
  const ShaderExpr* base = nullptr;
  std::string components;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::ident:
        base = make_shader(ShaderExpr{ShaderExpr::Variable{upper(c.text())}});
        break;
      case Rule::shader_expr:
        base = build_shader_expr(c);
        break;
      case Rule::shader_builtin:
        base = build_shader_builtin(c);
        break;
      case Rule::shader_swizzle:
        components = lower(c.text());
        break;
      default:
        break;
    }
  }
  if (!base) return shader_number(0);
  return make_shader(ShaderExpr{ShaderExpr::Swizzle{base, std::move(components)}});
}

// Arguments keep their source order, and their number is not compared with what the function
// takes. If there is no shader_func child, `call.function` keeps its default.
const ShaderExpr* build_call(Node n) {
  ShaderExpr::Call call;
  for (Node c : n.children()) {
    if (c.rule() == Rule::shader_func) {
      call.function = function_of(c.text());
    } else if (c.rule() == Rule::shader_args) {
      for (Node a : c.children())
        if (a.rule() == Rule::shader_expr) call.args.push_back(build_shader_expr(a));
    }
  }
  return make_shader(ShaderExpr{std::move(call)});
}

// Returns at the first child of a known rule. The depth guard here also covers `build_call` and
// `build_swizzle`, which have none of their own but are entered through a term.
const ShaderExpr* build_shader_term(Node n) {
  DepthGuard depth;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::shader_call:
        return build_call(c);
      case Rule::shader_swizzle_expr:
        return build_swizzle(c);
      case Rule::shader_builtin:
        return build_shader_builtin(c);
      case Rule::ident:
        return make_shader(ShaderExpr{ShaderExpr::Variable{upper(c.text())}});
      case Rule::number:
        return shader_number(parse_number(c.text()).value_or(0));
      case Rule::shader_expr:
        return build_shader_expr(c);
      default:
        break;
    }
  }
  return shader_number(0);
}

// Anything other than the three listed operators counts as addition.
ShaderBinaryOp binop_of(std::string_view text) {
  if (text == "-") return ShaderBinaryOp::Sub;
  if (text == "*") return ShaderBinaryOp::Mul;
  if (text == "/") return ShaderBinaryOp::Div;
  return ShaderBinaryOp::Add;
}

// Operands and operators, combined strictly from the left.
const ShaderExpr* build_shader_expr(Node n) {
  // Each pair of nested parentheses passes through this guard and the term's, so it uses at least
  // two levels of kMaxBuildDepth. A long flat chain uses no extra levels, as the loop below
  // combines it without recursion.
  DepthGuard depth;
  std::vector<const ShaderExpr*> operands;
  std::vector<ShaderBinaryOp> ops;
  for (Node c : n.children()) {
    if (c.rule() == Rule::shader_unary)
      operands.push_back(build_shader_unary(c));
    else if (c.rule() == Rule::shader_term)
      operands.push_back(build_shader_term(c));
    else if (c.rule() == Rule::shader_binop)
      ops.push_back(binop_of(c.text()));
  }
  if (operands.empty()) return shader_number(0);
  const ShaderExpr* result = operands[0];
  // With `2 + 3 * 4` the operands are 2, 3, 4 and the operators Add, Mul: the first round makes (2
  // + 3), the second (2 + 3) * 4, which is 20 and not 14. The second bound drops an operator that
  // has no right operand.
  for (size_t i = 0; i < ops.size() && i + 1 < operands.size(); ++i)
    result = make_shader(ShaderExpr{ShaderExpr::Binary{ops[i], result, operands[i + 1]}});
  return result;
}

// Flattens blocks and lines into one list in source order. The break after a match means that a
// line yields at most one statement, and a statement whose parts are missing is left out without
// an error.
std::vector<ShaderStmt> build_shader_when(Node when) {
  std::vector<ShaderStmt> out;
  for (Node stmts : when.children()) {
    if (stmts.rule() != Rule::shader_stmts) continue;
    for (Node line : stmts.children()) {
      if (line.rule() != Rule::shader_stmt_line) continue;
      for (Node s : line.children()) {
        if (s.rule() == Rule::shader_set_color) {
          if (Node e = s.find(Rule::shader_expr); e.valid())
            out.push_back(ShaderStmt{ShaderStmt::SetColor{build_shader_expr(e)}});
          break;
        }
        if (s.rule() == Rule::shader_assign) {
          Node name = s.child(0), value = s.child(1);
          if (name.valid() && value.valid())
            out.push_back(ShaderStmt{ShaderStmt::Assign{upper(name.text()), build_shader_expr(value)}});
          break;
        }
      }
    }
  }
  return out;
}

// Gives nothing when there is no usable value, which the caller stores as "no default".
std::optional<ShaderDefaultValue> build_default(Node value) {
  for (Node c : value.children()) {
    if (c.rule() == Rule::number)
      return ShaderDefaultValue{ShaderDefaultValue::Number{parse_number(c.text()).value_or(0)}};
    if (c.rule() == Rule::shader_color_literal) {
      const std::string text = upper(c.text());
      // RGBA with four numbers keeps its own fourth value. Otherwise the first three are used with
      // 1.0 as the fourth, so `RGB(10, 20, 30)` gives 10, 20, 30, 1.0; fewer than three give no
      // default.
      const bool four = text.size() >= 4 && text.compare(0, 4, "RGBA") == 0;
      std::vector<double> v = collect_number_literals(c.children());
      if (four && v.size() >= 4) return ShaderDefaultValue{ShaderDefaultValue::Color{v[0], v[1], v[2], v[3]}};
      if (v.size() < 3) return std::nullopt;
      return ShaderDefaultValue{ShaderDefaultValue::Color{v[0], v[1], v[2], 1.0}};
    }
  }
  return std::nullopt;
}

// A type word other than COLOR or IMAGE means Number. The name stays empty when no identifier is
// found, which `build_shader_def` uses to drop the parameter.
ShaderParam build_shader_use(Node n) {
  ShaderParam p;
  for (Node c : n.children()) {
    if (c.rule() == Rule::ident) {
      p.name = upper(c.text());
    } else if (c.rule() == Rule::shader_param_type) {
      const std::string t = upper(c.text());
      p.param_type = t == "COLOR"   ? ShaderParamType::Color
                     : t == "IMAGE" ? ShaderParamType::Image
                                    : ShaderParamType::Number;
    } else if (c.rule() == Rule::shader_default_value) {
      p.default_value = build_default(c);
    }
  }
  return p;
}

}  // namespace

// Parameters add up over all shader_use children, whereas each shader_when replaces the statements
// of the one before it.
StatementKind build_shader_def(Node n) {
  stmt::ShaderDef def;
  for (Node c : n.children()) {
    if (c.rule() == Rule::expression) {
      def.name = build_expression(c);
    } else if (c.rule() == Rule::shader_body) {
      for (Node b : c.children()) {
        if (b.rule() == Rule::shader_use) {
          ShaderParam p = build_shader_use(b);
          if (!p.name.empty()) def.params.push_back(std::move(p));
        } else if (b.rule() == Rule::shader_when) {
          def.statements = build_shader_when(b);
        }
      }
    }
  }
  // Ensures that the name expression is never null.
  if (!def.name) def.name = string_expr("");
  return def;
}

}  // namespace zv::syntax::ast_builder
