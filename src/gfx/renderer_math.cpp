// Pure geometry and packing helpers of the renderers (declared in gfx/renderer.h).
#include <cmath>
#include <cstdlib>

#include "gfx/renderer.h"

namespace zv::gfx {

Letterbox compute_letterbox(std::uint32_t logical_w, std::uint32_t logical_h, std::uint32_t surface_w,
                            std::uint32_t surface_h) {
  if (logical_w == 0 || logical_h == 0) return {0.0f, 0.0f, 1.0f};
  const float lw = static_cast<float>(logical_w);
  const float lh = static_cast<float>(logical_h);
  const float sw = static_cast<float>(surface_w);
  const float sh = static_cast<float>(surface_h);
  // fmin ignores a quotient that is not a number and takes the other one.
  const float s = std::fmin(sw / lw, sh / lh);
  return {(sw - lw * s) / 2.0f, (sh - lh * s) / 2.0f, s};
}

std::array<std::uint8_t, 4> pack_color_value(std::int32_t v) {
  // The magnitude of the most negative value counts as 0.
  const std::uint32_t m =
      v == INT32_MIN ? 0u : static_cast<std::uint32_t>(v < 0 ? -static_cast<std::int64_t>(v) : v);
  const std::uint8_t sign = v < 0 ? 0x80 : 0x00;
  return {static_cast<std::uint8_t>(m & 0xFF), static_cast<std::uint8_t>((m >> 8) & 0xFF),
          static_cast<std::uint8_t>(((m >> 16) & 0x7F) | sign), 255};
}

}  // namespace zv::gfx
