// Geometry of the renderer: tiling, textured quads, recorded drawing and frame batches.
#include <algorithm>
#include <cmath>

#include "gfx/wgpu/wgpu_renderer_types.h"
#include "util/tagged_variant.h"

namespace zv::gfx {

// Cuts an image into a grid of tiles in row-major order that covers it exactly, with no overlap.
// If kTileSize were 100, a width of 250 would give tiles at x 0, 100 and 200, the last one 50
// wide.
std::vector<TextureTile> tile_layout(std::uint32_t width, std::uint32_t height) {
  std::vector<TextureTile> tiles;
  // Rounds up so that a partial column or row still gets a tile. A zero width or height gives zero
  // here and so an empty result.
  const std::uint32_t cols = (width + kTileSize - 1) / kTileSize;
  const std::uint32_t rows = (height + kTileSize - 1) / kTileSize;
  tiles.reserve(static_cast<size_t>(cols) * rows);
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      TextureTile t;
      t.x = kTileSize * c;
      t.y = kTileSize * r;
      // The last column and row take what is left over. The subtraction cannot go below zero,
      // because a tile in the grid starts inside the image.
      t.width = std::min(width - t.x, kTileSize);
      t.height = std::min(height - t.y, kTileSize);
      tiles.push_back(t);
    }
  }
  return tiles;
}

// Packs the tilemap settings into a flat block: 16 header values, then up to 48 animation values.
// Meaning is carried by slot position alone, so whatever reads the block must change together with
// this order.
std::array<float, 64> tilemap_params(std::uint32_t map_width, std::uint32_t map_height,
                                     std::uint32_t tile_width, std::uint32_t tile_height,
                                     std::uint32_t tileset_width, std::uint32_t tileset_height,
                                     std::int32_t scroll_x, std::int32_t scroll_y, DestRect dest,
                                     std::uint32_t anim_time_ms, const std::vector<float>& animations,
                                     bool wrap_x, bool wrap_y) {
  // Value-initialised, so animation slots that are not filled below stay zero.
  std::array<float, 64> p{};
  // Counts whole groups of 8 floats, at most 6. A list of 20 floats gives a count of 2.
  const size_t count = std::min<size_t>(animations.size() / 8, 6);
  p[0] = static_cast<float>(scroll_x);
  p[1] = static_cast<float>(scroll_y);
  p[2] = static_cast<float>(tile_width);
  p[3] = static_cast<float>(tile_height);
  p[4] = static_cast<float>(map_width);
  p[5] = static_cast<float>(map_height);
  p[6] = static_cast<float>(tileset_width);
  p[7] = static_cast<float>(tileset_height);
  p[8] = static_cast<float>(anim_time_ms);
  p[9] = static_cast<float>(count);
  p[10] = static_cast<float>(dest.x);
  p[11] = static_cast<float>(dest.y);
  p[12] = static_cast<float>(dest.width);
  p[13] = static_cast<float>(dest.height);
  p[14] = wrap_x ? 1.0f : 0.0f;
  p[15] = wrap_y ? 1.0f : 0.0f;
  // 48 is 6 groups of 8, which makes 63 the highest slot written, the last one in the array. A
  // trailing incomplete group is copied but not included in the count in slot 9.
  const size_t n = std::min<size_t>(animations.size(), 48);
  for (size_t i = 0; i < n; ++i) p[16 + i] = animations[i];
  return p;
}

namespace {

// Maps pixel coordinates, with y growing downwards, to clip space, with y growing upwards. On a
// 200 by 100 target, the point (50, 25) becomes (-0.5, 0.5).
struct Clip {
  float w, h;
  Vec2 operator()(float x, float y) const { return {2.0f * x / w - 1.0f, 1.0f - 2.0f * y / h}; }
};

Vec2 lerp(Vec2 a, Vec2 b, float t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

}  // namespace

// Turns one textured draw into clip-space quads: one per overlapped tile for a tiled texture, one
// for a plain texture, none for an unknown id. Corners and uvs come in the order top-left,
// top-right, bottom-left, bottom-right, and so do the resulting vertices. Without a source the
// whole texture is used.
std::vector<TexturedQuad> build_textured_quads(const TextureTable& table, TextureId id,
                                               std::optional<TexRegion> source,
                                               const std::array<Vec2, 4>& corners,
                                               const std::array<Vec2, 4>& uvs, std::uint32_t target_w,
                                               std::uint32_t target_h) {
  std::vector<TexturedQuad> out;
  const Clip clip{static_cast<float>(target_w), static_cast<float>(target_h)};
  if (auto it = table.tiled.find(id); it != table.tiled.end()) {
    const TiledTexture& tt = it->second;
    const TexRegion r = source.value_or(TexRegion{0, 0, tt.width, tt.height});
    // Edges in 64-bit so that no sum overflows.
    const std::int64_t rx = r.x, ry = r.y, rr = rx + r.width, rb = ry + r.height;
    // The tiled path takes only the direction from uvs: a u or v that decreases across the quad
    // means mirroring. The texture coordinates themselves are computed per tile.
    const bool flip_u = uvs[0].x > uvs[1].x;
    const bool flip_v = uvs[0].y > uvs[2].y;
    // Bilinear position inside the quad, with s running left to right and t top to bottom.
    // Neighbouring tiles therefore keep meeting along their edges when the quad is rotated or
    // skewed.
    auto patch = [&](float s, float t) {
      const Vec2 top = lerp(corners[0], corners[1], s);
      const Vec2 bottom = lerp(corners[2], corners[3], s);
      const Vec2 p = lerp(top, bottom, t);
      return clip(p.x, p.y);
    };
    for (const TextureTile& tile : tt.tiles) {
      const std::int64_t x0 = std::max<std::int64_t>(rx, tile.x);
      const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(tile.x) + tile.width, rr);
      // Skips tiles outside the source region. An empty region is caught here and at the y test as
      // well, which keeps the divisions by rw and rh below from seeing zero.
      if (!(x0 < x1)) continue;
      const std::int64_t y0 = std::max<std::int64_t>(ry, tile.y);
      const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(tile.y) + tile.height, rb);
      if (!(y0 < y1)) continue;
      const float rw = static_cast<float>(r.width), rh = static_cast<float>(r.height);
      // s and t are fractions of the source region and place the piece in the quad; ua to vb are
      // fractions of the tile and select its texels. For a source at x 50 with width 100 and a
      // tile at x 100 with width 100, the overlap is 100 to 150, so s runs from 0.5 to 1 and u
      // from 0 to 0.5.
      const float s0 = static_cast<float>(x0 - rx) / rw, s1 = static_cast<float>(x1 - rx) / rw;
      const float t0 = static_cast<float>(y0 - ry) / rh, t1 = static_cast<float>(y1 - ry) / rh;
      const float tw = static_cast<float>(tile.width), th = static_cast<float>(tile.height);
      const float ua = static_cast<float>(x0 - tile.x) / tw, ub = static_cast<float>(x1 - tile.x) / tw;
      const float va = static_cast<float>(y0 - tile.y) / th, vb = static_cast<float>(y1 - tile.y) / th;
      float sl = s0, sr = s1, ul = ua, ur = ub;
      // Mirroring moves the piece to the opposite side of the quad and also reverses its texels. A
      // piece at s 0.5 to 1 with u 0 to 0.5 lands at 0 to 0.5 with u from 0.5 down to 0. Doing
      // just one of the two would scramble the tiles.
      if (flip_u) {
        sl = 1.0f - s1;
        sr = 1.0f - s0;
        ul = ub;
        ur = ua;
      }
      float st = t0, sb = t1, vt = va, vbm = vb;
      if (flip_v) {
        st = 1.0f - t1;
        sb = 1.0f - t0;
        vt = vb;
        vbm = va;
      }
      TexturedQuad q;
      const Vec2 tl = patch(sl, st), tr = patch(sr, st), bl = patch(sl, sb), br = patch(sr, sb);
      q.vertices = {TexVertex{tl.x, tl.y, ul, vt}, TexVertex{tr.x, tr.y, ur, vt},
                    TexVertex{bl.x, bl.y, ul, vbm}, TexVertex{br.x, br.y, ur, vbm}};
      // The quad refers to the tile's own texture, not to the id passed in, while the blend
      // setting is shared by the whole tiled texture.
      q.texture = tile.id;
      q.blend = tt.blend;
      out.push_back(q);
    }
    return out;
  }
  auto pit = table.plain.find(id);
  if (pit == table.plain.end()) return out;
  const TextureEntry& e = pit->second;
  // These defaults leave uvs unchanged when there is no source.
  float ou = 0.0f, ov = 0.0f, su = 1.0f, sv = 1.0f;
  if (source) {
    const float tw = static_cast<float>(e.width), th = static_cast<float>(e.height);
    ou = static_cast<float>(source->x) / tw;
    ov = static_cast<float>(source->y) / th;
    su = static_cast<float>(source->width) / tw;
    sv = static_cast<float>(source->height) / th;
  }
  TexturedQuad q;
  for (int k = 0; k < 4; ++k) {
    const Vec2 p = clip(corners[k].x, corners[k].y);
    // Scales the caller's uvs into the source region. For a source at x 50 with width 100 in a
    // texture 200 wide, u 0 becomes 0.25 and u 1 becomes 0.75.
    q.vertices[k] = {p.x, p.y, ou + uvs[k].x * su, ov + uvs[k].y * sv};
  }
  q.texture = id;
  q.blend = e.blend;
  out.push_back(q);
  return out;
}

// ---- recorder ----

void RecordingDrawRecorder::set_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  // Scales bytes to the range 0 to 1. Colour records copy this value when they are made, so a
  // later change leaves earlier records alone.
  color = {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}
void RecordingDrawRecorder::clear() { records.push_back(RecClear{color}); }
void RecordingDrawRecorder::line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  records.push_back(RecLine{color, x1, y1, x2, y2});
}
void RecordingDrawRecorder::point(std::int32_t x, std::int32_t y) {
  records.push_back(RecPoint{color, x, y});
}
void RecordingDrawRecorder::fill_rect(std::int32_t x, std::int32_t y, std::int32_t width,
                                      std::int32_t height) {
  records.push_back(RecFillRect{color, x, y, width, height});
}
// Draws a one-pixel outline as up to four fills that do not overlap. A 5 by 4 rectangle gives two
// rows of 5 by 1 at y and y + 3, and two columns of 1 by 2 starting at y + 1.
void RecordingDrawRecorder::rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return;
  // Sums wrap like the i32 arithmetic of the drawing commands, without undefined behaviour.
  auto add = [](std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(a) + b));
  };
  const std::int32_t w = static_cast<std::int32_t>(width), h = static_cast<std::int32_t>(height);
  fill_rect(x, y, w, 1);
  // The height and width tests keep a rectangle one pixel high or wide from covering the same
  // pixels twice.
  if (height > 1) fill_rect(x, add(y, std::int64_t{height} - 1), w, 1);
  if (height > 2) {
    fill_rect(x, add(y, 1), 1, add(h, -2));
    if (width > 1) fill_rect(add(x, std::int64_t{width} - 1), add(y, 1), 1, add(h, -2));
  }
}
// Texture records capture the current blend flag instead of the colour.
void RecordingDrawRecorder::draw_texture(TextureId texture, std::optional<TexRegion> source, std::int32_t x,
                                         std::int32_t y, std::int32_t width, std::int32_t height) {
  records.push_back(RecTexture{texture, x, y, width, height, source, blend});
}
void RecordingDrawRecorder::draw_texture_quad(TextureId texture, std::optional<TexRegion> source,
                                              const std::array<Vec2, 4>& corners,
                                              const std::array<Vec2, 4>& uvs) {
  records.push_back(RecTextureQuad{texture, corners, uvs, source, blend});
}
// Takes the points by value and moves them into the record, so the recording owns them until it is
// turned into geometry.
void RecordingDrawRecorder::fill_polygon(std::vector<Vec2> points) {
  records.push_back(RecPolygon{std::move(points), color});
}
void RecordingDrawRecorder::draw_textured_polygon(TextureId texture, std::vector<Vec2> points,
                                                  std::vector<Vec2> uvs) {
  records.push_back(RecTexturedPolygon{std::move(points), std::move(uvs), texture, blend});
}
void RecordingDrawRecorder::set_blend(bool b) { blend = b; }

// ---- drawing into textures ----

namespace {

// Adds as unsigned, where overflow wraps, since signed overflow is undefined behaviour.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Turns records into index ranges, merging neighbours that share their state. At most one batch is
// open at a time, coloured or textured, and closing it appends it to the batches. This keeps the
// batches in record order, so later drawing stays on top. Call add for the records in order, then
// finish once.
class DttBuilder {
 public:
  // Keeps references to the table and the output, so both must outlive the builder.
  DttBuilder(const TextureTable& table, std::uint32_t w, std::uint32_t h, DttGeometry& out)
      : table_(table), clip_{static_cast<float>(w), static_cast<float>(h)}, w_(w), h_(h), out_(out) {}

  // Overload resolution picks the handler, so a record type with no matching overload fails to
  // compile.
  void add(const DrawRecord& rec) {
    std::visit([this](const auto& r) { this->on(r); }, rec);
  }

  // The last batch is still open after the final record. Without this call its indices would exist
  // but no batch would refer to them.
  void finish() {
    close_colored();
    close_textured();
  }

 private:
  // Open batches are closed first so that drawing recorded before the clear also comes before it
  // in the output.
  void on(const RecClear& r) {
    close_colored();
    close_textured();
    out_.batches.push_back(DttClearBatch{r.color});
  }
  void on(const RecFillRect& r) {
    begin_colored(r.color);
    colored_quad(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(wrap_add(r.x, r.width)),
                 static_cast<float>(wrap_add(r.y, r.height)));
  }
  void on(const RecPoint& r) {
    begin_colored(r.color);
    colored_quad(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(wrap_add(r.x, 1)),
                 static_cast<float>(wrap_add(r.y, 1)));
  }
  void on(const RecLine& r) {
    begin_colored(r.color);
    // A line of zero length becomes one pixel. Taking this case out first also keeps the general
    // case from dividing by a zero length.
    if (r.x1 == r.x2 && r.y1 == r.y2) {
      colored_quad(static_cast<float>(r.x1), static_cast<float>(r.y1), static_cast<float>(wrap_add(r.x1, 1)),
                   static_cast<float>(wrap_add(r.y1, 1)));
    } else if (r.x1 == r.x2) {
      // Both end pixels belong to the line, hence the added 1, and min and max make the direction
      // irrelevant. A vertical line from y 7 to y 3 covers 3 to 8.
      colored_quad(static_cast<float>(r.x1), static_cast<float>(std::min(r.y1, r.y2)),
                   static_cast<float>(wrap_add(r.x1, 1)),
                   static_cast<float>(wrap_add(std::max(r.y1, r.y2), 1)));
    } else if (r.y1 == r.y2) {
      colored_quad(static_cast<float>(std::min(r.x1, r.x2)), static_cast<float>(r.y1),
                   static_cast<float>(wrap_add(std::max(r.x1, r.x2), 1)),
                   static_cast<float>(wrap_add(r.y1, 1)));
    } else {
      // Converts before subtracting, so that distant endpoints cannot overflow an integer.
      const float dx = static_cast<float>(r.x2) - static_cast<float>(r.x1);
      const float dy = static_cast<float>(r.y2) - static_cast<float>(r.y1);
      const float len = std::sqrt(dx * dx + dy * dy);
      // Runs between pixel centres and extends half a pixel past each end. For a line from (0, 0)
      // to (3, 4) the length is 5, so the start moves from (0.5, 0.5) to (0.2, 0.1).
      const Vec2 s = clip_(static_cast<float>(r.x1) + 0.5f - 0.5f * dx / len,
                           static_cast<float>(r.y1) + 0.5f - 0.5f * dy / len);
      const Vec2 e = clip_(static_cast<float>(r.x2) + 0.5f + 0.5f * dx / len,
                           static_cast<float>(r.y2) + 0.5f + 0.5f * dy / len);
      const float ddx = e.x - s.x, ddy = e.y - s.y;
      const float l = std::sqrt(ddx * ddx + ddy * ddy);
      // Offset to either side of the line, turned a quarter from its clip-space direction. A pixel
      // spans 2 / w by 2 / h in clip space, so 1 / w and 1 / h are half a pixel and the quad is
      // roughly one pixel thick.
      const Vec2 o{-ddy / l * (1.0f / clip_.w), ddx / l * (1.0f / clip_.h)};
      push_colored_quad({Vec2{s.x - o.x, s.y - o.y}, Vec2{s.x + o.x, s.y + o.y}, Vec2{e.x - o.x, e.y - o.y},
                         Vec2{e.x + o.x, e.y + o.y}});
    }
  }
  void on(const RecPolygon& r) {
    close_textured();
    if (r.points.size() < 3) return;
    begin_colored(r.color);
    // Coloured vertices are stored as two floats each, so the vertex number is half the array
    // size.
    const auto base = static_cast<std::uint32_t>(out_.colored_vertices.size() / 2);
    for (const Vec2& p : r.points) {
      const Vec2 c = clip_(p.x, p.y);
      out_.colored_vertices.push_back(c.x);
      out_.colored_vertices.push_back(c.y);
    }
    // Triangle fan around the first point, which suits convex outlines. Five points give the
    // triangles 0 1 2, 0 2 3 and 0 3 4.
    for (std::uint32_t k = 1; k + 1 < r.points.size(); ++k) {
      out_.colored_indices.insert(out_.colored_indices.end(), {base, base + k, base + k + 1});
    }
  }
  void on(const RecTexture& r) {
    close_colored();
    if (auto it = table_.tiled.find(r.texture); it != table_.tiled.end()) {
      const TiledTexture& tt = it->second;
      const TexRegion reg = r.source.value_or(TexRegion{0, 0, tt.width, tt.height});
      // Doubles hold 32-bit integers and their sums exactly, so the overlap tests and edges are
      // not rounded.
      const double rx = reg.x, ry = reg.y, rw = reg.width, rh = reg.height;
      for (const TextureTile& tile : tt.tiles) {
        const double ax = std::max<double>(tile.x, rx),
                     bx = std::min<double>(double(tile.x) + tile.width, rx + rw);
        const double ay = std::max<double>(tile.y, ry),
                     by = std::min<double>(double(tile.y) + tile.height, ry + rh);
        // Also drops an empty source region before anything is divided by rw or rh.
        if (!(ax < bx) || !(ay < by)) continue;
        // Maps the overlap linearly to the destination. With a source 0 to 100 drawn at x 10 with
        // width 50, a tile overlap of 40 to 100 lands at 30 to 60. Adjacent tiles use the same
        // shared edge value, so they leave no gap.
        const double x0 = r.x + r.width * (ax - rx) / rw, x1 = r.x + r.width * (bx - rx) / rw;
        const double y0 = r.y + r.height * (ay - ry) / rh, y1 = r.y + r.height * (by - ry) / rh;
        const float ua = float((ax - tile.x) / tile.width), ub = float((bx - tile.x) / tile.width);
        const float va = float((ay - tile.y) / tile.height), vb = float((by - tile.y) / tile.height);
        // Tiles have their own texture ids, so moving to a tile with another id starts a new
        // batch.
        begin_textured(tile.id, r.blend);
        textured_quad(float(x0), float(y0), float(x1), float(y1), ua, va, ub, vb);
      }
      return;
    }
    begin_textured(r.texture, r.blend);
    auto pit = table_.plain.find(r.texture);
    // An unknown id leaves the batch just opened without new indices, and an empty batch is
    // dropped when it closes.
    if (pit == table_.plain.end()) return;
    const float tw = static_cast<float>(pit->second.width), th = static_cast<float>(pit->second.height);
    float ua = 0, va = 0, ub = 1, vb = 1;
    if (r.source) {
      ua = static_cast<float>(r.source->x) / tw;
      va = static_cast<float>(r.source->y) / th;
      ub = (static_cast<float>(r.source->x) + static_cast<float>(r.source->width)) / tw;
      vb = (static_cast<float>(r.source->y) + static_cast<float>(r.source->height)) / th;
    }
    textured_quad(static_cast<float>(r.x), static_cast<float>(r.y),
                  static_cast<float>(wrap_add(r.x, r.width)), static_cast<float>(wrap_add(r.y, r.height)), ua,
                  va, ub, vb);
  }
  void on(const RecTextureQuad& r) {
    close_colored();
    for (const TexturedQuad& q :
         build_textured_quads(table_, r.texture, r.source, r.corners, r.uvs, w_, h_)) {
      // The blend flag comes from the record, not from the quad, so the setting at recording time
      // overrides the one stored with the texture.
      begin_textured(q.texture, r.blend);
      push_textured(q.vertices);
    }
  }
  void on(const RecTexturedPolygon& r) {
    close_colored();
    begin_textured(r.texture, r.blend);
    // Too few points, or a uv count that differs from the point count, adds nothing. The check
    // also keeps the loop below from reading past the end of uvs.
    if (r.points.size() <= 2 || r.uvs.size() != r.points.size()) return;
    const auto base = static_cast<std::uint32_t>(out_.textured_vertices.size());
    for (size_t i = 0; i < r.points.size(); ++i) {
      const Vec2 c = clip_(r.points[i].x, r.points[i].y);
      out_.textured_vertices.push_back({c.x, c.y, r.uvs[i].x, r.uvs[i].y});
    }
    for (std::uint32_t k = 1; k + 1 < r.points.size(); ++k) {
      out_.textured_indices.insert(out_.textured_indices.end(), {base, base + k, base + k + 1});
    }
  }

  // Makes a coloured batch with this colour current. Colours are stored once and referred to by
  // index, so a repeated colour reuses its entry, and consecutive records of the same colour share
  // one batch.
  void begin_colored(const std::array<float, 4>& color) {
    close_textured();
    std::uint32_t ci = 0;
    auto it = std::find(out_.colors.begin(), out_.colors.end(), color);
    if (it == out_.colors.end()) {
      out_.colors.push_back(color);
      ci = static_cast<std::uint32_t>(out_.colors.size() - 1);
    } else {
      ci = static_cast<std::uint32_t>(it - out_.colors.begin());
    }
    if (colored_open_ && colored_color_ == ci) return;
    close_colored();
    colored_open_ = true;
    colored_color_ = ci;
    colored_first_ = static_cast<std::uint32_t>(out_.colored_indices.size());
  }
  // The batch length is the number of indices added since it was opened: opened at 12 and closed
  // at 30 gives 18. Empty batches are dropped.
  void close_colored() {
    if (!colored_open_) return;
    colored_open_ = false;
    const auto count = static_cast<std::uint32_t>(out_.colored_indices.size()) - colored_first_;
    if (count != 0) out_.batches.push_back(DttColoredBatch{colored_first_, count, colored_color_});
  }
  // Does not touch an open coloured batch. Callers close that one first; otherwise the batches
  // could come out in the wrong order.
  void begin_textured(TextureId id, bool blend) {
    if (textured_open_ && textured_id_ == id && textured_blend_ == blend) return;
    close_textured();
    textured_open_ = true;
    textured_id_ = id;
    textured_blend_ = blend;
    textured_first_ = static_cast<std::uint32_t>(out_.textured_indices.size());
  }
  void close_textured() {
    if (!textured_open_) return;
    textured_open_ = false;
    const auto count = static_cast<std::uint32_t>(out_.textured_indices.size()) - textured_first_;
    if (count != 0)
      out_.batches.push_back(DttTexturedBatch{textured_blend_, textured_first_, count, textured_id_});
  }

  void colored_quad(float x0, float y0, float x1, float y1) {
    push_colored_quad({clip_(x0, y0), clip_(x1, y0), clip_(x0, y1), clip_(x1, y1)});
  }
  // Expects top-left, top-right, bottom-left, bottom-right. The index pattern depends on that
  // order, and another order would give crossed triangles.
  void push_colored_quad(const std::array<Vec2, 4>& v) {
    const auto b = static_cast<std::uint32_t>(out_.colored_vertices.size() / 2);
    for (const Vec2& p : v) {
      out_.colored_vertices.push_back(p.x);
      out_.colored_vertices.push_back(p.y);
    }
    // TL, BL, TR, TR, BL, BR
    out_.colored_indices.insert(out_.colored_indices.end(), {b, b + 2, b + 1, b + 1, b + 2, b + 3});
  }
  void textured_quad(float x0, float y0, float x1, float y1, float ua, float va, float ub, float vb) {
    const Vec2 tl = clip_(x0, y0), tr = clip_(x1, y0), bl = clip_(x0, y1), br = clip_(x1, y1);
    push_textured({TexVertex{tl.x, tl.y, ua, va}, TexVertex{tr.x, tr.y, ub, va},
                   TexVertex{bl.x, bl.y, ua, vb}, TexVertex{br.x, br.y, ub, vb}});
  }
  void push_textured(const std::array<TexVertex, 4>& v) {
    // Textured vertices are whole structs, so here the array size is already the vertex number.
    const auto b = static_cast<std::uint32_t>(out_.textured_vertices.size());
    out_.textured_vertices.insert(out_.textured_vertices.end(), v.begin(), v.end());
    out_.textured_indices.insert(out_.textured_indices.end(), {b, b + 2, b + 1, b + 1, b + 2, b + 3});
  }

  const TextureTable& table_;
  Clip clip_;
  std::uint32_t w_, h_;
  DttGeometry& out_;
  // The colour index and first index have meaning only while this flag is set; the textured fields
  // below follow the same rule with their own flag.
  bool colored_open_ = false;
  std::uint32_t colored_color_ = 0;
  std::uint32_t colored_first_ = 0;
  bool textured_open_ = false;
  TextureId textured_id_ = 0;
  bool textured_blend_ = true;
  std::uint32_t textured_first_ = 0;
};

}  // namespace

// Rebuilds the output from scratch, so one DttGeometry can be reused between calls. Batches refer
// to the index and colour arrays by position, so all of them must be used together.
void build_dtt_geometry(const TextureTable& table, const std::vector<DrawRecord>& records,
                        std::uint32_t target_w, std::uint32_t target_h, DttGeometry& out) {
  out.colored_vertices.clear();
  out.colored_indices.clear();
  out.textured_vertices.clear();
  out.textured_indices.clear();
  out.colors.clear();
  out.batches.clear();
  DttBuilder b(table, target_w, target_h, out);
  for (const DrawRecord& r : records) b.add(r);
  b.finish();
}

// ---- screen frames ----

void build_frame_geometry(const TextureTable& table, const std::vector<DrawEntry>& entries,
                          std::uint32_t logical_w, std::uint32_t logical_h, const ShaderKeys& keys,
                          FrameGeometry& out) {
  // Quads collect into batches, and batches into a pending list that becomes one step when
  // something other than a quad arrives. Steps must run in order to reproduce the order of the
  // entries.
  out.vertices.clear();
  out.indices.clear();
  out.steps.clear();
  std::vector<ScreenBatch> pending;
  bool open = false;
  ScreenBatch cur;
  auto close = [&] {
    if (!open) return;
    open = false;
    // The count is known only now, so a batch has to be closed before it is stored.
    cur.index_count = static_cast<std::uint32_t>(out.indices.size()) - cur.first_index;
    if (cur.index_count != 0) pending.push_back(cur);
  };
  // Must run before any other kind of step is added, or quads drawn earlier would end up after it.
  auto flush_pending = [&] {
    close();
    if (!pending.empty()) {
      out.steps.push_back(StepBatches{std::move(pending)});
      // A moved-from vector has an unspecified state, so it is cleared before reuse.
      pending.clear();
    }
  };
  // Keeps a tag only if the key set exists and contains it. Otherwise the quad is drawn without a
  // layer key and can share a batch with untagged ones. Sprite tags below are handled the same
  // way.
  auto has_layer = [&](std::optional<std::uint8_t> tag) -> std::optional<std::uint8_t> {
    if (tag && keys.layers && keys.layers->count(*tag)) return tag;
    return std::nullopt;
  };
  auto has_sprite = [&](std::optional<std::uint16_t> tag) -> std::optional<std::uint16_t> {
    if (tag && keys.sprites && keys.sprites->count(*tag)) return tag;
    return std::nullopt;
  };
  auto add_quads = [&](const std::vector<TexturedQuad>& quads, std::optional<std::uint8_t> lk,
                       std::optional<std::uint16_t> sk, std::uint8_t alpha) {
    bool first = true;
    for (const TexturedQuad& q : quads) {
      // A batch continues while texture, blend, alpha and keys stay the same. Keys are compared
      // for the first quad alone, because all quads of one call share them and the batch in use
      // afterwards already has them.
      const bool differs = !open || q.texture != cur.texture || q.blend != cur.blend || alpha != cur.alpha ||
                           (first && (lk != cur.layer_key || sk != cur.sprite_key));
      if (differs) {
        close();
        open = true;
        cur = ScreenBatch{};
        cur.texture = q.texture;
        cur.blend = q.blend;
        cur.alpha = alpha;
        cur.layer_key = lk;
        cur.sprite_key = sk;
        cur.first_index = static_cast<std::uint32_t>(out.indices.size());
      }
      first = false;
      const auto b = static_cast<std::uint32_t>(out.vertices.size());
      out.vertices.insert(out.vertices.end(), q.vertices.begin(), q.vertices.end());
      out.indices.insert(out.indices.end(), {b, b + 2, b + 1, b + 1, b + 2, b + 3});
    }
  };
  // An absent rectangle becomes an empty optional, which selects the whole texture, unlike a
  // present rectangle of zero size.
  auto to_region = [](const SourceRect& s) -> std::optional<TexRegion> {
    if (s.present == 0) return std::nullopt;
    return TexRegion{s.x, s.y, s.width, s.height};
  };
  static const std::array<Vec2, 4> kUnitUvs{Vec2{0, 0}, Vec2{1, 0}, Vec2{0, 1}, Vec2{1, 1}};
  // Makes the build fail when an entry type is added, since the switch has no default and would
  // silently skip it.
  static_assert(std::variant_size_v<DrawEntry> == 5, "every entry has its case below");
  for (const DrawEntry& e : entries) {
    switch (e.index()) {
      case variant_index<ClearEntry, DrawEntry>:
        flush_pending();
        out.steps.push_back(StepClear{std::get<ClearEntry>(e).color});
        break;
      case variant_index<TextureDrawEntry, DrawEntry>: {
        const auto& t = std::get<TextureDrawEntry>(e);
        const float x = static_cast<float>(t.dest.x), y = static_cast<float>(t.dest.y);
        // The sum is made in 64 bits so that a far edge beyond the 32-bit range does not wrap.
        const float x1 = static_cast<float>(static_cast<std::int64_t>(t.dest.x) + t.dest.width);
        const float y1 = static_cast<float>(static_cast<std::int64_t>(t.dest.y) + t.dest.height);
        const std::array<Vec2, 4> corners{Vec2{x, y}, Vec2{x1, y}, Vec2{x, y1}, Vec2{x1, y1}};
        add_quads(build_textured_quads(table, t.texture, to_region(t.source), corners, kUnitUvs, logical_w,
                                       logical_h),
                  has_layer(t.layer_tag), has_sprite(t.sprite_tag), t.alpha);
        break;
      }
      case variant_index<QuadDrawEntry, DrawEntry>: {
        const auto& q = std::get<QuadDrawEntry>(e);
        // Quad entries bring their own corners and uvs, so they can be rotated or mirrored, and
        // they are drawn without a layer key.
        add_quads(build_textured_quads(table, q.texture, to_region(q.source), q.corners, q.uvs, logical_w,
                                       logical_h),
                  std::nullopt, has_sprite(q.sprite_tag), q.alpha);
        break;
      }
      case variant_index<TilemapEntry, DrawEntry>:
        flush_pending();
        // The entry is copied into the steps as it is and adds no vertices here.
        out.steps.push_back(std::get<TilemapEntry>(e));
        break;
      case variant_index<WrapLayerEntry, DrawEntry>:
        flush_pending();
        out.steps.push_back(std::get<WrapLayerEntry>(e));
        break;
    }
  }
  // Stores the batches left over after the last entry; without it a frame that ends in quads would
  // lose them.
  flush_pending();
}

}  // namespace zv::gfx
