/*
 * Holds a world of sprites and moves it tick by tick. Named behaviours are resolved into
 * per-sprite states by add_behavior. step() runs those states, turns velocity into movement, holds
 * solid sprites against solid boundaries and returns the changes; the queries answer copies of the
 * stored state. The data is split over several mutexes. Where they nest, the sprite map is locked
 * before image sizes, then boundaries, then the tick counter or the contacts, while the particle
 * id lock is taken before the sprite map. The behaviour definitions are read and released before a
 * sprite or mutation lock is taken.
 */
#include "sprites/sprite_world.h"

#include <algorithm>
#include <cmath>

namespace zv::sprites {

namespace {

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
  // would pass the comparison.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether the two texts are equal once both are turned to upper case.
bool same_upper(std::string_view a, std::string_view b) {
  // For ASCII the comparison works in place, without building two upper-cased strings. The length
  // test belongs to this branch alone, since Unicode upper-casing can change a length, as "ß"
  // becoming "SS" does.
  if (is_ascii(a) && is_ascii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
      if (up(a[i]) != up(b[i])) return false;
    }
    return true;
  }
  return core::to_upper(a) == core::to_upper(b);
}

// Tells whether a velocity slot can make a sprite move on that axis. An empty slot and a fixed 0
// do not count; a slot that is not fixed does, because its number is not known from the
// definition. NaN counts as set.
bool sets_velocity(const ValueSlot& slot) {
  if (!slot) return false;
  const auto* f = std::get_if<BehaviorValue::Fixed>(&slot->v);
  return !f || f->value != 0.0 || std::isnan(f->value);
}

// The stored position of a sprite, as a removal answers it.
SpriteStateChange removal_change(std::uint16_t id, const BehaviorSprite& sp, std::vector<SharedText> clears,
                                 bool shown) {
  SpriteStateChange c;
  c.shader_clears = std::move(clears);
  c.entry.id = id;
  c.entry.x = static_cast<float>(sp.x);
  c.entry.y = static_cast<float>(sp.y);
  // Without this the field stays as constructed, so a change that merely clears shaders makes no
  // statement about visibility.
  if (shown) c.entry.visible = true;
  return c;
}

// Copies the drawable state into a change record and hands over the queued shader work, so that
// each queued item is reported once. The position is left out on purpose: step() writes it after
// the whole world has moved.
void fill_entry(std::uint16_t id, BehaviorSprite& sp, SpriteStateChange& c) {
  c.shader_param_updates = std::move(sp.pending_shader_params);
  c.shader_applies = std::move(sp.pending_shader_applies);
  c.shader_clears = std::move(sp.pending_shader_clears);
  // A moved-from standard container is valid but its content is unspecified, so the queues are
  // emptied explicitly before the next tick adds to them.
  sp.pending_shader_params.clear();
  sp.pending_shader_applies.clear();
  sp.pending_shader_clears.clear();
  auto& e = c.entry;
  e.id = id;
  e.alpha = static_cast<float>(sp.alpha);
  e.scale = gfx::PairF{static_cast<float>(sp.scale_x), static_cast<float>(sp.scale_y)};
  e.rotation = static_cast<float>(sp.rotation);
  e.rotate_origin = gfx::PairF{static_cast<float>(sp.rotate_origin_x), static_cast<float>(sp.rotate_origin_y)};
  e.origin = gfx::PairF{static_cast<float>(sp.origin_x), static_cast<float>(sp.origin_y)};
  e.flip_x = sp.flip_x;
  e.flip_y = sp.flip_y;
  e.visible = sp.visible;
  e.frame = sp.frame;
  c.texture = sp.image;
}

// Velocity from the behaviours' share and the acceleration, within the limits; then the move.
void integrate(BehaviorSprite& sp) {
  sp.vx = clamp_to_limit(sp.behavior_vx + sp.ax, sp.max_velocity_x);
  sp.vy = clamp_to_limit(sp.behavior_vy + sp.ay, sp.max_velocity_y);
  sp.x += sp.vx;
  sp.base_x += sp.vx;
  sp.y += sp.vy;
  sp.base_y += sp.vy;
}

}  // namespace

// The names come in the order in which the behaviours were attached.
std::vector<std::string> BehaviorSprite::behavior_names() const {
  std::vector<std::string> out;
  out.reserve(behaviors.size());
  for (const auto& b : behaviors) out.push_back(b.name);
  return out;
}

// The pointer goes into the behaviors vector, so attaching or erasing a behaviour can make it
// dangle. The match is exact, including case.
AttachedBehavior* BehaviorSprite::find_behavior(std::string_view name) {
  for (auto& b : behaviors)
    if (b.name == name) return &b;
  return nullptr;
}

const AttachedBehavior* BehaviorSprite::find_behavior(std::string_view name) const {
  for (const auto& b : behaviors)
    if (b.name == name) return &b;
  return nullptr;
}

bool BehaviorSprite::has_shader(const std::string& name) const {
  return std::any_of(shaders.begin(), shaders.end(), [&](const SharedText& s) { return s.str() == name; });
}

// ---- behaviours -----------------------------------------------------------------------------------

SpriteWorld::BehaviorFacts SpriteWorld::facts_of(const BehaviorDefinition& d) {
  // Facts are read from the unresolved actions, and several Velocity actions are joined with "or".
  // A slot filled from a parameter therefore counts as setting velocity even if the argument later
  // turns out to be 0.
  BehaviorFacts f;
  for (const auto& a : d.actions) {
    if (std::holds_alternative<BehaviorAction::Blink>(a.v)) f.blink = true;
    if (const auto* v = std::get_if<BehaviorAction::Velocity>(&a.v)) {
      f.sets_vx = f.sets_vx || sets_velocity(v->vx);
      f.sets_vy = f.sets_vy || sets_velocity(v->vy);
    }
  }
  return f;
}

SpriteWorld::BehaviorFacts SpriteWorld::facts_of(const std::string& name) const {
  // Takes the definitions lock itself, so it must not be called by a thread that already holds it.
  // An unknown name gives facts that are all false.
  std::shared_lock lock(definitions_mu_);
  auto it = definitions_.find(name);
  return it == definitions_.end() ? BehaviorFacts{} : facts_of(it->second);
}

void SpriteWorld::define_behavior(const std::string& name, std::vector<BehaviorAction> actions,
                                  std::map<std::string, double> defaults) {
  std::unique_lock lock(definitions_mu_);
  // Replaces a definition of the same name. Sprites that already carry the behaviour keep the
  // states and facts stored when it was attached.
  definitions_[name] = BehaviorDefinition{std::move(actions), std::move(defaults)};
}

std::optional<BehaviorDefinition> SpriteWorld::behavior_definition(const std::string& name) const {
  std::shared_lock lock(definitions_mu_);
  auto it = definitions_.find(name);
  if (it == definitions_.end()) return std::nullopt;
  // A copy is returned, so the caller's definition stays whole if the name is redefined after the
  // lock is released.
  return it->second;
}

bool SpriteWorld::definition_has_blink(const std::string& name) const { return facts_of(name).blink; }
bool SpriteWorld::definition_sets_vx(const std::string& name) const { return facts_of(name).sets_vx; }
bool SpriteWorld::definition_sets_vy(const std::string& name) const { return facts_of(name).sets_vy; }

// Works in two phases: the definition is resolved under its own lock, then the result is stored
// under the sprite lock. It returns false for an unknown behaviour or sprite, and true when the
// sprite already has the behaviour, in which case the new arguments have no effect.
bool SpriteWorld::add_behavior(std::uint16_t id, const std::string& name, const std::map<std::string, double>& args) {
  std::vector<BehaviorAction> resolved;
  BehaviorFacts facts;
  {
    std::shared_lock lock(definitions_mu_);
    auto it = definitions_.find(name);
    if (it == definitions_.end()) return false;
    // Call arguments win over the defaults, and names without a default are added too. With a
    // default of speed 2 and an argument of speed 5 the actions are resolved with 5.
    std::map<std::string, double> merged = it->second.defaults;
    for (const auto& [k, v] : args) merged[k] = v;
    resolved = collect_resolved_behavior_commands(it->second.actions, merged);
    // This overload works on the definition directly; the one that takes a name would lock
    // definitions_mu_ a second time in the same thread.
    facts = facts_of(it->second);
  }
  // The draws are made before the sprite map is locked, so that the lock is held only to store them;
  // they are dropped when the sprite already carries the behaviour.
  std::vector<ActiveBehavior> states = collect_behavior_values(std::move(resolved));
  std::unique_lock lock(sprites_mu_);
  // The sprite is looked up only now, because it may have been created or removed while no sprite
  // lock was held.
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return false;
  BehaviorSprite& sp = it->second;
  if (sp.find_behavior(name)) return true;
  AttachedBehavior b;
  b.name = name;
  b.states = std::move(states);
  // The facts are kept with the attached behaviour so that remove_behavior can later judge those
  // that remain without consulting definitions that may have changed.
  b.blink = facts.blink;
  b.sets_vx = facts.sets_vx;
  b.sets_vy = facts.sets_vy;
  sp.behaviors.push_back(std::move(b));
  return true;
}

std::optional<SpriteStateChange> SpriteWorld::remove_behavior(std::uint16_t id, const std::string& name) {
  // Read before the sprite lock is taken, which keeps the definitions lock and the sprite lock
  // from being held together.
  const BehaviorFacts facts = facts_of(name);
  std::unique_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return std::nullopt;
  BehaviorSprite& sp = it->second;
  // Collects the shader names the removed behaviour had gathered, each once, before erase destroys
  // the list they are in.
  ShaderNames owned;
  for (auto b = sp.behaviors.begin(); b != sp.behaviors.end();) {
    if (b->name == name) {
      for (auto& s : b->shaders)
        if (std::find(owned.begin(), owned.end(), s) == owned.end()) owned.push_back(s);
      // erase returns the next valid iterator, so the loop advances by itself only when nothing
      // was erased.
      b = sp.behaviors.erase(b);
    } else {
      ++b;
    }
  }
  for (const auto& s : owned) {
    // The name is dropped from the active shaders and also queued, so the next fill_entry for this
    // sprite reports the clear as well as the change returned here.
    std::erase(sp.shaders, s);
    sp.pending_shader_clears.push_back(s);
  }
  // The remaining behaviours are judged by what their definitions said when they were attached.
  auto still = [&](bool AttachedBehavior::*fact) {
    return std::any_of(sp.behaviors.begin(), sp.behaviors.end(), [&](const AttachedBehavior& b) { return b.*fact; });
  };
  // The behaviours' share is zeroed on an axis only if the removed behaviour drove it and none
  // that remains does. If two behaviours set vx and one goes, behavior_vx keeps its value until
  // the next step rebuilds it.
  if (facts.sets_vx && !still(&AttachedBehavior::sets_vx)) sp.behavior_vx = 0.0;
  if (facts.sets_vy && !still(&AttachedBehavior::sets_vy)) sp.behavior_vy = 0.0;
  // The velocity limits are not applied here; integrate applies them on the next step.
  sp.vx = sp.behavior_vx + sp.ax;
  sp.vy = sp.behavior_vy + sp.ay;
  if (facts.blink) {
    // A blink may have been in its hidden phase, and nothing would turn the sprite visible again
    // once the behaviour is gone.
    sp.visible = true;
    return removal_change(id, sp, std::move(owned), true);
  }
  // With no blink and no shader to undo there is nothing for the caller to draw differently, so
  // the answer is empty, just as for an unknown sprite.
  if (owned.empty()) return std::nullopt;
  return removal_change(id, sp, std::move(owned), false);
}

std::optional<SpriteStateChange> SpriteWorld::clear_behaviors(std::uint16_t id) {
  // The names are copied out first so that their facts can be looked up without holding the sprite
  // lock.
  std::vector<std::string> names = behavior_names(id);
  {
    // An empty name list could mean a sprite without behaviours or no sprite at all; this test
    // separates the two before any definition is read.
    std::shared_lock lock(sprites_mu_);
    if (!sprites_.contains(id)) return std::nullopt;
  }
  BehaviorFacts any;
  // These facts come from the definitions as they are now, joined over the names, not from the
  // copies kept in the attached behaviours.
  for (const auto& n : names) {
    const BehaviorFacts f = facts_of(n);
    any.blink = any.blink || f.blink;
    any.sets_vx = any.sets_vx || f.sets_vx;
    any.sets_vy = any.sets_vy || f.sets_vy;
  }
  std::unique_lock lock(sprites_mu_);
  // The sprite may have been removed between the earlier lock and this one, so the lookup is
  // repeated and nothing from before is reused but the facts.
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return std::nullopt;
  BehaviorSprite& sp = it->second;
  ShaderNames cleared;
  for (auto& b : sp.behaviors)
    for (auto& s : b.shaders) {
      std::erase(sp.shaders, s);
      // Two behaviours may have used the same shader; the caller gets its name once.
      if (std::find(cleared.begin(), cleared.end(), s) == cleared.end()) cleared.push_back(s);
    }
  sp.behaviors.clear();
  if (any.sets_vx) sp.behavior_vx = 0.0;
  if (any.sets_vy) sp.behavior_vy = 0.0;
  // Unlike remove_behavior, this also drops the accumulated acceleration. What is left in vx and
  // vy is a behaviour share that none of the definitions claims to set.
  sp.ax = sp.ay = 0.0;
  sp.vx = sp.behavior_vx;
  sp.vy = sp.behavior_vy;
  if (any.blink) {
    sp.visible = true;
    return removal_change(id, sp, std::move(cleared), true);
  }
  if (cleared.empty()) return std::nullopt;
  return removal_change(id, sp, std::move(cleared), false);
}

// Decides from the states that can end. Animate counts once it has cycled but does not hold the
// answer back; a path or timed action that is still running makes it false at once; looping
// actions are passed over. A finished fade beside a looping rotation gives true, a finished fade
// beside an unfinished path gives false, and looping actions alone give false.
bool SpriteWorld::behavior_finished(std::uint16_t id, const std::string& name) const {
  std::shared_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return false;
  const AttachedBehavior* b = it->second.find_behavior(name);
  if (!b || b->states.empty()) return false;
  bool answer = false;
  for (const ActiveBehavior& s : b->states) {
    const auto& v = s.action.v;
    if (std::holds_alternative<BehaviorAction::Animate>(v)) {
      // An animation that has not cycled yet is not a reason to return false, so another finished
      // action can still decide the answer.
      if (s.cycled) answer = true;
    } else if (const auto* p = std::get_if<BehaviorAction::Path>(&v)) {
      if (p->looping || p->pingpong) continue;
      if (!s.path_done) return false;
      answer = true;
    } else {
      bool timed = false;
      if (const auto* a = std::get_if<BehaviorAction::Alpha>(&v)) timed = !a->looping;
      if (const auto* a = std::get_if<BehaviorAction::Scale>(&v)) timed = !a->looping;
      if (const auto* a = std::get_if<BehaviorAction::Rotate>(&v)) timed = !a->looping;
      // A shader action has an end only when it drives a parameter; one without a parameter is
      // ignored like a looping one.
      if (const auto* a = std::get_if<BehaviorAction::Shader>(&v)) timed = !a->looping && a->param.has_value();
      if (!timed) continue;
      if (!s.finished) return false;
      answer = true;
    }
  }
  return answer;
}

std::vector<std::string> SpriteWorld::behavior_names(std::uint16_t id) const {
  std::shared_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  // An unknown sprite and one without behaviours both give an empty list.
  if (it == sprites_.end()) return {};
  return it->second.behavior_names();
}

bool SpriteWorld::has_behavior(std::uint16_t id, const std::string& name) const {
  std::shared_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return false;
  // This query ignores case, while add_behavior and remove_behavior compare names exactly.
  return std::any_of(it->second.behaviors.begin(), it->second.behaviors.end(),
                     [&](const AttachedBehavior& b) { return same_upper(b.name, name); });
}

// ---- sprites --------------------------------------------------------------------------------------

std::optional<std::pair<std::uint32_t, std::uint32_t>> SpriteWorld::image_size(const std::string& image) const {
  // The size is copied out under the lock, so callers hold no reference into the map.
  std::shared_lock lock(image_sizes_mu_);
  auto it = image_sizes_.find(image);
  if (it == image_sizes_.end()) return std::nullopt;
  return it->second;
}

void SpriteWorld::create_sprite(std::uint16_t id, double x, double y, const std::string& image,
                                std::optional<std::uint32_t> frame) {
  // The size is fetched and the sprite is built before the sprite map is locked, which keeps the
  // exclusive hold short.
  const auto size = image_size(image);
  BehaviorSprite sp;
  sp.image = SharedText(image);
  // The base starts equal to the position, so a new sprite has no offset between the two.
  sp.x = sp.base_x = x;
  sp.y = sp.base_y = y;
  if (size) {
    sp.width = size->first;
    sp.height = size->second;
  }
  sp.frame = frame;
  std::unique_lock lock(sprites_mu_);
  set_aside_.erase(id);  // a new sprite under the id: the one DISABLE SPRITE set aside is gone
  // An existing sprite under this id is replaced as a whole: behaviours, parent and flags are
  // lost. Children that name the id as their parent stay linked to the new sprite.
  sprites_.insert_or_assign(id, std::move(sp));
}

// Changes position, image and frame but keeps the rest, such as behaviours, scale and parent. The
// coordinates are world coordinates, whereas a sprite with a parent stores its position relative
// to that parent.
bool SpriteWorld::update_sprite(std::uint16_t id, double x, double y, const std::string& image,
                                std::optional<std::uint32_t> frame) {
  const auto size = image_size(image);
  SharedText name(image);
  std::unique_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return false;
  BehaviorSprite& sp = it->second;
  sp.width = size ? size->first : 0.0;
  sp.height = size ? size->second : 0.0;
  // With the parent at world (100, 50), a request for (130, 60) is stored as (30, 10), so that
  // adding the parent back gives the requested place.
  if (sp.parent) {
    const Point p = world_position_locked(*sp.parent);
    x -= p.first;
    y -= p.second;
  }
  sp.x = sp.base_x = x;
  sp.y = sp.base_y = y;
  sp.image = std::move(name);
  sp.frame = frame;
  return true;
}

void SpriteWorld::remove_sprite(std::uint16_t id) {
  {
    // The two locks are taken one after the other, never nested. Children that still name this id
    // as parent are kept; a missing parent simply adds nothing to their world position.
    std::unique_lock lock(sprites_mu_);
    sprites_.erase(id);
    set_aside_.erase(id);
  }
  std::unique_lock lock(lifetimes_mu_);
  particle_lifetimes_.erase(id);
}

void SpriteWorld::set_sprite_aside(std::uint16_t id) {
  std::unique_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return;
  // The whole record is moved, so behaviours and their tick counts are frozen until it returns.
  // Meanwhile the id is absent from sprites_, which makes it free for create_sprite or
  // emit_particles, and those discard the record.
  set_aside_.insert_or_assign(id, std::move(it->second));
  sprites_.erase(it);
}

std::optional<BehaviorSprite> SpriteWorld::bring_sprite_back(std::uint16_t id) {
  std::unique_lock lock(sprites_mu_);
  auto it = set_aside_.find(id);
  if (it == set_aside_.end()) return std::nullopt;
  // The copy for the caller has to be made before the record is moved back into the map. A live
  // sprite under the same id is overwritten.
  BehaviorSprite back = it->second;
  sprites_.insert_or_assign(id, std::move(it->second));
  set_aside_.erase(it);
  return back;
}

std::optional<BehaviorSprite> SpriteWorld::sprite_state(std::uint16_t id) const {
  std::shared_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return std::nullopt;
  return it->second;
}

namespace {
// Runs f on one sprite under the exclusive lock and ignores an unknown id. Since std::shared_mutex
// is not recursive, f must not call a method that locks the sprite map.
template <typename F>
void with_sprite(std::shared_mutex& mu, std::unordered_map<std::uint16_t, BehaviorSprite>& sprites, std::uint16_t id,
                 F&& f) {
  std::unique_lock lock(mu);
  auto it = sprites.find(id);
  if (it != sprites.end()) f(it->second);
}
}  // namespace

void SpriteWorld::set_visible(std::uint16_t id, bool v) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) { s.visible = v; });
}
void SpriteWorld::set_solid(std::uint16_t id, bool v) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) { s.solid = v; });
}
void SpriteWorld::set_alpha(std::uint16_t id, double v) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) { s.alpha = v; });
}
void SpriteWorld::set_tag(std::uint16_t id, const std::string& tag) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) { s.tag = tag; });
}
void SpriteWorld::set_position(std::uint16_t id, double x, double y) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) {
    // Stores the coordinates as they are, relative to a parent if there is one; update_sprite is
    // the call that converts from world coordinates. The base follows so that no old offset
    // remains.
    s.x = s.base_x = x;
    s.y = s.base_y = y;
  });
}
void SpriteWorld::set_scale(std::uint16_t id, double x, double y) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) {
    s.scale_x = x;
    s.scale_y = y;
  });
}
// Finds the scale that gives the image the wanted size and returns it. A 32 by 16 image asked to
// be 64 by 32 gets the scales 2 and 2.
std::optional<std::pair<double, double>> SpriteWorld::set_scale_to(std::uint16_t id, double width, double height) {
  std::unique_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return std::nullopt;
  BehaviorSprite& s = it->second;
  const auto size = image_size(s.image.str());  // image sizes inside the sprites' lock, as the step takes them
  // An unknown size, or a side of 0, counts as 32, which also rules out a division by zero.
  const double w = size && size->first ? size->first : 32.0;
  const double h = size && size->second ? size->second : 32.0;
  s.scale_x = width / w;
  s.scale_y = height / h;
  return std::pair{s.scale_x, s.scale_y};
}
void SpriteWorld::set_rotation(std::uint16_t id, double angle) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) { s.rotation = angle; });
}
void SpriteWorld::set_rotate_origin(std::uint16_t id, double x, double y) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) {
    s.rotate_origin_x = x;
    s.rotate_origin_y = y;
  });
}
void SpriteWorld::set_flip(std::uint16_t id, bool fx, bool fy) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) {
    s.flip_x = fx;
    s.flip_y = fy;
  });
}
void SpriteWorld::set_layer(std::uint16_t id, std::uint32_t layer) {
  // Only the low eight bits are kept: layer 256 becomes 0 and 257 becomes 1. boundary_hits_locked
  // masks a boundary's layer the same way.
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) { s.layer = static_cast<std::uint8_t>(layer & 0xFF); });
}
void SpriteWorld::set_max_velocity(std::uint16_t id, std::optional<double> x, std::optional<double> y) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) {
    s.max_velocity_x = x;
    s.max_velocity_y = y;
  });
}
void SpriteWorld::set_max_acceleration(std::uint16_t id, std::optional<double> x, std::optional<double> y) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) {
    s.max_acceleration_x = x;
    s.max_acceleration_y = y;
  });
}
void SpriteWorld::reset_motion(std::uint16_t id) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) {
    // The behaviours stay attached, so they can give the sprite velocity again on the next step;
    // what goes is the limits, the motion so far, the rotation and the flips.
    s.max_velocity_x = s.max_velocity_y = s.max_acceleration_x = s.max_acceleration_y = std::nullopt;
    s.vx = s.vy = s.behavior_vx = s.behavior_vy = s.ax = s.ay = s.rotation = 0.0;
    s.flip_x = s.flip_y = false;
  });
}
void SpriteWorld::set_shader(std::uint16_t id, const std::string& shader) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) {
    if (!s.has_shader(shader)) s.shaders.emplace_back(shader);
  });
}
void SpriteWorld::set_sprite_meta(std::uint16_t id, const std::optional<std::string>& key, core::Value value) {
  with_sprite(sprites_mu_, sprites_, id, [&](BehaviorSprite& s) {
    // With a key the value goes into the sprite's map; without one it replaces a single separate
    // value. get_sprite_meta reads the two places by the same rule.
    if (key)
      s.meta.insert_or_assign(*key, std::move(value));
    else
      s.meta_value = std::move(value);
  });
}

// Changes the parent without moving the sprite on screen: its own coordinates are recomputed
// against the new parent. A sprite at world (50, 50) given a parent at (20, 10) stores (30, 40),
// and with no parent it stores its world position.
void SpriteWorld::set_parent(std::uint16_t id, std::optional<std::uint16_t> parent) {
  // An empty parent never equals an id, so detaching passes this test. Longer loops, such as two
  // sprites naming each other, are not refused here; the position walks cope with them.
  if (parent == id) return;
  std::unique_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return;
  // Both positions are taken before the record changes, because the walk reads the old parent link
  // and the old coordinates.
  const Point w = world_position_locked(id);
  const Point p = parent ? world_position_locked(*parent) : Point{0.0, 0.0};
  BehaviorSprite& sp = it->second;
  sp.x = sp.base_x = w.first - p.first;
  sp.y = sp.base_y = w.second - p.second;
  sp.parent = parent;
}

// ---- queries --------------------------------------------------------------------------------------

std::optional<core::Value> SpriteWorld::get_sprite_meta(std::uint16_t id, const std::optional<std::string>& key) const {
  std::shared_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return std::nullopt;
  // Without a key the unkeyed value is returned; an empty answer further on means that the sprite
  // exists but the key does not.
  if (!key) return it->second.meta_value;
  auto m = it->second.meta.find(*key);
  if (m == it->second.meta.end()) return std::nullopt;
  return m->second;
}

// Adds up the sprite's own position and those of its ancestors. The caller must hold sprites_mu_.
// An unknown id gives (0, 0), and a missing ancestor ends the walk with the sum so far.
SpriteWorld::Point SpriteWorld::world_position_locked(std::uint16_t id) const {
  // A chain longer than the number of sprites must come back to an id it has already passed.
  Point sum{0.0, 0.0};
  std::uint16_t cur = id;
  // The bound is inclusive, so up to one more id is visited than there are sprites; getting
  // through the loop proves that an id was repeated.
  for (std::size_t n = 0; n <= sprites_.size(); ++n) {
    auto it = sprites_.find(cur);
    if (it == sprites_.end()) return sum;
    sum.first += it->second.x;
    sum.second += it->second.y;
    if (!it->second.parent) return sum;
    cur = *it->second.parent;
  }
  // It loops: every id on the walk has a record and a parent. Brent's method finds the length of the
  // loop (lambda) and of the way into it (mu) without remembering the ids; the first mu + lambda ids
  // are the distinct ones, each counted once.
  auto next = [&](std::uint16_t i) { return *sprites_.find(i)->second.parent; };
  // For A whose parent is B, with B and C naming each other, this search ends with lambda 2, the
  // length of the loop B, C.
  std::size_t power = 1, lambda = 1;
  std::uint16_t tortoise = id, hare = next(id);
  while (tortoise != hare) {
    if (power == lambda) {
      tortoise = hare;
      power *= 2;
      lambda = 0;
    }
    hare = next(hare);
    ++lambda;
  }
  tortoise = hare = id;
  // With one pointer lambda steps ahead, both meet at the entrance of the loop. In the example one
  // starts at A and the other at C, and after one step both are at B, so mu is 1.
  for (std::size_t i = 0; i < lambda; ++i) hare = next(hare);
  std::size_t mu = 0;
  while (tortoise != hare) {
    tortoise = next(tortoise);
    hare = next(hare);
    ++mu;
  }
  // The first sum is thrown away because it counted loop members more than once. The example now
  // adds mu + lambda = 3 positions: A, B and C.
  sum = {0.0, 0.0};
  cur = id;
  for (std::size_t i = 0; i < mu + lambda; ++i) {
    const BehaviorSprite& s = sprites_.find(cur)->second;
    sum.first += s.x;
    sum.second += s.y;
    cur = *s.parent;
  }
  return sum;
}

std::pair<double, double> SpriteWorld::world_position(std::uint16_t id) const {
  std::shared_lock lock(sprites_mu_);
  return world_position_locked(id);
}

std::optional<SpriteBounds> SpriteWorld::sprite_bounds(std::uint16_t id) const {
  std::shared_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return std::nullopt;
  const BehaviorSprite& s = it->second;
  const Point w = world_position_locked(id);
  SpriteBounds b;
  // The origin is a fraction of the scaled size. An image 32 wide at scale 2 is 64 wide, and with
  // origin_x 0.5 at world x 100 its left side is 100 - 32 = 68.
  b.width = s.scale_x * s.width;
  b.height = s.scale_y * s.height;
  b.left = w.first - s.origin_x * b.width;
  b.top = w.second - s.origin_y * b.height;
  b.visible = s.visible;
  return b;
}

std::vector<std::uint16_t> SpriteWorld::sprite_ids_with_tag(const std::string& tag) const {
  std::shared_lock lock(sprites_mu_);
  std::vector<std::uint16_t> out;
  // sprites_ is an unordered map, so the ids come in no dependable order.
  for (const auto& [id, s] : sprites_)
    if (s.tag == tag) out.push_back(id);
  return out;
}

std::size_t SpriteWorld::sprite_count() const {
  std::shared_lock lock(sprites_mu_);
  return sprites_.size();
}

std::optional<std::uint16_t> SpriteWorld::next_free_sprite_id() const {
  std::shared_lock lock(sprites_mu_);
  // The search stops at 999 because particles take their ids from 1000 to 2000. An id whose sprite
  // is set aside counts as free.
  for (std::uint16_t id = 0; id < 1000; ++id)
    if (!sprites_.contains(id)) return id;
  return std::nullopt;
}

std::vector<std::uint16_t> SpriteWorld::sprites_with_image(const std::string& image) const {
  std::shared_lock lock(sprites_mu_);
  std::vector<std::uint16_t> out;
  for (const auto& [id, s] : sprites_)
    if (same_upper(s.image.str(), image)) out.push_back(id);
  return out;
}

std::vector<std::uint16_t> SpriteWorld::sprite_ids_on_layer(std::uint8_t layer) const {
  std::shared_lock lock(sprites_mu_);
  std::vector<std::uint16_t> out;
  for (const auto& [id, s] : sprites_)
    if (s.layer == layer) out.push_back(id);
  return out;
}

// ---- image sizes and boundaries -------------------------------------------------------------------

void SpriteWorld::set_image_size(const std::string& image, std::uint32_t width, std::uint32_t height) {
  std::unique_lock lock(image_sizes_mu_);
  image_sizes_.insert_or_assign(image, std::pair{width, height});
}

void SpriteWorld::forget_image(const std::string& image) {
  const std::string upper = core::to_upper(image);
  std::unique_lock lock(image_sizes_mu_);
  image_sizes_.erase(upper);
}

void SpriteWorld::add_boundary(Boundary boundary) {
  std::unique_lock lock(boundaries_mu_);
  // The key needs its own copy, since the boundary is moved, tag included, in the same call. An
  // existing boundary with this tag is replaced.
  std::string tag = boundary.tag;
  boundaries_.insert_or_assign(std::move(tag), std::move(boundary));
}

void SpriteWorld::remove_boundary(const std::string& tag) {
  std::unique_lock lock(boundaries_mu_);
  // Contacts that the last step recorded for this tag stay in boundary_contacts_ until the next
  // step clears them.
  boundaries_.erase(tag);
}

void SpriteWorld::clear_boundaries() {
  std::unique_lock lock(boundaries_mu_);
  boundaries_.clear();
}

std::uint64_t SpriteWorld::tick_count() const {
  std::shared_lock lock(tick_mu_);
  return tick_counter_;
}

// ---- the playback tick ----------------------------------------------------------------------------

void SpriteWorld::snapshot_positions(PositionSnapshot& out) {
  // Fills in the world position of all sprites in one pass, with the same rules as
  // world_position_locked, but reuses positions already found for shared ancestors. It writes the
  // chain_ scratch members, so it needs the exclusive sprite lock that step() holds.
  out.begin();
  // One slot for each possible 16-bit id, allocated on first use, so lookups need no hashing.
  if (chain_stamp_.empty()) {
    chain_stamp_.assign(65536, 0);
    chain_index_.assign(65536, 0);
  }
  // Raising the generation makes the old stamps stale without touching the arrays. When the
  // counter wraps, old stamps could match again, so they are wiped and 0 stays the mark for "never
  // stamped".
  if (++chain_generation_ == 0) {
    std::fill(chain_stamp_.begin(), chain_stamp_.end(), 0);
    chain_generation_ = 1;
  }
  const std::uint32_t gen = chain_generation_;
  for (const auto& [id0, s0] : sprites_) {
    if (!s0.parent) {
      out.put(id0, {s0.x, s0.y});
      continue;
    }
    // The sprite was already placed as an ancestor in an earlier chain.
    if (out.has(id0)) continue;
    // Walk up to a sprite whose world position is known, a sprite without a parent, a missing
    // parent, or back into the chain itself; then come down again adding the own positions.
    chain_.clear();
    Point base{0.0, 0.0};
    std::uint16_t cur = id0;
    const BehaviorSprite* s = &s0;
    for (;;) {
      // Earlier chains may have placed this ancestor; its world position then serves as the base
      // and the walk ends early.
      if (const Point* known = out.find(cur)) {
        base = *known;
        break;
      }
      // The record is at hand for the first sprite only; after following a parent link it must be
      // looked up.
      if (!s) {
        auto it = sprites_.find(cur);
        if (it == sprites_.end()) break;  // a missing parent adds nothing
        s = &it->second;
      }
      // A stamp of this generation can only belong to the current chain, because ids of earlier
      // chains are in out and were caught above.
      if (chain_stamp_[cur] == gen) {
        // Back at an id of this chain: every sprite of the loop counts each loop member once.
        const std::size_t k = chain_index_[cur];
        Point sum{0.0, 0.0};
        for (std::size_t j = k; j < chain_.size(); ++j) {
          sum.first += chain_[j].sprite->x;
          sum.second += chain_[j].sprite->y;
        }
        for (std::size_t j = k; j < chain_.size(); ++j) out.put(chain_[j].id, sum);
        chain_.resize(k);
        base = sum;
        break;
      }
      chain_stamp_[cur] = gen;
      chain_index_[cur] = static_cast<std::uint32_t>(chain_.size());
      chain_.push_back({cur, s});
      if (!s->parent) break;
      cur = *s->parent;
      s = nullptr;
    }
    // Runs from the farthest ancestor back to the start, so each base already includes the
    // ancestors. Own x values of 100, 10 and 5 from the top down give 100, 110 and 115.
    for (std::size_t j = chain_.size(); j-- > 0;) {
      base = {chain_[j].sprite->x + base.first, chain_[j].sprite->y + base.second};
      out.put(chain_[j].id, base);
    }
  }
}

void SpriteWorld::step_sprite_behaviors(std::uint16_t id, BehaviorSprite& sp, std::vector<BehaviorEvent>& events) {
  // The behaviours cannot be attached or removed while the step holds the sprite map, so the states
  // are updated in place.
  for (AttachedBehavior& b : sp.behaviors) {
    for (ActiveBehavior& s : b.states) {
      // Behaviours look up other sprites in positions_, taken at the start of the tick, so the
      // lookups do not depend on the order in which the map is walked. b.shaders is the list from
      // which remove_behavior later learns what to clear.
      const UpdateResult r = behavior_update_step(sp, s, positions_, b.shaders);
      // std::get throws if the action is of another kind, so the code counts on events coming from
      // Animate actions alone.
      if (r.event) events.push_back({std::get<BehaviorAction::Animate>(s.action.v).image, r.frame, id});
      ++s.tick;  // wraps, so that a LOOP's reset gives 0
    }
  }
}

// Corrects a moved solid sprite and its solid children against the solid boundaries. It relies on
// the locks, child links and solid_bounds_ that step() prepared, and old is the position before
// this tick's movement. Such a sprite has no parent, since step() handles solid children
// separately, so its own coordinates are world coordinates.
void SpriteWorld::resolve_locked(std::uint16_t id, BehaviorSprite& sp, Point old, std::uint32_t gen) {
  auto scaled_size = [&](const BehaviorSprite& s) {
    auto it = image_sizes_.find(s.image.str());
    const double w = it == image_sizes_.end() ? 32.0 : it->second.first;
    const double h = it == image_sizes_.end() ? 32.0 : it->second.second;
    return Point{w * s.scale_x, h * s.scale_y};
  };
  if (solid_bounds_.empty()) return;
  child_boxes_.clear();
  // The child links mean something only if the stamp is from this tick; otherwise first_child_
  // holds leftovers.
  if (child_stamp_[id] == gen) {
    for (std::uint16_t c = first_child_[id];; c = next_child_[c]) {
      auto ci = sprites_.find(c);
      if (ci != sprites_.end()) {
        const Point size = scaled_size(ci->second);
        // Children are passed with their own coordinates, which are relative to the sprite being
        // resolved.
        child_boxes_.push_back({ci->second.x, ci->second.y, size.first, size.second, ci->second.layer});
      }
      // The list must end at last_child_: the last child's next_child_ slot is not written in this
      // tick and may hold an old id.
      if (c == last_child_[id]) break;
    }
  }
  ResolveInput in;
  in.old_x = old.first;
  in.old_y = old.second;
  in.x = sp.x;
  in.y = sp.y;
  const Point size = scaled_size(sp);
  in.width = size.first;
  in.height = size.second;
  in.layer = sp.layer;
  contact_scratch_.clear();
  const auto [rx, ry] = resolve_boundaries(in, child_boxes_, solid_bounds_, contact_scratch_);
  const double before_x = sp.x, before_y = sp.y;
  sp.x = rx;
  sp.y = ry;
  if (!contact_scratch_.empty()) {
    std::unique_lock lock(contacts_mu_);
    // The resolver reports indexes into solid_bounds_. The tag text is copied because that list is
    // rebuilt on the next step, while the contacts are read in between by boundary_hits_locked.
    for (std::uint32_t k : contact_scratch_) boundary_contacts_.emplace_back(id, *solid_bounds_[k].tag);
  }
  // A push against the accumulated acceleration stops it on that axis.
  if (std::fabs(rx - before_x) > 0.01 && ((rx < before_x && sp.ax > 0) || (rx > before_x && sp.ax < 0))) sp.ax = 0.0;
  if (std::fabs(ry - before_y) > 0.01 && ((ry < before_y && sp.ay > 0) || (ry > before_y && sp.ay < 0))) sp.ay = 0.0;
  // ax or ay may just have been zeroed, so the stored velocity is worked out again.
  sp.vx = clamp_to_limit(sp.behavior_vx + sp.ax, sp.max_velocity_x);
  sp.vy = clamp_to_limit(sp.behavior_vy + sp.ay, sp.max_velocity_y);
}

// Advances the world by one tick. The order matters: starting positions are captured, solid
// children are linked to parents, sprites move with their solid children, solid parents are
// resolved, and only then are the reported positions computed. Particle lifetimes are counted down
// last.
BehaviorStepResult SpriteWorld::step() {
  BehaviorStepResult out;
  {
    // Held exclusively for the whole movement, so a query sees the world either before or after
    // the tick, never half moved.
    std::unique_lock sprites(sprites_mu_);
    std::shared_lock sizes(image_sizes_mu_);
    std::shared_lock bounds(boundaries_mu_);
    {
      std::unique_lock t(tick_mu_);
      ++tick_counter_;
    }
    {
      std::unique_lock c(contacts_mu_);
      boundary_contacts_.clear();
    }
    if (done_stamp_.empty()) {
      done_stamp_.assign(65536, 0);
      child_stamp_.assign(65536, 0);
      first_child_.assign(65536, 0);
      last_child_.assign(65536, 0);
      next_child_.assign(65536, 0);
    }
    // The same generation scheme as in snapshot_positions: on a wrap the stamps are wiped so that
    // old ones cannot pass for current.
    if (++tick_generation_ == 0) {
      std::fill(done_stamp_.begin(), done_stamp_.end(), 0);
      std::fill(child_stamp_.begin(), child_stamp_.end(), 0);
      tick_generation_ = 1;
    }
    const std::uint32_t gen = tick_generation_;
    snapshot_positions(positions_);
    solid_bounds_.clear();
    for (const auto& [tag, b] : boundaries_)
      if (b.solid) solid_bounds_.push_back(normalized_rect(tag, b.layer, b.x1, b.y1, b.x2, b.y2, b.enclosure));

    // Solid sprites with a parent move with it: the parent's solid children in map order, linked
    // per parent.
    for (const auto& [id, s] : sprites_) {
      if (!s.parent || !s.solid) continue;
      const std::uint16_t p = *s.parent;
      // A sprite has one parent, so one next_child_ slot per id is enough for all the lists.
      // Parent 5 with children 7 and 9 gives first_child_[5] = 7, next_child_[7] = 9 and
      // last_child_[5] = 9.
      if (child_stamp_[p] != gen) {
        child_stamp_[p] = gen;
        first_child_[p] = id;
      } else {
        next_child_[last_child_[p]] = id;
      }
      last_child_[p] = id;
    }

    out.updates.reserve(sprites_.size());
    for (auto& [id, sp] : sprites_) {
      // A solid child does not take a turn of its own here; it moves within its parent's turn, so
      // that both have moved before the parent is resolved.
      if (done_stamp_[id] == gen || (sp.parent && sp.solid)) continue;
      const Point old{sp.x, sp.y};
      // The behaviours' share is rebuilt from zero on each tick, while ax and ay carry over from
      // one tick to the next.
      sp.behavior_vx = sp.behavior_vy = 0.0;
      step_sprite_behaviors(id, sp, out.events);
      integrate(sp);
      // An index is kept, not a reference, because adding the children's entries could reallocate
      // the vector. Taking the slot now puts the parent ahead of its children in the result.
      const std::size_t first_update = out.updates.size();
      out.updates.emplace_back();
      if (child_stamp_[id] == gen) {
        for (std::uint16_t c = first_child_[id];; c = next_child_[c]) {
          auto ci = sprites_.find(c);
          if (ci != sprites_.end()) {
            BehaviorSprite& child = ci->second;
            child.behavior_vx = child.behavior_vy = 0.0;
            step_sprite_behaviors(c, child, out.events);
            integrate(child);
            done_stamp_[c] = gen;
            out.updates.emplace_back();
            fill_entry(c, child, out.updates.back());
          }
          if (c == last_child_[id]) break;
        }
      }
      if (sp.solid) resolve_locked(id, sp, old, gen);
      fill_entry(id, sp, out.updates[first_update]);
      done_stamp_[id] = gen;
    }

    // Positions after the whole tick, following the parents.
    snapshot_positions(after_);
    for (auto& u : out.updates) {
      const Point* p = after_.find(u.entry.id);
      u.entry.x = p ? static_cast<float>(p->first) : 0.0f;
      u.entry.y = p ? static_cast<float>(p->second) : 0.0f;
    }
  }

  {
    std::unique_lock lock(lifetimes_mu_);
    for (auto it = particle_lifetimes_.begin(); it != particle_lifetimes_.end();) {
      // A lifetime of 3 drops to 2, then 1, and the third step removes the particle. Testing for 2
      // or more also keeps a 0 from wrapping round, so 0 and 1 both end on the next step.
      if (it->second >= 2) {
        --it->second;
        ++it;
      } else {
        out.expired.push_back(it->first);
        it = particle_lifetimes_.erase(it);
      }
    }
  }
  // The sprite lock is taken again only after the lifetimes lock is released. An expired particle
  // can therefore still have an entry in this step's updates as well as its id in expired.
  if (!out.expired.empty()) {
    std::unique_lock lock(sprites_mu_);
    for (std::uint16_t id : out.expired) {
      sprites_.erase(id);
      set_aside_.erase(id);
    }
  }
  return out;
}

// ---- collisions and edges -------------------------------------------------------------------------

CollisionBox SpriteWorld::collision_box_locked(const BehaviorSprite& s) const {
  // Uses the stored position and the unscaled image size, unlike sprite_bounds, and 32 by 32 for
  // an unknown image. The caller must hold the sprite map and the image sizes.
  auto it = image_sizes_.find(s.image.str());
  if (it == image_sizes_.end()) return {s.x, s.y, 32.0, 32.0};
  return {s.x, s.y, static_cast<double>(it->second.first), static_cast<double>(it->second.second)};
}

bool SpriteWorld::sprites_collide(std::uint16_t a, std::uint16_t b) const {
  std::shared_lock lock(sprites_mu_);
  auto ia = sprites_.find(a), ib = sprites_.find(b);
  if (ia == sprites_.end() || ib == sprites_.end()) return false;
  std::shared_lock sizes(image_sizes_mu_);
  return boxes_overlap(collision_box_locked(ia->second), collision_box_locked(ib->second));
}

std::optional<std::uint16_t> SpriteWorld::sprites_touching(std::uint16_t id, const std::string& tag) const {
  std::shared_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return std::nullopt;
  std::shared_lock sizes(image_sizes_mu_);
  const CollisionBox mine = collision_box_locked(it->second);
  // If several tagged sprites overlap, the one met first in the map's order is returned, which is
  // not a dependable order.
  for (const auto& [other, s] : sprites_) {
    if (other == id || s.tag != tag) continue;
    if (boxes_overlap(mine, collision_box_locked(s))) return other;
  }
  return std::nullopt;
}

void SpriteWorld::boxes_locked(std::vector<SpriteBox>& out) const {
  out.clear();
  out.reserve(sprites_.size());
  // Sprites mostly share a few images: the last name's size is kept at hand.
  const std::string* last = nullptr;
  double w = 32.0, h = 32.0;
  for (const auto& [id, s] : sprites_) {
    const std::string& image = s.image.str();
    // The pointer refers to a sprite's own text, which stays in place because the caller holds the
    // sprite map.
    if (!last || *last != image) {
      auto it = image_sizes_.find(image);
      w = it == image_sizes_.end() ? 32.0 : it->second.first;
      h = it == image_sizes_.end() ? 32.0 : it->second.second;
      last = &image;
    }
    out.push_back({id, {s.x, s.y, w, h}, s.solid, s.layer});
  }
}

namespace {

using IdPairs = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

// The finder sees a list of solid boxes only and answers with indexes into it; ids has the same
// order and turns them back into sprites. If the solid sprites are 4 and 9, the pair (0, 1)
// becomes (4, 9).
template <typename Finder>
IdPairs solid_pairs(const std::vector<SpriteWorld::SpriteBox>& all, Finder&& find) {
  std::vector<std::uint16_t> ids;
  std::vector<CollisionBox> boxes;
  for (const auto& b : all) {
    if (!b.solid) continue;
    ids.push_back(b.id);
    boxes.push_back(b.box);
  }
  IdPairs out;
  for (const auto& [i, j] : find(boxes)) out.emplace_back(ids[i], ids[j]);
  return out;
}

}  // namespace

std::vector<std::pair<std::uint16_t, std::uint16_t>> SpriteWorld::collisions_of() const {
  std::vector<SpriteBox> all;
  std::shared_lock lock(sprites_mu_);
  {
    std::shared_lock sizes(image_sizes_mu_);
    boxes_locked(all);
  }
  return solid_pairs(all, [](const std::vector<CollisionBox>& b) { return overlapping_pairs(b); });
}

// Gives the finder the same boxes as collisions_of and differs in that finder alone.
std::vector<std::pair<std::uint16_t, std::uint16_t>> SpriteWorld::collisions_of_pairwise() const {
  std::vector<SpriteBox> all;
  std::shared_lock lock(sprites_mu_);
  {
    std::shared_lock sizes(image_sizes_mu_);
    boxes_locked(all);
  }
  return solid_pairs(all, [](const std::vector<CollisionBox>& b) { return overlapping_pairs_pairwise(b); });
}

std::vector<std::pair<std::uint16_t, std::string>> SpriteWorld::boundary_hits() const {
  std::vector<SpriteBox> all;
  std::shared_lock lock(sprites_mu_);
  std::shared_lock sizes(image_sizes_mu_);
  boxes_locked(all);
  return boundary_hits_locked(all);
}

std::vector<std::pair<std::uint16_t, std::string>> SpriteWorld::boundary_hits_locked(
    const std::vector<SpriteBox>& all) const {
  // Joins two sources: the contacts the last step recorded for solid sprites on solid boundaries,
  // and fresh tests for the other combinations. The lock also keeps the Boundary pointers in rects
  // valid.
  std::shared_lock bounds(boundaries_mu_);
  std::vector<std::pair<std::uint16_t, std::string>> out;
  {
    std::shared_lock contacts(contacts_mu_);
    out = boundary_contacts_;
  }
  std::vector<std::pair<const Boundary*, BoundaryRect>> rects;
  rects.reserve(boundaries_.size());
  for (const auto& [tag, b] : boundaries_)
    rects.emplace_back(&b, normalized_rect(tag, b.layer, b.x1, b.y1, b.x2, b.y2, b.enclosure));
  for (const SpriteBox& sb : all) {
    const double x = sb.box.left, y = sb.box.top, r = x + sb.box.width, bt = y + sb.box.height;
    for (const auto& [b, rc] : rects) {
      // This combination is covered by the recorded contacts, so it is not tested again.
      if (sb.solid && b->solid) continue;
      // A boundary without a layer applies to sprites on any layer.
      if (b->layer && (*b->layer & 0xFFu) != sb.layer) continue;
      // An enclosure is hit when the box sticks out on some side: within 0 to 100, a box at 80
      // that is 32 wide reaches 112 and hits. An ordinary boundary needs real overlap, so a box
      // that just touches its edge does not hit.
      const bool hit = b->enclosure ? (x < rc.x0 || r > rc.x1 || y < rc.y0 || bt > rc.y1)
                                    : (x < rc.x1 && r > rc.x0 && y < rc.y1 && bt > rc.y0);
      if (hit) out.emplace_back(sb.id, b->tag);
    }
  }
  return out;
}

std::vector<CollisionEntry> SpriteWorld::collision_pairs() const {
  // Both lists come from one hold of the sprite map, so they describe the same moment.
  std::vector<SpriteBox> all;
  std::vector<std::pair<std::uint16_t, std::string>> hits;
  {
    std::shared_lock lock(sprites_mu_);
    std::shared_lock sizes(image_sizes_mu_);
    boxes_locked(all);
    hits = boundary_hits_locked(all);
  }
  // The pairs are searched on the copied boxes after the locks are released, so a long search does
  // not hold up a step.
  const auto pairs = solid_pairs(all, [](const std::vector<CollisionBox>& b) { return overlapping_pairs(b); });
  std::vector<CollisionEntry> out;
  out.reserve(pairs.size() + hits.size());
  // The second id is widened to 32 bits so that -1, which no 16-bit id can equal, can mark a
  // boundary entry in the next loop.
  for (const auto& [a, b] : pairs) out.push_back({a, std::int32_t{b}, {}});
  for (auto& [id, tag] : hits) out.push_back({id, -1, std::move(tag)});
  return out;
}

// Finds a solid boundary that lies against the named side of the sprite's collision box. An
// unknown sprite, an unknown side name and no match all give an empty answer.
std::optional<std::string> SpriteWorld::touching_edge(std::uint16_t id, const std::string& edge) const {
  std::shared_lock lock(sprites_mu_);
  auto it = sprites_.find(id);
  if (it == sprites_.end()) return std::nullopt;
  enum { kNone, kTop, kBottom, kLeft, kRight } which = kNone;
  const std::string name = core::to_upper(edge);
  if (name == "TOP") which = kTop;
  if (name == "BOTTOM") which = kBottom;
  if (name == "LEFT") which = kLeft;
  if (name == "RIGHT") which = kRight;
  std::shared_lock sizes(image_sizes_mu_);
  const CollisionBox box = collision_box_locked(it->second);
  if (which == kNone) return std::nullopt;
  std::shared_lock bounds(boundaries_mu_);
  const double x = box.left, y = box.top, w = box.width, h = box.height;
  for (const auto& [tag, b] : boundaries_) {
    if (!b.solid) continue;
    const BoundaryRect r = normalized_rect(tag, b.layer, b.x1, b.y1, b.x2, b.y2, b.enclosure);
    // The box must also overlap the boundary on the other axis, otherwise a boundary far to the
    // side but at the same height would match.
    const bool across = r.x0 < x + w && x < r.x1;
    const bool along = r.y0 < y + h && y < r.y1;
    bool match = false;
    switch (which) {
      // A side is compared with the facing side of the boundary, within 2 units either way: a
      // sprite whose top is at 100 touches a boundary ending at 98.5.
      case kTop: match = across && std::fabs(y - r.y1) <= 2.0; break;
      case kBottom: match = across && std::fabs(y + h - r.y0) <= 2.0; break;
      case kLeft: match = along && std::fabs(x - r.x1) <= 2.0; break;
      case kRight: match = along && std::fabs(x + w - r.x0) <= 2.0; break;
      case kNone: break;
    }
    if (match) return tag;
  }
  return std::nullopt;
}

// ---- particles ------------------------------------------------------------------------------------

std::uint16_t SpriteWorld::next_particle_after(std::uint16_t n) {
  // Cycles through 1000 to 2000: 1000 gives 1001, and 2000 gives 1001 % 1001 = 0 and so 1000
  // again. The inner cast keeps the subtraction in 16 bits, so a smaller n still lands in the
  // range.
  return static_cast<std::uint16_t>(1000 + (static_cast<std::uint16_t>(n - 999) % 1001));
}

std::uint16_t SpriteWorld::next_particle_id() const {
  std::lock_guard lock(particle_ids_mu_);
  return next_particle_id_;
}

void SpriteWorld::set_next_particle_id(std::uint16_t id) {
  std::lock_guard lock(particle_ids_mu_);
  next_particle_id_ = id;
}

std::optional<std::uint16_t> SpriteWorld::emit_particles(double x, double y, const std::string& image,
                                                         const std::string& tag, std::uint32_t ticks_to_live,
                                                         bool solid, std::uint8_t layer) {
  const auto size = image_size(image);
  // Held to the end of the function, so two emitters cannot pick the same id or interleave their
  // updates of next_particle_id_.
  std::lock_guard ids(particle_ids_mu_);
  std::uint16_t c = next_particle_id_;
  {
    std::unique_lock lock(sprites_mu_);
    while (sprites_.contains(c)) {
      c = next_particle_after(c);
      if (c == next_particle_id_) return std::nullopt;  // all 1001 ids are taken
    }
    // The next search starts after this id even if earlier ones have become free, which delays the
    // reuse of an id.
    next_particle_id_ = next_particle_after(c);
    BehaviorSprite sp;
    sp.image = SharedText(image);
    sp.tag = tag;
    sp.x = sp.base_x = x;
    sp.y = sp.base_y = y;
    if (size) {
      sp.width = size->first;
      sp.height = size->second;
    }
    sp.visible = true;
    sp.solid = solid;
    sp.layer = layer;
    // As in create_sprite, a record set aside under this id must not come back over the new
    // particle.
    set_aside_.erase(c);
    sprites_.insert_or_assign(c, std::move(sp));
  }
  // Taken after the sprite lock is released. The assignment also replaces a lifetime left from an
  // earlier particle with this id.
  std::unique_lock lock(lifetimes_mu_);
  particle_lifetimes_.insert_or_assign(c, ticks_to_live);
  return c;
}

// ---- mutation variables ---------------------------------------------------------------------------

namespace {

// Rounded half away from zero, saturated at the i64 limits; NaN gives 0.
std::int64_t round_coordinate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The bound is 2^63, since INT64_MAX itself has no exact double. Converting a value outside the
  // range is undefined, so it is caught first; -2^63 is exact and may pass, hence the strict test
  // below.
  if (r >= 9223372036854775808.0) return INT64_MAX;
  if (r < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(r);
}

}  // namespace

void SpriteWorld::register_mutation(const std::string& name, const std::vector<core::Coord2D>& points) {
  // The points are built before the lock is taken. Storing them replaces a variable of the same
  // name, including a behaviour it was running.
  MutationVariable v;
  v.points.reserve(points.size());
  for (const auto& p : points) {
    MutationPoint m;
    m.x = m.base_x = static_cast<double>(p.x);
    m.y = m.base_y = static_cast<double>(p.y);
    v.points.push_back(std::move(m));
  }
  std::unique_lock lock(mutations_mu_);
  mutations_.insert_or_assign(name, std::move(v));
}

void SpriteWorld::set_mutation_behavior(const std::string& name, const std::string& behavior) {
  std::vector<BehaviorAction> actions;
  {
    std::shared_lock lock(definitions_mu_);
    auto it = definitions_.find(behavior);
    if (it == definitions_.end()) return;
    // The actions are copied so that the definitions lock can be released before the mutations
    // lock is taken.
    actions = it->second.actions;
  }
  std::unique_lock lock(mutations_mu_);
  auto it = mutations_.find(name);
  if (it == mutations_.end()) return;
  for (MutationPoint& p : it->second.points) {
    // The base is moved to where the point is now, so the new behaviour starts from there and not
    // from the registered place.
    p.base_x = p.x;
    p.base_y = p.y;
    // Called once for each point, so every point has its own states and tick counts.
    p.behaviors = collect_behavior_param_values(actions);
  }
  // Marks the variable as running; tick_mutations and mutations() look at nothing but whether this
  // is set.
  it->second.behavior.emplace();
}

void SpriteWorld::remove_mutation(const std::string& name) {
  std::unique_lock lock(mutations_mu_);
  auto it = mutations_.find(name);
  // Only stops the movement. The variable and its points stay, and mutation_coords still answers
  // with the last positions.
  if (it != mutations_.end()) it->second.behavior.reset();
}

void SpriteWorld::tick_mutations() {
  std::unique_lock lock(mutations_mu_);
  // Behaviours that look for another sprite's position find none here, because a mutation has no
  // sprites around it.
  const PositionSnapshot no_targets;
  for (auto& [name, v] : mutations_) {
    if (!v.behavior) continue;
    for (MutationPoint& p : v.points) {
      // Each point borrows a temporary sprite so that the sprite behaviours can move it. Only the
      // position and the base are copied back; other changes, such as velocity, alpha or shaders,
      // are dropped.
      BehaviorSprite sp;
      sp.x = p.x;
      sp.y = p.y;
      sp.base_x = p.base_x;
      sp.base_y = p.base_y;
      ShaderNames shaders;
      for (ActiveBehavior& s : p.behaviors) {
        (void)behavior_update_step(sp, s, no_targets, shaders);
        ++s.tick;
      }
      p.x = sp.x;
      p.y = sp.y;
      p.base_x = sp.base_x;
      p.base_y = sp.base_y;
    }
  }
}

std::vector<std::string> SpriteWorld::mutations() const {
  std::shared_lock lock(mutations_mu_);
  std::vector<std::string> out;
  for (const auto& [name, v] : mutations_)
    if (v.behavior) out.push_back(name);
  return out;
}

std::optional<std::vector<core::Coord2D>> SpriteWorld::mutation_coords(const std::string& name) const {
  std::shared_lock lock(mutations_mu_);
  auto it = mutations_.find(name);
  if (it == mutations_.end()) return std::nullopt;
  std::vector<core::Coord2D> out;
  out.reserve(it->second.points.size());
  // Rounding affects the answer alone, and the points keep their fractions. A point moving 0.4 per
  // tick from 0 is reported as 0, 1, 1 while it holds 0.4, 0.8, 1.2.
  for (const auto& p : it->second.points) out.push_back({round_coordinate(p.x), round_coordinate(p.y)});
  return out;
}

}  // namespace zv::sprites
