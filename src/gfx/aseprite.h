// Aseprite files as sprite sheets: the reader composes every frame of a file (visible layers from the
// bottom up, blended normally with the layer's and the cel's opacity; other blend modes draw as normal)
// and lays the frames out side by side in one RGBA image. The file is untrusted: every size it claims
// is checked against the bytes that are there and against the image limits before anything is
// allocated or inflated.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/result.h"

namespace zv::gfx {

struct AsepriteSheet {
  std::uint32_t canvas_width = 0, canvas_height = 0;
  std::uint32_t frames = 0;
  // RGBA rows from the top, (canvas_width * frames) by canvas_height; frame i starts at column
  // i * canvas_width. Empty when the file has no frames, and when no cel draws on the canvas: the
  // sheet is then fully transparent (`blank`) and is never built.
  std::vector<std::uint8_t> rgba;
  bool blank = false;

  std::uint32_t sheet_width() const { return canvas_width * frames; }
};

// Reads the whole file. The error text says what is wrong with it.
Result<AsepriteSheet> read_aseprite_sheet(std::span<const std::uint8_t> bytes);

// A PNG file of an RGBA image (width * height * 4 bytes, rows from the top).
Result<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> rgba);
// A PNG file of a fully transparent image, made without an image in memory (one bit a pixel).
Result<std::vector<std::uint8_t>> encode_blank_png(std::uint32_t width, std::uint32_t height);

}  // namespace zv::gfx
