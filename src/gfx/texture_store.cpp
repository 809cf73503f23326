/*
 * Decodes pictures within a pixel budget and keeps them by name, together with the GPU textures
 * made from them. The free functions decode against a count of held pixels that the caller passes
 * in; store_decoded then checks the room again against the store's own count. A new image goes in
 * by one path: its old GPU copies are freed, the old entry is taken off the counts, and the new
 * one is added. That order matters because GPU bytes are worked out from the size in images_, so a
 * texture must be counted and freed while the image it was made for is stored.
 */
#include "gfx/texture_store.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "gfx/aseprite.h"
#include "util/base64.h"

namespace zv::gfx {

Result<DecodedImage> decode_base64_image(std::string_view text, std::uint64_t held) {
  auto bytes = base64::decode_strict(text);
  if (!bytes) return err("Base64 decode error: " + bytes.error());
  return decode_image_file(bytes->data(), bytes->size(), held);
}

// The size comes from a probe of the header, so a picture that does not fit is refused before its
// pixels are decoded. The same header is then handed to the decoder.
Result<DecodedImage> decode_image_file(const std::uint8_t* data, std::size_t size, std::uint64_t held) {
  auto header = probe_image(data, size);
  if (!header) return err("Image decode error: " + header.error());
  if (auto room = pixel_room(held, header->width, header->height); !room) return err(room.error());
  return decode_image(data, size, *header);
}

Result<DecodedImage> decode_aseprite_file(std::span<const std::uint8_t> file, std::uint64_t held,
                                          const std::atomic<bool>* stop) {
  auto header = read_aseprite_header(file);
  if (!header) return err(std::string(kAsepriteParseFailure) + header.error());
  if (header->frames == 0) return err(std::string("ASE file has no frames"));
  // The room is that of the whole sheet, not of one frame: ten frames of 64x64 side by side need
  // 640x64, which is 40960 pixels.
  if (auto room = pixel_room(held, header->sheet_width(), header->canvas_height); !room) return err(room.error());
  auto sheet = read_aseprite_sheet(file, {}, stop);
  if (!sheet) return err(std::string(kAsepriteParseFailure) + sheet.error());
  DecodedImage image;
  image.width = sheet->sheet_width();
  image.height = sheet->canvas_height;
  // A fully transparent sheet is made only here, once its room is known.
  if (sheet->blank)
    image.pixels.assign(std::size_t{4} * image.width * image.height, 0);
  else
    image.pixels = std::move(sheet->rgba);
  return image;
}

// An image already stored under the name is left out of the check, so loading a picture again does
// not count it twice. When the check fails nothing has been dropped yet, and the old image stays
// with its textures.
Result<std::pair<std::uint32_t, std::uint32_t>> TextureStore::store_decoded(
    const std::string& name, DecodedImage image, std::optional<std::uint32_t> frame_width,
    std::optional<std::uint32_t> frame_height, Renderer& renderer) {
  const std::uint32_t uw = image.width, uh = image.height;
  if (auto room = check_room(name, uw, uh); !room) return err(room.error());
  store_pixels(name, uw, uh, std::move(image.pixels), frame_width, frame_height, renderer);
  return std::make_pair(uw, uh);
}

namespace {

// The 64-bit 4 comes first so that the whole product is 64 bits wide; 40000x40000 gives 6400000000
// bytes, more than 32 bits hold.
std::uint64_t gpu_bytes_of(const ImageData& img) { return std::uint64_t{4} * img.width * img.height; }

}  // namespace

// The image must be in images_ by now, or its bytes are not counted. An id already recorded here
// would be overwritten without being freed, so callers first make sure that the name has none in
// this map.
void TextureStore::keep_gpu_copy(GpuCopies& copies, const std::string& name, TextureId id) {
  copies[name] = id;
  if (auto it = images_.find(name); it != images_.end()) held_gpu_bytes_ += gpu_bytes_of(it->second);
}

// Must run before the image is replaced or removed: the bytes taken off come from its stored size
// and have to equal those added. A 100x50 image adds 20000 bytes per copy and gives back 20000. A
// name without a copy is left alone, so calling twice does no harm.
void TextureStore::free_gpu_copy(GpuCopies& copies, const std::string& name, Renderer& renderer) {
  auto it = copies.find(name);
  if (it == copies.end()) return;
  renderer.free_texture(it->second);
  copies.erase(it);
  if (auto img = images_.find(name); img != images_.end()) held_gpu_bytes_ -= gpu_bytes_of(img->second);
}

void TextureStore::drop_gpu_copies(const std::string& name, Renderer& renderer) {
  free_gpu_copy(textures_, name, renderer);
  free_gpu_copy(image_targets_, name, renderer);
}

// Does not check the budget itself; store_decoded calls check_room first, and other callers have
// to do the same.
void TextureStore::store_pixels(const std::string& name, std::uint32_t width, std::uint32_t height,
                                std::vector<std::uint8_t> pixels, std::optional<std::uint32_t> frame_width,
                                std::optional<std::uint32_t> frame_height, Renderer& renderer) {
  drop_gpu_copies(name, renderer);
  // Pixels must cover the whole image; anything else is padded or cut so uploads never overrun.
  pixels.resize(static_cast<size_t>(width) * height * 4, 0);
  put_image(name, ImageData{std::move(pixels), frame_width, frame_height, width, height});
}

// The subtraction cannot wrap below zero, since put_image added the same product when the image
// came in.
std::uint64_t TextureStore::held_pixels_besides(const std::string& name) const {
  std::uint64_t held = held_pixels_;
  if (auto it = images_.find(name); it != images_.end())
    held -= std::uint64_t{it->second.width} * it->second.height;
  return held;
}

// Held pixels are capped at the budget before the subtraction, which would otherwise wrap to a
// huge number when more is held than allowed. With a budget of 100 and 60 held, 8x5 fits exactly
// and 41x1 does not; with 120 held the room left is 0.
Status pixel_room(std::uint64_t held, std::uint64_t width, std::uint64_t height, std::uint64_t budget) {
  const std::uint64_t wanted = width * height;
  if (wanted <= budget - std::min(held, budget)) return {};
  return err("no room for another " + std::to_string(width) + "x" + std::to_string(height) +
             " image: the images held take " + std::to_string(held) + " of the " + std::to_string(budget) +
             " pixels a game may keep (free images it no longer needs)");
}

Status TextureStore::check_room(const std::string& name, std::uint64_t width, std::uint64_t height) const {
  return pixel_room(held_pixels_besides(name), width, height, pixel_budget_);
}

// Called with the image's GPU copies dropped.
void TextureStore::put_image(const std::string& name, ImageData image) {
  // The old entry has to go first: its pixels come off the counts here, and emplace would leave an
  // existing entry in place and ignore the new image.
  if (auto it = images_.find(name); it != images_.end()) drop_image(it);
  held_pixels_ += std::uint64_t{image.width} * image.height;
  // Read before the move below, which takes the pixels out of the image.
  held_pixel_bytes_ += image.pixels.size();
  images_.emplace(name, std::move(image));
}

// Takes the entry off both counts while it can still be read, then erases it, so the iterator is
// no longer valid afterwards. GPU copies are not touched.
void TextureStore::drop_image(std::unordered_map<std::string, ImageData>::iterator it) {
  held_pixels_ -= std::uint64_t{it->second.width} * it->second.height;
  held_pixel_bytes_ -= it->second.pixels.size();
  images_.erase(it);
}

// The store takes over the texture: a later replacement or free of the name releases it through
// the renderer. The frame size is set to the whole image, so has_frames() is true for it.
void TextureStore::register_texture(const std::string& name, TextureId id, std::uint32_t width,
                                    std::uint32_t height, Renderer& renderer) {
  drop_gpu_copies(name, renderer);
  put_image(name, ImageData{{}, width, height, width, height});
  keep_gpu_copy(textures_, name, id);
}

void TextureStore::free(const std::string& name, Renderer& renderer) {
  drop_gpu_copies(name, renderer);
  // Slots are keyed by number, so all are searched; several may name the same image, and a slot
  // may name one that was never stored.
  std::erase_if(slots_, [&](const auto& slot) { return slot.second == name; });  // its drawing target is free
  if (auto it = images_.find(name); it != images_.end()) drop_image(it);
}

// Pixels and textures stay as they are, because the frame size only changes how the image is cut.
// Unknown names are ignored.
void TextureStore::set_frame_size(const std::string& name, std::uint32_t frame_width,
                                  std::uint32_t frame_height) {
  if (auto it = images_.find(name); it != images_.end()) {
    it->second.frame_width = frame_width;
    it->second.frame_height = frame_height;
  }
}

void TextureStore::bind_slot(std::uint8_t slot, std::string name) { slots_[slot] = std::move(name); }

const std::string* TextureStore::slot_name(std::uint8_t slot) const {
  auto it = slots_.find(slot);
  return it == slots_.end() ? nullptr : &it->second;
}

// The pointer stays good while other images come and go, but storing, registering or freeing this
// name erases the entry it points to.
const ImageData* TextureStore::image(const std::string& name) const {
  auto it = images_.find(name);
  return it == images_.end() ? nullptr : &it->second;
}

std::optional<TextureId> TextureStore::texture(const std::string& name) const {
  auto it = textures_.find(name);
  if (it == textures_.end()) return std::nullopt;
  return it->second;
}

std::optional<TextureId> TextureStore::image_target(const std::string& name) const {
  auto it = image_targets_.find(name);
  if (it == image_targets_.end()) return std::nullopt;
  return it->second;
}

// An existing texture is returned without comparing it to the pixels, so a stale one has to go
// through drop_upload first.
std::optional<TextureId> TextureStore::upload(const std::string& name, Renderer& renderer) {
  if (auto t = texture(name)) return t;
  auto it = images_.find(name);
  if (it == images_.end()) return std::nullopt;
  const ImageData& img = it->second;
  auto made = renderer.create_texture(img.width, img.height, img.pixels);
  if (!made) return std::nullopt;
  keep_gpu_copy(textures_, name, made.value());
  return made.value();
}

void TextureStore::drop_upload(const std::string& name, Renderer& renderer) {
  free_gpu_copy(textures_, name, renderer);
}

void TextureStore::ensure_sprite_textures(const std::vector<std::string>& names, Renderer& renderer) {
  for (const auto& name : names) {
    // Either kind of copy will do here, unlike in upload, which looks only at textures_.
    if (gpu_copy(name)) continue;
    auto it = images_.find(name);
    if (it == images_.end()) continue;
    const ImageData& img = it->second;
    auto made = renderer.create_texture(img.width, img.height, img.pixels);
    if (!made) {
      std::fprintf(stderr, "[tivragfx] Failed to create sprite texture '%s' (%ux%u): %s\n", name.c_str(),
                   img.width, img.height, made.error().c_str());
      // A failure skips this image only; the remaining names are still tried.
      continue;
    }
    keep_gpu_copy(textures_, name, made.value());
  }
}

// The upload, if there is one, is kept beside the new copy and both count in held_gpu_bytes_ until
// drop_upload is called.
std::optional<TextureId> TextureStore::render_target(const std::string& name, Renderer& renderer) {
  if (auto t = image_target(name)) return t;
  auto it = images_.find(name);
  if (it == images_.end()) return std::nullopt;
  const ImageData& img = it->second;
  auto made = renderer.create_render_target(img.width, img.height);
  if (!made) return std::nullopt;
  if (!img.pixels.empty()) {
    (void)renderer.update_texture(made.value(), img.pixels, img.width * 4);
  } else if (auto held = texture(name)) {
    // A captured region lives only in its texture: the copy starts as that, copied without blending.
    const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(img.width, INT32_MAX));
    // Sizes are unsigned but the draw takes signed ones, so they are capped rather than allowed to
    // turn negative.
    const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(img.height, INT32_MAX));
    const TextureId source = *held;
    (void)renderer.draw_to_texture(made.value(), [source, w, h](DrawRecorder& r) {
      // With blending on, partly transparent pixels would mix with what the new target holds
      // instead of replacing it.
      r.set_blend(false);
      r.draw_texture(source, std::nullopt, 0, 0, w, h);
    });
  }
  keep_gpu_copy(image_targets_, name, made.value());
  return made.value();
}

std::vector<std::string> TextureStore::image_names() const {
  std::vector<std::string> names;
  names.reserve(images_.size());
  for (const auto& [n, _] : images_) names.push_back(n);
  // The map has no fixed order, so sorting makes the list the same from call to call.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zv::gfx
