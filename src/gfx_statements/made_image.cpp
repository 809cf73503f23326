#include "gfx_statements/made_image.h"

#include <string_view>
#include <vector>

#include "gfx/channel.h"
#include "gfx_statements/convert.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/interpreter.h"
#include "sprites/behavior_world.h"

namespace zv::gfx_statements {

namespace {

// Which records an image of each maker has beyond its spelling, size and frame count.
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

// What each reason forgets beyond the spelling and the texture, which every reason takes back.
struct Forgets {
  bool sprites;              // the sprites showing the image leave the screen and the sprite world
  bool exists_and_frames;    // EXISTS and FRAMECOUNT forget the name, whatever its case
  bool sprite_size;          // the sprite world forgets the size of a sprite showing it
  std::string_view keyword;  // a failed FreeTexture is raised under it; empty: ignored
};

constexpr Forgets forgets_of(ImageForget reason) {
  switch (reason) {
    case ImageForget::FreeImage:
      return {true, true, true, "FREE IMAGE"};
    case ImageForget::SceneEnd:
      return {false, false, false, {}};
  }
  return {false, false, false, {}};
}

}  // namespace

void record_image(interpreter::Interpreter& in, ImageMaker maker, const std::string& name,
                  std::optional<std::pair<std::uint32_t, std::uint32_t>> sprite_size,
                  std::optional<std::uint32_t> frames) {
  const Records records = records_of(maker);
  if (sprite_size) in.world().set_image_size(name, sprite_size->first, sprite_size->second);
  in.graphics().images.record(name, {records.exists, frames});
  if (records.in_scene) in.scene_track_images(name);
}

void forget_image(interpreter::Interpreter& in, ImageForget reason, const std::string& name) {
  const Forgets forgets = forgets_of(reason);
  auto& bus = in.graphics_bus();
  if (forgets.sprites) {
    const std::vector<std::uint16_t> ids = in.world().sprites_with_image(name);
    for (const std::uint16_t id : ids) (void)bus.send(in.world().disable_sprite(id));
  }
  in.graphics().images.forget(name, {forgets.exists_and_frames});
  (void)in.release_image_slot(name);  // its drawing target goes with it
  if (forgets.sprite_size) in.world().forget_image(name);
  if (forgets.keyword.empty())
    (void)bus.send(gfx::GfxCommand::FreeTexture{name});
  else
    (void)send_or_raise(in, gfx::GfxCommand::FreeTexture{name}, forgets.keyword);
}

}  // namespace zv::gfx_statements
