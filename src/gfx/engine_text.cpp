// Text drawing, per-layer text states, shader slots and the corner geometry of turned images.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gfx/target_ids.h"
#include "util/byte_lru.h"
#include "util/quit_signal.h"
#include "util/utf8.h"

#include "gfx/engine.h"

namespace zv::gfx {

// Keeps the text cursor and colours of each layer, advances shader frame counts, works out the
// corners of turned images and draws text on layers and image slots. PRINT takes its window and
// start from the layer's text state, then either queues a typewriter job or lets print_pieces lay
// the text out, cut it to the target and draw it. Text reaches a target through
// draw_rendered_text, which needs a short-lived texture. Cursor positions are stored as rows and
// columns and become pixels through the cell size of the current font. step_typewriter draws
// queued jobs and stores their cursor when they end.
LayerTextState& EngineState::text_state(std::uint8_t layer) { return text_states[layer]; }

// Setting a slot restarts its frame count at 0, even when the same shader is set again; no shader
// empties the slot. A layer past the last slot is ignored.
void EngineState::set_layer_shader_slot(std::uint8_t layer, std::optional<std::string> shader) {
  if (layer >= kLayerShaderSlots) return;
  layer_shaders[layer] = LayerShaderSlot{std::move(shader), 0};
}

// Only the shader and its frame count change, so the sprite's other state survives. A number past
// the last sprite is ignored.
void EngineState::set_sprite_shader_slot(std::uint16_t sprite, std::optional<std::string> shader) {
  if (sprite >= kSpriteSlots) return;
  sprites[sprite].shader = std::move(shader);
  sprites[sprite].shader_frame = 0;
}

// Advances the slots that hold a shader and returns their index and new frame count, sprites
// first, layers second. Counting comes before reporting, so a shader just set at 0 is first
// reported with frame 1.
std::pair<std::vector<std::pair<std::uint16_t, std::uint32_t>>,
          std::vector<std::pair<std::uint8_t, std::uint32_t>>>
EngineState::tick_shader_slots() {
  std::pair<std::vector<std::pair<std::uint16_t, std::uint32_t>>,
            std::vector<std::pair<std::uint8_t, std::uint32_t>>>
      out;
  for (std::size_t i = 0; i < sprites.size(); ++i) {
    auto& s = sprites[i];
    if (!s.shader) continue;
    // The count stays at its maximum instead of wrapping, so a shader that runs very long never
    // appears to start over.
    if (s.shader_frame != UINT32_MAX) ++s.shader_frame;
    out.first.emplace_back(static_cast<std::uint16_t>(i), s.shader_frame);
  }
  for (std::size_t i = 0; i < layer_shaders.size(); ++i) {
    auto& s = layer_shaders[i];
    if (!s.shader) continue;
    if (s.frame != UINT32_MAX) ++s.frame;
    out.second.emplace_back(static_cast<std::uint8_t>(i), s.frame);
  }
  return out;
}

// Corners and texture coordinates share the order top left, top right, bottom left, bottom right,
// which TileGrid relies on. x and y place the unturned top left corner; origin is a fraction of
// the size, the centre by default. A 40 x 20 image at (10, 20) turned by 90 pivots about (30, 30),
// and its top left corner lands on (40, 10): clockwise, with y pointing down.
Quad sprite_quad(float x, float y, float width, float height, float angle, std::optional<PairF> origin,
                 bool flip_x, bool flip_y) {
  const PairF o = origin.value_or(PairF{0.5f, 0.5f});
  const float px = width * o.first, py = height * o.second;
  Quad q;
  // An angle this close to zero skips the trigonometry, so unturned corners are plain sums of
  // position and size.
  if (std::fabs(angle) > 0.0001f) {
    // The angle comes in degrees; the factor is pi / 180.
    const float a = angle * 0.017453292f, c = std::cos(a), s = std::sin(a);
    const float cx = x + px, cy = y + py;
    const Vec2 d[4] = {{-px, -py}, {width - px, -py}, {-px, height - py}, {width - px, height - py}};
    for (int i = 0; i < 4; ++i) q.corners[i] = {cx + d[i].x * c - d[i].y * s, cy + d[i].x * s + d[i].y * c};
  } else {
    q.corners = {Vec2{x, y}, Vec2{x + width, y}, Vec2{x, y + height}, Vec2{x + width, y + height}};
  }
  // Mirroring swaps texture coordinates and leaves the corners alone, so the picture flips inside
  // its own rectangle whatever the angle.
  const float ul = flip_x ? 1.0f : 0.0f, ur = flip_x ? 0.0f : 1.0f;
  const float vt = flip_y ? 1.0f : 0.0f, vb = flip_y ? 0.0f : 1.0f;
  q.uvs = {Vec2{ul, vt}, Vec2{ur, vt}, Vec2{ul, vb}, Vec2{ur, vb}};
  return q;
}

// The size that text for this target is clipped to. Nothing is returned for an image slot without
// a name or whose image is not held, and callers then draw nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> GfxEngine::text_target_size(std::uint8_t target) {
  if (auto rt = layers_.render_target(target)) return renderer_->texture_size(*rt);
  // A layer not made yet is made at the screen's size when something is drawn on it.
  if (target < kFirstImageSlot) return std::pair{state_.screen_width, state_.screen_height};
  // The size of a slot's image is read from the stored image, so asking for it does not need a
  // render target.
  if (const std::string* name = textures_.slot_name(target)) {
    if (const ImageData* img = textures_.image(*name)) return std::pair{img->width, img->height};
  }
  return std::nullopt;
}

namespace {
constexpr std::uint32_t kTextTextureStep = 64;

// The parts of a text drawn at (x, y) that fall on a target of w x h, each at most kTextPiecePixels,
// handed to `use` in turn; the whole text's width, or nothing when the text draws nothing.
template <typename Use>
std::optional<std::int64_t> text_parts(TextRenderer& text, const std::string& run, const std::string& font,
                                       float size, std::uint32_t fg, std::optional<std::uint32_t> bg,
                                       std::int64_t x, std::int64_t y, std::uint32_t w, std::uint32_t h, Use&& use) {
  // The target's left and right edges in the text's own coordinates. Text at x = -30 on a target
  // 320 wide shows its columns 30 to 350.
  const std::int64_t x0 = -x, x1 = std::int64_t{w} - x;
  // The band height that keeps a band as wide as the target within the pixel limit. A very wide
  // target still gets one row per band, so the loop always advances, and a width of 0 does not
  // divide by zero.
  const std::int64_t rows = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(util::kTextPiecePixels) / std::max<std::int64_t>(1, std::int64_t{w}));
  std::optional<std::int64_t> width;
  // Walks the target from top to bottom in text coordinates: with y = 10 and h = 200 that is -10
  // to 190. A target without height runs no band and gives no width.
  for (std::int64_t top = -y, bottom = std::int64_t{h} - y; top < bottom; top += rows) {
    const TextClip band{x0, top, x1, std::min(bottom, top + rows)};
    auto part = text.render_text(run, font, size, fg, bg, &band);
    if (!part) return width;
    // The width of the uncut text, the same whichever band is made, because callers use it to
    // place what follows the text.
    width = part->whole_width;
    // A band can miss the text's pixels and still report its full width, so an empty part is
    // skipped rather than treated as an end.
    if (part->width > 0 && part->height > 0) use(std::move(*part));
    if (top + rows >= part->whole_height) break;  // the rest of the target lies below the text
  }
  return width;
}
}  // namespace

// Draws one unwrapped run in the current font and returns its full width in pixels, including what
// falls outside the target, so that a caller can continue after it. The result is 0 when the
// target has no size or nothing could be rendered.
std::uint32_t GfxEngine::draw_text_run(std::uint8_t target, const std::string& text, std::int32_t x,
                                       std::int32_t y, std::uint32_t fg, std::optional<std::uint32_t> bg) {
  const auto size = text_target_size(target);
  if (!size) return 0;
  const auto width = text_parts(*text_, text, font_name_, font_size_, fg, bg, x, y, size->first, size->second,
                                [&](const RenderedText& part) {
                                  (void)draw_rendered_text(target, part, sat_i32(x + part.left),
                                                           sat_i32(y + part.top));
                                });
  return width ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(*width, 0, UINT32_MAX)) : 0;
}

bool GfxEngine::draw_rendered_text(std::uint8_t target, const RenderedText& given, std::int32_t x,
                                   std::int32_t y) {
  // Texts of ever new sizes (a title that zooms) would each have the GPU library allocate a texture
  // of a new size; padded with clear pixels to a step of kTextTextureStep, their textures share
  // a few sizes, which the library's allocations then reuse.
  RenderedText padded;
  const RenderedText* use = &given;
  // Rounds up to the next multiple of the step: a width of 100 becomes 128, while 64 stays 64.
  const std::uint32_t pw = (given.width + kTextTextureStep - 1) / kTextTextureStep * kTextTextureStep;
  const std::uint32_t ph = (given.height + kTextTextureStep - 1) / kTextTextureStep * kTextTextureStep;
  // When the padded size would exceed the image limits, the text goes up in its own size instead
  // of failing.
  if ((pw != given.width || ph != given.height) && check_image_size(pw, ph).ok()) {
    padded.width = pw;
    padded.height = ph;
    padded.rgba.assign(static_cast<std::size_t>(pw) * ph * 4, 0);
    // Copied row by row because the two pictures have different row lengths. The padding lies to
    // the right and below, so the text still starts at (x, y).
    for (std::uint32_t r = 0; r < given.height; ++r)
      std::memcpy(&padded.rgba[static_cast<std::size_t>(r) * pw * 4],
                  &given.rgba[static_cast<std::size_t>(r) * given.width * 4], std::size_t{given.width} * 4);
    use = &padded;
  }
  const RenderedText& rendered = *use;
  auto made = renderer_->create_texture(rendered.width, rendered.height, rendered.rgba);
  // False means that no texture could be made; a target that turns out to have nowhere to draw
  // still returns true.
  if (!made) return false;
  const TextureId tex = made.value();
  renderer_->set_texture_flag(tex, true);
  const auto w = static_cast<std::int32_t>(rendered.width), h = static_cast<std::int32_t>(rendered.height);
  const DrawCallback draw = [tex, x, y, w, h](DrawRecorder& r) {
    r.draw_texture(tex, std::nullopt, x, y, w, h);
  };
  if (auto rt = layers_.render_target(target)) {
    (void)renderer_->draw_to_texture(*rt, draw);
  } else if (target < kFirstImageSlot) {
    // A layer is made on its first drawing, and its target must then be looked up again, since the
    // lookup above found none.
    ensure(target);
    if (auto rt2 = layers_.render_target(target)) (void)renderer_->draw_to_texture(*rt2, draw);
  } else if (const std::string* name = textures_.slot_name(target)) {
    // A copy of the name, so the calls into textures_ below do not lean on a pointer that
    // textures_ handed out.
    const std::string image = *name;
    if (auto rt3 = textures_.render_target(image, *renderer_)) {
      (void)renderer_->draw_to_texture(*rt3, draw);
      textures_.drop_upload(image, *renderer_);
    }
  }
  // Freed last, because the draw callback names this texture by its id.
  renderer_->free_texture(tex);
  return true;
}

namespace {
// The character cell of the current font; a cell side of 0 or less counts as 1, so cursor
// arithmetic never divides by zero.
std::pair<std::int64_t, std::int64_t> usable_cell(std::pair<std::int32_t, std::int32_t> cell) {
  return {std::max<std::int64_t>(1, cell.first), std::max<std::int64_t>(1, cell.second)};
}

// Puts parts of text (each opaque or clear in every pixel) together into one picture, as drawing
// them one after another would leave them.
RenderedText combine_parts(const std::vector<std::pair<std::int64_t, std::int64_t>>& at,
                           const std::vector<RenderedText>& parts, std::int64_t x0, std::int64_t y0,
                           std::int64_t x1, std::int64_t y1) {
  // The canvas covers x0 up to but not including x1, and likewise in y. The caller must pass a box
  // that encloses the parts, or the row copies below would run outside it.
  RenderedText canvas;
  canvas.width = static_cast<std::uint32_t>(x1 - x0);
  canvas.height = static_cast<std::uint32_t>(y1 - y0);
  canvas.left = x0;
  canvas.top = y0;
  canvas.rgba.assign(static_cast<std::size_t>(canvas.width) * canvas.height * 4, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const RenderedText& img = parts[i];
    // Never negative, as x0 and y0 are the smallest positions: parts at x = 10 and x = 50 get the
    // offsets 0 and 40.
    const auto ox = static_cast<std::size_t>(at[i].first - x0), oy = static_cast<std::size_t>(at[i].second - y0);
    for (std::uint32_t r = 0; r < img.height; ++r) {
      const std::uint8_t* src = &img.rgba[static_cast<std::size_t>(r) * img.width * 4];
      std::uint8_t* dst = &canvas.rgba[((oy + r) * canvas.width + ox) * 4];
      for (std::uint32_t c = 0; c < img.width; ++c) {
        // Clear pixels are skipped so they do not erase an earlier part; others replace what is
        // there. That matches drawing in turn only because no pixel is translucent.
        if (src[c * 4 + 3] != 0) std::memcpy(dst + c * 4, src + c * 4, 4);
      }
    }
  }
  return canvas;
}
}  // namespace

// Lays the text out in the window, by words when `words` is set, and draws what falls on the
// target. The layer's cursor is not moved here; PRINT works that out separately.
void GfxEngine::print_pieces(bool words, std::uint8_t target, const std::string& text, std::int32_t x,
                             std::int32_t y, const TextWindow& window, std::int32_t left_offset, std::uint32_t fg,
                             std::optional<std::uint32_t> bg) {
  const auto size = text_target_size(target);
  if (!size) return;
  const std::uint32_t tw = size->first, th = size->second;
  const auto [cw, ch] = text_->cell_size(font_name_, font_size_);
  const MeasureContext m{*text_, font_name_, font_size_,
                         text_->width_factor(font_name_).value_or(kDefaultWidthFactor)};
  // Only the parts of pieces that fall on the target are made. They are kept, at most
  // kTextPiecePixels of them at once; when every pixel is either opaque or fully clear (always so
  // unless the background is translucent), those kept are put together into one image drawn once:
  // the same pixels as drawing them one after another, at the cost of one texture.
  const bool crisp = !bg || (*bg >> 24) == 0 || (*bg >> 24) == 255;
  std::vector<RenderedText> parts;
  // Target positions of the parts, index for index; both lists grow and are cleared together.
  std::vector<std::pair<std::int64_t, std::int64_t>> at;
  std::uint64_t held = 0;
  const auto flush = [&] {
    // The box starts inside out, so the first part sets its four sides.
    std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      x0 = std::min(x0, at[i].first);
      y0 = std::min(y0, at[i].second);
      x1 = std::max(x1, at[i].first + parts[i].width);
      y1 = std::max(y1, at[i].second + parts[i].height);
    }
    // The box can be far larger than the parts in it: two small words in opposite corners span the
    // whole target. Beyond the limit they are drawn one by one, in the same order.
    const bool combine = crisp && parts.size() > 1 &&
                         static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0) <=
                             util::kTextPiecePixels;
    if (combine) {
      (void)draw_rendered_text(target, combine_parts(at, parts, x0, y0, x1, y1), sat_i32(x0), sat_i32(y0));
    } else {
      for (std::size_t i = 0; i < parts.size(); ++i)
        (void)draw_rendered_text(target, parts[i], sat_i32(at[i].first), sat_i32(at[i].second));
    }
    parts.clear();
    at.clear();
    held = 0;
  };
  // Counts pieces so that the quit signal is looked at once in 4096 of them, when the low twelve
  // bits are zero.
  std::uint64_t placed = 0;
  // The callback returns false to end the layout and true to go on.
  layout_text_each(words, text, x, y, window, left_offset, cw, ch, m,
                   [&](std::string piece, std::int32_t px, std::int32_t py) {
                     // Lines only go down: once a piece starts below the target, nothing after it shows.
                     if (py >= static_cast<std::int64_t>(th)) return false;
                     // A long text stops when the player is asked to end.
                     if ((++placed & 4095) == 0 && util::quit_signalled()) return false;
                     // A piece beyond the right edge is skipped without stopping, since a later
                     // line may start further left and be visible.
                     if (px >= static_cast<std::int64_t>(tw)) return true;
                     (void)text_parts(*text_, piece, font_name_, font_size_, fg, bg, px, py, tw, th,
                                      [&](RenderedText part) {
                                        const std::uint64_t pixels = std::uint64_t{part.width} * part.height;
                                        // Draws what is held before the new part would push the
                                        // total over the limit. The part's size and position are
                                        // taken before it is moved into the list.
                                        if (held + pixels > util::kTextPiecePixels && !parts.empty()) flush();
                                        at.emplace_back(px + part.left, py + part.top);
                                        held += pixels;
                                        parts.push_back(std::move(part));
                                      });
                     return true;
                   });
  // Draws the remaining parts, also when the layout was stopped early.
  if (!parts.empty()) flush();
}

void GfxEngine::print_words(std::uint8_t target, const std::string& text, std::int32_t x, std::int32_t y,
                            const TextWindow& window, std::int32_t left_offset, std::uint32_t fg,
                            std::optional<std::uint32_t> bg) {
  print_pieces(true, target, text, x, y, window, left_offset, fg, bg);
}

// ---- Font, text, cursor and line-input commands ----

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::LoadFont& c) {
  // Data sent with the command is loaded even if the name is already known, and a local file wins
  // over inline data. Without data, a font already held is enough; failing that, a hash is
  // answered with a cache miss, and only then is it an error.
  if (c.data || c.local) {
    auto done = c.local ? text_->load_font_file(c.name, c.local->file) : text_->load_font(c.name, *c.data);
    if (!done.ok()) {
      return gfx_error("LoadFont", "Failed to load font '" + c.name + "': " + done.error(),
                       std::string("The font file may be corrupted or in an unsupported format"));
    }
    return GfxEvent::ResourceLoaded{std::move(c.name), std::nullopt, std::nullopt};
  }
  if (text_->has_font(c.name)) return GfxEvent::ResourceLoaded{std::move(c.name), std::nullopt, std::nullopt};
  if (c.hash) return GfxEvent::CacheMiss{std::move(*c.hash)};
  return gfx_error("LoadFont", "No font data provided for '" + c.name + "'",
                   std::string("Provide the font data with LOADFONT"));
}

// Loads the font by name if needed before checking for it. An unknown font changes nothing, so the
// previous one stays in use.
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetFont& c) {
  text_->ensure_font_loaded(c.name);
  if (!text_->has_font(c.name)) {
    return gfx_error("SetFont", "Font '" + c.name + "' not found",
                     std::string("Use LOADFONT to load a custom font, or use a built-in font like 'IBM BIOS' or "
                                 "'Press Start 2P'"));
  }
  // Text commands draw with this font whichever layer they go to. Stored cursors count cells, so a
  // new size moves them in pixels: row 3 is at 48 with cells 16 high and at 24 with cells 8 high.
  font_name_ = c.name;
  font_size_ = static_cast<float>(c.size);
  LayerTextState& ts = state_.text_state(layers_.current_layer);
  ts.font = c.name;
  ts.size = c.size;
  return std::nullopt;
}

// Draws the text at once or queues it for typing, then moves the layer's cursor past it in both
// cases. A typed text stores its cursor again when it ends.
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::Print& c) {
  flush_points();
  const std::uint8_t layer = resolve(c.layer);
  ensure(layer);
  const LayerTextState ts = state_.text_state(layer);
  const auto [cw, ch] = usable_cell(text_->cell_size(font_name_, font_size_));
  TextWindow win{0, 0, sat_i32(state_.screen_width), sat_i32(state_.screen_height)};
  // The command's own window wins over the layer's, and that over the whole screen. window_x1
  // decides whether the command has one; its other missing sides fall back to the screen's.
  if (c.window_x1) {
    win = TextWindow{*c.window_x1, c.window_y1.value_or(0), c.window_x2.value_or(sat_i32(state_.screen_width)),
                     c.window_y2.value_or(sat_i32(state_.screen_height))};
  } else if (ts.window) {
    win = TextWindow{(*ts.window)[0], (*ts.window)[1], (*ts.window)[2], (*ts.window)[3]};
  }
  // A given x or y is used as it is; otherwise the cursor counts from the window corner plus the
  // origin. With x1 = 100, origin 4, column 3 and cells 8 wide, the text starts at 128.
  const std::int32_t x = c.x ? *c.x : sat_i32(std::int64_t{win.x1} + ts.origin_x + std::int64_t{ts.col} * cw);
  const std::int32_t y = c.y ? *c.y : sat_i32(std::int64_t{win.y1} + ts.origin_y + std::int64_t{ts.row} * ch);
  // A rate of 0 counts as no rate. With one, nothing is drawn here: step_typewriter types the job
  // later, starting from the position and colours recorded now.
  if (c.rate && *c.rate != 0) {
    TypewriterJob job;
    job.text = c.text;
    job.font = font_name_;
    job.background = ts.bg;
    job.last_step = now_();
    job.x1 = win.x1;
    job.y1 = win.y1;
    job.x2 = win.x2;
    job.y2 = win.y2;
    job.interval = *c.rate;
    job.cursor_x = x;
    job.cursor_y = y;
    job.offset_x = ts.origin_x;
    job.offset_y = ts.origin_y;
    job.foreground = ts.fg;
    job.size = font_size_;
    job.width_factor = text_->width_factor(font_name_).value_or(kDefaultWidthFactor);
    job.line_height_factor = text_->line_height_factor(font_name_).value_or(kDefaultLineHeightFactor);
    job.word_wrap = c.word_wrap;
    job.newline = !c.no_newline;
    job.layer = layer;
    typewriter_.push(std::move(job));
  } else {
    std::optional<std::uint32_t> bg;
    if (ts.bg) bg = pack_rgba(colour(*ts.bg));
    print_pieces(c.word_wrap, layer, c.text, x, y, win, ts.origin_x, pack_rgba(colour(ts.fg)), bg);
  }
  const auto [px, py] = advance_text_cursor_cells(c.text, x, y, win, ts.origin_x, sat_i32(cw), sat_i32(ch),
                                                  c.word_wrap);
  // The reverse of the start calculation: 128 - 100 - 4 is 24, and 24 / 8 is column 3. A position
  // between cells is truncated, and usable_cell keeps the divisor at 1 or more.
  const std::int64_t col = (std::int64_t{px} - win.x1 - ts.origin_x) / cw;
  const std::int64_t row = (std::int64_t{py} - win.y1 - ts.origin_y) / ch;
  LayerTextState& st = state_.text_state(layer);
  // Without a newline the next PRINT continues right after this text; with one it starts at column
  // 0 of the row below.
  if (c.no_newline) {
    st.row = sat_i32(row);
    st.col = sat_i32(col);
  } else {
    st.row = sat_i32(row + 1);
    st.col = 0;
  }
  return std::nullopt;
}

// Draws at the given pixel position without wrapping and leaves the layer's cursor where it was.
// Colours that are not given come from the layer.
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::PrintAt& c) {
  flush_points();
  const std::uint8_t layer = resolve(c.layer);
  ensure(layer);
  const LayerTextState& ts = state_.text_state(layer);
  const std::int32_t fg = c.color.value_or(ts.fg);
  std::optional<std::int32_t> bgi = c.bg ? c.bg : ts.bg;
  std::optional<std::uint32_t> bg;
  if (bgi) bg = pack_rgba(colour(*bgi));
  (void)draw_text_run(layer, c.text, c.x, c.y, pack_rgba(colour(fg)), bg);
  return std::nullopt;
}

// No texture name removes the custom cursor, whereas a name that is not held leaves the present
// cursor as it is.
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetCursor& c) {
  if (!c.texture) {
    renderer_->clear_cursor_texture();
    return std::nullopt;
  }
  const ImageData* img = textures_.image(*c.texture);
  if (!img) return std::nullopt;
  // The hotspot defaults to the middle of the image, (16, 16) for one of 32 x 32.
  const std::uint32_t hx = c.hotspot_x.value_or(img->width / 2), hy = c.hotspot_y.value_or(img->height / 2);
  (void)renderer_->set_cursor_texture(img->pixels, img->width, img->height, hx, hy);
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::StartLineInput& c) {
  // The points a frame batch queued before it are drawn first, as for PRINT: they are shown with the
  // prompt while the line is typed.
  flush_points();
  renderer_->enable_text_input();
  const std::uint8_t layer = resolve(c.layer);
  ensure(layer);
  const LayerTextState ts = state_.text_state(layer);
  const auto [cw, ch] = text_->cell_size(font_name_, font_size_);
  // Kept in 64 bits until the end, so that adding the prompt's width cannot overflow before the
  // position is saturated.
  std::int64_t x = c.x ? std::int64_t{*c.x} : std::int64_t{cw} * ts.col + ts.origin_x;
  const std::int64_t y = c.y ? std::int64_t{*c.y} : std::int64_t{ch} * ts.row + ts.origin_y;
  if (c.prompt && !c.prompt->empty()) {
    std::optional<std::uint32_t> bg;
    if (ts.bg) bg = pack_rgba(colour(*ts.bg));
    // The typed text begins where the prompt ends, using its full width even if part of it was cut
    // off.
    x += draw_text_run(layer, *c.prompt, sat_i32(x), sat_i32(y), pack_rgba(colour(ts.fg)), bg);
  }
  line_input_.start();
  // Typed ahead to its Enter: the line is reported with the next window events.
  if (!line_input_.active) renderer_->disable_text_input();
  line_input_.cursor_text = c.cursor_char.value_or("_");
  line_input_.layer = layer;
  line_input_.x = sat_i32(x);
  line_input_.y = sat_i32(y);
  // The cursor starts out visible with its blink timed from now, whatever phase an earlier input
  // ended in.
  line_input_.cursor_visible = true;
  line_input_.blink_timer = now_();
  return std::nullopt;
}

// Text input is switched off and typed-ahead keys are forgotten even when no line is being read.
// The cancelled event is sent only for an active input, so cancelling twice reports it once.
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::CancelLineInput&) {
  renderer_->disable_text_input();
  line_input_.forget_typed_ahead();
  if (line_input_.active) {
    line_input_.text.clear();
    line_input_.active = false;
    events_.push_back(GfxEvent::LineInputCancelled{});
  }
  return std::nullopt;
}

// Carries out what the typewriter has due, in order: start and finish become events, characters
// are drawn, and the end of a job updates the layer's cursor.
void GfxEngine::step_typewriter() {
  for (const auto& o : typewriter_.step(*text_, now_())) {
    switch (o.kind) {
      case TypewriterOutput::Kind::Started:
        events_.push_back(GfxEvent::TypingStarted{});
        break;
      case TypewriterOutput::Kind::Finished:
        events_.push_back(GfxEvent::TypingFinished{});
        break;
      case TypewriterOutput::Kind::Char: {
        std::optional<std::uint32_t> bg;
        if (o.background) bg = pack_rgba(colour(*o.background));
        const std::uint32_t w =
            draw_text_run(o.layer, utf8::encode(static_cast<char32_t>(o.code_point)), o.x, o.y,
                          pack_rgba(colour(o.foreground)), bg);
        // The width actually drawn is fed back into the job, so the next character follows this
        // one in proportional fonts too. There may be no job left at the front.
        if (TypewriterJob* job = typewriter_.front()) job->cursor_x = sat_i32(std::int64_t{job->cursor_x} + w);
        break;
      }
      case TypewriterOutput::Kind::Ended: {
        const auto [cw, ch] = text_->cell_size(font_name_, font_size_);
        // Cell sides below 2 count as 1, which keeps the divisions below from dividing by zero.
        const std::int64_t cwu = cw < 2 ? 1 : cw, chu = ch < 2 ? 1 : ch;
        // The same conversion as in PRINT: an end at y = 48 in a window from 0, with no offset and
        // cells 16 high, is row 3, and a newline makes it row 4, column 0.
        std::int64_t row = (std::int64_t{o.y} - o.y1 - o.offset_y) / chu;
        std::int64_t col = (std::int64_t{o.x} - o.x1 - o.offset_x) / cwu;
        if (o.newline) {
          col = 0;
          ++row;
        }
        LayerTextState& st = state_.text_state(o.layer);
        st.row = sat_i32(row);
        st.col = sat_i32(col);
        break;
      }
    }
  }
}

}  // namespace zv::gfx
