// The gamepad library of the physical gamepads over SDL's game-controller API.
#pragma once

#include <memory>

#include "gfx/physical_gamepad.h"

namespace zv::gfx {

// Starts SDL's game-controller subsystem (one start of its own, stopped again when the library is
// released) and opens the controllers present; nothing when the subsystem cannot start. Controllers
// added later are opened as they arrive. The window's event pump takes every SDL event, so the
// controller events are caught as SDL queues them.
std::unique_ptr<GamepadLibrary> sdl_gamepad_library();

}  // namespace zv::gfx
