// Tile maps at one moment: the tileset's tiles, the animation clock and the tiles animations show.
#include "gfx/tile_map_frame.h"

#include <algorithm>

#include "gfx/engine_numeric.h"

namespace zv::gfx {

SpriteSheet tileset_sheet(const LayerTilemap& map, const ImageData* tileset) {
  const std::uint32_t w = tileset ? tileset->width : map.tile_width;
  const std::uint32_t h = tileset ? tileset->height : map.tile_height;
  return SpriteSheet(w, h, map.tile_width, map.tile_height);
}

// At 30 fps, 2 seconds of shader time give 30 / 60 * 2000 = 1000 ms, half the normal pace.
std::uint32_t tile_animation_clock(float speed_fps, float shader_time_seconds) {
  return to_u32_sat(speed_fps / 60.0f * (shader_time_seconds * 1000.0f));
}

TileAnimations::TileAnimations(const std::vector<TilemapAnimation>& animations, std::uint32_t clock_ms) {
  for (const auto& a : animations) {
    // A period of 0 would make the remainder below a division by zero.
    if (a.frames.empty() || a.frame_time_ms == 0) continue;
    const std::uint64_t period = std::uint64_t{a.frames.size()} * a.frame_time_ms;
    // With three frames of 100 ms and a clock of 750, the period is 300, the remainder 150 and the
    // frame index 1.
    current_[a.base_tile] = a.frames[(clock_ms % period) / a.frame_time_ms];
  }
}

std::vector<float> gpu_tile_animations(const std::vector<TilemapAnimation>& animations) {
  std::vector<float> params;
  const std::size_t n = std::min<std::size_t>(animations.size(), 8);
  params.reserve(n * 8);
  // Every animation fills exactly eight floats, so animation i starts at index i * 8: three
  // animations give 24 floats, and the third begins at 16.
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = animations[i];
    params.push_back(static_cast<float>(a.base_tile));
    params.push_back(static_cast<float>(a.frame_time_ms));
    params.push_back(static_cast<float>(a.frames.size()));
    for (std::size_t k = 0; k < 5; ++k) params.push_back(k < a.frames.size() ? static_cast<float>(a.frames[k]) : 0.0f);
  }
  return params;
}

}  // namespace zv::gfx
