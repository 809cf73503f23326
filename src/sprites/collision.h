// The geometry of sprites meeting things: collision boxes and the pairs among them, and pushing a
// solid sprite (with its solid children) out of the solid boundaries it ran into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::sprites {

// A collision box: left, top, width, height. Overlap is strict on all four sides; a NaN anywhere
// means no overlap.
struct CollisionBox {
  double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
};

inline bool boxes_overlap(const CollisionBox& a, const CollisionBox& b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
         b.top < a.top + a.height;
}

// Every overlapping pair (i, j), i < j, of the boxes, in the order of the nested loops over i and
// then j. Uses a uniform grid; the answer equals overlapping_pairs_pairwise's.
std::vector<std::pair<std::uint32_t, std::uint32_t>> overlapping_pairs(const std::vector<CollisionBox>& boxes);
// The same by testing every pair.
std::vector<std::pair<std::uint32_t, std::uint32_t>> overlapping_pairs_pairwise(const std::vector<CollisionBox>& boxes);

// A boundary's rectangle made ready for testing: the smaller and the larger coordinate of each pair
// (a NaN gives way to the other one of its pair).
struct BoundaryRect {
  const std::string* tag = nullptr;
  std::optional<std::uint32_t> layer;
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  bool enclosure = false;
};

BoundaryRect normalized_rect(const std::string& tag, std::optional<std::uint32_t> layer, double x1, double y1,
                             double x2, double y2, bool enclosure);

// A solid child carried by the sprite being resolved: its offset from the sprite, its size, its layer.
struct ChildBox {
  double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
  std::uint8_t layer = 0;
};

struct ResolveInput {
  double old_x = 0.0, old_y = 0.0;  // before the sprite moved this tick
  double x = 0.0, y = 0.0;          // after it moved
  double width = 0.0, height = 0.0;
  std::uint8_t layer = 0;
};

// Pushes the sprite out of the solid `boundaries` (only solid ones are passed in) and keeps it inside
// solid enclosures, its children held back with it. Returns the corrected position; `contacts`
// receives the indexes (into `boundaries`) of those that corrected the sprite's own box, in order.
std::pair<double, double> resolve_boundaries(const ResolveInput& in, const std::vector<ChildBox>& children,
                                             const std::vector<BoundaryRect>& boundaries,
                                             std::vector<std::uint32_t>& contacts);

}  // namespace zv::sprites
