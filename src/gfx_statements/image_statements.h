// The requests of TEXTTOIMAGE and TOSPRITESHEET: each has the engine make an image and waits for its
// ResourceLoaded of that name; meanwhile the image book counts the load as under way, and records the
// name as written once the engine has made it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/graphics_bus.h"
#include "util/result.h"

namespace zv::interpreter {
class ImageBook;
}

namespace zv::gfx_statements {

// The image's (width, height); a size the engine leaves out is font_size.
Result<std::pair<std::uint32_t, std::uint32_t>> text_to_image(const interpreter::GraphicsBus& bus,
                                                              interpreter::ImageBook& book, std::string text,
                                                              std::string name, std::uint32_t font_size,
                                                              std::optional<std::string> font_name);
// The sheet's (width, height) as the engine answered them (each absent when it left it out).
Result<interpreter::ImageSize> to_sprite_sheet(const interpreter::GraphicsBus& bus,
                                               interpreter::ImageBook& book, std::string output_name,
                                               std::vector<std::string> source_images);

}  // namespace zv::gfx_statements
