// SET SPRITE (with a position and image, or with modifiers only), MOVE, HIDE, SHOW, ENABLE and DISABLE
// SPRITE, SPRITE RESET, SET SPRITE TAG / META / PARENT / PATTERN / BEHAVIOR, PATTERN blocks, EMIT
// PARTICLE, BOUNDARY ADD / DELETE, SET MUTATION and SET MUTATIONPOINT.
#include "gfx_statements/sprite_statements.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "gfx/channel.h"
#include "gfx_statements/convert.h"
#include "gfx_statements/image_names.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/interpreter.h"
#include "interpreter/pattern.h"
#include "interpreter/statement_handlers.h"
#include "sprites/behavior_world.h"
#include "syntax/graphics_statements.h"

namespace zv::gfx_statements {

using core::Value;
using gfx::GfxCommand;
using interpreter::eval_expression;
using interpreter::Interpreter;
namespace stmt = syntax::stmt;

// A named namespace keeps these helpers apart from those of the other statement files that share a
// unity batch.
namespace sprite_handlers {

// ---- conversions ----------------------------------------------------------------------------------

std::uint32_t eval_u32(const syntax::Expr& e, Interpreter& in) { return to_u32(eval_expression(e, in)); }
double eval_f64(const syntax::Expr& e, Interpreter& in) { return to_f64(eval_expression(e, in)); }
// Goes through display(), so a tag or name given as a number is used by its text.
std::string eval_text(const syntax::Expr& e, Interpreter& in) { return eval_expression(e, in).display(); }

// A statement's sprite id: read as unsigned 32-bit, kept by its low 16 bits.
std::uint16_t eval_sprite_id(const syntax::Expr& e, Interpreter& in) {
  // 65541 is 65536 + 5 and therefore means sprite 5.
  return static_cast<std::uint16_t>(eval_u32(e, in));
}

// The id, then whether the local player may change that sprite (a refusal has been raised).
std::optional<std::uint16_t> owned_sprite(const syntax::Expr& id_expr, Interpreter& in, std::string_view keyword) {
  // The check for an ended program comes before the ownership check, so an id whose evaluation
  // failed is not tested as if it were real. Handlers that get no id simply return.
  const std::uint16_t id = eval_sprite_id(id_expr, in);
  if (in.has_ended()) return std::nullopt;
  if (!in.check_sprite_control(id, keyword)) return std::nullopt;
  return id;
}

// Two separate statements fix the order, first before second, which counts when the expressions
// have side effects.
gfx::PairF pair_f32(const syntax::ExprPair& p, Interpreter& in) {
  const float a = eval_f32(*p.first, in);
  const float b = eval_f32(*p.second, in);
  return {a, b};
}

// MAXVELOCITY / MAXACCELERATION: NONE gives no limit on either axis, a pair both limits.
std::pair<std::optional<double>, std::optional<double>> limits(const syntax::NoneOr<syntax::ExprPair>& n,
                                                               Interpreter& in) {
  if (!n.value) return {std::nullopt, std::nullopt};
  const double x = eval_f64(*n.value->first, in);
  const double y = eval_f64(*n.value->second, in);
  return {x, y};
}

// The corners are read in source order: x1, y1, x2, y2.
gfx::BBoxF eval_bbox(const std::array<syntax::ExprRef, 4>& e, Interpreter& in) {
  gfx::BBoxF b;
  b.x1 = eval_f32(*e[0], in);
  b.y1 = eval_f32(*e[1], in);
  b.x2 = eval_f32(*e[2], in);
  b.y2 = eval_f32(*e[3], in);
  return b;
}

// ---- SET SPRITE id, x, y, image [, frame] [modifiers] ------------------------------------------------

void exec_set_sprite(const syntax::Statement& s, Interpreter& in) {
  // Evaluates the sprite's placement and look into one command, lets the world place the sprite,
  // adds what the world alone keeps, and sends the command the world gave back.
  const auto& c = *s.as<stmt::SetSprite>();
  const auto owned = owned_sprite(*c.id, in, "SET SPRITE");
  if (!owned) return;
  const std::uint16_t id = *owned;
  const syntax::SpriteModifiers& m = *c.modifiers;

  // A modifier that is not written leaves its field at the command's own default; nothing is taken
  // from the sprite's earlier state here.
  GfxCommand::SetSprite cmd;
  cmd.id = id;
  cmd.x = eval_f32(*c.x, in);
  cmd.y = eval_f32(*c.y, in);
  cmd.texture = eval_text(*c.image, in);
  // Frames are written counting from 1; 0 and 1 both give the first.
  if (c.frame) {
    const std::uint32_t frame = eval_u32(*c.frame, in);
    // Frame 3 is sent as 2. Zero needs its own case because the value is unsigned and 0 - 1 would
    // wrap to 4294967295.
    cmd.frame = frame == 0 ? 0 : frame - 1;
  }
  if (m.alpha) cmd.alpha = eval_f32(*m.alpha, in);
  if (m.scale) cmd.scale = pair_f32(*m.scale, in);
  if (m.scale_to) cmd.scale_to = pair_f32(*m.scale_to, in);
  if (m.rotate) {
    cmd.rotate = eval_f32(*m.rotate->angle, in);
    if (m.rotate->pivot) cmd.rotate_origin = pair_f32(*m.rotate->pivot, in);
  }
  // Only the low 8 bits are kept, so layer 257 becomes 1.
  if (m.layer) cmd.layer = static_cast<std::uint8_t>(eval_u32(*m.layer, in));
  if (m.zorder) cmd.z_order = to_i32(eval_expression(*m.zorder, in));
  if (m.bbox) cmd.bbox = eval_bbox(*m.bbox, in);
  cmd.flip_x = m.flip_x;
  cmd.flip_y = m.flip_y;
  cmd.solid = m.solid;
  // Every field of the command has been evaluated by now, so an expression that ended the program
  // leaves the world without this sprite change.
  if (in.has_ended()) return;
  check_image_name(in, "SET SPRITE", cmd.texture);

  auto& world = in.world();
  auto placed = world.place_sprite(std::move(cmd));
  // Only a sprite that this statement created is noted for the scene. One that was there before is
  // merely changed and does not become the scene's to release.
  if (placed.created) in.scene_track_sprites(id);
  // Tag and limits follow place_sprite, so the sprite is already in the world on its first SET
  // SPRITE too.
  if (m.tag) {
    const std::string tag = eval_text(*m.tag, in);
    world.set_tag(id, tag);
  }
  if (m.max_velocity) {
    const auto [x, y] = limits(*m.max_velocity, in);
    world.set_max_velocity(id, x, y);
  }
  if (m.max_acceleration) {
    const auto [x, y] = limits(*m.max_acceleration, in);
    world.set_max_acceleration(id, x, y);
  }
  // cmd was moved into the world, so the command to send is the one that came back in placed.
  send_in_frame(in, std::move(placed.command));
}

// ---- SET SPRITE id modifiers -----------------------------------------------------------------------

void apply_behavior_action(const syntax::SpriteBehaviorAction& action, std::uint16_t id, Interpreter& in,
                           bool track_in_scene) {
  // Serves both SET SPRITE ... BEHAVIOR and the modifier form. Attaching changes the world alone
  // here, while the changes that come back from deleting or clearing are sent to the engine at
  // once.
  auto& world = in.world();
  if (const auto* attach = std::get_if<syntax::SpriteBehaviorAction::Attach>(&action.node)) {
    const std::string name = eval_text(*attach->name, in);
    std::map<std::string, double> args;
    // Arguments are evaluated before the check below, so a failing one prevents the behaviour from
    // being added.
    if (attach->params) args = eval_behavior_arguments(*attach->params, in);
    if (in.has_ended()) return;
    (void)world.add_behavior(id, name, args);  // an undefined name leaves the sprite as it is
    // The scene notes sprite and behaviour name together, so one behaviour can be told from others
    // on the same sprite.
    if (track_in_scene) in.scene_track_sprite_behaviors(id, name);
  } else if (const auto* del = std::get_if<syntax::SpriteBehaviorAction::Delete>(&action.node)) {
    const std::string name = eval_text(*del->name, in);
    if (in.has_ended()) return;
    if (auto change = world.remove_behavior(id, name)) apply_sprite_update(in.graphics_bus(), std::move(*change));
  } else {
    // The remaining action names no behaviour and removes all of them.
    if (auto change = world.clear_behaviors(id)) apply_sprite_update(in.graphics_bus(), std::move(*change));
  }
}

void apply_pattern_action(const syntax::SpritePatternAction& action, std::uint16_t id, Interpreter& in,
                          bool track_in_scene) {
  // Patterns are kept by in.patterns(), not by the sprite world, so nothing here goes through
  // apply_sprite_update.
  auto& patterns = in.patterns();
  const auto* attach = std::get_if<syntax::SpritePatternAction::Attach>(&action.node);
  // Any action but Attach detaches, with no expression to evaluate.
  if (!attach) {
    patterns.detach(id);
    return;
  }
  const std::string name = eval_text(*attach->name, in);
  if (attach->params) {
    auto args = eval_behavior_arguments(*attach->params, in);
    if (in.has_ended()) return;
    patterns.attach_with_params(id, name, std::move(args));
  } else {
    if (in.has_ended()) return;
    patterns.attach(id, name);
  }
  // Noted by sprite id alone, unlike a behaviour, which is noted with its name.
  if (track_in_scene) in.scene_track_sprite_patterns(id);
}

// Collects changes to the sprite's look in a draft and sends it as one command at the end. Tag,
// limits, behaviours, pattern and parent bypass the draft and take effect as soon as their line
// runs, so the final check for an ended program holds back only the command.
void exec_set_sprite_modifiers(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::SetSpriteModifiers>();
  const auto owned = owned_sprite(*c.id, in, "SET SPRITE");
  if (!owned) return;
  const std::uint16_t id = *owned;
  const syntax::SpriteModifiers& m = *c.modifiers;
  auto& world = in.world();

  // The command starts from the sprite as it was before this statement.
  auto edit = world.edit_sprite(id);
  // Modifiers alone carry no image to create a sprite with, so an unknown id is an error here,
  // where the full SET SPRITE would create it.
  if (!edit) {
    in.raise("SET SPRITE",
             "Sprite " + std::to_string(id) + " doesn't exist yet \xE2\x80\x94 you can't modify it with just modifiers",
             std::string_view("Use `SET SPRITE id, x, y, \"image\"` first to create the sprite, then modify it"));
    return;
  }

  // Reset comes first so that the other modifiers of the same statement apply on top of it: RESET
  // with an alpha of 0.5 ends at 0.5. The pattern is detached separately because the draft does
  // not hold it.
  if (m.reset) {
    edit->reset();
    in.patterns().detach(id);
  }
  if (m.location) {
    const auto [x, y] = pair_f32(*m.location, in);
    edit->position(x, y);
  }
  if (m.alpha) edit->alpha(eval_f32(*m.alpha, in));
  if (m.scale) edit->scale(pair_f32(*m.scale, in));
  if (m.scale_to) edit->scale_to(pair_f32(*m.scale_to, in));
  if (m.rotate) {
    edit->rotate(eval_f32(*m.rotate->angle, in));
    if (m.rotate->pivot) edit->rotate_origin(pair_f32(*m.rotate->pivot, in));
  }
  if (m.flip_x || m.flip_y) edit->flip(m.flip_x, m.flip_y);  // naming one clears the other
  if (m.layer) edit->layer(eval_u32(*m.layer, in));
  if (m.zorder) edit->z_order(to_i32(eval_expression(*m.zorder, in)));
  if (m.solid) edit->solid();
  if (m.bbox) edit->bbox(eval_bbox(*m.bbox, in));
  if (m.tag) world.set_tag(id, eval_text(*m.tag, in));
  if (m.max_velocity) {
    const auto [x, y] = limits(*m.max_velocity, in);
    world.set_max_velocity(id, x, y);
  }
  if (m.max_acceleration) {
    const auto [x, y] = limits(*m.max_acceleration, in);
    world.set_max_acceleration(id, x, y);
  }
  // Attached here, behaviours and patterns stay when a scene ends.
  if (m.behavior) apply_behavior_action(*m.behavior, id, in, /*track_in_scene=*/false);
  if (m.pattern) apply_pattern_action(*m.pattern, id, in, /*track_in_scene=*/false);
  if (m.parent) {
    // A PARENT modifier without a value is the NONE form and passes no parent; leaving the
    // modifier out does not touch the parent at all.
    if (m.parent->value) {
      const std::uint16_t parent = eval_sprite_id(**m.parent->value, in);
      world.set_parent(id, parent);
    } else {
      world.set_parent(id, std::nullopt);
    }
  }
  if (in.has_ended()) return;
  // command() is called on the moved draft, so this has to be its last use.
  send_in_frame(in, std::move(*edit).command());
}

// ---- MOVE, HIDE, SHOW, ENABLE, DISABLE SPRITE; SPRITE RESET ----------------------------------------

void exec_move_sprite(const syntax::Statement& s, Interpreter& in) {
  // As in the other short handlers, ownership comes first, then the arguments, then the check for
  // an ended program, and only then does the world change and give the command to send.
  const auto& c = *s.as<stmt::MoveSprite>();
  const auto id = owned_sprite(*c.id, in, "MOVE SPRITE");
  if (!id) return;
  const float x = eval_f32(*c.x, in);
  const float y = eval_f32(*c.y, in);
  if (in.has_ended()) return;
  send_in_frame(in, in.world().move_sprite(*id, x, y));
}

// One body serves both statements. The choice is made at compile time because the two syntax nodes
// are different types, and only the matching world call is compiled in.
template <bool kShow>
void exec_show_or_hide(const syntax::Statement& s, Interpreter& in) {
  const syntax::Expr* id_expr = nullptr;
  if constexpr (kShow)
    id_expr = s.as<stmt::ShowSprite>()->id;
  else
    id_expr = s.as<stmt::HideSprite>()->id;
  const auto id = owned_sprite(*id_expr, in, kShow ? "SHOW SPRITE" : "HIDE SPRITE");
  if (!id) return;
  if constexpr (kShow)
    send_in_frame(in, in.world().show_sprite(*id));
  else
    send_in_frame(in, in.world().hide_sprite(*id));
}

// A sprite DISABLE SPRITE set aside comes back as it was; any other id only has its slot switched on.
void exec_enable_sprite(const syntax::Statement& s, Interpreter& in) {
  const auto id = owned_sprite(*s.as<stmt::EnableSprite>()->id, in, "ENABLE SPRITE");
  if (!id) return;
  // A restored sprite returns as a command that goes out with the frame. Without one, the plain
  // EnableSprite request below is sent, and its failure is raised.
  if (auto back = in.world().enable_sprite(*id)) {
    send_in_frame(in, std::move(*back));
    return;
  }
  (void)send_or_raise(in, GfxCommand::EnableSprite{*id}, "ENABLE SPRITE");
}

// The sprite leaves the screen and the world, kept aside for ENABLE SPRITE.
void exec_disable_sprite(const syntax::Statement& s, Interpreter& in) {
  const auto id = owned_sprite(*s.as<stmt::DisableSprite>()->id, in, "DISABLE SPRITE");
  if (!id) return;
  (void)send_or_raise(in, in.world().set_aside_sprite(*id), "DISABLE SPRITE");
}

void exec_sprite_reset(const syntax::Statement& s, Interpreter& in) {
  // Works on the world first and then tells the engine: the change from dropped behaviours goes
  // out before the reset command.
  const auto owned = owned_sprite(*s.as<stmt::SpriteReset>()->id, in, "SPRITE RESET");
  if (!owned) return;
  const std::uint16_t id = *owned;
  // Rotation and flips go back to their defaults; alpha and scale stay.
  auto reset = in.world().reset_sprite(id);
  // An empty result means the world has no such sprite; nothing has been detached or sent at this
  // point.
  if (!reset) {
    in.raise("SPRITE RESET",
             "Sprite " + std::to_string(id) +
                 " doesn't exist yet \xE2\x80\x94 you can't reset a sprite that hasn't been created",
             std::string_view("Use `SET SPRITE` to create the sprite first"));
    return;
  }
  if (reset->behaviors) apply_sprite_update(in.graphics_bus(), std::move(*reset->behaviors));
  // The world does not hold patterns, so its reset cannot detach one.
  in.patterns().detach(id);
  send_in_frame(in, std::move(reset->command));
}

// ---- SET SPRITE TAG / META / PARENT / PATTERN / BEHAVIOR ----------------------------------------------

void exec_set_sprite_tag(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::SetSpriteTag>();
  const auto id = owned_sprite(*c.id, in, "SET SPRITE TAG");
  if (!id) return;
  const std::string tag = eval_text(*c.tag, in);
  // An ended program leaves the old tag in place.
  if (in.has_ended()) return;
  in.world().set_tag(*id, tag);
}

void exec_set_sprite_meta(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::SetSpriteMeta>();
  const auto id = owned_sprite(*c.id, in, "SET SPRITE META");
  if (!id) return;
  // Without a key the world receives an empty optional, which is different from a key that is an
  // empty text.
  std::optional<std::string> key;
  if (c.key) key = eval_text(*c.key, in);
  // The value is stored as it is, without the conversion to text that the key goes through.
  Value value = eval_expression(*c.value, in);
  if (in.has_ended()) return;
  in.world().set_sprite_meta(*id, key, std::move(value));
}

void exec_set_sprite_parent(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::SetSpriteParent>();
  const auto id = owned_sprite(*c.id, in, "SET SPRITE PARENT");
  if (!id) return;
  // Stays empty when the statement names no parent, which is the same call as PARENT NONE among
  // the modifiers.
  std::optional<std::uint16_t> parent;
  if (c.parent) parent = eval_sprite_id(*c.parent, in);
  if (in.has_ended()) return;
  in.world().set_parent(*id, parent);
}

void exec_set_sprite_pattern(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::SetSpritePattern>();
  const auto id = owned_sprite(*c.id, in, "SET SPRITE PATTERN");
  if (!id) return;
  // A pattern replaces every behaviour the sprite carried, whatever the form.
  if (auto change = in.world().clear_behaviors(*id)) apply_sprite_update(in.graphics_bus(), std::move(*change));
  // The behaviours are already gone when the pattern's name is evaluated. Tracking is on, so a
  // scene can take the pattern off at its end, unlike the modifier form.
  apply_pattern_action(c.action, *id, in, /*track_in_scene=*/true);
}

void exec_set_sprite_behavior(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::SetSpriteBehavior>();
  const auto id = owned_sprite(*c.id, in, "SET SPRITE BEHAVIOR");
  if (!id) return;
  // Tracked for the scene, in contrast to a behaviour attached through the modifiers.
  apply_behavior_action(c.action, *id, in, /*track_in_scene=*/true);
}

// ---- PATTERN ... END PATTERN ---------------------------------------------------------------------------

void exec_pattern_def(const syntax::Statement& s, Interpreter& in) {
  // Builds one flat list of steps: those of the included patterns in the order named, then the
  // block's own. Includes of 2 and 3 steps before 4 own steps give 9.
  const auto& def = *s.as<stmt::PatternDef>();
  const std::string name = eval_text(*def.name, in);
  std::vector<syntax::PatternStep> steps;
  for (const syntax::Expr* include : def.includes) {
    const std::string included = eval_text(*include, in);
    if (in.has_ended()) return;
    // The lookup happens before this pattern is defined. A block that includes its own name
    // therefore finds only an earlier definition, or none, which is an error.
    auto found = in.patterns().lookup_steps(included);
    if (!found) {
      in.raise("PATTERN", "PATTERN \"" + name + "\" includes unknown pattern \"" + included + "\"",
               std::string_view("Make sure the included pattern is defined before this one"));
      return;
    }
    // The steps are copied, so defining the included pattern anew later leaves this list as it is.
    steps.insert(steps.end(), found->steps.begin(), found->steps.end());
  }
  if (in.has_ended()) return;
  steps.insert(steps.end(), def.steps.begin(), def.steps.end());
  // Whether the result loops is decided by this block alone; only the steps of an included pattern
  // are used, not its loop setting.
  in.patterns().define(name, std::move(steps), def.is_loop, in.shared().program_keep_alive);
}

// ---- EMIT PARTICLE --------------------------------------------------------------------------------

void exec_emit_particle(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::EmitParticle>();
  double x = 0.0, y = 0.0;
  {
    const Value pos = eval_expression(*c.position, in);
    // A position that is not a coordinate, or has no components, gives 0, 0. A single component is
    // x, with y at 0.
    if (const auto* coord = pos.as_coordinate(); coord && !coord->components.empty()) {
      x = coord->components[0];
      y = coord->components.size() > 1 ? coord->components[1] : 0.0;
    }
  }
  const std::string image = eval_text(*c.image, in);
  const std::string tag = eval_text(*c.tag, in);
  const std::string pattern = eval_text(*c.pattern, in);
  const std::uint32_t lifetime = eval_u32(*c.ticks_to_live, in);
  // A given layer keeps its low 8 bits; without one the particle goes on the current layer.
  const std::uint8_t layer =
      c.layer ? static_cast<std::uint8_t>(eval_expression(*c.layer, in).to_integer()) : in.current_layer();
  // Evaluated before the particle exists, so a failing argument emits nothing.
  auto args = eval_behavior_arguments(c.params, in);
  if (in.has_ended()) return;
  check_image_name(in, "EMITPARTICLE", image);

  auto cmd = in.world().emit_particle(x, y, image, tag, lifetime, c.solid, layer);
  if (!cmd) return;  // every particle id is in use
  // The world chose the id. It is read here because the next line moves the command away.
  const std::uint16_t id = cmd->id;
  send_in_frame(in, std::move(*cmd));

  // With an empty pattern name the particle stays without a pattern, and its arguments go unused.
  // Otherwise the pattern is attached after the particle has been created and its command handed
  // over.
  if (pattern.empty()) return;
  if (!args.empty())
    in.patterns().attach_with_params(id, pattern, std::move(args));
  else
    in.patterns().attach(id, pattern);
}

// ---- BOUNDARY ADD / DELETE -------------------------------------------------------------------------

void exec_boundary_add(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::BoundaryAdd>();
  sprites::Boundary b;
  b.tag = eval_text(*c.tag, in);
  {
    const Value area = eval_expression(*c.area, in);
    // An area that is not a range leaves the corners at the Boundary's own defaults.
    if (const auto* r = area.as_range()) {
      // A missing component counts as 0. The step through float rounds large values to float
      // precision: 16777217 becomes 16777216.
      auto component = [](const std::vector<std::int64_t>& v, std::size_t i) {
        return i < v.size() ? static_cast<double>(static_cast<float>(v[i])) : 0.0;
      };
      b.x1 = component(r->start, 0);
      b.y1 = component(r->start, 1);
      b.x2 = component(r->end, 0);
      b.y2 = component(r->end, 1);
    }
  }
  // Without LAYER the Boundary keeps its own default layer.
  if (c.layer) b.layer = eval_u32(*c.layer, in);
  b.solid = c.solid;
  b.enclosure = c.enclosure;
  if (in.has_ended()) return;
  in.world().add_boundary(std::move(b));
}

void exec_boundary_delete(const syntax::Statement& s, Interpreter& in) {
  // Boundaries are removed by tag, the same text that BOUNDARY ADD stored.
  const std::string tag = eval_text(*s.as<stmt::BoundaryDelete>()->tag, in);
  if (in.has_ended()) return;
  in.world().remove_boundary(tag);
}

// ---- SET MUTATION, SET MUTATIONPOINT ---------------------------------------------------------------

void exec_set_mutation(const syntax::Statement& s, Interpreter& in) {
  // Attaching registers the variable's points with the world and gives them a behaviour; any other
  // action removes the registration. The variable is then replaced by a new value with the same
  // points.
  const auto& c = *s.as<stmt::SetMutation>();
  // m points into this local value, so current has to stay alive for as long as m is used.
  const Value current = in.get_variable(c.variable);
  const core::Mutation* m = current.as_mutation();
  // A variable that holds no mutation is left alone without an error.
  if (!m) return;
  auto& world = in.world();
  core::Mutation next;
  next.coords = m->coords;
  if (const auto* attach = std::get_if<syntax::SpriteBehaviorAction::Attach>(&c.action.node)) {
    // The parameters of a mutation's behaviour are neither evaluated nor used.
    const std::string behavior = eval_text(*attach->name, in);
    if (in.has_ended()) return;
    // The points are registered before the behaviour is set, because both calls refer to the same
    // variable name.
    world.register_mutation(c.variable, m->coords);
    world.set_mutation_behavior(c.variable, behavior);
    // A registered mutation carries the variable's name, which is also its key in the world. After
    // removal it keeps the name it had.
    next.name = c.variable;
    next.registered = true;
  } else {
    world.remove_mutation(c.variable);
    next.name = m->name;
    next.registered = false;
  }
  in.set_variable(c.variable, Value(std::move(next)));
}

// The sprite world's registered points stay as they are: the next playback tick writes them back.
void exec_set_mutation_point(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::SetMutationPoint>();
  const std::int64_t index = eval_expression(*c.index, in).to_integer();
  const std::int64_t x = eval_expression(*c.x, in).to_integer();
  const std::int64_t y = eval_expression(*c.y, in).to_integer();
  if (in.has_ended()) return;
  // Read after the three expressions, so a change they make to this variable is not overwritten
  // with older points.
  const Value current = in.get_variable(c.variable);
  const core::Mutation* m = current.as_mutation();
  // Indexes count from 0, so 3 points allow 0 to 2. The cast turns -1 into a huge number, and one
  // comparison refuses both ends; such a statement does nothing.
  if (!m || static_cast<std::uint64_t>(index) >= m->coords.size()) return;
  core::Mutation next;
  next.coords = m->coords;
  next.coords[static_cast<std::size_t>(index)] = core::Coord2D{x, y};
  // The engine is told only about registered mutations, and it gets the whole list of points, not
  // just the changed one.
  if (m->registered) {
    next.name = m->name;
    next.registered = true;
    GfxCommand::RegisterMutationCoords cmd;
    cmd.var_name = c.variable;
    cmd.coords.reserve(next.coords.size());
    // The points are copied into the command before next is moved into the variable on the line
    // after.
    for (const auto& p : next.coords) cmd.coords.push_back(gfx::Point2I{p.x, p.y});
    in.set_variable(c.variable, Value(std::move(next)));
    (void)in.graphics_bus().send(std::move(cmd));
  } else {
    in.set_variable(c.variable, Value(std::move(next)));
  }
}

}  // namespace sprite_handlers

// ---- shared pieces ---------------------------------------------------------------------------------

void apply_sprite_update(interpreter::GraphicsBus& bus, sprites::SpriteStateChange change) {
  // Read first, because take_entry() below hands the entry over. The engine then gets the sprite's
  // state, followed by shaders put on, parameter updates and shaders taken off, in that order.
  const std::uint16_t id = change.entry.id;
  {
    GfxCommand::SpriteStateUpdate u;
    u.updates.push_back(change.take_entry());
    (void)bus.send(std::move(u));
  }
  // Each entry becomes its own command with a single parameter.
  for (const auto& a : change.shader_applies) {
    GfxCommand::SetSpriteShader c;
    c.id = id;
    c.shader = a.shader.str();
    c.params[a.param.str()] = a.value;
    (void)bus.send(std::move(c));
  }
  // Changes only a parameter value and names no shader, so it relies on one being on the sprite
  // already.
  for (const auto& p : change.shader_param_updates) {
    GfxCommand::UpdateSpriteShaderParams c;
    c.id = id;
    c.params[p.param.str()] = p.value;
    c.tick = 0;
    (void)bus.send(std::move(c));
  }
  // Only the number of entries counts here: two entries send the same command twice.
  for (std::size_t i = 0; i < change.shader_clears.size(); ++i) {
    GfxCommand::SetSpriteShader c;
    c.id = id;  // no shader: the sprite is drawn plainly again
    (void)bus.send(std::move(c));
  }
}

std::map<std::string, double> eval_behavior_arguments(const std::vector<syntax::BehaviorParamAssignment>& pairs,
                                                      Interpreter& in) {
  std::map<std::string, double> out;
  // Evaluated in source order, and a repeated name keeps its last value: SPEED given as 1 and then
  // 2 yields 2. There is no check for an ended program here, so callers make it before they use
  // the map.
  for (const auto& p : pairs) out.insert_or_assign(p.name, to_f64(eval_expression(*p.value, in)));
  return out;
}

void install_sprite_statements() {
  using syntax::KindIndex;
  using interpreter::set_statement_handler;
  using namespace sprite_handlers;
  set_statement_handler(KindIndex::SetSprite, exec_set_sprite);
  set_statement_handler(KindIndex::SetSpriteModifiers, exec_set_sprite_modifiers);
  set_statement_handler(KindIndex::MoveSprite, exec_move_sprite);
  // HIDE and SHOW are the two instances of one template, and the flag must agree with the
  // statement kind because it selects the syntax node that is read.
  set_statement_handler(KindIndex::HideSprite, exec_show_or_hide<false>);
  set_statement_handler(KindIndex::ShowSprite, exec_show_or_hide<true>);
  set_statement_handler(KindIndex::EnableSprite, exec_enable_sprite);
  set_statement_handler(KindIndex::DisableSprite, exec_disable_sprite);
  set_statement_handler(KindIndex::SpriteReset, exec_sprite_reset);
  set_statement_handler(KindIndex::SetSpriteTag, exec_set_sprite_tag);
  set_statement_handler(KindIndex::SetSpriteMeta, exec_set_sprite_meta);
  set_statement_handler(KindIndex::SetSpriteParent, exec_set_sprite_parent);
  set_statement_handler(KindIndex::SetSpritePattern, exec_set_sprite_pattern);
  set_statement_handler(KindIndex::SetSpriteBehavior, exec_set_sprite_behavior);
  set_statement_handler(KindIndex::PatternDef, exec_pattern_def);
  set_statement_handler(KindIndex::EmitParticle, exec_emit_particle);
  set_statement_handler(KindIndex::BoundaryAdd, exec_boundary_add);
  set_statement_handler(KindIndex::BoundaryDelete, exec_boundary_delete);
  set_statement_handler(KindIndex::SetMutation, exec_set_mutation);
  set_statement_handler(KindIndex::SetMutationPoint, exec_set_mutation_point);
}

}  // namespace zv::gfx_statements
