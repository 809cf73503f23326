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
  for (const auto& name : frame.timers)
    if (StopFlag flag = in.timers().stop(name); flag && !flag->finished()) stopped.push_back(std::move(flag));
}

void remove_scene_renders(const SceneFrame& frame, Interpreter& in) {
  for (const auto& name : frame.renders) (void)in.renders().remove(name);
}

void unregister_scene_events(const SceneFrame& frame, Interpreter& in, std::vector<StopFlag>& stopped) {
  for (const auto& name : frame.events) {
    in.events().unregister(name);
    for (StopFlag& flag : in.threads().stop_handlers(name)) stopped.push_back(std::move(flag));
  }
}

void detach_scene_behaviors(const SceneFrame& frame, Interpreter& in) {
  for (const auto& [sprite, names] : frame.sprite_behaviors)
    for (const auto& name : names) (void)in.world().remove_behavior(sprite, name);
}

void detach_scene_patterns(const SceneFrame& frame, Interpreter& in) {
  for (std::uint16_t sprite : frame.sprite_patterns) in.patterns().detach(sprite);
}

void wait_for_scene_runners(const std::vector<StopFlag>& stopped, Interpreter& in) {
  std::vector<StopFlag> others;
  for (const StopFlag& flag : stopped)
    if (flag.get() != in.own_stop()) others.push_back(flag);  // a scene's own runner ends after it
  if (others.empty()) return;
  (void)wait_all_finished(others, std::chrono::steady_clock::now() + kSceneStopWait,
                          [&in] { return in.should_stop(); });
}

void release_scene_tasks(const SceneFrame& frame, Interpreter& in) {
  std::vector<StopFlag> stopped;
  stop_scene_threads(frame, in, stopped);
  stop_scene_timers(frame, in, stopped);
  remove_scene_renders(frame, in);
  unregister_scene_events(frame, in, stopped);
  wait_for_scene_runners(stopped, in);
}

void exec_scene_block(const stmt::Scene& s, Interpreter& in) {
  SceneFrame frame;
  frame.name = eval_expression(*s.name, in).display();
  if (in.has_ended()) return;
  in.push_scene(std::move(frame));
  execute_block(s.body, in);
  auto done = in.pop_scene();
  if (!done) return;
  release_scene_tasks(*done, in);
  detach_scene_behaviors(*done, in);
  detach_scene_patterns(*done, in);
  for (std::uint16_t sprite : done->sprites) in.world().remove_sprite(sprite);
}

// SCENE without the graphics statements: the interpreter's own resources only.
void exec_scene(const Statement& s, Interpreter& in) { exec_scene_block(*s.as<stmt::Scene>(), in); }

void install_scene_statements() { set_statement_handler(KindIndex::Scene, exec_scene); }

}  // namespace zv::interpreter
