// What the player keeps of a layer beside the engine's (its tile map, with the map's share of the
// tile budget, and its scroll offset), forgotten in one place whichever way the layer goes, so that
// MAPWIDTH, MAPTILE, FOR MAPDATA, GETSCROLL and the maps' budget agree with the engine about it.
#pragma once

#include <cstdint>

namespace zv::interpreter {
class Interpreter;
}

namespace zv::gfx_statements {

// Why a layer goes.
enum class LayerForget {
  FreeLayer,  // FREE LAYER
  SceneEnd,   // the end of the SCENE that made it (CREATE LAYER, CREATE MAP)
};

// Forgets layer `layer`'s map and scroll offset, and has the engine take the layer. FREE LAYER also
// takes the sprites on the layer off the screen and out of the sprite world, and raises a failed send
// under its keyword; the end of a SCENE has the layer destroyed with everything the engine keeps of it
// (its pixels and its drawn map), and ignores a failed send.
void forget_layer(interpreter::Interpreter& in, LayerForget reason, std::uint8_t layer);

}  // namespace zv::gfx_statements
