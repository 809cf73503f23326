// What the player records of an image a statement has just made, beside the engine's texture, and
// what it forgets when the image goes. One place says which statements make images and what each
// records, and which statements take an image back and what each forgets, so that EXISTS, FRAMECOUNT,
// the drawing statements' check of a name, the size of a sprite showing the image and the end of a
// SCENE agree about every one of them. Both are tables (`records_of`, `forgets_of` in made_image.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zv::interpreter {
class Interpreter;
}

namespace zv::gfx_statements {

// The statements that make an image.
enum class ImageMaker {
  LoadFile,       // LOADPNG / LOADIMG of a picture file
  LoadAseprite,   // LOADPNG / LOADIMG of an Aseprite file
  AsImage,        // ASIMAGE
  NewImage,       // NEWIMAGE
  GetImage,       // GETIMAGE
  TextToImage,    // TEXTTOIMAGE
  ToSpriteSheet,  // TOSPRITESHEET
};

// Records the image `name` that `maker` has just made:
// - `sprite_size`, the size of a sprite showing it (one frame's for a sheet), for the sprite world;
//   none when the size is not known;
// - the name as written, in the image book: a drawing statement may name it;
// - the name, for EXISTS: every maker's image but a NEWIMAGE canvas;
// - `frames`, for FRAMECOUNT; none leaves what it answers as it was;
// - the name, in the innermost open SCENE, which frees it at its end: what the scene loads, paints or
//   makes blank (LOADPNG / LOADIMG, ASIMAGE, NEWIMAGE), not what it grabs from the screen, renders from
//   text or joins from other images (GETIMAGE, TEXTTOIMAGE, TOSPRITESHEET), which outlive the scene.
void record_image(interpreter::Interpreter& in, ImageMaker maker, const std::string& name,
                  std::optional<std::pair<std::uint32_t, std::uint32_t>> sprite_size,
                  std::optional<std::uint32_t> frames);

// Why an image goes.
enum class ImageForget {
  FreeImage,  // FREE IMAGE
  SceneEnd,   // the end of the SCENE that made it
};

// Forgets the image `name` for `reason` and has the engine free its texture. Both reasons drop the
// name as written from what a drawing statement may name, give its drawing target (SET IMAGE's) back,
// and free the texture. FREE IMAGE also takes
// the sprites showing the image off the screen and out of the sprite world, forgets what EXISTS and
// FRAMECOUNT know of the name (whatever its case) and the size of a sprite showing it, and raises a
// failed send under its keyword; the end of a SCENE forgets no more than the image itself (EXISTS then
// answers 0 unless the engine still holds another spelling of the name), and ignores a failed send.
void forget_image(interpreter::Interpreter& in, ImageForget reason, const std::string& name);

}  // namespace zv::gfx_statements
