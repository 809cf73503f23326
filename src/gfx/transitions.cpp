/*
 * Looks up the built-in CLS effects in one fixed table, by effect name, shader name or number. A
 * lookup by name returns a full record whose WGSL text is joined from shared parts and the
 * effect's own body. The texts of all effects are built together on the first such lookup and
 * kept, so the views in a record stay valid.
 */
#include "gfx/transitions.h"

#include <array>
#include <cctype>

#include "shaders/builtin_shaders.h"

namespace zv::gfx {

namespace {

// An effect's own fragment stage is cls_common.wgsl completed by its body.
struct EffectText {
  std::string_view effect;
  std::string_view shader;
  const std::string_view* body;
};

// The position in this table is the effect number, and effect_source uses the same index, so
// reordering rows changes which effect a number selects.
constexpr std::array<EffectText, 6> kEffects{{
    {"FADE", "_cls_fade", &shaders::files::cls_fade},
    {"MELT", "_cls_melt", &shaders::files::cls_melt},
    {"BLOCK", "_cls_block", &shaders::files::cls_block},
    {"DISSOLVE", "_cls_dissolve", &shaders::files::cls_dissolve},
    {"WIPEX", "_cls_wipex", &shaders::files::cls_wipex},
    {"WIPEY", "_cls_wipey", &shaders::files::cls_wipey},
}};

// The casts are needed because tolower is undefined for negative char values, which bytes above
// 127 can be.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

const std::string& effect_source(std::size_t i) {
  // A function-local static is built once, even when threads race to the first call, and lives
  // until the program ends.
  static const std::array<std::string, 6> sources = [] {
    std::array<std::string, 6> out;
    for (std::size_t k = 0; k < kEffects.size(); ++k)
      out[k] = shaders::join_wgsl({"// Shader: ", kEffects[k].shader, "\n\n", shaders::layer_shader_prelude(),
                          shaders::files::cls_common, *kEffects[k].body});
    return out;
  }();
  return sources[i];
}

}  // namespace

std::optional<BuiltinTransitionShader> builtin_transition_shader(std::string_view name) {
  for (std::size_t i = 0; i < kEffects.size(); ++i) {
    const EffectText& e = kEffects[i];
    if (!same_text(name, e.effect) && !same_text(name, e.shader)) continue;
    BuiltinTransitionShader s;
    s.name = e.shader;
    s.effect = e.effect;
    s.wgsl = effect_source(i);
    s.param_slots = {{"progress", 0}, {"target_r", 4}, {"target_g", 5},
                     {"target_b", 6}, {"target_a", 7}, {"use_target_image", 8}};
    // Holds the same six names as param_slots; a parameter added to one belongs in the other.
    s.defaults = {{"progress", 0.0f}, {"target_r", 0.0f}, {"target_g", 0.0f},
                  {"target_b", 0.0f}, {"target_a", 1.0f}, {"use_target_image", 0.0f}};
    return s;
  }
  return std::nullopt;
}

std::optional<std::string_view> builtin_transition_shader_name(std::uint8_t effect) {
  if (effect >= kEffects.size()) return std::nullopt;
  return kEffects[effect].shader;
}

}  // namespace zv::gfx
