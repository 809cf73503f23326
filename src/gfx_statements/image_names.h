// The one check of every statement that draws with an image by its name (PUTIMAGE, SET SPRITE, SET
// IMAGE, POLYGON's texture, CLS's transition image, EMITPARTICLE, SET CURSOR, GAMEPAD SETIMAGE and
// TOSPRITESHEET's sources). The engine draws nothing for a name no image has, and says nothing; the
// author hears of it here instead, as a note that does not stop the game.
#pragma once

#include <cstddef>
#include <string_view>

namespace zv::interpreter {
class Interpreter;
}

namespace zv::gfx_statements {

// How many names a run notes at most; the last note says that no more follow.
inline constexpr std::size_t kMaxImageNameNotes = 50;
// How many of the loaded images a note lists by name.
inline constexpr std::size_t kListedImageNames = 20;

// Notes, once per name, that the statement `keyword` names an image that no load made, with the
// statement's file and line and the names of the images there are. Not while a load is under way or
// a thread runs: the image may be on its way; a later statement that names it notes it then.
void check_image_name(interpreter::Interpreter& in, std::string_view keyword, std::string_view name);

}  // namespace zv::gfx_statements
