// The launcher's two pictures, stored in the program as PNG data, and their decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zv::player {

std::span<const uint8_t> launcher_icon_png();    // 1024 by 1024
std::span<const uint8_t> launcher_splash_png();  // 1024 by 576, the window's inner size

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // rows top to bottom, 8-bit RGBA, straight alpha
};

// Decodes PNG data of any colour type to RGBA (opaque pictures get alpha 255); nothing when the
// data is not a PNG, is damaged, or is larger than 8192 by 8192.
std::optional<RgbaImage> decode_png_rgba(std::span<const uint8_t> png);

}  // namespace zv::player
