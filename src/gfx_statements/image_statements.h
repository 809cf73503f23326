// The requests of the statements that make an image from nothing, from the screen, from text or from
// other images (NEWIMAGE, ASIMAGE, GETIMAGE, TEXTTOIMAGE, TOSPRITESHEET): each has the engine make an
// image and waits for its ResourceLoaded of that name; meanwhile the image book counts the load as under way, and records the
// name as written once the engine has made it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/commands.h"
#include "interpreter/graphics_bus.h"
#include "util/result.h"

namespace zv::interpreter {
class ImageBook;
}

namespace zv::gfx_statements {

// The request of NEWIMAGE, ASIMAGE and GETIMAGE: has the engine make the image `name` with `command`
// and waits for its answer, so that an image the images' budget refuses is never recorded. The size
// the engine made; none when it made nothing and refused nothing (a GETIMAGE of an empty rectangle, or
// of one off its layer); the engine's reason when it refused (its `operation` names the command).
Result<std::optional<interpreter::ImageSize>> make_image(const interpreter::GraphicsBus& bus,
                                                         interpreter::ImageBook& book, gfx::GfxCommand command,
                                                         const std::string& name, std::string_view operation);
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
