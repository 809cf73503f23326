// Tile-map statements (CREATE MAP, FOR MAPDATA) and the gamepad statements (GAMEPAD ON, OFF and MAP).
// The builtins that answer from the loaded maps are the interpreter's (interpreter/map_builtins.cpp).
#pragma once

namespace zv::gfx_statements {

// Installs the statement handlers; called from install_graphics().
void install_tile_map_statements();
void install_gamepad_statements();

}  // namespace zv::gfx_statements
