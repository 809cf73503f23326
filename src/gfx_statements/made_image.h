// What the player records of an image a statement has just made, beside the engine's texture. One
// place says which statements make images and what each records, so that EXISTS, FRAMECOUNT, the size
// of a sprite showing the image and the end of a SCENE agree about every one of them.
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
// - the name, for EXISTS: every maker's image but a NEWIMAGE canvas;
// - `frames`, for FRAMECOUNT; none leaves what it answers as it was;
// - the name, in the innermost open SCENE, which frees it at its end: what the scene loads, paints or
//   makes blank (LOADPNG / LOADIMG, ASIMAGE, NEWIMAGE), not what it grabs from the screen, renders from
//   text or joins from other images (GETIMAGE, TEXTTOIMAGE, TOSPRITESHEET), which outlive the scene.
void record_image(interpreter::Interpreter& in, ImageMaker maker, const std::string& name,
                  std::optional<std::pair<std::uint32_t, std::uint32_t>> sprite_size,
                  std::optional<std::uint32_t> frames);

}  // namespace zv::gfx_statements
