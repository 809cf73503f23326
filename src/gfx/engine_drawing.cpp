// Drawing commands: points, lines and boxes, circles, polygons and CLS, with their callbacks.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gfx/engine.h"
#include "gfx/engine_numeric.h"
#include "gfx/sprite_sheet.h"
#include "gfx/target_ids.h"
#include "gfx/tile_map_frame.h"

namespace zv::gfx {

namespace {
// The names that TransitionStarted reports for the built-in effects. The effect number is the
// index, so the order must not change, and Cls reads the table only after checking that the effect
// is at most 5.
constexpr const char* kEffectNames[6] = {"FADE", "MELT", "BLOCK", "DISSOLVE", "WIPEX", "WIPEY"};
// Circles larger than this draw nothing: their outline alone would take millions of steps.
constexpr std::int64_t kMaxCircleRadius = 1 << 20;

// Circle does its sums in 64 bits and uses this test to drop pixels and rows that the recorder's
// 32-bit coordinates cannot hold.
bool in_i32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
}  // namespace

// Inside a frame the point only joins state_.points; outside one it is drawn at once. Line,
// Circle, Polygon and Cls call flush_points before their own drawing, so that points set earlier
// do not end up on top of later shapes.
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::Pset& c) {
  const std::uint8_t layer = resolve(c.layer);
  if (state_.frame_depth > 0) {
    // The layer is already resolved here, but the colour is queued as given and has not been
    // through colour() yet.
    state_.points.push_back(QueuedPoint{c.x, c.y, c.color, layer});
    return std::nullopt;
  }
  const Rgba col = colour(c.color);
  draw_to_layer(layer, [col, x = c.x, y = c.y](DrawRecorder& r) {
    r.set_color(col[0], col[1], col[2], col[3]);
    r.point(x, y);
  });
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::Line& c) {
  flush_points();
  const std::uint8_t layer = resolve(c.layer);
  const Rgba col = colour(c.color);
  std::optional<Rgba> fill;
  if (c.fill) fill = colour(*c.fill);
  draw_to_layer(layer, [&c, col, fill](DrawRecorder& r) {
    if (!c.is_box) {
      r.set_color(col[0], col[1], col[2], col[3]);
      r.line(c.x1, c.y1, c.x2, c.y2);
      return;
    }
    // The corners may come in either order: x1 = 5 and x2 = 2 give left = 2 and w = 4, which
    // covers pixels 2 to 5.
    const std::int32_t left = std::min(c.x1, c.x2), top = std::min(c.y1, c.y2);
    // Both corner pixels are inside; sizes are computed wide so extreme corners cannot overflow.
    const std::int64_t w = std::llabs(std::int64_t{c.x2} - c.x1) + 1,
                       h = std::llabs(std::int64_t{c.y2} - c.y1) + 1;
    // Corners at INT32_MIN and INT32_MAX give a width of 4294967296, one more than 32 bits can
    // hold; a bare cast would turn it into 0.
    const auto w32 = static_cast<std::uint32_t>(std::min<std::int64_t>(w, UINT32_MAX));
    const auto h32 = static_cast<std::uint32_t>(std::min<std::int64_t>(h, UINT32_MAX));
    // The fill goes first so that the outline, drawn over the same edge pixels, stays visible in
    // its own colour. fill_rect takes signed sizes, hence its lower limit of INT32_MAX.
    if (fill) {
      r.set_color((*fill)[0], (*fill)[1], (*fill)[2], (*fill)[3]);
      r.fill_rect(left, top, static_cast<std::int32_t>(std::min<std::int64_t>(w, INT32_MAX)),
                  static_cast<std::int32_t>(std::min<std::int64_t>(h, INT32_MAX)));
    }
    r.set_color(col[0], col[1], col[2], col[3]);
    r.rect(left, top, w32, h32);
  });
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::Circle& c) {
  flush_points();
  const std::uint8_t layer = resolve(c.layer);
  const Rgba col = colour(c.color);
  std::optional<Rgba> fill;
  if (c.fill) fill = colour(*c.fill);
  if (c.radius < 0 || c.radius > kMaxCircleRadius) {
    // Nothing to draw; the target still exists afterwards, as with any drawing.
    draw_to_layer(layer, [](DrawRecorder&) {});
    return std::nullopt;
  }
  const std::int64_t cx = c.x, cy = c.y, rad = c.radius;
  draw_to_layer(layer, [cx, cy, rad, col, fill](DrawRecorder& r) {
    if (fill) {
      r.set_color((*fill)[0], (*fill)[1], (*fill)[2], (*fill)[3]);
      // The fill is one horizontal line per row, with h as half its length. For radius 5 and dy =
      // 3 the root is taken of 2 * 8 = 16, so the row runs from cx - 4 to cx + 4.
      for (std::int64_t dy = -rad; dy <= rad; ++dy) {
        const auto h = static_cast<std::int64_t>(std::sqrt(static_cast<double>((rad - dy) * (rad + dy))));
        const std::int64_t y = cy + dy;
        if (!in_i32(y)) continue;
        // The ends of a row are clamped rather than dropped, so a row that runs past the 32-bit
        // range keeps the part inside it.
        const std::int64_t x1 = std::max<std::int64_t>(cx - h, INT32_MIN),
                           x2 = std::min<std::int64_t>(cx + h, INT32_MAX);
        r.line(static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y), static_cast<std::int32_t>(x2),
               static_cast<std::int32_t>(y));
      }
    }
    r.set_color(col[0], col[1], col[2], col[3]);
    auto plot = [&](std::int64_t px, std::int64_t py) {
      if (in_i32(px) && in_i32(py)) r.point(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py));
    };
    // The outline is stepped in whole numbers over one eighth of the circle, and plot mirrors each
    // step into the other seven. y grows on every pass, while e and k decide when x shrinks.
    // Radius 5 visits (5,0), (5,1), (4,2) and (3,3), then stops because x = 2 is below y = 4.
    // Radius 0 plots just the centre.
    std::int64_t x = rad, y = 0, e = 0, k = 3;
    while (x >= y) {
      plot(cx + x, cy + y);
      plot(cx + y, cy + x);
      plot(cx - y, cy + x);
      plot(cx - x, cy + y);
      plot(cx - x, cy - y);
      plot(cx - y, cy - x);
      plot(cx + y, cy - x);
      plot(cx + x, cy - y);
      const std::int64_t t = e + k - x;
      y += 1;
      if (t < 0) {
        e += k;
      } else {
        e += k + 3 - 2 * x;
        x -= 1;
      }
      k += 2;
    }
  });
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::Polygon& c) {
  // Too many vertices are refused before anything is flushed or drawn, so the error leaves the
  // layer as it was.
  if (c.vertices.size() > kMaxPolygonVertices)
    return gfx_error("Polygon", polygon_vertices_error(c.vertices.size()), std::nullopt);
  flush_points();
  const std::uint8_t layer = resolve(c.layer);
  // This comes before the vertex count test, so a polygon with fewer than three vertices draws
  // nothing but still has its layer ensured.
  if (layer < kFirstImageSlot) ensure(layer);
  if (c.vertices.size() < 3) return std::nullopt;
  std::vector<Vec2> points, uvs;
  bool has_uv = true;
  std::vector<std::pair<std::int32_t, std::int32_t>> ipts;
  for (const auto& v : c.vertices) {
    points.push_back({v.x, v.y});
    uvs.push_back({v.u.value_or(0.0f), v.v.value_or(0.0f)});
    // One vertex without u or v turns texturing off for the whole polygon; the zeros stored above
    // only keep uvs in step with points.
    has_uv = has_uv && v.u && v.v;
    ipts.emplace_back(to_i32_sat(v.x), to_i32_sat(v.y));
  }
  const Rgba col = colour(c.color);
  std::optional<Rgba> fill;
  if (c.fill) fill = colour(*c.fill);
  std::optional<TextureId> tex;
  if (c.texture) tex = textures_.drawn_texture(*c.texture, *renderer_);
  draw_to_layer(layer, [&](DrawRecorder& r) {
    if (tex && has_uv) {
      r.draw_textured_polygon(*tex, points, uvs);
    } else if (fill) {
      r.set_color((*fill)[0], (*fill)[1], (*fill)[2], (*fill)[3]);
      r.fill_polygon(points);
    }
    // Texture and fill together mean no outline, even when missing coordinates made the polygon
    // fall back to the plain fill. A texture without a fill is still outlined.
    if (tex && fill) return;
    r.set_color(col[0], col[1], col[2], col[3]);
    for (std::size_t i = 0; i < ipts.size(); ++i) {
      const auto& a = ipts[i];
      // The remainder joins the last vertex back to the first and so closes the outline.
      const auto& b = ipts[(i + 1) % ipts.size()];
      r.line(a.first, a.second, b.first, b.second);
    }
  });
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::Cls& c) {
  flush_points();
  const std::uint8_t layer = resolve(c.layer);
  // Without a colour of its own, CLS clears to palette entry 0.
  const Rgba clear = c.color ? colour(*c.color) : palette_[0];
  const std::uint32_t speed = c.speed.value_or(60);
  if (layer < kFirstImageSlot) ensure(layer);
  layers_.clear_animation(layer, *renderer_);
  const bool transition = c.custom_shader.has_value() || c.effect <= 5;
  // A transition starts from the layer's picture, so the tiles on show must be drawn into it
  // first. The bake reads the layer's tilemap and therefore has to run before take_tilemap removes
  // it.
  if (transition && layers_.tilemap(layer)) bake_tilemap(layer);
  if (auto tm = layers_.take_tilemap(layer); tm && tm->map_texture) renderer_->free_texture(*tm->map_texture);
  std::optional<TextureId> target;
  if (c.target_image) target = textures_.drawn_texture(*c.target_image, *renderer_);

  // A custom shader wins over the effect number. Without either kind of transition the layer
  // changes at once, to the target image stretched over the screen if there is one, otherwise to
  // the clear colour.
  if (c.custom_shader) {
    layers_.start_transition(layer, *c.custom_shader, clear, target, speed, false, *renderer_);
    events_.push_back(GfxEvent::TransitionStarted{layer, *c.custom_shader});
  } else if (c.effect <= 5) {
    layers_.start_builtin_transition(layer, c.effect, clear, target, speed, *renderer_);
    events_.push_back(GfxEvent::TransitionStarted{layer, kEffectNames[c.effect]});
  } else if (target) {
    // Effect values above 6 never come from the interpreter; they clear at once like 6.
    if (auto rt = layers_.render_target(layer)) {
      const TextureId t = *target;
      const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(state_.screen_width, INT32_MAX));
      const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(state_.screen_height, INT32_MAX));
      (void)renderer_->draw_to_texture(*rt, [t, w, h](DrawRecorder& r) {
        r.set_color(0, 0, 0, 0);
        r.clear();
        r.draw_texture(t, std::nullopt, 0, 0, w, h);
      });
    }
  } else {
    draw_to_layer(layer, [clear](DrawRecorder& r) {
      r.set_color(clear[0], clear[1], clear[2], clear[3]);
      r.clear();
    });
  }
  // The text position returns to the top left at once, even when a transition has only just
  // started.
  auto& ts = state_.text_state(layer);
  ts.row = 0;
  ts.col = 0;
  return std::nullopt;
}

// Draws the tiles now in view, with their current scroll and animation frame, into the layer's own
// texture. Whatever the layer already holds stays visible where no tile is drawn. Each early
// return leaves both picture and scroll untouched.
void GfxEngine::bake_tilemap(std::uint8_t layer) {
  const LayerTilemap* tm = layers_.tilemap(layer);
  if (!tm) return;
  const std::int64_t w = tm->width, h = tm->height, tw = tm->tile_width, th = tm->tile_height;
  // A map or tile of zero size has nothing to bake (and would divide by zero).
  if (w == 0 || h == 0 || tw == 0 || th == 0) return;
  std::int64_t sx = 0, sy = 0;
  if (const auto* s = layers_.layer_settings(layer)) {
    sx = s->scroll_x;
    sy = s->scroll_y;
  }
  const std::optional<TextureId> tileset = textures_.drawn_texture(tm->tileset, *renderer_);
  if (!tileset) return;
  const SpriteSheet sheet = tileset_sheet(*tm, textures_.image(tm->tileset));
  if (sheet.empty()) return;  // a tileset without one whole tile has no tiles to bake
  const TileAnimations animations(tm->animations, tile_animation_clock(tm->speed_fps, renderer_->shader_time()));
  // Rounding down matters for negative scroll. With sx = -5 and 16-pixel tiles the first column is
  // -1 and ox is 11, so that tile starts at -11 and column 0 at 5; plain integer division would
  // give column 0.
  const std::int64_t start_col = static_cast<std::int64_t>(std::floor(static_cast<double>(sx) / tw));
  const std::int64_t start_row = static_cast<std::int64_t>(std::floor(static_cast<double>(sy) / th));
  const std::int64_t ox = ((sx % tw) + tw) % tw, oy = ((sy % th) + th) % th;
  std::vector<std::pair<TexRegion, DestRect>> blits;
  // Two extra tiles cover the remainder lost in the division and the shift by ox or oy. A width of
  // 330 with 16-pixel tiles gives 22 columns, which reach at least to 337.
  const std::int64_t rows = state_.screen_height / th + 2, cols = state_.screen_width / tw + 2;
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t c = 0; c < cols; ++c) {
      std::int64_t mc = start_col + c, mr = start_row + r;
      if (tm->wrap_x) {
        // Adding w before the second remainder brings negative columns back into range: column -1
        // of a map 10 wide becomes 9.
        mc = ((mc % w) + w) % w;
      } else if (mc < 0 || mc >= w) {
        continue;
      }
      if (tm->wrap_y) {
        mr = ((mr % h) + h) % h;
      } else if (mr < 0 || mr >= h) {
        continue;
      }
      const std::uint64_t index = static_cast<std::uint64_t>(mc + w * mr);
      // The tile list may be shorter than width times height; the cells it lacks count as empty.
      if (index >= tm->tiles.size()) continue;
      if (tm->tiles[index] <= 0) continue;
      // Tile numbers start at 1 and anything lower is empty, also after animation has swapped the
      // number. Sheet cells start at 0, hence the minus 1 below.
      const std::int32_t k = animations.shown(tm->tiles[index]);
      if (k <= 0) continue;
      const std::optional<TexRegion> src = sheet.cell(static_cast<std::uint64_t>(k) - 1);
      if (!src) continue;
      const DestRect dst{to_i32_sat(static_cast<double>(c * tw - ox)),
                         to_i32_sat(static_cast<double>(r * th - oy)), static_cast<std::uint32_t>(tw),
                         static_cast<std::uint32_t>(th)};
      blits.emplace_back(*src, dst);
    }
  }
  auto rt = layers_.render_target(layer);
  if (!rt) return;
  const TextureId set = *tileset;
  auto done = renderer_->draw_to_texture(*rt, [set, &blits](DrawRecorder& r) {
    for (const auto& [src, dst] : blits)
      r.draw_texture(set, src, dst.x, dst.y, static_cast<std::int32_t>(dst.width),
                     static_cast<std::int32_t>(dst.height));
  });
  // The scroll is now part of the picture, so keeping it would shift the tiles twice. If the
  // drawing failed, it stays as it was.
  if (done) {
    if (auto* s = layers_.layer_settings(layer)) {
      s->scroll_x = 0;
      s->scroll_y = 0;
    }
  }
}

}  // namespace zv::gfx
