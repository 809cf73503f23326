// The end of a BEGIN SCENE block: what the scene's body created is taken back.
#pragma once

#include "interpreter/scene.h"

namespace zv::interpreter {
class Interpreter;
}

namespace zv::gfx_statements {

// Releases what a finished scene recorded, in this order: its threads, timers, render callbacks and
// events; its sprites' behaviours and patterns; its sprites' and layers' shaders; its sprites (disabled
// and removed from the sprite world), layers and images; then every palette entry that differs from the
// colours saved when the scene began is sent back. Failures are ignored: every step is attempted.
void release_scene(const interpreter::SceneFrame& frame, interpreter::Interpreter& in);

}  // namespace zv::gfx_statements
