// Text drawing, per-layer text states, shader slots and the corner geometry of turned images.
#include <cmath>

#include "gfx/engine.h"

namespace zv::gfx {

LayerTextState& EngineState::text_state(std::uint8_t layer) { return text_states[layer]; }

void EngineState::set_layer_shader_slot(std::uint8_t layer, std::optional<std::string> shader) {
  if (layer >= kLayerShaderSlots) return;
  layer_shaders[layer] = LayerShaderSlot{std::move(shader), 0};
}

void EngineState::set_sprite_shader_slot(std::uint16_t sprite, std::optional<std::string> shader) {
  if (sprite >= kSpriteSlots) return;
  sprites[sprite].shader = std::move(shader);
  sprites[sprite].shader_frame = 0;
}

std::pair<std::vector<std::pair<std::uint16_t, std::uint32_t>>,
          std::vector<std::pair<std::uint8_t, std::uint32_t>>>
EngineState::tick_shader_slots() {
  std::pair<std::vector<std::pair<std::uint16_t, std::uint32_t>>,
            std::vector<std::pair<std::uint8_t, std::uint32_t>>>
      out;
  for (std::size_t i = 0; i < sprites.size(); ++i) {
    auto& s = sprites[i];
    if (!s.shader) continue;
    if (s.shader_frame != UINT32_MAX) ++s.shader_frame;
    out.first.emplace_back(static_cast<std::uint16_t>(i), s.shader_frame);
  }
  for (std::size_t i = 0; i < layer_shaders.size(); ++i) {
    auto& s = layer_shaders[i];
    if (!s.shader) continue;
    if (s.frame != UINT32_MAX) ++s.frame;
    out.second.emplace_back(static_cast<std::uint8_t>(i), s.frame);
  }
  return out;
}

Quad sprite_quad(float x, float y, float width, float height, float angle, std::optional<PairF> origin,
                 bool flip_x, bool flip_y) {
  const PairF o = origin.value_or(PairF{0.5f, 0.5f});
  const float px = width * o.first, py = height * o.second;
  Quad q;
  if (std::fabs(angle) > 0.0001f) {
    const float a = angle * 0.017453292f, c = std::cos(a), s = std::sin(a);
    const float cx = x + px, cy = y + py;
    const Vec2 d[4] = {{-px, -py}, {width - px, -py}, {-px, height - py}, {width - px, height - py}};
    for (int i = 0; i < 4; ++i) q.corners[i] = {cx + d[i].x * c - d[i].y * s, cy + d[i].x * s + d[i].y * c};
  } else {
    q.corners = {Vec2{x, y}, Vec2{x + width, y}, Vec2{x, y + height}, Vec2{x + width, y + height}};
  }
  const float ul = flip_x ? 1.0f : 0.0f, ur = flip_x ? 0.0f : 1.0f;
  const float vt = flip_y ? 1.0f : 0.0f, vb = flip_y ? 0.0f : 1.0f;
  q.uvs = {Vec2{ul, vt}, Vec2{ur, vt}, Vec2{ul, vb}, Vec2{ur, vb}};
  return q;
}

std::uint32_t GfxEngine::draw_text_run(std::uint8_t target, const std::string& text, std::int32_t x,
                                       std::int32_t y, std::uint32_t fg, std::optional<std::uint32_t> bg) {
  if (!text_) return 0;
  auto rendered = text_->render_text(text, font_name_, font_size_, fg, bg);
  if (!rendered || rendered->width == 0 || rendered->height == 0) return 0;
  auto made = renderer_->create_texture(rendered->width, rendered->height, rendered->rgba);
  if (!made) return 0;
  const TextureId tex = made.value();
  renderer_->set_texture_flag(tex, true);
  const auto w = static_cast<std::int32_t>(rendered->width), h = static_cast<std::int32_t>(rendered->height);
  const DrawCallback draw = [tex, x, y, w, h](DrawRecorder& r) {
    r.draw_texture(tex, std::nullopt, x, y, w, h);
  };
  if (auto rt = layers_.render_target(target)) {
    (void)renderer_->draw_to_texture(*rt, draw);
  } else if (target < kFirstImageSlot) {
    ensure(target);
    if (auto rt2 = layers_.render_target(target)) (void)renderer_->draw_to_texture(*rt2, draw);
  } else if (const std::string* name = textures_.slot_name(target)) {
    const std::string image = *name;
    if (auto rt3 = textures_.render_target(image, *renderer_)) {
      (void)renderer_->draw_to_texture(*rt3, draw);
      textures_.drop_upload(image, *renderer_);
    }
  }
  renderer_->free_texture(tex);
  return rendered->width;
}

}  // namespace zv::gfx
