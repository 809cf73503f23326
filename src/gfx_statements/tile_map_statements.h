// Tile-map statements (CREATE MAP, FOR MAPDATA), the gamepad statements (GAMEPAD ON, OFF and MAP) and
// the builtins that answer from the loaded maps, the layers' scroll offsets and the mutation points.
#pragma once

#include <string_view>
#include <vector>

#include "builtins/function.h"

namespace zv::gfx_statements {

// Installs the statement handlers and the builtin bodies; called from install_graphics().
void install_tile_map_statements();
void install_gamepad_statements();

// The body of one of the map, scroll and mutation builtins by upper-case name (MAPTILE, GETSCROLL,
// MUTATIONPOINTX ...), or an empty function for any other name. The host a body receives must be the
// interpreter::Interpreter running the program: these bodies read its graphics records
// (`RunShared::graphics`), never the engine.
builtins::BuiltinFn map_builtin(std::string_view name);
// The names map_builtin answers.
const std::vector<std::string_view>& map_builtin_names();

}  // namespace zv::gfx_statements
