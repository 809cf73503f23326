// Installs the graphics statements and the builtins that need the graphics side into the interpreter.
// Call once at start-up, before any program runs (the player and the developer tools do).
#pragma once

namespace zv::gfx_statements {

void install_graphics();

}  // namespace zv::gfx_statements
