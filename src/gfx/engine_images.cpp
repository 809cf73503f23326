// Texture and image commands: loading, creating, capturing, joining and drawing images.
#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

#include "gfx/aseprite.h"
#include "gfx/engine.h"
#include "gfx/engine_numeric.h"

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
  if (w == 0 || h == 0 || !rt) return std::nullopt;
  // A rectangle that starts left of or above the layer, or that no texture could hold, is not copied.
  if (ox < 0 || oy < 0 ||
      !check_image_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)).ok()) {
    return std::nullopt;
  }
  const auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
  if (auto room = textures_.check_room(c.name, uw, uh); !room) {
    return gfx_error("GetImage", "Cannot copy image '" + c.name + "': " + room.error(),
                     std::string(kFreeImagesHint));
  }
  auto copy = renderer_->copy_texture_region(
      *rt, PixelRegion{static_cast<std::uint32_t>(ox), static_cast<std::uint32_t>(oy), uw, uh});
  if (!copy) return std::nullopt;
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

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::PutImage& c) {
  flush_points();
  const std::uint8_t layer = resolve(c.layer);
  const ImageData* img = textures_.image(c.texture);
  if (!img) return std::nullopt;
  const std::uint32_t fw = img->fw(), fh = img->fh();
  // A frame wider than the image (or of width 0) counts one column, so no division by zero.
  const std::uint32_t columns = fw == 0 ? 1 : std::max<std::uint32_t>(1, img->width / fw);
  const bool map_mode = c.map.has_value();

  TexRegion src{0, 0, img->width, img->height};
  if (c.region) {
    src = TexRegion{static_cast<std::int32_t>(c.region->x1), static_cast<std::int32_t>(c.region->y1),
                    c.region->x2 - c.region->x1, c.region->y2 - c.region->y1};
  } else if (c.frame) {
    src = TexRegion{static_cast<std::int32_t>(static_cast<std::uint64_t>(fw) * (*c.frame % columns)),
                    static_cast<std::int32_t>(static_cast<std::uint64_t>(fh) * (*c.frame / columns)), fw, fh};
  }
  auto sized = [&](double w, double h) -> std::pair<std::uint32_t, std::uint32_t> {
    if (c.scale_to) return {to_u32_sat(c.scale_to->first), to_u32_sat(c.scale_to->second)};
    if (c.scale) return {to_u32_sat(w * c.scale->first), to_u32_sat(h * c.scale->second)};
    return {to_u32_sat(w), to_u32_sat(h)};
  };
  const auto [dw, dh] = sized(src.width, src.height);
  const float angle = c.rotate.value_or(0.0f);
  const bool turned = std::fabs(angle) > 0.0001f || c.flip_x || c.flip_y;

  (void)textures_.upload(c.texture, *renderer_);
  std::optional<TextureId> tex = textures_.image_target(c.texture);
  if (!tex) tex = textures_.texture(c.texture);
  if (!tex) return std::nullopt;
  renderer_->set_texture_alpha(*tex, c.alpha ? alpha_byte(*c.alpha) : 255);

  std::optional<TextureId> target = layers_.render_target(layer);
  std::string slot_image;
  if (!target) {
    if (layer < kFirstImageSlot) {
      ensure(layer);
      target = layers_.render_target(layer);
    } else if (const std::string* name = textures_.slot_name(layer)) {
      slot_image = *name;
      target = textures_.render_target(slot_image, *renderer_);
    }
  }
  if (!target) return std::nullopt;

  const TextureId t = *tex;
  DrawCallback draw;
  if (map_mode) {
    const auto [tw, th] = sized(fw, fh);
    const auto& rows = *c.map;
    const double grid_w = static_cast<double>(tw) * (rows.empty() ? 0 : rows.front().size());
    const double grid_h = static_cast<double>(th) * rows.size();
    const Quad grid =
        sprite_quad(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(grid_w),
                    static_cast<float>(grid_h), angle, c.rotate_origin, false, false);
    draw = [&, t, tw = tw, th = th, grid](DrawRecorder& r) {
      for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t col = 0; col < rows[row].size(); ++col) {
          const std::int32_t tile = rows[row][col];
          if (tile < 0) continue;
          const auto ut = static_cast<std::uint32_t>(tile);
          const TexRegion ts{static_cast<std::int32_t>(static_cast<std::uint64_t>(fw) * (ut % columns)),
                             static_cast<std::int32_t>(static_cast<std::uint64_t>(fh) * (ut / columns)), fw,
                             fh};
          if (!turned) {
            r.draw_texture(t, ts, to_i32_sat(c.x + static_cast<double>(col) * tw),
                           to_i32_sat(c.y + static_cast<double>(row) * th), to_i32_sat(tw), to_i32_sat(th));
            continue;
          }
          // The tile's share of the turned grid, mirrored with the whole grid.
          if (grid_w <= 0.0 || grid_h <= 0.0) continue;
          float a0 = static_cast<float>(col * tw / grid_w), a1 = static_cast<float>((col + 1) * tw / grid_w);
          float b0 = static_cast<float>(row * th / grid_h), b1 = static_cast<float>((row + 1) * th / grid_h);
          if (c.flip_x) std::tie(a0, a1) = std::make_pair(1.0f - a1, 1.0f - a0);
          if (c.flip_y) std::tie(b0, b1) = std::make_pair(1.0f - b1, 1.0f - b0);
          const Vec2 tl = grid.corners[0], tr = grid.corners[1], bl = grid.corners[2];
          auto at = [&](float fx, float fy) {
            return Vec2{tl.x + (tr.x - tl.x) * fx + (bl.x - tl.x) * fy,
                        tl.y + (tr.y - tl.y) * fx + (bl.y - tl.y) * fy};
          };
          const Quad uv = sprite_quad(0, 0, 1, 1, 0, std::nullopt, c.flip_x, c.flip_y);
          r.draw_texture_quad(t, ts, {at(a0, b0), at(a1, b0), at(a0, b1), at(a1, b1)}, uv.uvs);
        }
      }
    };
  } else if (!turned) {
    draw = [t, src, x = c.x, y = c.y, dw = dw, dh = dh](DrawRecorder& r) {
      r.draw_texture(t, src, x, y, to_i32_sat(dw), to_i32_sat(dh));
    };
  } else {
    const Quad q = sprite_quad(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(dw),
                               static_cast<float>(dh), angle, c.rotate_origin, c.flip_x, c.flip_y);
    draw = [t, src, q](DrawRecorder& r) { r.draw_texture_quad(t, src, q.corners, q.uvs); };
  }
  (void)renderer_->draw_to_texture(*target, draw);
  if (layer >= kFirstImageSlot && !slot_image.empty()) textures_.drop_upload(slot_image, *renderer_);
  return std::nullopt;
}

}  // namespace zv::gfx
