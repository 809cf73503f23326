// SCENE as the interpreter runs it, and the interpreter-side release of what a finished scene made,
// which the graphics statements' SCENE uses too.
#pragma once

#include "syntax/ast.h"

namespace zv::interpreter {

class Interpreter;
struct SceneFrame;  // scene.h

// The interpreter-side release at the end of a SCENE block, in this order: stop the recorded threads,
// stop the recorded timers, remove the recorded render callbacks, unregister the recorded events.
// The graphics side (behaviours, patterns, shaders, sprites, layers, images, palette) follows.
void release_scene_tasks(const SceneFrame& frame, Interpreter& in);
// Detaches the recorded behaviours (sprite by sprite, name by name) and the recorded sprites' patterns.
void release_scene_behaviors_and_patterns(const SceneFrame& frame, Interpreter& in);

// SCENE without a graphics library: runs the body in a scene frame, then releases what the frame
// recorded on the interpreter side.
void exec_scene_block(const syntax::stmt::Scene& s, Interpreter& in);
void exec_scene(const syntax::Statement& s, Interpreter& in);

}  // namespace zv::interpreter
