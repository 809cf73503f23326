/*
 * Runs a SCENE block and takes back what it made. exec_scene_block pushes a frame, executes the
 * body, pops the frame and walks the kinds in SceneKind order, calling each one's step from
 * kInterpreterSceneSteps. The steps share one vector of stop flags: those for threads, timers and
 * events add to it, and wait_for_scene_runners waits on it once, so that runners get time to end
 * before the things they may use go.
 */
#include "interpreter/scene_statements.h"

#include "interpreter/exec.h"
#include "interpreter/interpreter.h"
#include "interpreter/pattern.h"
#include "interpreter/runtime.h"
#include "interpreter/scene.h"
#include "interpreter/statement_handlers.h"
#include "sprites/behavior_world.h"
#include "syntax/graphics_statements.h"

namespace zv::interpreter {

using namespace syntax;

// ---------------------------------------------------------------------------------------------------
// Scenes

void stop_scene_threads(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped) {
  for (const auto& name : frame.threads)
    for (StopFlag& flag : in.threads().stop(name)) stopped.push_back(std::move(flag));
}

void stop_scene_timers(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped) {
  // Only a timer that gave a flag and has not finished is waited for.
  for (const auto& name : frame.timers)
    if (StopFlag flag = in.timers().stop(name); flag && !flag->finished()) stopped.push_back(std::move(flag));
}

void unregister_scene_events(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped) {
  for (const auto& name : frame.events) {
    // Unregistering comes before the stop: the other way round, an event fired in between could
    // start a handler that no flag here covers.
    in.events().unregister(name);
    for (StopFlag& flag : in.threads().stop_handlers(name)) stopped.push_back(std::move(flag));
  }
}

void remove_scene_renders(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>&) {
  for (const auto& name : frame.renders) (void)in.renders().remove(name);
}

void detach_scene_behaviors(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>&) {
  for (const auto& [sprite, names] : frame.sprite_behaviors)
    for (const auto& name : names) (void)in.world().remove_behavior(sprite, name);
}

void detach_scene_patterns(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>&) {
  for (std::uint16_t sprite : frame.sprite_patterns) in.patterns().detach(sprite);
}

void wait_for_scene_runners(const std::vector<StopFlag>& stopped, Interpreter& in) {
  std::vector<StopFlag> others;
  for (const StopFlag& flag : stopped)
    if (flag.get() != in.own_stop()) others.push_back(flag);  // a scene's own runner ends after it
  // Also the case when the only runner stopped is the one ending this scene, which would otherwise
  // wait for itself. The others share one deadline, and the release goes on even if it passes.
  if (others.empty()) return;
  (void)wait_all_finished(others, std::chrono::steady_clock::now() + kSceneStopWait,
                          [&in] { return in.should_stop(); });
}

// Without the graphics statements a sprite has no picture to take off the screen: it leaves the world.
void remove_scene_sprites(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>&) {
  for (std::uint16_t sprite : frame.sprites) in.world().remove_sprite(sprite);
}

// Kinds not assigned here keep the null of the value initialisation, and exec_scene_block skips
// them.
const std::array<SceneStep, kSceneKinds> kInterpreterSceneSteps = [] {
  std::array<SceneStep, kSceneKinds> steps{};
  steps[static_cast<std::size_t>(SceneKind::threads)] = stop_scene_threads;
  steps[static_cast<std::size_t>(SceneKind::timers)] = stop_scene_timers;
  steps[static_cast<std::size_t>(SceneKind::events)] = unregister_scene_events;
  steps[static_cast<std::size_t>(SceneKind::renders)] = remove_scene_renders;
  steps[static_cast<std::size_t>(SceneKind::sprite_behaviors)] = detach_scene_behaviors;
  steps[static_cast<std::size_t>(SceneKind::sprite_patterns)] = detach_scene_patterns;
  steps[static_cast<std::size_t>(SceneKind::sprites)] = remove_scene_sprites;
  return steps;
}();

void exec_scene_block(const stmt::Scene& s, Interpreter& in) {
  SceneFrame frame;
  frame.name = eval_expression(*s.name, in).display();
  // Evaluating the name may end the run; no frame has been pushed yet, so there is none to pop.
  if (in.has_ended()) return;
  in.push_scene(std::move(frame));
  execute_block(s.body, in);
  auto done = in.pop_scene();
  if (!done) return;
  std::vector<StopFlag> stopped;
  bool waited = false;
  for (std::size_t k = 0; k < kSceneKinds; ++k) {
    const auto kind = static_cast<SceneKind>(k);
    // Threads, timers and events are kinds 0 to 2, so the wait comes at k = 3, before the renders
    // are removed, and `waited` keeps it from repeating at k = 4 and after.
    if (!waited && !scene_kind_runs_code(kind)) {
      wait_for_scene_runners(stopped, in);
      waited = true;
    }
    if (SceneStep step = kInterpreterSceneSteps[k]) step(*done, in, stopped);
  }
}

// SCENE without the graphics statements: the interpreter's own resources only.
void exec_scene(const Statement& s, Interpreter& in) { exec_scene_block(*s.as<stmt::Scene>(), in); }

void install_scene_statements() { set_statement_handler(KindIndex::Scene, exec_scene); }

}  // namespace zv::interpreter
