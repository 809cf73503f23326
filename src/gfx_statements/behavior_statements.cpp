// BEHAVIOR ... END BEHAVIOR: each definition becomes a list of behaviour actions and a map of parameter
// defaults in the sprite world. The expressions of the commands are evaluated here, once; the numeric
// arguments that stay open (variances, parameter references) are drawn at each attachment.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gfx_statements/convert.h"
#include "gfx_statements/sprite_statements.h"
#include "interpreter/exec.h"
#include "interpreter/interpreter.h"
#include "interpreter/statement_handlers.h"
#include "sprites/behavior_world.h"
#include "syntax/graphics_statements.h"

namespace zv::gfx_statements {

using core::Value;
using interpreter::eval_expression;
using interpreter::Interpreter;
using sprites::BehaviorAction;
using sprites::BehaviorValue;
using sprites::ValueSlot;
namespace stmt = syntax::stmt;

// A named namespace keeps these helpers apart from those of the other statement files that share a
// unity batch.
namespace behavior_handlers {

// The bounds of a VARIANCEINT: an Integer itself, a Float truncated toward zero and saturated (NaN 0).
std::int64_t to_i64(const Value& v) {
  if (const auto* i = v.as_integer()) return *i;
  if (const auto* f = v.as_float()) {
    // NaN has to be caught first, because both comparisons below are false for it and converting
    // it to an integer is undefined.
    if (std::isnan(*f)) return 0;
    if (*f <= -9223372036854775808.0) return INT64_MIN;
    // The literal rounds to 2^63 as a double, one more than INT64_MAX, so the test uses >= and
    // only values that fit reach the cast. There -3.7 becomes -3.
    if (*f >= 9223372036854775807.0) return INT64_MAX;
    return static_cast<std::int64_t>(*f);
  }
  return 0;
}

double eval_number(const syntax::Expr& e, Interpreter& in) { return to_f64(eval_expression(e, in)); }
std::string eval_name(const syntax::Expr& e, Interpreter& in) { return eval_expression(e, in).display(); }
std::uint16_t eval_target(const syntax::Expr& e, Interpreter& in) {
  return static_cast<std::uint16_t>(to_u32(eval_expression(e, in)));
}

ValueSlot optional_param(const std::optional<syntax::VariantExpr>& v, Interpreter& in) {
  // An omitted clause stays empty instead of becoming a number, so it can be told apart from an
  // explicit 0.
  if (!v) return std::nullopt;
  return build_behavior_param(*v, in);
}

std::vector<sprites::Point> collect_path_points(const std::vector<syntax::ExprPair>& points, Interpreter& in) {
  std::vector<sprites::Point> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    // x is evaluated before y in separate statements, so expressions with side effects run in the
    // order they are written.
    const double x = eval_number(*p.first, in);
    const double y = eval_number(*p.second, in);
    out.emplace_back(x, y);
  }
  return out;
}

// ANIMATE's frame list: single frames and ranges (a TO b, counting down when a > b). The ranges are
// counted before they are expanded, so that a huge range is refused instead of filling memory.
BehaviorAction::Animate build_animate(const syntax::BehaviorCommand::Animate& c, Interpreter& in) {
  BehaviorAction::Animate a;
  // The first pass evaluates and counts, the second expands. Nothing is written to a.frames until
  // the total is known to be within the limit.
  std::vector<std::pair<std::int32_t, std::int32_t>> spans;
  std::uint64_t count = 0;
  for (const auto& item : c.frames) {
    std::int32_t from = 0, to = 0;
    if (const auto* single = std::get_if<syntax::AnimateFrame::Single>(&item.node)) {
      // A single frame is stored as a range whose two ends are equal, so the expansion below needs
      // no special case.
      from = to = to_i32(eval_expression(*single->frame, in));
    } else {
      const auto& range = std::get<syntax::AnimateFrame::Range>(item.node);
      from = to_i32(eval_expression(*range.from, in));
      to = to_i32(eval_expression(*range.to, in));
    }
    if (in.has_ended()) return {};
    // Computed in 64 bits, since the distance between two 32-bit ends can exceed 32 bits.
    const std::int64_t span = std::int64_t{to} - std::int64_t{from};
    // Both ends belong to the range, hence the + 1: 3 TO 1 has a span of -2 and counts as 3
    // frames.
    count += static_cast<std::uint64_t>(span < 0 ? -span : span) + 1;
    // Tested after each item, so one oversized range or many small ones are stopped alike, long
    // before count could overflow.
    if (count > kMaxAnimateFrames) {
      in.raise("BEHAVIOR",
               "ANIMATE lists too many frames: more than " + std::to_string(kMaxAnimateFrames) + " (" +
                   std::to_string(count) + " so far)",
               std::string_view("Give ANIMATE a shorter frame range"));
      return {};
    }
    spans.emplace_back(from, to);
  }
  a.frames.reserve(static_cast<std::size_t>(count));
  for (const auto& [from, to] : spans) {
    const std::int64_t step = from <= to ? 1 : -1;
    // The end is tested after the push, so the last frame is included and a single frame gets
    // exactly one pass: 5 TO 3 gives 5, 4, 3.
    for (std::int64_t f = from;; f += step) {
      a.frames.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(f)));
      if (f == to) break;
    }
  }
  a.image = eval_name(*c.image, in);
  a.framerate = build_behavior_param(c.framerate, in);
  for (std::int32_t f : collect_i32_values(c.events_on, in)) a.event_frames.push_back(static_cast<std::uint32_t>(f));
  return a;
}

// The visitor for build_behavior_command, with one overload per command type. std::visit needs a
// match for each alternative of the node, so a new command type without an overload does not
// compile. The overloads only build data and leave the world untouched.
struct CommandBuilder {
  Interpreter& in;

  BehaviorAction operator()(const syntax::BehaviorCommand::Animate& c) const { return build_animate(c, in); }
  BehaviorAction operator()(const syntax::BehaviorCommand::BMove& c) const {
    BehaviorAction::Move a;
    a.x = build_behavior_param(c.x, in);
    a.y = build_behavior_param(c.y, in);
    // Each axis keeps its own flag, so one command can mix an absolute and a relative coordinate.
    a.absolute_x = c.absolute_x;
    a.absolute_y = c.absolute_y;
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BVelocity& c) const {
    BehaviorAction::Velocity a;
    a.vx = build_behavior_param(c.vx, in);
    a.vy = build_behavior_param(c.vy, in);
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BAcceleration& c) const {
    BehaviorAction::Acceleration a;
    a.dx = build_behavior_param(c.dx, in);
    a.dy = build_behavior_param(c.dy, in);
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::Path& c) const {
    BehaviorAction::Path a;
    // The points become plain numbers now, whereas the speed may remain a variance or a parameter
    // reference until attachment.
    a.points = collect_path_points(c.points, in);
    a.speed = optional_param(c.speed, in);
    a.absolute = c.absolute;
    a.looping = c.loop;
    a.pingpong = c.pingpong;
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BAlpha& c) const {
    BehaviorAction::Alpha a;
    a.from = build_behavior_param(c.from, in);
    a.to = build_behavior_param(c.to, in);
    a.duration = build_behavior_param(c.duration, in);
    a.looping = c.loop;
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BScale& c) const {
    BehaviorAction::Scale a;
    a.from_x = build_behavior_param(c.from_x, in);
    a.from_y = build_behavior_param(c.from_y, in);
    a.to_x = build_behavior_param(c.to_x, in);
    a.to_y = build_behavior_param(c.to_y, in);
    a.duration = build_behavior_param(c.duration, in);
    a.looping = c.loop;
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BRotate& c) const {
    BehaviorAction::Rotate a;
    // Only the start may be left out; the target angle and the duration are required. An empty
    // start is passed on as such, not replaced here.
    a.from = optional_param(c.from, in);
    a.to = build_behavior_param(c.to, in);
    a.duration = build_behavior_param(c.duration, in);
    a.looping = c.loop;
    if (c.origin) {
      const double x = eval_number(*c.origin->first, in);
      const double y = eval_number(*c.origin->second, in);
      a.origin = sprites::Point{x, y};
    }
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BOrigin& c) const {
    BehaviorAction::Origin a;
    a.x = build_behavior_param(c.x, in);
    a.y = build_behavior_param(c.y, in);
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BFlipX& c) const { return BehaviorAction::FlipX{c.on}; }
  BehaviorAction operator()(const syntax::BehaviorCommand::BFlipY& c) const { return BehaviorAction::FlipY{c.on}; }
  BehaviorAction operator()(const syntax::BehaviorCommand::BFollow& c) const {
    BehaviorAction::Follow a;
    // The target is evaluated once, when the behaviour is defined, and so is the same for each
    // attachment.
    a.target = eval_target(*c.target, in);
    a.distance = build_behavior_param(c.distance, in);
    a.speed = optional_param(c.speed, in);
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BOrbit& c) const {
    BehaviorAction::Orbit a;
    if (const auto* sprite = std::get_if<syntax::OrbitCenter::Sprite>(&c.center.node)) {
      a.target = eval_target(*sprite->sprite, in);
      // around_sprite tells which centre is valid: the target when it is true, center_x and
      // center_y when it is false. The other fields are not set here.
      a.around_sprite = true;
    } else {
      const auto& point = std::get<syntax::OrbitCenter::Point>(c.center.node);
      a.center_x = eval_number(*point.x, in);
      a.center_y = eval_number(*point.y, in);
      a.around_sprite = false;
    }
    a.distance = build_behavior_param(c.distance, in);
    a.speed = optional_param(c.speed, in);
    a.decay = optional_param(c.decay, in);
    a.clockwise = c.clockwise;
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BOscillate& c) const {
    BehaviorAction::Oscillate a;
    a.amp_x = build_behavior_param(c.amp_x, in);
    a.amp_y = build_behavior_param(c.amp_y, in);
    a.speed = optional_param(c.speed, in);
    a.decay = optional_param(c.decay, in);
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BShake& c) const {
    BehaviorAction::Shake a;
    a.amplitude = build_behavior_param(c.amplitude, in);
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BBlink& c) const {
    BehaviorAction::Blink a;
    a.rate = build_behavior_param(c.rate, in);
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BImage& c) const {
    BehaviorAction::Image a;
    a.name = eval_name(*c.image, in);
    if (c.frame) a.frame = to_i32(eval_expression(*c.frame, in));
    return a;
  }
  BehaviorAction operator()(const syntax::BehaviorCommand::BShader& c) const {
    BehaviorAction::Shader a;
    a.shader = eval_name(*c.shader, in);
    // The parameter's name is copied as text without evaluation, and it stays unset when the
    // command gives none.
    if (c.param) a.param = sprites::SharedText(*c.param);
    a.from = optional_param(c.from, in);
    a.to = optional_param(c.to, in);
    a.duration = optional_param(c.duration, in);
    a.looping = c.loop;
    return a;
  }
};

void exec_behavior_def(const syntax::Statement& s, Interpreter& in) {
  auto& world = in.world();
  // Blocks are defined one after another, so a later block can include an earlier one of the same
  // statement. If a later block fails, those before it remain defined.
  for (const syntax::BehaviorBlock& block : s.as<stmt::BehaviorDef>()->blocks) {
    const std::string name = eval_name(*block.name, in);
    std::vector<BehaviorAction> actions;
    std::map<std::string, double> defaults;
    for (const syntax::Expr* include : block.includes) {
      const std::string included = eval_name(*include, in);
      if (in.has_ended()) return;
      // The block itself is defined only at the end, so including its own name finds an earlier
      // definition or none at all, and cannot recurse.
      auto definition = world.behavior_definition(included);
      if (!definition) {
        in.raise("BEHAVIOR", "BEHAVIOR \"" + name + "\" includes unknown behavior \"" + included + "\"",
                 std::string_view("Make sure the included behavior is defined before this one"));
        return;
      }
      // The included actions are copied ahead of the block's own. Redefining the included
      // behaviour later therefore does not change this one.
      actions.insert(actions.end(), definition->actions.begin(), definition->actions.end());
      // A later include replaces the defaults of an earlier one, and the block's own defaults,
      // added last, replace both. If two includes set a parameter to 1 and 2 and the block sets it
      // to 3, the result is 3.
      for (auto& [param, value] : definition->defaults) defaults.insert_or_assign(param, value);
    }
    for (const syntax::BehaviorCommand& command : block.commands) {
      actions.push_back(build_behavior_command(command, in));
      // An expression can end the program while a command is being built, in which case the action
      // just added may be incomplete. Returning here keeps it out of the world.
      if (in.has_ended()) return;
    }
    for (const auto& d : block.param_defaults) defaults.insert_or_assign(d.name, eval_number(*d.default_value, in));
    if (in.has_ended()) return;
    // Defining is the last step, after the checks above, so a block is stored whole or not at all.
    world.define_behavior(name, std::move(actions), std::move(defaults));
  }
}

}  // namespace behavior_handlers

BehaviorValue build_behavior_param(const syntax::VariantExpr& value, Interpreter& in) {
  using behavior_handlers::eval_number;
  // Only the expressions inside the value are evaluated here. A variance keeps its base and
  // limits, and a reference keeps its name, so that the final number can still differ between
  // attachments.
  if (const auto* fixed = std::get_if<syntax::VariantExpr::Fixed>(&value.node))
    return BehaviorValue::Fixed{eval_number(*fixed->expr, in)};
  if (const auto* var = std::get_if<syntax::VariantExpr::Variance>(&value.node)) {
    BehaviorValue::Variance v;
    v.base = eval_number(*var->base, in);
    v.below = eval_number(*var->low, in);
    v.above = eval_number(*var->high, in);
    return v;
  }
  if (const auto* var = std::get_if<syntax::VariantExpr::VarianceInt>(&value.node)) {
    BehaviorValue::VarianceInt v;
    v.base = eval_number(*var->base, in);
    // The bounds go through to_i64 rather than eval_number because a double cannot hold all large
    // integers: 9007199254740993 would turn into 9007199254740992.
    v.lo = behavior_handlers::to_i64(eval_expression(*var->low, in));
    v.hi = behavior_handlers::to_i64(eval_expression(*var->high, in));
    v.nonzero = var->nonzero;
    return v;
  }
  // The remaining alternative is taken without a test. If the variant gains another kind, std::get
  // throws here until a branch for it is added above.
  const auto& ref = std::get<syntax::VariantExpr::ParamRef>(value.node);
  // The default written at the reference is evaluated now and travels with the name, separately
  // from the defaults map of the behaviour.
  return BehaviorValue::ParamRef{ref.name, eval_number(*ref.default_value, in)};
}

BehaviorAction build_behavior_command(const syntax::BehaviorCommand& command, Interpreter& in) {
  return std::visit(behavior_handlers::CommandBuilder{in}, command.node);
}

void install_behavior_statements() {
  // BEHAVIOR statements reach exec_behavior_def through this registration, so it has to be made
  // before a program runs one.
  interpreter::set_statement_handler(syntax::KindIndex::BehaviorDef, behavior_handlers::exec_behavior_def);
}

}  // namespace zv::gfx_statements
