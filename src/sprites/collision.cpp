#include "sprites/collision.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zv::sprites {

namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// A box whose cell numbers stay below this (in either direction) goes into the grid; the others are
// tested against every box. Cell numbers this size are exact in a double and far from the i64 limits.
constexpr double kCellLimit = 1e15;
constexpr std::int64_t kMaxCellsPerBox = 64;

struct Placed {
  std::int64_t cx0, cy0, cx1, cy1;
};

// What a cell's test reads of one box, side by side: its edges (right and bottom formed as the
// overlap test forms them) and its first cell.
struct Edges {
  double left, top, right, bottom;
  std::int64_t cx0, cy0;
};

struct CellEntry {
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

namespace {

// The grid's working lists, kept per thread between queries: fresh memory for every query costs
// more in page faults than the whole search.
struct GridScratch {
  std::vector<double> sides;
  std::vector<Placed> placed;
  std::vector<Edges> edges;
  std::vector<std::uint32_t> gridded, wide;
  std::vector<char> in_play, is_wide;
  std::vector<std::uint32_t> start, items;
  std::vector<CellEntry> entries;
};

}  // namespace

Pairs overlapping_pairs(const std::vector<CollisionBox>& boxes) {
  const auto n = static_cast<std::uint32_t>(boxes.size());
  Pairs out;
  if (n < 2) return out;
  thread_local GridScratch g;

  // A box with a non-finite left or top, or a NaN size, overlaps nothing: its comparisons all fail.
  auto usable = [](const CollisionBox& b) {
    return std::isfinite(b.left) && std::isfinite(b.top) && !std::isnan(b.width) && !std::isnan(b.height);
  };

  // The cell size: the median of the larger side of the boxes, at least 1.
  g.sides.clear();
  for (const auto& b : boxes)
    if (usable(b) && std::isfinite(b.width) && std::isfinite(b.height))
      g.sides.push_back(std::max(std::fabs(b.width), std::fabs(b.height)));
  double cell = 1.0;
  if (!g.sides.empty()) {
    auto mid = g.sides.begin() + static_cast<std::ptrdiff_t>(g.sides.size() / 2);
    std::nth_element(g.sides.begin(), mid, g.sides.end());
    cell = std::max(*mid, 1.0);
  }

  g.placed.resize(n);
  g.edges.resize(n);
  g.gridded.clear();
  g.wide.clear();
  g.in_play.assign(n, 0);
  g.is_wide.assign(n, 0);
  std::int64_t min_cx = 0, min_cy = 0, max_cx = 0, max_cy = 0;
  std::uint64_t cell_count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const CollisionBox& b = boxes[i];
    if (!usable(b)) continue;
    g.in_play[i] = 1;
    const double r = b.left + b.width, bt = b.top + b.height;
    bool wide = !std::isfinite(r) || !std::isfinite(bt);
    Placed p{};
    if (!wide) {
      const double fx0 = std::floor(std::min(b.left, r) / cell), fx1 = std::floor(std::max(b.left, r) / cell);
      const double fy0 = std::floor(std::min(b.top, bt) / cell), fy1 = std::floor(std::max(b.top, bt) / cell);
      wide = !(std::fabs(fx0) < kCellLimit && std::fabs(fx1) < kCellLimit && std::fabs(fy0) < kCellLimit &&
               std::fabs(fy1) < kCellLimit);
      if (!wide) {
        p = {static_cast<std::int64_t>(fx0), static_cast<std::int64_t>(fy0), static_cast<std::int64_t>(fx1),
             static_cast<std::int64_t>(fy1)};
        wide = p.cx1 - p.cx0 >= kMaxCellsPerBox || p.cy1 - p.cy0 >= kMaxCellsPerBox ||
               (p.cx1 - p.cx0 + 1) * (p.cy1 - p.cy0 + 1) > kMaxCellsPerBox;
      }
    }
    if (wide) {
      g.wide.push_back(i);
      g.is_wide[i] = 1;
      continue;
    }
    if (g.gridded.empty()) {
      min_cx = p.cx0, max_cx = p.cx1, min_cy = p.cy0, max_cy = p.cy1;
    } else {
      min_cx = std::min(min_cx, p.cx0), max_cx = std::max(max_cx, p.cx1);
      min_cy = std::min(min_cy, p.cy0), max_cy = std::max(max_cy, p.cy1);
    }
    cell_count += static_cast<std::uint64_t>((p.cx1 - p.cx0 + 1) * (p.cy1 - p.cy0 + 1));
    g.placed[i] = p;
    g.edges[i] = {b.left, b.top, r, bt, p.cx0, p.cy0};
    g.gridded.push_back(i);
  }

  // Tests the boxes listed in one cell (in box order) against each other. A pair sharing several
  // cells is counted in the first cell they share only.
  auto visit_cell = [&](std::int64_t cx, std::int64_t cy, const std::uint32_t* first, const std::uint32_t* last) {
    for (const std::uint32_t* a = first; a != last; ++a) {
      const Edges& ea = g.edges[*a];
      for (const std::uint32_t* b = a + 1; b != last; ++b) {
        const Edges& eb = g.edges[*b];
        if (!(ea.left < eb.right && eb.left < ea.right && ea.top < eb.bottom && eb.top < ea.bottom)) continue;
        if (std::max(ea.cx0, eb.cx0) != cx || std::max(ea.cy0, eb.cy0) != cy) continue;
        out.emplace_back(*a, *b);
      }
    }
  };

  if (g.gridded.size() >= 2) {
    // Both spans are below 2e15 + 1, so their product is formed only when each is small.
    const auto gx = static_cast<std::uint64_t>(max_cx - min_cx) + 1;
    const auto gy = static_cast<std::uint64_t>(max_cy - min_cy) + 1;
    const std::uint64_t limit = 4 * cell_count + 64;
    if (gx <= limit && gy <= limit && gx * gy <= limit) {
      // The boxes lie close together: a dense grid, each cell's boxes counted into place in box order.
      const std::uint64_t cells = gx * gy;
      g.start.assign(cells + 1, 0);
      g.items.resize(cell_count);
      auto for_cells = [&](std::uint32_t i, auto&& f) {
        const Placed& p = g.placed[i];
        for (std::int64_t cx = p.cx0; cx <= p.cx1; ++cx)
          for (std::int64_t cy = p.cy0; cy <= p.cy1; ++cy)
            f(static_cast<std::uint64_t>(cx - min_cx) * gy + static_cast<std::uint64_t>(cy - min_cy));
      };
      for (std::uint32_t i : g.gridded) for_cells(i, [&](std::uint64_t c) { ++g.start[c + 1]; });
      for (std::uint64_t c = 0; c < cells; ++c) g.start[c + 1] += g.start[c];
      for (std::uint32_t i : g.gridded) for_cells(i, [&](std::uint64_t c) { g.items[g.start[c]++] = i; });
      // start[c] now marks the end of cell c, which is where cell c + 1 begins.
      std::uint32_t begin = 0;
      for (std::uint64_t c = 0; c < cells; ++c) {
        const std::uint32_t end = g.start[c];
        if (end - begin >= 2)
          visit_cell(min_cx + static_cast<std::int64_t>(c / gy), min_cy + static_cast<std::int64_t>(c % gy),
                     g.items.data() + begin, g.items.data() + end);
        begin = end;
      }
    } else {
      // Scattered far apart: the (cell, box) entries sorted by cell.
      g.entries.clear();
      for (std::uint32_t i : g.gridded) {
        const Placed& p = g.placed[i];
        for (std::int64_t cx = p.cx0; cx <= p.cx1; ++cx)
          for (std::int64_t cy = p.cy0; cy <= p.cy1; ++cy) g.entries.push_back({cx, cy, i});
      }
      std::stable_sort(g.entries.begin(), g.entries.end(), [](const CellEntry& a, const CellEntry& b) {
        return a.cx != b.cx ? a.cx < b.cx : a.cy < b.cy;
      });
      g.items.resize(g.entries.size());
      for (std::size_t k = 0; k < g.entries.size(); ++k) g.items[k] = g.entries[k].index;
      for (std::size_t s = 0; s < g.entries.size();) {
        std::size_t e = s + 1;
        while (e < g.entries.size() && g.entries[e].cx == g.entries[s].cx && g.entries[e].cy == g.entries[s].cy) ++e;
        if (e - s >= 2) visit_cell(g.entries[s].cx, g.entries[s].cy, g.items.data() + s, g.items.data() + e);
        s = e;
      }
    }
  }

  for (std::uint32_t w : g.wide) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (j == w || !g.in_play[j]) continue;
      if (g.is_wide[j] && j < w) continue;  // that pair is tested from j
      const std::uint32_t a = std::min(w, j), b = std::max(w, j);
      if (boxes_overlap(boxes[a], boxes[b])) out.emplace_back(a, b);
    }
  }
  // Into the nested loops' order: counted by the first box, then each (short) run sorted by the second.
  g.start.assign(static_cast<std::size_t>(n) + 1, 0);
  for (const auto& pr : out) ++g.start[pr.first + 1];
  for (std::uint32_t i = 0; i < n; ++i) g.start[i + 1] += g.start[i];
  g.items.resize(out.size());
  for (const auto& pr : out) g.items[g.start[pr.first]++] = pr.second;
  std::uint32_t begin = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t end = g.start[i];
    std::sort(g.items.begin() + begin, g.items.begin() + end);
    for (std::uint32_t k = begin; k < end; ++k) out[k] = {i, g.items[k]};
    begin = end;
  }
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
