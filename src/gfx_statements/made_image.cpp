#include "gfx_statements/made_image.h"

#include "interpreter/graphics_bus.h"
#include "interpreter/interpreter.h"
#include "sprites/behavior_world.h"

namespace zv::gfx_statements {

namespace {

// Which records an image of each maker has beyond its size and frame count.
struct Records {
  bool exists;    // EXISTS knows the name
  bool in_scene;  // the innermost open SCENE frees it at its end
};

constexpr Records records_of(ImageMaker maker) {
  switch (maker) {
    case ImageMaker::LoadFile:
    case ImageMaker::LoadAseprite:
    case ImageMaker::AsImage:
      return {true, true};
    case ImageMaker::NewImage:
      return {false, true};
    case ImageMaker::GetImage:
    case ImageMaker::TextToImage:
    case ImageMaker::ToSpriteSheet:
      return {true, false};
  }
  return {true, false};
}

}  // namespace

void record_image(interpreter::Interpreter& in, ImageMaker maker, const std::string& name,
                  std::optional<std::pair<std::uint32_t, std::uint32_t>> sprite_size,
                  std::optional<std::uint32_t> frames) {
  const Records records = records_of(maker);
  auto& bus = in.graphics_bus();
  if (sprite_size) in.world().set_image_size(name, sprite_size->first, sprite_size->second);
  // Every image made is one a drawing statement may name; EXISTS knows only some of them.
  if (records.exists)
    bus.add_resource(name);
  else
    bus.add_image(name);
  if (frames) bus.set_frame_count(name, *frames);
  if (records.in_scene) in.scene_track_image(name);
}

}  // namespace zv::gfx_statements
