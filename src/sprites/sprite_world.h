// SpriteWorld: the interpreter's own model of every sprite a program has made. Statements and
// builtins change and query it from any program thread; the playback thread advances it once per
// tick with step(). It never talks to the engine: a change the engine must hear of answers the command
// that tells it (BehaviorWorld's move_sprite, place_sprite, ...), and the caller sends that.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sprites/behavior_world.h"
#include "sprites/collision.h"

namespace zv::sprites {

class SpriteWorld final : public BehaviorWorld {
 public:
  SpriteWorld() = default;
  SpriteWorld(const SpriteWorld&) = delete;
  SpriteWorld& operator=(const SpriteWorld&) = delete;

  BehaviorStepResult step() override;
  void tick_mutations() override;
  std::vector<std::string> mutations() const override;
  std::optional<std::vector<core::Coord2D>> mutation_coords(const std::string& name) const override;
  void register_mutation(const std::string& name, const std::vector<core::Coord2D>& points) override;
  void set_mutation_behavior(const std::string& name, const std::string& behavior) override;
  void remove_mutation(const std::string& name) override;
  std::optional<std::uint16_t> emit_particles(double x, double y, const std::string& image, const std::string& tag,
                                              std::uint32_t ticks_to_live, bool solid, std::uint8_t layer) override;

  bool add_behavior(std::uint16_t sprite, const std::string& behavior,
                    const std::map<std::string, double>& args) override;
  std::optional<SpriteStateChange> remove_behavior(std::uint16_t sprite, const std::string& behavior) override;
  bool behavior_finished(std::uint16_t sprite, const std::string& behavior) const override;
  std::optional<SpriteStateChange> clear_behaviors(std::uint16_t sprite) override;
  void define_behavior(const std::string& name, std::vector<BehaviorAction> actions,
                       std::map<std::string, double> defaults) override;
  std::optional<BehaviorDefinition> behavior_definition(const std::string& name) const override;
  bool definition_has_blink(const std::string& name) const override;
  bool definition_sets_vx(const std::string& name) const override;
  bool definition_sets_vy(const std::string& name) const override;
  std::vector<std::string> behavior_names(std::uint16_t sprite) const override;
  bool has_behavior(std::uint16_t sprite, const std::string& name) const override;

  void create_sprite(std::uint16_t id, double x, double y, const std::string& image,
                     std::optional<std::uint32_t> frame) override;
  bool update_sprite(std::uint16_t id, double x, double y, const std::string& image,
                     std::optional<std::uint32_t> frame) override;
  void remove_sprite(std::uint16_t id) override;
  void set_sprite_aside(std::uint16_t id) override;
  std::optional<BehaviorSprite> bring_sprite_back(std::uint16_t id) override;
  std::optional<BehaviorSprite> sprite_state(std::uint16_t id) const override;
  void set_visible(std::uint16_t id, bool visible) override;
  void set_solid(std::uint16_t id, bool solid) override;
  void set_alpha(std::uint16_t id, double alpha) override;
  void set_tag(std::uint16_t id, const std::string& tag) override;
  void set_position(std::uint16_t id, double x, double y) override;
  void set_scale(std::uint16_t id, double x, double y) override;
  std::optional<std::pair<double, double>> set_scale_to(std::uint16_t id, double width, double height) override;
  void set_rotation(std::uint16_t id, double angle) override;
  void set_rotate_origin(std::uint16_t id, double x, double y) override;
  void set_flip(std::uint16_t id, bool flip_x, bool flip_y) override;
  void set_layer(std::uint16_t id, std::uint32_t layer) override;
  void set_max_velocity(std::uint16_t id, std::optional<double> x, std::optional<double> y) override;
  void set_max_acceleration(std::uint16_t id, std::optional<double> x, std::optional<double> y) override;
  void reset_motion(std::uint16_t id) override;
  void set_shader(std::uint16_t id, const std::string& shader) override;
  void set_sprite_meta(std::uint16_t id, const std::optional<std::string>& key, core::Value value) override;
  void set_parent(std::uint16_t id, std::optional<std::uint16_t> parent) override;

  std::optional<core::Value> get_sprite_meta(std::uint16_t id, const std::optional<std::string>& key) const override;
  std::optional<SpriteBounds> sprite_bounds(std::uint16_t id) const override;
  std::pair<double, double> world_position(std::uint16_t id) const override;
  std::vector<std::uint16_t> sprite_ids_with_tag(const std::string& tag) const override;
  std::size_t sprite_count() const override;
  std::optional<std::uint16_t> next_free_sprite_id() const override;
  std::vector<std::uint16_t> sprites_with_image(const std::string& image) const override;
  std::vector<std::uint16_t> sprite_ids_on_layer(std::uint8_t layer) const override;

  void set_image_size(const std::string& image, std::uint32_t width, std::uint32_t height) override;
  void forget_image(const std::string& image) override;

  bool sprites_collide(std::uint16_t a, std::uint16_t b) const override;
  std::optional<std::uint16_t> sprites_touching(std::uint16_t id, const std::string& tag) const override;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> collisions_of() const override;
  // The same list by testing every pair of solid sprites.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> collisions_of_pairwise() const;
  std::vector<std::pair<std::uint16_t, std::string>> boundary_hits() const override;
  std::vector<CollisionEntry> collision_pairs() const override;
  std::optional<std::string> touching_edge(std::uint16_t id, const std::string& edge) const override;

  void add_boundary(Boundary boundary) override;
  void remove_boundary(const std::string& tag) override;
  void clear_boundaries() override;

  // A sprite's collision box with what the queries need of the sprite besides.
  struct SpriteBox {
    std::uint16_t id;
    CollisionBox box;
    bool solid;
    std::uint8_t layer;
  };

  // Playback ticks stepped so far.
  std::uint64_t tick_count() const;
  // The id the next particle tries first.
  std::uint16_t next_particle_id() const;
  // Sets it (a particle id from 1000 to 2000).
  void set_next_particle_id(std::uint16_t id);
  // A particle id's successor: the next id of the range, 2000 followed by 1000.
  static std::uint16_t next_particle_after(std::uint16_t id);

 private:
  // A sprite's own position (x, y): relative to its parent's world position while it has one.
  using Point = sprites::Point;
  struct ChainLink {
    std::uint16_t id;
    const BehaviorSprite* sprite;
  };
  struct BehaviorFacts {
    bool blink = false, sets_vx = false, sets_vy = false;
  };

  // With sprites_mu_ held (either way).
  Point world_position_locked(std::uint16_t id) const;
  // With sprites_mu_ held for writing: every sprite's world position into `out`, one pass, loops in
  // the parent chains counted once, as world_position_locked counts them.
  void snapshot_positions(PositionSnapshot& out);
  // With the step's locks held: pushes the solid sprite (moved this tick from `old`) and its solid
  // children out of the solid boundaries and records the contacts.
  void resolve_locked(std::uint16_t id, BehaviorSprite& sprite, Point old, std::uint32_t gen);
  void step_sprite_behaviors(std::uint16_t id, BehaviorSprite& sprite, std::vector<BehaviorEvent>& events);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size(const std::string& image) const;
  // With sprites_mu_ and image_sizes_mu_ held: the sprite's collision box (its stored x, y; its image's
  // recorded size, 32 by 32 when none is recorded).
  CollisionBox collision_box_locked(const BehaviorSprite& sprite) const;
  // With sprites_mu_ and image_sizes_mu_ held: every sprite's box, in map order.
  void boxes_locked(std::vector<SpriteBox>& out) const;
  // With sprites_mu_ and image_sizes_mu_ held: boundary_hits for these boxes.
  std::vector<std::pair<std::uint16_t, std::string>> boundary_hits_locked(const std::vector<SpriteBox>& all) const;
  BehaviorFacts facts_of(const std::string& name) const;
  static BehaviorFacts facts_of(const BehaviorDefinition& definition);

  // The world's parts, each behind a lock of its own. Locks nest only in this order (an operation
  // that needs fewer parts skips the others):
  //  1. definitions_mu_ is never held together with another lock: consult definitions, release,
  //     then go on.
  //  2. image_sizes_mu_ may be read and released before the sequence below, to look up the size of a
  //     record about to be made.
  //  3. particle_ids_mu_ (EMIT PARTICLE holds it for its whole run).
  //  4. sprites_mu_.
  //  5. inside sprites_mu_: image_sizes_mu_, then boundaries_mu_ (read) -- the step takes them in
  //     this order too.
  //  6. tick_mu_, then contacts_mu_, each taken and released in turn inside the locks above.
  //  7. lifetimes_mu_ only while sprites_mu_ is not held.
  //  8. mutations_mu_ always alone.
  // The pattern registry's locks (definitions, then sprite patterns) come before any of these. No
  // world lock is held while a graphics command is sent, program code runs or a variable-registry
  // lock is taken: callers talk to the engine after the world has answered.
  mutable std::shared_mutex definitions_mu_;
  std::unordered_map<std::string, BehaviorDefinition> definitions_;

  mutable std::shared_mutex image_sizes_mu_;
  std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>> image_sizes_;

  mutable std::mutex particle_ids_mu_;
  std::uint16_t next_particle_id_ = 1000;

  mutable std::shared_mutex sprites_mu_;
  std::unordered_map<std::uint16_t, BehaviorSprite> sprites_;
  std::unordered_map<std::uint16_t, BehaviorSprite> set_aside_;  // by DISABLE SPRITE; under sprites_mu_
  // Scratch of the step, kept between ticks so that a warm step allocates nothing per sprite; only
  // touched with sprites_mu_ held for writing.
  PositionSnapshot positions_;                // world positions as the tick began
  PositionSnapshot after_;                    // world positions after the tick
  std::vector<std::uint32_t> chain_stamp_;    // per id: on the chain being walked (this generation)
  std::vector<std::uint32_t> chain_index_;    // per id: its place in chain_
  std::uint32_t chain_generation_ = 0;
  std::vector<ChainLink> chain_;
  std::vector<std::uint32_t> done_stamp_;     // per id: stepped this tick
  std::vector<std::uint32_t> child_stamp_;    // per parent id: first_child_ is valid this tick
  std::vector<std::uint16_t> first_child_, last_child_, next_child_;
  std::uint32_t tick_generation_ = 0;
  std::vector<BoundaryRect> solid_bounds_;  // the solid boundaries, in map order, for this tick
  std::vector<ChildBox> child_boxes_;
  std::vector<std::uint32_t> contact_scratch_;

  mutable std::shared_mutex boundaries_mu_;
  std::unordered_map<std::string, Boundary> boundaries_;

  mutable std::shared_mutex tick_mu_;
  std::uint64_t tick_counter_ = 0;

  mutable std::shared_mutex contacts_mu_;
  std::vector<std::pair<std::uint16_t, std::string>> boundary_contacts_;

  mutable std::shared_mutex lifetimes_mu_;
  std::unordered_map<std::uint16_t, std::uint32_t> particle_lifetimes_;

  mutable std::shared_mutex mutations_mu_;
  std::unordered_map<std::string, MutationVariable> mutations_;
};

}  // namespace zv::sprites
