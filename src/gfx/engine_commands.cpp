// The handlers of the engine commands, one a command, that have no file of their own subject:
// window and frame, batches and resets, textures, sprites, layers and tile maps, shaders, text
// settings, the gamepads, and the sprite world's commands that the engine accepts without effect.
// GfxEngine::execute_command picks one by the command's type; drawing, images and text output
// have theirs in engine_drawing.cpp, engine_images.cpp and engine_text.cpp.
#include <array>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

#include "gfx/engine.h"
#include "gfx/target_ids.h"
#include "util/byte_lru.h"

namespace zv::gfx {

// ---- Window and frame ----

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::CreateWindow& c) {
  return create_window(c.width, c.height, c.scale_x, c.scale_y, c.title, c.fullscreen);
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::CreateTextWindow& c) {
  return create_window(c.columns * kTextCellWidth, c.rows * kTextCellHeight, c.scale_x, c.scale_y,
                       "VarorARU Text Mode", false);
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetWindowTitle& c) {
  renderer_->set_title(c.title);
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::BeginFrame&) {
  ++state_.frame_depth;
  state_.points.clear();
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::EndFrame& c) {
  if (c.abandoned) {
    // The points of the half-drawn frame are dropped, and closing it is no change of its own: the
    // picture is composed again when the game next changes it.
    state_.points.clear();
    if (state_.frame_depth > 0 && --state_.frame_depth == 0) changed_ = changed_before_frame_;
    return std::nullopt;
  }
  flush_points();
  if (state_.frame_depth > 0) --state_.frame_depth;
  return std::nullopt;
}

// The first error of the batch is its reply; every other reply is queued as an event.
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::Batch& c) {
  std::optional<GfxEvent> first_error;
  for (auto& sub : c.commands) {
    auto reply = execute_command(std::move(sub));
    if (!reply) continue;
    if (!first_error && reply->is<GfxEvent::Error>()) {
      first_error = std::move(reply);
    } else {
      events_.push_back(std::move(*reply));
    }
  }
  return first_error;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::ResetAllLayers&) {
  layers_.reset_all(state_.screen_width, state_.screen_height, *renderer_);
  for (const auto& name : textures_.image_names()) textures_.free(name, *renderer_);
  font_name_ = kDefaultFont;
  font_size_ = 8.0f;
  state_.text_states.clear();
  // Text still being typed belonged to the program that ended; it is not typed into the next.
  typewriter_.clear();
  line_input_.forget_typed_ahead();
  return std::nullopt;
}

// ---- Textures ----

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::LoadTexture& c) {
  return load_texture(std::move(c.name), std::move(c.data), std::move(c.local), std::move(c.hash), std::nullopt,
                      std::nullopt, false);
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::LoadSpriteSheet& c) {
  return load_texture(std::move(c.name), std::move(c.data), std::move(c.local), std::move(c.hash), c.frame_width,
                      c.frame_height, true);
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::FreeTexture& c) {
  for (auto& s : state_.sprites) {
    if (s.active && s.texture == c.name) {
      s.active = 0;
      s.visible = false;
    }
  }
  textures_.free(c.name, *renderer_);
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetTextureFrameSize& c) {
  textures_.set_frame_size(c.name, c.frame_width, c.frame_height);
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetRenderTarget& c) {
  if (c.name && c.layer && *c.layer >= kFirstImageSlot) textures_.bind_slot(*c.layer, std::move(*c.name));
  return std::nullopt;
}

// ---- Sprites ----

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::EnableSprite& c) {
  if (c.id < kSpriteSlots) state_.sprites[c.id].active = 1;
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::DisableSprite& c) {
  if (c.id < kSpriteSlots) state_.sprites[c.id] = SpriteSlot{};
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::MoveSprite& c) {
  if (c.id < kSpriteSlots) {
    state_.sprites[c.id].x = c.x;
    state_.sprites[c.id].y = c.y;
  }
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::HideSprite& c) {
  if (c.id < kSpriteSlots) state_.sprites[c.id].visible = false;
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::ShowSprite& c) {
  if (c.id < kSpriteSlots) state_.sprites[c.id].visible = true;
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetSpriteTag& c) {
  if (c.id < kSpriteSlots) state_.sprites[c.id].tag = std::move(c.tag);
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetSpriteAlpha& c) {
  if (c.id < kSpriteSlots) state_.sprites[c.id].alpha = c.alpha;
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetPalette& c) {
  palette_[c.index] = {c.r, c.g, c.b, c.a};
  return std::nullopt;
}

// ---- Layers and tile maps ----

void GfxEngine::switch_off_sprites_on_layer(std::uint8_t layer) {
  for (auto& s : state_.sprites) {
    if (s.active && s.layer == layer) {
      s.active = 0;
      s.visible = false;
    }
  }
}

// A layer of a size no texture may have, or past the layers' budget, is refused, and the layer keeps
// what it had; any other failure to make its texture is only reported on standard error, as for a
// layer that drawing makes.
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::CreateLayer& c) {
  const std::string refused = "Cannot create layer " + std::to_string(c.id) + ": ";
  if (auto size = check_image_size(c.width, c.height); !size)
    return gfx_error("CreateLayer", refused + size.error(), std::string("Make a smaller layer"));
  if (auto room = layers_.room_for(c.id, c.width, c.height); !room)
    return gfx_error("CreateLayer", refused + room.error(),
                     std::string("Free the layers you no longer need with FREE LAYER or RESET LAYERS, or make "
                                 "smaller ones"));
  layers_.create_layer(c.id, c.width, c.height, *renderer_);
  return GfxEvent::Ack{};
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetScroll& c) {
  ensure(c.layer);
  if (auto* s = layers_.layer_settings(c.layer)) {
    s->scroll_x = c.x;
    s->scroll_y = c.y;
  }
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetLayerAnimation& c) {
  layers_.set_animation(c.layer_id, std::move(c.frame_layer_ids), c.frame_time);
  return std::nullopt;
}

// The layer goes with everything it holds (its texture, its map, its animation and transition), so
// that its pixels stop counting against the layers' budget at once; its text state stays.
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::FreeLayer& c) {
  switch_off_sprites_on_layer(c.id);
  if (c.id < kLayerShaderSlots) state_.layer_shaders[c.id] = LayerShaderSlot{};
  layers_.destroy_layer(c.id, *renderer_);
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::ResetLayers&) {
  layers_.reset_all(state_.screen_width, state_.screen_height, *renderer_);
  for (auto& slot : state_.layer_shaders) slot = LayerShaderSlot{};
  for (auto it = state_.text_states.begin(); it != state_.text_states.end();) {
    it = it->first == 0 ? std::next(it) : state_.text_states.erase(it);
  }
  for (auto& s : state_.sprites) {
    if (s.active && s.layer != 0) {
      s.active = 0;
      s.visible = false;
    }
  }
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::DestroyLayer& c) {
  layers_.destroy_layer(c.id, *renderer_);
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::DestroyTilemap& c) {
  if (auto tm = layers_.take_tilemap(c.layer_id); tm && tm->map_texture)
    renderer_->free_texture(*tm->map_texture);
  return std::nullopt;
}

// ---- Shaders ----

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::CreateShader& c) {
  // Each shader keeps its compiled pipelines for the run: a game defines at most kUserShaderCount
  // under different names (one under a name in use replaces that one).
  if (!game_shaders_.count(c.name) && game_shaders_.size() >= util::kUserShaderCount) {
    return gfx_error("CreateShader",
                     "Failed to create shader '" + c.name + "': a game may define at most " +
                         std::to_string(util::kUserShaderCount) + " shaders under different names",
                     std::string("Define fewer shaders, or give SHADER a name in use to replace that one."));
  }
  auto done = renderer_->create_shader(c.name, c.wgsl, c.param_slots, c.image_bindings, c.defaults);
  if (done) game_shaders_.insert(c.name);
  if (!done) {
    return gfx_error("CreateShader", "Failed to create shader '" + c.name + "': " + done.error(),
                     std::string("Check the SHADER block syntax."));
  }
  return GfxEvent::Ack{};
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetSpriteShader& c) {
  return exec_shader(c.id, true, std::move(c.shader), c.params, c.image_params);
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetLayerShader& c) {
  return exec_shader(c.id, false, std::move(c.shader), c.params, c.image_params);
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::UpdateSpriteShaderParams& c) {
  auto done = renderer_->update_sprite_shader_params(c.id, c.params, c.tick);
  if (!done) return gfx_error("UpdateSpriteShaderParams", done.error(), std::nullopt);
  return GfxEvent::Ack{};
}

// Answered only when it fails.
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::UpdateLayerShaderParams& c) {
  auto done = renderer_->update_layer_shader_params(c.id, c.params, c.tick);
  if (!done) return gfx_error("UpdateLayerShaderParams", done.error(), std::nullopt);
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec_shader(std::uint16_t id, bool sprite,
                                               std::optional<std::string> shader, const ShaderParams& params,
                                               const std::map<std::string, std::string>& image_params) {
  const char* op = sprite ? "SetSpriteShader" : "SetLayerShader";
  if (sprite) {
    state_.set_sprite_shader_slot(id, shader);
  } else {
    state_.set_layer_shader_slot(static_cast<std::uint8_t>(id), shader);
  }
  ShaderImages images;
  for (const auto& [param, image] : image_params) {
    auto tex = textures_.drawn_texture(image, *renderer_);
    if (!tex) {
      return gfx_error(op, "Image '" + image + "' not found for shader parameter '" + param + "'",
                       std::string("Load the image with LOADPNG before using it in a shader"));
    }
    images[param] = *tex;
  }
  auto done = sprite ? renderer_->set_sprite_shader(id, shader, params, images)
                     : renderer_->set_layer_shader(static_cast<std::uint8_t>(id), shader, params, images);
  if (!done) return gfx_error(op, done.error(), std::nullopt);
  return GfxEvent::Ack{};
}

// ---- Text settings ----

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetTextColor& c) {
  LayerTextState& ts = state_.text_state(layers_.current_layer);
  ts.fg = c.fg;
  ts.bg = c.bg;
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetTextWindow& c) {
  LayerTextState& ts = state_.text_state(resolve(c.layer));
  ts.window = std::array<std::int32_t, 4>{c.x1, c.y1, c.x2, c.y2};
  ts.row = ts.col = 0;
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::ResetTextWindow& c) {
  state_.text_state(resolve(c.layer)).window.reset();
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::Locate& c) {
  LayerTextState& ts = state_.text_state(resolve(c.layer));
  if (c.row) ts.row = *c.row;
  if (c.col) ts.col = *c.col;
  if (c.cursor) ts.cursor = *c.cursor;
  if (c.origin_x) ts.origin_x = *c.origin_x;
  if (c.origin_y) ts.origin_y = *c.origin_y;
  return std::nullopt;
}

// ---- Gamepads ----

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::VirtualGamepadVisible& c) {
  if (c.visible) {
    virtual_gamepad_.show(state_.screen_width, state_.screen_height);
  } else {
    virtual_gamepad_.hide();
  }
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::GamepadMapButton& c) {
  virtual_gamepad_.map_button(c.button, c.key);
  physical_gamepad_.map_button(std::move(c.button), std::move(c.key));
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::GamepadReset&) {
  virtual_gamepad_.reset_map();
  physical_gamepad_.reset_map();
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::PhysicalGamepadEnabled& c) {
  std::fprintf(stderr, "[tivragfx] Received PhysicalGamepadEnabled command: enabled=%s\n",
               c.enabled ? "true" : "false");
  physical_gamepad_.set_enabled(c.enabled);
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::GamepadDpadMode& c) {
  virtual_gamepad_.set_dpad_mode(c.joystick);
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::GamepadSetButtonImage& c) {
  virtual_gamepad_.set_button_image(std::move(c.button), std::move(c.texture));
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::GamepadSetAlpha& c) {
  virtual_gamepad_.set_alpha(c.alpha);
  return std::nullopt;
}

// ---- Commands of the sprite world ----
// Behaviours, patterns, particles, boundaries and mutations run in the interpreter's sprite world,
// which sends the engine their results as sprite commands; the engine accepts these as they are.

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetSpriteBehavior&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::DeleteSpriteBehavior&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::ClearSpriteBehaviors&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::DefineBehavior&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::DefinePattern&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetSpritePattern&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::DeleteSpritePattern&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::EmitParticle&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::AddBoundary&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::DeleteBoundary&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::ClearBoundaries&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetMutationBehavior&) { return std::nullopt; }
std::optional<GfxEvent> GfxEngine::exec(GfxCommand::RegisterMutationCoords&) { return std::nullopt; }

// ---- Sprite and layer commands ----

namespace {
// Scale that makes the image's frame `scale_to` pixels, when the image and its frame size are known.
std::optional<PairF> scale_for(const TextureStore& store, const std::string& name, const PairF& scale_to) {
  const ImageData* img = store.image(name);
  if (!img) return std::nullopt;
  const std::uint32_t fw = img->fw(), fh = img->fh();
  if (fw == 0 || fh == 0) return std::nullopt;
  return PairF{scale_to.first / static_cast<float>(fw), scale_to.second / static_cast<float>(fh)};
}
}  // namespace

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetSprite& c) {
  if (c.id >= kSpriteSlots) return std::nullopt;
  std::optional<PairF> scale = c.scale;
  if (c.scale_to) {
    if (auto s = scale_for(textures_, c.texture, *c.scale_to)) scale = s;
  }
  SpriteSlot& s = state_.sprites[c.id];
  s.active = 1;
  s.x = c.x;
  s.y = c.y;
  s.texture = std::move(c.texture);
  if (c.frame) s.frame = *c.frame;
  if (c.alpha) s.alpha = *c.alpha;
  if (scale) s.scale = *scale;
  if (c.rotate) s.rotate = *c.rotate;
  if (c.rotate_origin) s.rotate_origin = *c.rotate_origin;
  if (c.layer) s.layer = *c.layer;
  if (c.z_order) s.z_order = *c.z_order;
  s.flip_x = c.flip_x;
  s.flip_y = c.flip_y;
  s.visible = c.visible;
  s.solid = c.solid;
  s.bbox = c.bbox;
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SpriteStateUpdate& c) {
  for (auto& e : c.updates) {
    if (e.id >= kSpriteSlots) continue;
    SpriteSlot& s = state_.sprites[e.id];
    s.active = 1;
    s.x = e.x;
    s.y = e.y;
    if (e.alpha) s.alpha = *e.alpha;
    std::optional<PairF> scale;
    if (e.scale_to) scale = scale_for(textures_, e.texture ? *e.texture : s.texture, *e.scale_to);
    if (!scale) scale = e.scale;
    if (scale) s.scale = *scale;
    if (e.rotation) s.rotate = *e.rotation;
    if (e.flip_x) s.flip_x = *e.flip_x;
    if (e.flip_y) s.flip_y = *e.flip_y;
    if (e.visible) s.visible = *e.visible;
    if (e.frame) s.frame = *e.frame;
    if (e.texture) s.texture = std::move(*e.texture);
    if (e.origin) s.origin = *e.origin;
    if (e.rotate_origin) s.rotate_origin = *e.rotate_origin;
  }
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::SetLayer& c) {
  layers_.current_layer = c.id;
  if (c.alpha || c.wrap_x || c.wrap_y) ensure(c.id);
  if (auto* s = layers_.layer_settings(c.id)) {
    if (c.alpha) s->alpha = *c.alpha;
    if (c.wrap_x) s->wrap_x = *c.wrap_x;
    if (c.wrap_y) s->wrap_y = *c.wrap_y;
  }
  return std::nullopt;
}

std::optional<GfxEvent> GfxEngine::exec(GfxCommand::CreateTilemap& c) {
  if (auto* old = layers_.tilemap(c.layer_id); old && old->map_texture) {
    renderer_->free_texture(*old->map_texture);
    old->map_texture.reset();
  }
  LayerTilemap tm;
  tm.tileset = c.tileset;
  tm.tiles = c.tiles;
  tm.animations = std::move(c.animations);
  tm.width = c.width;
  tm.height = c.height;
  tm.tile_width = c.tile_width;
  tm.tile_height = c.tile_height;
  tm.speed_fps = c.speed_fps;
  tm.wrap_x = c.wrap_x;
  tm.wrap_y = c.wrap_y;
  // The map texture holds one value per cell; a map whose size and tile list disagree, or that
  // is too large for a texture, is kept without one and drawn tile by tile.
  const std::uint64_t cells = static_cast<std::uint64_t>(c.width) * c.height;
  const bool texture_ok = cells > 0 && cells == c.tiles.size() && check_image_size(c.width, c.height).ok();
  layers_.set_tilemap(c.layer_id, std::move(tm));
  if (texture_ok) {
    auto made = renderer_->create_texture_from_colors(c.width, c.height, c.tiles);
    if (made) layers_.tilemap(c.layer_id)->map_texture = made.value();
  }
  return std::nullopt;
}

}  // namespace zv::gfx
