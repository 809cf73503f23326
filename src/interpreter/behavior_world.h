// BehaviorWorld: the interpreter-side sprite world that the playback tick advances (behaviours
// attached to sprites and mutation variables). The sprite behaviours themselves come with the sprite
// subsystem; until then a run has an empty world.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "gfx/commands.h"

namespace zv::interpreter {

struct ShaderValueSetting {
  std::string shader, param;
  float value = 0.0f;
};

// One sprite moved or changed by a world step.
struct SpriteUpdate {
  gfx::SpriteStateUpdateEntry state;
  std::vector<ShaderValueSetting> shader_settings;
  std::vector<ShaderValueSetting> shader_param_settings;
  std::vector<std::string> shader_removals;
};

struct FrameEvent {
  std::string name;
  std::int32_t number = 0;
  std::uint16_t sprite = 0;
};

struct WorldStep {
  std::vector<SpriteUpdate> updates;
  std::vector<std::uint16_t> removed;
  std::vector<FrameEvent> frame_events;
};

// One element of FOR COLLISIONS' list: a pair of sprites (boundary empty) or a sprite touching a
// boundary (other is -1, boundary the boundary's tag).
struct CollisionEntry {
  std::uint16_t id = 0;
  std::int32_t other = -1;
  std::string boundary;
  friend bool operator==(const CollisionEntry&, const CollisionEntry&) = default;
};

// Implementations lock their own state; every operation may be called from any context's thread.
class BehaviorWorld {
 public:
  virtual ~BehaviorWorld() = default;
  // Advances every sprite behaviour by one playback tick.
  virtual WorldStep step() = 0;
  virtual void tick_mutations() = 0;
  virtual std::vector<std::string> mutations() const = 0;
  virtual std::optional<std::vector<core::Coord2D>> mutation_coords(const std::string& name) const = 0;
  // Attaches nothing when no behaviour of that name is defined.
  virtual void add_behavior(std::uint16_t sprite, const std::string& behavior,
                            const std::map<std::string, double>& params) = 0;
  // The sprite's state after the removal; none when the sprite is not in the world.
  virtual std::optional<gfx::SpriteStateUpdateEntry> remove_behavior(std::uint16_t sprite,
                                                                     const std::string& behavior) = 0;
  // True when that behaviour is attached to the sprite and has finished.
  virtual bool behavior_finished(std::uint16_t sprite, const std::string& behavior) const = 0;
  virtual void set_visible(std::uint16_t sprite, bool visible) = 0;
  virtual void set_solid(std::uint16_t sprite, bool solid) = 0;
  virtual void set_alpha(std::uint16_t sprite, double alpha) = 0;
  virtual void set_tag(std::uint16_t sprite, const std::string& tag) = 0;
  virtual void remove_sprite(std::uint16_t sprite) = 0;

  // The queries below answer as a world without sprites unless a world overrides them.
  // Ids of the sprites whose tag equals `tag` byte for byte.
  virtual std::vector<std::uint16_t> sprite_ids_with_tag(const std::string& tag) const {
    (void)tag;
    return {};
  }
  // Every pair of sprites that collide.
  virtual std::vector<std::pair<std::uint16_t, std::uint16_t>> collisions_of() const { return {}; }
  // The pairs of collisions_of with an empty boundary, then every sprite touching a boundary.
  virtual std::vector<CollisionEntry> collision_pairs() const { return {}; }
  // Removes every boundary (BOUNDARY CLEAR).
  virtual void clear_boundaries() {}
};

// A world without sprites: steps report nothing. Worlds that know only a few things (test
// fakes) derive from it and override just those.
class EmptyBehaviorWorld : public BehaviorWorld {
 public:
  WorldStep step() override { return {}; }
  void tick_mutations() override {}
  std::vector<std::string> mutations() const override { return {}; }
  std::optional<std::vector<core::Coord2D>> mutation_coords(const std::string&) const override {
    return std::nullopt;
  }
  void add_behavior(std::uint16_t, const std::string&, const std::map<std::string, double>&) override {}
  std::optional<gfx::SpriteStateUpdateEntry> remove_behavior(std::uint16_t, const std::string&) override {
    return std::nullopt;
  }
  bool behavior_finished(std::uint16_t, const std::string&) const override { return false; }
  void set_visible(std::uint16_t, bool) override {}
  void set_solid(std::uint16_t, bool) override {}
  void set_alpha(std::uint16_t, double) override {}
  void set_tag(std::uint16_t, const std::string&) override {}
  void remove_sprite(std::uint16_t) override {}
};

}  // namespace zv::interpreter
