// Drawing targets are numbered in one range: layers below kFirstImageSlot, image slots (images the
// program draws into with SET IMAGE) from it up.
#pragma once

#include <cstdint>

namespace zv::gfx {

inline constexpr std::uint8_t kFirstImageSlot = 100;

}  // namespace zv::gfx
