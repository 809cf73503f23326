// Shorthands the value tests build their cases with.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/value.h"

namespace zv::core::value_fixtures {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// kMin has no positive counterpart in 64 bits, so -kMin overflows, whereas -kMax fits; tests use
// that difference.
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Components are taken by value and moved in, so a braced list such as coord({3, 4}) works
// directly.
inline Value coord(std::vector<double> c) { return Value(Coordinate{std::move(c)}); }
inline Value arr(std::vector<Value> v) { return Value(ArrayRef::from_vec(std::move(v))); }

}  // namespace zv::core::value_fixtures
