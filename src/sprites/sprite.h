// The records of the sprite world: one sprite, a stored BEHAVIOR definition, a boundary, and what a
// tick or a behaviour removal reports for the engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "gfx/commands.h"
#include "sprites/behavior.h"
#include "sprites/shared_text.h"

namespace zv::sprites {

// A shader parameter value that a shader behaviour produced; param is empty when the shader has none.
struct ShaderParamUpdate {
  SharedText shader;
  SharedText param;
  float value = 0.0f;
  friend bool operator==(const ShaderParamUpdate&, const ShaderParamUpdate&) = default;
};

// One attached behaviour: its name, one running state per action of its definition, and the shaders
// it applied to the sprite.
struct AttachedBehavior {
  std::string name;
  std::vector<ActiveBehavior> states;
  ShaderNames shaders;
  // What its definition said when it was attached: a Blink action, a Velocity action setting vx or vy.
  bool blink = false, sets_vx = false, sets_vy = false;
};

struct BehaviorSprite {
  std::optional<double> max_velocity_x, max_velocity_y;
  std::optional<double> max_acceleration_x, max_acceleration_y;
  SharedText image;
  std::string tag;
  // Waiting for the next tick to hand them to the engine.
  std::vector<ShaderParamUpdate> pending_shader_params;
  std::vector<ShaderParamUpdate> pending_shader_applies;
  std::vector<SharedText> pending_shader_clears;
  std::optional<core::Value> meta_value;
  std::optional<std::uint32_t> frame;
  // The attached behaviours in attach order; names are unique (compared exactly).
  std::vector<AttachedBehavior> behaviors;
  std::map<std::string, core::Value> meta;
  std::vector<SharedText> shaders;  // a set, in the order applied
  double x = 0.0, y = 0.0;
  double base_x = 0.0, base_y = 0.0;
  double width = 0.0, height = 0.0;
  double vx = 0.0, vy = 0.0;
  double behavior_vx = 0.0, behavior_vy = 0.0;
  double ax = 0.0, ay = 0.0;
  double alpha = 1.0;
  double scale_x = 1.0, scale_y = 1.0;
  double rotation = 0.0;
  double rotate_origin_x = 0.0, rotate_origin_y = 0.0;
  double origin_x = 0.0, origin_y = 0.0;
  std::optional<std::uint16_t> parent;
  bool flip_x = false, flip_y = false;
  bool visible = false;
  bool solid = false;
  std::uint8_t layer = 0;

  // The names of the attached behaviours, in attach order.
  std::vector<std::string> behavior_names() const;
  AttachedBehavior* find_behavior(std::string_view name);
  const AttachedBehavior* find_behavior(std::string_view name) const;
  bool has_shader(const std::string& name) const;
};

struct BehaviorDefinition {
  std::vector<BehaviorAction> actions;
  std::map<std::string, double> defaults;
};

struct Boundary {
  std::string tag;
  std::optional<std::uint32_t> layer;
  double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
  bool solid = false;
  bool enclosure = false;
};

struct SpriteBounds {
  double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
  bool visible = false;
};

// One element of FOR COLLISIONS' list: a pair of sprites (boundary empty) or a sprite touching a
// boundary (other is -1, boundary the boundary's tag).
struct CollisionEntry {
  std::uint16_t id = 0;
  std::int32_t other = -1;
  std::string boundary;
  friend bool operator==(const CollisionEntry&, const CollisionEntry&) = default;
};

// What the engine has to be told about one sprite. The entry's texture stays empty inside the world:
// `texture` carries the image name shared, and take_entry() fills it in when the command is built.
struct SpriteStateChange {
  std::vector<ShaderParamUpdate> shader_param_updates;
  std::vector<ShaderParamUpdate> shader_applies;
  std::vector<SharedText> shader_clears;
  gfx::SpriteStateUpdateEntry entry;
  std::optional<SharedText> texture;

  gfx::SpriteStateUpdateEntry take_entry() {
    if (texture) entry.texture = texture->str();
    return std::move(entry);
  }
};

// One point of a registered mutation variable; its position moves the way a sprite's would.
struct MutationPoint {
  std::vector<ActiveBehavior> behaviors;
  double x = 0.0, y = 0.0;
  double base_x = 0.0, base_y = 0.0;
};

// A registered mutation variable: its points, and the marker present while a behaviour moves them
// (the list inside stays empty: each point carries its own states).
struct MutationVariable {
  std::vector<MutationPoint> points;
  std::optional<std::vector<ActiveBehavior>> behavior;
};

// An ANIMATE frame event: the action's image name, the frame shown, the sprite.
struct BehaviorEvent {
  SharedText name;
  std::uint32_t frame = 0;
  std::uint16_t sprite = 0;
};

struct BehaviorStepResult {
  std::vector<SpriteStateChange> updates;  // one per sprite stepped, in stepping order
  std::vector<std::uint16_t> expired;      // particles removed this tick
  std::vector<BehaviorEvent> events;       // in the order they happened
};

}  // namespace zv::sprites
