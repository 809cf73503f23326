// The sprite builtins (SPRITEX ... GETSPRITEMETA). They answer from the interpreter's sprite world
// only, send nothing to the engine and never fail: a missing sprite or argument gives a fixed default.
//
// A builtin body receives the calling context as a builtins::BuiltinHost. These rows are registered only
// by the run's catalogue (builtin_catalogue.h), into the function registry of an interpreter whose
// contexts are all Interpreter objects, so the bodies downcast the host with static_cast to reach the
// sprite world.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "interpreter/builtin_catalogue.h"
#include "interpreter/interpreter.h"
#include "sprites/behavior_world.h"
#include "util/text.h"

namespace zv::interpreter {

namespace sprite_bodies {

using builtins::BuiltinHost;
using core::Value;
using Args = std::vector<Value>;

sprites::BehaviorWorld& world(BuiltinHost& host) { return static_cast<Interpreter&>(host).world(); }

// A sprite id is the argument's integer modulo 65536.
std::uint16_t sprite_arg(const Value& v) {
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v.to_integer()));
}

// Nearest whole number, halves away from zero; NaN 0; saturated at the i64 limits.
Value rounded(double d) {
  if (std::isnan(d)) return Value(std::int64_t{0});
  const double r = std::round(d);
  if (r >= 9223372036854775807.0) return Value(INT64_MAX);
  if (r <= -9223372036854775808.0) return Value(INT64_MIN);
  return Value(static_cast<std::int64_t>(r));
}

Value flag(bool b) { return Value(std::int64_t{b ? 1 : 0}); }

// SPRITEX and SPRITEY: the box's left (top) plus anchor times its width (height).
template <bool kX>
Value sprite_edge(BuiltinHost& host, Args a) {
  if (a.empty()) return Value(std::int64_t{0});
  const double anchor = a.size() > 1 ? a[1].to_number() : 0.0;
  const auto box = world(host).sprite_bounds(sprite_arg(a[0]));
  if (!box) return Value(std::int64_t{0});
  return rounded(kX ? box->left + anchor * box->width : box->top + anchor * box->height);
}

template <bool kWidth>
Value sprite_size(BuiltinHost& host, Args a) {
  const auto box = world(host).sprite_bounds(sprite_arg(a[0]));
  if (!box) return Value(std::int64_t{0});
  return rounded(kWidth ? box->width : box->height);
}

Value sprite_visible(BuiltinHost& host, Args a) {
  const auto box = world(host).sprite_bounds(sprite_arg(a[0]));
  return flag(box && box->visible);
}

Value sprite_enabled(BuiltinHost& host, Args a) {
  return flag(world(host).sprite_bounds(sprite_arg(a[0])).has_value());
}

Value sprite_dist(BuiltinHost& host, Args a) {
  const auto first = world(host).sprite_bounds(sprite_arg(a[0]));
  const auto second = world(host).sprite_bounds(sprite_arg(a[1]));
  if (!first || !second) return Value(0.0);
  const double dx = second->left - first->left, dy = second->top - first->top;
  return Value(std::sqrt(dx * dx + dy * dy));
}

// SPRITEVELOCITYX and SPRITEVELOCITYY; with "DIRECTION" (any case) as second argument the sign only.
template <bool kX>
Value sprite_velocity(BuiltinHost& host, Args a) {
  if (a.empty()) return Value(0.0);
  const bool direction = a.size() > 1 && util::ascii_upper(a[1].display()) == "DIRECTION";
  const auto state = world(host).sprite_state(sprite_arg(a[0]));
  if (!state) return direction ? Value(std::int64_t{0}) : Value(0.0);
  const double v = kX ? state->vx : state->vy;
  if (!direction) return Value(v);
  return Value(std::int64_t{v < -0.001 ? -1 : v > 0.001 ? 1 : 0});
}

Value sprite_direction(BuiltinHost& host, Args a) {
  const auto state = world(host).sprite_state(sprite_arg(a[0]));
  if (!state || (state->vx == 0.0 && state->vy == 0.0)) return Value(0.0);
  return Value(std::atan2(state->vy, state->vx) * 57.29577951308232);
}

Value sprite_tag(BuiltinHost& host, Args a) {
  const auto state = world(host).sprite_state(sprite_arg(a[0]));
  return Value(state ? state->tag : std::string());
}

Value sprite_count(BuiltinHost& host, Args a) {
  const std::string tag = a[0].display();
  if (tag.empty() || tag == "*") return Value(static_cast<std::int64_t>(world(host).sprite_count()));
  return Value(static_cast<std::int64_t>(world(host).sprite_ids_with_tag(tag).size()));
}

Value next_free_sprite(BuiltinHost& host, Args) {
  const auto id = world(host).next_free_sprite_id();
  return Value(id ? std::int64_t{*id} : std::int64_t{-1});
}

// A String target names a tag (even when it reads as a number); anything else is a sprite id.
Value sprite_collision(BuiltinHost& host, Args a) {
  const std::uint16_t id = sprite_arg(a[0]);
  if (const auto* tag = a[1].as_string()) return flag(world(host).sprites_touching(id, *tag).has_value());
  return flag(world(host).sprites_collide(id, sprite_arg(a[1])));
}

Value sprite_collision_id(BuiltinHost& host, Args a) {
  const auto other = world(host).sprites_touching(sprite_arg(a[0]), a[1].display());
  return Value(other ? std::int64_t{*other} : std::int64_t{-1});
}

Value sprite_touching(BuiltinHost& host, Args a) {
  return Value(world(host).touching_edge(sprite_arg(a[0]), a[1].display()).value_or(std::string()));
}

Value has_behavior(BuiltinHost& host, Args a) {
  return flag(world(host).has_behavior(sprite_arg(a[0]), util::ascii_upper(a[1].display())));
}

Value sprite_behaviors(BuiltinHost& host, Args a) {
  std::string out;
  for (const auto& name : world(host).behavior_names(sprite_arg(a[0]))) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return Value(std::move(out));
}

Value get_sprite_meta(BuiltinHost& host, Args a) {
  if (a.empty()) return Value(std::int64_t{0});
  std::optional<std::string> key;
  if (a.size() > 1) key = a[1].display();
  auto v = world(host).get_sprite_meta(sprite_arg(a[0]), key);
  return v ? std::move(*v) : Value(std::int64_t{0});
}

}  // namespace sprite_bodies

std::span<const builtins::BuiltinRow> sprite_builtins() {
  using namespace sprite_bodies;
  using builtins::Neutral;
  static constexpr builtins::BuiltinRow kRows[] = {
      {.name = "SPRITEX", .body = sprite_edge<true>, .neutral = Neutral::Zero, .variadic = true},
      {.name = "SPRITEY", .body = sprite_edge<false>, .neutral = Neutral::Zero, .variadic = true},
      {.name = "SPRITEVISIBLE", .params = {"id"}, .body = sprite_visible, .neutral = Neutral::Zero},
      {.name = "SPRITEENABLED", .params = {"id"}, .body = sprite_enabled, .neutral = Neutral::Zero},
      {.name = "SPRITEVELOCITYX", .body = sprite_velocity<true>, .neutral = Neutral::FloatZero, .variadic = true},
      {.name = "SPRITEVELOCITYY", .body = sprite_velocity<false>, .neutral = Neutral::FloatZero, .variadic = true},
      {.name = "SPRITEDIRECTION", .params = {"id"}, .body = sprite_direction, .neutral = Neutral::FloatZero},
      {.name = "SPRITETAG$", .params = {"id"}, .body = sprite_tag, .neutral = Neutral::Text},
      {.name = "SPRITECOUNT", .params = {"tag"}, .body = sprite_count, .neutral = Neutral::Zero},
      {.name = "NEXTFREESPRITE", .body = next_free_sprite, .neutral = Neutral::Zero},
      {.name = "SPRITECOLLISION", .params = {"id", "target"}, .body = sprite_collision, .neutral = Neutral::Zero},
      {.name = "SPRITECOLLISIONID", .params = {"id", "tag"}, .body = sprite_collision_id, .neutral = Neutral::MinusOne},
      {.name = "SPRITETOUCHING$", .params = {"id", "edge"}, .body = sprite_touching, .neutral = Neutral::Text},
      {.name = "SPRITEWIDTH", .params = {"id"}, .body = sprite_size<true>, .neutral = Neutral::Zero},
      {.name = "SPRITEHEIGHT", .params = {"id"}, .body = sprite_size<false>, .neutral = Neutral::Zero},
      {.name = "HASBEHAVIOR", .params = {"spriteId", "behaviorName"}, .body = has_behavior, .neutral = Neutral::Zero},
      {.name = "SPRITEBEHAVIORS$", .params = {"spriteId"}, .body = sprite_behaviors, .neutral = Neutral::Text},
      {.name = "SPRITEDIST", .params = {"spriteA", "spriteB"}, .body = sprite_dist, .neutral = Neutral::FloatZero},
      {.name = "GETSPRITEMETA", .body = get_sprite_meta, .neutral = Neutral::Zero, .variadic = true},
  };
  return kRows;
}

}  // namespace zv::interpreter
