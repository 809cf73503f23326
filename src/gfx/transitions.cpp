#include "gfx/transitions.h"

#include <array>
#include <cctype>

namespace zv::gfx {

namespace {

// Everything the six effects share: the uniform block and bindings of a layer shader, the vertex
// stage, the hash and the inputs of the fragment stage. Both textures are sampled before any
// decision, because sampling must stay in uniform control flow.
constexpr std::string_view kClsPrelude = R"(struct Uniforms {
    time: f32,
    tick: f32,
    screen_width: f32,
    screen_height: f32,
    params: array<vec4<f32>, 16>,
};

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var sprite_texture: texture_2d<f32>;
@group(0) @binding(2) var sprite_sampler: sampler;
@group(0) @binding(3) var target_texture: texture_2d<f32>;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
};

@vertex
fn vs_main(@location(0) pos: vec2<f32>, @location(1) uv: vec2<f32>) -> VertexOutput {
    var out: VertexOutput;
    out.position = vec4<f32>(pos, 0.0, 1.0);
    out.uv = uv;
    return out;
}

fn cls_hash(p: vec2<f32>) -> f32 {
    let k = vec2<f32>(0.3183099, 0.3678794);
    let q = p * k + k.yx;
    return fract(16.0 * k.x * fract(q.x * q.y * (q.x + q.y)));
}

fn cls_inside(t: vec2<f32>) -> bool {
    return all(t >= vec2<f32>(0.0)) && all(t <= vec2<f32>(1.0));
}

// Where a point of the layer lies on the target image (scale and offset come from the renderer).
fn cls_target_uv(p: vec2<f32>) -> vec2<f32> {
    let scale = uniforms.params[2].yz;
    let offset = vec2<f32>(uniforms.params[2].w, uniforms.params[3].x);
    return p * scale + offset;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let uv = in.uv;
    let progress = uniforms.params[0].x;
    let target_color = uniforms.params[1];
    let use_image = uniforms.params[2].x > 0.5;
    let target_uv = cls_target_uv(uv);
    let source = textureSample(sprite_texture, sprite_sampler, uv);
    let sampled = textureSample(target_texture, sprite_sampler, clamp(target_uv, vec2<f32>(0.0), vec2<f32>(1.0)));
    let inside = cls_inside(target_uv);
    let destination = select(target_color, select(vec4<f32>(0.0), sampled, inside), use_image);
)";

constexpr std::string_view kFadeBody = R"(    let faded_to = select(target_color, sampled, use_image);
    if (use_image && !inside) {
        discard;
    }
    return mix(source, faded_to, progress);
}
)";

constexpr std::string_view kMeltBody = R"(    let column = floor(uv.x * uniforms.screen_width);
    let h = cls_hash(vec2<f32>(column, 0.0));
    let delay = 0.3 * h;
    let speed = 0.5 + h;
    let offset = 1.5 * max(0.0, progress - delay) * speed;
    let sample_y = uv.y - offset;
    let melted = textureSample(sprite_texture, sprite_sampler, vec2<f32>(uv.x, max(0.0, sample_y)));
    return select(melted, destination, sample_y < 0.0);
}
)";

constexpr std::string_view kBlockBody =
    R"(    let cell = floor(uv * vec2<f32>(uniforms.screen_width / 8.0, uniforms.screen_height / 8.0));
    let shown = cls_hash(cell) < progress;
    if (use_image && shown && !inside) {
        discard;
    }
    return select(source, destination, shown);
}
)";

// One value per pixel. The hash loses its fraction in 32 bits on coordinates of a few hundred, which
// would switch the lower right of a layer as one block: it is taken on the pixel's place within
// its 64 x 64 tile, shifted by the tile's own hash so that the tiles differ.
constexpr std::string_view kDissolveBody =
    R"(    let pixel = floor(uv * vec2<f32>(uniforms.screen_width, uniforms.screen_height));
    let tile = floor(pixel / 64.0);
    let n = fract(cls_hash(pixel - tile * 64.0 + 0.5) + cls_hash(tile));
    let shown = n < progress;
    if (use_image && shown && !inside) {
        discard;
    }
    return select(source, destination, shown);
}
)";

// Only the piece of the target that holds the left edge draws the source of a row.
constexpr std::string_view kWipeXBody = R"(    let shown = uv.x < progress;
    let edge_inside = cls_inside(cls_target_uv(vec2<f32>(0.0, uv.y)));
    if (use_image && shown && !inside) {
        discard;
    }
    if (use_image && !shown && !edge_inside) {
        discard;
    }
    return select(source, destination, shown);
}
)";

constexpr std::string_view kWipeYBody = R"(    let shown = uv.y < progress;
    let edge_inside = cls_inside(cls_target_uv(vec2<f32>(uv.x, 0.0)));
    if (use_image && shown && !inside) {
        discard;
    }
    if (use_image && !shown && !edge_inside) {
        discard;
    }
    return select(source, destination, shown);
}
)";

struct EffectText {
  std::string_view effect;
  std::string_view shader;
  std::string_view body;
};

constexpr std::array<EffectText, 6> kEffects{{
    {"FADE", "_cls_fade", kFadeBody},
    {"MELT", "_cls_melt", kMeltBody},
    {"BLOCK", "_cls_block", kBlockBody},
    {"DISSOLVE", "_cls_dissolve", kDissolveBody},
    {"WIPEX", "_cls_wipex", kWipeXBody},
    {"WIPEY", "_cls_wipey", kWipeYBody},
}};

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

const std::string& effect_source(std::size_t i) {
  static const std::array<std::string, 6> sources = [] {
    std::array<std::string, 6> out;
    for (std::size_t k = 0; k < kEffects.size(); ++k)
      out[k] = std::string("// Shader: ") + std::string(kEffects[k].shader) + "\n\n" +
               std::string(kClsPrelude) + std::string(kEffects[k].body);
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
