/*
 * Pairs changes to the sprite world with the engine commands that describe them. The short methods
 * call one virtual setter and return the matching command, which the caller must send. The larger
 * ones read a sprite's record through sprite_state, turn it into a full SetSprite with
 * sprite_command, and adjust the fields that differ. SpriteEdit spreads this over several calls,
 * changing world and command together until the command is taken out.
 */
#include "sprites/behavior_world.h"

namespace zv::sprites {

using gfx::GfxCommand;

GfxCommand::MoveSprite BehaviorWorld::move_sprite(std::uint16_t id, float x, float y) {
  set_position(id, x, y);
  return {id, x, y};
}

GfxCommand::ShowSprite BehaviorWorld::show_sprite(std::uint16_t id) {
  set_visible(id, true);
  return {id};
}

GfxCommand::HideSprite BehaviorWorld::hide_sprite(std::uint16_t id) {
  set_visible(id, false);
  return {id};
}

GfxCommand::SetSpriteAlpha BehaviorWorld::fade_sprite(std::uint16_t id, float alpha) {
  set_alpha(id, alpha);
  return {id, alpha};
}

GfxCommand::DisableSprite BehaviorWorld::disable_sprite(std::uint16_t id) {
  remove_sprite(id);
  return {id};
}

// Answers the same command as disable_sprite, so the difference lies wholly in the world: here the
// record can still come back through enable_sprite.
GfxCommand::DisableSprite BehaviorWorld::set_aside_sprite(std::uint16_t id) {
  set_sprite_aside(id);
  return {id};
}

std::optional<GfxCommand::SetSprite> BehaviorWorld::enable_sprite(std::uint16_t id) {
  const auto back = bring_sprite_back(id);
  if (!back) return std::nullopt;
  GfxCommand::SetSprite cmd = sprite_command(id, *back);
  // sprite_command leaves the rotation origin unset, so it is added here from the restored record.
  cmd.rotate_origin = gfx::PairF{static_cast<float>(back->rotate_origin_x), static_cast<float>(back->rotate_origin_y)};
  return cmd;
}

// The world is given just the shader's name; both parameter maps travel in the command alone.
GfxCommand::SetSpriteShader BehaviorWorld::shade_sprite(std::uint16_t id, const std::string& shader,
                                                        std::map<std::string, float> params,
                                                        std::map<std::string, std::string> image_params) {
  set_shader(id, shader);
  return {id, shader, std::move(params), std::move(image_params)};
}

BehaviorWorld::PlacedSprite BehaviorWorld::place_sprite(GfxCommand::SetSprite cmd) {
  const std::uint16_t id = cmd.id;
  PlacedSprite out;
  if (update_sprite(id, cmd.x, cmd.y, cmd.texture, cmd.frame)) {
    // Visibility comes from the world, replacing whatever the caller put in the command. The read
    // is a separate call from the update, so an absent record is allowed for and counts as hidden.
    const auto state = sprite_state(id);
    cmd.visible = state && state->visible;
  } else {
    create_sprite(id, cmd.x, cmd.y, cmd.texture, cmd.frame);
    cmd.visible = false;
    out.created = true;
  }
  if (cmd.solid) set_solid(id, true);
  if (cmd.alpha) set_alpha(id, *cmd.alpha);
  if (cmd.scale) set_scale(id, cmd.scale->first, cmd.scale->second);
  if (cmd.rotate) {
    set_rotation(id, *cmd.rotate);
    if (cmd.rotate_origin) set_rotate_origin(id, cmd.rotate_origin->first, cmd.rotate_origin->second);
  }
  set_flip(id, cmd.flip_x, cmd.flip_y);  // the engine takes the command's flips, named or not
  // Runs after the plain scale, so a target size wins when both are given. With no recorded image
  // size, 64 by 16 gives a scale of 2 by 0.5 (64/32, 16/32). If no scale comes back, the command
  // keeps the one it had.
  if (cmd.scale_to) {
    if (const auto scale = set_scale_to(id, cmd.scale_to->first, cmd.scale_to->second))
      cmd.scale = gfx::PairF{static_cast<float>(scale->first), static_cast<float>(scale->second)};
  }
  if (cmd.layer) set_layer(id, *cmd.layer);
  out.command = std::move(cmd);
  return out;
}

GfxCommand::SetSprite BehaviorWorld::sprite_command(std::uint16_t id, const BehaviorSprite& sprite) {
  GfxCommand::SetSprite cmd;
  cmd.id = id;
  cmd.texture = sprite.image.str();
  cmd.frame = sprite.frame;
  cmd.x = static_cast<float>(sprite.x);
  cmd.y = static_cast<float>(sprite.y);
  cmd.alpha = static_cast<float>(sprite.alpha);
  cmd.scale = gfx::PairF{static_cast<float>(sprite.scale_x), static_cast<float>(sprite.scale_y)};
  cmd.rotate = static_cast<float>(sprite.rotation);
  cmd.flip_x = sprite.flip_x;
  cmd.flip_y = sprite.flip_y;
  cmd.layer = sprite.layer;
  cmd.visible = sprite.visible;
  cmd.solid = sprite.solid;
  return cmd;
}

std::optional<BehaviorWorld::SpriteReset> BehaviorWorld::reset_sprite(std::uint16_t id) {
  // Copied before motion and behaviours are cleared, so the command draws the position, alpha and
  // scale held at that moment; rotation and flips are then overridden below.
  const auto copy = sprite_state(id);
  if (!copy) return std::nullopt;
  reset_motion(id);
  SpriteReset out;
  out.behaviors = clear_behaviors(id);
  out.command = sprite_command(id, *copy);
  out.command.rotate = 0.0f;
  out.command.flip_x = out.command.flip_y = false;
  return out;
}

std::optional<GfxCommand::SetSprite> BehaviorWorld::emit_particle(double x, double y, const std::string& image,
                                                                  const std::string& tag,
                                                                  std::uint32_t ticks_to_live, bool solid,
                                                                  std::uint8_t layer) {
  // The world picks the id, so it must accept the particle before a command can be built.
  const auto id = emit_particles(x, y, image, tag, ticks_to_live, solid, layer);
  if (!id) return std::nullopt;
  GfxCommand::SetSprite cmd;
  cmd.id = *id;
  cmd.texture = image;
  cmd.x = static_cast<float>(x);
  cmd.y = static_cast<float>(y);
  cmd.frame = 0;
  cmd.alpha = 1.0f;
  cmd.rotate = 0.0f;
  cmd.scale = gfx::PairF{1.0f, 1.0f};
  cmd.layer = layer;
  cmd.visible = true;
  cmd.solid = solid;
  return cmd;
}

std::optional<BehaviorWorld::SpriteEdit> BehaviorWorld::edit_sprite(std::uint16_t id) {
  const auto copy = sprite_state(id);
  if (!copy) return std::nullopt;
  // The edit holds a pointer to this world, which must outlive it.
  return SpriteEdit(*this, id, sprite_command(id, *copy));
}

void BehaviorWorld::SpriteEdit::scale_to(gfx::PairF s) {
  if (const auto scale = world_->set_scale_to(id_, s.first, s.second))
    cmd_.scale = gfx::PairF{static_cast<float>(scale->first), static_cast<float>(scale->second)};
  cmd_.scale_to = s;
}

// Overwrites earlier alpha, scale, rotation and flip edits, so it has to come before those
// modifiers. Position, layer and solidity stay as they are.
void BehaviorWorld::SpriteEdit::reset() {
  world_->set_alpha(id_, 1.0);
  world_->set_scale(id_, 1.0, 1.0);
  world_->set_rotation(id_, 0.0);
  world_->set_flip(id_, false, false);
  (void)world_->clear_behaviors(id_);  // the engine hears of it through the statement's command
  // The command was filled from the record before the reset, so the same neutral values must be
  // repeated here or the engine would get the old ones.
  cmd_.alpha = 1.0f;
  cmd_.scale = gfx::PairF{1.0f, 1.0f};
  cmd_.rotate = 0.0f;
  cmd_.flip_x = cmd_.flip_y = false;
}

}  // namespace zv::sprites
