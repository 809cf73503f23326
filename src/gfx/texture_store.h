// TextureStore: the engine's named images, their decoded pixels, the GPU textures made from
// them on demand, the render-target copies of images that were drawn into, and the image slots
// (drawing-target ids of 100 and above) that name images.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gfx/image_decoder.h"
#include "gfx/renderer.h"
#include "gfx/sprite_sheet.h"
#include "util/result.h"

namespace zv::gfx {

// Pixels that all the images a run holds may take together (twice the largest image), wherever they
// came from: decoded files, new images, text made into images, joined sheets and captured regions.
inline constexpr std::uint64_t kImagePixelBudget = 2 * kMaxImagePixels;
// What a pixel of an image costs while the image is held, at most: 4 bytes of RGBA in memory and 4 on
// the GPU, in the one texture the image is drawn from or into (its upload, or once the game has drawn
// into it its render-target copy; a captured region has only its texture, and its copy once drawn
// into). So the images of a run take at most kImagePixelBudget * kImageBytesPerPixel bytes (1 GiB).
inline constexpr std::uint64_t kImageBytesPerPixel = 8;

// Whether an image of width x height fits beside images that take `held` pixels within `budget`; the
// error says how much they take of it.
Status pixel_room(std::uint64_t held, std::uint64_t width, std::uint64_t height,
                  std::uint64_t budget = kImagePixelBudget);

// The part of a load that may run on any thread (decode_picture, gfx/engine.h, chooses among these):
// the Base64 text decoded, the picture's size read from its header and checked against the limits and
// against `held` (the pixels the other images take), then the picture decoded; the error says why not.
Result<DecodedImage> decode_base64_image(std::string_view text, std::uint64_t held);
// The same for the bytes of an image file (a local game's picture, never in Base64).
Result<DecodedImage> decode_image_file(const std::uint8_t* data, std::size_t size, std::uint64_t held);
// The same for an Aseprite file: its sheet (the frames side by side), its room checked from the header
// before the file is read further. The reader's own failures start with kAsepriteParseFailure; it
// ends early, with an error, once `stop` (when given) is set.
Result<DecodedImage> decode_aseprite_file(std::span<const std::uint8_t> file, std::uint64_t held,
                                          const std::atomic<bool>* stop);

struct ImageData {
  std::vector<std::uint8_t> pixels;  // RGBA rows from the top; empty for a registered GPU texture
  std::optional<std::uint32_t> frame_width;
  std::optional<std::uint32_t> frame_height;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Frame size, falling back to the whole image.
  std::uint32_t fw() const { return frame_width.value_or(width); }
  std::uint32_t fh() const { return frame_height.value_or(height); }
  // Whether the image was given a frame size (loaded or made as a sprite sheet).
  bool has_frames() const { return frame_width.has_value() || frame_height.has_value(); }
  // The image cut into its frames (an image without a frame size is one frame).
  SpriteSheet sheet() const { return SpriteSheet(width, height, fw(), fh()); }
};

class TextureStore {
 public:
  // Whether an image of width x height may be stored under the name (replacing the image of that
  // name) within the pixel budget; the error says how much the images held take. Callers that
  // make an image check this before they allocate its pixels.
  Status check_room(const std::string& name, std::uint64_t width, std::uint64_t height) const;
  // Pixels the stored images take together.
  std::uint64_t held_pixels() const { return held_pixels_; }
  // The pixels all images may take: kImagePixelBudget unless a test makes it smaller (a decode is
  // bounded by kImagePixelBudget before it starts, and the store checks this budget again).
  void set_pixel_budget(std::uint64_t pixels) { pixel_budget_ = pixels; }
  // Bytes the stored images take: their pixels in memory and their textures on the GPU (uploads and
  // render-target copies), as held now.
  std::uint64_t held_bytes() const { return held_pixel_bytes_ + held_gpu_bytes_; }
  // Pixels the stored images take, leaving out the image of that name (which a load replaces).
  std::uint64_t held_pixels_besides(const std::string& name) const;
  // Stores a picture decoded by decode_picture (gfx/engine.h), checking its room again (other images may have
  // come meanwhile); its (width, height) or the error.
  Result<std::pair<std::uint32_t, std::uint32_t>> store_decoded(const std::string& name, DecodedImage image,
                                                               std::optional<std::uint32_t> frame_width,
                                                               std::optional<std::uint32_t> frame_height,
                                                               Renderer& renderer);

  // Stores RGBA pixels (width * height * 4 bytes) under the name, dropping stale GPU copies.
  void store_pixels(const std::string& name, std::uint32_t width, std::uint32_t height,
                    std::vector<std::uint8_t> pixels, std::optional<std::uint32_t> frame_width,
                    std::optional<std::uint32_t> frame_height, Renderer& renderer);
  // Records a GPU texture made elsewhere as an image without CPU pixels.
  void register_texture(const std::string& name, TextureId id, std::uint32_t width, std::uint32_t height,
                        Renderer& renderer);
  void free(const std::string& name, Renderer& renderer);
  void set_frame_size(const std::string& name, std::uint32_t frame_width, std::uint32_t frame_height);
  void bind_slot(std::uint8_t slot, std::string name);
  const std::string* slot_name(std::uint8_t slot) const;

  const ImageData* image(const std::string& name) const;
  std::optional<TextureId> texture(const std::string& name) const;
  std::optional<TextureId> image_target(const std::string& name) const;
  // The texture the image is drawn from as things stand: its render-target copy, else its upload;
  // none while it has neither (nothing is made).
  std::optional<TextureId> gpu_copy(const std::string& name) const {
    if (auto t = image_target(name)) return t;
    return texture(name);
  }
  // The uploaded texture of the image, made from its pixels when missing; none on failure.
  std::optional<TextureId> upload(const std::string& name, Renderer& renderer);
  // The texture to draw the image from: its render-target copy when the game drew into it, else its
  // upload (made when missing); none when the store does not hold it or the upload failed.
  std::optional<TextureId> drawn_texture(const std::string& name, Renderer& renderer) {
    if (auto t = image_target(name)) return t;
    return upload(name, renderer);
  }
  // Removes and frees the uploaded texture so that the next upload is made again.
  void drop_upload(const std::string& name, Renderer& renderer);
  // Uploads the named images that have no texture yet (an image drawn into is drawn from its
  // render-target copy and needs none); failures are reported on stderr.
  void ensure_sprite_textures(const std::vector<std::string>& names, Renderer& renderer);
  // The image's render-target copy, made on first use from its pixels (from its texture for a captured
  // region, which has no pixels). Drawing into the copy is followed by drop_upload: an image keeps
  // one texture between commands.
  std::optional<TextureId> render_target(const std::string& name, Renderer& renderer);

  // Names of every stored image, sorted.
  std::vector<std::string> image_names() const;

 private:
  using GpuCopies = std::unordered_map<std::string, TextureId>;
  void drop_gpu_copies(const std::string& name, Renderer& renderer);
  void put_image(const std::string& name, ImageData image);
  void drop_image(std::unordered_map<std::string, ImageData>::iterator it);
  // Records a texture made for the image of that name (which the store holds), and frees one.
  void keep_gpu_copy(GpuCopies& copies, const std::string& name, TextureId id);
  void free_gpu_copy(GpuCopies& copies, const std::string& name, Renderer& renderer);

  std::unordered_map<std::string, ImageData> images_;
  GpuCopies textures_;
  GpuCopies image_targets_;
  std::map<std::uint8_t, std::string> slots_;
  std::uint64_t held_pixels_ = 0;       // width x height of every image
  std::uint64_t held_pixel_bytes_ = 0;  // their pixels in memory
  std::uint64_t held_gpu_bytes_ = 0;    // their textures
  std::uint64_t pixel_budget_ = kImagePixelBudget;
};

}  // namespace zv::gfx
