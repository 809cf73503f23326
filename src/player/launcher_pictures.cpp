/*
 * Gives access to the embedded PNG bytes as non-owning spans and turns PNG bytes into RGBA pixels
 * in two libpng steps, reading the header first and the pixels after the size is accepted.
 */
#include "player/launcher_pictures.h"

#include <png.h>

#include <cstddef>

// Written by the build from src/player/pictures/*.png.
namespace zv::player::pictures {
extern const unsigned char launcher_icon_png[];
extern const std::size_t launcher_icon_png_size;
extern const unsigned char launcher_splash_png[];
extern const std::size_t launcher_splash_png_size;
}  // namespace zv::player::pictures

namespace zv::player {

std::span<const uint8_t> launcher_icon_png() {
  return {pictures::launcher_icon_png, pictures::launcher_icon_png_size};
}

std::span<const uint8_t> launcher_splash_png() {
  return {pictures::launcher_splash_png, pictures::launcher_splash_png_size};
}

std::optional<RgbaImage> decode_png_rgba(std::span<const uint8_t> png) {
  constexpr uint32_t kMaxSide = 8192;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Checked before allocating: at four bytes a pixel, 8192 by 8192 already needs 256 MiB.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Must be set before PNG_IMAGE_SIZE and the final read, which both depend on it; 1024 by 576
  // gives 2,359,296 bytes.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace zv::player
