// What a tile map shows at one moment, worked out once for both ways of drawing it (the frame
// builder's, on the GPU or tile by tile, and the bake into its layer before a CLS transition): its
// tileset cut into tiles, the clock of its tile animations and the tile each animated tile shows.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "gfx/commands.h"
#include "gfx/layer_manager.h"
#include "gfx/sprite_sheet.h"
#include "gfx/texture_store.h"

namespace zv::gfx {

// The tileset cut into tiles of the map's tile size; a tileset the store does not hold counts as one
// tile. Tile n of the map (from 1) is cell n - 1 of this sheet.
SpriteSheet tileset_sheet(const LayerTilemap& map, const ImageData* tileset);

// The clock of a map's animations in milliseconds: the renderer's shader time, sped up by
// speed_fps / 60 (60 plays the frame times as written).
std::uint32_t tile_animation_clock(float speed_fps, float shader_time_seconds);

// The tile every animated base tile shows at one moment of the clock.
class TileAnimations {
 public:
  TileAnimations(const std::vector<TilemapAnimation>& animations, std::uint32_t clock_ms);
  // The tile that tile n shows now: its animation's current frame, else n itself. Where several
  // animations have the same base tile, the last one listed wins; an animation without frames or
  // with a frame time of 0 plays nothing.
  std::int32_t shown(std::int32_t n) const {
    if (current_.empty()) return n;
    auto it = current_.find(n);
    return it == current_.end() ? n : it->second;
  }

 private:
  std::map<std::int64_t, std::int32_t> current_;
};

// The animations as the GPU tile-map draw reads them: for each of the first eight, its base tile,
// frame time, number of frames and frames 0 to 4 (0 where a frame is missing).
std::vector<float> gpu_tile_animations(const std::vector<TilemapAnimation>& animations);

}  // namespace zv::gfx
