// BehaviorWorld: what the interpreter asks of the sprite world. SpriteWorld (sprites/sprite_world.h)
// is the world every run gets; test fakes derive from EmptyBehaviorWorld and override only what they
// need. Implementations lock their own state: every operation may be called from any context's thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "gfx/commands.h"
#include "sprites/behavior.h"
#include "sprites/sprite.h"

namespace zv::sprites {

class BehaviorWorld {
 public:
  virtual ~BehaviorWorld() = default;

  // ---- the playback tick ----
  // Advances every sprite by one playback tick; sends nothing and runs no program code.
  virtual BehaviorStepResult step() = 0;
  virtual void tick_mutations() = 0;
  virtual std::vector<std::string> mutations() const = 0;
  virtual std::optional<std::vector<core::Coord2D>> mutation_coords(const std::string& name) const = 0;

  // ---- behaviours ----
  // Attaches the named behaviour with these arguments; true when the sprite carries it afterwards
  // (already attached: the running states are kept and the arguments dropped).
  virtual bool add_behavior(std::uint16_t sprite, const std::string& behavior,
                            const std::map<std::string, double>& args) = 0;
  // What the engine has to be told after the removal; none when there is nothing to tell or the
  // sprite is not in the world.
  virtual std::optional<SpriteStateChange> remove_behavior(std::uint16_t sprite, const std::string& behavior) = 0;
  // True when that behaviour is attached to the sprite and has finished.
  virtual bool behavior_finished(std::uint16_t sprite, const std::string& behavior) const = 0;
  virtual std::optional<SpriteStateChange> clear_behaviors(std::uint16_t) { return std::nullopt; }
  virtual void define_behavior(const std::string&, std::vector<BehaviorAction>, std::map<std::string, double>) {}
  virtual std::optional<BehaviorDefinition> behavior_definition(const std::string&) const { return std::nullopt; }
  virtual bool definition_has_blink(const std::string&) const { return false; }
  virtual bool definition_sets_vx(const std::string&) const { return false; }
  virtual bool definition_sets_vy(const std::string&) const { return false; }
  virtual std::vector<std::string> behavior_names(std::uint16_t) const { return {}; }
  // Names compared in upper case.
  virtual bool has_behavior(std::uint16_t, const std::string&) const { return false; }

  // ---- making, changing and removing sprites ----
  virtual void create_sprite(std::uint16_t, double, double, const std::string&, std::optional<std::uint32_t>) {}
  // False (nothing changed) for an unknown id.
  virtual bool update_sprite(std::uint16_t, double, double, const std::string&, std::optional<std::uint32_t>) {
    return false;
  }
  virtual void remove_sprite(std::uint16_t sprite) = 0;
  // DISABLE SPRITE: the sprite leaves the world as remove_sprite has it leave (no tick, collision or
  // FOR SPRITES finds it), its record kept aside for ENABLE SPRITE until the id is used again or the
  // sprite is removed.
  virtual void set_sprite_aside(std::uint16_t sprite) { remove_sprite(sprite); }
  // ENABLE SPRITE: the record set aside under the id, back in the world as it was; none when there is
  // none.
  virtual std::optional<BehaviorSprite> bring_sprite_back(std::uint16_t) { return std::nullopt; }
  virtual std::optional<BehaviorSprite> sprite_state(std::uint16_t) const { return std::nullopt; }
  virtual void set_visible(std::uint16_t sprite, bool visible) = 0;
  virtual void set_solid(std::uint16_t sprite, bool solid) = 0;
  virtual void set_alpha(std::uint16_t sprite, double alpha) = 0;
  virtual void set_tag(std::uint16_t sprite, const std::string& tag) = 0;
  virtual void set_position(std::uint16_t, double, double) {}
  virtual void set_scale(std::uint16_t, double, double) {}
  // SCALETO: the scale that draws the sprite's image (one frame of a sheet) at width x height, its
  // image's size being the recorded one (32 by 32 when none is recorded, as for collisions); the
  // scale set, none for an unknown id. Kept as the sprite's scale, so that every tick draws it so.
  virtual std::optional<std::pair<double, double>> set_scale_to(std::uint16_t, double, double) {
    return std::nullopt;
  }
  virtual void set_rotation(std::uint16_t, double) {}
  virtual void set_rotate_origin(std::uint16_t, double, double) {}
  virtual void set_flip(std::uint16_t, bool, bool) {}
  // Keeps the low 8 bits of the layer.
  virtual void set_layer(std::uint16_t, std::uint32_t) {}
  virtual void set_max_velocity(std::uint16_t, std::optional<double>, std::optional<double>) {}
  virtual void set_max_acceleration(std::uint16_t, std::optional<double>, std::optional<double>) {}
  virtual void reset_motion(std::uint16_t) {}
  virtual void set_shader(std::uint16_t, const std::string&) {}
  virtual void set_sprite_meta(std::uint16_t, const std::optional<std::string>&, core::Value) {}
  // The sprite keeps its place on screen; a parent equal to the sprite itself is ignored.
  virtual void set_parent(std::uint16_t, std::optional<std::uint16_t>) {}

  // ---- queries ----
  virtual std::optional<core::Value> get_sprite_meta(std::uint16_t, const std::optional<std::string>&) const {
    return std::nullopt;
  }
  virtual std::optional<SpriteBounds> sprite_bounds(std::uint16_t) const { return std::nullopt; }
  virtual std::pair<double, double> world_position(std::uint16_t) const { return {0.0, 0.0}; }
  // Ids of the sprites whose tag equals `tag` byte for byte.
  virtual std::vector<std::uint16_t> sprite_ids_with_tag(const std::string& tag) const {
    (void)tag;
    return {};
  }
  virtual std::size_t sprite_count() const { return 0; }
  // The lowest id from 0 to 999 without a sprite; none when all are taken.
  virtual std::optional<std::uint16_t> next_free_sprite_id() const { return std::uint16_t{0}; }
  virtual std::vector<std::uint16_t> sprites_with_image(const std::string&) const { return {}; }
  virtual std::vector<std::uint16_t> sprite_ids_on_layer(std::uint8_t) const { return {}; }

  // ---- image sizes ----
  virtual void set_image_size(const std::string&, std::uint32_t, std::uint32_t) {}
  // Removes the size stored under the upper-case form of the name (FREE).
  virtual void forget_image(const std::string&) {}

  // ---- collisions and boundaries ----
  // Whether the collision boxes of the two sprites overlap (false unless both exist).
  virtual bool sprites_collide(std::uint16_t, std::uint16_t) const { return false; }
  // Another sprite with exactly this tag whose box overlaps the sprite's.
  virtual std::optional<std::uint16_t> sprites_touching(std::uint16_t, const std::string&) const {
    return std::nullopt;
  }
  // Every overlapping pair of solid sprites, once, the earlier one in the map's order first.
  virtual std::vector<std::pair<std::uint16_t, std::uint16_t>> collisions_of() const { return {}; }
  // The last tick's contacts of solid sprites with solid boundaries, then every other sprite touching
  // a boundary (or sticking out of an enclosure).
  virtual std::vector<std::pair<std::uint16_t, std::string>> boundary_hits() const { return {}; }
  // The pairs of collisions_of with an empty boundary, then the boundary_hits.
  virtual std::vector<CollisionEntry> collision_pairs() const { return {}; }
  // The tag of the first solid boundary along that edge of the sprite (TOP, BOTTOM, LEFT, RIGHT in
  // any case), within 2 pixels.
  virtual std::optional<std::string> touching_edge(std::uint16_t, const std::string&) const { return std::nullopt; }

  // ---- particles and mutation variables ----
  // A new particle's id (1000 to 2000); none when every one is in use.
  virtual std::optional<std::uint16_t> emit_particles(double, double, const std::string&, const std::string&,
                                                      std::uint32_t, bool, std::uint8_t) {
    return std::nullopt;
  }
  virtual void register_mutation(const std::string&, const std::vector<core::Coord2D>&) {}
  virtual void set_mutation_behavior(const std::string&, const std::string&) {}
  virtual void remove_mutation(const std::string&) {}
  virtual void add_boundary(Boundary) {}
  virtual void remove_boundary(const std::string&) {}
  // Removes every boundary (BOUNDARY CLEAR).
  virtual void clear_boundaries() {}

  // ---- changes the engine hears of ----
  // Each changes the world and answers the command that tells the engine the same change; the caller
  // sends it. Going through these keeps the world and the engine's copy of a sprite in step.
  gfx::GfxCommand::MoveSprite move_sprite(std::uint16_t id, float x, float y);
  gfx::GfxCommand::ShowSprite show_sprite(std::uint16_t id);
  gfx::GfxCommand::HideSprite hide_sprite(std::uint16_t id);
  // A pattern's FADE: the alpha, set at once.
  gfx::GfxCommand::SetSpriteAlpha fade_sprite(std::uint16_t id, float alpha);
  gfx::GfxCommand::DisableSprite disable_sprite(std::uint16_t id);
  // DISABLE SPRITE and ENABLE SPRITE: the sprite set aside (see set_sprite_aside), and brought back with
  // the command that draws it again as it was; none when no sprite was set aside under the id.
  gfx::GfxCommand::DisableSprite set_aside_sprite(std::uint16_t id);
  std::optional<gfx::GfxCommand::SetSprite> enable_sprite(std::uint16_t id);
  // Records the shader on the sprite and answers the command that sets it with these parameters.
  gfx::GfxCommand::SetSpriteShader shade_sprite(std::uint16_t id, const std::string& shader,
                                                std::map<std::string, float> params,
                                                std::map<std::string, std::string> image_params);

  struct PlacedSprite {
    gfx::GfxCommand::SetSprite command;
    bool created = false;  // the id had no sprite before
  };
  // SET SPRITE id, x, y, image with the modifiers `cmd` carries: updates the sprite (or makes it, hidden
  // until SHOW SPRITE), then keeps what the world keeps of the modifiers (solid, alpha, scale or the
  // scale of SCALETO, rotation and its origin, flips as the command has them, layer), so that the
  // ticks after it draw the sprite as the command does. The command comes back with the sprite's
  // visibility, and the scale SCALETO set, filled in.
  PlacedSprite place_sprite(gfx::GfxCommand::SetSprite cmd);

  // The command that draws a sprite as this record holds it: image, frame, stored position, alpha,
  // scale, rotation, flips, layer, visibility and solidity.
  static gfx::GfxCommand::SetSprite sprite_command(std::uint16_t id, const BehaviorSprite& sprite);

  struct SpriteReset {
    std::optional<SpriteStateChange> behaviors;  // what dropping the behaviours changed, to send first
    gfx::GfxCommand::SetSprite command;          // then the sprite drawn again
  };
  // SPRITE RESET: no motion, limits, behaviours, rotation or flips any more (alpha and scale stay);
  // none for an unknown id.
  std::optional<SpriteReset> reset_sprite(std::uint16_t id);

  // EMIT PARTICLE: a new visible particle (see emit_particles) and the command that draws it; none
  // when every particle id is in use.
  std::optional<gfx::GfxCommand::SetSprite> emit_particle(double x, double y, const std::string& image,
                                                          const std::string& tag, std::uint32_t ticks_to_live,
                                                          bool solid, std::uint8_t layer);

  class SpriteEdit;
  // SET SPRITE id with modifiers only: an edit starting from the sprite as it is; none for an unknown id.
  std::optional<SpriteEdit> edit_sprite(std::uint16_t id);
};

// The modifiers of one SET SPRITE statement on an existing sprite: each goes into the world and into
// the command that tells the engine, which starts from the sprite as the world held it.
class BehaviorWorld::SpriteEdit {
 public:
  SpriteEdit(BehaviorWorld& world, std::uint16_t id, gfx::GfxCommand::SetSprite start)
      : world_(&world), id_(id), cmd_(std::move(start)) {}

  // Alpha 1, scale 1, no rotation, no flips and no behaviours.
  void reset();
  void position(float x, float y) { world_->set_position(id_, x, y); cmd_.x = x; cmd_.y = y; }
  void alpha(float a) { world_->set_alpha(id_, a); cmd_.alpha = a; }
  void scale(gfx::PairF s) { world_->set_scale(id_, s.first, s.second); cmd_.scale = s; }
  // The world keeps the scale the target size gives, as the engine draws it.
  void scale_to(gfx::PairF s);
  void rotate(float angle) { world_->set_rotation(id_, angle); cmd_.rotate = angle; }
  void rotate_origin(gfx::PairF o) { world_->set_rotate_origin(id_, o.first, o.second); cmd_.rotate_origin = o; }
  // Naming one flip clears the other.
  void flip(bool x, bool y) { world_->set_flip(id_, x, y); cmd_.flip_x = x; cmd_.flip_y = y; }
  // The world keeps the layer's low 8 bits, as the command does.
  void layer(std::uint32_t l) { world_->set_layer(id_, l); cmd_.layer = static_cast<std::uint8_t>(l); }
  void solid() { world_->set_solid(id_, true); cmd_.solid = true; }
  // What the engine alone keeps.
  void z_order(std::int32_t z) { cmd_.z_order = z; }
  void bbox(gfx::BBoxF b) { cmd_.bbox = b; }
  gfx::GfxCommand::SetSprite command() && { return std::move(cmd_); }

 private:
  BehaviorWorld* world_;
  std::uint16_t id_;
  gfx::GfxCommand::SetSprite cmd_;
};

// A world without sprites: steps report nothing.
class EmptyBehaviorWorld : public BehaviorWorld {
 public:
  BehaviorStepResult step() override { return {}; }
  void tick_mutations() override {}
  std::vector<std::string> mutations() const override { return {}; }
  std::optional<std::vector<core::Coord2D>> mutation_coords(const std::string&) const override {
    return std::nullopt;
  }
  bool add_behavior(std::uint16_t, const std::string&, const std::map<std::string, double>&) override {
    return false;
  }
  std::optional<SpriteStateChange> remove_behavior(std::uint16_t, const std::string&) override {
    return std::nullopt;
  }
  bool behavior_finished(std::uint16_t, const std::string&) const override { return false; }
  void set_visible(std::uint16_t, bool) override {}
  void set_solid(std::uint16_t, bool) override {}
  void set_alpha(std::uint16_t, double) override {}
  void set_tag(std::uint16_t, const std::string&) override {}
  void remove_sprite(std::uint16_t) override {}
};

}  // namespace zv::sprites
