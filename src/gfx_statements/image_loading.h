// The picture loads of LOADPNG / LOADIMG (and of CREATE MAP's tileset): each has the engine make an
// image and waits for its ResourceLoaded of that name, which answers the (width, height) the engine
// decoded (each absent when it left it out). Meanwhile the image book counts the load as under way,
// and records the name as written once the engine has made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gfx/channel.h"
#include "interpreter/graphics_bus.h"
#include "util/result.h"

namespace zv::assets {
class AssetCache;
}
namespace zv::interpreter {
class ImageBook;
}

namespace zv::gfx_statements {

// A local game's picture (its file's bytes, or an Aseprite file's sheet), loaded as a texture or, with
// a frame size, as a sprite sheet, never through Base64 or the content hashes. The wait for the engine
// gives up with "The program has ended" when `stop` turns true: the picture's reply, should it come,
// is dropped.
Result<interpreter::ImageSize> load_local_picture(
    const interpreter::GraphicsBus& bus, interpreter::ImageBook& book, std::string name,
    std::shared_ptr<gfx::LocalPicture> picture,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size, const std::function<bool()>& stop);

// A picture given as Base64 `data` (a remote game's), uploaded by content hash: the engine is first
// asked by hash alone when it is known to hold the content (`assets`, its cache manifest), and sent the
// data once more when it misses it. A sheet's caller may give the hash it already knows.
Result<interpreter::ImageSize> upload_texture(const interpreter::GraphicsBus& bus, assets::AssetCache& assets,
                                              interpreter::ImageBook& book, std::string name,
                                              std::string data);
Result<interpreter::ImageSize> upload_sprite_sheet(const interpreter::GraphicsBus& bus,
                                                   assets::AssetCache& assets, interpreter::ImageBook& book,
                                                   std::string name, std::string data,
                                                   std::uint32_t frame_width, std::uint32_t frame_height,
                                                   std::optional<std::string> hash = std::nullopt);

}  // namespace zv::gfx_statements
