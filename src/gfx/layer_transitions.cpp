// LayerManager: CLS transitions. A transition is a layer shader whose "progress" parameter the
// engine raises once per frame; at its end the layer's texture receives the destination for good.
#include <algorithm>

#include "gfx/layer_manager.h"
#include "gfx/transitions.h"

namespace zv::gfx {

void LayerManager::ensure_builtin_shader(const std::string& name, Renderer& renderer) {
  if (registered_shaders.count(name)) return;
  const auto builtin = builtin_transition_shader(name);
  if (!builtin) return;  // a game's own shader, which the game has created itself
  const Status made = renderer.create_shader(std::string(builtin->name), std::string(builtin->wgsl),
                                             builtin->param_slots, {}, builtin->defaults);
  // A shader the renderer refused is not remembered, so that the next start tries again.
  if (made) registered_shaders.insert(name);
}

void LayerManager::start_builtin_transition(std::uint8_t layer, std::uint8_t effect,
                                            std::array<std::uint8_t, 4> colour,
                                            std::optional<TextureId> target, std::uint32_t speed,
                                            Renderer& renderer) {
  const auto shader = builtin_transition_shader_name(effect);
  if (!shader) return;
  start_transition(layer, std::string(*shader), colour, target, speed, effect == 0, renderer);
}

void LayerManager::start_transition(std::uint8_t layer, const std::string& shader,
                                    std::array<std::uint8_t, 4> colour, std::optional<TextureId> target,
                                    std::uint32_t speed, bool two_phase, Renderer& renderer) {
  ensure_builtin_shader(shader, renderer);
  const ShaderParams params{{"progress", 0.0f},
                            {"target_r", colour[0] / 255.0f},
                            {"target_g", colour[1] / 255.0f},
                            {"target_b", colour[2] / 255.0f},
                            {"target_a", colour[3] / 255.0f},
                            {"use_target_image", target ? 1.0f : 0.0f}};
  // Refused (a shader the game never created): the layer keeps its contents and its shader.
  if (!renderer.set_layer_shader(layer, shader, params, {})) return;
  if (target) (void)renderer.set_layer_shader_target_texture(layer, *target);
  ClsTransition t;
  t.target = target;
  t.shader = shader;
  t.colour = colour;
  t.rate = static_cast<float>(speed == 0 ? 1u : speed) / 3600.0f;
  t.two_phase = two_phase;
  // A transition already running on the layer is dropped without a finish.
  transitions[layer] = std::move(t);
}

void LayerManager::draw_transition_destination(std::uint8_t layer, const ClsTransition& t,
                                               Renderer& renderer) {
  const auto rt = render_target(layer);
  if (!rt) return;
  std::int32_t w = 320, h = 200;
  if (const LayerSettings* s = layer_settings(layer)) {
    w = static_cast<std::int32_t>(std::min<std::uint32_t>(s->width, INT32_MAX));
    h = static_cast<std::int32_t>(std::min<std::uint32_t>(s->height, INT32_MAX));
  }
  const auto target = t.target;
  const auto c = t.colour;
  (void)renderer.draw_to_texture(*rt, [target, c, w, h](DrawRecorder& r) {
    if (target) {
      r.set_color(0, 0, 0, 0);
      r.clear();
      r.draw_texture(*target, std::nullopt, 0, 0, w, h);
    } else {
      r.set_color(c[0], c[1], c[2], c[3]);
      r.clear();
    }
  });
}

std::vector<std::uint8_t> LayerManager::step_transitions(Renderer& renderer) {
  const SteadyTime t = now_();
  if (std::chrono::duration_cast<std::chrono::milliseconds>(t - clock).count() < 16) return {};
  // The next step is due 16 ms after this one was due, not 16 ms after this frame came: frames come
  // about every 16.7 ms, a little early or late, and measuring from each frame would skip a step at
  // every early one. Up to half a step is made up this way; after a longer pause the steps start
  // again from now.
  clock = std::max(clock + std::chrono::milliseconds(16), t - std::chrono::milliseconds(8));

  std::vector<std::pair<std::uint8_t, float>> updates;
  std::vector<std::uint8_t> midpoints, finished;
  for (auto& [layer, tr] : transitions) {
    // Summed in f32 step by step: a phase ends at the first step whose sum reaches 1.0.
    tr.progress += tr.rate;
    const float p = std::min(tr.progress, 1.0f);
    if (!tr.two_phase) {
      if (tr.progress < 1.0f)
        updates.emplace_back(layer, p);
      else
        finished.push_back(layer);
    } else if (!tr.second_phase) {
      if (tr.progress >= 1.0f) {
        tr.second_phase = true;
        tr.progress = 0.0f;
        midpoints.push_back(layer);
        updates.emplace_back(layer, 0.0f);
      } else {
        updates.emplace_back(layer, p);
      }
    } else if (tr.progress < 1.0f) {
      updates.emplace_back(layer, 1.0f - p);
    } else {
      finished.push_back(layer);
    }
  }

  // At the middle of a two-phase transition the layer's contents become the destination.
  for (std::uint8_t layer : midpoints) draw_transition_destination(layer, transitions.at(layer), renderer);
  for (auto [layer, value] : updates)
    (void)renderer.update_layer_shader_params(layer, {{"progress", value}}, 0);
  for (std::uint8_t layer : finished) {
    const ClsTransition done = std::move(transitions.at(layer));
    transitions.erase(layer);
    (void)renderer.set_layer_shader(layer, std::nullopt, {}, {});
    draw_transition_destination(layer, done, renderer);
    if (LayerSettings* s = layer_settings(layer)) s->alpha = 1.0f;
  }
  return finished;
}

}  // namespace zv::gfx
