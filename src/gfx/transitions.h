// The built-in CLS transition effects: their shader names, WGSL sources, parameter slots and
// defaults, as the layer manager registers them with the renderer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zv::gfx {

struct BuiltinTransitionShader {
  std::string_view name;    // the shader's name in the renderer, e.g. "_cls_fade"
  std::string_view effect;  // the effect's own name, e.g. "FADE"
  std::string_view wgsl;
  std::map<std::string, std::uint64_t> param_slots;
  std::map<std::string, float> defaults;
};

// The record of an effect ("FADE") or of its shader ("_cls_fade"), compared without regard to
// case; none for any other name.
std::optional<BuiltinTransitionShader> builtin_transition_shader(std::string_view name);

// Shader name of a built-in effect number 0 to 5 (FADE, MELT, BLOCK, DISSOLVE, WIPEX, WIPEY).
std::optional<std::string_view> builtin_transition_shader_name(std::uint8_t effect);

}  // namespace zv::gfx
