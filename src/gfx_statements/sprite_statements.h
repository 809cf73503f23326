// The sprite statements (SET SPRITE in all its forms, MOVE / HIDE / SHOW / ENABLE / DISABLE SPRITE,
// SPRITE RESET, PATTERN and BEHAVIOR blocks, EMIT PARTICLE, BOUNDARY ADD / DELETE, SET MUTATION and
// SET MUTATIONPOINT) and the builtins that answer from the sprite world. Each statement changes the
// interpreter's sprite world through a call that answers the command telling the engine, then sends it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sprites/behavior.h"
#include "sprites/sprite.h"
#include "syntax/graphics_statements.h"

namespace zv::interpreter {
class GraphicsBus;
class Interpreter;
}  // namespace zv::interpreter

namespace zv::gfx_statements {

// Every frame an ANIMATE command may list once its ranges are expanded.
inline constexpr std::uint64_t kMaxAnimateFrames = 65536;

void install_sprite_statements();
// BEHAVIOR ... END BEHAVIOR.
void install_behavior_statements();

// Tells the engine what the sprite world answered after a behaviour removal: the state update, then the
// shaders applied, their parameter updates and the shaders cleared. Sent without a frame; a failing
// send is ignored and the rest still go.
void apply_sprite_update(interpreter::GraphicsBus& bus, sprites::SpriteStateChange change);

// `@NAME = value` pairs in order, each value as a double; a later pair of one name replaces an earlier.
std::map<std::string, double> eval_behavior_arguments(const std::vector<syntax::BehaviorParamAssignment>& pairs,
                                                      interpreter::Interpreter& in);

// One command of a BEHAVIOR block as the sprite world stores it; every expression it holds is evaluated
// now, once. An ANIMATE listing more than kMaxAnimateFrames frames raises a runtime error (keyword
// BEHAVIOR) and gives an empty ANIMATE.
sprites::BehaviorAction build_behavior_command(const syntax::BehaviorCommand& command, interpreter::Interpreter& in);
sprites::BehaviorValue build_behavior_param(const syntax::VariantExpr& value, interpreter::Interpreter& in);

}  // namespace zv::gfx_statements
