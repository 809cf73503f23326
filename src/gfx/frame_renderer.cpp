// The frame builder: turns the engine's layers, tile maps, sprites and line-input text into one
// frame's draw list through the renderer, in stages: the sprite textures are uploaded, the sprites
// and layers listed, the line-input text rendered and the gamepad layer drawn; then, layer by
// layer from 0 up, the layer's own texture, its tile map, its sprites and the line-input text.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "gfx/engine.h"
#include "gfx/engine_numeric.h"
#include "gfx/sprite_sheet.h"
#include "gfx/tile_map_frame.h"

namespace zv::gfx {

// One sprite to draw: what of its slot the frame needs, with the part of its image it shows.
struct GfxEngine::SpriteDrawItem {
  const std::string* texture;
  SourceRect source;                   // its frame, or the whole image when it is no sheet
  std::uint32_t width, height;         // of that part, before scaling
  std::int32_t z_order;
  float x, y, alpha, scale_x, scale_y, rotate;
  std::int32_t scroll_x, scroll_y;
  PairF origin, rotate_origin;
  std::uint16_t id;
  bool flip_x, flip_y;
  std::uint8_t layer;
};

struct GfxEngine::LayerDrawItem {
  std::uint32_t width, height;
  float alpha;
  std::int32_t scroll_x, scroll_y;
  bool wrap_x;
  std::uint8_t id;
  bool wrap_y;
};

namespace {

bool drawable(const SpriteSlot& s) { return s.active == 1 && s.visible && !s.texture.empty(); }

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The cells [first, end) along one axis of a tile map whose tiles of `size` pixels, moved by
// `scroll`, overlap the screen's [0, screen) pixels.
std::pair<std::uint64_t, std::uint64_t> visible_cells(std::int32_t scroll, std::uint32_t size,
                                                      std::uint32_t screen, std::uint32_t count) {
  if (size == 0) return {0, 0};
  const std::int64_t s = size;
  const std::int64_t first = std::max<std::int64_t>(0, floor_div(std::int64_t{scroll} - s, s) + 1);
  const std::int64_t end = std::min<std::int64_t>(count, floor_div(std::int64_t{scroll} + screen + s - 1, s));
  if (end <= first) return {0, 0};
  return {static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(end)};
}

// A sprite's place in the draw order as one integer: its layer in the top bits, then its z order
// (shifted so that the most negative sorts first), then its id, which breaks ties and is read back.
static_assert(kSpriteSlots <= 0x10000, "a sprite id takes 16 bits of the order key");
std::uint64_t sprite_order_key(std::uint8_t layer, std::int32_t z_order, std::size_t id) {
  const std::uint32_t z = static_cast<std::uint32_t>(z_order) ^ 0x80000000u;
  return (std::uint64_t{layer} << 48) | (std::uint64_t{z} << 16) | static_cast<std::uint64_t>(id);
}
std::size_t sprite_of_order_key(std::uint64_t key) { return static_cast<std::size_t>(key & 0xFFFFu); }

SourceRect source_of(const TexRegion& r) { return SourceRect::region(r.x, r.y, r.width, r.height); }

std::uint32_t pack_colour(const Rgba& c) {
  return static_cast<std::uint32_t>(c[0]) | (static_cast<std::uint32_t>(c[1]) << 8) |
         (static_cast<std::uint32_t>(c[2]) << 16) | (static_cast<std::uint32_t>(c[3]) << 24);
}

}  // namespace

void GfxEngine::build_frame() {
  Renderer& R = *renderer_;
  if (!R.has_window()) return;
  upload_sprite_textures();
  const std::vector<SpriteDrawItem> sprites = sprite_items();
  const std::vector<LayerDrawItem> layers = layer_items();
  const std::optional<RenderedText> input_text = line_input_image();
  // The on-screen gamepad overlay lives on layer 255 while it is visible; it joins the layer list
  // of the next frame.
  draw_gamepad_layer();

  R.clear(0, 0, 0, 255);
  std::size_t next_sprite = 0;
  for (const LayerDrawItem& L : layers) {
    draw_layer_texture(L);
    if (const LayerTilemap* tm = layers_.tilemap(L.id)) draw_layer_tilemap(*tm, L);
    // Sprites of this layer (the list is sorted by layer, so they form one run).
    while (next_sprite < sprites.size() && sprites[next_sprite].layer < L.id) ++next_sprite;
    for (; next_sprite < sprites.size() && sprites[next_sprite].layer == L.id; ++next_sprite)
      draw_sprite(sprites[next_sprite]);
    if (input_text && line_input_.layer == L.id) draw_line_input(*input_text);
  }
}

// Uploads the textures the sprites and the gamepad's buttons need, each name once, in sprite-id order.
void GfxEngine::upload_sprite_textures() {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  for (const auto& s : state_.sprites) {
    if (!drawable(s) || textures_.gpu_copy(s.texture)) continue;
    if (seen.insert(s.texture).second) names.push_back(s.texture);
  }
  const std::vector<GamepadButtonImage> pad_images = virtual_gamepad_.button_images();
  for (const auto& img : pad_images) {
    if (textures_.gpu_copy(img.texture)) continue;
    if (seen.insert(img.texture).second) names.push_back(img.texture);
  }
  if (!names.empty()) textures_.ensure_sprite_textures(names, *renderer_);
}

// The sprites to draw, sorted by layer, then z order, then id. A sprite whose image the store does
// not hold, or whose sheet has no frame (SpriteSheet::cell), is left out.
std::vector<GfxEngine::SpriteDrawItem> GfxEngine::sprite_items() {
  // The order first, on one integer per sprite (sorting the items themselves moved far more bytes):
  // every key is distinct, so a plain sort gives the one order, equal z orders in id order.
  std::vector<std::uint64_t> order;
  order.reserve(state_.sprites.size());
  for (std::size_t id = 0; id < state_.sprites.size(); ++id) {
    const SpriteSlot& s = state_.sprites[id];
    if (drawable(s)) order.push_back(sprite_order_key(s.layer, s.z_order, id));
  }
  std::sort(order.begin(), order.end());

  std::vector<SpriteDrawItem> items;
  items.reserve(order.size());
  for (const std::uint64_t key : order) {
    const std::size_t id = sprite_of_order_key(key);
    const SpriteSlot& s = state_.sprites[id];
    const ImageData* img = textures_.image(s.texture);
    if (!img) continue;
    SourceRect source = SourceRect::whole();
    std::uint32_t w = img->width, h = img->height;
    if (img->has_frames()) {
      const std::optional<TexRegion> cell = img->sheet().cell(s.frame);
      if (!cell) continue;
      source = source_of(*cell);
      w = cell->width;
      h = cell->height;
    }
    std::int32_t scx = 0, scy = 0;
    if (const auto* ls = layers_.layer_settings(s.layer)) {
      scx = ls->scroll_x;
      scy = ls->scroll_y;
    }
    items.push_back(SpriteDrawItem{&s.texture, source, w, h, s.z_order, s.x, s.y, s.alpha, s.scale.first,
                                   s.scale.second, s.rotate, scx, scy, s.origin, s.rotate_origin,
                                   static_cast<std::uint16_t>(id), s.flip_x, s.flip_y, s.layer});
  }
  return items;
}

// One item per layer with settings, from layer 0 up.
std::vector<GfxEngine::LayerDrawItem> GfxEngine::layer_items() const {
  std::vector<LayerDrawItem> items;
  items.reserve(layers_.settings.size());
  for (const auto& [id, s] : layers_.settings) {
    items.push_back({s.width, s.height, s.alpha, s.scroll_x, s.scroll_y, s.wrap_x, id, s.wrap_y});
  }
  return items;
}

// The line input's text and cursor as a picture in its layer's colours, while an input is open
// and shows something.
std::optional<RenderedText> GfxEngine::line_input_image() {
  if (!line_input_.active || !text_) return std::nullopt;
  std::string text = line_input_.text;
  if (line_input_.cursor_visible) text += line_input_.cursor_text;
  if (text.empty()) return std::nullopt;
  const LayerTextState& ts = state_.text_state(line_input_.layer);
  std::optional<std::uint32_t> bg;
  if (ts.bg) bg = pack_colour(colour(*ts.bg));
  return text_->render_text(text, font_name_, font_size_, pack_colour(colour(ts.fg)), bg);
}

// The layer's own texture, scrolled (a tile map's layer holds what was drawn over the map and does
// not scroll), or wrapped around the screen.
void GfxEngine::draw_layer_texture(const LayerDrawItem& L) {
  Renderer& R = *renderer_;
  const auto rt = layers_.render_target(L.id);
  if (!rt) return;
  const bool tilemap_layer = layers_.tilemaps.count(L.id) != 0;
  R.set_texture_flag(*rt, true);
  R.set_texture_alpha(*rt, alpha_byte(L.alpha));
  R.set_draw_tag8(L.id);
  if ((L.wrap_x || L.wrap_y) && !tilemap_layer) {
    (void)R.draw_wrap_layer(*rt, L.width, L.height, L.scroll_x, L.scroll_y, L.wrap_x, L.wrap_y,
                            state_.screen_width, state_.screen_height);
  } else if (tilemap_layer) {
    (void)R.draw_texture(*rt, SourceRect::whole(), DestRect{0, 0, L.width, L.height});
  } else {
    const std::int64_t dx = -static_cast<std::int64_t>(L.scroll_x), dy = -static_cast<std::int64_t>(L.scroll_y);
    (void)R.draw_texture(*rt, SourceRect::whole(),
                         DestRect{to_i32_sat(static_cast<double>(dx)), to_i32_sat(static_cast<double>(dy)),
                                  L.width, L.height});
  }
  R.set_draw_tag8(std::nullopt);
}

// The layer's tile map: in one draw on the GPU when it has a map texture, tile by tile when it has
// none or the GPU draw failed. A tileset without one whole tile draws nothing.
void GfxEngine::draw_layer_tilemap(const LayerTilemap& tm, const LayerDrawItem& L) {
  Renderer& R = *renderer_;
  R.set_draw_tag8(L.id);
  const std::optional<TextureId> tileset = textures_.drawn_texture(tm.tileset, R);
  const SpriteSheet sheet = tileset_sheet(tm, textures_.image(tm.tileset));
  if (tileset && !sheet.empty()) {
    const std::uint32_t clock = tile_animation_clock(tm.speed_fps, R.shader_time());
    const bool drawn = tm.map_texture && R.draw_tilemap(*tileset, *tm.map_texture, tm.width, tm.height,
                                                        tm.tile_width, tm.tile_height, sheet.width(), sheet.height(), L.scroll_x, L.scroll_y,
                                                        DestRect{0, 0, state_.screen_width, state_.screen_height},
                                                        clock, gpu_tile_animations(tm.animations), tm.wrap_x,
                                                        tm.wrap_y)
                                             .ok();
    if (!drawn) draw_tiles_one_by_one(tm, L, *tileset, sheet, clock);
  }
  R.set_draw_tag8(std::nullopt);
}

// The tile map cell by cell, only the cells that reach into the screen (the others would draw no
// pixel). Tile n is cell n - 1 of the tileset; 0 or a negative tile leaves the cell empty.
void GfxEngine::draw_tiles_one_by_one(const LayerTilemap& tm, const LayerDrawItem& L, TextureId tileset,
                                      const SpriteSheet& sheet, std::uint32_t clock) {
  const TileAnimations animations(tm.animations, clock);
  const auto [x0, x1] = visible_cells(L.scroll_x, tm.tile_width, state_.screen_width, tm.width);
  const auto [y0, y1] = visible_cells(L.scroll_y, tm.tile_height, state_.screen_height, tm.height);
  for (std::uint64_t y = y0; y < y1; ++y) {
    for (std::uint64_t x = x0; x < x1; ++x) {
      const std::uint64_t index = x + y * tm.width;
      if (index >= tm.tiles.size() || tm.tiles[index] <= 0) continue;
      const std::int32_t n = animations.shown(tm.tiles[index]);
      if (n <= 0) continue;
      const std::optional<TexRegion> cell = sheet.cell(static_cast<std::uint64_t>(n) - 1);
      if (!cell) continue;
      const DestRect dst{to_i32_sat(static_cast<double>(x) * tm.tile_width - L.scroll_x),
                         to_i32_sat(static_cast<double>(y) * tm.tile_height - L.scroll_y), tm.tile_width,
                         tm.tile_height};
      (void)renderer_->draw_texture(tileset, source_of(*cell), dst);
    }
  }
}

// One sprite: its frame scaled, placed by its origin, moved by its layer's scroll; turned or
// mirrored through the quad draw. Inline: build_frame calls it once for every sprite.
inline void GfxEngine::draw_sprite(const SpriteDrawItem& s) {
  Renderer& R = *renderer_;
  const std::optional<TextureId> tex = textures_.drawn_texture(*s.texture, R);
  if (!tex) return;
  R.set_texture_alpha(*tex, alpha_byte(s.alpha));
  const std::uint32_t w = to_u32_sat(static_cast<float>(s.width) * s.scale_x);
  const std::uint32_t h = to_u32_sat(static_cast<float>(s.height) * s.scale_y);
  const float left = (s.x - static_cast<float>(s.scroll_x)) - s.origin.first * static_cast<float>(w);
  const float top = (s.y - static_cast<float>(s.scroll_y)) - s.origin.second * static_cast<float>(h);
  R.set_draw_tag16(s.id);
  if (std::fabs(s.rotate) > 0.0001f || s.flip_x || s.flip_y) {
    const Quad q = sprite_quad(left, top, static_cast<float>(w), static_cast<float>(h), s.rotate, s.rotate_origin,
                               s.flip_x, s.flip_y);
    (void)R.draw_texture_quad(*tex, s.source, q.corners, q.uvs);
  } else {
    (void)R.draw_texture(*tex, s.source, DestRect{to_i32_sat(left), to_i32_sat(top), w, h});
  }
  R.set_draw_tag16(std::nullopt);
}

// The line input's picture at its place, above its layer's sprites, through a texture that lives
// for this frame only.
void GfxEngine::draw_line_input(const RenderedText& image) {
  if (image.width == 0 || image.height == 0) return;
  Renderer& R = *renderer_;
  auto made = R.create_texture(image.width, image.height, image.rgba);
  if (!made) return;
  R.set_texture_flag(made.value(), true);
  (void)R.draw_texture(made.value(), SourceRect::whole(),
                       DestRect{line_input_.x, line_input_.y, image.width, image.height});
  R.free_texture(made.value());
}

}  // namespace zv::gfx
