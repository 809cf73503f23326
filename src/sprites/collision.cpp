#include "sprites/collision.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zv::sprites {

namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// A box whose cells stay below this (in either direction) goes into the grid; the others are tested
// against every box.
constexpr double kCellLimit = 1e9;
constexpr std::int64_t kMaxCellsPerBox = 64;

struct Placed {
  std::int64_t cx0, cy0, cx1, cy1;
};

struct CellEntry {
  std::uint64_t key;
  std::int64_t cx, cy;
  std::uint32_t index;
};

}  // namespace

Pairs overlapping_pairs_pairwise(const std::vector<CollisionBox>& boxes) {
  Pairs out;
  const auto n = static_cast<std::uint32_t>(boxes.size());
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = i + 1; j < n; ++j)
      if (boxes_overlap(boxes[i], boxes[j])) out.emplace_back(i, j);
  return out;
}

Pairs overlapping_pairs(const std::vector<CollisionBox>& boxes) {
  const auto n = static_cast<std::uint32_t>(boxes.size());
  Pairs out;
  if (n < 2) return out;

  // A box with a non-finite left or top, or a NaN size, overlaps nothing: its comparisons all fail.
  auto usable = [](const CollisionBox& b) {
    return std::isfinite(b.left) && std::isfinite(b.top) && !std::isnan(b.width) && !std::isnan(b.height);
  };

  // The cell size: the median of the larger side of the boxes, at least 1.
  std::vector<double> sides;
  sides.reserve(n);
  for (const auto& b : boxes)
    if (usable(b) && std::isfinite(b.width) && std::isfinite(b.height))
      sides.push_back(std::max(std::fabs(b.width), std::fabs(b.height)));
  double cell = 1.0;
  if (!sides.empty()) {
    auto mid = sides.begin() + static_cast<std::ptrdiff_t>(sides.size() / 2);
    std::nth_element(sides.begin(), mid, sides.end());
    cell = std::max(*mid, 1.0);
  }

  std::vector<Placed> placed(n);
  std::vector<std::uint32_t> gridded, wide;
  std::vector<char> in_play(n, 0);
  std::int64_t min_cx = 0, min_cy = 0, max_cx = 0, max_cy = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const CollisionBox& b = boxes[i];
    if (!usable(b)) continue;
    in_play[i] = 1;
    const double r = b.left + b.width, bt = b.top + b.height;
    if (!std::isfinite(r) || !std::isfinite(bt)) {
      wide.push_back(i);
      continue;
    }
    const double fx0 = std::floor(std::min(b.left, r) / cell), fx1 = std::floor(std::max(b.left, r) / cell);
    const double fy0 = std::floor(std::min(b.top, bt) / cell), fy1 = std::floor(std::max(b.top, bt) / cell);
    if (!(std::fabs(fx0) < kCellLimit && std::fabs(fx1) < kCellLimit && std::fabs(fy0) < kCellLimit &&
          std::fabs(fy1) < kCellLimit)) {
      wide.push_back(i);
      continue;
    }
    Placed p{static_cast<std::int64_t>(fx0), static_cast<std::int64_t>(fy0), static_cast<std::int64_t>(fx1),
             static_cast<std::int64_t>(fy1)};
    if ((p.cx1 - p.cx0 + 1) * (p.cy1 - p.cy0 + 1) > kMaxCellsPerBox) {
      wide.push_back(i);
      continue;
    }
    if (gridded.empty()) {
      min_cx = p.cx0, max_cx = p.cx1, min_cy = p.cy0, max_cy = p.cy1;
    } else {
      min_cx = std::min(min_cx, p.cx0), max_cx = std::max(max_cx, p.cx1);
      min_cy = std::min(min_cy, p.cy0), max_cy = std::max(max_cy, p.cy1);
    }
    placed[i] = p;
    gridded.push_back(i);
  }

  if (gridded.size() >= 2) {
    const auto gx = static_cast<std::uint64_t>(max_cx - min_cx + 1);
    const auto gy = static_cast<std::uint64_t>(max_cy - min_cy + 1);
    std::vector<CellEntry> entries;
    entries.reserve(gridded.size() * 4);
    for (std::uint32_t i : gridded) {
      const Placed& p = placed[i];
      for (std::int64_t cx = p.cx0; cx <= p.cx1; ++cx)
        for (std::int64_t cy = p.cy0; cy <= p.cy1; ++cy)
          entries.push_back({static_cast<std::uint64_t>(cx - min_cx) * gy + static_cast<std::uint64_t>(cy - min_cy),
                             cx, cy, i});
    }
    // Group the entries by cell, keeping the box order inside each cell.
    std::vector<CellEntry> sorted(entries.size());
    const std::uint64_t cells = gx * gy;
    if (gx <= 4 * entries.size() + 64 && gy <= 4 * entries.size() + 64 && cells <= 4 * entries.size() + 64) {
      std::vector<std::uint32_t> start(cells + 1, 0);
      for (const auto& e : entries) ++start[e.key + 1];
      for (std::uint64_t c = 0; c < cells; ++c) start[c + 1] += start[c];
      for (const auto& e : entries) sorted[start[e.key]++] = e;
    } else {
      sorted = entries;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const CellEntry& a, const CellEntry& b) { return a.key < b.key; });
    }
    for (std::size_t s = 0; s < sorted.size();) {
      std::size_t e = s + 1;
      while (e < sorted.size() && sorted[e].key == sorted[s].key) ++e;
      for (std::size_t a = s; a < e; ++a) {
        const std::uint32_t i = sorted[a].index;
        const Placed& pi = placed[i];
        for (std::size_t b = a + 1; b < e; ++b) {
          const std::uint32_t j = sorted[b].index;
          const Placed& pj = placed[j];
          // A pair sharing several cells is counted in the first cell they share only.
          if (std::max(pi.cx0, pj.cx0) != sorted[s].cx || std::max(pi.cy0, pj.cy0) != sorted[s].cy) continue;
          if (boxes_overlap(boxes[i], boxes[j])) out.emplace_back(i, j);
        }
      }
      s = e;
    }
  }

  for (std::uint32_t w : wide) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (j == w || !in_play[j]) continue;
      const bool j_wide = std::binary_search(wide.begin(), wide.end(), j);
      if (j_wide && j < w) continue;  // that pair is tested from j
      if (boxes_overlap(boxes[std::min(w, j)], boxes[std::max(w, j)])) out.emplace_back(std::min(w, j), std::max(w, j));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

BoundaryRect normalized_rect(const std::string& tag, std::optional<std::uint32_t> layer, double x1, double y1,
                             double x2, double y2, bool enclosure) {
  BoundaryRect r;
  r.tag = &tag;
  r.layer = layer;
  // fmin and fmax give way to the other number when one is NaN.
  r.x0 = std::fmin(x1, x2);
  r.x1 = std::fmax(x1, x2);
  r.y0 = std::fmin(y1, y2);
  r.y1 = std::fmax(y1, y2);
  r.enclosure = enclosure;
  return r;
}

namespace {

struct Insets {
  double ix, iy, iw, ih;
};

Insets insets_of(double w, double h) {
  Insets s;
  s.ix = std::min(w * 0.25, 2.0);
  s.iy = std::min(h * 0.25, 2.0);
  s.iw = std::max(w - 2 * s.ix, 1.0);
  s.ih = std::max(h - 2 * s.iy, 1.0);
  return s;
}

bool takes_part(const BoundaryRect& b, std::uint8_t layer) { return !b.layer || *b.layer == layer; }

// Keeps the box (x, y, w, h) inside the enclosure; true when it had to.
bool enclose(const BoundaryRect& b, double& x, double& y, double w, double h) {
  bool hit = false;
  double nx = x, ny = y;
  if (b.x0 > x) nx = std::floor(b.x0), hit = true;
  if (x + w > b.x1) nx = std::floor(b.x1 - w), hit = true;
  if (y + h > b.y1) {
    ny = std::floor(b.y1 - h), hit = true;
  } else if (b.y0 > y) {
    ny = std::floor(b.y0), hit = true;
  }
  x = nx;
  y = ny;
  return hit;
}

// Whether the box at (x, y) lies apart from the block (touching counts as apart).
bool apart(const BoundaryRect& b, double x, double y, double w, double h) {
  return b.x0 >= x + w || b.y0 >= y + h || x >= b.x1 || y >= b.y1;
}

// Pushes the box that stood at (ox, oy) and now stands at (x, y) out of the block; true when moved.
bool push_out(const BoundaryRect& b, double ox, double oy, double& x, double& y, double w, double h,
              const Insets& s) {
  double nx = x, ny = y;
  if (oy + s.iy + s.ih > b.y0 && x + w > b.x0 && b.x1 > x && b.y1 > oy + s.iy) {
    if (x > ox)
      nx = std::floor(b.x0 - w);
    else if (x < ox)
      nx = std::floor(b.x1);
  }
  if (!(nx + s.ix >= b.x1 || y >= b.y1 || b.x0 >= nx + s.ix + s.iw || b.y0 >= y + h)) {
    if (y > oy)
      ny = std::floor(b.y0 - h);
    else if (y < oy)
      ny = std::floor(b.y1);
  }
  const bool moved = nx != x || ny != y;
  x = nx;
  y = ny;
  return moved;
}

// A child box that already overlapped the block at (cox, coy) undoes the part of its movement that
// would take it further in.
void hold_stuck_child(const BoundaryRect& b, double cox, double coy, double& x, double& y, double w, double h) {
  const bool L = cox < b.x0, R = cox + w > b.x1, T = coy < b.y0, B = coy + h > b.y1;
  const double ox = std::min(b.x1, cox + w) - std::max(b.x0, cox);
  const double oy = std::min(b.y1, coy + h) - std::max(b.y0, coy);
  const double mx = x - cox, my = y - coy;
  const bool corner = (L || R) && (T || B);
  auto by_movement = [&] { return std::fabs(mx) >= std::fabs(my); };
  bool on_x;
  if (corner) {
    if (my != 0 && mx == 0)
      on_x = true;
    else if (my == 0 && mx != 0)
      on_x = false;
    else
      on_x = by_movement();
  } else if (L || R) {
    on_x = true;
  } else if (T || B) {
    on_x = false;
  } else {
    on_x = oy > ox ? true : ox > oy ? false : by_movement();
  }
  if (corner) {
    if (on_x && ((L && mx > 0.001) || (R && mx < -0.001))) x = cox;
    if (!on_x && ((T && my > 0.001) || (B && my < -0.001))) y = coy;
    return;
  }
  if (on_x) {
    if (std::fabs(mx) > 0.001 && std::min(b.x1, x + w) - std::max(b.x0, x) > ox) x = cox;
  } else {
    if (std::fabs(my) > 0.001 && std::min(b.y1, y + h) - std::max(b.y0, y) > oy) y = coy;
  }
}

}  // namespace

std::pair<double, double> resolve_boundaries(const ResolveInput& in, const std::vector<ChildBox>& children,
                                             const std::vector<BoundaryRect>& boundaries,
                                             std::vector<std::uint32_t>& contacts) {
  const double x0 = in.old_x, y0 = in.old_y, w = in.width, h = in.height;
  const double dx = in.x - x0, dy = in.y - y0;
  double X = in.x, Y = in.y;
  const Insets own = insets_of(w, h);
  for (std::uint32_t k = 0; k < boundaries.size(); ++k) {
    const BoundaryRect& b = boundaries[k];
    if (!takes_part(b, in.layer)) continue;
    if (b.enclosure) {
      if (enclose(b, X, Y, w, h)) contacts.push_back(k);
    } else if (apart(b, x0, y0, w, h)) {
      if (push_out(b, x0, y0, X, Y, w, h, own)) contacts.push_back(k);
    }
  }
  for (const ChildBox& c : children) {
    const double cox = x0 + c.x, coy = y0 + c.y;
    double cx = X + c.x, cy = Y + c.y;
    const Insets s = insets_of(c.width, c.height);
    for (const BoundaryRect& b : boundaries) {
      if (!takes_part(b, c.layer)) continue;
      if (b.enclosure) {
        enclose(b, cx, cy, c.width, c.height);
      } else if (apart(b, cox, coy, c.width, c.height)) {
        push_out(b, cox, coy, cx, cy, c.width, c.height, s);
      } else if (apart(b, x0, y0, w, h)) {
        hold_stuck_child(b, cox, coy, cx, cy, c.width, c.height);
      }
    }
    const double ix = cx - c.x, iy = cy - c.y;
    if (dx > 0)
      X = std::min(X, ix);
    else if (dx < 0)
      X = std::max(X, ix);
    else if (dx == 0)
      X = ix;
    if (dy > 0)
      Y = std::min(Y, iy);
    else if (dy < 0)
      Y = std::max(Y, iy);
    else if (dy == 0)
      Y = iy;
  }
  return {X, Y};
}

}  // namespace zv::sprites
