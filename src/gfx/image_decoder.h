// Image files from outside (game files, bundles, a remote server): the seven formats the player
// reads, their size read from the header before anything is decoded, and the decoding itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zv::gfx {

// Limits on the size of one image that arrives from outside (decoded files, CreateTexture, sheets).
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;

// Checks a requested image size against the limits; the error names the size.
Status check_image_size(std::uint64_t width, std::uint64_t height);

// The formats read, recognised by their content, never by a file name.
enum class ImageFormat { Png, Jpeg, Gif, Bmp, Tiff, Ico, WebP };
std::string_view image_format_name(ImageFormat format);

// What a file's header says: its format and the largest picture it may decode to.
struct ImageHeader {
  ImageFormat format = ImageFormat::Png;
  std::uint64_t width = 0, height = 0;
};

// Recognises the format and reads the size without decoding. The error (a plain sentence, without
// the "Image decode error: " of decode_image) names an unknown format, a damaged or cut-off header,
// a file shaped to cost far more work than its picture needs, and a size over the limits.
Result<ImageHeader> probe_image(const std::uint8_t* data, std::size_t size);

// An image file decoded to RGBA rows from the top.
struct DecodedImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
};

// Probes the file, then decodes it through the system's image libraries: libpng for PNG (also the
// PNG pictures of an icon), giflib for GIF, libwebp for WebP (an animation gives its first
// frame, drawn on its canvas) and SDL2_image for the rest (over libjpeg-turbo and libtiff, and its own BMP and ICO
// readers); the last two are opened on the first picture they read, see image_library.h. Errors
// begin with "Image decode error: " and say whether the file is cut off or damaged, with the
// library's reason. Safe on any input: damaged, cut-off and hostile files give an error in bounded
// time, with nothing written to standard error, as does a library that cannot be opened.
Result<DecodedImage> decode_image(const std::uint8_t* data, std::size_t size);
// The same for a file already probed (`header` is what probe_image gave for these bytes).
Result<DecodedImage> decode_image(const std::uint8_t* data, std::size_t size, const ImageHeader& header);

}  // namespace zv::gfx
