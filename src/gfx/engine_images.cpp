// Texture and image commands: loading, creating, capturing, joining and drawing images.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "gfx/aseprite.h"
#include "gfx/engine.h"
#include "gfx/engine_numeric.h"
#include "gfx/sprite_sheet.h"

namespace zv::gfx {

namespace {
constexpr std::string_view kFreeImagesHint = "Free images the game no longer needs with FREE IMAGE";

// The reply to a load whose picture could not be read or stored.
GfxEvent load_failure(const GfxEngine& engine, const std::string& name, bool sheet, const std::string& why) {
  // An Aseprite file the reader refuses: its fault is told as the reader tells it.
  if (why.starts_with(kAsepriteParseFailure))
    return engine.gfx_error("LoadSpriteSheet", why, std::string("Check that the ASE file is valid"));
  if (sheet) {
    return engine.gfx_error("LoadSpriteSheet", "Failed to load sprite sheet '" + name + "': " + why,
                            std::string("Check that the image file is valid and in a supported format"));
  }
  return engine.gfx_error(
      "LoadTexture", "Failed to load texture '" + name + "': " + why,
      std::string("Check that the image file is valid and in a supported format (PNG, JPG, GIF, etc.)"));
}
}  // namespace

Result<DecodedImage> decode_picture(const LocalPicture* local, std::string_view base64, std::uint64_t held,
                                    const std::atomic<bool>* stop) {
  if (!local) return decode_base64_image(base64, held);
  if (local->aseprite) return decode_aseprite_file(local->file, held, stop);
  return decode_image_file(local->file.data(), local->file.size(), held);
}

std::optional<GfxEvent> GfxEngine::load_texture(std::string name, std::optional<std::string> data,
                                                std::shared_ptr<LocalPicture> local,
                                                std::optional<std::string> hash,
                                                std::optional<std::uint32_t> fw,
                                                std::optional<std::uint32_t> fh, bool sheet) {
  const char* op = sheet ? "LoadSpriteSheet" : "LoadTexture";
  if (local || data) {
    // The pixels the other images take now bound the decode; the store checks again when it ends.
    // The job owns what it decodes (a local file with its room among the waiting bytes, given back
    // when the decode ends or the load is dropped).
    PendingLoad load{std::move(name), fw, fh, sheet};
    auto decode = [local = std::move(local), text = data ? std::move(*data) : std::string(),
                   held = textures_.held_pixels_besides(load.name), stop = loads_.stop_flag()] {
      return decode_picture(local.get(), text, held, stop.get());
    };
    if (background_decoding_) {
      later_ = loads_.queue(std::move(load), std::move(decode));
      return std::nullopt;
    }
    // Decoded here and now; what the job held goes before the picture is stored.
    Result<DecodedImage> decoded = [job = std::move(decode)] { return job(); }();
    return store_load(std::move(load), std::move(decoded));
  }
  if (const ImageData* img = textures_.image(name)) {
    return GfxEvent::ResourceLoaded{std::move(name), img->width, img->height};
  }
  if (hash) return GfxEvent::CacheMiss{std::move(*hash)};
  if (sheet) {
    return gfx_error(
        op, "No sprite sheet data provided for '" + name + "'",
        std::string("Load the sheet with LOADPNG \"file\", \"name\" AS SPRITESHEET(width, height)"));
  }
  return gfx_error(op, "No image data provided for '" + name + "'",
                   std::string("Load the image with LOADPNG \"file\", \"name\""));
}

GfxEvent GfxEngine::store_load(PendingLoad load, Result<DecodedImage> decoded) {
  Result<std::pair<std::uint32_t, std::uint32_t>> stored =
      decoded ? textures_.store_decoded(load.name, std::move(decoded).value(), load.frame_width, load.frame_height,
                                        *renderer_)
              : Result<std::pair<std::uint32_t, std::uint32_t>>(err(decoded.error()));
  if (!stored) return load_failure(*this, load.name, load.sheet, stored.error());
  return GfxEvent::ResourceLoaded{std::move(load.name), stored->first, stored->second};
}

std::vector<std::pair<std::uint64_t, GfxEvent>> GfxEngine::take_late_replies() {
  std::vector<std::pair<std::uint64_t, GfxEvent>> out;
  for (auto& [ticket, load, decoded] : loads_.take_finished())
    out.emplace_back(ticket, store_load(std::move(load), std::move(decoded)));
  return out;
}

void GfxEngine::drop_late_replies() { loads_.drop(); }

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::CreateTexture& c) {
  if (auto ok = check_image_size(c.width, c.height); !ok) {
    return gfx_error("CreateTexture", "Cannot create texture '" + c.name + "': " + ok.error(),
                     std::string("Use a smaller texture size"));
  }
  if (auto room = textures_.check_room(c.name, c.width, c.height); !room) {
    return gfx_error("CreateTexture", "Cannot create texture '" + c.name + "': " + room.error(),
                     std::string(kFreeImagesHint));
  }
  const Rgba col = colour(c.color);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(c.width) * c.height * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) std::copy(col.begin(), col.end(), px.begin() + i);
  textures_.store_pixels(c.name, c.width, c.height, std::move(px), std::nullopt, std::nullopt, *renderer_);
  return GfxEvent::ResourceLoaded{std::move(c.name), c.width, c.height};
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::GetImage& c) {
  const std::uint8_t layer = resolve(c.layer);
  const std::int64_t w = std::llabs(std::int64_t{c.x2} - c.x1), h = std::llabs(std::int64_t{c.y2} - c.y1);
  const std::int32_t ox = std::min(c.x1, c.x2), oy = std::min(c.y1, c.y2);
  auto rt = layers_.render_target(layer);
  // An empty rectangle, a layer without a texture (an image slot among them), a rectangle that starts
  // left of or above the layer, or one larger than any layer: nothing is made, and the answer says so.
  if (w == 0 || h == 0 || !rt) return GfxEvent::Ack{};
  if (ox < 0 || oy < 0 ||
      !check_image_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)).ok()) {
    return GfxEvent::Ack{};
  }
  const auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
  if (auto room = textures_.check_room(c.name, uw, uh); !room) {
    return gfx_error("GetImage", "Cannot copy image '" + c.name + "': " + room.error(),
                     std::string(kFreeImagesHint));
  }
  auto copy = renderer_->copy_texture_region(
      *rt, PixelRegion{static_cast<std::uint32_t>(ox), static_cast<std::uint32_t>(oy), uw, uh});
  if (!copy) {
    return gfx_error("GetImage", "Cannot copy image '" + c.name + "': " + copy.error(),
                     std::string("Capture a smaller part of the screen"));
  }
  textures_.register_texture(c.name, copy.value(), uw, uh, *renderer_);
  return GfxEvent::ResourceLoaded{std::move(c.name), uw, uh};
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::TextToImage& c) {
  const std::string font = c.font_name.value_or(font_name_);
  std::optional<RenderedText> img;
  if (!c.text.empty()) {
    img = text_->render_text(c.text, font, static_cast<float>(c.font_size), 0xFFFFFFFFu, std::nullopt);
  }
  const bool fits = img && img->width != 0 && img->height != 0 && check_image_size(img->width, img->height).ok();
  if (auto room = textures_.check_room(c.name, fits ? img->width : 1, fits ? img->height : 1); !room) {
    return gfx_error("TextToImage", "Cannot make image '" + c.name + "': " + room.error(),
                     std::string(kFreeImagesHint));
  }
  if (!fits) {
    textures_.store_pixels(c.name, 1, 1, std::vector<std::uint8_t>(4, 0), std::nullopt, std::nullopt,
                           *renderer_);
    return GfxEvent::ResourceLoaded{std::move(c.name), 1u, 1u};
  }
  const std::uint32_t w = img->width, h = img->height;
  textures_.store_pixels(c.name, w, h, std::move(img->rgba), std::nullopt, std::nullopt, *renderer_);
  return GfxEvent::ResourceLoaded{std::move(c.name), w, h};
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::ToSpriteSheet& c) {
  if (c.source_images.empty()) return std::nullopt;
  const ImageData* first = textures_.image(c.source_images.front());
  if (!first) return std::nullopt;
  const std::uint32_t W = first->width, H = first->height;
  const std::uint64_t n = c.source_images.size();
  if (auto ok = check_image_size(n * W, H); !ok) {
    return gfx_error("ToSpriteSheet", "Cannot build sprite sheet '" + c.output_name + "': " + ok.error(),
                     std::string("Use fewer or smaller images"));
  }
  if (auto room = textures_.check_room(c.output_name, n * W, H); !room) {
    return gfx_error("ToSpriteSheet", "Cannot build sprite sheet '" + c.output_name + "': " + room.error(),
                     std::string(kFreeImagesHint));
  }
  const std::uint32_t sheet_w = static_cast<std::uint32_t>(n * W);
  std::vector<std::uint8_t> sheet(static_cast<std::size_t>(sheet_w) * H * 4, 0);
  for (std::size_t i = 0; i < c.source_images.size(); ++i) {
    const ImageData* img = textures_.image(c.source_images[i]);
    if (!img || img->pixels.empty()) continue;
    const std::uint32_t cw = std::min(img->width, W), ch = std::min(img->height, H);
    for (std::uint32_t y = 0; y < ch; ++y) {
      const auto* src = img->pixels.data() + (static_cast<std::size_t>(y) * img->width) * 4;
      auto* dst = sheet.data() + (static_cast<std::size_t>(y) * sheet_w + i * W) * 4;
      std::copy(src, src + static_cast<std::size_t>(cw) * 4, dst);
    }
  }
  textures_.store_pixels(c.output_name, sheet_w, H, std::move(sheet), W, H, *renderer_);
  return GfxEvent::ResourceLoaded{std::move(c.output_name), sheet_w, H};
}

namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

// The size PUTIMAGE draws w x h pixels of an image at: its SCALETO, else that size scaled, else that
// size; truncated, negative sizes giving 0.
Size put_size(const GfxCommand::PutImage& c, double w, double h) {
  if (c.scale_to) return {to_u32_sat(c.scale_to->first), to_u32_sat(c.scale_to->second)};
  if (c.scale) return {to_u32_sat(w * c.scale->first), to_u32_sat(h * c.scale->second)};
  return {to_u32_sat(w), to_u32_sat(h)};
}

bool put_turned(const GfxCommand::PutImage& c) {
  return std::fabs(c.rotate.value_or(0.0f)) > 0.0001f || c.flip_x || c.flip_y;
}

// The part of the image one PUTIMAGE draws: its region, else its frame of the sheet, else the whole
// image; none for a frame of a sheet without frames.
std::optional<TexRegion> put_source(const GfxCommand::PutImage& c, const ImageData& img) {
  if (c.region) {
    return TexRegion{static_cast<std::int32_t>(c.region->x1), static_cast<std::int32_t>(c.region->y1),
                     c.region->x2 - c.region->x1, c.region->y2 - c.region->y1};
  }
  if (c.frame) return img.sheet().cell(*c.frame);
  return TexRegion{0, 0, img.width, img.height};
}

// One image: the source into its drawn rectangle at (x, y), or, turned or mirrored, into that
// rectangle turned about its origin point.
DrawCallback single_image_draw(const GfxCommand::PutImage& c, TextureId tex, TexRegion src) {
  const auto [dw, dh] = put_size(c, src.width, src.height);
  if (!put_turned(c)) {
    return [tex, src, x = c.x, y = c.y, dw = dw, dh = dh](DrawRecorder& r) {
      r.draw_texture(tex, src, x, y, to_i32_sat(dw), to_i32_sat(dh));
    };
  }
  const Quad q = sprite_quad(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(dw),
                             static_cast<float>(dh), c.rotate.value_or(0.0f), c.rotate_origin, c.flip_x, c.flip_y);
  return [tex, src, q](DrawRecorder& r) { r.draw_texture_quad(tex, src, q.corners, q.uvs); };
}

// A map of tiles: the grid of cells laid out from (x, y), each tw x th, turned and mirrored as one
// rectangle when the PUTIMAGE turns or mirrors.
struct TileGrid {
  const GfxCommand::PutImage& c;
  const std::vector<std::vector<std::int32_t>>& rows;
  std::uint32_t tw, th;
  double width, height;
  Quad turned;  // the whole grid turned
  Quad uv;      // texture corners of every tile, mirrored

  TileGrid(const GfxCommand::PutImage& cmd, const SpriteSheet& sheet)
      : c(cmd), rows(*cmd.map), tw(0), th(0), width(0), height(0), turned{}, uv{} {
    std::tie(tw, th) = put_size(c, sheet.frame_width(), sheet.frame_height());
    width = static_cast<double>(tw) * (rows.empty() ? 0 : rows.front().size());
    height = static_cast<double>(th) * rows.size();
    turned = sprite_quad(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(width),
                         static_cast<float>(height), c.rotate.value_or(0.0f), c.rotate_origin, false, false);
    uv = sprite_quad(0, 0, 1, 1, 0, std::nullopt, c.flip_x, c.flip_y);
  }

  // The corners of cell (row, col) within the turned grid, mirrored with the whole grid; none when
  // the grid has no area.
  std::optional<std::array<Vec2, 4>> turned_cell(std::size_t row, std::size_t col) const {
    if (width <= 0.0 || height <= 0.0) return std::nullopt;
    float a0 = static_cast<float>(col * tw / width), a1 = static_cast<float>((col + 1) * tw / width);
    float b0 = static_cast<float>(row * th / height), b1 = static_cast<float>((row + 1) * th / height);
    if (c.flip_x) std::tie(a0, a1) = std::make_pair(1.0f - a1, 1.0f - a0);
    if (c.flip_y) std::tie(b0, b1) = std::make_pair(1.0f - b1, 1.0f - b0);
    const Vec2 tl = turned.corners[0], tr = turned.corners[1], bl = turned.corners[2];
    auto at = [&](float fx, float fy) {
      return Vec2{tl.x + (tr.x - tl.x) * fx + (bl.x - tl.x) * fy, tl.y + (tr.y - tl.y) * fx + (bl.y - tl.y) * fy};
    };
    return std::array<Vec2, 4>{at(a0, b0), at(a1, b0), at(a0, b1), at(a1, b1)};
  }
};

// The tiles of a map, one per cell, cut from the sheet (numbers from 0; a negative one leaves its
// cell untouched).
DrawCallback tile_grid_draw(const GfxCommand::PutImage& c, TextureId tex, const SpriteSheet& sheet) {
  return [grid = TileGrid(c, sheet), tex, sheet, turned = put_turned(c)](DrawRecorder& r) {
    for (std::size_t row = 0; row < grid.rows.size(); ++row) {
      for (std::size_t col = 0; col < grid.rows[row].size(); ++col) {
        const std::int32_t tile = grid.rows[row][col];
        if (tile < 0) continue;
        const std::optional<TexRegion> src = sheet.cell(static_cast<std::uint32_t>(tile));
        if (!src) continue;
        if (!turned) {
          r.draw_texture(tex, *src, to_i32_sat(grid.c.x + static_cast<double>(col) * grid.tw),
                         to_i32_sat(grid.c.y + static_cast<double>(row) * grid.th), to_i32_sat(grid.tw),
                         to_i32_sat(grid.th));
        } else if (const auto corners = grid.turned_cell(row, col)) {
          r.draw_texture_quad(tex, *src, *corners, grid.uv.uvs);
        }
      }
    }
  };
}

}  // namespace

// PUTIMAGE: an image, a part of it or one of its frames, or a map of its tiles, drawn into a layer
// or an image slot. A frame or a map of a sheet without frames draws nothing.
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::PutImage& c) {
  flush_points();
  const std::uint8_t layer = resolve(c.layer);
  const ImageData* img = textures_.image(c.texture);
  if (!img) return std::nullopt;
  const SpriteSheet sheet = img->sheet();
  const std::optional<TexRegion> src = put_source(c, *img);
  if (c.map ? sheet.empty() : !src) return std::nullopt;

  const std::optional<TextureId> tex = textures_.drawn_texture(c.texture, *renderer_);
  if (!tex) return std::nullopt;
  renderer_->set_texture_alpha(*tex, c.alpha ? alpha_byte(*c.alpha) : 255);
  draw_to_layer(layer, c.map ? tile_grid_draw(c, *tex, sheet) : single_image_draw(c, *tex, *src));
  return std::nullopt;
}

}  // namespace zv::gfx
