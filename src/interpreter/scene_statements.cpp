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

void release_scene_tasks(const SceneFrame& frame, Interpreter& in) {
  for (const auto& name : frame.threads) in.threads().stop(name);
  for (const auto& name : frame.timers) in.timers().stop(name);
  for (const auto& name : frame.renders) (void)in.renders().remove(name);
  for (const auto& name : frame.events) in.events().unregister(name);
}

void release_scene_behaviors_and_patterns(const SceneFrame& frame, Interpreter& in) {
  for (const auto& [sprite, names] : frame.sprite_behaviors)
    for (const auto& name : names) (void)in.world().remove_behavior(sprite, name);
  for (std::uint16_t sprite : frame.sprite_patterns) in.patterns().detach(sprite);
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
  release_scene_behaviors_and_patterns(*done, in);
  for (std::uint16_t sprite : done->sprites) in.world().remove_sprite(sprite);
}

// SCENE without the graphics statements: the interpreter's own resources only.
void exec_scene(const Statement& s, Interpreter& in) { exec_scene_block(*s.as<stmt::Scene>(), in); }

void install_scene_statements() { set_statement_handler(KindIndex::Scene, exec_scene); }

}  // namespace zv::interpreter
