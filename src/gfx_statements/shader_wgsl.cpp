/*
 * Builds the WGSL text and parameter tables of one shader by appending strings, with no state kept
 * between calls. generate_shader_wgsl first gives the parameters their slots and bindings, then
 * writes the fixed declarations and the vertex stage, and last the fragment stage with the
 * definition's own statements. Expressions pass through translate, which walks the tree and hands
 * function calls to call, which in turn translates the arguments. The parts agree by spelling
 * alone: user names are written in lower case and built-ins in upper case, both where they are
 * declared and where they are used.
 */
#include "gfx_statements/shader_wgsl.h"

#include <cstdio>
#include <vector>

namespace zv::gfx_statements {

namespace {

using syntax::ShaderExpr;
using syntax::ShaderFunction;

// Changes only the ASCII letters A to Z, so Speed and SPEED both become speed and other bytes pass
// unchanged. A user name that contains a letter from A to Z therefore cannot take the place of
// IMAGE, UV or another upper-case built-in.
std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string fixed6(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// These spellings must match the let lines that generate_shader_wgsl writes at the top of fs_main.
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

// Declared ahead because call and translate call each other.
std::string translate(const ShaderExpr* e);

std::string call(const ShaderExpr::Call& c) {
  std::vector<std::string> a;
  a.reserve(c.args.size());
  for (const ShaderExpr* arg : c.args) a.push_back(translate(arg));  // extras are translated, then dropped
  const size_t n = a.size();
  // The fallback goes inside the call: SIN with no argument gives sin(0.0).
  auto one = [&](const char* fn, const char* none) { return std::string(fn) + "(" + (n ? a[0] : none) + ")"; };
  // A single argument is returned without the function: MIN(x) gives x.
  auto two = [&](const char* fn) {
    if (n == 0) return std::string("0.0");
    if (n == 1) return a[0];
    return std::string(fn) + "(" + a[0] + ", " + a[1] + ")";
  };
  // One or two arguments give the first alone: CLAMP(x, 0) gives x.
  auto three = [&](const char* fn) {
    if (n == 0) return std::string("0.0");
    if (n < 3) return a[0];
    return std::string(fn) + "(" + a[0] + ", " + a[1] + ", " + a[2] + ")";
  };
  const std::string kBlack = "vec4<f32>(0.0, 0.0, 0.0, 1.0)";
  switch (c.function) {
    // RGBA and VEC4 give the same text and need four arguments. RGB needs three and adds an alpha
    // of 1.0.
    case ShaderFunction::Rgba:
    case ShaderFunction::Vec4:
      if (n < 4) return kBlack;
      return "vec4<f32>(" + a[0] + ", " + a[1] + ", " + a[2] + ", " + a[3] + ")";
    case ShaderFunction::Rgb:
      if (n < 3) return kBlack;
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
    // DOT, STEP and SMOOTHSTEP do not use the helpers above: short of arguments they give 0.0, not
    // the first argument. For DOT that keeps the result a scalar where the argument is a vector.
    case ShaderFunction::Dot:
      return n < 2 ? std::string("0.0") : "dot(" + a[0] + ", " + a[1] + ")";
    case ShaderFunction::Step:
      return n < 2 ? std::string("0.0") : "step(" + a[0] + ", " + a[1] + ")";
    case ShaderFunction::Smoothstep:
      return n < 3 ? std::string("0.0") : "smoothstep(" + a[0] + ", " + a[1] + ", " + a[2] + ")";
    // The first argument is used as a name, not a value: SAMPLE(Noise, UV) gives
    // textureSample(noise_texture, sprite_sampler, UV). It has to be an IMAGE parameter, whose
    // variable is declared with the same lower-case name and suffix.
    case ShaderFunction::Sample:
      if (n < 2) return "IMAGE";
      return "textureSample(" + lower(a[0]) + "_texture, sprite_sampler, " + a[1] + ")";
    case ShaderFunction::OwnTexture:
      return n ? "textureSample(sprite_texture, sprite_sampler, " + a[0] + ")" : std::string("IMAGE");
    // Turns pixels into a fraction of the screen: at a width of 640, an x of 4 becomes 4 / 640 =
    // 0.00625.
    case ShaderFunction::Px:
      if (n < 2) return "vec2<f32>(0.0, 0.0)";
      return "vec2<f32>(" + a[0] + " / SCREEN_SIZE.x, " + a[1] + " / SCREEN_SIZE.y)";
    // The value is computed from the arguments alone, so equal arguments give equal results within
    // a shader. fract keeps the result from 0 up to 1.
    case ShaderFunction::Rnd:
      if (n == 0) return "0.0";
      if (n == 1) return "fract(sin(" + a[0] + " * 78.233) * 43758.5453)";
      return "fract(sin(" + a[0] + " * 12.9898 + " + a[1] + " * 78.233) * 43758.5453)";
  }
  return "0.0";
}

// Returns the text of one expression tree; a missing node counts as 0.0.
std::string translate(const ShaderExpr* e) {
  if (!e) return "0.0";
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ShaderExpr::Number>) {
          return fixed6(n.value);
        } else if constexpr (std::is_same_v<T, ShaderExpr::Builtin>) {
          return builtin_name(n.builtin);
        } else if constexpr (std::is_same_v<T, ShaderExpr::Variable>) {
          return lower(n.name);
        } else if constexpr (std::is_same_v<T, ShaderExpr::Swizzle>) {
          // The components are copied as written. A sum as the base already has its brackets, as
          // in (a + b).xy.
          return translate(n.base) + "." + n.components;
        } else if constexpr (std::is_same_v<T, ShaderExpr::Binary>) {
          const std::string l = translate(n.left);
          const std::string r = translate(n.right);
          // Brackets around every operation keep the shape of the tree without any precedence
          // rules: a sum times c becomes ((a + b) * c).
          return "(" + l + " " + op_text(n.op) + " " + r + ")";
        } else if constexpr (std::is_same_v<T, ShaderExpr::Call>) {
          return call(n);
        } else {
          // The remaining node kind is negation. A kind added to ShaderExpr would also land here
          // unless it gets a branch of its own.
          return "(-" + translate(n.operand) + ")";
        }
      },
      e->node);
}

}  // namespace

GeneratedShader generate_shader_wgsl(const syntax::stmt::ShaderDef& def, const std::string& name) {
  GeneratedShader g;
  // Parameter tables, walking the parameters once in source order.
  std::uint64_t slot = 0;
  // Bindings 0 to 3 belong to the uniforms, the sprite's texture, the sampler and the target
  // texture.
  std::uint32_t binding = 4;
  std::map<std::uint32_t, std::string> binding_names;
  std::vector<std::uint64_t> slots;  // each parameter's own slot, in source order
  for (const syntax::ShaderParam& p : def.params) {
    // Pushed for images too, although they use no slot, so that slots[i] belongs to def.params[i]
    // in the second walk below.
    slots.push_back(slot);
    switch (p.param_type) {
      case syntax::ShaderParamType::Number:
        g.param_slots.insert_or_assign(p.name, slot);
        // Only a number becomes a default; another kind of default value leaves no entry in the
        // table.
        if (p.default_value) {
          if (const auto* num = std::get_if<syntax::ShaderDefaultValue::Number>(&p.default_value->node))
            g.defaults.insert_or_assign(p.name, static_cast<float>(num->value));
        }
        slot += 1;
        break;
      case syntax::ShaderParamType::Color:
        g.param_slots.insert_or_assign(p.name, slot);
        // A COLOR that comes first takes slots 0 to 3, so a NUMBER after it gets slot 4.
        slot += 4;
        break;
      case syntax::ShaderParamType::Image:
        // The table keeps the name as written in the source, while the WGSL variable uses the
        // lower-case one.
        g.image_bindings.insert_or_assign(p.name, binding);
        binding_names.insert_or_assign(binding, lower(p.name));
        ++binding;
        break;
    }
  }

  // A line break in the name would end the comment and move the rest of the name into the code.
  std::string comment_name = name;
  for (char& c : comment_name)
    if (c == '\r' || c == '\n') c = ' ';

  std::string& w = g.wgsl;
  w += "// Shader: " + comment_name + "\n\n";
  w += "struct Uniforms {\n";
  w += "    time: f32,\n";
  w += "    tick: f32,\n";
  w += "    screen_width: f32,\n";
  w += "    screen_height: f32,\n";
  // The four floats above fill 16 bytes, so the array starts on the 16-byte boundary that vec4
  // elements need. Its 16 rows hold 64 slots.
  w += "    params: array<vec4<f32>, 16>,\n";
  w += "};\n\n";
  w += "@group(0) @binding(0) var<uniform> uniforms: Uniforms;\n";
  w += "@group(0) @binding(1) var sprite_texture: texture_2d<f32>;\n";
  w += "@group(0) @binding(2) var sprite_sampler: sampler;\n";
  w += "@group(0) @binding(3) var target_texture: texture_2d<f32>;\n";
  // Bindings 4 to 7 are declared whether used or not. With one image called Noise, binding 4 is
  // noise_texture and binding 5 is user_image_1_texture.
  for (std::uint32_t b = 4; b <= 7; ++b) {
    auto it = binding_names.find(b);
    const std::string n = it != binding_names.end() ? it->second : "user_image_" + std::to_string(b - 4);
    w += "@group(0) @binding(" + std::to_string(b) + ") var " + n + "_texture: texture_2d<f32>;\n";
  }
  w += "\n";
  w += "struct VertexOutput {\n";
  w += "    @builtin(position) position: vec4<f32>,\n";
  w += "    @location(0) uv: vec2<f32>,\n";
  w += "};\n\n";
  w += "@vertex\n";
  w += "fn vs_main(@location(0) pos: vec2<f32>, @location(1) uv: vec2<f32>) -> VertexOutput {\n";
  w += "    var out: VertexOutput;\n";
  w += "    out.position = vec4<f32>(pos, 0.0, 1.0);\n";
  w += "    out.uv = uv;\n";
  w += "    return out;\n";
  w += "}\n\n";
  w += "@fragment\n";
  w += "fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {\n";
  w += "    let uv = in.uv;\n";
  w += "    let IMAGE = textureSample(sprite_texture, sprite_sampler, uv);\n";
  w += "    let UV = uv;\n";
  w += "    let TIME = uniforms.time;\n";
  w += "    let TICK = uniforms.tick;\n";
  w += "    let SCREEN = in.position.xy;\n";
  w += "    let SCREEN_SIZE = vec2<f32>(uniforms.screen_width, uniforms.screen_height);\n";
  static const char kComponent[] = {'x', 'y', 'z', 'w'};
  for (size_t i = 0; i < def.params.size(); ++i) {
    const syntax::ShaderParam& p = def.params[i];
    if (p.param_type == syntax::ShaderParamType::Image) continue;
    const std::uint64_t s = slots[i];
    const std::string row = "uniforms.params[" + std::to_string(s / 4) + "]";
    // Four slots share a row: slot 6 is row 6 / 4 = 1 and component 6 % 4 = 2, so
    // uniforms.params[1].z.
    if (p.param_type == syntax::ShaderParamType::Number)
      w += "    let " + lower(p.name) + " = " + row + "." + kComponent[s % 4] + ";\n";
    else
      w += "    let " + lower(p.name) + " = " + row + ";\n";
  }
  // Without a colour statement the sprite's own image is returned. Otherwise the last colour
  // counts, and its expression is written after all the assignments, wherever it stood in the
  // block.
  std::string result = "IMAGE";
  for (const syntax::ShaderStmt& st : def.statements) {
    if (const auto* set = std::get_if<syntax::ShaderStmt::SetColor>(&st.node))
      result = translate(set->value);
    else if (const auto* as = std::get_if<syntax::ShaderStmt::Assign>(&st.node))
      w += "    var " + lower(as->name) + " = " + translate(as->value) + ";\n";
  }
  w += "    return " + result + ";\n";
  w += "}\n";
  return g;
}

}  // namespace zv::gfx_statements
