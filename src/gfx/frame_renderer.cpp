// The frame builder: turns the engine's layers, tile maps, sprites and line-input text into one
// frame's draw list through the renderer.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "gfx/engine.h"
#include "gfx/engine_numeric.h"

namespace zv::gfx {

namespace {

struct SpriteDrawItem {
  const std::string* texture;
  std::optional<std::uint32_t> frame_width, frame_height;
  std::uint32_t width, height;
  std::int32_t z_order;
  float x, y, alpha, scale_x, scale_y, rotate;
  std::uint32_t frame;
  std::int32_t scroll_x, scroll_y;
  PairF origin, rotate_origin;
  std::uint16_t id;
  bool flip_x, flip_y;
  std::uint8_t layer;
};

struct LayerDrawItem {
  std::uint32_t width, height;
  float alpha;
  std::int32_t scroll_x, scroll_y;
  bool wrap_x;
  std::uint8_t id;
  bool wrap_y;
};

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

}  // namespace

void GfxEngine::build_frame() {
  Renderer& R = *renderer_;
  if (!R.has_window()) return;

  // Upload the textures the sprites need, each name once, in sprite-id order.
  {
    std::vector<std::string> names;
    std::unordered_set<std::string_view> seen;
    for (const auto& s : state_.sprites) {
      if (!drawable(s) || textures_.texture(s.texture)) continue;
      if (seen.insert(s.texture).second) names.push_back(s.texture);
    }
    const std::vector<GamepadButtonImage> pad_images = virtual_gamepad_.button_images();
    for (const auto& img : pad_images) {
      if (textures_.texture(img.texture)) continue;
      if (seen.insert(img.texture).second) names.push_back(img.texture);
    }
    if (!names.empty()) textures_.ensure_sprite_textures(names, R);
  }

  std::vector<SpriteDrawItem> sprites;
  for (std::size_t id = 0; id < state_.sprites.size(); ++id) {
    const SpriteSlot& s = state_.sprites[id];
    if (!drawable(s)) continue;
    const ImageData* img = textures_.image(s.texture);
    if (!img) continue;
    std::int32_t scx = 0, scy = 0;
    if (const auto* ls = layers_.layer_settings(s.layer)) {
      scx = ls->scroll_x;
      scy = ls->scroll_y;
    }
    std::uint32_t frame = 0;
    if (img->frame_width && img->frame_height && *img->frame_width > 0 && *img->frame_height > 0) {
      const std::uint64_t count =
          static_cast<std::uint64_t>(img->width / *img->frame_width) * (img->height / *img->frame_height);
      if (s.frame < count) frame = s.frame;
    }
    sprites.push_back(SpriteDrawItem{&s.texture,
                                     img->frame_width,
                                     img->frame_height,
                                     img->width,
                                     img->height,
                                     s.z_order,
                                     s.x,
                                     s.y,
                                     s.alpha,
                                     s.scale.first,
                                     s.scale.second,
                                     s.rotate,
                                     frame,
                                     scx,
                                     scy,
                                     s.origin,
                                     s.rotate_origin,
                                     static_cast<std::uint16_t>(id),
                                     s.flip_x,
                                     s.flip_y,
                                     s.layer});
  }
  std::stable_sort(sprites.begin(), sprites.end(), [](const SpriteDrawItem& a, const SpriteDrawItem& b) {
    return a.layer != b.layer ? a.layer < b.layer : a.z_order < b.z_order;
  });

  std::vector<LayerDrawItem> layer_items;
  layer_items.reserve(layers_.settings.size());
  for (const auto& [id, s] : layers_.settings) {
    layer_items.push_back({s.width, s.height, s.alpha, s.scroll_x, s.scroll_y, s.wrap_x, id, s.wrap_y});
  }

  // Line-input text, drawn above its layer's sprites.
  std::optional<RenderedText> input_text;
  if (line_input_.active && text_) {
    std::string text = line_input_.text;
    if (line_input_.cursor_visible) text += line_input_.cursor_text;
    if (!text.empty()) {
      const LayerTextState& ts = state_.text_state(line_input_.layer);
      auto pack = [](const Rgba& c) {
        return static_cast<std::uint32_t>(c[0]) | (static_cast<std::uint32_t>(c[1]) << 8) |
               (static_cast<std::uint32_t>(c[2]) << 16) | (static_cast<std::uint32_t>(c[3]) << 24);
      };
      std::optional<std::uint32_t> bg;
      if (ts.bg) bg = pack(colour(*ts.bg));
      input_text = text_->render_text(text, font_name_, font_size_, pack(colour(ts.fg)), bg);
    }
  }

  // The on-screen gamepad overlay lives on layer 255 while it is visible.
  draw_gamepad_layer();

  R.clear(0, 0, 0, 255);

  std::size_t next_sprite = 0;
  for (const LayerDrawItem& L : layer_items) {
    const bool tilemap_layer = layers_.tilemaps.count(L.id) != 0;
    if (auto rt = layers_.render_target(L.id)) {
      R.set_texture_flag(*rt, true);
      R.set_texture_alpha(*rt, alpha_byte(L.alpha));
      R.set_draw_tag8(L.id);
      if (L.wrap_x || L.wrap_y) {
        if (!tilemap_layer) {
          (void)R.draw_wrap_layer(*rt, L.width, L.height, L.scroll_x, L.scroll_y, L.wrap_x, L.wrap_y,
                                  state_.screen_width, state_.screen_height);
        } else {
          (void)R.draw_texture(*rt, SourceRect::whole(), DestRect{0, 0, L.width, L.height});
        }
      } else if (tilemap_layer) {
        (void)R.draw_texture(*rt, SourceRect::whole(), DestRect{0, 0, L.width, L.height});
      } else {
        const std::int64_t dx = -static_cast<std::int64_t>(L.scroll_x),
                           dy = -static_cast<std::int64_t>(L.scroll_y);
        (void)R.draw_texture(*rt, SourceRect::whole(),
                             DestRect{to_i32_sat(static_cast<double>(dx)),
                                      to_i32_sat(static_cast<double>(dy)), L.width, L.height});
      }
      R.set_draw_tag8(std::nullopt);
    }

    if (const LayerTilemap* tm = layers_.tilemap(L.id)) {
      R.set_draw_tag8(L.id);
      std::optional<TextureId> tileset = textures_.image_target(tm->tileset);
      if (!tileset) tileset = textures_.texture(tm->tileset);
      if (!tileset) tileset = textures_.upload(tm->tileset, R);
      if (tileset) {
        std::uint32_t set_w = tm->tile_width, set_h = tm->tile_height;
        if (const ImageData* img = textures_.image(tm->tileset)) {
          set_w = img->width;
          set_h = img->height;
        }
        const float tf = tm->speed_fps / 60.0f * (R.shader_time() * 1000.0f);
        const std::uint32_t t = to_u32_sat(tf);
        bool drawn = false;
        if (tm->map_texture) {
          std::vector<float> params;
          for (std::size_t i = 0; i < tm->animations.size() && i < 8; ++i) {
            const auto& a = tm->animations[i];
            params.push_back(static_cast<float>(a.base_tile));
            params.push_back(static_cast<float>(a.frame_time_ms));
            params.push_back(static_cast<float>(a.frames.size()));
            for (std::size_t k = 0; k < 5; ++k)
              params.push_back(k < a.frames.size() ? static_cast<float>(a.frames[k]) : 0.0f);
          }
          drawn = R.draw_tilemap(*tileset, *tm->map_texture, tm->width, tm->height, tm->tile_width,
                                 tm->tile_height, set_w, set_h, L.scroll_x, L.scroll_y,
                                 DestRect{0, 0, state_.screen_width, state_.screen_height}, t, params,
                                 tm->wrap_x, tm->wrap_y)
                      .ok();
        }
        // Tile by tile; a tileset narrower than one tile has no tiles to draw.
        const std::uint32_t per_row = set_w / std::max<std::uint32_t>(tm->tile_width, 1);
        if (!drawn && per_row > 0) {
          std::map<std::uint32_t, std::int32_t> current;
          for (const auto& a : tm->animations) {
            if (a.frames.empty() || a.frame_time_ms == 0) continue;
            const std::uint64_t period = static_cast<std::uint64_t>(a.frames.size()) * a.frame_time_ms;
            current[a.base_tile] = a.frames[(t % period) / a.frame_time_ms];
          }
          // Only the cells that reach into the screen are queued: the others would draw no pixel.
          const auto [x0, x1] = visible_cells(L.scroll_x, tm->tile_width, state_.screen_width, tm->width);
          const auto [y0, y1] = visible_cells(L.scroll_y, tm->tile_height, state_.screen_height, tm->height);
          for (std::uint64_t y = y0; y < y1; ++y)
            for (std::uint64_t x = x0; x < x1; ++x) {
              const std::uint64_t cell = x + y * tm->width;
              if (cell >= tm->tiles.size()) continue;
              std::int32_t n = tm->tiles[cell];
              if (n <= 0) continue;
              if (auto it = current.find(static_cast<std::uint32_t>(n)); it != current.end()) n = it->second;
              if (n <= 0) continue;
              const std::uint64_t k = static_cast<std::uint64_t>(n) - 1;
              const SourceRect src =
                  SourceRect::region(static_cast<std::int32_t>(tm->tile_width * (k % per_row)),
                                     static_cast<std::int32_t>((k / per_row) * tm->tile_height),
                                     tm->tile_width, tm->tile_height);
              const DestRect dst{to_i32_sat(static_cast<double>(x) * tm->tile_width - L.scroll_x),
                                 to_i32_sat(static_cast<double>(y) * tm->tile_height - L.scroll_y),
                                 tm->tile_width, tm->tile_height};
              (void)R.draw_texture(*tileset, src, dst);
            }
        }
      }
      R.set_draw_tag8(std::nullopt);
    }

    // Sprites of this layer (the list is sorted by layer, so they form one run).
    while (next_sprite < sprites.size() && sprites[next_sprite].layer < L.id) ++next_sprite;
    for (; next_sprite < sprites.size() && sprites[next_sprite].layer == L.id; ++next_sprite) {
      const SpriteDrawItem& s = sprites[next_sprite];
      std::optional<TextureId> tex = textures_.image_target(*s.texture);
      if (!tex) tex = textures_.texture(*s.texture);
      if (!tex) continue;
      R.set_texture_alpha(*tex, alpha_byte(s.alpha));
      SourceRect src = SourceRect::whole();
      std::uint32_t w0 = s.width, h0 = s.height;
      if (s.frame_width && s.frame_height) {
        const std::uint32_t fw = *s.frame_width, fh = *s.frame_height;
        // A frame of width 0, or wider than the image, has no place on the sheet: skip it.
        const std::uint32_t per_row = fw == 0 ? 0 : s.width / fw;
        if (per_row == 0) continue;
        src = SourceRect::region(
            static_cast<std::int32_t>(static_cast<std::uint64_t>(fw) * (s.frame % per_row)),
            static_cast<std::int32_t>(static_cast<std::uint64_t>(fh) * (s.frame / per_row)), fw, fh);
        w0 = fw;
        h0 = fh;
      }
      const std::uint32_t w = to_u32_sat(static_cast<float>(w0) * s.scale_x);
      const std::uint32_t h = to_u32_sat(static_cast<float>(h0) * s.scale_y);
      const float left = (s.x - static_cast<float>(s.scroll_x)) - s.origin.first * static_cast<float>(w);
      const float top = (s.y - static_cast<float>(s.scroll_y)) - s.origin.second * static_cast<float>(h);
      R.set_draw_tag16(s.id);
      if (std::fabs(s.rotate) > 0.0001f || s.flip_x || s.flip_y) {
        const Quad q = sprite_quad(left, top, static_cast<float>(w), static_cast<float>(h), s.rotate,
                                   s.rotate_origin, s.flip_x, s.flip_y);
        (void)R.draw_texture_quad(*tex, src, q.corners, q.uvs);
      } else {
        (void)R.draw_texture(*tex, src, DestRect{to_i32_sat(left), to_i32_sat(top), w, h});
      }
      R.set_draw_tag16(std::nullopt);
    }

    if (input_text && line_input_.layer == L.id && input_text->width > 0 && input_text->height > 0) {
      auto made = R.create_texture(input_text->width, input_text->height, input_text->rgba);
      if (made) {
        R.set_texture_flag(made.value(), true);
        (void)R.draw_texture(made.value(), SourceRect::whole(),
                             DestRect{line_input_.x, line_input_.y, input_text->width, input_text->height});
        R.free_texture(made.value());
      }
    }
  }
}

}  // namespace zv::gfx
