// What every game shader sees besides the drawn texture: 64 parameter floats in its uniform block
// (16 four-float vectors) and four images of its own at bindings 4 to 7.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::shaders {

inline constexpr std::size_t kShaderParamSlots = 64;
inline constexpr std::uint32_t kFirstShaderImageBinding = 4;
inline constexpr std::uint32_t kShaderImageBindings = 4;

}  // namespace zv::shaders
