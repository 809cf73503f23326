// SpriteSheet: a picture cut into frames of one size, and the one rule for which part of it a frame
// number shows. PUTIMAGE (a frame, or the tiles of a map), sprites and tile maps all ask it.
#pragma once

#include <cstdint>
#include <optional>

#include "gfx/renderer.h"

namespace zv::gfx {

// Frames are counted from 0, left to right, then top to bottom: width / frame width of them to a
// row, height / frame height rows, so a frame that would stick out past the right or bottom edge is
// no frame. The guard for a frame that does not fit lives in cell() alone:
// - a frame number at or past the count shows frame 0;
// - a sheet without one whole frame (its frame 0 pixels wide or high, or wider or higher than the
//   picture) has no cells, and nothing is drawn from it.
class SpriteSheet {
 public:
  SpriteSheet(std::uint32_t width, std::uint32_t height, std::uint32_t frame_width, std::uint32_t frame_height)
      : width_(width),
        height_(height),
        frame_width_(frame_width),
        frame_height_(frame_height),
        columns_(frame_width == 0 ? 0 : width / frame_width),
        rows_(frame_height == 0 ? 0 : height / frame_height) {}

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t frame_width() const { return frame_width_; }
  std::uint32_t frame_height() const { return frame_height_; }
  std::uint64_t count() const { return std::uint64_t{columns_} * rows_; }
  // Whether no whole frame fits the picture.
  bool empty() const { return count() == 0; }

  // The part of the picture that frame `index` shows; none for a sheet without frames.
  std::optional<TexRegion> cell(std::uint64_t index) const {
    if (empty()) return std::nullopt;
    if (index >= count()) index = 0;
    return TexRegion{static_cast<std::int32_t>(std::uint64_t{frame_width_} * (index % columns_)),
                     static_cast<std::int32_t>(std::uint64_t{frame_height_} * (index / columns_)), frame_width_,
                     frame_height_};
  }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t frame_width_;
  std::uint32_t frame_height_;
  std::uint32_t columns_;
  std::uint32_t rows_;
};

}  // namespace zv::gfx
