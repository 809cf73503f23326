/*
 * Keeps one table per aspect of a layer, keyed by layer number, and makes, counts and frees the
 * textures behind them. Drawing goes through ensure_layer, which turns a layer's settings into a
 * render target of that size, and then through the renderer. render_targets, target_pixels_ and
 * held_pixels_ have to change together, because the pixel budget is judged by the running sum.
 * Animation frames are layers too: their textures sit in render_targets under their own numbers,
 * and step_animations copies the due frame into the animated layer.
 */
#include "gfx/layer_manager.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "gfx/texture_store.h"

namespace zv::gfx {

// An empty now falls back to the steady clock. clock is read through now_, so an injected source
// governs it too.
LayerManager::LayerManager(NowFn now)
    : now_(now ? std::move(now) : NowFn([] { return std::chrono::steady_clock::now(); })) {
  clock = now_();
}

namespace {

// Whether a layer texture of w x h fits beside textures that take `held` pixels within `budget`.
Status layer_room(std::uint64_t held, std::uint32_t w, std::uint32_t h, std::uint64_t budget) {
  // Widened to 64 bits before multiplying, so the product cannot wrap.
  const std::uint64_t wanted = std::uint64_t{w} * h;
  // Compares with the room left instead of adding to held, which could overflow. The min stops the
  // subtraction wrapping when the budget is set below what is already held: held 100 with budget
  // 80 leaves 0, not a huge number.
  if (wanted <= budget - std::min(held, budget)) return {};
  return err("no room for another " + std::to_string(w) + "x" + std::to_string(h) +
             " layer: the layers held take " + std::to_string(held) + " of the " + std::to_string(budget) +
             " pixels all layers may take (FREE LAYER and RESET LAYERS give them back)");
}

}  // namespace

void LayerManager::free_target(std::uint8_t layer, Renderer& renderer) {
  if (auto it = render_targets.find(layer); it != render_targets.end()) {
    renderer.free_texture(it->second);
    render_targets.erase(it);
    // Needs the layer's count, so it comes before the erase of that entry.
    held_pixels_ -= target_pixels_[layer];
    target_pixels_.erase(layer);
  }
}

void LayerManager::ensure_layer(std::uint8_t layer, std::uint32_t width, std::uint32_t height,
                                Renderer& renderer) {
  // The width and height passed in count only for a layer without settings; an existing layer
  // keeps its own size.
  auto [it, inserted] = settings.try_emplace(layer);
  if (inserted) {
    it->second.width = width;
    it->second.height = height;
  }
  const std::uint32_t w = it->second.width, h = it->second.height;
  if (auto rt = render_targets.find(layer); rt != render_targets.end()) {
    auto size = renderer.texture_size(rt->second);
    if (size && size->first == w && size->second == h) return;
  }
  // The old texture goes before the room check so that its pixels count as free. With a budget of
  // 10000, a layer going from 80x80 (6400) to 90x90 (8100) fits only this way. If the new size is
  // then refused, the layer has no render target.
  free_target(layer, renderer);
  // Layer sizes come from the program; refuse sizes no texture could have, or that find no room,
  // before allocating.
  Status fits = check_image_size(w, h);
  if (fits.ok()) fits = layer_room(held_pixels_, w, h, pixel_budget_);
  Result<TextureId> made = fits.ok() ? renderer.create_render_target(w, h) : Result<TextureId>(err(fits.error()));
  if (!made) {
    std::fprintf(stderr, "[tivragfx] Failed to create layer %u texture (%ux%u): %s\n",
                 static_cast<unsigned>(layer), w, h, made.error().c_str());
    return;
  }
  render_targets[layer] = made.value();
  target_pixels_[layer] = std::uint64_t{w} * h;
  held_pixels_ += std::uint64_t{w} * h;
}

Status LayerManager::room_for(std::uint8_t layer, std::uint32_t width, std::uint32_t height) const {
  std::uint64_t held = held_pixels_;
  // The layer's present texture would be replaced, so its pixels are taken off, matching what
  // ensure_layer does by freeing first.
  if (auto it = target_pixels_.find(layer); it != target_pixels_.end()) held -= it->second;
  return layer_room(held, width, height, pixel_budget_);
}

void LayerManager::draw_to_layer(std::uint8_t layer, std::uint32_t width, std::uint32_t height,
                                 Renderer& renderer, const DrawCallback& draw) {
  ensure_layer(layer, width, height, renderer);
  // Empty when ensure_layer could not make the texture; draw is then not run.
  auto rt = render_target(layer);
  if (!rt) return;
  if (auto done = renderer.draw_to_texture(*rt, draw); !done) {
    std::fprintf(stderr, "[tivragfx] Failed to draw to layer %u: %s\n", static_cast<unsigned>(layer),
                 done.error().c_str());
  }
}

void LayerManager::create_layer(std::uint8_t layer, std::uint32_t width, std::uint32_t height,
                                Renderer& renderer) {
  LayerSettings s;
  s.width = width;
  s.height = height;
  // Stored before ensure_layer, which takes the size from here. A texture already of that size is
  // kept with its pixels.
  settings[layer] = s;
  ensure_layer(layer, width, height, renderer);
}

void LayerManager::destroy_layer(std::uint8_t layer, Renderer& renderer) {
  free_target(layer, renderer);
  settings.erase(layer);
  if (auto it = animations.find(layer); it != animations.end()) {
    // Moved out first, because erasing the entry would destroy the list the loop needs.
    const auto frames = std::move(it->second.frames);
    animations.erase(it);
    for (auto f : frames) free_target(f, renderer);
  }
  if (auto it = tilemaps.find(layer); it != tilemaps.end()) {
    if (it->second.map_texture) renderer.free_texture(*it->second.map_texture);
    tilemaps.erase(it);
  }
  if (auto it = transitions.find(layer); it != transitions.end()) {
    transitions.erase(it);
    (void)renderer.set_layer_shader(layer, std::nullopt, {}, {});
  }
}

void LayerManager::reset_all(std::uint32_t width, std::uint32_t height, Renderer& renderer) {
  // Covers the animation frames' textures as well, so the animations themselves can simply be
  // cleared.
  for (auto& [_, id] : render_targets) renderer.free_texture(id);
  render_targets.clear();
  target_pixels_.clear();
  held_pixels_ = 0;
  animations.clear();
  for (auto& [_, tm] : tilemaps) {
    if (tm.map_texture) renderer.free_texture(*tm.map_texture);
  }
  tilemaps.clear();
  settings.clear();
  for (auto& [layer, _] : transitions) (void)renderer.set_layer_shader(layer, std::nullopt, {}, {});
  transitions.clear();
  current_layer = 0;
  LayerSettings s;
  s.width = width;
  s.height = height;
  // Only settings are made here; layer 0 gets its texture at the next ensure_layer.
  settings[0] = s;
}

// The pointer lasts until the layer's settings are erased, which destroy_layer, reset_all and
// set_animation (for its frames) do.
LayerSettings* LayerManager::layer_settings(std::uint8_t layer) {
  auto it = settings.find(layer);
  return it == settings.end() ? nullptr : &it->second;
}

std::optional<TextureId> LayerManager::render_target(std::uint8_t layer) const {
  auto it = render_targets.find(layer);
  if (it == render_targets.end()) return std::nullopt;
  return it->second;
}

void LayerManager::set_tilemap(std::uint8_t layer, LayerTilemap tilemap) {
  tilemaps[layer] = std::move(tilemap);
}

// The caller takes over map_texture along with the entry; nothing is freed here.
std::optional<LayerTilemap> LayerManager::take_tilemap(std::uint8_t layer) {
  auto it = tilemaps.find(layer);
  if (it == tilemaps.end()) return std::nullopt;
  LayerTilemap tm = std::move(it->second);
  tilemaps.erase(it);
  return tm;
}

LayerTilemap* LayerManager::tilemap(std::uint8_t layer) {
  auto it = tilemaps.find(layer);
  return it == tilemaps.end() ? nullptr : &it->second;
}

void LayerManager::set_animation(std::uint8_t layer, std::vector<std::uint8_t> frames,
                                 std::uint32_t frame_time) {
  for (auto f : frames) settings.erase(f);
  // Starts at index 0 with the present time, so the first switch comes after frame_time
  // milliseconds and shows frames[1], or frames[0] again if it is the only one.
  animations[layer] = LayerAnimation{std::move(frames), now_(), 0, frame_time};
}

// The layer's own render target stays, with whatever was last drawn on it.
void LayerManager::clear_animation(std::uint8_t layer, Renderer& renderer) {
  auto it = animations.find(layer);
  if (it == animations.end()) return;
  const auto frames = std::move(it->second.frames);
  animations.erase(it);
  for (auto f : frames) free_target(f, renderer);
}

void LayerManager::step_animations(Renderer& renderer) {
  const SteadyTime t = now_();
  std::vector<std::pair<std::uint8_t, std::uint8_t>> switches;
  for (auto& [layer, anim] : animations) {
    if (anim.frames.empty()) continue;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(t - anim.last_switch).count();
    if (elapsed >= static_cast<long long>(anim.frame_time)) {
      anim.index = (anim.index + 1) % anim.frames.size();
      // Set to the present time, so a late call advances one frame and does not catch up: with
      // frame_time 100 and 250 ms elapsed, the index moves by one and the next switch is due 100
      // ms from now.
      anim.last_switch = t;
      switches.emplace_back(layer, anim.frames[anim.index]);
    }
  }
  for (auto [layer, frame] : switches) {
    auto s = settings.find(layer);
    auto dst = render_targets.find(layer);
    auto src = render_targets.find(frame);
    // A switch lacking settings or either texture is not drawn, though its index has already moved
    // on.
    if (s == settings.end() || dst == render_targets.end() || src == render_targets.end()) continue;
    const TextureId src_id = src->second;
    const auto w = static_cast<std::int32_t>(s->second.width),
               h = static_cast<std::int32_t>(s->second.height);
    (void)renderer.draw_to_texture(dst->second, [src_id, w, h](DrawRecorder& r) {
      r.set_color(0, 0, 0, 0);
      r.clear();
      r.draw_texture(src_id, std::nullopt, 0, 0, w, h);
    });
  }
}

}  // namespace zv::gfx
