/*
 * Turns a parsed SHADER block into a complete WGSL fragment program, and later turns the GPU
 * library's complaint about that program back into the game's own terms. generate_shader_wgsl lays
 * out the parameters, checks the limits and measures each expression before it writes any text,
 * since the writer recurses without a limit of its own. Measure and WgslWriter share the bracket
 * rules and must change together, or the measured depth no longer fits the text. While writing,
 * the generator records in `origins` which program line came from which source line, and
 * explain_shader_error needs that same GeneratedShader to look it up.
 */
#include "syntax/shader_wgsl.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "shaders/builtin_shaders.h"
#include "shaders/limits.h"
#include "syntax/graphics_statements.h"
#include "syntax/shader_tree.h"

namespace zv::syntax {

namespace {

using syntax::ShaderExpr;
using syntax::ShaderFunction;

// Changes A to Z only and ignores the locale; other bytes, such as those of UTF-8 letters, pass
// through unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Words a game's name may not keep in WGSL: its keywords and reserved words, the types and
// functions the generated program calls, and the names it declares itself. Sorted.
constexpr auto kTakenWords = std::to_array<std::string_view>({
    "abs", "abstract", "active", "alias", "alignas", "alignof", "all", "any", "array", "as", "asm",
    "asm_fragment", "async", "atomic", "attribute", "auto", "await", "become", "binding_array", "bitcast",
    "bool", "break", "case", "cast", "catch", "clamp", "class", "co_await", "co_return", "co_yield",
    "coherent", "column_major", "common", "compile", "compile_fragment", "concept", "const", "const_assert",
    "const_cast", "consteval", "constexpr", "constinit", "continue", "continuing", "cos", "crate",
    "debugger", "decltype", "default", "delete", "demote", "demote_to_helper", "diagnostic", "discard", "do",
    "dot", "dynamic_cast", "else", "enable", "enum", "explicit", "export", "extends", "extern", "external",
    "f16", "f32", "fallthrough", "false", "filter", "final", "finally", "floor", "fn", "for", "fract",
    "friend", "from", "fs_main", "function", "fxgroup", "get", "goto", "groupshared", "highp", "i32", "if",
    "impl", "implements", "import", "in", "inline", "instanceof", "interface", "layout", "length", "let",
    "loop", "lowp", "macro", "macro_rules", "mat2x2", "mat2x2f", "mat2x2h", "mat2x3", "mat2x4", "mat3x2",
    "mat3x3", "mat3x3f", "mat3x3h", "mat3x4", "mat4x2", "mat4x3", "mat4x4", "mat4x4f", "mat4x4h", "match",
    "max", "mediump", "meta", "min", "mix", "mod", "module", "move", "mut", "mutable", "namespace", "new",
    "nil", "noexcept", "noinline", "nointerpolation", "non_coherent", "noncoherent", "noperspective",
    "normalize", "null", "nullptr", "of", "operator", "out", "override", "package", "packoffset",
    "partition", "pass", "patch", "pixelfragment", "pos", "pow", "precise", "precision", "premerge", "priv",
    "private", "protected", "ptr", "pub", "public", "read", "read_write", "readonly", "ref", "regardless",
    "register", "reinterpret_cast", "require", "requires", "resource", "restrict", "return", "sampler",
    "sampler_comparison", "select", "self", "set", "shared", "sin", "sizeof", "smooth", "smoothstep",
    "snorm", "sprite_sampler", "sqrt", "static", "static_assert", "static_cast", "std", "step", "storage",
    "struct", "subroutine", "super", "switch", "target", "template", "texture_1d", "texture_2d",
    "texture_2d_array", "texture_3d", "texture_cube", "texture_cube_array", "texture_external", "this",
    "thread_local", "throw", "trait", "true", "try", "type", "typedef", "typeid", "typename", "typeof",
    "u32", "uniform", "uniforms", "union", "unless", "unorm", "unsafe", "unsized", "use", "using", "uv",
    "var", "varying", "vec2", "vec2f", "vec2h", "vec2i", "vec2u", "vec3", "vec3f", "vec3h", "vec3i", "vec3u",
    "vec4", "vec4f", "vec4h", "vec4i", "vec4u", "virtual", "volatile", "vs_main", "wgsl", "where", "while",
    "with", "workgroup", "write", "writeonly", "yield",
});
// binary_search needs sorted input. A word added out of order stops the build here instead of
// being silently missed later.
static_assert(std::ranges::is_sorted(kTakenWords));

// Expects a word already in lower case. Names with capitals, such as textureSample or
// VertexOutput, need no entry, because a lower-cased game name cannot equal them.
bool is_taken(std::string_view word) { return std::ranges::binary_search(kTakenWords, word); }

// A game's name as WGSL reads it: in lower case, or, when that is a word WGSL keeps, ends in "$"
// or could be mistaken for an image's texture, with a suffix holding a capital letter. Game names
// are all lower case here, so a renamed one can meet no other.
std::string wgsl_name(std::string_view name) {
  std::string l = lower_ascii(name);
  // WGSL does not allow "$" in a name. NAME$ becomes name_S, which stays distinct from NAME,
  // written as name.
  if (!l.empty() && l.back() == '$') {
    l.pop_back();
    return l + "_S";
  }
  // UV becomes uv_W, because the program declares its own uv. WALL_TEXTURE becomes wall_texture_W,
  // because an IMAGE parameter WALL declares a texture called wall_texture.
  if (is_taken(l) || l.ends_with("_texture") || l.starts_with("user_image_")) return l + "_W";
  return l;
}

std::string fixed6(double v) {
  // The largest double has 309 digits before the point; with sign, point, six decimals and the end
  // mark it still fits.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// These are the names of the `let` lines at the head of fs_main and must match them. Being in
// capitals, they cannot collide with a game's names, which are lower-cased.
const char* builtin_name(syntax::ShaderBuiltin b) {
  switch (b) {
    case syntax::ShaderBuiltin::Image:
      return "IMAGE";
    case syntax::ShaderBuiltin::Uv:
      return "UV";
    case syntax::ShaderBuiltin::Screen:
      return "SCREEN";
    case syntax::ShaderBuiltin::ScreenSize:
      return "SCREEN_SIZE";
    case syntax::ShaderBuiltin::Time:
      return "TIME";
    case syntax::ShaderBuiltin::Tick:
      return "TICK";
  }
  return "IMAGE";
}

const char* op_text(syntax::ShaderBinaryOp op) {
  switch (op) {
    case syntax::ShaderBinaryOp::Add:
      return "+";
    case syntax::ShaderBinaryOp::Sub:
      return "-";
    case syntax::ShaderBinaryOp::Mul:
      return "*";
    case syntax::ShaderBinaryOp::Div:
      return "/";
  }
  return "+";
}

bool is_sum(syntax::ShaderBinaryOp op) {
  return op == syntax::ShaderBinaryOp::Add || op == syntax::ShaderBinaryOp::Sub;
}

// Null for a null expression as well as for any other kind of node, so callers can test child
// pointers without a check of their own.
const ShaderExpr::Binary* as_binary(const ShaderExpr* e) {
  return e ? std::get_if<ShaderExpr::Binary>(&e->node) : nullptr;
}

// The game's operators apply left to right without precedence, WGSL's with it: a chain is written
// flat, and brackets go only where WGSL would read it otherwise (a sum under a product on the
// left, any operation on the right).
bool left_needs_brackets(const ShaderExpr::Binary& b) {
  const auto* left = as_binary(b.left);
  return left && is_sum(left->op) && !is_sum(b.op);
}
// A right operand that is itself an operation was grouped in the source. A - (B - C) written flat
// would be read as (a - b) - c.
bool right_needs_brackets(const ShaderExpr::Binary& b) { return as_binary(b.right) != nullptr; }

// How deep the WGSL of an expression nests, counted as the GPU library's parser counts it.
struct Depth {
  unsigned nesting = 0;  // brackets and calls
  unsigned chain = 0;    // operations one inside the other, flat chains included
};

// Computes the nesting of the text WgslWriter would produce without producing it. `over` stays set
// once a limit is passed, after which the returned depths mean nothing, so each expression needs a
// fresh Measure.
struct Measure {
  bool over = false;
  Depth of(const ShaderExpr* e, unsigned level) {
    // Each level walked down is one operation more for the expression: cut off long chains at once.
    if (over || !e || level > kMaxShaderExpressionDepth) {
      // A null expression counts as no depth and no error, as the writer replaces it with the
      // plain number 0.0.
      if (e) over = true;
      return {};
    }
    Depth d = std::visit(
        [&](const auto& n) -> Depth {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, ShaderExpr::Swizzle>) {
            Depth b = of(n.base, level + 1);
            // Mirrors the writer: operand() brackets the base when it is an operation, as in (a +
            // b).xy.
            return {b.nesting + (as_binary(n.base) ? 1u : 0u), b.chain + 1};
          } else if constexpr (std::is_same_v<T, ShaderExpr::Binary>) {
            const Depth l = of(n.left, level + 1), r = of(n.right, level + 1);
            // The deeper side decides. For (A + B) * C the sum has nesting 0 and chain 2; its
            // brackets make the nesting 1, and the product makes the chain 3.
            return {std::max(l.nesting + (left_needs_brackets(n) ? 1u : 0u),
                             r.nesting + (right_needs_brackets(n) ? 1u : 0u)),
                    std::max(l.chain, r.chain) + 1};
          } else if constexpr (std::is_same_v<T, ShaderExpr::Call>) {
            // Starts at zero, so a call without arguments still counts as the template alone.
            Depth most;
            for (const ShaderExpr* a : n.args) {
              const Depth d = of(a, level + 1);
              most = {std::max(most.nesting, d.nesting), std::max(most.chain, d.chain)};
            }
            // The widest templates (RND, PX) put an argument three calls and two operations deep.
            return {most.nesting + 3, most.chain + 5};
          } else if constexpr (std::is_same_v<T, ShaderExpr::Negate>) {
            const Depth d = of(n.operand, level + 1);
            // The writer puts its own brackets around the minus, and the minus is counted as one
            // level too; an operation inside adds another pair.
            return {d.nesting + 2 + (as_binary(n.operand) ? 1u : 0u), d.chain + 1};
          } else {
            // Numbers, builtins and variables: one step of the chain and no brackets.
            return {0, 1};
          }
        },
        e->node);
    if (d.nesting > kMaxShaderNesting || d.chain > kMaxShaderExpressionDepth) over = true;
    return d;
  }
};

// Writes expressions as WGSL text. It holds no state, so one writer serves a whole shader; its
// recursion is as deep as the tree, which is why Measure has to run first.
class WgslWriter {
 public:
  // An expression written where an operator follows or precedes it: bracketed when it is an operation.
  void operand(const ShaderExpr* e, std::string& out) {
    const bool bracket = as_binary(e) != nullptr;
    if (bracket) out += '(';
    expr(e, out);
    if (bracket) out += ')';
  }

  std::string text(const ShaderExpr* e) {
    std::string s;
    expr(e, s);
    return s;
  }

  void expr(const ShaderExpr* e, std::string& out) {
    if (!e) {
      // A float literal keeps the surrounding text valid where an expression is missing.
      out += "0.0";
      return;
    }
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, ShaderExpr::Number>) {
            out += fixed6(n.value);
          } else if constexpr (std::is_same_v<T, ShaderExpr::Builtin>) {
            out += builtin_name(n.builtin);
          } else if constexpr (std::is_same_v<T, ShaderExpr::Variable>) {
            out += wgsl_name(n.name);
          } else if constexpr (std::is_same_v<T, ShaderExpr::Swizzle>) {
            operand(n.base, out);
            out += '.';
            out += n.components;
          } else if constexpr (std::is_same_v<T, ShaderExpr::Binary>) {
            if (left_needs_brackets(n))
              operand(n.left, out);
            else
              expr(n.left, out);
            // The spaces also keep a minus apart from a following negative number, since WGSL
            // reads "--" as a single token.
            out += ' ';
            out += op_text(n.op);
            out += ' ';
            if (right_needs_brackets(n))
              operand(n.right, out);
            else
              expr(n.right, out);
          } else if constexpr (std::is_same_v<T, ShaderExpr::Call>) {
            out += call(n);
          } else {
            // The outer brackets let the negation stand after another operator or before a swizzle
            // without changing what it applies to.
            out += "(-";
            operand(n.operand, out);
            out += ')';
          }
        },
        e->node);
  }

 private:
  // Translates a call by filling a text template. Each argument is translated twice, once bare and
  // once as an operand, so the work doubles with each call nested in another; the nesting limit
  // checked beforehand keeps that bounded.
  std::string call(const ShaderExpr::Call& c) {
    std::vector<std::string> a;  // whole arguments, between commas
    // PX(A + B, C) shows the need: without brackets it would give a + b / SCREEN_SIZE.x, dividing
    // b alone.
    std::vector<std::string> o;  // the same as operands of an operator inside a template
    for (const ShaderExpr* arg : c.args) {  // extras are translated, then dropped
      a.push_back(text(arg));
      std::string op;
      operand(arg, op);
      o.push_back(std::move(op));
    }
    const size_t n = a.size();
    // With no argument the fallback goes inside the function, so SIN() becomes sin(0.0).
    auto one = [&](const char* fn, const char* none) { return std::string(fn) + "(" + (n ? a[0] : none) + ")"; };
    auto two = [&](const char* fn) {
      if (n == 0) return std::string("0.0");
      if (n == 1) return a[0];
      return std::string(fn) + "(" + a[0] + ", " + a[1] + ")";
    };
    auto three = [&](const char* fn) {
      if (n == 0) return std::string("0.0");
      if (n < 3) return a[0];
      return std::string(fn) + "(" + a[0] + ", " + a[1] + ", " + a[2] + ")";
    };
    // The fallback for a colour with too few components: opaque black, so the result still has the
    // type a colour needs.
    const std::string kBlack = "vec4<f32>(0.0, 0.0, 0.0, 1.0)";
    switch (c.function) {
      case ShaderFunction::Rgba:
      case ShaderFunction::Vec4:
        if (n < 4) return kBlack;
        return "vec4<f32>(" + a[0] + ", " + a[1] + ", " + a[2] + ", " + a[3] + ")";
      case ShaderFunction::Rgb:
        if (n < 3) return kBlack;
        // RGB yields a four-part colour as well, with alpha fixed at 1.
        return "vec4<f32>(" + a[0] + ", " + a[1] + ", " + a[2] + ", 1.0)";
      case ShaderFunction::Vec3:
        if (n < 3) return "vec3<f32>(0.0, 0.0, 0.0)";
        return "vec3<f32>(" + a[0] + ", " + a[1] + ", " + a[2] + ")";
      case ShaderFunction::Vec2:
        if (n < 2) return "vec2<f32>(0.0, 0.0)";
        return "vec2<f32>(" + a[0] + ", " + a[1] + ")";
      case ShaderFunction::Sin:
        return one("sin", "0.0");
      case ShaderFunction::Cos:
        return one("cos", "0.0");
      case ShaderFunction::Abs:
        return one("abs", "0.0");
      case ShaderFunction::Floor:
        return one("floor", "0.0");
      case ShaderFunction::Fract:
        return one("fract", "0.0");
      case ShaderFunction::Length:
        return one("length", "0.0");
      case ShaderFunction::Sqrt:
        return one("sqrt", "0.0");
      case ShaderFunction::Normalize:
        // The fallback is a unit vector, because normalizing a zero vector has no meaningful
        // result.
        return one("normalize", "vec2<f32>(1.0, 0.0)");
      case ShaderFunction::Min:
        return two("min");
      case ShaderFunction::Max:
        return two("max");
      case ShaderFunction::Pow:
        return two("pow");
      case ShaderFunction::Clamp:
        return three("clamp");
      case ShaderFunction::Mix:
        return three("mix");
      case ShaderFunction::Dot:
        return n < 2 ? std::string("0.0") : "dot(" + a[0] + ", " + a[1] + ")";
      case ShaderFunction::Step:
        return n < 2 ? std::string("0.0") : "step(" + a[0] + ", " + a[1] + ")";
      case ShaderFunction::Smoothstep:
        return n < 3 ? std::string("0.0") : "smoothstep(" + a[0] + ", " + a[1] + ", " + a[2] + ")";
      case ShaderFunction::Sample: {
        // Without both an image and a position there is nothing to look up, so the sprite's own
        // pixel is used.
        if (n < 2) return "IMAGE";
        // The first argument names an IMAGE parameter, whose texture is declared under its WGSL name.
        const auto* image = std::get_if<ShaderExpr::Variable>(&c.args[0]->node);
        const std::string texture = image ? wgsl_name(image->name) : lower_ascii(a[0]);
        return "textureSample(" + texture + "_texture, sprite_sampler, " + a[1] + ")";
      }
      case ShaderFunction::OwnTexture:
        // Samples the sprite's own texture at a chosen position; without one, IMAGE already holds
        // the sample at the current position.
        return n ? "textureSample(sprite_texture, sprite_sampler, " + a[0] + ")" : std::string("IMAGE");
      case ShaderFunction::Px:
        if (n < 2) return "vec2<f32>(0.0, 0.0)";
        // Turns pixels into fractions of the screen. On a screen 320 wide, an x of 32 gives 0.1.
        return "vec2<f32>(" + o[0] + " / SCREEN_SIZE.x, " + o[1] + " / SCREEN_SIZE.y)";
      case ShaderFunction::Rnd:
        if (n == 0) return "0.0";
        // Not a true random number: the same arguments give the same value again. FRACT keeps just
        // the fractional part.
        if (n == 1) return "fract(sin(" + o[0] + " * 78.233) * 43758.5453)";
        return "fract(sin(" + o[0] + " * 12.9898 + " + o[1] + " * 78.233) * 43758.5453)";
    }
    return "0.0";
  }
};

// The trailing space lets the caller append the parameter's name directly, giving text such as USE
// NUMBER GLOW.
std::string param_word(syntax::ShaderParamType t) {
  switch (t) {
    case syntax::ShaderParamType::Number:
      return "USE NUMBER ";
    case syntax::ShaderParamType::Color:
      return "USE COLOR ";
    case syntax::ShaderParamType::Image:
      return "USE IMAGE ";
  }
  return "USE ";
}

// A short label for error messages. The expression is left out because the tree keeps no source
// text.
std::string statement_text(const syntax::ShaderStmt& st) {
  if (const auto* as = std::get_if<syntax::ShaderStmt::Assign>(&st.node)) return as->name + " = ...";
  return "SET COLOR = ...";
}

// Null when the statement holds no expression; Measure accepts that.
const ShaderExpr* statement_value(const syntax::ShaderStmt& st) {
  if (const auto* as = std::get_if<syntax::ShaderStmt::Assign>(&st.node)) return as->value;
  if (const auto* set = std::get_if<syntax::ShaderStmt::SetColor>(&st.node)) return set->value;
  return nullptr;
}

std::size_t lines_in(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

// Builds the program and the tables needed to feed it. `name` appears in the leading comment only.
// Error texts begin with "it" or "its", so the caller has to supply the subject.
Result<GeneratedShader> generate_shader_wgsl(const stmt::ShaderDef& def, const std::string& name) {
  GeneratedShader g;
  // Parameter tables, walking the parameters once in source order.
  std::uint64_t slot = 0;
  std::uint32_t binding = shaders::kFirstShaderImageBinding;
  std::map<std::uint32_t, std::string> binding_names;
  // Needed beside param_slots because that map keeps just the last slot when two parameters share
  // a name, while this list still has one entry for each parameter.
  std::vector<std::uint64_t> slots;  // each parameter's own slot, in source order
  std::size_t images = 0;
  for (const syntax::ShaderParam& p : def.params) {
    // Pushed for images too, though they use no slot, so that slots[i] keeps belonging to
    // def.params[i].
    slots.push_back(slot);
    switch (p.param_type) {
      case syntax::ShaderParamType::Number:
        g.param_slots.insert_or_assign(p.name, slot);
        if (p.default_value) {
          if (const auto* num = std::get_if<syntax::ShaderDefaultValue::Number>(&p.default_value->node))
            g.defaults.insert_or_assign(p.name, static_cast<float>(num->value));
        }
        slot += 1;
        break;
      case syntax::ShaderParamType::Color:
        g.param_slots.insert_or_assign(p.name, slot);
        slot += 4;
        break;
      case syntax::ShaderParamType::Image:
        g.image_bindings.insert_or_assign(p.name, binding);
        // Remembers the WGSL name by binding number, because the declarations below are written in
        // binding order.
        binding_names.insert_or_assign(binding, wgsl_name(p.name));
        ++binding;
        ++images;
        break;
    }
  }
  // Tested after the whole walk, so the message can give the full number needed and not just the
  // first one too many.
  if (slot > shaders::kShaderParamSlots) {
    return err("its NUMBER and COLOR parameters need " + std::to_string(slot) + " of the " +
               std::to_string(shaders::kShaderParamSlots) + " numbers a shader has (a NUMBER takes one, a COLOR four)");
  }
  if (images > shaders::kShaderImageBindings) {
    return err("it has " + std::to_string(images) + " IMAGE parameters; a shader can use at most " +
               std::to_string(shaders::kShaderImageBindings));
  }
  for (const syntax::ShaderStmt& st : def.statements) {
    // New for each statement, as `over` is never reset. This must come before any writing, since
    // WgslWriter does not check depth.
    Measure m;
    (void)m.of(statement_value(st), 1);
    if (m.over) {
      return err("its line " + statement_text(st) + " is too deeply nested or too long: an expression may hold at most " +
                 std::to_string(kMaxShaderExpressionDepth) + " operations and " + std::to_string(kMaxShaderNesting) +
                 " levels of brackets and calls");
    }
  }

  // A line break in the name would end the comment and move the rest of the name into the code.
  std::string comment_name = name;
  for (char& c : comment_name)
    if (c == '\r' || c == '\n') c = ' ';

  std::string& w = g.wgsl;
  w += "// Shader: " + comment_name + "\n\n";
  std::string image_bindings;
  for (std::uint32_t b = shaders::kFirstShaderImageBinding; b < shaders::kFirstShaderImageBinding + shaders::kShaderImageBindings;
       ++b) {
    auto it = binding_names.find(b);
    // A binding no parameter uses is still declared, so the set of bindings is the same for each
    // shader. wgsl_name renames game names starting with user_image_ to keep these free.
    const std::string n = it != binding_names.end() ? it->second : "user_image_" + std::to_string(b - 4);
    image_bindings += "@group(0) @binding(" + std::to_string(b) + ") var " + n + "_texture: texture_2d<f32>;\n";
  }
  w += shaders::layer_shader_prelude(image_bindings);
  w += "@fragment\n";
  w += "fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {\n";
  // `uv`, `in` and `uniforms` stand in kTakenWords, so a game variable of the same name is
  // renamed. A further lower-case name declared here needs an entry there too.
  w += "    let uv = in.uv;\n";
  w += "    let IMAGE = textureSample(sprite_texture, sprite_sampler, uv);\n";
  w += "    let UV = uv;\n";
  w += "    let TIME = uniforms.time;\n";
  w += "    let TICK = uniforms.tick;\n";
  w += "    let SCREEN = in.position.xy;\n";
  w += "    let SCREEN_SIZE = vec2<f32>(uniforms.screen_width, uniforms.screen_height);\n";
  std::size_t line = lines_in(w) + 1;  // the line the next text starts
  static const char kComponent[] = {'x', 'y', 'z', 'w'};
  for (size_t i = 0; i < def.params.size(); ++i) {
    const syntax::ShaderParam& p = def.params[i];
    // Images were declared as textures before fs_main and have no value to read here.
    if (p.param_type == syntax::ShaderParamType::Image) continue;
    const std::uint64_t s = slots[i];
    // Numbers are packed four to a row, so the NUMBER in slot 6 is read as uniforms.params[1].z.
    const std::string row = "uniforms.params[" + std::to_string(s / 4) + "]";
    if (p.param_type == syntax::ShaderParamType::Number)
      w += "    let " + wgsl_name(p.name) + " = " + row + "." + kComponent[s % 4] + ";\n";
    else
      w += "    let " + wgsl_name(p.name) + " = " + row + ";\n";
    // Counting works because each parameter and each assignment takes exactly one line. A template
    // that wrote a line break would shift all later entries.
    g.origins[line++] = param_word(p.param_type) + p.name;
  }
  WgslWriter writer;
  const syntax::ShaderStmt* result_from = nullptr;
  // A shader that never sets a colour returns the sprite's own pixel.
  std::string result = "IMAGE";
  for (const syntax::ShaderStmt& st : def.statements) {
    if (const auto* set = std::get_if<syntax::ShaderStmt::SetColor>(&st.node)) {
      // Held back rather than written at once, because WGSL returns a value once, at the end. A
      // later SET COLOR replaces the text.
      result = writer.text(set->value);
      result_from = &st;
    } else if (const auto* as = std::get_if<syntax::ShaderStmt::Assign>(&st.node)) {
      w += "    var " + wgsl_name(as->name) + " = ";
      writer.expr(as->value, w);
      w += ";\n";
      g.origins[line++] = statement_text(st);
    }
    // Stops long before a huge shader is written out in full. The return line adds `result` to the
    // program, so leaving here is certain to reach the size error below.
    if (w.size() + result.size() > kMaxShaderWgslBytes) break;
  }
  w += "    return " + result + ";\n";
  // After the loop `line` is the number of the return line, which holds the expression of the last
  // SET COLOR.
  if (result_from) g.origins[line] = statement_text(*result_from);
  w += "}\n";
  if (w.size() > kMaxShaderWgslBytes) {
    return err("it is too long: its program for the GPU would take more than " +
               std::to_string(kMaxShaderWgslBytes / 1024) + " KiB");
  }
  return g;
}

std::string explain_shader_error(const GeneratedShader& shader, const std::string& error) {
  // The GPU library writes ":line:column error: what" before the WGSL around the fault.
  for (std::size_t at = error.find(':'); at != std::string::npos; at = error.find(':', at + 1)) {
    std::size_t p = at + 1, line = 0, digits = 0;
    // Nine digits at most, so the number cannot overflow; a longer run of digits then fails the
    // test for a colon.
    while (p < error.size() && error[p] >= '0' && error[p] <= '9' && digits < 9) {
      line = line * 10 + static_cast<std::size_t>(error[p++] - '0');
      ++digits;
    }
    if (digits == 0 || p >= error.size() || error[p] != ':') continue;
    const std::size_t what = error.find(" error: ", p);
    // Nothing but digits may stand between the second colon and " error: ", or the numbers belong
    // to some other text.
    if (what == std::string::npos || error.find_first_not_of("0123456789", p + 1) != what) continue;
    auto origin = shader.origins.find(line);
    // The line belongs to the fixed part of the program, so there is no line of the game to name
    // and the full message says more.
    if (origin == shader.origins.end()) return error;
    // Eight is the length of " error: ". The text ends at the line break, which drops the WGSL
    // excerpt that follows.
    const std::size_t start = what + 8, end = error.find('\n', start);
    return "its line " + origin->second + " does not compile: " +
           error.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return error;
}

}  // namespace zv::syntax
