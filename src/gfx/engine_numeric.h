// Saturating float-to-integer conversions used by the engine's drawing arithmetic.
#pragma once

#include <cmath>
#include <cstdint>

namespace zv::gfx {

// Truncates toward zero; negative and NaN give 0, too large gives the u32 maximum.
inline std::uint32_t to_u32_sat(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

// Truncates toward zero; NaN gives 0, out-of-range values saturate.
inline std::int32_t to_i32_sat(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// Alpha 0..1 as a byte: times 255, clamped and truncated.
inline std::uint8_t alpha_byte(float alpha) {
  const float a = alpha * 255.0f;
  if (!(a > 0.0f)) return 0;
  if (a >= 255.0f) return 255;
  return static_cast<std::uint8_t>(a);
}

}  // namespace zv::gfx
