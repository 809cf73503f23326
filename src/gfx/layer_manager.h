// LayerManager: the engine's table of screen layers: settings, render-target textures, layer
// animations, tile maps, running CLS transitions and the current layer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gfx/commands.h"
#include "gfx/renderer.h"
#include "util/result.h"

namespace zv::gfx {

using SteadyTime = std::chrono::steady_clock::time_point;
// Source of the current time; tests inject their own.
using NowFn = std::function<SteadyTime()>;

struct LayerSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float alpha = 1.0f;
  std::int32_t scroll_x = 0;
  std::int32_t scroll_y = 0;
  bool wrap_x = false;
  bool wrap_y = false;
};

struct LayerAnimation {
  std::vector<std::uint8_t> frames;
  SteadyTime last_switch;
  std::uint64_t index = 0;
  std::uint32_t frame_time = 0;
};

struct LayerTilemap {
  std::optional<TextureId> map_texture;
  std::string tileset;
  std::vector<std::int32_t> tiles;
  std::vector<TilemapAnimation> animations;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  float speed_fps = 60.0f;
  bool wrap_x = false;
  bool wrap_y = false;
};

// A running CLS transition: the layer's pixels give way to the colour or the target image while
// progress rises from 0 to 1 (FADE twice: towards the destination, then holding it).
struct ClsTransition {
  std::optional<TextureId> target;
  std::string shader;
  std::array<std::uint8_t, 4> colour{};
  float progress = 0.0f;
  float rate = 0.0f;  // (speed, or 1 for speed 0) / 3600, added at every step
  bool two_phase = false;
  bool second_phase = false;
};

// Pixels that the textures of all the layers may take together (512 MiB of RGBA, twice the largest
// layer): the screen layers, animation frames, tile-map layers and the on-screen gamepad's alike.
inline constexpr std::uint64_t kLayerPixelBudget = 134'217'728;

class LayerManager {
 public:
  explicit LayerManager(NowFn now = nullptr);

  // Makes sure the layer has settings and a render target of the settings' size. A texture that the
  // size refuses, or that finds no room within the pixel budget, is not made (the settings stay, and
  // the reason goes to standard error).
  void ensure_layer(std::uint8_t layer, std::uint32_t width, std::uint32_t height, Renderer& renderer);
  // Ensures the layer, then runs `draw` against its render target.
  void draw_to_layer(std::uint8_t layer, std::uint32_t width, std::uint32_t height, Renderer& renderer,
                     const DrawCallback& draw);
  // Replaces the layer's settings with the given size and the defaults, then ensures it.
  void create_layer(std::uint8_t layer, std::uint32_t width, std::uint32_t height, Renderer& renderer);
  // Pixels the layers' textures take together.
  std::uint64_t held_pixels() const { return held_pixels_; }
  // The pixels all layers may take: kLayerPixelBudget unless a test makes it smaller.
  void set_pixel_budget(std::uint64_t pixels) { pixel_budget_ = pixels; }
  // Whether a texture of width x height for the layer (replacing the one it has) fits within
  // the pixel budget; the error says how much the layers take.
  Status room_for(std::uint8_t layer, std::uint32_t width, std::uint32_t height) const;
  // Removes everything held for the layer and frees its textures (FREE LAYER, the end of a scene).
  void destroy_layer(std::uint8_t layer, Renderer& renderer);
  // Back to one layer 0 of the given size.
  void reset_all(std::uint32_t width, std::uint32_t height, Renderer& renderer);

  LayerSettings* layer_settings(std::uint8_t layer);
  std::optional<TextureId> render_target(std::uint8_t layer) const;

  void set_tilemap(std::uint8_t layer, LayerTilemap tilemap);
  std::optional<LayerTilemap> take_tilemap(std::uint8_t layer);
  LayerTilemap* tilemap(std::uint8_t layer);

  void set_animation(std::uint8_t layer, std::vector<std::uint8_t> frames, std::uint32_t frame_time);
  void clear_animation(std::uint8_t layer, Renderer& renderer);
  void step_animations(Renderer& renderer);

  // CLS transitions. Starting one that the renderer refuses leaves no transition.
  void start_builtin_transition(std::uint8_t layer, std::uint8_t effect, std::array<std::uint8_t, 4> colour,
                                std::optional<TextureId> target, std::uint32_t speed, Renderer& renderer);
  void start_transition(std::uint8_t layer, const std::string& shader, std::array<std::uint8_t, 4> colour,
                        std::optional<TextureId> target, std::uint32_t speed, bool two_phase,
                        Renderer& renderer);
  // Advances the transitions by one step when one is due (at most one per call, none within
  // 16 ms of the last); returns the layers whose transition finished, in order.
  std::vector<std::uint8_t> step_transitions(Renderer& renderer);
  // Creates a built-in transition shader in the renderer the first time it is named.
  void ensure_builtin_shader(const std::string& name, Renderer& renderer);

  SteadyTime now() const { return now_(); }

  // The tables, readable by the engine and the frame builder.
  SteadyTime clock;
  std::map<std::uint8_t, LayerSettings> settings;
  std::map<std::uint8_t, TextureId> render_targets;  // changed only here (held_pixels_ counts them)
  std::map<std::uint8_t, LayerAnimation> animations;
  std::map<std::uint8_t, LayerTilemap> tilemaps;
  std::map<std::uint8_t, ClsTransition> transitions;
  std::set<std::string> registered_shaders;
  std::uint8_t current_layer = 0;

 private:
  void free_target(std::uint8_t layer, Renderer& renderer);
  // Draws a transition's destination into the layer's render target, when it has one.
  void draw_transition_destination(std::uint8_t layer, const ClsTransition& t, Renderer& renderer);

  NowFn now_;
  std::map<std::uint8_t, std::uint64_t> target_pixels_;  // the pixels of each layer's render target
  std::uint64_t held_pixels_ = 0;                        // their sum
  std::uint64_t pixel_budget_ = kLayerPixelBudget;
};

}  // namespace zv::gfx
