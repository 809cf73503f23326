// SCENE as the interpreter runs it, and the interpreter-side steps of the release of what a finished
// scene made, which the graphics statements' SCENE takes in its table (gfx_statements/scene_release.h).
#pragma once

#include <array>
#include <chrono>
#include <vector>

#include "interpreter/runtime.h"
#include "interpreter/scene.h"
#include "syntax/ast.h"

namespace zv::interpreter {

class Interpreter;

// How long the end of a scene waits for a stopped runner's statement under way to finish.
inline constexpr std::chrono::milliseconds kSceneStopWait = kRunnerStopWait;

// The steps, one kind of thing each. Those that stop runners (threads, timers, the running handlers of
// the scene's events) add the flags of the ones still running to `stopped`, for
// wait_for_scene_runners.
void stop_scene_threads(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped);
void stop_scene_timers(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped);
// Unregisters the scene's events and stops their handlers still running.
void unregister_scene_events(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped);
void remove_scene_renders(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped);
// Detaches the recorded behaviours (sprite by sprite, name by name).
void detach_scene_behaviors(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped);
void detach_scene_patterns(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped);
// Takes the recorded sprites out of the sprite world.
void remove_scene_sprites(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped);
// Waits until the runners of `stopped` have ended, up to kSceneStopWait (their statement under way
// may take that long), never for the runner of `in` itself, and not once `in` is to stop.
void wait_for_scene_runners(const std::vector<StopFlag>& stopped, Interpreter& in);

// The interpreter's own step for each tracked kind (scene.h), by SceneKind; null for a kind only the
// graphics statements take back (shaders, layers, images). The graphics statements' table
// (gfx_statements/scene_release.h) takes these steps for the interpreter's kinds, but for the sprites,
// which leave the screen there too.
using SceneStep = void (*)(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped);
extern const std::array<SceneStep, kSceneKinds> kInterpreterSceneSteps;

// SCENE without a graphics library: runs the body in a scene frame, then releases what the frame
// recorded on the interpreter side, kind by kind in the order of ZV_SCENE_TRACKED (the runners stopped
// and waited for first), as the graphics statements' SCENE does with the rest.
void exec_scene_block(const syntax::stmt::Scene& s, Interpreter& in);
void exec_scene(const syntax::Statement& s, Interpreter& in);

}  // namespace zv::interpreter
